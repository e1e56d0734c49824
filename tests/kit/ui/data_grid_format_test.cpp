// Display formats, titles and CSV fields of the data grid.
#include "kit/ui/data_grid_format.h"

#include <QLocale>

#include <gtest/gtest.h>

using kit::Decimal;
using namespace kit::ui;

namespace {

// Fixed separators keep the expected texts independent of the machine's locale; the group
// separator is a no-break space.
const NumberSymbols kRu{QLatin1Char(','), QChar(0x00A0)};

// The text must be a valid number, as the parse result is dereferenced directly.
Decimal dec(const char* text) { return *Decimal::tryParse(QString::fromUtf8(text)); }

} // namespace

// A 0 stands for a digit that is shown even when zero, a # for an optional one: 0.5 gives "0,50"
// under "#0.00" but ",5" under "#.##". Semicolons part the sections for positive, negative and
// zero values. The negative section supplies its own sign, so -5 under "0.00;(0.00)" gives
// "(5,00)" without a minus.
TEST(DataGridFormat, NumberPatterns)
{
    struct Case {
        const char* value;
        const char* format;
        const char* expected;
    } cases[] = {
        {"1234.5", "#,##0.00", "1\u00A0234,50"},
        {"1234567.1", "#,##0.0000", "1\u00A0234\u00A0567,1000"},
        {"999", "#,##0.00", "999,00"},
        {"0.5", "#0.00", "0,50"},
        {"0.5", "#.##", ",5"},
        {"12.345", "0.00", "12,35"},   // half away from zero
        {"-12.345", "0.00", "-12,35"},
        {"12.344", "0.00", "12,34"},
        {"-0.001", "0.00", "0,00"},    // no negative zero
        {"5", "0.00 руб.", "5,00 руб."},
        {"7", "0 шт.", "7 шт."},
        {"3.14159", "0.000", "3,142"},
        {"12.5", "0", "13"},
        {"1.2", "0.0#", "1,2"},
        {"1.234", "0.0#", "1,23"},
        {"1.2", "0.#", "1,2"},
        {"3", "0.##", "3"},
        {"42", "'№ '0", "№ 42"},
        {"-5", "0.00;(0.00)", "(5,00)"},
        {"0", "0.00;-0.00;\"ноль\"", "ноль"},
        {"12.50", "", "12,50"},        // no pattern: the value's own scale
    };
    // The value and its pattern are added to the message, since all cases share one expectation
    // line.
    for (const Case& c : cases)
        EXPECT_EQ(formatDecimal(dec(c.value), QString::fromUtf8(c.format), kRu), QString::fromUtf8(c.expected))
            << c.value << " in " << c.format;
}

// In these patterns mm is the month beside date parts but the minutes after an hour, while nn
// means minutes without depending on its neighbours.
TEST(DataGridFormat, DatePatterns)
{
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9));
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"dd.mm.yyyy HH:MM", "05.03.2024 14:07"}, // minutes right after an hour
        {"dd.mm.yyyy hh:nn", "05.03.2024 14:07"},
        {"d/m/yy", "5.3.24"},
        {"hh:nn:ss", "14:07:09"},
        {"yyyy-mm-dd", "2024-03-05"},
        {"dd.mm.yyyy 'г.'", "05.03.2024 г."},
        {"", "05.03.2024 14:07:09"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDateTime(t, QString::fromUtf8(c.format)), QString::fromUtf8(c.expected)) << c.format;
    // Without a pattern a moment at midnight shows its date alone, while 14:07:09 above is written
    // out in full.
    EXPECT_EQ(formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0)), u""), QStringLiteral("05.03.2024"));
}

TEST(DataGridFormat, DisplayTextByValueType)
{
    EXPECT_EQ(displayText(QVariant(0.1 + 0.2), u"0.00", kRu), QStringLiteral("0,30"));
    // The sum of the two doubles is not exactly 0.3. Without a pattern the text shows that; the
    // pattern "0.00" above rounds it away.
    EXPECT_EQ(displayText(QVariant(0.1 + 0.2), u"", kRu), QStringLiteral("0,30000000000000004"));
    EXPECT_EQ(displayText(QVariant::fromValue(dec("19.99")), u"#0.00", kRu), QStringLiteral("19,99"));
    EXPECT_EQ(displayText(QVariant(qlonglong(1500)), u"#,##0", kRu), QString::fromUtf8("1\u00A0500"));
    // Text that reads as a number is formatted like one; text that does not, as on the next line,
    // passes through unchanged.
    EXPECT_EQ(displayText(QVariant(QStringLiteral("12,5")), u"#0.00", kRu), QStringLiteral("12,50"));
    EXPECT_EQ(displayText(QVariant(QStringLiteral("нет")), u"#0.00", kRu), QStringLiteral("нет"));
    EXPECT_EQ(displayText(QVariant(QDate(2023, 12, 31)), u"", kRu), QStringLiteral("31.12.2023"));
    EXPECT_EQ(displayText(QVariant(), u"0.00", kRu), QString());
    // A typed null must show as empty, not as the zero that a plain conversion to int would give.
    EXPECT_EQ(displayText(QVariant(QMetaType(QMetaType::Int)), u"0.00", kRu), QString());
    // A date, time or moment that is not set shows nothing.
    EXPECT_EQ(displayText(QVariant(QDate()), u"dd.mm.yyyy", kRu), QString());
    EXPECT_EQ(displayText(QVariant(QTime()), u"hh:nn", kRu), QString());
    EXPECT_EQ(displayText(QVariant(QDateTime()), u"dd.mm.yyyy hh:nn", kRu), QString());
}

