#include "core/ReportScriptEvaluator.h"

#include "core/ReportScriptObjects.h"
#include "kit/report/fr3_reader.h"
#include "kit/text/decimal.h"

#include <QRegularExpression>
#include <QSet>

using kit::report::ReportError;
using kit::script::Args;
using kit::script::Value;

namespace {

// Statements a template's script may take before it is stopped (with the time limit): an
// endless loop in a template ends the printing with a message instead of hanging the program.
constexpr std::int64_t kScriptStepLimit = 50'000'000;

bool isIdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// The text with every 'quoted string' blanked, so scans for names never look inside texts.
QString withoutStrings(const QString& text)
{
    QString out = text;
    bool inString = false;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i] == QLatin1Char('\'')) {
            inString = !inString;
            continue;
        }
        if (inString) out[i] = QLatin1Char(' ');
    }
    return out;
}

const QSet<QString>& pascalWords()
{
    static const QSet<QString> words = {
        QStringLiteral("and"),   QStringLiteral("or"),    QStringLiteral("not"),       QStringLiteral("xor"),
        QStringLiteral("div"),   QStringLiteral("mod"),   QStringLiteral("in"),        QStringLiteral("is"),
        QStringLiteral("as"),    QStringLiteral("shl"),   QStringLiteral("shr"),       QStringLiteral("if"),
        QStringLiteral("then"),  QStringLiteral("else"),  QStringLiteral("while"),     QStringLiteral("until"),
        QStringLiteral("do"),    QStringLiteral("of"),    QStringLiteral("begin"),     QStringLiteral("end"),
        QStringLiteral("case"),  QStringLiteral("to"),    QStringLiteral("downto"),    QStringLiteral("repeat"),
        QStringLiteral("with"),  QStringLiteral("var"),   QStringLiteral("const"),     QStringLiteral("procedure"),
        QStringLiteral("function"), QStringLiteral("array"), QStringLiteral("set"),    QStringLiteral("for"),
        QStringLiteral("try"),   QStringLiteral("except"), QStringLiteral("finally"),  QStringLiteral("raise"),
        QStringLiteral("exit"),  QStringLiteral("uses"),  QStringLiteral("program"),   QStringLiteral("nil"),
    };
    return words;
}

bool knownToScripts(const kit::script::Script& script, const QString& lower)
{
    for (const kit::script::Scope* s = &script; s; s = s->parentScope())
        if (s->findFunction(lower) || s->findClass(lower) || s->findConstant(lower) || s->findVariable(lower))
            return true;
    return script.hasRoutine(lower);
}

kit::Decimal normalised(std::int64_t units, int scale)
{
    while (scale > 0 && units % 10 == 0) {
        units /= 10;
        --scale;
    }
    return kit::Decimal::fromScaled(units, scale);
}

} // namespace

