// The price-list step end to end against the platform simulator: configuration list,
// distributor directory, price files into TBL_PRICE_LISTS and TBL_PRICE_CROSS, the second run
// that finds nothing new, a broken archive that leaves its distributor's list alone, and
// withdrawn lists.
#include "exchange/transport_fixture.h"
#include "dm_fixture.h"

#include "exchange/PriceMarks.h"
#include "exchange/ServerAddress.h"
#include "exchange/Utils.h"
#include "ordering/OrderLines.h"
#include "ordering/OrderingWindows.h"
#include "platform-sim/simulator.h"
#include "sample-data/sample_data.h"

#include <QDir>
#include <QFile>

namespace {

class PriceStepTest : public dmtest::DmTest {
protected:
    void SetUp() override
    {
        DmTest::SetUp();
        ASSERT_TRUE(sim.start());
        UseQuietTransport(sim.hostPort(), 2000);

        options.distributors = 3;
        options.linesPerList = 1500;
        options.tradeNames = 400;
        options.producers = 60;
        simDir = QDir(dir.path()).filePath(QStringLiteral("sim"));
        QString error;
        ASSERT_TRUE(sample_data::WriteSimulatorFolder(simDir, options, &error)) << error.toStdString();
        ASSERT_TRUE(sim.loadRoutes(simDir, &error)) << error.toStdString();
        sample_data::FillNameDictionaries(dm->DBVelmora, options);
        distribs = sample_data::MakeDistributors(options);
    }
    void TearDown() override
    {
        loader.reset();
        SetTransportHooks({});
        sim.stop();
        DmTest::TearDown();
    }

