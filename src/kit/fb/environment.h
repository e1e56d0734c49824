// Where the embedded engine finds its configuration and lock files.
#pragma once

#include <QString>

namespace kit::fb {

struct EnvironmentOptions {
    // Folder for the generated configuration (firebird.conf with ServerMode = SuperClassic,
    // links to the installed plugins, intl, message file). Empty: <cache dir>/velmora/firebird.
    QString configDir;
    // FIREBIRD_LOCK folder. Every program that opens the same database file at the same time
    // (another copy of this program, a terminal program, isql-fb) must use the same one.
    // Empty: DefaultLockDir, which depends on neither the environment nor the user.
    QString lockDir;
};

// The one lock folder of every process of every user on this computer. Created open to all
// local users (the engine's lock files inherit the folder's group).
inline constexpr const char* DefaultLockDir = "/tmp/velmora-firebird";

// Registers this process as a user of the local database file under the lock folder in
// effect, and refuses (Error with a Russian message) when another process has the file open
// under a different lock folder: two engines that do not see each other's locks corrupt it.
// A database on a server ("host:path") is not checked. The registration lasts for the life
// of the process. Database::attach and Database::create call it.
void claimLockConfiguration(const QString& databasePath);

// Prepares the folders and sets FIREBIRD and FIREBIRD_LOCK. Must run before the first Firebird
// call; the first Database call does it with default options when it has not run yet. Calling
// it again after Firebird has been loaded throws.
void setupEnvironment(const EnvironmentOptions& options = {});

// The folders in effect (after setup).
QString firebirdRoot();
QString firebirdLockDir();

} // namespace kit::fb
