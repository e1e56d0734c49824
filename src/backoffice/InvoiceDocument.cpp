/*
 * Holds one incoming invoice, header and lines, in two memory tables and writes changes back
 * through one long-lived transaction. Open must run first, since it loads the tables and records
 * the stored state. writeHeader, writeLine and DeleteLine then lock the header row and refuse when
 * its state no longer matches that record. Edits are written at once but stay uncommitted until
 * Save, Post or TakeBack passes through saveState, which commits and keeps the transaction going.
 * Revert returns to the last commit. Savepoints inside the transaction let a failed step be undone
 * without losing earlier edits.
 */
#include "backoffice/InvoiceDocument.h"

#include "core/LockConflicts.h"

#include "backoffice/PricingScript.h"
#include "backoffice/StockLimits.h"
#include "kit/text/codepage.h"

#include <QSet>
#include <QDateTime>
#include <QScopeGuard>

#include <algorithm>
#include <stdexcept>

namespace backoffice {

using kit::Decimal;
using kit::fb::Value;

namespace {

// A text with characters the database's code page (Windows-1251) has no place for: an emoji, a
// letter of another alphabet. The engine would refuse it with a message about numbers.
QString StoredTextProblem(const QString& what, const QString& where)
{
    // The two forms serve two callers. A header check passes the quoted text itself and no place,
    // while a line check passes the column title and the words that identify the line.
    return where.isEmpty()
               ? QStringLiteral("Текст %1 содержит знаки, которые база данных не хранит (например, эмодзи). "
                                "Уберите их.").arg(what)
               : QStringLiteral("Поле «%1» содержит знаки, которые база данных не хранит (например, эмодзи): %2.")
                     .arg(what, where);
}

// The state as the document list names it.
QString storedStateText(int state)
{
    // A state outside the known ones is shown as its bare number, so the refusal message that uses
    // this always has something to name.
    switch (state) {
    case StateOnServer: return QStringLiteral("На сервере");
    case StateCreating: return QStringLiteral("Загружена");
    case StateSaved: return QStringLiteral("Расценена");
    case StatePosted: return QStringLiteral("Проведена");
    case StateShipped: return QStringLiteral("Отгружена на точку");
    default: return QString::number(state);
    }
}


// The sign of DISTRIB_ID selects the table: above 0 it is a distributor, otherwise its negated
// value is looked up among the trade points. Example: -7 gives the name of point 7. The
// sub-selects with FIRST 1 keep the result to one row even if a name table has repeats. :NONE
// supplies the text for an owner who is not found.
const QString kHeaderSql = QStringLiteral(
    "SELECT H.ID, H.NUM_DOC, H.DATA_DOC, H.DISTRIB_ID, H.STORAGE_ID, H.DISTRIB_NUM_DOC, H.DISTRIB_DATA_DOC, H.STATUS, "
    "H.SUM_BY_DISTRIB, H.SUM_NDS_DISTRIB, H.SUM_ROZN, H.BILLNUM, H.BILLDATA, H.SERVER_NAKLAD_ID, H.DISTRIB_CODE, "
    "H.NUMBER_CONTRACT, H.DATA_CONTRACT, H.SUM_PAYED, H.DATA_LAST_TO_PAY, H.STATUS_NAKLAD, H.INVOICE_TYPE_ID, H.OWNER_ID, "
    "CASE WHEN H.DISTRIB_ID > 0 THEN (SELECT FIRST 1 D.NAME_DISTRIB FROM TBL_DISTRIBS D WHERE D.ID = H.DISTRIB_ID) "
    "     ELSE (SELECT FIRST 1 P.NAME_POINT FROM TBL_TORG_POINTS P WHERE P.ID = -H.DISTRIB_ID) END AS NAME_DISTRIB, "
    "COALESCE((SELECT FIRST 1 P.NAME_POINT FROM TBL_TORG_POINTS P WHERE P.ID = H.STORAGE_ID), '') AS NAME_POINT, "
    "COALESCE((SELECT FIRST 1 U.USERNAME FROM TBL_USERS U WHERE U.ID = H.OWNER_ID), :NONE) AS OWNER_NAME, "
    "(SELECT FIRST 1 T.NAME_TYPE FROM TBL_NAKLAD_TYPES T WHERE T.ID = H.INVOICE_TYPE_ID) AS NAME_TYPE "
    "FROM TBL_PRIHOD_DOC H WHERE H.ID = :ID");

// The stored fields of a line in the order the lines query gives them after ID.
const QStringList kLineFields = {
    QStringLiteral("PRIHOD_DOC_ID"), QStringLiteral("RATE"), QStringLiteral("PARTY_ID"), QStringLiteral("TRADE_NAME_ID"),
    QStringLiteral("FABR_NAME_ID"), QStringLiteral("QNT"), QStringLiteral("QNT_PACK"), QStringLiteral("SERIES_TOVAR"),
    QStringLiteral("GDATE"), QStringLiteral("DATE_MADE"), QStringLiteral("NDS"), QStringLiteral("PRICE_IZG"),
    QStringLiteral("PRICE_REESTR"), QStringLiteral("PRICE_POST"), QStringLiteral("PRICE_DISTR_NO_NDS"),
    QStringLiteral("PRICE_DISTR"), QStringLiteral("PRICE_MAX"), QStringLiteral("PRICE_ROZN"), QStringLiteral("NUMGTD"),
    QStringLiteral("SERTIF"), QStringLiteral("SERTDATE"), QStringLiteral("SERTGIVE"), QStringLiteral("SERTORG"),
    QStringLiteral("CODE_TOVAR"), QStringLiteral("EAN13"), QStringLiteral("GNVLS"), QStringLiteral("DATA_CONTRACT"),
    QStringLiteral("NUMBER_CONTRACT"), QStringLiteral("PRICE_CONTRACT"), QStringLiteral("SUMMA_CONTRACT"),
    QStringLiteral("FASOVKA"), QStringLiteral("DISCOUNT_PROC"), QStringLiteral("SHELF_NAME")};

// Columns that may not be NULL in the table (money and quantities default to 0).
bool zeroWhenNull(const QString& field)
{
    // QNT is compared as a whole name, so QNT_PACK is not caught and may stay NULL. The prefix
    // test covers price columns added to the list later as well.
    return field.startsWith(QLatin1String("PRICE_")) || field == QLatin1String("QNT")
           || field == QLatin1String("DISCOUNT_PROC");
}

// Builds the column list from kLineFields, so reading and writing a line use the same fields.
// restoreLine searches this text for "WHERE L.PRIHOD_DOC_ID = :ID" and extends it, so that piece
// must stay exactly as written. The names come from sub-selects with FIRST 1, which keeps one
// result row for each line.
QString linesSql()
{
    QString fields;
    for (const QString& f : kLineFields)
        fields += QStringLiteral("L.") + f + QStringLiteral(", ");
    return QStringLiteral("SELECT L.ID, ") + fields
           + QStringLiteral(
               "COALESCE((SELECT FIRST 1 T.TRADE_NAME FROM TBL_TRADE_NAME T WHERE T.SERVER_ID = L.TRADE_NAME_ID), '') "
               "AS TRADE_NAME, "
               "COALESCE((SELECT FIRST 1 F.FABR_NAME FROM TBL_FABR_NAME F WHERE F.SERVER_ID = L.FABR_NAME_ID), '') "
               "AS FABR_NAME, "
               "L.UNIT_ITEM_ID AS UI_ID, U.SHORT_NAME AS UI_NAME, D.DISTRIB_NUM_DOC, D.DISTRIB_DATA_DOC "
               "FROM TBL_PRIHOD_DOC_LINES L "
               "JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID "
               "LEFT JOIN UNIT_ITEMS U ON U.ID = L.UNIT_ITEM_ID "
               "WHERE L.PRIHOD_DOC_ID = :ID ORDER BY L.ID");
}

Decimal dec(const kit::fb::MemTable& t, int row, const char* field)
{
    // NULL reads as 0.00, so sums and comparisons need no test of their own. Where NULL and 0 must
    // be told apart, the raw value is read instead.
    const Value v = t.value(row, QLatin1String(field));
    return v.isNull() ? Decimal::fromScaled(0, 2) : v.asDecimal();
}

}  // namespace

InvoiceDocument::InvoiceDocument(kit::fb::Database& db, InvoiceDocumentHooks hooks)
    : m_db(db), m_hooks(std::move(hooks)), m_tr(db)
{
}

InvoiceDocument::~InvoiceDocument()
{
    // Edits that were not committed are dropped here. An exception leaving a destructor would end
    // the program, so a failed rollback is swallowed.
    try {
        m_tr.rollback();
    } catch (...) {
    }
}

// An id of 0 asks for a new invoice. Opening the same invoice again keeps the modified flag,
// because its uncommitted edits are still in the transaction and are read back by the reloads. The
// header is loaded before the lines, and a missing invoice throws there.
void InvoiceDocument::Open(int id)
{
    if (id != m_id || id == 0)
        m_modified = false;
    m_id = id;
    if (m_id == 0)
        createHeader();
    ReloadHeader();
    ReloadLines();
}

void InvoiceDocument::createHeader()
{
    // The hook gets the chance to extend the reserved block before an id is drawn from it.
    if (m_hooks.reserveServerIds)
        m_hooks.reserveServerIds();
    // The id of the chain's reserved block: checked against the block before it is drawn.
    Value v;
    {
        // GEN_ID with step 0 reads a generator without moving it. Example: with a current value of
        // 499 and a maximum of 500 the block returns 500, and the next call returns NULL.
        // Generators are not undone by a rollback, so a short transaction of its own is enough and
        // m_tr is left out of it.
        kit::fb::Transaction tr(m_db);
        v = kit::fb::queryValue(tr, QStringLiteral(
            "EXECUTE BLOCK RETURNS (ID BIGINT) AS BEGIN "
            "  IF (GEN_ID(GEN_CUR_ID_FROM_SERVER, 0) >= GEN_ID(GEN_MAX_ID_FROM_SERVER, 0)) THEN ID = NULL; "
            "  ELSE ID = GEN_ID(GEN_CUR_ID_FROM_SERVER, 1); "
            "  SUSPEND; END"));
        tr.commit();
    }
    if (v.isNull())
        throw std::runtime_error(
            "Закончились идентификаторы документов, выделенные сервером, и получить новые не удалось. "
            "Проверьте связь с сервером и повторите операцию.");
    const int id = v.asInt();
    const QString number = m_hooks.nextInvoiceNumber ? m_hooks.nextInvoiceNumber() : QString();
    // The storage is the default point with the lowest id, or NULL when no point is marked as
    // default. The supplier starts as 0, meaning not chosen yet.
    kit::fb::execute(m_tr,
                     QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, DATA_DOC, SERVER_NAKLAD_ID, INVOICE_TYPE_ID, "
                                    "STORAGE_ID, OWNER_ID, STATUS_NAKLAD, DISTRIB_ID) "
                                    "VALUES (:ID, :NUM, :DATA, 0, 1, "
                                    "(SELECT FIRST 1 P.ID FROM TBL_TORG_POINTS P WHERE P.DEFAULT_STORAGE = 1 ORDER BY P.ID), "
                                    ":OWNER, 1, 0)"),
                     {{QStringLiteral("ID"), id},
                      {QStringLiteral("NUM"), number},
                      {QStringLiteral("DATA"), QDate::currentDate()},
                      {QStringLiteral("OWNER"), m_hooks.userId ? m_hooks.userId() : 0}});
    // The new header is kept at once: showing the window again finds it and makes no other.
    m_tr.commitRetaining();
    m_id = id;
}

