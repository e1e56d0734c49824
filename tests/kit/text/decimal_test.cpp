/*
 * Checks a decimal number kept as whole units with a scale, for amounts where binary fractions
 * would drift. Text is read with a point or a comma, and unreadable text gives an empty optional
 * or zero, depending on the call. Values are then cut or rounded to a step, formatted, and
 * combined by arithmetic that must be exact. Parsing is the base of the other tests, which mostly
 * build their operands and expected values from text.
 */
#include "kit/text/decimal.h"

#include <gtest/gtest.h>

using kit::Decimal;

TEST(Decimal, ParsesEitherSeparatorExactly)
{
    // The value in hundredths with further digits cut, not rounded: 12,345 gives 1234 and 0.009
    // gives 0.
    struct Case { const char* text; std::int64_t cents; };
    const Case cases[] = {
        {"19.99", 1999}, {"0.29", 29}, {"8.2", 820}, {"8,2", 820}, {" 12,345 ", 1234},
        {"-0,01", -1}, {"100", 10000}, {"+5.5", 550}, {"0.009", 0},
    };
    for (const auto& c : cases) {
        const auto d = Decimal::tryParse(QString::fromUtf8(c.text));
        ASSERT_TRUE(d.has_value()) << c.text;
        EXPECT_EQ(d->scaledTruncated(2), c.cents) << c.text;
    }
}

TEST(Decimal, UnreadableTextIsZeroOrNothing)
{
    // Two separators are refused even when they differ, as are an exponent, a lone sign and a lone
    // point. The last text has twenty digits, more than a 64-bit integer can hold.
    for (const char* bad : {"", " ", "abc", "1.2.3", "1,2.3", "-", ".", "12a", "1e5", "99999999999999999999"}) {
        EXPECT_FALSE(Decimal::tryParse(QString::fromUtf8(bad)).has_value()) << bad;
        EXPECT_TRUE(Decimal::parseOrZero(QString::fromUtf8(bad)).isZero()) << bad;
    }
}

TEST(Decimal, TruncatesAndRoundsToAStep)
{
    struct Case { const char* value; const char* step; const char* truncated; const char* rounded; };
    const Case cases[] = {
        {"12.345", "0.01", "12.34", "12.35"},
        {"12.344", "0.01", "12.34", "12.34"},
        {"-12.345", "0.01", "-12.34", "-12.35"},
        {"47.3", "0.5", "47.0", "47.5"},
        {"47.24", "0.5", "47.00", "47.00"},
        {"123", "10", "120", "120"},
        {"125", "10", "120", "130"},
        {"1.5", "0", "1.5", "1.5"},
    };
    for (const auto& c : cases) {
        const Decimal v = *Decimal::tryParse(QString::fromUtf8(c.value));
        const Decimal step = *Decimal::tryParse(QString::fromUtf8(c.step));
        EXPECT_EQ(v.truncatedToStep(step), *Decimal::tryParse(QString::fromUtf8(c.truncated))) << c.value;
        EXPECT_EQ(v.roundedToStep(step), *Decimal::tryParse(QString::fromUtf8(c.rounded))) << c.value;
    }
}

TEST(Decimal, FormatsWithAFixedSeparatorIndependentOfLocale)
{
    EXPECT_EQ(Decimal::fromScaled(1999, 2).toString(), QStringLiteral("19.99"));
    EXPECT_EQ(Decimal::fromScaled(1999, 2).toString(QLatin1Char(',')), QStringLiteral("19,99"));
    EXPECT_EQ(Decimal::fromScaled(-5, 3).toString(), QStringLiteral("-0.005"));
    // The value is 12.3456, and limiting it to two decimals cuts it to 12.34, where rounding would
    // give 12.35. The next line shows the opposite case, where missing decimals are filled with
    // zeros.
    EXPECT_EQ(Decimal::fromScaled(123456, 4).toString(QLatin1Char('.'), 2), QStringLiteral("12.34"));
    EXPECT_EQ(Decimal::fromScaled(7, 0).toString(QLatin1Char('.'), 2), QStringLiteral("7.00"));
    EXPECT_EQ(Decimal::fromScaled(12500, 3).toShortString(), QStringLiteral("12.5"));
    // When all the decimals are zeros, the separator goes with them.
    EXPECT_EQ(Decimal::fromScaled(300, 2).toShortString(), QStringLiteral("3"));
}

TEST(Decimal, ArithmeticIsExact)
{
    const Decimal a = *Decimal::tryParse(u"0.1");
    const Decimal b = *Decimal::tryParse(u"0.2");
    EXPECT_EQ(a + b, *Decimal::tryParse(u"0.3"));
    EXPECT_EQ(*Decimal::tryParse(u"19.99") * Decimal::fromInt(3), *Decimal::tryParse(u"59.97"));
    EXPECT_EQ(*Decimal::tryParse(u"1.5") * *Decimal::tryParse(u"2.25"), *Decimal::tryParse(u"3.375"));
    EXPECT_LT(*Decimal::tryParse(u"1.09"), *Decimal::tryParse(u"1.1"));
    // The double nearest to 19.99 lies slightly below it, so conversion has to round to the scale;
    // cutting would give 1998.
    EXPECT_EQ(Decimal::fromDouble(19.99, 2).units(), 1999);
    // A sum beyond 64 bits throws and does not wrap round to a negative number.
    EXPECT_THROW(Decimal::fromScaled(INT64_MAX, 0) + Decimal::fromInt(1), std::overflow_error);
}
