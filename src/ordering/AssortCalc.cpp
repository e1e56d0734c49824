/*
 * Calculates stock needs, turnover and ABC/XYZ groups for the assortment structure, from posted
 * invoices and sale checks in a Firebird database. The large calculations follow one pattern: SQL
 * gathers sums, C++ ranks or accumulates them, and prepared updates write the results back before
 * a single commit. Functions that take a Database own their transaction, while those that take a
 * Transaction leave the commit to the caller. CopySales fills the table that CalcNeed reads, so it
 * has to run first. Amounts are kept as decimals rounded to four places between steps; doubles
 * serve variation and ranking scores.
 */
#include "ordering/AssortCalc.h"

#include "core/SaleChecks.h"
#include "kit/fb/database.h"
#include "kit/fb/memtable.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <unordered_map>

using kit::Decimal;
using kit::fb::Dataset;
using kit::fb::Statement;
using kit::fb::Transaction;
using kit::fb::Value;

namespace assort {

// --- sample standard deviation ------------------------------------------------------------------

void RunningDeviation::add(double x)
{
    // Welford's method: mean and squared deviations are updated value by value, with no list kept.
    // The last factor uses the mean already updated, so the order of these lines matters. From
    // zero, adding 2 and then 4 gives mean 3 and a sum of squares of 2 * (4 - 3) = 2.
    ++m_n;
    const double delta = x - m_mean;
    m_mean += delta / m_n;
    m_m2 += delta * (x - m_mean);
}

void RunningDeviation::addZeros(int count)
{
    // Zeros are real observations: they raise the count and pull the mean towards 0. A count of
    // zero or less adds nothing.
    for (int i = 0; i < count; ++i)
        add(0.0);
}

double RunningDeviation::deviation() const
{
    // Divides by n - 1, the sample form, so fewer than two values give 0. For 2 and 4 the variance
    // is 2 / 1 and the deviation about 1.41.
    const double variance = m_n > 1 ? m_m2 / (m_n - 1) : 0.0;
    return variance > 0 ? std::sqrt(variance) : 0.0;
}

// Deviation as a percentage of the mean, with both ends of the period included and days without
// sales counted as 0. There is no value when the period is empty or the total is not positive.
// Counted values 2 and 4 have mean 3 and deviation 1.41, which gives about 47.1.
std::optional<double> DemandVariation(const std::map<QDate, double>& soldByDay, const QDate& from, const QDate& to)
{
    const qint64 days = from.daysTo(to) + 1;
    if (days <= 0)
        return std::nullopt;
    const auto soldOn = [&](const QDate& d) {
        const auto it = soldByDay.find(d);
        return it == soldByDay.end() ? 0.0 : it->second;
    };
    RunningDeviation d;
    double total = 0;
    if (days > LongPeriodDays) {
        // Long periods are compared by whole weeks, counted back from the last day. Leftover days
        // at the start are dropped: 100 days make 14 weeks and leave out the earliest 2.
        for (qint64 week = 0; week < days / 7; ++week) {
            double sum = 0;
            for (int i = 0; i < 7; ++i)
                sum += soldOn(to.addDays(-(week * 7 + i)));
            d.add(sum);
            total += sum;
        }
    } else {
        for (QDate day = from; day <= to; day = day.addDays(1)) {
            d.add(soldOn(day));
            total += soldOn(day);
        }
    }
    if (d.count() == 0 || !(total > 0))
        return std::nullopt;
    const double mean = total / d.count();
    return d.deviation() / mean * 100;
}

// The limits are inclusive: exactly 10 is "X" and exactly 25 is "Y". No variation, meaning no
// positive sales, falls in with the most uneven group.
QString XyzLetter(std::optional<double> variation)
{
    if (!variation)
        return QStringLiteral("Z");
    return *variation <= 10 ? QStringLiteral("X") : (*variation <= 25 ? QStringLiteral("Y") : QStringLiteral("Z"));
}

// --- decimals as the database computes them -----------------------------------------------------

namespace {

const Decimal Zero4 = Decimal::fromScaled(0, 4);

// Gives 1 for zero or a negative n. The 128-bit type holds powers that a 64-bit integer could not.
__int128 pow10(int n)
{
    __int128 r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// A value kept in a NUMERIC(15,4) variable: more places are rounded half away from zero.
Decimal n4(const Decimal& v)
{
    // Truncating to four places drops nothing here, since that branch is for values with four
    // places or fewer.
    return v.scale() > 4 ? v.withScaleRounded(4) : v.withScaleTruncated(4);
}

// SQL sums are null when no row matched, and that counts as zero here. The scale applies to this
// zero alone; a present value keeps the scale it came with.
Decimal dec(const Value& v, int scale = 4)
{
    return v.isNull() ? Decimal::fromScaled(0, scale) : v.asDecimal();
}

// Pairs of catalogue ids as map keys.
std::int64_t pairKey(std::int64_t trade, std::int64_t producer)
{
    // The trade id takes the upper 32 bits and the producer id the lower, so both must fit in 32
    // bits for the key to be unique. The mask stops a negative producer id from spilling into the
    // trade half: trade 1 with producer 2 gives 4294967298.
    return (trade << 32) ^ (producer & 0xffffffffLL);
}

QDateTime midnight(const QDate& d)
{
    // Check dates are timestamps, so day limits are passed as the first moment of a day, and an
    // upper limit is compared with "<" against the following day.
    return QDateTime(d, QTime(0, 0));
}

} // namespace

// Division with the database's result scale, the sum of both scales up to MaxScale, cutting off
// further digits instead of rounding. 10.0000 at scale 4 divided by 3 at scale 0 keeps scale 4:
// 100000 / 3 = 33333, which reads 3.3333. Throws on a zero divisor, so callers test for zero first
// where zero can occur.
Decimal DivideAsDatabase(const Decimal& a, const Decimal& b)
{
    if (b.isZero())
        throw std::runtime_error("Деление на ноль.");
    const int scale = std::min(Decimal::MaxScale, a.scale() + b.scale());
    // a/b at scale s: A * 10^(sb + s - sa) / B.
    const int exp = b.scale() + scale - a.scale();
    const __int128 q = (__int128(a.units()) * pow10(exp)) / __int128(b.units());
    return Decimal::fromScaled(std::int64_t(q), scale);
}

// --- shared values -------------------------------------------------------------------------------

int DefaultStorage(Transaction& tr)
{
    // If several points carry the flag, the highest ID wins. The aggregate returns a row even when
    // none does, and its value is then null.
    return kit::fb::queryValue(tr, QStringLiteral("SELECT MAX(ID) FROM TBL_TORG_POINTS WHERE DEFAULT_STORAGE = 1"))
        .asInt();
}

QDate DatabaseToday(Transaction& tr)
{
    // Taken from the server, not from this computer, so that days counted in C++ agree with
    // CURRENT_DATE inside the SQL.
    return kit::fb::queryValue(tr, QStringLiteral("SELECT CURRENT_DATE FROM RDB$DATABASE")).asDate();
}

// --- the structure list ----------------------------------------------------------------------------

kit::fb::MemTable ReadList(Transaction& tr, const ListOptions& o)
{
    // The stock subquery is an inner join, so a pair without a posted invoice line in the default
    // storage is not listed, even with showAll. Names are joined loosely: a row whose name is
    // missing from the catalogue still appears.
    QString sql = QStringLiteral(
        "SELECT SA.ID, SA.TRADE_NAME_ID, SA.PRODUCER_ID, TN.TRADE_NAME, FN.FABR_NAME AS PRODUCER, "
        "SA.BALANCE_MIN, SA.BALANCE_MAX, B.BALANCE, SA.QNT_NEED, SA.QNT_NEED_ANALIZ, SA.WALRUS, SA.PROFIT_ITEM, "
        "SA.TURNOVER_DAYS, SA.TURNOVER_COUNT, SA.GROUP_QNT_A, SA.GROUP_MARGIN_A, SA.GROUP_SUMM_A, SA.GROUP_XYZ, "
        "SA.ENABLE, SA.DAYS_OF_SALE, SA.AVG_STORE, SA.AVG_OUT "
        "FROM TBL_STRUCT_ASSORT SA "
        "JOIN (SELECT PL.SDT_TRANDE_NAME_ID AS T, PL.SDT_PRODUCER_ID AS P, SUM(PL.QNT_BALANCE) AS BALANCE "
        "FROM TBL_PRIHOD_DOC_LINES PL JOIN TBL_PRIHOD_DOC D ON (D.ID = PL.PRIHOD_DOC_ID) "
        "WHERE D.STATUS_NAKLAD = 3 AND D.STORAGE_ID = :STORAGE AND PL.SDT_TRANDE_NAME_ID IS NOT NULL "
        "GROUP BY 1, 2) B ON (B.T = SA.TRADE_NAME_ID AND B.P = SA.PRODUCER_ID) "
        "LEFT JOIN TBL_TRADE_NAME TN ON (TN.SERVER_ID = SA.TRADE_NAME_ID) "
        "LEFT JOIN TBL_FABR_NAME FN ON (FN.SERVER_ID = SA.PRODUCER_ID) ");
    sql += o.filter == ListFilter::Excluded ? QStringLiteral("WHERE SA.ENABLE = 0 ") : QStringLiteral("WHERE SA.ENABLE = 1 ");
    const QString search = o.search.trimmed();
    // CONTAINING ignores case. The parameter exists in the text just when there is something to
    // search for, so it is bound under the same condition below.
    if (!search.isEmpty())
        sql += QStringLiteral("AND TN.TRADE_NAME CONTAINING :SEARCH ");
    switch (o.filter) {
    case ListFilter::Configured:
        sql += QStringLiteral("AND COALESCE(SA.BALANCE_MIN,0) > 0 AND COALESCE(SA.BALANCE_MAX,0) > 0 ");
        break;
    case ListFilter::NotConfigured:
        sql += QStringLiteral("AND (COALESCE(SA.BALANCE_MIN,0) <= 0 OR COALESCE(SA.BALANCE_MAX,0) < 0) ");
        break;
    case ListFilter::NeedOrder:
        sql += QStringLiteral("AND ((COALESCE(SA.QNT_NEED,0) > 0) OR (COALESCE(SA.QNT_NEED_ANALIZ,0) > 0)) ");
        break;
    default:
        break;
    }
    // Without showAll a row needs stock on hand or an analysed need, which keeps sold-out goods
    // visible while they still have to be ordered.
    if (!o.showAll)
        sql += QStringLiteral("AND (COALESCE(B.BALANCE, 0) > 0 OR SA.QNT_NEED_ANALIZ > 0) ");
    sql += QStringLiteral("ORDER BY ");
    // Profit goes in front of the names, which then order the rows of equal profit.
    if (o.byProfit)
        sql += QStringLiteral("SA.PROFIT_ITEM DESC, ");
    sql += QStringLiteral("TN.TRADE_NAME, FN.FABR_NAME");

    Statement st(tr, sql);
    st.set(u"STORAGE", DefaultStorage(tr));
    if (!search.isEmpty())
        st.set(u"SEARCH", search);
    auto ds = st.open();
    kit::fb::MemTable table;
    table.appendFrom(*ds);
    return table;
}

// Both amounts are rounded to whole units before the subtraction, so the result is whole. A
// maximum of 10 with a balance of 3.6 gives 10 - 4 = 6; a balance above the maximum gives 0.
Decimal QuantityFromBounds(const Decimal& balanceMax, const Decimal& balance)
{
    const Decimal q = balanceMax.withScaleRounded(0) - balance.withScaleRounded(0);
    return q.isNegative() ? Decimal::fromInt(0) : q;
}

// Fills the need of rows whose stock has fallen to the minimum or below, in the list and in the
// table together so that both show the same figure. Returns the number of rows written.
int DeriveQuantities(Transaction& tr, kit::fb::MemTable& list)
{
    int stored = 0;
    // One prepared statement for all rows: the list may hold thousands.
    Statement st(tr, QStringLiteral("UPDATE TBL_STRUCT_ASSORT SET QNT_NEED = :Q WHERE ID = :ID"));
    for (int r = 0; r < list.rowCount(); ++r) {
        const Decimal min = dec(list.value(r, "BALANCE_MIN"));
        const Decimal balance = dec(list.value(r, "BALANCE"));
        // A minimum of 0 or null means no bound was set, so the row keeps the need it had. With
        // minimum 5, maximum 10 and balance 5, the row qualifies and 5 is stored.
        if (min >= balance && min > Zero4) {
            const Decimal q = QuantityFromBounds(dec(list.value(r, "BALANCE_MAX")), balance);
            list.setValue(r, "QNT_NEED", q);
            st.set(u"Q", q).set(u"ID", list.value(r, "ID")).execute();
            ++stored;
        }
    }
    return stored;
}

// Updates the row of the same trade name and producer, or inserts one. The ID in the list plays no
// part in the match.
void StoreRow(Transaction& tr, const kit::fb::MemTable& list, int row)
{
    Statement st(tr, QStringLiteral(
        "UPDATE OR INSERT INTO TBL_STRUCT_ASSORT (TRADE_NAME_ID, PRODUCER_ID, BALANCE_MIN, BALANCE_MAX, ENABLE, "
        "QNT_NEED, QNT_NEED_ANALIZ, WALRUS, TURNOVER_DAYS, TURNOVER_COUNT, PROFIT_ITEM, DAYS_OF_SALE) "
        "VALUES (:TRADE_NAME_ID, :PRODUCER_ID, :BALANCE_MIN, :BALANCE_MAX, :ENABLE, :QNT_NEED, :QNT_NEED_ANALIZ, "
        ":WALRUS, :TURNOVER_DAYS, :TURNOVER_COUNT, :PROFIT_ITEM, :DAYS_OF_SALE) MATCHING (TRADE_NAME_ID, PRODUCER_ID)"));
    auto v = [&](const char* f) { return list.value(row, f); };
    st.set(u"TRADE_NAME_ID", v("TRADE_NAME_ID"));
    st.set(u"PRODUCER_ID", v("PRODUCER_ID"));
    // Null quantities are stored as 0, whereas the analysis columns further down go in as they
    // are, nulls included.
    for (const char* f : {"BALANCE_MIN", "BALANCE_MAX", "QNT_NEED", "QNT_NEED_ANALIZ"})
        st.set(f, dec(v(f)));
    // A row that says nothing about being enabled is stored as enabled.
    st.set(u"ENABLE", v("ENABLE").isNull() ? Value(1) : v("ENABLE"));
    for (const char* f : {"WALRUS", "TURNOVER_DAYS", "TURNOVER_COUNT", "PROFIT_ITEM", "DAYS_OF_SALE"})
        st.set(f, v(f));
    st.execute();
}

// --- one row ---------------------------------------------------------------------------------------

SalesStatistics ReadStatistics(Transaction& tr, int tradeNameId, int days)
{
    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT COUNT(DISTINCT CAST(C.DT_CHECK AS DATE)) AS DAYS_COUNT, SUM(CL.QNT_SALE) AS COUN_SALE, "
        "SUM((CL.PRICE_WITH_DISCOUNT * CL.QNT_SALE) - (PL.PRICE_DISTR * CL.QNT_SALE)) AS PROFIT, "
        "SUM(CL.PRICE_WITH_DISCOUNT * CL.QNT_SALE) AS SUM_SALE, MAX(CL.PRICE_WITH_DISCOUNT) AS MAX_PRICE_SALE, "
        "MIN(CL.PRICE_WITH_DISCOUNT) AS MIN_PRICE_SALE "
        "FROM TBL_PRIHOD_DOC_LINES PL JOIN TBL_CHECK_LINES CL ON (CL.PRIHOD_DOC_TOVAR = PL.ID + 0) "
        "JOIN TBL_CHECK C ON (C.ID = CL.CHECK_ID + 0) "
        "WHERE PL.SDT_TRANDE_NAME_ID = :T AND C.DT_CHECK + 0 >= CURRENT_DATE - CAST(:D AS INTEGER) AND ")
            + core::SaleCheckCondition(),
        {{QStringLiteral("T"), tradeNameId}, {QStringLiteral("D"), days}});
    SalesStatistics s;
    // An aggregate without GROUP BY returns one row even when nothing was sold; its sums and
    // prices are then null and become zeros.
    if (ds->next()) {
        s.daysCount = ds->field("DAYS_COUNT").asInt();
        s.quantity = dec(ds->field("COUN_SALE"));
        s.profit = dec(ds->field("PROFIT"), 2);
        s.sum = dec(ds->field("SUM_SALE"), 2);
        s.maxPrice = dec(ds->field("MAX_PRICE_SALE"), 2);
        s.minPrice = dec(ds->field("MIN_PRICE_SALE"), 2);
    }
    return s;
}

