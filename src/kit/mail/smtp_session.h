// Sending one letter by SMTP on libcurl: EHLO, AUTH, MAIL FROM, one RCPT TO per recipient,
// DATA. libcurl reports a refused MAIL, RCPT or DATA with one error code; the session watches
// the commands it sends and tells the stages apart.
#pragma once

#include "kit/mail/mail_account.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace kit::mail {

enum class SmtpStage {
    Connect,      // connecting, EHLO, STARTTLS
    Login,        // AUTH
    MailFrom,     // the sender
    RcptTo,       // a recipient
    Data,         // the letter itself
    Done,         // the server accepted the letter
};

struct SmtpResult {
    SmtpStage stage = SmtpStage::Connect;   // Done on success, else the stage that failed
    int replyCode = 0;                      // the server's last reply code
    QString errorText;
    bool ok() const { return stage == SmtpStage::Done; }
};

struct SmtpLetter {
    QString localName = QStringLiteral("apteka1");   // announced with EHLO
    QString from;                                    // a bare address
    QStringList recipients;                          // bare addresses, one RCPT TO each
    QByteArray data;                                 // the letter, CR LF lines
};

// Called when a stage begins (MailFrom once the login passed, RcptTo once the sender was
// accepted, Data once every recipient was), so the caller can say how far it got.
using SmtpProgress = std::function<void(SmtpStage)>;

SmtpResult sendLetter(const Account& account, const SmtpLetter& letter, const SmtpProgress& progress = {});

} // namespace kit::mail
