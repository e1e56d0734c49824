// Backup, restore and database properties through the service manager: the embedded one for a
// bare path, the server's for 127.0.0.1/PORT:path.
#include "fb_fixture.h"

#include "kit/fb/services.h"

#include <QDir>
#include <QFileInfo>

using namespace kit::fb;

namespace {

// What a test database holds, as the tests check it after a restore.
struct Contents {
    // Counts views as well, since RDB$RELATIONS lists them beside the tables: GOODS, ORDERS and
    // CHEAP_GOODS make three.
    int tables = 0;
    int procedures = 0;
    int triggers = 0;
    std::int64_t baseVersion = 0;
    std::int64_t goods = 0;
    QString firstName;
    int pageSize = 0;
    // Compares every field, the page size included, so a test that restores with another page size
    // must adjust its expected value first.
    bool operator==(const Contents&) const = default;
};

// Lets a failed comparison print both sides in words instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Contents& c)
{
    return os << c.tables << " tables, " << c.procedures << " procedures, " << c.triggers << " triggers, version "
              << c.baseVersion << ", " << c.goods << " goods, first " << c.firstName.toStdString() << ", page "
              << c.pageSize;
}

// Reads through a connection of its own, so the call also proves that the file can be attached.
// The connection ends with the function, which matters because a database in use cannot be
// replaced. The target must have GOODS and BASE_VERSION, or the queries throw.
Contents contentsOf(const ConnectParams& params)
{
    Database db;
    db.attach(params);
    Transaction rd(db, Transaction::Read);
    Contents c;
    c.tables = queryValue(rd, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0")).asInt();
    c.procedures = queryValue(rd, QStringLiteral("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$SYSTEM_FLAG = 0")).asInt();
    c.triggers = queryValue(rd, QStringLiteral("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0")).asInt();
    // A step of 0 reads the sequence without moving it, so checking the contents does not change
    // them.
    c.baseVersion = queryValue(rd, QStringLiteral("SELECT GEN_ID(BASE_VERSION, 0) FROM RDB$DATABASE")).asInt64();
    c.goods = queryValue(rd, QStringLiteral("SELECT COUNT(*) FROM GOODS")).asInt64();
    c.firstName = queryValue(rd, QStringLiteral("SELECT NAME FROM GOODS WHERE ID = 1")).asString();
    c.pageSize = queryValue(rd, QStringLiteral("SELECT MON$PAGE_SIZE FROM MON$DATABASE")).asInt();
    return c;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Files a failed restore might leave next to the database.
QStringList leftovers(const QString& folder)
{
    // Hidden files are listed too, as a temporary copy may carry a hidden name.
    return QDir(folder).entryList({QStringLiteral("*.restore-*")}, QDir::Hidden | QDir::Files);
}

// A database with tables, a view, a procedure, triggers, a schema version and enough rows that
// a cut backup loses data, backed up once per test.
class Services : public fbtest::ModeDbTest {
protected:
    void SetUp() override
    {
        ModeDbTest::SetUp();
        // GOODS rows get their ID from the trigger, so the first one, with I = 0, becomes ID 1;
        // the order row and firstName both rely on that. The block inserts I = 0 to 3999, which
        // gives the 4000 goods the tests expect.
        run(QStringLiteral(
            "CREATE SEQUENCE BASE_VERSION;\n"
            "ALTER SEQUENCE BASE_VERSION RESTART WITH 302;\n"
            "CREATE SEQUENCE GEN_GOODS;\n"
            "CREATE TABLE GOODS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(100), PRICE NUMERIC(15,2));\n"
            "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, GOODS_ID INTEGER REFERENCES GOODS (ID),"
            " QTY NUMERIC(15,3) CHECK (QTY >= 0));\n"
            "CREATE VIEW CHEAP_GOODS AS SELECT ID, NAME FROM GOODS WHERE PRICE < 100;\n"
            "SET TERM ^ ;\n"
            "CREATE TRIGGER GOODS_BI FOR GOODS BEFORE INSERT AS BEGIN\n"
            "  IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_GOODS, 1);\n"
            "END^\n"
            "CREATE PROCEDURE GOODS_COUNT RETURNS (N INTEGER) AS BEGIN\n"
            "  SELECT COUNT(*) FROM GOODS INTO :N; SUSPEND;\n"
            "END^\n"
            "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN\n"
            "  WHILE (I < 4000) DO BEGIN\n"
            "    INSERT INTO GOODS (NAME, PRICE) VALUES ('Йод раствор спиртовой 5% ' || :I, :I / 7.0);\n"
            "    I = I + 1;\n"
            "  END\n"
            "END^\n"
            "SET TERM ; ^\n"
            "INSERT INTO ORDERS VALUES (1, 1, 2.5);\n"
            "COMMIT WORK;\n"));
        // Taken before the backup, as the reference for each later comparison. The fixture's own
        // connection is then closed, because the tests replace or copy this file and an attached
        // database would be refused.
        before = contentsOf(connection());
        db.detach();
        backup = fbtest::workDir(GetParam()) + u'/' + QFileInfo(path).completeBaseName() + QStringLiteral(".fbk");
        // Clears what an earlier run may have left under the same name.
        QFile::remove(backup);
        BackupOptions options;
        options.ignoreLimbo = true;
        options.nonTransportable = true;
        backupDatabase(connection(), backup, {}, options);
    }

    // A file the server can read, with these bytes.
    QString fileWith(const QString& name, const QByteArray& bytes)
    {
        // The name starts with that of the test database, which keeps the files of different tests
        // apart.
        const QString p = fbtest::workDir(GetParam()) + u'/' + QFileInfo(path).completeBaseName() + u'_' + name;
        QFile f(p);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // Comes after the close, when all bytes are on their way to the file and the server may
        // take it over.
        fbtest::Server::instance().handOver(p);
        return p;
    }

    QString backup;
    Contents before;
};
VELMORA_BOTH_MODES(Services);

// A restore never replaces a good database with a broken one.
TEST_P(Services, RestoreReplacesTheDatabaseOnlyWithAVerifiedCopy)
{
    const QByteArray good = readAll(backup);
    // An unreadable backup gives an empty array and stops the test here. Without this the cut
    // files below would be empty too, and would fail for the wrong reason.
    ASSERT_GT(good.size(), 10000);
    EXPECT_EQ(before.goods, 4000);
    EXPECT_EQ(before.baseVersion, 302);

    // A database in a folder where no new file may be made.
    const QString lockedFolder = fbtest::workDir(GetParam()) + u'/' + QFileInfo(path).completeBaseName() +
        QStringLiteral("_ro");
    QDir().mkpath(lockedFolder);
    const QString lockedDb = lockedFolder + QStringLiteral("/base.fdb");
    // QFile::copy does not overwrite, so a file from an earlier run has to go first.
    QFile::remove(lockedDb);
    ASSERT_TRUE(QFile::copy(path, lockedDb));
    fbtest::Server::instance().handOver(lockedDb);
    fbtest::Server::instance().handOver(lockedFolder);
    // Made last, after the copy is in place and handed over, and kept to the end of the test so
    // that it covers the loop below.
    fbtest::DenyWrites readOnlyFolder(lockedFolder);

    struct Row {
        const char* what;
        QString backupFile;
        QString target;
    } rows[] = {
        {"cut at 10%", fileWith(QStringLiteral("cut10.fbk"), good.left(good.size() / 10)), path},
        {"cut at 50%", fileWith(QStringLiteral("cut50.fbk"), good.left(good.size() / 2)), path},
        {"cut at 99%", fileWith(QStringLiteral("cut99.fbk"), good.left(good.size() * 99 / 100)), path},
        {"not a backup", fileWith(QStringLiteral("text.fbk"), QByteArray(200000, 'x')), path},
        {"folder without write permission", backup, lockedDb},
    };
    // The first four rows share one target. Each expects it unchanged, so the next row starts from
    // the same database; a restore that did damage would show in its own row and in those after
    // it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QStringList lines;
        RestoreOptions options;
        options.pageSize = 8192;
        options.replace = true;
        try {
            restoreDatabase(row.backupFile, connection(row.target), options, [&](const QString& l) { lines << l; });
            // Reached only when nothing was thrown: a restore that fails quietly is a failure of
            // the test as well.
            ADD_FAILURE() << "the restore reported success";
        } catch (const Error& e) {
            EXPECT_FALSE(e.text().trimmed().isEmpty());
        }
        // The comparison attaches to the target anew, so a file that is there but cannot be opened
        // fails as well.
        EXPECT_EQ(contentsOf(connection(row.target)), before);
        EXPECT_TRUE(leftovers(QFileInfo(row.target).absolutePath()).isEmpty());
    }

    // The good backup replaces the database, with its new page size and everything in it.
    QStringList lines;
    RestoreOptions options;
    options.pageSize = 8192;
    options.replace = true;
    restoreDatabase(backup, connection(), options, [&](const QString& l) { lines << l; });
    EXPECT_FALSE(lines.isEmpty());
    // Everything must match the original except the page size, which the restore was told to set
    // to 8192.
    Contents expected = before;
    expected.pageSize = 8192;
    EXPECT_EQ(contentsOf(connection()), expected);
    EXPECT_TRUE(leftovers(QFileInfo(path).absolutePath()).isEmpty());
}

TEST_P(Services, RestoreIntoANewFileAndOverAnExistingOneOnlyWhenAsked)
{
    const QString fresh = fbtest::workDir(GetParam()) + u'/' + QFileInfo(path).completeBaseName() +
        QStringLiteral("_fresh.fdb");
    // The path must be free, since the restores below run without `replace` and an old file would
    // make them fail for another reason.
    QFile::remove(fresh);
    // A file that is no backup leaves nothing behind at a new path.
    EXPECT_THROW(restoreDatabase(fileWith(QStringLiteral("garbage.fbk"), QByteArray(100000, 'x')), connection(fresh)),
                 Error);
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_TRUE(leftovers(QFileInfo(fresh).absolutePath()).isEmpty());

    // Uses the path where the garbage restore has just failed, so it also shows that nothing there
    // blocks a second attempt.
    restoreDatabase(backup, connection(fresh));
    EXPECT_EQ(contentsOf(connection(fresh)).goods, 4000);
    // Without `replace` an existing database stays as it is.
    EXPECT_THROW(restoreDatabase(backup, connection(fresh)), Error);
    EXPECT_EQ(contentsOf(connection(fresh)).goods, 4000);
}

TEST_P(Services, ReplacingADatabaseInUseIsRefused)
{
    // SetUp left the fixture detached; this connection is what makes the database busy. It must
    // stay usable after the refusal, which the count below checks.
    db.attach(connection());
    RestoreOptions opt;
    opt.replace = true;
    EXPECT_THROW(restoreDatabase(backup, connection(), opt), Error);
    Transaction rd(db, Transaction::Read);
    EXPECT_EQ(queryValue(rd, QStringLiteral("SELECT COUNT(*) FROM GOODS")).asInt(), 4000);
}

// A database made with forced writes off gets them back through the service manager, also
// while it is attached.
TEST_P(Services, ForcedWritesOffAtCreationAndBackOn)
{
    const QString p = fbtest::workDir(GetParam()) + u'/' + QFileInfo(path).completeBaseName() +
        QStringLiteral("_fw.fdb");
    QFile::remove(p);
    CreateParams create;
    create.forcedWrites = false;
    Database fw;
    fw.create(connection(p), create);
    // Monitoring tables keep one snapshot per transaction, so each reading needs a new one to see
    // a change.
    const auto forced = [&fw] {
        Transaction rd(fw, Transaction::Read);
        return queryValue(rd, QStringLiteral("SELECT MON$FORCED_WRITES FROM MON$DATABASE")).asInt();
    };
    EXPECT_EQ(forced(), 0);
    // Runs while fw is still attached. The detach and attach that follow make the next reading
    // come from a connection opened after the change.
    setForcedWrites(connection(p), true);
    fw.detach();
    fw.attach(connection(p));
    EXPECT_EQ(forced(), 1);
    setForcedWrites(connection(p), false);
    fw.detach();
    fw.attach(connection(p));
    EXPECT_EQ(forced(), 0);
    fw.detach();

    // No such file exists, so the call has to report an error rather than pass over it.
    EXPECT_THROW(setForcedWrites(connection(p + QStringLiteral(".missing")), true), Error);
}

// The server part ends at the first colon, so "apteka-server:D:\Base\velmora.fdb" keeps the colon
// of its drive in the path. A port after the slash stays with the server and does not affect
// locality: localhost/3051 is local. What follows the colon need not be a path; "velmora" is
// passed on as it is.
TEST(ServiceNames, ServerPartAndLocality)
{
    struct Row {
        const char* dsn;
        const char* server;
        const char* path;
        bool local;
    } rows[] = {
        {"/srv/base.fdb", "", "/srv/base.fdb", true},
        {"127.0.0.1:/srv/base.fdb", "127.0.0.1", "/srv/base.fdb", true},
        {"localhost/3051:/srv/base.fdb", "localhost/3051", "/srv/base.fdb", true},
        {"apteka-server:D:\\Base\\velmora.fdb", "apteka-server", "D:\\Base\\velmora.fdb", false},
        {"10.0.0.5/3050:velmora", "10.0.0.5/3050", "velmora", false},
    };
    for (const Row& row : rows) {
        const auto [server, file] = splitServer(QString::fromUtf8(row.dsn));
        EXPECT_EQ(server, QString::fromUtf8(row.server)) << row.dsn;
        EXPECT_EQ(file, QString::fromUtf8(row.path)) << row.dsn;
        // A bare path has no server part, so there is nothing to ask isLocalServer about.
        if (!server.isEmpty()) {
            EXPECT_EQ(isLocalServer(server), row.local) << row.dsn;
        }
    }
}

} // namespace
