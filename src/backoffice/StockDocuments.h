// The logic under the document list, the outgoing documents, the stock picker and its quantity
// dialog, and the label counts: plain functions and one document class over the database, so
// that the windows stay thin and the tests call the same code.
//
// An outgoing document is a check (TBL_CHECK) whose lines (TBL_CHECK_LINES) each take a
// quantity of one stock line; the database's triggers move those quantities between the stock
// line's balance and reserve. Every command here leaves RECALC_BALANCE nothing to change and
// refuses to take a balance below 0.
#pragma once

#include "kit/fb/fb.h"
#include "kit/text/decimal.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace backoffice {

// --- the document list ------------------------------------------------------------------------

// Reasons of the incoming tab that are not stored reasons.
constexpr int kReasonWaitingOnly = -1;   // "[ На сервере ]"
constexpr int kReasonStoredOnly = -2;    // "[ Загруженные ]"

struct DocListFilter {
    QDate from;
    QDate to;
    int dateKind = 0;          // 0: document date, 1: supplier's date
    QString supplierName;      // empty: all
    int storageId = 0;         // 0: all
    bool incoming = true;      // the tab
    int reasonId = 0;          // incoming: reason (-1, -2 as above); outgoing: pay type; 0: all
};

// The rows of the list: ID, NAKLADID, NUM_DOC, DATA_DOC, ..., STATUS_NAKLAD, NAME_TYPE_DOC,
// TYPE_NAKLAD (1 incoming, 2 outgoing), USRE_NAME. Every value is bound.
std::unique_ptr<kit::fb::Dataset> OpenDocumentList(kit::fb::Transaction& tr, const DocListFilter& filter);

// "Статус" of a list row ("" for an unknown state).
QString DocumentStateText(int state);
// "Процент наценки": "-" unless both sums are positive.
QString MarkupPercentText(const kit::Decimal& sumDistr, const kit::Decimal& sumRozn);

// "Провести накладную" of the list acts only on a stored incoming document in state 1 or 2.
bool CanPostFromList(int typeNaklad, int state);
// Posts the stored incoming document (state 3); false when it is not one that may be posted.
bool PostIncomingFromList(kit::fb::Transaction& tr, int id);

// "Удалить": an incoming document in state 1 or 2, or an outgoing one in state -1 or -2 (and not
// printed by a cash register); the state is read from the database, not trusted from the list.
// Returns "Накладная успешно удалена" or "Удаление накладной невозможно".
QString DeleteDocument(kit::fb::Transaction& tr, int id, int typeNaklad);

// A new outgoing document of the pay type at the default point (the recipient is the point
// itself until chosen). Throws with the user's message when there is no default point.
int CreateOutgoingDocument(kit::fb::Transaction& tr, int typePay, std::int64_t defaultStorageId, int userId);

// --- the stock picker ---------------------------------------------------------------------------

// A stock line is offered while (balance + reserve) x max(pack size, 1) >= 0.9: at least nine
// tenths of one unit of a pack remain.
bool OfferedInPicker(const kit::Decimal& balance, const kit::Decimal& reserved, int fasovka);

struct PickerQuery {
    QString findStr;            // name or producer containing it, or the maker's barcode
    std::int64_t lineId = 0;    // one stock line (a scanned label code)
    bool byLabel = false;       // the search text was a label code
    int docId = 0;              // lines of one incoming invoice
    int storageId = 0;          // invoices of one point
};
// Reads the search text: a label code picks its stock line, anything else is search text.
PickerQuery MakePickerQuery(const QString& searchText, int docId, int storageId);

// ID, TRADE_NAME_ID, TRADE_NAME, FABR_NAME_ID, FABR_NAME, PRICE_DISTR, PRICE_ROZN, QNT_BALANCE,
// QNT_RESERVED, FASOVKA, EAN13, SERIES, GDATE, MNN_NAME, IS_GNVLS, HISTORY_ID, DATA_DOC,
// NAME_DISTRIB of the stock lines of posted invoices still offered.
std::unique_ptr<kit::fb::Dataset> OpenStockPicker(kit::fb::Transaction& tr, const PickerQuery& query);

// --- the quantity dialog ------------------------------------------------------------------------

struct QntView {
    bool packsEnabled = false;   // "Кол-во упаковок": balance of at least one pack
    bool unitsEnabled = false;   // "Кол-во расфасованного": pack size above 1
    qint64 balancePacks = 0;
    qint64 balanceUnits = 0;
    qint64 afterPacks = 0;
    qint64 afterUnits = 0;
    kit::Decimal quantity;       // in packs
    bool okEnabled = false;      // 0 < quantity <= balance
    QString resultText;          // "= %f из %f"
    QString problem;             // why the entry is refused (empty: it is taken)
};
// The dialog's figures for an entry of digits in packs or in units (units / pack size, rounded
// to 3 places, in exact decimals: 7 units of 10 are 0.7). The entry is read whole: a whole
// number of digits is taken; a fraction, a sign, an exponent or a letter is refused with its
// reason and the quantity reads 0, so OK stays disabled.
QntView ComputeQnt(const kit::Decimal& balance, int packSize, bool inUnits, const QString& entry);

