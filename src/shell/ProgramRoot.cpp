// The composition root: the modules of the run, the services of the windows, the hooks of
// start-up, the top-level catch of the event loop and the end of the program on SIGTERM.
#include "shell/ProgramRoot.h"

#include "core/CurrentOrder.h"
#include "exchange/ConnectionLog.h"
#include "core/EngineErrorText.h"
#include "core/FormConfigDB.h"
#include "shell/FormDesktop.h"
#include "core/FormParams.h"
#include "core/FormUserList.h"
#include "shell/InventoryWiring.h"
#include "shell/InvoiceWiring.h"
#include "core/PointCodes.h"
#include "core/PointsTable.h"
#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/ReportScriptEvaluator.h"
#include "core/ScriptReportExport.h"
#include "core/ScriptBindings.h"
#include "core/ReportServices.h"
#include "shell/RegistryBrakWiring.h"
#include "core/ProgramFile.h"
#include "core/ProgramSettings.h"
#include "backoffice/DBFScript.h"
#include "backoffice/PriceExport.h"
#include "backoffice/frmSetFasovka.h"
#include "exchange/VersionCheck.h"
#include "exchange/ProgramUpdateSteps.h"
#include "shell/UMainForm.h"
#include "core/UnitDM.h"
#include "core/frmSelPointCode.h"
#include "exchange/Advertising.h"
#include "exchange/FormHelpNeed.h"
#include "exchange/FormRegistration.h"
#include "exchange/ReferenceSteps.h"
#include "exchange/ServerAddress.h"
#include "exchange/frmSelFormScriptsToUpdate.h"
#include "exchange/frmStorageForms.h"
#include "shell/AssortWiring.h"
#include "shell/AnalysisWiring.h"
#include "shell/DefectureWiring.h"
#include "shell/StockDocumentsWiring.h"
#include "shell/StockWiring.h"
#include "exchange/UDataConnect.h"
#include "exchange/MailExchange.h"
#include "exchange/OrderDocument.h"
#include "exchange/frmEMailList.h"
#include "exchange/frmRuleList.h"
#include "shell/UConfigForm.h"
#include "exchange/Utils.h"
#include "kit/fb/error.h"
#include "kit/ui/actions.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"
#include "kit/ui/text_guard.h"
#include "ordering/DistribPointCodes.h"
#include "ordering/FormFeatured.h"
#include "ordering/FormTradeNameError.h"
#include "ordering/OrderLines.h"
#include "ordering/OrderSending.h"
#include "ordering/OrderingWindows.h"
#include "ordering/UDataPrices.h"
#include "ordering/UOrderReSelect.h"
#include "ordering/UPriceListGroup.h"
#include "ordering/UnitFormPrepareOrder.h"
#include "ordering/UnitFormPriceList.h"
#include "ordering/frmArhiveZakaz.h"
#include "ordering/frmDefecturaDistribsByPoint.h"
#include "ordering/frmDistribConfig.h"
#include "ordering/frmDistribData.h"
#include "ordering/frmDistribInfo.h"
#include "ordering/frmEditComment.h"
#include "ordering/frmListPriceGroups.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>
#include <QScopeGuard>
#include <QTranslator>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace shell {

// The start-up pieces of the core this root drives.
using core::ConfigDbWindow;
using core::IConfigDbWindow;
using core::IGlobalScripter;
using core::SingleInstanceLock;
using core::passSingleInstanceCheck;
using core::Startup;
using core::StartupHooks;

QString NotBuiltHint()
{
    return QStringLiteral("недоступно в этой версии программы");
}

// --- the top-level catch --------------------------------------------------------------------

namespace {

// After the main window shows: the first paint comes before the read of the name index.
constexpr int kNameIndexDelayMs = 200;

std::function<void(const std::exception&)>& lostConnectionHandler()
{
    static std::function<void(const std::exception&)> handler;
    return handler;
}

bool isLostConnection(const std::exception& e)
{
    const auto* db = dynamic_cast<const kit::fb::Error*>(&e);
    return db && db->isLostConnection();
}

// The filter of kit::ui::reportException: a lost connection that no data-module helper has
// asked about yet goes to the lost-connection handler; one already answered needs no second box.
bool takeLostConnection(const std::exception& e)
{
    if (!isLostConnection(e))
        return false;
    const auto& db = static_cast<const kit::fb::Error&>(e);
    if (!db.handled() && lostConnectionHandler())
        lostConnectionHandler()(e);
    return db.handled() || lostConnectionHandler();
}

} // namespace

void SetLostConnectionHandler(std::function<void(const std::exception&)> handler)
{
    lostConnectionHandler() = std::move(handler);
    kit::ui::setExceptionFilter(lostConnectionHandler() ? kit::ui::ExceptionFilter(takeLostConnection)
                                                        : kit::ui::ExceptionFilter());
}

void ReportEscapedException(const std::exception& e)
{
    try {
        kit::ui::reportException(e, kit::ui::mainWindow());
    } catch (const std::exception& inner) {
        // Nobody could be asked (offscreen without a script): the text goes to the log.
        qCritical("%s | %s", e.what(), inner.what());
    }
}

QTranslator* InstallRussianQtTexts(QCoreApplication& app)
{
    // The standard dialogs (file choice, colour, print) and buttons speak Russian like the rest
    // of the program; without the translations installed they stay in English.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

ProgramApplication::ProgramApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // Date editors, calendars and the standard dialogs show Russian dates and month names
    // whatever the machine's locale.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    InstallRussianQtTexts(*this);
}

namespace {
std::atomic<int> g_escapedExceptions{0};
}

