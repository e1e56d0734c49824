// The older, self-contained exchange client of protocol version 10.
//
// It carries its own identity values and time-out, goes direct (no proxy unless its fields are
// set), makes one attempt per request without the transport's retries and connection-log lines,
// and reports through optional callbacks. The document list uses it to mark the start of its
// invoice-list work; the invoice window to mark a partial exchange and look names up by id.
// Failed requests raise nothing: an empty reply stands for failure.
#pragma once

#include "exchange/ServerAddress.h"

#include <QString>
#include <QStringList>

#include <functional>

class TInternetClient {
public:
    TInternetClient(const QString& Subject, const QString& ClientVersion, qint64 KeyID);

    // Logs "Start: StartWork(n)", looks the host up, reports progress (4, 0, "Установка связи
    // с сервером"), sends the session mark and logs "End: StartWork".
    void StartWork(int Action);
    // Logs "EndWork".
    void EndWork();
    // The first line of the look-up server's reply; the default host when the reply is empty,
    // its first line blank, or the request failed.
    QString GetHostName();
    // The URL of an operation key under version10/ on the host of the last StartWork.
    QString GetScriptName(const QString& Key);
    // The session mark request (its reply is ignored).
    void StartConnection(int Action);
    // One GET with this client's time-out; on success the reply's lines replace Lines,
    // otherwise Lines stay as they were.
    void HTTPGet(const QString& Url, QStringList& Lines);
    // The first reply line of "get_tn_by_id" / "get_fn_by_id" for the id ("id;name"), or empty.
    QString GetTradeNameByID(qint64 ID);
    QString GetProducerByID(qint64 ID);

    // Set by StartWork.
    QString Host;
    // Proxy (never set by the program: the client goes direct).
    QString ProxyPassword;
    QString ProxyUser;
    bool UseProxy = false;
    QString ProxyPort;
    QString ProxyHost;
    // Never set by the program; the URLs always use version10/.
    bool TestMode = false;
    int Timeout = 300000;
    QString Subject;
    qint64 KeyID = -1;
    QString ClientVersion;
    // Where the host is looked up (the program copies its address settings here).
    QString LookupServer = DefaultLookupServer;
    QString DefaultHost = DefaultServerHost;

    std::function<void(const QString& Text)> OnLog;
    std::function<void(int Kind, int Step, const QString& Text)> OnProgress;

private:
    void log(const QString& text);
    QString firstLineOf(const QString& key, const QString& idParam, qint64 id);
};
