/*
 * Wraps the Firebird client interface in layers: a connection, transactions on it, prepared
 * statements, and cursors over their rows. A value travels from a parameter through bind() into a
 * flat message buffer, and column values come back from such a buffer through decodeRow(); both
 * find their places in slots filled by describe(). Transactions start lazily, when their handle is
 * first asked for. A generation number, raised when an attachment is made or a lost one dropped,
 * tells transactions to discard their handle and statements to prepare again.
 */
#include "kit/fb/database.h"

#include "kit/fb/environment.h"
#include "kit/fb/internal.h"
#include "kit/fb/sql_text.h"
#include "kit/text/codepage.h"

#include <ibase.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Firebird;

namespace kit::fb {

using detail::Status;

// ---------------------------------------------------------------------------------------------
// Message positions: where one parameter or field lives in a message buffer.

namespace {

constexpr unsigned kCharsetOctets = 1;
constexpr unsigned kCharsetUtf8 = 4;   // the connection's set: text parameters arrive in it
constexpr int kJulianOffset = 2400001;   // ISC_DATE 0 is 1858-11-17

// Offsets are in bytes from the start of the message. At nullOffset lies a short that is nonzero
// for NULL; the value bytes at offset then mean nothing. The scale is a power of ten: -2 means
// that 1250 stands for 12.50.
struct Slot {
    unsigned type = 0;
    int subType = 0;
    unsigned length = 0;
    int scale = 0;
    unsigned charset = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

// Must agree with decodeRow(), which makes the actual values: a column announced here as Decimal
// or String has to arrive as one. An integer column with a negative scale is a fixed-point number,
// so NUMERIC(9,2) is Decimal. For blobs, sub-type 1 is text and the others stay bytes.
Value::Type valueTypeOf(const Slot& s)
{
    switch (s.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return s.scale < 0 ? Value::Type::Decimal : Value::Type::Int;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return Value::Type::Double;
    case SQL_TYPE_DATE:
        return Value::Type::Date;
    case SQL_TYPE_TIME:
        return Value::Type::Time;
    case SQL_TIMESTAMP:
        return Value::Type::DateTime;
    case SQL_BOOLEAN:
        return Value::Type::Bool;
    case SQL_TEXT:
    case SQL_VARYING:
        return s.charset == kCharsetOctets ? Value::Type::Bytes : Value::Type::String;
    case SQL_BLOB:
        return s.subType == 1 ? Value::Type::String : Value::Type::Bytes;
    default:
        return Value::Type::Null;
    }
}

void describe(Status& st, IMessageMetadata* meta, std::vector<Slot>& positions, std::vector<FieldInfo>* infos)
{
    const unsigned n = meta->getCount(&st);
    st.check();
    positions.resize(n);
    if (infos)
        infos->resize(n);
    for (unsigned i = 0; i < n; ++i) {
        Slot& s = positions[i];
        s.type = meta->getType(&st, i);
        s.subType = meta->getSubType(&st, i);
        s.length = meta->getLength(&st, i);
        s.scale = meta->getScale(&st, i);
        s.charset = meta->getCharSet(&st, i);
        s.offset = meta->getOffset(&st, i);
        s.nullOffset = meta->getNullOffset(&st, i);
        st.check();
        if (infos) {
            FieldInfo& f = (*infos)[i];
            f.name = QString::fromUtf8(meta->getAlias(&st, i));
            f.relation = QString::fromUtf8(meta->getRelation(&st, i));
            f.field = QString::fromUtf8(meta->getField(&st, i));
            f.nullable = meta->isNullable(&st, i);
            st.check();
            f.sqlType = int(s.type);
            f.subType = s.subType;
            f.length = int(s.length);
            f.scale = s.scale;
            f.charset = int(s.charset);
            f.valueType = valueTypeOf(s);
        }
    }
}

// UTF-16 to UTF-8 straight into the message; -1 when it does not fit.
qsizetype encodeUtf8(QStringView s, unsigned char* out, qsizetype cap)
{
    qsizetype o = 0;
    const qsizetype n = s.size();
    const char16_t* p = s.utf16();
    // The limit is tested for a whole character before any byte of it is written, so nothing lands
    // past cap. What was written before a refusal stays in the buffer; the caller throws then.
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (c < 0x80) {
            if (o >= cap)
                return -1;
            out[o++] = static_cast<unsigned char>(c);
            continue;
        }
        // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
        // = 0x1F600, four bytes in UTF-8. A half without its partner becomes U+FFFD, because a
        // surrogate has no valid UTF-8 form.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            if (o + 2 > cap)
                return -1;
            out[o++] = static_cast<unsigned char>(0xC0 | (c >> 6));
            out[o++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (o + 3 > cap)
                return -1;
            out[o++] = static_cast<unsigned char>(0xE0 | (c >> 12));
            out[o++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            out[o++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            if (o + 4 > cap)
                return -1;
            out[o++] = static_cast<unsigned char>(0xF0 | (c >> 18));
            out[o++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            out[o++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            out[o++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
    return o;
}

// How a parameter is named in a message: its name in capitals (the column it is written to,
// by the house's convention), or its number for a positional one.
QString paramLabel(const QString& name)
{
    bool number = false;
    name.toInt(&number);
    return number ? QStringLiteral("№") + name : name.toUpper();
}

// The start of a refused value, as the message quotes it.
QString quoted(const QString& text)
{
    // Cut first, then collapse whitespace, so a long text is not walked to its end and line breaks
    // do not split the message. The dots depend on the full length: 41 characters get them, 40 do
    // not.
    constexpr int shown = 40;
    QString t = text.left(shown).simplified();
    if (text.size() > shown)
        t += QStringLiteral("...");
    return QStringLiteral("«") + t + QStringLiteral("»");
}

[[noreturn]] void truncation(const QString& name, const Value& v, qsizetype chars = -1, qsizetype maxChars = -1)
{
    const QString text = v.asString();
    if (chars >= 0 && maxChars >= 0)
        throw Error(QStringLiteral("Значение поля %1 длиннее, чем позволяет база данных: %2 символов, допустимо не "
                                   "более %3 (%4).")
                        .arg(paramLabel(name))
                        .arg(chars)
                        .arg(maxChars)
                        .arg(quoted(text)),
                    Error::Kind::Conversion);
    throw Error(QStringLiteral("Значение поля %1 длиннее, чем позволяет база данных (%2).")
                    .arg(paramLabel(name), quoted(text)),
                Error::Kind::Conversion);
}

// A text bound as UTF-8 (the connection's set) that the database keeps in another set is
// converted by the engine, which refuses a character the target lacks with a bare
// "Cannot transliterate" and a string longer than the column with a bare truncation. Both are
// told here, before the engine sees the value, with the field, the character or the lengths.
// `maxChars` is the parameter's length in characters; `codepage` the set the database keeps
// text in, or none when it keeps every character.
void checkStorableText(const QString& name, const Value& v, QStringView text, qsizetype maxChars,
                       std::optional<kit::Codepage> codepage)
{
    qsizetype chars = 0;
    const qsizetype n = text.size();
    // Both counters advance together; a surrogate pair moves i once more, so it counts as one
    // character. ASCII skips the code page lookup but is still counted, because continue runs the
    // loop's increments.
    for (qsizetype i = 0; i < n; ++i, ++chars) {
        const char16_t u = text[i].unicode();
        if (u < 0x80)
            continue;
        const bool pair = QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode());
        if (codepage && (pair || QChar::isSurrogate(u) || kit::encodeChar(*codepage, u) < 0)) {
            const char32_t cp = pair ? QChar::surrogateToUcs4(u, text[i + 1].unicode()) : char32_t(u);
            const QString ch = QString::fromUcs4(&cp, 1);
            // The texts go into one arg() call, which fills the places in a single pass, so a "%1"
            // inside the quoted value is left as it is. The code is padded to four digits: E9
            // becomes 00E9.
            throw Error(QStringLiteral("В значении поля %1 есть символ «%2» (U+%3), который база данных не может "
                                       "сохранить; уберите его (%4).")
                            .arg(paramLabel(name), ch,
                                 QString::number(uint(cp), 16).toUpper().rightJustified(4, u'0'),
                                 quoted(text.toString())),
                        Error::Kind::Conversion);
        }
        if (pair)
            ++i;
    }
    if (maxChars >= 0 && chars > maxChars)
        truncation(name, v, chars, maxChars);
}

// Gives the integer the message holds for a fixed-point parameter: the value times ten to the
// power of -scale, rounded. With scale -2, 12.5 gives 1250 and the whole number 7 gives 700. The
// result may be any 64-bit number; whether it fits a narrower column is for bind() to test.
std::int64_t scaledUnits(const Value& v, int scale, const QString& name)
{
    try {
        const int places = -scale;
        if (const auto* d = v.get<kit::Decimal>())
            return d->scaledRounded(places);
        if (const auto* i = v.get<std::int64_t>()) {
            if (places == 0)
                return *i;
            return kit::Decimal::fromInt(*i).withScaleRounded(places).units();
        }
        if (const auto* x = v.get<double>())
            return kit::Decimal::fromDouble(*x, places).units();
        return v.asDecimal().scaledRounded(places);
    } catch (const Error&) {
        // Kept ahead of the general handler: an Error already carries its wording and kind, and
        // only other exceptions are reworded with the field's name.
        throw;
    } catch (const std::exception&) {
        throw Error(QStringLiteral("Число в поле %1 слишком велико или не является числом: %2.")
                        .arg(paramLabel(name), quoted(v.asString())),
                    Error::Kind::Conversion);
    }
}

// Qt and the engine both count days, from different starts, so a fixed offset converts them: 1
// January 2000 is 51544 in the engine and 51544 + 2400001 = 2451545 in Qt.
QDate decodeDate(ISC_DATE d)
{
    return QDate::fromJulianDay(qint64(d) + kJulianOffset);
}

// The engine counts ten-thousandths of a second and Qt milliseconds: 15007 becomes 1500 ms, and
// the last digit is dropped.
QTime decodeTime(ISC_TIME t)
{
    return QTime::fromMSecsSinceStartOfDay(int(t / 10));
}

ISC_DATE encodeDate(const QDate& d)
{
    return ISC_DATE(d.toJulianDay() - kJulianOffset);
}

// The reverse of decodeTime(): 1500 ms becomes 15000, so a time written from Qt comes back
// unchanged.
ISC_TIME encodeTime(const QTime& t)
{
    return ISC_TIME(t.msecsSinceStartOfDay()) * 10;
}

// Strips the blanks a CHAR column is padded with. Working on bytes before decoding is possible
// because in UTF-8 0x20 never occurs inside a longer character.
QString trimRight(const char* p, unsigned len)
{
    while (len > 0 && p[len - 1] == ' ')
        --len;
    return QString::fromUtf8(p, len);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Database

Database::Database() = default;

// A destructor must not throw, so a failed detach only lets the object go. A successful detach
// frees the interface itself, which is why release() follows only a failure. The same pattern
// recurs for transactions, statements, cursors and blobs below.
Database::~Database()
{
    detail::attachmentEnding(this);
    detail::databaseGone(this);
    if (m_att) {
        Status st;
        m_att->detach(&st);
        if (st.failed())
            m_att->release();
        m_att = nullptr;
    }
}

namespace {

// Options shared by attach() and create(). The UTF-8 connection set is what encodeUtf8() and the
// decoding in decodeRow() count on; changing it here alone would garble texts. A page buffer count
// of 0 or less leaves the choice to the engine.
void fillDpb(detail::Xpb& dpb, const ConnectParams& p)
{
    dpb.string(isc_dpb_user_name, p.user.isEmpty() ? QStringLiteral("SYSDBA") : p.user);
    if (!p.password.isEmpty())
        dpb.string(isc_dpb_password, p.password);
    if (!p.role.isEmpty())
        dpb.string(isc_dpb_sql_role_name, p.role);
    dpb.string(isc_dpb_lc_ctype, QStringLiteral("UTF8"));
    dpb.integer(isc_dpb_sql_dialect, 3);
    if (p.pageBuffers > 0)
        dpb.integer(isc_dpb_num_buffers, p.pageBuffers);
}

// An attach or create that failed: a lock folder this user may not use is told in Russian.
void checkEngineStatus(Status& st)
{
    try {
        st.check();
    } catch (const Error& e) {
        rethrowLockFolderFailure(e);
        throw;
    }
}

} // namespace

void Database::attach(const ConnectParams& params)
{
    m_defaultCharset.clear();
    if (m_att)
        detach();
    detail::Xpb dpb(IXpbBuilder::DPB);
    fillDpb(dpb, params);
    if (!detail::isServerPath(params.database))
        checkLockFolderAccess();
    claimLockConfiguration(params.database);
    Status st;
    const QByteArray path = params.database.toUtf8();
    {
        detail::KeepSignalHandlers keepHandlers;
        m_att = detail::provider()->attachDatabase(&st, path.constData(), dpb.length(), dpb.buffer());
    }
    if (st.failed())
        m_att = nullptr;
    checkEngineStatus(st);
    // From here on transactions and statements of the former attachment are stale: they compare
    // this number with the one they kept. It is raised only after success.
    ++m_generation;
    m_params = params;
    m_connectionId = -1;
    detail::attachmentMade(this);
}

void Database::create(const ConnectParams& params, const CreateParams& create)
{
    m_defaultCharset.clear();
    if (m_att)
        detach();
    detail::Xpb dpb(IXpbBuilder::DPB);
    fillDpb(dpb, params);
    dpb.integer(isc_dpb_page_size, create.pageSize);
    dpb.string(isc_dpb_set_db_charset, create.defaultCharset);
    dpb.integer(isc_dpb_set_db_sql_dialect, 3);
    if (!create.forcedWrites)
        dpb.integer(isc_dpb_force_write, 0);
    if (!detail::isServerPath(params.database))
        checkLockFolderAccess();
    Status st;
    const QByteArray path = params.database.toUtf8();
    {
        detail::KeepSignalHandlers keepHandlers;
        m_att = detail::provider()->createDatabase(&st, path.constData(), dpb.length(), dpb.buffer());
    }
    if (st.failed())
        m_att = nullptr;
    checkEngineStatus(st);
    ++m_generation;
    claimLockConfiguration(params.database);
    m_params = params;
    m_connectionId = -1;
    detail::attachmentMade(this);
}

// Deletes the database along with the attachment. If the engine refuses, the check throws and
// m_att stays set.
void Database::drop()
{
    if (!m_att)
        throw Error(QStringLiteral("Not attached"), Error::Kind::Usage);
    if (m_activeTransactions > 0)
        throw Error(QStringLiteral("Cannot drop: %1 transaction(s) still active").arg(m_activeTransactions),
                    Error::Kind::Usage);
    detail::attachmentEnding(this);
    Status st;
    m_att->dropDatabase(&st);
    st.check();
    m_att = nullptr;
}

void Database::detach()
{
    if (!m_att)
        return;
    if (m_activeTransactions > 0)
        throw Error(QStringLiteral("Cannot detach: %1 transaction(s) still active").arg(m_activeTransactions),
                    Error::Kind::Usage);
    detail::attachmentEnding(this);
    Status st;
    m_att->detach(&st);
    if (st.failed()) {
        // When the connection is already lost there is nothing left to detach from, so the object
        // is released and the call counts as done. Another error is thrown with the attachment
        // kept.
        Error e = Error::fromStatusVector(st.get()->getErrors());
        if (!e.isLostConnection())
            throw e;
        m_att->release();
    }
    m_att = nullptr;
}

// Lets go of a broken attachment without the check for active transactions. Setting the count to
// zero and raising the generation belong together: a Transaction that finds itself stale drops its
// handle without lowering the count. Without the reset the next detach() would refuse; without the
// new generation ended() would take the count below zero.
void Database::dropLostAttachment()
{
    if (!m_att)
        return;
    detail::attachmentEnding(this);
    Status st;
    m_att->detach(&st);
    if (st.failed())
        m_att->release();
    m_att = nullptr;
    m_activeTransactions = 0;
    m_connectionId = -1;
    m_defaultCharset.clear();
    ++m_generation;
}

IAttachment* Database::handle() const
{
    if (!m_att)
        throw Error(QStringLiteral("Not attached to a database"), Error::Kind::Usage);
    return m_att;
}

std::int64_t Database::connectionId()
{
    if (m_connectionId >= 0)
        return m_connectionId;
    const unsigned char items[] = {isc_info_attachment_id, isc_info_end};
    unsigned char buf[32] = {};
    Status st;
    handle()->getInfo(&st, sizeof items, items, sizeof buf, buf);
    st.check();
    // The reply starts with a code byte, then a two-byte length with the low byte first, and the
    // value, which therefore begins at byte 3. If the engine answers with something else,
    // m_connectionId stays -1 and the next call asks again.
    if (buf[0] == isc_info_attachment_id) {
        const short len = short(isc_vax_integer(reinterpret_cast<const ISC_SCHAR*>(buf + 1), 2));
        m_connectionId = isc_portable_integer(buf + 3, len);
    }
    return m_connectionId;
}

QString Database::defaultCharset()
{
    // Empty means not asked yet, and the COALESCE keeps a missing name from being mistaken for
    // that. The query has no parameters, so running it does not lead back here through
    // textCodepage().
    if (m_defaultCharset.isEmpty()) {
        Transaction tr(*this, Transaction::Read);
        Statement q(tr, QStringLiteral("SELECT TRIM(COALESCE(RDB$CHARACTER_SET_NAME, 'NONE')) FROM RDB$DATABASE"));
        q.execute();
        m_defaultCharset = q.hasOutput() ? q.out(0).asString().toUpper() : QStringLiteral("NONE");
        tr.commit();
    }
    return m_defaultCharset;
}

// ---------------------------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Database& db, Mode mode) : m_db(db)
{
    m_options.readOnly = mode == Read;
}

Transaction::Transaction(Database& db, const TransactionOptions& options) : m_db(db), m_options(options) {}

// A transaction that was not committed is rolled back, so leaving a scope through an exception
// undoes its work. The stale case is settled first, because a handle of a former attachment must
// not be rolled back.
Transaction::~Transaction()
{
    dropStale();
    if (m_tra) {
        Status st;
        m_tra->rollback(&st);
        if (st.failed())
            m_tra->release();
        ended();
    }
}

// Balances the increment in start(), so it must run once for each handle that ends on the
// attachment it was started on.
void Transaction::ended()
{
    m_tra = nullptr;
    --m_db.m_activeTransactions;
}

void Transaction::dropStale()
{
    if (!m_tra || m_generation == m_db.m_generation)
        return;
    // Its attachment is gone: the object is only let go (the count was reset with it).
    m_tra->release();
    m_tra = nullptr;
    // Remembers that work was lost, so that the next commit() fails instead of succeeding on an
    // empty transaction.
    if (m_written)
        m_lostWrites = true;
    m_written = false;
}

void Transaction::start()
{
    dropStale();
    if (m_tra)
        return;
    // Five bytes of options plus at most six for the timeout fit within 16. Read committed with
    // record versions lets a reader see the latest committed version of a row while others change
    // it. Without wait, a lock conflict fails at once.
    unsigned char tpb[16];
    unsigned n = 0;
    tpb[n++] = isc_tpb_version3;
    tpb[n++] = m_options.readOnly ? isc_tpb_read : isc_tpb_write;
    tpb[n++] = isc_tpb_read_committed;
    tpb[n++] = isc_tpb_rec_version;
    tpb[n++] = m_options.wait ? isc_tpb_wait : isc_tpb_nowait;
    if (m_options.wait && m_options.lockTimeout > 0) {
        tpb[n++] = isc_tpb_lock_timeout;
        // The option's length, then its value with the low byte first: a timeout of 300 goes out
        // as 2C 01 00 00.
        tpb[n++] = 4;
        const int t = m_options.lockTimeout;
        tpb[n++] = static_cast<unsigned char>(t & 0xFF);
        tpb[n++] = static_cast<unsigned char>((t >> 8) & 0xFF);
        tpb[n++] = static_cast<unsigned char>((t >> 16) & 0xFF);
        tpb[n++] = static_cast<unsigned char>((t >> 24) & 0xFF);
    }
    Status st;
    ITransaction* t = m_db.handle()->startTransaction(&st, n, tpb);
    st.check();
    m_tra = t;
    m_generation = m_db.m_generation;
    ++m_db.m_activeTransactions;
}

// Does nothing when no transaction was started. When the engine refuses for another reason than a
// lost connection, the handle stays, so the caller can still retry or roll back.
void Transaction::commit()
{
    dropStale();
    // Must be tested before m_tra: dropStale() may have just cleared the handle, and the early
    // return would then report success. The flag is cleared so that the error comes once and the
    // repeated work can be committed.
    if (m_lostWrites) {
        // What was written before the connection broke is gone: committing the rest would
        // report a save that did not happen.
        m_lostWrites = false;
        throw Error(QStringLiteral("Связь с базой данных прерывалась: изменения, сделанные до обрыва, не сохранены. "
                                   "Повторите их."));
    }
    if (!m_tra)
        return;
    Status st;
    m_tra->commit(&st);
    if (st.failed()) {
        Error e = Error::fromStatusVector(st.get()->getErrors());
        if (e.isLostConnection()) {
            m_tra->release();
            ended();
        }
        throw e;
    }
    m_written = false;
    ended();
}

// Makes the work permanent but keeps the handle, so the transaction goes on and the count of
// active ones does not change.
void Transaction::commitRetaining()
{
    dropStale();
    if (m_lostWrites) {
        // What was written before the connection broke is gone: committing the rest would
        // report a save that did not happen.
        m_lostWrites = false;
        throw Error(QStringLiteral("Связь с базой данных прерывалась: изменения, сделанные до обрыва, не сохранены. "
                                   "Повторите их."));
    }
    if (!m_tra)
        return;
    Status st;
    m_tra->commitRetaining(&st);
    st.check();
    m_written = false;
}

void Transaction::rollback()
{
    dropStale();
    if (!m_tra)
        return;
    Status st;
    m_tra->rollback(&st);
    if (st.failed()) {
        Error e = Error::fromStatusVector(st.get()->getErrors());
        if (!e.isLostConnection())
            throw e;
        // The handle is let go and the count lowered, yet the error is still thrown, so the caller
        // learns that the connection is gone.
        m_tra->release();
        ended();
        throw e;
    }
    m_written = false;
    ended();
}

void Transaction::rollbackRetaining()
{
    dropStale();
    if (!m_tra)
        return;
    Status st;
    m_tra->rollbackRetaining(&st);
    st.check();
    m_written = false;
}

// Starts the transaction on first use, and starts a new one after a reconnection. The pointer is
// good only until the transaction ends, so callers fetch it anew instead of keeping it.
ITransaction* Transaction::handle()
{
    dropStale();
    if (!m_tra)
        start();
    return m_tra;
}

// Savepoint commands need no parameters or result, so they run directly, without a prepared
// Statement; handle() starts the transaction if none is running. Going past Statement also means
// that m_written is not touched.
void Transaction::runSavepointSql(const QString& sql)
{
    Status st;
    const QByteArray text = sql.toUtf8();
    m_db.handle()->execute(&st, handle(), 0, text.constData(), 3, nullptr, nullptr, nullptr, nullptr);
    st.check();
}

void Transaction::savepoint(const QString& name)
{
    runSavepointSql(QStringLiteral("SAVEPOINT ") + quoteIdentifier(name));
}

void Transaction::rollbackToSavepoint(const QString& name)
{
    runSavepointSql(QStringLiteral("ROLLBACK TO SAVEPOINT ") + quoteIdentifier(name));
}

void Transaction::releaseSavepoint(const QString& name)
{
    runSavepointSql(QStringLiteral("RELEASE SAVEPOINT ") + quoteIdentifier(name));
}

// ---------------------------------------------------------------------------------------------
// Statement internals

struct StatementData {
    // Shared by a Statement and the Datasets it opens, so that a cursor keeps the prepared
    // statement and its slots alive after the Statement is gone. The slots in `in` and `out`
    // describe the layouts of the input and output messages, and hold only for the generation they
    // were prepared on.
    Database* db = nullptr;
    IStatement* stmt = nullptr;
    IMessageMetadata* inMeta = nullptr;
    IMessageMetadata* outMeta = nullptr;
    QString sql;
    ParsedSql parsed;
    std::vector<Slot> in;
    std::vector<Slot> out;
    std::vector<FieldInfo> outInfo;
    std::vector<unsigned char> inBuf;
    unsigned outLength = 0;
    std::vector<unsigned char> outBuf;
    std::vector<Value> values;     // per distinct parameter name
    std::vector<Value> outRow;
    bool hasOutput = false;
    unsigned type = 0;
    unsigned flags = 0;
    Status st;

    ~StatementData()
    {
        if (inMeta)
            inMeta->release();
        if (outMeta)
            outMeta->release();
        if (stmt) {
            stmt->free(&st);
            if (st.failed())
                stmt->release();
        }
    }

    int fieldIndex(QAnyStringView name) const
    {
        // The first match wins when two columns share a name; the later one is reached by index
        // only.
        for (size_t i = 0; i < outInfo.size(); ++i)
            if (QAnyStringView::compare(outInfo[i].name, name, Qt::CaseInsensitive) == 0)
                return int(i);
        return -1;
    }

    void bind(Transaction& tr);
    // Prepares the text on the transaction's attachment (again, after the connection was lost
    // and made anew: the statement of the old one is gone with it).
    void prepare(Transaction& tr);
    std::uint64_t generation = 0;   // the attachment the statement was prepared on
    // The code page the database keeps text in, when it is one the layer can check.
    std::optional<kit::Codepage> textCodepage()
    {
        // Looked up once per prepare. Only WIN1251 turns the character check on; for another set,
        // or when the query fails, the result is empty and just lengths are checked. A lost
        // connection is thrown on before codepageKnown is set, so a later call asks again.
        if (!codepageKnown) {
            QString set;
            try {
                set = db->defaultCharset();
            } catch (const Error& e) {
                if (e.isLostConnection())
                    throw;
                // Unknown: the engine checks the value itself.
            }
            if (set == QLatin1String("WIN1251"))
                codepage = kit::Codepage::Windows1251;
            codepageKnown = true;
        }
        return codepage;
    }
    std::optional<kit::Codepage> codepage;
    bool codepageKnown = false;
    void writeBlob(Transaction& tr, const Slot& s, const Value& v, ISC_QUAD* id);
};

// Everything tied to the former attachment is let go first, then the text is prepared and
// described anew. Parameter values live in `values` and are not touched, so after a reconnection
// execute() can bind them again.
void StatementData::prepare(Transaction& tr)
{
    if (inMeta) {
        inMeta->release();
        inMeta = nullptr;
    }
    if (outMeta) {
        outMeta->release();
        outMeta = nullptr;
    }
    if (stmt) {
        stmt->free(&st);
        if (st.failed())
            stmt->release();
        st.reset();
        stmt = nullptr;
    }
    codepageKnown = false;
    codepage.reset();
    // The engine knows only `?` marks, so it gets the parsed text; `sql` keeps the caller's
    // wording for messages.
    const QByteArray text = parsed.sql.toUtf8();
    if (tr.isActive()) {
        stmt = db->handle()->prepare(&st, tr.handle(), 0, text.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA);
    } else {
        // Preparing is not a use of the transaction: a short read-only one serves, so that
        // statements prepared ahead (in a data module) do not keep a transaction open.
        Transaction prep(*db, Transaction::Read);
        stmt = db->handle()->prepare(&st, prep.handle(), 0, text.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA);
        if (!st.failed())
            prep.commit();
    }
    if (st.failed()) {
        stmt = nullptr;
        st.check();
    }
    generation = db->generation();
    type = stmt->getType(&st);
    flags = stmt->getFlags(&st);
    st.check();
    inMeta = stmt->getInputMetadata(&st);
    st.check();
    outMeta = stmt->getOutputMetadata(&st);
    st.check();
    describe(st, inMeta, in, nullptr);
    describe(st, outMeta, out, &outInfo);
    inBuf.assign(inMeta->getMessageLength(&st), 0);
    outLength = outMeta->getMessageLength(&st);
    st.check();
}

// Stores the value as a new blob and leaves its id at `id`, inside the message. The blob is
// created in this transaction, so the message must be sent in the same one. An empty value makes a
// blob with no segments, which is not NULL.
void StatementData::writeBlob(Transaction& tr, const Slot& s, const Value& v, ISC_QUAD* id)
{
    QByteArray bytes;
    if (const auto* b = v.get<QByteArray>())
        bytes = *b;
    else
        bytes = v.asString().toUtf8();
    Status bst;
    IBlob* blob = db->handle()->createBlob(&bst, tr.handle(), id, 0, nullptr);
    bst.check();
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // Segment lengths are limited, hence the pieces: 100000 bytes go as three of 32768 and one
        // of 1696.
        const unsigned chunk = unsigned(std::min<qsizetype>(left, 32 * 1024));
        blob->putSegment(&bst, chunk, p);
        if (bst.failed()) {
            // A second status, so that cancelling does not overwrite the error about to be thrown.
            Status cst;
            blob->cancel(&cst);
            bst.check();
        }
        p += chunk;
        left -= chunk;
    }
    blob->close(&bst);
    if (bst.failed()) {
        blob->release();
        bst.check();
    }
    (void)s;
}

// Fills inBuf from `values`, converting each to the type the engine expects. It runs after
// prepare() and before each execution, and the transaction must be the one that executes, because
// blobs are created in it along the way. An exception leaves the message half filled; the next
// call writes the NULL flags again from the first slot on.
void StatementData::bind(Transaction& tr)
{
    unsigned char* buf = inBuf.data();
    for (size_t i = 0; i < in.size(); ++i) {
        const Slot& s = in[i];
        // A name used twice has one value but two places: for `A = :X OR B = :X` positions holds
        // 0, 0. Without names the place number is the index itself.
        const int nameIndex = parsed.positions.empty() ? int(i) : parsed.positions[i];
        const Value& v = values[size_t(nameIndex)];
        short* nullFlag = reinterpret_cast<short*>(buf + s.nullOffset);
        if (v.isNull()) {
            *nullFlag = -1;
            continue;
        }
        *nullFlag = 0;
        unsigned char* p = buf + s.offset;
        const QString& name = parsed.names.value(nameIndex);
        switch (s.type) {
        case SQL_VARYING:
        case SQL_TEXT: {
            // VARYING starts with a two-byte length, and the characters follow it; TEXT has only
            // the characters, at fixed width.
            unsigned char* data = s.type == SQL_VARYING ? p + 2 : p;
            qsizetype len;
            if (const auto* b = v.get<QByteArray>()) {
                len = b->size();
                if (len > qsizetype(s.length))
                    truncation(name, v);
                std::memcpy(data, b->constData(), size_t(len));
            } else {
                const QString converted = v.get<QString>() ? QString() : v.asString();
                const QString& str = v.get<QString>() ? *v.get<QString>() : converted;
                // s.length is in bytes and the connection's set reserves four for a character, so
                // VARCHAR(10) has length 40 and 40 / 4 = 10 characters. A text that passes
                // therefore fits the encoder below.
                if (s.charset == kCharsetUtf8)
                    checkStorableText(name, v, str, qsizetype(s.length / 4), textCodepage());
                len = encodeUtf8(str, data, s.length);
                if (len < 0)
                    truncation(name, v);
            }
            // A TEXT value is filled up to its full width, with blanks for characters and zeros
            // for binary data; otherwise the tail of an earlier, longer value would be sent along.
            if (s.type == SQL_VARYING)
                *reinterpret_cast<unsigned short*>(p) = static_cast<unsigned short>(len);
            else
                std::memset(data + len, s.charset == kCharsetOctets ? 0 : ' ', size_t(s.length - len));
            break;
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            const std::int64_t units = scaledUnits(v, s.scale, name);
            if (s.type == SQL_SHORT) {
                // Tested on the scaled units, not the value: with scale -2, 327.67 gives 32767 and
                // just fits, while 327.68 is refused. Without the test the cast would turn it into
                // another number.
                if (units < std::numeric_limits<short>::min() || units > std::numeric_limits<short>::max())
                    throw Error(QStringLiteral("Число в поле %1 слишком велико: %2.").arg(paramLabel(name), v.asString()),
                                Error::Kind::Conversion);
                *reinterpret_cast<short*>(p) = short(units);
            } else if (s.type == SQL_LONG) {
                if (units < std::numeric_limits<int>::min() || units > std::numeric_limits<int>::max())
                    throw Error(QStringLiteral("Число в поле %1 слишком велико: %2.").arg(paramLabel(name), v.asString()),
                                Error::Kind::Conversion);
                *reinterpret_cast<int*>(p) = int(units);
            } else {
                *reinterpret_cast<std::int64_t*>(p) = units;
            }
            break;
        }
        case SQL_FLOAT:
            *reinterpret_cast<float*>(p) = float(v.asDouble());
            break;
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            *reinterpret_cast<double*>(p) = v.asDouble();
            break;
        case SQL_TYPE_DATE: {
            const QDate d = v.asDate();
            // A value that gives no valid date is stored as NULL; the same holds for times and
            // timestamps below.
            if (!d.isValid()) {
                *nullFlag = -1;
                break;
            }
            *reinterpret_cast<ISC_DATE*>(p) = encodeDate(d);
            break;
        }
        case SQL_TYPE_TIME: {
            const QTime t = v.asTime();
            if (!t.isValid()) {
                *nullFlag = -1;
                break;
            }
            *reinterpret_cast<ISC_TIME*>(p) = encodeTime(t);
            break;
        }
        case SQL_TIMESTAMP: {
            QDateTime dt = v.asDateTime();
            if (!dt.isValid()) {
                *nullFlag = -1;
                break;
            }
            // TIMESTAMP has no zone: it holds the local wall-clock time.
            if (dt.timeSpec() != Qt::LocalTime)
                dt = dt.toLocalTime();
            auto* ts = reinterpret_cast<ISC_TIMESTAMP*>(p);
            ts->timestamp_date = encodeDate(dt.date());
            ts->timestamp_time = encodeTime(dt.time());
            break;
        }
        case SQL_BOOLEAN:
            *reinterpret_cast<FB_BOOLEAN*>(p) = v.asBool() ? FB_TRUE : FB_FALSE;
            break;
        case SQL_BLOB:
            writeBlob(tr, s, v, reinterpret_cast<ISC_QUAD*>(p));
            break;
        // Such a parameter carries no data, only the NULL flag already set above.
        case SQL_NULL:
            break;
        default:
            throw Error(QStringLiteral("Unsupported parameter type %1 for %2").arg(s.type).arg(name),
                        Error::Kind::Conversion);
        }
    }
}

namespace {

QByteArray readBlob(Database& db, Transaction& tr, ISC_QUAD* id)
{
    Status st;
    IBlob* blob = db.handle()->openBlob(&st, tr.handle(), id, 0, nullptr);
    st.check();
    QByteArray out;
    // Total length first, so the buffer is allocated once.
    const unsigned char items[] = {isc_info_blob_total_length};
    unsigned char info[32] = {};
    blob->getInfo(&st, sizeof items, items, sizeof info, info);
    // Only a hint for the allocation: if the engine does not answer, the loop below reads the blob
    // just the same, and the status is reset so that the failure does not linger.
    if (!st.failed() && info[0] == isc_info_blob_total_length) {
        const short len = short(isc_vax_integer(reinterpret_cast<const ISC_SCHAR*>(info + 1), 2));
        out.reserve(qsizetype(isc_portable_integer(info + 3, len)));
    }
    st.reset();
    // The largest segment the protocol carries: a large blob (a published search index) comes
    // from a server in half as many round trips as with 32 KB.
    std::vector<char> chunk(0xFFFF);
    for (;;) {
        unsigned got = 0;
        const int r = blob->getSegment(&st, unsigned(chunk.size()), chunk.data(), &got);
        // RESULT_SEGMENT means that the segment is longer than the buffer and more of it follows;
        // the bytes received are good in both cases, so both append.
        if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT) {
            out.append(chunk.data(), got);
            continue;
        }
        if (r == IStatus::RESULT_NO_DATA)
            break;
        // The cleanup has its own status, so st still holds the reading error when it is thrown.
        Status cst;
        blob->close(&cst);
        if (cst.failed())
            blob->release();
        st.check();
        break;
    }
    blob->close(&st);
    if (st.failed()) {
        blob->release();
        st.check();
    }
    return out;
}

// Turns one message into values, the counterpart of bind(). Each place in `row` is written, so
// nothing of the former row remains. Blobs are read here, so a blob column that is not NULL costs
// further calls to the engine.
void decodeRow(Database& db, Transaction& tr, const std::vector<Slot>& positions, const unsigned char* buf,
               std::vector<Value>& row)
{
    row.resize(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        const Slot& s = positions[i];
        if (*reinterpret_cast<const short*>(buf + s.nullOffset)) {
            row[i] = Value();
            continue;
        }
        const unsigned char* p = buf + s.offset;
        switch (s.type) {
        case SQL_VARYING: {
            const unsigned short len = *reinterpret_cast<const unsigned short*>(p);
            const char* data = reinterpret_cast<const char*>(p + 2);
            if (s.charset == kCharsetOctets)
                row[i] = QByteArray(data, len);
            else
                row[i] = QString::fromUtf8(data, len);
            break;
        }
        case SQL_TEXT:
            // CHAR comes back padded to its full width and loses its trailing blanks; a VARCHAR
            // above keeps its own.
            if (s.charset == kCharsetOctets)
                row[i] = QByteArray(reinterpret_cast<const char*>(p), s.length);
            else
                row[i] = trimRight(reinterpret_cast<const char*>(p), s.length);
            break;
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            std::int64_t units;
            if (s.type == SQL_SHORT)
                units = *reinterpret_cast<const short*>(p);
            else if (s.type == SQL_LONG)
                units = *reinterpret_cast<const int*>(p);
            else
                units = *reinterpret_cast<const std::int64_t*>(p);
            // Units 1250 with scale -2 make the decimal 12.50; units 5 with scale 2 make 500.
            if (s.scale < 0)
                row[i] = kit::Decimal::fromScaled(units, -s.scale);
            else if (s.scale > 0)
                row[i] = units * std::int64_t(std::pow(10, s.scale));
            else
                row[i] = units;
            break;
        }
        case SQL_FLOAT:
            row[i] = double(*reinterpret_cast<const float*>(p));
            break;
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            row[i] = *reinterpret_cast<const double*>(p);
            break;
        case SQL_TYPE_DATE:
            row[i] = decodeDate(*reinterpret_cast<const ISC_DATE*>(p));
            break;
        case SQL_TYPE_TIME:
            row[i] = decodeTime(*reinterpret_cast<const ISC_TIME*>(p));
            break;
        case SQL_TIMESTAMP: {
            const auto* ts = reinterpret_cast<const ISC_TIMESTAMP*>(p);
            row[i] = QDateTime(decodeDate(ts->timestamp_date), decodeTime(ts->timestamp_time));
            break;
        }
        case SQL_BOOLEAN:
            row[i] = *reinterpret_cast<const FB_BOOLEAN*>(p) != FB_FALSE;
            break;
        case SQL_BLOB: {
            ISC_QUAD id = *reinterpret_cast<const ISC_QUAD*>(p);
            QByteArray bytes = readBlob(db, tr, &id);
            if (s.subType == 1)
                row[i] = QString::fromUtf8(bytes);
            else
                row[i] = std::move(bytes);
            break;
        }
        default:
            row[i] = Value();
            break;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(Transaction& tr, const QString& sql, ParamStyle style)
    : d(std::make_shared<StatementData>()), m_tr(&tr)
{
    d->db = &tr.database();
    d->sql = sql;
    if (style == ParamStyle::Named)
        d->parsed = parseParams(sql);
    else
        d->parsed.sql = sql;
    // The text is prepared at once, so a faulty statement fails in the constructor. The number of
    // places found by the parser must then equal the number the engine reports, because bind()
    // walks the engine's slots and looks up each one in the parser's list.
    d->prepare(tr);
    if (d->parsed.positions.empty() && !d->in.empty()) {
        // Positional '?' written by the caller: one name per position ("1", "2", ...).
        for (size_t i = 0; i < d->in.size(); ++i)
            d->parsed.names << QString::number(i + 1);
    } else if (d->parsed.positions.size() != d->in.size()) {
        throw Error(QStringLiteral("Parameter count mismatch in: %1").arg(sql), Error::Kind::Usage);
    }
    // The values start as NULL, so a parameter that is never set is sent as NULL.
    d->values.assign(size_t(d->parsed.names.size()), Value());
}

Statement::~Statement() = default;

// Lets one prepared statement serve several transactions of the same connection. Only a pointer is
// kept, so the transaction must outlive its use here.
void Statement::setTransaction(Transaction& tr)
{
    if (&tr.database() != d->db)
        throw Error(QStringLiteral("The transaction belongs to another database"), Error::Kind::Usage);
    m_tr = &tr;
}

QString Statement::sql() const
{
    return d->sql;
}

int Statement::paramCount() const
{
    return int(d->parsed.names.size());
}

QStringList Statement::paramNames() const
{
    return d->parsed.names;
}

int Statement::paramIndex(QAnyStringView name) const
{
    const QStringList& names = d->parsed.names;
    for (qsizetype i = 0; i < names.size(); ++i)
        if (QAnyStringView::compare(names[i], name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

bool Statement::hasParam(QAnyStringView name) const
{
    return paramIndex(name) >= 0;
}

Statement& Statement::set(QAnyStringView name, const Value& value)
{
    const int i = paramIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Unknown parameter %1 in: %2").arg(name.toString(), d->sql), Error::Kind::Usage);
    d->values[size_t(i)] = value;
    return *this;
}

// Names are applied in order; at an unknown one it throws, and those before it stay set.
Statement& Statement::set(const Params& params)
{
    for (const Param& p : params)
        set(p.name, p.value);
    return *this;
}

Statement& Statement::set(int index, const Value& value)
{
    if (index < 0 || index >= paramCount())
        throw Error(QStringLiteral("Parameter index %1 out of range").arg(index), Error::Kind::Usage);
    d->values[size_t(index)] = value;
    return *this;
}

const Value& Statement::param(QAnyStringView name) const
{
    const int i = paramIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Unknown parameter %1").arg(name.toString()), Error::Kind::Usage);
    return d->values[size_t(i)];
}

void Statement::clearParams()
{
    for (Value& v : d->values)
        v = Value();
}

// Goes by the cursor flag, not the statement type, since that decides between opening a cursor and
// executing directly. isPlainSelect() is narrower: a SELECT with FOR UPDATE has a cursor but
// another type.
bool Statement::isSelect() const
{
    return (d->flags & IStatement::FLAG_HAS_CURSOR) != 0;
}

bool Statement::isPlainSelect() const
{
    return d->type == isc_info_sql_stmt_select;
}

bool Statement::isDdl() const
{
    return d->type == isc_info_sql_stmt_ddl;
}

// Runs the statement and keeps its first row for out(). With a cursor it fetches one row at most,
// closes the cursor and returns 1 or 0, not the number of rows the query has. Otherwise it returns
// the engine's count of affected records, and output such as a procedure's result is kept in the
// same place.
std::int64_t Statement::execute()
{
    StatementData& s = *d;
    Status& st = s.st;
    // The statement belongs to a former attachment. This must precede bind(), because preparing
    // rebuilds the buffers and slots that bind() fills.
    if (s.generation != s.db->generation())
        s.prepare(*m_tr);
    s.bind(*m_tr);
    ITransaction* tra = m_tr->handle();
    if (s.outBuf.size() != s.outLength)
        s.outBuf.assign(s.outLength, 0);
    s.hasOutput = false;
    if (isSelect()) {
        IResultSet* rs = s.stmt->openCursor(&st, tra, s.inMeta, s.inBuf.data(), s.outMeta, 0);
        st.check();
        const int r = rs->fetchNext(&st, s.outBuf.data());
        if (st.failed()) {
            Status cst;
            rs->close(&cst);
            if (cst.failed())
                rs->release();
            st.check();
        }
        s.hasOutput = r == IStatus::RESULT_OK;
        rs->close(&st);
        if (st.failed()) {
            rs->release();
            st.check();
        }
        // Without a row the fields become NULL, so out() does not show the result of an earlier
        // run.
        if (s.hasOutput)
            decodeRow(*s.db, *m_tr, s.out, s.outBuf.data(), s.outRow);
        else
            s.outRow.assign(s.out.size(), Value());
        return s.hasOutput ? 1 : 0;
    }
    s.stmt->execute(&st, tra, s.inMeta, s.inBuf.data(), s.out.empty() ? nullptr : s.outMeta,
                    s.out.empty() ? nullptr : s.outBuf.data());
    st.check();
    // Commands that only manage the transaction are left out; the rest count as writes, whether or
    // not a row changed. dropStale() uses the mark to tell lost work from a break with nothing to
    // lose.
    if (s.type != isc_info_sql_stmt_savepoint && s.type != isc_info_sql_stmt_start_trans)
        m_tr->m_written = true;
    if (!s.out.empty()) {
        s.hasOutput = true;
        decodeRow(*s.db, *m_tr, s.out, s.outBuf.data(), s.outRow);
    }
    const ISC_UINT64 n = s.stmt->getAffectedRecords(&st);
    st.check();
    return std::int64_t(n);
}

// The parameters are bound now and the cursor opened in the Dataset's constructor, so later
// changes of the values do not affect it. The transaction must stay alive for as long as the
// Dataset is read.
std::unique_ptr<Dataset> Statement::open()
{
    if (!isSelect())
        throw Error(QStringLiteral("The statement returns no result set: %1").arg(d->sql), Error::Kind::Usage);
    if (d->generation != d->db->generation())
        d->prepare(*m_tr);
    d->bind(*m_tr);
    std::unique_ptr<Dataset> ds(new Dataset(d, *m_tr));
    return ds;
}

int Statement::outCount() const
{
    return int(d->out.size());
}

const FieldInfo& Statement::outInfo(int index) const
{
    return d->outInfo.at(size_t(index));
}

const Value& Statement::out(int index) const
{
    if (index < 0 || size_t(index) >= d->outRow.size())
        throw Error(QStringLiteral("Output index %1 out of range").arg(index), Error::Kind::Usage);
    return d->outRow[size_t(index)];
}

const Value& Statement::out(QAnyStringView name) const
{
    const int i = d->fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Unknown output field %1").arg(name.toString()), Error::Kind::Usage);
    return out(i);
}

bool Statement::hasOutput() const
{
    return d->hasOutput;
}

// ---------------------------------------------------------------------------------------------
// Dataset

struct Dataset::Cursor {
    IResultSet* rs = nullptr;
    std::vector<unsigned char> buf;
    Status st;
};

// The cursor gets a row buffer of its own, apart from the one execute() uses. If opening fails,
// the constructor throws and no Dataset exists.
Dataset::Dataset(std::shared_ptr<StatementData> data, Transaction& tr)
    : d(std::move(data)), m_tr(&tr), m_cursor(std::make_unique<Cursor>())
{
    Status& st = m_cursor->st;
    m_cursor->buf.assign(d->outLength, 0);
    m_cursor->rs = d->stmt->openCursor(&st, tr.handle(), d->inMeta, d->inBuf.data(), d->outMeta, 0);
    if (st.failed())
        m_cursor->rs = nullptr;
    st.check();
    m_row.assign(d->out.size(), Value());
}

Dataset::~Dataset()
{
    if (m_cursor && m_cursor->rs) {
        Status st;
        m_cursor->rs->close(&st);
        if (st.failed())
            m_cursor->rs->release();
        m_cursor->rs = nullptr;
    }
}

void Dataset::close()
{
    if (m_cursor && m_cursor->rs) {
        // The pointer is cleared before the call, so that neither the destructor nor a second
        // close() touches the cursor again if closing throws.
        IResultSet* rs = m_cursor->rs;
        m_cursor->rs = nullptr;
        Status& st = m_cursor->st;
        rs->close(&st);
        if (st.failed()) {
            rs->release();
            st.check();
        }
    }
    m_eof = true;
}

int Dataset::fieldCount() const
{
    return int(d->out.size());
}

const FieldInfo& Dataset::fieldInfo(int index) const
{
    return d->outInfo.at(size_t(index));
}

int Dataset::fieldIndex(QAnyStringView name) const
{
    return d->fieldIndex(name);
}

QStringList Dataset::fieldNames() const
{
    QStringList r;
    for (const FieldInfo& f : d->outInfo)
        r << f.name;
    return r;
}

// Fetches and decodes the next row. At the end it closes the cursor and sets the fields to NULL,
// so the last row is not taken for a current one; later calls return false at once. An error in
// fetching is thrown with the cursor still open.
bool Dataset::next()
{
    if (m_eof || !m_cursor->rs)
        return false;
    Status& st = m_cursor->st;
    const int r = m_cursor->rs->fetchNext(&st, m_cursor->buf.data());
    st.check();
    if (r != IStatus::RESULT_OK) {
        close();
        for (Value& v : m_row)
            v = Value();
        return false;
    }
    decodeRow(*d->db, *m_tr, d->out, m_cursor->buf.data(), m_row);
    ++m_fetched;
    return true;
}

const Value& Dataset::field(int index) const
{
    if (index < 0 || size_t(index) >= m_row.size())
        throw Error(QStringLiteral("Field index %1 out of range").arg(index), Error::Kind::Usage);
    return m_row[size_t(index)];
}

const Value& Dataset::field(QAnyStringView name) const
{
    const int i = d->fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Unknown field %1").arg(name.toString()), Error::Kind::Usage);
    return m_row[size_t(i)];
}

// A negative maxRows means no limit. The limit is tested before next(), so no row is fetched and
// lost: with 5 rows and maxRows 2, three calls return 2, 2 and 1.
std::vector<std::vector<Value>> Dataset::fetchAll(std::int64_t maxRows)
{
    std::vector<std::vector<Value>> rows;
    while ((maxRows < 0 || std::int64_t(rows.size()) < maxRows) && next())
        rows.push_back(m_row);
    return rows;
}

// ---------------------------------------------------------------------------------------------
// One-shot helpers

namespace {

void bindAll(Statement& s, const Params& params)
{
    s.set(params);
}

} // namespace

std::int64_t execute(Transaction& tr, const QString& sql, const Params& params)
{
    Statement s(tr, sql);
    bindAll(s, params);
    return s.execute();
}

// The Statement ends with this function; the Dataset lives on through the shared StatementData.
std::unique_ptr<Dataset> query(Transaction& tr, const QString& sql, const Params& params)
{
    Statement s(tr, sql);
    bindAll(s, params);
    return s.open();
}

// No row and a NULL in the first column both give a NULL value.
Value queryValue(Transaction& tr, const QString& sql, const Params& params)
{
    Statement s(tr, sql);
    bindAll(s, params);
    s.execute();
    if (!s.hasOutput() || s.outCount() == 0)
        return {};
    return s.out(0);
}

std::int64_t nextValue(Transaction& tr, const QString& generator)
{
    return reserveValues(tr, generator, 1);
}

// Returns the first value of the block. GEN_ID gives the generator's value after the step: at 100,
// a count of 10 gives 110, and 110 - 10 + 1 = 101, so the caller may use 101 to 110. Generators
// stand outside transactions, so a rollback leaves a gap instead of giving the numbers back.
std::int64_t reserveValues(Transaction& tr, const QString& generator, std::int64_t count)
{
    if (count < 1)
        throw Error(QStringLiteral("A block of generator values needs a positive count"), Error::Kind::Usage);
    Statement s(tr, QStringLiteral("SELECT GEN_ID(%1, CAST(:N AS BIGINT)) FROM RDB$DATABASE")
                        .arg(quoteIdentifier(generator)));
    s.set(u"N", qlonglong(count));
    s.execute();
    return s.out(0).asInt64() - count + 1;
}

// A step of 0 reads the generator without moving it. Another connection may advance it right
// after, so the number is not one to assign.
std::int64_t currentValue(Transaction& tr, const QString& generator)
{
    return queryValue(tr, QStringLiteral("SELECT GEN_ID(%1, 0) FROM RDB$DATABASE").arg(quoteIdentifier(generator)))
        .asInt64();
}

} // namespace kit::fb