int ProgramApplication::escapedExceptions()
{
    return g_escapedExceptions.load();
}

bool ProgramApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ++g_escapedExceptions;
        ReportEscapedException(e);
    } catch (...) {
        ++g_escapedExceptions;
        ReportEscapedException(std::runtime_error("Непредвиденная ошибка программы."));
    }
    return false;
}

// --- the modules of the run ------------------------------------------------------------------

struct ProgramRoot::Modules {
    std::unique_ptr<TCurrentOrder> order;
    std::unique_ptr<TDataPrices> prices;
    std::unique_ptr<TOrderLines> lines;
    // The lost-lines window every reconciliation of the current order shows its lost lines in.
    std::unique_ptr<TfrmReloadUnknownPosition> lostLines;
    std::unique_ptr<DbPointsTable> points;
    std::unique_ptr<IPointCodeSource> pointCodes;
    std::unique_ptr<DialogPointCodePicker> pointCodePicker;
    // The comment dialog of the sending window (its history lives for the whole run).
    std::unique_ptr<ordering::TfrmEditComment> comments;
    std::unique_ptr<TmdConnect> connect;
    std::unique_ptr<ProgramUpdateSteps> steps;
    // The mail part of the exchange module, and the queue the mailed order copies go to.
    std::unique_ptr<TMailExchange> mail;
    struct MailQueue : ordering::IMailQueue {
        explicit MailQueue(Modules* owner) : modules(owner) {}
        Modules* modules;
        void queueMail(const QString& subject, const QString& recipient, const QString& body,
                       const QString& attachmentPath) override
        {
            if (!modules->mail)
                throw std::runtime_error(MsgNoServerConnection.toStdString());
            modules->mail->QueueLetter(subject, recipient, body, attachmentPath);
        }
    } mailQueue{this};
    // The invoice window's part of a load from the server.
    std::unique_ptr<ProgramLoadedInvoiceWindow> loadedInvoices;
    // The report functions and variables, and the print menus' commands.
    std::unique_ptr<TReportServices> reports;

    void endExchange()
    {
        SetTransportHooks({});
        mdConnect = nullptr;
        connect.reset();
        steps.reset();
        mail.reset();
        loadedInvoices.reset();
    }
};

namespace {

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
    sink.cancelRequested = [] { return frmMain && frmMain->cancelRequested(); };
    sink.offerCancel = [](bool on) {
        if (frmMain)
            frmMain->OfferCancel(on);
    };
    return sink;
}

// Runs a command of the main window as a click would (nothing while it is disabled; the hint
// when the user has no right to it).
std::function<void()> mainAction(const char* name)
{
    return [name] {
        if (!frmMain || !frmMain->allowed(QString::fromLatin1(name)))
            return;
        if (kit::ui::Action* a = frmMain->action(QString::fromLatin1(name)); a && a->isEnabled())
            a->trigger();
    };
}

// A chain point's orders of one day, for the order archive's "Обновить": through the exchange
// module's connection; without one nothing is loaded.
void LoadChainPointOrdersOfDay(int serverPointId, const QDate& day)
{
    if (!mdConnect || !mdConnect->Connect(false))
        return;
    // The download's status line and progress bar belong to it: they do not outlive it.
    const auto clear = qScopeGuard([] {
        if (frmMain)
            frmMain->SetStatus(QString());
        mainWindowProgress().progressBar(0, 0);
    });
    try {
        mdConnect->LoadPointOrdersOfDay(serverPointId, day);
    } catch (...) {
        mdConnect->Disconnect();
        throw;
    }
    mdConnect->Disconnect();
}

// The platform's point list, fetched through the exchange module's connection.
class ExchangePointCodes : public IPointCodeSource {
public:
    // The raw reply of "point_codes" with the given query appended; nothing without a connection.
    static std::optional<QByteArray> fetch(const QString& query)
    {
        if (!mdConnect || !mdConnect->Connect(true))
            return std::nullopt;
        QByteArray reply;
        try {
            HttpGetStream(mdConnect->scriptUrl(QStringLiteral("point_codes")) + query, reply);
        } catch (...) {
            mdConnect->Disconnect();
            throw;
        }
        mdConnect->Disconnect();
        return reply;
    }

    QStringList fetchPointList() override
    {
        std::optional<QByteArray> reply;
        kit::ui::guarded([&] { reply = fetch(QStringLiteral("&distrib_code=TEST")); }, kit::ui::mainWindow());
        if (!reply)
            return {};
        // The platform answers in Windows-1251: read as UTF-8, its Russian became question marks.
        return SplitReplyLines(ordering::DecodePointCodeList(*reply));
    }
};

} // namespace

namespace {

// How the distributor settings fetch a point-code list: the library of the distributor, then
// "point_codes" with the distributor's code through the exchange module's connection.
ordering::PointCodeFetch DistributorPointCodeFetch()
{
    ordering::PointCodeFetch fetch;
    if (frmMain) {
        fetch.userCode = frmMain->settings().userCode();
        fetch.emailUser = frmMain->settings().eMailUser();
    }
    fetch.server = [](const QString& distribCode) -> std::optional<QString> {
        const std::optional<QByteArray> reply =
            ExchangePointCodes::fetch(QStringLiteral("&distrib_code=") + QString::fromLatin1(QUrl::toPercentEncoding(distribCode)));
        if (!reply)
            return std::nullopt;
        return ordering::DecodePointCodeList(*reply);
    };
    return fetch;
}

} // namespace

// --- the root ---------------------------------------------------------------------------------

