// The runtime routines of the dialect's standard units that user scripts call most: dates and
// times (SysUtils, DateUtils), texts (SysUtils, StrUtils), numbers (SysUtils, Math) and their
// conversions, as a Russian Windows system runs them: decimal ',', dates dd.mm.yyyy, times
// hh:nn:ss, DayOfWeek counting Sunday as 1.
#include "kit/script/host.h"
#include "kit/text/letter_case.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <cmath>

namespace kit::script {

namespace {

using T = Type;

// Kept as a double so that dividing a whole number of milliseconds by it gives a fraction rather
// than an integer quotient.
constexpr double kMsPerDay = 86400000.0;

// Takes the calendar day through QDateTime instead of truncating the number, so the sign rules for
// days before zero stay in daysToDateTime.
QDate dateOf(double days) { return daysToDateTime(days).date(); }

// Joins a calendar day and a time of day into one day number. The fraction carries the sign of the
// whole part: day -2 at 0.25 becomes -2.25, not -1.75, which would have another whole part. The
// time therefore has to come in as a non-negative fraction.
double daysOf(const QDate& d, double timeFraction = 0)
{
    const double whole = dateTimeToDays(QDateTime(d, QTime(0, 0)));
    return whole + (whole >= 0 ? timeFraction : -timeFraction);
}

// The time of day of a date-time value as a fraction of a day (always 0 <= f < 1).
double timeFraction(double days)
{
    // Going through QTime yields a non-negative time for negative day numbers too, which is the
    // form daysOf expects. It also limits the result to whole milliseconds.
    const QTime t = daysToDateTime(days).time();
    return t.msecsSinceStartOfDay() / kMsPerDay;
}

// The common way out for routines that compute a QDate. The parameter hides the function
// timeFraction inside this body; callers pass that function's result or the one from encodeTime.
Value dateValue(const QDate& d, double timeFraction = 0)
{
    // QDate marks an impossible day such as 31.02 as invalid instead of throwing, so this check
    // turns it into a script error before it is converted to a number.
    if (!d.isValid())
        throw ScriptError(QStringLiteral("Неверная дата"));
    return Value::fromDateTime(daysOf(d, timeFraction));
}

// Builds the fraction of a day from its parts, e.g. 6, 0, 0, 0 gives 21600000 / 86400000 = 0.25.
double encodeTime(std::int64_t h, std::int64_t m, std::int64_t s, std::int64_t ms)
{
    // The ranges are checked on the 64-bit values before any arithmetic, so the sum below cannot
    // overflow and the result stays below 1. Hour 24 and second 60 are refused.
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
        throw ScriptError(QStringLiteral("Неверное время"));
    return ((h * 3600 + m * 60 + s) * 1000 + ms) / kMsPerDay;
}

// "h:nn", "h:nn:ss" or "h:nn:ss.zzz": the fraction of a day; nullopt when it is no time.
std::optional<double> parseTime(const QString& text)
{
    const QString t = text.trimmed();
    // A text without a colon gives a single part and is refused, so a bare number such as "12" is
    // not read as an hour.
    const QStringList parts = t.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    bool ok = false;
    const int h = parts[0].toInt(&ok);
    if (!ok)
        return std::nullopt;
    const int m = parts[1].toInt(&ok);
    if (!ok)
        return std::nullopt;
    int s = 0, ms = 0;
    if (parts.size() == 3) {
        // Milliseconds are set off by '.', not by the decimal comma. A second '.' makes the text
        // invalid.
        const QStringList sec = parts[2].split(QLatin1Char('.'));
        if (sec.size() > 2)
            return std::nullopt;
        s = sec[0].toInt(&ok);
        if (!ok)
            return std::nullopt;
        if (sec.size() == 2) {
            // The digits after the point are a decimal fraction of a second, so they are padded on
            // the right: "5" becomes 500 ms and "05" becomes 50 ms. Digits past the third are
            // dropped without rounding, and an empty part after the point counts as 0.
            ms = sec[1].left(3).leftJustified(3, QLatin1Char('0')).toInt(&ok);
            if (!ok)
                return std::nullopt;
        }
    }
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return std::nullopt;
    // The 3600.0 makes the whole sum a double. The scale is the same as in encodeTime, so 12:00
    // gives 0.5 in both.
    return ((h * 3600.0 + m * 60 + s) * 1000 + ms) / kMsPerDay;
}

// "dd.mm.yyyy", "dd.mm.yyyy hh:nn[:ss]" or a time alone.
std::optional<double> parseDateTime(const QString& text)
{
    const QString t = text.trimmed();
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    // Without a blank the text is tried as a date first and as a time only when that fails. A
    // failed parseTime then passes its nullopt on to the caller.
    if (blank < 0) {
        if (const auto d = strToDate(t))
            return d;
        return parseTime(t);
    }
    // Only the first blank separates the two halves. Further blanks before the time do no harm,
    // because parseTime trims its text.
    const auto d = strToDate(t.left(blank));
    const auto time = parseTime(t.mid(blank + 1));
    if (!d || !time)
        return std::nullopt;
    // The same sign rule as in daysOf: before day zero the time is subtracted, so day -3 at 06:00
    // becomes -3.25.
    return *d >= 0 ? *d + *time : *d - *time;
}

QString timeText(double days) { return formatDateTime(QStringLiteral("hh:nn:ss"), days); }

// Returns the difference of the first unequal characters, or of the lengths when one text begins
// with the other. "abc" against "ABD" gives 67 - 68 = -1. Callers may rely on the sign and on
// zero, not on a result of exactly -1 or 1.
int asciiCompareNoCase(const QString& a, const QString& b)
{
    // Only a..z are folded. Cyrillic letters that differ in case stay different here; the routines
    // that must ignore their case use the kit functions instead.
    auto up = [](QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z') ? c.unicode() - 32 : c.unicode(); };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int d = int(up(a[i])) - int(up(b[i]));
        if (d != 0)
            return d;
    }
    return int(a.size() - b.size());
}

// Compares UTF-16 code units with no folding and no locale, so every capital Latin letter sorts
// before every small one: 'a' against 'B' gives 97 - 66 = 31.
int compareOrdinal(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return int(a[i].unicode()) - int(b[i].unicode());
    return int(a.size() - b.size());
}

// Reduces a comparison to -1, 0 or 1 for the Ansi routines. CompareText and CompareStr hand out
// the raw difference.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Every word with its first letter up and the others down: "иВАНОВ и.и." -> "Иванов И.И.".
QString nameCase(const QString& s)
{
    // Everything is lowered first, so the loop has only the word starts left to change.
    QString out = kit::toLower(s);
    bool wordStart = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i].isLetter()) {
            if (wordStart)
                out.replace(i, 1, kit::toUpper(QStringView(out).mid(i, 1)));
            wordStart = false;
        } else {
            // Any character that is not a letter ends the word, including digits, dots and
            // hyphens: "анна-мария" becomes "Анна-Мария".
            wordStart = true;
        }
    }
    return out;
}

