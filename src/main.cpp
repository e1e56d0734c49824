// The program entry: single-instance check, title, the data module's creation, the windows of
// the start mode, the message loop, and the data module's end with the packing of the database.
#include "app/CommandLine.h"
#include "app/CurrentOrder.h"
#include "app/FormConfigDB.h"
#include "app/FormDesktop.h"
#include "app/FormParams.h"
#include "app/FormUser.h"
#include "app/FormUserList.h"
#include "app/PointsTable.h"
#include "app/ProgramSettings.h"
#include "app/ProgramUpdateSteps.h"
#include "app/Startup.h"
#include "app/UMainForm.h"
#include "app/UnitDM.h"
#include "exchange/ServerAddress.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/ui/prompt.h"
#include "ordering/OrderLines.h"
#include "ordering/OrderSending.h"
#include "ordering/OrderingWindows.h"
#include "ordering/UOrderReSelect.h"
#include "ordering/UPriceListGroup.h"
#include "ordering/UnitFormPriceList.h"
#include "ordering/UDataPrices.h"
#include "ordering/UnitFormPrepareOrder.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QProgressBar>
#include <QWidget>

#include <memory>

namespace {

// The modules of the run that live next to the data module: the current order, the price
// data module and the exchange module with its download steps. The exchange module reads the
// main window's settings, so it is made with the main window and ended once that has closed.
struct ProgramModules {
    std::unique_ptr<TCurrentOrder> order;
    std::unique_ptr<TDataPrices> prices;
    std::unique_ptr<TOrderLines> lines;
    // The lost-lines window every reconciliation of the current order shows its lost lines in.
    std::unique_ptr<TfrmReloadUnknownPosition> lostLines;
    std::unique_ptr<DbPointsTable> points;
    std::unique_ptr<TmdConnect> connect;
    std::unique_ptr<ProgramUpdateSteps> steps;

