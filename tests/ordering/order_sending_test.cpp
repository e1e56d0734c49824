// Sending order parts through the recording connector library against a real database and the
// loopback platform server: the calls and their arguments, the maximum-sum cut, what happens to
// the lines, the order copy posted and mailed, and the pending-data call.
#include "ordering_fixture.h"

#include "ordering/ConnectorLibrary.h"
#include "../kill_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>

using namespace ordertest;
using ordering::OrderSender;

namespace {

// Checks what a sender does with one part, that is, the lines of one distributor and one point. A
// test scripts the connector's answers, calls send, which builds a new sender, loads the order and
// sends, and then reads the call log, the ZAKAZ_ID of the lines and the posted or mailed copies.
// Rows in TBL_PROG_PARAMS record a sending in progress, and loadOrder settles what an earlier
// sending left there. The interruption tests run this same program as a child process that shares
// the parent's database, script and log. Times are compared as the decimal text of a 64-bit value
// joined from two 32-bit halves.
QString ticks(const QDateTime& local)
{
    const VelmoraFileTime t = ordering::DateTimeToFileTime(local);
    return QString::number((quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// Must be the time the sender works with: it is expected in the NewOrder arguments, and as
// 12.12.2026 09:15:30 in the order copy.
const QDateTime kNow(QDate(2026, 12, 12), QTime(9, 15, 30));

}  // namespace

// Gives the tests four lines: a part of two lines to send, and two lines of other parts that
// should stay untouched.
class OrderSending : public OrderingTest {
protected:
    // A child process of a kill or two-workplace test works on the parent's database, with the
    // parent's connector log and script, as the same workplace.
    void attachToParent(const QString& parentDir)
    {
        // Both variables are set before the sender is built, so the child's connector calls land
        // in the log the parent reads.
        qputenv("VELMORA_RECORDER_LOG", QFile::encodeName(QDir(parentDir).filePath(QStringLiteral("calls.log"))));
        qputenv("VELMORA_RECORDER_SCRIPT", QFile::encodeName(QDir(parentDir).filePath(QStringLiteral("script.txt"))));
        // Reset first, because assigning alone would build the new TDM while the old one still
        // existed.
        dm.reset();
        dm = std::make_unique<TDM>(cmd, parentDir);
        // The same installation key as the parent's, set before connecting, so that the child
        // counts as the same workplace.
        dm->InstallationKey = 4242;
        dm->connect();
        // Built after dm has been replaced, so that its context is taken from the new database
        // object.
        sender = std::make_unique<OrderSender>(context());
    }
    void SetUp() override
    {
        OrderingTest::SetUp();
        // Part (Альфа, point 1) in trade-name order: Аспирин (120.00), Цитрамон (2 x 15.50).
        citramon = addLine(10, 1, QStringLiteral("Цитрамон"), QStringLiteral("Фармстандарт"), 2, QStringLiteral("15.50"));
        // The two lines are added against their trade-name order, so a part sent in the order of
        // insertion would show up in the expected calls.
        aspirin = addLine(10, 1, QStringLiteral("Аспирин"), QStringLiteral("Байер"), 1, QStringLiteral("120.00"));
        // The same distributor and goods at another point: a sending that selected by distributor
        // alone would take this line along.
        otherPoint = addLine(10, 2, QStringLiteral("Аспирин"), QStringLiteral("Байер"), 3, QStringLiteral("120.00"));
        // The same point at another distributor, which catches a selection by point alone.
        otherDistrib = addLine(20, 1, QStringLiteral("Бинт"), QStringLiteral("Ком"), 5, QStringLiteral("10.00"));
    }

    // Stands for opening a new sending window. The sender is kept in the member so that a test can
    // read its error and warnings, or send again from the same window.
    int send(std::int64_t distrib, std::int64_t point, const QString& comment = QString())
    {
        sender = std::make_unique<OrderSender>(context());
        // Set before loadOrder, because loading already reports parts that an earlier sending left
        // unfinished.
        sender->onLog = [this](const QString& l) { log << l; };
        sender->loadOrder();
        return sender->SendOrders(distrib, point, comment);
    }

    // Returns the name and value pairs in call order, without the function name, so that
    // comparisons cover the order too.
    QList<QStringList> parameters() const
    {
        QList<QStringList> result;
        for (const QStringList& c : calls())
            if (c.first() == QLatin1String("AddParameter"))
                result << c.mid(1);
        return result;
    }

    // The copies come in the order they were posted; requests to other paths are left out.
    QList<platform_sim::RecordedRequest> copies() const
    {
        QList<platform_sim::RecordedRequest> result;
        for (const auto& r : sim.journal())
            if (r.path == platform_sim::OrderCopyPath)
                result << r;
        return result;
    }

    // IDs of the four lines, given to zakazId to see whether a line has moved. Zero as the answer
    // means it is still in the current order.
    std::int64_t citramon = 0, aspirin = 0, otherPoint = 0, otherDistrib = 0;
    std::unique_ptr<OrderSender> sender;
    QStringList log;
};

TEST_F(OrderSending, AcceptedPartCallsTheLibraryInOrderAndMovesItsLinesUnderTheNumber)
{
    // A single scripted answer, whose number should come back from send and end up on both lines.
    script("accept 7001\n");
    EXPECT_EQ(send(10, 1, QStringLiteral("Срочно, до обеда")), 7001);
    EXPECT_EQ(sender->lastError(), QString());
    EXPECT_TRUE(sender->lastWarnings().isEmpty()) << sender->lastWarnings().join(QLatin1Char('\n')).toStdString();

    const QList<QStringList> c = calls();
    ASSERT_FALSE(c.isEmpty());
    // The arguments are positional. The sending time stands both third and last in this list, and
    // the time of the distributor's prices stands just before the last.
    EXPECT_EQ(c.first(), (QStringList{QStringLiteral("NewOrder"), QStringLiteral("0"), ticks(kNow), QStringLiteral("C-7"),
                                      QStringLiteral("Аптека «Здоровье»"), QStringLiteral("K-1"),
                                      QStringLiteral("ул. Ленина, 1"), QStringLiteral("P-1"), QStringLiteral("Основной"),
                                      ticks(priceTime()), ticks(kNow)}));
    // The distributor's own LOGIN and PASS come after the common parameters. The PASS value holds
    // an equals sign and must arrive whole.
    const QList<QStringList> expectedParams = {
        {QStringLiteral("MailTo"), QStringLiteral("orders@alfa.example")},
        {QStringLiteral("$EMAIL$"), QStringLiteral("apt@mail.example")},
        {QStringLiteral("$CODE_USER$"), QStringLiteral("APT-01")},
        {QStringLiteral("$CODE_DISTRIB$"), QStringLiteral("D10")},
        {QStringLiteral("$CODE_COMP$"), QStringLiteral("4242")},
        {QStringLiteral("$SERVER$"), settings->value(settings::Params, QStringLiteral("ServerAddress"))},
        {QStringLiteral("$INN_KPP$"), QStringLiteral("7701234567/770101001")},
        {QStringLiteral("$ADDRESS$"), QStringLiteral("Москва, ул. Тверская, 1")},
        {QStringLiteral("$RS_SCHET$"), QStringLiteral("40702810000000000001")},
        {QStringLiteral("$NAME_BANK$"), QStringLiteral("Банк")},
        {QStringLiteral("$KOR_SCHET$"), QStringLiteral("БИК 044525000 к/с 30101810400000000225")},
        {QStringLiteral("LOGIN"), QStringLiteral("apt")},
        {QStringLiteral("PASS"), QStringLiteral("x=y")},
    };
    EXPECT_EQ(parameters(), expectedParams);

    // Everything except NewOrder and the parameters, still in call order, so that the two checks
    // above need not be repeated.
    QList<QStringList> rest;
    for (const QStringList& call : c)
        if (call.first() != QLatin1String("NewOrder") && call.first() != QLatin1String("AddParameter"))
            rest << call;
    // The comment comes before the lines, and the connection is checked before the part is handed
    // over. The error text is asked for even after an accepted part.
    const QList<QStringList> expectedRest = {
        {QStringLiteral("AddComment"), QStringLiteral("Срочно, до обеда")},
        {QStringLiteral("AddLineOrder"), QStringLiteral("K%1").arg(aspirin), QStringLiteral("Аспирин"),
         QStringLiteral("Байер"), QStringLiteral("1"), QStringLiteral("120.00")},
        {QStringLiteral("AddLineOrder"), QStringLiteral("K%1").arg(citramon), QStringLiteral("Цитрамон"),
         QStringLiteral("Фармстандарт"), QStringLiteral("2"), QStringLiteral("15.50")},
        {QStringLiteral("CheckConnectToServer"), QStringLiteral("1")},
        {QStringLiteral("SendOrderToDistrib")},
        {QStringLiteral("GetLastErrorStr")},
    };
    EXPECT_EQ(rest, expectedRest);

    EXPECT_EQ(zakazId(aspirin), 7001);
    EXPECT_EQ(zakazId(citramon), 7001);
    // The lines of the other point and of the other distributor must not take the number.
    EXPECT_EQ(zakazId(otherPoint), 0);
    EXPECT_EQ(zakazId(otherDistrib), 0);
    // Moving a line also stamps its sending time; a line with a number but no time would be half
    // archived.
    EXPECT_FALSE(value(QStringLiteral("SELECT DATA_TIME_SEND FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"),
                       {{QStringLiteral("ID"), kit::fb::Value(static_cast<long long>(aspirin))}})
                     .isNull());
}

// The data tells a caseless order from one by character code. By code, capitals come before small
// letters, which would give Аспирин/б, Бинт/А, аспирин/А, цинк/Б. Without regard to case аспирин/А
// comes first, because the names are equal and producer А precedes б.
TEST_F(OrderSending, PartLinesAreOrderedByTradeNameThenProducerWithoutRegardToCase)
{
    exec(QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS"));
    addLine(30, 1, QStringLiteral("цинк"), QStringLiteral("Б"), 1, QStringLiteral("1.00"));
    addLine(30, 1, QStringLiteral("Аспирин"), QStringLiteral("б"), 1, QStringLiteral("1.00"));
    addLine(30, 1, QStringLiteral("аспирин"), QStringLiteral("А"), 1, QStringLiteral("1.00"));
    addLine(30, 1, QStringLiteral("Бинт"), QStringLiteral("А"), 1, QStringLiteral("1.00"));
    QStringList order;
    for (const ordering::OrderLine& l : ordering::LoadCurrentOrder(*dm, ordering::OrderLineSort::ByTradeName))
        order << l.tradeName + QLatin1Char('/') + l.fabrName;
    EXPECT_EQ(order, (QStringList{QStringLiteral("аспирин/А"), QStringLiteral("Аспирин/б"), QStringLiteral("Бинт/А"),
                                  QStringLiteral("цинк/Б")}));
}

// Compares positions, because the proxy parameters go in between the bank details and the
// distributor's own parameters.
TEST_F(OrderSending, ProxyParametersFollowTheBankDetailsOnlyWithUseProxy)
{
    setParam("UseProxy", QStringLiteral("1"));
    setParam("ProxyAddress", QStringLiteral("proxy.example"));
    setParam("ProxyPort", QStringLiteral("3128"));
    setParam("ProxyUser", QStringLiteral("puser"));
    setParam("ProxyPassword", QStringLiteral("ppass"));
    script("accept 5\n");
    ASSERT_EQ(send(10, 1), 5);
    const QList<QStringList> p = parameters();
    // The usual 13 parameters and 4 for the proxy make 17. $KOR_SCHET$ stays at index 10, the
    // proxy takes 11 to 14, and LOGIN moves to 15.
    ASSERT_EQ(p.size(), 17);
    EXPECT_EQ(p[10].first(), QStringLiteral("$KOR_SCHET$"));
    EXPECT_EQ(p.mid(11, 4), (QList<QStringList>{{QStringLiteral("$PROXY_ADDRESS$"), QStringLiteral("proxy.example")},
                                                {QStringLiteral("$PROXY_PORT$"), QStringLiteral("3128")},
                                                {QStringLiteral("$PROXY_USER$"), QStringLiteral("puser")},
                                                {QStringLiteral("$PROXY_PASSWORD$"), QStringLiteral("ppass")}}));
    EXPECT_EQ(p[15].first(), QStringLiteral("LOGIN"));
}

TEST_F(OrderSending, MaximumSumCutsThePartInTradeNameOrder)
{
    // Running sums of the part: 120.00 after Аспирин, 151.00 after Цитрамон.
    struct Case {
        int limit;
        QStringList sentTrades;
        bool limitLogged;
    } cases[] = {
        {0, {QStringLiteral("Аспирин"), QStringLiteral("Цитрамон")}, false},
        {151, {QStringLiteral("Аспирин"), QStringLiteral("Цитрамон")}, false},  // reaching the limit is allowed
        {150, {QStringLiteral("Аспирин")}, true},
        {119, {}, true},  // the first line is already above: nothing is sent
    };
    // Raised before each script is written, so the cases answer 101, 102 and so on, and a number
    // left from an earlier round cannot pass for the current one.
    int number = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        exec(QStringLiteral("UPDATE TBL_DISTRIBS SET MAX_SUMM_ORDER = :M WHERE ID = 10"),
             {{QStringLiteral("M"), kit::fb::Value(c.limit)}});
        // Puts the lines moved by the previous case back into the current order, as otherwise
        // there would be nothing left to send.
        exec(QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET ZAKAZ_ID = 0"));
        // The call log and the message log would otherwise still hold the previous case, and its
        // lines would be counted again.
        QFile::remove(logPath);
        log.clear();
        script(QByteArray("accept ") + QByteArray::number(++number) + "\n");

        const int n = send(10, 1);
        QStringList sent;
        // Index 0 is the function name, 1 the goods code and 2 the trade name.
        for (const QStringList& call : calls())
            if (call.first() == QLatin1String("AddLineOrder"))
                sent << call[2];
        EXPECT_EQ(sent, c.sentTrades);
        EXPECT_EQ(log.contains(ordering::MsgMaxSumExceeded), c.limitLogged);
        if (c.sentTrades.isEmpty()) {
            EXPECT_EQ(n, 0);
            // With no line under the limit, the sending ends before the connection is even
            // checked.
            EXPECT_FALSE(callNames().contains(QStringLiteral("CheckConnectToServer")));
            EXPECT_FALSE(callNames().contains(QStringLiteral("SendOrderToDistrib")));
            EXPECT_EQ(zakazId(aspirin), 0);
        } else {
            EXPECT_EQ(n, number);
            EXPECT_EQ(zakazId(aspirin), number);
            // A line that was cut keeps ZAKAZ_ID 0, so it stays in the order for a later sending.
            EXPECT_EQ(zakazId(citramon), c.sentTrades.size() == 2 ? number : 0);
        }
    }
}

// The two failures happen at different steps. A refusal comes from the send call itself, while a
// missing connection stops the part before that call. In both cases send returns 0 and the lines
// stay.
TEST_F(OrderSending, RefusedOrUnconnectedPartKeepsItsLinesInTheCurrentOrder)
{
    struct Case {
        QByteArray script;
        QString error;
        // Whether SendOrderToDistrib should be reached in this case.
        bool sendCalled;
    } cases[] = {
        {EncodeCp1251(QStringLiteral("refuse Нет товара на складе\n")), QStringLiteral("Нет товара на складе"), true},
        {"offline\n", ordering::MsgNoConnection, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        // Each case must see only its own calls, or the refused part's send call would still be
        // found in the offline case.
        QFile::remove(logPath);
        script(c.script);
        EXPECT_EQ(send(10, 1), 0);
        EXPECT_EQ(sender->lastError(), c.error);
        EXPECT_EQ(callNames().contains(QStringLiteral("SendOrderToDistrib")), c.sendCalled);
        EXPECT_EQ(zakazId(aspirin), 0);
        EXPECT_EQ(zakazId(citramon), 0);
    }
    // A copy is posted only for a part that was accepted.
    EXPECT_TRUE(copies().isEmpty());
}

TEST_F(OrderSending, PartWithoutLinesIsNotSentAndASentPartCannotBeSentTwice)
{
    script("accept 9\naccept 10\n");
    // An empty part ends before the library gets a single call, so the scripted answers stay
    // unused.
    EXPECT_EQ(send(30, 2), 0);  // no lines of Гамма for point 2
    EXPECT_EQ(sender->lastError(), ordering::MsgNoLines);
    EXPECT_TRUE(calls().isEmpty());

    ASSERT_EQ(send(10, 1), 9);
    // This sender is not reloaded, so it has to drop the lines it has sent from its own list. The
    // second scripted answer, 10, would come back here if it sent them again.
    EXPECT_EQ(sender->SendOrders(10, 1, QString()), 0);  // the same window again
    EXPECT_EQ(sender->lastError(), ordering::MsgNoLines);
    EXPECT_EQ(send(10, 1), 0);  // a new window on the reloaded order
    // Three further attempts or none, the connector must have been asked to send this part exactly
    // once.
    EXPECT_EQ(callNames().count(QStringLiteral("SendOrderToDistrib")), 1);
    EXPECT_EQ(zakazId(aspirin), 9);
}

// A connector that answers a number the archive holds already: the part's lines go under it
// as registered, and the warning names the number and the earlier sending.
TEST_F(OrderSending, ANumberTheArchiveHoldsAlreadyIsAWarning)
{
    // The same answer twice: the first part takes the number without a warning, and the second
    // meets it in the archive.
    script("accept 7001\naccept 7001\n");
    ASSERT_EQ(send(10, 1), 7001);
    EXPECT_TRUE(sender->lastWarnings().isEmpty()) << sender->lastWarnings().join(QLatin1Char('\n')).toStdString();
    // The repeated number is still the result, because the distributor did accept the part.
    ASSERT_EQ(send(10, 2), 7001);
    ASSERT_EQ(sender->lastWarnings().size(), 1);
    // The comparison stops before the time of the earlier sending, which follows the bracket.
    EXPECT_TRUE(sender->lastWarnings().first().startsWith(
        QStringLiteral("Поставщик зарегистрировал заказ под номером 7001, который уже есть в архиве заказов (отправлен ")))
        << sender->lastWarnings().first().toStdString();
    EXPECT_EQ(zakazId(aspirin), 7001);
    EXPECT_EQ(zakazId(otherPoint), 7001);
}

// The quantities the distributor's offer does not take as they stand, as the price windows
// colour them, for the ticked parts only.
TEST_F(OrderSending, QuantitiesTheOfferDoesNotTakeAreNamed)
{
    // One rule is broken in each of the first three rows: 3 is below 10, 999999999 is above 480,
    // and 5 leaves 1 when divided by 2. In the fourth, 480 meets its limits exactly. In the last,
    // 10 equals the minimum, and a balance and ratio of 0 are not checked, as otherwise 10 would
    // exceed 0.
    struct Case {
        int count, minZakaz, balance, ratio;
        QString alarm;   // empty: nothing to say
    } cases[] = {
        {3, 10, 0, 0, QStringLiteral("Заказано 3, меньше минимального заказа 10.")},
        {999999999, 0, 480, 0, QStringLiteral("Заказано 999999999, больше, чем есть на складе (480).")},
        {5, 0, 0, 2, QStringLiteral("Заказано 5, не кратно 2.")},
        {480, 1, 480, 2, QString()},
        {10, 10, 0, 0, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // The row is inserted anew with the same ID in each round, so the one from the round
        // before has to go first.
        exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE ID = 900"));
        exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, CODE_DISTRIB, TRADE_NAME_ID, FABR_NAME_ID, PRICE, "
                            "BALANCE, MIN_ZAKAZ, RATIO_QNT) VALUES (900, 10, 'K900', 1, 1, 10, :B, :M, :R)"),
             {{QStringLiteral("B"), c.balance}, {QStringLiteral("M"), c.minZakaz}, {QStringLiteral("R"), c.ratio}});
        // Only Цитрамон is tied to row 900, which is why exactly one alarm is expected although
        // the order holds four lines.
        exec(QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET ID_IN_PRICE_LIST = 900, COUNT_ZAKAZ = :C WHERE ID = :ID"),
             {{QStringLiteral("C"), c.count}, {QStringLiteral("ID"), kit::fb::Value(static_cast<long long>(citramon))}});
        dm->Tr->commitRetaining();
        const auto lines = ordering::LoadCurrentOrder(*dm, ordering::OrderLineSort::ById);
        // An empty filter means that the parts are not restricted.
        const QStringList all = ordering::OrderQuantityAlarms(*dm, lines, {});
        if (c.alarm.isEmpty()) {
            EXPECT_TRUE(all.isEmpty()) << all.join(u'\n').toStdString();
            continue;
        }
        ASSERT_EQ(all.size(), 1) << all.join(u'\n').toStdString();
        // The alarm opens with the trade name and a bracket, and ends with the reason.
        EXPECT_TRUE(all.first().startsWith(QStringLiteral("Цитрамон ("))) << all.first().toStdString();
        EXPECT_TRUE(all.first().endsWith(c.alarm)) << all.first().toStdString();
        // A part not ticked for sending is not named.
        EXPECT_TRUE(ordering::OrderQuantityAlarms(*dm, lines, [](std::int64_t d, std::int64_t) { return d != 10; }).isEmpty());
        // The question put to the user must contain the alarm itself, not just say that there is
        // one.
        EXPECT_TRUE(ordering::OrderQuantityQuestion(all).contains(all.first()));
    }
}

// The lines of a part are noted in a journal before the connector is called, together with the
// number once it is known. If the move then fails, the next loadOrder can finish it from there
// without asking the distributor again.
TEST_F(OrderSending, AnAcceptedPartWhoseLinesCouldNotMoveIsFinishedByTheNextSendingAndNotSentAgain)
{
    // Counts the journal rows, one for each line of a part being sent. Zero means that no sending
    // is left open.
    const auto journalRows = [this] {
        return value(QStringLiteral("SELECT COUNT(*) FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'Отправляемые_строки_заказа'"))
            .asInt64();
    };
    // A refused part leaves no trace in the sending journal.
    script("refuse Нет\n");
    EXPECT_EQ(send(10, 1), 0);
    EXPECT_EQ(journalRows(), 0);

    // Another workplace holds one of the part's lines while the distributor accepts the part:
    // the move fails, and the user is told the lines follow at the next sending.
    QFile::remove(logPath);
    // The second answer is a trap: if the part were sent again, it would come back as 7002.
    script("accept 7001\naccept 7002\n");
    {
        // An update that changes nothing but stays uncommitted holds the row, so the sender's own
        // update of that line cannot go through.
        kit::fb::Transaction other(dm->DBVelmora);
        kit::fb::execute(other, QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET COUNT_ZAKAZ = COUNT_ZAKAZ WHERE ID = :ID"),
                         {{QStringLiteral("ID"), kit::fb::Value(static_cast<long long>(aspirin))}});
        // The number is returned although the move failed, since the part is registered with the
        // distributor. The trouble is told as a warning.
        EXPECT_EQ(send(10, 1), 7001);
        ASSERT_EQ(sender->lastWarnings().size(), 1) << sender->lastWarnings().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(sender->lastWarnings().first().startsWith(
            QStringLiteral("Заказ 7001 принят поставщиком, но его строки не перенесены в архив")));
        // Releases the row, so that the next sending can move the line.
        other.rollback();
    }
    EXPECT_EQ(zakazId(aspirin), 0);
    // Both lines of the part stay noted, including Цитрамон, which the other transaction did not
    // hold: a part moves as a whole or not at all.
    EXPECT_EQ(journalRows(), 2);

    // The next sending window finishes the part under the distributor's number and has nothing
    // of it left to send.
    log.clear();
    // loadOrder has already moved the lines, so SendOrders finds none and returns 0. Here that is
    // the proper outcome and not a failed sending.
    EXPECT_EQ(send(10, 1), 0);
    EXPECT_EQ(sender->lastError(), ordering::MsgNoLines);
    // The whole log is compared, so the completion must be told once and nothing else with it.
    EXPECT_EQ(log, QStringList{ordering::MsgSendCompleted.arg(7001)});
    EXPECT_EQ(zakazId(aspirin), 7001);
    EXPECT_EQ(zakazId(citramon), 7001);
    EXPECT_EQ(zakazId(otherPoint), 0);
    // The journal is emptied after the move; rows left behind would make the next window try to
    // finish the part again.
    EXPECT_EQ(journalRows(), 0);
    EXPECT_EQ(callNames().count(QStringLiteral("SendOrderToDistrib")), 1);
}

TEST_F(OrderSending, APartWhoseAnswerNeverArrivedStaysInTheOrderAndIsNamedBeforeItIsSentAgain)
{
    // The journal as a sending stopped inside the connector call leaves it: the lines marked,
    // no number.
    for (std::int64_t id : {aspirin, citramon})
        exec(QStringLiteral("INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, VALUE_PARAM) "
                            "VALUES ('Отправляемые_строки_заказа', :L, '0')"),
             {{QStringLiteral("L"), kit::fb::Value(QString::number(id))}});
    // Does not use send, because only the loading is under test and nothing should be handed to
    // the connector.
    sender = std::make_unique<OrderSender>(context());
    sender->onLog = [this](const QString& l) { log << l; };
    sender->loadOrder();
    // One message for the part, naming both of its lines, and not one message per line.
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log.first().startsWith(ordering::MsgSendUnknown));
    EXPECT_TRUE(log.first().contains(QStringLiteral("Аспирин")));
    EXPECT_TRUE(log.first().contains(QStringLiteral("Цитрамон")));
    EXPECT_EQ(zakazId(aspirin), 0);
    // All four lines are still in the order. Without a number it is unknown whether the part
    // arrived, so it is left to the user to send it again.
    EXPECT_EQ(sender->lines().size(), 4u);
    // Told once: the next window starts clean.
    log.clear();
    // Loads the same database again: the first load must have removed the marks, or the warning
    // would come up in every window.
    OrderSender again(context());
    again.onLog = [this](const QString& l) { log << l; };
    again.loadOrder();
    EXPECT_TRUE(log.isEmpty());
}

// The program killed right after the distributor's number was stored, before the lines moved:
// the next sending window moves them under that number and the part is not sent again.
TEST_F(OrderSending, KilledBetweenTheAnswerAndTheMoveThePartIsFinishedNotSentAgain)
{
    // Only 7001 should be used; 7002 would show that the part was sent a second time.
    script("accept 7001\naccept 7002\n");
    const QString database = QDir(programDir).filePath(QStringLiteral("velmora.fdb"));
    dm.reset();   // the child has the database to itself
    QProcessEnvironment extra;
    // Tells the child where the parent's files are. The child test skips itself when this variable
    // is empty.
    extra.insert(QStringLiteral("VELMORA_KILL_PROGRAM_DIR"), programDir);
    const killtest::Run run = killtest::runChild(QStringLiteral("OrderSending.KillChildSendsThePart"), database, -1, extra);
    ASSERT_TRUE(run.started) << run.output.toStdString();
    // The child must have died on the way. A run that reached its end would mean that the kill
    // hook was not called, and the checks below would prove nothing.
    EXPECT_FALSE(run.finished) << run.output.toStdString();
    // Shows that the connector had taken the part before the child died, so this is not a death
    // before the sending.
    ASSERT_EQ(callNames().count(QStringLiteral("SendOrderToDistrib")), 1) << run.output.toStdString();

    // Opens the database again with the same key as the child used, as the workplace would after a
    // restart.
    dm = std::make_unique<TDM>(cmd, programDir);
    dm->InstallationKey = 4242;
    dm->connect();
    EXPECT_EQ(zakazId(aspirin), 0);   // killed before the move
    // As after a failed move, loading finishes the part first and leaves nothing to send.
    EXPECT_EQ(send(10, 1), 0);
    EXPECT_EQ(sender->lastError(), ordering::MsgNoLines);
    EXPECT_EQ(log, QStringList{ordering::MsgSendCompleted.arg(7001)});
    EXPECT_EQ(zakazId(aspirin), 7001);
    EXPECT_EQ(zakazId(citramon), 7001);
    EXPECT_EQ(zakazId(otherPoint), 0);
    EXPECT_EQ(callNames().count(QStringLiteral("SendOrderToDistrib")), 1);
}

// The child's half of the test above. It is an ordinary test of this program, so in a normal run
// it has to skip itself.
TEST_F(OrderSending, KillChildSendsThePart)
{
    const QString parentDir = qEnvironmentVariable("VELMORA_KILL_PROGRAM_DIR");
    if (killtest::childDatabase().isEmpty() || parentDir.isEmpty())
        GTEST_SKIP() << "run by OrderSending.KilledBetweenTheAnswerAndTheMoveThePartIsFinishedNotSentAgain";
    attachToParent(parentDir);
    // The hook runs once the number is stored and before the lines move. SIGKILL cannot be caught,
    // so no destructor or rollback gets a chance to tidy up.
    sender->onAnswerStored = [](int) { ::raise(SIGKILL); };
    sender->loadOrder();
    killtest::ready();
    sender->SendOrders(10, 1, QString());
    // Reached only if the hook did not kill the process, which the parent then sees as a finished
    // run.
    killtest::done();
}

// Another workplace (a second process of the program on the same database) is inside the
// distributor's connector with the part (Альфа, point 1). A sending window opened here meanwhile
// neither takes that part for interrupted nor sends its lines: it tells the clerk in Russian.
// Once the other workplace is gone without an answer, its part is named as interrupted.
class OrderSendingTwoWorkplaces : public OrderSending {
protected:
    // Starts the other workplace and waits until it has handed the part to the connector.
    bool startOtherWorkplace()
    {
        // The hold line keeps the connector inside the send call until the named file appears,
        // which leaves the part in flight for as long as the test needs.
        script(QStringLiteral("accept 7001\naccept 7002\nhold %1\n").arg(releasePath()).toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(killtest::kDbVariable), QDir(programDir).filePath(QStringLiteral("velmora.fdb")));
        env.insert(QStringLiteral("VELMORA_KILL_PROGRAM_DIR"), programDir);
        other.setProcessEnvironment(env);
        // Joins the error output to the normal one, so that a single readAll gives the text for a
        // failed check as well as the marker of the finished run.
        other.setProcessChannelMode(QProcess::MergedChannels);
        // Starts this same test program, limited by the filter to the one test that plays the
        // other workplace.
        other.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=OrderSending.OtherWorkplaceChildSendsThePart")});
        if (!other.waitForStarted(30000))
            return false;
        QElapsedTimer clock;
        clock.start();
        // The call log is shared, so an entry there shows that the child is inside the connector.
        // Waiting for the process to start would not be enough.
        while (!callNames().contains(QStringLiteral("SendOrderToDistrib"))) {
            // Gives up after a minute, or at once if the child has ended, so that a child that
            // fails early does not hang the run.
            if (clock.elapsed() > 60000 || other.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(20);
        }
        return true;
    }
    QString releasePath() const { return QDir(programDir).filePath(QStringLiteral("release")); }
    std::int64_t journalRows()
    {
        return value(QStringLiteral("SELECT COUNT(*) FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'Отправляемые_строки_заказа'"))
            .asInt64();
    }
    void TearDown() override
    {
        // A test that fails midway leaves the child held in the connector. It must be gone before
        // the base TearDown clears away what it is working on.
        if (other.state() != QProcess::NotRunning) {
            other.kill();
            other.waitForFinished(30000);
        }
        OrderSending::TearDown();
    }
    QProcess other;
};

// The journal rows alone look the same for a live sending and a dead one. This window has to tell
// them apart, and leave the live one alone.
TEST_F(OrderSendingTwoWorkplaces, APartInFlightElsewhereIsNeitherClearedNorSentAgain)
{
    ASSERT_TRUE(startOtherWorkplace()) << other.readAll().toStdString();
    EXPECT_EQ(send(10, 1), 0);
    EXPECT_EQ(sender->lastError(), ordering::MsgSendingElsewhere);
    // Nothing may be reported as interrupted while the other workplace is still alive.
    EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
    // Both marks are still there; clearing them would rob the other workplace of its record of the
    // part.
    EXPECT_EQ(journalRows(), 2);
    EXPECT_EQ(zakazId(aspirin), 0);

    {
        // Creating the file is the signal, and its content does not matter. The block closes it
        // before the wait begins.
        QFile release(releasePath());
        ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(other.waitForFinished(60000));
    // The child prints this marker at its very end, so it came through the sending and did not
    // just exit.
    EXPECT_TRUE(other.readAll().contains("VELMORA-KILL-DONE"));
    EXPECT_EQ(zakazId(aspirin), 7001);
    EXPECT_EQ(zakazId(citramon), 7001);
    EXPECT_EQ(journalRows(), 0);
    EXPECT_EQ(callNames().count(QStringLiteral("SendOrderToDistrib")), 1);
}

// The same start as above, but the other workplace dies without an answer. Its marks now count as
// an interrupted sending: they are reported once and cleared, and the lines stay in the order.
TEST_F(OrderSendingTwoWorkplaces, APartLeftByAKilledWorkplaceIsNamedAsInterrupted)
{
    ASSERT_TRUE(startOtherWorkplace()) << other.readAll().toStdString();
    other.kill();   // SIGKILL inside the connector call
    ASSERT_TRUE(other.waitForFinished(30000));
    // Loads without sending, so the one send call in the log is the killed child's.
    sender = std::make_unique<OrderSender>(context());
    sender->onLog = [this](const QString& l) { log << l; };
    sender->loadOrder();
    ASSERT_EQ(log.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.first().startsWith(ordering::MsgSendUnknown));
    EXPECT_EQ(journalRows(), 0);
    EXPECT_EQ(zakazId(aspirin), 0);
    EXPECT_EQ(callNames().count(QStringLiteral("SendOrderToDistrib")), 1);
}

// The other workplace's half of the two tests above. Unlike the kill child it sets no hook; it is
// stopped by the hold line in the script, or killed from outside.
TEST_F(OrderSending, OtherWorkplaceChildSendsThePart)
{
    const QString parentDir = qEnvironmentVariable("VELMORA_KILL_PROGRAM_DIR");
    if (killtest::childDatabase().isEmpty() || parentDir.isEmpty())
        GTEST_SKIP() << "run by OrderSendingTwoWorkplaces";
    attachToParent(parentDir);
    sender->loadOrder();
    killtest::ready();
    sender->SendOrders(10, 1, QString());
    killtest::done();
}

// Text fields without a value are passed as empty strings and a price date without a value as 0,
// so the list keeps its length and the later arguments keep their places.
TEST_F(OrderSending, AbsentPointCodeAndPriceDateGiveEmptyTextsAndTimeZero)
{
    script("accept 12\n");
    ASSERT_EQ(send(20, 1), 12);  // Бета: library stored as "RecordingConnector.dll", no point code
    const QStringList first = calls().first();
    ASSERT_EQ(first.size(), 11);
    EXPECT_EQ(first[3], QString());  // ID_CLIENT
    EXPECT_EQ(first[5], QString());  // CODE_POINT
    // Plain zero, not some early date turned into ticks.
    EXPECT_EQ(first[9], QStringLiteral("0"));
    EXPECT_EQ(first[2], ticks(kNow));
    EXPECT_EQ(zakazId(otherDistrib), 12);
}

// Three separate causes with three separate messages: the default library answering for a
// distributor without one of its own, a library file that is gone, and a name that is not allowed.
TEST_F(OrderSending, LibraryProblemsAreClearErrors)
{
    // Гамма has no library of its own: the default one refuses.
    addLine(30, 1, QStringLiteral("Вата"), QStringLiteral("Ком"), 1, QStringLiteral("5.00"));
    EXPECT_EQ(send(30, 1), 0);
    EXPECT_EQ(sender->lastError(),
              QStringLiteral("Для этого поставщика не установлена библиотека отправки заказов. Обратитесь к поставщику."));

    // The default library is taken from the program folder, so without this file the same part
    // fails when the library is looked up.
    ASSERT_TRUE(QFile::remove(QDir(programDir).filePath(QStringLiteral("SendOrder.so"))));
    EXPECT_EQ(send(30, 1), 0);
    EXPECT_TRUE(sender->lastError().startsWith(QStringLiteral("Не найдена библиотека отправки заказа")))
        << sender->lastError().toStdString();

    // A name with a path in it is refused before loading, even though RecordingConnector itself
    // exists. The empty call log below confirms that it was not used.
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET SEND_ORDER_DLL = '../RecordingConnector' WHERE ID = 10"));
    script("accept 3\n");
    EXPECT_EQ(send(10, 1), 0);
    EXPECT_TRUE(sender->lastError().startsWith(QStringLiteral("Недопустимое имя библиотеки")));
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_EQ(zakazId(aspirin), 0);
}

TEST_F(OrderSending, OrderCopyIsPostedJournalledAndMailedThenRemoved)
{
    setParam("Отправлять копии заказов на e-mail", QStringLiteral("a@x.example, b@y.example,,c@z.example"));
    // Only Аспирин gets a price row. Its balance and expiry date should appear in the copy, while
    // Цитрамон gets empty elements.
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, PRICE, BALANCE, PERIOD_OF_VALIDITY) "
                        "VALUES (:ID, 10, 120, 15, '2027-03-31')"),
         {{QStringLiteral("ID"), kit::fb::Value(static_cast<long long>(aspirin))}});
    script("accept 7002\n");
    ASSERT_EQ(send(10, 1), 7002);
    EXPECT_TRUE(sender->lastWarnings().isEmpty()) << sender->lastWarnings().join(QLatin1Char('\n')).toStdString();

    const QList<platform_sim::RecordedRequest> posted = copies();
    ASSERT_EQ(posted.size(), 1);
    const platform_sim::RecordedRequest& r = posted.first();
    EXPECT_EQ(r.queryValue(QStringLiteral("user_code")), QStringLiteral("APT-01"));
    EXPECT_EQ(r.queryValue(QStringLiteral("reg_code")), QStringLiteral("4242"));
    EXPECT_EQ(r.queryValue(QStringLiteral("zakaz_id")), QStringLiteral("7002"));
    EXPECT_EQ(r.queryValue(QStringLiteral("point_id")), QStringLiteral("501"));
    const platform_sim::Part* part = r.part(QStringLiteral("XMLZakazData"));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->fileName, QStringLiteral("XMLZakazData"));
    const QString xml = DecodeCp1251(part->bytes);
    // The number is part of the root element's name as well as an attribute. The point and
    // distributor are given as 501 and 900, not as the local 1 and 10.
    EXPECT_TRUE(xml.contains(QStringLiteral("<ZAKAZ_7002 POINT_ID=\"501\" DISTRIB_ID=\"900\" ZAKAZ_ID=\"7002\">")))
        << xml.left(300).toStdString();
    // The copy lists the lines in trade-name order, as they were handed to the connector.
    EXPECT_LT(xml.indexOf(QStringLiteral("<TRADE_NAME>Аспирин</TRADE_NAME>")),
              xml.indexOf(QStringLiteral("<TRADE_NAME>Цитрамон</TRADE_NAME>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Line_2>")));
    EXPECT_FALSE(xml.contains(QStringLiteral("<Line_3>")));
    // The blank between date and time is written as a character reference, so a plain blank would
    // not match.
    EXPECT_TRUE(xml.contains(QStringLiteral("<DATA_TIME_SEND>12.12.2026&#32;09:15:30</DATA_TIME_SEND>")));
    // The copy writes 15.50 with a comma and no trailing zero, unlike the 15.50 that the connector
    // receives.
    EXPECT_TRUE(xml.contains(QStringLiteral("<PRICE_ZAKAZ>15,5</PRICE_ZAKAZ>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<DISTRIB_CODE>D10</DISTRIB_CODE>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<DistribName>Альфа</DistribName>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Ostatok>15</Ostatok>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Srok_Godnosty>31.03.2027</Srok_Godnosty>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Ostatok/>")));  // Цитрамон's price row is gone

    ASSERT_EQ(mail.messages.size(), 2);  // the empty piece ends the list
    EXPECT_EQ(mail.messages[0].recipient, QStringLiteral("a@x.example"));
    EXPECT_EQ(mail.messages[1].recipient, QStringLiteral(" b@y.example"));
    EXPECT_EQ(mail.messages[0].subject, QStringLiteral("Отправленный заказ 7002"));
    EXPECT_EQ(mail.messages[0].body, QStringLiteral("Отправленный заказ 7002"));
    EXPECT_EQ(mail.messages[0].attachmentName, QStringLiteral("zakaz_7002.xml"));
    // Compared as bytes: the mailed file and the posted one are the same document in the same
    // encoding.
    EXPECT_EQ(mail.messages[0].attachment, part->bytes);
    EXPECT_TRUE(log.contains(ordering::MsgCopyMailed + QStringLiteral("a@x.example")));
    // The temporary file goes once the copy has been posted and mailed.
    EXPECT_FALSE(QFile::exists(QDir(programDir).filePath(QStringLiteral("Tmp/zakaz_7002.xml"))));
}

// The copy is made after the part has been accepted and moved, so its failure must not undo
// either. Posting and mailing fail separately here and give one warning each, in that order.
TEST_F(OrderSending, FailedCopyIsAWarningAndTheLinesStayMoved)
{
    // Stands in for the mail queue and throws, to show that the exception ends up as a warning and
    // does not leave SendOrders.
    struct ThrowingMail : ordering::IMailQueue {
        void queueMail(const QString&, const QString&, const QString&, const QString&) override
        {
            throw std::runtime_error("mail queue is full");
        }
    } throwing;
    sim.route(platform_sim::OrderCopyPath, platform_sim::Reply::httpError(500));
    setParam("Отправлять копии заказов на e-mail", QStringLiteral("a@x.example"));
    script("accept 7003\n");
    // Takes the usual context and swaps only the mail queue, which is why the send helper is not
    // used here.
    auto ctx = context();
    ctx.mail = &throwing;
    sender = std::make_unique<OrderSender>(ctx);
    sender->loadOrder();
    EXPECT_EQ(sender->SendOrders(10, 1, QString()), 7003);
    ASSERT_EQ(sender->lastWarnings().size(), 2) << sender->lastWarnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(sender->lastWarnings()[0].contains(QStringLiteral("Сервер не принял копию заказа 7003")));
    EXPECT_TRUE(sender->lastWarnings()[1].contains(QStringLiteral("mail queue is full")));
    EXPECT_EQ(zakazId(aspirin), 7003);
    EXPECT_EQ(zakazId(citramon), 7003);
    // Unlike after a successful copy, the file is kept when posting or mailing failed.
    EXPECT_TRUE(QFile::exists(QDir(programDir).filePath(QStringLiteral("Tmp/zakaz_7003.xml"))));
}

// This call has a parameter set of its own: $EMAIL_USER$ and $COMP_ID$ take the place of $EMAIL$
// and $CODE_COMP$, and there are no bank details. The result is the number the library answers.
TEST_F(OrderSending, PendingDataGoesThroughTheLibraryOfTheDistributor)
{
    script("self 5\n");
    EXPECT_EQ(ordering::SendDataToDistrib(*dm, *settings, 10), 5);
    const QList<QStringList> expected = {
        {QStringLiteral("AddParameter"), QStringLiteral("$CODE_USER$"), QStringLiteral("APT-01")},
        {QStringLiteral("AddParameter"), QStringLiteral("$EMAIL_USER$"), QStringLiteral("apt@mail.example")},
        {QStringLiteral("AddParameter"), QStringLiteral("$CODE_DISTRIB$"), QStringLiteral("D10")},
        {QStringLiteral("AddParameter"), QStringLiteral("$COMP_ID$"), QStringLiteral("4242")},
        {QStringLiteral("AddParameter"), QStringLiteral("LOGIN"), QStringLiteral("apt")},
        {QStringLiteral("AddParameter"), QStringLiteral("PASS"), QStringLiteral("x=y")},
        {QStringLiteral("SendDataToSelf")},
    };
    EXPECT_EQ(calls(), expected);

    EXPECT_EQ(ordering::SendDataToDistrib(*dm, *settings, 30), 0);  // the default library has nothing
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET SEND_ORDER_DLL = 'a/b' WHERE ID = 10"));
    // A name with a path in it gives 0 here, the same as a library with nothing to send, and no
    // exception reaches the caller.
    EXPECT_EQ(ordering::SendDataToDistrib(*dm, *settings, 10), 0);
}
