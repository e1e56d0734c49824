/*
 * Builds a sales form around three query results held in memory: day totals, the check lines of
 * the current day row, and goods sold. Refresh reads the totals and goods for the chosen period,
 * then selects the first day, and RefreshCheckLines follows the current row of the day grid. The
 * chart reads no database itself: BuildChart works on the rows already in the day model. Each
 * model shows a table owned by the form, which open() swaps and the destructor detaches. Date
 * changes made by code are wrapped in m_loading, so that one Refresh runs after them. Ordering,
 * stock lookup and starting programs go through callbacks that may be unset.
 */
#include "backoffice/frmAnalizSales.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLocale>
#include <QCheckBox>
#include <QCursor>
#include <QDateEdit>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>

using kit::ui::FooterKind;
using kit::ui::GridColumn;

namespace backoffice {
// The text shown when a callback is unset or answers false; the two cases look the same to the
// user.
QString NotAvailableText(const QString& command)
{
    return QStringLiteral("«%1»: недоступно в этой версии программы.").arg(command);
}
} // namespace backoffice

namespace {

// Makes a read-only column. The title is decoded as UTF-8 because the captions are Cyrillic, while
// field names and formats must stay within Latin-1.
GridColumn col(const char* field, const char* title, int width, const char* format = "",
               FooterKind footer = FooterKind::None)
{
    GridColumn c = kit::ui::ReadOnlyColumn(QString::fromLatin1(field), QString::fromUtf8(title), width,
                                           QString::fromLatin1(format));
    c.footer = footer;
    return c;
}

// Background of the article rows whose balance is below one whole unit.
const QColor kLowBalance(246, 178, 184);

// Reads a field by name from the source model, so the row must be a model row and not a row as
// shown in the view. A missing field or a negative row gives an empty string, which toInt() in the
// callers turns into 0.
QString fieldText(kit::ui::DataGrid* grid, int modelRow, const char* field)
{
    auto* m = grid->sourceModel();
    const int c = ModelFieldColumn(m, QString::fromLatin1(field));
    return c < 0 || modelRow < 0 ? QString() : m->index(modelRow, c).data(Qt::EditRole).toString();
}

// Same lookup for amounts, without passing through text. A missing field gives a default Decimal;
// the row itself is not checked here.
kit::Decimal fieldDecimal(const QAbstractItemModel* m, int row, const char* field)
{
    const int c = ModelFieldColumn(m, QString::fromLatin1(field));
    if (c < 0)
        return kit::Decimal();
    const QVariant v = m->index(row, c).data(Qt::EditRole);
    // A value that already is a Decimal is taken as it stands; other types are converted through
    // the database value class.
    if (v.canConvert<kit::Decimal>() && v.userType() == qMetaTypeId<kit::Decimal>())
        return v.value<kit::Decimal>();
    return kit::fb::Value::fromVariant(v).asDecimal();
}

} // namespace

