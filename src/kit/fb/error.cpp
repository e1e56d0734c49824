#include "kit/fb/error.h"

#include <QStringList>

#include <ibase.h>
#include <iberror.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kit::fb {

Error::Error(const QString& text, Kind kind)
    : std::runtime_error(text.toStdString()), m_text(text), m_kind(kind)
{
}

Error::Error(const QString& text, std::vector<std::intptr_t> gdsCodes, int sqlCode, const QString& sqlState,
             int osError)
    : std::runtime_error(text.toStdString()), m_text(text), m_codes(std::move(gdsCodes)), m_sqlCode(sqlCode),
      m_osError(osError), m_sqlState(sqlState)
{
    classify();
}

bool Error::isFileNotFound() const
{
    return m_osError == ENOENT && hasGdsCode(isc_io_error);
}

bool Error::hasGdsCode(std::intptr_t code) const
{
    return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
}

bool Error::isChangedMeanwhile() const
{
    if (m_kind != Kind::LockConflict || hasGdsCode(isc_lock_timeout))
        return false;
    return hasGdsCode(isc_update_conflict)
        || (hasGdsCode(isc_random) && m_text.contains(QLatin1String("cannot update erased record")));
}

namespace {

// The system error whose text a server sent (its messages are in English on a C locale).
int errnoOfText(const QString& text)
{
    static const struct {
        int code;
        const char* text;
    } known[] = {{EACCES, "Permission denied"}, {EPERM, "Operation not permitted"},
                 {EROFS, "Read-only file system"}, {ECONNREFUSED, "Connection refused"},
                 {EHOSTUNREACH, "No route to host"}, {ENETUNREACH, "Network is unreachable"},
                 {ETIMEDOUT, "Connection timed out"}, {ENOENT, "No such file or directory"}};
    for (const auto& k : known)
        if (text.compare(QLatin1String(k.text), Qt::CaseInsensitive) == 0 ||
            text == QString::fromLocal8Bit(std::strerror(k.code)))
            return k.code;
    return 0;
}

} // namespace

Error Error::fromStatusVector(const std::intptr_t* errors)
{
    static_assert(sizeof(ISC_STATUS) == sizeof(std::intptr_t));
    const ISC_STATUS* vec = reinterpret_cast<const ISC_STATUS*>(errors);

    std::vector<std::intptr_t> codes;
    int osError = 0;
    // String arguments that follow the user exception code: name first, then its message.
    QStringList exceptionStrings;
    bool afterExcept = false;
    for (const ISC_STATUS* p = vec; p && *p != isc_arg_end;) {
        const ISC_STATUS arg = *p++;
        switch (arg) {
        case isc_arg_gds:
            codes.push_back(*p);
            if (*p == isc_except)
                afterExcept = true;
            ++p;
            break;
        case isc_arg_interpreted:
            // A server sends the system's error as its text, not as a number.
            if (!osError)
                osError = errnoOfText(QString::fromUtf8(reinterpret_cast<const char*>(*p)));
            ++p;
            break;
        case isc_arg_string:
        case isc_arg_sql_state:
            if (afterExcept && arg == isc_arg_string)
                exceptionStrings << QString::fromUtf8(reinterpret_cast<const char*>(*p));
            ++p;
            break;
        case isc_arg_cstring:
            if (afterExcept)
                exceptionStrings << QString::fromUtf8(reinterpret_cast<const char*>(p[1]), int(p[0]));
            p += 2;
            break;
        case isc_arg_unix:
            if (!osError)
                osError = int(*p);
            ++p;
            break;
        case isc_arg_warning:
            // Warnings follow the errors; they are not part of the failure.
            p = nullptr;
            break;
        default:
            ++p;
            break;
        }
        if (!p)
            break;
    }

    QStringList lines;
    char buf[1024];
    const ISC_STATUS* cursor = vec;
    while (fb_interpret(buf, sizeof buf, &cursor) > 0)
        lines << QString::fromUtf8(buf);
    const QString text = lines.isEmpty() ? QStringLiteral("Firebird error") : lines.join(QLatin1Char('\n'));

    const int sqlCode = int(isc_sqlcode(vec));
    char state[6] = {};
    fb_sqlstate(state, vec);

    Error e(text, std::move(codes), sqlCode, QString::fromLatin1(state, 5), osError);
    if (e.m_kind == Kind::UserException) {
        if (!exceptionStrings.isEmpty())
            e.m_exceptionName = exceptionStrings.value(0);
        e.m_exceptionMessage = exceptionStrings.value(1);
    }
    return e;
}

void Error::classify()
{
    if (hasGdsCode(isc_login)) {
        m_kind = Kind::LoginFailed;
        return;
    }
    // Failures to reach the server at all: these come from an attach, never from a connection
    // that was working, so they are not a lost connection.
    // A host that answered but has nothing on the port refuses at once; a host that does not
    // answer (unknown name, no route, time-out) is unreachable.
    if (hasGdsCode(isc_net_lookup_err)) {
        m_kind = Kind::ServerUnreachable;
        return;
    }
    if (hasGdsCode(isc_net_connect_err) || hasGdsCode(isc_net_connect_listen_err)) {
        m_kind = m_osError == EHOSTUNREACH || m_osError == ENETUNREACH || m_osError == ETIMEDOUT
            ? Kind::ServerUnreachable
            : Kind::ConnectionRefused;
        return;
    }
    static const std::intptr_t lost[] = {isc_network_error, isc_net_read_err, isc_net_write_err,
                                         isc_lost_db_connection, isc_att_shutdown, isc_shutdown,
                                         isc_shutinprog, isc_conn_lost, isc_bad_db_handle};
    for (std::intptr_t c : m_codes) {
        for (std::intptr_t l : lost)
            if (c == l) {
                m_kind = Kind::LostConnection;
                return;
            }
    }
    if ((m_osError == EACCES || m_osError == EPERM || m_osError == EROFS) && hasGdsCode(isc_io_error)) {
        m_kind = Kind::PermissionDenied;
        return;
    }
    for (std::intptr_t c : m_codes) {
        switch (c) {
        case isc_unique_key_violation:
        case isc_no_dup:
            m_kind = Kind::UniqueViolation;
            return;
        case isc_foreign_key:
            m_kind = Kind::ForeignKeyViolation;
            return;
        case isc_check_constraint:
            m_kind = Kind::CheckViolation;
            return;
        case isc_except:
            m_kind = Kind::UserException;
            return;
        case isc_deadlock:
        case isc_lock_conflict:
        case isc_update_conflict:
        case isc_lock_timeout:
            m_kind = Kind::LockConflict;
            return;
        default:
            break;
        }
    }
    // A row this connection waited for was removed by the connection that held it: the engine
    // tells it by a bare text. For the writer it is a conflict like the others.
    if (hasGdsCode(isc_random) && m_text.contains(QLatin1String("cannot update erased record")))
        m_kind = Kind::LockConflict;
}

} // namespace kit::fb