    PriceListLoader& makeLoader()
    {
        PriceStepHooks h;
        ServerAddressSettings addr;
        addr.userCode = QStringLiteral("7001");
        addr.installationKey = 55;
        const QString host = sim.hostPort();
        h.scriptUrl = [addr, host](const QString& key) { return BuildScriptUrl(addr, host, key); };
        h.rebuildPriceCross = [this] {
            ++fullRebuilds;
            prices->MakePriceCross();
        };
        h.rebuildChangedPriceCross = [this](const std::vector<int>& ids) {
            targeted.push_back(ids);
            prices->MakePriceCross(ids);
        };
        h.loadMissingNames = loadMissingNames;
        h.rebuildTransaction = [this] { return dm->Tr.get(); };
        h.priceFileImported = [this] { prices->PriceListTakenIn(); };
        h.afterRebuild = [this] { ++afterRebuild; };
        ProgressSink sink;
        sink.logProgress = [this](int kind, const QString& text) { protocol << QStringLiteral("%1:%2").arg(kind).arg(text); };
        sink.errorBox = [this](const QString& text) { boxes << text; };
        loader = std::make_unique<PriceListLoader>(dm->DBVelmora, h, sink);
        return *loader;
    }
    void writeConf(const QStringList& lines)
    {
        QFile f(QDir(simDir).filePath(QStringLiteral("conf.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(EncodeCp1251(lines.join(QStringLiteral("\r\n"))));
        f.close();
        QString error;
        ASSERT_TRUE(sim.loadRoutes(simDir, &error)) << error.toStdString();
    }
    // Replaces what the simulator serves for a distributor.
    void serve(const QString& code, const QString& fileName, const QByteArray& bytes)
    {
        QDir folder(QDir(simDir).filePath(QStringLiteral("prices/") + code));
        folder.removeRecursively();
        QDir().mkpath(folder.path());
        QFile f(folder.filePath(fileName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    int storedRows(const sample_data::Distributor& d, int version = 0)
    {
        return int(ParsePriceFile(DecodeCp1251(sample_data::PriceFileBytes(options, d, options.linesPerList, version)),
                                  QDate::currentDate())
                       .rows.size());
    }
    std::int64_t rowsOf(const QString& code)
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS P JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
                                    "WHERE D.DISTRIB_CODE = :C"),
                     {{QStringLiteral("C"), code}});
    }
    QString lastPriceOf(const QString& code)
    {
        return value(QStringLiteral("SELECT LAST_PRICE_LIST FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :C"),
                     {{QStringLiteral("C"), code}})
            .asString();
    }

    platform_sim::Simulator sim;
    sample_data::Options options;
    std::vector<sample_data::Distributor> distribs;
    QString simDir;
    std::unique_ptr<PriceListLoader> loader;
    QStringList boxes;
    int afterRebuild = 0;
    int fullRebuilds = 0;
    std::vector<std::vector<int>> targeted;
    std::function<void()> loadMissingNames;
    int idOf(const QString& code)
    {
        return value(QStringLiteral("SELECT ID FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :C"), {{QStringLiteral("C"), code}}).asInt();
    }
};

TEST_F(PriceStepTest, ImportsChangedListsAndKeepsTheOldListOfABrokenArchive)
{
    // First run: everything is new.
    makeLoader().LoadPriceLists();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    EXPECT_TRUE(loader->priceDataChanged());
    EXPECT_EQ(afterRebuild, 1);
    EXPECT_EQ(prices->LastSourceID, -1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DISTRIBS WHERE DISTRIB_CODE STARTING WITH 'D0'")), 3);
    EXPECT_EQ(value(QStringLiteral("SELECT NAME_DISTRIB FROM TBL_DISTRIBS WHERE DISTRIB_CODE = 'D002'")).asString(),
              distribs[1].name);
    EXPECT_EQ(value(QStringLiteral("SELECT SERVER_ID FROM TBL_DISTRIBS WHERE DISTRIB_CODE = 'D002'")).asInt(), 101);
    std::int64_t total = 0;
    for (const auto& d : distribs) {
        EXPECT_EQ(rowsOf(d.code), storedRows(d)) << d.code.toStdString();
        EXPECT_EQ(lastPriceOf(d.code), d.priceName);
        EXPECT_EQ(value(QStringLiteral("SELECT COUNT_POSITION_IN_PRICE FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :C"),
                        {{QStringLiteral("C"), d.code}})
                      .asInt(),
                  storedRows(d));
        total += storedRows(d);
    }
    EXPECT_GT(total, 4000);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), total);
    // The index was rebuilt by the price rebuild: every stored row prices exactly.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")), total);
    {
        auto ds = dm->OpenQuery(QStringLiteral("SELECT ID, PRICE FROM TBL_PRICE_LISTS"));
        int mismatches = 0;
        while (ds->next())
            if (prices->GetPriceKopecksByID(ds->field(0).asInt()) != ds->field(1).asDecimal().scaledTruncated(2))
                ++mismatches;
        EXPECT_EQ(mismatches, 0);
    }
    // The sample lists carry the VAT rates the price window prices by: every row gets a
    // retail price, and the demo shows all three rates.
    {
        auto ds = dm->OpenQuery(QStringLiteral("SELECT DISTINCT NDS_VALUE FROM TBL_PRICE_LISTS ORDER BY 1"));
        QStringList rates;
        while (ds->next())
            rates << ds->field(0).asString();
        EXPECT_EQ(rates, (QStringList{QStringLiteral("0"), QStringLiteral("10"), QStringLiteral("18")}));
        for (const QString& rate : rates)
            EXPECT_FALSE(RowRetailPrice(nullptr, false, rate == QLatin1String("0") ? QStringLiteral("-") : rate,
                                        kit::fb::Value(kit::Decimal::fromScaled(10000, 2))).isEmpty())
                << rate.toStdString();
    }
    const std::int64_t maxId = count(QStringLiteral("SELECT MAX(ID) FROM TBL_PRICE_LISTS"));
    const int priceRequests = sim.requestCount(QStringLiteral("/client_scripts/version12/get_price.php"));
    EXPECT_EQ(priceRequests, 3);

    // Second run: the server offers the same files; nothing is fetched or inserted.
    protocol.clear();
    makeLoader().LoadPriceLists();
    EXPECT_FALSE(loader->priceDataChanged());
    EXPECT_EQ(afterRebuild, 1);
    EXPECT_EQ(sim.requestCount(QStringLiteral("/client_scripts/version12/get_price.php")), priceRequests);
    EXPECT_EQ(count(QStringLiteral("SELECT MAX(ID) FROM TBL_PRICE_LISTS")), maxId);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), total);
    EXPECT_FALSE(protocol.contains(QStringLiteral("0:") + MsgRecalcData));

