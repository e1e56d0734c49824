// The composition root built on a temporary database, offscreen: every hook and service the
// windows hold is set (those of features not in the program yet are listed, and their controls
// are disabled with the hint), and every enabled command of the main window opens without an
// error.
#include "test_paths.h"
#include "../db/proc_fixture.h"
#include "demo_program.h"
#include "core/DMServices.h"
#include "core/EngineErrorText.h"
#include "shell/FormDesktop.h"
#include "shell/GroupBar.h"
#include "shell/ProgramRoot.h"
#include "shell/UConfigForm.h"
#include "core/ProgramSettings.h"
#include "shell/UMainForm.h"
#include "core/FormUserList.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "backoffice/frmCheckClosed.h"
#include "backoffice/frmNakladList.h"
#include "backoffice/frmRashodNaklad.h"
#include "backoffice/frmSelectFromSklad.h"
#include "backoffice/frmSelectQnt.h"
#include "backoffice/frmSelectToEtiketka.h"
#include "backoffice/frmSetFasovka.h"
#include "backoffice/FormInventoryList.h"
#include "backoffice/InventorySheet.h"
#include "backoffice/LabelCode.h"
#include "backoffice/program_stock.h"
#include "exchange/UDataConnect.h"
#include "kit/ui/actions.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"
#include "kit/ui/prompt.h"
#include "ordering/FormDefectBodyTemp.h"
#include "ordering/frmDefecturaDistribsByPoint.h"
#include "ordering/OrderSending.h"
#include "ordering/OrderingWindows.h"
#include "ordering/PriceRowsModel.h"
#include "ordering/UPriceListGroup.h"
#include "ordering/UnitFormPrepareOrder.h"
#include "platform-sim/simulator.h"

#include <QAction>
#include <QDateEdit>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QStyle>
#include <QToolBar>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace {

// --- counting the members of a services struct ---------------------------------------------
// A struct gets a new hook: its member count changes and the audit below stops compiling
// until the hook is listed there, so no hook is ever left out of the check.
struct AnyMember {
    template <class T>
    operator T() const;
};

template <class T, class... Members>
constexpr std::size_t memberCount()
{
    if constexpr (requires { T{std::declval<Members>()..., AnyMember{}}; })
        return memberCount<T, Members..., AnyMember>();
    else
        return sizeof...(Members);
}

// One audited member: its name and whether it is set.
using Audit = std::vector<std::pair<std::string, bool>>;

template <class F>
bool set(const F& f)
{
    if constexpr (std::is_pointer_v<F>)
        return f != nullptr;
    else
        return static_cast<bool>(f);
}
#define AUDIT(s, m) {#m, set((s).m)}

Audit audit(const MainWindowServices& s)
{
    static_assert(memberCount<MainWindowServices>() == 24, "list the new member here");
    return {{"forms", !s.forms.isEmpty()}, AUDIT(s, fetchPointCodes), AUDIT(s, chooseInventorySheet),
            AUDIT(s, showNextAdvert), AUDIT(s, createDesktop), AUDIT(s, loadShortcuts), AUDIT(s, saveShortcuts),
            AUDIT(s, pointsTable), AUDIT(s, pointCodeSource), AUDIT(s, pointCodePicker),
            {"serverHosts", !s.serverHosts.isEmpty()}, {"mailHost", !s.mailHost.isEmpty()},
            AUDIT(s, serverAddress), AUDIT(s, exchange), {"invoiceListsAvailable", s.invoiceListsAvailable},
            AUDIT(s, showSendOrderWindow), AUDIT(s, showOrderSums), AUDIT(s, reloadCurrentOrder),
            AUDIT(s, chooseClearOrder), AUDIT(s, runScriptProcedure), AUDIT(s, renewFormsAndScripts),
            AUDIT(s, savePriceList), AUDIT(s, updateProgram), {"links", true}};
}

Audit audit(const backoffice::BackOfficeLinks& s)
{
    static_assert(memberCount<backoffice::BackOfficeLinks>() == 7, "list the new member here");
    return {AUDIT(s, openInvoiceAtLine), AUDIT(s, printInvoiceLabels), AUDIT(s, showSalesJournal),
            AUDIT(s, showPrintList), AUDIT(s, openStockForAnalysis), AUDIT(s, openGoodsHistory),
            AUDIT(s, showRejectedBatch)};
}

Audit audit(const OrderingServices& s)
{
    static_assert(memberCount<OrderingServices>() == 13, "list the new member here");
    return {AUDIT(s, dm), AUDIT(s, prices), AUDIT(s, lines), AUDIT(s, settings), AUDIT(s, downloadPrices),
            AUDIT(s, distribSettings), AUDIT(s, expectedGoods), AUDIT(s, reportError), AUDIT(s, distribCard),
            AUDIT(s, openCurrentOrder), AUDIT(s, sendOrder), AUDIT(s, clearOrder), AUDIT(s, openUrl)};
}

Audit audit(const ordering::PrepareOrderHooks& s)
{
    static_assert(memberCount<ordering::PrepareOrderHooks>() == 6, "list the new member here");
    return {AUDIT(s, connect),       AUDIT(s, disconnect), AUDIT(s, reloadOrder),
            AUDIT(s, commentDialog), AUDIT(s, today),      AUDIT(s, freshnessList)};
}

Audit audit(const ordering::OrderSendingContext& s)
{
    static_assert(memberCount<ordering::OrderSendingContext>() == 5, "list the new member here");
    return {AUDIT(s, dm), AUDIT(s, settings), AUDIT(s, currentHost), AUDIT(s, mail), AUDIT(s, clock)};
}

