// The database settings window and the operations behind it against real embedded databases:
// creating an empty database, dropping it, and the backup-and-restore optimisation.
#include "core/DatabaseService.h"
#include "core/FormConfigDB.h"
#include "db_fixture.h"
#include "kit/fb/services.h"
#include "kit/ui/prompt.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <ostream>

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

using kit::ui::Button;
using kit::ui::Icon;
using kit::ui::PromptKind;
using kit::ui::ScriptedPrompt;

namespace {

// A file that cannot be opened gives an empty array.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A data module that is not connected, in a folder of its own.
class ConfigDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        dm = std::make_unique<TDM>(cmd, dir.path());
        // Replaces the data module's terminate callback with a counter, so that a test can check
        // whether the program was asked to end and still carry on.
        dm->ui().terminate = [this] { ++terminated; };
    }

    // A copy of the created database in <dir>/base/velmora.fdb, with the data module on it.
    QString connectToCopy()
    {
        QDir(dir.path()).mkpath(QStringLiteral("base"));
        const QString p = dir.filePath(QStringLiteral("base/velmora.fdb"));
        // EXPECT_TRUE and not ASSERT_TRUE, because the ASSERT macros need a function returning
        // void. QFile::copy() fails if the target exists, so a caller that wants a second copy
        // must remove the first.
        EXPECT_TRUE(QFile::copy(dbtest::createdDatabase(), p));
        // The copy inherits the permissions of its source; the data module needs to write to it.
        QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
        dm->connect(values(p));
        return p;
    }

    static TDM::ConnectionValues values(const QString& database)
    {
        TDM::ConnectionValues v;
        v.database = database;
        v.user = QStringLiteral("SYSDBA");
        v.password = QString::fromLatin1(TDM::DefaultDbPassword);
        v.clientLibrary = QStringLiteral("gds32.dll");
        return v;
    }

    // Reads one value through an attachment of its own, independent of dm, so it also works on
    // files the data module is not connected to. The transaction is declared after the database
    // and is therefore destroyed before it.
    static kit::fb::Value valueIn(const QString& path, const QString& sql)
    {
        kit::fb::Database db;
        db.attach({path});
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        return kit::fb::queryValue(tr, sql);
    }

    // Keeps just the entries of the kind Message, so that other prompts in the log do not count.
    static QStringList messages(const ScriptedPrompt& prompt)
    {
        QStringList out;
        for (const auto& p : prompt.log())
            if (p.kind == PromptKind::Message)
                out << p.text;
        return out;
    }

    // The order of these members matters. dm is built from cmd and the folder's path, and members
    // are destroyed in reverse: first the data module, then the command line, and last the
    // temporary folder with the files in it.
    QTemporaryDir dir;
    CommandLineList cmd{QStringList{}};
    std::unique_ptr<TDM> dm;
    int terminated = 0;
};

// --- the window ---------------------------------------------------------------------------------

TEST_F(ConfigDb, WindowShowsItsCaptionTabsAndDefaults)
{
    TFormConfigDB form(*dm);
    EXPECT_EQ(form.caption(), QStringLiteral("Параметры базы данных"));
    ASSERT_EQ(form.tabs()->count(), 2);
    EXPECT_EQ(form.tabs()->tabText(0), QStringLiteral("Параметры"));
    EXPECT_EQ(form.tabs()->tabText(1), QStringLiteral("Сервис"));
    // Without a connection the window proposes velmora.fdb in the folder that was given to the
    // data module.
    EXPECT_EQ(form.databaseEdit()->text(), QDir(dir.path()).filePath(QStringLiteral("velmora.fdb")));
    EXPECT_EQ(form.userEdit()->text(), QStringLiteral("SYSDBA"));
    EXPECT_EQ(form.passwordEdit()->text(), QStringLiteral("plumtiger"));
    EXPECT_EQ(form.roleEdit()->text(), QString());
    EXPECT_EQ(form.clientLibraryEdit()->text(), QStringLiteral("libfbclient.so.2"));
    // Hidden unless start-up asks; re-creating needs a connected database.
    EXPECT_TRUE(form.createButton()->isHidden());
    EXPECT_FALSE(form.recreateButton()->isEnabled());
    form.setCreateButtonVisible(true);
    EXPECT_FALSE(form.createButton()->isHidden());
}

