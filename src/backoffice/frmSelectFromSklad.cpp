/*
 * Lists the stock rows matching a search text, a storage and, if ticked, one invoice, and closes
 * with a result code once the clerk picks, takes the whole list or stops. Reload copies the query
 * result into m_rows and points the grid's model at that copy, so the read transaction is over
 * before the clerk browses. A pick or the whole-list flag is stored before done() runs, so the
 * caller reads it after the window closes and before the next showing, when onShow resets part of
 * it.
 */
#include "backoffice/frmSelectFromSklad.h"

#include "core/UnitDM.h"
#include "backoffice/frmSelectQnt.h"
#include "kit/fb/fb.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

QList<kit::ui::GridColumn> pickerColumns()
{
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    return {col("TRADE_NAME", "Наименование", 240), col("FABR_NAME", "Производитель", 150),
            col("PRICE_ROZN", "Цена", 70, "#0.00"),  col("QNT_BALANCE", "Остаток", 70, "0.###"),
            col("QNT_RESERVED", "Резерв", 60, "0.###"), col("EAN13", "Штрих-код", 110),
            col("GDATE", "Срок годности", 90, "dd.mm.yyyy"), col("MNN_NAME", "МНН", 80),
            col("SERIES", "Серия", 80),             col("IS_GNVLS", "ЖНВЛС", 50),
            col("DATA_DOC", "Дата прихода", 90, "dd.mm.yyyy"), col("NAME_DISTRIB", "Поставщик", 140),
            col("FASOVKA", "Фасовка", 60)};
}

} // namespace

TfrmSelectFromSklad::TfrmSelectFromSklad(TDM& dm, QWidget* parent) : kit::ui::Form(parent), m_dm(dm)
{
    setCaption(u("Подбор позиции"));
    resize(1000, 600);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_storage = new QComboBox(this);
    m_search = new QLineEdit(this);
    m_search->installEventFilter(this);
    m_fromInvoice = new QCheckBox(u("из накладной"), this);
    m_invoice = new QComboBox(this);
    m_invoice->setEnabled(false);
    m_invoice->setMinimumWidth(260);
    auto* refresh = new QPushButton(u("Обновить"), this);
    top->addWidget(new QLabel(u("Склад:"), this));
    top->addWidget(m_storage);
    top->addWidget(new QLabel(u("Поиск:"), this));
    top->addWidget(m_search, 1);
    top->addWidget(m_fromInvoice);
    top->addWidget(m_invoice);
    top->addWidget(refresh);
    layout->addLayout(top);

    m_grid = new kit::ui::DataGrid(this);
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    m_grid->setColumns(pickerColumns());
    m_grid->installEventFilter(this);
    layout->addWidget(m_grid, 1);

    auto* bottom = new QHBoxLayout;
    m_askQnt = new QCheckBox(u("Запрашивать количество"), this);
    m_askQnt->setChecked(true);
    auto* whole = new QPushButton(u("Добавить весь перечень"), this);
    auto* finish = new QPushButton(u("Закончить"), this);
    auto* cancel = new QPushButton(u("Отменить ввод"), this);
    bottom->addWidget(m_askQnt);
    bottom->addStretch(1);
    bottom->addWidget(whole);
    bottom->addWidget(finish);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);

    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    // Each edit restarts the single shot, so the query runs 1.5 s after the last keystroke and not
    // once per letter.
    m_searchTimer->setInterval(1500);
    auto reload = [this] { kit::ui::guarded([this] { Reload(); }, this); };
    connect(m_searchTimer, &QTimer::timeout, this, reload);
    connect(m_search, &QLineEdit::textEdited, this, [this] { m_searchTimer->start(); });
    connect(m_storage, qOverload<int>(&QComboBox::currentIndexChanged), this, reload);
    connect(m_invoice, qOverload<int>(&QComboBox::currentIndexChanged), this, reload);
    connect(m_fromInvoice, &QCheckBox::toggled, this, [this, reload](bool on) {
        m_invoice->setEnabled(on);
        // One item or none means just the placeholder is there and the invoices are still to be
        // read.
        if (on && m_invoice->count() <= 1)
            kit::ui::guarded([this] { fillInvoices(); }, this);
        reload();
    });
    connect(refresh, &QPushButton::clicked, this, reload);
    connect(whole, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { AddWholeList(); }, this); });
    connect(finish, &QPushButton::clicked, this, [this] { done(ResultFinish); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(ResultCancel); });
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this] { kit::ui::guarded([this] { PickCurrent(); }, this); });

    m_tr = std::make_unique<kit::fb::Transaction>(m_dm.DBVelmora, kit::fb::Transaction::Read);
    kit::ui::guarded([this] {
        // Filling the combo moves its current index; unblocked, that would run Reload on the same
        // m_tr while the query below is still being read.
        const QSignalBlocker block(m_storage);
        m_storage->addItem(u("<все>"), 0);
        // The default storage sorts first, right after "<все>" with its data 0. With DEF = 3 the
        // items carry 0, 3, then the rest by name, and index 1 becomes current; if no point has
        // that ID, "<все>" stays current.
        auto ds = kit::fb::query(*m_tr, u("SELECT ID, NAME_POINT FROM TBL_TORG_POINTS ORDER BY "
                                          "CASE WHEN ID = :DEF THEN 0 ELSE 1 END, NAME_POINT"),
                                 {{u("DEF"), m_dm.DefaultStorageID}});
        while (ds->next()) {
            const int id = ds->field(0).asInt();
            QString name = ds->field(1).asString();
            if (id == m_dm.DefaultStorageID) {
                name = u("%1 (Основной)").arg(name);
            }
            m_storage->addItem(name, id);
            if (id == m_dm.DefaultStorageID)
                m_storage->setCurrentIndex(m_storage->count() - 1);
        }
        ds->close();
        m_tr->commit();
        const QSignalBlocker blockInvoice(m_invoice);
        m_invoice->addItem(u("<не выбрано>"), 0);
    }, this);
}

