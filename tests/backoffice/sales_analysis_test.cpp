#include "analysis_fixture.h"

#include "backoffice/SalesAnalysis.h"
#include "backoffice/frmAnalizSales.h"
#include "kit/ui/prompt.h"

#include <QAbstractAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QDateEdit>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QRegularExpression>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

using analysistest::dec;
using namespace backoffice;

namespace {

const QDate kDay(2026, 3, 10);
QDateTime at(const QDate& d, int hour = 12) { return QDateTime(d, QTime(hour, 0)); }
kit::fb::Params period(const QDate& from, const QDate& to)
{
    return {{QStringLiteral("DS"), from}, {QStringLiteral("DE"), to}};
}

class SalesAnalysis : public analysistest::AnalysisTest {
protected:
    void SetUp() override
    {
        AnalysisTest::SetUp();
        addNames(101, QStringLiteral("Аспирин"), 201, QStringLiteral("Байер"));
        addNames(102, QStringLiteral("Но-шпа"), 202, QStringLiteral("Хиноин"));
        addUser(21, QStringLiteral("Иванова"));
        addUser(22, QStringLiteral("Петрова"));
        addDoc(1, kDay.addDays(-20));
        addLine(1, 1, 101, 201, "10");
        addLine(2, 1, 102, 202, "10");
    }
};

} // namespace

// Only closed checks paid on the cash register are summed; every check of the cashier's day is
// counted; the average check divides by that count.
TEST_F(SalesAnalysis, DayTotalsSumClosedCashRegisterChecksAndCountEveryCheck)
{
    addCheck(1, 21, at(kDay, 9));             // counted
    addSale(1, 1, 1, "2");                    // 200 at 60 bought: margin 80
    addCheck(2, 21, at(kDay, 10), 3, 12);     // paid off the register
    addSale(2, 2, 1, "1");
    addCheck(3, 21, at(kDay, 11), 1, 11);     // open
    addSale(3, 3, 2, "1");
    addCheck(4, 21, at(kDay, 12), 3, 13);     // pay type without a flag
    addSale(4, 4, 2, "1");
    addCheck(5, 21, at(kDay.addDays(1), 0));  // the next day, just after midnight
    addSale(5, 5, 2, "1");

    const auto days = rows(DayTotalsSql(), period(kDay, kDay));
    ASSERT_EQ(days.size(), 1u);
    const auto& d = days[0];
    EXPECT_EQ(d.at(QStringLiteral("USERNAME")).asString(), QStringLiteral("Иванова"));
    EXPECT_EQ(d.at(QStringLiteral("DATE_SALE")).asDate(), kDay);
    EXPECT_EQ(d.at(QStringLiteral("FULL_SUMM")).asDecimal(), dec("200"));
    EXPECT_EQ(d.at(QStringLiteral("SUM_DISTR")).asDecimal(), dec("120"));
    EXPECT_EQ(d.at(QStringLiteral("SUM_MARGIN")).asDecimal(), dec("80"));
    EXPECT_EQ(d.at(QStringLiteral("PROC_NAC")).asDecimal(), dec("40"));
    EXPECT_EQ(d.at(QStringLiteral("COUNT_CHECKS")).asInt(), 4);
    EXPECT_EQ(d.at(QStringLiteral("AVG_CHECK")).asDecimal(), dec("50"));

    // The lines behind the day and the goods sold are those of the summed sale; the next day is outside.
    const auto lines = rows(CheckLinesSql(false), {{QStringLiteral("USER_ID"), 21}, {QStringLiteral("DATE_SALE"), kDay}});
    EXPECT_EQ(lines.size(), 1u);
    const auto sold = rows(GoodsSoldSql(), period(kDay, kDay));
    ASSERT_EQ(sold.size(), 1u);
    EXPECT_EQ(sold[0].at(QStringLiteral("TRADE_NAME")).asString(), QStringLiteral("Аспирин"));
}

