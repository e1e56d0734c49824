/*
 * Checks reading and writing of dates in four fixed layouts: day first with a long or a short
 * year, ISO, and day first with a time. Parsers return an optional, so a refused text is an empty
 * result and not an invalid date, while formatters turn an invalid date into an empty string.
 * Short years go through a movable century window. The last test changes the process-wide locale
 * to show that the results do not depend on it, and has to put it back for the tests that follow.
 */
#include "kit/text/dates.h"

#include <QLocale>
#include <clocale>
#include <gtest/gtest.h>

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace

TEST(Dates, ParsesEachFormat)
{
    struct Case { const char* text; int y, m, d; };
    const Case dmy[] = {{"05.03.2024", 2024, 3, 5}, {"29.02.2024", 2024, 2, 29},
                        {"31.12.1999", 1999, 12, 31}, {"01.01.0001", 1, 1, 1}};
    // The optional is compared directly with the date. An empty optional equals no date, so a
    // failed parse is reported here without a separate check.
    for (const auto& c : dmy)
        EXPECT_EQ(kit::parseDate(u(c.text)), QDate(c.y, c.m, c.d)) << c.text;

    const Case iso[] = {{"2024-03-05", 2024, 3, 5}, {"2000-02-29", 2000, 2, 29}};
    for (const auto& c : iso)
        EXPECT_EQ(kit::parseIsoDate(u(c.text)), QDate(c.y, c.m, c.d)) << c.text;

    EXPECT_EQ(kit::parseDateTime(u("31.12.2024 23:59:59")),
              QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)));
    EXPECT_EQ(kit::parseDateTime(u("01.01.2025 00:00:00")), QDateTime(QDate(2025, 1, 1), QTime(0, 0)));
}

// A two-digit year below the pivot belongs to the 2000s, and one equal to it or above belongs to
// the 1900s. With pivot 30, "29" gives 2029 and "30" gives 1930. Pivot 0 therefore puts "00" in
// 1900 and pivot 100 puts "99" in 2099; values outside that range act like the nearer end, as the
// rows with 150 and -5 show.
TEST(Dates, TwoDigitYearsFollowTheCenturyWindow)
{
    struct Case { const char* text; int pivot; int year; };
    const Case cases[] = {
        {"01.01.00", kit::DefaultCenturyPivot, 2000}, {"01.01.49", kit::DefaultCenturyPivot, 2049},
        {"01.01.50", kit::DefaultCenturyPivot, 1950}, {"31.12.99", kit::DefaultCenturyPivot, 1999},
        {"01.01.29", 30, 2029}, {"01.01.30", 30, 1930},
        {"01.01.00", 0, 1900}, {"01.01.99", 100, 2099}, {"01.01.99", 150, 2099}, {"01.01.00", -5, 1900},
    };
    for (const auto& c : cases) {
        const auto d = kit::parseShortDate(u(c.text), c.pivot);
        // Has to stop the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(d.has_value()) << c.text;
        EXPECT_EQ(d->year(), c.year) << c.text << " pivot " << c.pivot;
    }
    EXPECT_EQ(kit::parseShortDate(u("01.01.49")), QDate(2049, 1, 1));  // default pivot 50
    // 29 February exists only in the century the window chooses.
    EXPECT_TRUE(kit::parseShortDate(u("29.02.00")).has_value());        // 2000
    // 1900 is divisible by 100 but not by 400, so it has no 29 February. The century must be
    // chosen before the day is checked.
    EXPECT_FALSE(kit::parseShortDate(u("29.02.00"), 0).has_value());    // 1900
}

TEST(Dates, RefusesWhatIsNotADateOrNotTheFormat)
{
    // The layout is strict: besides impossible days and months, the list has missing leading
    // zeros, a short year, outer spaces, other separators, a sign, and digits that are not ASCII.
    // Year 0000 is refused, while 0001 is accepted above.
    for (const char* bad : {"31.02.2024", "29.02.2023", "00.01.2024", "01.00.2024", "01.13.2024",
                            "32.01.2024", "01.01.0000", "1.02.2024", "01.2.2024", "01.02.24",
                            " 01.02.2024", "01.02.2024 ", "01/02/2024", "01-02-2024", "2024-02-01",
                            "01.02.2024x", "0a.02.2024", "+1.02.2024", "", "٠١.٠٢.٢٠٢٤"}) {
        EXPECT_FALSE(kit::parseDate(u(bad)).has_value()) << bad;
    }
    for (const char* bad : {"31.04.24", "1.1.24", "01.01.2024", "01.01.-1", ""})
        EXPECT_FALSE(kit::parseShortDate(u(bad)).has_value()) << bad;
    for (const char* bad : {"2023-02-29", "2024-13-01", "24-01-01", "2024-1-01", "05.03.2024", "2024.03.05"})
        EXPECT_FALSE(kit::parseIsoDate(u(bad)).has_value()) << bad;
    // Hour 24 and second 60 are refused, and so are a missing time, missing seconds and added
    // milliseconds.
    for (const char* bad : {"31.12.2024 24:00:00", "31.12.2024 12:60:00", "31.12.2024 12:00:60",
                            "31.12.2024 1:00:00", "31.12.2024T12:00:00", "31.12.2024 12:00",
                            "31.02.2024 12:00:00", "31.12.2024 12:00:00.000", "31.12.2024"})
        EXPECT_FALSE(kit::parseDateTime(u(bad)).has_value()) << bad;
}