// Builds both panels and wires the signals, but runs no query: the first reading waits for onShow.
// The start dates are set before their signals are connected, so setting them does not call
// Refresh.
TfrmAnalizSales::TfrmAnalizSales(backoffice::AnalysisServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Анализ продаж"));
    setTag(48);
    auto* root = new QVBoxLayout(this);

    // The working panel.
    m_work = new QWidget(this);
    auto* work = new QVBoxLayout(m_work);
    work->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Дата с:"), m_work));
    m_from = new QDateEdit(m_work);
    m_from->setObjectName(QStringLiteral("dtFrom"));
    m_from->setCalendarPopup(true);
    m_from->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    top->addWidget(m_from);
    top->addWidget(new QLabel(QStringLiteral("по:"), m_work));
    m_to = new QDateEdit(m_work);
    m_to->setObjectName(QStringLiteral("dtTo"));
    m_to->setCalendarPopup(true);
    m_to->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    top->addWidget(m_to);
    auto* print = new QToolButton(m_work);
    print->setText(QStringLiteral("Печать"));
    print->setToolButtonStyle(Qt::ToolButtonTextOnly);
    top->addWidget(print);
    top->addStretch(1);
    work->addLayout(top);
    // Created empty; onShow fills it through BuildPrintMenu, and the print button only pops it up.
    m_printMenu = new QMenu(this);

    m_pages = new QTabWidget(m_work);
    work->addWidget(m_pages, 1);

    // "Данные"
    auto* dataPage = new QSplitter(Qt::Vertical, m_pages);
    m_dayGrid = new kit::ui::DataGrid(dataPage);
    m_dayGrid->setObjectName(QStringLiteral("GridSales"));
    // The models are children of the form, while the tables they show are its plain members; the
    // destructor relies on this difference.
    m_dayModel = new kit::fb::TableModel(this);
    m_dayModel->setReadOnly(true);
    m_dayGrid->setGridReadOnly(true);
    m_dayGrid->setModel(m_dayModel);
    m_dayGrid->setColumns({
        col("USERNAME", "Оператор", 120),
        col("DATE_SALE", "Дата", 80, "", FooterKind::Count),
        col("FULL_SUMM", "Сумма|Розничная", 95, "#,##0.00", FooterKind::Sum),
        col("SUM_DISTR", "Сумма|Оптовая", 95, "#,##0.00", FooterKind::Sum),
        col("SUM_MARGIN", "Расчет наценки|рублей", 95, "#,##0.00", FooterKind::Sum),
        col("PROC_NAC", "Расчет наценки|%", 70, "#,##0.00", FooterKind::Average),
        col("COUNT_CHECKS", "Кол-во чеков", 80, "", FooterKind::Sum),
        col("AVG_CHECK", "Средний чек", 85, "#,##0.00", FooterKind::Average),
    });
    auto* lower = new QWidget(dataPage);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    m_saledOnly = new QCheckBox(QStringLiteral("Только заканчивающийся товар"), lower);
    lowerLayout->addWidget(m_saledOnly);
    m_linesGrid = new kit::ui::DataGrid(lower);
    m_linesGrid->setObjectName(QStringLiteral("GridDetalization"));
    m_linesModel = new kit::fb::TableModel(this);
    m_linesModel->setReadOnly(true);
    m_linesGrid->setGridReadOnly(true);
    m_linesGrid->setModel(m_linesModel);
    m_linesGrid->setColumns({
        col("TRADE_NAME", "Торговое наименование", 220),
        col("FABR_NAME", "Производитель", 140),
        col("DATA_DOC", "Дата прихода", 80),
        col("NAME_DISTRIB", "Поставщик", 130),
        col("QNT_SALE", "Количество|Расход", 70, "0.###"),
        col("QNT", "Количество|Приход", 70, "0.###"),
        col("QNT_BALANCE", "Количество|Остаток", 70, "0.###"),
        col("PRICE_DISTR", "Цена|Оптовая", 75, "#,##0.00"),
        col("PRICE_SALE", "Цена|Розничная", 75, "#,##0.00"),
        col("NUM_CHECK", "Номер чека", 75),
    });
    lowerLayout->addWidget(m_linesGrid, 1);
    dataPage->addWidget(m_dayGrid);
    dataPage->addWidget(lower);
    m_pages->addTab(dataPage, QStringLiteral("Данные"));

    // "Графики диаграммы"
    auto* chartPage = new QWidget(m_pages);
    auto* chartLayout = new QVBoxLayout(chartPage);
    auto* choices = new QHBoxLayout;
    const char* captions[3] = {"Реализованная наценка", "Сумма продаж", "Количество чеков"};
    // The index carries the meaning: chartValue() maps button 0 to the margin, 1 to the sales and
    // 2 to the checks, so the captions must keep this order.
    for (int i = 0; i < 3; ++i) {
        m_choice[i] = new QRadioButton(QString::fromUtf8(captions[i]), chartPage);
        choices->addWidget(m_choice[i]);
    }
    choices->addStretch(1);
    m_choice[0]->setChecked(true);
    chartLayout->addLayout(choices);
    m_chart = new QChart;
    m_chart->legend()->setVisible(true);
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_chart->setBackgroundRoundness(0);
    // The value marks and the value axis write their numbers the Russian way, with a decimal comma.
    m_chart->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    m_chart->setLocalizeNumbers(true);
    m_chartView = new QChartView(m_chart, chartPage);
    m_chartView->setRenderHint(QPainter::Antialiasing);
    chartLayout->addWidget(m_chartView, 1);
    // Must stay the second tab: Refresh recognises the chart page by index 1.
    m_pages->addTab(chartPage, QStringLiteral("Графики диаграммы"));

    // "Перечень продаваемого товара"
    auto* soldPage = new QWidget(m_pages);
    auto* soldLayout = new QVBoxLayout(soldPage);
    auto* makeList = new QPushButton(QStringLiteral("Сформировать дефектуру проданного товара"), soldPage);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(makeList);
    buttonRow->addStretch(1);
    soldLayout->addLayout(buttonRow);
    m_soldGrid = new kit::ui::DataGrid(soldPage);
    m_soldGrid->setObjectName(QStringLiteral("GridTableSales"));
    m_soldModel = new kit::fb::TableModel(this);
    m_soldModel->setReadOnly(true);
    m_soldGrid->setGridReadOnly(true);
    m_soldGrid->setModel(m_soldModel);
    m_soldGrid->setColumns({
        col("TRADE_NAME", "Наименование", 260),
        col("FABR_NAME", "Производитель", 160),
        col("QNT", "Кол.во.", 70, "0.###"),
        col("QNT_BALANCE", "Остаток", 70, "0.###"),
    });
    soldLayout->addWidget(m_soldGrid, 1);
    m_pages->addTab(soldPage, QStringLiteral("Перечень продаваемого товара"));
    root->addWidget(m_work, 1);

    // The information panel.
    m_info = new QWidget(this);
    auto* info = new QVBoxLayout(m_info);
    auto* title = new QLabel(QStringLiteral("Продажи не осуществлялись"), m_info);
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    title->setFont(big);
    info->addWidget(title);
    auto* text = new QLabel(QStringLiteral("Для того что бы производить анализ продаж, необходимо осуществить продажи "
                                           "через модуль \"Торговый терминал\". "),
                            m_info);
    text->setWordWrap(true);
    info->addWidget(text);
    m_terminal = new QPushButton(QStringLiteral("Торговый терминал"), m_info);
    auto* buttonLine = new QHBoxLayout;
    buttonLine->addWidget(m_terminal);
    buttonLine->addStretch(1);
    info->addLayout(buttonLine);
    m_terminalMissing = new QLabel(QStringLiteral("Модуль \"Торговый терминал\" не найден, для установки модуля, "
                                                  "необходимо связаться со специалистом технической поддержки."),
                                   m_info);
    m_terminalMissing->setWordWrap(true);
    m_terminalMissing->setStyleSheet(QStringLiteral("color: gray"));
    info->addWidget(m_terminalMissing);
    info->addStretch(1);
    root->addWidget(m_info, 1);
    // Both panels share the same place in the layout; onShow decides which one is visible once it
    // knows whether there are checks.
    m_info->hide();

    // The article grids' menu.
    m_articleMenu = new QMenu(this);
    m_order = m_articleMenu->addAction(QStringLiteral("Заказать"));
    m_order->setShortcut(QKeySequence(Qt::Key_F2));
    // One menu for each grid, handed to LoadGridLayout in onShow. They are separate from the
    // article menu, which two grids share.
    m_dayMenu = new QMenu(this);
    m_linesMenuCfg = new QMenu(this);
    m_soldMenuCfg = new QMenu(this);
    // The check lines and the goods sold behave alike: both have the trade name, maker and balance
    // fields that the order, the stock lookup and the row colour read.
    for (kit::ui::DataGrid* g : {m_linesGrid, m_soldGrid}) {
        g->installEventFilter(this);
        g->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(g, &QWidget::customContextMenuRequested, this, [this, g](const QPoint& pos) {
            // The menu is shared, so the grid it was opened on is remembered for the order action
            // to know whose row to take.
            m_menuGrid = g;
            m_order->setEnabled(g->rowCount() > 0);
            m_articleMenu->popup(g->viewport()->mapToGlobal(pos));
        });
        connect(g, &QAbstractItemView::doubleClicked, this,
                [this, g] { kit::ui::guarded([this, g] { OrderFromPrice(g); }, this); });
        // Colours a row when its balance is under 1: 0.5 left is coloured, exactly 1 is not. The
        // field is looked up in the source model, so the colour does not depend on the column
        // being shown.
        g->setRowStyle([g](int row) {
            kit::ui::CellStyle s;
            if (fieldDecimal(g->sourceModel(), row, "QNT_BALANCE") < kit::Decimal::fromScaled(1, 0))
                s.background = kLowBalance;
            return s;
        });
    }
    // A stored layout knows sums only: the day totals keep their count and averages.
    SetGridLayoutAppliedHandler(m_dayGrid, [this] {
        const struct {
            const char* field;
            FooterKind kind;
        } footers[] = {{"DATE_SALE", FooterKind::Count}, {"PROC_NAC", FooterKind::Average}, {"AVG_CHECK", FooterKind::Average}};
        for (const auto& f : footers) {
            const int c = m_dayGrid->findColumn(QString::fromLatin1(f.field));
            if (c < 0)
                continue;
            GridColumn d = m_dayGrid->column(c);
            d.footer = f.kind;
            m_dayGrid->updateColumn(c, d);
        }
    });
    for (kit::ui::DataGrid* g : {m_dayGrid, m_linesGrid, m_soldGrid})
        g->setFillWidth(true);
    connect(m_order, &QAction::triggered, this, [this] {
        // The action can fire from its shortcut before any context menu was opened; the check
        // lines are then the grid used.
        kit::ui::guarded([this] { OrderFromPrice(m_menuGrid ? m_menuGrid : m_linesGrid); }, this);
    });

    // The date comes from the callback when one is set, which lets the caller decide what today
    // is; otherwise it is the system date.
    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    m_from->setDate(today.addDays(-3));
    m_to->setDate(today);

    // Shared by the dates and the chart choices. While m_loading is set the call is dropped,
    // because the code changing the dates calls Refresh itself afterwards.
    auto refresh = [this] {
        if (m_loading)
            return;
        kit::ui::guarded(
            [this] {
                kit::ui::ScreenCursor busy(Qt::WaitCursor);
                Refresh();
            },
            this);
    };
    connect(m_from, &QDateEdit::dateChanged, this, refresh);
    connect(m_to, &QDateEdit::dateChanged, this, refresh);
    // The clicked signal comes from the user only; a setChecked() from code does not re-read
    // anything. The same holds for the check box below.
    for (QRadioButton* r : m_choice)
        connect(r, &QRadioButton::clicked, this, refresh);
    connect(m_saledOnly, &QCheckBox::clicked, this, [this] { kit::ui::guarded([this] { RefreshCheckLines(); }, this); });
    connect(m_dayModel, &QAbstractItemModel::modelReset, this, [] {});
    // setModel gives the view a new selection model, so this connection has to come after it;
    // connecting earlier would listen to an object no longer in use.
    connect(m_dayGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { kit::ui::guarded([this] { RefreshCheckLines(); }, this); });
    // Refresh leaves the chart alone while another page is open, so it is brought up to date when
    // the page changes.
    connect(m_pages, &QTabWidget::currentChanged, this, [this] { kit::ui::guarded([this] { BuildChart(); }, this); });
    connect(print, &QToolButton::clicked, this, [this] { m_printMenu->popup(QCursor::pos()); });
    connect(makeList, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { MakeShortageList(); }, this); });
    connect(m_terminal, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { StartTerminal(); }, this); });
}

