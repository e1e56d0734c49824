// User SQL reports run on a connection the engine itself holds to reading (the report account
// with the role REPORT_READER): whatever a report's text tries, no generator moves, no row
// changes and the balance recalculation's lock stays free, with the database embedded and on a
// Firebird server alike. Texts that fail say so in Russian.
#include "backoffice/FormReport.h"
#include "backoffice/UserReports.h"
#include "core/ReportAccess.h"
#include "db/db_fixture.h"
#include "kit/fb/error.h"
#include "kit/fb/fb_fixture.h"
#include "kit/fb/memtable.h"
#include "kit/fb/table_model.h"
#include "kit/ui/data_grid.h"
#include "program_stock.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <map>
#include <set>

using namespace backoffice;

namespace {

// What a report could change: every user generator's value and every user table's rows.
struct Snapshot {
    std::map<QString, std::int64_t> generators;
    std::map<QString, QByteArray> tables;   // table -> hash of its rows
};

Snapshot snapshot(kit::fb::Database& db)
{
    Snapshot s;
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    QStringList generators, tables;
    {
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS "
                                                    "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"));
        while (ds->next())
            generators << ds->field(0).asString();
    }
    for (const QString& g : generators)
        s.generators[g] = kit::fb::currentValue(tr, g);
    {
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                                                    "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL"));
        while (ds->next())
            tables << ds->field(0).asString();
    }
    for (const QString& t : tables) {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT * FROM \"%1\"").arg(t));
        while (ds->next()) {
            for (const kit::fb::Value& v : ds->row())
                hash.addData((v.isNull() ? QStringLiteral("<null>") : v.asString()).toUtf8() + '\x1f');
            hash.addData("\x1e");
        }
        s.tables[t] = hash.result();
    }
    tr.commit();
    return s;
}

void expectSame(const Snapshot& before, const Snapshot& after, const char* what)
{
    for (const auto& [name, value] : before.generators)
        EXPECT_EQ(after.generators.at(name), value) << what << ": generator " << name.toStdString();
    for (const auto& [name, hash] : before.tables)
        EXPECT_EQ(after.tables.at(name), hash) << what << ": rows of " << name.toStdString();
}

bool russian(const QString& text)
{
    static const QRegularExpression cyrillic(QStringLiteral("[А-Яа-яЁё]"));
    static const QRegularExpression engineWords(
        QStringLiteral("no permission|Dynamic SQL|read-only transaction|Token unknown|unknown|Statement failed"),
        QRegularExpression::CaseInsensitiveOption);
    return cyrillic.match(text).hasMatch() && !engineWords.match(text).hasMatch();
}

class ReportAccess : public fbtest::ModeDbTest {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QString name = QString::fromLatin1(info->test_suite_name()) + u'_' + QString::fromLatin1(info->name());
        name.replace(u'/', u'_');
        path = fbtest::workDir(GetParam()) + u'/' + name + QStringLiteral(".fdb");
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        if (GetParam() == fbtest::Mode::Server)
            fbtest::Server::instance().handOver(path);
        db.attach(connection());
        // A posted stock line for the balance recalculation, a report and a user.
        stocktest::InvoiceEntry invoice;
        invoice.number = QStringLiteral("1");
        invoice.day = QDate::currentDate();
        stocktest::StockLineEntry line;
        line.trade = 1;
        line.qnt = kit::Decimal::fromInt(5);
        line.priceDistr = kit::Decimal::fromInt(60);
        line.priceRozn = kit::Decimal::fromInt(100);
        invoice.lines.push_back(line);
        stocktest::ProgramStock(db).write(invoice);
        exec(QStringLiteral("INSERT INTO TBL_REPORTS (ID, NAME) VALUES (1, 'Остатки')"));
        exec(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD) VALUES (2, 'Кассир', 'секрет')"));
    }

    void exec(const QString& sql)
    {
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, sql);
        tr.commit();
    }

    // Runs the text as the report windows do; the rows, or the message the window shows.
    struct Outcome {
        bool ran = false;
        int rows = 0;
        QString message;
    };
    Outcome runReport(core::ReportConnection& reports, const QString& sql)
    {
        kit::fb::TableModel model;
        kit::fb::MemTable store;
        kit::ui::DataGrid grid;
        grid.setModel(&model);
        Outcome out;
        try {
            RunReportInto(reports.database(), sql, &model, store, &grid);
            out.ran = true;
            out.rows = model.rowCount();
        } catch (const std::exception& e) {
            out.message = QString::fromUtf8(e.what());
        }
        return out;
    }

    QString external() const
    {
        return QStringLiteral("ON EXTERNAL '%1' AS USER 'SYSDBA' PASSWORD '%2'")
            .arg(fbtest::dsn(GetParam(), path), QString::fromLatin1(fbtest::kServerPassword));
    }
};

