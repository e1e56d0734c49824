// Events posted by another process reach this one; two processes share one database file,
// opened in-process by each or reached through the test server.
#include "fb_fixture.h"

#include "kit/fb/events.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QElapsedTimer>
#include <QThread>

using namespace kit::fb;

namespace {

// Runs inside the helper process only (started by the tests below with VELMORA_FB_HELPER set).
TEST(FbHelper, Run)
{
    const QString task = qEnvironmentVariable("VELMORA_FB_HELPER");
    if (task.isEmpty())
        GTEST_SKIP() << "helper process only";
    Database db;
    db.attach({qEnvironmentVariable("VELMORA_FB_DB"), QStringLiteral("SYSDBA"),
               QString::fromLatin1(fbtest::kServerPassword)});
    if (task == u"post") {
        {
            Transaction tr(db);
            execute(tr, QStringLiteral("EXECUTE BLOCK AS BEGIN POST_EVENT 'ROLLED_BACK'; END"));
            tr.rollback();
        }
        Transaction tr(db);
        execute(tr, QStringLiteral("INSERT INTO MARKS (ID) VALUES (1)"));
        execute(tr, QStringLiteral("EXECUTE BLOCK AS BEGIN POST_EVENT 'PRICE_CHANGED'; END"));
        tr.commit();
    }
}

QProcess* startHelper(const QString& task, const QString& dbPath)
{
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_FB_HELPER"), task);
    env.insert(QStringLiteral("VELMORA_FB_DB"), dbPath);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=FbHelper.Run")});
    return p;
}

// Runs the event loop until done() or the time is up.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

void spin(int ms)
{
    waitFor([] { return false; }, ms);
}

class Events : public fbtest::ModeDbTest {};
VELMORA_BOTH_MODES(Events);

TEST_P(Events, PostedInAnotherProcessArriveAfterCommitOnly)
{
    run(QStringLiteral("CREATE TABLE MARKS (ID INTEGER);"));
    EventListener listener(db, {QStringLiteral("PRICE_CHANGED"), QStringLiteral("ROLLED_BACK")});
    QStringList received;
    QObject::connect(&listener, &EventListener::eventReceived,
                     [&](const QString& name, int count) { received << QStringLiteral("%1:%2").arg(name).arg(count); });
    listener.start();
    spin(200);
    EXPECT_TRUE(received.isEmpty()) << received.join(u' ').toStdString();

    std::unique_ptr<QProcess> helper(startHelper(QStringLiteral("post"), connection().database));
    ASSERT_TRUE(waitFor([&] { return helper->state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(helper->exitCode(), 0) << helper->readAll().toStdString();

    EXPECT_TRUE(waitFor([&] { return !received.isEmpty(); }, 10000));
    spin(300);
    EXPECT_EQ(received, QStringList{QStringLiteral("PRICE_CHANGED:1")});

    // The helper's committed row is visible here: both processes worked on the same file.
    Transaction rd(db, Transaction::Read);
    EXPECT_EQ(queryValue(rd, QStringLiteral("SELECT COUNT(*) FROM MARKS")).asInt(), 1);

    // Listening goes on after a delivery (re-queued), also for a post from this process.
    received.clear();
    Transaction tr(db);
    execute(tr, QStringLiteral("EXECUTE BLOCK AS BEGIN POST_EVENT 'PRICE_CHANGED'; POST_EVENT 'PRICE_CHANGED'; END"));
    spin(200);
    EXPECT_TRUE(received.isEmpty());   // not before commit
    tr.commit();
    EXPECT_TRUE(waitFor([&] { return !received.isEmpty(); }, 10000));
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0].startsWith(QStringLiteral("PRICE_CHANGED:")));
    listener.stop();
}

// The connection is lost and made again (as the program does when the clerk agrees to
// reconnect): a started listener registers on the new attachment and hears what another
// attachment posts there; a stopped one stays stopped across attachments.
TEST_P(Events, AStartedListenerListensAgainOnTheNextAttachment)
{
    EventListener listening(db, {QStringLiteral("PRICE_CHANGED")});
    EventListener stopped(db, {QStringLiteral("PRICE_CHANGED")});
    QStringList received, receivedStopped;
    QObject::connect(&listening, &EventListener::eventReceived,
                     [&](const QString& name, int) { received << name; });
    QObject::connect(&stopped, &EventListener::eventReceived,
                     [&](const QString& name, int) { receivedStopped << name; });
    listening.start();
    stopped.start();
    stopped.stop();
    ASSERT_TRUE(waitFor([&] { return listening.isListening(); }, 10000));

    const auto postFromAnother = [&] {
        Database other;
        other.attach(connection());
        Transaction tr(other);
        execute(tr, QStringLiteral("EXECUTE BLOCK AS BEGIN POST_EVENT 'PRICE_CHANGED'; END"));
        tr.commit();
        other.detach();
    };

    // Lost: another attachment ends this one; the next statement finds it gone.
    {
        const std::int64_t id = db.connectionId();
        Database other;
        other.attach(connection());
        Transaction tr(other);
        EXPECT_EQ(execute(tr, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :ID"), {{"ID", id}}), 1);
        tr.commit();
        other.detach();
    }
    try {
        Transaction tr(db, Transaction::Read);
        queryValue(tr, QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
        FAIL() << "the deleted attachment still works";
    } catch (const Error& e) {
        ASSERT_TRUE(e.isLostConnection()) << e.text().toStdString();
    }
    db.dropLostAttachment();
    EXPECT_FALSE(listening.isActive());
    db.attach(connection());
    EXPECT_TRUE(listening.isActive());
    EXPECT_FALSE(stopped.isActive());
    ASSERT_TRUE(waitFor([&] { return listening.isListening(); }, 10000));

    postFromAnother();
    EXPECT_TRUE(waitFor([&] { return !received.isEmpty(); }, 10000));
    EXPECT_EQ(received, QStringList{QStringLiteral("PRICE_CHANGED")});

    // An ordinary detach and attach keeps it listening too.
    received.clear();
    db.detach();
    db.attach(connection());
    ASSERT_TRUE(waitFor([&] { return listening.isListening(); }, 10000));
    postFromAnother();
    EXPECT_TRUE(waitFor([&] { return !received.isEmpty(); }, 10000));
    spin(200);
    EXPECT_EQ(received, QStringList{QStringLiteral("PRICE_CHANGED")});
    EXPECT_TRUE(receivedStopped.isEmpty());
}

} // namespace
