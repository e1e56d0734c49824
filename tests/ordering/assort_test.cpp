// The assortment structure: its calculations on small hand-computed fixtures, and its window.
#include "ordering_windows_fixture.h"

#include "kit/fb/database.h"
#include "kit/ui/prompt.h"
#include "ordering/AssortCalc.h"
#include "ordering/FormAutoCalcParam.h"
#include "ordering/FormSetPeriod.h"
#include "ordering/FormSructAssort.h"

#include <QBarSet>
#include <QLineEdit>
#include <QComboBox>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>

#include <cmath>

using kit::Decimal;
using kit::fb::Value;

namespace {

QString u(const char* s)
{
    return QString::fromUtf8(s);
}

Decimal d(const char* s)
{
    return *Decimal::tryParse(QString::fromLatin1(s));
}

class AssortTest : public ordtest::OrderingTest {
protected:
    void SetUp() override
    {
        OrderingTest::SetUp();
        // Points: 1 the default storage (server point 10), 2 another one.
        exec(QStringLiteral("UPDATE TBL_TORG_POINTS SET SERVER_POINT_ID = ID * 10"));
        today = value(QStringLiteral("SELECT CURRENT_DATE FROM RDB$DATABASE")).asDate();
        names(100, u("Аспирин"), 200, u("Байер"));
        names(101, u("Бинт"), 201, u("Стерилайн"));
        names(102, u("Вата"), 202, u("Хлопок"));
    }

    void names(int trade, const QString& tn, int fabr, const QString& fn)
    {
        exec(QStringLiteral("UPDATE OR INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (:ID, :ID, :N) MATCHING (ID)"),
             {{QStringLiteral("ID"), trade}, {QStringLiteral("N"), tn}});
        exec(QStringLiteral("UPDATE OR INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (:ID, :ID, :N) MATCHING (ID)"),
             {{QStringLiteral("ID"), fabr}, {QStringLiteral("N"), fn}});
    }
    // A document of a storage `daysAgo` days before today.
    void invoice(int id, int storage, int daysAgo, int status = 3)
    {
        exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, DATA_DOC, STORAGE_ID, STATUS_NAKLAD) VALUES (:ID, :D, :S, :ST)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("D"), today.addDays(-daysAgo)}, {QStringLiteral("S"), storage},
              {QStringLiteral("ST"), status}});
    }
    void line(int id, int doc, int trade, int fabr, const char* qnt, const char* balance, const char* distr = "10",
              const char* rozn = "12.5")
    {
        exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC_LINES (ID, PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, "
                            "SDT_TRANDE_NAME_ID, SDT_PRODUCER_ID, QNT, QNT_BALANCE, PRICE_DISTR, PRICE_ROZN) "
                            "VALUES (:ID, :DOC, :T, :F, :T, :F, :Q, :B, :PD, :PR)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("DOC"), doc}, {QStringLiteral("T"), trade},
              {QStringLiteral("F"), fabr}, {QStringLiteral("Q"), d(qnt)}, {QStringLiteral("B"), d(balance)},
              {QStringLiteral("PD"), d(distr)}, {QStringLiteral("PR"), d(rozn)}});
    }
    // A stock line as an invoice brings it, before any goods upload matched it with the
    // reference catalogue: no SDT_TRANDE_NAME_ID / SDT_PRODUCER_ID yet.
    void unmatchedLine(int id, int doc, int trade, int fabr, const char* qnt)
    {
        exec(QStringLiteral("INSERT INTO TBL_PRIHOD_DOC_LINES (ID, PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, "
                            "PRICE_DISTR, PRICE_ROZN) VALUES (:ID, :DOC, :T, :F, :Q, 10, 12.5)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("DOC"), doc}, {QStringLiteral("T"), trade},
              {QStringLiteral("F"), fabr}, {QStringLiteral("Q"), d(qnt)}});
    }
    // One check of one line sold from the stock line `daysAgo` days before today.
    void sale(int stockLine, int daysAgo, const char* qnt, const char* price = "12.5", int state = 3, int pay = 1)
    {
        ++m_check;
        exec(QStringLiteral("INSERT INTO TBL_CHECK (ID, STORAGE_ID, DT_CHECK, STATE_CHECK, TYPE_PAY, CONNECTION_ID) "
                            "VALUES (:ID, 1, :DT, :ST, :P, 0)"),
             {{QStringLiteral("ID"), m_check}, {QStringLiteral("DT"), QDateTime(today.addDays(-daysAgo), QTime(12, 0))},
              {QStringLiteral("ST"), state}, {QStringLiteral("P"), pay}});
        exec(QStringLiteral("INSERT INTO TBL_CHECK_LINES (ID, CHECK_ID, PRIHOD_DOC_TOVAR, PRICE_SALE, QNT_SALE, "
                            "PRICE_WITH_DISCOUNT) VALUES (:ID, :ID, :L, :P, :Q, :P)"),
             {{QStringLiteral("ID"), m_check}, {QStringLiteral("L"), stockLine}, {QStringLiteral("P"), d(price)},
              {QStringLiteral("Q"), d(qnt)}});
    }
    void structRow(int id, int trade, int fabr, int min = 0, int max = 0, int enable = 1)
    {
        exec(QStringLiteral("INSERT INTO TBL_STRUCT_ASSORT (ID, TRADE_NAME_ID, PRODUCER_ID, BALANCE_MIN, BALANCE_MAX, ENABLE) "
                            "VALUES (:ID, :T, :F, :MIN, :MAX, :E)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("T"), trade}, {QStringLiteral("F"), fabr},
              {QStringLiteral("MIN"), min}, {QStringLiteral("MAX"), max}, {QStringLiteral("E"), enable}});
    }
    QString text(const QString& sql, const kit::fb::Params& params = {}) { return value(sql, params).asString(); }

    AssortServices assortServices()
    {
        AssortServices a;
        a.defecture.dm = dm.get();
        a.defecture.lines = lines.get();
        a.defecture.ordering = services;
        a.defecture.openCurrentOrder = [this] { ++currentOrderOpened; };
        a.defecture.progressPanel = [this](bool on) { panel << on; };
        a.defecture.progress.logProgress = [this](int kind, const QString& t) {
            if (kind == ProgressSink::NewRow || kind == ProgressSink::RowFailed)
                protocolRows << t;
        };
        a.uploadGoodsForMapping = [this](const QDate& day) { uploads << day; };
        return a;
    }

    QDate today;
    int m_check = 0;
    int currentOrderOpened = 0;
    QList<bool> panel;
    QStringList protocolRows;
    QList<QDate> uploads;
};

