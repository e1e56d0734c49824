// Real mail servers for the mail tests: dovecot (POP3 with STLS, and submission with AUTH from
// the same password file) relaying to postfix's smtp-sink, started on free loopback ports with
// a configuration in a temporary folder. The TLS certificate is made by openssl for the test
// and signed by a CA of its own, whose file the clients are given: certificate checks stay on.
//
// The Maildir the POP3 server reads is filled by the test (addLetter); smtp-sink dumps every
// transaction it accepts into dumpFolder() (envelope as X-Mail-Args / X-Rcpt-Args lines, then
// the bytes). restartSink() restarts it with refusals ("-f mail", "-f rcpt", "-f data").
#pragma once

#include <gtest/gtest.h>

#include "kit/mail/mail_account.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mailtest {

inline const QString User = QStringLiteral("apteka@example.ru");
inline const QString Password = QStringLiteral("Secret-1");

// A loopback port nobody listens on right now.
inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

inline bool portOpen(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

inline bool waitForPort(int port, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (portOpen(port))
            return true;
        QThread::msleep(50);
    }
    return false;
}

inline bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class MailServers {
public:
    // Empty on success, else what is missing or failed (the tests fail with it: a machine
    // without the servers cannot vouch for the mail code).
    QString start()
    {
        for (const char* tool : {"dovecot", "smtp-sink", "openssl"})
            if (findTool(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("%1 is not installed (scripts/install-deps adds dovecot-pop3d, "
                                      "dovecot-submissiond and postfix)").arg(QString::fromLatin1(tool));
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString t = m_dir.path();
        ::chmod(QFile::encodeName(t).constData(), 0755);   // the dovecot users read the configuration
        if (::geteuid() == 0) {
            if (passwd* pw = ::getpwnam("nobody")) {
                m_uid = int(pw->pw_uid);
                m_gid = int(pw->pw_gid);
            }
        } else {
            m_uid = int(::getuid());
            m_gid = int(::getgid());
        }
        QDir(t).mkpath(QStringLiteral("run"));
        QDir(t).mkpath(QStringLiteral("state"));
        QDir(t).mkpath(QStringLiteral("dump"));
        for (const char* sub : {"home/Maildir/new", "home/Maildir/cur", "home/Maildir/tmp"})
            QDir(t).mkpath(QString::fromLatin1(sub));
        for (const char* p : {"home", "home/Maildir", "home/Maildir/new", "home/Maildir/cur", "home/Maildir/tmp", "dump"})
            own(t + QLatin1Char('/') + QString::fromLatin1(p));
        if (!makeCertificates(t))
            return QStringLiteral("openssl could not make the test certificates");
        write(t + QStringLiteral("/passwd"), (User + QStringLiteral(":{PLAIN}") + Password + QLatin1Char('\n')).toUtf8());
        pop3Port = freePort();
        submissionPort = freePort();
        sinkPort = freePort();
        write(t + QStringLiteral("/dovecot.conf"), config(t).toUtf8());
        QString err = restartSink({});
        if (!err.isEmpty())
            return err;
        m_dovecot.setProcessChannelMode(QProcess::MergedChannels);
        m_dovecot.start(findTool(QStringLiteral("dovecot")),
                        {QStringLiteral("-F"), QStringLiteral("-c"), t + QStringLiteral("/dovecot.conf")});
        if (!m_dovecot.waitForStarted(10000) || !waitForPort(pop3Port) || !waitForPort(submissionPort))
            return QStringLiteral("dovecot did not start: ") + QString::fromLocal8Bit(m_dovecot.readAll()) +
                   QString::fromUtf8(readFile(t + QStringLiteral("/dovecot.log")));
        return {};
    }

    // Restarts smtp-sink with extra options (e.g. {"-f", "rcpt"}).
    QString restartSink(const QStringList& extra)
    {
        stopProcess(m_sink);
        QStringList args;
        if (::geteuid() == 0)
            args << QStringLiteral("-u") << QStringLiteral("nobody");
        args << QStringLiteral("-d") << m_dir.path() + QStringLiteral("/dump/m") << extra
             << QStringLiteral("127.0.0.1:%1").arg(sinkPort) << QStringLiteral("10");
        m_sink.setProcessChannelMode(QProcess::MergedChannels);
        m_sink.start(findTool(QStringLiteral("smtp-sink")), args);
        if (!m_sink.waitForStarted(10000) || !waitForPort(sinkPort))
            return QStringLiteral("smtp-sink did not start: ") + QString::fromLocal8Bit(m_sink.readAll());
        return {};
    }

    ~MailServers()
    {
        stopProcess(m_dovecot);
        stopProcess(m_sink);
    }

    // Puts a letter into the mailbox (a new letter for the next POP3 session).
    void addLetter(const QByteArray& bytes)
    {
        const QString path = m_dir.path() + QStringLiteral("/home/Maildir/new/%1.test%2").arg(++m_seq).arg(::getpid());
        write(path, bytes);
        own(path);
    }
    // Empties the mailbox.
    void clearMailbox()
    {
        for (const char* sub : {"/home/Maildir/new", "/home/Maildir/cur"}) {
            QDir d(m_dir.path() + QString::fromLatin1(sub));
            for (const QString& f : d.entryList(QDir::Files))
                d.remove(f);
        }
    }
    int lettersOnServer() const
    {
        const QString base = m_dir.path() + QStringLiteral("/home/Maildir/");
        return int(QDir(base + QStringLiteral("new")).entryList(QDir::Files).size() +
                   QDir(base + QStringLiteral("cur")).entryList(QDir::Files).size());
    }
    // The transactions smtp-sink accepted, oldest first.
    QList<QByteArray> dumps() const
    {
        QList<QByteArray> out;
        QDir d(m_dir.path() + QStringLiteral("/dump"));
        for (const QFileInfo& f : d.entryInfoList(QDir::Files, QDir::Time | QDir::Reversed))
            out << readFile(f.filePath());
        return out;
    }
    void clearDumps()
    {
        QDir d(m_dir.path() + QStringLiteral("/dump"));
        for (const QString& f : d.entryList(QDir::Files))
            d.remove(f);
    }
    QString caFile() const { return m_dir.path() + QStringLiteral("/ca.pem"); }
    QString folder() const { return m_dir.path(); }

    int pop3Port = 0;
    int submissionPort = 0;
    int sinkPort = 0;

private:
    static QString findTool(const QString& name)
    {
        return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                     QStringLiteral("/sbin"), QStringLiteral("/bin")});
    }
    static void stopProcess(QProcess& p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(2000);
        }
    }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void own(const QString& path) const
    {
        if (::geteuid() == 0)
            (void)::chown(QFile::encodeName(path).constData(), uid_t(m_uid), gid_t(m_gid));
    }
    bool makeCertificates(const QString& t) const
    {
        const QString ssl = findTool(QStringLiteral("openssl"));
        write(t + QStringLiteral("/ext.cnf"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        return run(ssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", t + "/ca.key", "-out",
                         t + "/ca.pem", "-days", "2", "-subj", "/CN=Velmora test CA"}) &&
               run(ssl, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", t + "/key.pem", "-out", t + "/srv.csr",
                         "-subj", "/CN=localhost"}) &&
               run(ssl, {"x509", "-req", "-in", t + "/srv.csr", "-CA", t + "/ca.pem", "-CAkey", t + "/ca.key",
                         "-CAcreateserial", "-out", t + "/cert.pem", "-days", "2", "-extfile", t + "/ext.cnf"});
    }
    QString config(const QString& t) const
    {
        return QStringLiteral(R"(base_dir = %1/run
state_dir = %1/state
instance_name = velmora-mailtest-%2
protocols = pop3 submission
listen = 127.0.0.1
log_path = %1/dovecot.log
ssl = yes
ssl_cert = <%1/cert.pem
ssl_key = <%1/key.pem
disable_plaintext_auth = no
auth_mechanisms = plain login
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u %1/passwd
}
userdb {
  driver = static
  args = uid=%3 gid=%4 home=%1/home
}
mail_location = maildir:%1/home/Maildir
first_valid_uid = 1
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = %5
  }
  inet_listener pop3s {
    port = 0
  }
}
service submission-login {
  inet_listener submission {
    address = 127.0.0.1
    port = %6
  }
}
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = 0
  }
}
submission_relay_host = 127.0.0.1
submission_relay_port = %7
submission_relay_trusted = yes
hostname = localhost
default_internal_user = dovecot
default_login_user = dovenull
)")
            .arg(t)
            .arg(pop3Port)
            .arg(m_uid)
            .arg(m_gid)
            .arg(pop3Port)
            .arg(submissionPort)
            .arg(sinkPort);
    }

    QTemporaryDir m_dir;
    QProcess m_dovecot;
    QProcess m_sink;
    int m_uid = 65534;
    int m_gid = 65534;
    int m_seq = 0;
};

