// The main window against a real database: tabs, the progress protocol, the status line, the
// use counters and the group bar, the toolbar and its settings, closing.
#include "test_paths.h"
#include "shell/FormMenuSetting.h"
#include "shell/FormToolBarSetting.h"
#include "shell/FormVisualConfig.h"
#include "shell/GroupBar.h"
#include "core/ProgramSettings.h"
#include "shell/UConfigForm.h"
#include "shell/UMainForm.h"
#include "core/UnitDM.h"
#include "shell/FullUpdateLauncher.h"
#include "exchange/ConnectionLog.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/text/codepage.h"
#include "kit/ui/prompt.h"

#include "../db/db_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QPushButton>

#include <gtest/gtest.h>

namespace fakeforms {

// Windows of other modules as the main window sees them: a class name, a caption, a show
// handler and a close query.
class TestForm : public kit::ui::Form {
    Q_OBJECT
public:
    // A window without content that counts how often it was shown and can be told to refuse
    // closing.
    explicit TestForm(QWidget* parent = nullptr) : kit::ui::Form(parent) {}
    // Raised each time the show handler runs, also when an open window is merely activated again.
    int shows = 0;
    // While set, the close query answers no, like a document with unsaved changes.
    bool refuse = false;
    // The document or sheet id the window was opened with, copied from the arguments by factory.
    int id = 0;
    bool canClose() override { return !refuse; }

protected:
    void onShow() override { ++shows; }
};

// Adds no behaviour. Q_OBJECT gives the class a meta-object of its own, and the inherited
// constructor lets factory create it with an owner.
class TFormInvoice : public TestForm {
    Q_OBJECT
public:
    using TestForm::TestForm;
};

class TfrmRashodNaklad : public TestForm {
    Q_OBJECT
public:
    using TestForm::TestForm;
};

class TfrmPriceListGroup : public TestForm {
    Q_OBJECT
public:
    using TestForm::TestForm;
};

class TfrmNakladList : public TestForm {
    Q_OBJECT
public:
    using TestForm::TestForm;
};

class TfrmInventarization : public TestForm {
    Q_OBJECT
public:
    using TestForm::TestForm;
};

// Unlike its neighbours it also keeps which of two things it was opened for: a price group or a
// distributor.
class TFormPriceList : public TestForm {
    Q_OBJECT
public:
    using TestForm::TestForm;
    int groupId = 0;
    int distribId = 0;
};

} // namespace fakeforms

namespace {

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Makes a creator for one window class. The caption is captured by value because the creator is
// stored and called long after the argument is gone.
template <class F>
FormFactory factory(const QString& caption)
{
    return [caption](TfrmMain&, const FormArgs& args) -> kit::ui::Form* {
        // The new window belongs to the owner passed in, so nothing here deletes it.
        auto* f = new F(args.owner);
        f->setCaption(caption);
        f->id = args.id;
        // Only TFormPriceList has these two fields. With an ordinary if, the branch would have to
        // compile for the other classes too, and would not.
        if constexpr (std::is_same_v<F, fakeforms::TFormPriceList>) {
            f->groupId = args.groupId;
            f->distribId = args.distribId;
        }
        return f;
    };
}

// Gives each test its own database file, a data module connected to it and a set of window
// services. Tests change the data or the services first and then call window(), so that creation
// of the main window sees the changes.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test name becomes part of the name of the database copy, so tests do not write into
        // one another's file.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString copy = dbtest::copyOfCreatedDatabase(QStringLiteral("main_") + QString::fromLatin1(info->name()));
        QFile::copy(copy, dir.filePath(QStringLiteral("velmora.fdb")));
        // QFile::copy carries over the permissions of the source, so a read-only original would
        // leave a database that cannot be written.
        QFile::setPermissions(dir.filePath(QStringLiteral("velmora.fdb")), QFile::ReadOwner | QFile::WriteOwner);
        dm = std::make_unique<TDM>(cmd, dir.path());
        // With these callbacks replaced, no question or error box can hold up a run, and a request
        // to terminate does not end the test process.
        dm->ui().askYesNo = [](const QString&) { return false; };
        dm->ui().showError = [](const QString&) {};
        dm->ui().terminate = [] {};
        dm->InstallationKey = 5;
        dm->connect();
        dm->UserID = 1;
        dm->UserName = u("Провизор");
        // Without a default storage the main window warns on creation and opens the settings,
        // which would get in the way of each test that is about something else.
        dm->ExecSQL(u("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, DEFAULT_STORAGE) VALUES (1000, 'Склад', 1)"));

        // The services are one object for the whole process; the copy lets TearDown undo what this
        // method and the test itself put in.
        saved = mainWindowServices();
        MainWindowServices& s = mainWindowServices();
        // The keys are plain class names without the namespace, the same names that FindFormTab is
        // asked for.
        s.forms[QStringLiteral("TFormInvoice")] = factory<fakeforms::TFormInvoice>(u("Приходная накладная"));
        s.forms[QStringLiteral("TfrmRashodNaklad")] = factory<fakeforms::TfrmRashodNaklad>(u("Расходная накладная"));
        s.forms[QStringLiteral("TfrmPriceListGroup")] = factory<fakeforms::TfrmPriceListGroup>(u("Текущий заказ"));
        s.forms[QStringLiteral("TfrmNakladList")] = factory<fakeforms::TfrmNakladList>(u("Список документов"));
        s.forms[QStringLiteral("TFormPriceList")] = factory<fakeforms::TFormPriceList>(u("Прайс-лист"));
    }

    void TearDown() override
    {
        // The window goes first, while the services and the data module it was built on still
        // exist.
        main.reset();
        // Also drops the callbacks that a test put in, which capture local variables of its
        // finished body.
        mainWindowServices() = saved;
    }

    // Creates the window on the first call and then returns the same one. After main.reset() the
    // next call builds a new window, which is how a test lets it see services that were changed
    // meanwhile.
    TfrmMain& window()
    {
        if (!main) {
            main = std::make_unique<TfrmMain>(*dm);
            main->resize(1024, 700);
        }
        return *main;
    }

    QString param(const QString& section, const QString& key)
    {
        return dm->getParam(section, key, QStringLiteral("<none>"));
    }

    // Declared before the data module and therefore destroyed after it: the folder is removed only
    // once the database in it has been let go.
    QTemporaryDir dir;
    CommandLineList cmd{QStringList{QStringLiteral("test")}};
    std::unique_ptr<TDM> dm;
    MainWindowServices saved;
    // Stands in for the user. answer queues replies to message boxes, drive queues a function that
    // handles a dialog while it is open, and log keeps the boxes that were shown.
    kit::ui::ScriptedPrompt prompt{true};
    std::unique_ptr<TfrmMain> main;
};

// --- progress protocol and status line -----------------------------------------------------

TEST_F(MainWindow, OrderTotalShowsAtStartWithTheDecimalComma)
{
    // A stored current order (ZAKAZ_ID 0) of 2 x 40.50 + 1 x 9.99; a sent line does not count.
    dm->ExecSQL(u("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, COUNT_ZAKAZ, PRICE_ZAKAZ) VALUES (1, 0, 2, 40.50)"));
    dm->ExecSQL(u("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, COUNT_ZAKAZ, PRICE_ZAKAZ) VALUES (2, 0, 1, 9.99)"));
    dm->ExecSQL(u("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, COUNT_ZAKAZ, PRICE_ZAKAZ) VALUES (3, 17, 5, 1.00)"));
    // The lines are in the table before the window exists, so its creation has to work out the sum
    // itself.
    TfrmMain& w = window();
    // 2 x 40.50 + 9.99 = 90.99; the line of order 17, worth 5.00, is left out.
    EXPECT_EQ(w.orderSumText(), u("Сумма заказа: 90,99"));
    dm->ExecSQL(u("DELETE FROM TBL_ZAKAZ_TOVARS WHERE ID = 2"));
    // The line was deleted with plain SQL, so the total is worked out anew by an explicit call,
    // and the shown text follows.
    dm->SumZakaz();
    EXPECT_EQ(w.orderSumText(), u("Сумма заказа: 81,00"));
}

TEST_F(MainWindow, ProgressProtocolFollowsItsKinds)
{
    TfrmMain& w = window();
    // Kinds 1 to 4 on an empty protocol change nothing.
    for (int kind : {1, 2, 3, 4})
        w.LogProgress(u("x"), kind, 3, 1);
    EXPECT_EQ(w.protocolRowCount(), 0);

    // One call of LogProgress, followed by what the last protocol row must show after it.
    struct Step {
        const char* text;
        int kind, total, position;
        const char* action;
        const char* status;
        int picture;
    };
    // Kind 0 starts a row, 1 ends it well and 2 ends it with an error, each with a standard word
    // when the text is empty. Kind 3 shows a counter, " 2 из 3" for total 3 and position 2, or the
    // bare text when the total is 0. Kind 4 renames the action and keeps the status. An unknown
    // kind such as 9 changes nothing.
    const Step steps[] = {
        {"Прайс-листы", 0, 0, 0, "Прайс-листы", "", 0},
        {"", 3, 3, 2, "Прайс-листы", " 2 из 3", 0},
        {"Распаковка", 3, 0, 5, "Прайс-листы", "Распаковка", 0},
        {"Прайс-листы поставщиков", 4, 0, 0, "Прайс-листы поставщиков", "Распаковка", 0},
        {"", 1, 0, 0, "Прайс-листы поставщиков", "Выполнено", 1},
        {"Реестр", 0, 0, 0, "Реестр", "", 0},
        {"", 2, 0, 0, "Реестр", "Ошибка", 2},
        {"Накладные", 0, 0, 0, "Накладные", "", 0},
        {"Нет новых", 1, 0, 0, "Накладные", "Нет новых", 1},
        {"Нет связи", 2, 0, 0, "Накладные", "Нет связи", 2},
        {"ничего", 9, 0, 0, "Накладные", "Нет связи", 2},
    };
    int rows = 0;
    for (const Step& s : steps) {
        // Set anew before each step, so the check at the end of the loop shows whether this very
        // step touched the bar: kind 1 returns it to 0, the others leave 40.
        w.ProgressBar->setValue(40);
        w.LogProgress(u(s.text), s.kind, s.total, s.position);
        rows += s.kind == 0 ? 1 : 0;
        SCOPED_TRACE(s.text);
        // The checks below index the last row, so a wrong row count has to end the test here.
        ASSERT_EQ(w.protocolRowCount(), rows);
        EXPECT_EQ(w.protocolAction(rows - 1), u(s.action));
        EXPECT_EQ(w.protocolStatus(rows - 1), u(s.status));
        EXPECT_EQ(w.protocolPicture(rows - 1), s.picture);
        EXPECT_EQ(w.ProgressBar->value(), s.kind == 1 ? 0 : 40);
    }
}

