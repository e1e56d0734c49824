// Users and their rights in the running program (the composition root, offscreen, logging in
// through the real log-in window): a restricted user finds every command the rights take away
// disabled with the reason, wherever it is offered; a disabled account does not start the
// program; a requested password change comes first; the Administrator always has everything.
#include "../db/proc_fixture.h"
#include "core/FormChangePassword.h"
#include "core/FormLogin.h"
#include "core/FormUser.h"
#include "core/UnitDM.h"
#include "shell/FormDesktop.h"
#include "shell/GroupBar.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"
#include "kit/ui/actions.h"
#include "kit/ui/prompt.h"
#include "ordering/OrderingWindows.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Answers every prompt as a cautious user would and logs the messages; the log-in and the
// password change are filled in by the test.
class Person : public kit::ui::PromptHandler {
public:
    Person() : m_previous(kit::ui::installHandler(this)) {}
    ~Person() override { kit::ui::installHandler(m_previous); }

    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        messages << r.text;
        for (kit::ui::Button b : {kit::ui::Button::Cancel, kit::ui::Button::No, kit::ui::Button::Ok})
            if (r.buttons.testFlag(b))
                return b;
        return kit::ui::Button::Ok;
    }
    kit::ui::FileAnswer file(const kit::ui::FileRequest&) override { return {}; }
    int modal(QDialog& dialog) override
    {
        dialogs << QString::fromLatin1(dialog.metaObject()->className());
        dialog.show();
        QCoreApplication::processEvents();
        if (auto* login = dynamic_cast<TFormLogin*>(&dialog)) {
            if (logins-- > 0) {
                login->userList()->setCurrentIndex(login->userList()->findData(userId));
                login->passwordEdit()->setText(password);
                login->login();
            }
        } else if (auto* change = dynamic_cast<TFormChangePassword*>(&dialog)) {
            change->passwordEdit()->setText(newPassword);
            change->confirmEdit()->setText(newPassword);
            change->ok();
        }
        if (dialog.isVisible())
            dialog.reject();
        return dialog.result();
    }

    int userId = 1;
    QString password = QStringLiteral("1");
    QString newPassword;
    int logins = 1;
    QStringList messages;
    QStringList dialogs;

private:
    kit::ui::PromptHandler* m_previous;
};

class Rights : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = proctest::copyDatabase(QStringLiteral("rights_") + QString::fromLatin1(info->name()));
        commandLine.setValue(u"dbname", path);
        kit::fb::Database db;
        db.attach({path});
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD, ENABLED, CHANGE_PASS_FIRST_START) "
                                            "VALUES (2, 'Кассир', '2', 1, 0)"));
        kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD, ENABLED, CHANGE_PASS_FIRST_START) "
                                            "VALUES (3, 'Уволенный', '3', 0, 0)"));
        kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD, ENABLED, CHANGE_PASS_FIRST_START) "
                                            "VALUES (4, 'Новенький', '4', 1, 1)"));
        // The cashier: only "Выход" and the main price list ("Все прайс-листы"). Every other
        // command's right is "0", tag 0 included; the Administrator's stored "0" count for nothing.
        auto right = [&](const QString& key, const char* value) {
            kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, VALUE_PARAM) "
                                                "VALUES ('Access', :K, :V)"),
                             {{QStringLiteral("K"), key}, {QStringLiteral("V"), QString::fromLatin1(value)}});
        };
        for (int tag = -50; tag <= 40; ++tag)
            if (tag != -16 && tag != 10)
                right(rightKey(2, tag), "0");
        right(rightKey(2, -16), "1");
        right(rightKey(2, 10), "1");
        right(rightKey(1, -18), "0");
        right(rightKey(1, -24), "0");
        tr.commit();
        db.detach();
    }
    void start(int userId, const QString& password, const QString& newPassword = {})
    {
        person.userId = userId;
        person.password = password;
        person.newPassword = newPassword;
        shell::ProgramRootOptions options;
        options.splashPauses = false;
        root = std::make_unique<shell::ProgramRoot>(commandLine, programDir.path(), options);
        root->startupHooks().registerWorkplace = [](TDM&) { return int(kit::ui::ModalCancel); };
        window = root->start();
        main = root->mainWindow();
        if (window)
            window->show();
    }
    void TearDown() override
    {
        if (root)
            root->finish();
        root.reset();
    }

    QString value(const QString& sql)
    {
        kit::fb::Database db;
        db.attach({path});
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        const QString v = kit::fb::queryValue(tr, sql).asString();
        tr.commit();
        db.detach();
        return v;
    }

    QTemporaryDir programDir;
    QString path;
    CommandLineList commandLine;
    Person person;
    std::unique_ptr<shell::ProgramRoot> root;
    QWidget* window = nullptr;
    TfrmMain* main = nullptr;
};

// The index of a group item by its caption; -1 when there is none.
int itemIndex(TGroupBar* bar, const QString& group, const QString& caption)
{
    const GroupBarGroup* g = bar->group(group);
    for (int i = 0; g && i < g->items.size(); ++i)
        if (g->items[i].shownCaption() == caption)
            return i;
    return -1;
}

