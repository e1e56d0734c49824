// The incoming invoice window in the running program, on the demonstration invoices: opened
// through the main window's document opening, priced through the demonstration script,
// posted and taken back.
#include "test_paths.h"
#include "../db/proc_fixture.h"
#include "demo_program.h"

#include "shell/ProgramRoot.h"
#include "core/ProgramSettings.h"
#include "shell/UMainForm.h"
#include "core/UnitDM.h"
#include "backoffice/FormSetRoznNac.h"
#include "backoffice/PricingScript.h"
#include "backoffice/UnitFormInvoice.h"
#include "backoffice/frmAssortimentPoint.h"
#include "kit/fb/fb.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"
#include "exchange/UDataConnect.h"
#include "platform-sim/simulator.h"
#include "sample-data/sample_data.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSet>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Answers Yes where it is offered (else OK) and hands modal dialogs to the test's driver.
class AgreeingUser : public kit::ui::PromptHandler {
public:
    // Installing hands back the handler that was active before. The destructor puts it back, so
    // nested or successive tests leave the chain as they found it.
    AgreeingUser() : m_previous(kit::ui::installHandler(this)) {}
    ~AgreeingUser() override { kit::ui::installHandler(m_previous); }

    // Logs the request before answering, so a test can check the wording and order of messages.
    // Yes is tried before Ok: a Yes/No/Cancel question gets Yes, a plain notice gets Ok, and a box
    // with neither gets Cancel.
    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        log.push_back({r.icon, r.text});
        for (kit::ui::Button b : {kit::ui::Button::Yes, kit::ui::Button::Ok})
            if (r.buttons.testFlag(b))
                return b;
        return kit::ui::Button::Cancel;
    }
    kit::ui::FileAnswer file(const kit::ui::FileRequest&) override { return {}; }
    // Stands in for a blocking dialog loop: the dialog is shown, the driver works its controls,
    // and the call returns. Without a driver the dialog ends as rejected.
    int modal(QDialog& dialog) override
    {
        dialogs << QString::fromLatin1(dialog.metaObject()->className());
        dialog.show();
        // Lets the pending show events run, so the driver meets a dialog that has finished
        // opening.
        QCoreApplication::processEvents();
        if (driver)
            driver(dialog);
        // If the driver clicked a button that closes the dialog, it is already hidden and its own
        // result stands. Otherwise it is rejected here, so that no dialog stays open after the
        // call.
        if (dialog.isVisible())
            dialog.reject();
        return dialog.result();
    }
    // Compares the whole text, not a part of it, and covers only what was logged since the last
    // clear.
    bool shown(const QString& text) const
    {
        for (const auto& [icon, t] : log)
            if (t == text)
                return true;
        return false;
    }

    // Stays in force for each later modal dialog until a test replaces it. Drivers cast the dialog
    // without a check, so a driver must match the dialog its step opens.
    std::function<void(QDialog&)> driver;
    // Messages in the order they were shown. Tests clear it before a step, so that front() is that
    // step's first message and back() its last.
    std::vector<std::pair<kit::ui::Icon, QString>> log;
    QStringList dialogs;

private:
    // Kept only to be reinstalled; it is not deleted here.
    kit::ui::PromptHandler* m_previous;
};

// Runs the program on a private database copy filled with the demonstration invoices. Tests find
// an invoice by its status, open it in a tab and check both the window and the stored rows.
class InvoiceWindowInProgram : public DemoProgramTest {
protected:
    void SetUp() override
    {
        // A fatal assertion here ends SetUp, and GoogleTest then skips the test body, so no test
        // runs on a half-made program folder.
        ASSERT_TRUE(programDir.isValid());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The running test's name goes into the copy's name, which keeps the tests' databases
        // apart.
        const QString path = proctest::copyDatabase(QStringLiteral("invoice_window_") + QString::fromLatin1(info->name()));
        {
            kit::fb::Database db;
            db.attach({path});
            sample_data::Options options;
            options.today = QDate::currentDate();
            sample_data::FillDemoInvoices(db, options);
            sample_data::FillDemoInvoices(db, options);   // a second run adds nothing
            // The filling connection lets go of the file before the program opens the same
            // database.
            db.detach();
        }
        // The demonstration's pricing script beside the program.
        QDir(programDir.path()).mkpath(QStringLiteral("Scripts"));
        // QFile::copy neither creates folders nor overwrites a file, so the Scripts folder has to
        // exist already and must not hold this script yet.
        ASSERT_TRUE(QFile::copy((testpaths::dataDir() + QStringLiteral("/../../tools/sample-data/demo/CalcNaklad.pas")),
                                QDir(programDir.path()).filePath(QStringLiteral("Scripts/CalcNaklad.pas"))));
        // Comes last, because the program must find both the filled database and the script in
        // place when it starts.
        startProgram(path);
    }
    // Without a simulator the server look-ups go to a closed port and fail at once.
    void moreCommandLine(CommandLineList& c) override
    {
        c.setValue(u"lookupserver", host);
        c.setValue(u"defaultserverhost", host);
    }

