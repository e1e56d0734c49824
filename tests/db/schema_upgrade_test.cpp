// The upgrade scripts on a database of schema 299 and on one that already has them.
#include "test_paths.h"
#include "core/EngineErrorText.h"
#include "core/SchemaUpgrade.h"
#include "db_fixture.h"
#include "schema_catalog.h"

#include <QStringList>

namespace {

using dbtest::DbTest;

// Runs core::runSchemaUpgrade on databases put into various older states and checks what it
// reports and what it leaves behind. A test typically removes objects or resets the BASE_VERSION
// generator, starts the upgrade, then compares three things: the messages collected by the
// reporter, the versions and script lists in the result, and the database itself. BASE_VERSION
// links them, since it decides which scripts are due and a script's last statement moves it on.
// The reporter's lists grow over all runs within one test, so two upgrades in a row are checked as
// one sequence.
class RecordingReporter : public core::SchemaUpgradeReporter {
public:
    // Called once for each script that is due, whatever becomes of it: a script with an empty text
    // or one that cannot be loaded still leaves a status.
    void status(const QString& text) override { statuses << text; }
    // A single refused statement, after which the same script goes on. Such a script still counts
    // as run.
    void statementFailed(const QString& message) override { statementFailures << message; }
    // A script that could not be run as a whole. Its version is listed in the result's failed
    // list, not in ran.
    void scriptFailed(const QString& message) override { scriptFailures << message; }
    QStringList statuses, statementFailures, scriptFailures;
};

QString takeBackTo299Script()
{
    return dbtest::readTestData(QStringLiteral("schema_back_to_299.sql"));
}

// GoogleTest builds a new fixture object for each test, so the reporter starts empty every time.
class SchemaUpgrade : public DbTest {
protected:
    // Has to return void because of the ASSERT macros, which leave only this helper and not the
    // test that called it.
    void takeBackTo299()
    {
        const QString script = takeBackTo299Script();
        // An empty text would run as no statements at all and leave the database at its current
        // schema.
        ASSERT_FALSE(script.isEmpty());
        kit::fb::ScriptRunner(db).run(script);
        // The upgrade picks its scripts by this number, so the starting point is confirmed before
        // anything is built on it.
        ASSERT_EQ(value(QStringLiteral("SELECT GEN_ID(BASE_VERSION, 0) FROM RDB$DATABASE")).asInt(), 299);
    }
    RecordingReporter reporter;
};

TEST_F(SchemaUpgrade, From299RunsEveryScriptCleanlyAndGivesTheCurrentSchema)
{
    takeBackTo299();
    // A price row loaded before the upgrade, with its names in the name tables.
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (1, 10, 'Аспирин')"));
    exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (1, 20, 'Фармстандарт')"));
    // The price row refers to its names by SERVER_ID, not by ID: 10 leads to "Аспирин" and 20 to
    // "Фармстандарт". The values differ from the ID of 1, so a script that joined on the wrong
    // column would not find the names.
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE) VALUES (1, 10, 20, 5)"));
    // The header that the DEFECTURA_ID 1 of the shortage lines below refers to.
    exec(QStringLiteral("INSERT INTO TBL_DEFEC_HEADER (ID) VALUES (1)"));

    // Up to 301 first, so that 302 meets a computed shortage line made before it.
    const core::SchemaUpgradeResult first = core::runSchemaUpgrade(
        db, reporter, QStringLiteral("300=u300\n301=u301\n302=u302-not-yet\n"), [](const QString& name) {
            // The list pairs a version with a resource name. The made-up name for 302 gets an
            // empty text, so nothing runs for it, while 300 and 301 load their real scripts.
            return name.endsWith(QLatin1String("not-yet")) ? QString() : core::loadDbResource(name);
        });
    // The entry for 302 was in the list but had no text, so the version stays at 301 and the next
    // run takes 302 up again.
    EXPECT_EQ(first.versionAfter, 301);
    // Leaves out MIN_PRICE and COUNT_POS, so that their values after the upgrade come from the
    // script. The fixed ID of 100 is how the row is found again.
    exec(QStringLiteral("INSERT INTO TBL_DEFEC_LINES (ID, DEFECTURA_ID) VALUES (100, 1)"));

    // Without a list and a loader of its own, this run uses the built-in scripts and continues
    // from 301.
    const core::SchemaUpgradeResult result = core::runSchemaUpgrade(db, reporter);

