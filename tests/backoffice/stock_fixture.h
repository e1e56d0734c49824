// The data module on a copy of the whole database (triggers included: a stock line's balance
// starts as its quantity), with small helpers that make points, trade names, invoices, stock
// lines and checks.
#pragma once

#include "ordering/dm_fixture.h"

#include "kit/fb/fb.h"
#include "kit/text/decimal.h"

namespace stocktest {

inline kit::Decimal dec(const char* text) { return kit::Decimal::tryParse(QString::fromLatin1(text)).value(); }

class StockTest : public dmtest::DmTest {
protected:
    QString databaseTemplate() const override { return dbtest::fullDatabase(); }

    void SetUp() override
    {
        DmTest::SetUp();
        exec(QStringLiteral("DELETE FROM TBL_TORG_POINTS"));
        point(1, QStringLiteral("Центральная"), true);
        point(2, QStringLiteral("Северная"));
        dm->DefaultStorageID = 1;
    }

    void point(int id, const QString& name, bool isDefault = false, int serverId = 0)
    {
        exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, VISIBLE_POINT, ACTIVE_POINT, DEFAULT_STORAGE, "
                            "SERVER_POINT_ID) VALUES (:ID, :N, 1, 1, :D, :S)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("N"), name}, {QStringLiteral("D"), isDefault ? 1 : 0},
              {QStringLiteral("S"), serverId ? kit::fb::Value(serverId) : kit::fb::Value()}});
    }
    void tradeName(int id, const QString& name)
    {
        exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (:ID, :ID, :N)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("N"), name}});
    }
    // An incoming invoice of a point in a state (3: posted), dated `day`.
    void invoice(int id, int storage, int state = 3, QDate day = QDate(2026, 1, 10), int distrib = 0)
    {
        exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, DATA_DOC, STORAGE_ID, STATUS_NAKLAD, DISTRIB_ID, "
                            "INVOICE_TYPE_ID) VALUES (:ID, :NUM, :DAY, :S, :ST, :D, 1)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("NUM"), QStringLiteral("П-%1").arg(id)},
              {QStringLiteral("DAY"), day}, {QStringLiteral("S"), storage}, {QStringLiteral("ST"), state},
              {QStringLiteral("D"), distrib ? kit::fb::Value(distrib) : kit::fb::Value()}});
    }
    struct Line {
        std::int64_t id = 0;
        int doc = 0;
        int trade = 0;
        const char* qnt = "1";
        int pack = 1;
        QString ean = QString();
        const char* priceDistr = "10";
        const char* priceRozn = "12";
        QString series = QString();
        QDate gdate = QDate(2030, 1, 1);
    };
    void line(const Line& l)
    {
        exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC_LINES (ID, PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, FASOVKA, "
                            "EAN13, PRICE_DISTR, PRICE_ROZN, SERIES_TOVAR, GDATE) VALUES (:ID, :D, :T, 1, :Q, :F, :E, :PD, :PR, "
                            ":S, :G)"),
             {{QStringLiteral("ID"), qlonglong(l.id)}, {QStringLiteral("D"), l.doc}, {QStringLiteral("T"), l.trade},
              {QStringLiteral("Q"), dec(l.qnt)}, {QStringLiteral("F"), l.pack},
              {QStringLiteral("E"), l.ean.isEmpty() ? kit::fb::Value() : kit::fb::Value(l.ean)},
              {QStringLiteral("PD"), dec(l.priceDistr)}, {QStringLiteral("PR"), dec(l.priceRozn)},
              {QStringLiteral("S"), l.series.isEmpty() ? kit::fb::Value() : kit::fb::Value(l.series)},
              {QStringLiteral("G"), l.gdate}});
    }
    // A check of `state` at `when` with one line taken from a stock line.
    void sale(int checkId, std::int64_t stockLine, const char* qnt, const QDateTime& when, int state = 3,
              qint64 clientId = 0, int agentId = 0)
    {
        exec(QStringLiteral("INSERT INTO TBL_CHECK (ID, STORAGE_ID, DT_CHECK, STATE_CHECK, CONNECTION_ID, CLIENT_ID, AGENT_ID, "
                            "TYPE_PAY) VALUES (:ID, 1, :W, 1, 0, :C, :A, 1)"),
             {{QStringLiteral("ID"), checkId}, {QStringLiteral("W"), when}, {QStringLiteral("C"), clientId},
              {QStringLiteral("A"), agentId ? kit::fb::Value(agentId) : kit::fb::Value()}});
        exec(QStringLiteral("INSERT INTO TBL_CHECK_LINES (ID, CHECK_ID, PRIHOD_DOC_TOVAR, QNT_SALE, PRICE_SALE, "
                            "PRICE_WITH_DISCOUNT, FASOVKA) VALUES (:ID, :C, :L, :Q, 15, 15, 1)"),
             {{QStringLiteral("ID"), checkId}, {QStringLiteral("C"), checkId}, {QStringLiteral("L"), qlonglong(stockLine)},
              {QStringLiteral("Q"), dec(qnt)}});
        if (state != 1)
            exec(QStringLiteral("UPDATE TBL_CHECK SET STATE_CHECK = :S WHERE ID = :ID"),
                 {{QStringLiteral("S"), state}, {QStringLiteral("ID"), checkId}});
        // The moment stays the one the test gave (the state triggers stamp other columns).
        exec(QStringLiteral("UPDATE TBL_CHECK SET DT_CHECK = :W WHERE ID = :ID"),
             {{QStringLiteral("W"), when}, {QStringLiteral("ID"), checkId}});
    }
    void commit() { dm->Tr->commitRetaining(); }
};

} // namespace stocktest