ProgramRoot::ProgramRoot(CommandLineList& commandLine, const QString& programDir, ProgramRootOptions options)
    : m_commandLine(commandLine), m_programDir(programDir), m_options(options),
      m_modules(std::make_unique<Modules>())
{
    m_dm = std::make_unique<TDM>(commandLine, programDir);
    TDM& dm = *m_dm;
    DM = &dm;
    Modules& m = *m_modules;
    m.order = std::make_unique<TCurrentOrder>(dm);
    m.prices = std::make_unique<TDataPrices>(dm, *m.order, mainWindowProgress());
    m.lines = std::make_unique<TOrderLines>(dm, *m.order, m.prices.get());
    m.lostLines = std::make_unique<TfrmReloadUnknownPosition>(orderingServices());
    m.order->setLostLinesView(m.lostLines.get());
    m.points = std::make_unique<DbPointsTable>(dm);
    m.pointCodes = std::make_unique<ExchangePointCodes>();
    m.pointCodePicker = std::make_unique<DialogPointCodePicker>();

    dm.ui().askYesNo = [](const QString& q) { return kit::ui::askYesNo(q); };
    dm.ui().showError = [](const QString& t) { kit::ui::showError(t); };
    dm.ui().terminate = [] { QCoreApplication::exit(1); };
    // A lost connection met outside the data module's helpers asks the same question.
    SetLostConnectionHandler([this](const std::exception& e) {
        try {
            m_dm->raiseDbError(static_cast<const kit::fb::Error&>(e));
        } catch (const kit::fb::Error&) {
        }
    });

    // Database errors reach the user as Russian sentences; the engine's texts go to the exchange log.
    core::SetEngineErrorLog([](const QString& line) { ConnectionLog::instance().addInetLog(line); });
    kit::ui::setExceptionText([](const std::exception& e) { return core::EngineErrorText(e); });
    kit::ui::setMessageTextFilter([](const QString& text) { return core::PersonText(text); });
    kit::ui::installTextGuard();

    // Reports: the print menus open, design and download templates through these.
    ReportEnvironment reports;
    reports.dm = &dm;
    reports.settings = []() -> const ProgramSettings* { return frmMain ? &frmMain->settings() : nullptr; };
    reports.downloadPrintForm = [&m](std::int64_t id, const QString& target) -> std::optional<bool> {
        if (!m.steps || !mdConnect)
            throw std::runtime_error(MsgNoServerConnection.toStdString());
        if (!mdConnect->Connect(true))
            return std::nullopt;
        bool stored = false;
        try {
            stored = m.steps->catalogue().DownloadPrintForm(int(id), target);
        } catch (...) {
            mdConnect->Disconnect();
            throw;
        }
        mdConnect->Disconnect();
        return stored;
    };
    // The scripts' mail functions: a mail pass, and a letter stored and sent at once.
    reports.checkMail = [](bool receive, bool send) {
        if (!mdConnect)
            throw std::runtime_error(MsgNoServerConnection.toStdString());
        mdConnect->MailExchange(receive, send);
    };
    reports.sendMail = [&m](const QString& subject, const QString& to, const QString& body, const QString& attachment) {
        m.mailQueue.queueMail(subject, to, body, attachment);
    };
    // Memo expressions and template scripts run on the program's script engine, which sees the
    // functions and classes the program registers for all scripts.
    reports.evaluator = [&dm] { return std::make_shared<ReportScriptEvaluator>(programScriptUnit(), ScriptTimeLimitMs(dm)); };
    // Scripts write dBase files with the same writer as the price export.
    RegisterDbfScriptClass(programScriptUnit());
    m.reports = std::make_unique<TReportServices>(std::move(reports));
    // Scripts export reports: the templates of the Forms folder with the shared variables and
    // the report functions.
    ScriptReportExportHooks exportHooks;
    exportHooks.formsFolder = [this] { return QDir(m_dm->programDir()).filePath(QStringLiteral("Forms")); };
    exportHooks.bind = [&m](kit::report::Report& r) {
        if (m.reports)
            m.reports->RegisterReportFunctions(r);
    };
    RegisterReportExportFunction(programScriptUnit(), std::move(exportHooks));
    PrintMenuServices printMenu = m.reports->MenuServices();
    // "Открыть список форм для загрузки": the catalogue's tab (tag -1), made when missing.
    printMenu.openFormCatalogue = [] {
        if (!frmMain || !frmMain->allowed(QStringLiteral("ActSetting")))
            return;
        kit::ui::AppStartCursor busy;
        if (!frmMain->FindFormTab(QStringLiteral("TfrmStorageForms"), true, -1))
            frmMain->OpenFormInTab(QStringLiteral("TfrmStorageForms"), -1);
    };
    SetPrintMenuServices(printMenu);

    makeStartupHooks();
    wireMainWindowServices();
    m_startup = std::make_unique<Startup>(commandLine, programDir, m_hooks);
    wireSharedWindows();
}

void ProgramRoot::wireSharedWindows()
{
    WireDefectureSharedWindows(*m_startup);
    WireStockDocumentSharedWindows(*m_startup);
    // The inventory's packing dialog is made with the other shared windows at start-up.
    m_startup->setSharedWindowMaker(QStringLiteral("TfrmSetFasovka"), [](TDM&) -> QObject* { return MakeSharedSetFasovka(); });
}

ProgramRoot::~ProgramRoot()
{
    finish();
}

TDM& ProgramRoot::dm() { return *m_dm; }
Startup& ProgramRoot::startup() { return *m_startup; }
TCurrentOrder& ProgramRoot::currentOrder() { return *m_modules->order; }
TDataPrices& ProgramRoot::prices() { return *m_modules->prices; }
MainWindowServices& ProgramRoot::mainServices() { return mainWindowServices(); }
StartupHooks& ProgramRoot::startupHooks() { return m_hooks; }
TfrmMain* ProgramRoot::mainWindow() const { return frmMain; }

