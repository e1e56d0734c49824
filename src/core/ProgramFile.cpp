/*
 * Puts a new build in the place of the program's file, goes back to the previous one, and clears
 * temporary files left by processes that have ended. ReplaceProgramFile looks at the first bytes,
 * writes the new program beside the old, runs it once through CheckProgramAnswers, keeps the old
 * file under two more names and only then renames the new one into place. RollbackProgramFile
 * depends on the second of those names. Temporary names carry a process id, by which the two
 * cleaning functions tell whose files they find. Failed steps leave as exceptions, while the
 * cleaning functions just skip a file they cannot remove.
 */
#include "core/ProgramFile.h"

#include "kit/fb/services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.0.0.0"
#endif

QString ProgramFileVersion()
{
    return QStringLiteral(VELMORA_VERSION);
}

int VersionBuild(const QString& version)
{
    bool ok = false;
    const int build = version.trimmed().section(QLatin1Char('.'), 3, 3).trimmed().toInt(&ok);
    return ok ? build : 0;
}

QString KeptProgramName(const QString& version)
{
    QString v = version.trimmed();
    v.replace(QLatin1Char('.'), QLatin1Char('-'));
    return QStringLiteral("Velmora.%1.exo").arg(v);
}

bool IsExecutableImage(const QByteArray& bytes)
{
    return bytes.size() > 64 && bytes.startsWith("\x7f" "ELF");
}

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Writes the bytes to a new file with the mode, flushed to the disk.
void writeNewFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes an existing file an error, so the caller has to clear the name first. The mask
    // drops the file type bits that st_mode carries beside the permissions.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (fd < 0)
        throw ProgramFileError(QStringLiteral("Не удалось создать файл %1: %2").arg(path, systemError()));
    qsizetype done = 0;
    // write() may take only part of the bytes, so the loop goes on from `done`. A call interrupted
    // by a signal is repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, otherwise the loop could spin without progress. The error
        // text is taken before close() and unlink(), which may change errno.
        if (n <= 0) {
            const QString why = systemError();
            ::close(fd);
            ::unlink(name.constData());
            throw ProgramFileError(QStringLiteral("Не удалось записать файл %1: %2").arg(path, why));
        }
        done += n;
    }
    // The mode is set again: the umask may have cut the execute bits.
    const bool ok = ::fchmod(fd, mode & 07777) == 0 && ::fsync(fd) == 0;
    const QString why = ok ? QString() : systemError();
    ::close(fd);
    if (!ok) {
        ::unlink(name.constData());
        throw ProgramFileError(QStringLiteral("Не удалось записать файл %1: %2").arg(path, why));
    }
}

// Makes `link` a second name of `target` (a copy where the file system has no hard links).
void keepAs(const QString& target, const QString& link)
{
    // The old `link` goes first, because neither link() nor QFile::copy replaces an existing file.
    const QByteArray t = QFile::encodeName(target);
    const QByteArray l = QFile::encodeName(link);
    ::unlink(l.constData());
    // A hard link shares the file's data, not its name. When `target` is later renamed over,
    // `link` still leads to the old contents.
    if (::link(t.constData(), l.constData()) == 0)
        return;
    if (!QFile::copy(target, link))
        throw ProgramFileError(QStringLiteral("Не удалось сохранить предыдущую версию программы в %1").arg(link));
}

}  // namespace

