/*
 * Sends the exchange's HTTP requests and converts text between QString and the Windows-1251 bytes
 * on the wire. The public GET functions go through httpGet, which logs, makes one attempt with
 * getOnce and calls itself to retry; they differ in where the reply is put. A multipart POST
 * probes the server first and then takes either postPrimary or the worker-thread path. Settings,
 * log, pause and clock come from one shared set of hooks, copied under a mutex at each use, so
 * newly installed hooks take effect from the next read, even in the middle of a request's retries.
 */
#include "exchange/Utils.h"

#include "exchange/ConnectionLog.h"
#include "kit/net/http_client.h"
#include "kit/zip/zip_archive.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThread>
#include <QXmlStreamReader>

#include <atomic>

namespace {

// Guards currentHooks. It is held only while the set is copied or replaced, never while a hook
// runs, so a hook may itself read or install hooks without a deadlock.
QMutex hooksMutex;
TransportHooks currentHooks;

// Atomic, so threads can read and switch it without taking hooksMutex.
std::atomic<bool> internetOffline{false};

// The socket error number the connection log shows for a time-out.
constexpr int TimeoutErrorCode = 10060;

TransportSettings currentSettings()
{
    const TransportHooks h = GetTransportHooks();
    // Without a settings hook the defaults apply: no proxy, 300000 ms and an empty server address.
    return h.settings ? h.settings() : TransportSettings{};
}

void writeLog(const QString& line)
{
    const TransportHooks h = GetTransportHooks();
    if (h.log)
        h.log(line);
    else
        ConnectionLog::instance().append(line);
}

void pause(int ms)
{
    const TransportHooks h = GetTransportHooks();
    // An installed hook replaces the wait completely, event handling included.
    if (h.sleep) {
        h.sleep(ms);
        return;
    }
    // Wait with the event loop running, so the window keeps repainting.
    QDeadlineTimer deadline(ms);
    // Handlers run during this wait, so code started by a click or a timer can re-enter the
    // transport before the retry begins.
    while (!deadline.hasExpired()) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Sleeps at most 20 ms a turn. The lower bound of 0 keeps a negative remainder from
        // becoming a huge unsigned sleep.
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(20, qMax<qint64>(0, deadline.remainingTime()))));
    }
}

int waitSlice()
{
    return GetTransportHooks().waitSliceMs;
}

QString stamp(const QString& rest)
{
    // Both texts go into a single arg call, which fills the markers in one pass. With two chained
    // calls, a percent sequence of a URL in the first inserted text could be taken for a marker.
    return QStringLiteral("[%1]: %2").arg(TransportTimeText(), rest);
}

kit::net::Proxy proxyOf(const TransportSettings& s)
{
    return kit::net::Proxy{s.proxyAddress, s.proxyPort, s.proxyUser, s.proxyPassword};
}

kit::net::Result getOnce(const QString& url, const std::function<void(kit::net::Request&)>& prepare)
{
    const TransportSettings s = currentSettings();
    kit::net::Request request;
    request.method = "GET";
    request.url = UrlToRequestBytes(url);
    request.timeoutMs = s.httpTimeoutMs;
    request.proxyMode = s.useProxy ? kit::net::ProxyMode::Explicit : kit::net::ProxyMode::Direct;
    request.proxy = proxyOf(s);
    // Runs last, so the caller's changes win over the values set above; HttpGetFile adds its sink
    // and cancel check here.
    if (prepare)
        prepare(request);
    return kit::net::perform(request, waitSlice());
}

