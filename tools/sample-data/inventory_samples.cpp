// The demonstration's inventory: a closed sheet of the main point with its surplus invoice and
// loss check, and an open sheet partly counted (surplus, loss, equal and new-goods rows).
#include "sample-data/sample_data.h"

#include "kit/fb/fb.h"
#include "kit/text/decimal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringEncoder>

namespace sample_data {

namespace {

// Stored as the sheet's DESCRIPTION and searched for on the next fill. Changing the text makes a
// database that already has the sheet get a second one.
const QString kClosedMark = QStringLiteral("Демонстрация: прошлая инвентаризация");
const QString kOpenMark = QStringLiteral("Демонстрация: текущая инвентаризация");

// Builds an exact decimal from an integer and a count of decimal places: dec(8000, 2) is 80.00 and
// dec(1) is 1.
kit::Decimal dec(std::int64_t units, int scale = 0) { return kit::Decimal::fromScaled(units, scale); }

// A stock line as it was when read. The balance is a copy and doesn't follow later writes, so it
// has to be read again after a check or invoice changes the stock.
struct Line {
    qint64 id = 0;
    qint64 tradeNameId = 0;
    kit::Decimal balance;
    kit::Decimal priceRozn;
};

// The main point's posted stock lines with a balance; a small posted document of the point's own
// when it has fewer than four.
std::vector<Line> stockLines(kit::fb::Transaction& tr, qint64 point, const Options& options)
{
    // Run once on the existing stock and again after the document below is added. The minimum
    // balance of 3 leaves room to count one unit less, and the order by ID keeps the choice of
    // lines stable.
    auto read = [&] {
        std::vector<Line> lines;
        auto ds = kit::fb::query(tr,
                                 QStringLiteral("SELECT FIRST 8 L.ID, L.TRADE_NAME_ID, L.QNT_BALANCE, L.PRICE_ROZN "
                                                "FROM TBL_PRIHOD_DOC_LINES L JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID "
                                                "WHERE D.STORAGE_ID = :P AND D.STATUS_NAKLAD = 3 AND L.QNT_BALANCE >= 3 "
                                                "ORDER BY L.ID"),
                                 {{QStringLiteral("P"), point}});
        while (ds->next())
            lines.push_back({ds->field(0).asInt64(), ds->field(1).asInt64(), ds->field(2).asDecimal(),
                             ds->field(3).asDecimal()});
        return lines;
    };
    std::vector<Line> lines = read();
    // Four is the minimum because the open sheet uses indexes 0 to 3: surplus, loss, equal row and
    // the name for the new goods.
    if (lines.size() >= 4)
        return lines;
    // STATUS_NAKLAD 3 and the point as STORAGE_ID are what the query above filters on; with other
    // values the new lines wouldn't be found by the second read.
    kit::fb::Statement doc(tr, QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (NUM_DOC, DATA_DOC, STATUS, STATUS_NAKLAD, "
                                              "STORAGE_ID, POINT_ID, INVOICE_TYPE_ID) "
                                              "VALUES ('ОСТ-1', :DAY, 1, 3, :P, :P, 4) RETURNING ID"));
    doc.set(u"DAY", kit::fb::Value(options.today.addDays(-30))).set(u"P", kit::fb::Value(point));
    doc.execute();
    const qint64 docId = doc.out(0).asInt64();
    // Takes up to six names that have a positive server id. If there are none, no lines are added
    // and the caller gives up on the short list.
    auto names = kit::fb::query(tr, QStringLiteral("SELECT FIRST 6 SERVER_ID FROM TBL_TRADE_NAME WHERE SERVER_ID > 0 ORDER BY SERVER_ID"));
    std::vector<qint64> tradeNames;
    while (names->next())
        tradeNames.push_back(names->field(0).asInt64());
    kit::fb::Statement line(tr, QStringLiteral("INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, "
                                               "QNT, PRICE_DISTR, PRICE_ROZN, SERIES_TOVAR, GDATE, EAN13, FASOVKA) "
                                               "VALUES (:D, :T, 1, :Q, :P, :R, :S, :G, :E, :F)"));
    for (size_t k = 0; k < tradeNames.size(); ++k) {
        // Prices are kept in integer kopecks and multiplied before dividing, so no floating point
        // is involved. For k = 2 the purchase price is 12300, or 123.00, and the retail price
        // 12300 * 13 / 10 = 15990, or 159.90.
        const qint64 kopecks = 8000 + qint64(k) * 2150;
        // One prepared statement serves all the lines, with every parameter set again on each
        // pass. Quantities run from 5 to 8, above the query's minimum of 3. The barcode is nine
        // fixed digits, three for k and a closing zero, so k = 2 gives the 13 digits
        // 4600000010020.
        line.set(u"D", kit::fb::Value(docId))
            .set(u"T", kit::fb::Value(tradeNames[k]))
            .set(u"Q", kit::fb::Value(dec(5 + qint64(k) % 4)))
            .set(u"P", kit::fb::Value(dec(kopecks, 2)))
            .set(u"R", kit::fb::Value(dec(kopecks * 13 / 10, 2)))
            .set(u"S", kit::fb::Value(QStringLiteral("И%1").arg(200 + k)))
            .set(u"G", kit::fb::Value(options.today.addMonths(9 + int(k))))
            .set(u"E", kit::fb::Value(QStringLiteral("460000001") + QStringLiteral("%1").arg(qint64(k), 3, 10, QLatin1Char('0')) + QStringLiteral("0")))
            .set(u"F", kit::fb::Value(k == 1 ? 10 : 1));
        line.execute();
    }
    // Read back from the database because the insert sets neither the line ids nor QNT_BALANCE.
    return read();
}

// Creates an unfinished sheet: no end date, and zero for both the invoice and the check. Each row
// keeps the stock balance of this moment in CUR_BALANCE and starts with a counted amount of 0
// until setCounted changes it.
qint64 makeSheet(kit::fb::Transaction& tr, qint64 point, const QString& description, const QDateTime& start)
{
    // The id is drawn before the insert because the sheet's rows below need it as their INV_ID.
    const qint64 id = kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_INVENTARIZATION_LIST_ID"));
    kit::fb::execute(tr,
                     QStringLiteral("INSERT INTO TBL_INVENTARIZATION_LIST (ID, STORAGE_ID, USER_ID, DESCRIPTION, START_DATE, "
                                    "INVOICE_ID, SALE_INVOICE_ID, QNT_TOVARS_ZAPROS, FIND_PRIHOD, ADD_IF_FIND, ADD_FROM_PRIHOD) "
                                    "VALUES (:ID, :P, 1, :D, :S, 0, 0, 0, 0, 0, 0)"),
                     {{QStringLiteral("ID"), id}, {QStringLiteral("P"), point}, {QStringLiteral("D"), description},
                      {QStringLiteral("S"), start}});
    // Takes all posted lines of the point, without the limit of eight or the minimum balance of
    // stockLines, so every line that function returns has a row here for setCounted to find. A
    // null or zero pack size becomes 1.
    kit::fb::execute(tr,
                     QStringLiteral("INSERT INTO TBL_INVENTARIZATION (INV_ID, PRIHOD_DOC_TOVAR, CUR_BALANCE, REAL_BALANCE, "
                                    "PRICE_DISTRIB, PRICE_ROZN, TRADE_NAME_ID, FABR_NAME_ID, SERIES_TOVAR, GDATE, EAN13, FASOVKA) "
                                    "SELECT :ID, L.ID, L.QNT_BALANCE, 0, L.PRICE_DISTR, L.PRICE_ROZN, L.TRADE_NAME_ID, "
                                    "L.FABR_NAME_ID, L.SERIES_TOVAR, L.GDATE, L.EAN13, "
                                    "CASE WHEN COALESCE(L.FASOVKA, 0) < 1 THEN 1 ELSE L.FASOVKA END "
                                    "FROM TBL_PRIHOD_DOC_LINES L JOIN TBL_PRIHOD_DOC D ON D.ID = L.PRIHOD_DOC_ID "
                                    "WHERE D.STORAGE_ID = :P AND D.STATUS_NAKLAD = 3"),
                     {{QStringLiteral("ID"), id}, {QStringLiteral("P"), point}});
    return id;
}

// Takes the full amount counted, not the difference; surplus or loss follows from comparing it
// with CUR_BALANCE. The row is found by sheet and stock line together, as the same stock line is
// in both demonstration sheets.
void setCounted(kit::fb::Transaction& tr, qint64 sheet, qint64 line, const kit::Decimal& counted)
{
    kit::fb::execute(tr, QStringLiteral("UPDATE TBL_INVENTARIZATION SET REAL_BALANCE = :Q WHERE INV_ID = :S AND PRIHOD_DOC_TOVAR = :L"),
                     {{QStringLiteral("Q"), counted}, {QStringLiteral("S"), sheet}, {QStringLiteral("L"), line}});
}

} // namespace

// Each sheet is looked up by its own mark, so a database holding just one of them gets the other.
// Everything runs in one transaction committed at the end, and the second sheet is built on the
// stock as the first one left it.
void FillDemoInventory(kit::fb::Database& db, const Options& options)
{
    kit::fb::Transaction tr(db);
    const auto has = [&](const QString& mark) {
        return kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_INVENTARIZATION_LIST WHERE DESCRIPTION = :D"),
                                   {{QStringLiteral("D"), mark}})
                   .asInt64()
               > 0;
    };
    if (has(kClosedMark) && has(kOpenMark))
        return;
    // MIN over no rows gives null, so point 1 is used when no default storage is set.
    const qint64 point = kit::fb::queryValue(
        tr, QStringLiteral("SELECT COALESCE(MIN(ID), 1) FROM TBL_TORG_POINTS WHERE DEFAULT_STORAGE = 1")).asInt64();
    std::vector<Line> lines = stockLines(tr, point, options);
    if (lines.size() < 4)
        return;
    // Times are derived from the day in the options, not from the clock, so the same options give
    // the same dates.
    const QDateTime now(options.today, QTime(10, 0));