    // Third run: D001 has a new file, D002's archive is broken, D003's new file is named
    // "x.txt.txt" and has no usable header.
    QStringList conf = sample_data::ConfigLines(distribs);
    conf.replaceInStrings(QStringLiteral("pD001=") + distribs[0].priceName, QStringLiteral("pD001=second"));
    conf.replaceInStrings(QStringLiteral("pD002=") + distribs[1].priceName, QStringLiteral("pD002=broken"));
    conf.replaceInStrings(QStringLiteral("pD003=") + distribs[2].priceName, QStringLiteral("pD003=x.txt"));
    writeConf(conf);
    serve(QStringLiteral("D001"), QStringLiteral("second.txt"),
          sample_data::PriceFileBytes(options, distribs[0], options.linesPerList, 1));
    serve(QStringLiteral("D002"), QStringLiteral("broken.zip"), QByteArray("PK\x03\x04") + QByteArray(300, 'z'));
    serve(QStringLiteral("D003"), QStringLiteral("x.txt.txt"), EncodeCp1251(QStringLiteral("#59\nCODE;PRICE1\nA;1\n")));
    protocol.clear();
    targeted.clear();
    makeLoader().LoadPriceLists();
    EXPECT_TRUE(loader->priceDataChanged());
    // Only the distributor whose list was replaced is rebuilt.
    EXPECT_EQ(targeted, (std::vector<std::vector<int>>{{idOf(QStringLiteral("D001"))}}));
    EXPECT_EQ(lastPriceOf(QStringLiteral("D001")), QStringLiteral("second"));
    EXPECT_EQ(rowsOf(QStringLiteral("D001")), storedRows(distribs[0], 1));
    EXPECT_GT(count(QStringLiteral("SELECT MIN(P.ID) FROM TBL_PRICE_LISTS P JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
                                   "WHERE D.DISTRIB_CODE = 'D001'")),
              maxId);
    EXPECT_EQ(lastPriceOf(QStringLiteral("D002")), distribs[1].priceName);
    EXPECT_EQ(rowsOf(QStringLiteral("D002")), storedRows(distribs[1]));
    EXPECT_EQ(lastPriceOf(QStringLiteral("D003")), distribs[2].priceName);
    EXPECT_EQ(rowsOf(QStringLiteral("D003")), storedRows(distribs[2]));
    EXPECT_TRUE(protocol.contains(QStringLiteral("2:") + MsgCannotUnpack)) << protocol.join(u'\n').toStdString();
    EXPECT_TRUE(protocol.contains(QStringLiteral("2:") + MsgPriceFileNoColumn.arg(QStringLiteral("NAME"))));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")),
              storedRows(distribs[0], 1) + storedRows(distribs[1]) + storedRows(distribs[2]));
    // The request carried the local name and the code.
    const auto journal = sim.journal();
    const platform_sim::RecordedRequest& last = journal.back();
    EXPECT_EQ(last.operation(), QStringLiteral("price"));
    EXPECT_EQ(last.queryValue(QStringLiteral("distrib_code")), QStringLiteral("D003"));
    EXPECT_EQ(last.queryValue(QStringLiteral("last_price")), distribs[2].priceName);

    // Fourth run: D003 serves a good "a.txt.txt" under the name "a.txt"; D002 is no longer on
    // the server and its list is withdrawn.
    conf = sample_data::ConfigLines(distribs);
    conf.replaceInStrings(QStringLiteral("pD001=") + distribs[0].priceName, QStringLiteral("pD001=second"));
    conf.removeIf([](const QString& l) { return l.startsWith(QLatin1String("pD002=")); });
    conf.replaceInStrings(QStringLiteral("pD003=") + distribs[2].priceName, QStringLiteral("pD003=a.txt"));
    writeConf(conf);
    serve(QStringLiteral("D003"), QStringLiteral("a.txt.txt"), EncodeCp1251(QStringLiteral("|\nNAME|FABR|PRICE1\n1|1|19.99\n")));
    targeted.clear();
    makeLoader().LoadPriceLists();
    EXPECT_EQ(targeted, (std::vector<std::vector<int>>{{idOf(QStringLiteral("D003")), idOf(QStringLiteral("D002"))}}));
    EXPECT_EQ(lastPriceOf(QStringLiteral("D003")), QStringLiteral("a.txt"));
    EXPECT_EQ(rowsOf(QStringLiteral("D003")), 1);
    EXPECT_EQ(rowsOf(QStringLiteral("D002")), 0);
    EXPECT_TRUE(value(QStringLiteral("SELECT LAST_PRICE_LIST FROM TBL_DISTRIBS WHERE DISTRIB_CODE = 'D002'")).isNull());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), storedRows(distribs[0], 1) + 1);
    const std::int64_t d3 = count(QStringLiteral("SELECT ID FROM TBL_PRICE_LISTS P WHERE P.DISTRIB_ID = "
                                                 "(SELECT ID FROM TBL_DISTRIBS WHERE DISTRIB_CODE = 'D003')"));
    EXPECT_EQ(prices->GetPriceKopecksByID(std::int32_t(d3)), 1999);
}

