// The order-sending window "Подготовка к отправке": the current order summed per distributor
// and delivery point, the parts to send ticked, a comment per part, and the sending log.
#pragma once

#include "kit/text/decimal.h"
#include "kit/ui/form.h"
#include "ordering/OrderSending.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace ordering {

class TfrmEditComment;

// One part of the order in the summary: a distributor's lines for one point.
struct SummaryPart {
    bool toSend = false;
    kit::Decimal sum = kit::Decimal::fromScaled(0, 2);
    kit::Decimal minSum;  // the minimum order sum of the point at the distributor
    QString comment;
    // Drawn red: a sum above 0 below a minimum above 0.
    bool belowMinimum() const { return sum > kit::Decimal() && minSum > kit::Decimal() && minSum > sum; }
};

struct SummaryRow {
    std::int64_t distribId = 0;
    QString distribName, priceDate, lastPrice, distribCode;
    bool newerOnServer = false;   // the freshness list names another price file
    std::map<std::int64_t, SummaryPart> parts;  // every point of the order
};

struct OrderSummary {
    std::vector<std::int64_t> points;           // ascending
    std::map<std::int64_t, QString> pointNames; // NAME_POINT of TBL_TORG_POINTS
    std::vector<SummaryRow> rows;               // sorted by distributor name
};

// What the clerk is told when "Отправить" finds the current order empty.
extern const QString EmptyOrderMessage;

// The summary of the current order lines (parts ticked where their sum is not 0).
OrderSummary BuildOrderSummary(TDM& dm, const std::vector<OrderLine>& lines, const QDate& today);

// Marks the rows whose distributor has a newer price file on the server than its stored one:
// the list's value for "p" + code is not empty and differs from LAST_PRICE_LIST.
void MarkNewerPriceLists(OrderSummary& summary, const QStringList& freshnessList);

// The freshness text of a price-list time: today the time, yesterday "Вчера в " and the time,
// the day before "Позавчера в " and the time, any other day "d Месяца".
QString PriceDateText(const QDateTime& priceTime, const QDate& today);

// What the window needs from the exchange module and the data module.
struct PrepareOrderHooks {
    // Connects for the exchange (showing its own message on failure); false sends nothing.
    std::function<bool()> connect;
    std::function<void()> disconnect;
    // Reloads the current order with reconciliation.
    std::function<void()> reloadOrder;
    // The comment dialog (created once by the program); null: comments are typed in the cell.
    TfrmEditComment* commentDialog = nullptr;
    // Today, for the freshness texts; default: the current date.
    std::function<QDate()> today;
    // The freshness list: name=value lines, "p" + distributor code = the newest price file on
    // the server (the client configuration list). Empty or unset: nothing is known to be newer.
    std::function<QStringList()> freshnessList;
};

class TFormPrepareOrder : public kit::ui::Form {
    Q_OBJECT
public:
    // The result with which a double click closes the window.
    static constexpr int ResultShowDistrib = 7;

    TFormPrepareOrder(OrderSendingContext ctx, PrepareOrderHooks hooks, QWidget* parent = nullptr);
    ~TFormPrepareOrder() override;

    // The summary shown (rebuilt at every show).
    OrderSummary& summary() { return m_summary; }
    // DistribID of the current row (0 when there is none).
    std::int64_t DistribID() const;

    // Only the sums: the page "Ход отправки" and "Отправить" are hidden ("Сумма заказа").
    void setSumsOnly();
    bool sumsOnly() const { return m_sumsOnly; }

    // "Отправить": sends the ticked parts, once per opening.
    void sendOrders();
    // A click on the title of a point's "Отправлять" column.
    void invertPoint(std::int64_t pointId);
    // The ellipsis button of a comment cell.
    void editComment(int row, std::int64_t pointId);

    // Sends one part (see OrderSender::SendOrders); the order is read first when needed.
    int SendOrders(std::int64_t distribId, std::int64_t pointId, const QString& comment);
    const QString& lastError() const { return m_sender->lastError(); }

    // The log of "Ход отправки".
    QStringList logLines() const;
    QPushButton* sendButton() const { return m_send; }
    QPushButton* cancelButton() const { return m_cancel; }
    QTableWidget* grid() const { return m_grid; }
    // The bottom panel's notice of a newer price list (shown when a row has the marker).
    QWidget* newerPriceNotice() const { return m_newerNotice; }
    // "Перераспределить заказ" for the current row.
    void redistribute();

    // Lets the connector library of a distributor send its pending data (used by the full
    // update without a window).
    static int SendDataToDistrib(TDM& dm, ProgramSettings& settings, std::int64_t distribId)
    {
        return ordering::SendDataToDistrib(dm, settings, distribId);
    }

protected:
    void onShow() override;
    // Follows the grid's width with the comment columns.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool isCommentColumn(int column);
    void fitCommentColumns();
    void buildSummary();
    void buildGrid();
    void refreshTicks();
    void log(const QString& line);

    OrderSendingContext m_ctx;
    PrepareOrderHooks m_hooks;
    std::unique_ptr<OrderSender> m_sender;
    OrderSummary m_summary;
    QTabWidget* m_pages = nullptr;
    QTableWidget* m_grid = nullptr;
    QListWidget* m_log = nullptr;
    QLabel* m_totals = nullptr;
    QWidget* m_newerNotice = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_building = false;
    bool m_orderLoaded = false;
    bool m_sumsOnly = false;
};

// "Отправить заказ" towards the distributors: shows the window modally and returns the
// distributor whose lines the user asked to see (double click, result 7), otherwise 0.
int ShowPrepareOrder(OrderSendingContext ctx, PrepareOrderHooks hooks, QWidget* parent = nullptr);
// "Сумма заказа": the same window, modally, showing only the sums.
void ShowOrderSums(OrderSendingContext ctx, PrepareOrderHooks hooks, QWidget* parent = nullptr);

}  // namespace ordering