    // Picks the lowest ID among the demonstration invoices with this status, so repeated calls
    // give the same invoice while no status changes. The tests tie the numbers to the window's
    // label: 1 is "Создается", 2 is "Сохранен", 3 is "Проведен".
    int invoiceInState(int state)
    {
        return root->dm()
            .QueryValue(QStringLiteral("SELECT FIRST 1 ID FROM TBL_PRIHOD_DOC WHERE NUM_DOC STARTING WITH 'ДП-' "
                                       "AND STATUS_NAKLAD = :S ORDER BY ID"),
                        {{QStringLiteral("S"), state}})
            .asInt();
    }
    // Reads the status from the table rather than from the window. It is not a pure read: the data
    // module's pending changes are committed first, with the transaction kept open.
    int stateOf(int id)
    {
        root->dm().Tr->commitRetaining();
        return root->dm()
            .QueryValue(QStringLiteral("SELECT STATUS_NAKLAD FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), id}})
            .asInt();
    }
    // The cast gives null if no window came back or it is of another class, so callers check the
    // result before use. Events are processed so that the window has finished showing.
    backoffice::TFormInvoice* open(int id)
    {
        auto* form = qobject_cast<backoffice::TFormInvoice*>(main->OpenInvoice(id, QStringLiteral("Накладная"), true));
        QCoreApplication::processEvents();
        return form;
    }
    // Takes the whole top-level window, not just the widget passed in, and leaves it resized to
    // 1600 by 1000 for the rest of the test. The saved picture is for looking at; no check depends
    // on it.
    void shot(QWidget& w, const QString& name)
    {
        const QString dir = (testpaths::binaryDir() + QStringLiteral("/artifacts"));
        QDir().mkpath(dir);
        w.window()->resize(1600, 1000);
        QCoreApplication::processEvents();
        w.window()->grab().save(dir + QLatin1Char('/') + name, "PNG");
    }

    // As a member it is installed before SetUp and removed after TearDown, so prompts during the
    // program's start and end are answered too.
    AgreeingUser user;
    // Goes into the command line through moreCommandLine. A derived fixture that wants a real
    // server must set it before calling this class's SetUp.
    QString host = QStringLiteral("127.0.0.1:9");
};

}  // namespace

TEST_F(InvoiceWindowInProgram, APostedDemoInvoiceOpensReadOnlyWithItsLines)
{
    const int id = invoiceInState(3);
    ASSERT_GT(id, 0);
    backoffice::TFormInvoice* form = open(id);
    ASSERT_NE(form, nullptr);
    EXPECT_GE(form->grid()->rowCount(), 30);
    // The vital flag is a check box; names and the retail price have their edit buttons.
    kit::ui::DataGrid* grid = form->grid();
    // Columns are looked up by field name, because their positions can change with the user's
    // layout.
    EXPECT_TRUE(grid->column(grid->findColumn(QStringLiteral("GNVLS"))).checkBoxes);
    for (const char* field : {"TRADE_NAME", "FABR_NAME", "PRICE_ROZN"})
        EXPECT_EQ(grid->column(grid->findColumn(QLatin1String(field))).editButtons.size(), 1) << field;
    EXPECT_EQ(form->LabelState->text(), QStringLiteral("Проведен"));
    EXPECT_FALSE(form->ToolButtonSave->isEnabled());
    EXPECT_FALSE(form->ToolButtonRecalc->isEnabled());
    EXPECT_TRUE(form->grid()->isGridReadOnly());
    EXPECT_TRUE(form->EditNumDoc->isReadOnly());
    // The two menu items swap places with the status: a posted invoice offers taking back and
    // hides posting.
    EXPECT_TRUE(form->MenuItemResetHold->isVisible());
    EXPECT_FALSE(form->MenuItemHold->isVisible());
    EXPECT_TRUE(form->MenuItemSales->isEnabled());
    // The print menu's templates read the header by name.
    EXPECT_EQ(form->ReportVariable(QStringLiteral("Номер документа"))->toString(),
              form->document().header(QStringLiteral("NUM_DOC")).asString());
    EXPECT_EQ(form->ReportVariable(QStringLiteral("Основание"))->toString(), QStringLiteral("Приход от поставщика"));
    // An unknown name yields no value at all, which differs from a known variable that is empty.
    EXPECT_FALSE(form->ReportVariable(QStringLiteral("Другое")).has_value());
    // Without label templates the labels button is disabled; the sales journal of the posted
    // invoice opens in its own tab.
    EXPECT_FALSE(form->btnEtiketkaSelect->isEnabled());
    form->MenuItemSales->trigger();
    QCoreApplication::processEvents();
    // The invoice ID is part of the search, so this finds the journal of this invoice. The false
    // only looks the tab up, while the true on the next line also brings the invoice's tab to the
    // front.
    EXPECT_NE(main->FindFormTab(QStringLiteral("TFormSalesFromInvoice"), false, id), nullptr);
    main->FindFormTab(QStringLiteral("TFormInvoice"), true, id);
    // Opening it again activates the same tab.
    EXPECT_EQ(open(id), form);
    shot(*form, QStringLiteral("invoice_posted.png"));
}

TEST_F(InvoiceWindowInProgram, RecalcPricesALoadedInvoiceThroughTheScriptThenPostingAndTakingBackWork)
{
    const int id = invoiceInState(1);
    ASSERT_GT(id, 0);
    backoffice::TFormInvoice* form = open(id);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(form->pricingScript()->hasText());
    EXPECT_EQ(form->LabelState->text(), QStringLiteral("Создается"));

    // "Не пересчитывать" changes no line.
    user.driver = [](QDialog& d) { static_cast<backoffice::TfrmSetRoznNac&>(d).btnClose->click(); };
    form->Recalc();
    // This is a reference to the document's own table, so the second loop below sees the values
    // written by the second Recalc.
    const kit::fb::MemTable& lines = form->document().lines();
    for (int r = 0; r < lines.rowCount(); ++r)
        EXPECT_EQ(lines.value(r, QStringLiteral("RATE")).asInt(), 0);

    user.driver = [](QDialog& d) { static_cast<backoffice::TfrmSetRoznNac&>(d).btnApply->click(); };
    form->Recalc();
    for (int r = 0; r < lines.rowCount(); ++r) {
        const kit::Decimal rozn = lines.value(r, QStringLiteral("PRICE_ROZN")).asDecimal();
        const kit::Decimal max = lines.value(r, QStringLiteral("PRICE_MAX")).asDecimal();
        // RATE tells a priced line (1) from an unpriced one (0). The price itself must lie above
        // zero and no higher than the line's PRICE_MAX.
        EXPECT_EQ(lines.value(r, QStringLiteral("RATE")).asInt(), 1) << r;
        EXPECT_GT(rozn, kit::Decimal()) << r;
        EXPECT_LE(rozn, max) << r;
    }
    shot(*form, QStringLiteral("invoice_priced.png"));
    // Saving moves the status from 1 to 2, and posting below needs that step to have worked for
    // its own checks to mean anything.
    EXPECT_TRUE(form->ToolButtonSaveClick(true));
    EXPECT_EQ(stateOf(id), 2);
    EXPECT_EQ(form->LabelState->text(), QStringLiteral("Сохранен"));

    // Drops the messages of pricing and saving, so that the first entry below is the posting
    // question.
    user.log.clear();
    form->PostInvoice();
    EXPECT_EQ(stateOf(id), 3);
    EXPECT_TRUE(user.shown(backoffice::invoice_window_msg::Done));
    EXPECT_TRUE(form->grid()->isGridReadOnly());
    ASSERT_FALSE(user.log.empty());
    EXPECT_EQ(user.log.front().second, backoffice::invoice_window_msg::PostQuestion);
    // A stray carriage return in the question's text would show up in the message box, so the text
    // must hold none.
    EXPECT_FALSE(user.log.front().second.contains(QLatin1Char('\r')));

    // Taking back returns the invoice to saved (2), not to being created (1), and the lines become
    // editable again.
    form->TakeBackPosting();
    EXPECT_EQ(stateOf(id), 2);
    EXPECT_FALSE(form->grid()->isGridReadOnly());
}

TEST_F(InvoiceWindowInProgram, TheHookOpensTheInvoiceAtTheLine)
{
    const int id = invoiceInState(2);
    // The highest line ID is taken so that the target is a definite line of this invoice.
    const int lineId = root->dm()
                           .QueryValue(QStringLiteral("SELECT MAX(ID) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID"),
                                       {{QStringLiteral("ID"), id}})
                           .asInt();
    // The link is a callable that may be unset; calling an empty std::function would throw.
    ASSERT_TRUE(main->services().links.openInvoiceAtLine);
    main->services().links.openInvoiceAtLine(*main, id, true, lineId);
    QCoreApplication::processEvents();
    // The invoice already has its tab, so this call gets hold of that window instead of making a
    // second one.
    auto* form = qobject_cast<backoffice::TFormInvoice*>(main->OpenInvoice(id, QStringLiteral("Накладная"), true));
    ASSERT_NE(form, nullptr);
    form->GoToLine(lineId);
    // A row of the model, not of the screen order, so it can index the document's lines directly.
    // A negative value would mean no current row.
    const int row = form->grid()->currentModelRow();
    ASSERT_GE(row, 0);
    EXPECT_EQ(form->document().lines().value(row, QStringLiteral("ID")).asInt(), lineId);
}

namespace {

// The platform simulator with the sample invoices of its folder.
class LoadedInvoiceInProgram : public InvoiceWindowInProgram {
protected:
    // The order matters: the folder is written, its routes are loaded, the server starts, and only
    // then is its address known and put into host. The base SetUp comes last because it starts the
    // program with that address.
    void SetUp() override
    {
        ASSERT_TRUE(simDir.isValid());
        sample_data::Options o;
        o.distributors = 2;
        o.linesPerList = 10;
        o.tradeNames = 300;
        o.producers = 40;
        QString error;
        ASSERT_TRUE(sample_data::WriteSimulatorFolder(simDir.path(), o, &error)) << error.toStdString();
        ASSERT_TRUE(sim.loadRoutes(simDir.path(), &error)) << error.toStdString();
        ASSERT_TRUE(sim.start());
        // The host look-up answers with the simulator's own address, so a program that asks where
        // its server is gets sent back here.
        sim.route(QStringLiteral("/get_host.php"), platform_sim::Reply::text(sim.hostPort()));
        host = sim.hostPort();
        InvoiceWindowInProgram::SetUp();
    }
    // The program is shut down before the server, so that it does not lose the server while still
    // running.
    void TearDown() override
    {
        InvoiceWindowInProgram::TearDown();
        sim.stop();
    }

