/*
 * Edits the current order in place in a grid and shows the goods item's history below it.
 * TimerDelayTimer is the hub: it has the prices object prepare the view, copies the rows into
 * m_model, sorts them again and refills the history. The filter box, Hold, the re-selection dialog
 * and a return to the tab lead there. A typed quantity travels from the grid through the model's
 * setter to UpdateZakazData and into m_s.lines, and GetCellZakaz reads it back from there. Grid
 * rows and model rows are numbered separately, so code that starts from a shown cell converts with
 * modelRow before it reads m_model.
 */
#include "ordering/UPriceListGroup.h"

#include "kit/ui/data_grid_format.h"

#include "core/CurrentOrder.h"
#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "ordering/OrderLines.h"
#include "ordering/PriceSearch.h"
#include "ordering/UDataPrices.h"
#include "ordering/UOrderReSelect.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QShowEvent>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QCursor>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

using kit::fb::Value;
using kit::ui::CellStyle;
using kit::ui::GridColumn;

// The order of the steps matters: buildUi makes the widgets that the later calls fill, and the
// layout handler is registered before the order grid's layout is loaded, so layoutApplied can
// already follow that first load.
TfrmPriceListGroup::TfrmPriceListGroup(const OrderingServices& services, QWidget* owner)
    : kit::ui::Form(owner), m_s(services), m_refusal(services.prices)
{
    setCaption(QStringLiteral("Текущий заказ"));
    setTag(TabTag);
    if (m_s.lines && m_s.settings)
        m_s.lines->settings = m_s.settings;
    // Single shot, so a start() while a wait is pending begins the wait anew and one reload comes
    // out of it. The 700 ms hold until Escape in the grid sets the interval from the settings.
    m_delay.setSingleShot(true);
    m_delay.setInterval(700);
    connect(&m_delay, &QTimer::timeout, this, [this] { TimerDelayTimer(); });
    buildUi();
    fillDistribs();
    SetGridLayoutAppliedHandler(m_grid, [this] { layoutApplied(); });
    LoadGridLayout(*m_s.dm, m_historyMenu, this, QStringLiteral("OrderHistory"), m_historyGrid);
    LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
    const int h = m_s.dm->GetParam(QStringLiteral("VisualConfig"), QStringLiteral("OrderPanelOrdersHistory"),
                                   QStringLiteral("180")).toInt();
    // buildUi makes the splitter the parent of the history grid, so no member is kept for it. If
    // that nesting changes, the cast gives null and the sizes are left alone.
    if (auto* splitter = qobject_cast<QSplitter*>(m_historyGrid->parentWidget()))
        splitter->setSizes({4 * h, h});
}

// The child widgets still exist here, as QWidget destroys them after this body, so the height and
// the layout can be read. An exception must not leave a destructor, hence the catch-all; when the
// first save throws, the second is skipped.
TfrmPriceListGroup::~TfrmPriceListGroup()
{
    try {
        m_s.dm->SaveParam(QStringLiteral("VisualConfig"), QStringLiteral("OrderPanelOrdersHistory"),
                          QString::number(m_historyGrid->height()));
        SaveGridLayout(*m_s.dm, this, m_historyGrid, QStringLiteral("OrderHistory"));
    } catch (...) {
        // closing at exit without a connection keeps the old height
    }
}

