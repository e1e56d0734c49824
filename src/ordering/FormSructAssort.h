// "Структура ассортимента": the goods the pharmacy means to keep, with their stock bounds, the
// stock of the default storage, the quantities to order and the figures of the assortment
// calculations. Quantities to order become a shortage list that the selection engine places in
// the current order.
#pragma once

#include "kit/fb/memtable.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"
#include "ordering/AssortCalc.h"
#include "ordering/FormDefecture.h"

#include <QDate>
#include <QTimer>

class QAction;
class QBarSet;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QChartView;
class QBarCategoryAxis;

struct AssortServices {
    // The data module, the selection engine's services, the progress panel and protocol.
    DefectureServices defecture;
    // The goods-mapping upload of one day; empty: not available.
    std::function<void(const QDate& day)> uploadGoodsForMapping;
};

class TFormSructAssort : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormSructAssort(AssortServices services, QWidget* parent = nullptr);
    ~TFormSructAssort() override;

    // Re-reads the list and returns to the row of the same ID.
    void RefreshList();
    // "Из продаж, за период" with the period chosen.
    void AddFromSales(const QDate& from, const QDate& to);
    // "Рассчитать потребность" with the dialog's choices.
    void CalcNeed(const assort::NeedParams& params);
    // "Произвести расчет" with the analysed days and the days of stock.
    void Analyze(int days, int stockDays);
    // "Произвести ABC анализ" for the period.
    void AbcAnalysis(const QDate& from, const QDate& to);
    // "Сформировать заказ": from QNT_NEED_ANALIZ (analysed) or QNT_NEED. The new list's id.
    std::int64_t MakeOrder(bool analysed);
    // The grid pop-up's first item and "Удалить" (after the question).
    void ToggleEnable();
    void DeleteCurrent();
    // The statistics, chart and history of the current row (what the 250 ms timer runs).
    void FillStatistics();
    // Enables the items of the "Сформировать заказ" pop-up from the sums of the table.
    void UpdateOrderMenu();

    // The commands with their dialogs.
    void addFromSalesDialog();
    void calcNeedDialog();
    void analyzeDialog();
    void abcDialog();

    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::MemTable& list() { return m_list; }
    QLineEdit* searchBox() const { return m_search; }
    QComboBox* filterBox() const { return m_filter; }
    QCheckBox* showAllBox() const { return m_showAll; }
    QSpinBox* daysBox() const { return m_days; }
    QMenu* addMenu() const { return m_addMenu; }
    QMenu* orderMenu() const { return m_orderMenu; }
    QMenu* gridMenu() const { return m_gridMenu; }
    QAction* fromFactAction() const { return m_fromFact; }
    QAction* fromCalcAction() const { return m_fromCalc; }
    QAction* enableAction() const { return m_enable; }
    QTabWidget* tabs() const { return m_tabs; }
    QBarSet* receiptsSet() const { return m_receipts; }
    QChartView* chartView() const { return m_chartView; }
    QBarSet* salesSet() const { return m_sales; }
    QBarSet* stockSet() const { return m_stock; }
    QStringList chartCategories() const;
    kit::ui::DataGrid* historyGrid() const { return m_history; }
    // The value label of a statistics caption ("Продано", "на сумму", "Продавался (дней):", ...).
    QLabel* statLabel(const QString& caption) const;
    QTimer& searchTimer() { return m_searchTimer; }
    QTimer& statTimer() { return m_statTimer; }
    bool byProfit() const { return m_byProfit; }
    int currentId() const;

protected:
    void onHide() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Warns when sales since `from` of goods not yet matched with the reference catalogue were
    // left out of a calculation.
    void warnUnmatched(const QDate& from);
    void open();
    bool beforePost(kit::ui::EditEvent& e);
    // Tells a refused value once the editor has closed.
    void refuseEdit(const QString& message);
    kit::fb::Database& db() const;
    void busy(bool panel, const std::function<void()>& work);

    AssortServices m_s;
    kit::fb::MemTable m_list;
    kit::fb::TableModel* m_model = nullptr;
    kit::fb::MemTable m_historyRows;
    kit::fb::TableModel* m_historyModel = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::ui::DataGrid* m_history = nullptr;
    QLineEdit* m_search = nullptr;
    QComboBox* m_filter = nullptr;
    QCheckBox* m_showAll = nullptr;
    QSpinBox* m_days = nullptr;
    QMenu* m_addMenu = nullptr;
    QMenu* m_orderMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    QMenu* m_layoutMenu = nullptr;
    QAction* m_fromFact = nullptr;
    QAction* m_fromCalc = nullptr;
    QAction* m_enable = nullptr;
    QTabWidget* m_tabs = nullptr;
    QChartView* m_chartView = nullptr;
    QBarSet* m_receipts = nullptr;
    QBarSet* m_sales = nullptr;
    QBarSet* m_stock = nullptr;
    QBarCategoryAxis* m_axis = nullptr;
    QHash<QString, QLabel*> m_stats;
    QTimer m_searchTimer;
    QTimer m_statTimer;
    bool m_byProfit = false;
    bool m_refreshing = false;
};
