// "Отчеты_<name>": one enabled user report shown as a grid that prints with the templates,
// and the pieces the report manager shares with it.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/UserReports.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <QDialog>

#include <cstdint>

class ISettingsStore;
class QMenu;
class QPushButton;
class TDM;

namespace backoffice {
// The rows of a report statement, read on `db` in a read-only transaction after the check of its
// text (OpenReportQuery). Runs on any thread; throws ReportRefused or kit::fb::Error.
kit::fb::MemTable FetchReportRows(kit::fb::Database& db, const QString& sql);
// Shows the rows in the model (kept in `store`), adds a column for every field when the grid's
// columns do not fit them.
void ShowReportRows(kit::fb::MemTable rows, kit::fb::TableModel* model, kit::fb::MemTable& store,
                    kit::ui::DataGrid* grid);
// Both at once on the calling thread. Throws ReportRefused (database errors in Russian).
void RunReportInto(kit::fb::Database& db, const QString& sql, kit::fb::TableModel* model, kit::fb::MemTable& store,
                   kit::ui::DataGrid* grid);

// How long a report may run: Params/ReportTimeLimit in seconds (default 60; below 1 or not a
// number reads as the default, above a day as a day), in milliseconds.
inline constexpr int DefaultReportTimeLimitSeconds = 60;
inline constexpr int MaxReportTimeLimitSeconds = 86400;
std::int64_t ReportTimeLimitMs(ISettingsStore& settings);

// "Отчет выполняется..." with "Отмена" (Esc and closing the box cancel too), application-modal
// while a report runs.
class ReportProgress : public QDialog {
    Q_OBJECT
public:
    explicit ReportProgress(QWidget* parent = nullptr);
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QPushButton* m_cancel;
};

// Reads the report's rows on a thread of its own while the window's events go on, under the
// progress box: "Отмена" or the time limit stop the statement in the engine
// (kit::fb::cancelOperation), and the connection stays usable. Throws ReportRefused with the
// Russian text of a refusal, an engine error, a cancellation or the time limit.
kit::fb::MemTable RunReportOffThread(kit::fb::Database& db, const QString& sql, std::int64_t timeLimitMs,
                                     QWidget* parent);
// What every report window runs a report with: off the thread on the data module's report
// connection (the engine's read-only user), with the time limit of the settings. Throws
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
