// The mail pass against real servers (tests/mail_servers.h) on a real database: what is
// stored, what leaves the server and when, what is sent and what stays in the outbox, and the
// incoming and outgoing rules.
#include "db/db_fixture.h"
#include "mail_servers.h"

#include "core/CommandLine.h"
#include "core/EngineErrorText.h"
#include "core/InMemorySettingsStore.h"
#include "core/ProgramSettings.h"
#include "exchange/ConnectionLog.h"
#include "exchange/MailExchange.h"
#include "exchange/OrderDocument.h"
#include "exchange/UDataConnect.h"
#include "kit/mail/mime.h"
#include "kit/mail/pop3_session.h"
#include "kit/text/codepage.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <random>

namespace {

// Builds a letter by hand so that a test controls its exact bytes. The subject goes in unchanged,
// so the caller decides whether it is encoded or raw 8-bit. CR LF is added after the body, which
// lets a test compare the stored letter with these bytes directly.
QByteArray letter(const QByteArray& messageId, const QByteArray& subject, const QDateTime& date,
                  const QByteArray& body = "Добрый день.")
{
    QByteArray h = "From: Склад <sklad@example.ru>\r\nTo: apteka@example.ru\r\nSubject: " + subject + "\r\n";
    // An empty id leaves the header out altogether instead of writing "<>", which gives the tests
    // letters that cannot be recognised by Message-ID.
    if (!messageId.isEmpty())
        h += "Message-ID: <" + messageId + ">\r\n";
    // The zone is written as a fixed +0000, so the time must be converted to UTC first. Without
    // that the letter's age would be wrong by the local offset.
    h += "Date: " + date.toUTC().toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " +0000\r\n";
    // The second CR LF is the blank line that ends the headers. 8bit lets the UTF-8 body go in
    // without further encoding.
    h += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    return h + body + "\r\n";
}

// Goes through the program's own composer, so the attachments are encoded as in a letter it sends.
// The Message-ID is then set to a known value by which the tests find the row in TBL_EML_LIST.
QByteArray withAttachments(const QByteArray& messageId, const QList<kit::mail::Attachment>& files)
{
    kit::mail::NewLetter n;
    n.from = QStringLiteral("sklad@example.ru");
    n.to = {QStringLiteral("apteka@example.ru")};
    n.subject = QStringLiteral("Заявка");
    n.text = QStringLiteral("см. вложение");
    n.attachments = files;
    return mailtest::withMessageId(kit::mail::composeLetter(n).data, messageId);
}

// Joins the real database and the mail servers with one TMailExchange whose callbacks write into
// the fixture. The exchange asks for its settings through a callback, so a test may change
// settings between two passes without building the exchange again.
class MailExchangeTest : public mailtest::ServersSuite<dbtest::DbTest> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
        DbTest::SetUp();
        // Tests compare the letters on the server and the dumps with exact numbers, so both must
        // start from nothing.
        servers->clearMailbox();
        servers->clearDumps();
        // Some tests restart the sink with options that make it refuse commands. Starting it here
        // without options gives a test a sink that accepts mail; an empty result means that it
        // started.
        ASSERT_TRUE(servers->restartSink({}).isEmpty());
        settings.pop3 = mailtest::testAccount(servers->pop3Port, servers->caFile(), true);
        settings.smtp = mailtest::testAccount(servers->submissionPort, servers->caFile(), false);
        MailEnvironment env;
        env.db = &db;
        // Returns the fixture's settings as they are at the moment of the call, not as they were
        // during SetUp.
        env.settings = [this] { return settings; };
        env.progress = [this](int kind, const QString& text) { rows << qMakePair(kind, text); };
        env.status = [this](const QString& text) { statuses << text; };
        // Text and detail are joined with a bar into one entry, so the order between plain and
        // detailed statuses is kept in a single list.
        env.statusDetail = [this](const QString& text, const QString& detail) { statuses << text + u'|' + detail; };
        mail = std::make_unique<TMailExchange>(std::move(env));
    }

    // The condition is pasted into the SQL as it stands, so it must be valid SQL with its own
    // quotes. Without one, letters of every folder are counted, the outbox and sent ones too.
    int count(const QString& where = QStringLiteral("1=1"))
    {
        return int(value(QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST WHERE ") + where).asInt64());
    }
    // Type 1 is a rule for incoming letters, type 2 for outgoing files. For incoming mail action 1
    // saves attachments, 2 saves the letter and 3 takes an order document. An outgoing rule uses
    // the from field as the recipient and the subject field as the subject of the letter it makes.
    // An empty condition matches everything.
    int addRule(int type, int action, const QString& dest, const QString& ext = {}, const QString& from = {},
                const QString& subject = {})
    {
        const int id = int(value(QStringLiteral("SELECT GEN_ID(GEN_TBL_MAIL_RULES_ID, 1) FROM RDB$DATABASE")).asInt64());
        // The id is also the sort order, so rules are tried in the order in which a test adds
        // them.
        exec(QStringLiteral("INSERT INTO TBL_MAIL_RULES (ID, ACTIVE_RULE, SORT_ORDER, NAME_RULE, IS_LAST_RULE, FROM_FLAG, "
                            "SUBJECT_FLAG, EXT_ATTACH_FLAG, RULE_ACTION, DEST_PATH, TYPE_RULE) VALUES (:ID, 1, :ID, 'r', 0, "
                            ":F, :S, :E, :A, :D, :T)"),
             {{"ID", id}, {"F", from}, {"S", subject}, {"E", ext}, {"A", action}, {"D", dest}, {"T", type}});
        return id;
    }
    // Puts a letter straight into the outbox, past the composer. Folder 1 is the inbox, 2 the
    // outbox, 3 the sent letters and 4 the recycled ones; a letter accepted by the server moves
    // from 2 to 3.
    int storeOutgoing(const QString& to)
    {
        const int id = int(value(QStringLiteral("SELECT GEN_ID(GEN_TBL_EML_LIST_ID, 1) FROM RDB$DATABASE")).asInt64());
        exec(QStringLiteral("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_TO, EML_DATA, EML_READED) "
                            "VALUES (:ID, 2, 0, :T, :D, 1)"),
             {{"ID", id},
              {"T", to},
              {"D", QStringLiteral("From: apteka@example.ru\r\nTo: %1\r\nSubject: out\r\n\r\nbody\r\n").arg(to)}});
        return id;
    }
    // The fixture gives the exchange no clock of its own, so letter ages are set relative to the
    // real current time.
    QDateTime daysAgo(int days) const { return QDateTime::currentDateTime().addDays(-days); }

    MailSettings settings;
    // Progress calls in the order they came, as kind and text. They pile up over passes, so a test
    // that looks at a later pass clears the list first.
    QList<QPair<int, QString>> rows;
    QStringList statuses;
    // Declared last so that it is destroyed first: its callbacks hold a pointer to this fixture
    // and use the members above.
    std::unique_ptr<TMailExchange> mail;
};

} // namespace

