#include "ordering/UDataPrices.h"

#include "core/CurrentOrder.h"
#include "core/UnitDM.h"
#include "exchange/PriceImport.h"
#include "exchange/Utils.h"
#include "kit/fb/events.h"
#include "kit/text/decimal.h"
#include "kit/ui/prompt.h"
#include "kit/zip/zip_archive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <set>

using kit::fb::Value;

// --- pure helpers -------------------------------------------------------------------------

OfferStatistics ComputeOfferStatistics(const std::vector<OfferRef>& offers,
                                       const std::function<std::int32_t(std::int64_t)>& priceOf)
{
    // A price of 0 means the offer is missing from the price index: it is skipped wherever it
    // stands, the first offer included (a first zero would otherwise pass for the lowest price).
    OfferStatistics s;
    std::int64_t minK = 0, maxK = 0, sumK = 0;
    std::int64_t prev = 0;
    for (size_t i = 0; i < offers.size(); ++i) {
        std::int64_t k = prev;
        try {
            k = priceOf(offers[i].id);
        } catch (...) {
            // a failed look-up keeps the previous offer's price
        }
        prev = k;
        if (k == 0)
            continue;
        if (s.COUNT_IN_PRICE == 0) {
            minK = maxK = sumK = k;
            s.MIN_DISTRIB = s.MAX_DISTRIB = offers[i].serverDistribId;
            s.COUNT_MIN_PRICE = s.COUNT_MAX_PRICE = 1;
            s.COUNT_IN_PRICE = 1;
            continue;
        }
        ++s.COUNT_IN_PRICE;
        if (k == minK)
            ++s.COUNT_MIN_PRICE;
        if (k == maxK)
            ++s.COUNT_MAX_PRICE;
        if (k < minK) {
            minK = k;
            s.COUNT_MIN_PRICE = 1;
            s.MIN_DISTRIB = offers[i].serverDistribId;
        }
        if (k > maxK) {
            maxK = k;
            s.COUNT_MAX_PRICE = 1;
            s.MAX_DISTRIB = offers[i].serverDistribId;
        }
        sumK += k;
    }
    s.MIN_PRICE = minK / 100.0;
    s.MAX_PRICE = maxK / 100.0;
    s.PriceSum = sumK / 100.0;
    return s;
}

QString RetailPriceText(std::int32_t kopecks, const QString& markupText)
{
    const kit::Decimal price = kit::Decimal::fromScaled(kopecks, 2);
    const kit::Decimal m = kit::Decimal::tryParse(markupText.trimmed()).value_or(kit::Decimal());
    const int scale = std::min(m.scale() + 2, kit::Decimal::MaxScale);
    const kit::Decimal factor = kit::Decimal::fromInt(1) + kit::Decimal::fromScaled(m.units(), scale);
    return (price * factor).withScaleTruncated(1).toString(QLatin1Char('.'), 2);
}

const Value& PricesDataView::value(int row, QStringView field) const
{
    static const Value null;
    if (row < 0 || row >= int(rows.size()))
        return null;
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].compare(field, Qt::CaseInsensitive) == 0)
            return rows[size_t(row)][size_t(i)];
    return null;
}

// --- the module -------------------------------------------------------------------------------

namespace {
// The name index read's own attachment: a few thousand pages are plenty for one pass.
constexpr int kNameReadPageBuffers = 2048;
// Versions whose changed distributors are kept (TBL_PRICE_CROSS_CHANGES).
constexpr int kPriceChangesKept = 200;
// The published index is packed: every workplace fetches it from the server at once, and its
// texts and numbers pack to about a quarter. The fastest level: the rebuild waits for it.
constexpr int kPublishedIndexCompression = 1;
}

TDataPrices::TDataPrices(TDM& dm, TCurrentOrder& order, ProgressSink progress)
    : m_dm(dm), m_order(order), m_progress(std::move(progress)), m_nameReceiver(std::make_unique<QObject>())
{
}

TDataPrices::~TDataPrices()
{
    m_priceEvents.reset();
    joinNameRead();
    m_retired.reset();   // frees what is still queued
    // The posted result, if any, goes with its receiver.
    m_nameReceiver.reset();
}

