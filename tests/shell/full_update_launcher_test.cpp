// The main window's exchange commands: the idle timer's rule, the partial updates (only their
// own steps run), and the full update driven through the program's step set against the
// loopback simulator with sample price lists.
#include "exchange/transport_fixture.h"
#include "core/InMemorySettingsStore.h"
#include "../ordering/dm_fixture.h"

#include "shell/FullUpdateLauncher.h"
#include "kit/ui/prompt.h"
#include "exchange/ProgramUpdateSteps.h"
#include "exchange/ReferenceSteps.h"
#include "exchange/PriceMarks.h"
#include "exchange/ServerAddress.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "platform-sim/simulator.h"
#include "sample-data/sample_data.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace {

// The session marks are requests to this path that differ in their action parameter. The tests
// filter the simulator's journal by the path and compare the actions in order.
const QString MarkPath = QStringLiteral("/client_scripts/version12/start_connection.php");

// What the launcher did to the main window.
struct WindowLog {
    QStringList events;   // "show", "hide", "desktop", "caption", "action:NAME", "info:TEXT", "warning:TEXT"
    QStringList protocol; // "kind:text"
    QStringList status;   // "text|protocol line" ("<null>" when there is none)
    // Stands in for the visible progress panel. The launcher switches it through the callbacks and
    // reads it back through progressPanelShown, so a test can set it by hand to pretend that an
    // exchange is running.
    bool panel = false;

    // The callbacks capture this object's address, so the log must outlive the launcher that uses
    // them and must not move. failedRows is left unset here; the one test that needs it adds it to
    // its copy.
    UpdateWindow window()
    {
        UpdateWindow w;
        w.showProgressPanel = [this] {
            panel = true;
            events << QStringLiteral("show");
        };
        w.hideProgressPanel = [this] {
            panel = false;
            events << QStringLiteral("hide");
        };
        w.progressPanelShown = [this] { return panel; };
        w.activateDesktop = [this] { events << QStringLiteral("desktop"); };
        w.logProgress = [this](int kind, const QString& text) { protocol << QStringLiteral("%1:%2").arg(kind).arg(text); };
        w.setStatus = [this](const QString& text, const QString& line) {
            // A null line and an empty line are kept apart: a null one is recorded as
            // "text|<null>", an empty one as "text|".
            status << text + QLatin1Char('|') + (line.isNull() ? QStringLiteral("<null>") : line);
        };
        w.runAction = [this](const QString& name) { events << QStringLiteral("action:") + name; };
        w.updateCaption = [this] { events << QStringLiteral("caption"); };
        w.showInfo = [this](const QString& text) { events << QStringLiteral("info:") + text; };
        w.showWarning = [this](const QString& text) { events << QStringLiteral("warning:") + text; };
        return w;
    }
};

// Records the steps called; a step named in `failing` raises.
struct RecordingSteps : IFullUpdateSteps {
    QStringList calls;
    QString failing;
    // The name is recorded before the check, so a step that raises still appears in calls. With
    // failing left empty no step raises, since no step has an empty name.
    void call(const QString& name)
    {
        calls << name;
        if (name == failing)
            throw ExchangeError(QStringLiteral("сбой шага"));
    }
    void LoadAds() override { call(QStringLiteral("LoadAds")); }
    void CheckVersion() override { call(QStringLiteral("CheckVersion")); }
    void LoadPriceRegistry() override { call(QStringLiteral("LoadPriceRegistry")); }
    void LoadRejectedBatches() override { call(QStringLiteral("LoadRejectedBatches")); }
    // The date is written into the recorded name, so a test can check which days were asked for as
    // well as the number of calls.
    void LoadDistribInvoiceList(const QDateTime& day) override
    {
        call(QStringLiteral("LoadDistribInvoiceList ") + day.toString(Qt::ISODate));
    }
    void LoadInternalInvoiceList(const QDateTime& from, const QDateTime& to) override
    {
        call(QStringLiteral("LoadInternalInvoiceList ") + from.toString(Qt::ISODate) + QLatin1Char(' ')
             + to.toString(Qt::ISODate));
    }
    void LoadSupplierRefusals() override { call(QStringLiteral("LoadSupplierRefusals")); }
    void LoadReferenceCatalogue() override { call(QStringLiteral("LoadReferenceCatalogue")); }
    void MailExchange(bool, bool) override { call(QStringLiteral("MailExchange")); }
    void CheckNewPrintForms() override { call(QStringLiteral("CheckNewPrintForms")); }
    void LoadPriceLists() override { call(QStringLiteral("LoadPriceLists")); }
    int SendDataToDistrib(qint64 id) override
    {
        call(QStringLiteral("SendDataToDistrib %1").arg(id));
        return 0;
    }
};

