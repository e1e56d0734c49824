// The order-sending window: the summary per distributor and point, and sending the ticked parts.
#include "ordering_fixture.h"

#include "kit/ui/prompt.h"
#include "ordering/UnitFormPrepareOrder.h"
#include "ordering/frmEditComment.h"

#include <QPushButton>
#include <QTableWidget>

using namespace ordertest;
using ordering::TFormPrepareOrder;

// The day is judged by calendar date against the `today` passed in, so 23:00 on the 11th is
// yesterday however few hours have passed. Today shows the bare time, the two days before it add a
// day name, and from the third day back only day and month remain, without time or year. A null
// time gives an empty text.
TEST(PriceDateText, RecentDaysByNameOthersByDate)
{
    const QDate today(2026, 3, 12);
    const struct {
        QDateTime time;
        const char* text;
    } cases[] = {
        {QDateTime(today, QTime(8, 5, 9)), "08:05:09"},
        {QDateTime(today.addDays(-1), QTime(23, 0, 0)), "Вчера в 23:00:00"},
        {QDateTime(today.addDays(-2), QTime(7, 30, 0)), "Позавчера в 07:30:00"},
        {QDateTime(today.addDays(-3), QTime(7, 30, 0)), "9 Марта"},
        {QDateTime(QDate(2025, 12, 31), QTime(1, 0, 0)), "31 Декабря"},
        {QDateTime(), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ordering::PriceDateText(c.time, today), QString::fromUtf8(c.text)) << c.text;
}

// Each test starts from four unsent lines: distributor 10 (Альфа) has two at point 1 and one at
// point 2, distributor 20 (Бета) has one at point 1 and none at point 2. The sums, ticks and line
// counts expected below all follow from these lines, so a changed line changes several tests.
class PrepareOrderWindow : public OrderingTest {
protected:
    void SetUp() override
    {
        OrderingTest::SetUp();
        addLine(10, 1, QStringLiteral("Цитрамон"), QStringLiteral("Фармстандарт"), 2, QStringLiteral("15.50"));
        addLine(10, 1, QStringLiteral("Аспирин"), QStringLiteral("Байер"), 1, QStringLiteral("120.00"));
        addLine(10, 2, QStringLiteral("Аспирин"), QStringLiteral("Байер"), 3, QStringLiteral("120.00"));
        addLine(20, 1, QStringLiteral("Бинт"), QStringLiteral("Ком"), 5, QStringLiteral("10.00"));
    }

    // The hooks capture the fixture, so the counters and `connectAnswer` are read when the window
    // calls them. The struct is returned by value, which lets a test add a hook of its own before
    // it builds the window.
    ordering::PrepareOrderHooks hooks()
    {
        ordering::PrepareOrderHooks h;
        h.connect = [this] {
            ++connects;
            return connectAnswer;
        };
        h.disconnect = [this] { ++disconnects; };
        h.reloadOrder = [this] { ++reloads; };
        // A fixed day keeps the relative price date stable: the summary test expects "Позавчера",
        // which the real clock would soon make untrue.
        h.today = [] { return QDate(2026, 12, 12); };
        return h;
    }

    // Shows the window, lets `work` act on it and returns the window's result.
    int run(TFormPrepareOrder& w, std::function<void(TFormPrepareOrder&)> work)
    {
        // The handler has to be registered before `showModal`, which blocks until the dialog
        // closes.
        kit::ui::ScriptedPrompt prompt;
        prompt.drive([&](QDialog& d) {
            auto& f = static_cast<TFormPrepareOrder&>(d);
            work(f);
            // `work` may have closed the window already; otherwise the cancel click ends the modal
            // loop.
            if (f.isVisible())
                f.cancelButton()->click();
        });
        return w.showModal();
    }

    int connects = 0, disconnects = 0, reloads = 0;
    bool connectAnswer = true;
};

TEST_F(PrepareOrderWindow, SummaryPerDistributorAndPoint)
{
    TFormPrepareOrder w(context(), hooks());
    run(w, [](TFormPrepareOrder&) {});
    const ordering::OrderSummary& s = w.summary();
    ASSERT_EQ(s.points, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(s.pointNames.at(2), QStringLiteral("Аптека 2"));
    ASSERT_EQ(s.rows.size(), 2u);
    const ordering::SummaryRow& alfa = s.rows[0];
    const ordering::SummaryRow& beta = s.rows[1];
    EXPECT_EQ(alfa.distribName, QStringLiteral("Альфа"));
    EXPECT_EQ(alfa.priceDate, QStringLiteral("Позавчера в 08:30:00"));
    EXPECT_EQ(alfa.distribCode, QStringLiteral("D10"));
    // Point 1 adds up to 2 x 15.50 + 1 x 120.00 = 151, point 2 to 3 x 120.00 = 360.
    EXPECT_EQ(alfa.parts.at(1).sum, kit::Decimal::fromInt(151));
    EXPECT_EQ(alfa.parts.at(2).sum, kit::Decimal::fromInt(360));
    EXPECT_EQ(alfa.parts.at(1).minSum, kit::Decimal::fromInt(500));
    // The minimum is held per part: 151 is below the 500 of point 1, while 360 passes at point 2,
    // where 500 therefore cannot be the limit.
    EXPECT_TRUE(alfa.parts.at(1).belowMinimum());
    EXPECT_FALSE(alfa.parts.at(2).belowMinimum());
    EXPECT_EQ(beta.distribName, QStringLiteral("Бета"));
    EXPECT_TRUE(beta.parts.at(1).toSend);
    EXPECT_FALSE(beta.parts.at(2).toSend);  // no lines there
    // Two leading columns are followed by three for each point, 8 in all. The sum is the second of
    // the three, so point 1 has it in column 3 and point 2 in column 6.
    EXPECT_EQ(w.grid()->columnCount(), 2 + 2 * 3);
    // Red marks a sum below its minimum, here the 151 of Альфа at point 1.
    EXPECT_EQ(w.grid()->item(0, 3)->background().color(), QColor(255, 0, 0));
}

TEST_F(PrepareOrderWindow, SendingLogsEveryTickedPartAndClosesInsteadOfCancelling)
{
    // The answers are used in sending order, row by row and then by point: Альфа point 1 gets 11
    // and Бета point 1 gets 12. The third ticked part has no lines and ends in an error without a
    // number.
    script("accept 11\naccept 12\n");
    TFormPrepareOrder w(context(), hooks());
    run(w, [](TFormPrepareOrder& f) {
        f.invertPoint(2);  // Альфа point 2 off, Бета point 2 (no lines) on
        f.sendButton()->click();
        EXPECT_FALSE(f.sendButton()->isEnabled());
        EXPECT_EQ(f.cancelButton()->text(), QStringLiteral("Закрыть"));
    });
    const QStringList expected = {
        QStringLiteral("Попытка отправить заявку для Альфа точка доставки Аптека 1"),
        QStringLiteral("Заявка успешно отправлена"),
        QStringLiteral("Номер зарегистрированного заказа - 11"),
        QStringLiteral("Попытка отправить заявку для Бета точка доставки Аптека 1"),
        QStringLiteral("Заявка успешно отправлена"),
        QStringLiteral("Номер зарегистрированного заказа - 12"),
        QStringLiteral("Попытка отправить заявку для Бета точка доставки Аптека 2"),
        QStringLiteral("Ошибка : ") + ordering::MsgNoLines,
    };
    EXPECT_EQ(w.logLines(), expected);
    // One connection serves the whole batch, although three parts are tried.
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(reloads, 1);
    // An accepted part's lines move from order 0 to the new number. Of the four lines two go to 11
    // and one to 12; the one left is Альфа's at point 2, which was unticked.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")).asInt64(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 11")).asInt64(), 2);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 12")).asInt64(), 1);

    // Each accepted part's copy reached the server under its number.
    QStringList journalled;
    for (const auto& r : sim.journal())
        if (r.path == platform_sim::OrderCopyPath && r.part(QStringLiteral("XMLZakazData")))
            journalled << r.queryValue(QStringLiteral("zakaz_id")) + QLatin1Char('/') + r.queryValue(QStringLiteral("point_id"));
    // Both accepted parts belong to point 1, hence the same point_id 501, which differs from the
    // local id 1.
    EXPECT_EQ(journalled, (QStringList{QStringLiteral("11/501"), QStringLiteral("12/501")}));
}

TEST_F(PrepareOrderWindow, FailedConnectionSendsNothingButReloads)
{
    connectAnswer = false;
    // An answer is ready, so an empty call list shows that the failed connection stopped the
    // sending, not a lack of answers.
    script("accept 11\n");
    TFormPrepareOrder w(context(), hooks());
    run(w, [](TFormPrepareOrder& f) { f.sendButton()->click(); });
    EXPECT_TRUE(w.logLines().isEmpty());
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_EQ(reloads, 1);
    // Disconnecting is paired with a successful connection only, whereas the order is reloaded
    // either way.
    EXPECT_EQ(disconnects, 0);
}

TEST_F(PrepareOrderWindow, CommentDialogFillsTheCellAndTheCommentReachesTheLibrary)
{
    // The hooks keep a plain pointer to this dialog, so it is declared before the window and
    // outlives it.
    ordering::TfrmEditComment dialog(store);
    auto h = hooks();
    h.commentDialog = &dialog;
    script("accept 21\n");
    TFormPrepareOrder w(context(), h);
    run(w, [&](TFormPrepareOrder& f) {
        // A second prompt is needed because the comment dialog opens while the outer prompt's
        // handler is still running.
        kit::ui::ScriptedPrompt inner;
        QString caption;
        inner.drive([&](QDialog& d) {
            caption = d.windowTitle();
            auto& c = static_cast<ordering::TfrmEditComment&>(d);
            c.setText(QStringLiteral("до обеда"));
            c.okButton()->click();
        });
        f.editComment(0, 1);
        // The caption puts both names in capitals: "Альфа" becomes "АЛЬФА".
        EXPECT_EQ(caption, QStringLiteral("Комментарий для АЛЬФА точка АПТЕКА 1"));
        EXPECT_EQ(f.summary().rows[0].parts[1].comment, QStringLiteral("до обеда"));
        EXPECT_EQ(f.SendOrders(10, 1, f.summary().rows[0].parts[1].comment), 21);
    });
    bool found = false;
    // A recorded call is its name followed by its arguments; `value(1)` gives an empty string for
    // a call without arguments instead of failing.
    for (const QStringList& c : calls())
        found = found || (c.first() == QLatin1String("AddComment") && c.value(1) == QStringLiteral("до обеда"));
    EXPECT_TRUE(found);
}

TEST_F(PrepareOrderWindow, DoubleClickClosesWithTheDistributorOfTheRow)
{
    // `ShowPrepareOrder` makes its own window, so `run` cannot be used. The two handlers serve the
    // two calls in turn: the first returns distributor 20 from row 1, the cancelled one returns 0.
    kit::ui::ScriptedPrompt prompt;
    prompt.drive([](QDialog& d) {
        auto& f = static_cast<TFormPrepareOrder&>(d);
        // Emitting the signal by hand does not move the current cell as a real double click would,
        // so it is set first.
        f.grid()->setCurrentCell(1, 0);
        emit f.grid()->cellDoubleClicked(1, 0);
    });
    prompt.drive([](QDialog& d) { static_cast<TFormPrepareOrder&>(d).cancelButton()->click(); });
    EXPECT_EQ(ordering::ShowPrepareOrder(context(), hooks()), 20);
    EXPECT_EQ(ordering::ShowPrepareOrder(context(), hooks()), 0);
}

// "Сумма заказа": the same summary, nothing can be sent.
TEST_F(PrepareOrderWindow, SumsOnlyShowsTheSummaryAndSendsNothing)
{
    kit::ui::ScriptedPrompt prompt;
    // The checks sit inside the handler; without this flag the test would pass even if the window
    // never opened.
    bool checked = false;
    prompt.drive([&](QDialog& d) {
        auto& f = static_cast<TFormPrepareOrder&>(d);
        EXPECT_TRUE(f.sumsOnly());
        EXPECT_TRUE(f.sendButton()->isHidden());
        EXPECT_FALSE(f.sendButton()->isEnabled());
        EXPECT_EQ(f.grid()->rowCount(), 2);
        // Called directly, past the disabled button, to show that the mode itself refuses to send.
        f.sendOrders();
        EXPECT_TRUE(f.logLines().isEmpty());
        checked = true;
        f.cancelButton()->click();
    });
    ordering::ShowOrderSums(context(), hooks());
    EXPECT_TRUE(checked);
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")).asInt64(), 4);
}

TEST_F(PrepareOrderWindow, FreshnessMarkerFollowsTheServersNewestPriceFiles)
{
    const struct {
        QStringList list;   // the client configuration list
        bool alfaNewer, betaNewer;
    } cases[] = {
        {{}, false, false},   // nothing known: no marker, whatever the stored lists
        {{QStringLiteral("region=77"), QStringLiteral("pD10=price_10.zip")}, false, false},   // the stored file
        {{QStringLiteral("pD10=price_11.zip")}, true, false},
        {{QStringLiteral("pD10=price_10.zip"), QStringLiteral("pD20=beta_1")}, false, true},   // Бета has none stored
    };
    for (const auto& c : cases) {
        auto h = hooks();
        h.freshnessList = [list = c.list] { return list; };
        TFormPrepareOrder w(context(), h);
        run(w, [](TFormPrepareOrder&) {});
        const ordering::OrderSummary& s = w.summary();
        ASSERT_EQ(s.rows.size(), 2u);
        const QString list = c.list.join(u' ');
        EXPECT_EQ(s.rows[0].newerOnServer, c.alfaNewer) << list.toStdString();
        EXPECT_EQ(s.rows[1].newerOnServer, c.betaNewer) << list.toStdString();
        // The window is closed by now, so `isVisible` would be false in every case; `isHidden`
        // still tells whether the notice itself was hidden.
        EXPECT_EQ(!w.newerPriceNotice()->isHidden(), c.alfaNewer || c.betaNewer) << list.toStdString();
        EXPECT_EQ(w.grid()->cellWidget(0, 1) != nullptr, c.alfaNewer) << list.toStdString();
    }
}

TEST_F(PrepareOrderWindow, SumsUseTheDecimalPointAndRedistributionChangesNothing)
{
    TFormPrepareOrder w(context(), hooks());
    run(w, [](TFormPrepareOrder&) {});
    EXPECT_EQ(w.grid()->item(0, 3)->text(), QStringLiteral("151,00"));   // Альфа, point 1: 2 x 15.50 + 120.00
    EXPECT_EQ(w.grid()->item(0, 6)->text(), QStringLiteral("360,00"));
    // Counting only distributor 10's unsent lines means that a line moved to another distributor
    // would lower the result.
    const QString lines10 = QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 AND DISTRIB_ID = 10");
    const std::int64_t before = value(lines10).asInt64();
    kit::ui::ScriptedPrompt prompt(true);
    w.grid()->selectRow(0);
    w.redistribute();
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log()[0].text, QStringLiteral("Операция выполнена успешно."));
    EXPECT_EQ(value(lines10).asInt64(), before);
    // Two lines at point 1 and one at point 2; this rules out two equal counts of zero.
    EXPECT_EQ(before, 3);
}
