/*
 * Talks to the exchange server over plain HTTP GET: finds its host, announces a session and asks
 * for names by id. StartWork has to run before the name look-ups, because it fills Host, on which
 * the session mark and the script URLs are built; the host query itself goes to LookupServer.
 * Requests pass through HTTPGet, which touches the caller's list only on success, so callers hand
 * in an empty list and read emptiness as no answer. The public fields are read when a request is
 * built, so a change takes effect with the next one.
 */
#include "exchange/InternetClient.h"

#include "exchange/Utils.h"
#include "kit/net/http_client.h"

#include <exception>

TInternetClient::TInternetClient(const QString& Subject_, const QString& ClientVersion_, qint64 KeyID_)
    : Subject(Subject_), KeyID(KeyID_), ClientVersion(ClientVersion_)
{
}

void TInternetClient::log(const QString& text)
{
    if (OnLog)
        OnLog(text);
}

void TInternetClient::StartWork(int Action)
{
    log(QStringLiteral("Start: StartWork(%1)").arg(Action));
    Host = GetHostName();
    if (OnProgress)
        OnProgress(4, 0, QStringLiteral("Установка связи с сервером"));
    StartConnection(Action);
    log(QStringLiteral("End: StartWork"));
}

void TInternetClient::EndWork()
{
    log(QStringLiteral("EndWork"));
}

QString TInternetClient::GetHostName()
{
    log(QStringLiteral("Start: GetHostName"));
    QStringList lines;
    try {
        HTTPGet(QStringLiteral("http://") + LookupServer + QStringLiteral("/get_host.php"), lines);
    } catch (const std::exception&) {
        // A failed request leaves the list empty by itself; this covers an exception on the way,
        // so both cases reach HostFromLookupReply as no lines.
        lines.clear();
    }
    // An error page of the look-up server is no host: the session would ask nobody for the
    // names and the mapping of an invoice's lines.
    const QString result = HostFromLookupReply(lines, DefaultHost);
    log(QStringLiteral("End: GetHostName:%1").arg(result));
    return result;
}

QString TInternetClient::GetScriptName(const QString& Key)
{
    log(QStringLiteral("Start: GetScriptName(%1)").arg(Key));
    ServerAddressSettings s;
    s.userCode = Subject;
    s.installationKey = KeyID;
    const QString url = BuildScriptUrl(s, Host, Key, OldProtocolVersion);
    log(QStringLiteral("End: GetScriptName:%1").arg(MaskUrlPasswords(url)));
    return url;
}

void TInternetClient::StartConnection(int Action)
{
    QStringList lines;
    HTTPGet(SessionMarkUrl(Host, OldProtocolVersion, Subject, Action, KeyID, ClientVersion), lines);
}

void TInternetClient::HTTPGet(const QString& Url, QStringList& Lines)
{
    log(QStringLiteral("Start: HTTPGet(%1)").arg(MaskUrlPasswords(Url)));
    kit::net::Request request;
    request.url = UrlToRequestBytes(Url);
    request.timeoutMs = Timeout;
    if (UseProxy) {
        request.proxyMode = kit::net::ProxyMode::Explicit;
        request.proxy = {ProxyHost, ProxyPort, ProxyUser, ProxyPassword};
    }
    const kit::net::Result result = kit::net::perform(request);
    if (result.ok())
        Lines = SplitReplyLines(DecodeCp1251(result.body));
    log(QStringLiteral("End: HTTPGet"));
}

QString TInternetClient::firstLineOf(const QString& key, const QString& idParam, qint64 id)
{
    QStringList lines;
    // For id 15 and trade_name_id this appends "&trade_name_id=15". The three values go into one
    // arg() call because it substitutes in a single pass: with chained calls an encoded sequence
    // such as %20 in the URL would be taken for a place marker.
    HTTPGet(QStringLiteral("%1&%2=%3").arg(GetScriptName(key), idParam, QString::number(id)), lines);
    return lines.isEmpty() ? QString() : lines.first();
}

QString TInternetClient::GetTradeNameByID(qint64 ID)
{
    QString result;
    try {
        result = firstLineOf(QStringLiteral("get_tn_by_id"), QStringLiteral("trade_name_id"), ID);
    } catch (...) {
        log(QStringLiteral("GetTradeNameByID: %1").arg(result));
        throw;
    }
    log(QStringLiteral("GetTradeNameByID: %1").arg(result));
    return result;
}

QString TInternetClient::GetProducerByID(qint64 ID)
{
    QString result;
    try {
        result = firstLineOf(QStringLiteral("get_fn_by_id"), QStringLiteral("fabr_name_id"), ID);
    } catch (...) {
        log(QStringLiteral("GetProducerByID: %1").arg(result));
        throw;
    }
    log(QStringLiteral("GetProducerByID: %1").arg(result));
    return result;
}