TEST_F(MailExchangeTest, ReceiveStoresNewLettersAndDeletesOnlyWhatIsStoredAndOld)
{
    servers->addLetter(letter("new@example.ru", "=?utf-8?B?" + QByteArray("Прайс").toBase64() + "?=", daysAgo(1)));
    const QByteArray old = letter("old@example.ru", "old", daysAgo(20));
    servers->addLetter(old);
    // Two letters without an id in one mailbox: neither may be taken for a copy of the other, so
    // both have to be counted.
    servers->addLetter(letter("", "no id 1", daysAgo(1), "первое"));
    servers->addLetter(letter("", "no id 2", daysAgo(1), "второе"));
    // The id is 200 + 11 = 211 characters and is stored cut to 150. The next pass has to compare
    // the cut form, or the letter would look new again.
    servers->addLetter(letter(QByteArray(200, 'x') + "@example.ru", "long id", daysAgo(1)));
    // A raw UTF-8 subject without RFC 2047 encoding. Windows-1251 has the number sign but no
    // omega, so the stored subject ends in a question mark.
    servers->addLetter(letter("utf8@example.ru", QStringLiteral("Накладная №5 Ω").toUtf8(), daysAgo(1)));
    // A broken letter: a raw 0xFF subject, a multipart without its end, NUL bytes.
    servers->addLetter(QByteArray("Subject: \xff\xfe\r\nContent-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n"
                                  "--zz\r\nContent-Type: text/plain\r\n\r\n\x00\x01broken\r\n", 105));
    // 8-bit UTF-8 whose bytes include 0x98 ("И"), which Windows-1251 has no letter for.
    servers->addLetter(letter("i@example.ru", "=?utf-8?B?" + QByteArray("Иван").toBase64() + "?=", daysAgo(1),
                              "Иван Ильич"));
    // Of the letters here only the one of 20 days is past the limit of 10. The broken letter has
    // no Date header and stays too, so 8 - 1 = 7 remain on the server.
    settings.delMailOldest = 10;

    // The first flag asks for receiving, the second for sending. The outbox is left alone here.
    mail->MailExchange(true, false);
    EXPECT_EQ(rows.first(), qMakePair(int(ProgressNewRow), mail_msg::CheckMail));
    EXPECT_EQ(rows.at(1), qMakePair(int(ProgressRowStatus), QStringLiteral("cоединение с сервером")));
    EXPECT_EQ(rows.at(1).second.at(0), QLatin1Char('c')) << "a Latin c";
    EXPECT_EQ(rows.at(2), qMakePair(int(ProgressRowStatus), mail_msg::Connected));
    EXPECT_EQ(rows.last().first, int(ProgressRowDone));
    EXPECT_TRUE(rows.contains(qMakePair(int(ProgressRowStatus), QStringLiteral(" 8 из 8"))));
    // The broken letter is stored too (keyed by its server id): 8 letters.
    EXPECT_EQ(count(), 8) << value("SELECT LIST(EML_MSG_ID, ' | ') FROM TBL_EML_LIST").asString().toStdString();
    EXPECT_EQ(statuses.last(), mail_msg::NewLetters + QStringLiteral("8"));
    EXPECT_EQ(value(QStringLiteral("SELECT EML_SUBJECT FROM TBL_EML_LIST WHERE EML_MSG_ID = 'new@example.ru'")).asString(),
              QStringLiteral("Прайс"));
    EXPECT_EQ(value(QStringLiteral("SELECT EML_SUBJECT FROM TBL_EML_LIST WHERE EML_MSG_ID = 'utf8@example.ru'")).asString(),
              QStringLiteral("Накладная №5 ?"));
    EXPECT_EQ(count(QStringLiteral("CHAR_LENGTH(EML_MSG_ID) = 150")), 1);
    EXPECT_EQ(count(QStringLiteral("EML_FOLDER = 1 AND EML_READED = 0 AND EML_WORKED = 1")), 8)
        << "every new letter went through the rules";
    EXPECT_EQ(value(QStringLiteral("SELECT EML_TO FROM TBL_EML_LIST WHERE EML_MSG_ID = 'old@example.ru'")).asString(),
              QStringLiteral("apteka@example.ru"));
    // The stored data is the letter as received.
    const QByteArray stored = kit::toCp1251(
        value(QStringLiteral("SELECT EML_DATA FROM TBL_EML_LIST WHERE EML_MSG_ID = 'old@example.ru'")).asString());
    EXPECT_EQ(stored, old);
    // The old letter was stored and committed, so it left the server; the others stay.
    EXPECT_EQ(servers->lettersOnServer(), 7);
    const QByteArray ivan = kit::toCp1251(
        value(QStringLiteral("SELECT EML_DATA FROM TBL_EML_LIST WHERE EML_MSG_ID = 'i@example.ru'")).asString());
    kit::mail::Letter ivanLetter;
    ASSERT_TRUE(kit::mail::parseLetter(ivan, ivanLetter));
    EXPECT_EQ(ivanLetter.body, QByteArray("Иван Ильич\r\n")) << "stored in a 7-bit form, read the same";

    // The next pass fetches nothing again, also not the letters without Message-ID nor the
    // one whose id was cut.
    rows.clear();
    mail->MailExchange(true, false);
    EXPECT_EQ(count(), 8) << value("SELECT LIST(EML_MSG_ID, ' | ') FROM TBL_EML_LIST").asString().toStdString();
    EXPECT_EQ(statuses.last(), mail_msg::NewLetters + QStringLiteral("0"));

    // With DelMailOldest 0 every stored letter leaves the server.
    settings.delMailOldest = 0;
    // Nothing new is fetched, yet seven letters go: deletion is decided again on every pass, also
    // for letters stored by an earlier one. The database keeps all eight.
    mail->MailExchange(true, false);
    EXPECT_EQ(servers->lettersOnServer(), 0);
    EXPECT_EQ(count(), 8);
}

