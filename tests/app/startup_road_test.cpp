// The first start on a new computer: no database yet, the database settings window makes one,
// the administrator logs in, the main window opens, and closing it packs the database.
#include "app/FormConfigDB.h"
#include "app/FormLogin.h"
#include "app/Startup.h"
#include "kit/ui/prompt.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Queues answers for three modal dialogs, then drives the startup object from createDataModule to
// destroyDataModule in an empty temporary directory. The handlers must be queued first, in the
// order the dialogs appear, because createDataModule runs through them before it returns. The
// packing results are read once the data module has been torn down.
TEST(StartupRoad, FirstStartCreatesTheDatabaseLogsInAndPacksAtExit)
{
    QTemporaryDir programDir;
    ASSERT_TRUE(programDir.isValid());
    CommandLineList commandLine;
    TDM dm(commandLine, programDir.path());

    app::StartupHooks hooks;
    hooks.splashPauses = false;
    hooks.configDbWindow = [](TDM& d) -> std::unique_ptr<app::IConfigDbWindow> {
        return std::make_unique<app::ConfigDbWindow<TFormConfigDB>>(d);
    };
    app::Startup startup(commandLine, programDir.path(), hooks);

    kit::ui::ScriptedPrompt prompts(true);
    QString offeredDatabase;
    // The reference cast throws std::bad_cast if a different dialog arrives first, so the order of
    // the script is itself checked.
    prompts.drive([&](QDialog& d) {
        auto& form = dynamic_cast<TFormConfigDB&>(d);
        EXPECT_TRUE(form.createButton()->isVisible() || !form.createButton()->isHidden());
        // Kept outside the handler so the proposed path can be compared after startup returns.
        offeredDatabase = form.databaseEdit()->text();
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

    EXPECT_EQ(offeredDatabase, QDir(programDir.path()).filePath(QStringLiteral("velmora.fdb")));
    EXPECT_TRUE(QFileInfo::exists(programDir.filePath(QStringLiteral("velmora.fdb"))));
    ASSERT_TRUE(dm.connected());
    EXPECT_EQ(dm.StartMode, 2);
    EXPECT_EQ(dm.UserID, 1);
    // Nothing left in the queue means each scripted dialog was really shown.
    EXPECT_EQ(prompts.pending(), 0);

    QWidget* main = startup.createWindows(dm);
    // Fatal rather than EXPECT, since the pointer is dereferenced next.
    ASSERT_NE(main, nullptr);
    main->show();
    main->close();
    startup.closeWindows();
    startup.destroyDataModule(dm);
    EXPECT_TRUE(startup.packed());
    EXPECT_TRUE(startup.packedTables().contains(QStringLiteral("TBL_USERS")));
    dm.disconnect();
}

} // namespace