Audit audit(const TDMUi& s)
{
    static_assert(memberCount<TDMUi>() == 5, "list the new member here");
    return {AUDIT(s, askYesNo), AUDIT(s, showError), AUDIT(s, terminate), AUDIT(s, activity),
            AUDIT(s, orderSumChanged)};
}

Audit audit(const PrintMenuServices& s)
{
    static_assert(memberCount<PrintMenuServices>() == 6, "list the new member here");
    return {AUDIT(s, openReport), AUDIT(s, outputReport), AUDIT(s, designReport), AUDIT(s, designTemplate), AUDIT(s, downloadPrintForm),
            AUDIT(s, openFormCatalogue)};
}

// The members that stay empty because their feature is not part of the program yet; each one's
// control is disabled with the hint (checked by the command test below).
const std::set<std::string> kNotBuilt = {
};

void expectWired(const Audit& members, const char* what)
{
    for (const auto& [name, isSet] : members) {
        if (kNotBuilt.count(name))
            EXPECT_FALSE(isSet) << what << "." << name << " is built now: take it off the not-built list";
        else
            EXPECT_TRUE(isSet) << what << "." << name << " is empty";
    }
}

// Answers every prompt as a cautious user would (No, Cancel, closing the window), keeping a
// log, so that any command can run without blocking.
class CautiousUser : public kit::ui::PromptHandler {
public:
    CautiousUser() : m_previous(kit::ui::installHandler(this)) {}
    ~CautiousUser() override { kit::ui::installHandler(m_previous); }

    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        log.push_back({r.icon, r.text});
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
        if (driver && driver(dialog))
            return dialog.result();
        dialog.reject();
        return dialog.result();
    }

    // A test's own handling of a dialog (it closes the dialog and returns true).
    std::function<bool(QDialog&)> driver;

    std::vector<std::pair<kit::ui::Icon, QString>> log;
    QStringList dialogs;

private:
    kit::ui::PromptHandler* m_previous;
};

class ProgramWiring : public DemoProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        database = proctest::copyDatabase(QString::fromLatin1(info->name()));
        serversOnCommandLine = false;   // some tests point the settings at their simulator
        startProgram(database);
    }

    QString database;
    CautiousUser user;
};

TEST_F(ProgramWiring, EveryHookTheWindowsHoldIsSet)
{
    expectWired(audit(root->mainServices()), "MainWindowServices");
    expectWired(audit(root->orderingServices()), "OrderingServices");
    expectWired(audit(root->prepareOrderHooks()), "PrepareOrderHooks");
    expectWired(audit(root->sendingContext(*main)), "OrderSendingContext");
    expectWired(audit(root->dm().ui()), "TDMUi");
    expectWired(audit(printMenuServices()), "PrintMenuServices");
    expectWired(audit(root->mainServices().links), "BackOfficeLinks");
    ASSERT_NE(mdConnect, nullptr);
    EXPECT_EQ(root->mainServices().forms.size(), 44);
    // The auto-order dialogs are made once at start and kept for the run.
    EXPECT_NE(frmAZSelectParams.data(), nullptr);
    EXPECT_NE(frmSelectAZPosition.data(), nullptr);
    // What the reference downloads report to and call in the running program.
    const ConnectEnvironment& env = mdConnect->environment();
    EXPECT_TRUE(env.progress && env.progressRange && env.processEvents && env.actionNotice && env.resetStatus
                && env.prepareReestrNames && env.db);
    // What the chain's exchanges read and report to.
    EXPECT_TRUE(env.pointCode && env.userName && env.status);
    // Database errors are told in Russian and their engine texts kept in the exchange log.
    EXPECT_TRUE(core::EngineErrorLogSet());
    const kit::ui::ExceptionText text = kit::ui::setExceptionText({});
    EXPECT_TRUE(text);
    kit::ui::setExceptionText(text);
}

