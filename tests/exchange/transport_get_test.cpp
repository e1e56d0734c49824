/*
 * Checks the GET side of the transport, HttpGetList and HttpGetStream, mostly against the
 * fixture's simulator, with the log and pauses recorded by hooks. By default a request gets up to
 * four attempts; passing depth 3 leaves just one. Failures differ: time-outs end in ExchangeError,
 * refused connections end in an empty reply, and HTTP error pages count as replies and are not
 * retried. Other tests cover encoding, password masking, the proxy switch, the event loop during a
 * wait and the ConnectionLog class. Tests without the fixture install their own hooks and must
 * reset them with SetTransportHooks({}).
 */
#include "transport_fixture.h"

#include "exchange/ConnectionLog.h"

#include <QTimer>

using platform_sim::Reply;
using platform_sim::Simulator;

namespace {
// Matches the fixture's fixed clock of 9:05:07. The hour has no leading zero, while minutes and
// seconds have two digits.
const QString T = QStringLiteral("[9:05:07]: ");
}

// Each retry runs inside the attempt that failed, so the four "Get" lines come first. The
// innermost call then logs its size and ".", and each outer call, on the way back, logs its
// attempt number (3, 2, 1) and the same size again.
TEST_F(TransportTest, ThreeFailuresThenSuccessLogInNestedOrder)
{
    sim.failThenReply(QStringLiteral("/get_price.php"), QString(), 3, Reply::closeWithoutReply(),
                      Reply::text(QStringLiteral("Первая\r\nвторая")));
    const QString u = url(QStringLiteral("/get_price.php?subject=TestConnect&action=0"));
    // The old entry must vanish: a successful request replaces the list and does not append to it.
    QStringList lines{QStringLiteral("old")};
    HttpGetList(u, lines);

    EXPECT_EQ(lines, (QStringList{QStringLiteral("Первая"), QStringLiteral("вторая")}));
    // The size is counted on the list's text in one-byte characters, with a line break after each
    // line: 6 + 2 + 6 + 2 = 16. The reply itself has no final break and is only 14 bytes long.
    const QString size = T + QStringLiteral("Result Size: 16");  // "Первая\r\nвторая\r\n"
    const QStringList expected{
        T + "Get " + u, T + "Get " + u, T + "Get " + u, T + "Get " + u,
        size, ".",
        T + "Попытка № 3", size, ".",
        T + "Попытка № 2", size, ".",
        T + "Попытка № 1", size, ".",
    };
    EXPECT_EQ(log, expected);
    // One pause of 500 ms follows each of the three failures. The hook only records them, so the
    // test does not wait.
    EXPECT_EQ(sleeps, (QList<int>{500, 500, 500}));
    EXPECT_EQ(sim.requestCount(QStringLiteral("/get_price.php")), 4);
}

TEST_F(TransportTest, FourTimeOutsRaiseAndKeepTheTarget)
{
    sim.route(QStringLiteral("/slow.php"), Reply::noAnswer());
    const QString u = url(QStringLiteral("/slow.php"));
    QStringList lines{QStringLiteral("old")};
    try {
        HttpGetList(u, lines);
        FAIL() << "no error";
    } catch (const ExchangeError& e) {
        EXPECT_EQ(e.message(), MsgServerTimeout);
    }
    // On failure the caller's list keeps its old content, so a caller that catches the error still
    // holds the previous data.
    EXPECT_EQ(lines, QStringList{QStringLiteral("old")});
    EXPECT_EQ(sim.requestCount(QStringLiteral("/slow.php")), 4);
    // Three pauses lie between four attempts. The pauses are not waited out, but the time-outs
    // are: 4 x 300 ms, or about 1.2 s.
    EXPECT_EQ(sleeps.size(), 3);
    // Four "Get" lines and one error line; unlike a success, the failure logs no size and no
    // attempt numbers on the way back.
    ASSERT_EQ(log.size(), 5);
    // The 300 after the URL is the httpTimeoutMs set by the fixture.
    EXPECT_EQ(log.last(), T + QStringLiteral("Err(10060) Время ожидания ответа сервера истекло. (%1):300").arg(u));
    EXPECT_EQ(log.count(T + "Get " + u), 4);

    // A single attempt (depth 3, as the host look-up asks) times out once.
    log.clear();
    QByteArray stream("kept");
    EXPECT_THROW(HttpGetStream(u, stream, 3), ExchangeError);
    EXPECT_EQ(stream, QByteArray("kept"));
    EXPECT_EQ(log.first(), T + "GetStm " + u);
}

