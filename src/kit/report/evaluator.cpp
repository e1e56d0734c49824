/*
 * Evaluates the expressions of report templates and converts values to text and numbers. Parser
 * reads an expression one token ahead and computes the result while parsing, without building a
 * tree; fields, variables and functions it does not know itself are asked of the Scope. Syntax
 * errors, unknown names and operands that are not numbers end in a ReportError that quotes the
 * expression. runScript executes nothing: it lets through a script whose main block is empty and
 * refuses one with statements there.
 */
#include "kit/report/evaluator.h"

#include "kit/report/display_format.h"
#include "kit/report/fr3_reader.h"
#include "kit/text/decimal.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace kit::report {

QString valueToText(const QVariant& v)
{
    if (!v.isValid() || v.isNull()) return {};
    // Compared apart from the switch because the id of a custom type is assigned at run time and
    // cannot be a case label.
    if (v.metaType() == QMetaType::fromType<kit::Decimal>()) return v.value<kit::Decimal>().toString(QLatin1Char(','));
    switch (v.metaType().id()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float: {
        QString s = QString::number(v.toDouble(), 'g', 15);
        // Exponent notation is replaced by six fixed decimals: 0.00001 would read "1e-05" and
        // becomes "0,000010".
        if (s.contains(QLatin1Char('e'))) s = QString::number(v.toDouble(), 'f', 6);
        s.replace(QLatin1Char('.'), QLatin1Char(','));
        return s;
    }
    case QMetaType::QDate: return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case QMetaType::QDateTime: {
        const QDateTime d = v.toDateTime();
        // Midnight is taken as "no time given", so such a value prints as a bare date.
        if (d.time() == QTime(0, 0)) return d.date().toString(QStringLiteral("dd.MM.yyyy"));
        return d.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
    default: return v.toString();
    }
}

// The number in a value, or nothing when there is none. Booleans count as 1 and 0. Text may use a
// comma or a point as the decimal sign, but blank text is not zero: it gives nothing, and the
// caller decides what that means.
std::optional<double> toNumber(const QVariant& v)
{
    if (v.metaType() == QMetaType::fromType<kit::Decimal>()) return v.value<kit::Decimal>().toDouble();
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::Bool: return v.toDouble();
    default: break;
    }
    QString s = v.toString().trimmed();
    if (s.isEmpty()) return std::nullopt;
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double d = s.toDouble(&ok);
    if (!ok) return std::nullopt;
    return d;
}

namespace {

// One lexical unit. A fresh token has kind End, which next() relies on at the end of the text.
struct Token {
    enum Kind { End, Number, String, Name, Field, Op } kind = End;
    QString text;
    QString text2;  // Field: the field name; text is the dataset
    double number = 0;
};

// Recursive descent with the precedence of Pascal, loosest first: expr (comparisons), simple (+ -
// or xor), term (* / div mod and), factor. As "and" binds tighter than "=", the text a = 1 and b =
// 2 is read as (a = (1 and b)) = 2; comparisons joined by "and" need parentheses. Each method
// starts with m_t on its first token and leaves it on the first token it did not use.
class Parser {
public:
    // Reads the first token at once, so a bad first character throws from the constructor.
    Parser(const QString& src, Scope& scope) : m_s(src), m_scope(scope) { next(); }

    QVariant parse()
    {
        QVariant v = expr();
        // A complete value must use up the text: "1 2" stops here, and the message quotes from the
        // start of the unexpected token.
        if (m_t.kind != Token::End) fail(QStringLiteral("лишний текст \"%1\"").arg(m_s.mid(m_tokStart)));
        return v;
    }

private:
    [[noreturn]] void fail(const QString& why) const
    {
        throw ReportError(QStringLiteral("Ошибка в выражении \"%1\": %2").arg(m_s, why));
    }

    void skipBlanks()
    {
        while (m_p < m_s.size() && m_s[m_p].isSpace()) ++m_p;
    }

