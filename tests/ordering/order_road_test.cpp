// The road of one order through the program's own code: price lists downloaded from the
// loopback platform server (sample data), the consolidated price rows rebuilt, quantities typed
// for offers of two distributors through the order-line service, both parts handed to the
// recording connector library, the lines archived under the numbers the distributors gave and
// the order copies posted to the platform server.
#include "test_paths.h"
#include "ordering_fixture.h"

#include "core/CurrentOrder.h"
#include "exchange/ProgramUpdateSteps.h"
#include "exchange/ServerAddress.h"
#include "exchange/UDataConnect.h"
#include "ordering/OrderLines.h"
#include "ordering/UDataPrices.h"
#include "sample-data/sample_data.h"

using namespace ordertest;

namespace {

// Runs the program's own pieces end to end against a loopback simulator. SetUp builds the order,
// the price service, the connection and the update steps over one shared database. LoadPriceLists
// fills the price tables and calls back into the hooks, offerOf turns a rebuilt row into an offer,
// and StoreText writes that offer as an order line. A sender then loads the lines and hands them
// to a connector. Prices must be loaded before quantities are typed, and loadOrder must follow the
// typing. Results are read in three places: the connector's call log, the database rows and the
// simulator's journal.
struct NoLostLines : ILostLinesView {
    int shown = 0;
    void ShowLostLines(const std::vector<LostLine>&) override { ++shown; }
};

// Owns the objects that refer to one another, so they are built in dependency order in SetUp and
// released in the reverse order in TearDown.
class OrderRoad : public OrderingTest {
protected:
    void SetUp() override
    {
        OrderingTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. Without this check
        // the code below would go on with a fixture that is not ready.
        if (HasFatalFailure())
            return;
        order = std::make_unique<TCurrentOrder>(*dm);
        order->setLostLinesView(&lost);
        prices = std::make_unique<TDataPrices>(*dm, *order, ProgressSink{});

        // The platform serves three distributors' price lists besides the order-copy script.
        options.distributors = 3;
        options.linesPerList = 300;
        options.tradeNames = 120;
        options.producers = 30;
        // The folder is written first because loadRoutes reads it. The order-copy route is added
        // afterwards, on top of the routes the folder gave.
        const QString simDir = QDir(programDir).filePath(QStringLiteral("sim"));
        QString error;
        ASSERT_TRUE(sample_data::WriteSimulatorFolder(simDir, options, &error)) << error.toStdString();
        ASSERT_TRUE(sim.loadRoutes(simDir, &error)) << error.toStdString();
        platform_sim::addOrderCopyRoute(sim);
        // The name dictionaries come from the same options as the served lists. Changing the
        // options after this point would set the two apart.
        sample_data::FillNameDictionaries(dm->DBVelmora, options);

        ConnectEnvironment env;
        // A local copy, captured by value below, because the addressing function can be called
        // after SetUp has returned.
        const QString host = sim.hostPort();
        env.store = dm.get();
        env.addressing = [host] {
            ServerAddressSettings a;
            // Every host points at the simulator, so the lookup, the default, the web and the test
            // address all stay on the loopback.
            a.lookupServer = host;
            a.defaultHost = host;
            a.webHost = host;
            a.testHost = host;
            a.userCode = QStringLiteral("APT-01");
            a.installationKey = 4242;
            return a;
        };
        env.db = &dm->DBVelmora;
        connect = std::make_unique<TmdConnect>(env);
        ProgramStepHooks hooks;
        // The hooks capture this and go through prices, so steps must not run once prices has been
        // reset.
        hooks.rebuildPriceCross = [this] {
            ++rebuilds;
            prices->MakePriceCross();
        };
        hooks.priceFileImported = [this] { prices->PriceListTakenIn(); };
        ProgressSink sink;
        // Error boxes are collected as text instead of being shown. An empty list therefore means
        // that the update steps reported no error.
        sink.errorBox = [this](const QString& text) { boxes << text; };
        steps = std::make_unique<ProgramUpdateSteps>(*connect, dm->DBVelmora, sink, hooks);
    }