    void endExchange()
    {
        SetTransportHooks({});
        mdConnect = nullptr;
        connect.reset();
        steps.reset();
    }
};

// The main window's progress protocol and progress bar, for the long operations of the
// modules (nothing while there is no main window).
ProgressSink mainWindowProgress()
{
    ProgressSink sink;
    sink.logProgress = [](int kind, const QString& text) {
        if (frmMain)
            frmMain->LogProgress(text, kind);
    };
    sink.progressBar = [](int position, int maximum) {
        if (!frmMain || !frmMain->ProgressBar)
            return;
        // A range of 0 to 0 would turn the bar into a busy indicator: no maximum just empties it.
        if (maximum > 0)
            frmMain->ProgressBar->setRange(0, maximum);
        frmMain->ProgressBar->setValue(maximum > 0 ? position : 0);
    };
    sink.processEvents = [] { QCoreApplication::processEvents(); };
    sink.errorBox = [](const QString& text) { kit::ui::showError(text, frmMain); };
    return sink;
}

TmdConnect* makeExchange(ProgramModules& modules, TDM& dm, TfrmMain& main)
{
    ConnectEnvironment env = ProgramConnectEnvironment(main.settings(), dm, main.TestMode);
    env.progress = [&main](int kind, const QString& text) { main.LogProgress(text, kind); };
    env.progressBar = [&main](int value) { main.ProgressBar->setValue(value); };
    env.parentWindow = &main;
    modules.connect = std::make_unique<TmdConnect>(std::move(env));

    ProgramStepHooks hooks;
    hooks.rebuildPriceCross = [&modules] { modules.prices->MakePriceCross(); };
    hooks.priceFileImported = [&modules] { modules.prices->LastSourceID = -1; };
    hooks.afterRebuild = [&main] { main.BuildPriceGroupBar(); };
    hooks.sendDataToDistrib = [&dm, &main](qint64 distribId) {
        return ordering::SendDataToDistrib(dm, main.settings(), distribId);
    };
    modules.steps = std::make_unique<ProgramUpdateSteps>(*modules.connect, dm.DBVelmora, mainWindowProgress(), hooks);
    modules.connect->setSteps(modules.steps.get());
    mdConnect = modules.connect.get();

    TransportHooks transport;
    transport.settings = [&main] { return ProgramTransportSettings(main.settings()); };
    SetTransportHooks(transport);
    return mdConnect;
}

// What the ordering windows use: the modules of the run, the live settings and the main
// window's commands.
OrderingServices orderingServices(ProgramModules& modules, TDM& dm)
{
    OrderingServices svc;
    svc.dm = &dm;
    svc.prices = modules.prices.get();
    svc.lines = modules.lines.get();
    svc.settings = frmMain ? &frmMain->settings() : nullptr;
    const auto run = [](const char* name) {
        return [name] {
            if (frmMain)
                if (kit::ui::Action* a = frmMain->action(QString::fromLatin1(name)); a && a->isEnabled())
                    a->trigger();
        };
    };
    svc.downloadPrices = [] {
        if (QAction* a = frmMain ? frmMain->updateMenuPrices() : nullptr; a && a->isEnabled())
            a->trigger();
    };
    svc.openCurrentOrder = run("ActCurrentZakaz");
    svc.sendOrder = run("ActSendOrder");
    svc.clearOrder = run("ActClearCurrOrder");
    return svc;
}

app::StartupHooks programHooks(ProgramModules& modules)
{
    app::StartupHooks hooks;
    hooks.configDbWindow = [](TDM& dm) -> std::unique_ptr<app::IConfigDbWindow> {
        return std::make_unique<app::ConfigDbWindow<TFormConfigDB>>(dm);
    };
    hooks.saveConnectionValues = [](TDM& dm, const TDM::ConnectionValues& values) {
        TFormConfigDB::saveValues(dm, values);
    };
    hooks.loadCurrentOrder = [&modules](TDM&) {
        modules.order->LoadOrder(modules.order->GetCurrentOrderID(), true);
        return modules.order->GetCurrentOrderID();
    };

    // The windows of the application core that the main window's actions open.
    MainWindowServices& services = mainWindowServices();
    auto& forms = services.forms;
    forms.insert(QStringLiteral("TFormUserList"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormUserList(main.dm(), rightEntries(main.actions()), args.owner);
    });
    forms.insert(QStringLiteral("TFormParams"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormParams(main.dm(), args.owner);
    });
    forms.insert(QStringLiteral("TFormConfigDB"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormConfigDB(main.dm(), args.owner);
    });
    forms.insert(QStringLiteral("TFormPriceList"), [&modules](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormPriceList(orderingServices(modules, main.dm()), args.groupId, args.distribId, args.owner);
    });
    forms.insert(QStringLiteral("TfrmPriceListGroup"), [&modules](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TfrmPriceListGroup(orderingServices(modules, main.dm()), args.owner);
    });
    services.chooseClearOrder = [](TfrmMain& main) -> std::optional<ClearOrderChoice> {
        TfrmClearCurZakaz dialog(main.dm(), &main);
        if (dialog.showModal() != kit::ui::ModalOk)
            return std::nullopt;
        ClearOrderChoice choice;
        if (dialog.deleteDuplicates())
            choice.mode = ClearOrderChoice::Duplicates;
        else if (dialog.deleteCheckedDistribs()) {
            choice.mode = ClearOrderChoice::Distributors;
            choice.distribCodes = dialog.checkedCodes();
        }
        return choice;
    };
    services.serverAddress = [](TfrmMain& main) {
        return ReadServerAddressSettings(main.dm(), main.settings().userCode(), main.dm().InstallationKey,
                                         main.TestMode);
    };
    services.exchange = [&modules](TfrmMain& main) { return makeExchange(modules, main.dm(), main); };
    services.reloadCurrentOrder = [&modules] { modules.order->LoadOrder(modules.order->GetCurrentOrderID(), true); };
    services.showSendOrderWindow = [&modules](TfrmMain& main) {
        ordering::OrderSendingContext ctx;
        ctx.dm = &main.dm();
        ctx.settings = &main.settings();
        ctx.currentHost = [] { return mdConnect ? LookupHostName(mdConnect->addressing()) : QString(); };
        ordering::PrepareOrderHooks hooks;
        hooks.connect = [] { return mdConnect && mdConnect->Connect(true); };
        hooks.disconnect = [] {
            if (mdConnect)
                mdConnect->Disconnect();
        };
        hooks.reloadOrder = [&modules] { modules.order->LoadOrder(modules.order->GetCurrentOrderID(), true); };
        return ordering::ShowPrepareOrder(ctx, hooks, &main);
    };

    hooks.createMainWindow = [&modules](TDM& dm) -> QWidget* {
        // The hosts the settings window offers come from the store of the opened database.
        mainWindowServices().serverHosts =
            ServerHostChoices(ReadServerAddressSettings(dm, QString(), dm.InstallationKey, IsTestModeRun(dm.commandLine())));
        // The price index of the stored price lists.
        kit::ui::guarded([&modules] { modules.prices->LoadLastPriceLists(); });
        auto* main = new TfrmMain(dm);
        modules.prices->statusLine = [main](const QString& text) { main->SetStatus(text); };
        return main;
    };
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
        ProgramModules modules;
        app::Startup startup(commandLine, programDir, programHooks(modules));
        // "Сохранить текущий заказ как..." hands the order to the global script of the run.
        mainWindowServices().runScriptProcedure = [&startup](const QString& name, int argument) {
            if (app::IGlobalScripter* script = startup.globalScripter())
                script->runProcedure(name, argument);
        };
        // --- the desktop of shortcuts: its window, icons and script icons run by the global
        // script holder ------------------------------------------------------------------------
        mainWindowServices().createDesktop = [&startup](TfrmMain& main) -> QWidget* {
            InstallDesktopDragSources(main);
            return new TFormDesktop(main, [&startup](const QString& text) {
                app::IGlobalScripter* script = startup.globalScripter();
                if (!script)
                    throw std::runtime_error("Глобальный модуль сценариев не загружен.");
                script->runScriptText(text);
            });
        };
        mainWindowServices().loadShortcuts = [](TfrmMain& main) {
            if (auto* desktop = qobject_cast<TFormDesktop*>(main.desktop()))
                desktop->LoadShortcuts();
        };
        mainWindowServices().saveShortcuts = [](TfrmMain& main) {
            if (auto* desktop = qobject_cast<TFormDesktop*>(main.desktop()))
                desktop->SaveShortcuts();
        };
        TDM dm(commandLine, programDir);
        DM = &dm;
        modules.order = std::make_unique<TCurrentOrder>(dm);
        modules.prices = std::make_unique<TDataPrices>(dm, *modules.order, mainWindowProgress());
        modules.lines = std::make_unique<TOrderLines>(dm, *modules.order, modules.prices.get());
        modules.lostLines = std::make_unique<TfrmReloadUnknownPosition>(orderingServices(modules, dm));
        modules.order->setLostLinesView(modules.lostLines.get());
        modules.points = std::make_unique<DbPointsTable>(dm);
        mainWindowServices().pointsTable = modules.points.get();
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
        modules.endExchange();
        mainWindowServices().runScriptProcedure = nullptr;
        startup.destroyDataModule(dm);
        mainWindowServices().pointsTable = nullptr;
        modules.points.reset();
        modules.order->setLostLinesView(nullptr);
        modules.lostLines.reset();
        modules.lines.reset();
        modules.prices.reset();
        modules.order.reset();
        if (dm.connected())
            dm.disconnect();
        DM = nullptr;
    }
    return code;
}