// A check still open, one deleted at the register and the checks of pay types off the register
// (outgoing documents) sold nothing: on a day where one of them sold out Но-шпа beside a real
// sale of Аспирин, the lines of the day, the goods sold and the shortage list show Аспирин only.
TEST_F(SalesAnalysis, OnlyClosedRegisterChecksAreSalesInLinesGoodsSoldAndShortage)
{
    struct Kind {
        int state;
        int pay;
        const char* what;
    };
    const Kind kinds[] = {{1, 11, "open"}, {4, 11, "deleted"}, {3, 12, "off the register"}, {3, 13, "pay type without a flag"}};
    int key = 0;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        const QDate day = kDay.addDays(++key);
        addDoc(10 + key, kDay);                           // a stock line of its own, sold out below
        addLine(100 + key, 10 + key, 102, 202, "10");
        addCheck(key * 10, 21, at(day, 9));
        addSale(key * 10, key * 10, 1, "1");
        addCheck(key * 10 + 1, 21, at(day, 10), k.state, k.pay);
        addSale(key * 10 + 1, key * 10 + 1, 100 + key, "10");
        commit();
        const auto lines = rows(CheckLinesSql(false), {{QStringLiteral("USER_ID"), 21}, {QStringLiteral("DATE_SALE"), day}});
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].at(QStringLiteral("TRADE_NAME")).asString(), QStringLiteral("Аспирин"));
        const auto sold = rows(GoodsSoldSql(), period(day, day));
        ASSERT_EQ(sold.size(), 1u);
        EXPECT_EQ(sold[0].at(QStringLiteral("TRADE_NAME")).asString(), QStringLiteral("Аспирин"));
        const std::int64_t id = MakeShortageFromSales(dm->DBVelmora, day, day, 77, 21);
        EXPECT_EQ(rows(QStringLiteral("SELECT ID FROM TBL_DEFECTURE WHERE HEADER_ID = :ID"), {{QStringLiteral("ID"), qlonglong(id)}}).size(),
                  0u);
    }
}

// The lines behind a day of checks without a cashier, sold from a transfer's receiving invoice
// (its supplier -1, no counterparty row), are listed, and so are its goods sold.
TEST_F(SalesAnalysis, LinesOfChecksWithoutACashierFromAnInvoiceWithoutASupplierAreListed)
{
    addCheck(1, 21, at(kDay));
    addSale(1, 1, 1, "1");
    addSale(2, 1, 2, "1");
    rows(DayTotalsSql(), period(kDay, kDay));   // the checks are written
    exec(QStringLiteral("UPDATE TBL_CHECK SET USER_ID = NULL"));
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC SET DISTRIB_ID = -1"));
    const auto days = rows(DayTotalsSql(), period(kDay, kDay));
    ASSERT_EQ(days.size(), 1u);
    EXPECT_TRUE(days[0].at(QStringLiteral("USER_ID")).isNull());
    const auto lines = rows(CheckLinesSql(false), {{QStringLiteral("USER_ID"), kit::fb::Value()}, {QStringLiteral("DATE_SALE"), kDay}});
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(rows(GoodsSoldSql(), period(kDay, kDay)).size(), 2u);
}

TEST_F(SalesAnalysis, ADayOfZeroSalesShowsNoMarginPercentInsteadOfFailing)
{
    addCheck(1, 21, at(kDay));
    addSale(1, 1, 1, "1", "0");
    const auto days = rows(DayTotalsSql(), period(kDay, kDay));
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0].at(QStringLiteral("FULL_SUMM")).asDecimal(), dec("0"));
    EXPECT_TRUE(days[0].at(QStringLiteral("PROC_NAC")).isNull());
    EXPECT_EQ(days[0].at(QStringLiteral("AVG_CHECK")).asDecimal(), dec("0"));
    EXPECT_TRUE(rows(DayTotalsSql(), period(kDay.addDays(1), kDay.addDays(2))).empty());
}

TEST_F(SalesAnalysis, EndingGoodsOnlyKeepsLinesOfStockBelowOneAndLeavesGoodsSoldAlone)
{
    addCheck(1, 21, at(kDay));
    addSale(1, 1, 1, "9.5");   // line 1 keeps 0.5
    addSale(2, 1, 2, "1");     // line 2 keeps 9
    const kit::fb::Params day{{QStringLiteral("USER_ID"), 21}, {QStringLiteral("DATE_SALE"), kDay}};
    EXPECT_EQ(rows(CheckLinesSql(false), day).size(), 2u);
    const auto ending = rows(CheckLinesSql(true), day);
    ASSERT_EQ(ending.size(), 1u);
    EXPECT_EQ(ending[0].at(QStringLiteral("TRADE_NAME")).asString(), QStringLiteral("Аспирин"));
    EXPECT_EQ(rows(GoodsSoldSql(), period(kDay, kDay)).size(), 2u);
}

// A stock line sold in three checks counts once in the goods sold and in the shortage list.
TEST_F(SalesAnalysis, GoodsSoldAndShortageListSumOverDistinctStockLines)
{
    for (int i = 1; i <= 3; ++i) {
        addCheck(i, 21, at(kDay, 9 + i));
        addSale(i, i, 1, "1");
    }
    const auto sold = rows(GoodsSoldSql(), period(kDay, kDay));
    ASSERT_EQ(sold.size(), 1u);
    EXPECT_EQ(sold[0].at(QStringLiteral("QNT")).asDecimal(), dec("10"));
    EXPECT_EQ(sold[0].at(QStringLiteral("QNT_BALANCE")).asDecimal(), dec("7"));
}

