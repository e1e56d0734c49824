// The assortment calculations on a chain's year of trade: 5 storages, 365 days, about 250 check
// lines per storage and day, 6,000 goods pairs, 40,000 invoice lines, 5,000 enabled structure
// rows. Each calculation is measured beside a bare aggregate of the same rows in the same run:
// the turnover analysis of 90 days ("Произвести расчет") against its own statements alone (the
// same aggregates fetched, the same rows reset and written, nothing computed), the ABC groups of
// the year against the GROUP BY of its check lines, the need of 90 days (with the copy of the
// sales) against INSERT ... SELECT and GROUP BY of the same rows. The opening of the list and
// the statistics of one row are measured too. The ratios are printed after the run.
//
// The database is made once (it takes minutes) and kept in the temporary folder; each run works
// on a copy of it.
#include "bench_common.h"
#include "bench_offers.h"
#include "kit/fb/memtable.h"
#include "ordering/AssortCalc.h"
#include "sample-data/sample_data.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

namespace {

using bench_common::g_best;

// Times assortment calculations and plain SQL over the same rows on one connection that the whole
// process shares. Where a ratio is wanted, a Timed at the top of the loop body hands its seconds
// to bench_common::record as it is destroyed, and main divides the best times by looking up the
// same names, so a name spelled differently there leaves its line out of the printout. The
// benchmarks write to one working copy, so each starts from the rows left by those before it. main
// calls database() first, which keeps the making and copying of the file out of the timings.
struct Timed {
    const char* name;
    // The clock starts when the braces with the name are evaluated, so a Timed has to be the first
    // object of the block it measures. Being destroyed last, it also counts the end of a
    // transaction declared after it.
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    ~Timed()
    {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bench_common::record(name, s);
    }
};

// Returns the path of the kept database and builds it only when the marker file for the present
// schema stamp is missing. The marker is written as the very last step, so a build that was
// interrupted leaves none and the next run starts over.
QString keptDatabase()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/velmora-bench-assort");
    const QString path = dir + QStringLiteral("/velmora.fdb");
    const QString ready = dir + QStringLiteral("/ready-1-") + bench_offers::SchemaStamp();
    if (QFile::exists(ready))
        return path;
    // The whole folder goes, not just the database: markers of other stamps must not outlive the
    // file they vouch for, and the database is created on a free path.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QElapsedTimer t;
    t.start();
    kit::fb::Database db;
    kit::fb::CreateParams create(4096, QStringLiteral("WIN1251"));
    create.forcedWrites = false;
    db.create({path}, create);
    kit::fb::ScriptRunner(db).run(bench_offers::readScript(QStringLiteral("create.sql")));
    kit::fb::ScriptRunner(db).run(bench_offers::readScript(QStringLiteral("procedures.sql")));
    sample_data::Options o;
    sample_data::FillNameDictionaries(db, o);
    QList<int> storages;
    {
        kit::fb::Transaction tr(db);
        // Clears the rows already in the table, so that the five points below are its only rows
        // and their IDs 1 to 5 are free. Point 1 gets SERVER_POINT_ID 501 and is the only one with
        // DEFAULT_STORAGE 1; the need baseline counts on that ID with its POINT_ID = 1.
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_TORG_POINTS"));
        for (int i = 1; i <= 5; ++i) {
            kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, SERVER_POINT_ID, DEFAULT_STORAGE) "
                                                "VALUES (:ID, :N, :S, :D)"),
                             {{QStringLiteral("ID"), i}, {QStringLiteral("N"), QStringLiteral("Аптека %1").arg(i)},
                              {QStringLiteral("S"), 500 + i}, {QStringLiteral("D"), i == 1 ? 1 : 0}});
            storages << i;
        }
        // Has to be committed before the trade is filled: that call gets the database, not this
        // transaction, and other transactions see only committed rows.
        tr.commit();
    }
    sample_data::TradeVolume v;
    // The trade takes its numbers of names and producers from the options that filled the
    // dictionaries, so the two fillings agree on how many there are.
    v.tradeNames = o.tradeNames;
    v.producers = o.producers;
    sample_data::FillAssortmentTrade(db, v, storages);
    // Detached before the marker is written, so that the file is closed by this process when
    // database() copies it.
    db.detach();
    QFile f(ready);
    f.open(QIODevice::WriteOnly);
    std::fprintf(stderr, "assortment database made in %.1f s\n", t.elapsed() / 1000.0);
    return path;
}

