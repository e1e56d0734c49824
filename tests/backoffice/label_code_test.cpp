/*
 * Pins down the 13-digit internal label code: a prefix of 20 for ids from zero up or 21 for
 * negative ones, ten digits of the id's absolute value, then an EAN-13 check digit.
 */
#include "backoffice/LabelCode.h"

#include <gtest/gtest.h>

#include <limits>

using backoffice::MakeLabelCode;
using backoffice::ParseLabelCode;

TEST(LabelCode, MadeAndReadBack)
{
    // For 12345 the first twelve digits are 200000012345. Weighted 1, 3, 1, 3 and so on they sum
    // to 35, so the check digit is 5.
    const struct {
        std::int64_t id;
        const char* code;
    } cases[] = {
        {12345, "2000000123455"},
        {0, "2000000000008"},
        {-7, "2100000000074"},
        {std::numeric_limits<std::int32_t>::max(), "2021474836474"},
        {std::numeric_limits<std::int32_t>::min(), "2121474836488"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeLabelCode(c.id), QString::fromLatin1(c.code)) << c.id;
        EXPECT_EQ(ParseLabelCode(QString::fromLatin1(c.code)), c.id) << c.code;
    }
}

TEST(LabelCode, OnlyThirteenDigitsBeginningTwentyOrTwentyOneAreInternal)
{
    // In turn: wrong prefix, 8 digits, 12 digits, another wrong prefix, a letter, empty text, 14
    // digits.
    for (const char* code : {"2200000123455", "20123456", "200000012345", "4601234567893", "20000001234a5", "",
                             "20000001234555"})
        EXPECT_FALSE(ParseLabelCode(QString::fromLatin1(code)).has_value()) << code;
    // The check digit is not verified: a misprinted label still scans.
    EXPECT_EQ(ParseLabelCode(QStringLiteral("2000000123450")), 12345);
}

TEST(LabelCode, AnIdBeyondTheKeyIsReadButFitsNoLine)
{
    // Ten digits hold more than a 32-bit key, so a caller must test FitsStockLineKey before using
    // a parsed id as a stock line.
    const auto id = ParseLabelCode(QStringLiteral("2099999999998"));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, 9999999999LL);
    EXPECT_FALSE(backoffice::FitsStockLineKey(*id));
    EXPECT_TRUE(backoffice::FitsStockLineKey(std::numeric_limits<std::int32_t>::min()));
}
