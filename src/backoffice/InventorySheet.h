// Inventory sheets without windows: a sheet made from the stock of one storage point, its
// header, the selection of its rows by the search box and the filter choice, its totals, the
// whole-sheet commands and the box of labels that collects what was counted.
#pragma once

#include "backoffice/BackOfficeLinks.h"
#include "kit/fb/database.h"
#include "kit/text/decimal.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace backoffice::inventory {

// --- creation ---------------------------------------------------------------------------------

struct CreateSheetOptions {
    int storageId = 0;
    int userId = 0;
    QString description;
    // "Реальный баланс равен балансу": counted = book on every row (the schema sets counted to
    // book for a row inserted with 0 anyway, so the sheet starts the same either way).
    bool countedEqualsBook = false;
    // "Заполнить ведомость из остатков на складе": rows from the posted stock lines.
    bool fromStock = true;
    // "Добавлять товар закончившийся на складе": lines with no balance left are taken too;
    // cleared, only lines with a balance above 0.
    bool addExhausted = true;
};

// Makes the sheet header and its rows in one transaction; the new sheet number.
int CreateInventorySheet(kit::fb::Database& db, const CreateSheetOptions& options);

// --- the header -------------------------------------------------------------------------------

struct SheetHeader {
    int id = 0;
    int storageId = 0;
    int userId = 0;
    QString description;
    QDateTime startDate;
    std::optional<QDateTime> endDate;
    int invoiceId = 0;
    int saleInvoiceId = 0;
    bool qntTovarsZapros = false;
    bool findPrihod = false;
    bool addIfFind = false;
    bool addFromPrihod = false;
    bool isOpen() const { return !endDate.has_value(); }
};

// Nothing when there is no such sheet.
std::optional<SheetHeader> ReadSheetHeader(kit::fb::Transaction& tr, int sheetId);

// The window caption of a sheet: "Инвентаризационная ведомость №%d от %s".
QString SheetCaption(const SheetHeader& header);

// The four stored counting flags of the parameters dialog.
struct CountingFlags {
    bool qntTovarsZapros = false;
    bool findPrihod = false;
    bool addIfFind = false;
    bool addFromPrihod = false;
};
void SaveCountingFlags(kit::fb::Database& db, int sheetId, const CountingFlags& flags);

// --- selecting rows -----------------------------------------------------------------------------

// "Фильтр:" items in their order.
enum class SheetFilterKind { All = 0, Surplus = 1, Loss = 2, Equal = 3, Different = 4 };
QStringList SheetFilterItems();

// What the sheet list is selected by. Conditions left empty are off.
struct SheetSelection {
    SheetFilterKind kind = SheetFilterKind::All;
    std::optional<std::int64_t> stockLine;  // a label code: the row of this stock line
    QString ean13;                          // a barcode (a label's too), as read
    QStringList words;                      // each word contained in the trade name
    QString nameContains;                   // the found-goods dialog's name condition
};

// A code: exactly 8, 12 or 13 digits.
bool IsGoodsCode(const QString& text);

// A barcode as the database stores it: 7 or 12 digits with their check digit added, 8 or 13
// with the last digit recomputed; any other text unchanged.
QString StoredBarcode(const QString& code);

// The stock line a label code selects: the first and last characters dropped, a leading "1" of
// what remains read as a minus sign, the rest as the id (0 when unreadable). Nothing for a text
// that is no label code (8, 12 or 13 digits beginning with "2").
std::optional<std::int64_t> LabelCodeStockLine(const QString& code);

// The selection of the search box's text under a filter choice (the text is trimmed first).
SheetSelection SelectionForSearch(const QString& text, SheetFilterKind kind);

// The rows of one sheet (parameter :INV_ID) with their book balance BOOK: the one number the
// sheet shows, filters, totals, sets counted to and closes by. While the sheet is open the first
// row of a stock line holds what the line holds now - its balance and its reserve (goods of
// documents not yet shipped are still on the shelf) - so goods that leave during the count move
// the book as they move the count (TBL_CHECK_INV_SALED). Other rows - copies of a line (book 0),
// goods without a line, every row of a closed sheet - hold the stored CUR_BALANCE; closing stores
// the book it closed with there.
QString SheetRowsWithBookSql();

// The statement of the sheet list (rows of the sheet joined with names, document and
// distributor; ordered by trade name, then producer) and its parameters.
struct SheetQuery {
    QString sql;
    kit::fb::Params params;
};
SheetQuery SheetListQuery(int sheetId, const SheetSelection& selection);

// --- totals -------------------------------------------------------------------------------------

struct SheetTotals {
    kit::Decimal startSum;   // Σ max(book, 0) × retail
    kit::Decimal actualSum;  // the start sum less what the closing books (start - difference)
    kit::Decimal difference() const { return startSum - actualSum; }
    // "12 345,67 руб."
    static QString money(const kit::Decimal& sum);
    QString startText() const { return money(startSum); }
    QString actualText() const { return money(actualSum); }
    QString differenceText() const { return money(difference()); }
    // "%.2f%%" of the difference against the start sum when both sums are above 0; "100%".
    QString percentText() const;
};

// The start sum is over the rows whose book × max(packing, 1) is at least 0.9 (a row of at least
// nine tenths of one unit; packed rows count from one part) and the rows the closing books. The
// difference is what the closing books, as its documents hold it: the loss check's sum less the
// surplus invoice's retail sum. An open sheet is counted as closing it now would book (goods held
// in reserve for a document stay on their line and are no loss); a closed sheet by the documents
// it made.
SheetTotals ComputeSheetTotals(kit::fb::Transaction& tr, int sheetId);

// --- whole-sheet commands --------------------------------------------------------------------------

// "Прировнять остатки к текущим по программе": counted = book on every row of the sheet.
void SetCountedToBook(kit::fb::Database& db, int sheetId);
// "Прировнять остатки к нулю": counted = 0 on every row of the sheet.
void SetCountedToZero(kit::fb::Database& db, int sheetId);

// --- the box of labels ------------------------------------------------------------------------------

// The computer of this connection (COMP_ID of its CONNECTED_LIST row, 0 when none).
std::int64_t ConnectionComputer(kit::fb::Transaction& tr);
// "Начать новую коробку для печати": deletes this computer's box entries (of every sheet).
void StartNewBox(kit::fb::Database& db);
// "Добавить строку в текущую коробку": one label of the row for this computer.
void AddRowToBox(kit::fb::Database& db, std::int64_t rowId);
// "Закончить коробку": re-saves this sheet's counted rows that have no stock line yet (so that
// each gets its own negative id), then the print-list rows of this computer's box entries.
QList<PrintListRow> FinishBox(kit::fb::Database& db, int sheetId);

}  // namespace backoffice::inventory
