// A real Firebird server for the tests, started by the test program itself: its own process
// on a free loopback port with a configuration folder, security database, lock folder and
// data folder of its own. It never touches a system service or port 3050. It starts on
// first use and stops when the test program ends (and dies with it if the program crashes).
//
// Tests that use it carry "OnFbServer" in their full name: ctest runs them as one test per
// test program, so each program starts one server, not one per test.
#pragma once

#include "test_paths.h"
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <cstdlib>
#include <arpa/inet.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fbtest {

// The program's default SYSDBA password: start-up then needs no extra values to log in.
inline constexpr char kServerPassword[] = "plumtiger";

// A folder where no new file may be made while the guard lives. Permission bits alone do
// not stop root (the tests run as root in CI): then the folder is also made immutable.
class DenyWrites {
public:
    explicit DenyWrites(const QString& folder) : m_path(QFile::encodeName(folder))
    {
        ::chmod(m_path.constData(), 0555);
        if (::geteuid() == 0)
            m_immutable = setImmutable(true);
    }
    ~DenyWrites()
    {
        if (m_immutable)
            setImmutable(false);
        ::chmod(m_path.constData(), 0755);
    }
    DenyWrites(const DenyWrites&) = delete;
    DenyWrites& operator=(const DenyWrites&) = delete;

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QByteArray m_path;
    bool m_immutable = false;
};

// A loopback port that nothing listens on now (the system picks it).
inline int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

