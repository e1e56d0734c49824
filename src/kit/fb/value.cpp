/*
 * Converts, compares and bridges to QVariant a database value kept in one std::variant. Each
 * conversion visits the variant: types with a natural reading convert directly, strings are parsed
 * where needed, and the rest end in a conversion Error. NULL does not throw but gives zero, an
 * empty result or an invalid date. The order of the variant's alternatives must match the Type
 * enum, because type() is just a cast of the index. compare() relies on the same conversions when
 * the two types differ, so a change in one of them can change the sort order.
 */
#include "kit/fb/value.h"

#include "kit/fb/error.h"

#include <cmath>
#include <limits>

namespace kit::fb {

namespace {

// Merges several lambdas into one visitor by inheriting their call operators. A lambda for an
// exact type wins over a generic const auto& one, which is how the visitors below use the latter
// as the catch-all.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
// Deduces the lambda types from the braces; C++17 does not do so for an aggregate without this
// guide.
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Being noreturn lets lambdas with a result type end in this call. The two-argument arg() replaces
// both places in one pass, so a "%2" inside the offending text is left alone.
[[noreturn]] void conversionError(const QString& what, const QString& to)
{
    throw Error(QStringLiteral("Cannot convert '%1' to %2").arg(what, to), Error::Kind::Conversion);
}

// Tries the formats in turn and returns an invalid date when none fits, leaving it to the caller
// to throw. Each format has to match the whole trimmed text.
QDate parseDate(const QString& s)
{
    const QString t = s.trimmed();
    for (const char* f : {"yyyy-MM-dd", "dd.MM.yyyy", "d.M.yyyy", "dd.MM.yy"}) {
        QDate d = QDate::fromString(t, QLatin1String(f));
        if (d.isValid()) {
            // Qt reads a two-digit year as 19yy, so the years 00 to 49 are moved on a century: 24
            // gives 1924 and then 2024, while 75 stays 1975.
            if (f == std::string_view("dd.MM.yy") && d.year() < 1950)
                d = d.addYears(100);
            return d;
        }
    }
    // Lets a full timestamp serve as a date: "2024-05-17T10:30:00" gives 17 May 2024.
    const QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (dt.isValid())
        return dt.date();
    return {};
}

QDateTime parseDateTime(const QString& s)
{
    const QString t = s.trimmed();
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (dt.isValid())
        return dt;
    for (const char* f : {"yyyy-MM-dd hh:mm:ss.zzz", "yyyy-MM-dd hh:mm:ss", "yyyy-MM-dd hh:mm", "dd.MM.yyyy hh:mm:ss",
                          "dd.MM.yyyy hh:mm"}) {
        dt = QDateTime::fromString(t, QLatin1String(f));
        if (dt.isValid())
            return dt;
    }
    // A date alone is accepted too and becomes the first moment of that day. startOfDay also copes
    // with days on which a clock change skips midnight.
    const QDate d = parseDate(t);
    return d.isValid() ? d.startOfDay() : QDateTime();
}

} // namespace

// An invalid date leaves the variant at its first alternative, which is NULL. The time and
// date-time constructors do the same, so a stored date or time is always a valid one and compare()
// need not check.
Value::Value(const QDate& v)
{
    if (v.isValid())
        m_v = v;
}

Value::Value(const QTime& v)
{
    if (v.isValid())
        m_v = v;
}

Value::Value(const QDateTime& v)
{
    if (v.isValid())
        m_v = v;
}

// The text is meant to be read back: booleans become 1 and 0, which asBool accepts, and date-times
// use the formats parseDateTime knows. Doubles keep 15 significant digits, so the last bits may be
// lost. Bytes are decoded as UTF-8, which replaces sequences that are not valid.
QString Value::asString() const
{
    return std::visit(Overloaded{
                          [](std::monostate) { return QString(); },
                          [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); },
                          [](std::int64_t i) { return QString::number(i); },
                          [](const kit::Decimal& d) { return d.toString(); },
                          [](double d) { return QString::number(d, 'g', 15); },
                          [](const QDate& d) { return d.toString(Qt::ISODate); },
                          [](const QTime& t) {
                              // Milliseconds appear only when there are some: 10:30:00 stays
                              // short, and a quarter of a second later reads 10:30:00.250.
                              return t.toString(t.msec() ? QStringLiteral("hh:mm:ss.zzz") : QStringLiteral("hh:mm:ss"));
                          },
                          [](const QDateTime& t) {
                              return t.toString(t.time().msec() ? QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")
                                                                : QStringLiteral("yyyy-MM-dd hh:mm:ss"));
                          },
                          [](const QString& s) { return s; },
                          [](const QByteArray& b) { return QString::fromUtf8(b); },
                      },
                      m_v);
}

