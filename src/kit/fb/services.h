// Backup and restore through the service manager (the embedded one for local files).
#pragma once

#include "kit/fb/database.h"

#include <QString>
#include <functional>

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
    bool replace = false;   // overwrite an existing database file
};

// Restores `backupFile` into `database`. For a local file the restore goes into a temporary
// file next to the target, which replaces the target only when the restore succeeded: a
// failed restore leaves the existing database untouched. Replacing a database that other
// attachments have open is refused.
void restoreDatabase(const QString& backupFile, const ConnectParams& database, const RestoreOptions& options = {},
                     const ServiceOutput& verbose = {});

// Turns forced (synchronous) writes of a database on or off; the database may be attached.
void setForcedWrites(const ConnectParams& database, bool on);

} // namespace kit::fb
