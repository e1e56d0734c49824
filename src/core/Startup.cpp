/*
 * Takes the program from its first check to its working windows and back down again.
 * passSingleInstanceCheck decides whether this copy may run; createDataModule then connects,
 * upgrades the schema, logs the user in and fills the TDM, leaving the outcome in StartMode: 0 no
 * log-in, 2 user, 3 kernel editor, 4 connection given up. createWindows reads StartMode to choose
 * what to build, and destroyDataModule reads it to decide on packing, so they must run in that
 * order. StartupHooks can replace many of the steps, and connection values typed by the user stay
 * in m_values for later connects.
 */
#include "core/Startup.h"

#include "core/DatabaseService.h"
#include "core/EngineErrorText.h"
#include "core/GlobalScripter.h"

#include "core/FormDesignerCode.h"
#include "core/FormLogin.h"
#include "core/FormRegistryPlace.h"
#include "core/ParamsFile.h"
#include "core/ProgramFile.h"
#include "core/SchemaUpgrade.h"
#include "core/frmDBOpening.h"
#include "core/frmSelPeriod.h"
#include "core/frmSelectDatabase.h"
#include "kit/fb/services.h"
#include "kit/fb/sql_text.h"
#include "kit/script/value.h"
#include "kit/ui/form.h"
#include "kit/ui/prompt.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using kit::fb::Value;

namespace core {

// --- single instance ------------------------------------------------------------------------

SingleInstanceLock::~SingleInstanceLock()
{
    // The lock lasts as long as this object, so the caller must keep it alive while the program
    // runs.
    release();
}

// The lock is an flock on an open descriptor, not the presence of the file. The system drops it
// when the process ends, even if killed, so a leftover .lock file blocks nobody.
bool SingleInstanceLock::tryAcquire(const QString& lockDir, const QString& name)
{
    // flock belongs to one opening of the file, so opening it again here would conflict with the
    // lock this same object already holds.
    if (held())
        return true;
    QDir().mkpath(lockDir);
    const QByteArray path = QFile::encodeName(QDir(lockDir).filePath(name + QStringLiteral(".lock")));
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor; one that did
    // would hold the lock after this program had ended.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;   // no lock can be made here: nothing keeps a second copy out
    // LOCK_NB makes the call return at once instead of waiting for the other copy to finish.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

// May be called repeatedly: m_fd goes back to -1, so the second call, or the destructor after it,
// does nothing. The file itself stays.
void SingleInstanceLock::release()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

QString defaultLockDir()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(QString::fromLocal8Bit(runtime)).isDir())
        return QString::fromLocal8Bit(runtime);
    // The user id keeps users who share the temporary folder apart: user 1000 gets "velmora-1000".
    // The folder need not exist yet, as tryAcquire creates it.
    return QDir::temp().filePath(QStringLiteral("velmora-%1").arg(::getuid()));
}

QString secondCopyText()
{
    return QStringLiteral("Программа уже запущена. Если Вам необходимо запустить более одной копии программы "
                          "установите галку «Разрешить запускать больше одной копии программы» в настройках "
                          "программы.");
}

// Returns true when start-up may go on: several copies are allowed, or the lock was obtained. On
// false the user has already been told, and the caller only has to quit.
bool passSingleInstanceCheck(const QString& programDir, const CommandLineList& commandLine,
                             SingleInstanceLock& lock, const QString& lockDir)
{
    // The starting value is what remains in force if the read below throws.
    QString switchValue = QStringLiteral("1");
    try {
        switchValue = readSingleInstanceSwitch(programDir, commandLine.value(u"params_name"));
    } catch (...) {
        // An unreadable parameter file allows several copies.
    }
    if (!singleInstanceRequired(switchValue))
        return true;
    if (lock.tryAcquire(lockDir))
        return true;
    // The title is not set yet: the caption is the program file's name.
    kit::ui::MessageRequest box;
    box.caption = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    box.text = secondCopyText();
    box.icon = kit::ui::Icon::Warning;
    box.buttons = kit::ui::Button::Ok;
    kit::ui::message(box);
    return false;
}

// --- this computer --------------------------------------------------------------------------

