// The small start-up windows: database choice, workplace registration, parameter browser,
// and pictures of the log-in window and the splash kept as artifacts.
#include "test_paths.h"
#include "startup_fixture.h"

#include "core/EngineErrorText.h"
#include "core/FormLogin.h"
#include "core/FormParams.h"
#include "core/FormRegistryPlace.h"
#include "core/frmDBOpening.h"
#include "core/frmSelectDatabase.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

namespace {

using kit::ui::ScriptedPrompt;
using startuptest::DataModuleTest;

// The cases run the same steps with a fresh command line. The return value must be true exactly
// when dbname has changed, so of the six cases "chosen" alone expects true. The others expect
// false with dbname left at the original path, whether no window showed or it was cancelled.
TEST(SelectDatabase, WindowOnlyForAFolderWithDatabasesAndDbNameOnlyOnOk)
{
    QTemporaryDir programDir, other, empty;
    // notes.txt is the decoy: three files are made, yet the window must list two.
    for (const char* name : {"a.fdb", "b.fdb", "notes.txt"}) {
        QFile f(other.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* name;
        QString selectDb;
        std::function<void(QDialog&)> driver;   // none: no window may show
        QString expected;
    };
    const QString original = QStringLiteral("/data/velmora.fdb");
    // A null selectDb leaves the switch out altogether, while "1" stands for the program folder,
    // which is an empty temporary folder here. The folder called empty exists but holds no files,
    // so it differs from the missing one.
    const Case cases[] = {
        {"no SelectDB", QString(), nullptr, original},
        {"folder missing", QStringLiteral("/no/such/folder/"), nullptr, original},
        {"program folder without databases", QStringLiteral("1"), nullptr, original},
        {"folder without databases", empty.path(), nullptr, original},
        {"cancelled", other.path(), [](QDialog& d) { d.reject(); }, original},
        {"chosen",
         other.path(),
         [](QDialog& d) {
             // A cast to a reference throws std::bad_cast if some other dialog turns up, so a
             // wrong window cannot pass for this one.
             auto& w = dynamic_cast<TfrmSelectDatabase&>(d);
             EXPECT_EQ(w.windowTitle(), QStringLiteral("Выбор базы данных"));
             EXPECT_EQ(w.count(), 2);
             EXPECT_EQ(w.NameDB->currentRow(), 0);
             const auto items = w.NameDB->findItems(QStringLiteral("b.fdb"), Qt::MatchExactly);
             // ASSERT_EQ returns from the lambda, not from the test, and compiles here because the
             // lambda returns void. It keeps items.at(0) from being reached on an empty list.
             ASSERT_EQ(items.size(), 1);
             w.NameDB->setCurrentItem(items.at(0));
             w.selectButton()->click();
         },
         other.path() + QStringLiteral("/b.fdb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew in each pass, because a successful choice overwrites dbname and would leak
        // into the next case.
        CommandLineList cmd({QStringLiteral("DBName=") + original});
        // The test is isNull(), not isEmpty(): it is the default-constructed QString of the first
        // case that means "no switch".
        if (!c.selectDb.isNull())
            cmd.setValue(u"selectdb", c.selectDb);
        ScriptedPrompt prompts;
        if (c.driver)
            prompts.drive(c.driver);
        EXPECT_EQ(chooseDatabase(cmd, programDir.path()), c.expected != original);
        EXPECT_EQ(cmd.value(u"dbname"), c.expected);
        // A driver left pending means that the expected window did not open.
        EXPECT_EQ(prompts.pending(), 0);
    }
}

TEST(SelectDatabase, DoubleClickChoosesButStaysOpen)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("x.fdb")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    TfrmSelectDatabase w(QStringLiteral("1"), dir.path(), QStringLiteral("old.fdb"));
    // Before a choice, result() gives back the name passed as the third constructor argument.
    EXPECT_EQ(w.result(), QStringLiteral("old.fdb"));
    // The signal is emitted directly, so no mouse events or visible window are needed. x.fdb is
    // the one file in the folder, hence item(0).
    emit w.NameDB->itemDoubleClicked(w.NameDB->item(0));
    EXPECT_EQ(w.result(), dir.path() + QStringLiteral("/x.fdb"));
    // Together with the line above this fixes that folder() ends with a slash: dir.path() +
    // "/x.fdb" and folder() + "x.fdb" must be the same string.
    EXPECT_EQ(w.result(), w.folder() + QStringLiteral("x.fdb"));
}

class RegistryPlace : public DataModuleTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first; connect() and dm are inherited from that fixture.
        DataModuleTest::SetUp();
        connect();
    }
};

TEST_F(RegistryPlace, ButtonNeedsThreeCharactersInBothFields)
{
    // 11 is the workplace's key; the next test reads the same number back from KEY_ID.
    TFormRegistryPlace form(*dm, 11);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Регистрация рабочего места"));
    EXPECT_EQ(form.kindList()->currentText(), QStringLiteral("Заведующий"));
    struct Case {
        const char* description;
        const char* address;
        bool enabled;
    };
    // The length that counts is that of the trimmed text, in characters. " ab " has four
    // characters but two after trimming, so the button stays off, and a field of spaces counts as
    // empty. "ул." passes with exactly three, the full stop included, while "ул" fails although it
    // takes four bytes in UTF-8.
    const Case cases[] = {{"", "", false},       {"ab", "улица Мира", false}, {"abc", "ул", false},
                          {"abc", "ул.", true},  {"   ", "улица Мира", false}, {"abc", "    ", false},
                          {" ab ", "ул.", false}};
    // One form serves all the rows, so the button has to follow later edits as well: it goes on at
    // the fourth row ("abc", "ул.") and must go off again at the fifth.
    for (const Case& c : cases) {
        form.descriptionEdit()->setText(QString::fromUtf8(c.description));
        form.addressEdit()->setText(QString::fromUtf8(c.address));
        EXPECT_EQ(form.registerButton()->isEnabled(), c.enabled) << c.description << " / " << c.address;
    }
}

TEST_F(RegistryPlace, RegistersWithQuotesAndRefusesADescriptionDifferingOnlyInCase)
{
    {
        TFormRegistryPlace form(*dm, 11);
        // The index in the kind list is what ends up in TYPE_ID, checked as 2 below.
        form.kindList()->setCurrentIndex(2);
        // Apostrophes in both fields would break a statement put together from raw text; the
        // read-back below shows that they arrive unchanged.
        form.descriptionEdit()->setText(QStringLiteral("Касса д'Артаньяна"));
        form.addressEdit()->setText(QStringLiteral("ул. O'Neil, 1"));
        ScriptedPrompt prompts;
        EXPECT_TRUE(form.registerPlace());
        EXPECT_EQ(form.result(), kit::ui::ModalOk);
    }
    auto ds = dm->OpenQuery(QStringLiteral("SELECT TYPE_ID, KEY_ID, DESCRIPTION, ADDRESS FROM WORKPLACES"));
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asInt(), 2);
    EXPECT_EQ(ds->field(1).asInt64(), 11);
    EXPECT_EQ(ds->field(2).asString(), QStringLiteral("Касса д'Артаньяна"));
    EXPECT_EQ(ds->field(3).asString(), QStringLiteral("ул. O'Neil, 1"));
    ds->close();

