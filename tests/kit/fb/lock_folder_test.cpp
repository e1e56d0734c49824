// One lock folder for every process on one database file: processes with different TMPDIR and
// of different users write into one file at once and the file validates clean; a process that
// would use another lock folder is refused while the file is open; a user outside the group of
// the lock folder's files is refused in Russian with what to do, a member of it works.
//
// The tests that start a second user need root and runuser, and skip without them. That user
// runs a copy of this program in a folder every user can enter: the build folder may lie in a
// home folder closed to others.
#include "fb_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <ibase.h>
#include <iberror.h>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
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

// The shared database: one table with an index, open to every user.
void createSharedDatabase(const QString& path)
{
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

// The child's part; run by the tests below through a copy of the same test program: attaches
// ("attach"), adds rows ("insert") or makes the database ("create"). With
// VELMORA_LOCK_CHILD_FOLDER it uses that lock folder instead of the default one.
TEST(LockFolderChild, Work)
{
    const QString path = qEnvironmentVariable("VELMORA_LOCK_CHILD_DB");
    if (path.isEmpty())
        GTEST_SKIP() << "run by LockFolder tests";
    const QString folder = qEnvironmentVariable("VELMORA_LOCK_CHILD_FOLDER");
    if (!folder.isEmpty())
        setupEnvironment({QString(), folder});
    const QString mode = qEnvironmentVariable("VELMORA_LOCK_CHILD_MODE");
    Database db;
    try {
        if (mode == QLatin1String("create"))
            createSharedDatabase(path);
        db.attach({path});
    } catch (const Error& e) {
        printf("refused: %s\n", e.what());
        fflush(stdout);
        std::_Exit(3);
    }
    printf("lock folder: %s\n", qPrintable(firebirdLockDir()));
    fflush(stdout);
    if (mode == QLatin1String("insert"))
        insertRows(db, 100000);
    db.detach();
    std::_Exit(0);
}

constexpr auto kOpen = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

// A copy of this program that every user may run, made once: a hard link in a folder open to
// all, or a copy where the build folder is on another file system.
QString programForEveryUser()
{
    static QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("velmora-child-XXXXXX")));
    static const QString path = [] {
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        const QString source = QCoreApplication::applicationFilePath();
        const QString target = dir.filePath(QFileInfo(source).fileName());
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0
            && !QFile::copy(source, target))
            return QString();
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        return target;
    }();
    return path;
}

// Who a child runs as: the same user, or `nobody` with or without the program's group as a
// supplementary one (a user who owns none of the lock files).
enum class Child { SameUser, ProgramGroupMember, Outsider, EngineUser };

