// One incoming invoice over the database: its header (a row of TBL_PRIHOD_DOC) and its stock
// lines (TBL_PRIHOD_DOC_LINES), in the one invoice transaction the window works in. It makes
// a new header, runs the first opening of a loaded invoice, keeps the supplier and retail
// sums, saves, posts and takes a posting back, prices the lines, sends and imports.
//
// Every value reaches SQL as a bound parameter. A command that fails leaves the state and the
// modified flag as they were and throws; the window shows the error.
#pragma once

#include "backoffice/RetailPricing.h"
#include "kit/fb/fb.h"
#include "kit/text/decimal.h"

#include <QDate>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace backoffice {

class PricingScript;

// The document states.
enum InvoiceState : int { StateOnServer = 0, StateCreating = 1, StateSaved = 2, StatePosted = 3, StateShipped = 4 };

// What the document needs from the rest of the program; empty members do nothing.
struct InvoiceDocumentHooks {
    std::function<QString()> nextInvoiceNumber;   // the next invoice number
    std::function<int()> userId;                  // the logged-in user
    // Tops the block of chain-wide ids up (1000 at a time) before a new header draws one.
    std::function<void()> reserveServerIds;
    // The exchange of the document XML: to the server and/or a file; false when it failed
    // (the exchange has said why).
    std::function<bool(int docId, bool toServer, bool toFile)> exportDocument;
    // Appends the lines of an internal document file to the document in the transaction.
    std::function<void(const QByteArray& xml, kit::fb::Transaction& tr, int docId)> importDocument;
};

namespace invoice_doc_msg {
inline const QString NoReceiver = QStringLiteral("Выберите получателя товара");
inline const QString SalesExist =
    QStringLiteral("По данной накладной были произведены продажи, снятие проведения невозможно.");
inline const QString NotOwner = QStringLiteral("Не указан");
inline const QString ScriptValueRefused =
    QStringLiteral("Скрипт расценки предложил недопустимое значение. %1 Изменения скрипта не записаны.");
inline const QString LineGone = QStringLiteral(
    "Строка накладной не найдена в базе: её удалили на другом рабочем месте (%1). Закройте накладную и откройте её снова.");
inline const QString BusyElsewhere = QStringLiteral(
    "Накладную сейчас изменяют на другом рабочем месте. Повторите действие, когда там закончат.");
inline const QString ChangedElsewhere = QStringLiteral(
    "Накладную уже изменили на другом рабочем месте (её состояние: «%1»). Ваши изменения не записаны: "
    "закройте накладную и откройте её снова.");
}  // namespace invoice_doc_msg

class InvoiceDocument {
public:
    InvoiceDocument(kit::fb::Database& db, InvoiceDocumentHooks hooks);
    ~InvoiceDocument();   // rolls back what was not saved

    // --- opening ---------------------------------------------------------------------------
    // Opens the document `id` (again: the modified flag stays, unsaved line posts are still in
    // the transaction); 0 makes a new header first (a reserved id, the next number,
    // today, the default point, reason 1, the user as owner, state 1) and opens it. Showing
    // the same new document again opens the header made the first time.
    void Open(int id);
    void ReloadHeader();
    void ReloadLines();
    int id() const { return m_id; }

    // --- header ----------------------------------------------------------------------------
    kit::fb::Value header(const QString& field) const;
    // A header value; sets the modified flag when it differs. Writes nothing yet: the next
    // line post, save or sum recalculation writes the header.
    void setHeader(const QString& field, const kit::fb::Value& value);
    // A header edit of the user: set and written in the invoice transaction; when the database
    // refuses it, the old value comes back and the error is thrown.
    void EditHeader(const QString& field, const kit::fb::Value& value);
    // What is wrong with a header value in the user's words (a negative or too large sum, a text
    // longer than its column); empty when it may be stored.
    static QString HeaderProblem(const QString& field, const kit::fb::Value& value);
    int state() const;
    bool readOnly() const { return state() == StatePosted; }
    bool modified() const { return m_modified; }
    void setModified(bool on) { m_modified = on; }

    // --- lines -----------------------------------------------------------------------------
    kit::fb::MemTable& lines() { return m_lines; }
    const kit::fb::MemTable& lines() const { return m_lines; }
    int rowOfLine(qint64 lineId) const;   // -1 when the document has no such line
    // Writes row `row` (a PRICE_DISTR of 0 is stored as 1); sets the modified flag and, in
    // state 1, recomputes the supplier sums. A quantity that is not above 0 or a price that is
    // negative (LineProblem) is refused before the database sees it: the row gets its stored
    // values back and the user's message is thrown.
    void PostLine(int row);
    // What is wrong with a row in the user's words (which line, which value); empty when it
    // may be stored: the quantity above 0 and within the stock's limits, every price at least 0.
    QString LineProblem(int row) const;
    void DeleteLine(int row);
    // A new line of the trade name; its row.
    int AddLine(qint64 tradeNameId);
    // "Пересчитать": SUM_BY_DISTRIB = sum of QNT x PRICE_DISTR, SUM_NDS_DISTRIB = sum of
    // QNT x (PRICE_DISTR - PRICE_DISTR_NO_NDS), rounded once to kopecks; the header is written.
    void RecalcSupplierSums();
    // The retail sum of the lines (QNT x PRICE_ROZN, rounded once to kopecks).
    kit::Decimal RetailSum() const;

