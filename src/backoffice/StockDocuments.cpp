/*
 * Handles stock documents: it lists, posts and deletes them, feeds the stock picker with its
 * quantity dialog, and holds an outgoing document in memory while it is edited. An
 * OutgoingDocument needs Load first, which fills the header, the lines and m_stored, the
 * quantities per stock line as last read. Save and Post write the whole document in one
 * transaction and then load it again; AddPicked and AddWholeList change the lines in memory, go
 * through Save and put the lines back when it throws. Free functions that take a Transaction leave
 * the commit to their caller, while the document's writing commands open their own inside
 * RetryOnLockConflict.
 */
#include "backoffice/StockDocuments.h"

#include "core/LockConflicts.h"

#include "backoffice/LabelCode.h"
#include "backoffice/StockLimits.h"

#include <QRegularExpression>

#include <map>
#include <stdexcept>

namespace backoffice {

using kit::Decimal;
using kit::fb::Params;
using kit::fb::Statement;
using kit::fb::Transaction;

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

Decimal dec(const char* text) { return Decimal::parseOrZero(QString::fromLatin1(text)); }

// The columns every row of the list has, in one order, for both selections of the incoming tab.
const char* kStoredSelect =
    "SELECT D.ID, D.ID AS NAKLADID, D.NUM_DOC, D.DATA_DOC, D.DISTRIB_ID, D.STORAGE_ID, D.DISTRIB_NUM_DOC, "
    "D.DISTRIB_DATA_DOC, D.STATUS, D.SUM_BY_DISTRIB, D.SUM_NDS_DISTRIB, D.SUM_ROZN, D.BILLNUM, D.BILLDATA, "
    "D.SERVER_NAKLAD_ID, "
    "CAST(CASE WHEN D.DISTRIB_ID > 0 THEN DS.NAME_DISTRIB ELSE SP.NAME_POINT END AS VARCHAR(100)) AS NAME_DISTRIB, "
    "CAST(COALESCE(P.NAME_POINT, '') AS VARCHAR(50)) AS NAME_POINT, D.DATA_CONTRACT, D.NUMBER_CONTRACT, D.SUM_PAYED, "
    "CAST(CASE WHEN COALESCE(D.SUM_PAYED, 0) = 0 THEN 0 ELSE D.SUM_BY_DISTRIB - D.SUM_PAYED END AS NUMERIC(15,2)) "
    "AS CLIENT_DEBT, D.DATA_LAST_TO_PAY, D.STATUS_NAKLAD, "
    "CAST(COALESCE(NT.NAME_TYPE, '') AS VARCHAR(50)) AS NAME_TYPE_DOC, 1 AS TYPE_NAKLAD, "
    "CAST(NULL AS VARCHAR(50)) AS INVOICE_TYPE_NAME, CAST(US.USERNAME AS VARCHAR(30)) AS USRE_NAME, "
    "CAST(D.DATA_DOC AS TIMESTAMP) AS SORT_TIME "
    "FROM TBL_PRIHOD_DOC D "
    "LEFT JOIN TBL_DISTRIBS DS ON DS.ID = D.DISTRIB_ID "
    "LEFT JOIN TBL_TORG_POINTS SP ON SP.ID = -D.DISTRIB_ID "
    "LEFT JOIN TBL_TORG_POINTS P ON P.ID = D.STORAGE_ID "
    "LEFT JOIN TBL_NAKLAD_TYPES NT ON NT.ID = D.INVOICE_TYPE_ID "
    "LEFT JOIN TBL_USERS US ON US.ID = D.OWNER_ID ";

// Server invoices not stored yet: NOT EXISTS drops a row as soon as a stored document carries its
// SERVER_ID, so the union with kStoredSelect does not show it twice. UNION ALL matches columns by
// position, so number, order and types have to follow kStoredSelect; that is why the absent values
// are typed NULLs. The text ends inside its WHERE clause, ready for further AND conditions.
const char* kWaitingSelect =
    "SELECT S.SERVER_ID AS ID, S.SERVER_ID AS NAKLADID, CAST(S.NUM_NAKLAD AS VARCHAR(50)) AS NUM_DOC, "
    "S.DATA_NAKLAD AS DATA_DOC, CAST(NULL AS INTEGER) AS DISTRIB_ID, S.STORAGE_ID, "
    "CAST(NULL AS VARCHAR(30)) AS DISTRIB_NUM_DOC, CAST(NULL AS DATE) AS DISTRIB_DATA_DOC, "
    "CAST(NULL AS INTEGER) AS STATUS, S.SUM_NAKLAD AS SUM_BY_DISTRIB, CAST(NULL AS NUMERIC(15,2)) AS SUM_NDS_DISTRIB, "
    "CAST(NULL AS NUMERIC(15,2)) AS SUM_ROZN, CAST(NULL AS VARCHAR(30)) AS BILLNUM, CAST(NULL AS DATE) AS BILLDATA, "
    "S.SERVER_ID AS SERVER_NAKLAD_ID, CAST(S.DISTRIB_NAME AS VARCHAR(100)) AS NAME_DISTRIB, "
    "CAST(COALESCE(P.NAME_POINT, '') AS VARCHAR(50)) AS NAME_POINT, CAST(NULL AS DATE) AS DATA_CONTRACT, "
    "CAST(NULL AS VARCHAR(20)) AS NUMBER_CONTRACT, CAST(NULL AS NUMERIC(15,2)) AS SUM_PAYED, "
    "CAST(NULL AS NUMERIC(15,2)) AS CLIENT_DEBT, CAST(NULL AS DATE) AS DATA_LAST_TO_PAY, "
    "CAST(NULL AS INTEGER) AS STATUS_NAKLAD, CAST(NULL AS VARCHAR(50)) AS NAME_TYPE_DOC, 1 AS TYPE_NAKLAD, "
    "CAST(NULL AS VARCHAR(50)) AS INVOICE_TYPE_NAME, CAST(NULL AS VARCHAR(30)) AS USRE_NAME, "
    "CAST(S.DATA_NAKLAD AS TIMESTAMP) AS SORT_TIME "
    "FROM TBL_NAKLAD_FROM_SERVER S "
    "LEFT JOIN TBL_TORG_POINTS P ON P.ID = S.STORAGE_ID "
    "WHERE NOT EXISTS (SELECT 1 FROM TBL_PRIHOD_DOC X WHERE X.SERVER_NAKLAD_ID = S.SERVER_ID) "
    "AND S.DATA_NAKLAD BETWEEN :DT_FROM AND :DT_TO ";

// A negative AGENT_ID names a point and a positive one a supplier: -5 takes its name from point 5
// and is shown as 5. The state is negated so that it cannot be mixed up with the incoming states
// in the same column: 3 becomes -3, and an unset state becomes -1.
const char* kOutgoingSelect =
    "SELECT C.ID, C.ID AS NAKLADID, CAST(C.ID AS VARCHAR(50)) AS NUM_DOC, CAST(C.DT_CHECK AS DATE) AS DATA_DOC, "
    "ABS(COALESCE(C.AGENT_ID, 0)) AS DISTRIB_ID, C.STORAGE_ID, CAST(NULL AS VARCHAR(30)) AS DISTRIB_NUM_DOC, "
    "CAST(NULL AS DATE) AS DISTRIB_DATA_DOC, CAST(NULL AS INTEGER) AS STATUS, "
    "CAST(NULL AS NUMERIC(15,2)) AS SUM_BY_DISTRIB, CAST(NULL AS NUMERIC(15,2)) AS SUM_NDS_DISTRIB, "
    "C.SUM_CHECK AS SUM_ROZN, CAST(NULL AS VARCHAR(30)) AS BILLNUM, CAST(NULL AS DATE) AS BILLDATA, "
    "CAST(NULL AS INTEGER) AS SERVER_NAKLAD_ID, "
    "CAST(CASE WHEN C.AGENT_ID > 0 THEN DS.NAME_DISTRIB ELSE AP.NAME_POINT END AS VARCHAR(100)) AS NAME_DISTRIB, "
    "P.NAME_POINT, CAST(NULL AS DATE) AS DATA_CONTRACT, CAST(NULL AS VARCHAR(20)) AS NUMBER_CONTRACT, "
    "CAST(NULL AS NUMERIC(15,2)) AS SUM_PAYED, CAST(NULL AS NUMERIC(15,2)) AS CLIENT_DEBT, "
    "CAST(NULL AS DATE) AS DATA_LAST_TO_PAY, -COALESCE(C.STATE_CHECK, 1) AS STATUS_NAKLAD, "
    "CAST(TP.NAME_PAY AS VARCHAR(50)) AS NAME_TYPE_DOC, 2 AS TYPE_NAKLAD, CAST(NULL AS VARCHAR(50)) AS INVOICE_TYPE_NAME, "
    "CAST(US.USERNAME AS VARCHAR(30)) AS USRE_NAME, C.DT_OPENED AS SORT_TIME "
    "FROM TBL_CHECK C "
    "JOIN TBL_TORG_POINTS P ON P.ID = C.STORAGE_ID "
    "LEFT JOIN TBL_DISTRIBS DS ON DS.ID = C.AGENT_ID "
    "LEFT JOIN TBL_TORG_POINTS AP ON AP.ID = -C.AGENT_ID "
    "LEFT JOIN TBL_TYPES_PAY TP ON TP.ID = C.TYPE_PAY "
    "LEFT JOIN TBL_USERS US ON US.ID = C.USER_ID "
    "WHERE CAST(C.DT_CHECK AS DATE) BETWEEN :DT_FROM AND :DT_TO ";

} // namespace

