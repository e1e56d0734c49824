// "Реестр препаратов": the registry of maximum producer prices of vital drugs with the largest
// markups and prices the region allows, searched by barcode, name and registration date.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/RegistryPrices.h"
#include "kit/fb/memtable.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <QTimer>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QToolButton;
class TDM;

struct RegistryWindowServices {
    TDM* dm = nullptr;
    // The regional markups as the settings window holds them now.
    std::function<backoffice::RegistryMarkups()> markups;
    // The full registry download; empty: "Загрузить реестр цен" says it is not available.
    std::function<void()> downloadRegistry;
    std::function<void()> showProgress;
    std::function<void()> hideProgress;
};

class TfrmCheckGNVLS : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmCheckGNVLS(RegistryWindowServices services, QWidget* parent = nullptr);

    // Re-reads the list with the search tabs' criteria, keeping the current row.
    void applySearch();
    // "Загрузить реестр цен" after the question.
    void reloadRegistry();

    // The displayed text of a computed column ("MaxOptPrice", ...) of a model row.
    QString computedText(int modelRow, const QString& name) const;

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Реестр препаратов"); }
    std::optional<QVariant> ReportVariable(const QString& name) override;

    kit::ui::DataGrid* grid() const { return m_grid; }
    const kit::fb::MemTable& rows() const { return m_rows; }
    QLineEdit* barcodeEdit() const { return m_barcode; }
    QLineEdit* nameEdit() const { return m_name; }
    QComboBox* dateFromBox() const { return m_dateFrom; }
    QComboBox* dateToBox() const { return m_dateTo; }
    QLabel* countLabel() const { return m_count; }
    QLabel* detailLabel() const { return m_detail; }
    QTabWidget* searchTabs() const { return m_tabs; }

protected:
    void onShow() override;
    void onHide() override;

private:
    void loadDates();
    void updateCloseButtons();
    void showDetail();

    RegistryWindowServices m_s;
    backoffice::RegistryMarkups m_markups;
    QTabWidget* m_tabs = nullptr;
    QLineEdit* m_barcode = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_dateFrom = nullptr;
    QComboBox* m_dateTo = nullptr;
    QToolButton* m_close[3] = {};
    QLabel* m_count = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    kit::fb::MemTable m_rows;
    QLabel* m_detail = nullptr;
    QTimer m_timer;
    QDate m_chosenFrom;
    QDate m_chosenTo;
    bool m_layoutLoaded = false;
};