TEST_F(ProgramWiring, EveryEnabledCommandOpensAndEveryDisabledOneSaysWhy)
{
    // Commands that talk to the platform are run by the exchange tests against the simulator;
    // "Выход" ends the run.
    const std::set<QString> skipped = {QStringLiteral("ActLoadPrice"), QStringLiteral("ActLoadPoints"),
                                       QStringLiteral("RegInfo"), QStringLiteral("ActUpdateExe"),
                                       QStringLiteral("ActLoadDefectura"), QStringLiteral("ActLoadEMail"),
                                       QStringLiteral("ActSendEMail"), QStringLiteral("ActExit")};
    QStringList ran;
    for (kit::ui::Action* a : main->actions().actions()) {
        const QString name = a->objectName();
        if (!a->hasHandler()) {
            EXPECT_FALSE(a->isEnabled()) << name.toStdString();
            // The rollback without a kept older program says so; the others are not built.
            const QString why = name == QLatin1String("ActUpdateBack") ? QStringLiteral("старая версия не сохранена")
                                                                       : shell::NotBuiltHint();
            EXPECT_TRUE(a->toolTip().contains(why)) << name.toStdString() << ": " << a->toolTip().toStdString();
            continue;
        }
        // Hidden commands and those waiting for a state (an order to save) are not clicked.
        if (!a->isEnabled() || skipped.count(name))
            continue;
        user.log.clear();
        a->trigger();
        QCoreApplication::processEvents();
        ran << name;
        for (const auto& [icon, text] : user.log)
            EXPECT_NE(icon, kit::ui::Icon::Error) << name.toStdString() << ": " << text.toStdString();
    }
    // The ordering, settings and user windows are among them.
    for (const char* name : {"ActCurrentZakaz", "ActSendOrder", "ActClearCurrOrder", "ActSetting", "ActionUsers",
                             "ActParamsRegistry", "ActDBSetting", "ActAbout", "ActSummZakaz"})
        EXPECT_TRUE(ran.contains(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(main->action(QStringLiteral("ActionSaveCurrOrder"))->hasHandler());
    EXPECT_TRUE(main->action(QStringLiteral("ActLoadPrice"))->isEnabled());
    EXPECT_TRUE(main->action(QStringLiteral("ActLoadPoints"))->isEnabled());
    EXPECT_TRUE(main->action(QStringLiteral("ActLoadDefectura"))->isEnabled());
    EXPECT_TRUE(main->action(QStringLiteral("ActLoadEMail"))->isEnabled());
    EXPECT_TRUE(main->action(QStringLiteral("ActSendEMail"))->isEnabled());
    EXPECT_TRUE(ran.contains(QStringLiteral("ActRuleConfig")));
    EXPECT_GT(main->PageControlForms->count(), 1);
}

TEST_F(ProgramWiring, FailedDialUpRefusesTheSendingInsteadOfThrowing)
{
    main->settings().setValue(QStringLiteral("Params"), QStringLiteral("InternetConnection"),
                              ProgramSettings::connectionItems().at(1));
    bool connected = true;
    EXPECT_NO_THROW(connected = root->prepareOrderHooks().connect());
    EXPECT_FALSE(connected);
    ASSERT_FALSE(user.log.empty());
    EXPECT_EQ(user.log.back().first, kit::ui::Icon::Error);
}

// A point that orders through its chain's office: "Отправить заказ" posts the whole current order
// to the office, says so, and leaves the order as it was.
TEST_F(ProgramWiring, SendOrderThroughTheOfficePostsTheWholeOrder)
{
    platform_sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    sim.route(QStringLiteral("/get_host.php"), platform_sim::Reply::text(sim.hostPort()));
    sim.route(QStringLiteral("/client_scripts/version12/docs.php"), QStringLiteral("set_doc"),
              platform_sim::Reply::text(QStringLiteral("ok+")));
    TDM& dm = root->dm();
    dm.saveParam(QStringLiteral("Params"), QStringLiteral("LookupServer"), sim.hostPort());
    main->settings().setValue(QStringLiteral("Params"), QStringLiteral("ServerAddress"), sim.hostPort());
    main->settings().setValue(QStringLiteral("Params"), QStringLiteral("HTTPTimeout"), QStringLiteral("5000"));
    main->settings().setCheck(QStringLiteral("Params"), QStringLiteral("OrderToDistr"), false);
    dm.ExecSQL(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) VALUES (70, 'D70', 'Альфа', 970)"));
    dm.ExecSQL(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, "
                              "PRICE_ZAKAZ, TRADE_NAME, FABR_NAME) VALUES (0, 70, 900, 900, 1, 3, 10, 'Аспирин', 'Байер')"));
    dm.Tr->commitRetaining();
    user.log.clear();
    user.dialogs.clear();
    main->action(QStringLiteral("ActSendOrder"))->trigger();

    EXPECT_TRUE(user.dialogs.isEmpty()) << user.dialogs.join(u',').toStdString();
    ASSERT_EQ(user.log.size(), 1u);
    EXPECT_EQ(user.log[0].second, QStringLiteral("Операция выполнена успешно."));
    QList<platform_sim::RecordedRequest> posts;
    for (const auto& r : sim.journal())
        if (r.operation() == QLatin1String("set_doc"))
            posts << r;
    ASSERT_EQ(posts.size(), 1);
    const platform_sim::Part* part = posts[0].part(QStringLiteral("XMLData"));
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(part->bytes.contains("<TradeNameID>900</TradeNameID>")) << part->bytes.toStdString();
    EXPECT_EQ(dm.QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")).asInt64(), 1);
    sim.stop();
}

// A double click on a distributor in the sending window shows the current order of that
// distributor only.
TEST_F(ProgramWiring, SendingWindowDoubleClickOpensTheCurrentOrderOnThatDistributor)
{
    TDM& dm = root->dm();
    dm.ExecSQL(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) VALUES (70, 'D70', 'Альфа', 970)"));
    dm.ExecSQL(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) VALUES (80, 'D80', 'Бета', 980)"));
    dm.ExecSQL(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (900, 900, 'Аспирин')"));
    dm.ExecSQL(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (900, 900, 'Байер')"));
    for (int d : {70, 80}) {
        const kit::fb::Params p{{QStringLiteral("D"), d}, {QStringLiteral("C"), QStringLiteral("D%1").arg(d)},
                                {QStringLiteral("ROW"), 9000 + d}};
        dm.ExecSQL(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, CODE_DISTRIB, TRADE_NAME_ID, FABR_NAME_ID, "
                                  "PRICE, BALANCE) VALUES (:ROW, :D, :C, 900, 900, 10, 5)"), p);
        dm.ExecSQL(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, DISTRIB_ID, DISTRIB_CODE, TOVAR_ID, FABR_ID, POINT_ID, "
                                  "COUNT_ZAKAZ, PRICE_ZAKAZ, TRADE_NAME, FABR_NAME, ID_IN_PRICE_LIST) "
                                  "VALUES (0, :D, :C, 900, 900, 1, 1, 10, 'Аспирин', 'Байер', :ROW)"), p);
    }
    dm.Tr->commitRetaining();
    // The sending window is closed by a double click on Бета.
    user.driver = [](QDialog& d) {
        auto* sending = qobject_cast<ordering::TFormPrepareOrder*>(&d);
        if (!sending)
            return false;
        const auto& rows = sending->summary().rows;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].distribId == 80) {
                sending->grid()->setCurrentCell(int(i), 0);
                emit sending->grid()->cellDoubleClicked(int(i), 0);
            }
        return true;
    };
    main->action(QStringLiteral("ActSendOrder"))->trigger();
    EXPECT_TRUE(user.dialogs.contains(QStringLiteral("ordering::TFormPrepareOrder")));
    auto* order = qobject_cast<kit::ui::Form*>(main->PageControlForms->currentWidget());
    if (!order && main->PageControlForms->currentWidget())
        order = main->PageControlForms->currentWidget()->findChild<kit::ui::Form*>();
    ASSERT_NE(order, nullptr);
    auto* group = dynamic_cast<TfrmPriceListGroup*>(order);
    ASSERT_NE(group, nullptr) << order->metaObject()->className();
    EXPECT_EQ(group->distribFilter(), 80);
    EXPECT_EQ(group->rows()->rowCount(), 1);
}