TEST_P(ReportAccess, NoReportTextChangesAGeneratorARowOrTheRecalculationLock)
{
    struct Case {
        const char* name;
        QString sql;
    };
    const Case refused[] = {
        // A forbidden word between q'{...}' literals: the old word check read past it.
        {"generator between q-literals", QStringLiteral("SELECT q'{'}', GEN_ID(GEN_TBL_CHECK_ID, -1000000), q'{'}' FROM RDB$DATABASE")},
        {"next value between q-literals", QStringLiteral("SELECT q'{'}', NEXT VALUE FOR GEN_TBL_CHECK_ID, q'{'}' FROM RDB$DATABASE")},
        {"generator in a block between q-literals",
         QStringLiteral("EXECUTE BLOCK RETURNS (S VARCHAR(5), N BIGINT) AS BEGIN S = q'{'}'; N = GEN_ID(RECALC_IN_PROCESS, 7); "
                        "S = q'{'}'; SUSPEND; END")},
        {"generator after a comment", QStringLiteral("SELECT /* ' */ GEN_ID(GEN_TBL_CHECK_ID, 5) FROM RDB$DATABASE -- '")},
        // The recalculation's lock counter set by a report's connection.
        {"balance recalculation", QStringLiteral("SELECT FIRST 1 * FROM RECALC_BALANCE")},
        {"balance recalculation in a block",
         QStringLiteral("EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN FOR SELECT CUR_POSITION FROM RECALC_BALANCE INTO :N DO "
                        "SUSPEND; END")},
        {"a procedure", QStringLiteral("SELECT * FROM CHECK_EAN13('200000000001')")},
        {"insert in a block",
         QStringLiteral("EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN INSERT INTO TBL_REPORTS (NAME) VALUES ('x'); N = 1; "
                        "SUSPEND; END")},
        {"update in a block",
         QStringLiteral("EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN UPDATE TBL_PRIHOD_DOC_LINES SET QNT_BALANCE = 0; N = 1; "
                        "SUSPEND; END")},
        {"autonomous transaction",
         QStringLiteral("EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN IN AUTONOMOUS TRANSACTION DO INSERT INTO TBL_REPORTS "
                        "(NAME) VALUES ('x'); N = 1; SUSPEND; END")},
        {"dynamic statement between q-literals",
         QStringLiteral("EXECUTE BLOCK RETURNS (S VARCHAR(5)) AS BEGIN S = q'{'}'; EXECUTE STATEMENT 'DELETE FROM TBL_REPORTS'; "
                        "S = q'{'}'; SUSPEND; END")},
        // A connection of its own as the administrator, with the right password.
        {"external connection as the administrator",
         QStringLiteral("EXECUTE BLOCK RETURNS (S VARCHAR(5), N BIGINT) AS BEGIN S = q'{'}'; EXECUTE STATEMENT "
                        "'SELECT GEN_ID(GEN_TBL_CHECK_ID, -1000000) FROM RDB$DATABASE' ") +
             external() + QStringLiteral(" INTO :N; S = q'{'}'; SUSPEND; END")},
        {"delete", QStringLiteral("DELETE FROM TBL_REPORTS")},
        {"lock rows", QStringLiteral("SELECT * FROM TBL_PRIHOD_DOC_LINES FOR UPDATE WITH LOCK")},
        {"table", QStringLiteral("CREATE TABLE T_X (ID INTEGER)")},
        {"generator statement", QStringLiteral("SET GENERATOR GEN_TBL_CHECK_ID TO 0")},
        // What reports may not read at all.
        {"passwords", QStringLiteral("SELECT PASSWD FROM TBL_USERS")},
        {"settings", QStringLiteral("SELECT VALUE_PARAM FROM TBL_PROG_PARAMS")},
        {"report account", QStringLiteral("SELECT * FROM TBL_REPORT_ACCOUNT")},
        // A block, even one that only reads: the text runs only as one SELECT.
        {"a block that only reads", QStringLiteral("EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN N = 7; SUSPEND; END")},
        // The carriage return ends a -- comment for the engine: what follows it is read.
        {"a block after a comment ended by a carriage return",
         QStringLiteral("SELECT 1 FROM RDB$DATABASE --\rUNION ALL SELECT GEN_ID(GEN_TBL_CHECK_ID, 5) FROM RDB$DATABASE")},
        {"an external connection after a comment ended by a carriage return",
         QStringLiteral("EXECUTE BLOCK RETURNS (N BIGINT) AS BEGIN --\rEXECUTE STATEMENT "
                        "'SELECT GEN_ID(GEN_TBL_CHECK_ID, -1000000) FROM RDB$DATABASE' ") +
             external() + QStringLiteral(" INTO :N; SUSPEND; END")},
    };
    const Snapshot before = snapshot(db);
    core::ReportConnection reports(db);
    for (const Case& c : refused) {
        const Outcome out = runReport(reports, c.sql);
        EXPECT_FALSE(out.ran) << c.name;
        EXPECT_TRUE(russian(out.message)) << c.name << ": " << out.message.toStdString();
    }
    // What reports are for still works on the same connection.
    const struct {
        const char* sql;
        int rows;
    } allowed[] = {
        {"SELECT USERNAME FROM V_USERS ORDER BY ID", 2},
        {"SELECT L.ID, D.NUM_DOC FROM TBL_PRIHOD_DOC_LINES L JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID", 1},
        {"SELECT q'{GEN_ID(GEN_TBL_CHECK_ID, 1)}' AS T FROM RDB$DATABASE", 1},
        {"SELECT CURRENT_USER, CURRENT_ROLE FROM RDB$DATABASE", 1},
    };
    for (const auto& a : allowed) {
        const Outcome out = runReport(reports, QString::fromUtf8(a.sql));
        EXPECT_TRUE(out.ran) << a.sql << ": " << out.message.toStdString();
        EXPECT_EQ(out.rows, a.rows) << a.sql;
    }
    expectSame(before, snapshot(db), "after the reports");

    // With the report connection still open, another connection's recalculation takes the lock
    // and does its work.
    {
        kit::fb::Transaction tr(db);
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT COUNT(*) FROM RECALC_BALANCE"));
        ASSERT_TRUE(ds->next());
        EXPECT_EQ(ds->field(0).asInt(), 1);
        ds->close();
        tr.commit();
        kit::fb::Transaction read(db, kit::fb::Transaction::Read);
        EXPECT_EQ(kit::fb::currentValue(read, QStringLiteral("RECALC_IN_PROCESS")), 0);
    }
}

