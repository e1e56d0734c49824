// Fixture of the stock and procedure tests: one embedded database built from db/create.sql and
// db/procedures.sql per test program, copied for every test that writes, plus small helpers
// that make stock documents, stock lines, checks and check lines.
#pragma once

#include "db_fixture.h"
#include "invoice_rows.h"
#include "kit/fb/fb.h"
#include "kit/text/decimal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace proctest {

// A new database with the whole schema; returns its path.
inline QString templateDatabase()
{
    return dbtest::fullDatabase();
}

inline QString copyDatabase(const QString& name)
{
    const QString p = dbtest::tempDir().filePath(name + QStringLiteral(".fdb"));
    QFile::remove(p);
    if (!QFile::copy(templateDatabase(), p))
        ADD_FAILURE() << "cannot copy the template database";
    QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
    return p;
}

inline kit::Decimal dec(const char* text)
{
    return kit::Decimal::tryParse(QString::fromLatin1(text)).value();
}

struct Stock {
    kit::Decimal balance;
    kit::Decimal reserved;
    friend bool operator==(const Stock& a, const Stock& b)
    {
        return a.balance == b.balance && a.reserved == b.reserved;
    }
};

inline void PrintTo(const Stock& s, std::ostream* os)
{
    *os << "{balance " << s.balance.toString().toStdString() << ", reserved "
        << s.reserved.toString().toStdString() << "}";
}

// A test attached to its own copy of the template database, with one write transaction.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = copyDatabase(QString::fromLatin1(info->test_suite_name()) + u'_' + QString::fromLatin1(info->name()));
        db.attach({path});
        tr = std::make_unique<kit::fb::Transaction>(db);
    }
    void TearDown() override
    {
        tr.reset();
        db.detach();
    }

    std::int64_t exec(const QString& sql, const kit::fb::Params& params = {})
    {
        return kit::fb::execute(*tr, sql, params);
    }
    kit::fb::Value value(const QString& sql, const kit::fb::Params& params = {})
    {
        return kit::fb::queryValue(*tr, sql, params);
    }
    std::int64_t insertReturningId(const QString& sql, const kit::fb::Params& params)
    {
        kit::fb::Statement st(*tr, sql + QStringLiteral(" RETURNING ID"));
        for (const auto& p : params)
            st.set(p.name, p.value);
        st.execute();
        return st.out(u"ID").asInt64();
    }

    // An incoming invoice of storage 1 in the given state, written as the invoice window writes
    // it (invoice_rows.h): created, then saved or posted. A line added later is typed into it as
    // the window allows: a posted invoice is taken back, the line added and the invoice posted
    // again (refused by the program once any of its lines is sold); a saved one is saved again.
    std::int64_t addDocument(int statusNaklad = 3)
    {
        const std::int64_t id = invoicerows::createHeader(*tr, QStringLiteral("1"), QDate::currentDate(), 1);
        if (statusNaklad >= 2)
            invoicerows::setState(*tr, id, statusNaklad);
        m_states[id] = statusNaklad;
        return id;
    }
    std::int64_t addStockLine(std::int64_t doc, const char* qnt, const char* priceDistr = "90",
                              const char* priceRozn = "100", int gnvls = 0)
    {
        invoicerows::LineRow l;
        l.gnvls = gnvls;
        l.qnt = dec(qnt);
        l.priceDistr = dec(priceDistr);
        l.priceRozn = dec(priceRozn);
        const int state = m_states.count(doc) ? m_states[doc] : 1;
        if (state == 3) {
            EXPECT_EQ(kit::fb::queryValue(*tr, QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_LINES C JOIN TBL_PRIHOD_DOC_LINES L "
                                                              "ON L.ID = C.PRIHOD_DOC_TOVAR WHERE L.PRIHOD_DOC_ID = :D"),
                                          {{QStringLiteral("D"), qlonglong(doc)}})
                          .asInt64(),
                      0)
                << "a line added to a posted invoice whose stock is sold";
            invoicerows::setState(*tr, doc, 2);
        }
        const std::int64_t line = invoicerows::addLine(*tr, doc, l);
        if (state >= 2)
            invoicerows::setState(*tr, doc, state);
        return line;
    }
    // A check the register opens now, or at `when`.
    std::int64_t addCheck(int state = 1, const QDateTime& when = QDateTime())
    {
        return insertReturningId(QStringLiteral("INSERT INTO TBL_CHECK (STORAGE_ID, STATE_CHECK, DT_CHECK) "
                                                "VALUES (1, :S, COALESCE(CAST(:W AS TIMESTAMP), CURRENT_TIMESTAMP))"),
                                 {{QStringLiteral("S"), state},
                                  {QStringLiteral("W"), when}});   // an invalid moment is NULL
    }
    std::int64_t addCheckLine(std::int64_t check, std::int64_t stockLine, const char* qnt, const char* price = "100")
    {
        return insertReturningId(QStringLiteral("INSERT INTO TBL_CHECK_LINES (CHECK_ID, PRIHOD_DOC_TOVAR, "
                                                "QNT_SALE, PRICE_SALE) VALUES (:C, :L, :Q, :P)"),
                                 {{QStringLiteral("C"), check}, {QStringLiteral("L"), stockLine},
                                  {QStringLiteral("Q"), dec(qnt)}, {QStringLiteral("P"), dec(price)}});
    }
    void setCheckState(std::int64_t check, int state)
    {
        exec(QStringLiteral("UPDATE TBL_CHECK SET STATE_CHECK = :S WHERE ID = :ID"),
             {{QStringLiteral("S"), state}, {QStringLiteral("ID"), check}});
    }

    Stock stock(std::int64_t line)
    {
        auto ds = kit::fb::query(*tr, QStringLiteral("SELECT QNT_BALANCE, QNT_RESERVED FROM TBL_PRIHOD_DOC_LINES "
                                                     "WHERE ID = :ID"),
                                 {{QStringLiteral("ID"), line}});
        if (!ds->next()) {
            ADD_FAILURE() << "no stock line " << line;
            return {};
        }
        return {ds->field(0).asDecimal(), ds->field(1).asDecimal()};
    }
    Stock stock(const char* balance, const char* reserved) { return {dec(balance), dec(reserved)}; }

    std::map<std::int64_t, Stock> allStock()
    {
        std::map<std::int64_t, Stock> m;
        auto ds = kit::fb::query(*tr, QStringLiteral("SELECT ID, QNT_BALANCE, QNT_RESERVED FROM TBL_PRIHOD_DOC_LINES"));
        while (ds->next())
            m[ds->field(0).asInt64()] = {ds->field(1).asDecimal(), ds->field(2).asDecimal()};
        return m;
    }

    // Runs the recalculation to its end in the test's transaction; returns its rows.
    std::int64_t recalc()
    {
        kit::fb::Statement st(*tr, QStringLiteral("SELECT * FROM RECALC_BALANCE"));
        auto ds = st.open();
        while (ds->next()) {
        }
        return ds->rowsFetched();
    }

    // The triggers must already hold what the recalculation computes.
    void expectAgreesWithRecalc(const char* where)
    {
        const auto before = allStock();
        recalc();
        const auto after = allStock();
        EXPECT_EQ(before, after) << where;
    }

    QString path;
    kit::fb::Database db;
    std::unique_ptr<kit::fb::Transaction> tr;

private:
    std::map<std::int64_t, int> m_states;   // the state of each invoice written
};

} // namespace proctest
