/*
 * Runs a small HTTP server that records each complete request and answers it from configurable
 * rules. Bytes from a socket gather in a per-connection buffer until the whole request is there;
 * it is then decoded, put in the journal and shown to the observer, and only after that is a reply
 * chosen from the faults, the routes, the built-in routes and the fallback, in that order. The
 * rules and the journal live in one State, shared by the control methods and the server under a
 * mutex, so they may be changed while it runs and outlast a stop and restart. Routes come from
 * code or from routes.txt.
 */
#include "platform-sim/simulator.h"

#include "platform-sim/chain_routes.h"
#include "platform-sim/reference_routes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QRegularExpression>
#include <QThread>

#include <atomic>

namespace platform_sim {

namespace {

// The converter is built anew for each call, so no conversion state passes from one text to the
// next or between threads.
QByteArray toCp1251(const QString& text)
{
    QStringEncoder e("windows-1251");
    return e.encode(text);
}

QString fromCp1251(const QByteArray& bytes)
{
    QStringDecoder d("windows-1251");
    return d.decode(bytes);
}

// A code not listed still gets a phrase, so the status line keeps its three fields: 418 is sent as
// "418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Time-out";
    default: return "Status";
    }
}

// The value of a header parameter such as name="x" (quotes optional), or null.
std::optional<QByteArray> headerParam(const QByteArray& header, const QByteArray& key)
{
    // The lowered copy serves only the search, so key must be given in lower case. Values are cut
    // from the original header, because a multipart boundary is case-sensitive.
    const QByteArray lower = header.toLower();
    qsizetype from = 0;
    while (true) {
        const qsizetype at = lower.indexOf(key + '=', from);
        if (at < 0)
            return std::nullopt;
        // A whole parameter name: at the start or after a separator or blank.
        if (at > 0 && !(lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == ',' || lower[at - 1] == '\t')) {
            // Looking for name in 'filename="a"; name="b"' first hits the tail of filename; the
            // letter before it rejects that hit and the search goes on to the real parameter.
            from = at + 1;
            continue;
        }
        qsizetype i = at + key.size() + 1;
        if (i < header.size() && header[i] == '"') {
            // A quoted value may hold ';' or ','. If the closing quote is missing, the rest of the
            // header is taken.
            const qsizetype end = header.indexOf('"', i + 1);
            return header.mid(i + 1, end < 0 ? -1 : end - i - 1);
        }
        qsizetype end = i;
        while (end < header.size() && header[end] != ';' && header[end] != ',' && header[end] != '\r')
            ++end;
        return header.mid(i, end - i).trimmed();
    }
}

}  // namespace

// ---------------------------------------------------------------------------- replies

Reply Reply::text(const QString& text, int status)
{
    Reply r;
    r.status = status;
    r.body = toCp1251(text);
    return r;
}

Reply Reply::xml(const QString& xml)
{
    Reply r;
    r.contentType = "text/xml; charset=windows-1251";
    r.body = toCp1251(xml);
    return r;
}

Reply Reply::bytes(const QByteArray& body, const QByteArray& contentType)
{
    Reply r;
    r.contentType = contentType;
    r.body = body;
    return r;
}

Reply Reply::zip(const std::vector<kit::zip::NewEntry>& entries)
{
    return bytes(kit::zip::build(entries), "application/zip");
}

// A negative size counts as 0 and gives an empty body.
Reply Reply::ofSize(int n, char fill)
{
    return bytes(QByteArray(n < 0 ? 0 : n, fill), "text/plain");
}

// The page repeats the status line's code and phrase in its title and heading, such as "404 Not
// Found".
Reply Reply::httpError(int status)
{
    const QByteArray title = QByteArray::number(status) + ' ' + reasonPhrase(status);
    Reply r;
    r.status = status;
    r.contentType = "text/html";
    r.body = "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title
             + "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
    return r;
}

// Only the fault matters here: the server looks at it before the status and body, which are then
// never sent.
Reply Reply::noAnswer()
{
    Reply r;
    r.fault = Fault::NoAnswer;
    return r;
}

