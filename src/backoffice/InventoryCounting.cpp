/*
 * Turns what a clerk scans or types during a stock count into rows of an open inventory sheet.
 * Values handed in are checked first. Then one transaction confirms that the sheet is still open,
 * writes the row and commits, so a refusal is thrown before anything is written. Quantities travel
 * as decimals of four places, and the packing helpers convert them to and from units of a pack.
 * Goods missing from the sheet are looked up by barcode in the local registry or through request
 * paths built here, whose text replies are parsed into names and ids that can be stored locally.
 */
#include "backoffice/InventoryCounting.h"

#include "backoffice/StockLimits.h"

#include <QStringEncoder>

#include <stdexcept>

using kit::Decimal;
using kit::fb::Value;

namespace backoffice::inventory {

namespace {

// Decimal places of a stored quantity. SplitPacked and PackedFromUnits write the matching factor
// 10000 out as a number, so a change here has to reach them too.
constexpr int kQntScale = 4;

// Reads a number typed with a comma or a dot: "1,5" gives 1.5. Unreadable or empty text gives 0,
// so a caller cannot tell it from a typed zero.
Decimal parseDecimal(const QString& text)
{
    QString t = text.trimmed();
    t.replace(u',', u'.');
    const auto d = Decimal::tryParse(t);
    return d ? *d : Decimal::fromInt(0);
}

// The fallback is returned for empty text, for trailing characters such as "12a" and for numbers
// outside the range of int, because toInt reports failure for all of these.
int parseInt(const QString& text, int fallback)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

// Text that is not a real calendar date in this exact form, such as "31.02.2025", becomes a
// database null instead of an error.
Value dateOrNull(const QString& text)
{
    const QDate d = QDate::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy"));
    return d.isValid() ? Value(d) : Value();
}

// Counting changes only rows of an open sheet: a closed sheet keeps what it closed with.
void requireOpenRow(kit::fb::Transaction& tr, std::int64_t rowId)
{
    // Joins the row to its sheet, so one query answers both questions: no result means the row is
    // gone, and a date in END_DATE means the sheet is closed. Callers run it in the transaction
    // that does the write.
    auto ds = kit::fb::query(tr,
                             QStringLiteral("SELECT H.END_DATE FROM TBL_INVENTARIZATION I "
                                            "JOIN TBL_INVENTARIZATION_LIST H ON H.ID = I.INV_ID WHERE I.ID = :ID"),
                             {{QStringLiteral("ID"), Value(rowId)}});
    if (!ds->next())
        throw std::runtime_error("Строка инвентаризационной ведомости не найдена: обновите список.");
    if (!ds->field(0).isNull())
        throw std::runtime_error("Инвентаризационная ведомость закрыта: её строки не изменяются.");
    ds->close();
}

void requireOpenSheet(kit::fb::Transaction& tr, int sheetId)
{
    // COALESCE gives an open sheet a text in place of its null date. A null result can then only
    // mean that no sheet has this id, and the two refusals below stay distinct.
    const Value end = kit::fb::queryValue(tr, QStringLiteral("SELECT COALESCE(CAST(END_DATE AS VARCHAR(30)), '') FROM "
                                                             "TBL_INVENTARIZATION_LIST WHERE ID = :ID"),
                                          {{QStringLiteral("ID"), sheetId}});
    if (end.isNull())
        throw std::runtime_error("Инвентаризационная ведомость не найдена.");
    if (!end.asString().isEmpty())
        throw std::runtime_error("Инвентаризационная ведомость закрыта: её строки не изменяются.");
}

// A counted balance a row may hold: from 0 up to the sheet list's limit, in the stock's precision.
// The bound is the stock's own (StockLimits): a surplus the closing books becomes an invoice line.
void checkCounted(const Decimal& counted)
{
    // QuantityProblem returns the end of the sentence that the clerk reads, or empty text when the
    // quantity is acceptable.
    if (const QString problem = QuantityProblem(counted, false); !problem.isEmpty())
        throw std::runtime_error(QStringLiteral("Подсчитанное количество %1.").arg(problem).toStdString());
}

}  // namespace

// --- the scan buffer ----------------------------------------------------------------------------

bool ScanBuffer::accepts(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u' ' || u == u'%' || u == u'*' || u == u',' || u == u'-' || u == u'.' || u == u'/' || u == u';'
        || u == u'\\')
        return true;
    if ((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z'))
        return true;
    // А to я is one unbroken run of code points. Ё and ё lie outside it, which is why this range
    // test leaves them out.
    return u >= u'А' && u <= u'я';
}

bool ScanBuffer::type(QChar c)
{
    // A refused character leaves the buffer as it was, so the text holds only characters that
    // passed accepts.
    if (!accepts(c))
        return false;
    m_text += c;
    return true;
}

bool IsTooBig(const Decimal& value)
{
    // The limit itself passes: 10000000 is accepted and 10000000.01 is not. Negative values are
    // not caught here, so the price checks test the sign separately.
    return value > Decimal::fromInt(10000000);
}

// --- saving rows --------------------------------------------------------------------------------

void SaveCounted(kit::fb::Database& db, std::int64_t rowId, const Decimal& counted)
{
    checkCounted(counted);
    kit::fb::Transaction tr(db);
    requireOpenRow(tr, rowId);
    // Only the counted balance changes. DT_SAVED stays as it was, unlike in SaveSheetRow.
    kit::fb::execute(tr, QStringLiteral("UPDATE TBL_INVENTARIZATION SET REAL_BALANCE = :Q WHERE ID = :ID"),
                     {{QStringLiteral("Q"), counted.withScaleRounded(kQntScale)}, {QStringLiteral("ID"), rowId}});
    tr.commit();
}

Decimal AddOneCounted(kit::fb::Database& db, std::int64_t rowId)
{
    kit::fb::Transaction tr(db);
    requireOpenRow(tr, rowId);
    // The database does the addition on the value the row holds, not on a balance the caller read
    // earlier. A row not yet counted (null) goes to 1. RETURNING hands back the new balance
    // without a second query.
    kit::fb::Statement st(tr, QStringLiteral("UPDATE TBL_INVENTARIZATION SET REAL_BALANCE = COALESCE(REAL_BALANCE, 0) + 1 "
                                             "WHERE ID = :ID RETURNING REAL_BALANCE"));
    st.set(u"ID", Value(rowId));
    st.execute();
    const Decimal result = st.hasOutput() ? st.out(0).asDecimal() : Decimal::fromInt(0);
    tr.commit();
    return result;
}

void SaveSheetRow(kit::fb::Database& db, std::int64_t rowId, const SheetRowValues& v)
{
    checkCounted(v.counted);
    // Both prices go through the same two tests before a transaction is opened. A price of 0 is
    // allowed.
    for (const Decimal* price : {&v.priceDistrib, &v.priceRozn}) {
        if (price->isNegative())
            throw std::runtime_error("Цена не может быть отрицательной.");
        if (IsTooBig(*price))
            throw std::runtime_error("Цена слишком велика (больше 10000000).");
    }
    kit::fb::Transaction tr(db);
    requireOpenRow(tr, rowId);
    // Texts are cut to 50 characters for the series and 14 for the barcode. An empty barcode is
    // stored as null, and a packing below 1 as 1, since a pack holds at least one unit.
    kit::fb::execute(tr,
                     QStringLiteral("UPDATE TBL_INVENTARIZATION SET PRIHOD_DOC_TOVAR = :LINE, REAL_BALANCE = :REAL, "
                                    "DT_SAVED = CURRENT_TIMESTAMP, PRICE_DISTRIB = :PD, PRICE_ROZN = :PR, "
                                    "TRADE_NAME_ID = :TN, FABR_NAME_ID = :FN, SERIES_TOVAR = :S, GDATE = :G, "
                                    "EAN13 = :EAN, FASOVKA = :FAS WHERE ID = :ID"),
                     {{QStringLiteral("LINE"), v.stockLine},
                      {QStringLiteral("REAL"), v.counted.withScaleRounded(kQntScale)},
                      {QStringLiteral("PD"), v.priceDistrib.withScaleRounded(2)},
                      {QStringLiteral("PR"), v.priceRozn.withScaleRounded(2)},
                      {QStringLiteral("TN"), v.tradeNameId},
                      {QStringLiteral("FN"), v.fabrNameId},
                      {QStringLiteral("S"), v.series.left(50)},
                      {QStringLiteral("G"), Value(v.gdate)},
                      {QStringLiteral("EAN"), v.ean13.isEmpty() ? Value() : Value(v.ean13.left(14))},
                      {QStringLiteral("FAS"), v.fasovka < 1 ? 1 : v.fasovka},
                      {QStringLiteral("ID"), rowId}});
    tr.commit();
}

std::int64_t AddCopyOfRow(kit::fb::Database& db, std::int64_t rowId)
{
    kit::fb::Transaction tr(db);
    requireOpenRow(tr, rowId);
    // The copy is made inside the database from the stored row, so unsaved edits on the screen do
    // not get into it. The book balance starts at 0, otherwise the same book quantity would stand
    // in the sheet twice. The series is not carried over.
    kit::fb::Statement st(tr, QStringLiteral(
        "INSERT INTO TBL_INVENTARIZATION (INV_ID, PRIHOD_DOC_TOVAR, CUR_BALANCE, REAL_BALANCE, PRICE_DISTRIB, PRICE_ROZN, "
        "TRADE_NAME_ID, FABR_NAME_ID, GDATE, EAN13, FASOVKA) "
        "SELECT INV_ID, PRIHOD_DOC_TOVAR, 0, 0, 0, 0, TRADE_NAME_ID, FABR_NAME_ID, GDATE, EAN13, FASOVKA "
        "FROM TBL_INVENTARIZATION WHERE ID = :ID RETURNING ID"));
    st.set(u"ID", Value(rowId));
    st.execute();
    const std::int64_t id = st.hasOutput() ? st.out(0).asInt64() : 0;
    tr.commit();
    return id;
}

// --- packed quantities --------------------------------------------------------------------------

PackedSplit SplitPacked(const Decimal& counted, int fasovka)
{
    // A packing of 0 or less is treated as 1, so that the quantity is taken as single units.
    const int pack = fasovka < 1 ? 1 : fasovka;
    const Decimal q = counted.withScaleRounded(kQntScale);
    PackedSplit s;
    // units() is the quantity as an integer of ten-thousandths. For 2.3333 of a pack of 3 it is
    // 23333: whole is 2, the remainder 3333 gives (9999 + 5000) / 10000 = 1 part, and the total is
    // (69999 + 5000) / 10000 = 7 units, the same as 2 × 3 + 1.
    s.whole = q.units() / 10000;
    const std::int64_t frac = q.units() % 10000;
    // round(frac × pack): 0.3333 of a pack of 3 is one part, not the 0 a truncation gives.
    s.parts = (frac * pack + (frac >= 0 ? 5000 : -5000)) / 10000;
    // Integer division drops the fraction towards zero, so half the divisor is added with the sign
    // of the quantity. That rounds halves away from zero on both sides.
    s.units = (q.units() * pack + (q.units() >= 0 ? 5000 : -5000)) / 10000;
    return s;
}

Decimal PackedFromUnits(std::int64_t units, int fasovka)
{
    // Keeps the divisions below from dividing by zero.
    const int pack = fasovka < 1 ? 1 : fasovka;
    const std::int64_t whole = units / pack;
    const std::int64_t part = units % pack;
    // part / pack to four places, rounded half away from zero.
    const std::int64_t scaled = (part * 10000 * 2 + pack) / (2 * pack);
    // Joins whole packs and the fraction as one integer of ten-thousandths. For 7 units in packs
    // of 3, whole is 2, the fraction is (20000 + 3) / 6 = 3333 and the result is 2.3333, which
    // SplitPacked turns back into 7 units.
    return Decimal::fromScaled(whole * 10000 + scaled, kQntScale);
}

Decimal FoundGoodsQuantity(const QString& whole, const QString& parts, const QString& fasovka)
{
    const Decimal w = parseDecimal(whole).withScaleRounded(kQntScale);
    const int pack = parseInt(fasovka, 1);
    // Without a real packing there are no parts to add, so whatever was typed as parts is ignored.
    if (pack <= 1)
        return w;
    // Parts may exceed one pack, as PackedFromUnits carries them over: 5 parts of a pack of 3 add
    // 1.6667.
    const int p = parseInt(parts, 0);
    return w + PackedFromUnits(p, pack);
}

bool CanAddFoundGoods(const QString& priceRozn, const QString& whole, const QString& parts)
{
    QString t = priceRozn.trimmed();
    t.replace(u',', u'.');
    const auto price = Decimal::tryParse(t);
    if (!price || *price <= Decimal::fromInt(0))
        return false;
    // One operand is widened before the addition, so two large typed numbers cannot overflow int.
    return std::int64_t(parseInt(whole, 0)) + parseInt(parts, 0) > 0;
}

// --- goods the sheet does not list ---------------------------------------------------------------

FoundGoodsResult AddFoundGoodsRow(kit::fb::Database& db, int sheetId, const FoundGoods& g)
{
    FoundGoodsResult r;
    // A zero quantity returns before the database is touched, with the kind still Nothing and the
    // row id 0.
    if (g.quantity.isZero())
        return r;
    checkCounted(g.quantity);
    // Prices arrive as typed, and parseDecimal makes unreadable text 0, which passes these tests.
    // Asking for a retail price above 0 is the job of CanAddFoundGoods.
    for (const QString* price : {&g.priceDistrib, &g.priceRozn}) {
        const Decimal d = parseDecimal(*price);
        if (d.isNegative())
            throw std::runtime_error("Цена не может быть отрицательной.");
        if (IsTooBig(d))
            throw std::runtime_error("Цена слишком велика (больше 10000000).");
    }
    kit::fb::Transaction tr(db);
    requireOpenSheet(tr, sheetId);
    // Goods already counted under the same name and producer are shown instead of a second row.
    // Goods without a name (id 0 or -1) are never the same goods by name: two unknown barcodes
    // each get their own row, or the second count would be dropped on the first one's row.
    auto ds = kit::fb::query(tr,
                             QStringLiteral("SELECT FIRST 1 I.ID, T.TRADE_NAME FROM TBL_INVENTARIZATION I "
                                            "LEFT JOIN TBL_TRADE_NAME T ON T.SERVER_ID = I.TRADE_NAME_ID "
                                            "WHERE I.INV_ID = :INV AND I.TRADE_NAME_ID = :TN AND I.FABR_NAME_ID = :FN "
                                            "AND I.REAL_BALANCE > 0 AND I.TRADE_NAME_ID > 0 ORDER BY I.ID"),
                             {{QStringLiteral("INV"), sheetId},
                              {QStringLiteral("TN"), g.tradeNameId},
                              {QStringLiteral("FN"), g.fabrNameId}});
    // The new quantity is not added to the row found. The caller gets that row's id and name back
    // and decides what to do with it. The left join still finds the row when its name is missing
    // from the name table.
    if (ds->next()) {
        r.kind = FoundGoodsResult::AlreadyCounted;
        r.rowId = ds->field(0).asInt64();
        r.tradeName = ds->field(1).asString();
        ds->close();
        tr.commit();
        return r;
    }
    ds->close();
    // The row has no stock line (0) and a book balance of 0, so the closing sees the whole counted
    // quantity as surplus.
    kit::fb::Statement st(tr, QStringLiteral(
        "INSERT INTO TBL_INVENTARIZATION (INV_ID, PRIHOD_DOC_TOVAR, CUR_BALANCE, REAL_BALANCE, PRICE_DISTRIB, PRICE_ROZN, "
        "TRADE_NAME_ID, FABR_NAME_ID, SERIES_TOVAR, GDATE, EAN13, FASOVKA) "
        "VALUES (:INV, 0, 0, :Q, :PD, :PR, :TN, :FN, :S, :G, :EAN, :FAS) RETURNING ID"));
    st.set(u"INV", Value(sheetId))
        .set(u"Q", Value(g.quantity.withScaleRounded(kQntScale)))
        .set(u"PD", Value(parseDecimal(g.priceDistrib).withScaleRounded(2)))
        .set(u"PR", Value(parseDecimal(g.priceRozn).withScaleRounded(2)))
        .set(u"TN", Value(g.tradeNameId))
        .set(u"FN", Value(g.fabrNameId))
        .set(u"S", Value(g.series.left(50)))
        .set(u"G", dateOrNull(g.gdate))
        .set(u"EAN", g.ean13.trimmed().isEmpty() ? Value() : Value(g.ean13.trimmed().left(14)))
        .set(u"FAS", Value(parseInt(g.fasovka, 1) < 1 ? 1 : parseInt(g.fasovka, 1)));
    st.execute();
    r.kind = FoundGoodsResult::Inserted;
    r.rowId = st.out(0).asInt64();
    tr.commit();
    return r;
}

std::optional<RegistryName> LookupRegistryName(kit::fb::Transaction& tr, const QString& code)
{
    // In SQL, joining text with a null gives null, so each part of the name is coalesced first,
    // and TRIM removes the blank left over when one part is missing. Rows whose trade name id is
    // null or 0 are skipped.
    auto ds = kit::fb::query(tr,
                             QStringLiteral("SELECT FIRST 1 TRIM(COALESCE(R.TRADE_NAME, '') || ' ' || "
                                            "COALESCE(R.FULL_FORM_NAME, '')), R.TRADE_NAME_ID, R.FABR_NAME, "
                                            "R.FABR_NAME_ID FROM TBL_REESTR_NAMES R "
                                            "WHERE R.EAN13 = :CODE AND COALESCE(R.TRADE_NAME_ID, 0) <> 0"),
                             {{QStringLiteral("CODE"), code}});
    if (!ds->next())
        return std::nullopt;
    RegistryName n;
    n.tradeName = ds->field(0).asString();
    n.tradeNameId = ds->field(1).asInt();
    n.fabrName = ds->field(2).asString();
    // A registry row without a producer id is still usable and reports 0.
    n.fabrNameId = ds->field(3).isNull() ? 0 : int(ds->field(3).asInt64());
    ds->close();
    return n;
}

// --- the platform's services ------------------------------------------------------------------------

QString PercentEncodeCp1251(const QString& value)
{
    QStringEncoder enc("windows-1251");
    // Encoding first gives one byte per Cyrillic letter, so "А" becomes %C0, where UTF-8 would
    // give two bytes. The percent-encoded result is plain ASCII, so reading it back as Latin-1
    // loses nothing.
    const QByteArray bytes = enc.encode(value);
    return QString::fromLatin1(bytes.toPercentEncoding());
}

QString FindTradeNamePath(const QString& text)
{
    // Trimming comes before encoding, because a blank at either end would otherwise be sent as
    // %20.
    return QStringLiteral("/find_trade_name_list.php?user_code=LEDGERIX&trade_name=") + PercentEncodeCp1251(text.trimmed());
}

QString Ean13LookupPath(const QString& code)
{
    // The scan buffer takes characters such as % and /, which have their own meaning in an
    // address. Encoding keeps them part of the value: % is sent as %25.
    return QStringLiteral("/get_list_by_ean13.php?EAN13=") + PercentEncodeCp1251(code);
}

QString AddTradeNamePath(const QString& userCode)
{
    // Only the user code goes into this path. The name to be added is not part of it.
    return QStringLiteral("/add_tradename.php?user_code=") + PercentEncodeCp1251(userCode);
}

QList<ServerName> ParseServerNames(const QString& reply)
{
    QList<ServerName> names;
    for (const QString& raw : reply.split(u'\n')) {
        const QString line = QString(raw).remove(u'\r');
        // The line is split at the first equals sign, so a name may contain more of them: "17=A=B"
        // gives id 17 and the name "A=B".
        const int eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        ServerName n;
        n.id = parseInt(line.left(eq), 0);
        n.name = line.mid(eq + 1);
        // An unreadable id was parsed as 0, so this test drops those lines too.
        if (n.id != 0)
            names.push_back(n);
    }
    return names;
}

QList<Ean13Candidate> ParseEan13Candidates(const QString& reply)
{
    QList<Ean13Candidate> list;
    for (const QString& raw : reply.split(u'\n')) {
        // The carriage return is removed before the split, so it cannot stick to the last field.
        // Empty fields keep their place, and fields after the fourth are ignored.
        const QStringList parts = QString(raw).remove(u'\r').split(u'|');
        if (parts.size() < 4)
            continue;
        Ean13Candidate c;
        c.tradeName = parts[0];
        c.fabrName = parts[1];
        c.tradeNameId = parseInt(parts[2], 0);
        c.fabrNameId = parseInt(parts[3], 0);
        // Both ids must be usable: "A|B|12|0" is dropped, and so is a line whose id cannot be
        // read.
        if (c.tradeNameId > 0 && c.fabrNameId > 0)
            list.push_back(c);
    }
    return list;
}

void StoreTradeName(kit::fb::Database& db, int serverId, const QString& name)
{
    kit::fb::Transaction tr(db);
    // Storing the same server id again replaces the name instead of adding a second row.
    // AddFoundGoodsRow finds the name to show through this id. Names are cut to 250 characters.
    kit::fb::execute(tr,
                     QStringLiteral("UPDATE OR INSERT INTO TBL_TRADE_NAME (SERVER_ID, TRADE_NAME) VALUES (:ID, :NAME) "
                                    "MATCHING (SERVER_ID)"),
                     {{QStringLiteral("ID"), serverId}, {QStringLiteral("NAME"), name.left(250)}});
    tr.commit();
}

void StoreFabrName(kit::fb::Database& db, int serverId, const QString& name)
{
    kit::fb::Transaction tr(db);
    // Producers follow the same rule as trade names: one row per server id, with the latest name
    // kept.
    kit::fb::execute(tr,
                     QStringLiteral("UPDATE OR INSERT INTO TBL_FABR_NAME (SERVER_ID, FABR_NAME) VALUES (:ID, :NAME) "
                                    "MATCHING (SERVER_ID)"),
                     {{QStringLiteral("ID"), serverId}, {QStringLiteral("NAME"), name.left(250)}});
    tr.commit();
}

}  // namespace backoffice::inventory
