// "Отчеты_<name>": one enabled user report shown as a grid that prints with the templates,
// and the pieces the report manager shares with it.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/UserReports.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

class QMenu;
class TDM;

namespace backoffice {
// Runs a report statement read-only on `db` into the model (kept in `store`), adds a column for
// every field when the grid has none. Throws ReportRefused (database errors in Russian).
void RunReportInto(kit::fb::Database& db, const QString& sql, kit::fb::TableModel* model, kit::fb::MemTable& store,
                   kit::ui::DataGrid* grid);
// The same on the data module's report connection (the engine's read-only user). Throws
// ReportRefused, or core::ReportAccessError when there is no report connection.
void RunUserReport(TDM& dm, const QString& sql, kit::fb::TableModel* model, kit::fb::MemTable& store,
                   kit::ui::DataGrid* grid);
// The grid's column layout as stored in COLUMN_SETT and applying it back.
QString ReportColumnsText(const kit::ui::DataGrid* grid);
void ApplyReportColumns(kit::ui::DataGrid* grid, QMenu* popup, const QString& text);
}

class TFormReport : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    TFormReport(TDM& dm, int reportId, QWidget* parent = nullptr);

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return m_name; }
    std::optional<QVariant> ReportVariable(const QString& name) override;

    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* model() const { return m_model; }

protected:
    void onShow() override;
    void onHide() override;

private:
    TDM& m_dm;
    int m_id = 0;
    QString m_name;
    bool m_captionDone = false;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    kit::fb::MemTable m_rows;
    QMenu* m_gridMenu = nullptr;
    QMenu* m_printMenu = nullptr;
};
