// The monthly rejected-drug report's letter sent through real mail servers (tests/mail_servers.h):
// stored in the outbox, accepted by the server, moved to the sent folder.
#include "kit/mail/mime.h"
#include "db/db_fixture.h"
#include "mail_servers.h"

#include "backoffice/OtchBrak.h"
#include "exchange/MailExchange.h"

#include <QTemporaryDir>

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

class OtchMailTest : public mailtest::ServersSuite<dbtest::DbTest> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
        DbTest::SetUp();
        servers->clearDumps();
        ASSERT_TRUE(servers->restartSink({}).isEmpty());
        settings.smtp = mailtest::testAccount(servers->submissionPort, servers->caFile(), false);
        settings.pop3 = settings.smtp;
        MailEnvironment env;
        env.db = &db;
        env.settings = [this] { return settings; };
        mail = std::make_unique<TMailExchange>(std::move(env));
    }

    MailSettings settings;
    std::unique_ptr<TMailExchange> mail;
};

TEST_F(OtchMailTest, ReportLetterIsStoredSentAndMovedToTheSentFolder)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u("Отчет о выявлении от Аптека.pdf"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4 report");
    f.close();
    backoffice::OtchLetter l;
    l.orgName = u("Аптека");
    l.mailboxUser = mailtest::User;
    l.recipient = u("Росздравнадзор <reg64@example.org>");
    l.period = u("01.03.2026-31.03.2026");
    l.attachment = file;
    const backoffice::OtchSendResult r = backoffice::StoreAndSendOtchLetter(db, mail.get(), l);
    EXPECT_TRUE(r.sent);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST")).asInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT EML_FOLDER FROM TBL_EML_LIST WHERE ID = :ID"), {{"ID", r.id}}).asInt(), 3);
    const QList<QByteArray> dumps = servers->dumps();
    ASSERT_EQ(dumps.size(), 1);
    EXPECT_TRUE(dumps[0].contains("X-Mailer: Velmora System"));
    EXPECT_TRUE(dumps[0].contains("reg64@example.org"));
    // The letter as it left: 7-bit headers (the office's and the pharmacy's names as RFC 2047
    // words), names read back as written, one well-formed Message-ID of the mailbox's domain.
    // Before, To: and From: carried raw UTF-8 and the id ended in "example.ru>>".
    {
        const QByteArray& d = dumps[0];
        const QByteArray letter = d.mid(d.indexOf("X-Mailer:"));
        const QByteArray head = letter.left(letter.indexOf("\r\n\r\n"));
        for (char ch : head)
            ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << head.toStdString();
        kit::mail::LetterHeaders h;
        ASSERT_TRUE(kit::mail::parseHeaders(letter, h));
        EXPECT_EQ(h.to, QStringList{u("Росздравнадзор <reg64@example.org>")});
        EXPECT_EQ(h.from, u("Аптека <") + mailtest::User + u(">"));
        EXPECT_EQ(h.subject, u("Отчет о выявлении от Аптека"));
        EXPECT_TRUE(h.messageId.endsWith(u("@example.ru"))) << h.messageId.toStdString();
        EXPECT_FALSE(h.messageId.contains(QLatin1Char('>')));
        EXPECT_EQ(value(QStringLiteral("SELECT EML_MSG_ID FROM TBL_EML_LIST WHERE ID = :ID"), {{"ID", r.id}}).asString(), h.messageId);
    }
    // Refused by the server: the letter waits in the outbox.
    ASSERT_TRUE(servers->restartSink({QStringLiteral("-f"), QStringLiteral("rcpt")}).isEmpty());
    const backoffice::OtchSendResult refused = backoffice::StoreAndSendOtchLetter(db, mail.get(), l);
    EXPECT_FALSE(refused.sent);
    EXPECT_EQ(value(QStringLiteral("SELECT EML_FOLDER FROM TBL_EML_LIST WHERE ID = :ID"), {{"ID", refused.id}}).asInt(), 2);
}

} // namespace
