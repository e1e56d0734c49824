// A data module on a copy of the full database (procedures and triggers keep the stock) with
// helpers that make distributors, names, cashiers and pay types, write incoming invoices through
// the program (program_stock.h) and checks as the cash register writes them. Tests name
// documents, lines and checks by keys; docId(), lineId() and checkId() give their ids.
#pragma once

#include "ordering/dm_fixture.h"

#include "kit/fb/database.h"
#include "program_stock.h"

#include <optional>

namespace analysistest {

inline kit::Decimal dec(const char* text) { return *kit::Decimal::tryParse(QString::fromLatin1(text)); }

class AnalysisTest : public dmtest::DmTest {
protected:
    QString databaseTemplate() const override { return dbtest::fullDatabase(); }

    void SetUp() override
    {
        dmtest::DmTest::SetUp();
        addDistrib(1, QStringLiteral("D1"), QStringLiteral("Поставщик-Юг"));
        // Pay types of the fixtures: on the cash register, off it, without a flag.
        exec(QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM) VALUES (11, 'Наличные', 1)"));
        exec(QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM) VALUES (12, 'Без ККМ', 0)"));
        exec(QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM) VALUES (13, 'Без признака', NULL)"));
        dm->Tr->commitRetaining();
        writer = std::make_unique<stocktest::ProgramStock>(dm->DBVelmora);
    }
    void TearDown() override
    {
        writer.reset();
        dmtest::DmTest::TearDown();
    }

    void addUser(int id, const QString& name)
    {
        exec(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD) VALUES (:ID, :N, '1')"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("N"), name}});
    }
    // An incoming invoice (key `id`) of a point in a state (3 posted, 2 saved), numbered `num`
    // (the key when empty); written with its lines through the program at the next check or
    // commit (program_stock.h).
    void addDoc(int id, const QDate& date, int storage = 1, int status = 3, const QString& num = QString())
    {
        stocktest::InvoiceEntry s;
        s.key = id;
        s.number = num.isEmpty() ? QString::number(id) : num;
        s.day = date;
        s.storage = storage;
        s.state = status == 1 ? 2 : status;   // a document being typed is saved by the clerk
        s.distrib = 1;
        pending.push_back(s);
    }
    // The supplier of the invoice with key `doc`, as the clerk chooses it.
    void supplier(int doc, int distrib)
    {
        auto it = std::find_if(pending.begin(), pending.end(), [&](const stocktest::InvoiceEntry& s) { return s.key == doc; });
        ASSERT_NE(it, pending.end()) << "invoice " << doc << " is written already";
        it->distrib = distrib;
    }
    // A stock line (key `id`) of the invoice with key `doc`.
    void addLine(int id, int doc, int trade, int fabr, const char* qnt, const char* distr = "60", const char* rozn = "100",
                 int fasovka = 1, const QDate& gdate = {}, int gnvls = 0)
    {
        auto it = std::find_if(pending.begin(), pending.end(), [&](const stocktest::InvoiceEntry& s) { return s.key == doc; });
        ASSERT_NE(it, pending.end()) << "invoice " << doc << " is written already";
        stocktest::StockLineEntry l;
        l.key = id;
        l.trade = trade;
        l.fabr = fabr;
        l.qnt = dec(qnt);
        l.pack = fasovka;
        l.priceDistr = dec(distr);
        l.priceRozn = dec(rozn);
        l.gdate = gdate;
        l.gnvls = gnvls;
        it->lines.push_back(l);
    }
    // A check of the cash register (key `id`): opened, its lines added while it is open, then
    // closed (state 3), left open (1) or otherwise ended, as the register does it.
    void addCheck(int id, int user, const QDateTime& when, int state = 3, int pay = 11)
    {
        flushChecks();
        openCheck = {id, user, when, state, pay, {}};
    }
    // A line (key `id`) of the check with key `check`, taken from the stock line with key `line`.
    void addSale(int id, int check, int line, const char* qnt, const char* price = "100")
    {
        ASSERT_TRUE(openCheck && openCheck->key == check) << "check " << check << " is not the one being filled";
        openCheck->lines.push_back({id, line, dec(qnt), dec(price)});
    }
    void commit()
    {
        flushChecks();
        flushDocs();
        dm->Tr->commitRetaining();
    }
    int docId(int key) const { return writer->docIds.at(key); }
    std::int64_t lineId(std::int64_t key) const { return writer->lineIds.at(key); }
    int checkId(int key) const { return checkIds.at(key); }

