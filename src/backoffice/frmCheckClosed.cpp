/*
 * Shows the sale lines stored for a period and downloads them again for that period on request.
 * Both commands work on m_tr, one transaction that lives as long as the window: download() passes
 * it to the loader routine, then refresh() commits it and reads the rows into m_model. The grid,
 * its footers and the report all take their rows from m_model. The date edits are read only when a
 * command runs, so changing a date alone does not alter the list.
 */
#include "backoffice/frmCheckClosed.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QCursor>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

using kit::fb::Value;

// services.dm must be set, since its database is used here. The first refresh() comes last because
// it needs the date edits, the model, the grid and m_tr.
TfrmCheckClosed::TfrmCheckClosed(CheckClosedServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Продажи"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction* actRefresh = bar->addAction(QStringLiteral("Обновить"));
    QAction* actDownload = bar->addAction(QStringLiteral("Загрузить"));
    QAction* actPrint = bar->addAction(QStringLiteral("Печать"));
    m_printMenu = new QMenu(this);
    layout->addWidget(bar);

    auto* pages = new QTabWidget(this);
    auto* main = new QWidget(pages);
    auto* period = new QHBoxLayout(main);
    period->addWidget(new QLabel(QStringLiteral("Дата с:"), main));
    m_from = new QDateEdit(main);
    m_from->setCalendarPopup(true);
    period->addWidget(m_from);
    period->addWidget(new QLabel(QStringLiteral("по:"), main));
    m_to = new QDateEdit(main);
    m_to->setCalendarPopup(true);
    period->addWidget(m_to);
    period->addStretch(1);
    pages->addTab(main, QStringLiteral("Основные параметры"));
    pages->addTab(new QWidget(pages), QStringLiteral("По наименованию"));
    pages->setMaximumHeight(80);
    layout->addWidget(pages);

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setModel(m_model);
    m_grid->setGridReadOnly(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    m_grid->setColumns({col("DATA_SALE", "Дата продажи", 90, "dd.mm.yyyy"), col("NAME_POINT", "Точка", 150),
                        col("TRADE_NAME", "Наименование", 280), col("FABR_NAME", "Производитель", 150),
                        col("QNT_SALE", "Кол-во", 60, "0.###"), col("PRICE_SALE", "Цена продажи", 80, "#0.00"),
                        col("SUM_SALE", "Сумма", 80, "#0.00")});
    layout->addWidget(m_grid, 1);
    m_layoutMenu = new QMenu(this);

    // Yesterday to today.
    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    // A window opened on 10 March starts with 9 March to 10 March. The today callback, when given,
    // replaces the system date.
    m_from->setDate(today.addDays(-1));
    m_to->setDate(today);

    connect(actRefresh, &QAction::triggered, this, [this] { kit::ui::guarded([this] { this->refresh(); }, this); });
    connect(actDownload, &QAction::triggered, this, [this] { kit::ui::guarded([this] { this->download(); }, this); });
    connect(actPrint, &QAction::triggered, this, [this] { m_printMenu->popup(QCursor::pos()); });

    m_tr = std::make_unique<kit::fb::Transaction>(m_s.dm->DBVelmora);
    refresh();
}

TfrmCheckClosed::~TfrmCheckClosed()
{
    // The model is a child object, deleted by the QObject base after the m_tr member is gone, so
    // its dataset is dropped while the transaction still exists.
    m_model->setTable(nullptr);
    if (m_tr)
        kit::ui::guarded([this] { m_tr->commit(); });
}

void TfrmCheckClosed::refresh()
{
    kit::ui::AppStartCursor busy;
    m_tr->start();
    // Commits what m_tr holds, such as rows a download left in it, and keeps the transaction open
    // for the select below.
    m_tr->commitRetaining();
    kit::fb::Statement st(*m_tr, backoffice::ClosedChecksSql());
    st.set(u"DATE_FROM", Value(m_from->date()));
    st.set(u"DATE_TO", Value(m_to->date()));
    m_model->setDataset(st.open());
    // All rows are fetched before the footers are refreshed, so the footers cover the whole period
    // and not just the rows read so far.
    m_model->fetchAll();
    m_grid->refreshFooters();
}

void TfrmCheckClosed::download()
{
    if (!m_s.loadClosedChecks)
        throw std::runtime_error("Загрузка продаж недоступна в этой версии программы.");
    // A period that ends before it begins holds no day to ask for: "Загружено" would tell the
    // clerk of sales that were never asked for.
    if (m_from->date() > m_to->date()) {
        kit::ui::showWarning(QStringLiteral("Дата «с» позже даты «по»: исправьте период, продажи не загружены."), this);
        return;
    }
    {
        // The block ends the busy cursor before refresh() sets its own and before the closing
        // message waits for the user.
        kit::ui::AppStartCursor busy;
        m_tr->start();
        // A failed day ends the command with its error: no reload, no "Загружено".
        backoffice::DownloadClosedChecks(*m_tr, m_from->date(), m_to->date(), m_s.loadClosedChecks);
    }
    refresh();
    kit::ui::showInfo(QStringLiteral("Загружено"), this);
}

void TfrmCheckClosed::onShow()
{
    if (!m_layoutLoaded) {
        // Set before the load, so a layout that fails to load is not tried again at the next show.
        // The print menu is built at each show.
        m_layoutLoaded = true;
        LoadGridLayout(*m_s.dm, m_layoutMenu, this, QString(), m_grid);
    }
    BuildPrintMenu(*m_s.dm, this, m_printMenu);
}

void TfrmCheckClosed::onHide()
{
    kit::ui::guarded([this] { SaveGridLayout(*m_s.dm, this, m_grid); });
}

void TfrmCheckClosed::AddReportDataSets(kit::report::Report& report)
{
    // The report gets the rows of the last refresh(), even if the date edits have been changed
    // since. The aliases give two fields the names Код and Склад.
    auto source = kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model);
    source->setAlias(QStringLiteral("ID"), QStringLiteral("Код"));
    source->setAlias(QStringLiteral("NAME_POINT"), QStringLiteral("Склад"));
    report.addDataSet(source);
}
