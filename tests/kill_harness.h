// Kill tests: a command runs in a child process (this same test program, re-run with a gtest
// filter that picks the child's test) and is killed with SIGKILL at a chosen moment after it
// reports that it is about to start; the parent then opens the database and checks that it
// finds the data either as before the command or as after it, never between.
//
// The child test reads its database path from VELMORA_KILL_DB (it skips when that is not set),
// prepares what it needs, calls killtest::ready() right before the command, runs it and calls
// killtest::done(). The parent first runs the child to its end once to learn how long the
// command takes, then kills it at seeded random moments within that time (and a few at once).
// VELMORA_KILL_ROUNDS sets the number of kills (default 6); VELMORA_KILL_SEED the seed.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

namespace killtest {

inline const char* kDbVariable = "VELMORA_KILL_DB";

// The child's database, empty when the test runs as a parent (or on its own).
inline QString childDatabase() { return qEnvironmentVariable(kDbVariable); }

// The child is about to run the command.
inline void ready()
{
    std::fputs("VELMORA-KILL-READY\n", stdout);
    std::fflush(stdout);
}

// The command finished: the child ends at once (no destructors that could still write).
[[noreturn]] inline void done()
{
    std::fputs("VELMORA-KILL-DONE\n", stdout);
    std::fflush(stdout);
    std::_Exit(0);
}

inline int rounds()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("VELMORA_KILL_ROUNDS", &ok);
    return ok && n > 0 ? n : 6;
}

inline unsigned seed()
{
    bool ok = false;
    const int s = qEnvironmentVariableIntValue("VELMORA_KILL_SEED", &ok);
    return ok ? unsigned(s) : 20240401u;
}

struct Run {
    bool started = false;    // the child reported it was about to run the command
    bool finished = false;   // the child ran the command to its end
    qint64 commandMs = 0;    // from "ready" to the end (or the kill)
    QString output;
};

// Runs the child test `filter` on `database`; kills it `killAfterMs` after it reported ready
// (a negative delay lets it finish). `extra` adds environment values.
inline Run runChild(const QString& filter, const QString& database, int killAfterMs,
                    const QProcessEnvironment& extra = {})
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kDbVariable), database);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    Run run;
    if (!child.waitForStarted(30000))
        return run;
    QByteArray out;
    QElapsedTimer clock;
    while (!out.contains("VELMORA-KILL-READY")) {
        if (!child.waitForReadyRead(120000))
            break;
        out += child.readAll();
    }
    if (!out.contains("VELMORA-KILL-READY")) {
        child.kill();
        child.waitForFinished(30000);
        run.output = QString::fromLocal8Bit(out + child.readAll());
        return run;
    }
    run.started = true;
    clock.start();
    if (killAfterMs >= 0) {
        if (killAfterMs > 0 && !child.waitForFinished(killAfterMs)) {
            child.kill();   // SIGKILL
        } else if (killAfterMs == 0) {
            child.kill();
        }
        child.waitForFinished(60000);
    } else {
        child.waitForFinished(600000);
    }
    run.commandMs = clock.elapsed();
    out += child.readAll();
    run.output = QString::fromLocal8Bit(out);
    run.finished = out.contains("VELMORA-KILL-DONE");
    return run;
}

// The whole kill test: `prepare(path)` writes a fresh copy of the database "before" at `path`;
// `check(path, finished, what)` opens it after the child ended and checks it holds the data
// before or after the command (the child's own report of finishing is given: a finished
// command must have left "after"). The first round lets the command finish; the others kill it.
inline void killAtRandomMoments(const QString& filter, const std::function<void(const QString& path)>& prepare,
                                const std::function<void(const QString& path, bool finished, const std::string& what)>& check,
                                const QString& workPath)
{
    std::mt19937 random(seed());
    prepare(workPath);
    const Run whole = runChild(filter, workPath, -1);
    ASSERT_TRUE(whole.started) << whole.output.toStdString();
    ASSERT_TRUE(whole.finished) << whole.output.toStdString();
    check(workPath, true, "the command run to its end");
    const qint64 span = std::max<qint64>(whole.commandMs, 1);
    std::uniform_int_distribution<qint64> moment(0, span);
    int killed = 0;
    for (int round = 0; round < rounds(); ++round) {
        // The first kill comes at once; the others at random moments of the command.
        const int delay = round == 0 ? 0 : int(std::max<qint64>(1, moment(random)));
        prepare(workPath);
        const Run run = runChild(filter, workPath, delay);
        ASSERT_TRUE(run.started) << run.output.toStdString();
        if (!run.finished)
            ++killed;
        check(workPath, run.finished,
              "round " + std::to_string(round) + ", killed " + std::to_string(delay) + " ms into a command of "
                  + std::to_string(span) + " ms (seed " + std::to_string(seed()) + ")");
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // At least one kill must have met the command under way, or the test proved nothing.
    EXPECT_GT(killed, 0) << "every round finished before its kill";
}

}  // namespace killtest