// The member tables are destroyed before the base class deletes the child models. Detaching first
// keeps the models from pointing at tables that no longer exist.
TfrmAnalizSales::~TfrmAnalizSales()
{
    m_dayModel->setTable(nullptr);
    m_linesModel->setTable(nullptr);
    m_soldModel->setTable(nullptr);
}

// Runs a query in its own read transaction and leaves the result in store, with the model showing
// it. The store must outlive its use by the model, hence the member tables and the detaching in
// the destructor.
void TfrmAnalizSales::open(kit::fb::TableModel* model, kit::fb::MemTable& store, const QString& sql,
                           const kit::fb::Params& params)
{
    // The model may still be showing store from the previous call, so it lets go before store is
    // overwritten.
    model->setTable(nullptr);
    kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
    kit::fb::Statement st(tr, sql);
    st.set(params);
    model->setDataset(st.open());
    // All rows are read before the commit, so that nothing has to be fetched once the transaction
    // has ended.
    model->fetchAll();
    store = model->table();
    model->setTable(&store);
    tr.commit();
}

// Prepares the form on its first showing only; later showings return at once and keep the period,
// the rows and the layout as they were.
void TfrmAnalizSales::onShow()
{
    if (m_layoutLoaded)
        return;
    // Set before the work starts, so a failure further down does not make the next showing repeat
    // it.
    m_layoutLoaded = true;
    const bool terminal = QFileInfo::exists(backoffice::TradingTerminalPath(m_s.programDir));
    m_terminalMissing->setVisible(!terminal);
    m_terminal->setEnabled(terminal);
    BuildPrintMenu(*m_s.dm, this, m_printMenu);
    kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
    // Aggregates without GROUP BY return exactly one row even for an empty table, so next() needs
    // no check. With no checks the COALESCE turns the null MAX(ID) into 0, which selects the
    // information panel.
    auto ds = kit::fb::query(tr, QStringLiteral("SELECT MIN(CAST(DT_CHECK AS DATE)), MAX(CAST(DT_CHECK AS DATE)), "
                                                "COALESCE(MAX(ID),0) FROM TBL_CHECK"));
    ds->next();
    const bool none = ds->field(2).asInt64() == 0;
    const QDate last = ds->field(1).asDate();
    ds->close();
    tr.commit();
    m_info->setVisible(none);
    m_work->setVisible(!none);
    // The period ends at the last check rather than today, so that the first view has sales in it:
    // a last check on the 10th gives the 7th to the 10th.
    if (!none && last.isValid()) {
        // Without the flag each setDate could start a Refresh of its own, the first one with a
        // half-changed period.
        m_loading = true;
        m_to->setDate(last);
        m_from->setDate(last.addDays(-3));
        m_loading = false;
    }
    Refresh();
    // The layouts are applied over the opened data: a column's sum and check boxes follow the
    // type of its field.
    LoadGridLayout(*m_s.dm, m_dayMenu, this, QString(), m_dayGrid);
    LoadGridLayout(*m_s.dm, m_linesMenuCfg, this, QString(), m_linesGrid);
    LoadGridLayout(*m_s.dm, m_soldMenuCfg, this, QString(), m_soldGrid);
    // Applying the layouts may leave no current row; the check lines need one, so the first row as
    // shown is taken.
    if (m_dayModel->rowCount() > 0 && m_dayGrid->currentModelRow() < 0)
        m_dayGrid->setCurrentIndex(m_dayGrid->model()->index(0, 0));
    RefreshCheckLines();
}