TEST_F(PriceStepTest, ImportUsesExactlyTheReservedIdsAndChecksTheFileFirst)
{
    makeLoader();
    addDistrib(50, QStringLiteral("X1"), QStringLiteral("Тест"));
    loader->ImportPriceFile(EncodeCp1251(QStringLiteral("#59\nNAME;PRICE1\n5;1\n6;2\n")), QStringLiteral("X1"), QStringLiteral("old"));
    kit::fb::Transaction rd(dm->DBVelmora, kit::fb::Transaction::Read);
    const std::int64_t g0 = kit::fb::currentValue(rd, QStringLiteral("GEN_TBL_PRICE_LISTS_ID"));
    rd.commit();

    // N = 4 data lines (one blank, one with price 0): the block ends at G = g0 + 9, the lines
    // take G-3 .. G and the stored ones are the 1st and the 4th.
    loader->ImportPriceFile(EncodeCp1251(QStringLiteral("#59\nNAME;PRICE1\n5;19.99\n\n6;0\n7;0.5\n")), QStringLiteral("X1"),
                            QStringLiteral("new"));
    kit::fb::Transaction rd2(dm->DBVelmora, kit::fb::Transaction::Read);
    const std::int64_t g = kit::fb::currentValue(rd2, QStringLiteral("GEN_TBL_PRICE_LISTS_ID"));
    EXPECT_EQ(g, g0 + 9);
    EXPECT_EQ(count(QStringLiteral("SELECT MIN(ID) FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = 50")), g - 3);
    EXPECT_EQ(count(QStringLiteral("SELECT MAX(ID) FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = 50")), g);
    EXPECT_EQ(value(QStringLiteral("SELECT PRICE FROM TBL_PRICE_LISTS WHERE ID = :ID"), {{QStringLiteral("ID"), qlonglong(g - 3)}})
                  .asDecimal(),
              kit::Decimal::fromScaled(1999, 2));
    // The index blob holds the stored rows in file order.
    const QByteArray blob = value(QStringLiteral("SELECT PRICE_DATA FROM TBL_DISTRIBS WHERE ID = 50")).asBytes();
    const auto entry = kit::zip::Archive::open(blob).extract(PriceIndexEntryName);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(*entry, EncodePriceIndex({{std::int32_t(g - 3), 1999}, {std::int32_t(g), 50}}));

    // Bad files leave the list as it is.
    for (const char* bad : {"#59\nNAME;PRICE1\n", "\nNAME;PRICE1\n1;1\n", "#59\nCODE;PRICE1\n1;1\n"}) {
        EXPECT_THROW(loader->ImportPriceFile(EncodeCp1251(QString::fromLatin1(bad)), QStringLiteral("X1"), QStringLiteral("bad")),
                     ExchangeError);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = 50")), 2);
        EXPECT_EQ(value(QStringLiteral("SELECT LAST_PRICE_LIST FROM TBL_DISTRIBS WHERE ID = 50")).asString(), QStringLiteral("new"));
    }
}