// Besides the fields, this records the state the database holds. m_storedState is what
// lockStoredState compares with, so it is taken only from a row just read and not from later
// changes in m_header.
void InvoiceDocument::ReloadHeader()
{
    kit::fb::Statement st(m_tr, kHeaderSql);
    st.set(QStringLiteral("ID"), m_id);
    st.set(QStringLiteral("NONE"), invoice_doc_msg::NotOwner);
    auto ds = st.open();
    m_header = kit::fb::MemTable();
    m_header.appendFrom(*ds);
    if (m_header.rowCount() == 0)
        throw std::runtime_error(QStringLiteral("Накладная (код %1) не найдена.").arg(m_id).toStdString());
    m_storedState = state();
}

// Replaces all rows with what the transaction sees, which includes this document's own uncommitted
// writes. Row numbers may change, so a caller that needs a certain line afterwards looks it up by
// id, as AddLine does.
void InvoiceDocument::ReloadLines()
{
    kit::fb::Statement st(m_tr, linesSql());
    st.set(QStringLiteral("ID"), m_id);
    auto ds = st.open();
    // The structure and the calculated fields are set up on the first load only. Later loads clear
    // the rows and keep the fields, so adding them again would repeat them.
    if (m_lines.fieldCount() == 0) {
        m_lines.setStructureFrom(*ds);
        using T = Value::Type;
        m_lines.addCalculatedField(QStringLiteral("PRICE_IZG_WNDS"), T::Decimal, [](const kit::fb::MemTable& t, int r) {
            const Value nds = t.value(r, QStringLiteral("NDS"));
            // The VAT rate is a whole percent, so reading it with two decimal places turns 10 into
            // 0.10. A producer price of 100.00 then gives 100.00 × 1.10 = 110.00.
            const Decimal factor = Decimal::fromInt(1) + Decimal::fromScaled(nds.isNull() ? 0 : nds.asInt64(), 2);
            return Value((dec(t, r, "PRICE_IZG") * factor).withScaleRounded(2));
        }, 2);
        m_lines.addCalculatedField(QStringLiteral("NACENKA"), T::Decimal, [](const kit::fb::MemTable& t, int r) {
            return Value(MarkupPercent(dec(t, r, "PRICE_ROZN"), dec(t, r, "PRICE_DISTR")));
        }, 2);
        m_lines.addCalculatedField(QStringLiteral("ROZN_SUM"), T::Decimal, [](const kit::fb::MemTable& t, int r) {
            return Value((dec(t, r, "QNT") * dec(t, r, "PRICE_ROZN")).withScaleRounded(2));
        }, 2);
        m_lines.addCalculatedField(QStringLiteral("DISTR_SUM"), T::Decimal, [](const kit::fb::MemTable& t, int r) {
            return Value((dec(t, r, "QNT") * dec(t, r, "PRICE_DISTR")).withScaleRounded(2));
        }, 2);
        // The number is the position in the table and not a stored value, so it closes up after a
        // line is removed.
        m_lines.addCalculatedField(QStringLiteral("RecNo"), T::String, [](const kit::fb::MemTable&, int r) {
            return Value(QString::number(r + 1) + QLatin1Char('.'));
        });
        m_lines.addCalculatedField(QStringLiteral("PriorDoc"), T::String, [this](const kit::fb::MemTable&, int r) {
            return Value(previousDocText(r));
        });
        m_lines.addCalculatedField(QStringLiteral("NacFromIzg"), T::String, [this](const kit::fb::MemTable&, int r) {
            return Value(VitalMarkupText(r));
        });
    }
    m_lines.clear();
    m_lines.appendFrom(*ds);
    // Keeps the current row inside the table after lines have gone. With no lines left it becomes
    // -1.
    if (m_currentRow >= m_lines.rowCount())
        m_currentRow = m_lines.rowCount() - 1;
}

