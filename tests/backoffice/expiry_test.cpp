// The expiry rule the back-office windows colour lines by.
#include "backoffice/Expiry.h"

#include <gtest/gtest.h>

// A month span runs to the same day of a later month, cut to that month's last day, so 31 January
// to 29 February is exactly 1. Leftover days become a fraction: 1 to 16 January is 15 days of 31.
// Reversed dates give a negative span.
TEST(Expiry, MonthSpanAgreesOnWholeMonthsAndCountsTheRestAsAPart)
{
    struct Case {
        QDate from, to;
        double months;
    } cases[] = {
        {{2026, 1, 15}, {2026, 3, 15}, 2.0},
        {{2024, 1, 31}, {2024, 2, 29}, 1.0},
        {{2026, 1, 1}, {2026, 1, 16}, 15.0 / 31.0},
        {{2026, 3, 15}, {2026, 1, 15}, -2.0},
        {{2026, 12, 12}, {2027, 6, 12}, 6.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(backoffice::MonthSpan(c.from, c.to), c.months, 1e-9) << c.from.toString().toStdString();
}

TEST(Expiry, ExpiringMeansPassedOrWithinTheSettingsMonths)
{
    const QDate today(2026, 12, 12);
    EXPECT_TRUE(backoffice::IsExpiring(QDate(2026, 11, 1), today, 6));    // passed
    EXPECT_TRUE(backoffice::IsExpiring(today, today, 6));
    // The limit is inclusive: 12 December plus six months is 12 June, while 13 June needs seven.
    EXPECT_TRUE(backoffice::IsExpiring(QDate(2027, 6, 12), today, 6));    // exactly six months
    EXPECT_FALSE(backoffice::IsExpiring(QDate(2027, 6, 13), today, 6));
    EXPECT_TRUE(backoffice::IsExpiring(QDate(2027, 6, 13), today, 7));
    EXPECT_FALSE(backoffice::IsExpiring(QDate(), today, 6));              // no expiry date
}
