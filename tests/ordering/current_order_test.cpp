// The current order: reload with reconciliation, lost lines, posts of MemZakaz.
#include "dm_fixture.h"

namespace {

class CurrentOrderTest : public dmtest::DmTest {
protected:
    void SetUp() override
    {
        DmTest::SetUp();
        addDistrib(1, QStringLiteral("D1"), QStringLiteral("Фармкомплект"), 101);
        addDistrib(2, QStringLiteral("D2"), QStringLiteral("Здравторг"), 102);
    }
    void addLine(int id, std::int64_t priceLine, int distrib, int tovar, int fabr, const char* price, int count,
                 const char* code = "D1")
    {
        exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, COUNT_ZAKAZ, "
                            "PRICE_ZAKAZ, ID_IN_PRICE_LIST, DISTRIB_CODE, TRADE_NAME, FABR_NAME) "
                            "VALUES (:ID, 0, :D, :T, :F, :C, :P, :PL, :CODE, :TN, 'Северная фабрика')"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("D"), distrib}, {QStringLiteral("T"), tovar},
              {QStringLiteral("F"), fabr}, {QStringLiteral("C"), count},
              {QStringLiteral("P"), *kit::Decimal::tryParse(QString::fromLatin1(price))},
              {QStringLiteral("PL"), qlonglong(priceLine)}, {QStringLiteral("CODE"), QString::fromLatin1(code)},
              {QStringLiteral("TN"), QStringLiteral("Товар %1").arg(tovar)}});
    }
    std::int64_t linkOf(int lineId)
    {
        return value(QStringLiteral("SELECT ID_IN_PRICE_LIST FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"),
                     {{QStringLiteral("ID"), lineId}})
            .asInt64();
    }
};

TEST_F(CurrentOrderTest, ReconciliationRelinksKeepsAndReportsLostLinesOnce)
{
    addPriceLine(10, 1, 5, 7, "40.00", 5);
    addPriceLine(14, 1, 5, 7, "40.00", 30);   // the same price, the largest stock
    addPriceLine(11, 1, 5, 7, "41.00", 50);   // another price: not a replacement
    addPriceLine(12, 1, 5, 7, "39.00", 20);
    addPriceLine(13, 2, 5, 7, "40.00", 90);   // another distributor: not a replacement
    addPriceLine(20, 1, 6, 7, "10.00", 3);
    addPriceLine(30, 1, 9, 7, "5000.00", 500);
    exec(QStringLiteral("UPDATE TBL_PRICE_LISTS SET CODE_DISTRIB = 'NEW-' || ID"));

    addLine(1, 999, 1, 5, 7, "40.00", 2);    // offer gone: relinked to 14
    exec(QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET CODE_DISTRIB = 'OLD' WHERE ID = 1"));
    addLine(2, 20, 1, 6, 7, "9.00", 1);      // offer exists (its price changed): unchanged
    addLine(3, 998, 1, 8, 7, "12.34", 4);    // nothing of goods 8: lost
    addLine(4, 997, 1, 9, 7, "100.40", 3);   // only an offer at 5000.00 is left: lost, not relinked

    order->LoadOrder(order->GetCurrentOrderID(), true);

    EXPECT_EQ(linkOf(1), 14);
    EXPECT_EQ(value(QStringLiteral("SELECT CODE_DISTRIB FROM TBL_ZAKAZ_TOVARS WHERE ID = 1")).asString(),
              QStringLiteral("NEW-14"));
    EXPECT_EQ(value(QStringLiteral("SELECT PRICE_ZAKAZ FROM TBL_ZAKAZ_TOVARS WHERE ID = 1")).asDecimal(),
              kit::Decimal::fromScaled(4000, 2));
    EXPECT_EQ(linkOf(2), 20);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ID IN (3, 4)")), 0);
    ASSERT_EQ(lost.shown.size(), 1u);
    ASSERT_EQ(lost.shown[0].size(), 2u);
    const LostLine& l = lost.shown[0][0];
    EXPECT_EQ(l.ID, 3);
    EXPECT_EQ(l.TRADE_NAME_ID, 8);
    EXPECT_EQ(l.COUNT_ZAKAZ, 4);
    EXPECT_EQ(l.PRICE_ZAKAZ, kit::Decimal::fromScaled(1234, 2));
    EXPECT_EQ(l.NAME_DISTRIB, QStringLiteral("Фармкомплект"));
    EXPECT_EQ(lost.shown[0][1].ID, 4);
    EXPECT_EQ(lost.shown[0][1].PRICE_ZAKAZ, kit::Decimal::fromScaled(10040, 2));

    EXPECT_EQ(dm->OrderSum, kit::Decimal::fromScaled(8900, 2));   // 2 x 40.00 + 1 x 9.00

    // MemZakaz holds the relinked offer, so a later edit does not write the vanished one back.
    ASSERT_EQ(order->MemZakaz.recordCount(), 2);
    const int r = order->MemZakaz.findById(1);
    EXPECT_EQ(order->MemZakaz.value(r, u"ID_IN_PRICE_LIST").asInt64(), 14);
    EXPECT_EQ(order->MemZakaz.value(r, u"Ostatok").asInt(), 30);
    EXPECT_EQ(order->MemZakaz.value(r, u"DistribName").asString(), QStringLiteral("Фармкомплект"));
    order->MemZakaz.setValue(r, u"COUNT_ZAKAZ", 6);
    order->Post(r);
    EXPECT_EQ(linkOf(1), 14);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT_ZAKAZ FROM TBL_ZAKAZ_TOVARS WHERE ID = 1")).asInt(), 6);

    // A second load finds nothing to reconcile and reports nothing again.
    order->LoadOrder(0, true);
    EXPECT_EQ(lost.shown.size(), 1u);
    EXPECT_EQ(order->MemZakaz.recordCount(), 2);
}

// After an update replaced the rows of many ordered offers, one pass relinks them all in one
// write: a workplace stopped in the middle leaves all of them or none relinked, and another
// workplace opening the order at that moment waits for one commit instead of meeting the lines'
// locks one after another.
TEST_F(CurrentOrderTest, ReconcilingRelinksEveryLineInOneWrite)
{
    exec(QStringLiteral("CREATE TABLE T_RELINKS (LINE_ID BIGINT, TRA BIGINT)"));
    exec(QStringLiteral("CREATE TRIGGER T_RELINKS_AU FOR TBL_ZAKAZ_TOVARS AFTER UPDATE AS BEGIN "
                        "IF (NEW.ID_IN_PRICE_LIST IS DISTINCT FROM OLD.ID_IN_PRICE_LIST) THEN "
                        "INSERT INTO T_RELINKS VALUES (NEW.ID, CURRENT_TRANSACTION); END"));
    const int lines = 30;
    for (int i = 0; i < lines; ++i) {
        addPriceLine(1000 + i, 1, 100 + i, 7, "10.00", 5);   // the replacing row of line i
        addLine(i + 1, 500 + i, 1, 100 + i, 7, "10.00", 1);  // ordered on a row the update removed
    }
    addLine(lines + 1, 900, 1, 999, 7, "10.00", 2);           // nothing of goods 999 left: lost

    order->LoadOrder(0, true);

    for (int i = 0; i < lines; ++i)
        EXPECT_EQ(linkOf(i + 1), 1000 + i) << i;
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM T_RELINKS")), lines);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(DISTINCT TRA) FROM T_RELINKS")), 1);
    ASSERT_EQ(lost.shown.size(), 1u);
    EXPECT_EQ(lost.shown[0].size(), 1u);
    EXPECT_EQ(order->MemZakaz.recordCount(), lines);
    EXPECT_EQ(dm->OrderSum, kit::Decimal::fromScaled(lines * 1000, 2));
}