// --- pure parts --------------------------------------------------------------------------------

TEST(AssortMath, DemandVariationIsTheCoefficientOfVariationOfTheDaysOrWeeks)
{
    const QDate to(2026, 12, 10);
    // Daily quantities from `to` backwards: sold[0] on `to`, sold[1] the day before, ...
    const auto byDay = [&](const std::vector<double>& sold) {
        std::map<QDate, double> m;
        for (size_t i = 0; i < sold.size(); ++i)
            if (sold[i] != 0)
                m[to.addDays(-qint64(i))] = sold[i];
        return m;
    };
    const struct {
        const char* what;
        std::vector<double> sold;
        int days;
        std::optional<double> expected;
        const char* letter;
    } cases[] = {
        {"the same every day", {4, 4, 4, 4, 4}, 5, 0.0, "X"},
        {"one day", {7}, 1, 0.0, "X"},
        {"2, 4, 4, 4, 5, 5, 7, 9: deviation sqrt(32/7), mean 5", {2, 4, 4, 4, 5, 5, 7, 9}, 8, std::sqrt(32.0 / 7) / 5 * 100, "Z"},
        {"10 and 11 alternating", {10, 11, 10, 11}, 4, std::sqrt(1.0 / 3) / 10.5 * 100, "X"},
        {"8 and 12: 23.6 %", {8, 12, 8, 12}, 4, std::sqrt(16.0 / 3) / 10 * 100, "Y"},
        {"one big sale in ten days", {10}, 10, std::sqrt(10.0) / 1 * 100, "Z"},
        {"nothing sold", {}, 10, std::nullopt, "Z"},
        // 70 days: ten weeks of 7 (one a day) are even, however the days fall within a week.
        {"ten weeks, 7 a week", {7, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0,
                                 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0,
                                 0, 7},
         70, 0.0, "X"},
    };
    for (const auto& c : cases) {
        const auto v = assort::DemandVariation(byDay(c.sold), to.addDays(-(c.days - 1)), to);
        ASSERT_EQ(v.has_value(), c.expected.has_value()) << c.what;
        if (v) {
            EXPECT_NEAR(*v, *c.expected, 1e-9) << c.what;
        }
        EXPECT_EQ(assort::XyzLetter(v), QString::fromLatin1(c.letter)) << c.what;
    }
}

TEST(AssortMath, TurnoverFiguresOfHandComputedRows)
{
    auto ds = [](std::initializer_list<const char*> v) {
        std::vector<Decimal> out;
        for (const char* s : v)
            out.push_back(d(s));
        return out;
    };
    const struct {
        const char* what;
        assort::TurnoverInput in;
        int days;
        const char *avg, *tDays, *tCount, *avgOut, *need, *profit;
    } cases[] = {
        // Never out of stock: every day counts; halves on days 1 and D-1: 5+10+10+5+10 = 40, /4.
        {"never out", {d("10"), ds({"0", "0", "0", "0", "0"}), ds({"0", "0", "0", "0", "0"}), d("10"), d("2.5"), 7},
         5, "10", "0", "0", "0", "0", "0"},
        // Day 1 a receipt of 5 and a sale of 2 (stock 3); day 2 sold out (not counted); day 3 a
        // receipt of 4; day 4 a sale of 1. Average 1.5 + 0 + 2 + 3 = 6.5 over 2; sold 6 in 3 days.
        {"sale and receipt", {d("0"), ds({"5", "0", "4", "0"}), ds({"2", "3", "0", "1"}), d("3"), d("2.5"), 7},
         3, "3.25", "1.625", "1.8462", "2", "11", "4.6155"},
        // A stock below 0 counts half on day D-1 and is no day in stock; one day in stock leaves
        // no average.
        {"negative", {d("1"), ds({"0", "0", "3"}), ds({"1", "1", "0"}), d("2"), d("1"), 7},
         1, "0", "0", "0", "2", "12", "0"},
    };
    for (const auto& c : cases) {
        const assort::TurnoverResult r = assort::Turnover(c.in);
        EXPECT_EQ(r.days, c.days) << c.what;
        EXPECT_EQ(r.averageStock, d(c.avg)) << c.what << " " << r.averageStock.toString().toStdString();
        EXPECT_EQ(r.turnoverDays, d(c.tDays)) << c.what << " " << r.turnoverDays.toString().toStdString();
        EXPECT_EQ(r.turnoverCount, d(c.tCount)) << c.what << " " << r.turnoverCount.toString().toStdString();
        EXPECT_EQ(r.avgOut, d(c.avgOut)) << c.what;
        EXPECT_EQ(r.need, d(c.need)) << c.what << " " << r.need.toString().toStdString();
        EXPECT_EQ(r.profitItem, d(c.profit)) << c.what << " " << r.profitItem.toString().toStdString();
    }
}