// Rows reach the database in blocks: whatever the number of lines around a block's size, every
// stored row keeps the id of its line and every value of its columns (empty texts as '', empty
// numbers as NULL).
TEST_F(PriceStepTest, RowsAroundTheBlockSizeKeepTheirLineIdsAndValues)
{
    makeLoader();
    addDistrib(50, QStringLiteral("X1"), QStringLiteral("Тест"));
    for (const int lines : {1, 49, 50, 51, 100, 137}) {
        // Every 7th line has no price and is not stored; odd lines leave the optional columns empty.
        QString text = QStringLiteral("#59\nNAME;PRICE1;CODE;UPAK;QNT;DOP_INFO;REGPRC\n");
        for (int k = 1; k <= lines; ++k) {
            const bool full = k % 2 == 0;
            text += QStringLiteral("%1;%2;%3;%4;%5;%6;%7\n")
                        .arg(k % 9 + 1)
                        .arg(k % 7 == 0 ? QStringLiteral("0") : QStringLiteral("%1.%2").arg(k).arg(k % 100, 2, 10, QLatin1Char('0')))
                        .arg(full ? QStringLiteral("К-%1").arg(k) : QString())
                        .arg(full ? QStringLiteral("уп") : QString())
                        .arg(full ? QString::number(k * 3) : QString())
                        .arg(full ? QStringLiteral("ж") : QString())
                        .arg(full ? QStringLiteral("%1.5").arg(k) : QString());
        }
        loader->ImportPriceFile(EncodeCp1251(text), QStringLiteral("X1"), QStringLiteral("list-%1").arg(lines));
        kit::fb::Transaction rd(dm->DBVelmora, kit::fb::Transaction::Read);
        const std::int64_t g = kit::fb::currentValue(rd, QStringLiteral("GEN_TBL_PRICE_LISTS_ID"));
        rd.commit();
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = 50")), lines - lines / 7)
            << lines << " lines";
        auto ds = dm->OpenQuery(QStringLiteral("SELECT ID, TRADE_NAME_ID, PRICE, CODE_DISTRIB, UPAK, BALANCE, DOP_INFO, "
                                               "DISTR_RPRICE FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = 50 ORDER BY ID"));
        int seen = 0;
        while (ds->next()) {
            const int k = int(ds->field(0).asInt64() - (g - lines));
            ++seen;
            ASSERT_TRUE(k >= 1 && k <= lines && k % 7 != 0) << lines << " lines: id of line " << k;
            const bool full = k % 2 == 0;
            EXPECT_EQ(ds->field(1).asInt(), k % 9 + 1) << lines << "/" << k;
            EXPECT_EQ(ds->field(2).asDecimal(), kit::Decimal::fromScaled(k * 100 + k % 100, 2)) << lines << "/" << k;
            EXPECT_EQ(ds->field(3).isNull() ? QStringLiteral("NULL") : ds->field(3).asString(),
                      full ? QStringLiteral("К-%1").arg(k) : QString())
                << lines << "/" << k;
            EXPECT_EQ(ds->field(4).isNull() ? QStringLiteral("NULL") : ds->field(4).asString(),
                      full ? QStringLiteral("уп") : QString());
            EXPECT_EQ(ds->field(5).isNull() ? -1 : ds->field(5).asInt(), full ? k * 3 : -1);
            EXPECT_EQ(ds->field(6).isNull() ? QStringLiteral("NULL") : ds->field(6).asString(),
                      full ? QStringLiteral("ж") : QString());
            EXPECT_EQ(ds->field(7).isNull() ? kit::Decimal::fromScaled(-1, 0) : ds->field(7).asDecimal(),
                      full ? kit::Decimal::fromScaled(k * 10 + 5, 1) : kit::Decimal::fromScaled(-1, 0));
        }
        EXPECT_EQ(seen, lines - lines / 7) << lines << " lines";
    }
}

