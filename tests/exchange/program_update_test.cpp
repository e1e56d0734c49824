// The version check with the program's replacement, the connector-library update and the
// advertising pictures, against the loopback server and a real database.
#include "test_paths.h"
#include "transport_fixture.h"

#include "core/InMemorySettingsStore.h"
#include "../db/db_fixture.h"

#include "core/ProgramFile.h"
#include "exchange/Advertising.h"
#include "exchange/UDataConnect.h"
#include "exchange/VersionCheck.h"
#include "kit/fb/fb.h"
#include "kit/zip/zip_archive.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QProcess>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>

#include <random>

#include <sys/stat.h>

using platform_sim::Reply;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

const QString VersionScript = QStringLiteral("/client_scripts/version12/check_version.php");
const QString AdsScript = QStringLiteral("/client_scripts/version12/get_reklama.php");

// Declared ahead because program() needs it before its definition.
QByteArray readAll(const QString& path);

// A program that starts and answers the update's check, its content naming its version: the
// stand-in program with the tag after its image (bytes after an executable's image do not
// change what it runs).
QByteArray program(const char* tag)
{
    // Read from disk once and kept for the whole test process, as nearly every test here builds
    // several programs from it.
    static const QByteArray stub = readAll((testpaths::binaryDir() + QStringLiteral("/velmora-program-stub")));
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(stub.startsWith("\x7f" "ELF")) << "velmora-program-stub is not built";
    return stub + QByteArray("\0tag:") + tag;
}

// A file that is missing or cannot be opened gives empty bytes, the same as an empty file. Where
// the difference matters the tests ask QFileInfo::exists.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening for writing empties an existing file but leaves its permissions, so a later call without
// a mode keeps those set earlier. The file is closed before the mode is set, so its content is on
// its final path when it is started or compared.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions mode = {})
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
    f.close();
    if (mode)
        f.setPermissions(mode);
}

TEST(ProgramFile, VersionsAndKeptNames)
{
    // The build is the fourth number, with blanks around the version ignored. Three parts, or a
    // fourth that is no number, give 0, which can never be higher than an installed build. The
    // kept name turns the dots into dashes.
    EXPECT_EQ(VersionBuild(u("2.0.0.703")), 703);
    EXPECT_EQ(VersionBuild(u(" 2.0.1.704 ")), 704);
    EXPECT_EQ(VersionBuild(u("2.0.0")), 0);
    EXPECT_EQ(VersionBuild(u("2.0.0.x")), 0);
    EXPECT_EQ(KeptProgramName(u("3.0.2.7")), u("Velmora.3-0-2-7.exo"));
    EXPECT_EQ(VersionBuild(ProgramFileVersion()) > 0, true) << ProgramFileVersion().toStdString();
}