void CheckProgramAnswers(const QString& path, int timeoutMs)
{
    // Always throws, so nothing after a call to it runs.
    auto refuse = [](const QString& why) {
        throw ProgramRefusedError(
            QStringLiteral("Полученная программа %1: обновление не выполнено, работает прежняя версия программы.").arg(why));
    };
    QProcess p;
    p.setProgram(path);
    p.setArguments({QString::fromLatin1(ProgramCheckArgument)});
    // Away from the program's folder, its settings and the screen.
    p.setWorkingDirectory(QDir::tempPath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start();
    // Starting and finishing are waited for separately, each with the full timeoutMs.
    if (!p.waitForStarted(timeoutMs))
        refuse(QStringLiteral("не запускается"));
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Gives the killed process up to a second to end, so that it is collected before the
        // QProcess object goes.
        p.waitForFinished(1000);
        refuse(QStringLiteral("не ответила за %1 с").arg(timeoutMs / 1000));
    }
    if (p.exitStatus() != QProcess::NormalExit)
        refuse(QStringLiteral("завершилась аварийно"));
    // The exit code means something only after a normal exit, hence the order of these two checks.
    if (p.exitCode() != 0)
        refuse(QStringLiteral("завершилась с ошибкой (код %1)").arg(p.exitCode()));
    const QString answer = QString::fromLatin1(p.readAllStandardOutput().left(200)).trimmed();
    static const QRegularExpression version(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"));
    if (!version.match(answer).hasMatch())
        refuse(QStringLiteral("не сообщила номер своей версии"));
}

namespace {

// Shared by the template and the cleaning below; the two must agree on it, or abandoned files are
// no longer found.
const QString DownloadFilePrefix = QStringLiteral("velmora-download-");

QString downloadDir(const QString& dir)
{
    return dir.isEmpty() ? QDir::tempPath() : dir;
}

} // namespace

QString DownloadFileTemplate(const QString& dir)
{
    // For process 4321 this gives "velmora-download-4321-XXXXXX"; QTemporaryFile replaces the X's.
    return QDir(downloadDir(dir)).filePath(DownloadFilePrefix + QStringLiteral("%1-XXXXXX").arg(QCoreApplication::applicationPid()));
}

QStringList RemoveAbandonedDownloadFiles(const QString& dir)
{
    const QDir folder(downloadDir(dir));
    QStringList removed;
    for (const QString& name : folder.entryList({DownloadFilePrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
        const QString rest = name.mid(DownloadFilePrefix.size());
        bool ok = false;
        // From "4321-aB3xYz" this takes "4321". A name whose part before the dash is no positive
        // number was not made from the template and stays.
        const qint64 pid = rest.left(rest.indexOf(QLatin1Char('-'))).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == QCoreApplication::applicationPid() || kit::fb::processRunning(pid))
            continue;
        const QString path = folder.filePath(name);
        if (QFile::remove(path))
            removed << path;
    }
    return removed;
}

QStringList RemoveAbandonedProgramFiles(const QString& programPath)
{
    const QFileInfo info(programPath);
    const QDir dir = info.absoluteDir();
    const QString prefix = QStringLiteral(".%1.new-").arg(info.fileName());
    QStringList removed;
    // The names begin with a dot, so without QDir::Hidden none would be listed.
    const QStringList names = dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        bool ok = false;
        // Here the whole rest of the name must be the process id, as ReplaceProgramFile writes it:
        // ".Velmora.new-4321" gives 4321.
        const qint64 pid = name.mid(prefix.size()).toLongLong(&ok);
        if (!ok || pid <= 0 || kit::fb::processRunning(pid))
            continue;
        const QString path = dir.filePath(name);
        if (QFile::remove(path))
            removed << path;
    }
    return removed;
}

void ReplaceProgramFile(const QString& programPath, const QByteArray& newProgram, const QString& version)
{
    if (!IsExecutableImage(newProgram))
        throw ProgramRefusedError(QStringLiteral("Полученный файл не является программой: обновление не выполнено."));
    const QFileInfo info(programPath);
    const QDir dir = info.absoluteDir();
    struct stat st {};
    if (::stat(QFile::encodeName(programPath).constData(), &st) != 0)
        throw ProgramFileError(QStringLiteral("Не найден файл программы %1").arg(programPath));

    // The temporary file lies in the program's own folder because rename() works only within one
    // file system.
    const QString temp = dir.filePath(QStringLiteral(".%1.new-%2").arg(info.fileName()).arg(::getpid()));
    ::unlink(QFile::encodeName(temp).constData());
    writeNewFile(temp, newProgram, st.st_mode);
    try {
        // Runs before the old program is linked anywhere, so a refused build leaves the earlier
        // rollback file untouched.
        CheckProgramAnswers(temp);
    } catch (...) {
        ::unlink(QFile::encodeName(temp).constData());
        throw;
    }
    const QString kept = dir.filePath(KeptProgramName(version));
    const QString rollback = dir.filePath(RollbackProgramName);
    try {
        // Both names must be made before the rename; afterwards programPath would already lead to
        // the new program.
        keepAs(programPath, kept);
        keepAs(programPath, rollback);
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(programPath).constData()) != 0)
            throw ProgramFileError(QStringLiteral("Не удалось заменить файл программы: %1").arg(systemError()));
    } catch (...) {
        ::unlink(QFile::encodeName(temp).constData());
        throw;
    }
}

void RollbackProgramFile(const QString& programPath)
{
    const QDir dir = QFileInfo(programPath).absoluteDir();
    const QString old = dir.filePath(RollbackProgramName);
    if (!QFileInfo::exists(old))
        throw ProgramFileError(QStringLiteral("Невозможно вернуться к старой версии программы!"));
    const QString current = dir.filePath(RolledBackProgramName);
    // Done while programPath still leads to the program being replaced. The rename below uses up
    // the old name, so a second rollback in a row finds no previous program and throws.
    keepAs(programPath, current);
    // One atomic rename: the program's name holds the old program or the new one, never nothing.
    if (::rename(QFile::encodeName(old).constData(), QFile::encodeName(programPath).constData()) != 0) {
        const QString why = systemError();
        ::unlink(QFile::encodeName(current).constData());
        throw ProgramFileError(QStringLiteral("Не удалось вернуть старую версию программы: %1").arg(why));
    }
}
