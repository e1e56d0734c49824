// The server's auto-order task against the loopback server: registering, polling, storing.
#include "dm_fixture.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QSpinBox>

#include "exchange/Utils.h"
#include "ordering/AutoOrderTask.h"
#include "ordering/frmAutozakazParam.h"
#include "kit/ui/prompt.h"
#include "platform-sim/simulator.h"
#include "sample-data/sample_data.h"

using namespace defecture;
using platform_sim::Reply;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// Three elements, two of which are stored, so the tests expect a count of 2 while the progress
// texts still say "из 3". The last element puts its SELECTED_CODES ahead of its own TRADE_NAME_ID,
// so a nested TRADE_NAME_ID is met before the line's. It also leaves out FABR_NAME_ID, QNT_SALE
// and SORT_ID, which the first element does give.
const char* const TaskResult =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
    "<RESULT POINT_ID=\"30\">"
    "<LINE><TRADE_NAME_ID>100</TRADE_NAME_ID><FABR_NAME_ID>200</FABR_NAME_ID><QNT_SALE>12.5</QNT_SALE>"
    "<QNT_NEED>6</QNT_NEED><SORT_ID>2</SORT_ID><OTHER>x</OTHER>"
    "<SELECTED_CODES><CODE><TRADE_NAME_ID>100</TRADE_NAME_ID><FABR_NAME_ID>200</FABR_NAME_ID></CODE>"
    "<CODE><TRADE_NAME_ID>101</TRADE_NAME_ID><FABR_NAME_ID>201</FABR_NAME_ID></CODE></SELECTED_CODES></LINE>"
    // No acceptable goods: not stored.
    "<LINE><TRADE_NAME_ID>102</TRADE_NAME_ID><QNT_NEED>1</QNT_NEED></LINE>"
    // A line that gives fewer values keeps none of the previous line's.
    "<LINE><SELECTED_CODES><CODE><TRADE_NAME_ID>103</TRADE_NAME_ID></CODE></SELECTED_CODES>"
    "<TRADE_NAME_ID>103</TRADE_NAME_ID><QNT_NEED>3</QNT_NEED></LINE>"
    "</RESULT>";

class AutoOrderTaskTest : public dmtest::DmTest {
protected:
    void SetUp() override
    {
        DmTest::SetUp();
        // A fatal failure here ends SetUp and the test body is not run, but TearDown still is.
        ASSERT_TRUE(sim.start());
        TransportHooks hooks;
        hooks.log = [](const QString&) {};
        // These are the HTTP layer's own pauses. The pauses between polls go through t.sleep
        // instead, so the sleeps list counts only those.
        hooks.sleep = [](int) {};
        SetTransportHooks(hooks);
        // The blank and the line end around the id are deliberate test data: the id has to come
        // out as plain 77, which is what the later TaskId query value and PUBLIC_ID are compared
        // with.
        sim.route(script("save_task"), QStringLiteral("save_task"), Reply::text(QStringLiteral(" 77\r\n")));
        sim.route(script("get_task_result"), QStringLiteral("get_task_result"), Reply::text(u(TaskResult)));
        // url() already ends in a query string, so further parameters are appended with "&". The
        // task text travels as a multipart part whose field name and file name are both TaskData.
        t.saveTask = [this](const QByteArray& data) {
            QByteArray r;
            HttpPostMultipart(url("save_task") + QStringLiteral("&ext=.az_v1"), QStringLiteral("TaskData"),
                              QStringLiteral("TaskData"), false, r, nullptr, data);
            return r;
        };
        t.checkTask = [this](const QString& id) {
            QByteArray r;
            HttpGetStream(url("check_task") + QStringLiteral("&ext=.az_v1&TaskId=") + id, r);
            return r;
        };
        t.taskResult = [this](const QString& id) {
            QByteArray r;
            HttpGetStream(url("get_task_result") + QStringLiteral("&ext=.az_v1&TaskId=") + id, r);
            return r;
        };
        // Only notes the requested pause and returns at once, so even a wait that uses up all its
        // polls takes no real time.
        t.sleep = [this](int ms) { sleeps << ms; };
        t.status = [this](const QString& s) {
            // Empty status texts are left out, so the expected lists name only the visible
            // messages.
            if (!s.isEmpty())
                statuses << s;
        };
    }
    void TearDown() override
    {
        // The hooks are set through a free function and not kept in the fixture, so without this
        // they would stay in force after the test.
        SetTransportHooks({});
        sim.stop();
        DmTest::TearDown();
    }
    // One key serves as both script name and operation: "save_task" gives
    // /client_scripts/version12/save_task.php here and url() adds ?operation=save_task. The routes
    // are registered with the same pair, so a change here moves both sides together.
    static QString script(const char* key) { return QStringLiteral("/client_scripts/version12/%1.php").arg(QLatin1String(key)); }
    QString url(const char* key) const
    {
        return sim.baseUrl() + script(key) + QStringLiteral("?operation=") + QLatin1String(key);
    }

