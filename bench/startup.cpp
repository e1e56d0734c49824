// Start-up of the program to its main window on screen, with 500,000 offers (and their price
// index blobs) and 1,000 lines in the current order: the composition root on a copy of the
// offers database, from the data module's creation to the first paint of the main window. The
// name index of the price list is read after that paint, in a thread of its own; its cost is
// measured beside, read directly and in its thread (with the GUI thread's longest wait).
#include "core/CurrentOrder.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"
#include "core/UnitDM.h"
#include "bench_offers.h"
#include "exchange/PriceImport.h"
#include "exchange/Utils.h"
#include "kit/ui/prompt.h"
#include "ordering/UDataPrices.h"

#include <QApplication>
#include <QDialog>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr int kOffers = 500000;
constexpr int kOrderLines = 1000;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Answers every question with No or Cancel: nothing may wait for a person.
class NoUser : public kit::ui::PromptHandler {
public:
    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        std::fprintf(stderr, "%s\n", r.text.toUtf8().constData());
        for (kit::ui::Button b : {kit::ui::Button::Cancel, kit::ui::Button::No, kit::ui::Button::Ok})
            if (r.buttons.testFlag(b))
                return b;
        return kit::ui::Button::Ok;
    }
    kit::ui::FileAnswer file(const kit::ui::FileRequest&) override { return {}; }
    int modal(QDialog& dialog) override
    {
        dialog.reject();
        return dialog.result();
    }
};

// The program folder: the offers database with price index blobs and a current order.
QString programFolder()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/velmora-bench-startup-%1").arg(kOffers);
    const QString ready = dir + QStringLiteral("/ready-2-") + bench_offers::SchemaStamp();
    if (QFile::exists(ready))
        return dir;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/velmora.fdb");
    QFile::copy(bench_offers::Folder(kOffers) + QStringLiteral("/velmora.fdb"), path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    kit::fb::Database db;
    db.attach({path});
    {
        kit::fb::Transaction tr(db);
        std::vector<int> distribs;
        {
            auto ds = kit::fb::query(tr, QStringLiteral("SELECT ID FROM TBL_DISTRIBS"));
            while (ds->next())
                distribs.push_back(ds->field(0).asInt());
        }
        kit::fb::Statement blob(tr, QStringLiteral("UPDATE TBL_DISTRIBS SET LAST_PRICE_LIST = 'p', PRICE_DATA = :B WHERE ID = :ID"));
        for (int d : distribs) {
            std::vector<PriceIndexRecord> recs;
            auto ds = kit::fb::query(tr, QStringLiteral("SELECT ID, PRICE FROM TBL_PRICE_LISTS WHERE DISTRIB_ID = :D ORDER BY ID"),
                                     {{QStringLiteral("D"), d}});
            while (ds->next())
                recs.push_back({ds->field(0).asInt(), std::int32_t(ds->field(1).asDecimal().scaledTruncated(2))});
            QByteArray b = EncodePriceIndex(recs);
            ZipStream(b, PriceIndexEntryName);
            blob.set(u"B", b).set(u"ID", d);
            blob.execute();
        }
        kit::fb::execute(tr, QStringLiteral(
            "INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, PRICE_ZAKAZ, "
            "CODE_DISTRIB, TRADE_NAME, FABR_NAME, ID_IN_PRICE_LIST, DISTRIB_CODE) "
            "SELECT FIRST %1 C.ID, 0, C.DISTRIB_ID, C.TRADE_NAME_ID, C.FABR_NAME_ID, 0, 1 + MOD(C.ID, 5), C.PRICE, "
            "C.CODE_DISTRIB, LEFT(C.TRADE_NAME, 250), LEFT(C.FABR_NAME, 250), C.ID, D.DISTRIB_CODE "
            "FROM TBL_PRICE_CROSS C JOIN TBL_DISTRIBS D ON D.ID = C.DISTRIB_ID WHERE MOD(C.ID, 487) = 0")
                                 .arg(kOrderLines));
        tr.commit();
    }
    db.detach();
    QFile f(ready);
    f.open(QIODevice::WriteOnly);
    return dir;
}

void BM_StartUpToMainWindow(benchmark::State& state)
{
    const QString dir = programFolder();
    NoUser user;
    kit::ui::PromptHandler* previous = kit::ui::installHandler(&user);
    const QString run = QDir::tempPath() + QStringLiteral("/velmora-bench-startup-run");
    for (auto _ : state) {
        // Each start on a fresh copy of the folder's database: the first start of a workplace.
        state.PauseTiming();
        QDir(run).removeRecursively();
        QDir().mkpath(run);
        QFile::copy(dir + QStringLiteral("/velmora.fdb"), run + QStringLiteral("/velmora.fdb"));
        QFile::setPermissions(run + QStringLiteral("/velmora.fdb"), QFile::ReadOwner | QFile::WriteOwner);
        state.ResumeTiming();
        const double t0 = now();
        CommandLineList commandLine;
        shell::ProgramRootOptions options;
        options.splashPauses = false;
        auto root = std::make_unique<shell::ProgramRoot>(commandLine, run, options);
        root->startupHooks().login = [](TDM&) {
            return core::LoginResult{kit::ui::ModalOk, 1, QStringLiteral("Администратор")};
        };
        root->startupHooks().registerWorkplace = [](TDM&) { return int(kit::ui::ModalCancel); };
        QWidget* window = root->start();
        if (!window) {
            state.SkipWithError("no main window");
            break;
        }
        window->resize(1280, 800);
        window->show();
        benchmark::DoNotOptimize(window->grab());
        const double t = now() - t0;
        state.SetIterationTime(t);
        state.counters["order_lines"] = double(root->currentOrder().MemZakaz.recordCount());
        state.counters["offers_indexed"] = double(root->prices().indexWords().size() / 2);
        state.PauseTiming();
        root->finish();
        root.reset();
        state.ResumeTiming();
    }
    kit::ui::installHandler(previous);
}

// The read of the name index the main window schedules after its first paint.
void BM_NameIndexAfterStartUp(benchmark::State& state)
{
    const QString dir = programFolder();
    CommandLineList commandLine;
    TDM dm(commandLine, dir);
    dm.connect();
    TCurrentOrder order(dm);
    TDataPrices prices(dm, order);
    for (auto _ : state)
        prices.RebuildNameIndex();
    state.counters["names"] = double(prices.NameIndex().nameCount());
    state.counters["MiB"] = double(prices.NameIndex().memoryBytes()) / (1024.0 * 1024.0);
}

// The same read in its own thread, as the program starts it: time until the index is in, and
// the longest the GUI thread's event loop waited meanwhile (it keeps running the whole time).
void BM_NameIndexReadInBackground(benchmark::State& state)
{
    const QString dir = programFolder();
    CommandLineList commandLine;
    TDM dm(commandLine, dir);
    dm.connect();
    TCurrentOrder order(dm);
    TDataPrices prices(dm, order);
    double longestStall = 0;
    for (auto _ : state) {
        prices.RebuildNameIndex();   // a read started later replaces it
        const double t0 = now();
        prices.StartNameIndexRead();
        double last = now();
        while (prices.NameIndexReading()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double t = now();
            longestStall = std::max(longestStall, t - last);
            last = t;
        }
        state.SetIterationTime(now() - t0);
    }
    state.counters["names"] = double(prices.NameIndex().nameCount());
    state.counters["gui_stall_ms"] = longestStall * 1000;
}

} // namespace

BENCHMARK(BM_StartUpToMainWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NameIndexAfterStartUp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NameIndexReadInBackground)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    shell::ProgramApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