TEST(ProgramFile, ReplacementKeepsTheOldProgramAndItsModeAndNeverHalfWrites)
{
    QTemporaryDir dir;
    const QString exe = dir.filePath("velmora");
    // Read, write and execute for the owner, read and execute for the group, nothing for others: a
    // mode unlike a new file's default, so that a replacement which did not copy it would show.
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;
    writeFile(exe, program("old"), mode);

    ReplaceProgramFile(exe, program("new"), u("3.0.2.7"));
    EXPECT_EQ(readAll(exe), program("new"));
    // Qt also reports the current user's rights in the 0x0700 bits, which were not part of the
    // mode set above. The mask 0x7077 drops them and compares owner, group and others only.
    EXPECT_EQ(QFileInfo(exe).permissions() & 0x7077, mode & 0x7077);
    // The previous program is kept twice: under its version, and under the fixed name that
    // RollbackProgramFile takes it back from.
    EXPECT_EQ(readAll(dir.filePath("Velmora.3-0-2-7.exo")), program("old"));
    EXPECT_EQ(readAll(dir.filePath("VedIdovi.old")), program("old"));
    // The three are the new program and the two copies of the old one. The temporary file's name
    // begins with a dot, so without QDir::Hidden a leftover would go unseen.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);  // no temporary left

    // Not an executable: nothing changes.
    EXPECT_THROW(ReplaceProgramFile(exe, QByteArray(5000, 'x'), u("3.0.2.8")), ProgramFileError);
    EXPECT_EQ(readAll(exe), program("new"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Velmora.3-0-2-8.exo")));

    // The temporary name cannot be written: the running program stays whole.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral(".velmora.new-%1").arg(::getpid())));
    // The folder made above occupies the name .velmora.new- plus this process's id, under which
    // the new program is first written. Opening it as a file fails, and the error comes before the
    // running program is touched.
    EXPECT_THROW(ReplaceProgramFile(exe, program("newer"), u("3.0.2.8")), ProgramFileError);
    EXPECT_EQ(readAll(exe), program("new"));
}

// Joins the loopback server with a private database copy and a program folder, both in one
// temporary directory. Each test sets the script's replies, runs an updater or loader built from
// connect, db, files and progress, then looks at the folder, the request journal and the collected
// protocol.
class ProgramUpdateTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        // The host lookup answers with the simulator's own address, so the script requests that
        // follow come back to the loopback server and into its journal.
        sim.route("/get_host.php", Reply::text(sim.hostPort() + "\r\n"));
        sim.route("/get_price.php", Reply::text("TestConnect"));
        env.store = &store;
        env.addressing = [this] {
            ServerAddressSettings a;
            a.lookupServer = sim.hostPort();
            a.installationKey = 42;
            return a;
        };
        // Built only after env has its store and addressing, since the connector is made from it.
        connect = std::make_unique<TmdConnect>(env);
        // The whole database: the advertising rows get their ids from a trigger.
        const QString path = dir.filePath("update.fdb");
        // Every test works on its own copy, so the rows it inserts or deletes do not reach the
        // others.
        ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), path));
        // QFile::copy carries the permissions of the source over, so a read-only template would
        // give a database that cannot be written.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        db.attach({path});
        files.programDir = dir.path();
        files.programPath = dir.filePath("velmora");
        files.version = u("2.0.0.703");
        // A library's version is read from a text file beside it, Shared.so.ver for Shared.so, so
        // plain bytes can stand for a library. A library that does not exist has an empty version.
        files.libraryVersion = [](const QString& path) {
            return QFileInfo::exists(path) ? QString::fromUtf8(readAll(path + ".ver")) : QString();
        };
        // Each message is kept as kind:text, so "2:" at the start of a line means kind 2, and "1:"
        // alone is a message of kind 1 with no text.
        progress.logProgress = [this](int kind, const QString& text) { protocol << QStringLiteral("%1:%2").arg(kind).arg(text); };
        writeFile(files.programPath, program("old"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override
    {
        // The database file lies in dir, so the connection is closed here, before the members are
        // destroyed and the folder is deleted.
        db.detach();
        TransportTest::TearDown();
    }

    // Counts the journal since the last clearJournal(); each comparison adds 1 or 0.
    int requests(const QString& op) const
    {
        int n = 0;
        for (const auto& r : sim.journal())
            n += r.operation() == op;
        return n;
    }

    // Declared first and therefore destroyed last, after the connector and the database that use
    // files in it.
    QTemporaryDir dir;
    // env keeps a pointer to this store, so it has to outlive the connector declared below.
    InMemorySettingsStore store;
    ConnectEnvironment env;
    std::unique_ptr<TmdConnect> connect;
    kit::fb::Database db;
    ProgramUpdateEnvironment files;
    ProgressSink progress;
    QStringList protocol;
};

TEST_F(ProgramUpdateTest, OnlyAHigherBuildNumberUpdatesTheProgram)
{
    // The package holds the program as velmora.exe although the installed file is called velmora;
    // another entry name is refused, as the next test shows.
    sim.route(VersionScript, "update_exe",
              Reply::zip({kit::zip::NewEntry{QStringLiteral("velmora.exe"), program("new"), {}}}));
    struct Case {
        const char* server;
        bool updates;
    } cases[] = {{"2.0.0.704", true}, {"2.0.1.703", false}, {"2.0.0", false}, {"", false}};
    for (const Case& c : cases) {
        // The first case replaces the program, so the old one is put back before each check.
        writeFile(files.programPath, program("old"));
        sim.route(VersionScript, "check_version", Reply::text(u(c.server)));
        // Cleared for each case, so that the request counts below belong to this case alone.
        sim.clearJournal();
        ProgramUpdater(*connect, db, files, progress).CheckVersion();
        EXPECT_EQ(readAll(files.programPath) == program("new"), c.updates) << c.server;
        EXPECT_EQ(requests("update_exe"), c.updates ? 1 : 0) << c.server;
        // The server must be told the installed version whether or not an update follows.
        for (const auto& r : sim.journal())
            if (r.operation() == "check_version") {
                EXPECT_EQ(r.queryValue("cur_ver"), u("2.0.0.703"));
            }
    }
    // Left by the first case, the only one that replaces the program; its name comes from the
    // installed version, not the new one.
    EXPECT_EQ(readAll(dir.filePath("Velmora.2-0-0-703.exo")), program("old"));
}

TEST_F(ProgramUpdateTest, APackageWithoutAProgramChangesNothingAndSaysSo)
{
    const QByteArray good = program("new");
    const QByteArray zipped = kit::zip::build({kit::zip::NewEntry{QStringLiteral("velmora.exe"), good, {}}});
    QByteArray noise(30000, '\0');
    // A fixed seed makes the noise the same on every run, so a failing case can be repeated.
    std::mt19937 random(57);
    for (char& c : noise)
        c = char(random() & 0xFF);
    // Each reply breaks the update at a different stage: nothing received, an unreadable archive,
    // no entry of the right name, content that is no executable, or an executable that does not
    // start. The text in says must occur in the last protocol message.
    struct Case {
        const char* name;
        Reply reply;
        const char* says;
    } cases[] = {
        {"empty", Reply::text(QString()), "Сервер не прислал новую версию программы"},
        {"no entry", Reply::zip({kit::zip::NewEntry{QStringLiteral("other.exe"), good, {}}}), "В пакете обновления нет программы"},
        {"not executable", Reply::zip({kit::zip::NewEntry{QStringLiteral("velmora.exe"), QByteArray(9000, 'M'), {}}}),
         "Полученный файл не является программой"},
        // A whole ZIP holding half of the program: an ELF image that does not start.
        {"a cut program", Reply::zip({kit::zip::NewEntry{QStringLiteral("velmora.exe"), good.left(good.size() / 2), {}}}),
         "обновление не выполнено, работает прежняя версия программы"},
        // Packages that are no archive or a broken one.
        {"zero bytes sent as an archive", Reply::bytes(QByteArray(), "application/zip"),
         "Сервер не прислал новую версию программы"},
        {"a cut archive", Reply::bytes(zipped.left(zipped.size() / 2), "application/zip"),
         "Пакет обновления программы поврежден"},
        {"an archive without its end", Reply::bytes(zipped.left(zipped.size() - 10), "application/zip"),
         "Пакет обновления программы поврежден"},
        {"random bytes", Reply::bytes(noise, "application/zip"), "Пакет обновления программы поврежден"},
        {"random bytes as the program", Reply::zip({kit::zip::NewEntry{QStringLiteral("velmora.exe"), noise, {}}}),
         "Полученный файл не является программой"},
        {"the program under an emoji name", Reply::zip({kit::zip::NewEntry{QStringLiteral("velmora😀.exe"), good, {}}}),
         "В пакете обновления нет программы"},
    };
    // The program is written once in SetUp and not restored between cases, so damage done by one
    // case would also show in those after it.
    for (const Case& c : cases) {
        sim.route(VersionScript, "update_exe", c.reply);
        protocol.clear();
        // UpdateExe is called directly, without the version comparison. Each of these failures
        // comes back as false with a message, not as an exception.
        EXPECT_FALSE(ProgramUpdater(*connect, db, files, progress).UpdateExe()) << c.name;
        EXPECT_EQ(readAll(files.programPath), program("old")) << c.name;
        ASSERT_FALSE(protocol.isEmpty());
        EXPECT_TRUE(protocol.last().startsWith("2:")) << c.name << protocol.last().toStdString();
        EXPECT_TRUE(protocol.last().contains(u(c.says))) << c.name << protocol.last().toStdString();
        // Nothing made on the way stays: no temporary file, no kept previous program.
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".velmora*"), QStringLiteral("*.exo"), QStringLiteral("VedIdovi*")},
                                             QDir::Files | QDir::Hidden),
                  QStringList())
            << c.name;
    }
}

