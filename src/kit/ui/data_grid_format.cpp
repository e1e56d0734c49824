/*
 * Turns cell values into shown text and holds the small helpers around it for exact decimals,
 * column titles and CSV fields. displayText picks the path by the value's type: dates and times go
 * through formatParts, numbers become a kit::Decimal and go through formatDecimal, and other
 * values use their own text. formatDecimal chooses a section of the pattern by the sign of the
 * value, and applyNumberPattern writes the digits. Parsed number patterns stay in a per-thread
 * cache, the one state kept between calls. The separators of patterned numbers come from the
 * caller, while month and day names come from the default QLocale.
 */
#include "kit/ui/data_grid_format.h"

#include <QHash>
#include <QLocale>
#include <QMetaType>
#include <limits>
#include <stdexcept>

namespace kit::ui {

NumberSymbols NumberSymbols::system()
{
    // The program's locale: the program sets Russian as the default, so grids show the decimal
    // comma whatever the machine's own locale is.
    const QLocale locale;
    NumberSymbols s;
    const QString point = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    // The locale gives strings but a symbol is a single QChar, so only the first character is
    // used. An empty string leaves the default of the struct.
    if (!point.isEmpty()) s.decimalPoint = point.at(0);
    if (!group.isEmpty()) s.groupSeparator = group.at(0);
    return s;
}

// Swaps the point for the locale's decimal sign only when the whole text parses as a decimal, so
// "1.5" becomes "1,5" under a comma locale and other text with points comes back unchanged.
QString localNumberText(const QString& text)
{
    const QChar point = NumberSymbols::system().decimalPoint;
    if (point == QLatin1Char('.') || !text.contains(QLatin1Char('.')) || !kit::Decimal::tryParse(text))
        return text;
    QString out = text;
    out.replace(QLatin1Char('.'), point);
    return out;
}

namespace {

std::optional<kit::Decimal> decimalFromDouble(double d)
{
    // NaN is the one value unequal to itself. Neither it nor the infinities have a decimal form.
    if (d != d || d == std::numeric_limits<double>::infinity()
        || d == -std::numeric_limits<double>::infinity())
        return std::nullopt;
    // The shortest text that reads back as the same double is the decimal the value was
    // meant to be (0.1 stays 0.1, not 0.1000000000000000055...).
    if (auto parsed = kit::Decimal::tryParse(QString::number(d, 'f', QLocale::FloatingPointShortest)))
        return parsed;
    // Reached when tryParse does not take the shortest text. An exception here becomes nullopt, so
    // callers have a single failure to test for.
    try {
        return kit::Decimal::fromDouble(d, 6);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isDateLike(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::QDate || id == QMetaType::QDateTime || id == QMetaType::QTime;
}

// The section of a ';'-separated pattern (quotes respected).
QList<QStringView> patternSections(QStringView format)
{
    // The sections are views into `format`, which must outlive them. The last append runs even for
    // an empty format, so there is at least one section; "0.00;;" gives three, the last two empty.
    QList<QStringView> out;
    qsizetype start = 0;
    QChar quote;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char(';')) {
            out.append(format.mid(start, i - start));
            start = i + 1;
        }
    }
    out.append(format.mid(start));
    return out;
}

// One parsed section. intZeros is the least number of integer digits, fracMax the places rounded
// to, fracMin the places kept even when they are zeros. "#,##0.0#" gives intZeros 1, grouping,
// fracMin 1 and fracMax 2.
struct NumberPattern {
    QString prefix;
    QString suffix;
    int intZeros = 0;
    bool grouping = false;
    int fracMin = 0;
    int fracMax = 0;
    // False for a section of plain text, which is then shown as it stands, without the number.
    bool hasPlaceholder = false;
};

bool isPlaceholder(QChar c) { return c == QLatin1Char('0') || c == QLatin1Char('#'); }

// Text before the first placeholder becomes the prefix and text after the last one the suffix;
// `tail` collects the latter until the end shows that no placeholder follows.
NumberPattern parseNumberPattern(QStringView section)
{
    NumberPattern p;
    bool afterPoint = false;
    QString tail; // literal text after the first placeholder
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            qsizetype j = i + 1;
            while (j < section.size() && section[j] != c) ++j;
            const QString literal = section.mid(i + 1, j - i - 1).toString();
            (p.hasPlaceholder ? tail : p.prefix) += literal;
            // Leaves i on the closing quote, which the loop's own step passes. An unclosed quote
            // takes the rest of the section as text.
            i = j;
            continue;
        }
        if (isPlaceholder(c)) {
            p.hasPlaceholder = true;
            tail.clear(); // text between placeholders is not kept
            if (!afterPoint) {
                if (c == QLatin1Char('0')) ++p.intZeros;
            } else {
                ++p.fracMax;
                // A zero makes every place up to it required: in "0.0#0" fracMin goes from 1 to 3.
                if (c == QLatin1Char('0')) p.fracMin = p.fracMax;
            }
            continue;
        }
        // Lets a point open the digits, as in ".00": intZeros stays 0 and one half is shown with
        // nothing before the decimal sign.
        const bool nextIsPlaceholder = i + 1 < section.size() && isPlaceholder(section[i + 1]);
        // A point next to the digits is the decimal point; the final point of "0.00 руб."
        // is text because it follows a literal.
        if (c == QLatin1Char('.') && !afterPoint && tail.isEmpty() && (nextIsPlaceholder || p.hasPlaceholder)) {
            afterPoint = true;
            continue;
        }
        // Where the comma stands among the digits does not matter: "#,0" groups by threes just as
        // "#,##0" does. A comma after literal text with no placeholder behind it is text.
        if (c == QLatin1Char(',') && !afterPoint && (nextIsPlaceholder || (p.hasPlaceholder && tail.isEmpty()))) {
            p.grouping = true;
            continue;
        }
        (p.hasPlaceholder ? tail : p.prefix) += c;
    }
    p.suffix = tail;
    return p;
}

