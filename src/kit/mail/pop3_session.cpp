/*
 * Runs a mailbox session on one libcurl handle kept between commands, so that its connection can
 * be reused. login() builds the handle and must come first. The mailbox commands go through
 * perform(), which sets path, command and reply form, collects the reply in a Sink and turns
 * failures into Pop3Error. m_connected, set once login() succeeds, lets perform() tell the first
 * connection from a replacement; quit() frees the handle.
 */
#include "kit/mail/pop3_session.h"

#include <curl/curl.h>

#include <QList>

namespace kit::mail {

namespace {

// Where a reply goes; a reply longer than `limit` (when not negative) breaks the transfer off.
struct Sink {
    QByteArray bytes;
    qint64 limit = -1;
    bool over = false;
};

// libcurl's write callback, run for each chunk of a reply. The limit is tested before appending:
// with limit 10 and 8 bytes held, 2 more are taken, while 3 are dropped whole and set `over`.
// Returning 0 for a non-empty chunk makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    if (sink->limit >= 0 && sink->bytes.size() + qint64(size * count) > sink->limit) {
        sink->over = true;
        return 0;
    }
    sink->bytes.append(data, qsizetype(size * count));
    return size * count;
}

QString curlText(CURLcode code, const char* detail)
{
    QString text = QString::fromUtf8(curl_easy_strerror(code));
    if (detail && *detail)
        text += QStringLiteral(": ") + QString::fromUtf8(detail).trimmed();
    return text;
}

} // namespace

Pop3Error::Pop3Error(Kind kind, const QString& text) : std::runtime_error(text.toStdString()), m_kind(kind) {}

// libcurl keeps a pointer to the error buffer, not a copy, so the buffer lives beside the handle
// and must outlast it.
struct Pop3Session::Handle {
    CURL* curl = nullptr;
    char error[CURL_ERROR_SIZE] = {};
};

Pop3Session::Pop3Session(Account account) : m_account(std::move(account))
{
    if (m_account.port <= 0)
        m_account.port = DefaultPop3Port;
}

Pop3Session::~Pop3Session()
{
    quit();
}

void Pop3Session::login()
{
    quit();
    m_h = new Handle;
    m_h->curl = curl_easy_init();
    if (!m_h->curl)
        throw Pop3Error(Pop3Error::Connect, QStringLiteral("libcurl could not be started"));
    CURL* c = m_h->curl;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_h->error);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERNAME, m_account.user.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, m_account.password.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(m_account.timeoutMs));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(m_account.timeoutMs));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    if (m_account.startTls)
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    if (!m_account.caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, m_account.caFile.toUtf8().constData());
    // Setting options sends nothing; this NOOP makes libcurl connect and log in. m_connected is
    // still false, so the new connection is accepted and a failure becomes Connect or Login.
    perform({}, "NOOP", true);
    m_connected = true;
}

QByteArray Pop3Session::perform(const QByteArray& path, const QByteArray& command, bool singleLine, qint64 maxBytes)
{
    if (!m_h)
        throw Pop3Error(Pop3Error::Command, QStringLiteral("POP3 session is not open"));
    CURL* c = m_h->curl;
    const QByteArray url = "pop3://" + m_account.host.toUtf8() + ':' + QByteArray::number(m_account.port) + '/' + path;
    Sink reply;
    reply.limit = maxBytes;
    m_h->error[0] = 0;
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    // Options persist on the handle, so this is set on every call. With no custom command libcurl
    // goes by the path: LIST for an empty one, RETR 3 for "3".
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, command.isEmpty() ? nullptr : command.constData());
    // NOBODY ends the transfer at the status line; otherwise libcurl reads on to the lone dot
    // closing a multi-line reply.
    curl_easy_setopt(c, CURLOPT_NOBODY, singleLine ? 1L : 0L);
    const CURLcode rc = curl_easy_perform(c);
    long newConnections = 0;
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &newConnections);
    // Tested before rc, because a command may well succeed on the replacement connection.
    if (m_connected && newConnections > 0) {
        // The numbers and the marks of the first connection are gone with it.
        m_connected = false;
        throw Pop3Error(Pop3Error::Reconnected, QStringLiteral("POP3 connection was lost and opened again"));
    }
    // Also ahead of rc: the refusal in collect() surfaces as a libcurl write error, which would be
    // reported as Command.
    if (reply.over) {
        // The rest of the letter is still on its way: the connection cannot be used again.
        m_connected = false;
        throw Pop3Error(Pop3Error::TooLarge, QStringLiteral("letter over %1 bytes").arg(maxBytes));
    }
    if (rc != CURLE_OK) {
        const Pop3Error::Kind kind = rc == CURLE_LOGIN_DENIED ? Pop3Error::Login
                                     : m_connected            ? Pop3Error::Command
                                                              : Pop3Error::Connect;
        throw Pop3Error(kind, curlText(rc, m_h->error));
    }
    return reply.bytes;
}

int Pop3Session::list()
{
    const QByteArray reply = perform({}, {}, false);
    int count = 0;
    m_sizes.clear();
    for (const QByteArray& line : reply.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        // Counted before parsing, so a malformed line counts as a letter but gets no size. "2
        // 1500" stores 1500 under 2.
        ++count;
        // "n size"
        const QList<QByteArray> parts = line.trimmed().split(' ');
        bool numbered = false, sized = false;
        const int n = parts.value(0).toInt(&numbered);
        const qint64 size = parts.value(1).toLongLong(&sized);
        if (numbered && sized)
            m_sizes.insert(n, size);
    }
    return count;
}

QMap<int, QByteArray> Pop3Session::uidl()
{
    QMap<int, QByteArray> ids;
    QByteArray reply;
    try {
        reply = perform({}, "UIDL", false);
    } catch (const Pop3Error& e) {
        if (e.kind() != Pop3Error::Command)
            throw;
        return ids;   // the server has no UIDL
    }
    for (const QByteArray& line : reply.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        bool ok = false;
        // A line with fewer than two fields leaves ok false, so parts[1] is read only where it
        // exists.
        const int n = parts.size() >= 2 ? parts[0].toInt(&ok) : 0;
        if (ok)
            ids.insert(n, parts[1]);
    }
    return ids;
}

QByteArray Pop3Session::top(int n)
{
    return perform({}, "TOP " + QByteArray::number(n) + " 0", false);
}

QByteArray Pop3Session::retr(int n, qint64 maxBytes)
{
    return perform(QByteArray::number(n), {}, false, maxBytes);
}

void Pop3Session::dele(int n)
{
    perform({}, "DELE " + QByteArray::number(n), true);
}

void Pop3Session::quit()
{
    if (!m_h)
        return;
    // Cleaning up the handle closes its connection with QUIT.
    curl_easy_cleanup(m_h->curl);
    // Freed after the cleanup, since libcurl may still write to the error buffer while closing.
    delete m_h;
    m_h = nullptr;
    m_connected = false;
}

} // namespace kit::mail