    // Removed with the fixture, after TearDown has stopped the simulator.
    QTemporaryDir simDir;
};

}  // namespace

TEST_F(LoadedInvoiceInProgram, ADistributorInvoiceLoadedFromTheServerOpensPricedAndSaved)
{
    main->settings().setCheck(QStringLiteral("Params"), QStringLiteral("InvoiceFromDistr"), true);
    ASSERT_NE(mdConnect, nullptr);
    const int id = mdConnect->LoadInvoice(7003, 0);
    ASSERT_GT(id, 0);
    QCoreApplication::processEvents();
    // The test never opens the invoice itself: the tab must already be there as a result of
    // LoadInvoice.
    auto* form = qobject_cast<backoffice::TFormInvoice*>(main->FindFormTab(QStringLiteral("TFormInvoice"), false, id));
    ASSERT_NE(form, nullptr);
    // Status 2 without any Recalc or save call in the test shows that loading did both.
    EXPECT_EQ(stateOf(id), 2);
    EXPECT_EQ(form->LabelState->text(), QStringLiteral("Сохранен"));
    // Counts the lines that break a pricing rule: still marked unpriced, or priced above the
    // maximum. One bad line is enough to fail.
    const qint64 unpriced = root->dm()
                                .QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID "
                                                           "AND (RATE = 0 OR PRICE_ROZN > PRICE_MAX)"),
                                            {{QStringLiteral("ID"), id}})
                                .asInt64();
    EXPECT_EQ(unpriced, 0);
    EXPECT_GT(root->dm()
                  .QueryValue(QStringLiteral("SELECT SUM_ROZN FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), id}})
                  .asDecimal(),
              kit::Decimal());
}

// Loaded while the main window is hidden (minimised to the tray during an idle exchange, say):
// the window's first-opening pass still runs before the invoice is priced and saved.
TEST_F(LoadedInvoiceInProgram, AnInvoiceLoadedBehindAHiddenWindowGoesThroughTheFirstOpening)
{
    main->settings().setCheck(QStringLiteral("Params"), QStringLiteral("InvoiceFromDistr"), true);
    window->hide();
    // Requests made while the program started must not be counted below.
    sim.clearJournal();
    const int id = mdConnect->LoadInvoice(7003, 0);
    ASSERT_GT(id, 0);
    int openingSessions = 0;
    // The condition adds 1 for each matching request and 0 for the others. A total of 0 would mean
    // the opening pass was skipped, 2 that it ran twice.
    for (const auto& r : sim.journal())
        openingSessions += r.path.endsWith(QLatin1String("start_connection.php")) && r.queryValue(QStringLiteral("action")) == QLatin1String("14");
    EXPECT_EQ(openingSessions, 1);
    EXPECT_EQ(stateOf(id), 2);
    auto* form = qobject_cast<backoffice::TFormInvoice*>(main->FindFormTab(QStringLiteral("TFormInvoice"), false, id));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->LabelState->text(), QStringLiteral("Сохранен"));
    // Shown later, it neither runs the pass again nor loses the pricing.
    window->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(stateOf(id), 2);
    EXPECT_EQ(form->LabelState->text(), QStringLiteral("Сохранен"));
}

