// The program's database on a Firebird server: creation through the database service, the
// optimisation through the server's service manager, and the messages for errors a user can
// act on.
#include "db_fixture.h"

#include "core/DatabaseService.h"
#include "core/FormConfigDB.h"
#include "kit/fb/fb_server.h"
#include "kit/ui/prompt.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

using kit::ui::PromptKind;
using kit::ui::ScriptedPrompt;

namespace {

// Exercises database creation and optimisation against a running Firebird server, by calling the
// database service directly and by pressing the buttons of the settings window. serverValues()
// supplies the connection values, valueOn() reads a value over a connection of its own, and
// messages() extracts what the user was shown. ScriptedPrompt stands in for the dialogs: an answer
// has to be queued before the click that asks for it, and its log is read afterwards. Each test
// starts with a new TDM and an empty program folder.
TDM::ConnectionValues serverValues(const QString& path, const QString& password = QString::fromLatin1(TDM::DefaultDbPassword))
{
    TDM::ConnectionValues v;
    v.database = fbtest::Server::instance().dsn(path);
    v.user = QStringLiteral("SYSDBA");
    v.password = password;
    v.clientLibrary = QStringLiteral("gds32.dll");
    return v;
}

// Attaches separately from the TDM under test, so the value is what another client of the server
// sees.
kit::fb::Value valueOn(const TDM::ConnectionValues& v, const QString& sql)
{
    kit::fb::Database db;
    db.attach({v.database, v.user, v.password});
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    return kit::fb::queryValue(tr, sql);
}

// Confirmation questions are in the log too and are left out here. The messages keep the order in
// which they were shown, which the checks on last() depend on.
QStringList messages(const ScriptedPrompt& prompt)
{
    QStringList out;
    for (const auto& p : prompt.log())
        if (p.kind == PromptKind::Message)
            out << p.text;
    return out;
}

// Members are destroyed in reverse order, so dm goes first, while the command line and the folder
// it was built with still exist.
class DatabaseOnFbServer : public ::testing::Test {
protected:
    void SetUp() override { dm = std::make_unique<TDM>(cmd, programDir.path()); }

    QTemporaryDir programDir;
    CommandLineList cmd{QStringList{}};
    std::unique_ptr<TDM> dm;
};

TEST_F(DatabaseOnFbServer, CreatedThroughTheServiceThenOptimisedByTheServer)
{
    auto& server = fbtest::Server::instance();
    const QString folder = server.dataDir() + QStringLiteral("/pharmacy");
    // The server process creates the database file, not this one, so the folder has to exist and
    // be handed over before the service is called.
    QDir().mkpath(folder);
    server.handOver(folder);
    const QString file = folder + QStringLiteral("/velmora.fdb");
    const TDM::ConnectionValues values = serverValues(file);

    core::DatabaseService service(*dm);
    QStringList failures;
    // The collected failures go into the assertion's text, because the returned false alone does
    // not say why creation failed.
    ASSERT_TRUE(service.createDatabase(values, [&](const QString& t) { failures << t; })) << failures.join(u'\n').toStdString();
    ASSERT_TRUE(dm->connected());
    EXPECT_EQ(dm->DBVelmora.params().database, values.database);
    const std::int64_t version = dm->QueryValue(QStringLiteral("SELECT GEN_ID(BASE_VERSION, 0) FROM RDB$DATABASE")).asInt64();
    EXPECT_GE(version, 300);
    // A marker that must survive the backup and restore below. Its Cyrillic text also shows that
    // the character set came through unharmed.
    dm->saveParam(QStringLiteral("Test"), QStringLiteral("Kept"), QStringLiteral("на сервере"));
    EXPECT_EQ(valueOn(values, QStringLiteral("SELECT MON$FORCED_WRITES FROM MON$DATABASE")).asInt(), 1);

    // Optimisation through the window: the server backs up and restores with its own path.
    TFormConfigDB form(*dm);
    form.databaseEdit()->setText(values.database);
    form.passwordEdit()->setText(values.password);
    QStringList protocol;
    // Progress arrives in several kinds; only those that open a new protocol row are kept, and
    // their number is checked below.
    form.progress = [&](int kind, const QString& text) {
        if (kind == core::ProgressNewRow)
            protocol << text;
    };
    {
        ScriptedPrompt prompt(true);
        prompt.answer(kit::ui::Button::Yes);
        form.optimizeDatabaseClicked();
        EXPECT_EQ(messages(prompt).last(), QStringLiteral("Оптимизация базы данных выполнена успешно."));
    }
    EXPECT_EQ(protocol.size(), 4);
    // Fatal, because the queries that follow need the connection the window has to restore after
    // the optimisation.
    ASSERT_TRUE(dm->connected());
    EXPECT_EQ(dm->getParamStr(QStringLiteral("Test"), QStringLiteral("Kept"), QString()), QStringLiteral("на сервере"));
    // Firebird sets the page size when a file is created or restored, so this is read from the
    // file now in use.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT MON$PAGE_SIZE FROM MON$DATABASE")).asInt(), 8192);
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT GEN_ID(BASE_VERSION, 0) FROM RDB$DATABASE")).asInt64(), version);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/copybase.fbk")));
    // Besides the backup, exactly one database copy may remain in the folder.
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("copy*.fdb")}, QDir::Files).size(), 1);
    dm->disconnect();
}

