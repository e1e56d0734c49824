// The price data module against a real database: the price index from the distributors'
// blobs, the consolidated price rows, the order view and the offer statistics.
#include "dm_fixture.h"

#include "exchange/Utils.h"
#include "kit/zip/zip_archive.h"

namespace {

using dmtest::DmTest;

QByteArray indexBlob(const std::vector<PriceIndexRecord>& records)
{
    return kit::zip::buildSingle(PriceIndexEntryName, EncodePriceIndex(records));
}

class PriceIndexTest : public DmTest {
protected:
    void setBlob(int id, const QString& code, const QString& name, const kit::fb::Value& blob,
                 const QString& last = QStringLiteral("p"))
    {
        addDistrib(id, code, name);
        exec(QStringLiteral("UPDATE TBL_DISTRIBS SET PRICE_DATA = :B, LAST_PRICE_LIST = :L WHERE ID = :ID"),
             {{QStringLiteral("B"), blob}, {QStringLiteral("L"), last}, {QStringLiteral("ID"), id}});
    }
};

TEST_F(PriceIndexTest, EntriesAreOrderedByFirstIdAndSearched)
{
    // The distributor that sorts first by name holds the higher ids.
    setBlob(1, QStringLiteral("A"), QStringLiteral("Альфа"), indexBlob({{500, 5000}, {600, 6000}, {900, 9000}}));
    setBlob(2, QStringLiteral("B"), QStringLiteral("Бета"), indexBlob({{100, 1000}, {250, 1999}, {400, 4000}}));
    setBlob(3, QStringLiteral("C"), QStringLiteral("Вега"), indexBlob({{50, 50}}), QStringLiteral("  "));   // not loaded
    setBlob(4, QStringLiteral("D"), QStringLiteral("Гамма"), kit::fb::Value());                              // no blob
    setBlob(5, QStringLiteral("E"), QStringLiteral("Дельта"), indexBlob({}));                               // empty entry
    prices->LoadLastPriceLists();

    const std::vector<std::int32_t> expected = {100, 1000, 250, 1999, 400, 4000, 500, 5000, 600, 6000, 900, 9000};
    EXPECT_EQ(prices->indexWords(), expected);
    EXPECT_EQ(prices->FindPriceIndex(100), 0);
    EXPECT_EQ(prices->FindPriceIndex(900), 10);
    EXPECT_EQ(prices->FindPriceIndex(450), -1);
    EXPECT_EQ(prices->FindPriceIndex(50), -1);
    EXPECT_EQ(prices->FindPriceIndex(1000), -1);
    EXPECT_EQ(prices->GetIndexPrice(-1), 0);
    EXPECT_DOUBLE_EQ(prices->GetPriceByID(250), 19.99);
    EXPECT_EQ(prices->GetPriceKopecksByID(250), 1999);
    EXPECT_DOUBLE_EQ(prices->GetPriceByID(451), 0.0);
}

TEST_F(PriceIndexTest, EmptyIndexAnswersMinusOneAndZero)
{
    prices->LoadLastPriceLists();
    EXPECT_TRUE(prices->indexWords().empty());
    EXPECT_EQ(prices->FindPriceIndex(1), -1);
    EXPECT_DOUBLE_EQ(prices->GetPriceByID(1), 0.0);
}

TEST_F(PriceIndexTest, CorruptBlobRaisesAndKeepsThePreviousIndex)
{
    setBlob(1, QStringLiteral("A"), QStringLiteral("Альфа"), indexBlob({{10, 100}}));
    prices->LoadLastPriceLists();
    const struct {
        const char* name;
        QByteArray blob;
    } bad[] = {
        {"not a zip", QByteArray("definitely not a zip archive")},
        {"wrong entry", kit::zip::buildSingle(QStringLiteral("other.dat"), EncodePriceIndex({{20, 1}}))},
        {"ragged records", kit::zip::buildSingle(PriceIndexEntryName, QByteArray(12, '\1'))},
    };
    for (const auto& c : bad) {
        exec(QStringLiteral("UPDATE TBL_DISTRIBS SET PRICE_DATA = :B WHERE ID = 1"), {{QStringLiteral("B"), c.blob}});
        try {
            prices->LoadLastPriceLists();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ExchangeError& e) {
            EXPECT_EQ(e.message(), MsgCannotUnpack) << c.name;
        }
        EXPECT_EQ(prices->GetPriceKopecksByID(10), 100) << c.name;
    }
}

// --- consolidated price rows ------------------------------------------------------------------

class PriceCrossTest : public DmTest {
protected:
    void SetUp() override
    {
        DmTest::SetUp();
        addDistrib(1, QStringLiteral("D1"), QStringLiteral("Фармкомплект"), 101);
        addDistrib(2, QStringLiteral("D2"), QStringLiteral("Здравторг"), 102);
        addNames(10, QStringLiteral("Парацетамол таб. 500мг №20"), 20, QStringLiteral("Северная фабрика АО"));
        exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (11, 11, 'Ибупрофен таб. 200мг')"));
        exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME_ID, FABR_NAME_ID, SHORT_NAME, FABR_NAME, IS_GNVLS, "
                            "UPAK, CODE) VALUES (7, 10, 20, 'Парацетамол 500мг', 'Северная ф-ка', 1, '№20', 1)"));
    }
};

