// Dates and times in fixed formats, independent of the process locale (no locale's date
// format, digits or separators are ever consulted).
//
//   dd.mm.yyyy            parseDate / formatDate
//   dd.mm.yy              parseShortDate / formatShortDate (century window, see below)
//   yyyy-mm-dd            parseIsoDate / formatIsoDate
//   dd.mm.yyyy hh:mm:ss   parseDateTime / formatDateTime (24-hour clock, local time)
//
// Parsing takes exactly that shape: every field with exactly its number of ASCII digits, the
// given separators, nothing before or after (trim first when blanks may surround it). A date
// that does not exist (31.02.2024, 29.02.2023, month 13, day 0, year 0) or a time out of range
// (24:00:00, 12:60:00) gives nullopt. Formatting an invalid value gives an empty text.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

namespace kit {

// Two-digit years below the pivot are 20yy, the others 19yy: with the default 50, "49" is
// 2049 and "50" is 1950. The pivot is clamped to [0, 100] (0: always 19yy, 100: always 20yy).
inline constexpr int DefaultCenturyPivot = 50;

std::optional<QDate> parseDate(QStringView text);
std::optional<QDate> parseShortDate(QStringView text, int pivot = DefaultCenturyPivot);
std::optional<QDate> parseIsoDate(QStringView text);
std::optional<QDateTime> parseDateTime(QStringView text);

QString formatDate(QDate date);
// The last two digits of the year; reads back as the same date only when the year lies in
// the century window of the pivot used for reading.
QString formatShortDate(QDate date);
QString formatIsoDate(QDate date);
// Seconds shown, milliseconds dropped.
QString formatDateTime(const QDateTime& dateTime);

} // namespace kit