// The test user's account on one of the servers' ports, checked against the servers' CA.
inline kit::mail::Account testAccount(int port, const QString& caFile, bool startTls)
{
    kit::mail::Account a;
    a.host = QStringLiteral("localhost");
    a.port = port;
    a.user = User;
    a.password = Password;
    a.startTls = startTls;
    a.caFile = caFile;
    a.timeoutMs = 20000;
    return a;
}

// A letter's bytes with its Message-Id replaced, so that a test can find it on the server and
// in the database by a name of its own.
inline QByteArray withMessageId(QByteArray data, const QByteArray& messageId)
{
    const qsizetype at = data.indexOf("Message-Id: <");
    const qsizetype end = data.indexOf(">", at);
    return data.replace(at, end - at + 1, "Message-Id: <" + messageId + ">");
}

// A test suite with one set of mail servers: started before its first test, stopped after its
// last. A test checks `startError` first (empty when the servers run).
template <class Base = ::testing::Test>
class ServersSuite : public Base {
protected:
    static void SetUpTestSuite()
    {
        servers = new MailServers;
        startError = servers->start();
    }
    static void TearDownTestSuite()
    {
        delete servers;
        servers = nullptr;
    }
    static inline MailServers* servers = nullptr;
    static inline QString startError;
};

} // namespace mailtest
