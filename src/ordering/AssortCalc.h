// The assortment structure's data and calculations, without windows: the structure list with
// its filters, the quantities derived from the stock bounds, the statistics and day rows of
// one row, and the three calculations (need of a storage, turnover analysis, ABC/XYZ groups).
//
// Every calculation runs in one transaction of its own: it is committed at the end and rolled
// back when anything fails, so no table is left half written.
#pragma once

#include "kit/text/decimal.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kit::fb {
class Database;
class Transaction;
class MemTable;
}

namespace assort {

// --- sample standard deviation ------------------------------------------------------------

// Kept incrementally (count, mean, sum of squared deviations) in double precision.
class RunningDeviation {
public:
    void add(double x);
    // Adds `count` zeros.
    void addZeros(int count);
    int count() const { return m_n; }
    // The sample standard deviation: sqrt(M2 / (n - 1)) when n > 1 and that variance is above
    // 0, else 0.
    double deviation() const;

private:
    int m_n = 0;
    double m_mean = 0;
    double m_m2 = 0;
};

// Periods longer than this many days are measured by the week.
inline constexpr int LongPeriodDays = 60;

// How evenly a good sells, in percent: the coefficient of variation (sample standard deviation
// divided by the mean, x 100) of the quantities sold on each day from `from` to `to`
// inclusive (days without sales count 0). A period longer than LongPeriodDays is measured in
// whole weeks counted back from `to` (the days before the earliest whole week are left out).
// nullopt when nothing was sold: there is no demand to measure.
std::optional<double> DemandVariation(const std::map<QDate, double>& soldByDay, const QDate& from, const QDate& to);

// The calculations know a good by its reference-catalogue ids (SDT_TRANDE_NAME_ID,
// SDT_PRODUCER_ID), which a stock line gets only once the goods upload has matched it. The
// number of goods (trade names) sold since `from` from stock lines not matched yet: their sales
// are left out of the calculations.
int UnmatchedSoldGoods(kit::fb::Database& db, const QDate& from);
inline const QString MsgUnmatchedGoods = QStringLiteral(
    "Продажи товаров, ещё не сопоставленных со справочником (%1), не вошли в расчет. "
    "Выгрузите товары на сервер для сопоставления и повторите расчет.");

// The XYZ letter of a variation: "X" at most 10 %, "Y" at most 25 %, else "Z"; "Z" without sales.
QString XyzLetter(std::optional<double> variation);

// --- shared values ---------------------------------------------------------------------------

// The default storage: the largest TBL_TORG_POINTS.ID with DEFAULT_STORAGE = 1; 0 when none.
int DefaultStorage(kit::fb::Transaction& tr);
// The database's current date.
QDate DatabaseToday(kit::fb::Transaction& tr);

// --- the structure list ------------------------------------------------------------------------

enum class ListFilter { All = 0, Configured = 1, NotConfigured = 2, NeedOrder = 3, Excluded = 4 };

struct ListOptions {
    QString search;               // the search box; empty: no search
    ListFilter filter = ListFilter::All;
    bool showAll = false;         // "Отображать все": no condition on stock or calculated order
    bool byProfit = false;        // ordered by PROFIT_ITEM descending first
};

// The rows of the list: every structure row with at least one line of a posted invoice of the
// default storage (BALANCE is the sum of their balances), with its names.
kit::fb::MemTable ReadList(kit::fb::Transaction& tr, const ListOptions& options);

// Quantities from the bounds for the listed rows (at opening): where BALANCE_MIN is at least
// the stock and above 0, QNT_NEED := BALANCE_MAX - stock (whole numbers, never below 0).
// Returns the number of rows stored.
int DeriveQuantities(kit::fb::Transaction& tr, kit::fb::MemTable& list);
// BALANCE_MAX - stock as whole numbers, never below 0.
kit::Decimal QuantityFromBounds(const kit::Decimal& balanceMax, const kit::Decimal& balance);

// Stores the row of the list (update-or-insert on the pair of ids).
void StoreRow(kit::fb::Transaction& tr, const kit::fb::MemTable& list, int row);

// --- one row: statistics and day rows --------------------------------------------------------

struct SalesStatistics {
    int daysCount = 0;            // DAYS_COUNT: days with a sale
    kit::Decimal quantity;        // COUN_SALE
    kit::Decimal profit;          // PROFIT
    kit::Decimal sum;             // SUM_SALE
    kit::Decimal maxPrice;        // MAX_PRICE_SALE
    kit::Decimal minPrice;        // MIN_PRICE_SALE
};
// Sales of the trade name (any producer) over the last `days` days.
SalesStatistics ReadStatistics(kit::fb::Transaction& tr, int tradeNameId, int days);

struct DayRow {
    QDate day;
    kit::Decimal receipts;
    kit::Decimal sales;           // negated
    kit::Decimal stock;           // at the end of the day
};
// One row per day from today - days to yesterday: receipts into the storage, sales from its
// stock lines and the stock at the end of the day.
std::vector<DayRow> ReadDayRows(kit::fb::Transaction& tr, int storageId, int tradeNameId,
                                std::optional<int> producerId, int days, const QDate& today);

// --- the calculations --------------------------------------------------------------------------

// Copies the sales of the last `days` days (posted invoices, checks of state 3, pay types 1
// and 2) into TBL_SALES, each with the storage of the invoice it was sold from.
void CopySales(kit::fb::Database& db, int days);

struct NeedParams {
    bool byProducer = false;      // BY_FABR
    int salesPeriod = 30;         // SALES_PERIOD
    int needPeriod = 7;           // NEED_PERIOD
    int storageId = 0;            // STORAGE_ID
};
// The need of one storage from its copied sales into TBL_ANALIZ_SALES.
void CalcNeed(kit::fb::Database& db, const NeedParams& p);

struct AnalyzeParams {
    int days = 30;                // COL_DAYS
    int stockDays = 7;            // NEED_DAYS
};
// The turnover analysis of the enabled structure rows; `row(maxCount, currRec)` after each
// analysed row.
void Analyze(kit::fb::Database& db, const AnalyzeParams& p,
             const std::function<void(int maxCount, int currRec)>& row = {});

// The turnover figures of one row from its opening stock and its day movements, as Analyze
// computes them (NUMERIC(15,4) intermediates).
struct TurnoverInput {
    kit::Decimal openingStock;
    std::vector<kit::Decimal> receipts;   // per day, oldest first
    std::vector<kit::Decimal> sales;
    kit::Decimal balance;                 // B
    kit::Decimal margin;                  // WALRUS
    int stockDays = 7;                    // S
};
struct TurnoverResult {
    int days = 0;
    kit::Decimal averageStock, turnoverDays, turnoverCount, avgOut, need, profitItem;
};
TurnoverResult Turnover(const TurnoverInput& in);

// The ABC groups by quantity, sum and margin and the XYZ group of the structure rows from the
// sales of the period (both days included).
void AbcAnalysis(kit::fb::Database& db, const QDate& from, const QDate& to);

// Exact division as the database does it: the result has the sum of the scales, cut towards
// zero.
kit::Decimal DivideAsDatabase(const kit::Decimal& a, const kit::Decimal& b);

// The colour of a grid cell: `field` the column's field, `text` its text, `need` the row's
// QNT_NEED. nullopt: the grid's own colour.
struct CellColour {
    int r = 0, g = 0, b = 0;
    bool window = false;          // the window colour
};
std::optional<CellColour> ColourOf(const QString& field, const QString& text, const kit::Decimal& need);

// The shortage list of type 2 "Из структуры ассортимента" from QNT_NEED (analysed = false) or
// QNT_NEED_ANALIZ (analysed = true) of the structure rows above 0; the new header id.
std::int64_t MakeShortageList(kit::fb::Database& db, bool analysed, int serverPointId, int ownerId);

// The sums that enable the items of "Сформировать заказ": SUM(QNT_NEED_ANALIZ), SUM(QNT_NEED)
// over the enabled rows.
std::pair<kit::Decimal, kit::Decimal> OrderSums(kit::fb::Transaction& tr);

// Adds the goods sold in the period that are not yet in the structure; the number added.
int AddFromSales(kit::fb::Database& db, const QDate& from, const QDate& to);

} // namespace assort