TEST_F(PriceCrossTest, BuildsRowsIncrementallyAndRebuildsTheIndex)
{
    addPriceLine(1, 1, 10, 20, "19.99", 5);
    addPriceLine(2, 2, 10, 20, "21.50", 7);
    addPriceLine(3, 1, 11, 21, "30.00");   // producer 21 is not in the dictionary yet
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET LAST_PRICE_LIST = 'p', PRICE_DATA = :B WHERE ID = 1"),
         {{QStringLiteral("B"), indexBlob({{1, 1999}, {3, 3000}})}});

    prices->MakePriceCross();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), 2);
    EXPECT_EQ(value(QStringLiteral("SELECT REG_ID FROM TBL_PRICE_CROSS WHERE ID = 1")).asInt(), 7);
    EXPECT_EQ(value(QStringLiteral("SELECT TRADE_NAME FROM TBL_PRICE_CROSS WHERE ID = 1")).asString(),
              QStringLiteral("Парацетамол 500мг"));
    EXPECT_EQ(value(QStringLiteral("SELECT DISTRIB_NAME FROM TBL_PRICE_CROSS WHERE ID = 2")).asString(),
              QStringLiteral("Здравторг"));
    EXPECT_EQ(value(QStringLiteral("SELECT PRICE FROM TBL_PRICE_CROSS WHERE ID = 1")).asDecimal(),
              kit::Decimal::fromScaled(1999, 2));
    // The index follows the blobs after every rebuild, not only at start.
    EXPECT_EQ(prices->GetPriceKopecksByID(3), 3000);
    EXPECT_TRUE(protocol.contains(QStringLiteral("3:Загрузка заказа")));

    // The producer arrives: the next run adds the missing row and nothing else.
    exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (21, 21, 'Волжская биофарма')"));
    prices->MakePriceCross();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), 3);
    EXPECT_TRUE(value(QStringLiteral("SELECT REG_ID FROM TBL_PRICE_CROSS WHERE ID = 3")).isNull());

    // A vanished price line loses its row; a vanished catalogue entry re-makes the rows that
    // pointed to it, now without a link.
    exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE ID = 2"));
    exec(QStringLiteral("DELETE FROM TBL_REESTR_NAMES WHERE ID = 7"));
    prices->MakePriceCross();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), 2);
    EXPECT_TRUE(value(QStringLiteral("SELECT REG_ID FROM TBL_PRICE_CROSS WHERE ID = 1")).isNull());
    EXPECT_EQ(value(QStringLiteral("SELECT TRADE_NAME FROM TBL_PRICE_CROSS WHERE ID = 1")).asString(),
              QStringLiteral("Парацетамол таб. 500мг №20"));

    // A row made without a link keeps it NULL even when the entry comes back.
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME_ID, FABR_NAME_ID, SHORT_NAME, CODE) "
                        "VALUES (8, 10, 20, 'Парацетамол', 2)"));
    bars.clear();
    prices->MakePriceCross();
    EXPECT_TRUE(value(QStringLiteral("SELECT REG_ID FROM TBL_PRICE_CROSS WHERE ID = 1")).isNull());
    // Nothing to insert: the bar only goes back to 0.
    for (const auto& b : bars)
        EXPECT_EQ(b, std::make_pair(0, 0));
}

