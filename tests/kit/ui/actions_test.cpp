/*
 * Checks how named actions behave when they are enabled, forbidden, run through a list-wide hook,
 * made to fail, looked up, and placed in menus and tool bars. Each test fills its own ActionList,
 * takes the Action pointers that add() returns and drives them by trigger(), Qt's own entry point,
 * or by execute(), whose result tells whether something ran. Handlers write into local counters or
 * string lists captured by reference, so the expectations read what ran and in which order. An
 * action needs a handler and no ban to be enabled, and setEnabled(true) overrides neither
 * condition.
 */
#include "kit/ui/actions.h"
#include "kit/ui/prompt.h"

#include <QMenu>
#include <QToolBar>

#include <gtest/gtest.h>

using namespace kit::ui;

namespace {

TEST(Actions, ActionWithoutHandlerStaysDisabled)
{
    ActionList list;
    Action* info = list.add({.name = QStringLiteral("ActInfoList"),
                             .tag = 16,
                             .caption = QStringLiteral("Посмотреть протокол обмена"),
                             .category = QStringLiteral("Справка")});
    EXPECT_FALSE(info->isEnabled());
    // Enabling from outside must not win over the missing handler, or a menu would offer an entry
    // that does nothing.
    info->setEnabled(true);
    EXPECT_FALSE(info->isEnabled());
    EXPECT_FALSE(info->execute());
    info->trigger();  // nothing to run, nothing to fail

    int runs = 0;
    // Giving a handler enables the action by itself; no setEnabled call is needed in between.
    info->setHandler([&] { ++runs; });
    EXPECT_TRUE(info->isEnabled());
    info->trigger();
    EXPECT_EQ(runs, 1);
    // An empty handler counts as none, so the action falls back to disabled.
    info->setHandler({});
    EXPECT_FALSE(info->isEnabled());
}

// A forbidden action stays disabled whatever enables it (a new handler, code that enables it,
// its shortcut), shows why as its hint and runs nothing; allowed again it is as it was.
TEST(Actions, ForbiddenActionStaysDisabledWithItsReasonAndRunsNothing)
{
    ActionList list;
    int runs = 0;
    Action* users = list.add({.name = QStringLiteral("ActionUsers"),
                              .tag = -18,
                              .caption = QStringLiteral("Пользователи"),
                              .shortcut = QKeySequence(QStringLiteral("Ctrl+U")),
                              .hint = QStringLiteral("Список пользователей"),
                              .handler = [&] { ++runs; }});
    // The reason takes the place of the hint in both tips, while the action's own hint is kept
    // aside: hint() returns it again once the ban is lifted below.
    users->setForbidden(QStringLiteral("нет права"));
    EXPECT_TRUE(users->isForbidden());
    EXPECT_FALSE(users->isEnabled());
    EXPECT_EQ(users->toolTip(), QStringLiteral("нет права"));
    EXPECT_EQ(users->statusTip(), QStringLiteral("нет права"));
    users->setEnabled(true);
    EXPECT_FALSE(users->isEnabled());
    // The replacement adds 10 where the first handler adds 1, so the final count of 10 proves that
    // a handler set during the ban is stored and used afterwards.
    users->setHandler([&] { runs += 10; });
    EXPECT_FALSE(users->isEnabled());
    users->trigger();
    EXPECT_FALSE(users->execute());
    EXPECT_EQ(runs, 0);

    // An empty reason lifts the ban, so a caller that wants to forbid an action has to pass some
    // text.
    users->setForbidden(QString());
    EXPECT_TRUE(users->isEnabled());
    EXPECT_EQ(users->hint(), QStringLiteral("Список пользователей"));
    EXPECT_TRUE(users->execute());
    EXPECT_EQ(runs, 10);
}

TEST(Actions, BeforeHookRunsBeforeEveryHandlerWithTheAction)
{
    ActionList list;
    QStringList trace;
    // The hook receives the action itself, so a single hook can tell by name and tag which action
    // is about to run.
    list.setBeforeExecute([&](Action& a) { trace << QStringLiteral("hook %1 %2").arg(a.name()).arg(a.tag()); });
    ActionDef def;
    def.name = QStringLiteral("ActCurrentZakaz");
    def.tag = 1;
    def.caption = QStringLiteral("Текущий заказ");
    def.handler = [&] { trace << QStringLiteral("run"); };
    Action* current = list.add(def);
    // The same definition is altered and added again. The trace still shows ActCurrentZakaz with
    // "run", so an action already added does not follow later changes to its definition.
    def.name = QStringLiteral("ActDocs");
    def.tag = -24;
    def.handler = [&] { trace << QStringLiteral("docs"); };
    Action* docs = list.add(def);

    // One action goes through trigger() and the other through execute(): the hook has to precede
    // the handler on both paths.
    current->trigger();
    EXPECT_TRUE(docs->execute());
    current->setEnabled(false);
    current->trigger();  // disabled: neither hook nor handler
    EXPECT_EQ(trace, (QStringList{"hook ActCurrentZakaz 1", "run", "hook ActDocs -24", "docs"}));
}

TEST(Actions, FailingHandlerTriggeredFromTheMenuShowsAnErrorBox)
{
    ScriptedPrompt script;
    // The answer has to be scripted before the trigger, as the error box opens inside that call.
    script.answer(Button::Ok);
    ActionList list;
    ActionDef def;
    def.name = QStringLiteral("ActLoadPrice");
    def.handler = [] { throw std::runtime_error("Нет связи"); };
    Action* a = list.add(def);
    // The exception becomes an error box here, because Qt does not support exceptions leaving a
    // slot during signal delivery.
    a->trigger();
    ASSERT_EQ(script.log().size(), 1);
    EXPECT_EQ(script.log().at(0).text, QStringLiteral("Нет связи"));
    EXPECT_EQ(script.log().at(0).icon, Icon::Error);
    EXPECT_THROW(a->execute(), std::runtime_error);  // called directly it passes on
}

TEST(Actions, LookUpAndCategoriesFollowRegistrationOrder)
{
    ActionList list;
    const auto none = [] {};
    list.add({QStringLiteral("ActReportBrak"), -37, QStringLiteral("Отчет по браку"), QStringLiteral("Отчеты"), {}, {}, none});
    list.add({QStringLiteral("ActLoadPrice"), -10, QStringLiteral("Обновить"), QStringLiteral("Файл"),
              {}, QStringLiteral("Полное обновление"), none});
    list.add({QStringLiteral("ActReportKdn"), -38, QStringLiteral("Отчет по кодеинсодержащим"), QStringLiteral("Отчеты"), {}, {}, none});
    // Neither this action nor the next has a tag, so both carry 0 and findByTag(0) must choose.
    // They also lack a handler, which does not keep them out of look-ups and categories.
    list.add({.name = QStringLiteral("ActSavePrice"), .category = QStringLiteral("Файл")});
    list.add({.name = QStringLiteral("ActMaking"), .category = QStringLiteral("Склад")});

    EXPECT_EQ(list.find(QStringLiteral("ActLoadPrice"))->caption(), QStringLiteral("Обновить"));
    EXPECT_EQ(list.find(QStringLiteral("ActLoadPrice"))->hint(), QStringLiteral("Полное обновление"));
    EXPECT_EQ(list.find(QStringLiteral("actloadprice")), nullptr);  // names are exact
    EXPECT_EQ(list.findByTag(0)->name(), QStringLiteral("ActSavePrice"));  // the first of equal tags
    EXPECT_EQ(list.findByTag(12345), nullptr);
    QStringList reports;
    for (Action* a : list.inCategory(QStringLiteral("Отчеты")))
        reports << a->name();
    EXPECT_EQ(reports, (QStringList{"ActReportBrak", "ActReportKdn"}));
    // Categories come in the order of their first use and once each: "Отчеты" is used by the first
    // and third actions but listed once.
    EXPECT_EQ(list.categories(), (QStringList{"Отчеты", "Файл", "Склад"}));
    ASSERT_EQ(list.actions().size(), 5);
    EXPECT_EQ(list.actions().at(2)->name(), QStringLiteral("ActReportKdn"));
}

TEST(Actions, MenuAndToolBarAreBuiltInTheGivenOrder)
{
    ActionList list;
    const auto none = [] {};
    list.add({QStringLiteral("ActLoadPrice"), -10, QStringLiteral("Обновить"), {}, {}, {}, none});
    list.add({QStringLiteral("ActLoadPoints"), -13, QStringLiteral("Загрузить список торговых точек"), {}, {}, {}, none});
    list.add({QStringLiteral("ActExit"), -16, QStringLiteral("Выход"), {}, QKeySequence(QStringLiteral("Alt+X")), {}, none});

    QMenu menu(QStringLiteral("Файл"));
    // A "-" in the list of names stands for a separator.
    list.fillMenu(menu, {"ActLoadPrice", "ActLoadPoints", "-", "ActExit"});
    QStringList texts;
    for (QAction* a : menu.actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, (QStringList{"Обновить", "Загрузить список торговых точек", "-", "Выход"}));
    EXPECT_EQ(menu.actions().at(3)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));

    QToolBar bar;
    list.fillToolBar(bar, {"ActExit", "-", "ActLoadPrice"});
    ASSERT_EQ(bar.actions().size(), 3);
    // The bar holds the very Action object of the list, not a copy, so a change of its state shows
    // wherever it was placed.
    EXPECT_EQ(bar.actions().at(0), list.find(QStringLiteral("ActExit")));
    EXPECT_TRUE(bar.actions().at(1)->isSeparator());

    // An unknown name throws instead of being skipped, so a misspelt menu entry is noticed at
    // once.
    EXPECT_THROW(list.fillMenu(menu, {"ActNoSuchThing"}), std::invalid_argument);
}

}  // namespace