TEST_F(MailExchangeTest, NoDeleteKeepsEverythingAndWrongPasswordMarksTheRow)
{
    // An age of 30 days and a limit of 0 would each be enough to delete the letter, so what keeps
    // it on the server is noDeleteEml. The second pass shows that a letter left there is not
    // stored twice.
    servers->addLetter(letter("a@example.ru", "a", daysAgo(30)));
    settings.noDeleteEml = true;
    settings.delMailOldest = 0;
    mail->MailExchange(true, false);
    mail->MailExchange(true, false);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(servers->lettersOnServer(), 1);

    rows.clear();
    settings.pop3.password = QStringLiteral("wrong");
    storeOutgoing(QStringLiteral("x@example.ru"));
    // Both directions in one pass: the failed login marks the receiving row but must not hold back
    // the letter waiting in the outbox.
    mail->MailExchange(true, true);
    EXPECT_TRUE(rows.contains(qMakePair(int(ProgressRowFailed), mail_msg::LoginFailed)));
    // The send pass still ran (SMTP keeps its own, right password).
    EXPECT_EQ(count(QStringLiteral("EML_FOLDER = 3")), 1);
}

TEST_F(MailExchangeTest, AMailboxThatCannotBeReachedIsToldAsAFailureNotAsNoLetters)
{
    servers->addLetter(letter("a@example.ru", "a", daysAgo(1)));
    settings.pop3.port = mailtest::freePort();   // nothing listens there: the mail server is down
    // The log is shared by the whole process and may already hold entries, so the test compares
    // with the count before the pass and not with a fixed number.
    const int logged = ConnectionLog::instance().count();
    mail->MailExchange(true, false);
    // The row shows the same text as for a wrong password. The difference is told by
    // receiveFailure() and the status line.
    EXPECT_TRUE(rows.contains(qMakePair(int(ProgressRowFailed), mail_msg::LoginFailed)));
    EXPECT_EQ(mail->receiveFailure(), QStringLiteral("ошибка при подключении к почтовому серверу"));
    EXPECT_EQ(statuses.last(), QStringLiteral("Почта не получена: ошибка при подключении к почтовому серверу"));
    EXPECT_GT(ConnectionLog::instance().count(), logged);   // the socket's reason, for support
    EXPECT_EQ(count(), 0);

    // The next pass that reads the mailbox forgets the failure.
    settings.pop3.port = servers->pop3Port;
    // The letter was not lost by the failed pass: it is still on the server and now counts as the
    // one new letter.
    mail->MailExchange(true, false);
    EXPECT_TRUE(mail->receiveFailure().isEmpty());
    EXPECT_EQ(statuses.last(), mail_msg::NewLetters + QStringLiteral("1"));
}

TEST_F(MailExchangeTest, SendMovesOnlyAcceptedLettersAndGivesOneRcptPerAddress)
{
    // One EML_TO with a display name and two mailboxes must give two recipient commands holding
    // bare addresses, within one delivery. That is why a single dump with two X-Rcpt-Args lines is
    // expected.
    const int two = storeOutgoing(QStringLiteral("Склад <x@example.ru>, y@example.ru"));
    mail->MailExchange(false, true);
    EXPECT_EQ(value(QStringLiteral("SELECT EML_FOLDER FROM TBL_EML_LIST WHERE ID = :ID"), {{"ID", two}}).asInt(), 3);
    EXPECT_EQ(statuses.last(), mail_msg::SentLetters + QStringLiteral("1"));
    EXPECT_TRUE(statuses.contains(mail_msg::SmtpRecipientAccepted));
    const QList<QByteArray> dumps = servers->dumps();
    ASSERT_EQ(dumps.size(), 1);
    EXPECT_TRUE(dumps[0].contains("X-Rcpt-Args: <x@example.ru>\n"));
    EXPECT_TRUE(dumps[0].contains("X-Rcpt-Args: <y@example.ru>\n"));
    EXPECT_EQ(rows.last().first, int(ProgressRowDone)) << "the row closes also without receiving";

    // A case makes one step of the SMTP dialogue fail, by a wrong password or by sink options, and
    // names the status text that belongs to that step.
    struct Case {
        const char* what;
        QStringList sink;
        QString password;
        QString text;
    };
    const Case cases[] = {
        {"login", {}, QStringLiteral("wrong"), mail_msg::SmtpLoginFailed},
        {"sender", {QStringLiteral("-f"), QStringLiteral("mail")}, mailtest::Password, mail_msg::SmtpSenderRefused},
        {"recipient", {QStringLiteral("-f"), QStringLiteral("rcpt")}, mailtest::Password, mail_msg::SmtpRecipientRefused},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(servers->restartSink(c.sink).isEmpty());
        // Set on every round, because the wrong password of the first case would otherwise hide
        // the refusals tested after it.
        settings.smtp.password = c.password;
        const int id = storeOutgoing(QStringLiteral("z@example.ru"));
        statuses.clear();
        mail->MailExchange(false, true);
        EXPECT_TRUE(statuses.contains(c.text)) << c.what << ": " << statuses.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(statuses.last(), mail_msg::SentLetters + QStringLiteral("0")) << c.what;
        EXPECT_EQ(value(QStringLiteral("SELECT EML_FOLDER FROM TBL_EML_LIST WHERE ID = :ID"), {{"ID", id}}).asInt(), 2)
            << c.what << ": a refused letter stays in the outbox";
        // The refused letter is still in the outbox and would be tried again in the next round, so
        // it is removed to leave that round its own letter alone.
        exec(QStringLiteral("DELETE FROM TBL_EML_LIST WHERE ID = :ID"), {{"ID", id}});
    }
}

