// "Актуальность прайс-листов": the distributors with price lists, which of them were loaded
// today and which have a newer list on the server; re-read from the server every 5 minutes
// while the window is open.
#pragma once

#include "core/ReportServices.h"
#include "kit/fb/database.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class TDM;
class TDataPrices;
class QAction;
class QLabel;
class QMenu;

struct DistribInfoServices {
    TDM* dm = nullptr;
    TDataPrices* prices = nullptr;
    // The client configuration list from the server; nothing when the server cannot be reached.
    // A transport failure (a time-out) raises with the transport's message.
    std::function<std::optional<QStringList>()> fetchConfig;
    // Opens (or activates) the distributor's price-list tab.
    std::function<void(int distribId)> openPriceList;
};

// The status list: distributors with price positions, by name, with ACTUAL_PRICE (1 when the
// last price list was loaded later than yesterday).
QString DistribInfoSql();

// Whether the server has another price list than the local one: the configuration's value for
// "p" + code differs from the stored name. Without a list read (`conf` empty and never read)
// nobody is flagged.
bool ServerHasNewerPrice(const QStringList& conf, bool confRead, const QString& distribCode, const QString& lastPriceList);

class TfrmDistribInfo : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    static constexpr int RefreshIntervalMs = 300000;

    explicit TfrmDistribInfo(DistribInfoServices services, QWidget* parent = nullptr);
    ~TfrmDistribInfo() override;

    // The timer's event, "Обновить" and the show: reads the configuration, reopens the list
    // keeping the current row and starts the timer again (also after an error).
    void refresh();
    // Double click and "Прайс-лист": the current distributor's price list.
    void openCurrentPriceList();

    bool isNewerOnServer(int modelRow) const;
    bool isFresh(int modelRow) const;

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Актуальность прайс-листов"); }

    kit::ui::DataGrid* grid() const { return m_grid; }
    kit::fb::TableModel* rows() const { return m_model; }
    QTimer* refreshTimer() { return &m_timer; }
    QLabel* flagText() const { return m_flagText; }
    QLabel* flagPicture() const { return m_flagPicture; }
    QAction* refreshAction() const { return m_refresh; }
    // Whether the flag was raised since the window was shown (the labels may be hidden with
    // the whole window).
    bool flagRaised() const { return m_flagRaised; }

protected:
    void onShow() override;
    void onHide() override;

private:
    void reopen();
    void raiseFlag();
    kit::ui::CellStyle statusStyle(int modelRow) const;

    DistribInfoServices m_s;
    QTimer m_timer;
    QStringList m_conf;
    bool m_confRead = false;
    bool m_flagRaised = false;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    kit::fb::MemTable m_table;
    kit::ui::DataGrid* m_grid = nullptr;
    kit::fb::TableModel* m_model = nullptr;
    QLabel* m_flagPicture = nullptr;
    QLabel* m_flagText = nullptr;
    QAction* m_refresh = nullptr;
    QAction* m_print = nullptr;
    QMenu* m_printMenu = nullptr;
    QMenu* m_rowMenu = nullptr;
};