TEST(AssortMath, CellColours)
{
    const struct {
        const char* field;
        const char* text;
        const char* need;
        int r, g, b;
        bool window, none;
    } cases[] = {
        {"GROUP_QNT_A", "A", "0", 49, 201, 51, false, false},
        {"GROUP_SUMM_A", "B", "0", 252, 254, 0, false, false},
        {"GROUP_MARGIN_A", "C", "5", 251, 78, 82, false, false},
        {"GROUP_XYZ", "X", "0", 49, 201, 51, false, false},
        {"GROUP_XYZ", "Y", "0", 252, 254, 0, false, false},
        {"GROUP_XYZ", "Z", "0", 251, 78, 82, false, false},
        {"GROUP_QNT_A", "", "5", 0, 0, 0, true, false},    // a group column keeps the window colour
        {"TRADE_NAME", "Аспирин", "5", 250, 61, 95, false, false},
        {"TRADE_NAME", "Аспирин", "0", 0, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        const auto col = assort::ColourOf(QString::fromLatin1(c.field), u(c.text), d(c.need));
        ASSERT_EQ(!col, c.none) << c.field << c.text;
        if (!col)
            continue;
        EXPECT_EQ(col->window, c.window) << c.field << c.text;
        if (!c.window) {
            EXPECT_EQ(QColor(col->r, col->g, col->b), QColor(c.r, c.g, c.b)) << c.field << c.text;
        }
    }
}

// The division and the rounding to four places that the turnover figures copy from the database.
TEST_F(AssortTest, DivisionAndRoundingMatchTheDatabase)
{
    const struct {
        const char *a, *b;
    } cases[] = {{"6.0000", "3.2500"}, {"2.0000", "3.0000"}, {"-1.0000", "3.0000"}, {"9.7500", "6.0000"},
                 {"1.0000", "7.0000"}, {"123.4567", "0.0300"}};
    kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
    for (const auto& c : cases) {
        const Value q = kit::fb::queryValue(tr, QStringLiteral("SELECT CAST(:A AS NUMERIC(15,4)) / CAST(:B AS NUMERIC(15,4)) "
                                                               "FROM RDB$DATABASE"),
                                            {{QStringLiteral("A"), d(c.a)}, {QStringLiteral("B"), d(c.b)}});
        EXPECT_EQ(assort::DivideAsDatabase(d(c.a), d(c.b)), q.asDecimal()) << c.a << "/" << c.b;
        const Value r = kit::fb::queryValue(tr, QStringLiteral("SELECT CAST(CAST(:A AS NUMERIC(15,4)) / CAST(:B AS NUMERIC(15,4)) "
                                                               "AS NUMERIC(15,4)) FROM RDB$DATABASE"),
                                            {{QStringLiteral("A"), d(c.a)}, {QStringLiteral("B"), d(c.b)}});
        EXPECT_EQ(assort::DivideAsDatabase(d(c.a), d(c.b)).withScaleRounded(4), r.asDecimal()) << c.a << "/" << c.b;
        const Value half = kit::fb::queryValue(tr, QStringLiteral("SELECT CAST(:A AS NUMERIC(15,4)) / 2 FROM RDB$DATABASE"),
                                               {{QStringLiteral("A"), d(c.a)}});
        EXPECT_EQ(assort::DivideAsDatabase(d(c.a), Decimal::fromInt(2)), half.asDecimal()) << c.a << "/2";
    }
}

// --- need of a storage ---------------------------------------------------------------------------

TEST_F(AssortTest, NeedOfAStorageFromItsOwnSales)
{
    invoice(1, 1, 40);
    line(11, 1, 100, 200, "30", "0");
    invoice(2, 2, 40);
    line(21, 2, 100, 200, "30", "2");
    // Storage 1 sold 10 in the last 20 days; an older sale, a check of another state and a sale
    // paid otherwise are not copied. Storage 2 sold 4.
    for (int i = 1; i <= 10; ++i)
        sale(11, i, "1");
    sale(11, 25, "3");
    sale(11, 2, "5", "12.5", 2);
    sale(11, 2, "5", "12.5", 3, 3);
    sale(21, 3, "4");

    assort::CopySales(dm->DBVelmora, 20);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_SALES WHERE POINT_ID = 1")), 10);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_SALES WHERE POINT_ID = 2")), 1);

    assort::CalcNeed(dm->DBVelmora, {false, 20, 7, 1});
    // 10 / 20 * 7 + 1 = 4.5 rounds half away from zero to 5; one a day on ten of the period's
    // 21 days varies by 107.47 % of its mean, so "Z"; the first row is always "A".
    EXPECT_EQ(text(QStringLiteral("SELECT QNT_NEED || '/' || QNT_SALES || '/' || VARIAC || '/' || ANALIZ_GROUP "
                                  "FROM TBL_ANALIZ_SALES WHERE POINT_ID = 1")),
              QStringLiteral("5.0000/10.0000/107.47/AZ"));
    // Storage 2's need is its own: 4 / 20 * 7 + 1 = 2.4 -> 2, covered by its stock of 2.
    assort::CalcNeed(dm->DBVelmora, {false, 20, 7, 2});
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ANALIZ_SALES WHERE POINT_ID = 2")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ANALIZ_SALES WHERE POINT_ID = 1")), 1);

    // A stock of 5 covers the need of 5.
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET QNT_BALANCE = 5 WHERE ID = 11"));
    assort::CalcNeed(dm->DBVelmora, {false, 20, 7, 1});
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ANALIZ_SALES WHERE POINT_ID = 1")), 0);

    // A point without copied sales gets no rows and divides by nothing.
    EXPECT_NO_THROW(assort::CalcNeed(dm->DBVelmora, {false, 20, 7, 3}));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ANALIZ_SALES WHERE POINT_ID = 3")), 0);
}

