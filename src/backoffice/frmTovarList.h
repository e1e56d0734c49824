// "Закупы по товарам": the lines of the incoming documents of a period with filters by name,
// producer, series, distributor, vital drugs and expiry; sums, a report and a jump to the
// document of a line.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/AnalysisServices.h"
#include "backoffice/PurchaseList.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <QTimer>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QToolButton;

class TfrmTovarList : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmTovarList(backoffice::AnalysisServices services, QWidget* parent = nullptr);
    ~TfrmTovarList() override;

    // Stops the typing timer and reopens the list with the filters as the controls show them.
    void ApplyPurchaseFilters();
    void setPeriod(const QDate& from, const QDate& to);
    void choosePeriod();
    // "Открыть документ" for the current line.
    void OpenDocument();
    // Writes a barcode typed into the list to the line's stock line; false (after a message) when
    // it is refused. `shown` receives the barcode as stored.
    bool storeBarcode(int modelRow, const QString& ean13, QVariant* shown = nullptr);
    // The close button of a filter page (0..4).
    void clearPage(int page);
    bool pageMarked(int page) const;

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Список товаров за период"); }
    std::optional<QVariant> ReportVariable(const QString& name) override;

    QLabel* periodLabel() const { return m_period; }
    QLineEdit* nameBox() const { return m_name; }
    QLineEdit* producerBox() const { return m_producer; }
    QLineEdit* seriesBox() const { return m_series; }
    QComboBox* distributorBox() const { return m_distrib; }
    QCheckBox* gnvlsBox() const { return m_gnvls; }
    QCheckBox* expiryBox() const { return m_expiry; }
    QComboBox* monthsBox() const { return m_months; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* model() const { return m_model; }
    QTimer* typingTimer() { return &m_timer; }
    backoffice::PurchaseFilters filters() const;

protected:
    void onShow() override;
    void onHide() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void markPages();

    backoffice::AnalysisServices m_s;
    QDate m_from;
    QDate m_to;
    QLabel* m_period = nullptr;
    QTabWidget* m_pages = nullptr;
    QToolButton* m_close[5] = {};
    QLineEdit* m_name = nullptr;
    QLineEdit* m_producer = nullptr;
    QLineEdit* m_series = nullptr;
    QComboBox* m_distrib = nullptr;
    QCheckBox* m_gnvls = nullptr;
    QCheckBox* m_expiry = nullptr;
    QComboBox* m_months = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    kit::fb::MemTable m_rows;
    QMenu* m_printMenu = nullptr;
    QMenu* m_rowMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    QAction* m_open = nullptr;
    QTimer m_timer;
    bool m_layoutLoaded = false;
    bool m_applying = false;
};