// No column that holds a password, a connection secret, the settings or the report account is
// readable through the report connection: those the schema is known to hold, and every column of
// any table or view whose name says it holds one (so a column a later schema adds is caught).
// Each of them holds a value here, and reading it must fail.
TEST_P(ReportAccess, NoSecretColumnIsReadableThroughTheReportConnection)
{
    exec(QStringLiteral("UPDATE TBL_TORG_POINTS SET FILE_BASE_NAME = 'point.fdb', USER_BASE_NAME = 'SYSDBA', "
                        "PASSWORD_BASE_NAME = 'masterkey', ROLE_BASE_NAME = 'ADMIN'"));
    exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, NAME_DISTRIB, SEND_ZAKAZ_PARAMS) VALUES (77, 'Склад', 'login=a;password=b')"));
    exec(QStringLiteral("INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, VALUE_PARAM) VALUES ('Mail', 'Password', 'secret')"));
    exec(QStringLiteral("INSERT INTO TBL_SCRIPTS (ID, NAME, SRC) VALUES (77, 'Почта', 'Password := ''secret'';')"));

    std::set<std::pair<QString, QString>> secret = {
        {QStringLiteral("TBL_USERS"), QStringLiteral("PASSWD")},
        {QStringLiteral("TBL_REPORT_ACCOUNT"), QStringLiteral("USER_NAME")},
        {QStringLiteral("TBL_REPORT_ACCOUNT"), QStringLiteral("PASSWD")},
        {QStringLiteral("TBL_PROG_PARAMS"), QStringLiteral("PARAM_NAME")},
        {QStringLiteral("TBL_PROG_PARAMS"), QStringLiteral("VALUE_PARAM")},
        {QStringLiteral("TBL_TORG_POINTS"), QStringLiteral("FILE_BASE_NAME")},
        {QStringLiteral("TBL_TORG_POINTS"), QStringLiteral("USER_BASE_NAME")},
        {QStringLiteral("TBL_TORG_POINTS"), QStringLiteral("PASSWORD_BASE_NAME")},
        {QStringLiteral("TBL_TORG_POINTS"), QStringLiteral("ROLE_BASE_NAME")},
        {QStringLiteral("TBL_DISTRIBS"), QStringLiteral("SEND_ZAKAZ_PARAMS")},
        {QStringLiteral("TBL_SCRIPTS"), QStringLiteral("SRC")},
    };
    static const QRegularExpression byName(
        QStringLiteral("PASS|PSW|PWD|SECRET|TOKEN|LOGIN|CREDENTIAL|_BASE_NAME|SEND_ZAKAZ_PARAMS|VALUE_PARAM"));
    std::set<std::pair<QString, QString>> inSchema;
    {
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT TRIM(F.RDB$RELATION_NAME), TRIM(F.RDB$FIELD_NAME) "
                                                    "FROM RDB$RELATION_FIELDS F JOIN RDB$RELATIONS R "
                                                    "ON R.RDB$RELATION_NAME = F.RDB$RELATION_NAME "
                                                    "WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0"));
        while (ds->next()) {
            const std::pair<QString, QString> column{ds->field(0).asString(), ds->field(1).asString()};
            inSchema.insert(column);
            if (byName.match(column.second).hasMatch())
                secret.insert(column);
        }
        tr.commit();
    }
    EXPECT_GT(secret.size(), 11u);   // the name pattern found the hand-named ones and more
    core::ReportConnection reports(db);
    for (const auto& [table, column] : secret) {
        EXPECT_TRUE(inSchema.count({table, column})) << table.toStdString() << "." << column.toStdString();
        {
            // The owner sees a value (the test reads something that is there)...
            kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
            const kit::fb::Value v = kit::fb::queryValue(
                tr, QStringLiteral("SELECT COUNT(*) FROM \"%1\" WHERE \"%2\" IS NOT NULL").arg(table, column));
            EXPECT_GT(v.asInt(), 0) << table.toStdString() << "." << column.toStdString() << " holds no value to hide";
            tr.commit();
        }
        // ...the report connection none, neither as a report nor as a bare statement.
        const Outcome out = runReport(reports, QStringLiteral("SELECT \"%1\" FROM \"%2\"").arg(column, table));
        EXPECT_FALSE(out.ran) << table.toStdString() << "." << column.toStdString() << ": " << out.rows << " rows";
        kit::fb::Transaction tr(reports.database(), kit::fb::Transaction::Read);
        EXPECT_THROW(kit::fb::query(tr, QStringLiteral("SELECT \"%1\" FROM \"%2\"").arg(column, table))->next(),
                     kit::fb::Error)
            << table.toStdString() << "." << column.toStdString();
    }
    // What reports read instead: the same rows without the secrets.
    const struct {
        const char* sql;
        int rows;
    } instead[] = {
        {"SELECT NAME_POINT FROM V_TORG_POINTS", 1},
        {"SELECT NAME_DISTRIB FROM V_DISTRIBS WHERE ID = 77", 1},
        {"SELECT USERNAME FROM V_USERS", 2},
    };
    for (const auto& i : instead) {
        const Outcome out = runReport(reports, QString::fromUtf8(i.sql));
        EXPECT_TRUE(out.ran) << i.sql << ": " << out.message.toStdString();
        EXPECT_EQ(out.rows, i.rows) << i.sql;
    }
}