// After a failed connection the typed values cannot be saved (no database), and the window
// reloads its fields when it hides: the values for the next try still come from enteredValues().
TEST_F(ConfigDb, EnteredValuesSurviveTheCloseWhileNothingCanBeSaved)
{
    ScriptedPrompt prompt;
    TFormConfigDB form(*dm);
    // The driver is queued before showModal(), which does not return until the dialog is closed.
    // It types three of the five values and leaves the user and the client library alone.
    prompt.drive([](QDialog& d) {
        auto& f = static_cast<TFormConfigDB&>(d);
        f.databaseEdit()->setText(QStringLiteral("/data/other.fdb"));
        f.passwordEdit()->setText(QStringLiteral("Secret"));
        f.roleEdit()->setText(QStringLiteral("CLERK"));
        f.okButton()->click();
    });
    EXPECT_EQ(form.showModal(), kit::ui::ModalOk);
    const TDM::ConnectionValues v = form.enteredValues();
    EXPECT_EQ(v.database, QStringLiteral("/data/other.fdb"));
    // The user and the client library were not typed, so enteredValues() has to fill them from the
    // fields' defaults.
    EXPECT_EQ(v.user, QStringLiteral("SYSDBA"));
    EXPECT_EQ(v.password, QStringLiteral("Secret"));
    EXPECT_EQ(v.role, QStringLiteral("CLERK"));
    EXPECT_EQ(v.clientLibrary, QStringLiteral("libfbclient.so.2"));
    EXPECT_FALSE(form.databaseCreated());
    // Nothing was stored: the fields show the defaults again.
    EXPECT_EQ(form.databaseEdit()->text(), QDir(dir.path()).filePath(QStringLiteral("velmora.fdb")));
}

TEST_F(ConfigDb, OkSavesTheValuesWhenConnected)
{
    const QString path = connectToCopy();
    {
        TFormConfigDB form(*dm);
        form.databaseEdit()->setText(path);
        // The new user name is only stored here; the data module stays on the connection made in
        // connectToCopy().
        form.userEdit()->setText(QStringLiteral("CLERK"));
        form.clientLibraryEdit()->setText(QStringLiteral("fbclient.so"));
        form.okClicked();
        EXPECT_EQ(form.result(), kit::ui::ModalOk);
    }
    // A second window starts from the stored values, so what it shows cannot be left over from the
    // first one's fields.
    TFormConfigDB again(*dm);
    EXPECT_EQ(again.databaseEdit()->text(), path);
    EXPECT_EQ(again.userEdit()->text(), QStringLiteral("CLERK"));
    EXPECT_EQ(again.clientLibraryEdit()->text(), QStringLiteral("fbclient.so"));
    EXPECT_TRUE(again.recreateButton()->isEnabled());
    // The password field was not touched, yet OK stores it with the others, under UserPass.
    EXPECT_EQ(dm->getParam(QStringLiteral("DBParams"), QStringLiteral("UserPass"), QString()),
              QStringLiteral("plumtiger"));
}

// --- creating ----------------------------------------------------------------------------------

TEST_F(ConfigDb, CreateMakesTheWholeSchemaAndConnects)
{
    ScriptedPrompt prompt;
    TFormConfigDB form(*dm);
    form.setCreateButtonVisible(true);
    const QString path = dir.filePath(QStringLiteral("new.fdb"));
    form.databaseEdit()->setText(path);
    form.createButton()->click();

    // The messages are printed on failure, so a statement that broke the creation can be read in
    // the test's output.
    EXPECT_TRUE(messages(prompt).isEmpty()) << messages(prompt).join(u'\n').toStdString();
    EXPECT_TRUE(form.databaseCreated());
    EXPECT_EQ(form.result(), kit::ui::ModalOk);
    ASSERT_TRUE(dm->connected());
    EXPECT_EQ(dm->DBVelmora.params().database, path);
    // 4096 is the page size a new database starts with; the optimisation test below expects it to
    // grow to 8192.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT MON$PAGE_SIZE FROM MON$DATABASE")).asInt(), 4096);
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT MON$SQL_DIALECT FROM MON$DATABASE")).asInt(), 3);
    // Forced writes are back on once the scripts ran.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT MON$FORCED_WRITES FROM MON$DATABASE")).asInt(), 1);
    // System name columns are padded with spaces, hence the TRIM.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE")).asString(),
              QStringLiteral("WIN1251"));
    // The number comes from the sequence BASE_VERSION, which create.sql restarts with 325. A
    // change of that script's version has to be followed here and in the other tests that expect
    // 325.
    EXPECT_EQ(dm->GetDBVersion(), 325);
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT USERNAME FROM TBL_USERS WHERE ID = 1")).asString(),
              QStringLiteral("Администратор"));
    // The procedures script may be absent from the build's resources. The check works both ways:
    // with the script there must be procedures in the database, without it there must be none.
    const bool withProcedures = QFile::exists(QStringLiteral(":/db/procedures.sql"));
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$SYSTEM_FLAG = 0")).asInt() > 0,
              withProcedures);
}

