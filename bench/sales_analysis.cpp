// The sales and stock analyses over a year of one pharmacy (45,000 stock lines, 150,000 checks,
// 375,000 check lines, 5 cashiers), each beside a bare grouped SELECT of the same rows in the
// same run:
//   DayTotals/Month, DayTotals/Year   the day totals through GET_SUMM_SALE   (goal <= 3x)
//   CheckLines/Day                    one cashier's day of check lines       (goal <= 2x)
//   GoodsSold/Month                   goods sold, distinct stock lines       (goal <= 2x)
//   StockAtDate                       the stock analysis at a date           (goal <= 2x)
//   Shortage/Month                    the shortage list made from the sales  (goal <= 2x)
//   OpenMonth                         what opening the analysis on a month reads (goal < 1 s)
// The year is generated once and kept in the temporary folder (remade when the schema or the
// generator changes). The ratios are printed after the run.
#include "bench_common.h"
#include "backoffice/SalesAnalysis.h"
#include "kit/fb/fb.h"
#include "sample-data/retail_checks.h"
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

// Reads an SQL script from the program's Qt resources; a missing one ends the run through qFatal,
// since no database could be built without it.
QString script(const char* name)
{
    QFile f(QStringLiteral(":/db/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no script %s", name);
    return QString::fromUtf8(f.readAll());
}

const sample_data::RetailYear kYear = sample_data::BenchmarkRetailYear();

// The filled year, made once per schema.
QString yearDatabase()
{
    const QString create = script("create.sql");
    const QString procedures = script("procedures.sql");
    // The file name carries the first 16 hex digits of a hash over both scripts and a tag, so a
    // changed script leads to a new file. The generator's code, kYear and the dictionary sizes
    // below are not hashed: after changing one of them, change the tag too, or the old year is
    // used again.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash((create + procedures + QStringLiteral("retail-year-4")).toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(16));
    const QString kept = QDir::temp().filePath(QStringLiteral("velmora-bench-sales-%1.fdb").arg(hash));
    if (!QFile::exists(kept)) {
        // The year is built under a temporary name and renamed as the last step. A run broken off
        // halfway leaves just the .part file, which the next run removes, so a half-filled year is
        // not found under the final name.
        const QString part = kept + QStringLiteral(".part");
        QFile::remove(part);
        kit::fb::Database db;
        kit::fb::CreateParams cp(4096, QStringLiteral("WIN1251"));
        // Writes need not reach the disk one by one during the bulk fill: a file spoilt by a crash
        // is still a .part file and is made again.
        cp.forcedWrites = false;
        db.create({part}, cp);
        kit::fb::ScriptRunner(db).run(create);
        kit::fb::ScriptRunner(db).run(procedures);
        sample_data::Options o;
        o.tradeNames = 3000;
        o.producers = 400;
        sample_data::FillNameDictionaries(db, o);
        const double t0 = now();
        const std::int64_t lines = sample_data::FillRetailYear(db, kYear);
        std::fprintf(stderr, "generated %lld check lines in %.0f s\n", static_cast<long long>(lines), now() - t0);
        // The database is let go before the rename, so the file is moved with no attachment of
        // ours open on it.
        db.detach();
        QFile::rename(part, kept);
    }
    return kept;
}

// A working copy of the kept year, so that the shortage benchmark's inserts and deletes do not
// touch the kept file. The order of members matters: db is destroyed before dir, so the database
// is detached before its folder is removed.
struct World {
    QTemporaryDir dir;
    kit::fb::Database db;
    QDate last = kYear.lastDay;
    World()
    {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("velmora.fdb"));
        QFile::copy(yearDatabase(), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // Stores a page cache size of 32,768 pages in the database file itself. It has to come
        // before attach(), as the engine takes the size when it opens the database.
        QProcess::execute(QStringLiteral("gfix"), {QStringLiteral("-buffers"), QStringLiteral("32768"), path});
        db.attach({path});
    }
};

// Made on first use, ended in main() before the program's statics are destroyed: the
// embedded engine must not be detached from while the process exits.
std::unique_ptr<World> g_world;
World& world()
{
    // The first caller pays for the copy and, if need be, for generating the year. The benchmarks
    // reach this before their timed part, through the parameters they build or a first fetch.
    if (!g_world)
        g_world = std::make_unique<World>();
    return *g_world;
}

// Fetches every row of the statement; the number of rows.
std::int64_t fetch(const QString& sql, const kit::fb::Params& params)
{
    // Each fetch has its own read transaction, and the row set is closed before the commit. Rows
    // are only counted, their fields are not read here.
    kit::fb::Transaction tr(world().db, kit::fb::Transaction::Read);
    kit::fb::Statement st(tr, sql);
    st.set(params);
    auto ds = st.open();
    std::int64_t n = 0;
    while (ds->next())
        ++n;
    ds->close();
    tr.commit();
    return n;
}

// Runs one statement once untimed and then once per iteration. The name is the key under which
// main() looks the time up, so it must be spelt the same in both places. The rows counter shows
// the last pass, which helps to compare a statement with its bare twin.
void measure(benchmark::State& state, const std::string& name, const QString& sql, const kit::fb::Params& params)
{
    fetch(sql, params);   // warm the page cache
    std::int64_t rows = 0;
    for (auto _ : state) {
        const double t0 = now();
        rows = fetch(sql, params);
        record(name, now() - t0);
    }
    state.counters["rows"] = double(rows);
}

kit::fb::Params days(int count)
{
    // Both ends count, hence the minus one: 30 days run from last - 29 to last, and one day gives
    // DS equal to DE.
    return {{QStringLiteral("DS"), world().last.addDays(-(count - 1))}, {QStringLiteral("DE"), world().last}};
}

// The upper bound is the start of the day after DE, so checks at any hour of the last day are in.
// The column itself is not cast, which leaves an index on it usable.
const QString kCheckDays = QStringLiteral("C.DT_CHECK >= CAST(:DS AS DATE) AND C.DT_CHECK < DATEADD(1 DAY TO CAST(:DE AS DATE))");

void BM_DayTotals(benchmark::State& state)
{
    const int n = int(state.range(0));
    // The day count becomes part of the key: Arg(30) records under "day_totals/30", the name
    // main() asks for.
    measure(state, "day_totals/" + std::to_string(n), backoffice::DayTotalsSql(), days(n));
}
void BM_DayTotalsBare(benchmark::State& state)
{
    const int n = int(state.range(0));
    measure(state, "day_totals_bare/" + std::to_string(n), backoffice::DayTotalsBareSql(), days(n));
}

// The busiest cashier's last day.
kit::fb::Params lastDay()
{
    kit::fb::Transaction tr(world().db, kit::fb::Transaction::Read);
    // The cashier with the most checks in the whole table, not on the last day alone; on a tie the
    // engine picks one.
    const int user = kit::fb::queryValue(tr, QStringLiteral("SELECT FIRST 1 USER_ID FROM TBL_CHECK GROUP BY 1 ORDER BY COUNT(*) DESC"))
                         .asInt();
    tr.commit();
    return {{QStringLiteral("USER_ID"), user}, {QStringLiteral("DATE_SALE"), world().last}};
}

void BM_CheckLines(benchmark::State& state)
{
    measure(state, "check_lines", backoffice::CheckLinesSql(false), lastDay());
}
void BM_CheckLinesBare(benchmark::State& state)
{
    // The inner join on CL.PRIHOD_DOC_TOVAR drops checks without lines, although the LEFT JOIN
    // before it lets them in.
    measure(state, "check_lines_bare",
            QStringLiteral("SELECT CL.ID, CL.QNT_SALE, CL.PRICE_SALE, PL.QNT, PL.QNT_BALANCE, PL.PRICE_DISTR, P.DATA_DOC "
                           "FROM TBL_CHECK C LEFT JOIN TBL_CHECK_LINES CL ON CL.CHECK_ID = C.ID "
                           "JOIN TBL_PRIHOD_DOC_LINES PL ON PL.ID = CL.PRIHOD_DOC_TOVAR "
                           "JOIN TBL_PRIHOD_DOC P ON P.ID = PL.PRIHOD_DOC_ID "
                           "WHERE C.USER_ID = :USER_ID AND C.DT_CHECK >= CAST(:DATE_SALE AS DATE) "
                           "AND C.DT_CHECK < DATEADD(1 DAY TO CAST(:DATE_SALE AS DATE))"),
            lastDay());
}

void BM_GoodsSold(benchmark::State& state)
{
    measure(state, "goods_sold", backoffice::GoodsSoldSql(), days(30));
}
void BM_GoodsSoldBare(benchmark::State& state)
{
    measure(state, "goods_sold_bare",
            QStringLiteral("SELECT PL.TRADE_NAME_ID, PL.FABR_NAME_ID, SUM(PL.QNT), SUM(PL.QNT_BALANCE) "
                           "FROM TBL_CHECK C LEFT JOIN TBL_CHECK_LINES CL ON CL.CHECK_ID = C.ID "
                           "JOIN TBL_PRIHOD_DOC_LINES PL ON PL.ID = CL.PRIHOD_DOC_TOVAR WHERE ")
                + kCheckDays + QStringLiteral(" GROUP BY 1, 2"),
            days(30));
}

kit::fb::Params stockDate()
{
    // A STORAGE_ID of 0 switches the storage condition off in the bare statement, so all storages
    // are read.
    return {{QStringLiteral("DT_TO"), world().last.addDays(-30)}, {QStringLiteral("STORAGE_ID"), 0}};
}
void BM_StockAtDate(benchmark::State& state)
{
    measure(state, "stock", backoffice::StockAtDateSql(), stockDate());
}
// The same stock lines (balance at the end of the day, at least 0.9 of a pack left), their
// names and documents, in the same order, by one grouped SELECT.
void BM_StockAtDateBare(benchmark::State& state)
{
    // The check's state and date stand in the ON clause, not in WHERE, so a stock line with no
    // sales, or with later ones only, stays and loses nothing. A line of 10 with 3 sold by the
    // date and 2 after it has a balance of 7. HAVING multiplies the balance by FASOVKA, taking
    // null or less than 1 as 1: with FASOVKA 10, a balance of 0.1 gives 1 and stays, 0.05 gives
    // 0.5 and goes. FASOVKA is grouped by because HAVING uses it.
    measure(state, "stock_bare",
            QStringLiteral("SELECT L.ID, L.TRADE_NAME_ID, TN.TRADE_NAME, L.FABR_NAME_ID, FN.FABR_NAME, L.PRICE_DISTR, "
                           "L.PRICE_ROZN, L.QNT, L.QNT - COALESCE(SUM(IIF(C.ID IS NULL, 0, CL.QNT_SALE)), 0), "
                           "L.EAN13, L.SERIES_TOVAR, L.GDATE, L.GNVLS, D.NAME_DISTRIB, H.DATA_DOC, H.NUM_DOC, H.ID "
                           "FROM TBL_PRIHOD_DOC H JOIN TBL_PRIHOD_DOC_LINES L ON L.PRIHOD_DOC_ID = H.ID "
                           "LEFT JOIN TBL_DISTRIBS D ON D.ID = H.DISTRIB_ID "
                           "LEFT JOIN TBL_TRADE_NAME TN ON TN.SERVER_ID = L.TRADE_NAME_ID "
                           "LEFT JOIN TBL_FABR_NAME FN ON FN.SERVER_ID = L.FABR_NAME_ID "
                           "LEFT JOIN TBL_CHECK_LINES CL ON CL.PRIHOD_DOC_TOVAR = L.ID "
                           "LEFT JOIN TBL_CHECK C ON C.ID = CL.CHECK_ID AND C.STATE_CHECK = 3 "
                           "AND C.DT_CHECK < DATEADD(1 DAY TO CAST(:DT_TO AS DATE)) "
                           "WHERE H.STATUS_NAKLAD = 3 AND H.DATA_DOC <= CAST(:DT_TO AS DATE) "
                           "AND (H.STORAGE_ID = CAST(:STORAGE_ID AS INTEGER) OR CAST(:STORAGE_ID AS INTEGER) = 0) "
                           "GROUP BY L.ID, L.TRADE_NAME_ID, TN.TRADE_NAME, L.FABR_NAME_ID, FN.FABR_NAME, L.PRICE_DISTR, "
                           "L.PRICE_ROZN, L.QNT, L.FASOVKA, L.EAN13, L.SERIES_TOVAR, L.GDATE, L.GNVLS, D.NAME_DISTRIB, "
                           "H.DATA_DOC, H.NUM_DOC, H.ID "
                           "HAVING (L.QNT - COALESCE(SUM(IIF(C.ID IS NULL, 0, CL.QNT_SALE)), 0)) "
                           "* IIF(COALESCE(L.FASOVKA, 0) < 1, 1, L.FASOVKA) >= 0.9 "
                           "ORDER BY LOWER(TN.TRADE_NAME), L.ID"),
            stockDate());
}

void BM_Shortage(benchmark::State& state)
{
    // Warms the page cache with the goods sold of the same 30 days, as measure() does for the
    // plain statements.
    fetch(backoffice::GoodsSoldSql(), days(30));
    for (auto _ : state) {
        const double t0 = now();
        const std::int64_t id =
            backoffice::MakeShortageFromSales(world().db, world().last.addDays(-29), world().last, 501, 1);
        record("shortage", now() - t0);
        // The list is deleted outside both clocks, as record() has already been called. Each
        // iteration thus starts without the list of the one before. The lines go before the header
        // they refer to, and the number of lines deleted becomes the counter.
        state.PauseTiming();
        kit::fb::Transaction tr(world().db);
        state.counters["lines"] = double(kit::fb::execute(
            tr, QStringLiteral("DELETE FROM TBL_DEFECTURE WHERE HEADER_ID = :ID"), {{QStringLiteral("ID"), qlonglong(id)}}));
        kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_DEFEC_HEADER WHERE ID = :ID"), {{QStringLiteral("ID"), qlonglong(id)}});
        tr.commit();
        state.ResumeTiming();
    }
}
// The same goods: the stock lines sold in the month, summed per name and producer, those with
// no balance left.
void BM_ShortageBare(benchmark::State& state)
{
    // DISTINCT first leaves one row per stock line, so a line of 10 sold in three checks adds 10
    // to the sum, not 30. The balance is tested per name and producer: two lines with balances 0
    // and 5 make 5, and the pair is left out.
    measure(state, "shortage_bare",
            QStringLiteral("SELECT PL.TRADE_NAME_ID, PL.FABR_NAME_ID, SUM(PL.QNT) FROM (SELECT DISTINCT CL.PRIHOD_DOC_TOVAR "
                           "AS LINE_ID FROM TBL_CHECK C JOIN TBL_CHECK_LINES CL ON CL.CHECK_ID = C.ID WHERE ")
                + kCheckDays
                + QStringLiteral(") S JOIN TBL_PRIHOD_DOC_LINES PL ON PL.ID = S.LINE_ID "
                                 "GROUP BY 1, 2 HAVING SUM(PL.QNT_BALANCE) <= 0"),
            days(30));
}

// Opening the analysis on a month: the day totals, the goods sold and the first day's lines.
void BM_OpenMonth(benchmark::State& state)
{
    // The three reads run one after another, each in a transaction of its own, and are recorded as
    // one time. There is no bare twin; main() compares the time with a fixed goal.
    for (auto _ : state) {
        const double t0 = now();
        fetch(backoffice::DayTotalsSql(), days(30));
        fetch(backoffice::GoodsSoldSql(), days(30));
        fetch(backoffice::CheckLinesSql(false), lastDay());
        record("open_month", now() - t0);
    }
}

} // namespace

