// The price-list part of a full update at chain scale: equal price lists of many distributors
// imported one after another into one database (PriceListLoader, as the price step does), then
// the rebuild of the consolidated price rows (TDataPrices::MakePriceCross). Every figure is a
// ratio against the engine doing the same work in the same run:
//   growth           time of the last list / time of the first, first load into empty tables
//   growth_replace   the same for a second round replacing every list (the daily update)
//   import_ratio     the replacing round / the engine deleting and inserting the same rows
//                    (INSERT ... SELECT from a copy, same table, triggers and indexes; the copy
//                    has the index on DISTRIB_ID the price lists have, so that each list is
//                    read through it as the program reads its file, not by a scan of every row)
//   recalc_ratio     MakePriceCross / a bare INSERT ... SELECT of the same rows with the same
//                    joins into the same table
//   whole_ratio      replacing round + rebuild / engine load + bare INSERT ... SELECT
//   peak_mb          the process's peak resident memory (the engine runs embedded, so its
//                    page cache is counted too)
//   growth_cpu, growth_replace_cpu   the same growths by processor time
//   growth_engine    the engine's own last list / first list in its replacing round
//   growth_engine_first   the same for the engine's own first load of the same lists into the
//                    emptied table: the floor of `growth`
//   growth3, growth3_engine_first   the same two by the mean of the last three lists over the
//                    first three (less swayed by one list's time on a busy machine)
//   rebuild_rows_s, rebuild_publish_s   the rebuild's inserting of the rows, then its search index
//                    published and the rows committed (stderr has the whole split)
// Sizes: VELMORA_BENCH_LISTS (20) lists of VELMORA_BENCH_LINES (50000) lines; VELMORA_BENCH_VERBOSE
// prints every list's time. The database is made as the program makes it (page size 4096) and
// opened by the data module (its page cache); VELMORA_BENCH_FORCED_WRITES=1 keeps the engine's
// synchronous writes, otherwise they are off so that the disk does not decide.
#include "core/CurrentOrder.h"
#include "core/ProgressSink.h"
#include "core/UnitDM.h"
#include "exchange/PriceImport.h"
#include "kit/fb/fb.h"
#include "kit/fb/script.h"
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
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>

namespace {

int envInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    const int n = std::atoi(v);
    return n > 0 ? n : fallback;
}

const int kLists = envInt("VELMORA_BENCH_LISTS", 20);
const int kLines = envInt("VELMORA_BENCH_LINES", 50000);

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Peak resident set of this process in MB (VmHWM).
double peakMb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

const QString kColumns = QStringLiteral(
    "DISTRIB_ID, CODE_DISTRIB, TRADE_NAME_ID, FABR_NAME_ID, PRICE, PERIOD_OF_VALIDITY, BALANCE, UPAK, "
    "MIN_ZAKAZ, NDS_VALUE, RATIO_QNT, DOP_INFO, DISTR_RPRICE, DISTR_PPRICE");

// The consolidated rows of every offer, with the joins MakePriceCross makes.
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
    "ORDER BY P.ID");

// Where the rebuild's time goes, from the progress it reports (seconds from its start): the
// first and the last range of rows inserted, the bar's reset once the search index is
// published and the rows committed, the order's reload after the last lists' prices.
struct RebuildSplit {
    double start = 0;
    double firstRange = 0, lastRange = 0, committed = 0, priceListsRead = 0;

    ProgressSink sink()
    {
        ProgressSink p;
        p.progressBar = [this](int position, int) {
            const double t = now() - start;
            if (position > 0) {
                if (firstRange == 0)
                    firstRange = t;
                lastRange = t;
            } else if (lastRange > 0 && committed == 0) {
                committed = t;
            }
        };
        p.logProgress = [this](int, const QString&) {
            if (priceListsRead == 0)
                priceListsRead = now() - start;
        };
        return p;
    }
};