TEST_F(Rights, ARestrictedUserFindsWhatTheRightsTakeAwayDisabledWithTheReasonEverywhere)
{
    start(2, QStringLiteral("2"));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(root->dm().UserID, 2);

    // Menu and keys: the registry's actions are what the menu and the shortcuts run.
    for (const char* name : {"ActionUsers", "ActDocs", "ActSetting", "ActCurrentZakaz", "ActSendOrder", "ActLoadPrice",
                             "ActGroopTools", "ActMaking", "ActSales", "ActManagerReport", "ActParamsRegistry"}) {
        kit::ui::Action* a = main->action(QString::fromLatin1(name));
        ASSERT_NE(a, nullptr) << name;
        EXPECT_TRUE(a->isForbidden()) << name;
        EXPECT_FALSE(a->isEnabled()) << name;
        EXPECT_EQ(a->toolTip(), noRightHint(a->caption())) << name;
        EXPECT_FALSE(a->execute()) << name;
    }
    for (const char* name : {"ActExit", "ActSelectedPrice"})
        EXPECT_TRUE(main->action(QString::fromLatin1(name))->isEnabled()) << name;
    EXPECT_EQ(main->action(QStringLiteral("ActSelectedPrice"))->caption(), QStringLiteral("Все прайс-листы"));
    // Nothing opened a window, no users window came up.
    EXPECT_EQ(main->PageControlForms->count(), 1);
    EXPECT_FALSE(person.dialogs.contains(QStringLiteral("TFormUserList")));

    // Toolbar: the buttons follow their actions and say why.
    auto* docs = main->toolBar()->findChild<QToolButton*>(QStringLiteral("tbActCurrentZakaz"));
    ASSERT_NE(docs, nullptr);
    EXPECT_FALSE(docs->isEnabled());
    EXPECT_EQ(docs->toolTip(), main->action(QStringLiteral("ActCurrentZakaz"))->forbiddenReason());
    auto* prices = main->toolBar()->findChild<QToolButton*>(QStringLiteral("tbActSelectedPrice"));
    ASSERT_NE(prices, nullptr);
    EXPECT_TRUE(prices->isEnabled());
    // The update button's drop-down belongs to "Обновить".
    EXPECT_FALSE(main->updateMenuPrices()->isEnabled());

    // Group bar: action items, window items that are not actions, price lists.
    TGroupBar* bar = main->groupBar();
    const int documents = itemIndex(bar, QStringLiteral("grpStock"), QStringLiteral("Документы"));
    ASSERT_GE(documents, 0);
    EXPECT_FALSE(bar->group(QStringLiteral("grpStock"))->items[documents].runnable());
    EXPECT_FALSE(bar->clickItem(QStringLiteral("grpStock"), documents));
    const int mail = itemIndex(bar, QStringLiteral("grpMail"), QStringLiteral("Почта"));
    ASSERT_GE(mail, 0);
    EXPECT_EQ(bar->group(QStringLiteral("grpMail"))->items[mail].refusalText(),
              main->action(QStringLiteral("ActLoadEMail"))->forbiddenReason());
    EXPECT_FALSE(bar->clickItem(QStringLiteral("grpMail"), mail));
    const int distributors = itemIndex(bar, QStringLiteral("grpToolbar"), QStringLiteral("Настройка поставщиков"));
    ASSERT_GE(distributors, 0);
    EXPECT_FALSE(bar->clickItem(QStringLiteral("grpToolbar"), distributors));
    EXPECT_EQ(main->PageControlForms->count(), 1);
    // The price lists are what the cashier may open.
    const int all = itemIndex(bar, QStringLiteral("grpPrices"), QStringLiteral("Все прайс-листы"));
    ASSERT_GE(all, 0);
    EXPECT_TRUE(bar->clickItem(QStringLiteral("grpPrices"), all));
    EXPECT_EQ(main->PageControlForms->count(), 2);

    // Desktop: the icon of a forbidden command is greyed with the reason and says it when run.
    auto* desktop = qobject_cast<TFormDesktop*>(main->desktop());
    ASSERT_NE(desktop, nullptr);
    const QList<QListWidgetItem*> found = desktop->LVShortcuts->findItems(QStringLiteral("Документы"), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.front()->toolTip(), main->action(QStringLiteral("ActDocs"))->forbiddenReason());
    desktop->LVShortcuts->setCurrentItem(found.front());
    person.messages.clear();
    desktop->runSelected();
    EXPECT_EQ(person.messages, QStringList{main->action(QStringLiteral("ActDocs"))->forbiddenReason()});
    EXPECT_EQ(main->PageControlForms->count(), 2);

    // Windows that reach a command of the main window get the same answer.
    person.messages.clear();
    root->orderingServices().sendOrder();
    EXPECT_EQ(person.messages, QStringList{main->action(QStringLiteral("ActSendOrder"))->forbiddenReason()});
    EXPECT_FALSE(person.dialogs.contains(QStringLiteral("TfrmPrepareOrder")));
}

TEST_F(Rights, TheAdministratorHasEveryRightWhateverIsStored)
{
    start(1, QStringLiteral("1"));
    ASSERT_NE(main, nullptr);
    for (kit::ui::Action* a : main->actions().actions())
        EXPECT_FALSE(a->isForbidden()) << a->name().toStdString();
    EXPECT_TRUE(main->action(QStringLiteral("ActionUsers"))->isEnabled());
    EXPECT_TRUE(main->action(QStringLiteral("ActDocs"))->isEnabled());
}

TEST_F(Rights, ADisabledAccountDoesNotStartTheProgram)
{
    start(3, QStringLiteral("3"));
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(main, nullptr);
    EXPECT_TRUE(person.messages.contains(disabledAccountText(QStringLiteral("Уволенный"))));
}

TEST_F(Rights, ARequestedPasswordChangeComesFirstAndTheNewPasswordIsKept)
{
    start(4, QStringLiteral("4"), QStringLiteral("новый-4"));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(root->dm().UserID, 4);
    EXPECT_TRUE(person.dialogs.contains(QStringLiteral("TFormChangePassword")));
    root->finish();
    root.reset();
    EXPECT_EQ(value(QStringLiteral("SELECT PASSWD || '|' || CHANGE_PASS_FIRST_START FROM TBL_USERS WHERE ID = 4")),
              QStringLiteral("новый-4|0"));
}

} // namespace