TEST(DataGridFormat, DecimalFromModelValues)
{
    // fromScaled(1, 1) is 1 / 10: the double becomes the decimal that its short text shows,
    // without its binary error.
    EXPECT_EQ(decimalFromVariant(QVariant(0.1)), Decimal::fromScaled(1, 1));
    EXPECT_EQ(decimalFromVariant(QVariant(19.99)), Decimal::fromScaled(1999, 2));
    EXPECT_EQ(decimalFromVariant(QVariant(QStringLiteral("1,25"))), Decimal::fromScaled(125, 2));
    EXPECT_EQ(decimalFromVariant(QVariant(-7)), Decimal::fromInt(-7));
    EXPECT_EQ(decimalFromVariant(QVariant::fromValue(Decimal::fromScaled(5, 3))), Decimal::fromScaled(5, 3));
    // Booleans, dates, exponent notation and empty values yield no decimal at all, so callers can
    // tell "not a number" from zero.
    EXPECT_FALSE(decimalFromVariant(QVariant(true)));
    EXPECT_FALSE(decimalFromVariant(QVariant(QDate(2020, 1, 1))));
    EXPECT_FALSE(decimalFromVariant(QVariant(QStringLiteral("1e5"))));
    EXPECT_FALSE(decimalFromVariant(QVariant()));
}

TEST(DataGridFormat, TitlesCsvAndAverage)
{
    EXPECT_EQ(splitTitle(QStringLiteral("Цена|Мин")), (QStringList{QStringLiteral("Цена"), QStringLiteral("Мин")}));
    EXPECT_EQ(splitTitle(QStringLiteral("A|B|C")).size(), 3);
    EXPECT_EQ(splitTitle(QStringLiteral("№")), QStringList{QStringLiteral("№")});
    // An empty title still has one level, so the result is not an empty list.
    EXPECT_EQ(splitTitle(QString()), QStringList{QString()});

    EXPECT_EQ(csvField(QStringLiteral("просто")), QStringLiteral("просто"));
    // A field is quoted when it holds the semicolon separator, a quote or a line break, and inner
    // quotes are doubled. A comma needs no quoting.
    EXPECT_EQ(csvField(QStringLiteral("a;b")), QStringLiteral("\"a;b\""));
    EXPECT_EQ(csvField(QStringLiteral("5\" дюймов")), QStringLiteral("\"5\"\" дюймов\""));
    EXPECT_EQ(csvField(QStringLiteral("две\nстроки")), QStringLiteral("\"две\nстроки\""));
    EXPECT_EQ(csvField(QStringLiteral("a,b")), QStringLiteral("a,b"));

    // The arguments are sum, count and decimals: 10 / 3 at four decimals is 3.3333, that is 33333
    // scaled by 4.
    EXPECT_EQ(decimalAverage(Decimal::fromInt(10), 3, 4), Decimal::fromScaled(33333, 4));
    EXPECT_EQ(decimalAverage(Decimal::fromInt(-10), 3, 2), Decimal::fromScaled(-333, 2));
    // 2 / 3 is 0.67, rounded to 1 when no decimals are kept.
    EXPECT_EQ(decimalAverage(Decimal::fromInt(2), 3, 0), Decimal::fromInt(1));
    // A count of zero gives zero instead of a division by zero.
    EXPECT_EQ(decimalAverage(Decimal::fromScaled(5, 1), 0, 2), Decimal::fromInt(0));
}

// Grids take their separators from the program's locale (the program makes it Russian), not
// from the machine's: an English desktop still shows 1 234,50.
TEST(DataGridFormat, SymbolsFollowTheProgramsLocaleNotTheMachines)
{
    // A default-constructed QLocale is the current default. It is put back before the checks, so
    // the tests that follow do not inherit a changed locale.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const NumberSymbols ru = NumberSymbols::system();
    // Just the decimal point is exchanged: "2254.60" keeps its last zero and gets no group
    // separator, and text that is no number stays as it is.
    const QStringList ruTexts = {localNumberText(QStringLiteral("2254.60")), localNumberText(QStringLiteral("-1.1")),
                                 localNumberText(QStringLiteral("12")), localNumberText(QStringLiteral("нет"))};
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const NumberSymbols en = NumberSymbols::system();
    const QString enText = localNumberText(QStringLiteral("2254.60"));
    QLocale::setDefault(saved);
    EXPECT_EQ(ruTexts, QStringList({QStringLiteral("2254,60"), QStringLiteral("-1,1"), QStringLiteral("12"),
                                    QStringLiteral("нет")}));
    EXPECT_EQ(enText, QStringLiteral("2254.60"));
    EXPECT_EQ(ru.decimalPoint, QLatin1Char(','));
    EXPECT_EQ(formatDecimal(dec("1234.5"), u"#,##0.00", ru), QStringLiteral("1\u00A0234,50"));
    EXPECT_EQ(en.decimalPoint, QLatin1Char('.'));
}
