// dBase speed, each beside a baseline doing the same work without the part measured:
// - "Сохранить прайс-лист" to dBase over the consolidated price rows, beside the bare fetch of
//   the same query reading every value as text (goal: within 2x);
// - reading a 65,535-record table with TAKDbf, every field of every record, beside reading the
//   file's bytes (reported as records per second).
#include "bench_common.h"
#include "kit/dbf/akdbf.h"
#include "backoffice/DBF.h"
#include "backoffice/PriceExport.h"
#include "bench_offers.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

using bench_common::g_best;

// Times two jobs, the price-list export and the reading of a dBase table, and relates each to a
// baseline run in the same process. Attached opens the database for a given row count and detaches
// it when it goes out of scope; held outside the timing loop, it keeps connecting out of the
// figures. The two table benchmarks each build their file with tableOf65535 before their loop
// starts. Every pass hands its seconds to bench_common::record under a text key, and main looks
// the same keys up in g_best to print the ratios.
struct Attached {
    explicit Attached(int rows)
    {
        db.attach({bench_offers::Folder(rows) + QStringLiteral("/velmora.fdb")});
    }
    ~Attached() { db.detach(); }
    kit::fb::Database db;
};

void BM_ExportDbf(benchmark::State& state)
{
    Attached a(int(state.range(0)));
    QTemporaryDir dir;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const PriceExportResult r = ExportPriceList(a.db, dir.filePath(QStringLiteral("PRICE.DBF")), true, ProgressSink{});
        // The key must match the one main builds from its list of sizes: a range of 100000 gives
        // "export/100000".
        bench_common::record("export/" + std::to_string(state.range(0)), double(t.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(r.written);
    }
}

// The export's own query, every value of every row read as text.
void BM_ExportBareFetch(benchmark::State& state)
{
    Attached a(int(state.range(0)));
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        kit::fb::Transaction tr(a.db, kit::fb::Transaction::Read);
        // MAX with GROUP BY yields one row per distinct offer even if several TBL_REESTR rows
        // match, and the LEFT JOIN keeps offers with no match, their RP being null. The loop below
        // reads 11 fields, the number of columns selected, so the two must change together.
        auto ds = kit::fb::query(
            tr, QStringLiteral("SELECT P.DISTRIB_NAME, P.CODE_DISTRIB, P.REG_ID, P.TRADE_NAME, P.FABR_NAME, P.PRICE, "
                               "P.PERIOD_OF_VALIDITY, P.MNN, P.MIN_ZAKAZ, P.RATIO_QNT, MAX(R.REG_PRICE) AS RP FROM "
                               "TBL_PRICE_CROSS P LEFT JOIN TBL_REESTR R ON (R.TRADE_NAME_ID = P.TRADE_NAME_ID AND "
                               "R.PRODUCER_ID = P.FABR_NAME_ID) GROUP BY P.DISTRIB_NAME, P.CODE_DISTRIB, P.REG_ID, "
                               "P.TRADE_NAME, P.FABR_NAME, P.PRICE, P.PERIOD_OF_VALIDITY, P.MNN, P.MIN_ZAKAZ, P.RATIO_QNT"));
        qint64 chars = 0;
        while (ds->next())
            for (int c = 0; c < 11; ++c) chars += ds->field(c).asString().size();
        tr.commit();
        bench_common::record("fetch/" + std::to_string(state.range(0)), double(t.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(chars);
    }
}

constexpr int kRecords = 65535;

// The file lives in the caller's temporary directory, so that directory must outlive every use of
// the returned path. Values depend on the record number alone, which gives both table benchmarks
// the same contents.
QString tableOf65535(QTemporaryDir& dir)
{
    const QString file = dir.filePath(QStringLiteral("BIG.DBF"));
    TDBF t;
    t.SetTableName(file);
    t.AddFieldDefs(QStringLiteral("NAME"), bfString, 60, 0);
    t.AddFieldDefs(QStringLiteral("MAKER"), bfString, 40, 0);
    t.AddFieldDefs(QStringLiteral("PRICE"), bfNumber, 12, 2);
    t.AddFieldDefs(QStringLiteral("QNT"), bfNumber, 9, 0);
    t.AddFieldDefs(QStringLiteral("GDATE"), bfDate, 8, 0);
    t.AddFieldDefs(QStringLiteral("NDS"), bfBoolean, 1, 0);
    t.CreateTable();
    for (int i = 0; i < kRecords; ++i) {
        t.Append();
        // SetFieldData counts fields from 1 in the order of the AddFieldDefs calls, so inserting a
        // definition shifts the numbers used here.
        t.SetFieldData(1, QStringLiteral("Парацетамол таб. %1мг №%2").arg(i % 500).arg(i % 30));
        t.SetFieldData(2, QStringLiteral("Фармзавод %1").arg(i % 97));
        // The fraction is padded to two digits: record 5007 gives "7,07", where an unpadded 7
        // would read as seven tenths.
        t.SetFieldData(3, QStringLiteral("%1,%2").arg(i % 5000).arg(i % 100, 2, 10, QLatin1Char('0')));
        t.SetFieldData(4, QString::number(i % 1000));
        t.SetFieldData(5, QStringLiteral("05.03.2027"));
        t.SetFieldData(6, i % 2 ? QStringLiteral("T") : QStringLiteral("F"));
        t.Post();
    }
    // Closed before the path is returned, because the callers open the file again by name.
    t.Close();
    return file;
}

void BM_ReadDbf(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString file = tableOf65535(dir);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // A new reader for each pass, so loading the file is timed along with reading its fields.
        TAKDbf r;
        r.LoadFromFile(file);
        qint64 n = 0;
        // Record numbers run from 1 up to and including recordCount().
        for (int rec = 1; rec <= r.recordCount(); ++rec) {
            r.SetRecNo(rec);
            // Fields are fetched by name, so the name conversion and lookup for all six are part
            // of the cost measured for each record.
            for (const char* f : {"NAME", "MAKER", "PRICE", "QNT", "GDATE", "NDS"})
                n += r.GetFieldValue(QString::fromLatin1(f)).isValid();
        }
        bench_common::record("dbf_read", double(t.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(n);
    }
    // With three iterations this is 196605 records over the benchmark's total time. The figure
    // main prints comes from g_best instead, so the two need not agree.
    state.counters["records/s"] = benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReadBytes(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString file = tableOf65535(dir);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        bench_common::record("bytes_read", double(t.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(bytes.size());
    }
}

} // namespace

// A size added here is measured, but its ratio is printed only if main's list of sizes has it too.
BENCHMARK(BM_ExportDbf)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExportBareFetch)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadDbf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::fprintf(stderr, "\n");
    // A command-line filter can leave out either half of a pair, so both keys are checked before
    // the division.
    for (const char* n : {"100000", "500000"}) {
        const std::string e = std::string("export/") + n, f = std::string("fetch/") + n;
        if (g_best.count(e) && g_best.count(f))
            std::fprintf(stderr, "%s rows: dBase export / bare fetch of the same query  %.2f  (goal <= 2)\n", n, g_best[e] / g_best[f]);
    }
    if (g_best.count("dbf_read") && g_best.count("bytes_read"))
        std::fprintf(stderr, "TAKDbf: %.0f records/s reading every field; %.0fx the time of reading the bytes\n",
                    kRecords / g_best["dbf_read"], g_best["dbf_read"] / g_best["bytes_read"]);
    return 0;
}