// Points the transport at the given host through process-wide hooks. Fixtures that call this must
// reset the hooks with SetTransportHooks({}) in TearDown, or later tests would inherit them.
void quietTransport(const QString& host)
{
    UseQuietTransport(host, 2000);
}

// Every kind of host gets the same address, so whichever one a step chooses, its request ends at
// the loopback simulator.
ServerAddressSettings simAddress(const QString& host)
{
    ServerAddressSettings a;
    a.lookupServer = host;
    a.defaultHost = host;
    a.webHost = host;
    a.testHost = host;
    a.userCode = QStringLiteral("7001");
    a.installationKey = 55;
    return a;
}

// --- idle timer ------------------------------------------------------------------------------

struct IdleCase {
    int minutes;
    bool armed;
};

TEST(IdleTimer, ArmsOnlyForAPositiveIdleTime)
{
    // Zero and negative values must leave the timer off. The largest case gives 10000 * 60000 =
    // 600,000,000 ms, which still fits a 32-bit interval.
    const IdleCase cases[] = {{-3, false}, {0, false}, {1, true}, {2, true}, {10000, true}};
    for (const IdleCase& c : cases) {
        SCOPED_TRACE(c.minutes);
        InMemorySettingsStore store;
        TmdConnect connect(ConnectEnvironment{});
        WindowLog log;
        UpdateSettings s;
        // The setting is a function and not a stored number, so the launcher can ask for the
        // current value on each input. The captured case lives in the array, which outlasts the
        // launcher.
        s.idleMinutes = [&c] { return c.minutes; };
        FullUpdateLauncher launcher(connect, store, log.window(), s);
        EXPECT_FALSE(launcher.TimerProgDelay->isActive());  // before the first input
        launcher.userActive();
        EXPECT_EQ(launcher.TimerProgDelay->isActive(), c.armed);
        EXPECT_TRUE(launcher.TimerProgDelay->isSingleShot());
        if (c.armed) {
            EXPECT_EQ(launcher.TimerProgDelay->interval(), c.minutes * 60000);
        }
        // A zero-length timer must not fire at once after the key: nothing runs.
        QCoreApplication::processEvents();
        EXPECT_TRUE(log.events.isEmpty()) << log.events.join(u',').toStdString();
    }
}

TEST(IdleTimer, SwitchingTheIdleTimeOffStopsARunningTimer)
{
    InMemorySettingsStore store;
    TmdConnect connect(ConnectEnvironment{});
    WindowLog log;
    int minutes = 2;
    UpdateSettings s;
    // Captured by reference, so changing minutes below acts like a user changing the setting while
    // the launcher is alive.
    s.idleMinutes = [&minutes] { return minutes; };
    FullUpdateLauncher launcher(connect, store, log.window(), s);
    launcher.userActive();
    ASSERT_TRUE(launcher.TimerProgDelay->isActive());
    minutes = 0;
    // The new value takes effect with the next input: that call reads 0 and has to stop the timer
    // already running, not merely avoid starting another.
    launcher.userActive();
    EXPECT_FALSE(launcher.TimerProgDelay->isActive());
}

TEST(IdleTimer, WaitsForARunningExchangeThenRunsItsWorkOnce)
{
    InMemorySettingsStore store;
    TmdConnect connect(ConnectEnvironment{});
    WindowLog log;
    UpdateSettings s;
    s.idleMinutes = [] { return 2; };
    s.idleCheckDefectura = [] { return true; };
    bool mail = false;
    // Also captured by reference: the mail check is off for the first two handler calls and is
    // switched on for the third.
    s.idleCheckMail = [&mail] { return mail; };
    FullUpdateLauncher launcher(connect, store, log.window(), s);
    launcher.userActive();

    // An exchange is running: retry in 10 s, nothing else.
    log.panel = true;
    // The handler is called directly instead of waiting two minutes. While the panel is shown it
    // must only set the timer again, replacing the 120000 ms interval with the short retry.
    launcher.TimerProgDelayTimer();
    EXPECT_TRUE(launcher.TimerProgDelay->isActive());
    EXPECT_EQ(launcher.TimerProgDelay->interval(), FullUpdateLauncher::BusyRetryMs);
    EXPECT_TRUE(log.events.isEmpty());

    // The exchange has ended: the refusals run once and the timer stays off.
    log.panel = false;
    // The retry timer set by the previous call is still running here, because the handler was not
    // reached through a timeout. The handler must therefore stop it itself for the timer to be off
    // afterwards.
    launcher.TimerProgDelayTimer();
    EXPECT_EQ(log.events, QStringList{QStringLiteral("action:ActLoadDefectura")});
    EXPECT_FALSE(launcher.TimerProgDelay->isActive());

    // With the mail switch on both run, refusals first.
    mail = true;
    log.events.clear();
    launcher.TimerProgDelayTimer();
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("action:ActLoadDefectura"), QStringLiteral("action:ActLoadEMail")}));
}