    platform_sim::Simulator sim;
    AutoOrderTransport t;
    QList<int> sleeps;
    QStringList statuses;
};

} // namespace

TEST_F(AutoOrderTaskTest, RegistersPollsAndStoresTheList)
{
    // Three answers of 0 and then a 1 with a line end: four requests, with a pause of 100 after
    // each of the three zeros.
    sim.failThenReply(script("check_task"), QStringLiteral("check_task"), 3, Reply::text(QStringLiteral("0")),
                      Reply::text(QStringLiteral("1\r\n")));
    AutoOrderRequest r;
    r.serverPointId = 30;
    // A fraction on purpose: 29.6 must be sent as the whole number 30 in DAYS_DEPTH. The other two
    // values in the expected text come from fields this test leaves untouched.
    r.salesDays = 29.6;
    const AutoOrderResult res = RunAutoOrderTask(*dm, r, t);
    EXPECT_EQ(res.lines, 2);
    EXPECT_EQ(sleeps, (QList<int>{100, 100, 100}));
    EXPECT_EQ(sim.requestCount(script("check_task")), 4);
    const auto journal = sim.journal();
    // Registering is the first request of the run and fetching the result the last, hence front()
    // here and back() below. The journal stays in a named variable because part points into it.
    const platform_sim::Part* part = journal.front().part(QStringLiteral("TaskData"));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->fileName, QStringLiteral("TaskData"));
    EXPECT_EQ(part->bytes, QByteArray("POINT_ID=30\r\nDAYS_DEPTH=30\r\nDAYS_NEED=7\r\nTYPE_FABR_PACK=2\r\n"));
    EXPECT_EQ(journal.back().queryValue(QStringLiteral("TaskId")), QStringLiteral("77"));
    EXPECT_EQ(journal.back().queryValue(QStringLiteral("ext")), QStringLiteral(".az_v1"));
    // The storing loop counts the lines from 0 to n - 1 (the element without goods included).
    EXPECT_EQ(statuses, (QStringList{u("Отправляю запрос на сервер"), u("Ожидание ответа сервера"),
                                     u("Получение дефектуры с сервера"), u("Запись дефектуры в базу данных"),
                                     u("Запись дефектуры в базу данных (0 из 3)"), u("Запись дефектуры в базу данных (1 из 3)"),
                                     u("Запись дефектуры в базу данных (2 из 3)")}));
    const kit::fb::Params h{{QStringLiteral("H"), qlonglong(res.headerId)}};
    // Packs three columns into one number: type 2, status 1 and point 30 give 20000 + 1000 + 30 =
    // 21030. The digits stay apart only while the status is below 10 and the point below 1000.
    EXPECT_EQ(count(QStringLiteral("SELECT TYPE_ID * 10000 + STATUS * 1000 + POINT_ID FROM TBL_DEFEC_HEADER WHERE ID = :H "
                                   "AND PUBLIC_ID = 77"), h),
              21030);
    auto ds = dm->OpenQuery(QStringLiteral("SELECT L.TRADE_NAME_ID, L.FABR_NAME_ID, L.QNT_SALE, L.QNT_NEED, L.SORT_ID, "
                                           "(SELECT COUNT(*) FROM TBL_DEFEC_CODES C WHERE C.DEFECTURE_ID = L.ID) AS CODES "
                                           "FROM TBL_DEFEC_LINES L WHERE L.DEFECTURA_ID = :H ORDER BY L.TRADE_NAME_ID"),
                            false, h);
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(u"QNT_SALE").asDecimal(), *kit::Decimal::tryParse(u"12.5"));
    EXPECT_EQ(ds->field(u"QNT_NEED").asInt(), 6);
    EXPECT_EQ(ds->field(u"CODES").asInt(), 2);
    ASSERT_TRUE(ds->next());
    // Sorted by trade name, 103 directly after 100 shows that the element for 102 was skipped. The
    // nulls below would be 200 and 2 if values carried over from the first element.
    EXPECT_EQ(ds->field(u"TRADE_NAME_ID").asInt(), 103);
    EXPECT_TRUE(ds->field(u"FABR_NAME_ID").isNull());
    EXPECT_TRUE(ds->field(u"SORT_ID").isNull());
    EXPECT_EQ(ds->field(u"CODES").asInt(), 1);
    EXPECT_FALSE(ds->next());
    EXPECT_EQ(TaskDoneText(res.lines), u("Дефектура сформирована (2 позиций)"));
}

