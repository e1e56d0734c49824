// A chain's office on one Firebird server under load: 20 workplaces, each its own process
// attached by host:path through the program's own classes, on a database of 500,000 offers with
// the demonstration back office, while one of them runs the full update against the simulator.
// The counters: search latency during the update and outside it, order-line and posting p95,
// the update's time under load over its time alone, lock conflicts and how they were handled,
// and what a workplace was told was stored but is not.
//
// bench_chain_office [--workplaces=N] [--offers=N] [--pause-ms=N]   (defaults 20, 500000, 1000)
// --pause-ms is a clerk's pause between two commands; 0 runs every workplace flat out.
// The same program runs as each workplace: bench_chain_office --workplace TASKFILE.
#include "backoffice/StockDocuments.h"

#include "../tests/chain_office.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstring>

namespace {

int gWorkplaces = 20;
int gOffers = 500000;
// A clerk's pause between two commands: a search read and a quantity typed take about a second.
int gPauseMs = 1000;

void BM_ChainOffice(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        chain::Plan plan;
        plan.workplaces = gWorkplaces;
        plan.distributors = 20;
        plan.linesPerList = gOffers / plan.distributors;
        plan.changedLists = plan.distributors / 2;
        plan.commands = 120;
        plan.capSeconds = 600;
        // The office waits this long for the update, alone and under load.
        plan.updateCapSeconds = 1800;
        plan.updateAfterMs = 5000;
        plan.sharedStockLines = 8;
        plan.pauseMs = gPauseMs;
        chain::Office office(plan, folder.path(), [](QProcess& p, const QString& taskFile) {
            p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--workplace"), taskFile});
        });
        const QString error = office.Prepare();
        if (!error.isEmpty()) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        state.ResumeTiming();
        const chain::Figures f = office.Run();
        state.PauseTiming();
        std::fprintf(stderr, "%s\n", f.summary().toUtf8().constData());
        for (const QString& l : f.updateUnfinished + f.unhandled.mid(0, 20) + f.lost.mid(0, 20) + f.invariants.mid(0, 20))
            std::fprintf(stderr, "  %s\n", l.toUtf8().constData());
        using F = chain::Figures;
        state.counters["workplaces"] = plan.workplaces;
        state.counters["pause_ms"] = plan.pauseMs;
        state.counters["offers"] = double(office.offers());
        state.counters["p50_search_ms"] = F::percentile(f.searchOutside, 50);
        state.counters["p95_search_ms"] = F::percentile(f.searchOutside, 95);
        state.counters["p99_search_ms"] = F::percentile(f.searchOutside, 99);
        state.counters["p50_search_update_ms"] = F::percentile(f.searchDuring, 50);
        state.counters["p95_search_update_ms"] = F::percentile(f.searchDuring, 95);
        state.counters["p99_search_update_ms"] = F::percentile(f.searchDuring, 99);
        state.counters["searches_by_statement"] = double(f.searchByStatement);
        state.counters["p95_between_commands_ms"] = F::percentile(f.eventsMs, 95);
        state.counters["max_between_commands_ms"] = F::percentile(f.eventsMs, 100);
        state.counters["p95_order_ms"] = F::percentile(f.orderMs, 95);
        state.counters["p95_posting_ms"] = F::percentile(f.postMs, 95);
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
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--workplaces=", 13) == 0)
            gWorkplaces = std::max(1, std::atoi(argv[i] + 13));
        else if (std::strncmp(argv[i], "--offers=", 9) == 0)
            gOffers = std::max(1000, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--pause-ms=", 11) == 0)
            gPauseMs = std::max(0, std::atoi(argv[i] + 11));
        else
            rest.push_back(argv[i]);
    }
    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