Value ScriptValueFromReport(const QVariant& v)
{
    if (!v.isValid() || v.isNull()) return Value();
    if (v.metaType() == QMetaType::fromType<kit::Decimal>()) {
        const kit::Decimal d = v.value<kit::Decimal>();
        if (d.scale() <= 4) {
            try {
                return Value::fromCurrencyUnits(d.withScaleTruncated(4).units());
            } catch (const std::exception&) {
            }
        }
        return Value(d.toDouble());
    }
    switch (v.metaType().id()) {
    case QMetaType::Bool: return Value(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return Value(static_cast<long long>(v.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float: return Value(v.toDouble());
    case QMetaType::QDate: return Value::fromDateTime(kit::script::dateTimeToDays(QDateTime(v.toDate(), QTime(0, 0))));
    case QMetaType::QDateTime: return Value::fromDateTime(kit::script::dateTimeToDays(v.toDateTime()));
    default: return Value(v.toString());
    }
}

QVariant ReportValueFromScript(const Value& v)
{
    using kit::script::Type;
    switch (v.type()) {
    case Type::Null: return QVariant();
    case Type::Int: return QVariant(static_cast<qlonglong>(v.rawInt()));
    case Type::Real: return QVariant(v.rawReal());
    case Type::Currency: return QVariant::fromValue(normalised(v.toCurrencyUnits(), 4));
    case Type::Bool: return QVariant(v.rawBool());
    case Type::String:
    case Type::Char: return QVariant(v.toString());
    case Type::DateTime: {
        const QDateTime dt = kit::script::daysToDateTime(v.rawReal());
        if (dt.time() == QTime(0, 0)) return QVariant(dt.date());
        return QVariant(dt);
    }
    default: return QVariant();   // arrays and objects print as nothing
    }
}

ReportScriptEvaluator::ReportScriptEvaluator(const kit::script::GlobalUnit& unit, std::int64_t timeLimitMs)
    : m_script(&unit)
{
    kit::script::RunEnvironment env;
    env.stepLimit = kScriptStepLimit;
    env.timeLimitMs = timeLimitMs;
    m_script.setEnvironment(std::move(env));
    // The report designer's IIF, which the language itself does not have.
    if (!knownToScripts(m_script, QStringLiteral("iif")))
        m_script.addIntrinsic(QStringLiteral("IIF"), 3, 3, kit::script::Type::Variant,
                              [](Args& a) { return a[0].toBool() ? a[1] : a[2]; });
}

QString ReportScriptEvaluator::rewriteReferences(const QString& e, QHash<QString, Reference>& refs,
                                                 const std::function<bool(const QString&)>& isVariable)
{
    static const QRegularExpression fieldInBrackets(QStringLiteral(R"re(^([^<>"']+?)\s*\.\s*"([^"]+)"$)re"));
    static const QRegularExpression variableName(QStringLiteral(R"re(^[\p{L}\p{N}_#№ ]+$)re"));
    // `."Field"` right after a name: read by hand from the name's end (a regular expression
    // matched at an offset checks the whole text each time, which made a long script's reading
    // grow with the square of its length).
    auto bareField = [&e](qsizetype from, QString& field) -> qsizetype {
        qsizetype k = from;
        while (k < e.size() && e[k].isSpace()) ++k;
        if (k >= e.size() || e[k] != QLatin1Char('.')) return -1;
        ++k;
        while (k < e.size() && e[k].isSpace()) ++k;
        if (k >= e.size() || e[k] != QLatin1Char('"')) return -1;
        const qsizetype close = e.indexOf(QLatin1Char('"'), k + 1);
        if (close <= k + 1) return -1;
        field = e.mid(k + 1, close - k - 1);
        return close + 1;
    };
    QString out;
    out.reserve(e.size());
    auto add = [&](const QString& dataSet, const QString& name) {
        const QString id = QStringLiteral("__ref%1").arg(refs.size());
        refs.insert(id, Reference{dataSet, name});
        out += id;
    };
    // The next ">" and "<" after the place read: found once each as the reading passes them,
    // so a text of many comparisons is read in time linear in its length.
    qsizetype nextGt = -1, nextLt = -1;
    qsizetype i = 0;
    while (i < e.size()) {
        const QChar c = e[i];
        if (c == QLatin1Char('\'')) {   // a text, copied as it stands ('' inside is a quote)
            qsizetype j = i + 1;
            while (j < e.size() && e[j] != QLatin1Char('\'')) ++j;
            out += e.mid(i, j - i + 1);
            i = j + 1;
            continue;
        }
        if (c == QLatin1Char('<')) {
            // <Data."Field"> or <Variable>; a comparison "a < b" has blanks after "<". A
            // reference holds no other "<".
            if (nextGt >= 0 && nextGt <= i) nextGt = -1;
            if (nextGt < 0) {
                nextGt = e.indexOf(QLatin1Char('>'), i + 1);
                if (nextGt < 0) nextGt = e.size();
            }
            if (nextLt >= 0 && nextLt <= i) nextLt = -1;
            if (nextLt < 0) {
                nextLt = e.indexOf(QLatin1Char('<'), i + 1);
                if (nextLt < 0) nextLt = e.size();
            }
            const qsizetype j = nextGt < e.size() && nextGt < nextLt ? nextGt : -1;
            if (j > i + 1 && !e[i + 1].isSpace() && !e[j - 1].isSpace()) {
                const QString content = e.mid(i + 1, j - i - 1);
                if (const auto m = fieldInBrackets.match(content); m.hasMatch()) {
                    add(m.captured(1).trimmed(), m.captured(2));
                    i = j + 1;
                    continue;
                }
                if (variableName.match(content).hasMatch() && isVariable(content)) {
                    add(QString(), content);
                    i = j + 1;
                    continue;
                }
            }
            out += c;
            ++i;
            continue;
        }
        if (isIdentStart(c) && (i == 0 || !isIdentChar(e[i - 1]))) {
            qsizetype j = i + 1;
            while (j < e.size() && isIdentChar(e[j])) ++j;
            const QString ident = e.mid(i, j - i);
            QString field;
            if (const qsizetype end = bareField(j, field); end > 0) {   // Data."Field"
                add(ident, field);
                i = end;
                continue;
            }
            if (j < e.size() && e[j] == QLatin1Char('#')) {   // Page#, TotalPages#, Line#
                add(QString(), ident + QLatin1Char('#'));
                i = j + 1;
                continue;
            }
            out += ident;
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

void ReportScriptEvaluator::ensureCompiled()
{
    if (m_compiled) return;
    m_script.compile(QStringLiteral("begin end."));
    m_compiled = true;
}

// Calls of names neither the language nor the template knows go to the report's functions
// (the program's report functions); one that the report does not know either fails at run
// time with its name.
void ReportScriptEvaluator::forwardUnknownCalls(const QString& text)
{
    // A name starts where no letter, digit or "_" goes before it (a search from inside a long
    // name would read the rest of it again at every letter).
    static const QRegularExpression call(QStringLiteral(R"re((?<![\p{L}\p{N}_])([\p{L}_][\p{L}\p{N}_]*)\s*\()re"));
    static const QRegularExpression declared(QStringLiteral(R"re(\b(?:procedure|function)\s+([\p{L}_][\p{L}\p{N}_]*))re"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QString plain = withoutStrings(text);
    QSet<QString> own;
    for (auto it = declared.globalMatch(plain); it.hasNext();) own.insert(it.next().captured(1).toLower());
    for (auto it = call.globalMatch(plain); it.hasNext();) {
        const auto m = it.next();
        if (m.capturedStart() > 0 && (isIdentChar(plain[m.capturedStart() - 1]) || plain[m.capturedStart() - 1] == QLatin1Char('.')))
            continue;   // a method of an object, or the tail of a longer name
        const QString name = m.captured(1);
        const QString lower = name.toLower();
        if (pascalWords().contains(lower) || own.contains(lower) || knownToScripts(m_script, lower)) continue;
        m_script.addIntrinsic(name, 0, -1, kit::script::Type::Variant, [this, name](Args& a) -> Value {
            QList<QVariant> args;
            for (int k = 0; k < a.count(); ++k) args.push_back(ReportValueFromScript(a[k]));
            if (m_scope)
                if (const auto r = m_scope->call(name, args)) return ScriptValueFromReport(*r);
            throw kit::script::ScriptError(QStringLiteral("Неизвестная функция %1").arg(name));
        });
    }
}

std::optional<Value> ReportScriptEvaluator::resolve(const QString& name)
{
    if (!m_scope) return std::nullopt;
    if (const auto it = m_refs.constFind(name); it != m_refs.constEnd()) {
        const Reference& r = it.value();
        if (r.dataSet.isEmpty()) {
            if (const auto v = m_scope->variable(r.name)) return ScriptValueFromReport(*v);
            throw kit::script::ScriptError(QStringLiteral("Нет переменной %1").arg(r.name));
        }
        if (const auto v = m_scope->field(r.dataSet, r.name)) return ScriptValueFromReport(*v);
        throw kit::script::ScriptError(QStringLiteral("Нет поля %1.\"%2\"").arg(r.dataSet, r.name));
    }
    if (const auto v = m_scope->variable(name)) return ScriptValueFromReport(*v);
    return std::nullopt;
}

namespace {
struct ScopeGuard {
    kit::report::Scope*& slot;
    kit::report::Scope* saved;
    ScopeGuard(kit::report::Scope*& s, kit::report::Scope* now) : slot(s), saved(s) { slot = now; }
    ~ScopeGuard() { slot = saved; }
};
} // namespace

QVariant ReportScriptEvaluator::evaluate(const QString& expression, kit::report::Scope& scope)
{
    ScopeGuard guard(m_scope, &scope);
    ensureCompiled();
    // A memo's expression is evaluated for every row: it is rewritten once, so its placeholder
    // names stay the same and the script engine's compiled form is reused.
    auto known = m_rewritten.constFind(expression);
    const bool first = known == m_rewritten.constEnd();
    const QString text = first ? rewriteReferences(expression, m_refs,
                                                   [&scope](const QString& name) { return scope.variable(name).has_value(); })
                               : known.value();
    try {
        if (first) {
            forwardUnknownCalls(text);
            m_rewritten.insert(expression, text);
        }
        return ReportValueFromScript(
            m_script.evaluate(text, [this](const QString& name) { return resolve(name); }));
    } catch (const kit::script::CompileError& e) {
        throw ReportError(QStringLiteral("Ошибка в выражении \"%1\": %2").arg(expression.trimmed(), e.message));
    } catch (const kit::script::RunError& e) {
        throw ReportError(QStringLiteral("Ошибка в выражении \"%1\": %2").arg(expression.trimmed(), e.message()));
    } catch (const kit::script::ScriptError& e) {
        throw ReportError(QStringLiteral("Ошибка в выражении \"%1\": %2").arg(expression.trimmed(), e.message()));
    }
}

// Every named page, band and object of the template becomes a name of the script, so the main
// block and the handlers reach them (Memo1.Text, MasterData1.Visible). A name the language or
// the program already gives a meaning keeps it.
void ReportScriptEvaluator::bindObjects(kit::report::Scope& scope)
{
    kit::report::ReportTemplate* t = scope.templateObjects();
    if (!t) return;
    if (!m_classesBound) {
        report_script::RegisterClasses(m_script);
        m_classesBound = true;
    }
    for (const report_script::NamedObject& o : report_script::NamedObjects(*t)) {
        const QString lower = o.name.toLower();
        bool plain = !o.name.isEmpty() && isIdentStart(o.name.front());
        for (QChar c : o.name) plain = plain && isIdentChar(c);
        if (!plain || pascalWords().contains(lower)) continue;
        const auto known = m_objects.constFind(lower);
        if (known != m_objects.constEnd() && known.value() == o.className) continue;
        if (known == m_objects.constEnd() && knownToScripts(m_script, lower)) continue;
        const QString name = o.name, cls = o.className;
        m_script.addVariable(name, cls, [this, name, cls] {
            return report_script::ObjectValue(m_script, name, cls, [this] {
                return m_scope ? m_scope->templateObjects() : nullptr;
            });
        });
        m_objects.insert(lower, cls);
    }
}

void ReportScriptEvaluator::runScript(const QString& script, kit::report::Scope& scope)
{
    m_handlersReady = false;
    if (script.trimmed().isEmpty()) return;
    ScopeGuard guard(m_scope, &scope);
    bindObjects(scope);
    // <Data."Field">, Data."Field", <Variable> and Page# in the script's statements become names
    // the script reads live, as in the memos' expressions.
    const QString text = rewriteReferences(script, m_refs,
                                           [&scope](const QString& name) { return scope.variable(name).has_value(); });
    for (auto it = m_refs.constBegin(); it != m_refs.constEnd(); ++it) {
        if (m_boundRefs.contains(it.key())) continue;
        const QString id = it.key();
        m_script.addVariable(id, QStringLiteral("Variant"), [this, id] { return resolve(id).value_or(Value()); });
        m_boundRefs.insert(id);
    }
    forwardUnknownCalls(text);
    if (!m_script.compile(text)) {
        const kit::script::CompileError error = m_script.error();
        m_compiled = false;
        ensureCompiled();
        // A script the engine cannot compile (it names what this program does not have): with
        // an empty main block the report still prints, without its handlers. A main block with
        // statements stops the printing with the line of the error.
        try {
            kit::report::BasicEvaluator().runScript(script, scope);
        } catch (const ReportError&) {
            throw ReportError(QStringLiteral("Скрипт отчета, строка %1: %2").arg(error.line).arg(error.message));
        }
        return;
    }
    m_compiled = true;
    m_handlersReady = true;
    try {
        m_script.run();
    } catch (const kit::script::RunError& e) {
        throw ReportError(QStringLiteral("Скрипт отчета: %1").arg(e.fullText()));
    } catch (const kit::script::ScriptError& e) {
        throw ReportError(QStringLiteral("Скрипт отчета: %1").arg(e.message()));
    }
}

bool ReportScriptEvaluator::runHandler(const QString& procedure, const QString& sender, kit::report::Scope& scope)
{
    if (!m_handlersReady) return false;
    const int handle = m_script.routineHandle(procedure);
    if (handle < 0) return false;
    ScopeGuard guard(m_scope, &scope);
    const auto known = m_objects.constFind(sender.toLower());
    const Value self = known == m_objects.constEnd()
                           ? Value::nil()
                           : report_script::ObjectValue(m_script, sender, known.value(),
                                                        [this] { return m_scope ? m_scope->templateObjects() : nullptr; });
    try {
        m_script.callRoutineValue(handle, {self});
    } catch (const kit::script::RunError& e) {
        throw ReportError(QStringLiteral("Обработчик %1 объекта %2: %3").arg(procedure, sender, e.fullText()));
    } catch (const kit::script::ScriptError& e) {
        throw ReportError(QStringLiteral("Обработчик %1 объекта %2: %3").arg(procedure, sender, e.message()));
    }
    return true;
}
