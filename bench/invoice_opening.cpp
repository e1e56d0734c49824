// Opening a server invoice on the demonstration database, as a clerk does it: "Документы", the
// first invoice waiting on the server, "Открыть". The program is built through its root on a
// copy of a settled workplace (the demonstration after its first start) with the platform
// simulator in the same process; the time runs from the command to the invoice's tab on
// screen, loaded, its lines named, priced and saved. The database keeps its forced writes, as
// the demonstration's does: every commit waits for the disk.
//
// Beside it, a baseline does the same work by hand in the same run, on another fresh copy: the
// same HTTP requests to the simulator (replayed from its journal of the program's opening), the
// document and its lines inserted, the fetched names stored, the pricing script called for each
// line's highest and retail price, each line's prices written, the lines read back with their
// names; one transaction. The goal is the opening well under a second; the ratio to the baseline
// is printed after the run.
//
// The database and the simulator's folder are made once (by the sample-data library, as
// `scripts/run demo` makes them) and kept in the temporary folder for the next runs.
#include "bench_common.h"
#include "backoffice/PricingScript.h"
#include "backoffice/UnitFormInvoice.h"
#include "backoffice/frmNakladList.h"
#include "core/UnitDM.h"
#include "exchange/ReferenceSteps.h"
#include "kit/fb/fb.h"
#include "kit/fb/script.h"
#include "kit/net/http_client.h"
#include "kit/ui/actions.h"
#include "kit/ui/prompt.h"
#include "ordering/UDataPrices.h"
#include "platform-sim/simulator.h"
#include "sample-data/sample_data.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <map>
#include <memory>