TEST_F(SalesAnalysis, ShortageListTakesArticlesWhoseSoldStockRanOut)
{
    // Аспирин: two stock lines sold, one still has stock: the article stays out.
    addLine(3, 1, 101, 201, "2");
    // Но-шпа: its only sold line is sold out: in, with the incoming quantity.
    addCheck(1, 21, at(kDay));
    addSale(1, 1, 3, "2");
    addSale(2, 1, 1, "1");
    addSale(3, 1, 2, "10");
    addCheck(2, 22, at(kDay, 15), 1, 11);   // an open check: no sale
    addSale(4, 2, 2, "0");
    commit();
    const std::int64_t id = MakeShortageFromSales(dm->DBVelmora, kDay, kDay, 77, 21);
    const auto header = rows(QStringLiteral("SELECT TYPE_ID, POINT_ID, OWNER_ID, SUBJECT FROM TBL_DEFEC_HEADER WHERE ID = :ID"),
                             {{QStringLiteral("ID"), qlonglong(id)}});
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0].at(QStringLiteral("TYPE_ID")).asInt(), 2);
    EXPECT_EQ(header[0].at(QStringLiteral("POINT_ID")).asInt(), 77);
    EXPECT_EQ(header[0].at(QStringLiteral("OWNER_ID")).asInt(), 21);
    EXPECT_EQ(header[0].at(QStringLiteral("SUBJECT")).asString(), QStringLiteral("Из анализа продаж"));
    const auto lines = rows(QStringLiteral("SELECT TRADE_NAME_ID, PRODUCER_ID, TRANDE_NAME, QUANTITY FROM TBL_DEFECTURE "
                                           "WHERE HEADER_ID = :ID"),
                            {{QStringLiteral("ID"), qlonglong(id)}});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at(QStringLiteral("TRANDE_NAME")).asString(), QStringLiteral("Но-шпа"));
    EXPECT_EQ(lines[0].at(QStringLiteral("PRODUCER_ID")).asInt(), 202);
    EXPECT_EQ(lines[0].at(QStringLiteral("QUANTITY")).asDecimal(), dec("10"));
}

TEST_F(SalesAnalysis, StockAtDateKeepsNineTenthsOfAPortionAndCountsSalesUpToThatDay)
{
    const QDate date(2026, 6, 30);
    addNames(103, QStringLiteral("Валидол"), 203, QStringLiteral("Фарм"));
    addDoc(10, date.addDays(-31));
    addDoc(11, date.addDays(-361));
    addDoc(12, date.addDays(1));            // after the date: not yet in stock
    addDoc(13, date.addDays(-5), 1, 1);     // not posted
    addLine(20, 10, 103, 203, "0.1", "60", "100", 10);   // one portion of ten: listed
    addLine(21, 10, 103, 203, "0.08", "60", "100", 10);  // less than 0.09: out
    addLine(22, 11, 103, 203, "0.9", "60", "100", 1);    // nine tenths of one: listed
    addLine(23, 11, 103, 203, "1", "60", "100", 1);      // sold out on the date
    addLine(24, 12, 103, 203, "5");
    addLine(25, 13, 103, 203, "5");
    addLine(26, 10, 103, 203, "2", "60", "100", 1);      // sold after the date: still 2
    addCheck(1, 21, at(date, 23));
    addSale(1, 1, 23, "1");
    addCheck(2, 21, at(date.addDays(1), 0));
    addSale(2, 2, 26, "2");
    addCheck(3, 21, at(date, 10), 1);       // open: not a sale
    addSale(3, 3, 22, "0.5");

    const auto stock = rows(StockAtDateSql(), {{QStringLiteral("DT_TO"), date}, {QStringLiteral("STORAGE_ID"), 0}});
    // By the test's keys of the stock lines.
    std::map<std::int64_t, std::map<QString, kit::fb::Value>> byId;
    for (const auto& r : stock)
        if (r.at(QStringLiteral("TRADE_NAME_ID")).asInt() == 103)
            for (std::int64_t key : {20, 21, 22, 23, 24, 25, 26})
                if (r.at(QStringLiteral("ID")).asInt64() == lineId(key))
                    byId[key] = r;
    EXPECT_EQ(byId.size(), 3u);
    ASSERT_TRUE(byId.count(20) && byId.count(22) && byId.count(26));
    EXPECT_EQ(byId[20].at(QStringLiteral("DAYS_IN_STORAGE")).asInt(), 31);
    EXPECT_EQ(byId[22].at(QStringLiteral("DAYS_IN_STORAGE")).asInt(), 361);
    EXPECT_EQ(byId[22].at(QStringLiteral("QNT_BALANCE")).asDecimal(), dec("0.9"));
    EXPECT_EQ(byId[26].at(QStringLiteral("QNT_BALANCE")).asDecimal(), dec("2"));
    EXPECT_EQ(byId[26].at(QStringLiteral("SUM_ROZ")).asDecimal(), dec("200"));
    EXPECT_EQ(byId[26].at(QStringLiteral("MARGIN")).asDecimal(), dec("80"));
    EXPECT_EQ(byId[26].at(QStringLiteral("MARGIN_PROC")).asDecimal(), dec("66.67"));
    // Another storage holds none of it.
    EXPECT_TRUE(rows(StockAtDateSql(), {{QStringLiteral("DT_TO"), date}, {QStringLiteral("STORAGE_ID"), 2}}).empty());
}