TEST_F(CurrentOrderTest, LoadWithoutReconcileKeepsEverything)
{
    addLine(1, 999, 1, 5, 7, "40.00", 2);
    order->LoadOrder(0, false);
    EXPECT_EQ(order->MemZakaz.recordCount(), 1);
    EXPECT_TRUE(order->MemZakaz.value(0, u"Ostatok").isNull());
    EXPECT_EQ(order->MemZakaz.value(0, u"NAME_MIN_DISTRIB").asString(), QStringLiteral("?"));
    EXPECT_TRUE(lost.shown.empty());
}

TEST_F(CurrentOrderTest, ZeroQuantityDeletesTheLineAndEmptiesTheOrder)
{
    EXPECT_TRUE(order->IsCurrentOrderEmpty());
    addPriceLine(10, 1, 5, 7, "40.00", 5);
    const int r = order->Insert({{QStringLiteral("DISTRIB_ID"), 1}, {QStringLiteral("TOVAR_ID"), 5},
                                 {QStringLiteral("FABR_ID"), 7}, {QStringLiteral("ID_IN_PRICE_LIST"), 10},
                                 {QStringLiteral("DISTRIB_CODE"), QStringLiteral("D2")},
                                 {QStringLiteral("COUNT_ZAKAZ"), 3},
                                 {QStringLiteral("PRICE_ZAKAZ"), kit::Decimal::fromScaled(4000, 2)}});
    ASSERT_GE(r, 0);
    EXPECT_EQ(order->MemZakaz.value(r, u"DistribName").asString(), QStringLiteral("Здравторг"));
    EXPECT_FALSE(order->IsCurrentOrderEmpty());
    order->MemZakaz.setValue(r, u"COUNT_ZAKAZ", QStringLiteral("ноль"));
    order->Post(r);
    EXPECT_EQ(order->MemZakaz.recordCount(), 0);
    EXPECT_TRUE(order->IsCurrentOrderEmpty());

    order->SaveCurrentOrderID(0);
    EXPECT_EQ(dm->GetParam(QStringLiteral("Orders"), QStringLiteral("CurrOrderID"), QStringLiteral("x")), QStringLiteral("0"));
}

} // namespace
