// The price-list search at the speed of typing: an in-memory index of the distinct trade names
// (and international names) of the consolidated price rows, in the folded form the database's
// CONTAINING compares, with each name's place in the name order.
//
// A search finds the matching names in memory, then fetches their rows by TRADE_NAME_ID with the
// row statement of BuildPriceSearch (same conditions, same order, same first-rank rows). With the
// name order the names are walked in that order and fetched a few at a time until the first
// 1500 rows are in, so neither a common word nor the empty search sorts the whole table. The rows
// are exactly those of the statement alone, in the same order.
#pragma once

#include "ordering/PriceSearch.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <vector>

namespace kit::fb {
class Transaction;
}

// Fields and rows of a price search.
struct PriceSearchRows {
    QStringList fields;
    std::vector<std::vector<kit::fb::Value>> rows;
};

class PriceNameIndex {
public:
    // Runs one built statement and fetches at most maxRows rows (< 0: all).
    using QueryRunner = std::function<PriceSearchRows(const BuiltQuery& query, int maxRows)>;

    // Reads the names of TBL_PRICE_CROSS and the database's letter-case tables anew.
    void rebuild(kit::fb::Transaction& tr);
    // Reads again only the offers of these distributors (after a rebuild of their rows).
    void update(kit::fb::Transaction& tr, const std::vector<int>& distribIds);
    void clear();
    bool isBuilt() const { return m_built; }

    // The rows of a search. Without an index (never built) the statement runs alone.
    PriceSearchRows search(const PriceSearchRequest& request, const QueryRunner& run) const;

    // The names with rows (as stored, blanks on the right removed) whose folded form holds every word,
    // or, by international name, that have a row whose MNN holds the whole text.
    QStringList matchingNames(const QString& text, bool byTradeName) const;
    // Text in the form the database compares: its own upper case of each letter.
    QString fold(QStringView text) const;

    int nameCount() const { return int(m_names.size()); }
    int mnnCount() const { return int(m_mnns.size()); }
    // Bytes held by the index (names, folded forms, offer counts, tables).
    std::size_t memoryBytes() const;
    // Statements the last search ran (for tests and benchmarks).
    int lastStatementCount() const { return m_lastStatements; }

private:
    struct Offers {
        int tradeNameId;   // 0 stands for NULL
        int distribId;
        int count;
    };
    struct Name {
        QString text;      // as stored, blanks on the right removed
        QString folded;    // fold(text)
        int group = 0;     // place in LOWER(TRADE_NAME) order; names equal in lower case share it
        bool nullId = false;
        std::vector<Offers> offers;
    };
    struct Mnn {
        QString folded;
        std::vector<int> names;   // indexes into m_names
    };

    // Reads the consolidated rows C of the FROM clause that pass andWhere.
    void readRows(kit::fb::Transaction& tr, const QString& from, const QString& andWhere);
    void finish();   // the name order and the international names' lists
    std::vector<int> candidates(const PriceSearchRequest& r, bool& all) const;
    int rowsInWindow(const Name& n, const PriceSearchRequest& r) const;
    PriceSearchRows fetchRestricted(const PriceSearchRequest& r, const std::vector<int>& names, const QueryRunner& run) const;
    // Lower-case bytes of Windows-1251: the database's order of LOWER(text).
    QByteArray sortKey(const QString& text) const;
    PriceSearchRows walkInNameOrder(const PriceSearchRequest& r, std::vector<int> names, const QueryRunner& run) const;

    bool m_built = false;
    std::vector<Name> m_names;
    std::vector<Mnn> m_mnns;
    QHash<char16_t, char16_t> m_upper;   // letters whose upper case differs
    QHash<char16_t, char16_t> m_lower;   // letters whose lower case differs
    QHash<QString, int> m_byText;        // name text -> index into m_names
    mutable int m_lastStatements = 0;
};
