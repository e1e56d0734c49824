// How a report evaluates what its templates hold besides plain fields and variables: the
// expressions inside memo brackets and the template's script. The report engine asks an
// Evaluator through this interface; the program may install one over its script engine, and
// BasicEvaluator serves until then (arithmetic, comparisons, concatenation, calls).
#pragma once

#include "kit/report/report_model.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace kit::report {

// What an expression can see while a report is being prepared.
class Scope {
public:
    virtual ~Scope() = default;
    // A variable or system name ("Page#", "Date", a report variable); nullopt when unknown.
    virtual std::optional<QVariant> variable(const QString& name) = 0;
    // A field of a dataset at its current row; nullopt when there is no such dataset or field.
    virtual std::optional<QVariant> field(const QString& dataSet, const QString& field) = 0;
    // A function the report offers (the program's report functions); nullopt when unknown.
    virtual std::optional<QVariant> call(const QString& name, const QList<QVariant>& args) = 0;
    // The template's pages, bands and objects as this preparing holds them: what the script's
    // main block and handlers read and change (null outside a preparing).
    virtual ReportTemplate* templateObjects() { return nullptr; }
};

class Evaluator {
public:
    virtual ~Evaluator() = default;
    // Throws ReportError with a text that names what it could not evaluate.
    virtual QVariant evaluate(const QString& expression, Scope& scope) = 0;
    // Runs the template's script: its main block, before the report is prepared. Throws
    // ReportError naming the line of a statement it cannot run.
    virtual void runScript(const QString& script, Scope& scope) = 0;
    // Runs a procedure of the script that runScript compiled as the handler of an event of the
    // object (or band) named `sender`. False when the evaluator runs no handlers or the script
    // has no such procedure: the event then passes without one. Throws ReportError.
    virtual bool runHandler(const QString& procedure, const QString& sender, Scope& scope)
    {
        Q_UNUSED(procedure);
        Q_UNUSED(sender);
        Q_UNUSED(scope);
        return false;
    }
};

// The engine's own evaluator for the expression subset most templates use: numbers, 'texts',
// True/False, <Dataset."Field">, Dataset."Field", names, + - * / div mod, comparisons,
// and/or/not, parentheses and calls (its own functions below, then the scope's). Its own
// functions: IIF, FormatFloat, FormatDateTime, IntToStr, FloatToStr, DateToStr, StrToInt,
// StrToFloat, Copy, Pos, Length, Trim, UpperCase, LowerCase, Round, Trunc, Abs, Now, Date.
// A script whose main block holds statements is refused with the line of the first one.
class BasicEvaluator : public Evaluator {
public:
    QVariant evaluate(const QString& expression, Scope& scope) override;
    void runScript(const QString& script, Scope& scope) override;
};

// Values as texts the way a report prints them when no display format is set: numbers with
// a decimal comma and no trailing zeros, dates dd.mm.yyyy, booleans True/False.
QString valueToText(const QVariant& value);
// A number from a value (texts with a comma or point); nullopt when it is not one.
std::optional<double> toNumber(const QVariant& value);

}  // namespace kit::report
