// Reference downloads through the whole step (request to the loopback simulator, unpacking,
// reading, writing, commit), each beside the engine doing the same writes by itself in the
// same run:
//   Registry/*    a full registry of 50,000 lines vs a server-side EXECUTE BLOCK inserting as many
//                 rows into TBL_REESTR
//   Catalogue/*   a full catalogue of 100,000 entries in packets of 5,000 vs a server-side
//                 EXECUTE BLOCK running UPDATE OR INSERT ... MATCHING (CODE) for as many rows
// Rates are rows per second; the ratios are printed after the run.
#include "bench_common.h"
#include "core/UnitDM.h"
#include "exchange/ReferenceSteps.h"
#include "exchange/ServerAddress.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"
#include "kit/zip/zip_archive.h"
#include "platform-sim/simulator.h"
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

// Used as the trade-name count for the sample registry and as the row count of the engine's loop,
// so both sides of the ratio work on the same number of rows.
constexpr int kRegistryLines = 50000;
constexpr int kCatalogueEntries = 100000;
// The World constructor cuts the catalogue by this size and the simulator's route divides by it,
// so both must use the same value: 100,000 entries make 20 packets.
constexpr int kPacket = 5000;

// Runs the creation script once and keeps the result in the temporary folder. The name carries the
// first 16 hex digits of the script's SHA-1, so a changed script gets a file of its own instead of
// reusing a stale one.
QString createdDatabase()
{
    QFile res(QStringLiteral(":/db/create.sql"));
    if (!res.open(QIODevice::ReadOnly))
        qFatal("no creation script");
    const QString script = QString::fromUtf8(res.readAll());
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(script.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    const QString cached = QDir::temp().filePath(QStringLiteral("velmora-bench-created-%1.fdb").arg(hash));
    if (!QFile::exists(cached)) {
        // Built under another name and renamed last: a run that stops half-way leaves only the
        // .part file, which the next run removes, and never a partial database under the cached
        // name.
        const QString part = cached + QStringLiteral(".part");
        QFile::remove(part);
        kit::fb::Database db;
        db.create({part}, {4096, QStringLiteral("WIN1251")});
        kit::fb::ScriptRunner(db).run(script);
        db.detach();
        QFile::rename(part, cached);
    }
    return cached;
}

// One database and one simulator for the run. The simulator answers from packets made once,
// so that the measured time is the client's.
struct World {
    // Declared first and so destroyed last: the folder is removed only after the simulator and the
    // data module that works in it are gone.
    QTemporaryDir dir;
    CommandLineList cmd{QStringList{}};
    std::unique_ptr<TDM> dm;
    platform_sim::Simulator sim;
    QByteArray registryZip;
    std::vector<QByteArray> cataloguePackets;   // packet k holds history ids k*5000+1 ..

    World()
    {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("velmora.fdb"));
        // The run works on a copy, which leaves the cached database empty for later runs.
        QFile::copy(createdDatabase(), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // Both settings are stored in the database file, so they are made before the data module
        // connects. They apply to the step and to the engine's loop alike.
        QProcess::execute(QStringLiteral("gfix"), {QStringLiteral("-buffers"), QStringLiteral("32768"), path});
        QProcess::execute(QStringLiteral("gfix"), {QStringLiteral("-write"), QStringLiteral("async"), path});
        dm = std::make_unique<TDM>(cmd, dir.path());
        dm->connect();

        sample_data::Options o;
        o.registryEvery = 1;
        o.tradeNames = kRegistryLines;
        o.producers = 400;
        registryZip = kit::zip::build({{QStringLiteral("reestr.txt"), sample_data::RegistryText(o), {}},
                                       {QStringLiteral("lastreestr.txt"), "1\r\n", {}}});
        // Only the number of names changes for the catalogue. The 400 producers stay, matching the
        // engine loops, where 1 + MOD(:I * 7, 400) gives 1 to 400.
        o.tradeNames = kCatalogueEntries;
        // The lines are indexed below without a bounds check, so CatalogueItems must give at least
        // kCatalogueEntries of them, in the order of their history ids.
        const QList<QByteArray> lines = sample_data::CatalogueItems(o).split('\n');
        for (int k = 0; k * kPacket < kCatalogueEntries; ++k) {
            QByteArray xml = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<REESTR_NAMES>\r\n";
            for (int i = k * kPacket; i < std::min((k + 1) * kPacket, kCatalogueEntries); ++i)
                xml += lines[i].trimmed() + "\r\n";
            xml += "</REESTR_NAMES>\r\n";
            cataloguePackets.push_back(kit::zip::build({{QStringLiteral("reestr_names.xml"), xml, {}}}));
        }

        sim.start();
        sim.route(QStringLiteral("/client_scripts/version12/get_reestr.php"), QStringLiteral("get_reestr"),
                  platform_sim::Reply::bytes(registryZip, "application/zip"));
        // The handler keeps a pointer to this World, so the object must stay where it was built,
        // as the static in world() does.
        sim.route(QStringLiteral("/client_scripts/version12/get_data_new.php"), QStringLiteral("get_reestr_names_new"),
                  [this](const platform_sim::RecordedRequest& r) {
                      const qint64 mark = r.queryValue(QStringLiteral("last_history_id")).toLongLong();
                      // The client's mark picks the packet: 0 gives packet 0 (ids 1 to 5,000),
                      // 5,000 gives packet 1, and 100,000 gives 20, past the end, answered with
                      // empty text. A mark inside a packet, such as 7,300, gets the whole of
                      // packet 1 again.
                      const qint64 k = mark / kPacket;
                      if (k >= qint64(cataloguePackets.size()))
                          return platform_sim::Reply::text(QString());
                      return platform_sim::Reply::bytes(cataloguePackets[size_t(k)], "application/zip");
                  });
        // Logging and sleeping do nothing here, so neither adds to the measured time. The hooks
        // stay set until main replaces them.
        TransportHooks hooks;
        hooks.log = [](const QString&) {};
        hooks.sleep = [](int) {};
        hooks.waitSliceMs = 5;
        SetTransportHooks(hooks);
    }

    // Makes a new loader for each call. The simulator must already be started, since its host and
    // port are read here.
    ReferenceLoader loader()
    {
        ReferenceHooks h;
        ServerAddressSettings a;
        a.userCode = QStringLiteral("7001");
        const QString host = sim.hostPort();
        // The settings and the host are captured by value because the loader uses this function
        // after loader() has returned.
        h.scriptUrl = [a, host](const QString& key) { return BuildScriptUrl(a, host, key); };
        h.prepareReestrNames = [] {};
        return ReferenceLoader(dm->DBVelmora, h);
    }

    void exec(const QString& sql) { dm->ExecSQL(sql); }
};

World& world()
{
    // Built on the first call, which each benchmark makes before its loop, so the set-up is not in
    // the recorded times. It also comes after main has created the QCoreApplication.
    static World w;
    return w;
}

void BM_Registry_Step(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        const double t0 = now();
        w.loader().LoadPriceRegistry(true);
        record("registry_step", now() - t0);
    }
    state.SetItemsProcessed(state.iterations() * kRegistryLines);
}