// Addresses come back in their order, joined by a comma without a space. Display names and empty
// items vanish, "a@b" is dropped for want of a dot in its domain, and letter case is kept. Text
// without any address gives an empty string.
TEST(MailAddresses, ExtractEmails)
{
    const std::pair<QString, QString> cases[] = {
        {"Склад <sklad@example.ru>, b.c-d@mail.example.ru", "sklad@example.ru,b.c-d@mail.example.ru"},
        {"без адресов", ""},
        {"a@b", ""},
        {"x@y.ru,,z@w.ru", "x@y.ru,z@w.ru"},
        {"A_B@EXAMPLE.RU", "A_B@EXAMPLE.RU"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TMailExchange::ExtractEmails(in), out) << in.toStdString();
}

TEST(MailServerDelete, ShouldDeleteOnServer)
{
    // A fixed clock makes the ages exact to the day, which the cases on both sides of the limit
    // need.
    const QDateTime now(QDate(2026, 12, 12), QTime(12, 0));
    struct Case {
        bool noDelete;
        int oldest;
        int daysAgo;
        bool expected;
    };
    // A letter must be older than the limit, not just as old: with a limit of 10, ten days stay
    // and eleven go. A limit of 0 is a case apart, since a letter dated this very moment is
    // deleted too. The no-delete flag wins over any age.
    const Case cases[] = {{true, 0, 30, false}, {false, 0, 0, true}, {false, 10, 10, false},
                          {false, 10, 11, true}, {false, 10, 1, false}};
    for (const Case& c : cases) {
        // No database is given: the decision needs nothing but the clock and the settings.
        MailEnvironment env;
        env.now = [now] { return now; };
        env.settings = [c] {
            MailSettings s;
            s.noDeleteEml = c.noDelete;
            s.delMailOldest = c.oldest;
            return s;
        };
        TMailExchange m(env);
        EXPECT_EQ(m.ShouldDeleteOnServer(now.addDays(-c.daysAgo)), c.expected) << c.noDelete << c.oldest << c.daysAgo;
    }
}

TEST_F(MailExchangeTest, RecycleMovesOldUnparkedInboxLetters)
{
    // Three inbox letters: 1 is a day old and free to move, 2 is as old but parked, 3 is added
    // without a saved time. With a limit of 0 days only the first goes to folder 4.
    exec(QStringLiteral("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_SAVED) VALUES "
                        "(1, 1, 0, DATEADD(-1 DAY TO CURRENT_TIMESTAMP))"));
    exec(QStringLiteral("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_SAVED) VALUES "
                        "(2, 1, 1, DATEADD(-1 DAY TO CURRENT_TIMESTAMP))"));
    exec(QStringLiteral("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG) VALUES (3, 1, 0)"));
    settings.moveToRecycled = 0;
    // With both flags off nothing is received or sent, but the pass still moves old letters.
    mail->MailExchange(false, false);
    EXPECT_EQ(value(QStringLiteral("SELECT LIST(ID) FROM (SELECT ID FROM TBL_EML_LIST WHERE EML_FOLDER = 4 ORDER BY ID)"))
                  .asString(),
              QStringLiteral("1"));
}

// --- rules --------------------------------------------------------------------------------

TEST_F(MailExchangeTest, IncomingRulesSaveAttachmentsAndLetters)
{
    QTemporaryDir attachDir, letterDir;
    const QString attach = attachDir.path() + QLatin1Char('/');
    const QString letters = letterDir.path() + QLatin1Char('/');
    addRule(1, 1, attach, QStringLiteral("xml"), QStringLiteral("sklad@"));
    addRule(1, 2, letters);   // empty flags: every letter; only reached when the first did not act
    addRule(1, 4, letters);   // stored, never acts
    // The first name carries a path that leads out of the folder. Just its last part, x.xml, may
    // be used, so the file has to appear inside the attachment folder.
    servers->addLetter(withAttachments("m1@example.ru", {{QStringLiteral("../../x.xml"), "<a/>"},
                                                         {QStringLiteral("заказ.xmlx"), "<b/>"},
                                                         {QStringLiteral("прайс.txt"), "txt"}}));
    // This letter and the next also come from sklad@, but have no attachments. The attachment rule
    // finds nothing to save in them, so they go on to the letter rule.
    servers->addLetter(letter("m2@example.ru", "plain", daysAgo(1)));
    servers->addLetter(letter("m3@example.ru", "plain", daysAgo(1)));
    mail->MailExchange(true, false);

    EXPECT_EQ(QDir(attach).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("x.xml"), QStringLiteral("заказ.xmlx")}));
    QFile x(attach + QStringLiteral("x.xml"));
    ASSERT_TRUE(x.open(QIODevice::ReadOnly));
    EXPECT_EQ(x.readAll(), QByteArray("<a/>"));
    // The attachment rule acted on the first letter, so the letter rule did not; the other two
    // letters (probably in the same second) got suffixes 1 and 2.
    const QStringList saved = QDir(letters).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(saved.size(), 2);
    // The name is date, time and a number. Either number is accepted, because the clock may reach
    // the next second between the two letters.
    for (const QString& f : saved)
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{8}_\d{6}_[12]\.msg$)")).match(f).hasMatch()) << f.toStdString();
    EXPECT_EQ(count(QStringLiteral("EML_WORKED = 1")), 3);

    // From the mail window on a chosen letter: runs whatever EML_WORKED says; a missing folder
    // does nothing.
    exec(QStringLiteral("UPDATE TBL_MAIL_RULES SET DEST_PATH = '/nonexistent/'"));
    const int id = int(value(QStringLiteral("SELECT ID FROM TBL_EML_LIST WHERE EML_MSG_ID = 'm2@example.ru'")).asInt64());
    // The result counts the letters taken through the rules, not the files written: it is 1
    // although the folder does not exist.
    EXPECT_EQ(mail->ApplyMailRules(id), 1);
    EXPECT_EQ(QDir(letters).entryList(QDir::Files).size(), 2);
    // With 0: every unworked letter, in id order.
    exec(QStringLiteral("UPDATE TBL_EML_LIST SET EML_WORKED = 0"));
    // The first call marks the three letters as worked, so the second finds none left.
    EXPECT_EQ(mail->ApplyMailRules(0), 3);
    EXPECT_EQ(mail->ApplyMailRules(0), 0);
}

