// The end of the program after another one was killed on the same database: each run is a
// process of the program's own root (log-in, main window, the name index read on its own
// attachment, the SIGTERM handler) on one database file. One is killed with SIGKILL while it
// holds the database and one while it starts; the next ones end by SIGTERM (with the main
// window, with a dialog open, with the log-in dialog open) and by closing the main window, and
// each must be gone within a bound far above a normal end (the bound detects a hang, it does
// not time the end).
#include "../db/proc_fixture.h"

#include "core/UnitDM.h"
#include "kit/ui/form.h"
#include "kit/ui/prompt.h"
#include "ordering/FormDefecture.h"
#include "ordering/UDataPrices.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

const char* const kEndDatabase = "VELMORA_END_DB";
const char* const kEndMode = "VELMORA_END_MODE";

// Far above a normal end of a few seconds: past it the process hangs.
constexpr int kEndBoundMs = 60000;

// The user of the child: agrees to every question (also to leaving), closes every dialog.
class AgreeingUser : public kit::ui::PromptHandler {
public:
    AgreeingUser() : m_previous(kit::ui::installHandler(this)) {}
    ~AgreeingUser() override { kit::ui::installHandler(m_previous); }
    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        std::printf("VELMORA-END-BOX: %s\n", r.text.toUtf8().constData());
        std::fflush(stdout);
        for (kit::ui::Button b : {kit::ui::Button::Yes, kit::ui::Button::Ok})
            if (r.buttons.testFlag(b))
                return b;
        return kit::ui::Button::Cancel;
    }
    kit::ui::FileAnswer file(const kit::ui::FileRequest&) override { return {chosenFile, 1}; }
    int modal(QDialog& dialog) override
    {
        dialog.reject();
        return dialog.result();
    }
    QString chosenFile;

private:
    kit::ui::PromptHandler* m_previous;
};

// The child: the program on the given database until it is killed, terminated or closes.
TEST(ProgramEndChild, HoldsTheDatabaseLikeTheProgram)
{
    const QString database = qEnvironmentVariable(kEndDatabase);
    if (database.isEmpty())
        GTEST_SKIP() << "run by ProgramEnd as a child";
    const QString mode = qEnvironmentVariable(kEndMode);
    AgreeingUser user;
    QTemporaryDir programDir;
    CommandLineList commandLine;
    commandLine.setValue(u"dbname", database);
    // Nothing leaves this machine.
    for (const char16_t* key : {u"lookupserver", u"defaultserverhost", u"webhost", u"testhost"})
        commandLine.setValue(QStringView(key), QStringLiteral("127.0.0.1:9"));
    shell::ProgramRootOptions options;
    options.splashPauses = false;
    options.detachDeadlineSeconds = 3;
    auto root = std::make_unique<shell::ProgramRoot>(commandLine, programDir.path(), options);
    root->startupHooks().login = [mode](TDM&) {
        if (mode == QLatin1String("term-login")) {
            // The log-in dialog is open when the signal comes.
            QDialog dialog;
            dialog.setWindowTitle(QStringLiteral("Вход в систему"));
            QTimer::singleShot(0, [] {
                std::fputs("VELMORA-END-READY\n", stdout);
                std::fflush(stdout);
            });
            if (dialog.exec() != QDialog::Accepted)
                return core::LoginResult{kit::ui::ModalCancel, 0, QString()};
        }
        return core::LoginResult{kit::ui::ModalOk, 1, QStringLiteral("Администратор")};
    };
    root->startupHooks().registerWorkplace = [](TDM&) { return int(kit::ui::ModalCancel); };
    // As RunProgram: the handler before start and again after the database's library took the
    // signal at its first attach.
    shell::InstallTerminateHandler(root->dm());
    QWidget* window = root->start();
    if (mode == QLatin1String("term-login")) {
        // The log-in was cancelled by the signal: the program ends without a main window.
        EXPECT_EQ(window, nullptr);
        root->finish();
        root.reset();
        std::fputs("VELMORA-END-DONE\n", stdout);
        std::fflush(stdout);
        return;
    }
    ASSERT_NE(window, nullptr);
    shell::InstallTerminateHandler(root->dm());
    // The name index is read on an attachment of its own while the signal may come.
    root->prices().StartNameIndexRead();
    if (mode == QLatin1String("close"))
        QTimer::singleShot(200, window, [window] { window->close(); });
    // A dialog open (its own event loop) when the signal comes.
    if (mode == QLatin1String("term-dialog"))
        QTimer::singleShot(0, window, [window] {
            QDialog dialog(window);
            dialog.setWindowTitle(QStringLiteral("Подождите"));
            dialog.exec();
        });
    if (mode == QLatin1String("term-import")) {
        // A shortage list of 30 MB being imported when the signal comes.
        user.chosenFile = QDir(programDir.path()).filePath(QStringLiteral("big.csv"));
        QFile big(user.chosenFile);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        const QByteArray line = "T00001;Name of the goods;2;0;100,50\r\n";
        QByteArray block;
        for (int i = 0; i < 4096; ++i)
            block += line;
        while (big.size() < 30 * 1024 * 1024)
            big.write(block);
        big.close();
        QTimer::singleShot(0, window, [&root] {
            root->mainWindow()->action(QStringLiteral("ActDefecture"))->trigger();
            QCoreApplication::processEvents();
            auto* shortage = root->mainWindow()->findChild<TFormDefecture*>();
            if (!shortage)
                return;
            // Ready once the import lets the events run.
            QTimer::singleShot(0, [] {
                std::fputs("VELMORA-END-READY\n", stdout);
                std::fflush(stdout);
            });
            // The window may be gone once the import returns: nothing of it is touched after.
            QAction* load = nullptr;
            for (QAction* a : shortage->createMenu()->actions())
                if (a->text() == QStringLiteral("Загрузить из файла"))
                    load = a;
            if (load)
                load->trigger();
        });
    } else {
        QTimer::singleShot(0, [] {
            std::fputs("VELMORA-END-READY\n", stdout);
            std::fflush(stdout);
        });
    }
    root->exec(*qApp, window);
    root->finish();
    root.reset();
    std::fputs("VELMORA-END-DONE\n", stdout);
    std::fflush(stdout);
}