Reply Reply::closeWithoutReply()
{
    Reply r;
    r.fault = Fault::CloseWithoutReply;
    return r;
}

// ---------------------------------------------------------------------------- requests

QString RecordedRequest::queryValue(const QString& key) const
{
    // The first of several equal keys wins. A missing key and a key with an empty value both come
    // back empty; hasQueryKey tells them apart.
    for (const auto& [k, v] : query)
        if (k == key)
            return v;
    return QString();
}

bool RecordedRequest::hasQueryKey(const QString& key) const
{
    for (const auto& kv : query)
        if (kv.first == key)
            return true;
    return false;
}

// The pointer leads into this request's own list, so it is valid only while the request lives and
// its parts are unchanged.
const Part* RecordedRequest::part(const QString& name) const
{
    for (const Part& p : parts)
        if (p.name == name)
            return &p;
    return nullptr;
}

// An incomplete or non-hex escape is kept as it stands: "%41%4" becomes "A%4". Decoded bytes are
// not looked at again, so "%2B" gives a plus even when plusIsBlank is set.
QByteArray percentDecode(const QByteArray& text, bool plusIsBlank)
{
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The text is split before it is decoded, so an escaped '&' or '=' stays inside its value:
// "a=1&b=%26&c" gives (a, 1), (b, &) and (c, empty). Repeated keys are kept in their order.
QList<QPair<QString, QString>> decodeQuery(const QByteArray& query)
{
    QList<QPair<QString, QString>> out;
    if (query.isEmpty())
        return out;
    for (const QByteArray& pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        out.append({fromCp1251(percentDecode(key, true)), fromCp1251(percentDecode(value, true))});
    }
    return out;
}

QByteArray boundaryOf(const QByteArray& contentType)
{
    if (!contentType.trimmed().toLower().startsWith("multipart/"))
        return {};
    return headerParam(contentType, "boundary").value_or(QByteArray());
}

// Walks from delimiter to delimiter. A part counts only when both its header end and the next
// delimiter are found; at the first incomplete one the walk stops and the parts before it are
// returned.
QList<Part> parseMultipart(const QByteArray& body, const QByteArray& boundary)
{
    QList<Part> parts;
    if (boundary.isEmpty())
        return parts;
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break;  // closing delimiter
        if (body.mid(pos, 2) == "\r\n")
            pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            break;
        // The line break before a delimiter belongs to the delimiter, not to the content.
        // Searching for both together keeps those two bytes out of part.bytes, which would
        // otherwise be two too long.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headerEnd + 4);
        if (next < 0)
            break;
        Part part;
        part.headerBlock = body.mid(pos, headerEnd - pos);
        part.bytes = body.mid(headerEnd + 4, next - headerEnd - 4);
        for (const QByteArray& line : part.headerBlock.split('\n')) {
            const QByteArray l = line.trimmed();
            const QByteArray lower = l.toLower();
            if (lower.startsWith("content-disposition:")) {
                part.name = fromCp1251(headerParam(l, "name").value_or(QByteArray()));
                if (const auto fn = headerParam(l, "filename")) {
                    part.hasFileName = true;
                    part.fileName = fromCp1251(*fn);
                }
            } else if (lower.startsWith("content-type:")) {
                part.contentType = l.mid(13).trimmed();
            }
        }
        // Content that starts with the signature of a zip entry is unpacked whatever content type
        // the part declares.
        if (part.bytes.startsWith("PK\x03\x04")) {
            try {
                const kit::zip::Archive archive = kit::zip::Archive::open(part.bytes);
                for (const kit::zip::Entry& e : archive.entries())
                    part.unzipped.append(UnzippedEntry{e.name, e.rawName, archive.read(e)});
                // Set only after every entry has been read. If one fails, the entries read so far
                // are dropped too, so unzipped is either complete or empty, and the raw bytes stay
                // available in both cases.
                part.zipped = true;
            } catch (const kit::zip::ZipError&) {
                part.zipped = false;
                part.unzipped.clear();
            }
        }
        parts.append(part);
        // Steps over the line break so that pos is again at the "--" of a delimiter, as the top of
        // the loop expects.
        pos = next + 2;
    }
    return parts;
}