namespace {

using bench_common::g_best;
using bench_common::now;
using bench_common::record;

// The processor time of the calling thread: on a busy machine the wall time waits for other
// programs too.
double threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QString sourceDir() { return QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/.."); }

// The scripts built into the program first (they match it), then the source tree's.
QString readScript(const QString& name)
{
    for (const QString& path : {QStringLiteral(":/db/") + name, sourceDir() + QStringLiteral("/db/") + name}) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            return QString::fromUtf8(f.readAll());
    }
    return {};
}

// Answers every question with Yes or OK (the opening's notice of prices above the cap among
// them) and works no dialog: nothing waits for a person.
class Clerk : public kit::ui::PromptHandler {
public:
    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        for (kit::ui::Button b : {kit::ui::Button::Yes, kit::ui::Button::Ok})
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

// The demonstration: its database (as the sample-data tool makes it for `scripts/run demo`:
// every tenth name left out, so that the opening asks the server for names) and the
// simulator's folder.
struct Demo {
    QString dir, database, platform;
};

Demo demo()
{
    QByteArray all;
    for (const char* name : {"create.sql", "procedures.sql"})
        all += readScript(QString::fromLatin1(name)).toUtf8();
    const QString stamp = QString::fromLatin1(QCryptographicHash::hash(all, QCryptographicHash::Md5).toHex().left(12));
    Demo d;
    d.dir = QDir::tempPath() + QStringLiteral("/velmora-bench-invoice-opening");
    d.database = d.dir + QStringLiteral("/velmora.fdb");
    d.platform = d.dir + QStringLiteral("/platform");
    const QString ready = d.dir + QStringLiteral("/ready-1-") + stamp;
    if (QFile::exists(ready))
        return d;
    QDir(d.dir).removeRecursively();
    QDir().mkpath(d.dir);
    sample_data::Options o;
    o.namesLeftOutEvery = 10;
    QString error;
    if (!sample_data::WriteSimulatorFolder(d.platform, o, &error) || !sample_data::WriteChainSamples(d.platform, o, &error)
        || !sample_data::WriteRegistryBrakSamples(d.platform, &error)) {
        std::fprintf(stderr, "the simulator's folder: %s\n", error.toUtf8().constData());
        std::exit(1);
    }
    kit::fb::Database db;
    db.create({d.database}, kit::fb::CreateParams(4096, QStringLiteral("WIN1251")));
    for (const char* name : {"create.sql", "procedures.sql"})
        kit::fb::ScriptRunner(db).run(readScript(QString::fromLatin1(name)));
    sample_data::FillDemoDatabase(db, o);
    db.detach();
    QFile f(ready);
    f.open(QIODevice::WriteOnly);
    return d;
}

// A fresh copy of the demonstration database in `run`, and the program's folder there with the
// demonstration's scripts (the global one and the invoice pricing one).
QString freshRun(const Demo& d, const QString& run)
{
    QDir(run).removeRecursively();
    QDir().mkpath(run + QStringLiteral("/Scripts"));
    QDir().mkpath(run + QStringLiteral("/Tmp"));
    for (const char* name : {"Global.pas", "CalcNaklad.pas"})
        QFile::copy(sourceDir() + QStringLiteral("/tools/sample-data/demo/") + QLatin1String(name),
                    run + QStringLiteral("/Scripts/") + QLatin1String(name));
    const QString db = run + QStringLiteral("/velmora.fdb");
    QFile::copy(d.database, db);
    QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
    return db;
}

void copyFolder(const QString& from, const QString& to)
{
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    for (const QFileInfo& f : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + f.fileName();
        if (f.isDir()) {
            copyFolder(f.filePath(), target);
        } else {
            QFile::copy(f.filePath(), target);
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        }
    }
}

void startSimulator(platform_sim::Simulator& sim, const Demo& d)
{
    QString error;
    if (!sim.start() || !sim.loadRoutes(d.platform, &error)) {
        std::fprintf(stderr, "the simulator: %s\n", error.toUtf8().constData());
        std::exit(1);
    }
    sim.route(QStringLiteral("/get_host.php"), platform_sim::Reply::text(sim.hostPort()));
    sim.route(QStringLiteral("/client_scripts/version12/start_connection.php"), platform_sim::Reply::text(QStringLiteral("OK")));
    sim.route(QStringLiteral("/client_scripts/version12/get_conf_spr.php"), QStringLiteral("region_info"),
              platform_sim::Reply::text(QStringLiteral("phone=+7 000 000-00-00")));
}

// The program built through its root on the folder `run` (its database and scripts), its main
// window on screen and the price list's name index, read in the background after the start, in.
struct Program {
    CommandLineList commandLine;   // the root keeps a reference
    std::unique_ptr<shell::ProgramRoot> root;
    ~Program()
    {
        if (root)
            root->finish();
    }
};

std::unique_ptr<Program> startProgram(const QString& run, platform_sim::Simulator& sim)
{
    auto program = std::make_unique<Program>();
    CommandLineList& commandLine = program->commandLine;
    commandLine.setValue(u"dbname", run + QStringLiteral("/velmora.fdb"));
    for (const char16_t* key : {u"lookupserver", u"defaultserverhost", u"webhost", u"testhost"})
        commandLine.setValue(QStringView(key), sim.hostPort());
    shell::ProgramRootOptions options;
    options.splashPauses = false;
    program->root = std::make_unique<shell::ProgramRoot>(commandLine, run, options);
    shell::ProgramRoot& root = *program->root;
    root.startupHooks().login = [](TDM&) { return core::LoginResult{kit::ui::ModalOk, 1, QStringLiteral("Администратор")}; };
    root.startupHooks().registerWorkplace = [](TDM&) { return int(kit::ui::ModalCancel); };
    QWidget* window = root.start();
    if (!window)
        return nullptr;
    window->resize(1280, 800);
    window->show();
    QCoreApplication::processEvents();
    while (root.prices().NameIndexReading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return program;
}

// A workplace as a clerk meets it: the demonstration's program folder after its first start
// and end (the first start reads the price list's name index from the rows, cleans the
// generated rows' old versions and keeps the index in a file for the next starts).
QString settledWorkplace(const Demo& d, platform_sim::Simulator& sim)
{
    const QString dir = QDir::tempPath() + QStringLiteral("/velmora-bench-invoice-opening-settled");
    freshRun(d, dir);
    startProgram(dir, sim);   // ended at once
    return dir;
}

const char* const kWaiting = "SELECT FIRST 1 S.SERVER_ID FROM TBL_NAKLAD_FROM_SERVER S WHERE NOT EXISTS "
                             "(SELECT 1 FROM TBL_PRIHOD_DOC X WHERE X.SERVER_NAKLAD_ID = S.SERVER_ID) ORDER BY S.SERVER_ID";

// What the program's opening did, for the baseline to do again: the requests it sent, the
// document it stored (header and lines) and the names it added.
struct Opening {
    QList<QByteArray> requests;
    kit::fb::MemTable header, lines;
    std::vector<std::pair<NameKind, std::pair<qint64, QString>>> names;
};
Opening g_opening;

void readBack(kit::fb::Database& db, int docId, const QSet<qint64>& tradeBefore, const QSet<qint64>& fabrBefore)
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    g_opening.header = {};
    g_opening.lines = {};
    auto h = kit::fb::query(tr, QStringLiteral("SELECT * FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), docId}});
    g_opening.header.appendFrom(*h);
    h->close();
    auto l = kit::fb::query(tr, QStringLiteral("SELECT * FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID ORDER BY ID"),
                            {{QStringLiteral("ID"), docId}});
    g_opening.lines.appendFrom(*l);
    l->close();
    g_opening.names.clear();
    for (auto [kind, sql] : {std::pair{NameKind::Trade, "SELECT SERVER_ID, TRADE_NAME FROM TBL_TRADE_NAME"},
                             std::pair{NameKind::Producer, "SELECT SERVER_ID, FABR_NAME FROM TBL_FABR_NAME"}}) {
        const QSet<qint64>& before = kind == NameKind::Trade ? tradeBefore : fabrBefore;
        auto ds = kit::fb::query(tr, QString::fromLatin1(sql));
        while (ds->next())
            if (!before.contains(ds->field(0).asInt64()))
                g_opening.names.push_back({kind, {ds->field(0).asInt64(), ds->field(1).asString()}});
    }
    tr.commit();
}

QSet<qint64> ids(kit::fb::Database& db, const char* sql)
{
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    QSet<qint64> out;
    auto ds = kit::fb::query(tr, QString::fromLatin1(sql));
    while (ds->next())
        out.insert(ds->field(0).asInt64());
    return out;
}

void BM_OpenServerInvoice(benchmark::State& state)
{
    const Demo d = demo();
    Clerk clerk;
    kit::ui::PromptHandler* previous = kit::ui::installHandler(&clerk);
    platform_sim::Simulator sim;
    startSimulator(sim, d);
    const QString run = QDir::tempPath() + QStringLiteral("/velmora-bench-invoice-opening-run");
    const QString settled = settledWorkplace(d, sim);
    int lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        copyFolder(settled, run);
        std::unique_ptr<Program> program = startProgram(run, sim);
        if (!program) {
            state.SkipWithError("no main window");
            break;
        }
        shell::ProgramRoot* root = program->root.get();
        TfrmMain* main = root->mainWindow();
        main->action(QStringLiteral("ActDocs"))->trigger();
        QCoreApplication::processEvents();
        auto* documents = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), false, 0));
        const int waiting = int(root->dm().QueryValue(QString::fromLatin1(kWaiting)).asInt64());
        if (documents)
            documents->setPeriod(QDate::currentDate().addDays(-7), QDate::currentDate());
        if (!documents || waiting <= 0 || !documents->locate(waiting, 0)) {
            state.SkipWithError("no invoice waiting on the server in the document list");
            break;
        }
        const QSet<qint64> tradeBefore = ids(root->dm().DBVelmora, "SELECT SERVER_ID FROM TBL_TRADE_NAME");
        const QSet<qint64> fabrBefore = ids(root->dm().DBVelmora, "SELECT SERVER_ID FROM TBL_FABR_NAME");
        sim.clearJournal();
        state.ResumeTiming();

