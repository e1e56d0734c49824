// A central data module on its own copy of the created database, with the current order on
// top of it.
#pragma once

#include "../db/db_fixture.h"

#include "core/CurrentOrder.h"
#include "core/UnitDM.h"
#include "kit/text/decimal.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dmtest {

// Each call is stored as its own entry in shown, so a test can check how many times the view was
// called as well as what it got. The lines are copied and stay readable after the order changes.
struct RecordedLostLines : ILostLinesView {
    std::vector<std::vector<LostLine>> shown;
    void ShowLostLines(const std::vector<LostLine>& lines) override { shown.push_back(lines); }
};

class DataModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here ends SetUp at once; the test body is then skipped but TearDown
        // still runs, where resetting the empty pointers does nothing.
        ASSERT_TRUE(dir.isValid());
        const QString path = QDir(dir.path()).filePath(QStringLiteral("velmora.fdb"));
        ASSERT_TRUE(QFile::copy(databaseTemplate(), path));
        // The copy takes over the template's permissions, so a read-only template would give a
        // database that cannot be written. The owner is given both rights before dm connects.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        dm = std::make_unique<TDM>(cmd, dir.path());
        dm->connect();
        order = std::make_unique<TCurrentOrder>(*dm);
        // The order is handed a pointer to a member of the fixture, so it must not be used after
        // lost is destroyed; TearDown sees to that.
        order->setLostLinesView(&lost);
    }
    // The database copied for each test: the tables only, by default; the full one adds the
    // procedures and triggers (generated ids, content rows of new groups).
    virtual QString databaseTemplate() const { return dbtest::createdDatabase(); }

    void TearDown() override
    {
        // The order was built on *dm and goes first. Left to the destructors, lost would be
        // destroyed before the order that was given its address, since members go in reverse order
        // of declaration.
        order.reset();
        dm.reset();
    }

    void exec(const QString& sql, const kit::fb::Params& params = {}) { dm->ExecSQL(sql, params); }
    kit::fb::Value value(const QString& sql, const kit::fb::Params& params = {})
    {
        // Whatever is pending in dm->Tr is committed before the query, so a test that wants to
        // roll back must do it before calling value() or count().
        dm->Tr->commitRetaining();
        return dm->QueryValue(sql, params);
    }
    std::int64_t count(const QString& sql, const kit::fb::Params& params = {}) { return value(sql, params).asInt64(); }

    // A serverId of 0 means that no server id was given: SERVER_ID is then bound to a
    // default-constructed Value, not to the number 0.
    void addDistrib(int id, const QString& code, const QString& name, int serverId = 0)
    {
        exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) VALUES (:ID, :C, :N, :S)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("C"), code}, {QStringLiteral("N"), name},
              {QStringLiteral("S"), serverId ? kit::fb::Value(serverId) : kit::fb::Value()}});
    }
    // :ID is used twice in each statement, so SERVER_ID equals ID: tradeId 5 gives a row with 5 in
    // both columns.
    void addNames(int tradeId, const QString& trade, int fabrId, const QString& fabr)
    {
        exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (:ID, :ID, :N)"),
             {{QStringLiteral("ID"), tradeId}, {QStringLiteral("N"), trade}});
        exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (:ID, :ID, :N)"),
             {{QStringLiteral("ID"), fabrId}, {QStringLiteral("N"), fabr}});
    }
    // The price comes as text, such as "12.50", and goes through Decimal without passing a binary
    // floating-point number. It must be text that tryParse accepts, because the result is
    // dereferenced directly.
    void addPriceLine(std::int64_t id, int distribId, int tradeId, int fabrId, const char* price, int balance = 1)
    {
        exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE) "
                            "VALUES (:ID, :D, :T, :F, :P, :B)"),
             {{QStringLiteral("ID"), qlonglong(id)}, {QStringLiteral("D"), distribId}, {QStringLiteral("T"), tradeId},
              {QStringLiteral("F"), fabrId}, {QStringLiteral("P"), *kit::Decimal::tryParse(QString::fromLatin1(price))},
              {QStringLiteral("B"), balance}});
    }

    // Declared first and so destroyed last: the directory with the database file is removed after
    // dm is gone.
    QTemporaryDir dir;
    CommandLineList cmd{QStringList{}};
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TCurrentOrder> order;
    RecordedLostLines lost;
    QStringList protocol;
    std::vector<std::pair<int, int>> bars;
};

} // namespace dmtest
