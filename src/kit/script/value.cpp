/*
 * Converts dynamic script values between types, and turns numbers and dates into text and back
 * with ',' as the decimal sign on output. A Value carries a type tag, and its payload sits in the
 * member that goes with that tag: the numeric union, the string, the object pointer or the array
 * pointer. The conversion methods switch on the tag and throw ScriptError where no rule fits,
 * while convertedTo picks one of them by target type and wraps the result again. The free
 * functions work on plain numbers, so they can be used without a Value. A number format is split
 * into sections, parsed and then applied; dates travel as day counts from BaseDate.
 */
#include "kit/script/value.h"

#include "kit/script/host.h"

#include <QDateTime>
#include <QTimeZone>
#include <cmath>

namespace kit::script {

namespace {
// Units per whole in the scaled integer: 12345 units stand for 1,2345. The four-digit padding in
// currencyToStr depends on this value.
constexpr std::int64_t CurrencyScale = 10000;
// Day 0 of the DateTime scale, so 01.01.1900 is day 2.
const QDate BaseDate(1899, 12, 30);

// Being noreturn lets the conversion methods end a switch with this call and need no return value
// after it.
[[noreturn]] void cannotConvert(Type from, const char* to)
{
    throw ScriptError(QStringLiteral("Нельзя преобразовать %1 в %2")
                          .arg(QString::fromLatin1(typeName(from)), QString::fromLatin1(to)));
}
} // namespace

const char* typeName(Type t)
{
    switch (t) {
    case Type::Null: return "Null";
    case Type::Int: return "Integer";
    case Type::Real: return "Double";
    case Type::Currency: return "Currency";
    case Type::Bool: return "Boolean";
    case Type::String: return "String";
    case Type::Char: return "Char";
    case Type::DateTime: return "TDateTime";
    case Type::Array: return "Array";
    case Type::Object: return "Object";
    case Type::Variant: return "Variant";
    case Type::Set: return "Set";
    case Type::Void: return "procedure";
    }
    return "?";
}

Value::Value(std::shared_ptr<Object> o) : m_type(Type::Object), m_o(std::move(o)) {}

// Takes the already scaled integer as it is, so no rounding happens here.
Value Value::fromCurrencyUnits(std::int64_t units)
{
    Value v;
    v.m_type = Type::Currency;
    v.m_u.i = units;
    return v;
}

Value Value::fromChar(QChar c)
{
    Value v;
    v.m_type = Type::Char;
    v.m_s = QString(c);
    return v;
}

Value Value::fromDateTime(double days)
{
    Value v;
    v.m_type = Type::DateTime;
    v.m_u.d = days;
    return v;
}

Value Value::fromArray(std::shared_ptr<ArrayData> a)
{
    Value v;
    v.m_type = Type::Array;
    // Only the pointer is stored: copies of this Value share one ArrayData, and a change to its
    // items shows through all of them.
    v.m_a = std::move(a);
    return v;
}

// Nil is an Object with an empty pointer, which is not the same as Null: isNull() is false for it.
Value Value::nil()
{
    Value v;
    v.m_type = Type::Object;
    return v;
}

std::int64_t Value::toInt() const
{
    switch (m_type) {
    case Type::Int: return m_u.i;
    case Type::Bool: return m_u.b ? 1 : 0;
    case Type::Null: return 0;
    case Type::Real:
    // nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5
    // gives 4. The Currency case keeps to the same rule.
    case Type::DateTime: return static_cast<std::int64_t>(std::nearbyint(m_u.d));
    case Type::Currency: {
        // Banker's rounding of the exact value.
        std::int64_t q = m_u.i / CurrencyScale, r = m_u.i % CurrencyScale;
        // The remainder has the sign of the amount, hence the two mirrored tests. 25000 units give
        // q = 2 and r = 5000, and the even q stays 2; 35000 give q = 3, which is odd and becomes
        // 4; -35000 becomes -4.
        const std::int64_t half = CurrencyScale / 2;
        if (r > half || (r == half && (q & 1)))
            ++q;
        else if (r < -half || (r == -half && (q & 1)))
            --q;
        return q;
    }
    case Type::String:
    case Type::Char: {
        // The trimmed text must be an integer as a whole: " 12 " gives 12, while "3.5" and an
        // empty string throw.
        bool ok = false;
        const qlonglong v = m_s.trimmed().toLongLong(&ok);
        if (!ok)
            throw ScriptError(QStringLiteral("'%1' не является целым числом").arg(m_s));
        return v;
    }
    default: cannotConvert(m_type, "Integer");
    }
}

double Value::toReal() const
{
    switch (m_type) {
    case Type::Int: return static_cast<double>(m_u.i);
    case Type::Real:
    case Type::DateTime: return m_u.d;
    case Type::Currency: return static_cast<double>(m_u.i) / CurrencyScale;
    case Type::Bool: return m_u.b ? 1 : 0;
    case Type::Null: return 0;
    case Type::String:
    case Type::Char: {
        if (auto d = strToFloat(m_s))
            return *d;
        throw ScriptError(QStringLiteral("'%1' не является числом").arg(m_s));
    }
    default: cannotConvert(m_type, "Double");
    }
}

// Currency and Int stay in integer arithmetic, so they never lose digits by passing through a
// double.
std::int64_t Value::toCurrencyUnits() const
{
    switch (m_type) {
    case Type::Currency: return m_u.i;
    case Type::Int: return m_u.i * CurrencyScale;
    case Type::Null: return 0;
    default: {
        // Through the decimal text of the real, so 0.1 becomes exactly 1000 units.
        const double d = toReal();
        // to_string keeps six decimals, which wipes out binary noise before the rounding: a
        // product of 3.4999999999 becomes "3.500000" and then 4, where rounding it directly would
        // give 3.
        return static_cast<std::int64_t>(std::nearbyint(std::stod(std::to_string(d * CurrencyScale))));
    }
    }
}

bool Value::toBool() const
{
    switch (m_type) {
    case Type::Bool: return m_u.b;
    case Type::Int: return m_u.i != 0;
    case Type::Null: return false;
    case Type::Real: return m_u.d != 0;
    case Type::String: {
        // The two words match in any letter case. Other text has to be an integer, so "0" is
        // false, "5" is true, and "yes" throws the integer error from toInt.
        const QString t = m_s.trimmed().toLower();
        if (t == QLatin1String("true"))
            return true;
        if (t == QLatin1String("false"))
            return false;
        return toInt() != 0;
    }
    default: cannotConvert(m_type, "Boolean");
    }
}

QString Value::toString() const
{
    switch (m_type) {
    case Type::Null: return QString();
    case Type::Int: return QString::number(m_u.i);
    case Type::Real: return floatToStr(m_u.d);
    case Type::Currency: return currencyToStr(m_u.i);
    case Type::Bool: return m_u.b ? QStringLiteral("True") : QStringLiteral("False");
    case Type::String:
    case Type::Char: return m_s;
    case Type::DateTime: {
        // A whole day count prints as a date only, a value within day 0 as a time only. So 2 gives
        // "01.01.1900", 0.5 gives "12:00:00" and 2.5 gives "01.01.1900 12:00:00"; 0 itself counts
        // as a date.
        const double frac = m_u.d - std::floor(m_u.d);
        if (frac == 0)
            return dateToStr(m_u.d);
        if (std::floor(m_u.d) == 0)
            return formatDateTime(QStringLiteral("hh:nn:ss"), m_u.d);
        return formatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), m_u.d);
    }
    case Type::Object: return m_o ? m_o->classInfo()->name : QString();
    default: cannotConvert(m_type, "String");
    }
}

