// Start-up as a sequence: connection with the database settings window, log-in, the start
// modes, computer and workplace registration, global script errors, default storage,
// assortment groups and the packing at exit, with scripted answers for every window.
#include "startup_fixture.h"

#include "core/EngineErrorText.h"
#include "core/FormDesignerCode.h"
#include "core/FormLogin.h"
#include "core/FormRegistryPlace.h"
#include "core/Startup.h"
#include "core/frmSelPeriod.h"
#include "kit/ui/prompt.h"

#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSet>

namespace {

using kit::ui::ScriptedPrompt;
using startuptest::DataModuleTest;

// The database settings window as the tests answer it.
struct FakeConfigDb : core::IConfigDbWindow {
    // The answers and the counters live outside the window, because the hook makes a new window
    // object each time while the test wants to read the results after it is gone.
    struct Script {
        // Cancel unless a test says otherwise, so an unexpected settings window ends the
        // connection attempts.
        int result = kit::ui::ModalCancel;
        QString typedDatabase;
        int shown = 0;
        // Starts as false, so a true value proves that Startup switched the button on.
        bool createVisible = false;
    };
    explicit FakeConfigDb(Script& s) : script(s) {}
    void setCreateButtonVisible(bool v) override { script.createVisible = v; }
    int showModal() override
    {
        // Counts each opening; tests use it to prove that the window was shown once and not again
        // after the answer.
        ++script.shown;
        return script.result;
    }
    // No database was made here, so after OK Startup has to connect by itself with
    // enteredValues().
    bool databaseCreated() const override { return false; }
    // Fills in the database and the user; the other values keep their defaults.
    TDM::ConnectionValues enteredValues() const override
    {
        TDM::ConnectionValues v;
        v.database = script.typedDatabase;
        v.user = QStringLiteral("SYSDBA");
        return v;
    }
    // A reference, so the script must outlive the window; the fixture's config member does.
    Script& script;
};

// Fixture for the whole start sequence. hooks() replaces what depends on the machine or needs a
// person, and the members below it hold the inputs and record what happened. A test changes the
// members or single hooks, builds a Startup from them, queues dialog answers and calls
// createDataModule(). The log-in hook is left unset, so without an override the real log-in window
// opens and must be answered through a prompt driver.
class StartupSequence : public DataModuleTest {
protected:
    // Returns a new set of hooks on each call, so an override in one test pass does not leak into
    // the next. The lambdas capture the fixture and read its members when they are called.
    core::StartupHooks hooks()
    {
        core::StartupHooks h;
        h.splashPauses = false;
        h.computerName = [this] { return computer; };
        h.installationKey = [this] { return key; };
        h.log = [this](const QString& line) { logLines.append(line); };
        h.configDbWindow = [this](TDM&) { return std::make_unique<FakeConfigDb>(config); };
        // Counts the request and cancels it, so the start goes on without a workplace.
        h.registerWorkplace = [this](TDM&) {
            ++registrationShown;
            return kit::ui::ModalCancel;
        };
        return h;
    }

    // Types the password into the log-in window and presses "Войти".
    static void typeAndLogin(QDialog& d, const QString& password)
    {
        auto& form = dynamic_cast<TFormLogin&>(d);
        // Once a last user is known the window has selected one already, and that choice is kept.
        // Because this is repeated on each call, the helper can be used several times on the same
        // open window.
        if (form.selectedUserId() == 0)   // a fresh database: no last user yet
            form.userList()->setCurrentIndex(form.userList()->findText(QStringLiteral("Администратор")));
        form.passwordEdit()->setText(password);
        form.loginButton()->click();
    }