QWidget* ProgramRoot::start()
{
    // The start-up object was made with the hooks as they were; a test may have changed them.
    m_startup = std::make_unique<Startup>(m_commandLine, m_programDir, m_hooks);
    wireSharedWindows();
    kit::ui::guarded([this] { m_startup->createDataModule(*m_dm); });
    QWidget* window = nullptr;
    kit::ui::guarded([&] { window = m_startup->createWindows(*m_dm); });
    if (m_dm->connected() && !m_modules->comments)
        m_modules->comments = std::make_unique<ordering::TfrmEditComment>(*m_dm, frmMain);
    ordering::frmEditComment = m_modules->comments.get();
    return window;
}

int ProgramRoot::exec(QApplication& app, QWidget* window)
{
    if (!window)
        return 0;
    // The kernel editor is a dialog: its closing (also by Esc) ends the message loop.
    if (auto* dialog = qobject_cast<QDialog*>(window))
        QObject::connect(dialog, &QDialog::finished, &app, &QCoreApplication::quit);
    if (m_dm->StartMode == 2)
        window->showMaximized();
    else
        window->show();
    return app.exec();
}

namespace {

// The engine's detach has been seen to spin for ever (at full CPU, reading the lock folder's
// monitor file) after a SIGTERM came while the log-in dialog was open. The data module commits
// its work before it detaches, so a detach that has not returned by the deadline ends the
// process rather than leave it hanging; the engine treats it like any ended process.
class EndDeadline {
public:
    explicit EndDeadline(int seconds)
        : m_thread([this, seconds] {
              std::unique_lock lock(m_mutex);
              if (!m_ended.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
                  std::fprintf(stderr, "Ядро базы данных не отключилось за %d с; программа завершена, все данные "
                                       "были сохранены до отключения.\n", seconds);
                  std::fflush(stderr);
                  std::_Exit(0);
              }
          })
    {
    }
    ~EndDeadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }
    EndDeadline(const EndDeadline&) = delete;
    EndDeadline& operator=(const EndDeadline&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;   // last: starts once the rest is made
};

} // namespace

void ProgramRoot::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    Modules& m = *m_modules;
    ordering::frmEditComment = nullptr;
    m.comments.reset();
    m_startup->closeWindows();
    m.endExchange();
    mainWindowServices() = MainWindowServices{};
    kit::ui::guarded([this] { m_startup->destroyDataModule(*m_dm); });
    SetPrintMenuServices({});
    m.reports.reset();
    m.order->setLostLinesView(nullptr);
    m.lostLines.reset();
    m.lines.reset();
    m.prices.reset();
    m.order.reset();
    // The points window's transaction belongs to this attachment: it ends before the detach
    // (the data module goes before the modules when the root is destroyed).
    if (m.points)
        m.points->release();
    SetLostConnectionHandler({});
    kit::ui::setExceptionText({});
    kit::ui::setMessageTextFilter({});
    core::SetEngineErrorLog({});
    if (m_dm->connected()) {
        EndDeadline deadline(m_options.detachDeadlineSeconds);
        kit::ui::guarded([this] { m_dm->disconnect(); });
    }
    DM = nullptr;
}

TmdConnect* ProgramRoot::makeExchange(TfrmMain& main)
{
    Modules& m = *m_modules;
    TDM& dm = *m_dm;
    ConnectEnvironment env = ProgramConnectEnvironment(main.settings(), dm, main.TestMode);
    env.progress = [&main](int kind, const QString& text) { main.LogProgress(text, kind); };
    env.progressBar = [&main](int value) { main.ProgressBar->setValue(value); };
    env.parentWindow = &main;
    // The reference downloads: the bar with its maximum, turns of the event loop, the notice of
    // new refusals and the status line.
    env.progressRange = mainWindowProgress().progressBar;
    env.processEvents = [] { QCoreApplication::processEvents(); };
    env.actionNotice = [&main](const QString& action, const QString& caption, const QString& title,
                               const QString& text) { main.ShowActionNotice(action, caption, title, text); };
    env.resetStatus = [&main] { main.SetStatus(QString()); };
    // Invoices from the server: the status line, the global script's hook after a load and the
    // invoice window's part.
    env.invoices.status = [&main](const QString& text) { main.SetStatus(text); };
    env.invoices.runScriptHook = [this](const QString& name, int argument) {
        if (IGlobalScripter* script = m_startup->globalScripter())
            script->runProcedure(name, argument);
    };
    m.loadedInvoices = std::make_unique<ProgramLoadedInvoiceWindow>(main);
    env.invoices.window = m.loadedInvoices.get();
    env.status = [&main](const QString& text) { main.SetStatus(text); };
    m.connect = std::make_unique<TmdConnect>(std::move(env));

    ProgramStepHooks hooks;
    hooks.rebuildPriceCross = [&m] { m.prices->MakePriceCross(); };
    hooks.rebuildChangedPriceCross = [&m](const std::vector<int>& distribIds) { m.prices->MakePriceCross(distribIds); };
    hooks.rebuildTransaction = [&dm] { return dm.Tr.get(); };
    hooks.priceFileImported = [&m] { m.prices->PriceListTakenIn(); };
    hooks.afterRebuild = [&main] { main.BuildPriceGroupBar(); };
    hooks.sendDataToDistrib = [&dm, &main](qint64 distribId) {
        return ordering::SendDataToDistrib(dm, main.settings(), distribId);
    };
    hooks.programFiles.programPath = QCoreApplication::applicationFilePath();
    hooks.programFiles.programDir = m_programDir;
    hooks.programFiles.version = ProgramFileVersion();
    hooks.programFiles.libraryVersion = [](const QString& path) { return ConnectorFileVersion(path); };
    MailEnvironment mailEnv;
    mailEnv.db = &dm.DBVelmora;
    mailEnv.settings = [&main, &dm] { return ProgramMailSettings(main.settings(), dm.commandLine()); };
    mailEnv.progress = [&main](int kind, const QString& text) { main.LogProgress(text, kind); };
    mailEnv.progressRange = mainWindowProgress().progressBar;
    mailEnv.status = [&main](const QString& text) { main.SetStatus(text); };
    mailEnv.statusDetail = [&main](const QString& text, const QString& detail) { main.SetStatus(text, detail); };
    mailEnv.processEvents = [] { QCoreApplication::processEvents(); };
    mailEnv.rulesTransaction = [&m] { return m.connect ? m.connect->TrWorkEMLRules.get() : nullptr; };
    mailEnv.writeOrderDocument = [&dm](const QByteArray& xml) { WriteOrderDocument(dm.DBVelmora, xml); };
    m.mail = std::make_unique<TMailExchange>(std::move(mailEnv));
    m.connect->attachMail(m.mail.get());

    m.steps = std::make_unique<ProgramUpdateSteps>(*m.connect, dm.DBVelmora, mainWindowProgress(), hooks);
    m.connect->setSteps(m.steps.get());
    mdConnect = m.connect.get();

    TransportHooks transport;
    transport.settings = [&main] { return ProgramTransportSettings(main.settings()); };
    SetTransportHooks(transport);
    // A rebuild of the consolidated price rows that an error or a kill cut short runs before
    // anything else uses them.
    kit::ui::guarded([&m] { m.steps->RebuildPriceCrossIfMarked(); });
    return mdConnect;
}