// What a full update writes when some steps are not in the program, one fails and a later one
// counts: the steps not built share one neutral row, a failed row never turns "Выполнено", and
// counters stay off finished rows.
TEST_F(MainWindow, ProtocolKeepsFailuresAndNeutralRowsAndCountersInTheirPlace)
{
    TfrmMain& w = window();
    struct Step {
        const char* text;
        int kind, total, position;
        int rows;   // protocol rows after the step
        const char* action;   // of the last row
        const char* status;
        int picture;
    };
    // The first unavailable step opens a neutral row with its name put after a common heading, and
    // "Справочник" joins that row instead of adding one. Errors, completion and counters then
    // bounce off it. "Отправка" comes in between, so "Печатные формы" gets a new neutral row, the
    // fourth. On "Прайс-листы" the failure text survives both a completion and a counter.
    const Step steps[] = {
        {"Реклама: недоступно в этой версии программы", 0, 0, 0, 1, "Недоступно в этой версии программы: Реклама", "пропущено", 3},
        {"", 2, 0, 0, 1, "Недоступно в этой версии программы: Реклама", "пропущено", 3},
        {"Справочник: недоступно в этой версии программы", 0, 0, 0, 1,
         "Недоступно в этой версии программы: Реклама, Справочник", "пропущено", 3},
        {"", 2, 0, 0, 1, "Недоступно в этой версии программы: Реклама, Справочник", "пропущено", 3},
        {"", 1, 0, 0, 1, "Недоступно в этой версии программы: Реклама, Справочник", "пропущено", 3},
        {"", 3, 4, 1, 1, "Недоступно в этой версии программы: Реклама, Справочник", "пропущено", 3},
        {"Прайс-листы", 0, 0, 0, 2, "Прайс-листы", "", 0},
        {"Нет связи с сервером", 2, 0, 0, 2, "Прайс-листы", "Нет связи с сервером", 2},
        {"", 1, 0, 0, 2, "Прайс-листы", "Нет связи с сервером", 2},
        {"", 3, 3, 1, 2, "Прайс-листы", "Нет связи с сервером", 2},
        {"Отправка", 0, 0, 0, 3, "Отправка", "", 0},
        {"", 1, 0, 0, 3, "Отправка", "Выполнено", 1},
        {"", 3, 3, 2, 3, "Отправка", "Выполнено", 1},
        {"Печатные формы: недоступно в этой версии программы", 0, 0, 0, 4,
         "Недоступно в этой версии программы: Печатные формы", "пропущено", 3},
    };
    for (const Step& s : steps) {
        w.LogProgress(u(s.text), s.kind, s.total, s.position);
        // Several steps have an empty text, so the kind is added to tell them apart in a failure
        // message.
        SCOPED_TRACE(std::string(s.text) + " kind " + std::to_string(s.kind));
        ASSERT_EQ(w.protocolRowCount(), s.rows);
        EXPECT_EQ(w.protocolAction(s.rows - 1), u(s.action));
        EXPECT_EQ(w.protocolStatus(s.rows - 1), u(s.status));
        EXPECT_EQ(w.protocolPicture(s.rows - 1), s.picture);
    }
}

TEST_F(MainWindow, TheExchangeProtocolShowsTheLastRowsAndTheConnectionLog)
{
    TfrmMain& w = window();
    ConnectionLog::instance().addInetLog(QStringLiteral("POP3: connection refused"));
    w.LogProgress(u("Проверка почты"), 0, 0, 0);
    w.LogProgress(u("при подключении к почтовому серверу"), 2, 0, 0);
    QStringList rows;
    QString log;
    // The function is queued now and runs while the dialog is open; execute below returns only
    // after the dialog was closed, so both results are filled by then.
    prompt.drive([&](QDialog& d) {
        auto* tree = d.findChild<QTreeWidget*>(QStringLiteral("ProtocolRows"));
        // The search by object name can return null; the loop then adds no rows and the comparison
        // below fails instead of the test crashing.
        for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
            rows << tree->topLevelItem(i)->text(0) + u("|") + tree->topLevelItem(i)->text(1);
        if (auto* text = d.findChild<QPlainTextEdit*>(QStringLiteral("ConnectionLog")))
            log = text->toPlainText();
        d.reject();
    });
    EXPECT_TRUE(w.action(QStringLiteral("ActInfoList"))->execute());
    EXPECT_EQ(rows, QStringList{u("Проверка почты|при подключении к почтовому серверу")});
    EXPECT_TRUE(log.contains(QStringLiteral("POP3: connection refused")));
}

// The program has no help that F1 opens: the status line never promises it (it said "Для получения
// справки нажмите F1" and F1 did nothing).
TEST_F(MainWindow, StatusLinePromisesNoHelpAndStampsProtocolLinesInTestMode)
{
    TfrmMain& w = window();
    EXPECT_TRUE(w.TestMode);
    EXPECT_FALSE(w.statusText().contains(u("F1")));
    w.SetStatus(u("Загрузка"));
    EXPECT_EQ(w.statusText(), u("Загрузка"));
    // The first text goes to the status line, here clearing it, and the second only to the
    // protocol of status lines.
    w.SetStatus(QString(), u("Список аптек:"));
    EXPECT_EQ(w.statusText(), QString());
    ASSERT_EQ(w.statusProtocol().size(), 1);
    EXPECT_TRUE(w.statusProtocol().last().endsWith(u(" : Список аптек:")));
    // The full length is checked, 11 characters for the stamp and 13 for the text, so nothing else
    // can stand in the line.
    EXPECT_EQ(w.statusProtocol().last().size(), QStringLiteral("hh:mm:ss : ").size() + u("Список аптек:").size());
}

TEST_F(MainWindow, ProgressPanelTakesOverTheWorkingArea)
{
    TfrmMain& w = window();
    // Children of a window that is not shown never count as visible, so the visibility checks
    // below need it on screen.
    w.show();
    w.ShowProgressPanel();
    w.LogProgress(u("Загрузка прайс-листов"), lpNewRow);
    w.LogProgress(QString(), lpDone);
    w.LogProgress(u("Загрузка реестра"), lpNewRow);
    // The total comes before the position: step 4 of 10.
    w.LogProgress(QString(), lpCounter, 10, 4);
    EXPECT_TRUE(w.progressPanelShown());
    // The menu and the toolbar are switched off as a whole, so no command can be started from them
    // while the panel is up.
    EXPECT_FALSE(w.menuBar()->isEnabled());
    EXPECT_FALSE(w.toolBar()->isEnabled());
    EXPECT_FALSE(w.groupBar()->isVisible());
    EXPECT_FALSE(w.PageControlForms->isVisible());

    const QString folder = (testpaths::binaryDir() + QStringLiteral("/artifacts"));
    QDir().mkpath(folder);
    EXPECT_TRUE(w.grab().save(folder + QStringLiteral("/main_window_progress_panel.png")));

    w.HideProgressPanel();
    EXPECT_FALSE(w.progressPanelShown());
    EXPECT_TRUE(w.menuBar()->isEnabled());
    EXPECT_TRUE(w.toolBar()->isEnabled());
    // Hiding the panel has to undo each part of the takeover; a part forgotten there would leave
    // the program unusable.
    EXPECT_TRUE(w.PageControlForms->isVisible());
    // A new panel starts with an empty protocol.
    w.ShowProgressPanel();
    EXPECT_EQ(w.protocolRowCount(), 0);
    w.HideProgressPanel();
}

// "Отмена" under the protocol is there only while the running operation offers it; a click asks
// once and cannot be clicked again; a new offer starts without the old request.
TEST_F(MainWindow, CancelUnderTheProtocolIsOfferedAndAsksOnce)
{
    TfrmMain& w = window();
    w.show();
    w.ShowProgressPanel();
    QPushButton* cancel = w.cancelButton();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), u("Отмена"));
    EXPECT_FALSE(cancel->isVisible());
    w.OfferCancel(true);
    ASSERT_TRUE(cancel->isVisible());
    EXPECT_FALSE(w.cancelRequested());
    cancel->click();
    // The click leaves a mark that is read through cancelRequested; the panel and the button stay
    // in place.
    EXPECT_TRUE(w.cancelRequested());
    EXPECT_FALSE(cancel->isEnabled());
    // Withdrawing the offer hides the button, although the request made before is still on record
    // until the next offer.
    w.OfferCancel(false);
    EXPECT_FALSE(cancel->isVisible());
    w.OfferCancel(true);
    EXPECT_FALSE(w.cancelRequested());
    EXPECT_TRUE(cancel->isEnabled());
    w.OfferCancel(false);
    w.HideProgressPanel();
}