inline bool loopbackPortAnswers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(quint16(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

class Server {
public:
    static Server& instance()
    {
        static Server server;
        return server;
    }

    int port() const { return m_port; }
    // The connection string of a file through this server.
    QString dsn(const QString& path) const { return QStringLiteral("127.0.0.1/%1:%2").arg(m_port).arg(path); }
    QString serviceManager() const { return QStringLiteral("127.0.0.1/%1:service_mgr").arg(m_port); }
    // A folder for database files that this server works on.
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    pid_t pid() const { return m_pid; }

    // Makes a file or folder the server's own (when the server runs as another user).
    void handOver(const QString& path) const
    {
        if (m_uid != uid_t(-1))
            ::chown(QFile::encodeName(path).constData(), m_uid, m_gid);
    }

    ~Server() { stop(); }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            QThread::msleep(25);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // Ends the server at once, as a crash or a switched-off server machine would: the
    // connections of its clients break in the middle of whatever they do.
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // Starts the server again on the same port and files after stop() or kill().
    void restart()
    {
        if (m_pid <= 0)
            start();
    }

private:
    static constexpr const char* kPrefix = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
    static constexpr const char* kServerBinary = "/usr/sbin/firebird";
    static constexpr const char* kIsql = "/usr/bin/isql-fb";
    static constexpr const char* kSecuritySql = "/usr/share/firebird/3.0/security.sql";

    Server()
    {
        // A missing server package is a failure of the test, never a reason to skip it.
        for (const char* file : {kServerBinary, kIsql, kSecuritySql})
            if (!QFileInfo::exists(QLatin1String(file)))
                fail(QStringLiteral("%1 is missing: install the package firebird3.0-server (scripts/install-deps)")
                         .arg(QLatin1String(file)));
        if (!m_dir.isValid())
            fail(QStringLiteral("cannot make a temporary folder"));
        for (const char* sub : {"root", "root/intl", "data", "lock"})
            QDir().mkpath(m_dir.filePath(QLatin1String(sub)));
        m_port = freePort();
        writeConfiguration();
        makeSecurityDatabase();
        // Run as root, the tests start the server as the user the package made for it, as the
        // system service runs: it may then use only what is handed over to it (handOver()).
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("firebird");
            if (!pw)
                fail(QStringLiteral("the user firebird is missing: install the package firebird3.0-server"));
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
            ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
            for (const char* sub : {"root", "root/intl", "root/intl/libfbintl.so", "root/firebird.conf",
                                    "root/databases.conf", "data", "data/security3.fdb", "lock"})
                handOver(m_dir.filePath(QLatin1String(sub)));
        }
        start();
    }

    [[noreturn]] static void fail(const QString& why)
    {
        std::fprintf(stderr, "Firebird test server: %s\n", why.toLocal8Bit().constData());
        // Every test that needs the server fails; there is nothing to run them against.
        std::fflush(stderr);
        throw std::runtime_error(("Firebird test server: " + why).toStdString());
    }

    QString root() const { return m_dir.filePath(QStringLiteral("root")); }
    QString securityDatabase() const { return m_dir.filePath(QStringLiteral("data/security3.fdb")); }

    static int freePort()
    {
        const int port = fbtest::freeLoopbackPort();
        if (port <= 0)
            fail(QStringLiteral("no free loopback port"));
        return port;
    }

    void writeConfiguration()
    {
        const QString prefix = QLatin1String(kPrefix);
        for (const char* entry : {"plugins.conf", "plugins", "lib", "firebird.msg", "UDF"})
            QFile::link(prefix + u'/' + QLatin1String(entry), root() + u'/' + QLatin1String(entry));
        // The character set module is refused through a symbolic link: a hard link or a copy.
        const QString intl = root() + QStringLiteral("/intl/");
        QFile::link(prefix + QStringLiteral("/intl/fbintl.conf"), intl + QStringLiteral("fbintl.conf"));
        if (::link(QFile::encodeName(prefix + QStringLiteral("/intl/libfbintl.so")).constData(),
                   QFile::encodeName(intl + QStringLiteral("libfbintl.so")).constData()) != 0)
            QFile::copy(prefix + QStringLiteral("/intl/libfbintl.so"), intl + QStringLiteral("libfbintl.so"));

        const QByteArray conf = QStringLiteral("ServerMode = Super\n"
                                               "RemoteServicePort = %1\n"
                                               "RemoteBindAddress = 127.0.0.1\n"
                                               "SecurityDatabase = %2\n"
                                               "AuthServer = Srp\n"
                                               "UdfAccess = None\n")
                                    .arg(m_port)
                                    .arg(securityDatabase())
                                    .toUtf8()
                                // Settings a test program asks for besides these (the load run
                                // of a chain's office: its page cache), ';'-separated.
                                + qgetenv("VELMORA_FB_SERVER_CONF").replace(';', '\n') + '\n';
        write(root() + QStringLiteral("/firebird.conf"), conf);
        write(root() + QStringLiteral("/databases.conf"), QByteArray());
    }

    static void write(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            fail(QStringLiteral("cannot write %1").arg(path));
    }

    // The environment of the server and of the tools that prepare it: never the program's own.
    QProcessEnvironment serverEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FIREBIRD"), root());
        env.insert(QStringLiteral("FIREBIRD_LOCK"), m_dir.filePath(QStringLiteral("lock")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        env.remove(QStringLiteral("ISC_USER"));
        env.remove(QStringLiteral("ISC_PASSWORD"));
        return env;
    }

    void isql(const QStringList& args, const QByteArray& input) const
    {
        QProcess p;
        p.setProcessEnvironment(serverEnvironment());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QLatin1String(kIsql), args);
        if (!p.waitForStarted(30000))
            fail(QStringLiteral("isql-fb does not start"));
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            fail(QStringLiteral("isql-fb failed: %1").arg(QString::fromLocal8Bit(p.readAll())));
    }

    // The security database with the known SYSDBA password, made like the package makes its
    // own and kept in the build folder for the next test programs.
    void makeSecurityDatabase()
    {
        QFile sql{QString::fromLatin1(kSecuritySql)};
        if (!sql.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read %1").arg(QLatin1String(kSecuritySql)));
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(sql.readAll() + kServerPassword, QCryptographicHash::Sha1).toHex().left(16));
        const QString cacheDir = (testpaths::binaryDir() + QStringLiteral("/test-databases"));
        QDir().mkpath(cacheDir);
        const QString cached = cacheDir + QStringLiteral("/security-") + hash + QStringLiteral(".fdb");
        const QString target = securityDatabase();
        if (!QFile::exists(cached)) {
            isql({QStringLiteral("-q")}, QStringLiteral("CREATE DATABASE '%1';\n").arg(target).toUtf8());
            isql({QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-i"),
                  QLatin1String(kSecuritySql), target},
                 {});
            isql({QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), target},
                 QStringLiteral("CREATE OR ALTER USER SYSDBA PASSWORD '%1' USING PLUGIN Srp;\nCOMMIT;\n")
                     .arg(QLatin1String(kServerPassword))
                     .toUtf8());
            const QString part = cached + QStringLiteral(".%1").arg(::getpid());
            if (QFile::copy(target, part) && !QFile::rename(part, cached))
                QFile::remove(part);
        } else if (!QFile::copy(cached, target)) {
            fail(QStringLiteral("cannot copy %1").arg(cached));
        }
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    }

    void start()
    {
        const QProcessEnvironment env = serverEnvironment();
        QList<QByteArray> envBytes;
        for (const QString& kv : env.toStringList())
            envBytes << kv.toLocal8Bit();
        std::vector<char*> envp;
        for (QByteArray& kv : envBytes)
            envp.push_back(kv.data());
        envp.push_back(nullptr);
        const QByteArray log = QFile::encodeName(m_dir.filePath(QStringLiteral("server.log")));
        const pid_t parent = ::getpid();
        const uid_t uid = m_uid;
        const gid_t gid = m_gid;

        m_pid = ::fork();
        if (m_pid < 0)
            fail(QStringLiteral("fork failed"));
        if (m_pid == 0) {
            const int fd = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                ::close(fd);
            }
            ::setsid();
            if (uid != uid_t(-1) && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
                ::_exit(126);
            // The server goes when the test program goes, however it ends (set after the change of
            // user, which clears it).
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            char* argv[] = {const_cast<char*>(kServerBinary), nullptr};
            ::execve(kServerBinary, argv, envp.data());
            ::_exit(127);
        }

        // Ready when the port takes connections.
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                QFile f(QString::fromLocal8Bit(log));
                f.open(QIODevice::ReadOnly);
                fail(QStringLiteral("the server ended at start: %1").arg(QString::fromLocal8Bit(f.readAll())));
            }
            if (fbtest::loopbackPortAnswers(m_port))
                return;
            QThread::msleep(50);
        }
        stop();
        fail(QStringLiteral("the server does not listen on port %1").arg(m_port));
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/velmora-fbserver-XXXXXX")};
    int m_port = 0;
    pid_t m_pid = -1;
    uid_t m_uid = uid_t(-1);
    gid_t m_gid = gid_t(-1);
};

} // namespace fbtest
