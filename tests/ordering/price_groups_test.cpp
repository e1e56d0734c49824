// The price-list groups editor on a database: the matrix, the group commands, OK and Cancel.
#include "dm_fixture.h"

#include "kit/ui/data_grid.h"
#include "kit/ui/input_box.h"
#include "kit/ui/prompt.h"
#include "ordering/frmListPriceGroups.h"

#include <QLineEdit>
#include <QMenu>

namespace {

// On the full schema: the database makes the content rows of new distributors and groups.
class PriceGroupsTest : public dmtest::DmTest {
protected:
    QString databaseTemplate() const override { return dbtest::fullDatabase(); }
    void SetUp() override
    {
        DmTest::SetUp();
        // By id the names are not in alphabetical order: sorted by name the ids run 4, 5, 2, 3, 1,
        // so a matrix left in id order fails the first test.
        const char* names[] = {"Фармкомплект", "Здравторг", "Медснаб", "Аптекарь", "Бионика", "Без прайса"};
        for (int d = 1; d <= 6; ++d)
            addDistrib(d, QStringLiteral("D%1").arg(d), QString::fromUtf8(names[d - 1]), 100 + d);
        // Price lines of distributors 1..5; 6 has none.
        for (int d = 1; d <= 5; ++d)
            exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, CODE_DISTRIB, TRADE_NAME_ID, FABR_NAME_ID, PRICE) "
                                "VALUES (:ID, :D, 'K', 1, 1, 10)"),
                 {{QStringLiteral("ID"), 100 + d}, {QStringLiteral("D"), d}});
    }

    // Reads the database table, not the editor's rows. False means either a row with INCLUDED = 0
    // or no row at all, so a false result does not prove that the content row exists.
    bool included(int distrib, int group)
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM TBL_GROUP_PRICE_CONTENT WHERE DISTRIB_ID = :D AND GROUP_ID = :G AND INCLUDED = 1"),
                     {{QStringLiteral("D"), distrib}, {QStringLiteral("G"), group}})
               > 0;
    }
    // Gives the index in the editor's rows, which SetIncluded takes as it is; grid calls need it
    // passed through viewRow first. A distributor without price lines, such as 6, is not in the
    // matrix and gives -1.
    int rowOf(TPriceGroupsEditor& e, int distrib)
    {
        for (int r = 0; r < int(e.rows().size()); ++r)
            if (e.rows()[size_t(r)].distribId == distrib)
                return r;
        return -1;
    }
    // Columns are found by the field name built from the group id, so group 2 is looked up as
    // Group_2. A group without a column gives -1.
    int groupColumn(TfrmListPriceGroups& w, int groupId) { return w.grid()->findColumn(QStringLiteral("Group_%1").arg(groupId)); }
    // Returns 0 when no group has this name, which the tests use as the sign of a deleted group.
    int groupIdOf(const QString& name)
    {
        const auto v = value(QStringLiteral("SELECT ID FROM TBL_GROUP_PRICES WHERE NAME_GROUP = :N"), {{QStringLiteral("N"), name}});
        return v.isNull() ? 0 : v.asInt();
    }
    // Must be called before the command that opens the input box, since the handler given to the
    // prompt answers the dialog once it appears. The name is captured by value because the handler
    // runs after this method has returned. A failed ASSERT leaves only the handler, not the test.
    void typeName(kit::ui::ScriptedPrompt& prompt, const QString& name)
    {
        prompt.drive([name](QDialog& d) {
            auto* box = qobject_cast<kit::ui::InputBox*>(&d);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Введите имя новой группы"));
            box->edit()->setText(name);
            box->accept();
        });
    }
};