// ---------------------------------------------------------------------------- state

struct Simulator::State {
    // An empty operation matches any operation on the path.
    struct RouteEntry {
        QString path;
        QString operation;
        Handler handler;
    };
    // Guards all the lists, the fallback and the observer below. It is not recursive, so handlers
    // and the observer must be called with it released.
    mutable QMutex mutex;
    std::vector<RouteEntry> builtIn;
    std::vector<RouteEntry> routes;
    // Both operation and key may be empty to match anything. With a key, the request's first value
    // for it must equal value; an empty value also matches a request that lacks the key.
    struct FaultEntry {
        QString path, operation, key, value;
        Reply reply;
    };
    std::vector<FaultEntry> faults;
    Reply fallback = Reply::httpError(404);
    QList<RecordedRequest> journal;
    std::function<void(const RecordedRequest&)> observer;

    // Each list is searched from its end, so the newest matching entry hides older ones. A route
    // added for a built-in path therefore replaces the built-in answer until clearRoutes.
    Reply answer(const RecordedRequest& request)
    {
        Handler handler;
        {
            QMutexLocker lock(&mutex);
            auto matches = [&](const RouteEntry& r) {
                return r.path == request.path && (r.operation.isEmpty() || r.operation == request.operation());
            };
            for (auto it = faults.rbegin(); it != faults.rend() && !handler; ++it)
                if (it->path == request.path && (it->operation.isEmpty() || it->operation == request.operation())
                    && (it->key.isEmpty() || request.queryValue(it->key) == it->value)) {
                    const Reply fault = it->reply;
                    handler = [fault](const RecordedRequest&) { return fault; };
                }
            for (auto it = routes.rbegin(); it != routes.rend() && !handler; ++it)
                if (matches(*it))
                    handler = it->handler;
            for (auto it = builtIn.rbegin(); it != builtIn.rend() && !handler; ++it)
                if (matches(*it))
                    handler = it->handler;
            if (!handler) {
                const Reply fb = fallback;
                handler = [fb](const RecordedRequest&) { return fb; };
            }
        }
        // Called on a copy after the lock is released, so a handler may itself add routes or read
        // the journal without a deadlock, and a slow one does not block the control methods.
        return handler(request);
    }

    // The observer runs in the server's thread before the reply is chosen, so a route or fault it
    // sets already applies to this request. It is copied and called outside the lock, which lets
    // it call journal() or route().
    void record(const RecordedRequest& request)
    {
        std::function<void(const RecordedRequest&)> obs;
        {
            QMutexLocker lock(&mutex);
            journal.append(request);
            obs = observer;
        }
        if (obs)
            obs(request);
    }
};

// ---------------------------------------------------------------------------- server