namespace {

// Sums by day of one pair over [start, end): the first field of each row is the day.
std::map<QDate, Decimal> sumsByDay(Transaction& tr, const QString& sql, const kit::fb::Params& params)
{
    std::map<QDate, Decimal> out;
    auto ds = kit::fb::query(tr, sql, params);
    // The query must group by day: a day that came twice would replace its earlier sum, not add to
    // it. Days without rows are left out of the map, and the caller supplies zeros.
    while (ds->next())
        out[ds->field(0).asDate()] = dec(ds->field(1));
    return out;
}

// The lines of one pair; the reads of one row start from them (the "+ 0" keeps the check date's
// index out of these plans: a date range holds far more checks than the pair has lines).
QString pairCondition(bool withProducer)
{
    // The second form still names :P, in a test that is true because the value passed is null.
    // Both forms can thus be run with the same parameter list.
    return withProducer ? QStringLiteral("PL.SDT_TRANDE_NAME_ID = :T AND PL.SDT_PRODUCER_ID = :P ")
                        : QStringLiteral("PL.SDT_TRANDE_NAME_ID = :T AND PL.SDT_PRODUCER_ID IS NULL AND CAST(:P AS INTEGER) IS NULL ");
}

} // namespace

// Rebuilds the daily stock of one pair for the given number of days before today, today excluded.
// It starts from the stock at the beginning of the period and adds receipts and subtracts sales
// day by day. A count of zero or less gives no rows.
std::vector<DayRow> ReadDayRows(Transaction& tr, int storageId, int tradeNameId, std::optional<int> producerId,
                                int days, const QDate& today)
{
    const QDate start = today.addDays(-days);
    const kit::fb::Param s{QStringLiteral("S"), storageId};
    const kit::fb::Param t{QStringLiteral("T"), tradeNameId};
    const kit::fb::Param p{QStringLiteral("P"), producerId ? Value(*producerId) : Value()};
    // The "+ 0" on the join keys make every plan start from the pair's lines.
    // Only posted invoices are stock: the opening stock and the days' receipts count no other.
    const QString lines = QStringLiteral(
        "FROM TBL_PRIHOD_DOC_LINES PL JOIN TBL_PRIHOD_DOC D ON (D.ID = PL.PRIHOD_DOC_ID + 0) "
        "WHERE D.STATUS_NAKLAD = 3 AND D.STORAGE_ID = :S AND ") + pairCondition(producerId.has_value());
    // Unlike the receipts, sales are taken without a test of the invoice's status. Both fragments
    // end with a space, and the queries below append their conditions directly.
    const QString sold = QStringLiteral(
        "FROM TBL_PRIHOD_DOC_LINES PL JOIN TBL_PRIHOD_DOC D ON (D.ID = PL.PRIHOD_DOC_ID + 0) "
        "JOIN TBL_CHECK_LINES CL ON (CL.PRIHOD_DOC_TOVAR = PL.ID + 0) "
        "JOIN TBL_CHECK C ON (C.ID = CL.CHECK_ID + 0) "
        "WHERE D.STORAGE_ID = :S AND ") + pairCondition(producerId.has_value());
    Decimal stock = dec(kit::fb::queryValue(tr, QStringLiteral("SELECT SUM(PL.QNT) ") + lines + QStringLiteral("AND D.DATA_DOC < :START"),
                                            {s, t, p, {QStringLiteral("START"), start}}));
    // Opening stock is what was received before the first day minus what was sold before it.
    // Invoice dates are compared with a date and checks with midnight, so the two halves meet at
    // the same moment.
    stock = n4(stock - dec(kit::fb::queryValue(
                           tr, QStringLiteral("SELECT SUM(CL.QNT_SALE) ") + sold + QStringLiteral("AND C.STATE_CHECK = 3 AND C.DT_CHECK + 0 < :START"),
                           {s, t, p, {QStringLiteral("START"), midnight(start)}})));
    const auto receipts = sumsByDay(
        tr, QStringLiteral("SELECT D.DATA_DOC, SUM(PL.QNT) ") + lines + QStringLiteral("AND D.DATA_DOC >= :START AND D.DATA_DOC < :TODAY GROUP BY 1"),
        {s, t, p, {QStringLiteral("START"), start}, {QStringLiteral("TODAY"), today}});
    const auto sales = sumsByDay(
        tr, QStringLiteral("SELECT CAST(C.DT_CHECK AS DATE), SUM(CL.QNT_SALE) ") + sold
                + QStringLiteral("AND C.DT_CHECK + 0 >= :START AND C.DT_CHECK + 0 < :TODAY AND ") + core::ClosedCheckCondition()
                + QStringLiteral(" GROUP BY 1"),
        {s, t, p, {QStringLiteral("START"), midnight(start)}, {QStringLiteral("TODAY"), midnight(today)}});
    std::vector<DayRow> rows;
    rows.reserve(size_t(std::max(0, days)));
    // Runs over calendar days and not over query rows, so quiet days appear too and carry the
    // stock forward.
    for (QDate d = start; d < today; d = d.addDays(1)) {
        DayRow r;
        r.day = d;
        const auto rec = receipts.find(d);
        const auto sale = sales.find(d);
        r.receipts = rec == receipts.end() ? Zero4 : rec->second;
        const Decimal sv = sale == sales.end() ? Zero4 : sale->second;
        // Sales are reported as a negative movement, while the running stock uses the positive
        // amount. An opening stock of 10 with 5 received and 3 sold gives a row with receipts 5,
        // sales -3 and stock 12.
        r.sales = -sv;
        stock = n4(stock + r.receipts - sv);
        r.stock = stock;
        rows.push_back(r);
    }
    return rows;
}