// One database of a run, with the data module, the current order and the price module.
struct World {
    QTemporaryDir dir;
    CommandLineList cmd{QStringList{}};
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TCurrentOrder> order;
    std::unique_ptr<TDataPrices> prices;
    sample_data::Options options;
    std::vector<sample_data::Distributor> distribs;
    RebuildSplit split;

    World()
    {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("velmora.fdb"));
        QFile::copy(bench_offers::CreatedDatabase(), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        if (envInt("VELMORA_BENCH_FORCED_WRITES", 0) != 1)
            QProcess::execute(QStringLiteral("gfix"), {QStringLiteral("-write"), QStringLiteral("async"), path});
        dm = std::make_unique<TDM>(cmd, dir.path());
        dm->connect();
        order = std::make_unique<TCurrentOrder>(*dm);
        prices = std::make_unique<TDataPrices>(*dm, *order, split.sink());
        options.distributors = kLists;
        options.linesPerList = kLines;
        options.tradeNames = 60000;
        options.producers = 2000;
        sample_data::FillNameDictionaries(dm->DBVelmora, options);
        distribs = sample_data::MakeDistributors(options);
        int id = 0;
        for (const sample_data::Distributor& d : distribs)
            dm->ExecSQL(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) "
                                       "VALUES (:ID, :C, :N, :S)"),
                        {{QStringLiteral("ID"), ++id}, {QStringLiteral("C"), d.code},
                         {QStringLiteral("N"), d.name.left(50)}, {QStringLiteral("S"), d.serverId}});
        dm->ExecSQL(QStringLiteral("ALTER SEQUENCE GEN_TBL_DISTRIBS_ID RESTART WITH %1").arg(id));
        // Catalogue entries for every third trade name, so that rows get linked.
        dm->ExecSQL(QStringLiteral(
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 20000) DO BEGIN "
            "INSERT INTO TBL_REESTR_NAMES (TRADE_NAME_ID, FABR_NAME_ID, SHORT_NAME, FABR_NAME, IS_GNVLS, UPAK, CODE) "
            "VALUES (3 * :I, 1 + MOD(3 * :I * 7, 2000), 'Препарат ' || :I, 'Производитель', MOD(:I, 2), '№10', :I); "
            "I = I + 1; END END"));
    }

    void exec(const QString& sql) { dm->ExecSQL(sql); }
    // A read of every row of the table: the deleted versions are collected before a timing.
    void collect(const char* table) { exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))); }
};

// The engine's counters of every attachment (the garbage collector's included):
// page fetches, reads, writes and marks, then records read in order, by index, back versions
// read, and old versions removed (purges and expunges). Read in a transaction of its own, so
// that the snapshot is new.
std::vector<qint64> engineCounters(World& w)
{
    kit::fb::Transaction tr(w.dm->DBVelmora, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT SUM(I.MON$PAGE_FETCHES), SUM(I.MON$PAGE_READS), SUM(I.MON$PAGE_WRITES), SUM(I.MON$PAGE_MARKS), "
        "SUM(R.MON$RECORD_SEQ_READS), SUM(R.MON$RECORD_IDX_READS), SUM(R.MON$BACKVERSION_READS), "
        "SUM(R.MON$RECORD_PURGES + R.MON$RECORD_EXPUNGES) "
        "FROM MON$ATTACHMENTS A JOIN MON$IO_STATS I ON I.MON$STAT_ID = A.MON$STAT_ID "
        "JOIN MON$RECORD_STATS R ON R.MON$STAT_ID = A.MON$STAT_ID"));
    std::vector<qint64> out;
    if (ds->next())
        for (int i = 0; i < 8; ++i)
            out.push_back(ds->field(i).asInt64());
    ds.reset();
    tr.commit();
    return out;
}

