// The pharmacy's own SQL reports kept in TBL_REPORTS: listing, reading, adding, saving and
// deleting them (every value bound), and running a report's statement so that it can only read:
// the server must prepare it as a SELECT, it runs in a read-only transaction, and statements
// that could write past that transaction (generators, autonomous transactions, dynamic SQL)
// are refused before they run.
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

// A report statement that may not run; what() is the text shown to the user.
class ReportRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The words of a statement (outside literals, comments and quoted names) that would let it
// write in spite of a read-only transaction; empty when there is none.
QString ForbiddenReportWord(const QString& sql);

// Prepares the statement in the read-only transaction `tr` and opens it. Throws ReportRefused
// when it is not a SELECT or uses a forbidden word; database errors as kit::fb::Error.
std::unique_ptr<kit::fb::Dataset> OpenReportQuery(kit::fb::Transaction& tr, const QString& sql);

} // namespace backoffice
