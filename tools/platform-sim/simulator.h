// A loopback stand-in for the platform's HTTP server, for tests and manual runs.
//
// It answers HTTP/1.1 requests on 127.0.0.1 from scripted replies chosen by script path and
// the query value `operation`, journals every request (decoded query, multipart parts,
// unzipped entries of zipped parts) and can misbehave on purpose: never answer, hang up,
// send error pages or replies of an exact size, fail a number of times and then answer.
// Query values are decoded from percent-encoded Windows-1251 bytes, as the client sends them.
#pragma once

#include "kit/zip/zip_archive.h"

#include <QByteArray>
#include <QDir>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace platform_sim {

// What the server does with one request.
struct Reply {
    enum class Fault {
        None,               // send status, headers and body
        NoAnswer,           // read the request and never answer (the client times out)
        CloseWithoutReply,  // read the request and hang up without a byte
    };

    int status = 200;
    QByteArray contentType = "text/plain; charset=windows-1251";
    QByteArray body;
    Fault fault = Fault::None;

    // Text sent as Windows-1251.
    static Reply text(const QString& text, int status = 200);
    static Reply xml(const QString& xml);
    static Reply bytes(const QByteArray& body, const QByteArray& contentType = "application/octet-stream");
    // A ZIP archive of the named entries (names written as Windows-1251 bytes).
    static Reply zip(const std::vector<kit::zip::NewEntry>& entries);
    // A body of exactly n bytes.
    static Reply ofSize(int n, char fill = 'x');
    // An HTML error page of the kind a web server sends (404, 500, 504, ...).
    static Reply httpError(int status);
    static Reply noAnswer();
    static Reply closeWithoutReply();
};

struct UnzippedEntry {
    QString name;
    QByteArray rawName;
    QByteArray data;
};

// One part of a multipart/form-data body.
struct Part {
    QString name;
    QString fileName;
    bool hasFileName = false;
    QByteArray contentType;
    QByteArray headerBlock;  // the part's header lines as received
    QByteArray bytes;
    bool zipped = false;     // bytes are a readable ZIP archive
    QList<UnzippedEntry> unzipped;
};

struct RecordedRequest {
    QByteArray method;
    QByteArray target;  // request target as received (path and query, still encoded)
    QString path;       // decoded script path
    QList<QPair<QString, QString>> query;  // decoded, in order
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    QByteArray boundary;  // multipart boundary, when the body is multipart
    QList<Part> parts;

    // The first value of a query key; empty when absent.
    QString queryValue(const QString& key) const;
    bool hasQueryKey(const QString& key) const;
    QString operation() const { return queryValue(QStringLiteral("operation")); }
    // The first part with that name, or null.
    const Part* part(const QString& name) const;
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class Simulator {
public:
    enum class Threading {
        OwnThread,     // the server runs its own event loop on a thread of its own
        CallerThread,  // the server is served by the caller's event loop
    };

    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Listens on the address (loopback by default) and port (0: the system chooses).
    bool start(quint16 port = 0, Threading threading = Threading::OwnThread,
               const QHostAddress& address = QHostAddress::LocalHost);
    void stop();
    bool isRunning() const;
    quint16 port() const;
    QString hostPort() const;  // "127.0.0.1:PORT"
    QString baseUrl() const;   // "http://127.0.0.1:PORT"

    // Routes: the last route added for a path and operation wins; an empty operation matches
    // any request to the path. Paths are compared exactly.
    void route(const QString& path, const Reply& reply);
    void route(const QString& path, const QString& operation, const Reply& reply);
    void route(const QString& path, const QString& operation, Handler handler);
    // The first `times` requests get `failure`, the later ones `success`.
    void failThenReply(const QString& path, const QString& operation, int times, const Reply& failure,
                       const Reply& success);
    void clearRoutes();  // the built-in routes stay

    // Faults put in front of the routes, to play a bad network or a bad server for some
    // requests only: a request to `path` whose operation matches (empty: any) and whose query
    // value `key` equals `value` (empty key: any request) gets `fault` instead of its route's
    // reply. The last fault added wins; clearFaults() removes them all.
    void injectFault(const QString& path, const QString& operation, const QString& key, const QString& value,
                     const Reply& fault);
    void clearFaults();
    // The reply to requests no route matches (default: a 404 page).
    void setFallback(const Reply& reply);

    // Loads routes from DIR/routes.txt (see main.cpp for the format). Returns false with a
    // message when the file is unreadable or a line is wrong.
    bool loadRoutes(const QString& dataDir, QString* error);

    QList<RecordedRequest> journal() const;
    void clearJournal();
    int requestCount(const QString& path) const;
    // Called (on the server's thread) after each request is journalled.
    void setObserver(std::function<void(const RecordedRequest&)> observer);

    // A loopback port nobody listens on (connections are refused).
    static quint16 closedPort();

    // The handler of the chain's registration service (check_register, register_get_point_list,
    // register_get_comp_list, register_computer): the points come from a file of lines id=name;
    // registrations are kept per local_name for the life of the server. A computer named
    // "other-chain" is registered to another chain. Null, with the reason, when the file is unreadable.
    static Handler registrationHandler(const QString& pointsFile, QString* error);
    // Handlers of the update services, by route kind:
    //   version VERSION [once]  the text VERSION; with "once" only the first request gets it,
    //                           later ones "0.0.0.0" (a newer build is offered once per run)
    //   exe FILE                the file zipped as the entry "velmora.exe"
    //   dll FOLDER              FOLDER/<dll_name>.so zipped as that entry; an empty reply when
    //                           dll_ver equals the text of FOLDER/<dll_name>.ver or there is no file
    //   reklama FOLDER          advertising: "get_reklama_list" lists the ids of FOLDER/<id>.jpg,
    //                           "get_reklama" zips FOLDER/<id>.txt as "data_reklama" and the
    //                           picture as "reklama"
    //   forms FOLDER            the template catalogue: FOLDER/catalogue.txt holds lines
    //                           ID|TYPE_FORM|HISTORY_ID|NAME_FS, FOLDER/<id>.dat the files and
    //                           FOLDER/<id>.jpg the previews; entries above last_form are new
    // Null, with the reason, when the file or folder is missing.
    static Handler updateHandler(const QString& kind, const QDir& dataDir, const QString& arg, QString* error);

    struct State;
    class Server;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<class QThread> m_thread;
    Server* m_server = nullptr;
    quint16 m_port = 0;
};

// The order-copy script /server_scripts/save_xml_zakaz.php: a multipart post with the part
// "XMLZakazData" is answered "ok+", anything else "error" (both journalled like every request).
inline const QString OrderCopyPath = QStringLiteral("/server_scripts/save_xml_zakaz.php");
void addOrderCopyRoute(Simulator& sim);

// The distributors' order script the demonstration connector posts order parts to: a body
// with at least one "line=" is registered under the next number (from `firstNumber` up) and
// answered with it; anything else is answered "Заказ без строк" (both journalled).
inline const QString DistributorOrderPath = QStringLiteral("/distrib/send_order.php");
void addDistributorOrderRoute(Simulator& sim, int firstNumber = 5001);
// The connection test of the client (GET /get_price.php?subject=TestConnect): "TestConnect".
void addConnectionTestRoute(Simulator& sim);

// Parsing helpers, shared with tests.
QByteArray percentDecode(const QByteArray& text, bool plusIsBlank);
QList<QPair<QString, QString>> decodeQuery(const QByteArray& query);
QByteArray boundaryOf(const QByteArray& contentType);
QList<Part> parseMultipart(const QByteArray& body, const QByteArray& boundary);

}  // namespace platform_sim
