/*
 * Three dialogs around the current order: moving a line to another offer, working through the
 * lines a reload lost, and choosing how to clear the order. The re-selection dialog loads the
 * offers of one trade name while it is constructed, and the chosen row becomes an offer handed to
 * the order-lines service, which moves the line or makes a lost one again. The lost-lines window
 * opens that dialog for its current row and drops the row when the dialog closes with OK. The
 * clear dialog changes no data: its caller reads the chosen option and the checked distributor
 * codes from it.
 */
#include "ordering/UOrderReSelect.h"

#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "ordering/OrderLines.h"
#include "ordering/PriceSearch.h"
#include "kit/ui/prompt.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using kit::fb::Value;
using kit::ui::GridColumn;

// --- re-selection ------------------------------------------------------------------------

TFormOrderReSelect::TFormOrderReSelect(const OrderingServices& services, int pointId, std::int64_t priceLineId,
                                       int tradeNameId, QWidget* owner)
    : kit::ui::Form(owner), m_s(services), m_pointId(pointId), m_priceLineId(priceLineId)
{
    build(tradeNameId);
}

// A lost line has no price line any more, so m_priceLineId is 0, which leaves the grid without a
// marked row. The copy held in m_lost is what makes Choose re-create the line instead of moving
// one.
TFormOrderReSelect::TFormOrderReSelect(const OrderingServices& services, const LostLine& lost, QWidget* owner)
    : kit::ui::Form(owner), m_s(services), m_pointId(int(lost.POINT_ID)), m_priceLineId(0), m_lost(lost)
{
    build(int(lost.TRADE_NAME_ID));
}

TFormOrderReSelect::~TFormOrderReSelect()
{
    // An exception leaving a destructor would end the program, so a failed save is swallowed here.
    // The grid is a child widget and is destroyed later, by the base class, so its layout can
    // still be read.
    try {
        m_s.dm->SaveParam(QStringLiteral("VisualConfig"), QStringLiteral("OrderReSelectWidth"), QString::number(width()));
        m_s.dm->SaveParam(QStringLiteral("VisualConfig"), QStringLiteral("OrderReSelectHeight"), QString::number(height()));
        SaveGridLayout(*m_s.dm, this, m_grid);
    } catch (...) {
        // the size is not worth an error at close
    }
}

