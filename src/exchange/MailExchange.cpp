/*
 * Moves letters between a POP3 mailbox, an SMTP server and the table TBL_EML_LIST, where
 * EML_FOLDER holds a letter's place: 1 received, 2 waiting to be sent, 3 sent, 4 recycled.
 * MailExchange drives a pass: receive() finishes letters left unworked, then stores each new
 * letter under its LetterKey, commits it, and only after that may mark it for deletion on the
 * server and pass it to ApplyMailRules. Outgoing letters are committed as rows first and sent by
 * SendMail, whose callers move the row to folder 3 on success. Settings, clock, progress and the
 * rules' transaction come through m_env; its unset callbacks have fallbacks, but m_env.db is
 * dereferenced unchecked and must be set.
 */
#include "exchange/MailExchange.h"

#include "exchange/ConnectionLog.h"

#include "core/CommandLine.h"
#include "core/ProgramSettings.h"
#include "exchange/UDataConnect.h"
#include "kit/fb/database.h"
#include "kit/mail/mime.h"
#include "kit/mail/pop3_session.h"
#include "kit/mail/smtp_session.h"
#include "kit/text/codepage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <unistd.h>

namespace {

// Width in characters that letter keys are cut to. LetterKey cuts before both the lookup and the
// insert, so a Message-ID of 200 characters is searched for by the same 150 it was stored under.
constexpr int MaxKey = 150;

// A header text as the WIN1251 columns can hold it, cut to the column's width: characters
// Windows-1251 lacks become '?' (a refused row would bring the letter back every pass).
QString column(const QString& text, int width)
{
    const QString clean = kit::decode(kit::Codepage::Windows1251,
                                      kit::encodeLenient(kit::Codepage::Windows1251, text.trimmed()).bytes);
    // The second trim is for the cut: "abcd efgh" at width 5 becomes "abcd " and is stored as
    // "abcd".
    return clean.left(width).trimmed();
}

// EML_DATA is WIN1251 text: every byte is one character there except 0x98, which has none
// and would make the database refuse the row (and the letter come back every pass). Such a
// letter is stored with its 8-bit parts in base64 or quoted-printable - the same letter in
// other transfer encodings; a 0x98 left in a raw header becomes '?'.
QString letterText(const QByteArray& raw)
{
    // A letter without that byte is stored byte for byte, one character each, so letterBytes can
    // give back exactly what arrived.
    if (!raw.contains('\x98'))
        return kit::fromCp1251(raw);
    QByteArray seven = kit::mail::toSevenBit(raw);
    seven.replace('\x98', '?');
    return kit::fromCp1251(seven);
}

// The inverse of letterText: EML_DATA is turned back into raw bytes for the SMTP server, the
// attachment parser and the saved .msg files.
QByteArray letterBytes(const QString& text)
{
    return kit::encodeLenient(kit::Codepage::Windows1251, text).bytes;
}

// Reads a positive number, first from the command line, then from the Params section, then `def`.
// Empty text, words, zero and negatives count as not given: "abc" on the command line with 2525
// stored gives 2525, and 0 in both places gives `def`.
int settingInt(const ProgramSettings& s, const CommandLineList& cl, const QString& key, int def)
{
    bool ok = false;
    int v = cl.value(key).trimmed().toInt(&ok);
    if (ok && v > 0)
        return v;
    // toInt sets `ok` anew, so a failed command line value has no effect on this second try.
    v = s.value(settings::Params, key).trimmed().toInt(&ok);
    return ok && v > 0 ? v : def;
}

} // namespace

// Fills one account and copies it into both halves of the result, so POP3 and SMTP share host,
// user, password and CA file. The ports are set per half, and the TLS setting goes to POP3 alone.
MailSettings ProgramMailSettings(const ProgramSettings& s, const CommandLineList& cl)
{
    MailSettings m;
    // Everything both servers share must be in `a` before the two copies below; a field set later
    // reaches neither of them.
    kit::mail::Account a;
    // The command line may name the mailbox for this run (the demonstration's own servers),
    // as it may name the ports; otherwise the settings do.
    auto pick = [&cl](const QString& key, const QString& stored) { return cl.has(key) ? cl.value(key) : stored; };
    a.host = pick(QStringLiteral("EMailServerAddress"), s.eMailServerAddress()).trimmed();
    a.user = pick(QStringLiteral("EMailUser"), s.eMailUser()).trimmed();
    // Not trimmed, unlike host and user: a space at either end may belong to the password.
    a.password = pick(QStringLiteral("EMailPassword"), s.eMailPassword());
    const QString caKey = QStringLiteral("EMailCAFile");
    a.caFile = cl.has(caKey) ? cl.value(caKey) : s.value(settings::Params, caKey);
    m.pop3 = a;
    m.pop3.port = settingInt(s, cl, QStringLiteral("EMailPop3Port"), kit::mail::DefaultPop3Port);
    m.pop3.startTls = s.popTLS();
    m.smtp = a;
    m.smtp.port = settingInt(s, cl, QStringLiteral("EMailSmtpPort"), kit::mail::DefaultSmtpPort);
    m.noDeleteEml = s.noDeleteEml();
    m.delMailOldest = s.delMailOldest();
    m.moveToRecycled = s.moveToRecycled();
    return m;
}

