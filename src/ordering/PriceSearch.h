// The row query of the price-list window, built as text with bound parameters: the search
// words, the international name, the group's distributors and the assortment group never
// enter the statement text. Also the small pure rules the ordering windows share: quantity
// text, the red quantity cell, working-conditions codes and the retail markup choice.
#pragma once

#include "kit/fb/database.h"

#include <QString>
#include <QStringView>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

struct PriceSearchRequest {
    QString text;                   // the search box as typed
    bool byTradeName = true;        // false: by international name (MNN)
    int distribId = 0;              // a one-distributor window
    std::vector<int> groupDistribs; // a group window: the included distributors
    bool onlyMatched = false;       // only rows linked to the catalogue
    QString assortmentGroup;        // empty: any
    // Producer words: every one must occur in FABR_NAME. The name index does not look at them:
    // searches with producer words run the built statement themselves.
    QString producerText;
    QString sortField = QStringLiteral("TRADE_NAME");
    int direction = 1;              // 2 descending, anything else ascending
    QStringList pointIds;           // one "ZAKAZ_<id>" column each
    int maxRows = 1500;
    // > 0: of the rows the name index orders itself, only this many first are fetched now; the
    // ids of the others come back in order (PriceSearchRows::pendingIds) for a later fetch.
    int firstRows = 0;
    // Only the rows whose ids this transaction stored in TBL_PRICE_SEARCH_ROWS (StorePriceSearchRows),
    // when restrictRows is set: the rows the name index chose, fetched with every other condition
    // and the statement's own order and first-rows limit.
    bool restrictRows = false;
};

struct BuiltQuery {
    QString sql;
    kit::fb::Params params;
};

// A NULL TRADE_NAME_ID or DISTRIB_ID in the name index.
constexpr int PriceSearchNullId = -2147483647 - 1;

// The first rows a search fetches.
constexpr int PriceSearchMaxRows = 1500;
// The rows a price window shows at once after a keystroke (more than a screen holds); the others
// of the search follow right after.
constexpr int PriceSearchFirstPage = 100;

// Blank-separated words of a search text, without empty ones.
QStringList PriceSearchWords(const QString& text);
// The longest search text a name can start with (the trade name's length).
constexpr int PriceSearchMaxText = 300;

// Whether a search text can match at all: Windows-1251 holds every character of it (the names
// are kept in that code page; a character it lacks is in no name).
bool PriceSearchTextUsable(QStringView text);
// " AND (expr CONTAINING :<prefix>0) AND ..." for every word of the text, the words bound as
// parameters added to params; empty for a text without words.
QString ContainingEveryWord(const QString& expr, const QString& text, kit::fb::Params& params,
                            const QString& prefix = QStringLiteral("W"));
// The ORDER BY text of a sort field and direction. Fields that the query does not have as a
// real column (calculated ones, unknown names) sort by the trade name.
QString PriceSortOrder(const QString& field, int direction);
// The sort field actually used for a requested one (calculated or unknown -> TRADE_NAME;
// ROZN_PRICE stays, it sorts by the price).
QString PriceSortField(const QString& field);
BuiltQuery BuildPriceSearch(const PriceSearchRequest& request);
// The rows a fetch by id asks for in one statement: the first page of a window is one. Fewer ids
// go in batches of PriceFetchSmallBatch (a statement of fewer parameters costs less to prepare).
constexpr int PriceFetchBatch = PriceSearchFirstPage;
constexpr int PriceFetchSmallBatch = 20;
// The rows of the ids bound as :ID0 .. :ID<batch - 1> that meet every condition of the request,
// with the statement's columns, in no particular order (the caller orders them). One text for
// every batch of a fetch, so that a runner may prepare it once.
QString PriceFetchByIdsSql(const PriceSearchRequest& request, int batch = PriceFetchBatch);
// The statements that fetch these rows (PriceFetchByIdsSql), one per batch of ids, with the ids
// and the request's values bound; none for no ids. Nothing is written: a fetch runs in a
// read-only transaction whose end waits for no disk.
std::vector<BuiltQuery> BuildPriceFetchByIds(const PriceSearchRequest& request, const std::vector<std::int64_t>& ids);
// The statements that put these row ids into the transaction's TBL_PRICE_SEARCH_ROWS (the first
// one empties it): one per 1500 ids, each returning one row. A list of ids in the statement
// text would cost the engine far more to prepare than the fetch itself.
std::vector<BuiltQuery> StorePriceSearchRows(const std::vector<std::int64_t>& ids);
// The same condition without order, rank or joins: what the bare CONTAINING search costs.
BuiltQuery BuildBareContainingSearch(const QString& text, int maxRows = PriceSearchMaxRows);

// A typed quantity: a non-negative integer (blanks around allowed); nullopt for anything else.
std::optional<int> ParseOrderQuantity(const QString& text);
// The red point cell: MIN_ZAKAZ above the quantity, else stock below it, else not a multiple
// of RATIO_QNT. The texts are as the row query gives them ("", "-" or a number).
bool QuantityCellAlarm(int quantity, const QString& minZakaz, const QString& balance, const QString& ratioQnt);
// "-", "П", "ПД", ... for working-conditions codes 0..9; empty for others.
QString WorkingConditionsText(int code);
extern const QString WorkingConditionsHint;