// Returns a reference to the member, so the Value must outlive its use. Both nil and Null yield an
// empty pointer, which callers have to expect.
const std::shared_ptr<Object>& Value::toObject() const
{
    if (m_type == Type::Object)
        return m_o;
    if (m_type == Type::Null)
        return m_o;   // empty
    cannotConvert(m_type, "TObject");
}

// Stricter than toObject: Null is refused as well. The reference is valid only as long as this
// Value.
const std::shared_ptr<ArrayData>& Value::toArray() const
{
    if (m_type != Type::Array)
        cannotConvert(m_type, "Array");
    return m_a;
}

Value Value::convertedTo(Type t) const
{
    // A Variant slot accepts anything, so the value keeps its own type there.
    if (t == m_type || t == Type::Variant)
        return *this;
    switch (t) {
    case Type::Int: return Value(static_cast<long long>(toInt()));
    case Type::Real: return Value(toReal());
    case Type::Currency: return fromCurrencyUnits(toCurrencyUnits());
    case Type::Bool: return Value(toBool());
    case Type::String: return Value(toString());
    case Type::Char: {
        // An integer is taken as a character code: 65 gives "A". Without this case it would go
        // through its decimal text, and 65 would fail as two characters.
        if (m_type == Type::Int)
            return fromChar(QChar(static_cast<char16_t>(m_u.i)));
        const QString s = toString();
        if (s.size() != 1)
            throw ScriptError(QStringLiteral("Нельзя преобразовать '%1' в Char").arg(s));
        return fromChar(s[0]);
    }
    // Text is read as a dd.mm.yyyy date, and text that does not parse gives day 0 instead of an
    // error. Other types go through toReal, which throws for those it cannot convert.
    case Type::DateTime: return fromDateTime(m_type == Type::String ? strToDate(m_s).value_or(0) : toReal());
    case Type::Object:
        if (m_type == Type::Null)
            return nil();
        cannotConvert(m_type, "TObject");
    // Targets without a conversion of their own, such as Array, are not checked: the value comes
    // back with its old type.
    default: return *this;
    }
}