TEST_F(PriceGroupsTest, MatrixHoldsDistributorsWithPriceLinesByNameAndOneCheckColumnPerGroup)
{
    TfrmListPriceGroups w(*dm, prices.get());
    QStringList names;
    for (const PriceGroupRow& r : w.editor().rows())
        names << r.name;
    // Five names are expected out of six distributors: the sixth has no price line.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Аптекарь"), QStringLiteral("Бионика"), QStringLiteral("Здравторг"),
                                  QStringLiteral("Медснаб"), QStringLiteral("Фармкомплект")}));
    // Groups 1 and 2 are used without being added by the test, so they have to be present in the
    // template database. Group 1 starts as the main one.
    const int c1 = groupColumn(w, 1);
    ASSERT_GE(c1, 0);
    EXPECT_EQ(w.grid()->column(0).title, QStringLiteral("Поставщик"));
    EXPECT_TRUE(w.grid()->column(c1).verticalTitle);
    EXPECT_TRUE(w.grid()->column(c1).checkBoxes);
    EXPECT_EQ(w.grid()->column(c1).tag.toInt(), 1);
    EXPECT_EQ(w.grid()->column(c1).title, QStringLiteral("Все прайс-листы"));
    // The main group's title is bold, the others' not.
    EXPECT_TRUE(w.grid()->column(c1).titleBold);
    EXPECT_FALSE(w.grid()->column(groupColumn(w, 2)).titleBold);
}

TEST_F(PriceGroupsTest, CellChangesStoreIncludedAndOkCommitsAndResetsTheLastSource)
{
    // A value other than 0, so that the reset done by OK can be seen.
    prices->LastSourceID = 9;
    TfrmListPriceGroups w(*dm, prices.get());
    const int c2 = groupColumn(w, 2);
    const int row = w.grid()->viewRow(rowOf(w.editor(), 4));
    ASSERT_TRUE(w.grid()->toggleCheck(row, c2));
    // The click in the grid has to reach the editor's row before OK; the map of flags is keyed by
    // group id, not by column.
    EXPECT_TRUE(w.editor().rows()[size_t(rowOf(w.editor(), 4))].included.at(2));
    w.accept();
    EXPECT_TRUE(included(4, 2));
    EXPECT_FALSE(included(5, 2));
    EXPECT_EQ(prices->LastSourceID, 0);
}

TEST_F(PriceGroupsTest, ToggleInvertsEveryRowAndTheAllCommandsSetEveryRow)
{
    TfrmListPriceGroups w(*dm, prices.get());
    // Starts from a mixed state, 1 and 3 included, so that an inversion differs from setting every
    // row alike.
    w.editor().SetIncluded(rowOf(w.editor(), 1), 2, true);
    w.editor().SetIncluded(rowOf(w.editor(), 3), 2, true);
    // Picks the group that the following command works on, so it has to precede ToggleLists,
    // IncludeAllLists and ExcludeAllLists in each new window.
    w.groupMenuFor(groupColumn(w, 2), false);
    EXPECT_EQ(w.clickedGroup(), 2);
    w.ToggleLists();
    w.accept();
    // After the inversion 2, 4 and 5 are included and 1 and 3 are not.
    for (int d = 1; d <= 5; ++d)
        EXPECT_EQ(included(d, 2), d != 1 && d != 3) << d;

    // A new window starts from the committed state, 2, 4 and 5 included. The command must add 1
    // and 3 and leave the rest on; another inversion would fail here.
    TfrmListPriceGroups again(*dm, prices.get());
    again.groupMenuFor(groupColumn(again, 2), false);
    again.IncludeAllLists();
    again.accept();
    for (int d = 1; d <= 5; ++d)
        EXPECT_TRUE(included(d, 2)) << d;
    TfrmListPriceGroups third(*dm, prices.get());
    third.groupMenuFor(groupColumn(third, 2), false);
    third.ExcludeAllLists();
    third.accept();
    for (int d = 1; d <= 5; ++d)
        EXPECT_FALSE(included(d, 2)) << d;
}

TEST_F(PriceGroupsTest, CancelDropsCellChangesSinceTheLastCommitButKeepsTheMainGroupChange)
{
    TfrmListPriceGroups w(*dm, prices.get());
    w.editor().SetIncluded(rowOf(w.editor(), 1), 2, true);
    w.groupMenuFor(groupColumn(w, 2), false);
    w.MakeMainGroup();   // commits what was changed so far
    // Made after the commit, so this is the change that Cancel has to drop, while distributor 1
    // stays included.
    w.editor().SetIncluded(rowOf(w.editor(), 2), 2, true);
    w.reject();
    EXPECT_TRUE(included(1, 2));
    EXPECT_FALSE(included(2, 2));
    // Exactly one main group may remain: making group 2 the main one must also clear the flag of
    // group 1.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_GROUP_PRICES WHERE DEFAULT_GROUP = 1")), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT ID FROM TBL_GROUP_PRICES WHERE DEFAULT_GROUP = 1")).asInt(), 2);
}

