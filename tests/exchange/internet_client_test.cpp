/*
 * Runs a real TInternetClient against the platform simulator and checks both sides of the talk:
 * the requests in the simulator's journal, and the log and progress lines the client hands to its
 * callbacks. SetUp makes the simulator its own look-up server, so the host found by GetHostName
 * leads later requests back to the same journal. Tests that ask for names by id call StartWork
 * first, since that call sets Host. The last test needs no simulator: it checks TInetDial, whose
 * dialling fails here.
 */
#include "transport_fixture.h"

#include "exchange/InetDial.h"
#include "exchange/InternetClient.h"

using platform_sim::Reply;
using platform_sim::Simulator;

namespace {
QString u(const char* s) { return QString::fromUtf8(s); }
}

class InternetClientTest : public TransportTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first because the lines below already use the simulator's address
        // and routes.
        TransportTest::SetUp();
        // The trailing line break is deliberate: Host must later equal the bare address, so it has
        // to be cut off.
        sim.route("/get_host.php", Reply::text(sim.hostPort() + "\r\n"));
        client.LookupServer = sim.hostPort();
        client.DefaultHost = QStringLiteral("default.example");
        // The unanswered requests below wait out this limit, so a small value keeps the run short.
        client.Timeout = 300;
        client.OnLog = [this](const QString& line) { clientLog << line; };
        client.OnProgress = [this](int kind, int step, const QString& text) {
            progress << QStringLiteral("%1/%2/%3").arg(kind).arg(step).arg(text);
        };
    }

    // The user code has Cyrillic letters and a blank, so a request that fails to encode it shows
    // up in the comparisons.
    TInternetClient client{u("Аптека 7"), QStringLiteral("3.0.2.1"), 42};
    QStringList clientLog;
    QStringList progress;
};

TEST_F(InternetClientTest, StartWorkMarksTheSessionUnderVersion10)
{
    // StartWork makes two requests, the look-up and then the session mark at journal[1]. EndWork
    // adds none, as the size of 2 shows.
    client.StartWork(11);
    client.EndWork();
    EXPECT_EQ(client.Host, sim.hostPort());
    const auto journal = sim.journal();
    ASSERT_EQ(journal.size(), 2);
    EXPECT_EQ(journal[1].path, QStringLiteral("/client_scripts/version10/start_connection.php"));
    EXPECT_EQ(journal[1].queryValue("subject"), u("Аптека 7"));
    EXPECT_EQ(journal[1].queryValue("action"), "11");
    EXPECT_EQ(journal[1].queryValue("key_id"), "42");
    EXPECT_EQ(journal[1].queryValue("ver_client"), "3.0.2.1");
    EXPECT_EQ(progress, QStringList{u("4/0/Установка связи с сервером")});
    ASSERT_GE(clientLog.size(), 4);
    EXPECT_EQ(clientLog.first(), "Start: StartWork(11)");
    EXPECT_TRUE(clientLog.contains("End: GetHostName:" + sim.hostPort()));
    // EndWork logs one line of its own, so StartWork's closing line is the last but one.
    EXPECT_EQ(clientLog[clientLog.size() - 2], "End: StartWork");
    EXPECT_EQ(clientLog.last(), "EndWork");
    // This client writes nothing to the connection log and never retries.
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(sleeps.isEmpty());
}

