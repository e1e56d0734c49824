// The README's demonstration on a database the sample-data tool makes: the database itself
// satisfies what the program's own writes keep true, and the road of `scripts/run demo` runs
// from log-in to the office order without an error box.
#include "test_paths.h"
#include "../db/db_invariants.h"
#include "../db/proc_fixture.h"
#include "demo_database.h"
#include "demo_program.h"

#include "core/FormLogin.h"
#include "core/ReportAccess.h"
#include "backoffice/FormReport.h"
#include "core/FormRegistryPlace.h"
#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "exchange/UDataConnect.h"
#include "exchange/MailExchange.h"
#include "kit/ui/actions.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"
#include "mail_servers.h"
#include "platform-sim/simulator.h"
#include "sample-data/sample_data.h"
#include "backoffice/UnitFormInvoice.h"
#include "backoffice/frmNakladList.h"
#include "backoffice/frmSelectToEtiketka.h"
#include "backoffice/StockBrowser.h"
#include "exchange/frmStorageForms.h"
#include "kit/report/preview.h"
#include "core/ReportServices.h"
#include "ordering/FormDefectBoby.h"
#include "ordering/FormDefectBodyTemp.h"
#include "ordering/FormDefecture.h"
#include "ordering/UnitFormPrepareOrder.h"
#include "ordering/UnitFormPriceList.h"
#include "ordering/frmArhiveZakaz.h"
#include "ordering/frmAutozakazParam.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTabWidget>
#include <QTreeWidget>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <functional>
#include <set>
#include <memory>

namespace {

// The violations of every invariant, one per line (empty: sound).
std::string violations(kit::fb::Database& db)
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    QStringList all = dbtest::generatorsBehindIds(tr) + dbtest::stockViolations(tr) + dbtest::documentSumViolations(tr);
    tr.commit();
    return all.join(u'\n').toStdString();
}

TEST(DemoDatabase, SatisfiesWhatTheProgramsOwnWritesKeepTrue)
{
    kit::fb::Database db;
    db.attach({copyOfDemoDatabase(QStringLiteral("demo-invariants"))});
    EXPECT_EQ(violations(db), "");
    // A second run of the tool on the same database adds nothing that breaks them.
    sample_data::FillDemoDatabase(db, demoOptions());
    EXPECT_EQ(violations(db), "");
    db.detach();
}

// Every posted stock line names goods the database knows: the stock browser, the card index and
// the goods history show a name for each (a posted invoice was opened before it was posted, and
// its opening fetched the names it lacked).
TEST(DemoDatabase, EveryPostedStockLineHasItsNames)
{
    kit::fb::Database db;
    db.attach({copyOfDemoDatabase(QStringLiteral("demo-names"))});
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT D.INVOICE_TYPE_ID, D.NUM_DOC, COUNT(*) FROM TBL_PRIHOD_DOC_LINES L JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID "
        "WHERE D.STATUS_NAKLAD = 3 AND (NOT EXISTS (SELECT 1 FROM TBL_TRADE_NAME T WHERE T.SERVER_ID = L.TRADE_NAME_ID) "
        "OR NOT EXISTS (SELECT 1 FROM TBL_FABR_NAME F WHERE F.SERVER_ID = L.FABR_NAME_ID)) GROUP BY 1, 2"));
    QStringList nameless;
    while (ds->next())
        nameless << QStringLiteral("%1 %2: %3").arg(ds->field(0).asString(), ds->field(1).asString(), ds->field(2).asString());
    ds->close();
    tr.commit();
    EXPECT_TRUE(nameless.isEmpty()) << nameless.join(u'\n').toStdString();
}

