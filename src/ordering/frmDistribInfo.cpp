/*
 * Lists the distributors that have price positions and marks in each row whether the list was
 * loaded today and whether the server names a different one. Showing the window, the toolbar
 * action and the timer all lead to refresh(), which fetches the configuration and then lets
 * reopen() copy the query result into m_table. Painting, the warning line and the row commands
 * read that copy together with m_conf and m_confRead, so these two must be set before reopen()
 * runs. Hiding the window stops the timer and empties this state again.
 */
#include "ordering/frmDistribInfo.h"

#include "core/DMServices.h"
#include "core/UnitDM.h"
#include "exchange/PriceImport.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"
#include "ordering/UDataPrices.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

QString DistribInfoSql()
{
    // ACTUAL_PRICE compares whole days: on the 10th, a list loaded on the 9th at 23:50 casts to
    // the 9th, is not later than the 9th and gives 0, while one loaded on the 10th at 00:05 gives
    // 1. A NULL load time falls to ELSE and gives 0, and a NULL position count is taken as 0,
    // which leaves the distributor out.
    return QStringLiteral(
        "SELECT D.ID, D.DISTRIB_CODE, D.NAME_DISTRIB, D.CITY_DISTRIB, D.ADDRESS_DISTRIB, D.PHONE_DISTRIB, "
        "D.LAST_PRICE_DATATIME, D.COUNT_POSITION_IN_PRICE, D.LAST_PRICE_LIST, "
        "CASE WHEN CAST(D.LAST_PRICE_DATATIME AS DATE) > CURRENT_DATE - 1 THEN 1 ELSE 0 END AS ACTUAL_PRICE "
        "FROM TBL_DISTRIBS D WHERE COALESCE(D.COUNT_POSITION_IN_PRICE, 0) > 0 ORDER BY D.NAME_DISTRIB");
}

bool ServerHasNewerPrice(const QStringList& conf, bool confRead, const QString& distribCode, const QString& lastPriceList)
{
    if (!confRead)
        return false;
    // This tests for a difference, not for age: any name other than the stored one counts as
    // newer.
    return ConfigPriceName(conf, distribCode) != lastPriceList;
}

namespace {

// The width is two 16-pixel pictures with a gap of 2 between them (16 + 2 + 16 = 34), so each mark
// keeps its own place even when the other is absent.
QIcon statusIcon(bool newer, bool fresh)
{
    // The newer-on-server picture at the left of the cell, the fresh one at the right.
    QPixmap pixmap(34, 16);
    // A new QPixmap has undefined contents, so the parts without a mark must be cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QStyle* style = QApplication::style();
    if (newer)
        painter.drawPixmap(0, 0, style->standardIcon(QStyle::SP_BrowserReload).pixmap(16, 16));
    if (fresh)
        painter.drawPixmap(18, 0, style->standardIcon(QStyle::SP_DialogApplyButton).pixmap(16, 16));
    // Painting has to end before the pixmap is handed on to the icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

TfrmDistribInfo::TfrmDistribInfo(DistribInfoServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Актуальность прайс-листов"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_refresh = bar->addAction(QStringLiteral("Обновить"));
    m_print = bar->addAction(QStringLiteral("Печать"));
    layout->addWidget(bar);
    auto* flag = new QHBoxLayout;
    m_flagPicture = new QLabel(this);
    m_flagPicture->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
    m_flagText = new QLabel(QStringLiteral("На сервере есть свежий прайс-лист, Вы можете обновить данные"), this);
    flag->addWidget(m_flagPicture);
    flag->addWidget(m_flagText, 1);
    layout->addLayout(flag);
    m_flagPicture->hide();
    m_flagText->hide();

    m_grid = new kit::ui::DataGrid(this);
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    kit::ui::GridColumn status = col("ACTUAL_PRICE", "Статус", 60);
    m_grid->setColumns({status, col("NAME_DISTRIB", "Наименование", 180), col("CITY_DISTRIB", "Город", 100),
                        col("ADDRESS_DISTRIB", "Адрес", 180), col("PHONE_DISTRIB", "Телефоны", 120),
                        col("LAST_PRICE_DATATIME", "Дата последнего прайс-листа", 130, "dd.mm.yyyy hh:nn"),
                        col("COUNT_POSITION_IN_PRICE", "Кол. позиций", 80)});
    m_grid->setCellStyle([this](int row, int column) {
        return column == 0 ? statusStyle(row) : kit::ui::CellStyle{};
    });
    layout->addWidget(m_grid, 1);

    // Stays empty until onShow() fills it, since the constructor builds no report entries.
    m_printMenu = new QMenu(this);
    m_rowMenu = new QMenu(this);
    QAction* price = m_rowMenu->addAction(QStringLiteral("Прайс-лист"));
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        // For a scroll area the requested point is in viewport coordinates, so it is mapped from
        // the viewport and not from the grid.
        m_rowMenu->popup(m_grid->viewport()->mapToGlobal(p));
    });
    connect(price, &QAction::triggered, this, [this] { kit::ui::guarded([this] { openCurrentPriceList(); }, this); });
    connect(m_grid, &QAbstractItemView::doubleClicked, this,
            [this] { kit::ui::guarded([this] { openCurrentPriceList(); }, this); });
    connect(m_refresh, &QAction::triggered, this, [this] { kit::ui::guarded([this] { refresh(); }, this); });
    connect(m_print, &QAction::triggered, this, [this] { m_printMenu->popup(QCursor::pos()); });
    // The timer is only wired here; it first starts when a refresh() ends, so a window that was
    // never shown does not poll the server.
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { refresh(); }, this); });
}