class Simulator::Server : public QObject {
public:
    // Created without a parent, since Qt moves only parentless objects to another thread.
    explicit Server(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    bool listen(const QHostAddress& address, quint16 port)
    {
        // Made here and not in the constructor, because a child object must be created in the
        // thread its parent lives in, and start() may have moved this object by then.
        m_tcp = new QTcpServer(this);
        QObject::connect(m_tcp, &QTcpServer::newConnection, this, [this] { acceptAll(); });
        return m_tcp->listen(address, port);
    }
    quint16 port() const { return m_tcp ? m_tcp->serverPort() : 0; }

private:
    // Progress of one socket. A connection serves a single request: once answered is set, later
    // bytes are not parsed. continueSent keeps the interim reply from being sent again with each
    // new piece of the body.
    struct Connection {
        QByteArray buffer;
        bool continueSent = false;
        bool answered = false;
    };

    void acceptAll()
    {
        // Several clients may be waiting when the signal comes, so the queue is emptied.
        while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
            m_connections.insert(socket, Connection{});
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_connections.remove(socket);
                // The socket is still emitting its own signal here, so it may not be deleted
                // directly.
                socket->deleteLater();
            });
        }
    }

    // Runs for each piece that arrives and parses the buffer from its start every time, returning
    // without effect until the headers and the body are complete.
    void readFrom(QTcpSocket* socket)
    {
        auto it = m_connections.find(socket);
        if (it == m_connections.end())
            return;
        Connection& c = *it;
        c.buffer += socket->readAll();
        if (c.answered)
            return;
        const qsizetype headerEnd = c.buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;

        RecordedRequest request;
        const QList<QByteArray> lines = c.buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        // Only this header tells where the body ends; when it is missing or not a number the
        // length is 0 and the body is empty. With the header end at 100 and 114 bytes in the
        // buffer, 10 body bytes are there, as the blank line takes 4.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        const qsizetype have = c.buffer.size() - headerEnd - 4;
        if (have < length) {
            // A client that sends this header holds its body back until it gets the interim reply;
            // without it the upload would stall.
            if (!c.continueSent && request.headers.value("expect").toLower() == "100-continue") {
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                c.continueSent = true;
            }
            return;
        }
        c.answered = true;
        request.body = c.buffer.mid(headerEnd + 4, length);
        // A request through a proxy names the whole URL; route by its path all the same.
        QByteArray origin = request.target;
        if (origin.startsWith("http://")) {
            const qsizetype slash = origin.indexOf('/', 7);
            origin = slash < 0 ? QByteArray("/") : origin.mid(slash);
        }
        const qsizetype q = origin.indexOf('?');
        // The '?' is looked for before decoding, so an escaped one stays part of the path. A plus
        // is kept in the path but means a blank in the query.
        request.path = fromCp1251(percentDecode(q < 0 ? origin : origin.left(q), false));
        request.query = decodeQuery(q < 0 ? QByteArray() : origin.mid(q + 1));
        request.boundary = boundaryOf(request.headers.value("content-type"));
        if (!request.boundary.isEmpty())
            request.parts = parseMultipart(request.body, request.boundary);

        // Recorded before answering, so a client that has its reply can rely on the request being
        // in the journal.
        m_state->record(request);
        const Reply reply = m_state->answer(request);
        switch (reply.fault) {
        case Reply::Fault::NoAnswer:
            return;  // keep the connection open and silent
        case Reply::Fault::CloseWithoutReply:
            // This may run the disconnected handler at once, which removes the entry c refers to,
            // so c must not be used afterwards.
            socket->abort();
            return;
        case Reply::Fault::None:
            break;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        // Counts encoded bytes, as the body is already in its final encoding.
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += reply.body;
        socket->write(out);
        // Closes only after the queued reply has been written.
        socket->disconnectFromHost();
    }

    std::shared_ptr<State> m_state;
    QTcpServer* m_tcp = nullptr;
    QHash<QTcpSocket*, Connection> m_connections;
};

// ---------------------------------------------------------------------------- simulator

Simulator::Simulator() : m_state(std::make_shared<State>())
{
    // The multipart probe: the server answers with the size of the posted file plus one.
    m_state->builtIn.push_back({QStringLiteral("/server_scripts/check_post_send.php"), QString(),
                                [](const RecordedRequest& r) {
                                    // The first part with a file name decides: a posted file of 5
                                    // bytes is answered "6". Without any file the answer is "0".
                                    for (const Part& p : r.parts)
                                        if (p.hasFileName)
                                            return Reply::text(QString::number(p.bytes.size() + 1));
                                    return Reply::text(QStringLiteral("0"));
                                }});
}

void addOrderCopyRoute(Simulator& sim)
{
    sim.route(OrderCopyPath, QString(), [](const RecordedRequest& r) {
        const Part* part = r.part(QStringLiteral("XMLZakazData"));
        return part && !part->bytes.isEmpty() ? Reply::text(QStringLiteral("ok+")) : Reply::text(QStringLiteral("error"));
    });
}

