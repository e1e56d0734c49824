// The price-list window: the consolidated price rows of one price-list group or one
// distributor, searched by trade-name words or by international name, with one order
// quantity column per trading point, a statistics panel and the order history.
#pragma once

#include "core/DMServices.h"
#include "core/ReportServices.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/elided_label.h"
#include "kit/ui/form.h"
#include "ordering/OrderLines.h"
#include "ordering/OrderingWindows.h"
#include "ordering/PriceRowsModel.h"
#include "ordering/PriceSearch.h"

#include <QPointer>
#include <QStandardItemModel>
#include <QStringList>
#include <QTimer>
#include <map>
#include <optional>
#include <vector>

class QLineEdit;
class QRadioButton;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QStackedWidget;
class QFrame;
class QMenu;

class TFormPriceList : public kit::ui::Form, public IReportDataOwner, public IGridSortOrderOwner {
    Q_OBJECT
public:
    // One of groupId and distribId is positive, the other 0.
    TFormPriceList(const OrderingServices& services, int groupId, int distribId, QWidget* owner = nullptr);
    ~TFormPriceList() override;

    // The main window's tab tag for a group or a distributor.
    static int TabTagForGroup(int groupId) { return groupId - 1000000; }
    static int TabTagForDistrib(int distribId) { return distribId + 1000000; }
    // Open price-list windows (the last one closed saves the shared settings).
    static int OpenCount();

    // Searches now (the delay timer's event).
    void TimerDelayTimer();
    // Sort by a field: direction 1 ascending, 2 descending; reopen keeps the current row.
    void SetSortOrder(const QString& field, int direction, bool reopen);
    // A title click: a column sorted ascending sorts descending, any other ascending.
    void SetSortOrder(const QString& field, kit::ui::SortMarker before, bool reopen) override;
    QString SortField() const { return m_sortField; }
    int SortDirection() const { return m_direction; }

    // --- for the main window and tests ---
    QLineEdit* searchBox() const { return m_search; }
    // Reports: the shown price rows as "Прайс-лист"; the window's templates are keyed by
    // "Прайс-лист" whatever group or distributor it shows.
    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Прайс-лист"); }
    QMenu* printMenu() const { return m_printMenu; }
    // The settings popups of the price grid and of the order-history grid.
    QMenu* gridMenu() const { return m_gridMenu; }
    QMenu* historyMenu() const { return m_historyMenu; }
    kit::ui::DataGrid* historyGrid() const { return m_historyGrid; }
    // The order history panel: its title, its close button and the history grid.
    QWidget* historyPanel() const { return m_historyPanel; }
    // Shrinks the history panel to its least height (its close button).
    void closeHistoryPanel();

    kit::ui::DataGrid* grid() const { return m_grid; }
    TPriceRowsModel* rows() const { return m_model; }
    QTimer* delayTimer() { return &m_delay; }
    void setSearchByMnn(bool byMnn);
    QStringList searchHistory() const { return m_history; }
    // The advice shown when nothing was found (empty when the grid is shown).
    // The heading of the page shown instead of the grid (what was not found).
    QString queryText() const;
    QString adviceText() const;
    bool gridShown() const;
    QString deviationFirst(int row);   // DEV_FIRST text of a row ("" on the cheapest offer)
    QString deviationPrev(int row);
    int groupMarker(int row) const { return row >= 0 && row < int(m_markers.size()) ? m_markers[size_t(row)] : 0; }
    // The statistics figures on show: count, minimum, average, maximum.
    QStringList statisticsTexts() const;
    void setStatisticsShown(bool shown);
    // Branch filter: 0 all points, else one point id.
    void setBranchFilter(int pointId);
    int pointColumn(int pointId) const;   // grid column of the point, -1
    // Stores a quantity text typed into a point cell of a row (what the cell edit does).
    bool storeCell(int row, int pointId, const QString& text);
    // The hint of a shown cell: why a quantity is red (empty otherwise).
    QString cellHint(int viewRow, int column) const;