std::int64_t Value::asInt64() const
{
    return std::visit(Overloaded{
                          [](std::monostate) -> std::int64_t { return 0; },
                          [](bool b) -> std::int64_t { return b ? 1 : 0; },
                          [](std::int64_t i) { return i; },
                          [](const kit::Decimal& d) { return d.scaledTruncated(0); },
                          [](double d) -> std::int64_t {
                              // The limit lies just under 2^63, about 9.22e18. Casting a double
                              // beyond the range of the integer, or a NaN or infinity, is
                              // undefined behaviour in C++.
                              if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
                                  conversionError(QString::number(d), QStringLiteral("an integer"));
                              return std::int64_t(d);
                          },
                          [](const QString& s) -> std::int64_t {
                              // Whole numbers are parsed directly. Text with a fraction goes
                              // through Decimal and is cut towards zero, so "12.7" gives 12 and
                              // "-12.7" gives -12.
                              bool ok = false;
                              const std::int64_t v = s.trimmed().toLongLong(&ok);
                              if (ok)
                                  return v;
                              const auto d = kit::Decimal::tryParse(s);
                              if (!d)
                                  conversionError(s, QStringLiteral("an integer"));
                              return d->scaledTruncated(0);
                          },
                          [this](const auto&) -> std::int64_t {
                              // Dates, times and bytes arrive here; a date has no number it could
                              // stand for.
                              conversionError(asString(), QStringLiteral("an integer"));
                          },
                      },
                      m_v);
}

// Narrows the result of asInt64 and throws rather than wraps: 3000000000 fits in 64 bits but not
// in an int.
int Value::asInt() const
{
    const std::int64_t v = asInt64();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        conversionError(QString::number(v), QStringLiteral("a 32-bit integer"));
    return int(v);
}

// A double is rounded to 4 places, so 1.23456 becomes 1.2346. For that reason compare() does not
// bring doubles to Decimal.
kit::Decimal Value::asDecimal() const
{
    return std::visit(Overloaded{
                          [](std::monostate) { return kit::Decimal(); },
                          [](bool b) { return kit::Decimal::fromInt(b ? 1 : 0); },
                          [](std::int64_t i) { return kit::Decimal::fromInt(i); },
                          [](const kit::Decimal& d) { return d; },
                          [](double d) { return kit::Decimal::fromDouble(d, 4); },
                          [](const QString& s) {
                              const auto d = kit::Decimal::tryParse(s);
                              if (!d)
                                  conversionError(s, QStringLiteral("a number"));
                              return *d;
                          },
                          [this](const auto&) -> kit::Decimal {
                              conversionError(asString(), QStringLiteral("a number"));
                          },
                      },
                      m_v);
}

double Value::asDouble() const
{
    return std::visit(Overloaded{
                          [](std::monostate) { return 0.0; },
                          [](bool b) { return b ? 1.0 : 0.0; },
                          [](std::int64_t i) { return double(i); },
                          [](const kit::Decimal& d) { return d.toDouble(); },
                          [](double d) { return d; },
                          [](const QString& s) {
                              const auto d = kit::Decimal::tryParse(s);
                              if (d)
                                  return d->toDouble();
                              bool ok = false;
                              const double v = s.trimmed().toDouble(&ok);
                              if (!ok)
                                  conversionError(s, QStringLiteral("a number"));
                              return v;
                          },
                          [this](const auto&) -> double { conversionError(asString(), QStringLiteral("a number")); },
                      },
                      m_v);
}