// Builds the window from top to bottom. The trading points are loaded before the model and the
// columns, because both take their ZAKAZ_ fields from the same list, and the model gets its extra
// fields before the grid gets the model.
void TfrmPriceListGroup::buildUi()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(2, 2, 2, 2);
    auto* top = new QHBoxLayout;
    m_search = new QLineEdit(this);
    // Room for a word or two also on a narrow screen.
    m_search->setMinimumWidth(QFontMetrics(m_search->font()).horizontalAdvance(QLatin1Char('0')) * 16);
    // eventFilter uses this to clear the box on Escape and to hand the focus to the grid on Enter,
    // Up and Down.
    m_search->installEventFilter(this);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& t) { positionOnText(t); });
    m_distribs = new QComboBox(this);
    // The activated signal comes from a choice by the user and not from setCurrentIndex, so
    // fillDistribs can refill the box without a reload. Code that changes the filter itself has to
    // call TimerDelayTimer afterwards.
    connect(m_distribs, &QComboBox::activated, this, [this] { TimerDelayTimer(); });
    auto* hold = new QPushButton(QStringLiteral("Отложить"), this);
    connect(hold, &QPushButton::clicked, this, [this] { Hold(); });
    auto* send = new QPushButton(QStringLiteral("Отправить заказ"), this);
    connect(send, &QPushButton::clicked, this, [this] {
        if (m_s.sendOrder)
            m_s.sendOrder();
    });
    auto* clear = new QPushButton(QStringLiteral("Очистить"), this);
    connect(clear, &QPushButton::clicked, this, [this] {
        if (m_s.clearOrder)
            m_s.clearOrder();
        TimerDelayTimer();
    });
    top->addWidget(new QLabel(QStringLiteral("Поиск:"), this));
    top->addWidget(m_search, 1);
    top->addWidget(m_distribs);
    top->addWidget(hold);
    top->addWidget(send);
    top->addWidget(clear);
    m_printMenu = new QMenu(this);
    auto* print = new QPushButton(QStringLiteral("Печать"), this);
    print->setObjectName(QStringLiteral("btnPrint"));
    connect(print, &QPushButton::clicked, this, [this] { m_printMenu->popup(QCursor::pos()); });
    top->addWidget(print);
    root->addLayout(top);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    m_grid = new kit::ui::DataGrid(splitter);
    m_grid->setFillWidth(true);   // the columns share the window's width
    m_grid->setObjectName(QStringLiteral("orderGrid"));
    m_gridMenu = new QMenu(this);
    m_grid->setTitleMenu(m_gridMenu);
    m_model = new TPriceRowsModel(this);
    // Read once for the life of the window. A point with id 12 gives the field ZAKAZ_12, and the
    // id is later cut back out of that name.
    m_points = LoadTradingPoints(*m_s.dm);
    QStringList extra = {QStringLiteral("ROZN_PRICE"), QStringLiteral("CONDITIONS")};
    for (const TradingPoint& p : m_points)
        extra << QStringLiteral("ZAKAZ_%1").arg(p.id);
    // The extra fields have no column in the prepared view: the first callback computes them on
    // request, the second stores a typed value and the third picks out the ZAKAZ_ fields, the same
    // ones the second accepts.
    m_model->setExtraFields(
        extra,
        [this](int row, const QString& f) -> QVariant {
            // mid(6) drops the six characters of the prefix, so ZAKAZ_12 gives point 12.
            if (f.startsWith(QLatin1String("ZAKAZ_")))
                return GetCellZakaz(row, f.mid(6).toInt());
            if (f == QLatin1String("CONDITIONS"))
                return WorkingConditionsText(m_model->value(row, u"WORKING_CONDITIONS").asInt());
            if (f == QLatin1String("ROZN_PRICE"))
                // Shown as the program writes numbers (a decimal comma).
                return kit::ui::localNumberText(OrderRetailPrice(
                    m_s.settings, m_s.prices->GetPriceKopecksByID(std::int32_t(m_model->value(row, u"ID").asInt64()))));
            return QVariant();
        },
        [this](int row, const QString& f, const QVariant& v) {
            // The prefix test comes first, so a value for another field is refused before the
            // order lines are touched.
            return f.startsWith(QLatin1String("ZAKAZ_")) && UpdateZakazData(row, f.mid(6).toInt(), v.toString());
        },
        [](const QString& f) { return f.startsWith(QLatin1String("ZAKAZ_")); });
    m_grid->setModel(m_model);
    // AnyKeyPressed is what opens the editor when a digit is typed. eventFilter lets digits
    // through for this and takes letters for the search.
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                            | QAbstractItemView::AnyKeyPressed);
    struct C {
        const char* field;
        const char* title;
        int width;
    };
    const C cols[] = {
        {"TRADE_NAME", "Наименование", 200}, {"IS_GNVLS", "ЖНВЛС", 40},       {"DOP_INFO", "Доп. инфо", 40},
        {"FABR_NAME", "Производитель", 130}, {"PRICE", "Оптовая цена", 80},   {"NAME_DISTRIB", "Поставщик", 120},
        {"CONDITIONS", "Условия", 50},       {"TEXT_PERIOD_OF_VALIDITY", "Срок годности", 70},
        {"BALANCE", "Кол-во на складе", 70}, {"MIN_ZAKAZ", "Мин. заказ", 50}, {"UPAK", "Упак.", 40},
        {"NDS_VALUE", "НДС", 40},            {"CODE_DISTRIB", "Код", 60},     {"ROZN_PRICE", "Розн. цена", 70},
        {"RATIO_QNT", "Кратность", 50},
    };
    auto* registerSearch = new QAction(QStringLiteral("Поиск в реестре"), this);
    registerSearch->setObjectName(QStringLiteral("ActRegisterSearch"));
    connect(registerSearch, &QAction::triggered, this, [this] {
        const int row = m_grid->currentModelRow();
        if (row >= 0 && m_s.openUrl)
            m_s.openUrl(RegisterSearchUrl(m_model->value(row, u"TRADE_NAME").asString()));
    });
    QList<GridColumn> gc;
    for (const C& c : cols) {
        GridColumn g;
        g.fieldName = QString::fromLatin1(c.field);
        g.title = QString::fromUtf8(c.title);
        g.width = c.width;
        // The fixed columns are read-only, which leaves the quantities of the points as the cells
        // to edit.
        g.readOnly = true;
        if (g.fieldName == QLatin1String("TRADE_NAME")) {
            // An action of the window, so that a stored layout finds the button again by name.
            kit::ui::EditButton b;
            b.action = registerSearch;
            b.hint = registerSearch->text();
            g.editButtons << b;
        }
        gc << g;
    }
    m_grid->setColumns(gc);
    // Comes after setColumns, which sets the fixed part. The returned menu is kept because
    // layoutApplied deletes it and builds a new one.
    m_branchesMenu = AddPointColumns(*m_grid, m_points, [this](int id) { return pointColumn(id); }, this);
    m_grid->setCellStyle([this](int r, int c) { return cellStyleOf(r, c); });
    // Just the first sort key is used, with Qt's order turned into the codes 1 for ascending and 2
    // for descending.
    m_grid->setSortHandler([this](const QList<kit::ui::SortKey>& keys) {
        if (!keys.isEmpty())
            SetSortOrder(m_grid->column(keys.first().column).fieldName,
                         keys.first().order == Qt::AscendingOrder ? 1 : 2, true);
    });
    // Both objects are watched because Qt sends keys and focus changes to the view itself but
    // tooltip requests to its viewport.
    m_grid->installEventFilter(this);
    m_grid->viewport()->installEventFilter(this);
    StoreCellEditsOnEnter(*m_grid);
    // Has to follow setModel, which gives the view a new selection model. Setting another model
    // later would leave this connection on the old one.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { refreshHistory(); });
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click on the trade name or the manufacturer copies the shown text and opens no menu;
    // the menu belongs to the other cells and the empty area.
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex idx = m_grid->indexAt(pos);
        if (idx.isValid()) {
            const QString f = m_grid->column(idx.column()).fieldName;
            if (f == QLatin1String("TRADE_NAME") || f == QLatin1String("FABR_NAME")) {
                QApplication::clipboard()->setText(m_grid->displayText(idx.row(), idx.column()));
                return;
            }
        }
        QMenu menu;
        AddHookCommand(menu, QStringLiteral("Сообщить об ошибке"), ReportErrorCommand(m_s, m_model, m_grid));
        // Stays an empty function without a distribCard hook, and AddHookCommand is left to deal
        // with that. The row is looked up when the command runs, not when the menu is built.
        std::function<void()> card;
        if (m_s.distribCard)
            card = [this] {
                const int r = m_grid->currentModelRow();
                if (r >= 0)
                    m_s.distribCard(m_model->value(r, u"DISTRIB_ID").asInt());
            };
        AddHookCommand(menu, QStringLiteral("Информации о поставщике"), card);
        menu.exec(m_grid->viewport()->mapToGlobal(pos));
    });

    m_historyGrid = new kit::ui::DataGrid(splitter);
    m_historyGrid->setObjectName(QStringLiteral("historyGrid"));
    m_historyMenu = new QMenu(this);
    m_historyGrid->setTitleMenu(m_historyMenu);
    m_historyGrid->setFillWidth(true);
    SetupOrderHistoryGrid(*m_historyGrid);
    m_historyGrid->setModel(&m_historyModel);
    splitter->addWidget(m_grid);
    splitter->addWidget(m_historyGrid);
    // The history pane keeps its stretch of 0, so height gained by enlarging the window goes to
    // the order grid.
    splitter->setStretchFactor(0, 4);
    root->addWidget(splitter, 1);
}

