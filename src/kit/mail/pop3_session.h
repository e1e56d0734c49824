// A POP3 session on libcurl: one connection for the whole session.
//
// Every command runs on the connection the first command opened. Should libcurl have had to
// open another connection (the server dropped the first), the command fails with
// Pop3Error::Reconnected: letter numbers and pending deletions belong to the connection that
// listed them, so a caller must not go on with DELE on a new one. DELE takes effect when the
// session ends with QUIT (quit() or the destructor); a connection that breaks before that
// deletes nothing.
#pragma once

#include "kit/mail/mail_account.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <stdexcept>

namespace kit::mail {

class Pop3Error : public std::runtime_error {
public:
    // TooLarge: a letter over MaxLetterBytes; its transfer was broken off, so the connection
    // is gone as after Reconnected.
    enum Kind { Connect, Login, Command, Reconnected, TooLarge };
    Pop3Error(Kind kind, const QString& text);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The largest letter taken from the server, as mail servers commonly cap a letter.
inline constexpr qint64 MaxLetterBytes = qint64(50) * 1024 * 1024;

class Pop3Session {
public:
    explicit Pop3Session(Account account);
    ~Pop3Session();   // sends QUIT when the session is still open
    Pop3Session(const Pop3Session&) = delete;
    Pop3Session& operator=(const Pop3Session&) = delete;

    // Connects (STLS first when the account asks for it) and logs in. Throws Connect or Login.
    void login();
    // LIST: the number of letters in the mailbox.
    int list();
    // The size of letter n as the last list() gave it (bytes); -1 when it did not.
    qint64 letterSize(int n) const { return m_sizes.value(n, -1); }
    // UIDL: letter number -> unique id (empty when the server does not offer UIDL).
    QMap<int, QByteArray> uidl();
    // TOP n 0: the header block of letter n.
    QByteArray top(int n);
    // RETR n: the whole letter n as the server keeps it (CR LF lines). A letter over maxBytes is
    // not read to its end: TooLarge is raised as soon as the limit is passed.
    QByteArray retr(int n, qint64 maxBytes = MaxLetterBytes);
    // DELE n: marks letter n for deletion at QUIT.
    void dele(int n);
    // QUIT: ends the session; the marked letters are deleted by the server now.
    void quit();

private:
    QByteArray perform(const QByteArray& path, const QByteArray& command, bool singleLine, qint64 maxBytes = -1);
    struct Handle;
    Account m_account;
    QMap<int, qint64> m_sizes;
    Handle* m_h = nullptr;
    bool m_connected = false;
};

} // namespace kit::mail
