// The small dialogs around the price lists: the wrong-position report posted to the loopback
// platform, expected goods (suggestions, entry, list) and the catalogue's tree of names.
#include "dm_fixture.h"
#include "platform_link.h"

#include "../exchange/transport_fixture.h"
#include "exchange/UDataConnect.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"
#include "ordering/FormFeatured.h"
#include "ordering/FormSearchDrugsTree.h"
#include "ordering/FormTradeNameError.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTreeWidget>

namespace {

using platform_sim::Reply;

// --- the wrong-position report -------------------------------------------------------------------

const QString ReportScript = QStringLiteral("/client_scripts/version12/msg_error_tradename.php");

// Wires the dialog to the simulated platform through the send callback, so a test can follow one
// Send from the form's fields to the request the platform recorded.
class WrongPositionReportTest : public TransportTest {
protected:
    void SetUp() override
    {
        // The link opens on sim, so the base set-up has to run first.
        TransportTest::SetUp();
        link.open(sim);
        // The default answer is "1", which the dialog takes as success; the failure test puts a
        // fault over this route.
        sim.route(ReportScript, QStringLiteral("MsgErrorTradeName"), Reply::text("1"));
    }
    // Only the phone varies between tests. The callback captures the fixture and reads
    // link.connect when Send calls it, so the dialog must not outlive the fixture.
    std::unique_ptr<TFormTradeNameError> dialog(const QString& phone)
    {
        WrongPositionRow row{QStringLiteral("Фармкомплект"), QStringLiteral("K-17"), QStringLiteral("Д'АРТ КРЕМ 30Г"),
                             QStringLiteral("Северная фабрика")};
        return std::make_unique<TFormTradeNameError>(row, phone, QStringLiteral("APT-7"), QStringLiteral("Аптека «Здоровье»"),
                                                     [this](const WrongPositionReport& r) { PostWrongPositionReport(*link.connect, r); });
    }
    // Filters the journal by path, so requests to other scripts don't disturb the counts.
    QList<platform_sim::RecordedRequest> reports() const
    {
        QList<platform_sim::RecordedRequest> out;
        for (const auto& r : sim.journal())
            if (r.path == ReportScript)
                out << r;
        return out;
    }

    PlatformLink link;
};

TEST_F(WrongPositionReportTest, SendNeedsADescriptionAndAPhoneOfMoreThanTwoCharacters)
{
    kit::ui::ScriptedPrompt prompt(true);
    // The phone is four characters long with its blanks but two without them. Its rejection shows
    // that blanks don't count towards the length.
    auto w = dialog(QStringLiteral(" 12 "));
    EXPECT_EQ(w->caption(), QStringLiteral("Сообщение об ошибке"));
    EXPECT_FALSE(w->sendButton()->isEnabled());
    w->descriptionEdit()->setPlainText(QStringLiteral("Неверный производитель"));
    // The button depends on the description alone: it is enabled here although the phone is still
    // too short. The phone is checked only inside Send.
    EXPECT_TRUE(w->sendButton()->isEnabled());
    w->Send();
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log()[0].text, QStringLiteral("Неверно указан телефон для связи"));
    // ModalNone means the dialog has not finished, so the user can correct the phone and send
    // again.
    EXPECT_EQ(w->result(), kit::ui::ModalNone);
    EXPECT_TRUE(reports().isEmpty());
}