// Refills the box with the distributors now in the order and keeps the choice, which must be read
// before clear(). If distributor 15 was chosen and has no lines left, findData gives -1 and the
// box falls back to entry 0, all distributors. A listed row with ID 0 is skipped because 0 already
// stands for all.
void TfrmPriceListGroup::fillDistribs()
{
    const int keep = distribFilter();
    m_distribs->clear();
    m_distribs->addItem(QStringLiteral("<Все поставщики>"), 0);
    for (const DistribListRow& d : m_s.prices->SQLListDistribInZakaz())
        if (d.ID != 0)
            m_distribs->addItem(d.NAME_DISTRIB, qlonglong(d.ID));
    const int i = m_distribs->findData(keep);
    m_distribs->setCurrentIndex(i >= 0 ? i : 0);
}

// An empty box has index -1, as during the first fill, and counts as no filter.
int TfrmPriceListGroup::distribFilter() const
{
    return m_distribs->currentIndex() < 0 ? 0 : m_distribs->currentData().toInt();
}

// Refills first, so a distributor added to the order since the last fill can be chosen. The rows
// are not reloaded here; the caller does that.
void TfrmPriceListGroup::setDistribFilter(int distribId)
{
    fillDistribs();
    const int i = m_distribs->findData(distribId);
    m_distribs->setCurrentIndex(i >= 0 ? i : 0);
}