    QString computer = QStringLiteral("APTEKA-1");
    // Workplace rows in these tests use the same number in KEY_ID; that match is how a workplace
    // is found for this installation.
    std::int64_t key = 4242;
    FakeConfigDb::Script config;
    // Collects the log in memory instead of a file; a clean start is expected to leave it empty.
    QStringList logLines;
    int registrationShown = 0;
};

TEST_F(StartupSequence, CancelledDatabaseSettingsEndWithModeFourWithoutLogInOrPacking)
{
    // Replaces the good copy chosen by the fixture with a path where no file exists, so the first
    // connection must fail.
    commandLine.setValue(u"dbname", programDir.filePath(QStringLiteral("missing.fdb")));
    auto h = hooks();
    int logins = 0;
    // Would log in successfully if it were called, so mode 4 and a count of zero together show the
    // sequence stopped before it.
    h.login = [&](TDM&) {
        ++logins;
        return core::LoginResult{kit::ui::ModalOk, 1, QStringLiteral("x")};
    };
    core::Startup startup(commandLine, programDir.path(), h);
    ScriptedPrompt prompts(true);
    startup.createDataModule(*dm);

    EXPECT_EQ(dm->StartMode, 4);
    EXPECT_EQ(logins, 0);
    EXPECT_EQ(config.shown, 1);
    EXPECT_TRUE(config.createVisible);
    // Asserted, because the first entry is read right after it.
    ASSERT_FALSE(prompts.log().isEmpty());
    EXPECT_EQ(prompts.log().at(0).text,
              QStringLiteral("Не удалось подключиться к базе данных. Проверьте настройки подключения."));
    EXPECT_EQ(prompts.log().at(0).icon, kit::ui::Icon::Warning);
    EXPECT_FALSE(logLines.isEmpty());  // the failed attempt is logged
    // In mode 4 there is no window to build, and the caller has to be ready for a null pointer.
    EXPECT_EQ(startup.createWindows(*dm), nullptr);
    // Also callable when no connection was ever made; it then packs nothing.
    startup.destroyDataModule(*dm);
    EXPECT_FALSE(startup.packed());
}

TEST_F(StartupSequence, RetryAfterTheSettingsWindowUsesTheTypedValues)
{
    commandLine.setValue(u"dbname", programDir.filePath(QStringLiteral("missing.fdb")));
    config.result = kit::ui::ModalOk;
    // Points at the fixture's own database copy, so the second attempt can succeed.
    config.typedDatabase = dbPath;
    auto h = hooks();
    // Cancelling the log-in ends the sequence early; this test is about the connection alone.
    h.login = [](TDM&) { return core::LoginResult{kit::ui::ModalCancel, 0, {}}; };
    QString saved;
    // The entered values are saved after they have proved to work: the connection is already open
    // when this hook is called.
    h.saveConnectionValues = [&](TDM& d, const TDM::ConnectionValues& v) {
        EXPECT_TRUE(d.connected());
        saved = v.database;
    };
    core::Startup startup(commandLine, programDir.path(), h);
    ScriptedPrompt prompts(true);
    startup.createDataModule(*dm);

    EXPECT_TRUE(dm->connected());
    EXPECT_EQ(saved, dbPath);
    // One opening is enough: the retry succeeds and the window does not come back.
    EXPECT_EQ(config.shown, 1);
    EXPECT_EQ(dm->DBVelmora.params().database, dbPath);
    EXPECT_EQ(dm->StartMode, 0);  // log-in cancelled
    startup.destroyDataModule(*dm);
    // The database is connected here, yet it is not packed, because nobody logged in.
    EXPECT_FALSE(startup.packed());
}

// The settings window made a new database and left the connection open: no further try.
struct CreatingConfigDb : core::IConfigDbWindow {
    // Keeps references to the data module and the counter, so both must outlive the window; the
    // path is its own copy.
    CreatingConfigDb(TDM& dm, QString path, int& shown) : dm(dm), path(std::move(path)), shown(shown) {}
    void setCreateButtonVisible(bool) override {}
    int showModal() override
    {
        ++shown;
        // QFile::copy does not overwrite, so the target must not exist yet.
        QFile::copy(proctest::templateDatabase(), path);
        // The copy takes over the template's permissions; the owner needs write access for the
        // database to be usable.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        TDM::ConnectionValues v;
        v.database = path;
        v.user = QStringLiteral("SYSDBA");
        // Connects through the shared data module, which is how the open connection reaches
        // Startup after the window closes.
        dm.connect(v);
        return kit::ui::ModalOk;
    }
    bool databaseCreated() const override { return true; }
    // Empty on purpose: with a database created and connected there is nothing left to enter.
    TDM::ConnectionValues enteredValues() const override { return {}; }
    TDM& dm;
    QString path;
    int& shown;
};

TEST_F(StartupSequence, DatabaseCreatedInTheSettingsWindowIsUsedAtOnce)
{
    // A path other than the fixture's dbPath, so the check on the connection parameters below can
    // tell which database is in use.
    const QString fresh = programDir.filePath(QStringLiteral("velmora.fdb"));
    commandLine.setValue(u"dbname", fresh);   // not there yet
    int shown = 0;
    auto h = hooks();
    h.configDbWindow = [&](TDM& d) { return std::make_unique<CreatingConfigDb>(d, fresh, shown); };
    core::Startup startup(commandLine, programDir.path(), h);
    ScriptedPrompt prompts(true);
    // Here the real log-in window opens, on the database that was created a moment before.
    prompts.drive([](QDialog& d) { typeAndLogin(d, QStringLiteral("1")); });
    startup.createDataModule(*dm);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(dm->StartMode, 2);
    EXPECT_EQ(dm->UserName, QStringLiteral("Администратор"));
    EXPECT_EQ(dm->DBVelmora.params().database, fresh);
    startup.destroyDataModule(*dm);
    // A completed log-in is what makes the exit pack the database, in contrast to the cancelled
    // starts.
    EXPECT_TRUE(startup.packed());
    EXPECT_FALSE(startup.packedTables().isEmpty());
}

TEST_F(StartupSequence, CancelledLogInOrThreeWrongPasswordsEndWithoutPacking)
{
    // How the log-in window is answered and how many error messages that must cause.
    struct Case {
        const char* name;
        std::function<void(QDialog&)> driver;
        int expectedErrors;
    };
    const Case cases[] = {
        {"cancel", [](QDialog& d) { d.reject(); }, 0},
        {"three wrong passwords",
         [](QDialog& d) {
             // All three attempts go to the same open window; each wrong password shows one error,
             // which gives the 3 expected below, and the third ends the log-in.
             for (int i = 0; i < 3; ++i)
                 typeAndLogin(d, QStringLiteral("wrong"));
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous pass leaves the connection open, since a failed log-in does not close it;
        // the next start must connect by itself.
        if (dm->connected())
            dm->disconnect();
        core::Startup startup(commandLine, programDir.path(), hooks());
        ScriptedPrompt prompts(true);
        prompts.drive(c.driver);
        startup.createDataModule(*dm);
        EXPECT_EQ(dm->StartMode, 0);
        // No user may be recorded after a failed log-in, even though a name was selected in the
        // list.
        EXPECT_EQ(dm->UserID, 0);
        int errors = 0;
        // Counts just the error icons, so messages of another kind do not change the result.
        for (const auto& p : prompts.log())
            errors += p.icon == kit::ui::Icon::Error ? 1 : 0;
        EXPECT_EQ(errors, c.expectedErrors);
        EXPECT_EQ(startup.createWindows(*dm), nullptr);
        startup.destroyDataModule(*dm);
        EXPECT_FALSE(startup.packed());
        EXPECT_EQ(registrationShown, 0);  // no workplace step without a log-in
    }
}

TEST_F(StartupSequence, KernelEditorGestureOpensOnlyTheEditorAndPacksAtExit)
{
    core::Startup startup(commandLine, programDir.path(), hooks());
    ScriptedPrompt prompts(true);
    prompts.drive([](QDialog& d) {
        auto& form = dynamic_cast<TFormLogin&>(d);
        // The gesture is the middle button on the picture with Shift, Alt and Ctrl held together.
        // It comes before the log-in because it changes what that log-in leads to, and a correct
        // password is still given.
        form.pictureMousePress(Qt::MiddleButton, Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier);
        typeAndLogin(d, QStringLiteral("1"));
    });
    startup.createDataModule(*dm);
    EXPECT_EQ(dm->StartMode, 3);
    EXPECT_EQ(dm->UserID, 0);  // no user is recorded in this mode
    // The user's row must not be marked as connected either; the normal log-in writes the
    // connection number there.
    EXPECT_EQ(value(QStringLiteral("SELECT CONNECTED_ID FROM TBL_USERS WHERE ID = 1")).asInt(), 0);

    QWidget* window = startup.createWindows(*dm);
    ASSERT_NE(window, nullptr);
    EXPECT_NE(dynamic_cast<TFormDesignerCode*>(window), nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Редактор ядра"));
    // The list has one entry, so neither the main window nor the period window was built.
    EXPECT_EQ(startup.createdWindows(), QStringList{QStringLiteral("TFormDesignerCode")});

    startup.closeWindows();
    startup.destroyDataModule(*dm);
    ASSERT_TRUE(startup.packed());
    // Every user table was read, and only those.
    QSet<QString> tables;
    // Relation type 0 means ordinary tables, which leaves out views and temporary tables, and
    // system flag 0 leaves out the engine's own. TRIM removes the padding a fixed-length name may
    // carry. The query works after destroyDataModule() because the connection is still open.
    auto ds = dm->OpenQuery(QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                                           "WHERE RDB$RELATION_TYPE = 0 AND RDB$SYSTEM_FLAG = 0"));
    while (ds->next())
        tables.insert(ds->field(0).asString());
    ds->close();
    const QStringList packed = startup.packedTables();
    // Compared as sets, since the order in which tables are packed does not matter.
    EXPECT_EQ(QSet<QString>(packed.begin(), packed.end()), tables);
    EXPECT_TRUE(tables.contains(QStringLiteral("TBL_USERS")));
}

TEST_F(StartupSequence, NormalLogInRecordsTheUserRegistersTheComputerAndBuildsTheWindows)
{
    // A name from the machine with a quote in it, longer than the column.
    computer = QStringLiteral("O'Brien-") + QString(60, u'x');
    // The computer name is changed before this point, because the registration reads it during
    // createDataModule().
    core::Startup startup(commandLine, programDir.path(), hooks());
    ScriptedPrompt prompts(true);
    prompts.drive([](QDialog& d) { typeAndLogin(d, QStringLiteral("1")); });
    startup.createDataModule(*dm);

    // Checked first and with the text printed, as a swallowed error in a step would explain later
    // failures.
    EXPECT_TRUE(logLines.isEmpty()) << logLines.join(u'\n').toStdString();
    EXPECT_EQ(dm->StartMode, 2);
    EXPECT_EQ(dm->UserID, 1);
    EXPECT_EQ(dm->UserName, QStringLiteral("Администратор"));
    // The user's row holds the number of this very connection, which ties the log-in to a live
    // session.
    EXPECT_EQ(value(QStringLiteral("SELECT CONNECTED_ID FROM TBL_USERS WHERE ID = 1")).asInt64(),
              dm->DBVelmora.connectionId());
    // The stored last user is what lets the log-in window select a name at the next start.
    EXPECT_EQ(dm->getParam(QStringLiteral("Params"), QStringLiteral("LastUser"), {}), QStringLiteral("1"));

    // The name has 8 characters before the 60 letters, 68 in all; the first 50 are kept, that is
    // "O'Brien-" and 42 letters.
    EXPECT_EQ(dm->ComputerName, computer.left(50));
    EXPECT_GT(dm->ComputerID, 0);
    // The name is passed as a parameter, so its quote needs no escaping, and the row is looked up
    // by the shortened form that was stored.
    EXPECT_EQ(value(QStringLiteral("SELECT ID FROM TBL_COMP_LIST WHERE COMP_NAME = :N"),
                    {{QStringLiteral("N"), computer.left(50)}})
                  .asInt64(),
              dm->ComputerID);
    EXPECT_EQ(dm->InstallationKey, 4242);

    EXPECT_EQ(registrationShown, 1);  // no workplace yet, registration cancelled
    EXPECT_EQ(dm->WorkplaceID, 0);
    EXPECT_EQ(dm->DefaultStorageID, 1);  // no point marked as the default storage
    EXPECT_EQ(dm->DefaultStorageServerID, 0);
    EXPECT_EQ(dm->AssortmentGroups, QStringList{QStringLiteral("<Все>")});
    EXPECT_NE(startup.globalScripter(), nullptr);  // no Scripts/Global.pas: an empty script

    // Must be set before createWindows(), as the main window is expected to carry this title.
    kit::ui::setApplicationTitle(QStringLiteral("Система автоматизации Вельмора"));
    QWidget* main = startup.createWindows(*dm);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Система автоматизации Вельмора"));
    EXPECT_EQ(kit::ui::mainWindow(), main);
    // The list is in order of creation: the main window first, then the period window.
    EXPECT_EQ(startup.createdWindows(), (QStringList{QStringLiteral("TfrmMain"), QStringLiteral("TfrmSelPeriod")}));
    EXPECT_NE(frmSelPeriod, nullptr);
    startup.closeWindows();
    // Both global pointers must be cleared with the windows, or later code would reach deleted
    // objects.
    EXPECT_EQ(frmSelPeriod, nullptr);
    EXPECT_EQ(kit::ui::mainWindow(), nullptr);

    // A second start finds the computer by its name and does not add it again.
    const auto firstId = dm->ComputerID;
    // The same data module is used again, so its connection is closed first and the second start
    // opens it anew.
    dm->disconnect();
    core::Startup again(commandLine, programDir.path(), hooks());
    ScriptedPrompt prompts2(true);
    // The log-in is cancelled here: the computer is registered before it, so that step still runs.
    prompts2.drive([](QDialog& d) { d.reject(); });
    again.createDataModule(*dm);
    EXPECT_EQ(dm->ComputerID, firstId);
    // One row after two starts with the same name shows that the shortened name was found again.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_COMP_LIST")).asInt(), 1);
}

// Self-updates, restores and downloads killed on the way leave their files behind (the size of the
// program, of the database); the next start removes those of processes that no longer run and
// keeps those of a process that still does (another copy updating or restoring right now).
TEST_F(StartupSequence, FilesOfKilledUpdatesAndRestoresAreRemovedAtStart)
{
    // A process that ends at once supplies an id that really existed but no longer belongs to a
    // running program.
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(ended.waitForStarted(5000));
    // Must be read before the wait below, because QProcess gives 0 as the id once the process has
    // finished.
    const qint64 dead = ended.processId();
    // Waiting also collects the ended child; until then the system would still list its id.
    ASSERT_TRUE(ended.waitForFinished(5000));
    QProcess running;
    // Sleeps longer than the test should need, so its id stays in use during the clean-up.
    running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(running.waitForStarted(5000));
    const qint64 live = running.processId();

    const QDir program(programDir.path());
    const QFileInfo db(dbPath);
    const QDir dbDir = db.absoluteDir();
    // Builds the hidden name of a restore file beside the database. For a database a.fdb and the
    // tail "77-0123456789ab.tmp" it gives ".a.fdb.restore-77-0123456789ab.tmp".
    auto restoreFile = [&](const QString& tail) { return dbDir.filePath(QStringLiteral(".%1.restore-%2").arg(db.fileName(), tail)); };
    // Downloads go to the temporary folder: a folder of this test's own stands for it.
    QTemporaryDir temp;
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    // Puts the variable back in its destructor, so it also happens when an assertion leaves the
    // test early. It is declared after the temporary folder and is therefore destroyed first,
    // while that folder still exists. An empty old value is treated as not set.
    struct RestoreTemp {
        QByteArray value;
        ~RestoreTemp() { value.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", value); }
    } restoreTemp{oldTemp};
    // The place for the process id stays open here and is filled in separately for the dead and
    // the live process.
    const QString downloadOf = QStringLiteral("velmora-download-%1-AbC123");
    // One leftover of each kind, all with the id of the ended process.
    const QStringList gone = {program.filePath(QStringLiteral(".velmora.new-%1").arg(dead)),
                              restoreFile(QStringLiteral("%1-0123456789ab.tmp").arg(dead)),
                              QDir(temp.path()).filePath(downloadOf.arg(dead))};
    // Each name differs from a removable one in a single respect: a live id, no id, or a foreign
    // program or database name.
    const QStringList kept = {program.filePath(QStringLiteral(".velmora.new-%1").arg(live)),
                              restoreFile(QStringLiteral("%1-0123456789ab.tmp").arg(live)),
                              // whose it is cannot be told without the process's id
                              restoreFile(QStringLiteral("0123456789ab.tmp")),
                              // another program's, another database's
                              program.filePath(QStringLiteral(".other.new-%1").arg(dead)),
                              dbDir.filePath(QStringLiteral(".other.fdb.restore-%1-0123456789ab.tmp").arg(dead)),
                              QDir(temp.path()).filePath(downloadOf.arg(live))};
    // All files exist before the start, so a missing file afterwards can be put down to the
    // clean-up.
    for (const QString& f : gone + kept) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << f.toStdString();
        file.write(QByteArray(4096, 'x'));
    }

    core::StartupHooks h = hooks();
    // The file name velmora decides which ".velmora.new-" files belong to this program; the
    // program file itself is not created here.
    h.programPath = [&program] { return program.filePath(QStringLiteral("velmora")); };
    core::Startup startup(commandLine, programDir.path(), h);
    ScriptedPrompt prompts(true);
    // The clean-up does not depend on a log-in, so cancelling is enough.
    prompts.drive([](QDialog& d) { d.reject(); });
    startup.createDataModule(*dm);

    for (const QString& f : gone)
        EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
    for (const QString& f : kept)
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    // One log line for each removed file, and three files had to go.
    EXPECT_EQ(logLines.filter(QStringLiteral("Удален временный файл")).size(), 3) << logLines.join(u'\n').toStdString();
    // The files beside the database are outside the test's temporary folders and would stay
    // behind.
    for (const QString& f : kept)
        QFile::remove(f);
    running.kill();
    running.waitForFinished(5000);
}

TEST_F(StartupSequence, ExistingWorkplaceIsTakenWithoutTheRegistrationWindow)
{
    connect();
    // KEY_ID equals the fixture's key 4242, which makes this row the workplace of this
    // installation.
    exec(QStringLiteral("INSERT INTO WORKPLACES (ID, TYPE_ID, KEY_ID, DESCRIPTION, ADDRESS) "
                        "VALUES (7, 1, 4242, 'Склад', 'ул. Мира')"));
    // The row is prepared over the fixture's connection, which is closed so that
    // createDataModule() connects as in a real start.
    dm->disconnect();
    auto h = hooks();
    // Stands for a successful log-in without a window, so no dialog answer has to be queued.
    h.login = [](TDM&) { return core::LoginResult{kit::ui::ModalOk, 1, QStringLiteral("Администратор")}; };
    core::Startup startup(commandLine, programDir.path(), h);
    ScriptedPrompt prompts(true);
    startup.createDataModule(*dm);
    EXPECT_EQ(registrationShown, 0);
    // The id comes from the prepared row; zero would mean that no workplace was found.
    EXPECT_EQ(dm->WorkplaceID, 7);
}

TEST_F(StartupSequence, RegistrationOkReadsTheNewWorkplace)
{
    auto h = hooks();
    h.login = [](TDM&) { return core::LoginResult{kit::ui::ModalOk, 1, QStringLiteral("Администратор")}; };
    // Without the hook Startup opens its own registration window, so the fixture's counter does
    // not count it.
    h.registerWorkplace = nullptr;  // the real window
    core::Startup startup(commandLine, programDir.path(), h);
    ScriptedPrompt prompts(true);
    // Fills in both texts and registers; the key is not typed and has to come from the
    // installation.
    prompts.drive([](QDialog& d) {
        auto& form = dynamic_cast<TFormRegistryPlace&>(d);
        form.descriptionEdit()->setText(QStringLiteral("Касса 1"));
        form.addressEdit()->setText(QStringLiteral("ул. Мира, 1"));
        form.registerButton()->click();
    });
    startup.createDataModule(*dm);
    ASSERT_GT(dm->WorkplaceID, 0);
    // Reads the row back by the id that Startup picked up, which proves both that the window
    // stored a row and that it was stored under key 4242.
    EXPECT_EQ(value(QStringLiteral("SELECT KEY_ID FROM WORKPLACES WHERE ID = :ID"),
                    {{QStringLiteral("ID"), dm->WorkplaceID}})
                  .asInt64(),
              4242);
}

// A Global.pas that does not compile: its error is shown as the script engine words it (the
// message and the line), and the workplace, default storage and assortment groups still follow.
TEST_F(StartupSequence, ScriptCompileErrorIsShownAndTheLaterStepsStillRun)
{
    connect();
    // The default storage is the point marked with DEFAULT_STORAGE = 1. Its id 5 and server id 77
    // differ from the 1 and 0 used when no point is marked, so the checks below can tell the two
    // cases apart.
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, VISIBLE_POINT, ACTIVE_POINT, DEFAULT_STORAGE, "
                        "SERVER_POINT_ID) VALUES (5, 'Аптека', 1, 1, 1, 77)"));
    exec(QStringLiteral("INSERT INTO WORKPLACES (ID, TYPE_ID, KEY_ID, DESCRIPTION, ADDRESS) "
                        "VALUES (3, 0, 4242, 'Зав', 'Адрес')"));
    dm->disconnect();
    ASSERT_TRUE(QDir(programDir.path()).mkpath(QStringLiteral("Scripts")));
    QFile global(programDir.filePath(QStringLiteral("Scripts/Global.pas")));
    ASSERT_TRUE(global.open(QIODevice::WriteOnly));
    // The assignment on the second line has no value, so compilation fails there before anything
    // can run.
    global.write("begin\n  x := ;\nend.\n");
    // Closing writes the buffered text to disk; Startup reads the file through its own handle.
    global.close();
    auto h = hooks();
    h.login = [](TDM&) { return core::LoginResult{kit::ui::ModalOk, 1, QStringLiteral("Администратор")}; };
    core::Startup startup(commandLine, programDir.path(), h);
    ScriptedPrompt prompts(true);
    startup.createDataModule(*dm);

    EXPECT_EQ(dm->StartMode, 2);
    // A module that did not compile leaves no scripter, while a missing Global.pas gives an empty
    // one. Callers have to allow for null.
    EXPECT_EQ(startup.globalScripter(), nullptr);
    // One message in all: the error is not reported a second time by the steps that follow.
    ASSERT_EQ(prompts.log().size(), 1);
    const QString shown = prompts.log().at(0).text;
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Ошибка при компилировании глобального модуля: "))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Строка:"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Не удалось подготовить"))) << "not taken for a database error";
    EXPECT_EQ(prompts.log().at(0).icon, kit::ui::Icon::Error);
    EXPECT_EQ(dm->WorkplaceID, 3);
    EXPECT_EQ(dm->DefaultStorageID, 5);
    EXPECT_EQ(dm->DefaultStorageServerID, 77);
    EXPECT_EQ(dm->AssortmentGroups, QStringList{QStringLiteral("<Все>")});
}

// A database error in a start-up step reaches the user as a Russian sentence naming the step;
// the engine's own text is only in the log.
TEST_F(StartupSequence, EngineErrorOfAStartStepIsToldInRussian)
{
    // The fixture's log collector stays in place, because the engine's text is looked for there.
    auto h = hooks();
    h.login = [](TDM&) { return core::LoginResult{kit::ui::ModalOk, 1, QStringLiteral("Администратор")}; };
    // The global module's set-up meets a real engine refusal: a duplicate key.
    h.globalScripter = [](TDM& dm, const QString&) -> std::shared_ptr<core::IGlobalScripter> {
        // User 1 exists already, so the insert breaks the primary key. The exception leaves the
        // hook here and the return below is not reached.
        dm.ExecSQL(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD) VALUES (1, 'Двойник', '')"));
        return nullptr;
    };
    core::Startup startup(commandLine, programDir.path(), h);
    ScriptedPrompt prompts(true);
    startup.createDataModule(*dm);

    // The failed step does not undo the log-in; the start still ends in the normal mode.
    EXPECT_EQ(dm->StartMode, 2);
    ASSERT_EQ(prompts.log().size(), 1);
    const QString shown = prompts.log().at(0).text;
    // The message must hold no words in a foreign language, which would be a sign of raw engine
    // text; the next check makes sure it still says what went wrong.
    EXPECT_FALSE(core::HasForeignWords(shown)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("такая запись уже есть"))) << shown.toStdString();
    EXPECT_TRUE(prompts.log().at(0).caption.contains(QStringLiteral("глобальный скрипт")))
        << prompts.log().at(0).caption.toStdString();
    // The full engine text has to survive somewhere for support, so the log is searched for it,
    // whatever its letter case.
    EXPECT_TRUE(logLines.join(u'\n').contains(QStringLiteral("PRIMARY or UNIQUE KEY"), Qt::CaseInsensitive))
        << logLines.join(u'\n').toStdString();
}

