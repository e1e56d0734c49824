// Sample orders of the demonstration database: sent orders of two points over the last days,
// held and cleared lines, with the sample distributors they were sent to.
#include "sample-data/sample_data.h"

#include "kit/fb/fb.h"

namespace sample_data {

namespace {

// Returns the first column of the first row, or 0 when the query gives no row. It serves for more
// than counts: below it also draws a generator value and reads a smallest id.
qint64 count(kit::fb::Transaction& tr, const QString& sql, const kit::fb::Params& params = {})
{
    kit::fb::Statement st(tr, sql);
    st.set(params);
    auto rows = st.open();
    return rows->next() ? rows->field(0).asInt64() : 0;
}

} // namespace

// Runs in one transaction and does its work once: a single order line with a non-zero ZAKAZ_ID
// ends it early, and the lines written with -1 and -2 count as well.
void FillDemoOrders(kit::fb::Database& db, const Options& options)
{
    kit::fb::Transaction tr(db);
    if (count(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID <> 0")) > 0) {
        tr.commit();
        return;
    }
    // The distributors as the platform's directory describes them (the price step updates them
    // by code), and a second point of the chain.
    const std::vector<Distributor> distributors = MakeDistributors(options);
    // Parallel to distributors: ids[i] is the table id of distributors[i]. Both branches of the
    // loop push exactly one id, because add uses the same index for both lists.
    std::vector<int> ids;
    for (const Distributor& d : distributors) {
        kit::fb::Statement find(tr, QStringLiteral("SELECT FIRST 1 ID FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :CODE"));
        find.set(u"CODE", d.code);
        auto row = find.open();
        if (row->next()) {
            ids.push_back(row->field(0).asInt());
            continue;
        }
        row.reset();
        // RDB$DATABASE holds a single row, so the generator moves by exactly one. The id is drawn
        // before the insert as both the new row and ids need it.
        const int id = int(count(tr, QStringLiteral("SELECT GEN_ID(GEN_TBL_DISTRIBS_ID, 1) FROM RDB$DATABASE")));
        kit::fb::Statement insert(tr, QStringLiteral(
                                          "INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, CITY_DISTRIB, PHONE_DISTRIB, "
                                          "ADDRESS_DISTRIB, SERVER_ID, EMAIL_TO_SEND_ZAKAZ, WWW_ADDRESS) "
                                          "VALUES (:ID, :CODE, :NAME, :CITY, :PHONE, :ADDRESS, :SERVER, :MAIL, :SITE)"));
        insert.set(u"ID", id).set(u"CODE", d.code).set(u"NAME", d.name).set(u"CITY", d.city).set(u"PHONE", d.phone)
            .set(u"ADDRESS", d.address).set(u"SERVER", d.serverId)
            .set(u"MAIL", QStringLiteral("zakaz@%1.example").arg(d.code.toLower()))
            .set(u"SITE", QStringLiteral("www.%1.example").arg(d.code.toLower()));
        insert.execute();
        ids.push_back(id);
    }
    // The second point: one of the chain's when there are some, else one of its own.
    if (count(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_TORG_POINTS WHERE ID <> 1")) == 0) {
        kit::fb::Statement point(tr, QStringLiteral(
                                         "INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, ADDRESS_POINT, VISIBLE_POINT, ACTIVE_POINT, "
                                         "SERVER_POINT_ID) VALUES (GEN_ID(GEN_TBL_TORG_POINTS_ID, 1), :NAME, :ADDRESS, 1, 1, 502)"));
        point.set(u"NAME", QStringLiteral("Аптека на Садовой")).set(u"ADDRESS", QStringLiteral("ул. Садовая, 12"));
        point.execute();
    }
    // Id 1 stands for the first point. The insert above makes sure that another one exists, so MIN
    // has a row to find.
    const int second = int(count(tr, QStringLiteral("SELECT MIN(ID) FROM TBL_TORG_POINTS WHERE ID <> 1")));

    const std::vector<NamedId> trades = MakeTradeNames(options);
    const std::vector<NamedId> producers = MakeProducers(options);
    kit::fb::Statement line(tr, QStringLiteral(
                                    "INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, DISTRIB_CODE, TOVAR_ID, FABR_ID, "
                                    "POINT_ID, COUNT_ZAKAZ, PRICE_ZAKAZ, CODE_DISTRIB, TRADE_NAME, FABR_NAME, ID_IN_PRICE_LIST, "
                                    "NAME_POINT, DATA_TIME_SEND, DATA_TIME_SAVE) "
                                    "VALUES (GEN_ID(GEN_TBL_ZAKAZ_TOVARS_ID, 1), :Z, :D, :DCODE, :T, :F, :P, :C, :PRICE, :CODE, "
                                    ":TN, :FN, 0, (SELECT NAME_POINT FROM TBL_TORG_POINTS WHERE ID = :P), :SENT, :SENT)"));
    int serial = 0;
    // Writes one order line and moves serial on, so the lines differ without random numbers.
    // Quantities go round from 1 to 5 and prices stay between 50.00 and 449.99: serial 24 gives
    // 5000 + 41592 % 40000 = 6592, that is 65.92. The sizes of trades and producers are divisors,
    // so neither list may be empty. An invalid sent becomes NULL in both date columns.
    auto add = [&](int zakaz, size_t distrib, int point, const QDateTime& sent) {
        const NamedId& t = trades[size_t(serial * 37) % trades.size()];
        const NamedId& f = producers[size_t(serial * 11) % producers.size()];
        line.set(u"Z", zakaz).set(u"D", ids[distrib]).set(u"DCODE", distributors[distrib].code).set(u"T", t.id)
            .set(u"F", f.id).set(u"P", point).set(u"C", 1 + serial % 5)
            .set(u"PRICE", kit::Decimal::fromScaled(5000 + (serial * 1733) % 40000, 2))
            .set(u"CODE", QStringLiteral("%1-%2").arg(distributors[distrib].code).arg(t.id)).set(u"TN", t.name)
            .set(u"FN", f.name).set(u"SENT", sent.isValid() ? kit::fb::Value(sent) : kit::fb::Value());
        line.execute();
        ++serial;
    };
    // Four days back: each day an order per point and distributor, three lines each.
    int zakaz = 7001;
    for (int day = 4; day >= 1; --day)
        for (int point : {1, second})
            for (size_t d = 0; d < std::min<size_t>(2, distributors.size()); ++d) {
                // With two or more distributors this makes 16 orders, 7001 to 7016, at 11:10 and
                // 11:25 for point 1 and at 13:10 and 13:25 for the second.
                const QDateTime sent(options.today.addDays(-day), QTime(point == 1 ? 11 : 13, 10 + int(d) * 15));
                // Adding the day turns the pair of distributors round: with three of them day 4
                // uses indexes 1 and 2, day 3 uses 0 and 1.
                for (int i = 0; i < 3; ++i)
                    add(zakaz, (d + size_t(day)) % distributors.size(), point, sent);
                ++zakaz;
            }
    for (int i = 0; i < 2; ++i)
        add(-1, 0, 1, {});
    // The modulo falls back to index 0 when there is only one distributor.
    for (int i = 0; i < 2; ++i)
        add(-2, 1 % distributors.size(), second, {});
    tr.commit();
}

} // namespace sample_data