// --- partial updates -----------------------------------------------------------------------------

class PartialUpdate : public ::testing::Test {
protected:
    // The simulator starts first because its address is known only then, and the host lookup, the
    // transport and the addressing are all built from it. The real connection and launcher then
    // run over steps that only record their calls.
    void SetUp() override
    {
        ASSERT_TRUE(sim.start());
        sim.route(MarkPath, Reply::text(QStringLiteral("OK")));
        // The host lookup answers with the simulator's own address, so the connection is led back
        // to it.
        sim.route(QStringLiteral("/get_host.php"), Reply::text(sim.hostPort()));
        quietTransport(sim.hostPort());
        ConnectEnvironment env;
        const QString host = sim.hostPort();
        env.addressing = [host] { return simAddress(host); };
        env.now = [this] { return now; };
        // The connection gets only a pointer to the recording steps and does not own them; they
        // are a fixture member and outlive it.
        connect = std::make_unique<TmdConnect>(env, &steps);
        UpdateSettings s;
        // Read through the fixture when a command runs, which lets one test switch the source of
        // invoices between two clicks on the same launcher.
        s.invoiceFromDistr = [this] { return fromDistr; };
        launcher = std::make_unique<FullUpdateLauncher>(*connect, store, log.window(), s);
        launcher->now = [this] { return now; };
    }
    void TearDown() override
    {
        // The launcher was built on a reference to the connection, so it goes first. The simulator
        // stops last, when nothing that could send to it is left.
        launcher.reset();
        connect.reset();
        SetTransportHooks({});
        sim.stop();
    }
    QStringList marks() const
    {
        QStringList m;
        for (const auto& r : sim.journal())
            if (r.path == MarkPath)
                m << r.path + QLatin1Char(' ') + r.queryValue(QStringLiteral("action"));
        return m;
    }

    using Reply = platform_sim::Reply;
    platform_sim::Simulator sim;
    InMemorySettingsStore store;
    RecordingSteps steps;
    WindowLog log;
    std::unique_ptr<TmdConnect> connect;
    std::unique_ptr<FullUpdateLauncher> launcher;
    // A fixed clock for both the connection and the launcher, so the dates asked for can be
    // written out literally in the tests.
    QDateTime now = QDateTime(QDate(2026, 12, 12), QTime(10, 30));
    bool fromDistr = true;
};

TEST_F(PartialUpdate, PriceListsRunOnlyThePriceStepBetweenTheirMarks)
{
    launcher->MenuItemLoadPricesClick();
    EXPECT_EQ(steps.calls, QStringList{QStringLiteral("LoadPriceLists")});
    // The partial update opens with mark 14 and closes with mark 2. Both reach the server around
    // the single step.
    EXPECT_EQ(marks(), (QStringList{MarkPath + QStringLiteral(" 14"), MarkPath + QStringLiteral(" 2")}));
    // The success message appears while the panel is still shown, so hiding comes last in the
    // list.
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("show"), QStringLiteral("info:") + MsgPricesUpdated,
                                       QStringLiteral("hide")}));
    // A price update alone does not count as a full connection: the parameter was never written,
    // so the default "-" comes back.
    EXPECT_EQ(store.getParam(QStringLiteral("Params"), QStringLiteral("Last_Connected_Time"), QStringLiteral("-")),
              QStringLiteral("-"));
}

TEST_F(PartialUpdate, AFailingPriceStepHidesThePanelAndReportsNoSuccess)
{
    steps.failing = QStringLiteral("LoadPriceLists");
    // The error must still reach the caller after the panel has been hidden. A panel left visible
    // would also make the idle timer treat the exchange as running and keep postponing its work.
    EXPECT_THROW(launcher->MenuItemLoadPricesClick(), ExchangeError);
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("show"), QStringLiteral("hide")}));
    // Only the opening mark was sent; the closing one is reserved for an update that got through
    // its step.
    EXPECT_EQ(marks(), QStringList{MarkPath + QStringLiteral(" 14")});
}