TEST_F(MainWindow, DatabaseActivityShowsAtOnceAndIdleOnlyWhenTheTimerFires)
{
    TfrmMain& w = window();
    w.show();
    // A single query reports reading and then idle. The display still says 2, since the idle
    // report only starts the timer.
    dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_PROG_PARAMS"));  // read, then idle
    EXPECT_EQ(w.dbActivityShown(), 2);
    EXPECT_TRUE(w.TimerDBState->isActive());
    w.SetDbActivity(1);
    EXPECT_EQ(w.dbActivityShown(), 1);
    // Idle does not clear the display by itself; a short query would otherwise flash by unseen.
    w.SetDbActivity(0);
    EXPECT_EQ(w.dbActivityShown(), 1);
    // Fires the signal without waiting for the interval. QTimer's timeout is a private signal, so
    // code outside the timer cannot emit it directly, but a call by name works.
    QMetaObject::invokeMethod(w.TimerDBState, "timeout");
    EXPECT_EQ(w.dbActivityShown(), 0);
    // A hidden window shows nothing.
    w.hide();
    w.SetDbActivity(2);
    EXPECT_EQ(w.dbActivityShown(), 0);
}

TEST_F(MainWindow, MessageBoxesGoThroughThePromptService)
{
    TfrmMain& w = window();
    // Drops anything logged while the window was created, so that the positions below start at 0.
    prompt.clearLog();
    w.ShowInfo(u("Готово"));
    // The replies are used up in order: the first question gets Yes, the second No.
    prompt.answer(kit::ui::Button::Yes).answer(kit::ui::Button::No);
    EXPECT_TRUE(w.AskYesNo(u("Продолжить?")));
    EXPECT_FALSE(w.AskYesNo(u("Продолжить?")));
    ASSERT_EQ(prompt.log().size(), 3);
    EXPECT_EQ(prompt.log()[0].icon, kit::ui::Icon::Information);
    EXPECT_EQ(prompt.log()[1].icon, kit::ui::Icon::Question);
    EXPECT_EQ(prompt.log()[1].buttons, kit::ui::Buttons(kit::ui::Button::Yes | kit::ui::Button::No));
}

// --- tabs -----------------------------------------------------------------------------------

TEST_F(MainWindow, OpeningAWindowTwiceActivatesItsTabAndRunsTheShowHandlerAgain)
{
    TfrmMain& w = window();
    w.show();
    kit::ui::Action* current = w.action(QStringLiteral("ActCurrentZakaz"));
    ASSERT_TRUE(current->execute());
    // The desktop always takes tab 0, so one open window makes a count of 2.
    ASSERT_EQ(w.PageControlForms->count(), 2);
    auto* form = qobject_cast<fakeforms::TestForm*>(w.FindFormTab(QStringLiteral("TfrmPriceListGroup"), false, -1));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->shows, 1);
    EXPECT_EQ(w.PageControlForms->tabText(1), u("Текущий заказ"));

    // Goes back to the desktop first; otherwise the second run could not show that it switches
    // tabs.
    w.PageControlForms->setCurrentIndex(0);
    ASSERT_TRUE(current->execute());
    EXPECT_EQ(w.PageControlForms->count(), 2);
    EXPECT_EQ(w.PageControlForms->currentIndex(), 1);
    // The window was kept and its show handler ran once more, which gives an open window the
    // chance to refresh itself.
    EXPECT_EQ(form->shows, 2);
    EXPECT_EQ(w.CountFormTabs(QStringLiteral("TfrmPriceListGroup")), 1);
}

TEST_F(MainWindow, ASavedNewDocumentRenamesItsTab)
{
    TfrmMain& w = window();
    // The caption passed here names only the tab. The false asks for the outgoing kind of
    // document.
    kit::ui::Form* doc = w.OpenInvoice(12, u("Новая расходная накладная"), false);
    ASSERT_NE(doc, nullptr);
    QTabWidget* tabs = w.PageControlForms;
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), u("Новая расходная накладная"));
    EXPECT_EQ(doc->caption(), u("Расходная накладная"));   // the window keeps its own caption
    // A caption set after opening does reach the tab, so a document can replace the "new" title
    // once it has a number.
    doc->setCaption(u("Расходная накладная №12"));
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), u("Расходная накладная №12"));
}

TEST_F(MainWindow, IncomingAndOutgoingDocumentsWithOneIdAreTwoTabs)
{
    TfrmMain& w = window();
    w.show();
    // The last argument picks the window class: true opens TFormInvoice, false TfrmRashodNaklad.
    kit::ui::Form* in = w.OpenInvoice(7, u("Приход № 7"), true);
    kit::ui::Form* out = w.OpenInvoice(7, u("Расход № 7"), false);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(in, out);
    ASSERT_EQ(w.PageControlForms->count(), 3);
    EXPECT_EQ(w.PageControlForms->tabText(1), u("Приход № 7"));
    // Both tabs have the tag 7, so the tag alone does not identify a window; its class has to
    // match as well.
    EXPECT_EQ(w.tabTag(1), 7);
    EXPECT_EQ(w.tabTag(2), 7);
    // Only the active tab shows its close button.
    EXPECT_TRUE(w.PageControlForms->tabBar()->tabButton(1, QTabBar::RightSide)->isHidden());
    EXPECT_FALSE(w.PageControlForms->tabBar()->tabButton(2, QTabBar::RightSide)->isHidden());
    // The window keeps its own caption; the tab shows the one it was opened with.
    EXPECT_EQ(in->caption(), u("Приходная накладная"));
    // The cast holds because the creators registered in SetUp make nothing but TestForm
    // descendants.
    EXPECT_EQ(static_cast<fakeforms::TestForm*>(in)->id, 7);
    // Opening the incoming one again gives the same window.
    EXPECT_EQ(w.OpenInvoice(7, u("Приход № 7"), true), in);
    // Opening it again also brought its tab to the front, from position 2 back to 1.
    EXPECT_EQ(w.PageControlForms->currentIndex(), 1);
    EXPECT_EQ(w.PageControlForms->count(), 3);
}

TEST_F(MainWindow, PriceListsOfAGroupAndOfADistributorWithOneIdAreTwoTabs)
{
    TfrmMain& w = window();
    w.show();
    w.OpenPriceGroupWindow(5);
    w.OpenDistributorPriceWindow(5);
    ASSERT_EQ(w.PageControlForms->count(), 3);
    // A group's tag is its id minus 1000000 and a distributor's is its id plus 1000000. With id 5
    // that gives -999995 and 1000005, so the two never share a tab although the window class is
    // the same.
    EXPECT_EQ(w.tabTag(1), -999995);
    EXPECT_EQ(w.tabTag(2), 1000005);
    auto* group = static_cast<fakeforms::TFormPriceList*>(w.tabForm(1));
    auto* distrib = static_cast<fakeforms::TFormPriceList*>(w.tabForm(2));
    EXPECT_EQ(group->groupId, 5);
    EXPECT_EQ(group->distribId, 0);
    // The window's own tag tells the two uses apart: 71 for a group, 70 for a distributor.
    EXPECT_EQ(group->tag(), 71);
    EXPECT_EQ(distrib->distribId, 5);
    EXPECT_EQ(distrib->groupId, 0);
    EXPECT_EQ(distrib->tag(), 70);
    w.OpenPriceGroupWindow(5);
    EXPECT_EQ(w.PageControlForms->count(), 3);
}

TEST_F(MainWindow, ARefusingTabStopsClosingAndKeepsTheProgramOpen)
{
    TfrmMain& w = window();
    w.show();
    w.OpenInvoice(1, u("Документ 1"), true);
    auto* refusing = static_cast<fakeforms::TestForm*>(w.OpenInvoice(2, u("Документ 2"), true));
    // QPointer turns null when the window is deleted, which shows that closing really frees it.
    QPointer<kit::ui::Form> last = w.OpenInvoice(3, u("Документ 3"), true);
    refusing->refuse = true;

    // Tabs are closed from the last to the first. Document 3 goes, document 2 refuses and stops
    // the run, and document 1 is not asked.
    EXPECT_FALSE(w.CloseAllTabs());
    EXPECT_TRUE(last.isNull());  // the tab after the refusing one was closed and freed
    // The desktop, document 1 and the refusing document 2.
    ASSERT_EQ(w.PageControlForms->count(), 3);
    EXPECT_EQ(w.tabTag(1), 1);
    EXPECT_EQ(w.tabTag(2), 2);

    // The program does not close while a window refuses: its unsaved edit stays.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.PageControlForms->count(), 3);
    // Nor does "Выход", with or without the tray: the window stays in sight with the refusing
    // document, never a program running on with no window.
    for (bool tray : {false, true}) {
        // With the tray setting on, a close normally just hides the window, so both settings are
        // tried against the refusing tab.
        w.settings().setCheck(QStringLiteral("Params"), u("Сворачивать программу в трей"), tray);
        w.action(QStringLiteral("ActExit"))->execute();
        EXPECT_TRUE(w.isVisible()) << "tray " << tray;
        EXPECT_EQ(w.PageControlForms->count(), 3);
    }
    // Switched off again, since with the tray setting on the close below would hide the window and
    // return false.
    w.settings().setCheck(QStringLiteral("Params"), u("Сворачивать программу в трей"), false);

    refusing->refuse = false;
    EXPECT_TRUE(w.close());
    EXPECT_EQ(w.PageControlForms->count(), 1);
    // Closing has stored this value, but a plain read does not find it; the read with the flags
    // false and true does.
    EXPECT_EQ(param(QStringLiteral("VisualConfig"), QStringLiteral("ToolBar")), QStringLiteral("<none>"));
    EXPECT_EQ(dm->getParam(QStringLiteral("VisualConfig"), QStringLiteral("ToolBar"), QString(), false, true),
              QStringLiteral("1"));
}

