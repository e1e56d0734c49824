// The stock of posted incoming invoices as the stock browser ("Остатки на складе") lists it:
// the statement with its conditions (balance choice, point, scanned code, rejected batches,
// name words), the totals, the rejected-batch count, the checked grid edits written back to a
// stock line, the drug attributes of a trade name and the print-list row of a line.
#pragma once

#include "backoffice/BackOfficeLinks.h"
#include "kit/fb/database.h"
#include "kit/text/decimal.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <vector>

namespace backoffice {

// The balance choices, in the order the window shows them.
enum class BalanceChoice {
    Balances,          // "Остатки": balance x max(pack, 1) >= 0.9
    UnpackedBelowOne,  // "Не расфасованные позиции, остаток которых меньше единицы"
    Zero,              // "Нулевые остатки"
    BelowOne,          // "Меньше единицы"
};
QStringList BalanceChoiceCaptions();

// What a search text asks for.
struct StockSearch {
    std::optional<std::int64_t> lineId;  // an internal label code: this stock line
    QString ean13;                       // a maker's barcode
    QStringList words;                   // name words (lower case)
};
// An internal label code (the shared parser) names a stock line; any other barcode of 8, 12 or
// 13 digits is a maker's barcode; other text becomes name words: trimmed, lower case, with
// ' " , . as blanks.
StockSearch ParseStockSearch(const QString& text);

struct StockFilter {
    BalanceChoice balance = BalanceChoice::Balances;
    int storageId = 0;        // 0: every point
    QString search;
    bool rejectedOnly = false;
};

struct StockStatement {
    QString sql;
    kit::fb::Params params;
};
// The list's statement: one row per stock line of a posted invoice, every value bound.
StockStatement BuildStockStatement(const StockFilter& filter);

// The retail and purchase values of the stock lines of a point (0: all) that pass "Остатки",
// each balance counted as max(balance, 0).
struct StockTotals {
    kit::Decimal retail;
    kit::Decimal purchase;
};
StockTotals ReadStockTotals(kit::fb::Transaction& tr, int storageId);
// "%s руб." and "Закупочная сумма %s руб." with two decimals and thousands separators.
QString FormatRoubles(const kit::Decimal& value);

// The posted stock lines of a point (0: all) matched to a rejected batch.
int CountRejectedLines(kit::fb::Transaction& tr, int storageId);
QString RejectedSwitchCaption(int count);

// The fields of a stock line the grid edits.
bool IsEditableStockField(const QString& field);
// Checks an edited value; an error text when it is refused (the old value stays). The value
// that goes to the database is returned in `stored` (NULL for an emptied text or date).
std::optional<QString> CheckStockEdit(const QString& field, const QVariant& value, kit::fb::Value& stored);
// Writes one checked value to the stock line.
void WriteStockEdit(kit::fb::Transaction& tr, std::int64_t lineId, const QString& field, const kit::fb::Value& value);

// Drug attributes of a trade name.
constexpr int AttributeNarcotic = 10;
constexpr int AttributePotent = 11;
constexpr int AttributeQuantitative = 12;
// The attribute of a trade name (0: none).
int ReadDrugAttribute(kit::fb::Transaction& tr, int tradeNameId);
// Clicking an attribute item: the trade name's attributes go and, unless the clicked one was
// the checked one, it is set. One transaction of its own; returns the attribute now set.
int ToggleDrugAttribute(kit::fb::Database& db, int tradeNameId, int attribute);

// One stock line as the print list takes it (the copies: the balance rounded up).
struct StockLineValues {
    std::int64_t id = 0;
    QString tradeName;
    QString fabrName;
    kit::Decimal priceRozn;
    QString ean13;
    QString series;
    QDate gdate;
    QString distribName;
    QString numDoc;
    QDate dataDoc;
    kit::Decimal balance;
};
PrintListRow MakePrintListRow(const StockLineValues& line);
// truncate(balance + 0.9999): 2.3 gives 3, 2 gives 2.
int RoundUpCopies(const kit::Decimal& balance);

// The point choice: "<все>" first, then the points, the default point first as "%s (Основной)".
struct PointChoice {
    int id = 0;
    QString caption;
};
std::vector<PointChoice> ReadPointChoices(kit::fb::Transaction& tr, std::int64_t defaultStorageId,
                                          const QString& allCaption);

}  // namespace backoffice
