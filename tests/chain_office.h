// A chain's office on one Firebird server: several workplaces, each its own process attached by
// host:path through the program's own classes (no windows), search the consolidated price list,
// type order quantities, open the current order, post outgoing documents and checks on shared
// stock lines and incoming invoices, and run reports, while one of them runs the full update
// against the platform simulator. Shared by the ctest run (tests/backoffice, ChainOffice) and
// the load run (bench/chain_office).
//
// The office (the parent) prepares the database through the program's own paths (creation from
// the program's scripts, the demonstration back office, the offers by a full update from the
// simulator, the shared stock by a posted invoice), starts the workplaces (the same program
// re-run with a plan file), collects what each workplace was told, and checks the database
// afterwards: every order line and posting a workplace was told was stored is there, and the
// stock bookkeeping holds.
#pragma once

#include "backoffice/InvoiceDocument.h"
#include "backoffice/StockBrowser.h"
#include "backoffice/StockDocuments.h"
#include "core/CurrentOrder.h"
#include "core/DatabaseService.h"
#include "core/LockConflicts.h"
#include "core/UnitDM.h"
#include "exchange/ProgramUpdateSteps.h"
#include "exchange/ServerAddress.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "ordering/OrderLines.h"
#include "ordering/UDataPrices.h"
#include "platform-sim/simulator.h"
#include "sample-data/sample_data.h"

#include "db/db_invariants.h"
#include "kit/fb/fb_server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace chain {

inline qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The server settings a chain's office runs with (README, "The database on a Firebird server"):
// one server process whose page cache every workplace shares, large enough for the consolidated
// price list, with the system's file cache kept under it. Set before the test server starts.
inline const char* kServerSettings = "DefaultDbCachePages = 65536;FileSystemCacheThreshold = 1048576";
inline void UseChainServerSettings() { qputenv("VELMORA_FB_SERVER_CONF", kServerSettings); }

// How many pages down a clerk scrolls a search's rows looking for an offer to order.
inline constexpr int kScrolledPages = 5;

// What one run is made of.
struct Plan {
    int workplaces = 5;
    int distributors = 10;
    int linesPerList = 5000;      // offers = distributors x linesPerList
    int changedLists = 5;         // lists the mid-run update replaces
    // The office's day in three phases: a quiet phase of this fixed length, the full update (the
    // clerks work through all of it), the same quiet phase again after it ends.
    int quietMs = 3000;
    // The load lasts the whole update, which the office waits for up to this long; an update
    // still running then is ended and reported as such (`updateUnfinished`), never taken for a
    // measured one.
    int updateCapSeconds = 600;
    // A clerk types a name letter by letter and waits out the price-list window's delay after
    // each one, so that every letter is a search of its own; then reads the rows and types an
    // order quantity. 0: the letters and the quantity follow at once.
    int letterDelayMs = 0;
    int letters = 5;              // letters typed of each name
    int readMs = 0;               // reading the rows before the quantity
    // Every clerk posts a document this often (an incoming invoice and an outgoing document in
    // turn) and sells at the register this often; the first ones are spread over the period.
    int postEveryMs = 180000;
    int saleEveryMs = 60000;
    int sharedStockLines = 6;     // the stock lines every workplace takes from
    bool measureUpdateAlone = true;   // the update also runs alone first, for update_ratio
    bool demoBackOffice = true;       // the demonstration's back office, else names and the point only
    // The office's database made and first updated by the embedded engine instead of the
    // server, for comparing the first full update's speed (Prepare only; Run needs the server).
    bool prepareEmbedded = false;
    // The office's databases write synchronously, as the program makes its database; false:
    // the engine's writes are not waited for (a load run on a shared machine then measures the
    // program and the engine rather than the disk).
    bool forcedWrites = true;
};

// The names clerks type (the sample trade names' first words), letter by letter.
inline const QStringList& TypedNames()
{
    static const QStringList words = {
        QStringLiteral("амоксициллин"), QStringLiteral("парацетамол"), QStringLiteral("ибупрофен"),
        QStringLiteral("лоратадин"),    QStringLiteral("омепразол"),   QStringLiteral("метформин"),
        QStringLiteral("эналаприл"),    QStringLiteral("цетиризин"),   QStringLiteral("дротаверин"),
        QStringLiteral("кеторолак"),    QStringLiteral("фуросемид"),   QStringLiteral("глицин"),
        QStringLiteral("амброксол"),    QStringLiteral("хлоргексидин"), QStringLiteral("бисопролол"),
        QStringLiteral("валсартан"),    QStringLiteral("диклофенак"),  QStringLiteral("аскорбиновая")};
    return words;
}

// --- the workplace's side -------------------------------------------------------------------------

// The plan file a workplace reads: name=value lines.
struct WorkplaceTask {
    QString dsn;
    QString result;          // the file it writes what it was told into
    QString host;            // the platform simulator the office runs
    int index = 0;
    int workplaces = 1;
    int clerk = 1;           // 0: the update alone
    int quietMs = 0;
    int updateCapSeconds = 600;
    int letterDelayMs = 0, letters = 5, readMs = 0, postEveryMs = 0, saleEveryMs = 0;
    // Made by the office once every workplace is ready (connected, its name index read): holds
    // the start (epoch ms), the same moment for all.
    QString go;
    qint64 updateAfterMs = -1;   // after the start; -1: this workplace runs no update
    QString updateDone;      // made when the update ends: every workplace works until then
    QList<qint64> stockLines;
    int storageId = 1;
    QList<int> payTypes;     // the register's sale, then an outgoing posting
    int tradeNameId = 1;

    QString text() const
    {
        QStringList lines;
        QStringList stock, pays;
        for (qint64 s : stockLines)
            stock << QString::number(s);
        for (int p : payTypes)
            pays << QString::number(p);
        lines << QStringLiteral("dsn=") + dsn << QStringLiteral("result=") + result << QStringLiteral("host=") + host
              << QStringLiteral("index=%1").arg(index) << QStringLiteral("workplaces=%1").arg(workplaces)
              << QStringLiteral("clerk=%1").arg(clerk) << QStringLiteral("quiet=%1").arg(quietMs)
              << QStringLiteral("update-cap=%1").arg(updateCapSeconds)
              << QStringLiteral("letter-delay=%1").arg(letterDelayMs) << QStringLiteral("letters=%1").arg(letters)
              << QStringLiteral("read=%1").arg(readMs) << QStringLiteral("post-every=%1").arg(postEveryMs)
              << QStringLiteral("sale-every=%1").arg(saleEveryMs)
              << QStringLiteral("go=") + go << QStringLiteral("update=%1").arg(updateAfterMs)
              << QStringLiteral("done=") + updateDone
              << QStringLiteral("stock=") + stock.join(u',') << QStringLiteral("storage=%1").arg(storageId)
              << QStringLiteral("pays=") + pays.join(u',') << QStringLiteral("trade=%1").arg(tradeNameId);
        return lines.join(u'\n') + u'\n';
    }
    static WorkplaceTask read(const QString& path)
    {
        WorkplaceTask t;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return t;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            const QString key = line.section(u'=', 0, 0);
            const QString value = line.section(u'=', 1);
            if (key == u"dsn") t.dsn = value;
            else if (key == u"result") t.result = value;
            else if (key == u"host") t.host = value;
            else if (key == u"index") t.index = value.toInt();
            else if (key == u"workplaces") t.workplaces = value.toInt();
            else if (key == u"clerk") t.clerk = value.toInt();
            else if (key == u"quiet") t.quietMs = value.toInt();
            else if (key == u"update-cap") t.updateCapSeconds = value.toInt();
            else if (key == u"letter-delay") t.letterDelayMs = value.toInt();
            else if (key == u"letters") t.letters = value.toInt();
            else if (key == u"read") t.readMs = value.toInt();
            else if (key == u"post-every") t.postEveryMs = value.toInt();
            else if (key == u"sale-every") t.saleEveryMs = value.toInt();
            else if (key == u"go") t.go = value;
            else if (key == u"update") t.updateAfterMs = value.toLongLong();
            else if (key == u"done") t.updateDone = value;
            else if (key == u"storage") t.storageId = value.toInt();
            else if (key == u"trade") t.tradeNameId = value.toInt();
            else if (key == u"stock") {
                for (const QString& s : value.split(u',', Qt::SkipEmptyParts))
                    t.stockLines << s.toLongLong();
            } else if (key == u"pays") {
                for (const QString& s : value.split(u',', Qt::SkipEmptyParts))
                    t.payTypes << s.toInt();
            }
        }
        return t;
    }
};

