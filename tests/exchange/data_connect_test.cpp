/*
 * Runs TmdConnect against a local simulator of the exchange server and checks which requests and
 * update steps happen, in what order, and what an error leaves behind. ConnectTest builds the
 * module's environment from callbacks that read the fixture's fields, so a test steers the module
 * by changing a field or a simulator route. The transport log, FakeSteps and FakeDialer all append
 * to one events list, which has to be cleared between the parts of a test that compare it.
 * ConnectDbTest adds a real database for the transaction tests, and the ConnectHelpers tests call
 * static and free functions without the simulator.
 */
#include "test_paths.h"
#include "transport_fixture.h"

#include "core/InMemorySettingsStore.h"
#include "../db/db_fixture.h"

#include "kit/xml/xml_parser.h"
#include "core/ProgramSettings.h"
#include "exchange/UDataConnect.h"
#include "kit/fb/fb.h"
#include "kit/ui/prompt.h"
#include "kit/zip/zip_archive.h"

#include <QUrl>
#include <QUrlQuery>

#include <map>

using platform_sim::Reply;
using platform_sim::Simulator;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

const QString StartConnection = QStringLiteral("/client_scripts/version12/start_connection.php");
const QString ConfScript = QStringLiteral("/client_scripts/version12/get_conf_spr.php");
// The fixed clock behind env.now. It lets the expected invoice dates be written as literals, and
// its odd time of day shows that the ranges keep the time and are not cut to midnight.
const QDateTime Now(QDate(2026, 3, 10), QTime(14, 30));

// Records every call in the shared event list; a step can be told to raise or to run extra work.
class FakeSteps : public IFullUpdateSteps {
public:
    explicit FakeSteps(QStringList& events) : m_events(events) {}

    std::map<QString, std::function<void()>> work;   // step name -> what it does besides recording
    // A distributor that is not listed here yields 0, because operator[] adds a zero entry for a
    // missing key.
    std::map<qint64, int> sendResults;
    // Not owned. makeModule sets it once the module exists, and it may be used only while that
    // module is alive.
    TmdConnect* module = nullptr;

    void LoadAds() override
    {
        // Records the byte counter as the first step sees it, so a test can tell whether it was
        // reset before the steps began. Without a module it shows -1, which cannot be mistaken for
        // a reset counter.
        run(QStringLiteral("LoadAds bytes=%1").arg(module ? module->DownloadedBytes : -1), "LoadAds");
    }
    void CheckVersion() override { run("CheckVersion"); }
    void LoadPriceRegistry() override { run("LoadPriceRegistry"); }
    void LoadRejectedBatches() override { run("LoadRejectedBatches"); }
    void LoadDistribInvoiceList(const QDateTime& day) override
    {
        run(QStringLiteral("LoadDistribInvoiceList ") + day.toString(Qt::ISODate), "LoadDistribInvoiceList");
    }
    void LoadInternalInvoiceList(const QDateTime& from, const QDateTime& to) override
    {
        run(QStringLiteral("LoadInternalInvoiceList %1 %2").arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate)),
            "LoadInternalInvoiceList");
    }
    void LoadSupplierRefusals() override { run("LoadSupplierRefusals"); }
    void LoadReferenceCatalogue() override { run("LoadReferenceCatalogue"); }
    void MailExchange(bool receive, bool send) override
    {
        // The flags are formatted as numbers, so receiving and sending together appear as
        // "MailExchange 1 1".
        run(QStringLiteral("MailExchange %1 %2").arg(receive).arg(send), "MailExchange");
    }
    void CheckNewPrintForms() override { run("CheckNewPrintForms"); }
    void LoadPriceLists() override { run("LoadPriceLists"); }
    int SendDataToDistrib(qint64 distribId) override
    {
        // The extra work runs before the result is looked up, so a step told to raise leaves by
        // the exception and returns no count.
        run(QStringLiteral("SendDataToDistrib %1").arg(distribId), "SendDataToDistrib");
        return sendResults[distribId];
    }

private:
    // For steps without arguments, where the recorded event and the key into work are the same
    // text.
    void run(const char* name) { run(QString::fromLatin1(name), name); }
    void run(const QString& event, const char* name)
    {
        // The event is recorded before the extra work runs, so a step that raises is still the
        // last entry in the list. The error tests rely on this.
        m_events << event;
        // Looked up by the bare step name, not by the event with its arguments. find() is used
        // because operator[] would insert an empty function, and calling that would throw.
        auto it = work.find(QString::fromLatin1(name));
        if (it != work.end())
            it->second();
    }
    // Refers to the fixture's list, so steps, dialer and transport log share a single order of
    // events.
    QStringList& m_events;
};