TfrmDistribInfo::~TfrmDistribInfo()
{
    // m_table is destroyed right after this body, but the model, a child of the window, lives
    // until the base class deletes its children. Detaching it keeps it from pointing at a dead
    // table in between.
    m_model->setTable(nullptr);
}

// Replaces the 0 or 1 of ACTUAL_PRICE with pictures. The number stays hidden even when neither
// mark applies, which leaves an empty cell.
kit::ui::CellStyle TfrmDistribInfo::statusStyle(int modelRow) const
{
    kit::ui::CellStyle style;
    const bool newer = isNewerOnServer(modelRow);
    const bool fresh = isFresh(modelRow);
    style.hideText = true;
    if (newer || fresh)
        style.icon = statusIcon(newer, fresh);
    return style;
}

bool TfrmDistribInfo::isFresh(int modelRow) const
{
    if (modelRow < 0 || modelRow >= m_table.rowCount())
        return false;
    return m_table.value(modelRow, QStringLiteral("ACTUAL_PRICE")).asInt() == 1;
}

bool TfrmDistribInfo::isNewerOnServer(int modelRow) const
{
    if (modelRow < 0 || modelRow >= m_table.rowCount())
        return false;
    return ServerHasNewerPrice(m_conf, m_confRead, m_table.value(modelRow, QStringLiteral("DISTRIB_CODE")).asString(),
                               m_table.value(modelRow, QStringLiteral("LAST_PRICE_LIST")).asString());
}

// One flagged row is enough, so the search stops there. Nothing here lowers the flag: once raised
// it stays through later refreshes until the next onShow().
void TfrmDistribInfo::raiseFlag()
{
    for (int r = 0; r < m_table.rowCount(); ++r)
        if (isNewerOnServer(r)) {
            m_flagRaised = true;
            m_flagPicture->show();
            m_flagText->show();
            return;
        }
}

