// The assortment calculations and window on stock written the way the program writes it:
// invoices typed and posted, sales made at the cash register, and the reference catalogue's ids
// of the stock lines written by the goods mapping the server answers to the goods upload. Before
// that answer the calculations do not know a good; the tests show what they do then.
#include "exchange/transport_fixture.h"
#include "ordering/ordering_windows_fixture.h"
#include "program_stock.h"

#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/fb/database.h"
#include "kit/text/dates.h"
#include "kit/ui/prompt.h"
#include "ordering/AssortCalc.h"
#include "ordering/FormSructAssort.h"
#include "platform-sim/simulator.h"

#include <QBarSet>
#include <QCheckBox>
#include <QChartView>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QRegularExpression>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>

using kit::Decimal;
using platform_sim::Reply;

namespace {

QString u(const char* s)
{
    return QString::fromUtf8(s);
}

Decimal d(const char* s)
{
    return *Decimal::tryParse(QString::fromLatin1(s));
}

const QString MappingScript = QStringLiteral("/client_scripts/version12/load_sales_by_point.php");
const QString UploadScript = QStringLiteral("/client_scripts/version10/vla_save_sales_list.php");

// One line of an invoice: the test's key, the invoice's trade name and producer, the quantity
// received and the prices.
struct Line {
    std::int64_t key = 0;
    int trade = 0;
    int fabr = 0;
    const char* qnt = "1";
    const char* distr = "10";
    const char* rozn = "12.5";
};

class AssortStockTest : public ordtest::OrderingTest {
protected:
    // The whole database: the triggers keep the stock lines' balances as checks close.
    QString databaseTemplate() const override { return dbtest::fullDatabase(); }

    void SetUp() override
    {
        OrderingTest::SetUp();
        ASSERT_TRUE(dm);
        // Points: 1 the default storage (server point 10), 2 another one.
        exec(QStringLiteral("UPDATE TBL_TORG_POINTS SET SERVER_POINT_ID = ID * 10"));
        today = value(QStringLiteral("SELECT CURRENT_DATE FROM RDB$DATABASE")).asDate();
        names(100, u("Аспирин"), 200, u("Байер"));
        names(101, u("Бинт"), 201, u("Стерилайн"));
        names(102, u("Вата"), 202, u("Хлопок"));
        dm->Tr->commitRetaining();
        writer = std::make_unique<stocktest::ProgramStock>(dm->DBVelmora);

        ASSERT_TRUE(sim.start());
        UseQuietTransport(sim.hostPort(), 3000);
        sim.route(QStringLiteral("/get_host.php"), Reply::text(sim.hostPort()));
        addr.lookupServer = sim.hostPort();
        addr.defaultHost = sim.hostPort();
        addr.webHost = sim.hostPort();
        addr.userCode = QStringLiteral("7001");
        addr.installationKey = 42;
        ConnectEnvironment env;
        env.addressing = [this] { return addr; };
        env.db = &dm->DBVelmora;
        env.pointCode = [] { return QStringLiteral("10"); };
        connect = std::make_unique<TmdConnect>(env);
    }
    void TearDown() override
    {
        connect.reset();
        SetTransportHooks({});
        sim.stop();
        writer.reset();
        OrderingTest::TearDown();
    }