TEST_F(PriceCrossTest, ProgressFollowsTheInsertedRows)
{
    exec(QStringLiteral(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 700) DO BEGIN "
        "INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE) VALUES (:I, 1, 10, 20, 1); "
        "I = I + 1; END END"));
    prices->MakePriceCross();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), 700);
    const std::vector<std::pair<int, int>> expected = {{300, 700}, {600, 700}, {0, 0}};
    EXPECT_EQ(bars, expected);
}

// --- order view ---------------------------------------------------------------------------------

TEST_F(PriceCrossTest, OrderViewShowsTheCurrentOrderLines)
{
    exec(QStringLiteral("DELETE FROM TBL_TORG_POINTS"));
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT) VALUES (3, 'Аптека на Садовой')"));
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT) VALUES (1, 'Бульварная')"));
    addPriceLine(1, 1, 10, 20, "19.99", 5);
    addPriceLine(2, 2, 10, 20, "21.50", 0);
    addPriceLine(3, 2, 10, 20, "22.00");

    QStringList status;
    prices->statusLine = [&](const QString& t) { status << t; };
    prices->PreparePriceList(QStringLiteral("x"), 0, 0, true, false, 0, 0);
    EXPECT_EQ(status, (QStringList{QStringLiteral("Идет подготовка данных"), QStringLiteral("Для получения справки нажмите F1.")}));
    prices->statusLine = nullptr;
    EXPECT_TRUE(prices->SQLPricesDataView.rows.empty());
    EXPECT_EQ(prices->SQLPricesDataView.tag, 1);

    for (int id : {1, 2})
        exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, ID_IN_PRICE_LIST, COUNT_ZAKAZ) VALUES (:ID, 0, :P, 1)"),
             {{QStringLiteral("ID"), id + 100}, {QStringLiteral("P"), id}});
    exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, ID_IN_PRICE_LIST, COUNT_ZAKAZ) VALUES (200, 5, 3, 1)"));
    prices->PreparePriceList(QString(), 0, 0, true, false, 0, 0);
    const PricesDataView& v = prices->SQLPricesDataView;
    ASSERT_EQ(v.rows.size(), 2u);
    EXPECT_EQ(v.fields.mid(v.fields.size() - 2), (QStringList{QStringLiteral("ZAKAZ_3"), QStringLiteral("ZAKAZ_1")}));
    EXPECT_EQ(v.pointIds, (std::vector<int>{3, 1}));
    EXPECT_EQ(v.value(0, u"BALANCE").asString().trimmed() == QStringLiteral("5")
                  || v.value(1, u"BALANCE").asString().trimmed() == QStringLiteral("5"),
              true);
    EXPECT_EQ(prices->LastSourceID, 0);
    EXPECT_EQ(prices->LastSearchText, QString());

    prices->PreparePriceList(QString(), 0, 0, true, false, 2, 5);
    ASSERT_EQ(prices->SQLPricesDataView.rows.size(), 1u);
    EXPECT_EQ(prices->SQLPricesDataView.value(0, u"ID").asInt(), 2);
    EXPECT_EQ(prices->SQLPricesDataView.value(0, u"BALANCE").asString(), QStringLiteral("-"));
    EXPECT_EQ(prices->SQLPricesDataView.tag, 5);
    EXPECT_EQ(prices->LastSourceID, 2);

    const auto distribs = prices->SQLListDistribInZakaz();
    ASSERT_EQ(distribs.size(), 1u);   // lines carry no distributor code
    EXPECT_EQ(distribs[0].NAME_DISTRIB, QStringLiteral("<Все поставщики>"));
    const auto points = prices->SQLPointList();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].ID, 3);
}