    // The stored spelling is mixed case, so neither the upper-case nor the lower-case form equals
    // it byte for byte. Key and address differ from the first row, which leaves the description as
    // the one possible reason for the refusal.
    for (const QString& again : {QStringLiteral("КАССА Д'АРТАНЬЯНА"), QStringLiteral("касса д'артаньяна")}) {
        TFormRegistryPlace form(*dm, 12);
        form.descriptionEdit()->setText(again);
        form.addressEdit()->setText(QStringLiteral("другой адрес"));
        ScriptedPrompt prompts(true);
        EXPECT_FALSE(form.registerPlace());
        // A refusal leaves the result at ModalNone, so the dialog does not close and the clerk can
        // change the text.
        EXPECT_EQ(form.result(), kit::ui::ModalNone);
        ASSERT_EQ(prompts.log().size(), 1);
        EXPECT_EQ(prompts.log().at(0).text, QStringLiteral("Рабочее место с таким описанием уже существует."));
        EXPECT_EQ(prompts.log().at(0).icon, kit::ui::Icon::Warning);
    }
    // The row from the first block is still the only one after both refusals.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM WORKPLACES")).asInt(), 1);
}

// A description with a character the database cannot keep is refused in Russian, naming the
// field and the character; nothing is stored and the window stays for a correction.
TEST_F(RegistryPlace, ADescriptionTheDatabaseCannotKeepIsRefusedWithTheFieldAndCharacter)
{
    TFormRegistryPlace form(*dm, 11);
    // The smiley lies outside the Basic Multilingual Plane and takes two QChars in a QString. The
    // message must quote both together between « and »; a report built from a single QChar would
    // fail the check below. The apostrophe in O'Brien is ordinary text.
    form.descriptionEdit()->setText(QStringLiteral("Аптека O'Brien 😀"));
    form.addressEdit()->setText(QStringLiteral("ул. Мира, 1"));
    ScriptedPrompt prompts(true);
    // The click goes through the button's connection, unlike the direct registerPlace() calls in
    // the test above.
    form.registerButton()->click();
    ASSERT_EQ(prompts.log().size(), 1);
    const QString text = prompts.log().at(0).text;
    EXPECT_TRUE(text.contains(QStringLiteral("DESCRIPTION")) && text.contains(QStringLiteral("«😀»"))) << text.toStdString();
    // DESCRIPTION is required in the message by the check above, so HasForeignWords() has to
    // accept that column name while refusing other foreign text.
    EXPECT_FALSE(core::HasForeignWords(text)) << text.toStdString();
    EXPECT_EQ(form.result(), kit::ui::ModalNone);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM WORKPLACES")).asInt(), 0);
}

