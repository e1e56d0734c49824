// Bulk insert of price-list rows through kit::fb (one prepared statement, one transaction)
// next to the engine's own rate for the same rows (a server-side EXECUTE BLOCK loop).
// Prints the ratio layer/engine at the end.
#include "kit/fb/fb.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include "bench_report.h"

#include <cstdio>
#include <vector>

namespace {

// Measures how close row-by-row inserting through kit::fb comes to the engine filling the same
// table by itself. Both benchmarks share one Env, which holds the temporary database and the
// prepared rows; each pass empties the table with the clock paused, then times one transaction
// from start to commit. Their rows_per_s counters and processor times reach Rates through the
// reporter callback, and main prints the ratios once both have run.
constexpr int kRows = 200000;

struct Row {
    std::int64_t id;
    QString code;
    QString name;
    QString producer;
    kit::Decimal price;
    int qty;
    QDate expiry;
};

// The same formulas as the EXECUTE BLOCK below.
std::vector<Row> makeRows()
{
    std::vector<Row> rows;
    rows.reserve(kRows);
    const QDate base(2026, 1, 1);
    for (int i = 1; i <= kRows; ++i) {
        // For i = 100001 this gives code C100001, price 101 scaled by 2 = 1.01, quantity 1 and
        // expiry 2026-01-02, and the SQL block computes the same. Change a formula in one place
        // and the two benchmarks no longer insert equal rows.
        rows.push_back({i, QStringLiteral("C%1").arg(i),
                        QStringLiteral("Парацетамол таблетки 500 мг №%1").arg(i),
                        QStringLiteral("Фармстандарт-Лексредства %1").arg(i % 100),
                        kit::Decimal::fromScaled(100 + (i % 100000), 2), i % 500, base.addDays(i % 1000)});
    }
    return rows;
}

// Dividing by 100.00 keeps the decimals; with an integer divisor 101 / 100 would come out as 1.
// The text holds Cyrillic, hence the fromUtf8 at each use.
const char kEngineLoop[] =
    "EXECUTE BLOCK (N INTEGER = :N) AS DECLARE I INTEGER = 1; BEGIN "
    "WHILE (I <= N) DO BEGIN "
    "INSERT INTO PRICE (ID, CODE, NAME, PRODUCER, PRICE, QTY, EXPIRY) VALUES (:I, 'C' || :I, "
    "'Парацетамол таблетки 500 мг №' || :I, 'Фармстандарт-Лексредства ' || MOD(:I, 100), "
    "(100 + MOD(:I, 100000)) / 100.00, MOD(:I, 500), DATEADD(DAY, MOD(:I, 1000), CAST('2026-01-01' AS DATE))); "
    "I = I + 1; END END";

// Members are destroyed in reverse order, so db goes before dir removes the folder holding its
// file. Keep dir declared ahead of db.
struct Env {
    QTemporaryDir dir;
    QString path;
    kit::fb::Database db;
    std::vector<Row> rows = makeRows();
    double layerRate = 0;
    double engineRate = 0;

    Env()
    {
        path = dir.filePath(QStringLiteral("bench.fdb"));
        db.create({path});
        // Grow the file once, so that neither benchmark pays for new pages the other reuses.
        recreateTable();
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, QString::fromUtf8(kEngineLoop), {{"N", kRows}});
        tr.commit();
    }

    // RECREATE works whether or not the table exists, so the constructor can call this on a new
    // database and each pass can call it to start empty. The table has no key or index, so no
    // index upkeep enters either rate.
    void recreateTable()
    {
        kit::fb::ScriptRunner runner(db);
        runner.run(QStringLiteral(
            "RECREATE TABLE PRICE (ID BIGINT NOT NULL, CODE VARCHAR(20), NAME VARCHAR(200), "
            "PRODUCER VARCHAR(100), PRICE NUMERIC(15,2), QTY INTEGER, EXPIRY DATE);"));
    }
};

// Built on the first call, which each benchmark makes before its loop, so creating the database
// and the rows is not timed.
Env& env()
{
    static Env e;
    return e;
}