    // --- commands --------------------------------------------------------------------------
    // State = max(state, 2), the header and SUM_ROZN written, the transaction committed and
    // kept open, the modified flag cleared. Refused whole (the user's message thrown, nothing
    // written) while a line has a LineProblem.
    void Save();
    // State 3 and save; refused as Save is.
    void Post();
    // Refused (false, nothing changed) when a check line sold from the document's stock lines;
    // refused with the user's message while an open inventory sheet counts them; otherwise
    // state 2 and save.
    bool TakeBack();
    // Drops what was not saved (the transaction rolled back and kept open) and reloads.
    void Revert();
    // Without a receiving point nothing is saved or sent (NoReceiver). Otherwise saved, then
    // exported; Failed when the export says so. Without an exchange it throws.
    enum class SendResult { Sent, NoReceiver, Failed };
    SendResult Send(bool toServer, bool toFile);
    // Saves, appends the file's lines through the hook, reloads the lines.
    void Import(const QByteArray& xml);

    // --- first opening and prices -----------------------------------------------------------
    // The previous retail price of each line ("%.2f") and the date of that document; a failed
    // look-up is skipped.
    void LoadPreviousPrices();
    QString previousDocText(int row) const;   // price, line break, date (empty parts when none)
    // The first opening of a loaded invoice: for each line the script's "ChangePRICE_DISTR"
    // (a new PRICE_MAX when it gives a number; other results leave it and the pass goes on),
    // the per-line name step (mapping, missing names), the previous price. `namesDone` runs
    // after the last line's step, before the lines are read again with their names.
    void FirstOpeningPass(PricingScript* script, const std::function<void(qint64 lineId)>& nameStep,
                          const std::function<void(int position, int count)>& progress,
                          const std::function<void()>& namesDone = {});
    // Prices every line (see PriceInvoiceLine) and writes the changed ones; the warning
    // names (empty when none).
    QString PriceLines(const PricingMarkups& markups, PricingScript* script, double argument);
    // "Change" + field for every field of the row; true when a field changed (the row is then
    // written). An error in one field skips that field. The script never writes the line's
    // keys, its document, its goods item or producer (HookMayWrite). When its values leave the
    // line with a LineProblem, none of them is kept (the row is as before the call), nothing is
    // written and `refused` gets the user's message.
    bool RunChangeHook(int row, const QString& columnField, PricingScript* script, QString* refused = nullptr);
    static bool HookMayWrite(const QString& field);
    // PRICE_ROZN = PRICE_MAX cut to 10 kopecks; the row is written. A line without a maximum
    // (PRICE_MAX 0) is refused with a Russian message and left as it is.
    void RetailFromMax(int row);

    // The row the pricing script reads.
    int currentRow() const { return m_currentRow; }
    void setCurrentRow(int row) { m_currentRow = row; }

    // The markup over the manufacturer price of a vital drug ("Наценка ЖНВЛС"): "-" unless
    // PRICE_IZG > 0 and the line is vital.
    QString VitalMarkupText(int row) const;
    void setMarkupFromIzgWithVat(bool on) { m_markupFromIzgWithVat = on; }

    kit::fb::Transaction& transaction() { return m_tr; }
    kit::fb::Database& database() { return m_db; }

private:
    void createHeader();
    void writeHeader();
    void writeSumRozn();
    void saveState(int newState);
    void saveStateOnce(int newState);
    void rewriteLines();
    void writeLine(int row);
    void checkLines() const;
    void requireEditable() const;
    void lockStoredState();
    bool takeBack();
    void restoreLine(int row);

    kit::fb::Database& m_db;
    InvoiceDocumentHooks m_hooks;
    kit::fb::Transaction m_tr;
    int m_id = 0;
    int m_storedState = 0;   // STATUS_NAKLAD as last read from the database
    bool m_retryingLocks = false;   // a save runs under RetryOnLockConflict, which waits and tries again
    kit::fb::MemTable m_header;
    kit::fb::MemTable m_lines;
    bool m_modified = false;
    bool m_markupFromIzgWithVat = false;
    int m_currentRow = -1;
    QHash<qint64, QString> m_prevPrice;
    QHash<qint64, QString> m_prevDate;
    // Statements run once per line, prepared at their first use (after the transaction, so
    // that they go first).
    std::unique_ptr<kit::fb::Statement> m_readState;
    std::unique_ptr<kit::fb::Statement> m_updateLine;
};

}  // namespace backoffice