bool Value::asBool() const
{
    return std::visit(Overloaded{
                          [](std::monostate) { return false; },
                          [](bool b) { return b; },
                          [](std::int64_t i) { return i != 0; },
                          [](const kit::Decimal& d) { return !d.isZero(); },
                          [](double d) { return d != 0.0; },
                          [](const QString& s) {
                              // Text must be one of the listed words, in any case, and blank text
                              // counts as false. "2" therefore throws, although the integer 2
                              // reads as true.
                              const QString t = s.trimmed().toLower();
                              if (t == u"1" || t == u"true" || t == u"t" || t == u"y" || t == u"yes")
                                  return true;
                              if (t.isEmpty() || t == u"0" || t == u"false" || t == u"f" || t == u"n" || t == u"no")
                                  return false;
                              conversionError(s, QStringLiteral("a boolean"));
                          },
                          [this](const auto&) -> bool { conversionError(asString(), QStringLiteral("a boolean")); },
                      },
                      m_v);
}

QDate Value::asDate() const
{
    return std::visit(Overloaded{
                          [](std::monostate) { return QDate(); },
                          [](const QDate& d) { return d; },
                          [](const QDateTime& d) { return d.date(); },
                          [](const QString& s) {
                              // Blank text reads like NULL, as an invalid date without an error;
                              // asTime and asDateTime follow the same rule. Other text that cannot
                              // be parsed throws.
                              if (s.trimmed().isEmpty())
                                  return QDate();
                              const QDate d = parseDate(s);
                              if (!d.isValid())
                                  conversionError(s, QStringLiteral("a date"));
                              return d;
                          },
                          [this](const auto&) -> QDate { conversionError(asString(), QStringLiteral("a date")); },
                      },
                      m_v);
}

// A date-time gives its time part, but a plain date throws instead of reading as midnight. Text is
// accepted only in ISO form, such as 10:30:00.
QTime Value::asTime() const
{
    return std::visit(Overloaded{
                          [](std::monostate) { return QTime(); },
                          [](const QTime& t) { return t; },
                          [](const QDateTime& d) { return d.time(); },
                          [](const QString& s) {
                              if (s.trimmed().isEmpty())
                                  return QTime();
                              QTime t = QTime::fromString(s.trimmed(), Qt::ISODateWithMs);
                              if (!t.isValid())
                                  conversionError(s, QStringLiteral("a time"));
                              return t;
                          },
                          [this](const auto&) -> QTime { conversionError(asString(), QStringLiteral("a time")); },
                      },
                      m_v);
}

// A plain date becomes the start of its day in local time. compare() depends on this when it sets
// a date against a date-time.
QDateTime Value::asDateTime() const
{
    return std::visit(Overloaded{
                          [](std::monostate) { return QDateTime(); },
                          [](const QDate& d) { return d.startOfDay(); },
                          [](const QDateTime& d) { return d; },
                          [](const QString& s) {
                              if (s.trimmed().isEmpty())
                                  return QDateTime();
                              const QDateTime d = parseDateTime(s);
                              if (!d.isValid())
                                  conversionError(s, QStringLiteral("a date and time"));
                              return d;
                          },
                          [this](const auto&) -> QDateTime {
                              conversionError(asString(), QStringLiteral("a date and time"));
                          },
                      },
                      m_v);
}

QByteArray Value::asBytes() const
{
    // Stored bytes are returned as they are; a detour through asString would damage data that is
    // not UTF-8. Other types give their text, so the integer 42 becomes the two characters "42".
    if (const auto* b = std::get_if<QByteArray>(&m_v))
        return *b;
    if (isNull())
        return {};
    return asString().toUtf8();
}

