// Backup and restore through the embedded service manager.
#include "fb_fixture.h"

#include "kit/fb/services.h"

#include <QDir>
#include <QFileInfo>

using namespace kit::fb;

namespace {

class Services : public fbtest::DbTest {};

TEST_F(Services, BackupRestoreRoundTripWithNewPageSize)
{
    run(QStringLiteral("CREATE TABLE P (ID INTEGER, NAME VARCHAR(40));\n"
                       "INSERT INTO P VALUES (1, 'Йод');"));
    db.detach();
    const QString fbk = fbtest::tempDir().filePath(QStringLiteral("roundtrip.fbk"));
    QStringList lines;
    backupDatabase({path}, fbk, [&](const QString& l) { lines << l; });
    EXPECT_TRUE(QFileInfo(fbk).size() > 0);
    EXPECT_FALSE(lines.isEmpty());

    lines.clear();
    RestoreOptions opt;
    opt.pageSize = 8192;
    opt.replace = true;
    restoreDatabase(fbk, {path}, opt, [&](const QString& l) { lines << l; });
    EXPECT_FALSE(lines.isEmpty());

    db.attach({path});
    Transaction rd(db, Transaction::Read);
    EXPECT_EQ(queryValue(rd, QStringLiteral("SELECT MON$PAGE_SIZE FROM MON$DATABASE")).asInt(), 8192);
    EXPECT_EQ(queryValue(rd, QStringLiteral("SELECT NAME FROM P WHERE ID = 1")).asString(), QStringLiteral("Йод"));
}

TEST_F(Services, FailedRestoreLeavesTheOriginalUntouched)
{
    run(QStringLiteral("CREATE TABLE KEEP_ME (ID INTEGER); INSERT INTO KEEP_ME VALUES (42);"));
    db.detach();
    const QString garbage = fbtest::tempDir().filePath(QStringLiteral("garbage.fbk"));
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100000, 'x'));
    }
    RestoreOptions opt;
    opt.replace = true;
    EXPECT_THROW(restoreDatabase(garbage, {path}, opt), Error);

    // Into a new path: nothing is left behind.
    const QString fresh = fbtest::tempDir().filePath(QStringLiteral("fresh.fdb"));
    EXPECT_THROW(restoreDatabase(garbage, {fresh}), Error);
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_TRUE(QDir(fbtest::tempDir().path()).entryList({QStringLiteral("*.restore-*")}, QDir::Hidden | QDir::Files).isEmpty());

    db.attach({path});
    Transaction rd(db, Transaction::Read);
    EXPECT_EQ(queryValue(rd, QStringLiteral("SELECT ID FROM KEEP_ME")).asInt(), 42);
}

TEST_F(Services, ReplacingADatabaseInUseIsRefused)
{
    const QString fbk = fbtest::tempDir().filePath(QStringLiteral("inuse.fbk"));
    backupDatabase({path}, fbk);
    RestoreOptions opt;
    opt.replace = true;
    EXPECT_THROW(restoreDatabase(fbk, {path}, opt), Error);   // `db` is still attached
    Transaction rd(db, Transaction::Read);
    EXPECT_EQ(queryValue(rd, QStringLiteral("SELECT 1 FROM RDB$DATABASE")).asInt(), 1);
}

// A database made with forced writes off gets them back through the service manager, also
// while it is attached; a non-transportable backup with limbo skipped restores as usual.
TEST(ServicesProperties, ForcedWritesOffAtCreationAndBackOn)
{
    const QString p = fbtest::tempDir().filePath(QStringLiteral("forced_writes.fdb"));
    CreateParams create;
    create.forcedWrites = false;
    Database db;
    db.create({p}, create);
    const auto forced = [&db] {
        Transaction rd(db, Transaction::Read);
        return queryValue(rd, QStringLiteral("SELECT MON$FORCED_WRITES FROM MON$DATABASE")).asInt();
    };
    EXPECT_EQ(forced(), 0);
    setForcedWrites({p}, true);
    db.detach();
    db.attach({p});
    EXPECT_EQ(forced(), 1);
    setForcedWrites({p}, false);
    db.detach();
    db.attach({p});
    EXPECT_EQ(forced(), 0);
    db.detach();

    const QString fbk = fbtest::tempDir().filePath(QStringLiteral("forced_writes.fbk"));
    BackupOptions options;
    options.ignoreLimbo = true;
    options.nonTransportable = true;
    backupDatabase({p}, fbk, {}, options);
    RestoreOptions opt;
    opt.replace = true;
    restoreDatabase(fbk, {p}, opt);
    EXPECT_NO_THROW(db.attach({p}));

    EXPECT_THROW(setForcedWrites({fbtest::tempDir().filePath(QStringLiteral("missing.fdb"))}, true), Error);
}

} // namespace