TMailExchange::TMailExchange(MailEnvironment env) : m_env(std::move(env)) {}
TMailExchange::~TMailExchange() = default;

void TMailExchange::progress(int kind, const QString& text) const
{
    if (m_env.progress)
        m_env.progress(kind, text);
}

// Shows the text, then lets pending events run even when no status callback is set, since the
// network steps that follow can block for a while.
void TMailExchange::status(const QString& text) const
{
    if (m_env.status)
        m_env.status(text);
    processEvents();
}

void TMailExchange::processEvents() const
{
    if (m_env.processEvents)
        m_env.processEvents();
}

// The clock for letter dates, file stamps and the age test on the server. It can be replaced
// through m_env; the recycling age alone is taken from the database's clock instead.
QDateTime TMailExchange::now() const
{
    return m_env.now ? m_env.now() : QDateTime::currentDateTime();
}

// Collects every address found in free text into one comma-separated string, in order of
// appearance and with repeats kept. Display names, brackets and other separators drop out; text
// without an address gives an empty string. The host part needs at least one dot, so a bare
// machine name is not matched.
QString TMailExchange::ExtractEmails(const QString& Text)
{
    // Static, so the pattern is built once and reused by later calls.
    static const QRegularExpression re(QStringLiteral(R"([_a-zA-Z\d\-\.]+@[_a-zA-Z\d\-]+(\.[_a-zA-Z\d\-]+)+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    QString out;
    for (auto it = re.globalMatch(Text); it.hasNext();)
        out += it.next().captured(0) + QLatin1Char(',');
    while (out.contains(QStringLiteral(",,")))
        out.replace(QStringLiteral(",,"), QStringLiteral(","));
    // Each match was added with a comma after it, so the last one leaves a comma that would split
    // into an empty recipient.
    if (out.endsWith(QLatin1Char(',')))
        out.chop(1);
    return out;
}

// Decides whether a letter already in the database may leave the server. noDeleteEml keeps
// everything; a delMailOldest of 0 lets letters go at once; otherwise a letter goes only when its
// age in whole days exceeds the setting.
bool TMailExchange::ShouldDeleteOnServer(const QDateTime& MessageDate) const
{
    const MailSettings s = m_env.settings ? m_env.settings() : MailSettings{};
    if (s.noDeleteEml)
        return false;
    if (s.delMailOldest != 0) {
        // A letter without a readable date counts as written now, so with a positive limit it
        // stays on the server.
        const QDateTime date = MessageDate.isValid() ? MessageDate : now();
        // Whole days, the remainder dropped. With a limit of 7, an age of 7 days 23 hours gives 7
        // and the letter stays; at 8 full days it may go.
        const qint64 days = date.secsTo(now()) / 86400;
        if (days <= s.delMailOldest)
            return false;
    }
    return true;
}

// The key by which a letter is recognised on later passes, so the same letter has to give the same
// key each time, or it would be stored again. The Message-ID is preferred, then the server's UIDL,
// then a hash of the headers.
QString TMailExchange::LetterKey(const QString& messageId, const QByteArray& uidl, const QByteArray& headers)
{
    // Passed through column() so that the key compared in the lookup is exactly the text the
    // database holds.
    const QString id = column(messageId, MaxKey);
    if (!id.isEmpty())
        return id;
    if (!uidl.trimmed().isEmpty())
        return column(QStringLiteral("uidl:") + QString::fromLatin1(uidl.trimmed()), MaxKey);
    // The last resort for a letter with neither id. The prefix and 40 hex digits make 45
    // characters, well within MaxKey, and the prefixes keep the two fallback kinds of key apart.
    return QStringLiteral("sha1:") +
           QString::fromLatin1(QCryptographicHash::hash(headers, QCryptographicHash::Sha1).toHex());
}

// --- the pass ----------------------------------------------------------------------------

void TMailExchange::MailExchange(bool Receive, bool Send)
{
    // Counters and failure text belong to one pass; a failure left from the previous pass would
    // otherwise be reported again in place of the count.
    m_received = 0;
    m_sent = 0;
    m_receiveFailure.clear();
    progress(ProgressNewRow, mail_msg::CheckMail);
    if (Receive)
        receive();
    else
        progress(ProgressRowDone, QString());
    if (Send) {
        // The outbox goes before the outgoing rules. A rule's letter that fails to send is left in
        // folder 2, and in this order it is not tried a second time until the next pass.
        m_sent = sendOutbox();
        m_sent += RunOutgoingRules();
    }
    // A pass that could not reach the mailbox says so: "0 new letters" would tell the user that
    // nothing came, while nothing could be looked at.
    if (Receive)
        status(m_receiveFailure.isEmpty() ? mail_msg::NewLetters + QString::number(m_received)
                                          : mail_msg::NotReceived + m_receiveFailure);
    if (Send)
        status(mail_msg::SentLetters + QString::number(m_sent));
    // Runs whatever the two flags say, so old letters are recycled even by a pass that only sends.
    moveOldToRecycled();
}

// The receiving half of a pass. A failed login or listing ends it early and leaves the reason in
// m_receiveFailure for MailExchange to show; trouble with a single letter normally skips that
// letter and goes on.
void TMailExchange::receive()
{
    const MailSettings s = m_env.settings ? m_env.settings() : MailSettings{};
    auto bar = [this](int position, int maximum) {
        if (m_env.progressRange)
            m_env.progressRange(position, maximum);
    };
    // Letters stored by an earlier pass whose rules did not finish (a rule that failed, or a
    // program ended between storing a letter and working it) go through the rules first:
    // nothing else would bring them back, since they are not fetched again.
    applyRulesToUnworked();
    progress(ProgressRowStatus, mail_msg::Connecting);
    kit::mail::Pop3Session pop(s.pop3);
    try {
        pop.login();
    } catch (const std::exception& e) {
        // The user gets the short text; the server's or library's own words go to the connection
        // log only.
        m_receiveFailure = mail_msg::Error + mail_msg::LoginFailed;
        ConnectionLog::instance().addInetLog(mail_msg::Error + mail_msg::LoginFailed + QStringLiteral(": ")
                                             + QString::fromUtf8(e.what()));
        progress(ProgressRowFailed, mail_msg::LoginFailed);
        return;
    }
    progress(ProgressRowStatus, mail_msg::Connected);
    int count = 0;
    QMap<int, QByteArray> uids;
    try {
        count = pop.list();
        // An empty mailbox is not asked for its unique ids. A failing UIDL is treated like a
        // failing LIST, because letters without a Message-ID are recognised by these ids.
        if (count > 0)
            uids = pop.uidl();
    } catch (const std::exception& e) {
        m_receiveFailure = mail_msg::Error + mail_msg::ListFailed;
        ConnectionLog::instance().addInetLog(mail_msg::Error + mail_msg::ListFailed + QStringLiteral(": ")
                                             + QString::fromUtf8(e.what()));
        progress(ProgressRowFailed, mail_msg::ListFailed);
        return;
    }
    bar(0, count);
    // Used only to look up known keys; storeLetter and the rules work in transactions of their
    // own.
    kit::fb::Transaction tr(*m_env.db);
    QStringList refused;
    // Notes an oversized letter twice: in the log at once, and in `refused`, which becomes the
    // text of the closing progress row. The limit is shown in whole megabytes.
    const auto refuseLarge = [&](int n) {
        const QString text = mail_msg::LetterTooLarge.arg(n).arg(kit::mail::MaxLetterBytes / (1024 * 1024));
        refused << text;
        ConnectionLog::instance().addInetLog(text);
    };
    // POP3 numbers letters from 1 and keeps the numbers fixed for the session. DELE only marks a
    // letter, so counting upwards stays right while letters are being deleted.
    for (int n = 1; n <= count; ++n) {
        progress(ProgressRowStatus, mail_msg::Counter.arg(n).arg(count));
        bar(n, count);
        // A letter the server lists as too large is not read at all.
        if (pop.letterSize(n) > kit::mail::MaxLetterBytes) {
            refuseLarge(n);
            continue;
        }
        try {
            // The headers are enough to recognise a letter, so the whole text is fetched only for
            // new ones.
            const QByteArray head = pop.top(n);
            kit::mail::LetterHeaders h;
            kit::mail::parseHeaders(head, h);
            const QString key = LetterKey(h.messageId, uids.value(n), head);
            const qint64 stored =
                kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST WHERE EML_MSG_ID = :ID"),
                                    {{QStringLiteral("ID"), key}})
                    .asInt64();
            // Ends the lookup before the download, so this transaction is not kept open while a
            // large letter arrives.
            tr.commit();
            // A known letter is not stored again, but its age is tested again: one kept earlier
            // because it was too young may have passed the limit since.
            if (stored > 0) {
                if (ShouldDeleteOnServer(h.date))
                    pop.dele(n);
            } else {
                const QByteArray raw = pop.retr(n);
                // storeLetter returns only after its commit. If it throws, the deletion below is
                // not reached and the letter remains on the server.
                const int id = storeLetter(key, raw);
                ++m_received;
                // Only a letter that is stored and committed may leave the server.
                if (ShouldDeleteOnServer(h.date))
                    pop.dele(n);
                try {
                    ApplyMailRules(id);
                } catch (const std::exception&) {
                    // the rules keep the letter unworked; the next pass works it first
                }
            }
        } catch (const kit::mail::Pop3Error& e) {
            tr.rollback();
            // Reached when the size listed by the server was within the limit but the session
            // still refused the letter as too large while reading it.
            if (e.kind() == kit::mail::Pop3Error::TooLarge)
                refuseLarge(n);
            // Numbers and deletion marks belonged to the lost connection: the pass ends here.
            if (e.kind() == kit::mail::Pop3Error::Reconnected || e.kind() == kit::mail::Pop3Error::TooLarge)
                break;
        } catch (const std::exception&) {
            tr.rollback();   // this letter stays on the server and comes again next pass
        }
        processEvents();
    }
    // POP3 removes marked letters only when the session ends with QUIT; without this call they
    // would stay in the mailbox.
    pop.quit();
    progress(ProgressRowDone, refused.join(QStringLiteral("; ")));
    // Puts the progress bar back to empty for whatever uses it next.
    bar(0, 0);
}

// Gives every received but unworked letter one more try, oldest ID first. The ids are collected
// and the read transaction closed before any rule runs, because ApplyMailRules changes EML_WORKED,
// the very column this query selects by.
void TMailExchange::applyRulesToUnworked()
{
    QList<int> ids;
    try {
        kit::fb::Transaction tr(*m_env.db, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT ID FROM TBL_EML_LIST WHERE EML_FOLDER = 1 AND "
                                                    "EML_WORKED <> 1 ORDER BY ID"));
        while (ds->next())
            ids << ds->field(0).asInt();
    } catch (const std::exception&) {
        return;   // the receiving itself tells what is wrong with the database
    }
    for (int id : ids) {
        try {
            ApplyMailRules(id);
        } catch (const std::exception&) {
            // stays unworked for the next pass
        }
    }
}