// The same rows written by the engine itself: delete, then one INSERT per line in a loop.
void BM_Registry_EngineInsert(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        const double t0 = now();
        // One GEN_ID call reserves the whole block of ids, and G is its last one. From a generator
        // at 0, G is 50,000 and the rows get G - 50,000 + I, that is 1 to 50,000; the next pass
        // gets 50,001 to 100,000, as the DELETE does not reset the generator.
        w.exec(QStringLiteral(
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; DECLARE G BIGINT; BEGIN "
            "DELETE FROM TBL_REESTR; G = GEN_ID(GEN_TBL_REESTR_ID, %1); "
            "WHILE (I <= %1) DO BEGIN "
            "INSERT INTO TBL_REESTR (ID, EAN13, REG_PRICE, MNN_NAME, TRADE_NAME, FABR_NAME, REG_DATA, VALUTA_NAME, "
            "NUM_PRIKAZ, TRADE_NAME_ID, PRODUCER_ID) VALUES (:G - %1 + :I, '46' || LPAD(:I, 11, '0'), "
            "(2000 + MOD(:I, 97) * 1731) / 100.00, 'Парацетамол', 'Парацетамол таб. 500мг №' || :I, "
            "'Северная фармацевтическая фабрика АО', DATEADD(DAY, -MOD(:I, 700), CURRENT_DATE), 'RUB', "
            "'100/20-' || MOD(:I, 9), :I, 1 + MOD(:I * 7, 400)); I = I + 1; END END")
                   .arg(kRegistryLines));
        record("registry_engine", now() - t0);
    }
    state.SetItemsProcessed(state.iterations() * kRegistryLines);
}