inline TDM::ConnectionValues ServerValues(const QString& dsn)
{
    TDM::ConnectionValues v;
    v.database = dsn;
    v.user = QStringLiteral("SYSDBA");
    v.password = QString::fromLatin1(fbtest::kServerPassword);
    v.clientLibrary = QString::fromLatin1(TDM::DefaultClientLibrary);
    return v;
}

// The platform as this workplace reaches it: the exchange module of the program's own steps,
// on the simulator at `host` (the office runs one for every workplace, as the platform is one).
class PlatformLink {
public:
    // `log` hears the update's progress lines (the steps and their rows).
    PlatformLink(TDM& dm, TDataPrices& prices, const QString& host, std::function<void(const QString&)> log = {})
        : m_dm(dm)
    {
        TransportSettings settings;
        settings.httpTimeoutMs = 120000;
        settings.serverAddress = host;
        TransportHooks transport;
        transport.settings = [settings] { return settings; };
        transport.log = [](const QString&) {};
        transport.sleep = [](int) {};
        SetTransportHooks(transport);

        ConnectEnvironment env;
        env.store = &dm;
        env.addressing = [host] {
            ServerAddressSettings a;
            a.lookupServer = a.defaultHost = a.webHost = a.testHost = host;
            a.userCode = QStringLiteral("7001");
            a.installationKey = 55;
            return a;
        };
        env.db = &dm.DBVelmora;
        env.progress = [log](int kind, const QString& text) {
            if (log && !text.isEmpty())
                log(QStringLiteral("%1 %2").arg(kind).arg(text.simplified()));
        };
        m_connect = std::make_unique<TmdConnect>(env);
        ProgramStepHooks hooks;
        hooks.rebuildPriceCross = [&prices] { prices.MakePriceCross(); };
        hooks.rebuildChangedPriceCross = [&prices](const std::vector<int>& ids) { prices.MakePriceCross(ids); };
        hooks.rebuildTransaction = [&dm] { return dm.Tr.get(); };
        hooks.priceFileImported = [&prices] { prices.LastSourceID = -1; };
        hooks.sendDataToDistrib = [](qint64) { return 0; };
        ProgressSink sink;
        sink.logProgress = env.progress;
        sink.errorBox = [this](const QString& text) { m_boxes << text; };
        m_steps = std::make_unique<ProgramUpdateSteps>(*m_connect, dm.DBVelmora, sink, hooks);
        m_connect->setSteps(m_steps.get());
    }
    ~PlatformLink()
    {
        m_connect.reset();
        m_steps.reset();
        SetTransportHooks({});
    }

    // The full update; throws what the update threw or showed.
    void FullUpdate()
    {
        m_boxes.clear();
        m_connect->FullUpdate();
        if (!m_boxes.isEmpty())
            throw std::runtime_error(m_boxes.join(u'\n').toStdString());
    }
    // The block of chain-wide ids new invoice headers draw from, as the invoice window tops it up.
    void ReserveServerIds() { m_connect->ReserveServerIds(1000); }

private:
    TDM& m_dm;
    std::unique_ptr<TmdConnect> m_connect;
    std::unique_ptr<ProgramUpdateSteps> m_steps;
    QStringList m_boxes;
};

// Lines the workplace writes: "<kind> <values...>", one per event.
class ResultFile {
public:
    explicit ResultFile(const QString& path) : m_file(path)
    {
        m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    void write(const QString& line)
    {
        m_file.write(line.toUtf8() + '\n');
        m_file.flush();
    }

private:
    QFile m_file;
};

struct LostRecorder : ILostLinesView {
    std::function<void(qint64)> shown;
    void ShowLostLines(const std::vector<LostLine>& lines) override
    {
        for (const LostLine& l : lines)
            shown(l.ID);
    }
};

// A refusal is the program's own Russian message; anything with Latin words and no Cyrillic is
// an engine text that reached the clerk.
inline bool IsRussianMessage(const QString& text)
{
    return text.contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]")));
}