QString floatToStr(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0)
        return QStringLiteral("0");
    // Decimal position of the leading digit: 1 for 19.99, -1 for 0.5. Zero, NaN and infinity had
    // to be handled earlier because their logarithm gives no usable exponent.
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    // From 1E15 up the integer part alone has more than 15 digits, and very small values would
    // need a long row of zeros: 0.000002 prints as "2E-6".
    if (exponent >= 15 || exponent < -5) {
        // Scientific: mantissa with up to 15 digits, "E" and the exponent without padding.
        QString m = QString::number(value, 'e', 14);
        const int e = m.indexOf(QLatin1Char('e'));
        QString mant = m.left(e);
        // Parsing the exponent drops its plus sign and padding: "1.00000000000000e+20" ends as
        // "1E20".
        const int exp = m.mid(e + 1).toInt();
        if (mant.contains(QLatin1Char('.'))) {
            while (mant.endsWith(QLatin1Char('0')))
                mant.chop(1);
            if (mant.endsWith(QLatin1Char('.')))
                mant.chop(1);
        }
        mant.replace(QLatin1Char('.'), QLatin1Char(','));
        return mant + QStringLiteral("E") + QString::number(exp);
    }
    // One digit is at the exponent's place and the rest follow it: 19.99 has exponent 1, so 13
    // decimals make 15 digits in total, and trimming leaves "19,99".
    QString s = QString::number(value, 'f', std::max(0, 14 - exponent));
    // Keep 15 significant digits: QString::number rounds correctly at that many places.
    if (s.contains(QLatin1Char('.'))) {
        // Zeros may go only when there is a point. With exponent 14 no decimals are printed, and
        // 100000000000000 must keep its zeros.
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    s.replace(QLatin1Char('.'), QLatin1Char(','));
    if (s == QLatin1String("-0"))
        s = QStringLiteral("0");
    return s;
}