void printCounters(const char* what, const std::vector<qint64>& before, const std::vector<qint64>& after)
{
    static const char* const names[] = {"fetches", "reads", "writes", "marks", "seq", "idx", "backversions", "purged"};
    std::fprintf(stderr, "%s:", what);
    for (size_t k = 0; k < after.size() && k < before.size(); ++k)
        std::fprintf(stderr, " %s %lld", names[k], after[k] - before[k]);
    std::fprintf(stderr, "\n");
}

struct Round {
    double first = 0, last = 0, total = 0;
    double firstCpu = 0, lastCpu = 0;   // the process's processor time (the engine runs in it)
    std::vector<double> times;          // every list's time, in order

    // The last three lists' mean time over the first three's: on a shared machine one list
    // can take a quarter longer or shorter than its neighbours, which the single first and
    // last list pass on to the plain growth.
    double growth3() const
    {
        if (times.size() < 6)
            return first > 0 ? last / first : 0;
        const size_t n = times.size();
        return (times[n - 1] + times[n - 2] + times[n - 3]) / (times[0] + times[1] + times[2]);
    }
};

// Imports every list through the price step's loader, one after another in its transaction.
Round importAll(World& w, int version)
{
    PriceStepHooks hooks;
    // As the program's step: each list taken in ends the data module's transaction too.
    hooks.priceFileImported = [&w] { w.prices->PriceListTakenIn(); };
    PriceListLoader loader(w.dm->DBVelmora, hooks);
    Round r;
    for (size_t i = 0; i < w.distribs.size(); ++i) {
        // One file at a time, as the step downloads them: its bytes count in the peak memory.
        const QByteArray file = sample_data::PriceFileBytes(w.options, w.distribs[i], kLines, version);
        const bool verbose = std::getenv("VELMORA_BENCH_VERBOSE") != nullptr;
        const std::vector<qint64> before = verbose ? engineCounters(w) : std::vector<qint64>{};
        const double t0 = now();
        const double c0 = cpu();
        loader.ImportPriceFile(file, w.distribs[i].code, QStringLiteral("p%1_%2").arg(version).arg(i));
        const double t = now() - t0, c = cpu() - c0;
        if (i == 0) {
            r.first = t;
            r.firstCpu = c;
        }
        r.last = t;
        r.lastCpu = c;
        r.total += t;
        r.times.push_back(t);
        if (verbose) {
            // With the monotonic clock's start and end, so that a profile taken with that clock
            // (perf record -k CLOCK_MONOTONIC) can be cut into the lists (perf report --time).
            std::fprintf(stderr, "round %d list %zu: %.2f s cpu %.2f (mono %.3f-%.3f); ", version, i + 1, t, c, t0, t0 + t);
            printCounters("engine", before, engineCounters(w));
        }
    }
    loader.TrSavePrice().commit();
    return r;
}

// The engine taking every list from the copy, list by list, each committed (its list's lines
// deleted first when `replacing`); every list's time in `r`. Returns the whole time.
double engineLoadLists(World& w, Round& r, bool replacing)
{
    for (int d = 1; d <= kLists; ++d) {
        const double t0 = now();
        w.exec(QStringLiteral("EXECUTE BLOCK AS DECLARE G BIGINT; BEGIN %4"
                              "G = GEN_ID(GEN_TBL_PRICE_LISTS_ID, %2); "
                              "INSERT INTO TBL_PRICE_LISTS (ID, %3) SELECT :G - %2 + ROW_NUMBER() OVER (), %3 "
                              "FROM BENCH_PRICE_ROWS WHERE DISTRIB_ID = %1; END")
                   .arg(d)
                   .arg(kLines + 5)
                   .arg(kColumns)
                   .arg(replacing ? QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = %1; ").arg(d)
                                  : QString()));
        const double t = now() - t0;
        if (d == 1)
            r.first = t;
        r.last = t;
        r.times.push_back(t);
        r.total += t;
    }
    return r.total;
}

