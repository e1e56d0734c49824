#include "kit/fb/services.h"

#include "kit/fb/internal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <ibase.h>

#include <cstdio>

using namespace Firebird;

namespace kit::fb {

namespace {

// Splits "host:path" / "host/port:path" into the server part and the path (local: no server).
std::pair<QString, QString> splitServer(const QString& database)
{
    const qsizetype colon = database.indexOf(u':');
    if (colon > 1 && !database.left(colon).contains(u'\\') && !database.left(colon).startsWith(u'/') &&
        !database.left(colon).contains(QLatin1String("/.")))
        return {database.left(colon), database.mid(colon + 1)};
    return {QString(), database};
}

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
        m_svc = detail::provider()->attachServiceManager(&m_st, name.constData(), spb.length(), spb.buffer());
        if (m_st.failed())
            m_svc = nullptr;
        m_st.check();
    }
    ~Service()
    {
        if (m_svc) {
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

// Other attachments of a local database (the engine's own system attachments excluded).
int otherAttachments(const QString& path)
{
    Database db;
    db.attach({path});
    Transaction tr(db, Transaction::Read);
    return queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                                         "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"))
        .asInt();
}

void runRestore(const QString& backupFile, const ConnectParams& params, const QString& server,
                const QString& path, const RestoreOptions& options, bool replace, const ServiceOutput& verbose)
{
    Service svc(params, server);
    detail::Xpb spb(IXpbBuilder::SPB_START);
    spb.tag(isc_action_svc_restore);
    spb.string(isc_spb_bkp_file, backupFile);
    spb.string(isc_spb_dbname, path);
    // Always verbose: a backup that ends early is reported by gbak on its own error output
    // only, and the service ends without an error; the missing closing line tells.
    spb.tag(isc_spb_verbose);
    spb.integer(isc_spb_options, replace ? isc_spb_res_replace : isc_spb_res_create);
    if (options.pageSize > 0)
        spb.integer(isc_spb_res_page_size, options.pageSize);
    svc.start(spb);
    bool finished = false;
    svc.drain([&](const QString& line) {
        if (line.contains(QLatin1String("finishing, closing, and going home")))
            finished = true;
        if (verbose)
            verbose(line);
    });
    if (!finished)
        throw Error(QStringLiteral("The restore of %1 did not finish").arg(backupFile));
}

} // namespace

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

void restoreDatabase(const QString& backupFile, const ConnectParams& database, const RestoreOptions& options,
                     const ServiceOutput& verbose)
{
    const auto [server, path] = splitServer(database.database);
    if (!server.isEmpty()) {
        runRestore(backupFile, database, server, path, options, options.replace, verbose);
        return;
    }
    const QFileInfo target(path);
    if (target.exists()) {
        if (!options.replace)
            throw Error(QStringLiteral("The database file %1 already exists").arg(path), Error::Kind::Usage);
        if (otherAttachments(path) > 0)
            throw Error(QStringLiteral("The database %1 is in use and cannot be replaced").arg(path),
                        Error::Kind::Usage);
    }
    const QString temp = target.absoluteDir().filePath(
        QStringLiteral(".%1.restore-%2.tmp").arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128).left(12)));
    try {
        runRestore(backupFile, database, QString(), temp, options, false, verbose);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        QFile::remove(temp);
        throw Error(QStringLiteral("Cannot move the restored database to %1").arg(path));
    }
}

void setForcedWrites(const ConnectParams& database, bool on)
{
    const auto [server, path] = splitServer(database.database);
    Service svc(database, server);
    detail::Xpb spb(IXpbBuilder::SPB_START);
    spb.tag(isc_action_svc_properties);
    spb.string(isc_spb_dbname, path);
    // The write mode is a one-byte value.
    const unsigned char mode = on ? isc_spb_prp_wm_sync : isc_spb_prp_wm_async;
    spb->insertBytes(&spb.status(), isc_spb_prp_write_mode, &mode, 1);
    spb.status().check();
    svc.start(spb);
    svc.drain({});
}

} // namespace kit::fb