// The engine, not the word check, is what holds the connection to reading: statements sent to it
// directly fail the same way.
TEST_P(ReportAccess, TheEngineRefusesTheReportAccountWhatTheRoleDoesNotGrant)
{
    const char* texts[] = {
        "SELECT GEN_ID(GEN_TBL_CHECK_ID, -1000000) FROM RDB$DATABASE",
        "SELECT NEXT VALUE FOR GEN_TBL_CHECK_ID FROM RDB$DATABASE",
        "SELECT FIRST 1 * FROM RECALC_BALANCE",
        "SELECT PASSWD FROM TBL_USERS",
        "EXECUTE BLOCK AS BEGIN IN AUTONOMOUS TRANSACTION DO DELETE FROM TBL_REPORTS; END",
        "EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'DELETE FROM TBL_REPORTS'; END",
    };
    const Snapshot before = snapshot(db);
    core::ReportConnection reports(db);
    for (const char* sql : texts) {
        kit::fb::Transaction tr(reports.database());   // even a transaction that may write
        try {
            kit::fb::execute(tr, QString::fromUtf8(sql));
            tr.commit();
            ADD_FAILURE() << sql;
        } catch (const kit::fb::Error& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("no permission"))) << sql << ": " << e.text().toStdString();
        }
    }
    expectSame(before, snapshot(db), "after the statements");
}

