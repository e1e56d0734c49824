// "Анализ продаж": sales per day and cashier over a period, the check lines behind each day,
// a bar chart per cashier and the goods sold; from it goods are ordered from the price list,
// looked up in the stock browser, and the sold goods that ran out become a shortage list.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/AnalysisServices.h"
#include "backoffice/SalesAnalysis.h"
#include "kit/fb/database.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QChart;
class QChartView;

class TfrmAnalizSales : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmAnalizSales(backoffice::AnalysisServices services, QWidget* parent = nullptr);
    ~TfrmAnalizSales() override;

    // Re-reads the day totals, the goods sold and the check lines; rebuilds the chart when its
    // page is shown.
    void Refresh();
    void RefreshCheckLines();
    void BuildChart();
    void setPeriod(const QDate& from, const QDate& to);
    // "Заказать" from the grid (the check lines or the goods sold).
    void OrderFromPrice(kit::ui::DataGrid* grid);
    // Space in an article grid.
    void OpenStock(kit::ui::DataGrid* grid);
    // "Сформировать дефектуру проданного товара"; the new list's id.
    std::int64_t MakeShortageList();
    void StartTerminal();

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Анализ продаж"); }

    kit::ui::DataGrid* dayGrid() const { return m_dayGrid; }
    kit::ui::DataGrid* linesGrid() const { return m_linesGrid; }
    kit::ui::DataGrid* soldGrid() const { return m_soldGrid; }
    QCheckBox* saledOnlyBox() const { return m_saledOnly; }
    QTabWidget* pages() const { return m_pages; }
    QChart* chart() const { return m_chart; }
    QRadioButton* chartChoice(int i) const { return m_choice[i]; }
    QWidget* infoPanel() const { return m_info; }
    QWidget* workPanel() const { return m_work; }
    QPushButton* terminalButton() const { return m_terminal; }
    QLabel* terminalMissingNote() const { return m_terminalMissing; }
    QDateEdit* dateFrom() const { return m_from; }
    QDateEdit* dateTo() const { return m_to; }

protected:
    void onShow() override;
    void onHide() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void open(kit::fb::TableModel* model, kit::fb::MemTable& store, const QString& sql, const kit::fb::Params& params);
    backoffice::ChartValue chartValue() const;
    kit::ui::DataGrid* articleGrid(QObject* o) const;

    backoffice::AnalysisServices m_s;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    QTabWidget* m_pages = nullptr;
    QWidget* m_work = nullptr;
    QWidget* m_info = nullptr;
    QPushButton* m_terminal = nullptr;
    QLabel* m_terminalMissing = nullptr;
    kit::ui::DataGrid* m_dayGrid = nullptr;
    kit::ui::DataGrid* m_linesGrid = nullptr;
    kit::ui::DataGrid* m_soldGrid = nullptr;
    kit::fb::TableModel* m_dayModel = nullptr;
    kit::fb::TableModel* m_linesModel = nullptr;
    kit::fb::TableModel* m_soldModel = nullptr;
    kit::fb::MemTable m_days;
    kit::fb::MemTable m_lines;
    kit::fb::MemTable m_sold;
    QCheckBox* m_saledOnly = nullptr;
    QChart* m_chart = nullptr;
    QChartView* m_chartView = nullptr;
    QRadioButton* m_choice[3] = {};
    QMenu* m_printMenu = nullptr;
    QMenu* m_articleMenu = nullptr;
    QMenu* m_dayMenu = nullptr;
    QMenu* m_linesMenuCfg = nullptr;
    QMenu* m_soldMenuCfg = nullptr;
    QAction* m_order = nullptr;
    kit::ui::DataGrid* m_menuGrid = nullptr;
    bool m_loading = false;
    bool m_layoutLoaded = false;
};
