/*
 * Supplies the SQL of the sales and stock reports, creates a shortage list from sales, and turns
 * totals and ages into chart series and colours. The report functions only return text, and the
 * caller must bind the named parameters: DS and DE for a period, USER_ID and DATE_SALE for one
 * user's day, DT_TO and STORAGE_ID for the stock. checkDays and soldLines are shared fragments, so
 * a change to either alters several statements at once. MakeShortageFromSales is the exception
 * that runs its statements, inside its own transaction.
 */
#include "backoffice/SalesAnalysis.h"

#include "core/SaleChecks.h"
#include "kit/fb/database.h"

#include <QDir>

namespace backoffice {

namespace {

// Checks of whole days DS..DE (both included); the bound dates are read as dates.
const char* const kCheckDays =
    "C.DT_CHECK >= CAST(:DS AS DATE) AND C.DT_CHECK < DATEADD(1 DAY TO CAST(:DE AS DATE))";

QString checkDays(const QString& alias = QStringLiteral("C"))
{
    // The upper bound is the start of the day after DE, so a check at 23:59:59 on DE still counts.
    // With DS and DE both 5 March the range runs from 5 March 00:00 up to, but not including, 6
    // March 00:00.
    QString s = QString::fromLatin1(kCheckDays);
    if (alias != QLatin1String("C"))
        s.replace(QStringLiteral("C.DT_CHECK"), alias + QStringLiteral(".DT_CHECK"));
    return s;
}

// The checks lead every join to their lines ("C LEFT JOIN CL" with the line required later):
// the check date has no index, and with an inner join the engine would read all the check lines
// of the database and look their checks up instead of reading the checks and the lines of the
// period's checks only.

// The stock lines sold in the period (closed register checks only), each once.
QString soldLines()
{
    // DISTINCT is essential: the statements built on this sum PL.QNT per stock line, and a line
    // sold in five checks would otherwise count five times. The IS NOT NULL test drops the empty
    // rows the LEFT JOIN yields for checks without lines. The fragment ends with its alias S and a
    // blank, ready for the next JOIN.
    return QStringLiteral("(SELECT DISTINCT CL.PRIHOD_DOC_TOVAR AS LINE_ID FROM TBL_CHECK C "
                          "LEFT JOIN TBL_CHECK_LINES CL ON CL.CHECK_ID = C.ID WHERE ")
           + checkDays() + QStringLiteral(" AND ") + core::SaleCheckCondition()
           + QStringLiteral(" AND CL.PRIHOD_DOC_TOVAR IS NOT NULL) S ");
}

// The position is the series number. SeriesColour tests against the same 18, so both must change
// together.
const QRgb kSeriesColours[18] = {
    qRgb(60, 100, 148),  qRgb(150, 61, 59),   qRgb(121, 146, 68),  qRgb(99, 77, 126),  qRgb(57, 134, 155),
    qRgb(194, 117, 53),  qRgb(73, 120, 177),  qRgb(179, 74, 71),   qRgb(145, 175, 83), qRgb(119, 93, 151),
    qRgb(70, 161, 185),  qRgb(231, 140, 65),  qRgb(126, 155, 200), qRgb(202, 126, 125), qRgb(174, 198, 131),
    qRgb(155, 137, 179), qRgb(124, 187, 207), qRgb(248, 170, 121),
};

} // namespace

// Groups by user and day. The joins repeat a check for each of its lines, hence COUNT(DISTINCT
// C.ID); AVG_IN_CHECK, however, averages over the joined rows with an S.ID, so checks with more
// lines weigh more. The procedure is joined with LEFT JOIN ON 1 = 1 so that a line for which it
// returns nothing keeps its check in the count, and HAVING then drops a user's day without a
// single procedure row. PROC_NAC is a share of the sales, not of the supplier price: margin 50 on
// sales of 200 is 25.00. NULLIF turns a zero divisor into NULL instead of an error.
QString DayTotalsSql()
{
    // One pass over the period's checks: every check counts in COUNT_CHECKS, and the margin
    // procedure runs only for the lines of closed checks paid on the cash register that have a
    // stock line (for the others it gets no line id and returns nothing).
    return QStringLiteral(
               "SELECT U.USERNAME, T.DATE_SALE, T.FULL_SUMM, T.SUM_DISTR, T.SUM_MARGIN, "
               "CAST(T.SUM_MARGIN * 100 / NULLIF(T.FULL_SUMM, 0) AS NUMERIC(15,2)) AS PROC_NAC, "
               "T.COUNT_CHECKS, CAST(T.FULL_SUMM / NULLIF(T.COUNT_CHECKS, 0) AS NUMERIC(15,2)) AS AVG_CHECK, "
               "T.DISCOUNT_SUMM, T.AVG_IN_CHECK, T.USER_ID "
               "FROM (SELECT C.USER_ID, CAST(C.DT_CHECK AS DATE) AS DATE_SALE, SUM(S.SUMM_SALE) AS FULL_SUMM, "
               "SUM(S.SUMM_DISTRIB) AS SUM_DISTR, SUM(S.SUMM_MARGIN) AS SUM_MARGIN, "
               "SUM(S.SUMM_DISCOUNT) AS DISCOUNT_SUMM, AVG(IIF(S.ID IS NULL, NULL, C.POSITIONS_IN_CHECK)) AS AVG_IN_CHECK, "
               "COUNT(DISTINCT C.ID) AS COUNT_CHECKS "
               "FROM TBL_CHECK C LEFT JOIN TBL_CHECK_LINES CL ON CL.CHECK_ID = C.ID "
               "LEFT JOIN TBL_TYPES_PAY TP ON TP.ID = C.TYPE_PAY "
               "LEFT JOIN TBL_PRIHOD_DOC_LINES PL ON PL.ID = CL.PRIHOD_DOC_TOVAR "
               "LEFT JOIN GET_SUMM_SALE(IIF(C.STATE_CHECK = 3 AND TP.USE_KKM = 1 AND PL.ID IS NOT NULL, CL.ID, NULL)) S "
               "ON 1 = 1 WHERE ")
           + checkDays()
           + QStringLiteral(" GROUP BY 1, 2 HAVING COUNT(S.ID) > 0) T "
                            "LEFT JOIN TBL_USERS U ON U.ID = T.USER_ID "
                            "ORDER BY T.DATE_SALE, U.USERNAME");
}

QString DayTotalsBareSql()
{
    // Computes the sums straight from quantity times price, without the margin procedure, under
    // the same user and day key as DayTotalsSql. The inner joins drop lines without a stock line
    // and payment types without USE_KKM, which DayTotalsSql keeps for its check count.
    return QStringLiteral("SELECT C.USER_ID, CAST(C.DT_CHECK AS DATE) AS DATE_SALE, "
                          "SUM(CL.QNT_SALE * CL.PRICE_SALE) AS FULL_SUMM, SUM(CL.QNT_SALE * PL.PRICE_DISTR) AS SUM_DISTR "
                          "FROM TBL_CHECK C LEFT JOIN TBL_CHECK_LINES CL ON CL.CHECK_ID = C.ID "
                          "JOIN TBL_TYPES_PAY TP ON TP.ID = C.TYPE_PAY AND TP.USE_KKM = 1 "
                          "JOIN TBL_PRIHOD_DOC_LINES PL ON PL.ID = CL.PRIHOD_DOC_TOVAR "
                          "WHERE C.STATE_CHECK = 3 AND ")
           + checkDays() + QStringLiteral(" GROUP BY 1, 2");
}

QString CheckLinesSql(bool saledOnly)
{
    // IS NOT DISTINCT FROM lets a NULL USER_ID find the checks without a user, which a plain
    // equals sign never would. The inner joins after the LEFT JOIN make the check line, its stock
    // line and the document required, while names and distributor may be missing. NUM_CHECK falls
    // back to the check's ID when it has no DOC_NUM. With saledOnly, stock lines with less than
    // one whole unit left remain, so a balance of 0.5 still qualifies.
    return QStringLiteral(
               "SELECT TN.TRADE_NAME, FN.FABR_NAME, P.DATA_DOC, D.NAME_DISTRIB, CL.QNT_SALE, PL.QNT, PL.QNT_BALANCE, "
               "PL.PRICE_DISTR, CL.PRICE_SALE, COALESCE(C.DOC_NUM, C.ID) AS NUM_CHECK, CL.ID, C.DT_CHECK, "
               "PL.TRADE_NAME_ID, PL.FABR_NAME_ID "
               "FROM TBL_CHECK C LEFT JOIN TBL_CHECK_LINES CL ON CL.CHECK_ID = C.ID "
               "JOIN TBL_PRIHOD_DOC_LINES PL ON PL.ID = CL.PRIHOD_DOC_TOVAR "
               "JOIN TBL_PRIHOD_DOC P ON P.ID = PL.PRIHOD_DOC_ID "
               "LEFT JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
               "LEFT JOIN TBL_TRADE_NAME TN ON TN.SERVER_ID = PL.TRADE_NAME_ID "
               "LEFT JOIN TBL_FABR_NAME FN ON FN.SERVER_ID = PL.FABR_NAME_ID "
               "WHERE C.USER_ID IS NOT DISTINCT FROM CAST(:USER_ID AS INTEGER) "
               "AND C.DT_CHECK >= CAST(:DATE_SALE AS DATE) AND C.DT_CHECK < DATEADD(1 DAY TO CAST(:DATE_SALE AS DATE)) AND ")
           + core::SaleCheckCondition() + QStringLiteral(" ")
           + (saledOnly ? QStringLiteral("AND PL.QNT_BALANCE < 1 ") : QString())
           + QStringLiteral("ORDER BY TN.TRADE_NAME, FN.FABR_NAME");
}

QString GoodsSoldSql()
{
    // QNT is the quantity received on the stock lines that had a sale, not the quantity sold: a
    // line of 10 with 3 sold shows 10. Grouping is by name, so goods with different ids but equal
    // names merge, and MIN picks one id for the group.
    return QStringLiteral("SELECT TN.TRADE_NAME, FN.FABR_NAME, SUM(PL.QNT) AS QNT, SUM(PL.QNT_BALANCE) AS QNT_BALANCE, "
                          "MIN(PL.TRADE_NAME_ID) AS TRADE_NAME_ID, MIN(PL.FABR_NAME_ID) AS FABR_NAME_ID FROM ")
           + soldLines()
           + QStringLiteral("JOIN TBL_PRIHOD_DOC_LINES PL ON PL.ID = S.LINE_ID "
                            "JOIN TBL_PRIHOD_DOC P ON P.ID = PL.PRIHOD_DOC_ID "
                            "LEFT JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
                            "LEFT JOIN TBL_TRADE_NAME TN ON TN.SERVER_ID = PL.TRADE_NAME_ID "
                            "LEFT JOIN TBL_FABR_NAME FN ON FN.SERVER_ID = PL.FABR_NAME_ID "
                            "GROUP BY TN.TRADE_NAME, FN.FABR_NAME ORDER BY 1, 2");
}

// The balance is recomputed as the received quantity minus closed-check sales up to the end of
// DT_TO, not read from the stored QNT_BALANCE: 10 received, 3 sold by that day and 2 later gives
// 7. COALESCE covers lines never sold, and STORAGE_ID 0 selects every storage. A FASOVKA that is
// missing or below 1 counts as 1. The final filter measures the balance in portions: with FASOVKA
// 3, a balance of 0.33 gives 0.99 and stays, while 0.2 gives 0.6 and is dropped. MARGIN_PROC
// relates to the supplier price, unlike PROC_NAC in DayTotalsSql.
QString StockAtDateSql()
{
    // B: each stock line with its balance at the end of the day DT_TO and its portion.
    return QStringLiteral(
        "SELECT B.ID, PL.TRADE_NAME_ID, TN.TRADE_NAME, PL.FABR_NAME_ID, FN.FABR_NAME, PL.PRICE_DISTR, PL.PRICE_ROZN, "
        "PL.QNT, B.QNT_BALANCE, B.FASOVKA, PL.EAN13, PL.SERIES_TOVAR, PL.GDATE, CAST('' AS VARCHAR(1)) AS MNN_NAME, "
        "PL.GNVLS, D.NAME_DISTRIB AS DISTRIB_NAME, P.DATA_DOC, P.NUM_DOC, P.ID AS DOC_ID, "
        "CAST(PL.PRICE_DISTR * B.QNT_BALANCE AS NUMERIC(18,2)) AS SUM_DISTR, "
        "CAST(PL.PRICE_ROZN * B.QNT_BALANCE AS NUMERIC(18,2)) AS SUM_ROZ, "
        "DATEDIFF(DAY FROM P.DATA_DOC TO CAST(:DT_TO AS DATE)) AS DAYS_IN_STORAGE, "
        "CAST((PL.PRICE_ROZN - PL.PRICE_DISTR) * B.QNT_BALANCE AS NUMERIC(18,2)) AS MARGIN, "
        "CAST((PL.PRICE_ROZN - PL.PRICE_DISTR) * 100 / NULLIF(PL.PRICE_DISTR, 0) AS NUMERIC(15,2)) AS MARGIN_PROC "
        "FROM (SELECT L.ID, L.QNT - COALESCE((SELECT SUM(CL.QNT_SALE) FROM TBL_CHECK_LINES CL "
        "JOIN TBL_CHECK C ON C.ID = CL.CHECK_ID WHERE CL.PRIHOD_DOC_TOVAR = L.ID AND C.STATE_CHECK = 3 "
        "AND C.DT_CHECK < DATEADD(1 DAY TO CAST(:DT_TO AS DATE))), 0) AS QNT_BALANCE, "
        "IIF(COALESCE(L.FASOVKA, 0) < 1, 1, L.FASOVKA) AS FASOVKA "
        "FROM TBL_PRIHOD_DOC H JOIN TBL_PRIHOD_DOC_LINES L ON L.PRIHOD_DOC_ID = H.ID "
        "WHERE H.STATUS_NAKLAD = 3 AND H.DATA_DOC <= CAST(:DT_TO AS DATE) "
        "AND (H.STORAGE_ID = CAST(:STORAGE_ID AS INTEGER) OR CAST(:STORAGE_ID AS INTEGER) = 0)) B "
        "JOIN TBL_PRIHOD_DOC_LINES PL ON PL.ID = B.ID "
        "JOIN TBL_PRIHOD_DOC P ON P.ID = PL.PRIHOD_DOC_ID "
        "LEFT JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
        "LEFT JOIN TBL_TRADE_NAME TN ON TN.SERVER_ID = PL.TRADE_NAME_ID "
        "LEFT JOIN TBL_FABR_NAME FN ON FN.SERVER_ID = PL.FABR_NAME_ID "
        "WHERE B.QNT_BALANCE * B.FASOVKA >= 0.9 "
        "ORDER BY LOWER(TN.TRADE_NAME), PL.ID");
}

std::int64_t MakeShortageFromSales(kit::fb::Database& db, const QDate& from, const QDate& to, int pointId, int userId)
{
    kit::fb::Transaction tr(db);
    // The id is drawn first because the header, its lines and the return value all need it.
    // Firebird generators stand outside transactions, so a failed run leaves a gap in the numbers.
    const std::int64_t id = kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_DEFEC_HEADER_ID"));
    // The header goes in before the lines, which refer to it through HEADER_ID.
    kit::fb::execute(tr,
                     QStringLiteral("INSERT INTO TBL_DEFEC_HEADER (ID, TYPE_ID, POINT_ID, OWNER_ID, SUBJECT) "
                                    "VALUES (:ID, 2, :POINT, :OWNER, :SUBJECT)"),
                     {{QStringLiteral("ID"), qlonglong(id)},
                      {QStringLiteral("POINT"), pointId},
                      {QStringLiteral("OWNER"), userId},
                      {QStringLiteral("SUBJECT"), ShortageFromSalesSubject}});
    // Orders the full received quantity of goods whose stock lines sold in the period have nothing
    // left. Two such lines of 10 and 5, both empty, give 15; if one still holds 2, the good is
    // left out. Stock lines of the same good without a sale in the period are not considered.
    // Unlike GoodsSoldSql, the grouping includes the ids, so equal names with different ids stay
    // separate rows.
    kit::fb::execute(tr,
                     QStringLiteral("INSERT INTO TBL_DEFECTURE (HEADER_ID, TRADE_NAME_ID, PRODUCER_ID, TRANDE_NAME, "
                                    "PRODUCER, QUANTITY) SELECT CAST(:ID AS INTEGER), TN.SERVER_ID, FN.SERVER_ID, "
                                    "TN.TRADE_NAME, FN.FABR_NAME, SUM(PL.QNT) FROM ")
                         + soldLines()
                         + QStringLiteral("JOIN TBL_PRIHOD_DOC_LINES PL ON PL.ID = S.LINE_ID "
                                          "JOIN TBL_PRIHOD_DOC P ON P.ID = PL.PRIHOD_DOC_ID "
                                          "LEFT JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
                                          "LEFT JOIN TBL_TRADE_NAME TN ON TN.SERVER_ID = PL.TRADE_NAME_ID "
                                          "LEFT JOIN TBL_FABR_NAME FN ON FN.SERVER_ID = PL.FABR_NAME_ID "
                                          "GROUP BY TN.SERVER_ID, FN.SERVER_ID, TN.TRADE_NAME, FN.FABR_NAME "
                                          "HAVING SUM(PL.QNT_BALANCE) <= 0"),
                     {{QStringLiteral("ID"), qlonglong(id)}, {QStringLiteral("DS"), from}, {QStringLiteral("DE"), to}});
    // Header and lines become permanent together. When no good qualifies, the header is still
    // saved and its id returned, with no lines under it.
    tr.commit();
    return id;
}

std::optional<QColor> SeriesColour(int n)
{
    // Past the eighteenth series there is no fixed colour; the colours do not repeat.
    if (n < 0 || n >= 18)
        return std::nullopt;
    return QColor(kSeriesColours[n]);
}

QList<ChartSeries> BuildChartSeries(const QList<DayTotal>& rows, ChartValue value)
{
    QList<ChartSeries> series;
    for (const DayTotal& r : rows) {
        // Series are keyed by user name and keep the order in which names first appear, so rows of
        // users sharing a name fall into one series.
        int index = -1;
        for (int i = 0; i < series.size(); ++i)
            if (series[i].title == r.userName) {
                index = i;
                break;
            }
        if (index < 0) {
            ChartSeries s;
            s.title = r.userName;
            // The size before the append is the index the new series will take, so the first
            // series gets colour 0.
            s.colour = SeriesColour(int(series.size()));
            series.append(s);
            index = int(series.size()) - 1;
        }
        double v = 0;
        switch (value) {
        case ChartValue::Margin:
            v = r.sumMargin.toDouble();
            break;
        case ChartValue::Sales:
            v = r.fullSumm.toDouble();
            break;
        case ChartValue::Checks:
            v = r.countChecks;
            break;
        }
        // Bars follow the order of the input rows. Days are neither merged nor filled in, so a
        // user without a row for a day has no bar there, and series may differ in length.
        series[index].bars.append({r.day.toString(QStringLiteral("dd.MM.yyyy")), v});
    }
    return series;
}

AgeColours StockAgeColours(int days)
{
    // The limits are tested from the oldest down and are exclusive: 360 days still gets the second
    // pair, and 180 the third.
    if (days > 360)
        return {QColor(205, 50, 12), QColor(Qt::white)};
    if (days > 180)
        return {QColor(250, 138, 151), QColor(Qt::white)};
    // Only the first colour is set for this age; the second stays empty. At 30 days or fewer the
    // default result is returned.
    if (days > 30)
        return {QColor(236, 209, 197), std::nullopt};
    return {};
}

QString TradingTerminalPath(const QString& programDir)
{
    // filePath only joins the names; whether the file exists is not checked here.
    return QDir(programDir).filePath(QStringLiteral("cash"));
}

QString TradingTerminalArgument(const QString& databaseName)
{
    // The name is appended as it is, without quotes, so any quoting is left to the caller.
    return QStringLiteral("DBName=") + databaseName;
}

} // namespace backoffice
