// A chain's office on one Firebird server as an office works: 20 workplaces, each its own
// process attached by host:path through the program's own classes, on a database of 500,000 or
// 1,000,000 offers with the demonstration back office. The day has three phases: a quiet phase
// of fixed length, one full update of every distributor's list by one workplace against the
// simulator, the same quiet phase after it. Throughout, each clerk types names letter by letter
// (each letter a search after the price-list window's delay, timed to the last row the window
// fetches: its first page), reads the rows, scrolls page by page to an offer of its own and
// types an order quantity, opens the current order now and then,
// sells at the register about once a minute and posts a document (an incoming invoice or an
// outgoing document in turn) every few minutes.
// Printed to stderr: each phase with its length and the count and percentiles of each kind of
// action, the update's time under load over its time alone, lock conflicts and how they were
// handled, and what a workplace was told was stored but is not; the same figures are counters.
//
// bench_chain_office [--workplaces=N] [--offers=N] [--quiet-s=N] [--letter-delay-ms=N]
//                    [--post-every-s=N] [--sale-every-s=N]
//                    [--prepare-only=1|2] [--forced-writes=0]
// defaults 20, 500000, 60, the window's own search delay, 180, 60. --prepare-only=1 times only
// the office's first full update on the server, =2 the same by the embedded engine (rows/s of
// both); VELMORA_CHAIN_VERBOSE=1 prints that update's progress lines with their times.
// --forced-writes=0 runs the office's databases with the engine's writes not waited for (as
// bench_full_update does by default): each page the update writes otherwise waits for the disk,
// which on a shared machine decides the update's time.
// The same program runs as each workplace: bench_chain_office --workplace TASKFILE.
#include "backoffice/StockDocuments.h"
#include "ordering/OrderingWindows.h"

#include "../tests/chain_office.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstring>