    // Thirteen statuses for twelve scripts, because both runs reported to the same object: 302
    // appears once for the empty text of the first run and once for the real script.
    EXPECT_EQ(reporter.statuses,
              QStringList({QStringLiteral("Обновление базы данных... (300)"), QStringLiteral("Обновление базы данных... (301)"),
                           QStringLiteral("Обновление базы данных... (302)"), QStringLiteral("Обновление базы данных... (302)"),
                           QStringLiteral("Обновление базы данных... (303)"),
                           QStringLiteral("Обновление базы данных... (304)"),
                           QStringLiteral("Обновление базы данных... (305)"),
                           QStringLiteral("Обновление базы данных... (306)"),
                           QStringLiteral("Обновление базы данных... (307)"),
                           QStringLiteral("Обновление базы данных... (318)"),
                           QStringLiteral("Обновление базы данных... (319)"),
                           QStringLiteral("Обновление базы данных... (320)"),
                           QStringLiteral("Обновление базы данных... (325)")}));
    // The joined messages go into the failure text, so a refused statement can be read straight
    // from the test output.
    EXPECT_EQ(reporter.statementFailures, QStringList()) << reporter.statementFailures.join(u'\n').toStdString();
    EXPECT_EQ(reporter.scriptFailures, QStringList());
    EXPECT_EQ(first.versionBefore, 299);
    EXPECT_EQ(first.ran, QStringList({QStringLiteral("300"), QStringLiteral("301")}));
    // The version numbers have gaps, from 307 to 318 and from 320 to 325. The order of the list
    // matters, not an unbroken count.
    EXPECT_EQ(result.ran, QStringList({QStringLiteral("302"), QStringLiteral("303"), QStringLiteral("304"),
                                       QStringLiteral("305"), QStringLiteral("306"), QStringLiteral("307"),
                                       QStringLiteral("318"), QStringLiteral("319"), QStringLiteral("320"),
                                       QStringLiteral("325")}));
    EXPECT_EQ(result.versionAfter, 325);
    // The consolidated rows of the older program are rebuilt at the first start.
    EXPECT_EQ(value(QStringLiteral("SELECT REBUILD_NEEDED FROM TBL_PRICE_CROSS_STATE WHERE ID = 1")).asInt(), 1);
    // A comparison with NULL is not true in SQL, so the old line is counted only if the upgrade
    // gave both columns a real 0.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_LINES WHERE ID = 100 AND MIN_PRICE = 0 AND COUNT_POS = 0"))
                  .asInt(),
              1);

    // Tables, columns in their order, keys and indexes are those of a created database.
    const QSet<QString> expected =
        schematest::loadExpectedSchema((testpaths::dataDir() + QStringLiteral("/schema_tables.tsv")));
    // Has to stand before the inserts further down: the records include the generators' values,
    // and a line inserted without an ID may draw a number and so change one of them.
    const QSet<QString> actual = schematest::readCatalog(db);
    // Unlike the comparison for a created database, the records are not sorted here, so their
    // order in the output can differ between runs.
    for (const QString& r : expected - actual)
        ADD_FAILURE() << "missing after the upgrade: " << r.toStdString();
    for (const QString& r : actual - expected)
        ADD_FAILURE() << "not in the list after the upgrade: " << r.toStdString();

    // Reference rows of 300; old and new price rows carry their names; computed lines get ids.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_DEF_STATUS_LIST")).asInt(), 3);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_DEF_TYPES")).asInt(), 2);
    // Joining with NULL gives NULL, so this one value shows that the row loaded before the upgrade
    // received both names.
    EXPECT_EQ(value(QStringLiteral("SELECT TRADE_NAME || '/' || FABR_NAME FROM TBL_PRICE_LISTS WHERE ID = 1")).asString(),
              QStringLiteral("Аспирин/Фармстандарт"));
    // The same server ids as the first row but no names, which the database has to fill in itself
    // from the name tables.
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE) VALUES (2, 10, 20, 6)"));
    EXPECT_EQ(value(QStringLiteral("SELECT TRADE_NAME FROM TBL_PRICE_LISTS WHERE ID = 2")).asString(),
              QStringLiteral("Аспирин"));
    exec(QStringLiteral("INSERT INTO TBL_DEFEC_LINES (DEFECTURA_ID) VALUES (1)"));
    // Makes one code row for each shortage line, carrying over that line's ID.
    exec(QStringLiteral("INSERT INTO TBL_DEFEC_CODES (DEFECTURE_ID, TRADE_NAME_ID) "
                        "SELECT ID, 10 FROM TBL_DEFEC_LINES"));
    // A line without an ID would drop out of the join, and a NULL price or count would fail the
    // condition. The 2 therefore stands for both lines, the one from before the upgrade and the
    // new one.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_LINES L JOIN TBL_DEFEC_CODES C "
                                   "ON C.DEFECTURE_ID = L.ID WHERE L.MIN_PRICE = 0 AND L.COUNT_POS = 0"))
                  .asInt(),
              2);
}

