// Receiving mail under SIGKILL: a child process (this program re-run for one test) receives a
// mailbox of letters with attachments from the real mail servers (tests/mail_servers.h), with
// an incoming rule that saves the attachments to a folder, and is killed at seeded random
// moments. Afterwards every letter is either stored whole or still on the server, never a
// half letter, never a letter lost, and no saved attachment is cut; the next pass (the program
// started again) stores the rest, works every letter through the rules and empties the server.
#include "../db/db_fixture.h"
#include "../kill_harness.h"
#include "mail_servers.h"

#include "exchange/MailExchange.h"
#include "kit/fb/fb.h"
#include "kit/mail/mime.h"
#include "kit/text/codepage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int kLetters = 12;

QByteArray attachmentBytes(int n)
{
    QByteArray data;
    data.reserve(200 * 1024);
    for (int i = 0; data.size() < 200 * 1024; ++i)
        data += QByteArray::number(n) + ';' + QByteArray::number(i) + ";Анальгин 0,5 №10;12,50\r\n";
    return data;
}

QString fileName(int n) { return QStringLiteral("price%1.csv").arg(n); }
QByteArray messageId(int n) { return "kill-" + QByteArray::number(n) + "@example.ru"; }

// Letter n: an old letter (the program deletes it from the server once stored) with one attachment.
QByteArray letterBytes(int n)
{
    kit::mail::NewLetter l;
    l.from = QStringLiteral("sklad@example.ru");
    l.to = {QStringLiteral("apteka@example.ru")};
    l.subject = QStringLiteral("Прайс %1").arg(n);
    l.text = QStringLiteral("см. вложение");
    l.attachments = {{fileName(n), attachmentBytes(n)}};
    return mailtest::withMessageId(kit::mail::composeLetter(l).data, messageId(n));
}

MailSettings settingsFrom(int pop3Port, const QString& caFile)
{
    MailSettings s;
    s.pop3 = mailtest::testAccount(pop3Port, caFile, true);
    s.delMailOldest = 0;   // every stored letter leaves the server
    return s;
}

class MailKill : public mailtest::ServersSuite<> {
protected:
    // The letters' bytes as they lie in the mailbox now, by Message-Id.
    QMap<QByteArray, QByteArray> onServer() const
    {
        QMap<QByteArray, QByteArray> out;
        for (const char* sub : {"/home/Maildir/new", "/home/Maildir/cur"}) {
            QDir d(servers->folder() + QString::fromLatin1(sub));
            for (const QFileInfo& f : d.entryInfoList(QDir::Files)) {
                QFile file(f.filePath());
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray bytes = file.readAll();
                for (int n = 1; n <= kLetters; ++n)
                    if (bytes.contains("<" + messageId(n) + ">"))
                        out.insert(messageId(n), bytes);
            }
        }
        return out;
    }

    // Every stored letter is whole; every letter is stored or on the server; every saved
    // attachment is whole. After a finished pass: all stored, worked and gone from the server.
    void check(const QString& path, bool finished, const std::string& what)
    {
        SCOPED_TRACE(what);
        const QMap<QByteArray, QByteArray> server = onServer();
        kit::fb::Database db;
        db.attach({path});
        int stored = 0;
        {
            kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
            for (int n = 1; n <= kLetters; ++n) {
                auto ds = kit::fb::query(tr, QStringLiteral("SELECT EML_DATA, EML_WORKED FROM TBL_EML_LIST WHERE "
                                                            "EML_MSG_ID = :ID"),
                                         {{QStringLiteral("ID"), QString::fromLatin1(messageId(n))}});
                int rows = 0;
                while (ds->next()) {
                    ++rows;
                    EXPECT_EQ(kit::toCp1251(ds->field(0).asString()), letters[n - 1]) << "letter " << n << " is cut";
                    if (finished) {
                        EXPECT_EQ(ds->field(1).asInt(), 1) << "letter " << n << " not worked";
                    }
                }
                EXPECT_LE(rows, 1) << "letter " << n << " stored twice";
                stored += rows;
                if (rows == 0) {
                    EXPECT_TRUE(server.contains(messageId(n))) << "letter " << n << " lost";
                }
            }
        }
        db.detach();
        for (const QByteArray& bytes : server)
            EXPECT_TRUE(letters.contains(bytes)) << "a letter on the server changed";
        // A saved attachment is there whole under its own name, or not at all; a killed write
        // leaves only its hidden part, which the next pass's write of that name replaces.
        for (const QFileInfo& f : QDir(dest.path()).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (!finished && f.fileName().startsWith(u'.') && f.fileName().endsWith(QStringLiteral(".part")))
                continue;
            bool whole = false;
            for (int n = 1; n <= kLetters; ++n)
                if (f.fileName() == fileName(n)) {
                    QFile file(f.filePath());
                    whole = file.open(QIODevice::ReadOnly) && file.readAll() == attachmentBytes(n);
                }
            EXPECT_TRUE(whole) << f.fileName().toStdString() << " is not a whole attachment";
        }
        if (finished) {
            for (int n = 1; n <= kLetters; ++n)
                EXPECT_TRUE(QFile::exists(dest.filePath(fileName(n)))) << "attachment " << n << " not saved";
            EXPECT_EQ(stored, kLetters);
            EXPECT_TRUE(server.isEmpty());
        }
    }