    void SearchHistoryItem(const QString& text);

signals:
    void searched();

protected:
    void onShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Coming back to the tab by the tab bar: the order may have changed meanwhile (an auto-order
    // placed, an order sent), so the rows and their quantities are read again.
    void showEvent(QShowEvent* event) override;

private:
    bool m_reloadPending = false;   // a reload of the current order waits to be shown
    bool m_shownOnce = false;
    void buildUi();
    void buildPointColumns();
    void fillBranchFilter();
    void showResultPanels();
    // Fetches and appends the next `count` rows of the last search not fetched yet (all of them
    // by default: a print, or a current row kept from among them).
    void completeRows(size_t count = SIZE_MAX);
    // The model row of a price row id, completing the rows when it may be among the rest; -1.
    int modelRowOfId(std::int64_t id);
    void currentRowChanged();
    void setMnnText(const QString& text);
    // The grid's least height: its titles and eight rows.
    void fitGridMinimum();
    void clearStatistics();
    void refreshStatistics(bool force);
    void refreshHistory();
    QVariant extraValue(int row, const QString& field);
    bool extraSet(int row, const QString& field, const QVariant& value);
    kit::ui::CellStyle cellStyleOf(int row, int column);
    OrderOffer offerOf(int row) const;
    int currentPointColumnOrFirst();
    void storePendingEdit();
    void routeLetterToSearch(const QString& letter);
    void saveSharedSettings();
    // Grid layouts: loaded at creation, stored when the last price-list window closes.
    void loadLayouts();
    void saveLayouts();
    // After a layout is applied: point columns, their sub-menu, the sort marker and the
    // supplier column of a one-distributor window.
    void layoutApplied();
    std::pair<QString, QString> deviations(int row);
    void loadDeviationPage(int row);
    int pointOfColumn(int column) const;
    // The working-conditions text of a distributor (codes read once per search).
    QString conditionsOf(int distribId);

    OrderingServices m_s;
    int m_groupId = 0;
    int m_distribId = 0;
    QString m_sortField = QStringLiteral("TRADE_NAME");
    int m_direction = 1;
    QString m_lastText = QStringLiteral("{2DFF9A24-3CF3-496C-93C7-F41927E7465B}");
    bool m_lastByName = true;
    std::uint64_t m_searchCount = 0;   // searches run (the same text again runs none)
    // The last search was answered by a name index older than the rows (see NameIndexNotice).
    bool m_searchOutdated = false;
    // The version of the name index held when the shown rows were searched (-1: none).
    std::int64_t m_shownIndexVersion = -1;
    QStringList m_history;
    std::vector<int> m_markers;
    // The rest of the last search, fetched page by page as the grid is scrolled (completeRows).
    std::vector<std::int64_t> m_pendingIds;
    PriceSearchRequest m_pendingRequest;
    std::pair<int, int> m_statsKey{-1, -1};
    QColor m_noRegColor;
    std::vector<TradingPoint> m_points;
    std::map<int, std::pair<QString, QString>> m_devCache;
    bool m_statsShown = true;
    // The searched group includes no price list (an empty "Избранные прайс-листы", say).
    bool m_groupWithoutLists = false;
    std::map<int, int> m_conditions;   // distributor id -> working-conditions code
    bool m_routingLetter = false;      // a letter typed on the grid is on its way to the search box
    // The status line tells why a typed quantity was refused while it applies.
    QuantityRefusalNotice m_refusal;

    QTimer m_delay;
    QTimer m_editTimer;
    QLineEdit* m_search = nullptr;
    QRadioButton* m_byName = nullptr;
    QRadioButton* m_byMnn = nullptr;
    QToolButton* m_back = nullptr;
    QMenu* m_backMenu = nullptr;
    QComboBox* m_branch = nullptr;
    QComboBox* m_assGroups = nullptr;
    QFrame* m_statsPanel = nullptr;
    QLabel* m_statCount = nullptr;
    QLabel* m_statMin = nullptr;
    QLabel* m_statAvg = nullptr;
    QLabel* m_statMax = nullptr;
    QPushButton* m_mnnLabel = nullptr;
    QLabel* m_markGv = nullptr;
    QLabel* m_markMc = nullptr;
    QLabel* m_markAm = nullptr;
    kit::ui::ElidedLabel* m_rowInfo = nullptr;
    QStackedWidget* m_stack = nullptr;
    kit::ui::ElidedLabel* m_queryText = nullptr;
    QLabel* m_advice = nullptr;
    QPushButton* m_btnDownload = nullptr;
    QPushButton* m_btnDistribs = nullptr;
    QPushButton* m_btnExpected = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    TPriceRowsModel* m_model = nullptr;
    QMenu* m_printMenu = nullptr;
    kit::ui::DataGrid* m_historyGrid = nullptr;
    QWidget* m_historyPanel = nullptr;
    QStandardItemModel m_historyModel;
    QMenu* m_branchesMenu = nullptr;
    QMenu* m_gridMenu = nullptr;
    QMenu* m_historyMenu = nullptr;
    QWidget* m_editor = nullptr;
    // Every cell editor that has this window's handlers, the current one and those the grid
    // has closed but not yet deleted: the destructor takes the handlers off each.
    std::vector<QPointer<QWidget>> m_editors;
    // Whether the layout shows "Поставщик": a one-distributor window hides it but stores it as found.
    bool m_layoutShowsDistrib = true;
};