TfrmSelectFromSklad::~TfrmSelectFromSklad()
{
    // m_rows is destroyed before the base class deletes the child m_model, so the model has to
    // drop its pointer to the table here.
    m_model->setTable(nullptr);
}

void TfrmSelectFromSklad::fillInvoices()
{
    const QSignalBlocker block(m_invoice);
    // The choice is kept by ID because the list is rebuilt; an empty combo gives 0, the
    // placeholder's own value, and an invoice gone from the list falls back to the placeholder
    // too.
    const int keep = m_invoice->currentData().toInt();
    m_invoice->clear();
    m_invoice->addItem(u("<не выбрано>"), 0);
    m_tr->start();
    auto ds = kit::fb::query(*m_tr, u("SELECT D.ID, D.DISTRIB_NUM_DOC, D.DISTRIB_DATA_DOC, DS.NAME_DISTRIB FROM TBL_PRIHOD_DOC D "
                                      "LEFT JOIN TBL_DISTRIBS DS ON DS.ID = D.DISTRIB_ID "
                                      "WHERE D.DISTRIB_DATA_DOC IS NOT NULL ORDER BY D.DISTRIB_DATA_DOC DESC"));
    while (ds->next())
        m_invoice->addItem(u("№ %1 от %2 (%3)")
                               .arg(ds->field(1).asString(), ds->field(2).asDate().toString(u("dd.MM.yyyy")),
                                    ds->field(3).asString()),
                           ds->field(0).asInt());
    ds->close();
    m_tr->commit();
    const int at = m_invoice->findData(keep);
    m_invoice->setCurrentIndex(at < 0 ? 0 : at);
}

// Search text, storage and invoice choice carry over from the last showing. m_pickedQnt and
// m_pickedPrice keep their old values as well, so they count only after a ResultPicked close with
// wholeList() false. The invoices are filled first because Reload reads that combo.
void TfrmSelectFromSklad::onShow()
{
    m_wholeList = false;
    m_pickedId = 0;
    kit::ui::guarded([this] {
        fillInvoices();
        Reload();
    }, this);
    m_search->setFocus();
    m_search->selectAll();
}

void TfrmSelectFromSklad::Reload()
{
    kit::ui::AppStartCursor busy;
    // This run already uses the current text, so a pending timer would only repeat the same query.
    m_searchTimer->stop();
    const int row = m_grid->currentModelRow();
    const std::int64_t keep = row >= 0 && row < m_rows.rowCount() ? m_rows.value(row, u"ID").asInt64() : 0;
    const int storage = m_storage->currentData().toInt();
    const int doc = m_fromInvoice->isChecked() ? m_invoice->currentData().toInt() : 0;
    const backoffice::PickerQuery q = backoffice::MakePickerQuery(m_search->text(), doc, storage);
    // The model lets go of m_rows before it is replaced; if the query throws, the grid is left
    // without a table.
    m_model->setTable(nullptr);
    m_rows = kit::fb::MemTable();
    m_tr->start();
    auto ds = backoffice::OpenStockPicker(*m_tr, q);
    m_rows.appendFrom(*ds);
    ds->close();
    m_tr->commit();
    m_model->setTable(&m_rows);
    // The cursor follows the ID, not the row number: a row that was at 12 and is now at 3 stays
    // current. If it is gone the first row is taken, and an empty list sets no cursor. viewRow
    // turns the table's row into the grid's own.
    int at = keep ? m_rows.locate(u"ID", kit::fb::Value(keep)) : -1;
    if (at < 0 && m_rows.rowCount() > 0)
        at = 0;
    if (at >= 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(at), 0));
}