    void next()
    {
        // Reads the token at m_p into m_t and leaves m_p just behind it. The text of the previous
        // token is lost, so callers copy what they still need first.
        skipBlanks();
        m_tokStart = m_p;
        m_t = Token{};
        if (m_p >= m_s.size()) return;
        const QChar c = m_s[m_p];
        // A number has no sign here; factor() handles the minus. The decimal sign is the point, as
        // the comma separates arguments.
        if (c.isDigit()) {
            int e = m_p;
            while (e < m_s.size() && (m_s[e].isDigit() || m_s[e] == QLatin1Char('.'))) ++e;
            m_t.kind = Token::Number;
            m_t.number = m_s.mid(m_p, e - m_p).toDouble();
            m_t.text = m_s.mid(m_p, e - m_p);
            m_p = e;
            return;
        }
        if (c == QLatin1Char('\'')) {
            QString out;
            ++m_p;
            for (;;) {
                if (m_p >= m_s.size()) fail(QStringLiteral("не закрыта строка"));
                if (m_s[m_p] == QLatin1Char('\'')) {
                    // A doubled quote stands for one quote inside the string: 'it''s' gives it's.
                    if (m_p + 1 < m_s.size() && m_s[m_p + 1] == QLatin1Char('\'')) {
                        out += QLatin1Char('\'');
                        m_p += 2;
                        continue;
                    }
                    ++m_p;
                    break;
                }
                out += m_s[m_p++];
            }
            m_t.kind = Token::String;
            m_t.text = out;
            return;
        }
        if (c == QLatin1Char('<')) {
            // <Dataset."Field"> or <Variable>; otherwise a comparison.
            static const QRegularExpression ref(QStringLiteral(R"re(\G<([^<>="']+?)(?:\."([^"]+)")?>)re"));
            // The match must start exactly at m_p, and a name may not contain "<". So in a < <b>
            // the first "<" stays an operator and the reference is read by the next call.
            const auto m = ref.match(m_s, m_p, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
            if (m.hasMatch()) {
                m_t.kind = m.captured(2).isEmpty() ? Token::Name : Token::Field;
                m_t.text = m.captured(1).trimmed();
                m_t.text2 = m.captured(2);
                m_p = m.capturedEnd();
                return;
            }
        }
        if (c.isLetter() || c == QLatin1Char('_')) {
            int e = m_p;
            while (e < m_s.size() && (m_s[e].isLetterOrNumber() || m_s[e] == QLatin1Char('_') || m_s[e] == QLatin1Char('#'))) ++e;
            m_t.kind = Token::Name;
            m_t.text = m_s.mid(m_p, e - m_p);
            m_p = e;
            // Dataset."Field"
            if (m_p + 1 < m_s.size() && m_s[m_p] == QLatin1Char('.') && m_s[m_p + 1] == QLatin1Char('"')) {
                const int close = m_s.indexOf(QLatin1Char('"'), m_p + 2);
                if (close < 0) fail(QStringLiteral("не закрыто имя поля"));
                m_t.kind = Token::Field;
                m_t.text2 = m_s.mid(m_p + 2, close - m_p - 2);
                m_p = close + 1;
            }
            return;
        }
        // Tried before the single characters, otherwise "<=" would be read as "<" followed by "=".
        static const QStringList two = {QStringLiteral("<="), QStringLiteral(">="), QStringLiteral("<>")};
        for (const QString& op : two)
            if (QStringView(m_s).mid(m_p, 2) == op) {
                m_t.kind = Token::Op;
                m_t.text = op;
                m_p += 2;
                return;
            }
        if (QStringLiteral("+-*/=<>(),").contains(c)) {
            m_t.kind = Token::Op;
            m_t.text = c;
            ++m_p;
            return;
        }
        fail(QStringLiteral("непонятный знак \"%1\"").arg(c));
    }

    bool isOp(const char* op) const { return m_t.kind == Token::Op && m_t.text == QLatin1String(op); }
    bool isWord(const char* w) const
    {
        return m_t.kind == Token::Name && m_t.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    }

    QVariant expr()
    {
        QVariant l = simple();
        while (m_t.kind == Token::Op && (m_t.text == QLatin1String("=") || m_t.text == QLatin1String("<>") || m_t.text == QLatin1String("<")
                                         || m_t.text == QLatin1String(">") || m_t.text == QLatin1String("<=") || m_t.text == QLatin1String(">="))) {
            const QString op = m_t.text;
            next();
            const QVariant r = simple();
            int c = 0;
            // Numbers are compared as numbers as soon as one side is not text: '10' = 10 is true.
            // Two texts are compared as text even if both look like numbers, so '10' < '9' is
            // true. If either side has no number, the printed forms are compared, with case.
            const auto a = toNumber(l), b = toNumber(r);
            if (a && b && l.metaType().id() != QMetaType::QString && r.metaType().id() != QMetaType::QString)
                c = *a < *b ? -1 : (*a > *b ? 1 : 0);
            else if (a && b && (l.metaType().id() != QMetaType::QString || r.metaType().id() != QMetaType::QString))
                c = *a < *b ? -1 : (*a > *b ? 1 : 0);
            else
                c = QString::compare(valueToText(l), valueToText(r));
            bool res = op == QLatin1String("=")    ? c == 0
                       : op == QLatin1String("<>") ? c != 0
                       : op == QLatin1String("<")  ? c < 0
                       : op == QLatin1String(">")  ? c > 0
                       : op == QLatin1String("<=") ? c <= 0
                                                   : c >= 0;
            // The result becomes the left side of a following comparison, so chains run from left
            // to right.
            l = res;
        }
        return l;
    }

    static bool isText(const QVariant& v)
    {
        // Only real strings count as text; a number or a date does not make "+" a joining
        // operator.
        return v.metaType().id() == QMetaType::QString;
    }

    QVariant simple()
    {
        QVariant l = term();
        while (isOp("+") || isOp("-") || isWord("or") || isWord("xor")) {
            // Saved before next() overwrites the token, and lowered because the word operators are
            // accepted in any case.
            const QString op = m_t.text.toLower();
            next();
            // The right side is evaluated before the operator is applied, so an error in it is
            // reported even when the left side of "or" is already true. The same holds for "and"
            // in term().
            const QVariant r = term();
            if (op == QLatin1String("or")) l = l.toBool() || r.toBool();
            else if (op == QLatin1String("xor")) l = l.toBool() != r.toBool();
            else if (op == QLatin1String("+") && (isText(l) || isText(r)) && !(toNumber(l) && toNumber(r) && !isText(l) && !isText(r)))
                l = valueToText(l) + valueToText(r);
            else l = arith(l, r, op);
        }
        return l;
    }

    QVariant term()
    {
        QVariant l = factor();
        while (isOp("*") || isOp("/") || isWord("div") || isWord("mod") || isWord("and")) {
            const QString op = m_t.text.toLower();
            next();
            const QVariant r = factor();
            if (op == QLatin1String("and")) l = l.toBool() && r.toBool();
            else l = arith(l, r, op);
        }
        return l;
    }

    QVariant arith(const QVariant& l, const QVariant& r, const QString& op)
    {
        // Null counts as zero in arithmetic, so an empty field does not break a sum; other values
        // without a number are an error.
        const auto a = toNumber(l.isNull() ? QVariant(0) : l), b = toNumber(r.isNull() ? QVariant(0) : r);
        if (!a || !b) fail(QStringLiteral("\"%1\" и \"%2\" не числа").arg(valueToText(l), valueToText(r)));
        if (op == QLatin1String("+")) return *a + *b;
        if (op == QLatin1String("-")) return *a - *b;
        if (op == QLatin1String("*")) return *a * *b;
        if (*b == 0) fail(QStringLiteral("деление на ноль"));
        if (op == QLatin1String("/")) return *a / *b;
        if (op == QLatin1String("div")) return double(qint64(*a) / qint64(*b));
        return double(qint64(*a) % qint64(*b));
    }

    // Deepest nesting of operands (parentheses, signs, "not", call arguments) an expression may
    // have; deeper text is refused before the recursion could exhaust the stack.
    static constexpr int MaxNesting = 500;

    QVariant factor()
    {
        // Counts the factor() calls in progress. Since nested operands all pass through factor(),
        // counting here covers every recursion. The destructor lowers the count on each way out,
        // so a long flat sum such as 1+1+1 stays at depth 1.
        struct Nest {
            int& depth;
            explicit Nest(int& d) : depth(d) { ++depth; }
            ~Nest() { --depth; }
        } nest(m_nesting);
        if (m_nesting > MaxNesting) fail(QStringLiteral("слишком глубокая вложенность (больше %1 уровней)").arg(MaxNesting));
        if (isOp("-")) {
            next();
            // The minus takes just the next factor, so it binds tighter than any binary operator:
            // -2*3 is (-2)*3. In the same way not a = b means (not a) = b.
            const QVariant v = factor();
            const auto n = toNumber(v);
            if (!n) fail(QStringLiteral("\"%1\" не число").arg(valueToText(v)));
            return -*n;
        }
        if (isWord("not")) {
            next();
            return !factor().toBool();
        }
        if (isOp("(")) {
            next();
            QVariant v = expr();
            if (!isOp(")")) fail(QStringLiteral("нет закрывающей скобки"));
            next();
            return v;
        }
        // A copy, because next() replaces m_t before the token's contents are used.
        const Token t = m_t;
        switch (t.kind) {
        case Token::Number: next(); return t.number;
        case Token::String: next(); return t.text;
        case Token::Field: {
            next();
            const auto v = m_scope.field(t.text, t.text2);
            // An empty answer from the scope means there is no such field; a field that exists but
            // holds null is returned as a value.
            if (!v) fail(QStringLiteral("нет поля %1.\"%2\"").arg(t.text, t.text2));
            return *v;
        }
        case Token::Name: {
            next();
            // The two constants are tested first, so a variable of the same name cannot replace
            // them.
            if (t.text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
            if (t.text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
            if (isOp("(")) {
                next();
                QList<QVariant> args;
                if (!isOp(")")) {
                    for (;;) {
                        // Arguments are evaluated in order before the function is looked up, so
                        // both branches of IIF are computed whichever one is returned.
                        args << expr();
                        if (isOp(",")) {
                            next();
                            continue;
                        }
                        break;
                    }
                }
                if (!isOp(")")) fail(QStringLiteral("нет закрывающей скобки после аргументов %1").arg(t.text));
                next();
                return callFunction(t.text, args);
            }
            // Without parentheses a variable wins over a function: a variable named Date hides the
            // built-in one, which can still be reached as Date().
            if (const auto v = m_scope.variable(t.text)) return *v;
            if (const auto v = builtin(t.text, {})) return *v;
            if (const auto v = m_scope.call(t.text, {})) return *v;
            fail(QStringLiteral("неизвестное имя %1").arg(t.text));
        }
        default: break;
        }
        fail(QStringLiteral("ожидалось значение"));
    }

    QVariant callFunction(const QString& name, const QList<QVariant>& args)
    {
        // Built-in functions come first; the scope gets the call when the name is unknown here or
        // the number of arguments differs.
        if (const auto v = builtin(name, args)) return *v;
        if (const auto v = m_scope.call(name, args)) return *v;
        fail(QStringLiteral("функция %1 не поддерживается").arg(name));
    }

    std::optional<QVariant> builtin(const QString& name, const QList<QVariant>& a)
    {
        // Names are matched in any case and together with the number of arguments. An empty result
        // means "not mine", not an error, and lets the caller ask the scope.
        const QString n = name.toUpper();
        auto arg = [&](int i) { return i < a.size() ? a[i] : QVariant(); };
        auto number = [&](int i) {
            const auto v = toNumber(arg(i));
            // Arguments are counted from 0 in the code and from 1 in the message.
            if (!v) fail(QStringLiteral("аргумент %1 функции %2 не число").arg(i + 1).arg(name));
            return *v;
        };
        if (n == QLatin1String("IIF") && a.size() == 3) return a[0].toBool() ? a[1] : a[2];
        // The pattern is the first argument and the value the second, the reverse of
        // formatNumber's order.
        if (n == QLatin1String("FORMATFLOAT") && a.size() == 2)
            return formatNumber(number(1), DisplayFormat{DisplayFormat::Kind::Numeric, a[0].toString(), {}});
        if (n == QLatin1String("FORMATDATETIME") && a.size() == 2)
            return formatValue(a[1], DisplayFormat{DisplayFormat::Kind::DateTime, a[0].toString(), {}});
        if ((n == QLatin1String("INTTOSTR") || n == QLatin1String("FLOATTOSTR")) && a.size() == 1)
            return valueToText(QVariant(number(0)));
        if (n == QLatin1String("DATETOSTR") && a.size() == 1) return a[0].toDate().toString(QStringLiteral("dd.MM.yyyy"));
        if ((n == QLatin1String("STRTOINT") || n == QLatin1String("STRTOFLOAT")) && a.size() == 1) return number(0);
        // Positions start at 1 in expressions and at 0 in QString: Copy('report', 2, 3) gives
        // "epo".
        if (n == QLatin1String("COPY") && a.size() == 3)
            return a[0].toString().mid(int(number(1)) - 1, int(number(2)));
        // The text sought comes first. Adding 1 gives a position from 1 and turns "not found" (-1)
        // into 0.
        if (n == QLatin1String("POS") && a.size() == 2) return double(a[1].toString().indexOf(a[0].toString()) + 1);
        // Measures the printed form: Length(12.5) is 4, from "12,5".
        if (n == QLatin1String("LENGTH") && a.size() == 1) return double(valueToText(a[0]).size());
        if (n == QLatin1String("TRIM") && a.size() == 1) return valueToText(a[0]).trimmed();
        if (n == QLatin1String("UPPERCASE") && a.size() == 1) return valueToText(a[0]).toUpper();
        if (n == QLatin1String("LOWERCASE") && a.size() == 1) return valueToText(a[0]).toLower();
        // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
        if (n == QLatin1String("ROUND") && a.size() == 1) return std::round(number(0));
        if (n == QLatin1String("TRUNC") && a.size() == 1) return std::trunc(number(0));
        if (n == QLatin1String("ABS") && a.size() == 1) return std::abs(number(0));
        if (n == QLatin1String("NOW") && a.isEmpty()) return QDateTime::currentDateTime();
        if (n == QLatin1String("DATE") && a.isEmpty()) return QDate::currentDate();
        return std::nullopt;
    }

    QString m_s;
    // Held by reference, so the scope must outlive the parser; evaluate() uses the parser only
    // within its own call.
    Scope& m_scope;
    // Position behind the current token, where next() continues.
    int m_p = 0;
    int m_tokStart = 0;
    int m_nesting = 0;
    Token m_t;
};

}  // namespace

QVariant BasicEvaluator::evaluate(const QString& expression, Scope& scope)
{
    // The text is parsed anew on each call, and nothing is kept between evaluations.
    return Parser(expression, scope).parse();
}

void BasicEvaluator::runScript(const QString& script, Scope&)
{
    // Comments out, then find the main block: the last "begin" ... "end." of the text.
    static const QRegularExpression comments(QStringLiteral(R"re(//[^\n]*|\{[^}]*\}|\(\*.*?\*\))re"),
                                             QRegularExpression::DotMatchesEverythingOption);
    // Comments become their line breaks, so line numbers stay those of the template; the text is
    // written anew in one pass (replacing in place would move the rest at every comment).
    QString text;
    // Enough for the result: a comment has at least two characters and is replaced by one blank or
    // by its own line breaks, so the text never grows.
    text.reserve(script.size());
    qsizetype done = 0;
    for (auto it = comments.globalMatch(script); it.hasNext();) {
        const auto m = it.next();
        text += QStringView(script).mid(done, m.capturedStart() - done);
        const qsizetype breaks = m.capturedView().count(QLatin1Char('\n'));
        // At least one blank remains so that the words around a comment stay apart: "begin{x}end"
        // becomes "begin end".
        text += breaks == 0 ? QString(QLatin1Char(' ')) : QString(breaks, QLatin1Char('\n'));
        done = m.capturedEnd();
    }
    text += QStringView(script).mid(done);
    static const QRegularExpression endDot(QStringLiteral(R"re(\bend\s*\.\s*$)re"), QRegularExpression::CaseInsensitiveOption);
    const auto e = endDot.match(text);
    if (!e.hasMatch()) {
        // A script that is empty or holds nothing but comments is accepted without a main block.
        if (text.trimmed().isEmpty()) return;
        throw ReportError(QStringLiteral("Скрипт отчета: нет завершающего \"end.\""));
    }
    static const QRegularExpression begin(QStringLiteral(R"re(\bbegin\b)re"), QRegularExpression::CaseInsensitiveOption);
    int b = -1;
    for (auto it = begin.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        // The last "begin" before the final "end." wins, which skips the blocks of procedures
        // declared earlier. If the main block has nested blocks, an inner "begin" is found, but
        // its "end" is then left in the body, so the block still counts as not empty.
        if (m.capturedStart() < e.capturedStart()) b = m.capturedEnd();
    }
    if (b < 0) throw ReportError(QStringLiteral("Скрипт отчета: нет главного блока begin ... end."));
    const QString body = text.mid(b, e.capturedStart() - b);
    const int first = body.indexOf(QRegularExpression(QStringLiteral(R"re(\S)re")));
    if (first < 0) return;
    const int line = text.left(b + first).count(QLatin1Char('\n')) + 1;
    throw ReportError(QStringLiteral("Скрипт отчета, строка %1: выполнение операторов скрипта в этой версии программы не поддерживается")
                          .arg(line));
}

}  // namespace kit::report
