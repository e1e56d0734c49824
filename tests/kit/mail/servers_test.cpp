// The POP3 and SMTP sessions against real servers (see tests/mail_servers.h).
#include "kit/mail/pop3_session.h"
#include "kit/mail/smtp_session.h"
#include "mail_servers.h"

#include <gtest/gtest.h>

using namespace kit::mail;

namespace {

// Drives both mail clients from the outside: a test builds an account for the running servers,
// lets a session act, then compares what the servers hold (a letter count for POP3, message dumps
// for SMTP) or which kind or stage of failure came back. The servers are shared state, so a test
// counts from the number it finds, or clears the dumps first. The SMTP refusal test restarts the
// sink with other arguments and must put it back before it goes on.
class MailSessions : public mailtest::ServersSuite<> {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can use servers without
    // checking it.
    void SetUp() override { ASSERT_TRUE(startError.isEmpty()) << startError.toStdString(); }

    // Both account helpers build a new value on every call, so a test may spoil the password, port
    // or caFile of its own copy.
    static Account pop3(bool tls = true) { return mailtest::testAccount(servers->pop3Port, servers->caFile(), tls); }
    static Account smtp() { return mailtest::testAccount(servers->submissionPort, servers->caFile(), false); }
    // The word "line" is in none of these headers, so finding it means the body was fetched. The
    // last line begins with a dot, which the protocol doubles on the wire.
    static QByteArray letter(const QByteArray& id)
    {
        return "From: a@example.ru\r\nTo: apteka@example.ru\r\nSubject: s\r\nMessage-ID: <" + id +
               ">\r\n\r\nline\r\n.dot line\r\n";
    }
    // The recipients go into the envelope; the To header in the data stays the same whatever is
    // passed.
    static SmtpLetter outgoing(QStringList to = {QStringLiteral("x@example.ru")})
    {
        SmtpLetter l;
        l.from = mailtest::User;
        l.recipients = to;
        l.data = "From: apteka@example.ru\r\nTo: x@example.ru\r\nSubject: t\r\n\r\nhello\r\n.lead dot\r\n";
        return l;
    }

};

} // namespace

TEST_F(MailSessions, Pop3ListsReadsAndDeletesOnlyAtQuit)
{
    servers->addLetter(letter("p1@example.ru"));
    servers->addLetter(letter("p2@example.ru"));
    const int before = servers->lettersOnServer();
    {
        Pop3Session s(pop3());
        s.login();
        const int n = s.list();
        ASSERT_EQ(n, before);
        EXPECT_EQ(s.uidl().size(), n);
        // Messages count from 1, so n is the last one, expected to be p2, and n - 1 is p1.
        const QByteArray head = s.top(n);
        EXPECT_TRUE(head.contains("Message-ID: <p2@example.ru>")) << head.constData();
        EXPECT_FALSE(head.contains("line"));
        const QByteArray whole = s.retr(n);
        EXPECT_TRUE(whole.contains("\r\n.dot line")) << "dot-stuffing undone";
        // Numbers do not shift within a POP3 session, so n - 1 still means the other letter after
        // n is marked.
        s.dele(n);
        s.dele(n - 1);
        EXPECT_EQ(servers->lettersOnServer(), before) << "DELE acts only at QUIT";
        s.quit();
    }
    EXPECT_EQ(servers->lettersOnServer(), before - 2);
}

TEST_F(MailSessions, Pop3RefusalsAreTold)
{
    Account wrong = pop3();
    wrong.password = QStringLiteral("nope");
    Pop3Session s(wrong);
    try {
        s.login();
        // Without this a login that wrongly succeeds would pass unnoticed, as the check of the
        // kind sits in the catch.
        FAIL() << "login with a wrong password";
    } catch (const Pop3Error& e) {
        EXPECT_EQ(e.kind(), Pop3Error::Login) << e.what();
    }

    Account closed = pop3();
    closed.port = mailtest::freePort();
    Pop3Session c(closed);
    try {
        c.login();
        FAIL() << "login on a closed port";
    } catch (const Pop3Error& e) {
        EXPECT_EQ(e.kind(), Pop3Error::Connect) << e.what();
    }

    // The certificate is checked: without the test CA, STLS fails.
    Account untrusted = pop3();
    untrusted.caFile = servers->folder() + QStringLiteral("/cert-less.pem");
    Pop3Session u(untrusted);
    EXPECT_THROW(u.login(), Pop3Error);
}

TEST_F(MailSessions, SmtpSendsOneRcptPerAddress)
{
    // Letters dumped earlier would break the count of one below.
    servers->clearDumps();
    QList<SmtpStage> stages;
    const SmtpResult r = sendLetter(smtp(), outgoing({QStringLiteral("x@example.ru"), QStringLiteral("y@example.ru")}),
                                    [&](SmtpStage s) { stages << s; });
    ASSERT_TRUE(r.ok()) << r.errorText.toStdString();
    // RcptTo is reported once although there are two recipients.
    EXPECT_EQ(stages, (QList<SmtpStage>{SmtpStage::Login, SmtpStage::MailFrom, SmtpStage::RcptTo, SmtpStage::Data}));
    const QList<QByteArray> dumps = servers->dumps();
    ASSERT_EQ(dumps.size(), 1);
    EXPECT_TRUE(dumps[0].contains("X-Rcpt-Args: <x@example.ru>\n"));
    EXPECT_TRUE(dumps[0].contains("X-Rcpt-Args: <y@example.ru>\n"));
    EXPECT_TRUE(dumps[0].contains("X-Mail-Args: <apteka@example.ru>"));
    EXPECT_TRUE(dumps[0].contains("\n.lead dot")) << "the dump holds the letter as written";
}

TEST_F(MailSessions, SmtpRefusalsNameTheirStage)
{
    struct Case {
        const char* sinkRefuses;   // smtp-sink -f
        SmtpStage stage;
    };
    const Case cases[] = {{"mail", SmtpStage::MailFrom}, {"rcpt", SmtpStage::RcptTo}, {"data", SmtpStage::Data}};
    for (const Case& c : cases) {
        ASSERT_TRUE(servers->restartSink({QStringLiteral("-f"), QString::fromLatin1(c.sinkRefuses)}).isEmpty());
        const SmtpResult r = sendLetter(smtp(), outgoing());
        EXPECT_FALSE(r.ok()) << c.sinkRefuses;
        EXPECT_EQ(int(r.stage), int(c.stage)) << c.sinkRefuses << ": " << r.errorText.toStdString();
    }
    // The sink accepts again, so the failures below come from the account alone.
    ASSERT_TRUE(servers->restartSink({}).isEmpty());

    Account wrong = smtp();
    wrong.password = QStringLiteral("nope");
    const SmtpResult login = sendLetter(wrong, outgoing());
    EXPECT_EQ(int(login.stage), int(SmtpStage::Login)) << login.errorText.toStdString();

    Account closed = smtp();
    closed.port = mailtest::freePort();
    EXPECT_EQ(int(sendLetter(closed, outgoing()).stage), int(SmtpStage::Connect));
}