TEST_F(MailExchangeTest, OutgoingRuleSendsEachFileOnceAndEmptiesTheFolder)
{
    QTemporaryDir out;
    for (const char* name : {"a.xml", "b.xml", "c.xml", "keep.txt"}) {
        // The file object ends with each turn of the loop, which closes the file and puts its
        // content on disk before the pass reads it.
        QFile f(out.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("<doc name=\"") + name + "\"/>");
    }
    addRule(2, 1, out.path() + QLatin1Char('/'), QStringLiteral("xml"), QStringLiteral("sklad@example.ru"),
            QStringLiteral("Остатки аптеки"));
    mail->MailExchange(false, true);
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")});
    // Each matching file becomes a letter of its own, so three files give three sent rows and
    // three dumps. keep.txt does not fit the extension and stays in the folder.
    EXPECT_EQ(count(QStringLiteral("EML_FOLDER = 3 AND EML_TO = 'sklad@example.ru' AND EML_SUBJECT = 'Остатки аптеки'")), 3);
    EXPECT_EQ(statuses.last(), mail_msg::SentLetters + QStringLiteral("3"));
    const QList<QByteArray> dumps = servers->dumps();
    ASSERT_EQ(dumps.size(), 3);
    kit::mail::Letter l;
    const QByteArray& d = dumps[0];
    // A dump starts with lines written by the sink itself. The letter begins at the first line
    // starting with "From:", and the + 1 steps over the line feed before it.
    ASSERT_TRUE(kit::mail::parseLetter(d.mid(d.indexOf("\nFrom:") + 1), l));
    ASSERT_EQ(l.attachments.size(), 1);
    EXPECT_TRUE(l.attachments[0].fileName.endsWith(QStringLiteral(".xml")));
    EXPECT_EQ(l.headers.subject, QStringLiteral("Остатки аптеки"));

    // A refused letter stays in the outbox; its file is gone either way.
    ASSERT_TRUE(servers->restartSink({QStringLiteral("-f"), QStringLiteral("rcpt")}).isEmpty());
    QFile f(out.filePath(QStringLiteral("d.xml")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // This object lives until the end of the test, so the file is closed by hand before the pass.
    // It is empty, which does not keep the rule from making a letter of it.
    f.close();
    mail->MailExchange(false, true);
    EXPECT_FALSE(QFile::exists(out.filePath(QStringLiteral("d.xml"))));
    EXPECT_EQ(count(QStringLiteral("EML_FOLDER = 2")), 1);
}

TEST_F(MailExchangeTest, OrderDocumentRuleWritesTheOrderAndLetsLaterRulesAct)
{
    // The fixture's exchange has no writer for order documents, so it is replaced by one that has.
    // The status callbacks are left unset here, and the pass must manage without them.
    mail.reset();
    MailEnvironment env;
    env.db = &db;
    env.settings = [this] { return settings; };
    env.progress = [this](int kind, const QString& text) { rows << qMakePair(kind, text); };
    env.writeOrderDocument = [this](const QByteArray& xml) { WriteOrderDocument(db, xml); };
    mail = std::make_unique<TMailExchange>(std::move(env));

    QTemporaryDir letters;
    addRule(1, 3, QString(), QStringLiteral("xml"));
    addRule(1, 2, letters.path() + QLatin1Char('/'));
    // One line of order 12, which the document is to replace, and one line of order 0, which must
    // survive both documents.
    exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, TOVAR_ID, COUNT_ZAKAZ) VALUES (900, 12, 1, 1)"));
    exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, TOVAR_ID, COUNT_ZAKAZ) VALUES (901, 0, 2, 1)"));
    auto document = [](const QByteArray& orderId) {
        // Encoded in Windows-1251 to agree with the encoding the XML declares. The price has a
        // decimal comma, and the order id is filled in from the argument.
        return kit::toCp1251(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                                            "<ZAKAZ_12 POINT_ID=\"0\" DISTRIB_ID=\"0\" ZAKAZ_ID=\"%1\"><Line_1>"
                                            "<TOVAR_ID>55</TOVAR_ID><COUNT_ZAKAZ>3</COUNT_ZAKAZ><PRICE_ZAKAZ>12,50</PRICE_ZAKAZ>"
                                            "<TRADE_NAME>Анальгин</TRADE_NAME><DATA_TIME_SEND>07.12.2026 10:11:12</DATA_TIME_SEND>"
                                            "</Line_1></ZAKAZ_12>")
                                 .arg(QString::fromLatin1(orderId)));
    };
    servers->addLetter(withAttachments("o1@example.ru", {{QStringLiteral("zakaz_12.xml"), document("12")}}));
    // Here ZAKAZ_ID is not a number. Pasted into an SQL condition it would match every order line,
    // so the document has to be refused as a whole.
    servers->addLetter(withAttachments("o2@example.ru", {{QStringLiteral("zakaz_x.xml"), document("0 or 1=1")}}));
    mail->MailExchange(true, false);

    // Order 12 was replaced by the document's line; the current order (0) is untouched.
    EXPECT_EQ(value(QStringLiteral("SELECT LIST(TOVAR_ID) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 12")).asString(),
              QStringLiteral("55"));
    // Two lines remain: product 55, which took the place of product 1 in order 12, and product 2
    // in order 0.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS")).asInt(), 2)
        << "the document with ZAKAZ_ID \"0 or 1=1\" changed nothing";
    EXPECT_TRUE(rows.contains(qMakePair(int(ProgressNewRow), mail_msg::OrderDocumentRefused + QStringLiteral("zakaz_x.xml"))));
    // The order rule does not count as having acted: both letters were also saved.
    EXPECT_EQ(QDir(letters.path()).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(count(QStringLiteral("EML_WORKED = 1")), 2);
}