    void names(int trade, const QString& tn, int fabr, const QString& fn)
    {
        exec(QStringLiteral("UPDATE OR INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (:ID, :ID, :N) MATCHING (ID)"),
             {{QStringLiteral("ID"), trade}, {QStringLiteral("N"), tn}});
        exec(QStringLiteral("UPDATE OR INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (:ID, :ID, :N) MATCHING (ID)"),
             {{QStringLiteral("ID"), fabr}, {QStringLiteral("N"), fn}});
    }
    // A distributor's invoice of a storage dated `daysAgo` days before today, typed line by line
    // and posted (state 3) or only saved (state 2).
    void invoice(int key, int storage, int daysAgo, const std::vector<Line>& lines, int state = 3)
    {
        stocktest::InvoiceEntry e;
        e.key = key;
        e.number = QStringLiteral("П-%1").arg(key);
        e.day = today.addDays(-daysAgo);
        e.storage = storage;
        e.state = state;
        e.distrib = 1;
        for (const Line& l : lines) {
            stocktest::StockLineEntry s;
            s.key = l.key;
            s.trade = l.trade;
            s.fabr = l.fabr;
            s.qnt = d(l.qnt);
            s.priceDistr = d(l.distr);
            s.priceRozn = d(l.rozn);
            e.lines.push_back(s);
        }
        dm->Tr->commitRetaining();
        writer->write(e);
    }
    // One check of one line sold from the stock line `line` (the test's key) `daysAgo` days
    // before today: closed at the register (state 3), left open there (1), paid by `pay`.
    void sale(std::int64_t line, int daysAgo, const char* qnt, const char* price = "12.5", int state = 3, int pay = 1,
              int storage = 1)
    {
        stocktest::SaleEntry s;
        s.when = QDateTime(today.addDays(-daysAgo), QTime(12, 0));
        s.state = state;
        s.typePay = pay;
        s.storage = storage;
        s.picks.push_back({writer->lineIds.at(line), d(qnt), d(price)});
        dm->Tr->commitRetaining();
        writer->sell(s);
    }
    // The server's answer to the goods upload, read by the program: each pair of the invoices'
    // ids matched with the same ids of the reference catalogue.
    void mappingReply(const std::vector<std::pair<int, int>>& pairs)
    {
        QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?><root>");
        for (const auto& [trade, fabr] : pairs)
            xml += QStringLiteral("<item><TRADE_NAME_ID>%1</TRADE_NAME_ID><FABR_NAME_ID>%2</FABR_NAME_ID>"
                                  "<ORIGINAL_TRADE_NAME_ID>%1</ORIGINAL_TRADE_NAME_ID>"
                                  "<ORIGINAL_FABR_NAME_ID>%2</ORIGINAL_FABR_NAME_ID></item>")
                       .arg(trade)
                       .arg(fabr);
        sim.route(MappingScript, Reply::xml(xml + QStringLiteral("</root>")));
    }
    void matchGoods(const std::vector<std::pair<int, int>>& pairs)
    {
        mappingReply(pairs);
        dm->Tr->commitRetaining();
        ASSERT_TRUE(connect->LoadSalesMapping(10, kit::formatIsoDate(today)));
    }
    void structRow(int id, int trade, int fabr, int min = 0, int max = 0, int enable = 1)
    {
        exec(QStringLiteral("INSERT INTO TBL_STRUCT_ASSORT (ID, TRADE_NAME_ID, PRODUCER_ID, BALANCE_MIN, BALANCE_MAX, ENABLE) "
                            "VALUES (:ID, :T, :F, :MIN, :MAX, :E)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("T"), trade}, {QStringLiteral("F"), fabr},
              {QStringLiteral("MIN"), min}, {QStringLiteral("MAX"), max}, {QStringLiteral("E"), enable}});
    }
    QString text(const QString& sql, const kit::fb::Params& params = {}) { return value(sql, params).asString(); }
    Decimal balance(std::int64_t line)
    {
        return value(QStringLiteral("SELECT QNT_BALANCE FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                     {{QStringLiteral("ID"), qlonglong(writer->lineIds.at(line))}})
            .asDecimal();
    }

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
    std::unique_ptr<stocktest::ProgramStock> writer;
    platform_sim::Simulator sim;
    ServerAddressSettings addr;
    std::unique_ptr<TmdConnect> connect;
    int currentOrderOpened = 0;
    QList<bool> panel;
    QStringList protocolRows;
    QList<QDate> uploads;
};

// --- need of a storage ---------------------------------------------------------------------------

TEST_F(AssortStockTest, NeedOfAStorageFromItsOwnSales)
{
    invoice(1, 1, 40, {{11, 100, 200, "23"}});
    invoice(2, 2, 40, {{21, 100, 200, "6"}});
    // Storage 1 sold 10 in the last 20 days; an older sale, a check still open at the register
    // and a sale paid otherwise are not copied, and with them its stock is gone. Storage 2 sold
    // 4 and keeps 2.
    for (int i = 1; i <= 10; ++i)
        sale(11, i, "1");
    sale(11, 25, "3");
    sale(11, 2, "5", "12.5", 1);
    sale(11, 2, "5", "12.5", 3, 3);
    sale(21, 3, "4", "12.5", 3, 1, 2);
    matchGoods({{100, 200}});
    ASSERT_EQ(balance(11), d("0"));
    ASSERT_EQ(balance(21), d("2"));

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

    // Five received today (and matched by the next upload) cover the need of 5.
    invoice(3, 1, 0, {{12, 100, 200, "5"}});
    matchGoods({{100, 200}});
    assort::CalcNeed(dm->DBVelmora, {false, 20, 7, 1});
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ANALIZ_SALES WHERE POINT_ID = 1")), 0);

    // A point without copied sales gets no rows and divides by nothing.
    EXPECT_NO_THROW(assort::CalcNeed(dm->DBVelmora, {false, 20, 7, 3}));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ANALIZ_SALES WHERE POINT_ID = 3")), 0);
}

TEST_F(AssortStockTest, NeedVariationIsOfEachTradeNamesDaysAndEvenSalesAreX)
{
    invoice(1, 1, 40, {{11, 100, 200, "6"}, {12, 100, 201, "4"}, {13, 101, 201, "42"}});
    sale(11, 1, "6");
    sale(12, 1, "4");
    // Бинт sells 2 every day of the period, today included; every stock line is sold out.
    for (int day = 0; day <= 20; ++day)
        sale(13, day, "2");
    matchGoods({{100, 200}, {100, 201}, {101, 201}});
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

// --- turnover analysis -------------------------------------------------------------------------------

TEST_F(AssortStockTest, TurnoverAnalysisOfTheEnabledRows)
{
    // 10 came in long ago into the default storage, 2 of them sold before the period (a check
    // still open at the register then does not count); in the period of 5 days: day 1 sold 1
    // and a receipt of 4, day 3 sold 2.
    invoice(1, 1, 30, {{11, 100, 200, "10", "10", "12.5"}});
    // Another storage's stock and sales do not count for the default storage.
    invoice(3, 2, 5, {{5, 100, 200, "100"}});
    invoice(2, 1, 5, {{12, 100, 200, "4", "11", "14.5"}});
    // Invoices not posted are no stock: not before the period, not on its days.
    invoice(4, 1, 30, {{6, 100, 200, "40"}}, 2);
    invoice(5, 1, 4, {{7, 100, 200, "25"}}, 2);
    sale(11, 10, "2");
    sale(11, 9, "3", "12.5", 1);
    sale(11, 5, "1");
    sale(12, 3, "2");
    sale(5, 2, "50", "12.5", 3, 1, 2);
    matchGoods({{100, 200}});
    structRow(1, 100, 200);
    structRow(2, 101, 201);              // no invoice line: not analysed
    structRow(3, 102, 202, 0, 0, 0);     // excluded
    exec(QStringLiteral("UPDATE TBL_STRUCT_ASSORT SET QNT_NEED_ANALIZ = 7 WHERE ID = 2"));

    std::vector<std::pair<int, int>> calls;
    assort::Analyze(dm->DBVelmora, {5, 7}, [&](int max, int curr) { calls.emplace_back(max, curr); });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{2, 1}}));
    // Stock 8, then 11, 11, 9, 9, 9: five days in stock; average 5.5 + 11 + 9 + 4.5 + 9 = 39 / 4
    // = 9.75; sold 3: turnover 9.75 * 5 / 3 = 16.25 days, 3 / 9.75 = 0.3077 times; 0.6 a day;
    // need 4.2 below the balance of 6 (10 - 2 - 3 held by the open check - 1, and 4 - 2):
    // nothing. Margin of the newest posted line 14.5 - 11.
    EXPECT_EQ(text(QStringLiteral("SELECT DAYS_OF_SALE || '/' || AVG_STORE || '/' || TURNOVER_DAYS || '/' || TURNOVER_COUNT "
                                  "|| '/' || AVG_OUT || '/' || QNT_NEED_ANALIZ || '/' || WALRUS || '/' || PROFIT_ITEM "
                                  "FROM TBL_STRUCT_ASSORT WHERE ID = 1")),
              QStringLiteral("5/9.7500/16.2500/0.3077/0.6000/0.0000/3.5000/1.0770"));
    EXPECT_EQ(text(QStringLiteral("SELECT DAYS_OF_SALE || '/' || QNT_NEED_ANALIZ FROM TBL_STRUCT_ASSORT WHERE ID = 2")),
              QStringLiteral("0/0.0000"));

