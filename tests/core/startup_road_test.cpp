// The first start on a new computer: no database yet, the database settings window makes one,
// the administrator logs in, the main window opens, and closing it packs the database.
#include "core/FormConfigDB.h"
#include "core/FormLogin.h"
#include "core/Startup.h"
#include "kit/fb/fb_server.h"
#include "kit/ui/prompt.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Drives the complete first start through the real windows, once with a database file in the
// program folder and once with a database on a server. Each test queues one answer per expected
// dialog, in the order the dialogs appear: database settings, log-in, workplace registration.
// createDataModule() then runs through them, and the test checks the connection, the user and the
// start mode. Afterwards the main window is opened and closed, the windows are released, the data
// module is shut down and the connection is closed, in that order. The answers must be queued
// before createDataModule(), because the dialogs open inside it.
TEST(StartupRoad, FirstStartCreatesTheDatabaseLogsInAndPacksAtExit)
{
    QTemporaryDir programDir;
    ASSERT_TRUE(programDir.isValid());
    CommandLineList commandLine;
    TDM dm(commandLine, programDir.path());

    core::StartupHooks hooks;
    // Skips the waits of the splash screen so the test does not sit through them.
    hooks.splashPauses = false;
    // The hook supplies the real settings window behind the interface that Startup works with.
    hooks.configDbWindow = [](TDM& d) -> std::unique_ptr<core::IConfigDbWindow> {
        return std::make_unique<core::ConfigDbWindow<TFormConfigDB>>(d);
    };
    core::Startup startup(commandLine, programDir.path(), hooks);

    kit::ui::ScriptedPrompt prompts(true);
    QString offeredDatabase;
    prompts.drive([&](QDialog& d) {
        auto& form = dynamic_cast<TFormConfigDB&>(d);
        // isVisible() is false for a child of a window not yet on screen, so a button that is
        // merely not hidden also counts.
        EXPECT_TRUE(form.createButton()->isVisible() || !form.createButton()->isHidden());
        // Read before the click, while the field still holds the path the window proposed by
        // itself.
        offeredDatabase = form.databaseEdit()->text();
        form.createButton()->click();
    });
    prompts.drive([](QDialog& d) {
        auto& login = dynamic_cast<TFormLogin&>(d);
        // Picks the user by name, as the list's order is not something the test should rely on.
        login.userList()->setCurrentIndex(login.userList()->findText(QStringLiteral("Администратор")));
        login.passwordEdit()->setText(QStringLiteral("1"));
        login.loginButton()->click();
    });
    prompts.drive([](QDialog& d) { d.reject(); });   // workplace registration: later
    startup.createDataModule(dm);

    // Without a database on the command line the window proposes velmora.fdb in the program
    // folder, and the file is created at that place.
    EXPECT_EQ(offeredDatabase, QDir(programDir.path()).filePath(QStringLiteral("velmora.fdb")));
    EXPECT_TRUE(QFileInfo::exists(programDir.filePath(QStringLiteral("velmora.fdb"))));
    ASSERT_TRUE(dm.connected());
    EXPECT_EQ(dm.StartMode, 2);
    EXPECT_EQ(dm.UserID, 1);
    // Zero pending answers means all three dialogs were really opened.
    EXPECT_EQ(prompts.pending(), 0);

    QWidget* main = startup.createWindows(dm);
    ASSERT_NE(main, nullptr);
    main->show();
    main->close();
    startup.closeWindows();
    startup.destroyDataModule(dm);
    // Packing is checked after destroyDataModule(), while the connection itself is still open.
    EXPECT_TRUE(startup.packed());
    EXPECT_TRUE(startup.packedTables().contains(QStringLiteral("TBL_USERS")));
    dm.disconnect();
}

// The same first start with the database on a Firebird server: the user types the server's
// database in the settings window, creates it there, logs in and reaches the main window.
TEST(StartupRoadOnFbServer, CreatesTheDatabaseOnTheServerLogsInAndOpensTheMainWindow)
{
    auto& server = fbtest::Server::instance();
    QTemporaryDir programDir;
    ASSERT_TRUE(programDir.isValid());
    const QString folder = server.dataDir() + QStringLiteral("/road");
    QDir().mkpath(folder);
    server.handOver(folder);
    // The same file has two names here: the server's form, used to connect, and the plain path,
    // used below to check that the file exists.
    const QString database = server.dsn(folder + QStringLiteral("/velmora.fdb"));
    // The address is given at the start already, so the first attempt goes to the server and fails
    // before the settings window opens.
    CommandLineList commandLine(QStringList{QStringLiteral("DBName=") + database});
    TDM dm(commandLine, programDir.path());

    core::StartupHooks hooks;
    hooks.splashPauses = false;
    hooks.configDbWindow = [](TDM& d) -> std::unique_ptr<core::IConfigDbWindow> {
        return std::make_unique<core::ConfigDbWindow<TFormConfigDB>>(d);
    };
    core::Startup startup(commandLine, programDir.path(), hooks);

    kit::ui::ScriptedPrompt prompts(true);
    prompts.drive([&](QDialog& d) {
        // A dynamic_cast to a reference throws when another dialog comes up in this place, so a
        // wrong order of windows fails the test.
        auto& form = dynamic_cast<TFormConfigDB&>(d);
        // Why the connection failed is shown in the window, in words the user can act on.
        EXPECT_TRUE(form.connectionErrorLabel()->text().startsWith(QStringLiteral("Файл базы данных не найден.")))
            << form.connectionErrorLabel()->text().toStdString();
        // Typed again over whatever the window shows, so creation uses exactly this address.
        form.databaseEdit()->setText(database);
        form.createButton()->click();
    });
    prompts.drive([](QDialog& d) {
        auto& login = dynamic_cast<TFormLogin&>(d);
        login.userList()->setCurrentIndex(login.userList()->findText(QStringLiteral("Администратор")));
        login.passwordEdit()->setText(QStringLiteral("1"));
        login.loginButton()->click();
    });
    prompts.drive([](QDialog& d) { d.reject(); });   // workplace registration: later
    startup.createDataModule(dm);

    ASSERT_TRUE(dm.connected());
    // The open connection must carry the server address, not a local path.
    EXPECT_EQ(dm.DBVelmora.params().database, database);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/velmora.fdb")));
    EXPECT_EQ(dm.StartMode, 2);
    EXPECT_EQ(dm.UserID, 1);
    EXPECT_EQ(prompts.pending(), 0);

    QWidget* main = startup.createWindows(dm);
    ASSERT_NE(main, nullptr);
    main->show();
    EXPECT_TRUE(main->isVisible());
    main->close();
    startup.closeWindows();
    // Shut down in the same order as in the local case; here the packing result is not checked.
    startup.destroyDataModule(dm);
    dm.disconnect();
}

} // namespace