TEST(StockAgeColours, ByDaysInStorage)
{
    const struct {
        int days;
        std::optional<QColor> background;
        std::optional<QColor> text;
    } cases[] = {
        {30, std::nullopt, std::nullopt},
        {31, QColor(236, 209, 197), std::nullopt},
        {180, QColor(236, 209, 197), std::nullopt},
        {181, QColor(250, 138, 151), QColor(Qt::white)},
        {360, QColor(250, 138, 151), QColor(Qt::white)},
        {361, QColor(205, 50, 12), QColor(Qt::white)},
    };
    for (const auto& c : cases) {
        const AgeColours a = StockAgeColours(c.days);
        EXPECT_EQ(a.background, c.background) << c.days;
        EXPECT_EQ(a.text, c.text) << c.days;
    }
}

TEST(SalesChart, OneSeriesPerCashierColouredFromTheTableThenDefault)
{
    QList<DayTotal> rows;
    for (int i = 0; i < 19; ++i)
        rows.append({QStringLiteral("Кассир %1").arg(i), QDate(2026, 1, 1), dec("100"), dec("30"), 4});
    rows.append({QStringLiteral("Кассир 0"), QDate(2026, 1, 2), dec("50"), dec("10"), 2});
    const QList<ChartSeries> margin = BuildChartSeries(rows, ChartValue::Margin);
    ASSERT_EQ(margin.size(), 19);
    EXPECT_EQ(margin[0].colour, QColor(60, 100, 148));
    EXPECT_EQ(margin[17].colour, QColor(248, 170, 121));
    EXPECT_FALSE(margin[18].colour.has_value());
    ASSERT_EQ(margin[0].bars.size(), 2);
    EXPECT_EQ(margin[0].bars[1].first, QStringLiteral("02.01.2026"));
    EXPECT_DOUBLE_EQ(margin[0].bars[1].second, 10);
    EXPECT_DOUBLE_EQ(BuildChartSeries(rows, ChartValue::Sales)[0].bars[1].second, 50);
    EXPECT_DOUBLE_EQ(BuildChartSeries(rows, ChartValue::Checks)[0].bars[1].second, 2);
}

// --- the window ---------------------------------------------------------------------------

namespace {

AnalysisServices windowServices(TDM* dm, const QString& programDir)
{
    AnalysisServices s;
    s.dm = dm;
    s.programDir = programDir;
    return s;
}

} // namespace

TEST_F(SalesAnalysis, WithoutChecksOnlyTheInformationPanelShows)
{
    TfrmAnalizSales w(windowServices(dm.get(), dir.path()));
    w.show();
    EXPECT_FALSE(w.infoPanel()->isHidden());
    EXPECT_TRUE(w.workPanel()->isHidden());
    EXPECT_FALSE(w.terminalButton()->isEnabled());
    EXPECT_FALSE(w.terminalMissingNote()->isHidden());
}