// The GET with its attempts, shared by the list and the stream forms. `store` takes a
// successful reply; `size` gives the number for the "Result Size" line.
void httpGet(const QString& url, int depth, const QString& word, const std::function<void(const QByteArray&)>& store,
             const std::function<qsizetype()>& size, HttpReplyInfo* info,
             const std::function<void(kit::net::Request&)>& prepare = {})
{
    // Only the log gets the masked URL; the request itself uses the full one.
    const QString shownUrl = MaskUrlPasswords(url);
    writeLog(stamp(word + QLatin1Char(' ') + shownUrl));
    const kit::net::Result result = getOnce(url, prepare);
    // Filled at each attempt. A retry overwrites it, so the caller ends up with the state of the
    // last attempt.
    if (info) {
        info->received = result.ok();
        info->status = result.status;
        info->error = result.errorText;
    }
    if (result.ok()) {
        store(result.body);
    } else if (result.failure == kit::net::Failure::Aborted) {
        // The caller stopped it (a cancel, a reply over its limit): no other attempt.
    } else if (depth < HttpMaxDepth) {
        pause(HttpRetryDelayMs);
        // Started at depth 0, a GET that keeps failing runs at depths 0, 1, 2 and 3: four attempts
        // with three pauses of 500 ms. A caller that passes 3 gets a single attempt. An exception
        // from the deepest call passes through the outer ones and skips their remaining log lines.
        httpGet(url, depth + 1, word, store, size, info, prepare);
        // Written after the nested call has returned, so the numbers appear in the log from the
        // highest down.
        writeLog(stamp(QStringLiteral("Попытка № %1").arg(depth + 1)));
    } else if (result.failure == kit::net::Failure::TimedOut) {
        const int timeout = currentSettings().httpTimeoutMs;
        writeLog(stamp(QStringLiteral("Err(%1) %2 (%3):%4")
                           .arg(TimeoutErrorCode)
                           .arg(MsgServerTimeout, shownUrl)
                           .arg(timeout)));
        throw ExchangeError(MsgServerTimeout);
    }
    // After a failed list or stream GET this is the size of the old content, since store was not
    // called.
    writeLog(stamp(QStringLiteral("Result Size: %1").arg(size())));
    writeLog(QStringLiteral("."));
}

QByteArray randomBoundary()
{
    // The largest value is 7FFFFFFE in hex, so eight digits always suffice; 255 gives 000000FF
    // before the suffix.
    const quint32 n = QRandomGenerator::global()->bounded(2147483647u);  // 0..2147483646
    return QByteArray::number(n, 16).toUpper().rightJustified(8, '0') + "_Synapse_boundary";
}

QByteArray multipartContentType(const QByteArray& boundary)
{
    // A complete header line. The boundary stands here without the two leading dashes that its
    // delimiter lines carry in the body.
    return "Content-Type: multipart/form-data, boundary=" + boundary;
}