// Why a second user cannot be started here; empty when it can.
QString whyNoSecondUser()
{
    if (::geteuid() != 0)
        return QStringLiteral("starting a second user needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
        return QStringLiteral("runuser is not installed");
    if (!::getpwnam("nobody"))
        return QStringLiteral("there is no user nobody");
    return {};
}

class LockFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Open to the other user the child may run as.
        QFile::setPermissions(dir.path(), kOpen);
        path = dir.filePath(QStringLiteral("shared.fdb"));
        createSharedDatabase(path);
    }

    // A lock folder of the test's own, set up as scripts/install-deps sets up the default one:
    // open to all, new files taking the program's group.
    QString privateLockFolder()
    {
        const QString folder = dir.filePath(QStringLiteral("lock"));
        QDir().mkpath(folder);
        const QByteArray p = QFile::encodeName(folder);
        if (const group* g = ::getgrnam(ProgramGroup)) {
            EXPECT_EQ(::chown(p.constData(), uid_t(-1), g->gr_gid), 0);
        }
        EXPECT_EQ(::chmod(p.constData(), 02777), 0);
        return folder;
    }

    // Starts the child with its own TMPDIR and cache folder.
    void startChild(QProcess& child, Child who, const QString& mode, const QString& lockFolder = QString())
    {
        const QString tmp = dir.filePath(QStringLiteral("child-tmp-%1").arg(++m_children));
        QDir().mkpath(tmp + QStringLiteral("/cache"));
        QFile::setPermissions(tmp, kOpen);
        QFile::setPermissions(tmp + QStringLiteral("/cache"), kOpen);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_LOCK_CHILD_DB"), path);
        env.insert(QStringLiteral("VELMORA_LOCK_CHILD_MODE"), mode);
        if (!lockFolder.isEmpty())
            env.insert(QStringLiteral("VELMORA_LOCK_CHILD_FOLDER"), lockFolder);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp + QStringLiteral("/cache"));
        env.insert(QStringLiteral("HOME"), tmp);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList args{QStringLiteral("--gtest_filter=LockFolderChild.*")};
        if (who == Child::SameUser) {
            child.start(QCoreApplication::applicationFilePath(), args);
        } else {
            const QString program = programForEveryUser();
            ASSERT_FALSE(program.isEmpty()) << "cannot copy the test program for another user";
            QStringList runAs;
            if (who == Child::EngineUser) {
                runAs = {QStringLiteral("-u"), QStringLiteral("firebird")};
            } else {
                const passwd* pw = ::getpwnam("nobody");
                ASSERT_TRUE(pw);
                const group* own = ::getgrgid(pw->pw_gid);
                ASSERT_TRUE(own);
                runAs = {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("-g"), QString::fromLocal8Bit(own->gr_name)};
                if (who == Child::ProgramGroupMember)
                    runAs << QStringLiteral("-G") << QString::fromLatin1(ProgramGroup);
            }
            child.start(QStandardPaths::findExecutable(QStringLiteral("runuser")),
                        runAs + QStringList{QStringLiteral("--"), program} + args);
        }
        ASSERT_TRUE(child.waitForStarted());
    }

    // Runs a child to its end; its exit code and what it printed.
    std::pair<int, QString> runChild(Child who, const QString& mode, const QString& lockFolder = QString())
    {
        QProcess child;
        startChild(child, who, mode, lockFolder);
        EXPECT_TRUE(child.waitForFinished(180000));
        return {child.exitCode(), QString::fromUtf8(child.readAll())};
    }

    int rows()
    {
        Database db;
        db.attach({path});
        Transaction tr(db, Transaction::Read);
        return queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM T")).asInt();
    }

    QTemporaryDir dir;
    QString path;

private:
    int m_children = 0;
};

TEST_F(LockFolder, TwoProcessesOfDifferentUsersShareOneFolderAndKeepTheFileSound)
{
    if (const QString why = whyNoSecondUser(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(::getgrnam(ProgramGroup)) << "the group firebird is missing: scripts/install-deps installs Firebird";
    EXPECT_EQ(firebirdLockDir(), QString::fromLatin1(DefaultLockDir));
    Database db;
    db.attach({path});
    // A member of the program's group who owns none of the files root's engine made.
    QProcess child;
    startChild(child, Child::ProgramGroupMember, QStringLiteral("insert"));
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
    const Child who = whyNoSecondUser().isEmpty() ? Child::ProgramGroupMember : Child::SameUser;
    const QString other = dir.filePath(QStringLiteral("other-lock"));
    QDir().mkpath(other);
    QFile::setPermissions(other, kOpen);
    const auto [code, out] = runChild(who, QStringLiteral("attach"), other);
    EXPECT_EQ(code, 3) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("другой папкой блокировок"))) << out.toStdString();
    Transaction tr(db, Transaction::Read);
    EXPECT_EQ(queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM T")).asInt(), 0);
}

// The engine makes its lock files readable and writable by their owner and group only: a user
// outside the group is refused before the engine's English I/O error, and told how to join.
TEST_F(LockFolder, AUserOutsideTheProgramsGroupIsToldInRussianHowToJoinItAndAMemberWorks)
{
    if (const QString why = whyNoSecondUser(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(::getgrnam(ProgramGroup)) << "the group firebird is missing: scripts/install-deps installs Firebird";
    const QString lock = privateLockFolder();
    // This process holds the shared file under the default folder: the children work on a file
    // of their own. The engine's user makes it: the lock files are then its own and the group's.
    path = dir.filePath(QStringLiteral("private.fdb"));
    {
        const auto [code, out] = runChild(Child::EngineUser, QStringLiteral("create"), lock);
        ASSERT_EQ(code, 0) << out.toStdString();
    }
    {
        const auto [code, out] = runChild(Child::Outsider, QStringLiteral("insert"), lock);
        EXPECT_EQ(code, 3) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("Нет доступа к файлам папки блокировок Firebird %1").arg(lock)))
            << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("«sudo adduser nobody firebird»"))) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("I/O error"))) << out.toStdString();
    }
    {
        const auto [code, out] = runChild(Child::ProgramGroupMember, QStringLiteral("insert"), lock);
        EXPECT_EQ(code, 0) << out.toStdString();
    }
    // Only the member's rows: the refused one wrote none. (Opened here last: this process's
    // claim on the file under the default folder would refuse the children.)
    EXPECT_EQ(rows(), kRowsPerProcess);
}