TEST_F(PartialUpdate, InvoicesFromDistributorsAskForThreeDays)
{
    launcher->MenuItemLoadInvoiceClick();
    // One call per day, oldest first and ending today: with the clock at 12 December the days are
    // the 10th, 11th and 12th, each keeping the time 10:30.
    EXPECT_EQ(steps.calls, (QStringList{QStringLiteral("LoadDistribInvoiceList 2026-12-10T10:30:00"),
                                        QStringLiteral("LoadDistribInvoiceList 2026-12-11T10:30:00"),
                                        QStringLiteral("LoadDistribInvoiceList 2026-12-12T10:30:00")}));
    // One protocol row for the whole command: its title under kind 0, a counter under kind 3 after
    // each day's turn, and an empty text under kind 1 at the end.
    EXPECT_EQ(log.protocol, (QStringList{QStringLiteral("0:") + MsgLoadingInvoices, QStringLiteral("3: 1 из 3"),
                                         QStringLiteral("3: 2 из 3"), QStringLiteral("3: 3 из 3"), QStringLiteral("1:")}));
    EXPECT_TRUE(marks().isEmpty());
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("show"), QStringLiteral("info:") + MsgInvoicesLoaded,
                                       QStringLiteral("hide")}));

    fromDistr = false;
    steps.calls.clear();
    launcher->MenuItemLoadInvoiceClick();
    // The internal source is asked once for a range instead of day by day. It starts four days
    // back: 12 - 4 gives the 8th, and ends at the current moment.
    EXPECT_EQ(steps.calls,
              QStringList{QStringLiteral("LoadInternalInvoiceList 2026-12-08T10:30:00 2026-12-12T10:30:00")});
}

// --- the full update through the program's steps ------------------------------------------------

class ProgramFullUpdate : public dmtest::DmTest {
protected:
    // Here the program's own steps run against a real database, with the simulator serving
    // generated files. The base class comes first because it supplies the database and the folder
    // used below.
    void SetUp() override
    {
        DmTest::SetUp();
        ASSERT_TRUE(sim.start());
        quietTransport(sim.hostPort());
        options.distributors = 3;
        options.linesPerList = 1200;
        options.tradeNames = 300;
        options.producers = 50;
        options.namesLeftOutEvery = 10;   // the price step asks the server for these
        options.brakRecords = 200;
        options.brakWithdrawals = 10;
        options.brakAdditions = 30;
        options.refusals = 8;
        options.cataloguePacket = 120;
        simDir = QDir(dir.path()).filePath(QStringLiteral("sim"));
        QString error;
        // The files are generated from the options and then loaded as routes. The options must be
        // complete before this line, since the expected counts in the tests are computed from the
        // same values.
        ASSERT_TRUE(sample_data::WriteSimulatorFolder(simDir, options, &error)) << error.toStdString();
        ASSERT_TRUE(sim.loadRoutes(simDir, &error)) << error.toStdString();
        sim.route(MarkPath, platform_sim::Reply::text(QStringLiteral("OK")));
        sim.route(QStringLiteral("/get_host.php"), platform_sim::Reply::text(sim.hostPort()));
        // This route answers only the region_info action of the script. Its addr value is expected
        // in the Office/Addr parameter after an update.
        sim.route(QStringLiteral("/client_scripts/version12/get_conf_spr.php"), QStringLiteral("region_info"),
                  platform_sim::Reply::text(QStringLiteral("phone=+7 000 000-00-00\r\naddr=Офис")));
        // The local name dictionaries are filled before any update, so the price step has to fetch
        // only the names they lack.
        sample_data::FillNameDictionaries(dm->DBVelmora, options);

        ConnectEnvironment env;
        const QString host = sim.hostPort();
        env.store = dm.get();
        env.addressing = [host] { return simAddress(host); };
        env.db = &dm->DBVelmora;
        // Rows from the connection and the steps go to the fixture's protocol, while rows the
        // launcher writes itself go to log.protocol. A test has to look in the right one.
        env.progress = [this](int kind, const QString& text) { protocol << QStringLiteral("%1:%2").arg(kind).arg(text); };
        connect = std::make_unique<TmdConnect>(env);
        ProgramStepHooks hooks;
        // The hook does the real rebuild and counts it, so a test can check both the rebuilt table
        // and that an update without new prices skips the work.
        hooks.rebuildPriceCross = [this] {
            ++rebuilds;
            prices->MakePriceCross();
        };
        hooks.priceFileImported = [this] { prices->PriceListTakenIn(); };
        hooks.sendDataToDistrib = [](qint64) { return 0; };
        ProgressSink sink;
        // The steps share the connection's progress function. Their rows thus land in one list in
        // the order they happened, which is what makes positions from rowOf() comparable.
        sink.logProgress = env.progress;
        sink.errorBox = [this](const QString& text) { boxes << text; };
        steps = std::make_unique<ProgramUpdateSteps>(*connect, dm->DBVelmora, sink, hooks);
        // The steps need the connection to exist and the connection needs the steps, so it is
        // created without them and given the pointer here, before the launcher can start an
        // update.
        connect->setSteps(steps.get());
        launcher = std::make_unique<FullUpdateLauncher>(*connect, *dm, log.window(), UpdateSettings{});
        launcher->now = [] { return QDateTime(QDate(2026, 12, 12), QTime(9, 5)); };
        // Replaces the count of rejected goods in stock with a fixture field, which a test may
        // change between two updates to turn the closing warning on or off.
        launcher->countRejectedStock = [this] { return rejected; };
    }
    // The launcher goes before the connection it refers to. The base class is torn down last,
    // because the objects released above were built on its database.
    void TearDown() override
    {
        launcher.reset();
        connect.reset();
        steps.reset();
        SetTransportHooks({});
        sim.stop();
        DmTest::TearDown();
    }
    QString lastConnected() { return dm->getParam(QStringLiteral("Params"), QStringLiteral("Last_Connected_Time"), QStringLiteral("-")); }
    QStringList markActions() const
    {
        QStringList m;
        for (const auto& r : sim.journal())
            if (r.path == MarkPath)
                m << r.queryValue(QStringLiteral("action"));
        return m;
    }
    // The position of the first protocol line that starts with the text, -1 when none.
    int rowOf(const QString& text) const
    {
        for (int i = 0; i < protocol.size(); ++i)
            if (protocol[i].startsWith(text))
                return i;
        return -1;
    }
    // Counts of the tables the reference steps fill.
    QList<std::int64_t> referenceCounts()
    {
        // The order of the tables matters: the result is compared position by position with a list
        // of expected counts.
        QList<std::int64_t> out;
        for (const char* t : {"TBL_REESTR", "TBL_BRAK", "TBL_DEFECTURA", "TBL_REESTR_NAMES", "TBL_TRADE_NAME", "TBL_FABR_NAME"})
            out << count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(t)));
        return out;
    }

    platform_sim::Simulator sim;
    sample_data::Options options;
    QString simDir;
    std::unique_ptr<TmdConnect> connect;
    std::unique_ptr<ProgramUpdateSteps> steps;
    std::unique_ptr<FullUpdateLauncher> launcher;
    WindowLog log;
    QStringList boxes;
    int rebuilds = 0;
    qint64 rejected = 0;
};

