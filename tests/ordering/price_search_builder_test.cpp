// The price search statement as text with bound parameters, and the small shared rules.
#include "ordering/OrderingWindows.h"
#include "ordering/PriceSearch.h"

#include <gtest/gtest.h>

namespace {

QString param(const BuiltQuery& q, const QString& name)
{
    for (const auto& p : q.params)
        if (p.name == name)
            return p.value.asString();
    return QStringLiteral("<none>");
}

TEST(PriceSearchBuilder, WordsBecomeOneBoundContainingEach)
{
    // Leading, trailing and repeated spaces must not produce empty words, and text made only of
    // spaces gives an empty list rather than one blank word.
    EXPECT_EQ(PriceSearchWords(QStringLiteral("  аспирин   кардио ")), (QStringList{QStringLiteral("аспирин"), QStringLiteral("кардио")}));
    EXPECT_TRUE(PriceSearchWords(QStringLiteral("   ")).isEmpty());

    PriceSearchRequest r;
    r.text = QStringLiteral("аспирин  кардио");
    r.groupDistribs = {3};
    const BuiltQuery q = BuildPriceSearch(r);
    EXPECT_TRUE(q.sql.contains(QStringLiteral("(TPL.TRADE_NAME CONTAINING :W0)")));
    EXPECT_TRUE(q.sql.contains(QStringLiteral("(TPL.TRADE_NAME CONTAINING :W1)")));
    // Parameters are numbered from 0, so two words end at W1. The double space in the request
    // would show up here as a third condition if the split kept empty pieces.
    EXPECT_FALSE(q.sql.contains(QStringLiteral(":W2")));
    EXPECT_EQ(param(q, QStringLiteral("W0")), QStringLiteral("аспирин"));
    EXPECT_EQ(param(q, QStringLiteral("W1")), QStringLiteral("кардио"));
    EXPECT_TRUE(q.sql.contains(QStringLiteral("SELECT FIRST 1500 ")));
}

TEST(PriceSearchBuilder, QuotesAndPercentNeverReachTheStatementText)
{
    // The apostrophe would end a quoted SQL literal, and the percent sign is a LIKE wildcard. Both
    // must travel as parameter values, where they are ordinary characters.
    for (const QString& text : {QStringLiteral("Д'АРТ 5%"), QStringLiteral("' OR 1=1 --"), QStringLiteral("%")}) {
        PriceSearchRequest r;
        r.text = text;
        // Each mode builds its own condition, so both are run with the same text: the trade name
        // search and the MNN search.
        for (bool byName : {true, false}) {
            r.byTradeName = byName;
            const BuiltQuery q = BuildPriceSearch(r);
            // The check can be this strict because the builder matches with CONTAINING and needs
            // no wildcard of its own. A percent sign in the statement could only have come from
            // the typed text.
            EXPECT_FALSE(q.sql.contains(QLatin1Char('%'))) << text.toStdString();
            EXPECT_FALSE(q.sql.contains(QStringLiteral("'%")));
            EXPECT_FALSE(q.sql.contains(QStringLiteral("1=1")));
            EXPECT_EQ(param(q, QStringLiteral("FIRST_TEXT")), text.trimmed());
        }
    }
    PriceSearchRequest r;
    r.text = QStringLiteral("ацетил'салициловая кислота");
    r.byTradeName = false;
    const BuiltQuery q = BuildPriceSearch(r);
    // Unlike the trade name search, this mode does not split the text. The phrase with a space in
    // it stays whole in the single parameter MNN, apostrophe included.
    EXPECT_TRUE(q.sql.contains(QStringLiteral("TPL.MNN CONTAINING :MNN")));
    EXPECT_FALSE(q.sql.contains(QStringLiteral("TRADE_NAME CONTAINING")));
    EXPECT_EQ(param(q, QStringLiteral("MNN")), QStringLiteral("ацетил'салициловая кислота"));
}

TEST(PriceSearchBuilder, RowsStartingWithTheTextRankFirst)
{
    PriceSearchRequest r;
    r.text = QStringLiteral(" аспирин ");
    BuiltQuery q = BuildPriceSearch(r);
    // The database upper-cases the text itself, in its own code page.
    EXPECT_TRUE(q.sql.contains(QStringLiteral("IIF(UPPER(TPL.TRADE_NAME) STARTING WITH UPPER(CAST(:FIRST_TEXT")));
    // ORDER BY 1 refers to the first selected column, ORDER_FIRST, so that column has to stay
    // first in the SELECT list. Lower values come first: 1 ranks ahead of 2.
    EXPECT_TRUE(q.sql.contains(QStringLiteral("ORDER BY 1, LOWER(TPL.TRADE_NAME)")));
    EXPECT_EQ(param(q, QStringLiteral("FIRST_TEXT")), QStringLiteral("аспирин"));
    // With no text there is nothing to compare, so the rank becomes the constant 1 for every row
    // and FIRST_TEXT is not bound at all.
    r.text.clear();
    q = BuildPriceSearch(r);
    EXPECT_TRUE(q.sql.contains(QStringLiteral("SELECT FIRST 1500 1 AS ORDER_FIRST")));
    EXPECT_EQ(param(q, QStringLiteral("FIRST_TEXT")), QStringLiteral("<none>"));
    // No name starts with a text longer than a name, or with a character Windows-1251 lacks;
    // such a word finds nothing, and none of it reaches the engine.
    for (const QString& text : {QString(301, QLatin1Char('x')), QStringLiteral("Μ таб"), QStringLiteral("таб ☺")}) {
        // For these texts the rank is the constant 2. Skipping the comparison also means that
        // FIRST_TEXT must not be bound, since the statement no longer mentions it.
        r.text = text;
        q = BuildPriceSearch(r);
        EXPECT_TRUE(q.sql.contains(QStringLiteral("SELECT FIRST 1500 2 AS ORDER_FIRST"))) << text.toStdString();
        EXPECT_EQ(param(q, QStringLiteral("FIRST_TEXT")), QStringLiteral("<none>"));
    }
    // Here q still holds the statement for the last text of the loop, "таб ☺". Its first word is
    // searched as usual through W0, while the second, which cannot be encoded, becomes the false
    // condition (1 = 0) and leaves W1 unbound.
    EXPECT_TRUE(q.sql.contains(QStringLiteral("(TPL.TRADE_NAME CONTAINING :W0)")));
    EXPECT_TRUE(q.sql.contains(QStringLiteral("(1 = 0)")));
    EXPECT_EQ(param(q, QStringLiteral("W1")), QStringLiteral("<none>"));
}

TEST(PriceSearchBuilder, DistributorGroupAndFilters)
{
    PriceSearchRequest r;
    r.groupDistribs = {5, 9};
    BuiltQuery q = BuildPriceSearch(r);
    // The literal 0 stands in the list ahead of the bound ids, which are numbered in the order of
    // groupDistribs: 5 is G0 and 9 is G1.
    EXPECT_TRUE(q.sql.contains(QStringLiteral("TPL.DISTRIB_ID IN (0, :G0, :G1)")));
    EXPECT_EQ(param(q, QStringLiteral("G1")), QStringLiteral("9"));
    r.groupDistribs.clear();   // a group without included distributors shows nothing
    q = BuildPriceSearch(r);
    // The leading 0 keeps the statement valid when there are no ids, because an empty IN () is a
    // syntax error.
    EXPECT_TRUE(q.sql.contains(QStringLiteral("TPL.DISTRIB_ID IN (0)")));
    // A chosen distributor replaces the group condition altogether. Even the IN (0) of the empty
    // group has to go, or the two conditions together would exclude the chosen distributor's rows.
    r.distribId = 4;
    r.onlyMatched = true;
    r.assortmentGroup = QStringLiteral("А'1");
    r.pointIds = {QStringLiteral("2"), QStringLiteral("7")};
    q = BuildPriceSearch(r);
    EXPECT_TRUE(q.sql.contains(QStringLiteral("TPL.DISTRIB_ID = :DISTRIB_ID")));
    EXPECT_FALSE(q.sql.contains(QStringLiteral("DISTRIB_ID IN")));
    EXPECT_TRUE(q.sql.contains(QStringLiteral("(TPL.REG_ID IS NOT NULL)")));
    EXPECT_TRUE(q.sql.contains(QStringLiteral("R.ASS_GROUPS = :ASS_GROUP")));
    EXPECT_EQ(param(q, QStringLiteral("ASS_GROUP")), QStringLiteral("А'1"));
    // Each point id becomes part of a column alias, which SQL cannot take as a parameter. Both
    // columns read the same TPL.ZAKAZ and differ only in name, ZAKAZ_2 and ZAKAZ_7.
    EXPECT_TRUE(q.sql.contains(QStringLiteral("TPL.ZAKAZ AS ZAKAZ_2, TPL.ZAKAZ AS ZAKAZ_7")));
}

TEST(PriceSearchBuilder, SortOrdersBothDirectionsAndCalculatedFallBack)
{
    // Direction 2 means descending, and other values such as 7 sort ascending. Field names match
    // in any letter case. A name that is not recognised, including one with SQL appended, selects
    // the trade name order instead of being copied into the statement. ROZN_PRICE sorts by the
    // stored TPL.PRICE. TPL.ID closes every order so that equal rows keep a fixed sequence. With
    // FABR_NAME descending, price and id still ascend.
    struct Case {
        const char* field;
        int direction;
        const char* order;
    } const cases[] = {
        {"TRADE_NAME", 1, "1, LOWER(TPL.TRADE_NAME), LOWER(TPL.FABR_NAME), TPL.PRICE, TPL.ID"},
        {"TRADE_NAME", 2, "1 DESC, LOWER(TPL.TRADE_NAME) DESC, LOWER(TPL.FABR_NAME) DESC, TPL.PRICE DESC, TPL.ID DESC"},
        {"FABR_NAME", 1, "LOWER(TPL.FABR_NAME), TPL.TRADE_NAME, TPL.PRICE, TPL.ID"},
        {"FABR_NAME", 2, "LOWER(TPL.FABR_NAME) DESC, TPL.TRADE_NAME DESC, TPL.PRICE, TPL.ID"},
        {"PRICE", 1, "TPL.PRICE, TPL.ID"},
        {"ROZN_PRICE", 2, "TPL.PRICE DESC, TPL.ID DESC"},
        {"BALANCE", 2, "TPL.BALANCE DESC, TPL.ID DESC"},
        {"NAME_DISTRIB", 1, "TPL.DISTRIB_NAME, TPL.ID"},
        {"DEV_FIRST", 1, "1, LOWER(TPL.TRADE_NAME), LOWER(TPL.FABR_NAME), TPL.PRICE, TPL.ID"},
        {"ZAKAZ_3", 2, "1 DESC, LOWER(TPL.TRADE_NAME) DESC, LOWER(TPL.FABR_NAME) DESC, TPL.PRICE DESC, TPL.ID DESC"},
        {"PRICE; DROP TABLE X", 1, "1, LOWER(TPL.TRADE_NAME), LOWER(TPL.FABR_NAME), TPL.PRICE, TPL.ID"},
        {"price", 7, "TPL.PRICE, TPL.ID"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PriceSortOrder(QString::fromLatin1(c.field), c.direction), QString::fromLatin1(c.order)) << c.field;
    // PriceSortField returns the field name, not the SQL order. ROZN_PRICE therefore keeps its own
    // name here although its rows are ordered by TPL.PRICE, while DEV_PRED falls back to
    // TRADE_NAME.
    EXPECT_EQ(PriceSortField(QStringLiteral("DEV_PRED")), QStringLiteral("TRADE_NAME"));
    EXPECT_EQ(PriceSortField(QStringLiteral("ROZN_PRICE")), QStringLiteral("ROZN_PRICE"));
}

TEST(OrderingRules, QuantityTextIsANonNegativeIntegerOrRefused)
{
    // Refused text gives nullopt, which must stay distinct from 0, a valid quantity. Empty text is
    // therefore refused rather than read as zero. The value 9999999999 would not fit a 32-bit int
    // and is refused, not wrapped or cut.
    struct Case {
        const char* text;
        std::optional<int> q;
    } const cases[] = {{"5", 5}, {" 12 ", 12}, {"0", 0}, {"", std::nullopt}, {"-1", std::nullopt}, {"abc", std::nullopt},
                       {"3.5", std::nullopt}, {"1e3", std::nullopt}, {"9999999999", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseOrderQuantity(QString::fromLatin1(c.text)), c.q) << c.text;
}

TEST(OrderingRules, RedQuantityCell)
{
    // The limits arrive as texts, and both "-" and an empty string mean that there is no limit.
    // Comparisons are strict: 10 against a minimum or a stock of 10 is not red. For the ratio, 5
    // against 2 leaves a remainder and is red, while 6 is not.
    struct Case {
        int q;
        const char *minZakaz, *balance, *ratio;
        bool red;
    } const cases[] = {
        {3, "10", "-", "-", true},     // below the minimum order
        {10, "10", "-", "-", false},
        {12, "", "10", "-", true},     // more than the stock
        {10, "", "10", "-", false},
        {5, "", "-", "2", true},       // not a multiple
        {6, "", "-", "2", false},
        {5, "", "-", "1", false},
        {5, "", "-", "-", false},
        {3, "abc", "x", "-", false},   // texts that are not numbers count as nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuantityCellAlarm(c.q, QString::fromLatin1(c.minZakaz), QString::fromLatin1(c.balance), QString::fromLatin1(c.ratio)),
                  c.red)
            << c.q << " " << c.minZakaz << " " << c.balance << " " << c.ratio;
}

TEST(OrderingRules, WorkingConditionCodes)
{
    // The position in the array is the code itself, so the order of the texts matters.
    const char* const texts[] = {"-", "П", "ПД", "ПС", "Ф", "ФД", "ФС", "О", "ОД", "ОС"};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(WorkingConditionsText(i), QString::fromUtf8(texts[i]));
    // Codes on either side of 0 to 9 give an empty text instead of reading past the table. QString
    // comparison treats null and empty as equal, so this does not fix which of the two is
    // returned.
    EXPECT_EQ(WorkingConditionsText(10), QString());
    EXPECT_EQ(WorkingConditionsText(-1), QString());
}

TEST(OrderingRules, RedCellHintNamesTheRuleThatColoursIt)
{
    // Rules are tried in the order minimum, stock, ratio, and only the first broken one is named.
    // For 12 with stock 10 and ratio 5, the stock is exceeded and 12 is not a multiple of 5
    // either, yet the hint speaks of the stock only.
    struct Case {
        int q;
        const char *minZakaz, *balance, *ratio;
        const char* hint;   // "" for a cell that is not red
    } const cases[] = {
        {3, "10", "-", "-", "Заказано 3, меньше минимального заказа 10."},
        {3, "10", "2", "2", "Заказано 3, меньше минимального заказа 10."},   // the first rule wins
        {12, "", "10", "-", "Заказано 12, больше, чем есть на складе (10)."},
        {12, "", "10", "5", "Заказано 12, больше, чем есть на складе (10)."},
        {5, "", "-", "2", "Заказано 5, не кратно 2."},
        {10, "10", "10", "2", ""},
        {3, "abc", "x", "-", ""},
    };
    for (const Case& c : cases) {
        const QString hint = QuantityAlarmHint(c.q, QString::fromLatin1(c.minZakaz), QString::fromLatin1(c.balance),
                                               QString::fromLatin1(c.ratio));
        EXPECT_EQ(hint, QString::fromUtf8(c.hint)) << c.q << " " << c.minZakaz << " " << c.balance << " " << c.ratio;
        // The hint and the red colour never disagree.
        EXPECT_EQ(!hint.isEmpty(), QuantityCellAlarm(c.q, QString::fromLatin1(c.minZakaz), QString::fromLatin1(c.balance),
                                                     QString::fromLatin1(c.ratio)));
    }
}

TEST(OrderingRules, RefusedQuantitySaysWhy)
{
    // The reason depends on the kind of text. A minus before zeros only, as in "-000", gets its
    // own advice, apart from real negatives such as "-10", and a lone "-" counts as not a number.
    // The nine-digit limit, 999999999, fits an int. Quoted text is shortened only beyond 20
    // characters: 20 letters appear whole, 21 end in an ellipsis.
    struct Case {
        const char* text;
        const char* why;   // "" when the text is accepted
    } const cases[] = {
        {"5", ""},
        {" 12 ", ""},
        {"0", ""},
        {"2.5", "Количество \"2.5\" не принято: заказывается целое число упаковок."},
        {"2,5", "Количество \"2,5\" не принято: заказывается целое число упаковок."},
        {"-3", "Количество \"-3\" не принято: количество не может быть отрицательным."},
        {"-0", "Количество \"-0\" не принято: введите 0 без знака минус, 0 удаляет позицию из заказа."},
        {"-000", "Количество \"-000\" не принято: введите 0 без знака минус, 0 удаляет позицию из заказа."},
        {"-10", "Количество \"-10\" не принято: количество не может быть отрицательным."},
        {"-", "Количество \"-\" не принято: введите целое число от 0 до 999999999."},
        {"12345678901", "Количество \"12345678901\" не принято: не более 9 цифр."},
        {"abc", "Количество \"abc\" не принято: введите целое число от 0 до 999999999."},
        {"", "Количество не введено: введите число упаковок, 0 удаляет позицию из заказа."},
        // A pasted page is named by its first 20 characters.
        {"123456789012345678901234567890", "Количество \"12345678901234567890…\" не принято: не более 9 цифр."},
        {"abcdefghijklmnopqrstu", "Количество \"abcdefghijklmnopqrst…\" не принято: введите целое число от 0 до 999999999."},
        {"abcdefghijklmnopqrst", "Количество \"abcdefghijklmnopqrst\" не принято: введите целое число от 0 до 999999999."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuantityRefusal(QString::fromUtf8(c.text)), QString::fromUtf8(c.why)) << c.text;
        // The two functions must agree on every text: a reason is given exactly when parsing
        // refuses. A change to what one accepts needs the same change in the other.
        EXPECT_EQ(QuantityRefusal(QString::fromUtf8(c.text)).isEmpty(), ParseOrderQuantity(QString::fromUtf8(c.text)).has_value())
            << c.text;
    }
}

} // namespace