// --- the document list ------------------------------------------------------------------------

std::unique_ptr<kit::fb::Dataset> OpenDocumentList(Transaction& tr, const DocListFilter& f)
{
    // For incoming documents the reason picks the halves of the list. kReasonWaitingOnly shows
    // only the server invoices and is tested before the other negative values, which show only
    // stored ones. Zero and positive reasons show both halves, and a positive one narrows just the
    // stored half, as the server rows carry no reason.
    QString sql;
    // Parameters are set by name, so one DT_FROM serves both halves of the union. The optional
    // ones are added only under the test that also adds their condition to the text.
    Params params{{u("DT_FROM"), f.from}, {u("DT_TO"), f.to}};
    const bool bySupplier = !f.supplierName.isEmpty();
    if (bySupplier)
        params.push_back({u("BY_DISTRIB"), f.supplierName});
    if (f.storageId != 0)
        params.push_back({u("BY_STORAGE_ID"), f.storageId});
    if (f.incoming) {
        QString stored = QString::fromLatin1(kStoredSelect);
        // Date kind 0 filters by the document's own date, other kinds by the date of the
        // supplier's document. The server half is filtered by DATA_NAKLAD whatever the kind.
        stored += f.dateKind == 0 ? u("WHERE D.DATA_DOC BETWEEN :DT_FROM AND :DT_TO ")
                                  : u("WHERE D.DISTRIB_DATA_DOC BETWEEN :DT_FROM AND :DT_TO ");
        if (bySupplier)
            stored += u("AND (CASE WHEN D.DISTRIB_ID > 0 THEN DS.NAME_DISTRIB ELSE SP.NAME_POINT END) = :BY_DISTRIB ");
        if (f.storageId != 0)
            stored += u("AND D.STORAGE_ID = :BY_STORAGE_ID ");
        if (f.reasonId > 0) {
            stored += u("AND D.INVOICE_TYPE_ID = :BY_REASON_ID ");
            params.push_back({u("BY_REASON_ID"), f.reasonId});
        }
        QString waiting = QString::fromLatin1(kWaitingSelect);
        if (bySupplier)
            waiting += u("AND S.DISTRIB_NAME = :BY_DISTRIB ");
        if (f.storageId != 0)
            waiting += u("AND S.STORAGE_ID = :BY_STORAGE_ID ");
        QString body;
        if (f.reasonId == kReasonWaitingOnly)
            body = waiting;
        else if (f.reasonId < 0)
            body = stored;
        else
            body = stored + u(" UNION ALL ") + waiting;
        // The outer SELECT lets one ORDER BY name the columns, whether the body is a single
        // selection or a union.
        sql = u("SELECT * FROM (") + body + u(") ORDER BY DATA_DOC DESC, NUM_DOC");
    } else {
        QString out = QString::fromLatin1(kOutgoingSelect);
        if (f.reasonId != 0) {
            out += u("AND C.TYPE_PAY = :BY_REASON_ID ");
            params.push_back({u("BY_REASON_ID"), f.reasonId});
        }
        if (bySupplier)
            out += u("AND (CASE WHEN C.AGENT_ID > 0 THEN DS.NAME_DISTRIB ELSE AP.NAME_POINT END) = :BY_DISTRIB ");
        if (f.storageId != 0)
            out += u("AND C.STORAGE_ID = :BY_STORAGE_ID ");
        // Newest opened first; the ID decides between documents opened at the same moment.
        sql = out + u("ORDER BY C.DT_OPENED DESC, C.ID DESC");
    }
    Statement st(tr, sql);
    st.set(params);
    return st.open();
}

// Positive states belong to incoming documents and negative ones to outgoing documents, as
// kOutgoingSelect negates them. An unknown state gives an empty text.
QString DocumentStateText(int state)
{
    switch (state) {
    case 0: return u("На сервере");
    case 1: return u("Загружена");
    case 2: return u("Расценена");
    case 3:
    case -3: return u("Проведена");
    case 4: return u("Отгружена на точку");
    case -1: return u("В работе");
    case -2: return u("Сохранена");
    default: return QString();
    }
}

// Markup over the purchase sum: 100 bought and 125 retail give 25 / 1 = 25.00. A sum of 0 or less
// on either side gives a dash, which also keeps the division away from zero.
QString MarkupPercentText(const Decimal& sumDistr, const Decimal& sumRozn)
{
    if (sumDistr <= Decimal() || sumRozn <= Decimal())
        return u("-");
    const double percent = (sumRozn.toDouble() - sumDistr.toDouble()) / (sumDistr.toDouble() / 100.0);
    return QString::number(percent, 'f', 2);
}

// The same states as in the WHERE of PostIncomingFromList's update; the two have to change
// together, or the list would offer a posting that changes nothing.
bool CanPostFromList(int typeNaklad, int state)
{
    return typeNaklad == 1 && (state == 1 || state == 2);
}

// Throws at the first line that breaks a rule, before anything is written. The state test is part
// of the UPDATE itself, so a document that has left states 1 and 2 in the meantime matches no row
// and the result is false instead of a second posting.
bool PostIncomingFromList(Transaction& tr, int id)
{
    // The same rules as the invoice window's posting: lines with a quantity above 0 and no
    // negative price.
    auto ds = kit::fb::query(tr,
                             u("SELECT L.QNT, T.TRADE_NAME, "
                               "CASE WHEN L.PRICE_DISTR < 0 OR L.PRICE_ROZN < 0 OR L.PRICE_MAX < 0 THEN 1 ELSE 0 END "
                               "FROM TBL_PRIHOD_DOC_LINES L LEFT JOIN TBL_TRADE_NAME T ON T.SERVER_ID = L.TRADE_NAME_ID "
                               "WHERE L.PRIHOD_DOC_ID = :ID ORDER BY L.ID"),
                             {{u("ID"), id}});
    // Counts the lines from 0 in ID order; LineWords receives it together with the name to point
    // at the faulty line.
    int row = 0;
    for (; ds->next(); ++row) {
        const QString name = ds->field(1).isNull() ? QString() : ds->field(1).asString();
        const kit::fb::Value q = ds->field(0);
        // An unset quantity is passed on as no value, which keeps it apart from an entered 0.
        if (const QString p = QuantityProblem(q.isNull() ? std::nullopt : std::optional<Decimal>(q.asDecimal()), true);
            !p.isEmpty())
            throw std::runtime_error(u("Накладная не проведена. Количество %1: %2.").arg(p, LineWords(row, name)).toStdString());
        if (ds->field(2).asInt() != 0)
            throw std::runtime_error(u("Накладная не проведена. Цена не может быть отрицательной: %1.")
                                         .arg(LineWords(row, name))
                                         .toStdString());
    }
    // The retail sum is the lines', as the invoice window's save leaves it.
    return kit::fb::execute(tr,
                            u("UPDATE TBL_PRIHOD_DOC H SET H.STATUS_NAKLAD = 3, H.SUM_ROZN = COALESCE((SELECT "
                              "SUM(L.QNT * L.PRICE_ROZN) FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = H.ID), 0) "
                              "WHERE H.ID = :ID AND H.STATUS_NAKLAD IN (1, 2)"),
                            {{u("ID"), id}}) > 0;
}

