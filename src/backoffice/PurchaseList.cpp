/*
 * Builds the query of the purchase list and converts its period and expiry choices to and from
 * text. The SQL text and its parameter list grow together: each filter that is set appends a
 * condition and the values it binds, and the sort order comes last. Nothing is run here; the
 * caller gets the text with its parameters.
 */
#include "backoffice/PurchaseList.h"

#include <QStringList>

namespace backoffice {

PurchaseQuery BuildPurchaseQuery(const PurchaseFilters& f)
{
    PurchaseQuery q;
    // The left joins keep an invoice without lines as one row with null line columns, and a line
    // whose names are not found. Both ends of the period are included.
    q.sql = QStringLiteral(
        "SELECT PL.ID AS LINE_ID, P.ID AS DOC_ID, P.NUM_DOC, P.DATA_DOC, D.NAME_DISTRIB, P.DISTRIB_NUM_DOC, "
        "P.DISTRIB_DATA_DOC, P.SUM_BY_DISTRIB, P.SUM_NDS_DISTRIB, P.SUM_ROZN, P.SUM_PAYED, PL.TRADE_NAME_ID, "
        "PL.FABR_NAME_ID, PL.QNT, PL.SERIES_TOVAR, PL.GDATE, PL.PRICE_IZG, PL.PRICE_REESTR, PL.PRICE_POST, "
        "PL.PRICE_DISTR, CAST(PL.PRICE_DISTR * PL.QNT AS NUMERIC(18,2)) AS DISTRIB_SUM, PL.PRICE_ROZN, "
        "CAST(PL.PRICE_ROZN * PL.QNT AS NUMERIC(18,2)) AS ROZN_SUM, PL.EAN13, PL.GNVLS, PL.SERTIF, PL.SERTDATE, "
        "PL.SERTGIVE, PL.SERTORG, PL.NUMGTD, PL.DATA_CONTRACT, PL.NUMBER_CONTRACT, PL.PRICE_CONTRACT, "
        "PL.SUMMA_CONTRACT, PL.NDS, TN.TRADE_NAME, FN.FABR_NAME, TP.NAME_POINT, TP.ADDRESS_POINT "
        "FROM TBL_PRIHOD_DOC P "
        "LEFT JOIN TBL_PRIHOD_DOC_LINES PL ON PL.PRIHOD_DOC_ID = P.ID "
        "LEFT JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
        "LEFT JOIN TBL_TRADE_NAME TN ON TN.SERVER_ID = PL.TRADE_NAME_ID "
        "LEFT JOIN TBL_FABR_NAME FN ON FN.SERVER_ID = PL.FABR_NAME_ID "
        "LEFT JOIN TBL_TORG_POINTS TP ON TP.ID = P.STORAGE_ID "
        "WHERE P.DATA_DOC BETWEEN CAST(:DS AS DATE) AND CAST(:DE AS DATE)");
    q.params = {{QStringLiteral("DS"), f.from}, {QStringLiteral("DE"), f.to}};
    // Only field and parameter names, which are literals, go into the SQL; the typed text is bound
    // as a parameter. A blank text adds no condition. CONTAINING ignores case and never matches
    // null, so a set filter also drops rows lacking that name.
    auto contains = [&q](const char* field, const char* param, const QString& text) {
        const QString t = text.trimmed();
        if (t.isEmpty())
            return;
        q.sql += QStringLiteral(" AND %1 CONTAINING :%2").arg(QString::fromLatin1(field), QString::fromLatin1(param));
        q.params.push_back({QString::fromLatin1(param), t});
    };
    contains("TN.TRADE_NAME", "NAME", f.name);
    contains("FN.FABR_NAME", "PRODUCER", f.producer);
    contains("PL.SERIES_TOVAR", "SERIES", f.series);
    contains("D.NAME_DISTRIB", "DISTRIB", f.distributor);
    if (f.gnvls)
        q.sql += QStringLiteral(" AND PL.GNVLS = 1");
    if (f.expiryMonths) {
        const QDate today = f.today.isValid() ? f.today : QDate::currentDate();
        // On 15.01.2024 with 3 months the limit is 15.04.2024, itself excluded; goods already
        // expired are listed too. A line without a date counts as expiring today, so the test on
        // PL.ID is needed to keep out invoices without lines, which would pass the same way.
        q.sql += QStringLiteral(" AND PL.ID IS NOT NULL AND COALESCE(PL.GDATE, CAST(:TODAY AS DATE)) > DATE '1900-01-01'"
                                " AND COALESCE(PL.GDATE, CAST(:TODAY AS DATE)) < CAST(:EXPIRY_LIMIT AS DATE)");
        q.params.push_back({QStringLiteral("TODAY"), today});
        q.params.push_back({QStringLiteral("EXPIRY_LIMIT"), today.addMonths(*f.expiryMonths)});
    }
    q.sql += QStringLiteral(" ORDER BY TN.TRADE_NAME, FN.FABR_NAME");
    return q;
}

QString PurchasePeriodText(const QDate& from, const QDate& to)
{
    return from.toString(QStringLiteral("dd.MM.yyyy")) + QLatin1Char('-') + to.toString(QStringLiteral("dd.MM.yyyy"));
}

QPair<QDate, QDate> ParsePurchasePeriod(const QString& text, const QDate& today)
{
    // Each end falls back on its own, and a missing part reads as empty text. With 20.03.2024 as
    // today, "05.03.2024" gives 05.03 to 20.03, and an empty text gives 13.03 to 20.03.
    const QStringList parts = text.split(QLatin1Char('-'));
    QDate from = QDate::fromString(parts.value(0).trimmed(), QStringLiteral("dd.MM.yyyy"));
    QDate to = QDate::fromString(parts.value(1).trimmed(), QStringLiteral("dd.MM.yyyy"));
    if (!from.isValid())
        from = today.addDays(-7);
    if (!to.isValid())
        to = today;
    return {from, to};
}

QStringList ExpiryMonthItems()
{
    // The first and last items are written out because their word forms differ from the rest. The
    // item at index i stands for i + 1 months, so the year is at index 11.
    QStringList items{QStringLiteral("1 месяца")};
    for (int m = 2; m <= 11; ++m)
        items << QStringLiteral("%1 месяцев").arg(m);
    items << QStringLiteral("1 года");
    return items;
}

} // namespace backoffice