// Writes one letter to folder 1 as unread and unworked, in its own transaction, and returns its
// new ID. The key is the caller's and is not worked out again here: a hash key was made from the
// headers as TOP returned them, and the next pass will look for that same value.
int TMailExchange::storeLetter(const QString& key, const QByteArray& raw)
{
    kit::mail::LetterHeaders h;
    kit::mail::parseHeaders(raw, h);
    // A subject sent as UTF-8 bytes without encoding comes out of the parser already decoded.
    kit::fb::Transaction tr(*m_env.db);
    // Drawn before the insert so that it can be returned. Firebird does not take generator values
    // back on rollback, so a failed insert leaves a gap in the numbers.
    const int id = int(kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_EML_LIST_ID")));
    // Address lists are joined with line breaks and then cut to 150 characters as one text. A
    // letter without a valid date gets the present time, since EML_CREATED is written for every
    // row.
    kit::fb::execute(
        tr,
        QStringLiteral("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_IMPORTANT_FLAG, EML_MSG_ID, "
                       "EML_REPLY_TO, EML_FROM, EML_TO, EML_COPY_TO, EML_HIDDEN_COPY, EML_SUBJECT, EML_CREATED, "
                       "EML_READED, EML_WORKED, EML_DATA) VALUES (:ID, 1, 0, 0, :MSG_ID, :REPLY_TO, :EFROM, :ETO, "
                       ":COPY_TO, '', :SUBJECT, :CREATED, 0, 0, :DATA)"),
        {{QStringLiteral("ID"), id},
         {QStringLiteral("MSG_ID"), key},
         {QStringLiteral("REPLY_TO"), column(h.replyTo, 150)},
         {QStringLiteral("EFROM"), column(h.from, 150)},
         {QStringLiteral("ETO"), column(h.to.join(QLatin1Char('\n')), 150)},
         {QStringLiteral("COPY_TO"), column(h.cc.join(QLatin1Char('\n')), 150)},
         {QStringLiteral("SUBJECT"), column(h.subject, 250)},
         {QStringLiteral("CREATED"), h.date.isValid() ? h.date : now()},
         {QStringLiteral("DATA"), letterText(raw)}});
    tr.commit();
    return id;
}

// Sends the stored letter MailID and returns true only when the SMTP session got to its end. It
// does not touch EML_FOLDER: the caller must move the row to folder 3, and a letter that failed
// simply stays where it is. A missing row gives false.
bool TMailExchange::SendMail(int MailID)
{
    QString to;
    QByteArray data;
    {
        // The read transaction lives in this block alone, so it is closed before the slow SMTP
        // conversation begins.
        kit::fb::Transaction tr(*m_env.db, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT EML_TO, EML_DATA FROM TBL_EML_LIST WHERE ID = :ID"),
                                 {{QStringLiteral("ID"), MailID}});
        if (!ds->next())
            return false;
        to = ds->field(0).asString();
        data = letterBytes(ds->field(1).asString());
    }
    const MailSettings s = m_env.settings ? m_env.settings() : MailSettings{};
    status(mail_msg::SmtpConnecting);
    kit::mail::SmtpLetter letter;
    // The envelope sender is the first address found in the user setting, which may hold other
    // text around it.
    letter.from = ExtractEmails(s.smtp.user).section(QLatin1Char(','), 0, 0);
    const QString recipients = ExtractEmails(to);
    // Splitting an empty string gives a list with one empty entry, not an empty list, and would
    // defeat the isEmpty test below.
    letter.recipients = recipients.isEmpty() ? QStringList() : recipients.split(QLatin1Char(','));
    letter.data = data;
    if (letter.recipients.isEmpty()) {
        status(mail_msg::SmtpRecipientRefused);
        return false;
    }
    // The callback tells of the step just passed, not the one beginning: on entering MailFrom the
    // login has succeeded, on entering RcptTo the sender was accepted, on entering Data the
    // recipients were.
    const kit::mail::SmtpResult r = kit::mail::sendLetter(s.smtp, letter, [this](kit::mail::SmtpStage stage) {
        switch (stage) {
        case kit::mail::SmtpStage::MailFrom:
            status(mail_msg::SmtpLoggedIn);
            break;
        case kit::mail::SmtpStage::RcptTo:
            status(mail_msg::SmtpSenderAccepted);
            break;
        case kit::mail::SmtpStage::Data:
            status(mail_msg::SmtpRecipientAccepted);
            break;
        default:
            break;
        }
    });
    // Here the same stage names mean the place where sending stopped, so MailFrom now stands for a
    // refused sender. Only Done is a success.
    switch (r.stage) {
    case kit::mail::SmtpStage::Done:
        return true;
    case kit::mail::SmtpStage::Connect:
    case kit::mail::SmtpStage::Login:
        status(mail_msg::SmtpLoginFailed);
        return false;
    case kit::mail::SmtpStage::MailFrom:
        status(mail_msg::SmtpSenderRefused);
        return false;
    case kit::mail::SmtpStage::RcptTo:
    case kit::mail::SmtpStage::Data:
        status(mail_msg::SmtpRecipientRefused);
        return false;
    }
    return false;
}

// Tries each letter in folder 2 once, in ID order, and returns how many went out. The ids are read
// beforehand, so no query stays open while letters are sent and moved.
int TMailExchange::sendOutbox()
{
    QList<int> ids;
    {
        kit::fb::Transaction tr(*m_env.db, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT ID FROM TBL_EML_LIST WHERE EML_FOLDER = 2 ORDER BY ID"));
        while (ds->next())
            ids << ds->field(0).asInt();
    }
    int sent = 0;
    for (int id : ids) {
        if (!SendMail(id))
            continue;   // stays in the outbox for the next pass
        // One transaction per letter: a letter that went out is recorded at once, and trouble with
        // a later one cannot put it back into the outbox.
        kit::fb::Transaction tr(*m_env.db);
        kit::fb::execute(tr, QStringLiteral("UPDATE TBL_EML_LIST SET EML_FOLDER = 3 WHERE ID = :ID"),
                         {{QStringLiteral("ID"), id}});
        tr.commit();
        ++sent;
        status(mail_msg::Working);
    }
    return sent;
}

// Moves unparked letters from folder 1 to folder 4 once they were saved more than moveToRecycled
// days ago. DATEDIFF counts calendar days and the test is strict: with 30, a letter stays on the
// 30th day after saving and moves on the 31st.
void TMailExchange::moveOldToRecycled()
{
    const MailSettings s = m_env.settings ? m_env.settings() : MailSettings{};
    kit::fb::Transaction tr(*m_env.db);
    kit::fb::execute(tr,
                     QStringLiteral("UPDATE TBL_EML_LIST SET EML_FOLDER = 4 WHERE EML_PARK_FLAG = 0 AND EML_FOLDER = 1 "
                                    "AND DATEDIFF(DAY, EML_SAVED, CURRENT_TIMESTAMP) > :DAYS"),
                     {{QStringLiteral("DAYS"), s.moveToRecycled}});
    tr.commit();
}

// --- rules -------------------------------------------------------------------------------

namespace {

// One active row of TBL_MAIL_RULES, read differently by direction. For incoming letters `from` and
// `subject` are texts to find in the letter and `dest` is the folder written to. For outgoing ones
// `from` is the recipient, `subject` the new letter's subject, `ext` the file mask and `dest` the
// folder the files are taken from.
struct Rule {
    QString from, subject, ext, dest;
    // Incoming: 1 saves attachments, 2 saves the whole letter, 3 passes attachments on as order
    // documents. Outgoing rules act on 1 only.
    int action = 0;
};

// Tests whether the file's last extension, in lower case and with its dot, contains the flag; an
// empty flag takes every file. Both "xls" and ".xls" match "Price.XLSX", because ".xlsx" contains
// them. The flag is compared as written, so it has to be in lower case.
bool extensionMatches(const QString& fileName, const QString& flag)
{
    if (flag.isEmpty())
        return true;
    const QString suffix = QFileInfo(fileName).suffix();
    // A name without an extension gives empty text, which no non-empty flag matches.
    const QString ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix.toLower();
    return ext.contains(flag);
}

// The file appears under its name whole or not at all: it is written beside under a hidden
// name of its own and renamed over the old file only once written and flushed. A program
// killed while writing leaves the hidden part, which the next save of that name replaces,
// never a cut file under the name another program may be waiting for.
bool saveFile(const QString& path, const QByteArray& data)
{
    const QFileInfo target(path);
    // The part must lie in the target's own folder, since rename works only within one file
    // system. For "order.xml" it is ".order.xml.part".
    const QString part = target.dir().filePath(QLatin1Char('.') + target.fileName() + QStringLiteral(".part"));
    QFile f(part);
    // Never returns: it removes the part and throws, so the code after each call can count on
    // success.
    const auto fail = [&] {
        f.close();
        QFile::remove(part);
        throw std::runtime_error(QStringLiteral("Не удалось записать файл %1").arg(path).toStdString());
    };
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail();
    // The order matters: flush hands Qt's buffer to the system and fsync puts it on disk, both
    // before the rename gives the file its real name.
    if (f.write(data) != data.size() || !f.flush() || ::fsync(f.handle()) != 0)
        fail();
    f.close();
    // The POSIX call replaces an existing target in one step, whereas QFile::rename refuses when
    // the target exists.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0)
        fail();
    return true;
}

} // namespace

// With a positive MailID works that one letter, whatever its EML_WORKED says; otherwise works all
// unworked letters one after another. Returns the number worked. A failure is not thrown to the
// caller: the current letter is rolled back and the count so far returned.
int TMailExchange::ApplyMailRules(int MailID)
{
    // The environment may lend its own transaction, and then the commit and rollback below act on
    // that one. Otherwise a private one is created at the first call and kept for later calls.
    kit::fb::Transaction* tr = m_env.rulesTransaction ? m_env.rulesTransaction() : nullptr;
    if (!tr) {
        if (!m_ownRulesTr)
            m_ownRulesTr = std::make_unique<kit::fb::Transaction>(*m_env.db);
        tr = m_ownRulesTr.get();
    }
    int count = 0;
    try {
        // Without a MailID the loop ends because each turn sets EML_WORKED to 1, so the next query
        // finds another letter or none.
        for (;;) {
            int id = 0;
            QString from, subject;
            QByteArray data;
            {
                auto ds = MailID > 0
                              ? kit::fb::query(*tr,
                                               QStringLiteral("SELECT ID, EML_FROM, EML_SUBJECT, EML_DATA FROM "
                                                              "TBL_EML_LIST WHERE ID = :ID"),
                                               {{QStringLiteral("ID"), MailID}})
                              : kit::fb::query(*tr, QStringLiteral("SELECT FIRST 1 ID, EML_FROM, EML_SUBJECT, EML_DATA "
                                                                   "FROM TBL_EML_LIST WHERE EML_WORKED <> 1 ORDER BY ID"));
                if (!ds->next())
                    break;
                id = ds->field(0).asInt();
                from = ds->field(1).asString();
                subject = ds->field(2).asString();
                data = letterBytes(ds->field(3).asString());
            }
            // Read again for every letter. The query gives RULE_ACTION before DEST_PATH while Rule
            // holds `dest` before `action`, hence fields 4 and 3 in swapped order below.
            std::vector<Rule> rules;
            {
                auto ds = kit::fb::query(*tr, QStringLiteral("SELECT FROM_FLAG, SUBJECT_FLAG, EXT_ATTACH_FLAG, RULE_ACTION, "
                                                             "DEST_PATH FROM TBL_MAIL_RULES WHERE ACTIVE_RULE = 1 AND "
                                                             "TYPE_RULE = 1 ORDER BY SORT_ORDER, ID"));
                while (ds->next())
                    rules.push_back({ds->field(0).asString(), ds->field(1).asString(), ds->field(2).asString(),
                                     ds->field(4).asString(), ds->field(3).asInt()});
            }
            bool parsed = false;
            kit::mail::Letter letter;
            // Parsing waits until a rule needs the attachments and is done at most once per
            // letter, however many rules ask.
            auto parse = [&] {
                if (!parsed)
                    kit::mail::parseLetter(data, letter);
                parsed = true;
            };
            for (const Rule& r : rules) {
                // Plain substring tests that respect case; an empty flag accepts every letter.
                // Both the sender and the subject have to pass.
                if (!r.from.isEmpty() && !from.contains(r.from))
                    continue;
                if (!r.subject.isEmpty() && !subject.contains(r.subject))
                    continue;
                // Set only when a file was saved, and it ends the search for rules. A rule that
                // matched but saved nothing, and any rule with action 3, lets the following rules
                // have their turn.
                bool acted = false;
                const QDir dest(r.dest);
                // A rule whose folder is empty or does not exist does nothing for actions 1 and 2,
                // and the next rule is tried. Action 3 needs no folder.
                const bool destExists = !r.dest.isEmpty() && dest.exists();
                if (r.action == 1 && destExists) {
                    parse();
                    for (const kit::mail::Attachment& a : letter.attachments) {
                        if (!extensionMatches(a.fileName, r.ext))
                            continue;
                        saveFile(dest.filePath(kit::mail::safeFileName(a.fileName)), a.data);
                        acted = true;
                    }
                } else if (r.action == 2 && destExists) {
                    // The name is day, month, year, time and a counter: a letter saved at 14:07:09
                    // ends in "_140709_1.msg", and a second one within that second in
                    // "_140709_2.msg". The counter keeps letters of the same second from replacing
                    // one another.
                    const QString stamp = now().toString(QStringLiteral("ddMMyyyy_hhmmss_"));
                    int n = 1;
                    while (QFileInfo::exists(dest.filePath(stamp + QString::number(n) + QStringLiteral(".msg"))))
                        ++n;
                    saveFile(dest.filePath(stamp + QString::number(n) + QStringLiteral(".msg")), data);
                    acted = true;
                } else if (r.action == 3) {
                    parse();
                    for (const kit::mail::Attachment& a : letter.attachments) {
                        if (!extensionMatches(a.fileName, r.ext))
                            continue;
                        // Without a writer no attachment can be taken, so this is reported once
                        // and the remaining attachments are passed over.
                        if (!m_env.writeOrderDocument) {
                            progress(ProgressNewRow, mail_msg::OrderDocumentUnavailable);
                            progress(ProgressRowFailed, QString());
                            break;
                        }
                        // A refused document (no positive order number, broken XML) is told in
                        // the protocol; it must not keep the letter unworked for ever.
                        try {
                            m_env.writeOrderDocument(a.data);
                        } catch (const std::exception& e) {
                            progress(ProgressNewRow, mail_msg::OrderDocumentRefused + kit::mail::safeFileName(a.fileName));
                            progress(ProgressRowFailed, QString::fromUtf8(e.what()));
                        }
                    }
                }
                if (acted)
                    break;
            }
            // Set even when no rule matched; otherwise the letter would be picked up again on each
            // pass.
            kit::fb::execute(*tr, QStringLiteral("UPDATE TBL_EML_LIST SET EML_WORKED = 1 WHERE ID = :ID"),
                             {{QStringLiteral("ID"), id}});
            // Committed letter by letter, so a later failure undoes only the letter being worked.
            tr->commit();
            ++count;
            if (MailID > 0)
                break;
        }
    } catch (const std::exception&) {
        // Only the database is rolled back. Files already saved for this letter remain, and the
        // letter stays unworked.
        tr->rollback();
    }
    return count;
}

// Composes a letter with one attachment, stores it in folder 2 and returns its ID. It commits the
// caller's transaction, so anything else pending in `tr` is committed along with it.
int TMailExchange::insertOutgoing(kit::fb::Transaction& tr, const QString& from, const QString& to,
                                  const QString& subject, const QString& fileName, const QByteArray& fileData)
{
    kit::mail::NewLetter n;
    n.from = from;
    n.to = {to};
    n.subject = subject;
    n.attachments << kit::mail::Attachment{fileName, fileData};
    n.date = now();
    const kit::mail::ComposedLetter c = kit::mail::composeLetter(n);
    const int id = int(kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_EML_LIST_ID")));
    kit::fb::execute(
        tr,
        QStringLiteral("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_IMPORTANT_FLAG, EML_MSG_ID, "
                       "EML_REPLY_TO, EML_FROM, EML_TO, EML_COPY_TO, EML_HIDDEN_COPY, EML_SUBJECT, EML_CREATED, "
                       "EML_READED, EML_WORKED, EML_DATA) VALUES (:ID, 2, 0, 0, :MSG_ID, '', :EFROM, :ETO, '', '', "
                       ":SUBJECT, :CREATED, 1, 0, :DATA)"),
        {{QStringLiteral("ID"), id},
         {QStringLiteral("MSG_ID"), column(c.messageId, MaxKey)},
         {QStringLiteral("EFROM"), column(from, 150)},
         {QStringLiteral("ETO"), column(to, 150)},
         {QStringLiteral("SUBJECT"), column(subject, 250)},
         {QStringLiteral("CREATED"), now()},
         {QStringLiteral("DATA"), letterText(c.data)}});
    // SendMail reads the row in a transaction of its own and would not see it before this commit.
    tr.commit();
    return id;
}

// Sends the files waiting in the folders of the outgoing rules, one letter per file, and returns
// how many went out.
int TMailExchange::RunOutgoingRules()
{
    std::vector<Rule> rules;
    {
        kit::fb::Transaction tr(*m_env.db, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT FROM_FLAG, SUBJECT_FLAG, EXT_ATTACH_FLAG, RULE_ACTION, DEST_PATH "
                                                    "FROM TBL_MAIL_RULES WHERE ACTIVE_RULE = 1 AND TYPE_RULE = 2 "
                                                    "ORDER BY SORT_ORDER, ID"));
        while (ds->next())
            rules.push_back({ds->field(0).asString(), ds->field(1).asString(), ds->field(2).asString(),
                             ds->field(4).asString(), ds->field(3).asInt()});
    }
    const MailSettings s = m_env.settings ? m_env.settings() : MailSettings{};
    int sent = 0;
    for (const Rule& r : rules) {
        if (r.action != 1 || r.dest.isEmpty() || !QDir(r.dest).exists())
            continue;
        const QDir dir(r.dest);
        // The mask is "*." plus the flag, so "xml" takes "*.xml"; here the flag is written without
        // a dot. Files go in order of name.
        const QStringList files = dir.entryList({QStringLiteral("*.") + r.ext}, QDir::Files, QDir::Name);
        bool lastSent = false;
        for (const QString& name : files) {
            const QString path = dir.filePath(name);
            QFile f(path);
            // A file that cannot be opened now is left in its folder for another pass.
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = f.readAll();
            f.close();
            kit::fb::Transaction tr(*m_env.db);
            const int id = insertOutgoing(tr, s.smtp.user, r.from, r.subject, name, bytes);
            status(mail_msg::Working);
            lastSent = SendMail(id);
            // Removed whether or not the sending worked: the committed row already holds the
            // contents, and sendOutbox retries it next pass. A file left here would be sent a
            // second time.
            QFile::remove(path);
            if (lastSent) {
                kit::fb::execute(tr, QStringLiteral("UPDATE TBL_EML_LIST SET EML_FOLDER = 3 WHERE ID = :ID"),
                                 {{QStringLiteral("ID"), id}});
                tr.commit();
                ++sent;
            }
        }
        // A rule whose last letter went out ends the outgoing rules of this pass.
        if (lastSent)
            break;
    }
    return sent;
}

// Stores a letter in folder 2 and tries to send it at once. True means it went out and was moved
// to folder 3; false means it is still queued for sendOutbox.
bool TMailExchange::QueueLetter(const QString& Subject, const QString& SendTo, const QString& BodyText,
                                const QString& AttachFile)
{
    const MailSettings s = m_env.settings ? m_env.settings() : MailSettings{};
    kit::mail::NewLetter n;
    n.from = s.smtp.user;
    n.to = {SendTo};
    n.subject = Subject;
    n.text = BodyText;
    n.date = now();
    QFile f(AttachFile);
    // Only the last part of the path becomes the attachment's name; the local folders are not
    // sent. An empty path means a letter without an attachment.
    if (!AttachFile.isEmpty() && f.open(QIODevice::ReadOnly))
        n.attachments << kit::mail::Attachment{QFileInfo(AttachFile).fileName(), f.readAll()};
    const kit::mail::ComposedLetter c = kit::mail::composeLetter(n);
    kit::fb::Transaction tr(*m_env.db);
    const int id = int(kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_EML_LIST_ID")));
    kit::fb::execute(
        tr,
        QStringLiteral("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_IMPORTANT_FLAG, EML_MSG_ID, "
                       "EML_REPLY_TO, EML_FROM, EML_TO, EML_COPY_TO, EML_HIDDEN_COPY, EML_SUBJECT, EML_CREATED, "
                       "EML_READED, EML_WORKED, EML_DATA) VALUES (:ID, 2, 0, 0, :MSG_ID, '', :EFROM, :ETO, '', '', "
                       ":SUBJECT, :CREATED, 0, 0, :DATA)"),
        {{QStringLiteral("ID"), id},
         {QStringLiteral("MSG_ID"), column(c.messageId, MaxKey)},
         {QStringLiteral("EFROM"), column(n.from, 150)},
         {QStringLiteral("ETO"), column(SendTo, 150)},
         {QStringLiteral("SUBJECT"), column(Subject, 250)},
         {QStringLiteral("CREATED"), now()},
         {QStringLiteral("DATA"), letterText(c.data)}});
    // Committed before sending, so the letter survives a failed connection and SendMail can read
    // it.
    tr.commit();
    // Uses the two-part status when the environment has one; otherwise only the short text is
    // shown and the detail is dropped.
    const auto statusWith = [this](const QString& text, const QString& detail) {
        if (m_env.statusDetail)
            m_env.statusDetail(text, detail);
        else
            status(text);
        processEvents();
    };
    // The size is that of the composed letter, headers and encoded attachment included, in whole
    // kilobytes: 1500 bytes show as 1.
    statusWith(mail_msg::Working + QLatin1Char(' '),
               QStringLiteral("Записано письмо \"%1\" для %2 размером %3Кб")
                   .arg(Subject, SendTo)
                   .arg(c.data.size() / 1024));
    // A letter the server does not take now stays queued for the next mail exchange.
    if (!SendMail(id))
        return false;
    // A new transaction, opened only after the sending, so none of this method's own is held open
    // during the SMTP conversation.
    kit::fb::Transaction done(*m_env.db);
    kit::fb::execute(done, QStringLiteral("UPDATE TBL_EML_LIST SET EML_FOLDER = 3 WHERE ID = :ID"),
                     {{QStringLiteral("ID"), id}});
    done.commit();
    statusWith(mail_msg::Working + QStringLiteral(" Velmora"), QStringLiteral("Отправлено письмо для ") + SendTo);
    return true;
}
