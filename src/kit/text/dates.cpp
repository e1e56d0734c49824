/*
 * Reads and writes dates in fixed layouts by character position, without any format strings. Each
 * parser checks the total length first, then reads fields at fixed offsets through digits and
 * separator, and leaves the calendar check to makeDate. The formatters pad numbers with zeros and
 * join them, after formattable has made sure that the year fits four digits.
 */
#include "kit/text/dates.h"

#include <algorithm>

namespace kit {

namespace {

// Reads `count` ASCII digits at `pos`; false when any of them is not one.
bool digits(QStringView text, qsizetype pos, int count, int& value)
{
    // Checked before any access, so the indexing below stays inside the text.
    if (pos + count > text.size())
        return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[pos + i].unicode();
        // A plain range test, because QChar::isDigit would also accept digits of other scripts.
        if (c < u'0' || c > u'9')
            return false;
        // For "07" the value goes 0, then 0 * 10 + 7 = 7. After a failure it may hold a partial
        // number, so callers use it only on success.
        value = value * 10 + (c - u'0');
    }
    return true;
}

bool separator(QStringView text, qsizetype pos, char16_t sep)
{
    return pos < text.size() && text[pos].unicode() == sep;
}

std::optional<QDate> makeDate(int year, int month, int day)
{
    if (year < 1)
        return std::nullopt;
    const QDate d(year, month, day);
    if (!d.isValid())
        return std::nullopt;
    return d;
}

// "dd.mm." followed by `yearDigits` digits, at the start of text.
bool readDmy(QStringView text, int yearDigits, int& day, int& month, int& year)
{
    return digits(text, 0, 2, day) && separator(text, 2, u'.') && digits(text, 3, 2, month)
        && separator(text, 5, u'.') && digits(text, 6, yearDigits, year);
}

QString twoDigits(int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); }
QString fourDigits(int v) { return QString::number(v).rightJustified(4, QLatin1Char('0')); }

// QDate can hold years before 1 and after 9999; those would not fit the four-digit field and could
// not be read back.
bool formattable(QDate date) { return date.isValid() && date.year() >= 1 && date.year() <= 9999; }

} // namespace

std::optional<QDate> parseDate(QStringView text)
{
    // Left unset on purpose: the && chain in readDmy fills all three or returns false, and then
    // none of them is read.
    int d, m, y;
    if (text.size() != 10 || !readDmy(text, 4, d, m, y))
        return std::nullopt;
    return makeDate(y, m, d);
}

std::optional<QDate> parseShortDate(QStringView text, int pivot)
{
    int d, m, y;
    if (text.size() != 8 || !readDmy(text, 2, d, m, y))
        return std::nullopt;
    pivot = std::clamp(pivot, 0, 100);
    // With pivot 50, 49 gives 2049 and 50 gives 1950. The century must be settled before makeDate,
    // since 29.02 exists in 2000 but not in 1900.
    return makeDate(y < pivot ? 2000 + y : 1900 + y, m, d);
}

std::optional<QDate> parseIsoDate(QStringView text)
{
    int y, m, d;
    if (text.size() != 10 || !digits(text, 0, 4, y) || !separator(text, 4, u'-')
        || !digits(text, 5, 2, m) || !separator(text, 7, u'-') || !digits(text, 8, 2, d))
        return std::nullopt;
    return makeDate(y, m, d);
}

std::optional<QDateTime> parseDateTime(QStringView text)
{
    int d, mo, y, h, mi, s;
    if (text.size() != 19 || !readDmy(text, 4, d, mo, y) || !separator(text, 10, u' ')
        || !digits(text, 11, 2, h) || !separator(text, 13, u':') || !digits(text, 14, 2, mi)
        || !separator(text, 16, u':') || !digits(text, 17, 2, s))
        return std::nullopt;
    const auto date = makeDate(y, mo, d);
    // QTime accepts out-of-range fields without complaint and just becomes invalid, so the test
    // below is what rejects 24:00:00 or a 60th second.
    const QTime time(h, mi, s);
    if (!date || !time.isValid())
        return std::nullopt;
    return QDateTime(*date, time);
}

QString formatDate(QDate date)
{
    if (!formattable(date))
        return {};
    return twoDigits(date.day()) + u'.' + twoDigits(date.month()) + u'.' + fourDigits(date.year());
}

QString formatShortDate(QDate date)
{
    if (!formattable(date))
        return {};
    // The remainder still needs padding: 1907 % 100 is 7 and must be written "07".
    return twoDigits(date.day()) + u'.' + twoDigits(date.month()) + u'.' + twoDigits(date.year() % 100);
}

QString formatIsoDate(QDate date)
{
    if (!formattable(date))
        return {};
    return fourDigits(date.year()) + u'-' + twoDigits(date.month()) + u'-' + twoDigits(date.day());
}

QString formatDateTime(const QDateTime& dateTime)
{
    if (!dateTime.isValid() || !formattable(dateTime.date()))
        return {};
    const QTime t = dateTime.time();
    return formatDate(dateTime.date()) + u' ' + twoDigits(t.hour()) + u':' + twoDigits(t.minute())
        + u':' + twoDigits(t.second());
}

} // namespace kit
