// Texts the data grid shows: display formats for numbers and dates, multi-level titles,
// CSV fields. Plain functions, so the grid, its export and its printing share one rule.
#pragma once

#include "kit/text/decimal.h"

#include <QChar>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace kit::ui {

// Separators used in formatted numbers.
struct NumberSymbols {
    QChar decimalPoint = QLatin1Char('.');
    QChar groupSeparator = QLatin1Char(' ');
    // The separators of the program's default locale (Russian in the program: ',' and a no-break space).
    static NumberSymbols system();
};

// A number text the program made with a point ("2254.60") as the program's locale writes it
// ("2254,60" in the program); any other text is returned as it is.
QString localNumberText(const QString& text);

// The exact decimal a model value stands for: kit::Decimal, integers, doubles (by their
// shortest decimal text, so 0.1 is exactly 0.1) and number texts ('.' or ','). nullopt for
// null values, booleans, dates and other texts.
std::optional<kit::Decimal> decimalFromVariant(const QVariant& value);

// True for values the grid treats as numbers (integers, doubles, kit::Decimal).
bool isNumericValue(const QVariant& value);
// True when a display format is a number pattern (it holds a '0' or '#' placeholder outside quotes).
bool isNumberFormat(QStringView format);

// A number in a display pattern: '0' a digit always shown, '#' a digit shown when needed,
// '.' the decimal point, ',' anywhere in the integer part turns on thousands grouping, text in
// quotes and any other character is copied. Up to three sections separated by ';' (positive;
// negative;zero). Rounds half away from zero to the places of the pattern. An empty pattern
// writes the value with its own scale.
QString formatDecimal(const kit::Decimal& value, QStringView format, const NumberSymbols& symbols);

// A date and time in a display pattern, letters case-insensitive: d dd ddd dddd, m mm mmm mmmm
// (minutes right after an hour), yy yyyy, h hh, n nn (minutes), s ss, z zzz, "am/pm"; '/' writes
// '.'; quoted text is copied. An empty pattern gives "dd.mm.yyyy" plus " hh:nn:ss" when the
// time is not midnight.
QString formatDateTime(const QDateTime& value, QStringView format);

// What a cell shows for a model value with the column's display format.
QString displayText(const QVariant& value, QStringView format, const NumberSymbols& symbols);

// The levels of a title: "Цена|Мин" -> {"Цена", "Мин"}. An empty title is one empty level.
QStringList splitTitle(const QString& title);

// One CSV field: quoted (inner quotes doubled) when it holds the separator, a quote or a line break.
QString csvField(const QString& text, QChar separator = QLatin1Char(';'));

// sum / count rounded half away from zero to `scale` places; zero when count is 0.
kit::Decimal decimalAverage(const kit::Decimal& sum, qint64 count, int scale);

} // namespace kit::ui