TEST_F(ProgramFullUpdate, DownloadsThePriceListsOnceAndASecondUpdateChangesNothing)
{
    rejected = 2;
    launcher->ActLoadPriceExecute();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    EXPECT_TRUE(connect->PriceDataChanged);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(prices->LastSourceID, -1);
    const std::int64_t lines = count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS"));
    // Three lists of 1200 lines make 3600 requested. The test asks only for more than 3000 and
    // then uses the actual number as the reference for the other checks.
    EXPECT_GT(lines, 3000);
    // The consolidated table must hold exactly as many rows as the price lists, both after this
    // update and after the second one.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), lines);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DISTRIBS WHERE DISTRIB_CODE STARTING WITH 'D0'")), 3);
    // The price index was rebuilt with the consolidated rows.
    EXPECT_FALSE(prices->indexWords().empty());
    EXPECT_EQ(lastConnected(), QStringLiteral("12.12.2026 09:05"));
    EXPECT_EQ(dm->getParam(QStringLiteral("Office"), QStringLiteral("Addr"), QString()), QStringLiteral("Офис"));
    // New prices lead to ActShowPriceInfo, and the panel is hidden before the warning appears. The
    // warning is there because rejected was set to 2.
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("show"), QStringLiteral("desktop"),
                                       QStringLiteral("action:ActShowPriceInfo"), QStringLiteral("caption"),
                                       QStringLiteral("hide"), QStringLiteral("warning:") + MsgRejectedInStock}));
    // The status text itself is empty here, so the entry begins with the separator and the message
    // is the protocol line after it.
    EXPECT_TRUE(log.status.contains(QLatin1Char('|') + MsgProcessingDone));
    // The session marks 1 and 2 framed the update; every step it ran is built.
    QStringList markActions;
    for (const auto& r : sim.journal())
        if (r.path == MarkPath)
            markActions << r.queryValue(QStringLiteral("action"));
    EXPECT_EQ(markActions, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_TRUE(protocol.filter(QStringLiteral("недоступно")).isEmpty()) << protocol.join(u'\n').toStdString();
    EXPECT_EQ(log.protocol.value(0), QStringLiteral("0:") + MsgSendingData);
    EXPECT_EQ(log.protocol.value(1), QStringLiteral("1:"));

    // Every step in order: registry, rejected batches, invoices, refusals, catalogue, price
    // lists with the names they lacked; each reference table is filled.
    const QList<int> order = {rowOf(QStringLiteral("0:") + reference_msg::RegistryCheck),
                              rowOf(QStringLiteral("0:") + reference_msg::BrakCheck),
                              rowOf(QStringLiteral("0:") + invoice_msg::Loading),
                              rowOf(QStringLiteral("0:") + reference_msg::RefusalsLoad),
                              rowOf(QStringLiteral("0:") + reference_msg::CatalogueCheck),
                              rowOf(QStringLiteral("0:") + MsgLoadClientConfig),
                              rowOf(QStringLiteral("0:") + reference_msg::NamesCheckTrade),
                              rowOf(QStringLiteral("0:") + reference_msg::NamesCheckFabr)};
    // The missing rows need their own check: -1 sorts before any real position, so a list such as
    // -1, 4, 9 would pass the order test below.
    EXPECT_FALSE(order.contains(-1)) << protocol.join(u'\n').toStdString();
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << protocol.join(u'\n').toStdString();
    // No step failed.
    EXPECT_EQ(protocol.filter(QRegularExpression(QStringLiteral("^2:."))), QStringList{})
        << protocol.join(u'\n').toStdString();
    const QList<std::int64_t> reference = referenceCounts();
    // The rejected batches come to 200 - 10 + 30 = 220, so both the withdrawals and the additions
    // were applied. The trade names count twice, once in the registry names and once in the
    // dictionary.
    EXPECT_EQ(reference, (QList<std::int64_t>{options.tradeNames / options.registryEvery,
                                              options.brakRecords - options.brakWithdrawals + options.brakAdditions,
                                              options.refusals, options.tradeNames, options.tradeNames, options.producers}));
    // Every price line has its names.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS P WHERE NOT EXISTS (SELECT 1 FROM TBL_TRADE_NAME T "
                                   "WHERE T.SERVER_ID = P.TRADE_NAME_ID) OR NOT EXISTS (SELECT 1 FROM TBL_FABR_NAME F "
                                   "WHERE F.SERVER_ID = P.FABR_NAME_ID)")),
              0);

    // Second update: the server offers the same files.
    const std::int64_t maxId = count(QStringLiteral("SELECT MAX(ID) FROM TBL_PRICE_LISTS"));
    const int priceRequests = sim.requestCount(QStringLiteral("/client_scripts/version12/get_price.php"));
    log.events.clear();
    log.status.clear();
    rejected = 0;
    launcher->ActLoadPriceExecute();
    // The flag belongs to the latest update and not to the connection's lifetime. It was true
    // after the first run and must be reset by the second.
    EXPECT_FALSE(connect->PriceDataChanged);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(sim.requestCount(QStringLiteral("/client_scripts/version12/get_price.php")), priceRequests);
    EXPECT_EQ(count(QStringLiteral("SELECT MAX(ID) FROM TBL_PRICE_LISTS")), maxId);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")), lines);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), lines);
    // Without new prices the launcher runs ActSelectedPrice instead of ActShowPriceInfo, and with
    // rejected at 0 no warning follows the hiding of the panel.
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("show"), QStringLiteral("desktop"),
                                       QStringLiteral("action:ActSelectedPrice"), QStringLiteral("caption"),
                                       QStringLiteral("hide")}));
    EXPECT_TRUE(log.status.contains(QLatin1Char('|') + MsgNoPriceUpdates));
    // Nothing new in the reference data either.
    EXPECT_EQ(referenceCounts(), reference);
}