TEST_F(InvoiceWindowInProgram, AFailedSaveOrPostSaysSoAndYesOnClosingKeepsTheTab)
{
    const int id = invoiceInState(2);
    backoffice::TFormInvoice* form = open(id);
    ASSERT_NE(form, nullptr);
    // A sum the table refuses: every write of the header fails in the database.
    form->document().setHeader(QStringLiteral("SUM_BY_DISTRIB"), kit::Decimal::fromInt(-5));
    ASSERT_TRUE(form->document().modified());

    user.log.clear();
    form->PostInvoice();
    EXPECT_FALSE(user.shown(backoffice::invoice_window_msg::Done));
    EXPECT_EQ(user.log.back().first, kit::ui::Icon::Error);
    // The failed attempt must leave no trace: the stored status, the label and the editable grid
    // are as before posting.
    EXPECT_EQ(stateOf(id), 2);
    EXPECT_EQ(form->LabelState->text(), QStringLiteral("Сохранен"));
    EXPECT_FALSE(form->grid()->isGridReadOnly());

    // Closing: "Yes" saves, the save fails, the window stays with its changes.
    user.log.clear();
    // The handler answers Yes to the closing question, so false here comes from the failed save
    // and not from a refusal by the user.
    EXPECT_FALSE(form->canClose());
    EXPECT_EQ(user.log.front().second, backoffice::invoice_window_msg::CloseQuestion);
    EXPECT_TRUE(form->document().modified());
    EXPECT_EQ(main->FindFormTab(QStringLiteral("TFormInvoice"), false, id), form);
}

