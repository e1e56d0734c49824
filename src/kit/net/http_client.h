// Synchronous HTTP requests over libcurl that keep the Qt event loop alive.
//
// The caller's thread waits for the reply, but while it waits the event loop keeps running
// (in slices of a few tens of milliseconds), so windows repaint and sockets served by the same
// thread are answered. Bytes go out and come back unchanged: code pages are the caller's
// business.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace kit::net {

enum class ProxyMode {
    Direct,    // no proxy at all, whatever the environment says
    Explicit,  // the proxy given in the request
    System,    // the system's proxy (http_proxy and friends), if any
};

struct Proxy {
    QString host;
    QString port;
    QString user;
    QString password;
};

enum class Failure {
    None,      // a connection was made and a reply was read (any HTTP status)
    TimedOut,  // the time-out ran out (connecting or reading)
    Other,     // refused, unresolvable, reset, nothing sent back, ...
    Aborted,   // the request's body sink or its cancel check stopped the transfer
};

struct Result {
    Failure failure = Failure::None;
    QString errorText;  // libcurl's description of the failure
    long status = 0;    // HTTP status code when a reply was read
    QByteArray body;
    bool ok() const { return failure == Failure::None; }
};

struct Request {
    QByteArray method = "GET";
    QByteArray url;             // exactly as sent
    QList<QByteArray> headers;  // "Name: value"
    QByteArray body;            // the request body (methods other than GET)
    int timeoutMs = 300000;     // whole request, connecting included
    ProxyMode proxyMode = ProxyMode::Direct;
    Proxy proxy;                // for Explicit; user and password also for System
    // When set, the reply body goes here piece by piece instead of into Result::body (a large
    // reply then never sits in memory whole); returning false stops the transfer (Aborted).
    std::function<bool(const char* data, qsizetype size)> bodySink;
    // Asked between two waits; true stops the transfer (Aborted).
    std::function<bool()> cancelled;
};

// Default slice between two turns of the event loop while a request waits.
inline constexpr int DefaultWaitSliceMs = 50;

// Runs the request on the calling thread through libcurl's multi interface, letting the
// event loop process events between waits of at most sliceMs.
Result perform(const Request& request, int sliceMs = DefaultWaitSliceMs);

// A multipart/form-data POST whose body libcurl's MIME builder composes. It runs on a worker
// thread of its own; the caller waits in slices with the event loop running. Fields with an
// empty name are skipped; the file part goes last.
struct FormField {
    QByteArray name;
    QByteArray value;
};
struct FormFile {
    QByteArray fieldName;
    QByteArray fileName;
    QByteArray data;
};
Result postFormOnWorker(const QByteArray& url, const QList<FormField>& fields, const FormFile& file,
                        int timeoutMs, ProxyMode proxyMode, const Proxy& proxy,
                        int sliceMs = DefaultWaitSliceMs);

}  // namespace kit::net
