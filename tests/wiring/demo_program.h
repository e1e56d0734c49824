// The program built through its root on a copy of the demonstration database, as a clerk starts
// it with `scripts/run demo`: the program folder laid out with the demonstration's connectors and
// scripts, the administrator logged in, the workplace left unregistered, the main window shown
// offscreen. With the simulator the server addresses point at it; without it they point at a
// closed port, so that nothing leaves this machine and the look-ups fail at once.
#pragma once

#include "demo_database.h"

#include "core/UnitDM.h"
#include "kit/ui/actions.h"
#include "kit/ui/prompt.h"
#include "ordering/UnitFormPrepareOrder.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

// The dialogs a test expects, worked in the order it queued their drivers: each dialog is shown,
// handed to the next driver and cancelled if the driver left it open; a dialog nobody expected is
// cancelled and its class remembered. A prompt handler mixes it in and answers modal() with it.
class ScriptedDialogs {
public:
    std::deque<std::function<void(QDialog&)>> drivers;
    QStringList unexpected;

protected:
    int workDialog(QDialog& dialog)
    {
        dialog.show();
        QCoreApplication::processEvents();
        if (!drivers.empty()) {
            auto driver = std::move(drivers.front());
            drivers.pop_front();
            driver(dialog);
        } else {
            unexpected << QString::fromLatin1(dialog.metaObject()->className());
        }
        if (dialog.isVisible())
            dialog.reject();
        return dialog.result();
    }
};

// A key pressed and let go on `widget`, as the clerk presses it; the press may end the widget
// (an editor closed by Enter), and then nothing is let go.
inline void pressKey(QWidget* widget, int key)
{
    QPointer<QWidget> w(widget);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    if (w) {
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &release);
    }
}

// "Отправить заказ" in the main window, then "Отправить" in the sending window: its log.
inline QStringList sendTheOrder(ScriptedDialogs& dialogs, TfrmMain& main)
{
    QStringList log;
    dialogs.drivers.push_back([&log](QDialog& d) {
        auto& sending = dynamic_cast<ordering::TFormPrepareOrder&>(d);
        sending.sendButton()->click();
        QCoreApplication::processEvents();
        log = sending.logLines();
    });
    main.action(QStringLiteral("ActSendOrder"))->trigger();
    QCoreApplication::processEvents();
    return log;
}

class DemoProgramTest : public ::testing::Test {
protected:
    enum class Network { Simulator, None };

    // The program folder, and the simulator when the test talks to the server. Call first in SetUp.
    void layOutDemo(Network n)
    {
        network = n;
        ASSERT_TRUE(programDir.isValid());
        if (network == Network::Simulator) {
            startDemoSimulator(sim);
            ASSERT_FALSE(HasFatalFailure());
        }
        layOutDemoProgramFolder(programDir.path());
    }

    // A copy of the demonstration database named `prefix` and the running test's name.
    static QString copyForThisTest(const QString& prefix)
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return copyOfDemoDatabase(prefix + QString::fromLatin1(info->name()));
    }

    // Builds the program on `database` and shows its main window.
    void startProgram(const QString& database)
    {
        commandLine = CommandLineList();
        commandLine.setValue(u"dbname", database);
        const QString host = network == Network::Simulator ? sim.hostPort() : QStringLiteral("127.0.0.1:9");
        if (serversOnCommandLine)
            for (const char16_t* key : {u"lookupserver", u"defaultserverhost"})
                commandLine.setValue(QStringView(key), host);
        if (network == Network::Simulator)
            for (const char16_t* key : {u"webhost", u"testhost"})
                commandLine.setValue(QStringView(key), host);
        moreCommandLine(commandLine);
        shell::ProgramRootOptions options;
        options.splashPauses = false;
        root = std::make_unique<shell::ProgramRoot>(commandLine, programDir.path(), options);
        root->startupHooks().login = [](TDM&) {
            return core::LoginResult{kit::ui::ModalOk, 1, QStringLiteral("Администратор")};
        };
        root->startupHooks().registerWorkplace = [](TDM&) { return int(kit::ui::ModalCancel); };
        window = root->start();
        ASSERT_NE(window, nullptr);
        main = root->mainWindow();
        ASSERT_NE(main, nullptr);
        window->show();
        QCoreApplication::processEvents();
    }

    // Ends the program as the clerk's exit does; what is left open is closed without saving.
    void stopProgram()
    {
        if (root)
            root->finish();
        root.reset();
        main = nullptr;
        window = nullptr;
    }

    void TearDown() override
    {
        stopProgram();
        if (network == Network::Simulator)
            sim.stop();
    }

    // Settings a test adds to the command line before the program is built.
    virtual void moreCommandLine(CommandLineList&) {}

    Network network = Network::None;
    // Off for a test that names the servers in the program's settings itself: the command line
    // would take precedence over them.
    bool serversOnCommandLine = true;
    QTemporaryDir programDir;
    platform_sim::Simulator sim;
    CommandLineList commandLine;   // the root keeps it
    std::unique_ptr<shell::ProgramRoot> root;
    QWidget* window = nullptr;
    TfrmMain* main = nullptr;
};