// The state conditions sit in the DELETE, so the decision is made on the stored row and not on
// what the list showed. An outgoing document also needs a blank NUM_KKM. A refusal is not an
// exception: it comes back as the other text, and so does a type other than 1 or 2.
QString DeleteDocument(Transaction& tr, int id, int typeNaklad)
{
    std::int64_t deleted = 0;
    if (typeNaklad == 1)
        deleted = kit::fb::execute(tr, u("DELETE FROM TBL_PRIHOD_DOC WHERE ID = :ID AND STATUS_NAKLAD IN (1, 2)"),
                                   {{u("ID"), id}});
    else if (typeNaklad == 2)
        deleted = kit::fb::execute(tr, u("DELETE FROM TBL_CHECK WHERE ID = :ID AND COALESCE(STATE_CHECK, 1) IN (1, 2) "
                                         "AND TRIM(COALESCE(NUM_KKM, '')) = ''"),
                                   {{u("ID"), id}});
    return deleted > 0 ? u("Накладная успешно удалена") : u("Удаление накладной невозможно");
}

// The storage must be given and exist as a point, which is checked before the insert. The ID comes
// from the generator and is read back through RETURNING.
int CreateOutgoingDocument(Transaction& tr, int typePay, std::int64_t defaultStorageId, int userId)
{
    if (defaultStorageId == 0
        || kit::fb::queryValue(tr, u("SELECT COUNT(*) FROM TBL_TORG_POINTS WHERE ID = :ID"), {{u("ID"), defaultStorageId}})
                   .asInt() == 0)
        throw std::runtime_error(
            "Не выбран основной склад: расходная накладная не создана. Укажите основной склад в настройках программы.");
    // The new document has no state (it reads as "В работе"): a check in state 1 is an open
    // check of the connection, which the database takes away when the connection ends.
    Statement st(tr, u("INSERT INTO TBL_CHECK (ID, TYPE_PAY, DT_CHECK, DT_OPENED, STORAGE_ID, AGENT_ID, USER_ID, STATE_CHECK) "
                       "VALUES (GEN_ID(GEN_TBL_CHECK_ID, 1), :TYPE_PAY, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, :STORAGE_ID, "
                       ":AGENT_ID, :USER_ID, NULL) RETURNING ID"));
    // The document starts with the storage itself as its recipient, written as a negative point
    // number: storage 3 gives STORAGE_ID 3 and AGENT_ID -3.
    st.set(u("TYPE_PAY"), typePay).set(u("STORAGE_ID"), defaultStorageId).set(u("AGENT_ID"), -defaultStorageId);
    st.set(u("USER_ID"), userId);
    st.execute();
    return st.out(u"ID").asInt();
}

// --- the stock picker ---------------------------------------------------------------------------

bool OfferedInPicker(const Decimal& balance, const Decimal& reserved, int fasovka)
{
    // The same rule as the balance condition in OpenStockPicker's SQL, so both have to change
    // together. With a pack of 10, a rest of 0.1 makes 1 unit and is offered, while 0.08 makes 0.8
    // and is not. A pack size below 1 counts as 1.
    const Decimal units = (balance + reserved) * Decimal::fromInt(std::max(fasovka, 1));
    return units >= dec("0.9");
}

// Fills either the line id of a label or the search text, not both. Blank text leaves both unset,
// and the picker then lists without a search.
PickerQuery MakePickerQuery(const QString& searchText, int docId, int storageId)
{
    PickerQuery q;
    q.docId = docId;
    q.storageId = storageId;
    const QString text = searchText.trimmed();
    if (const auto id = ParseLabelCode(text)) {
        q.lineId = *id;
        q.byLabel = true;
    } else {
        q.findStr = text;
    }
    return q;
}

// Zero in docId or storageId means no restriction. A label replaces the text search only: the
// posted state, the remaining balance, the document and the storage are still tested, so a label
// from another storage finds nothing.
std::unique_ptr<kit::fb::Dataset> OpenStockPicker(Transaction& tr, const PickerQuery& q)
{
    QString sql = u(
        "SELECT L.ID, L.TRADE_NAME_ID, T.TRADE_NAME, L.FABR_NAME_ID, F.FABR_NAME, L.PRICE_DISTR, L.PRICE_ROZN, "
        "L.QNT_BALANCE, L.QNT_RESERVED, COALESCE(L.FASOVKA, 1) AS FASOVKA, L.EAN13, L.SERIES_TOVAR AS SERIES, L.GDATE, "
        "CAST('' AS VARCHAR(10)) AS MNN_NAME, L.GNVLS AS IS_GNVLS, L.HISTORY_PRIHOD_ID AS HISTORY_ID, D.DATA_DOC, "
        "CAST(CASE WHEN D.DISTRIB_ID > 0 THEN DS.NAME_DISTRIB ELSE SP.NAME_POINT END AS VARCHAR(100)) AS NAME_DISTRIB "
        "FROM TBL_PRIHOD_DOC_LINES L "
        "JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID "
        "LEFT JOIN TBL_TRADE_NAME T ON T.SERVER_ID = L.TRADE_NAME_ID "
        "LEFT JOIN TBL_FABR_NAME F ON F.SERVER_ID = L.FABR_NAME_ID "
        "LEFT JOIN TBL_DISTRIBS DS ON DS.ID = D.DISTRIB_ID "
        "LEFT JOIN TBL_TORG_POINTS SP ON SP.ID = -D.DISTRIB_ID "
        "WHERE D.STATUS_NAKLAD = 3 "
        "AND (L.QNT_BALANCE + L.QNT_RESERVED) * MAXVALUE(COALESCE(L.FASOVKA, 1), 1) >= 0.9 ");
    Params params;
    if (q.byLabel) {
        // A code of an id beyond the key finds nothing (never an overflow).
        if (!FitsStockLineKey(q.lineId))
            sql += u("AND 1 = 0 ");
        else {
            sql += u("AND L.ID = :ID_LINE ");
            // The narrowing to int depends on the FitsStockLineKey test before it.
            params.push_back({u("ID_LINE"), static_cast<int>(q.lineId)});
        }
    } else if (!q.findStr.isEmpty()) {
        // The typed text is matched as one phrase, not split into words. It may be any part of the
        // trade name or producer, but a barcode has to be equal as a whole.
        sql += u("AND (T.TRADE_NAME CONTAINING :FIND_STR OR F.FABR_NAME CONTAINING :FIND_STR OR L.EAN13 = :FIND_STR) ");
        params.push_back({u("FIND_STR"), q.findStr});
    }
    if (q.docId != 0) {
        sql += u("AND L.PRIHOD_DOC_ID = :DOC_ID ");
        params.push_back({u("DOC_ID"), q.docId});
    }
    if (q.storageId != 0) {
        sql += u("AND D.STORAGE_ID = :STORAGE_ID ");
        params.push_back({u("STORAGE_ID"), q.storageId});
    }
    sql += u("ORDER BY T.TRADE_NAME, F.FABR_NAME");
    Statement st(tr, sql);
    st.set(params);
    return st.open();
}

// --- the quantity dialog ------------------------------------------------------------------------