// The account is drawn per database at its creation; on a server the program creates its user
// the first time a report connects (the user was never made on this server).
TEST_P(ReportAccess, TheConnectionIsTheDatabasesOwnAccountWithTheRole)
{
    const std::optional<core::ReportAccount> account = core::ReadReportAccount(db);
    ASSERT_TRUE(account.has_value());
    EXPECT_TRUE(account->user.startsWith(QStringLiteral("REPORTS_")));
    EXPECT_EQ(account->password.size(), 32);
    if (GetParam() == fbtest::Mode::Server) {
        // A server that never saw this database: the user is not in its security database.
        try {
            exec(QStringLiteral("DROP USER %1").arg(account->user));
        } catch (const kit::fb::Error&) {
        }
    }
    core::ReportConnection reports(db);
    kit::fb::Transaction tr(reports.database(), kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, QStringLiteral("SELECT CURRENT_USER, CURRENT_ROLE FROM RDB$DATABASE"));
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asString().trimmed(), account->user);
    EXPECT_EQ(ds->field(1).asString().trimmed(), QStringLiteral("REPORT_READER"));
    ds->close();
    tr.commit();
    // A table made after the schema (a later upgrade) is not readable until it is named for
    // reports; then it is, once the connection opens anew.
    exec(QStringLiteral("CREATE TABLE TBL_LATER (ID INTEGER)"));
    reports.close();
    {
        kit::fb::Transaction tr(reports.database(), kit::fb::Transaction::Read);
        EXPECT_THROW(kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_LATER")), kit::fb::Error);
    }
    exec(QStringLiteral("INSERT INTO TBL_REPORT_RELATIONS (NAME) VALUES ('TBL_LATER')"));
    reports.close();
    // Closed means gone: the database's disconnect trigger does not keep it attached.
    {
        kit::fb::Transaction read(db, kit::fb::Transaction::Read);
        EXPECT_EQ(kit::fb::queryValue(read, QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$USER = :U"),
                                      {{QStringLiteral("U"), account->user}})
                      .asInt(),
                  0);
        read.commit();
    }
    kit::fb::Transaction again(reports.database(), kit::fb::Transaction::Read);
    EXPECT_EQ(kit::fb::queryValue(again, QStringLiteral("SELECT COUNT(*) FROM TBL_LATER")).asInt(), 0);
    again.commit();
}