    void flushDocs()
    {
        dm->Tr->commitRetaining();
        std::vector<stocktest::InvoiceEntry> docs;
        docs.swap(pending);
        for (const stocktest::InvoiceEntry& d : docs)
            writer->write(d);
    }
    void flushChecks()
    {
        flushDocs();
        if (!openCheck)
            return;
        const CheckEntry c = *openCheck;
        openCheck.reset();
        kit::fb::Transaction tr(dm->DBVelmora);
        const qint64 id = kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_CHECK_ID"));
        kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_CHECK (ID, STORAGE_ID, DT_CHECK, USER_ID, STATE_CHECK, TYPE_PAY, "
                                            "NUM_KKM, POSITIONS_IN_CHECK) VALUES (:ID, 1, :DT, :U, 1, :P, '1', :N)"),
                         {{QStringLiteral("ID"), id},
                          {QStringLiteral("DT"), c.when},
                          {QStringLiteral("U"), c.user},
                          {QStringLiteral("P"), c.pay},
                          {QStringLiteral("N"), int(c.lines.size())}});
        for (const CheckLine& l : c.lines) {
            const qint64 lineId = kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_CHECK_LINES_ID"));
            kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_CHECK_LINES (ID, CHECK_ID, PRIHOD_DOC_TOVAR, QNT_SALE, PRICE_SALE) "
                                                "VALUES (:ID, :C, :L, :Q, :P)"),
                             {{QStringLiteral("ID"), lineId},
                              {QStringLiteral("C"), id},
                              {QStringLiteral("L"), qlonglong(writer->lineIds.at(l.stockLine))},
                              {QStringLiteral("Q"), l.qnt},
                              {QStringLiteral("P"), l.price}});
            checkLineIds[l.key] = lineId;
        }
        if (c.state != 1) {
            // The moment of the sale stays the one the register gave at opening: the state
            // triggers stamp only their own columns.
            kit::fb::execute(tr, QStringLiteral("UPDATE TBL_CHECK SET STATE_CHECK = :S WHERE ID = :ID"),
                             {{QStringLiteral("S"), c.state}, {QStringLiteral("ID"), id}});
        }
        tr.commit();
        checkIds[c.key] = int(id);
    }

    // All rows of a statement as maps of field name -> value.
    std::vector<std::map<QString, kit::fb::Value>> rows(const QString& sql, const kit::fb::Params& params)
    {
        commit();
        kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, sql, params);
        std::vector<std::map<QString, kit::fb::Value>> out;
        while (ds->next()) {
            std::map<QString, kit::fb::Value> r;
            for (int i = 0; i < ds->fieldCount(); ++i)
                r[ds->fieldInfo(i).name] = ds->field(i);
            out.push_back(r);
        }
        return out;
    }

    struct CheckLine {
        int key;
        int stockLine;
        kit::Decimal qnt;
        kit::Decimal price;
    };
    struct CheckEntry {
        int key;
        int user;
        QDateTime when;
        int state;
        int pay;
        std::vector<CheckLine> lines;
    };
    std::unique_ptr<stocktest::ProgramStock> writer;
    std::vector<stocktest::InvoiceEntry> pending;
    std::optional<CheckEntry> openCheck;
    std::map<int, int> checkIds;
    std::map<int, qint64> checkLineIds;
};

} // namespace analysistest
