// One lock folder for every process on one database file: two processes with different
// TMPDIR (and, when the tests run as root, different users) write into one file at once and
// the file validates clean; a process that would use another lock folder is refused while
// the file is open.
#include "fb_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

using namespace kit::fb;

constexpr int kRowsPerProcess = 400;

void insertRows(Database& db, int from)
{
    for (int i = 0; i < kRowsPerProcess; ++i) {
        Transaction tr(db, TransactionOptions{false, true, 30});
        execute(tr, QStringLiteral("INSERT INTO T (ID, NAME) VALUES (:ID, :N)"),
                {{QStringLiteral("ID"), from + i}, {QStringLiteral("N"), QStringLiteral("строка %1").arg(from + i)}});
        tr.commit();
    }
}

// The child's part; run by the tests below through the same test program.
TEST(LockFolderChild, Work)
{
    const QString path = qEnvironmentVariable("VELMORA_LOCK_CHILD_DB");
    if (path.isEmpty())
        GTEST_SKIP() << "run by LockFolder tests";
    const QString mode = qEnvironmentVariable("VELMORA_LOCK_CHILD_MODE");
    if (mode == QLatin1String("other-folder"))
        setupEnvironment({QString(), QDir::temp().filePath(QStringLiteral("velmora-other-lock-%1").arg(::getpid()))});
    Database db;
    try {
        db.attach({path});
    } catch (const Error& e) {
        printf("refused: %s\n", e.what());
        fflush(stdout);
        std::_Exit(3);
    }
    printf("lock folder: %s\n", qPrintable(firebirdLockDir()));
    fflush(stdout);
    insertRows(db, 100000);
    db.detach();
    std::_Exit(0);
}

class LockFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Open to the other user the child may run as.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                              | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup
                                              | QFile::WriteGroup | QFile::ExeGroup);
        path = dir.filePath(QStringLiteral("shared.fdb"));
        Database db;
        db.create({path});
        Transaction tr(db);
        execute(tr, QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))"));
        tr.commit();
        Transaction tr2(db);
        execute(tr2, QStringLiteral("CREATE INDEX T_NAME ON T (NAME)"));
        tr2.commit();
        db.detach();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther
                                        | QFile::ReadGroup | QFile::WriteGroup);
    }

    // Starts the child with its own TMPDIR and cache folder; as the engine's user when root.
    void startChild(QProcess& child, const QString& mode)
    {
        const QString tmp = dir.filePath(QStringLiteral("child-tmp-") + mode);
        QDir().mkpath(tmp + QStringLiteral("/cache"));
        QFile::setPermissions(tmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                       | QFile::WriteOther | QFile::ExeOther);
        QFile::setPermissions(tmp + QStringLiteral("/cache"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                  | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_LOCK_CHILD_DB"), path);
        env.insert(QStringLiteral("VELMORA_LOCK_CHILD_MODE"), mode);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp + QStringLiteral("/cache"));
        env.insert(QStringLiteral("HOME"), tmp);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList args{QStringLiteral("--gtest_filter=LockFolderChild.*")};
        otherUser = ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty();
        if (otherUser)
            child.start(QStandardPaths::findExecutable(QStringLiteral("runuser")),
                        QStringList{QStringLiteral("-u"), QStringLiteral("firebird"), QStringLiteral("--"),
                                    QCoreApplication::applicationFilePath()}
                            + args);
        else
            child.start(QCoreApplication::applicationFilePath(), args);
        ASSERT_TRUE(child.waitForStarted());
    }

    QTemporaryDir dir;
    QString path;
    bool otherUser = false;
};

TEST_F(LockFolder, TwoProcessesOfDifferentUsersShareOneFolderAndKeepTheFileSound)
{
    EXPECT_EQ(firebirdLockDir(), QString::fromLatin1(DefaultLockDir));
    Database db;
    db.attach({path});
    QProcess child;
    startChild(child, QStringLiteral("insert"));
    insertRows(db, 0);
    ASSERT_TRUE(child.waitForFinished(180000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("lock folder: ") + QString::fromLatin1(DefaultLockDir))) << out.toStdString();

    Transaction tr(db, Transaction::Read);
    EXPECT_EQ(queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM T")).asInt(), 2 * kRowsPerProcess);
    tr.commit();
    db.detach();

    // The engine's own validation of every page and index finds nothing.
    const QString gfix = QStandardPaths::findExecutable(QStringLiteral("gfix"));
    if (gfix.isEmpty())
        return;
    QProcess check;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FIREBIRD"), firebirdRoot());
    env.insert(QStringLiteral("FIREBIRD_LOCK"), firebirdLockDir());
    env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    check.setProcessEnvironment(env);
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(gfix, {QStringLiteral("-v"), QStringLiteral("-full"), path});
    ASSERT_TRUE(check.waitForFinished(120000));
    const QString report = QString::fromUtf8(check.readAll());
    EXPECT_EQ(check.exitCode(), 0) << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("error"), Qt::CaseInsensitive)) << report.toStdString();
}

TEST_F(LockFolder, AnotherLockFolderIsRefusedWhileTheFileIsOpen)
{
    Database db;
    db.attach({path});
    QProcess child;
    startChild(child, QStringLiteral("other-folder"));
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 3) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("другой папкой блокировок"))) << out.toStdString();
    Transaction tr(db, Transaction::Read);
    EXPECT_EQ(queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM T")).asInt(), 0);
}

} // namespace