TEST_F(ProgramWiring, SigtermEndsLikeExitAndLeavesTheDatabaseConnectionAlone)
{
    int asked = 0;
    root->dm().ui().askYesNo = [&](const QString&) { return ++asked, true; };
    shell::InstallTerminateHandler(root->dm());
    ::raise(SIGTERM);
    for (int i = 0; i < 100 && main->isVisible(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(main->isVisible());
    // The database library did not shut the connection down under the program's feet.
    ASSERT_TRUE(root->dm().connected());
    EXPECT_EQ(root->dm().QueryValue(QStringLiteral("SELECT 1 FROM RDB$DATABASE")).asInt(), 1);
    EXPECT_EQ(asked, 0);
}

// --- texts that fit -------------------------------------------------------------------------
// A caption, title or button text narrower than its text is cut ("Отчет по кодеинсодержащи...",
// "П"): each window below lists the texts it shows cut at its opening size.

QStringList cutButtons(const QList<QToolButton*>& buttons)
{
    QStringList cut;
    for (QToolButton* b : buttons)
        if (b->isVisible() && b->width() < b->sizeHint().width())
            cut << b->text();
    return cut;
}

QStringList cutTitles(QTableView* view, int columns)
{
    QStringList cut;
    QHeaderView* h = view->horizontalHeader();
    for (int c = 0; c < columns; ++c)
        if (!h->isSectionHidden(c) && h->sectionSize(c) < h->sectionSizeHint(c))
            cut << view->model()->headerData(c, Qt::Horizontal).toString();
    return cut;
}

TEST_F(ProgramWiring, TextsFitWhereTheWindowsOpen)
{
    window->resize(1280, 800);
    QCoreApplication::processEvents();
    const struct {
        const char* window;
        std::function<QStringList()> cutTexts;
    } windows[] = {
        {"group bar, every group open",
         [&] {
             TGroupBar* bar = main->groupBar();
             for (GroupBarGroup& g : bar->groups())
                 g.expanded = true;
             bar->refresh();
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
             QCoreApplication::processEvents();
             return cutButtons(bar->findChildren<QToolButton*>());
         }},
        {"settings window: its pages and the points of \"Склады\"",
         [&] {
             TfrmConfig* config = main->frmConfig();
             config->show();
             QCoreApplication::processEvents();
             QStringList cut;
             QTabBar* tabs = config->findChild<QTabWidget*>()->tabBar();
             for (int i = 0; i < tabs->count(); ++i)
                 if (!tabs->rect().contains(tabs->tabRect(i)))
                     cut << tabs->tabText(i);
             cut << cutTitles(config->pointsGrid(), 2);
             config->hide();
             return cut;
         }},
        {"refusals, the titles under their bands",
         [&] {
             auto* refusals = qobject_cast<TfrmDefecturaDistribsByPoint*>(
                 main->OpenFormInTab(QStringLiteral("TfrmDefecturaDistribsByPoint"), -1));
             QStringList cut;
             if (!refusals)
                 return QStringList{QStringLiteral("(the window did not open)")};
             QCoreApplication::processEvents();
             kit::ui::DataGrid* grid = refusals->grid();
             // A layout stored with narrower columns (as earlier versions stored them).
             QStringList narrow = GridLayoutXml(grid);
             narrow.replaceInStrings(QRegularExpression(QStringLiteral("<Ширина>\\d+</Ширина>")),
                                     QStringLiteral("<Ширина>50</Ширина>"));
             if (narrow == GridLayoutXml(grid))
                 return QStringList{QStringLiteral("(no narrower layout was made)")};
             ApplyGridLayoutLines(nullptr, &narrow, grid);
             for (int c = 0; c < grid->columnCount(); ++c)
                 if (grid->horizontalHeader()->sectionSize(c) < grid->titleMinimumWidth(c))
                     cut << grid->column(c).title;
             return cut;
         }},
        {"users list",
         [&] {
             TFormUserList users(root->dm(), {});
             users.show();
             QCoreApplication::processEvents();
             return cutTitles(users.findChild<QTableWidget*>(), 1);
         }},
        {"print list",
         [&] {
             frmListToPrint->show();
             QCoreApplication::processEvents();
             QStringList cut;
             for (QToolButton* b : frmListToPrint->findChildren<QToolButton*>())
                 if (b->isVisible() && b->text().size() < 3)
                     cut << b->text();
             cut << cutButtons(frmListToPrint->findChildren<QToolButton*>());
             frmListToPrint->hide();
             return cut;
         }},
    };
    for (const auto& w : windows)
        EXPECT_EQ(w.cutTexts().join(QStringLiteral(" | ")).toStdString(), "") << w.window;
}

// The shared dialogs are made at every start of the root, not only the first one: a second root
// in the same process (as after a change of user) makes each of them again.
TEST_F(ProgramWiring, EveryStartMakesTheSharedDialogs)
{
    const auto expectShared = [](shell::ProgramRoot& r, const char* which) {
        const QStringList made = r.startup().createdWindows();
        for (const char* name : {"TfrmSelectToEtiketka", "TfrmListToPrint", "TfrmSelectQnt", "TfrmSetFasovka",
                                 "TfrmSelPeriod", "TfrmAZSelectParams", "TfrmSelectAZPosition"})
            EXPECT_TRUE(made.contains(QString::fromLatin1(name))) << which << " start: " << name << " not made";
        EXPECT_NE(frmSetFasovka, nullptr) << which;
        EXPECT_NE(frmSelectToEtiketka, nullptr) << which;
        EXPECT_NE(frmListToPrint, nullptr) << which;
    };
    expectShared(*root, "first");

    stopProgram();
    EXPECT_EQ(frmSetFasovka, nullptr) << "the packing dialog went with its root";
    startProgram(database);
    ASSERT_FALSE(HasFatalFailure());
    expectShared(*root, "second");
}

} // namespace

TEST_F(ProgramWiring, TheMailWindowOpensFromTheGroupBarClass)
{
    kit::ui::Form* form = main->OpenFormInTab(QStringLiteral("TfrmEMailList"), -1, {}, false);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->caption(), QStringLiteral("Почта"));
    ASSERT_NE(mdConnect, nullptr);
    EXPECT_NE(mdConnect->mail(), nullptr) << "the exchange module has its mail part";
    // Hidden, it stores its list's layout for this computer.
    form->hide();
    EXPECT_EQ(root->dm()
                  .QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_GRID_PARAMS WHERE GRID_NAME = 'TfrmEMailList_GridMail'"))
                  .asInt(),
              1);
}