    void TearDown() override
    {
        // The steps use connect and, through the hooks, prices; prices was built on order, and
        // order on dm. They are released here because the unique_ptr members would otherwise
        // outlive the base TearDown.
        steps.reset();
        connect.reset();
        prices.reset();
        order.reset();
        OrderingTest::TearDown();
    }

    // The first consolidated price row of the distributor, as the price-list window offers it.
    OrderOffer offerOf(std::int64_t distribId)
    {
        // Commits the work done so far and keeps the transaction usable for the queries that
        // follow.
        dm->Tr->commitRetaining();
        OrderOffer o;
        // MIN makes the choice repeatable. For a distributor without price rows it gives NULL and
        // not an empty result, so the first test checks the offer before using it.
        o.id = value(QStringLiteral("SELECT MIN(ID) FROM TBL_PRICE_CROSS WHERE DISTRIB_ID = :D"),
                     {{QStringLiteral("D"), kit::fb::Value(static_cast<long long>(distribId))}})
                   .asInt64();
        const kit::fb::Params row{{QStringLiteral("ID"), kit::fb::Value(static_cast<long long>(o.id))}};
        // A column name cannot be an SQL parameter, so it is put into the text. Only the fixed
        // names below are passed, while the row ID stays a bound parameter.
        auto column = [&](const char* name) {
            return value(QStringLiteral("SELECT %1 FROM TBL_PRICE_CROSS WHERE ID = :ID").arg(QLatin1String(name)), row);
        };
        o.distribId = column("DISTRIB_ID").asInt();
        o.tradeNameId = column("TRADE_NAME_ID").asInt();
        o.fabrNameId = column("FABR_NAME_ID").asInt();
        o.price = column("PRICE").asDecimal();
        o.codeDistrib = column("CODE_DISTRIB").asString();
        o.tradeName = column("TRADE_NAME").asString();
        o.fabrName = column("FABR_NAME").asString();
        return o;
    }

    // Reads one integer from any query, not only from COUNT(*). The tests also use it for IDs and
    // for single columns such as COUNT_ZAKAZ.
    std::int64_t count(const QString& sql, const kit::fb::Params& params = {}) { return value(sql, params).asInt64(); }

    // Keeps the journal's order, so index 0 is the copy of the part that was sent first.
    QList<platform_sim::RecordedRequest> copies() const
    {
        QList<platform_sim::RecordedRequest> result;
        for (const auto& r : sim.journal())
            if (r.path == platform_sim::OrderCopyPath)
                result << r;
        return result;
    }

    // Declared before order, which holds its address, so it is destroyed after order.
    NoLostLines lost;
    std::unique_ptr<TCurrentOrder> order;
    std::unique_ptr<TDataPrices> prices;
    sample_data::Options options;
    std::unique_ptr<TmdConnect> connect;
    std::unique_ptr<ProgramUpdateSteps> steps;
    QStringList boxes;
    // Counts the calls of the rebuild hook, not the lists that were imported.
    int rebuilds = 0;
};

// The stages build on one another: the IDs and offers read in one are the expected values of the
// next. ASSERT is used where going on would index or dereference a wrong result.
TEST_F(OrderRoad, TypedQuantitiesReachTheDistributorsTheArchiveAndThePlatform)
{
    // 1. The price lists arrive and the consolidated rows are rebuilt from them.
    steps->LoadPriceLists();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    EXPECT_TRUE(connect->PriceDataChanged);
    // Three lists are downloaded but the consolidated rows are rebuilt once, so the rebuild
    // belongs to the whole load and not to a single list.
    EXPECT_EQ(rebuilds, 1);
    const std::int64_t priceLines = count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS"));
    ASSERT_GT(priceLines, 0);
    // Consolidation keeps one row for each price line; it neither merges nor drops lines.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), priceLines);

    // Two distributors of the downloaded directory; their connector library is the recording one.
    const std::int64_t alpha = count(QStringLiteral("SELECT ID FROM TBL_DISTRIBS WHERE DISTRIB_CODE = 'D001'"));
    const std::int64_t beta = count(QStringLiteral("SELECT ID FROM TBL_DISTRIBS WHERE DISTRIB_CODE = 'D002'"));
    ASSERT_NE(alpha, beta);
    // The downloaded directory names another connector, so the name is replaced after the load and
    // before the first sending.
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET SEND_ORDER_DLL = 'RecordingConnector' WHERE ID IN (:A, :B)"),
         {{QStringLiteral("A"), kit::fb::Value(static_cast<long long>(alpha))},
          {QStringLiteral("B"), kit::fb::Value(static_cast<long long>(beta))}});