OrderingServices ProgramRoot::orderingServices()
{
    Modules& m = *m_modules;
    OrderingServices svc;
    svc.dm = m_dm.get();
    svc.prices = m.prices.get();
    svc.lines = m.lines.get();
    svc.settings = frmMain ? &frmMain->settings() : nullptr;
    svc.downloadPrices = [] {
        if (QAction* a = frmMain ? frmMain->updateMenuPrices() : nullptr; a && a->isEnabled())
            a->trigger();
    };
    svc.openCurrentOrder = mainAction("ActCurrentZakaz");
    svc.sendOrder = mainAction("ActSendOrder");
    svc.clearOrder = mainAction("ActClearCurrOrder");
    svc.openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    // The distributor's card, modal over the price window.
    svc.distribCard = [this](int distribId) {
        TfrmDistribData card(*m_dm, distribId, [](const QUrl& url) { QDesktopServices::openUrl(url); },
                             kit::ui::mainWindow());
        card.showModal();
    };
    // "Настройки поставщиков": the settings tab (tag -1), activated when open.
    svc.distribSettings = [] {
        if (!frmMain || !frmMain->allowed(QStringLiteral("ActSetting")))
            return;
        kit::ui::AppStartCursor busy;
        if (!frmMain->FindFormTab(QStringLiteral("TfrmDistribConfig"), true, -1))
            frmMain->OpenFormInTab(QStringLiteral("TfrmDistribConfig"), -1);
    };
    svc.expectedGoods = [this](const QString& name) {
        kit::ui::guarded([&] { RunExpectedGoodsEntry(*m_dm, name, kit::ui::mainWindow()); }, kit::ui::mainWindow());
    };
    svc.reportError = [this](const WrongPositionRow& row) {
        kit::ui::guarded(
            [&] {
                const ProgramSettings* settings = frmMain ? &frmMain->settings() : nullptr;
                auto value = [settings](const char* key) {
                    return settings ? settings->value(settings::Params, QString::fromLatin1(key)) : QString();
                };
                TFormTradeNameError dialog(row, value("OrgPhone"), value("UserCode"), value("NameApt"),
                                           [](const WrongPositionReport& report) {
                                               if (!mdConnect)
                                                   throw std::runtime_error(MsgNoServerConnection.toStdString());
                                               PostWrongPositionReport(*mdConnect, report);
                                           },
                                           kit::ui::mainWindow());
                dialog.showModal();
            },
            kit::ui::mainWindow());
    };
    return svc;
}

ordering::OrderSendingContext ProgramRoot::sendingContext(TfrmMain& main)
{
    ordering::OrderSendingContext ctx;
    ctx.dm = m_dm.get();
    ctx.settings = &main.settings();
    ctx.currentHost = [] { return mdConnect ? LookupHostName(mdConnect->addressing()) : QString(); };
    ctx.clock = [] { return QDateTime::currentDateTime(); };
    ctx.mail = &m_modules->mailQueue;
    return ctx;
}

ordering::PrepareOrderHooks ProgramRoot::prepareOrderHooks()
{
    ordering::PrepareOrderHooks hooks;
    // A failed dial-up raises: the window gets the message and a refused connection, never
    // the exception.
    hooks.connect = [] {
        bool connected = false;
        kit::ui::guarded([&] { connected = mdConnect && mdConnect->Connect(true); }, kit::ui::mainWindow());
        return connected;
    };
    hooks.disconnect = [] {
        if (mdConnect)
            kit::ui::guarded([] { mdConnect->Disconnect(); });
    };
    hooks.reloadOrder = [this] { m_modules->order->LoadOrder(m_modules->order->GetCurrentOrderID(), true); };
    hooks.commentDialog = m_modules->comments.get();
    hooks.today = [] { return QDate::currentDate(); };
    // The freshness marker: the client configuration list of the last price-list step.
    hooks.freshnessList = [this] { return m_modules->steps ? m_modules->steps->lastClientConfig() : QStringList(); };
    return hooks;
}