TEST_F(AssortTest, NeedVariationIsOfEachTradeNamesDaysAndEvenSalesAreX)
{
    invoice(1, 1, 40);
    line(11, 1, 100, 200, "30", "0");
    line(12, 1, 100, 201, "30", "0");
    line(13, 1, 101, 201, "100", "0");
    sale(11, 1, "6");
    sale(12, 1, "4");
    // Бинт sells 2 every day of the period, today included.
    for (int day = 0; day <= 20; ++day)
        sale(13, day, "2");
    assort::CopySales(dm->DBVelmora, 20);

    const struct {
        bool byProducer;
        int period;
        const char* expected;
    } cases[] = {
        // Аспирин: 10 on one of 21 days (both producers together when split by producer).
        {false, 20, "100:10.0000:458.26:Z,101:42.0000:0.00:X"},
        {true, 20, "100:4.0000:458.26:Z,100:6.0000:458.26:Z,101:42.0000:0.00:X"},
        // A period of 1: yesterday and today, 10 and 0.
        {true, 1, "100:4.0000:141.42:Z,100:6.0000:141.42:Z,101:4.0000:0.00:X"},
    };
    for (const auto& c : cases) {
        assort::CalcNeed(dm->DBVelmora, {c.byProducer, c.period, 7, 1});
        EXPECT_EQ(text(QStringLiteral("SELECT LIST(TRADE_NAME_ID || ':' || QNT_SALES || ':' || VARIAC || ':' || "
                                      "RIGHT(ANALIZ_GROUP, 1), ',') FROM (SELECT TRADE_NAME_ID, QNT_SALES, VARIAC, "
                                      "ANALIZ_GROUP FROM TBL_ANALIZ_SALES WHERE POINT_ID = 1 ORDER BY TRADE_NAME_ID, QNT_SALES)")),
                  QString::fromLatin1(c.expected))
            << c.byProducer << "/" << c.period;
    }
}

TEST_F(AssortTest, FailedNeedCalculationLeavesTheOldRows)
{
    exec(QStringLiteral("INSERT INTO TBL_ANALIZ_SALES (ID, POINT_ID, TRADE_NAME_ID, QNT_NEED) VALUES (1, 1, 100, 3)"));
    EXPECT_THROW(assort::CalcNeed(dm->DBVelmora, {false, 0, 7, 1}), std::exception);
    // A sales table that cannot be read ends the calculation after its first statement.
    exec(QStringLiteral("INSERT INTO TBL_SALES (ID, POINT_ID, TRADE_NAME_ID, QNT_SALE, PRICE_SALE, PRICE_DISTRIB, DATA_SALE) "
                        "VALUES (1, 1, 100, 1, 0, 9999999999999.00, CURRENT_DATE)"));
    exec(QStringLiteral("INSERT INTO TBL_SALES (ID, POINT_ID, TRADE_NAME_ID, QNT_SALE, PRICE_SALE, PRICE_DISTRIB, DATA_SALE) "
                        "VALUES (2, 1, 100, 999999999, 0, 9999999999999.00, CURRENT_DATE)"));
    EXPECT_THROW(assort::CalcNeed(dm->DBVelmora, {false, 20, 7, 1}), std::exception);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ANALIZ_SALES WHERE ID = 1 AND QNT_NEED = 3")), 1);
}

// --- turnover analysis -------------------------------------------------------------------------------

TEST_F(AssortTest, TurnoverAnalysisOfTheEnabledRows)
{
    // 10 came in long ago into the default storage, 2 of them sold before the period (state 3;
    // a sale of another state before the period does not count); in the period of 5 days:
    // day 1 sold 1 and a receipt of 4, day 3 sold 2.
    invoice(1, 1, 30);
    line(11, 1, 100, 200, "10", "9", "10", "12.5");
    sale(11, 10, "2");
    sale(11, 9, "3", "12.5", 1);
    invoice(2, 1, 5);
    line(12, 2, 100, 200, "4", "0", "11", "14.5");
    sale(11, 5, "1");
    sale(12, 3, "2");
    // Another storage's stock and sales do not count for the default storage.
    invoice(3, 2, 5);
    line(5, 3, 100, 200, "100", "100");
    sale(5, 2, "50");
    // Invoices not posted are no stock: not before the period, not on its days.
    invoice(4, 1, 30, 2);
    line(6, 4, 100, 200, "40", "40");
    invoice(5, 1, 4, 1);
    line(7, 5, 100, 200, "25", "25");
    structRow(1, 100, 200);
    structRow(2, 101, 201);              // no invoice line: not analysed
    structRow(3, 102, 202, 0, 0, 0);     // excluded
    exec(QStringLiteral("UPDATE TBL_STRUCT_ASSORT SET QNT_NEED_ANALIZ = 7 WHERE ID = 2"));

    std::vector<std::pair<int, int>> calls;
    assort::Analyze(dm->DBVelmora, {5, 7}, [&](int max, int curr) { calls.emplace_back(max, curr); });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{2, 1}}));
    // Stock 8, then 11, 11, 9, 9, 9: five days in stock; average 5.5 + 11 + 9 + 4.5 + 9 = 39 / 4
    // = 9.75; sold 3: turnover 9.75 * 5 / 3 = 16.25 days, 3 / 9.75 = 0.3077 times; 0.6 a day;
    // need 4.2 below the balance of 9: nothing. Margin of the newest posted line 14.5 - 11.
    EXPECT_EQ(text(QStringLiteral("SELECT DAYS_OF_SALE || '/' || AVG_STORE || '/' || TURNOVER_DAYS || '/' || TURNOVER_COUNT "
                                  "|| '/' || AVG_OUT || '/' || QNT_NEED_ANALIZ || '/' || WALRUS || '/' || PROFIT_ITEM "
                                  "FROM TBL_STRUCT_ASSORT WHERE ID = 1")),
              QStringLiteral("5/9.7500/16.2500/0.3077/0.6000/0.0000/3.5000/1.0770"));
    EXPECT_EQ(text(QStringLiteral("SELECT DAYS_OF_SALE || '/' || QNT_NEED_ANALIZ FROM TBL_STRUCT_ASSORT WHERE ID = 2")),
              QStringLiteral("0/0.0000"));

    // Thirty days of stock: 18 - 9 = 9.
    assort::Analyze(dm->DBVelmora, {5, 30});
    EXPECT_EQ(count(QStringLiteral("SELECT QNT_NEED_ANALIZ FROM TBL_STRUCT_ASSORT WHERE ID = 1")), 9);
}