namespace {

// Why an entry of the quantity dialog is no quantity it may take; empty when it is one. The
// text is read whole, as the clerk sees it: nothing is dropped from it before reading.
QString qntEntryProblem(const QString& entry, bool inUnits, bool unitsEnabled, qint64* number)
{
    *number = 0;
    // Only an entry made of digits alone can set the number. In all other cases it stays 0, and
    // ComputeQnt then works with a quantity of 0 beside the returned message.
    const QString t = entry.trimmed();
    if (t.isEmpty())
        return u("Введите количество.");
    bool digits = true;
    for (QChar c : t)
        digits = digits && c >= u'0' && c <= u'9';
    if (digits) {
        // More than twelve digits is more than any stock line holds.
        if (t.size() > 12)
            return u("Количество больше остатка.");
        *number = t.toLongLong();
        return *number == 0 ? u("Количество должно быть больше нуля.") : QString();
    }
    // From here on the entry is refused in any case and only the message is chosen. «2,5» asks for
    // a whole number, «-3» is called negative, and «abc» or a lone «-» is called no quantity.
    QString n = t;
    n.replace(u',', u'.');
    const bool negative = n.startsWith(u'-');
    if (negative)
        n.remove(0, 1);
    static const QRegularExpression decimal(QStringLiteral("^[0-9]*\\.?[0-9]*$"));
    // The pattern would also accept an empty text and a lone point, so both are excluded first.
    const bool isNumber = !n.isEmpty() && n != u"." && decimal.match(n).hasMatch();
    if (isNumber && negative)
        return u("Количество не может быть отрицательным.");
    if (isNumber) {
        if (inUnits)
            return u("Количество расфасованного вводится целым числом штук.");
        return unitsEnabled
                   ? u("Количество упаковок вводится целым числом; часть упаковки введите как «Кол-во расфасованного».")
                   : u("Количество упаковок вводится целым числом.");
    }
    return u("«%1» не является количеством: введите целое число цифрами.").arg(t.left(20));
}

}  // namespace

// Recomputes the whole view from the balance and the entry, reporting trouble in v.problem instead
// of throwing. Balance 2.3 with a pack of 10 and an entry of 7 units gives 2 packs or 23 units
// before, a quantity of 0.700, and 1.6 packs left, which is 16 units.
QntView ComputeQnt(const Decimal& balance, int packSize, bool inUnits, const QString& entry)
{
    const int pack = std::max(packSize, 1);
    QntView v;
    v.packsEnabled = balance >= Decimal::fromInt(1);
    v.unitsEnabled = pack > 1;
    // Testing for a whole pack first keeps a rest such as 0.6 from being rounded up and shown as 1
    // pack.
    v.balancePacks = v.packsEnabled ? balance.withScaleRounded(0).units() : 0;
    v.balanceUnits = (balance * Decimal::fromInt(pack)).withScaleRounded(0).units();

    qint64 number = 0;
    v.problem = qntEntryProblem(entry, inUnits, v.unitsEnabled, &number);
    // Adding half the divisor before the integer division does the rounding: 2 units of a pack of
    // 3 give (4000 + 3) / 6 = 667, that is 0.667. The limit of twelve digits in the entry keeps
    // number * 2000 within 64 bits.
    if (inUnits) {
        // number / pack to 3 places, half away from zero, in integers.
        const qint64 thousandths = (number * 1000 * 2 + pack) / (2 * pack);
        v.quantity = Decimal::fromScaled(thousandths, 3);
    } else {
        v.quantity = Decimal::fromInt(number);
    }
    const Decimal after = balance - v.quantity;
    const qint64 afterPacks = after.withScaleRounded(0).units();
    v.afterPacks = afterPacks >= 1 ? afterPacks : 0;
    v.afterUnits = (after * Decimal::fromInt(pack)).withScaleRounded(0).units();
    // A message about the entry itself takes precedence, so this comparison only speaks up when
    // the text was a valid number.
    if (v.problem.isEmpty() && v.quantity > balance)
        v.problem = u("Количество больше остатка.");
    // A valid count can still round to nothing: 1 unit of a pack of 3000 gives (2000 + 3000) /
    // 6000 = 0 thousandths. Without this test the button would be off with no reason shown.
    if (v.problem.isEmpty() && v.quantity.isZero())
        v.problem = u("Количество должно быть больше нуля: %1 шт. меньше тысячной доли упаковки.").arg(number);
    v.okEnabled = v.problem.isEmpty() && v.quantity > Decimal() && v.quantity <= balance;
    v.resultText = u("= %1 из %2").arg(v.quantity.withScaleRounded(3).toString(QLatin1Char(',')),
                                       balance.withScaleRounded(3).toString(QLatin1Char(',')));
    return v;
}

// --- the sales journal --------------------------------------------------------------------------

std::unique_ptr<kit::fb::Dataset> OpenSalesJournal(Transaction& tr, int invoiceId)
{
    // Takes the id of an incoming invoice and lists the check lines that drew on its stock lines,
    // one row each. The check's state is not tested, so checks of every state appear. Only the
    // producer may be missing; a line without a trade name or user is left out by the inner joins.
    return kit::fb::query(tr,
                          u("SELECT CL.CHECK_ID, CL.ID AS LINE_ID, C.DT_CHECK, US.USERNAME, T.TRADE_NAME, F.FABR_NAME, "
                            "CL.QNT_SALE, CL.FASOVKA, CL.PRICE_SALE, L.QNT_BALANCE, L.QNT, L.GDATE "
                            "FROM TBL_CHECK_LINES CL "
                            "JOIN TBL_PRIHOD_DOC_LINES L ON L.ID = CL.PRIHOD_DOC_TOVAR "
                            "JOIN TBL_CHECK C ON C.ID = CL.CHECK_ID "
                            "JOIN TBL_TRADE_NAME T ON T.SERVER_ID = L.TRADE_NAME_ID "
                            "JOIN TBL_USERS US ON US.ID = C.USER_ID "
                            "LEFT JOIN TBL_FABR_NAME F ON F.SERVER_ID = L.FABR_NAME_ID "
                            "WHERE L.PRIHOD_DOC_ID = :ID ORDER BY T.TRADE_NAME, F.FABR_NAME"),
                          {{u("ID"), invoiceId}});
}

// --- labels -------------------------------------------------------------------------------------

int LabelCopies(const Decimal& count)
{
    // Rounds down, unlike BalanceCopies: 2.9 gives 2 labels and 0.9 gives none. The cap of 100000
    // is applied in 64 bits, before the value is narrowed to int.
    const qint64 whole = count.withScaleTruncated(0).units();
    return whole < 1 ? 0 : static_cast<int>(std::min<qint64>(whole, 100000));
}

int BalanceCopies(const Decimal& balance)
{
    // Rounds up by comparing with the truncated value, so a rest of any size adds a copy: 2.3
    // gives 3 and 2 gives 2. A negative balance truncates towards zero and ends as 0 copies.
    const Decimal whole = balance.withScaleTruncated(0);
    qint64 copies = whole.units();
    if (balance > whole)
        ++copies;
    return copies < 0 ? 0 : static_cast<int>(std::min<qint64>(copies, 100000));
}

// --- the outgoing document ----------------------------------------------------------------------

QString OutgoingStateText(int status)
{
    // Works on the stored positive states, not on the negated ones DocumentStateText takes from
    // the list. A number other than 2 or 3 reads as in work.
    switch (status) {
    case 2: return u("Зарезервирован");
    case 3: return u("Отгружен");
    default: return u("В работе");
    }
}

// Sets only the id and reads nothing. Without a Load before it, Save would write the header's
// defaults over the stored document.
OutgoingDocument::OutgoingDocument(kit::fb::Database& db, int id) : m_db(db)
{
    header.id = id;
}

