// Price-list import, consolidated price rebuild and price index, each against a baseline of
// the engine doing the same work by itself in the same run:
//   Import/*          price file import vs the engine replacing the list by the same rows (a copy
//                     of what the import stored) in the same table
//   PriceCross/*      MakePriceCross (full: 500,000 offers; daily: 2 of 10 distributors changed,
//                     at 100,000 and 500,000 offers) vs a bare INSERT ... SELECT of the same rows;
//                     the daily rebuild of the changed distributors also vs deleting and inserting
//                     only those distributors' rows; the name index, read again in its own thread
//                     after the rebuild, is waited for outside the timing, reported beside and
//                     counted in the daily ratio (the rebuild is over for the user once the
//                     names are in)
//   PriceIndex/*      index start-up for 500,000 offers and one GetPriceByID
// The ratios are printed after the run.
#include "bench_common.h"
#include "core/CurrentOrder.h"
#include "core/UnitDM.h"
#include "exchange/PriceImport.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"
#include "kit/zip/zip_archive.h"
#include "ordering/UDataPrices.h"
#include "bench_offers.h"
#include "sample-data/sample_data.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

namespace {

using bench_common::g_best;
using bench_common::now;
using bench_common::record;

constexpr int kImportLines = 50000;
constexpr int kOffers = 500000;
constexpr int kDistribs = 10;
constexpr int kPerDistrib = kOffers / kDistribs;

// One database for the whole run, with a data module, the current order and the price module.
struct World {
    QTemporaryDir dir;
    CommandLineList cmd{QStringList{}};
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TCurrentOrder> order;
    std::unique_ptr<TDataPrices> prices;
    sample_data::Options options;
    int perDistrib = 0;   // offers of each distributor now in TBL_PRICE_LISTS

    World()
    {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("velmora.fdb"));
        QFile::copy(bench_offers::CreatedDatabase(), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // The same cache and write mode for every measured operation: a page cache that holds
        // the working set and no synchronous write per evicted page (gfix, when installed).
        QProcess::execute(QStringLiteral("gfix"), {QStringLiteral("-buffers"), QStringLiteral("32768"), path});
        QProcess::execute(QStringLiteral("gfix"), {QStringLiteral("-write"), QStringLiteral("async"), path});
        dm = std::make_unique<TDM>(cmd, dir.path());
        dm->connect();
        order = std::make_unique<TCurrentOrder>(*dm);
        prices = std::make_unique<TDataPrices>(*dm, *order);
        options.tradeNames = 3000;
        options.producers = 400;
        sample_data::FillNameDictionaries(dm->DBVelmora, options);
        for (int d = 1; d <= kDistribs + 2; ++d)
            dm->ExecSQL(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) "
                                       "VALUES (:ID, :C, :N, :ID)"),
                        {{QStringLiteral("ID"), d}, {QStringLiteral("C"), QStringLiteral("B%1").arg(d)},
                         {QStringLiteral("N"), QStringLiteral("Поставщик %1").arg(d)}});
        // Catalogue entries for a third of the goods, so that rows get linked.
        dm->ExecSQL(QStringLiteral(
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 1000) DO BEGIN "
            "INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME_ID, FABR_NAME_ID, SHORT_NAME, FABR_NAME, IS_GNVLS, UPAK, CODE) "
            "VALUES (:I, :I, 1 + MOD(:I * 7, 400), 'Препарат ' || :I, 'Производитель', MOD(:I, 2), '№10', :I); "
            "I = I + 1; END END"));
    }

    kit::fb::Transaction& tr() { return *dm->Tr; }
    void exec(const QString& sql) { dm->ExecSQL(sql); }

    // Offers of distributors [from, to] with fresh ids, inserted by the engine.
    void insertOffers(int from, int to)
    {
        const int kPerDistrib = perDistrib;
        for (int d = from; d <= to; ++d) {
            exec(QStringLiteral(
                     "EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE G BIGINT; DECLARE T INTEGER; BEGIN "
                     "DELETE FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = %1; "
                     "G = GEN_ID(GEN_TBL_PRICE_LISTS_ID, %2); "
                     "WHILE (I < %2) DO BEGIN T = 1 + MOD(I * 7919 + %1, 3000); "
                     "INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, CODE_DISTRIB, TRADE_NAME_ID, FABR_NAME_ID, PRICE, "
                     "PERIOD_OF_VALIDITY, BALANCE, UPAK, MIN_ZAKAZ, NDS_VALUE, RATIO_QNT) VALUES (:G - %2 + 1 + :I, %1, "
                     "'B%1-' || :I, :T, 1 + MOD(:T * 7, 400), 10 + MOD(:I, 50000) / 100.00, CURRENT_DATE + 400, "
                     "MOD(:I, 300), '1', 1, 10, 1); I = I + 1; END END")
                     .arg(d)
                     .arg(kPerDistrib));
        }
    }
    void ensureOffers(int total = kOffers)
    {
        if (perDistrib == total / kDistribs)
            return;
        perDistrib = total / kDistribs;
        insertOffers(1, kDistribs);
        exec(QStringLiteral("DELETE FROM TBL_PRICE_CROSS"));
    }
};