void TfrmDistribInfo::reopen()
{
    const int current = m_grid->currentModelRow();
    // The current row is remembered by distributor ID, because the new result may place it
    // elsewhere; 0 stands for no current row.
    const std::int64_t keep = current >= 0 && current < m_table.rowCount()
                                  ? m_table.value(current, QStringLiteral("ID")).asInt64()
                                  : 0;
    if (!m_tr)
        m_tr = std::make_unique<kit::fb::Transaction>(m_s.dm->DBVelmora);
    // A fresh snapshot: the price step may have changed the rows since.
    m_tr->commit();
    m_tr->start();
    kit::fb::Statement st(*m_tr, DistribInfoSql());
    m_model->setDataset(st.open());
    // All rows are fetched while the transaction is still open. They are then copied to m_table
    // and the model is pointed at that copy, so grid, status marks and commands agree on row
    // numbers, and no transaction stays open between refreshes.
    m_model->fetchAll();
    m_table = m_model->table();
    m_model->setTable(&m_table);
    m_tr->commit();
    // If the remembered distributor is gone, the first row becomes current.
    int row = 0;
    for (int r = 0; r < m_table.rowCount(); ++r)
        if (m_table.value(r, QStringLiteral("ID")).asInt64() == keep)
            row = r;
    if (m_table.rowCount() > 0)
        m_grid->setCurrentIndex(m_grid->model()->index(m_grid->viewRow(row), 1));
    raiseFlag();
    // The status pictures also depend on m_conf, whose change the model does not report, so a
    // repaint is asked for.
    m_grid->viewport()->update();
}

void TfrmDistribInfo::refresh()
{
    // Stopped first so that no timeout can start a second refresh while this one is still waiting
    // for the server.
    m_timer.stop();
    kit::ui::AppStartCursor busy;
    // The timer runs on whatever happens: the next refresh may reach the server.
    struct Restart {
        QTimer& timer;
        // A destructor does this so that it happens on a normal return and on an exception alike.
        // The 300000 ms therefore count from the end of one refresh, not from its start.
        ~Restart()
        {
            timer.setInterval(RefreshIntervalMs);
            timer.start();
        }
    } restart{m_timer};
    // A server that cannot be reached leaves the configuration list empty: every distributor with
    // a local price list is then flagged (an empty name differs from the local one) and the flag
    // with its text shows; a transport failure (a time-out) also tells its message.
    auto unreached = [this] {
        m_conf.clear();
        // Counts as read although it is empty: with false, ServerHasNewerPrice() would flag
        // nobody.
        m_confRead = true;
        reopen();
    };
    std::optional<QStringList> conf;
    try {
        // A missing callback is handled like a server that cannot be reached.
        conf = m_s.fetchConfig ? m_s.fetchConfig() : std::nullopt;
    } catch (...) {
        // The list is rebuilt before the exception goes on, so the rows are already up to date
        // when the caller deals with the error.
        unreached();
        throw;
    }
    if (!conf) {
        unreached();
        return;
    }
    m_conf = *conf;
    m_confRead = true;
    reopen();
}

void TfrmDistribInfo::openCurrentPriceList()
{
    const int row = m_grid->currentModelRow();
    if (row < 0 || row >= m_table.rowCount() || !m_s.openPriceList)
        return;
    m_s.openPriceList(m_table.value(row, QStringLiteral("ID")).asInt());
}

void TfrmDistribInfo::onShow()
{
    // The flag is cleared before the refresh, which may raise it again.
    m_flagRaised = false;
    m_flagPicture->hide();
    m_flagText->hide();
    kit::ui::guarded([this] { refresh(); }, this);
    // Guarded apart from the refresh, so that the print menu does not depend on the outcome of the
    // server read.
    kit::ui::guarded([this] {
        m_s.dm->Tr->commitRetaining();
        BuildPrintMenu(*m_s.dm, this, m_printMenu);
    }, this);
}

void TfrmDistribInfo::onHide()
{
    m_timer.stop();
    // The model must let go of m_table before the table is replaced.
    m_model->setTable(nullptr);
    m_table = kit::fb::MemTable();
    m_conf.clear();
    // Back to unread, so the next show does not judge rows by a configuration from an earlier one.
    m_confRead = false;
    if (m_s.prices)
        m_s.prices->LastSourceID = 0;
    kit::ui::guarded([this] {
        // reopen() normally commits by itself; this ends a transaction left open when it failed
        // between start and commit.
        if (m_tr)
            m_tr->commit();
    });
}

void TfrmDistribInfo::AddReportDataSets(kit::report::Report& report)
{
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}