    if (!has(kClosedMark)) {
        // Counted last month: one unit more of the first line, one less of the second; closed into
        // an incoming invoice of the surplus and an open check of the loss.
        const qint64 sheet = makeSheet(tr, point, kClosedMark, now.addDays(-20));
        // With balances of 7 and 6 the counts become 8 and 5. The invoice and the check below each
        // carry exactly this one unit, so a change here must be made there as well.
        setCounted(tr, sheet, lines[0].id, lines[0].balance + dec(1));
        setCounted(tr, sheet, lines[1].id, lines[1].balance - dec(1));
        // Stock document ids come from the range reserved for the pharmacy. FillDemoDatabase moves
        // this generator into that range before it calls this function, so that order must be
        // kept.
        const qint64 invoice = kit::fb::nextValue(tr, QStringLiteral("GEN_CUR_ID_FROM_SERVER"));
        kit::fb::execute(tr,
                         QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (ID, NUM_DOC, DATA_DOC, STORAGE_ID, INVOICE_TYPE_ID, OWNER_ID) "
                                        "VALUES (:ID, :NUM, :DAY, :P, 5, 1)"),
                         {{QStringLiteral("ID"), invoice}, {QStringLiteral("NUM"), QString::number(sheet)},
                          {QStringLiteral("DAY"), options.today.addDays(-19)}, {QStringLiteral("P"), point}});
        // Copies goods, series and prices from the sheet's row for the first line; the literal
        // quantity 1 is the surplus counted above.
        kit::fb::execute(tr,
                         QStringLiteral("INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, "
                                        "SERIES_TOVAR, GDATE, PRICE_DISTR, PRICE_ROZN, FASOVKA) "
                                        "SELECT :DOC, TRADE_NAME_ID, FABR_NAME_ID, 1, SERIES_TOVAR, GDATE, PRICE_DISTRIB, "
                                        "PRICE_ROZN, FASOVKA FROM TBL_INVENTARIZATION WHERE INV_ID = :S AND PRIHOD_DOC_TOVAR = :L"),
                         {{QStringLiteral("DOC"), invoice}, {QStringLiteral("S"), sheet}, {QStringLiteral("L"), lines[0].id}});
        // Has to come after the line insert, since the sums are taken from the document's lines.
        kit::fb::execute(tr,
                         QStringLiteral("UPDATE TBL_PRIHOD_DOC D SET SUM_BY_DISTRIB = (SELECT SUM(QNT * PRICE_DISTR) FROM "
                                        "TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = D.ID), SUM_ROZN = (SELECT SUM(QNT * PRICE_ROZN) "
                                        "FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = D.ID) WHERE D.ID = :ID"),
                         {{QStringLiteral("ID"), invoice}});
        // The loss is one unit at the retail price, so the check total equals the price of its
        // only position.
        const qint64 check = kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_CHECK_ID"));
        kit::fb::execute(tr,
                         QStringLiteral("INSERT INTO TBL_CHECK (ID, STORAGE_ID, TYPE_PAY, USER_ID, DT_CHECK, SUM_CHECK, "
                                        "POSITIONS_IN_CHECK) VALUES (:ID, :P, 1, 1, :T, :SUM, 1)"),
                         {{QStringLiteral("ID"), check}, {QStringLiteral("P"), point},
                          {QStringLiteral("T"), now.addDays(-19)}, {QStringLiteral("SUM"), lines[1].priceRozn}});
        // Refers to the same stock line that was counted one short, which ties the loss to that
        // batch.
        kit::fb::execute(tr,
                         QStringLiteral("INSERT INTO TBL_CHECK_LINES (CHECK_ID, PRIHOD_DOC_TOVAR, PRICE_SALE, QNT_SALE) "
                                        "VALUES (:C, :L, :P, 1)"),
                         {{QStringLiteral("C"), check}, {QStringLiteral("L"), lines[1].id},
                          {QStringLiteral("P"), lines[1].priceRozn}});
        // Closing comes last because it stores the ids of both documents, which makeSheet left at
        // zero.
        kit::fb::execute(tr,
                         QStringLiteral("UPDATE TBL_INVENTARIZATION_LIST SET END_DATE = :T, INVOICE_ID = :I, SALE_INVOICE_ID = :C "
                                        "WHERE ID = :ID"),
                         {{QStringLiteral("T"), now.addDays(-19)}, {QStringLiteral("I"), invoice},
                          {QStringLiteral("C"), check}, {QStringLiteral("ID"), sheet}});
    }

    if (!has(kOpenMark)) {
        // Being counted today: a surplus, a loss, an equal row and goods found without a stock line
        // (the balances as the closed sheet's loss check left them).
        lines = stockLines(tr, point, options);
        const qint64 sheet = makeSheet(tr, point, kOpenMark, now);
        setCounted(tr, sheet, lines[0].id, lines[0].balance + dec(2));
        setCounted(tr, sheet, lines[1].id, lines[1].balance - dec(1));
        setCounted(tr, sheet, lines[2].id, lines[2].balance);
        // Zero as the stock line marks goods that no invoice line accounts for: 3 counted against
        // a balance of 0. The name is that of the fourth line, which the three counts above leave
        // alone.
        kit::fb::execute(tr,
                         QStringLiteral("INSERT INTO TBL_INVENTARIZATION (INV_ID, PRIHOD_DOC_TOVAR, CUR_BALANCE, REAL_BALANCE, "
                                        "PRICE_DISTRIB, PRICE_ROZN, TRADE_NAME_ID, FABR_NAME_ID, SERIES_TOVAR, FASOVKA) "
                                        "VALUES (:S, 0, 0, 3, 55, 72.5, :T, 1, 'НОВ-1', 1)"),
                         {{QStringLiteral("S"), sheet}, {QStringLiteral("T"), lines[3].tradeNameId}});
    }
    tr.commit();
}

