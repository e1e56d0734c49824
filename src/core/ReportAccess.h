// The connection user SQL reports run on: a database user that holds only the role
// REPORT_READER, which may SELECT from the tables and views reports read and nothing else (no
// EXECUTE on procedures and functions, no USAGE of generators, no writes; the users' passwords,
// the settings and this account are not readable at all). The engine itself refuses whatever a
// report's text tries beyond that, so no text can move a generator, write a row or take the
// recalculation's lock.
//
// The schema (db/u306.sql, create.sql and procedures.sql) makes the role, its grants through the
// procedure GRANT_REPORT_ACCESS and the account (TBL_REPORT_ACCOUNT: a user name and password
// drawn at random per database). With the embedded engine the account's name is all a connection
// needs: the engine trusts the name and enforces what is granted to it and its role. On a
// Firebird server the user must exist in the server's security database: the program creates it
// there (through the main connection) the first time a report connection is refused.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace kit::fb {
class Database;
}

namespace core {

// The role of report connections.
inline constexpr char ReportRole[] = "REPORT_READER";

// A report connection could not be made; what() is the Russian text for the user.
class ReportAccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ReportAccount {
    QString user;
    QString password;
};

// The account of this database (TBL_REPORT_ACCOUNT); nothing when the database has none.
std::optional<ReportAccount> ReadReportAccount(kit::fb::Database& main);

// The connection of reports beside the program's own `main` one: opened on first use as the
// report account with the role, kept for the run.
class ReportConnection {
public:
    explicit ReportConnection(kit::fb::Database& main);
    ~ReportConnection();
    ReportConnection(const ReportConnection&) = delete;
    ReportConnection& operator=(const ReportConnection&) = delete;

    // The open connection. Opening first brings the role's grants up to date (tables added by a
    // later schema keep being readable), and on a server creates the user when the server does
    // not know it. Throws ReportAccessError with a Russian text when no restricted connection can
    // be made: reports then do not run at all.
    kit::fb::Database& database();
    bool isOpen() const;
    // Detaches (a lost connection is opened again at the next use).
    void close();

private:
    void open();

    kit::fb::Database& m_main;
    std::unique_ptr<kit::fb::Database> m_db;
};

} // namespace core
