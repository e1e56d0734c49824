// A chain's office on one Firebird server: five workplaces, each its own process attached by
// host:path, search, order, post and report on one database while one of them runs the full
// update; nothing a clerk was told was stored may be missing, no engine text may reach a clerk,
// and the stock bookkeeping holds afterwards.
#include "../chain_office.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const char* kTaskVariable = "VELMORA_CHAIN_TASK";

}  // namespace

// The workplace: this program re-run by the office with a task file (skipped when run alone).
TEST(ChainOfficeWorkplace, Run)
{
    const QString task = qEnvironmentVariable(kTaskVariable);
    if (task.isEmpty())
        GTEST_SKIP() << "runs only as a workplace of ChainOffice";
    std::fflush(stdout);
    std::_Exit(chain::RunWorkplace(task));
}

TEST(ChainOffice, FiveWorkplacesOnOneServerLoseNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    chain::Plan plan;
    plan.workplaces = 5;
    plan.distributors = 10;
    plan.linesPerList = 5000;
    plan.changedLists = 1;
    // Time never decides the outcome: the cap only ends a run that hangs, far beyond what a
    // loaded machine needs (about a minute). The clerks work flat out, posting and selling often,
    // so that every kind of write meets the update.
    plan.updateCapSeconds = 600;
    plan.quietMs = 2000;
    plan.postEveryMs = 1000;
    plan.saleEveryMs = 700;
    // The ratio of the update's times is the load run's figure; here the update runs only under
    // load.
    plan.measureUpdateAlone = false;
    plan.demoBackOffice = false;
    chain::Office office(plan, folder.path(), [](QProcess& p, const QString& taskFile) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kTaskVariable), taskFile);
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ChainOfficeWorkplace.Run"), QStringLiteral("--gtest_also_run_disabled_tests")});
    });
    const QString error = office.Prepare();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(office.offers(), 50000);

    const chain::Figures f = office.Run();
    std::printf("%s\n", f.summary().toUtf8().constData());

    EXPECT_EQ(f.workplacesDone, plan.workplaces);
    EXPECT_TRUE(f.updateEnded()) << f.updateUnfinished.join(u'\n').toStdString();
    EXPECT_TRUE(f.unhandled.isEmpty()) << f.unhandled.join(u'\n').toStdString();
    EXPECT_TRUE(f.lost.isEmpty()) << f.lost.join(u'\n').toStdString();
    EXPECT_TRUE(f.invariants.isEmpty()) << f.invariants.join(u'\n').toStdString();
    EXPECT_GT(f.updateLoadedMs, 0);
    EXPECT_FALSE(f.searchDuring.empty());
    // A keystroke fetches the first page, as the price-list window does; the rest as scrolled.
    EXPECT_GT(f.mostRowsAtKeystroke, 0);
    EXPECT_LE(f.mostRowsAtKeystroke, PriceSearchFirstPage);
    // The run did what it is for: stored order lines and postings to check, searches on both
    // sides of the update.
    EXPECT_GT(office.checkedOrders(), plan.workplaces);
    EXPECT_GT(office.checkedPostings(), plan.workplaces);
    EXPECT_FALSE(f.searchOutside.empty());
    // The clerks work through the quiet phase after the update too, not only up to it.
    EXPECT_FALSE(f.phases[0].search.empty());
    EXPECT_FALSE(f.phases[2].search.empty());
    EXPECT_FALSE(f.phases[2].sale.empty());
}
