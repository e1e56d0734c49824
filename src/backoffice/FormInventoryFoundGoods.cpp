/*
 * Gathers one goods item, typed by hand or copied from a batch row, into a FoundGoods record. The
 * setters and takeBatch() fill the fields, and the search and add-name buttons only run callbacks
 * supplied from outside. Name and producer ids, the batch rows and the quantity are kept beside
 * the widgets. Changes to the quantity or retail price texts re-evaluate the add button; add()
 * then fixes the quantity and accepts. goods() therefore carries a computed quantity only between
 * that moment and the next show, when onShow() puts it back to zero.
 */
#include "backoffice/FormInventoryFoundGoods.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

using backoffice::inventory::CanAddFoundGoods;
using backoffice::inventory::FoundGoodsQuantity;

// The three callbacks may stay unset, since each button tests its own before calling it. The
// closing updateAdd() gives the button its state for empty fields, because no text change has
// happened yet to do so.
TFormInventoryFoundGoods::TFormInventoryFoundGoods(QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("Поиск товара"));
    auto edit = [this] { return new QLineEdit(this); };
    m_ean = edit();
    m_name = edit();
    m_fabr = edit();
    // The producer cannot be typed: its text and id change together in setProducer().
    m_fabr->setReadOnly(true);
    m_whole = edit();
    m_parts = edit();
    m_fasovka = edit();
    m_priceDistrib = edit();
    m_priceRozn = edit();
    m_series = edit();
    m_gdate = edit();
    m_gdate->setPlaceholderText(QStringLiteral("дд.мм.гггг"));
    auto* findNameButton = new QToolButton(this);
    findNameButton->setText(QStringLiteral("…"));
    findNameButton->setToolTip(QStringLiteral("Поиск наименования"));
    auto* addNameButton = new QToolButton(this);
    addNameButton->setText(QStringLiteral("+"));
    addNameButton->setToolTip(QStringLiteral("Добавить наименование в справочник"));
    auto* findFabrButton = new QToolButton(this);
    findFabrButton->setText(QStringLiteral("…"));
    findFabrButton->setToolTip(QStringLiteral("Поиск производителя"));

    auto* grid = new QGridLayout;
    // r moves on only in the last cell of a row. Whole packs and parts, for example, share row 3:
    // the first uses r, the second r++.
    int r = 0;
    grid->addWidget(new QLabel(QStringLiteral("Штрих-код"), this), r, 0);
    grid->addWidget(m_ean, r++, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Наименование"), this), r, 0);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(m_name, 1);
    nameRow->addWidget(findNameButton);
    nameRow->addWidget(addNameButton);
    grid->addLayout(nameRow, r++, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Производитель"), this), r, 0);
    auto* fabrRow = new QHBoxLayout;
    fabrRow->addWidget(m_fabr, 1);
    fabrRow->addWidget(findFabrButton);
    grid->addLayout(fabrRow, r++, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Количество целых упаковок"), this), r, 0);
    grid->addWidget(m_whole, r, 1);
    grid->addWidget(new QLabel(QStringLiteral("частей"), this), r, 2);
    grid->addWidget(m_parts, r++, 3);
    grid->addWidget(new QLabel(QStringLiteral("Фасовка"), this), r, 0);
    grid->addWidget(m_fasovka, r++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Цена пост."), this), r, 0);
    grid->addWidget(m_priceDistrib, r, 1);
    grid->addWidget(new QLabel(QStringLiteral("Цена розн."), this), r, 2);
    grid->addWidget(m_priceRozn, r++, 3);
    grid->addWidget(new QLabel(QStringLiteral("Серия"), this), r, 0);
    grid->addWidget(m_series, r, 1);
    grid->addWidget(new QLabel(QStringLiteral("Срог годн."), this), r, 2);
    grid->addWidget(m_gdate, r++, 3);

    // The six columns must keep the order of the cells built in setBatches().
    m_batches = new QTableWidget(0, 6, this);
    m_batches->setHorizontalHeaderLabels({QStringLiteral("Штрих-Код"), QStringLiteral("Наименование"),
                                          QStringLiteral("Производитель"), QStringLiteral("По программе"),
                                          QStringLiteral("Подсчитано"), QStringLiteral("Серия")});
    m_batches->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_batches->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_batches->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_batches->verticalHeader()->hide();

    m_add = new QPushButton(QStringLiteral("Добавить"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отменить добавление"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_add);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(new QLabel(QStringLiteral("Партии в инвентаризации"), this));
    layout->addWidget(m_batches, 1);
    layout->addLayout(buttons);
    resize(720, 520);

    connect(m_add, &QPushButton::clicked, this, [this] { add(); });
    connect(cancel, &QPushButton::clicked, this, &TFormInventoryFoundGoods::reject);
    connect(findNameButton, &QToolButton::clicked, this, [this] {
        if (findName)
            findName();
    });
    connect(addNameButton, &QToolButton::clicked, this, [this] {
        if (addName)
            addName();
    });
    connect(findFabrButton, &QToolButton::clicked, this, [this] {
        if (findProducer)
            findProducer();
    });
    // textEdited fires for typing but not for setText(). A typed name thus loses its id and gets
    // -1, while setName() can write a name without disturbing the id that goes with it.
    connect(m_name, &QLineEdit::textEdited, this, [this] { m_nameId = -1; });
    connect(m_batches, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { takeBatch(row); });
    // These three texts are the whole input of CanAddFoundGoods(). m_fasovka is not part of it, so
    // editing that field leaves the button as it was.
    for (QLineEdit* e : {m_whole, m_parts, m_priceRozn})
        connect(e, &QLineEdit::textChanged, this, [this] { updateAdd(); });
    // The filter sees Enter before the widget does; see eventFilter() for the path it follows.
    for (QObject* o : {static_cast<QObject*>(m_whole), static_cast<QObject*>(m_parts), static_cast<QObject*>(m_fasovka),
                       static_cast<QObject*>(m_priceRozn), static_cast<QObject*>(m_fabr), static_cast<QObject*>(m_batches)})
        o->installEventFilter(this);
    updateAdd();
}

// Table row i and m_batchRows[i] must stay the same batch, because currentBatch() and takeBatch()
// index the list by table row. Sorting the table alone would break this.
void TFormInventoryFoundGoods::setBatches(const QList<Batch>& batches)
{
    m_batchRows = batches;
    // Going through zero rows drops the old items and the old current cell.
    m_batches->setRowCount(0);
    m_batches->setRowCount(int(batches.size()));
    for (int i = 0; i < batches.size(); ++i) {
        const Batch& b = batches[i];
        const QStringList cells = {b.ean13, b.tradeName, b.fabrName, b.book.toShortString(u','),
                                   b.counted.toShortString(u','), b.series};
        for (int c = 0; c < cells.size(); ++c)
            m_batches->setItem(i, c, new QTableWidgetItem(cells[c]));
    }
    // With a current row set here, currentBatch() has an answer before the user clicks anything:
    // the first batch.
    if (!batches.isEmpty())
        m_batches->setCurrentCell(0, 1);
}

std::optional<std::int64_t> TFormInventoryFoundGoods::currentBatch() const
{
    const int row = m_batches->currentRow();
    // currentRow() is -1 when no cell is current, which also covers an empty table.
    if (row < 0 || row >= m_batchRows.size())
        return std::nullopt;
    return m_batchRows[row].rowId;
}

void TFormInventoryFoundGoods::setBarcode(const QString& ean13) { m_ean->setText(ean13); }

void TFormInventoryFoundGoods::setName(const QString& name, int id)
{
    m_name->setText(name);
    m_nameId = id;
}

void TFormInventoryFoundGoods::setProducer(const QString& name, int id)
{
    m_fabr->setText(name);
    m_fabrId = id;
}

// The pack fields' change signals refresh the add button. m_fasovka and the prices are kept.
void TFormInventoryFoundGoods::resetQuantity()
{
    m_whole->setText(QStringLiteral("1"));
    m_parts->clear();
}

// Prices, expiry and m_fasovka are passed on as typed, without parsing, and only the barcode is
// trimmed. The quantity is the one stored by add(), not a fresh reading of the pack fields.
backoffice::inventory::FoundGoods TFormInventoryFoundGoods::goods() const
{
    backoffice::inventory::FoundGoods g;
    g.ean13 = m_ean->text().trimmed();
    g.tradeName = m_name->text();
    g.tradeNameId = m_nameId;
    g.fabrName = m_fabr->text();
    g.fabrNameId = m_fabrId;
    g.quantity = m_quantity;
    g.priceDistrib = m_priceDistrib->text();
    g.priceRozn = m_priceRozn->text();
    g.series = m_series->text();
    g.gdate = m_gdate->text();
    g.fasovka = m_fasovka->text();
    return g;
}

// Clears the quantity of an earlier acceptance, so a cancelled showing cannot return it. The typed
// fields are kept.
void TFormInventoryFoundGoods::onShow()
{
    m_quantity = kit::Decimal::fromInt(0);
    updateAdd();
    m_whole->setFocus();
    m_whole->selectAll();
}

void TFormInventoryFoundGoods::updateAdd()
{
    m_add->setEnabled(CanAddFoundGoods(m_priceRozn->text(), m_whole->text(), m_parts->text()));
}

void TFormInventoryFoundGoods::add()
{
    // The state is worked out again from the current texts, so the check below does not depend on
    // an earlier signal.
    updateAdd();
    if (!m_add->isEnabled())
        return;
    // Must come before accept(), as goods() reads only the stored value.
    m_quantity = FoundGoodsQuantity(m_whole->text(), m_parts->text(), m_fasovka->text());
    accept();
}

// Copies the barcode, name and producer with their ids; quantity, prices, series and expiry stay
// as they are. Focus goes to the retail price, where Enter adds the item.
void TFormInventoryFoundGoods::takeBatch(int row)
{
    if (row < 0 || row >= m_batchRows.size())
        return;
    const Batch& b = m_batchRows[row];
    m_ean->setText(b.ean13);
    setName(b.tradeName, b.tradeNameId);
    setProducer(b.fabrName, b.fabrNameId);
    m_priceRozn->setFocus();
    m_priceRozn->selectAll();
}

// Makes Enter walk through the fields: whole packs to retail price, or to parts with Ctrl, then
// m_fasovka, then retail price, which adds. Returning true consumes the key, so the dialog does
// not also press its default button.
bool TFormInventoryFoundGoods::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return kit::ui::Form::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return kit::ui::Form::eventFilter(watched, event);
    auto go = [](QLineEdit* e) {
        e->setFocus();
        e->selectAll();
        return true;
    };
    if (watched == m_whole)
        return go(key->modifiers() & Qt::ControlModifier ? m_parts : m_priceRozn);
    if (watched == m_parts)
        return go(m_fasovka);
    if (watched == m_fasovka)
        return go(m_priceRozn);
    if (watched == m_priceRozn) {
        // Enter on the price acts as the add button, and beeps when the input is not sufficient.
        updateAdd();
        if (m_add->isEnabled())
            add();
        else
            QApplication::beep();
        return true;
    }
    // The field is read only, so Enter opens the producer search instead.
    if (watched == m_fabr) {
        if (findProducer)
            findProducer();
        return true;
    }
    // Enter leaves the list without copying the batch; only a double click does that.
    if (watched == m_batches)
        return go(m_whole);
    return kit::ui::Form::eventFilter(watched, event);
}
