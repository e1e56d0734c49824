// Closing an inventory sheet without windows: the differences between what was counted and
// what the stock lines hold now become a surplus invoice and a loss check, and the sheet is
// stamped closed, all in one transaction.
#pragma once

#include "kit/fb/database.h"

#include <QStringList>

#include <cstdint>
#include <functional>

namespace backoffice::inventory {

// How many stock lines (or rows without a stock line) close with a surplus and with a loss.
struct SheetDifferences {
    int surplusRows = 0;
    int lossRows = 0;
    bool nothingToBook() const { return surplusRows == 0 && lossRows == 0; }
};

// The differences as the closing books them: a row on a stock line is compared with the line's
// balance plus reserve at this moment (a sale during the count is already off both the line and
// the counted balance); rows sharing a stock line are counted together; a row without a stock
// line is compared with its book balance; counted below 0 counts as 0.
SheetDifferences CountSheetDifferences(kit::fb::Transaction& tr, int sheetId);

struct CloseSheetOptions {
    bool makeInvoice = false;   // "Создать приходную накладную"
    int reasonId = 0;           // its "Основание:" (TBL_NAKLAD_TYPES)
    bool makeCheck = false;     // "Создать расходную накладную"
    int payTypeId = 0;          // its "Основание:" (TBL_TYPES_PAY)
    int userId = 0;
    // The id of the surplus invoice: a chain-wide id of the reserved block.
    std::function<std::int64_t()> nextInvoiceId;
    // The renumbering choice of incoming invoices ("Перенумерация накладных"): the surplus
    // invoice takes the next invoice number of its period, as an invoice typed by hand does, so
    // no two invoices of a period share a number.
    int invoiceRenumbering = 0;
};

struct CloseSheetResult {
    int invoiceId = 0;   // 0: none made
    int checkId = 0;     // 0: none made
};

inline const QString MsgSheetClosed = QStringLiteral("Инвентаризационная ведомость уже закрыта.");
inline const QString MsgSheetBusy = QStringLiteral(
    "Инвентаризационную ведомость сейчас закрывают на другом рабочем месте. Дождитесь окончания и обновите список.");

// The surplus rows of goods without a trade name (a barcode found nowhere and added without
// choosing a name, or a typed name that was never looked up: name id 0 or -1), each described by
// what the clerk sees of it in the sheet: barcode, counted quantity, retail price, series. Such
// goods cannot go into stock: an invoice line without a name can be neither sold nor labelled.
QStringList NamelessSurplusRows(kit::fb::Transaction& tr, int sheetId);

// The refusal naming those rows ("" when there are none).
QString NamelessRowsMessage(const QStringList& rows);

// Makes the chosen documents and closes the sheet in one transaction. A surplus invoice that
// would carry goods without a name is refused with NamelessRowsMessage and nothing is written. A sheet that is closed
// already (or closed meanwhile by another computer) raises and leaves nothing behind.
CloseSheetResult CloseInventorySheet(kit::fb::Database& db, int sheetId, const CloseSheetOptions& options);

}  // namespace backoffice::inventory