// "Документы" opens the list; an outgoing document made from it is filled by scanning a label
// code in the picker (the quantity asked in units), posted and taken back, the stock following.
TEST_F(ProgramWiring, OutgoingDocumentIsFilledByScanningPostedAndTakenBack)
{
    EXPECT_NE(frmSelectQnt, nullptr);
    EXPECT_NE(frmSelectToEtiketka, nullptr);
    EXPECT_NE(frmListToPrint, nullptr);
    TDM& dm = root->dm();
    dm.DefaultStorageID = 1;
    dm.ExecSQL(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, TRADE_NAME) VALUES (7001, 'Йод р-р 5%')"));
    dm.Tr->commitRetaining();
    // Three lines of a posted invoice, typed in the invoice window; the middle one is scanned.
    stocktest::ProgramStock writer(dm.DBVelmora);
    stocktest::InvoiceEntry invoice;
    invoice.number = QStringLiteral("1");
    invoice.day = QDate::currentDate();
    for (int key : {1, 2, 3}) {
        stocktest::StockLineEntry l;
        l.key = key;
        l.trade = 7001;
        l.qnt = kit::Decimal::fromInt(3);
        l.pack = 10;
        l.priceDistr = kit::Decimal::fromInt(50);
        l.priceRozn = kit::Decimal::fromInt(70);
        invoice.lines.push_back(l);
    }
    writer.write(invoice);
    const std::int64_t scanned = writer.lineIds.at(2);
    auto stock = [&dm, scanned] {
        auto v = [&dm, scanned](const char* f) {
            return dm.QueryValue(QStringLiteral("SELECT %1 FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID").arg(QString::fromLatin1(f)),
                                 {{QStringLiteral("ID"), qlonglong(scanned)}})
                .asDecimal()
                .toShortString();
        };
        return v("QNT_BALANCE") + u'/' + v("QNT_RESERVED");
    };

    main->action(QStringLiteral("ActDocs"))->trigger();
    auto* list = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), false, 0));
    ASSERT_NE(list, nullptr);
    const int id = list->CreateOutgoing(3);
    auto* doc = qobject_cast<TfrmRashodNaklad*>(main->FindFormTab(QStringLiteral("TfrmRashodNaklad"), false, id));
    ASSERT_NE(doc, nullptr);
    {
        kit::ui::ScriptedPrompt script(true);
        script.drive([scanned](QDialog& d) {
            auto& picker = dynamic_cast<TfrmSelectFromSklad&>(d);
            picker.searchEdit()->setText(backoffice::MakeLabelCode(scanned));
            picker.SearchEnter();   // one line found: picked at once, its quantity asked
        });
        script.drive([](QDialog& d) {
            auto& qnt = dynamic_cast<TfrmSelectQnt&>(d);
            qnt.units()->setChecked(true);
            qnt.setText(QStringLiteral("7"));
            EXPECT_TRUE(qnt.okButton()->isEnabled());
            qnt.okButton()->click();
        });
        script.drive([](QDialog& d) { d.done(TfrmSelectFromSklad::ResultFinish); });
        doc->AddFromPicker();
        EXPECT_EQ(script.pending(), 0);
    }
    ASSERT_EQ(doc->document().lines.rowCount(), 1);
    EXPECT_EQ(doc->document().lines.value(0, u"PRIHOD_DOC_TOVAR").asInt64(), scanned);
    EXPECT_EQ(stock(), QStringLiteral("2.3/0.7"));
    {
        kit::ui::ScriptedPrompt script(true);
        script.answer(kit::ui::Button::Yes);
        doc->Post();
    }
    EXPECT_EQ(doc->document().header.status, 3);
    EXPECT_FALSE(doc->saveAction()->isEnabled());
    EXPECT_EQ(stock(), QStringLiteral("2.3/0"));
    // Posted without a save first: its tab is titled by its number, not "Новая расходная накладная".
    EXPECT_EQ(main->PageControlForms->tabText(main->PageControlForms->currentIndex()), QStringLiteral("Расходная накладная №%1").arg(id));
    {
        kit::ui::ScriptedPrompt script(true);
        doc->TakeBack();
    }
    EXPECT_EQ(doc->document().header.status, 2);
    EXPECT_EQ(stock(), QStringLiteral("2.3/0.7"));

    // The list shows it as saved; posting from the list is not offered for it.
    list->setIncomingTab(false);
    ASSERT_TRUE(list->locate(id, 2));
    EXPECT_FALSE(list->postAction()->isEnabled());
    EXPECT_TRUE(list->deleteAction()->isEnabled());
}

