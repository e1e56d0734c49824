// Demonstration incoming invoices: a year of the sample distributors' invoices for two points
// of sale, 30 to 60 lines each with VAT 0, 10 and 18, every sixth line a vital drug with its
// registry and highest price, some goods near or past their expiry. Most are posted, the last
// few are loaded (1) or priced (2). Also the pricing script setting of the demonstration.
#include "sample-data/sample_data.h"

#include "kit/fb/fb.h"
#include "kit/text/decimal.h"

namespace sample_data {

namespace {

using kit::Decimal;
using kit::fb::Value;

// The demonstration invoices' numbers start with this, so that a second run finds them.
const QString kNumberPrefix = QStringLiteral("ДП-");

struct Lcg {
    std::uint32_t state;
    std::uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int in(int from, int to) { return from + int(next() % std::uint32_t(to - from + 1)); }
};

Value scalar(kit::fb::Transaction& tr, const QString& sql, const kit::fb::Params& params = {})
{
    return kit::fb::queryValue(tr, sql, params);
}

}  // namespace

void FillDemoInvoices(kit::fb::Database& db, const Options& options)
{
    kit::fb::Transaction tr(db);
    if (scalar(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE NUM_DOC STARTING WITH :P"),
               {{QStringLiteral("P"), kNumberPrefix}})
            .asInt64()
        > 0)
        return;

    // The pricing script of the demonstration (Scripts/CalcNaklad.pas beside the program).
    kit::fb::execute(tr, QStringLiteral("UPDATE OR INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, VALUE_PARAM, USER_ID) "
                                        "VALUES ('Scripts', 'CalcNaklad', 'CalcNaklad.pas', NULL) MATCHING (ITEM_NAME, PARAM_NAME)"));

    // Two points of sale.
    if (scalar(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_TORG_POINTS")).asInt64() < 2)
        kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, VISIBLE_POINT, ACTIVE_POINT, DEFAULT_STORAGE) "
                                            "VALUES ((SELECT COALESCE(MAX(ID), 0) + 1 FROM TBL_TORG_POINTS), "
                                            "'Аптека на Садовой', 1, 1, 0)"));
    std::vector<qint64> points;
    {
        kit::fb::Statement st(tr, QStringLiteral("SELECT FIRST 2 ID FROM TBL_TORG_POINTS ORDER BY DEFAULT_STORAGE DESC, ID"));
        auto ds = st.open();
        while (ds->next())
            points.push_back(ds->field(0).asInt64());
    }
    // The sample distributors (one of its own when there are none yet).
    std::vector<qint64> distribs;
    {
        kit::fb::Statement st(tr, QStringLiteral("SELECT ID FROM TBL_DISTRIBS ORDER BY ID"));
        auto ds = st.open();
        while (ds->next())
            distribs.push_back(ds->field(0).asInt64());
    }
    if (distribs.empty()) {
        kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, CITY_DISTRIB, SERVER_ID) "
                                            "VALUES (GEN_ID(GEN_TBL_DISTRIBS_ID, 1), 'DEMO', 'Фармснаб', 'Тверь', NULL)"));
        distribs.push_back(scalar(tr, QStringLiteral("SELECT MAX(ID) FROM TBL_DISTRIBS")).asInt64());
    }
    // The goods: the dictionary's trade names (a few of its own when it is empty).
    std::vector<qint64> goods;
    {
        kit::fb::Statement st(tr, QStringLiteral("SELECT FIRST 400 SERVER_ID FROM TBL_TRADE_NAME WHERE SERVER_ID IS NOT NULL ORDER BY ID"));
        auto ds = st.open();
        while (ds->next())
            goods.push_back(ds->field(0).asInt64());
    }
    if (goods.empty()) {
        const QStringList names = {QStringLiteral("Аспирин таб. 500мг №10"), QStringLiteral("Корвалол капли 25мл"),
                                   QStringLiteral("Парацетамол таб. 200мг №10"), QStringLiteral("Валидол таб. №10")};
        for (int i = 0; i < names.size(); ++i)
            kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (:ID, :S, :N)"),
                             {{QStringLiteral("ID"), LocalNameId(tr, QStringLiteral("GEN_TBL_TRADE_NAME_ID"), 900001 + i)},
                              {QStringLiteral("S"), 900001 + i},
                              {QStringLiteral("N"), names[i]}});
        for (int i = 0; i < names.size(); ++i)
            goods.push_back(900001 + i);
    }
    // The producers: those of the dictionary (the first fifty ids when it is empty), so that every
    // posted line shows its producer as an invoice opened before posting would have it.
    std::vector<qint64> makers;
    {
        kit::fb::Statement st(tr, QStringLiteral("SELECT FIRST 50 SERVER_ID FROM TBL_FABR_NAME WHERE SERVER_ID IS NOT NULL ORDER BY SERVER_ID"));
        auto ds = st.open();
        while (ds->next())
            makers.push_back(ds->field(0).asInt64());
    }
    if (makers.empty())
        for (int i = 1; i <= 50; ++i)
            makers.push_back(i);
    // Enough reserved chain-wide ids for the demonstration's own new invoices.
    ReserveDemoServerIds(tr);

    kit::fb::Statement header(tr, QStringLiteral(
        "INSERT INTO TBL_PRIHOD_DOC (NUM_DOC, DATA_DOC, DISTRIB_ID, STORAGE_ID, DISTRIB_NUM_DOC, DISTRIB_DATA_DOC, "
        "STATUS_NAKLAD, SERVER_NAKLAD_ID, INVOICE_TYPE_ID, OWNER_ID, SUM_BY_DISTRIB, SUM_NDS_DISTRIB) "
        "VALUES (:NUM, :D, :DISTRIB, :STORAGE, :DNUM, :D, 1, 0, 1, (SELECT COALESCE(MIN(ID), 0) FROM TBL_USERS), 0, 0) RETURNING ID"));
    kit::fb::Statement line(tr, QStringLiteral(
        "INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, SERIES_TOVAR, GDATE, NDS, "
        "PRICE_IZG, PRICE_REESTR, PRICE_DISTR_NO_NDS, PRICE_DISTR, PRICE_MAX, PRICE_ROZN, GNVLS, EAN13, RATE) "
        "VALUES (:DOC, :T, :F, :Q, :S, :G, :NDS, :IZG, :REESTR, :NO_NDS, :DISTR, :MAX, :ROZN, :V, NULL, :RATE)"));
    kit::fb::Statement close(tr, QStringLiteral(
        "UPDATE TBL_PRIHOD_DOC H SET "
        "  SUM_BY_DISTRIB = (SELECT COALESCE(SUM(L.QNT * L.PRICE_DISTR), 0) FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = H.ID), "
        "  SUM_NDS_DISTRIB = (SELECT COALESCE(SUM(L.QNT * (L.PRICE_DISTR - L.PRICE_DISTR_NO_NDS)), 0) "
        "                     FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = H.ID), "
        "  SUM_ROZN = (SELECT COALESCE(SUM(L.QNT * L.PRICE_ROZN), 0) FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = H.ID), "
        "  STATUS_NAKLAD = :STATE WHERE H.ID = :ID"));

    Lcg rnd{options.seed ^ 0x31u};
    const int invoices = 24;   // two a month over the year before `today`
    for (int n = 0; n < invoices; ++n) {
        const QDate date = options.today.addDays(-365 + n * 15 + rnd.in(0, 3));
        // The last three wait for pricing (1) or posting (2).
        const int state = n == invoices - 1 ? 1 : (n >= invoices - 3 ? 2 : 3);
        header.set({{QStringLiteral("NUM"), kNumberPrefix + QString::number(n + 1)},
                    {QStringLiteral("D"), date},
                    {QStringLiteral("DISTRIB"), distribs[size_t(n) % distribs.size()]},
                    {QStringLiteral("STORAGE"), points[size_t(n) % points.size()]},
                    {QStringLiteral("DNUM"), QStringLiteral("РН-%1").arg(10000 + n * 37)}});
        header.execute();
        const qint64 doc = header.out(0).asInt64();
        const int count = rnd.in(30, 60);
        for (int i = 0; i < count; ++i) {
            const bool vital = i % 6 == 5;
            const int nds = vital ? 10 : (i % 3 == 0 ? 0 : (i % 3 == 1 ? 10 : 18));
            const qint64 noNds = rnd.in(1500, 90000);   // kopecks
            const Decimal priceNoNds = Decimal::fromScaled(noNds, 2);
            const Decimal distr = (priceNoNds * Decimal::fromScaled(100 + nds, 2)).withScaleRounded(2);
            const Decimal izg = (priceNoNds * Decimal::fromScaled(90, 2)).withScaleRounded(2);
            const Decimal reestr = vital ? (izg * Decimal::fromScaled(102, 2)).withScaleRounded(2) : Decimal::fromScaled(0, 2);
            const Decimal max = vital ? (distr * Decimal::fromScaled(125, 2)).withScaleRounded(2)
                                      : (distr * Decimal::fromScaled(200, 2)).withScaleRounded(2);
            const int markup = vital ? 25 : (nds == 0 ? 20 : (nds == 10 ? 35 : 30));
            Decimal rozn = (distr * Decimal::fromScaled(100 + markup, 2)).truncatedToStep(Decimal::fromScaled(10, 2));
            if (rozn > max)
                rozn = max;
            const bool priced = state >= 2;
            // Every ninth line expires soon, every seventeenth has expired already.
            QDate expiry = date.addMonths(rnd.in(18, 36));
            if (i % 9 == 4)
                expiry = options.today.addMonths(rnd.in(1, 5));
            if (i % 17 == 8)
                expiry = options.today.addDays(-rnd.in(5, 60));
            line.set({{QStringLiteral("DOC"), doc},
                      {QStringLiteral("T"), goods[size_t(rnd.in(0, int(goods.size()) - 1))]},
                      {QStringLiteral("F"), makers[size_t(rnd.in(0, int(makers.size()) - 1))]},
                      {QStringLiteral("Q"), Decimal::fromInt(rnd.in(1, 20))},
                      {QStringLiteral("S"), QStringLiteral("%1%2").arg(QChar(u'А' + (i % 20))).arg(rnd.in(1000, 9999))},
                      {QStringLiteral("G"), expiry},
                      {QStringLiteral("NDS"), nds},
                      {QStringLiteral("IZG"), izg},
                      {QStringLiteral("REESTR"), reestr},
                      {QStringLiteral("NO_NDS"), priceNoNds},
                      {QStringLiteral("DISTR"), distr},
                      {QStringLiteral("MAX"), max},
                      {QStringLiteral("ROZN"), priced ? rozn : Decimal::fromScaled(0, 2)},
                      {QStringLiteral("V"), vital ? 1 : 0},
                      {QStringLiteral("RATE"), priced ? 1 : 0}});
            line.execute();
        }
        close.set({{QStringLiteral("STATE"), state}, {QStringLiteral("ID"), doc}});
        close.execute();
    }
    tr.commit();
}

}  // namespace sample_data
