/*
 * Loads shortage lists, their lines and the storage points as plain rows for display, and changes
 * the lists by direct SQL on the TDM passed in. A row from LoadLines is what IsFeatured and
 * AddFeatured take to look up or insert expected goods. The functions hold no state of their own;
 * what ties them together is TBL_DEFECTURE.PRICE_ID, where NULL means no selection result is
 * stored, 0 means a selection took no offer, and another value points to a row of TBL_PRICE_CROSS.
 * ClearSelection puts it back to NULL, and AddUnselectedToFeatured works on the lines holding 0.
 */
#include "ordering/DefectureLists.h"

#include "core/UnitDM.h"

#include <QLocale>

namespace defecture {

// Unknown ids give an empty text, and so does the -1 that LoadHeaders uses for a NULL type. 0 is a
// real type, so it cannot double as "not set".
QString TypeText(int typeId)
{
    switch (typeId) {
    case 0: return QStringLiteral("Ручная");
    case 1: return QStringLiteral("От подразделения");
    case 2: return QStringLiteral("Расчет потребности");
    case 3: return QStringLiteral("Из сторонней программы");
    default: return {};
    }
}

QString StatusText(int status)
{
    switch (status) {
    case 1: return QStringLiteral("Черновик");
    case 2: return QStringLiteral("В работе");
    case 3: return QStringLiteral("Завершена");
    default: return {};
    }
}

QString DateText(const QDateTime& created, const QDate& today)
{
    if (!created.isValid())
        return {};
    const QString time = created.time().toString(QStringLiteral("HH:mm:ss"));
    // Counts calendar days, not spans of 24 hours: a list made at 23:59 is one day old two minutes
    // later. Created on 30 April and shown on 2 May gives 2. A creation date after today gives a
    // negative number, which matches none of the cases and falls through to the full date.
    const qint64 days = created.date().daysTo(today);
    // A date column: today's lists say so rather than showing a bare time.
    if (days == 0)
        return QStringLiteral("Сегодня в ") + time;
    if (days == 1)
        return QStringLiteral("Вчера в ") + time;
    if (days == 2)
        return QStringLiteral("Позавчера в ") + time;
    return created.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

std::vector<HeaderRow> LoadHeaders(TDM& dm, const QDate& from, const QDate& to)
{
    // The point name comes from a subselect limited to one row, so several points with the same
    // server id cannot repeat a header as a join could. POINT_ID is matched with SERVER_POINT_ID,
    // not with the local ID. The cast to DATE drops the time; without it, lists made after
    // midnight on the last day would fall outside the range.
    auto ds = dm.OpenQuery(QStringLiteral("SELECT H.ID, H.DATE_CREATE, H.TYPE_ID, H.STATUS, H.SUBJECT, "
                                          "(SELECT FIRST 1 P.NAME_POINT FROM TBL_TORG_POINTS P "
                                          " WHERE P.SERVER_POINT_ID = H.POINT_ID ORDER BY P.ID) AS NAME_POINT, "
                                          "U.USERNAME FROM TBL_DEFEC_HEADER H "
                                          "LEFT JOIN TBL_USERS U ON U.ID = H.OWNER_ID "
                                          "WHERE CAST(H.DATE_CREATE AS DATE) BETWEEN :D1 AND :D2 "
                                          "ORDER BY H.DATE_CREATE DESC, H.ID DESC"),
                           false, {{QStringLiteral("D1"), from}, {QStringLiteral("D2"), to}});
    std::vector<HeaderRow> rows;
    while (ds->next()) {
        HeaderRow r;
        r.id = ds->field(u"ID").asInt64();
        r.created = ds->field(u"DATE_CREATE").asDateTime();
        r.typeId = ds->isNull(u"TYPE_ID") ? -1 : ds->field(u"TYPE_ID").asInt();
        r.status = ds->isNull(u"STATUS") ? -1 : ds->field(u"STATUS").asInt();
        r.subject = ds->field(u"SUBJECT").asString();
        r.point = ds->field(u"NAME_POINT").asString();
        r.owner = ds->field(u"USERNAME").asString();
        rows.push_back(r);
    }
    return rows;
}

void DeleteHeader(TDM& dm, std::int64_t id)
{
    dm.ExecSQL(QStringLiteral("DELETE FROM TBL_DEFEC_HEADER WHERE ID = :ID"), {{QStringLiteral("ID"), qlonglong(id)}});
}

LinesKind KindOfLines(TDM& dm, std::int64_t id)
{
    const kit::fb::Params p{{QStringLiteral("ID"), qlonglong(id)}};
    // The order decides when both tables hold rows for the list: TBL_DEFEC_LINES wins and
    // TBL_DEFECTURE is not queried.
    if (dm.QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_LINES WHERE DEFECTURA_ID = :ID"), p).asInt64() > 0)
        return LinesKind::AutoOrderLines;
    if (dm.QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE HEADER_ID = :ID"), p).asInt64() > 0)
        return LinesKind::Lines;
    return LinesKind::None;
}

std::vector<LineRow> LoadLines(TDM& dm, std::int64_t headerId, LineFilter filter, const QString& nameFilter)
{
    // The joins are outer joins, so a line stays listed when its name, producer or price row has
    // no match; the first two then fall back to the text kept in the line. The price is the one
    // stored in the line when the offer was chosen, while the distributor is read from the price
    // row.
    QString sql = QStringLiteral(
        "SELECT D.ID, D.TRADE_NAME_ID, D.PRODUCER_ID, D.QUANTITY, D.DESCRIPTION, "
        "COALESCE(T.TRADE_NAME, D.TRANDE_NAME) AS NAME, COALESCE(F.FABR_NAME, D.PRODUCER) AS PRODUCER, "
        "P.ID AS PRICE_ROW, P.DISTRIB_NAME, D.PRICE "
        "FROM TBL_DEFECTURE D "
        "LEFT JOIN TBL_TRADE_NAME T ON (T.SERVER_ID = D.TRADE_NAME_ID AND D.TRADE_NAME_ID > 0) "
        "LEFT JOIN TBL_FABR_NAME F ON (F.SERVER_ID = D.PRODUCER_ID AND D.PRODUCER_ID > 0) "
        "LEFT JOIN TBL_PRICE_CROSS P ON (P.ID = D.PRICE_ID) "
        "WHERE D.HEADER_ID = :H");
    // Both filters test the joined price row, not D.PRICE_ID. NULL, 0 and the id of a row no
    // longer in TBL_PRICE_CROSS therefore all count as not found.
    if (filter == LineFilter::Selected)
        sql += QStringLiteral(" AND P.ID IS NOT NULL");
    else if (filter == LineFilter::NotFound)
        sql += QStringLiteral(" AND P.ID IS NULL");
    // 6 and 7 are positions in the select list, NAME and PRODUCER. A column inserted before them
    // shifts the sorting.
    sql += QStringLiteral(" ORDER BY 6, 7, D.ID");
    auto ds = dm.OpenQuery(sql, false, {{QStringLiteral("H"), qlonglong(headerId)}});
    std::vector<LineRow> rows;
    const QString needle = nameFilter.trimmed();
    while (ds->next()) {
        LineRow r;
        r.id = ds->field(u"ID").asInt64();
        r.tradeNameId = ds->field(u"TRADE_NAME_ID").asInt();
        r.producerId = ds->field(u"PRODUCER_ID").asInt();
        r.name = ds->field(u"NAME").asString();
        r.producer = ds->field(u"PRODUCER").asString();
        r.quantity = ds->field(u"QUANTITY").asDecimal().toShortString();
        r.description = ds->field(u"DESCRIPTION").asString();
        r.hasOffer = !ds->isNull(u"PRICE_ROW");
        // Without a joined price row, priceId stays 0 and the distributor and price stay empty,
        // even if the line still stores an id or a price.
        if (r.hasOffer) {
            r.priceId = ds->field(u"PRICE_ROW").asInt64();
            r.distrib = ds->field(u"DISTRIB_NAME").asString();
            r.price = ds->field(u"PRICE").asDecimal().withScaleRounded(2).toString();
        }
        // The name is matched here rather than in the SQL, so it is compared with the name
        // displayed, and "%" or "_" in the filter are ordinary characters.
        if (!needle.isEmpty() && !r.name.contains(needle, Qt::CaseInsensitive))
            continue;
        rows.push_back(r);
    }
    return rows;
}

namespace {

// Both statements below take their values from here, so the parameter names T, F, N and P must
// agree with their SQL.
kit::fb::Params featuredParams(const LineRow& l)
{
    return {{QStringLiteral("T"), l.tradeNameId}, {QStringLiteral("F"), l.producerId},
            {QStringLiteral("N"), l.name}, {QStringLiteral("P"), l.producer}};
}

} // namespace

bool IsFeatured(TDM& dm, const LineRow& l)
{
    return dm.QueryValue(QStringLiteral("SELECT COUNT(*) FROM FEATURED_ITEMS WHERE TRADE_NAME_ID = :T "
                                        "AND PRODUCER_ID = :F AND TRADE_NAME = :N AND PRODUCER = :P"),
                         featuredParams(l))
               .asInt64()
           > 0;
}

// Inserts without looking for an equal row; a caller that wants no duplicates has to ask
// IsFeatured first.
void AddFeatured(TDM& dm, const LineRow& l)
{
    dm.ExecSQL(QStringLiteral("INSERT INTO FEATURED_ITEMS (ID, TRADE_NAME_ID, PRODUCER_ID, TRADE_NAME, PRODUCER) "
                              "VALUES (GEN_ID(GEN_FEATURED_ITEMS_ID, 1), :T, :F, :N, :P)"),
               featuredParams(l));
}

int AddUnselectedToFeatured(TDM& dm, std::int64_t headerId)
{
    // Lines never selected keep an empty price row and stay out, as only a selection that
    // found nothing marks a line as missing.
    const kit::fb::Params h{{QStringLiteral("H"), qlonglong(headerId)}};
    // DISTINCT sits in the inner select because GEN_ID gives each row a new number, which would
    // make equal goods differ if both stood at one level. IS NOT DISTINCT FROM treats two NULLs as
    // equal; with a plain "=", goods with a NULL column would be added again on each call.
    return int(dm.ExecSQL(
        QStringLiteral("INSERT INTO FEATURED_ITEMS (ID, TRADE_NAME_ID, PRODUCER_ID, TRADE_NAME, PRODUCER) "
                       "SELECT GEN_ID(GEN_FEATURED_ITEMS_ID, 1), X.TRADE_NAME_ID, X.PRODUCER_ID, X.TRANDE_NAME, X.PRODUCER "
                       "FROM (SELECT DISTINCT D.TRADE_NAME_ID, D.PRODUCER_ID, D.TRANDE_NAME, D.PRODUCER "
                       "      FROM TBL_DEFECTURE D WHERE D.HEADER_ID = :H AND D.PRICE_ID = 0) X "
                       "WHERE NOT EXISTS (SELECT 1 FROM FEATURED_ITEMS FI WHERE FI.TRADE_NAME_ID IS NOT DISTINCT FROM X.TRADE_NAME_ID "
                       "AND FI.PRODUCER_ID IS NOT DISTINCT FROM X.PRODUCER_ID AND FI.TRADE_NAME IS NOT DISTINCT FROM X.TRANDE_NAME "
                       "AND FI.PRODUCER IS NOT DISTINCT FROM X.PRODUCER)"),
        h));
}

// Writes NULL, not 0, so AddUnselectedToFeatured passes these lines over until a selection has run
// again. The text, price and quantity of the lines stay as they are.
void ClearSelection(TDM& dm, std::int64_t headerId)
{
    dm.ExecSQL(QStringLiteral("UPDATE TBL_DEFECTURE SET PRICE_ID = NULL WHERE HEADER_ID = :H"),
               {{QStringLiteral("H"), qlonglong(headerId)}});
}

std::vector<StoragePoint> LoadStoragePoints(TDM& dm)
{
    auto ds = dm.OpenQuery(QStringLiteral("SELECT ID, NAME_POINT, SERVER_POINT_ID FROM TBL_TORG_POINTS ORDER BY NAME_POINT, ID"));
    std::vector<StoragePoint> points;
    while (ds->next()) {
        StoragePoint p;
        p.id = ds->field(u"ID").asInt();
        p.serverId = ds->field(u"SERVER_POINT_ID").asInt();
        p.name = ds->field(u"NAME_POINT").asString();
        p.text = p.name;
        // A DefaultStorageID of 0 means no default is set, and then the order by name is kept.
        // Otherwise the default goes to the front, and the suffix is added to text alone, leaving
        // name as stored.
        if (p.id == dm.DefaultStorageID && dm.DefaultStorageID != 0) {
            p.text = QStringLiteral("%1 (Основной)").arg(p.name);
            points.insert(points.begin(), p);
        } else {
            points.push_back(p);
        }
    }
    return points;
}

// The result compares with StoragePoint::serverId, not with StoragePoint::id.
int HeaderPointId(TDM& dm, std::int64_t headerId)
{
    return dm.QueryValue(QStringLiteral("SELECT POINT_ID FROM TBL_DEFEC_HEADER WHERE ID = :H"),
                         {{QStringLiteral("H"), qlonglong(headerId)}})
        .asInt();
}

} // namespace defecture