// The digits of |value| rounded to `precision` significant digits: the digit string (no
// leading zeros unless the value is 0) and the decimal exponent of its first digit.
struct Digits {
    QString digits;
    // For a value other than 0 the number reads d.ddd * 10^exponent, so exponent + 1 is the count
    // of digits before the comma: 1234.5 has exponent 3, and 0.05 has -2.
    int exponent = 0;
};

// Expects a finite value, which floatToStrF ensures beforehand. The sign is dropped here and put
// back by the caller.
Digits significant(double value, int precision)
{
    // Up to 18 digits may be asked for, but the text below holds 15. From 15 on the digits come
    // back unrounded, and callers pad with zeros where they need more.
    precision = std::clamp(precision, 1, 18);
    const double a = std::fabs(value);
    if (a == 0)
        return {QStringLiteral("0"), 0};
    // Fifteen significant digits first, so 2.675 (stored as 2.67499...) is seen as written; then
    // rounded to the precision, halves away from zero.
    const QString e = QString::number(a, 'e', 14);   // d.dddddddddddddde+XX
    const qsizetype ePos = e.indexOf(QLatin1Char('e'));
    Digits d;
    d.exponent = e.mid(ePos + 1).toInt();
    QString all = e.left(ePos).remove(QLatin1Char('.'));
    if (precision < all.size()) {
        // The first dropped digit alone decides. For 2.675 at precision 3 the digits are
        // 267500000000000; the one at index 3 is 5, so "267" becomes "268".
        const bool up = all[precision].digitValue() >= 5;
        all.truncate(precision);
        if (up) {
            // Carries the one leftwards: each 9 turns into 0 until a smaller digit can take it.
            int i = precision - 1;
            for (; i >= 0; --i) {
                if (all[i] == QLatin1Char('9')) {
                    all[i] = QLatin1Char('0');
                } else {
                    all[i] = QChar(all[i].unicode() + 1);
                    break;
                }
            }
            // All kept digits were nines. 9.996 at precision 3 leaves "000" after the carry; with
            // the 1 in front and the last digit cut it is "100", and the exponent goes from 0 to
            // 1, which reads 10.0.
            if (i < 0) {
                all.prepend(QLatin1Char('1'));
                all.chop(1);
                ++d.exponent;
            }
        }
    }
    d.digits = all;
    return d;
}

// Expects digits only. A minus sign would be counted as a digit, so the caller adds it afterwards.
QString groupThousands(QString intPart)
{
    // Works from the right, so an insertion doesn't shift the places still to come: "1234567" gets
    // blanks at 4 and then at 1. The test i > 0 keeps "123" free of a leading separator. The
    // separator is a no-break space, so a search for an ordinary blank won't find it.
    for (qsizetype i = intPart.size() - 3; i > 0; i -= 3)
        intPart.insert(i, QChar(0x00A0));
    return intPart;
}

QString exponentText(int exponent, int minDigits, bool plusSign)
{
    // minDigits only pads and never cuts: exponent 7 with 2 gives "07", and 123 with 2 stays
    // "123".
    QString e = QString::number(std::abs(exponent)).rightJustified(std::clamp(minDigits, 0, 4), QLatin1Char('0'));
    if (exponent < 0)
        return QStringLiteral("E-") + e;
    return (plusSign ? QStringLiteral("E+") : QStringLiteral("E")) + e;
}