TEST_F(InvoiceWindowInProgram, RecalcPassesTheDialogsVitalMarkupToTheScript)
{
    // The pricing script of the setting gives its argument as the price.
    QFile script(QDir(programDir.path()).filePath(QStringLiteral("Scripts/CalcNaklad.pas")));
    // Replaces the script that SetUp copied. This is done before the invoice is opened, so the
    // window works with the new text.
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("function CalcRoznPrice(N: Extended): String; begin Result := FloatToStr(N); end; begin end.");
    script.close();
    backoffice::TFormInvoice* form = open(invoiceInState(1));
    ASSERT_NE(form, nullptr);
    user.driver = [](QDialog& d) {
        auto& dialog = static_cast<backoffice::TfrmSetRoznNac&>(d);
        dialog.edtLive->setText(QStringLiteral("27"));
        dialog.cbRoundPriceTo->setCurrentIndex(0);
        dialog.btnApply->click();
    };
    form->Recalc();
    const kit::fb::MemTable& lines = form->document().lines();
    int checked = 0;
    for (int r = 0; r < lines.rowCount(); ++r) {
        // At or below 27 the maximum price could decide the result instead of the markup, so such
        // lines prove nothing. A line with a maximum of 20 is skipped, one with 30 must come out
        // at 27.00.
        if (lines.value(r, QStringLiteral("PRICE_MAX")).asDecimal() <= kit::Decimal::fromInt(27))
            continue;
        EXPECT_EQ(lines.value(r, QStringLiteral("PRICE_ROZN")).asDecimal().toString(), QStringLiteral("27.00")) << r;
        ++checked;
    }
    // Guards against a pass in which the loop skipped each line and checked nothing.
    EXPECT_GT(checked, 0);
}

