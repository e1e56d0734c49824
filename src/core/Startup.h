// The program's start and end: the single-instance lock, the data module's creation (database
// choice, connection with the database settings window, schema upgrade, computer registration,
// current order, log-in, global script, workplace, default storage, assortment groups), the
// windows of the start mode behind the splash, and the packing of the database at exit.
//
// Everything that shows a window or reaches beyond this module goes through StartupHooks, so
// tests drive the whole sequence with scripted answers; main() fills in the real windows.
#pragma once

#include "core/CommandLine.h"
#include "core/UnitDM.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWidget;
class QObject;
class TfrmDBOpening;

namespace core {

// --- single instance ------------------------------------------------------------------------

// A lock held for as long as the object lives, and released by the system when the process
// ends in any way (an flock on a file of the lock folder).
class SingleInstanceLock {
public:
    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // False when another holder (this or another process) has it.
    bool tryAcquire(const QString& lockDir, const QString& name = QStringLiteral("VelmoraMutexFlag"));
    bool held() const { return m_fd >= 0; }
    void release();

private:
    int m_fd = -1;
};

// The per-user folder of the lock: the runtime folder, else a private folder under the
// temporary one.
QString defaultLockDir();

// "Программа уже запущена. ..." - the text of the refusal.
QString secondCopyText();

// Reads the switch of the parameter file (params.xml, or the command-line params_name + ".xml")
// and, when it is "0", takes the lock. When another copy holds it, shows the refusal captioned
// with the program file's name and returns false: this copy must end.
bool passSingleInstanceCheck(const QString& programDir, const CommandLineList& commandLine,
                             SingleInstanceLock& lock, const QString& lockDir = defaultLockDir());

// --- this computer --------------------------------------------------------------------------

// A positive integer derived from a machine id text; -1 for an empty text.
std::int64_t installationKeyFrom(const QByteArray& machineId);
// The key of this computer (from /etc/machine-id); -1 when it cannot be read.
std::int64_t installationKey();
// The host name cut to its first 50 characters.
QString computerName();

// --- start-up ---------------------------------------------------------------------------------

// The database settings window as start-up uses it.
class IConfigDbWindow {
public:
    virtual ~IConfigDbWindow() = default;
    virtual void setCreateButtonVisible(bool visible) = 0;
    virtual int showModal() = 0;
    // The user made a new database in the window (the connection is open then).
    virtual bool databaseCreated() const = 0;
    // The connection values the user typed.
    virtual TDM::ConnectionValues enteredValues() const = 0;
    // Why the last connection failed, in words the user can act on (shown in the window).
    virtual void setConnectionError(const QString& text) { (void)text; }
};

// Wraps any window class with that interface: ConfigDbWindow<TFormConfigDB>.
template <class Window>
class ConfigDbWindow : public IConfigDbWindow {
public:
    explicit ConfigDbWindow(TDM& dm) : m_window(dm) {}
    void setCreateButtonVisible(bool visible) override { m_window.setCreateButtonVisible(visible); }
    int showModal() override { return m_window.showModal(); }
    bool databaseCreated() const override { return m_window.databaseCreated(); }
    TDM::ConnectionValues enteredValues() const override { return m_window.enteredValues(); }
    void setConnectionError(const QString& text) override { m_window.setConnectionError(text); }

private:
    Window m_window;
};

// The holder of the global script. Its creation compiles the script; a compile error is
// thrown from the creating hook.
class IGlobalScripter {
public:
    virtual ~IGlobalScripter() = default;
    // Runs a procedure of the script with one integer argument; nothing when it has none.
    virtual void runProcedure(const QString& name, int argument) = 0;
    // Compiles and runs script text once (the module is reloaded afterwards); errors are thrown.
    virtual void runScriptText(const QString& text) = 0;
};

struct LoginResult {
    int modalResult = 0;   // kit::ui::ModalOk, 8 (kernel editor) or anything else
    int userId = 0;
    QString userName;
};

struct StartupHooks {
    // The database settings window; none: a failed connection ends the program as if the
    // window were cancelled.
    std::function<std::unique_ptr<IConfigDbWindow>(TDM&)> configDbWindow;
    // Keeps the connection values typed in the database settings window once a retry with them
    // connected (they cannot be stored while no database is open).
    std::function<void(TDM&, const TDM::ConnectionValues&)> saveConnectionValues;
    // Loads the current order with reconciliation and returns the current order's id.
    std::function<int(TDM&)> loadCurrentOrder;
    // The log-in window. Default: TFormLogin.
    std::function<LoginResult(TDM&)> login;
    // Creates the global script holder on the file; throws on a compile error. Default: a
    // holder that has nothing to run.
    std::function<std::shared_ptr<IGlobalScripter>(TDM&, const QString& file)> globalScripter;
    // The workplace registration window; returns its modal result. Default: TFormRegistryPlace.
    std::function<int(TDM&)> registerWorkplace;
    // The main window of normal work. Default: a plain main window with the application title.
    std::function<QWidget*(TDM&)> createMainWindow;
    // The window of the kernel-editor mode. Default: TFormDesignerCode.
    std::function<QWidget*(TDM&)> createKernelEditor;
    // Where swallowed errors are written. Default: "startup.log" in the program folder and
    // the Qt warning channel.
    std::function<void(const QString&)> log;
    std::function<std::int64_t()> installationKey;
    std::function<QString()> computerName;
    // The program file whose killed self-updates' files are removed at start. Default: the
    // running program's.
    std::function<QString()> programPath;
    // The short pauses of the splash (150 ms and 50 ms) at the end of the connection and of
    // the windows' creation.
    bool splashPauses = true;
};

// One line of the windows' creation table: the splash steps set before it, the class made.
struct SharedWindowStep {
    std::vector<int> steps;
    QString className;
};
// The creation order of the shared windows in normal mode, 35 splash steps.
const std::vector<SharedWindowStep>& sharedWindowSteps();

class Startup {
public:
    Startup(CommandLineList& commandLine, const QString& programDir, StartupHooks hooks = {});
    ~Startup();
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;