namespace {

int gWorkplaces = 20;
int gOffers = 500000;
int gQuietSeconds = 60;
int gLetterDelayMs = -1;   // the window's own delay
int gPostEverySeconds = 180;
int gSaleEverySeconds = 60;
int gForcedWrites = 1;  // 0: the office's databases with the engine's writes not waited for
int gPrepareOnly = 0;   // 1: only the office's first full update on the server; 2: the same embedded

void BM_ChainOffice(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        chain::Plan plan;
        plan.workplaces = gWorkplaces;
        plan.distributors = 20;
        plan.linesPerList = gOffers / plan.distributors;
        plan.changedLists = plan.distributors;   // the full update brings every list anew
        plan.quietMs = gQuietSeconds * 1000;
        // The office waits this long for the update, alone and under load.
        plan.updateCapSeconds = 1800;
        plan.letterDelayMs = gLetterDelayMs >= 0 ? gLetterDelayMs : SearchDelayMs(nullptr);
        plan.letters = 5;
        plan.readMs = 1500;
        plan.postEveryMs = gPostEverySeconds * 1000;
        plan.saleEveryMs = gSaleEverySeconds * 1000;
        plan.sharedStockLines = 8;
        plan.prepareEmbedded = gPrepareOnly == 2;
        plan.forcedWrites = gForcedWrites != 0;
        chain::Office office(plan, folder.path(), [](QProcess& p, const QString& taskFile) {
            p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--workplace"), taskFile});
        });
        const QString error = office.Prepare();
        if (!error.isEmpty()) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        state.counters["offers"] = double(office.offers());
        state.counters["first_update_s"] = office.firstUpdateMs() / 1000.0;
        state.counters["first_update_rows_per_s"] = double(office.offers()) * 1000.0 / std::max(1.0, office.firstUpdateMs());
        state.counters["forced_writes"] = plan.forcedWrites ? 1 : 0;
        std::fprintf(stderr, "first full update (%s, forced writes %s): %lld offers in %.1f s, %.0f rows/s\n",
                     gPrepareOnly == 2 ? "embedded" : "server", plan.forcedWrites ? "on" : "off",
                     static_cast<long long>(office.offers()),
                     office.firstUpdateMs() / 1000.0, double(office.offers()) * 1000.0 / std::max(1.0, office.firstUpdateMs()));
        if (gPrepareOnly) {
            state.ResumeTiming();
            continue;
        }
        state.ResumeTiming();
        const chain::Figures f = office.Run();
        state.PauseTiming();
        std::fprintf(stderr, "%s\n", f.summary().toUtf8().constData());
        for (int i = 0; i < 3; ++i)
            std::fprintf(stderr, "  %s\n", f.phaseSummary(i).toUtf8().constData());
        for (int i = 0; i < 3; ++i)
            std::fprintf(stderr, "  %s\n", f.searchSplit(i).toUtf8().constData());
        for (const QString& l : f.updateUnfinished + f.unhandled.mid(0, 20) + f.lost.mid(0, 20) + f.invariants.mid(0, 20))
            std::fprintf(stderr, "  %s\n", l.toUtf8().constData());
        using F = chain::Figures;
        state.counters["workplaces"] = plan.workplaces;
        state.counters["letter_delay_ms"] = plan.letterDelayMs;
        for (int i = 0; i < 3; ++i) {
            const chain::PhaseFigures& p = f.phases[i];
            const std::string n = i == 0 ? "before_" : i == 1 ? "update_" : "after_";
            state.counters[n + "s"] = double(p.to - p.from) / 1000.0;
            state.counters[n + "searches"] = double(p.search.size());
            state.counters[n + "p50_search_ms"] = F::percentile(p.search, 50);
            state.counters[n + "p95_search_ms"] = F::percentile(p.search, 95);
            state.counters[n + "p99_search_ms"] = F::percentile(p.search, 99);
            state.counters[n + "p95_first_page_ms"] = F::percentile(p.searchFirstPage, 95);
            state.counters[n + "pages_scrolled"] = double(p.page.size());
            state.counters[n + "p95_page_ms"] = F::percentile(p.page, 95);
            state.counters[n + "orders"] = double(p.order.size());
            state.counters[n + "p95_order_ms"] = F::percentile(p.order, 95);
            state.counters[n + "postings"] = double(p.post.size());
            state.counters[n + "p95_posting_ms"] = F::percentile(p.post, 95);
            state.counters[n + "sales"] = double(p.sale.size());
            state.counters[n + "p95_sale_ms"] = F::percentile(p.sale, 95);
        }
        state.counters["searches_by_statement"] = double(f.searchByStatement);
        state.counters["p95_between_commands_ms"] = F::percentile(f.eventsMs, 95);
        state.counters["max_between_commands_ms"] = F::percentile(f.eventsMs, 100);
        state.counters["update_alone_ms"] = f.updateAloneMs;
        state.counters["update_loaded_ms"] = f.updateLoadedMs;
        state.counters["update_ratio"] = f.updateRatio();
        state.counters["update_ended"] = f.updateEnded() ? 1 : 0;   // 0: the ratio is a lower bound
        state.counters["conflicts"] = double(f.conflicts);
        state.counters["conflicts_retried"] = double(f.retried);
        state.counters["conflicts_told"] = double(f.told);
        state.counters["refusals"] = double(f.refused);
        state.counters["unhandled"] = double(f.unhandled.size());
        state.counters["lost"] = double(f.lost.size());
        state.counters["invariant_violations"] = double(f.invariants.size());
        state.counters["checked_order_lines"] = office.checkedOrders();
        state.counters["checked_postings"] = office.checkedPostings();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChainOffice)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--workplace") == 0)
        return chain::RunWorkplace(QString::fromLocal8Bit(argv[2]));
    std::vector<char*> rest;
    const auto option = [](const char* arg, const char* name, int& value, int least) {
        const size_t n = std::strlen(name);
        if (std::strncmp(arg, name, n) != 0)
            return false;
        value = std::max(least, std::atoi(arg + n));
        return true;
    };
    for (int i = 0; i < argc; ++i) {
        char* a = argv[i];
        if (!option(a, "--workplaces=", gWorkplaces, 1) && !option(a, "--offers=", gOffers, 1000)
            && !option(a, "--quiet-s=", gQuietSeconds, 1) && !option(a, "--letter-delay-ms=", gLetterDelayMs, 0)
            && !option(a, "--post-every-s=", gPostEverySeconds, 1) && !option(a, "--sale-every-s=", gSaleEverySeconds, 1)
            && !option(a, "--prepare-only=", gPrepareOnly, 0) && !option(a, "--forced-writes=", gForcedWrites, 0))
            rest.push_back(a);
    }
    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