void TFormOrderReSelect::build(int tradeNameId)
{
    setCaption(QStringLiteral("Перезаказ у другого поставщика"));
    auto* l = new QVBoxLayout(this);
    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("reselectGrid"));
    m_grid->setFillWidth(true);
    m_grid->setGridReadOnly(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_gridMenu = new QMenu(this);
    m_grid->setTitleMenu(m_gridMenu);
    m_model = new TPriceRowsModel(this);
    l->addWidget(m_grid);

    // The id after price and manufacturer keeps the order of equal offers fixed. The left join
    // keeps offers whose distributor has no TBL_DISTRIBS row. A validity date of 5 March in a
    // future year YYYY shows as "03-YYYY"; a date of today or earlier, or none, shows as "-". Rows
    // with a null TRADE_NAME_ID do not match even for :T = 0, because the COALESCE applies to the
    // output and not to the condition.
    auto ds = m_s.dm->OpenQuery(
        QStringLiteral(
            "SELECT TPL.REG_ID, TPL.ID, TPL.DISTRIB_ID, TPL.CODE_DISTRIB, TD.DISTRIB_CODE,\n"
            "  CASE WHEN TPL.PERIOD_OF_VALIDITY > CURRENT_DATE THEN\n"
            "    LPAD(EXTRACT(MONTH FROM TPL.PERIOD_OF_VALIDITY), 2, '0') || '-' || EXTRACT(YEAR FROM TPL.PERIOD_OF_VALIDITY)\n"
            "  ELSE '-' END AS TEXT_PERIOD_OF_VALIDITY,\n"
            "  TPL.PERIOD_OF_VALIDITY, TPL.IS_GNVLS, COALESCE(TPL.MNN, '') AS MNN,\n"
            "  CASE WHEN TPL.BALANCE > 0 THEN CAST(TPL.BALANCE AS VARCHAR(20)) ELSE '-' END AS BALANCE,\n"
            "  TPL.DISTRIB_NAME AS NAME_DISTRIB, TPL.TRADE_NAME,\n"
            "  COALESCE(TPL.TRADE_NAME_ID, 0) AS TRADE_NAME_ID, COALESCE(TPL.FABR_NAME_ID, 0) AS FABR_NAME_ID,\n"
            "  TPL.FABR_NAME, TPL.UPAK,\n"
            "  CASE WHEN TPL.NDS_VALUE > 0 THEN CAST(TPL.NDS_VALUE AS VARCHAR(10)) ELSE '-' END AS NDS_VALUE,\n"
            "  CASE WHEN TPL.MIN_ZAKAZ > 1 THEN CAST(TPL.MIN_ZAKAZ AS VARCHAR(20)) ELSE '' END AS MIN_ZAKAZ,\n"
            "  CASE WHEN TPL.RATIO_QNT > 0 THEN CAST(TPL.RATIO_QNT AS VARCHAR(20)) ELSE '-' END AS RATIO_QNT,\n"
            "  TPL.REESTR_PRICE, TPL.DOP_INFO, TPL.PACKING, TPL.PRICE\n"
            "FROM TBL_PRICE_CROSS TPL LEFT JOIN TBL_DISTRIBS TD ON TD.ID = TPL.DISTRIB_ID\n"
            "WHERE TPL.TRADE_NAME_ID = :T ORDER BY TPL.PRICE, TPL.FABR_NAME, TPL.ID"),
        false, {{QStringLiteral("T"), tradeNameId}});
    const QStringList fields = ds->fieldNames();
    // The query does not return these two fields, but the column table below names them; the
    // callback gives empty text for both, so the columns stay blank here.
    m_model->setExtraFields({QStringLiteral("CONDITIONS"), QStringLiteral("ROZN_PRICE")},
                            [](int, const QString&) { return QVariant(QString()); });
    m_model->setRows(fields, ds->fetchAll());
    m_grid->setModel(m_model);
    struct C {
        const char* field;
        const char* title;
        int width;
    };
    // Field names are plain ASCII, while the titles hold Cyrillic in UTF-8; hence the two
    // different conversions in the loop.
    const C cols[] = {
        {"TRADE_NAME", "Наименование", 240},   {"PRICE", "Оптовая цена", 80},  {"NAME_DISTRIB", "Поставщик", 120},
        {"FABR_NAME", "Производитель", 140},    {"CONDITIONS", "Условия", 50},  {"TEXT_PERIOD_OF_VALIDITY", "Срок годности", 70},
        {"BALANCE", "Кол-во на складе", 70},    {"MIN_ZAKAZ", "Мин. заказ", 50}, {"UPAK", "Упак.", 40},
        {"NDS_VALUE", "НДС", 40},               {"CODE_DISTRIB", "Код", 60},    {"ROZN_PRICE", "Розн. цена", 60},
        {"RATIO_QNT", "Кратность", 50},         {"PACKING", "Упаковка", 80},
    };
    QList<GridColumn> gc;
    for (const C& c : cols) {
        GridColumn g;
        g.fieldName = QString::fromLatin1(c.field);
        g.title = QString::fromUtf8(c.title);
        g.width = c.width;
        gc << g;
    }
    m_grid->setColumns(gc);
    m_grid->setRowStyle([this](int row) {
        kit::ui::CellStyle s;
        // The zero test matters for lost lines: without it a row whose ID reads as 0 would be
        // marked as the present offer.
        if (m_priceLineId != 0 && m_model->value(row, u"ID").asInt64() == m_priceLineId)
            s.background = ColorFromNumber(7913848);
        return s;
    });
    // The stored layout; title clicks sort the offers in the grid itself.
    LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
    m_grid->installEventFilter(this);
    // The view's row differs from the model's once the user sorts by a title, so it is mapped back
    // before Choose reads the offer.
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) { Choose(m_grid->modelRow(i.row())); });
    const int w = m_s.dm->GetParam(QStringLiteral("VisualConfig"), QStringLiteral("OrderReSelectWidth"), QStringLiteral("750")).toInt();
    const int h = m_s.dm->GetParam(QStringLiteral("VisualConfig"), QStringLiteral("OrderReSelectHeight"), QStringLiteral("350")).toInt();
    // toInt gives 0 for text that is not a number, so a damaged or non-positive stored size falls
    // back to 750 x 350.
    resize(w > 0 ? w : 750, h > 0 ? h : 350);
    if (m_model->rowCount() > 0)
        m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
    m_grid->setFocus();
}