TEST_F(WrongPositionReportTest, TheReportCarriesTheEightFieldsInOrderAndThanksAfterThePost)
{
    kit::ui::ScriptedPrompt prompt(true);
    auto w = dialog(QStringLiteral("+7 900 000-00-00"));
    w->descriptionEdit()->setPlainText(QStringLiteral("Это крем, а не мазь"));
    w->Send();
    EXPECT_EQ(w->result(), kit::ui::ModalOk);
    const QList<platform_sim::RecordedRequest> posted = reports();
    ASSERT_EQ(posted.size(), 1);
    const platform_sim::RecordedRequest& req = posted[0];
    EXPECT_EQ(req.operation(), QStringLiteral("MsgErrorTradeName"));
    QStringList names, values;
    // The parts arrive as windows-1251 bytes and are decoded before comparing; read as UTF-8, the
    // Cyrillic values would not match.
    QStringDecoder cp1251("windows-1251");
    for (const platform_sim::Part& p : req.parts) {
        names << p.name;
        values << cp1251.decode(p.bytes);
    }
    // Nine parts arrive for eight fields: the first is an empty file part whose name and file name
    // are both "1". The lists are compared whole, so a changed order fails as well as a changed
    // value.
    EXPECT_EQ(names, (QStringList{"1", "user_code", "distrib_name", "distrib_code", "trade_name", "fabr_name",
                                  "true_trade_name", "contact_phone", "client_name"}));
    EXPECT_EQ(values, (QStringList{"", "APT-7", "Фармкомплект", "K-17", "Д'АРТ КРЕМ 30Г", "Северная фабрика",
                                   "Это крем, а не мазь", "+7 900 000-00-00", "Аптека «Здоровье»"}));
    EXPECT_EQ(req.parts[0].fileName, QStringLiteral("1"));
    ASSERT_FALSE(prompt.log().isEmpty());
    EXPECT_EQ(prompt.log().back().text, TFormTradeNameError::MsgThanks);
}

TEST_F(WrongPositionReportTest, AFailedPostShowsTheErrorAndKeepsTheDialogWithItsText)
{
    // The connection closes with no reply at all, so the post fails in transport rather than with
    // an error answer.
    sim.injectFault(ReportScript, QString(), QString(), QString(), Reply::closeWithoutReply());
    kit::ui::ScriptedPrompt prompt(true);
    auto w = dialog(QStringLiteral("123-45-67"));
    w->descriptionEdit()->setPlainText(QStringLiteral("Цена устарела"));
    w->Send();
    EXPECT_EQ(w->result(), kit::ui::ModalNone);
    EXPECT_EQ(w->descriptionEdit()->toPlainText(), QStringLiteral("Цена устарела"));
    // Looks through every message, not just the last, so thanks shown before the error would be
    // caught too.
    for (const auto& shown : prompt.log())
        EXPECT_NE(shown.text, TFormTradeNameError::MsgThanks);
    ASSERT_FALSE(prompt.log().isEmpty());
    EXPECT_EQ(prompt.log().back().icon, kit::ui::Icon::Error);
}

// --- expected goods and the tree ------------------------------------------------------------------

class NameDialogsTest : public dmtest::DmTest {
protected:
    QString databaseTemplate() const override { return dbtest::fullDatabase(); }
    void SetUp() override
    {
        DmTest::SetUp();
        // Three names share a word, to test narrowing, and one holds an apostrophe, which would
        // break SQL built by pasting text into quotes.
        const std::pair<int, const char*> names[] = {
            {11, "АСПИРИН"}, {12, "АСПИРИН КАРДИО"}, {13, "АСПИРИН С"}, {14, "НУРОФЕН"}, {15, "Д'АРТ"}};
        for (const auto& [id, name] : names)
            exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (:ID, :ID, :N)"),
                 {{QStringLiteral("ID"), id}, {QStringLiteral("N"), QString::fromUtf8(name)}});
    }
    // The trade name and its id are passed separately, so two forms can share a name yet carry
    // different ids, which the tree test relies on.
    void catalogue(int id, const QString& trade, const QString& form, int tradeNameId)
    {
        exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME, FULL_FORM_NAME, TRADE_NAME_ID, CODE) "
                            "VALUES (:ID, :T, :F, :TID, :ID)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("T"), trade}, {QStringLiteral("F"), form},
              {QStringLiteral("TID"), tradeNameId}});
    }
};

TEST_F(NameDialogsTest, SuggestionsNeedMoreThanTwoCharactersAndHoldEveryWord)
{
    // "АС" is one character short. "асп" matches upper-case names, and "кардио асп" finds only 12
    // because both words must occur, in any order. "Д'А" reaches three characters by counting the
    // apostrophe. The ids are compared in order, too.
    struct Case {
        const char* text;
        std::vector<int> ids;
    } cases[] = {
        {"АС", {}},
        {"асп", {11, 12, 13}},
        {"кардио асп", {12}},
        {"Д'А", {15}},
        {"ЙОД", {}},
    };
    for (const Case& c : cases) {
        std::vector<int> ids;
        for (const NameSuggestion& s : FeaturedSuggestions(*dm, QString::fromUtf8(c.text)))
            ids.push_back(s.id);
        EXPECT_EQ(ids, c.ids) << c.text;
    }
}

