// Inventory sheets of 20,000 rows: making a sheet from stock next to a bare INSERT ... SELECT
// of the same rows into the same table (its triggers and indexes) under a header made
// beforehand, and one scan end to end (the list selected by
// the label code, +1 saved, the list and the totals read again). Prints the creation ratio and
// the scan time at the end.
#include "bench_common.h"
#include "backoffice/InventoryCounting.h"
#include "backoffice/InventorySheet.h"
#include "backoffice/LabelCode.h"
#include "kit/fb/fb.h"
#include "kit/fb/script.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>
#include "bench_report.h"

#include <cstdio>

namespace {

using bench_common::readScript;

// The count goes into the folder name, the fill, the wrap of the scans and the rates, so changing
// it makes a separate database beside the old one.
constexpr int kRows = 20000;
namespace inv = backoffice::inventory;

// A database with 20,000 posted stock lines of storage 1, kept for the next runs while the
// schema is the same.
QString databasePath()
{
    const QString stamp = bench_common::SchemaStamp();
    const QString dir = QDir::tempPath() + QStringLiteral("/velmora-bench-inventory-%1").arg(kRows);
    const QString path = dir + QStringLiteral("/velmora.fdb");
    // The marker carries the schema stamp and is written last. A changed schema, or a fill that
    // broke off halfway, finds no marker and the database is made anew.
    const QString ready = dir + QStringLiteral("/ready-") + stamp;
    if (QFile::exists(ready))
        return path;
    // Clears a half-made database or one of another stamp, together with its old marker, before
    // the new file is created.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    kit::fb::Database db;
    kit::fb::CreateParams create(8192, QStringLiteral("WIN1251"));
    // Commits don't wait for the disk. The measured runs work on this same database, so the
    // setting bears on their times as well as on the fill.
    create.forcedWrites = false;
    db.create({path}, create);
    kit::fb::ScriptRunner(db).run(readScript(QStringLiteral("create.sql")));
    kit::fb::ScriptRunner(db).run(readScript(QStringLiteral("procedures.sql")));
    kit::fb::Transaction tr(db);
    // Values come from the row number, so each rebuild gives the same stock apart from dates,
    // which count from the day of the fill. Row 1 gets trade name 2, quantity 2, distributor price
    // (37 + 100) / 100.00 = 1.37 and EAN13 4600000000001. The + 1 after MOD keeps name ids in
    // 1..300 and quantities in 1..20. Line ids run from 1 to N without gaps, which the scan relies
    // on when it makes label codes from line numbers.
    kit::fb::execute(tr, QStringLiteral(R"SQL(EXECUTE BLOCK (N INTEGER = :N) AS
DECLARE I INTEGER = 1;
BEGIN
  WHILE (I <= 300) DO
  BEGIN
    INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (:I, :I, 'Препарат номер ' || :I);
    I = I + 1;
  END
  INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (1, 1, 'Фармзавод');
  INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, DATA_DOC, STORAGE_ID, STATUS_NAKLAD) VALUES (1, '1', CURRENT_DATE, 1, 3);
  I = 1;
  WHILE (I <= N) DO
  BEGIN
    INSERT INTO TBL_PRIHOD_DOC_LINES (ID, PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, PRICE_DISTR, PRICE_ROZN,
                                      SERIES_TOVAR, GDATE, EAN13, FASOVKA)
    VALUES (:I, 1, MOD(:I, 300) + 1, 1, MOD(:I, 20) + 1, (MOD(:I * 37, 9000) + 100) / 100.00,
            (MOD(:I * 37, 9000) + 100) / 80.00, 'S' || :I, DATEADD(DAY, MOD(:I, 700), CURRENT_DATE),
            '4600000' || LPAD(:I, 6, '0'), 1);
    I = I + 1;
  END
END)SQL"),
                     {{QStringLiteral("N"), kRows}});
    tr.commit();
    db.detach();
    QFile f(ready);
    // The file stays empty: only its existence is checked.
    f.open(QIODevice::WriteOnly);
    return path;
}

struct Env {
    kit::fb::Database db;
    int sheet = 0;   // the sheet the scans count into
    Env()
    {
        db.attach({databasePath()});
        kit::fb::Transaction tr(db);
        // The database outlives the process, and the sheet made below is not dropped at the end.
        // Without this clearing, sheets of earlier runs would pile up and the table would grow
        // from run to run.
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_INVENTARIZATION"));
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_INVENTARIZATION_ARHIVE"));
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_INVENTARIZATION_LIST"));
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_PACKET_INV"));
        // Committed before the sheet is made, because CreateInventorySheet gets the database and
        // not this transaction.
        tr.commit();
        inv::CreateSheetOptions o;
        o.storageId = 1;
        sheet = inv::CreateInventorySheet(db, o);
    }
    // Removes a sheet's rows and then its header in one transaction, so that each timed iteration
    // starts with only the scans' sheet in the table. Not to be called with `sheet` itself, which
    // the scans still need.
    void dropSheet(int id)
    {
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_INVENTARIZATION WHERE INV_ID = :I"), {{QStringLiteral("I"), id}});
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_INVENTARIZATION_LIST WHERE ID = :I"), {{QStringLiteral("I"), id}});
        tr.commit();
    }
};

Env& env()
{
    // Built on the first call and shared by the benchmarks. They call env() ahead of their loops,
    // so a possible fill of the database stays out of the measured time.
    static Env e;
    return e;
}