void addDistributorOrderRoute(Simulator& sim, int firstNumber)
{
    // The counter is shared because the handler is copied for each request; a number captured by
    // value would start again in every copy. With firstNumber 100 the orders get 100, 101 and so
    // on.
    auto next = std::make_shared<std::atomic<int>>(firstNumber);
    sim.route(DistributorOrderPath, QString(), [next](const RecordedRequest& r) {
        // "line=" must open the body or a line of it, so "online=" does not count. A refused order
        // uses up no number.
        if (!r.body.startsWith("line=") && !r.body.contains("\nline="))
            return Reply::text(QStringLiteral("Заказ без строк"));
        return Reply::text(QString::number(next->fetch_add(1)));
    });
}

void addConnectionTestRoute(Simulator& sim)
{
    sim.route(QStringLiteral("/get_price.php"), Reply::text(QStringLiteral("TestConnect")));
}

// The thread must have ended before its QThread is destroyed, or Qt aborts the program.
Simulator::~Simulator()
{
    stop();
}

// Starting again first stops the old server; routes, faults and the journal stay. On failure
// everything is taken down again, and isRunning() is false.
bool Simulator::start(quint16 port, Threading threading, const QHostAddress& address)
{
    stop();
    m_server = new Server(m_state);
    bool ok = false;
    if (threading == Threading::OwnThread) {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("platform-sim"));
        m_server->moveToThread(m_thread.get());
        m_thread->start();
        // The blocking call makes it possible to capture the locals by reference, and start()
        // returns only once the port is known.
        QMetaObject::invokeMethod(
            m_server, [&] { ok = m_server->listen(address, port); m_port = m_server->port(); },
            Qt::BlockingQueuedConnection);
    } else {
        // In this mode requests are served by the caller's event loop, so nothing is answered
        // while that thread is blocked.
        ok = m_server->listen(address, port);
        m_port = m_server->port();
    }
    if (!ok)
        stop();
    return ok;
}

// Must not be called from a handler or the observer: they run inside the server that is deleted
// here, and with its own thread the blocking call would wait for itself.
void Simulator::stop()
{
    if (!m_server)
        return;
    if (m_thread) {
        // The sockets belong to the server's thread and must be deleted there. This has to come
        // before quit(), since without a running event loop the call would never be carried out.
        QMetaObject::invokeMethod(m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        m_thread.reset();
    } else {
        delete m_server;
    }
    m_server = nullptr;
    m_port = 0;
}

bool Simulator::isRunning() const
{
    return m_server != nullptr;
}

quint16 Simulator::port() const
{
    return m_port;
}

QString Simulator::hostPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString Simulator::baseUrl() const
{
    return QStringLiteral("http://") + hostPort();
}

void Simulator::route(const QString& path, const Reply& reply)
{
    route(path, QString(), reply);
}

void Simulator::route(const QString& path, const QString& operation, const Reply& reply)
{
    route(path, operation, [reply](const RecordedRequest&) { return reply; });
}

void Simulator::route(const QString& path, const QString& operation, Handler handler)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->routes.push_back({path, operation, std::move(handler)});
}

void Simulator::failThenReply(const QString& path, const QString& operation, int times, const Reply& failure,
                              const Reply& success)
{
    // fetch_sub returns the count before the subtraction, so times = 2 gives two failures and then
    // success for good; 0 succeeds at once. The count is for the route, not for each client.
    auto left = std::make_shared<std::atomic<int>>(times);
    route(path, operation, [left, failure, success](const RecordedRequest&) {
        return left->fetch_sub(1) > 0 ? failure : success;
    });
}

// Also drops what loadRoutes added. The built-in routes, faults and fallback stay.
void Simulator::clearRoutes()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->routes.clear();
}

void Simulator::injectFault(const QString& path, const QString& operation, const QString& key, const QString& value,
                            const Reply& fault)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->faults.push_back({path, operation, key, value, fault});
}

void Simulator::clearFaults()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->faults.clear();
}

void Simulator::setFallback(const Reply& reply)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->fallback = reply;
}

// Returns a snapshot, which does not change as further requests arrive.
QList<RecordedRequest> Simulator::journal() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->journal;
}

void Simulator::clearJournal()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->journal.clear();
}