TEST_F(MailExchangeTest, QueuedLetterIsStoredSentAtOnceOrLeftInTheOutbox)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("zakaz_17.xml"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<ZAKAZ_17/>");
    // Closed first, so that the attachment is read with its content.
    f.close();
    // The result tells whether the letter was sent at once. The letter is stored in either case:
    // under the sent ones on success, in the outbox on failure.
    EXPECT_TRUE(mail->QueueLetter(QStringLiteral("Отправленный заказ 17"), QStringLiteral("office@example.ru"),
                                  QStringLiteral("Отправленный заказ 17"), file));
    EXPECT_EQ(count(QStringLiteral("EML_FOLDER = 3 AND EML_SUBJECT = 'Отправленный заказ 17' AND EML_TO = 'office@example.ru'")), 1);
    // The status line tells the letter written, then sent, each with its detail.
    ASSERT_GE(statuses.size(), 2);
    // The size depends on how the letter is encoded, so any number is accepted. The bar is the one
    // the fixture puts between text and detail.
    const QStringList written = statuses.filter(QRegularExpression(
        QStringLiteral("^Работа с почтой \\|Записано письмо \"Отправленный заказ 17\" для office@example.ru размером \\d+Кб$")));
    EXPECT_EQ(written.size(), 1) << statuses.join(u'\n').toStdString();
    EXPECT_EQ(statuses.last(), QStringLiteral("Работа с почтой Velmora|Отправлено письмо для office@example.ru"));
    const QList<QByteArray> dumps = servers->dumps();
    ASSERT_EQ(dumps.size(), 1);
    kit::mail::Letter l;
    ASSERT_TRUE(kit::mail::parseLetter(dumps[0].mid(dumps[0].indexOf("\nFrom:") + 1), l));
    ASSERT_EQ(l.attachments.size(), 1);
    EXPECT_EQ(l.attachments[0].fileName, QStringLiteral("zakaz_17.xml"));
    EXPECT_EQ(l.attachments[0].data, QByteArray("<ZAKAZ_17/>"));

    ASSERT_TRUE(servers->restartSink({QStringLiteral("-f"), QStringLiteral("rcpt")}).isEmpty());
    // Without text or a file the letter is still stored, and the refusal leaves it in the outbox
    // for a later pass.
    EXPECT_FALSE(mail->QueueLetter(QStringLiteral("s"), QStringLiteral("office@example.ru"), QString(), QString()));
    EXPECT_EQ(count(QStringLiteral("EML_FOLDER = 2")), 1);
}

// The mailbox for a run may come from the command line (the demonstration's own servers), as
// its ports and CA file may; what the command line leaves out comes from the settings.
TEST(ProgramMailSettings, TheCommandLineComesFirst)
{
    InMemorySettingsStore store;
    SettingsEnvironment env;
    env.programDir = QStringLiteral("/opt/velmora");
    env.computerName = QStringLiteral("KASSA 1");
    // The host to use when the command line names none; the last check of the test comes back to
    // it.
    env.mailHost = QStringLiteral("mail.host");
    ProgramSettings s(env);
    s.load(store);
    s.setValue(QStringLiteral("Params"), QStringLiteral("EMailUser"), QStringLiteral("stored@apteka.ru"));
    s.setValue(QStringLiteral("Params"), QStringLiteral("EMailPassword"), QStringLiteral("secret"));
    // One address serves for both POP3 and SMTP. The POP3 port is named on its own, so SMTP keeps
    // its default port, and the user and password still come from the stored settings.
    const CommandLineList cl(
        {QStringLiteral("EMailServerAddress=localhost"), QStringLiteral("EMailPop3Port=2110"), QStringLiteral("EMailCAFile=/tmp/ca.pem")});
    const MailSettings m = ProgramMailSettings(s, cl);
    EXPECT_EQ(m.pop3.host, QStringLiteral("localhost"));
    EXPECT_EQ(m.smtp.host, QStringLiteral("localhost"));
    EXPECT_EQ(m.pop3.user, QStringLiteral("stored@apteka.ru"));
    EXPECT_EQ(m.pop3.password, QStringLiteral("secret"));
    EXPECT_EQ(m.pop3.port, 2110);
    EXPECT_EQ(m.smtp.port, kit::mail::DefaultSmtpPort);
    EXPECT_EQ(m.pop3.caFile, QStringLiteral("/tmp/ca.pem"));

    const MailSettings stored = ProgramMailSettings(s, CommandLineList{});
    EXPECT_EQ(stored.pop3.host, QStringLiteral("mail.host"));
}

