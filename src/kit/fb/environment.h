// Where the embedded engine finds its configuration and lock files.
#pragma once

#include "kit/fb/error.h"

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
// local users; the engine makes its lock files readable and writable by the owner and the
// folder's group only (the engine's group `firebird`, which the folder takes when it can), so
// the users of the program are the members of that group.
inline constexpr const char* DefaultLockDir = "/tmp/velmora-firebird";

// The group whose members share the lock folder: the engine gives its lock files to it.
inline constexpr const char* ProgramGroup = "firebird";

// Why this process may not use the lock folder `folder`, in Russian with what to do: a file in
// it that this user may not read and write (made by a user of a group this one is not in), or a
// folder it may not write in. Empty when it may (always for root, and for a folder not made yet).
QString lockFolderRefusal(const QString& folder);

// Refuses (Error, Kind::Usage, with lockFolderRefusal's text) before the engine would fail on
// the lock folder with its own English error. Database::attach and Database::create call it for
// a local database file, the service manager for the local engine.
void checkLockFolderAccess();

// The engine's failure to open or create a file of the lock folder in effect (an I/O error
// naming the file, access denied) thrown again as the Russian refusal; any other error is left
// for the caller to throw.
void rethrowLockFolderFailure(const Error& engineError);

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
