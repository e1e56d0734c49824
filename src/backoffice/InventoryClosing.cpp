#include "backoffice/InventoryClosing.h"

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
    Value tradeNameId, fabrNameId, series, gdate, priceDistrib, priceRozn, fasovka;
    Decimal surplus() const { return counted - book; }
    Decimal loss() const
    {
        Decimal l = book - counted;
        return l > lineBalance ? lineBalance : l;
    }
};

Decimal positive(const Decimal& d) { return d.isNegative() ? Decimal::fromInt(0) : d; }

std::vector<Position> readPositions(kit::fb::Transaction& tr, int sheetId)
{
    auto ds = kit::fb::query(
        tr,
        QStringLiteral("SELECT I.PRIHOD_DOC_TOVAR, L.ID, COALESCE(L.QNT_BALANCE, 0), COALESCE(L.QNT_RESERVED, 0), "
                       "COALESCE(I.CUR_BALANCE, 0), COALESCE(I.REAL_BALANCE, 0), I.TRADE_NAME_ID, I.FABR_NAME_ID, "
                       "I.SERIES_TOVAR, I.GDATE, COALESCE(I.PRICE_DISTRIB, 0), COALESCE(I.PRICE_ROZN, 0), "
                       "COALESCE(I.FASOVKA, 1) "
                       "FROM TBL_INVENTARIZATION I LEFT JOIN TBL_PRIHOD_DOC_LINES L ON L.ID = I.PRIHOD_DOC_TOVAR "
                       "WHERE I.INV_ID = :ID ORDER BY I.ID"),
        {{QStringLiteral("ID"), sheetId}});
    std::vector<Position> positions;
    std::map<std::int64_t, size_t> byLine;
    while (ds->next()) {
        const bool hasLine = !ds->field(1).isNull();
        const std::int64_t line = hasLine ? ds->field(1).asInt64() : 0;
        const Decimal counted = positive(ds->field(5).asDecimal());
        if (hasLine) {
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
            p.book = positive(ds->field(2).asDecimal() + ds->field(3).asDecimal());
        } else {
            p.lineBalance = Decimal::fromInt(0);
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
        if (hasLine)
            byLine[line] = positions.size();
        positions.push_back(std::move(p));
    }
    return positions;
}

}  // namespace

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

CloseSheetResult CloseInventorySheet(kit::fb::Database& db, int sheetId, const CloseSheetOptions& o)
{
    CloseSheetResult result;
    kit::fb::Transaction tr(db);
    const Value storage = kit::fb::queryValue(
        tr, QStringLiteral("SELECT STORAGE_ID FROM TBL_INVENTARIZATION_LIST WHERE ID = :ID AND END_DATE IS NULL"),
        {{QStringLiteral("ID"), sheetId}});
    if (storage.isNull())
        throw std::runtime_error("Инвентаризационная ведомость уже закрыта.");
    const std::vector<Position> positions = readPositions(tr, sheetId);
    const Decimal zero = Decimal::fromInt(0);

    if (o.makeInvoice) {
        if (!o.nextInvoiceId)
            throw std::logic_error("no invoice id source");
        const std::int64_t id = o.nextInvoiceId();
        kit::fb::execute(tr,
                         QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, DATA_DOC, STORAGE_ID, INVOICE_TYPE_ID, "
                                        "OWNER_ID) VALUES (:ID, :NUM, CURRENT_DATE, :STORAGE, :REASON, :OWNER)"),
                         {{QStringLiteral("ID"), id},
                          {QStringLiteral("NUM"), QString::number(sheetId)},
                          {QStringLiteral("STORAGE"), storage},
                          {QStringLiteral("REASON"), o.reasonId},
                          {QStringLiteral("OWNER"), o.userId}});
        kit::fb::Statement line(tr, QStringLiteral(
            "INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, SERIES_TOVAR, GDATE, "
            "PRICE_DISTR, PRICE_ROZN, FASOVKA) VALUES (:DOC, :TN, :FN, :Q, :S, :G, :PD, :PR, :FAS)"));
        for (const Position& p : positions) {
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
            if (!p.hasLine || p.loss() <= zero)
                continue;
            line.set(u"C", Value(id))
                .set(u"L", Value(p.stockLine))
                .set(u"P", p.priceRozn)
                .set(u"Q", Value(p.loss()))
                .set(u"FAS", p.fasovka);
            line.execute();
        }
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
    if (stamped != 1)
        throw std::runtime_error("Инвентаризационная ведомость уже закрыта.");
    tr.commit();
    return result;
}

}  // namespace backoffice::inventory
