// "Отчет по кодеин-содержащим": the quantities of codeine-containing drugs bought and sold by
// the organisation or one of its points over a period, kept per point, printed and uploaded.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/KodeinReport.h"
#include "kit/fb/memtable.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <functional>

class QComboBox;
class QLabel;
class QMenu;
class TDM;

struct KodeinServices {
    TDM* dm = nullptr;
    QString orgName;        // the settings window's organisation name
    QString orgAddress;     // and address
    QString defaultPoint;   // the settings window's point code (the default preselected point)
    // Posts the report XML as "OtchData" to the URL of "SaveOtch" with the extra query; empty:
    // no upload. Its errors are written to the connection log and never stop the report.
    std::function<void(const QString& query, const QByteArray& xml)> upload;
};

class TfrmKodein : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmKodein(KodeinServices services, QWidget* parent = nullptr);

    // The server id of the selected point (0: the whole organisation).
    int selectedPoint() const;
    void selectPoint(int serverId);
    QString period() const;
    void setPeriod(const QString& period);
    // The quantities as the grid shows them.
    std::vector<backoffice::KodeinRow> shownRows() const;
    void setQuantity(int row, bool purchased, const kit::Decimal& value);
    // Writes the shown quantities under the selected point.
    void saveQuantities();
    // What a report run does first: saves the quantities and uploads the XML.
    void PrepareReportRun();
    void ReportStarting(kit::report::Report&) override { PrepareReportRun(); }

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Кодеин-содержащие"); }
    std::optional<QVariant> ReportVariable(const QString& name) override;

    kit::ui::DataGrid* grid() const { return m_grid; }
    QComboBox* pointBox() const { return m_point; }

protected:
    void onShow() override;
    void onHide() override;

private:
    void loadPoints();
    void loadQuantities();
    void choosePeriod();
    void pointChanged();

    KodeinServices m_s;
    QComboBox* m_point = nullptr;
    QLabel* m_period = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    kit::fb::MemTable m_rows;
    QMenu* m_printMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    int m_shownPoint = -1;   // the point whose quantities the grid shows
    bool m_layoutLoaded = false;
};
