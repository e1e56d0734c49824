// The name pickers of invoice lines on a database, with the loopback platform answering the
// name registrations.
#include "dm_fixture.h"
#include "platform_link.h"

#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/ui/input_box.h"
#include "kit/ui/prompt.h"
#include "ordering/frmSelTradeName.h"
#include "platform-sim/simulator.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

namespace {

using platform_sim::Reply;

// Checks how a name typed by the user becomes a server ID, either read from the local dictionary
// tables or requested from the simulated platform over HTTP. SetUp points the transport at the
// simulator, opens the link and then seeds a small set of names that the expected values in the
// tests depend on. The tests drive the dialogs through their widgets and public methods, then
// compare the dialog result, the chosen ID, the simulator's request journal and the rows left in
// the database.
const QString IdScript = QStringLiteral("/client_scripts/version12/add_tradename.php");
const QString AddScript = QStringLiteral("/client_scripts/version10/add_tradename.php");

class NamePickersTest : public dmtest::DmTest {
protected:
    QString databaseTemplate() const override { return dbtest::fullDatabase(); }
    void SetUp() override
    {
        DmTest::SetUp();
        ASSERT_TRUE(sim.start());
        TransportHooks hooks;
        // The address is read from the simulator on each call of the hook, so the simulator has to
        // be running before anything asks for the settings.
        hooks.settings = [this] {
            TransportSettings s;
            s.httpTimeoutMs = 300;
            s.serverAddress = sim.hostPort();
            return s;
        };
        // Waits requested by the transport return at once, so they add no time to a test.
        hooks.sleep = [](int) {};
        SetTransportHooks(hooks);
        link.open(sim);
        sim.route(IdScript, QStringLiteral("add_trade_name"), Reply::text("4711\r\n"));

        // Each row serves a case: АСПИРИН stands twice, under server IDs 11 and 30, to test
        // merging; Д'АРТ carries an apostrophe into the search; the last name is only blanks.
        const std::tuple<int, int, const char*> names[] = {
            {1, 11, "АСПИРИН"}, {2, 12, "АСПИРИН КАРДИО"}, {3, 15, "Д'АРТ"}, {4, 30, "АСПИРИН"}, {5, 40, "  "}};
        for (const auto& [id, server, name] : names)
            exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (:ID, :S, :N)"),
                 {{QStringLiteral("ID"), id}, {QStringLiteral("S"), server}, {QStringLiteral("N"), QString::fromUtf8(name)}});
        // The rows above took IDs 1 to 5 by hand, so the generator is moved past them before a
        // test registers a new name.
        exec(QStringLiteral("ALTER SEQUENCE GEN_TBL_TRADE_NAME_ID RESTART WITH 100"));
        // Two rows with one name and server IDs 7 and 9: the producer picker must show one line
        // and give 9.
        exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (1, 7, 'БАЙЕР')"));
        exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (2, 9, 'БАЙЕР')"));
        // Trade name and form are separate columns; a catalogue search returns them joined by a
        // space. The row's own TRADE_NAME_ID is 11, which differs from the 4711 routed above, so a
        // test can tell where an ID came from.
        exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME, FULL_FORM_NAME, TRADE_NAME_ID, CODE) "
                            "VALUES (1, 'АСПИРИН', 'ТАБЛ. 500МГ №10', 11, 1)"));
    }
    void TearDown() override
    {
        // The hooks capture this fixture, so they are cleared before the simulator stops and the
        // fixture is destroyed.
        SetTransportHooks({});
        sim.stop();
        DmTest::TearDown();
    }
    std::unique_ptr<TfrmSelTradeName> picker()
    {
        // Dereferences the link's connection, so it may be called only after SetUp has opened the
        // link.
        auto w = std::make_unique<TfrmSelTradeName>(*dm, TradeNameServerOf(*link.connect));
        w->show();
        return w;
    }
    int requests(const QString& path) const { return sim.requestCount(path); }

    platform_sim::Simulator sim;
    PlatformLink link;
};

// Three characters find nothing and four do. Case is ignored, and "аспи 500мг" matches though its
// words are not adjacent in the name. The dictionary search keeps both АСПИРИН rows, unlike the
// dictionary pickers tested last.
TEST_F(NamePickersTest, SearchesNeedMoreThanThreeCharactersInTheCatalogueOrTheDictionary)
{
    struct Case {
        const char* text;
        bool dictionary;
        QStringList names;
    } cases[] = {
        {"АСП", false, {}},
        {"АСПИ", false, {"АСПИРИН ТАБЛ. 500МГ №10"}},
        {"аспи 500мг", false, {"АСПИРИН ТАБЛ. 500МГ №10"}},
        {"аспи", true, {"АСПИРИН", "АСПИРИН", "АСПИРИН КАРДИО"}},
        {"Д'АР", true, {"Д'АРТ"}},
    };
    for (const Case& c : cases) {
        QStringList names;
        for (const PickedName& n : SearchTradeNames(*dm, QString::fromUtf8(c.text), c.dictionary))
            names << n.name;
        EXPECT_EQ(names, c.names) << c.text;
    }
    auto w = picker();
    EXPECT_EQ(w->searchBox()->text(), QStringLiteral("<>"));
    EXPECT_FALSE(w->addButton()->isEnabled());
}

