// Fixture of the stock and procedure tests: one embedded database built from db/create.sql and
// db/procedures.sql per test program, copied for every test that writes, plus small helpers
// that make stock documents, stock lines, checks and check lines.
#pragma once

#include "kit/fb/fb.h"
#include "kit/text/decimal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace proctest {

inline QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

// A script of db/: from the source tree, else from the compiled-in resources.
inline QString readScript(const QString& name)
{
    for (const QString& path : {QStringLiteral(VELMORA_TEST_DATA "/../../db/") + name,
                                QStringLiteral(":/db/") + name}) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            return QString::fromUtf8(f.readAll());
    }
    ADD_FAILURE() << "script not found: " << name.toStdString();
    return {};
}

// A new database with the whole schema; returns its path. Building it takes seconds (every DDL
// statement is committed to disk), so the file is kept in the build folder under the digest of
// the two scripts and reused by the next test program until a script changes.
inline QString templateDatabase()
{
    static const QString path = [] {
        const QString create = readScript(QStringLiteral("create.sql"));
        const QString procedures = readScript(QStringLiteral("procedures.sql"));
        const QByteArray digest =
            QCryptographicHash::hash((create + procedures).toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
        const QString cached = QStringLiteral(VELMORA_BINARY_DIR "/test_db_template_") + QString::fromLatin1(digest) +
                               QStringLiteral(".fdb");
        if (QFile::exists(cached))
            return cached;
        const QString p = tempDir().filePath(QStringLiteral("template.fdb"));
        {
            kit::fb::Database db;
            db.create({p});
            kit::fb::ScriptRunner(db).run(create);
            kit::fb::ScriptRunner(db).run(procedures);
            db.detach();
        }
        const QString part = cached + QStringLiteral(".") + QString::number(QCoreApplication::applicationPid());
        if (QFile::copy(p, part) && !QFile::rename(part, cached))
            QFile::remove(part);   // another test program made it meanwhile
        return QFile::exists(cached) ? cached : p;
    }();
    return path;
}

inline QString copyDatabase(const QString& name)
{
    const QString p = tempDir().filePath(name + QStringLiteral(".fdb"));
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

    // A stock document (storage 1) in the given invoice state.
    std::int64_t addDocument(int statusNaklad = 3)
    {
        return insertReturningId(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (NUM_DOC, DATA_DOC, STORAGE_ID, "
                                                "STATUS_NAKLAD) VALUES ('1', CURRENT_DATE, 1, :S)"),
                                 {{QStringLiteral("S"), statusNaklad}});
    }
    std::int64_t addStockLine(std::int64_t doc, const char* qnt, const char* priceDistr = "90",
                              const char* priceRozn = "100")
    {
        return insertReturningId(
            QStringLiteral("INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, "
                           "PRICE_DISTR, PRICE_ROZN) VALUES (:D, 1, 1, :Q, :PD, :PR)"),
            {{QStringLiteral("D"), doc}, {QStringLiteral("Q"), dec(qnt)}, {QStringLiteral("PD"), dec(priceDistr)},
             {QStringLiteral("PR"), dec(priceRozn)}});
    }
    std::int64_t addCheck(int state = 1)
    {
        return insertReturningId(QStringLiteral("INSERT INTO TBL_CHECK (STORAGE_ID, STATE_CHECK, DT_CHECK) "
                                                "VALUES (1, :S, CURRENT_TIMESTAMP)"),
                                 {{QStringLiteral("S"), state}});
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
};

} // namespace proctest