// Uses the same test as the row style in build, so the two agree on the marked row. Also gives -1
// when the line's price row is not among the loaded offers.
int TFormOrderReSelect::currentOfferRow() const
{
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (m_priceLineId != 0 && m_model->value(r, u"ID").asInt64() == m_priceLineId)
            return r;
    return -1;
}

// A row out of range, or a missing lines service, leaves the dialog open and changes nothing. Past
// that check the dialog closes whatever the outcome, and the modal result tells the caller whether
// a line was placed.
void TFormOrderReSelect::Choose(int row)
{
    if (row < 0 || row >= m_model->rowCount() || !m_s.lines)
        return;
    OrderOffer o = OfferOfRow(*m_model, row);
    // Set to true after the service call has returned, so an exception caught by guarded leaves it
    // false and the dialog closes with Cancel.
    bool placed = false;
    kit::ui::guarded([&] {
        if (m_lost) {
            // The work is done on a copy, so m_lost stays as it was given.
            LostLine l = *m_lost;
            // The lost line's own names stay when the offer has none.
            if (o.tradeName.isEmpty())
                o.tradeName = l.TRADE_NAME;
            if (o.fabrName.isEmpty())
                o.fabrName = l.FABR_NAME;
            m_s.lines->RecreateLostLine(l, o);
            placed = true;
        } else if (m_s.lines->MoveLine(m_priceLineId, m_pointId, o)) {
            placed = true;
        } else {
            // Nothing of this offer is ordered for the point: there is no quantity to move, and
            // closing with OK would tell the window a line was moved.
            kit::ui::showWarning(MsgNothingToReselect, this);
        }
    }, this);
    // The lost-lines window removes its row on OK, so OK must mean that the line really was
    // placed.
    done(placed ? kit::ui::ModalOk : kit::ui::ModalCancel);
}

// Handles the keys before the grid sees them; returning true ends their processing, so Enter does
// not also trigger the grid's own reaction.
bool TFormOrderReSelect::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
            Choose(m_grid->currentModelRow());
            return true;
        }
        if (ke->key() == Qt::Key_Escape) {
            done(kit::ui::ModalCancel);
            return true;
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}

// --- lost lines --------------------------------------------------------------------------