QString currencyToStr(std::int64_t units)
{
    const bool neg = units < 0;
    // Negating in unsigned arithmetic also works for the lowest int64, which has no positive
    // counterpart.
    const std::uint64_t a = neg ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    QString s = QString::number(a / CurrencyScale);
    std::uint64_t frac = a % CurrencyScale;
    if (frac) {
        // The padding keeps the place of the digits: 500 units give "0500", trimmed to "05", and
        // so "0,05" and not "0,5".
        QString f = QStringLiteral("%1").arg(frac, 4, 10, QLatin1Char('0'));
        while (f.endsWith(QLatin1Char('0')))
            f.chop(1);
        s += QLatin1Char(',') + f;
    }
    return neg ? QLatin1Char('-') + s : s;
}

// Returns nullopt for empty or malformed text and leaves the error to the caller. Since ',' turns
// into '.', "1,5" and "1.5" are equal, but "1.234,5" ends up with two points and is rejected.
std::optional<double> strToFloat(const QString& text)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    for (QChar c : t)
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('+') ||
              c == QLatin1Char('e') || c == QLatin1Char('E')))
            return std::nullopt;
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return d;
}

namespace {

// One section of a number format: the digit placeholders ('0', '#', '.', ',') and the text
// before and after them; quoted text ('...' or "...") is copied as it stands.
struct FormatSection {
    QString prefix, suffix;
    // minInt counts the '0' places before the point, maxFrac the placeholders after it, and
    // minFrac reaches up to the last '0' among those. "0.00##" gives 1, 2 and 4.
    int minInt = 0, minFrac = 0, maxFrac = 0;
    bool thousands = false;
    bool hasDigits = false;
};

FormatSection parseSection(const QString& f)
{
    FormatSection s;
    bool afterDot = false;
    bool seenDigits = false;
    QString literal;
    // Text gathered before the first placeholder or point becomes the prefix, later text the
    // suffix. It must therefore run before seenDigits is set.
    auto flushLiteral = [&]() {
        if (!seenDigits)
            s.prefix += literal;
        else
            s.suffix += literal;
        literal.clear();
    };
    for (qsizetype i = 0; i < f.size(); ++i) {
        const QChar c = f[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype close = f.indexOf(c, i + 1);
            literal += f.mid(i + 1, close < 0 ? -1 : close - i - 1);
            // Jumps to the closing quote, and the loop's increment steps past it. An unclosed
            // quote takes the rest of the section as text.
            i = close < 0 ? f.size() : close;
            continue;
        }
        if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            if (seenDigits && !literal.isEmpty()) {
                // Text between placeholders goes after the number.
                s.suffix += literal;
                literal.clear();
            } else {
                flushLiteral();
            }
            seenDigits = true;
            s.hasDigits = true;
            if (afterDot) {
                ++s.maxFrac;
                // A '0' also makes the '#' places before it mandatory: "0.#0" needs two decimals.
                if (c == QLatin1Char('0'))
                    s.minFrac = s.maxFrac;
            } else if (c == QLatin1Char('0')) {
                ++s.minInt;
            }
        } else if (c == QLatin1Char('.') && !afterDot && (seenDigits || i + 1 < f.size())) {
            afterDot = true;
            if (!seenDigits)
                flushLiteral();
            seenDigits = true;
        } else if (c == QLatin1Char(',') && !afterDot && seenDigits) {
            // Only the presence of the comma counts, not its position; grouping is by threes in
            // formatWithSection.
            s.thousands = true;
        } else {
            literal += c;
        }
    }
    flushLiteral();
    return s;
}