TEST_F(AutoOrderTaskTest, WaitEndsAtTheFirstOneAlsoOnTheLastPollAndFailsAfterIt)
{
    struct Case {
        int zeros;
        bool succeeds;
    };
    // The three edges of the wait: a 1 on the first poll, a 1 on poll number TaskPolls, and no 1
    // at all. In the last case the pauses equal TaskPolls, so a pause follows the final 0 too.
    for (const Case c : {Case{0, true}, Case{TaskPolls - 1, true}, Case{TaskPolls, false}}) {
        SCOPED_TRACE(c.zeros);
        sim.clearJournal();
        sleeps.clear();
        int polls = 0;
        // With zeros = 2, calls one and two give "0" and call three gives "1". The function is set
        // anew in each round because it refers to that round's polls and c.
        t.checkTask = [&](const QString&) { return ++polls > c.zeros ? QByteArray("1") : QByteArray("0"); };
        if (c.succeeds) {
            EXPECT_NO_THROW(RunAutoOrderTask(*dm, {}, t));
            EXPECT_EQ(polls, c.zeros + 1);
        } else {
            try {
                RunAutoOrderTask(*dm, {}, t);
                ADD_FAILURE();
            } catch (const std::exception& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), MsgTaskRequestError);
            }
            EXPECT_EQ(polls, TaskPolls);
        }
        EXPECT_EQ(sleeps.size(), c.zeros);
    }
}

TEST_F(AutoOrderTaskTest, BadTaskIdOrBadResultStoresNothing)
{
    // Zero, a word and an empty reply are not task ids. They end in the same message as a wait
    // that runs out.
    for (const char* id : {"0", "нет", ""}) {
        sim.route(script("save_task"), QStringLiteral("save_task"), Reply::text(u(id)));
        try {
            RunAutoOrderTask(*dm, {}, t);
            ADD_FAILURE() << id;
        } catch (const std::exception& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), MsgTaskRequestError);
        }
    }
    // A good id and an immediate 1, so the failure that follows can come only from the result
    // itself.
    sim.route(script("save_task"), QStringLiteral("save_task"), Reply::text(QStringLiteral("5")));
    sim.route(script("check_task"), QStringLiteral("check_task"), Reply::text(QStringLiteral("1")));
    // The second line's number is unreadable: the whole list is dropped.
    sim.route(script("get_task_result"), QStringLiteral("get_task_result"),
              Reply::text(u("<R POINT_ID=\"1\"><L><QNT_NEED>1</QNT_NEED><SELECTED_CODES/></L>"
                            "<L><QNT_NEED>много</QNT_NEED><SELECTED_CODES/></L></R>")));
    try {
        RunAutoOrderTask(*dm, {}, t);
        ADD_FAILURE() << "an unreadable quantity was taken";
    } catch (const std::runtime_error& e) {
        // The value as the server sent it, read from Windows-1251.
        EXPECT_EQ(QString::fromUtf8(e.what()), u("Неверное значение QNT_NEED: «много»"));
    }
    // Nothing is cleared between the attempts, so these zeros cover the three refused ids as well
    // as the unreadable list.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_LINES")), 0);
}