// --- sales copy and need ---------------------------------------------------------------------------

void CopySales(kit::fb::Database& db, int days)
{
    Transaction tr(db);
    kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_SALES"));
    kit::fb::execute(tr, QStringLiteral(
        "INSERT INTO TBL_SALES (ID, DATA_SALE, TRADE_NAME_ID, FABR_NAME_ID, PRICE_SALE, QNT_SALE, POINT_ID, "
        "PRICE_DISTRIB, DATA_PRIHOD) "
        "SELECT GEN_ID(GEN_TBL_SALES_ID, 1), C.DT_CHECK, DL.SDT_TRANDE_NAME_ID, DL.SDT_PRODUCER_ID, CL.PRICE_SALE, "
        "CL.QNT_SALE, D.STORAGE_ID, DL.PRICE_DISTR, D.DATA_DOC "
        "FROM TBL_CHECK_LINES CL JOIN TBL_CHECK C ON (C.ID = CL.CHECK_ID) "
        "JOIN TBL_PRIHOD_DOC_LINES DL ON (DL.ID = CL.PRIHOD_DOC_TOVAR) "
        "JOIN TBL_PRIHOD_DOC D ON (D.ID = DL.PRIHOD_DOC_ID) "
        "WHERE D.STATUS_NAKLAD = 3 AND DL.SDT_TRANDE_NAME_ID IS NOT NULL AND C.STATE_CHECK = 3 "
        "AND C.TYPE_PAY IN (1,2) AND C.DT_CHECK >= CURRENT_DATE - CAST(:DAYS AS INTEGER)"),
        {{QStringLiteral("DAYS"), days}});
    tr.commit();
}

