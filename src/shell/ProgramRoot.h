// The composition root of the running program: every service, window and hook the windows
// hold is made and connected here, in one place. main() only builds the application object
// and runs RunProgram(); the wiring test builds a ProgramRoot on a temporary database.
#pragma once

#include "core/CommandLine.h"
#include "core/Startup.h"

#include <QApplication>
#include <QTranslator>
#include <QString>

#include <functional>
#include <memory>

class TDM;
class TfrmMain;
class TCurrentOrder;
class TDataPrices;
class TOrderLines;
class DbPointsTable;
class TmdConnect;
class ProgramUpdateSteps;
struct OrderingServices;
struct MainWindowServices;

namespace ordering {
class TfrmReloadUnknownPosition;
class TfrmEditComment;
struct OrderSendingContext;
struct PrepareOrderHooks;
}

namespace shell {

class ProgramPointCodes;

// The hint of every control whose feature is not part of the program yet.
QString NotBuiltHint();

// The application object of the program: an exception that reaches the event loop is caught
// here, once, and shown as an error box captioned with the application title; the program
// goes on. A lost database connection goes to the lost-connection handler instead.
class ProgramApplication : public QApplication {
public:
    ProgramApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // How many exceptions reached this catch in the run (an event handler that let one out);
    // the whole-program tests fail on any.
    static int escapedExceptions();
};

// Installs Qt's own Russian texts (standard dialogs and buttons), owned by `app`; null when they
// are missing.
QTranslator* InstallRussianQtTexts(QCoreApplication& app);

// What the top-level catch does with an exception: a lost connection not yet handled goes to
// the installed handler (the data module's question), every other one is shown as an error box.
// Used by ProgramApplication::notify and by the guarded handlers of the program.
void ReportEscapedException(const std::exception& e);
// The lost-connection handler (set by the root while its data module lives).
void SetLostConnectionHandler(std::function<void(const std::exception&)> handler);

struct ProgramRootOptions {
    // The short pauses of the splash (tests switch them off).
    bool splashPauses = true;
    // How long the end waits for the engine to let the database go before the process ends
    // without it (everything is committed before).
    int detachDeadlineSeconds = 15;
};

// The modules of the run that live next to the data module, the windows' services and the
// hooks of start-up. Building it makes the data module object (not yet connected); start()
// connects, logs in and creates the windows of the start mode.
class ProgramRoot {
public:
    ProgramRoot(CommandLineList& commandLine, const QString& programDir, ProgramRootOptions options = {});
    ~ProgramRoot();
    ProgramRoot(const ProgramRoot&) = delete;
    ProgramRoot& operator=(const ProgramRoot&) = delete;

    // The data module's creation and the windows of its start mode; returns the window the
    // message loop runs for (null: nothing to run, the program ends).
    QWidget* start();
    // Shows the first window as the start mode wants and runs the message loop.
    int exec(QApplication& app, QWidget* window);
    // Closes the windows and ends the modules and the data module (also run by the destructor).
    void finish();

    TDM& dm();
    core::Startup& startup();
    TCurrentOrder& currentOrder();
    TDataPrices& prices();

    // What the windows are given (the wiring test checks that nothing in them is empty).
    OrderingServices orderingServices();
    MainWindowServices& mainServices();
    ordering::PrepareOrderHooks prepareOrderHooks();
    ordering::OrderSendingContext sendingContext(TfrmMain& main);
    core::StartupHooks& startupHooks();

    // The main window once made (null before and in other start modes).
    TfrmMain* mainWindow() const;

private:
    struct Modules;
    void wireMainWindowServices();
    void makeStartupHooks();
    // Hands the start-up object the makers of the windows every start makes once and shares.
    void wireSharedWindows();
    TmdConnect* makeExchange(TfrmMain& main);

    CommandLineList& m_commandLine;
    QString m_programDir;
    ProgramRootOptions m_options;
    core::StartupHooks m_hooks;
    std::unique_ptr<Modules> m_modules;
    std::unique_ptr<core::Startup> m_startup;
    std::unique_ptr<TDM> m_dm;
    bool m_finished = false;
};

// SIGTERM ends the program like "Выход" (the main window closes, the loop ends, no question
// about a lost connection). Call it again after the database is attached: the Firebird
// library takes the signal over at its first attach.
void InstallTerminateHandler(TDM& dm);

// The whole run: the single-instance check, the application title, the root, the message
// loop and the end on "Выход" or SIGTERM.
int RunProgram(ProgramApplication& app, CommandLineList& commandLine);

} // namespace shell
