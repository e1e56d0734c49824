// A report: a template, the datasets and variables it reads, and preparing it into pages.
//
// Memo texts hold [expressions]. The engine itself answers [Dataset."Field"], [Variable],
// [Page#], [TotalPages#], [Line#], [Date], [Time] and SUM/COUNT/AVG/MIN/MAX(expression[, band])
// over the rows of the group, page or report a footer closes; everything else goes to the
// evaluator (BasicEvaluator unless the program installs another).
//
// Variables are looked up in this order: the engine's system names, template variables that
// have a value, the handlers in the order they were added, then (for a report that asks for it)
// the name itself; a name nobody knows is an error.
#pragma once

#include "kit/report/data.h"
#include "kit/report/evaluator.h"
#include "kit/report/fr3_reader.h"
#include "kit/report/prepared.h"
#include "kit/report/report_model.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kit::report {

using VariableHandler = std::function<std::optional<QVariant>(const QString& name)>;
// A report function: nullopt when the handler has no function of that name.
using FunctionHandler = std::function<std::optional<QVariant>(const QString& name, const QList<QVariant>& args)>;

class Report {
public:
    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Loads a template, dropping the one before and any pages prepared from it first, so a
    // failed load never leaves the old report to be shown as the new one. Throws ReportError.
    void loadFromFile(const QString& fileName);
    void loadFromXml(const QByteArray& xml, const QString& source = QString());
    void setTemplate(ReportTemplate t);
    // No template, no pages.
    void clear();
    bool isLoaded() const { return m_loaded; }
    const ReportTemplate& reportTemplate() const { return m_template; }
    QStringList loadWarnings() const { return m_template.warnings; }
    QString fileName() const { return m_fileName; }

    // Datasets by their user names; a dataset of the same name replaces the earlier one.
    void addDataSet(std::shared_ptr<DataSource> data);
    void clearDataSets() { m_data.clear(); }
    DataSource* dataSet(const QString& name) const;
    // The first dataset added (the window's main list).
    DataSource* firstDataSet() const;
    const std::vector<std::shared_ptr<DataSource>>& dataSets() const { return m_data; }

    void setEvaluator(std::shared_ptr<Evaluator> evaluator);
    void addVariableHandler(VariableHandler handler) { m_variableHandlers.push_back(std::move(handler)); }
    void setFunctionHandler(FunctionHandler handler) { m_functions = std::move(handler); }
    // A variable nobody knows prints as its own name.
    void setUnknownVariablesAsName(bool on) { m_unknownAsName = on; }
    // Runs at the start of every preparing, before the template's script.
    void setStartHook(std::function<void(Report&)> hook) { m_startHook = std::move(hook); }
    // Fixes the date and time the report prints (tests); otherwise the moment of preparing.
    void setNow(const QDateTime& now) { m_fixedNow = now; }

    // The value of a variable as a memo would print it; nullopt when unknown (see above).
    std::optional<QVariant> variableValue(const QString& name);
    // A memo text with its [expressions] replaced by their values, at the current rows.
    QString expandText(const QString& text, const DisplayFormat& format = {}, const QString& open = QStringLiteral("["),
                       const QString& close = QStringLiteral("]"));
    // The value of one expression of a memo bracket (a field, a variable, an aggregate or any
    // expression of the evaluator), at the current rows. Throws ReportError.
    QVariant expressionValue(const QString& expression);

    // Runs the template's script, then prepares the pages in two passes when the template
    // prints the number of pages. Throws ReportError.
    const PreparedReport& prepare();
    const PreparedReport& prepared() const { return m_prepared; }

private:
    class Engine;
    friend class Engine;
    class ReportScope;

    QVariant aggregate(const QString& fn, const QStringList& args);

    ReportTemplate m_template;
    // The template as this preparing holds it: the script's main block and the handlers change
    // its objects; the loaded template stays as it was.
    ReportTemplate m_work;
    bool m_loaded = false;
    QString m_fileName;
    std::vector<std::shared_ptr<DataSource>> m_data;
    std::shared_ptr<Evaluator> m_evaluator;
    std::vector<VariableHandler> m_variableHandlers;
    FunctionHandler m_functions;
    bool m_unknownAsName = false;
    std::function<void(Report&)> m_startHook;
    std::optional<QDateTime> m_fixedNow;
    PreparedReport m_prepared;

    // Preparing state the expressions read.
    std::map<QString, int> m_cursor;  // dataset name (upper case) -> current row
    int m_page = 1, m_totalPages = 0, m_line = 0;
    QDateTime m_now;
    struct AggregateRange {
        DataSource* data = nullptr;
        int from = 0, to = 0;  // rows [from, to)
    } m_range;
    int m_depth = 0;
};

}  // namespace kit::report
