// The single-instance switch: only the exact text "0" keeps a second copy out; the refusal is
// captioned with the program file's name, leaves the first copy alone, and the lock dies with
// the process that held it.
#include "core/Startup.h"
#include "kit/ui/prompt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace {

// Checks the start-up check that may refuse a second copy, first with two lock objects in one
// process and then with real child processes. This helper writes the parameter file that holds the
// switch, in Windows-1251 as its XML header declares. The lock lives in a separate folder, so two
// copies meet when they are given the same lock folder. For the process tests this same executable
// is started again with a filter that selects the disabled child test, which reports over standard
// output and holds its lock until its input closes.
void writeParams(const QString& dir, const QString& content, const QString& fileName = QStringLiteral("params.xml"))
{
    QFile f(QDir(dir).filePath(fileName));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QStringEncoder enc("windows-1251");
    f.write(enc.encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n<Root><Params>"
                                      "<Разрешить_запускать_больше_одной_копии_программы>%1"
                                      "</Разрешить_запускать_больше_одной_копии_программы></Params></Root>\r\n")
                           .arg(content)));
}

TEST(SingleInstance, OnlyTheExactZeroKeepsASecondCopyOut)
{
    // One parameter file content and the outcome it must give while another copy holds the lock.
    struct Case {
        const char* what;
        std::optional<QString> switchText;   // none: no parameter file
        bool refused;
    };
    // The blanks are written as character entities so that they reach the parser as real text; " 0
    // " is then not equal to "0" and the copy may run. An empty switch and a missing file both let
    // it run too.
    const Case cases[] = {
        {"0", QStringLiteral("0"), true},
        {"blanks around 0 (kept as entities)", QStringLiteral("&#32;0&#32;"), false},
        {"empty", QStringLiteral(""), false},
        {"1", QStringLiteral("1"), false},
        {"no file", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir programDir, lockDir;
        if (c.switchText)
            writeParams(programDir.path(), *c.switchText);
        // Takes the lock directly, without the check, so the switch under test has no say in
        // whether the first copy holds it.
        core::SingleInstanceLock first;
        ASSERT_TRUE(first.tryAcquire(lockDir.path()));   // the copy already running

        kit::ui::ScriptedPrompt prompts(true);
        core::SingleInstanceLock second;
        EXPECT_EQ(core::passSingleInstanceCheck(programDir.path(), CommandLineList(), second, lockDir.path()),
                  !c.refused);
        // A refusal shows exactly one message and a pass shows none.
        EXPECT_EQ(prompts.log().size(), c.refused ? 1 : 0);
        EXPECT_TRUE(first.held());
    }
}

TEST(SingleInstance, ParamsNameFromTheCommandLine)
{
    QTemporaryDir programDir, lockDir;
    writeParams(programDir.path(), QStringLiteral("0"), QStringLiteral("other.xml"));
    core::SingleInstanceLock first;
    ASSERT_TRUE(first.tryAcquire(lockDir.path()));
    kit::ui::ScriptedPrompt prompts(true);
    core::SingleInstanceLock second;
    // With no name on the command line the file other.xml is not looked at, so the copy passes
    // although the lock is held. The next call names it without its extension and is refused,
    // which shows the name was used.
    EXPECT_TRUE(core::passSingleInstanceCheck(programDir.path(), CommandLineList(), second, lockDir.path()));
    EXPECT_FALSE(core::passSingleInstanceCheck(programDir.path(),
                                              CommandLineList({QStringLiteral("params_name=other")}), second,
                                              lockDir.path()));
}

// --- two real processes: this test program started again as a child ---------------------------

// Child: one copy of the program's check. It prints what happened; the holding copy then waits
// until its input closes.
TEST(SingleInstanceChild, DISABLED_Run)
{
    // The parent passes both folders through the environment. Run by hand without them, the test
    // stops at the assertion below.
    const QString programDir = qEnvironmentVariable("VELMORA_SI_PROGRAM_DIR");
    const QString lockDir = qEnvironmentVariable("VELMORA_SI_LOCK_DIR");
    ASSERT_FALSE(programDir.isEmpty());
    kit::ui::ScriptedPrompt prompts(true);
    core::SingleInstanceLock lock;
    const bool passed = core::passSingleInstanceCheck(programDir, CommandLineList(), lock, lockDir);
    // std::endl flushes; output to a pipe is buffered, and the parent would otherwise wait for
    // lines still held in the child.
    std::cout << "@PASSED=" << (passed ? 1 : 0) << std::endl;
    for (const auto& p : prompts.log())
        std::cout << "@CAPTION=" << p.caption.toStdString() << "\n@TEXT=" << p.text.toStdString() << std::endl;
    // Comes after all the other lines, so a parent that has seen it already has the complete
    // report.
    std::cout << "@READY" << std::endl;
    if (passed) {
        std::string line;
        std::getline(std::cin, line);   // hold the lock until the parent lets go
    }
}

// Starts this test program as a child, collects what it prints and makes sure it does not outlive
// the test. Call waitReady() before line(), which searches just the output gathered so far.
class ChildCopy {
public:
    ChildCopy(const QString& programDir, const QString& lockDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_SI_PROGRAM_DIR"), programDir);
        env.insert(QStringLiteral("VELMORA_SI_LOCK_DIR"), lockDir);
        // Lets the child run its Qt user interface without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        // Keeps error output apart, so it cannot break up the "@KEY=value" lines and can be shown
        // when the child fails to get ready.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        // Both arguments are needed: the filter picks the one child test, and the second flag
        // makes googletest run it although its name starts with DISABLED_.
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=SingleInstanceChild.DISABLED_Run"),
                       QStringLiteral("--gtest_also_run_disabled_tests")});
    }
    ~ChildCopy()
    {
        // A holding child would wait on its input, so it is killed here when a test leaves early
        // on a failed assertion.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // Reads the child's output until it reports it is ready.
    bool waitReady()
    {
        // The marker may arrive split over several reads, so the whole collected output is
        // searched each time. The 30 seconds apply to each wait for new data, not to the total.
        while (!output.contains("@READY")) {
            if (!process.waitForReadyRead(30000))
                return false;
            output += process.readAllStandardOutput();
        }
        return true;
    }
    QString line(const char* key) const
    {
        // For key "PASSED" the line "@PASSED=1" matches; 6 letters plus the "@" and "=" make 8
        // characters to skip, which leaves "1". A key that was not printed gives an empty string.
        for (const QByteArray& l : output.split('\n'))
            if (l.startsWith(QByteArray("@") + key + "="))
                return QString::fromUtf8(l.mid(int(qstrlen(key)) + 2)).trimmed();
        return {};
    }
    QProcess process;
    QByteArray output;
};