// Replaces the header, the lines and m_stored with what is stored, so unsaved changes in memory
// are lost. Throws when the document does not exist.
void OutgoingDocument::Load()
{
    Transaction tr(m_db, Transaction::Read);
    auto ds = kit::fb::query(tr, u("SELECT AGENT_ID, STATE_CHECK, DT_OPENED, DT_CHECK, TYPE_PAY, STORAGE_ID, SUM_CHECK "
                                   "FROM TBL_CHECK WHERE ID = :ID"),
                             {{u("ID"), header.id}});
    if (!ds->next())
        throw std::runtime_error(u("Расходная накладная №%1 не найдена.").arg(header.id).toStdString());
    header.agentId = ds->field(0).asInt();
    // An unset state is a document in work (1), never 0.
    header.status = ds->field(1).isNull() ? 1 : ds->field(1).asInt();
    // The opening time is preferred; DT_CHECK stands in when it is unset.
    header.date = ds->field(2).isNull() ? ds->field(3).asDateTime() : ds->field(2).asDateTime();
    header.typePay = ds->field(4).asInt();
    header.storageId = ds->field(5).asInt();
    header.sum = ds->field(6).asDecimal();
    ds->close();
    loadLines(tr);
    tr.commit();
}

// Reads the lines in the caller's transaction and sets the baseline in m_stored. writeAll compares
// with it to see which quantities grew, and AddWholeList uses it to find what is not saved yet.
void OutgoingDocument::loadLines(Transaction& tr)
{
    auto ds = kit::fb::query(
        tr,
        u("SELECT CL.ID, CL.PRIHOD_DOC_TOVAR, CL.QNT_SALE AS QNT, CL.PRICE_WITH_DISCOUNT AS PRICE_ROZN, T.TRADE_NAME, "
          "F.FABR_NAME, L.QNT AS BUY_QNT, L.PRICE_DISTR, L.PRICE_DISTR_NO_NDS, L.SERIES_TOVAR, L.GDATE, L.SERTIF, "
          "L.SERTDATE, L.SERTORG, L.EAN13, L.QNT_BALANCE, L.QNT_RESERVED, L.NUMGTD, L.FASOVKA, D.NUM_DOC, D.DATA_DOC, "
          "D.DISTRIB_NUM_DOC, D.DISTRIB_DATA_DOC, "
          "CAST(CASE WHEN D.DISTRIB_ID > 0 THEN DS.NAME_DISTRIB ELSE SP.NAME_POINT END AS VARCHAR(100)) AS NAME_DISTRIB, "
          "NT.NAME_TYPE, US.USERNAME "
          "FROM TBL_CHECK_LINES CL "
          "LEFT JOIN TBL_PRIHOD_DOC_LINES L ON L.ID = CL.PRIHOD_DOC_TOVAR "
          "LEFT JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID "
          "LEFT JOIN TBL_TRADE_NAME T ON T.SERVER_ID = L.TRADE_NAME_ID "
          "LEFT JOIN TBL_FABR_NAME F ON F.SERVER_ID = L.FABR_NAME_ID "
          "LEFT JOIN TBL_DISTRIBS DS ON DS.ID = D.DISTRIB_ID "
          "LEFT JOIN TBL_TORG_POINTS SP ON SP.ID = -D.DISTRIB_ID "
          "LEFT JOIN TBL_NAKLAD_TYPES NT ON NT.ID = D.INVOICE_TYPE_ID "
          "LEFT JOIN TBL_USERS US ON US.ID = D.OWNER_ID "
          "WHERE CL.CHECK_ID = :ID ORDER BY CL.ID"),
        {{u("ID"), header.id}});
    // A fresh table is used so that no rows from an earlier load stay behind.
    lines = kit::fb::MemTable();
    lines.appendFrom(*ds);
    m_stored.clear();
    // Added up because several check lines may name the same stock line: rows of 2 and 3 give a
    // baseline of 5.
    for (int r = 0; r < lines.rowCount(); ++r)
        m_stored[lines.value(r, u"PRIHOD_DOC_TOVAR").asInt64()] += lines.value(r, u"QNT").asDecimal();
}

// Writes the header, the lines and the sum without committing; on a throw the caller has to roll
// back. The order matters: the stored header is locked first, all lines are validated before any
// is changed, and the balances are read only after the lines are written.
void OutgoingDocument::writeAll(Transaction& tr, int state)
{
    // The stored document is locked for this write, and a posting made meanwhile on another
    // workplace is never undone by this one's older copy of the document.
    auto stored = kit::fb::query(tr, u("SELECT COALESCE(STATE_CHECK, 1) FROM TBL_CHECK WHERE ID = :ID WITH LOCK"),
                                 {{u("ID"), header.id}});
    if (stored->next() && stored->field(0).asInt() >= 3 && header.status < 3)
        throw std::runtime_error(u("Документ уже проведен на другом рабочем месте: изменения не сохранены. "
                                   "Закройте документ и откройте его снова.")
                                     .toStdString());
    stored->close();
    // Creates the row when it is missing and updates it otherwise. The state comes from the
    // argument, and header.status follows only when Load reads it back.
    kit::fb::execute(tr,
                     u("UPDATE OR INSERT INTO TBL_CHECK (ID, AGENT_ID, STATE_CHECK, TYPE_PAY, DT_OPENED, STORAGE_ID) "
                       "VALUES (:ID, :AGENT_ID, :STATE, :TYPE_PAY, :DT, :STORAGE_ID) MATCHING (ID)"),
                     {{u("ID"), header.id},
                      {u("AGENT_ID"), header.agentId},
                      {u("STATE"), state},
                      {u("TYPE_PAY"), header.typePay},
                      {u("DT"), header.date},
                      {u("STORAGE_ID"), header.storageId}});

    // One check line per stock line: lines of the same stock line are added together.
    struct Wanted {
        Decimal qnt;
        Decimal price;
    };
    // The map merges by stock line but sorts by its number; the separate vector keeps the order in
    // which the lines appear in the document.
    std::map<std::int64_t, Wanted> wanted;
    std::vector<std::int64_t> order;
    for (int r = 0; r < lines.rowCount(); ++r) {
        const std::int64_t stockLine = lines.value(r, u"PRIHOD_DOC_TOVAR").asInt64();
        if (stockLine == 0)
            continue;
        auto [it, added] = wanted.try_emplace(stockLine);
        if (added)
            order.push_back(stockLine);
        it->second.qnt += lines.value(r, u"QNT").asDecimal();
        const kit::fb::Value price = lines.value(r, u"PRICE_ROZN");
        // The last of the merged lines sets the price, and an unset one counts as 0.00. Two packs
        // at 10.00 and three at 12.00 of the same stock line are written as five at 12.00.
        it->second.price = price.isNull() ? Decimal::fromScaled(0, 2) : price.asDecimal();
    }
    // Every line takes a stock line of a posted invoice, at a price a sum can hold.
    for (std::int64_t stockLine : order) {
        const Wanted& w = wanted[stockLine];
        // Quantities of 0 or less are not validated because the write loop deletes those lines.
        // This also lets a line be removed when its stock line would no longer pass the checks.
        if (w.qnt <= Decimal())
            continue;
        auto ds = kit::fb::query(tr,
                                 u("SELECT D.STATUS_NAKLAD, T.TRADE_NAME FROM TBL_PRIHOD_DOC_LINES L "
                                   "JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID "
                                   "LEFT JOIN TBL_TRADE_NAME T ON T.SERVER_ID = L.TRADE_NAME_ID WHERE L.ID = :L"),
                                 {{u("L"), stockLine}});
        if (!ds->next())
            throw std::runtime_error(u("Позиция склада №%1 не найдена: уберите её из документа.").arg(stockLine).toStdString());
        if (ds->field(0).isNull() || ds->field(0).asInt() != 3)
            throw std::runtime_error(u("Позиция склада №%1 («%2») не оприходована: её приходная накладная не проведена.")
                                         .arg(stockLine)
                                         .arg(ds->field(1).isNull() ? QString() : ds->field(1).asString())
                                         .toStdString());
        const QString priceProblem = PriceProblem(w.price);
        if (!priceProblem.isEmpty())
            throw std::runtime_error(u("Цена позиции склада №%1 %2.").arg(stockLine).arg(priceProblem).toStdString());
        // The product is estimated in floating point so that an oversized line is refused before
        // the exact product is formed for the document's sum.
        if (w.qnt.toDouble() * w.price.toDouble() > MaxDocumentSum().toDouble())
            throw std::runtime_error(u("Сумма позиции склада №%1 слишком велика: проверьте количество.").arg(stockLine).toStdString());
    }
    Decimal sum;
    std::vector<std::int64_t> grown;
    for (std::int64_t stockLine : order) {
        const Wanted& w = wanted[stockLine];
        // Setting a quantity to 0 is how a line is removed through a save, as the message in
        // checkLines tells the clerk.
        if (w.qnt <= Decimal()) {
            kit::fb::execute(tr, u("DELETE FROM TBL_CHECK_LINES WHERE CHECK_ID = :C AND PRIHOD_DOC_TOVAR = :L"),
                             {{u("C"), header.id}, {u("L"), stockLine}});
            continue;
        }
        kit::fb::execute(tr,
                         u("UPDATE OR INSERT INTO TBL_CHECK_LINES (CHECK_ID, PRIHOD_DOC_TOVAR, QNT_SALE, PRICE_SALE, "
                           "PRICE_WITH_DISCOUNT) VALUES (:C, :L, :Q, :P, :P) MATCHING (PRIHOD_DOC_TOVAR, CHECK_ID)"),
                         {{u("C"), header.id}, {u("L"), stockLine}, {u("Q"), w.qnt}, {u("P"), w.price}});
        // Each line is rounded before it is added, so the sum equals that of the printed line
        // amounts: two lines of 0.333 at 10.00 give 3.33 + 3.33 = 6.66. DeleteLine rounds in the
        // same way.
        sum += (w.qnt * w.price).withScaleRounded(2);
        // Only a new or larger quantity is checked against the balance. With 5 stored, 7 is
        // checked and 3 is not, so a document can be reduced even while the balance is below 0.
        const auto stored = m_stored.find(stockLine);
        if (stored == m_stored.end() || w.qnt > stored->second)
            grown.push_back(stockLine);
    }
    // A quantity that grew may not take the balance below 0.
    for (std::int64_t stockLine : grown) {
        // The balance is read after the check lines were written in this transaction, so it
        // already includes what the triggers took. Reading it earlier would let the new quantities
        // through unseen.
        auto ds = kit::fb::query(tr,
                                 u("SELECT L.QNT_BALANCE, T.TRADE_NAME FROM TBL_PRIHOD_DOC_LINES L "
                                   "LEFT JOIN TBL_TRADE_NAME T ON T.SERVER_ID = L.TRADE_NAME_ID WHERE L.ID = :L"),
                                 {{u("L"), stockLine}});
        if (!ds->next())
            throw std::runtime_error(u("Позиция склада №%1 не найдена.").arg(stockLine).toStdString());
        if (ds->field(0).asDecimal() < Decimal())
            throw std::runtime_error(u("Недостаточно остатка: «%1». Уменьшите количество.")
                                         .arg(ds->field(1).asString())
                                         .toStdString());
    }
    kit::fb::execute(tr, u("UPDATE TBL_CHECK SET SUM_CHECK = :S WHERE ID = :ID"), {{u("S"), sum}, {u("ID"), header.id}});
}