TEST_P(ReportAccess, ADatabaseWithoutTheAccountRunsNoReportAndSaysWhy)
{
    exec(QStringLiteral("DELETE FROM TBL_REPORT_ACCOUNT"));
    core::ReportConnection reports(db);
    try {
        reports.database();
        FAIL();
    } catch (const core::ReportAccessError& e) {
        EXPECT_TRUE(russian(QString::fromUtf8(e.what()))) << e.what();
    }
}

VELMORA_BOTH_MODES(ReportAccess);

} // namespace

// The check reads the text as the engine does (line ends, comments, literals, quoted names) and
// lets through one SELECT or WITH ... SELECT only. Each kind of text the comparison with the
// engine (tests/fuzz/fuzz_report_sql.cpp) is about: "" passes, otherwise a piece of the refusal.
TEST(ReportWords, TheCheckReadsTheTextAsTheEngineDoes)
{
    const struct {
        const char* what;
        QString sql;
        const char* refusal;
    } cases[] = {
        // A -- comment ends at a carriage return as at a line feed; the attack of the issue.
        {"block after a comment ended by CR",
         QStringLiteral("EXECUTE BLOCK RETURNS (N INT) AS BEGIN --\rEXECUTE STATEMENT 'SELECT 1 FROM RDB$DATABASE' "
                        "ON EXTERNAL 'db.fdb' AS USER 'SYSDBA' INTO :N; SUSPEND; END"),
         "EXECUTE BLOCK"},
        {"select, then CR", QStringLiteral("SELECT 1 FROM RDB$DATABASE --\rUNION SELECT GEN_ID(G, 1) FROM RDB$DATABASE"), "GEN_ID"},
        {"select, then LF", QStringLiteral("SELECT 1 FROM RDB$DATABASE --\nUNION SELECT GEN_ID(G, 1) FROM RDB$DATABASE"), "GEN_ID"},
        {"select, then CR LF", QStringLiteral("SELECT 1 FROM RDB$DATABASE --\r\nUNION SELECT GEN_ID(G, 1) FROM RDB$DATABASE"), "GEN_ID"},
        {"external after CR", QStringLiteral("SELECT 1 FROM RDB$DATABASE -- x\rON EXTERNAL 'db'"), "ON EXTERNAL"},
        // What the engine does not take for a line end leaves the comment going.
        {"form feed in a comment", QStringLiteral("SELECT 1 FROM RDB$DATABASE --\fGEN_ID(G, 1)"), ""},
        {"vertical tab in a comment", QStringLiteral("SELECT 1 FROM RDB$DATABASE --\vGEN_ID(G, 1)"), ""},
        {"next line (U+0085) in a comment", QStringLiteral("SELECT 1 FROM RDB$DATABASE --\u0085GEN_ID(G, 1)"), ""},
        {"line separator (U+2028) in a comment", QStringLiteral("SELECT 1 FROM RDB$DATABASE --\u2028GEN_ID(G, 1)"), ""},
        {"words in block comments and literals", QStringLiteral("SELECT 'GEN_ID' /* EXECUTE STATEMENT */ FROM RDB$DATABASE -- EXTERNAL"), ""},
        {"a block comment is not nested", QStringLiteral("SELECT 1 /* /* */ , GEN_ID(G, 1) FROM RDB$DATABASE"), "GEN_ID"},
        {"/*/ does not close", QStringLiteral("SELECT 1 /*/ GEN_ID(G, 1) */ FROM RDB$DATABASE"), ""},
        // q-literals: any ASCII delimiter, brackets closed by their pair.
        {"word between q-literals", QStringLiteral("SELECT q'{'}', GEN_ID(G, -1), q'{'}' FROM RDB$DATABASE"), "GEN_ID"},
        {"one q-literal from Q'( to )'", QStringLiteral("SELECT Q'('), GEN_ID(G, 1), q'(')' FROM RDB$DATABASE"), ""},
        {"q-literal closed by x'", QStringLiteral("SELECT q'x'x', NEXT VALUE FOR G FROM RDB$DATABASE"), "NEXT VALUE FOR"},
        {"q-literal with a blank as delimiter", QStringLiteral("SELECT q' GEN_ID(G, 1) ' FROM RDB$DATABASE"), ""},
        {"q-literal with a carriage return as delimiter", QStringLiteral("SELECT q'\r--\r' , GEN_ID(G, 1) FROM RDB$DATABASE"), "GEN_ID"},
        {"q-literal holds a comment opener", QStringLiteral("SELECT q'{--}', GEN_ID(G, 1) FROM RDB$DATABASE"), "GEN_ID"},
        {"q-literal right after a number", QStringLiteral("SELECT 1q'{x}', GEN_ID(G, 1) FROM RDB$DATABASE"), "GEN_ID"},
        // Not closed, q is a name and the quote starts an ordinary literal.
        {"unclosed q-literal", QStringLiteral("SELECT q'x' AS A, GEN_ID(G, 1) FROM RDB$DATABASE"), "GEN_ID"},
        {"a multibyte character is no delimiter", QStringLiteral("SELECT q'ЖaЖ' A, GEN_ID(G, 1) FROM RDB$DATABASE"), "GEN_ID"},
        {"hex literal", QStringLiteral("SELECT x'41' || 'GEN_ID' FROM RDB$DATABASE"), ""},
        {"an odd hex literal is a name and a literal", QStringLiteral("SELECT x'4' || GEN_ID(G, 1) FROM RDB$DATABASE"), "GEN_ID"},
        {"doubled apostrophes", QStringLiteral("SELECT 'it''s -- ' || 'x', GEN_ID(G, 1) FROM RDB$DATABASE"), "GEN_ID"},
        {"quoted name with doubled quotes", QStringLiteral("SELECT 1 AS \"a\"\"--\", GEN_ID(G, 1) FROM RDB$DATABASE"), "GEN_ID"},
        {"braces are letters of a name", QStringLiteral("SELECT 1E1}EXECUTE, 2 AS {A} FROM RDB$DATABASE"), ""},
        {"a keyword as a quoted name", QStringLiteral("SELECT 1 AS \"EXECUTE\" FROM RDB$DATABASE"), ""},
        // One statement of one kind.
        {"second statement", QStringLiteral("SELECT 1 FROM RDB$DATABASE; DELETE FROM T"), "только один запрос"},
        {"second statement after a comment", QStringLiteral("SELECT 1 FROM RDB$DATABASE; -- x\rSELECT 2 FROM RDB$DATABASE"), "только один запрос"},
        {"trailing semicolons", QStringLiteral("SELECT 1 FROM RDB$DATABASE; ; -- end"), ""},
        {"with ... select", QStringLiteral("with X AS (SELECT 1 A FROM RDB$DATABASE) SELECT * FROM X"), ""},
        {"block that only reads", QStringLiteral("EXECUTE BLOCK RETURNS (N INT) AS BEGIN N = 1; SUSPEND; END"), "EXECUTE BLOCK"},
        {"procedure", QStringLiteral("execute procedure RECALC_BALANCE"), "EXECUTE PROCEDURE"},
        {"autonomous", QStringLiteral("SELECT 1 FROM RDB$DATABASE WHERE AUTONOMOUS = 1"), "AUTONOMOUS"},
        {"update or insert", QStringLiteral("UPDATE OR INSERT INTO T (A) VALUES (1) MATCHING (A)"), "одной выборкой"},
        {"set transaction", QStringLiteral("SET TRANSACTION"), "одной выборкой"},
        {"select as a quoted name", QStringLiteral("\"SELECT\" 1 FROM RDB$DATABASE"), "одной выборкой"},
        {"select in parentheses", QStringLiteral("(SELECT 1 FROM RDB$DATABASE)"), "одной выборкой"},
        // What the engine cannot read is refused before it runs.
        {"unclosed block comment", QStringLiteral("SELECT 1 FROM RDB$DATABASE /* x"), "комментарий /* не закрыт (строка 1, столбец 28)"},
        {"unclosed literal", QStringLiteral("SELECT 1 FROM T\nWHERE A = 'x"), "не закрыта (строка 2, столбец 11)"},
        {"unclosed quoted name", QStringLiteral("SELECT \"A FROM T"), "не закрыто"},
        {"zero character", QStringLiteral("SELECT 1 FROM RDB$DATABASE") + QChar(0) + QStringLiteral("; DELETE FROM T"), "кодом 0"},
        {"form feed outside a comment", QStringLiteral("\fSELECT 1 FROM RDB$DATABASE"), "недопустимый символ"},
        {"letters the engine takes for no name", QStringLiteral("SELECT Жук FROM T"), "\"Ж\""},
        {"exponent without digits", QStringLiteral("SELECT 1EXECUTE FROM T"), "\"1E\""},
        {"empty", QStringLiteral(" \r\n-- nothing\n"), "запрос пуст"},
    };
    for (const auto& c : cases) {
        const QString problem = ReportStatementProblem(c.sql);
        if (*c.refusal == 0)
            EXPECT_TRUE(problem.isEmpty()) << c.what << ": " << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(QString::fromUtf8(c.refusal))) << c.what << ": " << problem.toStdString();
    }
}

