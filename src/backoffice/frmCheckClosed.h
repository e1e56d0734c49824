// "Продажи": the closed check lines of the chain's points stored for a period, and their
// download from the platform for every point and every day of the period.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/Directories.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <QDate>
#include <functional>
#include <memory>

class TDM;
class QDateEdit;
class QMenu;
class QTabWidget;

namespace kit::fb {
class Transaction;
}

struct CheckClosedServices {
    TDM* dm = nullptr;
    // TmdConnect.LoadClosedChecks: replaces the stored sales of one point and day; throws on failure.
    backoffice::ClosedChecksLoader loadClosedChecks;
    std::function<QDate()> today;
};

class TfrmCheckClosed : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmCheckClosed(CheckClosedServices services, QWidget* parent = nullptr);
    ~TfrmCheckClosed() override;

    // "Обновить".
    void refresh();
    // "Загрузить": every point, every day of the period, then "Обновить" and "Загружено".
    void download();

    QDateEdit* fromEdit() const { return m_from; }
    QDateEdit* toEdit() const { return m_to; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* rows() const { return m_model; }

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Список дефектуры"); }

protected:
    void onShow() override;
    void onHide() override;

private:
    CheckClosedServices m_s;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_layoutMenu = nullptr;
    bool m_layoutLoaded = false;
};