// Compares the decoded path without its query and counts since the last clearJournal().
int Simulator::requestCount(const QString& path) const
{
    QMutexLocker lock(&m_state->mutex);
    int n = 0;
    for (const RecordedRequest& r : m_state->journal)
        if (r.path == path)
            ++n;
    return n;
}

void Simulator::setObserver(std::function<void(const RecordedRequest&)> observer)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->observer = std::move(observer);
}

// Lets the system pick a free port and releases it again, so a connection to it should be refused.
// Nothing reserves the port, so use it soon.
quint16 Simulator::closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 1;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

namespace {

Reply priceReply(const QString& folder, const QString& code, const QString& lastPrice, int status)
{
    Reply empty = Reply::text(QString(), status);
    // The code is used as the name of one folder directly below folder, so an empty code, a slash
    // or ".." gets the empty reply.
    if (code.isEmpty() || code.contains(QLatin1Char('/')) || code.contains(QLatin1String("..")))
        return empty;
    const QDir dir(QDir(folder).filePath(code));
    if (!dir.exists())
        return empty;
    // A ready archive goes before any text file and is sent whatever lastPrice says. With several
    // files the first by name is taken.
    const QFileInfoList zips = dir.entryInfoList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name);
    if (!zips.isEmpty()) {
        QFile f(zips.front().filePath());
        if (!f.open(QIODevice::ReadOnly))
            return empty;
        Reply r = Reply::bytes(f.readAll(), "application/zip");
        r.status = status;
        return r;
    }
    const QFileInfoList txts = dir.entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    if (txts.isEmpty())
        return empty;
    // Cuts only the last suffix: "list.v2.txt" is known as "list.v2", and a client that sends this
    // as last_price gets the empty reply.
    const QString name = txts.front().completeBaseName();
    if (name == lastPrice)
        return empty;
    QFile f(txts.front().filePath());
    if (!f.open(QIODevice::ReadOnly))
        return empty;
    Reply r = Reply::zip({kit::zip::NewEntry{txts.front().fileName(), f.readAll(), {}}});
    r.status = status;
    return r;
}

} // namespace