QByteArray probeBody(const QByteArray& boundary)
{
    QByteArray body;
    body += "--" + boundary + "\r\n";
    body += "content-disposition: form-data; name=\"TestStm\"; filename=\"TestStm\"\r\n";
    body += "Content-Type: Application/octet-string\r\n\r\n";
    body += "0123456789ABCDEF";  // 16 bytes; the server answers with their count plus one
    // The line break before the closing delimiter belongs to the delimiter, so the part's content
    // stays exactly 16 bytes.
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

// The name and value of a "name=value" line; a line without "=" has an empty name.
std::pair<QString, QString> splitField(const QString& line)
{
    // Splits at the first equals sign only, so "a=b=c" gives the name "a" and the value "b=c".
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {QString(), QString()};
    return {line.left(eq), line.mid(eq + 1)};
}

// The value of the first line that bears the name, as a string list's Values[] gives it.
QString firstValueOf(const QStringList& fields, const QString& name)
{
    for (const QString& line : fields) {
        const auto [n, v] = splitField(line);
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return QString();
}

// Puts the file part first and then the fields in their given order. The source bytes go in
// unchanged, so the boundary must not occur in them; its random part makes that unlikely.
QByteArray uploadBody(const QByteArray& boundary, const QString& fieldName, const QString& fileName,
                      const QByteArray& source, const QStringList* fields)
{
    QByteArray body;
    body += "--" + boundary + "\r\n";
    body += "content-disposition: form-data; name=\"" + EncodeCp1251(fieldName) + "\"; filename=\""
            + EncodeCp1251(fileName) + "\"\r\n";
    body += "Content-Type: Application/octet-string\r\n\r\n";
    body += source;
    if (fields) {
        for (const QString& line : *fields) {
            const QString name = splitField(line).first;
            body += "\r\n--" + boundary + "\r\n";
            body += "Content-Disposition: form-data; name=\"" + EncodeCp1251(name) + "\"\r\n\r\n";
            // The value is looked up by name, ignoring case, so the lines "a=1" and "A=2" produce
            // two parts that both carry 1.
            body += EncodeCp1251(firstValueOf(*fields, name));
        }
    }
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

// Makes one attempt, with no retry, no log line and no exception for a failed result; the caller
// has to examine what comes back.
kit::net::Result postPrimary(const QByteArray& url, const QByteArray& boundary, const QByteArray& body)
{
    const TransportSettings s = currentSettings();
    kit::net::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {multipartContentType(boundary)};
    request.body = body;
    request.timeoutMs = s.httpTimeoutMs;
    request.proxyMode = s.useProxy ? kit::net::ProxyMode::Explicit : kit::net::ProxyMode::Direct;
    request.proxy = proxyOf(s);
    return kit::net::perform(request, waitSlice());
}

QString probeUrl(const QString& serverAddress)
{
    QString base = serverAddress.trimmed();
    // A bare host gets the http scheme; an address that already names a scheme keeps it.
    if (!base.contains(QLatin1String("://")))
        base.prepend(QLatin1String("http://"));
    return base + QStringLiteral("/server_scripts/check_post_send.php?FileName=TestStm");
}

}  // namespace

void SetTransportHooks(TransportHooks hooks)
{
    QMutexLocker lock(&hooksMutex);
    // Replaces the whole set. A member left empty in the new set goes back to its default and does
    // not keep the earlier hook.
    currentHooks = std::move(hooks);
}

TransportHooks GetTransportHooks()
{
    QMutexLocker lock(&hooksMutex);
    // Returns a copy, so its functions stay usable while another thread installs a new set.
    return currentHooks;
}

QString TransportTimeText()
{
    const TransportHooks h = GetTransportHooks();
    const QTime t = h.clock ? h.clock() : QTime::currentTime();
    // The hour has no leading zero: 9:05:07.
    return t.toString(QStringLiteral("H:mm:ss"));
}

void HttpGetList(const QString& Url, QStringList& Lines, int Depth, HttpReplyInfo* info)
{
    httpGet(
        Url, Depth, QStringLiteral("Get"), [&](const QByteArray& body) { Lines = SplitReplyLines(DecodeCp1251(body)); },
        [&]() -> qsizetype {
            // Counts two characters for the line break after each line, whatever the reply used:
            // "ab" and "c" give 4 + 3 = 7.
            qsizetype n = 0;
            for (const QString& l : Lines)
                n += l.size() + 2;
            return n;
        },
        info);
}

void HttpGetStream(const QString& Url, QByteArray& Stream, int Depth, HttpReplyInfo* info)
{
    // Stream is assigned only after a successful attempt, so a failure leaves the caller's bytes
    // as they were.
    httpGet(
        Url, Depth, QStringLiteral("GetStm"), [&](const QByteArray& body) { Stream = body; },
        [&]() -> qsizetype { return Stream.size(); }, info);
}

HttpFileEnd HttpGetFile(const QString& Url, QFile& Target, qint64 MaxBytes, const std::function<bool()>& Cancelled,
                        HttpReplyInfo* info)
{
    // This and writeFailed are set from the callbacks by reference. The callbacks run inside
    // httpGet, so these locals outlive them.
    HttpFileEnd end = HttpFileEnd::Received;
    bool writeFailed = false;
    const auto prepare = [&](kit::net::Request& request) {
        // Each attempt starts the file anew.
        Target.resize(0);
        Target.seek(0);
        end = HttpFileEnd::Received;
        request.bodySink = [&](const char* data, qsizetype n) {
            // Tested before writing, so the file never grows past the limit. With MaxBytes 100 and
            // 90 bytes written, a piece of 10 is accepted and one of 11 stops the transfer.
            if (MaxBytes >= 0 && Target.size() + n > MaxBytes) {
                end = HttpFileEnd::TooLarge;
                return false;
            }
            if (Target.write(data, n) != n) {
                writeFailed = true;
                return false;
            }
            return true;
        };
        request.cancelled = [&] {
            if (Cancelled && Cancelled()) {
                end = HttpFileEnd::Cancelled;
                return true;
            }
            return false;
        };
    };
    // The body has already gone through the sink, so store does nothing and the logged size comes
    // from the file.
    httpGet(
        Url, 0, QStringLiteral("GetStm"), [](const QByteArray&) {}, [&]() -> qsizetype { return Target.size(); }, info,
        prepare);
    // The sink only notes the failure; it is raised here, once the client has returned.
    if (writeFailed)
        throw ExchangeError(MsgCannotWriteReply);
    Target.flush();
    // A stopped transfer leaves at most part of a reply, so callers that look only at info must
    // not take it for a whole one.
    if (end != HttpFileEnd::Received && info)
        info->received = false;
    return end;
}

void HttpPostMultipart(const QString& Url, const QString& FieldName, const QString& FileName, bool UseWinInet,
                       QByteArray& Reply, const QStringList* Fields, const QByteArray& Source)
{
    const QByteArray url = UrlToRequestBytes(Url);
    if (!UseWinInet) {
        const TransportSettings s = currentSettings();
        const QByteArray probeBoundary = randomBoundary();
        const kit::net::Result probe =
            postPrimary(UrlToRequestBytes(probeUrl(s.serverAddress)), probeBoundary, probeBody(probeBoundary));
        bool readable = false;
        const QString probeText = probe.ok() ? SplitReplyLines(DecodeCp1251(probe.body)).join(QStringLiteral("\r\n")).trimmed()
                                             : QString();
        int answer = probeText.toInt(&readable);
        if (!readable)
            answer = 0;
        // The probe sends 16 bytes and expects 17 back. A failed probe or unreadable text counts
        // as 0, and any answer other than 17 falls through to the second path.
        if (answer == 16 + 1) {
            const QByteArray boundary = randomBoundary();
            const kit::net::Result result =
                postPrimary(url, boundary, uploadBody(boundary, FieldName, FileName, Source, Fields));
            // Cleared first, so a failed POST leaves an empty reply and not the caller's old
            // bytes. Nothing is raised on this path, so emptiness is the caller's only sign of
            // failure.
            Reply.clear();
            if (result.ok())
                Reply = result.body;
            return;
        }
    }

    // The second path: libcurl's MIME builder on a worker thread; the proxy host comes from
    // the system, the account from the settings.
    const TransportSettings s = currentSettings();
    QList<kit::net::FormField> formFields;
    if (Fields) {
        // Each line sends its own value here, also when a name occurs twice.
        for (const QString& line : *Fields) {
            const auto [name, value] = splitField(line);
            formFields.append(kit::net::FormField{EncodeCp1251(name), EncodeCp1251(value)});
        }
    }
    const kit::net::FormFile file{EncodeCp1251(FieldName), EncodeCp1251(FileName), Source};
    const kit::net::Result result =
        kit::net::postFormOnWorker(url, formFields, file, s.httpTimeoutMs, kit::net::ProxyMode::System,
                                   kit::net::Proxy{QString(), QString(), s.proxyUser, s.proxyPassword}, waitSlice());
    // Unlike the primary path this one raises, and Reply keeps its old content.
    if (!result.ok())
        throw ExchangeError(MsgFallbackPostError + QStringLiteral("\r\n") + result.errorText);
    Reply = result.body;
}

void HttpPostStream(const QString& Url, const QString& FieldName, const QByteArray& Source, const QString& FileName,
                    QByteArray& Reply)
{
    QByteArray temporary;
    // HttpPostMultipart replaces its reply, so a temporary is needed to keep what Reply already
    // holds.
    HttpPostMultipart(Url, FieldName, FileName, false, temporary, nullptr, Source);
    Reply.append(temporary);
}

void CheckGatewayTimeout(const QByteArray& Stream)
{
    // Read as far as the page is well-formed: error pages close <head> early, and what
    // follows (<hr>, unclosed tags) does not matter.
    QXmlStreamReader xml(Stream);
    int depth = 0;
    bool inHead = false;
    // A parse error also makes atEnd true, so a reply that is not markup ends the loop quietly and
    // counts as no time-out page.
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QString name = xml.name().toString();
            // The root element has depth 1, its head depth 2 and the title depth 3; a title
            // elsewhere is ignored. The name of the root is not checked.
            if (depth == 2 && name.compare(QLatin1String("head"), Qt::CaseInsensitive) == 0) {
                inHead = true;
            } else if (depth == 3 && inHead && name.compare(QLatin1String("title"), Qt::CaseInsensitive) == 0) {
                const QString title = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                --depth;  // readElementText consumed the end element
                if (title == QLatin1String("504 Gateway Time-out"))
                    throw ExchangeError(MsgGatewayTimeout);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Tested before the decrement, while depth still belongs to the element being closed.
            if (depth == 2)
                inHead = false;
            --depth;
            if (depth == 0)
                break;
        }
    }
}

void ZipStream(QByteArray& Stream, const QString& EntryName, const QString& Password)
{
    // The archive is built in full from the old content before the assignment replaces it.
    Stream = kit::zip::buildSingle(EntryName, Stream, Password);
}

QString UrlEncodeAll(const QByteArray& Bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(Bytes.size() * 3);
    for (char c : Bytes) {
        // Where char is signed, bytes from 128 up are negative and would index outside the hex
        // table without this cast.
        const auto b = static_cast<unsigned char>(c);
        out += QLatin1Char('%');
        out += QLatin1Char(hex[b >> 4]);
        out += QLatin1Char(hex[b & 15]);
    }
    return out;
}

QString UrlEncodeAll(const QString& Text)
{
    return UrlEncodeAll(EncodeCp1251(Text));
}

// Takes the raw value and must be applied once: "a b&c" becomes "a%20b%26c", and a second pass
// would encode the percent signs again.
QString UrlEncodeValue(const QString& Value)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = EncodeCp1251(Value);
    QString out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-'
                                || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out += QLatin1Char(static_cast<char>(b));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 15]);
        }
    }
    return out;
}

