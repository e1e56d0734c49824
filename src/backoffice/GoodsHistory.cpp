/*
 * Builds the movement of one trade name as a table of receipts and sales with a running balance,
 * and supplies the filter lists and the SQL of the card index. ReadGoodsHistory reads the sales
 * first and groups them by stock line, then walks through the receipts and puts the sales of each
 * line under it. Both queries share one condition and one set of parameters, so they cover the
 * same stock lines. The functions keep no state and work in the caller's transaction.
 */
#include "backoffice/GoodsHistory.h"

#include <map>

using kit::fb::Value;
using Type = kit::fb::Value::Type;

namespace backoffice {

namespace {

kit::fb::MemTable historyTable()
{
    kit::fb::MemTable t;
    const std::pair<const char*, Type> fields[] = {
        {"ID", Type::Int},           {"INVOICE_ID", Type::Int},       {"SALE_INVOICE_ID", Type::Int},
        {"TYPE_EVENT", Type::String}, {"DATE_DOC", Type::DateTime},    {"NUM_DOC", Type::String},
        {"QNT_PRIHOD", Type::Decimal}, {"QNT_RASHOD", Type::Decimal},  {"TYPE_DOC", Type::String},
        {"CUR_OSTATOK", Type::Decimal}, {"PRICE_DISTR", Type::Decimal}, {"PRICE_ROZN", Type::Decimal},
        {"PRICE_SALE", Type::Decimal}, {"SERIES_TOVAR", Type::String},  {"GDATE", Type::Date},
        {"NAME_CLIENT", Type::String}, {"FASOVKA", Type::Int},
    };
    // The prefix decides the third argument: the three PRICE fields get 2, the quantities and the
    // balance -1. A new field whose name starts with PRICE falls under the same rule.
    for (const auto& [name, type] : fields)
        t.addField(QString::fromLatin1(name), type, QByteArray(name).startsWith("PRICE") ? 2 : -1);
    return t;
}

// A database NULL becomes an empty string, and the blanks around a stored text are cut off.
QString text(const Value& v) { return v.isNull() ? QString() : v.asString().trimmed(); }

}  // namespace

kit::fb::MemTable ReadGoodsHistory(kit::fb::Transaction& tr, const GoodsHistoryFilter& f)
{
    kit::fb::MemTable t = historyTable();
    const kit::fb::Params common{{QStringLiteral("TN"), Value(f.tradeNameId)},
                                 {QStringLiteral("DATE_FROM"), Value(f.from)},
                                 {QStringLiteral("DATE_TO"), Value(f.to)},
                                 {QStringLiteral("STORAGE_ID"), Value(f.storageId)},
                                 {QStringLiteral("CLIENT_ID"), Value(f.clientId)},
                                 {QStringLiteral("SERIA"), Value(f.series)}};
    // Used by both queries, which therefore must call the tables L and P. A storage or client of 0
    // and an empty series switch their conditions off; the CASTs give an explicit type to
    // parameters that are compared with a constant there. The dates limit the invoice, so a sale
    // in the period from an invoice dated before it is not listed.
    const QString lineCondition = QStringLiteral(
        "L.TRADE_NAME_ID = :TN AND P.STATUS_NAKLAD = 3 AND P.DATA_DOC BETWEEN :DATE_FROM AND :DATE_TO "
        "AND (CAST(:STORAGE_ID AS INTEGER) = 0 OR P.STORAGE_ID = :STORAGE_ID) "
        "AND (CAST(:CLIENT_ID AS INTEGER) = 0 OR P.DISTRIB_ID = :CLIENT_ID) "
        "AND (CAST(:SERIA AS VARCHAR(50)) = '' OR L.SERIES_TOVAR = :SERIA)");

    // The sales of the period per stock line, in check-date order.
    struct Sale {
        std::int64_t id, checkId;
        QDateTime when;
        kit::Decimal qnt, price;
        QString payType, client;
        Value fasovka;
    };
    // The key is the stock line's ID. The query is ordered by check date, so appending keeps each
    // line's sales in that order.
    std::map<std::int64_t, std::vector<Sale>> sales;
    {
        // DT_CHECK carries a time, so the upper limit is the start of the day after DATE_TO: with
        // 31 March as the last day, a sale at 18:40 that day is still below 1 April 00:00. A check
        // without a state counts as state 1 and stays in. The name is that of the client or,
        // failing that, of the trade point whose ID is stored negated in AGENT_ID.
        auto ds = kit::fb::query(
            tr,
            QStringLiteral("SELECT CL.PRIHOD_DOC_TOVAR, CL.ID, C.ID, C.DT_CHECK, CL.QNT_SALE, CL.PRICE_WITH_DISCOUNT, "
                           "TP.NAME_PAY, COALESCE(CLI.NAME_CLIENT, TP2.NAME_POINT), CL.FASOVKA "
                           "FROM TBL_CHECK_LINES CL "
                           "JOIN TBL_CHECK C ON C.ID = CL.CHECK_ID "
                           "JOIN TBL_PRIHOD_DOC_LINES L ON L.ID = CL.PRIHOD_DOC_TOVAR "
                           "JOIN TBL_PRIHOD_DOC P ON P.ID = L.PRIHOD_DOC_ID "
                           "LEFT JOIN TBL_TYPES_PAY TP ON TP.ID = C.TYPE_PAY "
                           "LEFT JOIN TBL_CLIENTS CLI ON CLI.SERVER_ID = C.CLIENT_ID AND C.CLIENT_ID <> 0 "
                           "LEFT JOIN TBL_TORG_POINTS TP2 ON TP2.ID = -C.AGENT_ID AND C.AGENT_ID < 0 "
                           "WHERE ") + lineCondition +
                QStringLiteral(" AND COALESCE(C.STATE_CHECK, 1) <> 4 "
                               "AND C.DT_CHECK >= CAST(:DATE_FROM AS DATE) AND C.DT_CHECK < DATEADD(1 DAY TO CAST(:DATE_TO AS DATE)) "
                               "ORDER BY C.DT_CHECK, CL.ID"),
            common);
        while (ds->next()) {
            // Columns are read by position, because CL.ID and C.ID share one name. Any change to
            // the SELECT list has to be repeated here.
            Sale s{ds->field(1).asInt64(), ds->field(2).asInt64(), ds->field(3).asDateTime(),
                   ds->field(4).asDecimal(), ds->field(5).isNull() ? kit::Decimal() : ds->field(5).asDecimal(),
                   text(ds->field(6)), text(ds->field(7)), ds->field(8)};
            sales[ds->field(0).asInt64()].push_back(std::move(s));
        }
    }
    auto ds = kit::fb::query(
        tr,
        QStringLiteral("SELECT L.ID, P.ID, P.DATA_DOC, P.NUM_DOC, L.QNT, NT.NAME_TYPE, L.PRICE_DISTR, L.PRICE_ROZN, "
                       "L.SERIES_TOVAR, L.GDATE, D.NAME_DISTRIB, L.FASOVKA "
                       "FROM TBL_PRIHOD_DOC_LINES L JOIN TBL_PRIHOD_DOC P ON P.ID = L.PRIHOD_DOC_ID "
                       "LEFT JOIN TBL_NAKLAD_TYPES NT ON NT.ID = P.INVOICE_TYPE_ID "
                       "LEFT JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID WHERE ") + lineCondition +
            QStringLiteral(" ORDER BY P.DATA_DOC, L.ID"),
        common);
    // Starts at 0 with the first receipt of the period, so CUR_OSTATOK shows the balance of the
    // listed movement and not the stock from before it.
    kit::Decimal balance;
    while (ds->next()) {
        const std::int64_t lineId = ds->field(0).asInt64();
        const std::int64_t invoiceId = ds->field(1).asInt64();
        // Example: a receipt of 10 with a sale of 3, then a receipt of 5, gives 10, 7 and 12. A
        // sale stands under its own receipt even when a later receipt has an earlier date than
        // that sale, so the rows must not be sorted by date without working out the balance anew.
        balance += ds->field(4).asDecimal();
        const int r = t.appendRow();
        // ID is the stock line in a "+" row and the check line in a "-" row, so it has a meaning
        // only together with TYPE_EVENT.
        t.setValue(r, u"ID", Value(lineId));
        t.setValue(r, u"INVOICE_ID", Value(invoiceId));
        t.setValue(r, u"TYPE_EVENT", Value(QStringLiteral("+")));
        // An invoice has a date without a time; midnight makes it fit the DateTime field that the
        // sales fill with their exact moment.
        t.setValue(r, u"DATE_DOC", Value(QDateTime(ds->field(2).asDate(), QTime(0, 0))));
        t.setValue(r, u"NUM_DOC", Value(text(ds->field(3))));
        t.setValue(r, u"QNT_PRIHOD", ds->field(4));
        t.setValue(r, u"TYPE_DOC", Value(text(ds->field(5))));
        t.setValue(r, u"CUR_OSTATOK", Value(balance));
        t.setValue(r, u"PRICE_DISTR", ds->field(6));
        t.setValue(r, u"PRICE_ROZN", ds->field(7));
        t.setValue(r, u"SERIES_TOVAR", ds->field(8));
        t.setValue(r, u"GDATE", ds->field(9));
        t.setValue(r, u"NAME_CLIENT", Value(text(ds->field(10))));
        t.setValue(r, u"FASOVKA", ds->field(11));
        const auto it = sales.find(lineId);
        if (it == sales.end())
            continue;
        for (const Sale& s : it->second) {
            balance -= s.qnt;
            const int k = t.appendRow();
            t.setValue(k, u"ID", Value(s.id));
            // The sale carries its receipt's invoice, so both kinds of row lead back to the same
            // document. Fields that belong to receipts alone, such as QNT_PRIHOD and PRICE_DISTR,
            // are not set here.
            t.setValue(k, u"INVOICE_ID", Value(invoiceId));
            t.setValue(k, u"SALE_INVOICE_ID", Value(s.checkId));
            t.setValue(k, u"TYPE_EVENT", Value(QStringLiteral("-")));
            t.setValue(k, u"DATE_DOC", Value(s.when));
            t.setValue(k, u"NUM_DOC", Value(QString::number(s.checkId)));
            t.setValue(k, u"QNT_RASHOD", Value(s.qnt));
            t.setValue(k, u"TYPE_DOC", Value(s.payType));
            t.setValue(k, u"CUR_OSTATOK", Value(balance));
            t.setValue(k, u"PRICE_SALE", Value(s.price));
            t.setValue(k, u"NAME_CLIENT", Value(s.client));
            t.setValue(k, u"FASOVKA", s.fasovka);
        }
    }
    return t;
}

// Stock lines refer to a trade name by its SERVER_ID, so that column is searched and not the
// table's own ID.
QString ReadTradeName(kit::fb::Transaction& tr, int tradeNameId)
{
    return text(kit::fb::queryValue(tr, QStringLiteral("SELECT FIRST 1 TRADE_NAME FROM TBL_TRADE_NAME WHERE SERVER_ID = :T"),
                                    {{QStringLiteral("T"), Value(tradeNameId)}}));
}

// Covers invoices of every status and date. The text is returned as stored, without trimming,
// because GoodsHistoryFilter::series is compared with this same column.
QStringList ReadGoodsSeries(kit::fb::Transaction& tr, int tradeNameId)
{
    QStringList out;
    auto ds = kit::fb::query(tr,
                             QStringLiteral("SELECT DISTINCT L.SERIES_TOVAR FROM TBL_PRIHOD_DOC_LINES L "
                                            "WHERE L.TRADE_NAME_ID = :T AND L.SERIES_TOVAR IS NOT NULL "
                                            "AND L.SERIES_TOVAR <> '' ORDER BY 1"),
                             {{QStringLiteral("T"), Value(tradeNameId)}});
    while (ds->next())
        out << ds->field(0).asString();
    return out;
}

// The inner joins drop invoices whose distributor is not in the directory. The ID is the value
// that GoodsHistoryFilter::clientId expects.
std::vector<IdName> ReadGoodsClients(kit::fb::Transaction& tr, int tradeNameId)
{
    std::vector<IdName> out;
    auto ds = kit::fb::query(tr,
                             QStringLiteral("SELECT DISTINCT D.ID, D.NAME_DISTRIB FROM TBL_PRIHOD_DOC_LINES L "
                                            "JOIN TBL_PRIHOD_DOC P ON P.ID = L.PRIHOD_DOC_ID "
                                            "JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
                                            "WHERE L.TRADE_NAME_ID = :T ORDER BY 2"),
                             {{QStringLiteral("T"), Value(tradeNameId)}});
    while (ds->next())
        out.push_back({int(ds->field(0).asInt64()), text(ds->field(1))});
    return out;
}

std::optional<QDate> ReadFirstInvoiceDate(kit::fb::Transaction& tr)
{
    const Value v = kit::fb::queryValue(tr, QStringLiteral("SELECT MIN(DATA_DOC) FROM TBL_PRIHOD_DOC"));
    // MIN over an empty table still returns one row, and its value is NULL.
    if (v.isNull())
        return std::nullopt;
    return v.asDate();
}

// SALES is worked out as received minus left and not from the check lines: 15 received and 12 left
// give 3. The LEFT JOIN keeps lines whose trade name is missing from the directory, but the name
// condition drops them, since NULL contains nothing. CONTAINING ignores letter case.
QString CardIndexSql(bool withName)
{
    return QStringLiteral(
               "SELECT L.TRADE_NAME_ID, MAX(T.TRADE_NAME) AS TRADE_NAME, SUM(L.QNT_BALANCE) AS BALANCE, "
               "SUM(L.QNT) AS PURCHASE, SUM(L.QNT) - SUM(L.QNT_BALANCE) AS SALES, "
               "MIN(L.PRICE_DISTR) AS MIN_DISTR, MAX(L.PRICE_DISTR) AS MAX_DISTR, "
               "MIN(L.PRICE_ROZN) AS MIN_ROZN, MAX(L.PRICE_ROZN) AS MAX_ROZN, MAX(P.DATA_DOC) AS LAST_DATE "
               "FROM TBL_PRIHOD_DOC_LINES L JOIN TBL_PRIHOD_DOC P ON P.ID = L.PRIHOD_DOC_ID "
               "LEFT JOIN TBL_TRADE_NAME T ON T.SERVER_ID = L.TRADE_NAME_ID "
               "WHERE P.STATUS_NAKLAD = 3")
        + (withName ? QStringLiteral(" AND T.TRADE_NAME CONTAINING :NAME") : QString())
        + QStringLiteral(" GROUP BY L.TRADE_NAME_ID ORDER BY LOWER(MAX(T.TRADE_NAME))");
}

// Goes together with CardIndexSql: withName must be true exactly when this list is not empty. A
// name of blanks counts as no name, so the caller has to test the trimmed text as well.
kit::fb::Params CardIndexParams(const QString& name)
{
    if (name.trimmed().isEmpty())
        return {};
    return {{QStringLiteral("NAME"), Value(name.trimmed())}};
}

}  // namespace backoffice
