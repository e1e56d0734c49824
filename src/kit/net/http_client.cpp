/*
 * Runs one blocking HTTP exchange per call on a fresh libcurl handle, processing Qt events between
 * waits. The first path steps the transfer on the calling thread through the multi interface; the
 * second builds a multipart form and runs the blocking easy call on a worker thread while the
 * caller polls a future. Both initialise libcurl first, share the option setup and turn the
 * outcome into a Result in one place. An HTTP error status such as 404 counts as success; a
 * failure means that the transfer itself did not complete. Event handlers run during the wait, so
 * calls may nest.
 */
#include "kit/net/http_client.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace kit::net {

namespace {

// Both request paths come here before making a handle, because the initialisation libcurl would
// otherwise do on first use is not meant for two threads at once. call_once makes a second thread
// wait until the first has finished.
void ensureCurlInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A piece has size * count bytes and no closing zero, hence the explicit length. Returning less
// than that makes libcurl end the transfer with a write error.
size_t appendBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<QByteArray*>(target)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// The caller's sink and whether it refused a piece (a refusal makes libcurl stop the transfer).
struct SinkTarget {
    const std::function<bool(const char*, qsizetype)>* sink;
    bool refused = false;
};

// Returning 0 for a non-empty piece stops the transfer; the flag lets perform report Aborted
// instead of a plain write error.
size_t passBody(char* data, size_t size, size_t count, void* target)
{
    auto* t = static_cast<SinkTarget*>(target);
    if (!(*t->sink)(data, static_cast<qsizetype>(size * count))) {
        t->refused = true;
        return 0;
    }
    return size * count;
}

// Handles what is pending and returns without waiting. User input is included, so a caller must
// allow for clicks handled in the middle of its request.
void letEventsRun()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// Options shared by both request paths. The byte arrays must outlive the transfer; libcurl
// copies string options, so temporaries are fine for those.
void setCommonOptions(CURL* easy, const QByteArray& url, int timeoutMs, ProxyMode proxyMode, const Proxy& proxy,
                      QByteArray* body, char* errorBuffer)
{
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Zero lifts the overall limit, but for connecting libcurl then uses its built-in default.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs > 0 ? timeoutMs : 0));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs > 0 ? timeoutMs : 0));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);

    const QByteArray user = proxy.user.toUtf8();
    const QByteArray password = proxy.password.toUtf8();
    switch (proxyMode) {
    case ProxyMode::Direct:
        // Set explicitly, since an unset proxy lets libcurl look into the environment variables.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        break;
    case ProxyMode::Explicit:
        if (proxy.host.trimmed().isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            break;
        }
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.host.trimmed().toUtf8().constData());
        // A port that is not a whole number is left out: "8080" is set, "abc" is not.
        if (bool ok = false; proxy.port.trimmed().toLong(&ok), ok)
            curl_easy_setopt(easy, CURLOPT_PROXYPORT, proxy.port.trimmed().toLong());
        [[fallthrough]];
    case ProxyMode::System:
        if (!user.isEmpty())
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.constData());
        if (!password.isEmpty())
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, password.constData());
        break;
    }
}

// Needs the handle still alive to read the status. On failure the partial body is dropped and
// status stays 0.
Result finish(CURL* easy, CURLcode code, const char* errorBuffer, QByteArray&& body)
{
    Result result;
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        result.status = status;
        result.body = std::move(body);
        return result;
    }
    result.failure = code == CURLE_OPERATION_TIMEDOUT ? Failure::TimedOut : Failure::Other;
    result.errorText = QString::fromUtf8(errorBuffer && *errorBuffer ? errorBuffer : curl_easy_strerror(code));
    return result;
}

}  // namespace