// The distributor box is filled before TimerDelayTimer runs, since the reload takes its filter
// from the box. Selecting the old search text lets the next typed letter replace it.
void TfrmPriceListGroup::onShow()
{
    kit::ui::guarded([this] { BuildPrintMenu(*m_s.dm, this, m_printMenu); }, this);
    fillDistribs();
    TimerDelayTimer();
    m_s.dm->SumZakaz();
    m_search->setFocus();
    m_search->selectAll();
    m_delay.stop();
}

// The order grid's layout is saved whenever the window hides, the history grid's in the
// destructor.
void TfrmPriceListGroup::onHide()
{
    m_s.prices->LastSourceID = 0;
    kit::ui::guarded([this] { SaveGridLayout(*m_s.dm, this, m_grid); }, this);
}

void TfrmPriceListGroup::layoutApplied()
{
    // Validity is always shown as the month-year text.
    for (int c = 0; c < m_grid->columnCount(); ++c) {
        // A copy is changed and written back with updateColumn. Both names are tested because an
        // applied layout may carry the raw date field, and the text field must get the same title.
        GridColumn col = m_grid->column(c);
        if (col.fieldName == QLatin1String("PERIOD_OF_VALIDITY") || col.fieldName == QLatin1String("TEXT_PERIOD_OF_VALIDITY")) {
            col.fieldName = QStringLiteral("TEXT_PERIOD_OF_VALIDITY");
            col.title = QStringLiteral("Срок годности");
            m_grid->updateColumn(c, col);
        }
    }
    // The old sub-menu goes first, otherwise each applied layout would leave one more behind.
    delete m_branchesMenu;
    m_branchesMenu = AddPointColumns(*m_grid, m_points, [this](int id) { return pointColumn(id); }, this);
    // An applied layout can move the columns, so the marker is placed by field name and not by a
    // remembered number.
    const int col = m_grid->findColumn(m_sortField);
    if (col >= 0)
        m_grid->setSortKeys({kit::ui::SortKey{col, m_direction == 2 ? Qt::DescendingOrder : Qt::AscendingOrder}}, false);
}

