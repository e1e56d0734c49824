// The price data module: the consolidated price rows (TBL_PRICE_CROSS), the in-memory price
// index of (price-line id, price in kopecks) pairs, the current-order view with one quantity
// column per trading point, the offer statistics of one goods item and small shared lists.
#pragma once

#include "core/ProgressSink.h"
#include "kit/fb/database.h"
#include "kit/fb/value.h"
#include "ordering/BackgroundFree.h"
#include "ordering/PriceNameIndex.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class TDM;
class TCurrentOrder;

namespace kit::fb {
class EventListener;
class Transaction;
}

// Posted in the transaction of every rebuild of the consolidated price rows (with a new
// TBL_PRICE_CROSS_STATE.VERSION), so that every workplace on the database reads its name
// index again.
inline const QString PriceCrossChangedEvent = QStringLiteral("PRICE_CROSS_CHANGED");

// The distributors whose consolidated rows the rebuilds after version `from` replaced, up to the
// rows' version now (put in *to): nullopt when that is not known (a rebuild that checked every
// row, or one an older program made, which left no record), so the rows must be read whole.
std::optional<std::vector<int>> PriceCrossChangesSince(kit::fb::Transaction& tr, std::int64_t from, std::int64_t* to);
// Takes into `index` the search index the last rebuild of the rows published with them, when it
// is of the rows' version now; false (`index` left as it was) when there is none.
bool TakePublishedNameIndex(kit::fb::Transaction& tr, PriceNameIndex& index);

// Statistics of the offers of one goods item across the distributors.
struct OfferStatistics {
    double MIN_PRICE = 0;
    double MAX_PRICE = 0;
    double PriceSum = 0;
    int COUNT_IN_PRICE = 0;
    int COUNT_MIN_PRICE = 0;
    int COUNT_MAX_PRICE = 0;
    int MIN_DISTRIB = 0;
    int MAX_DISTRIB = 0;
    // PriceSum / COUNT_IN_PRICE, 0 when nothing was counted.
    double AVG_PRICE() const { return COUNT_IN_PRICE > 0 ? PriceSum / COUNT_IN_PRICE : 0.0; }
};

// One offer found for the statistics: the price line and its distributor's platform id.
struct OfferRef {
    std::int64_t id = 0;
    int serverDistribId = 0;
    int distribId = 0;
};

// The statistics over the offers, with each offer's price (in kopecks) taken from priceOf;
// offers priced 0 (missing from the price index) are not counted, the first one included.
OfferStatistics ComputeOfferStatistics(const std::vector<OfferRef>& offers,
                                       const std::function<std::int32_t(std::int64_t id)>& priceOf);

// The retail-price text: truncate(P * (1 + m / 100) * 10) / 10 with two places; m is the
// markup text (not a number counts as 0). 12345 kopecks and "20" give "148.10".
QString RetailPriceText(std::int32_t kopecks, const QString& markupText);

struct DistribListRow {
    std::int64_t ID = 0;
    QString NAME_DISTRIB;
};

struct PointListRow {
    std::int64_t ID = 0;
    QString NAME_POINT, ADDRESS_POINT;
    int VISIBLE_POINT = 0, ACTIVE_POINT = 0;
};

// The rows of the current-order view.
struct PricesDataView {
    QStringList fields;
    std::vector<std::vector<kit::fb::Value>> rows;
    std::vector<int> pointIds;   // the point id of each "ZAKAZ_<id>" column, in column order
    int tag = 1;
    const kit::fb::Value& value(int row, QStringView field) const;
};

// Signals the taking in of a name index of other rows (see TDataPrices::NameIndexNotice).
class PriceNameIndexNotice : public QObject {
    Q_OBJECT
signals:
    void taken();
};

class TDataPrices {
public:
    // Statement texts, for the benchmark's comparison and for reading.
    static QString MakePriceSql();

    TDataPrices(TDM& dm, TCurrentOrder& order, ProgressSink progress = {});
    ~TDataPrices();   // waits for a name index read still running
    TDataPrices(const TDataPrices&) = delete;
    TDataPrices& operator=(const TDataPrices&) = delete;

    // Brings TBL_PRICE_CROSS up to date in one database-side block (deletes the rows of vanished
    // offers and catalogue entries, inserts the missing ones) whose result rows, one per 300
    // inserted rows and one for the last, drive the progress; then commits, rebuilds the price
    // index and the name index and reloads the current order with reconciliation.
    // With changedDistribs (an import that knows which distributors' lists it replaced or
    // withdrew) only those distributors' rows are deleted and inserted; the other rows are
    // left as they are. Without it every row is checked (a full reload).
    void MakePriceCross(const std::optional<std::vector<int>>& changedDistribs = std::nullopt);
    static QString MakePriceSqlFor(const std::vector<int>& distribIds);

