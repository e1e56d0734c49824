/*
 * Holds the SQL and the small data operations behind the directory windows. Functions ending in
 * Sql only return text, and whoever runs it must bind the named parameters in it. The others work
 * in the transaction they are given and never commit it, so the caller decides whether their
 * changes last. Texts on their way to the database pass through textOrNull, which keeps blank
 * input out of the tables.
 */
#include "backoffice/Directories.h"

#include "kit/text/dates.h"

using kit::fb::Value;

namespace backoffice {

namespace {

// The text is trimmed before it is stored: " Ab " becomes "Ab", and a text of spaces alone becomes
// NULL.
Value textOrNull(const QString& s) { return s.trimmed().isEmpty() ? Value() : Value(s.trimmed()); }

// NULL gives an empty text, so a missing number stays distinct from a zero. The decimal separator
// is a comma.
QString decimalText(const Value& v)
{
    if (v.isNull())
        return QString();
    return v.asDecimal().toShortString(QLatin1Char(','));
}

}  // namespace

QString MakingListSql()
{
    return QStringLiteral("SELECT H.ID, H.NAME, U.USERNAME FROM MAKING_HEADER H JOIN TBL_USERS U ON U.ID = H.USER_ID");
}

std::optional<MakingHeader> ReadMakingHeader(kit::fb::Transaction& tr, int id)
{
    // The fields are read below by position, so the order of the columns here must match the
    // indexes 0 to 2.
    auto ds = kit::fb::query(tr, QStringLiteral("SELECT NAME, MAKING_PRICE, QNT FROM MAKING_HEADER WHERE ID = :ID"),
                             {{QStringLiteral("ID"), Value(id)}});
    if (!ds->next())
        return std::nullopt;
    MakingHeader h;
    h.name = ds->field(0).isNull() ? QString() : ds->field(0).asString();
    h.price = decimalText(ds->field(1));
    h.qnt = decimalText(ds->field(2));
    return h;
}

QString MakingComponentsSql()
{
    // A stock line's TRADE_NAME_ID refers to the trade name's SERVER_ID, not to its local ID. The
    // closed-checks query joins the same way.
    return QStringLiteral("SELECT M.ID, M.QNT, T.TRADE_NAME FROM MAKING_PROD M "
                          "JOIN TBL_PRIHOD_DOC_LINES L ON L.ID = M.INVOICE_ITEM_ID "
                          "JOIN TBL_TRADE_NAME T ON T.SERVER_ID = L.TRADE_NAME_ID "
                          "WHERE M.HEADER_ID = :HEADER_ID ORDER BY M.ID");
}

QString ReasonListSql()
{
    return QStringLiteral("SELECT ID, NAME_TYPE, ADDBREV, IN_PRIHOD, IN_RASHOD, CREATE_INVOICE, USE_CASH "
                          "FROM TBL_NAKLAD_TYPES WHERE IN_PRIHOD = 1 ORDER BY NAME_TYPE");
}

int InsertReason(kit::fb::Transaction& tr, const ReasonRow& row)
{
    // The id is drawn before the insert, so it can be both bound and returned without reading the
    // row back.
    const int id = int(kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_NAKLAD_TYPES_ID")));
    kit::fb::execute(tr,
                     QStringLiteral("INSERT INTO TBL_NAKLAD_TYPES (ID, NAME_TYPE, ADDBREV, IN_PRIHOD, IN_RASHOD, "
                                    "CREATE_INVOICE, USE_CASH) VALUES (:ID, :N, :A, :IP, :IR, :CI, :UC)"),
                     {{QStringLiteral("ID"), Value(id)},
                      {QStringLiteral("N"), textOrNull(row.name)},
                      {QStringLiteral("A"), textOrNull(row.abbrev)},
                      {QStringLiteral("IP"), Value(row.inPrihod)},
                      {QStringLiteral("IR"), Value(row.inRashod)},
                      {QStringLiteral("CI"), Value(row.createInvoice)},
                      {QStringLiteral("UC"), Value(row.useCash)}});
    return id;
}

void UpdateReason(kit::fb::Transaction& tr, const ReasonRow& row)
{
    // Every column is overwritten, so the row must carry all current values, not just the changed
    // ones. Saving IN_PRIHOD as 0 keeps the row but drops it from ReasonListSql.
    kit::fb::execute(tr,
                     QStringLiteral("UPDATE TBL_NAKLAD_TYPES SET NAME_TYPE = :N, ADDBREV = :A, IN_PRIHOD = :IP, "
                                    "IN_RASHOD = :IR, CREATE_INVOICE = :CI, USE_CASH = :UC WHERE ID = :ID"),
                     {{QStringLiteral("ID"), Value(row.id)},
                      {QStringLiteral("N"), textOrNull(row.name)},
                      {QStringLiteral("A"), textOrNull(row.abbrev)},
                      {QStringLiteral("IP"), Value(row.inPrihod)},
                      {QStringLiteral("IR"), Value(row.inRashod)},
                      {QStringLiteral("CI"), Value(row.createInvoice)},
                      {QStringLiteral("UC"), Value(row.useCash)}});
}

void DeleteReason(kit::fb::Transaction& tr, int id)
{
    kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_NAKLAD_TYPES WHERE ID = :ID"), {{QStringLiteral("ID"), Value(id)}});
}

QStringList CustomerShownFields()
{
    // SaveCustomer pairs values with these names by index and uses the names as its SQL
    // parameters. A change here must be repeated in its INSERT and UPDATE, and in the order of the
    // values callers pass.
    return {QStringLiteral("NAME_DISTRIB"), QStringLiteral("CITY_DISTRIB"), QStringLiteral("PHONE_DISTRIB"),
            QStringLiteral("ADDRESS_DISTRIB")};
}

QString CustomerListSql()
{
    // COALESCE lets a counterparty without a name match an empty search, where the pattern is
    // '%%'; a bare NULL would never satisfy LIKE. The CAST gives the parameter a definite type
    // inside the concatenation.
    return QStringLiteral("SELECT ID, NAME_DISTRIB, CITY_DISTRIB, PHONE_DISTRIB, ADDRESS_DISTRIB FROM TBL_DISTRIBS "
                          "WHERE UPPER(COALESCE(NAME_DISTRIB, '')) LIKE '%' || CAST(:NAME AS VARCHAR(100)) || '%' "
                          "ORDER BY NAME_DISTRIB, CITY_DISTRIB");
}

// The query capitalises only the column, so the parameter must be in capitals too: "ab" would find
// nothing, "AB" finds "Abc".
QString CustomerSearchParam(const QString& text) { return text.toUpper(); }

int SaveCustomer(kit::fb::Transaction& tr, int id, const QStringList& values)
{
    const QStringList fields = CustomerShownFields();
    kit::fb::Params params;
    // value(i) gives an empty string past the end of the list, so with two values the phone and
    // address are written as NULL. Values beyond the fourth are ignored.
    for (int i = 0; i < fields.size(); ++i)
        params.push_back({fields[i], textOrNull(values.value(i))});
    // The INSERT leaves ID out of its columns and learns the assigned one through RETURNING.
    if (id == 0) {
        kit::fb::Statement st(tr, QStringLiteral("INSERT INTO TBL_DISTRIBS (NAME_DISTRIB, CITY_DISTRIB, PHONE_DISTRIB, "
                                                 "ADDRESS_DISTRIB) VALUES (:NAME_DISTRIB, :CITY_DISTRIB, :PHONE_DISTRIB, "
                                                 ":ADDRESS_DISTRIB) RETURNING ID"));
        st.set(params);
        st.execute();
        return int(st.out(0).asInt64());
    }
    kit::fb::Param key;   // built apart: gcc's -Wmaybe-uninitialized misreads the variant in a braced temporary
    key.name = QStringLiteral("ID");
    key.value = Value(id);
    // Added only after the insert branch has returned, because the INSERT has no :ID parameter.
    params.push_back(std::move(key));
    kit::fb::execute(tr,
                     QStringLiteral("UPDATE TBL_DISTRIBS SET NAME_DISTRIB = :NAME_DISTRIB, CITY_DISTRIB = :CITY_DISTRIB, "
                                    "PHONE_DISTRIB = :PHONE_DISTRIB, ADDRESS_DISTRIB = :ADDRESS_DISTRIB WHERE ID = :ID"),
                     params);
    return id;
}

int DownloadClosedChecks(kit::fb::Transaction& tr, const QDate& from, const QDate& to, const ClosedChecksLoader& load)
{
    // The points are collected first and the result set goes out of scope before the first
    // download, so no query stays open while the loader runs. COALESCE makes a missing platform id
    // count as 0, which the condition leaves out.
    std::vector<int> points;
    {
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT SERVER_POINT_ID FROM TBL_TORG_POINTS "
                                                    "WHERE COALESCE(SERVER_POINT_ID, 0) > 0 ORDER BY ID"));
        while (ds->next())
            points.push_back(int(ds->field(0).asInt64()));
    }
    int requests = 0;
    // Two points from 1 to 3 March make six requests: three days for the first point, then three
    // for the second. An exception from the loader leaves both loops, and no count is returned.
    for (int point : points)
        for (QDate d = from; d <= to; d = d.addDays(1)) {
            load(point, kit::formatDate(d));
            ++requests;
        }
    return requests;
}