void BM_CreateSheet(benchmark::State& state)
{
    Env& e = env();
    for (auto _ : state) {
        inv::CreateSheetOptions o;
        o.storageId = 1;
        const int id = inv::CreateInventorySheet(e.db, o);
        state.PauseTiming();
        e.dropSheet(id);
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] = benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}

void BM_BareInsertSelect(benchmark::State& state)
{
    Env& e = env();
    for (auto _ : state) {
        state.PauseTiming();
        inv::CreateSheetOptions o;
        o.storageId = 1;
        // Only the header is made here, with the clock stopped; the rows come from the statement
        // below.
        o.fromStock = false;
        const int id = inv::CreateInventorySheet(e.db, o);
        state.ResumeTiming();
        kit::fb::Transaction tr(e.db);
        kit::fb::execute(tr, QStringLiteral(
            "INSERT INTO TBL_INVENTARIZATION (INV_ID, PRIHOD_DOC_TOVAR, CUR_BALANCE, REAL_BALANCE, PRICE_DISTRIB, "
            "PRICE_ROZN, TRADE_NAME_ID, FABR_NAME_ID, SERIES_TOVAR, GDATE, EAN13, FASOVKA) "
            "SELECT :INV, L.ID, L.QNT_BALANCE + L.QNT_RESERVED, 0, L.PRICE_DISTR, L.PRICE_ROZN, L.TRADE_NAME_ID, "
            "L.FABR_NAME_ID, L.SERIES_TOVAR, L.GDATE, L.EAN13, L.FASOVKA FROM TBL_PRIHOD_DOC_LINES L "
            "JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID WHERE D.STORAGE_ID = 1 AND D.STATUS_NAKLAD = 3 "
            "AND L.QNT_BALANCE + L.QNT_RESERVED > 0"),
            {{QStringLiteral("INV"), id}});
        // The commit belongs to the measured work, and dropSheet, working in its own transaction,
        // needs the rows committed.
        tr.commit();
        state.PauseTiming();
        e.dropSheet(id);
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] = benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}

// Copies the whole result into a memory table, so the time covers fetching the rows and not just
// opening the query.
std::int64_t listRows(kit::fb::Database& db, int sheet, const QString& search)
{
    const inv::SheetQuery q = inv::SheetListQuery(sheet, inv::SelectionForSearch(search, inv::SheetFilterKind::All));
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, q.sql, q.params);
    kit::fb::MemTable t;
    t.setStructureFrom(*ds);
    const std::int64_t n = t.appendFrom(*ds);
    tr.commit();
    return n;
}

void BM_ScanEndToEnd(benchmark::State& state)
{
    Env& e = env();
    int line = 1;
    for (auto _ : state) {
        const QString code = backoffice::MakeLabelCode(line);
        // Walks the line ids 1..kRows and starts over: after 20000 comes 20000 % 20000 + 1 = 1.
        line = line % kRows + 1;
        // the list selected by the code
        const inv::SheetQuery q = inv::SheetListQuery(e.sheet, inv::SelectionForSearch(code, inv::SheetFilterKind::All));
        std::int64_t rowId = 0;
        {
            kit::fb::Transaction tr(e.db, kit::fb::Transaction::Read);
            auto ds = kit::fb::query(tr, q.sql, q.params);
            if (ds->next())
                rowId = ds->field(u"ID").asInt64();
            ds->close();
            tr.commit();
        }
        // +1 saved, then the list and the footer read again
        inv::AddOneCounted(e.db, rowId);
        benchmark::DoNotOptimize(listRows(e.db, e.sheet, code));
        kit::fb::Transaction tr(e.db, kit::fb::Transaction::Read);
        benchmark::DoNotOptimize(inv::ComputeSheetTotals(tr, e.sheet));
        tr.commit();
    }
}

// The iteration counts are fixed, so the library doesn't pick its own. With real time the rates
// are taken from the wall clock too.
BENCHMARK(BM_BareInsertSelect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CreateSheet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ScanEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// The times of the runs, for the summary.
struct Times {
    void seen(const benchmark::BenchmarkReporter::Run& r)
    {
        // The name carries suffixes for the settings, such as
        // "BM_CreateSheet/iterations:3/real_time", hence the search for a part of it.
        const std::string name = r.benchmark_name();
        // Time per iteration in the unit of the registration, which is milliseconds for all three.
        const double ms = r.GetAdjustedRealTime();
        if (name.find("Create") != std::string::npos)
            create = ms;
        else if (name.find("Bare") != std::string::npos)
            bare = ms;
        else if (name.find("Scan") != std::string::npos)
            scan = ms;
    }
    // Zero means that the benchmark gave no time, for example when a filter on the command line
    // left it out; main then skips the line that needs it.
    double create = 0, bare = 0, scan = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Times reporter;
    // The callback holds `reporter` by reference, so `reporter` is declared first and outlives it.
    bench_report::Keeping keeping([&reporter](const benchmark::BenchmarkReporter::Run& r) { reporter.seen(r); });
    try {
        // The benchmarks run on this thread, so an exception thrown while preparing the database
        // or in a query ends up in the catch below, and the program returns 1 without a summary.
        benchmark::RunSpecifiedBenchmarks(&keeping);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    if (reporter.create > 0 && reporter.bare > 0)
        std::fprintf(stderr, "sheet of %d rows: creation %.0f ms / bare insert-select %.0f ms = %.2f (goal within 2)\n", kRows,
                    reporter.create, reporter.bare, reporter.create / reporter.bare);
    if (reporter.scan > 0)
        std::fprintf(stderr, "one scan end to end: %.1f ms (goal under 100 ms)\n", reporter.scan);
    benchmark::Shutdown();
    return 0;
}