struct ChildEnd {
    bool ready = false;
    bool ended = false;   // within the bound
    int exitCode = -1;
    qint64 ms = 0;
    QString output;
};

// Runs the child in `mode` on `database`; once it is ready: "kill" kills it, "term" sends
// SIGTERM, "close" lets it close its main window. With `startKillMs` it is killed that long
// after it started instead. Waits up to the bound for it to end.
ChildEnd runChild(const QString& mode, const QString& database, int startKillMs = -1)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kEndDatabase), database);
    env.insert(QString::fromLatin1(kEndMode), mode);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ProgramEndChild.HoldsTheDatabaseLikeTheProgram")});
    ChildEnd end;
    if (!child.waitForStarted(30000))
        return end;
    if (startKillMs >= 0) {
        // Killed while it starts: attaching, creating the lock files, upgrading, reading.
        end.ready = true;
        if (!child.waitForFinished(startKillMs))
            child.kill();
        end.ended = child.waitForFinished(kEndBoundMs);
        return end;
    }
    QByteArray out;
    while (!out.contains("VELMORA-END-READY") && child.state() == QProcess::Running)
        if (child.waitForReadyRead(kEndBoundMs))
            out += child.readAll();
        else
            break;
    end.ready = out.contains("VELMORA-END-READY");
    QElapsedTimer clock;
    clock.start();
    if (end.ready && mode == QLatin1String("kill"))
        child.kill();
    else if (end.ready && mode.startsWith(QLatin1String("term"))) {
        QThread::msleep(100);
        child.terminate();
    }
    end.ended = child.waitForFinished(kEndBoundMs);
    end.ms = clock.elapsed();
    if (!end.ended) {
        child.kill();
        child.waitForFinished(30000);
    }
    end.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    end.output = QString::fromLocal8Bit(out + child.readAll());
    return end;
}

TEST(ProgramEnd, EndsBySigtermAndByClosingAfterAKilledOne)
{
    if (!qEnvironmentVariable(kEndDatabase).isEmpty())
        GTEST_SKIP() << "a child runs only its own test";
    const QString database = proctest::copyDatabase(QStringLiteral("program-end"));
    bool ok = false;
    const int rounds = qEnvironmentVariableIntValue("VELMORA_END_ROUNDS", &ok);
    for (int round = 1; round <= (ok && rounds > 0 ? rounds : 2); ++round) {
        // Killed while holding the database, then killed while starting.
        const ChildEnd killed = runChild(QStringLiteral("kill"), database);
        ASSERT_TRUE(killed.ready) << "round " << round << ": " << killed.output.toStdString();
        ASSERT_TRUE(killed.ended) << "round " << round;
        ASSERT_TRUE(runChild(QStringLiteral("kill"), database, 150 * round).ended) << "round " << round;
        for (const char* mode : {"term", "term-dialog", "term-login", "close", "term-import"}) {
            const ChildEnd end = runChild(QString::fromLatin1(mode), database);
            ASSERT_TRUE(end.ready) << "round " << round << " " << mode << ": " << end.output.toStdString();
            if (QLatin1String(mode) == QLatin1String("term-import")) {
                // The signal stopped the import (no error box of a finished one), and the list it
                // was making is not in the database.
                EXPECT_FALSE(end.output.mid(end.output.indexOf(QLatin1String("VELMORA-END-READY")))
                                 .contains(QLatin1String("VELMORA-END-BOX")))
                    << end.output.toStdString();
                std::printf("round %d: ended %lld ms after SIGTERM during a shortage-list import\n", round, end.ms);
                kit::fb::Database db;
                db.attach({database});
                kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
                kit::fb::Statement q(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER"));
                q.execute();
                EXPECT_EQ(q.out(0).asInt(), 0) << "round " << round;
                tr.commit();
                db.detach();
            }
            EXPECT_TRUE(end.ended) << "round " << round << " " << mode << ": still running after " << kEndBoundMs
                                   << " ms\n" << end.output.toStdString();
            EXPECT_EQ(end.exitCode, 0) << "round " << round << " " << mode << ": " << end.output.toStdString();
            // Ended through the program's own end: to its last line, or at the deadline of the
            // engine's detach, which spins after a signal came during the log-in and after such
            // an end (the work was committed before).
            EXPECT_TRUE(end.output.contains(QLatin1String("VELMORA-END-DONE"))
                        || end.output.contains(QStringLiteral("Ядро базы данных не отключилось")))
                << "round " << round << " " << mode << ": " << end.output.toStdString();
        }
    }
}

}  // namespace
