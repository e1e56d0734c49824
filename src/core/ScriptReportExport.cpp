/*
 * Gives scripts a function that turns a report template into a file on disk. A call checks the
 * template name and the format before loading anything, then binds the shared variables, copies
 * the script's dataset into a table the report can read, prepares the report and writes it. A
 * ReportError on the way is turned into a ScriptError.
 */
#include "core/ScriptReportExport.h"

#include "core/ReportScriptEvaluator.h"
#include "core/ScriptBindings.h"
#include "kit/report/export.h"
#include "kit/report/fr3_reader.h"

#include <QDir>
#include <QFileInfo>

using kit::script::Args;
using kit::script::ScriptError;
using kit::script::Value;

namespace {

// The rows of a script dataset as the report reads them; the script's cursor stays where it was.
std::shared_ptr<kit::report::TableSource> tableOf(ScriptDataSet& data, const QString& name)
{
    auto table = std::make_shared<kit::report::TableSource>(name, data.fieldNames());
    const int saved = data.position;
    // field() reads the row at the cursor, so the loop moves position over every row, and the
    // saved value is put back afterwards.
    for (int row = 0; row < data.recordCount(); ++row) {
        data.position = row;
        QVector<QVariant> values;
        for (int c = 0; c < data.fieldNames().size(); ++c) values << ReportValueFromScript(data.field(c));
        table->appendRow(values);
    }
    data.position = saved;
    return table;
}

} // namespace

void RegisterReportExportFunction(kit::script::GlobalUnit& unit, ScriptReportExportHooks hooks)
{
    unit.addIntrinsic(QStringLiteral("ExportReport"), 3, 5, kit::script::Type::Bool, [hooks](Args& a) {
        QString file = a.str(0).trimmed();
        if (file.isEmpty())
            throw ScriptError(QStringLiteral("Не указан шаблон отчета"));
        if (QFileInfo(file).isRelative() && hooks.formsFolder)
            file = QDir(hooks.formsFolder()).filePath(file);
        const auto format = kit::report::exportFormatByName(a.str(1));
        if (!format)
            throw ScriptError(QStringLiteral("Неизвестный формат экспорта \"%1\"").arg(a.str(1)));
        try {
            kit::report::Report report;
            report.loadFromFile(file);
            if (hooks.bind)
                hooks.bind(report);
            report.setUnknownVariablesAsName(true);
            // Nil or a value that is no object counts as no dataset; an object of another class is
            // an error.
            if (a.count() > 3 && a[3].type() == kit::script::Type::Object && a[3].toObject()) {
                auto* data = dynamic_cast<ScriptDataSet*>(a[3].toObject().get());
                if (!data)
                    throw ScriptError(QStringLiteral("ExportReport: четвертый параметр должен быть набором данных"));
                QString name = a.count() > 4 ? a.str(4).trimmed() : QString();
                if (name.isEmpty())
                    name = report.reportTemplate().datasetComponents.isEmpty()
                               ? QStringLiteral("Данные")
                               : report.reportTemplate().datasetComponents.first();
                // The rows must be added before prepare(), which builds the pages from them.
                report.addDataSet(tableOf(*data, name));
            }
            kit::report::ExportOptions options;
            // Only the last suffix is dropped: "stock.may.fr3" gives the title "stock.may".
            options.title = QFileInfo(file).completeBaseName();
            kit::report::exportReport(report.prepare(), *format, a.str(2), options);
        } catch (const kit::report::ReportError& e) {
            throw ScriptError(e.text());
        }
        return Value(true);
    });
}
