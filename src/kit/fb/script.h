// Runs SQL scripts: creation and upgrade scripts with SET TERM, COMMIT WORK and DDL.
#pragma once

#include "kit/fb/error.h"

#include <QString>
#include <functional>

namespace kit::fb {

class Database;

// One statement that failed.
struct ScriptFailure {
    int index = 0;     // 0-based among the statements the script was split into
    int line = 0;      // 1-based line in the script
    QString text;      // the statement
    const Error* error = nullptr;
};

struct ScriptResult {
    int executed = 0;          // statements that ran successfully
    int failed = 0;            // statements that failed and were passed over
    int skipped = 0;           // CREATE DATABASE, CONNECT, SET SQL DIALECT, SET NAMES, ...
    bool stopped = false;      // the failure handler asked to stop
};

// Rules:
// - statements end with the current terminator; SET TERM changes it;
// - COMMIT [WORK] and ROLLBACK [WORK] end the script's transaction (a new one starts at once);
// - each DDL statement runs in a transaction of its own, committed right after it (as isql's
//   autoddl; the work before it is committed first), so a script that creates a table and then
//   fills it works, and a DDL that fails on commit is rolled back alone; other statements run
//   in the script's transaction, committed at COMMIT or at the end;
// - CREATE DATABASE, CONNECT, SET SQL DIALECT, SET NAMES, SET AUTODDL, SET ECHO ... are
//   client commands: skipped and counted in `skipped` (reported to onSkipped when given);
// - on a failing statement `onError` decides: true goes on with the next statement, false
//   stops: the uncommitted work of the script is rolled back and run() returns with stopped
//   set. Without a handler the first failure rolls back and throws the Error.
class ScriptRunner {
public:
    explicit ScriptRunner(Database& db) : m_db(db) {}

    std::function<bool(const ScriptFailure&)> onError;
    std::function<void(int index, const QString& text)> onSkipped;
    // Called before each statement runs (index, count) - for progress.
    std::function<void(int index, int count)> onProgress;

    ScriptResult run(const QString& script);

private:
    Database& m_db;
};

} // namespace kit::fb