// FloatToStrF with the formats ffGeneral 0, ffExponent 1, ffFixed 2, ffNumber 3, ffCurrency 4.
QString floatToStrF(double value, int format, int precision, int digits)
{
    // NaN and the infinities have no digits to split, so they must leave before significant is
    // called.
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    const bool negative = value < 0;
    // Every format starts from these rounded digits. Fixed formats may then round a second time,
    // to the number of decimals.
    const Digits sd = significant(value, precision);
    const bool zero = sd.digits == QLatin1String("0") || sd.digits.count(QLatin1Char('0')) == sd.digits.size();
    const QString minus = negative && !zero ? QStringLiteral("-") : QString();
    // Puts the comma after the first digit and leaves it out when there is only one, as in
    // "5E+20". The caller decides whether trailing zeros of the mantissa are kept.
    auto scientific = [&](const QString& mantissaDigits, int minExpDigits, bool plusSign) {
        QString m = mantissaDigits.left(1);
        if (mantissaDigits.size() > 1)
            m += QLatin1Char(',') + mantissaDigits.mid(1);
        return minus + m + exponentText(zero ? 0 : sd.exponent, minExpDigits, plusSign);
    };
    // Lays the digits out without an exponent. It works on characters throughout, so no binary
    // rounding error can come back in.
    auto fixedText = [&](int decimals, bool thousands) {
        decimals = std::clamp(decimals, 0, 18);
        // The value rounded to `precision` significant digits, shown with `decimals` places.
        QString all = sd.digits;
        int intDigits = sd.exponent + 1;
        QString intPart, fracPart;
        if (zero) {
            intPart = QStringLiteral("0");
        } else if (intDigits <= 0) {
            intPart = QStringLiteral("0");
            // A value below 1 gets zeros between the comma and its first digit: 0.00123 has
            // exponent -3, so intDigits is -2 and two zeros go in front of "123".
            fracPart = QString(-intDigits, QLatin1Char('0')) + all;
        } else {
            // The integer part can be longer than the digits at hand: 1e16 at precision 18 has 17
            // integer digits but only 15 known ones, so two zeros are added.
            if (all.size() < intDigits)
                all += QString(intDigits - all.size(), QLatin1Char('0'));
            intPart = all.left(intDigits);
            fracPart = all.mid(intDigits);
        }
        // Rounding to `decimals` places, half away from zero on the decimal digits.
        if (fracPart.size() > decimals) {
            const bool up = fracPart[decimals].digitValue() >= 5;
            fracPart.truncate(decimals);
            if (up) {
                // Both parts are joined so that a carry can cross the comma. 9.996 with 2 decimals
                // gives "999", which turns into "000" and then "1000".
                QString n = intPart + fracPart;
                int i = int(n.size()) - 1;
                for (; i >= 0; --i) {
                    if (n[i] == QLatin1Char('9')) {
                        n[i] = QLatin1Char('0');
                    } else {
                        n[i] = QChar(n[i].unicode() + 1);
                        break;
                    }
                }
                if (i < 0)
                    n.prepend(QLatin1Char('1'));
                // Split from the right, because the carry may have made the integer part longer:
                // "1000" with 2 decimals gives "10" and "00".
                intPart = n.left(n.size() - decimals);
                fracPart = n.right(decimals);
            }
        }
        fracPart = fracPart.leftJustified(decimals, QLatin1Char('0'));
        // The sign is decided by what is shown, not by the value: -0.004 with 2 decimals reads
        // "0,00", without a minus.
        const bool shownZero = intPart.count(QLatin1Char('0')) == intPart.size() && fracPart.count(QLatin1Char('0')) == fracPart.size();
        QString out = (negative && !shownZero ? QStringLiteral("-") : QString()) + (thousands ? groupThousands(intPart) : intPart);
        if (decimals > 0)
            out += QLatin1Char(',') + fracPart;
        return out;
    };
    switch (format) {
    case 1: {   // ffExponent: `precision` digits, at least `digits` exponent digits, sign always
        // The mantissa keeps its trailing zeros up to the precision, so 1.5 at precision 4 reads
        // "1,500" before the exponent.
        QString m = sd.digits.leftJustified(std::clamp(precision, 1, 18), QLatin1Char('0'));
        return scientific(m, digits, true);
    }
    case 2:     // ffFixed
    case 3:     // ffNumber
    case 4: {   // ffCurrency
        // When the integer part needs more digits than the precision allows, all three fixed
        // formats switch to scientific form. 12345 at precision 3 has 5 integer digits and reads
        // "1,23E+4".
        if (!zero && sd.exponent + 1 > std::clamp(precision, 1, 18)) {
            QString m = sd.digits;
            while (m.size() > 1 && m.endsWith(QLatin1Char('0')))
                m.chop(1);
            return scientific(m, 0, true);
        }
        // Number and currency group the thousands; plain fixed does not.
        QString out = fixedText(digits, format != 2);
        if (format == 4)
            out += QStringLiteral(" р.");
        return out;
    }
    // Any format number without a case of its own ends up here too.
    default: {  // ffGeneral: the shortest of the rounded digits, scientific when out of range
        QString m = sd.digits;
        while (m.size() > 1 && m.endsWith(QLatin1Char('0')))
            m.chop(1);
        if (zero)
            return QStringLiteral("0");
        // Plain notation is kept from exponent -5 up to precision - 1. So 0.00001 is written out
        // and 0.000001 becomes scientific, with `digits` as the least length of the exponent.
        if (sd.exponent >= std::clamp(precision, 1, 18) || sd.exponent < -5)
            return scientific(m, digits, true);
        // Asks for just the decimals that the trimmed digits need: 12.5 has digits "125" and
        // exponent 1, hence 3 - 1 - 1 = 1. For 1200 the sum is negative and becomes 0.
        return fixedText(std::max(0, int(m.size()) - sd.exponent - 1), false);
    }
    }
}