// Saves the layouts on each hiding, not just on the last one. They are read back only once per
// form, in onShow.
void TfrmAnalizSales::onHide()
{
    kit::ui::guarded([this] {
        SaveGridLayout(*m_s.dm, this, m_dayGrid);
        SaveGridLayout(*m_s.dm, this, m_linesGrid);
        SaveGridLayout(*m_s.dm, this, m_soldGrid);
    });
}

// Sets both dates and reads the data once instead of once per date. The order of the two dates is
// not checked here.
void TfrmAnalizSales::setPeriod(const QDate& from, const QDate& to)
{
    m_loading = true;
    m_from->setDate(from);
    m_to->setDate(to);
    m_loading = false;
    Refresh();
}

void TfrmAnalizSales::Refresh()
{
    // Both period queries use the same DS and DE parameters, so the totals and the goods sold
    // cover the same days.
    const kit::fb::Params period{{QStringLiteral("DS"), m_from->date()}, {QStringLiteral("DE"), m_to->date()}};
    open(m_dayModel, m_days, backoffice::DayTotalsSql(), period);
    m_dayGrid->refreshFooters();
    open(m_soldModel, m_sold, backoffice::GoodsSoldSql(), period);
    m_soldGrid->refreshFooters();
    // Opening the totals replaced the rows, so the old position means nothing any more; the index
    // is taken from the view's model and is thus the first row as shown.
    if (m_dayModel->rowCount() > 0)
        m_dayGrid->setCurrentIndex(m_dayGrid->model()->index(0, 0));
    // Called outright, since the selection signal does not come when the current row stays the
    // same or when there are no rows; in the latter case this call empties the check lines.
    RefreshCheckLines();
    if (m_pages->currentIndex() == 1)
        BuildChart();
}