// Another process's engine makes a lock file owner-only and opens it to the group a moment later:
// a program starting in that moment waits for it instead of refusing; a file that stays closed
// is refused with how to remove it.
TEST_F(LockFolder, ALockFileBeingMadeByAnotherProcessIsWaitedForAndOneThatStaysClosedIsRefused)
{
    if (const QString why = whyNoSecondUser(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const group* program = ::getgrnam(ProgramGroup);
    ASSERT_TRUE(program) << "the group firebird is missing: scripts/install-deps installs Firebird";
    const QString lock = privateLockFolder();
    path = dir.filePath(QStringLiteral("private.fdb"));
    {
        const auto [code, out] = runChild(Child::EngineUser, QStringLiteral("create"), lock);
        ASSERT_EQ(code, 0) << out.toStdString();
    }
    const struct {
        bool opened;
        int exitCode;
    } cases[] = {{true, 0}, {false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opened ? "opened to the group a moment later" : "stays closed");
        const QString making = lock + QStringLiteral("/fb_trace_making");
        const QByteArray name = QFile::encodeName(making);
        QFile::remove(making);
        {
            QFile f(making);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        ASSERT_EQ(::chmod(name.constData(), 0600), 0);   // root's, as the engine's mkstemp leaves it
        QProcess child;
        startChild(child, Child::ProgramGroupMember, QStringLiteral("attach"), lock);
        if (c.opened) {
            QThread::msleep(300);
            ASSERT_EQ(::chown(name.constData(), uid_t(-1), program->gr_gid), 0);
            ASSERT_EQ(::chmod(name.constData(), 0660), 0);
        }
        ASSERT_TRUE(child.waitForFinished(180000));
        const QString out = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), c.exitCode) << out.toStdString();
        if (!c.opened) {
            EXPECT_TRUE(out.contains(QStringLiteral("Файл %1 в папке блокировок Firebird закрыт для пользователя «nobody»")
                                         .arg(making)))
                << out.toStdString();
            EXPECT_TRUE(out.contains(QStringLiteral("«sudo rm %1»").arg(making))) << out.toStdString();
        }
        QFile::remove(making);
    }
}

// Should another user's lock file appear after the check, the engine's own failure is told the
// same way; a file the engine may not open elsewhere keeps the engine's error.
TEST(LockFolderFailure, TheEnginesAccessErrorOnALockFileBecomesTheRussianRefusal)
{
    fbtest::templateDatabase();   // the environment is set up
    const QString lock = firebirdLockDir();
    const auto engineError = [](const QString& file, int osError) {
        return Error(QStringLiteral("I/O error during \"open\" operation for file \"%1\"\nError while trying to open "
                                    "file\n%2")
                         .arg(file, QString::fromLocal8Bit(std::strerror(osError))),
                     {isc_io_error, isc_io_open_err}, -902, QStringLiteral("08001"), osError);
    };

    try {
        rethrowLockFolderFailure(engineError(lock + QStringLiteral("/fb_init"), EACCES));
        ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::Usage);
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Нет доступа к файлам папки блокировок Firebird %1").arg(lock)))
            << e.what();
        EXPECT_TRUE(e.text().contains(QStringLiteral("«sudo adduser "))) << e.what();
    }

    const struct {
        const char* what;
        QString file;
        int osError;
    } others[] = {{"the database file", fbtest::tempDir().filePath(QStringLiteral("closed.fdb")), EACCES},
                  {"a lock file that is missing", lock + QStringLiteral("/fb_init"), ENOENT}};
    for (const auto& c : others)
        EXPECT_NO_THROW(rethrowLockFolderFailure(engineError(c.file, c.osError))) << c.what;
}

} // namespace
