/*
 * Hosts the script that prices invoice lines. Loading reads the file and hands its text to
 * SetText, which makes a new script object, declares the program's variables, compiles and runs
 * the main block once; after that, routines are called by name. The variables are mostly callbacks
 * into the invoice window, so a call sees the markups and the line current at that moment. The
 * compiled flag governs whether any routine can be called, and it stays false after a missing
 * file, an empty text or a compile error.
 */
#include "backoffice/PricingScript.h"

#include "core/ScriptBindings.h"
#include "kit/ui/prompt.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace backoffice {

using kit::fb::Value;
namespace ks = kit::script;

PricingScript::PricingScript(Environment env) : m_env(std::move(env)) {}

PricingScript::~PricingScript() = default;

std::optional<QString> PricingScript::ScriptFile(const QString& programDir, const QString& name)
{
    const QString n = name.trimmed();
    // Refusing the colon also keeps out drive letters. ".." is refused anywhere in the name, so
    // "a..b" counts as missing too.
    if (n.isEmpty() || n.contains(QLatin1Char('/')) || n.contains(QLatin1Char('\\')) || n.contains(QStringLiteral(".."))
        || n.contains(QLatin1Char(':')))
        return std::nullopt;
    return QDir(programDir).filePath(QStringLiteral("Scripts/") + n);
}

void PricingScript::Load(const QString& programDir, const QString& name)
{
    // The previous script is dropped first, so a failed load cannot leave its routines callable.
    m_script.reset();
    m_compiled = false;
    const auto path = ScriptFile(programDir, name);
    QFile file(path.value_or(QString()));
    if (!path || !QFileInfo(*path).isFile() || !file.open(QIODevice::ReadOnly)) {
        kit::ui::showWarning(pricing_msg::ScriptMissing);
        return;
    }
    SetText(QString::fromUtf8(file.readAll()));
}

void PricingScript::SetText(const QString& text)
{
    // A new object for each text keeps routines and globals of the previous one from lingering.
    m_script = std::make_unique<ks::Script>(&programScriptUnit());
    m_compiled = false;
    if (text.trimmed().isEmpty())
        return;
    // The names must be declared before compiling, or a script that uses them would not compile.
    declare();
    // A script from the template catalogue that does not end stops instead of freezing the
    // invoice window.
    ks::RunEnvironment env;
    env.stepLimit = 50'000'000;
    env.timeLimitMs = m_env.timeLimitMs;
    m_script->setEnvironment(std::move(env));
    if (!m_script->compile(text)) {
        // The message is built before the next line replaces the script object that holds the
        // error text and position.
        const QString message = pricing_msg::ScriptError + QLatin1Char('\n') + m_script->errorMessage()
                                + QStringLiteral(" (") + m_script->errorPosition() + QLatin1Char(')');
        m_script = std::make_unique<ks::Script>(&programScriptUnit());
        kit::ui::showError(message);
        return;
    }
    // Set before the main block runs, so an error in that block still leaves the routines
    // callable.
    m_compiled = true;
    // The main block sets the script's own globals; an error there leaves them as they are.
    try {
        m_script->run();
    } catch (const std::exception&) {
    }
}

bool PricingScript::hasRoutine(const QString& name) const
{
    return m_compiled && m_script && m_script->hasRoutine(name);
}

QString PricingScript::call(const QString& routine, const std::vector<ks::Value>& args)
{
    // A missing routine gives the same empty text as a routine that returns one; a caller that
    // must tell them apart asks hasRoutine first.
    if (!hasRoutine(routine))
        return {};
    return m_script->callRoutine(routine, args);
}

// Goes by the field's type, not the value's, because a null has to appear as something of the
// declared type: an empty string, 0, 0.0 or, for dates and times, the present moment.
ks::Value PricingScript::ScriptValueOf(const Value& v, Value::Type type)
{
    using T = Value::Type;
    switch (type) {
    case T::String:
        return ks::Value(v.isNull() ? QString() : v.asString());
    case T::Int:
    case T::Bool:
        return ks::Value(static_cast<long long>(v.isNull() ? 0 : v.asInt64()));
    case T::Decimal:
    case T::Double:
        if (v.isNull())
            return ks::Value(0.0);
        return scriptValue(v);
    case T::Date:
    case T::Time:
    case T::DateTime:
        if (v.isNull())
            return ks::Value::fromDateTime(ks::dateTimeToDays(QDateTime::currentDateTime()));
        return scriptValue(v);
    default:
        return ks::Value();
    }
}

void PricingScript::declare()
{
    ks::Script& s = *m_script;
    auto markups = m_env.markups;
    auto markup = [markups](int which) {
        // The callbacks are copied into the closures, and the markups are fetched anew at each
        // read. Without a markup callback a default PricingMarkups is used.
        return [markups, which]() -> ks::Value {
            const PricingMarkups m = markups ? markups() : PricingMarkups{};
            const kit::Decimal d = which == 0 ? m.vital : which == 1 ? m.nds0 : which == 2 ? m.nds10 : m.nds18;
            return ks::Value(d.toDouble());
        };
    };
    // The pharmacy name, like DISTRIB_ID below, is fixed when the script is declared; a change
    // needs the text set again.
    s.addValue(QStringLiteral("AptName"), QStringLiteral("String"), ks::Value(m_env.aptName));
    s.addVariable(QStringLiteral("NAC_LIVE"), QStringLiteral("Extended"), markup(0));
    s.addVariable(QStringLiteral("NAC0"), QStringLiteral("Extended"), markup(1));
    s.addVariable(QStringLiteral("NAC10"), QStringLiteral("Extended"), markup(2));
    s.addVariable(QStringLiteral("NAC18"), QStringLiteral("Extended"), markup(3));
    s.addVariable(QStringLiteral("TYPE_ROUND"), QStringLiteral("Integer"), [markups]() -> ks::Value {
        return ks::Value(static_cast<long long>(markups ? markups().roundIndex : 0));
    });
    s.addValue(QStringLiteral("DISTRIB_ID"), QStringLiteral("Integer"), ks::Value(static_cast<long long>(m_env.distribId)));
    if (!m_env.lines)
        return;
    // The table is only pointed to, so it must outlive the script that reads it.
    const kit::fb::MemTable* lines = m_env.lines;
    auto currentRow = m_env.currentRow;
    for (int f = 0; f < lines->fieldCount(); ++f) {
        const kit::fb::MemField& field = lines->field(f);
        QString typeName;
        switch (field.type) {
        case Value::Type::String: typeName = QStringLiteral("String"); break;
        case Value::Type::Int:
        case Value::Type::Bool: typeName = QStringLiteral("Integer"); break;
        case Value::Type::Decimal:
        case Value::Type::Double: typeName = QStringLiteral("Extended"); break;
        case Value::Type::Date:
        case Value::Type::Time:
        case Value::Type::DateTime: typeName = QStringLiteral("TDateTime"); break;
        // This continues the field loop: a field of another type gets no variable.
        default: continue;
        }
        const Value::Type type = field.type;
        const QString name = field.name;
        s.addVariable(name, typeName, [lines, currentRow, name, type]() -> ks::Value {
            const int row = currentRow ? currentRow() : -1;
            // The column is looked up by name at each read, so it is still found if its position
            // has changed. With no current line, a row out of range or a vanished field, the
            // variable reads as null of its type and does not fail.
            const int index = lines->fieldIndex(name);
            if (row < 0 || row >= lines->rowCount() || index < 0)
                return ScriptValueOf(Value(), type);
            return ScriptValueOf(lines->value(row, index), type);
        });
    }
}

}  // namespace backoffice