Value InvoiceDocument::header(const QString& field) const
{
    // An unknown field and an invoice not loaded yet both give a null value, so callers need only
    // one test.
    if (m_header.rowCount() == 0 || m_header.fieldIndex(field) < 0)
        return Value();
    return m_header.value(0, field);
}

// Changes the memory table only, without any check and without writing. EditHeader is the path
// that does both.
void InvoiceDocument::setHeader(const QString& field, const Value& value)
{
    if (m_header.rowCount() == 0)
        return;
    // The flag depends on the value held before and after, so storing an equal value does not mark
    // the document as changed.
    const Value old = m_header.value(0, field);
    m_header.setValue(0, field, value);
    if (!(old == m_header.value(0, field)))
        m_modified = true;
}

QString InvoiceDocument::HeaderProblem(const QString& field, const Value& value)
{
    // NULL is allowed for each field, and a field in neither list has no rule here. An empty
    // answer means no problem.
    if (value.isNull())
        return {};
    static const std::pair<const char*, const char*> sums[] = {
        {"SUM_BY_DISTRIB", "Сумма поставщика"}, {"SUM_NDS_DISTRIB", "Сумма НДС"}, {"SUM_PAYED", "Оплаченная сумма"}};
    for (const auto& [f, words] : sums) {
        if (field != QLatin1String(f))
            continue;
        // A value that cannot be read as a number leaves d empty and is reported in words instead
        // of letting the conversion error through.
        std::optional<Decimal> d;
        try {
            d = value.asDecimal();
        } catch (const std::exception&) {
        }
        if (!d)
            return QStringLiteral("%1: нужно число.").arg(QString::fromUtf8(words));
        if (d->isNegative())
            return QStringLiteral("%1 не может быть отрицательной.").arg(QString::fromUtf8(words));
        if (*d > MaxDocumentSum())
            return QStringLiteral("%1 слишком велика.").arg(QString::fromUtf8(words));
        // Rounding to two places must not change the amount: 12.50 passes and 12.505 is refused,
        // so nothing is rounded away unseen.
        if (d->withScaleRounded(2) != *d)
            return QStringLiteral("%1 задана точнее копейки.").arg(QString::fromUtf8(words));
        return {};
    }
    static const std::pair<const char*, int> texts[] = {
        {"NUM_DOC", 30}, {"DISTRIB_NUM_DOC", 30}, {"BILLNUM", 30}, {"DISTRIB_CODE", 8}, {"NUMBER_CONTRACT", 20}};
    for (const auto& [f, size] : texts) {
        if (field != QLatin1String(f))
            continue;
        // The length is tested before the characters, and the message quotes at most 40 of them so
        // that a long pasted text does not fill it.
        if (value.asString().size() > size)
            return QStringLiteral("Текст длиннее %1 символов: %2.").arg(size).arg(value.asString().left(40));
        if (!kit::canEncode(kit::Codepage::Windows1251, value.asString()))
            return StoredTextProblem(QStringLiteral("«%1»").arg(value.asString().left(40)), QString());
    }
    return {};
}

