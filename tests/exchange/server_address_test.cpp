/*
 * Checks how server addresses are made: script URLs from settings, an operation key and a version,
 * and the host name those URLs begin with. URL building and settings reading need no network and
 * use plain TEST; the look-ups run on TransportTest, where lookupServer points at the simulator's
 * /get_host.php. There the simulator can name itself as the host, so a built URL leads back to it
 * and can be requested. A failed look-up has to end in defaultHost, not in an exception.
 */
#include "transport_fixture.h"

#include "exchange/ServerAddress.h"

#include "core/InMemorySettingsStore.h"

using platform_sim::Reply;
using platform_sim::Simulator;

TEST(ServerAddress, ScriptUrlTable)
{
    struct Case {
        QString key;
        bool testMode;
        int version;
        QString userCode;
        qint64 installationKey;
        QString url;
    };
    // Keys match by exact case: "conf" goes to get_conf_spr.php, "Conf" to get_data_new.php. The
    // version counts too: save_task has its own script at version 12 but goes to get_data_new.php
    // at version 10. Test mode changes the folder alone, and an empty user code or a key of -1 is
    // still written into the query.
    const Case cases[] = {
        {"conf", false, 12, "C", 42, "http://H/client_scripts/version12/get_conf_spr.php?operation=conf&user_code=C&reg_code=42"},
        {"conf", true, 12, "C", 42, "http://H/client_scripts/version_test/get_conf_spr.php?operation=conf&user_code=C&reg_code=42"},
        {"get_client_id", false, 12, "C", 42, "http://H/client_scripts/version12/get_data_new.php?operation=get_client_id&user_code=C&reg_code=42"},
        {"Conf", false, 12, "C", 42, "http://H/client_scripts/version12/get_data_new.php?operation=Conf&user_code=C&reg_code=42"},
        {"get_brak", false, 12, "C", -1, "http://H/client_scripts/version12/get_defectura_brak.php?operation=get_brak&user_code=C&reg_code=-1"},
        {"save_task", false, 12, "C", 7, "http://H/client_scripts/version12/save_task.php?operation=save_task&user_code=C&reg_code=7"},
        {"save_task", false, 10, "C", 7, "http://H/client_scripts/version10/get_data_new.php?operation=save_task&user_code=C&reg_code=7"},
        {"get_tn_by_id", false, 10, "C", 7, "http://H/client_scripts/version10/get_tn_by_id.php?operation=get_tn_by_id&user_code=C&reg_code=7"},
        {"set_doc", false, 12, "", 7, "http://H/client_scripts/version12/docs.php?operation=set_doc&user_code=&reg_code=7"},
        {"HelpNeed", false, 12, "C", 7, "http://H/client_scripts/version12/need_help.php?operation=HelpNeed&user_code=C&reg_code=7"},
        // The pharmacy code cannot break the query.
        {"conf", false, 12, "Аптека & 1=2", 7,
         "http://H/client_scripts/version12/get_conf_spr.php?operation=conf&user_code=%C0%EF%F2%E5%EA%E0%20%26%201%3D2&reg_code=7"},
    };
    for (const Case& c : cases) {
        ServerAddressSettings s;
        s.testMode = c.testMode;
        s.userCode = c.userCode;
        s.installationKey = c.installationKey;
        // The host is passed in as "H", so no look-up happens and no transport hooks are needed.
        EXPECT_EQ(BuildScriptUrl(s, QStringLiteral("H"), c.key, c.version), c.url) << c.key.toStdString();
    }
}

TEST_F(TransportTest, HostLookUp)
{
    struct Case {
        const char* what;
        Reply reply;
        QString host;
    };
    // The first line, trimmed, is the host; if it is blank, the second line is not tried. The
    // transport treats error pages as ordinary replies, so the look-up must keep their text from
    // becoming a host. The time-out row also shows that the transport's ExchangeError does not get
    // out of LookupHostName.
    const Case cases[] = {
        {"two lines", Reply::text("first.example\r\nsecond.example\r\n"), "first.example"},
        {"one line without break", Reply::text("only.example"), "only.example"},
        {"blanks around", Reply::text(" spaced.example \r\n"), "spaced.example"},
        {"one empty line", Reply::text("\r\n"), "default.example"},
        {"blank first line", Reply::text("   \r\nsecond.example"), "default.example"},
        {"empty reply", Reply::text(""), "default.example"},
        {"hang-up", Reply::closeWithoutReply(), "default.example"},
        {"time-out", Reply::noAnswer(), "default.example"},
        {"error page 404", Reply::httpError(404), "default.example"},
        {"error page 500", Reply::httpError(500), "default.example"},
        {"loopback with port", Reply::text("127.0.0.1:8080\r\n"), "127.0.0.1:8080"},
    };
    ServerAddressSettings s;
    s.lookupServer = sim.hostPort();
    s.defaultHost = QStringLiteral("default.example");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The new route replaces the previous row's reply, and clearing the journal makes the
        // request count below apply to this row alone.
        sim.route("/get_host.php", c.reply);
        sim.clearJournal();
        EXPECT_EQ(LookupHostName(s), c.host);
        EXPECT_EQ(sim.requestCount("/get_host.php"), 1);  // one attempt, no retries
    }
    // Pauses add up over the whole loop, so this covers the hang-up and time-out rows too.
    EXPECT_TRUE(sleeps.isEmpty());

    // A refused connection reaches the look-up as an empty reply, not as an error, and ends in the
    // default host as well.
    s.lookupServer = QStringLiteral("127.0.0.1:%1").arg(Simulator::closedPort());
    EXPECT_EQ(LookupHostName(s), QStringLiteral("default.example"));
}