    // 2. Quantities typed for one offer of each at point 1.
    const OrderOffer a = offerOf(alpha);
    const OrderOffer b = offerOf(beta);
    // Confirms that offerOf found a real row of the right distributor, since the later comparisons
    // rest on these two offers.
    ASSERT_EQ(a.distribId, alpha);
    ASSERT_EQ(b.distribId, beta);
    ASSERT_FALSE(a.tradeName.isEmpty());
    TOrderLines lines(*dm, *order, prices.get());
    // A number written as a word is refused, and the caller learns it from the false result.
    EXPECT_FALSE(lines.StoreText(a, 1, QStringLiteral("три"), true));
    ASSERT_TRUE(lines.StoreText(a, 1, QStringLiteral("3"), true));
    ASSERT_TRUE(lines.StoreText(b, 1, QStringLiteral("2"), false));
    EXPECT_EQ(lost.shown, 0);
    // ZAKAZ_ID 0 marks a line of the current order. Two offers at one point make two lines.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 2);

    // 3. Both parts go through the recording library, which accepts them with its numbers.
    script("accept 8101\naccept 8102\n");
    // One sender serves both parts. The scripted answers are used up in turn, so alpha gets 8101
    // and beta 8102.
    ordering::OrderSender sender(context());
    sender.loadOrder();
    ASSERT_EQ(sender.lines().size(), 2u);
    EXPECT_EQ(sender.SendOrders(alpha, 1, QStringLiteral("Первая часть")), 8101);
    EXPECT_EQ(sender.lastError(), QString());
    EXPECT_TRUE(sender.lastWarnings().isEmpty()) << sender.lastWarnings().join(u'\n').toStdString();
    EXPECT_EQ(sender.SendOrders(beta, 1, QString()), 8102);
    EXPECT_EQ(sender.lastError(), QString());
    EXPECT_TRUE(sender.lastWarnings().isEmpty()) << sender.lastWarnings().join(u'\n').toStdString();

    QList<QStringList> sentLines;
    for (const QStringList& c : calls())
        if (c.first() == QLatin1String("AddLineOrder"))
            sentLines << c.mid(1);
    // Builds the arguments AddLineOrder should have received. The price is text with a dot and two
    // decimals, whatever the number of decimals stored.
    auto sentAs = [](const OrderOffer& o, const char* quantity) {
        return QStringList{o.codeDistrib, o.tradeName, o.fabrName, QString::fromLatin1(quantity),
                           o.price.toString(QLatin1Char('.'), 2)};
    };
    EXPECT_EQ(sentLines, (QList<QStringList>{sentAs(a, "3"), sentAs(b, "2")}));

