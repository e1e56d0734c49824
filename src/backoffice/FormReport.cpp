#include "backoffice/FormReport.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "kit/fb/database.h"
#include "kit/fb/error.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace backoffice {

void RunReportInto(kit::fb::Database& db, const QString& sql, kit::fb::TableModel* model, kit::fb::MemTable& store,
                   kit::ui::DataGrid* grid)
{
    model->setTable(nullptr);
    store = kit::fb::MemTable();
    model->setTable(&store);
    kit::fb::Transaction tr(db, kit::fb::TransactionOptions{true, false, 0});
    try {
        auto ds = OpenReportQuery(tr, sql);
        model->setTable(nullptr);
        model->setDataset(std::move(ds));
        model->fetchAll();
        store = model->table();
        model->setTable(&store);
        tr.rollback();
    } catch (const kit::fb::Error& e) {
        model->setTable(nullptr);
        store = kit::fb::MemTable();
        model->setTable(&store);
        throw ReportRefused(ReportFailureText(e).toStdString(), e.isLostConnection());
    }
    if (grid->columnCount() == 0) {
        for (int c = 0; c < model->columnCount(); ++c) {
            const QString field = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            grid->addColumn(kit::ui::ReadOnlyColumn(field, field, 100));
        }
    }
    grid->refreshFooters();
}

void RunUserReport(TDM& dm, const QString& sql, kit::fb::TableModel* model, kit::fb::MemTable& store,
                   kit::ui::DataGrid* grid)
{
    try {
        RunReportInto(dm.reportDatabase(), sql, model, store, grid);
    } catch (const ReportRefused& e) {
        if (e.lostConnection())
            dm.closeReportDatabase();
        throw;
    }
}

QString ReportColumnsText(const kit::ui::DataGrid* grid)
{
    return grid->columnCount() == 0 ? QString() : GridLayoutXml(grid).join(QLatin1Char('\n'));
}

void ApplyReportColumns(kit::ui::DataGrid* grid, QMenu* popup, const QString& text)
{
    grid->clearColumns();
    if (text.trimmed().isEmpty())
        return;
    const QStringList lines = text.split(QLatin1Char('\n'));
    ApplyGridLayoutLines(popup, &lines, grid);
}

} // namespace backoffice

TFormReport::TFormReport(TDM& dm, int reportId, QWidget* parent) : kit::ui::Form(parent), m_dm(dm), m_id(reportId)
{
    auto* root = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* print = new QToolButton(this);
    print->setText(QStringLiteral("Печать"));
    bar->addWidget(print);
    bar->addStretch(1);
    root->addLayout(bar);
    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    m_grid->setFillWidth(true);
    root->addWidget(m_grid, 1);
    m_gridMenu = new QMenu(this);
    m_printMenu = new QMenu(this);
    connect(print, &QToolButton::clicked, this, [this] { m_printMenu->popup(QCursor::pos()); });

    const std::optional<backoffice::UserReport> r = backoffice::ReadReport(dm.DBVelmora, reportId);
    if (!r)
        return;
    m_name = r->name;
    setCaption(r->name);
    backoffice::ApplyReportColumns(m_grid, m_gridMenu, r->columns);
    backoffice::RunUserReport(dm, r->sql, m_model, m_rows, m_grid);
}

void TFormReport::onShow()
{
    if (!m_captionDone) {
        m_captionDone = true;
        setCaption(QStringLiteral("Отчеты_") + caption());
    }
    BuildPrintMenu(m_dm, this, m_printMenu);
}

void TFormReport::onHide()
{
    if (m_id > 0 && !m_name.isEmpty())
        kit::ui::guarded([this] { backoffice::SaveReportColumns(m_dm.DBVelmora, m_id, backoffice::ReportColumnsText(m_grid)); });
}

void TFormReport::AddReportDataSets(kit::report::Report& report)
{
    report.addDataSet(kit::report::TableSource::fromModel(m_name, *m_model));
}

std::optional<QVariant> TFormReport::ReportVariable(const QString& name)
{
    if (name == QStringLiteral("Проверка"))
        return QVariant(1);
    return std::nullopt;
}
