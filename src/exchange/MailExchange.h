// The mail of the exchange module: receiving the mailbox's letters by POP3 into TBL_EML_LIST,
// sending the outbox by SMTP, the incoming rules run on each new letter and the outgoing rules
// that turn files of a folder into letters.
//
// Every letter, received or made here, is one row of TBL_EML_LIST: EML_FOLDER 1 inbox,
// 2 outbox, 3 sent, 4 recycle bin; EML_DATA the letter's bytes (read as Windows-1251 text,
// which maps every byte to one character and back).
#pragma once

#include "kit/mail/mail_account.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class ProgramSettings;
class CommandLineList;

namespace kit::fb {
class Database;
class Transaction;
}

namespace mail_msg {
inline const QString CheckMail = QStringLiteral("Проверка почты");
// The first letter is a Latin c.
inline const QString Connecting = QStringLiteral("c") + QStringLiteral("оединение с сервером");
inline const QString Connected = QStringLiteral("соединение установлено ");
inline const QString Counter = QStringLiteral(" %1 из %2");
inline const QString LoginFailed = QStringLiteral("при подключении к почтовому серверу");
inline const QString ListFailed = QStringLiteral("при получении списка писем с сервера");
inline const QString SmtpConnecting = QStringLiteral("Попытка подключиться к почтовому серверу");
inline const QString SmtpLoginFailed = QStringLiteral("Не могу подключиться с указанными данными");
inline const QString SmtpLoggedIn = QStringLiteral("Успешно подключились к почтовому серверу");
inline const QString SmtpSenderRefused = QStringLiteral("Неизвестный отправитель");
inline const QString SmtpSenderAccepted = QStringLiteral("Успешно проверили адрес отправителя");
inline const QString SmtpRecipientRefused = QStringLiteral("Не могу отправить письмо");
inline const QString SmtpRecipientAccepted = QStringLiteral("Успешно проверили адрес получателя");
inline const QString NewLetters = QStringLiteral("Новых писем - ");
// A letter over the size the program takes: it stays on the server, the others are received.
inline const QString LetterTooLarge = QStringLiteral("письмо %1 не получено: оно больше %2 МБ и оставлено на сервере");
inline const QString NotReceived = QStringLiteral("Почта не получена: ");
inline const QString Error = QStringLiteral("ошибка ");
inline const QString SentLetters = QStringLiteral("Отправлено писем - ");
inline const QString Working = QStringLiteral("Работа с почтой");
inline const QString OrderDocumentUnavailable =
    QStringLiteral("Запись заявки из письма: недоступно в этой версии программы");
inline const QString OrderDocumentRefused = QStringLiteral("Запись заявки из письма: ");
}  // namespace mail_msg

// The mailbox settings as they stand at the moment of use.
struct MailSettings {
    kit::mail::Account pop3;        // host, ports, user, password, STLS, CA file
    kit::mail::Account smtp;
    bool noDeleteEml = false;       // Email/NoDeleteEml
    int delMailOldest = 10;         // Params/DelMailOldest
    int moveToRecycled = 10;        // Params/MoveToRecycled
};

// The live settings of the program; the ports and the CA file from the hidden keys
// Params/EMailPop3Port, EMailSmtpPort and EMailCAFile (the command line first, then the store).
MailSettings ProgramMailSettings(const ProgramSettings& settings, const CommandLineList& commandLine);

struct MailEnvironment {
    kit::fb::Database* db = nullptr;
    std::function<MailSettings()> settings;
    std::function<void(int kind, const QString& text)> progress;   // protocol rows (ConnectProgressKind)
    std::function<void(int position, int maximum)> progressRange;  // the main progress bar
    std::function<void(const QString& text)> status;                // the main window's status line
    // The status line with a detail for the status protocol; empty: `status` with the text alone.
    std::function<void(const QString& text, const QString& detail)> statusDetail;
    std::function<void()> processEvents;
    std::function<QDateTime()> now;                                 // default: the current time
    // The rules transaction of the exchange module (TrWorkEMLRules); null: one of its own.
    std::function<kit::fb::Transaction*()> rulesTransaction;
    // Writes an attached order document into the order table in a transaction of its own
    // (rule action 3, WriteOrderDocument); raises when it refuses the document. Empty: the
    // action is stored but not acted on, and says so in the protocol.
    std::function<void(const QByteArray& xml)> writeOrderDocument;
};

class TMailExchange {
public:
    explicit TMailExchange(MailEnvironment env);
    ~TMailExchange();

    // One mail pass: receive and/or send, then the recycle move. Counts of the last pass:
    // receivedCount() the letters stored, sentCount() the letters the server accepted.
    void MailExchange(bool Receive, bool Send);
    // Sends one stored letter; true when the server accepted it. Its folder is the caller's.
    bool SendMail(int MailID);
    // Whether a received letter of that date is removed from the server.
    bool ShouldDeleteOnServer(const QDateTime& MessageDate) const;
    // The e-mail addresses of a text joined with ",".
    static QString ExtractEmails(const QString& Text);
    // The incoming rules on one letter (MailID > 0) or on every unworked letter (0); the
    // number of letters gone through.
    int ApplyMailRules(int MailID);
    // A letter made here (Windows-1251, the mailbox user as sender, the file attached when it
    // exists) stored in the outbox and sent at once; true when the server accepted it (the
    // letter then moves to the sent folder, else it waits in the outbox for the next pass).
    // The mail function of the scripts and the mailed order copies use it.
    bool QueueLetter(const QString& Subject, const QString& SendTo, const QString& BodyText, const QString& AttachFile);
    // The outgoing rules; the number of letters the server accepted.
    int RunOutgoingRules();

    int receivedCount() const { return m_received; }
    // Why the last pass could not receive ("ошибка при подключении к почтовому серверу", ...);
    // empty when the mailbox was read.
    QString receiveFailure() const { return m_receiveFailure; }
    int sentCount() const { return m_sent; }

    // The key a letter is stored under: its Message-ID (trimmed, at most 150 characters); a
    // letter without one is keyed by the server's unique id, or else a digest of its headers,
    // so that it is neither taken for a stored letter nor deleted unread.
    static QString LetterKey(const QString& messageId, const QByteArray& uidl, const QByteArray& headers);

private:
    void receive();
    // The incoming rules on every inbox letter still unworked.
    void applyRulesToUnworked();
    int sendOutbox();
    void moveOldToRecycled();
    int storeLetter(const QString& key, const QByteArray& raw);
    int insertOutgoing(kit::fb::Transaction& tr, const QString& from, const QString& to, const QString& subject,
                       const QString& fileName, const QByteArray& fileData);
    void progress(int kind, const QString& text) const;
    void status(const QString& text) const;
    void processEvents() const;
    QDateTime now() const;

    MailEnvironment m_env;
    std::unique_ptr<kit::fb::Transaction> m_ownRulesTr;
    int m_received = 0;
    QString m_receiveFailure;
    int m_sent = 0;
};
