// The log-in window, the user dialog with its rights and the users list against a real
// database: passwords, the hidden gesture, quotes in typed texts, and rights stored per
// action under the right user.
#include "startup_fixture.h"

#include "core/FormChangePassword.h"
#include "core/FormLogin.h"
#include "core/FormUser.h"
#include "core/FormUserList.h"
#include "kit/ui/actions.h"
#include "kit/ui/prompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

namespace {

using kit::ui::ScriptedPrompt;
using startuptest::DataModuleTest;

// Log-in tests run against three users: the Administrator with ID 1 and password "1", an enabled
// user whose name and password contain a quote, and a disabled one. Forms are driven without being
// shown, and their messages are caught by a ScriptedPrompt.
class Login : public DataModuleTest {
protected:
    // The base set-up and the connection must come first, since the inserts need an open database.
    // The quoted name and password are passed as parameters, so they are stored exactly as
    // written.
    void SetUp() override
    {
        DataModuleTest::SetUp();
        connect();
        // A second user with a quote in the name and the password, and a disabled third one.
        exec(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD, ENABLED, CHANGE_PASS_FIRST_START) "
                            "VALUES (2, :N, :P, 1, 0)"),
             {{QStringLiteral("N"), QStringLiteral("O'Hara")}, {QStringLiteral("P"), QStringLiteral("it's")}});
        exec(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD, ENABLED, CHANGE_PASS_FIRST_START) "
                            "VALUES (3, 'Отключенный', '3', 0, 0)"));
    }
    // Selects by the user ID kept in the item's data, not by position, so the tests do not depend
    // on the list's order. An ID that is not listed makes findData return -1, which clears the
    // selection.
    static void choose(TFormLogin& form, int userId)
    {
        form.userList()->setCurrentIndex(form.userList()->findData(userId));
    }
};

