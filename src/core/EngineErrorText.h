// The one translator of database errors into what the user reads.
//
// A message box that shows a database error shows a Russian sentence naming what the user did
// (saving, deleting, posting, a report, a restore, ...) and why the database refused (a
// duplicate, a value out of range, a row still in use, a read-only report, ...). The engine's
// own English text is kept in the exchange log, where support can read it.
#pragma once

#include <QString>

#include <exception>
#include <functional>

class QWidget;

namespace core {

// What the user was doing when the error came.
enum class DbAction {
    Command,   // any command of a window (the top-level handler does not know more)
    Open,      // opening or creating the database
    Save,
    Delete,
    Post,      // posting a document
    Report,
    Backup,
    Restore,
    Upgrade,   // a statement of a schema upgrade script
    Start,     // a step of the program's start (workplace, default storage, assortment groups)
};

// The Russian sentence for an error met while the user did `action`. Errors the program raised
// itself with a Russian text keep that text; engine and other English texts become the sentence
// and are written to the exchange log.
QString EngineErrorText(const std::exception& e, DbAction action = DbAction::Command);

// Runs `work` for a command of a window; an error it throws is shown in the error box as the
// sentence for `action` (a lost connection goes the program's usual way). False when it failed.
bool GuardedDb(DbAction action, const std::function<void()>& work, QWidget* parent = nullptr);

// Where the engine texts go; the shell points it at the exchange log. Unset: Qt's warning log.
void SetEngineErrorLog(std::function<void(const QString&)> log);
bool EngineErrorLogSet();

// True when the text holds a word in Latin letters that is not a file name, a path or an address:
// the sign of an engine or Qt text that no user should read.
bool HasForeignWords(const QString& text);

} // namespace core