QString ClosedChecksSql()
{
    // The left joins keep a sale whose names are unknown locally. A sale stays a single row only
    // while SERVER_ID and SERVER_POINT_ID are unique in the joined tables.
    return QStringLiteral("SELECT C.ID, C.POINT_ID, C.TRADE_NAME_ID, C.FABR_NAME_ID, C.PRICE_DISTRIB, C.PRICE_ROZN, "
                          "C.PRICE_SALE, C.QNT_SALE, C.NUM_CHECK, C.DATA_PRIHOD, C.DISTRIB_ID, C.DATA_SALE, C.UNQ, "
                          "C.ARTIKUL, C.DT_INSERT, C.SERIES, C.EAN13, C.GDATE, C.USER_SALED, "
                          "T.TRADE_NAME, F.FABR_NAME, P.NAME_POINT, "
                          "CAST(C.QNT_SALE * C.PRICE_SALE AS NUMERIC(18, 2)) AS SUM_SALE "
                          "FROM TBL_CHECK_CLOSED C "
                          "LEFT JOIN TBL_TRADE_NAME T ON T.SERVER_ID = C.TRADE_NAME_ID "
                          "LEFT JOIN TBL_FABR_NAME F ON F.SERVER_ID = C.FABR_NAME_ID "
                          "LEFT JOIN TBL_TORG_POINTS P ON P.SERVER_POINT_ID = C.POINT_ID "
                          "WHERE C.DATA_SALE BETWEEN :DATE_FROM AND :DATE_TO");
}

}  // namespace backoffice
