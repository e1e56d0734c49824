/*
 * Sends one letter in a single libcurl transfer, with a handle made and released inside
 * sendLetter(), so calls share no connection. During the transfer libcurl calls back: readLetter()
 * feeds it the letter's bytes, and watchCommands() follows the outgoing commands to keep Watch at
 * the current stage and report progress. If the transfer fails, the stage reached goes into the
 * result with the error text; failures are returned there, not thrown.
 */
#include "kit/mail/smtp_session.h"

#include <curl/curl.h>

#include <cstring>

namespace kit::mail {

namespace {

struct Upload {
    const QByteArray* data;
    qsizetype offset = 0;
};

// Hands out the letter in pieces of at most the room offered: 10 bytes with room for 4 go as 4, 4
// and 2. The next call returns 0, which tells libcurl the upload is complete.
size_t readLetter(char* buffer, size_t size, size_t count, void* user)
{
    auto* up = static_cast<Upload*>(user);
    const qsizetype room = qsizetype(size * count);
    const qsizetype n = std::min(room, up->data->size() - up->offset);
    if (n > 0)
        std::memcpy(buffer, up->data->constData() + up->offset, size_t(n));
    up->offset += n;
    return size_t(n);
}

// Claims every byte as consumed, because a smaller count would make libcurl abort the transfer.
size_t ignore(char*, size_t size, size_t count, void*)
{
    return size * count;
}

struct Watch {
    SmtpStage stage = SmtpStage::Connect;
    const SmtpProgress* progress = nullptr;
    void enter(SmtpStage s)
    {
        // RCPT TO is sent once per recipient; this keeps progress to one call for the whole run.
        if (s == stage)
            return;
        stage = s;
        if (progress && *progress)
            (*progress)(s);
    }
};

// The commands libcurl sends show which stage a refusal belongs to.
int watchCommands(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    // libcurl also passes replies and letter data through here; only sent commands may move the
    // stage.
    if (type != CURLINFO_HEADER_OUT)
        return 0;
    auto* w = static_cast<Watch*>(user);
    const QByteArray line = QByteArray(data, qsizetype(size)).toUpper();
    if (line.startsWith("AUTH"))
        w->enter(SmtpStage::Login);
    else if (line.startsWith("MAIL FROM"))
        w->enter(SmtpStage::MailFrom);
    else if (line.startsWith("RCPT TO"))
        w->enter(SmtpStage::RcptTo);
    else if (line.startsWith("DATA"))
        w->enter(SmtpStage::Data);
    return 0;
}

QByteArray angle(const QString& address)
{
    return '<' + address.trimmed().toUtf8() + '>';
}

} // namespace

SmtpResult sendLetter(const Account& account, const SmtpLetter& letter, const SmtpProgress& progress)
{
    SmtpResult result;
    CURL* c = curl_easy_init();
    if (!c) {
        result.errorText = QStringLiteral("libcurl could not be started");
        return result;
    }
    char error[CURL_ERROR_SIZE] = {};
    const int port = account.port > 0 ? account.port : DefaultSmtpPort;
    // The path of an SMTP URL is the name EHLO announces.
    const QByteArray url = "smtp://" + account.host.toUtf8() + ':' + QByteArray::number(port) + '/' +
                           letter.localName.toUtf8();
    const QByteArray user = account.user.toUtf8();
    const QByteArray password = account.password.toUtf8();
    const QByteArray from = angle(letter.from);
    const QByteArray ca = account.caFile.toUtf8();
    curl_slist* rcpt = nullptr;
    for (const QString& r : letter.recipients)
        rcpt = curl_slist_append(rcpt, angle(r).constData());
    // Borrows the letter's bytes without copying, so they must stay unchanged until the transfer
    // returns.
    Upload upload{&letter.data};
    Watch watch;
    watch.progress = &progress;

    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(account.timeoutMs));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(account.timeoutMs));
    // With no user set, libcurl does not try to authenticate.
    if (!account.user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    if (account.startTls)
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    if (!ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &readLetter);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(letter.data.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &ignore);
    // libcurl calls the debug function only in verbose mode; without this the stage would stay at
    // Connect.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &watchCommands);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &watch);

    const CURLcode rc = curl_easy_perform(c);
    long code = 0;
    // The last reply code received, read on success and failure alike; it stays 0 if the server
    // never answered.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    result.replyCode = int(code);
    if (rc == CURLE_OK) {
        result.stage = SmtpStage::Done;
    } else {
        // A denied login is named by libcurl itself and takes precedence; other failures belong to
        // the last stage seen, so one before any watched command counts as Connect.
        result.stage = rc == CURLE_LOGIN_DENIED ? SmtpStage::Login : watch.stage;
        result.errorText = QString::fromUtf8(curl_easy_strerror(rc));
        if (error[0])
            result.errorText += QStringLiteral(": ") + QString::fromUtf8(error).trimmed();
    }
    // libcurl uses the recipient list in place, so it can be freed only after the transfer.
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(c);
    return result;
}

} // namespace kit::mail