TEST(Dates, FormatsAndReadsBack)
{
    struct Case { QDate date; const char* dmy; const char* shortDmy; const char* iso; };
    const Case cases[] = {
        {QDate(2024, 3, 5), "05.03.2024", "05.03.24", "2024-03-05"},
        {QDate(1999, 12, 31), "31.12.1999", "31.12.99", "1999-12-31"},
        {QDate(2000, 1, 1), "01.01.2000", "01.01.00", "2000-01-01"},
        {QDate(987, 6, 7), "07.06.0987", "07.06.87", "0987-06-07"},
    };
    // The short form is not read back, because it loses the century: 07.06.87 written for the year
    // 987 would return as 1987.
    for (const auto& c : cases) {
        EXPECT_EQ(kit::formatDate(c.date), u(c.dmy));
        EXPECT_EQ(kit::formatShortDate(c.date), u(c.shortDmy));
        EXPECT_EQ(kit::formatIsoDate(c.date), u(c.iso));
        EXPECT_EQ(kit::parseDate(kit::formatDate(c.date)), c.date);
        EXPECT_EQ(kit::parseIsoDate(kit::formatIsoDate(c.date)), c.date);
    }
    // The 999 milliseconds show that the fraction is cut off, not rounded: the text ends in 03,
    // not 04, and reading it back gives a time without the fraction.
    const QDateTime dt(QDate(2024, 7, 8), QTime(9, 5, 3, 999));
    EXPECT_EQ(kit::formatDateTime(dt), u("08.07.2024 09:05:03"));
    EXPECT_EQ(kit::parseDateTime(kit::formatDateTime(dt)), QDateTime(QDate(2024, 7, 8), QTime(9, 5, 3)));

    EXPECT_TRUE(kit::formatDate(QDate()).isEmpty());
    EXPECT_TRUE(kit::formatShortDate(QDate()).isEmpty());
    EXPECT_TRUE(kit::formatIsoDate(QDate()).isEmpty());
    EXPECT_TRUE(kit::formatDateTime(QDateTime()).isEmpty());
    // QDate accepts negative years, so this date is valid in Qt, yet it has no four-digit form and
    // gives an empty text.
    EXPECT_TRUE(kit::formatDate(QDate(-5, 1, 1)).isEmpty());
}

TEST(Dates, DoNotFollowTheLocale)
{
    // A default-constructed QLocale takes the current default, so this keeps the setting to
    // restore.
    const QLocale saved;
    // Copied into a string because a later setlocale call may overwrite the buffer that the
    // returned pointer refers to.
    const std::string savedC = std::setlocale(LC_ALL, nullptr);
    // Eastern Arabic digits, another date order and separators: none of it may leak in.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(kit::formatDate(QDate(2024, 3, 5)), u("05.03.2024"));
    EXPECT_EQ(kit::formatShortDate(QDate(2024, 3, 5)), u("05.03.24"));
    EXPECT_EQ(kit::formatIsoDate(QDate(2024, 3, 5)), u("2024-03-05"));
    EXPECT_EQ(kit::formatDateTime(QDateTime(QDate(2024, 3, 5), QTime(17, 4, 0))), u("05.03.2024 17:04:00"));
    EXPECT_EQ(kit::parseDate(u("05.03.2024")), QDate(2024, 3, 5));
    EXPECT_EQ(kit::parseDateTime(u("05.03.2024 17:04:00")), QDateTime(QDate(2024, 3, 5), QTime(17, 4)));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(kit::formatDate(QDate(2024, 3, 5)), u("05.03.2024"));
    EXPECT_EQ(kit::parseDate(u("05.03.2024")), QDate(2024, 3, 5));
    // Both settings are global to the process. The checks above use EXPECT and not ASSERT, so a
    // failed one still reaches these two lines.
    QLocale::setDefault(saved);
    std::setlocale(LC_ALL, savedC.c_str());
}
