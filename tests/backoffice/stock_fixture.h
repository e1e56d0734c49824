// The data module on a copy of the whole database (triggers included), with small helpers that
// make points and trade names, and write invoices, stock lines and checks the way the program
// does (program_stock.h): a test names its documents and lines by keys and reads their ids with
// docId() and lineId(). Invoices and their lines are written together at the next commit() (or
// sale()), as a clerk types an invoice and posts it.
#pragma once

#include "ordering/dm_fixture.h"
#include "program_stock.h"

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
        commit();
        writer = std::make_unique<ProgramStock>(dm->DBVelmora);
    }
    void TearDown() override
    {
        writer.reset();
        DmTest::TearDown();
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
    // An incoming invoice of a point in a state (3: posted, 2: saved), dated `day`, numbered
    // "П-<key>".
    void invoice(int key, int storage, int state = 3, QDate day = QDate(2026, 1, 10), int distrib = 0)
    {
        InvoiceEntry s;
        s.key = key;
        s.number = QStringLiteral("П-%1").arg(key);
        s.day = day;
        s.storage = storage;
        s.state = state;
        s.distrib = distrib;
        pending.push_back(s);
    }
    struct Line {
        std::int64_t id = 0;   // the test's key of the line
        int doc = 0;           // the key of its invoice
        int trade = 0;
        const char* qnt = "1";   // "0": the line is received and then sold out
        int pack = 1;
        QString ean = QString();
        const char* priceDistr = "10";
        const char* priceRozn = "12";
        QString series = QString();
        QDate gdate = QDate(2030, 1, 1);
    };
    void line(const Line& l)
    {
        auto it = std::find_if(pending.begin(), pending.end(), [&](const InvoiceEntry& s) { return s.key == l.doc; });
        ASSERT_NE(it, pending.end()) << "invoice " << l.doc << " is written already";
        StockLineEntry entry;
        entry.key = l.id;
        entry.trade = l.trade;
        entry.qnt = dec(l.qnt).isZero() ? dec("1") : dec(l.qnt);
        entry.pack = l.pack;
        entry.ean = l.ean;
        entry.priceDistr = dec(l.priceDistr);
        entry.priceRozn = dec(l.priceRozn);
        entry.series = l.series;
        entry.gdate = l.gdate;
        it->lines.push_back(entry);
        if (dec(l.qnt).isZero())
            soldOut.push_back(l.id);
    }
    // A check of `state` at `when` with one line taken from a stock line (by its key); the
    // check's id is kept under `checkKey`.
    void sale(int checkKey, std::int64_t stockLine, const char* qnt, const QDateTime& when, int state = 3,
              qint64 clientId = 0, int agentId = 0)
    {
        flush();
        SaleEntry s;
        s.when = when;
        s.state = state;
        s.clientId = clientId;
        s.agentId = agentId;
        s.picks.push_back({lineId(stockLine), dec(qnt), dec("15")});
        checkIds[checkKey] = writer->sell(s);
    }
    // Writes what is pending and commits the data module's transaction.
    void commit()
    {
        flush();
        dm->Tr->commitRetaining();
    }
    void flush()
    {
        dm->Tr->commitRetaining();
        std::vector<InvoiceEntry> docs;
        docs.swap(pending);
        for (const InvoiceEntry& s : docs)
            writer->write(s);
        std::vector<std::int64_t> out;
        out.swap(soldOut);
        for (std::int64_t key : out) {
            SaleEntry s;
            s.picks.push_back({lineId(key), dec("1"), dec("15")});
            writer->sell(s);
        }
    }
    int docId(int key) const { return writer->docIds.at(key); }
    std::int64_t lineId(std::int64_t key) const { return writer->lineIds.at(key); }
    int checkId(int key) const { return checkIds.at(key); }

    std::unique_ptr<ProgramStock> writer;
    std::vector<InvoiceEntry> pending;
    std::vector<std::int64_t> soldOut;
    std::map<int, int> checkIds;
};

} // namespace stocktest