// --- ABC / XYZ -------------------------------------------------------------------------------------

TEST_F(AssortTest, XyzTellsEvenDemandFromLumpyDemand)
{
    invoice(1, 1, 30);
    line(11, 1, 100, 200, "100", "50");
    line(12, 1, 101, 201, "200", "50");
    line(13, 1, 102, 202, "100", "50");
    structRow(1, 100, 200);
    structRow(2, 101, 201);
    structRow(3, 102, 202);
    // Ten days: Аспирин 3 every day; Бинт 8 and 12 by turns (deviation 2.11 on a mean of 10:
    // 21 %); Вата all 30 on one day.
    for (int day = 1; day <= 10; ++day) {
        sale(11, day, "3");
        sale(12, day, day % 2 ? "8" : "12");
    }
    sale(13, 4, "30");
    assort::AbcAnalysis(dm->DBVelmora, today.addDays(-10), today.addDays(-1));
    EXPECT_EQ(text(QStringLiteral("SELECT LIST(GROUP_XYZ, '') FROM (SELECT GROUP_XYZ FROM TBL_STRUCT_ASSORT ORDER BY ID)")),
              QStringLiteral("XYZ"));
}


TEST_F(AssortTest, AbcGroupsByQuantitySumAndMargin)
{
    invoice(1, 1, 30);
    line(11, 1, 100, 200, "100", "50", "0.5", "1");
    line(12, 1, 101, 201, "100", "50", "5", "10");
    line(13, 1, 102, 202, "100", "50", "4", "5");
    // 30 lines: 20 units of 100 at 1, 6 of 101 at 10, 4 of 102 at 5.
    for (int i = 0; i < 20; ++i)
        sale(11, 1, "1", "1");
    for (int i = 0; i < 6; ++i)
        sale(12, 1, "1", "10");
    for (int i = 0; i < 4; ++i)
        sale(13, 1, "1", "5");
    structRow(1, 100, 200);
    structRow(2, 101, 201);
    structRow(3, 102, 202);
    structRow(4, 101, 202);   // a second producer of the same trade name gets its letters too
    names(103, u("Йод"), 203, u("Фарм"));
    structRow(5, 103, 203);
    exec(QStringLiteral("UPDATE TBL_STRUCT_ASSORT SET GROUP_QNT_A = 'B', GROUP_XYZ = 'Y' WHERE ID = 5"));

    const QDate day = today.addDays(-1);
    assort::AbcAnalysis(dm->DBVelmora, day, day);
    // Quantity: 20 (66.7%, place 1 of 30) A; 26 (86.7%) B; 30 C. Sum: 60 A; 20 and 20 in id
    // order: 80% is not below 80: B; C. Margin: 100 -> 10, 101 -> 30, 102 -> 4: 30 A, 10 B, 4 C.
    // One day: every trade name "X".
    const auto groups = [this](int id) {
        return text(QStringLiteral("SELECT GROUP_QNT_A || GROUP_SUMM_A || GROUP_MARGIN_A || GROUP_XYZ FROM TBL_STRUCT_ASSORT "
                                   "WHERE ID = :ID"),
                    {{QStringLiteral("ID"), id}});
    };
    EXPECT_EQ(groups(1), QStringLiteral("ABBX"));
    EXPECT_EQ(groups(2), QStringLiteral("BAAX"));
    EXPECT_EQ(groups(3), QStringLiteral("CCCX"));
    EXPECT_EQ(groups(4), QStringLiteral("BAAX"));
    // Without sales in the period the groups stay.
    EXPECT_EQ(text(QStringLiteral("SELECT GROUP_QNT_A || GROUP_XYZ FROM TBL_STRUCT_ASSORT WHERE ID = 5")),
              QStringLiteral("BY"));

    // Eleven days, every sale on one of them: "Z".
    assort::AbcAnalysis(dm->DBVelmora, day.addDays(-10), day);
    EXPECT_EQ(text(QStringLiteral("SELECT GROUP_XYZ FROM TBL_STRUCT_ASSORT WHERE ID = 1")), QStringLiteral("Z"));

    // A period whose sales are all free: the sum and margin groups stay as they were.
    exec(QStringLiteral("UPDATE TBL_CHECK_LINES SET PRICE_SALE = 0"));
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET PRICE_DISTR = 0"));
    exec(QStringLiteral("UPDATE TBL_STRUCT_ASSORT SET GROUP_SUMM_A = 'Q', GROUP_MARGIN_A = 'Q'"));
    EXPECT_NO_THROW(assort::AbcAnalysis(dm->DBVelmora, day, day));
    EXPECT_EQ(groups(2), QStringLiteral("BQQX"));
    // A period without any sale changes nothing.
    EXPECT_NO_THROW(assort::AbcAnalysis(dm->DBVelmora, today.addDays(5), today.addDays(6)));
    EXPECT_EQ(groups(2), QStringLiteral("BQQX"));
}

// --- the window ----------------------------------------------------------------------------------------