// The offer statistics an order line stores (lowest, highest and mean price, how many offers and
// how many at each end, the distributors at the ends) come from the lists as they are when the
// line is typed: lists downloaded after start-up count, on this workplace and on another one
// that started before them, whose prices it read at its start.
TEST_F(PriceStepTest, OrderLineStatisticsCountTheListsDownloadedAfterStartUp)
{
    // Both workplaces start with no lists.
    prices->LoadLastPriceLists();
    TDM otherDm(cmd, dir.path());
    otherDm.connect();
    TCurrentOrder otherOrder(otherDm);
    otherOrder.LoadOrder(0, false);
    TDataPrices otherPrices(otherDm, otherOrder, ProgressSink{});
    otherPrices.LoadLastPriceLists();

    makeLoader().LoadPriceLists();
    ASSERT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();

    // A goods item that several distributors offer at different prices.
    const auto item = [this] {
        auto ds = dm->OpenQuery(QStringLiteral(
            "SELECT FIRST 1 P.TRADE_NAME_ID, P.FABR_NAME_ID FROM TBL_PRICE_LISTS P GROUP BY P.TRADE_NAME_ID, P.FABR_NAME_ID "
            "HAVING COUNT(DISTINCT P.DISTRIB_ID) > 1 AND MIN(P.PRICE) < MAX(P.PRICE) "
            "ORDER BY COUNT(*) DESC, P.TRADE_NAME_ID, P.FABR_NAME_ID"));
        return ds->next() ? std::make_pair(ds->field(0).asInt(), ds->field(1).asInt()) : std::make_pair(0, 0);
    }();
    ASSERT_GT(item.first, 0);
    const kit::fb::Params itemParams{{QStringLiteral("T"), item.first}, {QStringLiteral("F"), item.second}};
    const QString offers = QStringLiteral(
        "FROM TBL_PRICE_LISTS P JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
        "WHERE D.SERVER_ID IS NOT NULL AND P.TRADE_NAME_ID = :T AND P.FABR_NAME_ID = :F");
    // What the statistics must say, straight from the stored lists.
    const QString minPrice = value(QStringLiteral("SELECT MIN(P.PRICE) ") + offers, itemParams).asDecimal().toString();
    const QString maxPrice = value(QStringLiteral("SELECT MAX(P.PRICE) ") + offers, itemParams).asDecimal().toString();
    const kit::Decimal sum = value(QStringLiteral("SELECT SUM(P.PRICE) ") + offers, itemParams).asDecimal();
    const std::int64_t n = count(QStringLiteral("SELECT COUNT(*) ") + offers, itemParams);
    const std::int64_t atMin = count(QStringLiteral("SELECT COUNT(*) ") + offers
                                         + QStringLiteral(" AND P.PRICE = (SELECT MIN(P.PRICE) ") + offers + QLatin1Char(')'),
                                     itemParams);
    const std::int64_t atMax = count(QStringLiteral("SELECT COUNT(*) ") + offers
                                         + QStringLiteral(" AND P.PRICE = (SELECT MAX(P.PRICE) ") + offers + QLatin1Char(')'),
                                     itemParams);
    const std::int64_t minDistrib = count(QStringLiteral("SELECT FIRST 1 D.SERVER_ID ") + offers
                                              + QStringLiteral(" AND P.PRICE = (SELECT MIN(P.PRICE) ") + offers
                                              + QStringLiteral(") ORDER BY P.ID"),
                                          itemParams);
    const std::int64_t maxDistrib = count(QStringLiteral("SELECT FIRST 1 D.SERVER_ID ") + offers
                                              + QStringLiteral(" AND P.PRICE = (SELECT MAX(P.PRICE) ") + offers
                                              + QStringLiteral(") ORDER BY P.ID"),
                                          itemParams);
    ASSERT_GT(n, 1);

    // The clerk types a quantity in the consolidated row of the item's first offer.
    OrderOffer offer;
    {
        auto ds = dm->OpenQuery(QStringLiteral("SELECT FIRST 1 ID, DISTRIB_ID, PRICE, CODE_DISTRIB, TRADE_NAME, FABR_NAME "
                                               "FROM TBL_PRICE_CROSS WHERE TRADE_NAME_ID = :T AND FABR_NAME_ID = :F ORDER BY ID"),
                                false, itemParams);
        ASSERT_TRUE(ds->next());
        offer.id = ds->field(0).asInt64();
        offer.distribId = ds->field(1).asInt();
        offer.tradeNameId = item.first;
        offer.fabrNameId = item.second;
        offer.price = ds->field(2).asDecimal();
        offer.codeDistrib = ds->field(3).asString();
        offer.tradeName = ds->field(4).asString();
        offer.fabrName = ds->field(5).asString();
    }
    struct Workplace {
        const char* name;
        TDM& dm;
        TCurrentOrder& order;
        TDataPrices& prices;
        int point;
    };
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT) VALUES (2, 'Аптека 2')"));
    for (const Workplace& w : {Workplace{"this workplace", *dm, *order, *prices, 1},
                               Workplace{"a workplace started before the download", otherDm, otherOrder, otherPrices, 2}}) {
        if (&w.prices == &otherPrices)
            otherPrices.PriceCrossChanged();   // what the other workplace's event runs
        TOrderLines lines(w.dm, w.order, &w.prices);
        ASSERT_TRUE(lines.StoreText(offer, w.point, QStringLiteral("2"), true)) << w.name;
        dm->Tr->commitRetaining();
        auto ds = dm->OpenQuery(QStringLiteral("SELECT MIN_PRICE, MAX_PRICE, AVG_PRICE, COUNT_IN_PRICE, COUNT_MIN_PRICE, "
                                               "COUNT_MAX_PRICE, MIN_DISTRIB, MAX_DISTRIB FROM TBL_ZAKAZ_TOVARS "
                                               "WHERE ZAKAZ_ID = 0 AND ID_IN_PRICE_LIST = :ID AND POINT_ID = :P"),
                                false, {{QStringLiteral("ID"), qlonglong(offer.id)}, {QStringLiteral("P"), w.point}});
        ASSERT_TRUE(ds->next()) << w.name;
        EXPECT_EQ(ds->field(0).asDecimal().toString(), minPrice) << w.name;
        EXPECT_EQ(ds->field(1).asDecimal().toString(), maxPrice) << w.name;
        EXPECT_NEAR(ds->field(2).asDecimal().toDouble(), sum.toDouble() / double(n), 0.006) << w.name;
        EXPECT_EQ(ds->field(3).asInt64(), n) << w.name;
        EXPECT_EQ(ds->field(4).asInt64(), atMin) << w.name;
        EXPECT_EQ(ds->field(5).asInt64(), atMax) << w.name;
        EXPECT_EQ(ds->field(6).asInt64(), minDistrib) << w.name;
        EXPECT_EQ(ds->field(7).asInt64(), maxDistrib) << w.name;
    }
}