// Rebuilds the need table of one storage: sums sales, adds stock and variation, assigns groups,
// then works out quantities and deletes the rows that need nothing. The groups come before that
// deletion, so they rank all the goods sold and not just those to be ordered. Rows of other
// storages are left alone.
void CalcNeed(kit::fb::Database& db, const NeedParams& p)
{
    // The period is a divisor in the quantity formula below, so zero has to be refused before any
    // work starts.
    if (p.salesPeriod < 1)
        throw std::runtime_error("Период продаж должен быть не меньше одного дня.");
    Transaction tr(db);
    const kit::fb::Params point = {{QStringLiteral("P"), p.storageId}};
    kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_ANALIZ_SALES WHERE POINT_ID = :P"), point);

    // One row per trade name (and producer): margin and quantity of the period's sales.
    const QString producer = p.byProducer ? QStringLiteral("S.FABR_NAME_ID") : QStringLiteral("CAST(NULL AS INTEGER)");
    // Must agree with the producer column chosen above: grouping by trade name alone works because
    // the producer is then a constant null.
    const QString group = p.byProducer ? QStringLiteral("S.TRADE_NAME_ID, S.FABR_NAME_ID") : QStringLiteral("S.TRADE_NAME_ID");
    // SUM_SALES receives the margin, sale price minus purchase price times quantity, and not the
    // turnover. The column and grouping texts come from the fixed strings above, never from input.
    kit::fb::execute(tr, QStringLiteral(
        "INSERT INTO TBL_ANALIZ_SALES (ID, TRADE_NAME_ID, FABR_NAME_ID, POINT_ID, SUM_SALES, QNT_SALES, VARIAC) "
        "SELECT GEN_ID(GEN_TBL_ANALIZ_SALES_ID, 1), G.T, G.F, CAST(:P AS INTEGER), G.M, G.Q, 0 FROM ("
        "SELECT S.TRADE_NAME_ID AS T, %1 AS F, SUM((S.PRICE_SALE - S.PRICE_DISTRIB) * S.QNT_SALE) AS M, "
        "SUM(S.QNT_SALE) AS Q FROM TBL_SALES S WHERE S.POINT_ID = :P "
        "AND S.DATA_SALE >= CURRENT_DATE - CAST(:PERIOD AS INTEGER) GROUP BY %2) G").arg(producer, group),
        {{QStringLiteral("P"), p.storageId}, {QStringLiteral("PERIOD"), p.salesPeriod}});

    // The stock of the storage's posted invoices for each of its rows.
    kit::fb::execute(tr, QStringLiteral(
        "UPDATE TBL_ANALIZ_SALES A SET A.QNT_BALANCE = COALESCE((SELECT SUM(PL.QNT_BALANCE) "
        "FROM TBL_PRIHOD_DOC_LINES PL JOIN TBL_PRIHOD_DOC D ON (D.ID = PL.PRIHOD_DOC_ID) "
        "WHERE D.STATUS_NAKLAD = 3 AND D.STORAGE_ID = :P AND PL.SDT_TRANDE_NAME_ID = A.TRADE_NAME_ID "
        "AND (CAST(:BY_FABR AS INTEGER) = 0 OR PL.SDT_PRODUCER_ID = A.FABR_NAME_ID)), 0) WHERE A.POINT_ID = :P"),
        {{QStringLiteral("P"), p.storageId}, {QStringLiteral("BY_FABR"), p.byProducer ? 1 : 0}});

    // Totals, variation and groups.
    struct Row {
        std::int64_t id;
        std::int64_t trade;
        Decimal qnt, sum, variac;
        // Empty when there were no sales to measure. Kept beside variac because a plain 0 there
        // would read as perfectly even demand.
        std::optional<double> variation;
        double score = 0;
    };
    std::vector<Row> rows;
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT ID, TRADE_NAME_ID, QNT_SALES, SUM_SALES FROM TBL_ANALIZ_SALES WHERE POINT_ID = :P "
            "ORDER BY TRADE_NAME_ID, ID DESC"), point);
        while (ds->next())
            rows.push_back({ds->field(0).asInt64(), ds->field(1).asInt64(), dec(ds->field(2)), dec(ds->field(3), 2),
                            Decimal::fromScaled(0, 2), std::nullopt, 0});
    }
    // These totals cover the rows of this storage and later become the 100 percent of the group
    // scores.
    Decimal totalMargin = Decimal::fromScaled(0, 2), totalQnt = Zero4;
    for (const Row& r : rows) {
        totalMargin += r.sum;
        totalQnt += r.qnt;
    }
    // Variation per trade name: how evenly its quantity sold over the days of the period (all
    // producers together). Without sales there is none (NULL), and the group says "Z".
    const QDate today = DatabaseToday(tr);
    // DemandVariation counts both ends, so a period of 30 spans 31 days, the same days that the
    // query below selects up to today.
    const QDate periodStart = today.addDays(-p.salesPeriod);
    std::map<std::int64_t, std::map<QDate, double>> soldByDay;
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT S.TRADE_NAME_ID, CAST(S.DATA_SALE AS DATE), SUM(S.QNT_SALE) FROM TBL_SALES S "
            "WHERE S.POINT_ID = :P AND S.DATA_SALE >= CURRENT_DATE - CAST(:PERIOD AS INTEGER) GROUP BY 1, 2"),
            {{QStringLiteral("P"), p.storageId}, {QStringLiteral("PERIOD"), p.salesPeriod}});
        // The query does not split by producer, so rows that differ just in producer share one set
        // of days and get the same variation.
        while (ds->next())
            soldByDay[ds->field(0).asInt64()][ds->field(1).asDate()] += dec(ds->field(2)).toDouble();
    }
    for (Row& r : rows) {
        // A trade name without recorded days gets an empty map from this lookup, which leads to no
        // variation.
        const std::optional<double> v = DemandVariation(soldByDay[r.trade], periodStart, today);
        r.variation = v;
        r.variac = v ? Decimal::fromDouble(*v, 2) : Decimal();
    }
    Statement setVariac(tr, QStringLiteral("UPDATE TBL_ANALIZ_SALES SET VARIAC = :V WHERE ID = :ID"));
    for (const Row& r : rows)
        setVariac.set(u"V", r.variation ? Value(r.variac) : Value()).set(u"ID", r.id).execute();

    // Groups: by descending score, the sum of the scores before the row decides the letter. A
    // total of 0 leaves the groups as they were.
    if (!totalMargin.isZero() && !totalQnt.isZero()) {
        const double tm = totalMargin.toDouble(), tq = totalQnt.toDouble();
        // The score is the row's percentage of the margin plus its percentage of the quantity, so
        // the scores of all rows add up to 200.
        for (Row& r : rows)
            r.score = r.sum.toDouble() * 100 / tm + r.qnt.toDouble() * 100 / tq;
        // Pointers into rows: that vector must not grow or be reordered while they are in use.
        std::vector<Row*> order;
        for (Row& r : rows)
            order.push_back(&r);
        std::stable_sort(order.begin(), order.end(), [](const Row* a, const Row* b) {
            // The ID settles equal scores, so repeated runs over the same rows assign the same
            // groups.
            return a->score != b->score ? a->score > b->score : a->id < b->id;
        });
        Statement setGroup(tr, QStringLiteral("UPDATE TBL_ANALIZ_SALES SET ANALIZ_GROUP = :G WHERE ID = :ID"));
        double before = 0;
        for (const Row* r : order) {
            // What counts is the sum before the row, so the first row is "A" whatever its score.
            // Scores 90, 40, 30 and 40 have 0, 90, 130 and 160 before them and become A, A, B and
            // C.
            QString g = before < 100 ? QStringLiteral("A") : (before < 145 ? QStringLiteral("B") : QStringLiteral("C"));
            // The second letter uses the value as stored with two decimals, so the letter agrees
            // with the figure in the table: 10.004 is kept as 10.00 and gives "X".
            g += XyzLetter(r->variation ? std::optional<double>(r->variac.toDouble()) : std::nullopt);
            setGroup.set(u"G", g).set(u"ID", r->id).execute();
            before += r->score;
        }
    }

    // The quantity to order, and none where the stock covers it.
    kit::fb::execute(tr, QStringLiteral(
        "UPDATE TBL_ANALIZ_SALES SET QNT_NEED = ROUND(CAST(QNT_SALES / CAST(:PERIOD AS INTEGER) AS NUMERIC(10,3)) "
        "* CAST(:NEED AS INTEGER) + 1, 0) WHERE POINT_ID = :P"),
        {{QStringLiteral("P"), p.storageId}, {QStringLiteral("PERIOD"), p.salesPeriod}, {QStringLiteral("NEED"), p.needPeriod}});
    // Stock of at least the need cancels the order completely, otherwise the full need stays: with
    // a need of 8, a balance of 8 gives 0 and a balance of 7 leaves 8.
    kit::fb::execute(tr, QStringLiteral("UPDATE TBL_ANALIZ_SALES SET QNT_NEED = 0 WHERE POINT_ID = :P AND QNT_NEED <= QNT_BALANCE"),
                     point);
    // Has to follow the previous update, which marks the rows to drop by setting them to 0.
    kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_ANALIZ_SALES WHERE POINT_ID = :P AND QNT_NEED = 0"), point);
    tr.commit();
}

