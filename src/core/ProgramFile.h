// The program file on disk: its version and its replacement by a new build.
//
// The running program is never written in place (a running executable refuses writes and a
// half-written one would not start). A new program is written beside it under a temporary name
// with the old file's mode and flushed; the old program is kept under the name of its version
// ("Velmora.3-0-2-7.exo") and as "VedIdovi.old" for the rollback; then the new file is renamed
// over the program's name. A rename is atomic, so the program's name always holds a whole
// program, and the running process keeps the image it started from.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

class ProgramFileError : public std::runtime_error {
public:
    explicit ProgramFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// This build's version: four numbers joined by dots, the fourth the build number.
QString ProgramFileVersion();

// The build number: the fourth dot-separated field as an integer, 0 when it is missing or not
// a number ("2.0.0" -> 0).
int VersionBuild(const QString& version);

// The name the previous program is kept under: "Velmora." + version with '-' for '.' + ".exo".
QString KeptProgramName(const QString& version);
inline const QString RollbackProgramName = QStringLiteral("VedIdovi.old");

// The bytes are an executable this system can start (an ELF image).
bool IsExecutableImage(const QByteArray& bytes);

// The argument with which the program prints its version (ProgramFileVersion) on a line of its
// own and ends, touching no database, settings or display: the check a downloaded program
// passes before it replaces the running one.
inline constexpr const char* ProgramCheckArgument = "--version";
// How long a downloaded program may take to answer the check. Generous: a busy or slow computer
// (the new file read from disk for the first time, a virus scanner looking at it) must not turn
// a sound program away; one that hangs costs this wait once.
inline constexpr int ProgramCheckTimeoutMs = 30000;

// A downloaded program that does not start, crashes, does not answer in time or answers with
// anything but a version: the update is refused and the running program stays.
class ProgramRefusedError : public ProgramFileError {
public:
    using ProgramFileError::ProgramFileError;
};

// Starts the program file once with ProgramCheckArgument and waits for its version. Raises
// ProgramRefusedError with the reason otherwise.
void CheckProgramAnswers(const QString& path, int timeoutMs = ProgramCheckTimeoutMs);

// Removes the new program files that self-updates killed on the way left beside programPath
// (".<name>.new-<pid>" of a process no longer running); another running copy's file stays.
// Returns the paths removed.
QStringList RemoveAbandonedProgramFiles(const QString& programPath);

// The template of the temporary file a download is received into (QTemporaryFile): in `dir`
// (the system's temporary folder when empty), named after this process.
QString DownloadFileTemplate(const QString& dir = {});
// Removes the download files that processes killed on the way left in `dir` (the system's
// temporary folder when empty); those of running processes stay. Returns the paths removed.
QStringList RemoveAbandonedDownloadFiles(const QString& dir = {});

// Replaces the program file at programPath by newProgram as described above; `version` is the
// version of the program being replaced. The new file is started once under its temporary name
// (CheckProgramAnswers) before it takes the program's name. Raises ProgramRefusedError when the
// bytes are no executable or the program does not answer, ProgramFileError when a step fails;
// the old program then stays as it was and nothing made on the way is left behind.
void ReplaceProgramFile(const QString& programPath, const QByteArray& newProgram, const QString& version);

inline const QString RolledBackProgramName = QStringLiteral("VedIdovi.new");
// The previous program ("VedIdovi.old") takes the program's name again; the program being
// replaced is kept as "VedIdovi.new". Raises ProgramFileError with "Невозможно вернуться к старой
// версии программы!" when there is no previous program, or with the reason when a step fails;
// the program's name always holds a whole program.
void RollbackProgramFile(const QString& programPath);
