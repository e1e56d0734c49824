// The price-list search at the speed of typing: an in-memory index of the consolidated price
// rows (TBL_PRICE_CROSS): each row's id, distributor, catalogue link, price, and its
// trade name, producer and international name, the texts kept once each in the folded form the
// database's CONTAINING compares, with their places in the LOWER() order of the statement.
//
// Names are told apart by their text itself, never by a hash of it. A search finds the matching
// names in memory, picks and orders the rows the statement would show first (by name, producer
// or price, in either direction) and fetches only those, by id, with every condition of the
// statement: the rows are exactly those of BuildPriceSearch alone, in the same order.
// Other sort columns have the statement sort the matching rows. The rows are kept in the
// statement's name order, so a search by name walks them from the matching names and stops at
// the rows it shows; a window may fetch only its first page at once (firstRows).
//
// The index is a picture of the rows at the version of TBL_PRICE_CROSS_STATE.VERSION it was
// read at; every rebuild of the rows raises that version (TDataPrices) so a workplace can tell
// that another one changed them.
//
// A copy of the index is kept in a file, so that the next start-up takes it from there instead
// of reading every row: the file carries the stamp of the rows it was read at (the version, the
// transaction that last changed the state row, the database's creation), its size and a
// checksum. A file of other rows, cut short or damaged is refused and the index read anew; it
// is written to a temporary file first and renamed over the old one, so a program killed while
// writing leaves the old file or the new one.
#pragma once

#include "ordering/PriceSearch.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kit::fb {
class Transaction;
}

// Fields and rows of a price search.
struct PriceSearchRows {
    QStringList fields;
    std::vector<std::vector<kit::fb::Value>> rows;
    // With PriceSearchRequest::firstRows: the ids of the rows that follow, in order, not yet fetched.
    std::vector<std::int64_t> pendingIds;
};

// Memory for the large arrays of the index: on Linux in transparent huge pages where the system
// offers them, so that filling a million rows does not fault in ten thousand small pages.
template <typename T>
struct PriceIndexAllocator {
    using value_type = T;
    PriceIndexAllocator() = default;
    template <typename U>
    PriceIndexAllocator(const PriceIndexAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t n) noexcept;
    template <typename U>
    bool operator==(const PriceIndexAllocator<U>&) const noexcept
    {
        return true;
    }
};
void* AllocatePriceIndexMemory(std::size_t bytes);
void FreePriceIndexMemory(void* p, std::size_t bytes) noexcept;
template <typename T>
T* PriceIndexAllocator<T>::allocate(std::size_t n)
{
    return static_cast<T*>(AllocatePriceIndexMemory(n * sizeof(T)));
}
template <typename T>
void PriceIndexAllocator<T>::deallocate(T* p, std::size_t n) noexcept
{
    FreePriceIndexMemory(p, n * sizeof(T));
}

class PriceNameIndex {
public:
    // Runs one built statement and fetches at most maxRows rows (< 0: all).
    using QueryRunner = std::function<PriceSearchRows(const BuiltQuery& query, int maxRows)>;

    // What identifies the consolidated rows as they are now: a kept index is used only when the
    // stamp it was saved with is this one.
    struct Stamp {
        std::int64_t version = 0;   // TBL_PRICE_CROSS_STATE.VERSION
        QByteArray identity;        // the state row's last transaction and the database's creation
    };
    // Read before the rows themselves: rows committed meanwhile make the stamp older than the
    // rows, never newer, so a kept file is at worst read again.
    static Stamp readStamp(kit::fb::Transaction& tr);

    // Reads every consolidated row and the database's letter-case tables anew.
    void rebuild(kit::fb::Transaction& tr);
    // Reads again only the rows of these distributors (the rebuilds after the index's version
    // changed no other rows) and takes `version` as the index's own: the version read before
    // the changes were, so that rows committed meanwhile leave the index older, never newer.
    void update(kit::fb::Transaction& tr, const std::vector<int>& distribIds, std::int64_t version);
    void clear();
    bool isBuilt() const { return m_built; }