// Stops at the first bad line and returns false with its number; the routes of the lines before it
// have been added by then and stay.
bool Simulator::loadRoutes(const QString& dataDir, QString* error)
{
    auto failWith = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QDir dir(dataDir);
    QFile file(dir.filePath(QStringLiteral("routes.txt")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return failWith(QStringLiteral("cannot read %1").arg(file.fileName()));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    int number = 0;
    for (const QString& raw : lines) {
        // Blank lines and comments are counted too, so the number in a message fits the file.
        ++number;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList f = line.split(QRegularExpression(QStringLiteral("\\s+")));
        if (f.size() < 4)
            return failWith(QStringLiteral("routes.txt:%1: expected PATH OPERATION STATUS KIND [ARG]").arg(number));
        const QString path = f[0];
        const QString operation = f[1] == QLatin1String("*") ? QString() : f[1];
        bool ok = false;
        const int status = f[2].toInt(&ok);
        if (!ok)
            return failWith(QStringLiteral("routes.txt:%1: bad status").arg(number));
        const QString kind = f[3];
        // The rest is joined with single blanks, so a text or file name may hold blanks, but a run
        // of them becomes one. "/a.php * 200 text two words" gives any operation, status 200 and
        // the text "two words".
        const QString arg = f.mid(4).join(QLatin1Char(' '));
        Reply reply;
        if (kind == QLatin1String("text")) {
            reply = Reply::text(arg, status);
        } else if (kind == QLatin1String("file")) {
            QFile body(dir.filePath(arg));
            if (!body.open(QIODevice::ReadOnly))
                return failWith(QStringLiteral("routes.txt:%1: cannot read %2").arg(number).arg(arg));
            const QString suffix = QFileInfo(arg).suffix().toLower();
            const QByteArray type = suffix == QLatin1String("xml")   ? "text/xml; charset=windows-1251"
                                    : suffix == QLatin1String("txt") ? "text/plain; charset=windows-1251"
                                    : suffix == QLatin1String("zip") ? "application/zip"
                                                                     : "application/octet-stream";
            // The file is read now, so later edits of it are not served, unlike the kinds that
            // read at each request.
            reply = Reply::bytes(body.readAll(), type);
        } else if (kind == QLatin1String("zip")) {
            const QDir folder(dir.filePath(arg));
            if (!folder.exists())
                return failWith(QStringLiteral("routes.txt:%1: no folder %2").arg(number).arg(arg));
            std::vector<kit::zip::NewEntry> entries;
            // Takes the files directly in the folder, in name order, so the archive has a stable
            // entry order.
            for (const QFileInfo& fi : folder.entryInfoList(QDir::Files, QDir::Name)) {
                QFile entry(fi.filePath());
                if (!entry.open(QIODevice::ReadOnly))
                    return failWith(QStringLiteral("routes.txt:%1: cannot read %2").arg(number).arg(fi.filePath()));
                entries.push_back(kit::zip::NewEntry{fi.fileName(), entry.readAll(), {}});
            }
            reply = Reply::zip(entries);
        } else if (kind == QLatin1String("prices")) {
            // Price files per distributor, read at each request: DIR/FOLDER/<distrib_code>/ holds
            // NAME.txt (sent zipped as the entry NAME.txt unless last_price already is NAME) or a
            // ready *.zip (sent as it is). Anything else gets an empty reply.
            const QString folder = dir.filePath(arg);
            if (!QDir(folder).exists())
                return failWith(QStringLiteral("routes.txt:%1: no folder %2").arg(number).arg(arg));
            route(path, operation, [folder, status](const RecordedRequest& r) {
                return priceReply(folder, r.queryValue(QStringLiteral("distrib_code")),
                                  r.queryValue(QStringLiteral("last_price")), status);
            });
            // The route has been added already; going on would add a fixed reply after it, which
            // would win as the newer route.
            continue;
        } else if (kind == QLatin1String("register") || kind == QLatin1String("version")
                   || kind == QLatin1String("exe") || kind == QLatin1String("dll")
                   || kind == QLatin1String("reklama") || kind == QLatin1String("forms")) {
            // Services with state or files read at each request (see their handlers).
            QString why;
            Handler handler = kind == QLatin1String("register") ? registrationHandler(dir.filePath(arg), &why)
                                                                : updateHandler(kind, dir, arg, &why);
            if (!handler)
                return failWith(QStringLiteral("routes.txt:%1: %2").arg(number).arg(why));
            // The status column must be a number here too, but it is not passed to these handlers.
            route(path, operation, handler);
            continue;
        } else if (kind == QLatin1String("size")) {
            reply = Reply::ofSize(arg.toInt());
        } else if (kind == QLatin1String("error")) {
            reply = Reply::httpError(status);
        } else if (kind == QLatin1String("noanswer")) {
            reply = Reply::noAnswer();
        } else if (kind == QLatin1String("close")) {
            reply = Reply::closeWithoutReply();
        } else {
            // Kinds not known here are offered to the reference routes, then to the chain routes.
            // NotMine only leaves the switch, so the line is refused when neither takes it.
            QString refError;
            switch (addReferenceRoute(*this, dir, path, operation, status, kind, arg, &refError)) {
            case RouteResult::Added:
                continue;
            case RouteResult::Failed:
                return failWith(QStringLiteral("routes.txt:%1: %2").arg(number).arg(refError));
            case RouteResult::NotMine:
                break;
            }
            switch (addChainRoute(*this, dir, path, operation, status, kind, arg, &refError)) {
            case RouteResult::Added:
                continue;
            case RouteResult::Failed:
                return failWith(QStringLiteral("routes.txt:%1: %2").arg(number).arg(refError));
            case RouteResult::NotMine:
                break;
            }
            return failWith(QStringLiteral("routes.txt:%1: unknown kind %2").arg(number).arg(kind));
        }
        // Several of the reply builders take no status, so the one from the line is set here for
        // all fixed replies. It has no effect on noanswer and close.
        reply.status = status;
        route(path, operation, reply);
    }
    return true;
}

}  // namespace platform_sim