// A server database that this computer cannot reach as a file (another computer, an alias) is
// not optimised from here: the plain message says so, never that the file is missing.
TEST_F(DatabaseOnFbServer, OptimisationElsewhereIsRefusedPlainly)
{
    auto& server = fbtest::Server::instance();
    // Three spellings: a host with a path, a host and port with a Windows path, and an alias on
    // the test server itself. The last one shows that a reachable server is not enough when the
    // name is no file path.
    for (const QString& database : {QStringLiteral("192.0.2.10:/var/lib/firebird/velmora.fdb"),
                                    QStringLiteral("apteka-server/3050:D:\\Base\\velmora.fdb"),
                                    server.dsn(QStringLiteral("velmora_alias"))}) {
        TFormConfigDB form(*dm);
        form.databaseEdit()->setText(database);
        ScriptedPrompt prompt(true);
        prompt.answer(kit::ui::Button::Yes);
        form.optimizeDatabaseClicked();
        const QStringList shown = messages(prompt);
        // Only the last message is compared, since others may come before it.
        EXPECT_EQ(shown.last(), core::DatabaseService::serverNotAvailableText()) << database.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("Не найден файл с базой данных.")));
    }
}

// What the settings window shows for the failures a user can act on.
TEST_F(DatabaseOnFbServer, CreationErrorsAreShownInRussian)
{
    auto& server = fbtest::Server::instance();
    const QString file = server.dataDir() + QStringLiteral("/never.fdb");
    const QString lockedFolder = server.dataDir() + QStringLiteral("/no_writes");
    QDir().mkpath(lockedFolder);
    server.handOver(lockedFolder);
    // Stays in force until the end of the test, so it covers the loop below. It comes after the
    // handover, which deals with the same folder.
    fbtest::DenyWrites noWrites(lockedFolder);
    // Each row breaks one thing only. The third has the right password but a port with no server,
    // and the fourth a working server but a folder closed to writing, so the expected message can
    // come from that cause alone.
    struct Row {
        const char* what;
        QString database;
        QString password;
        QString message;
    } rows[] = {
        {"wrong password", server.dsn(file), QStringLiteral("wrong"),
         QStringLiteral("Неверное имя пользователя или пароль базы данных. Проверьте их на вкладке \"Параметры\".")},
        {"empty password", server.dsn(file), QString(),
         QStringLiteral("Не указан пароль пользователя базы данных. Введите пароль на вкладке \"Параметры\".")},
        {"no server at the port", QStringLiteral("127.0.0.1/%1:%2").arg(fbtest::freeLoopbackPort()).arg(file),
         QString::fromLatin1(TDM::DefaultDbPassword),
         QStringLiteral("Сервер базы данных отказал в подключении: на указанном компьютере и порту не запущен "
                        "сервер Firebird.")},
        {"folder the server may not write", server.dsn(lockedFolder + QStringLiteral("/velmora.fdb")),
         QString::fromLatin1(TDM::DefaultDbPassword),
         QStringLiteral("Нет доступа к файлу базы данных: у сервера нет прав на чтение и запись файла или его "
                        "папки.")},
    };
    // A new window and prompt for each row, so no message or state carries over to the next.
    for (const Row& row : rows) {
        TFormConfigDB form(*dm);
        form.setCreateButtonVisible(true);
        form.databaseEdit()->setText(row.database);
        form.passwordEdit()->setText(row.password);
        ScriptedPrompt prompt(true);
        form.createDatabaseClicked();
        EXPECT_FALSE(form.databaseCreated()) << row.what;
        // The whole list is compared: the user must see this message once and no other.
        EXPECT_EQ(messages(prompt), QStringList{row.message}) << row.what;
    }
    // The first three rows all name this file, and none of their failed attempts may leave it
    // behind.
    EXPECT_FALSE(QFileInfo::exists(file));
}

} // namespace