        const double t0 = now();
        const double c0 = threadCpu();
        documents->OpenCurrent();
        QCoreApplication::processEvents();
        const double t = now() - t0;
        state.SetIterationTime(t);
        record("opening", t);
        record("opening-cpu", threadCpu() - c0);
        state.counters["gui_cpu_ms"] = (threadCpu() - c0) * 1000;

        state.PauseTiming();
        const int docId = int(root->dm()
                                  .QueryValue(QStringLiteral("SELECT MAX(ID) FROM TBL_PRIHOD_DOC WHERE SERVER_NAKLAD_ID = :S"),
                                              {{QStringLiteral("S"), waiting}})
                                  .asInt64());
        auto* invoice = qobject_cast<backoffice::TFormInvoice*>(main->FindFormTab(QStringLiteral("TFormInvoice"), false, docId));
        if (!invoice || !invoice->isVisible()) {
            state.SkipWithError("the invoice's tab did not open");
            break;
        }
        lines = invoice->document().lines().rowCount();
        g_opening.requests.clear();
        for (const auto& r : sim.journal())
            g_opening.requests << r.method + ' ' + r.target;
        readBack(root->dm().DBVelmora, docId, tradeBefore, fabrBefore);
        program.reset();
        state.ResumeTiming();
    }
    state.counters["lines"] = lines;
    state.counters["requests"] = double(g_opening.requests.size());
    state.counters["names_fetched"] = double(g_opening.names.size());
    sim.stop();
    kit::ui::installHandler(previous);
}