TEST_F(PriceStepTest, ShortRepliesMeanNothingNew)
{
    makeLoader().LoadPriceLists();
    const std::int64_t rows = count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS"));
    QStringList conf = sample_data::ConfigLines(distribs);
    conf.replaceInStrings(QStringLiteral("pD001=") + distribs[0].priceName, QStringLiteral("pD001=next"));
    writeConf(conf);
    serve(QStringLiteral("D001"), QStringLiteral("next.zip"), QByteArray(100, 'x'));   // exactly 100 bytes
    protocol.clear();
    makeLoader().LoadPriceLists();
    EXPECT_FALSE(loader->priceDataChanged());
    EXPECT_EQ(lastPriceOf(QStringLiteral("D001")), distribs[0].priceName);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")), rows);
    const qsizetype row = protocol.indexOf(QStringLiteral("0:") + MsgUpdatePriceOf + distribs[0].name);
    ASSERT_GE(row, 0) << protocol.join(u'\n').toStdString();
    EXPECT_EQ(protocol.mid(row + 1, 2), (QStringList{QStringLiteral("3:") + MsgStatusLoading, QStringLiteral("1:")}));
}

// A failed rebuild keeps the imported lists and their index (no list is downloaded again, no
// offer prices at 0) and leaves the rebuild mark set; the next run rebuilds first.
TEST_F(PriceStepTest, FailedRebuildKeepsTheListsAndTheMarkForTheNextRun)
{
    PriceStepHooks h;
    ServerAddressSettings addr;
    const QString host = sim.hostPort();
    h.scriptUrl = [addr, host](const QString& key) { return BuildScriptUrl(addr, host, key); };
    h.rebuildPriceCross = [] { throw ExchangeError(QStringLiteral("сбой")); };
    ProgressSink sink;
    sink.errorBox = [this](const QString& text) { boxes << text; };
    PriceListLoader failing(dm->DBVelmora, h, sink);
    failing.LoadPriceLists();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0], QStringLiteral("Ошибка при пересчете прайс-листов!\r\nсбой\r\nПовторите пожалуйста загрузку данных!"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DISTRIBS WHERE LAST_PRICE_LIST <> ''")), 3);
    EXPECT_GT(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")), 0);
    EXPECT_TRUE(price_cross_mark::isSet(dm->DBVelmora));

    // Nothing new on the server: the run rebuilds all the same, and clears the mark in the
    // rebuild's own transaction.
    const int requests = sim.requestCount(QStringLiteral("/client_scripts/version12/get_price.php"));
    makeLoader().LoadPriceLists();
    EXPECT_FALSE(price_cross_mark::isSet(dm->DBVelmora));
    EXPECT_EQ(sim.requestCount(QStringLiteral("/client_scripts/version12/get_price.php")), requests);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")));
}

TEST_F(PriceStepTest, NamesArrivingDuringTheStepRebuildEveryRow)
{
    // The first run knows only the new lists; names that arrive afterwards may complete lines of
    // any distributor, so that run checks every line.
    makeLoader().LoadPriceLists();
    EXPECT_EQ(targeted.size(), 1u);
    EXPECT_EQ(fullRebuilds, 0);

    QStringList conf = sample_data::ConfigLines(distribs);
    conf.replaceInStrings(QStringLiteral("pD001=") + distribs[0].priceName, QStringLiteral("pD001=second"));
    writeConf(conf);
    serve(QStringLiteral("D001"), QStringLiteral("second.txt"),
          sample_data::PriceFileBytes(options, distribs[0], options.linesPerList, 1));
    loadMissingNames = [this] {
        exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (99001, 99001, 'Новый')"));
    };
    targeted.clear();
    makeLoader().LoadPriceLists();
    EXPECT_TRUE(targeted.empty());
    EXPECT_EQ(fullRebuilds, 1);
}

// Old record versions the engine has removed so far, over every attachment (its garbage
// collector's included), read in a transaction of its own so that the figures are new.
std::int64_t removedVersions(kit::fb::Database& db)
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    const std::int64_t n = kit::fb::queryValue(tr, QStringLiteral(
        "SELECT COALESCE(SUM(R.MON$RECORD_PURGES + R.MON$RECORD_EXPUNGES), 0) FROM MON$ATTACHMENTS A "
        "JOIN MON$RECORD_STATS R ON R.MON$STAT_ID = A.MON$STAT_ID")).asInt64();
    tr.commit();
    return n;
}