// Copies and attaches on the first call only, through the static's initializer; later calls return
// the same object. It is never deleted, so the reference stays valid until the process ends.
kit::fb::Database& database()
{
    static kit::fb::Database* db = [] {
        const QString copy = QDir::tempPath() + QStringLiteral("/velmora-bench-assort-run.fdb");
        // QFile::copy does not overwrite, so with an earlier run's copy still there the new one
        // would not be made and the old rows would be measured.
        QFile::remove(copy);
        QFile::copy(keptDatabase(), copy);
        // QFile::copy carries the source's permissions over; the benchmarks update this copy, so
        // the owner's write right is set explicitly.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        auto* d = new kit::fb::Database;
        d->attach({copy});
        kit::fb::Transaction tr(*d, kit::fb::Transaction::Read);
        std::fprintf(stderr, "check lines %lld, invoice lines %lld, structure rows %lld\n",
                     (long long)kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_LINES")).asInt64(),
                     (long long)kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES")).asInt64(),
                     (long long)kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_STRUCT_ASSORT")).asInt64());
        tr.commit();
        return d;
    }();
    return *db;
}

// Fetches every row and looks at no value, so a baseline pays for running the statement and
// bringing its rows over, but not for using them. The count gives callers a result to pass to
// DoNotOptimize.
std::int64_t drain(kit::fb::Transaction& tr, const QString& sql, const kit::fb::Params& params = {})
{
    auto ds = kit::fb::query(tr, sql, params);
    std::int64_t n = 0;
    while (ds->next())
        ++n;
    return n;
}

void BM_Analyze90(benchmark::State& state)
{
    for (auto _ : state) {
        Timed t{"analyze"};
        // The 90 here must stay equal to the days taken off in the baseline below, or the ratio
        // compares different periods.
        assort::Analyze(database(), {90, 7});
    }
}
BENCHMARK(BM_Analyze90)->Unit(benchmark::kMillisecond)->Iterations(3);

// The calculation's statements alone: the same aggregates of the storage's lines, receipts,
// sales and margins fetched, the structure rows read, reset and each enabled row written with
// one statement; only the turnover arithmetic in between is left out.
void BM_Analyze90Baseline(benchmark::State& state)
{
    // Shared tail of the two sales queries. It ends inside the WHERE clause with a blank, so that
    // each can append its own AND conditions, and it leaves :S to be bound by both. The storage is
    // that of the receipt the sold goods came from, reached through the check line's receipt line.
    const QString sold = QStringLiteral(
        "FROM TBL_CHECK_LINES CL JOIN TBL_CHECK C ON (C.ID = CL.CHECK_ID) "
        "JOIN TBL_PRIHOD_DOC_LINES PL ON (PL.ID = CL.PRIHOD_DOC_TOVAR) "
        "JOIN TBL_PRIHOD_DOC D ON (D.ID = PL.PRIHOD_DOC_ID) "
        "WHERE D.STORAGE_ID = :S AND PL.SDT_TRANDE_NAME_ID IS NOT NULL AND PL.SDT_PRODUCER_ID IS NOT NULL ");
    for (auto _ : state) {
        Timed t{"analyze_bare"};
        kit::fb::Transaction tr(database());
        const QDate today = assort::DatabaseToday(tr);
        // The period is half open, from start up to but not including today, which makes exactly
        // 90 days. With today at 31 March of a common year, it runs from 31 December to 30 March.
        const QDate start = today.addDays(-90);
        const int storage = assort::DefaultStorage(tr);
        // Checks carry a time of day and documents are compared by date, so the sales queries get
        // the same two limits as midnight timestamps.
        const QDateTime startTs(start, QTime(0, 0)), todayTs(today, QTime(0, 0));
        // One row for each goods pair: the balance over all its receipt lines, and the quantity
        // received before the period, which is 0 for a pair first received within it.
        std::int64_t n = drain(tr, QStringLiteral(
            "SELECT PL.SDT_TRANDE_NAME_ID, PL.SDT_PRODUCER_ID, SUM(PL.QNT_BALANCE), "
            "SUM(CASE WHEN D.DATA_DOC < :START THEN PL.QNT ELSE 0 END) "
            "FROM TBL_PRIHOD_DOC_LINES PL JOIN TBL_PRIHOD_DOC D ON (D.ID = PL.PRIHOD_DOC_ID) "
            "WHERE D.STORAGE_ID = :S AND PL.SDT_TRANDE_NAME_ID IS NOT NULL AND PL.SDT_PRODUCER_ID IS NOT NULL "
            "GROUP BY 1, 2"), {{QStringLiteral("S"), storage}, {QStringLiteral("START"), start}});
        n += drain(tr, QStringLiteral(
            "SELECT PL.SDT_TRANDE_NAME_ID, PL.SDT_PRODUCER_ID, D.DATA_DOC, SUM(PL.QNT) "
            "FROM TBL_PRIHOD_DOC_LINES PL JOIN TBL_PRIHOD_DOC D ON (D.ID = PL.PRIHOD_DOC_ID) "
            "WHERE D.STORAGE_ID = :S AND PL.SDT_TRANDE_NAME_ID IS NOT NULL AND PL.SDT_PRODUCER_ID IS NOT NULL "
            "AND D.DATA_DOC >= :START AND D.DATA_DOC < :TODAY GROUP BY 1, 2, 3"),
            {{QStringLiteral("S"), storage}, {QStringLiteral("START"), start}, {QStringLiteral("TODAY"), today}});
        n += drain(tr, QStringLiteral("SELECT PL.SDT_TRANDE_NAME_ID, PL.SDT_PRODUCER_ID, SUM(CL.QNT_SALE) ") + sold
                           + QStringLiteral("AND C.STATE_CHECK = 3 AND C.DT_CHECK < :START GROUP BY 1, 2"),
                   {{QStringLiteral("S"), storage}, {QStringLiteral("START"), startTs}});
        // The cast cuts off the time, so all checks of a pair on one day fall into one group
        // instead of one group per moment of sale.
        n += drain(tr, QStringLiteral("SELECT PL.SDT_TRANDE_NAME_ID, PL.SDT_PRODUCER_ID, CAST(C.DT_CHECK AS DATE), "
                                      "SUM(CL.QNT_SALE) ") + sold
                           + QStringLiteral("AND C.DT_CHECK >= :START AND C.DT_CHECK < :TODAY GROUP BY 1, 2, 3"),
                   {{QStringLiteral("S"), storage}, {QStringLiteral("START"), startTs}, {QStringLiteral("TODAY"), todayTs}});
        n += drain(tr, QStringLiteral(
            "SELECT M.T, M.P, L.PRICE_ROZN - L.PRICE_DISTR FROM (SELECT PL.SDT_TRANDE_NAME_ID AS T, "
            "PL.SDT_PRODUCER_ID AS P, MAX(PL.ID) AS MID FROM TBL_PRIHOD_DOC_LINES PL "
            "JOIN TBL_PRIHOD_DOC D ON (D.ID = PL.PRIHOD_DOC_ID) WHERE D.STATUS_NAKLAD = 3 "
            "AND PL.SDT_TRANDE_NAME_ID IS NOT NULL AND PL.SDT_PRODUCER_ID IS NOT NULL GROUP BY 1, 2) M "
            "JOIN TBL_PRIHOD_DOC_LINES L ON (L.ID = M.MID)"));
        // The IDs are collected first and the cursor's block closed, so no cursor is open on the
        // table while its rows are updated. Rows without a producer are passed over, as the goods
        // queries group by name and producer together.
        std::vector<std::int64_t> ids;
        {
            auto ds = kit::fb::query(tr, QStringLiteral(
                "SELECT ID, TRADE_NAME_ID, PRODUCER_ID FROM TBL_STRUCT_ASSORT WHERE ENABLE = 1 ORDER BY ID"));
            while (ds->next())
                if (!ds->field(2).isNull())
                    ids.push_back(ds->field(0).asInt64());
        }
        // There is no WHERE: disabled rows are reset too, and each collected row is then written a
        // second time in the same transaction.
        kit::fb::execute(tr, QStringLiteral(
            "UPDATE TBL_STRUCT_ASSORT SET DAYS_OF_SALE = 0, WALRUS = 0, TURNOVER_DAYS = 0, TURNOVER_COUNT = 0, "
            "PROFIT_ITEM = 0, AVG_STORE = 0, AVG_OUT = 0, QNT_NEED_ANALIZ = 0"));
        kit::fb::Statement store(tr, QStringLiteral(
            "UPDATE TBL_STRUCT_ASSORT SET DAYS_OF_SALE = :DAYS, WALRUS = :WALRUS, TURNOVER_DAYS = :TD, "
            "TURNOVER_COUNT = :TC, PROFIT_ITEM = :PI, AVG_STORE = :AS, AVG_OUT = :AO, QNT_NEED_ANALIZ = :NEED WHERE ID = :ID"));
        // The values are bound once and only the ID changes in the loop, so the statement is
        // prepared a single time and must keep its other parameters between executions. Afterwards
        // the collected rows hold 1 in these columns, not calculated figures.
        store.set(u"DAYS", 1).set(u"WALRUS", 1).set(u"TD", 1).set(u"TC", 1);
        store.set(u"PI", 1).set(u"AS", 1).set(u"AO", 1).set(u"NEED", 1);
        for (std::int64_t id : ids)
            store.set(u"ID", qlonglong(id)).execute();
        benchmark::DoNotOptimize(n);
        // The commit falls inside the measured time, since the Timed above outlives the
        // transaction.
        tr.commit();
    }
}
BENCHMARK(BM_Analyze90Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AbcYear(benchmark::State& state)
{
    const QDate today = QDate::currentDate();
    for (auto _ : state) {
        Timed t{"abc"};
        assort::AbcAnalysis(database(), today.addDays(-365), today);
    }
}
BENCHMARK(BM_AbcYear)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AbcYearBaseline(benchmark::State& state)
{
    const QDate today = QDate::currentDate();
    for (auto _ : state) {
        Timed t{"abc_bare"};
        kit::fb::Transaction tr(database(), kit::fb::Transaction::Read);
        // The upper limit is the midnight after today, so sales of today count. Together with the
        // day 365 days back, that makes 366 calendar days.
        benchmark::DoNotOptimize(drain(tr, QStringLiteral(
            "SELECT PL.SDT_TRANDE_NAME_ID, COUNT(*), SUM(CL.QNT_SALE), SUM(CL.QNT_SALE * CL.PRICE_SALE) "
            "FROM TBL_CHECK_LINES CL JOIN TBL_CHECK C ON (C.ID = CL.CHECK_ID) "
            "JOIN TBL_PRIHOD_DOC_LINES PL ON (PL.ID = CL.PRIHOD_DOC_TOVAR) "
            "WHERE C.DT_CHECK >= :F AND C.DT_CHECK < :T GROUP BY 1"),
            {{QStringLiteral("F"), QDateTime(today.addDays(-365), QTime(0, 0))},
             {QStringLiteral("T"), QDateTime(today.addDays(1), QTime(0, 0))}}));
        tr.commit();
    }
}
BENCHMARK(BM_AbcYearBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Need90(benchmark::State& state)
{
    for (auto _ : state) {
        Timed t{"need"};
        // The copy and the calculation share one Timed because the baseline also fills TBL_SALES
        // and then groups it; timing CalcNeed alone would leave the two sides unequal.
        assort::CopySales(database(), 90);
        assort::CalcNeed(database(), {false, 90, 7, 1});
    }
}
BENCHMARK(BM_Need90)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same rows copied and grouped, nothing computed.
void BM_Need90Baseline(benchmark::State& state)
{
    for (auto _ : state) {
        Timed t{"need_bare"};
        kit::fb::Transaction tr(database());
        // Each iteration empties the table first, so it holds one copy of the period however many
        // iterations run. The new rows take fresh IDs from the generator.
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_SALES"));
        kit::fb::execute(tr, QStringLiteral(
            "INSERT INTO TBL_SALES (ID, DATA_SALE, TRADE_NAME_ID, FABR_NAME_ID, PRICE_SALE, QNT_SALE, POINT_ID, PRICE_DISTRIB, "
            "DATA_PRIHOD) SELECT GEN_ID(GEN_TBL_SALES_ID, 1), C.DT_CHECK, DL.SDT_TRANDE_NAME_ID, DL.SDT_PRODUCER_ID, CL.PRICE_SALE, "
            "CL.QNT_SALE, D.STORAGE_ID, DL.PRICE_DISTR, D.DATA_DOC FROM TBL_CHECK_LINES CL JOIN TBL_CHECK C ON (C.ID = CL.CHECK_ID) "
            "JOIN TBL_PRIHOD_DOC_LINES DL ON (DL.ID = CL.PRIHOD_DOC_TOVAR) JOIN TBL_PRIHOD_DOC D ON (D.ID = DL.PRIHOD_DOC_ID) "
            "WHERE D.STATUS_NAKLAD = 3 AND DL.SDT_TRANDE_NAME_ID IS NOT NULL AND C.STATE_CHECK = 3 AND C.TYPE_PAY IN (1,2) "
            "AND C.DT_CHECK >= CURRENT_DATE - 90"));
        // Reads the rows inserted just above, which their own transaction sees before the commit.
        // The insert copies every storage, while this sums storage 1 only.
        benchmark::DoNotOptimize(drain(tr, QStringLiteral(
            "SELECT TRADE_NAME_ID, SUM((PRICE_SALE - PRICE_DISTRIB) * QNT_SALE), SUM(QNT_SALE) FROM TBL_SALES "
            "WHERE POINT_ID = 1 AND DATA_SALE >= CURRENT_DATE - 90 GROUP BY 1")));
        tr.commit();
    }
}
BENCHMARK(BM_Need90Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenList(benchmark::State& state)
{
    for (auto _ : state) {
        kit::fb::Transaction tr(database());
        // Earlier benchmarks may have left needs in the table; zeroing them gives each iteration
        // the same start. The update is inside the loop, so its cost is part of the figure.
        kit::fb::execute(tr, QStringLiteral("UPDATE TBL_STRUCT_ASSORT SET QNT_NEED = 0"));
        kit::fb::MemTable list = assort::ReadList(tr, {});
        assort::DeriveQuantities(tr, list);
        benchmark::DoNotOptimize(list.rowCount());
        tr.commit();
    }
}
BENCHMARK(BM_OpenList)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RowStatisticsAndChart90(benchmark::State& state)
{
    for (auto _ : state) {
        kit::fb::Transaction tr(database(), kit::fb::Transaction::Read);
        const QDate today = assort::DatabaseToday(tr);
        benchmark::DoNotOptimize(assort::ReadStatistics(tr, 10, 90).daysCount);
        benchmark::DoNotOptimize(assort::ReadDayRows(tr, 1, 10, 71, 90, today).size());
        tr.commit();
    }
}
BENCHMARK(BM_RowStatisticsAndChart90)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Opened here because the first benchmark would otherwise pay for the copy, or for minutes of
    // building, in its first iteration.
    database();
    benchmark::RunSpecifiedBenchmarks();
    // The calculation goes first and the bare statements second: best times of 1.2 s and 0.5 s
    // print 2.40. The goal is only text in the line; exceeding it fails nothing.
    const auto ratio = [](const char* what, const char* a, const char* b, const char* goal) {
        bench_common::printRatio(what, a, b, goal, 60);
    };
    std::fprintf(stderr, "\n");
    ratio("\"Произвести расчет\", 90 days / its statements alone", "analyze", "analyze_bare", "goal <= 3");
    ratio("ABC groups of the year / GROUP BY of its check lines", "abc", "abc_bare", "");
    ratio("need of 90 days / copy and GROUP BY of the same rows", "need", "need_bare", "");
    benchmark::Shutdown();
    return 0;
}
