/*
 * Brings the database schema up to date by running, in list order, the scripts whose number is
 * above the version stored in the database. The version is read once before the steps are chosen
 * and once after the last one, so a script that advances it does not change which steps run.
 * Failures inside a step go to the reporter and the loop moves on, while a failure to read the
 * version reaches the caller.
 */
#include "core/SchemaUpgrade.h"

#include "core/EngineErrorText.h"

#include "kit/fb/database.h"
#include "kit/fb/error.h"
#include "kit/fb/script.h"

#include <QFile>
#include <exception>

namespace core {

std::vector<UpgradeStep> selectUpgrades(const QString& updateList, std::int64_t currentVersion)
{
    std::vector<UpgradeStep> steps;
    const QStringList lines = updateList.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        UpgradeStep step;
        step.name = line.left(eq);
        step.script = line.mid(eq + 1);
        bool ok = false;
        const qlonglong version = step.name.toLongLong(&ok);
        // A name that is not a number becomes -1, which the comparison below drops for a database
        // at version 0 or higher. At version 301, "301=u301" is dropped and "302=u302" is kept.
        step.version = ok ? version : -1;
        if (step.version <= currentVersion)
            continue;
        steps.push_back(step);
    }
    return steps;
}

QString upgradeStatusText(const QString& stepName)
{
    return QStringLiteral("Обновление базы данных... (") + stepName + QLatin1Char(')');
}

QString statementFailedText(const QString& errorText, int lineIndex, const QString& statement)
{
    return QStringLiteral("Ошибка ") + errorText + QStringLiteral(" в ") + QString::number(lineIndex)
        + QStringLiteral("Ошибка будет проигнорирована. Но это может привести к ошибкам во время работы.")
        + QStringLiteral("\r\n") + statement;
}

QString scriptFailedText(const QString& stepName)
{
    return QStringLiteral("Ошибочное обновление структуры базы данных (") + stepName
        + QStringLiteral(") ! Обратитесь в службу поддержки!");
}

QString loadDbResource(const QString& scriptName)
{
    if (scriptName.isEmpty())
        return {};
    // The name with ".sql" is tried first, so it wins when both resources exist.
    for (const QString& path : {QStringLiteral(":/db/") + scriptName + QStringLiteral(".sql"),
                                QStringLiteral(":/db/") + scriptName}) {
        QFile file(path);
        if (file.exists() && file.open(QIODevice::ReadOnly))
            return QString::fromUtf8(file.readAll());
    }
    return {};
}

namespace {

std::int64_t schemaVersion(kit::fb::Database& db)
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    // An increment of 0 reads the generator without moving it.
    const std::int64_t v =
        kit::fb::queryValue(tr, QStringLiteral("SELECT GEN_ID(BASE_VERSION, 0) FROM RDB$DATABASE")).asInt64();
    tr.commit();
    return v;
}

} // namespace

SchemaUpgradeResult runSchemaUpgrade(kit::fb::Database& db, SchemaUpgradeReporter& reporter,
                                     const QString& updateList, const ScriptLoader& loader)
{
    SchemaUpgradeResult result;
    result.versionBefore = schemaVersion(db);
    for (const UpgradeStep& step : selectUpgrades(updateList, result.versionBefore)) {
        reporter.status(upgradeStatusText(step.name));
        try {
            const QString text = loader ? loader(step.script) : QString();
            // A step without script text counts neither as run nor as failed; only its status has
            // been shown.
            if (text.isEmpty())
                continue;
            kit::fb::ScriptRunner runner(db);
            runner.onError = [&reporter](const kit::fb::ScriptFailure& f) {
                // The engine's own words go to the exchange log; the user reads them in Russian.
                const QString errorText = f.error ? EngineErrorText(*f.error, DbAction::Upgrade) : QString();
                // The line index counts from 0, as the lines of the script text do.
                reporter.statementFailed(statementFailedText(errorText, f.line - 1, f.text));
                // True makes the runner pass over the failed statement, so the step can still end
                // up in the ran list.
                return true;
            };
            runner.run(text);
            result.ran << step.name;
        } catch (const std::exception&) {
            // Only an exception that leaves the loader or the runner lands here; the next step is
            // still tried.
            result.failed << step.name;
            reporter.scriptFailed(scriptFailedText(step.name));
        }
    }
    result.versionAfter = schemaVersion(db);
    return result;
}

SchemaUpgradeResult runSchemaUpgrade(kit::fb::Database& db, SchemaUpgradeReporter& reporter)
{
    return runSchemaUpgrade(db, reporter, loadDbResource(QStringLiteral("UpdateList")), loadDbResource);
}

} // namespace core
