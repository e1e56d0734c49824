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
    // Empty: <temp>/velmora-firebird-<uid>.
    QString lockDir;
};

// Prepares the folders and sets FIREBIRD and FIREBIRD_LOCK. Must run before the first Firebird
// call; the first Database call does it with default options when it has not run yet. Calling
// it again after Firebird has been loaded throws.
void setupEnvironment(const EnvironmentOptions& options = {});

// The folders in effect (after setup).
QString firebirdRoot();
QString firebirdLockDir();

} // namespace kit::fb