TEST_F(InternetClientTest, HostLookUpFallsBackToTheDefaultHost)
{
    struct Case {
        const char* what;
        Reply reply;
        QString host;
    };
    // A first line of blanks counts as no host, and the second line is not tried in its place.
    const Case cases[] = {
        {"two lines", Reply::text("first.example\r\nsecond.example"), "first.example"},
        {"empty", Reply::text(""), "default.example"},
        {"blank first line", Reply::text("  \r\nsecond.example"), "default.example"},
        {"time-out", Reply::noAnswer(), "default.example"},
        // A server without the look-up script answers with its error page, whose first line is
        // no host: the session's requests would otherwise go nowhere.
        {"error page", Reply::text("<html>\r\n<head><title>404 Not Found</title></head>\r\n</html>", 404),
         "default.example"},
        {"host with port", Reply::text("hosts.example:8080"), "hosts.example:8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.route("/get_host.php", c.reply);
        sim.clearJournal();
        EXPECT_EQ(client.GetHostName(), c.host);
        // One request per look-up, also after a time-out: the default host is taken without a
        // second try.
        EXPECT_EQ(sim.requestCount("/get_host.php"), 1);
    }
    // A closed port refuses the connection at once, a different failure from the silent server
    // above.
    client.LookupServer = QStringLiteral("127.0.0.1:%1").arg(Simulator::closedPort());
    EXPECT_EQ(client.GetHostName(), QStringLiteral("default.example"));
}

TEST_F(InternetClientTest, NamesByIdTakeTheFirstReplyLine)
{
    client.StartWork(14);
    sim.route("/client_scripts/version10/get_tn_by_id.php", "get_tn_by_id",
              [](const platform_sim::RecordedRequest& r) {
                  // Id 77 gets a second line that must be dropped; another id gets an empty reply,
                  // which becomes an empty name.
                  return r.queryValue("trade_name_id") == "77" ? Reply::text(u("77;Аспирин\r\nlater\r\n"))
                                                               : Reply::text("");
              });
    sim.route("/client_scripts/version10/get_fn_by_id.php", "get_fn_by_id", Reply::text(u("5;Фабрика")));
    EXPECT_EQ(client.GetTradeNameByID(77), u("77;Аспирин"));
    EXPECT_EQ(client.GetTradeNameByID(78), QString());
    EXPECT_EQ(client.GetProducerByID(5), u("5;Фабрика"));
    EXPECT_TRUE(clientLog.contains(u("GetTradeNameByID: 77;Аспирин")));
    EXPECT_TRUE(clientLog.contains(u("GetTradeNameByID: ")));
    EXPECT_TRUE(clientLog.contains(u("GetProducerByID: 5;Фабрика")));

    const auto journal = sim.journal();
    EXPECT_EQ(journal.last().queryValue("fabr_name_id"), "5");
    EXPECT_EQ(journal.last().queryValue("user_code"), u("Аптека 7"));
    EXPECT_EQ(journal.last().queryValue("reg_code"), "42");

    // A server that does not answer gives an empty name, once, without raising.
    sim.route("/client_scripts/version10/get_fn_by_id.php", "get_fn_by_id", Reply::noAnswer());
    sim.clearJournal();
    EXPECT_EQ(client.GetProducerByID(5), QString());
    EXPECT_EQ(sim.journal().size(), 1);
}

TEST_F(InternetClientTest, ScriptNamesUseVersion10)
{
    client.Host = QStringLiteral("H");
    // The user code is percent-encoded from its Windows-1251 bytes, one per letter: А is %C0 and
    // the blank %20. UTF-8 would give two bytes per Cyrillic letter.
    EXPECT_EQ(client.GetScriptName("get_tn_by_id"),
              QStringLiteral("http://H/client_scripts/version10/get_tn_by_id.php?operation=get_tn_by_id"
                             "&user_code=%C0%EF%F2%E5%EA%E0%207&reg_code=42"));
    // Keys only version 12 knows fall through to the generic script.
    EXPECT_TRUE(client.GetScriptName("get_docs").startsWith("http://H/client_scripts/version10/get_data_new.php?"));
}

TEST_F(InternetClientTest, HttpGetKeepsTheLinesOnFailure)
{
    sim.route("/x", Reply::text("a\r\nb"));
    // The old line tells replacing from appending on success, and shows an untouched list on
    // failure.
    QStringList lines{"old"};
    client.HTTPGet(sim.baseUrl() + "/x", lines);
    EXPECT_EQ(lines, (QStringList{"a", "b"}));
    lines = QStringList{"old"};
    client.HTTPGet(QStringLiteral("http://127.0.0.1:%1/x").arg(Simulator::closedPort()), lines);
    EXPECT_EQ(lines, QStringList{"old"});
    EXPECT_EQ(clientLog.last(), "End: HTTPGet");
}

TEST(InetDial, DialUpIsNotAvailableHere)
{
    // Built with false, the object takes Connect as nothing to do: no error and no attempt
    // counted.
    TInetDial inactive(nullptr, false);
    EXPECT_NO_THROW(inactive.Connect("DialUp"));
    EXPECT_FALSE(inactive.Connected());
    EXPECT_EQ(inactive.DialAttempts(), 0);

    TInetDial dial;
    int asked = 0;
    dial.OnDialFailed = [&](TInetDial&, bool& retry) {
        EXPECT_FALSE(retry);  // preset to false
        // The answers are true, true, false, so the third failure ends the loop and raises the
        // error. As retry is preset to false, a handler that leaves it alone stops after one
        // attempt.
        retry = ++asked < 3;
    };
    try {
        dial.Connect("DialUp");
        FAIL() << "no error";
    } catch (const ExchangeError& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("Не удалось соединится с интернетом."));
    }
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(dial.DialAttempts(), 3);
    EXPECT_FALSE(dial.Connected());
    EXPECT_NO_THROW(dial.Disconnect());  // nothing to hang up
}
