// Sample outgoing documents of the demonstration database: the pay type "Перемещение" that makes
// the receiving point's invoice, transfers, a return and write-offs of recent months in the
// states "В работе", "Зарезервирован" and "Отгружен", and distributors' invoices waiting on the
// server.
#include "sample-data/sample_data.h"

#include "kit/fb/fb.h"

namespace sample_data {

namespace {

qint64 count(kit::fb::Transaction& tr, const QString& sql, const kit::fb::Params& params = {})
{
    kit::fb::Statement st(tr, sql);
    st.set(params);
    auto rows = st.open();
    return rows->next() ? rows->field(0).asInt64() : 0;
}

QString u(const char* text) { return QString::fromUtf8(text); }

// Posted stock lines with at least `need` packs left; a small posted invoice of its own when
// the database has too few.
std::vector<int> stockLines(kit::fb::Transaction& tr, int need)
{
    auto read = [&] {
        std::vector<int> ids;
        kit::fb::Statement st(tr, u("SELECT L.ID FROM TBL_PRIHOD_DOC_LINES L JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID "
                                    "WHERE D.STATUS_NAKLAD = 3 AND L.QNT_BALANCE >= 3 ORDER BY L.ID"));
        auto rows = st.open();
        while (rows->next())
            ids.push_back(rows->field(0).asInt());
        return ids;
    };
    std::vector<int> ids = read();
    if (int(ids.size()) >= need)
        return ids;
    kit::fb::Statement doc(tr, u("INSERT INTO TBL_PRIHOD_DOC (NUM_DOC, DATA_DOC, STORAGE_ID, DISTRIB_ID, DISTRIB_NUM_DOC, "
                                 "DISTRIB_DATA_DOC, STATUS_NAKLAD, INVOICE_TYPE_ID) VALUES ('ОСТ-1', CURRENT_DATE - 90, 1, "
                                 "(SELECT FIRST 1 ID FROM TBL_DISTRIBS ORDER BY ID), 'ОСТ-1', CURRENT_DATE - 90, 1, 4) RETURNING ID"));
    doc.execute();
    const int docId = doc.out(u"ID").asInt();
    kit::fb::Statement line(tr, u("INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, FASOVKA, "
                                  "PRICE_DISTR, PRICE_DISTR_NO_NDS, PRICE_ROZN, SERIES_TOVAR, GDATE) "
                                  "SELECT FIRST 6 :DOC, T.ID, (SELECT FIRST 1 F.ID FROM TBL_FABR_NAME F ORDER BY F.ID), 20, 10, "
                                  "120, 109.09, 165, 'D' || T.ID, CURRENT_DATE + 400 FROM TBL_TRADE_NAME T ORDER BY T.ID"));
    line.set(u"DOC", docId);
    line.execute();
    kit::fb::Statement post(tr, u("UPDATE TBL_PRIHOD_DOC SET STATUS_NAKLAD = 3 WHERE ID = :ID"));
    post.set(u"ID", docId);
    post.execute();
    return read();
}

} // namespace

void FillDemoOutgoing(kit::fb::Database& db, const Options& options)
{
    kit::fb::Transaction tr(db);
    // The pay type of transfers between points: posting makes the receiving point's invoice.
    if (count(tr, u("SELECT COUNT(*) FROM TBL_TYPES_PAY WHERE NAME_PAY = :N"), {{u("N"), u("Перемещение")}}) == 0) {
        kit::fb::Statement st(tr, u("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM, MAKE_INVOICE) VALUES (:ID, :N, 0, 1)"));
        st.set(u"ID", NextPayTypeId(tr)).set(u"N", u("Перемещение"));
        st.execute();
    }
    // Distributors' invoices waiting on the server (the simulator's sample invoices of this point).
    const std::vector<Distributor> distribs = MakeDistributors(options);
    for (int i = 1; i <= 2; ++i) {
        const int serverId = 7000 + i;
        if (count(tr, u("SELECT COUNT(*) FROM TBL_NAKLAD_FROM_SERVER WHERE SERVER_ID = :S"), {{u("S"), serverId}}) > 0)
            continue;
        const QString name = distribs.empty() ? u("Поставщик") : distribs[size_t(i) % distribs.size()].name;
        kit::fb::Statement st(tr, u("INSERT INTO TBL_NAKLAD_FROM_SERVER (ID, SERVER_ID, NUM_NAKLAD, DATA_NAKLAD, DISTRIB_NAME, "
                                    "SUM_NAKLAD, STORAGE_ID) VALUES (GEN_ID(GEN_TBL_NAKLAD_FROM_SERVER_ID, 1), :S, :NUM, :DAY, "
                                    ":NAME, :SUM, 1)"));
        st.set(u"S", serverId).set(u"NUM", u("РН-%1").arg(serverId)).set(u"DAY", options.today.addDays(-(i % 3)))
            .set(u"NAME", name).set(u"SUM", kit::Decimal::fromScaled(1250000 + i * 31700, 2));
        st.execute();
    }
    if (count(tr, u("SELECT COUNT(*) FROM TBL_CHECK WHERE AGENT_ID IS NOT NULL")) > 0) {
        tr.commit();
        return;
    }
    const std::vector<int> lines = stockLines(tr, 4);
    if (lines.size() < 4) {
        tr.commit();
        return;
    }
    const int transfer = int(count(tr, u("SELECT ID FROM TBL_TYPES_PAY WHERE NAME_PAY = :N"), {{u("N"), u("Перемещение")}}));
    const int otherPoint = int(count(tr, u("SELECT COALESCE(MAX(ID), 1) FROM TBL_TORG_POINTS WHERE ID <> 1")));
    const int distributor = int(count(tr, u("SELECT COALESCE(MIN(ID), 0) FROM TBL_DISTRIBS")));
    const struct {
        int typePay;
        int agent;
        int daysAgo;
        int state;
        int firstLine;
    } docs[] = {
        {transfer, -otherPoint, 62, 3, 0},     // a transfer to another point, shipped
        {4, distributor, 33, 3, 1},            // a return to a distributor ("Отгрузка")
        {transfer, -otherPoint, 9, 2, 2},      // a transfer reserved
        {3, -1, 2, 2, 3},                      // a write-off reserved
        {3, -1, 0, 1, 0},                      // a write-off in work
    };
    // A document in work has no state: the clean-up of a closing connection takes only its
    // open checks (state 1), never an outgoing document.
    for (const auto& d : docs) {
        if (d.agent == 0)
            continue;
        kit::fb::Statement head(tr, u("INSERT INTO TBL_CHECK (ID, STORAGE_ID, STATE_CHECK, TYPE_PAY, AGENT_ID, USER_ID, DT_CHECK, "
                                      "DT_OPENED) VALUES (GEN_ID(GEN_TBL_CHECK_ID, 1), 1, NULL, :T, :A, 1, "
                                      "DATEADD(-CAST(:AGO AS INTEGER) DAY TO CURRENT_TIMESTAMP), DATEADD(-CAST(:AGO AS INTEGER) DAY TO CURRENT_TIMESTAMP)) RETURNING ID"));
        head.set(u"T", d.typePay).set(u"A", d.agent).set(u"AGO", d.daysAgo);
        head.execute();
        const int id = head.out(u"ID").asInt();
        for (int k = 0; k < 2; ++k) {
            const int line = lines[size_t((d.firstLine + k) % int(lines.size()))];
            kit::fb::Statement st(tr, u("INSERT INTO TBL_CHECK_LINES (CHECK_ID, PRIHOD_DOC_TOVAR, QNT_SALE, PRICE_SALE, "
                                        "PRICE_WITH_DISCOUNT) SELECT :C, L.ID, 1, L.PRICE_ROZN, L.PRICE_ROZN "
                                        "FROM TBL_PRIHOD_DOC_LINES L WHERE L.ID = :L"));
            st.set(u"C", id).set(u"L", line);
            st.execute();
        }
        kit::fb::Statement fin(tr, u("UPDATE TBL_CHECK C SET STATE_CHECK = NULLIF(CAST(:S AS INTEGER), 1), SUM_CHECK = (SELECT SUM(CL.QNT_SALE * "
                                     "CL.PRICE_SALE) FROM TBL_CHECK_LINES CL WHERE CL.CHECK_ID = C.ID) WHERE C.ID = :ID"));
        fin.set(u"S", d.state).set(u"ID", id);
        fin.execute();
    }
    tr.commit();
}

} // namespace sample_data