// A dial-up connector that connects and records what it is asked.
class FakeDialer : public TCustomConnect {
public:
    explicit FakeDialer(QStringList& events) : m_events(events) {}
    // Recording is all it does, so dialling always succeeds; a failed connection in these tests
    // comes from the server's reply or from having no dialer.
    void Connect(const QString& entry) override { m_events << QStringLiteral("dial ") + entry; }
    void Disconnect() override { m_events << QStringLiteral("hang up"); }

private:
    QStringList& m_events;
};

}  // namespace

// The module against the simulator: the look-up server answers with the simulator itself; the
// transport's log lines and the fake steps write into one event list, so the test sees the
// requests and the steps in the order they happened.
class ConnectTest : public TransportTest {
public:
    void SetUp() override
    {
        TransportTest::SetUp();
        // The current hooks are copied and only the log is replaced, so whatever else the base
        // fixture installed stays in force. The base SetUp therefore has to run first.
        TransportHooks hooks = GetTransportHooks();
        hooks.log = [this](const QString& line) {
            log << line;
            if (const QString e = requestEvent(line); !e.isEmpty())
                events << e;
        };
        SetTransportHooks(hooks);

        addr.lookupServer = sim.hostPort();
        // Nobody listens on the default host, so a request that reaches the simulator must have
        // used the address returned by the look-up.
        addr.defaultHost = QStringLiteral("127.0.0.1:%1").arg(Simulator::closedPort());
        addr.userCode = u("Аптека 7");
        addr.installationKey = 42;
        // The trailing line break is part of the reply, so the client has to strip it before using
        // the text as a host.
        sim.route("/get_host.php", Reply::text(sim.hostPort() + "\r\n"));
        sim.route(StartConnection, Reply::text("ok"));
        sim.route(ConfScript, "region_info", Reply::text(u("phone=+7 900 000\r\naddr=ул. Ленина, 1\r\n")));
        sim.route("/get_price.php", Reply::text("TestConnect"));

        store.userId = 5;
        env.store = &store;
        // These callbacks read the fixture's fields when they are called, so a test may change
        // addr, connection or the flags even after makeModule. A callback itself, such as
        // makeDialer, is replaced before the module is made.
        env.addressing = [this] { return addr; };
        env.internetConnection = [this] { return connection; };
        env.autoUpdateExe = [this] { return autoUpdate; };
        env.invoiceFromDistr = [this] { return invoiceFromDistr; };
        env.mailPassword = [this] { return mailPassword; };
        env.programVersion = [] { return QStringLiteral("3.0.2.1"); };
        // Rows are kept as "kind:text". In the expectations below 0 carries a message, 1 marks a
        // row done, 2 marks it failed and 3 shows a count such as " 1 из 3".
        env.progress = [this](int kind, const QString& text) { protocol << QStringLiteral("%1:%2").arg(kind).arg(text); };
        env.progressBar = [this](int v) { bar << v; };
        env.now = [] { return Now; };
        env.makeDialer = [this] { return std::make_unique<FakeDialer>(events); };
    }

    // "mark N" for a session mark, the operation key for a script request; look-ups left out.
    static QString requestEvent(const QString& line)
    {
        // Only log lines of requests contain this marker; other lines give an empty result, which
        // the log hook drops. The marker is seven characters long, hence the URL starts at + 7.
        const qsizetype at = line.indexOf(QStringLiteral("]: Get "));
        if (at < 0)
            return {};
        const QUrl url(line.mid(at + 7));
        const QUrlQuery query(url);
        // Look-ups are left out because they accompany the real requests and would clutter the
        // expected order. They still appear in the simulator's journal.
        if (url.path() == QLatin1String("/get_host.php"))
            return {};
        if (url.path() == StartConnection)
            return QStringLiteral("mark ") + query.queryItemValue(QStringLiteral("action"));
        if (query.hasQueryItem(QStringLiteral("operation")))
            return query.queryItemValue(QStringLiteral("operation"));
        // A request without an operation key is named by its path; the connection test shows up as
        // "/get_price.php" this way.
        return url.path();
    }