TEST_F(AssortTest, ListFiltersAndQuantitiesFromTheBounds)
{
    invoice(1, 1, 10);
    line(11, 1, 100, 200, "3", "3");
    line(12, 1, 101, 201, "4", "4");
    line(13, 1, 102, 202, "0", "0");
    invoice(2, 1, 10, 2);                    // not posted
    names(103, u("Йод"), 203, u("Фарм"));
    line(21, 2, 103, 203, "9", "9");
    structRow(1, 100, 200, 5, 20);           // stock 3: 20 - 3 = 17
    structRow(2, 101, 201, 0, 10);           // no minimum: nothing derived
    structRow(3, 102, 202, 0, 0, 0);         // excluded, stock 0
    structRow(4, 103, 203, 5, 20);           // only a line of an unposted invoice: never listed
    exec(QStringLiteral("UPDATE TBL_STRUCT_ASSORT SET QNT_NEED = 99"));

    kit::ui::ScriptedPrompt prompt(true);
    TFormSructAssort w(assortServices());
    auto shown = [&] {
        QStringList out;
        for (int r = 0; r < w.list().rowCount(); ++r)
            out << w.list().value(r, "TRADE_NAME").asString() + QLatin1Char('=') + w.list().value(r, "QNT_NEED").asDecimal().toShortString();
        return out;
    };
    EXPECT_EQ(shown(), QStringList({u("Аспирин=17"), u("Бинт=0")}));
    EXPECT_EQ(count(QStringLiteral("SELECT SUM(QNT_NEED) FROM TBL_STRUCT_ASSORT")), 17);

    w.filterBox()->setCurrentIndex(int(assort::ListFilter::Configured));
    EXPECT_EQ(shown(), QStringList({u("Аспирин=17")}));
    w.filterBox()->setCurrentIndex(int(assort::ListFilter::NeedOrder));
    EXPECT_EQ(shown(), QStringList({u("Аспирин=17")}));
    // Excluded rows obey the stock condition and the search too.
    w.filterBox()->setCurrentIndex(int(assort::ListFilter::Excluded));
    EXPECT_TRUE(shown().isEmpty());
    w.showAllBox()->setChecked(true);
    EXPECT_EQ(shown(), QStringList({u("Вата=0")}));
    w.searchBox()->setText(u("бин"));
    w.RefreshList();
    EXPECT_TRUE(shown().isEmpty());
    // The search text is bound: an apostrophe is only a character.
    w.searchBox()->setText(QStringLiteral("a'b"));
    EXPECT_NO_THROW(w.RefreshList());
    w.filterBox()->setCurrentIndex(int(assort::ListFilter::All));
    w.searchBox()->setText(u("ин"));
    w.RefreshList();
    EXPECT_EQ(shown(), QStringList({u("Аспирин=17"), u("Бинт=0")}));

    // A letter typed in the grid starts a new search text.
    w.grid()->setFocus();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QCoreApplication::sendEvent(w.grid(), &key);
    EXPECT_EQ(w.searchBox()->text(), QStringLiteral("b"));
    EXPECT_TRUE(w.searchTimer().isActive());
    QKeyEvent digit(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    QCoreApplication::sendEvent(w.grid(), &digit);
    EXPECT_EQ(w.searchBox()->text(), QStringLiteral("b"));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(w.searchBox(), &esc);
    EXPECT_TRUE(w.searchBox()->text().isEmpty());
    EXPECT_EQ(shown().size(), 2);
}

TEST_F(AssortTest, EditingBoundsStoresTheQuantityAtOnce)
{
    invoice(1, 1, 10);
    line(11, 1, 100, 200, "4", "4");
    line(12, 1, 101, 201, "15", "15");
    structRow(1, 100, 200, 0, 10);
    structRow(2, 101, 201, 0, 10);
    kit::ui::ScriptedPrompt prompt(true);
    TFormSructAssort w(assortServices());
    const int minCol = w.grid()->findColumn(QStringLiteral("BALANCE_MIN"));
    const int needCol = w.grid()->findColumn(QStringLiteral("QNT_NEED"));
    const int maxCol = w.grid()->findColumn(QStringLiteral("BALANCE_MAX"));
    const auto need = [this](int id) {
        return count(QStringLiteral("SELECT QNT_NEED FROM TBL_STRUCT_ASSORT WHERE ID = :ID"), {{QStringLiteral("ID"), id}});
    };
    // Row 0 is "Аспирин" (stock 4).
    ASSERT_TRUE(w.grid()->setValue(0, minCol, 2));
    EXPECT_EQ(need(1), 6);
    EXPECT_EQ(count(QStringLiteral("SELECT BALANCE_MIN FROM TBL_STRUCT_ASSORT WHERE ID = 1")), 2);
    ASSERT_TRUE(w.grid()->setValue(0, needCol, 2));
    EXPECT_EQ(need(1), 2);
    // A stock above the maximum orders nothing, never a negative quantity.
    ASSERT_TRUE(w.grid()->setValue(1, maxCol, 12));
    EXPECT_EQ(need(2), 0);
    // The quantity column hides values of 0 and below.
    EXPECT_TRUE(w.grid()->cellStyle(1, needCol).hideText);
    EXPECT_FALSE(w.grid()->cellStyle(0, needCol).hideText);
}

TEST_F(AssortTest, StatisticsChartAndHistoryFollowTheRow)
{
    invoice(1, 1, 40);
    line(11, 1, 100, 200, "10", "6", "10", "12.5");
    invoice(2, 1, 3);
    line(12, 2, 100, 200, "2", "2", "10", "12.5");
    sale(11, 20, "2", "12.5");
    sale(11, 3, "1", "14");
    sale(11, 1, "1", "13");
    structRow(1, 100, 200);
    exec(QStringLiteral("UPDATE TBL_STRUCT_ASSORT SET DAYS_OF_SALE = 4"));
    kit::ui::ScriptedPrompt prompt(true);
    TFormSructAssort w(assortServices());
    w.daysBox()->setValue(10);
    w.FillStatistics();
    EXPECT_EQ(w.statLabel(u("Продано"))->text(), QStringLiteral("2"));
    EXPECT_EQ(w.statLabel(u("на сумму"))->text(), u("27,00 руб."));
    EXPECT_EQ(w.statLabel(u("Продавался (дней):"))->text(), u("4 из 10"));
    EXPECT_EQ(w.statLabel(u("Кол.во. продаж:"))->text(), QStringLiteral("2"));
    EXPECT_EQ(w.statLabel(u("Реализованная наценка:"))->text(), u("7,00 руб."));
    EXPECT_EQ(w.statLabel(u("Максимальная цена:"))->text(), u("14,00 руб."));
    EXPECT_EQ(w.statLabel(u("Минимальная цена:"))->text(), u("13,00 руб."));

    // Ten bars per series, from today - 10 to yesterday, labelled with the day of the month.
    ASSERT_EQ(w.receiptsSet()->count(), 10);
    ASSERT_EQ(w.salesSet()->count(), 10);
    ASSERT_EQ(w.stockSet()->count(), 10);
    QStringList labels;
    for (int i = 10; i >= 1; --i)
        labels << today.addDays(-i).toString(QStringLiteral("dd"));
    EXPECT_EQ(w.chartCategories(), labels);
    // Opening stock 10 - 2; day -3: a receipt of 2 and a sale of 1; day -1: a sale of 1.
    EXPECT_EQ(w.stockSet()->at(0), 8);
    EXPECT_EQ(w.receiptsSet()->at(7), 2);
    EXPECT_EQ(w.salesSet()->at(7), -1);
    EXPECT_EQ(w.stockSet()->at(7), 9);
    EXPECT_EQ(w.stockSet()->at(9), 8);
    // Ninety days: the labels repeat and every day still has its bar.
    w.daysBox()->setValue(90);
    w.FillStatistics();
    EXPECT_EQ(w.stockSet()->count(), 90);
    EXPECT_EQ(w.chartCategories().size(), 90);
    EXPECT_EQ(w.historyGrid()->rowCount(), 3);
}

TEST_F(AssortTest, OrderFromTheStructureGoesThroughTheSelectionEngine)
{
    invoice(1, 1, 10);
    line(11, 1, 100, 200, "3", "3");
    structRow(1, 100, 200, 5, 20);
    ordtest::OfferSpec o;
    o.id = 5001;
    o.tradeId = 100;
    o.tradeName = u("Аспирин");
    o.fabrId = 200;
    o.fabrName = u("Байер");
    offer(o);
    dm->UserID = 1;
    dm->SaveParam(QStringLiteral("AutoOrder"), QStringLiteral("DefSource"), QStringLiteral("50"));
    kit::ui::ScriptedPrompt prompt(true);
    TFormSructAssort w(assortServices());
    w.UpdateOrderMenu();
    EXPECT_TRUE(w.fromFactAction()->isEnabled());
    EXPECT_FALSE(w.fromCalcAction()->isEnabled());

    const std::int64_t first = w.MakeOrder(false);
    EXPECT_EQ(text(QStringLiteral("SELECT TYPE_ID || '/' || POINT_ID || '/' || OWNER_ID || '/' || SUBJECT FROM TBL_DEFEC_HEADER "
                                  "WHERE ID = :ID"),
                   {{QStringLiteral("ID"), first}}),
              u("2/10/1/Из структуры ассортимента"));
    EXPECT_EQ(orderLines(), (std::map<std::pair<std::int64_t, int>, int>{{{5001, 1}, 17}}));
    EXPECT_EQ(currentOrderOpened, 1);
    EXPECT_TRUE(protocolRows.contains(u("Размещение в прайс-листе")));

    // With lines in the current order the list is still made, and nothing is placed.
    prompt.clearLog();
    const std::int64_t second = w.MakeOrder(false);
    EXPECT_NE(second, first);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE HEADER_ID = :ID AND QUANTITY = 17"),
                    {{QStringLiteral("ID"), second}}),
              1);
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log()[0].text,
              u("Существует не отправленный заказ. Закончите работу с текущим заказом и повторите попытку."));
    EXPECT_EQ(prompt.log()[0].icon, kit::ui::Icon::Warning);
    EXPECT_EQ(currentOrderOpened, 2);
    EXPECT_EQ(orderLines(), (std::map<std::pair<std::int64_t, int>, int>{{{5001, 1}, 17}}));
}

