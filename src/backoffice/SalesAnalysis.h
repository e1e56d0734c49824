// The sales and stock analyses: the statements of the day totals, the check lines of a day, the
// goods sold in a period and the stock at a date, the shortage list made from the goods sold,
// and the pure pieces of the chart (series per cashier, their colours, row colours by age).
#pragma once

#include "kit/text/decimal.h"

#include <QColor>
#include <QDate>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace kit::fb {
class Database;
class Transaction;
}

namespace backoffice {

// Day totals per cashier (parameters DS, DE: whole days, both included). Only closed checks
// (STATE_CHECK = 3) whose pay type counts on the cash register (USE_KKM = 1) are summed;
// COUNT_CHECKS counts every check of that cashier and day. PROC_NAC and AVG_CHECK are empty
// when their base is zero.
QString DayTotalsSql();
// The same rows grouped without the margin procedure: the baseline the benchmark compares with.
QString DayTotalsBareSql();

// The lines of the sales (closed register checks, core::SaleCheckCondition) of one cashier
// (USER_ID) on one day (DATE_SALE): the lines behind the day's sums. With saledOnly only lines of stock lines whose balance is below 1.
QString CheckLinesSql(bool saledOnly);

// Goods sold in the period (DS, DE; closed register checks only), by trade name and producer: QNT and QNT_BALANCE summed over
// the distinct stock lines sold (a stock line sold in several checks counts once).
QString GoodsSoldSql();

// The stock at a date (DT_TO) of one storage (STORAGE_ID, 0 = all): lines of posted incoming
// documents dated up to the date, less the closed sales up to the end of that day, kept when at
// least nine tenths of one portion remain.
QString StockAtDateSql();

// Makes the shortage list of the goods sold in the period whose stock lines have run out
// (summed balance of the distinct stock lines 0 or less), the quantity being the summed incoming
// quantity. The header and its lines are written in one transaction. Returns the header id.
std::int64_t MakeShortageFromSales(kit::fb::Database& db, const QDate& from, const QDate& to, int pointId,
                                   int userId);
inline const QString ShortageFromSalesSubject = QStringLiteral("Из анализа продаж");

// The chart.
enum class ChartValue { Margin = 0, Sales = 1, Checks = 2 };
// The colour of the n-th series (from 0); none past the table (the chart's default).
std::optional<QColor> SeriesColour(int n);

struct DayTotal {
    QString userName;
    QDate day;
    kit::Decimal fullSumm;
    kit::Decimal sumMargin;
    int countChecks = 0;
};
struct ChartSeries {
    QString title;
    std::optional<QColor> colour;
    QList<QPair<QString, double>> bars;   // label (the day as text), value
};
// One series per cashier (by exact user name, in order of first appearance), one bar per row.
QList<ChartSeries> BuildChartSeries(const QList<DayTotal>& rows, ChartValue value);

// Row colours of the stock analysis by days in storage: background and, when set, text colour.
struct AgeColours {
    std::optional<QColor> background;
    std::optional<QColor> text;
};
AgeColours StockAgeColours(int daysInStorage);

// The text the caption of the terminal's missing note and its start parameter.
QString TradingTerminalPath(const QString& programDir);
QString TradingTerminalArgument(const QString& databaseName);

} // namespace backoffice