QVariant Value::toVariant() const
{
    // Decimal is not a built-in QVariant type and needs fromValue. The cast to qlonglong gives
    // integers one QVariant type on every platform, whichever type std::int64_t stands for there.
    return std::visit(Overloaded{
                          [](std::monostate) { return QVariant(); },
                          [](const kit::Decimal& d) { return QVariant::fromValue(d); },
                          [](std::int64_t i) { return QVariant(qlonglong(i)); },
                          [](const auto& v) { return QVariant(v); },
                      },
                      m_v);
}

Value Value::fromVariant(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return {};
    // Decimal's type id is assigned at run time and cannot be a case label, so it is tested before
    // the switch.
    if (v.metaType() == QMetaType::fromType<kit::Decimal>())
        return v.value<kit::Decimal>();
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // The integer types listed share one 64-bit kind, wide enough for the largest 32-bit
        // unsigned value.
        return qlonglong(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    case QMetaType::QDate:
        return v.toDate();
    case QMetaType::QTime:
        return v.toTime();
    case QMetaType::QDateTime:
        return v.toDateTime();
    case QMetaType::QByteArray:
        return v.toByteArray();
    default:
        // Other types are kept as their text. One without a text form gives an empty string, not
        // NULL.
        return v.toString();
    }
}

// The variant compares the type first, so integer 1 and decimal 1 are unequal here although
// compare() returns 0 for them. Two NULLs are equal.
bool operator==(const Value& a, const Value& b)
{
    return a.m_v == b.m_v;
}

// Returns -1, 0 or 1. The checks run from NULL through numbers to mixed types, so the final switch
// sees two values of one non-numeric type.
int Value::compare(const Value& a, const Value& b, bool caseInsensitive)
{
    const Type ta = a.type(), tb = b.type();
    // Each side counts 0 for NULL and 1 otherwise: NULL against 5 gives 0 - 1 = -1, and two NULLs
    // give 0.
    if (ta == Type::Null || tb == Type::Null)
        return (ta == Type::Null ? 0 : 1) - (tb == Type::Null ? 0 : 1);
    // Double is left out on purpose. These types compare exactly as Decimal, whereas large
    // integers such as 9007199254740993 and 9007199254740992 would be equal as doubles.
    auto numeric = [](Type t) { return t == Type::Int || t == Type::Decimal || t == Type::Bool; };
    if (numeric(ta) && numeric(tb)) {
        const kit::Decimal x = a.asDecimal(), y = b.asDecimal();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    // Reached when at least one side is a double. Going through Decimal would round it to 4 places
    // and make 0.00001 equal to 0.
    if ((numeric(ta) || ta == Type::Double) && (numeric(tb) || tb == Type::Double)) {
        const double x = a.asDouble(), y = b.asDouble();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    if (ta != tb) {
        // A date counts as the start of its day: 17 May equals 17 May 00:00 and sorts before 17
        // May 08:00.
        if ((ta == Type::Date || ta == Type::DateTime) && (tb == Type::Date || tb == Type::DateTime)) {
            const QDateTime x = a.asDateTime(), y = b.asDateTime();
            return x < y ? -1 : (y < x ? 1 : 0);
        }
        // Unrelated types follow their position in the Type enum, so an integer sorts before a
        // string. Reordering the enum would change how such columns sort.
        return int(ta) < int(tb) ? -1 : 1;
    }
    // The types are equal from here on, so get() finds its alternative and the pointers can be
    // dereferenced.
    switch (ta) {
    case Type::Date: {
        const QDate x = *a.get<QDate>(), y = *b.get<QDate>();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    case Type::Time: {
        const QTime x = *a.get<QTime>(), y = *b.get<QTime>();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    case Type::DateTime: {
        const QDateTime x = *a.get<QDateTime>(), y = *b.get<QDateTime>();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    case Type::String: {
        // Only the sign of QString::compare has a meaning, hence the reduction to -1, 0 or 1. The
        // caseInsensitive flag has an effect on strings alone.
        const int c = QString::compare(*a.get<QString>(), *b.get<QString>(),
                                       caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Type::Bytes: {
        const int c = a.get<QByteArray>()->compare(*b.get<QByteArray>());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // NULL, booleans and numbers have already returned above.
    default:
        return 0;
    }
}

} // namespace kit::fb