    // 4. The lines are archived under the numbers given, with what was typed.
    struct Archived {
        // Refers to the offers a and b, which live to the end of the test.
        const OrderOffer& offer;
        int number;
        int quantity;
    } archived[] = {{a, 8101, 3}, {b, 8102, 2}};
    for (const Archived& x : archived) {
        SCOPED_TRACE(x.number);
        const kit::fb::Params p{{QStringLiteral("N"), kit::fb::Value(x.number)}};
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = :N"), p), 1);
        // The archived line still points at the consolidated row it was typed from.
        EXPECT_EQ(count(QStringLiteral("SELECT ID_IN_PRICE_LIST FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = :N"), p), x.offer.id);
        EXPECT_EQ(count(QStringLiteral("SELECT DISTRIB_ID FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = :N"), p), x.offer.distribId);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT_ZAKAZ FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = :N"), p), x.quantity);
        EXPECT_EQ(value(QStringLiteral("SELECT PRICE_ZAKAZ FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = :N"), p).asDecimal(),
                  x.offer.price);
        EXPECT_FALSE(value(QStringLiteral("SELECT DATA_TIME_SEND FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = :N"), p).isNull());
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 0);

    // 5. Each part's copy was posted to the platform server.
    const QList<platform_sim::RecordedRequest> posted = copies();
    // ASSERT, because the loop below indexes both copies.
    ASSERT_EQ(posted.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(archived[i].number);
        const QString number = QString::number(archived[i].number);
        EXPECT_EQ(posted[i].queryValue(QStringLiteral("zakaz_id")), number);
        EXPECT_EQ(posted[i].queryValue(QStringLiteral("user_code")), QStringLiteral("APT-01"));
        // The copy carries the platform's number for the point, 501, and not the local point
        // number 1.
        EXPECT_EQ(posted[i].queryValue(QStringLiteral("point_id")), QStringLiteral("501"));
        const platform_sim::Part* part = posted[i].part(QStringLiteral("XMLZakazData"));
        ASSERT_NE(part, nullptr);
        const QString xml = DecodeCp1251(part->bytes);
        EXPECT_TRUE(xml.contains(QStringLiteral("ZAKAZ_ID=\"%1\"").arg(number))) << xml.left(300).toStdString();
        EXPECT_TRUE(xml.contains(QStringLiteral("<ID_IN_PRICE_LIST>%1</ID_IN_PRICE_LIST>").arg(archived[i].offer.id)))
            << xml.toStdString();
        EXPECT_TRUE(xml.contains(QStringLiteral("<COUNT_ZAKAZ>%1</COUNT_ZAKAZ>").arg(archived[i].quantity)));
        // Each part has one line, so a second one would mean that the other distributor's line had
        // got into the copy.
        EXPECT_FALSE(xml.contains(QStringLiteral("<Line_2>")));
    }

    // 6. Sending again sends nothing: no line is left in the current order.
    ASSERT_EQ(callNames().count(QStringLiteral("SendOrderToDistrib")), 2);
    // A fresh sender reads the order from the database again, so the empty result does not rest on
    // what the first sender remembers.
    ordering::OrderSender again(context());
    again.loadOrder();
    EXPECT_TRUE(again.lines().empty());
    for (std::int64_t distrib : {alpha, beta}) {
        EXPECT_EQ(again.SendOrders(distrib, 1, QString()), 0);
        EXPECT_EQ(again.lastError(), ordering::MsgNoLines);
    }
    EXPECT_EQ(callNames().count(QStringLiteral("SendOrderToDistrib")), 2);
    EXPECT_EQ(copies().size(), 2);
}

