// The demonstration database of `scripts/run demo`: the sample rows of every subsystem written
// into a created database, each part only once.
#include "sample-data/retail_checks.h"
#include "sample-data/sample_data.h"

#include "kit/fb/fb.h"

#include <algorithm>

namespace sample_data {

qint64 NextId(kit::fb::Transaction& tr, const QString& generator)
{
    return kit::fb::queryValue(tr, QStringLiteral("SELECT GEN_ID(%1, 1) FROM RDB$DATABASE").arg(generator)).asInt64();
}

int NextPayTypeId(kit::fb::Transaction& tr)
{
    for (;;) {
        const qint64 id = NextId(tr, QStringLiteral("GEN_TBL_TYPES_PAY_ID"));
        if (kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_TYPES_PAY WHERE ID = :ID"), {{QStringLiteral("ID"), id}})
                .asInt64() == 0)
            return int(id);
    }
}

void MoveGeneratorPast(kit::fb::Transaction& tr, const QString& generator, qint64 last)
{
    kit::fb::execute(tr, QStringLiteral("EXECUTE BLOCK (V BIGINT = :V) AS DECLARE D BIGINT; BEGIN "
                                        "IF (GEN_ID(%1, 0) < V) THEN D = GEN_ID(%1, V - GEN_ID(%1, 0)); END")
                             .arg(generator),
                     {{QStringLiteral("V"), last}});
}

qint64 LocalNameId(kit::fb::Transaction& tr, const QString& generator, qint64 platformId)
{
    for (;;) {
        const qint64 id = NextId(tr, generator);
        if (id != platformId)
            return id;
    }
}

int LocalNameIdGap(int platformNames)
{
    return std::max(platformNames / 3, 50);
}

void ReserveDemoServerIds(kit::fb::Transaction& tr)
{
    kit::fb::execute(tr, QStringLiteral(
        "EXECUTE BLOCK (FIRST_ID BIGINT = :FIRST, BLOCK BIGINT = :BLOCK) AS DECLARE X BIGINT; BEGIN "
        "  IF (GEN_ID(GEN_CUR_ID_FROM_SERVER, 0) < FIRST_ID) THEN "
        "    X = GEN_ID(GEN_CUR_ID_FROM_SERVER, FIRST_ID - GEN_ID(GEN_CUR_ID_FROM_SERVER, 0)); "
        "  IF (GEN_ID(GEN_MAX_ID_FROM_SERVER, 0) - GEN_ID(GEN_CUR_ID_FROM_SERVER, 0) < BLOCK) THEN "
        "    X = GEN_ID(GEN_MAX_ID_FROM_SERVER, GEN_ID(GEN_CUR_ID_FROM_SERVER, 0) + BLOCK - GEN_ID(GEN_MAX_ID_FROM_SERVER, 0)); "
        "END"),
                     {{QStringLiteral("FIRST"), qint64(ServerIdsFrom)}, {QStringLiteral("BLOCK"), qint64(200000)}});
}

void FillDemoDatabase(kit::fb::Database& db, const Options& options)
{
    qint64 names = 0;
    {
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        kit::fb::Statement st(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_TRADE_NAME"));
        auto rows = st.open();
        if (rows->next())
            names = rows->field(0).asInt64();
        rows->close();
        tr.commit();
    }
    if (names == 0)
        FillNameDictionaries(db, options);
    {
        // The chain-wide ids of stock documents come from the block the server reserved for
        // this pharmacy, as the program takes it (InvoiceExchange::ReserveServerIds).
        kit::fb::Transaction tr(db);
        ReserveDemoServerIds(tr);
        tr.commit();
    }
    {
        // The pharmacy's own point is its default storage, so that the demonstration starts
        // without the missing-storage warning.
        kit::fb::Transaction tr(db);
        kit::fb::Statement st(tr, QStringLiteral("UPDATE TBL_TORG_POINTS SET DEFAULT_STORAGE = 1 WHERE ID = 1 AND NOT EXISTS "
                                                 "(SELECT 1 FROM TBL_TORG_POINTS P WHERE P.DEFAULT_STORAGE = 1)"));
        st.execute();
        // The point is the platform's point 501, so that the server's auto-order can be asked for it.
        kit::fb::Statement server(tr, QStringLiteral("UPDATE TBL_TORG_POINTS SET SERVER_POINT_ID = 501 WHERE ID = 1 "
                                                     "AND COALESCE(SERVER_POINT_ID, 0) = 0"));
        server.execute();
        // The print list's templates: the price tag and the stock label of the sample template
        // catalogue, taken from the program's Forms folder once downloaded ("Печатные формы").
        // A choice made in the settings window stays.
        for (const auto& [key, file] : {std::pair{"Печатная_форма_ценников", "Ценник_Стандарт.fr3"},
                                        std::pair{"Печатная_форма_этикеток", "Этикетка товара_Стандарт.fr3"}}) {
            const kit::fb::Params at{{QStringLiteral("K"), QString::fromUtf8(key)}};
            const bool chosen = kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'Params' "
                                                                       "AND PARAM_NAME = :K AND COALESCE(VALUE_PARAM, '') <> ''"),
                                                    at)
                                    .asInt64()
                                > 0;
            if (!chosen)
                kit::fb::execute(tr, QStringLiteral("UPDATE OR INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, VALUE_PARAM) "
                                                    "VALUES ('Params', :K, :V) MATCHING (ITEM_NAME, PARAM_NAME)"),
                                 {{QStringLiteral("K"), QString::fromUtf8(key)}, {QStringLiteral("V"), QString::fromUtf8(file)}});
        }
        tr.commit();
    }
    FillDemoScripts(db);
    FillDemoGroups(db);
    FillChainDemo(db, options);
    FillDemoOrders(db, options);
    FillDemoInvoices(db, options);
    FillDemoRetailChecks(db, options);
    FillDemoOutgoing(db, options);
    FillDemoStockExtras(db, options);
    FillDemoInventory(db, options);
    FillDemoRegistryAndBrak(db);
    FillDemoAssortment(db, options);
    {
        // Documents the generators wrote line by line carry no header sums: the document list
        // shows them as the invoice window would compute them. Documents with sums keep them.
        kit::fb::Transaction tr(db);
        kit::fb::Statement sums(
            tr, QStringLiteral(
                    "UPDATE TBL_PRIHOD_DOC D SET "
                    "SUM_BY_DISTRIB = (SELECT COALESCE(SUM(L.QNT * L.PRICE_DISTR), 0) FROM TBL_PRIHOD_DOC_LINES L "
                    "WHERE L.PRIHOD_DOC_ID = D.ID), "
                    "SUM_NDS_DISTRIB = (SELECT COALESCE(SUM(L.QNT * CASE WHEN COALESCE(L.PRICE_DISTR_NO_NDS, 0) > 0 "
                    "THEN L.PRICE_DISTR - L.PRICE_DISTR_NO_NDS "
                    "ELSE L.PRICE_DISTR * COALESCE(L.NDS, 0) / (100 + COALESCE(L.NDS, 0)) END), 0) "
                    "FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = D.ID), "
                    "SUM_ROZN = (SELECT COALESCE(SUM(L.QNT * L.PRICE_ROZN), 0) FROM TBL_PRIHOD_DOC_LINES L "
                    "WHERE L.PRIHOD_DOC_ID = D.ID) "
                    "WHERE COALESCE(D.SUM_BY_DISTRIB, 0) = 0 AND COALESCE(D.SUM_ROZN, 0) = 0 "
                    "AND EXISTS (SELECT 1 FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = D.ID)"));
        sums.execute();
        tr.commit();
    }
}


} // namespace sample_data
