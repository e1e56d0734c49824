// The database server goes away under a working window and comes back: the clerk is asked in
// Russian whether to reconnect, the program reconnects, the window keeps the clerk's unsaved
// work and stores it once the connection is back; nothing stored before is lost.
#include "../db/proc_fixture.h"
#include "demo_program.h"

#include "backoffice/InvoiceDocument.h"
#include "backoffice/UnitFormInvoice.h"
#include "backoffice/frmNakladList.h"
#include "core/EngineErrorText.h"
#include "core/UnitDM.h"
#include "kit/fb/fb.h"
#include "kit/fb/fb_server.h"
#include "kit/ui/prompt.h"
#include "sample-data/sample_data.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Answers every question with Yes (else OK) and keeps what was shown.
class AnsweringUser : public kit::ui::PromptHandler {
public:
    AnsweringUser() : m_previous(kit::ui::installHandler(this)) {}
    ~AnsweringUser() override { kit::ui::installHandler(m_previous); }

    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        log << r.text;
        if (r.buttons.testFlag(kit::ui::Button::Yes))
            return kit::ui::Button::Yes;
        return kit::ui::Button::Ok;
    }
    kit::ui::FileAnswer file(const kit::ui::FileRequest&) override { return {}; }
    int modal(QDialog& dialog) override
    {
        dialog.reject();
        return dialog.result();
    }

    QStringList log;

private:
    kit::ui::PromptHandler* m_previous;
};

const QString kQuestion = QStringLiteral("Утеряно соединение с базой данных, попытаться восстановить соединение?");

class LostConnectionOnFbServer : public DemoProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid());
        auto& server = fbtest::Server::instance();
        // The demonstration invoices in a database the server keeps.
        const QString local = proctest::copyDatabase(QStringLiteral("lost_connection"));
        {
            kit::fb::Database db;
            db.attach({local});
            sample_data::Options options;
            options.today = QDate::currentDate();
            sample_data::FillDemoInvoices(db, options);
            db.detach();
        }
        const QString folder = server.dataDir() + QStringLiteral("/lost_connection");
        QDir().mkpath(folder);
        server.handOver(folder);
        const QString file = folder + QStringLiteral("/velmora.fdb");
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(local, file));
        server.handOver(file);
        database = server.dsn(file);

        startProgram(database);
    }
    void TearDown() override
    {
        fbtest::Server::instance().restart();
        DemoProgramTest::TearDown();
    }

    // Another workplace's statement, committed on a connection of its own.
    void elsewhere(const QString& sql)
    {
        kit::fb::Database db;
        db.attach({database, QStringLiteral("SYSDBA"), QString::fromLatin1(fbtest::kServerPassword)});
        {
            kit::fb::Transaction tr(db);
            kit::fb::execute(tr, sql);
            tr.commit();
        }
        db.detach();
    }

    // Runs the event loop until done() or the time is up.
    static bool waitFor(const std::function<bool()>& done, int ms = 20000)
    {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    // What the database holds, read on a connection of its own.
    QString stored(const QString& sql)
    {
        kit::fb::Database db;
        db.attach({database, QStringLiteral("SYSDBA"), QString::fromLatin1(fbtest::kServerPassword)});
        QString out;
        {
            kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
            out = kit::fb::queryValue(tr, sql).asString();
        }
        db.detach();
        return out;
    }

    // The server goes down and comes back under the open window; its save asks in Russian
    // whether to reconnect, the clerk's "Yes" reconnects, and this save itself is not done.
    void saveThroughALostServer(backoffice::TFormInvoice& form)
    {
        fbtest::Server::instance().kill();
        fbtest::Server::instance().restart();
        user.log.clear();
        EXPECT_FALSE(form.ToolButtonSaveClick());
        ASSERT_FALSE(user.log.isEmpty());
        EXPECT_EQ(user.log.front(), kQuestion);
        for (const QString& text : user.log)
            EXPECT_FALSE(core::HasForeignWords(text)) << text.toStdString();
        EXPECT_FALSE(user.log.contains(QStringLiteral("Не удалось восстановить соединение, программа будет закрыта.")));
        ASSERT_TRUE(root->dm().connected());
    }

    AnsweringUser user;
    QString database;
};