TEST_F(PriceCrossTest, OfferStatisticsFromTheIndex)
{
    // Each import gives its rows a block of new ids: the distributors' ranges do not overlap.
    addPriceLine(1, 1, 10, 20, "19.99");
    addPriceLine(2, 1, 11, 20, "1.00");   // another goods item
    addPriceLine(3, 2, 10, 20, "25.00");
    addPriceLine(4, 2, 10, 20, "19.99");
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET LAST_PRICE_LIST = 'p', PRICE_DATA = :B WHERE ID = 1"),
         {{QStringLiteral("B"), indexBlob({{1, 1999}, {2, 100}})}});
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET LAST_PRICE_LIST = 'p', PRICE_DATA = :B WHERE ID = 2"),
         {{QStringLiteral("B"), indexBlob({{3, 2500}, {4, 1999}})}});
    prices->LoadLastPriceLists();
    const OfferStatistics s = prices->SQLPriceIDList(10, 20, true);
    EXPECT_EQ(s.COUNT_IN_PRICE, 3);
    EXPECT_DOUBLE_EQ(s.MIN_PRICE, 19.99);
    EXPECT_DOUBLE_EQ(s.MAX_PRICE, 25.00);
    EXPECT_EQ(s.COUNT_MIN_PRICE, 2);
    EXPECT_EQ(s.COUNT_MAX_PRICE, 1);
    EXPECT_EQ(s.MIN_DISTRIB, 101);
    EXPECT_EQ(s.MAX_DISTRIB, 102);
    EXPECT_NEAR(s.AVG_PRICE(), (19.99 * 2 + 25) / 3, 1e-9);
    EXPECT_EQ(prices->SQLPriceIDList(99, 0, true).COUNT_IN_PRICE, 0);
    EXPECT_EQ(prices->SQLPriceIDList(0, 20, true).COUNT_IN_PRICE, 4);
}

// With "При расчете цен учитывать упаковки товаров" off (the default) the statistics take every
// package size of the goods item's presentation; a catalogue entry whose name and form are
// shorter than its package must not make the statement fail for every other goods item.
TEST_F(PriceCrossTest, OfferStatisticsOverEveryPackageOfThePresentation)
{
    const char* const entries[][5] = {
        // id, name, form, package
        {"30", "Аспирин", "таб. 500мг №10", "№10"},
        {"31", "АСПИРИН", "таб. 500мг №20", "№20"},       // the same presentation in other letters
        {"32", "Аспирин", "шип. таб. 500мг №10", "№10"},  // another presentation
        {"33", "Н", "р", "флакон 100 мл"},                // name and form shorter than the package
    };
    for (const auto& e : entries)
        exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME_ID, FABR_NAME_ID, TRADE_NAME, FULL_FORM_NAME, "
                            "UPAK, CODE) VALUES (:ID, :ID, 20, :N, :F, :U, :ID)"),
             {{QStringLiteral("ID"), QString::fromLatin1(e[0]).toInt()}, {QStringLiteral("N"), QString::fromUtf8(e[1])},
              {QStringLiteral("F"), QString::fromUtf8(e[2])}, {QStringLiteral("U"), QString::fromUtf8(e[3])}});
    // Each distributor's lines in a block of ids of its own, as imports give them.
    addPriceLine(301, 1, 30, 20, "10.00");
    addPriceLine(302, 1, 32, 20, "15.00");
    addPriceLine(303, 2, 31, 20, "12.00");
    addPriceLine(304, 2, 33, 20, "99.00");
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET LAST_PRICE_LIST = 'p', PRICE_DATA = :B WHERE ID = 1"),
         {{QStringLiteral("B"), indexBlob({{301, 1000}, {302, 1500}})}});
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET LAST_PRICE_LIST = 'p', PRICE_DATA = :B WHERE ID = 2"),
         {{QStringLiteral("B"), indexBlob({{303, 1200}, {304, 9900}})}});
    prices->LoadLastPriceLists();

    const struct {
        int tradeNameId;
        bool usePackages;
        int count;
        double min, max;
    } cases[] = {
        {30, false, 2, 10.00, 12.00},   // both packages of the presentation
        {31, false, 2, 10.00, 12.00},
        {30, true, 1, 10.00, 10.00},    // only this package
        {32, false, 1, 15.00, 15.00},
        {33, false, 1, 99.00, 99.00},   // the short entry: its own offer, and no failure
        {11, false, 0, 0, 0},           // no catalogue entry, no offer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tradeNameId) + (c.usePackages ? " packages" : " presentation"));
        const OfferStatistics s = prices->SQLPriceIDList(c.tradeNameId, 0, c.usePackages);
        EXPECT_EQ(s.COUNT_IN_PRICE, c.count);
        EXPECT_DOUBLE_EQ(s.MIN_PRICE, c.min);
        EXPECT_DOUBLE_EQ(s.MAX_PRICE, c.max);
    }
}

