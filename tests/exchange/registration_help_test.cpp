// This computer's registration in the chain's exchange system and the support request, against
// the loopback server.
#include "transport_fixture.h"

#include "core/InMemorySettingsStore.h"

#include "core/ProgramSettings.h"
#include "exchange/FormHelpNeed.h"
#include "exchange/FormRegistration.h"
#include "exchange/UDataConnect.h"
#include "kit/ui/prompt.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

using platform_sim::Reply;
using platform_sim::Simulator;

namespace {

// The Cyrillic literals here are UTF-8 source bytes, so they must be decoded as such before being
// compared with Qt strings.
QString u(const char* s) { return QString::fromUtf8(s); }

const QString RegScript = QStringLiteral("/client_scripts/version12/get_reg_func.php");
const QString HelpScript = QStringLiteral("/client_scripts/version12/need_help.php");

// Builds a chain list of "id=name" lines whose ids run in tens, so id and position differ:
// chainOf(3) yields ids 10, 20 and 30 at positions 1, 2 and 3 once "<Все точки>" takes position 0.
// A test that mixed up the two would fail. With 0 points the result is an empty string.
QString chainOf(int points)
{
    QStringList lines;
    for (int i = 1; i <= points; ++i)
        lines << QStringLiteral("%1=Аптека №%1").arg(i * 10);
    return lines.join(QLatin1Char('\n'));
}

// The table straddles the point where a second column opens: 13 points make 14 entries and still
// fit one column, 14 points make 15 entries and need two. The one-column heights fit 120 plus 30
// per entry: 150 for 1 entry, 540 for 14. With several columns the height stays at 570, and the
// width is 600 up to three columns and 750 for five.
TEST(RegistrationState, ColumnsAndSizeFollowThePointCount)
{
    struct Case {
        int points;  // from the server; "<Все точки>" comes on top
        int columns;
        QSize size;
    } cases[] = {
        {0, 1, {600, 150}},
        {13, 1, {600, 540}},
        {14, 2, {600, 570}},
        {30, 3, {600, 570}},
        {60, 5, {750, 570}},
    };
    for (const Case& c : cases) {
        const RegistrationState s = RegistrationState::fromReplies({}, chainOf(c.points), {});
        EXPECT_EQ(s.points.size(), c.points + 1) << c.points;
        EXPECT_EQ(s.points.first().second, u("<Все точки>"));
        EXPECT_EQ(s.columns(), c.columns) << c.points;
        EXPECT_EQ(s.windowSize(), c.size) << c.points;
    }
}

// The third line of the reply is a point id, while linkedPoint is a position in the points list:
// id 20 is the second chain point, hence 2. A closing line break does not count as a fourth line,
// but real text there makes the reply invalid. A third line that names no known point still leaves
// the computer registered, linked to position 0, "<Все точки>".
TEST(RegistrationState, RegisteredOnlyWithThreeLinesAndLinksTheNamedPoint)
{
    const QString points = chainOf(3);
    struct Case {
        const char* reply;
        bool registered;
        int linked;
    } cases[] = {
        {"", false, 0},
        {"Касса-1\r\nx\r\n20", true, 2},
        {"Касса-1\r\nx\r\n20\r\n", true, 2},
        {"Касса-1\r\nx\r\nабв", true, 0},
        {"Касса-1\r\nx", false, 0},
        {"Касса-1\r\nx\r\n20\r\nлишняя", false, 0},
    };
    for (const Case& c : cases) {
        const RegistrationState s = RegistrationState::fromReplies(u(c.reply), points, {});
        EXPECT_EQ(s.registered, c.registered) << c.reply;
        EXPECT_EQ(s.linkedPoint, c.linked) << c.reply;
        EXPECT_EQ(s.buttonText(), c.registered ? u("Обновление регистрационной информации")
                                               : u("Регистрация компьютера в системе обмена"));
    }
}

// Taken names are the parts after "=" in the computers reply, here "Касса-1" and "Склад".
TEST(RegistrationState, TakenNamesAndThePlaceholderCannotBeRegistered)
{
    const RegistrationState s = RegistrationState::fromReplies({}, {}, u("pc1=Касса-1\npc2=Склад"));
    EXPECT_FALSE(s.canRegister(RegistrationState::NamePlaceholder));
    EXPECT_FALSE(s.canRegister(u("Касса-1")));
    EXPECT_TRUE(s.canRegister(u("касса-1")));  // letter case counts
    EXPECT_FALSE(s.canRegister(u("   ")));
    EXPECT_FALSE(s.canRegister(QString()));
    EXPECT_FALSE(s.canRegister(u(" Касса-1 ")));  // blanks around a taken name do not make it new
    EXPECT_TRUE(s.canRegister(u("Касса-2")));
}

class ExchangeFormsTest : public TransportTest {
protected:
    // The base fixture goes first because the simulator is used from here on. Each ASSERT matters:
    // a fatal failure in SetUp keeps the test body from running against a half-built server.
    void SetUp() override
    {
        TransportTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        QFile points(dir.filePath("points.txt"));
        ASSERT_TRUE(points.open(QIODevice::WriteOnly));
        points.write(chainOf(30).toUtf8());
        // Closing flushes the buffered text to disk, so the file is complete before loadRoutes
        // works on the directory.
        points.close();
        QFile routes(dir.filePath("routes.txt"));
        ASSERT_TRUE(routes.open(QIODevice::WriteOnly));
        // Gives every operation of the registration script to the stateful "register" handler,
        // with points.txt as its chain of 30 points. Because that handler remembers registrations,
        // a later form can see what an earlier one sent.
        routes.write((RegScript + "  *  200  register  points.txt\n").toUtf8());
        routes.close();
        QString error;
        ASSERT_TRUE(sim.loadRoutes(dir.path(), &error)) << error.toStdString();
        // The host lookup answers with the simulator's own address, which keeps all further
        // traffic on the loopback server.
        sim.route("/get_host.php", Reply::text(sim.hostPort() + "\r\n"));
        // This exact text is what the connection check accepts; replacing it with another word is
        // how a test below simulates an unavailable server.
        sim.route("/get_price.php", Reply::text("TestConnect"));

        env.store = &store;
        env.addressing = [this] {
            ServerAddressSettings a;
            a.lookupServer = sim.hostPort();
            a.userCode = u("Аптека 7");
            a.installationKey = 42;
            return a;
        };
        env.computerName = [this] { return computer; };
        // Built last, when the environment already has its store and callbacks. As a later member
        // it is also destroyed before the store and the environment.
        connect = std::make_unique<TmdConnect>(env);
    }