// "Загрузить" of the document list with invoices from the distributors asks for the list of each
// day of the period once, in a session of its own; opening an outgoing document's row needs no
// server.
TEST_F(ProgramWiring, DocumentListFetchesTheWaitingInvoicesOfEachDay)
{
    platform_sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    sim.route(QStringLiteral("/get_host.php"), platform_sim::Reply::text(sim.hostPort()));
    sim.route(QStringLiteral("/client_scripts/get_naklad_list.php"), platform_sim::Reply::text(QString()));
    TDM& dm = root->dm();
    dm.saveParam(QStringLiteral("Params"), QStringLiteral("LookupServer"), sim.hostPort());
    main->settings().setValue(QStringLiteral("Params"), QStringLiteral("ServerAddress"), sim.hostPort());
    main->settings().setValue(QStringLiteral("Params"), QStringLiteral("HTTPTimeout"), QStringLiteral("5000"));
    main->settings().setCheck(QStringLiteral("Params"), QStringLiteral("InvoiceFromDistr"), true);

    main->action(QStringLiteral("ActDocs"))->trigger();
    auto* list = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), false, 0));
    ASSERT_NE(list, nullptr);
    const QDate today = QDate::currentDate();
    list->setPeriod(today.addDays(-2), today);
    user.log.clear();
    list->LoadFromServer();
    QStringList days;
    int sessionMarks = 0;
    for (const auto& r : sim.journal()) {
        if (r.path.endsWith(QLatin1String("get_naklad_list.php")))
            days << r.queryValue(QStringLiteral("on_date"));
        if (r.queryValue(QStringLiteral("action")) == QLatin1String("11"))
            ++sessionMarks;
    }
    EXPECT_EQ(sessionMarks, 1);
    EXPECT_EQ(days.size(), 3) << days.join(u',').toStdString();
    EXPECT_EQ(days.removeDuplicates(), 0);
    ASSERT_FALSE(user.log.empty());
    EXPECT_EQ(user.log.back().second, QStringLiteral("Операция выполнена успешно."));
    sim.stop();
}

// "Загрузить" with a period that ends before it begins (with invoices from the distributors or
// internal ones): a Russian warning, no session and no request to the server, and no word of
// success (before, the distributors' list was asked for no day and "Операция выполнена
// успешно." was shown).
TEST_F(ProgramWiring, DocumentListRefusesToFetchForAReversedPeriod)
{
    platform_sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    sim.route(QStringLiteral("/get_host.php"), platform_sim::Reply::text(sim.hostPort()));
    sim.route(QStringLiteral("/client_scripts/get_naklad_list.php"), platform_sim::Reply::text(QString()));
    root->dm().saveParam(QStringLiteral("Params"), QStringLiteral("LookupServer"), sim.hostPort());
    main->settings().setValue(QStringLiteral("Params"), QStringLiteral("ServerAddress"), sim.hostPort());
    main->settings().setValue(QStringLiteral("Params"), QStringLiteral("HTTPTimeout"), QStringLiteral("5000"));
    main->action(QStringLiteral("ActDocs"))->trigger();
    auto* list = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), false, 0));
    ASSERT_NE(list, nullptr);
    const QDate today = QDate::currentDate();
    list->setPeriod(today, today.addDays(-3));
    for (const bool fromDistributors : {true, false}) {
        SCOPED_TRACE(fromDistributors ? "invoices from the distributors" : "internal invoices");
        main->settings().setCheck(QStringLiteral("Params"), QStringLiteral("InvoiceFromDistr"), fromDistributors);
        user.log.clear();
        list->findChild<QAction*>(QStringLiteral("ToolButtonLoadFromServer"))->trigger();
        QCoreApplication::processEvents();
        ASSERT_EQ(user.log.size(), 1u);
        EXPECT_EQ(user.log[0].first, kit::ui::Icon::Warning);
        EXPECT_EQ(user.log[0].second, QStringLiteral("Дата «с» позже даты «по»: исправьте период, накладные не загружены."));
        for (const auto& r : sim.journal())
            EXPECT_FALSE(r.path.contains(QLatin1String("naklad")) || r.queryValue(QStringLiteral("action")) == QLatin1String("11"))
                << r.path.toStdString();
    }
    sim.stop();
}