// Before a downloaded program takes the running one's name it is started once with the check
// argument; one that does not start, crashes, hangs, ends with an error or answers anything but
// a version is refused and the old program stays.
TEST(ProgramFile, ADownloadedProgramReplacesTheOldOneOnlyWhenItAnswersWithItsVersion)
{
    QTemporaryDir dir;
    const QString exe = dir.filePath("velmora");
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QByteArray good = program("new");
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* stubMode;   // how the stand-in behaves (VELMORA_STUB)
        const char* why;        // the reason the refusal names
    } cases[] = {
        // A cut image fails to start or crashes as it loads, depending on where it was cut.
        {"half the program", good.left(good.size() / 2), "", "Полученная программа"},
        {"the program without its last bytes", good.left(good.size() - 4096), "", "Полученная программа"},
        {"crashes", good, "crash", "завершилась аварийно"},
        {"ends with an error", good, "error", "завершилась с ошибкой (код 3)"},
        {"answers something else", good, "other", "не сообщила номер своей версии"},
        {"does not answer", good, "hang", "не ответила за 1 с"},
    };
    for (const Case& c : cases) {
        writeFile(exe, program("old"), mode);
        // Set before the program is started, since a process gets its environment at the start.
        qputenv("VELMORA_STUB", c.stubMode);
        try {
            if (QByteArrayView(c.stubMode) == "hang")
                CheckProgramAnswers(exe, 1000);   // the wait shortened: the refusal is the same
            ReplaceProgramFile(exe, c.bytes, u("3.0.2.7"));
            // Reached only when nothing was thrown, that is, when a bad program was accepted.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ProgramRefusedError& e) {
            EXPECT_TRUE(e.message().contains(u(c.why))) << c.name << ": " << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(u("работает прежняя версия программы"))) << c.name;
        }
        // Removed after either outcome; left set, it would be inherited by the programs started
        // later.
        qunsetenv("VELMORA_STUB");
        EXPECT_EQ(readAll(exe), program("old")) << c.name;
        // The program alone remains: the answer is asked for before the old program is copied
        // aside, and the refused temporary file is deleted.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u("velmora")}) << c.name;
    }

    // The program itself, built from these sources, answers the check and replaces the old one.
    const QByteArray velmora = readAll((testpaths::binaryDir() + QStringLiteral("/velmora")));
    // A missing file reads as empty bytes and stops the test here, with a message that tells what
    // to build.
    ASSERT_TRUE(IsExecutableImage(velmora)) << "velmora is not built";
    writeFile(exe, program("old"), mode);
    ReplaceProgramFile(exe, velmora, u("3.0.2.7"));
    EXPECT_EQ(readAll(exe).size(), velmora.size());
    EXPECT_EQ(readAll(dir.filePath("VedIdovi.old")), program("old"));
}