// Both day counts must match the keys used in main(), or their ratios are not printed.
BENCHMARK(BM_DayTotals)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DayTotalsBare)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CheckLines)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CheckLinesBare)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GoodsSold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GoodsSoldBare)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StockAtDate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StockAtDateBare)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Shortage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ShortageBare)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenMonth)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    auto ratio = [](const char* what, const std::string& a, const std::string& b, const char* goal) {
        // Both keys are checked first, as operator[] would add a missing one with zero. When a
        // filter leaves out one side of a pair, its line is skipped. Times are held in seconds:
        // 0.030 and 0.012 print as 30.0 ms / 12.0 ms = 2.50.
        if (g_best.count(a) && g_best.count(b))
            std::fprintf(stderr, "%-52s %7.1f ms / %7.1f ms = %.2f  (%s)\n", what, g_best[a] * 1000, g_best[b] * 1000,
                        g_best[a] / g_best[b], goal);
    };
    std::fprintf(stderr, "\n");
    ratio("day totals, a month / bare", "day_totals/30", "day_totals_bare/30", "goal <= 3");
    ratio("day totals, the year / bare", "day_totals/365", "day_totals_bare/365", "goal <= 3");
    ratio("check lines of a day / bare", "check_lines", "check_lines_bare", "goal <= 2");
    ratio("goods sold, a month / bare", "goods_sold", "goods_sold_bare", "goal <= 2");
    ratio("stock at a date / bare", "stock", "stock_bare", "goal <= 2");
    ratio("shortage list of a month / bare", "shortage", "shortage_bare", "goal <= 2");
    if (g_best.count("open_month"))
        std::fprintf(stderr, "%-52s %7.1f ms  (goal < 1000 ms)\n", "opening the analysis on a month", g_best["open_month"] * 1000);
    std::fflush(stdout);
    // Does nothing if no benchmark has asked for the world.
    g_world.reset();
    benchmark::Shutdown();
    return 0;
}