// Works on the digits of the rounded units. For -1234.5 and "#,##0.00" the units are -123450, cut
// into "1234" and "50", then grouped and joined behind a minus. withSign is false for the sections
// that mark the sign themselves, as "(0.00)" does.
QString applyNumberPattern(const kit::Decimal& value, const NumberPattern& p, bool withSign,
                           const NumberSymbols& symbols)
{
    if (!p.hasPlaceholder) return p.prefix;
    kit::Decimal rounded = value.withScaleRounded(p.fracMax);
    // The sign is read after rounding, so -0.001 under a lone "0.00" shows no minus.
    const bool negative = rounded.isNegative();
    const std::int64_t units = rounded.units();
    // Negating as unsigned also holds for the smallest 64-bit value, whose positive counterpart
    // does not fit a signed one.
    const std::uint64_t magnitude = negative ? std::uint64_t(0) - std::uint64_t(units) : std::uint64_t(units);
    QString digits = QString::number(magnitude);
    // Ensures one integer digit before the cut: 5 units at two places become "005", that is "0"
    // and "05".
    if (digits.size() < p.fracMax + 1) digits = QString(p.fracMax + 1 - digits.size(), QLatin1Char('0')) + digits;
    QString intPart = digits.left(digits.size() - p.fracMax);
    QString frac = digits.right(p.fracMax);
    while (frac.size() > p.fracMin && frac.endsWith(QLatin1Char('0'))) frac.chop(1);
    while (intPart.size() > 1 && intPart.startsWith(QLatin1Char('0'))) intPart.remove(0, 1);
    // Without a required integer digit a lone zero is dropped, so "#" shows zero as empty text.
    if (intPart == QLatin1String("0") && p.intZeros == 0) intPart.clear();
    // Padding comes before grouping, so the added zeros are grouped too: 7 under "0,000" becomes
    // "0007" and then a 0, the separator and "007".
    if (intPart.size() < p.intZeros) intPart = QString(p.intZeros - intPart.size(), QLatin1Char('0')) + intPart;
    if (p.grouping && intPart.size() > 3) {
        QString grouped;
        const qsizetype n = intPart.size();
        for (qsizetype i = 0; i < n; ++i) {
            // A separator goes where a multiple of three digits is left; i > 0 keeps it from
            // leading a six-digit number.
            if (i > 0 && (n - i) % 3 == 0) grouped += symbols.groupSeparator;
            grouped += intPart[i];
        }
        intPart = grouped;
    }
    QString out;
    if (withSign && negative) out += QLatin1Char('-');
    out += p.prefix;
    out += intPart;
    if (!frac.isEmpty()) {
        out += symbols.decimalPoint;
        out += frac;
    }
    out += p.suffix;
    return out;
}