TEST_F(AssortTest, AddFromSalesUploadsAndAddsTheNewPairs)
{
    invoice(1, 1, 10);
    line(11, 1, 100, 200, "30", "10");
    line(12, 1, 101, 201, "30", "10");
    sale(11, 2, "1");
    sale(12, 20, "1");          // outside the period
    structRow(100, 102, 202);
    kit::ui::ScriptedPrompt prompt(true);
    TFormSructAssort w(assortServices());
    w.AddFromSales(today.addDays(-5), today);
    EXPECT_EQ(uploads, QList<QDate>({QDate::currentDate()}));
    EXPECT_EQ(protocolRows, QStringList({u("Согласование позиций"), u("Добавление позиций")}));
    EXPECT_EQ(panel, QList<bool>({true, false}));
    EXPECT_EQ(text(QStringLiteral("SELECT LIST(TRADE_NAME_ID) FROM TBL_STRUCT_ASSORT WHERE ID <> 100")), QStringLiteral("100"));
    // Twice adds nothing more; the new row is listed.
    w.AddFromSales(today.addDays(-5), today);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_STRUCT_ASSORT")), 2);
    ASSERT_EQ(w.list().rowCount(), 1);
    EXPECT_EQ(w.list().value(0, "TRADE_NAME").asString(), u("Аспирин"));

    // Excluding, including and deleting.
    w.grid()->setCurrentIndex(w.grid()->model()->index(0, 0));
    w.ToggleEnable();
    EXPECT_EQ(count(QStringLiteral("SELECT ENABLE FROM TBL_STRUCT_ASSORT WHERE TRADE_NAME_ID = 100")), 0);
    EXPECT_EQ(w.list().rowCount(), 0);
    w.filterBox()->setCurrentIndex(int(assort::ListFilter::Excluded));
    ASSERT_EQ(w.list().rowCount(), 1);
    w.grid()->setCurrentIndex(w.grid()->model()->index(0, 0));
    emit w.gridMenu()->aboutToShow();
    EXPECT_EQ(w.enableAction()->text(), u("Включить в список"));
    prompt.answer(kit::ui::Button::No);
    w.DeleteCurrent();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_STRUCT_ASSORT")), 2);
    prompt.answer(kit::ui::Button::Yes);
    w.DeleteCurrent();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_STRUCT_ASSORT")), 1);
    EXPECT_EQ(prompt.log().last().text, u("Вы уверены, что хотите удалить позицию из списка?"));
}