TEST_F(ProgramFullUpdate, ARegistryErrorEndsTheUpdateRefusalAndCatalogueErrorsDoNot)
{
    // Refusals and catalogue broken: their rows say so, the update goes on to its end.
    sim.route(QStringLiteral("/client_scripts/version12/get_defectura_brak.php"), QStringLiteral("get_defectura"),
              platform_sim::Reply::xml(QStringLiteral("<D><R><SERVER_ID>x</SERVER_ID></R></D>")));
    // 400 equal bytes are no archive, so the catalogue fails at unpacking. The refusals reply
    // above fails differently: it is readable XML whose SERVER_ID is not a number.
    sim.route(QStringLiteral("/client_scripts/version12/get_data_new.php"), QStringLiteral("get_reestr_names_new"),
              platform_sim::Reply::bytes(QByteArray(400, 'z')));
    launcher->ActLoadPriceExecute();
    // Both marks are present although two steps failed, so these failures are reported as rows
    // under kind 2 and do not leave the update as exceptions.
    EXPECT_EQ(markActions(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_TRUE(protocol.contains(QStringLiteral("2:") + reference_msg::RefusalsFailed));
    EXPECT_TRUE(protocol.contains(QStringLiteral("2:") + reference_msg::CatalogueUnpackFailed + MsgUnpackFailed));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURA")), 0);
    EXPECT_GT(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")), 0);

    // A broken registry: its row shows the error and the update ends before the invoices.
    sim.clearJournal();
    // Both logs are emptied because rowOf() returns the first match: a row left by the previous
    // update would make a step look as if it had run again.
    protocol.clear();
    const std::int64_t registry = count(QStringLiteral("SELECT COUNT(*) FROM TBL_REESTR"));
    sim.route(QStringLiteral("/client_scripts/version12/get_reestr.php"), QStringLiteral("get_reestr"),
              platform_sim::Reply::bytes(QByteArray(400, 'x')));
    // Unlike the two steps above, the registry lets its error out of the update. The closing mark
    // is then not sent and the rejected batches, the next step, never begin.
    EXPECT_THROW(launcher->ActLoadPriceExecute(), ExchangeError);
    EXPECT_EQ(markActions(), QStringList{QStringLiteral("1")});
    EXPECT_EQ(protocol.last(), QStringLiteral("2:") + MsgUnpackFailed);
    EXPECT_EQ(rowOf(QStringLiteral("0:") + reference_msg::BrakCheck), -1);
    EXPECT_EQ(rowOf(QStringLiteral("0:") + TUnavailableSteps::rowText(QStringLiteral("Внутренние накладные"))), -1);
    // The reply is unpacked before stored rows are touched, so a broken one leaves the registry
    // from the first update as it was.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_REESTR")), registry);
}

TEST_F(ProgramFullUpdate, AFailingPriceStepKeepsTheLastConnectionMarkAndWarnsOfNothing)
{
    // A known earlier time is stored first, so the check below can tell a mark that was kept from
    // one that was rewritten by the failed update.
    dm->SaveParam(QStringLiteral("Params"), QStringLiteral("Last_Connected_Time"), QStringLiteral("01.12.2026 08:00"));
    // A count above zero would bring up the warning after a successful update. The event list
    // below shows that a failed one ends without it.
    rejected = 5;
    // The distributor directory is no archive: the price step ends the update.
    sim.route(QStringLiteral("/client_scripts/version12/get_conf_spr.php"), QStringLiteral("distrib_data"),
              platform_sim::Reply::bytes(QByteArray("not an archive")));
    QString message;
    // Caught by hand because the text is compared as well as the type. ADD_FAILURE reports a
    // missing exception without ending the test, so the later checks still run.
    try {
        launcher->ActLoadPriceExecute();
        ADD_FAILURE() << "the update went on past a broken distributor directory";
    } catch (const ExchangeError& e) {
        message = QString::fromUtf8(e.what());
    }
    // The message joins the title of the failed step with the cause, so the user learns which part
    // of the update broke and why.
    EXPECT_EQ(message, MsgStepFailed.arg(MsgLoadDistribData, MsgCannotUnpack));
    EXPECT_EQ(lastConnected(), QStringLiteral("01.12.2026 08:00"));
    // The desktop is activated before the steps run, so it is in the list. The refresh actions and
    // the caption belong to the successful end and are absent, but the panel is still hidden.
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("show"), QStringLiteral("desktop"), QStringLiteral("hide")}));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")), 0);
    EXPECT_EQ(rebuilds, 0);
    // The closing mark is not sent after a failed update.
    QStringList markActions;
    for (const auto& r : sim.journal())
        if (r.path == MarkPath)
            markActions << r.queryValue(QStringLiteral("action"));
    EXPECT_EQ(markActions, QStringList{QStringLiteral("1")});
}