void TfrmPriceListGroup::SetSortOrder(const QString& field, kit::ui::SortMarker before, bool reopen)
{
    SetSortOrder(field, before == kit::ui::SortMarker::Ascending ? 2 : 1, reopen);
}

// Stops the timer first, since this reload makes a pending one needless. Qt stacks override
// cursors, so the failure path of the preparation has to restore the cursor before it rethrows, or
// the wait cursor would stay.
void TfrmPriceListGroup::TimerDelayTimer()
{
    m_delay.stop();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        m_s.prices->PreparePriceList(QString(), 2, 0, true, false, distribFilter(), 1);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    const PricesDataView& v = m_s.prices->SQLPricesDataView;
    m_model->setRows(v.fields, v.rows);
    // Until a sort was chosen the rows keep the order in which they were prepared. Passing false
    // for reopen keeps the reload from jumping to the first row.
    if (!m_sortField.isEmpty())
        SetSortOrder(m_sortField, m_direction, false);
    QApplication::restoreOverrideCursor();
    // After the rows are replaced the same cell may show another goods item without a
    // currentChanged signal, so the history is filled explicitly.
    refreshHistory();
}

// Reduces the field to a sortable one, remembers it, sorts a copy of the prepared rows and puts
// that into the model. m_sortField and m_direction are set before the early return, so a sort
// asked for while the field is not there still applies at the next reload.
void TfrmPriceListGroup::SetSortOrder(const QString& field, int direction, bool reopen)
{
    QString f = field.toUpper();
    // The retail price is computed by the extra-field callback and is not in the view's rows, so
    // the wholesale price is compared instead.
    if (f == QLatin1String("ROZN_PRICE"))
        f = QStringLiteral("PRICE");
    if (f != QLatin1String("FABR_NAME") && f != QLatin1String("CODE_DISTRIB") && f != QLatin1String("PRICE"))
        f = QStringLiteral("TRADE_NAME");
    m_sortField = f;
    m_direction = direction == 2 ? 2 : 1;
    // This is an index into the model's fields, while gcol below is a place in the grid. The upper
    // bound keeps out fields beyond the real columns, as a row has no value to compare there.
    const int col = m_model->fieldIndex(f);
    if (col < 0 || col >= int(m_model->fields().size()))
        return;
    // Sorted by the real column of the view, ties by the price line, so the order is stable.
    const PricesDataView& v = m_s.prices->SQLPricesDataView;
    // Sorting a copy leaves the shared view as it was prepared, so each sort starts from the same
    // rows.
    std::vector<std::vector<Value>> rows = v.rows;
    const int idCol = m_model->fieldIndex(u"ID");
    const bool desc = m_direction == 2;
    // Descending also reverses the tie-break: two lines at the same price with IDs 5 and 7 come as
    // 5, 7 when ascending and 7, 5 when descending. Equal rows give false both ways, as
    // std::stable_sort requires.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        int c = Value::compare(a[size_t(col)], b[size_t(col)], true);
        if (c == 0 && idCol >= 0)
            c = Value::compare(a[size_t(idCol)], b[size_t(idCol)]);
        return desc ? c > 0 : c < 0;
    });
    m_model->setRows(v.fields, std::move(rows));
    const int gcol = m_grid->findColumn(f);
    if (gcol >= 0)
        m_grid->setSortKeys({kit::ui::SortKey{gcol, desc ? Qt::DescendingOrder : Qt::AscendingOrder}}, false);
    if (reopen && m_model->rowCount() > 0)
        m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
}