// The engine replacing every list by the same rows: delete the list, insert its rows again
// from a copy, list by list, each committed. Its first and last list's times in `r`.
double engineReplaceAll(World& w, Round& r)
{
    w.exec(QStringLiteral("DELETE FROM BENCH_PRICE_ROWS"));
    w.exec(QStringLiteral("INSERT INTO BENCH_PRICE_ROWS (%1) SELECT %1 FROM TBL_PRICE_LISTS").arg(kColumns));
    w.collect("BENCH_PRICE_ROWS");
    // The program's replacing round met lines without old versions (the first load made none):
    // so does the engine's, instead of collecting the versions the program's round replaced
    // as it deletes. Nothing of the program holds them any more.
    w.collect("TBL_PRICE_LISTS");
    // The index's selectivity from the rows now in, as the price lists' index has it.
    w.exec(QStringLiteral("SET STATISTICS INDEX BENCH_PRICE_ROWS_DISTRIB"));
    return engineLoadLists(w, r, true);
}

// The engine's own first load, the floor of the program's `growth`: the lines emptied and their
// old versions collected, then every list inserted from the copy into the same table (same
// triggers and indexes), list by list, each committed. Its first and last list's times in `r`.
void engineFirstLoad(World& w, Round& r)
{
    w.exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS"));
    w.dm->Tr->commit();
    w.collect("TBL_PRICE_LISTS");
    engineLoadLists(w, r, false);
}