void BM_Catalogue_Step(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        const double t0 = now();
        const int n = w.loader().LoadReferenceCatalogue(true);
        record("catalogue_step", now() - t0);
        // A step that stopped early would look fast, so its count must equal the number of entries
        // served.
        if (n != kCatalogueEntries)
            state.SkipWithError("the catalogue step did not read every entry");
    }
    state.SetItemsProcessed(state.iterations() * kCatalogueEntries);
}

// The same rows merged by the engine itself: UPDATE OR INSERT ... MATCHING (CODE) in a loop,
// into an emptied table (as the full reload's first packet leaves it).
void BM_Catalogue_EngineUpsert(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        const double t0 = now();
        // The codes 700,001 to 800,000 are distinct and the table has just been emptied, so every
        // row ends as an insert: the look-up by CODE finds nothing and COALESCE draws a new id.
        // The look-up and the matching are still paid for on each row.
        w.exec(QStringLiteral(
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN "
            "DELETE FROM TBL_REESTR_NAMES; "
            "WHILE (I <= %1) DO BEGIN "
            "UPDATE OR INSERT INTO TBL_REESTR_NAMES (ID, CODE, TRADE_NAME, FULL_FORM_NAME, MNN, ASS_GROUPS, "
            "TRADE_NAME_ID, IS_GNVLS, FABR_NAME, FABR_NAME_ID, UPAK, REESTR_PRICE, HISTORY_ID, ATX_CODE, EAN13, "
            "ASS_MIN_APT, ASS_MIN_PUNKT, PARENT_TRADE_NAME_ID, PARENT_FABR_NAME_ID) VALUES ("
            "COALESCE((SELECT FIRST 1 ID FROM TBL_REESTR_NAMES WHERE CODE = 700000 + :I), GEN_ID(GEN_TBL_REESTR_NAMES_ID, 1)), "
            "700000 + :I, 'Парацетамол таб. 500мг №' || :I, 'таб. 500мг №10', 'Парацетамол', '2', :I, MOD(:I, 2), "
            "'Северная фармацевтическая фабрика АО', 1 + MOD(:I * 7, 400), '№10', MOD(:I, 97) * 17.31, :I, "
            "'N02BE' || MOD(:I, 90), '46' || LPAD(:I, 11, '0'), 0, 0, 0, 0) MATCHING (CODE); "
            "I = I + 1; END END")
                   .arg(kCatalogueEntries));
        record("catalogue_engine", now() - t0);
    }
    state.SetItemsProcessed(state.iterations() * kCatalogueEntries);
}

} // namespace

// The iteration counts are fixed, so the library does not choose its own. Both benchmarks of a
// pair must run for their ratio to have two values.
BENCHMARK(BM_Registry_Step)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Registry_EngineInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Catalogue_Step)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Catalogue_EngineUpsert)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto ratio = [](const char* what, const char* a, const char* b, const char* goal) {
        bench_common::printRatio(what, a, b, goal);
    };
    std::fprintf(stderr, "\n");
    // The engine's time comes first because a ratio of rates is the inverse ratio of times: with
    // the engine at 1 s and the step at 2 s for the same rows, 1 / 2 = 0.5 just meets this goal.
    ratio("registry step rate / engine insert rate", "registry_engine", "registry_step", "goal >= 0.5");
    ratio("catalogue step rate / engine UPDATE OR INSERT rate", "catalogue_engine", "catalogue_step", "goal >= 0.3");
    // Replaces the hooks set by World with default ones before the static World is destroyed at
    // exit.
    SetTransportHooks({});
    benchmark::Shutdown();
    return 0;
}