std::int64_t installationKeyFrom(const QByteArray& machineId)
{
    const QByteArray id = machineId.trimmed();
    if (id.isEmpty())
        return -1;
    const QByteArray digest = QCryptographicHash::hash(id, QCryptographicHash::Sha1);
    // The unsigned cast matters: a byte of 0x80 or more taken as a signed char would set all the
    // higher bits of the key.
    std::int64_t key = 0;
    for (int i = 0; i < 4; ++i)
        key = (key << 8) | static_cast<unsigned char>(digest.at(i));
    key &= 0x7fffffff;
    // Zero is moved to 1 because installationKey accepts only keys above zero.
    return key == 0 ? 1 : key;
}

std::int64_t installationKey()
{
    // The first file that yields a key wins; one that is absent, unreadable or blank lets the next
    // be tried.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly)) {
            const std::int64_t key = installationKeyFrom(f.readAll());
            if (key > 0)
                return key;
        }
    }
    return -1;
}

QString computerName()
{
    return QSysInfo::machineHostName().left(50);
}

// --- the splash's reporter for the schema upgrade ---------------------------------------------

namespace {

// Passes the progress and errors of the schema upgrade to the user. It borrows the splash, which
// must outlive it; a null splash drops status texts, while errors still get their message box.
class SplashUpgradeReporter : public SchemaUpgradeReporter {
public:
    explicit SplashUpgradeReporter(TfrmDBOpening* splash) : m_splash(splash) {}
    void status(const QString& text) override
    {
        if (m_splash)
            m_splash->setStatus(text);
    }
    void statementFailed(const QString& message) override
    {
        kit::ui::MessageRequest box;
        box.text = message;
        box.icon = kit::ui::Icon::None;
        kit::ui::message(box);
    }
    void scriptFailed(const QString& message) override
    {
        kit::ui::MessageRequest box;
        box.caption = QStringLiteral("Ошибка");
        box.text = message;
        box.icon = kit::ui::Icon::Warning;
        kit::ui::message(box);
    }

private:
    TfrmDBOpening* m_splash;
};


QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

// The order of window creation with the progress values each window takes. The values run from 1
// to 35 without gaps, matching the range createWindows sets on the splash; entries without values
// leave the bar where it is. TfrmMain must stay first, because makers called later may take the
// main window as parent, as the one for TfrmSelPeriod does.
const std::vector<SharedWindowStep>& sharedWindowSteps()
{
    static const std::vector<SharedWindowStep> steps = {
        {{1}, QStringLiteral("TfrmMain")},
        {{2}, QStringLiteral("TfrmReklama")},
        {{3}, QStringLiteral("TfrmSetRoznNac")},
        {{4}, QStringLiteral("TfrmSelFormScriptsToUpdate")},
        {{5, 6}, QStringLiteral("TfrmSelectToEtiketka")},
        {{7, 8, 9}, QStringLiteral("TmdConnect")},
        {{10}, QStringLiteral("TfrmListActions")},
        {{11}, QStringLiteral("TfrmEditTableProperties")},
        {{12}, QStringLiteral("TfrmFind")},
        {{13, 14}, QStringLiteral("TfrmSetFasovka")},
        {{15}, QStringLiteral("TfrmListToPrint")},
        {{16}, QStringLiteral("TfrmSelectQnt")},
        {{17}, QStringLiteral("TfrmEditComment")},
        {{18, 19}, QStringLiteral("TfrmSelFabrName")},
        {{20}, QStringLiteral("TmdIncludes")},
        {{21}, QStringLiteral("TDataFR")},
        {{22}, QStringLiteral("TfrmRuleList")},
        {{23}, QStringLiteral("TfrmSelBrakName")},
        {{24, 25}, QStringLiteral("TfrmClearCurZakaz")},
        {{26}, QStringLiteral("TfrmSelPeriod")},
        {{27, 28, 29}, QStringLiteral("TfrmTovarList")},
        {{30}, QStringLiteral("TfrmSelFilial")},
        {{31, 32}, QStringLiteral("TfrmBrakCheck")},
        {{33, 34, 35}, QStringLiteral("TfrmAutozakazParam")},
        {{}, QStringLiteral("TfrmPleaseWait")},
        {{}, QStringLiteral("TfrmAZSelectParams")},
        {{}, QStringLiteral("TfrmSelectAZPosition")},
    };
    return steps;
}

// Returns one row per user table: its name, its row count, and in CT the number of tables, which
// is set once before the loop and so repeats on each row. A table name cannot be a parameter, so
// it is put into the statement in double quotes, with quotes inside it doubled.
QString packingBlockSql()
{
    return QStringLiteral(
        "EXECUTE BLOCK RETURNS (TN VARCHAR(63), CR INTEGER, CT INTEGER) AS\n"
        "BEGIN\n"
        "  SELECT COUNT(DISTINCT RDB$RELATION_NAME) FROM RDB$RELATIONS\n"
        "    WHERE RDB$RELATION_TYPE = 0 AND RDB$RELATION_NAME NOT STARTING WITH 'RDB$' INTO :CT;\n"
        "  FOR SELECT DISTINCT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS\n"
        "    WHERE RDB$RELATION_TYPE = 0 AND RDB$RELATION_NAME NOT STARTING WITH 'RDB$' INTO :TN DO\n"
        "  BEGIN\n"
        "    EXECUTE STATEMENT 'SELECT COUNT(*) FROM \"' || REPLACE(TN, '\"', '\"\"') || '\"' INTO :CR;\n"
        "    SUSPEND;\n"
        "  END\n"
        "END");
}

// --- start-up -----------------------------------------------------------------------------------

Startup::Startup(CommandLineList& commandLine, const QString& programDir, StartupHooks hooks)
    : m_commandLine(commandLine), m_programDir(programDir), m_hooks(std::move(hooks))
{
    // The one window with a built-in maker. It also sets the global frmSelPeriod, through which
    // other code can reach the window.
    m_makers[QStringLiteral("TfrmSelPeriod")] = [](TDM&) -> QObject* {
        auto* w = new TfrmSelPeriod(kit::ui::mainWindow());
        frmSelPeriod = w;
        QObject::connect(w, &QObject::destroyed, [w] {
            // The global is cleared only if it still points to this window, so destroying an old
            // one does not lose a newer one.
            if (frmSelPeriod == w)
                frmSelPeriod = nullptr;
        });
        return w;
    };
}

Startup::~Startup()
{
    closeWindows();
}

// Replaces any maker for the class, including the built-in one. It takes effect only if called
// before createWindows, and only for names listed in sharedWindowSteps other than TfrmMain, which
// has a hook of its own.
void Startup::setSharedWindowMaker(const QString& className, std::function<QObject*(TDM&)> maker)
{
    m_makers[className] = std::move(maker);
}

// A log hook replaces both outputs; without it the text goes to the console and is appended to
// startup.log in the program folder. If that file cannot be opened, start-up goes on without it.
void Startup::log(const QString& text)
{
    if (m_hooks.log) {
        m_hooks.log(text);
        return;
    }
    qWarning("%s", qUtf8Printable(text));
    QFile file(QDir(m_programDir).filePath(QStringLiteral("startup.log")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        QTextStream out(&file);
        out << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) << ' ' << text << '\n';
    }
}

// Waits while still handling events, so the splash keeps painting; a plain sleep would freeze it.
// Does nothing unless the splashPauses hook is set.
void Startup::pause(int ms)
{
    if (!m_hooks.splashPauses)
        return;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// The splash is shown at once and belongs to the caller; letting the pointer go closes it. The
// pharmacy's name is a stored setting, with "..." as its default.
std::unique_ptr<TfrmDBOpening> Startup::makeSplash(TDM& dm, bool withPharmacyName)
{
    const QString name = withPharmacyName
        ? dm.getParam(QStringLiteral("Params"), QStringLiteral("NameApt"), QStringLiteral("..."))
        : QString();
    auto splash = std::make_unique<TfrmDBOpening>(dm.ProgramVersion, name);
    splash->show();
    return splash;
}

// Tries to connect until it succeeds or the user gives up. The first try uses the data module's
// own settings; after a failure the settings window opens and the next try uses what was typed
// there. False means the user cancelled or there is no settings window to show, and
// createDataModule then ends with StartMode 4.
bool Startup::connectLoop(TDM& dm, TfrmDBOpening* splash)
{
    while (!dm.connected()) {
        if (splash)
            splash->setProgress(7);
        try {
            if (m_values)
                dm.connect(*m_values);
            else
                dm.connect();
        } catch (const std::exception& e) {
            log(QStringLiteral("Подключение к базе данных: %1").arg(errorText(e)));
            // The splash is hidden so that it does not cover the warning and the settings window;
            // it returns before the next try.
            if (splash)
                splash->hide();
            kit::ui::showWarning(QStringLiteral("Не удалось подключиться к базе данных. Проверьте настройки подключения."));
            std::unique_ptr<IConfigDbWindow> window = m_hooks.configDbWindow ? m_hooks.configDbWindow(dm) : nullptr;
            if (!window) {
                log(QStringLiteral("Окно настроек подключения недоступно: запуск прерван."));
                return false;
            }
            window->setCreateButtonVisible(true);
            window->setConnectionError(
                core::databaseErrorText(e, m_values ? m_values->password : dm.connectionValues().password));
            if (window->showModal() == kit::ui::ModalCancel)
                return false;
            // Creating a database in the window can leave dm connected already, so no further try
            // is needed.
            if (window->databaseCreated() && dm.connected())
                break;
            // The next try uses what the user typed.
            m_values = window->enteredValues();
            if (splash)
                splash->show();
            continue;
        }
        if (splash)
            splash->setProgress(8);
    }
    // Typed values are saved only once there is a connection, so a wrong entry never replaces the
    // stored settings. A failed save is logged and does not stop the start.
    if (m_values && dm.connected() && m_hooks.saveConnectionValues) {
        try {
            m_hooks.saveConnectionValues(dm, *m_values);
        } catch (const std::exception& e) {
            log(QStringLiteral("Сохранение настроек подключения: %1").arg(errorText(e)));
        }
    }
    return true;
}

void Startup::removeAbandonedFiles(TDM& dm)
{
    // Self-updates, restores and price downloads killed on the way leave their files (the size
    // of the program, of the database, of a price packet) behind; those of processes no longer
    // running go.
    QStringList removed;
    // If one of the removals throws, those after it are skipped, but the files already collected
    // are still logged below.
    try {
        const QString program = m_hooks.programPath ? m_hooks.programPath() : QCoreApplication::applicationFilePath();
        if (!program.isEmpty())
            removed << RemoveAbandonedProgramFiles(program);
        const QString database = m_values ? m_values->database : dm.connectionValues().database;
        if (!database.isEmpty())
            removed << kit::fb::removeAbandonedRestoreFiles(database);
        removed << RemoveAbandonedDownloadFiles();
    } catch (const std::exception& e) {
        log(QStringLiteral("Удаление оставшихся временных файлов: %1").arg(errorText(e)));
    }
    for (const QString& file : removed)
        log(QStringLiteral("Удален временный файл прерванного обновления или восстановления: %1").arg(file));
}

// Finds this computer's row by name, adding it on the first start. The insert returns no ID, so
// the same query reads it back; ComputerID is 0 if there is still none. ComputerName must be set
// beforehand.
void Startup::registerComputer(TDM& dm)
{
    const kit::fb::Params name{{QStringLiteral("COMP_NAME"), Value(dm.ComputerName)}};
    Value id = dm.QueryValue(QStringLiteral("SELECT ID FROM TBL_COMP_LIST WHERE COMP_NAME = :COMP_NAME"), name);
    if (id.isNull()) {
        dm.ExecSQL(QStringLiteral("INSERT INTO TBL_COMP_LIST (COMP_NAME) VALUES (:COMP_NAME)"), name);
        id = dm.QueryValue(QStringLiteral("SELECT ID FROM TBL_COMP_LIST WHERE COMP_NAME = :COMP_NAME"), name);
    }
    dm.ComputerID = id.isNull() ? 0 : id.asInt64();
}

// Fills the data module in a fixed order: connection, schema upgrade, computer row, log-in, then
// the data that depends on them. An error before the log-in is logged and the log-in still
// follows; only a connection the user gave up ends the method early.
void Startup::createDataModule(TDM& dm)
{
    // 1. The database choice.
    if (!m_commandLine.value(u"selectdb").isEmpty()) {
        try {
            chooseDatabase(m_commandLine, m_programDir);
        } catch (const std::exception& e) {
            log(QStringLiteral("Выбор базы данных: %1").arg(errorText(e)));
        }
    }
    // 2.
    dm.AssortmentGroups.clear();
    dm.StartMode = 0;

    // 3-12: errors are written to the log and creation goes on with the log-in.
    {
        // The splash lives in a block of its own, so even after an error it is gone before the
        // log-in window opens.
        std::unique_ptr<TfrmDBOpening> splash;
        try {
            dm.ProgramVersion = QCoreApplication::applicationVersion();
            splash = makeSplash(dm, true);
            splash->setProgress(1, 10);
            splash->setStatus(QStringLiteral("Подключение к базе данных..."));
            dm.ComputerName = (m_hooks.computerName ? m_hooks.computerName() : computerName()).left(50);
            splash->setProgress(2);
            try {
                dm.InstallationKey = m_hooks.installationKey ? m_hooks.installationKey() : installationKey();
            } catch (...) {
                // -1 marks a computer without a key; start-up goes on with it.
                dm.InstallationKey = -1;
            }
            splash->setProgress(3);
            splash->setProgress(4);
            splash->setProgress(5);
            dm.CurrentOrderID = 0;
            splash->setProgress(6);
            removeAbandonedFiles(dm);
            if (!connectLoop(dm, splash.get())) {
                dm.StartMode = 4;
                return;
            }
            splash->setProgress(9);
            pause(150);
            splash->setProgress(10);
            pause(50);
            // Closed here because the upgrade shows a splash of its own.
            splash.reset();

            if (dm.connected()) {
                auto upgradeSplash = makeSplash(dm, true);
                SplashUpgradeReporter reporter(upgradeSplash.get());
                runSchemaUpgrade(dm.DBVelmora, reporter);
            }
            // The upgrade may end with the database disconnected; it is opened again with the same
            // values, since registerComputer needs it.
            if (!dm.connected()) {
                if (m_values)
                    dm.connect(*m_values);
                else
                    dm.connect();
            }
            registerComputer(dm);
        } catch (const std::exception& e) {
            log(QStringLiteral("Запуск: %1").arg(errorText(e)));
        } catch (...) {
            log(QStringLiteral("Запуск: неизвестная ошибка"));
        }
    }

    // 13. Log-in.
    LoginResult login;
    if (m_hooks.login) {
        login = m_hooks.login(dm);
    } else {
        TFormLogin form(dm);
        login.modalResult = form.showModal();
        login.userId = form.selectedUserId();
        login.userName = form.selectedUserName();
    }
    // Any other result, such as a cancelled log-in, leaves StartMode at 0, and createWindows then
    // builds nothing. The kernel editor result sets no user.
    if (login.modalResult == kit::ui::ModalOk) {
        dm.StartMode = 2;
        dm.UserID = login.userId;
        dm.UserName = login.userName;
        try {
            // CURRENT_CONNECTION is Firebird's number for the connection running the statement, so
            // this must go through dm's own connection. A failure is only logged and the user
            // stays logged in.
            dm.ExecSQL(QStringLiteral("UPDATE TBL_USERS SET CONNECTED_ID = CURRENT_CONNECTION WHERE ID = :ID"),
                       {{QStringLiteral("ID"), Value(dm.UserID)}});
        } catch (const std::exception& e) {
            log(QStringLiteral("Запись подключения пользователя: %1").arg(errorText(e)));
        }
    } else if (login.modalResult == TFormLogin::ModalKernelEditor) {
        dm.StartMode = 3;
    }

    // 14-16. A failure of one step is shown and logged; the next steps still run. A script's
    // error is shown as the script engine words it (the message and the line, in Russian); a
    // database error as the Russian sentence, its engine text going to the log.
    auto step = [this](const QString& what, const std::function<void()>& work) {
        try {
            work();
        } catch (const kit::script::ScriptError& e) {
            log(QStringLiteral("%1: %2").arg(what, e.message()));
            kit::ui::showError(e.message());
        } catch (const std::exception& e) {
            log(QStringLiteral("%1: %2").arg(what, errorText(e)));
            kit::ui::MessageRequest box;
            // The step's name is put in lower case for the caption: "Рабочее место" gives "Запуск
            // программы: рабочее место".
            box.caption = QStringLiteral("Запуск программы: ") + what.toLower();
            box.text = EngineErrorText(e, DbAction::Start);
            box.icon = kit::ui::Icon::Error;
            kit::ui::message(box);
        }
    };
    if (dm.StartMode == 2 || dm.StartMode == 3) {
        // The current order is read (and reconciled with the lists) once the user has logged in:
        // its lost-lines window lets the clerk put lines on offers or drop them, which nobody may
        // do before the password.
        step(QStringLiteral("Текущий заказ"), [&] {
            // Without the hook, or if it throws, CurrentOrderID keeps the 0 set earlier.
            if (m_hooks.loadCurrentOrder)
                dm.CurrentOrderID = m_hooks.loadCurrentOrder(dm);
        });
        step(QStringLiteral("Глобальный скрипт"), [&] {
            const QString file = QDir(m_programDir).filePath(QStringLiteral("Scripts/Global.pas"));
            m_globalScripter = m_hooks.globalScripter ? m_hooks.globalScripter(dm, file)
                                                      : std::make_shared<TGlobalScripter>(dm, file);
        });
        step(QStringLiteral("Рабочее место"), [&] { lookUpWorkplace(dm); });
    }
    // These two steps run even when the log-in was cancelled.
    step(QStringLiteral("Склад по умолчанию"), [&] { readDefaultStorage(dm); });
    step(QStringLiteral("Группы ассортимента"), [&] { readAssortmentGroups(dm); });
}

// Finds the workplace by the installation key and, when it is unknown, has the user register it.
// If the registration is not confirmed, WorkplaceID is left untouched; if it is confirmed but no
// row is found, it becomes 0.
void Startup::lookUpWorkplace(TDM& dm)
{
    const QString sql = QStringLiteral("SELECT ID FROM WORKPLACES WHERE KEY_ID = :KEY_ID");
    const kit::fb::Params key{{QStringLiteral("KEY_ID"), Value(static_cast<long long>(dm.InstallationKey))}};
    Value id = dm.QueryValue(sql, key);
    if (id.isNull()) {
        const int result = m_hooks.registerWorkplace ? m_hooks.registerWorkplace(dm)
                                                     : TFormRegistryPlace(dm, dm.InstallationKey).showModal();
        if (result != kit::ui::ModalOk)
            return;
        id = dm.QueryValue(sql, key);
    }
    dm.WorkplaceID = id.isNull() ? 0 : id.asInt();
}

// Takes the first point marked as default storage. With none marked, the storage ID falls back to
// 1 and the server ID to 0; a NULL server ID also reads as 0.
void Startup::readDefaultStorage(TDM& dm)
{
    auto ds = dm.OpenQuery(QStringLiteral("SELECT ID, SERVER_POINT_ID FROM TBL_TORG_POINTS WHERE DEFAULT_STORAGE = 1"));
    if (ds->next()) {
        dm.DefaultStorageID = ds->field(0).asInt64();
        dm.DefaultStorageServerID = ds->field(1).isNull() ? 0 : ds->field(1).asInt64();
    } else {
        dm.DefaultStorageID = 1;
        dm.DefaultStorageServerID = 0;
    }
    ds->close();
}

// The list starts with the entry for all groups, so it is never empty after a successful read. It
// is built aside and assigned at the end: if the query fails, dm keeps the empty list set at the
// start. Rows with NULL are left out too, as a comparison with NULL is never true.
void Startup::readAssortmentGroups(TDM& dm)
{
    QStringList groups{QStringLiteral("<Все>")};
    auto ds = dm.OpenQuery(
        QStringLiteral("SELECT DISTINCT ASS_GROUPS FROM TBL_REESTR_NAMES WHERE ASS_GROUPS <> '' ORDER BY 1"));
    while (ds->next())
        groups.append(ds->field(0).asString());
    ds->close();
    dm.AssortmentGroups = groups;
}

// Builds the kernel editor alone for StartMode 3, the main and shared windows for 2, and returns
// null otherwise. The returned window stays in m_windows and is deleted by closeWindows, so the
// caller must not delete it.
QWidget* Startup::createWindows(TDM& dm)
{
    if (dm.StartMode == 3) {
        QWidget* editor = m_hooks.createKernelEditor ? m_hooks.createKernelEditor(dm) : new TFormDesignerCode;
        m_windows.emplace_back(editor);
        m_createdNames.append(QString::fromLatin1(editor->metaObject()->className()));
        kit::ui::setMainWindow(editor);
        return editor;
    }
    if (dm.StartMode != 2)
        return nullptr;

    QWidget* main = nullptr;
    {
        auto splash = makeSplash(dm, true);
        splash->setProgress(1, 35);
        splash->setStatus(QStringLiteral("Подготовка модулей..."));
        for (const SharedWindowStep& s : sharedWindowSteps()) {
            // The bar moves before the window is made, and also for classes without a maker, so it
            // reaches 35 whichever windows exist: for TmdConnect it goes 7, 8, 9.
            for (int p : s.steps)
                splash->setProgress(p);
            if (s.className == u"TfrmMain") {
                if (m_hooks.createMainWindow) {
                    main = m_hooks.createMainWindow(dm);
                } else {
                    auto* w = new QMainWindow;
                    w->setWindowTitle(kit::ui::applicationTitle());
                    w->resize(1024, 700);
                    main = w;
                }
                m_windows.emplace_back(main);
                m_createdNames.append(s.className);
                // Set at once, before the loop reaches makers that ask for the main window as
                // parent.
                kit::ui::setMainWindow(main);
                continue;
            }
            auto maker = m_makers.find(s.className);
            if (maker == m_makers.end() || !maker->second)
                continue;
            QObject* made = maker->second(dm);
            // A maker may return null; the class is then not listed as created.
            if (made) {
                m_windows.emplace_back(made);
                m_createdNames.append(s.className);
            }
        }
        pause(50);
    }
    if (main) {
        main->setWindowIcon(QApplication::windowIcon());
        main->setProperty("productName", QStringLiteral("VELMORA"));
    }
    return main;
}

void Startup::closeWindows()
{
    // Goes backwards so that windows parented to the main window are deleted before it. Deleting
    // the parent first would delete its children with it.
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
        delete it->data();
    m_windows.clear();
}

// Reads through all user tables after a session with StartMode 2 or 3, then drops the global
// script. It needs dm still connected; an error ends the packing, is logged, and does not stop the
// shutdown.
void Startup::destroyDataModule(TDM& dm)
{
    dm.AssortmentGroups.clear();
    if (dm.StartMode == 2 || dm.StartMode == 3) {
        // Set before the work, so it tells that packing was begun; m_packedTables tells which
        // tables were finished.
        m_packed = true;
        m_packedTables.clear();
        try {
            auto splash = makeSplash(dm, true);
            splash->setStatus(QStringLiteral("Упаковка данных..."));
            auto ds = dm.OpenQuery(packingBlockSql());
            // The names are gathered and the query closed before the statements for the single
            // tables run.
            std::vector<QString> tables;
            int count = 0;
            while (ds->next()) {
                tables.push_back(ds->field(0).asString().trimmed());
                // Every row carries the same total. With three tables the bar's range becomes 0 to
                // 3 and the loop below steps it 1, 2, 3.
                count = ds->field(2).asInt();
            }
            ds->close();
            if (count > 0)
                splash->setProgress(0, count);
            int ordinal = 0;
            for (const QString& table : tables) {
                splash->setProgress(++ordinal);
                dm.ExecSQL(QStringLiteral("SELECT COUNT(*) FROM %1").arg(kit::fb::quoteIdentifier(table)));
                m_packedTables.append(table);
            }
        } catch (const std::exception& e) {
            log(QStringLiteral("Упаковка данных: %1").arg(errorText(e)));
        }
    }
    // Done in every mode. The scripter was built on dm, so it is let go while dm still exists.
    m_globalScripter.reset();
}

} // namespace core