// The tool's local ids are never the platform's ids of the same thing, so that code reading one
// where the other belongs meets another name, distributor, point or document and shows it. The
// names' ranges overlap: such a mix-up finds another goods item, as in a real database.
TEST(DemoDatabase, LocalIdsAreNeverThePlatformIdsOfTheSameThing)
{
    kit::fb::Database db;
    db.attach({copyOfDemoDatabase(QStringLiteral("demo-ids"))});
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    const struct {
        const char* what;
        const char* sql;   // the rows of local and platform ids, and those equal
    } pairs[] = {
        {"trade names", "SELECT COUNT(*), SUM(IIF(ID = SERVER_ID, 1, 0)) FROM TBL_TRADE_NAME WHERE SERVER_ID IS NOT NULL"},
        {"producers", "SELECT COUNT(*), SUM(IIF(ID = SERVER_ID, 1, 0)) FROM TBL_FABR_NAME WHERE SERVER_ID IS NOT NULL"},
        {"distributors", "SELECT COUNT(*), SUM(IIF(ID = SERVER_ID, 1, 0)) FROM TBL_DISTRIBS WHERE SERVER_ID IS NOT NULL"},
        {"points", "SELECT COUNT(*), SUM(IIF(ID = SERVER_POINT_ID, 1, 0)) FROM TBL_TORG_POINTS WHERE SERVER_POINT_ID IS NOT NULL"},
        {"invoices waiting on the server",
         "SELECT COUNT(*), SUM(IIF(ID = SERVER_ID, 1, 0)) FROM TBL_NAKLAD_FROM_SERVER WHERE SERVER_ID IS NOT NULL"},
        // A stored document's id is never the platform id of an invoice of the simulator.
        {"stock documents", "SELECT COUNT(*), SUM(IIF(ID BETWEEN 7000 AND 8999, 1, 0)) FROM TBL_PRIHOD_DOC"},
    };
    for (const auto& p : pairs) {
        auto ds = kit::fb::query(tr, QString::fromLatin1(p.sql));
        ASSERT_TRUE(ds->next());
        EXPECT_GT(ds->field(0).asInt64(), 0) << p.what;
        EXPECT_EQ(ds->field(1).isNull() ? 0 : ds->field(1).asInt64(), 0) << p.what;
    }
    // The ranges overlap: most platform ids of the names are another name's local id.
    EXPECT_GT(kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_TRADE_NAME T WHERE EXISTS "
                                                     "(SELECT 1 FROM TBL_TRADE_NAME O WHERE O.ID = T.SERVER_ID)"))
                  .asInt64(),
              1000);
    tr.commit();
    db.detach();
}

// Every report the tool stores runs on the report account (whose role cannot read the users'
// table, only the view without passwords).
TEST(DemoDatabase, EveryStoredReportRunsOnTheReportAccount)
{
    kit::fb::Database db;
    db.attach({copyOfDemoDatabase(QStringLiteral("demo-reports"))});
    std::vector<std::pair<QString, QString>> reports;
    {
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        kit::fb::Statement st(tr, QStringLiteral("SELECT NAME, SQL_SCRIPT FROM TBL_REPORTS ORDER BY ID"));
        auto ds = st.open();
        while (ds->next())
            reports.emplace_back(ds->field(0).asString(), ds->field(1).asString());
        tr.commit();
    }
    ASSERT_FALSE(reports.empty());
    core::ReportConnection connection(db);
    for (const auto& [name, sql] : reports) {
        kit::fb::TableModel model;
        kit::fb::MemTable store;
        kit::ui::DataGrid grid;
        grid.setModel(&model);
        EXPECT_NO_THROW(backoffice::RunReportInto(connection.database(), sql, &model, store, &grid)) << name.toStdString();
    }
    connection.close();
    db.detach();
}

// A pharmacist who reads every box (answering Yes or OK) and works the dialogs the road opens
// in the order the test hands them over; a dialog nobody expected is closed and remembered.
class Pharmacist : public kit::ui::PromptHandler, public ScriptedDialogs {
public:
    Pharmacist() : m_previous(kit::ui::installHandler(this)) {}
    ~Pharmacist() override { kit::ui::installHandler(m_previous); }

    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        boxes.push_back({r.icon, r.text});
        for (kit::ui::Button b : {kit::ui::Button::Yes, kit::ui::Button::Ok})
            if (r.buttons.testFlag(b))
                return b;
        return kit::ui::Button::Cancel;
    }
    kit::ui::FileAnswer file(const kit::ui::FileRequest&) override
    {
        kit::ui::FileAnswer a;
        if (!files.empty()) {
            a = files.front();
            files.pop_front();
        }
        return a;
    }
    int modal(QDialog& dialog) override { return workDialog(dialog); }

    // Every box shown since the last call, one per line, the icon first.
    QString take()
    {
        QStringList out;
        for (const auto& [icon, text] : boxes)
            out << QStringLiteral("%1 %2").arg(int(icon)).arg(text);
        boxes.clear();
        return out.join(u'\n');
    }
    // No error box, no box in English (an engine's text shown as it came).
    void expectNoFailureSince(const char* step)
    {
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]{4,}"));
        for (const auto& [icon, text] : boxes) {
            EXPECT_NE(icon, kit::ui::Icon::Error) << step << ": " << text.toStdString();
            EXPECT_FALSE(latin.match(text).hasMatch()) << step << ": " << text.toStdString();
        }
        EXPECT_TRUE(unexpected.isEmpty()) << step << ": " << unexpected.join(u',').toStdString();
        unexpected.clear();
    }

    std::vector<std::pair<kit::ui::Icon, QString>> boxes;
    std::deque<kit::ui::FileAnswer> files;