// Runs one workplace's plan. Returns the process exit code.
inline int RunWorkplace(const QString& taskPath)
{
    const WorkplaceTask task = WorkplaceTask::read(taskPath);
    ResultFile out(task.result);
    CommandLineList cmd{QStringList{}};
    const QString programDir = QFileInfo(task.result).absolutePath() + QStringLiteral("/wp%1").arg(task.index);
    QDir().mkpath(programDir);
    auto dm = std::make_unique<TDM>(cmd, programDir);
    try {
        dm->connect(ServerValues(task.dsn));
    } catch (const std::exception& e) {
        out.write(QStringLiteral("fatal connect %1").arg(QString::fromUtf8(e.what()).simplified()));
        return 2;
    }
    dm->ComputerName = QStringLiteral("WORKPLACE-%1").arg(task.index);
    dm->InstallationKey = 9000 + task.index;
    dm->UserID = 1;
    dm->DefaultStorageID = task.storageId;
    TCurrentOrder order(*dm);
    LostRecorder lost;
    lost.shown = [&out](qint64 id) { out.write(QStringLiteral("lost-shown %1").arg(id)); };
    order.setLostLinesView(&lost);
    TDataPrices prices(*dm, order);
    // As the program's main window does when it is made: the prices of the stored lists, which
    // the offer statistics of every typed quantity read. Without it the clerk's first quantity
    // read all the lists' prices itself, every workplace at the same moment.
    prices.LoadLastPriceLists();
    prices.RebuildNameIndex();
    // As the program's main window: another workplace's rebuild of the rows is heard and the
    // index read again in the background, taken between commands by the event queue.
    prices.FollowPriceChanges();
    TOrderLines orderLines(*dm, order, &prices);
    PlatformLink platform(*dm, prices, task.host, [&out](const QString& line) {
        out.write(QStringLiteral("progress %1 %2").arg(nowMs()).arg(line));
    });

    // Every failure is sorted: a Russian message is the program telling the clerk (a refusal or
    // a conflict it gave up on), anything else reached the clerk as an engine text.
    auto guarded = [&](const QString& what, const std::function<void()>& work) -> bool {
        try {
            work();
            return true;
        } catch (const core::LockBusyError& e) {
            out.write(QStringLiteral("told %1 %2").arg(what, QString::fromUtf8(e.what()).simplified()));
        } catch (const kit::fb::Error& e) {
            out.write(QStringLiteral("unhandled %1 %2").arg(what, e.text().simplified()));
        } catch (const std::exception& e) {
            const QString text = QString::fromUtf8(e.what()).simplified();
            out.write(QStringLiteral("%1 %2 %3").arg(IsRussianMessage(text) ? u"refused" : u"unhandled", what, text));
        }
        return false;
    };

    // Ready; then every workplace starts at the moment the office gives once all are ready.
    {
        QFile ready(task.result + QStringLiteral(".ready"));
        ready.open(QIODevice::WriteOnly);
    }
    qint64 startAt = 0;
    for (const qint64 giveUp = nowMs() + 600000; startAt == 0 && nowMs() < giveUp; QThread::msleep(10)) {
        QFile go(task.go);
        if (go.open(QIODevice::ReadOnly))
            startAt = go.readAll().toLongLong();
    }
    if (startAt == 0) {
        out.write(QStringLiteral("fatal no start from the office"));
        return 3;
    }
    while (nowMs() < startAt)
        QThread::msleep(2);
    const qint64 updateAt = task.updateAfterMs >= 0 ? startAt + task.updateAfterMs : 0;
    // No workplace works past the quiet phases and the update's cap, whatever happens.
    const qint64 hardStopAt = startAt + 2 * qint64(task.quietMs) + qint64(task.updateCapSeconds) * 1000;
    bool updated = updateAt == 0;
    auto runUpdate = [&] {
        updated = true;
        const qint64 begin = nowMs();
        out.write(QStringLiteral("update-begin %1").arg(begin));
        const bool ok = guarded(QStringLiteral("update"), [&] { platform.FullUpdate(); });
        const qint64 end = nowMs();
        out.write(QStringLiteral("update %1 %2 %3").arg(begin).arg(end).arg(ok ? 1 : 0));
        if (!task.updateDone.isEmpty()) {
            // The other workplaces read the end from the mark: their quiet phase after it is
            // as long as the one before.
            QFile mark(task.updateDone + QStringLiteral(".part"));
            mark.open(QIODevice::WriteOnly);
            mark.write(QByteArray::number(end));
            mark.close();
            QFile::rename(mark.fileName(), task.updateDone);
        }
    };
    if (task.clerk == 0) {
        runUpdate();
        out.write(QStringLiteral("done"));
        return 0;
    }
    // The clerk works through the quiet phase, the update and the quiet phase after it.
    qint64 updateEnd = 0;
    const auto finished = [&] {
        const qint64 t = nowMs();
        if (t >= hardStopAt)
            return true;
        if (task.updateDone.isEmpty())
            return t >= startAt + 2 * qint64(task.quietMs);
        if (updateEnd == 0) {
            QFile mark(task.updateDone);
            if (mark.open(QIODevice::ReadOnly))
                updateEnd = mark.readAll().toLongLong();
        }
        return updateEnd != 0 && t >= updateEnd + task.quietMs;
    };
    const auto updateDue = [&] { return !updated && nowMs() >= updateAt; };
    // Between actions the event queue runs, as in the program between a clerk's keystrokes.
    const auto idle = [&](qint64 ms) {
        const qint64 until = nowMs() + ms;
        do {
            const qint64 before = nowMs();
            QCoreApplication::processEvents();
            if (nowMs() - before > 50)   // what the program did between actions (another workplace's rebuild taken in)
                out.write(QStringLiteral("events-ms %1 %2").arg(before).arg(nowMs() - before));
            if (nowMs() < until)
                QThread::msleep(std::min<qint64>(20, until - nowMs()));
        } while (nowMs() < until && !updateDue());
    };

    PriceSearchRows lastRows;
    PriceSearchRequest lastRequest;
    int idCol = -1;
    int posted = 0;
    // One letter typed: the search as the price-list window of the first price group runs it
    // when its delay ends (its distributors, the pharmacy's point as the quantity column). The
    // window fetches the first page then and the rest only as the grid is scrolled, so the
    // search is timed to its first page: the last row the window fetches for the keystroke.
    const auto search = [&](const QString& text) {
        const qint64 t0 = nowMs();
        QElapsedTimer t;
        t.start();
        double shownMs = 0;
        bool fromIndex = false;
        lastRows = {};
        idCol = -1;
        double commitMs = 0, groupMs = 0, searchMs = 0;   // the keystroke's parts
        TDataPrices::SearchTimes times;
        guarded(QStringLiteral("search"), [&] {
            PriceSearchRequest r;
            r.text = text;
            QElapsedTimer part;
            part.start();
            dm->Tr->commitRetaining();
            commitMs = part.nsecsElapsed() / 1e6;
            part.restart();
            auto ds = dm->OpenQuery(QStringLiteral("SELECT DISTRIB_ID FROM TBL_GROUP_PRICE_CONTENT WHERE GROUP_ID = "
                                                   "(SELECT MIN(GROUP_ID) FROM TBL_GROUP_PRICE_CONTENT) AND INCLUDED = 1"));
            while (ds->next())
                if (!ds->field(0).isNull())
                    r.groupDistribs.push_back(ds->field(0).asInt());
            ds.reset();
            r.pointIds << QString::number(task.storageId);
            r.firstRows = PriceSearchFirstPage;
            groupMs = part.nsecsElapsed() / 1e6;
            part.restart();
            lastRows = prices.SearchPrices(r);
            searchMs = part.nsecsElapsed() / 1e6;
            times = prices.LastSearchTimes();
            lastRequest = r;
            shownMs = t.nsecsElapsed() / 1e6;
            fromIndex = prices.LastSearchFromIndex();
            idCol = int(lastRows.fields.indexOf(QStringLiteral("ID")));
        });
        if (shownMs == 0)
            shownMs = t.nsecsElapsed() / 1e6;   // failed before the rows were in
        out.write(QStringLiteral("search %1 %2 %3 %4 %5")
                      .arg(t0)
                      .arg(shownMs, 0, 'f', 3)
                      .arg(lastRows.rows.size())
                      .arg(fromIndex ? 1 : 0)
                      .arg(t.nsecsElapsed() / 1e6, 0, 'f', 3));
        out.write(QStringLiteral("search-split %1 %2 %3 %4 %5 %6")
                      .arg(t0)
                      .arg(commitMs, 0, 'f', 3)
                      .arg(groupMs, 0, 'f', 3)
                      .arg(searchMs, 0, 'f', 3)
                      .arg(times.statementsMs, 0, 'f', 3)
                      .arg(times.endMs, 0, 'f', 3));
    };
    // The grid scrolled down by one page: the window fetches the next page of the search's
    // pending rows, passing over a page whose rows a rebuild removed meanwhile. False when the
    // search has no rows left.
    const auto scrollPage = [&]() -> bool {
        if (lastRows.pendingIds.empty() || idCol < 0)
            return false;
        const qint64 at = nowMs();
        QElapsedTimer t;
        t.start();
        size_t added = 0;
        guarded(QStringLiteral("scroll"), [&] {
            PriceSearchRows more;
            while (more.rows.empty() && !lastRows.pendingIds.empty()) {
                const size_t count = std::min(lastRows.pendingIds.size(), size_t(PriceSearchFirstPage));
                const std::vector<std::int64_t> ids(lastRows.pendingIds.begin(), lastRows.pendingIds.begin() + std::ptrdiff_t(count));
                lastRows.pendingIds.erase(lastRows.pendingIds.begin(), lastRows.pendingIds.begin() + std::ptrdiff_t(count));
                more = prices.FetchPriceRows(lastRequest, ids);
            }
            if (more.fields != lastRows.fields)
                return;
            added = more.rows.size();
            for (auto& row : more.rows)
                lastRows.rows.push_back(std::move(row));
        });
        out.write(QStringLiteral("page-ms %1 %2 %3").arg(at).arg(t.nsecsElapsed() / 1e6, 0, 'f', 3).arg(added));
        return added > 0;
    };
    // An order quantity on one of this workplace's own offers among the rows found.
    const auto orderQuantity = [&](int quantity) {
        if (idCol < 0)
            return;
        const auto isMine = [&](const auto& row) { return row[size_t(idCol)].asInt64() % task.workplaces == task.index; };
        // The clerk scrolls down page by page to an offer of its own, as far as a clerk would.
        size_t from = 0;
        auto mine = std::find_if(lastRows.rows.begin(), lastRows.rows.end(), isMine);
        for (int page = 0; mine == lastRows.rows.end() && page < kScrolledPages; ++page) {
            from = lastRows.rows.size();
            if (!scrollPage())
                break;
            mine = std::find_if(lastRows.rows.begin() + std::ptrdiff_t(from), lastRows.rows.end(), isMine);
        }
        if (mine == lastRows.rows.end())
            return;
        const auto field = [&](const char* name) {
            const int c = int(lastRows.fields.indexOf(QLatin1String(name)));
            return c < 0 ? kit::fb::Value() : (*mine)[size_t(c)];
        };
        OrderOffer offer;
        offer.id = field("ID").asInt64();
        offer.distribId = field("DISTRIB_ID").isNull() ? 0 : field("DISTRIB_ID").asInt();
        offer.tradeNameId = field("TRADE_NAME_ID").isNull() ? 0 : field("TRADE_NAME_ID").asInt();
        offer.fabrNameId = field("FABR_NAME_ID").isNull() ? 0 : field("FABR_NAME_ID").asInt();
        if (!field("PRICE").isNull())
            offer.price = field("PRICE").asDecimal();
        offer.codeDistrib = field("CODE_DISTRIB").isNull() ? QString() : field("CODE_DISTRIB").asString();
        offer.tradeName = field("TRADE_NAME").isNull() ? QString() : field("TRADE_NAME").asString();
        offer.fabrName = field("FABR_NAME").isNull() ? QString() : field("FABR_NAME").asString();
        const qint64 at = nowMs();
        QElapsedTimer t;
        t.start();
        const bool ok = guarded(QStringLiteral("order"), [&] { orderLines.Store(offer, int(task.storageId), quantity, true); });
        out.write(QStringLiteral("order-ms %1 %2").arg(at).arg(t.nsecsElapsed() / 1e6, 0, 'f', 3));
        int row = orderLines.FindLine(offer.id, int(task.storageId));
        // A row another workplace's update replaced meanwhile: the quantity went on the row that
        // replaces it (same distributor, goods, producer and price), so the line is found there.
        for (int r = 0; ok && row < 0 && r < order.MemZakaz.recordCount(); ++r) {
            const auto& m = order.MemZakaz;
            if (m.value(r, u"POINT_ID").asInt64() == task.storageId && m.value(r, u"DISTRIB_ID").asInt64() == offer.distribId
                && m.value(r, u"TOVAR_ID").asInt64() == offer.tradeNameId && m.value(r, u"FABR_ID").asInt64() == offer.fabrNameId
                && !m.value(r, u"PRICE_ZAKAZ").isNull()
                && m.value(r, u"PRICE_ZAKAZ").asDecimal().withScaleRounded(2) == offer.price.withScaleRounded(2))
                row = r;
        }
        if (ok && row >= 0)
            out.write(QStringLiteral("stored-order %1 %2").arg(order.MemZakaz.value(row, u"ID").asInt64()).arg(quantity));
        else if (ok)
            out.write(QStringLiteral("unhandled order stored but not found %1").arg(offer.id));
    };
    // An outgoing document of one unit of a shared stock line: a sale at the register (the
    // register's pay type) or an outgoing posting (the other one).
    int outgoingCount = 0;
    const auto outgoing = [&](bool sale) {
        if (task.stockLines.isEmpty() || task.payTypes.isEmpty())
            return;
        const int n = outgoingCount++;
        const qint64 stockLine = task.stockLines[(task.index + n) % task.stockLines.size()];
        const int pay = task.payTypes[sale ? 0 : task.payTypes.size() - 1];
        const qint64 at = nowMs();
        QElapsedTimer t;
        t.start();
        int docId = 0;
        const bool ok = guarded(sale ? QStringLiteral("sale") : QStringLiteral("outgoing"), [&] {
            {
                kit::fb::Transaction tr(dm->DBVelmora);
                docId = backoffice::CreateOutgoingDocument(tr, pay, task.storageId, 1);
                tr.commit();
            }
            backoffice::OutgoingDocument doc(dm->DBVelmora, docId);
            doc.Load();
            doc.AddPicked(stockLine, kit::Decimal::fromScaled(1, 0), kit::Decimal::fromScaled(1500, 2));
            doc.Post(task.storageId, [&] { return QStringLiteral("Р-%1-%2").arg(task.index).arg(++posted); });
        });
        out.write(QStringLiteral("%1 %2 %3").arg(sale ? u"sale-ms" : u"post-ms").arg(at).arg(t.nsecsElapsed() / 1e6, 0, 'f', 3));
        if (ok)
            out.write(QStringLiteral("posted-out %1 %2 1").arg(docId).arg(stockLine));
    };
    // An incoming invoice of one line posted.
    const auto incoming = [&] {
        const qint64 at = nowMs();
        QElapsedTimer t;
        t.start();
        int docId = 0;
        const bool ok = guarded(QStringLiteral("incoming"), [&] {
            backoffice::InvoiceDocumentHooks hooks;
            hooks.nextInvoiceNumber = [&] { return QStringLiteral("П-%1-%2").arg(task.index).arg(++posted); };
            hooks.userId = [] { return 1; };
            hooks.reserveServerIds = [&] { platform.ReserveServerIds(); };
            backoffice::InvoiceDocument doc(dm->DBVelmora, hooks);
            doc.Open(0);
            docId = doc.id();
            const int row = doc.AddLine(task.tradeNameId);
            doc.lines().setValue(row, u"QNT", kit::Decimal::fromScaled(5, 0));
            doc.lines().setValue(row, u"PRICE_DISTR", kit::Decimal::fromScaled(1000, 2));
            doc.lines().setValue(row, u"PRICE_ROZN", kit::Decimal::fromScaled(1250, 2));
            doc.PostLine(row);
            doc.Post();
        });
        out.write(QStringLiteral("post-ms %1 %2").arg(at).arg(t.nsecsElapsed() / 1e6, 0, 'f', 3));
        if (ok)
            out.write(QStringLiteral("posted-in %1").arg(docId));
    };
    // Reports: the stock totals and the month's document list.
    const auto report = [&](bool incomingList) {
        guarded(QStringLiteral("report"), [&] {
            kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
            backoffice::ReadStockTotals(tr, task.storageId);
            backoffice::DocListFilter f;
            f.from = QDate::currentDate().addDays(-31);
            f.to = QDate::currentDate();
            f.incoming = incomingList;
            auto ds = backoffice::OpenDocumentList(tr, f);
            while (ds->next()) {
            }
            ds->close();
            tr.commit();
        });
    };

    // The clerks' first postings and sales are spread over their periods, so that they do not
    // all come at once.
    const auto spread = [&](int every) {
        return startAt + qint64(every) * (task.index + 1) / (task.workplaces + 1);
    };
    qint64 nextPost = spread(task.postEveryMs), nextSale = spread(task.saleEveryMs);
    int incomingTurn = 0;
    // Clerks do not all press a key in the same millisecond.
    idle((task.index * 7919) % (std::max(task.letterDelayMs, 100) + 1));
    for (int word = 0; !finished(); ++word) {
        if (updateDue())
            runUpdate();
        // A posting or a sale that is due comes between two names; the next one is a period
        // later (a clerk held up does not catch up), and a name is typed every time.
        if (task.postEveryMs > 0 && nowMs() >= nextPost) {
            if (incomingTurn++ % 2 == 0)
                incoming();
            else
                outgoing(false);
            nextPost = nowMs() + task.postEveryMs;
        }
        if (task.saleEveryMs > 0 && nowMs() >= nextSale) {
            outgoing(true);
            nextSale = nowMs() + task.saleEveryMs;
        }
        const QString name = TypedNames()[(task.index * 7 + word) % TypedNames().size()];
        for (int n = 1; n <= std::min<int>(task.letters, int(name.size())) && !finished() && !updateDue(); ++n) {
            idle(task.letterDelayMs);
            search(name.left(n));
        }
        if (updateDue() || finished())
            continue;
        idle(task.readMs);
        orderQuantity(1 + word % 9);
        if (word % 5 == 4)   // the current order opened
            guarded(QStringLiteral("current-order"), [&] { order.LoadOrder(0, true); });
        if (word % 10 == 9)
            report(word % 20 == 9);
    }
    if (!updated)
        runUpdate();
    const core::LockConflictCounts& c = core::lockConflictCounts();
    out.write(QStringLiteral("conflicts %1 %2 %3").arg(c.met.load()).arg(c.retried.load()).arg(c.told.load()));
    out.write(QStringLiteral("done"));
    return 0;
}