// The sections of a pattern, parsed once: a grid formats every cell of a column with one pattern.
// An empty section is nullopt.
const QList<std::optional<NumberPattern>>& parsedPattern(QStringView format)
{
    // Being per thread, the cache needs no lock. The returned reference points into it and holds
    // only until the next call on the same thread, which may insert or clear.
    thread_local QHash<QString, QList<std::optional<NumberPattern>>> cache;
    const QString key = format.toString();
    auto it = cache.constFind(key);
    if (it != cache.cend()) return *it;
    // Bounds the memory when many different patterns pass through; dropped ones are simply parsed
    // again.
    if (cache.size() > 256) cache.clear();
    QList<std::optional<NumberPattern>> parsed;
    for (QStringView section : patternSections(format)) {
        if (section.isEmpty()) parsed.append(std::nullopt);
        else parsed.append(parseNumberPattern(section));
    }
    // Guarantees a first section, which formatDecimal dereferences without a test. With ";0"
    // positive numbers therefore show nothing.
    if (!parsed.first()) parsed.first() = NumberPattern{};
    return *cache.insert(key, parsed);
}

// `lower` must already be lower case. When it is the lowered character at i, the result is at
// least 1, which keeps the loop of formatParts moving.
int runLength(QStringView s, qsizetype i, QChar lower)
{
    int n = 0;
    while (i + n < s.size() && s[i + n].toLower() == lower) ++n;
    return n;
}

// Pads but never cuts: a value longer than `width` keeps all its digits.
QString pad(int value, int width) { return QString::number(value).rightJustified(width, QLatin1Char('0')); }

} // namespace

