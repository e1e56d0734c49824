// The current order window ("Текущий заказ", tab tag -1): one row per price line in the
// current order, one quantity column per trading point, distributor filter, hold, clear,
// send (the sending window plugs into OrderingServices::sendOrder), re-selection on Enter
// and the order history of the current goods item.
#pragma once

#include "core/DMServices.h"
#include "core/ReportServices.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"
#include "ordering/OrderingWindows.h"
#include "ordering/PriceRowsModel.h"

#include <QStandardItemModel>
#include <QTimer>

class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;

class TfrmPriceListGroup : public kit::ui::Form, public IReportDataOwner, public IGridSortOrderOwner {
    Q_OBJECT
public:
    static constexpr int TabTag = -1;

    explicit TfrmPriceListGroup(const OrderingServices& services, QWidget* owner = nullptr);
    ~TfrmPriceListGroup() override;

    // Refresh: prepares the current-order view for the distributor filter (0 all).
    void TimerDelayTimer();
    // Sorts the rows by a real column: TRADE_NAME, FABR_NAME, CODE_DISTRIB or PRICE
    // (ROZN_PRICE sorts by PRICE); other fields by the trade name. direction 2 descending.
    void SetSortOrder(const QString& field, int direction, bool reopen);
    // A title click: a column sorted ascending sorts descending, any other ascending.
    void SetSortOrder(const QString& field, kit::ui::SortMarker before, bool reopen) override;
    QString SortField() const { return m_sortField; }
    int SortDirection() const { return m_direction; }
    // Stores a typed quantity for a row and point (with the offer statistics).
    bool UpdateZakazData(int row, int pointId, const QString& text);
    // The quantity text of a cell ("" when there is no line).
    QString GetCellZakaz(int row, int pointId) const;
    // Enter in the grid: the re-selection dialog for the row and the current column's point.
    void ReselectPosition();

    // Hold: the lines (of the filtered distributor, or all) move to the held order.
    void Hold();
    void setDistribFilter(int distribId);
    int distribFilter() const;

    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::ui::DataGrid* historyGrid() const { return m_historyGrid; }
    // The settings popups of the order grid and of the order-history grid.
    QMenu* gridMenu() const { return m_gridMenu; }
    QMenu* historyMenu() const { return m_historyMenu; }
    TPriceRowsModel* rows() const { return m_model; }
    QLineEdit* searchBox() const { return m_search; }
    int pointColumn(int pointId) const;
    // The hint of a shown cell: the working conditions' legend, or why a quantity is red.
    QString cellHint(int viewRow, int column) const;

    // Reports: "Заказанные позиции", the current order lines of MemZakaz.
    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Заказанные позиции"); }
    // The popup of "Печать", rebuilt at every showing.
    QMenu* printMenu() const { return m_printMenu; }

    // Runs the re-selection dialog instead of showModal() (tests).
    std::function<int(class TFormOrderReSelect&)> runReselect;

protected:
    void onShow() override;
    void onHide() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Coming back to the tab by the tab bar: the order may have changed meanwhile (an auto-order
    // placed, an order sent), so the rows and their quantities are read again.
    void showEvent(QShowEvent* event) override;

private:
    bool m_shownOnce = false;
    void buildUi();
    void fillDistribs();
    kit::ui::CellStyle cellStyleOf(int viewRow, int column);
    int pointOfColumn(int column) const;
    int firstPointColumn();
    void positionOnText(const QString& text);
    void refreshHistory();
    // After a layout is applied: the validity column, point columns, their sub-menu and the
    // sort marker.
    void layoutApplied();

    OrderingServices m_s;
    // The status line tells why a typed quantity was refused while it applies.
    QuantityRefusalNotice m_refusal;
    std::vector<TradingPoint> m_points;
    QString m_sortField;
    int m_direction = 1;
    QTimer m_delay;
    QComboBox* m_distribs = nullptr;
    QLineEdit* m_search = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    TPriceRowsModel* m_model = nullptr;
    kit::ui::DataGrid* m_historyGrid = nullptr;
    QStandardItemModel m_historyModel;
    QMenu* m_branchesMenu = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    QMenu* m_historyMenu = nullptr;
};
