// Schema upgrade run at start-up: picks the numbered upgrade scripts that the database has not
// had yet (from the UpdateList resource) and runs them in order, reporting what goes wrong.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace kit::fb {
class Database;
}

namespace core {

// One line of UpdateList: "302=u302" -> {302, "302", "u302"}.
struct UpgradeStep {
    std::int64_t version = 0;   // the schema version the script produces
    QString name;               // the text before "=" as written
    QString script;             // the name of the script resource (text after "=")
    friend bool operator==(const UpgradeStep&, const UpgradeStep&) = default;
};

// The lines of `updateList` to run on a database at `currentVersion`, in their order: lines
// without "=" are dropped, and so are lines whose name is not an integer or not greater than
// the current version.
std::vector<UpgradeStep> selectUpgrades(const QString& updateList, std::int64_t currentVersion);

// How the upgrade talks to the user; start-up shows these on the splash and in message boxes.
class SchemaUpgradeReporter {
public:
    virtual ~SchemaUpgradeReporter() = default;
    // The splash status before a script runs: "Обновление базы данных... (302)".
    virtual void status(const QString& text) = 0;
    // A statement failed and was passed over (shown as a plain message).
    virtual void statementFailed(const QString& message) = 0;
    // A whole script failed (message box with the exclamation icon, caption "Ошибка").
    virtual void scriptFailed(const QString& message) = 0;
};

// The texts of the reports.
QString upgradeStatusText(const QString& stepName);
QString statementFailedText(const QString& errorText, int lineIndex, const QString& statement);
QString scriptFailedText(const QString& stepName);

// Returns the text of a script resource by its name ("u301"); empty when there is none.
using ScriptLoader = std::function<QString(const QString& scriptName)>;
// The default loader: the compiled-in ":/db/<name>.sql" (or ":/db/<name>"), read as UTF-8.
QString loadDbResource(const QString& scriptName);

struct SchemaUpgradeResult {
    std::int64_t versionBefore = 0;
    std::int64_t versionAfter = 0;
    QStringList ran;      // names of the steps whose script ran (with or without statement errors)
    QStringList failed;   // names of the steps whose script as a whole failed
};

// Runs the upgrade on an attached database. The version is advanced by the scripts
// themselves (their last statement); nothing here writes it.
SchemaUpgradeResult runSchemaUpgrade(kit::fb::Database& db, SchemaUpgradeReporter& reporter,
                                     const QString& updateList, const ScriptLoader& loader);
// The same with the compiled-in UpdateList and scripts.
SchemaUpgradeResult runSchemaUpgrade(kit::fb::Database& db, SchemaUpgradeReporter& reporter);

} // namespace core