bool TfrmSelectFromSklad::PickCurrent()
{
    const int row = m_grid->currentModelRow();
    if (row < 0 || row >= m_rows.rowCount())
        return false;
    kit::Decimal qnt = kit::Decimal::fromInt(1);
    if (m_askQnt->isChecked()) {
        // Declared outside the branch below so that a dialog made for this one call lives until
        // its quantity has been read; a shared one is used when it exists.
        std::unique_ptr<TfrmSelectQnt> own;
        TfrmSelectQnt* dialog = frmSelectQnt;
        if (!dialog) {
            own = std::make_unique<TfrmSelectQnt>(this);
            dialog = own.get();
        }
        dialog->setFasovka(m_rows.value(row, u"FASOVKA").asInt());
        dialog->setBalance(m_rows.value(row, u"QNT_BALANCE").asDecimal());
        dialog->setText(u("1"));
        // Cancelling gives zero, which the check further down treats as no pick.
        qnt = dialog->showModal() == kit::ui::ModalOk ? dialog->quantity() : kit::Decimal();
    } else if (m_rows.value(row, u"QNT_BALANCE").asDecimal() < qnt) {
        // Without asking, the quantity is a fixed 1 and is not cut down to the balance: with 0.5
        // left nothing is picked and the window stays open.
        qnt = kit::Decimal();
    }
    // These are overwritten even when the clerk cancelled, so the result code or the return value
    // tells whether there was a pick.
    m_pickedId = m_rows.value(row, u"ID").asInt64();
    m_pickedPrice = m_rows.value(row, u"PRICE_ROZN").asDecimal();
    m_pickedQnt = qnt;
    if (qnt > kit::Decimal()) {
        done(ResultPicked);
        return true;
    }
    return false;
}

void TfrmSelectFromSklad::AddWholeList()
{
    m_wholeList = true;
    done(ResultPicked);
}

// Reads m_rows, which outlives the closing of the window but is replaced by the next Reload, and
// follows the table's order, not the grid's.
std::vector<backoffice::OutgoingDocument::WholeListRow> TfrmSelectFromSklad::listedRows() const
{
    std::vector<backoffice::OutgoingDocument::WholeListRow> rows;
    for (int r = 0; r < m_rows.rowCount(); ++r)
        rows.push_back({m_rows.value(r, u"ID").asInt64(), m_rows.value(r, u"QNT_BALANCE").asDecimal(),
                        m_rows.value(r, u"PRICE_ROZN").asDecimal()});
    return rows;
}

void TfrmSelectFromSklad::SearchEnter()
{
    Reload();
    // Built again only to learn whether the text is a label code, hence the zero invoice and
    // storage. A label that finds exactly one row is picked at once, as Reload has put the cursor
    // on it; otherwise focus goes to the grid, where a second Enter picks.
    const backoffice::PickerQuery q = backoffice::MakePickerQuery(m_search->text(), 0, 0);
    if (q.byLabel && m_rows.rowCount() == 1)
        PickCurrent();
    else
        m_grid->setFocus();
    m_search->selectAll();
}

// Returning true consumes the key. Passed on, Enter could press one of the dialog's buttons and
// Escape would close the window, whereas here Escape clears the search or leads from the grid back
// to it.
bool TfrmSelectFromSklad::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return kit::ui::Form::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == m_search) {
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            kit::ui::guarded([this] { SearchEnter(); }, this);
            return true;
        case Qt::Key_Escape:
            m_search->clear();
            // clear() does not emit textEdited, so the timer would not bring the full list back by
            // itself.
            kit::ui::guarded([this] { Reload(); }, this);
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
            m_grid->setFocus();
            return true;
        default:
            break;
        }
    } else if (watched == m_grid) {
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            kit::ui::guarded([this] { PickCurrent(); }, this);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            m_search->setFocus();
            m_search->selectAll();
            return true;
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}
