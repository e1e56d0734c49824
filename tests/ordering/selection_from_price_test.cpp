// The picker of consolidated price rows: word rows, clear buttons, the search by name and
// producer words over a group's distributors or all, keys, and quantities per point.
#include "ordering_windows_fixture.h"

#include "kit/ui/data_grid.h"
#include "ordering/UnitFormSelectionFromPrice.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace {

// Punctuation never stays attached to a word: "КАПС." gives КАПС and "№10" gives 10. Text made
// only of blanks gives an empty list, not a list with an empty word.
TEST(SelectionWords, SeparatorsBecomeBlanksAndEmptyWordsDrop)
{
    struct Case {
        QString text;
        QStringList words;
    } cases[] = {
        {QStringLiteral("НУРОФЕН ЭКСПРЕСС ФОРТЕ КАПС. 400МГ №10"),
         {"НУРОФЕН", "ЭКСПРЕСС", "ФОРТЕ", "КАПС", "400МГ", "10"}},
        {QStringLiteral("  "), {}},
        {QStringLiteral("Д'АРТ"), {"Д", "АРТ"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectionWords(c.text), c.words) << c.text.toStdString();
    // Each of the 19 separators splits a word.
    const QString separators = QStringLiteral(",\".()-+_='!@?#&/\\№*");
    // Guards the loop below, which would still pass if a separator were lost from the string. The
    // escaped quote and backslash count as one character each.
    ASSERT_EQ(separators.size(), 19);
    for (QChar c : separators)
        EXPECT_EQ(SelectionWords(QStringLiteral("А") + c + QStringLiteral("Б")), (QStringList{"А", "Б"})) << QString(c).toStdString();
}

// The flag tells whether the only remaining word may go too: with false "АСПИРИН" stays, with true
// "БАЙЕР" leaves an empty text. With two words both settings drop just the last one.
TEST(SelectionWords, ClearButtonsDropTheLastWord)
{
    EXPECT_EQ(DropLastWord(QStringLiteral("АСПИРИН КАРДИО"), false), QStringLiteral("АСПИРИН"));
    EXPECT_EQ(DropLastWord(QStringLiteral("АСПИРИН"), false), QStringLiteral("АСПИРИН"));
    EXPECT_EQ(DropLastWord(QStringLiteral("БАЙЕР"), true), QString());
    EXPECT_EQ(DropLastWord(QStringLiteral("БАЙЕР АГ"), true), QStringLiteral("БАЙЕР"));
}

// Four offers in which the distributor, the producer or the start of the name decides whether and
// where a row is found.
class SelectionFromPriceTest : public ordtest::OrderingTest {
protected:
    void SetUp() override
    {
        OrderingTest::SetUp();
        // Takes distributor 3 out of group 50, so offer 3 can appear only when all lists are
        // searched.
        exec(QStringLiteral("UPDATE TBL_GROUP_PRICE_CONTENT SET INCLUDED = 0 WHERE GROUP_ID = 50 AND DISTRIB_ID = 3"));
        // Makes group 50 the source of the automatic order, which the picker searches by default.
        dm->saveParam(QStringLiteral("AutoOrder"), QStringLiteral("DefSource"), QStringLiteral("50"));
        offer({.id = 1, .distrib = 1, .tradeId = 1, .tradeName = QStringLiteral("АСПИРИН КАРДИО ТАБЛ. 100МГ"), .fabrName = QStringLiteral("БАЙЕР")});
        offer({.id = 2, .distrib = 2, .tradeId = 1, .tradeName = QStringLiteral("АСПИРИН КАРДИО ТАБЛ. 100МГ"), .fabrId = 2,
               .fabrName = QStringLiteral("О'ФАРМ"), .price = "12.00"});
        offer({.id = 3, .distrib = 3, .tradeId = 1, .tradeName = QStringLiteral("АСПИРИН КАРДИО ТАБЛ. 100МГ"), .price = "9.00"});
        // The only name that starts with КАРДИО; in the other three the word stands second. The
        // check of the row order relies on this.
        offer({.id = 4, .distrib = 1, .tradeId = 2, .tradeName = QStringLiteral("КАРДИОМАГНИЛ"), .fabrId = 3, .fabrName = QStringLiteral("ТАКЕДА")});
    }
    // Offer ids in row order, so comparisons check the sorting as well as the matches.
    std::vector<std::int64_t> ids(TFormSelectionFromPrice& w)
    {
        std::vector<std::int64_t> out;
        for (int r = 0; r < w.rows()->rowCount(); ++r)
            out.push_back(w.rows()->value(r, u"ID").asInt64());
        return out;
    }
};

TEST_F(SelectionFromPriceTest, SearchesTheGroupOfTheAutomaticOrderUnlessAllListsAreChecked)
{
    TFormSelectionFromPrice w(services);
    EXPECT_EQ(w.caption(), QStringLiteral("Подбор из прайс листа"));
    // The tests call the timer's handler directly, so a search runs at once without waiting for
    // the interval.
    w.TimerSearchTimer();
    EXPECT_TRUE(w.lastSql().isEmpty());   // an empty box runs no query

    // The words are in lower case and in the reverse order of the name, yet offers 1 and 2 match.
    // Offer 4 lacks "аспирин", and offer 3 is outside the group.
    w.searchBox()->setText(QStringLiteral("кардио аспирин"));
    w.TimerSearchTimer();
    EXPECT_EQ(ids(w), (std::vector<std::int64_t>{1, 2}));
    w.allListsBox()->setChecked(true);   // searches at once
    EXPECT_EQ(ids(w), (std::vector<std::int64_t>{1, 2, 3}));   // by name, then producer

    // Producer words, one with an apostrophe.
    w.producerBox()->setText(QStringLiteral("о'фарм"));
    w.TimerSearchTimer();
    // Offers 1 and 3 have the same trade name but another producer, so the producer word alone
    // narrows three rows to one.
    EXPECT_EQ(ids(w), (std::vector<std::int64_t>{2}));
    // Rows starting with the text come first.
    w.producerBox()->clear();
    w.searchBox()->setText(QStringLiteral("кардио"));
    w.TimerSearchTimer();
    // All lists are still checked and all four names contain "кардио". By name alone АСПИРИН would
    // lead, so offer 4 comes first only because its name starts with the text.
    EXPECT_EQ(ids(w).front(), 4);
}

TEST_F(SelectionFromPriceTest, WordRowsAreClickableAndAppendToTheirBox)
{
    TFormSelectionFromPrice w(services);
    w.SetNameLabels(QStringLiteral("НУРОФЕН ЭКСПРЕСС ФОРТЕ КАПС. 400МГ №10"));
    w.SetProducerLabels(QStringLiteral("Рекитт-Бенкизер"));
    const auto names = w.nameLabels();
    ASSERT_EQ(names.size(), 6);
    EXPECT_TRUE(names[0]->font().bold());
    EXPECT_EQ(names[0]->palette().color(QPalette::WindowText), ColorFromNumber(12419407));
    const auto producers = w.producerLabels();
    // The hyphen separates words here too, giving Рекитт and Бенкизер.
    ASSERT_EQ(producers.size(), 2);
    EXPECT_FALSE(producers[0]->font().bold());
    w.ClickWord(names[0]);
    w.ClickWord(names[4]);
    // Clicked words are joined by one blank, with none in front of the first, and follow the order
    // of the clicks: words 0 and 4 give "НУРОФЕН 400МГ".
    EXPECT_EQ(w.searchBox()->text(), QStringLiteral("НУРОФЕН 400МГ"));
    w.ClickWord(producers[1]);
    EXPECT_EQ(w.producerBox()->text(), QStringLiteral("Бенкизер"));
    // A click leaves the search pending on the timer, as opposed to the check box, which searches
    // immediately.
    EXPECT_TRUE(w.timer()->isActive());
    // Filling again replaces the words.
    w.SetNameLabels(QStringLiteral("АСПИРИН"));
    EXPECT_EQ(w.nameLabels().size(), 1);
}

TEST_F(SelectionFromPriceTest, KeysCloseWithOkOrFiveAndRouteTypingToTheSearchBox)
{
    TFormSelectionFromPrice w(services);
    w.show();
    w.searchBox()->setText(QStringLiteral("аспирин"));
    w.TimerSearchTimer();
    // Delivers the key straight to the widget and returns after it is handled, so the result can
    // be checked on the next line and keyboard focus doesn't matter.
    auto press = [](QWidget* target, int key, const QString& text = QString()) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &e);
    };
    // Keys pressed in the grid edit the search box: Backspace removes the last letter and a space
    // is appended, but a letter starts a new search, so "аспири " becomes "ж".
    press(w.grid(), Qt::Key_Backspace);
    EXPECT_EQ(w.searchBox()->text(), QStringLiteral("аспири"));
    press(w.grid(), Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(w.searchBox()->text(), QStringLiteral("аспири "));
    // The key code is Z while the text is "ж", as with a Russian layout; the box must take the
    // text of the event.
    press(w.grid(), Qt::Key_Z, QStringLiteral("ж"));
    EXPECT_EQ(w.searchBox()->text(), QStringLiteral("ж"));
    press(w.grid(), Qt::Key_Return);
    EXPECT_EQ(w.result(), kit::ui::ModalOk);

    // A second window is needed because the first already has its result. Escape is sent to the
    // producer box to show that it works outside the grid as well.
    TFormSelectionFromPrice esc(services);
    esc.show();
    press(esc.producerBox(), Qt::Key_Escape);
    EXPECT_EQ(esc.result(), SelectionResultEsc);
}

TEST_F(SelectionFromPriceTest, ATypedQuantityCreatesChangesAndDeletesTheCurrentOrderLine)
{
    TFormSelectionFromPrice w(services);
    w.searchBox()->setText(QStringLiteral("КАРДИОМАГНИЛ"));
    w.TimerSearchTimer();
    ASSERT_EQ(ids(w), (std::vector<std::int64_t>{4}));
    ASSERT_GE(w.pointColumn(2), 0);
    // The order matters, as each step starts from the line the previous one left: 3 creates it, 7
    // changes it, 0 deletes it.
    for (const auto& [text, expected] : {std::pair{"3", 3}, std::pair{"7", 7}, std::pair{"0", 0}}) {
        ASSERT_TRUE(w.grid()->setValue(0, w.pointColumn(2), QString::fromLatin1(text)));
        // Read again after each entry, so the stored order is checked and not just the cell. The
        // key is offer 4 with point 2.
        const auto lines = orderLines();
        if (expected == 0)
            EXPECT_EQ(lines.count({4, 2}), 0u);
        else
            EXPECT_EQ(lines.at({4, 2}), expected);
        // A deleted line shows an empty cell, not "0".
        EXPECT_EQ(w.grid()->displayText(0, w.pointColumn(2)), expected ? QString::number(expected) : QString());
    }
}

}  // namespace