void InvoiceDocument::EditHeader(const QString& field, const Value& value)
{
    if (m_header.rowCount() == 0)
        return;
    requireEditable();
    if (const QString problem = HeaderProblem(field, value); !problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
    // The old value and the flag are kept because the table is changed before the database. If the
    // write fails, both go back, so the window does not show a value that was not stored. The
    // write is not committed here, and Revert can still undo it.
    const Value old = m_header.value(0, field);
    const bool wasModified = m_modified;
    setHeader(field, value);
    if (old == m_header.value(0, field))
        return;
    try {
        writeHeader();
    } catch (...) {
        m_header.setValue(0, field, old);
        m_modified = wasModified;
        throw;
    }
}

int InvoiceDocument::state() const
{
    // A header with no state counts as still being created.
    const Value v = header(QStringLiteral("STATUS_NAKLAD"));
    return v.isNull() ? StateCreating : v.asInt();
}

// Searches from the top and gives -1 when the line is not there.
int InvoiceDocument::rowOfLine(qint64 lineId) const
{
    for (int r = 0; r < m_lines.rowCount(); ++r)
        if (m_lines.value(r, QStringLiteral("ID")).asInt64() == lineId)
            return r;
    return -1;
}

void InvoiceDocument::lockStoredState()
{
    // Another workplace may have posted, taken back or deleted the invoice since this one read
    // it: the stored state is read and held (WITH LOCK) for this transaction, and a write made
    // from an out-of-date state is refused instead of undoing the other workplace's step.
    // A refused write leaves no lock behind (the savepoint's undo drops it).
    const QString savepoint = QStringLiteral("INVOICE_STATE");
    // The lock taken after this savepoint belongs to the step. Going back to the savepoint lets it
    // go, while the release at the end keeps it until the transaction commits or rolls back.
    m_tr.savepoint(savepoint);
    // Undoes to the savepoint first and then throws. An error in the undo is swallowed so that the
    // message the user sees is the real reason.
    const auto refuse = [&](const QString& text) {
        try {
            m_tr.rollbackToSavepoint(savepoint);
        } catch (...) {
        }
        throw std::runtime_error(text.toStdString());
    };
    Value stored;
    try {
        // Prepared once: a pass over the lines reads the state before each line it writes.
        if (!m_readState)
            m_readState = std::make_unique<kit::fb::Statement>(
                m_tr, QStringLiteral("SELECT STATUS_NAKLAD FROM TBL_PRIHOD_DOC WHERE ID = :ID WITH LOCK"));
        m_readState->set(QStringLiteral("ID"), m_id);
        m_readState->execute();
        // No row found is turned into a null value, which below means that the invoice was
        // deleted.
        stored = m_readState->hasOutput() && m_readState->outCount() > 0 ? m_readState->out(0) : Value();
    } catch (const kit::fb::Error& e) {
        if (e.kind() != kit::fb::Error::Kind::LockConflict)
            throw;
        // During a save the conflict must leave with its own type, because the retry in saveState
        // repeats only on that error. Turning it into a plain message here would end the save at
        // the first conflict.
        if (m_retryingLocks) {
            // The save around this waits for the other workplace and runs again.
            try {
                m_tr.rollbackToSavepoint(savepoint);
            } catch (...) {
            }
            throw;
        }
        refuse(invoice_doc_msg::BusyElsewhere);
    }
    if (stored.isNull())
        refuse(QStringLiteral("Накладная (код %1) не найдена: её удалили на другом рабочем месте.").arg(m_id));
    // Example: this window read the invoice as StateSaved and another workplace has posted it
    // since. The stored value is then StatePosted, the two differ, and the write is refused with
    // the name of the new state.
    if (stored.asInt() != m_storedState)
        refuse(invoice_doc_msg::ChangedElsewhere.arg(storedStateText(stored.asInt())));
    m_tr.releaseSavepoint(savepoint);
}

// Writes the whole set of editable fields each time, not only the changed one. The lock and the
// state check come first, so an out-of-date header does not overwrite a newer one. SUM_ROZN is not
// in the list, since writeSumRozn derives it from the lines.
void InvoiceDocument::writeHeader()
{
    lockStoredState();
    static const QStringList fields = {
        QStringLiteral("NUM_DOC"), QStringLiteral("DATA_DOC"), QStringLiteral("DISTRIB_ID"), QStringLiteral("STORAGE_ID"),
        QStringLiteral("DISTRIB_NUM_DOC"), QStringLiteral("DISTRIB_DATA_DOC"), QStringLiteral("SUM_BY_DISTRIB"),
        QStringLiteral("SUM_NDS_DISTRIB"), QStringLiteral("BILLNUM"), QStringLiteral("BILLDATA"),
        QStringLiteral("DISTRIB_CODE"), QStringLiteral("NUMBER_CONTRACT"), QStringLiteral("DATA_CONTRACT"),
        QStringLiteral("SUM_PAYED"), QStringLiteral("STATUS_NAKLAD"), QStringLiteral("INVOICE_TYPE_ID")};
    QString sets;
    for (const QString& f : fields)
        sets += (sets.isEmpty() ? QString() : QStringLiteral(", ")) + f + QStringLiteral(" = :") + f;
    kit::fb::Statement st(m_tr, QStringLiteral("UPDATE TBL_PRIHOD_DOC SET ") + sets + QStringLiteral(" WHERE ID = :ID"));
    for (const QString& f : fields) {
        Value v = header(f);
        // A missing supplier sum or VAT sum is stored as 0.00. SUM_PAYED is left out of this and
        // may stay NULL.
        if (v.isNull() && f.startsWith(QLatin1String("SUM_")) && f != QLatin1String("SUM_PAYED"))
            v = Decimal::fromScaled(0, 2);
        st.set(f, v);
    }
    st.set(QStringLiteral("ID"), m_id);
    st.execute();
}

// Adds the exact products and rounds once at the end. Example: three lines of 0.333 × 1.00 give
// 0.999 and so 1.00, while rounding each line first would give 0.99. It counts the lines in
// memory, including edits not written yet.
Decimal InvoiceDocument::RetailSum() const
{
    Decimal sum = Decimal::fromScaled(0, 2);
    for (int r = 0; r < m_lines.rowCount(); ++r)
        sum += dec(m_lines, r, "QNT") * dec(m_lines, r, "PRICE_ROZN");
    return sum.withScaleRounded(2);
}

void InvoiceDocument::writeSumRozn()
{
    // From the stored lines, so that lines written by other steps of this transaction count.
    kit::fb::execute(m_tr,
                     QStringLiteral("UPDATE TBL_PRIHOD_DOC H SET H.SUM_ROZN = COALESCE((SELECT SUM(L.QNT * L.PRICE_ROZN) "
                                    "FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = H.ID), 0) WHERE H.ID = :ID"),
                     {{QStringLiteral("ID"), m_id}});
}

// Inserts the row when it has no ID and updates it otherwise. It changes the memory row as well
// and does not undo that on failure, so callers that must recover do it themselves, as PostLine
// does. It makes no check of the values; LineProblem is for that.
void InvoiceDocument::writeLine(int row)
{
    lockStoredState();
    // A supplier price of 0 or NULL is replaced by 1.00 in the row before it is written, so the
    // window shows the same price as the database.
    if (dec(m_lines, row, "PRICE_DISTR").isZero())
        m_lines.setValue(row, QStringLiteral("PRICE_DISTR"), Decimal::fromScaled(100, 2));
    m_lines.setValue(row, QStringLiteral("PRIHOD_DOC_ID"), m_id);
    const Value id = m_lines.value(row, QStringLiteral("ID"));
    auto valueOf = [&](const QString& f) {
        Value v = m_lines.value(row, f);
        if (v.isNull() && zeroWhenNull(f))
            v = Decimal::fromScaled(0, 2);
        return v;
    };
    if (id.isNull()) {
        QStringList names, params;
        for (const QString& f : kLineFields) {
            // These columns are left to the table on insert. They take part in the update further
            // down, so a value the row holds for them reaches the database with the next write of
            // the line.
            if (f == QLatin1String("RATE") || f == QLatin1String("DISCOUNT_PROC") || f == QLatin1String("SHELF_NAME")
                || f == QLatin1String("PARTY_ID"))
                continue;
            names << f;
            params << QLatin1Char(':') + f;
        }
        kit::fb::Statement st(m_tr, QStringLiteral("INSERT INTO TBL_PRIHOD_DOC_LINES (") + names.join(QStringLiteral(", "))
                                        + QStringLiteral(") VALUES (") + params.join(QStringLiteral(", "))
                                        + QStringLiteral(") RETURNING ID"));
        for (const QString& f : names)
            st.set(f, valueOf(f));
        st.execute();
        // The new id goes back into the row, so the next write of this line is an update and not a
        // second insert.
        m_lines.setValue(row, QStringLiteral("ID"), st.out(0));
        // The party the insert trigger made.
        m_lines.setValue(row, QStringLiteral("PARTY_ID"),
                         kit::fb::queryValue(m_tr, QStringLiteral("SELECT PARTY_ID FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                                             {{QStringLiteral("ID"), st.out(0)}}));
        return;
    }
    // Only a line of this document is written: a row whose id is not one of its lines (removed
    // on another workplace meanwhile) is refused, never another document's stock line taken over.
    // Prepared once and kept: pricing writes every line of the invoice in turn.
    if (!m_updateLine) {
        QString sets;
        for (const QString& f : kLineFields)
            sets += (sets.isEmpty() ? QString() : QStringLiteral(", ")) + f + QStringLiteral(" = :") + f;
        m_updateLine = std::make_unique<kit::fb::Statement>(
            m_tr, QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET ") + sets + QStringLiteral(" WHERE ID = :ID AND PRIHOD_DOC_ID = :DOC"));
    }
    kit::fb::Statement& st = *m_updateLine;
    for (const QString& f : kLineFields)
        st.set(f, valueOf(f));
    st.set(QStringLiteral("ID"), id);
    st.set(QStringLiteral("DOC"), m_id);
    // The update must hit exactly one row. Zero means that the line is gone or belongs to another
    // invoice, and the message names the line by its number and goods.
    if (st.execute() != 1)
        throw std::runtime_error(invoice_doc_msg::LineGone.arg(LineWords(row, m_lines.value(row, QStringLiteral("TRADE_NAME")).isNull()
                                                                                   ? QString()
                                                                                   : m_lines.value(row, QStringLiteral("TRADE_NAME")).asString()))
                                     .toStdString());
}

// Returns the first problem found, worded with the line it belongs to, or an empty text. The
// checks run from quantity through prices, line sums and percentages to texts. It changes nothing,
// so it can run before a write, after a script and for all lines before a save.
QString InvoiceDocument::LineProblem(int row) const
{
    if (row < 0 || row >= m_lines.rowCount())
        return {};
    const QString where = LineWords(row, m_lines.value(row, QStringLiteral("TRADE_NAME")).isNull()
                                             ? QString()
                                             : m_lines.value(row, QStringLiteral("TRADE_NAME")).asString());
    const Value q = m_lines.value(row, QStringLiteral("QNT"));
    if (const QString p = QuantityProblem(q.isNull() ? std::nullopt : std::optional<Decimal>(q.asDecimal()), true);
        !p.isEmpty())
        return QStringLiteral("Количество %1: %2.").arg(p, where);
    static const char* const prices[][2] = {
        {"PRICE_IZG", "изготовителя"},           {"PRICE_REESTR", "реестра"},
        {"PRICE_POST", "первого поставщика"},    {"PRICE_DISTR_NO_NDS", "поставщика без НДС"},
        {"PRICE_DISTR", "поставщика с НДС"},     {"PRICE_MAX", "максимальная"},
        {"PRICE_ROZN", "розничная"},             {"PRICE_CONTRACT", "по контракту"},
        {"SUMMA_CONTRACT", "(сумма по контракту)"}};
    for (const auto& [field, words] : prices) {
        const Value v = m_lines.value(row, QLatin1String(field));
        if (v.isNull())
            continue;
        if (const QString p = PriceProblem(v.asDecimal()); !p.isEmpty())
            return QStringLiteral("Цена %1 %2: %3.").arg(QString::fromUtf8(words), p, where);
    }
    // Each price may be within its limit and the line sum still be too large, so quantity × price
    // is tested for both the supplier price and the retail price.
    for (const char* field : {"PRICE_DISTR", "PRICE_ROZN"}) {
        const Value v = m_lines.value(row, QLatin1String(field));
        // Compared in floating point: the exact product of two limits may not fit 64 bits.
        if (!v.isNull() && q.asDecimal().toDouble() * v.asDecimal().toDouble() > MaxDocumentSum().toDouble())
            return QStringLiteral("Сумма строки слишком велика: %1.").arg(where);
    }
    const Value nds = m_lines.value(row, QStringLiteral("NDS"));
    if (!nds.isNull() && (nds.asInt64() < 0 || nds.asInt64() > 100))
        return QStringLiteral("Ставка НДС должна быть от 0 до 100 %: %1.").arg(where);
    const Value discount = m_lines.value(row, QStringLiteral("DISCOUNT_PROC"));
    if (!discount.isNull() && (discount.asDecimal().isNegative() || discount.asDecimal() > Decimal::fromInt(100)))
        return QStringLiteral("Процент скидки должен быть от 0 до 100: %1.").arg(where);
    // Both packing fields share one range and one message. NULL is accepted.
    for (const char* field : {"FASOVKA", "QNT_PACK"}) {
        const Value v = m_lines.value(row, QLatin1String(field));
        if (!v.isNull() && (v.asInt64() < 0 || v.asInt64() > 100000))
            return QStringLiteral("Фасовка должна быть от 0 до 100000: %1.").arg(where);
    }
    struct TextField {
        const char* field;
        int size;
        const char* words;   // the column as the grid titles it
    };
    static const TextField texts[] = {
        {"SERIES_TOVAR", 50, "Серия"},          {"NUMGTD", 50, "ГТД"},
        {"SERTIF", 150, "Сертификат"},          {"SERTORG", 150, "Кем выдан сертификат"},
        {"CODE_TOVAR", 50, "Код товара"},       {"EAN13", 13, "Штрих-код"},
        {"NUMBER_CONTRACT", 20, "Номер контракта"}, {"SHELF_NAME", 25, "Полка"}};
    for (const auto& [field, size, words] : texts) {
        const Value v = m_lines.value(row, QLatin1String(field));
        if (v.isNull())
            continue;
        // The sizes are checked here so that the user gets the column title and the line in the
        // message. A barcode, for example, may have up to 13 characters.
        if (v.asString().size() > size)
            return QStringLiteral("Текст длиннее %1 символов в поле «%2»: %3.").arg(size).arg(QString::fromUtf8(words), where);
        if (!kit::canEncode(kit::Codepage::Windows1251, v.asString()))
            return StoredTextProblem(QString::fromUtf8(words), where);
    }
    return {};
}

void InvoiceDocument::requireEditable() const
{
    // A posted invoice is stock: its lines and header change only after the posting is taken back.
    if (readOnly())
        throw std::runtime_error("Накладная проведена и закрыта для редактирования. Чтобы изменить её, снимите проведение.");
}

// Checks the whole document before it is saved and throws the first problem. This is needed
// although PostLine checks each line: PriceLines and FirstOpeningPass write through writeLine, and
// setHeader stores a value without a check.
void InvoiceDocument::checkLines() const
{
    for (const char* f : {"SUM_BY_DISTRIB", "SUM_NDS_DISTRIB", "SUM_PAYED", "NUM_DOC", "DISTRIB_NUM_DOC", "BILLNUM"})
        if (const QString p = HeaderProblem(QLatin1String(f), header(QLatin1String(f))); !p.isEmpty())
            throw std::runtime_error(p.toStdString());
    for (int r = 0; r < m_lines.rowCount(); ++r)
        if (const QString p = LineProblem(r); !p.isEmpty())
            throw std::runtime_error(p.toStdString());
}

// Reads one line again inside the document's transaction, so it returns to what was last written
// and not to what was last committed. A row without an ID has nothing stored to go back to and is
// left as it is.
void InvoiceDocument::restoreLine(int row)
{
    const Value id = m_lines.value(row, QStringLiteral("ID"));
    if (id.isNull())
        return;
    // Narrows the shared lines query to one line by extending its WHERE text. If that text were
    // not found, the replace would do nothing and the query would return the invoice's first line
    // instead.
    kit::fb::Statement st(m_tr, linesSql().replace(QStringLiteral("WHERE L.PRIHOD_DOC_ID = :ID"),
                                                  QStringLiteral("WHERE L.PRIHOD_DOC_ID = :ID AND L.ID = :LINE")));
    st.set(QStringLiteral("ID"), m_id);
    st.set(QStringLiteral("LINE"), id);
    auto ds = st.open();
    if (!ds->next())
        return;
    for (int f = 0; f < ds->fieldCount(); ++f) {
        const QString name = ds->fieldInfo(f).name;
        // Calculated fields are skipped, since they are worked out from the others.
        if (m_lines.fieldIndex(name) >= 0 && !m_lines.field(m_lines.fieldIndex(name)).isCalculated())
            m_lines.setValue(row, name, ds->field(f));
    }
}

// The way an edited line reaches the database: check, write, then bring the supplier sums up to
// date. A line that fails the check is put back before the error is thrown, and nothing has been
// written by then.
void InvoiceDocument::PostLine(int row)
{
    if (row < 0 || row >= m_lines.rowCount())
        return;
    requireEditable();
    if (const QString problem = LineProblem(row); !problem.isEmpty()) {
        restoreLine(row);
        throw std::runtime_error(problem.toStdString());
    }
    // The line and the sums it changes are written together or not at all.
    const QString savepoint = QStringLiteral("INVOICE_LINE");
    // Taken before the write, because writeLine fills the ID and a new line could no longer be
    // told from an old one. The two sums are kept for the same reason: RecalcSupplierSums replaces
    // them in memory.
    const bool isNew = m_lines.value(row, QStringLiteral("ID")).isNull();
    const Value sum = header(QStringLiteral("SUM_BY_DISTRIB"));
    const Value vat = header(QStringLiteral("SUM_NDS_DISTRIB"));
    m_tr.savepoint(savepoint);
    try {
        writeLine(row);
        // The sums follow the lines only while the invoice is being created. Once it has been
        // saved they stay as entered, and editing a line does not overwrite them.
        if (state() == StateCreating)
            RecalcSupplierSums();
    } catch (...) {
        try {
            m_tr.rollbackToSavepoint(savepoint);
            if (m_header.rowCount() > 0) {
                m_header.setValue(0, QStringLiteral("SUM_BY_DISTRIB"), sum);
                m_header.setValue(0, QStringLiteral("SUM_NDS_DISTRIB"), vat);
            }
            // The insert was undone, so the id it returned no longer exists. Clearing it makes the
            // next attempt insert again instead of updating a row that is not there.
            if (isNew) {
                m_lines.setValue(row, QStringLiteral("ID"), Value());
                m_lines.setValue(row, QStringLiteral("PARTY_ID"), Value());
            } else {
                restoreLine(row);
            }
        } catch (...) {
        }
        throw;
    }
    m_modified = true;
}

// A line without an ID exists only in the table and is simply removed. For a stored one the delete
// comes first, so if the lock or the delete throws, the row stays visible in the window.
void InvoiceDocument::DeleteLine(int row)
{
    if (row < 0 || row >= m_lines.rowCount())
        return;
    requireEditable();
    const Value id = m_lines.value(row, QStringLiteral("ID"));
    if (!id.isNull()) {
        lockStoredState();
        kit::fb::execute(m_tr, QStringLiteral("DELETE FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"), {{QStringLiteral("ID"), id}});
    }
    m_lines.removeRow(row);
    m_modified = true;
}

// Appends a row with starting values and writes it at once, which gives it an ID. PostLine takes
// the row through writeLine, where the empty supplier price becomes 1.00. The returned number is
// the row after the reload.
int InvoiceDocument::AddLine(qint64 tradeNameId)
{
    requireEditable();
    const int row = m_lines.appendRow();
    m_lines.setValue(row, QStringLiteral("TRADE_NAME_ID"), qlonglong(tradeNameId));
    m_lines.setValue(row, QStringLiteral("QNT"), Decimal::fromInt(1));
    m_lines.setValue(row, QStringLiteral("NDS"), 10);
    m_lines.setValue(row, QStringLiteral("GNVLS"), 0);
    try {
        PostLine(row);
    } catch (...) {
        // PostLine leaves a failed new line in the table without an ID, so it is taken out here.
        // Otherwise the next save would find a line that the user never got.
        m_lines.removeRow(row);
        throw;
    }
    const qint64 id = m_lines.value(row, QStringLiteral("ID")).asInt64();
    // The reload fetches the goods name, which comes from a join and is not known to the appended
    // row. It replaces the rows, so the line is found again by its ID.
    ReloadLines();
    m_modified = true;
    return rowOfLine(id);
}

// Computes the supplier sum and its VAT from the lines in memory and writes the header. Example: a
// new line of 1 × 1.00 at 10 % has no price before VAT, so its VAT is 1.00 × 10 / 110, stored as
// 0.09.
void InvoiceDocument::RecalcSupplierSums()
{
    requireEditable();
    // The limit first, in floating point: the exact sum of very large lines may not fit 64 bits.
    double rough = 0;
    for (int r = 0; r < m_lines.rowCount(); ++r)
        rough += dec(m_lines, r, "QNT").toDouble() * dec(m_lines, r, "PRICE_DISTR").toDouble();
    if (rough > MaxDocumentSum().toDouble())
        throw std::runtime_error("Сумма накладной слишком велика: проверьте количество и цены строк.");
    Decimal sum = Decimal::fromScaled(0, 2);
    Decimal vat = Decimal::fromScaled(0, 2);
    for (int r = 0; r < m_lines.rowCount(); ++r) {
        const Decimal qnt = dec(m_lines, r, "QNT");
        const Decimal distr = dec(m_lines, r, "PRICE_DISTR");
        sum += qnt * distr;
        const Decimal net = dec(m_lines, r, "PRICE_DISTR_NO_NDS");
        // With a price before VAT the tax is the plain difference: 10 pieces at 110.00 and 100.00
        // give 10 × 10.00 = 100.00.
        if (!net.isZero() && !net.isNegative()) {
            vat += qnt * (distr - net);
        } else {
            // A line without the price before VAT (a new line, a transfer's receiving invoice):
            // the VAT part comes from the line's rate, never the whole sum.
            const double rate = dec(m_lines, r, "NDS").toDouble();
            if (rate > 0)
                vat += Decimal::fromDouble((qnt * distr).toDouble() * rate / (100.0 + rate), 4);
        }
    }
    // Tested again on the exact sums, because the first test was in floating point and did not
    // look at VAT.
    if (sum > MaxDocumentSum() || vat > MaxDocumentSum())
        throw std::runtime_error("Сумма накладной слишком велика: проверьте количество и цены строк.");
    const bool wasModified = m_modified;
    setHeader(QStringLiteral("SUM_BY_DISTRIB"), sum.withScaleRounded(2));
    // If the prices before VAT exceed those with it, the sum turns negative. It is stored as 0.00,
    // which keeps it within the rule that HeaderProblem applies.
    setHeader(QStringLiteral("SUM_NDS_DISTRIB"), vat.isNegative() ? Decimal::fromScaled(0, 2) : vat.withScaleRounded(2));
    writeHeader();
    m_modified = wasModified || m_modified;
}

void InvoiceDocument::saveState(int newState)
{
    // A failed write goes back to its savepoint and keeps the document's earlier work, so it may
    // run again when another workplace held the rows for a moment.
    m_retryingLocks = true;
    const auto restore = qScopeGuard([this] { m_retryingLocks = false; });
    core::RetryOnLockConflict([&] { saveStateOnce(newState); },
                              newState == StatePosted
                                  ? QStringLiteral("Накладная или ее строки сейчас изменяются на другом рабочем месте: "
                                                   "накладная не проведена. Повторите проведение через несколько секунд.")
                                  : QStringLiteral("Накладная или ее строки сейчас изменяются на другом рабочем месте: "
                                                   "накладная не сохранена. Повторите сохранение через несколько секунд."));
}

// One attempt at saving: lost lines, header with the new state, retail sum, commit. Each attempt
// opens its own savepoint, so a repeat starts from the same point as the first.
void InvoiceDocument::saveStateOnce(int newState)
{
    const Value oldState = header(QStringLiteral("STATUS_NAKLAD"));
    const QString savepoint = QStringLiteral("INVOICE_SAVE");
    m_tr.savepoint(savepoint);
    try {
        // Must come before the header is written. writeLine compares the stored state with
        // m_storedState, and after the new state has been written the two would differ and each
        // line would be refused.
        if (m_tr.takeLostWrites())
            rewriteLines();
        m_header.setValue(0, QStringLiteral("STATUS_NAKLAD"), newState);
        writeHeader();
        writeSumRozn();
        m_tr.commitRetaining();
    } catch (...) {
        // The memory header goes back to the old state, otherwise the window would show an invoice
        // as posted whose posting failed.
        m_header.setValue(0, QStringLiteral("STATUS_NAKLAD"), oldState);
        try {
            m_tr.rollbackToSavepoint(savepoint);
        } catch (...) {
        }
        throw;
    }
    // Reads back what was committed, including the retail sum, and sets m_storedState to the new
    // state. Without this the next edit would be refused as changed elsewhere.
    ReloadHeader();
    m_modified = false;
}

void InvoiceDocument::rewriteLines()
{
    // The connection broke with lines written since the last save: the database lost them, the
    // window kept them. Every line is written again as the window shows it (a line whose row
    // is gone is inserted anew), and lines the window no longer has are removed.
    QSet<qint64> kept;
    for (int row = 0; row < m_lines.rowCount(); ++row) {
        const Value id = m_lines.value(row, QStringLiteral("ID"));
        if (!id.isNull()
            && kit::fb::queryValue(m_tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                                   {{QStringLiteral("ID"), id}})
                       .asInt()
                == 0) {
            // Clearing the ID sends the row down the insert path of writeLine, which then fills in
            // a new ID and party.
            m_lines.setValue(row, QStringLiteral("ID"), Value());
            m_lines.setValue(row, QStringLiteral("PARTY_ID"), Value());
        }
        writeLine(row);
        // Collected after the write, so that a newly inserted line is known by its new ID and is
        // not deleted below.
        kept.insert(m_lines.value(row, QStringLiteral("ID")).asInt64());
    }
    // The ids are gathered first and deleted after the query has gone out of scope, so rows are
    // not removed from under an open cursor.
    QList<qint64> gone;
    {
        std::unique_ptr<kit::fb::Dataset> q = kit::fb::query(
            m_tr, QStringLiteral("SELECT ID FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :DOC"), {{QStringLiteral("DOC"), m_id}});
        while (q->next())
            if (!kept.contains(q->field(0).asInt64()))
                gone << q->field(0).asInt64();
    }
    for (qint64 id : gone)
        kit::fb::execute(m_tr, QStringLiteral("DELETE FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"), {{QStringLiteral("ID"), id}});
}

void InvoiceDocument::Save()
{
    checkLines();
    // Takes the greater of the two states, so saving never lowers it: an invoice already beyond
    // StateSaved keeps its state, and one still being created becomes saved.
    saveState(std::max(state(), int(StateSaved)));
}

// Uses the same checks and the same save as Save and differs only in the state it writes.
void InvoiceDocument::Post()
{
    checkLines();
    saveState(StatePosted);
}

// Returns false when goods of the invoice have been sold, and throws for the other refusals. On
// success takeBack has already committed, so there is nothing left to undo. On false the rollback
// frees the locks taken on the header and the lines.
bool InvoiceDocument::TakeBack()
{
    // What TakeBack holds is let go again when it refuses.
    const QString savepoint = QStringLiteral("INVOICE_TAKE_BACK");
    m_tr.savepoint(savepoint);
    try {
        if (takeBack())
            return true;
    } catch (...) {
        try {
            m_tr.rollbackToSavepoint(savepoint);
        } catch (...) {
        }
        throw;
    }
    m_tr.rollbackToSavepoint(savepoint);
    return false;
}

// The order matters: the header and the lines are locked before the sales are counted, so that no
// sale can take from these lines between the count and the change of state.
bool InvoiceDocument::takeBack()
{
    lockStoredState();
    // The stock lines are held too: a sale another workplace has not yet committed takes from
    // them, and taking the stock back under it would leave that sale without its stock.
    try {
        kit::fb::Statement lock(m_tr, QStringLiteral("SELECT ID FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID WITH LOCK"));
        lock.set(QStringLiteral("ID"), m_id);
        auto rows = lock.open();
        // The empty loop is needed. The engine locks each row as it is fetched, so lines not read
        // to the end would stay unlocked.
        while (rows->next()) {
        }
    } catch (const kit::fb::Error& e) {
        if (e.kind() != kit::fb::Error::Kind::LockConflict)
            throw;
        throw std::runtime_error(invoice_doc_msg::BusyElsewhere.toStdString());
    }
    const qint64 sold = kit::fb::queryValue(m_tr,
                                            QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_LINES C WHERE C.PRIHOD_DOC_TOVAR IN "
                                                           "(SELECT L.ID FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = :ID)"),
                                            {{QStringLiteral("ID"), m_id}})
                            .asInt64();
    // A single check line that points to one of the invoice's lines is enough to refuse.
    if (sold > 0)
        return false;
    // Lines an open inventory counts stay stock until the sheet is closed: the closing books
    // against them.
    const Value sheet = kit::fb::queryValue(
        m_tr,
        QStringLiteral("SELECT FIRST 1 H.ID FROM TBL_INVENTARIZATION I JOIN TBL_INVENTARIZATION_LIST H ON H.ID = I.INV_ID "
                       "WHERE H.END_DATE IS NULL AND I.PRIHOD_DOC_TOVAR IN "
                       "(SELECT L.ID FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = :ID) ORDER BY H.ID"),
        {{QStringLiteral("ID"), m_id}});
    // The sheet matters only for a posted invoice. The sheet with the lowest number is named, so
    // that the user knows which one to close.
    if (!sheet.isNull() && state() == StatePosted)
        throw std::runtime_error(QStringLiteral("Строки накладной входят в открытую инвентаризационную ведомость №%1: "
                                                "снятие проведения невозможно, пока ведомость не закрыта.")
                                     .arg(sheet.asInt64())
                                     .toStdString());
    saveState(StateSaved);
    return true;
}

// Undoes everything since the last commit, not just the last edit, and keeps the transaction
// usable. Both tables are then read again, which also renews the recorded state.
void InvoiceDocument::Revert()
{
    m_tr.rollbackRetaining();
    ReloadHeader();
    ReloadLines();
    m_modified = false;
}

// The receiver is checked first, so a refusal for that reason saves nothing. The export hook gets
// only the invoice's id, so the edits must be saved before it is called. A failed export leaves
// the invoice saved.
InvoiceDocument::SendResult InvoiceDocument::Send(bool toServer, bool toFile)
{
    const Value storage = header(QStringLiteral("STORAGE_ID"));
    if (storage.isNull() || storage.asInt64() == 0)
        return SendResult::NoReceiver;
    Save();
    if (!m_hooks.exportDocument)
        throw std::runtime_error("Отправка накладной недоступна: нет связи с модулем обмена.");
    return m_hooks.exportDocument(m_id, toServer, toFile) ? SendResult::Sent : SendResult::Failed;
}

// The edits made so far are committed first, so a later Revert does not take them back. The hook
// receives this document's transaction, and the reload then shows the lines it wrote there.
void InvoiceDocument::Import(const QByteArray& xml)
{
    requireEditable();
    Save();
    if (m_hooks.importDocument)
        m_hooks.importDocument(xml, m_tr, m_id);
    ReloadLines();
    m_modified = true;
}

// Fills the price and date hints for the PriorDoc column. They are kept by line id and not by row,
// so they still fit after the rows are reordered or removed. Only invoices dated strictly before
// this one count, and one from the same day is not used.
void InvoiceDocument::LoadPreviousPrices()
{
    m_prevPrice.clear();
    m_prevDate.clear();
    const QDate date = header(QStringLiteral("DATA_DOC")).asDate();
    if (!date.isValid())
        return;
    try {
        // Driven from the name's few lines (index BY_TOVAR), each joined to its document by key.
        // The "+ 0" keep the engine off the date index: through it the look-up walked every
        // earlier document of the database for each line (300,000 page fetches for an invoice of
        // 131 lines on a year of documents, against 4,000 this way).
        kit::fb::Statement st(m_tr, QStringLiteral(
            "SELECT FIRST 1 D.DATA_DOC, D.DISTRIB_NUM_DOC, L.PRICE_ROZN FROM TBL_PRIHOD_DOC_LINES L "
            "JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID "
            "WHERE D.ID + 0 <> :ID AND D.DATA_DOC + 0 < :DATA AND L.TRADE_NAME_ID = :T ORDER BY D.DATA_DOC DESC, D.ID DESC"));
        st.set(QStringLiteral("ID"), m_id);
        st.set(QStringLiteral("DATA"), date);
        for (int r = 0; r < m_lines.rowCount(); ++r) {
            const Value trade = m_lines.value(r, QStringLiteral("TRADE_NAME_ID"));
            if (trade.isNull())
                continue;
            // The statement is prepared once and run again for each line with only the goods item
            // changed. Its result is closed at the end of each turn, before the next open.
            st.set(QStringLiteral("T"), trade);
            auto ds = st.open();
            if (ds->next()) {
                const qint64 lineId = m_lines.value(r, QStringLiteral("ID")).asInt64();
                const Value price = ds->field(2);
                // Money as the window shows it everywhere: two places after a comma.
                m_prevPrice.insert(lineId, price.isNull() ? QString()
                                                          : price.asDecimal().withScaleRounded(2).toString(QLatin1Char(','), 2));
                m_prevDate.insert(lineId, ds->field(0).asDate().toString(QStringLiteral("dd.MM.yyyy")));
            }
            ds->close();
        }
    } catch (const std::exception&) {
        // The previous price is a hint only: a failed look-up leaves the column empty.
    }
}

QString InvoiceDocument::previousDocText(int row) const
{
    if (row < 0 || row >= m_lines.rowCount())
        return {};
    const qint64 id = m_lines.value(row, QStringLiteral("ID")).asInt64();
    // Price and date stand on two lines of one cell. A line with no earlier invoice has neither
    // entry and gives just the line break.
    return m_prevPrice.value(id) + QLatin1Char('\n') + m_prevDate.value(id);
}

// Runs over the lines once: script for the highest price, then the caller's step for the goods
// name. The callbacks are optional, and so is the script. The reload comes last because nameStep
// and namesDone may have changed names that the rows take from joins, and the price hints are
// looked up after that.
void InvoiceDocument::FirstOpeningPass(PricingScript* script, const std::function<void(qint64)>& nameStep,
                                       const std::function<void(int, int)>& progress, const std::function<void()>& namesDone)
{
    const int count = m_lines.rowCount();
    for (int r = 0; r < count; ++r) {
        if (progress)
            progress(r + 1, count);
        m_currentRow = r;
        if (script && script->hasText()) {
            QString text;
            try {
                text = script->call(QStringLiteral("ChangePRICE_DISTR"), {kit::script::Value(QStringLiteral("PRICE_MAX"))});
            } catch (const std::exception&) {
                text.clear();
            }
            // A result that is no number leaves the highest price as it is; the pass goes on.
            if (auto v = ScriptNumber(text); v && !v->isNegative() && *v != dec(m_lines, r, "PRICE_MAX")) {
                m_lines.setValue(r, QStringLiteral("PRICE_MAX"), v->withScaleRounded(2));
                writeLine(r);
                m_modified = true;
            }
        }
        if (nameStep)
            nameStep(m_lines.value(r, QStringLiteral("ID")).asInt64());
    }
    if (namesDone)
        namesDone();
    ReloadLines();
    LoadPreviousPrices();
}

// Prices each line in turn and returns the gathered warnings, empty when there are none. The
// current row follows the line being priced and ends on the first one, or on -1 without lines.
QString InvoiceDocument::PriceLines(const PricingMarkups& markups, PricingScript* script, double argument)
{
    requireEditable();
    QString warnings;
    bool any = false;
    for (int r = 0; r < m_lines.rowCount(); ++r) {
        m_currentRow = r;
        const LinePricing p = PriceInvoiceLine(m_lines, r, markups, script, argument, warnings);
        // Lines that pricing left alone are not written, which saves their lock and update.
        if (p.maxChanged || p.priced) {
            writeLine(r);
            any = true;
        }
    }
    m_currentRow = m_lines.rowCount() > 0 ? 0 : -1;
    if (any) {
        m_modified = true;
        // The sums are worked out once after the loop. Doing it for each line, as PostLine does,
        // would go over all lines again for each of them.
        if (state() == StateCreating)
            RecalcSupplierSums();
    }
    return warnings;
}

bool InvoiceDocument::HookMayWrite(const QString& field)
{
    // The line's identity (its own id, its party, its document) and what it is (the goods item
    // and the producer) are never the script's to change; the joined names, the unit and the
    // document's numbers are read from other rows.
    static const QStringList kept = {
        QStringLiteral("ID"),         QStringLiteral("PRIHOD_DOC_ID"), QStringLiteral("PARTY_ID"),
        QStringLiteral("TRADE_NAME_ID"), QStringLiteral("FABR_NAME_ID"), QStringLiteral("TRADE_NAME"),
        QStringLiteral("FABR_NAME"),  QStringLiteral("UI_ID"),         QStringLiteral("UI_NAME"),
        QStringLiteral("DISTRIB_NUM_DOC"), QStringLiteral("DISTRIB_DATA_DOC")};
    // Ignores case, so a differently spelled field name is held back as well.
    return !kept.contains(field, Qt::CaseInsensitive);
}

// Runs the script routine of the changed column, for example ChangePRICE_ROZN for PRICE_ROZN, once
// for each field, and takes a non-empty result as that field's new value. False means that nothing
// was written. When the reason is an unacceptable value, refused holds the message, and otherwise
// it is empty.
bool InvoiceDocument::RunChangeHook(int row, const QString& columnField, PricingScript* script, QString* refused)
{
    if (refused)
        refused->clear();
    if (!script || !script->hasText() || row < 0 || row >= m_lines.rowCount() || readOnly())
        return false;
    const QString routine = QStringLiteral("Change") + columnField;
    if (!script->hasRoutine(routine))
        return false;
    // A line the user left with a problem is refused by its post, whose message names the
    // user's own value.
    if (!LineProblem(row).isEmpty())
        return false;
    m_currentRow = row;
    // The line as it was before the script: what the user typed stays when the script's values
    // are refused.
    std::vector<Value> before;
    // Calculated fields get an empty place, so the index in this list stays equal to the field
    // index used by restore.
    before.reserve(size_t(m_lines.fieldCount()));
    for (int f = 0; f < m_lines.fieldCount(); ++f)
        before.push_back(m_lines.field(f).isCalculated() ? Value() : m_lines.value(row, f));
    bool changed = false;
    for (int f = 0; f < m_lines.fieldCount(); ++f) {
        const kit::fb::MemField& field = m_lines.field(f);
        try {
            const QString result = script->call(routine, {kit::script::Value(field.name)});
            // The routine is called for each field, even one it may not write, and only then is
            // the result dropped.
            if (result.isEmpty() || field.isCalculated() || !HookMayWrite(field.name))
                continue;
            const Value current = m_lines.value(row, f);
            // Compared as text, so a script that hands back the current value does not count as a
            // change.
            if (!current.isNull() && current.asString() == result)
                continue;
            const Value converted = kit::fb::MemTable::coerce(Value(result), field.type, field.scale);
            if (converted.isNull())
                continue;
            m_lines.setValue(row, f, converted);
            // A value taken from the script also sets RATE to 1 on the line.
            m_lines.setValue(row, QStringLiteral("RATE"), 1);
            changed = true;
        } catch (const std::exception&) {
            // An error in one field skips that field.
        }
    }
    if (!changed)
        return false;
    const auto restore = [&] {
        for (int f = 0; f < m_lines.fieldCount(); ++f)
            if (!m_lines.field(f).isCalculated())
                m_lines.setValue(row, f, before[size_t(f)]);
    };
    // The script may have set several fields, each acceptable alone, so the line is checked as a
    // whole. On a problem all of them go back together.
    if (const QString problem = LineProblem(row); !problem.isEmpty()) {
        restore();
        if (refused)
            *refused = invoice_doc_msg::ScriptValueRefused.arg(problem);
        return false;
    }
    writeLine(row);
    m_modified = true;
    return true;
}

// Sets the retail price to the highest price cut down to a step of 0.1. Example: 12.37 becomes
// 12.30. Cutting instead of rounding keeps the retail price from rising above the maximum.
// PostLine then checks and writes the line.
void InvoiceDocument::RetailFromMax(int row)
{
    if (row < 0 || row >= m_lines.rowCount())
        return;
    requireEditable();
    const Decimal max = dec(m_lines, row, "PRICE_MAX");
    // A PRICE_MAX of 0 is no maximum at all; a retail price of 0 from it would sell the good free.
    if (!(max > Decimal()))
        throw std::runtime_error("У товара не задана максимальная розничная цена: розничная цена не изменена.");
    m_lines.setValue(row, QStringLiteral("PRICE_ROZN"), max.truncatedToStep(Decimal::fromScaled(1, 1)).withScaleTruncated(2));
    PostLine(row);
}

// Gives the markup on the producer's price as a percentage, or "-" where it does not apply: GNVLS
// is 0 or there is no producer price. The test for a price above 0 also keeps the division away
// from 0.
QString InvoiceDocument::VitalMarkupText(int row) const
{
    if (row < 0 || row >= m_lines.rowCount())
        return QStringLiteral("-");
    const Decimal izg = dec(m_lines, row, "PRICE_IZG");
    if (!(izg > Decimal()) || m_lines.value(row, QStringLiteral("GNVLS")).asInt64() == 0)
        return QStringLiteral("-");
    const Decimal diff = dec(m_lines, row, "PRICE_ROZN") - dec(m_lines, row, "PRICE_DISTR");
    const Decimal withVat = m_lines.value(row, QStringLiteral("PRICE_IZG_WNDS")).asDecimal();
    // Example: a producer price of 100.00 at 10 % VAT, supplier price 110.00 and retail price
    // 130.00 leave a difference of 20.00. Against 110.00 with VAT that is 18.18, against 100.00
    // without it 20.00.
    const Decimal base = m_markupFromIzgWithVat && !withVat.isZero() ? withVat : izg;
    return Decimal::fromDouble(diff.toDouble() / base.toDouble() * 100.0, 2).toString();
}

}  // namespace backoffice