// Stops at the first faulty line and changes nothing. Zero is allowed here, unlike in AddPicked,
// because writeAll turns it into a deletion.
void OutgoingDocument::checkLines() const
{
    for (int r = 0; r < lines.rowCount(); ++r) {
        const kit::fb::Value q = lines.value(r, u"QNT");
        const QString problem = QuantityProblem(q.isNull() ? std::nullopt : std::optional<Decimal>(q.asDecimal()), false);
        if (!problem.isEmpty()) {
            const kit::fb::Value name = lines.value(r, u"TRADE_NAME");
            throw std::runtime_error(u("Количество %1: %2. Укажите количество больше нуля или 0, чтобы убрать строку.")
                                         .arg(problem, LineWords(r, name.isNull() ? QString() : name.asString()))
                                         .toStdString());
        }
    }
}

// Checks the lines, writes them in a transaction that can be repeated after a lock conflict, and
// reads the document back. A repeat is possible because writeAll takes its input from memory and
// leaves it unchanged. When the write fails, the edited lines stay in memory.
void OutgoingDocument::Save()
{
    if (!editable())
        throw std::runtime_error("Проведенный документ не редактируется.");
    checkLines();
    if (!header.date.isValid())
        header.date = QDateTime::currentDateTime();
    core::RetryOnLockConflict(
        [&] {
            Transaction tr(m_db, core::WaitingWrite());
            try {
                // A document in work (1) becomes reserved (2) with its first save; a higher state
                // is kept.
                writeAll(tr, std::max(header.status, 2));
                tr.commit();
            } catch (...) {
                tr.rollback();
                throw;
            }
        },
        u("Позиции склада этого документа сейчас изменяются на другом рабочем месте: документ не сохранен. "
          "Повторите сохранение через несколько секунд."));
    // Reading back gives new lines their IDs and joined names and renews m_stored. Without it the
    // next save would compare with old quantities, and DeleteLine would take a saved line for an
    // unsaved one.
    Load();
}

void OutgoingDocument::confirmStockLines(Transaction& tr)
{
    // The triggers keep the balances; this recomputes the stock lines the command moved (those
    // the document holds now, those it held when read and those its copy names) from their check
    // lines, in the command's own transaction. The triggers took those rows already, so no other
    // workplace's lock is met, and the rest of the stock is not read: a posting costs the same
    // on a stock of any size.
    std::set<std::int64_t> touched;
    // A line taken out of the document is present only in this older set, yet its balance has
    // moved too.
    for (const auto& [stockLine, qnt] : m_stored)
        touched.insert(stockLine);
    for (int r = 0; r < lines.rowCount(); ++r)
        touched.insert(lines.value(r, u"PRIHOD_DOC_TOVAR").asInt64());
    auto ds = kit::fb::query(tr, u("SELECT DISTINCT PRIHOD_DOC_TOVAR FROM TBL_CHECK_LINES WHERE CHECK_ID = :ID "
                                   "AND PRIHOD_DOC_TOVAR IS NOT NULL"),
                             {{u("ID"), header.id}});
    while (ds->next())
        touched.insert(ds->field(0).asInt64());
    ds->close();
    // 0 stands for a row without a stock line, which the procedure has nothing to do for.
    touched.erase(0);
    // One statement is prepared and run again for each stock line, changing only its parameter.
    Statement recalc(tr, u("EXECUTE PROCEDURE RECALC_STOCK_LINE(:L)"));
    for (std::int64_t stockLine : touched) {
        recalc.set(u"L", stockLine);
        recalc.execute();
    }
}

// Writes the document, sets it to posted, makes the receiving invoice where one is due and
// recomputes the balances, all in one transaction. numDoc may be empty; the invoice then takes
// this document's id as its number. The result tells whether an invoice was made.
MadeInvoice OutgoingDocument::Post(std::int64_t defaultStorageId, const std::function<QString()>& numDoc)
{
    if (!editable())
        throw std::runtime_error("Документ уже проведен.");
    checkLines();
    if (!header.date.isValid())
        header.date = QDateTime::currentDateTime();
    MadeInvoice made;
    // The receiving invoice's number is asked once, even when the write runs again.
    std::optional<QString> number;
    // Stays empty when numDoc is empty, since makeInvoice tests it to choose between a supplied
    // number and the document's id.
    std::function<QString()> numberOnce;
    if (numDoc)
        numberOnce = [&] {
            if (!number)
                number = numDoc();
            return *number;
        };
    core::RetryOnLockConflict(
        [&] {
            Transaction tr(m_db, core::WaitingWrite());
            try {
                // The lines are written reserved first, then the state moves them out of the
                // stock, as a save followed by the state change would - but nothing is committed
                // in between.
                writeAll(tr, std::max(header.status, 2));
                kit::fb::execute(tr, u("UPDATE TBL_CHECK SET STATE_CHECK = 3 WHERE ID = :ID"), {{u("ID"), header.id}});
                // Runs after writeAll because the invoice lines are copied from the stored check
                // lines, and before the commit so that a failure here also undoes the posting.
                made = makeInvoice(tr, defaultStorageId, numberOnce);
                confirmStockLines(tr);
                tr.commit();
            } catch (...) {
                tr.rollback();
                throw;
            }
        },
        u("Позиции склада этого документа сейчас изменяются на другом рабочем месте: документ не проведен. "
          "Повторите проведение через несколько секунд."));
    Load();
    return made;
}

