// The program entry: single-instance check, title, the data module's creation, the windows of
// the start mode, the message loop, and the data module's end with the packing of the database.
#include "app/CommandLine.h"
#include "app/FormParams.h"
#include "app/FormUser.h"
#include "app/FormUserList.h"
#include "app/Startup.h"
#include "app/UnitDM.h"
#include "kit/ui/prompt.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

// The database settings window. It is wired here as soon as its header is in the tree.
#if __has_include("app/FormConfigDB.h")
#include "app/FormConfigDB.h"
#define VELMORA_HAS_CONFIG_DB 1
#endif
// The main window, likewise.
#if __has_include("app/UMainForm.h")
#include "app/UMainForm.h"
#define VELMORA_HAS_MAIN_WINDOW 1
#endif

namespace {

app::StartupHooks programHooks()
{
    app::StartupHooks hooks;
#ifdef VELMORA_HAS_CONFIG_DB
    hooks.configDbWindow = [](TDM& dm) -> std::unique_ptr<app::IConfigDbWindow> {
        return std::make_unique<app::ConfigDbWindow<TFormConfigDB>>(dm);
    };
    hooks.saveConnectionValues = [](TDM& dm, const TDM::ConnectionValues& values) {
        TFormConfigDB::saveValues(dm, values);
    };
#endif
#ifdef VELMORA_HAS_MAIN_WINDOW
    // The windows of the application core that the main window's actions open.
    auto& forms = mainWindowServices().forms;
    forms.insert(QStringLiteral("TFormUserList"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormUserList(main.dm(), rightEntries(main.actions()), args.owner);
    });
    forms.insert(QStringLiteral("TFormParams"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormParams(main.dm(), args.owner);
    });
#ifdef VELMORA_HAS_CONFIG_DB
    forms.insert(QStringLiteral("TFormConfigDB"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormConfigDB(main.dm(), args.owner);
    });
#endif
    hooks.createMainWindow = [](TDM& dm) -> QWidget* { return new TfrmMain(dm); };
#endif
    // Without TfrmMain in the tree start-up opens a plain main window with the application title.
    return hooks;
}

} // namespace

int main(int argc, char** argv)
{
    // The command-line list is built before anything else runs.
    CommandLineList commandLine = CommandLineList::fromArgv(argc, argv);

    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("3.0.2"));
    const QString programDir = QCoreApplication::applicationDirPath();

    app::SingleInstanceLock instanceLock;
    if (!app::passSingleInstanceCheck(programDir, commandLine, instanceLock))
        return 0;

    kit::ui::setApplicationTitle(QStringLiteral("Система автоматизации Вельмора"));

    int code = 0;
    {
        app::Startup startup(commandLine, programDir, programHooks());
        TDM dm(commandLine, programDir);
        DM = &dm;
        dm.ui().askYesNo = [](const QString& q) { return kit::ui::askYesNo(q); };
        dm.ui().showError = [](const QString& t) { kit::ui::showError(t); };
        dm.ui().terminate = [] { QCoreApplication::exit(1); };

        kit::ui::guarded([&] { startup.createDataModule(dm); });
        QWidget* window = nullptr;
        kit::ui::guarded([&] { window = startup.createWindows(dm); });
        if (window) {
            // The kernel editor is a dialog: its closing (also by Esc) ends the message loop.
            if (auto* dialog = qobject_cast<QDialog*>(window))
                QObject::connect(dialog, &QDialog::finished, &app, &QCoreApplication::quit);
            if (dm.StartMode == 2)
                window->showMaximized();
            else
                window->show();
            code = app.exec();
        }
        startup.closeWindows();
        startup.destroyDataModule(dm);
        if (dm.connected())
            dm.disconnect();
        DM = nullptr;
    }
    return code;
}