// The fixture's database is already at 325, so no script is due and not even a status may be
// reported.
TEST_F(SchemaUpgrade, CurrentDatabaseRunsNothing)
{
    const core::SchemaUpgradeResult result = core::runSchemaUpgrade(db, reporter);
    EXPECT_TRUE(reporter.statuses.isEmpty());
    EXPECT_TRUE(result.ran.isEmpty());
    EXPECT_EQ(result.versionAfter, 325);
}

TEST_F(SchemaUpgrade, At302OnlyTheLaterScriptsRun)
{
    // The drops take away objects that the scripts after 302 create. One left in place would make
    // its CREATE statement fail, and this test allows no failed statements.
    exec(QStringLiteral("DROP TABLE TBL_PRICE_CROSS_CHANGES"));
    exec(QStringLiteral("DROP TABLE TBL_PRICE_CROSS_STATE"));
    exec(QStringLiteral("DROP TABLE TBL_PRICE_SEARCH_ROWS"));
    exec(QStringLiteral("DROP SEQUENCE PRICE_UPDATE_IN_PROCESS"));
    exec(QStringLiteral("DROP INDEX TBL_CHECK_IDX_DT"));
    exec(QStringLiteral("DROP INDEX TBL_PRIHOD_DOC_LINES_SDT"));
    exec(QStringLiteral("DROP INDEX TBL_ANALIZ_SALES_IDX_POINT"));
    exec(QStringLiteral("DROP INDEX TBL_PACKET_INV_IDX_INV"));
    exec(QStringLiteral("DROP INDEX TBL_PRIHOD_DOC_SERVER_UNQ"));
    exec(QStringLiteral("DROP VIEW V_USERS"));
    exec(QStringLiteral("DROP VIEW V_TORG_POINTS"));
    exec(QStringLiteral("DROP VIEW V_DISTRIBS"));
    exec(QStringLiteral("DROP TABLE TBL_REPORT_RELATIONS"));
    exec(QStringLiteral("DROP TABLE TBL_REPORT_ACCOUNT"));
    exec(QStringLiteral("DROP ROLE REPORT_READER"));
    // Sets the flag for every user, so that the check at the end has something the upgrade must
    // clear.
    exec(QStringLiteral("UPDATE TBL_USERS SET CHANGE_PASS_FIRST_START = 1"));
    // Without this the version would remain 325 and none of the scripts would be due, whatever had
    // been dropped.
    exec(QStringLiteral("ALTER SEQUENCE BASE_VERSION RESTART WITH 302"));
    const core::SchemaUpgradeResult result = core::runSchemaUpgrade(db, reporter);
    EXPECT_EQ(reporter.statuses, QStringList({QStringLiteral("Обновление базы данных... (303)"),
                                              QStringLiteral("Обновление базы данных... (304)"),
                                              QStringLiteral("Обновление базы данных... (305)"),
                                              QStringLiteral("Обновление базы данных... (306)"),
                                              QStringLiteral("Обновление базы данных... (307)"),
                                              QStringLiteral("Обновление базы данных... (318)"),
                                              QStringLiteral("Обновление базы данных... (319)"),
                           QStringLiteral("Обновление базы данных... (320)"),
                           QStringLiteral("Обновление базы данных... (325)")}));
    EXPECT_EQ(reporter.statementFailures, QStringList()) << reporter.statementFailures.join(u'\n').toStdString();
    EXPECT_EQ(result.ran, QStringList({QStringLiteral("303"), QStringLiteral("304"), QStringLiteral("305"),
                                       QStringLiteral("306"), QStringLiteral("307"), QStringLiteral("318"),
                                       QStringLiteral("319"), QStringLiteral("320"), QStringLiteral("325")}));
    EXPECT_EQ(result.versionAfter, 325);
    // 306: the report account and what it may read; nobody is asked for a new password at once.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_REPORT_ACCOUNT WHERE USER_NAME STARTING WITH 'REPORTS_'")).asInt(), 1);
    // The engine keeps one row per grantee, object and privilege, and 'S' stands for SELECT. One
    // row means that the role may read this table.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES WHERE RDB$USER = 'REPORT_READER' "
                                   "AND RDB$RELATION_NAME = 'TBL_CHECK' AND RDB$PRIVILEGE = 'S'")).asInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES WHERE RDB$USER = 'REPORT_READER' "
                                   "AND RDB$RELATION_NAME IN ('TBL_USERS', 'TBL_PROG_PARAMS', 'TBL_REPORT_ACCOUNT')")).asInt(), 0);
    // Together with the checks around it, this limits the role to reading: a single right to
    // insert, update, delete or execute would be counted.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES WHERE RDB$USER = 'REPORT_READER' "
                                   "AND RDB$PRIVILEGE <> 'S'")).asInt(), 0);
    // 325: only what is named for reports; the points and distributors through their views.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES WHERE RDB$USER = 'REPORT_READER' "
                                   "AND RDB$RELATION_NAME IN ('TBL_TORG_POINTS', 'TBL_DISTRIBS', 'TBL_SCRIPTS')")).asInt(), 0);
    // One SELECT right for each of the two views.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES WHERE RDB$USER = 'REPORT_READER' "
                                   "AND RDB$RELATION_NAME IN ('V_TORG_POINTS', 'V_DISTRIBS')")).asInt(), 2);
    // Looks for rights without a matching entry in the list of relations, so a grant added outside
    // that list is caught whatever its table. The opposite case, an entry without a grant, is not
    // looked for.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES P WHERE P.RDB$USER = 'REPORT_READER' "
                                   "AND NOT EXISTS (SELECT 1 FROM TBL_REPORT_RELATIONS L WHERE L.NAME = P.RDB$RELATION_NAME)")).asInt(), 0);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_USERS WHERE CHANGE_PASS_FIRST_START = 1")).asInt(), 0);
}