// --- the office's side -----------------------------------------------------------------------------

// What the clerks did in one phase of the office's day, in milliseconds: every letter's search
// to the last row the window fetches for it (its first page; and to the page shown), further
// pages fetched as the clerk scrolls, order quantities, postings, sales.
struct PhaseFigures {
    std::vector<double> search, searchFirstPage, order, post, sale;
    std::vector<double> page;   // a further page fetched as the grid is scrolled
    // A search's parts: the window's commit of its long transaction, its query of the group's
    // distributors, and TDataPrices::SearchPrices (the index, the fetch, its transaction's end),
    // of which its statements and its transaction's end.
    std::vector<double> searchCommit, searchGroup, searchCall, searchStatements, searchEnd;
    qint64 from = 0, to = 0;   // the first and the last action's time
    void seen(qint64 at)
    {
        from = from == 0 ? at : std::min(from, at);
        to = std::max(to, at);
    }
};

struct Figures {
    std::vector<double> searchDuring, searchOutside, orderMs, postMs;
    // Before the update, during it, after it.
    PhaseFigures phases[3];
    static const char* phaseName(int i) { return i == 0 ? "before the update" : i == 1 ? "during the update" : "after the update"; }
    // The program's work between a clerk's commands that took over 50 ms: another workplace's
    // rebuild taken in (its published index and prices), as the window would between keystrokes.
    std::vector<double> eventsMs;
    double updateAloneMs = 0, updateLoadedMs = 0;
    long conflicts = 0, retried = 0, told = 0, refused = 0;
    long searchByStatement = 0;
    qint64 mostRowsAtKeystroke = 0;   // the most rows one keystroke fetched: the window fetches a page   // searches the name index could not answer (rows rebuilt since it was read)
    QStringList unhandled;   // engine texts that reached a clerk, failed workplaces
    QStringList lost;        // stored per the clerk, missing in the database
    QStringList invariants;  // stock and generator violations after the run
    QStringList updateUnfinished;   // an update stopped at its cap: its time is a lower bound
    int workplacesDone = 0;