// --- turnover analysis -------------------------------------------------------------------------------

TurnoverResult Turnover(const TurnoverInput& in)
{
    TurnoverResult r;
    // The number of days comes from receipts; sales must hold at least as many values, in the same
    // day order.
    const int D = int(in.receipts.size());
    const Decimal two = Decimal::fromInt(2);
    Decimal stock = n4(in.openingStock);
    Decimal average = Zero4, sold = Zero4;
    for (int i = 1; i <= D; ++i) {
        const Decimal& s = in.sales[size_t(i - 1)];
        stock = n4(stock + in.receipts[size_t(i - 1)] - s);
        // Counts days that end with stock on hand. Days without stock are left out of the divisors
        // below, so a shortage does not make the goods look slower than they sell.
        if (stock > Zero4)
            ++r.days;
        if (i == 1 || i == D - 1)
            average = n4(average + DivideAsDatabase(stock, two));
        else
            average = n4(average + stock);
        sold = n4(sold + s);
    }
    // With one stocked day or none the divisor would not be positive, so the average is 0. The
    // figures that divide by it are then 0 as well.
    r.averageStock = r.days - 1 > 0 ? n4(DivideAsDatabase(average, Decimal::fromInt(r.days - 1))) : Zero4;
    const Decimal stockDays = n4(r.averageStock * Decimal::fromInt(r.days));
    // The zero tests keep DivideAsDatabase from throwing. With an average stock of 10, 30 stocked
    // days and 60 sold, turnover takes 300 / 60 = 5 days, the stock turns over 60 / 10 = 6 times,
    // and 60 / 30 = 2 leave per day.
    r.turnoverDays = !sold.isZero() && !stockDays.isZero() ? n4(DivideAsDatabase(stockDays, sold)) : Zero4;
    r.turnoverCount = !sold.isZero() && !r.averageStock.isZero() ? n4(DivideAsDatabase(sold, r.averageStock)) : Zero4;
    r.avgOut = !sold.isZero() && r.days != 0 ? n4(DivideAsDatabase(sold, Decimal::fromInt(r.days))) : Zero4;
    const Decimal need = n4(Decimal::fromInt(in.stockDays) * r.avgOut);
    // Compares with the actual balance and not with the stock rebuilt by the loop. At 2 per day,
    // 14 days need 28; a balance of 20 leaves 8 to order, and a balance of 28 leaves none.
    r.need = in.balance < need ? (need - in.balance).withScaleRounded(0) : Decimal::fromInt(0);
    r.profitItem = n4(r.turnoverCount * in.margin);
    return r;
}