// A self-update killed on the way leaves its new file beside the program: the next start removes
// those of processes that no longer run and keeps another running copy's.
TEST(ProgramFile, NewProgramFilesOfKilledUpdatesAreRemovedAtStart)
{
    // The number at the end of each temporary name is the id of the process that wrote it. The
    // four files cover an ended process, another running one, this process itself and a different
    // program.
    QTemporaryDir dir;
    const QString exe = dir.filePath("velmora");
    writeFile(exe, program("old"));
    // A process that has ended: its id is free (until the system gives it again).
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(ended.waitForStarted(5000));
    // Taken while the process object still knows it: after the process has finished processId()
    // returns 0.
    const qint64 dead = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(5000));
    QProcess running;
    // Sleeps for longer than the checks take, so its id belongs to a running process throughout.
    running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(running.waitForStarted(5000));
    const QString deadFile = dir.filePath(QStringLiteral(".velmora.new-%1").arg(dead));
    const QString liveFile = dir.filePath(QStringLiteral(".velmora.new-%1").arg(running.processId()));
    const QString ownFile = dir.filePath(QStringLiteral(".velmora.new-%1").arg(QCoreApplication::applicationPid()));
    // Linux gives out no process id this high, so this file stays only because its name belongs to
    // another program.
    const QString otherProgram = dir.filePath(QStringLiteral(".other.new-999999999"));
    for (const QString& f : {deadFile, liveFile, ownFile, otherProgram})
        writeFile(f, program("half"));

    // The result lists the full paths of the files removed, here the one of the ended process.
    EXPECT_EQ(RemoveAbandonedProgramFiles(exe), QStringList{deadFile});
    for (const QString& f : {liveFile, ownFile, otherProgram, exe})
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    // Ended here rather than left to sleep out its 30 seconds.
    running.kill();
    running.waitForFinished(5000);
}

TEST_F(ProgramUpdateTest, LibrariesAreAskedOnceByNameAndReplacedOnlyByRealPackages)
{
    {
        // The block commits and closes the transaction before the updater reads the distributors.
        kit::fb::Transaction tr(db);
        // The four rows cover the forms a library name takes: with .dll and without it for one and
        // the same library, none at all, and one that leads out of the program folder.
        kit::fb::execute(tr, "INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, SEND_ORDER_DLL) VALUES (901, 'A1', 'Shared.dll')");
        kit::fb::execute(tr, "INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, SEND_ORDER_DLL) VALUES (902, 'B2', 'Shared')");
        kit::fb::execute(tr, "INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, SEND_ORDER_DLL) VALUES (903, 'C3', NULL)");
        kit::fb::execute(tr, "INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, SEND_ORDER_DLL) VALUES (904, 'D4', '../evil')");
        tr.commit();
    }
    // The installed library has the .so ending, whatever the distributor row says, and its version
    // 1.2 comes from the file beside it.
    writeFile(dir.filePath("Shared.so"), "old");
    writeFile(dir.filePath("Shared.so.ver"), "1.2");
    // An entry names a distributor by p and its code, so pA1 is distributor A1; x=5 names none.
    const QStringList conf{"pA1=1", "pB2=2", "pC3=3", "pD4=4", "x=5"};

    // Two limits are tested on both sides. A reply of 200 bytes is passed over quietly, while 201
    // bytes, above, are already opened as a package; an unpacked library of 10000 bytes is not
    // installed and one of 10001 is.
    struct Case {
        const char* name;
        int libraryBytes;
        bool padReply;  // the reply is only bytes of that size, not a package
        bool replaced;
    } cases[] = {
        {"reply of 200 bytes", 200, true, false},
        {"library of 10000 bytes", 10000, false, false},
        {"library of 10001 bytes", 10001, false, true},
    };
    // A longer reply is a package: one that is not readable is an error of the step.
    sim.route(VersionScript, "update_dll", Reply::ofSize(201));
    EXPECT_THROW(ProgramUpdater(*connect, db, files, progress).UpdateOrderDlls(conf), std::exception);
    // The unreadable package ended the step before the library was touched.
    EXPECT_EQ(readAll(dir.filePath("Shared.so")), "old");
    for (const Case& c : cases) {
        writeFile(dir.filePath("Shared.so"), "old");
        // Bytes that do not compress, so that the package is as large as a real library's.
        QByteArray library(c.libraryBytes, '\0');
        // A linear congruential sequence: quint32 wraps at 2^32 and the top byte of each value is
        // used. From 12345 the first value is 3554416254, whose top byte is 211. Every run gives
        // the same bytes.
        quint32 x = 12345;
        for (char& ch : library) {
            x = x * 1103515245u + 12345u;
            ch = static_cast<char>(x >> 24);
        }
        sim.route(VersionScript, "update_dll",
                  c.padReply ? Reply::ofSize(c.libraryBytes)
                             : Reply::zip({kit::zip::NewEntry{QStringLiteral("Shared.so"), library, {}}}));
        sim.clearJournal();
        ProgramUpdater(*connect, db, files, progress).UpdateOrderDlls(conf);
        EXPECT_EQ(readAll(dir.filePath("Shared.so")) == library, c.replaced) << c.name;
        QStringList asked;
        for (const auto& r : sim.journal())
            if (r.operation() == "update_dll")
                asked << r.queryValue("dll_name") + "@" + r.queryValue("dll_ver");
        // Rows A1 and B2 lead to one request for Shared. The row without a name asks for
        // SendOrder, with an empty version because no such file is installed. The name ../evil is
        // not sent at all.
        EXPECT_EQ(asked, QStringList({"Shared@1.2", "SendOrder@"})) << c.name;
    }
}