    static double percentile(std::vector<double> v, double p)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
        return v[i];
    }
    double updateRatio() const { return updateAloneMs > 0 ? updateLoadedMs / updateAloneMs : 0; }
    // One line a phase: its length and each kind of action with its count.
    QString phaseSummary(int i) const
    {
        const PhaseFigures& p = phases[i];
        return QStringLiteral("%1 (%2 s): %3 searches to the last row fetched p50/p95/p99 %4/%5/%6 ms (first page p95 %7 ms); "
                              "%14 pages scrolled p95 %15 ms; "
                              "%8 order quantities p95 %9 ms; %10 postings p95 %11 ms; %12 sales p95 %13 ms")
            .arg(QLatin1String(phaseName(i)))
            .arg(double(p.to - p.from) / 1000.0, 0, 'f', 0)
            .arg(p.search.size())
            .arg(percentile(p.search, 50), 0, 'f', 1).arg(percentile(p.search, 95), 0, 'f', 1)
            .arg(percentile(p.search, 99), 0, 'f', 1).arg(percentile(p.searchFirstPage, 95), 0, 'f', 1)
            .arg(p.order.size()).arg(percentile(p.order, 95), 0, 'f', 1)
            .arg(p.post.size()).arg(percentile(p.post, 95), 0, 'f', 1)
            .arg(p.sale.size()).arg(percentile(p.sale, 95), 0, 'f', 1)
            .arg(p.page.size()).arg(percentile(p.page, 95), 0, 'f', 1);
    }
    // Where a phase's searches spent their time.
    QString searchSplit(int i) const
    {
        const PhaseFigures& p = phases[i];
        return QStringLiteral("%1: search parts p50/p95/p99 ms: the window's commit %2/%3/%4, the group's distributors "
                              "%5/%6/%7, SearchPrices %8/%9/%10 (its statements %11/%12/%13, its end %14/%15/%16)")
            .arg(QLatin1String(phaseName(i)))
            .arg(percentile(p.searchCommit, 50), 0, 'f', 1).arg(percentile(p.searchCommit, 95), 0, 'f', 1)
            .arg(percentile(p.searchCommit, 99), 0, 'f', 1)
            .arg(percentile(p.searchGroup, 50), 0, 'f', 1).arg(percentile(p.searchGroup, 95), 0, 'f', 1)
            .arg(percentile(p.searchGroup, 99), 0, 'f', 1)
            .arg(percentile(p.searchCall, 50), 0, 'f', 1).arg(percentile(p.searchCall, 95), 0, 'f', 1)
            .arg(percentile(p.searchCall, 99), 0, 'f', 1)
            .arg(percentile(p.searchStatements, 50), 0, 'f', 1).arg(percentile(p.searchStatements, 95), 0, 'f', 1)
            .arg(percentile(p.searchStatements, 99), 0, 'f', 1)
            .arg(percentile(p.searchEnd, 50), 0, 'f', 1).arg(percentile(p.searchEnd, 95), 0, 'f', 1)
            .arg(percentile(p.searchEnd, 99), 0, 'f', 1);
    }
    bool updateEnded() const { return updateUnfinished.isEmpty(); }
    QString summary() const
    {
        return QStringLiteral("workplaces done %1; search p50/p95/p99 during the update %2/%3/%4 ms (%5), outside "
                              "%6/%7/%8 ms (%9), %22 by the statement alone; order p95 %10 ms; posting p95 %11 ms; update alone %12 ms, under "
                              "load %13 ms, ratio %14; conflicts %15 (retried %16, told %17); refusals %18; "
                              "unhandled %19; lost %20; invariants %21; between commands over 50 ms %23 times, "
                              "p95 %24 ms, longest %25 ms")
            .arg(workplacesDone)
            .arg(percentile(searchDuring, 50), 0, 'f', 1).arg(percentile(searchDuring, 95), 0, 'f', 1)
            .arg(percentile(searchDuring, 99), 0, 'f', 1).arg(searchDuring.size())
            .arg(percentile(searchOutside, 50), 0, 'f', 1).arg(percentile(searchOutside, 95), 0, 'f', 1)
            .arg(percentile(searchOutside, 99), 0, 'f', 1).arg(searchOutside.size())
            .arg(percentile(orderMs, 95), 0, 'f', 1).arg(percentile(postMs, 95), 0, 'f', 1)
            .arg(updateAloneMs, 0, 'f', 0).arg(updateLoadedMs, 0, 'f', 0).arg(updateRatio(), 0, 'f', 2)
            .arg(conflicts).arg(retried).arg(told).arg(refused)
            .arg(unhandled.size()).arg(lost.size()).arg(invariants.size()).arg(searchByStatement)
            .arg(eventsMs.size()).arg(percentile(eventsMs, 95), 0, 'f', 0).arg(percentile(eventsMs, 100), 0, 'f', 0)
            + (updateEnded() ? QString() : QStringLiteral(" (") + updateUnfinished.join(QStringLiteral("; ")) + QStringLiteral(": the ratio is a lower bound)"));
    }
};