    // Thirty days of stock: 18 - 6 = 12.
    assort::Analyze(dm->DBVelmora, {5, 30});
    EXPECT_EQ(count(QStringLiteral("SELECT QNT_NEED_ANALIZ FROM TBL_STRUCT_ASSORT WHERE ID = 1")), 12);
}

// --- ABC / XYZ -------------------------------------------------------------------------------------

TEST_F(AssortStockTest, XyzTellsEvenDemandFromLumpyDemand)
{
    invoice(1, 1, 30, {{11, 100, 200, "100"}, {12, 101, 201, "200"}, {13, 102, 202, "100"}});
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
    matchGoods({{100, 200}, {101, 201}, {102, 202}});
    assort::AbcAnalysis(dm->DBVelmora, today.addDays(-10), today.addDays(-1));
    EXPECT_EQ(text(QStringLiteral("SELECT LIST(GROUP_XYZ, '') FROM (SELECT GROUP_XYZ FROM TBL_STRUCT_ASSORT ORDER BY ID)")),
              QStringLiteral("XYZ"));
}

TEST_F(AssortStockTest, AbcGroupsByQuantitySumAndMargin)
{
    names(103, u("Йод"), 203, u("Фарм"));
    invoice(1, 1, 30, {{11, 100, 200, "100", "0.5", "1"}, {12, 101, 201, "100", "5", "10"},
                       {13, 102, 202, "100", "4", "5"}, {14, 103, 203, "10"}});
    // Yesterday, 30 lines: 20 units of 100 at 1, 6 of 101 at 10, 4 of 102 at 5.
    for (int i = 0; i < 20; ++i)
        sale(11, 1, "1", "1");
    for (int i = 0; i < 6; ++i)
        sale(12, 1, "1", "10");
    for (int i = 0; i < 4; ++i)
        sale(13, 1, "1", "5");
    // Йод sold only long before.
    sale(14, 20, "1");
    matchGoods({{100, 200}, {101, 201}, {102, 202}, {103, 203}});
    structRow(1, 100, 200);
    structRow(2, 101, 201);
    structRow(3, 102, 202);
    structRow(4, 101, 202);   // a second producer of the same trade name gets its letters too
    structRow(5, 103, 203);
    const auto groups = [this](int id) {
        return text(QStringLiteral("SELECT GROUP_QNT_A || GROUP_SUMM_A || GROUP_MARGIN_A || GROUP_XYZ FROM TBL_STRUCT_ASSORT "
                                   "WHERE ID = :ID"),
                    {{QStringLiteral("ID"), id}});
    };
    // The only name of its day is in group C by every measure.
    assort::AbcAnalysis(dm->DBVelmora, today.addDays(-20), today.addDays(-20));
    EXPECT_EQ(groups(5), QStringLiteral("CCCX"));

    const QDate day = today.addDays(-1);
    assort::AbcAnalysis(dm->DBVelmora, day, day);
    // Quantity: 20 (66.7%, place 1 of 30) A; 26 (86.7%) B; 30 C. Sum: 60 A; 20 and 20 in id
    // order: 80% is not below 80: B; C. Margin: 100 -> 10, 101 -> 30, 102 -> 4: 30 A, 10 B, 4 C.
    // One day: every trade name "X".
    EXPECT_EQ(groups(1), QStringLiteral("ABBX"));
    EXPECT_EQ(groups(2), QStringLiteral("BAAX"));
    EXPECT_EQ(groups(3), QStringLiteral("CCCX"));
    EXPECT_EQ(groups(4), QStringLiteral("BAAX"));
    // Without sales in the period the groups stay.
    EXPECT_EQ(groups(5), QStringLiteral("CCCX"));

    // Eleven days, every sale on one of them: "Z".
    assort::AbcAnalysis(dm->DBVelmora, day.addDays(-10), day);
    EXPECT_EQ(text(QStringLiteral("SELECT GROUP_XYZ FROM TBL_STRUCT_ASSORT WHERE ID = 1")), QStringLiteral("Z"));

    // A day whose sales are all free: the sum groups stay as they were (the quantity groups are
    // those of the day).
    sale(11, 3, "1", "0");
    sale(12, 3, "1", "0");
    assort::AbcAnalysis(dm->DBVelmora, day, day);
    EXPECT_NO_THROW(assort::AbcAnalysis(dm->DBVelmora, today.addDays(-3), today.addDays(-3)));
    const auto letters = [this](const char* column) {
        return text(QStringLiteral("SELECT LIST(G, '') FROM (SELECT %1 AS G FROM TBL_STRUCT_ASSORT WHERE ID IN (1, 2) ORDER BY ID)")
                        .arg(QLatin1String(column)));
    };
    EXPECT_EQ(letters("GROUP_QNT_A"), QStringLiteral("CC"));
    EXPECT_EQ(letters("GROUP_SUMM_A"), QStringLiteral("BA"));
    // A day sold at cost: the margin groups stay as they were.
    sale(11, 4, "1", "0.5");
    sale(12, 4, "1", "5");
    assort::AbcAnalysis(dm->DBVelmora, day, day);
    EXPECT_NO_THROW(assort::AbcAnalysis(dm->DBVelmora, today.addDays(-4), today.addDays(-4)));
    EXPECT_EQ(letters("GROUP_QNT_A"), QStringLiteral("CC"));
    EXPECT_EQ(letters("GROUP_MARGIN_A"), QStringLiteral("BA"));
    // A period without any sale changes nothing.
    assort::AbcAnalysis(dm->DBVelmora, day, day);
    EXPECT_NO_THROW(assort::AbcAnalysis(dm->DBVelmora, today.addDays(5), today.addDays(6)));
    EXPECT_EQ(groups(2), QStringLiteral("BAAX"));
}

// A check still open, a check deleted at the register and the outgoing documents (a write-off, a
// shipment) are no sales: the ABC groups, the statistics and the pairs added from sales count only
// the closed register checks. The stock chart still takes the outgoing documents off the stock,
// as they did leave it, but not the open or deleted checks.
TEST_F(AssortStockTest, OnlyClosedRegisterChecksAreSales)
{
    invoice(1, 1, 30, {{11, 100, 200, "100"}, {12, 101, 201, "100"}});
    sale(11, 1, "1");                       // the one sale
    struct Other {
        int state;
        int pay;
        const char* what;
    };
    const Other others[] = {{1, 1, "open check"}, {4, 1, "deleted check"}, {3, 3, "write-off"}, {3, 4, "shipment"}};
    for (const Other& o : others)
        sale(12, 1, "5", "12.5", o.state, o.pay);
    matchGoods({{100, 200}, {101, 201}});
    const QDate day = today.addDays(-1);

    EXPECT_EQ(assort::AddFromSales(dm->DBVelmora, day, day), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT LIST(TRADE_NAME_ID) FROM TBL_STRUCT_ASSORT")).asString(), QStringLiteral("100"));
    structRow(1000, 101, 201);

    assort::AbcAnalysis(dm->DBVelmora, day, day);
    const auto groups = [this](int trade) {
        return text(QStringLiteral("SELECT COALESCE(GROUP_QNT_A, '-') || COALESCE(GROUP_SUMM_A, '-') || "
                                   "COALESCE(GROUP_MARGIN_A, '-') || COALESCE(GROUP_XYZ, '-') FROM TBL_STRUCT_ASSORT "
                                   "WHERE TRADE_NAME_ID = :T"),
                    {{QStringLiteral("T"), trade}});
    };
    EXPECT_EQ(groups(100), QStringLiteral("CCCX"));
    EXPECT_EQ(groups(101), QStringLiteral("----"));

    kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
    EXPECT_EQ(assort::ReadStatistics(tr, 100, 30).quantity, d("1"));
    EXPECT_TRUE(assort::ReadStatistics(tr, 101, 30).quantity.isZero());
    EXPECT_EQ(assort::ReadStatistics(tr, 101, 30).daysCount, 0);
    const auto rows = assort::ReadDayRows(tr, 1, 101, 201, 5, today);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().day, day);
    EXPECT_EQ(rows.back().sales, d("-10"));    // the write-off and the shipment
    EXPECT_EQ(rows.back().stock, d("90"));
}

// The margin groups rank the goods that earned against what they earned together; a trade name
// sold at a loss is "C", also when the losses make the period's whole margin negative.
TEST_F(AssortStockTest, AbcMarginGroupsRankTheEarnersAndPutLossesInC)
{
    invoice(1, 1, 30, {{11, 100, 200, "100", "5", "10"}, {12, 101, 201, "100", "5", "10"},
                       {13, 102, 202, "100", "30", "10"}});
    // Eleven lines: Аспирин earns 30, Бинт 10, Вата loses 60; the period's margin is -20.
    for (int i = 0; i < 6; ++i)
        sale(11, 1, "1", "10");
    for (int i = 0; i < 2; ++i)
        sale(12, 1, "1", "10");
    for (int i = 0; i < 3; ++i)
        sale(13, 1, "1", "10");
    matchGoods({{100, 200}, {101, 201}, {102, 202}});
    structRow(1, 100, 200);
    structRow(2, 101, 201);
    structRow(3, 102, 202);
    const QDate day = today.addDays(-1);
    assort::AbcAnalysis(dm->DBVelmora, day, day);
    // Аспирин: 30 of the 40 earned (75 %), first of 11 lines: A; Бинт closes the earners: C.
    EXPECT_EQ(text(QStringLiteral("SELECT LIST(G, '') FROM (SELECT GROUP_MARGIN_A AS G FROM TBL_STRUCT_ASSORT ORDER BY ID)")),
              QStringLiteral("ACC"));
}

// --- the window ----------------------------------------------------------------------------------------

TEST_F(AssortStockTest, ListFiltersAndQuantitiesFromTheBounds)
{
    names(103, u("Йод"), 203, u("Фарм"));
    invoice(1, 1, 10, {{11, 100, 200, "3"}, {12, 101, 201, "4"}, {13, 102, 202, "1"}});
    invoice(2, 1, 10, {{21, 103, 203, "9"}}, 2);   // saved, not posted
    sale(13, 5, "1");                              // Вата sold out
    matchGoods({{100, 200}, {101, 201}, {102, 202}, {103, 203}});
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

TEST_F(AssortStockTest, EditingBoundsStoresTheQuantityAtOnce)
{
    invoice(1, 1, 10, {{11, 100, 200, "4"}, {12, 101, 201, "15"}});
    matchGoods({{100, 200}, {101, 201}});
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

TEST_F(AssortStockTest, StatisticsChartAndHistoryFollowTheRow)
{
    invoice(1, 1, 40, {{11, 100, 200, "10", "10", "12.5"}});
    invoice(2, 1, 3, {{12, 100, 200, "2", "10", "12.5"}});
    sale(11, 20, "2", "12.5");
    sale(11, 3, "1", "14");
    sale(11, 1, "1", "13");
    matchGoods({{100, 200}});
    structRow(1, 100, 200);
    kit::ui::ScriptedPrompt prompt(true);
    TFormSructAssort w(assortServices());
    // The days in stock come from the turnover analysis of the same ten days: never sold out.
    w.Analyze(10, 7);
    w.FillStatistics();
    EXPECT_EQ(w.statLabel(u("Продано"))->text(), QStringLiteral("2"));
    EXPECT_EQ(w.statLabel(u("на сумму"))->text(), u("27,00 руб."));
    EXPECT_EQ(w.statLabel(u("Продавался (дней):"))->text(), u("10 из 10"));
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
    // The value axis writes fractions with a decimal comma.
    w.resize(1000, 700);
    w.show();
    QCoreApplication::processEvents();
    QStringList drawn;
    for (QGraphicsItem* item : w.chartView()->scene()->items()) {
        if (auto* t = dynamic_cast<QGraphicsTextItem*>(item))
            drawn << t->toPlainText();
        else if (auto* st = dynamic_cast<QGraphicsSimpleTextItem*>(item))
            drawn << st->text();
    }
    EXPECT_TRUE(drawn.filter(QRegularExpression(QStringLiteral("^-?\\d+\\.\\d+$"))).isEmpty()) << drawn.join(u'|').toStdString();
    EXPECT_FALSE(drawn.filter(QRegularExpression(QStringLiteral("^-?\\d+,\\d+$"))).isEmpty()) << drawn.join(u'|').toStdString();
    // Ninety days: the labels repeat and every day still has its bar.
    w.daysBox()->setValue(90);
    w.FillStatistics();
    EXPECT_EQ(w.stockSet()->count(), 90);
    EXPECT_EQ(w.chartCategories().size(), 90);
    EXPECT_EQ(w.historyGrid()->rowCount(), 3);
}

TEST_F(AssortStockTest, OrderFromTheStructureGoesThroughTheSelectionEngine)
{
    invoice(1, 1, 10, {{11, 100, 200, "3"}});
    matchGoods({{100, 200}});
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

// "Добавить из продаж" on goods nobody has matched yet: the window's goods upload (the
// program's own, against the simulated server) matches them, and then their pairs are added.
TEST_F(AssortStockTest, AddFromSalesUploadsAndAddsTheNewPairs)
{
    invoice(1, 1, 10, {{11, 100, 200, "30"}, {12, 101, 201, "30"}});
    sale(11, 2, "1");
    sale(12, 20, "1");          // outside the period
    structRow(100, 102, 202);
    sim.route(UploadScript, Reply::text(u("Принято 2 строки")));
    mappingReply({{100, 200}, {101, 201}});
    kit::ui::ScriptedPrompt prompt(true);
    AssortServices s = assortServices();
    s.uploadGoodsForMapping = [this](const QDate& day) {
        uploads << day;
        dm->Tr->commitRetaining();
        connect->UploadGoodsForMapping(day);
    };
    TFormSructAssort w(s);
    // Before the upload nothing is known to add.
    EXPECT_EQ(assort::AddFromSales(dm->DBVelmora, today.addDays(-5), today), 0);
    w.AddFromSales(today.addDays(-5), today);
    EXPECT_EQ(uploads, QList<QDate>({QDate::currentDate()}));
    EXPECT_EQ(sim.requestCount(UploadScript), 1);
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

TEST_F(AssortStockTest, TurnoverFromTheWindowSortsByProfit)
{
    invoice(1, 1, 30, {{11, 100, 200, "10", "10", "12"}, {12, 101, 201, "10", "10", "20"}});
    sale(11, 2, "4");
    sale(12, 2, "4");
    matchGoods({{100, 200}, {101, 201}});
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
// Once the server has matched it, it counts and nothing more is said.
TEST_F(AssortStockTest, SalesOfGoodsNotMatchedYetAreLeftOutAndTheUserIsTold)
{
    invoice(1, 1, 30, {{11, 100, 200, "10"}, {12, 101, 201, "10"}});
    structRow(1, 100, 200);
    structRow(2, 101, 201);
    for (int day = 1; day <= 5; ++day) {
        sale(11, day, "1");
        sale(12, day, "1");
    }
    matchGoods({{100, 200}});
    kit::ui::ScriptedPrompt prompt(true);
    TFormSructAssort w(assortServices());
    const QString told = assort::MsgUnmatchedGoods.arg(1);
    const QString xyz = QStringLiteral("SELECT LIST(COALESCE(GROUP_XYZ, '-'), '') FROM "
                                       "(SELECT GROUP_XYZ FROM TBL_STRUCT_ASSORT ORDER BY ID)");

    w.AbcAnalysis(today.addDays(-5), today.addDays(-1));
    EXPECT_EQ(text(xyz), u("X-"));
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log().last().text, told);

    w.Analyze(10, 7);
    ASSERT_EQ(prompt.log().size(), 2);
    EXPECT_EQ(prompt.log().last().text, told);
    EXPECT_EQ(count(QStringLiteral("SELECT DAYS_OF_SALE FROM TBL_STRUCT_ASSORT WHERE ID = 2")), 0);

    // Sales older than the period do not count against it.
    w.AbcAnalysis(today, today);
    EXPECT_EQ(prompt.log().size(), 2);

    matchGoods({{101, 201}});
    w.AbcAnalysis(today.addDays(-5), today.addDays(-1));
    EXPECT_EQ(text(xyz), u("XX"));
    w.Analyze(10, 7);
    EXPECT_EQ(count(QStringLiteral("SELECT DAYS_OF_SALE FROM TBL_STRUCT_ASSORT WHERE ID = 2")), 10);
    EXPECT_EQ(prompt.log().size(), 2);
}

} // namespace