// --- the sales journal of an incoming invoice --------------------------------------------------

// Every check line taken from the invoice's stock lines (retail checks and outgoing documents
// alike): CHECK_ID, LINE_ID, DT_CHECK, USERNAME, TRADE_NAME, FABR_NAME, QNT_SALE, FASOVKA,
// PRICE_SALE, QNT_BALANCE, QNT, GDATE; lines without a trade-name row or a user row are left out.
std::unique_ptr<kit::fb::Dataset> OpenSalesJournal(kit::fb::Transaction& tr, int invoiceId);

// --- labels -------------------------------------------------------------------------------------

// Labels printed for a label count: its whole part, none below 1 (2.7 -> 2).
int LabelCopies(const kit::Decimal& count);
// The print list's copies for "= остаток": the balance rounded up (2.3 -> 3).
int BalanceCopies(const kit::Decimal& balance);

// --- the outgoing document ----------------------------------------------------------------------

struct OutgoingHeader {
    int id = 0;
    int agentId = 0;       // > 0 a distributor, < 0 the point -id
    int status = 1;        // 1 (or unset) "В работе", 2 "Зарезервирован", 3 "Отгружен"
    QDateTime date;
    int typePay = 0;
    int storageId = 0;
    kit::Decimal sum;
};

// "В работе", "Зарезервирован", "Отгружен".
QString OutgoingStateText(int status);

// What posting made for the receiving point.
struct MadeInvoice {
    enum Kind { None, ToDistributor, Made } kind = None;
    int invoiceId = 0;
};

class OutgoingDocument {
public:
    OutgoingDocument(kit::fb::Database& db, int id);

    // Reads the header and the lines (with their stock lines' values).
    void Load();

    OutgoingHeader header;
    // ID (the check line, NULL until saved), PRIHOD_DOC_TOVAR, QNT, PRICE_ROZN, TRADE_NAME,
    // FABR_NAME, BUY_QNT, PRICE_DISTR, PRICE_DISTR_NO_NDS, SERIES_TOVAR, GDATE, SERTIF, SERTDATE,
    // SERTORG, EAN13, QNT_BALANCE, QNT_RESERVED, NUMGTD, FASOVKA, NUM_DOC, DATA_DOC,
    // DISTRIB_NUM_DOC, DISTRIB_DATA_DOC, NAME_DISTRIB, NAME_TYPE, USERNAME.
    kit::fb::MemTable lines;

    bool editable() const { return header.status < 3; }

    // Writes the header (state at least 2) and one check line per stock line (quantity 0 removes
    // it), then the sum; all in one transaction, refused whole when a quantity is negative or not
    // a number of the stock's precision, or a stock line's balance would fall below 0. Reloads.
    // A posted document is not written (it throws).
    void Save();
    // Posts the document in one transaction: the lines saved, state 3 and, when the pay type asks
    // for one (MAKE_INVOICE > 0) and the recipient is a point, the receiving point's incoming
    // invoice (state 1, supplied by the sending point, its lines the document's quantities) -
    // unless an earlier posting made it already; the stock lines it moved are recomputed from
    // their check lines (RECALC_STOCK_LINE) in the same transaction. A failure or a kill leaves
    // the document as it was. `numDoc` gives the new invoice's number (asked only when one is
    // made); `defaultStorageId` is the supplier when the document names no sending point.
    MadeInvoice Post(std::int64_t defaultStorageId, const std::function<QString()>& numDoc);
    // Takes the posting back in one transaction: state 2, and the receiving invoice the posting
    // made is deleted while it is not posted; refused (it throws, nothing changes) when the
    // receiver has posted it. The stock lines it moved are recomputed in the same transaction.
    void TakeBack();

    // The receiving point's invoice a posting of this document made (0: none).
    int ReceivingInvoice();

    // Adds a picked quantity of a stock line (to its line when the document has one), then saves.
    void AddPicked(std::int64_t stockLineId, const kit::Decimal& qnt, const kit::Decimal& priceRozn);
    struct WholeListRow {
        std::int64_t stockLineId = 0;
        kit::Decimal balance;
        kit::Decimal priceRozn;
    };
    // "Добавить весь перечень": whole packs of each row's balance (truncated; rows under one pack
    // are skipped), merged with the document's line of the same stock line; then saves. Returns
    // the number of rows taken.
    int AddWholeList(const std::vector<WholeListRow>& rows);
    // Removes a line and its stored check line.
    void DeleteLine(int row);

private:
    void loadLines(kit::fb::Transaction& tr);
    void writeAll(kit::fb::Transaction& tr, int state);
    void checkLines() const;
    int receivingInvoice(kit::fb::Transaction& tr, std::int64_t supplierPoint);
    MadeInvoice makeInvoice(kit::fb::Transaction& tr, std::int64_t defaultStorageId,
                            const std::function<QString()>& numDoc);
    void confirmStockLines(kit::fb::Transaction& tr);

    kit::fb::Database& m_db;
    // The quantities stored per stock line when the lines were read.
    std::map<std::int64_t, kit::Decimal> m_stored;
};

// The pay type's MAKE_INVOICE (0 when none).
int MakeInvoiceReason(kit::fb::Transaction& tr, int typePay);

}  // namespace backoffice