// The model calls this while the grid draws, where an exception would run through Qt's view code,
// so a failed lookup shows as an empty cell.
QString TfrmPriceListGroup::GetCellZakaz(int row, int pointId) const
{
    try {
        const auto q = m_s.lines->Quantity(m_model->value(row, u"ID").asInt64(), pointId);
        return q ? QString::number(*q) : QString();
    } catch (...) {
        return QString();
    }
}

// Takes a model row, not a shown one. The result goes back through the model's setter to the
// editor, so false means the quantity was not stored.
bool TfrmPriceListGroup::UpdateZakazData(int row, int pointId, const QString& text)
{
    if (row < 0 || row >= m_model->rowCount())
        return false;
    const OrderOffer o = OfferOfRow(*m_model, row);
    const bool ok = m_s.lines->StoreText(o, pointId, text, true);
    // Called after a refusal too, so that the cell shows the quantity the order holds and not the
    // rejected text.
    m_model->extraChanged();
    if (ok)
        m_refusal.forget();
    else
        m_refusal.tell(text);
    return ok;
}

int TfrmPriceListGroup::pointColumn(int pointId) const
{
    return m_grid->findColumn(QStringLiteral("ZAKAZ_%1").arg(pointId));
}

// The inverse of pointColumn: ZAKAZ_12 gives 12, while PRICE or a column of -1 gives 0. Callers
// test for more than 0, which relies on point ids being positive.
int TfrmPriceListGroup::pointOfColumn(int column) const
{
    if (column < 0)
        return 0;
    const QString f = m_grid->column(column).fieldName;
    return f.startsWith(QLatin1String("ZAKAZ_")) ? f.mid(6).toInt() : 0;
}

// Finds the column for quantity entry and may move the current cell there. A current cell already
// in a point column is kept; otherwise the first visible point column is taken in the same row, or
// in row 0 when nothing is current. -1 means that no point column is visible.
int TfrmPriceListGroup::firstPointColumn()
{
    const QModelIndex cur = m_grid->currentIndex();
    if (cur.isValid() && pointOfColumn(cur.column()) > 0)
        return cur.column();
    for (const TradingPoint& p : m_points) {
        const int c = pointColumn(p.id);
        if (c >= 0 && m_grid->isColumnVisible(c)) {
            if (m_grid->rowCount() > 0)
                m_grid->setCurrentIndex(m_grid->model()->index(cur.isValid() ? cur.row() : 0, c));
            return c;
        }
    }
    return -1;
}

// The point column is settled first because the dialog needs its point id. The focus ends in the
// search box whether or not the dialog was accepted.
void TfrmPriceListGroup::ReselectPosition()
{
    const int c = firstPointColumn();
    const int row = m_grid->currentModelRow();
    if (c < 0 || row < 0)
        return;
    TFormOrderReSelect dlg(m_s, pointOfColumn(c), m_model->value(row, u"ID").asInt64(),
                           m_model->value(row, u"TRADE_NAME_ID").asInt(), this);
    const int result = runReselect ? runReselect(dlg) : dlg.showModal();
    if (result == kit::ui::ModalOk) {
        // Remembered before the reload, which may return fewer rows. From row 4 of five rows with
        // one line gone, min(4, 3) selects the new last row.
        const int viewRow = m_grid->currentIndex().row();
        TimerDelayTimer();
        if (m_grid->rowCount() > 0)
            m_grid->setCurrentIndex(m_grid->model()->index(std::min(viewRow, m_grid->rowCount() - 1), c));
    }
    m_search->setFocus();
}