    QList<QByteArray> letters;
    QTemporaryDir dest;
};

// A pass of the program on `db` with the settings of the environment.
void receiveOnce(kit::fb::Database& db)
{
    const MailSettings s = settingsFrom(qEnvironmentVariableIntValue("VELMORA_MAIL_KILL_POP3"),
                                        qEnvironmentVariable("VELMORA_MAIL_KILL_CA"));
    MailEnvironment env;
    env.db = &db;
    env.settings = [s] { return s; };
    TMailExchange mail(std::move(env));
    mail.MailExchange(true, false);
}

TEST_F(MailKill, ALetterIsStoredWholeOrStaysOnTheServer)
{
    ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
    ASSERT_TRUE(dest.isValid());
    for (int n = 1; n <= kLetters; ++n)
        letters << letterBytes(n);
    qputenv("VELMORA_MAIL_KILL_POP3", QByteArray::number(servers->pop3Port));
    qputenv("VELMORA_MAIL_KILL_CA", servers->caFile().toUtf8());
    struct Unset {
        ~Unset()
        {
            qunsetenv("VELMORA_MAIL_KILL_POP3");
            qunsetenv("VELMORA_MAIL_KILL_CA");
        }
    } unset;
    const QString path = dbtest::tempDir().filePath(QStringLiteral("mail-kill.fdb"));
    // No attachment of this process is open on the file while a child works on it: an
    // embedded engine that shares the file with a process killed inside the engine's lock
    // table could wait on it for ever.
    killtest::killAtRandomMoments(
        QStringLiteral("MailKillChild.ReceivesUntilKilled"),
        [&](const QString& p) {
            QFile::remove(p);
            ASSERT_TRUE(QFile::copy(dbtest::createdDatabase(), p));
            QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
            kit::fb::Database db;
            db.attach({p});
            kit::fb::Transaction tr(db);
            kit::fb::execute(tr,
                             QStringLiteral("INSERT INTO TBL_MAIL_RULES (ID, ACTIVE_RULE, SORT_ORDER, NAME_RULE, "
                                            "IS_LAST_RULE, FROM_FLAG, SUBJECT_FLAG, EXT_ATTACH_FLAG, RULE_ACTION, "
                                            "DEST_PATH, TYPE_RULE) VALUES (GEN_ID(GEN_TBL_MAIL_RULES_ID, 1), 1, 1, "
                                            "'прайсы', 0, '', '', '.csv', 1, :D, 1)"),
                             {{QStringLiteral("D"), dest.path()}});
            tr.commit();
            db.detach();
            for (const QString& f : QDir(dest.path()).entryList(QDir::Files | QDir::Hidden))
                QFile::remove(dest.filePath(f));
            servers->clearMailbox();
            for (const QByteArray& l : letters)
                servers->addLetter(l);
        },
        [&](const QString& p, bool finished, const std::string& what) {
            check(p, finished, what);
            if (finished || ::testing::Test::HasFatalFailure())
                return;
            // The program started again: its next pass brings everything in.
            {
                kit::fb::Database db;
                db.attach({p});
                receiveOnce(db);
                db.detach();
            }
            check(p, true, what + ", then a pass of the restarted program");
        },
        path);
}

// The child of the test above: one receiving pass, killed somewhere on the way.
TEST(MailKillChild, ReceivesUntilKilled)
{
    const QString path = killtest::childDatabase();
    if (path.isEmpty())
        GTEST_SKIP() << "run by MailKill.ALetterIsStoredWholeOrStaysOnTheServer";
    kit::fb::Database db;
    db.attach({path});
    killtest::ready();
    receiveOnce(db);
    killtest::done();
}

} // namespace