class Office {
public:
    // `self` re-runs this program as a workplace: the arguments and the environment that make it
    // run RunWorkplace on the task file given.
    using WorkplaceCommand = std::function<void(QProcess& p, const QString& taskFile)>;

    Office(const Plan& plan, const QString& folder, WorkplaceCommand self)
        : m_plan(plan), m_folder(folder), m_self(std::move(self))
    {
    }

    // Database and simulator folder, made through the program's own paths. Returns an error
    // text, empty when ready.
    QString Prepare()
    {
        QElapsedTimer clock;
        clock.start();
        auto phase = [&clock](const char* what) {
            std::fprintf(stderr, "chain office: %s at %.1f s\n", what, double(clock.elapsed()) / 1000.0);
        };
        if (m_plan.prepareEmbedded) {
            m_dataDir = m_folder + QStringLiteral("/data");
            QDir().mkpath(m_dataDir);
        } else {
            UseChainServerSettings();
            auto& server = fbtest::Server::instance();
            m_dataDir = server.dataDir() + QStringLiteral("/chain-%1").arg(::getpid());
            QDir().mkpath(m_dataDir);
            server.handOver(m_dataDir);
        }
        m_simDir = m_folder + QStringLiteral("/sim");
        sample_data::Options o = options();
        QString error;
        if (!sample_data::WriteSimulatorFolder(m_simDir, o, &error))
            return error;
        // Reserved chain-wide ids for new invoices: one server hands out distinct blocks.
        {
            QFile routes(m_simDir + QStringLiteral("/routes.txt"));
            if (!routes.open(QIODevice::Append))
                return QStringLiteral("cannot extend the simulator's routes");
            routes.write("/client_scripts/version12/get_data_new.php  get_client_id  200  serverids  1000000\n");
        }
        if (!m_sim.start())
            return QStringLiteral("the simulator does not start");
        if (!m_sim.loadRoutes(m_simDir, &error))
            return error;
        m_sim.route(QStringLiteral("/client_scripts/version12/start_connection.php"), platform_sim::Reply::text(QStringLiteral("OK")));
        m_sim.route(QStringLiteral("/get_host.php"), platform_sim::Reply::text(m_sim.hostPort()));
        m_sim.route(QStringLiteral("/client_scripts/version12/get_conf_spr.php"), QStringLiteral("region_info"),
                    platform_sim::Reply::text(QStringLiteral("phone=+7 000 000-00-00\r\naddr=Офис")));
        const QString master = m_dataDir + QStringLiteral("/master.fdb");
        CommandLineList cmd{QStringList{}};
        TDM dm(cmd, m_folder);
        core::DatabaseService service(dm);
        QStringList failures;
        const QString masterDsn = m_plan.prepareEmbedded ? master : fbtest::Server::instance().dsn(master);
        if (!service.createDatabase(ServerValues(masterDsn), [&](const QString& t) { failures << t; }))
            return QStringLiteral("creation failed: ") + failures.join(u'\n');
        if (!m_plan.forcedWrites)
            kit::fb::setForcedWrites({masterDsn, QStringLiteral("SYSDBA"), QString::fromLatin1(fbtest::kServerPassword)}, false);
        dm.UserID = 1;
        phase("created");
        if (m_plan.demoBackOffice) {
            sample_data::FillDemoDatabase(dm.DBVelmora, o);
        } else {
            sample_data::FillNameDictionaries(dm.DBVelmora, o);
            dm.ExecSQL(QStringLiteral("UPDATE TBL_TORG_POINTS SET DEFAULT_STORAGE = 1 WHERE ID = 1"));
        }
        phase("back office filled");
        dm.Tr->commitRetaining();
        dm.DefaultStorageID = 1;
        TCurrentOrder order(dm);
        TDataPrices prices(dm, order);
        // VELMORA_CHAIN_VERBOSE: every progress line of the first update with its time, to see
        // which step takes it.
        const bool verbose = qEnvironmentVariableIsSet("VELMORA_CHAIN_VERBOSE");
        PlatformLink platform(dm, prices, m_sim.hostPort(), [&clock, verbose](const QString& line) {
            if (verbose)
                std::fprintf(stderr, "  %.1f s %s\n", double(clock.elapsed()) / 1000.0, line.toUtf8().constData());
        });
        const qint64 updateStart = clock.elapsed();
        try {
            platform.FullUpdate();
        } catch (const std::exception& e) {
            return QStringLiteral("the first update failed: ") + QString::fromUtf8(e.what());
        }
        m_firstUpdateMs = double(clock.elapsed() - updateStart);
        m_offers = dm.QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")).asInt64();
        phase("offers loaded");
        // The shared stock: one posted invoice whose lines every workplace takes from.
        try {
            backoffice::InvoiceDocumentHooks hooks;
            hooks.nextInvoiceNumber = [] { return QStringLiteral("СКЛАД-1"); };
            hooks.userId = [] { return 1; };
            hooks.reserveServerIds = [&] { platform.ReserveServerIds(); };
            backoffice::InvoiceDocument doc(dm.DBVelmora, hooks);
            doc.Open(0);
            for (int i = 0; i < m_plan.sharedStockLines; ++i) {
                const int row = doc.AddLine(i + 1);
                doc.lines().setValue(row, u"QNT", kit::Decimal::fromScaled(100000, 0));
                doc.lines().setValue(row, u"PRICE_DISTR", kit::Decimal::fromScaled(1000, 2));
                doc.lines().setValue(row, u"PRICE_ROZN", kit::Decimal::fromScaled(1500, 2));
                doc.PostLine(row);
            }
            doc.Post();
            m_stockDoc = doc.id();
        } catch (const std::exception& e) {
            return QStringLiteral("the shared stock failed: ") + QString::fromUtf8(e.what());
        }
        dm.Tr->commitRetaining();
        auto ds = dm.OpenQuery(QStringLiteral("SELECT ID FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :D ORDER BY ID"), true,
                               {{QStringLiteral("D"), m_stockDoc}});
        while (ds->next())
            m_stockLines << ds->field(0).asInt64();
        ds.reset();
        // The register's pay type for sales, then one without the register for outgoing postings.
        for (const char* sql : {"SELECT FIRST 1 ID FROM TBL_TYPES_PAY WHERE USE_KKM = 1 ORDER BY ID",
                                "SELECT FIRST 1 ID FROM TBL_TYPES_PAY WHERE COALESCE(USE_KKM, 0) = 0 ORDER BY ID"}) {
            auto pays = dm.OpenQuery(QString::fromLatin1(sql), true);
            if (pays->next())
                m_payTypes << pays->field(0).asInt();
        }
        dm.disconnect();

        // The lists the mid-run update brings: new files for some distributors.
        const std::vector<sample_data::Distributor> ds2 = sample_data::MakeDistributors(o);
        QStringList conf = sample_data::ConfigLines(ds2);
        for (int i = 0; i < m_plan.changedLists && i < int(ds2.size()); ++i) {
            const sample_data::Distributor& d = ds2[size_t(i)];
            const QString name = d.priceName + QStringLiteral("_2");
            QFile f(m_simDir + QStringLiteral("/prices/") + d.code + u'/' + name + QStringLiteral(".txt"));
            QFile::remove(m_simDir + QStringLiteral("/prices/") + d.code + u'/' + d.priceName + QStringLiteral(".txt"));
            if (!f.open(QIODevice::WriteOnly))
                return QStringLiteral("cannot write ") + f.fileName();
            f.write(sample_data::PriceFileBytes(o, d, o.linesPerList, 1));
            conf.replaceInStrings(QStringLiteral("p%1=%2").arg(d.code, d.priceName), QStringLiteral("p%1=%2").arg(d.code, name));
        }
        m_sim.route(QStringLiteral("/client_scripts/version12/get_conf_spr.php"), QStringLiteral("conf"),
                    platform_sim::Reply::text(conf.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
        return {};
    }

    qint64 offers() const { return m_offers; }
    // The first full update's time (the database new, every list and reference loaded).
    double firstUpdateMs() const { return m_firstUpdateMs; }

    // The update alone on one copy, then every workplace with the update on another; then the
    // database is checked.
    Figures Run()
    {
        Figures f;
        auto& server = fbtest::Server::instance();
        if (m_plan.measureUpdateAlone) {
            const QString alone = copyMaster(QStringLiteral("alone"));
            WorkplaceTask t = task(server.dsn(alone), 0);
            t.result = m_folder + QStringLiteral("/alone.txt");
            t.clerk = 0;
            t.updateAfterMs = 0;
            const QStringList lines = runAll({t});
            collect(lines, f, true);
        }
        const QString loaded = copyMaster(QStringLiteral("loaded"));
        std::vector<WorkplaceTask> tasks;
        for (int i = 0; i < m_plan.workplaces; ++i) {
            WorkplaceTask t = task(server.dsn(loaded), i);
            t.updateDone = m_folder + QStringLiteral("/update-done");
            if (i == 0)
                t.updateAfterMs = m_plan.quietMs;
            tasks.push_back(t);
        }
        collect(runAll(tasks), f, false);
        check(server.dsn(loaded), f);
        return f;
    }

private:
    sample_data::Options options() const
    {
        sample_data::Options o;
        o.distributors = m_plan.distributors;
        o.linesPerList = m_plan.linesPerList;
        o.tradeNames = std::max(300, m_plan.distributors * m_plan.linesPerList / 170);
        o.producers = 400;
        o.brakRecords = 200;
        o.brakWithdrawals = 10;
        o.brakAdditions = 30;
        o.refusals = 8;
        o.cataloguePacket = 500;
        return o;
    }

    QString copyMaster(const QString& name)
    {
        const QString path = m_dataDir + u'/' + name + QStringLiteral(".fdb");
        QFile::remove(path);
        QFile::copy(m_dataDir + QStringLiteral("/master.fdb"), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        fbtest::Server::instance().handOver(path);
        return path;
    }

    WorkplaceTask task(const QString& dsn, int index) const
    {
        WorkplaceTask t;
        t.dsn = dsn;
        t.result = m_folder + QStringLiteral("/wp%1.txt").arg(index);
        t.go = m_folder + QStringLiteral("/go");
        t.host = m_sim.hostPort();
        t.index = index;
        t.workplaces = m_plan.workplaces;
        t.quietMs = m_plan.quietMs;
        t.updateCapSeconds = m_plan.updateCapSeconds;
        t.letterDelayMs = m_plan.letterDelayMs;
        t.letters = m_plan.letters;
        t.readMs = m_plan.readMs;
        t.postEveryMs = m_plan.postEveryMs;
        t.saleEveryMs = m_plan.saleEveryMs;
        t.stockLines = m_stockLines;
        t.payTypes = m_payTypes;
        t.storageId = 1;
        t.tradeNameId = 1;
        return t;
    }

    // Starts every workplace, waits for all (killing any that outlives its caps by two minutes)
    // and returns their result lines, each prefixed by "<index> ". An updater ended so is told
    // as "update-unfinished <ms>"; any other workplace that had to be ended is unhandled.
    QStringList runAll(const std::vector<WorkplaceTask>& tasks)
    {
        const QString go = m_folder + QStringLiteral("/go");
        QFile::remove(go);
        std::vector<std::unique_ptr<QProcess>> procs;
        for (const WorkplaceTask& t : tasks) {
            QFile::remove(t.result + QStringLiteral(".ready"));
            const QString file = m_folder + QStringLiteral("/task%1.txt").arg(t.index);
            QFile f(file);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(t.text().toUtf8());
            f.close();
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->setStandardOutputFile(QProcess::nullDevice());
            m_self(*p, file);
            procs.push_back(std::move(p));
        }
        // The start once every workplace is ready (or has ended), so that the quiet phase before
        // the update is as long as planned however long the workplaces took to get ready.
        for (const qint64 giveUp = nowMs() + 600000; nowMs() < giveUp;) {
            bool all = true;
            for (size_t i = 0; i < procs.size() && all; ++i)
                all = QFileInfo::exists(tasks[i].result + QStringLiteral(".ready"))
                      || procs[i]->state() == QProcess::NotRunning;
            if (all)
                break;
            procs.front()->waitForFinished(20);
        }
        {
            QFile mark(go + QStringLiteral(".part"));
            mark.open(QIODevice::WriteOnly);
            mark.write(QByteArray::number(nowMs() + 300));
            mark.close();
            QFile::rename(mark.fileName(), go);
        }
        const qint64 deadline = nowMs() + qint64(m_plan.updateCapSeconds + 120) * 1000 + 2 * qint64(m_plan.quietMs);
        QStringList lines;
        for (size_t i = 0; i < procs.size(); ++i) {
            QProcess& p = *procs[i];
            if (!p.waitForFinished(int(std::max<qint64>(1000, deadline - nowMs())))) {
                p.kill();
                p.waitForFinished(5000);
                if (tasks[i].updateAfterMs >= 0)
                    lines << QStringLiteral("%1 update-unfinished %2").arg(tasks[i].index).arg(nowMs());
                else
                    lines << QStringLiteral("%1 unhandled workplace did not end in time").arg(tasks[i].index);
            } else if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                lines << QStringLiteral("%1 unhandled workplace ended with %2").arg(tasks[i].index).arg(p.exitCode());
            }
            QFile r(tasks[i].result);
            if (r.open(QIODevice::ReadOnly))
                for (const QString& l : QString::fromUtf8(r.readAll()).split(u'\n', Qt::SkipEmptyParts))
                    lines << QStringLiteral("%1 %2").arg(tasks[i].index).arg(l);
        }
        return lines;
    }

    void collect(const QStringList& lines, Figures& f, bool alone)
    {
        qint64 updBegin = 0, updEnd = 0;
        for (const QString& l : lines) {
            const QStringList w = l.split(u' ');
            if (w.value(1) == u"update-begin")
                updBegin = w.value(2).toLongLong();
            if (w.value(1) == u"update") {
                updBegin = w.value(2).toLongLong();
                updEnd = w.value(3).toLongLong();
                (alone ? f.updateAloneMs : f.updateLoadedMs) = double(updEnd - updBegin);
            }
        }
        for (const QString& l : lines) {
            const QStringList w = l.split(u' ');
            if (w.value(1) == u"update-unfinished" && updBegin && !updEnd) {
                // What is known: the update took at least this long.
                const double ms = double(w.value(2).toLongLong() - updBegin);
                (alone ? f.updateAloneMs : f.updateLoadedMs) = ms;
                f.updateUnfinished << QStringLiteral("the update %1 did not end in %2 s and was stopped")
                                          .arg(alone ? u"alone" : u"under load")
                                          .arg(ms / 1000, 0, 'f', 0);
            }
        }
        if (updBegin && !updEnd)
            updEnd = std::numeric_limits<qint64>::max();
        const auto phase = [&](qint64 at) -> PhaseFigures& {
            return f.phases[!updBegin || at < updBegin ? 0 : at <= updEnd ? 1 : 2];
        };
        for (const QString& l : lines) {
            const QStringList w = l.split(u' ');
            const QString kind = w.value(1);
            const qint64 at = w.value(2).toLongLong();
            if (kind == u"search") {
                // The time to the last row fetched: what the clerk waits for.
                const double ms = w.value(6).toDouble();
                (updBegin && at >= updBegin && at <= updEnd ? f.searchDuring : f.searchOutside).push_back(ms);
                phase(at).search.push_back(ms);
                phase(at).searchFirstPage.push_back(w.value(3).toDouble());
                phase(at).seen(at);
                if (w.value(5) == u"0")
                    ++f.searchByStatement;
                f.mostRowsAtKeystroke = std::max(f.mostRowsAtKeystroke, w.value(4).toLongLong());
            } else if (kind == u"search-split") {
                phase(at).searchCommit.push_back(w.value(3).toDouble());
                phase(at).searchGroup.push_back(w.value(4).toDouble());
                phase(at).searchCall.push_back(w.value(5).toDouble());
                phase(at).searchStatements.push_back(w.value(6).toDouble());
                phase(at).searchEnd.push_back(w.value(7).toDouble());
            } else if (kind == u"events-ms") {
                f.eventsMs.push_back(w.value(3).toDouble());
            } else if (kind == u"page-ms") {
                phase(at).page.push_back(w.value(3).toDouble());
                phase(at).seen(at);
            } else if (kind == u"order-ms") {
                f.orderMs.push_back(w.value(3).toDouble());
                phase(at).order.push_back(w.value(3).toDouble());
                phase(at).seen(at);
            } else if (kind == u"post-ms") {
                f.postMs.push_back(w.value(3).toDouble());
                phase(at).post.push_back(w.value(3).toDouble());
                phase(at).seen(at);
            } else if (kind == u"sale-ms") {
                f.postMs.push_back(w.value(3).toDouble());
                phase(at).sale.push_back(w.value(3).toDouble());
                phase(at).seen(at);
            } else if (kind == u"conflicts") {
                f.conflicts += w.value(2).toLong();
                f.retried += w.value(3).toLong();
                f.told += w.value(4).toLong();
            } else if (kind == u"unhandled" || kind == u"fatal") {
                f.unhandled << l;
            } else if (kind == u"refused") {
                ++f.refused;
            } else if (kind == u"done" && !alone) {
                ++f.workplacesDone;
            } else if (kind == u"stored-order") {
                m_orders[w.value(2).toLongLong()] = w.value(3).toInt();
            } else if (kind == u"lost-shown") {
                m_lostShown.insert(w.value(2).toLongLong());
            } else if (kind == u"posted-out") {
                m_out.push_back({w.value(2).toLongLong(), w.value(3).toLongLong()});
            } else if (kind == u"posted-in") {
                m_in.push_back(w.value(2).toLongLong());
            }
        }
    }

    // What every workplace was told was stored is in the database, and the stock holds.
    void check(const QString& dsn, Figures& f)
    {
        kit::fb::Database db;
        db.attach({dsn, QStringLiteral("SYSDBA"), QString::fromLatin1(fbtest::kServerPassword)});
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        for (const auto& [id, quantity] : m_orders) {
            if (m_lostShown.count(id))
                continue;
            const qint64 n = kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID AND "
                                                                    "ZAKAZ_ID = 0 AND COUNT_ZAKAZ = :Q"),
                                                 {{QStringLiteral("ID"), id}, {QStringLiteral("Q"), quantity}})
                                 .asInt64();
            if (n != 1)
                f.lost << QStringLiteral("order line %1 (%2)").arg(id).arg(quantity);
        }
        for (const auto& [doc, line] : m_out) {
            const qint64 n = kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK C JOIN TBL_CHECK_LINES L ON "
                                                                    "L.CHECK_ID = C.ID WHERE C.ID = :ID AND C.STATE_CHECK = 3 AND "
                                                                    "L.PRIHOD_DOC_TOVAR = :L AND L.QNT_SALE = 1"),
                                                 {{QStringLiteral("ID"), doc}, {QStringLiteral("L"), line}})
                                 .asInt64();
            if (n != 1)
                f.lost << QStringLiteral("outgoing %1").arg(doc);
        }
        for (qint64 doc : m_in) {
            const qint64 n = kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE ID = :ID AND "
                                                                    "STATUS_NAKLAD = 3"),
                                                 {{QStringLiteral("ID"), doc}})
                                 .asInt64();
            if (n != 1)
                f.lost << QStringLiteral("incoming %1").arg(doc);
        }
        f.invariants << dbtest::stockViolations(tr) << dbtest::generatorsBehindIds(tr);
        m_checkedOrders = int(m_orders.size());
        m_checkedPostings = int(m_out.size() + m_in.size());
        tr.commit();
        db.detach();
    }

public:
    int checkedOrders() const { return m_checkedOrders; }
    int checkedPostings() const { return m_checkedPostings; }

private:
    Plan m_plan;
    QString m_folder;
    WorkplaceCommand m_self;
    QString m_dataDir, m_simDir;
    platform_sim::Simulator m_sim;
    qint64 m_offers = 0;
    double m_firstUpdateMs = 0;
    int m_stockDoc = 0;
    QList<qint64> m_stockLines;
    QList<int> m_payTypes;
    std::map<qint64, int> m_orders;
    std::set<qint64> m_lostShown;
    std::vector<std::pair<qint64, qint64>> m_out;
    std::vector<qint64> m_in;
    int m_checkedOrders = 0, m_checkedPostings = 0;
};

}  // namespace chain