// Splits a format at the ';' outside quoted text.
QStringList splitSections(const QString& format)
{
    // Quotes stay in the pieces because parseSection still needs them. The result has at least one
    // element, even for an empty format, so sections[0] in formatFloat is valid.
    QStringList out;
    QString cur;
    QChar quote;
    for (const QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char(';')) {
            out << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    out << cur;
    return out;
}

// The absolute value rounded half away from zero to maxFrac decimals, as decimal digits.
QString roundedDigits(double value, int maxFrac)
{
    // Scaling can land just under a half: 1.005 * 100 is 100.49999999999999. The six-decimal text
    // turns it into 100.5, which rounds to 101.
    const double scaled = std::round(std::stod(std::to_string(std::fabs(value) * std::pow(10.0, maxFrac))));
    return QString::number(scaled, 'f', 0);
}

// Formats the magnitude only; a minus is up to formatFloat or the section's own text. With
// "#,##0.00", 1234.5 becomes the digits "123450", split into "1234" and "50", and comes out as "1
// 234,50".
QString formatWithSection(const FormatSection& s, double value)
{
    QString digits = roundedDigits(value, s.maxFrac);
    // Ensures at least one digit before the fraction: 0.05 with two decimals gives "5", padded to
    // "005", then "0" and "05".
    while (digits.size() <= s.maxFrac)
        digits.prepend(QLatin1Char('0'));
    QString ip = digits.left(digits.size() - s.maxFrac);
    QString fp = digits.right(s.maxFrac);
    while (fp.size() > s.minFrac && fp.endsWith(QLatin1Char('0')))
        fp.chop(1);
    while (ip.size() > 1 && ip.startsWith(QLatin1Char('0')))
        ip.remove(0, 1);
    // Without a '0' before the point a zero integer part disappears: "#.##" prints 0.5 as ",5".
    if (ip == QLatin1String("0") && s.minInt == 0)
        ip.clear();
    while (ip.size() < s.minInt)
        ip.prepend(QLatin1Char('0'));
    if (s.thousands) {
        // Working from the right keeps the remaining positions valid after an insert. The
        // separator is a no-break space, so comparing with an ordinary space fails.
        for (qsizetype i = ip.size() - 3; i > 0; i -= 3)
            ip.insert(i, QChar(0x00A0));
    }
    QString out = s.prefix + ip;
    if (!fp.isEmpty())
        out += QLatin1Char(',') + fp;
    return out + s.suffix;
}

} // namespace

QString formatFloat(const QString& format, double value)
{
    // Up to three sections: positive;negative;zero. The negative section replaces the sign; an
    // empty or missing one falls back to the first with a minus. A value that rounds to zero
    // under the first section takes the zero section when there is one.
    const QStringList sections = splitSections(format);
    const FormatSection first = parseSection(sections[0]);
    // The test is on the rounded value, so -0.001 under "0.00" prints "0,00" without a minus.
    const bool zero = roundedDigits(value, first.maxFrac).toDouble() == 0;
    if (zero) {
        if (sections.size() > 2 && !sections[2].isEmpty())
            return formatWithSection(parseSection(sections[2]), 0);
        return formatWithSection(first, 0);
    }
    if (value < 0) {
        // The section's own text marks the sign: "0.00;(0.00)" prints -1.5 as "(1,50)".
        if (sections.size() > 1 && !sections[1].isEmpty())
            return formatWithSection(parseSection(sections[1]), value);
        return QLatin1Char('-') + formatWithSection(first, value);
    }
    return formatWithSection(first, value);
}

double dateTimeToDays(const QDateTime& dt)
{
    const qint64 days = BaseDate.daysTo(dt.date());
    const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // The fraction is a time of day that counts away from zero, also before the base date:
    // 29.12.1899 06:00 is -1.25, not -0.75. daysToDateTime undoes this with trunc and fabs, so the
    // two must change together.
    return static_cast<double>(days) + (days >= 0 ? frac : -frac);
}