TEST_F(InvoiceWindowInProgram, TheLabelsButtonFollowsTheLabelTemplates)
{
    const QDir forms(QDir(programDir.path()).filePath(QStringLiteral("Forms")));
    QDir().mkpath(forms.path());
    // Makes an empty file, since here only the template's name matters. A failed assertion leaves
    // just the lambda, not the test.
    auto touch = [&](const QString& name) {
        QFile f(forms.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    touch(QStringLiteral("Этикетка_Простая.fr3"));
    backoffice::TFormInvoice* form = open(invoiceInState(3));
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->btnEtiketkaSelect->isEnabled());
    EXPECT_EQ(form->btnEtiketkaSelect->menu(), nullptr);
    // One template: the button opens the label dialog at once.
    user.dialogs.clear();
    // No driver is set, so the handler notes the dialog's class and then rejects it.
    form->btnEtiketkaSelect->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(user.dialogs.isEmpty());

    touch(QStringLiteral("Этикетка_Большая.fr3"));
    // Runs the window's show step again, which looks at the templates anew without reopening the
    // invoice.
    form->runShowHandler();
    ASSERT_NE(form->btnEtiketkaSelect->menu(), nullptr);
    EXPECT_EQ(form->btnEtiketkaSelect->menu()->actions().size(), 2);
    // The menu shows the file name without its prefix and extension: "Этикетка_Большая.fr3"
    // becomes "Большая". It stands first although its file was made second, so the order is by
    // name.
    EXPECT_EQ(form->btnEtiketkaSelect->menu()->actions().at(0)->text(), QStringLiteral("Большая"));
}

// A label template downloaded while the invoice waits in its tab (from the template catalogue,
// another tab) wakes "Этикетки" as soon as the invoice's tab is shown again, without reopening.
TEST_F(InvoiceWindowInProgram, TheLabelsButtonWakesWhenATemplateArrivesWhileTheInvoiceWaits)
{
    const int id = invoiceInState(3);
    backoffice::TFormInvoice* form = open(id);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->btnEtiketkaSelect->isEnabled());

    ASSERT_NE(main->OpenFormInTab(QStringLiteral("TfrmStorageForms"), -1), nullptr);
    QCoreApplication::processEvents();
    // The invoice must really be hidden, or bringing its tab back below would not show it anew.
    EXPECT_FALSE(form->isVisible());
    const QDir forms(QDir(programDir.path()).filePath(QStringLiteral("Forms")));
    QDir().mkpath(forms.path());
    QFile file(forms.filePath(QStringLiteral("Этикетка_Простая.fr3")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    ASSERT_EQ(main->FindFormTab(QStringLiteral("TFormInvoice"), true, id), form);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->btnEtiketkaSelect->isEnabled());
    // An enabled button carries no leftover hint.
    EXPECT_TRUE(form->btnEtiketkaSelect->toolTip().isEmpty());
}

// The stock browser's name column carries the button "Распечатать этикетки/ценники", drawn in
// every row also after the window's stored layout is applied, and a click on it puts the line
// in the print list.
TEST_F(InvoiceWindowInProgram, TheStockBrowsersNameButtonIsDrawnAndFillsThePrintList)
{
    const QString stock = QStringLiteral("TfrmAssortimentPoint");
    // The first opening stores the grid's layout when its tab closes; the second applies it.
    ASSERT_NE(main->OpenFormInTab(stock, 0), nullptr);
    QCoreApplication::processEvents();
    // Goes from the last tab down, because closing a tab shifts the ones after it. Tab 0 is left
    // alone.
    for (int i = main->PageControlForms->count() - 1; i > 0; --i) {
        if (TfrmMain::formClassName(main->tabForm(i)) == stock) {
            ASSERT_TRUE(main->CloseTab(i));
        }
    }
    QCoreApplication::processEvents();
    EXPECT_GT(root->dm().QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_GRID_PARAMS WHERE GRID_NAME STARTING "
                                                   "WITH 'TfrmAssortimentPoint'")).asInt(), 0);

    auto* browser = qobject_cast<TfrmAssortimentPoint*>(main->OpenFormInTab(stock, 0));
    ASSERT_NE(browser, nullptr);
    window->resize(1400, 900);
    QCoreApplication::processEvents();
    kit::ui::DataGrid* grid = browser->grid();
    ASSERT_GT(grid->model()->rowCount(), 0);
    const int name = grid->findColumn(QStringLiteral("TRADE_NAME"));
    ASSERT_GE(name, 0);
    ASSERT_EQ(grid->column(name).editButtons.size(), 1);
    EXPECT_EQ(grid->column(name).editButtons[0].hint, QStringLiteral("Распечатать этикетки/ценники"));

    // Drawn: the right end of the first row's name cell holds the button's frame and its dots.
    const QRect cell = grid->visualRect(grid->model()->index(0, name));
    // The rectangle is in viewport coordinates, and the picture and the mouse events below use the
    // same ones.
    ASSERT_TRUE(cell.isValid());
    // The last 16 pixels of the cell. QRect::right() is the last pixel inside, so with right() at
    // 215 the button spans 200 to 215.
    const QRect button(cell.right() - 15, cell.top(), 16, cell.height());
    const QImage shot = grid->viewport()->grab().toImage();
    QSet<QRgb> colours;
    for (int y = button.top() + 1; y < button.bottom(); ++y)
        for (int x = button.left() + 1; x < button.right(); ++x)
            colours.insert(shot.pixel(x, y));
    // Background, frame and dots make at least three colours; a blank patch would give one.
    EXPECT_GE(colours.size(), 3) << "the button is not drawn";

    // Clicked: the line goes to the print list once.
    const QPoint at = button.center();
    // A click needs both events. On release Qt reports the buttons still held, hence NoButton
    // there.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, grid->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grid->viewport(), &event);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(browser->collected().size(), 1);
    EXPECT_GT(browser->collected()[0].stockLineId, 0);
}