    // Without steps the module falls back on TUnavailableSteps. Given steps are linked back after
    // construction, because the module needs their pointer first and they need the module's.
    std::unique_ptr<TmdConnect> makeModule(FakeSteps* steps)
    {
        auto m = std::make_unique<TmdConnect>(env, steps);
        if (steps)
            steps->module = m.get();
        return m;
    }

    ServerAddressSettings addr;
    InMemorySettingsStore store;
    ConnectEnvironment env;
    // Any test that wants dialling sets this to "DialUp"; with this default the module connects
    // without a dialer.
    QString connection = u("Постоянное подключение");
    bool autoUpdate = true;
    bool invoiceFromDistr = true;
    QString mailPassword = QStringLiteral("mail-secret");
    QStringList events;
    QStringList protocol;
    QList<int> bar;
};

// --- full update -----------------------------------------------------------------------------

TEST_F(ConnectTest, FullUpdateRunsEveryStepInOrder)
{
    FakeSteps steps(events);
    auto module = makeModule(&steps);
    // A leftover value from an earlier run: the event "LoadAds bytes=0" proves that FullUpdate
    // clears the counter before the first step.
    module->DownloadedBytes = 99;
    module->FullUpdate();

    // The invoice step runs once for each of three days, oldest first and ending today. The
    // opening mark and the region request come before any step, and the closing mark after all of
    // them.
    const QStringList expected{
        "mark 1",
        "region_info",
        "LoadAds bytes=0",
        "CheckVersion",
        "LoadPriceRegistry",
        "LoadRejectedBatches",
        "LoadDistribInvoiceList 2026-03-08T14:30:00",
        "LoadDistribInvoiceList 2026-03-09T14:30:00",
        "LoadDistribInvoiceList 2026-03-10T14:30:00",
        "LoadSupplierRefusals",
        "LoadReferenceCatalogue",
        "MailExchange 1 1",
        "CheckNewPrintForms",
        "LoadPriceLists",
        "mark 2",
    };
    EXPECT_EQ(events, expected);
    // The fake steps report nothing, so these rows come from the update itself: a title, one count
    // per invoice day and the final done mark.
    EXPECT_EQ(protocol, (QStringList{u("0:Загрузка накладных"), u("3: 1 из 3"), u("3: 2 из 3"), u("3: 3 из 3"), "1:"}));

    // The marks carry the identity and the program version, and never use the test folder.
    const auto journal = sim.journal();
    QList<platform_sim::RecordedRequest> marks;
    for (const auto& r : journal)
        if (r.path == StartConnection)
            marks << r;
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks[0].queryValue("subject"), u("Аптека 7"));
    EXPECT_EQ(marks[0].queryValue("action"), "1");
    EXPECT_EQ(marks[0].queryValue("key_id"), "42");
    EXPECT_EQ(marks[0].queryValue("ver_client"), "3.0.2.1");
    EXPECT_EQ(marks[1].queryValue("action"), "2");

    // Region information went to the common settings.
    EXPECT_EQ(store.raw("Office", "Phone"), QStringLiteral("+7 900 000"));
    EXPECT_EQ(store.raw("Office", "Addr"), u("ул. Ленина, 1"));
}

