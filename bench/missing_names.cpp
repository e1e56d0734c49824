// The check for new names at chain scale: ReferenceLoader::MissingIds over a database of
// VELMORA_BENCH_OFFERS (1,000,000) price lines of 60,000 trade names and 2,000 producers, every
// 50th name of each dictionary missing, beside the statement it replaced (the distinct ids of
// each source with a NOT EXISTS look-up into the dictionary for every line), in the same run
// and on the same rows. The results must be the same ids in the same order; the run fails
// otherwise. Counters: trade_s, fabr_s (the check), plain_trade_s, plain_fabr_s (the statement),
// and their ratios. The database is made once per version of the scripts in the temporary
// folder (/tmp/velmora-bench-missing-names-N), with forced writes off, and opened with the page
// cache of the program's connection.
#include "core/PageCache.h"
#include "exchange/ReferenceSteps.h"
#include "kit/fb/fb.h"
#include "bench_offers.h"
#include "sample-data/sample_data.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace {

int offers()
{
    const char* v = std::getenv("VELMORA_BENCH_OFFERS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 1000000;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The database with the rows, made on first use.
QString database(int rows)
{
    const QString dir = QDir::tempPath() + QStringLiteral("/velmora-bench-missing-names-%1").arg(rows);
    const QString path = dir + QStringLiteral("/velmora.fdb");
    const QString ready = dir + QStringLiteral("/ready-") + bench_offers::SchemaStamp();
    if (QFile::exists(ready))
        return path;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QElapsedTimer t;
    t.start();
    QFile::copy(bench_offers::CreatedDatabase(), path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // Written without waiting for the disk, through the page cache the program's connection has.
    QProcess::execute(QStringLiteral("gfix"), {QStringLiteral("-write"), QStringLiteral("async"), path});
    kit::fb::Database db;
    kit::fb::ConnectParams params(path);
    params.pageBuffers = MainConnectionPageBuffers;
    db.attach(params);
    sample_data::Options o;
    o.tradeNames = 60000;
    o.producers = 2000;
    o.namesLeftOutEvery = 50;
    sample_data::FillNameDictionaries(db, o);
    {
        kit::fb::Transaction tr(db);
        // Lines of every name and producer, each name at several distributors.
        kit::fb::Statement fill(tr, QStringLiteral(R"SQL(EXECUTE BLOCK (N INTEGER = :N, NAMES INTEGER = :NAMES, MAKERS INTEGER = :MAKERS) AS
DECLARE I INTEGER = 0;
BEGIN
  WHILE (I < N) DO
  BEGIN
    INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, CODE_DISTRIB, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE)
    VALUES (:I + 1, MOD(:I, 20) + 1, 'K' || :I, MOD(:I * 7919, :NAMES) + 1, MOD(:I * 13, :MAKERS) + 1,
            (MOD(:I * 37, 90000) + 1000) / 100.00, MOD(:I, 300));
    I = I + 1;
  END
END)SQL"));
        fill.set(u"N", rows).set(u"NAMES", o.tradeNames).set(u"MAKERS", o.producers);
        fill.execute();
        tr.commit();
    }
    db.detach();
    QFile f(ready);
    f.open(QIODevice::WriteOnly);
    std::fprintf(stderr, "database of %d price lines made in %.1f s\n", rows, double(t.elapsed()) / 1000.0);
    return path;
}

// The statement the check used before: the distinct ids of each source without a name, each
// looked up in the dictionary line by line; same sources, same order, same limit.
std::vector<qint64> plainMissingIds(kit::fb::Database& db, NameKind kind)
{
    const bool isTrade = kind == NameKind::Trade;
    const QString dict = isTrade ? QStringLiteral("TBL_TRADE_NAME") : QStringLiteral("TBL_FABR_NAME");
    const QString name = isTrade ? QStringLiteral("TRADE_NAME") : QStringLiteral("FABR_NAME");
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    std::vector<qint64> ids;
    std::unordered_set<qint64> seen;
    for (const ReferenceLoader::NameSource& s : ReferenceLoader::NameSources(kind)) {
        if (int(ids.size()) >= ReferenceLoader::MaxIdsPerPacket)
            break;
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT DISTINCT S.%2 FROM %1 S WHERE S.%2 > 0 AND NOT EXISTS "
                                                    "(SELECT 1 FROM %3 N WHERE N.SERVER_ID = S.%2 AND N.%4 > '')")
                                         .arg(QLatin1String(s.table), QLatin1String(s.column), dict, name));
        while (ds->next() && int(ids.size()) < ReferenceLoader::MaxIdsPerPacket)
            if (seen.insert(ds->field(0).asInt64()).second)
                ids.push_back(ds->field(0).asInt64());
    }
    tr.commit();
    return ids;
}

void BM_MissingIds(benchmark::State& state)
{
    const QString path = database(offers());
    for (auto _ : state) {
        kit::fb::Database db;
        kit::fb::ConnectParams params(path);
        params.pageBuffers = MainConnectionPageBuffers;
        db.attach(params);
        ReferenceLoader loader(db, {});
        double t0 = now();
        const std::vector<qint64> trade = loader.MissingIds(NameKind::Trade);
        const double tradeS = now() - t0;
        t0 = now();
        const std::vector<qint64> fabr = loader.MissingIds(NameKind::Producer);
        const double fabrS = now() - t0;
        t0 = now();
        const std::vector<qint64> plainTrade = plainMissingIds(db, NameKind::Trade);
        const double plainTradeS = now() - t0;
        t0 = now();
        const std::vector<qint64> plainFabr = plainMissingIds(db, NameKind::Producer);
        const double plainFabrS = now() - t0;
        db.detach();
        if (trade != plainTrade || fabr != plainFabr) {
            state.SkipWithError("the check's ids differ from the statement's");
            break;
        }
        state.counters["trade_s"] = tradeS;
        state.counters["fabr_s"] = fabrS;
        state.counters["plain_trade_s"] = plainTradeS;
        state.counters["plain_fabr_s"] = plainFabrS;
        state.counters["trade_ratio"] = tradeS / plainTradeS;
        state.counters["fabr_ratio"] = fabrS / plainFabrS;
        state.counters["missing_trade"] = double(trade.size());
        state.counters["missing_fabr"] = double(fabr.size());
    }
}

} // namespace

BENCHMARK(BM_MissingIds)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