// The same work by hand: the program's requests again, the document written, priced by the same
// script and read back, in one transaction.
void BM_BaselineSameWork(benchmark::State& state)
{
    const Demo d = demo();
    if (g_opening.lines.rowCount() == 0) {
        state.SkipWithError("run BM_OpenServerInvoice first");
        return;
    }
    platform_sim::Simulator sim;
    startSimulator(sim, d);
    const QString run = QDir::tempPath() + QStringLiteral("/velmora-bench-invoice-opening-base");
    QString scriptText;
    {
        QFile f(sourceDir() + QStringLiteral("/tools/sample-data/demo/CalcNaklad.pas"));
        f.open(QIODevice::ReadOnly);
        scriptText = QString::fromUtf8(f.readAll());
    }
    for (auto _ : state) {
        state.PauseTiming();
        kit::fb::Database db;
        db.attach({freshRun(d, run)});
        kit::fb::MemTable lines = g_opening.lines;
        state.ResumeTiming();

        const double t0 = now();
        const double c0 = threadCpu();
        for (const QByteArray& r : g_opening.requests) {
            kit::net::Request request;
            request.url = "http://" + sim.hostPort().toLatin1() + r.mid(r.indexOf(' ') + 1);
            benchmark::DoNotOptimize(kit::net::perform(request));
        }
        kit::fb::Transaction tr(db);
        const auto insert = [&](const QString& table, const kit::fb::MemTable& rows, int row) -> kit::fb::Statement {
            QStringList names, params;
            for (int f = 0; f < rows.fieldCount(); ++f) {
                if (rows.value(row, f).isNull())
                    continue;
                names << rows.field(f).name;
                params << QLatin1Char(':') + rows.field(f).name;
            }
            return kit::fb::Statement(tr, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                              .arg(table, names.join(QStringLiteral(", ")), params.join(QStringLiteral(", "))));
        };
        {
            kit::fb::Statement h = insert(QStringLiteral("TBL_PRIHOD_DOC"), g_opening.header, 0);
            for (const QString& p : h.paramNames())
                h.set(p, g_opening.header.value(0, p));
            h.execute();
        }
        for (const auto& [kind, name] : g_opening.names)
            ReferenceLoader::StoreName(tr, kind, name.first, name.second);
        // The lines as the server sent them: the prices come from the script below.
        kit::fb::Statement ins(tr, QStringLiteral("INSERT INTO TBL_PRIHOD_DOC_LINES (ID, PRIHOD_DOC_ID, TRADE_NAME_ID, "
                                                  "FABR_NAME_ID, QNT, PRICE_DISTR, PRICE_REESTR, GNVLS, NDS, SERIES_TOVAR, GDATE, EAN13) "
                                                  "VALUES (:ID, :PRIHOD_DOC_ID, :TRADE_NAME_ID, :FABR_NAME_ID, :QNT, :PRICE_DISTR, "
                                                  ":PRICE_REESTR, :GNVLS, :NDS, :SERIES_TOVAR, :GDATE, :EAN13)"));
        for (int r = 0; r < lines.rowCount(); ++r) {
            for (const QString& p : ins.paramNames())
                ins.set(p, lines.value(r, p));
            ins.execute();
        }
        int current = 0;
        backoffice::PricingScript::Environment env;
        env.lines = &lines;
        env.currentRow = [&current] { return current; };
        backoffice::PricingScript script(env);
        script.SetText(scriptText);
        kit::fb::Statement price(tr, QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET PRICE_MAX = :PRICE_MAX, PRICE_ROZN = :PRICE_ROZN "
                                                    "WHERE ID = :ID"));
        for (current = 0; current < lines.rowCount(); ++current) {
            benchmark::DoNotOptimize(script.call(QStringLiteral("ChangePRICE_DISTR"), {kit::script::Value(QStringLiteral("PRICE_MAX"))}));
            benchmark::DoNotOptimize(script.call(QStringLiteral("CalcRoznPrice"), {kit::script::Value(25.0)}));
            price.set(u"PRICE_MAX", lines.value(current, u"PRICE_MAX"))
                .set(u"PRICE_ROZN", lines.value(current, u"PRICE_ROZN"))
                .set(u"ID", lines.value(current, u"ID"));
            price.execute();
        }
        auto back = kit::fb::query(tr, QStringLiteral("SELECT L.*, T.TRADE_NAME, F.FABR_NAME FROM TBL_PRIHOD_DOC_LINES L "
                                                      "LEFT JOIN TBL_TRADE_NAME T ON T.SERVER_ID = L.TRADE_NAME_ID "
                                                      "LEFT JOIN TBL_FABR_NAME F ON F.SERVER_ID = L.FABR_NAME_ID "
                                                      "WHERE L.PRIHOD_DOC_ID = :ID ORDER BY L.ID"),
                                   {{QStringLiteral("ID"), g_opening.header.value(0, u"ID")}});
        kit::fb::MemTable shown;
        shown.appendFrom(*back);
        back->close();
        tr.commit();
        const double t = now() - t0;
        state.SetIterationTime(t);
        record("baseline", t);
        record("baseline-cpu", threadCpu() - c0);
        state.counters["cpu_ms"] = (threadCpu() - c0) * 1000;
        state.counters["lines"] = shown.rowCount();

        state.PauseTiming();
        db.detach();
        state.ResumeTiming();
    }
    sim.stop();
}

}  // namespace

BENCHMARK(BM_OpenServerInvoice)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_BaselineSameWork)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    shell::ProgramApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_best.count("opening")) {
        std::fprintf(stderr, "\nServer invoice opening: best %.0f ms (goal well under 1000 ms)\n", g_best["opening"] * 1000);
        if (g_best.count("baseline"))
            std::fprintf(stderr, "Baseline of the same work: best %.0f ms, ratio %.2f\n", g_best["baseline"] * 1000,
                         g_best["opening"] / g_best["baseline"]);
        if (g_best.count("baseline-cpu"))
            std::fprintf(stderr, "Processor time of the working thread: opening %.0f ms, baseline %.0f ms, ratio %.2f\n",
                         g_best["opening-cpu"] * 1000, g_best["baseline-cpu"] * 1000, g_best["opening-cpu"] / g_best["baseline-cpu"]);
    }
    return 0;
}