TEST(SingleInstance, SecondProcessIsRefusedAndTheFirstIsUntouched)
{
    QTemporaryDir programDir, lockDir;
    writeParams(programDir.path(), QStringLiteral("0"));

    ChildCopy first(programDir.path(), lockDir.path());
    // The second child starts after this, so which copy gets the lock first is settled.
    ASSERT_TRUE(first.waitReady()) << first.process.readAllStandardError().toStdString();
    EXPECT_EQ(first.line("PASSED"), QStringLiteral("1"));

    ChildCopy second(programDir.path(), lockDir.path());
    ASSERT_TRUE(second.waitReady());
    EXPECT_EQ(second.line("PASSED"), QStringLiteral("0"));
    EXPECT_EQ(second.line("CAPTION"), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    EXPECT_EQ(second.line("TEXT"), core::secondCopyText());
    // A refused copy does not wait for input, so it ends by itself.
    EXPECT_TRUE(second.process.waitForFinished(30000));

    // The first copy still runs and still holds the lock.
    EXPECT_EQ(first.process.state(), QProcess::Running);
    core::SingleInstanceLock probe;
    EXPECT_FALSE(probe.tryAcquire(lockDir.path()));

    // When it dies, however it dies, the lock goes with it.
    first.process.kill();
    // The lock can be expected free only after the process has really ended; kill() merely asks
    // for it.
    ASSERT_TRUE(first.process.waitForFinished(30000));
    EXPECT_TRUE(probe.tryAcquire(lockDir.path()));
}

TEST(SingleInstance, SecondProcessRunsWhenTheSwitchIsNotExactlyZero)
{
    QTemporaryDir programDir, lockDir;
    writeParams(programDir.path(), QStringLiteral("&#32;0&#32;"));
    ChildCopy first(programDir.path(), lockDir.path());
    ASSERT_TRUE(first.waitReady());
    ChildCopy second(programDir.path(), lockDir.path());
    ASSERT_TRUE(second.waitReady());
    EXPECT_EQ(second.line("PASSED"), QStringLiteral("1"));
    // Closing the input ends the child's getline, so both copies finish normally instead of being
    // killed.
    first.process.closeWriteChannel();
    second.process.closeWriteChannel();
    EXPECT_TRUE(first.process.waitForFinished(30000));
    EXPECT_TRUE(second.process.waitForFinished(30000));
}

} // namespace