// Recalculates the turnover figures of the enabled structure rows for the default storage. A few
// grouped queries collect the movements of all pairs in memory, and each row is then computed by
// Turnover without further reads. The period ends before today; a negative number of days counts
// as 0.
void Analyze(kit::fb::Database& db, const AnalyzeParams& p, const std::function<void(int, int)>& row)
{
    const int D = std::max(0, p.days);
    Transaction tr(db);
    const QDate today = DatabaseToday(tr);
    const QDate start = today.addDays(-D);
    const int storage = DefaultStorage(tr);

    struct Pair {
        Decimal balance = Zero4, opening = Zero4, margin = Decimal::fromScaled(0, 2);
        std::vector<Decimal> receipts, sales;
    };
    std::unordered_map<std::int64_t, Pair> pairs;
    // Creates the daily arrays when a pair is first touched. Must be called before indexing either
    // array; the two are always created together with one slot per day.
    auto days = [&](Pair& pr) {
        if (pr.receipts.empty()) {
            pr.receipts.assign(size_t(D), Zero4);
            pr.sales.assign(size_t(D), Zero4);
        }
    };
    // Invoices are compared by date, checks by timestamp, hence the two parameter sets for the
    // same period.
    const kit::fb::Params params = {{QStringLiteral("S"), storage}, {QStringLiteral("START"), start}};
    const kit::fb::Params tsParams = {{QStringLiteral("S"), storage},
                                      {QStringLiteral("START"), midnight(start)},
                                      {QStringLiteral("TODAY"), midnight(today)}};
    // The storage's lines of each pair: balance and the stock received before the period. Only
    // posted invoices are stock; a pair whose invoices are not posted yet has none.
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT PL.SDT_TRANDE_NAME_ID, PL.SDT_PRODUCER_ID, SUM(CASE WHEN D.STATUS_NAKLAD = 3 THEN PL.QNT_BALANCE ELSE 0 END), "
            "SUM(CASE WHEN D.STATUS_NAKLAD = 3 AND D.DATA_DOC < :START THEN PL.QNT ELSE 0 END) "
            "FROM TBL_PRIHOD_DOC_LINES PL JOIN TBL_PRIHOD_DOC D ON (D.ID = PL.PRIHOD_DOC_ID) "
            "WHERE D.STORAGE_ID = :S AND PL.SDT_TRANDE_NAME_ID IS NOT NULL AND PL.SDT_PRODUCER_ID IS NOT NULL "
            "GROUP BY 1, 2"), params);
        while (ds->next()) {
            // This query decides which pairs exist. The queries after it look pairs up without
            // creating them, so it has to run first.
            Pair& pr = pairs[pairKey(ds->field(0).asInt64(), ds->field(1).asInt64())];
            pr.balance = dec(ds->field(2));
            pr.opening = dec(ds->field(3));
        }
    }
    // Receipts of each day of the period.
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT PL.SDT_TRANDE_NAME_ID, PL.SDT_PRODUCER_ID, D.DATA_DOC, SUM(PL.QNT) "
            "FROM TBL_PRIHOD_DOC_LINES PL JOIN TBL_PRIHOD_DOC D ON (D.ID = PL.PRIHOD_DOC_ID) "
            "WHERE D.STORAGE_ID = :S AND D.STATUS_NAKLAD = 3 AND PL.SDT_TRANDE_NAME_ID IS NOT NULL AND PL.SDT_PRODUCER_ID IS NOT NULL "
            "AND D.DATA_DOC >= :START AND D.DATA_DOC < :TODAY GROUP BY 1, 2, 3"),
            {{QStringLiteral("S"), storage}, {QStringLiteral("START"), start}, {QStringLiteral("TODAY"), today}});
        while (ds->next()) {
            auto it = pairs.find(pairKey(ds->field(0).asInt64(), ds->field(1).asInt64()));
            if (it == pairs.end())
                continue;
            days(it->second);
            // The slot is the distance from the first day: with a period starting on 1 May, a
            // receipt of 3 May goes to slot 2. The limits in the query keep it between 0 and D -
            // 1.
            it->second.receipts[size_t(start.daysTo(ds->field(2).asDate()))] += dec(ds->field(3));
        }
    }
    // Sales from the storage's stock lines: those of checks of state 3 before the period, and
    // those of each day of the period (closed ones: a check still open, reserved or deleted has
    // not left the stock). The sales before the period are most of the history: they are read
    // from the storage's own matched lines down to their check lines (the "+ 0" keep the plan
    // from walking every check line of every storage). The days of the period start from the
    // checks of those days, by the index of the check date.
    const QString storagePairs = QStringLiteral(
        "WHERE D.STORAGE_ID = :S AND PL.SDT_TRANDE_NAME_ID IS NOT NULL AND PL.SDT_PRODUCER_ID IS NOT NULL ");
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT PL.SDT_TRANDE_NAME_ID, PL.SDT_PRODUCER_ID, SUM(CL.QNT_SALE) "
            "FROM TBL_PRIHOD_DOC D JOIN TBL_PRIHOD_DOC_LINES PL ON (PL.PRIHOD_DOC_ID = D.ID) "
            "JOIN TBL_CHECK_LINES CL ON (CL.PRIHOD_DOC_TOVAR = PL.ID + 0) "
            "JOIN TBL_CHECK C ON (C.ID = CL.CHECK_ID + 0) ")
                                         + storagePairs + QStringLiteral("AND C.STATE_CHECK = 3 AND C.DT_CHECK < :START GROUP BY 1, 2"),
                                 {{QStringLiteral("S"), storage}, {QStringLiteral("START"), midnight(start)}});
        while (ds->next()) {
            auto it = pairs.find(pairKey(ds->field(0).asInt64(), ds->field(1).asInt64()));
            // Turns the quantity received before the period, set by the first query, into the
            // opening stock.
            if (it != pairs.end())
                it->second.opening -= dec(ds->field(2));
        }
    }
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT PL.SDT_TRANDE_NAME_ID, PL.SDT_PRODUCER_ID, CAST(C.DT_CHECK AS DATE), SUM(CL.QNT_SALE) "
            "FROM TBL_CHECK C JOIN TBL_CHECK_LINES CL ON (CL.CHECK_ID = C.ID + 0) "
            "JOIN TBL_PRIHOD_DOC_LINES PL ON (PL.ID = CL.PRIHOD_DOC_TOVAR) "
            "JOIN TBL_PRIHOD_DOC D ON (D.ID = PL.PRIHOD_DOC_ID) ")
                                         + storagePairs + QStringLiteral("AND C.DT_CHECK >= :START AND C.DT_CHECK < :TODAY AND ")
                                         + core::ClosedCheckCondition() + QStringLiteral(" GROUP BY 1, 2, 3"),
                                 tsParams);
        while (ds->next()) {
            auto it = pairs.find(pairKey(ds->field(0).asInt64(), ds->field(1).asInt64()));
            if (it == pairs.end())
                continue;
            days(it->second);
            // Stored as positive quantities, unlike the sales in DayRow, because Turnover
            // subtracts them itself.
            it->second.sales[size_t(start.daysTo(ds->field(2).asDate()))] += dec(ds->field(3));
        }
    }
    // Margin of the newest line of each pair in a posted invoice of any storage.
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT M.T, M.P, L.PRICE_ROZN - L.PRICE_DISTR FROM (SELECT PL.SDT_TRANDE_NAME_ID AS T, "
            "PL.SDT_PRODUCER_ID AS P, MAX(PL.ID) AS MID FROM TBL_PRIHOD_DOC_LINES PL "
            "JOIN TBL_PRIHOD_DOC D ON (D.ID = PL.PRIHOD_DOC_ID) WHERE D.STATUS_NAKLAD = 3 "
            "AND PL.SDT_TRANDE_NAME_ID IS NOT NULL AND PL.SDT_PRODUCER_ID IS NOT NULL GROUP BY 1, 2) M "
            "JOIN TBL_PRIHOD_DOC_LINES L ON (L.ID = M.MID)"));
        while (ds->next()) {
            auto it = pairs.find(pairKey(ds->field(0).asInt64(), ds->field(1).asInt64()));
            // The newest line is the one with the highest ID, and its margin is retail price minus
            // purchase price. Pairs that had no stock line in this storage are ignored.
            if (it != pairs.end())
                it->second.margin = dec(ds->field(2), 2);
        }
    }

    struct StructRow {
        std::int64_t id, trade;
        // Kept as a Value so that a missing producer stays distinguishable from a number; such
        // rows are skipped below.
        Value producer;
    };
    std::vector<StructRow> rows;
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT ID, TRADE_NAME_ID, PRODUCER_ID FROM TBL_STRUCT_ASSORT WHERE ENABLE = 1 ORDER BY ID"));
        while (ds->next())
            rows.push_back({ds->field(0).asInt64(), ds->field(1).asInt64(), ds->field(2)});
    }
    // Clears all rows, disabled ones included, so that a row skipped by the loop shows zeros and
    // not figures from an earlier run. The transaction hides this state from others until the
    // commit.
    kit::fb::execute(tr, QStringLiteral(
        "UPDATE TBL_STRUCT_ASSORT SET DAYS_OF_SALE = 0, WALRUS = 0, TURNOVER_DAYS = 0, TURNOVER_COUNT = 0, "
        "PROFIT_ITEM = 0, AVG_STORE = 0, AVG_OUT = 0, QNT_NEED_ANALIZ = 0"));
    Statement store(tr, QStringLiteral(
        "UPDATE TBL_STRUCT_ASSORT SET DAYS_OF_SALE = :DAYS, WALRUS = :WALRUS, TURNOVER_DAYS = :TD, "
        "TURNOVER_COUNT = :TC, PROFIT_ITEM = :PI, AVG_STORE = :AS, AVG_OUT = :AO, QNT_NEED_ANALIZ = :NEED WHERE ID = :ID"));
    const int maxCount = int(rows.size());
    int curr = 0;
    for (const StructRow& s : rows) {
        if (s.producer.isNull())
            continue;
        auto it = pairs.find(pairKey(s.trade, s.producer.asInt64()));
        if (it == pairs.end())
            continue;
        ++curr;
        Pair& pr = it->second;
        // A pair without movements in the period still needs its arrays of zeros, since Turnover
        // takes the number of days from them.
        days(pr);
        TurnoverInput in;
        in.openingStock = pr.opening;
        in.receipts = pr.receipts;
        in.sales = pr.sales;
        in.balance = pr.balance;
        in.margin = pr.margin;
        in.stockDays = p.stockDays;
        const TurnoverResult t = Turnover(in);
        store.set(u"DAYS", t.days).set(u"WALRUS", pr.margin).set(u"TD", t.turnoverDays).set(u"TC", t.turnoverCount);
        store.set(u"PI", t.profitItem).set(u"AS", t.averageStock).set(u"AO", t.avgOut).set(u"NEED", t.need);
        store.set(u"ID", s.id).execute();
        // The first number is the count of enabled rows, the second that of rows computed so far.
        // Skipped rows are not counted, so the second may end below the first. The call comes
        // before the commit.
        if (row)
            row(maxCount, curr);
    }
    tr.commit();
}