std::optional<kit::Decimal> decimalFromVariant(const QVariant& v)
{
    if (!v.isValid() || v.isNull()) return std::nullopt;
    // Tested ahead of the switch because a custom type has no constant id to serve as a case
    // label.
    if (v.metaType() == QMetaType::fromType<kit::Decimal>()) return v.value<kit::Decimal>();
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        return kit::Decimal::fromInt(v.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return kit::Decimal::fromInt(static_cast<std::int64_t>(v.toULongLong()));
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        // A value beyond the signed 64-bit range gives nullopt, and displayText then falls back to
        // the variant's own text.
        if (u > qulonglong(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return kit::Decimal::fromInt(static_cast<std::int64_t>(u));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return decimalFromDouble(v.toDouble());
    case QMetaType::QString:
        return kit::Decimal::tryParse(v.toString());
    default:
        return std::nullopt;
    }
}

// Judges by type alone, so a string of digits is not numeric here. The list matches the number
// cases of decimalFromVariant; a type added there but not here would be shown without its pattern.
bool isNumericValue(const QVariant& v)
{
    if (v.metaType() == QMetaType::fromType<kit::Decimal>()) return true;
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Only a 0 or # outside quotes counts, so "dd.mm.yyyy" is no number format and neither is "'#'".
bool isNumberFormat(QStringView format)
{
    QChar quote;
    for (QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (isPlaceholder(c)) {
            return true;
        }
    }
    return false;
}

// The sections stand for positive, negative and zero values. With "0.00;(0.00);'-'" and a point as
// decimal sign, -5 gives "(5.00)" and 0 gives "-". A missing or empty second or third section
// falls back to the first, which writes the minus itself.
QString formatDecimal(const kit::Decimal& value, QStringView format, const NumberSymbols& symbols)
{
    if (format.isEmpty()) return value.toString(symbols.decimalPoint);
    try {
        const QList<std::optional<NumberPattern>>& sections = parsedPattern(format);
        if (value.isNegative() && sections.size() >= 2 && sections[1])
            return applyNumberPattern(-value, *sections[1], false, symbols);
        if (value.isZero() && sections.size() >= 3 && sections[2])
            return applyNumberPattern(value, *sections[2], false, symbols);
        return applyNumberPattern(value, *sections[0], true, symbols);
    } catch (const std::exception&) {
        // An exception from negating or rounding ends in the unformatted number instead of
        // reaching the caller.
        return value.toString(symbols.decimalPoint);
    }
}

namespace {

// Works on the date and time parts: building a local QDateTime per cell would consult the
// time-zone database each time.
QString formatParts(const QDate& date, const QTime& time, QStringView format)
{
    // Without a pattern a time of exactly midnight is left out, as is an invalid one. The nested
    // call has a non-empty format, so it goes no deeper.
    if (format.isEmpty())
        return formatParts(date, time, time == QTime(0, 0) || !time.isValid() ? u"dd.mm.yyyy" : u"dd.mm.yyyy hh:nn:ss");
    // Looked up in the whole pattern beforehand, because the hour is usually written before its
    // marker.
    const bool twelveHours = format.contains(u"am/pm", Qt::CaseInsensitive)
                             || format.contains(u"a/p", Qt::CaseInsensitive);
    QString out;
    // Tells minutes from months for the letter m. In "dd.mm.yyyy hh:mm" the first mm follows a day
    // and is the month, the second follows the hour and is the minutes. Separators and quoted text
    // leave the flag alone, so the colon does not break the link.
    bool afterHour = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        const QChar lc = c.toLower();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            qsizetype j = i + 1;
            while (j < format.size() && format[j] != c) ++j;
            out += format.mid(i + 1, j - i - 1);
            i = j + 1;
            continue;
        }
        // An "a" that starts neither marker falls through to the last branch and is copied as
        // text.
        if (lc == QLatin1Char('a')) {
            if (format.mid(i, 5).compare(u"am/pm", Qt::CaseInsensitive) == 0) {
                out += time.hour() < 12 ? QLatin1String("AM") : QLatin1String("PM");
                i += 5;
                continue;
            }
            if (format.mid(i, 3).compare(u"a/p", Qt::CaseInsensitive) == 0) {
                out += time.hour() < 12 ? QLatin1Char('a') : QLatin1Char('p');
                i += 3;
                continue;
            }
        }
        const int n = runLength(format, i, lc);
        if (lc == QLatin1Char('y')) {
            // One or two letters give the year's last two digits, three or more give four: 2024 is
            // "24" or "2024".
            out += n >= 3 ? pad(date.year(), 4) : pad(date.year() % 100, 2);
            afterHour = false;
        } else if (lc == QLatin1Char('m')) {
            if (afterHour && n <= 2) {
                out += n == 1 ? QString::number(time.minute()) : pad(time.minute(), 2);
            } else if (n == 1) {
                out += QString::number(date.month());
            } else if (n == 2) {
                out += pad(date.month(), 2);
            } else {
                out += QLocale().monthName(date.month(), n == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
            }
            afterHour = false;
        } else if (lc == QLatin1Char('d')) {
            if (n == 1) out += QString::number(date.day());
            else if (n == 2) out += pad(date.day(), 2);
            else out += QLocale().dayName(date.dayOfWeek(), n == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
            afterHour = false;
        } else if (lc == QLatin1Char('h')) {
            int h = time.hour();
            if (twelveHours) {
                // Hours 0 and 12 both show as 12, and 13 as 1.
                h %= 12;
                if (h == 0) h = 12;
            }
            out += n == 1 ? QString::number(h) : pad(h, 2);
            afterHour = true;
        } else if (lc == QLatin1Char('n')) {
            out += n == 1 ? QString::number(time.minute()) : pad(time.minute(), 2);
            afterHour = false;
        } else if (lc == QLatin1Char('s')) {
            out += n == 1 ? QString::number(time.second()) : pad(time.second(), 2);
            afterHour = false;
        } else if (lc == QLatin1Char('z')) {
            // Fewer than three letters write the milliseconds unpadded: 7 is "7" under "z" and
            // "007" under "zzz".
            out += n >= 3 ? pad(time.msec(), 3) : QString::number(time.msec());
        } else if (c == QLatin1Char('/')) {
            // An unquoted slash is a date separator and comes out as a point, so "dd/mm/yyyy"
            // reads like "dd.mm.yyyy". A slash in quotes is kept.
            out += QLatin1Char('.');
            i += 1;
            continue;
        } else {
            out += c;
            i += 1;
            continue;
        }
        i += n;
    }
    return out;
}

} // namespace

// Takes date and time as the value holds them, without zone conversion. Validity is checked in
// displayText, not here.
QString formatDateTime(const QDateTime& value, QStringView format) { return formatParts(value.date(), value.time(), format); }

QString displayText(const QVariant& value, QStringView format, const NumberSymbols& symbols)
{
    if (!value.isValid() || value.isNull()) return QString();
    if (isDateLike(value)) {
        // A date that is not set (an empty expiry) shows nothing, never "00.00.0000".
        switch (value.metaType().id()) {
        case QMetaType::QDate:
            if (!value.toDate().isValid()) return QString();
            return formatParts(value.toDate(), QTime(0, 0), format.isEmpty() ? u"dd.mm.yyyy" : format);
        case QMetaType::QTime:
            if (!value.toTime().isValid()) return QString();
            // The date is a fixed filler, seen only if the pattern of a time column has date
            // letters.
            return formatParts(QDate(1899, 12, 30), value.toTime(), format.isEmpty() ? u"hh:nn:ss" : format);
        default:
            if (!value.toDateTime().isValid()) return QString();
            return formatDateTime(value.toDateTime(), format);
        }
    }
    if (isNumericValue(value)) {
        if (auto d = decimalFromVariant(value)) return formatDecimal(*d, format, symbols);
        // Reached by numbers without a decimal form, such as NaN or an unsigned value that is too
        // large.
        return value.toString();
    }
    if (value.metaType().id() == QMetaType::QString) {
        const QString text = value.toString();
        // Numbers stored as text get the pattern only when it has digit placeholders. In a column
        // without a format a code with leading zeros stays as it is.
        if (!format.isEmpty() && isNumberFormat(format)) {
            if (auto d = kit::Decimal::tryParse(text)) return formatDecimal(*d, format, symbols);
        }
        return text;
    }
    return value.toString();
}

// Empty parts are kept, so "A||B" has three levels and an empty title still has one.
QStringList splitTitle(const QString& title) { return title.split(QLatin1Char('|')); }

// Quotes a field only when it holds the separator, a quote or a line break. Inner quotes are
// doubled before the outer pair is added, so that the outer ones stay single.
QString csvField(const QString& text, QChar separator)
{
    const bool quote = text.contains(separator) || text.contains(QLatin1Char('"'))
                       || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (!quote) return text;
    QString out = text;
    out.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// Divides in whole units and rounds once, at the end. For 20.00 over 3 at scale 2, 2000 / 3 is 666
// with remainder 2, which rounds up to 6.67.
kit::Decimal decimalAverage(const kit::Decimal& sum, qint64 count, int scale)
{
    // With no rows the average is zero, and the division by zero is avoided.
    if (count <= 0) return kit::Decimal::fromScaled(0, scale);
    auto pow10 = [](int n) {
        __int128 r = 1;
        while (n-- > 0) r *= 10;
        return r;
    };
    // 128 bits, because the units times a power of ten may pass 64 bits.
    __int128 num = sum.units();
    __int128 den = count;
    // Brings the quotient to the wanted scale without an early rounding: 1.5 at scale 2 turns 15
    // into 150, while a smaller scale enlarges the divisor instead.
    if (scale >= sum.scale()) num *= pow10(scale - sum.scale());
    else den *= pow10(sum.scale() - scale);
    const bool negative = num < 0;
    if (negative) num = -num;
    __int128 q = num / den;
    // The sign is already off, so halves round away from zero: -0.05 over 2 at scale 2 gives
    // -0.03.
    if ((num % den) * 2 >= den) ++q;
    if (negative) q = -q;
    // A quotient that does not fit 64 bits is reported by an exception, since the cast below would
    // change its value.
    if (q > std::numeric_limits<std::int64_t>::max() || q < std::numeric_limits<std::int64_t>::min())
        throw std::overflow_error("decimal overflow");
    return kit::Decimal::fromScaled(static_cast<std::int64_t>(q), scale);
}

} // namespace kit::ui