TfrmReloadUnknownPosition::TfrmReloadUnknownPosition(const OrderingServices& services, QWidget* owner)
    : kit::ui::Form(owner), m_s(services)
{
    setCaption(QStringLiteral("Подбор потерянных позиций"));
    auto* l = new QVBoxLayout(this);
    m_grid = new kit::ui::DataGrid(this);
    m_grid->setFillWidth(true);
    m_grid->setGridReadOnly(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The two arrays run in parallel, and fill() lists its values in this same order; a column
    // added or moved here must be changed there and in the counts of 5 as well.
    const char* const titles[] = {"Наименование", "Производитель", "Поставщик", "Цена", "Кол-во"};
    const char* const fields[] = {"TRADE_NAME", "FABR_NAME", "NAME_DISTRIB", "PRICE_ZAKAZ", "COUNT_ZAKAZ"};
    m_model.setColumnCount(5);
    QList<GridColumn> gc;
    for (int i = 0; i < 5; ++i) {
        // The model carries the field name in the header's UserRole, the same name the grid column
        // gets as its fieldName.
        m_model.setHeaderData(i, Qt::Horizontal, QString::fromLatin1(fields[i]), Qt::UserRole);
        GridColumn g;
        g.fieldName = QString::fromLatin1(fields[i]);
        g.title = QString::fromUtf8(titles[i]);
        g.width = i == 0 ? 240 : 100;
        gc << g;
    }
    m_grid->setModel(&m_model);
    m_grid->setColumns(gc);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->installEventFilter(this);
    l->addWidget(m_grid);
    auto* buttons = new QHBoxLayout;
    auto* choose = new QPushButton(QStringLiteral("Выбрать позицию из прайс-листа"), this);
    connect(choose, &QPushButton::clicked, this, [this] { ChooseFromPriceList(); });
    buttons->addWidget(choose);
    auto* print = new QPushButton(QStringLiteral("Печать"), this);
    connect(print, &QPushButton::clicked, this, [this] {
        // The list fitted to the page width.
        QPrinter printer;
        QPrintDialog dlg(&printer, this);
        // Cancelling the print dialog prints nothing.
        if (dlg.exec() == QDialog::Accepted)
            m_grid->renderToPrinter(&printer, caption());
    });
    buttons->addWidget(print);
    buttons->addStretch();
    l->addLayout(buttons);
    resize(700, 350);
}

void TfrmReloadUnknownPosition::setLines(const std::vector<LostLine>& lines)
{
    // The window works on its own copy, from which placed lines are erased; the caller's list is
    // not touched.
    m_lines = lines;
    fill();
}

// Rebuilds the model so that row i shows m_lines[i]; ChooseFromPriceList relies on this match when
// it uses the model row as an index.
void TfrmReloadUnknownPosition::fill()
{
    // Removing the rows keeps the columns and the field names in the header, which clear() would
    // drop.
    m_model.removeRows(0, m_model.rowCount());
    for (const LostLine& l : m_lines) {
        QList<QStandardItem*> items;
        const QVariant values[] = {l.TRADE_NAME, l.FABR_NAME, l.NAME_DISTRIB, QVariant::fromValue(l.PRICE_ZAKAZ), l.COUNT_ZAKAZ};
        for (const QVariant& v : values) {
            auto* it = new QStandardItem;
            // The value is stored as a variant and not as formatted text, so prices and counts
            // keep their types. The model takes ownership of the items with appendRow.
            it->setData(v, Qt::EditRole);
            items << it;
        }
        m_model.appendRow(items);
    }
    // The cursor returns to the first line after each refill, so the user can go on with Enter.
    // For example, placing the second of three lines leaves two, with the first current.
    if (!m_lines.empty())
        m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
}

void TfrmReloadUnknownPosition::ShowLostLines(const std::vector<LostLine>& lines)
{
    // Done before the empty check, so an empty list also clears what an earlier call left in the
    // window.
    setLines(lines);
    if (m_lines.empty())
        return;
    if (runModal)
        runModal(*this);
    else
        showModal();
}

// Opens the re-selection for the current line and takes the line off the list once it is placed.
// With no valid current row it does nothing.
void TfrmReloadUnknownPosition::ChooseFromPriceList()
{
    const int row = m_grid->currentModelRow();
    if (row < 0 || row >= int(m_lines.size()))
        return;
    // The dialog copies the lost line, so it does not depend on m_lines while it is open. Being a
    // local object, it saves its size and grid layout when this method returns.
    TFormOrderReSelect dlg(m_s, m_lines[size_t(row)], this);
    const int result = runReselect ? runReselect(dlg) : dlg.showModal();
    // After Cancel the line stays in the list and can be tried again.
    if (result != kit::ui::ModalOk)
        return;
    m_lines.erase(m_lines.begin() + row);
    fill();
    // Nothing is left to place, so the window closes itself with OK.
    if (m_lines.empty())
        done(kit::ui::ModalOk);
}

// Escape is not handled here, unlike in the re-selection dialog; it goes on to the base form.
bool TfrmReloadUnknownPosition::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
            ChooseFromPriceList();
            return true;
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}