// "Продажи аптек" -> "Загрузить" with a period that ends before it begins: a Russian warning, no
// request, no "Загружено" (before, the sales of no day were asked for and "Загружено" shown).
TEST_F(ProgramWiring, SalesWindowRefusesToFetchForAReversedPeriod)
{
    platform_sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    sim.route(QStringLiteral("/get_host.php"), platform_sim::Reply::text(sim.hostPort()));
    root->dm().saveParam(QStringLiteral("Params"), QStringLiteral("LookupServer"), sim.hostPort());
    main->settings().setValue(QStringLiteral("Params"), QStringLiteral("ServerAddress"), sim.hostPort());
    main->action(QStringLiteral("ActSales"))->trigger();
    auto* sales = qobject_cast<TfrmCheckClosed*>(main->FindFormTab(QStringLiteral("TfrmCheckClosed"), false, -1));
    ASSERT_NE(sales, nullptr);
    sales->fromEdit()->setDate(sales->toEdit()->date().addDays(1));
    QAction* load = nullptr;
    for (QAction* a : sales->findChildren<QAction*>())
        if (a->text() == QStringLiteral("Загрузить"))
            load = a;
    ASSERT_NE(load, nullptr);
    user.log.clear();
    load->trigger();
    QCoreApplication::processEvents();
    ASSERT_EQ(user.log.size(), 1u);
    EXPECT_EQ(user.log[0].first, kit::ui::Icon::Warning);
    EXPECT_EQ(user.log[0].second, QStringLiteral("Дата «с» позже даты «по»: исправьте период, продажи не загружены."));
    for (const auto& r : sim.journal())
        EXPECT_EQ(r.path, QStringLiteral("/get_host.php"));
    sim.stop();
}

TEST_F(ProgramWiring, InventoryMakesASheetAndOpensItInItsTab)
{
    user.driver = [](QDialog& d) {
        auto* list = qobject_cast<TFormInventoryList*>(&d);
        if (!list)
            return false;
        list->setCreateDialog([] {
            backoffice::inventory::CreateSheetOptions o;
            o.storageId = 1;
            return std::optional<backoffice::inventory::CreateSheetOptions>(o);
        });
        list->CreateSheet();
        list->accept();
        return true;
    };
    ASSERT_TRUE(main->action(QStringLiteral("ActInventory"))->execute());
    kit::ui::Form* sheet = main->FindFormTab(QStringLiteral("TfrmInventarization"), false, 1);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->caption(), QStringLiteral("Инвентаризационная ведомость"));
    EXPECT_TRUE(main->PageControlForms->tabText(main->PageControlForms->currentIndex())
                    .startsWith(QStringLiteral("Инвентаризационная ведомость №1 от ")));
}

// "Удаленная помощь" starts the remote-help tool of the program folder with "-startclient" in
// that folder; without the tool the clerk is told whom to ask, and nothing else happens.
TEST_F(ProgramWiring, RemoteHelpStartsTheToolOfTheProgramFolderOrSaysItIsMissing)
{
    kit::ui::Action* help = main->action(QStringLiteral("RemoteDesk"));
    ASSERT_TRUE(help->hasHandler());
    ASSERT_TRUE(help->isEnabled());
    const QString folder = root->dm().programDir();
    const QString tool = QDir(folder).filePath(RemoteHelpToolName());
    QFile::remove(tool);

    user.log.clear();
    help->trigger();
    ASSERT_EQ(user.log.size(), 1u);
    EXPECT_EQ(user.log[0].first, kit::ui::Icon::Warning);
    EXPECT_TRUE(user.log[0].second.contains(QStringLiteral("Удаленная помощь"))) << user.log[0].second.toStdString();

    // A stand-in tool that writes down its arguments and the folder it runs in.
    const QString out = QDir(folder).filePath(QStringLiteral("remote-help.txt"));
    QFile script(tool);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho \"$1 $(pwd)\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(out).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    user.log.clear();
    help->trigger();
    EXPECT_TRUE(user.log.empty());
    for (int i = 0; i < 200 && !QFileInfo::exists(out); ++i)
        QThread::msleep(25);
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()).trimmed(),
              QStringLiteral("-startclient ") + QFileInfo(folder).canonicalFilePath());
}

