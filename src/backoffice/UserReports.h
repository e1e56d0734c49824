// The pharmacy's own SQL reports kept in TBL_REPORTS: listing, reading, adding, saving and
// deleting them (every value bound), and running a report's statement so that it can only read.
// The statement runs on the report connection (core/ReportAccess.h), where the engine refuses
// every write, generator, procedure and every table the role is not given; only one SELECT (or
// WITH ... SELECT) passes the check of its text, it must be prepared as a plain select and runs
// in a read-only transaction.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace kit::fb {
class Database;
class Dataset;
class Error;
class Transaction;
}

namespace backoffice {

struct UserReport {
    int id = 0;
    QString name;
    QString sql;
    QString columns;   // the grid layout lines joined by "\n" (empty: none saved)
    QString description;
    QString author;
    bool enabled = false;
};

// Every report (id, name) in the order the database returns them (the manager's list), or only
// the enabled ones by name (the main window's reports group).
QList<QPair<int, QString>> ListReports(kit::fb::Database& db, bool enabledOnly);
std::optional<UserReport> ReadReport(kit::fb::Database& db, int id);
// A new report (statement and layout empty, not enabled); returns its id.
int AddReport(kit::fb::Database& db, const QString& name, const QString& description, const QString& author);
void SaveReport(kit::fb::Database& db, int id, const QString& sql, const QString& columns, bool enabled);
void SaveReportColumns(kit::fb::Database& db, int id, const QString& columns);
void DeleteReport(kit::fb::Database& db, int id);

// A report statement that may not run or failed; what() is the text shown to the user.
class ReportRefused : public std::runtime_error {
public:
    explicit ReportRefused(const std::string& text, bool lostConnection = false)
        : std::runtime_error(text), m_lostConnection(lostConnection) {}
    // The report connection broke: it is to be opened anew for the next run.
    bool lostConnection() const { return m_lostConnection; }

private:
    bool m_lostConnection;
};

// Why a report's text may not run (a Russian text naming where), or empty when it is one SELECT
// or WITH ... SELECT: read as the engine reads it, with no second statement, no EXECUTE (BLOCK,
// STATEMENT, PROCEDURE), ON EXTERNAL, GEN_ID, NEXT VALUE FOR or AUTONOMOUS, no unclosed comment,
// literal or quoted name and nothing the engine cannot read.
QString ReportStatementProblem(const QString& sql);

// A database error of a report's statement in Russian: what it had no right to, where the text
// is wrong, what name is unknown.
QString ReportFailureText(const kit::fb::Error& e);

// Prepares the statement in the read-only transaction `tr` and opens it. Throws ReportRefused
// when it is not a SELECT or uses a forbidden word; database errors as kit::fb::Error.
std::unique_ptr<kit::fb::Dataset> OpenReportQuery(kit::fb::Transaction& tr, const QString& sql);

} // namespace backoffice
