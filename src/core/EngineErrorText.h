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

// Only the why of an error, for a message that names what was done itself ("Строка 5 реестра:
// ..."): the program's own Russian text as it is, else the reason in Russian, starting with a
// small letter. Engine texts go to the exchange log.
QString EngineErrorReason(const std::exception& e);

// The text of a protocol row, a progress line or a message box as a person reads it: lines
// with engine or system English (a lost connection, a full disk, an I/O error, a time-out,
// the backup tool's lines) become the Russian reason, the program's own Russian lines stay.
// The English goes to the exchange log.
QString PersonText(const QString& text);

// A line of the backup tool's verbose output (backup and restore of the database optimisation)
// as a progress line in Russian: what it is doing and on which table or index. Empty for the
// tool's bookkeeping lines that tell a person nothing.
QString BackupLineText(const QString& line);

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