TEST_F(Login, PasswordsAreCheckedAsTypedAndNeverAsSql)
{
    // Each row is one attempt in a new form, so the counter is either 0 or 1 afterwards. The two
    // injection texts would make a condition true if they were pasted into a query; here they must
    // count as wrong passwords.
    struct Case {
        const char* name;
        int user;
        QString password;
        bool ok;
    };
    const Case cases[] = {
        {"right password", 1, QStringLiteral("1"), true},
        {"wrong password", 1, QStringLiteral("2"), false},
        {"injection", 1, QStringLiteral("' OR '1'='1"), false},
        {"injection with comment", 1, QStringLiteral("x' OR 1=1 --"), false},
        {"a quote in the password", 2, QStringLiteral("it's"), true},
        {"case matters", 2, QStringLiteral("IT'S"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFormLogin form(*dm);
        choose(form, c.user);
        form.passwordEdit()->setText(c.password);
        // Created anew for each case, so the log holds the messages of this attempt alone.
        ScriptedPrompt prompts(true);
        form.login();
        EXPECT_EQ(form.result(), c.ok ? kit::ui::ModalOk : kit::ui::ModalNone);
        EXPECT_EQ(form.failedAttempts(), c.ok ? 0 : 1);
        if (c.ok) {
            // A successful log-in stores the user's ID as LastUser, which the next form uses for
            // its preselection.
            EXPECT_EQ(dm->getParam(QStringLiteral("Params"), QStringLiteral("LastUser"), {}), QString::number(c.user));
        } else {
            ASSERT_EQ(prompts.log().size(), 1);
            EXPECT_EQ(prompts.log().at(0).text,
                      QStringLiteral("Неверно указан пароль. Проверьте правильность ввода и повторите попытку."));
            EXPECT_EQ(prompts.log().at(0).icon, kit::ui::Icon::Error);
            EXPECT_TRUE(form.passwordEdit()->text().isEmpty());
        }
    }
}

TEST_F(Login, EnterInThePasswordFieldPressesLogInOnceAndEscapeCancels)
{
    // sendEvent delivers the key at once, without the event queue, so the checks can follow
    // directly. Only the press is sent: a log-in must not wait for the key's release.
    auto press = [](QWidget* target, int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &down);
    };
    TFormLogin form(*dm);
    choose(form, 1);
    ScriptedPrompt prompts(true);
    press(form.passwordEdit(), Qt::Key_Return);   // empty password: "Войти" is disabled
    EXPECT_EQ(form.failedAttempts(), 0);
    // Typing enables the button, and now the same key counts. A press handled both by the field
    // and by the dialog's default button would give two attempts here.
    form.passwordEdit()->setText(QStringLiteral("bad"));
    press(form.passwordEdit(), Qt::Key_Return);
    EXPECT_EQ(form.failedAttempts(), 1);          // one attempt per key press
    form.passwordEdit()->setText(QStringLiteral("1"));
    press(form.passwordEdit(), Qt::Key_Enter);
    EXPECT_EQ(form.result(), kit::ui::ModalOk);

    TFormLogin other(*dm);
    // Escape goes to the form itself, and a new form is used because the first one already has its
    // result.
    press(&other, Qt::Key_Escape);
    EXPECT_EQ(other.result(), kit::ui::ModalCancel);
}

TEST_F(Login, ThirdFailureClosesWithCancel)
{
    TFormLogin form(*dm);
    choose(form, 1);
    ScriptedPrompt prompts(true);
    // The text is set again in each round because a failed attempt clears the field. The first and
    // second failures leave the form open with ModalNone; the third sets ModalCancel.
    for (int i = 1; i <= 3; ++i) {
        form.passwordEdit()->setText(QStringLiteral("bad"));
        form.login();
        EXPECT_EQ(form.failedAttempts(), i);
        EXPECT_EQ(form.result(), i < 3 ? kit::ui::ModalNone : kit::ui::ModalCancel);
    }
}

TEST_F(Login, ListPreselectsTheLastUserAndTheButtonFollowsTheFields)
{
    {
        TFormLogin form(*dm);  // LastUser never saved ("0"): the first start offers the administrator
        EXPECT_EQ(form.userList()->count(), 3);  // the disabled user is listed too
        EXPECT_EQ(form.selectedUserId(), 1);
        EXPECT_FALSE(form.loginButton()->isEnabled());
        choose(form, 2);
        choose(form, 1);
        EXPECT_TRUE(form.passwordEdit()->text().isEmpty());  // choosing a user clears the password
        EXPECT_FALSE(form.loginButton()->isEnabled());
        form.passwordEdit()->setText(QStringLiteral("1"));
        EXPECT_TRUE(form.loginButton()->isEnabled());
    }
    // The stored value is read when a form is constructed, so each value of LastUser is tried with
    // a form of its own.
    dm->saveParam(QStringLiteral("Params"), QStringLiteral("LastUser"), QStringLiteral("2"));
    {
        TFormLogin form(*dm);
        EXPECT_EQ(form.selectedUserId(), 2);
        EXPECT_EQ(form.selectedUserName(), QStringLiteral("O'Hara"));
    }
    dm->saveParam(QStringLiteral("Params"), QStringLiteral("LastUser"), QStringLiteral("99"));  // deleted user
    {
        TFormLogin form(*dm);
        // An ID without a user selects nothing rather than falling back to the Administrator, and
        // without a selection the button stays disabled.
        EXPECT_EQ(form.userList()->currentIndex(), -1);
        EXPECT_FALSE(form.loginButton()->isEnabled());
    }
}

// A disabled account does not log in, with the right password or not, and says why; the
// Administrator's account logs in whatever its row says.
TEST_F(Login, ADisabledAccountCannotLogInButTheAdministratorAlwaysCan)
{
    {
        TFormLogin form(*dm);
        choose(form, 3);
        form.passwordEdit()->setText(QStringLiteral("3"));
        ScriptedPrompt prompts(true);
        form.login();
        EXPECT_EQ(form.result(), kit::ui::ModalNone);
        EXPECT_EQ(form.failedAttempts(), 0);   // the password was right: no attempt is used up
        EXPECT_TRUE(form.passwordEdit()->text().isEmpty());
        ASSERT_EQ(prompts.log().size(), 1);
        EXPECT_EQ(prompts.log().at(0).text, disabledAccountText(QStringLiteral("Отключенный")));
        EXPECT_EQ(prompts.log().at(0).icon, kit::ui::Icon::Warning);
        // The default "none" comes back only if nothing is stored, so this proves that the refused
        // log-in did not record LastUser.
        EXPECT_EQ(dm->getParam(QStringLiteral("Params"), QStringLiteral("LastUser"), QStringLiteral("none")),
                  QStringLiteral("none"));
    }
    // The same flag that stopped user 3 is now set on the Administrator's row, and the log-in must
    // succeed all the same.
    exec(QStringLiteral("UPDATE TBL_USERS SET ENABLED = 0 WHERE ID = 1"));
    TFormLogin admin(*dm);
    choose(admin, 1);
    admin.passwordEdit()->setText(QStringLiteral("1"));
    ScriptedPrompt prompts(true);
    admin.login();
    EXPECT_EQ(admin.result(), kit::ui::ModalOk);
}

// "Потребовать смену пароля при следующем входе в систему": the log-in asks for a new password,
// refuses one that will not do, stores the one that will and clears the request; a cancelled
// change logs nobody in and changes nothing.
TEST_F(Login, ARequestedPasswordChangeComesBeforeTheLogInAndIsClearedByIt)
{
    exec(QStringLiteral("UPDATE TBL_USERS SET CHANGE_PASS_FIRST_START = 1 WHERE ID = 2"));
    // Joins the password and the change request into one text, so that a single comparison covers
    // both. "it's|1" means nothing has changed, "new'one|0" that the new password is stored and
    // the request cleared.
    auto row = [this] {
        return value(QStringLiteral("SELECT PASSWD || '|' || CHANGE_PASS_FIRST_START FROM TBL_USERS WHERE ID = 2")).asString();
    };
    {
        TFormLogin form(*dm);
        choose(form, 2);
        form.passwordEdit()->setText(QStringLiteral("it's"));
        ScriptedPrompt prompts(true);
        // Queued before login, because login opens the change dialog itself and does not return
        // until that dialog is closed.
        prompts.drive([](QDialog& d) { d.reject(); });
        form.login();
        EXPECT_EQ(form.result(), kit::ui::ModalNone);
        EXPECT_EQ(row(), QStringLiteral("it's|1"));
    }
    struct Try {
        const char* password;
        const char* confirmation;
        QString says;   // empty: accepted
    };
    // The order matters: the first four are refused and must leave the dialog open for the next
    // one, and the last closes it. The third pair differs only in the case of one letter, so the
    // comparison must be case-sensitive; the fourth repeats the old password.
    const Try tries[] = {
        {"", "", newPasswordProblem({}, {}, {})},
        {"   ", "   ", QStringLiteral("Пароль не может состоять из одних пробелов.")},
        {"new'one", "new'onE", QStringLiteral("Поля \"Пароль\" и \"Подтверждение\" не совпадают.")},
        {"it's", "it's", QStringLiteral("Новый пароль должен отличаться от прежнего.")},
        {"new'one", "new'one", QString()},
    };
    TFormLogin form(*dm);
    choose(form, 2);
    form.passwordEdit()->setText(QStringLiteral("it's"));
    ScriptedPrompt prompts(true);
    QStringList said;
    prompts.drive([&](QDialog& d) {
        // The cast to a reference throws if the dialog that opened is of another type, so a wrong
        // window cannot pass unnoticed.
        auto& change = dynamic_cast<TFormChangePassword&>(d);
        for (const Try& t : tries) {
            change.passwordEdit()->setText(QString::fromUtf8(t.password));
            change.confirmEdit()->setText(QString::fromUtf8(t.confirmation));
            // The log keeps earlier messages. Comparing its size before and after the click tells
            // a new refusal from silence; without that, the accepted try would repeat the text of
            // the one before it.
            const int before = int(prompts.log().size());
            change.okButton()->click();
            said << (int(prompts.log().size()) > before ? prompts.log().last().text : QString());
        }
    });
    form.login();
    QStringList expected;
    for (const Try& t : tries)
        expected << t.says;
    // Compares all five answers at once, with an empty text standing for the accepted password.
    EXPECT_EQ(said, expected);
    EXPECT_EQ(form.result(), kit::ui::ModalOk);
    EXPECT_EQ(row(), QStringLiteral("new'one|0"));

    // The next log-in takes the new password and asks nothing more.
    TFormLogin next(*dm);
    choose(next, 2);
    next.passwordEdit()->setText(QStringLiteral("new'one"));
    ScriptedPrompt quiet(true);
    next.login();
    EXPECT_EQ(next.result(), kit::ui::ModalOk);
    EXPECT_TRUE(quiet.log().isEmpty());
}

TEST_F(Login, GestureNeedsAllThreeKeysAndTheMiddleButton)
{
    TFormLogin form(*dm);
    const auto all = Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier;
    // Each press before the full one lacks a single condition: first Alt, then the middle button.
    // Neither may switch the gesture on.
    form.pictureMousePress(Qt::MiddleButton, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_FALSE(form.gesture());
    form.pictureMousePress(Qt::LeftButton, all);
    EXPECT_FALSE(form.gesture());
    form.pictureMousePress(Qt::MiddleButton, all);
    EXPECT_TRUE(form.gesture());
    EXPECT_EQ(form.userLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));

    // A wrong password with the gesture is just a wrong password.
    choose(form, 1);
    ScriptedPrompt prompts(true);
    form.passwordEdit()->setText(QStringLiteral("0"));
    form.login();
    EXPECT_EQ(form.result(), kit::ui::ModalNone);
    EXPECT_EQ(form.failedAttempts(), 1);
    // The gesture outlasts the failed attempt, so the right password now ends with
    // ModalKernelEditor instead of the usual ModalOk.
    form.passwordEdit()->setText(QStringLiteral("1"));
    form.login();
    EXPECT_EQ(form.result(), TFormLogin::ModalKernelEditor);
}

// Tests of the user dialog and the users list. The actions added here, with tags 10, 20 and 30,
// become the rows of the rights list in the same order, so item(1) is the right with tag 20.
class Users : public DataModuleTest {
protected:
    void SetUp() override
    {
        DataModuleTest::SetUp();
        connect();
        actions.add({.name = QStringLiteral("ActLoadPrice"), .tag = 10, .caption = QStringLiteral("Прайс-листы")});
        actions.add({.name = QStringLiteral("ActOrder"), .tag = 20, .caption = QStringLiteral("Заказ")});
        actions.add({.name = QStringLiteral("ActConfig"), .tag = 30, .caption = QStringLiteral("Настройки")});
    }
    QString stored(const QString& key)
    {
        const auto v = value(QStringLiteral("SELECT VALUE_PARAM FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'Access' "
                                            "AND PARAM_NAME = :K"),
                             {{QStringLiteral("K"), key}});
        return v.isNull() ? QStringLiteral("<none>") : v.asString();
    }
    kit::ui::ActionList actions;
};

TEST_F(Users, NewUserWithQuotesIsSavedAndItsRightsGoUnderTheNewId)
{
    // The ID 0 opens the dialog for a new user; userId stays 0 until the row has been inserted.
    TFormUser form(*dm, 0, rightEntries(actions));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Новый пользователь"));
    ASSERT_EQ(form.rightsList()->count(), 3);
    EXPECT_EQ(form.rightsList()->item(1)->text(), QStringLiteral("Заказ"));
    EXPECT_EQ(form.rightsList()->item(0)->checkState(), Qt::Checked);  // never stored: allowed
    EXPECT_FALSE(form.applyButton()->isEnabled());

    form.nameEdit()->setText(QStringLiteral("D'Artagnan"));
    form.descriptionEdit()->setText(QStringLiteral("'); DELETE FROM TBL_USERS; --"));
    form.passwordEdit()->setText(QStringLiteral("p'w"));
    form.confirmEdit()->setText(QStringLiteral("p'w"));
    form.disabledBox()->setChecked(true);
    EXPECT_TRUE(form.applyButton()->isEnabled());
    // All three rights start as allowed, so inverting clears them all, and checking item 1 leaves
    // 0, 1, 0 for the tags 10, 20, 30.
    form.invertRights();  // all off
    form.rightsList()->item(1)->setCheckState(Qt::Checked);

    ScriptedPrompt prompts(true);
    ASSERT_TRUE(form.apply());
    const int id = form.userId();
    // ID 1 belongs to the Administrator, so a new user must receive a greater one.
    ASSERT_GT(id, 1);
    EXPECT_FALSE(form.applyButton()->isEnabled());
    auto ds = dm->OpenQuery(QStringLiteral("SELECT USERNAME, DESCRIPTION, PASSWD, ENABLED FROM TBL_USERS WHERE ID = :ID"),
                            false, {{QStringLiteral("ID"), id}});
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asString(), QStringLiteral("D'Artagnan"));
    EXPECT_EQ(ds->field(1).asString(), QStringLiteral("'); DELETE FROM TBL_USERS; --"));
    EXPECT_EQ(ds->field(2).asString(), QStringLiteral("p'w"));
    EXPECT_EQ(ds->field(3).asInt(), 0);
    ds->close();
    // The Administrator and the new user: the DELETE typed as a description was stored as text and
    // not executed.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_USERS")).asInt(), 2);

    EXPECT_EQ(stored(rightKey(id, 10)), QStringLiteral("0"));
    EXPECT_EQ(stored(rightKey(id, 20)), QStringLiteral("1"));
    EXPECT_EQ(stored(rightKey(id, 30)), QStringLiteral("0"));
    // Rights have to be saved after the new ID is known; saved too early, they would land under
    // the 0 with which the dialog was opened.
    EXPECT_EQ(stored(rightKey(0, 10)), QStringLiteral("<none>"));
    EXPECT_FALSE(userHasRight(*dm, id, 10));
    EXPECT_TRUE(userHasRight(*dm, id, 20));
    EXPECT_TRUE(userHasRight(*dm, id, 99));  // never stored

    // Editing reads it back and updates the same row.
    TFormUser edit(*dm, id, rightEntries(actions));
    EXPECT_EQ(edit.windowTitle(), QStringLiteral("Совойства: D'Artagnan"));
    EXPECT_TRUE(edit.disabledBox()->isChecked());
    EXPECT_EQ(edit.rightsList()->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(edit.rightsList()->item(0)->checkState(), Qt::Unchecked);
    edit.descriptionEdit()->setText(QStringLiteral("кассир"));
    // Turns the stored "0" of tag 10 into "1", so the last check shows that saving overwrites an
    // existing right.
    edit.setAllRights(true);
    edit.ok();
    EXPECT_EQ(edit.result(), kit::ui::ModalOk);
    EXPECT_EQ(edit.userId(), id);
    EXPECT_EQ(value(QStringLiteral("SELECT DESCRIPTION FROM TBL_USERS WHERE ID = :ID"), {{QStringLiteral("ID"), id}})
                  .asString(),
              QStringLiteral("кассир"));
    EXPECT_EQ(stored(rightKey(id, 10)), QStringLiteral("1"));
}

TEST_F(Users, FailedInsertStoresNoRights)
{
    TFormUser form(*dm, 0, rightEntries(actions));
    // Longer than the column: the insert fails.
    form.nameEdit()->setMaxLength(100);
    form.nameEdit()->setText(QString(40, u'Ж'));
    form.passwordEdit()->setText(QStringLiteral("1"));
    form.confirmEdit()->setText(QStringLiteral("1"));
    form.setAllRights(true);
    ScriptedPrompt prompts(true);
    EXPECT_THROW(form.apply(), std::exception);
    // The ID stays 0 after the failure, so the dialog still stands for a new user, and no rights
    // may exist for a row that was never created.
    EXPECT_EQ(form.userId(), 0);
    EXPECT_TRUE(form.applyButton()->isEnabled());  // nothing of the dialog is lost
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'Access'")).asInt(), 0);
}

TEST_F(Users, DifferentPasswordsSaveNothingAndKeepTheDialogOpen)
{
    TFormUser form(*dm, 1, rightEntries(actions));
    form.passwordEdit()->setText(QStringLiteral("a"));
    form.confirmEdit()->setText(QStringLiteral("b"));
    form.descriptionEdit()->setText(QStringLiteral("x"));
    form.setAllRights(false);
    ScriptedPrompt prompts(true);
    // ok saves and closes only when the input passes. Here it shows one warning, leaves the result
    // at ModalNone, and writes neither the password nor any right.
    form.ok();
    EXPECT_EQ(form.result(), kit::ui::ModalNone);
    ASSERT_EQ(prompts.log().size(), 1);
    EXPECT_EQ(prompts.log().at(0).text, QStringLiteral("Поля \"Пароль\" и \"Подтверждение\" не совпадают."));
    EXPECT_EQ(prompts.log().at(0).icon, kit::ui::Icon::Warning);
    EXPECT_EQ(value(QStringLiteral("SELECT PASSWD FROM TBL_USERS WHERE ID = 1")).asString(), QStringLiteral("1"));
    EXPECT_EQ(stored(rightKey(1, 10)), QStringLiteral("<none>"));
}

TEST_F(Users, ListShowsEnabledUsersFirstAndRereadsAfterAdding)
{
    // By name Аня would come before Борис. Her last place shows that the enabled flag is compared
    // before the name.
    exec(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD, ENABLED) VALUES (5, 'Аня', '1', 0)"));
    exec(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD, ENABLED) VALUES (6, 'Борис', '1', 1)"));
    TFormUserList list(*dm, rightEntries(actions));
    ASSERT_EQ(list.table()->rowCount(), 3);
    EXPECT_EQ(list.table()->item(0, 0)->text(), QStringLiteral("Администратор"));
    EXPECT_EQ(list.table()->item(1, 0)->text(), QStringLiteral("Борис"));
    EXPECT_EQ(list.table()->item(2, 0)->text(), QStringLiteral("Аня"));

    ScriptedPrompt prompts(true);
    // Fills in and confirms the dialog that addUser opens. It must be queued first, as addUser
    // returns only after that dialog has closed; the fourth row then shows that the table was read
    // again.
    prompts.drive([](QDialog& d) {
        auto& form = dynamic_cast<TFormUser&>(d);
        form.nameEdit()->setText(QStringLiteral("Вера"));
        form.passwordEdit()->setText(QStringLiteral("3"));
        form.confirmEdit()->setText(QStringLiteral("3"));
        form.okButton()->click();
    });
    list.addUser();
    EXPECT_EQ(list.table()->rowCount(), 4);
}

// The Administrator's account cannot lose a right or be disabled from the dialog, and only the
// Administrator edits it; the others' accounts need a name and a password.
TEST_F(Users, TheAdministratorKeepsEverythingAndOnlyTheAdministratorEditsTheAccount)
{
    TFormUser admin(*dm, AdministratorId, rightEntries(actions));
    EXPECT_FALSE(admin.disabledBox()->isEnabled());
    EXPECT_FALSE(admin.disabledBox()->isChecked());
    // Has no effect on this account: the items stay checked and lack the checkable flag, so
    // neither the code path nor a click can take a right away.
    admin.setAllRights(false);
    for (int i = 0; i < admin.rightsList()->count(); ++i) {
        EXPECT_EQ(admin.rightsList()->item(i)->checkState(), Qt::Checked);
        EXPECT_FALSE(admin.rightsList()->item(i)->flags() & Qt::ItemIsUserCheckable);
    }
    // setChecked works on a disabled box as well, so this forces a state that a user could not
    // click. apply must ignore it and keep ENABLED at 1, and it stores no rights for this account.
    admin.disabledBox()->setChecked(true);   // whatever reaches the box
    admin.descriptionEdit()->setText(QStringLiteral("владелец"));
    ScriptedPrompt prompts(true);
    ASSERT_TRUE(admin.apply());
    EXPECT_EQ(value(QStringLiteral("SELECT ENABLED FROM TBL_USERS WHERE ID = 1")).asInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'Access'")).asInt(), 0);

    exec(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD) VALUES (2, 'Старший', '2')"));
    // From here on the current user is not the Administrator, and that is what editUser checks
    // before opening the account.
    dm->UserID = 2;
    TFormUserList list(*dm, rightEntries(actions));
    // Finds the row by its text, since its position depends on the list's sorting.
    for (int row = 0; row < list.table()->rowCount(); ++row)
        if (list.table()->item(row, 0)->text() == QStringLiteral("Администратор"))
            list.table()->setCurrentCell(row, 0);
    prompts.clearLog();
    list.editUser();
    ASSERT_EQ(prompts.log().size(), 1);   // a warning, no dialog
    EXPECT_EQ(prompts.log().at(0).text,
              QStringLiteral("Учетную запись администратора может изменить только сам администратор."));

    // A name made of spaces counts as empty. Each row breaks one rule only, so the single message
    // names exactly that rule.
    const struct {
        const char* name;
        const char* password;
        const char* says;
    } bad[] = {
        {"", "1", "Укажите имя пользователя."},
        {"   ", "1", "Укажите имя пользователя."},
        {"Вера", "", "Укажите пароль пользователя."},
    };
    for (const auto& b : bad) {
        TFormUser form(*dm, 0, rightEntries(actions));
        form.nameEdit()->setText(QString::fromUtf8(b.name));
        form.passwordEdit()->setText(QString::fromUtf8(b.password));
        form.confirmEdit()->setText(QString::fromUtf8(b.password));
        prompts.clearLog();
        EXPECT_FALSE(form.apply()) << b.says;
        ASSERT_EQ(prompts.log().size(), 1);
        EXPECT_EQ(prompts.log().at(0).text, QString::fromUtf8(b.says));
        EXPECT_EQ(form.userId(), 0);
    }
    // The Administrator and user 2 remain the only rows, so none of the refused dialogs inserted
    // anything.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_USERS")).asInt(), 2);
}

// Actions that share the tag 0 get a right each; a right stored under "<id>_0" before is read for
// those that have none of their own yet.
TEST_F(Users, ActionsOfTagZeroHaveARightEach)
{
    // These two follow the three actions of the fixture, which makes them items 3 and 4 of the
    // rights list below.
    actions.add({.name = QStringLiteral("ActMaking"), .tag = 0, .caption = QStringLiteral("Производство")});
    actions.add({.name = QStringLiteral("ActSales"), .tag = 0, .caption = QStringLiteral("Продажи аптек")});
    exec(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD) VALUES (2, 'Кассир', '2')"));
    // A denial under the shared key "2_0". It applies to both new actions as long as neither has a
    // row under its own name.
    dm->saveParam(QStringLiteral("Access"), QStringLiteral("2_0"), QStringLiteral("0"));
    const RightEntry making{QStringLiteral("Производство"), 0, QStringLiteral("ActMaking")};
    const RightEntry sales{QStringLiteral("Продажи аптек"), 0, QStringLiteral("ActSales")};
    // With tag 0 the key is built from the action's name instead of the tag, which keeps the two
    // actions apart.
    EXPECT_EQ(rightKey(2, making), QStringLiteral("2_ActMaking"));
    EXPECT_FALSE(userHasRight(*dm, 2, making));   // from "2_0"
    TFormUser form(*dm, 2, rightEntries(actions));
    ASSERT_EQ(form.rightsList()->count(), 5);
    form.rightsList()->item(3)->setCheckState(Qt::Checked);     // Производство
    form.rightsList()->item(4)->setCheckState(Qt::Unchecked);   // Продажи аптек
    ScriptedPrompt prompts(true);
    ASSERT_TRUE(form.apply());
    // The shared "2_0" still holds "0", so this right is allowed only because its own key is
    // looked up first.
    EXPECT_TRUE(userHasRight(*dm, 2, making));
    EXPECT_FALSE(userHasRight(*dm, 2, sales));
    EXPECT_EQ(stored(QStringLiteral("2_ActMaking")), QStringLiteral("1"));
    EXPECT_EQ(stored(QStringLiteral("2_ActSales")), QStringLiteral("0"));
}

// The user's row and the rights are saved together: a right that cannot be stored takes the
// row's change back with it.
TEST_F(Users, AFailedSaveLeavesTheUserAndTheRightsAsTheyWere)
{
    exec(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD, DESCRIPTION) VALUES (2, 'Кассир', '2', 'было')"));
    QList<RightEntry> rights = rightEntries(actions);
    // With tag 0 the name becomes part of the key, so 600 letters make a key that the column
    // cannot hold. The other rights in the list are valid, which makes the save fail because of
    // this entry alone.
    rights.append({QStringLiteral("Слишком длинное"), 0, QString(600, u'X')});   // longer than PARAM_NAME
    TFormUser form(*dm, 2, rights);
    form.descriptionEdit()->setText(QStringLiteral("стало"));
    form.setAllRights(false);
    ScriptedPrompt prompts(true);
    EXPECT_THROW(form.apply(), std::exception);
    // The old description and the absence of any right show that the whole save was undone,
    // including the parts that would have succeeded by themselves.
    EXPECT_EQ(value(QStringLiteral("SELECT DESCRIPTION FROM TBL_USERS WHERE ID = 2")).asString(), QStringLiteral("было"));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PROG_PARAMS WHERE ITEM_NAME = 'Access'")).asInt(), 0);
    // The dialog still holds unsaved changes, so saving can be tried again.
    EXPECT_TRUE(form.applyButton()->isEnabled());
}

} // namespace