void ProgramRoot::makeStartupHooks()
{
    Modules& m = *m_modules;
    m_hooks.splashPauses = m_options.splashPauses;
    m_hooks.configDbWindow = [](TDM& dm) -> std::unique_ptr<IConfigDbWindow> {
        return std::make_unique<ConfigDbWindow<TFormConfigDB>>(dm);
    };
    m_hooks.saveConnectionValues = [](TDM& dm, const TDM::ConnectionValues& values) {
        TFormConfigDB::saveValues(dm, values);
    };
    m_hooks.loadCurrentOrder = [&m](TDM&) {
        m.order->LoadOrder(m.order->GetCurrentOrderID(), true);
        return m.order->GetCurrentOrderID();
    };
    m_hooks.createMainWindow = [this, &m](TDM& dm) -> QWidget* {
        // The hosts the settings window offers come from the store of the opened database.
        mainWindowServices().serverHosts =
            ServerHostChoices(ReadServerAddressSettings(dm, QString(), dm.InstallationKey, IsTestModeRun(dm.commandLine())));
        // The price index of the stored price lists.
        kit::ui::guarded([&m] { m.prices->LoadLastPriceLists(); });
        // The pictures of the shared grid painter: the vital-drug and extra-information marks.
        SetGridImages({VitalDrugIcon(), ExtraInfoIcon()});
        auto* main = new TfrmMain(dm);
        m.prices->statusLine = [main](const QString& text) { main->SetStatus(text); };
        // The search index of the price-list names is read once the main window is on screen, in
        // a thread of its own (the kept file, else the index published with the rows, else a read
        // of all the consolidated rows); a search typed before it is in waits for that read rather
        // than fetching the same rows beside it. From then on it follows the rebuilds of the rows
        // that other workplaces on the same database make.
        QTimer::singleShot(kNameIndexDelayMs, main, [&m] {
            kit::ui::guarded([&m] { m.prices->StartNameIndexRead(); });
            kit::ui::guarded([&m] { m.prices->FollowPriceChanges(); });
        });
        return main;
    };
}