TEST_F(InvoiceWindowInProgram, TheSupplierListShowsTheHeadersDistributorByItsOwnRow)
{
    const int id = invoiceInState(2);
    // The row's own ID (50) and its SERVER_ID (150) differ on purpose, so that mixing them up
    // would show in the combo box check.
    root->dm().ExecSQL(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, CITY_DISTRIB, SERVER_ID) "
                                      "VALUES (50, 'D50', 'Мед-Опт', 'Тверь', 150)"));
    root->dm().ExecSQL(QStringLiteral("UPDATE TBL_PRIHOD_DOC SET DISTRIB_ID = 50 WHERE ID = :ID"), {{QStringLiteral("ID"), id}});
    root->dm().Tr->commitRetaining();
    backoffice::TFormInvoice* form = open(id);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->document().header(QStringLiteral("NAME_DISTRIB")).asString(), QStringLiteral("Мед-Опт"));
    // The list entry joins name and city as "name (city)", while the header field holds the name
    // alone.
    EXPECT_EQ(form->ComboDistrib->currentText(), QStringLiteral("Мед-Опт (Тверь)"));
    EXPECT_EQ(form->ComboDistrib->currentData().toLongLong(), 50);
}

TEST_F(InvoiceWindowInProgram, AnEditedCellRunsTheScriptsChangeHookAndStoresTheLine)
{
    QFile script(QDir(programDir.path()).filePath(QStringLiteral("Scripts/CalcNaklad.pas")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The hook is named after the edited field and is asked about other fields by name. It answers
    // for SERIES_TOVAR from the new quantity, so entering 7 gives "K-7".
    script.write("function ChangeQNT(F: String): String;\n"
                 "begin Result := ''; if F = 'SERIES_TOVAR' then Result := 'K-' + FloatToStr(QNT); end;\n"
                 "begin end.");
    script.close();
    const int id = invoiceInState(2);
    backoffice::TFormInvoice* form = open(id);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(form->pricingScript()->hasText());
    kit::ui::DataGrid* grid = form->grid();
    const int qnt = grid->findColumn(QStringLiteral("QNT"));
    ASSERT_GE(qnt, 0);
    ASSERT_TRUE(grid->setValue(0, qnt, QVariant::fromValue(kit::Decimal::fromInt(7))));
    QCoreApplication::processEvents();
    // Turns the grid's first row into its row in the document's table, since the grid may show the
    // lines in another order.
    const int row = grid->modelRow(0);
    EXPECT_EQ(form->document().lines().value(row, QStringLiteral("SERIES_TOVAR")).asString(), QStringLiteral("K-7"));
    EXPECT_TRUE(form->document().modified());
    ASSERT_TRUE(form->ToolButtonSaveClick(true));
    const qint64 lineId = form->document().lines().value(row, QStringLiteral("ID")).asInt64();
    root->dm().Tr->commitRetaining();
    // Reads the table itself, because the check above saw only the document in memory.
    EXPECT_EQ(root->dm()
                  .QueryValue(QStringLiteral("SELECT SERIES_TOVAR FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                              {{QStringLiteral("ID"), lineId}})
                  .asString(),
              QStringLiteral("K-7"));
}

// The lines grid keeps the user's layout per computer: columns hidden, widths and order come
// back at the next opening, with the window's own cell buttons.
TEST_F(InvoiceWindowInProgram, TheLinesKeepTheirLayoutBetweenOpenings)
{
    const int id = invoiceInState(3);
    ASSERT_GT(id, 0);
    {
        // The inner block keeps this pointer from being used after its tab is closed.
        backoffice::TFormInvoice* form = open(id);
        ASSERT_NE(form, nullptr);
        kit::ui::DataGrid* grid = form->grid();
        grid->setColumnVisible(grid->findColumn(QStringLiteral("SERIES_TOVAR")), false);
        // The column is changed as a copy and handed back through updateColumn; altering the copy
        // alone would not affect the grid.
        kit::ui::GridColumn trade = grid->column(grid->findColumn(QStringLiteral("TRADE_NAME")));
        trade.width = 333;
        grid->updateColumn(grid->findColumn(QStringLiteral("TRADE_NAME")), trade);
        grid->moveColumn(grid->findColumn(QStringLiteral("PRICE_ROZN")), 1);
        int tab = -1;
        for (int i = 0; i < main->PageControlForms->count(); ++i)
            if (main->tabForm(i) == form) tab = i;
        // Fails both when the form was not found (-1) and when it would be the first tab.
        ASSERT_GT(tab, 0);
        ASSERT_TRUE(main->CloseTab(tab));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(root->dm()
                  .QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_GRID_PARAMS WHERE GRID_NAME = 'TFormInvoice_GridInvoice'"))
                  .asInt(),
              1);
    // The invoice's status has not changed, so this is the same invoice as before, now in a newly
    // opened window.
    backoffice::TFormInvoice* form = open(invoiceInState(3));
    ASSERT_NE(form, nullptr);
    kit::ui::DataGrid* grid = form->grid();
    EXPECT_FALSE(grid->isColumnVisible(grid->findColumn(QStringLiteral("SERIES_TOVAR"))));
    EXPECT_EQ(grid->column(grid->findColumn(QStringLiteral("TRADE_NAME"))).width, 333);
    EXPECT_EQ(grid->columnPosition(grid->findColumn(QStringLiteral("PRICE_ROZN"))), 1);
    for (const char* field : {"TRADE_NAME", "FABR_NAME", "PRICE_ROZN"})
        EXPECT_EQ(grid->column(grid->findColumn(QLatin1String(field))).editButtons.size(), 1) << field;
    EXPECT_GE(grid->rowCount(), 30);
}