private:
    kit::ui::PromptHandler* m_previous;
};

}  // namespace

// The README's demonstration, as `scripts/run demo` starts it: the database the sample-data
// tool makes, the platform simulator serving the tool's folder with the routes scripts/run adds,
// and real mail servers; the program's root and windows driven offscreen.
class ReadmeRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid());
        startDemoSimulator(sim);
        ASSERT_FALSE(HasFatalFailure());
        const QString mailError = mail.start();
        ASSERT_TRUE(mailError.isEmpty()) << mailError.toStdString();
        layOutDemoProgramFolder(programDir.path());
        ASSERT_FALSE(HasFatalFailure());

        // The demo's letters: in the mailbox and one in the program's outbox.
        const QString database = copyOfDemoDatabase(QStringLiteral("readme-road"));
        {
            QTemporaryDir letters;
            QProcess tool;
            tool.start((testpaths::binaryDir() + QStringLiteral("/tools/velmora-demo-mail")),
                       QStringList{QStringLiteral("--maildir"), letters.path(), QStringLiteral("--database"), database,
                                   QStringLiteral("--user"), mailtest::User});
            ASSERT_TRUE(tool.waitForFinished(60000) && tool.exitCode() == 0) << tool.readAllStandardError().toStdString();
            for (const QFileInfo& f : QDir(letters.path()).entryInfoList(QDir::Files)) {
                QFile file(f.filePath());
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                mail.addLetter(file.readAll());
            }
            ASSERT_GT(mail.lettersOnServer(), 0);
        }
        const QString host = sim.hostPort();
        commandLine.setValue(u"dbname", database);
        for (const char16_t* key : {u"lookupserver", u"defaultserverhost", u"webhost", u"testhost"})
            commandLine.setValue(QStringView(key), host);
        commandLine.setValue(u"emailserveraddress", QStringLiteral("localhost"));
        commandLine.setValue(u"emailuser", mailtest::User);
        commandLine.setValue(u"emailpassword", mailtest::Password);
        commandLine.setValue(u"emailpop3port", QString::number(mail.pop3Port));
        commandLine.setValue(u"emailsmtpport", QString::number(mail.submissionPort));
        commandLine.setValue(u"emailcafile", mail.caFile());
        shell::ProgramRootOptions options;
        options.splashPauses = false;
        root = std::make_unique<shell::ProgramRoot>(commandLine, programDir.path(), options);
    }
    void TearDown() override
    {
        if (root)
            root->finish();
        root.reset();
        sim.stop();
    }

    // The rows of a statement's first column.
    qint64 count(const QString& sql, const kit::fb::Params& params = {})
    {
        root->dm().Tr->commitRetaining();
        return root->dm().QueryValue(sql, params).asInt64();
    }
    int requests(const QString& path, const QString& operation = QString())
    {
        int n = 0;
        for (const auto& r : sim.journal())
            if (r.path == path && (operation.isEmpty() || r.operation() == operation))
                ++n;
        return n;
    }

    // The newest window of that class in the main window's tabs.
    template <class W>
    W* tab()
    {
        for (int i = main->PageControlForms->count() - 1; i >= 0; --i)
            if (auto* w = main->PageControlForms->widget(i)->findChild<W*>())
                return w;
        return nullptr;
    }
    // The current order's lines (ZAKAZ_ID 0).
    qint64 currentOrderLines() { return count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")); }
    // Log in as "Администратор" with the password "1", register the workplace, show the main window.
    void logIn()
    {
        user.drivers.push_back([](QDialog& d) {
            auto& login = dynamic_cast<TFormLogin&>(d);
            login.userList()->setCurrentIndex(login.userList()->findText(QStringLiteral("Администратор")));
            login.passwordEdit()->setText(QStringLiteral("1"));
            login.loginButton()->click();
        });
        user.drivers.push_back([](QDialog& d) {
            auto& place = dynamic_cast<TFormRegistryPlace&>(d);
            place.descriptionEdit()->setText(QStringLiteral("Касса 1"));
            place.addressEdit()->setText(QStringLiteral("Тверь, Советская, 5"));
            place.registerButton()->click();
        });
        QWidget* window = root->start();
        ASSERT_NE(window, nullptr);
        main = root->mainWindow();
        ASSERT_NE(main, nullptr);
        window->show();
        QCoreApplication::processEvents();
        user.expectNoFailureSince("log-in");
        user.take();
    }
    // The violations of the invariants of the program's data, one per line.
    std::string violations()
    {
        root->dm().Tr->commitRetaining();
        kit::fb::Transaction tr(root->dm().DBVelmora, kit::fb::Transaction::Read);
        const QStringList all = dbtest::generatorsBehindIds(tr) + dbtest::stockViolations(tr) + dbtest::documentSumViolations(tr);
        tr.commit();
        return all.join(u'\n').toStdString();
    }
    // "Отправить заказ" → "Отправить": the sending log of every part.
    QStringList sendOrder() { return sendTheOrder(user, *main); }

    QTemporaryDir programDir;
    platform_sim::Simulator sim;
    mailtest::MailServers mail;
    CommandLineList commandLine;
    Pharmacist user;
    std::unique_ptr<shell::ProgramRoot> root;
    TfrmMain* main = nullptr;
};