// The creation scripts' texts, and that the failing statement's report has its exact form.
// A setting's value of up to 1000 characters (an organisation's full legal name, its address,
// a deep folder) is stored whole: the settings window never shows a value the database dropped.
TEST_F(ConfigDb, LongSettingValuesAreStoredWhole)
{
    ScriptedPrompt prompt;
    TFormConfigDB form(*dm);
    form.setCreateButtonVisible(true);
    // The database is made by the window from the real scripts, so the test covers the column
    // width that those scripts define.
    form.databaseEdit()->setText(dir.filePath(QStringLiteral("settings.fdb")));
    form.createButton()->click();
    ASSERT_TRUE(dm->connected());
    // The same setting is written three times, so the second and third passes replace a shorter
    // value with a longer one. The letter Ю takes one byte in WIN1251 but two in UTF-8, so 1000
    // characters would be 2000 bytes there: the limit has to count characters.
    for (const int length : {151, 255, 1000}) {
        const QString value = QString(length, QChar(u'Ю'));
        dm->saveParam(QStringLiteral("Params"), QStringLiteral("OrgName"), value);
        EXPECT_EQ(dm->getParam(QStringLiteral("Params"), QStringLiteral("OrgName"), QString()), value) << length;
    }
}

TEST_F(ConfigDb, CreationScriptsAndTheirFailureText)
{
    const auto scripts = core::creationScripts();
    ASSERT_FALSE(scripts.empty());
    // create.sql must stay first, since the scripts after it build on its tables.
    EXPECT_EQ(scripts.front().name, QStringLiteral("create.sql"));
    EXPECT_TRUE(scripts.front().text.contains(QStringLiteral("ALTER SEQUENCE BASE_VERSION RESTART WITH 325")));
    // The engine's text comes first, then " - " and the statement; the failure test below looks
    // for that ending in the message shown.
    EXPECT_EQ(core::creationFailureText(QStringLiteral("Table unknown"), QStringLiteral("INSERT INTO X VALUES (1)")),
              QStringLiteral("Table unknown - INSERT INTO X VALUES (1)"));
}

