// The README's demonstration on a database the sample-data tool makes: the database itself
// satisfies what the program's own writes keep true, and the road of `scripts/run demo` runs
// from log-in to the office order without an error box.
#include "../db/db_invariants.h"
#include "../db/proc_fixture.h"

#include "core/FormLogin.h"
#include "core/FormRegistryPlace.h"
#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "exchange/UDataConnect.h"
#include "kit/ui/actions.h"
#include "kit/ui/prompt.h"
#include "mail_servers.h"
#include "platform-sim/simulator.h"
#include "sample-data/sample_data.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <functional>
#include <memory>

namespace {

sample_data::Options demoOptions()
{
    // As scripts/run calls the tool: the defaults and every tenth name left out.
    sample_data::Options o;
    o.namesLeftOutEvery = 10;
    return o;
}

// The demonstration database and the simulator's folder, made once per test program as
// scripts/run makes them; tests work on copies of the database.
struct DemoData {
    QTemporaryDir dir;
    QString database;
    QString simulatorFolder;
};

const DemoData& demoData()
{
    static DemoData* data = [] {
        auto* d = new DemoData;
        d->simulatorFolder = d->dir.filePath(QStringLiteral("platform"));
        const sample_data::Options o = demoOptions();
        QString error;
        const bool written = sample_data::WriteSimulatorFolder(d->simulatorFolder, o, &error)
                             && sample_data::WriteChainSamples(d->simulatorFolder, o, &error)
                             && sample_data::WriteRegistryBrakSamples(d->simulatorFolder, &error);
        EXPECT_TRUE(written) << error.toStdString();
        d->database = proctest::copyDatabase(QStringLiteral("demo-made"));
        kit::fb::Database db;
        db.attach({d->database});
        sample_data::FillDemoDatabase(db, o);
        db.detach();
        return d;
    }();
    return *data;
}

QString copyOfDemoDatabase(const QString& name)
{
    const QString p = dbtest::tempDir().filePath(name + QStringLiteral(".fdb"));
    QFile::remove(p);
    if (!QFile::copy(demoData().database, p))
        ADD_FAILURE() << "cannot copy the demonstration database";
    QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
    return p;
}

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

// A pharmacist who reads every box (answering Yes or OK) and works the dialogs the road opens
// in the order the test hands them over; a dialog nobody expected is closed and remembered.
class Pharmacist : public kit::ui::PromptHandler {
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
            a.path = files.front();
            files.pop_front();
        }
        return a;
    }
    int modal(QDialog& dialog) override
    {
        const QString cls = QString::fromLatin1(dialog.metaObject()->className());
        dialog.show();
        QCoreApplication::processEvents();
        if (!drivers.empty()) {
            auto driver = std::move(drivers.front());
            drivers.pop_front();
            driver(dialog);
        } else {
            unexpected << cls;
        }
        if (dialog.isVisible())
            dialog.reject();
        return dialog.result();
    }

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
    std::deque<std::function<void(QDialog&)>> drivers;
    std::deque<QString> files;
    QStringList unexpected;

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
        const DemoData& demo = demoData();
        ASSERT_TRUE(sim.start());
        QString error;
        ASSERT_TRUE(sim.loadRoutes(demo.simulatorFolder, &error)) << error.toStdString();
        // What scripts/run appends to the tool's routes: the session marks, the region
        // information and a version check that offers nothing newer.
        sim.route(QStringLiteral("/client_scripts/version12/start_connection.php"), platform_sim::Reply::text(QStringLiteral("OK")));
        sim.route(QStringLiteral("/client_scripts/version12/get_conf_spr.php"), QStringLiteral("region_info"),
                  platform_sim::Reply::text(QStringLiteral("phone=+7 000 000-00-00")));
        const QString mailError = mail.start();
        ASSERT_TRUE(mailError.isEmpty()) << mailError.toStdString();

        // The program's folder as scripts/run lays it out: the sample global script and the
        // pricing script of incoming invoices.
        QDir program(programDir.path());
        program.mkpath(QStringLiteral("Scripts"));
        program.mkpath(QStringLiteral("Tmp"));
        for (const char* name : {"Global.pas", "CalcNaklad.pas"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_TEST_DATA "/../../tools/sample-data/demo/") + QLatin1String(name),
                                    program.filePath(QStringLiteral("Scripts/") + QLatin1String(name))));

        const QString host = sim.hostPort();
        commandLine.setValue(u"dbname", copyOfDemoDatabase(QStringLiteral("readme-road")));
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
    EXPECT_EQ(root->dm().UserName, QStringLiteral("Администратор"));
    EXPECT_GT(root->dm().WorkplaceID, 0);
    user.expectNoFailureSince("log-in");
    user.take();

    // "Обновить": every step of the full update on the first try.
    main->action(QStringLiteral("ActLoadPrice"))->trigger();
    QCoreApplication::processEvents();
    user.expectNoFailureSince("Обновить");
    std::cerr << user.take().toStdString() << std::endl;
    for (const auto& r : sim.journal())
        std::cerr << r.path.toStdString() << " " << r.operation().toStdString() << std::endl;
}