// ZAKAZ_ID is 0 for lines of the current order and -1 for held ones. The update goes straight to
// the database, past m_s.lines, so the lines are reloaded before the sum and the rows are read
// again. The filter returns to all because the chosen distributor has just lost its lines.
void TfrmPriceListGroup::Hold()
{
    const int d = distribFilter();
    if (d > 0) {
        m_s.dm->ExecSQL(QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET ZAKAZ_ID = -1 WHERE ZAKAZ_ID = 0 AND DISTRIB_ID = :D"),
                        {{QStringLiteral("D"), d}});
    } else {
        m_s.dm->ExecSQL(QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET ZAKAZ_ID = -1 WHERE ZAKAZ_ID = 0"));
    }
    m_s.lines->ReloadAndRecord();
    m_s.dm->SumZakaz();
    setDistribFilter(0);
    TimerDelayTimer();
}

// Searches in the shown order, so the current cell goes to the topmost name that begins with the
// text, in the same column. Without a match it stays where it was.
void TfrmPriceListGroup::positionOnText(const QString& text)
{
    // Every string starts with an empty one, so clearing the box would otherwise jump to the first
    // row.
    if (text.isEmpty())
        return;
    for (int v = 0; v < m_grid->rowCount(); ++v) {
        const int r = m_grid->modelRow(v);
        if (m_model->value(r, u"TRADE_NAME").asString().startsWith(text, Qt::CaseInsensitive)) {
            m_grid->setCurrentIndex(m_grid->model()->index(v, std::max(0, m_grid->currentIndex().column())));
            return;
        }
    }
}

void TfrmPriceListGroup::refreshHistory()
{
    const int row = m_grid->currentModelRow();
    FillOrderHistory(*m_s.dm, *m_historyGrid, m_historyModel, row >= 0 ? m_model->value(row, u"TRADE_NAME_ID").asInt() : 0);
}

// Later rules override earlier ones. A short validity colours the text red in the whole row, and
// the quantity check then sets both colours of its own cell.
CellStyle TfrmPriceListGroup::cellStyleOf(int viewRow, int column)
{
    CellStyle s;
    const int row = m_grid->modelRow(viewRow);
    if (row < 0 || row >= m_model->rowCount())
        return s;
    if (ExpiresSoon(m_model->value(row, u"TEXT_PERIOD_OF_VALIDITY").asString(), m_model->value(row, u"PERIOD_OF_VALIDITY"),
                    ExpireMonths(m_s.settings)))
        s.foreground = QColor(Qt::red);
    if (m_grid->column(column).fieldName == QLatin1String("IS_GNVLS")) {
        // The vital-drug mark: a picture on the odd-row colour instead of the 0/1 text.
        s.hideText = true;
        s.background = m_grid->oddRowColor().isValid() ? m_grid->oddRowColor() : m_grid->palette().color(QPalette::Base);
        s.iconCentered = true;
        if (m_model->value(row, u"IS_GNVLS").asInt() != 0)
            s.icon = VitalDrugIcon();
    }
    if (m_grid->column(column).fieldName == QLatin1String("DOP_INFO")) {
        s.hideText = true;
        if (HasExtraInfoMark(m_model->value(row, u"DOP_INFO").asString()))
            s.icon = ExtraInfoIcon();
    }
    const int point = pointOfColumn(column);
    if (point > 0) {
        const auto q = m_s.lines->Quantity(m_model->value(row, u"ID").asInt64(), point);
        if (q && QuantityCellAlarm(*q, m_model->value(row, u"MIN_ZAKAZ").asString(), m_model->value(row, u"BALANCE").asString(),
                                   m_model->value(row, u"RATIO_QNT").asString())) {
            s.background = QColor(Qt::red);
            // Black replaces a red text colour from the validity rule, which could not be read on
            // the red background.
            s.foreground = QColor(Qt::black);
        }
    }
    return s;
}

// The legend does not depend on the row, so it is answered before the row is checked. For a
// quantity the hint is worked out from the same minimum, stock and ratio values that cellStyleOf
// uses for the red cell.
QString TfrmPriceListGroup::cellHint(int viewRow, int column) const
{
    if (m_grid->column(column).fieldName == QLatin1String("CONDITIONS"))
        return WorkingConditionsHint;
    const int row = m_grid->modelRow(viewRow);
    const int point = pointOfColumn(column);
    if (point <= 0 || row < 0 || row >= m_model->rowCount())
        return {};
    const auto q = m_s.lines->Quantity(m_model->value(row, u"ID").asInt64(), point);
    if (!q)
        return {};
    return QuantityAlarmHint(*q, m_model->value(row, u"MIN_ZAKAZ").asString(), m_model->value(row, u"BALANCE").asString(),
                             m_model->value(row, u"RATIO_QNT").asString());
}

// Returning true consumes the event and false passes it on to the widget. Keys in the grid are
// handled here while no cell editor is open; during editing they belong to the editor.
bool TfrmPriceListGroup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_grid->viewport() && event->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(event);
        const QModelIndex idx = m_grid->indexAt(he->pos());
        const QString hint = idx.isValid() ? cellHint(idx.row(), idx.column()) : QString();
        if (!hint.isEmpty())
            QToolTip::showText(he->globalPos(), hint, m_grid);
        else
            QToolTip::hideText();
        // Consumed even without a hint, so the view does not put up a tooltip of its own.
        return true;
    }
    // Entering the grid puts the current cell into a quantity column, ready for typing, and the
    // event still reaches the grid.
    if (watched == m_grid && event->type() == QEvent::FocusIn) {
        firstPointColumn();
        return false;
    }
    if (watched == m_grid && event->type() == QEvent::KeyPress && !GridIsEditing(m_grid)) {
        auto* ke = static_cast<QKeyEvent*>(event);
        const QString t = ke->text();
        // The current cell is moved and BeginEdit is told the line and point before the key goes
        // on, since that same key opens the editor. With no row or point column the digit is
        // swallowed.
        if (t.size() == 1 && t[0].isDigit()) {
            const int c = firstPointColumn();
            const int row = m_grid->currentModelRow();
            if (c < 0 || row < 0)
                return true;
            m_s.lines->BeginEdit(m_model->value(row, u"ID").asInt64(), pointOfColumn(c));
            m_refusal.forget();   // a new quantity is being typed
            return false;
        }
        // Setting the text fires textChanged, so positionOnText already looks for the first
        // letter, and typing continues in the box.
        if (t.size() == 1 && t[0].isLetter()) {
            m_search->setFocus();
            m_search->setText(t);
            m_search->setCursorPosition(1);
            return true;
        }
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
            ReselectPosition();
            return true;
        }
        // The reload comes after a delay, and a choice in the filter box or a return to the tab
        // cancels the wait, as TimerDelayTimer stops it.
        if (ke->key() == Qt::Key_Escape) {
            // The clerk leaves the cells: a refusal told before no longer applies.
            m_refusal.forget();
            m_search->setFocus();
            m_search->clear();
            m_delay.setInterval(SearchDelayMs(m_s.settings));
            m_delay.start();
            return true;
        }
    }
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_Escape) {
            m_search->clear();
            return true;
        }
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter || ke->key() == Qt::Key_Up || ke->key() == Qt::Key_Down) {
            m_grid->setFocus();
            return true;
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}

// Copies the lines into a table of the report's own. Without a lines object the data set is still
// added, with its columns and no rows, so a report finds it by name.
void TfrmPriceListGroup::AddReportDataSets(kit::report::Report& report)
{
    auto data = std::make_shared<kit::report::TableSource>(ReportMainDataSetName(), TMemZakaz::Columns());
    if (m_s.lines) {
        const TMemZakaz& lines = m_s.lines->order().MemZakaz;
        for (int r = 0; r < lines.recordCount(); ++r) {
            QVector<QVariant> row;
            row.reserve(TMemZakaz::Columns().size());
            for (const kit::fb::Value& v : lines.row(r))
                row << v.toVariant();
            data->appendRow(std::move(row));
        }
    }
    report.addDataSet(std::move(data));
}

// The first showing is left out because onShow reads the rows itself. Spontaneous events come from
// the window system, such as restoring a minimized window, and do not cause a reload.
void TfrmPriceListGroup::showEvent(QShowEvent* event)
{
    kit::ui::Form::showEvent(event);
    if (m_shownOnce && isEmbedded() && !event->spontaneous())
        kit::ui::guarded([this] { TimerDelayTimer(); }, this);
    m_shownOnce = true;
}