QDateTime daysToDateTime(double days)
{
    const double whole = std::trunc(days);
    double frac = std::fabs(days - whole);
    qint64 ms = static_cast<qint64>(std::llround(frac * 86400000.0));
    QDate d = BaseDate.addDays(static_cast<qint64>(whole));
    // Rounding to milliseconds can reach a full day, as for 1.999999999999. That is no valid
    // QTime, so it carries over to midnight of the next day.
    if (ms >= 86400000) {
        ms -= 86400000;
        d = d.addDays(1);
    }
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

QString formatDateTime(const QString& format, double days)
{
    // Genitive forms, as they stand after a day number: "d mmmm" gives "1 января".
    static const char* months[] = {"января", "февраля", "марта", "апреля", "мая", "июня",
                                   "июля", "августа", "сентября", "октября", "ноября", "декабря"};
    const QDateTime dt = daysToDateTime(days);
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString out;
    // Set by 'h' so that a following "m" or "mm" means minutes and not the month.
    bool afterHour = false;
    const QString f = format.isEmpty() ? QStringLiteral("dd.mm.yyyy hh:nn:ss") : format;
    for (int i = 0; i < f.size();) {
        const QChar c = f[i].toLower();
        int n = 1;
        // A run of one letter, in either case, forms a single token, and its length selects the
        // padding.
        while (i + n < f.size() && f[i + n].toLower() == c)
            ++n;
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // Quoted text is copied without its quotes; if the closing one is absent, the rest of
            // the format is copied.
            const int end = f.indexOf(f[i], i + 1);
            out += f.mid(i + 1, (end < 0 ? f.size() : end) - i - 1);
            i = end < 0 ? f.size() : end + 1;
            continue;
        }
        switch (c.unicode()) {
        case 'd':
            out += n >= 2 ? QStringLiteral("%1").arg(d.day(), 2, 10, QLatin1Char('0')) : QString::number(d.day());
            break;
        case 'm':
            if (afterHour && n <= 2)
                out += n == 2 ? QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0')) : QString::number(t.minute());
            else if (n >= 4)
                out += QString::fromUtf8(months[d.month() - 1]);
            else
                out += n == 2 ? QStringLiteral("%1").arg(d.month(), 2, 10, QLatin1Char('0')) : QString::number(d.month());
            // One hour token covers one minute token: a second "mm" is a month again.
            afterHour = false;
            break;
        case 'y':
            out += n <= 2 ? QStringLiteral("%1").arg(d.year() % 100, 2, 10, QLatin1Char('0'))
                          : QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
            break;
        case 'h':
            out += n >= 2 ? QStringLiteral("%1").arg(t.hour(), 2, 10, QLatin1Char('0')) : QString::number(t.hour());
            afterHour = true;
            i += n;
            // Skips the reset after the switch, which would clear the flag just set.
            continue;
        case 'n':
            out += n >= 2 ? QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0')) : QString::number(t.minute());
            break;
        case 's':
            out += n >= 2 ? QStringLiteral("%1").arg(t.second(), 2, 10, QLatin1Char('0')) : QString::number(t.second());
            break;
        case 'z':
            out += n >= 3 ? QStringLiteral("%1").arg(t.msec(), 3, 10, QLatin1Char('0')) : QString::number(t.msec());
            break;
        case '/': out += QString(QLatin1Char('.')).repeated(n); break;
        default: out += f.mid(i, n); break;
        }
        // Spaces and colons keep the link to the hour, so "hh:mm" gives minutes, while another
        // token in between breaks it, as in "hh.mm", where "mm" is the month.
        if (c != QLatin1Char(' ') && c != QLatin1Char(':'))
            afterHour = afterHour && (c == QLatin1Char('h'));
        i += n;
    }
    return out;
}

QString dateToStr(double days)
{
    return formatDateTime(QStringLiteral("dd.mm.yyyy"), days);
}

std::optional<double> strToDate(const QString& text)
{
    // Needs exactly three numeric parts in the order day, month, year. A time after the year makes
    // the last part non-numeric and gives nullopt.
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    bool ok1 = false, ok2 = false, ok3 = false;
    const int dd = parts[0].toInt(&ok1), mm = parts[1].toInt(&ok2);
    int yy = parts[2].toInt(&ok3);
    if (!ok1 || !ok2 || !ok3)
        return std::nullopt;
    // Years of one or two digits fall between 1950 and 2049: "49" is 2049 and "50" is 1950. The
    // length of the text decides, so "0049" stays year 49.
    if (parts[2].size() <= 2)
        yy += yy < 50 ? 2000 : 1900;
    const QDate d(yy, mm, dd);
    // Rejects dates that do not exist, such as 31.02.2020.
    if (!d.isValid())
        return std::nullopt;
    return static_cast<double>(BaseDate.daysTo(d));
}

} // namespace kit::script