TEST_F(AssortTest, TurnoverFromTheWindowSortsByProfit)
{
    invoice(1, 1, 30);
    line(11, 1, 100, 200, "10", "2", "10", "12");
    line(12, 1, 101, 201, "10", "2", "10", "20");
    sale(11, 2, "4");
    sale(12, 2, "4");
    structRow(1, 100, 200);
    structRow(2, 101, 201);
    kit::ui::ScriptedPrompt prompt(true);
    TFormSructAssort w(assortServices());
    EXPECT_EQ(w.list().value(0, "TRADE_NAME").asString(), u("Аспирин"));
    w.Analyze(20, 7);
    EXPECT_TRUE(w.byProfit());
    EXPECT_EQ(w.daysBox()->value(), 20);
    EXPECT_EQ(protocolRows, QStringList({u("Подготовка данных"), u("Анализ продаж за период 20 дней"), u("Сортировка списка")}));
    // The dearer margin earns more per turn: listed first.
    EXPECT_EQ(w.list().value(0, "TRADE_NAME").asString(), u("Бинт"));
}

// Before the goods upload has matched a good, the calculations cannot know it: its sales are
// left out, and every calculation of the window says so instead of showing figures that miss it.
TEST_F(AssortTest, SalesOfGoodsNotMatchedYetAreLeftOutAndTheUserIsTold)
{
    invoice(1, 1, 30);
    line(11, 1, 100, 200, "10", "5");
    unmatchedLine(12, 1, 101, 201, "10");
    structRow(1, 100, 200);
    structRow(2, 101, 201);
    for (int day = 1; day <= 5; ++day) {
        sale(11, day, "1");
        sale(12, day, "1");
    }
    kit::ui::ScriptedPrompt prompt(true);
    TFormSructAssort w(assortServices());
    const QString told = assort::MsgUnmatchedGoods.arg(1);

    w.AbcAnalysis(today.addDays(-5), today.addDays(-1));
    EXPECT_EQ(text(QStringLiteral("SELECT COALESCE(GROUP_XYZ, '-') FROM TBL_STRUCT_ASSORT WHERE ID = 1")), u("X"));
    EXPECT_EQ(text(QStringLiteral("SELECT COALESCE(GROUP_XYZ, '-') FROM TBL_STRUCT_ASSORT WHERE ID = 2")), u("-"));
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log().last().text, told);

    w.Analyze(10, 7);
    ASSERT_EQ(prompt.log().size(), 2);
    EXPECT_EQ(prompt.log().last().text, told);

    // Sales older than the period do not count against it.
    w.AbcAnalysis(today, today);
    EXPECT_EQ(prompt.log().size(), 2);
}

TEST_F(AssortTest, NeedDialogKeepsItsChoicesAndOffersTheDefaultStorage)
{
    exec(QStringLiteral("UPDATE TBL_TORG_POINTS SET DEFAULT_STORAGE = 1 WHERE ID = 2"));
    {
        TFormAutoCalcParam d(*dm);
        EXPECT_EQ(d.caption(), u("Автоматический расчет потребности"));
        // Default storages first, the last of them preselected; values as stored or the defaults.
        EXPECT_EQ(d.storage()->itemText(0), u("Северная (Основной)"));
        EXPECT_EQ(d.storage()->itemText(1), u("Центральная (Основной)"));
        EXPECT_EQ(d.storageId(), 1);
        EXPECT_EQ(d.producer()->currentIndex(), 0);
        EXPECT_EQ(d.historyDays()->value(), 30);
        EXPECT_EQ(d.needDays()->value(), 7);
        d.producer()->setCurrentIndex(1);
        d.historyDays()->setValue(45);
        d.needDays()->setValue(10);
    }
    // Written back when the dialog goes, whatever closed it.
    EXPECT_EQ(dm->getParam(QStringLiteral("AutoOrder"), QStringLiteral("DistribFind"), QString()), QStringLiteral("1"));
    EXPECT_EQ(dm->getParam(QStringLiteral("AutoOrder"), QStringLiteral("HistoryDays"), QString()), QStringLiteral("45"));
    TFormAutoCalcParam again(*dm);
    EXPECT_EQ(again.needDays()->value(), 10);

    TFormSetPeriod period(QDate(2026, 3, 17));
    EXPECT_EQ(period.caption(), u("Задайте период"));
    EXPECT_EQ(period.from(), QDate(2026, 3, 1));
    EXPECT_EQ(period.to(), QDate(2026, 3, 17));
}

} // namespace