TEST_F(MainWindow, WithMinimizeToTrayTheCloseButtonOnlyHidesAndExitEnds)
{
    TfrmMain& w = window();
    w.settings().setCheck(QStringLiteral("Params"), u("Сворачивать программу в трей"), true);
    w.show();
    // close returns false because the window refused the event and merely hid itself behind the
    // tray icon.
    EXPECT_FALSE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.trayIcon()->isVisible());
    w.show();
    QPointer<kit::ui::Form> open = w.OpenInvoice(4, u("Документ 4"), true);
    // The same setting is still on, yet this command closes for real: the document is freed and
    // the icon goes away.
    ASSERT_TRUE(w.action(QStringLiteral("ActExit"))->execute());
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(open.isNull());
    EXPECT_EQ(w.PageControlForms->count(), 1);
    EXPECT_FALSE(w.trayIcon()->isVisible());  // the real close ends the program
}

TEST_F(MainWindow, TheDesktopTabCannotBeClosed)
{
    TfrmMain& w = window();
    EXPECT_EQ(w.PageControlForms->tabText(0), u("Рабочий стол"));
    // Refused by position: tab 0 is the desktop, whatever else is open.
    EXPECT_FALSE(w.CloseTab(0));
    EXPECT_EQ(w.PageControlForms->tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    // Counts as success with the desktop still there, so callers can take true to mean that no
    // window refused.
    EXPECT_TRUE(w.CloseAllTabs());
    EXPECT_EQ(w.PageControlForms->count(), 1);
}

TEST_F(MainWindow, MailCleanUpAtCloseTakesDefaultsForEmptySettings)
{
    // Five letters on either side of the limits: folder 1 with 20 and 5 days, folder 4, the bin,
    // with 40 and 20 days, and a parked one of 90 days.
    dm->ExecSQL(u("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_SAVED) VALUES (1, 1, 0, DATEADD(-20 DAY TO CURRENT_TIMESTAMP))"));
    dm->ExecSQL(u("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_SAVED) VALUES (2, 1, 0, DATEADD(-5 DAY TO CURRENT_TIMESTAMP))"));
    dm->ExecSQL(u("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_SAVED) VALUES (3, 4, 0, DATEADD(-40 DAY TO CURRENT_TIMESTAMP))"));
    dm->ExecSQL(u("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_SAVED) VALUES (4, 4, 0, DATEADD(-20 DAY TO CURRENT_TIMESTAMP))"));
    dm->ExecSQL(u("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_SAVED) VALUES (5, 1, 1, DATEADD(-90 DAY TO CURRENT_TIMESTAMP))"));
    TfrmMain& w = window();
    // One limit is empty and the other a single blank; both must fall back to the defaults instead
    // of failing as numbers.
    w.settings().setValue(QStringLiteral("Params"), QStringLiteral("MoveToRecycled"), QString());
    w.settings().setValue(QStringLiteral("Params"), QStringLiteral("MoveFromRecycled"), QStringLiteral(" "));
    w.show();
    prompt.clearLog();
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(prompt.log().isEmpty());  // no error box at exit
    auto folder = [&](int id) {
        const kit::fb::Value v = dm->QueryValue(QStringLiteral("SELECT EML_FOLDER FROM TBL_EML_LIST WHERE ID = :ID"),
                                                {{QStringLiteral("ID"), id}});
        // A letter that is gone gives a null value, reported as -1, which is no folder number.
        return v.isNull() ? -1 : v.asInt();
    };
    EXPECT_EQ(folder(1), 4);   // older than 10 days: to the bin
    EXPECT_EQ(folder(2), 1);
    EXPECT_EQ(folder(3), -1);  // in the bin for more than 30 days: deleted
    // 20 days is past the limit for moving but not past the 30 days the bin allows, so this letter
    // stays.
    EXPECT_EQ(folder(4), 4);
    EXPECT_EQ(folder(5), 1);   // parked mail stays
}

// --- actions, use counters, group bar ---------------------------------------------------------

TEST_F(MainWindow, OnlyActionsWithAPositiveTagAreCounted)
{
    TfrmMain& w = window();
    w.show();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(w.action(QStringLiteral("ActCurrentZakaz"))->execute());
    // These two run as well, but have no positive tag, so the checks below find no counter for
    // them.
    ASSERT_TRUE(w.action(QStringLiteral("ActDocs"))->execute());
    ASSERT_TRUE(w.action(QStringLiteral("ActTools"))->execute());
    // The counter is written as text under the action's name while the program runs, not only when
    // it closes.
    EXPECT_EQ(param(QStringLiteral("ActionExecute"), QStringLiteral("ActCurrentZakaz")), QStringLiteral("3"));
    EXPECT_EQ(param(QStringLiteral("ActionExecute"), QStringLiteral("ActDocs")), QStringLiteral("<none>"));
    EXPECT_EQ(param(QStringLiteral("ActionExecute"), QStringLiteral("ActTools")), QStringLiteral("<none>"));
    // A disabled action neither runs nor counts.
    EXPECT_FALSE(w.action(QStringLiteral("ActSendOrder"))->execute());
    EXPECT_EQ(param(QStringLiteral("ActionExecute"), QStringLiteral("ActSendOrder")), QStringLiteral("<none>"));
}

TEST_F(MainWindow, ActionsOfWindowsNotInTheProgramAreDisabled)
{
    TfrmMain& w = window();
    // The fixture registers five window classes and no exchange, so the commands that need
    // something else must be off.
    for (const char* name : {"ActLoadPrice", "ActSendOrder", "ActDiscount", "ActionUsers",
                             "ActParamsRegistry", "ActReestrPrices", "ActLoadPoints", "ActionGoods"})
        EXPECT_FALSE(w.action(QString::fromLatin1(name))->isEnabled()) << name;
    for (const char* name : {"ActExit", "ActAbout", "ActSetting", "ActCurrentZakaz", "ActDocs", "ActSelectedPrice",
                             "ActGroupToolsSetting", "ActTools", "ActGroopTools", "ActInfoList"})
        EXPECT_TRUE(w.action(QString::fromLatin1(name))->isEnabled()) << name;
    EXPECT_FALSE(w.action(QStringLiteral("ActNewZakaz"))->isVisible());
    EXPECT_EQ(w.action(QStringLiteral("ActExit"))->shortcut(), QKeySequence(QStringLiteral("Alt+X")));
    EXPECT_EQ(w.action(QStringLiteral("ActGroopTools"))->shortcut(), QKeySequence(Qt::Key_F11));
    // Tags are unique apart from the six commands with tag 0 ("Закупы по товарам" among them).
    QMap<int, int> tags;
    // Counts how many actions hold each tag.
    for (kit::ui::Action* a : w.actions().actions())
        ++tags[a->tag()];
    EXPECT_EQ(tags.value(0), 6);
    // The toolbar setting stores buttons as tags, so two actions with one tag could not be told
    // apart there.
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        if (it.key() != 0) {
            EXPECT_EQ(it.value(), 1) << it.key();
        }
    }
}

TEST_F(MainWindow, ModuleWindowsRegisteredLaterRun)
{
    int shown = 0;
    // Registered before the first call of window(), because an action is enabled according to what
    // is registered when the window is built.
    mainWindowServices().forms[QStringLiteral("TFormUserList")] = [&](TfrmMain&, const FormArgs& args) {
        // This window has its class name only in the registry key; a bare TestForm is enough for
        // it.
        auto* f = new fakeforms::TestForm(args.owner);
        ++shown;
        return f;
    };
    TfrmMain& w = window();
    ASSERT_TRUE(w.action(QStringLiteral("ActionUsers"))->isEnabled());
    // Unlike the windows that open in tabs, this one runs as a dialog, so the queued function has
    // to close it or execute would not return.
    prompt.drive([](QDialog& d) { d.accept(); });
    EXPECT_TRUE(w.action(QStringLiteral("ActionUsers"))->execute());
    EXPECT_EQ(shown, 1);
}

TEST_F(MainWindow, InventoryOpensTheChosenSheetAndNothingWithoutOk)
{
    // Captured by reference, so one registered service first plays a cancel and, after the
    // assignment below, a choice of sheet 12.
    std::optional<int> chosen;
    mainWindowServices().chooseInventorySheet = [&](TfrmMain&) { return chosen; };
    mainWindowServices().forms[QStringLiteral("TfrmInventarization")] = factory<fakeforms::TfrmInventarization>(u("Инвентаризация"));
    TfrmMain& w = window();
    w.show();
    // The command itself succeeds even when nothing was chosen; only the tab count tells the
    // difference.
    ASSERT_TRUE(w.action(QStringLiteral("ActInventory"))->execute());
    EXPECT_EQ(w.PageControlForms->count(), 1);
    chosen = 12;
    ASSERT_TRUE(w.action(QStringLiteral("ActInventory"))->execute());
    // Run twice with the same sheet on purpose: the second run must find the open tab.
    ASSERT_TRUE(w.action(QStringLiteral("ActInventory"))->execute());
    ASSERT_EQ(w.PageControlForms->count(), 2);
    EXPECT_EQ(w.tabTag(1), 12);
    EXPECT_EQ(static_cast<fakeforms::TestForm*>(w.tabForm(1))->id, 12);
}