namespace {

// The rebuild block; %DELETE_WHERE% and %LINES_WHERE% choose the consolidated rows it may
// delete and the price lines it inserts (%LINES_SCAN% is the same condition written so that
// the engine walks the lines by their key and only checks it).
//
// The lines are inserted set by set, one INSERT ... SELECT per range of 300 line ids, rather
// than looked up and inserted one by one. A line takes the first name-dictionary row of its
// SERVER_ID (and the first catalogue entry of its name and producer), as a FIRST 1 look-up
// finds it: while no key is held twice, a plain join finds the same rows; when one is, the rows
// are joined by the record key that FIRST 1 finds. A result row follows every range that
// inserted rows, for the progress.
QString makePriceBlock(const QString& deleteWhere, const QString& linesWhere, const QString& linesScan)
{
    const QString insert = QStringLiteral(R"SQL(
    INSERT INTO TBL_PRICE_CROSS (ID, REG_ID, DISTRIB_ID, CODE_DISTRIB, DISTRIB_NAME, TRADE_NAME_ID, FABR_NAME_ID,
        PRICE, PERIOD_OF_VALIDITY, BALANCE, ZAKAZ, UPAK, MIN_ZAKAZ, NDS_VALUE, MNN_ID, RATIO_QNT, TRADE_NAME,
        FABR_NAME, DOP_INFO, IS_GNVLS, MNN, PACKING, DISTR_RPRICE, DISTR_PPRICE, IS_ASS_MIN)
      SELECT P.ID, RN.ID, P.DISTRIB_ID, P.CODE_DISTRIB, D.NAME_DISTRIB, P.TRADE_NAME_ID, P.FABR_NAME_ID, P.PRICE,
             P.PERIOD_OF_VALIDITY, P.BALANCE, P.ZAKAZ, P.UPAK, P.MIN_ZAKAZ, P.NDS_VALUE, P.MNN_ID, P.RATIO_QNT,
             LEFT(COALESCE(RN.SHORT_NAME, TN.TRADE_NAME), 300), COALESCE(RN.FABR_NAME, TF.FABR_NAME), P.DOP_INFO,
             COALESCE(RN.IS_GNVLS, 0), RN.MNN, RN.UPAK, P.DISTR_RPRICE, P.DISTR_PPRICE, COALESCE(RN.ASS_MIN_APT, 0)
        FROM TBL_PRICE_LISTS P
        JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID
        %JOINS%
       WHERE P.ID BETWEEN :LO AND :HI
         AND %LINES_SCAN%NOT EXISTS (SELECT 1 FROM TBL_PRICE_CROSS C WHERE C.ID = P.ID);)SQL");
    const QString plainJoins = QStringLiteral(R"SQL(JOIN TBL_TRADE_NAME TN ON TN.SERVER_ID = P.TRADE_NAME_ID
        JOIN TBL_FABR_NAME TF ON TF.SERVER_ID = P.FABR_NAME_ID
        LEFT JOIN TBL_REESTR_NAMES RN ON RN.TRADE_NAME_ID = P.TRADE_NAME_ID AND RN.FABR_NAME_ID = P.FABR_NAME_ID)SQL");
    const QString firstRowJoins = QStringLiteral(R"SQL(JOIN TBL_TRADE_NAME TN ON TN.RDB$DB_KEY =
             (SELECT FIRST 1 T.RDB$DB_KEY FROM TBL_TRADE_NAME T WHERE T.SERVER_ID = P.TRADE_NAME_ID)
        JOIN TBL_FABR_NAME TF ON TF.RDB$DB_KEY =
             (SELECT FIRST 1 F.RDB$DB_KEY FROM TBL_FABR_NAME F WHERE F.SERVER_ID = P.FABR_NAME_ID)
        LEFT JOIN TBL_REESTR_NAMES RN ON RN.RDB$DB_KEY =
             (SELECT FIRST 1 R.RDB$DB_KEY FROM TBL_REESTR_NAMES R
               WHERE R.TRADE_NAME_ID = P.TRADE_NAME_ID AND R.FABR_NAME_ID = P.FABR_NAME_ID))SQL");
    return QStringLiteral(R"SQL(EXECUTE BLOCK RETURNS (REC_N INTEGER, REC_COUNT INTEGER)
AS
DECLARE VARIABLE LO BIGINT;
DECLARE VARIABLE HI BIGINT;
DECLARE VARIABLE N INTEGER;
DECLARE VARIABLE KEYS_TWICE SMALLINT = 0;
BEGIN
  DELETE FROM TBL_PRICE_CROSS C
   WHERE %DELETE_WHERE%(NOT EXISTS (SELECT 1 FROM TBL_PRICE_LISTS P WHERE P.ID = C.ID)
      OR (C.REG_ID IS NOT NULL AND NOT EXISTS (SELECT 1 FROM TBL_REESTR_NAMES R WHERE R.ID = C.REG_ID)));
  SELECT COUNT(*), MIN(P.ID) FROM TBL_PRICE_LISTS P
   WHERE %LINES_WHERE%NOT EXISTS (SELECT 1 FROM TBL_PRICE_CROSS C WHERE C.ID = P.ID) INTO :REC_COUNT, :LO;
  IF (LO IS NOT NULL AND (
      EXISTS (SELECT T.SERVER_ID FROM TBL_TRADE_NAME T WHERE T.SERVER_ID IS NOT NULL
               GROUP BY T.SERVER_ID HAVING COUNT(*) > 1)
      OR EXISTS (SELECT F.SERVER_ID FROM TBL_FABR_NAME F WHERE F.SERVER_ID IS NOT NULL
                  GROUP BY F.SERVER_ID HAVING COUNT(*) > 1)
      OR EXISTS (SELECT R.TRADE_NAME_ID FROM TBL_REESTR_NAMES R
                  WHERE R.TRADE_NAME_ID IS NOT NULL AND R.FABR_NAME_ID IS NOT NULL
                  GROUP BY R.TRADE_NAME_ID, R.FABR_NAME_ID HAVING COUNT(*) > 1))) THEN
    KEYS_TWICE = 1;
  REC_N = 0;
  WHILE (LO IS NOT NULL) DO
  BEGIN
    HI = LO + 299;
    IF (KEYS_TWICE = 0) THEN
    BEGIN%PLAIN_INSERT%
    END
    ELSE
    BEGIN%FIRST_ROW_INSERT%
    END
    N = ROW_COUNT;
    REC_N = REC_N + N;
    LO = NULL;
    SELECT FIRST 1 P.ID FROM TBL_PRICE_LISTS P
     WHERE P.ID > :HI AND %LINES_SCAN%NOT EXISTS (SELECT 1 FROM TBL_PRICE_CROSS C WHERE C.ID = P.ID)
     ORDER BY P.ID INTO :LO;
    IF (N > 0) THEN SUSPEND;
  END
END)SQL")
        .replace(QStringLiteral("%PLAIN_INSERT%"), QString(insert).replace(QStringLiteral("%JOINS%"), plainJoins))
        .replace(QStringLiteral("%FIRST_ROW_INSERT%"), QString(insert).replace(QStringLiteral("%JOINS%"), firstRowJoins))
        .replace(QStringLiteral("%DELETE_WHERE%"), deleteWhere)
        .replace(QStringLiteral("%LINES_WHERE%"), linesWhere)
        .replace(QStringLiteral("%LINES_SCAN%"), linesScan);
}

} // namespace

QString TDataPrices::MakePriceSql()
{
    return makePriceBlock(QString(), QString(), QString());
}

QString TDataPrices::MakePriceSqlFor(const std::vector<int>& distribIds)
{
    // The ids are the database's own distributor keys: plain numbers in the text.
    QStringList ids;
    for (int id : distribIds)
        ids << QString::number(id);
    if (ids.isEmpty())
        ids << QStringLiteral("NULL");
    const QString list = ids.join(QLatin1Char(','));
    return makePriceBlock(QStringLiteral("C.DISTRIB_ID IN (%1) AND ").arg(list),
                          QStringLiteral("P.DISTRIB_ID IN (%1) AND ").arg(list),
                          QStringLiteral("P.DISTRIB_ID + 0 IN (%1) AND ").arg(list));
}

void TDataPrices::MakePriceCross(const std::optional<std::vector<int>>& changedDistribs)
{
    // The block returns a row after every range of lines it inserted: the bar moves at each
    // crossed step of 300 rows and the GUI runs at each crossed step of 1500.
    const ProgressSink& p = m_progress;
    kit::fb::Transaction& tr = *m_dm.Tr;
    std::int64_t version = 0;
    try {
        kit::fb::Statement st(tr, changedDistribs ? MakePriceSqlFor(*changedDistribs) : MakePriceSql());
        auto ds = st.open();
        bool first = true;
        int max = 0;
        int last = 0;
        while (ds->next()) {
            const int n = ds->field(0).asInt();
            if (first) {
                max = ds->field(1).asInt();
                first = false;
            }
            if (n / 300 > last / 300)
                p.bar(n, max);
            if (n / 1500 > last / 1500)
                p.events();
            last = n;
        }
        if (first)
            p.bar(0, 0);
        // The new version, what it changed and the event go with the rows, in the same commit.
        version = markPriceCrossChanged(tr, changedDistribs);
        // So does the search index of the new rows: every workplace takes it at once.
        std::optional<PriceNameIndex> next = publishNameIndex(tr, version);
        // A real commit, not a retaining one: a transaction kept open from here on would hold
        // every line the next update replaces from the garbage collector, and the tables and
        // their indexes would keep both versions. The transaction starts again with its next
        // use; nothing keeps a cursor open on it across the update (the windows read their
        // rows whole).
        tr.commit();
        if (next) {
            m_names = std::move(*next);
            keepNameIndexFile();
            // This workplace's windows search again, as when another workplace's rebuild is
            // taken in: the rows they show are gone, and the order's lines now name the new ones.
            emit m_nameNotice->taken();
        } else {
            // Not published (the rows could not be read): the index follows in a thread of its
            // own, reading only the changed distributors' rows when every rebuild since its
            // version recorded them; searches run their statement alone until it is in.
            startNameRead(m_names.isBuilt() ? std::make_shared<PriceNameIndex>(std::move(m_names)) : nullptr);
            m_names.clear();
        }
    } catch (...) {
        p.bar(0, 0);
        throw;
    }
    p.bar(0, 0);
    // New lines must price at once, not only after the next start; new names must be found.
    LoadLastPriceLists();
    p.log(ProgressSink::RowStatus, QStringLiteral("Загрузка заказа"));
    m_order.LoadOrder(m_order.GetCurrentOrderID(), true);
}

