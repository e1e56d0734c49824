// The SQL script runner against a real database.
#include "fb_fixture.h"

using namespace kit::fb;

namespace {

using ScriptRunnerTest = fbtest::DbTest;

// Nine statements besides the two SET TERM lines: the dialect and CREATE DATABASE lines are
// skipped, the other seven run. The text holds what a naive splitter trips on: a ';' and a ':X'
// inside literals, a comment after a statement, and a procedure body full of ';' that ends only at
// '^'. The :ID and :N in that body belong to the procedure language and must not be bound as
// parameters.
const char kScript[] = R"SQL(
/* A creation script as written for isql. */
SET SQL DIALECT 3;
CREATE DATABASE 'ignored.fdb' DEFAULT CHARACTER SET WIN1251;
CREATE TABLE GOODS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(100), PRICE NUMERIC(15,2));
INSERT INTO GOODS VALUES (1, 'Анальгин; таб.', 12.50); -- a ';' inside a literal
UPDATE GOODS SET NAME = NAME || ' :X' WHERE ID = 1 AND 1 = (SELECT 1 FROM RDB$DATABASE);
SET TERM ^ ;
CREATE PROCEDURE ADD_GOOD (ID INTEGER, NAME VARCHAR(100))
RETURNS (TOTAL INTEGER)
AS
DECLARE VARIABLE N INTEGER;
BEGIN
  INSERT INTO GOODS (ID, NAME) VALUES (:ID, :NAME);
  SELECT COUNT(*) FROM GOODS INTO :N;
  TOTAL = :N;
  SUSPEND;
END^
SET TERM ; ^
COMMIT WORK;
EXECUTE PROCEDURE ADD_GOOD (2, 'Бинт');
COMMIT;
)SQL";

TEST_F(ScriptRunnerTest, TableProcedureAndData)
{
    ScriptRunner runner(db);
    QStringList skipped;
    // Fifteen characters are exactly the length of "SET SQL DIALECT" and of "CREATE DATABASE", so
    // the rest of each statement does not matter to the comparison below.
    runner.onSkipped = [&](int, const QString& text) { skipped << text.left(15); };
    const ScriptResult r = runner.run(QString::fromUtf8(kScript));
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.skipped, 2);
    EXPECT_EQ(skipped, (QStringList{QStringLiteral("SET SQL DIALECT"), QStringLiteral("CREATE DATABASE")}));
    // CREATE TABLE, INSERT, UPDATE, CREATE PROCEDURE, COMMIT WORK, EXECUTE PROCEDURE and COMMIT.
    // Both commits count as executed, while SET TERM counts neither here nor as skipped.
    EXPECT_EQ(r.executed, 7);

    Transaction rd(db, Transaction::Read);
    auto ds = query(rd, QStringLiteral("SELECT ID, NAME, PRICE FROM GOODS ORDER BY ID"));
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(u"NAME").asString(), QStringLiteral("Анальгин; таб. :X"));
    EXPECT_EQ(ds->field(u"PRICE").asDecimal(), kit::Decimal::fromScaled(1250, 2));
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(u"NAME").asString(), QStringLiteral("Бинт"));
    EXPECT_FALSE(ds->next());
}

const char kFailing[] = R"SQL(
CREATE TABLE A (ID INTEGER);
INSERT INTO A VALUES (1);
INSERT INTO MISSING_TABLE VALUES (1);
INSERT INTO A VALUES (2);
)SQL";

TEST_F(ScriptRunnerTest, FailingStatementGoOnOrStop)
{
    // A new transaction for each call sees what is committed by then, not what an earlier snapshot
    // held. Table A comes from the first block, so the blocks must keep their order.
    auto count = [&] {
        Transaction rd(db, Transaction::Read);
        return queryValue(rd, QStringLiteral("SELECT COUNT(*) FROM A")).asInt();
    };
    {
        ScriptRunner runner(db);
        std::vector<int> failedAt;
        runner.onError = [&](const ScriptFailure& f) {
            failedAt.push_back(f.index);
            EXPECT_TRUE(f.text.contains(QStringLiteral("MISSING_TABLE")));
            EXPECT_EQ(f.line, 4);
            EXPECT_TRUE(f.error->text().contains(QStringLiteral("MISSING_TABLE")));
            // True tells the runner to go on with the next statement; false, as in the second
            // block, stops it.
            return true;
        };
        const ScriptResult r = runner.run(QString::fromUtf8(kFailing));
        EXPECT_EQ(failedAt, std::vector<int>{2});
        EXPECT_EQ(r.failed, 1);
        EXPECT_EQ(r.executed, 3);
        EXPECT_FALSE(r.stopped);
        // The script has no COMMIT, yet another transaction sees rows 1 and 2: the runner commits
        // at the end of the run.
        EXPECT_EQ(count(), 2);
    }
    {
        ScriptRunner runner(db);
        runner.onError = [](const ScriptFailure&) { return false; };
        const ScriptResult r =
            runner.run(QStringLiteral("INSERT INTO A VALUES (3); INSERT INTO NOPE VALUES (1); INSERT INTO A VALUES (4);"));
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.executed, 1);
        EXPECT_EQ(count(), 2);   // the uncommitted insert before the failure was rolled back
    }
    {
        ScriptRunner runner(db);   // no handler: the error is thrown
        EXPECT_THROW(runner.run(QStringLiteral("INSERT INTO A VALUES (5); INSERT INTO NOPE VALUES (1);")), Error);
        EXPECT_EQ(count(), 2);
    }
}

} // namespace

namespace {

// A unique constraint over duplicate rows fails only when its DDL commits.
TEST_F(ScriptRunnerTest, DdlFailingAtCommitDoesNotPoisonTheRest)
{
    ScriptRunner runner(db);
    std::vector<int> failedAt;
    runner.onError = [&](const ScriptFailure& f) {
        failedAt.push_back(f.index);
        return true;
    };
    const ScriptResult r = runner.run(QStringLiteral("CREATE TABLE U (A INTEGER);\n"
                                                     "INSERT INTO U VALUES (1);\n"
                                                     "INSERT INTO U VALUES (1);\n"
                                                     "ALTER TABLE U ADD CONSTRAINT UQ_U UNIQUE (A);\n"
                                                     "INSERT INTO U VALUES (2);\n"));
    // Index 3 is the ALTER, not the INSERT after it: an error that comes up only at the commit
    // must still be charged to the statement that caused it.
    EXPECT_EQ(failedAt, std::vector<int>{3});
    EXPECT_EQ(r.executed, 4);
    Transaction rd(db, Transaction::Read);
    // Both duplicates and the later 2 are there, so the failed commit took no rows with it.
    EXPECT_EQ(queryValue(rd, QStringLiteral("SELECT COUNT(*) FROM U")).asInt(), 3);
    EXPECT_EQ(queryValue(rd, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS "
                                            "WHERE RDB$CONSTRAINT_NAME = 'UQ_U'"))
                  .asInt(),
              0);
}

} // namespace