    // Binds the form's four server calls to the real TmdConnect, so the form tests go through
    // actual requests. The lambdas hold the fixture's pointer, so a form must not outlive the
    // fixture; forms local to a test body satisfy this.
    TFormRegistration::Server registrationServer()
    {
        TFormRegistration::Server s;
        s.registration = [this] { return connect->GetRegistration(); };
        s.points = [this] { return connect->GetChainPoints(); };
        s.computers = [this] { return connect->GetChainComputers(); };
        s.registerComputer = [this](const QString& n, int p) { return connect->RegisterComputer(n, p); };
        return s;
    }

    // Picks requests by operation, because opening a form also queries the server and the whole
    // journal would mix those calls in. Journal order is kept, so first() is the earliest match.
    QList<platform_sim::RecordedRequest> requestsOf(const QString& op) const
    {
        QList<platform_sim::RecordedRequest> out;
        for (const auto& r : sim.journal())
            if (r.operation() == op)
                out << r;
        return out;
    }

    QTemporaryDir dir;
    InMemorySettingsStore store;
    ConnectEnvironment env;
    std::unique_ptr<TmdConnect> connect;
    QString computer = u("ПК бухгалтерии");
};

TEST_F(ExchangeFormsTest, RegisteringLinksTheChosenPointAndTheWindowThenShowsIt)
{
    // Declared outside the block so that its log is still readable after the first form is gone.
    kit::ui::ScriptedPrompt prompt(true);
    {
        TFormRegistration form(registrationServer());
        EXPECT_EQ(form.state().points.size(), 31);
        EXPECT_EQ(form.size(), QSize(600, 570));
        EXPECT_EQ(form.nameEdit()->text(), RegistrationState::NamePlaceholder);
        EXPECT_FALSE(form.registerButton()->isEnabled());
        form.nameEdit()->setText(u("Касса 1"));
        ASSERT_TRUE(form.registerButton()->isEnabled());
        // Button ids are positions in the points list: 3 is the third chain point, whose id 30 is
        // what the request must carry as target_point.
        form.pointChoice()->button(3)->setChecked(true);
        EXPECT_EQ(form.registerComputer(), 1);
    }
    const auto reg = requestsOf("register_computer");
    ASSERT_EQ(reg.size(), 1);
    EXPECT_EQ(reg[0].queryValue("name_computer"), u("Касса 1"));
    EXPECT_EQ(reg[0].queryValue("target_point"), "30");
    // The computer name reaches the server whole, blanks and Cyrillic included.
    EXPECT_EQ(reg[0].queryValue("local_name"), computer);
    ASSERT_FALSE(prompt.log().isEmpty());
    EXPECT_EQ(prompt.log().last().caption, u("Информация"));
    EXPECT_EQ(prompt.log().last().text, RegistrationVerdict::Done);

    // A second form reads everything back from the server, which shows that the registration was
    // stored there and not just in the first window.
    TFormRegistration again(registrationServer());
    EXPECT_TRUE(again.state().registered);
    EXPECT_EQ(again.nameEdit()->text(), u("Касса 1"));
    EXPECT_EQ(again.pointChoice()->checkedId(), 3);
    EXPECT_EQ(again.registerButton()->text(), u("Обновление регистрационной информации"));
    // Its own name is taken in the chain now.
    EXPECT_FALSE(again.registerButton()->isEnabled());
}

// Any positive number counts as success, shown by 7, and is returned unchanged. Text that is not a
// number becomes 0 and is reported like a plain refusal.
TEST_F(ExchangeFormsTest, VerdictsOfTheServerEachHaveTheirMessage)
{
    struct Case {
        const char* reply;
        int verdict;
        const char* caption;
        QString text;
    } cases[] = {
        {"-1", -1, "Ошибка", RegistrationVerdict::OtherChain},
        {"7", 7, "Информация", RegistrationVerdict::Done},
        {"0", 0, "Ошибка", RegistrationVerdict::Failed},
        {"нет", 0, "Ошибка", RegistrationVerdict::Failed},
    };
    for (const Case& c : cases) {
        // Overrides the reply for this one operation of the script.
        sim.route(RegScript, "register_computer", Reply::text(u(c.reply)));
        kit::ui::ScriptedPrompt prompt(true);
        TFormRegistration form(registrationServer());
        form.nameEdit()->setText(u("Склад"));
        EXPECT_EQ(form.registerComputer(), c.verdict) << c.reply;
        // Guards the last() calls below, which must not be made on an empty list.
        ASSERT_FALSE(prompt.log().isEmpty());
        EXPECT_EQ(prompt.log().last().caption, u(c.caption)) << c.reply;
        EXPECT_EQ(prompt.log().last().text, c.text) << c.reply;
    }
    // "<Все точки>" is chosen first and sends point 0.
    EXPECT_EQ(requestsOf("register_computer").first().queryValue("target_point"), "0");
}

TEST_F(ExchangeFormsTest, WithoutTheServerOnlyAllPointsIsOfferedAndRegistrationFails)
{
    sim.route("/get_price.php", Reply::text("down"));
    kit::ui::ScriptedPrompt prompt(true);
    TFormRegistration form(registrationServer());
    EXPECT_EQ(form.state().points.size(), 1);
    form.nameEdit()->setText(u("Склад"));
    EXPECT_EQ(form.registerComputer(), 0);
    EXPECT_EQ(prompt.log().last().text, RegistrationVerdict::Failed);
    // The first message reports the lost connection, and the last one reports the failed
    // registration.
    EXPECT_TRUE(prompt.log().first().text.contains(u("Нет связи с сервером")));
}

// Text values are percent-encoded byte by byte in Windows-1251, digits included: " 1", a line
// break and "С" become %20%31%0D%0A%D1, the lone \n having grown to CR LF. In UTF-8 the "С" would
// be %D0%A1. An empty e-mail keeps its key in the query and does not make the request incomplete.
TEST(HelpRequest, QueryEncodesEveryValueWholeWithLineBreaksAsCrLf)
{
    HelpRequest r;
    r.organisation = u("ООО \"Здоровье\"");
    r.contact = u("Иванова");
    r.phone = u("+7 (900) 1");
    r.message = u("Строка 1\nСтрока 2");
    r.reason = 3;
    const QString q = r.query();
    EXPECT_TRUE(q.contains(QStringLiteral("&EMail=&DopText="))) << q.toStdString();
    EXPECT_TRUE(q.contains(QStringLiteral("%20%31%0D%0A%D1"))) << q.toStdString();
    EXPECT_TRUE(q.endsWith(QStringLiteral("&TypeZapros=3")));
    EXPECT_TRUE(q.startsWith(QStringLiteral("&NameOrg=%CE%CE%CE%20%22")));
    EXPECT_TRUE(r.complete());
    r.phone.clear();
    EXPECT_FALSE(r.complete());
    r.phone = u("   \t");
    EXPECT_FALSE(r.complete()) << "a phone of blanks is no phone";

    // Success needs a reply line that reads as 1 after trimming; no lines at all, or other text,
    // give 0.
    EXPECT_EQ(HelpRequest::verdict({}), 0);
    EXPECT_EQ(HelpRequest::verdict({u(" 1 ")}), 1);
    EXPECT_EQ(HelpRequest::verdict({u("ok")}), 0);
    EXPECT_EQ(HelpRequest::failureText(u("8-800")),
              u("Запрос не отправлен. Проверьте подключение к сети Интернет.\nТелефон службы поддержки: 8-800"));
}

TEST_F(ExchangeFormsTest, SupportRequestIsSentAndEmptyContactSettingsTakeTheTypedValues)
{
    // This stored number is the support phone that the failure message ends with.
    store.saveParam("Office", "Phone", u("8-800-000"));
    struct Case {
        const char* reply;
        bool accepted;
    } cases[] = {{"1", true}, {"0", false}, {"", false}};
    for (const Case& c : cases) {
        sim.route(HelpScript, Reply::text(u(c.reply)));
        // New settings for each pass, so the director and phone start empty again and the typed
        // values have a gap to fill.
        ProgramSettings settings({});
        settings.setValue(settings::Params, "NameApt", u("Аптека №7"));
        kit::ui::ScriptedPrompt prompt(true);
        TFormHelpNeed form(settings, HelpNeedServer(*connect));
        EXPECT_EQ(form.organisationEdit()->text(), u("Аптека №7"));
        EXPECT_FALSE(form.sendButton()->isEnabled());
        form.contactEdit()->setText(u("Петрова"));
        form.phoneEdit()->setText(u("123"));
        form.messageEdit()->setPlainText(u("Не грузится прайс"));
        form.reasonBox()->setCurrentIndex(1);
        ASSERT_TRUE(form.sendButton()->isEnabled());
        EXPECT_EQ(form.send(), c.accepted) << c.reply;
        // The typed contact and phone are kept even when the server refuses the request, so this
        // check runs for every case.
        EXPECT_EQ(settings.orgDirector(), u("Петрова")) << c.reply;
        EXPECT_EQ(settings.orgPhone(), u("123"));
        ASSERT_FALSE(prompt.log().isEmpty());
        if (c.accepted) {
            EXPECT_EQ(prompt.log().last().text, u("Ваш запрос отправлен успешно."));
        } else {
            EXPECT_EQ(prompt.log().last().caption, u("Сообщение")) << c.reply;
            EXPECT_TRUE(prompt.log().last().text.endsWith(u("8-800-000"))) << c.reply;
        }
    }
    // Sending is the last traffic of each pass, so the final journal entry is the support request
    // of the third case.
    const auto sent = sim.journal().last();
    EXPECT_EQ(sent.path, HelpScript);
    EXPECT_EQ(sent.queryValue("Contact"), u("Петрова"));
    EXPECT_EQ(sent.queryValue("TypeZapros"), "1");
}

}  // namespace