std::int64_t TDataPrices::markPriceCrossChanged(kit::fb::Transaction& tr, const std::optional<std::vector<int>>& changed)
{
    // The state row exists from the creation or upgrade of the database; a lost row is put back.
    auto ds = kit::fb::query(tr, QStringLiteral(R"SQL(EXECUTE BLOCK RETURNS (V BIGINT)
AS
BEGIN
  V = NULL;
  UPDATE TBL_PRICE_CROSS_STATE SET VERSION = COALESCE(VERSION, 0) + 1 WHERE ID = 1 RETURNING VERSION INTO :V;
  IF (V IS NULL) THEN
  BEGIN
    V = 1;
    INSERT INTO TBL_PRICE_CROSS_STATE (ID, REBUILD_NEEDED, VERSION) VALUES (1, 0, :V);
  END
  POST_EVENT 'PRICE_CROSS_CHANGED';
  SUSPEND;
END)SQL"));
    const std::int64_t version = ds->next() ? ds->field(0).asInt64() : 0;
    ds.reset();
    // One row per distributor whose rows were replaced (0: none was), NULL for every row; the
    // records of old versions go, a workplace that far behind reads the rows whole anyway.
    kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_PRICE_CROSS_CHANGES WHERE VERSION <= :V - :KEEP"),
                     {{QStringLiteral("V"), qlonglong(version)}, {QStringLiteral("KEEP"), kPriceChangesKept}});
    kit::fb::Statement add(tr, QStringLiteral("INSERT INTO TBL_PRICE_CROSS_CHANGES (VERSION, DISTRIB_ID) VALUES (:V, :D)"));
    add.set(QStringLiteral("V"), qlonglong(version));
    if (!changed) {
        add.set(QStringLiteral("D"), kit::fb::Value());
        add.execute();
    } else {
        std::vector<int> ids = *changed;
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        if (ids.empty())
            ids.push_back(0);
        for (int id : ids) {
            add.set(QStringLiteral("D"), id);
            add.execute();
        }
    }
    return version;
}

std::optional<PriceNameIndex> TDataPrices::publishNameIndex(kit::fb::Transaction& tr, std::int64_t version)
{
    // A read under way is of the rows before this rebuild: its result is dropped.
    ++m_nameGeneration;
    PriceNameIndex next = std::move(m_names);
    m_names.clear();
    try {
        // This transaction sees its own new rows: the index is read here, from the index as it
        // was when only some distributors changed since, and written with the rows.
        std::int64_t to = 0;
        const std::optional<std::vector<int>> changed =
            next.isBuilt() ? PriceCrossChangesSince(tr, next.version(), &to) : std::nullopt;
        if (changed && to == version)
            next.update(tr, *changed, version);
        else
            next.rebuild(tr);
        if (!next.isBuilt() || next.version() != version)
            return std::nullopt;
        kit::fb::execute(tr, QStringLiteral("UPDATE TBL_PRICE_CROSS_STATE SET INDEX_VERSION = :V, INDEX_DATA = :B WHERE ID = 1"),
                         {{QStringLiteral("V"), qlonglong(version)},
                          {QStringLiteral("B"), qCompress(next.serialize({version, {}}), kPublishedIndexCompression)}});
        return next;
    } catch (const kit::fb::Error&) {
        // The rows stand without it: the index is read after the commit as before.
        return std::nullopt;
    }
}

void TDataPrices::keepNameIndexFile()
{
    const QString file = NameIndexFile();
    if (file.isEmpty() || !m_names.isBuilt())
        return;
    try {
        kit::fb::Transaction tr(m_dm.DBVelmora, kit::fb::Transaction::Read);
        const PriceNameIndex::Stamp stamp = PriceNameIndex::readStamp(tr);
        tr.commit();
        // Only when no other rebuild came since: the file is never labelled newer than it is.
        if (stamp.version == m_names.version())
            PriceNameIndex::writeFile(file, m_names.serialize(stamp));
    } catch (const kit::fb::Error&) {
        // without the file the next start takes the published index or reads the rows
    }
}

bool TakePublishedNameIndex(kit::fb::Transaction& tr, PriceNameIndex& index)
{
    // Version and index from one row: the index is of the rows of that version.
    auto ds = kit::fb::query(tr, QStringLiteral("SELECT VERSION, INDEX_DATA FROM TBL_PRICE_CROSS_STATE "
                                                "WHERE ID = 1 AND INDEX_VERSION = VERSION AND INDEX_DATA IS NOT NULL"));
    if (!ds->next())
        return false;
    const std::int64_t version = ds->field(0).asInt64();
    const std::optional<QByteArray> bytes = PriceNameIndex::uncompressPublished(ds->field(1).asBytes());
    ds.reset();
    PriceNameIndex published;
    if (!bytes || !published.loadBytes(*bytes, {version, {}}))
        return false;
    index = std::move(published);
    return true;
}

std::optional<std::vector<int>> PriceCrossChangesSince(kit::fb::Transaction& tr, std::int64_t from, std::int64_t* to)
{
    const std::int64_t now = PriceNameIndex::currentVersion(tr);
    if (to)
        *to = now;
    if (now < from || now - from > kPriceChangesKept)
        return std::nullopt;
    // Read after the version: the records of every version up to it are committed with it.
    auto ds = kit::fb::query(tr, QStringLiteral("SELECT VERSION, DISTRIB_ID FROM TBL_PRICE_CROSS_CHANGES "
                                                "WHERE VERSION > :F AND VERSION <= :T"),
                             {{QStringLiteral("F"), qlonglong(from)}, {QStringLiteral("T"), qlonglong(now)}});
    std::set<std::int64_t> versions;
    std::set<int> ids;
    while (ds->next()) {
        if (ds->field(1).isNull())
            return std::nullopt;   // that rebuild checked every row
        versions.insert(ds->field(0).asInt64());
        if (const int id = ds->field(1).asInt(); id != 0)
            ids.insert(id);
    }
    if (std::int64_t(versions.size()) != now - from)
        return std::nullopt;   // a rebuild left no record
    return std::vector<int>(ids.begin(), ids.end());
}