QString UrlParam(const QString& Name, const QString& Value)
{
    // Name goes in as it is, so it must already be fit for a URL.
    return QLatin1Char('&') + Name + QLatin1Char('=') + UrlEncodeValue(Value);
}

// Leaves valid percent sequences alone, so values encoded by UrlEncodeValue pass unchanged. For
// example "%D0" stays, while the sign at the end of "100%" becomes "%25".
QByteArray UrlToRequestBytes(const QString& Url)
{
    static const char hex[] = "0123456789ABCDEF";
    auto isHex = [](QChar c) { return c.isDigit() || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')); };
    QStringEncoder encoder("windows-1251");
    QByteArray out;
    out.reserve(Url.size());
    for (qsizetype i = 0; i < Url.size(); ++i) {
        const QChar c = Url.at(i);
        const ushort u = c.unicode();
        // '#' would end the URL at a fragment and a raw '+' would reach the server as a blank.
        if (u > 0x20 && u < 0x7F && u != '#' && u != '+') {
            const bool strayPercent = c == QLatin1Char('%')
                                      && !(i + 2 < Url.size() && isHex(Url.at(i + 1)) && isHex(Url.at(i + 2)));
            if (!strayPercent) {
                out += static_cast<char>(u);
                continue;
            }
        }
        QByteArray bytes = encoder.encode(QStringView(&c, 1));
        // An unmappable character shows up as an error, no bytes or a substituted question mark. A
        // genuine question mark is printable ASCII and was already copied above.
        if (encoder.hasError() || bytes.isEmpty() || (bytes == "?" && c != QLatin1Char('?'))) {
            // Clears the error mark, which would otherwise make the following characters look
            // unmappable too.
            encoder.resetState();
            bytes = QString(c).toUtf8();  // no Windows-1251 byte for it: send its UTF-8 bytes
        }
        for (char b : bytes) {
            const auto v = static_cast<unsigned char>(b);
            out += '%';
            out += hex[v >> 4];
            out += hex[v & 15];
        }
    }
    return out;
}

QString MaskUrlPasswords(const QString& Url)
{
    const int q = Url.indexOf(QLatin1Char('?'));
    if (q < 0)
        return Url;
    QStringList pairs = Url.mid(q + 1).split(QLatin1Char('&'));
    for (QString& pair : pairs) {
        const int eq = pair.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // An empty value is left empty, so the log still shows that no password was sent.
        if (pair.left(eq).contains(QLatin1String("pass"), Qt::CaseInsensitive) && eq + 1 < pair.size())
            pair = pair.left(eq + 1) + QStringLiteral("***");
    }
    return Url.left(q + 1) + pairs.join(QLatin1Char('&'));
}

int CountChar(const QString& Text, QChar Ch)
{
    return static_cast<int>(Text.count(Ch));
}

QString GetToken(int N, const QString& Text, const QString& Delim)
{
    // An empty delimiter splits nothing: the whole text is the first field and there are no
    // others.
    if (Delim.isEmpty())
        return N <= 1 ? Text : QString();
    // For field 2 of "a;b;c" the loop finds the delimiter at 1 and sets start to 2; the next one
    // is at 3, which gives "b". An empty field and a missing one both return an empty string.
    qsizetype start = 0;
    for (int field = 1; field < N; ++field) {
        const qsizetype at = Text.indexOf(Delim, start);
        if (at < 0)
            return QString();
        start = at + Delim.size();
    }
    const qsizetype end = Text.indexOf(Delim, start);
    return end < 0 ? Text.mid(start) : Text.mid(start, end - start);
}

QString FilterChars(const QString& Text)
{
    QString out;
    out.reserve(Text.size());
    for (QChar c : Text) {
        const ushort u = c.unicode();
        // The letters Ё and ё lie outside the Cyrillic range tested here and are dropped.
        const bool keep = u == ' ' || u == '-' || u == '_' || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z')
                          || (u >= 'a' && u <= 'z')
                          || (u >= 0x0410 && u <= 0x044F);  // А..я: bytes 192..255 of Windows-1251
        if (keep)
            out += c;
    }
    return out;
}

double StrToFloatAnySep(const QString& Text)
{
    QString t = Text.trimmed();
    // After the replacement "1,5" reads as 1.5, but "1,234.5" has two points and yields 0. The C
    // locale keeps the result independent of the computer's regional settings.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    return ok ? v : 0.0;
}

bool IsBarcode(const QString& Text)
{
    const qsizetype n = Text.size();
    // Only length and digits are tested; the check digit is not calculated.
    if (n != 13 && n != 12 && n != 8)
        return false;
    for (QChar c : Text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

bool IsInternetOffline()
{
    return internetOffline.load();
}

void SetInternetOffline(bool Offline)
{
    internetOffline.store(Offline);
}

QString LoadTextResource(const QString& Name)
{
    QFile file(QStringLiteral(":/") + Name);
    if (!file.open(QIODevice::ReadOnly))
        throw ExchangeError(QStringLiteral("Ресурс не найден: ") + Name);
    // Resources are read as UTF-8, unlike server replies. Splitting and rejoining makes the line
    // ends uniform: "a", LF, "b" comes back with CR LF after both.
    const QStringList lines = SplitReplyLines(QString::fromUtf8(file.readAll()));
    QString out;
    for (const QString& l : lines)
        out += l + QStringLiteral("\r\n");
    return out;
}

QStringList SplitReplyLines(const QString& Text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = Text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = Text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(Text.mid(start, i - start));
            // Steps over the LF of a CR LF pair, which would otherwise add an empty line. Real
            // blank lines are kept.
            if (c == QLatin1Char('\r') && i + 1 < n && Text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    // Adds the last line only when no line break ended it, so an empty text gives an empty list.
    if (start < n)
        lines.append(Text.mid(start));
    return lines;
}

QString DecodeCp1251(const QByteArray& Bytes)
{
    QStringDecoder decoder("windows-1251");
    return decoder.decode(Bytes);
}

bool HasUtf8Bom(const QByteArray& Bytes)
{
    return Bytes.startsWith("\xEF\xBB\xBF");
}

QString DecodeTextFile(const QByteArray& Bytes)
{
    // The mark takes three bytes, which are skipped before decoding.
    if (HasUtf8Bom(Bytes))
        return QString::fromUtf8(Bytes.constData() + 3, Bytes.size() - 3);
    return DecodeCp1251(Bytes);
}

QByteArray EncodeCp1251(const QString& Text)
{
    QStringEncoder encoder("windows-1251");
    return encoder.encode(Text);
}