// --- pure helpers ---------------------------------------------------------------------------------

TEST(OfferStatistics, EdgeCases)
{
    auto priceOf = [](const std::map<std::int64_t, std::int32_t>& m) {
        return [m](std::int64_t id) { return m.count(id) ? m.at(id) : 0; };
    };
    const OfferStatistics none = ComputeOfferStatistics({}, priceOf({}));
    EXPECT_EQ(none.COUNT_IN_PRICE, 0);
    EXPECT_DOUBLE_EQ(none.AVG_PRICE(), 0.0);   // no division by zero

    // A first offer at price 0 (missing from the index) is skipped like any other: the minimum
    // is the lowest real price.
    const OfferStatistics zeroFirst =
        ComputeOfferStatistics({{1, 7, 1}, {2, 8, 2}, {3, 9, 3}}, priceOf({{2, 500}, {3, 300}}));
    EXPECT_DOUBLE_EQ(zeroFirst.MIN_PRICE, 3.0);
    EXPECT_EQ(zeroFirst.MIN_DISTRIB, 9);
    EXPECT_DOUBLE_EQ(zeroFirst.MAX_PRICE, 5.0);
    EXPECT_EQ(zeroFirst.MAX_DISTRIB, 8);
    EXPECT_EQ(zeroFirst.COUNT_IN_PRICE, 2);
    EXPECT_EQ(zeroFirst.COUNT_MIN_PRICE, 1);
    EXPECT_DOUBLE_EQ(zeroFirst.AVG_PRICE(), 4.0);

    // Every offer at 0: nothing counted.
    const OfferStatistics allZero = ComputeOfferStatistics({{1, 7, 1}, {2, 8, 2}}, priceOf({}));
    EXPECT_EQ(allZero.COUNT_IN_PRICE, 0);
    EXPECT_EQ(allZero.MIN_DISTRIB, 0);
    EXPECT_DOUBLE_EQ(allZero.MIN_PRICE, 0.0);

    // Later zero prices are skipped.
    const OfferStatistics skip = ComputeOfferStatistics({{1, 7, 1}, {2, 8, 2}}, priceOf({{1, 400}}));
    EXPECT_EQ(skip.COUNT_IN_PRICE, 1);
    EXPECT_DOUBLE_EQ(skip.AVG_PRICE(), 4.0);
}

TEST(RetailPrice, TruncatedToTenKopecks)
{
    EXPECT_EQ(RetailPriceText(12345, QStringLiteral("20")), QStringLiteral("148.10"));
    EXPECT_EQ(RetailPriceText(1999, QStringLiteral("не число")), QStringLiteral("19.90"));
    EXPECT_EQ(RetailPriceText(1000, QStringLiteral("12.5")), QStringLiteral("11.20"));
}

} // namespace
