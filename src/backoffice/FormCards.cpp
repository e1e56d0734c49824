/*
 * Keeps a read-only, searchable list of articles with their balance, purchases, sales and price
 * ranges. Typing restarts a timer and Enter skips it; both end in search(), which runs the query
 * in the long-lived transaction m_tr and hands the result to m_model. The row colours, the jump to
 * the goods history and the report data all read that same model, so they follow the last search.
 * The grid layout is loaded on the first show and saved on each hide.
 */
#include "backoffice/FormCards.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "backoffice/GoodsHistory.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// TRADE_NAME_ID has no column here; openGoodsHistory() takes it straight from the table.
QList<kit::ui::GridColumn> cardColumns()
{
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    return {
        col("TRADE_NAME", "Наименование", 300),
        col("BALANCE", "Остаток", 70, "0.####"),
        col("PURCHASE", "Закуплено", 85, "0.####"),
        col("SALES", "Продано", 70, "0.####"),
        col("MIN_DISTR", "Цена|Мин. закупка", 80, "#0.00"),
        col("MAX_DISTR", "Цена|Макс. закупка", 80, "#0.00"),
        col("MIN_ROZN", "Цена|Мин. розница", 80, "#0.00"),
        col("MAX_ROZN", "Цена|Макс. розница", 80, "#0.00"),
        col("LAST_DATE", "Последний приход", 95, "dd.mm.yyyy"),
    };
}

} // namespace

TFormCards::TFormCards(CardsServices services, QWidget* parent) : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Картотека"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction* history = bar->addAction(QStringLiteral("Движение товара"));
    history->setShortcut(QKeySequence(Qt::Key_F3));
    history->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The shortcut works only while the focus is in a widget that owns the action or in its
    // children. Adding the action to the form makes F3 work from the search box and the grid as
    // well as the toolbar.
    addAction(history);
    QAction* print = bar->addAction(QStringLiteral("Печать"));
    m_printMenu = new QMenu(this);
    layout->addWidget(bar);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Поиск:"), this));
    m_search = new QLineEdit(this);
    row->addWidget(m_search, 1);
    layout->addLayout(row);

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setModel(m_model);
    m_grid->setGridReadOnly(true);
    m_grid->setColumns(cardColumns());
    m_grid->setRowStyle([this](int r) { return rowStyle(r); });
    layout->addWidget(m_grid, 1);
    m_layoutMenu = new QMenu(this);

    m_timer.setSingleShot(true);
    m_timer.setInterval(1500);
    connect(&m_timer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { search(); }, this); });
    // Each start() restarts the 1500 ms wait, so keys pressed at 0 s and 1 s give one search at
    // 2.5 s. textEdited is not emitted for setText(), so text set by code starts no timer.
    connect(m_search, &QLineEdit::textEdited, this, [this] { m_timer.start(); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        // Without the stop, a timer still pending from typing would run the same search again.
        m_timer.stop();
        kit::ui::guarded([this] { search(); }, this);
    });
    connect(history, &QAction::triggered, this, [this] { kit::ui::guarded([this] { openGoodsHistory(); }, this); });
    connect(m_grid, &QAbstractItemView::doubleClicked, this,
            [this] { kit::ui::guarded([this] { openGoodsHistory(); }, this); });
    connect(print, &QAction::triggered, this, [this] { m_printMenu->popup(QCursor::pos()); });

    search();
}

TFormCards::~TFormCards()
{
    // The model is a child object and is deleted after the member m_tr, so it lets go of its table
    // before the transaction ends.
    m_model->setTable(nullptr);
    if (m_tr)
        kit::ui::guarded([this] { m_tr->commit(); });
}

void TFormCards::search()
{
    kit::ui::AppStartCursor busy;
    if (!m_tr)
        m_tr = std::make_unique<kit::fb::Transaction>(m_s.dm->DBVelmora);
    // One transaction serves every search: from the second one on, start() meets a transaction
    // that commitRetaining() has left open.
    m_tr->start();
    m_tr->commitRetaining();
    // The SQL variant and its parameters come from the same trimmed text and so agree; a box
    // holding only spaces counts as no filter.
    const QString text = m_search->text().trimmed();
    kit::fb::Statement st(*m_tr, backoffice::CardIndexSql(!text.isEmpty()));
    st.set(backoffice::CardIndexParams(text));
    m_model->setDataset(st.open());
    m_model->fetchAll();
    m_grid->refreshFooters();
}

kit::ui::CellStyle TFormCards::rowStyle(int modelRow) const
{
    kit::ui::CellStyle s;
    const int f = m_model->table().fieldIndex(u"BALANCE");
    // A result without BALANCE, or a row outside the model, keeps the default style.
    if (f < 0 || modelRow < 0 || modelRow >= m_model->rowCount())
        return s;
    const kit::fb::Value v = m_model->table().value(modelRow, f);
    // Null is tested before the number is read. Balances of null, 0 and -2 turn red, while 0.5
    // keeps the default look.
    if (v.isNull() || v.asDecimal() <= kit::Decimal()) {
        s.background = QColor(247, 246, 245);
        s.foreground = QColor(Qt::red);
    }
    return s;
}

void TFormCards::openGoodsHistory()
{
    const int row = m_grid->currentModelRow();
    if (row < 0)
        return;
    // Calling an empty std::function would throw, so an absent service becomes a message instead.
    if (!m_s.openGoodsHistory) {
        kit::ui::showWarning(QStringLiteral("Движение товара недоступно в этой версии программы."), this);
        return;
    }
    m_s.openGoodsHistory(m_model->table().value(row, u"TRADE_NAME_ID").asInt());
}

void TFormCards::onShow()
{
    // Loading once keeps a later show from overwriting the layout the user has arranged since. The
    // flag is set before the call, so a load that throws is not tried again.
    if (!m_layoutLoaded) {
        m_layoutLoaded = true;
        LoadGridLayout(*m_s.dm, m_layoutMenu, this, QString(), m_grid);
    }
    BuildPrintMenu(*m_s.dm, this, m_printMenu);
}

void TFormCards::onHide()
{
    kit::ui::guarded([this] { SaveGridLayout(*m_s.dm, this, m_grid); });
}

void TFormCards::AddReportDataSets(kit::report::Report& report)
{
    // The templates see the fields under their Russian names.
    auto source = kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model);
    // These names are separate from the grid titles: MIN_DISTR is "Мин. закупки" here but "Мин.
    // закупка" in the grid. Renaming one here changes what the templates must refer to, while
    // renaming a grid title does not.
    const std::pair<const char*, const char*> aliases[] = {
        {"TRADE_NAME_ID", "Код товара"}, {"TRADE_NAME", "Наименование"}, {"BALANCE", "Остаток"},
        {"PURCHASE", "Закуплено"},       {"SALES", "Продано"},           {"MIN_DISTR", "Мин. закупки"},
        {"MAX_DISTR", "Мах. закупки"},   {"MIN_ROZN", "Мин. розница"},   {"MAX_ROZN", "Мах. розница"},
        {"LAST_DATE", "Дата последнего прихода"}};
    for (const auto& [field, alias] : aliases)
        source->setAlias(QString::fromLatin1(field), QString::fromUtf8(alias));
    report.addDataSet(source);
}