// Fills the lower grid for the operator and date of the current day row. The check box chooses
// between two forms of the query.
void TfrmAnalizSales::RefreshCheckLines()
{
    const int row = m_dayGrid->currentModelRow();
    // With no valid day row the old lines must not stay on screen. The model is detached while its
    // table is replaced by an empty one, then attached again.
    if (row < 0 || row >= m_dayModel->rowCount()) {
        m_linesModel->setTable(nullptr);
        m_lines = kit::fb::MemTable();
        m_linesModel->setTable(&m_lines);
        return;
    }
    // USER_ID is not a column of the grid, so it is read from the model by field name.
    const QVariant user = m_dayModel->index(row, ModelFieldColumn(m_dayModel, QStringLiteral("USER_ID"))).data(Qt::EditRole);
    const QDate day = m_dayModel->index(row, ModelFieldColumn(m_dayModel, QStringLiteral("DATE_SALE")))
                          .data(Qt::EditRole)
                          .toDate();
    // A missing operator is passed as null and not as 0, which toInt() would make of it: the sales
    // without a cashier would otherwise be looked up under user number 0.
    open(m_linesModel, m_lines, backoffice::CheckLinesSql(m_saledOnly->isChecked()),
         {{QStringLiteral("USER_ID"), user.isNull() ? kit::fb::Value() : kit::fb::Value(user.toInt())},
          {QStringLiteral("DATE_SALE"), day}});
    m_linesGrid->refreshFooters();
}