Result perform(const Request& request, int sliceMs)
{
    ensureCurlInitialised();
    EasyPtr easy(curl_easy_init());
    if (!easy)
        return Result{Failure::Other, QStringLiteral("curl_easy_init failed"), 0, {}};

    QByteArray body;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    setCommonOptions(easy.get(), request.url, request.timeoutMs, request.proxyMode, request.proxy, &body, errorBuffer);

    curl_slist* rawHeaders = nullptr;
    for (const QByteArray& h : request.headers)
        rawHeaders = curl_slist_append(rawHeaders, h.constData());
    if (request.method == "GET") {
        curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST")
            curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, request.method.constData());
        // PUT or DELETE is set up as a POST with another word in the request line, so its body is
        // sent the same way. libcurl keeps a pointer to the body, and the separate size allows
        // zero bytes in it.
        curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, request.body.constData());
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        rawHeaders = curl_slist_append(rawHeaders, "Expect:");  // send the body at once
    }
    SlistPtr headers(rawHeaders);
    if (headers)
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    SinkTarget sinkTarget{&request.bodySink};
    if (request.bodySink) {
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &passBody);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sinkTarget);
    }

    CURLM* multi = curl_multi_init();
    curl_multi_add_handle(multi, easy.get());
    CURLcode code = CURLE_OK;
    bool done = false;
    bool cancelled = false;
    while (!done) {
        if (request.cancelled && request.cancelled()) {
            cancelled = true;
            break;
        }
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        // A multi-interface error has no CURLcode, so this one is used and finish reports
        // Failure::Other.
        if (mc != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                code = msg->data.result;
                done = true;
            }
        }
        if (done)
            break;
        // Socket activity ends the wait early, so a quick reply does not cost a whole slice.
        curl_multi_poll(multi, nullptr, 0, sliceMs > 0 ? sliceMs : DefaultWaitSliceMs, nullptr);
        letEventsRun();
    }
    // The easy handle must leave the multi handle before either is cleaned up; it still answers
    // finish afterwards.
    curl_multi_remove_handle(multi, easy.get());
    curl_multi_cleanup(multi);
    // Tested before the code, as a refused piece also ends in a write error.
    if (cancelled || sinkTarget.refused)
        return Result{Failure::Aborted, QStringLiteral("transfer stopped by the caller"), 0, {}};
    return finish(easy.get(), code, errorBuffer, std::move(body));
}

Result postFormOnWorker(const QByteArray& url, const QList<FormField>& fields, const FormFile& file, int timeoutMs,
                        ProxyMode proxyMode, const Proxy& proxy, int sliceMs)
{
    ensureCurlInitialised();
    // Captured by value, so events handled during the wait cannot change what the worker reads.
    auto work = [url, fields, file, timeoutMs, proxyMode, proxy]() -> Result {
        EasyPtr easy(curl_easy_init());
        if (!easy)
            return Result{Failure::Other, QStringLiteral("curl_easy_init failed"), 0, {}};
        QByteArray body;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        setCommonOptions(easy.get(), url, timeoutMs, proxyMode, proxy, &body, errorBuffer);

        curl_mime* mime = curl_mime_init(easy.get());
        for (const FormField& f : fields) {
            if (f.name.isEmpty())
                continue;
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, f.name.constData());
            curl_mime_data(part, f.value.constData(), static_cast<size_t>(f.value.size()));
        }
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, file.fieldName.constData());
        curl_mime_filename(part, file.fileName.constData());
        curl_mime_type(part, "application/octet-stream");
        curl_mime_data(part, file.data.constData(), static_cast<size_t>(file.data.size()));
        curl_easy_setopt(easy.get(), CURLOPT_MIMEPOST, mime);
        SlistPtr headers(curl_slist_append(nullptr, "Expect:"));
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());

        const CURLcode code = curl_easy_perform(easy.get());
        Result result = finish(easy.get(), code, errorBuffer, std::move(body));
        // libcurl reads the form during the transfer, so it is freed after it and before the
        // handle goes.
        curl_mime_free(mime);
        return result;
    };

    std::packaged_task<Result()> task(std::move(work));
    std::future<Result> future = task.get_future();
    std::thread worker(std::move(task));
    const auto slice = std::chrono::milliseconds(sliceMs > 0 ? sliceMs : DefaultWaitSliceMs);
    while (future.wait_for(slice) != std::future_status::ready)
        letEventsRun();
    // Destroying an unjoined thread would terminate the program. An exception from the worker
    // comes out of get().
    worker.join();
    return future.get();
}

}  // namespace kit::net