    // The search index of the names of the consolidated rows; built at start-up and after
    // every rebuild of the rows.
    void RebuildNameIndex();
    // Reads the name index in a thread of its own, on an attachment of its own, so that neither
    // the main window nor a rebuild of the rows waits for a read of the consolidated rows;
    // searches run their statement alone until it is in (same rows). The result is taken on the
    // GUI thread by the event loop, unless the index was rebuilt meanwhile from newer rows. A
    // failed read falls back to RebuildNameIndex, whose error the user sees. Does nothing while
    // a read runs.
    // The index is taken from the file kept beside the program (NameIndexFile) when that was
    // saved at the rows' present stamp; else it is read from the rows and the file written anew.
    void StartNameIndexRead();
    // The file the name index is kept in between runs; empty: none is kept.
    QString NameIndexFile() const;
    bool NameIndexReading() const { return m_nameReading; }
    // Waits for a running read and takes its result now (for callers that need the index at once).
    void FinishNameIndexRead();
    // Listens for PriceCrossChangedEvent: when another workplace rebuilt the rows, the index it
    // published is taken in the background (the rows are read again when it published none;
    // searches run their statement alone until that is in).
    void FollowPriceChanges();
    // The listener has its registration confirmed: every change from now on is reported.
    bool FollowingPriceChanges() const;
    // What the event does: starts a read in the background that takes the index the rebuild
    // published and the new prices (after the running read, if any, is in).
    void PriceCrossChanged();
    const PriceNameIndex& NameIndex() const { return m_names; }
    // The rows of a price-list search (see PriceNameIndex::search). When the rows' version is no
    // longer the index's (another workplace rebuilt them), the statement runs alone and the
    // index is read again.
    PriceSearchRows SearchPrices(const PriceSearchRequest& request);
    // Whether the last search was answered by the name index (false: by its statement alone).
    bool LastSearchFromIndex() const { return m_lastSearchFromIndex; }
    // Whether the last search was answered by an index older than the rows (another workplace
    // rebuilt them and the new index is still being taken in): it lacks their new rows.
    bool LastSearchOutdated() const { return m_lastSearchOutdated; }
    // Where the last search spent its time, in milliseconds (for benchmarks): its statements
    // (the version check, the index's fetches, the statement alone) and its transaction's end.
    struct SearchTimes {
        double statementsMs = 0;
        double endMs = 0;
        int statements = 0;
    };
    SearchTimes LastSearchTimes() const { return m_lastSearchTimes; }
    // The last statement a search ran, kept prepared for the next one of the same text.
    struct PreparedSearch {
        std::unique_ptr<kit::fb::Statement> statement;
        QStringList names;        // the BuiltQuery's parameter names, in its order
        std::vector<int> places;  // the statement's place of each
    };
    // Tells on the GUI thread that a read taken in replaced the name index with one of other
    // rows (a window whose search was answered meanwhile searches again: it lacks the new rows).
    PriceNameIndexNotice& NameIndexNotice() { return *m_nameNotice; }
    // The rest of a search asked with firstRows: the rows of its pendingIds, in their order.
    PriceSearchRows FetchPriceRows(const PriceSearchRequest& request, const std::vector<std::int64_t>& ids);

    // Rebuilds the in-memory price index from TBL_DISTRIBS.PRICE_DATA. Raises
    // "Невозможно распаковать полученный пакет данных." for a blob that cannot be read; the
    // previous index then stays.
    void LoadLastPriceLists();
    // Binary search: the position of the record's first word (2 x record number) or -1.
    int FindPriceIndex(std::int32_t id) const;
    // The price in kopecks at a position; 0 for -1.
    std::int32_t GetIndexPrice(int position) const;
    double GetPriceByID(std::int32_t id) const { return GetIndexPrice(FindPriceIndex(id)) / 100.0; }
    std::int32_t GetPriceKopecksByID(std::int32_t id) const { return GetIndexPrice(FindPriceIndex(id)); }
    // The index buffer: id and price words of consecutive records.
    const std::vector<std::int32_t>& indexWords() const { return m_index; }

    // Prepares the current-order view (order mode: the only mode its caller uses). The lines
    // of the current order are taken by a sub-query; sourceId != 0 keeps one distributor.
    void PreparePriceList(const QString& searchText, int findMode, int findBy, bool orderFlag, bool groupFlag,
                          int sourceId, int keepPosition);
    PricesDataView SQLPricesDataView;

    // The retail-price column ROZN_PRICE of a row of the order view (see RetailPriceText).
    QString RetailPriceOfRow(int row, const QString& markupText) const
    {
        return RetailPriceText(GetPriceKopecksByID(SQLPricesDataView.value(row, u"ID").asInt()), markupText);
    }

    // The offer statistics of a goods item (trade-name id, producer id; 0 = any).
    OfferStatistics SQLPriceIDList(int tradeNameId, int fabrNameId, bool useUpak);
    // The same for the current row of the order view, with the packing option of the settings.
    OfferStatistics SQLPriceIDListForRow(int row, bool useUpak);