// A clerk finds a command by its picture: every command of the main window has its own, the
// same on the menu, the toolbar, the group bar and the desktop, and none shows the platform
// style's generic pictures the desktop used to show for every icon of a kind.
TEST_F(ProgramWiring, EveryCommandShowsItsOwnPictureOnTheMenuToolbarGroupBarAndDesktop)
{
    auto bytesOf = [](const QIcon& icon) {
        const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    };
    QStyle* style = QApplication::style();
    QSet<QByteArray> generic;
    for (QStyle::StandardPixmap p : {QStyle::SP_DesktopIcon, QStyle::SP_DirIcon, QStyle::SP_DirOpenIcon, QStyle::SP_FileIcon})
        generic.insert(bytesOf(style->standardIcon(p)));

    std::map<QByteArray, QString> owner;
    std::map<int, QByteArray> byTag;  // the first action of each tag, as the desktop finds it
    for (kit::ui::Action* a : main->actions().actions()) {
        const QString name = a->objectName();
        ASSERT_FALSE(a->icon().isNull()) << name.toStdString();
        const QByteArray picture = bytesOf(a->icon());
        EXPECT_FALSE(generic.contains(picture)) << name.toStdString();
        const auto [it, fresh] = owner.emplace(picture, name);
        EXPECT_TRUE(fresh) << name.toStdString() << " shows the picture of " << it->second.toStdString();
        byTag.emplace(a->tag(), picture);
    }

    // The menu bar's commands.
    int menuCommands = 0;
    for (QAction* top : main->menuBar()->actions())
        if (QMenu* menu = top->menu())
            for (QAction* item : menu->actions())
                if (auto* a = qobject_cast<kit::ui::Action*>(item)) {
                    EXPECT_FALSE(item->icon().isNull()) << a->objectName().toStdString();
                    ++menuCommands;
                }
    EXPECT_GT(menuCommands, 20);

    // The toolbar's buttons show their actions' pictures.
    const QList<QToolButton*> buttons = main->toolBar()->findChildren<QToolButton*>(QRegularExpression(QStringLiteral("^tb")));
    ASSERT_EQ(buttons.size(), 11);
    for (QToolButton* b : buttons) {
        kit::ui::Action* a = main->action(b->objectName().mid(2));
        ASSERT_NE(a, nullptr) << b->objectName().toStdString();
        EXPECT_EQ(bytesOf(b->icon()), bytesOf(a->icon())) << b->objectName().toStdString();
    }

    // The group bar: the command items show their actions' pictures, the window items their own.
    for (const GroupBarGroup& g : main->groupBar()->groups())
        main->groupBar()->openGroup(g.name);
    int items = 0;
    for (const GroupBarGroup& g : main->groupBar()->groups())
        for (int i = 0; i < g.items.size(); ++i) {
            QToolButton* b = main->groupBar()->itemButton(g.name, i);
            if (!b)
                continue;
            ++items;
            ASSERT_FALSE(b->icon().isNull()) << b->text().toStdString();
            const QByteArray picture = bytesOf(b->icon());
            EXPECT_FALSE(generic.contains(picture)) << b->text().toStdString();
            if (g.items[i].action)
                EXPECT_EQ(picture, bytesOf(g.items[i].action->icon())) << b->text().toStdString();
            else if (g.items[i].kind == 0)
                EXPECT_EQ(owner.count(picture), 0u) << b->text().toStdString();
        }
    EXPECT_GT(items, 20);
    for (const char* window : {"Почта", "Настройка поставщиков", "Печатные формы"}) {
        bool found = false;
        for (const GroupBarGroup& g : main->groupBar()->groups())
            for (const GroupBarItem& item : g.items)
                found = found || (item.caption == QString::fromUtf8(window) && !item.icon.isNull());
        EXPECT_TRUE(found) << window;
    }

    // The desktop's icons of a new database ("Удаленная помощь", "Требуется помощь",
    // "Документы", ...) show the picture of the command they run.
    auto* desktop = qobject_cast<TFormDesktop*>(main->desktop());
    ASSERT_NE(desktop, nullptr);
    ASSERT_GT(desktop->LVShortcuts->count(), 0);
    for (const DesktopShortcut& s : desktop->shortcuts()) {
        QListWidgetItem* item = nullptr;
        for (int i = 0; i < desktop->LVShortcuts->count(); ++i)
            if (desktop->LVShortcuts->item(i)->text() == s.caption)
                item = desktop->LVShortcuts->item(i);
        ASSERT_NE(item, nullptr) << s.caption.toStdString();
        const QByteArray picture = bytesOf(item->icon());
        EXPECT_FALSE(generic.contains(picture)) << s.caption.toStdString();
        if (s.kind == 0 && byTag.count(s.target))
            EXPECT_EQ(picture, byTag[s.target]) << s.caption.toStdString();
    }
}

// A command greyed out as not built in this program is one the README's "What the program does
// not do" names by its caption, in quotes, with the reason; every other command is built.
TEST_F(ProgramWiring, EveryCommandGreyedAsNotBuiltIsNamedInTheReadme)
{
    QFile readme((testpaths::dataDir() + QStringLiteral("/../../README.md")));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype from = text.indexOf(QStringLiteral("## What the program does not do"));
    ASSERT_GE(from, 0);
    const qsizetype to = text.indexOf(QStringLiteral("\n## "), from + 1);
    const QString section = text.mid(from, to < 0 ? -1 : to - from);
    int unbuilt = 0;
    for (kit::ui::Action* a : main->actions().actions()) {
        if (!a->toolTip().contains(shell::NotBuiltHint()))
            continue;
        ++unbuilt;
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        EXPECT_TRUE(section.contains(QLatin1Char('"') + a->caption().trimmed() + QLatin1Char('"')))
            << a->objectName().toStdString() << " " << a->caption().toStdString();
    }
    // "Скидки", "Товары", "Группы товаров".
    EXPECT_EQ(unbuilt, 3);
    // "Вернуться к старой версии программы" is built; without a kept older program it is greyed
    // for that reason, not as a command this program lacks.
    kit::ui::Action* back = main->action(QStringLiteral("ActUpdateBack"));
    EXPECT_FALSE(back->isEnabled());
    EXPECT_TRUE(back->toolTip().contains(QStringLiteral("старая версия не сохранена"))) << back->toolTip().toStdString();
}