// A refused connection is retried like a time-out, but after the fourth attempt it counts as an
// empty reply. Callers therefore cannot tell it from a server that sent nothing and must check for
// empty data themselves.
TEST_F(TransportTest, RefusedConnectionRaisesNothingAndGivesEmptyReply)
{
    const QString u = QStringLiteral("http://127.0.0.1:%1/get_host.php").arg(Simulator::closedPort());
    QStringList lines;
    EXPECT_NO_THROW(HttpGetList(u, lines));
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(log.count(T + "Get " + u), 4);
    EXPECT_EQ(log.last(), QStringLiteral("."));
    // An empty list counts as 0 bytes; no line break is added for it.
    EXPECT_TRUE(log.contains(T + "Result Size: 0"));

    QByteArray stream;
    log.clear();
    EXPECT_NO_THROW(HttpGetStream(u, stream));
    EXPECT_TRUE(stream.isEmpty());
    EXPECT_EQ(log.count(T + "GetStm " + u), 4);
}

TEST_F(TransportTest, ErrorPagesAndExactSizesAreReplies)
{
    struct Case {
        const char* path;
        Reply reply;
    };
    // The 504 page is among the plain replies: HttpGetStream does not inspect it, and recognising
    // it is left to CheckGatewayTimeout. The empty body needs only one attempt, so it is told
    // apart from a refused connection inside the transport.
    const Case cases[] = {
        {"/e404.php", Reply::httpError(404)}, {"/e500.php", Reply::httpError(500)},
        {"/e504.php", Reply::httpError(504)}, {"/s10.php", Reply::ofSize(10)},
        {"/s100.php", Reply::ofSize(100)},    {"/s101.php", Reply::ofSize(101)},
        {"/s200.php", Reply::ofSize(200)},    {"/empty.php", Reply::bytes(QByteArray())},
    };
    for (const Case& c : cases)
        sim.route(QString::fromLatin1(c.path), c.reply);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The list request at the end of the previous round also wrote to the log, and the
        // comparison below is exact.
        log.clear();
        QByteArray stream;
        HttpGetStream(url(QString::fromLatin1(c.path)), stream);
        EXPECT_EQ(stream, c.reply.body);
        EXPECT_EQ(log, (QStringList{T + "GetStm " + url(QString::fromLatin1(c.path)),
                                    T + QStringLiteral("Result Size: %1").arg(c.reply.body.size()), "."}));
        QStringList lines;
        HttpGetList(url(QString::fromLatin1(c.path)), lines);
        // Both getters must agree: the list is the same body decoded from Windows-1251 and split
        // into lines.
        EXPECT_EQ(lines, SplitReplyLines(DecodeCp1251(c.reply.body)));
    }
    EXPECT_TRUE(sleeps.isEmpty());
}

TEST_F(TransportTest, GatewayTimeoutPageIsRecognised)
{
    // The inner try checks the message and rethrows, because EXPECT_THROW checks only the
    // exception's type.
    EXPECT_THROW(
        {
            try {
                CheckGatewayTimeout(Reply::httpError(504).body);
            } catch (const ExchangeError& e) {
                EXPECT_EQ(e.message(), MsgGatewayTimeout);
                throw;
            }
        },
        ExchangeError);
    // Near misses that must pass: the words alone, the title inside the body instead of the head,
    // and a blank before 504. In the "PK" entry the escape \x04 ends at 'g', which is not a hex
    // digit.
    const QByteArray notTimeouts[] = {
        Reply::httpError(404).body,
        Reply::httpError(502).body,
        QByteArray("504 Gateway Time-out"),
        QByteArray("<html><body><title>504 Gateway Time-out</title></body></html>"),
        QByteArray("<html><head><title> 504 Gateway Time-out</title></head></html>"),
        QByteArray("PK\x03\x04garbage"),
        QByteArray(),
    };
    for (const QByteArray& page : notTimeouts)
        EXPECT_NO_THROW(CheckGatewayTimeout(page)) << page.constData();
    // Tag names match in upper case as well.
    EXPECT_THROW(CheckGatewayTimeout("<HTML><HEAD><TITLE>504 Gateway Time-out</TITLE></HEAD></HTML>"), ExchangeError);
}