TEST_F(TransportTest, ScriptNameLooksTheHostUpEveryTime)
{
    sim.route("/get_host.php", Reply::text(sim.hostPort() + "\r\n"));
    ServerAddressSettings s;
    s.lookupServer = sim.hostPort();
    s.userCode = QStringLiteral("1234");
    s.installationKey = 42;
    const QString expected = sim.baseUrl() + "/client_scripts/version12/get_conf_spr.php?operation=conf&user_code=1234&reg_code=42";
    // No version is passed, yet the URL carries version12. Two equal calls with a count of 2 show
    // that the host is not cached.
    EXPECT_EQ(GetScriptName(s, "conf"), expected);
    EXPECT_EQ(GetScriptName(s, "conf"), expected);
    EXPECT_EQ(sim.requestCount("/get_host.php"), 2);

    // The built URL reaches the right route with the identity decoded.
    sim.route("/client_scripts/version12/get_conf_spr.php", "conf", Reply::text("ok"));
    QStringList lines;
    // UrlParam supplies its own '&', so it can be appended only to a URL that already has a query.
    HttpGetList(expected + UrlParam("last_brak", "15"), lines);
    EXPECT_EQ(lines, QStringList{"ok"});
    // The journal begins with the two host look-ups, so the script request is the last entry.
    const auto last = sim.journal().last();
    EXPECT_EQ(last.queryValue("user_code"), QStringLiteral("1234"));
    EXPECT_EQ(last.queryValue("reg_code"), QStringLiteral("42"));
    EXPECT_EQ(last.queryValue("last_brak"), QStringLiteral("15"));
}

TEST(ServerAddress, HostsComeFromTheStoreAndTestModeFromTheCommandLine)
{
    InMemorySettingsStore store;
    // With an empty store each host falls back to its built-in default.
    ServerAddressSettings s = ReadServerAddressSettings(store, QStringLiteral("77"), 5, false);
    EXPECT_EQ(s.lookupServer, DefaultLookupServer);
    EXPECT_EQ(s.defaultHost, DefaultServerHost);
    EXPECT_EQ(s.webHost, DefaultWebHost);
    EXPECT_EQ(s.testHost, DefaultTestHost);
    EXPECT_EQ(s.userCode, QStringLiteral("77"));
    EXPECT_EQ(s.installationKey, 5);
    EXPECT_EQ(ServerHostChoices(s), QStringList{DefaultWebHost});

    store.put("Params", "LookupServer", "127.0.0.1:1");
    store.put("Params", "DefaultServerHost", " 127.0.0.1:2 ");
    store.put("Params", "WebHost", "127.0.0.1:3");
    store.put("Params", "TestHost", "");  // blank: the built-in host
    // Test mode comes in as an argument, not from the store. It adds the test host after the web
    // host in the choices.
    s = ReadServerAddressSettings(store, {}, -1, true);
    EXPECT_EQ(s.lookupServer, QStringLiteral("127.0.0.1:1"));
    EXPECT_EQ(s.defaultHost, QStringLiteral("127.0.0.1:2"));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ServerHostChoices(s), (QStringList{QStringLiteral("127.0.0.1:3"), DefaultTestHost}));
    EXPECT_TRUE(s.testMode);

    EXPECT_TRUE(IsTestModeRun(CommandLineList({QStringLiteral("DBName=x.fdb"), QStringLiteral("TEST")})));
    EXPECT_FALSE(IsTestModeRun(CommandLineList({QStringLiteral("test=1")})));
    EXPECT_FALSE(IsTestModeRun(CommandLineList(QStringList{})));
}

TEST(ServerAddress, SessionMarkUrlHasNoTestFolder)
{
    // Subject text is percent-encoded as Windows-1251, so the Cyrillic letter becomes %C0 and '&'
    // becomes %26.
    EXPECT_EQ(SessionMarkUrl(QStringLiteral("H"), 12, QString::fromUtf8("А&1"), 2, -1, QStringLiteral("3.0.2.1")),
              QStringLiteral("http://H/client_scripts/version12/start_connection.php?subject=%C0%261&action=2&key_id=-1"
                             "&ver_client=3.0.2.1"));
}
