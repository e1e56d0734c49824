// The HTTP transport through which the program talks with the platform's server, and the
// small text, number and archive routines the exchange code shares.
//
// Requests are synchronous: the caller waits for the reply while the event loop keeps
// running. URLs, form fields, file names and replies are Windows-1251 on the wire; these
// routines take and give QString and convert at that edge. Every GET writes its lines to
// the connection log.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>
#include <stdexcept>

// An error that ends an exchange operation; what() is the UTF-8 message shown to the user.
class ExchangeError : public std::runtime_error {
public:
    explicit ExchangeError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Messages of the transport.
inline const QString MsgServerTimeout = QStringLiteral("Время ожидания ответа сервера истекло.");
inline const QString MsgGatewayTimeout = QStringLiteral("Время ожидания от сервера истекло.");
inline const QString MsgFallbackPostError = QStringLiteral("При подключение к серверу произошла ошибка:");

// The settings the transport reads at every request.
struct TransportSettings {
    int httpTimeoutMs = 300000;  // Params/HTTPTimeout
    bool useProxy = false;       // Params/UseProxy
    QString proxyAddress;        // Params/ProxyAddress
    QString proxyPort;           // Params/ProxyPort
    QString proxyUser;           // Params/ProxyUser
    QString proxyPassword;       // Params/ProxyPassword
    QString serverAddress;       // Params/ServerAddress: host of the multipart probe, no scheme
};

// What the transport needs from the rest of the program. An empty member means the default.
struct TransportHooks {
    // Read at every request. Default: TransportSettings{} (no proxy, 300000 ms).
    std::function<TransportSettings()> settings;
    // One connection-log line. Default: ConnectionLog::instance().append.
    std::function<void(const QString&)> log;
    // The pause between two attempts of a GET. Default: waits with the event loop running.
    std::function<void(int ms)> sleep;
    // The time stamped on log lines. Default: the current local time.
    std::function<QTime()> clock;
    // Longest wait between two turns of the event loop while a request runs.
    int waitSliceMs = 50;
};

// Replaces the hooks (the program installs them once at start; tests install their own).
void SetTransportHooks(TransportHooks hooks);
TransportHooks GetTransportHooks();

// Pause between two attempts of a failed GET.
inline constexpr int HttpRetryDelayMs = 500;
// Attempts beyond the first that a GET started with depth 0 gets.
inline constexpr int HttpMaxDepth = 3;

// How the last attempt of a GET ended, for callers that must tell a refused or failed
// request, or an error page, from a real reply.
struct HttpReplyInfo {
    bool received = false;  // a connection was made and a reply was read
    long status = 0;        // the HTTP status of that reply
    QString error;          // the client's description of the failure (not for users)
};

// GET; the reply body (Windows-1251), split into text lines, replaces Lines. A failed attempt
// is tried again while Depth < 3, 500 ms later; a time-out of the last attempt raises
// MsgServerTimeout, any other failure leaves Lines as they were. `info`, when given, receives
// how the request ended.
void HttpGetList(const QString& Url, QStringList& Lines, int Depth = 0, HttpReplyInfo* info = nullptr);
// As HttpGetList; the reply bytes replace the content of Stream.
void HttpGetStream(const QString& Url, QByteArray& Stream, int Depth = 0, HttpReplyInfo* info = nullptr);

// How a GET into a file ended.
enum class HttpFileEnd {
    Received,   // as HttpGetStream: `info` tells whether a reply came and its status
    TooLarge,   // the reply went past the limit: the transfer was stopped
    Cancelled,  // the cancel check said so: the transfer was stopped
};
// The reply could not be written to the temporary file (a full disk).
inline const QString MsgCannotWriteReply = QStringLiteral(
    "Не удалось записать ответ сервера во временный файл: нет места на диске или нет доступа к папке временных файлов.");
// As HttpGetStream, but the reply goes piece by piece into Target (emptied at each attempt), so
// that a large reply never sits in memory. A reply longer than MaxBytes (-1: no limit) and a
// cancel stop the transfer without another attempt. Raises MsgCannotWriteReply when the file
// cannot be written.
HttpFileEnd HttpGetFile(const QString& Url, QFile& Target, qint64 MaxBytes, const std::function<bool()>& Cancelled,
                        HttpReplyInfo* info = nullptr);

// multipart/form-data POST of Source as the file part FieldName/FileName plus one form field
// per "name=value" line of Fields (may be null). The primary path first checks the server with
// a small probe; a wrong probe reply sends the request through the second, independent path
// (UseWinInet true). The reply body replaces Reply; a failed primary POST leaves it empty;
// the second path raises MsgFallbackPostError + CR LF + the cause.
void HttpPostMultipart(const QString& Url, const QString& FieldName, const QString& FileName, bool UseWinInet,
                       QByteArray& Reply, const QStringList* Fields, const QByteArray& Source);
// HttpPostMultipart without form fields; the reply is appended to Reply.
void HttpPostStream(const QString& Url, const QString& FieldName, const QByteArray& Source,
                    const QString& FileName, QByteArray& Reply);

// Raises MsgGatewayTimeout when the reply is a "504 Gateway Time-out" page.
void CheckGatewayTimeout(const QByteArray& Stream);

// Replaces Stream by a ZIP archive holding its old content as the one entry EntryName.
void ZipStream(QByteArray& Stream, const QString& EntryName, const QString& Password = {});

// Every byte of the text (as Windows-1251) written as "%" and two upper-case hex digits.
QString UrlEncodeAll(const QString& Text);
QString UrlEncodeAll(const QByteArray& Bytes);

// A query value percent-encoded from its Windows-1251 bytes: letters, digits and "-._~"
// stay, everything else ("&", "=", blanks, Cyrillic, "%", ...) is encoded.
QString UrlEncodeValue(const QString& Value);
// "&" + Name + "=" + the encoded Value, to append to a built URL.
QString UrlParam(const QString& Name, const QString& Value);
// The bytes of a URL as sent: Windows-1251, with blanks, control and non-ASCII characters,
// "#", "+" and stray "%" signs percent-encoded; everything else stays as written.
QByteArray UrlToRequestBytes(const QString& Url);
// The URL with the values of query keys that contain "pass" (any case) replaced by "***",
// for the connection log.
QString MaskUrlPasswords(const QString& Url);

// The time text of the log lines.
QString TransportTimeText();

int CountChar(const QString& Text, QChar Ch);
// The N-th field (from 1) of Text split at Delim; N <= 1 gives the first field; empty when
// Text has fewer than N-1 delimiters.
QString GetToken(int N, const QString& Text, const QString& Delim);
// Keeps blanks, '-', digits, Latin letters, '_' and the Cyrillic letters of Windows-1251
// (bytes 192..255); drops everything else.
QString FilterChars(const QString& Text);
// A number with '.' or ',' as the decimal separator; 0 when unreadable.
double StrToFloatAnySep(const QString& Text);
// 13, 12 or 8 digits.
bool IsBarcode(const QString& Text);

// The program's own "work offline" switch (off at start).
bool IsInternetOffline();
void SetInternetOffline(bool Offline);

// The text of the resource ":/" + Name, its lines each ended by CR LF. Raises when missing.
QString LoadTextResource(const QString& Name);

// Lines of a reply text: split at CR LF, LF or CR; a final line break adds no empty line.
QStringList SplitReplyLines(const QString& Text);
// Windows-1251 bytes to text and back.
QString DecodeCp1251(const QByteArray& Bytes);
QByteArray EncodeCp1251(const QString& Text);
// The text of a file another program wrote: UTF-8 when it begins with the UTF-8 byte-order mark
// (the mark left out), Windows-1251 otherwise.
bool HasUtf8Bom(const QByteArray& Bytes);
QString DecodeTextFile(const QByteArray& Bytes);