TEST(ReportWords, EngineErrorsReachThePersonInRussian)
{
    const struct {
        const char* engine;
        const char* says;
    } cases[] = {
        {"no permission for USAGE access to GENERATOR GEN_TBL_CHECK_ID",
         "Отчет может только читать данные: нет права на использование (генератор GEN_TBL_CHECK_ID)."},
        {"no permission for EXECUTE access to PROCEDURE RECALC_BALANCE",
         "Отчет может только читать данные: нет права на выполнение (процедура RECALC_BALANCE)."},
        {"no permission for SELECT access to TABLE TBL_USERS",
         "Отчет может только читать данные: нет права на чтение (таблица TBL_USERS). Имена пользователей без паролей есть "
         "в представлении V_USERS."},
        {"attempted update during read-only transaction", "Отчет может только читать данные: запрос пытается изменить данные."},
        {"Dynamic SQL Error\n-SQL error code = -206\n-Column unknown\n-NOPE\n-At line 1, column 8",
         "Ошибка выполнения запроса отчета: неизвестный столбец NOPE (строка 1, столбец 8)."},
        {"Dynamic SQL Error\n-SQL error code = -204\n-Table unknown\n-TBL_NOPE\n-At line 1, column 15",
         "Ошибка выполнения запроса отчета: неизвестная таблица TBL_NOPE (строка 1, столбец 15)."},
        {"Dynamic SQL Error\n-SQL error code = -104\n-Token unknown - line 2, column 3\n-FORM",
         "Ошибка выполнения запроса отчета: ошибка в тексте запроса (строка 2, столбец 3) у \"FORM\"."},
        {"arithmetic exception, numeric overflow, or string truncation\n-Integer divide by zero.",
         "Ошибка выполнения запроса отчета: деление на ноль."},
        {"something the engine says", "Ошибка выполнения запроса отчета: ошибка базы данных (код 0, SQLSTATE -)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReportFailureText(kit::fb::Error(QString::fromUtf8(c.engine))), QString::fromUtf8(c.says)) << c.engine;
}