// Margin is the answer when neither of the other two buttons is checked, which matches the button
// checked at construction.
backoffice::ChartValue TfrmAnalizSales::chartValue() const
{
    if (m_choice[1]->isChecked())
        return backoffice::ChartValue::Sales;
    if (m_choice[2]->isChecked())
        return backoffice::ChartValue::Checks;
    return backoffice::ChartValue::Margin;
}

// Rebuilds the chart from the rows of the day model: turns them into DayTotal records, lets
// BuildChartSeries group them, then creates new bars and axes. The chart owns what is added to it.
void TfrmAnalizSales::BuildChart()
{
    // This also deletes the series. axes() below returns a list by value, so removing axes does
    // not disturb the loop over it.
    m_chart->removeAllSeries();
    // removeAxis hands the axis back to the caller: the old axes go with their series.
    for (QAbstractAxis* axis : m_chart->axes()) {
        m_chart->removeAxis(axis);
        delete axis;
    }
    QList<backoffice::DayTotal> rows;
    for (int r = 0; r < m_dayModel->rowCount(); ++r) {
        backoffice::DayTotal t;
        t.userName = fieldText(m_dayGrid, r, "USERNAME");
        t.day = m_dayModel->index(r, ModelFieldColumn(m_dayModel, QStringLiteral("DATE_SALE"))).data(Qt::EditRole).toDate();
        t.fullSumm = fieldDecimal(m_dayModel, r, "FULL_SUMM");
        t.sumMargin = fieldDecimal(m_dayModel, r, "SUM_MARGIN");
        t.countChecks = fieldText(m_dayGrid, r, "COUNT_CHECKS").toInt();
        rows.append(t);
    }
    const QList<backoffice::ChartSeries> series = backoffice::BuildChartSeries(rows, chartValue());
    // Collects the day labels of all series, each once and in the order first met. They become the
    // categories of the axis, and a label's position here is the index of its value in each bar
    // set.
    QStringList days;
    for (const auto& s : series)
        for (const auto& bar : s.bars)
            if (!days.contains(bar.first))
                days.append(bar.first);
    auto* bars = new QBarSeries;
    bars->setLabelsVisible(true);
    bars->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    // Both start at zero, so the value axis includes the zero line whatever the data.
    double top = 0;
    double bottom = 0;
    for (const auto& s : series) {
        // Sales without a cashier make a series of their own; its legend entry says so.
        auto* set = new QBarSet(s.title.trimmed().isEmpty() ? QStringLiteral("Кассир не указан") : s.title);
        if (s.colour)
            set->setColor(*s.colour);
        set->setBorderColor(Qt::transparent);
        set->setLabelFont(QFont(QStringLiteral("Tahoma"), 10));
        set->setLabelColor(Qt::black);
        // Bar sets match categories by position, so a series needs a value for each day, even one
        // it has no bar for. With days 1, 2 and 3 and bars of 100 on day 1 and 50 on day 3 the
        // values are 100, 0, 50.
        QList<qreal> values(days.size(), 0);
        for (const auto& bar : s.bars) {
            // Bars with the same label are added together, and the extremes are taken from the
            // running sum: 100 and 40 on one day raise the top to 140, not 100. The label is
            // always found, as the list was made from these bars.
            values[days.indexOf(bar.first)] += bar.second;
            top = std::max(top, values[days.indexOf(bar.first)]);
            bottom = std::min(bottom, values[days.indexOf(bar.first)]);
        }
        set->append(values);
        bars->append(set);
    }
    // Counts significant digits, not decimals: an amount such as 1234567.89 needs nine of them to
    // be written in full.
    bars->setLabelsPrecision(12);
    // Upright value marks above the bars, so that those of neighbouring bars do not run over
    // each other; the dates likewise once there are more than a week of them.
    bars->setLabelsAngle(-90);
    // The series and each axis must be in the chart before attachAxis can join them, so the
    // additions come first.
    m_chart->addSeries(bars);
    auto* x = new QBarCategoryAxis;
    x->append(days);
    if (days.size() > 7)
        x->setLabelsAngle(-90);
    m_chart->addAxis(x, Qt::AlignBottom);
    bars->attachAxis(x);
    auto* y = new QValueAxis;
    // Leaves 15 percent of room for the value marks outside the bars: a top of 2000 gives 2300, a
    // bottom of -100 gives -115. With nothing above zero the upper end is 1, so the axis keeps a
    // height even without data.
    y->setRange(bottom < 0 ? bottom * 1.15 : 0, top > 0 ? top * 1.15 : 1);
    m_chart->addAxis(y, Qt::AlignLeft);
    bars->attachAxis(y);
    // Returns the day grid to its first row; if that moves the current row, the selection signal
    // re-reads the check lines too.
    if (m_dayModel->rowCount() > 0)
        m_dayGrid->setCurrentIndex(m_dayGrid->model()->index(0, 0));
}