// Adds to the update fixture a builder for picture packages and a reader for the table they end up
// in.
class AdvertisingTest : public ProgramUpdateTest {
protected:
    // Builds what the server sends for one picture: a ZIP with the description lines in
    // Windows-1251 under data_reklama and a small JPEG under reklama, both without a file
    // extension.
    QByteArray package(int id, const QString& text)
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        // The first arg() fills both places marked %1 with the id, the second puts in the text.
        const QString data = QStringLiteral("ID=%1\r\nHTTP_ADDR=http://example.invalid/%1\r\nREKLAMA_TEXT=%2\r\n"
                                            "END_VIEW=31.12.2099\r\n").arg(id).arg(text);
        return kit::zip::build({kit::zip::NewEntry{QStringLiteral("data_reklama"), EncodeCp1251(data), {}},
                                       kit::zip::NewEntry{QStringLiteral("reklama"), jpeg, {}}});
    }
    // Returns the server's ids of the stored pictures in ascending order, so that the lists below
    // can be compared directly.
    QList<int> ids()
    {
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        auto rows = kit::fb::query(tr, "SELECT SERVER_ID FROM TBL_REKLAMA ORDER BY SERVER_ID");
        QList<int> out;
        while (rows->next())
            out << rows->field(0).asInt();
        return out;
    }
};

TEST_F(AdvertisingTest, TheTableFollowsTheServersListAndPagesRoundAtBothEnds)
{
    // The reply is made for each request from its reklama_id, so one route serves every picture.
    // Picture 7 gets 100 bytes that are no package.
    sim.route(AdsScript, QStringLiteral("get_reklama"), [this](const platform_sim::RecordedRequest& r) {
        const int id = r.queryValue("reklama_id").toInt();
        return id == 7 ? Reply::ofSize(100) : Reply::bytes(package(id, u("Скидки")), "application/zip");
    });
    sim.route(AdsScript, "get_reklama_list", Reply::text("5 \r\n9\r\n12\r\n7\r\n"));
    AdvertisingLoader(db, [this](const QString& key) { return connect->scriptUrl(key); }, progress).LoadAds();
    // "5 " is picture 5 for the download and the deletion alike; a 100-byte package is skipped.
    EXPECT_EQ(ids(), QList<int>({5, 9, 12}));
    EXPECT_EQ(protocol.last(), "1:");

    AdvertSource source(db);
    // The order is by the server's id and closes into a ring: after 12 comes 5, and before 5 comes
    // 12.
    EXPECT_EQ(source.next(12).serverId, 5);
    EXPECT_EQ(source.previous(12).serverId, 9);
    EXPECT_EQ(source.previous(5).serverId, 12);
    QLabel banner;
    // The label's tag property holds the id of the picture it shows. From 9 the next is 12, which
    // is written back to the tag; the call returns 3 with three pictures stored.
    banner.setProperty("tag", 9);
    EXPECT_EQ(ShowNextBanner(source, banner), 3);
    EXPECT_EQ(banner.property("tag").toInt(), 12);
    EXPECT_FALSE(banner.pixmap().isNull());

    // A picture no longer listed goes; what is there is not downloaded again.
    sim.clearJournal();
    // This list has no line break at its end, and 12 must still be read as an entry. Picture 5 is
    // gone from it and so is deleted, and no single picture is requested.
    sim.route(AdsScript, "get_reklama_list", Reply::text("9\r\n12"));
    AdvertisingLoader(db, [this](const QString& key) { return connect->scriptUrl(key); }, progress).LoadAds();
    EXPECT_EQ(ids(), QList<int>({9, 12}));
    EXPECT_EQ(requests("get_reklama"), 0);

    // A broken server never stops the update and keeps the pictures.
    sim.route(AdsScript, "get_reklama_list", Reply::httpError(500));
    AdvertisingLoader(db, [this](const QString& key) { return connect->scriptUrl(key); }, progress).LoadAds();
    EXPECT_EQ(ids(), QList<int>({9, 12}));

    TfrmReklamaView view(db);
    // A new window has no current picture, so the first step forward lands on the lowest id, 9;
    // one step back from there goes round to 12.
    view.showNext();
    EXPECT_EQ(view.currentId(), 9);
    view.showPrevious();
    EXPECT_EQ(view.currentId(), 12);
}

}  // namespace