TEST_F(TransportTest, QueryValuesArriveIntactFromWindows1251PercentEncoding)
{
    sim.route(QStringLiteral("/client_scripts/version12/get_data_new.php"), Reply::text(QStringLiteral("ok")));
    // '&', '=', '%' and '+' would each change the query if sent raw, and the numero sign exists in
    // Windows-1251 as a single byte.
    const QString value = QStringLiteral("Аптека №1 & Co = 5% +");
    const QString u = url(QStringLiteral("/client_scripts/version12/get_data_new.php?operation=find_trade_name"))
                      + UrlParam(QStringLiteral("name"), value) + UrlParam(QStringLiteral("next"), QStringLiteral("2"));
    QStringList lines;
    HttpGetList(u, lines);
    ASSERT_EQ(lines, QStringList{QStringLiteral("ok")});
    const auto journal = sim.journal();
    ASSERT_EQ(journal.size(), 1);
    EXPECT_EQ(journal[0].queryValue(QStringLiteral("name")), value);
    EXPECT_EQ(journal[0].queryValue(QStringLiteral("next")), QStringLiteral("2"));
    EXPECT_EQ(journal[0].operation(), QStringLiteral("find_trade_name"));
    // Exactly operation, name and next: the '&' and '=' inside the value did not split it.
    EXPECT_EQ(journal[0].query.size(), 3);

    // A URL written with bare Cyrillic, blanks, '+' and '#' still reaches the server whole.
    sim.clearJournal();
    // Raw, '#' would start a fragment and cut off the rest, and '+' would be read as a blank, so
    // the transport has to escape both. A bare '&' still separates parameters, which is why z
    // arrives on its own.
    HttpGetList(url(QStringLiteral("/client_scripts/version12/get_data_new.php?operation=x&name=Анальгин таб+1 №2#3&z=1")), lines);
    ASSERT_EQ(sim.journal().size(), 1);
    EXPECT_EQ(sim.journal()[0].queryValue(QStringLiteral("name")), QStringLiteral("Анальгин таб+1 №2#3"));
    EXPECT_EQ(sim.journal()[0].queryValue(QStringLiteral("z")), QStringLiteral("1"));
}

TEST_F(TransportTest, PasswordsAreMaskedInTheLogButSent)
{
    sim.route(QStringLiteral("/auth.php"), Reply::text(QStringLiteral("ok")));
    // The password holds an encoded '&' (%26). The mask must run to the next bare '&', or the tail
    // of the password would stay in the log.
    const QString u = url(QStringLiteral("/auth.php?login=Иван&auth_pass=s3cr%26t&ProxyPassword=pp&x=1"));
    QStringList lines;
    HttpGetList(u, lines);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), T + "Get " + url(QStringLiteral("/auth.php?login=Иван&auth_pass=***&ProxyPassword=***&x=1")));
    for (const QString& l : log)
        EXPECT_FALSE(l.contains(QLatin1String("s3cr"))) << l.toStdString();
    ASSERT_EQ(sim.journal().size(), 1);
    EXPECT_EQ(sim.journal()[0].queryValue(QStringLiteral("auth_pass")), QStringLiteral("s3cr&t"));
    EXPECT_EQ(sim.journal()[0].queryValue(QStringLiteral("ProxyPassword")), QStringLiteral("pp"));

    // The time-out line carries the masked URL too.
    sim.route(QStringLiteral("/slow.php"), Reply::noAnswer());
    log.clear();
    EXPECT_THROW(HttpGetList(url(QStringLiteral("/slow.php?auth_pass=abc")), lines, 3), ExchangeError);
    // The time-out line puts the URL in parentheses, so the mask has to end with the URL and leave
    // the closing one.
    EXPECT_TRUE(log.last().contains(QLatin1String("auth_pass=***)")));
    EXPECT_FALSE(log.last().contains(QLatin1String("abc")));
}

TEST_F(TransportTest, EventLoopRunsWhileARequestWaits)
{
    sim.route(QStringLiteral("/slow.php"), Reply::noAnswer());
    bool fired = false;
    // The timer needs a running event loop on this thread. It is due after 20 ms, well within the
    // 300 ms time-out, so it fires only if the wait processes events.
    QTimer::singleShot(20, [&] { fired = true; });
    QStringList lines;
    EXPECT_THROW(HttpGetList(url(QStringLiteral("/slow.php")), lines, 3), ExchangeError);
    EXPECT_TRUE(fired);
}