TEST_F(StartupSequence, SwallowedErrorOfTheEarlyStepsIsLoggedAndLogInFollows)
{
    auto h = hooks();
    // An ordinary C++ exception, not a database error, so the early steps must be guarded against
    // more than engine failures.
    h.computerName = []() -> QString { throw std::runtime_error("order table is broken"); };
    int logins = 0;
    // Cancels at once; the count is all that matters, as it shows the sequence got past the failed
    // step.
    h.login = [&](TDM&) {
        ++logins;
        return core::LoginResult{kit::ui::ModalCancel, 0, {}};
    };
    h.log = nullptr;  // the real log file in the program folder
    core::Startup startup(commandLine, programDir.path(), h);
    ScriptedPrompt prompts(true);
    startup.createDataModule(*dm);
    EXPECT_EQ(logins, 1);
    // With the log hook empty, the lines go to startup.log in the program folder, as UTF-8.
    QFile file(programDir.filePath(QStringLiteral("startup.log")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(QStringLiteral("order table is broken")));
}

// The current order (and its lost-lines window, which puts lines on offers or drops them) is read
// only after the password: not before the log-in window, and not at all when it is cancelled.
TEST_F(StartupSequence, TheCurrentOrderIsReadOnlyAfterALogIn)
{
    // Runs the same start twice with the log-in answer as the sole difference. The event list is
    // made anew in each pass, so the order of calls can be compared exactly.
    for (const int answer : {int(kit::ui::ModalOk), int(kit::ui::ModalCancel)}) {
        SCOPED_TRACE(answer == kit::ui::ModalOk ? "logged in" : "log-in cancelled");
        QStringList events;
        auto h = hooks();
        h.loadCurrentOrder = [&](TDM&) {
            events << QStringLiteral("order");
            return 0;
        };
        h.login = [&](TDM&) {
            events << QStringLiteral("login");
            // The user id is 1 in both passes, so the result code alone has to decide whether the
            // order is read.
            return core::LoginResult{answer, 1, QStringLiteral("Администратор")};
        };
        core::Startup startup(commandLine, programDir.path(), h);
        ScriptedPrompt prompts(true);
        startup.createDataModule(*dm);
        EXPECT_EQ(events, answer == kit::ui::ModalOk ? (QStringList{QStringLiteral("login"), QStringLiteral("order")})
                                                    : QStringList{QStringLiteral("login")});
        // The connection is still open after either answer and must be closed before the next pass
        // connects.
        dm->disconnect();
    }
}

TEST_F(StartupSequence, AssortmentGroupsFollowTheAllEntry)
{
    connect();
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, ASS_GROUPS) VALUES (1, 'Витамины')"));
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, ASS_GROUPS) VALUES (2, 'Анальгетики')"));
    // The rows cover three cases at once: names out of alphabetical order, an empty name and a
    // repeated one.
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, ASS_GROUPS) VALUES (3, '')"));
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, ASS_GROUPS) VALUES (4, 'Витамины')"));
    dm->disconnect();
    auto h = hooks();
    // The groups are filled in even though the log-in is cancelled.
    h.login = [](TDM&) { return core::LoginResult{kit::ui::ModalCancel, 0, {}}; };
    core::Startup startup(commandLine, programDir.path(), h);
    ScriptedPrompt prompts(true);
    startup.createDataModule(*dm);
    // Four rows become two names: the empty one is dropped, the repeated one appears once, and the
    // rest is sorted behind the fixed first entry.
    EXPECT_EQ(dm->AssortmentGroups,
              (QStringList{QStringLiteral("<Все>"), QStringLiteral("Анальгетики"), QStringLiteral("Витамины")}));
}

TEST(InstallationKey, StablePositiveAndMinusOneWithoutAnId)
{
    // The input ends with a line break, as a line read from a file would; the same text without it
    // must give the same key.
    const auto a = core::installationKeyFrom("0123456789abcdef0123456789abcdef\n");
    EXPECT_GT(a, 0);
    // The key stays within a positive 32-bit signed integer.
    EXPECT_LE(a, 0x7fffffff);
    EXPECT_EQ(a, core::installationKeyFrom("0123456789abcdef0123456789abcdef"));
    EXPECT_NE(a, core::installationKeyFrom("fedcba9876543210fedcba9876543210"));
    // Text made of blanks alone counts as no id and gives -1, a value that cannot be mistaken for
    // a real key because those are above zero.
    EXPECT_EQ(core::installationKeyFrom("  \n"), -1);
    // The machine's real name obeys the same limit of 50 characters as the stored one.
    EXPECT_LE(core::computerName().size(), 50);
}

} // namespace