TEST_F(NamePickersTest, ACatalogueNameAsksThePlatformForItsIdADictionaryNameDoesNot)
{
    {
        auto w = picker();
        w->searchBox()->setText(QStringLiteral("АСПИРИН ТАБЛ"));
        w->Search();
        EXPECT_TRUE(w->addButton()->isEnabled());
        w->Choose();
        EXPECT_EQ(w->result(), kit::ui::ModalOk);
        EXPECT_EQ(w->chosenId(), 4711);
        EXPECT_EQ(requests(IdScript), 1);
    }
    {
        auto w = picker();
        // Index 1 switches the search to the dictionary. The ID is then the row's SERVER_ID, 12,
        // and the request count stays at the 1 left by the block above.
        w->sourceBox()->setCurrentIndex(1);
        w->searchBox()->setText(QStringLiteral("кардио"));
        w->Search();
        w->Choose();
        EXPECT_EQ(w->chosenId(), 12);
        EXPECT_EQ(requests(IdScript), 1);
    }
    {
        // OK on an empty list is Cancel.
        auto w = picker();
        w->searchBox()->setText(QStringLiteral("ЙОДОМАРИН"));
        w->Search();
        w->Choose();
        EXPECT_EQ(w->result(), kit::ui::ModalCancel);
        EXPECT_EQ(w->chosenId(), 0);
    }
}

TEST_F(NamePickersTest, RegisteringANewNameTakesAPositiveIdOrClosesWithCancel)
{
    struct Case {
        const char* reply;
        int result;
        int id;
    } cases[] = {{"57\r\n", kit::ui::ModalOk, 57}, {"0\r\n", kit::ui::ModalCancel, 0}, {"", kit::ui::ModalCancel, 0}};
    for (const Case& c : cases) {
        // Routed again on each pass, so every case gets its own reply; zero and an empty body must
        // both end in Cancel.
        sim.route(AddScript, Reply::text(QString::fromLatin1(c.reply)));
        kit::ui::ScriptedPrompt prompt(true);
        prompt.drive([](QDialog& d) {
            auto* box = qobject_cast<kit::ui::InputBox*>(&d);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Новое наименование"));
            EXPECT_EQ(box->edit()->text(), QStringLiteral("<>"));
            // The outer blanks must be gone from both the current row and the stored name, while
            // the apostrophe must survive the insert.
            box->edit()->setText(QStringLiteral("  О'КЕЙ СПРЕЙ  "));
            box->accept();
        });
        auto w = picker();
        w->AddName();
        EXPECT_EQ(w->result(), c.result) << c.reply;
        EXPECT_EQ(w->chosenId(), c.id) << c.reply;
        const bool failed = c.id == 0;
        // The failure message is expected exactly when no ID was obtained; the emptiness test
        // keeps back() off an empty log.
        EXPECT_EQ(!prompt.log().isEmpty() && prompt.log().back().text == TfrmSelTradeName::MsgAddFailed, failed) << c.reply;
        if (!failed) {
            EXPECT_EQ(w->currentRow().name, QStringLiteral("О'КЕЙ СПРЕЙ"));
            EXPECT_EQ(value(QStringLiteral("SELECT TRADE_NAME FROM TBL_TRADE_NAME WHERE SERVER_ID = 57")).asString(),
                      QStringLiteral("О'КЕЙ СПРЕЙ"));
        }
    }
    const auto posts = sim.journal();
    int adds = 0;
    for (const auto& r : posts) {
        if (r.path != AddScript)
            continue;
        ++adds;
        EXPECT_EQ(r.queryValue(QStringLiteral("user_code")), QStringLiteral("APT-7"));
        ASSERT_NE(r.part(QStringLiteral("TN")), nullptr);
        ASSERT_NE(r.part(QStringLiteral("trade_name")), nullptr);
    }
    // One request per case: a refused or empty reply is not sent again.
    EXPECT_EQ(adds, 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_TRADE_NAME WHERE SERVER_ID = 0")), 0);
}

TEST_F(NamePickersTest, DictionaryPickersListEachNameOnceWithItsLargestId)
{
    // The constructor already searches for the given text, so the list is filled without a call to
    // Search. The two АСПИРИН rows merge into one with the larger of 11 and 30, and АСПИРИН КАРДИО
    // is the second line.
    TFormTradeNames names(*dm, QStringLiteral("АСПИРИН"));
    EXPECT_EQ(names.caption(), QStringLiteral("Справочник наименований"));
    ASSERT_EQ(names.list()->rowCount(), 2);
    EXPECT_EQ(names.list()->item(0, 0)->text(), QStringLiteral("АСПИРИН"));
    EXPECT_EQ(names.serverId(), 30);
    // An empty search lists the whole dictionary: five rows, less one duplicate and one blank
    // name, leave three.
    names.searchBox()->setText(QString());
    names.Search();
    EXPECT_EQ(names.list()->rowCount(), 3);   // the blank name is left out
    names.searchBox()->setText(QStringLiteral("ЙОД"));
    names.Search();
    EXPECT_FALSE(names.okButton()->isEnabled());
    EXPECT_EQ(names.serverId(), 0);

    // Lower-case text finds the upper-case name here too.
    TFormProducer producers(*dm, QStringLiteral("байер"));
    EXPECT_EQ(producers.caption(), QStringLiteral("Справочник производителей"));
    ASSERT_EQ(producers.list()->rowCount(), 1);
    EXPECT_EQ(producers.serverId(), 9);
    EXPECT_TRUE(producers.okButton()->isEnabled());
}

}  // namespace