World& world()
{
    static World w;
    return w;
}

// --- import ------------------------------------------------------------------------------------

void BM_Import_PriceFile(benchmark::State& state)
{
    World& w = world();
    sample_data::Options o = w.options;
    const auto distribs = sample_data::MakeDistributors(o);
    sample_data::Distributor d = distribs[0];
    d.code = QStringLiteral("B%1").arg(kDistribs + 1);
    const QByteArray file = sample_data::PriceFileBytes(o, d, kImportLines);
    PriceStepHooks hooks;
    PriceListLoader loader(w.dm->DBVelmora, hooks);
    int version = 0;
    for (auto _ : state) {
        const double t0 = now();
        loader.ImportPriceFile(file, d.code, QStringLiteral("bench_%1").arg(++version));
        record("import", now() - t0);
    }
    state.SetItemsProcessed(state.iterations() * kImportLines);
}

// The engine inserting the rows the file import stored (a copy taken after it), into the same
// table in place of the distributor's list.
void BM_Import_EngineLoop(benchmark::State& state)
{
    World& w = world();
    const QString code = QStringLiteral("B%1").arg(kDistribs + 1);
    const QString columns = QStringLiteral(
        "CODE_DISTRIB, TRADE_NAME_ID, FABR_NAME_ID, PRICE, PERIOD_OF_VALIDITY, BALANCE, UPAK, MIN_ZAKAZ, NDS_VALUE, "
        "RATIO_QNT, DOP_INFO, DISTR_RPRICE, DISTR_PPRICE");
    const int d = w.dm->QueryValue(QStringLiteral("SELECT ID FROM TBL_DISTRIBS WHERE DISTRIB_CODE = :C"),
                                   {{QStringLiteral("C"), code}}).asInt();
    if (w.dm->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = :D"),
                         {{QStringLiteral("D"), d}}).asInt() == 0) {
        state.SkipWithError("run Import/PriceFile first");
        return;
    }
    w.exec(QStringLiteral("RECREATE TABLE BENCH_IMPORTED_ROWS (CODE_DISTRIB VARCHAR(30), TRADE_NAME_ID INTEGER, "
                          "FABR_NAME_ID INTEGER, PRICE NUMERIC(15,2), PERIOD_OF_VALIDITY DATE, BALANCE INTEGER, "
                          "UPAK VARCHAR(10), MIN_ZAKAZ INTEGER, NDS_VALUE SMALLINT, RATIO_QNT INTEGER, DOP_INFO VARCHAR(5), "
                          "DISTR_RPRICE NUMERIC(15,2), DISTR_PPRICE NUMERIC(15,2))"));
    w.exec(QStringLiteral("INSERT INTO BENCH_IMPORTED_ROWS (%1) SELECT %1 FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = %2 "
                          "ORDER BY ID").arg(columns).arg(d));
    for (auto _ : state) {
        const double t0 = now();
        w.exec(QStringLiteral(
                   "EXECUTE BLOCK AS DECLARE G BIGINT; BEGIN "
                   "DELETE FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = %1; "
                   "G = GEN_ID(GEN_TBL_PRICE_LISTS_ID, %2 + 5) - 5; "
                   "INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, %3) SELECT :G - %2 + ROW_NUMBER() OVER (), %1, %3 "
                   "FROM BENCH_IMPORTED_ROWS; END")
                   .arg(d)
                   .arg(kImportLines)
                   .arg(columns));
        record("engine_insert", now() - t0);
    }
    state.SetItemsProcessed(state.iterations() * kImportLines);
}

