// Report expressions and template scripts evaluated by the program's script engine: what a
// memo bracket holds beyond a plain field or variable (arithmetic, comparisons, the language's
// routines, the template script's own functions and globals, the program's report functions).
#pragma once

#include "kit/report/evaluator.h"
#include "kit/script/script.h"

#include <QHash>
#include <QSet>

class ReportScriptEvaluator : public kit::report::Evaluator {
public:
    // `unit` is the global unit scripts see (the program's registered functions and classes).
    // The template's script and each expression may run `timeLimitMs` (0: no limit): printing
    // runs on the window's thread.
    explicit ReportScriptEvaluator(const kit::script::GlobalUnit& unit, std::int64_t timeLimitMs = 0);

    QVariant evaluate(const QString& expression, kit::report::Scope& scope) override;
    // Compiles the template's script with the template's pages, bands and objects known by
    // their names, and runs its main block.
    void runScript(const QString& script, kit::report::Scope& scope) override;
    // Calls a procedure of the compiled script with the object as Sender.
    bool runHandler(const QString& procedure, const QString& sender, kit::report::Scope& scope) override;

    // The expression with the report's own references (<Data."Field">, Data."Field",
    // <Variable>, Page#) replaced by names the script language can hold; `refs` receives
    // what each name stands for. Exposed for the tests.
    struct Reference {
        QString dataSet;   // empty: a variable
        QString name;      // the field or the variable
    };
    static QString rewriteReferences(const QString& expression, QHash<QString, Reference>& refs,
                                     const std::function<bool(const QString&)>& isVariable);

private:
    void ensureCompiled();
    void bindObjects(kit::report::Scope& scope);
    void forwardUnknownCalls(const QString& text);
    std::optional<kit::script::Value> resolve(const QString& name);

    kit::script::Script m_script;
    bool m_compiled = false;
    kit::report::Scope* m_scope = nullptr;       // the report's scope during a call
    QHash<QString, Reference> m_refs;
    QHash<QString, QString> m_rewritten;        // expression -> its rewritten text
    bool m_classesBound = false;
    QHash<QString, QString> m_objects;          // lower-case name -> class of the objects bound
    bool m_handlersReady = false;               // the template's own script compiled
    QSet<QString> m_boundRefs;                  // references of the script bound as its names
};

// Conversions between report values and script values.
kit::script::Value ScriptValueFromReport(const QVariant& value);
QVariant ReportValueFromScript(const kit::script::Value& value);