// A failing statement ends the creation: it is reported, the half-made file goes, nothing is
// connected and the window stays open (no success is claimed).
TEST_F(ConfigDb, FailingCreationScriptIsReportedAndNotClaimedAsSuccess)
{
    struct Case {
        const char* name;
        std::vector<core::CreationScript> scripts;
        QString failing;
    };
    // In the first case the middle statement fails after table A has been made. In the second both
    // scripts are valid alone, but procedures.sql creates A again, so it fails because the scripts
    // run one after another in the same database. The expected statement has no semicolon, as the
    // separator is not part of it.
    const std::vector<Case> cases = {
        {"first script",
         {{QStringLiteral("create.sql"), QStringLiteral("CREATE TABLE A (ID INTEGER);\nINSERT INTO NO_SUCH_TABLE "
                                                        "VALUES (1);\nCREATE TABLE B (ID INTEGER);")}},
         QStringLiteral("INSERT INTO NO_SUCH_TABLE VALUES (1)")},
        {"second script",
         {{QStringLiteral("create.sql"), QStringLiteral("CREATE TABLE A (ID INTEGER);")},
          {QStringLiteral("procedures.sql"), QStringLiteral("CREATE TABLE A (ID INTEGER);")}},
         QStringLiteral("CREATE TABLE A (ID INTEGER)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompt prompt(true);
        TFormConfigDB form(*dm);
        // Puts the case's scripts in place of the built-in ones. The lambda holds c by reference,
        // which is fine because the case outlives the form.
        form.creationScripts = [&c] { return c.scripts; };
        // The name is made from the case, for example first_script.fdb, so the cases do not share
        // a file.
        const QString path = dir.filePath(QString::fromLatin1(c.name).replace(u' ', u'_') + QStringLiteral(".fdb"));
        form.databaseEdit()->setText(path);
        form.createDatabaseClicked();

        const QStringList shown = messages(prompt);
        ASSERT_EQ(shown.size(), 1);
        // Only the ending is compared, because the text before it is the engine's own wording.
        EXPECT_TRUE(shown[0].endsWith(QStringLiteral(" - ") + c.failing)) << shown[0].toStdString();
        // A failed statement is shown without an icon, unlike a file that cannot be created, which
        // gets Icon::Error in the next test.
        EXPECT_EQ(prompt.log()[0].icon, Icon::None);
        EXPECT_FALSE(form.databaseCreated());
        EXPECT_NE(form.result(), kit::ui::ModalOk);
        EXPECT_FALSE(dm->connected());
        // The file was really created before the script failed, so its absence shows that the
        // clean-up ran.
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

// A file that cannot be made is an error box; an existing database is never overwritten.
TEST_F(ConfigDb, DatabaseThatCannotBeCreatedIsAnErrorAndTouchesNothing)
{
    const QString existing = dbtest::copyOfCreatedDatabase(QStringLiteral("ConfigDb_existing"));
    // The whole content is kept for the comparison at the end, as a check of existence would miss
    // an overwritten file.
    const QByteArray before = fileBytes(existing);
    // Two different reasons for a failure: the folder of the first path does not exist, and the
    // second path is already taken by a database.
    for (const QString& path : {dir.filePath(QStringLiteral("no/such/folder/new.fdb")), existing}) {
        SCOPED_TRACE(path.toStdString());
        ScriptedPrompt prompt(true);
        TFormConfigDB form(*dm);
        form.databaseEdit()->setText(path);
        form.createDatabaseClicked();
        ASSERT_EQ(prompt.log().size(), 1);
        EXPECT_EQ(prompt.log()[0].icon, Icon::Error);
        EXPECT_FALSE(form.databaseCreated());
        EXPECT_NE(form.result(), kit::ui::ModalOk);
        EXPECT_FALSE(dm->connected());
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("no/such/folder/new.fdb"))));
    EXPECT_EQ(fileBytes(existing), before);
}

// --- re-creating -------------------------------------------------------------------------------

TEST_F(ConfigDb, RecreateGoesOnOnlyAfterYesThenNo)
{
    struct Case {
        std::vector<Button> answers;
        bool dropped;
    };
    // The two questions point in opposite directions. The first asks whether to re-create, so Yes
    // goes on; the second asks whether to keep the old database, so there No goes on. Yes followed
    // by Yes therefore leaves the database alone, and Yes followed by No drops it.
    const std::vector<Case> cases = {
        {{Button::No}, false},
        {{Button::Yes, Button::Yes}, false},
        {{Button::Yes, Button::No}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.size());
        // The previous case may have left its file, and connectToCopy() cannot copy over an
        // existing one. In the first pass there is nothing to remove.
        QFile::remove(dir.filePath(QStringLiteral("base/velmora.fdb")));
        const QString path = connectToCopy();
        // The counter belongs to the fixture and would otherwise carry over from the case before.
        terminated = 0;
        ScriptedPrompt prompt;
        for (Button b : c.answers)
            prompt.answer(b);
        // A drop brings up a third box, the request to restart, which needs an answer of its own.
        if (c.dropped)
            prompt.answer(Button::Ok);
        TFormConfigDB form(*dm);
        form.recreateDatabaseClicked();

        const auto& log = prompt.log();
        ASSERT_GE(log.size(), 1);
        EXPECT_EQ(log[0].caption, QStringLiteral("Вопрос"));
        EXPECT_EQ(log[0].text, QStringLiteral("Пересоздать базу данных? Все данные будут потеряны."));
        EXPECT_EQ(log[0].icon, Icon::Question);
        if (c.answers.size() > 1) {
            ASSERT_GE(log.size(), 2);
            EXPECT_EQ(log[1].caption, QStringLiteral("Пожтверждение"));
            EXPECT_EQ(log[1].text, QStringLiteral("Данные архива заявок и накладных буду потеряны. Может быть "
                                                  "оставить старую базу данных?"));
        }
        // No answer may be left over: after a No to the first question the second must not be
        // asked, and no further box may be missing.
        EXPECT_EQ(prompt.pending(), 0);
        EXPECT_EQ(QFileInfo::exists(path), !c.dropped);
        // After a drop the data module stays disconnected and the program is asked to end once.
        // Otherwise the file, the connection and the program all stay.
        EXPECT_EQ(dm->connected(), !c.dropped);
        EXPECT_EQ(terminated, c.dropped ? 1 : 0);
        if (c.dropped) {
            ASSERT_EQ(log.size(), 3);
            EXPECT_EQ(log[2].caption, QStringLiteral("Сообщение"));
            EXPECT_EQ(log[2].text, QStringLiteral("Перезапустите программу."));
        } else {
            EXPECT_EQ(dm->GetDBVersion(), 325);
        }
    }
}

// A drop refused by the engine (another attachment) is shown, and the window's connection is back.
TEST_F(ConfigDb, RefusedDropKeepsTheDatabaseAndTheConnection)
{
    const QString path = connectToCopy();
    kit::fb::Database other;
    // This second attachment is what makes the engine refuse the drop, so it has to stay open
    // while the form works.
    other.attach({path});
    ScriptedPrompt prompt;
    // Yes and No lead through both questions to the drop; the last answer closes the error box.
    prompt.answer(Button::Yes).answer(Button::No).answer(Button::Ok);
    TFormConfigDB form(*dm);
    form.recreateDatabaseClicked();
    ASSERT_EQ(prompt.log().size(), 3);
    EXPECT_EQ(prompt.log()[2].icon, Icon::Error);
    // The program is asked to end after a successful drop, not after a refused one.
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(QFileInfo::exists(path));
    ASSERT_TRUE(dm->connected());
    EXPECT_EQ(dm->GetDBVersion(), 325);
}

// --- optimising --------------------------------------------------------------------------------

TEST_F(ConfigDb, CopyAndBackupFileNames)
{
    // The name is made of day, month, two-digit year, hour and minute: 5 March 2026, 09:07 gives
    // 050326_0907. The 41 seconds are dropped, so two runs within a minute share a name. The
    // backup's name has no time in it and is the same for every run.
    const QDateTime when(QDate(2026, 3, 5), QTime(9, 7, 41));
    EXPECT_EQ(core::optimizationCopyFile(QStringLiteral("/data/base/velmora.fdb"), when),
              QStringLiteral("/data/base/copy050326_0907.fdb"));
    EXPECT_EQ(core::optimizationBackupFile(QStringLiteral("/data/base/velmora.fdb")),
              QStringLiteral("/data/base/copybase.fbk"));
}

TEST_F(ConfigDb, OptimizationRestoresWithTheLargerPageAndKeepsTheData)
{
    const QString path = connectToCopy();
    // A marker with Cyrillic text. It must come through backup and restore unchanged, and it is
    // looked for in the saved copy too.
    dm->saveParam(QStringLiteral("Test"), QStringLiteral("Kept"), QStringLiteral("Йод 5%"));

    ScriptedPrompt prompt(true);
    prompt.answer(Button::Yes);
    TFormConfigDB form(*dm);
    form.databaseEdit()->setText(path);
    int tabsClosed = 0;
    // Returning true lets the optimisation go on; the counter shows that the tabs were asked to
    // close once.
    form.closeAllTabs = [&] {
        ++tabsClosed;
        return true;
    };
    QList<std::pair<int, QString>> lines;
    // Keeps the kind and the text of each report in order, for the checks on the sequence of steps
    // below.
    form.progress = [&](int kind, const QString& text) { lines.append({kind, text}); };
    form.optimizeDatabaseClicked();

    const auto& log = prompt.log();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].text, QStringLiteral("Убедитесь, что закрыты все программы работающие с базой данных. "
                                          "Выполнить оптимизацию?"));
    EXPECT_EQ(log[0].caption, kit::ui::applicationTitle());
    EXPECT_EQ(log[1].text, QStringLiteral("Оптимизация базы данных выполнена успешно."));
    EXPECT_EQ(tabsClosed, 1);

    ASSERT_TRUE(dm->connected());
    // The page size is fixed when a database is made, so 8192 proves that the connection is on the
    // restored file and not on the old one.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT MON$PAGE_SIZE FROM MON$DATABASE")).asInt(), 8192);
    EXPECT_EQ(dm->getParam(QStringLiteral("Test"), QStringLiteral("Kept"), QString()), QStringLiteral("Йод 5%"));
    EXPECT_EQ(dm->GetDBVersion(), 325);

    const QDir folder(dir.filePath(QStringLiteral("base")));
    EXPECT_TRUE(folder.exists(QStringLiteral("copybase.fbk")));
    // Six and four placeholders match names such as copy050326_0907.fdb, but neither velmora.fdb
    // nor copybase.fbk.
    const QStringList copies = folder.entryList({QStringLiteral("copy??????_????.fdb")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    // The copy is the database as it was before the restore.
    const QString copy = folder.filePath(copies[0]);
    EXPECT_EQ(valueIn(copy, QStringLiteral("SELECT MON$PAGE_SIZE FROM MON$DATABASE")).asInt(), 4096);
    EXPECT_EQ(valueIn(copy, QStringLiteral("SELECT VALUE_PARAM FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'Test'"))
                  .asString(),
              QStringLiteral("Йод 5%"));
    // Nothing else is left in the folder (no temporary restore file).
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden).size(), 3);

    QStringList rows;
    bool verbose = false;
    // Headings of the steps are gathered to compare their order. Of the detailed lines at least
    // one is required, without looking at its text, and a failure report is an error wherever it
    // comes.
    for (const auto& [kind, text] : lines) {
        if (kind == core::ProgressNewRow)
            rows << text;
        verbose = verbose || kind == core::ProgressSubStep;
        EXPECT_NE(kind, core::ProgressFailed) << text.toStdString();
    }
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Подготовка к резервному копированию"),
                                 QStringLiteral("Резервное копирование"),
                                 QStringLiteral("Подготовка к восстановлению базы данных"),
                                 QStringLiteral("Восстановление базы данных")}));
    EXPECT_TRUE(verbose);
    // The report of success has to be the last one, after the steps are through.
    EXPECT_EQ(lines.back().first, core::ProgressDone);

    // Once more: the backup of the last run and a copy of the same minute are replaced.
    prompt.answer(Button::Yes);
    form.optimizeDatabaseClicked();
    // The log runs on over both optimisations, two boxes for each.
    ASSERT_EQ(prompt.log().size(), 4);
    EXPECT_EQ(prompt.log()[3].text, QStringLiteral("Оптимизация базы данных выполнена успешно."));
    ASSERT_TRUE(dm->connected());
    EXPECT_EQ(dm->getParam(QStringLiteral("Test"), QStringLiteral("Kept"), QString()), QStringLiteral("Йод 5%"));
    // One copy if both runs fell within the same minute, two if the minute changed between them.
    EXPECT_LE(folder.entryList({QStringLiteral("copy??????_????.fdb")}, QDir::Files).size(), 2);
}