void BM_FullUpdate(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        World w;
        // A plain copy of the offers for the engine's own load.
        w.exec(QStringLiteral("CREATE TABLE BENCH_PRICE_ROWS (DISTRIB_ID INTEGER, CODE_DISTRIB VARCHAR(30), "
                              "TRADE_NAME_ID INTEGER, FABR_NAME_ID INTEGER, PRICE NUMERIC(15,2), "
                              "PERIOD_OF_VALIDITY DATE, BALANCE INTEGER, UPAK VARCHAR(10), MIN_ZAKAZ INTEGER, "
                              "NDS_VALUE SMALLINT, RATIO_QNT INTEGER, DOP_INFO VARCHAR(5), "
                              "DISTR_RPRICE NUMERIC(15,2), DISTR_PPRICE NUMERIC(15,2))"));
        w.exec(QStringLiteral("CREATE INDEX BENCH_PRICE_ROWS_DISTRIB ON BENCH_PRICE_ROWS (DISTRIB_ID)"));
        state.ResumeTiming();

        // The first full update: every list new, then the consolidated rows.
        const Round first = importAll(w, 0);
        const double peakAfterFirst = peakMb();
        state.PauseTiming();
        const std::vector<qint64> beforeRebuild = engineCounters(w);
        state.ResumeTiming();
        double t0 = now();
        w.split.start = t0;
        w.prices->MakePriceCross();
        const double rebuilt = now() - t0;
        w.prices->FinishNameIndexRead();
        const double rebuild = now() - t0;
        const double peakAfterRebuild = peakMb();
        state.PauseTiming();
        const std::vector<qint64> afterRebuild = engineCounters(w);
        state.ResumeTiming();

        // The daily update: every list replaced.
        const Round replace = importAll(w, 1);
        const double peakAfterReplace = peakMb();

        state.PauseTiming();
        // The same rows by the engine alone.
        Round engineRound;
        const double engine = engineReplaceAll(w, engineRound);
        w.exec(QStringLiteral("DELETE FROM TBL_PRICE_CROSS"));
        w.collect("TBL_PRICE_CROSS");
        // The rebuild read lines that had never been replaced: so does the bare statement, not
        // the old versions of the two replacing rounds, which its scan would clean up first.
        // No transaction of the program may still need them: the data module's is ended here
        // too, whatever reads ran through it since the rebuild.
        w.dm->Tr->commit();
        t0 = now();
        const std::vector<qint64> beforeCollect = engineCounters(w);
        w.collect("TBL_PRICE_LISTS");
        const std::vector<qint64> afterCollect = engineCounters(w);
        const double collectLines = now() - t0;
        const std::vector<qint64> beforeBare = engineCounters(w);
        t0 = now();
        w.exec(kBareInsert);
        const double bare = now() - t0;
        const std::vector<qint64> afterBare = engineCounters(w);
        // The peak of the update and its baselines, before the engine's own first load below.
        const double peak = peakMb();
        Round engineFirst;
        engineFirstLoad(w, engineFirst);
        state.ResumeTiming();

        state.counters["growth"] = first.last / first.first;
        state.counters["growth_replace"] = replace.last / replace.first;
        // The engine's own growth over the same lists: what the table and its indexes cost as
        // they grow, the floor of the program's growth_replace.
        state.counters["growth_engine"] = engineRound.last / engineRound.first;
        // The engine's growth over its own first load of the same lists: what inserting into
        // a table and indexes that grow costs, the floor of the program's growth.
        state.counters["growth_engine_first"] = engineFirst.last / engineFirst.first;
        state.counters["growth3"] = first.growth3();
        state.counters["growth3_engine_first"] = engineFirst.growth3();
        // The same by processor time: what the machine's other load does not change.
        state.counters["growth_cpu"] = first.lastCpu / first.firstCpu;
        state.counters["growth_replace_cpu"] = replace.lastCpu / replace.firstCpu;
        state.counters["import_ratio"] = replace.total / engine;
        state.counters["recalc_ratio"] = rebuild / bare;
        state.counters["whole_ratio"] = (replace.total + rebuild) / (engine + bare);
        state.counters["import_s"] = first.total;
        state.counters["replace_s"] = replace.total;
        state.counters["rebuild_s"] = rebuild;
        state.counters["engine_s"] = engine;
        state.counters["bare_s"] = bare;
        state.counters["peak_mb"] = peak;
        state.counters["rebuild_rows_s"] = w.split.lastRange;
        state.counters["rebuild_publish_s"] = w.split.committed - w.split.lastRange;
        std::fprintf(stderr, "lists %d x %d: first load %.1f s (first list %.2f s, last %.2f s), replacing %.1f s "
                    "(first %.2f s, last %.2f s), engine %.1f s (first %.2f s, last %.2f s), engine's first load %.1f s "
                    "(first %.2f s, last %.2f s); rebuild %.1f s, bare INSERT ... SELECT %.1f s; peak %.0f MB\n",
                    kLists, kLines, first.total, first.first, first.last, replace.total, replace.first, replace.last,
                    engine, engineRound.first, engineRound.last, engineFirst.total, engineFirst.first, engineFirst.last,
                    rebuild, bare, peak);
        std::fprintf(stderr, "rebuild split: first range of rows at %.1f s, last at %.1f s, index published and "
                    "committed at %.1f s, last lists' prices read at %.1f s, order reloaded at %.1f s, name index "
                    "read finished at %.1f s; old line versions collected before the bare statement in %.1f s\n",
                    w.split.firstRange, w.split.lastRange, w.split.committed, w.split.priceListsRead, rebuilt, rebuild,
                    collectLines);
        std::fprintf(stderr, "peak resident memory: %.0f MB after the first load, %.0f MB after the rebuild, %.0f MB after "
                    "the replacing round, %.0f MB after the engine's rounds and the bare statement\n",
                    peakAfterFirst, peakAfterRebuild, peakAfterReplace, peak);
        printCounters("rebuild", beforeRebuild, afterRebuild);
        printCounters("collection of the old lines", beforeCollect, afterCollect);
        printCounters("bare INSERT ... SELECT", beforeBare, afterBare);
    }
}

} // namespace

BENCHMARK(BM_FullUpdate)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::fprintf(stderr, "\ngoals: growth <= 1.3, recalc_ratio <= 1.5, whole_ratio <= 2, peak_mb < 300 "
                "(--benchmark_repetitions=3 gives the medians)\n");
    benchmark::Shutdown();
    return 0;
}