// Writes the data files first and adds their routes only if that worked. On failure it returns
// false with the reason in error, which may be null.
bool WriteInventorySamples(const QString& dirPath, const Options& options, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QDir dir(dirPath);
    if (!dir.mkpath(QStringLiteral("inventory")))
        return fail(QStringLiteral("cannot make the inventory folder"));
    QStringEncoder cp1251("windows-1251");
    // Succeeds only if the whole encoded text was accepted. The length is compared in encoded
    // bytes, not in characters of the string.
    const auto write = [&](const QString& name, const QString& text) {
        QFile f(dir.filePath(name));
        const QByteArray bytes = cp1251.encode(text);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    // The name search of the full list: the first sample names as "id=name" lines.
    const std::vector<NamedId> names = MakeTradeNames(options);
    const std::vector<NamedId> makers = MakeProducers(options);
    QString list;
    // At most 25 names, fewer if the options produce fewer; an empty list gives an empty file, not
    // an error.
    for (size_t i = 0; i < names.size() && i < 25; ++i)
        list += QStringLiteral("%1=%2\r\n").arg(names[i].id).arg(names[i].name);
    // Two names the platform knows for any barcode: "trade|producer|tradeId|producerId".
    QString variants;
    for (size_t i = 0; i < 2 && i < names.size() && i < makers.size(); ++i)
        variants += QStringLiteral("%1|%2|%3|%4\r\n").arg(names[i + 4].name, makers[i].name).arg(names[i + 4].id).arg(makers[i].id);
    if (!write(QStringLiteral("inventory/find_trade_names.txt"), list)
        || !write(QStringLiteral("inventory/ean13_variants.txt"), variants))
        return fail(QStringLiteral("cannot write the inventory samples"));
    // Opened for appending so that routes written by the other samples stay. The file names in the
    // routes must match those written above.
    QFile routes(dir.filePath(QStringLiteral("routes.txt")));
    if (!routes.open(QIODevice::Append))
        return fail(QStringLiteral("cannot write routes.txt"));
    routes.write("# The inventory's name services: the full name list, names by barcode, a new name.\n"
                 "/client_scripts/version12/find_trade_name_list.php  *  200  file  inventory/find_trade_names.txt\n"
                 "/client_scripts/version12/get_list_by_ean13.php     *  200  file  inventory/ean13_variants.txt\n"
                 "/client_scripts/version12/add_tradename.php         *  200  text  900001\n");
    return true;
}

} // namespace sample_data
