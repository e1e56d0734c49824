// Operations on the database as a whole: creating an empty database from the compiled-in
// creation scripts, dropping it, and optimising it by a backup followed by a restore.
// The database settings window (TFormConfigDB) calls these; tests call them directly.
#pragma once

#include "core/UnitDM.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

namespace core {

// One script of the creation: its name (for messages) and its text.
struct CreationScript {
    QString name;
    QString text;
};

// The scripts that make a new database, in order: ":/db/create.sql" (tables, reference rows,
// schema version) and ":/db/procedures.sql" (procedures, triggers, events). A script whose
// resource is not compiled in is left out.
std::vector<CreationScript> creationScripts();

// How a failing statement of the creation script is reported: the error text, " - ", the statement.
QString creationFailureText(const QString& errorText, const QString& statement);

// Lines of the main window's progress protocol (the kinds its LogProgress takes).
enum ProgressKind : int {
    ProgressNewRow = 0,    // a new protocol line with the text
    ProgressDone = 1,      // the current line is done
    ProgressFailed = 2,    // the current line failed (text: the error)
    ProgressSubStep = 3,   // a detail line under the current one (verbose service output)
    ProgressRename = 4,    // the current line gets a new text
};
using ProgressCallback = std::function<void(int kind, const QString& text)>;

// The folder of a database file, with a trailing separator.
QString databaseFolder(const QString& databaseFile);
// The optimisation's backup: the database folder + "copybase.fbk".
QString optimizationBackupFile(const QString& databaseFile);
// The copy of the database kept by the optimisation: folder + "copy" + ddmmyy_hhmm + ".fdb".
QString optimizationCopyFile(const QString& databaseFile, const QDateTime& when);

// The message the user sees for a database error: a Russian sentence for the failures a user
// can act on (wrong or empty password, server not found, connection refused, no access to the
// file, lost connection), else the engine's own text. `password` is the one that was tried.
QString databaseErrorText(const std::exception& e, const QString& password = QStringLiteral("-"));

class DatabaseService {
public:
    explicit DatabaseService(TDM& dm);

    // The creation scripts (tests inject others).
    std::function<std::vector<CreationScript>()> scripts = creationScripts;
    // The clock of the dated copy's name.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // Creates the database file named by `values` (page size 4096, default character set
    // WIN1251, dialect 3) and runs the creation scripts on it; the first failing statement ends
    // the creation and is passed to `report` as creationFailureText(). Returns true when the
    // database was made and every script ran; the data module is then connected to it with
    // these values. When a script fails, the half-made file is dropped again and false is
    // returned. A file that cannot be created (it exists, the folder is missing, ...) throws
    // kit::fb::Error. Forced writes are off while the scripts run and on afterwards.
    bool createDatabase(const TDM::ConnectionValues& values, const std::function<void(const QString&)>& report);

    // Drops the database the data module is connected to: the connection is closed and the file
    // deleted. When the drop fails, the connection is opened again and the error thrown.
    void dropDatabase();

    enum class OptimizeResult { Done, FileMissing, ServerNotAvailable };
    // Backs `databaseFile` up into its folder's "copybase.fbk", keeps a dated copy of the file
    // and restores the backup with page size 8192 over the database. The restore goes into a
    // new file that replaces the database only after it was checked against it (see
    // kit::fb::restoreDatabase), so a failure leaves the original intact. A server database
    // ("host:path") is backed up and restored by the server's service manager with the
    // server's path; that needs the server's folder on this computer (a server on this
    // computer), else ServerNotAvailable and nothing is done. The data module's connection is
    // closed for the work and opened again afterwards (also on failure, when it was open
    // before). FileMissing: a local file does not exist and nothing was done. Errors are thrown
    // after the connection is back.
    static QString serverNotAvailableText();
    OptimizeResult optimizeDatabase(const QString& databaseFile, const QString& user, const QString& password,
                                    const ProgressCallback& progress = {});

private:
    TDM& m_dm;
};

} // namespace core