#include "exchange/PrintFormCatalogue.h"
#include "exchange/frmSelFormScriptsToUpdate.h"
#include "exchange/frmStorageForms.h"
#include "kit/ui/prompt.h"

#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

namespace {

const QString FormsScript = QStringLiteral("/client_scripts/version12/get_forms.php");

// Adds a print form catalogue on top of the same server, database and folder. A test publishes a
// list, calls CheckNewPrintForms() to record it, and then renews or downloads the files.
class CatalogueTest : public AdvertisingTest {
protected:
    void SetUp() override
    {
        // Comes first, because the catalogue below needs the attached database, the connector and
        // the folder.
        AdvertisingTest::SetUp();
        QDir(dir.path()).mkpath("Forms");
        QDir(dir.path()).mkpath("Scripts");
        catalogue = std::make_unique<PrintFormCatalogue>(
            db, [this](const QString& key) { return connect->scriptUrl(key); }, dir.path(), progress);
    }

    // A catalogue package of entries (id, type, history, name), each with a picture.
    void publish(const QList<std::tuple<int, int, int, QString>>& entries)
    {
        // The header promises Windows-1251, so the text is encoded that way when it is packed
        // below.
        QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<list>\r\n");
        std::vector<kit::zip::NewEntry> files;
        for (const auto& [id, type, history, name] : entries) {
            // The element and its picture are paired by name: entry 11 is the element f11 and the
            // file f11.jpg. The name is filled in last, so a % in it would not be taken for a
            // place marker.
            xml += QStringLiteral("<f%1><id>%1</id><type_form>%2</type_form><history_id>%3</history_id>"
                                  "<name_fs>%4</name_fs></f%1>\r\n").arg(id).arg(type).arg(history).arg(name);
            QImage image(4, 4, QImage::Format_RGB32);
            image.fill(Qt::blue);
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPG");
            files.push_back({QStringLiteral("f%1.jpg").arg(id), jpeg, {}});
        }
        xml += QStringLiteral("</list>\r\n");
        files.push_back({QStringLiteral("forms_list.xml"), EncodeCp1251(xml), {}});
        // The count and the list are separate requests, so both routes are set from the same
        // entries and agree.
        sim.route(FormsScript, "get_count_new_form", Reply::text(QString::number(entries.size())));
        sim.route(FormsScript, "get_new_form_list", Reply::bytes(kit::zip::build(files), "application/zip"));
    }

    void serveForms()
    {
        // Answers any form number with a package whose single entry is named by that number, so a
        // test can tell which form arrived. A ZIP's fixed headers take 30 + 46 + 22 = 98 bytes and
        // the name is stored twice, so even a one-digit form exceeds the 100 bytes that are
        // refused as no package.
        sim.route(FormsScript, "get_form", [](const platform_sim::RecordedRequest& r) {
            const QString id = r.queryValue("num_form");
            const QByteArray body = (QStringLiteral("содержимое формы ") + id).toUtf8().repeated(20);
            return Reply::bytes(kit::zip::build({{id, body, {}}}), "application/zip");
        });
    }