void ProgramRoot::wireMainWindowServices()
{
    Modules& m = *m_modules;
    MainWindowServices& services = mainWindowServices();
    services = MainWindowServices{};

    // The windows of the application core that the main window's actions open.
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
    forms.insert(QStringLiteral("TFormPriceList"), [this](TfrmMain&, const FormArgs& args) -> kit::ui::Form* {
        return new TFormPriceList(orderingServices(), args.groupId, args.distribId, args.owner);
    });
    forms.insert(QStringLiteral("TfrmListPriceGroups"), [&m](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TfrmListPriceGroups(main.dm(), m.prices.get(), args.owner);
    });
    forms.insert(QStringLiteral("TFormFeatured"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TFormFeatured(main.dm(), args.owner);
    });
    forms.insert(QStringLiteral("TfrmPriceListGroup"), [this](TfrmMain&, const FormArgs& args) -> kit::ui::Form* {
        return new TfrmPriceListGroup(orderingServices(), args.owner);
    });
    // Shortage lists and their lines.
    WireDefectureForms(forms, [this] { return orderingServices(); });
    // The incoming invoice window and the hook that opens an invoice at a line.
    WireInvoiceForms(forms, services.links);
    // The assortment structure and its calculations.
    WireAssortForms(forms, [this] { return orderingServices(); });
    // Sales and stock analyses, purchases by goods, user reports, the trading terminal.
    WireAnalysisForms(forms, [this] { return orderingServices(); }, [&m] { return m.order->IsCurrentOrderEmpty(); });
    // Stock documents: the list, outgoing documents, the sales journal and the label windows.
    WireStockDocumentForms(services, [&m] {
        if (m.prices)
            m.prices->LastSourceID = 0;
    });
    // The stock browser, goods history, card index, production, reasons, counterparties, sales.
    WireStockForms(forms, services.links, [this] { return orderingServices(); });
    // Inventory sheets: "Инвентаризация" and the sheet window.
    WireInventory(services);
    // The price registry, the rejected batches and their reports.
    WireRegistryAndBrakForms(services, [&m] { return m.reports ? m.reports->CurrentReport() : nullptr; });

    // The order archive: copies go back into the current order, which is then reconciled.
    forms.insert(QStringLiteral("TfrmArhiveZakaz"), [&m](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        ArchiveServices svc;
        svc.dm = &main.dm();
        svc.prices = m.prices.get();
        svc.reloadCurrentOrder = [&m] { m.order->LoadOrder(m.order->GetCurrentOrderID(), true); };
        svc.loadPointOrdersOfDay = [](int pointId, const QDate& day) { LoadChainPointOrdersOfDay(pointId, day); };
        svc.today = [] { return QDate::currentDate(); };
        return new TfrmArhiveZakaz(std::move(svc), args.owner);
    });
    // The suppliers' refusals: "Загрузить" downloads them and the names they miss.
    forms.insert(QStringLiteral("TfrmDefecturaDistribsByPoint"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        RefusalsServices svc;
        svc.dm = &main.dm();
        svc.download = [] {
            if (!mdConnect)
                throw std::runtime_error(MsgNoServerConnection.toStdString());
            if (!mdConnect->Connect(true))
                return;
            try {
                mdConnect->LoadSupplierRefusals();
                mdConnect->LoadMissingNames();
            } catch (...) {
                mdConnect->Disconnect();
                throw;
            }
            mdConnect->Disconnect();
        };
        svc.showProgress = [&main] { main.ShowProgressPanel(); };
        svc.hideProgress = [&main] { main.HideProgressPanel(); };
        svc.removeNotices = [&main] { main.RemoveActionNotices(reference_msg::RefusalsAction); };
        return new TfrmDefecturaDistribsByPoint(std::move(svc), args.owner);
    });

    // The price-list status: the client configuration list read from the server while it is open.
    forms.insert(QStringLiteral("TfrmDistribInfo"), [&m](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        DistribInfoServices svc;
        svc.dm = &main.dm();
        svc.prices = m.prices.get();
        svc.fetchConfig = []() -> std::optional<QStringList> {
            if (!mdConnect || !mdConnect->Connect(false))
                return std::nullopt;
            QByteArray reply;
            try {
                HttpGetStream(mdConnect->scriptUrl(QStringLiteral("conf")), reply);
            } catch (...) {
                mdConnect->Disconnect();
                throw;
            }
            mdConnect->Disconnect();
            return SplitReplyLines(DecodeCp1251(reply));
        };
        svc.openPriceList = [&main](int distribId) { main.OpenDistributorPriceWindow(distribId); };
        return new TfrmDistribInfo(std::move(svc), args.owner);
    });

    // The distributor settings: a tab of its own (group bar, price windows).
    forms.insert(QStringLiteral("TfrmDistribConfig"), [&m](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        DistribConfigServices svc;
        svc.dm = &main.dm();
        svc.prices = m.prices.get();
        svc.pointCodeFetch = [] { return DistributorPointCodeFetch(); };
        svc.picker = m.pointCodePicker.get();
        return new TfrmDistribConfig(std::move(svc), args.owner);
    });

    // The platform's services of the exchange module: registration, support, advertising and
    // the template catalogue.
    forms.insert(QStringLiteral("TFormRegistration"), [](TfrmMain&, const FormArgs& args) -> kit::ui::Form* {
        TFormRegistration::Server server;
        server.registration = [] { return mdConnect ? mdConnect->GetRegistration() : QString(); };
        server.points = [] { return mdConnect ? mdConnect->GetChainPoints() : QString(); };
        server.computers = [] { return mdConnect ? mdConnect->GetChainComputers() : QString(); };
        server.registerComputer = [](const QString& name, int point) {
            return mdConnect ? mdConnect->RegisterComputer(name, point) : 0;
        };
        return new TFormRegistration(std::move(server), args.owner);
    });
    forms.insert(QStringLiteral("TFormHelpNeed"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        if (!mdConnect)
            throw std::runtime_error(MsgNoServerConnection.toStdString());
        return new TFormHelpNeed(main.settings(), HelpNeedServer(*mdConnect), args.owner);
    });
    forms.insert(QStringLiteral("TfrmReklamaView"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TfrmReklamaView(main.dm().DBVelmora, args.owner);
    });
    // Mail: the letters and the rules editor.
    forms.insert(QStringLiteral("TfrmEMailList"), [&m](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        MailWindowHooks hooks;
        hooks.receive = mainAction("ActLoadEMail");
        hooks.send = mainAction("ActSendEMail");
        hooks.applyRules = [](int id) {
            if (!mdConnect)
                throw std::runtime_error(MsgNoServerConnection.toStdString());
            return mdConnect->ApplyMailRules(id);
        };
        hooks.mailSettings = [&main] {
            if (!main.allowed(QStringLiteral("ActSetting")))
                return;
            if (TfrmConfig* config = main.frmConfig()) {
                config->showPage(SettingPage::Mail);
                kit::ui::runModal(*config);
            }
        };
        hooks.mailboxUser = [&main] { return main.settings().eMailUser(); };
        hooks.tempFolder = [&main] { return QDir(main.dm().programDir()).filePath(QStringLiteral("Tmp")); };
        hooks.openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
        hooks.hidden = [&m] {
            if (m.prices)
                m.prices->LastSourceID = 0;
        };
        hooks.loadLayout = [&main](QMenu* menu, QWidget* window, kit::ui::DataGrid* grid) {
            LoadGridLayout(main.dm(), menu, window, QString(), grid);
        };
        hooks.saveLayout = [&main](QWidget* window, kit::ui::DataGrid* grid) { SaveGridLayout(main.dm(), window, grid); };
        return new TfrmEMailList(main.dm().DBVelmora, std::move(hooks), args.owner);
    });
    forms.insert(QStringLiteral("TfrmRuleList"), [](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        return new TfrmRuleList(main.dm().DBVelmora, args.owner);
    });
    forms.insert(QStringLiteral("TfrmStorageForms"), [&m](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        if (!m.steps)
            throw std::runtime_error(MsgNoServerConnection.toStdString());
        TfrmStorageForms::Connection connection;
        connection.connect = [] { return mdConnect && mdConnect->Connect(true); };
        connection.disconnect = [] {
            if (mdConnect)
                mdConnect->Disconnect();
        };
        return new TfrmStorageForms(main.dm().DBVelmora, m.steps->catalogue(), main.dm(), std::move(connection),
                                    args.owner);
    });
    services.showNextAdvert = [this](QLabel& picture) {
        AdvertSource source(m_dm->DBVelmora);
        return ShowNextBanner(source, picture);
    };
    services.renewFormsAndScripts = [&m](TfrmMain& main) {
        if (m.steps)
            RenewFormsAndScripts(m.steps->catalogue(), main.settings().autoupdateFormAndScripts(), &main);
    };

    services.savePriceList = [](TfrmMain& main) {
        const kit::ui::FileAnswer file = kit::ui::saveFile(QStringLiteral("Сохранить прайс-лист"),
                                                          QStringLiteral("DBF файл|*.dbf|CSV файл|*.csv|Все файлы|*.*"));
        if (file.path.isEmpty())
            return;
        kit::ui::AppStartCursor cursor;
        struct Panel {
            TfrmMain& main;
            explicit Panel(TfrmMain& m) : main(m) { main.ShowProgressPanel(); }
            ~Panel() { main.HideProgressPanel(); }
        } panel(main);
        ExportPriceList(main.dm().DBVelmora, file.path, file.filterIndex == 1, mainWindowProgress());
    };
    services.updateProgram = [this](TfrmMain& main) {
        if (!mdConnect || !m_modules->steps)
            return false;
        ProgramUpdateEnvironment files;
        files.programPath = QCoreApplication::applicationFilePath();
        files.programDir = m_programDir;
        files.version = ProgramFileVersion();
        files.libraryVersion = [](const QString& path) { return ConnectorFileVersion(path); };
        (void)main;
        return ProgramUpdater(*mdConnect, m_dm->DBVelmora, files, mainWindowProgress()).UpdateExe();
    };

    services.pointsTable = m.points.get();
    services.pointCodeSource = m.pointCodes.get();
    services.pointCodePicker = m.pointCodePicker.get();
    services.mailHost = DefaultMailHost;
    services.fetchPointCodes = [] { return ExchangePointCodes::fetch(QString()); };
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
    services.exchange = [this](TfrmMain& main) { return makeExchange(main); };
    // The exchange's steps download the invoice lists: "Накладные" of the update menu is real.
    services.invoiceListsAvailable = true;
    services.reloadCurrentOrder = [&m] { m.order->LoadOrder(m.order->GetCurrentOrderID(), true); };
    services.showSendOrderWindow = [this](TfrmMain& main) {
        return ordering::ShowPrepareOrder(sendingContext(main), prepareOrderHooks(), &main);
    };
    services.showOrderSums = [this](TfrmMain& main) {
        ordering::ShowOrderSums(sendingContext(main), prepareOrderHooks(), &main);
    };

    // The global script of the run: "Сохранить текущий заказ как..." reaches its "OnSaveOrder",
    // the desktop's script icons run through it. While start-up has no holder (its module did
    // not compile) the hooks are skipped and script icons say why they cannot run.
    services.runScriptProcedure = [this](const QString& name, int argument) {
        if (IGlobalScripter* script = m_startup->globalScripter())
            script->runProcedure(name, argument);
    };
    services.createDesktop = [this](TfrmMain& main) -> QWidget* {
        InstallDesktopDragSources(main);
        return new TFormDesktop(main, [this](const QString& text) {
            IGlobalScripter* script = m_startup->globalScripter();
            if (!script)
                throw std::runtime_error("Глобальный модуль сценариев не загружен: сценарий не может быть выполнен.");
            script->runScriptText(text);
        });
    };
    services.loadShortcuts = [](TfrmMain& main) {
        if (auto* desktop = qobject_cast<TFormDesktop*>(main.desktop()))
            desktop->LoadShortcuts();
    };
    services.saveShortcuts = [](TfrmMain& main) {
        if (auto* desktop = qobject_cast<TFormDesktop*>(main.desktop()))
            desktop->SaveShortcuts();
    };
}

