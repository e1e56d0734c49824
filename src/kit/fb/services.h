// Backup and restore through the service manager (the embedded one for local files).
#pragma once

#include "kit/fb/database.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

namespace kit::fb {

// Receives the service's verbose output, one line at a time.
using ServiceOutput = std::function<void(const QString& line)>;

struct BackupOptions {
    bool ignoreLimbo = false;        // skip transactions in limbo
    bool nonTransportable = false;   // the engine's native format (only for this platform)
};

// Backs `database` (a bare path or host:path; user/password as for attach) up into
// `backupFile` (a path as the engine that runs the backup sees it).
void backupDatabase(const ConnectParams& database, const QString& backupFile, const ServiceOutput& verbose = {},
                    const BackupOptions& options = {});

struct RestoreOptions {
    int pageSize = 0;       // 0: the page size stored in the backup
    bool replace = false;   // overwrite an existing database
};

// Restores `backupFile` (a path as the engine that runs the restore sees it) into `database`
// (a bare path, or host:path / host/port:path through that server's service manager).
//
// A restore never replaces a good database with a broken one. It goes into a new file next to
// the target; the service's own output is read for error lines; the new file is opened and,
// when it replaces a database, its tables, views, procedures, triggers, generator values and
// the row count of every table are compared with the old one. Only then does the new file
// take the target's place (a rename in the target's folder). On any failure the new file is
// removed, the old database stays untouched and Error says why. Replacing a database that other
// attachments have open is refused. A server database can be replaced only where its folder is
// reachable from this computer (a server on this computer); elsewhere Error (Kind::Usage).
void restoreDatabase(const QString& backupFile, const ConnectParams& database, const RestoreOptions& options = {},
                     const ServiceOutput& verbose = {});

// Removes the new files that restores killed on the way left beside `database` (a bare path or
// host:path of a server on this computer): ".<file>.restore-<pid>-<id>.tmp" of a process no
// longer running. A restore under way in another process keeps its file. Returns the paths
// removed.
QStringList removeAbandonedRestoreFiles(const QString& database);

// True while a process of this computer with that id runs (one of another user's included).
bool processRunning(qint64 pid);

// Splits a connection string into the server part ("host", "host/port"; empty for a bare
// path) and the database path as that server sees it.
std::pair<QString, QString> splitServer(const QString& database);
// True when the server part names this computer (localhost, 127.0.0.1, ::1 or its own name).
bool isLocalServer(const QString& server);

// Turns forced (synchronous) writes of a database on or off; the database may be attached.
void setForcedWrites(const ConnectParams& database, bool on);

} // namespace kit::fb