// Enter in the address field registers the workplace (stored, read back) and Esc cancels without a
// row; before, Enter did nothing, the dialog's buttons being kept from the default.
TEST_F(RegistryPlace, EnterRegistersAndEscCancels)
{
    // The dialog filled in as the clerk fills it, then `key` pressed in the address field:
    // the dialog's result and whether it is still shown.
    auto fillAndPress = [&](int key) {
        // The form lives inside the lambda, so each key meets a newly filled dialog. The result
        // and the visibility are copied into the pair before the form is destroyed.
        TFormRegistryPlace form(*dm, 21);
        // The form has to be shown first, otherwise isVisible() would be false whatever the key
        // did.
        form.show();
        form.descriptionEdit()->setText(QStringLiteral("Касса 2"));
        form.addressEdit()->setText(QStringLiteral("ул. Мира, 1"));
        form.addressEdit()->setFocus();
        ScriptedPrompt prompts(true);
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        // sendEvent() delivers straight to the edit, whether or not the platform gave the window
        // the focus. A key that the edit does not accept travels on to its parents, which is how
        // the dialog gets to see Enter and Esc.
        QCoreApplication::sendEvent(form.addressEdit(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(form.addressEdit(), &up);
        // Lets posted events run before the outcome is read.
        QCoreApplication::processEvents();
        return std::make_pair(form.result(), form.isVisible());
    };
    {
        // Esc is tried first, as the count of 0 below can hold only while nothing has been
        // registered.
        const auto [result, shown] = fillAndPress(Qt::Key_Escape);
        EXPECT_EQ(result, kit::ui::ModalCancel);
        EXPECT_FALSE(shown);
    }
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM WORKPLACES")).asInt(), 0);
    EXPECT_EQ(fillAndPress(Qt::Key_Return).first, kit::ui::ModalOk);
    // One string covers both columns. In SQL a NULL on either side of || makes the whole result
    // NULL, so a missing value would fail the comparison too.
    EXPECT_EQ(value(QStringLiteral("SELECT DESCRIPTION || '|' || ADDRESS FROM WORKPLACES WHERE KEY_ID = 21")).asString(),
              QStringLiteral("Касса 2|ул. Мира, 1"));
}

class ParamsBrowser : public DataModuleTest {
protected:
    void SetUp() override
    {
        DataModuleTest::SetUp();
        connect();
        // Clears the settings the database already holds, so that the tree shows just the rows the
        // tests put in.
        exec(QStringLiteral("DELETE FROM TBL_PROG_PARAMS"));
    }
    // An empty user value makes a shared setting, shown under globalRoot(); a number makes it a
    // setting of that user. The values are bound as parameters, so a section such as O'Section
    // needs no quoting.
    void put(const QString& section, const QString& name, const QString& value, const kit::fb::Value& user)
    {
        exec(QStringLiteral("INSERT INTO TBL_PROG_PARAMS (ITEM_NAME, PARAM_NAME, VALUE_PARAM, USER_ID) "
                            "VALUES (:S, :N, :V, :U)"),
             {{QStringLiteral("S"), section}, {QStringLiteral("N"), name}, {QStringLiteral("V"), value},
              {QStringLiteral("U"), user}});
    }
    // Lists the texts of the direct children, in tree order. A null item gives an empty list, so a
    // missing root shows as a failed comparison and not as a crash.
    static QStringList children(QTreeWidgetItem* item)
    {
        QStringList out;
        for (int i = 0; item && i < item->childCount(); ++i)
            out.append(item->child(i)->text(0));
        return out;
    }
};

TEST_F(ParamsBrowser, WithoutSharedSettingsOnlyTheUsersRootShows)
{
    TFormParams form(*dm);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Реестр параметров программы"));
    ASSERT_EQ(form.TVRegistry->topLevelItemCount(), 1);
    EXPECT_EQ(form.TVRegistry->topLevelItem(0)->text(0), QStringLiteral("Параметры пользователей"));
    // With no shared settings the root is absent, not merely empty; the users' root stays even
    // without children.
    EXPECT_EQ(form.globalRoot(), nullptr);
    EXPECT_EQ(form.usersRoot()->childCount(), 0);
}

TEST_F(ParamsBrowser, SectionsAndValuesInNameOrderPerUser)
{
    exec(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD) VALUES (5, 'Кассир', '1')"));
    // A user without settings must not appear under the users' root, so just one name is expected
    // there.
    exec(QStringLiteral("INSERT INTO TBL_USERS (ID, USERNAME, PASSWD) VALUES (6, 'Без настроек', '1')"));
    put(QStringLiteral("Params"), QStringLiteral("NameApt"), QStringLiteral("Аптека"), {});
    put(QStringLiteral("O'Section"), QStringLiteral("Empty"), QStringLiteral("_"), {});
    // The rows go in against the name order, Width before Align and, above, Params before
    // O'Section. The expected lists therefore hold only if the window sorts them.
    put(QStringLiteral("Grid"), QStringLiteral("Width"), QStringLiteral("80"), 5);
    put(QStringLiteral("Grid"), QStringLiteral("Align"), QStringLiteral("1"), 5);
    put(QStringLiteral("Main"), QStringLiteral("Tab"), QStringLiteral("3"), 5);

    TFormParams form(*dm);
    // Stops the test here, since the lines below call child() on this pointer.
    ASSERT_NE(form.globalRoot(), nullptr);
    EXPECT_EQ(children(form.globalRoot()), (QStringList{QStringLiteral("O'Section"), QStringLiteral("Params")}));
    EXPECT_EQ(children(form.globalRoot()->child(0)), QStringList{QStringLiteral("Empty = _")});
    EXPECT_EQ(children(form.globalRoot()->child(1)), QStringList{QStringLiteral("NameApt = Аптека")});
    ASSERT_EQ(children(form.usersRoot()), QStringList{QStringLiteral("Кассир")});
    QTreeWidgetItem* user = form.usersRoot()->child(0);
    EXPECT_EQ(children(user), (QStringList{QStringLiteral("Grid"), QStringLiteral("Main")}));
    EXPECT_EQ(children(user->child(0)), (QStringList{QStringLiteral("Align = 1"), QStringLiteral("Width = 80")}));
}

TEST_F(ParamsBrowser, DatabaseErrorPassesOutAndTheCursorIsReset)
{
    dm->disconnect();
    EXPECT_THROW(TFormParams form(*dm), std::exception);
    // When a constructor throws, the destructor of that class does not run, so ~TFormParams cannot
    // be what puts the cursor back. The busy cursor has to be undone on the way out of the
    // constructor itself.
    EXPECT_EQ(kit::ui::screenCursor(), Qt::ArrowCursor);
}

// Pictures of the log-in window and the splash, for a look by eye.
TEST_F(RegistryPlace, PicturesOfTheLogInWindowAndTheSplash)
{
    const QString dir = (testpaths::binaryDir() + QStringLiteral("/artifacts"));
    // QImage::save() does not create folders, so the path must exist before the first picture.
    QDir().mkpath(dir);
    // Stored before the log-in window is built, because the selected name is checked straight
    // after the constructor.
    dm->saveParam(QStringLiteral("Params"), QStringLiteral("LastUser"), QStringLiteral("1"));
    TFormLogin login(*dm);
    EXPECT_EQ(login.selectedUserName(), QStringLiteral("Администратор"));
    login.show();
    // grab() renders the widget itself, so other windows on the screen do not get into the
    // picture.
    const QImage loginPicture = login.grab().toImage();
    EXPECT_FALSE(loginPicture.isNull());
    EXPECT_TRUE(loginPicture.save(dir + QStringLiteral("/login.png")));
    login.hide();

    TfrmDBOpening splash(QStringLiteral("3.0.2"), QStringLiteral("Аптека №1"));
    splash.show();
    // Progress and status are set ahead of grab(), which keeps what the widget paints at that
    // moment.
    splash.setProgress(4, 10);
    splash.setStatus(QStringLiteral("Подключение к базе данных..."));
    const QImage splashPicture = splash.grab().toImage();
    EXPECT_FALSE(splashPicture.isNull());
    EXPECT_TRUE(splashPicture.save(dir + QStringLiteral("/splash.png")));
}

} // namespace