    // Belongs to the derived class and so is destroyed before the connector, database and progress
    // sink that it uses.
    std::unique_ptr<PrintFormCatalogue> catalogue;
};

TEST(PrintFormName, TemplatesAreShownAsGroupsAndLeaves)
{
    // The last underscore separates the leaf from its group: A_B_C is leaf C in group A_B. Only
    // the displayed form uses arrows.
    EXPECT_EQ(PrintFormName::display("A_B_C"), "A -> B -> C");
    EXPECT_EQ(PrintFormName::group("A_B_C"), "A_B");
    EXPECT_EQ(PrintFormName::leaf("A_B_C"), "C");
    // Being a script decides both the folder and the extension: Scripts and .pas, against Forms
    // and .fr3 for a template.
    EXPECT_TRUE(PrintFormName::isScript(u("Наценка")));
    EXPECT_EQ(PrintFormName::localFile("/p", "A_B_C"), "/p/Forms/A_B_C.fr3");
    EXPECT_EQ(PrintFormName::localFile("/p", u("Наценка")), u("/p/Scripts/Наценка.pas"));
}

TEST_F(CatalogueTest, RefreshRecordsEveryEntryAndOffersOnlyLocalFiles)
{
    // Only these two of the published names have a local file; Накладная_Приход is recorded but
    // not offered for renewal.
    writeFile(dir.filePath("Forms/A_B_C.fr3"), "old");
    writeFile(dir.filePath(u("Scripts/Наценка.pas")), "old");
    publish({{11, 1, 100, "A_B_C"}, {12, 2, 101, u("Наценка")}, {13, 1, 102, u("Накладная_Приход")},
             {14, 1, 103, "../x"}});
    // The result is the number the server announced, so it includes the refused entry that the
    // table count below leaves out.
    EXPECT_EQ(catalogue->CheckNewPrintForms(), 4);
    EXPECT_EQ(catalogue->refreshList().names, QStringList({"A -> B -> C", u("Наценка")}));
    EXPECT_EQ(catalogue->refreshList().ids, QList<int>({11, 12}));
    {
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        EXPECT_EQ(kit::fb::queryValue(tr, "SELECT COUNT(*) FROM TBL_FORMS_SCRIPTS").asInt(), 3);  // "../x" refused
        // The refused entry had history id 103, so a highest id of 102 shows that it left no trace
        // in the table.
        EXPECT_EQ(kit::fb::queryValue(tr, "SELECT MAX(HISTORY_ID) FROM TBL_FORMS_SCRIPTS").asInt(), 102);
    }

    // The next refresh asks from the last entry on; nothing new empties the list.
    sim.route(FormsScript, "get_count_new_form", Reply::text("0"));
    sim.clearJournal();
    EXPECT_EQ(catalogue->CheckNewPrintForms(), 0);
    EXPECT_TRUE(catalogue->refreshList().isEmpty());
    for (const auto& r : sim.journal())
        if (r.operation() == "get_count_new_form") {
            // The highest recorded history id is sent, so the server can answer with what came
            // after it.
            EXPECT_EQ(r.queryValue("last_form"), "102");
        }
}

TEST_F(CatalogueTest, DownloadsAreWholeOrNothing)
{
    // A reply of 100 bytes counts as no form and one of 101 is opened as a package. Both must
    // return false, and neither may leave a file at the target path.
    sim.route(FormsScript, "get_form", Reply::ofSize(100));
    EXPECT_FALSE(catalogue->DownloadPrintForm(5, dir.filePath("Forms/X_Y.fr3")));
    sim.route(FormsScript, "get_form", Reply::ofSize(101));  // read as a package: not one
    EXPECT_FALSE(catalogue->DownloadPrintForm(5, dir.filePath("Forms/X_Y.fr3")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Forms/X_Y.fr3")));
    serveForms();
    EXPECT_TRUE(catalogue->DownloadPrintForm(5, dir.filePath("Forms/X_Y.fr3")));
    EXPECT_TRUE(readAll(dir.filePath("Forms/X_Y.fr3")).startsWith(u("содержимое формы 5").toUtf8()));
}

TEST_F(CatalogueTest, RenewalFollowsTheSetting)
{
    writeFile(dir.filePath("Forms/A_B.fr3"), "old");
    writeFile(dir.filePath("Forms/A_C.fr3"), "old");
    publish({{21, 1, 1, "A_B"}, {22, 1, 2, "A_C"}});
    serveForms();
    // The first three letters are enough to tell the files apart: "old" before a renewal, "сод"
    // from "содержимое формы" after it.
    auto renewed = [&] {
        return QStringList({QString::fromUtf8(readAll(dir.filePath("Forms/A_B.fr3"))).left(3),
                            QString::fromUtf8(readAll(dir.filePath("Forms/A_C.fr3"))).left(3)});
    };
    // Fills the refresh list that the renewals below work from; without it there would be nothing
    // to renew.
    catalogue->CheckNewPrintForms();
    // Setting 0 leaves the files alone even though newer ones are known.
    RenewFormsAndScripts(*catalogue, 0);
    EXPECT_EQ(renewed(), QStringList({"old", "old"}));
    {
        // Asked: the list comes sorted and ticked; the user unticks one.
        kit::ui::ScriptedPrompt prompt;
        // The steps are registered before the renewal, because the dialog opens and closes inside
        // that call. The cast to a reference throws if any other dialog appears.
        prompt.drive([](QDialog& d) {
            auto& w = dynamic_cast<TfrmSelFormScriptsToUpdate&>(d);
            ASSERT_EQ(w.list()->count(), 2);
            EXPECT_EQ(w.list()->item(0)->text(), "A -> B");
            // Row 0 is A_B, so only A_C should be renewed.
            w.list()->item(0)->setCheckState(Qt::Unchecked);
            w.updateButton()->click();
        });
        RenewFormsAndScripts(*catalogue, 1);
        // No steps left over means that the dialog really opened; otherwise the unticked form
        // would prove nothing.
        EXPECT_EQ(prompt.pending(), 0);
    }
    EXPECT_EQ(renewed(), QStringList({"old", u("сод")}));
    // Setting 2 renews without asking. A_B, unticked before, is still on the list and is now
    // replaced.
    RenewFormsAndScripts(*catalogue, 2);
    EXPECT_EQ(renewed(), QStringList({u("сод"), u("сод")}));
}

TEST_F(CatalogueTest, StorageWindowShowsTheTreeAndDownloadsAScriptForPricing)
{
    publish({{31, 2, 1, u("Наценка")}, {32, 1, 2, "A_B_C"}, {33, 1, 3, "A_B_D"}});
    catalogue->CheckNewPrintForms();
    serveForms();
    // Replaces the real connection with calls that succeed and do nothing, as the simulator is
    // already reachable.
    TfrmStorageForms::Connection connection;
    connection.connect = [] { return true; };
    connection.disconnect = [] {};
    TfrmStorageForms window(db, *catalogue, store, connection);
    // The tree is built from the recorded catalogue, so the refresh above has to come first.
    window.rebuild();
    QTreeWidget* tree = window.tree();
    // Scripts form the first branch and templates the second. A_B_C and A_B_D share the group A_B,
    // which therefore appears once with two leaves.
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), u("Правила наценки"));
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), u("Наценка"));
    ASSERT_EQ(tree->topLevelItem(1)->childCount(), 1);
    EXPECT_EQ(tree->topLevelItem(1)->child(0)->text(0), "A_B");
    EXPECT_EQ(tree->topLevelItem(1)->child(0)->childCount(), 2);

    // With nothing selected there is nothing to download; selecting a leaf enables the button.
    EXPECT_FALSE(window.downloadButton()->isEnabled());
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    EXPECT_TRUE(window.downloadButton()->isEnabled());
    kit::ui::ScriptedPrompt prompt;
    // The script has no local file yet, so no question about overwriting comes first and this
    // answer goes to the one about pricing.
    prompt.answer(kit::ui::Button::Yes);  // use it for pricing
    EXPECT_TRUE(window.download());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(u("Scripts/Наценка.pas"))));
    // The setting holds the file name with its extension but without the Scripts folder.
    EXPECT_EQ(store.getParam("Scripts", "CalcNaklad", {}), u("Наценка.pas"));

    // An existing template is overwritten only when the user says so.
    writeFile(dir.filePath("Forms/A_B_C.fr3"), "mine");
    // The first leaf of the group A_B is C, so this selects the template whose file was just
    // written.
    tree->setCurrentItem(tree->topLevelItem(1)->child(0)->child(0));
    prompt.answer(kit::ui::Button::No);
    EXPECT_FALSE(window.download());
    // After No the download reports false and the user's own file keeps its content.
    EXPECT_EQ(readAll(dir.filePath("Forms/A_B_C.fr3")), "mine");
    EXPECT_EQ(prompt.log().last().text, u("Отчет с таким именем уже существует. Перезаписать?"));
}

}  // namespace

namespace {

TEST(ProgramFile, RollbackSwapsBackAndNeverLeavesTheProgramMissing)
{
    QTemporaryDir dir;
    const QString exe = dir.filePath("velmora");
    // Written without execute permission: the rollback moves files and does not depend on being
    // able to start them.
    writeFile(exe, program("new"));
    // No previous program: nothing changes.
    EXPECT_THROW(RollbackProgramFile(exe), ProgramFileError);
    EXPECT_EQ(readAll(exe), program("new"));

    // The name under which ReplaceProgramFile keeps the previous program, put there by hand so
    // that the rollback is tested alone.
    writeFile(dir.filePath("VedIdovi.old"), program("old"));
    RollbackProgramFile(exe);
    EXPECT_EQ(readAll(exe), program("old"));
    // The program that was rolled back is not lost: it moves to VedIdovi.new. The old one is moved
    // rather than copied, so VedIdovi.old is gone and another rollback would be refused like the
    // first call above.
    EXPECT_EQ(readAll(dir.filePath("VedIdovi.new")), program("new"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("VedIdovi.old")));
}

}  // namespace
