// The program entry: single-instance check, title, the data module's creation, the windows of
// the start mode, the message loop, and the data module's end with the packing of the database.
#include "app/CommandLine.h"
#include "app/Startup.h"
#include "app/UnitDM.h"
#include "kit/ui/prompt.h"

#include <QApplication>
#include <QWidget>

// The database settings window. It is wired here as soon as its header is in the tree.
#if __has_include("app/FormConfigDB.h")
#include "app/FormConfigDB.h"
#define VELMORA_HAS_CONFIG_DB 1
#endif

namespace {

app::StartupHooks programHooks()
{
    app::StartupHooks hooks;
#ifdef VELMORA_HAS_CONFIG_DB
    hooks.configDbWindow = [](TDM& dm) -> std::unique_ptr<app::IConfigDbWindow> {
        return std::make_unique<app::ConfigDbWindow<TFormConfigDB>>(dm);
    };
#endif
    // The main window: until TfrmMain is wired here (hooks.createMainWindow), start-up opens a
    // plain main window with the application title.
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