// --- ABC / XYZ ---------------------------------------------------------------------------------------

void AbcAnalysis(kit::fb::Database& db, const QDate& from, const QDate& to)
{
    Transaction tr(db);
    struct Name {
        std::int64_t trade;
        Decimal qnt, sum, margin;
        // A letter that stays empty means its ranking was not done, and the final update then
        // keeps the one already stored.
        QString q, s, m, xyz;
    };
    std::vector<Name> names;
    std::int64_t lines = 0;
    Decimal totalQnt = Zero4, totalSum = Zero4, totalMargin = Zero4;
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT PL.SDT_TRANDE_NAME_ID, COUNT(*), SUM(CL.QNT_SALE), SUM(CL.QNT_SALE * CL.PRICE_SALE), "
            "SUM(CL.QNT_SALE * CL.PRICE_SALE - CL.QNT_SALE * PL.PRICE_DISTR) "
            "FROM TBL_CHECK_LINES CL JOIN TBL_CHECK C ON (C.ID = CL.CHECK_ID) "
            "JOIN TBL_PRIHOD_DOC_LINES PL ON (PL.ID = CL.PRIHOD_DOC_TOVAR) "
            "WHERE C.DT_CHECK >= :DF AND C.DT_CHECK < :DT AND ") + core::SaleCheckCondition() + QStringLiteral(" GROUP BY 1"),
            {{QStringLiteral("DF"), midnight(from)}, {QStringLiteral("DT"), midnight(to.addDays(1))}});
        while (ds->next()) {
            const Decimal q = dec(ds->field(2)), s = dec(ds->field(3)), m = dec(ds->field(4));
            // Sales not matched to a trade name count in the line number and the totals but are
            // not ranked, so the shares for quantity and turnover are measured against all sales.
            lines += ds->field(1).asInt64();
            totalQnt += q;
            totalSum += s;
            totalMargin += m;
            if (!ds->field(0).isNull())
                names.push_back({ds->field(0).asInt64(), q, s, m, {}, {}, {}, {}});
        }
    }
    // With nothing to rank, the stored groups are left untouched.
    if (lines == 0 || names.empty())
        return;

    const Decimal L = Decimal::fromInt(lines);
    // One ranking routine for three measures: the member pointers select which amount to sort by
    // and which letter to fill.
    auto pass = [&](Decimal Name::*measure, QString Name::*letter, const Decimal& total) {
        if (total.isZero())
            return;   // the groups stay as they were
        std::vector<Name*> order;
        for (Name& n : names)
            order.push_back(&n);
        std::stable_sort(order.begin(), order.end(), [&](const Name* a, const Name* b) {
            // Equal amounts are ordered by trade id, so the letters do not depend on the order of
            // the query.
            return a->*measure != b->*measure ? a->*measure > b->*measure : a->trade < b->trade;
        });
        Decimal S = Zero4;
        std::int64_t k = 0;
        for (Name* n : order) {
            ++k;
            S += n->*measure;
            // Both sides of the comparisons are multiplied out instead of divided, so no digits of
            // a share are lost.
            const Decimal share = S * Decimal::fromInt(100);
            const Decimal place = Decimal::fromInt(k * 100);
            // The running sum includes the name itself. With a total of 1000, sums of 700 and 150
            // reach 70 and 85 percent, so on share alone they are A and B. The place must also be
            // low enough, measured against the number of check lines: with 200 lines, places 1 to
            // 19 may be A and up to 49 may be B.
            if (share < total * Decimal::fromInt(80) && place < L * Decimal::fromInt(10))
                n->*letter = QStringLiteral("A");
            else if (share < total * Decimal::fromInt(95) && place < L * Decimal::fromInt(25))
                n->*letter = QStringLiteral("B");
            else
                n->*letter = QStringLiteral("C");
        }
    };
    pass(&Name::qnt, &Name::q, totalQnt);
    pass(&Name::sum, &Name::s, totalSum);
    // Shares of the margin mean something only among the goods that earned: a loss-making trade
    // name would pull the total down (or below zero, where every share changes sign) and turn the
    // best earners into "C". So the earners are ranked against what they earned together, and a
    // trade name sold at a loss or at cost is "C".
    {
        Decimal earned = Zero4;
        for (const Name& n : names)
            if (n.margin > Zero4)
                earned += n.margin;
        if (!totalMargin.isZero() || !earned.isZero()) {
            // Earners sort ahead of the rest, so the running sum is not lowered by a loss before
            // the last earner is placed. If nothing earned, the pass returns at once and the loop
            // below gives "C" to all names.
            pass(&Name::margin, &Name::m, earned);
            for (Name& n : names)
                if (!(n.margin > Zero4))
                    n.m = QStringLiteral("C");
        }
    }
    // XYZ: how evenly each trade name sold over the days (weeks) of the period.
    std::map<std::int64_t, std::map<QDate, double>> soldByDay;
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT PL.SDT_TRANDE_NAME_ID, CAST(C.DT_CHECK AS DATE), SUM(CL.QNT_SALE) "
            "FROM TBL_CHECK_LINES CL JOIN TBL_CHECK C ON (C.ID = CL.CHECK_ID) "
            "JOIN TBL_PRIHOD_DOC_LINES PL ON (PL.ID = CL.PRIHOD_DOC_TOVAR) "
            "WHERE C.DT_CHECK >= :DF AND C.DT_CHECK < :DT AND PL.SDT_TRANDE_NAME_ID IS NOT NULL AND ")
            + core::SaleCheckCondition() + QStringLiteral(" GROUP BY 1, 2"),
            {{QStringLiteral("DF"), midnight(from)}, {QStringLiteral("DT"), midnight(to.addDays(1))}});
        while (ds->next())
            soldByDay[ds->field(0).asInt64()][ds->field(1).asDate()] += dec(ds->field(2)).toDouble();
    }
    // The dates passed are the inclusive ones, while the query above uses midnight after the last
    // day; both describe the same period.
    for (Name& n : names)
        n.xyz = XyzLetter(DemandVariation(soldByDay[n.trade], from, to));

    QSet<std::int64_t> inStructure;
    {
        // Loaded once so that no update is run for sold goods that have no row in the structure.
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT DISTINCT TRADE_NAME_ID FROM TBL_STRUCT_ASSORT"));
        while (ds->next())
            inStructure.insert(ds->field(0).asInt64());
    }
    // A null letter keeps the old group through COALESCE. GROUP_XYZ has no such fallback because
    // each name gets that letter.
    Statement st(tr, QStringLiteral(
        "UPDATE TBL_STRUCT_ASSORT SET GROUP_QNT_A = COALESCE(CAST(:Q AS VARCHAR(2)), GROUP_QNT_A), "
        "GROUP_SUMM_A = COALESCE(CAST(:S AS VARCHAR(2)), GROUP_SUMM_A), "
        "GROUP_MARGIN_A = COALESCE(CAST(:M AS VARCHAR(2)), GROUP_MARGIN_A), GROUP_XYZ = :X WHERE TRADE_NAME_ID = :T"));
    auto orNull = [](const QString& s) { return s.isEmpty() ? Value() : Value(s); };
    for (const Name& n : names) {
        if (!inStructure.contains(n.trade))
            continue;
        st.set(u"Q", orNull(n.q)).set(u"S", orNull(n.s)).set(u"M", orNull(n.m)).set(u"X", n.xyz);
        st.set(u"T", n.trade).execute();
    }
    tr.commit();
}

