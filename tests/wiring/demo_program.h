// The program built through its root on a copy of the demonstration database, as a clerk starts
// it with `scripts/run demo`: the program folder laid out with the demonstration's connectors and
// scripts, the administrator logged in, the workplace left unregistered, the main window shown
// offscreen. With the simulator the server addresses point at it; without it they point at a
// closed port, so that nothing leaves this machine and the look-ups fail at once.
#pragma once

#include "demo_database.h"

#include "core/UnitDM.h"
#include "kit/ui/prompt.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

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
    QTemporaryDir programDir;
    platform_sim::Simulator sim;
    CommandLineList commandLine;   // the root keeps it
    std::unique_ptr<shell::ProgramRoot> root;
    QWidget* window = nullptr;
    TfrmMain* main = nullptr;
};