TEST_F(SalesAnalysis, WindowOpensOnTheLastSaleDaysAndChartsEachCashier)
{
    addCheck(1, 21, at(kDay.addDays(-5)));
    addSale(1, 1, 1, "1");
    addCheck(2, 21, at(kDay));
    addSale(2, 2, 1, "2");
    addCheck(3, 22, at(kDay));
    addSale(3, 3, 2, "1", "150");
    commit();
    TfrmAnalizSales w(windowServices(dm.get(), dir.path()));
    w.show();
    EXPECT_TRUE(w.infoPanel()->isHidden());
    EXPECT_EQ(w.dateTo()->date(), kDay);
    EXPECT_EQ(w.dateFrom()->date(), kDay.addDays(-3));
    EXPECT_EQ(w.dayGrid()->rowCount(), 2);
    EXPECT_EQ(w.linesGrid()->rowCount(), 1);
    w.pages()->setCurrentIndex(1);
    w.chartChoice(1)->setChecked(true);
    w.BuildChart();
    ASSERT_EQ(w.chart()->series().size(), 1);
    auto* bars = qobject_cast<QBarSeries*>(w.chart()->series().first());
    ASSERT_TRUE(bars);
    ASSERT_EQ(bars->count(), 2);
    EXPECT_EQ(bars->barSets()[0]->label(), QStringLiteral("Иванова"));
    EXPECT_EQ(bars->barSets()[0]->color(), QColor(60, 100, 148));
    EXPECT_DOUBLE_EQ(bars->barSets()[1]->at(0), 150);

    // The numbers drawn on the chart (value marks, value axis) have a decimal comma.
    QCoreApplication::processEvents();
    QStringList drawn;
    for (QGraphicsItem* item : w.chart()->scene()->items()) {
        if (auto* t = dynamic_cast<QGraphicsTextItem*>(item))
            drawn << t->toPlainText();
        else if (auto* st = dynamic_cast<QGraphicsSimpleTextItem*>(item))
            drawn << st->text();
    }
    static const QRegularExpression dotNumber(QStringLiteral("^-?[\\d\\s]+\\.\\d+$"));   // not the dates
    EXPECT_TRUE(drawn.filter(dotNumber).isEmpty()) << drawn.join(u'|').toStdString();
    EXPECT_FALSE(drawn.filter(QRegularExpression(QStringLiteral("^\\d+,\\d+$"))).isEmpty()) << drawn.join(u'|').toStdString();

    // A rebuild replaces the axes and deletes the old ones.
    ASSERT_EQ(w.chart()->axes().size(), 2);
    const QPointer<QAbstractAxis> oldX = w.chart()->axes(Qt::Horizontal).value(0);
    const QPointer<QAbstractAxis> oldY = w.chart()->axes(Qt::Vertical).value(0);
    w.BuildChart();
    EXPECT_TRUE(oldX.isNull());
    EXPECT_TRUE(oldY.isNull());
    EXPECT_EQ(w.chart()->axes().size(), 2);
}

// A check whose cashier has no name (or whose user was removed) still has a legend entry that
// reads; the value marks stand upright so that neighbouring bars' marks do not run together.
TEST_F(SalesAnalysis, SalesWithoutACashierNameHaveALegendEntryThatReads)
{
    addUser(23, QString());
    addCheck(1, 23, at(kDay));
    addSale(1, 1, 1, "1");
    addCheck(2, 21, at(kDay));
    addSale(2, 2, 1, "2");
    commit();
    TfrmAnalizSales w(windowServices(dm.get(), dir.path()));
    w.show();
    w.pages()->setCurrentIndex(1);
    w.BuildChart();
    ASSERT_EQ(w.chart()->series().size(), 1);
    auto* bars = qobject_cast<QBarSeries*>(w.chart()->series().first());
    ASSERT_TRUE(bars);
    QStringList labels;
    for (QBarSet* set : bars->barSets())
        labels << set->label();
    labels.sort();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Иванова"), QStringLiteral("Кассир не указан")}));
    EXPECT_EQ(bars->labelsAngle(), -90);
}

TEST_F(SalesAnalysis, AnUnsentOrderStopsThePlacementAndTheListStays)
{
    addCheck(1, 21, at(kDay));
    addSale(1, 1, 1, "10");
    commit();
    AnalysisServices s = windowServices(dm.get(), dir.path());
    bool orderShown = false;
    bool placed = false;
    s.currentOrderEmpty = [] { return false; };
    s.showCurrentOrder = [&] { orderShown = true; };
    s.placeShortageList = [&](std::int64_t) { return placed = true; };
    dm->UserID = 21;
    TfrmAnalizSales w(s);
    w.setPeriod(kDay, kDay);
    kit::ui::ScriptedPrompt prompts(true);
    const std::int64_t id = w.MakeShortageList();
    ASSERT_EQ(prompts.log().size(), 1);
    EXPECT_EQ(prompts.log()[0].text,
              QStringLiteral("Существует не отправленный заказ. Закончите работу с текущим заказом и повторите попытку."));
    EXPECT_TRUE(orderShown);
    EXPECT_FALSE(placed);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE HEADER_ID = :ID"), {{QStringLiteral("ID"), qlonglong(id)}}),
              1);
}
