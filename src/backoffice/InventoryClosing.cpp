/*
 * Compares the counted goods of an inventory sheet with the book and turns the differences into
 * documents. readPositions merges the sheet's rows into one position per stock line, and the
 * totals, the difference counts, the check for nameless goods and the closing all work from these
 * positions. CloseInventorySheet does everything in one transaction: it locks the sheet, writes
 * the surplus invoice and the loss check, stores the book and stamps the end date. The book has to
 * be stored before the stamp, because a closed sheet shows the stored one. Errors are thrown, and
 * nothing is kept without the commit.
 */
#include "backoffice/InventoryClosing.h"

#include "core/DMServices.h"
#include "backoffice/InventorySheet.h"

#include "kit/text/decimal.h"

#include <QDate>
#include <QString>

#include <map>
#include <stdexcept>
#include <vector>

using kit::Decimal;
using kit::fb::Value;

namespace backoffice::inventory {

namespace {

// One booked position: a stock line with every row counting it, or one row without a line.
struct Position {
    std::int64_t stockLine = 0;   // 0 or no existing line: new goods
    bool hasLine = false;
    Decimal book;                 // the line's balance + reserve, or the row's book balance
    Decimal lineBalance;          // what a loss may take off the line
    Decimal counted;              // Σ max(counted, 0)
    // The values of the first row.
    Value tradeNameId, fabrNameId, series, gdate, priceDistrib, priceRozn, fasovka, ean13;
    // A missing, zero or negative ID means that no name from the directory was chosen.
    bool nameless() const { return tradeNameId.isNull() || tradeNameId.asInt64() <= 0; }
    // Negative when goods are missing; callers test the sign before they use it.
    Decimal surplus() const { return counted - book; }
    Decimal loss() const
    {
        // The loss stops at the line's free balance, because the reserved part is not available to
        // a new check. With balance 3, reserve 2 and counted 1 the book is 5 and the difference 4,
        // but the loss is 3. It can be negative, so callers test for more than zero.
        Decimal l = book - counted;
        return l > lineBalance ? lineBalance : l;
    }
};

Decimal positive(const Decimal& d) { return d.isNegative() ? Decimal::fromInt(0) : d; }

std::vector<Position> readPositions(kit::fb::Transaction& tr, int sheetId)
{
    // The LEFT JOIN leaves L.ID empty when a row names no stock line or one that no longer exists;
    // both cases are treated as new goods. The order by I.ID settles which of several rows for one
    // line is the first.
    auto ds = kit::fb::query(
        tr,
        QStringLiteral("SELECT I.PRIHOD_DOC_TOVAR, L.ID, COALESCE(L.QNT_BALANCE, 0), COALESCE(L.QNT_RESERVED, 0), "
                       "COALESCE(I.CUR_BALANCE, 0), COALESCE(I.REAL_BALANCE, 0), I.TRADE_NAME_ID, I.FABR_NAME_ID, "
                       "I.SERIES_TOVAR, I.GDATE, COALESCE(I.PRICE_DISTRIB, 0), COALESCE(I.PRICE_ROZN, 0), "
                       "COALESCE(I.FASOVKA, 1), I.EAN13 "
                       "FROM TBL_INVENTARIZATION I LEFT JOIN TBL_PRIHOD_DOC_LINES L ON L.ID = I.PRIHOD_DOC_TOVAR "
                       "WHERE I.INV_ID = :ID ORDER BY I.ID"),
        {{QStringLiteral("ID"), sheetId}});
    std::vector<Position> positions;
    // Holds indexes and not pointers, because the vector moves its elements as it grows.
    std::map<std::int64_t, size_t> byLine;
    while (ds->next()) {
        const bool hasLine = !ds->field(1).isNull();
        const std::int64_t line = hasLine ? ds->field(1).asInt64() : 0;
        const Decimal counted = positive(ds->field(5).asDecimal());
        if (hasLine) {
            // Several rows may count the same stock line, and the line's book must enter once.
            // With a book of 10 and rows of 4 and 3 the position has counted 7 and loss 3; taken
            // separately the rows would give losses of 6 and 7. The later rows add their quantity,
            // and their prices and names are ignored.
            if (auto it = byLine.find(line); it != byLine.end()) {
                positions[it->second].counted += counted;
                continue;
            }
        }
        Position p;
        p.stockLine = line;
        p.hasLine = hasLine;
        if (hasLine) {
            p.lineBalance = positive(ds->field(2).asDecimal());
            // The reserve belongs to the book, since reserved goods still lie on the shelf and get
            // counted.
            p.book = positive(ds->field(2).asDecimal() + ds->field(3).asDecimal());
        } else {
            p.lineBalance = Decimal::fromInt(0);
            // Without a stock line the book comes from the row itself, and each such row stays a
            // position of its own.
            p.book = positive(ds->field(4).asDecimal());
        }
        p.counted = counted;
        p.tradeNameId = ds->field(6);
        p.fabrNameId = ds->field(7);
        p.series = ds->field(8);
        p.gdate = ds->field(9);
        p.priceDistrib = ds->field(10);
        p.priceRozn = ds->field(11);
        p.fasovka = ds->field(12);
        p.ean13 = ds->field(13);
        // The size before push_back is the index the new position will get, so this has to come
        // first.
        if (hasLine)
            byLine[line] = positions.size();
        positions.push_back(std::move(p));
    }
    return positions;
}

}  // namespace

// For a closed sheet the sums come from the stored book and the documents, for an open one from
// what closing would write now. In both cases the difference is losses minus surplus, and the
// actual sum is the start sum minus that difference.
SheetTotals ComputeSheetTotals(kit::fb::Transaction& tr, int sheetId)
{
    const Decimal zero = Decimal::fromInt(0);
    // The value is 0.9, the same limit that the query for closed sheets uses.
    const Decimal nineTenths = Decimal::fromScaled(9, 1);
    auto ds = kit::fb::query(tr,
                             QStringLiteral("SELECT END_DATE, COALESCE(INVOICE_ID, 0), COALESCE(SALE_INVOICE_ID, 0) "
                                            "FROM TBL_INVENTARIZATION_LIST WHERE ID = :ID"),
                             {{QStringLiteral("ID"), sheetId}});
    // A sheet that is not found counts as open; the sums are then worked out from its rows, if
    // there are any.
    const bool closed = ds->next() && !ds->field(0).isNull();
    const std::int64_t invoiceId = closed ? ds->field(1).asInt64() : 0;
    const std::int64_t checkId = closed ? ds->field(2).asInt64() : 0;
    ds->close();

    SheetTotals t{Decimal::fromScaled(0, 2), Decimal::fromScaled(0, 2)};
    Decimal start = zero;
    Decimal difference = zero;
    if (closed) {
        // The book the sheet closed with, and the documents the closing made.
        auto rows = kit::fb::query(
            tr,
            QStringLiteral("SELECT SUM(CASE WHEN I.BOOK * MAXVALUE(COALESCE(I.FASOVKA, 1), 1) >= 0.9 "
                           "THEN MAXVALUE(I.BOOK, 0) * COALESCE(I.PRICE_ROZN, 0) ELSE 0 END) FROM (")
                + SheetRowsWithBookSql() + QStringLiteral(") I"),
            {{QStringLiteral("INV_ID"), sheetId}});
        // SUM over no rows gives NULL, and the start sum then stays 0.
        if (rows->next() && !rows->field(0).isNull())
            start = rows->field(0).asDecimal();
        rows->close();
        // A closing without a check or invoice leaves the ID at 0, which matches no document, and
        // that side counts as 0.
        const Value loss = kit::fb::queryValue(tr, QStringLiteral("SELECT COALESCE(SUM_CHECK, 0) FROM TBL_CHECK WHERE ID = :ID"),
                                               {{QStringLiteral("ID"), checkId}});
        const Value surplus = kit::fb::queryValue(
            tr, QStringLiteral("SELECT COALESCE(SUM_ROZN, 0) FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), invoiceId}});
        // Example: a start sum of 1000, a loss check of 120.50 and a surplus invoice of 20 give a
        // difference of 100.50 and an actual sum of 899.50.
        difference = (loss.isNull() ? zero : loss.asDecimal()) - (surplus.isNull() ? zero : surplus.asDecimal());
    } else {
        // What closing now would write: each loss line's sum rounded as the check's sum is, the
        // surplus invoice's retail sum rounded once.
        Decimal lossSum = zero;
        Decimal surplusSum = zero;
        for (const Position& p : readPositions(tr, sheetId)) {
            const Decimal price = p.priceRozn.isNull() ? zero : p.priceRozn.asDecimal();
            // A missing pack size or one below 1 counts as 1, so the multiplication cannot shrink
            // the book.
            const int pack = p.fasovka.isNull() || p.fasovka.asInt() < 1 ? 1 : p.fasovka.asInt();
            const Decimal surplus = p.surplus() > zero ? p.surplus() : zero;
            const Decimal loss = p.hasLine && p.loss() > zero ? p.loss() : zero;
            // A remainder below 0.9 after multiplying by the pack is left out of the start sum: a
            // book of 0.05 with pack 10 gives 0.5 and is skipped, 0.1 gives 1 and counts. A
            // position with a surplus or loss enters in any case, because its difference is part
            // of the result.
            if (p.book * Decimal::fromInt(pack) >= nineTenths || !surplus.isZero() || !loss.isZero())
                start += p.book * price;
            surplusSum += surplus * price;
            // Rounding each line first can change the sum: three losses of 0.123 give 0.36 line by
            // line, but 0.37 when added first. The SUM_CHECK written by CloseInventorySheet casts
            // line by line too, and both places have to stay alike.
            lossSum += (loss * price).withScaleRounded(2);
        }
        difference = lossSum - surplusSum.withScaleRounded(2);
    }
    t.startSum = start.withScaleRounded(2);
    t.actualSum = (t.startSum - difference).withScaleRounded(2);
    return t;
}

// Counts positions and not sheet rows, so two rows for one stock line make one difference. A
// position is either a surplus or a loss, and one that matches its book adds to neither.
SheetDifferences CountSheetDifferences(kit::fb::Transaction& tr, int sheetId)
{
    SheetDifferences d;
    for (const Position& p : readPositions(tr, sheetId)) {
        if (p.surplus() > Decimal::fromInt(0) && p.counted > Decimal::fromInt(0))
            ++d.surplusRows;
        else if (p.hasLine && p.loss() > Decimal::fromInt(0))
            ++d.lossRows;
    }
    return d;
}

namespace {

// Lists the positions that would go into the surplus invoice without a trade name. Nameless rows
// without a surplus are passed over, since they add no line to that invoice.
QStringList namelessSurplus(const std::vector<Position>& positions)
{
    QStringList rows;
    for (const Position& p : positions) {
        if (!p.nameless() || p.surplus() <= Decimal::fromInt(0) || p.counted <= Decimal::fromInt(0))
            continue;
        // Without a name the row has to be recognised by its other data, so the text gives the
        // barcode, quantity, price and series.
        const QString ean = p.ean13.isNull() ? QString() : p.ean13.asString().trimmed();
        QString row = ean.isEmpty() ? QStringLiteral("без штрих-кода") : QStringLiteral("штрих-код %1").arg(ean);
        row += QStringLiteral(", подсчитано %1").arg(p.counted.toShortString(QLatin1Char(',')));
        row += QStringLiteral(", цена розн. %1")
                   .arg((p.priceRozn.isNull() ? Decimal::fromInt(0) : p.priceRozn.asDecimal())
                            .withScaleRounded(2)
                            .toString(QLatin1Char(','), 2));
        const QString series = p.series.isNull() ? QString() : p.series.asString().trimmed();
        if (!series.isEmpty())
            row += QStringLiteral(", серия %1").arg(series);
        rows << row;
    }
    return rows;
}

}  // namespace

// Lets a caller learn beforehand which rows would make a closing with an invoice fail.
QStringList NamelessSurplusRows(kit::fb::Transaction& tr, int sheetId)
{
    return namelessSurplus(readPositions(tr, sheetId));
}

QString NamelessRowsMessage(const QStringList& rows)
{
    if (rows.isEmpty())
        return QString();
    // Keeps the message box readable: of 13 rows 10 are listed and the last line says that 3 more
    // follow.
    constexpr int kShown = 10;
    QString text = QStringLiteral(
        "Ведомость нельзя закрыть: в ней подсчитан товар без наименования, его нельзя поставить на остаток.\n");
    for (int i = 0; i < rows.size() && i < kShown; ++i)
        text += QStringLiteral("\n- ") + rows[i];
    if (rows.size() > kShown)
        text += QStringLiteral("\n... и еще строк: %1").arg(rows.size() - kShown);
    text += QStringLiteral("\n\nОбнулите подсчитанное количество в этих строках и добавьте товар заново, выбрав "
                           "наименование из справочника.");
    return text;
}

CloseSheetResult CloseInventorySheet(kit::fb::Database& db, int sheetId, const CloseSheetOptions& o)
{
    CloseSheetResult result;
    kit::fb::Transaction tr(db);
    // The sheet is held for this transaction: a second computer closing it at the same moment
    // is refused at once instead of booking the differences a second time.
    Value storage;
    try {
        storage = kit::fb::queryValue(
            tr, QStringLiteral("SELECT STORAGE_ID FROM TBL_INVENTARIZATION_LIST WHERE ID = :ID AND END_DATE IS NULL WITH LOCK"),
            {{QStringLiteral("ID"), sheetId}});
    } catch (const kit::fb::Error& e) {
        // Only a lock conflict means that somebody else has the sheet; other database errors go on
        // to the caller unchanged.
        if (e.kind() != kit::fb::Error::Kind::LockConflict)
            throw;
        throw std::runtime_error(MsgSheetBusy.toStdString());
    }
    // No open sheet was found under this ID, for instance because it has been closed in the
    // meantime.
    if (storage.isNull())
        throw std::runtime_error(MsgSheetClosed.toStdString());
    // Read once, after the lock and before any document is written, so the invoice and the check
    // are built from the same figures.
    const std::vector<Position> positions = readPositions(tr, sheetId);
    const Decimal zero = Decimal::fromInt(0);

    if (o.makeInvoice) {
        // Tested before an invoice ID is taken or a row written, and on the positions that will be
        // booked. When no invoice is asked for, nameless goods do not stop the closing.
        if (const QStringList nameless = namelessSurplus(positions); !nameless.isEmpty())
            throw std::runtime_error(NamelessRowsMessage(nameless).toStdString());
        if (!o.nextInvoiceId)
            throw std::logic_error("no invoice id source");
        const std::int64_t id = o.nextInvoiceId();
        // The header goes in first because the lines refer to its ID. Its sums are filled in once
        // the lines are stored.
        kit::fb::execute(tr,
                         QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, DATA_DOC, STORAGE_ID, INVOICE_TYPE_ID, "
                                        "OWNER_ID) VALUES (:ID, :NUM, CURRENT_DATE, :STORAGE, :REASON, :OWNER)"),
                         {{QStringLiteral("ID"), id},
                          {QStringLiteral("NUM"), NextInvoiceNumber(tr, o.invoiceRenumbering, QDate::currentDate())},
                          {QStringLiteral("STORAGE"), storage},
                          {QStringLiteral("REASON"), o.reasonId},
                          {QStringLiteral("OWNER"), o.userId}});
        // One prepared statement serves all lines. Each round has to set every parameter, or the
        // value of the previous position would be written again.
        kit::fb::Statement line(tr, QStringLiteral(
            "INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, SERIES_TOVAR, GDATE, "
            "PRICE_DISTR, PRICE_ROZN, FASOVKA) VALUES (:DOC, :TN, :FN, :Q, :S, :G, :PD, :PR, :FAS)"));
        for (const Position& p : positions) {
            // If no position has a surplus, the invoice still exists, without lines and with sums
            // of 0.
            if (p.surplus() <= zero)
                continue;
            line.set(u"DOC", Value(id))
                .set(u"TN", p.tradeNameId)
                .set(u"FN", p.fabrNameId)
                .set(u"Q", Value(p.surplus()))
                .set(u"S", p.series)
                .set(u"G", p.gdate)
                .set(u"PD", p.priceDistrib)
                .set(u"PR", p.priceRozn)
                .set(u"FAS", p.fasovka);
            line.execute();
        }
        // Added up from the stored lines, so the sums match what the table really holds.
        // ComputeSheetTotals later reads SUM_ROZN as the surplus of the closed sheet.
        kit::fb::execute(tr,
                         QStringLiteral("UPDATE TBL_PRIHOD_DOC D SET "
                                        "SUM_BY_DISTRIB = (SELECT COALESCE(SUM(L.QNT * L.PRICE_DISTR), 0) "
                                        "FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = D.ID), "
                                        "SUM_ROZN = (SELECT COALESCE(SUM(L.QNT * L.PRICE_ROZN), 0) "
                                        "FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = D.ID) WHERE D.ID = :ID"),
                         {{QStringLiteral("ID"), id}});
        result.invoiceId = int(id);
    }

    if (o.makeCheck) {
        const std::int64_t id = kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_CHECK_ID"));
        // Dated now, so the document list shows it; open (state 1), its lines reserve the loss.
        kit::fb::execute(tr,
                         QStringLiteral("INSERT INTO TBL_CHECK (ID, STORAGE_ID, TYPE_PAY, USER_ID, DT_CHECK) "
                                        "VALUES (:ID, :STORAGE, :PAY, :USER_ID, CURRENT_TIMESTAMP)"),
                         {{QStringLiteral("ID"), id},
                          {QStringLiteral("STORAGE"), storage},
                          {QStringLiteral("PAY"), o.payTypeId},
                          {QStringLiteral("USER_ID"), o.userId}});
        kit::fb::Statement line(tr, QStringLiteral(
            "INSERT INTO TBL_CHECK_LINES (CHECK_ID, PRIHOD_DOC_TOVAR, PRICE_SALE, QNT_SALE, FASOVKA) "
            "VALUES (:C, :L, :P, :Q, :FAS)"));
        for (const Position& p : positions) {
            // A loss needs a stock line to be taken from; missing goods without one have nothing
            // to reduce and are left out.
            if (!p.hasLine || p.loss() <= zero)
                continue;
            line.set(u"C", Value(id))
                .set(u"L", Value(p.stockLine))
                .set(u"P", p.priceRozn)
                .set(u"Q", Value(p.loss()))
                .set(u"FAS", p.fasovka);
            line.execute();
        }
        // Each line is cast to two decimals before the sum, the same way ComputeSheetTotals rounds
        // the losses of an open sheet.
        kit::fb::execute(tr,
                         QStringLiteral("UPDATE TBL_CHECK C SET "
                                        "SUM_CHECK = (SELECT COALESCE(SUM(CAST(L.QNT_SALE * L.PRICE_SALE AS NUMERIC(18,2))), 0) "
                                        "FROM TBL_CHECK_LINES L WHERE L.CHECK_ID = C.ID), "
                                        "POSITIONS_IN_CHECK = (SELECT COUNT(*) FROM TBL_CHECK_LINES L WHERE L.CHECK_ID = C.ID) "
                                        "WHERE C.ID = :ID"),
                         {{QStringLiteral("ID"), id}});
        result.checkId = int(id);
    }

    // The sheet keeps the book it closed with: a closed sheet shows the stored book.
    kit::fb::execute(tr,
                     QStringLiteral("MERGE INTO TBL_INVENTARIZATION T USING (") + SheetRowsWithBookSql()
                         + QStringLiteral(") B ON T.ID = B.ID WHEN MATCHED AND T.CUR_BALANCE IS DISTINCT FROM B.BOOK "
                                          "THEN UPDATE SET T.CUR_BALANCE = B.BOOK"),
                     {{QStringLiteral("INV_ID"), sheetId}});
    // The stamp closes the sheet only when it is still open: a second closing (another
    // computer, a double click) touches no row and everything above is rolled back.
    const std::int64_t stamped = kit::fb::execute(
        tr,
        QStringLiteral("UPDATE TBL_INVENTARIZATION_LIST SET END_DATE = CURRENT_TIMESTAMP, INVOICE_ID = :INV, "
                       "SALE_INVOICE_ID = :CHK WHERE ID = :ID AND END_DATE IS NULL"),
        {{QStringLiteral("INV"), result.invoiceId}, {QStringLiteral("CHK"), result.checkId}, {QStringLiteral("ID"), sheetId}});
    // One updated row proves that this call closed the sheet. The exception leaves before the
    // commit, so the documents and the stored book disappear with the transaction.
    if (stamped != 1)
        throw std::runtime_error(MsgSheetClosed.toStdString());
    tr.commit();
    // The IDs reach the caller after the commit, so the documents they name exist by then for
    // other connections too.
    return result;
}

}  // namespace backoffice::inventory