void TDataPrices::FollowPriceChanges()
{
    if (m_priceEvents)
        return;
    m_priceEvents = std::make_unique<kit::fb::EventListener>(m_dm.DBVelmora, QStringList{PriceCrossChangedEvent});
    QObject::connect(m_priceEvents.get(), &kit::fb::EventListener::eventReceived, m_nameReceiver.get(),
                     [this](const QString&, int) { kit::ui::guarded([this] { PriceCrossChanged(); }); });
    m_priceEvents->start();
}

bool TDataPrices::FollowingPriceChanges() const
{
    return m_priceEvents && m_priceEvents->isListening();
}

void TDataPrices::PriceCrossChanged()
{
    // Taking the change in (the published index: megabytes fetched, unpacked and checked; the
    // prices of the last lists) runs in a thread on an attachment of its own, so the window's
    // event loop only swaps the results in; the index held stays until then, and a search
    // that needs the new one waits for the thread instead of doing its work again. A read
    // under way may have started before the change: it is checked when it is in.
    if (m_nameReading) {
        m_recheckVersion = true;
        return;
    }
    startNameRead(nullptr, true);
}

bool TDataPrices::takePublishedNameIndex()
{
    try {
        // On the program's own connection: a few megabytes, and no attachment of its own to make.
        kit::fb::Transaction tr(m_dm.DBVelmora, kit::fb::Transaction::Read);
        PriceNameIndex published;
        const bool taken = TakePublishedNameIndex(tr, published);
        tr.commit();
        if (!taken || (m_names.isBuilt() && m_names.version() >= published.version()))
            return taken;
        ++m_nameGeneration;   // a read under way is of older rows
        swapInNameIndex(published);
        return true;
    } catch (const kit::fb::Error&) {
        return false;   // the rows are read instead
    }
}

void TDataPrices::checkNameIndexVersion()
{
    kit::fb::Transaction tr(m_dm.DBVelmora, kit::fb::Transaction::Read);
    const std::int64_t version = PriceNameIndex::currentVersion(tr);
    tr.commit();
    // The prices of the rows another workplace loaded: statistics and retail prices need them.
    refreshPriceIndexIfStale();
    if (m_names.isBuilt() && m_names.version() == version)
        return;   // this workplace's own rebuild, or the index is read already
    if (takePublishedNameIndex() && m_names.isBuilt() && m_names.version() == version)
        return;   // the index the other workplace's rebuild published with the rows
    // Rows of another workplace: until the index is read again, searches run their statement
    // alone and so find what it changed. Only the distributors it changed are read again when
    // its rebuild recorded them.
    startNameRead(m_names.isBuilt() ? std::make_shared<PriceNameIndex>(std::move(m_names)) : nullptr);
    m_names.clear();
}

std::int64_t TDataPrices::priceCrossVersion()
{
    const kit::fb::Value v = m_dm.QueryValue(QStringLiteral("SELECT MAX(VERSION) FROM TBL_PRICE_CROSS_STATE"));
    return v.isNull() ? 0 : v.asInt64();
}

void TDataPrices::refreshPriceIndexIfStale()
{
    const std::int64_t version = priceCrossVersion();
    if (version == m_priceIndexVersion)
        return;
    try {
        LoadLastPriceLists();
    } catch (const ExchangeError&) {
        // An unreadable list was reported where it was loaded; the previous prices stay until
        // the rows change again instead of failing every look-up.
        m_priceIndexVersion = version;
    }
}