    // The kept file's bytes: the index as read at `stamp` (its version is the index's own).
    QByteArray serialize(const Stamp& stamp) const;
    // Takes the index from a kept file when it was saved at `stamp` and is whole; false (and the
    // index cleared) for a missing, stale, short or damaged file.
    bool load(const QString& path, const Stamp& stamp);
    // The same from the bytes of a kept file (the index a rebuild published in the database).
    bool loadBytes(const QByteArray& bytes, const Stamp& stamp);
    // The kept file's bytes from the published (qCompress'd) form; nullopt when the length it
    // declares is more than its bytes can hold or than they give.
    static std::optional<QByteArray> uncompressPublished(const QByteArray& blob);
    // A kept file's bytes with the checksum made anew over what they now hold (for tests that
    // build a whole file whose contents lie); bytes shorter than the header stay as they are.
    static QByteArray resealed(QByteArray bytes);
    // Writes the bytes to a temporary file beside `path` and renames it over `path`.
    static bool writeFile(const QString& path, const QByteArray& bytes);
    // Taken from a kept file rather than read from the rows.
    bool fromFile() const { return m_fromFile; }
    // TBL_PRICE_CROSS_STATE.VERSION as the read saw it.
    std::int64_t version() const { return m_version; }
    // The rows' version as `tr` sees it now (0 without the state row).
    static std::int64_t currentVersion(kit::fb::Transaction& tr);

    // The rows of a search. Without an index (never built) the statement runs alone.
    PriceSearchRows search(const PriceSearchRequest& request, const QueryRunner& run) const;

    // The rows of these ids with every condition of the request, in the order of `ids` (a row
    // that no longer meets them, or is no longer there, is left out).
    static PriceSearchRows fetchRows(const PriceSearchRequest& request, const std::vector<std::int64_t>& ids,
                                     const QueryRunner& run);

    // The names with rows (as stored, blanks on the right removed) whose folded form holds every word,
    // or, by international name, that have a row whose MNN holds the whole text.
    QStringList matchingNames(const QString& text, bool byTradeName) const;
    // Text in the form the database compares: its own upper case of each letter (a letter whose
    // upper case the code page lacks, such as "µ", stays as it is).
    QString fold(QStringView text) const;

    int nameCount() const { return int(m_names.size()); }
    int mnnCount() const { return int(m_mnns.size()); }
    int rowCount() const { return int(m_rows.size()); }
    // Bytes held by the index (rows, texts, tables).
    std::size_t memoryBytes() const;
    // Statements the last search ran (for tests and benchmarks).
    int lastStatementCount() const { return m_lastStatements; }
    // The last search ran the statement alone over the rows instead of fetching the rows it chose.
    bool lastRanAlone() const { return m_lastRanAlone; }
    // Rows the last rebuild or update read from the database (0 when taken from a kept file).
    std::int64_t rowsRead() const { return m_rowsRead; }

private:
    static constexpr int kNone = -1;   // no producer / no international name
    // Without padding: the kept file holds the rows as they lie in memory.
    struct Row {
        std::int64_t id;
        std::int64_t price;     // kopecks
        std::int32_t name;      // index into m_names
        std::int32_t fabr;      // index into m_fabrs, kNone for NULL
        std::int32_t mnn;       // index into m_mnns, kNone for NULL
        std::int32_t distrib;   // PriceSearchNullId for NULL
        std::int32_t regId;
        std::int32_t regNull;   // 1 for NULL
    };
    struct Name {
        QString text;      // as stored, blanks on the right removed
        QString folded;    // fold(text)
        int group = 0;     // place in LOWER(TRADE_NAME) order; names equal in lower case share it
        int place = 0;     // place in the order of TRADE_NAME as stored (the producer sort's second key)
    };
    struct Fabr {
        QByteArray key;    // lower-case Windows-1251 bytes
        int group = 0;     // place in LOWER(FABR_NAME) order
        QString folded;    // the form CONTAINING compares producer words with
    };
    struct Mnn {
        QString folded;
    };
    enum class Order { Name, Producer, Price };