TEST_F(PriceGroupsTest, TheMainGroupCannotBeDeleted)
{
    TfrmListPriceGroups w(*dm, prices.get());
    QMenu* menu = w.groupMenuFor(groupColumn(w, 1), false);
    QAction* del = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Удалить текущую группу"))
            del = a;
    ASSERT_NE(del, nullptr);
    EXPECT_FALSE(del->isEnabled());
    // The editor itself refuses too, so the rule does not rest on the disabled menu item alone.
    EXPECT_FALSE(w.editor().DeleteGroup(1));
    w.groupMenuFor(groupColumn(w, 2), false);
    // The same action pointer is checked again, so the test relies on groupMenuFor updating the
    // existing actions and not creating new ones.
    EXPECT_TRUE(del->isEnabled());
    // The name column is no group: only adding is offered.
    w.groupMenuFor(0, false);
    EXPECT_FALSE(del->isEnabled());
}

TEST_F(PriceGroupsTest, AddingSkipsBlankAndDuplicateNamesAndTakesApostrophes)
{
    const auto groups = [this] { return count(QStringLiteral("SELECT COUNT(*) FROM TBL_GROUP_PRICES")); };
    const auto before = groups();
    TfrmListPriceGroups w(*dm, prices.get());
    kit::ui::ScriptedPrompt prompt;
    // The order matters: the last name is a duplicate only because the third was added before it.
    // The second and fourth differ from existing names in letter case alone, so the check for
    // duplicates must ignore case.
    struct Case {
        QString name;
        bool added;
    } cases[] = {
        {QStringLiteral("   "), false},
        {QStringLiteral("ИЗБРАННЫЕ ПРАЙС-ЛИСТЫ"), false},
        {QStringLiteral("Д'Артаньян и Ко"), true},
        {QStringLiteral("д'артаньян и ко"), false},
    };
    // Runs along with the cases: before, before, before + 1, before + 1.
    auto expected = before;
    for (const Case& c : cases) {
        typeName(prompt, c.name);
        w.AddNewGroup();
        if (c.added)
            ++expected;
        EXPECT_EQ(groups(), expected) << c.name.toStdString();
    }
    // Finding the group by its exact name also shows that the apostrophe was stored unchanged. The
    // content rows counted below are six, not five, as distributor 6 gets one even without price
    // lines.
    const int id = groupIdOf(QStringLiteral("Д'Артаньян и Ко"));
    ASSERT_GT(id, 0);
    EXPECT_GE(groupColumn(w, id), 0);
    // The new group has a content row per distributor, none included.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_GROUP_PRICE_CONTENT WHERE GROUP_ID = :G AND INCLUDED = 0"),
                    {{QStringLiteral("G"), id}}),
              6);
}

TEST_F(PriceGroupsTest, DeletingAGroupWhoseCellsWereJustChangedFinishes)
{
    TfrmListPriceGroups w(*dm, prices.get());
    const int c2 = groupColumn(w, 2);
    // Leaves an uncommitted change on a content row of the very group that is deleted next.
    ASSERT_TRUE(w.grid()->toggleCheck(w.grid()->viewRow(rowOf(w.editor(), 1)), c2));
    w.groupMenuFor(c2, false);
    kit::ui::ScriptedPrompt prompt;
    // The first answer declines, and the group must still be there afterwards.
    prompt.answer(kit::ui::Button::No);
    w.DeleteCurrentGroup();
    EXPECT_EQ(groupIdOf(QStringLiteral("Избранные прайс-листы")), 2);
    // ASSERT stops the test here if nothing was asked, as the next lines read the first log entry.
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log()[0].caption, QStringLiteral("Подтверждение"));
    EXPECT_EQ(prompt.log()[0].text, QStringLiteral("Удалить группу прайс-листов?"));

    prompt.answer(kit::ui::Button::Yes);
    w.DeleteCurrentGroup();
    EXPECT_EQ(groupIdOf(QStringLiteral("Избранные прайс-листы")), 0);
    // The open window must drop the column at once, and the content rows must go together with the
    // group.
    EXPECT_EQ(groupColumn(w, 2), -1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_GROUP_PRICE_CONTENT WHERE GROUP_ID = 2")), 0);
    w.reject();
}

}  // namespace