// The demo's routes and result: the task stores ten lines for point 501.
TEST_F(AutoOrderTaskTest, DemoRoutesGiveAListForPoint501)
{
    QTemporaryDir data;
    sample_data::Options o;
    // Of these sizes only linesPerList is checked below: 10 lines, with 20 codes among them.
    o.linesPerList = 10;
    o.brakRecords = 10;
    o.brakWithdrawals = 1;
    o.brakAdditions = 1;
    o.cataloguePacket = 10;
    QString why;
    ASSERT_TRUE(sample_data::WriteSimulatorFolder(data.path(), o, &why)) << why.toStdString();
    // The fixture's own routes go first, so that the replies come from the loaded folder. The
    // functions in t stay as they are, which means the demo routes must answer the same paths and
    // operations.
    sim.clearRoutes();
    ASSERT_TRUE(sim.loadRoutes(data.path(), &why)) << why.toStdString();
    const AutoOrderResult res = RunAutoOrderTask(*dm, {}, t);
    EXPECT_EQ(res.lines, 10);
    EXPECT_EQ(count(QStringLiteral("SELECT POINT_ID FROM TBL_DEFEC_HEADER WHERE ID = :H"), {{QStringLiteral("H"), qlonglong(res.headerId)}}),
              501);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_CODES")), 20);
}

// "Параметры автозаказа": a day box left with text it cannot take (0, a blank) is named in a
// Russian message and the dialog stays open; before, OK sent the box's previous value unseen.
TEST_F(AutoOrderTaskTest, ParametersRefuseADayBoxItCannotTake)
{
    for (const char* typed : {"0", " "}) {
        for (int which = 0; which < 2; ++which) {
            // A new dialog for each of the four combinations, so text left in one box cannot
            // affect the next round.
            TfrmAutozakazParam dialog(*dm);
            dialog.show();
            QSpinBox* box = which == 0 ? dialog.salesDays() : dialog.needDays();
            box->setFocus();
            // With the whole text selected, the typed key replaces the number instead of being
            // added to it.
            box->selectAll();
            QKeyEvent key(QEvent::KeyPress, typed[0] == '0' ? Qt::Key_0 : Qt::Key_Space, Qt::NoModifier,
                          QString::fromLatin1(typed));
            QCoreApplication::sendEvent(box, &key);
            // Makes sure the box really holds text it cannot take; otherwise the message checked
            // below would prove nothing.
            ASSERT_FALSE(box->hasAcceptableInput()) << typed;
            kit::ui::ScriptedPrompt prompt(true);
            dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            ASSERT_EQ(prompt.log().size(), 1) << typed << " " << which;
            EXPECT_EQ(prompt.log()[0].text,
                      which == 0 ? QString::fromUtf8("«Дней продаж»: введите число дней от 1 до 3650.")
                                 : QString::fromUtf8("«Потребность (дней)»: введите число дней от 1 до 3650."));
            EXPECT_NE(dialog.result(), QDialog::Accepted);
        }
    }
    // Good values go through.
    TfrmAutozakazParam dialog(*dm);
    kit::ui::ScriptedPrompt prompt(true);
    // This dialog is never shown: click() needs only an enabled button. Its boxes are untouched,
    // so the request carries the starting values 30 and 7.
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(prompt.log().isEmpty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.request().salesDays, 30);
    EXPECT_EQ(dialog.request().needDays, 7);
}