TEST_F(MainWindow, FrequentGroupShowsTheTopSixAndHidesWhenEmpty)
{
    // In VisualConfig 2 means shown, 1 hidden and 3 shown in part. Here the group is switched on,
    // so only its lack of items can hide it.
    dm->saveParam(QStringLiteral("VisualConfig"), u("Часто используемые"), QStringLiteral("2"), true);
    TfrmMain& w = window();
    GroupBarGroup* used = w.groupBar()->group(u("Часто используемые"));
    ASSERT_NE(used, nullptr);
    EXPECT_FALSE(used->visible);
    EXPECT_TRUE(used->items.isEmpty());

    // Eight counters for six places. Sorted downwards they are 30, 12, 9, 7, 5 and 3, so the 2 of
    // ActReestrPrices and the 1 of ActSendOrder drop out. "Vanished" belongs to no action but
    // keeps its place.
    const QList<QPair<const char*, int>> counts = {{"ActAbout", 3},        {"ActCurrentZakaz", 12}, {"ActShowArhive", 7},
                                                   {"ActSendOrder", 1},    {"ActBrakList", 9},      {"ActReestrPrices", 2},
                                                   {"ActShowPriceInfo", 30}, {"Vanished", 5}};
    for (const auto& [name, n] : counts)
        dm->saveParam(QStringLiteral("ActionExecute"), QString::fromLatin1(name), QString::number(n));
    // The counters were written behind the window's back, so the group has to be filled again.
    w.FillFrequentActions();
    EXPECT_TRUE(used->visible);
    QStringList names;
    // An item without an action is marked with "?" and its caption, which here is the stored name.
    for (const GroupBarItem& item : used->items)
        names << (item.action ? item.action->name() : QStringLiteral("?") + item.caption);
    EXPECT_EQ(names, (QStringList{"ActShowPriceInfo", "ActCurrentZakaz", "ActBrakList", "ActShowArhive", "?Vanished",
                                  "ActAbout"}));
}

TEST_F(MainWindow, FrequentGroupIsHiddenForANewUser)
{
    // A counter exists, but no VisualConfig value was stored for the group, and then the group
    // stays hidden.
    dm->saveParam(QStringLiteral("ActionExecute"), QStringLiteral("ActAbout"), QStringLiteral("4"));
    TfrmMain& w = window();
    EXPECT_FALSE(w.groupBar()->group(u("Часто используемые"))->visible);
}

TEST_F(MainWindow, PriceGroupBarListsGroupsThenDistributors)
{
    // Clears the groups so that the expected list can be complete.
    dm->ExecSQL(u("DELETE FROM TBL_GROUP_PRICES"));
    dm->ExecSQL(u("INSERT INTO TBL_GROUP_PRICES (ID, NAME_GROUP, DEFAULT_GROUP) VALUES (1, 'Все', 0)"));
    dm->ExecSQL(u("INSERT INTO TBL_GROUP_PRICES (ID, NAME_GROUP, DEFAULT_GROUP) VALUES (2, 'Основная', 1)"));
    dm->ExecSQL(u("INSERT INTO TBL_DISTRIBS (ID, NAME_DISTRIB, COUNT_POSITION_IN_PRICE) VALUES (10, 'Фарм-Юг', 100)"));
    dm->ExecSQL(u("INSERT INTO TBL_DISTRIBS (ID, NAME_DISTRIB, COUNT_POSITION_IN_PRICE) VALUES (11, 'Аптекснаб', 5)"));
    // A distributor with no positions in its price list is left out of the bar.
    dm->ExecSQL(u("INSERT INTO TBL_DISTRIBS (ID, NAME_DISTRIB, COUNT_POSITION_IN_PRICE) VALUES (12, 'Пусто', 0)"));
    TfrmMain& w = window();
    w.show();
    GroupBarGroup* prices = w.groupBar()->group(u("Прайс-листы"));
    QStringList captions;
    // Writes each item as caption/tag/kind, where kind 1 is a group, 2 a distributor and 0 the
    // separator.
    for (const GroupBarItem& item : prices->items)
        captions << item.caption + QLatin1Char('/') + QString::number(item.tag) + QLatin1Char('/') + QString::number(item.kind);
    // The default group stands first although its id is higher. The distributors follow the
    // separator in name order, so id 11 comes before id 10.
    EXPECT_EQ(captions, (QStringList{u("Основная/2/1"), u("Все/1/1"), u("-/0/0"), u("Аптекснаб/11/2"), u("Фарм-Юг/10/2")}));
    EXPECT_TRUE(prices->items[0].selected);
    EXPECT_EQ(w.action(QStringLiteral("ActSelectedPrice"))->caption(), u("Основная"));

    // "Основной прайс-лист" opens the default group's window.
    ASSERT_TRUE(w.action(QStringLiteral("ActSelectedPrice"))->execute());
    // The default group has id 2, moved into the range for groups.
    EXPECT_EQ(w.tabTag(w.PageControlForms->currentIndex()), 2 - 1000000);
    // A distributor's item opens that distributor's price list.
    ASSERT_TRUE(w.groupBar()->clickItem(u("Прайс-листы"), 4));
    // Item 4 is "Фарм-Юг" with id 10, since the separator at position 2 counts as an item too.
    EXPECT_EQ(w.tabTag(w.PageControlForms->currentIndex()), 1000010);

    // Without the distributors' list the groups stay.
    dm->saveParam(QStringLiteral("VisualConfig"), u("Прайс-листы\\Список поставщиков"), QStringLiteral("1"), true);
    // The stored choice takes effect only when the bar is built again; the group object stays the
    // same and just gets new items.
    w.BuildPriceGroupBar();
    // Both groups and the separator remain.
    EXPECT_EQ(prices->items.size(), 3);
}

TEST_F(MainWindow, ReportGroupHoldsReportActionsAndEnabledReports)
{
    dm->ExecSQL(u("INSERT INTO TBL_REPORTS (ID, NAME, ENABLE) VALUES (3, 'Продажи за день', 1)"));
    // A report with ENABLE 0 must not appear.
    dm->ExecSQL(u("INSERT INTO TBL_REPORTS (ID, NAME, ENABLE) VALUES (4, 'Старый', 0)"));
    TfrmMain& w = window();
    QStringList captions;
    // shownCaption gives the text as the user sees it, with "-" for a separator and the action's
    // caption where an item runs an action.
    for (const GroupBarItem& item : w.groupBar()->group(u("Отчеты"))->items)
        captions << item.shownCaption();
    EXPECT_EQ(captions, (QStringList{u("Отчет по браку"), u("Отчет по кодеинсодержащим"), u("-"), u("Продажи за день")}));
}