    // The data module's creation; sets dm.StartMode: 2 normal, 3 kernel editor, 4 the database
    // settings window was cancelled, 0 no log-in.
    void createDataModule(TDM& dm);
    // The windows of the start mode: the main window and the shared windows behind the splash
    // (mode 2), the kernel editor (mode 3), none otherwise. Returns the window the message loop
    // runs for; it stays owned by this object.
    QWidget* createWindows(TDM& dm);
    // Frees the windows (in reverse order of creation).
    void closeWindows();
    // The data module's end: packs the database after mode 2 or 3 and frees the script holder.
    void destroyDataModule(TDM& dm);

    // Makers of the shared windows by class name; those without a maker are passed over.
    void setSharedWindowMaker(const QString& className, std::function<QObject*(TDM&)> maker);

    IGlobalScripter* globalScripter() const { return m_globalScripter.get(); }
    QStringList createdWindows() const { return m_createdNames; }
    // The tables the last packing read, in order, and whether it ran.
    QStringList packedTables() const { return m_packedTables; }
    bool packed() const { return m_packed; }
    // The values the user typed in the database settings window last (empty: the defaults).
    const std::optional<TDM::ConnectionValues>& enteredValues() const { return m_values; }

private:
    void log(const QString& text);
    std::unique_ptr<TfrmDBOpening> makeSplash(TDM& dm, bool withPharmacyName);
    bool connectLoop(TDM& dm, TfrmDBOpening* splash);
    void registerComputer(TDM& dm);
    void removeAbandonedFiles(TDM& dm);
    void lookUpWorkplace(TDM& dm);
    void readDefaultStorage(TDM& dm);
    void readAssortmentGroups(TDM& dm);
    void pause(int ms);

    CommandLineList& m_commandLine;
    QString m_programDir;
    StartupHooks m_hooks;
    std::map<QString, std::function<QObject*(TDM&)>> m_makers;
    std::shared_ptr<IGlobalScripter> m_globalScripter;
    std::vector<QPointer<QObject>> m_windows;
    QStringList m_createdNames;
    QStringList m_packedTables;
    bool m_packed = false;
    std::optional<TDM::ConnectionValues> m_values;
};

// The statement of the exit packing: every user table with its row count (TN, CR) and the
// number of user tables (CT).
QString packingBlockSql();

} // namespace core
