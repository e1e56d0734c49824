/*
 * Shows the suppliers' refusals in a read-only grid and marks the listed ones read when the window
 * is hidden. open copies the query result into m_rows; the model, the red row style and the
 * marking in onHide all work from that copy. A download or a reread replaces the copy, while the
 * transaction m_tr, started in open, stays in use until onHide commits it. While a download runs
 * m_markOnHide is false, so hiding the window then leaves the rows unread.
 */
#include "ordering/frmDefecturaDistribsByPoint.h"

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
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QVBoxLayout>

// The left joins keep a refusal whose trade name, producer or distributor is not in the local
// tables; only its name is null then. ID and READED_LINE have no grid column but must stay in the
// list: onHide and isUnread look them up by name.
QString RefusalsSql()
{
    return QStringLiteral(
        "SELECT TDF.ID, TDF.DT_SAVED, TDF.POINT_NAME, TD.NAME_DISTRIB, TTN.TRADE_NAME, TFN.FABR_NAME, TDF.TEXT_DESC, "
        "TDF.ZAKAZ_COUNT, TDF.OTKAZ_COUNT, TDF.ZAKAZ_PRICE, TDF.REAL_PRICE, TDF.READED_LINE, TDF.DISTRIB_CODE "
        "FROM TBL_DEFECTURA TDF "
        "LEFT JOIN TBL_TRADE_NAME TTN ON TTN.SERVER_ID = TDF.TRADE_NAME_ID "
        "LEFT JOIN TBL_FABR_NAME TFN ON TFN.SERVER_ID = TDF.FABR_NAME_ID "
        "LEFT JOIN TBL_DISTRIBS TD ON TD.DISTRIB_CODE = TDF.DISTRIB_CODE "
        "ORDER BY TDF.DT_SAVED DESC, TTN.TRADE_NAME, TFN.FABR_NAME");
}

namespace {

// The field names must match the columns that RefusalsSql returns. Titles that share the part
// before the bar stand under one band, as "Цена|Заказанная" and "Цена|Отгрузки" do under "Цена".
QList<kit::ui::GridColumn> refusalColumns()
{
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    return {
        col("DT_SAVED", "Дата дефектуры", 80, "dd.mm hh:nn"),
        col("POINT_NAME", "Получатель", 120),
        col("NAME_DISTRIB", "Поставщик", 130),
        col("TRADE_NAME", "Препарат|Наименование", 220),
        col("FABR_NAME", "Препарат|Производитель", 140),
        col("TEXT_DESC", "Причина", 160),
        col("ZAKAZ_COUNT", "Количество|Заказанное", 70),
        col("OTKAZ_COUNT", "Количество|Отказанное", 70),
        col("ZAKAZ_PRICE", "Цена|Заказанная", 70, "#0.00"),
        col("REAL_PRICE", "Цена|Отгрузки", 70, "#0.00"),
    };
}

} // namespace

TfrmDefecturaDistribsByPoint::TfrmDefecturaDistribsByPoint(RefusalsServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Отказы поставщиков"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_download = bar->addAction(QStringLiteral("Загрузить"));
    m_print = bar->addAction(QStringLiteral("Печать"));
    layout->addWidget(bar);
    m_header = new QLabel(QStringLiteral("Цветом выделены новые позиции дефектуры. Пометка новых позиций будет снята "
                                         "как только Вы закроете окно с данным списком."),
                          this);
    m_header->setWordWrap(true);
    layout->addWidget(m_header);
    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    m_grid->setColumns(refusalColumns());
    // The quantity and price columns under their bands are at least as wide as their own
    // titles ("Заказанное", "Отказанное"), which have no blank to wrap at; also under a layout
    // stored with the narrower widths of earlier versions.
    const auto fitTitles = [grid = m_grid] {
        for (int c = 0; c < grid->columnCount(); ++c) {
            kit::ui::GridColumn column = grid->column(c);
            if (column.visible && column.width < grid->titleMinimumWidth(c)) {
                // Columns are only widened: one of 70 whose title needs 85 becomes 85, one of 120
                // stays 120.
                column.width = grid->titleMinimumWidth(c);
                grid->updateColumn(c, column);
            }
        }
    };
    fitTitles();
    // The stored layout is loaded later, in onShow, and may bring narrow widths back, so the same
    // check runs again after it. The direct call above covers a window with no stored layout.
    SetGridLayoutAppliedHandler(m_grid, fitTitles);
    // A refusal not seen yet is drawn in red.
    m_grid->setRowStyle([this](int row) {
        kit::ui::CellStyle style;
        if (isUnread(row))
            style.foreground = QColor(255, 0, 0);
        return style;
    });
    layout->addWidget(m_grid, 1);
    m_printMenu = new QMenu(this);
    m_gridMenu = new QMenu(this);

    connect(m_download, &QAction::triggered, this, [this] { kit::ui::guarded([this] { download(); }, this); });
    connect(m_print, &QAction::triggered, this, [this] { m_printMenu->popup(QCursor::pos()); });
}

