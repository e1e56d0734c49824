/*
 * Turns an inventory sheet's rows in the database into lists, totals text, whole-sheet changes and
 * label print rows. SheetRowsWithBookSql defines the book balance, and both the list query and
 * SetCountedToBook build on that one statement, so the figure shown and the figure written agree.
 * A search goes from raw text through SelectionForSearch to a SheetSelection, which SheetListQuery
 * turns into SQL with bound parameters. Functions that take a Database open and commit their own
 * transaction, while those that take a Transaction read inside the caller's. The label box is kept
 * per computer: StartNewBox clears it, AddRowToBox fills it and FinishBox reads it.
 */
#include "backoffice/InventorySheet.h"

#include "backoffice/LabelCode.h"

#include <QLocale>
#include <QRegularExpression>

#include <stdexcept>

using kit::Decimal;
using kit::fb::Value;

namespace backoffice::inventory {

namespace {

Decimal zeroMoney() { return Decimal::fromScaled(0, 2); }

// NULL counts as off, so a flag column that was never filled reads the same as a stored 0.
bool flag(const Value& v) { return !v.isNull() && v.asInt() != 0; }

// The search words of a text: trimmed, ' " / \ - made blanks, split at runs of blanks.
QStringList searchWords(const QString& text)
{
    QString t = text;
    for (QChar c : {u'\'', u'"', u'/', u'\\', u'-'})
        t.replace(c, u' ');
    // Example: "а-б / в" becomes "а б   в" and then the words "а", "б" and "в". A text made only
    // of separators gives an empty list, which later adds no name condition.
    return t.simplified().split(u' ', Qt::SkipEmptyParts);
}

QString sheetRowsSql() { return SheetRowsWithBookSql(); }

}  // namespace

// The live balance goes only to the row with the lowest ID among the sheet's rows of one stock
// line. Giving it to copies as well would count the same goods twice. A row without a stock line
// finds no match in the joins, so the CASE falls to ELSE and a missing stored balance reads as 0.
QString SheetRowsWithBookSql()
{
    // Example: a line has balance 7 and reserve 3, and the open sheet holds it in rows 10 and 12.
    // Row 10 gets BOOK 10 and row 12 keeps its own CUR_BALANCE. :INV_ID stands in two places,
    // inside FR and in the last WHERE, and both must name the same sheet or FIRST_ID would come
    // from another one.
    return QStringLiteral(
        "SELECT R.*, CAST(CASE WHEN H.ID IS NOT NULL AND H.END_DATE IS NULL AND SL.ID IS NOT NULL AND R.ID = FR.FIRST_ID "
        "THEN SL.QNT_BALANCE + SL.QNT_RESERVED ELSE COALESCE(R.CUR_BALANCE, 0) END AS NUMERIC(17,4)) AS BOOK "
        "FROM TBL_INVENTARIZATION R "
        "LEFT JOIN TBL_INVENTARIZATION_LIST H ON H.ID = R.INV_ID "
        "LEFT JOIN TBL_PRIHOD_DOC_LINES SL ON SL.ID = R.PRIHOD_DOC_TOVAR "
        "LEFT JOIN (SELECT F.PRIHOD_DOC_TOVAR, MIN(F.ID) AS FIRST_ID FROM TBL_INVENTARIZATION F "
        "           WHERE F.INV_ID = :INV_ID GROUP BY F.PRIHOD_DOC_TOVAR) FR ON FR.PRIHOD_DOC_TOVAR = R.PRIHOD_DOC_TOVAR "
        "WHERE R.INV_ID = :INV_ID");
}

// --- creation ---------------------------------------------------------------------------------

int CreateInventorySheet(kit::fb::Database& db, const CreateSheetOptions& o)
{
    kit::fb::Transaction tr(db);
    // The number is drawn before the inserts because the header and the rows both carry it: as ID
    // in the list table and as INV_ID in the rows. The single commit at the end makes them appear
    // together.
    const int id = int(kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_INVENTARIZATION_LIST_ID")));
    kit::fb::execute(tr,
                     QStringLiteral("INSERT INTO TBL_INVENTARIZATION_LIST (ID, STORAGE_ID, USER_ID, DESCRIPTION, "
                                    "START_DATE, INVOICE_ID, SALE_INVOICE_ID, QNT_TOVARS_ZAPROS, FIND_PRIHOD, "
                                    "ADD_IF_FIND, ADD_FROM_PRIHOD) "
                                    "VALUES (:ID, :STORAGE, :USER_ID, :DESCR, CURRENT_TIMESTAMP, 0, 0, 0, 0, 0, 0)"),
                     {{QStringLiteral("ID"), id},
                      {QStringLiteral("STORAGE"), o.storageId},
                      {QStringLiteral("USER_ID"), o.userId},
                      {QStringLiteral("DESCR"), o.description.left(255)}});
    // One INSERT ... SELECT copies the stock. Balance and reserve are added together as in the
    // book formula, so goods held for a document still count as present. A packing below 1 or NULL
    // is stored as 1.
    if (o.fromStock) {
        QString sql = QStringLiteral(
            "INSERT INTO TBL_INVENTARIZATION (INV_ID, PRIHOD_DOC_TOVAR, CUR_BALANCE, REAL_BALANCE, PRICE_DISTRIB, "
            "PRICE_ROZN, TRADE_NAME_ID, FABR_NAME_ID, SERIES_TOVAR, GDATE, EAN13, FASOVKA) "
            "SELECT :INV, L.ID, L.QNT_BALANCE + L.QNT_RESERVED, "
            "CASE WHEN :EQUAL = 1 THEN L.QNT_BALANCE + L.QNT_RESERVED ELSE 0 END, L.PRICE_DISTR, "
            "L.PRICE_ROZN, L.TRADE_NAME_ID, L.FABR_NAME_ID, L.SERIES_TOVAR, L.GDATE, L.EAN13, "
            "CASE WHEN COALESCE(L.FASOVKA, 0) < 1 THEN 1 ELSE L.FASOVKA END "
            "FROM TBL_PRIHOD_DOC_LINES L JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID "
            "WHERE D.STORAGE_ID = :STORAGE AND D.STATUS_NAKLAD = 3");
        // The condition tests the sum, so a line with balance 0 and reserve 2 is still taken when
        // exhausted goods are left out.
        if (!o.addExhausted)
            sql += QStringLiteral(" AND L.QNT_BALANCE + L.QNT_RESERVED > 0");
        kit::fb::execute(tr, sql,
                         {{QStringLiteral("INV"), id},
                          {QStringLiteral("EQUAL"), o.countedEqualsBook ? 1 : 0},
                          {QStringLiteral("STORAGE"), o.storageId}});
    }
    tr.commit();
    return id;
}

// --- the header -------------------------------------------------------------------------------

std::optional<SheetHeader> ReadSheetHeader(kit::fb::Transaction& tr, int sheetId)
{
    // The fields below are read by position, so the order of this SELECT list and the indexes 0 to
    // 11 must change together.
    auto ds = kit::fb::query(tr,
                             QStringLiteral("SELECT ID, STORAGE_ID, USER_ID, DESCRIPTION, START_DATE, END_DATE, "
                                            "INVOICE_ID, SALE_INVOICE_ID, QNT_TOVARS_ZAPROS, FIND_PRIHOD, ADD_IF_FIND, "
                                            "ADD_FROM_PRIHOD FROM TBL_INVENTARIZATION_LIST WHERE ID = :ID"),
                             {{QStringLiteral("ID"), sheetId}});
    if (!ds->next())
        return std::nullopt;
    SheetHeader h;
    h.id = ds->field(0).asInt();
    h.storageId = ds->field(1).isNull() ? 0 : ds->field(1).asInt();
    h.userId = ds->field(2).isNull() ? 0 : ds->field(2).asInt();
    h.description = ds->field(3).asString();
    h.startDate = ds->field(4).asDateTime();
    // The end date stays unset when NULL, and SheetHeader::isOpen depends on exactly that. Storing
    // an empty date here would make an open sheet look closed.
    if (!ds->field(5).isNull())
        h.endDate = ds->field(5).asDateTime();
    h.invoiceId = ds->field(6).isNull() ? 0 : ds->field(6).asInt();
    h.saleInvoiceId = ds->field(7).isNull() ? 0 : ds->field(7).asInt();
    h.qntTovarsZapros = flag(ds->field(8));
    h.findPrihod = flag(ds->field(9));
    h.addIfFind = flag(ds->field(10));
    h.addFromPrihod = flag(ds->field(11));
    ds->close();
    return h;
}

QString SheetCaption(const SheetHeader& header)
{
    return QStringLiteral("Инвентаризационная ведомость №%1 от %2")
        .arg(header.id)
        .arg(header.startDate.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
}

// All four flags are overwritten at once, so the caller must pass the current value of those it
// does not mean to change.
void SaveCountingFlags(kit::fb::Database& db, int sheetId, const CountingFlags& f)
{
    kit::fb::Transaction tr(db);
    kit::fb::execute(tr,
                     QStringLiteral("UPDATE TBL_INVENTARIZATION_LIST SET QNT_TOVARS_ZAPROS = :Q, FIND_PRIHOD = :F, "
                                    "ADD_IF_FIND = :A, ADD_FROM_PRIHOD = :P WHERE ID = :ID"),
                     {{QStringLiteral("Q"), f.qntTovarsZapros ? 1 : 0},
                      {QStringLiteral("F"), f.findPrihod ? 1 : 0},
                      {QStringLiteral("A"), f.addIfFind ? 1 : 0},
                      {QStringLiteral("P"), f.addFromPrihod ? 1 : 0},
                      {QStringLiteral("ID"), sheetId}});
    tr.commit();
}

// --- selecting rows -----------------------------------------------------------------------------

QStringList SheetFilterItems()
{
    // The position of a text is the numeric value of its SheetFilterKind, from 0 for All to 4 for
    // Different. Reordering one without the other makes a choice run the wrong filter.
    return {QStringLiteral("Весь товар"), QStringLiteral("Излишки"), QStringLiteral("Недостача"),
            QStringLiteral("Равен остатку"), QStringLiteral("Разногласие")};
}

bool IsGoodsCode(const QString& text)
{
    // Lengths 8, 12 and 13 are accepted, while the 7-digit body that StoredBarcode can complete is
    // not taken as a code here.
    static const QRegularExpression digits(QStringLiteral("^(\\d{8}|\\d{12}|\\d{13})$"));
    return digits.match(text).hasMatch();
}

QString StoredBarcode(const QString& code)
{
    // As the database's barcode check does: 7 or 12 digits get their check digit, 8 or 13 have
    // the last one recomputed (weights 3, 1, 3, ... from the right of the body).
    const qsizetype n = code.size();
    if (!(n == 7 || n == 8 || n == 12 || n == 13))
        return code;
    // The body is what the check digit is computed from. With 8 or 13 digits the last one is left
    // out, so a wrong check digit has no influence on the result.
    const qsizetype body = (n == 8 || n == 13) ? n - 1 : n;
    int sum = 0;
    int weight = 3;
    for (qsizetype i = body - 1; i >= 0; --i) {
        // isDigit also accepts digits of other scripts, for which subtracting '0' would give
        // nonsense. The comparison with '9' turns those away too.
        if (!code[i].isDigit() || code[i].unicode() > '9')
            return code;
        sum += (code[i].unicode() - '0') * weight;
        // Switches the weight between 3 and 1.
        weight = 4 - weight;
    }
    // Example: "460000000001" gives 1×3 + 6×3 + 4×1 = 25, so the check digit is 5 and the result
    // "4600000000015". The outer % 10 turns a 10 into 0 when the sum already ends in 0.
    return code.left(body) + QString::number((10 - sum % 10) % 10);
}

std::optional<std::int64_t> LabelCodeStockLine(const QString& code)
{
    if (!IsGoodsCode(code) || !code.startsWith(u'2'))
        return std::nullopt;
    // Example: "2100000000425" loses its first and last digit and leaves "10000000042". The
    // leading 1 means minus, the rest reads as 42, and the result is -42. Negative ids belong to
    // counted rows that had no stock line of their own.
    QString rest = code.mid(1, code.size() - 2);
    bool negative = false;
    if (rest.startsWith(u'1')) {
        negative = true;
        rest = rest.mid(1);
    }
    bool ok = false;
    const qlonglong id = rest.toLongLong(&ok);
    if (!ok)
        return std::int64_t(0);
    return negative ? -std::int64_t(id) : std::int64_t(id);
}

SheetSelection SelectionForSearch(const QString& text, SheetFilterKind kind)
{
    SheetSelection s;
    s.kind = kind;
    const QString t = text.trimmed();
    if (t.isEmpty())
        return s;
    // The label test must come before the plain barcode test, because a label code is also a valid
    // goods code and would otherwise never set the stock line.
    if (const auto line = LabelCodeStockLine(t)) {
        // A label finds the row of its stock line, or a row added from an earlier scan of it.
        s.stockLine = *line;
        s.ean13 = t;
    } else if (IsGoodsCode(t)) {
        s.ean13 = t;
    }
    else
        s.words = searchWords(t);
    return s;
}

// Builds the statement piece by piece: the book rows as an inner query, then one AND for each
// condition that is set. "WHERE 1 = 1" lets each piece start with AND whether or not another
// precedes it. Values from the user travel as parameters and only fixed text enters the SQL.
SheetQuery SheetListQuery(int sheetId, const SheetSelection& s)
{
    SheetQuery q;
    q.sql = QStringLiteral(
        "SELECT I.ID, I.INV_ID, I.PRIHOD_DOC_TOVAR, I.BOOK AS CUR_BALANCE, I.REAL_BALANCE, I.DT_SAVED, I.PRICE_DISTRIB, "
        "I.PRICE_ROZN, I.TRADE_NAME_ID, I.FABR_NAME_ID, I.SERIES_TOVAR, I.GDATE, I.EAN13, I.FASOVKA, "
        "T.TRADE_NAME, F.FABR_NAME, "
        "CASE WHEN D.ID IS NULL OR DS.ID IS NULL THEN 'Ввод остатков' ELSE DS.NAME_DISTRIB END AS NAME_DISTRIB, "
        "CAST(D.NUM_DOC AS VARCHAR(30)) AS NUM_DOC, D.DATA_DOC, D.DISTRIB_NUM_DOC, D.DISTRIB_DATA_DOC, "
        "CAST(I.BOOK - COALESCE(I.REAL_BALANCE, 0) AS VARCHAR(30)) AS CHANGE "
        "FROM (") + sheetRowsSql() + QStringLiteral(") I "
        "LEFT JOIN TBL_TRADE_NAME T ON T.SERVER_ID = I.TRADE_NAME_ID "
        "LEFT JOIN TBL_FABR_NAME F ON F.SERVER_ID = I.FABR_NAME_ID "
        "LEFT JOIN TBL_PRIHOD_DOC_LINES L ON L.ID = I.PRIHOD_DOC_TOVAR "
        "LEFT JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID "
        "LEFT JOIN TBL_DISTRIBS DS ON DS.ID = D.DISTRIB_ID "
        "WHERE 1 = 1");
    // The name is pushed once although the inner statement uses it in two places.
    q.params.push_back({QStringLiteral("INV_ID"), sheetId});
    switch (s.kind) {
    // A row not counted yet has a NULL count and is compared as 0, so with a book of 5 it shows
    // under Loss. The CHANGE column is book less counted, which makes a shortage positive and a
    // surplus negative.
    case SheetFilterKind::Surplus:
        q.sql += QStringLiteral(" AND COALESCE(I.REAL_BALANCE, 0) > I.BOOK");
        break;
    case SheetFilterKind::Loss:
        q.sql += QStringLiteral(" AND COALESCE(I.REAL_BALANCE, 0) < I.BOOK");
        break;
    case SheetFilterKind::Equal:
        q.sql += QStringLiteral(" AND COALESCE(I.REAL_BALANCE, 0) = I.BOOK");
        break;
    case SheetFilterKind::Different:
        q.sql += QStringLiteral(" AND COALESCE(I.REAL_BALANCE, 0) <> I.BOOK");
        break;
    case SheetFilterKind::All:
        break;
    }
    // The database stores a barcode with its check digit completed or corrected, so a code is
    // looked for both as read and in that stored form: a label read with a wrong check digit
    // still finds the row its first scan added.
    const QString eanCondition = QStringLiteral("I.EAN13 IN (:EAN, :EAN_STORED)");
    // Both names are bound only when there is a barcode, which is also the only case where
    // eanCondition enters the SQL below.
    if (!s.ean13.isEmpty()) {
        q.params.push_back({QStringLiteral("EAN"), s.ean13});
        q.params.push_back({QStringLiteral("EAN_STORED"), StoredBarcode(s.ean13)});
    }
    if (s.stockLine) {
        // The brackets around the OR are needed: without them a barcode match would get past the
        // surplus or loss filter added before it.
        q.sql += s.ean13.isEmpty() ? QStringLiteral(" AND I.PRIHOD_DOC_TOVAR = :LINE")
                                   : QStringLiteral(" AND (I.PRIHOD_DOC_TOVAR = :LINE OR ") + eanCondition + QStringLiteral(")");
        q.params.push_back({QStringLiteral("LINE"), *s.stockLine});
    } else if (!s.ean13.isEmpty()) {
        q.sql += QStringLiteral(" AND ") + eanCondition;
    }
    // Each word gets its own parameter, W0, W1 and so on, and all of them must occur in the name,
    // in any order. CONTAINING ignores case. A row whose trade name is missing cannot match.
    for (int i = 0; i < s.words.size(); ++i) {
        const QString name = QStringLiteral("W%1").arg(i);
        q.sql += QStringLiteral(" AND T.TRADE_NAME CONTAINING :%1").arg(name);
        q.params.push_back({name, s.words[i]});
    }
    if (!s.nameContains.isEmpty()) {
        q.sql += QStringLiteral(" AND T.TRADE_NAME CONTAINING :NAME_PART");
        q.params.push_back({QStringLiteral("NAME_PART"), s.nameContains});
    }
    // The row ID comes last so that rows with equal names keep a fixed order between refreshes.
    q.sql += QStringLiteral(" ORDER BY T.TRADE_NAME, F.FABR_NAME, I.ID");
    return q;
}

// --- totals -------------------------------------------------------------------------------------

QString SheetTotals::money(const Decimal& sum)
{
    // Works on whole hundredths after rounding. Example: 12345.678 becomes 1234568 units, then
    // 12345 and 68, printed as "12 345,68 руб.". The sign is added apart, since -0.05 has a whole
    // part of 0 that could not carry it.
    const Decimal r = sum.withScaleRounded(2);
    const std::int64_t units = r.units();
    const std::int64_t whole = (units < 0 ? -units : units) / 100;
    const std::int64_t cents = (units < 0 ? -units : units) % 100;
    QString digits = QString::number(whole);
    // Goes from the right, so the places still to come are not shifted by blanks already put in.
    // The blank is a no-break one, which keeps a sum on one line.
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u'\u00a0');
    return QStringLiteral("%1%2,%3 руб.")
        .arg(units < 0 ? QStringLiteral("-") : QString(), digits)
        .arg(cents, 2, 10, QLatin1Char('0'));
}

QString SheetTotals::percentText() const
{
    if (startSum.units() <= 0 || actualSum.units() <= 0)
        return QStringLiteral("100%");
    // Example: a start sum of 1000 and an actual sum of 950 give 50 / 1000, shown as "5,00%". A
    // surplus makes the figure negative.
    const double p = difference().toDouble() / startSum.toDouble() * 100.0;
    QString text = QString::asprintf("%.2f%%", p).replace(u'.', u',');
    // A tiny surplus rounds to zero: "0,00%", not "-0,00%".
    if (text == QStringLiteral("-0,00%"))
        text.remove(0, 1);
    return text;
}

// ComputeSheetTotals lives beside the closing (InventoryClosing.cpp): it counts what the closing books.

// --- whole-sheet commands --------------------------------------------------------------------------

void SetCountedToBook(kit::fb::Database& db, int sheetId)
{
    kit::fb::Transaction tr(db);
    // An end date marks the sheet as closed. The test runs in the same transaction as the write
    // and throws before any row is touched.
    if (!kit::fb::queryValue(tr, QStringLiteral("SELECT END_DATE FROM TBL_INVENTARIZATION_LIST WHERE ID = :ID"),
                             {{QStringLiteral("ID"), sheetId}})
             .isNull())
        throw std::runtime_error("Инвентаризационная ведомость закрыта: её строки не изменяются.");
    // Counted = the book the sheet shows (and closes by) on every row.
    kit::fb::execute(tr,
                     QStringLiteral("MERGE INTO TBL_INVENTARIZATION T USING (") + sheetRowsSql()
                         + QStringLiteral(") B ON T.ID = B.ID WHEN MATCHED THEN UPDATE SET T.REAL_BALANCE = B.BOOK"),
                     {{QStringLiteral("INV_ID"), sheetId}});
    tr.commit();
}

void SetCountedToZero(kit::fb::Database& db, int sheetId)
{
    kit::fb::Transaction tr(db);
    if (!kit::fb::queryValue(tr, QStringLiteral("SELECT END_DATE FROM TBL_INVENTARIZATION_LIST WHERE ID = :ID"),
                             {{QStringLiteral("ID"), sheetId}})
             .isNull())
        throw std::runtime_error("Инвентаризационная ведомость закрыта: её строки не изменяются.");
    // Writes 0 and not NULL, and leaves the stored book balance alone.
    kit::fb::execute(tr, QStringLiteral("UPDATE TBL_INVENTARIZATION SET REAL_BALANCE = 0 WHERE INV_ID = :ID"),
                     {{QStringLiteral("ID"), sheetId}});
    tr.commit();
}

// --- the box of labels ------------------------------------------------------------------------------

std::int64_t ConnectionComputer(kit::fb::Transaction& tr)
{
    // CURRENT_CONNECTION is the engine's number for this very connection, so the answer depends on
    // which connection the transaction belongs to.
    const Value v = kit::fb::queryValue(
        tr, QStringLiteral("SELECT FIRST 1 COMP_ID FROM CONNECTED_LIST WHERE CONNECTED_ID = CURRENT_CONNECTION"));
    return v.isNull() ? 0 : v.asInt64();
}

// FinishBox does not empty the box, so until this runs the same labels come back on each finish.
void StartNewBox(kit::fb::Database& db)
{
    kit::fb::Transaction tr(db);
    kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_PACKET_INV WHERE COMP_ID = :COMP"),
                     {{QStringLiteral("COMP"), ConnectionComputer(tr)}});
    tr.commit();
}

void AddRowToBox(kit::fb::Database& db, std::int64_t rowId)
{
    kit::fb::Transaction tr(db);
    kit::fb::execute(tr, QStringLiteral("INSERT INTO TBL_PACKET_INV (COMP_ID, ID_IN_INV, QNT_TO_PRINT) VALUES (:COMP, :ROW_ID, 1)"),
                     {{QStringLiteral("COMP"), ConnectionComputer(tr)}, {QStringLiteral("ROW_ID"), rowId}});
    tr.commit();
}

// Works in two steps inside one transaction: first the rows without a stock line receive their
// ids, then the box is read. Reading first would put 0 on labels that should carry the new id. The
// first step is limited to sheetId, while the second takes all of this computer's entries.
QList<PrintListRow> FinishBox(kit::fb::Database& db, int sheetId)
{
    kit::fb::Transaction tr(db);
    // Only this sheet's counted rows without a stock line are saved again: the schema gives
    // each of them its negative id. Rows of other sheets keep their save time, so a later sale
    // still corrects only what was counted before it.
    kit::fb::execute(tr,
                     QStringLiteral("UPDATE TBL_INVENTARIZATION SET PRIHOD_DOC_TOVAR = PRIHOD_DOC_TOVAR "
                                    "WHERE INV_ID = :ID AND REAL_BALANCE > 0 AND COALESCE(PRIHOD_DOC_TOVAR, 0) = 0"),
                     {{QStringLiteral("ID"), sheetId}});
    auto ds = kit::fb::query(
        tr,
        QStringLiteral("SELECT I.PRIHOD_DOC_TOVAR, T.TRADE_NAME, F.FABR_NAME, I.PRICE_ROZN, I.EAN13, B.QNT_TO_PRINT, "
                       "I.SERIES_TOVAR, I.GDATE "
                       "FROM TBL_PACKET_INV B JOIN TBL_INVENTARIZATION I ON I.ID = B.ID_IN_INV "
                       "JOIN TBL_TRADE_NAME T ON T.SERVER_ID = I.TRADE_NAME_ID "
                       "LEFT JOIN TBL_FABR_NAME F ON F.SERVER_ID = I.FABR_NAME_ID "
                       "WHERE B.COMP_ID = :COMP ORDER BY B.ID"),
        {{QStringLiteral("COMP"), ConnectionComputer(tr)}});
    QList<PrintListRow> rows;
    while (ds->next()) {
        PrintListRow r;
        r.stockLineId = ds->field(0).isNull() ? 0 : ds->field(0).asInt64();
        r.tradeName = ds->field(1).asString();
        r.fabrName = ds->field(2).asString();
        r.priceRozn = ds->field(3).isNull() ? zeroMoney() : ds->field(3).asDecimal();
        r.eanExternal = ds->field(4).asString();
        // Labels are whole: a started one is printed (trunc(quantity + 0.9999)).
        r.copies = ds->field(5).isNull() ? 0 : ds->field(5).asInt();
        r.series = ds->field(6).asString();
        r.gdate = ds->field(7).asDate();
        r.balance = Decimal::fromInt(0);
        rows.push_back(r);
    }
    // The commit also keeps the ids just given out. Without it, the returned rows would carry ids
    // that the database does not hold.
    tr.commit();
    return rows;
}

}  // namespace backoffice::inventory