// The simulator may also run on the event loop of the thread that makes the request: the
// transport's wait serves it.
TEST(TransportSameThread, SimulatorServedByTheWaitingLoop)
{
    Simulator sim;
    ASSERT_TRUE(sim.start(0, Simulator::Threading::CallerThread));
    sim.route(QStringLiteral("/get_host.php"), Reply::text(QStringLiteral("host.example\r\n")));
    TransportHooks hooks;
    hooks.settings = [] {
        TransportSettings s;
        // Generous, because the reply can come only while this thread's loop runs. If the wait
        // blocked the thread, the simulator could never answer and the request would time out.
        s.httpTimeoutMs = 5000;
        return s;
    };
    hooks.log = [](const QString&) {};
    SetTransportHooks(hooks);
    QStringList lines;
    HttpGetList(sim.baseUrl() + QStringLiteral("/get_host.php"), lines, 3);
    EXPECT_EQ(lines, QStringList{QStringLiteral("host.example")});

    // Both POST paths wait with the loop running too: the probe passes, then fails.
    sim.route(QStringLiteral("/up.php"), Reply::text(QStringLiteral("ok+")));
    // "17" selects the primary upload path and "16" the second one, so both are exercised.
    for (const char* probe : {"17", "16"}) {
        sim.route(QStringLiteral("/server_scripts/check_post_send.php"), Reply::text(QString::fromLatin1(probe)));
        // The probe goes to serverAddress, which the first settings left unset. The lambda refers
        // to the local sim, so the hooks must be reset before the test ends.
        hooks.settings = [&sim] {
            TransportSettings s;
            s.httpTimeoutMs = 5000;
            s.serverAddress = sim.hostPort();
            return s;
        };
        SetTransportHooks(hooks);
        QByteArray reply;
        HttpPostMultipart(sim.baseUrl() + QStringLiteral("/up.php"), QStringLiteral("F"), QStringLiteral("f.txt"),
                          false, reply, nullptr, QByteArray("data"));
        EXPECT_EQ(reply, QByteArray("ok+")) << probe;
    }
    SetTransportHooks({});
}

TEST(ConnectionLog, KeepsOnlyTheNewestLines)
{
    ConnectionLog log;
    int dropped = 0;
    // The counts are summed, so it does not matter whether the lines are dropped singly or
    // together. Without a context object the connection is direct, and the sum is up to date at
    // once.
    QObject::connect(&log, &ConnectionLog::linesDropped, [&](int n) { dropped += n; });
    log.setCapacity(3);
    for (int i = 1; i <= 5; ++i)
        log.append(QString::number(i));
    EXPECT_EQ(log.lines(), (QStringList{"3", "4", "5"}));
    EXPECT_EQ(dropped, 2);

    TransportHooks hooks;
    hooks.clock = [] { return QTime(14, 0, 1); };
    SetTransportHooks(hooks);
    // The time comes from the hooks' clock. This prefix has no blank after the colon, unlike the
    // transport's own lines.
    log.addInetLog(QStringLiteral("Start: GetHostName"));
    SetTransportHooks({});
    EXPECT_EQ(log.lines().last(), QStringLiteral("[14:00:01]:Start: GetHostName"));
}

TEST_F(TransportTest, ProxyFromTheSettingsOnlyWhenSwitchedOn)
{
    sim.route(QStringLiteral("/get_host.php"), Reply::text(QStringLiteral("via")));
    // The simulator stands in for the proxy: it receives the whole URL of a far host.
    settings.useProxy = true;
    // The fixture's hook returns the current settings on each call, so changing the member here is
    // enough; the hooks need not be set again.
    settings.proxyAddress = QStringLiteral("127.0.0.1");
    settings.proxyPort = QString::number(sim.port());
    settings.proxyUser = QStringLiteral("user");
    settings.proxyPassword = QStringLiteral("secret");
    QStringList lines;
    HttpGetList(QStringLiteral("http://far.example/get_host.php?a=1"), lines, 3);
    EXPECT_EQ(lines, QStringList{QStringLiteral("via")});
    ASSERT_EQ(sim.journal().size(), 1);
    // A proxy receives the absolute URL, while a direct request, as at the end of this test,
    // carries only the path.
    EXPECT_EQ(sim.journal()[0].target, QByteArray("http://far.example/get_host.php?a=1"));
    // The credentials go out with the very first request: the journal holds a single entry, with
    // no earlier challenge.
    EXPECT_EQ(sim.journal()[0].headers.value("proxy-authorization"),
              "Basic " + QByteArray("user:secret").toBase64());

    // Switched off, requests go direct even when the environment names a proxy.
    settings.useProxy = false;
    // The proxy address and port stay filled in, so the switch alone decides. The variable names a
    // closed port, so a request that followed it would bring back an empty list.
    const QByteArray saved = qgetenv("http_proxy");
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(Simulator::closedPort()).toLatin1());
    sim.clearJournal();
    lines.clear();
    HttpGetList(url(QStringLiteral("/get_host.php")), lines, 3);
    // Restored before the checks, since a failing ASSERT leaves the test at once and the variable
    // would stay set for later tests in the process.
    if (saved.isEmpty())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", saved);
    EXPECT_EQ(lines, QStringList{QStringLiteral("via")});
    ASSERT_EQ(sim.journal().size(), 1);
    EXPECT_EQ(sim.journal()[0].target, QByteArray("/get_host.php"));
}