void BM_LayerInsert(benchmark::State& state)
{
    Env& e = env();
    for (auto _ : state) {
        state.PauseTiming();
        e.recreateTable();
        state.ResumeTiming();
        kit::fb::Transaction tr(e.db);
        kit::fb::Statement ins(tr, QStringLiteral("INSERT INTO PRICE (ID, CODE, NAME, PRODUCER, PRICE, QTY, EXPIRY) "
                                                  "VALUES (:ID, :CODE, :NAME, :PRODUCER, :PRICE, :QTY, :EXPIRY)"));
        // Positions are looked up once per statement; by name inside the loop it would be seven
        // lookups for each of 200000 rows.
        const int id = ins.paramIndex(u"ID"), code = ins.paramIndex(u"CODE"), name = ins.paramIndex(u"NAME"),
                  producer = ins.paramIndex(u"PRODUCER"), price = ins.paramIndex(u"PRICE"),
                  qty = ins.paramIndex(u"QTY"), expiry = ins.paramIndex(u"EXPIRY");
        for (const Row& r : e.rows) {
            // All seven parameters are set for every row, so no value carries over from the row
            // before.
            ins.set(id, r.id).set(code, r.code).set(name, r.name).set(producer, r.producer);
            ins.set(price, r.price).set(qty, r.qty).set(expiry, r.expiry);
            ins.execute();
        }
        // The commit is timed here as in BM_EngineInsert, so both rates include making the rows
        // permanent.
        tr.commit();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    // Rates::seen finds this counter by its name. As the benchmarks use real time, the rate is per
    // second of wall clock, not of processor time.
    state.counters["rows_per_s"] = benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}

void BM_EngineInsert(benchmark::State& state)
{
    Env& e = env();
    for (auto _ : state) {
        state.PauseTiming();
        e.recreateTable();
        state.ResumeTiming();
        kit::fb::Transaction tr(e.db);
        kit::fb::execute(tr, QString::fromUtf8(kEngineLoop), {{"N", kRows}});
        tr.commit();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["rows_per_s"] = benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EngineInsert)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LayerInsert)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The rates of both benchmarks, for their ratio.
struct Rates {
    // Zero means the benchmark has not been seen; main prints a ratio only when both of its values
    // are above zero.
    double layer = 0;
    double engine = 0;
    double layerCpu = 0;
    double engineCpu = 0;
    // Benchmarks are told apart by "Layer" or "Engine" in their names, so renaming one silently
    // drops its figures. The adjusted CPU time is per iteration in the benchmark's own unit,
    // milliseconds here, which main's "ms" relies on.
    void seen(const benchmark::BenchmarkReporter::Run& r)
    {
        const auto it = r.counters.find("rows_per_s");
        if (it == r.counters.end())
            return;
        const std::string name = r.benchmark_name();
        if (name.find("Layer") != std::string::npos) {
            layer = it->second.value;
            layerCpu = r.GetAdjustedCPUTime();
        } else if (name.find("Engine") != std::string::npos) {
            engine = it->second.value;
            engineCpu = r.GetAdjustedCPUTime();
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Rates reporter;
    // The callback holds a reference to reporter, which is therefore declared first and outlives
    // keeping.
    bench_report::Keeping keeping([&reporter](const benchmark::BenchmarkReporter::Run& r) { reporter.seen(r); });
    benchmark::RunSpecifiedBenchmarks(&keeping);
    // Rates are divided layer by engine but CPU times engine by layer, so in both lines a larger
    // figure favours the layer: 900 ms against the engine's 600 ms prints 0.67.
    if (reporter.layer > 0 && reporter.engine > 0)
        std::fprintf(stderr, "layer/engine insert rate: %.0f / %.0f rows/s = %.2f\n", reporter.layer, reporter.engine,
                    reporter.layer / reporter.engine);
    // The machine's disk is shared: the CPU time of the inserting thread (where the embedded
    // engine runs) is the steadier comparison.
    if (reporter.layerCpu > 0 && reporter.engineCpu > 0)
        std::fprintf(stderr, "layer/engine by CPU time: %.0f / %.0f ms = %.2f\n", reporter.layerCpu, reporter.engineCpu,
                    reporter.engineCpu / reporter.layerCpu);
    benchmark::Shutdown();
    return 0;
}
