/*
 * Checks the date helpers of the period dialog and the dialog's round trip of its Period text. The
 * helpers receive their reference date as an argument, so their cases do not depend on the clock.
 * The dialog tests put text into Period, queue a callback with ScriptedPrompt::drive, and only
 * then call showModal, which runs the callback against the open window. Period is read again after
 * showModal returns: accept rewrites it, reject leaves it alone.
 */
#include "core/frmSelPeriod.h"
#include "kit/ui/prompt.h"

#include <QDateEdit>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

QDate d(int y, int m, int day)
{
    return QDate(y, m, day);
}

TEST(SelPeriod, ParsePeriodFallsBackToTheCurrentMonthPerPart)
{
    // A leap-year February makes the fallback visible: a missing or unreadable end becomes
    // 29.02.2024, a missing or unreadable start 01.02.2024, each part on its own.
    const QDate today = d(2024, 2, 10);
    struct Case {
        const char* text;
        PeriodDates expected;
    } cases[] = {
        {"01.03.2023-31.03.2023", {d(2023, 3, 1), d(2023, 3, 31)}},
        {" 1.3.2023 - 5.4.2023 ", {d(2023, 3, 1), d(2023, 4, 5)}},
        {"-", {d(2024, 2, 1), d(2024, 2, 29)}},
        {"", {d(2024, 2, 1), d(2024, 2, 29)}},
        {"15.01.2024", {d(2024, 1, 15), d(2024, 2, 29)}},
        {"-20.05.2024", {d(2024, 2, 1), d(2024, 5, 20)}},
        {"31.02.2024-30.02.2024", {d(2024, 2, 1), d(2024, 2, 29)}},  // no such days
        {"2024-01-05", {d(2024, 2, 1), d(2024, 2, 29)}},             // another format
        {"01.03.2023-31.03.2023-junk", {d(2023, 3, 1), d(2024, 2, 29)}},  // only the first "-" splits
        {"31.12.2024-01.01.2024", {d(2024, 12, 31), d(2024, 1, 1)}},  // order is not checked
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParsePeriod(QString::fromUtf8(c.text), today), c.expected) << c.text;
}

TEST(SelPeriod, MonthStepKeepsTheDayWithinTheTargetMonth)
{
    // A day that the target month lacks is cut to its last day: 31.01 plus one month gives 29.02
    // in 2024 but 28.02 in 2023. Steps may be negative and may cross a year.
    struct Case {
        QDate from;
        int months;
        QDate expected;
    } cases[] = {
        {d(2024, 1, 31), 1, d(2024, 2, 29)},
        {d(2023, 1, 31), 1, d(2023, 2, 28)},
        {d(2024, 3, 31), -1, d(2024, 2, 29)},
        {d(2024, 5, 31), 1, d(2024, 6, 30)},
        {d(2024, 12, 15), 1, d(2025, 1, 15)},
        {d(2024, 1, 15), -1, d(2023, 12, 15)},
        {d(2024, 2, 29), 12, d(2025, 2, 28)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StepMonth(c.from, c.months), c.expected) << c.from.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(FirstDayOfMonth(d(2024, 2, 17)), d(2024, 2, 1));
    EXPECT_EQ(LastDayOfMonth(d(2024, 2, 17)), d(2024, 2, 29));
    EXPECT_EQ(FormatPeriod(d(2024, 3, 1), d(2024, 3, 9)), QStringLiteral("01.03.2024-09.03.2024"));
}

TEST(SelPeriod, DialogShowsThePeriodAndReturnsTheEditedOne)
{
    kit::ui::ScriptedPrompt script;
    TfrmSelPeriod dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Выбор периода"));

    dialog.Period = QStringLiteral("31.01.2024-15.03.2024");
    script.drive([&script](QDialog& dlg) {
        auto& f = static_cast<TfrmSelPeriod&>(dlg);
        EXPECT_EQ(f.dateFrom()->date(), d(2024, 1, 31));
        EXPECT_EQ(f.dateTo()->date(), d(2024, 3, 15));
        // One step takes the start from 31.01 to 29.02; two steps back take the end from 15.03
        // through 15.02 to 15.01, before the start.
        f.fromNextMonth()->click();
        f.toPrevMonth()->click();
        f.toPrevMonth()->click();
        // 29.02.2024-15.01.2024 ends before it begins: refused, the dialog stays open.
        script.answer(kit::ui::Button::Ok);
        f.accept();
        EXPECT_TRUE(f.isVisible());
        // Two steps forward bring the end back to 15.03, so this accept succeeds in the same
        // window that refused the first one.
        f.toNextMonth()->click();
        f.toNextMonth()->click();
        f.accept();
    });
    EXPECT_EQ(dialog.showModal(), kit::ui::ModalOk);
    EXPECT_EQ(dialog.Period, QStringLiteral("29.02.2024-15.03.2024"));
    ASSERT_EQ(script.log().size(), 2);
    EXPECT_EQ(script.log()[1].kind, kit::ui::PromptKind::Message);
    EXPECT_EQ(script.log()[1].text, MsgPeriodReversed);
    EXPECT_EQ(script.log()[1].icon, kit::ui::Icon::Warning);

    // Cancel leaves the text as it was, whatever was changed in the window.
    script.drive([](QDialog& dlg) {
        static_cast<TfrmSelPeriod&>(dlg).fromPrevMonth()->click();
        dlg.reject();
    });
    EXPECT_EQ(dialog.showModal(), kit::ui::ModalCancel);
    EXPECT_EQ(dialog.Period, QStringLiteral("29.02.2024-15.03.2024"));

    // A stored period that arrives reversed is refused too; a single day is a valid period.
    dialog.Period = QStringLiteral("20.05.2024-10.05.2024");
    script.drive([&script](QDialog& dlg) {
        script.answer(kit::ui::Button::Ok);
        static_cast<TfrmSelPeriod&>(dlg).accept();
        // The end moves from 10.05 to 20.05, equal to the start, which is the shortest period that
        // is accepted.
        static_cast<TfrmSelPeriod&>(dlg).dateTo()->setDate(d(2024, 5, 20));
        static_cast<TfrmSelPeriod&>(dlg).accept();
    });
    EXPECT_EQ(dialog.showModal(), kit::ui::ModalOk);
    EXPECT_EQ(dialog.Period, QStringLiteral("20.05.2024-20.05.2024"));
}

TEST(SelPeriod, MonthStartAndEndButtonsUseTodaysMonth)
{
    kit::ui::ScriptedPrompt script;
    TfrmSelPeriod dialog;
    // A period in 2019 shows that the buttons take the current month: if they worked on the month
    // displayed, the result would stay in June 2019.
    dialog.Period = QStringLiteral("10.06.2019-20.06.2019");
    const QDate today = QDate::currentDate();
    script.drive([](QDialog& dlg) {
        auto& f = static_cast<TfrmSelPeriod&>(dlg);
        f.fromMonthStart()->click();
        f.toMonthEnd()->click();
        f.accept();
    });
    dialog.showModal();
    EXPECT_EQ(dialog.Period, FormatPeriod(FirstDayOfMonth(today), LastDayOfMonth(today)));
}

}  // namespace