// The restore cannot replace a database another program keeps open: the error is shown, the
// original stays as it was and the window's connection is back.
TEST_F(ConfigDb, FailedRestoreLeavesTheOriginalIntact)
{
    const QString path = connectToCopy();
    dm->saveParam(QStringLiteral("Test"), QStringLiteral("Kept"), QStringLiteral("1"));
    kit::fb::Database other;
    // Stays attached during the whole optimisation, so that the restored file cannot take the
    // place of the database.
    other.attach({path});

    ScriptedPrompt prompt(true);
    // Yes starts the work and Ok closes the error box.
    prompt.answer(Button::Yes).answer(Button::Ok);
    TFormConfigDB form(*dm);
    form.databaseEdit()->setText(path);
    QList<int> kinds;
    form.progress = [&](int kind, const QString&) { kinds << kind; };
    form.optimizeDatabaseClicked();

    ASSERT_EQ(prompt.log().size(), 2);
    EXPECT_EQ(prompt.log()[1].icon, Icon::Error);
    EXPECT_TRUE(kinds.contains(core::ProgressFailed));
    other.detach();
    ASSERT_TRUE(dm->connected());
    // Still the old page size: the file in use is the original, not one made by a restore.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT MON$PAGE_SIZE FROM MON$DATABASE")).asInt(), 4096);
    EXPECT_EQ(dm->getParam(QStringLiteral("Test"), QStringLiteral("Kept"), QString()), QStringLiteral("1"));
    // The window has to be usable again after a failure as well.
    EXPECT_TRUE(form.isEnabled());
}