// With the server gone, "Обновить" ends with the transport's word, naming the step, and the
// stored price lists stay; never a message of the ZIP reader.
TEST_F(ProgramFullUpdate, ServerDownSaysNoConnectionAndKeepsThePriceLists)
{
    launcher->ActLoadPriceExecute();
    const std::int64_t lines = count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS"));
    ASSERT_GT(lines, 0);
    // Stopping the simulator closes the port, so the second update meets a dead address and not a
    // bad reply. The first update has already filled the tables that must survive.
    sim.stop();
    QString message;
    try {
        launcher->ActLoadPriceExecute();
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    // If the update raised nothing, message would stay empty and this check would fail, so no
    // separate failure call is needed.
    EXPECT_TRUE(message.contains(MsgNoConnection)) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("ZIP"))) << message.toStdString();
    // Equal counts in both tables show that the old prices are not cleared before new ones have
    // arrived.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")), lines);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), lines);
}

// Another workplace is updating: the full update says so before any request.
TEST_F(ProgramFullUpdate, SecondWorkplaceIsToldAndSendsNothing)
{
    // A second attachment to the same database file plays the other workplace. The mark lives in
    // the database, so the launcher's own connection can see that it is taken.
    kit::fb::Database other;
    other.attach({dm->DBVelmora.params().database});
    ASSERT_EQ(UpdateMark::tryTake(other), UpdateMark::Take::Taken);
    QString message;
    try {
        launcher->ActLoadPriceExecute();
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    EXPECT_EQ(message, MsgUpdateRunsElsewhere);
    // No session mark went out, so the check for another workplace comes before the first contact
    // with the server.
    EXPECT_EQ(sim.requestCount(MarkPath), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")), 0);
    // Once the other side releases the mark, the same launcher updates normally: the refused
    // attempt left no state that blocks the next one.
    UpdateMark::release(other);
    launcher->ActLoadPriceExecute();
    EXPECT_GT(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")), 0);
}

} // namespace

namespace {

TEST_F(ProgramFullUpdate, FullReloadsDownloadAgainAndDeleteNothingWithoutTheServer)
{
    launcher->ActLoadPriceExecute();
    const std::int64_t lines = count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS"));
    ASSERT_GT(lines, 0);
    // Counts the distributors that still remember their last price list. In SQL a NULL compared
    // with <> is not true, so both an empty and a NULL value drop out of the count.
    const QString lastPrices = QStringLiteral("SELECT COUNT(*) FROM TBL_DISTRIBS WHERE LAST_PRICE_LIST <> ''");
    const std::int64_t named = count(QStringLiteral("SELECT COUNT(*) FROM TBL_TRADE_NAME"));

    // Without the server nothing is thrown away.
    kit::ui::ScriptedPrompt prompt(true);
    // The simulator keeps running but gives an unexpected answer to the connection check. The
    // reloads must take this as no server and stop before they delete anything.
    sim.route(QStringLiteral("/get_price.php"), platform_sim::Reply::text(QStringLiteral("down")));
    log.events.clear();
    // The three reloads share a signature, so they are called through member pointers and have to
    // pass the same checks together.
    for (auto reload : {&FullUpdateLauncher::MenuItemReLoadPricesClick,
                        &FullUpdateLauncher::MenuItemReLoadNamesAndProducerClick,
                        &FullUpdateLauncher::MenuItemReLoadAllDataClick})
        (launcher.get()->*reload)();
    EXPECT_EQ(count(lastPrices), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_TRADE_NAME")), named);
    // Silence about success is part of the rule: nothing was reloaded, so no information message
    // may appear.
    EXPECT_TRUE(log.events.filter(QStringLiteral("info:")).isEmpty());

    // With it, the price lists come again whole and the names are back.
    sim.route(QStringLiteral("/get_price.php"), platform_sim::Reply::text(QStringLiteral("TestConnect")));
    // An ordinary update would request nothing now, as the files are unchanged. A higher number
    // after the reload proves that the lists were really downloaded again.
    const int priceRequests = sim.requestCount(QStringLiteral("/client_scripts/version12/get_price.php"));
    launcher->MenuItemReLoadPricesClick();
    EXPECT_GT(sim.requestCount(QStringLiteral("/client_scripts/version12/get_price.php")), priceRequests);
    // The same number of lines as before means that the reload replaced the old rows and did not
    // add a second copy beside them.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")), lines);
    EXPECT_EQ(count(lastPrices), 3);
    EXPECT_TRUE(log.events.contains(QStringLiteral("info:Перезагрузка прайс-листов выполнена успешно.")));
    launcher->MenuItemReLoadNamesAndProducerClick();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_TRADE_NAME")), named);
    EXPECT_TRUE(log.events.contains(QStringLiteral("info:Перезагрузка справочников выполнена успешно.")));
}

// A reload whose step failed (the catalogue's packet does not unpack) names the failure instead
// of "выполнена успешно": the protocol that tells it is gone with the panel.
TEST_F(ProgramFullUpdate, AReloadWithAFailedStepNamesItsFailureNotSuccess)
{
    // A copy of the usual callbacks with failedRows added. Through it the launcher can ask which
    // protocol rows report a failure.
    UpdateWindow window = log.window();
    window.failedRows = [this] {
        // Rows are stored as kind, colon and text, so a failure starts with "2:" and mid(2) leaves
        // the bare message.
        QStringList failed;
        for (const QString& row : protocol)
            if (row.startsWith(QStringLiteral("2:")))
                failed << row.mid(2);
        return failed;
    };
    // The launcher receives its window when it is built, so a new one is needed. The clock and the
    // stock count set in SetUp belonged to the old launcher and are not carried over.
    launcher = std::make_unique<FullUpdateLauncher>(*connect, *dm, window, UpdateSettings{});
    sim.route(QStringLiteral("/client_scripts/version12/get_data_new.php"), QStringLiteral("get_reestr_names_new"),
              platform_sim::Reply::bytes(QByteArray(400, 'z')));
    launcher->MenuItemReLoadRegistryClick();
    EXPECT_TRUE(log.events.filter(QStringLiteral("info:")).isEmpty()) << log.events.join(u'\n').toStdString();
    const QStringList warnings = log.events.filter(QStringLiteral("warning:"));
    // One warning replaces the success message, and it must say both that the reload was
    // incomplete and which step failed.
    ASSERT_EQ(warnings.size(), 1) << log.events.join(u'\n').toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("не полностью"))) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(reference_msg::CatalogueUnpackFailed)) << warnings[0].toStdString();

    // The next reload that goes through says so, whatever failed before it.
    log.events.clear();
    // The protocol is not cleared, so failedRows still returns the earlier catalogue failure. The
    // launcher must not blame this reload for a row that was there before it started.
    launcher->MenuItemReLoadNamesAndProducerClick();
    EXPECT_TRUE(log.events.contains(QStringLiteral("info:Перезагрузка справочников выполнена успешно.")))
        << log.events.join(u'\n').toStdString();
}

}  // namespace