// --- consolidated price rows -------------------------------------------------------------------

const QString kBareInsert = QStringLiteral(
    "INSERT INTO TBL_PRICE_CROSS (ID, REG_ID, DISTRIB_ID, CODE_DISTRIB, DISTRIB_NAME, TRADE_NAME_ID, FABR_NAME_ID, "
    "PRICE, PERIOD_OF_VALIDITY, BALANCE, ZAKAZ, UPAK, MIN_ZAKAZ, NDS_VALUE, MNN_ID, RATIO_QNT, TRADE_NAME, FABR_NAME, "
    "DOP_INFO, IS_GNVLS, MNN, PACKING, DISTR_RPRICE, DISTR_PPRICE, IS_ASS_MIN) "
    "SELECT P.ID, RN.ID, P.DISTRIB_ID, P.CODE_DISTRIB, D.NAME_DISTRIB, P.TRADE_NAME_ID, P.FABR_NAME_ID, P.PRICE, "
    "P.PERIOD_OF_VALIDITY, P.BALANCE, P.ZAKAZ, P.UPAK, P.MIN_ZAKAZ, P.NDS_VALUE, P.MNN_ID, P.RATIO_QNT, "
    "LEFT(COALESCE(RN.SHORT_NAME, TN.TRADE_NAME), 300), COALESCE(RN.FABR_NAME, TF.FABR_NAME), P.DOP_INFO, "
    "COALESCE(RN.IS_GNVLS, 0), RN.MNN, RN.UPAK, P.DISTR_RPRICE, P.DISTR_PPRICE, COALESCE(RN.ASS_MIN_APT, 0) "
    "FROM TBL_PRICE_LISTS P JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID "
    "JOIN TBL_TRADE_NAME TN ON TN.SERVER_ID = P.TRADE_NAME_ID JOIN TBL_FABR_NAME TF ON TF.SERVER_ID = P.FABR_NAME_ID "
    "LEFT JOIN TBL_REESTR_NAMES RN ON RN.TRADE_NAME_ID = P.TRADE_NAME_ID AND RN.FABR_NAME_ID = P.FABR_NAME_ID "
    "WHERE NOT EXISTS (SELECT 1 FROM TBL_PRICE_CROSS C WHERE C.ID = P.ID)");
const QString kBareDelete = QStringLiteral(
    "DELETE FROM TBL_PRICE_CROSS C WHERE NOT EXISTS (SELECT 1 FROM TBL_PRICE_LISTS P WHERE P.ID = C.ID) "
    "OR (C.REG_ID IS NOT NULL AND NOT EXISTS (SELECT 1 FROM TBL_REESTR_NAMES R WHERE R.ID = C.REG_ID))");

// Only the offers of the 10 distributors take part (the import benchmarks' rows are removed).
void prepareFull(World& w)
{
    w.ensureOffers();
    w.exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE DISTRIB_ID > %1").arg(kDistribs));
    w.exec(QStringLiteral("DELETE FROM TBL_PRICE_CROSS"));
    w.exec(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS"));   // collect the garbage before timing
}

void BM_PriceCross_FullMake(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        prepareFull(w);
        state.ResumeTiming();
        const double t0 = now();
        w.prices->MakePriceCross();
        record("cross_full_make", now() - t0);
        state.PauseTiming();
        w.prices->FinishNameIndexRead();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kOffers);
}