// A database the older program wrote may hold one server invoice twice. The upgrade keeps every
// document: the first keeps the server id, later copies lose it; from then on the engine refuses
// a second document for a server invoice, while documents without one (0 or NULL) may repeat.
TEST_F(SchemaUpgrade, DuplicateServerInvoicesKeepTheirDocumentsAndTheFirstKeepsTheId)
{
    // The unique index has to go before the rows are inserted, or the engine would refuse
    // documents 12 and 13. The drops after it remove further objects that the scripts after 307
    // create, so those statements can succeed.
    exec(QStringLiteral("DROP INDEX TBL_PRIHOD_DOC_SERVER_UNQ"));
    exec(QStringLiteral("DROP TABLE TBL_PRICE_CROSS_CHANGES"));
    // Only these two columns are removed; the table itself stays, so the scripts meet it in its
    // narrower form.
    exec(QStringLiteral("ALTER TABLE TBL_PRICE_CROSS_STATE DROP INDEX_VERSION, DROP INDEX_DATA"));
    exec(QStringLiteral("DROP VIEW V_TORG_POINTS"));
    exec(QStringLiteral("DROP VIEW V_DISTRIBS"));
    exec(QStringLiteral("DROP TABLE TBL_REPORT_RELATIONS"));
    exec(QStringLiteral("ALTER SEQUENCE BASE_VERSION RESTART WITH 307"));
    // The server id is held as text because it is written into the SQL as it stands, and NULL has
    // to appear there as a keyword.
    struct Doc { int id; const char* server; };
    // Covers a number used three times, a number used once, and repeated 0 and NULL, which both
    // mean a document without a server invoice.
    const Doc docs[] = {{11, "77"}, {12, "77"}, {13, "77"}, {14, "78"}, {15, "0"}, {16, "0"}, {17, "NULL"}, {18, "NULL"}};
    // arg() replaces both places of %1, so the first row becomes (11, 'N11', 77).
    for (const Doc& d : docs)
        exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, SERVER_NAKLAD_ID) VALUES (%1, 'N%1', %2)")
                 .arg(d.id).arg(QLatin1String(d.server)));

    const core::SchemaUpgradeResult result = core::runSchemaUpgrade(db, reporter);
    // A unique index cannot be built over repeated values, so an empty list also shows that the
    // copies lost their number before the index was created.
    EXPECT_EQ(reporter.statementFailures, QStringList()) << reporter.statementFailures.join(u'\n').toStdString();
    EXPECT_EQ(result.versionAfter, 325);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE ID BETWEEN 11 AND 18")).asInt(), 8);
    // COALESCE turns NULL into -1, since a joined NULL would vanish from LIST. Document 11 keeps
    // 77, while 12 and 13 read -1 like 17 and 18, which had no number from the start. The inner
    // ORDER BY puts the pairs in ID order.
    EXPECT_EQ(value(QStringLiteral("SELECT LIST(ID || ':' || COALESCE(SERVER_NAKLAD_ID, -1), ',') FROM "
                                   "(SELECT ID, SERVER_NAKLAD_ID FROM TBL_PRIHOD_DOC WHERE ID BETWEEN 11 AND 18 ORDER BY ID)"))
                  .asString(),
              QStringLiteral("11:77,12:-1,13:-1,14:78,15:0,16:0,17:-1,18:-1"));

    // Caught by hand rather than with EXPECT_THROW because the kind of error matters too: a
    // refusal for another reason must not pass as the unique index at work.
    try {
        exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, SERVER_NAKLAD_ID) VALUES (19, 78)"));
        ADD_FAILURE() << "a second document for server invoice 78 was stored";
    } catch (const kit::fb::Error& e) {
        EXPECT_EQ(e.kind(), kit::fb::Error::Kind::UniqueViolation) << e.text().toStdString();
    }
    // Both values are already present, 0 in documents 15 and 16 and NULL in 17 and 18. An
    // exception from either insert fails the test.
    exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, SERVER_NAKLAD_ID) VALUES (20, 0)"));
    exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, SERVER_NAKLAD_ID) VALUES (21, NULL)"));
}