// The demonstration road: the sample distributors' own connector sends each part to the
// platform simulator's order script, which registers it under the next number; the client's
// connection test is answered, and the order copies and the parts land in the journal.
TEST_F(OrderRoad, DemoConnectorRegistersEachPartWithThePlatformSimulator)
{
    // Numbering starts at 5001, so the two parts below get 5001 and 5002.
    platform_sim::addDistributorOrderRoute(sim, 5001);
    platform_sim::addConnectionTestRoute(sim);
    // The connector must lie in the program folder before a part is sent. The directory stores the
    // name with .dll, while the file used here ends in .so.
    ASSERT_TRUE(QFile::copy((testpaths::binaryDir() + QStringLiteral("/DemoConnector.so")),
                            QDir(programDir).filePath(QStringLiteral("DemoConnector.so"))));
    // The platform host the pharmacy uses is the simulator (as in the demo), a closed port the
    // other choice.
    const QString closedHost = QStringLiteral("127.0.0.1:%1").arg(platform_sim::Simulator::closedPort());
    SettingsEnvironment env;
    env.programDir = programDir;
    env.computerName = QStringLiteral("KASSA");
    env.serverHosts = {sim.hostPort(), closedHost};
    env.mailHost = QStringLiteral("mail.host");
    // Replaces the fixture's settings before any sender is built, because the senders take their
    // context afterwards.
    settings = std::make_unique<ProgramSettings>(env);
    settings->load(store);
    setParam("ServerAddress", sim.hostPort());
    EXPECT_TRUE(connect->TestConnection());

    steps->LoadPriceLists();
    ASSERT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    // The downloaded directory names the demonstration connector for every distributor.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DISTRIBS WHERE SEND_ORDER_DLL = 'DemoConnector.dll'")),
              options.distributors);
    const std::int64_t alpha = count(QStringLiteral("SELECT ID FROM TBL_DISTRIBS WHERE DISTRIB_CODE = 'D001'"));
    const std::int64_t beta = count(QStringLiteral("SELECT ID FROM TBL_DISTRIBS WHERE DISTRIB_CODE = 'D002'"));
    const OrderOffer a = offerOf(alpha);
    const OrderOffer b = offerOf(beta);
    TOrderLines lines(*dm, *order, prices.get());
    ASSERT_TRUE(lines.StoreText(a, 1, QStringLiteral("4"), true));
    ASSERT_TRUE(lines.StoreText(b, 1, QStringLiteral("1"), false));

    ordering::OrderSender sender(context());
    sender.loadOrder();
    EXPECT_EQ(sender.SendOrders(alpha, 1, QStringLiteral("Срочно")), 5001) << sender.lastError().toStdString();
    EXPECT_EQ(sender.SendOrders(beta, 1, QString()), 5002) << sender.lastError().toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID IN (5001, 5002)")), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 0);

    QList<platform_sim::RecordedRequest> parts;
    for (const auto& r : sim.journal())
        if (r.path == platform_sim::DistributorOrderPath)
            parts << r;
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].queryValue(QStringLiteral("distrib_code")), QStringLiteral("D001"));
    EXPECT_EQ(parts[1].queryValue(QStringLiteral("distrib_code")), QStringLiteral("D002"));
    // The body arrives as cp1251 bytes and must be decoded before it is compared with Cyrillic
    // text.
    const QString first = DecodeCp1251(parts[0].body);
    EXPECT_TRUE(first.contains(QStringLiteral("comment=Срочно\r\n"))) << first.toStdString();
    // The fields are separated by tabs, and the bare 4 between %3 and %4 is the typed quantity.
    // The four-argument arg() fills the places in one pass, so a percent sign inside a name is not
    // substituted again.
    EXPECT_TRUE(first.contains(QStringLiteral("line=%1\t%2\t%3\t4\t%4\r\n")
                                   .arg(a.codeDistrib, a.tradeName, a.fabrName, a.price.toString(QLatin1Char('.'), 2))))
        << first.toStdString();
    EXPECT_EQ(copies().size(), 2);

    // A refused part keeps its lines and says why, in Russian.
    ASSERT_TRUE(lines.StoreText(a, 1, QStringLiteral("2"), true));
    // The address is switched before the new sender is built. The ASSERT then makes sure that the
    // setting took, so a failed sending can be put down to the closed port.
    setParam("ServerAddress", closedHost);
    ASSERT_EQ(settings->value(settings::Params, QStringLiteral("ServerAddress")), closedHost);
    ordering::OrderSender offline(context());
    offline.loadOrder();
    EXPECT_EQ(offline.SendOrders(alpha, 1, QString()), 0);
    EXPECT_EQ(offline.lastError(), ordering::MsgNoConnection);
    // Only the newly typed line is in the current order; the two earlier ones keep their numbers
    // 5001 and 5002.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 1);
}

}  // namespace