void BM_PriceCross_FullBareInsert(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        prepareFull(w);
        state.ResumeTiming();
        const double t0 = now();
        kit::fb::execute(w.tr(), kBareDelete);
        kit::fb::execute(w.tr(), kBareInsert);
        w.tr().commitRetaining();
        record("cross_full_bare", now() - t0);
    }
    state.SetItemsProcessed(state.iterations() * kOffers);
}

// The consolidated rows are complete; two distributors then bring new files.
void prepareDaily(World& w, int total)
{
    w.ensureOffers(total);
    w.exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE DISTRIB_ID > %1").arg(kDistribs));
    kit::fb::execute(w.tr(), kBareDelete);
    kit::fb::execute(w.tr(), kBareInsert);
    w.tr().commitRetaining();
    // The program has its name index (read after the main window shows) when a rebuild comes.
    w.prices->RebuildNameIndex();
    w.insertOffers(3, 4);
    w.exec(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS"));
}

const std::vector<int> kChanged = {3, 4};

void BM_PriceCross_DailyMake(benchmark::State& state)
{
    World& w = world();
    const int total = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        prepareDaily(w, total);
        state.ResumeTiming();
        const double t0 = now();
        w.prices->MakePriceCross(kChanged);
        const double t1 = now();
        record(("cross_daily_make/" + std::to_string(total)).c_str(), t1 - t0);
        // The name index follows in its own thread; how long after the rebuild it is in.
        state.PauseTiming();
        w.prices->FinishNameIndexRead();
        const double t2 = now();
        record(("cross_daily_names/" + std::to_string(total)).c_str(), t2 - t1);
        // The rebuild is done for the user once the names are in again: both together.
        record(("cross_daily_make_names/" + std::to_string(total)).c_str(), t2 - t0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 2 * (total / kDistribs));
}

// The same daily rebuild checking every row (the path of a full reload).
void BM_PriceCross_DailyMakeEveryRow(benchmark::State& state)
{
    World& w = world();
    const int total = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        prepareDaily(w, total);
        state.ResumeTiming();
        const double t0 = now();
        w.prices->MakePriceCross();
        record(("cross_daily_make_all/" + std::to_string(total)).c_str(), now() - t0);
        state.PauseTiming();
        w.prices->FinishNameIndexRead();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 2 * (total / kDistribs));
}

void BM_PriceCross_DailyBareInsert(benchmark::State& state)
{
    World& w = world();
    const int total = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        prepareDaily(w, total);
        state.ResumeTiming();
        const double t0 = now();
        kit::fb::execute(w.tr(), kBareDelete);
        kit::fb::execute(w.tr(), kBareInsert);
        w.tr().commitRetaining();
        record(("cross_daily_bare/" + std::to_string(total)).c_str(), now() - t0);
    }
    state.SetItemsProcessed(state.iterations() * 2 * (total / kDistribs));
}

// Deleting and inserting only the changed distributors' rows: the least a rebuild can do.
void BM_PriceCross_DailyChangedOnly(benchmark::State& state)
{
    World& w = world();
    const int total = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        prepareDaily(w, total);
        state.ResumeTiming();
        const double t0 = now();
        kit::fb::execute(w.tr(), QStringLiteral("DELETE FROM TBL_PRICE_CROSS C WHERE C.DISTRIB_ID IN (3, 4)"));
        kit::fb::execute(w.tr(), kBareInsert + QStringLiteral(" AND P.DISTRIB_ID IN (3, 4)"));
        w.tr().commitRetaining();
        record(("cross_daily_changed_only/" + std::to_string(total)).c_str(), now() - t0);
    }
    state.SetItemsProcessed(state.iterations() * 2 * (total / kDistribs));
}

// --- price index -------------------------------------------------------------------------------

