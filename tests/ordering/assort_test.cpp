// The assortment structure: its calculations on small hand-computed figures, and its dialogs.
#include "ordering_windows_fixture.h"

#include "kit/fb/database.h"
#include "kit/ui/prompt.h"
#include "ordering/AssortCalc.h"
#include "ordering/FormAutoCalcParam.h"
#include "ordering/FormSetPeriod.h"

#include <QComboBox>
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

// The calculations that need no stock; those on stock and sales, and the window over them, are
// tested where stock is written the way the program writes it (tests/backoffice).
class AssortTest : public ordtest::OrderingTest {};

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

// --- the window ----------------------------------------------------------------------------------------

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