// Brings a posted document back to reserved (2). The receiver's invoice is dealt with first: a
// posted one refuses the whole command, one not posted is deleted. Only then is the state changed
// and the stock recomputed, all in one transaction.
void OutgoingDocument::TakeBack()
{
    if (header.status != 3)
        throw std::runtime_error("Документ не проведен.");
    core::RetryOnLockConflict([&] {
    Transaction tr(m_db, core::WaitingWrite());
    try {
        // A document without a storage was posted with the default storage as sender, which is not
        // known here; 0 makes receivingInvoice accept any sending point.
        const std::int64_t supplier = header.storageId != 0 ? header.storageId : 0;
        if (const int invoice = receivingInvoice(tr, supplier); invoice != 0) {
            const int state = kit::fb::queryValue(tr, u("SELECT COALESCE(STATUS_NAKLAD, 1) FROM TBL_PRIHOD_DOC WHERE ID = :ID"),
                                                  {{u("ID"), invoice}})
                                  .asInt();
            if (state >= 3)
                throw std::runtime_error(
                    u("Приходная накладная получателя (код %1) уже проведена: снятие проведения невозможно. "
                      "Сначала снимите проведение приходной накладной получателя.")
                        .arg(invoice)
                        .toStdString());
            // The receiving invoice goes with the posting that made it: posting again makes a new
            // one from the document as it will be then.
            kit::fb::execute(tr, u("DELETE FROM TBL_PRIHOD_DOC WHERE ID = :ID AND COALESCE(STATUS_NAKLAD, 1) < 3"),
                             {{u("ID"), invoice}});
        }
        // The condition on state 3 leaves the row alone if it is no longer posted.
        kit::fb::execute(tr, u("UPDATE TBL_CHECK SET STATE_CHECK = 2 WHERE ID = :ID AND STATE_CHECK = 3"),
                         {{u("ID"), header.id}});
        confirmStockLines(tr);
        tr.commit();
    } catch (...) {
        tr.rollback();
        throw;
    }
    }, u("Позиции склада этого документа сейчас изменяются на другом рабочем месте: проведение не снято. "
         "Повторите через несколько секунд."));
    Load();
}

// Finds the invoice made from this document, or gives 0. An agent of 0 or above is not a point, so
// there is nothing to look for. When several match, the lowest ID is taken.
int OutgoingDocument::receivingInvoice(Transaction& tr, std::int64_t supplierPoint)
{
    if (header.agentId >= 0)
        return 0;
    // The invoice a posting made names this document as the supplier's document of the sending
    // point and is received by the recipient point.
    Statement st(tr, u("SELECT FIRST 1 ID FROM TBL_PRIHOD_DOC WHERE DISTRIB_NUM_DOC = :DNUM AND DISTRIB_ID < 0 "
                       "AND (DISTRIB_ID = :SUPPLIER OR :SUPPLIER = 0) AND STORAGE_ID = :STORAGE ORDER BY ID"));
    // Points are negative as suppliers and positive as storages. Document 40 from point 2 to point
    // 5 (agent -5) is looked up with DNUM 40, SUPPLIER -2 and STORAGE 5. makeInvoice writes the
    // same three values, so the two have to stay in step.
    st.set(u("DNUM"), QString::number(header.id))
        .set(u("SUPPLIER"), -supplierPoint)
        .set(u("STORAGE"), -header.agentId);
    st.execute();
    return st.hasOutput() ? st.out(0).asInt() : 0;
}

// The same lookup for callers outside a command, in a read transaction of its own; 0 means there
// is no such invoice.
int OutgoingDocument::ReceivingInvoice()
{
    Transaction tr(m_db, Transaction::Read);
    const int id = receivingInvoice(tr, header.storageId);
    tr.commit();
    return id;
}

// Adds the pick to the line of the same stock line, which keeps its price, or appends a new one
// with priceRozn. Save then writes the whole document, including other edits not saved yet.
void OutgoingDocument::AddPicked(std::int64_t stockLineId, const Decimal& qnt, const Decimal& priceRozn)
{
    if (!editable())
        throw std::runtime_error("Проведенный документ не редактируется.");
    if (stockLineId == 0 || qnt.isZero())
        return;   // nothing picked
    const QString problem = QuantityProblem(qnt, true);
    if (!problem.isEmpty())
        throw std::runtime_error(u("Количество %1.").arg(problem).toStdString());
    const int found = lines.locate(u"PRIHOD_DOC_TOVAR", kit::fb::Value(stockLineId));
    // Kept as the raw value, so an unset quantity is put back as unset and not as 0 when the save
    // is refused.
    const kit::fb::Value before = found >= 0 ? lines.value(found, u"QNT") : kit::fb::Value();
    int added = -1;
    if (found >= 0) {
        lines.setValue(found, u"QNT", (before.isNull() ? Decimal() : before.asDecimal()) + qnt);
    } else {
        added = lines.appendRow();
        lines.setValue(added, u"PRIHOD_DOC_TOVAR", stockLineId);
        lines.setValue(added, u"QNT", qnt);
        lines.setValue(added, u"PRICE_ROZN", priceRozn);
    }
    try {
        Save();
    } catch (...) {
        // A refused pick leaves the document as it was before the pick.
        if (added >= 0)
            lines.removeRow(added);
        else
            lines.setValue(found, u"QNT", before);
        throw;
    }
}

// Takes the whole packs left on each listed stock line and saves once at the end, so the list is
// accepted or refused as a whole. Returns how many rows were taken.
int OutgoingDocument::AddWholeList(const std::vector<WholeListRow>& rows)
{
    if (!editable())
        throw std::runtime_error("Проведенный документ не редактируется.");
    const kit::fb::MemTable kept = lines;   // a refused list leaves the document as it was
    int taken = 0;
    for (const WholeListRow& row : rows) {
        if (row.stockLineId == 0)
            continue;
        // The balance left for this document: what the stock line has now, less what the
        // document holds but has not saved yet.
        Decimal free = row.balance;
        const int found = lines.locate(u"PRIHOD_DOC_TOVAR", kit::fb::Value(row.stockLineId));
        if (found >= 0) {
            const auto stored = m_stored.find(row.stockLineId);
            const Decimal saved = stored == m_stored.end() ? Decimal() : stored->second;
            // Only the unsaved part is subtracted, because the saved part has already left the
            // balance. With a balance of 5, 2 saved and 3 in the document, 5 - (3 - 2) = 4 packs
            // are free and the line grows to 7.
            free -= lines.value(found, u"QNT").asDecimal() - saved;
        }
        // A broken pack stays in stock: 4.6 free gives 4, and 0.6 gives nothing, so that row is
        // skipped.
        const Decimal packs = free.withScaleTruncated(0);
        if (packs <= Decimal())
            continue;
        if (found >= 0) {
            lines.setValue(found, u"QNT", lines.value(found, u"QNT").asDecimal() + packs);
        } else {
            const int r = lines.appendRow();
            lines.setValue(r, u"PRIHOD_DOC_TOVAR", row.stockLineId);
            lines.setValue(r, u"QNT", packs);
            lines.setValue(r, u"PRICE_ROZN", row.priceRozn);
        }
        ++taken;
    }
    try {
        Save();
    } catch (...) {
        lines = kept;
        throw;
    }
    return taken;
}

