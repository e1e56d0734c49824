/*
 * Backs up, restores and reconfigures databases through Firebird's service manager. Each operation
 * splits its connection string into server and path, attaches a Service, describes the task in a
 * parameter block, starts it and drains the output, which is also how it waits for the end. A
 * restore does not write over its target: it builds a temporary database beside it, checks that
 * against a Snapshot of the old one if there was one, and only then renames it into place. The
 * temporary name carries the process id, by which removeAbandonedRestoreFiles() tells leftovers
 * from running restores.
 */
#include "kit/fb/services.h"

#include "kit/fb/environment.h"
#include "kit/fb/internal.h"
#include "kit/fb/sql_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

#include <ibase.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <map>
#include <optional>

using namespace Firebird;

namespace kit::fb {

// Splits at the first colon: "host/3050:/data/x.fdb" gives "host/3050" and "/data/x.fdb". A colon
// at index 1 is taken for a drive letter, as in "C:\x.fdb", and text before the colon that looks
// like a path means that the colon belongs to a file name. In those cases the server comes back
// empty and the whole string is the path.
std::pair<QString, QString> splitServer(const QString& database)
{
    const qsizetype colon = database.indexOf(u':');
    if (colon > 1 && !database.left(colon).contains(u'\\') && !database.left(colon).startsWith(u'/') &&
        !database.left(colon).contains(QLatin1String("/.")))
        return {database.left(colon), database.mid(colon + 1)};
    return {QString(), database};
}

bool processRunning(qint64 pid)
{
    // Zero and negative numbers would address process groups, and a number that does not survive
    // the cast to pid_t would ask about some other process.
    if (pid <= 0 || pid != qint64(pid_t(pid)))
        return false;
    // Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but
    // belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Deletes the temporary files that restores of this database left behind when their process died,
// and returns those it removed. The name pattern has to stay in step with the one
// restoreDatabase() builds: ".x.fdb.restore-4321-0a1b2c3d4e5f.tmp" leaves "4321-0a1b2c3d4e5f.tmp"
// after the prefix, so the process is 4321. For another computer's server nothing is done, as
// process ids mean nothing across machines.
QStringList removeAbandonedRestoreFiles(const QString& database)
{
    const auto [server, path] = splitServer(database);
    if (!server.isEmpty() && !isLocalServer(server))
        return {};
    const QFileInfo target(path);
    const QDir dir = target.absoluteDir();
    if (target.fileName().isEmpty() || !dir.exists())
        return {};
    const QString prefix = QStringLiteral(".%1.restore-").arg(target.fileName());
    QStringList removed;
    // The names begin with a dot, so without QDir::Hidden the listing would leave them out.
    const QStringList names = dir.entryList({prefix + QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // <pid>-<id>.tmp; a name without the process's id is left alone (whose it is cannot be told).
        const QString rest = name.mid(prefix.size());
        const qsizetype dash = rest.indexOf(u'-');
        bool ok = false;
        const qint64 pid = dash > 0 ? rest.left(dash).toLongLong(&ok) : 0;
        if (!ok || pid <= 0 || processRunning(pid))
            continue;
        const QString file = dir.filePath(name);
        if (QFile::remove(file))
            removed << file;
    }
    return removed;
}

// Compares names only and resolves nothing, so another alias of this computer counts as remote.
// The port is cut off first: "localhost/3050" is compared as "localhost". An empty host is local.
bool isLocalServer(const QString& server)
{
    QString host = server;
    const qsizetype slash = host.indexOf(u'/');
    if (slash >= 0)
        host = host.left(slash);
    host = host.trimmed().toLower();
    if (host.isEmpty() || host == u"localhost" || host == u"127.0.0.1" || host.startsWith(QLatin1String("127.")) ||
        host == u"::1" || host == u"[::1]")
        return true;
    return host == QSysInfo::machineHostName().toLower();
}

namespace {

// One attachment to the service manager, held for the object's life. start() launches a task and
// returns while it may still be running, so drain() has to follow before its result is relied on.
class Service {
public:
    Service(const ConnectParams& params, const QString& server)
    {
        detail::Xpb spb(IXpbBuilder::SPB_ATTACH);
        spb.string(isc_spb_user_name, params.user.isEmpty() ? QStringLiteral("SYSDBA") : params.user);
        if (!params.password.isEmpty())
            spb.string(isc_spb_password, params.password);
        const QByteArray name =
            (server.isEmpty() ? QStringLiteral("service_mgr") : server + QStringLiteral(":service_mgr")).toUtf8();
        // Without a server the services run in this process's engine, on the lock folder.
        if (server.isEmpty())
            checkLockFolderAccess();
        {
            // The inner block ends the guard right after the attach, so the process has its own
            // signal handlers back before any error is thrown.
            detail::KeepSignalHandlers keepHandlers;
            m_svc = detail::provider()->attachServiceManager(&m_st, name.constData(), spb.length(), spb.buffer());
        }
        if (m_st.failed())
            m_svc = nullptr;
        try {
            m_st.check();
        } catch (const Error& e) {
            // May throw a more telling error about the lock folder; when it returns, the original
            // error goes on.
            rethrowLockFolderFailure(e);
            throw;
        }
    }
    ~Service()
    {
        if (m_svc) {
            // A fresh status, because m_st may still hold an earlier failure, and nothing may be
            // thrown from here. A successful detach also gives up the interface, so release() is
            // needed only when it fails.
            detail::Status st;
            m_svc->detach(&st);
            if (st.failed())
                m_svc->release();
        }
    }

    void start(detail::Xpb& spb)
    {
        m_svc->start(&m_st, spb.length(), spb.buffer());
        m_st.check();
    }

    // Reads the output until the service ends; errors of the service are thrown here.
    void drain(const ServiceOutput& out)
    {
        const unsigned char items[] = {isc_info_svc_line};
        std::vector<unsigned char> buf(16 * 1024);
        // Each query asks for one line of output. A reply is an item byte, a two-byte length with
        // the low byte first, and the text: the length bytes 5, 0 mean that five bytes follow, and
        // p moves on by 2 and then by 5.
        for (;;) {
            m_svc->query(&m_st, 0, nullptr, sizeof items, items, unsigned(buf.size()), buf.data());
            m_st.check();
            const unsigned char* p = buf.data();
            const unsigned char* end = buf.data() + buf.size();
            bool finished = false;
            while (p < end && *p != isc_info_end) {
                const unsigned char item = *p++;
                if (item == isc_info_svc_line) {
                    const int len = int(isc_vax_integer(reinterpret_cast<const ISC_SCHAR*>(p), 2));
                    p += 2;
                    // A line of length zero marks the end of the output.
                    if (len == 0) {
                        finished = true;
                        break;
                    }
                    if (out)
                        out(QString::fromUtf8(reinterpret_cast<const char*>(p), len));
                    p += len;
                } else if (item == isc_info_truncated || item == isc_info_data_not_ready ||
                           item == isc_info_svc_timeout) {
                    break;
                } else {
                    finished = true;
                    break;
                }
            }
            if (finished)
                return;
        }
    }

private:
    detail::Status m_st;
    IService* m_svc = nullptr;
};

// Other attachments of a database (the engine's own system attachments excluded).
int otherAttachments(Database& db)
{
    Transaction tr(db, Transaction::Read);
    return queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                                         "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"))
        .asInt();
}

// What a restore must bring back: the objects of the schema, the generator values (the
// schema version among them) and the number of rows of every table.
struct Snapshot {
    QStringList tables;
    QStringList views;
    QStringList procedures;
    QStringList triggers;
    std::map<QString, std::int64_t> generators;
    std::map<QString, std::int64_t> rows;
};

// Runs a query whose first column is a name and collects that column.
QStringList names(Transaction& tr, const QString& sql)
{
    QStringList list;
    auto ds = query(tr, sql);
    while (ds->next())
        list << ds->field(0).asString().trimmed();
    return list;
}

Snapshot snapshot(Database& db)
{
    Snapshot s;
    Transaction tr(db, Transaction::Read);
    {
        auto ds = query(tr, QStringLiteral("SELECT TRIM(RDB$RELATION_NAME), RDB$VIEW_BLR IS NULL FROM RDB$RELATIONS "
                                           "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1"));
        // The second column is true when the relation has no view definition, which makes it a
        // table.
        while (ds->next())
            (ds->field(1).asBool() ? s.tables : s.views) << ds->field(0).asString();
    }
    s.procedures = names(tr, QStringLiteral("SELECT TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES "
                                            "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1"));
    // The triggers of CHECK constraints are made anew by the restore.
    s.triggers = names(tr, QStringLiteral("SELECT TRIM(T.RDB$TRIGGER_NAME) FROM RDB$TRIGGERS T "
                                          "WHERE COALESCE(T.RDB$SYSTEM_FLAG, 0) = 0 AND NOT EXISTS (SELECT 1 FROM "
                                          "RDB$CHECK_CONSTRAINTS C WHERE C.RDB$TRIGGER_NAME = T.RDB$TRIGGER_NAME) "
                                          "ORDER BY 1"));
    // GEN_ID with a step of 0 reads the generator without advancing it. The names are quoted
    // because they may be case-sensitive or contain characters that plain SQL does not allow.
    for (const QString& g : names(tr, QStringLiteral("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS "
                                                     "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1")))
        s.generators[g] =
            queryValue(tr, QStringLiteral("SELECT GEN_ID(%1, 0) FROM RDB$DATABASE").arg(quoteIdentifier(g))).asInt64();
    // Counts every table in full, so on a large database this is the slow part, and a replacing
    // restore does it twice.
    for (const QString& t : s.tables)
        s.rows[t] = queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM %1").arg(quoteIdentifier(t))).asInt64();
    return s;
}

// Reports both directions, with at most ten names for each: old A, B against restored B, C gives A
// as missing and C as extra. Equal lists give an empty string.
QString listDifference(const QString& what, const QStringList& old, const QStringList& restored)
{
    QStringList missing;
    for (const QString& n : old)
        if (!restored.contains(n))
            missing << n;
    QStringList extra;
    for (const QString& n : restored)
        if (!old.contains(n))
            extra << n;
    QStringList parts;
    if (!missing.isEmpty())
        parts << QStringLiteral("%1: нет %2").arg(what, missing.mid(0, 10).join(QStringLiteral(", ")));
    if (!extra.isEmpty())
        parts << QStringLiteral("%1: лишние %2").arg(what, extra.mid(0, 10).join(QStringLiteral(", ")));
    return parts.join(QStringLiteral("; "));
}

// Empty when the restored database holds what the old one held; else what differs.
QString compare(const Snapshot& old, const Snapshot& restored)
{
    QStringList diff;
    for (const QString& d : {listDifference(QStringLiteral("таблицы"), old.tables, restored.tables),
                             listDifference(QStringLiteral("представления"), old.views, restored.views),
                             listDifference(QStringLiteral("процедуры"), old.procedures, restored.procedures),
                             listDifference(QStringLiteral("триггеры"), old.triggers, restored.triggers)})
        if (!d.isEmpty())
            diff << d;
    // Goes through the old generators only, so one that exists just in the restored database is
    // not reported.
    for (const auto& [name, value] : old.generators) {
        const auto it = restored.generators.find(name);
        if (it == restored.generators.end())
            diff << QStringLiteral("генератор %1 отсутствует").arg(name);
        else if (it->second != value)
            diff << QStringLiteral("генератор %1: %2 вместо %3").arg(name).arg(it->second).arg(value);
    }
    for (const auto& [name, count] : old.rows) {
        const auto it = restored.rows.find(name);
        // A table absent from the restored database is passed over here, as the table lists above
        // have already named it.
        if (it != restored.rows.end() && it->second != count)
            diff << QStringLiteral("таблица %1: %2 строк вместо %3").arg(name).arg(it->second).arg(count);
    }
    return diff.mid(0, 12).join(u'\n');
}

// Lines of the service's output that tell of a failure (gbak writes them also when the
// service itself ends without an error status, e.g. for a cut backup).
bool isErrorLine(const QString& line)
{
    return line.contains(QLatin1String("ERROR:")) || line.contains(QLatin1String("Exiting before completion")) ||
        line.contains(QLatin1String("Backup incomplete"));
}

// Restores into a path that must not exist yet, since the create option refuses to overwrite.
// Success needs two things: a service that ends without an error status, and gbak's closing line
// in the output. A caller has to remove the partial file when this throws.
void runRestore(const QString& backupFile, const ConnectParams& params, const QString& server,
                const QString& path, const RestoreOptions& options, const ServiceOutput& verbose)
{
    Service svc(params, server);
    detail::Xpb spb(IXpbBuilder::SPB_START);
    spb.tag(isc_action_svc_restore);
    spb.string(isc_spb_bkp_file, backupFile);
    spb.string(isc_spb_dbname, path);
    spb.tag(isc_spb_verbose);   // the error lines come with the verbose output
    spb.integer(isc_spb_options, isc_spb_res_create);
    // Without a page size the restored database takes the one recorded in the backup.
    if (options.pageSize > 0)
        spb.integer(isc_spb_res_page_size, options.pageSize);
    // The embedded engine asks on the console for the next volume of a cut backup and would
    // wait there when the program runs in a terminal: it reads an empty input instead.
    struct QuietConsole {
        int saved = -1;
        explicit QuietConsole(bool on)
        {
            if (!on)
                return;
            const int null = ::open("/dev/null", O_RDONLY);
            if (null < 0)
                return;
            // Keeps a copy of the real input for the destructor; descriptor 0 then has its own
            // reference to /dev/null, so the opened one can be closed.
            saved = ::dup(0);
            ::dup2(null, 0);
            ::close(null);
        }
        ~QuietConsole()
        {
            if (saved >= 0) {
                ::dup2(saved, 0);
                ::close(saved);
            }
        }
    } quiet(server.isEmpty());
    svc.start(spb);
    bool finished = false;
    svc.drain([&](const QString& line) {
        if (line.contains(QLatin1String("finishing, closing, and going home")))
            finished = true;
        if (verbose)
            verbose(line);
    });
    // Catches a restore that stopped early although the service reported no error.
    if (!finished)
        throw Error(QStringLiteral("Восстановление базы данных из %1 не завершено: копия неполна.").arg(backupFile));
}

// The reverse of splitServer().
QString joinServer(const QString& server, const QString& path)
{
    return server.isEmpty() ? path : server + u':' + path;
}

// The folder part of a path as the server sees it ('/' or '\\' separated).
QString folderOf(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return cut >= 0 ? path.left(cut + 1) : QString();
}

QString fileNameOf(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

// Removes a half-made or refused restored file: dropped through its engine when it opens,
// else deleted as a file where this computer reaches it.
void discard(const ConnectParams& params, const QString& localPath)
{
    try {
        Database db;
        db.attach(params);
        db.drop();
    } catch (const std::exception&) {
    }
    if (!localPath.isEmpty())
        QFile::remove(localPath);
}

} // namespace

// Both paths are handed to the service as they are, so with a server the backup file is written on
// the server's computer. Output lines are requested only when there is a handler for them, but the
// drain runs in either case, because it waits for the end and throws the service's errors.
void backupDatabase(const ConnectParams& database, const QString& backupFile, const ServiceOutput& verbose,
                    const BackupOptions& options)
{
    const auto [server, path] = splitServer(database.database);
    Service svc(database, server);
    detail::Xpb spb(IXpbBuilder::SPB_START);
    spb.tag(isc_action_svc_backup);
    spb.string(isc_spb_dbname, path);
    spb.string(isc_spb_bkp_file, backupFile);
    if (verbose)
        spb.tag(isc_spb_verbose);
    int flags = 0;
    if (options.ignoreLimbo)
        flags |= isc_spb_bkp_ignore_limbo;
    if (options.nonTransportable)
        flags |= isc_spb_bkp_non_transportable;
    if (flags)
        spb.integer(isc_spb_options, flags);
    svc.start(spb);
    svc.drain(verbose);
}

// Works in five steps: find out whether the target exists and may be replaced, restore into a
// temporary file in the same folder, look for error lines, open the result and compare it with the
// old database, and rename. Each failure after the first step discards the temporary file, and the
// old database keeps its place until the rename.
void restoreDatabase(const QString& backupFile, const ConnectParams& database, const RestoreOptions& options,
                     const ServiceOutput& verbose)
{
    const auto [server, path] = splitServer(database.database);
    // Where this computer reaches the target's file: the new file takes the old one's place by
    // a rename there.
    const bool reachable = server.isEmpty() || (isLocalServer(server) && QFileInfo(folderOf(path)).isDir());
    const QString localTarget = reachable ? QFileInfo(path).absoluteFilePath() : QString();

    // The database being replaced, when there is one.
    std::optional<Snapshot> old;
    {
        bool exists = false;
        if (reachable) {
            exists = QFileInfo::exists(localTarget);
        } else {
            // Whether a file that this computer cannot see exists: the server says so.
            try {
                Database probe;
                probe.attach(database);
                exists = true;
            } catch (const Error& e) {
                // An I/O error is read as a missing file. Anything else, such as a refused login,
                // tells nothing about the file and is passed on.
                if (e.kind() != Error::Kind::Other || !e.hasGdsCode(isc_io_error))
                    throw;
            }
        }
        if (exists) {
            if (!options.replace)
                throw Error(QStringLiteral("Файл базы данных %1 уже существует.").arg(path), Error::Kind::Usage);
            if (!reachable)
                throw Error(QStringLiteral("Базу данных на сервере %1 можно заменить только на компьютере сервера.")
                                .arg(server),
                            Error::Kind::Usage);
            // Lives only in this block, so its attachment has ended before the file is replaced.
            Database current;
            current.attach(database);
            // Whoever else is attached would go on working in the old file after the rename, and
            // those changes would be lost.
            if (otherAttachments(current) > 0)
                throw Error(QStringLiteral("База данных %1 используется другими подключениями и не может быть "
                                           "заменена.")
                                .arg(path),
                            Error::Kind::Usage);
            // Stays empty when nothing is being replaced, and the comparison below is then left
            // out.
            old = snapshot(current);
        } else if (!reachable) {
            // Together with the checks above this leaves only targets whose file can be reached
            // here, so localTarget is not empty from this point on.
            throw Error(QStringLiteral("Восстановить базу данных на сервере %1 можно только на компьютере сервера.")
                            .arg(server),
                        Error::Kind::Usage);
        }
    }

    // The process's id in the name tells a restore under way from one that was killed.
    const QString tempName = QStringLiteral(".%1.restore-%2-%3.tmp")
                                 .arg(fileNameOf(path))
                                 .arg(::getpid())
                                 .arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    // The same folder as the target, since a rename cannot cross from one file system to another.
    const QString tempPath = folderOf(path) + tempName;   // as the engine sees it
    const QString localTemp = QFileInfo(localTarget).absoluteDir().filePath(tempName);
    ConnectParams temp = database;
    temp.database = joinServer(server, tempPath);

    QStringList errors;
    // Picks out the error lines while the caller's handler still receives every line.
    const ServiceOutput watch = [&](const QString& line) {
        if (isErrorLine(line))
            errors << line.trimmed();
        if (verbose)
            verbose(line);
    };
    // Catches everything, so an exception thrown by the caller's output handler also leaves no
    // temporary file behind.
    try {
        runRestore(backupFile, database, server, tempPath, options, watch);
    } catch (...) {
        discard(temp, localTemp);
        throw;
    }
    if (!errors.isEmpty()) {
        discard(temp, localTemp);
        throw Error(QStringLiteral("Восстановление базы данных не завершено:\n%1").arg(errors.mid(0, 10).join(u'\n')));
    }

    QString difference;
    // The snapshot is taken even when there is no old database to compare with: it opens the
    // restored file and counts every table, so damage that prevents reading shows up before the
    // rename. The attachment ends with this block.
    try {
        Database restored;
        restored.attach(temp);
        const Snapshot now = snapshot(restored);
        if (old)
            difference = compare(*old, now);
    } catch (const Error& e) {
        discard(temp, localTemp);
        throw Error(QStringLiteral("Восстановленная база данных не открывается: %1").arg(e.text()), e.kind());
    }
    if (!difference.isEmpty()) {
        discard(temp, localTemp);
        throw Error(QStringLiteral("Восстановленная база данных не совпадает с прежней:\n%1").arg(difference));
    }

    // The rename puts the new file in the old one's place in a single step, so another process
    // opening the path finds one or the other.
    if (::rename(QFile::encodeName(localTemp).constData(), QFile::encodeName(localTarget).constData()) != 0) {
        // Read before discard(), whose own file operations could change errno.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        discard(temp, localTemp);
        throw Error(QStringLiteral("Не удалось заменить файл базы данных %1: %2").arg(path, why));
    }
}

// With on set, the server writes changed pages through to disk at once; otherwise the operating
// system may hold them back, which is faster but risks the database in a crash.
void setForcedWrites(const ConnectParams& database, bool on)
{
    const auto [server, path] = splitServer(database.database);
    Service svc(database, server);
    detail::Xpb spb(IXpbBuilder::SPB_START);
    spb.tag(isc_action_svc_properties);
    spb.string(isc_spb_dbname, path);
    // The write mode is a one-byte value.
    const unsigned char mode = on ? isc_spb_prp_wm_sync : isc_spb_prp_wm_async;
    // Goes to the builder directly, so the status has to be checked here by hand.
    spb->insertBytes(&spb.status(), isc_spb_prp_write_mode, &mode, 1);
    spb.status().check();
    svc.start(spb);
    // No one reads the output, but draining waits for the change to be made and throws if it
    // failed.
    svc.drain({});
}

} // namespace kit::fb