// --- clear dialog ------------------------------------------------------------------------

TfrmClearCurZakaz::TfrmClearCurZakaz(TDM& dm, QWidget* owner) : kit::ui::Form(owner), m_dm(dm)
{
    setCaption(QStringLiteral("Очистка текущего заказа"));
    auto* l = new QVBoxLayout(this);
    // Radio buttons with the same parent exclude each other, so checking one clears the other two.
    m_all = new QRadioButton(QStringLiteral("  Очистить весь текущий заказ"), this);
    m_dups = new QRadioButton(QStringLiteral("  Удалить дублирующиеся позиции"), this);
    m_checked = new QRadioButton(QStringLiteral("  Удалить заказы у помеченных поставщиков"), this);
    m_list = new QListWidget(this);
    // Clicking a distributor also selects the option that uses the list, so the click does not go
    // unheeded under another option.
    connect(m_list, &QListWidget::itemClicked, this, [this] { m_checked->setChecked(true); });
    auto* box = new QDialogButtonBox(this);
    box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(box, &QDialogButtonBox::accepted, this, [this] { done(kit::ui::ModalOk); });
    connect(box, &QDialogButtonBox::rejected, this, [this] { done(kit::ui::ModalCancel); });
    l->addWidget(m_all);
    l->addWidget(m_dups);
    l->addWidget(m_checked);
    l->addWidget(m_list, 1);
    l->addWidget(box);
    m_all->setChecked(true);
}

// Builds the list widget and DistribList together, entry by entry, so the same index means the
// same distributor in both; checkedCodes depends on that.
void TfrmClearCurZakaz::refill()
{
    m_list->clear();
    DistribList.clear();
    // Grouping by code gives one entry per distributor however many lines it has, and MAX picks a
    // single text if several TBL_DISTRIBS rows share the code. The left join keeps codes that have
    // no such row.
    auto ds = m_dm.OpenQuery(QStringLiteral(
        "SELECT Z.DISTRIB_CODE, MAX(TRIM(D.NAME_DISTRIB) || ' (' || TRIM(D.CITY_DISTRIB) || ')') AS SHOWN "
        "FROM TBL_ZAKAZ_TOVARS Z LEFT JOIN TBL_DISTRIBS D ON D.DISTRIB_CODE = Z.DISTRIB_CODE "
        "WHERE Z.ZAKAZ_ID = 0 GROUP BY Z.DISTRIB_CODE ORDER BY 2"));
    while (ds->next()) {
        const QString shown = ds->field(1).asString();
        DistribList << shown + QLatin1Char('=') + ds->field(0).asString();
        auto* item = new QListWidgetItem(shown, m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Distributors start checked, so the user unticks those whose orders are to stay. An item
        // shows no check box until a state is set.
        item->setCheckState(Qt::Checked);
    }
    // An option chosen at an earlier show does not carry over.
    m_all->setChecked(true);
}

bool TfrmClearCurZakaz::clearAll() const { return m_all->isChecked(); }
bool TfrmClearCurZakaz::deleteDuplicates() const { return m_dups->isChecked(); }
bool TfrmClearCurZakaz::deleteCheckedDistribs() const { return m_checked->isChecked(); }

// Valid until the next show, which fills the list again with everything checked. It does not look
// at which option is selected; deleteCheckedDistribs tells that.
QStringList TfrmClearCurZakaz::checkedCodes() const
{
    QStringList out;
    for (int i = 0; i < m_list->count() && i < DistribList.size(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked)
            out << DistribList[i].section(QLatin1Char('='), -1);
    return out;
}
