#include "kit/fb/error.h"

#include <QStringList>

#include <ibase.h>
#include <iberror.h>

#include <algorithm>

namespace kit::fb {

Error::Error(const QString& text, Kind kind)
    : std::runtime_error(text.toStdString()), m_text(text), m_kind(kind)
{
}

Error::Error(const QString& text, std::vector<std::intptr_t> gdsCodes, int sqlCode, const QString& sqlState)
    : std::runtime_error(text.toStdString()), m_text(text), m_codes(std::move(gdsCodes)), m_sqlCode(sqlCode),
      m_sqlState(sqlState)
{
    classify();
}

bool Error::hasGdsCode(std::intptr_t code) const
{
    return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
}

Error Error::fromStatusVector(const std::intptr_t* errors)
{
    static_assert(sizeof(ISC_STATUS) == sizeof(std::intptr_t));
    const ISC_STATUS* vec = reinterpret_cast<const ISC_STATUS*>(errors);

    std::vector<std::intptr_t> codes;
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
        case isc_arg_string:
        case isc_arg_interpreted:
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

    Error e(text, std::move(codes), sqlCode, QString::fromLatin1(state, 5));
    if (e.m_kind == Kind::UserException) {
        if (!exceptionStrings.isEmpty())
            e.m_exceptionName = exceptionStrings.value(0);
        e.m_exceptionMessage = exceptionStrings.value(1);
    }
    return e;
}

void Error::classify()
{
    static const std::intptr_t lost[] = {isc_network_error, isc_net_read_err, isc_net_write_err,
                                         isc_lost_db_connection, isc_att_shutdown, isc_shutdown,
                                         isc_shutinprog, isc_conn_lost, isc_net_connect_err,
                                         isc_net_connect_listen_err, isc_bad_db_handle};
    for (std::intptr_t c : m_codes) {
        for (std::intptr_t l : lost)
            if (c == l) {
                m_kind = Kind::LostConnection;
                return;
            }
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
}

} // namespace kit::fb