// RoundTo(value, digit): rounding to 10^digit, halves to even as the dialect's Math unit does.
double roundTo(double value, int digit, bool halfUp)
{
    // A negative digit means decimal places: -2 gives the factor 100. The text below holds six
    // decimals of the scaled value, so 100.49999999999999 is read back as 100.5.
    const double factor = std::pow(10.0, -digit);
    // Through the decimal text, so 1.005 (stored as 1.00499...) is seen as written.
    const double scaled = std::stod(std::to_string(value * factor));
    double r;
    if (halfUp) {
        // A half goes towards plus infinity, so 2.5 becomes 3 but -2.5 becomes -2.
        r = std::floor(scaled + 0.5);
    } else {
        // Follows the current floating-point rounding mode. The default one takes halves to the
        // even neighbour, so 2.5 becomes 2 and 3.5 becomes 4.
        r = std::nearbyint(scaled);
    }
    return r / factor;
}

bool textIsInt(const QString& s)
{
    // toLongLong also fails for an empty text and for a number beyond 64 bits, so both count as no
    // integer.
    bool ok = false;
    (void)s.trimmed().toLongLong(&ok);
    return ok;
}

} // namespace

void registerRuntimeRoutines(GlobalUnit& u)
{
    // --- date and time --------------------------------------------------------------------
    u.addIntrinsic(QStringLiteral("DecodeDate"), 4, 4, T::Void, [](Args& a) {
        // Results go back to the script through the argument slots. The flag list after the lambda
        // runs parallel to the arguments and holds true for each one that the body assigns; the
        // two must be changed together.
        const QDate d = dateOf(a.real(0));
        a[1] = Value(d.year());
        a[2] = Value(d.month());
        a[3] = Value(d.day());
        return Value();
    }, {false, true, true, true});
    u.addIntrinsic(QStringLiteral("DecodeTime"), 5, 5, T::Void, [](Args& a) {
        const QTime t = daysToDateTime(a.real(0)).time();
        a[1] = Value(t.hour());
        a[2] = Value(t.minute());
        a[3] = Value(t.second());
        a[4] = Value(t.msec());
        return Value();
    }, {false, true, true, true, true});
    u.addIntrinsic(QStringLiteral("DecodeDateTime"), 8, 8, T::Void, [](Args& a) {
        const QDateTime dt = daysToDateTime(a.real(0));
        // The order of this array is the order of the script's output arguments, shifted by one
        // because a[0] is the input.
        const int parts[] = {dt.date().year(), dt.date().month(), dt.date().day(), dt.time().hour(),
                             dt.time().minute(), dt.time().second(), dt.time().msec()};
        for (int i = 0; i < 7; ++i)
            a[i + 1] = Value(parts[i]);
        return Value();
    }, {false, true, true, true, true, true, true, true});
    u.addIntrinsic(QStringLiteral("EncodeTime"), 4, 4, T::DateTime, [](Args& a) {
        return Value::fromDateTime(encodeTime(a.integer(0), a.integer(1), a.integer(2), a.integer(3)));
    });
    u.addIntrinsic(QStringLiteral("EncodeDateTime"), 7, 7, T::DateTime, [](Args& a) {
        const QDate d(int(a.integer(0)), int(a.integer(1)), int(a.integer(2)));
        // encodeTime runs before dateValue checks the day, so when both are wrong the script sees
        // the error about the time.
        return dateValue(d, encodeTime(a.integer(3), a.integer(4), a.integer(5), a.integer(6)));
    });
    u.addIntrinsic(QStringLiteral("DayOfWeek"), 1, 1, T::Int, [](Args& a) {
        // Qt numbers Monday 1 to Sunday 7. The remainder turns Sunday into 0 and leaves the rest
        // alone, and adding 1 gives Sunday 1, Monday 2.
        return Value(dateOf(a.real(0)).dayOfWeek() % 7 + 1);   // Sunday 1 .. Saturday 7
    });
    u.addIntrinsic(QStringLiteral("DayOfTheWeek"), 1, 1, T::Int, [](Args& a) {
        return Value(dateOf(a.real(0)).dayOfWeek());           // Monday 1 .. Sunday 7
    });
    u.addIntrinsic(QStringLiteral("IncMonth"), 1, 2, T::DateTime, [](Args& a) {
        // Date and time are taken apart and joined again by dateValue, so the time of day survives
        // the change of month. 31.01.2023 plus one month gives 28.02.2023 at the same time.
        const double v = a.real(0);
        const std::int64_t n = a.count() > 1 ? a.integer(1) : 1;
        // QDate::addMonths keeps the day where the month has it and takes the last day otherwise.
        return dateValue(dateOf(v).addMonths(int(n)), timeFraction(v));
    });
    u.addIntrinsic(QStringLiteral("IncYear"), 1, 2, T::DateTime, [](Args& a) {
        const double v = a.real(0);
        // A year is added as 12 months to get the same end-of-month rule: 29.02.2024 plus one year
        // gives 28.02.2025.
        return dateValue(dateOf(v).addMonths(int((a.count() > 1 ? a.integer(1) : 1) * 12)), timeFraction(v));
    });
    u.addIntrinsic(QStringLiteral("IncDay"), 1, 2, T::DateTime, [](Args& a) {
        // Days are the unit of the value, so plain addition is enough and the calendar isn't
        // needed. A negative count steps back.
        return Value::fromDateTime(a.real(0) + double(a.count() > 1 ? a.integer(1) : 1));
    });
    u.addIntrinsic(QStringLiteral("IncHour"), 1, 2, T::DateTime, [](Args& a) {
        // The count becomes a double before the division; an integer division would turn anything
        // under 24 hours into 0.
        return Value::fromDateTime(a.real(0) + double(a.count() > 1 ? a.integer(1) : 1) / 24.0);
    });
    u.addIntrinsic(QStringLiteral("IncMinute"), 1, 2, T::DateTime, [](Args& a) {
        return Value::fromDateTime(a.real(0) + double(a.count() > 1 ? a.integer(1) : 1) / 1440.0);
    });
    u.addIntrinsic(QStringLiteral("IsLeapYear"), 1, 1, T::Bool, [](Args& a) {
        return Value(QDate::isLeapYear(int(a.integer(0))));
    });
    // DaysInMonth(Date); also DaysInMonth(Year, Month), which some scripts write for DaysInAMonth.
    auto daysInMonth = [](Args& a) {
        if (a.count() == 2) {
            // The month is checked first because QDate reports 0 days for an invalid date instead
            // of failing.
            const int m = int(a.integer(1));
            if (m < 1 || m > 12)
                throw ScriptError(QStringLiteral("Неверный месяц: %1").arg(m));
            return Value(QDate(int(a.integer(0)), m, 1).daysInMonth());
        }
        return Value(dateOf(a.real(0)).daysInMonth());
    };
    u.addIntrinsic(QStringLiteral("DaysInMonth"), 1, 2, T::Int, daysInMonth);
    // Shares the lambda but accepts only the form with two arguments, so the branch for a single
    // date is not used under this name.
    u.addIntrinsic(QStringLiteral("DaysInAMonth"), 2, 2, T::Int, daysInMonth);
    // Takes a date, not a year number.
    u.addIntrinsic(QStringLiteral("DaysInYear"), 1, 1, T::Int, [](Args& a) { return Value(dateOf(a.real(0)).daysInYear()); });
    u.addIntrinsic(QStringLiteral("DaysBetween"), 2, 2, T::Int, [](Args& a) {
        // Counts full 24-hour spans in either direction, not midnights passed: 1.9 and 2.1 give 0.
        // The 1e-9 of a day, under a tenth of a millisecond, keeps a difference that comes out
        // just below a whole number from losing a day.
        return Value(static_cast<long long>(std::trunc(std::fabs(a.real(0) - a.real(1)) + 1e-9)));
    });
    u.addIntrinsic(QStringLiteral("YearOf"), 1, 1, T::Int, [](Args& a) { return Value(dateOf(a.real(0)).year()); });
    u.addIntrinsic(QStringLiteral("MonthOf"), 1, 1, T::Int, [](Args& a) { return Value(dateOf(a.real(0)).month()); });
    u.addIntrinsic(QStringLiteral("DayOf"), 1, 1, T::Int, [](Args& a) { return Value(dateOf(a.real(0)).day()); });
    u.addIntrinsic(QStringLiteral("HourOf"), 1, 1, T::Int, [](Args& a) { return Value(daysToDateTime(a.real(0)).time().hour()); });
    u.addIntrinsic(QStringLiteral("MinuteOf"), 1, 1, T::Int, [](Args& a) { return Value(daysToDateTime(a.real(0)).time().minute()); });
    u.addIntrinsic(QStringLiteral("SecondOf"), 1, 1, T::Int, [](Args& a) { return Value(daysToDateTime(a.real(0)).time().second()); });
    u.addIntrinsic(QStringLiteral("DateOf"), 1, 1, T::DateTime, [](Args& a) { return dateValue(dateOf(a.real(0))); });
    u.addIntrinsic(QStringLiteral("TimeOf"), 1, 1, T::DateTime, [](Args& a) { return Value::fromDateTime(timeFraction(a.real(0))); });
    u.addIntrinsic(QStringLiteral("StartOfTheMonth"), 1, 1, T::DateTime, [](Args& a) {
        const QDate d = dateOf(a.real(0));
        return dateValue(QDate(d.year(), d.month(), 1));
    });
    u.addIntrinsic(QStringLiteral("EndOfTheMonth"), 1, 1, T::DateTime, [](Args& a) {
        const QDate d = dateOf(a.real(0));
        // The last millisecond of the month, 23:59:59.999. A full fraction of 1 would already be
        // midnight of the next month.
        return dateValue(QDate(d.year(), d.month(), d.daysInMonth()), (kMsPerDay - 1) / kMsPerDay);
    });
    u.addIntrinsic(QStringLiteral("TimeToStr"), 1, 1, T::String, [](Args& a) { return Value(timeText(a.real(0))); });
    u.addIntrinsic(QStringLiteral("StrToTime"), 1, 1, T::DateTime, [](Args& a) {
        if (const auto t = parseTime(a.str(0)))
            return Value::fromDateTime(*t);
        throw ScriptError(QStringLiteral("'%1' не является временем").arg(a.str(0)));
    });
    u.addIntrinsic(QStringLiteral("StrToDateTime"), 1, 1, T::DateTime, [](Args& a) {
        if (const auto d = parseDateTime(a.str(0)))
            return Value::fromDateTime(*d);
        throw ScriptError(QStringLiteral("'%1' не является датой и временем").arg(a.str(0)));
    });
    u.addIntrinsic(QStringLiteral("StrToDateDef"), 2, 2, T::DateTime, [](Args& a) {
        // The fallback argument is read even when the text parses, since value_or evaluates it
        // beforehand. The same holds for StrToDateTimeDef.
        return Value::fromDateTime(strToDate(a.str(0)).value_or(a.real(1)));
    });
    u.addIntrinsic(QStringLiteral("StrToDateTimeDef"), 2, 2, T::DateTime, [](Args& a) {
        return Value::fromDateTime(parseDateTime(a.str(0)).value_or(a.real(1)));
    });
    u.addIntrinsic(QStringLiteral("TryStrToDate"), 2, 2, T::Bool, [](Args& a) {
        // On failure a[1] is not assigned, so the script's variable keeps its earlier value.
        const auto d = strToDate(a.str(0));
        if (d)
            a[1] = Value::fromDateTime(*d);
        return Value(d.has_value());
    }, {false, true});

    // --- texts ----------------------------------------------------------------------------
    u.addIntrinsic(QStringLiteral("CompareText"), 2, 2, T::Int, [](Args& a) { return Value(asciiCompareNoCase(a.str(0), a.str(1))); });
    u.addIntrinsic(QStringLiteral("CompareStr"), 2, 2, T::Int, [](Args& a) { return Value(compareOrdinal(a.str(0), a.str(1))); });
    // Leaves the folding to kit::compareNoCase, where CompareText folds Latin letters only.
    u.addIntrinsic(QStringLiteral("AnsiCompareText"), 2, 2, T::Int, [](Args& a) {
        return Value(sign(kit::compareNoCase(a.str(0), a.str(1))));
    });
    u.addIntrinsic(QStringLiteral("AnsiCompareStr"), 2, 2, T::Int, [](Args& a) { return Value(sign(compareOrdinal(a.str(0), a.str(1)))); });
    u.addIntrinsic(QStringLiteral("SameText"), 2, 2, T::Bool, [](Args& a) { return Value(asciiCompareNoCase(a.str(0), a.str(1)) == 0); });
    u.addIntrinsic(QStringLiteral("AnsiSameText"), 2, 2, T::Bool, [](Args& a) { return Value(kit::equalsNoCase(a.str(0), a.str(1))); });
    u.addIntrinsic(QStringLiteral("NameCase"), 1, 1, T::String, [](Args& a) { return Value(nameCase(a.str(0))); });
    // The fragment comes first and the text second. indexOf gives -1 for no match, so adding 1
    // yields both the 1-based position and 0 for "not found".
    u.addIntrinsic(QStringLiteral("AnsiPos"), 2, 2, T::Int, [](Args& a) { return Value(static_cast<long long>(a.str(1).indexOf(a.str(0)) + 1)); });
    u.addIntrinsic(QStringLiteral("PosEx"), 2, 3, T::Int, [](Args& a) {
        const std::int64_t from = a.count() > 2 ? a.integer(2) : 1;
        const QString s = a.str(1);
        // A start outside the text means "not found". Without this check a start of 0 would reach
        // indexOf as -1, which Qt counts from the end of the text.
        if (from < 1 || from > s.size())
            return Value(0);
        // Converts to Qt's 0-based start and back: 'b' in 'abcabc' from 3 is searched from index
        // 2, found at 4 and reported as 5.
        return Value(static_cast<long long>(s.indexOf(a.str(0), qsizetype(from - 1)) + 1));
    });
    u.addIntrinsic(QStringLiteral("LeftStr"), 2, 2, T::String, [](Args& a) {
        // A negative count must become 0 here, because QString::left returns the whole text for
        // it.
        return Value(a.str(0).left(qsizetype(std::max<std::int64_t>(0, a.integer(1)))));
    });
    u.addIntrinsic(QStringLiteral("RightStr"), 2, 2, T::String, [](Args& a) {
        return Value(a.str(0).right(qsizetype(std::max<std::int64_t>(0, a.integer(1)))));
    });
    u.addIntrinsic(QStringLiteral("MidStr"), 3, 3, T::String, [](Args& a) {
        const QString s = a.str(0);
        // A start below 1 is moved to 1 without shortening the count, so MidStr('abcdef', -1, 2)
        // gives "ab".
        const std::int64_t from = std::max<std::int64_t>(1, a.integer(1)), count = a.integer(2);
        if (count <= 0 || from > s.size())
            return Value(QString());
        // The count is capped at the text length before the cast to qsizetype; mid itself stops at
        // the end of the text.
        return Value(s.mid(qsizetype(from - 1), qsizetype(std::min<std::int64_t>(count, s.size()))));
    });
    u.addIntrinsic(QStringLiteral("DupeString"), 2, 2, T::String, [](Args& a) {
        const std::int64_t n = a.integer(1);
        if (n <= 0)
            return Value(QString());
        if (n * a.str(0).size() > 100'000'000)
            throw ScriptError(QStringLiteral("Слишком длинная строка"));
        return Value(a.str(0).repeated(qsizetype(n)));
    });
    u.addIntrinsic(QStringLiteral("StringOfChar"), 2, 2, T::String, [](Args& a) {
        const std::int64_t n = a.integer(1);
        // Only the first character of the argument is repeated; an empty argument gives an empty
        // text.
        const QString c = a.str(0);
        if (n <= 0 || c.isEmpty())
            return Value(QString());
        // The limit is tested before the string is built, so a mistaken count ends in a script
        // error and not in a huge allocation.
        if (n > 100'000'000)
            throw ScriptError(QStringLiteral("Слишком длинная строка"));
        return Value(QString(qsizetype(n), c[0]));
    });
    u.addIntrinsic(QStringLiteral("ReverseString"), 1, 1, T::String, [](Args& a) {
        QString s = a.str(0);
        std::reverse(s.begin(), s.end());
        return Value(s);
    });
    // Replaces every match, minding case, and serves both names below. An empty pattern returns
    // the text unchanged, since QString::replace would otherwise insert the replacement around
    // each character.
    auto replaceAll = [](Args& a) {
        QString s = a.str(0);
        if (a.str(1).isEmpty())
            return Value(s);
        return Value(s.replace(a.str(1), a.str(2)));
    };
    u.addIntrinsic(QStringLiteral("AnsiReplaceStr"), 3, 3, T::String, replaceAll);
    u.addIntrinsic(QStringLiteral("ReplaceStr"), 3, 3, T::String, replaceAll);
    u.addIntrinsic(QStringLiteral("AnsiContainsText"), 2, 2, T::Bool, [](Args& a) {
        // Both sides are raised to capitals, so the match ignores case as kit::toUpper sees it. An
        // empty fragment is contained in every text.
        return Value(kit::toUpper(a.str(0)).contains(kit::toUpper(a.str(1))));
    });
    u.addIntrinsic(QStringLiteral("AnsiContainsStr"), 2, 2, T::Bool, [](Args& a) { return Value(a.str(0).contains(a.str(1))); });
    u.addIntrinsic(QStringLiteral("AnsiStartsText"), 2, 2, T::Bool, [](Args& a) {
        // Here the prefix is the first argument and the text the second, the reverse of
        // AnsiContainsText. AnsiEndsText uses this order too.
        return Value(kit::toUpper(a.str(1)).startsWith(kit::toUpper(a.str(0))));
    });
    u.addIntrinsic(QStringLiteral("AnsiEndsText"), 2, 2, T::Bool, [](Args& a) {
        return Value(kit::toUpper(a.str(1)).endsWith(kit::toUpper(a.str(0))));
    });
    u.addIntrinsic(QStringLiteral("UpCase"), 1, 1, T::Char, [](Args& a) {
        const QString s = a.str(0);
        // An empty text has no first character, so it gives the null character instead of reading
        // past the end.
        return Value::fromChar(s.isEmpty() ? QChar() : kit::toUpper(QStringView(s).left(1)).at(0));
    });
    u.addIntrinsic(QStringLiteral("ValidInt"), 1, 1, T::Bool, [](Args& a) { return Value(textIsInt(a.str(0))); });
    u.addIntrinsic(QStringLiteral("ValidFloat"), 1, 1, T::Bool, [](Args& a) { return Value(strToFloat(a.str(0)).has_value()); });
    // Wider than the name: a date with a time passes, and so does a time alone such as "12:30",
    // because parseDateTime accepts them.
    u.addIntrinsic(QStringLiteral("ValidDate"), 1, 1, T::Bool, [](Args& a) { return Value(parseDateTime(a.str(0)).has_value()); });

    // --- numbers --------------------------------------------------------------------------
    u.addConstant(QStringLiteral("ffGeneral"), Value(0));
    // These numbers are the case labels in floatToStrF; a change on one side needs the same change
    // on the other.
    u.addConstant(QStringLiteral("ffExponent"), Value(1));
    u.addConstant(QStringLiteral("ffFixed"), Value(2));
    u.addConstant(QStringLiteral("ffNumber"), Value(3));
    u.addConstant(QStringLiteral("ffCurrency"), Value(4));
    u.addIntrinsic(QStringLiteral("FloatToStrF"), 4, 4, T::String, [](Args& a) {
        return Value(floatToStrF(a.real(0), int(a.integer(1)), int(a.integer(2)), int(a.integer(3))));
    });
    u.addIntrinsic(QStringLiteral("FormatCurr"), 2, 2, T::String, [](Args& a) { return Value(formatFloat(a.str(0), a.real(1))); });
    u.addIntrinsic(QStringLiteral("Random"), 0, 1, T::Variant, [](Args& a) {
        // The result type depends on the call, hence Variant: without an argument a real in [0,
        // 1), with n an integer from 0 to n - 1.
        if (a.count() == 0)
            return Value(QRandomGenerator::global()->generateDouble());
        const std::int64_t n = a.integer(0);
        // No integer lies in an empty range, so the answer is 0 and the generator isn't asked.
        if (n <= 0)
            return Value(0);
        return Value(static_cast<long long>(QRandomGenerator::global()->bounded(static_cast<quint64>(n))));
    });
    // The generator is seeded from the system already: Randomize has nothing left to do.
    u.addIntrinsic(QStringLiteral("Randomize"), 0, 0, T::Void, [](Args&) { return Value(); });
    u.addIntrinsic(QStringLiteral("RandomRange"), 2, 2, T::Int, [](Args& a) {
        // The bounds may come in either order. The upper one is never returned: 1 and 7 give 1 to
        // 6.
        const std::int64_t from = std::min(a.integer(0), a.integer(1)), to = std::max(a.integer(0), a.integer(1));
        // Equal bounds leave an empty range for bounded, so the value itself is returned.
        if (from == to)
            return Value(static_cast<long long>(from));
        return Value(static_cast<long long>(from + std::int64_t(QRandomGenerator::global()->bounded(quint64(to - from)))));
    });
    // Rounds towards plus infinity, so -1.5 gives -1, while Floor gives -2.
    u.addIntrinsic(QStringLiteral("Ceil"), 1, 1, T::Int, [](Args& a) { return Value(static_cast<long long>(std::ceil(a.real(0)))); });
    u.addIntrinsic(QStringLiteral("Floor"), 1, 1, T::Int, [](Args& a) { return Value(static_cast<long long>(std::floor(a.real(0)))); });
    u.addIntrinsic(QStringLiteral("Power"), 2, 2, T::Real, [](Args& a) { return Value(std::pow(a.real(0), a.real(1))); });
    u.addIntrinsic(QStringLiteral("IntPower"), 2, 2, T::Real, [](Args& a) { return Value(std::pow(a.real(0), double(a.integer(1)))); });
    auto pick = [](Args& a, bool max) {
        const Value& x = a[0];
        const Value& y = a[1];
        // Two integers are compared as integers, because a double cannot hold every value beyond
        // 2^53 exactly.
        if (x.type() == Type::Int && y.type() == Type::Int)
            return Value(static_cast<long long>(max ? std::max(x.rawInt(), y.rawInt()) : std::min(x.rawInt(), y.rawInt())));
        // Mixed types are compared as reals, but the chosen argument is returned as it was: the
        // larger of 2 and 1.5 is still the Int 2. On a tie the first argument wins.
        const bool first = max ? x.toReal() >= y.toReal() : x.toReal() <= y.toReal();
        return first ? x : y;
    };
    u.addIntrinsic(QStringLiteral("Max"), 2, 2, T::Variant, [pick](Args& a) { return pick(a, true); });
    u.addIntrinsic(QStringLiteral("Min"), 2, 2, T::Variant, [pick](Args& a) { return pick(a, false); });
    u.addIntrinsic(QStringLiteral("RoundTo"), 2, 2, T::Real, [](Args& a) { return Value(roundTo(a.real(0), int(a.integer(1)), false)); });
    u.addIntrinsic(QStringLiteral("SimpleRoundTo"), 1, 2, T::Real, [](Args& a) {
        // Without a second argument it rounds to hundredths. It differs from RoundTo in the
        // halves: 2.5 to digit 0 gives 3 here and 2 there.
        return Value(roundTo(a.real(0), a.count() > 1 ? int(a.integer(1)) : -2, true));
    });
    u.addIntrinsic(QStringLiteral("Exp"), 1, 1, T::Real, [](Args& a) { return Value(std::exp(a.real(0))); });
    u.addIntrinsic(QStringLiteral("Ln"), 1, 1, T::Real, [](Args& a) {
        // std::log would return minus infinity for 0 and NaN for a negative number; the script
        // gets an error instead. Log10 keeps the same rule.
        if (a.real(0) <= 0)
            throw ScriptError(QStringLiteral("Неверная операция с плавающей точкой"));
        return Value(std::log(a.real(0)));
    });
    u.addIntrinsic(QStringLiteral("Log10"), 1, 1, T::Real, [](Args& a) {
        if (a.real(0) <= 0)
            throw ScriptError(QStringLiteral("Неверная операция с плавающей точкой"));
        return Value(std::log10(a.real(0)));
    });
    u.addIntrinsic(QStringLiteral("Pi"), 0, 0, T::Real, [](Args&) { return Value(M_PI); });
    u.addIntrinsic(QStringLiteral("Sin"), 1, 1, T::Real, [](Args& a) { return Value(std::sin(a.real(0))); });
    u.addIntrinsic(QStringLiteral("Cos"), 1, 1, T::Real, [](Args& a) { return Value(std::cos(a.real(0))); });
    u.addIntrinsic(QStringLiteral("ArcTan"), 1, 1, T::Real, [](Args& a) { return Value(std::atan(a.real(0))); });
    // Testing the lowest bit works for negative numbers too, where a remainder would be -1: -3 is
    // odd.
    u.addIntrinsic(QStringLiteral("Odd"), 1, 1, T::Bool, [](Args& a) { return Value((a.integer(0) & 1) != 0); });
    u.addIntrinsic(QStringLiteral("BoolToStr"), 1, 2, T::String, [](Args& a) {
        const bool b = a[0].toBool();
        // The words are used only when a second argument is given and true; otherwise true is "-1"
        // and false is "0".
        if (a.count() > 1 && a[1].toBool())
            return Value(b ? QStringLiteral("True") : QStringLiteral("False"));
        return Value(b ? QStringLiteral("-1") : QStringLiteral("0"));
    });
    u.addIntrinsic(QStringLiteral("StrToBool"), 1, 1, T::Bool, [](Args& a) {
        const QString s = a.str(0).trimmed();
        if (s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return Value(true);
        if (s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return Value(false);
        // Any other number counts as true unless it is 0, so both forms that BoolToStr writes can
        // be read back.
        if (const auto d = strToFloat(s))
            return Value(*d != 0);
        throw ScriptError(QStringLiteral("'%1' не является логическим значением").arg(a.str(0)));
    });
    u.addIntrinsic(QStringLiteral("TryStrToInt"), 2, 2, T::Bool, [](Args& a) {
        bool ok = false;
        const qlonglong v = a.str(0).trimmed().toLongLong(&ok);
        // The variable is assigned only on success. An empty text or a number beyond 64 bits
        // returns False and leaves it alone.
        if (ok)
            a[1] = Value(v);
        return Value(ok);
    }, {false, true});
    u.addIntrinsic(QStringLiteral("TryStrToFloat"), 2, 2, T::Bool, [](Args& a) {
        // Uses the same parser as ValidFloat, so a text that passes there also converts here.
        const auto d = strToFloat(a.str(0));
        if (d)
            a[1] = Value(*d);
        return Value(d.has_value());
    }, {false, true});
}

} // namespace kit::script