    std::vector<DistribListRow> SQLListDistribInZakaz();
    std::vector<PointListRow> SQLPointList();

    // A price list was taken in and committed: the order view is prepared anew, and the data
    // module's transaction ends with a real commit (it starts again with its next use), so that
    // no transaction of the program keeps the list's replaced lines from the garbage collector.
    void PriceListTakenIn();

    // The source the order view was last prepared for; 0 after windows hide, -1 after imports.
    int LastSourceID = 0;
    // Remembered arguments of the last preparation.
    QString LastSearchText = QStringLiteral("-");
    int LastFindMode = 0, LastFindBy = 0;
    bool LastGroupFlag = false;

    // The main window's status line.
    std::function<void(const QString&)> statusLine;
    // Enables or disables the view's controls while it is prepared.
    std::function<void(bool enabled)> viewControlsEnabled;

private:
    TDM& m_dm;
    TCurrentOrder& m_order;
    ProgressSink m_progress;
    std::vector<std::int32_t> m_index;
    // The rows' version (TBL_PRICE_CROSS_STATE) the price index was read at; -1 before the first read.
    std::int64_t m_priceIndexVersion = -1;
    PriceNameIndex m_names;
    struct NameRead {
        std::shared_ptr<PriceNameIndex> index;
        bool ok = false;
        // Taking in another workplace's rebuild: the published index only (ok when taken),
        // unchanged when the rows are still of the held index's version, and the prices of the
        // last lists when they are of another version than the held ones.
        bool follow = false;
        bool unchanged = false;
        std::optional<std::vector<std::int32_t>> prices;
        std::int64_t pricesVersion = -1;
        // Set when the thread is done with the index (before it writes the kept file).
        std::mutex mutex;
        std::condition_variable done;
        bool ready = false;
    };
    // Waits until the running read has its index (not for the kept file's writing) and takes it.
    void awaitNameRead();
    // Takes the index the last rebuild published, when it is of the rows' present version and
    // newer than the one held; true when the held index is then that one.
    bool takePublishedNameIndex();
    // Starts a read of the whole index (base null) or brings base up to the rows' version: only
    // the distributors the rebuilds since its version changed are read, when they are known.
    // `follow`: another workplace's rebuild is taken in (see PriceCrossChanged); base is null and
    // the held index stays until the thread's result is in.
    void startNameRead(std::shared_ptr<PriceNameIndex> base, bool follow = false);
    void takeNameRead(int token);
    // Takes `next` as the name index; the one it replaces is freed in a thread.
    void swapInNameIndex(PriceNameIndex& next);
    // Frees `garbage` in the freeing thread, without waiting.
    void retire(std::shared_ptr<const void> garbage);
    void joinNameRead();
    void checkNameIndexVersion();
    std::int64_t priceCrossVersion();
    // Reads the price index again when the rows' version is no longer the one it was read at.
    void refreshPriceIndexIfStale();
    // Raises TBL_PRICE_CROSS_STATE.VERSION, records which distributors' rows changed (nullopt:
    // every row was checked) and posts PriceCrossChangedEvent in `tr`; the new version.
    static std::int64_t markPriceCrossChanged(kit::fb::Transaction& tr, const std::optional<std::vector<int>>& changed);
    // The search index of the rows this transaction rebuilt at `version`, written into the state
    // row (TBL_PRICE_CROSS_STATE.INDEX_DATA) with them; nullopt when it could not be made.
    std::optional<PriceNameIndex> publishNameIndex(kit::fb::Transaction& tr, std::int64_t version);
    // Writes the index to the kept file when it is of the rows' present version.
    void keepNameIndexFile();
    int m_nameGeneration = 0;   // counts the rebuilds of m_names and the reads started
    int m_readToken = 0;        // the generation the running read was started at
    bool m_nameReading = false; // a read's result is still to come
    std::thread m_nameThread;
    std::shared_ptr<NameRead> m_readResult;
    std::unique_ptr<QObject> m_nameReceiver;   // GUI-thread object the read's result is posted to
    std::unique_ptr<kit::fb::EventListener> m_priceEvents;
    bool m_recheckVersion = false;   // an event came while a read ran
    bool m_lastSearchFromIndex = false;
    SearchTimes m_lastSearchTimes;
    std::shared_ptr<PreparedSearch> m_searchStatement = std::make_shared<PreparedSearch>();
    bool m_lastSearchOutdated = false;
    std::unique_ptr<BackgroundFree> m_retired = std::make_unique<BackgroundFree>();
    std::unique_ptr<PriceNameIndexNotice> m_nameNotice = std::make_unique<PriceNameIndexNotice>();
    QString m_zakazCols;
    std::vector<int> m_pointIds;
};