TEST_F(ConnectTest, FullUpdateSkipsWhatIsSwitchedOffAndStillSendsTheClosingMark)
{
    // setup changes the fixture after it was reset; skipped lists the steps that must then be
    // missing.
    struct Case {
        const char* what;
        std::function<void(ConnectTest&)> setup;
        QStringList skipped;
    };
    const Case cases[] = {
        {"registry switched off", [](ConnectTest& t) { t.store.saveParam("VisualConfig", u("Справочная информация"), "1", true); },
         {"LoadPriceRegistry", "LoadRejectedBatches"}},
        {"goods switched off", [](ConnectTest& t) { t.store.saveParam("VisualConfig", u("Товары"), "1", true); },
         {"LoadDistribInvoiceList"}},
        {"mail switched off", [](ConnectTest& t) { t.store.saveParam("VisualConfig", u("Электронная почта"), "1", true); },
         {"MailExchange"}},
        {"price lists switched off", [](ConnectTest& t) { t.store.saveParam("VisualConfig", u("Прайс-листы"), "1", true); },
         {"LoadPriceLists"}},
        {"blank mail password", [](ConnectTest& t) { t.mailPassword = QStringLiteral("  "); }, {"MailExchange"}},
        {"automatic update off", [](ConnectTest& t) { t.autoUpdate = false; }, {"CheckVersion"}},
        // Another user's switch and a common value do not count for this user; "2" is on.
        {"switches of others", [](ConnectTest& t) {
             // saveParam writes for the store's current user, so the switch is saved while user 6
             // is current and user 5 is put back before the update runs.
             t.store.userId = 6;
             t.store.saveParam("VisualConfig", u("Прайс-листы"), "1", true);
             t.store.userId = 5;
             t.store.saveParam("VisualConfig", u("Товары"), "2", true);
             t.store.put("VisualConfig", u("Электронная почта"), "1");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fixture, so everything an earlier case may have changed is put back
        // first; otherwise its switches would still hide steps here.
        store.rows.clear();
        mailPassword = QStringLiteral("mail-secret");
        autoUpdate = true;
        events.clear();
        c.setup(*this);
        FakeSteps steps(events);
        makeModule(&steps)->FullUpdate();
        for (const QString& step : c.skipped)
            EXPECT_FALSE(events.join('|').contains(step)) << step.toStdString();
        // A complete run gives 15 events. The invoice step accounts for three of them and the
        // others for one each: without goods 15 - 3 = 12 remain, without the registry pair 15 - 2
        // = 13.
        EXPECT_EQ(events.size(), 15 - (c.skipped.contains("LoadDistribInvoiceList") ? 3 : c.skipped.size()));
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.last(), "mark 2");
    }
}

TEST_F(ConnectTest, InternalInvoicesCoverTheLastFourDays)
{
    invoiceFromDistr = false;
    FakeSteps steps(events);
    makeModule(&steps)->FullUpdate();
    // Internal invoices are fetched by one call for a range from four days before Now up to Now,
    // not day by day. That is why the protocol has no title or count rows.
    EXPECT_TRUE(events.contains("LoadInternalInvoiceList 2026-03-06T14:30:00 2026-03-10T14:30:00"));
    EXPECT_EQ(protocol, QStringList{"1:"});
}

TEST_F(ConnectTest, TimeOutInRegionInformationEndsTheUpdateBeforeTheClosingMark)
{
    sim.route(ConfScript, "region_info", Reply::noAnswer());
    FakeSteps steps(events);
    auto module = makeModule(&steps);
    try {
        module->FullUpdate();
        FAIL() << "no error";
    } catch (const ExchangeError& e) {
        EXPECT_EQ(e.message(), MsgServerTimeout);
    }
    // The request is tried four times in all before the error comes out. No step has run by then
    // and the closing mark is not sent.
    EXPECT_EQ(events, (QStringList{"mark 1", "region_info", "region_info", "region_info", "region_info"}));
    EXPECT_FALSE(store.raw("Office", "Phone").has_value());
}

TEST_F(ConnectTest, StepErrorsEndTheUpdateUnlessTheStepHandlesItsOwn)
{
    // ends tells whether the step's error leaves FullUpdate; otherwise the update reports it and
    // goes on.
    struct Case {
        const char* step;
        bool ends;
    };
    const Case cases[] = {
        {"LoadAds", false},
        {"CheckVersion", true},
        {"LoadPriceRegistry", true},
        {"LoadDistribInvoiceList", true},
        {"LoadSupplierRefusals", false},
        {"LoadReferenceCatalogue", false},
        {"MailExchange", true},
        {"CheckNewPrintForms", false},
        {"LoadPriceLists", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        events.clear();
        protocol.clear();
        FakeSteps steps(events);
        steps.work[c.step] = [] { throw ExchangeError(u("Сбой шага")); };
        auto module = makeModule(&steps);
        if (c.ends) {
            EXPECT_THROW(module->FullUpdate(), ExchangeError);
            EXPECT_FALSE(events.contains("mark 2"));
            // Being last shows that no later step ran. Only the beginning is compared, because
            // some events carry arguments after the step name.
            EXPECT_TRUE(events.last().startsWith(c.step));
        } else {
            EXPECT_NO_THROW(module->FullUpdate());
            EXPECT_EQ(events.last(), "mark 2");
            // A handled error is not swallowed: its message becomes a protocol row, and the update
            // still reaches the closing mark.
            EXPECT_TRUE(protocol.contains(u("0:Сбой шага")));
        }
    }
}

TEST_F(ConnectTest, UnavailableStepsSaySoInsteadOfPretending)
{
    auto module = makeModule(nullptr);
    module->FullUpdate();
    EXPECT_TRUE(protocol.contains("0:" + TUnavailableSteps::rowText(u("Реклама"))));
    EXPECT_TRUE(protocol.contains("0:" + TUnavailableSteps::rowText(u("Прайс-листы"))));
    // Every row they add is marked failed, never done.
    for (int i = 0; i < protocol.size(); ++i) {
        if (protocol[i].startsWith("0:") && protocol[i].contains(u("недоступно"))) {
            // value() returns an empty string past the end of the list, so a missing failure mark
            // fails the comparison instead of reading out of range.
            EXPECT_EQ(protocol.value(i + 1), "2:");
        }
    }
    EXPECT_EQ(events.last(), "mark 2");
}

// --- open work of a failed step --------------------------------------------------------------

class ConnectDbTest : public ConnectTest {
protected:
    void SetUp() override
    {
        ConnectTest::SetUp();
        // Works on a copy of the created database, and env.db is set here so that it is in place
        // before a test makes its module.
        db.attach({dbtest::copyOfCreatedDatabase(QStringLiteral("connect"))});
        env.db = &db;
    }
    void TearDown() override
    {
        // Modules and transactions are locals of the test body, so they are already destroyed when
        // the database is detached.
        db.detach();
        ConnectTest::TearDown();
    }

    // Leaves the commit to the caller, which the tests of unfinished work depend on. The
    // distributor is a Value so that a null can be stored too.
    void insertOrderLine(kit::fb::Transaction& tr, int id, const kit::fb::Value& distrib)
    {
        kit::fb::Statement st(tr, "INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID) VALUES (:ID, 0, :D)");
        st.set(u"ID", id).set(u"D", distrib).execute();
    }
    QList<qint64> orderLineIds()
    {
        // Reads in a transaction of its own. Firebird shows it only what others have committed, so
        // a row still pending in the module's transaction does not appear.
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        kit::fb::Statement st(tr, "SELECT ID FROM TBL_ZAKAZ_TOVARS ORDER BY ID");
        auto rows = st.open();
        QList<qint64> ids;
        while (rows->next())
            ids << rows->field(0).asInt64();
        return ids;
    }

    kit::fb::Database db;
};

TEST_F(ConnectDbTest, FailedStepLeavesNoHalfDoneWorkForALaterCommit)
{
    FakeSteps steps(events);
    auto module = makeModule(&steps);
    // Advertising handles its own errors: its half-written row must not ride on the price
    // lists' commit.
    steps.work["LoadAds"] = [&] {
        // Row 1 is written but not committed when the step fails, and LoadPriceLists later commits
        // the same transaction. If the failed step were not rolled back, the result would be rows
        // 1 and 2 instead of just 2.
        insertOrderLine(*module->TrSavePrice, 1, 3);
        throw ExchangeError(u("Сбой рекламы"));
    };
    steps.work["LoadPriceLists"] = [&] {
        insertOrderLine(*module->TrSavePrice, 2, 3);
        module->TrSavePrice->commit();
    };
    module->FullUpdate();
    EXPECT_EQ(orderLineIds(), QList<qint64>{2});

    // A step whose error ends the update: nothing of it stays open for the next commit.
    events.clear();
    // Drops the work set up for the first run, which would otherwise insert its rows a second
    // time.
    steps.work.clear();
    steps.work["LoadPriceRegistry"] = [&] {
        insertOrderLine(*module->TrSavePrice, 3, 3);
        throw ExchangeError(u("Сбой реестра"));
    };
    EXPECT_THROW(module->FullUpdate(), ExchangeError);
    // The rollback must have happened by the time the error reaches the caller. The empty start
    // and commit that follow then confirm that row 3 does not get in later.
    EXPECT_FALSE(module->TrSavePrice->isActive());
    module->TrSavePrice->start();
    module->TrSavePrice->commit();
    EXPECT_EQ(orderLineIds(), QList<qint64>{2});
}

TEST_F(ConnectDbTest, SendDataToDistribsHandsEachDistributorOverOnceAndHangsUp)
{
    {
        kit::fb::Transaction tr(db);
        // Five rows for three distributors: 5 occurs twice and the last row has none. The expected
        // calls are 3, 5 and 7, once each and in ascending order, with the null left out.
        insertOrderLine(tr, 1, 5);
        insertOrderLine(tr, 2, 3);
        insertOrderLine(tr, 3, 5);
        insertOrderLine(tr, 4, 7);
        insertOrderLine(tr, 5, kit::fb::Value());
        tr.commit();
    }
    connection = QStringLiteral("DialUp");
    FakeSteps steps(events);
    // The negative result must not lower the total: 2 + 4 = 6, whereas adding the -1 would give 5.
    steps.sendResults = {{3, 2}, {5, -1}, {7, 4}};
    auto module = makeModule(&steps);
    ASSERT_TRUE(module->Connect(false));
    // Forgets the dialling and the connection test, so the list compared below holds only what the
    // sending did.
    events.clear();
    EXPECT_EQ(module->SendDataToDistribs(), 6);
    EXPECT_EQ(events, (QStringList{"SendDataToDistrib 3", "SendDataToDistrib 5", "SendDataToDistrib 7", "hang up"}));
    EXPECT_EQ(protocol, (QStringList{u("3: 1 из 3"), u("3: 2 из 3"), u("3: 3 из 3")}));
    EXPECT_EQ(bar, QList<int>{0});
    EXPECT_FALSE(module->dialerOpen());

    // An error of a library still hangs up and resets the bar.
    ASSERT_TRUE(module->Connect(false));
    events.clear();
    bar.clear();
    // Deliberately not an ExchangeError: hanging up and resetting the bar must not depend on the
    // type of error. Sending stops at distributor 3 and the error still reaches the caller.
    steps.work["SendDataToDistrib"] = [] { throw std::runtime_error("library failed"); };
    EXPECT_THROW(module->SendDataToDistribs(), std::runtime_error);
    EXPECT_EQ(events, (QStringList{"SendDataToDistrib 3", "hang up"}));
    EXPECT_EQ(bar, QList<int>{0});
}

// --- connection --------------------------------------------------------------------------------

TEST_F(ConnectTest, TestConnectionWantsTheExactWord)
{
    struct Case {
        const char* reply;
        bool ok;
    };
    // Spaces and line breaks around the word are ignored, but its case matters and a second line
    // of text spoils the reply.
    const Case cases[] = {
        {"TestConnect", true},
        {"  TestConnect  ", true},
        {"TestConnect\r\n", true},
        {"\r\nTestConnect\r\n\r\n", true},
        {"testconnect", false},
        {"TestConnect\r\nmore", false},
        {"", false},
    };
    auto module = makeModule(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        sim.route("/get_price.php", Reply::text(u(c.reply)));
        // The journal must start empty for each case: entry 0 is then the look-up and entry 1 the
        // connection test itself.
        sim.clearJournal();
        EXPECT_EQ(module->TestConnection(), c.ok);
        const auto journal = sim.journal();
        ASSERT_EQ(journal.size(), 2);
        EXPECT_EQ(journal[1].queryValue("subject"), "TestConnect");
        EXPECT_EQ(journal[1].queryValue("action"), "0");
    }
}

TEST_F(ConnectTest, ConnectReportsAnUnreachableServer)
{
    // The look-up server and the default host now both point at the closed port, so there is no
    // fallback left that could succeed.
    addr.lookupServer = addr.defaultHost;  // nobody listens
    auto module = makeModule(nullptr);
    kit::ui::ScriptedPrompt prompt(true);
    // With false the failure is only returned; with true the user also gets a single warning.
    EXPECT_FALSE(module->Connect(false));
    EXPECT_TRUE(prompt.log().isEmpty());
    EXPECT_FALSE(module->Connect(true));
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log()[0].caption, u("Ошибка"));
    EXPECT_EQ(prompt.log()[0].text, u("Нет связи с сервером"));
    EXPECT_EQ(prompt.log()[0].icon, kit::ui::Icon::Warning);

    // The same module connects once the address is corrected, so the address is read at each
    // attempt and not kept from the first. Success adds no message.
    addr.lookupServer = sim.hostPort();
    EXPECT_TRUE(module->Connect(true));
    EXPECT_EQ(prompt.log().size(), 1);
}

TEST_F(ConnectTest, DialUpDialsFirstAndHangsUpWhenTheTestFails)
{
    connection = QStringLiteral("DialUp");
    auto module = makeModule(nullptr);
    EXPECT_TRUE(module->Connect(false));
    EXPECT_EQ(events, (QStringList{"dial DialUp", "/get_price.php"}));
    EXPECT_TRUE(module->dialerOpen());
    EXPECT_TRUE(module->Disconnect());
    EXPECT_EQ(events.last(), "hang up");
    EXPECT_FALSE(module->dialerOpen());

    events.clear();
    // The line is up but the server's answer is wrong. The module has to hang up by itself, as the
    // test makes no Disconnect call here.
    sim.route("/get_price.php", Reply::text("busy"));
    EXPECT_FALSE(module->Connect(false));
    EXPECT_EQ(events, (QStringList{"dial DialUp", "/get_price.php", "hang up"}));
}

TEST_F(ConnectTest, DialUpWithoutADialUpServiceSaysSo)
{
    connection = QStringLiteral("DialUp");
    env.makeDialer = nullptr;  // the program's own connector
    auto module = makeModule(nullptr);
    try {
        // A missing dial-up service raises an error instead of returning false, and it does so
        // before anything is sent to the server.
        module->Connect(true);
        FAIL() << "no error";
    } catch (const ExchangeError& e) {
        EXPECT_EQ(e.message(), u("Не удалось соединится с интернетом."));
    }
    EXPECT_TRUE(sim.journal().isEmpty());
    EXPECT_FALSE(module->dialerOpen());
}

TEST_F(ConnectTest, MarkSessionIgnoresTheReplyButNotATimeOut)
{
    // The test mode is on to show that it does not redirect marks: the path below is still the
    // ordinary one.
    addr.testMode = true;
    auto module = makeModule(nullptr);
    sim.route(StartConnection, Reply::httpError(500));
    EXPECT_NO_THROW(module->MarkSession(SessionPartialExchange));
    const auto journal = sim.journal();
    ASSERT_FALSE(journal.isEmpty());
    EXPECT_EQ(journal.last().path, StartConnection);
    // SessionPartialExchange travels as action 14, so the constant's value is part of what the
    // server receives.
    EXPECT_EQ(journal.last().queryValue("action"), "14");

    sim.route(StartConnection, Reply::noAnswer());
    EXPECT_THROW(module->MarkSession(SessionExchangeEnds), ExchangeError);
}

// --- unpacking and XML -------------------------------------------------------------------------

TEST(ConnectHelpers, UnzipEntryOptionalAndRequired)
{
    // The archive is built in memory, with one Cyrillic entry name to check that names survive
    // packing and look-up.
    const QByteArray archive = kit::zip::build({{u("price.txt"), "prices", {}}, {u("Реестр.csv"), "1;2", {}}});
    struct Case {
        const char* what;
        QByteArray source;
        QString entry;
        bool readable;   // a ZIP archive at all
        bool present;
        QByteArray data;
    };
    // Three outcomes are covered: entry found, archive readable but entry missing, and data that
    // is no usable archive. Half of an archive belongs to the last group, because a ZIP keeps its
    // directory at the end.
    const Case cases[] = {
        {"entry", archive, u("price.txt"), true, true, "prices"},
        {"Cyrillic name", archive, u("Реестр.csv"), true, true, "1;2"},
        {"missing entry", archive, u("brak.txt"), true, false, {}},
        {"name differs in case", archive, u("PRICE.TXT"), true, false, {}},
        {"error page", "<html><head><title>504 Gateway Time-out</title></head></html>", u("price.txt"), false, false, {}},
        {"empty reply", {}, u("price.txt"), false, false, {}},
        {"damaged archive", archive.left(archive.size() / 2), u("price.txt"), false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old content makes a cleared destination visible: for a missing entry UnzipEntry
        // returns false and leaves dest empty.
        QByteArray dest = "old";
        if (!c.readable) {
            try {
                TmdConnect::UnzipEntry(c.source, dest, c.entry);
                ADD_FAILURE() << "no error";
            } catch (const ExchangeError& e) {
                EXPECT_EQ(e.message(), u("Невозможно распаковать полученный пакет данных."));
            }
        } else {
            EXPECT_EQ(TmdConnect::UnzipEntry(c.source, dest, c.entry), c.present);
            EXPECT_EQ(dest, c.data);
        }

        // The required variant treats a missing entry as an error too, with the same message, and
        // leaves the destination untouched instead of clearing it.
        QByteArray kept = "old";
        if (c.present) {
            TmdConnect::UnzipRequiredEntry(c.source, kept, c.entry);
            EXPECT_EQ(kept, c.data);
        } else {
            try {
                TmdConnect::UnzipRequiredEntry(c.source, kept, c.entry);
                ADD_FAILURE() << "no error";
            } catch (const ExchangeError& e) {
                EXPECT_EQ(e.message(), u("Невозможно распаковать полученный пакет данных."));
            }
            EXPECT_EQ(kept, "old");  // nothing to replace data with
        }
    }

    // The source may be the destination.
    QByteArray both = archive;
    // Works only if the source is fully read before the destination is written, which callers
    // unpacking a reply in place need.
    TmdConnect::UnzipEntry(both, both, u("price.txt"));
    EXPECT_EQ(both, "prices");
}

TEST(ConnectHelpers, XmlChildValueIgnoresCase)
{
    TXMLItem root;
    root.SetName("Office");
    TXMLItem* phone = root.New();
    phone->SetName("Phone");
    phone->SetText(EncodeCp1251(u("+7 (900) 000")));
    TXMLItem* addr = root.New();
    // Names and texts are stored as CP1251 bytes, so the look-up has to decode them. Finding this
    // item as "адрес" shows that ignoring case works for Cyrillic as well.
    addr->SetName(EncodeCp1251(u("Адрес")));
    addr->SetText(EncodeCp1251(u("ул. Мира, 5")));

    QString value = "stale";
    TmdConnect::XmlChildValue(&root, "PHONE", value);
    EXPECT_EQ(value, "+7 (900) 000");
    TmdConnect::XmlChildValue(&root, u("адрес"), value);
    EXPECT_EQ(value, u("ул. Мира, 5"));
    // A missing child clears the old value instead of leaving it, and so does a null parent below;
    // a caller cannot mistake a previous result for a found one.
    TmdConnect::XmlChildValue(&root, "fax", value);
    EXPECT_TRUE(value.isEmpty());
    value = "stale";
    TmdConnect::XmlChildValue(nullptr, "Phone", value);
    EXPECT_TRUE(value.isEmpty());
}

// The routes of the data folder that manual runs of the simulator use serve the whole frame.
TEST_F(ConnectTest, FrameRunsAgainstTheSimulatorsDataFolder)
{
    sim.clearRoutes();
    QString error;
    ASSERT_TRUE(sim.loadRoutes((testpaths::dataDir() + QStringLiteral("/platform-sim/full-update")), &error))
        << error.toStdString();
    // clearRoutes also removed the look-up route that returned the simulator's address, so the
    // default host is moved from the closed port to the simulator.
    addr.defaultHost = sim.hostPort();
    auto module = makeModule(nullptr);
    EXPECT_TRUE(module->Connect(false));
    module->FullUpdate();
    EXPECT_EQ(events, (QStringList{"/get_price.php", "mark 1", "region_info", "mark 2"}));
    EXPECT_EQ(store.raw("Office", "Phone"), QStringLiteral("+7 (3852) 00-00-00"));
    EXPECT_EQ(store.raw("Office", "Addr"), u("г. Барнаул, ул. Ленина, 1"));
}

TEST(ConnectHelpers, TransportSettingsFollowTheLiveSettings)
{
    InMemorySettingsStore store;
    store.put("Params", "HTTPTimeout", "700");
    ProgramSettings settings(SettingsEnvironment{});
    settings.load(store);
    // The proxy values are set on the loaded settings and not in the store, so they must be taken
    // from the live object.
    settings.setValue("Params", "UseProxy", "1");
    settings.setValue("Params", "ProxyAddress", "proxy.local");
    settings.setValue("Params", "ProxyPort", "3128");
    settings.setValue("Params", "ProxyUser", "user");
    settings.setValue("Params", "ProxyPassword", "pw");
    const TransportSettings t = ProgramTransportSettings(settings);
    EXPECT_EQ(t.httpTimeoutMs, 700);
    EXPECT_TRUE(t.useProxy);
    EXPECT_EQ(t.proxyAddress, "proxy.local");
    EXPECT_EQ(t.proxyPort, "3128");
    EXPECT_EQ(t.proxyUser, "user");
    EXPECT_EQ(t.proxyPassword, "pw");
    // This time the store is changed directly and load() is not repeated; the new timeout is still
    // picked up, so the store has to stay alive as long as the settings are used.
    store.put("Params", "HTTPTimeout", "900");  // read at every request
    EXPECT_EQ(ProgramTransportSettings(settings).httpTimeoutMs, 900);
}