TEST_F(NameDialogsTest, TheEntryStoresTheChosenSuggestionOrIdZeroWithTheTypedName)
{
    {
        TFormFeaturedAdd w(*dm, QStringLiteral("АСПИРИН К"));
        EXPECT_EQ(w.caption(), QStringLiteral("Добавление в ожидаемы товар"));
        // The constructor already searches with the text it is given: "АСПИРИН" fits three names,
        // but "К" leaves only АСПИРИН КАРДИО.
        ASSERT_EQ(w.suggestions()->count(), 1);
        w.suggestions()->setCurrentRow(0);
        // Moving to a row already puts its name into the edit; the checks on the id come only
        // after AcceptSuggestion.
        EXPECT_EQ(w.nameText(), QStringLiteral("АСПИРИН КАРДИО"));
        w.AcceptSuggestion();
        EXPECT_EQ(w.chosenId(), 12);
        EXPECT_TRUE(w.suggestions()->isHidden());
        AddFeaturedItem(*dm, w.chosenId(), w.nameText());
    }
    {
        // Moving through the list and leaving it with Esc restores the typed text and no id.
        TFormFeaturedAdd w(*dm, QStringLiteral("асп"));
        ASSERT_EQ(w.suggestions()->count(), 3);
        w.suggestions()->setCurrentRow(2);
        w.DropSuggestion();
        EXPECT_EQ(w.nameText(), QStringLiteral("асп"));
        EXPECT_EQ(w.chosenId(), 0);
    }
    {
        TFormFeaturedAdd w(*dm, QStringLiteral("Д'"));
        // Two characters are below the minimum, so the window opens with no suggestions.
        EXPECT_EQ(w.suggestions()->count(), 0);
        w.nameEdit()->setText(QStringLiteral("Витамин Д'3 капли"));
        w.SearchSuggestions();
        EXPECT_TRUE(w.suggestions()->isHidden());
        // Nothing was chosen, so chosenId is 0 and the typed name is the only thing that
        // identifies this item.
        AddFeaturedItem(*dm, w.chosenId(), w.nameText());
    }
    // A dictionary name under id 0 never stands in for a typed name.
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (99, 0, 'БЕЗ ИД')"));
    TFormFeatured list(*dm);
    EXPECT_EQ(list.caption(), QStringLiteral("Ожидаемый товар"));
    // Two rows from three windows: the one left through DropSuggestion never called
    // AddFeaturedItem.
    ASSERT_EQ(list.grid()->rowCount(), 2);
    const int name = list.grid()->findColumn(QStringLiteral("TRADE_NAME"));
    EXPECT_EQ(list.grid()->displayText(0, name), QStringLiteral("АСПИРИН КАРДИО"));
    EXPECT_EQ(list.grid()->displayText(1, name), QStringLiteral("Витамин Д'3 капли"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM FEATURED_ITEMS WHERE TRADE_NAME_ID = 0")), 1);
}

// A pasted text longer than the names: no suggestion and no engine error; the entry shows (and so
// stores) no more than the list's column keeps.
TEST_F(NameDialogsTest, ALongPastedNameFindsNothingWithoutAnErrorAndIsCutToWhatTheListKeeps)
{
    // One unbroken word of 7 + 4900 = 4907 characters.
    const QString pasted = QStringLiteral("аспирин") + QString(4900, QChar(u'я'));
    EXPECT_TRUE(FeaturedSuggestions(*dm, pasted).empty());
    // Here the first word does match names, but the 300-character second one matches none, and
    // every word is required.
    EXPECT_TRUE(FeaturedSuggestions(*dm, QStringLiteral("аспирин ") + QString(300, QChar(u'я'))).empty());
    TFormFeaturedAdd w(*dm, pasted);
    // The cut keeps "аспирин" and the first 249 of the added letters, 256 characters in all.
    EXPECT_EQ(w.nameText(), pasted.left(256));
    AddFeaturedItem(*dm, w.chosenId(), w.nameText());
    EXPECT_EQ(value(QStringLiteral("SELECT TRADE_NAME FROM FEATURED_ITEMS")).asString(), pasted.left(256));
}

TEST_F(NameDialogsTest, TheListDeletesAfterTheQuestionAndTakesNoTypedRows)
{
    AddFeaturedItem(*dm, 11, QStringLiteral("АСПИРИН"));
    AddFeaturedItem(*dm, 0, QStringLiteral("ЙОДОМАРИН"));
    TFormFeatured list(*dm);
    EXPECT_TRUE(list.grid()->isGridReadOnly());
    // DeleteCurrent works on the selected row; row 1 is ЙОДОМАРИН, the item without a dictionary
    // id.
    list.grid()->selectRow(1);
    kit::ui::ScriptedPrompt prompt;
    prompt.answer(kit::ui::Button::No);
    EXPECT_FALSE(list.DeleteCurrent());
    prompt.answer(kit::ui::Button::Yes);
    EXPECT_TRUE(list.DeleteCurrent());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM FEATURED_ITEMS WHERE TRADE_NAME = 'ЙОДОМАРИН'")), 0);
    // Two items less one: the refused question removed nothing, and the accepted one removed only
    // the selected row.
    EXPECT_EQ(list.grid()->rowCount(), 1);
}

TEST_F(NameDialogsTest, TheTreeGroupsFormsUnderTradeNamesAndChoosesTheirText)
{
    catalogue(1, QStringLiteral("АСПИРИН"), QStringLiteral("ТАБЛ. 500МГ"), 11);
    catalogue(2, QStringLiteral("АСПИРИН"), QStringLiteral("ТАБЛ. ШИПУЧИЕ 400МГ"), 13);
    catalogue(3, QStringLiteral("АСПИРИН КАРДИО"), QStringLiteral("ТАБЛ. 100МГ"), 12);
    catalogue(4, QStringLiteral("Д'АРТ"), QStringLiteral("КРЕМ 30Г"), 15);

    // The words may match in different columns: "аспирин" is in the trade name and "табл" in the
    // form. Three of the four catalogue rows fit.
    const auto tree = LoadDrugsTree(*dm, QStringLiteral("аспирин табл"));
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].tradeName, QStringLiteral("АСПИРИН"));
    ASSERT_EQ(tree[0].forms.size(), 2u);
    // Grouping goes by the name's text, not its id: forms with ids 11 and 13 share one node, and
    // each keeps its own id.
    EXPECT_EQ(tree[0].forms[1].tradeNameId, 13);
    EXPECT_EQ(tree[1].tradeName, QStringLiteral("АСПИРИН КАРДИО"));

    // A name with an apostrophe: its words and its forms.
    TFormSearchDrugsTree w(*dm, QStringLiteral("Д'АРТ"));
    EXPECT_EQ(w.caption(), QStringLiteral("Древовидный поиск ЛС"));
    ASSERT_EQ(w.tree()->topLevelItemCount(), 1);
    QTreeWidgetItem* top = w.tree()->topLevelItem(0);
    ASSERT_EQ(top->childCount(), 1);
    // Choosing a form gives the trade name, a space and the form; choosing a top-level item, as
    // below, gives the trade name alone.
    w.Choose(top->child(0));
    EXPECT_EQ(w.chosenText(), QStringLiteral("Д'АРТ КРЕМ 30Г"));
    TFormSearchDrugsTree first(*dm, QStringLiteral("кардио"));
    first.Choose(first.tree()->topLevelItem(0));
    EXPECT_EQ(first.chosenText(), QStringLiteral("АСПИРИН КАРДИО"));
    EXPECT_EQ(first.result(), kit::ui::ModalOk);

    // No match: Cancel without showing anything.
    kit::ui::ScriptedPrompt prompt;
    // An empty optional lets the caller tell a cancelled search from a chosen text.
    EXPECT_FALSE(ChooseFromDrugsTree(*dm, QStringLiteral("ЙОД")).has_value());
    EXPECT_TRUE(prompt.log().isEmpty());
}

}  // namespace