TfrmDefecturaDistribsByPoint::~TfrmDefecturaDistribsByPoint()
{
    // The model is a child widget object, deleted by the base class after the member m_rows is
    // gone, so it must let go of that table first.
    m_model->setTable(nullptr);
}

// A row outside m_rows, or a table without READED_LINE such as the empty one before the first
// open, counts as read.
bool TfrmDefecturaDistribsByPoint::isUnread(int modelRow) const
{
    const int column = m_rows.fieldIndex(QStringLiteral("READED_LINE"));
    if (column < 0 || modelRow < 0 || modelRow >= m_rows.rowCount())
        return false;
    return m_rows.value(modelRow, column).asInt() == 0;
}

void TfrmDefecturaDistribsByPoint::open()
{
    if (!m_tr)
        m_tr = std::make_unique<kit::fb::Transaction>(m_s.dm->DBVelmora);
    m_tr->start();
    kit::fb::Statement st(*m_tr, RefusalsSql());
    // The result is read to its end into the model, copied into m_rows, and the model is then
    // switched to the copy. From there on the grid no longer depends on the open query.
    m_model->setDataset(st.open());
    m_model->fetchAll();
    // Kept in memory: the rows marked read on hide are exactly the ones listed.
    m_rows = m_model->table();
    m_model->setTable(&m_rows);
    m_grid->viewport()->update();
}

void TfrmDefecturaDistribsByPoint::onShow()
{
    if (!m_layoutLoaded) {
        // Set before loading, so a layout that fails to load is not tried again at the next show,
        // and a later show does not overwrite what the user has changed since.
        m_layoutLoaded = true;
        kit::ui::guarded([this] { LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid); }, this);
    }
    // The layout, the print menu and the list have separate guards: a failure in one does not keep
    // the next from running.
    kit::ui::guarded([this] { BuildPrintMenu(*m_s.dm, this, m_printMenu); }, this);
    kit::ui::guarded([this] {
        open();
        if (m_model->rowCount() > 0)
            m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
    }, this);
}

void TfrmDefecturaDistribsByPoint::reread()
{
    // Drops what m_tr holds uncommitted before the list is queried again. If the window was never
    // shown, m_tr is null and open creates it.
    if (m_tr)
        m_tr->rollbackRetaining();
    open();
}

void TfrmDefecturaDistribsByPoint::download()
{
    // If the window is hidden while the download runs, onHide finds the flag off and skips both
    // the marking and the removal of notices, though it still empties the list.
    m_markOnHide = false;
    if (m_s.showProgress)
        m_s.showProgress();
    auto restore = [this] {
        if (m_s.hideProgress)
            m_s.hideProgress();
        m_markOnHide = true;
    };
    try {
        m_s.download();
    } catch (...) {
        // On both paths restore comes before reread, so the progress panel is closed and marking
        // is on again even if the query fails.
        restore();
        // The list shows what the database holds now, then the error goes on.
        reread();
        throw;
    }
    restore();
    reread();
}

void TfrmDefecturaDistribsByPoint::onHide()
{
    kit::ui::guarded([this] {
        if (m_markOnHide && m_tr && m_rows.rowCount() > 0) {
            // Every listed row, also the ones never scrolled to, is marked read.
            const int idColumn = m_rows.fieldIndex(QStringLiteral("ID"));
            // One statement is run once per listed ID; the marks become permanent together at
            // commitRetaining, not row by row.
            kit::fb::Statement st(*m_tr, QStringLiteral("UPDATE TBL_DEFECTURA SET READED_LINE = 1 WHERE ID = :ID"));
            for (int r = 0; r < m_rows.rowCount(); ++r) {
                st.set(QStringLiteral("ID"), m_rows.value(r, idColumn));
                st.execute();
            }
            m_tr->commitRetaining();
        }
        // This does not depend on the row count: the notices are removed also when the list was
        // empty.
        if (m_markOnHide && m_s.removeNotices)
            m_s.removeNotices();
        // The model points at m_rows, so it is detached before the table is replaced by an empty
        // one.
        m_model->setTable(nullptr);
        m_rows = kit::fb::MemTable();
        if (m_tr)
            m_tr->commit();
        SaveGridLayout(*m_s.dm, this, m_grid);
    }, this);
}

void TfrmDefecturaDistribsByPoint::AddReportDataSets(kit::report::Report& report)
{
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}