TEST_F(MainWindow, GroupBarSettingsHideGroupsAndItems)
{
    TfrmMain& w = window();
    // The dialog is made but not run; its tree is changed directly and saveAndClose does the
    // storing.
    TFormVisualConfig dialog(*w.groupBar(), *dm);
    QTreeWidgetItem* stock = dialog.node(u("Склад"));
    ASSERT_NE(stock, nullptr);
    // With its last child off, the group as a whole is stored as hidden.
    for (int i = 0; i < stock->childCount(); ++i)
        stock->child(i)->setCheckState(0, Qt::Unchecked);
    dialog.node(u("Заказ\\Архив заказов"))->setCheckState(0, Qt::Unchecked);
    dialog.node(u("Прайс-листы\\Список поставщиков"))->setCheckState(0, Qt::Unchecked);
    // The command that opens the dialog stays checked.
    QTreeWidgetItem* fixed = dialog.node(u("Параметры\\Настройка панели быстрого доступа"));
    // The dialog puts the check mark back, since hiding this command would take away the way to
    // undo the choice.
    fixed->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(fixed->checkState(0), Qt::Checked);
    dialog.saveAndClose();

    auto vc = [&](const QString& key) { return dm->getParam(QStringLiteral("VisualConfig"), key, QString(), false, true); };
    // A group with everything off is stored as 1 and one with some items off as 3; a single item
    // is 1 when hidden and 2 when shown.
    EXPECT_EQ(vc(u("Склад")), QStringLiteral("1"));
    EXPECT_EQ(vc(u("Заказ")), QStringLiteral("3"));
    EXPECT_EQ(vc(u("Заказ\\Архив заказов")), QStringLiteral("1"));
    EXPECT_EQ(vc(u("Заказ\\Текущий заказ")), QStringLiteral("2"));
    // Nobody touched this group: it was hidden for the new user, and the dialog stores what it
    // shows.
    EXPECT_EQ(vc(u("Часто используемые")), QStringLiteral("1"));

    // The bar reads the stored values when it is rebuilt.
    w.BuildGroupBar();
    EXPECT_FALSE(w.groupBar()->group(u("Склад"))->visible);
    GroupBarGroup* order = w.groupBar()->group(u("Заказ"));
    EXPECT_TRUE(order->visible);
    for (const GroupBarItem& item : order->items) {
        // Separators have no choice of their own, so they are passed over.
        if (!item.isSeparator()) {
            EXPECT_EQ(item.visible, item.shownCaption() != u("Архив заказов")) << item.shownCaption().toStdString();
        }
    }

    // The choice is shown again when the dialog reopens.
    TFormVisualConfig again(*w.groupBar(), *dm);
    EXPECT_EQ(again.node(u("Прайс-листы\\Список поставщиков"))->checkState(0), Qt::Unchecked);
    EXPECT_EQ(again.node(u("Прайс-листы\\Группы прайс-листов"))->checkState(0), Qt::Checked);
    // One child is off and the other on, which gives the parent the half-checked state.
    EXPECT_EQ(again.node(u("Прайс-листы"))->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(again.node(u("Заказ\\Архив заказов"))->checkState(0), Qt::Unchecked);
}

// --- toolbar ---------------------------------------------------------------------------------

TEST(ToolBarSetting, TokensAreReadFromTheRightUpToTheFirstZero)
{
    struct Case {
        const char* setting;
        QList<int> toolbar;
        QList<int> dialog;
    };
    // The toolbar reads from the right and stops at the first 0; the dialog reads from the left,
    // stops there too and puts each token in front. So "5;0;7;" gives 7 to the toolbar and 5 to
    // the dialog, while text without a 0 gives both the same order. A token such as "x" stops the
    // reading like a 0, and blanks around a number are ignored.
    const Case cases[] = {
        {"-16;-1;14;18;-1;21;20;-1;2;4;1;-1;11;10;-10;",
         {-10, 10, 11, -1, 1, 4, 2, -1, 20, 21, -1, 18, 14, -1, -16},
         {-10, 10, 11, -1, 1, 4, 2, -1, 20, 21, -1, 18, 14, -1, -16}},
        {"5;0;7;", {7}, {5}},
        {"", {}, {}},
        {"3;x;4;", {4}, {3}},
        {"3;4", {3}, {4, 3}},  // the last token has no ";": the toolbar does not read it
        {"3; 4 ;", {4, 3}, {4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(toolBarTags(QString::fromLatin1(c.setting)), c.toolbar);
        EXPECT_EQ(toolBarDialogTags(QString::fromLatin1(c.setting)), c.dialog);
    }
    // Writing turns the order round and ends each token with ";", which makes the toolbar read
    // back the same list, last token included.
    EXPECT_EQ(toolBarSetting({-10, 10, -1, -16}), QStringLiteral("-16;-1;10;-10;"));
}

TEST_F(MainWindow, DefaultToolBarHasElevenButtonsAndFourSeparators)
{
    TfrmMain& w = window();
    const QList<int> items = w.toolBarItems();
    // Negative tags belong to real actions, such as -16 for "Выход"; only -1 is a separator.
    EXPECT_EQ(items, (QList<int>{-10, 10, 11, -1, 1, 4, 2, -1, 20, 21, -1, 18, 14, -1, -16}));
    EXPECT_EQ(items.count(-1), 4);
    // Each button is named "tb" plus the name of its action. The pattern leaves out the button Qt
    // itself puts into a toolbar for items that do not fit.
    const QList<QToolButton*> buttons = w.toolBar()->findChildren<QToolButton*>(QRegularExpression(QStringLiteral("^tb")));
    ASSERT_EQ(buttons.size(), 11);
    auto* update = w.toolBar()->findChild<QToolButton*>(QStringLiteral("tbActLoadPrice"));
    ASSERT_NE(update, nullptr);
    // The trailing blank is part of the button's text.
    EXPECT_EQ(update->text(), u("Обновить "));
    EXPECT_NE(update->menu(), nullptr);
    EXPECT_EQ(update->height(), 54);
    EXPECT_EQ(update->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(update->iconSize(), QSize(32, 32));
    // The caption is under the icon already, so there is no hint; the style without text has one
    // instead.
    EXPECT_TRUE(update->toolTip().isEmpty());
    EXPECT_FALSE(update->isEnabled());  // the full update is not part of the program yet
}

TEST_F(MainWindow, ToolBarStyleTwoWithSmallIconsGivesSmallButtonsWithHints)
{
    dm->saveParam(QStringLiteral("Params"), QStringLiteral("ToolBarStyle"), QStringLiteral("2"));
    dm->saveParam(QStringLiteral("Params"), QStringLiteral("ToolBarIconSize"), QStringLiteral("1"));
    // Read from the right up to the 0, this leaves only tag 19, the "О программе..." button.
    dm->saveParam(QStringLiteral("Params"), QStringLiteral("ToolBarBootons"), QStringLiteral("5;0;19;"));
    TfrmMain& w = window();
    EXPECT_EQ(w.toolBarItems(), QList<int>{19});
    auto* about = w.toolBar()->findChild<QToolButton*>(QStringLiteral("tbActAbout"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->size(), QSize(22, 20));
    EXPECT_TRUE(about->text().isEmpty());
    // With no text on the button, the hint is the only place for the caption.
    EXPECT_EQ(about->toolTip(), u("О программе..."));
}

TEST_F(MainWindow, QuickAccessDialogStaysUsableWhileTheOtherWindowsAreBlocked)
{
    TfrmMain& w = window();
    w.show();
    // Any second window of the program will do; it shows how the dialog treats windows other than
    // its own.
    QWidget other;
    other.show();
    // Both start with the opposite of the expected value, so the test fails if the function never
    // runs.
    bool dialogEnabled = false, otherEnabled = true;
    QString shown;
    prompt.drive([&](QDialog& d) {
        shown = QString::fromLatin1(d.metaObject()->className());
        dialogEnabled = d.isEnabled();
        otherEnabled = other.isEnabled();
        d.reject();
    });
    w.action(QStringLiteral("ActGroupToolsSetting"))->trigger();
    EXPECT_EQ(shown, QStringLiteral("TFormVisualConfig"));
    EXPECT_TRUE(dialogEnabled);  // its "Отмена" and Esc work
    EXPECT_FALSE(otherEnabled);
    EXPECT_TRUE(w.isEnabled());
    // The block must be lifted after the dialog, for the main window and for the others alike.
    EXPECT_TRUE(other.isEnabled());
    // No queued function is left over, so the dialog did open.
    EXPECT_EQ(prompt.pending(), 0);
}

TEST_F(MainWindow, RightClickOnTheMenuBarOpensTheToolBarMenuAndItsSettings)
{
    TfrmMain& w = window();
    w.show();
    QStringList seen;
    QString opened;
    prompt.drive([&](QDialog& d) {
        opened = QString::fromLatin1(d.metaObject()->className());
        d.reject();
    });
    // Any popup that opens records its items and, when it offers the settings, runs them.
    QTimer closer;
    // The menu runs its own event loop, in which the code after sendEvent has to wait. A timer
    // still fires there and can look at the popup from inside.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // The timer goes on firing before the menu opens and while the dialog is up; then there is
        // nothing to do.
        if (!popup)
            return;
        QAction* setting = nullptr;
        for (QAction* a : popup->actions()) {
            seen << a->text();
            if (a->text() == u("Настройка..."))
                setting = a;
        }
        // The menu is closed before the command runs, so that the dialog does not open under a
        // popup that holds the input.
        popup->close();
        if (setting)
            setting->trigger();
    });
    closer.start(5);
    QMenuBar* bar = w.menuBar();
    // A point close to the right edge, beyond the last menu title, where a click hits the bar
    // itself.
    const QPoint at(bar->width() - 5, bar->height() / 2);
    // The press (where the platform asks for a context menu) opens nothing of its own.
    QContextMenuEvent context(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
    QApplication::sendEvent(bar, &context);
    EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char('|')).toStdString();
    // The release of the right button is what opens the menu. The popup is dealt with during
    // sendEvent, so the checks can follow directly.
    QMouseEvent release(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &release);
    EXPECT_EQ(seen, (QStringList{u("Панель инструментов"), u("Настройка...")}));
    EXPECT_EQ(opened, QStringLiteral("TFormToolBarSetting"));
}

TEST_F(MainWindow, ToolBarDialogMovesAButtonToTheLeftAndStoresIt)
{
    TfrmMain& w = window();
    TFormToolBarSetting dialog(w.actions(), *dm);
    QListWidget* right = dialog.rightList();
    // The default toolbar in full: eleven buttons and four separators.
    ASSERT_EQ(right->count(), 15);
    EXPECT_EQ(right->item(0)->text(), u("Обновить"));
    EXPECT_EQ(right->item(3)->text(), TFormToolBarSetting::SeparatorCaption);
    EXPECT_EQ(dialog.styleBox()->currentIndex(), 0);
    EXPECT_TRUE(dialog.largeIcons()->isChecked());

    // Moves the last entry, number 14, in front of the first.
    dialog.dropRightOnRight(14, 0);  // "Выход" to the top
    // A left item dropped on a right item is inserted before it.
    dialog.dropLeftOnRight(0, 1);
    // Entry 0 of the left list is the separator, now standing between "Выход" and "Обновить".
    EXPECT_EQ(dialog.rightValues().mid(0, 3), (QList<int>{-16, -1, -10}));
    // Dropping it back on the left takes that separator out again, so the stored text below has
    // only the original four.
    dialog.dropRightOnLeft(1);
    dialog.smallIcons()->setChecked(true);
    dialog.styleBox()->setCurrentIndex(1);
    dialog.saveAndClose();
    // The right list written backwards: "Выход" with -16 is first in the list and so last in the
    // text.
    EXPECT_EQ(param(QStringLiteral("Params"), QStringLiteral("ToolBarBootons")),
              QStringLiteral("-1;14;18;-1;21;20;-1;2;4;1;-1;11;10;-10;-16;"));
    EXPECT_EQ(param(QStringLiteral("Params"), QStringLiteral("ToolBarStyle")), QStringLiteral("1"));
    EXPECT_EQ(param(QStringLiteral("Params"), QStringLiteral("ToolBarIconSize")), QStringLiteral("1"));
    // Saving stores the setting; the toolbar takes it up when it is built again.
    w.BuildToolBar();
    EXPECT_EQ(w.toolBarItems().first(), -16);
    auto* exitButton = w.toolBar()->findChild<QToolButton*>(QStringLiteral("tbActExit"));
    ASSERT_NE(exitButton, nullptr);
    EXPECT_EQ(exitButton->height(), 22);
}

TEST_F(MainWindow, ToolBarDialogResetsToDefaultsOnlyAfterYes)
{
    dm->saveParam(QStringLiteral("Params"), QStringLiteral("ToolBarBootons"), QStringLiteral("5;0;7;"));
    dm->saveParam(QStringLiteral("Params"), QStringLiteral("ToolBarStyle"), QStringLiteral("2"));
    TfrmMain& w = window();
    TFormToolBarSetting dialog(w.actions(), *dm);
    // The dialog reads from the left up to the 0 and gets 5, where the toolbar would get 7.
    EXPECT_EQ(dialog.rightValues(), QList<int>{5});
    // The first reset is declined, so the list must stay as it was.
    prompt.answer(kit::ui::Button::No);
    dialog.resetSettings();
    EXPECT_EQ(dialog.rightValues(), QList<int>{5});
    prompt.answer(kit::ui::Button::Yes);
    dialog.resetSettings();
    // Back to the fifteen default entries, in the dialog only.
    EXPECT_EQ(dialog.rightValues().size(), 15);
    EXPECT_EQ(dialog.styleBox()->currentIndex(), 0);
    EXPECT_TRUE(dialog.largeIcons()->isChecked());
    // Nothing stored until OK.
    EXPECT_EQ(param(QStringLiteral("Params"), QStringLiteral("ToolBarBootons")), QStringLiteral("5;0;7;"));
}

// --- menu layout, points list, creation ------------------------------------------------------

TEST(MenuLayoutFile, RoundTripsAndRefusesOtherBytes)
{
    MenuLayout layout;
    layout.menus << MenuLayout::Menu{u("Файл"), {QStringLiteral("ActExit")}}
                 << MenuLayout::Menu{u("Справка"), {QStringLiteral("ActAbout"), QStringLiteral("-")}};
    const QByteArray bytes = encodeMenuLayout(layout);
    // The decoder returns an optional; comparing it with the layout fails also when it is empty.
    EXPECT_EQ(decodeMenuLayout(bytes), layout);
    EXPECT_FALSE(decodeMenuLayout(QByteArray()).has_value());
    EXPECT_FALSE(decodeMenuLayout("garbage that is not a layout").has_value());
    // A file cut short by three bytes must be refused as a whole, not read as far as it goes.
    EXPECT_FALSE(decodeMenuLayout(bytes.left(bytes.size() - 3)).has_value());
}

TEST_F(MainWindow, MenuLayoutIsLoadedFromToolbarsBinAndBadFilesAreIgnored)
{
    MenuLayout layout;
    layout.menus << MenuLayout::Menu{u("Главное"), {QStringLiteral("ActAbout"), QStringLiteral("-"), QStringLiteral("ActExit")}};
    // The folder is the one the data module was created with, where the window looks for the file.
    QFile file(QDir(dir.path()).filePath(QStringLiteral("toolbars.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encodeMenuLayout(layout));
    file.close();
    {
        // Made locally instead of through window(), so that it is gone at the end of the block and
        // the next window reads the file anew.
        TfrmMain w(*dm);
        EXPECT_EQ(w.menuLayout(), layout);
        ASSERT_EQ(w.menuBar()->actions().size(), 1);
        EXPECT_EQ(w.menuBar()->actions()[0]->text(), u("Главное"));
    }
    // Opening for writing empties the file, so nothing of the valid layout remains.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("broken");
    file.close();
    TfrmMain w(*dm);
    EXPECT_EQ(w.menuLayout(), TfrmMain::defaultMenuLayout());
    ASSERT_EQ(w.menuBar()->actions().size(), 7);
    EXPECT_EQ(w.menuBar()->actions()[0]->text(), u("Файл"));
    // The built-in "Сервис" reaches the administrator's windows without customising the menu.
    QStringList service;
    // Menu 5 of the built-in layout, checked by name just below.
    for (QAction* a : w.menuBar()->actions()[5]->menu()->actions())
        service << a->text();
    EXPECT_EQ(w.menuBar()->actions()[5]->text(), u("Сервис"));
    EXPECT_TRUE(service.contains(u("Пользователи"))) << service.join(u'|').toStdString();
    EXPECT_TRUE(service.contains(u("Редактор отчетов"))) << service.join(u'|').toStdString();
}

TEST_F(MainWindow, MenuSettingChangesTheMenuAndWritesToolbarsBin)
{
    TfrmMain& w = window();
    prompt.drive([](QDialog& d) {
        // The cast holds because the command run below opens this very dialog.
        auto& dialog = static_cast<TFormMenuSetting&>(d);
        dialog.menus()->setCurrentRow(6);  // "Справка"
        dialog.items()->setCurrentRow(2);  // "О программе..."
        // Moves "О программе..." two places up, to the top of its menu.
        dialog.moveSelected(-2);
        // The command is looked up by its caption, so the test does not depend on its place in the
        // list of available ones.
        for (int i = 0; i < dialog.available()->count(); ++i)
            if (dialog.available()->item(i)->text() == u("Пользователи"))
                dialog.available()->setCurrentRow(i);
        dialog.addSelected();
        dialog.addSeparator();
        dialog.accept();
    });
    ASSERT_TRUE(w.action(QStringLiteral("ActSettingsMenu"))->execute());
    const QStringList help = w.menuLayout().menus[6].items;
    // New entries go in after the selected one: the move put ActAbout first, ActionUsers follows
    // it, the separator follows that, and the two older entries come last.
    EXPECT_EQ(help, (QStringList{"ActAbout", "ActionUsers", "-", "ActInfoList", "RemoteDesk"}));
    QFile file(QDir(dir.path()).filePath(QStringLiteral("toolbars.bin")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file and the layout in memory must agree, or the next start would show another menu.
    EXPECT_EQ(decodeMenuLayout(file.readAll()), w.menuLayout());
    QMenu* helpMenu = w.menuBar()->actions()[6]->menu();
    ASSERT_NE(helpMenu, nullptr);
    // The open window has rebuilt its menu as well, without a restart.
    EXPECT_EQ(helpMenu->actions()[0]->text(), u("О программе..."));
    EXPECT_TRUE(helpMenu->actions()[2]->isSeparator());
}

TEST(PointCodes, ListingNamesPointsAndDistributors)
{
    const QString xml = u("<?xml version=\"1.0\" encoding=\"Windows-1251\"?><Root>"
                          "<PointList><12><Name>Аптека 1</Name><Addr>ул. Мира</Addr></12><13><Name>Аптека 2</Name></13></PointList>"
                          "<PointCodes><D1 point_id=\"12\">A-100</D1><D2 point_id=\"0\">K-7</D2><D3 point_id=\"13\">  </D3></PointCodes>"
                          "</Root>");
    // The text is passed as bytes in the encoding that its header declares. The function turns the
    // element name, such as D1, into the distributor's name.
    const QStringList lines = pointCodesListing(kit::toCp1251(xml), [](const QString& code) {
        return code == QLatin1String("D1") ? u("Фарм-Юг") : u("Аптекснаб");
    });
    // point_id 12 is replaced by the name of that point, and 0 stands for no point, so the line
    // speaks of the client. The code of D3 is only blanks and gives no line.
    EXPECT_EQ(lines, (QStringList{u("Список аптек:"), u("Аптека 1"), u("Аптека 2"), QString(), u("Список кодов аптек:"),
                                  u("Код точки \"Аптека 1\" по поставщику Фарм-Юг - A-100"),
                                  u("Код клиента по поставщику Аптекснаб - K-7"), QString(),
                                  u("Настроить список аптек можно в меню - \"Настройки системы\" - \"Данные аптеки\""),
                                  QString(),
                                  u("Установить коды можно в разделе \"Настройки системы\" - \"Параметры поставщиков\"")}));
}

TEST_F(MainWindow, LoadingPointsShowsTheListingToTheUser)
{
    mainWindowServices().fetchPointCodes = []() -> std::optional<QByteArray> {
        return kit::toCp1251(u("<Root><PointList><12><Name>Аптека 1</Name></12></PointList></Root>"));
    };
    TfrmMain& w = window();
    w.show();
    prompt.clearLog();
    ASSERT_TRUE(w.action(QStringLiteral("ActLoadPoints"))->execute());
    // The panel was up while the list was fetched and must be gone before the user works on.
    EXPECT_FALSE(w.progressPanelShown());
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_TRUE(prompt.log()[0].text.startsWith(u("Список аптек:\nАптека 1\n")));
    // The listing also goes line by line into the protocol of status lines, so its last line is
    // the last one there.
    EXPECT_TRUE(w.statusProtocol().last().endsWith(u("\"Параметры поставщиков\"")));

    // A failed connection shows nothing more and hides the panel; an error hides it too.
    mainWindowServices().fetchPointCodes = {};
    // The next call of window() builds a new window with the service set below.
    main.reset();
    mainWindowServices().fetchPointCodes = []() -> std::optional<QByteArray> { throw std::runtime_error("сбой"); };
    TfrmMain& again = window();
    // The exception passes through execute to the caller, and the panel is taken down on the way.
    EXPECT_THROW(again.action(QStringLiteral("ActLoadPoints"))->execute(), std::runtime_error);
    EXPECT_FALSE(again.progressPanelShown());
}

TEST_F(MainWindow, MissingDefaultStorageWarnsAndOpensTheStoragesPage)
{
    // Takes away the default storage that SetUp put in.
    dm->ExecSQL(u("UPDATE TBL_TORG_POINTS SET DEFAULT_STORAGE = 0"));
    // The start-up splash (always on top) steps aside while the settings window is open.
    QWidget splash(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    splash.show();
    SettingPage shownPage = SettingPage::None;
    bool splashHidden = false;
    // Queued before window() is called, because the settings dialog already opens while the main
    // window is being created.
    prompt.drive([&](QDialog& d) {
        shownPage = static_cast<TfrmConfig&>(d).currentPage();
        splashHidden = splash.isHidden();
        d.reject();
    });
    prompt.clearLog();
    TfrmMain& w = window();
    // More than one entry is required, and the ones after the warning are left open; clearing the
    // log just before makes the warning entry 0.
    ASSERT_GE(prompt.log().size(), 2);
    EXPECT_EQ(prompt.log()[0].icon, kit::ui::Icon::Warning);
    EXPECT_EQ(prompt.log()[0].text, u("Не указан склад по умолчанию, для корректной работы программы, установите склад "
                                      "по умолчанию."));
    EXPECT_EQ(shownPage, SettingPage::Storages);
    EXPECT_EQ(w.PageControlForms->count(), 1);
    EXPECT_TRUE(splashHidden);
    // The splash comes back once the settings window is closed.
    EXPECT_TRUE(splash.isVisible());
}

TEST_F(MainWindow, CaptionAndSubfoldersAtCreation)
{
    dm->saveParam(QStringLiteral("Params"), QStringLiteral("NameApt"), u("Аптека №5"));
    TfrmMain& w = window();
    for (const char* sub : {"Scripts", "Forms", "Brak", "Tmp"})
        EXPECT_TRUE(QDir(dir.filePath(QString::fromLatin1(sub))).exists()) << sub;
    // Until the window is shown it has this fixed title; showing it brings the program's title
    // with the pharmacy name.
    EXPECT_EQ(w.windowTitle(), u("Выбор режима работы"));
    w.show();
    EXPECT_EQ(w.windowTitle(), kit::ui::applicationTitle() + u(". Аптека №5"));   // no exchange yet
    // Closing the settings window rebuilds the desktop; the caption stays the program's, with
    // the name the settings now hold.
    w.settings().setValue(QStringLiteral("Params"), QStringLiteral("NameApt"), u("Аптека №6"));
    // Emitting the signal by hand takes the place of opening and closing the settings window.
    emit w.frmConfig()->closed();
    EXPECT_EQ(w.windowTitle(), kit::ui::applicationTitle() + u(". Аптека №6"));
    // Written straight to the database, so the caption can pick it up only when it is built again.
    dm->saveParam(QStringLiteral("Params"), QStringLiteral("Last_Connected_Time"), u("12.12.2026 10:15:00"));
    emit w.frmConfig()->closed();
    EXPECT_EQ(w.windowTitle(), kit::ui::applicationTitle() + u(". Аптека №6. 12.12.2026 10:15:00"));
}

// --- exchange commands ------------------------------------------------------------------------

TEST_F(MainWindow, ExchangeCommandsAreOfferedOnlyWhenTheProgramHasThem)
{
    {
        TfrmMain& w = window();
        // With no exchange service there is no launcher either, so code that uses it has to expect
        // null.
        EXPECT_EQ(w.updateLauncher(), nullptr);
        EXPECT_FALSE(w.action(QStringLiteral("ActLoadPrice"))->isEnabled());
        EXPECT_FALSE(w.action(QStringLiteral("ActSendOrder"))->isEnabled());
        EXPECT_FALSE(w.updateMenuPrices()->isEnabled());
        EXPECT_FALSE(w.updateMenuInvoices()->isEnabled());
        EXPECT_FALSE(w.action(QStringLiteral("ActLoadDefectura"))->isEnabled());
    }
    // The commands are decided when the window is built, so the services set below need a new one.
    main.reset();

    // A server nobody answers: "Обновить отказы поставщиков" then shows nothing and stores nothing.
    ConnectEnvironment env;
    env.addressing = [] {
        ServerAddressSettings a;
        a.lookupServer = a.defaultHost = QStringLiteral("127.0.0.1:1");
        return a;
    };
    env.db = &dm->DBVelmora;
    TransportHooks quiet;
    // Waiting is replaced by nothing, so attempts to reach the dead address do not slow the test.
    quiet.sleep = [](int) {};
    quiet.log = [](const QString&) {};
    // The hooks hold for the whole process, which is why they are set back to empty after the
    // command has run.
    SetTransportHooks(quiet);
    TmdConnect exchange{env};
    TfrmMain* made = nullptr;
    mainWindowServices().exchange = [&](TfrmMain& m) {
        made = &m;
        return &exchange;
    };
    mainWindowServices().showSendOrderWindow = [](TfrmMain&) { return 0; };
    TfrmMain& w = window();
    // The service is asked for the exchange by the very window that is being created.
    EXPECT_EQ(made, &w);
    ASSERT_NE(w.updateLauncher(), nullptr);
    EXPECT_TRUE(w.action(QStringLiteral("ActLoadPrice"))->isEnabled());
    EXPECT_TRUE(w.action(QStringLiteral("ActSendOrder"))->isEnabled());
    EXPECT_TRUE(w.updateMenuPrices()->isEnabled());
    // The invoice-list steps are not part of the program: "Накладные" stays off.
    EXPECT_FALSE(w.updateMenuInvoices()->isEnabled());
    // Still disabled: the clearing dialog is not part of the program.
    EXPECT_FALSE(w.action(QStringLiteral("ActClearCurrOrder"))->isEnabled());
    ASSERT_TRUE(w.action(QStringLiteral("ActLoadDefectura"))->isEnabled());
    EXPECT_TRUE(w.action(QStringLiteral("ActLoadDefectura"))->execute());
    // The command ran without a connection; the table must still be empty, not half filled.
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURA")).asInt64(), 0);
    SetTransportHooks({});

    // Before any input the idle timer does not run; input arms it with the configured
    // minutes, read anew each time.
    QTimer* timer = w.updateLauncher()->TimerProgDelay;
    EXPECT_FALSE(timer->isActive());
    w.settings().setInteger(QStringLiteral("Params"), u("Время неактивности пользователя"), 3);
    emit w.userActive();
    EXPECT_TRUE(timer->isActive());
    // The setting is in minutes and the timer in milliseconds: 3 gives 180000.
    EXPECT_EQ(timer->interval(), 3 * 60000);
    w.settings().setInteger(QStringLiteral("Params"), u("Время неактивности пользователя"), 7);
    emit w.userActive();
    // The second input finds the timer running and still has to take the new value, 420000.
    EXPECT_EQ(timer->interval(), 7 * 60000);
}

TEST_F(MainWindow, ClearingTheCurrentOrderRunsTheChosenOption)
{
    // No service for choosing what to clear is registered yet, so the command is off.
    EXPECT_FALSE(window().action(QStringLiteral("ActClearCurrOrder"))->isEnabled());
    main.reset();

    // Three lines alike in distributor, goods, maker and point; only the id differs, which makes
    // them duplicates of one another.
    for (int id : {1, 2, 3})
        dm->ExecSQL(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, "
                                   "COUNT_ZAKAZ, PRICE_ZAKAZ, ID_IN_PRICE_LIST) VALUES (:ID, 0, 1, 10, 20, 1000, 2, 5, 77)"),
                    {{QStringLiteral("ID"), id}});
    // Shared with the service by reference: empty plays a cancel, and later assignments play the
    // two options.
    std::optional<ClearOrderChoice> choice;
    int asked = 0, reloads = 0;
    mainWindowServices().chooseClearOrder = [&](TfrmMain&) {
        ++asked;
        return choice;
    };
    mainWindowServices().reloadCurrentOrder = [&] { ++reloads; };
    TfrmMain& w = window();
    kit::ui::Action* clear = w.action(QStringLiteral("ActClearCurrOrder"));
    ASSERT_TRUE(clear->isEnabled());
    // Lists the order number of each line by id, so one text shows where all three lines have
    // gone.
    auto zakazIds = [&] {
        QStringList ids;
        auto ds = dm->OpenQuery(QStringLiteral("SELECT ZAKAZ_ID FROM TBL_ZAKAZ_TOVARS ORDER BY ID"));
        while (ds->next())
            ids << QString::number(ds->field(0).asInt());
        return ids.join(u',');
    };

    // Cancelled: nothing changes, nothing is reloaded.
    clear->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(zakazIds(), QStringLiteral("0,0,0"));

    // Duplicates with the archive setting on: the smallest id stays, the others are held.
    w.settings().setCheck(QStringLiteral("Params"), u("При удалении заказа сохранять его в архиве"), true);
    choice = ClearOrderChoice{ClearOrderChoice::Duplicates, {}};
    clear->trigger();
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(zakazIds(), QStringLiteral("0,-1,-1"));

    // The whole order.
    choice = ClearOrderChoice{ClearOrderChoice::Whole, {}};
    clear->trigger();
    EXPECT_EQ(reloads, 2);
    EXPECT_EQ(zakazIds(), QStringLiteral("-2,-1,-1"));
}

TEST_F(MainWindow, SavingTheCurrentOrderIsOfferedWhileItHasLinesAndCallsTheScript)
{
    EXPECT_FALSE(window().action(QStringLiteral("ActionSaveCurrOrder"))->isEnabled());
    main.reset();

    QStringList calls;
    mainWindowServices().runScriptProcedure = [&](const QString& name, int argument) {
        // Keeps the name and the argument of the script call as one text.
        calls << QStringLiteral("%1 %2").arg(name).arg(argument);
    };
    TfrmMain& w = window();
    kit::ui::Action* save = w.action(QStringLiteral("ActionSaveCurrOrder"));
    EXPECT_FALSE(save->isEnabled());   // the current order is empty
    dm->ExecSQL(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, COUNT_ZAKAZ, PRICE_ZAKAZ) VALUES (1, 0, 1, 5)"));
    // The line was added with plain SQL; working out the sum is also the moment when the command
    // is switched on or off.
    dm->SumZakaz();
    ASSERT_TRUE(save->isEnabled());
    save->trigger();
    // The argument 0 is the order number that lines of the current order have in the table.
    EXPECT_EQ(calls, QStringList{QStringLiteral("OnSaveOrder 0")});
    // Moves the line out of the current order, as archiving it would, so that after the next sum
    // the command is off again.
    dm->ExecSQL(QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET ZAKAZ_ID = -2"));
    dm->SumZakaz();
    EXPECT_FALSE(save->isEnabled());
}

} // namespace

#include "UMainForm_test.moc"