void prepareIndexBlobs(World& w)
{
    static bool done = false;
    if (done)
        return;
    w.exec(QStringLiteral("UPDATE TBL_DISTRIBS SET LAST_PRICE_LIST = NULL WHERE ID > %1").arg(kDistribs));
    for (int d = 1; d <= kDistribs; ++d) {
        std::vector<PriceIndexRecord> recs(kPerDistrib);
        for (int i = 0; i < kPerDistrib; ++i)
            recs[size_t(i)] = {std::int32_t(1000000 + (kDistribs - d) * kPerDistrib + i), 1000 + (i % 50000)};
        QByteArray blob = EncodePriceIndex(recs);
        ZipStream(blob, PriceIndexEntryName);
        w.dm->ExecSQL(QStringLiteral("UPDATE TBL_DISTRIBS SET LAST_PRICE_LIST = 'p', PRICE_DATA = :B WHERE ID = :ID"),
                      {{QStringLiteral("B"), blob}, {QStringLiteral("ID"), d}});
    }
    done = true;
}

void BM_PriceIndex_StartUp(benchmark::State& state)
{
    World& w = world();
    prepareIndexBlobs(w);
    for (auto _ : state)
        w.prices->LoadLastPriceLists();
    if (w.prices->indexWords().size() != size_t(2 * kOffers))
        state.SkipWithError("index size");
    state.SetItemsProcessed(state.iterations() * kOffers);
}

void BM_PriceIndex_GetPriceByID(benchmark::State& state)
{
    World& w = world();
    prepareIndexBlobs(w);
    if (w.prices->indexWords().size() != size_t(2 * kOffers))
        w.prices->LoadLastPriceLists();
    std::uint32_t x = 12345;
    double sum = 0;
    for (auto _ : state) {
        x = x * 1664525u + 1013904223u;
        const std::int32_t id = std::int32_t(1000000 + (x >> 8) % (kOffers + 1000));
        sum += w.prices->GetPriceByID(id);
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

BENCHMARK(BM_Import_PriceFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Import_EngineLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PriceCross_FullMake)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PriceCross_FullBareInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
// One size after the other: changing the size inserts all offers again.
BENCHMARK(BM_PriceCross_DailyMake)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PriceCross_DailyChangedOnly)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PriceCross_DailyMakeEveryRow)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PriceCross_DailyBareInsert)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PriceCross_DailyMake)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PriceCross_DailyChangedOnly)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PriceCross_DailyMakeEveryRow)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PriceCross_DailyBareInsert)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PriceIndex_StartUp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PriceIndex_GetPriceByID);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto ratio = [](const char* what, const std::string& a, const std::string& b, const char* goal) {
        bench_common::printRatio(what, a, b, goal);
    };
    std::fprintf(stderr, "\n");
    ratio("import rate / engine insert rate", "engine_insert", "import", "goal >= 0.5");
    ratio("MakePriceCross full / bare INSERT ... SELECT (time)", "cross_full_make", "cross_full_bare", "goal <= 2");
    for (const char* n : {"100000", "500000"}) {
        const std::string make = std::string("cross_daily_make/") + n,
                          makeNames = std::string("cross_daily_make_names/") + n, only = std::string("cross_daily_changed_only/") + n,
                          all = std::string("cross_daily_make_all/") + n, bare = std::string("cross_daily_bare/") + n;
        std::fprintf(stderr, "%s offers:\n", n);
        ratio("  daily MakePriceCross and the name index read again / delete + insert of the changed distributors",
              makeNames.c_str(), only.c_str(), "goal <= 1.2");
        ratio("  daily MakePriceCross alone / delete + insert of the changed distributors", make.c_str(), only.c_str(),
              "");
        ratio("  daily MakePriceCross checking every row / bare DELETE + INSERT ... SELECT", all.c_str(), bare.c_str(),
              "goal <= 2");
        if (g_best.count(make) && g_best.count(only))
            std::fprintf(stderr, "  daily MakePriceCross %.0f ms, delete + insert of the changed distributors %.0f ms\n",
                        g_best[make] * 1000, g_best[only] * 1000);
        const std::string names = std::string("cross_daily_names/") + n;
        if (g_best.count(names))
            std::fprintf(stderr, "  name index in (its own thread) %.0f ms after the rebuild returned\n", g_best[names] * 1000);
    }
    benchmark::Shutdown();
    return 0;
}