namespace {

// The id and price words of the last loaded price lists (TBL_DISTRIBS.PRICE_DATA), read in `tr`
// after the rows' version, which goes into `version`: rows rebuilt while the lists are read make
// the words older than the rows, and the next look-up reads them again. Throws ExchangeError
// for a blob that cannot be read.
std::vector<std::int32_t> ReadLastPriceLists(kit::fb::Transaction& tr, std::int64_t& version)
{
    {
        auto v = kit::fb::query(tr, QStringLiteral("SELECT MAX(VERSION) FROM TBL_PRICE_CROSS_STATE"));
        version = v->next() && !v->field(0).isNull() ? v->field(0).asInt64() : 0;
    }
    struct Entry {
        std::int32_t key;
        std::vector<PriceIndexRecord> records;
    };
    std::vector<Entry> entries;
    auto ds = kit::fb::query(tr, QStringLiteral(
        "SELECT PRICE_DATA FROM TBL_DISTRIBS WHERE TRIM(COALESCE(LAST_PRICE_LIST, '')) <> '' ORDER BY NAME_DISTRIB"));
    while (ds->next()) {
        if (ds->field(0).isNull())
            continue;
        std::optional<QByteArray> data;
        try {
            data = kit::zip::Archive::open(ds->field(0).asBytes()).extract(PriceIndexEntryName);
        } catch (const kit::zip::ZipError&) {
            data.reset();
        }
        if (!data)
            throw ExchangeError(MsgCannotUnpack);
        auto records = DecodePriceIndex(*data);
        if (!records)
            throw ExchangeError(MsgCannotUnpack);
        if (records->empty())
            continue;
        const std::int32_t key = records->front().id;
        entries.push_back({key, std::move(*records)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<std::int32_t> index;
    size_t total = 0;
    for (const Entry& e : entries)
        total += e.records.size();
    index.reserve(total * 2);
    for (const Entry& e : entries)
        for (const PriceIndexRecord& r : e.records) {
            index.push_back(r.id);
            index.push_back(r.kopecks);
        }
    return index;
}

} // namespace

void TDataPrices::PriceListTakenIn()
{
    LastSourceID = -1;
    try {
        m_dm.Tr->commit();
    } catch (const kit::fb::Error& e) {
        m_dm.raiseDbError(e);
    }
}

void TDataPrices::LoadLastPriceLists()
{
    try {
        kit::fb::Transaction tr(m_dm.DBVelmora, kit::fb::Transaction::Read);
        std::int64_t version = 0;
        std::vector<std::int32_t> index = ReadLastPriceLists(tr, version);
        tr.commit();
        m_index.swap(index);
        m_priceIndexVersion = version;
    } catch (const kit::fb::Error& e) {
        m_dm.raiseDbError(e);
    }
}

void TDataPrices::RebuildNameIndex()
{
    ++m_nameGeneration;
    try {
        m_names.rebuild(*m_dm.Tr);
    } catch (const kit::fb::Error& e) {
        m_names.clear();   // searches then run the row statement alone
        m_dm.raiseDbError(e);
    }
}

QString TDataPrices::NameIndexFile() const
{
    const QString dir = m_dm.programDir();
    const QString database = m_dm.DBVelmora.params().database;
    if (dir.isEmpty() || database.isEmpty())
        return {};
    // One file per database the program opens (a local path or a server's host:path).
    const QByteArray key = QCryptographicHash::hash(database.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QDir(dir).filePath(QStringLiteral("names-%1.idx").arg(QString::fromLatin1(key)));
}

void TDataPrices::StartNameIndexRead()
{
    if (!m_nameReading)
        startNameRead(nullptr);
}

void TDataPrices::FinishNameIndexRead()
{
    if (!m_nameReading)
        return;
    if (m_nameThread.joinable())
        m_nameThread.join();
    takeNameRead(m_readToken);
}

void TDataPrices::awaitNameRead()
{
    if (!m_nameReading)
        return;
    if (const std::shared_ptr<NameRead> result = m_readResult) {
        std::unique_lock<std::mutex> lock(result->mutex);
        result->done.wait(lock, [&] { return result->ready; });
    }
    takeNameRead(m_readToken);
}

void TDataPrices::joinNameRead()
{
    if (m_nameThread.joinable())
        m_nameThread.join();
    m_readResult.reset();
    m_nameReading = false;
}

void TDataPrices::startNameRead(std::shared_ptr<PriceNameIndex> base, bool follow)
{
    joinNameRead();   // a read still running is outdated: its result is dropped
    const int token = ++m_nameGeneration;
    m_readToken = token;
    m_nameReading = true;
    auto result = std::make_shared<NameRead>();
    const bool update = base != nullptr;
    result->index = update ? std::move(base) : std::make_shared<PriceNameIndex>();
    result->follow = follow;
    m_readResult = result;
    const std::int64_t heldVersion = m_names.isBuilt() ? m_names.version() : -1;
    const std::int64_t heldPrices = m_priceIndexVersion;
    kit::fb::ConnectParams params = m_dm.DBVelmora.params();
    params.pageBuffers = kNameReadPageBuffers;
    QObject* receiver = m_nameReceiver.get();
    const QString keptFile = NameIndexFile();
    m_nameThread = std::thread([this, params, result, update, receiver, token, keptFile, follow, heldVersion, heldPrices] {
        kit::fb::Database db;
        QByteArray keep;   // the index to keep for the next start-up, when it was not read from that file
        try {
            db.attach(params);
            kit::fb::Transaction tr(db, kit::fb::TransactionOptions{true});
            if (follow) {
                // Another workplace's rebuild: the prices of the lists it loaded, and the index
                // it published with its rows (without one the GUI thread falls back to reading
                // the rows, the changed distributors' only when they are known).
                std::int64_t pricesVersion = 0;
                try {
                    std::vector<std::int32_t> words = ReadLastPriceLists(tr, pricesVersion);
                    if (pricesVersion != heldPrices)
                        result->prices = std::move(words);
                    result->pricesVersion = pricesVersion;
                } catch (const ExchangeError&) {
                    // the GUI thread's own look-up reads them and reports the list
                }
                const std::int64_t version = PriceNameIndex::currentVersion(tr);
                if (version == heldVersion) {
                    result->unchanged = true;
                } else {
                    // The index taken in is kept for the next start-up too, which then reads the
                    // file instead of fetching the published index again. The stamp is read
                    // before the index: the file is never labelled newer than what it holds.
                    const PriceNameIndex::Stamp stamp = keptFile.isEmpty() ? PriceNameIndex::Stamp{}
                                                                           : PriceNameIndex::readStamp(tr);
                    result->ok = TakePublishedNameIndex(tr, *result->index);
                    if (result->ok && !keptFile.isEmpty() && result->index->version() == stamp.version)
                        keep = result->index->serialize(stamp);
                }
                tr.commit();
                {
                    const std::lock_guard<std::mutex> lock(result->mutex);
                    result->ready = true;
                }
                result->done.notify_all();
                QMetaObject::invokeMethod(receiver, [this, token] { takeNameRead(token); }, Qt::QueuedConnection);
                db.detach();
                if (!keep.isEmpty())
                    PriceNameIndex::writeFile(keptFile, keep);
                return;
            }
            // The stamp before the rows: the file is never labelled newer than what it holds.
            const PriceNameIndex::Stamp stamp = PriceNameIndex::readStamp(tr);
            bool fromFile = false;
            // The kept file at start-up; else the index the last rebuild published with the
            // rows; else the rows: only the changed distributors' when they are known.
            std::int64_t to = 0;
            std::optional<std::vector<int>> changed;
            const std::int64_t from = update ? result->index->version() : 0;
            if (!update && !keptFile.isEmpty() && result->index->load(keptFile, stamp))
                fromFile = true;
            else if (!TakePublishedNameIndex(tr, *result->index)) {
                if (update && (changed = PriceCrossChangesSince(tr, from, &to)))
                    result->index->update(tr, *changed, to);
                else
                    result->index->rebuild(tr);
            }
            tr.commit();
            // Kept only when it holds the rows of this stamp's version (the rows' own reading of
            // the version agrees: no rebuild came between the two).
            if (!keptFile.isEmpty() && !fromFile && result->index->isBuilt() && result->index->version() == stamp.version)
                keep = result->index->serialize(stamp);
            result->ok = result->index->isBuilt();
        } catch (...) {
            // the GUI thread reads the index again itself and shows what fails
        }
        // The result is posted before the attachment is let go and the file written: the GUI
        // thread may take the index at once, the bytes to write are the thread's own.
        {
            const std::lock_guard<std::mutex> lock(result->mutex);
            result->ready = true;
        }
        result->done.notify_all();
        QMetaObject::invokeMethod(receiver, [this, token] { takeNameRead(token); }, Qt::QueuedConnection);
        if (!keep.isEmpty())
            PriceNameIndex::writeFile(keptFile, keep);   // without it the next start reads the rows
        keep = QByteArray();
        try {
            if (db.isAttached())
                db.detach();
        } catch (...) {
            // the attachment goes with the object
        }
    });
}

void TDataPrices::takeNameRead(int token)
{
    // The posted call comes after the thread has filled the result (the event queue orders them).
    if (token != m_readToken || !m_nameReading)
        return;   // taken already, or outdated
    const std::int64_t heldVersion = m_names.isBuilt() ? m_names.version() : -1;
    m_nameReading = false;
    std::shared_ptr<NameRead> result = std::move(m_readResult);
    if (result && result->follow) {
        // Only prices newer than those held (this workplace may have loaded lists meanwhile).
        if (result->prices && result->pricesVersion > m_priceIndexVersion) {
            m_index.swap(*result->prices);
            m_priceIndexVersion = result->pricesVersion;
        }
        if (token == m_nameGeneration && result->ok
            && (!m_names.isBuilt() || result->index->version() > m_names.version())) {
            swapInNameIndex(*result->index);
        } else if (token == m_nameGeneration && !result->unchanged && !result->ok) {
            // No published index (or the thread failed): the rows are read instead.
            kit::ui::guarded([this] { checkNameIndexVersion(); });
        }
    } else if (token == m_nameGeneration && result) {   // else the index was rebuilt meanwhile from newer rows
        if (result->ok)
            swapInNameIndex(*result->index);
        else
            kit::ui::guarded([this] { RebuildNameIndex(); });
    }
    // The words of prices swapped out and what else the read leaves go with the result, freed
    // off the event loop like the index swapped out.
    retire(std::move(result));
    // Another workplace changed the rows while the read ran: perhaps after it read them.
    if (m_recheckVersion && !m_nameReading) {
        m_recheckVersion = false;
        kit::ui::guarded([this] { startNameRead(nullptr, true); });
    }
    if (m_names.isBuilt() && m_names.version() != heldVersion)
        emit m_nameNotice->taken();
}

void TDataPrices::swapInNameIndex(PriceNameIndex& next)
{
    // The index swapped out is tens of megabytes at a million rows (a million rows, tens of
    // thousands of texts): freed in a thread, so that the event loop only swaps.
    auto old = std::make_shared<PriceNameIndex>(std::move(m_names));
    m_names = std::move(next);
    retire(std::move(old));
}

void TDataPrices::retire(std::shared_ptr<const void> garbage)
{
    // Queued, never waited for: the index swapped out just before may still be being freed (at
    // a million rows that took tens of milliseconds, which the event loop waited for when each
    // retire joined the thread of the one before).
    m_retired->retire(std::move(garbage));
}

namespace {

// Runs a search's statements in `tr`. A statement run again with the same text and parameter
// names (the batches of one fetch by id, and the next keystroke's fetch of the same kind) is
// prepared once on the attachment and kept in `last`, and its parameters are bound by place
// instead of being looked up by name each time.
PriceNameIndex::QueryRunner queryRunner(kit::fb::Transaction& tr, std::shared_ptr<TDataPrices::PreparedSearch> last)
{
    return [&tr, last](const BuiltQuery& q, int maxRows) {
        bool same = last->statement && last->statement->sql() == q.sql && last->names.size() == qsizetype(q.params.size());
        for (size_t i = 0; same && i < q.params.size(); ++i)
            same = last->names[qsizetype(i)] == q.params[i].name;
        if (same) {
            last->statement->setTransaction(tr);
        } else {
            last->statement = std::make_unique<kit::fb::Statement>(tr, q.sql);
            last->names.clear();
            last->places.clear();
            for (const kit::fb::Param& p : q.params) {
                last->names << p.name;
                last->places.push_back(last->statement->paramIndex(p.name));
            }
        }
        kit::fb::Statement& st = *last->statement;
        for (size_t i = 0; i < q.params.size(); ++i) {
            if (last->places[i] >= 0)
                st.set(last->places[i], q.params[i].value);
            else
                st.set(q.params[i].name, q.params[i].value);   // an unknown name: the layer says so
        }
        auto ds = st.open();
        PriceSearchRows out;
        out.fields = ds->fieldNames();
        out.rows = ds->fetchAll(maxRows);
        return out;
    };
}

} // namespace

namespace {

// The last rebuild published the index of the rows as they are now (its bytes are not fetched).
bool publishedIndexOfPresentRows(kit::fb::Transaction& tr)
{
    auto ds = kit::fb::query(tr, QStringLiteral("SELECT 1 FROM TBL_PRICE_CROSS_STATE "
                                                "WHERE ID = 1 AND INDEX_VERSION = VERSION AND INDEX_DATA IS NOT NULL"));
    return ds->next();
}

} // namespace

PriceSearchRows TDataPrices::SearchPrices(const PriceSearchRequest& request)
{
    // A short read-only transaction of its own, instead of the long-lived Tr: the rows the index
    // chose are fetched by id and nothing is written (only a sort by a column the index lacks
    // fills the transaction's temporary table, which the engine lets a read-only one do), so
    // neither the fetch nor the end waits behind the disk writes of another workplace's update.
    kit::fb::Transaction tr(m_dm.DBVelmora, kit::fb::Transaction::Read);
    m_lastSearchTimes = {};
    try {
        const PriceNameIndex::QueryRunner runStatement = queryRunner(tr, m_searchStatement);
        const PriceNameIndex::QueryRunner run = [this, &runStatement](const BuiltQuery& q, int maxRows) {
            QElapsedTimer t;
            t.start();
            PriceSearchRows rows = runStatement(q, maxRows);
            m_lastSearchTimes.statementsMs += double(t.nsecsElapsed()) / 1e6;
            ++m_lastSearchTimes.statements;
            return rows;
        };
        const auto commit = [this, &tr] {
            QElapsedTimer t;
            t.start();
            tr.commit();
            m_lastSearchTimes.endMs = double(t.nsecsElapsed()) / 1e6;
        };
        // The index is a picture of the rows at one version. When another workplace has rebuilt
        // them since (its event may still be on the way, or have been missed), the index that
        // rebuild published with the rows is taken; without one this search runs its statement
        // alone and the index is read again.
        const auto isStale = [&] {
            if (!m_names.isBuilt())
                return false;
            QElapsedTimer t;
            t.start();
            const bool stale = PriceNameIndex::currentVersion(tr) != m_names.version();
            m_lastSearchTimes.statementsMs += double(t.nsecsElapsed()) / 1e6;
            ++m_lastSearchTimes.statements;
            return stale;
        };
        bool stale = isStale();
        if (stale && publishedIndexOfPresentRows(tr)) {
            // Another workplace rebuilt the rows and published their index: the index held keeps
            // answering until the new one is in (taking it is megabytes fetched, unpacked and checked, seconds at a
            // million rows), which a read on an attachment of its own brings. The rows it
            // chooses are fetched by id with every condition: a row the rebuild removed or
            // changed so that it no longer matches is left out; the new rows come with the new
            // index, and the windows search again when it is in (NameIndexTaken).
            if (!m_nameReading)
                startNameRead(nullptr, true);
            PriceSearchRows found = m_names.search(request, run);
            commit();
            m_lastSearchFromIndex = true;
            m_lastSearchOutdated = true;
            return found;
        }
        m_lastSearchOutdated = false;
        // Without an index yet (start-up), or without one published for the present rows (an
        // older program's rebuild), a read under way is waited for: it takes the kept file or
        // the published index itself, and two fetches of it would only slow each other.
        if ((!m_names.isBuilt() || stale) && m_nameReading) {
            awaitNameRead();
            stale = isStale();
        }
        // Else the index the rebuild published with the rows, when there is one, is taken now.
        if (!m_names.isBuilt() || stale) {
            PriceNameIndex published;
            if (TakePublishedNameIndex(tr, published)) {
                ++m_nameGeneration;
                m_names = std::move(published);
                stale = false;
            }
        }
        PriceSearchRows found =
            stale ? run(BuildPriceSearch(request), request.maxRows > 0 ? request.maxRows : PriceSearchMaxRows)
                  : m_names.search(request, run);
        commit();
        m_lastSearchFromIndex = !stale && m_names.isBuilt();
        if (stale)
            checkNameIndexVersion();   // no index was published: the rows are read in the background
        return found;
    } catch (const kit::fb::Error& e) {
        m_dm.raiseDbError(e);
    }
}

PriceSearchRows TDataPrices::FetchPriceRows(const PriceSearchRequest& request, const std::vector<std::int64_t>& ids)
{
    // Fetched by id with every condition of the search: a row another workplace's rebuild
    // removed meanwhile is left out, never shown as it was. Read-only, as the search.
    kit::fb::Transaction tr(m_dm.DBVelmora, kit::fb::Transaction::Read);
    try {
        const PriceNameIndex::QueryRunner run = queryRunner(tr, m_searchStatement);
        PriceSearchRows found = PriceNameIndex::fetchRows(request, ids, run);
        tr.commit();
        return found;
    } catch (const kit::fb::Error& e) {
        m_dm.raiseDbError(e);
    }
}

int TDataPrices::FindPriceIndex(std::int32_t id) const
{
    const size_t n = m_index.size() / 2;
    if (n == 0)
        return -1;
    size_t lo = 0, hi = n, mid = 0;
    while (lo < hi) {
        mid = (lo + hi) / 2;
        const std::int32_t v = m_index[2 * mid];
        if (v == id)
            return int(2 * mid);
        if (v > id)
            hi = mid;
        else
            lo = mid + 1;
    }
    return -1;
}

std::int32_t TDataPrices::GetIndexPrice(int position) const
{
    if (position < 0 || size_t(position) + 1 >= m_index.size())
        return 0;
    return m_index[size_t(position) + 1];
}

void TDataPrices::PreparePriceList(const QString& /*searchText*/, int findMode, int findBy, bool /*orderFlag*/,
                                   bool groupFlag, int sourceId, int keepPosition)
{
    if (viewControlsEnabled)
        viewControlsEnabled(false);
    if (statusLine)
        statusLine(QStringLiteral("Идет подготовка данных"));
    SQLPricesDataView.rows.clear();

    m_dm.Tr->commitRetaining();
    if (m_zakazCols.isEmpty()) {
        auto pts = m_dm.OpenQuery(QStringLiteral("SELECT ID FROM TBL_TORG_POINTS ORDER BY NAME_POINT"));
        while (pts->next()) {
            const int id = pts->field(0).asInt();
            m_zakazCols += QStringLiteral(", TPL.ZAKAZ as ZAKAZ_") + QString::number(id);
            m_pointIds.push_back(id);
        }
    }
    const QString sql = QStringLiteral(
        "SELECT TPL.ID, TPL.DISTRIB_ID, TPL.CODE_DISTRIB, TD.DISTRIB_CODE, TD.WORKING_CONDITIONS,\n"
        "  CASE WHEN TPL.PERIOD_OF_VALIDITY > CURRENT_DATE THEN\n"
        "    LPAD(EXTRACT(MONTH FROM TPL.PERIOD_OF_VALIDITY), 2, '0') || '-' || EXTRACT(YEAR FROM TPL.PERIOD_OF_VALIDITY)\n"
        "  ELSE '-' END AS TEXT_PERIOD_OF_VALIDITY,\n"
        "  TPL.PERIOD_OF_VALIDITY, RN.IS_GNVLS, COALESCE(TPL.MNN, '') AS MNN,\n"
        "  CASE WHEN TPL.BALANCE > 0 THEN CAST(TPL.BALANCE AS VARCHAR(20)) ELSE '-' END AS BALANCE,\n"
        "  TOR.ORDER_ID, TD.NAME_DISTRIB,\n"
        "  COALESCE(RN.TRADE_NAME || ' ' || RN.FULL_FORM_NAME, TN.TRADE_NAME) AS TRADE_NAME,\n"
        "  COALESCE(TPL.TRADE_NAME_ID, 0) AS TRADE_NAME_ID,\n"
        "  COALESCE(RN.FABR_NAME, TF.FABR_NAME) AS FABR_NAME,\n"
        "  COALESCE(TPL.FABR_NAME_ID, 0) AS FABR_NAME_ID, TPL.UPAK,\n"
        "  CASE WHEN TPL.NDS_VALUE > 0 THEN CAST(TPL.NDS_VALUE AS VARCHAR(10)) ELSE '-' END AS NDS_VALUE,\n"
        "  CASE WHEN TPL.MIN_ZAKAZ > 1 THEN CAST(TPL.MIN_ZAKAZ AS VARCHAR(20)) ELSE '' END AS MIN_ZAKAZ,\n"
        "  '0' AS REDTRADENAME, '0' AS ODDTRADENAME,\n"
        "  CASE WHEN TPL.RATIO_QNT > 0 THEN CAST(TPL.RATIO_QNT AS VARCHAR(20)) ELSE '-' END AS RATIO_QNT,\n"
        "  TPL.ORDER_TRADE_NAME, TPL.REESTR_PRICE, TPL.DOP_INFO, TPL.PRICE%1\n"
        "FROM TBL_PRICE_LISTS TPL\n"
        "LEFT JOIN TBL_DISTRIBS TD ON TD.ID = TPL.DISTRIB_ID\n"
        "LEFT JOIN TBL_PRICE_ORDER TOR ON TOR.PRICE_ID = TPL.ID\n"
        "LEFT JOIN TBL_TRADE_NAME TN ON TN.SERVER_ID = TPL.TRADE_NAME_ID\n"
        "LEFT JOIN TBL_FABR_NAME TF ON TF.SERVER_ID = TPL.FABR_NAME_ID\n"
        "LEFT JOIN TBL_REESTR_NAMES RN ON RN.TRADE_NAME_ID = TN.SERVER_ID AND RN.FABR_NAME_ID = TF.SERVER_ID\n"
        "WHERE (CHAR_LENGTH(TN.TRADE_NAME) > 1)\n"
        "  AND TPL.ID IN (SELECT Z.ID_IN_PRICE_LIST FROM TBL_ZAKAZ_TOVARS Z WHERE Z.ZAKAZ_ID = 0)\n"
        "%2"
        "ORDER BY LOWER(TN.TRADE_NAME)")
                            .arg(m_zakazCols, sourceId != 0 ? QStringLiteral("  AND TPL.DISTRIB_ID = :DISTRIB_ID\n")
                                                            : QString());
    kit::fb::Params params;
    if (sourceId != 0)
        params.push_back({QStringLiteral("DISTRIB_ID"), sourceId});
    auto ds = m_dm.OpenQuery(sql, true, params);
    SQLPricesDataView.fields = ds->fieldNames();
    SQLPricesDataView.pointIds = m_pointIds;
    SQLPricesDataView.tag = keepPosition < 1 ? 1 : keepPosition;
    while (ds->next())
        SQLPricesDataView.rows.push_back(ds->row());

    // Once the rows are ready the status line goes back to its resting hint.
    if (statusLine)
        statusLine(QStringLiteral("Для получения справки нажмите F1."));
    m_progress.bar(0, 0);
    if (viewControlsEnabled)
        viewControlsEnabled(true);
    LastSearchText.clear();
    LastFindMode = findMode;
    LastFindBy = findBy;
    LastGroupFlag = groupFlag;
    LastSourceID = sourceId;
}

OfferStatistics TDataPrices::SQLPriceIDList(int tradeNameId, int fabrNameId, bool useUpak)
{
    // The presentation text of a catalogue entry: trade name, blank, form, without the
    // trailing package, trimmed and in lower case. An entry whose name and form are shorter
    // than its package has an empty presentation (never a negative length: the engine would
    // refuse the whole statement, and with it every order line's statistics).
    const QString presentation = QStringLiteral(
        "LOWER(TRIM(LEFT(R.TRADE_NAME || ' ' || R.FULL_FORM_NAME, "
        "MAXVALUE(CHAR_LENGTH(R.TRADE_NAME || ' ' || R.FULL_FORM_NAME) - (COALESCE(CHAR_LENGTH(R.UPAK), 0) + 1), 0))))");
    const QString sql = QStringLiteral(R"SQL(EXECUTE BLOCK (TN_ID INTEGER = :TN_ID, FN_ID INTEGER = :FN_ID, USE_UPAK INTEGER = :USE_UPAK)
RETURNS (ID BIGINT, SERVER_ID INTEGER, DISTRIB_ID INTEGER)
AS
DECLARE VARIABLE PRES VARCHAR(600);
DECLARE VARIABLE NEXT_TN INTEGER;
BEGIN
  PRES = NULL;
  IF (TN_ID > 0 AND COALESCE(USE_UPAK, 1) = 0) THEN
  BEGIN
    SELECT FIRST 1 %PRES%
      FROM TBL_REESTR_NAMES R WHERE R.TRADE_NAME_ID = :TN_ID ORDER BY R.ID INTO :PRES;
    IF (PRES IS NULL) THEN
      SELECT FIRST 1 T.TRADE_NAME FROM TBL_TRADE_NAME T WHERE T.SERVER_ID = :TN_ID INTO :PRES;
  END
  IF (COALESCE(TN_ID, 0) <= 0) THEN
    FOR SELECT P.ID, D.SERVER_ID, P.DISTRIB_ID
          FROM TBL_PRICE_LISTS P JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID
         WHERE D.SERVER_ID IS NOT NULL
           AND (COALESCE(:FN_ID, 0) <= 0 OR P.FABR_NAME_ID = :FN_ID)
          INTO :ID, :SERVER_ID, :DISTRIB_ID
    DO SUSPEND;
  ELSE
    /* Trade name by trade name (the item's own, and with the option every other one of the
       same presentation), each through the index of the price lines' trade names: one
       condition joined by OR would have the engine read every price line. */
    FOR SELECT TID FROM (SELECT CAST(:TN_ID AS INTEGER) AS TID FROM RDB$DATABASE
                       UNION
                       SELECT R.TRADE_NAME_ID FROM TBL_REESTR_NAMES R
                        WHERE COALESCE(:USE_UPAK, 1) = 0 AND R.TRADE_NAME_ID IS NOT NULL AND %PRES% = :PRES)
          INTO :NEXT_TN
    DO
      FOR SELECT P.ID, D.SERVER_ID, P.DISTRIB_ID
            FROM TBL_PRICE_LISTS P JOIN TBL_DISTRIBS D ON D.ID = P.DISTRIB_ID
           WHERE P.TRADE_NAME_ID = :NEXT_TN AND D.SERVER_ID IS NOT NULL
             AND (COALESCE(:FN_ID, 0) <= 0 OR P.FABR_NAME_ID = :FN_ID)
            INTO :ID, :SERVER_ID, :DISTRIB_ID
      DO SUSPEND;
END)SQL").replace(QStringLiteral("%PRES%"), presentation);
    // The offers' prices come from the price index: it must be of the rows as they are now, also
    // when another workplace loaded new lists since this one started.
    refreshPriceIndexIfStale();
    auto ds = m_dm.OpenQuery(sql, true,
                             {{QStringLiteral("TN_ID"), tradeNameId},
                              {QStringLiteral("FN_ID"), fabrNameId},
                              {QStringLiteral("USE_UPAK"), useUpak ? 1 : 0}});
    std::vector<OfferRef> offers;
    while (ds->next())
        offers.push_back({ds->field(0).asInt64(), ds->field(1).asInt(), ds->field(2).asInt()});
    // In the order of the price lines, which decides between offers of the same price.
    std::sort(offers.begin(), offers.end(), [](const OfferRef& a, const OfferRef& b) { return a.id < b.id; });
    return ComputeOfferStatistics(offers, [this](std::int64_t id) { return GetPriceKopecksByID(std::int32_t(id)); });
}

OfferStatistics TDataPrices::SQLPriceIDListForRow(int row, bool useUpak)
{
    return SQLPriceIDList(SQLPricesDataView.value(row, u"TRADE_NAME_ID").asInt(),
                          SQLPricesDataView.value(row, u"FABR_NAME_ID").asInt(), useUpak);
}

std::vector<DistribListRow> TDataPrices::SQLListDistribInZakaz()
{
    std::vector<DistribListRow> out;
    out.push_back({0, QStringLiteral("<Все поставщики>")});
    auto ds = m_dm.OpenQuery(QStringLiteral(
        "SELECT D.ID, D.NAME_DISTRIB FROM TBL_DISTRIBS D WHERE EXISTS (SELECT 1 FROM TBL_ZAKAZ_TOVARS Z "
        "WHERE Z.ZAKAZ_ID = 0 AND Z.DISTRIB_CODE = D.DISTRIB_CODE) ORDER BY D.NAME_DISTRIB"));
    while (ds->next())
        out.push_back({ds->field(0).asInt64(), ds->field(1).asString()});
    return out;
}

std::vector<PointListRow> TDataPrices::SQLPointList()
{
    std::vector<PointListRow> out;
    auto ds = m_dm.OpenQuery(QStringLiteral(
        "SELECT ID, NAME_POINT, ADDRESS_POINT, VISIBLE_POINT, ACTIVE_POINT FROM TBL_TORG_POINTS ORDER BY NAME_POINT"));
    while (ds->next())
        out.push_back({ds->field(0).asInt64(), ds->field(1).asString(), ds->field(2).asString(), ds->field(3).asInt(),
                       ds->field(4).asInt()});
    return out;
}