// --- the run -----------------------------------------------------------------------------------

namespace {

int g_termPipe[2] = {-1, -1};

void onTerminateSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_termPipe[1], &byte, 1);
}

void catchTerminateSignal()
{
    struct sigaction sa {};
    sa.sa_handler = onTerminateSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
}

QPointer<TDM>& terminatingDataModule()
{
    static QPointer<TDM> dm;
    return dm;
}

} // namespace

// SIGTERM ends the program as "Выход" does: open dialogs are closed, the main window closes
// (saving what it saves) and the message loop ends; the data module then packs and disconnects.
void InstallTerminateHandler(TDM& dm)
{
    terminatingDataModule() = &dm;
    if (g_termPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_termPipe) != 0)
            return;
        auto* notifier = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(g_termPipe[0], &byte, 1);
            // While ending no lost-connection question is asked: the answer is "end".
            if (TDM* ending = terminatingDataModule())
                ending->ui().askYesNo = [](const QString&) { return false; };
            while (QWidget* modal = QApplication::activeModalWidget())
                if (!modal->close())
                    break;
            // As "Выход" does, whatever the user's rights to it.
            if (frmMain)
                kit::ui::guarded([] {
                    frmMain->hide();
                    frmMain->close();
                });
            QCoreApplication::quit();
        });
    }
    // The Firebird library installs its own SIGTERM handler at the first attach, which shuts
    // every connection down at once (the exit could then not pack, and any statement would
    // ask about the lost connection); the database layer puts the process's handler back
    // around every attach, and this sets ours.
    catchTerminateSignal();
}


int RunProgram(ProgramApplication& app, CommandLineList& commandLine)
{
    QApplication::setApplicationVersion(ProgramFileVersion());
    const QString programDir = QCoreApplication::applicationDirPath();

    SingleInstanceLock instanceLock;
    if (!passSingleInstanceCheck(programDir, commandLine, instanceLock))
        return 0;

    kit::ui::setApplicationTitle(QStringLiteral("Система автоматизации Вельмора"));

    ProgramRoot root(commandLine, programDir);
    InstallTerminateHandler(root.dm());
    QWidget* window = root.start();
    InstallTerminateHandler(root.dm());   // again: the data module is made now
    const int code = root.exec(app, window);
    root.finish();
    return code;
}

} // namespace shell