// A row outside the table is ignored. A saved line is deleted from the database at once, without
// writing other unsaved edits, and leaves the table in memory only after that has succeeded.
void OutgoingDocument::DeleteLine(int row)
{
    if (row < 0 || row >= lines.rowCount())
        return;
    if (!editable())
        throw std::runtime_error("Проведенный документ не редактируется.");
    const kit::fb::Value id = lines.value(row, u"ID");
    // A line without an ID has not been stored, so removing it from memory is enough.
    if (!id.isNull()) {
        // The line and the document's sum go together.
        Decimal sum = Decimal::fromScaled(0, 2);
        core::RetryOnLockConflict(
            [&] {
                Transaction tr(m_db, core::WaitingWrite());
                kit::fb::execute(tr, u("DELETE FROM TBL_CHECK_LINES WHERE ID = :ID AND CHECK_ID = :C"),
                                 {{u("ID"), id}, {u("C"), header.id}});
                // The sum is taken from the lines left in the database, since the lines in memory
                // may hold quantities not saved yet.
                auto ds = kit::fb::query(tr, u("SELECT QNT_SALE, PRICE_SALE FROM TBL_CHECK_LINES WHERE CHECK_ID = :C"),
                                         {{u("C"), header.id}});
                // Reset inside the repeated part: after a lock conflict the loop runs again and
                // would otherwise add to the sum of the first attempt.
                sum = Decimal::fromScaled(0, 2);
                while (ds->next())
                    sum += (ds->field(0).asDecimal() * ds->field(1).asDecimal()).withScaleRounded(2);
                ds->close();
                kit::fb::execute(tr, u("UPDATE TBL_CHECK SET SUM_CHECK = :S WHERE ID = :C"),
                                 {{u("S"), sum}, {u("C"), header.id}});
                tr.commit();
            },
            u("Позиция склада этой строки сейчас изменяется на другом рабочем месте: строка не удалена. "
              "Повторите через несколько секунд."));
        // Assigned only after the commit, so a failed deletion leaves the header as it was.
        header.sum = sum;
        const std::int64_t stockLine = lines.value(row, u"PRIHOD_DOC_TOVAR").asInt64();
        m_stored[stockLine] -= lines.value(row, u"QNT").asDecimal();
    }
    lines.removeRow(row);
}

// MAX returns a row even for an unknown pay type, and COALESCE turns its NULL into 0. makeInvoice
// takes 0 or less as no invoice and a positive value as the invoice's reason.
int MakeInvoiceReason(Transaction& tr, int typePay)
{
    return kit::fb::queryValue(tr, u("SELECT COALESCE(MAX(MAKE_INVOICE), 0) FROM TBL_TYPES_PAY WHERE ID = :ID"),
                               {{u("ID"), typePay}})
        .asInt();
}

// Works in Post's transaction and has three outcomes: no invoice when the pay type asks for none,
// ToDistributor when the recipient is not a point, and otherwise Made with the id of the existing
// or new invoice.
MadeInvoice OutgoingDocument::makeInvoice(Transaction& tr, std::int64_t defaultStorageId,
                                          const std::function<QString()>& numDoc)
{
    MadeInvoice made;
    const int reason = MakeInvoiceReason(tr, header.typePay);
    if (reason <= 0)
        return made;
    if (header.agentId >= 0) {
        made.kind = MadeInvoice::ToDistributor;
        return made;
    }
    // The sender is the document's own storage, or the default one when the document has none.
    const std::int64_t supplier = header.storageId != 0 ? header.storageId : defaultStorageId;
    if (const int existing = receivingInvoice(tr, supplier); existing != 0) {
        // Posted before and taken back while the receiver had posted it: never a second one.
        made.kind = MadeInvoice::Made;
        made.invoiceId = existing;
        return made;
    }
    // The invoice starts in state 1, so the receiving point still has to post it, and until then
    // TakeBack can delete it.
    Statement head(tr, u("INSERT INTO TBL_PRIHOD_DOC (NUM_DOC, DATA_DOC, DISTRIB_ID, STORAGE_ID, DISTRIB_NUM_DOC, "
                         "DISTRIB_DATA_DOC, STATUS, STATUS_NAKLAD, INVOICE_TYPE_ID) VALUES (:NUM, CURRENT_DATE, :DISTRIB, "
                         ":STORAGE, :DNUM, :DDATE, 1, 1, :REASON) RETURNING ID"));
    // numDoc is called only here, once it is certain that a new invoice is needed, so the other
    // outcomes ask for no number.
    head.set(u("NUM"), numDoc ? numDoc() : QString::number(header.id))
        .set(u("DISTRIB"), -supplier)
        .set(u("STORAGE"), -header.agentId)
        .set(u("DNUM"), QString::number(header.id))
        .set(u("DDATE"), header.date.date())
        .set(u("REASON"), reason);
    head.execute();
    const int invoiceId = head.out(u"ID").asInt();
    // The quantity is the one sold in this document, while prices, series, certificates and pack
    // size come from the stock line. A price changed in the outgoing document therefore does not
    // reach the receiver's invoice.
    kit::fb::execute(
        tr,
        u("INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, QNT, TRADE_NAME_ID, FABR_NAME_ID, QNT_PACK, SERIES_TOVAR, "
          "GDATE, NDS, PRICE_IZG, PRICE_REESTR, PRICE_POST, PRICE_DISTR_NO_NDS, PRICE_DISTR, PRICE_MAX, PRICE_ROZN, "
          "NUMGTD, SERTIF, SERTDATE, SERTGIVE, SERTORG, PRICE_FIRST_DISTR_NO_NDS, PRICE_FIRST_DISTR, CODE_TOVAR, EAN13, "
          "GNVLS, FASOVKA) "
          "SELECT :INV, CL.QNT_SALE, L.TRADE_NAME_ID, L.FABR_NAME_ID, L.QNT_PACK, L.SERIES_TOVAR, L.GDATE, L.NDS, "
          "L.PRICE_IZG, L.PRICE_REESTR, L.PRICE_POST, L.PRICE_DISTR_NO_NDS, L.PRICE_DISTR, L.PRICE_MAX, L.PRICE_ROZN, "
          "L.NUMGTD, L.SERTIF, L.SERTDATE, L.SERTGIVE, L.SERTORG, L.PRICE_FIRST_DISTR_NO_NDS, L.PRICE_FIRST_DISTR, "
          "L.CODE_TOVAR, L.EAN13, L.GNVLS, L.FASOVKA "
          "FROM TBL_CHECK_LINES CL JOIN TBL_PRIHOD_DOC_LINES L ON L.ID = CL.PRIHOD_DOC_TOVAR "
          "WHERE CL.CHECK_ID = :C ORDER BY CL.ID"),
        {{u("INV"), invoiceId}, {u("C"), header.id}});
    // The supplier sums as the invoice editor computes them, and the retail sum.
    kit::fb::execute(tr,
                     u("UPDATE TBL_PRIHOD_DOC D SET "
                       "SUM_BY_DISTRIB = COALESCE((SELECT SUM(L.QNT * L.PRICE_DISTR) FROM TBL_PRIHOD_DOC_LINES L "
                       "WHERE L.PRIHOD_DOC_ID = D.ID), 0), "
                       // A line without its price before VAT gives the VAT part of its rate.
                       "SUM_NDS_DISTRIB = COALESCE((SELECT SUM(L.QNT * CASE WHEN COALESCE(L.PRICE_DISTR_NO_NDS, 0) > 0 "
                       "THEN L.PRICE_DISTR - L.PRICE_DISTR_NO_NDS "
                       "ELSE L.PRICE_DISTR * COALESCE(L.NDS, 0) / (100 + COALESCE(L.NDS, 0)) END) "
                       "FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = D.ID), 0), "
                       "SUM_ROZN = COALESCE((SELECT SUM(L.QNT * L.PRICE_ROZN) FROM TBL_PRIHOD_DOC_LINES L "
                       "WHERE L.PRIHOD_DOC_ID = D.ID), 0) "
                       "WHERE D.ID = :ID"),
                     {{u("ID"), invoiceId}});
    made.kind = MadeInvoice::Made;
    made.invoiceId = invoiceId;
    return made;
}

}  // namespace backoffice