// Tells whether a watched object is one of the two article grids; for others, the day grid
// included, the answer is null.
kit::ui::DataGrid* TfrmAnalizSales::articleGrid(QObject* o) const
{
    if (o == m_linesGrid)
        return m_linesGrid;
    if (o == m_soldGrid)
        return m_soldGrid;
    return nullptr;
}

// Handles the keys of the article grids: F2 and Enter order the current article, Space opens its
// stock. Returning true keeps the grid from also acting on the key; other events go on to the base
// class.
bool TfrmAnalizSales::eventFilter(QObject* watched, QEvent* event)
{
    kit::ui::DataGrid* g = articleGrid(watched);
    if (g && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F2 || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            kit::ui::guarded([this, g] { OrderFromPrice(g); }, this);
            return true;
        }
        if (key->key() == Qt::Key_Space) {
            kit::ui::guarded([this, g] { OpenStock(g); }, this);
            return true;
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}

// Passes the trade name and maker of the current row to the price list callback. Nothing happens
// without a current row, for instance on an empty grid.
void TfrmAnalizSales::OrderFromPrice(kit::ui::DataGrid* grid)
{
    const int row = grid->currentModelRow();
    if (row < 0 || grid->rowCount() == 0)
        return;
    const QString name = fieldText(grid, row, "TRADE_NAME");
    const QString fabr = fieldText(grid, row, "FABR_NAME");
    if (!m_s.pickFromPrice || !m_s.pickFromPrice(this, name, fabr))
        kit::ui::showInfo(backoffice::NotAvailableText(QStringLiteral("Подбор из прайс листа")), this);
}

void TfrmAnalizSales::OpenStock(kit::ui::DataGrid* grid)
{
    const int row = grid->currentModelRow();
    if (row < 0)
        return;
    kit::ui::ScreenCursor busy(Qt::WaitCursor);
    // The id is a field of the query that has no grid column, so it is read from the model; the
    // name goes along with it.
    const int id = fieldText(grid, row, "TRADE_NAME_ID").toInt();
    if (!m_s.openStock || !m_s.openStock(id, fieldText(grid, row, "TRADE_NAME")))
        kit::ui::showInfo(backoffice::NotAvailableText(QStringLiteral("Остатки на складе")), this);
}

// Stores the list first and looks at the current order afterwards, so the new id is returned even
// if the list could not be placed. A reversed period returns 0 before anything is stored; equal
// dates are accepted as a one-day period.
std::int64_t TfrmAnalizSales::MakeShortageList()
{
    // A period that ends before it begins sold nothing: the list would be stored empty and
    // placed as if the sold goods had been chosen.
    if (m_from->date() > m_to->date()) {
        kit::ui::showWarning(QStringLiteral("Дата «с» позже даты «по»: исправьте период, дефектура не сформирована."), this);
        return 0;
    }
    kit::ui::ScreenCursor busy(Qt::WaitCursor);
    const std::int64_t id = backoffice::MakeShortageFromSales(m_s.dm->DBVelmora, m_from->date(), m_to->date(),
                                                              int(m_s.dm->DefaultStorageServerID), m_s.dm->UserID);
    // The list is placed only when the callback exists and says the current order is empty. An
    // unset callback takes the other branch, with the warning, just like an order in progress.
    if (m_s.currentOrderEmpty && m_s.currentOrderEmpty()) {
        // Placing may be unavailable though the list already exists, so the message says first
        // that it was made.
        if (!m_s.placeShortageList || !m_s.placeShortageList(id))
            kit::ui::showInfo(QStringLiteral("Дефектура сформирована. ")
                                  + backoffice::NotAvailableText(QStringLiteral("Размещение в прайс-листе")),
                              this);
    } else {
        kit::ui::showWarning(
            QStringLiteral("Существует не отправленный заказ. Закончите работу с текущим заказом и повторите попытку."),
            this);
        if (m_s.showCurrentOrder)
            m_s.showCurrentOrder();
    }
    return id;
}

// Looks for the program again, because onShow checked it only once and the file may have gone
// since. A missing file, an unset callback and a failed start all show the same note, taken from
// the label on the information panel.
void TfrmAnalizSales::StartTerminal()
{
    const QString path = backoffice::TradingTerminalPath(m_s.programDir);
    if (!QFileInfo::exists(path) || !m_s.startProgram
        || !m_s.startProgram(path, {backoffice::TradingTerminalArgument(m_s.databaseName)}, m_s.programDir))
        kit::ui::showWarning(m_terminalMissing->text(), this);
}

// Hands the report the rows now held by the models, without a new query. The second set therefore
// contains the check lines of the current day row only, not of the whole period.
void TfrmAnalizSales::AddReportDataSets(kit::report::Report& report)
{
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_dayModel));
    report.addDataSet(kit::report::TableSource::fromModel(QStringLiteral("Детализация"), *m_linesModel));
    report.addDataSet(kit::report::TableSource::fromModel(QStringLiteral("Проданный товар"), *m_soldModel));
}