// A letter whose subject a mail program folded into two RFC 2047 words (the first ending in
// base64 padding) is stored and matched by the rules on its whole subject; a rule's letter to a
// department with a display name and a second mailbox leaves with 7-bit headers, both
// recipients, and a well-formed Message-ID. Before, the stored subject was its first word only
// and the To: header carried raw UTF-8.
TEST_F(MailExchangeTest, FoldedSubjectsAreStoredWholeAndRuleLettersHaveEncodedNames)
{
    const QByteArray subject = QStringLiteral("Заявка на поставку лекарств").toUtf8();
    // Cyrillic letters take two bytes in UTF-8, so 17 bytes are exactly "Заявка на": 12 + 1 + 4.
    // As 17 is not a multiple of 3, its base64 ends in padding. White space between two encoded
    // words is dropped on decoding, so the space before "поставку" must be inside the second word,
    // where it is.
    servers->addLetter(letter("folded@example.ru",
                              "=?UTF-8?B?" + subject.left(17).toBase64() + "?=\r\n =?UTF-8?B?" + subject.mid(17).toBase64() + "?=",
                              daysAgo(1)));
    QTemporaryDir saved;
    // The text looked for lies wholly in the second encoded word, so a subject read up to the
    // first one would not match.
    addRule(1, 2, saved.path() + QLatin1Char('/'), {}, {}, QStringLiteral("поставку лекарств"));
    mail->MailExchange(true, false);
    EXPECT_EQ(value(QStringLiteral("SELECT EML_SUBJECT FROM TBL_EML_LIST WHERE EML_MSG_ID = 'folded@example.ru'")).asString(),
              QStringLiteral("Заявка на поставку лекарств"));
    EXPECT_EQ(value(QStringLiteral("SELECT EML_WORKED FROM TBL_EML_LIST WHERE EML_MSG_ID = 'folded@example.ru'")).asInt(), 1)
        << "the rule on the subject's second half did not match";

    QTemporaryDir out;
    {
        // The block closes the file before the pass picks it up.
        QFile f(out.filePath(QStringLiteral("a.xml")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<doc/>");
    }
    addRule(2, 1, out.path() + QLatin1Char('/'), QStringLiteral("xml"), QStringLiteral("Отдел <a1@x.local>, b2@y.local"),
            QStringLiteral("Остатки аптеки"));
    mail->MailExchange(false, true);
    const QList<QByteArray> dumps = servers->dumps();
    ASSERT_EQ(dumps.size(), 1);
    const QByteArray& d = dumps[0];
    EXPECT_TRUE(d.contains("a1@x.local")) << d.left(400).toStdString();
    EXPECT_TRUE(d.contains("b2@y.local"));
    // Cuts off the sink's own lines, then takes the part before the blank line, so that the check
    // covers the headers of the letter and not its body.
    const QByteArray letterBytes = d.mid(d.indexOf("\nFrom:") + 1);
    const QByteArray head = letterBytes.left(letterBytes.indexOf("\r\n\r\n"));
    for (char ch : head)
        ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << "8-bit header: " << head.toStdString();
    kit::mail::LetterHeaders h;
    ASSERT_TRUE(kit::mail::parseHeaders(letterBytes, h));
    // Read back, the name is whole again, so the encoding lost nothing and the two mailboxes are
    // still separate entries.
    EXPECT_EQ(h.to, (QStringList{QStringLiteral("Отдел <a1@x.local>"), QStringLiteral("b2@y.local")}));
    EXPECT_FALSE(h.messageId.contains(u'>'));
    EXPECT_TRUE(h.messageId.endsWith(QStringLiteral("@example.ru"))) << h.messageId.toStdString();
}

// A letter larger than the program takes (the mail servers' common cap) is not downloaded: it
// stays on the server, the pass says so in Russian with the limit, and the letters around it
// are received as usual.
TEST_F(MailExchangeTest, ALetterOverTheSizeLimitStaysOnTheServerAndTheOthersAreReceived)
{
    servers->addLetter(letter("before@example.ru", "before", daysAgo(1)));
    QByteArray line(76, 'x');
    line += "\r\n";
    QByteArray body;
    // Room for the whole body at once, so that the loop does not copy tens of megabytes each time
    // the array grows.
    body.reserve(kit::mail::MaxLetterBytes + 2 * 1024 * 1024);
    // Stops at the first length above the limit, at most one line of 78 bytes over it. The headers
    // add a little more.
    while (body.size() <= kit::mail::MaxLetterBytes)
        body += line;
    servers->addLetter(letter("huge@example.ru", "huge", daysAgo(1), body));
    // The letter has been handed over, so this large buffer is emptied before the pass runs.
    body.clear();
    servers->addLetter(letter("after@example.ru", "after", daysAgo(1)));
    settings.delMailOldest = 10;

    mail->MailExchange(true, false);
    EXPECT_EQ(count(), 2) << value("SELECT LIST(EML_MSG_ID, ' | ') FROM TBL_EML_LIST").asString().toStdString();
    EXPECT_EQ(count(QStringLiteral("EML_MSG_ID IN ('before@example.ru', 'after@example.ru')")), 2);
    // The two received letters are a day old and stay under the limit of 10 days, so all three are
    // still there.
    EXPECT_EQ(servers->lettersOnServer(), 3);
    ASSERT_FALSE(rows.isEmpty());
    // A letter left behind does not make the pass a failure: the row is closed as done and its
    // text carries the message.
    EXPECT_EQ(rows.last().first, int(ProgressRowDone));
    EXPECT_TRUE(rows.last().second.contains(QStringLiteral("не получено: оно больше 50 МБ и оставлено на сервере")))
        << rows.last().second.toStdString();
    EXPECT_EQ(statuses.last(), mail_msg::NewLetters + QStringLiteral("2"));
}

// Letters as a broken server or sender leaves them: nothing at all, cut in the headers, in the
// body or inside an attachment, noise, an attachment named with an emoji. Each is received as
// the server holds it, once, beside a good letter; the pass ends in Russian, the rules work
// the letter and keep a safe file name, and the letter stored before stays as it was.
TEST_F(MailExchangeTest, EmptyCutGarbledAndOddlyNamedLettersAreReceivedOnceAndToldInRussian)
{
    QTemporaryDir attachDir;
    // No extension is set, so an attachment of any type qualifies. The path has no closing slash,
    // unlike in the other tests, and the files must still land inside the folder.
    addRule(1, 1, attachDir.path());
    const QByteArray withFile =
        withAttachments("part@example.ru", {{QStringLiteral("прайс.csv"), QByteArray(3000, 'z')}});
    const qsizetype inPart = withFile.indexOf("Content-Transfer-Encoding: base64", withFile.indexOf("прайс")) + 200;
    QByteArray noise(20000, '\0');
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(57);
    for (char& c : noise)
        c = char(random() & 0xFF);
    // Compared byte for byte below: no byte the database stores differently, and no bare line
    // end, which the mail server turns into CR LF.
    for (const char odd : {'\x98', '\r', '\n'})
        noise.replace(odd, 'x');
    struct Case {
        const char* name;
        QByteArray bytes;
        // Empty also for the letter cut inside its attachment: a part without its end must not be
        // saved as if it were a whole file.
        QString savedFile;   // what the rule saves from it, empty: nothing
    } cases[] = {
        {"zero bytes", QByteArray(), {}},
        {"cut in the headers", "From: Склад <sklad@exa", {}},
        {"cut in the body", letter("body@example.ru", "cut", daysAgo(1), QByteArray("Добрый день. Высылаем прайс").left(20)), {}},
        {"cut inside an attachment", withFile.left(inPart), {}},
        {"random bytes", noise, {}},
        {"an emoji attachment name",
         withAttachments("emoji@example.ru", {{QStringLiteral("прайс😀.csv"), QByteArray("1;2;3\r\n")}}), QStringLiteral("прайс😀.csv")},
    };
    // Already marked as worked, so the rules should leave it alone. Its text is compared before
    // and after each case.
    exec(QStringLiteral("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_MSG_ID, EML_SUBJECT, EML_DATA, "
                        "EML_WORKED) VALUES (GEN_ID(GEN_TBL_EML_LIST_ID, 1), 1, 0, 'kept@example.ru', 'прежнее', "
                        "'прежнее письмо', 1)"));
    // Joins subject, data and folder into one string, so a change in any of the three shows up in
    // a single comparison.
    const auto kept = [this] {
        return value(QStringLiteral("SELECT EML_SUBJECT || '|' || EML_DATA || '|' || EML_FOLDER FROM TBL_EML_LIST "
                                    "WHERE EML_MSG_ID = 'kept@example.ru'"))
            .asString();
    };
    const QString keptBefore = kept();
    settings.delMailOldest = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with just the kept letter in the database, an empty mailbox and an
        // empty folder, so the counts below do not depend on the order of the cases.
        exec(QStringLiteral("DELETE FROM TBL_EML_LIST WHERE EML_MSG_ID <> 'kept@example.ru'"));
        servers->clearMailbox();
        // Hidden files are listed too, here and in the check below, so a leftover whose name
        // starts with a dot does not go unnoticed.
        for (const QString& f : QDir(attachDir.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(attachDir.filePath(f));
        servers->addLetter(c.bytes);
        servers->addLetter(letter("good@example.ru", "good", daysAgo(1)));
        rows.clear();
        statuses.clear();
        mail->MailExchange(true, false);
        ASSERT_FALSE(rows.isEmpty());
        // The text of the closing row is empty: an odd letter is received like any other and gives
        // the user no message.
        EXPECT_EQ(rows.last(), qMakePair(int(ProgressRowDone), QString()));
        EXPECT_EQ(statuses.last(), mail_msg::NewLetters + QStringLiteral("2"));
        for (const auto& row : rows)
            EXPECT_FALSE(core::HasForeignWords(row.second)) << row.second.toStdString();
        EXPECT_EQ(count(QStringLiteral("EML_MSG_ID = 'good@example.ru'")), 1);
        // The odd letter and the good one. Both must have gone through the rules, whatever could
        // be read from them.
        EXPECT_EQ(count(QStringLiteral("EML_MSG_ID <> 'kept@example.ru' AND EML_WORKED = 1")), 2);
        // The odd letter is stored as the server held it.
        const QByteArray stored = kit::toCp1251(
            value(QStringLiteral("SELECT EML_DATA FROM TBL_EML_LIST WHERE EML_MSG_ID NOT IN ('kept@example.ru', "
                                 "'good@example.ru')"))
                .asString());
        // The mail server ends the last line of a letter that does not end in CR LF.
        EXPECT_EQ(stored, c.bytes.endsWith("\r\n") ? c.bytes : c.bytes + "\r\n");
        kit::mail::Letter parsed;
        // The result is not checked, because a cut or garbled letter may well fail to parse.
        kit::mail::parseLetter(stored, parsed);   // as the letter window reads it: no crash
        EXPECT_EQ(QDir(attachDir.path()).entryList(QDir::Files | QDir::Hidden),
                  c.savedFile.isEmpty() ? QStringList() : QStringList{c.savedFile});
        EXPECT_EQ(kept(), keptBefore);

        // The next pass takes none of them again.
        mail->MailExchange(true, false);
        EXPECT_EQ(statuses.last(), mail_msg::NewLetters + QStringLiteral("0"));
        // The kept letter, the odd one and the good one. Both new letters are still on the server,
        // so the second pass had to recognise them, also where the odd one has no Message-ID to go
        // by.
        EXPECT_EQ(count(), 3);
    }
}