// The service on its own: a restore that breaks off (a damaged backup) leaves the database as
// it was.
TEST_F(ConfigDb, BrokenBackupNeverReplacesTheDatabase)
{
    const QString path = connectToCopy();
    dm->saveParam(QStringLiteral("Test"), QStringLiteral("Kept"), QStringLiteral("2"));
    // The service is called without a connection, to check further down that it leaves the data
    // module in the state it found.
    dm->disconnect();
    core::DatabaseService service(*dm);
    // The backup step writes copybase.fbk; damage it between backup and restore through the
    // progress protocol, which reports each step as it starts.
    const auto progress = [&](int kind, const QString& text) {
        // The step is recognised by its exact heading. If that text changes in the service, the
        // backup is not damaged, nothing is thrown and the test fails.
        if (kind == core::ProgressNewRow && text == QStringLiteral("Восстановление базы данных")) {
            QFile f(core::optimizationBackupFile(path));
            // ReadWrite keeps the content, whereas WriteOnly alone would empty the file. The
            // second half is overwritten in place, for example bytes 500 to 999 of 1000, so the
            // size stays about the same and the start still reads as a backup. The file is closed
            // at the end of this block, before the restore reads it.
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.seek(f.size() / 2);
            f.write(QByteArray(int(f.size() / 2), '\x5a'));
        }
    };
    // Without the form there is no error box: the service passes the failure on to its caller as
    // an exception.
    EXPECT_THROW(service.optimizeDatabase(path, QStringLiteral("SYSDBA"), QString(), progress), std::exception);
    EXPECT_FALSE(dm->connected());   // it was not connected before
    EXPECT_EQ(valueIn(path, QStringLiteral("SELECT MON$PAGE_SIZE FROM MON$DATABASE")).asInt(), 4096);
    EXPECT_EQ(valueIn(path, QStringLiteral("SELECT VALUE_PARAM FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'Test'"))
                  .asString(),
              QStringLiteral("2"));
    // A restore that broke off must not leave its temporary file behind, hidden or not.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("base"))).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden),
              QStringList());
}