// Scripts run again on a database that already has their objects: every failing statement is
// reported and passed over, the rest of the script still runs.
TEST_F(SchemaUpgrade, FailingStatementsAreReportedAndSkipped)
{
    // Only the version goes back; the objects stay, so the CREATE statements of the scripts run
    // into existing ones.
    exec(QStringLiteral("ALTER SEQUENCE BASE_VERSION RESTART WITH 299"));
    const core::SchemaUpgradeResult result = core::runSchemaUpgrade(db, reporter);

    EXPECT_EQ(reporter.scriptFailures, QStringList());
    // All twelve, 300 to 307, 318 to 320 and 325, count as run even though statements in them
    // failed.
    EXPECT_EQ(result.ran.size(), 12);
    EXPECT_EQ(result.versionAfter, 325);   // each script's last statement still ran
    // Fatal, because first() must not be called on an empty list.
    ASSERT_FALSE(reporter.statementFailures.isEmpty());
    const QString first = reporter.statementFailures.first();
    EXPECT_TRUE(first.startsWith(QStringLiteral("Ошибка "))) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("TBL_DEF_STATUS_LIST"))) << first.toStdString();
    // Position, notice, line break and statement are matched as one piece of text, so a change in
    // how the message is put together fails here.
    EXPECT_TRUE(first.contains(QStringLiteral(
        " в 2Ошибка будет проигнорирована. Но это может привести к ошибкам во время работы.\r\nCREATE TABLE TBL_DEF_STATUS_LIST")))
        << first.toStdString();
    // The engine's refusal is told in Russian; only the statement itself follows in SQL.
    const QString told = first.section(QStringLiteral("Ошибка будет проигнорирована"), 0, 0);
    // The text is cut before the notice, which keeps the SQL keywords and names of the statement
    // out of this check.
    EXPECT_FALSE(core::HasForeignWords(told)) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("такой объект базы данных уже есть"))) << told.toStdString();
    // The reference rows are not doubled.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_DEF_STATUS_LIST")).asInt(), 3);
}

// A script that cannot be run at all is reported with its name, and the next one still runs.
TEST_F(SchemaUpgrade, ScriptThatFailsAsAWholeIsReportedAndTheNextRuns)
{
    exec(QStringLiteral("ALTER SEQUENCE BASE_VERSION RESTART WITH 299"));
    // Gives each of the three scripts another outcome: u300 falls through to an empty text, u301
    // throws while loading, and u302 does nothing but set its version.
    const auto loader = [](const QString& name) -> QString {
        if (name == QLatin1String("u301"))
            throw kit::fb::Error(QStringLiteral("unreadable"));
        if (name == QLatin1String("u302"))
            return QStringLiteral("ALTER SEQUENCE BASE_VERSION RESTART WITH 302;\n");
        return {};
    };
    const core::SchemaUpgradeResult result =
        core::runSchemaUpgrade(db, reporter, QStringLiteral("300=u300\n301=u301\n302=u302\n"), loader);
    // The message names the version, 301, and leaves out the text of the exception.
    EXPECT_EQ(reporter.scriptFailures,
              QStringList({QStringLiteral("Ошибочное обновление структуры базы данных (301) ! Обратитесь в службу поддержки!")}));
    EXPECT_EQ(result.failed, QStringList({QStringLiteral("301")}));
    EXPECT_EQ(result.ran, QStringList({QStringLiteral("302")}));   // 300 has no text: nothing ran
    // One status for each entry, including the empty 300 and the failed 301.
    EXPECT_EQ(reporter.statuses.size(), 3);
    // The statement of 302 moves the version on, although 301 before it failed.
    EXPECT_EQ(result.versionAfter, 302);
}

} // namespace