// --- colours, order and additions ---------------------------------------------------------------------

std::optional<CellColour> ColourOf(const QString& field, const QString& text, const Decimal& need)
{
    static const QStringList groups = {QStringLiteral("GROUP_QNT_A"), QStringLiteral("GROUP_SUMM_A"),
                                       QStringLiteral("GROUP_MARGIN_A"), QStringLiteral("GROUP_XYZ")};
    if (groups.contains(field, Qt::CaseInsensitive)) {
        // Field names are matched without regard to case, but the letters, once trimmed, must be
        // capitals.
        const QString t = text.trimmed();
        if (t == QLatin1String("A") || t == QLatin1String("X"))
            return CellColour{49, 201, 51};
        if (t == QLatin1String("B") || t == QLatin1String("Y"))
            return CellColour{252, 254, 0};
        if (t == QLatin1String("C") || t == QLatin1String("Z"))
            return CellColour{251, 78, 82};
        return CellColour{0, 0, 0, true};
    }
    if (need > Zero4)
        return CellColour{250, 61, 95};
    return std::nullopt;
}

// Turns the structure rows with a positive need into a shortage list, a header and its lines, and
// returns the header's ID. The flag chooses between the analysed need and the one set from the
// bounds.
std::int64_t MakeShortageList(kit::fb::Database& db, bool analysed, int serverPointId, int ownerId)
{
    // The column comes from this fixed pair, never from text.
    const QString column = analysed ? QStringLiteral("QNT_NEED_ANALIZ") : QStringLiteral("QNT_NEED");
    Transaction tr(db);
    // Drawn before the insert, because the lines must carry the same ID and the caller gets it
    // back. The header is written even when no row has a positive need.
    const std::int64_t id = kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_DEFEC_HEADER_ID"));
    kit::fb::execute(tr, QStringLiteral(
        "INSERT INTO TBL_DEFEC_HEADER (ID, TYPE_ID, POINT_ID, OWNER_ID, SUBJECT) VALUES (:ID, 2, :POINT, :OWNER, :SUBJECT)"),
        {{QStringLiteral("ID"), id},
         {QStringLiteral("POINT"), serverPointId},
         {QStringLiteral("OWNER"), ownerId > 0 ? Value(ownerId) : Value()},
         {QStringLiteral("SUBJECT"), QStringLiteral("Из структуры ассортимента")}});
    // The rows are sorted inside the subquery and numbered outside it, so that line IDs follow the
    // alphabetical order of names. Both places marked %1 receive the same column.
    kit::fb::execute(tr, QStringLiteral(
        "INSERT INTO TBL_DEFECTURE (ID, HEADER_ID, TRADE_NAME_ID, PRODUCER_ID, TRANDE_NAME, PRODUCER, QUANTITY) "
        "SELECT GEN_ID(GEN_TBL_DEFECTURE_ID, 1), X.H, X.T, X.P, X.TN, X.FN, X.Q FROM (SELECT CAST(:ID AS INTEGER) AS H, "
        "SA.TRADE_NAME_ID AS T, SA.PRODUCER_ID AS P, TN.TRADE_NAME AS TN, FN.FABR_NAME AS FN, SA.%1 AS Q "
        "FROM TBL_STRUCT_ASSORT SA LEFT OUTER JOIN TBL_TRADE_NAME TN ON (TN.SERVER_ID = SA.TRADE_NAME_ID) "
        "LEFT OUTER JOIN TBL_FABR_NAME FN ON (FN.SERVER_ID = SA.PRODUCER_ID) WHERE SA.%1 > 0 "
        "ORDER BY TN.TRADE_NAME, FN.FABR_NAME) X").arg(column),
        {{QStringLiteral("ID"), id}});
    tr.commit();
    return id;
}

// Returns the analysed need first and the need from the bounds second, summed over enabled rows.
// Sums over no rows are null and come back as zeros.
std::pair<Decimal, Decimal> OrderSums(Transaction& tr)
{
    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT SUM(QNT_NEED_ANALIZ), SUM(QNT_NEED) FROM TBL_STRUCT_ASSORT S WHERE S.ENABLE = 1"));
    if (!ds->next())
        return {Zero4, Zero4};
    return {dec(ds->field(0)), dec(ds->field(1))};
}

// Adds pairs sold from the first to the last day inclusive that the structure does not hold yet,
// found by a left join that comes back empty. Returns the count reported for the insert.
int AddFromSales(kit::fb::Database& db, const QDate& from, const QDate& to)
{
    Transaction tr(db);
    // DISTINCT sits in the subquery and the ID is drawn outside it. In one SELECT the new ID would
    // make each row different, and a pair sold twice would be added twice.
    const auto n = kit::fb::execute(tr, QStringLiteral(
        "INSERT INTO TBL_STRUCT_ASSORT (ID, TRADE_NAME_ID, PRODUCER_ID) "
        "SELECT GEN_ID(GEN_TBL_STRUCT_ASSORT_ID, 1), X.T, X.P FROM (SELECT DISTINCT PL.SDT_TRANDE_NAME_ID AS T, "
        "PL.SDT_PRODUCER_ID AS P FROM TBL_CHECK_LINES CL JOIN TBL_CHECK C ON (C.ID = CL.CHECK_ID) "
        "JOIN TBL_PRIHOD_DOC_LINES PL ON (PL.ID = CL.PRIHOD_DOC_TOVAR) "
        "LEFT JOIN TBL_STRUCT_ASSORT SA ON (SA.TRADE_NAME_ID = PL.SDT_TRANDE_NAME_ID AND SA.PRODUCER_ID = PL.SDT_PRODUCER_ID) "
        "WHERE C.DT_CHECK >= :DF AND C.DT_CHECK < :DT AND SA.ID IS NULL AND PL.SDT_TRANDE_NAME_ID IS NOT NULL AND ")
            + core::SaleCheckCondition() + QStringLiteral(") X"),
        {{QStringLiteral("DF"), midnight(from)}, {QStringLiteral("DT"), midnight(to.addDays(1))}});
    tr.commit();
    return int(n);
}

// --- goods not matched yet ----------------------------------------------------------------------

int UnmatchedSoldGoods(kit::fb::Database& db, const QDate& from)
{
    // From the checks since `from`, by the index of the check date, not from every check line.
    Transaction tr(db, Transaction::Read);
    // TRADE_NAME_ID identifies the goods here, because SDT_TRANDE_NAME_ID, the ID used by the
    // calculations above, is exactly what these lines lack. COUNT leaves out lines where
    // TRADE_NAME_ID is null too.
    return kit::fb::queryValue(tr, QStringLiteral(
        "SELECT COUNT(DISTINCT PL.TRADE_NAME_ID) FROM TBL_CHECK C JOIN TBL_CHECK_LINES CL ON (CL.CHECK_ID = C.ID + 0) "
        "JOIN TBL_PRIHOD_DOC_LINES PL ON (PL.ID = CL.PRIHOD_DOC_TOVAR) "
        "WHERE C.DT_CHECK >= :DF AND PL.SDT_TRANDE_NAME_ID IS NULL AND ") + core::SaleCheckCondition(),
        {{QStringLiteral("DF"), midnight(from)}}).asInt();
}

} // namespace assort