    // Reads the consolidated rows C of the FROM clause that pass andWhere.
    void readRows(kit::fb::Transaction& tr, const QString& from, const QString& andWhere);
    void readVersion(kit::fb::Transaction& tr);
    // Takes the index from a kept file's bytes at `base` (8-aligned; the rows are copied from there).
    bool parse(const char* base, qint64 size, const Stamp& stamp);
    void finish();   // the name and producer orders, the rows put in name order
    // A kept index's places and rows are in the orders finish() makes: the places of names and
    // producers those of their texts, the rows in name order, no row id twice.
    bool ordersHold() const;
    // Where each name place starts among the rows and the scanned text of the names; false
    // when the rows do not lie in name order.
    bool placeRows();
    std::vector<int> candidateNames(const PriceSearchRequest& r) const;
    // The conditions of the window on one row (distributors, matched only, assortment group).
    struct RowFilter {
        std::vector<int> window;            // distributors, sorted
        bool needReg = false;
        const std::vector<int>* reg = nullptr;
        // With producer words: per producer, 1 when its text holds every word (a row without
        // a producer holds none).
        const std::vector<char>* fabrHit = nullptr;
        bool passes(const Row& row) const;
    };
    static RowFilter filterOf(const PriceSearchRequest& r, const std::vector<int>* reg,
                              const std::vector<char>* fabrHit = nullptr);
    // The producers whose text holds every producer word of the request (empty when it has none).
    std::vector<char> producersHolding(const PriceSearchRequest& r) const;
    // The place of every name in the TRADE_NAME order (stored bytes, the shorter padded with blanks).
    void placeNamesAsStored();
    // By name, trade-name search: the first `want` rows in the statement's order, walking the
    // rows in their kept order (name, producer, price, id) from the matching names' places.
    std::vector<std::int64_t> firstRowsByName(const PriceSearchRequest& r, const RowFilter& filter, int want) const;
    // The rows that meet every condition of the request (reg: catalogue ids of the assortment
    // group, when one is chosen).
    std::vector<int> matchingRows(const PriceSearchRequest& r, const std::vector<int>* reg,
                                  const std::vector<char>* fabrHit = nullptr) const;
    // Fetches ids in their order, only the first page now when the request asks for it.
    PriceSearchRows fetchOrdered(const PriceSearchRequest& request, std::vector<std::int64_t> ids, const QueryRunner& run) const;
    // Stores the rows' ids in the transaction's temporary table for the statement, which fetches
    // them with its columns and conditions in its own order (a sort column the index lacks).
    static PriceSearchRows fetchStored(const PriceSearchRequest& request, const std::vector<std::int64_t>& ids,
                                       const QueryRunner& run, int& statements);
    // Fetches the rows of the ids with the statement's columns and conditions, in batches of ids
    // bound as parameters (nothing written), and puts them in the order of `ids`.
    static PriceSearchRows fetchByIds(const PriceSearchRequest& request, const std::vector<std::int64_t>& ids,
                                      const QueryRunner& run, int& statements);
    // Lower-case bytes of Windows-1251: the database's order of LOWER(text).
    QByteArray sortKey(const QString& text) const;
    QString decode(const QByteArray& bytes) const;

    bool m_built = false;
    bool m_fromFile = false;
    std::int64_t m_version = 0;
    std::vector<Row, PriceIndexAllocator<Row>> m_rows;
    std::vector<Name> m_names;
    std::vector<Fabr> m_fabrs;
    std::vector<Mnn> m_mnns;
    // The rows are kept in the name order of the statement (name place, producer place, price,
    // id); the rows of name place g are m_rows[m_groupStart[g] .. m_groupStart[g + 1]).
    std::vector<int> m_groupStart;
    // Every folded name, each followed by a separator, and where each one starts: one scan
    // finds a word in all names.
    QString m_foldedAll;
    std::vector<int> m_foldedStart;
    QHash<QByteArray, int> m_nameByBytes;   // stored bytes, blanks on the right removed
    QHash<QByteArray, int> m_fabrByBytes;
    QHash<QByteArray, int> m_mnnByBytes;
    QHash<char16_t, char16_t> m_upper;   // letters whose upper case differs
    QHash<char16_t, char16_t> m_lower;   // letters whose lower case differs
    mutable int m_lastStatements = 0;
    mutable bool m_lastRanAlone = false;
    std::int64_t m_rowsRead = 0;
};