TEST_F(PriceStepTest, ReplacedLinesAndRowsAreCollectedWhileTheProgramRuns)
{
    // The first update, then the program reads through the data module's transaction as its
    // windows do (the order was reloaded by the rebuild already).
    makeLoader().LoadPriceLists();
    ASSERT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    std::int64_t replaced = 0;
    for (const auto& d : distribs)
        replaced += rowsOf(d.code);
    ASSERT_GT(replaced, 4000);
    ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), replaced);

    // The next update replaces every list and its consolidated rows.
    QStringList conf = sample_data::ConfigLines(distribs);
    for (const auto& d : distribs) {
        const QString name = QStringLiteral("next_") + d.code;
        conf.replaceInStrings(QStringLiteral("p%1=%2").arg(d.code, d.priceName), QStringLiteral("p%1=%2").arg(d.code, name));
        serve(d.code, name + QStringLiteral(".txt"), sample_data::PriceFileBytes(options, d, options.linesPerList, 1));
    }
    writeConf(conf);
    const std::int64_t before = removedVersions(dm->DBVelmora);
    makeLoader().LoadPriceLists();
    ASSERT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    for (const auto& d : distribs)
        EXPECT_EQ(lastPriceOf(d.code), QStringLiteral("next_") + d.code);
    // No transaction of the step kept the replaced lines: the step's own reading of them after
    // the lists were taken in removed them.
    EXPECT_GE(removedVersions(dm->DBVelmora) - before, replaced);

    // The program goes on reading through the data module's transaction; a reader of the
    // consolidated rows removes the rows the rebuild replaced, which a transaction kept open
    // (retaining) since the rebuild would keep for the rest of the day.
    EXPECT_EQ(value(QStringLiteral("SELECT 1 FROM RDB$DATABASE")).asInt(), 1);
    {
        kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
        EXPECT_EQ(kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")).asInt64(),
                  count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")));
        tr.commit();
    }
    EXPECT_GE(removedVersions(dm->DBVelmora) - before, 2 * replaced);
}

} // namespace