TEST_F(ConfigDb, OptimizationStopsWithoutTouchingAnything)
{
    struct Case {
        const char* name;
        Button answer;
        bool tabsClose;
        bool missingFile;
        QString message;   // shown after the question
    };
    // The cases follow the order of the checks: first the question, then the tabs, then the file.
    // Each one passes the checks before its own, so the box that ends it shows how far the work
    // got.
    const std::vector<Case> cases = {
        {"answered No", Button::No, true, false, {}},
        {"a tab refuses to close", Button::Yes, false, false, {}},
        {"file missing", Button::Yes, true, true, QStringLiteral("Не найден файл с базой данных.")},
    };
    // One copy serves all the cases, as none of them may change it.
    const QString path = connectToCopy();
    dm->saveParam(QStringLiteral("Test"), QStringLiteral("Kept"), QStringLiteral("1"));
    const qint64 size = QFileInfo(path).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompt prompt(true);
        prompt.answer(c.answer);
        TFormConfigDB form(*dm);
        int asked = 0;
        form.closeAllTabs = [&] {
            ++asked;
            return c.tabsClose;
        };
        int lines = 0;
        form.progress = [&](int, const QString&) { ++lines; };
        // The folder of the missing file does exist, so it is the file alone that is not found.
        form.databaseEdit()->setText(c.missingFile ? dir.filePath(QStringLiteral("base/missing.fdb")) : path);
        form.optimizeDatabaseClicked();

        // The tabs may be asked to close only after a Yes, so a No leaves the user's open work
        // alone.
        EXPECT_EQ(asked, c.answer == Button::Yes ? 1 : 0);
        const auto& log = prompt.log();
        // A tab that refuses stops the work silently; only the missing file adds a warning to the
        // question.
        ASSERT_EQ(log.size(), c.message.isEmpty() ? 1 : 2);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(log[1].text, c.message);
            EXPECT_EQ(log[1].icon, Icon::Warning);
        }
        // No progress is reported, because the work has not begun when these checks stop it.
        EXPECT_EQ(lines, 0);
        ASSERT_TRUE(dm->connected());
        EXPECT_EQ(dm->DBVelmora.params().database, path);
        EXPECT_EQ(dm->getParam(QStringLiteral("Test"), QStringLiteral("Kept"), QString()), QStringLiteral("1"));
        EXPECT_EQ(QFileInfo(path).size(), size);
        // Neither a backup nor a dated copy may appear next to the database.
        EXPECT_EQ(QDir(dir.filePath(QStringLiteral("base"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("velmora.fdb")});
    }
}

} // namespace
