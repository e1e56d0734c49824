// Where a mailbox lives and how to reach it, shared by the POP3 and SMTP sessions.
#pragma once

#include <QString>

namespace kit::mail {

inline constexpr int DefaultPop3Port = 110;
inline constexpr int DefaultSmtpPort = 25;

struct Account {
    QString host;
    int port = 0;              // 0: the protocol's standard port
    QString user;
    QString password;
    bool startTls = false;     // upgrade the connection with STLS / STARTTLS before logging in
    // A CA bundle to check the server's certificate against (empty: the system's). Certificate
    // and host name checks are always on.
    QString caFile;
    int timeoutMs = 60000;     // one command, connecting included
};

} // namespace kit::mail