TEST_F(ReadmeRoad, FromLogInToTheOfficeOrderWithoutAnErrorBox)
{
    // Log in as "Администратор" with the password "1"; register the workplace.
    ASSERT_NO_FATAL_FAILURE(logIn());
    EXPECT_EQ(root->dm().UserName, QStringLiteral("Администратор"));
    EXPECT_GT(root->dm().WorkplaceID, 0);

    // "Обновить": every step of the full update on the first try.
    main->action(QStringLiteral("ActLoadPrice"))->trigger();
    QCoreApplication::processEvents();
    user.expectNoFailureSince("Обновить");
    user.take();
    // Each step asked the simulator: region, advertising, registry, rejected batches, invoice
    // lists of three days, refusals, catalogue, templates, price lists, the names the database
    // lacked; the session marks framed it.
    const QString v12 = QStringLiteral("/client_scripts/version12/");
    EXPECT_EQ(requests(v12 + QStringLiteral("start_connection.php")), 2);
    for (const auto& [path, operation] : std::vector<std::pair<QString, QString>>{
             {v12 + QStringLiteral("get_conf_spr.php"), QStringLiteral("region_info")},
             {v12 + QStringLiteral("get_reklama.php"), QStringLiteral("get_reklama_list")},
             {v12 + QStringLiteral("get_reestr.php"), QStringLiteral("get_reestr")},
             {v12 + QStringLiteral("get_defectura_brak.php"), QStringLiteral("get_brak")},
             {v12 + QStringLiteral("get_defectura_brak.php"), QStringLiteral("get_defectura")},
             {v12 + QStringLiteral("get_data_new.php"), QStringLiteral("get_reestr_names_new")},
             {v12 + QStringLiteral("get_forms.php"), QStringLiteral("get_new_form_list")},
             {v12 + QStringLiteral("get_price.php"), QStringLiteral("price")},
             {v12 + QStringLiteral("get_trade_name_list.php"), QStringLiteral("get_lost_id_trade_names")},
             {v12 + QStringLiteral("get_fabr_name_list.php"), QStringLiteral("get_lost_id_fabr_names")}})
        EXPECT_GT(requests(path, operation), 0) << path.toStdString() << " " << operation.toStdString();
    EXPECT_EQ(requests(QStringLiteral("/client_scripts/get_naklad_list.php")), 3);
    // ... and the tables hold what came.
    for (const char* table : {"TBL_PRICE_CROSS", "TBL_REESTR", "TBL_BRAK", "TBL_DEFECTURA", "TBL_REESTR_NAMES",
                              "TBL_NAKLAD_FROM_SERVER", "TBL_FORMS_SCRIPTS"})
        EXPECT_GT(count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))), 0) << table;
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS P WHERE NOT EXISTS "
                                   "(SELECT 1 FROM TBL_TRADE_NAME T WHERE T.SERVER_ID = P.TRADE_NAME_ID)")),
              0);

    // "Накладные" in the menu of "Обновить" asks for the invoice lists alone; "Обновить отказы
    // поставщиков" fetches the refusals.
    const int lists = requests(QStringLiteral("/client_scripts/get_naklad_list.php"));
    ASSERT_TRUE(main->updateMenuInvoices()->isEnabled());
    main->updateMenuInvoices()->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(requests(QStringLiteral("/client_scripts/get_naklad_list.php")), lists + 3);
    const int refusals = requests(v12 + QStringLiteral("get_defectura_brak.php"), QStringLiteral("get_defectura"));
    main->action(QStringLiteral("ActLoadDefectura"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(requests(v12 + QStringLiteral("get_defectura_brak.php"), QStringLiteral("get_defectura")), refusals + 1);
    user.expectNoFailureSince("Накладные, отказы");
    user.take();

    // "Все прайс-листы": search "парацетамол", quantities in the column of "Основной склад".
    main->OpenPriceGroupWindow(1);
    auto* prices = tab<TFormPriceList>();
    ASSERT_NE(prices, nullptr);
    prices->searchBox()->setText(QStringLiteral("парацетамол"));
    prices->TimerDelayTimer();
    ASSERT_GE(prices->rows()->rowCount(), 3);
    const int point = int(count(QStringLiteral("SELECT ID FROM TBL_TORG_POINTS WHERE NAME_POINT = 'Основной склад'")));
    std::set<qint64> distributors;
    for (int r = 0; r < prices->rows()->rowCount() && distributors.size() < 2; ++r) {
        const qint64 d = prices->rows()->value(r, u"DISTRIB_ID").asInt64();
        if (distributors.count(d))
            continue;
        ASSERT_TRUE(prices->storeCell(r, point, QStringLiteral("2")));
        distributors.insert(d);
    }
    EXPECT_EQ(currentOrderLines(), 2);
    user.expectNoFailureSince("прайс-лист");

    // "Отправить заказ" → "Отправить": each part is sent and registered.
    const QStringList sent = sendOrder();
    EXPECT_EQ(sent.filter(QStringLiteral("Заявка успешно отправлена")).size(), 2) << sent.join(u'\n').toStdString();
    EXPECT_EQ(sent.filter(QStringLiteral("Номер зарегистрированного заказа - ")).size(), 2) << sent.join(u'\n').toStdString();
    user.expectNoFailureSince("Отправить заказ");
    EXPECT_EQ(currentOrderLines(), 0);

    // The order archive holds the sent lines under their numbers.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID > 0 AND POINT_ID = :P "
                                   "AND DATA_TIME_SEND >= CURRENT_DATE"),
                    {{QStringLiteral("P"), point}}),
              2);
    main->action(QStringLiteral("ActShowArhive"))->trigger();
    QCoreApplication::processEvents();
    auto* archive = tab<TfrmArhiveZakaz>();
    ASSERT_NE(archive, nullptr);
    EXPECT_GT(archive->tree()->topLevelItemCount(), 0);
    user.expectNoFailureSince("Архив заказов");

    // "Дефектура": "Создать" → "Загрузить из файла" defect.csv; "Параметры" with the group,
    // then "Заказать" into the empty current order.
    main->action(QStringLiteral("ActDefecture"))->trigger();
    QCoreApplication::processEvents();
    auto* shortage = tab<TFormDefecture>();
    ASSERT_NE(shortage, nullptr);
    kit::ui::FileAnswer csv;
    csv.path = QDir(demoData().simulatorFolder).filePath(QStringLiteral("defecture/defect.csv"));
    csv.filterIndex = 1;
    user.files.push_back(csv);
    for (QAction* a : shortage->createMenu()->actions())
        if (a->text() == QStringLiteral("Загрузить из файла"))
            a->trigger();
    QCoreApplication::processEvents();
    user.expectNoFailureSince("Загрузить из файла");
    user.take();
    auto* lines = tab<TFormDefectBoby>();
    ASSERT_NE(lines, nullptr);
    user.drivers.push_back([](QDialog& d) {
        auto& rules = dynamic_cast<TFormParamSearchInPrice&>(d);
        rules.source()->setCurrentIndex(rules.source()->findData(1));
        rules.Save();
        rules.accept();
    });
    lines->EditParams();
    lines->OrderSelectedLines();
    QCoreApplication::processEvents();
    user.expectNoFailureSince("Дефектура");
    user.take();
    const qint64 fromShortage = currentOrderLines();
    EXPECT_GT(fromShortage, 0);

    // "Создать" → "Автозаявка" for "Основной склад"; opened, "Подобрать" and "Разместить".
    user.drivers.push_back([](QDialog& d) {
        auto& params = dynamic_cast<TfrmAutozakazParam&>(d);
        params.point()->setCurrentIndex(params.point()->findText(QStringLiteral("Основной склад"), Qt::MatchStartsWith));
        params.accept();
    });
    for (QAction* a : shortage->createMenu()->actions())
        if (a->text() == QStringLiteral("Автозаявка"))
            a->trigger();
    QCoreApplication::processEvents();
    user.expectNoFailureSince("Автозаявка");
    user.take();
    shortage->OpenCurrent();
    QCoreApplication::processEvents();
    auto* autoOrder = tab<TFormDefectBodyTemp>();
    ASSERT_NE(autoOrder, nullptr);
    ASSERT_GT(autoOrder->lines()->rowCount(), 0);
    defecture::AZOptions az;
    az.groupId = 1;
    autoOrder->SelectAll(az);
    autoOrder->Place();
    QCoreApplication::processEvents();
    user.expectNoFailureSince("Разместить");
    user.take();
    EXPECT_GT(currentOrderLines(), fromShortage);

    // "Документы": a distributor's invoice waiting on the server is loaded, opened priced and
    // saved, with the names of all its lines and no retail price of 0.
    main->action(QStringLiteral("ActDocs"))->trigger();
    QCoreApplication::processEvents();
    auto* documents = tab<TfrmNakladList>();
    ASSERT_NE(documents, nullptr);
    documents->setPeriod(QDate::currentDate().addDays(-7), QDate::currentDate());
    const int waiting = int(count(QStringLiteral("SELECT FIRST 1 S.SERVER_ID FROM TBL_NAKLAD_FROM_SERVER S WHERE NOT EXISTS "
                                                 "(SELECT 1 FROM TBL_PRIHOD_DOC X WHERE X.SERVER_NAKLAD_ID = S.SERVER_ID) "
                                                 "ORDER BY S.SERVER_ID")));
    ASSERT_TRUE(documents->locate(waiting, 0)) << waiting;
    auto openingSessions = [this] {
        int n = 0;
        for (const auto& r : sim.journal())
            n += r.path.endsWith(QLatin1String("start_connection.php")) && r.queryValue(QStringLiteral("action")) == QLatin1String("14");
        return n;
    };
    const int sessionsBefore = openingSessions();
    // A trade name of its first line that the database lacks: the opening pass asks for it.
    qint64 lackingName = 0;
    {
        QFile xml(QDir(demoData().simulatorFolder).filePath(QStringLiteral("invoices/d%1.xml").arg(waiting)));
        ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
        static const QRegularExpression tradeId(QStringLiteral("<TRADENM_SPR_ID>([0-9]+)<"));
        lackingName = tradeId.match(QString::fromLatin1(xml.readAll())).captured(1).toLongLong();
        ASSERT_GT(lackingName, 0);
        root->dm().ExecSQL(QStringLiteral("DELETE FROM TBL_TRADE_NAME WHERE SERVER_ID = :ID"), {{QStringLiteral("ID"), lackingName}});
        ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_TRADE_NAME WHERE SERVER_ID = :ID"), {{QStringLiteral("ID"), lackingName}}), 0);
    }

    documents->OpenCurrent();
    QCoreApplication::processEvents();
    // The first-opening pass of the invoice window ran on it (its session of the internet client).
    EXPECT_GT(openingSessions(), sessionsBefore);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_TRADE_NAME WHERE SERVER_ID = :ID"), {{QStringLiteral("ID"), lackingName}}), 1);
    user.expectNoFailureSince("накладная с сервера");
    user.take();
    auto* invoice = tab<backoffice::TFormInvoice>();
    ASSERT_NE(invoice, nullptr);
    const int invoiceId = int(count(QStringLiteral("SELECT MAX(ID) FROM TBL_PRIHOD_DOC WHERE SERVER_NAKLAD_ID = :S"), {{QStringLiteral("S"), waiting}}));
    ASSERT_GT(invoiceId, 0);
    const kit::fb::Params doc{{QStringLiteral("D"), invoiceId}};
    EXPECT_EQ(count(QStringLiteral("SELECT STATUS_NAKLAD FROM TBL_PRIHOD_DOC WHERE ID = :D"), doc), 2);
    EXPECT_EQ(invoice->LabelState->text(), QStringLiteral("Сохранен"));
    EXPECT_GT(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :D"), doc), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :D AND PRICE_ROZN <= 0"), doc), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = :D AND NOT EXISTS "
                                   "(SELECT 1 FROM TBL_TRADE_NAME T WHERE T.SERVER_ID = L.TRADE_NAME_ID)"),
                    doc),
              0);

    // Mail: "Обновить" received the demo's letters and sent the one of the outbox; "Получить
    // почту" fetches a new letter, "Отправить почту" sends a queued one.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST WHERE EML_FOLDER <> 2")), mail.lettersOnServer() + 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST WHERE EML_FOLDER = 2")), 0);
    EXPECT_EQ(mail.dumps().size(), 1);
    mail.addLetter(QByteArrayLiteral("From: office@chain.local\r\nTo: ") + mailtest::User.toUtf8()
                   + QByteArrayLiteral("\r\nSubject: =?UTF-8?B?") + QStringLiteral("Заказ принят").toUtf8().toBase64()
                   + QByteArrayLiteral("?=\r\nMessage-ID: <road-1@chain.local>\r\nDate: Sat, 12 Dec 2026 10:00:00 +0300\r\n"
                                       "Content-Type: text/plain; charset=UTF-8\r\n\r\n")
                   + QStringLiteral("Заказ принят к исполнению.").toUtf8() + QByteArrayLiteral("\r\n"));
    const qint64 stored = count(QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST"));
    main->action(QStringLiteral("ActLoadEMail"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST")), stored + 1);
    ASSERT_NE(mdConnect->mail(), nullptr);
    ASSERT_TRUE(mdConnect->mail()->QueueLetter(QStringLiteral("Остатки"), QStringLiteral("office@chain.local"),
                                               QStringLiteral("Остатки аптеки во вложении."), QString()));
    main->action(QStringLiteral("ActSendEMail"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(mail.dumps().size(), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST WHERE EML_FOLDER = 2")), 0);
    user.expectNoFailureSince("почта");
    user.take();

    // "Отправлять заказы" "в центральной офис": the whole current order goes to the office.
    main->settings().setCheck(QStringLiteral("Params"), QStringLiteral("OrderToDistr"), false);
    const int officePosts = requests(QStringLiteral("/client_scripts/version12/docs.php"), QStringLiteral("set_doc"));
    main->action(QStringLiteral("ActSendOrder"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(user.take(), QStringLiteral("%1 Операция выполнена успешно.").arg(int(kit::ui::Icon::Information)));
    EXPECT_EQ(requests(QStringLiteral("/client_scripts/version12/docs.php"), QStringLiteral("set_doc")), officePosts + 1);

    // "Проверять остатки на брак": "Обновить" uploads the stock first and warns of the
    // rejected lines.
    main->settings().setCheck(QStringLiteral("Params"), QStringLiteral("Проверять остатки на брак"), true);
    main->action(QStringLiteral("ActLoadPrice"))->trigger();
    QCoreApplication::processEvents();
    bool stockPosted = false;
    for (const auto& r : sim.journal())
        stockPosted = stockPosted || r.part(QStringLiteral("OstatokData")) != nullptr;
    EXPECT_TRUE(stockPosted);
    user.expectNoFailureSince("Обновить с проверкой остатков");
    EXPECT_TRUE(user.take().contains(QStringLiteral("В остатках есть забракованные препараты, проверьте остатки!")));

    // The road leaves the data as sound as the program's own writes always do.
    EXPECT_EQ(violations(), "");
}

// "Получить почту" reads the mailbox on the mail server of the settings; the platform is not
// asked, so with the platform down and the mail server up the letters come and no "Нет связи
// с сервером" stands in the way.
TEST_F(ReadmeRoad, MailIsReceivedWhileThePlatformIsDown)
{
    ASSERT_NO_FATAL_FAILURE(logIn());

    sim.stop();
    const int waiting = mail.lettersOnServer();
    ASSERT_GT(waiting, 0);
    const qint64 inbox = count(QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST WHERE EML_FOLDER <> 2"));
    main->action(QStringLiteral("ActLoadEMail"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(user.take(), QString());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_EML_LIST WHERE EML_FOLDER <> 2")), inbox + waiting);
    user.expectNoFailureSince("Получить почту");
}

// Labels and price tags from a fresh demonstration: the catalogue offers the invoice label, the
// price tag and the stock label; downloaded from "Печатные формы", the invoice's "Этикетки" is
// enabled and the print list finds the templates the demonstration's settings name.
TEST_F(ReadmeRoad, LabelsAndPriceTagsPrintFromTheSampleCatalogue)
{
    logIn();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(printMenuServices().openFormCatalogue);
    printMenuServices().openFormCatalogue();
    QCoreApplication::processEvents();
    auto* catalogue = tab<TfrmStorageForms>();
    ASSERT_NE(catalogue, nullptr);
    catalogue->refreshButton()->click();
    QCoreApplication::processEvents();
    user.expectNoFailureSince("Печатные формы: Обновить");
    user.take();
    catalogue->rebuild();
    QTreeWidgetItem* forms = nullptr;
    for (int i = 0; i < catalogue->tree()->topLevelItemCount(); ++i)
        if (catalogue->tree()->topLevelItem(i)->text(0) == TfrmStorageForms::FormsRoot)
            forms = catalogue->tree()->topLevelItem(i);
    ASSERT_NE(forms, nullptr);
    auto entry = [forms](const QString& group, const QString& name) -> QTreeWidgetItem* {
        for (int g = 0; g < forms->childCount(); ++g)
            if (forms->child(g)->text(0) == group)
                for (int e = 0; e < forms->child(g)->childCount(); ++e)
                    if (forms->child(g)->child(e)->text(0) == name)
                        return forms->child(g)->child(e);
        return nullptr;
    };
    const QDir formsDir(QDir(programDir.path()).filePath(QStringLiteral("Forms")));
    for (const auto& [group, file] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("Этикетка"), QStringLiteral("Этикетка_Стандарт.fr3")},
             {QStringLiteral("Ценник"), QStringLiteral("Ценник_Стандарт.fr3")},
             {QStringLiteral("Этикетка товара"), QStringLiteral("Этикетка товара_Стандарт.fr3")}}) {
        QTreeWidgetItem* item = entry(group, QStringLiteral("Стандарт"));
        ASSERT_NE(item, nullptr) << group.toStdString();
        catalogue->tree()->setCurrentItem(item);
        QCoreApplication::processEvents();
        ASSERT_TRUE(catalogue->downloadButton()->isEnabled()) << group.toStdString();
        catalogue->downloadButton()->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(user.take(), QStringLiteral("%1 Форма успешно загружена.").arg(int(kit::ui::Icon::Information)));
        EXPECT_TRUE(formsDir.exists(file)) << file.toStdString();
    }

    // An incoming invoice of the demonstration: "Этикетки" prints with the downloaded label.
    main->action(QStringLiteral("ActDocs"))->trigger();
    QCoreApplication::processEvents();
    auto* documents = tab<TfrmNakladList>();
    ASSERT_NE(documents, nullptr);
    documents->setPeriod(QDate(2000, 1, 1), QDate::currentDate());
    const int invoiceId = int(count(QStringLiteral("SELECT FIRST 1 ID FROM TBL_PRIHOD_DOC WHERE EXISTS "
                                                   "(SELECT 1 FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = TBL_PRIHOD_DOC.ID) ORDER BY ID")));
    ASSERT_TRUE(documents->locate(invoiceId, 0)) << invoiceId;
    documents->OpenCurrent();
    QCoreApplication::processEvents();
    auto* invoice = tab<backoffice::TFormInvoice>();
    ASSERT_NE(invoice, nullptr);
    EXPECT_TRUE(invoice->btnEtiketkaSelect->isEnabled());
    user.expectNoFailureSince("накладная");
    user.take();

    // The print list of one stock line: price tags and labels open their previews with its name.
    const qint64 line = count(QStringLiteral("SELECT FIRST 1 ID FROM TBL_PRIHOD_DOC_LINES ORDER BY ID"));
    ASSERT_GT(line, 0);
    backoffice::StockLineValues v;
    v.id = line;
    v.tradeName = QStringLiteral("Бинт стерильный 7х14");
    v.priceRozn = kit::Decimal::fromScaled(3050, 2);
    v.balance = kit::Decimal::fromInt(2);
    main->settings().setCheck(QStringLiteral("Params"), QStringLiteral("Предварительный просмотр этикетки"), true);
    QStringList previews;
    user.drivers.push_back([&previews](QDialog& d) {
        auto& list = dynamic_cast<TfrmListToPrint&>(d);
        for (auto kind : {TfrmListToPrint::Kind::PriceTags, TfrmListToPrint::Kind::Labels}) {
            EXPECT_TRUE(list.print(kind));
            QCoreApplication::processEvents();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<kit::report::ReportPreview*>(w); p && p->isVisible()) {
                    previews << p->title() + QStringLiteral(": ") + p->report().pageText(0);
                    p->close();
                }
        }
    });
    ASSERT_TRUE(main->services().links.showPrintList);
    main->services().links.showPrintList(main, {backoffice::MakePrintListRow(v)});
    QCoreApplication::processEvents();
    ASSERT_EQ(previews.size(), 2) << previews.join(u'\n').toStdString();
    EXPECT_TRUE(previews[0].startsWith(QStringLiteral("Ценник_Стандарт: "))) << previews[0].toStdString();
    EXPECT_TRUE(previews[1].startsWith(QStringLiteral("Этикетка товара_Стандарт: "))) << previews[1].toStdString();
    for (const QString& p : previews) {
        EXPECT_TRUE(p.contains(QStringLiteral("Бинт стерильный 7х14"))) << p.toStdString();
        EXPECT_TRUE(p.contains(QStringLiteral("30,50"))) << p.toStdString();
    }
    user.expectNoFailureSince("Список для печати");
    EXPECT_EQ(user.take(), QString());
}