TEST_F(LostConnectionOnFbServer, TheClerkIsAskedTheWindowReconnectsAndKeepsTheUnsavedWork)
{
    const int id = root->dm()
                       .QueryValue(QStringLiteral("SELECT FIRST 1 ID FROM TBL_PRIHOD_DOC WHERE NUM_DOC STARTING WITH "
                                                  "'ДП-' AND STATUS_NAKLAD = 2 ORDER BY ID"))
                       .asInt();
    ASSERT_GT(id, 0);
    const QString lines = stored(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES"));
    const QString documents = stored(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC"));
    auto* form = qobject_cast<backoffice::TFormInvoice*>(main->OpenInvoice(id, QStringLiteral("Накладная"), true));
    ASSERT_NE(form, nullptr);
    QCoreApplication::processEvents();

    // The clerk types the supplier's number and a line's quantity (both written into the
    // window's transaction, not saved yet); the server goes down and comes back before the save.
    backoffice::InvoiceDocument& doc = form->document();
    doc.EditHeader(QStringLiteral("DISTRIB_NUM_DOC"), QStringLiteral("Н-777"));
    ASSERT_GT(doc.lines().rowCount(), 1);
    const qint64 lineId = doc.lines().value(0, QStringLiteral("ID")).asInt64();
    doc.lines().setValue(0, QStringLiteral("QNT"), kit::Decimal::fromInt(7));
    doc.PostLine(0);
    ASSERT_TRUE(doc.modified());
    ASSERT_NO_FATAL_FAILURE(saveThroughALostServer(*form));

    // The window still holds the typed number, and its save now goes through.
    EXPECT_TRUE(doc.modified());
    EXPECT_EQ(doc.header(QStringLiteral("DISTRIB_NUM_DOC")).asString(), QStringLiteral("Н-777"));
    user.log.clear();
    EXPECT_TRUE(form->ToolButtonSaveClick());
    EXPECT_TRUE(user.log.isEmpty()) << user.log.join(u'\n').toStdString();
    EXPECT_EQ(stored(QStringLiteral("SELECT DISTRIB_NUM_DOC FROM TBL_PRIHOD_DOC WHERE ID = %1").arg(id)),
              QStringLiteral("Н-777"));
    EXPECT_EQ(stored(QStringLiteral("SELECT CAST(QNT AS INTEGER) FROM TBL_PRIHOD_DOC_LINES WHERE ID = %1").arg(lineId)),
              QStringLiteral("7"));
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES")), lines);
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC")), documents);
    // A new connection is registered as every connect registers one.
    EXPECT_GE(stored(QStringLiteral("SELECT COUNT(*) FROM CONNECTED_LIST")).toInt(), 2);
}

// The documents list follows the invoices' states that other workplaces change (a database
// event). After the server went away and the clerk agreed to reconnect, it still does: the
// listening is registered on the new connection.
TEST_F(LostConnectionOnFbServer, TheDocumentsListFollowsOtherWorkplacesAgainAfterTheReconnect)
{
    const QString ids = stored(QStringLiteral("SELECT LIST(ID) FROM (SELECT FIRST 2 ID FROM TBL_PRIHOD_DOC "
                                              "WHERE STATUS_NAKLAD = 2 ORDER BY ID)"));
    const QStringList pair = ids.split(u',');
    ASSERT_EQ(pair.size(), 2) << ids.toStdString();
    const int edited = pair[0].toInt();
    const int watched = pair[1].toInt();

    main->action(QStringLiteral("ActDocs"))->trigger();
    auto* list = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), false, 0));
    ASSERT_NE(list, nullptr);
    list->setIncomingTab(true);
    list->setPeriod(QDate(2000, 1, 1), QDate::currentDate().addDays(1));
    const auto listedState = [&] {
        for (int r = 0; r < list->model()->table().rowCount(); ++r)
            if (list->model()->table().value(r, u"ID").asInt() == watched)
                return list->model()->table().value(r, u"STATUS_NAKLAD").asInt();
        return -100;
    };
    ASSERT_EQ(listedState(), 2);
    ASSERT_TRUE(waitFor([&] { return list->followsStateChanges(); }));

    // Before the break: another workplace's change reaches the list.
    elsewhere(QStringLiteral("UPDATE TBL_PRIHOD_DOC SET STATUS_NAKLAD = 1 WHERE ID = %1").arg(watched));
    ASSERT_TRUE(waitFor([&] { return listedState() == 1; })) << "the list never heard of the first change";

    // The clerk works in an invoice; the server goes down and comes back; the save asks, and
    // the clerk's "Yes" reconnects.
    auto* form = qobject_cast<backoffice::TFormInvoice*>(main->OpenInvoice(edited, QStringLiteral("Накладная"), true));
    ASSERT_NE(form, nullptr);
    form->document().EditHeader(QStringLiteral("DISTRIB_NUM_DOC"), QStringLiteral("Н-779"));
    ASSERT_NO_FATAL_FAILURE(saveThroughALostServer(*form));

    // After the reconnect another workplace's change reaches the list again.
    ASSERT_TRUE(waitFor([&] { return list->followsStateChanges(); }));
    elsewhere(QStringLiteral("UPDATE TBL_PRIHOD_DOC SET STATUS_NAKLAD = 2 WHERE ID = %1").arg(watched));
    EXPECT_TRUE(waitFor([&] { return listedState() == 2; }))
        << "the list no longer follows the states; " << user.log.join(u'\n').toStdString();

    // The clerk's unsaved number is stored by the next save; the other workplace's state stays.
    user.log.clear();
    EXPECT_TRUE(form->ToolButtonSaveClick());
    EXPECT_TRUE(user.log.isEmpty()) << user.log.join(u'\n').toStdString();
    EXPECT_EQ(stored(QStringLiteral("SELECT DISTRIB_NUM_DOC FROM TBL_PRIHOD_DOC WHERE ID = %1").arg(edited)),
              QStringLiteral("Н-779"));
    EXPECT_EQ(stored(QStringLiteral("SELECT STATUS_NAKLAD FROM TBL_PRIHOD_DOC WHERE ID = %1").arg(watched)),
              QStringLiteral("2"));
}

TEST_F(LostConnectionOnFbServer, ReconnectingWhileTheServerIsStillDownEndsTheProgramWithARussianMessage)
{
    auto* form = qobject_cast<backoffice::TFormInvoice*>(main->OpenInvoice(
        root->dm()
            .QueryValue(QStringLiteral("SELECT FIRST 1 ID FROM TBL_PRIHOD_DOC WHERE STATUS_NAKLAD = 2 ORDER BY ID"))
            .asInt(),
        QStringLiteral("Накладная"), true));
    ASSERT_NE(form, nullptr);
    form->document().setHeader(QStringLiteral("DISTRIB_NUM_DOC"), QStringLiteral("Н-778"));
    fbtest::Server::instance().kill();

    user.log.clear();
    EXPECT_FALSE(form->ToolButtonSaveClick());
    ASSERT_GE(user.log.size(), 2);
    EXPECT_EQ(user.log[0], kQuestion);
    EXPECT_EQ(user.log[1], QStringLiteral("Не удалось восстановить соединение, программа будет закрыта."));
    for (const QString& text : user.log)
        EXPECT_FALSE(core::HasForeignWords(text)) << text.toStdString();
}

} // namespace
