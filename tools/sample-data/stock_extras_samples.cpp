// Stock samples of the demonstration database: a posted incoming invoice of the pharmacy's own
// point with whole, fractional, zero and packed balances and a maker's barcode, sales from it,
// drug attributes of some trade names, production orders with their components, and the closed
// checks of two chain points for the last days.
#include "sample-data/sample_data.h"

#include "kit/fb/fb.h"

namespace sample_data {

namespace {

using kit::fb::Value;

// Seeds the demonstration database with stock, sales, drug attributes, production orders and
// closed checks. FillDemoStockExtras runs the four parts in one transaction and commits once at
// the end. Each part first looks for rows of its own kind and skips what is there, so the fill can
// be repeated. Stock goes first because the production orders look up their components among the
// invoice lines, and the sales copy their prices from those lines. The scalar helper turns NULL
// into 0, which the checks read as "nothing there".
qint64 scalar(kit::fb::Transaction& tr, const QString& sql, const kit::fb::Params& params = {})
{
    const Value v = kit::fb::queryValue(tr, sql, params);
    return v.isNull() ? 0 : v.asInt64();
}

// Amounts are kept as text in the tables so that 45.30 becomes a decimal without passing through
// binary floating point. The text must be a valid number, as the parse result is used without a
// fallback.
kit::Decimal dec(const char* text) { return kit::Decimal::tryParse(QString::fromLatin1(text)).value(); }

// Serves both as the number of the document and as the key by which fillStock recognises it; with
// another number the next run would add a second document.
const QString kDocNumber = QStringLiteral("СК-33");

struct StockSample {
    int tradeName;
    // Counted in packs, so 0.5 with a pack of 10 means five pieces.
    const char* qnt;
    int pack;
    const char* priceDistr;
    const char* priceRozn;
    const char* series;
    int expiryMonths;   // from today
    // Null where the goods have no barcode; the column then gets NULL.
    const char* ean;
};

// Trade names of the sample dictionaries (ids 1 .. tradeNames).
const StockSample kStock[] = {
    {3, "12", 1, "45.30", "56.60", "АБ1023", 24, "4607001234562"},
    {12, "0.5", 10, "120.00", "150.00", "КЛ778", 18, nullptr},   // half a pack of ten left
    {17, "0.3", 1, "80.10", "99.90", "ДР5511", 12, nullptr},    // a fraction of a piece
    {24, "0", 1, "15.00", "18.75", "МН300", 30, nullptr},       // used up
    {31, "4", 1, "210.00", "262.50", "ТР0091", 3, nullptr},     // expiring soon
    {38, "7", 1, "33.33", "41.66", "ФГ4410", 20, nullptr},
    {45, "2.5", 1, "99.99", "124.99", "ЛЛ0002", 16, nullptr},
    {52, "30", 1, "5.40", "6.75", "ВА2025", 36, nullptr},
};

void fillStock(kit::fb::Transaction& tr, const Options& options)
{
    // The whole part hangs on this one document: when it exists, neither its lines nor the sales
    // are added again.
    if (scalar(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE NUM_DOC = :N"), {{QStringLiteral("N"), kDocNumber}}) > 0)
        return;
    // Without a default storage the point falls back to id 1, while a missing distributor gives 0,
    // which is stored as NULL below.
    const qint64 point = scalar(tr, QStringLiteral("SELECT COALESCE(MIN(ID), 1) FROM TBL_TORG_POINTS WHERE DEFAULT_STORAGE = 1"));
    const qint64 distrib = scalar(tr, QStringLiteral("SELECT COALESCE(MIN(ID), 0) FROM TBL_DISTRIBS"));
    kit::fb::Statement doc(tr, QStringLiteral("INSERT INTO TBL_PRIHOD_DOC (NUM_DOC, DATA_DOC, STATUS, STATUS_NAKLAD, STORAGE_ID, "
                                              "POINT_ID, DISTRIB_ID, INVOICE_TYPE_ID, DISTRIB_NUM_DOC, DISTRIB_DATA_DOC) "
                                              "VALUES (:N, :DAY, 1, 3, :P, :P, :D, 1, :N, :DAY) RETURNING ID"));
    // Dated 30 days back, before the oldest sale at 20 days, so that goods are received before
    // they are sold. The point is bound once and fills both STORAGE_ID and POINT_ID.
    doc.set(u"N", kDocNumber)
        .set(u"DAY", Value(options.today.addDays(-30)))
        .set(u"P", Value(point))
        .set(u"D", distrib > 0 ? Value(distrib) : Value());
    doc.execute();
    const qint64 docId = doc.out(0).asInt64();
    kit::fb::Statement line(tr, QStringLiteral(
        "INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, FASOVKA, PRICE_DISTR, PRICE_ROZN, "
        "SERIES_TOVAR, GDATE, EAN13, SHELF_NAME) VALUES (:DOC, :T, :F, :Q, :PACK, :PD, :PR, :S, :G, :E, :SHELF) RETURNING ID"));
    std::vector<qint64> lines;
    for (const StockSample& s : kStock) {
        // The statement is reused for every row, so each parameter is set again, the empty barcode
        // included; otherwise the value of the row before could remain. The producer stays within
        // 1 .. producers: trade name 3 with 400 producers gives 4. The option must not be zero.
        line.set(u"DOC", Value(docId))
            .set(u"T", Value(s.tradeName))
            .set(u"F", Value(1 + s.tradeName % options.producers))
            .set(u"Q", Value(dec(s.qnt)))
            .set(u"PACK", Value(s.pack))
            .set(u"PD", Value(dec(s.priceDistr)))
            .set(u"PR", Value(dec(s.priceRozn)))
            .set(u"S", Value(QString::fromUtf8(s.series)))
            .set(u"G", Value(options.today.addMonths(s.expiryMonths)))
            .set(u"E", s.ean ? Value(QString::fromLatin1(s.ean)) : Value())
            .set(u"SHELF", Value(QStringLiteral("Витрина %1").arg(1 + s.tradeName % 3)));
        line.execute();
        // The ids are kept in the order of kStock, because the sales below pick their line by
        // position.
        lines.push_back(line.out(0).asInt64());
    }
    // Sales of the last days from the first and the last line: the goods history shows them
    // with the running balance.
    const struct {
        size_t line;
        const char* qnt;
        int daysBack;
    } sales[] = {{0, "2", 20}, {0, "1", 6}, {0, "3", 1}, {7, "5", 10}, {7, "4", 2}};
    for (const auto& s : sales) {
        // The check is written in state 1 first, since its lines need its id and its totals need
        // the lines; only then is it closed with state 3.
        kit::fb::Statement check(tr, QStringLiteral("INSERT INTO TBL_CHECK (STORAGE_ID, DT_CHECK, STATE_CHECK, CONNECTION_ID, "
                                                    "TYPE_PAY, USER_ID) VALUES (:P, :W, 1, 0, 1, 1) RETURNING ID"));
        const QDateTime when(options.today.addDays(-s.daysBack), QTime(11, 15));
        check.set(u"P", Value(point)).set(u"W", Value(when));
        check.execute();
        const qint64 checkId = check.out(0).asInt64();
        // The price is read from the invoice line, and the discounted price equals it, so these
        // sales carry no discount.
        kit::fb::execute(tr,
                         QStringLiteral("INSERT INTO TBL_CHECK_LINES (CHECK_ID, PRIHOD_DOC_TOVAR, QNT_SALE, PRICE_SALE, "
                                        "PRICE_WITH_DISCOUNT, FASOVKA) SELECT :C, ID, :Q, PRICE_ROZN, PRICE_ROZN, 1 "
                                        "FROM TBL_PRIHOD_DOC_LINES WHERE ID = :L"),
                         {{QStringLiteral("C"), Value(checkId)}, {QStringLiteral("Q"), Value(dec(s.qnt))},
                          {QStringLiteral("L"), Value(lines[s.line])}});
        // Each line is rounded to kopecks before summing, so the total agrees with the rounded
        // lines. The first sale gives 2 x 56.60 = 113.20 and one position.
        kit::fb::execute(tr, QStringLiteral("UPDATE TBL_CHECK C SET STATE_CHECK = 3, DT_CHECK = :W, "
                                            "SUM_CHECK = (SELECT SUM(CAST(L.QNT_SALE * L.PRICE_SALE AS NUMERIC(18, 2))) "
                                            "FROM TBL_CHECK_LINES L WHERE L.CHECK_ID = C.ID), "
                                            "POSITIONS_IN_CHECK = (SELECT COUNT(*) FROM TBL_CHECK_LINES L WHERE L.CHECK_ID = C.ID) "
                                            "WHERE C.ID = :C"),
                         {{QStringLiteral("W"), Value(when)}, {QStringLiteral("C"), Value(checkId)}});
    }
}

void fillAttributes(kit::fb::Transaction& tr)
{
    // Pairs of trade name and attribute id; the three names are also in kStock, so the attributes
    // belong to goods of the sample invoice.
    const std::pair<int, int> attributes[] = {{12, 10}, {31, 11}, {45, 12}};
    for (const auto& [tradeName, attribute] : attributes)
        kit::fb::execute(tr,
                         QStringLiteral("INSERT INTO TBL_DRUG_ATTRIBUTES (TRADE_NAME_ID, ATTRIBUTE_ID) SELECT :T, :A "
                                        "FROM RDB$DATABASE WHERE NOT EXISTS (SELECT 1 FROM TBL_DRUG_ATTRIBUTES "
                                        "WHERE TRADE_NAME_ID = :T)"),
                         {{QStringLiteral("T"), Value(tradeName)}, {QStringLiteral("A"), Value(attribute)}});
}

void fillProduction(kit::fb::Transaction& tr)
{
    // Any production order blocks this part, not just one of the samples.
    if (scalar(tr, QStringLiteral("SELECT COUNT(*) FROM MAKING_HEADER")) > 0)
        return;
    // An order needs a user; in a database without users the part is skipped, and a later run can
    // still add it.
    const qint64 user = scalar(tr, QStringLiteral("SELECT COALESCE(MIN(ID), 0) FROM TBL_USERS"));
    if (user == 0)
        return;
    const struct {
        const char* name;
        const char* price;
        const char* qnt;
        // Trade names that kStock also holds, so that an invoice line can be found for each.
        int components[2];
    } orders[] = {{"Мазь цинковая 10%, 50 г", "120.00", "5", {3, 38}}, {"Раствор фурацилина 0,02%, 200 мл", "85.50", "10", {52, 45}}};
    for (const auto& o : orders) {
        kit::fb::Statement header(tr, QStringLiteral("INSERT INTO MAKING_HEADER (NAME, USER_ID, MAKING_PRICE, QNT) "
                                                     "VALUES (:N, :U, :P, :Q) RETURNING ID"));
        header.set(u"N", Value(QString::fromUtf8(o.name)))
            .set(u"U", Value(user))
            .set(u"P", Value(dec(o.price)))
            .set(u"Q", Value(dec(o.qnt)));
        header.execute();
        const qint64 id = header.out(0).asInt64();
        // Takes the line with the lowest id for the trade name, which may belong to another
        // invoice than the sample one. If no line exists, the INSERT adds nothing and the order
        // simply lacks that component.
        for (int tradeName : o.components)
            kit::fb::execute(tr,
                             QStringLiteral("INSERT INTO MAKING_PROD (HEADER_ID, INVOICE_ITEM_ID, QNT) "
                                            "SELECT FIRST 1 :H, L.ID, 0.25 FROM TBL_PRIHOD_DOC_LINES L "
                                            "WHERE L.TRADE_NAME_ID = :T ORDER BY L.ID"),
                             {{QStringLiteral("H"), Value(id)}, {QStringLiteral("T"), Value(tradeName)}});
    }
}

void fillClosedChecks(kit::fb::Transaction& tr, const Options& options)
{
    const QList<ChainPoint> points = ChainPoints();
    // Uses at most two points, and fewer if the chain is shorter; for each, today and the day
    // before.
    for (int p = 0; p < 2 && p < points.size(); ++p)
        for (int back = 0; back < 2; ++back) {
            const QDate day = options.today.addDays(-back);
            const kit::fb::Params key{{QStringLiteral("P"), Value(points[p].serverId)}, {QStringLiteral("D"), Value(day)}};
            // Checked per point and day, so a run with a later date adds the missing days and
            // leaves the filled ones alone.
            if (scalar(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_CLOSED WHERE POINT_ID = :P AND DATA_SALE = :D"), key) > 0)
                continue;
            for (int k = 0; k < 5; ++k) {
                // Shifts the goods by point and day: the first point sells 3, 10, 17, 24 and 31
                // today, and the second sells 31 to 59 yesterday. The name dictionary therefore
                // has to reach id 59.
                const int tradeName = 3 + 7 * (k + 3 * p + back);
                // Whole kopecks keep the prices exact: trade name 3 gives 2611, or 26.11. The
                // distributor's price is four fifths of it, cut down by integer division to 2088,
                // or 20.88.
                const std::int64_t kopecks = 2500 + std::int64_t(tradeName) * 37;
                // Quantities are in thousandths: the five rows sell 1, 2, 0.5, 2 and 1. Each row
                // gets a check number of its own, 100 to 104, and the sale price repeats the
                // retail price.
                kit::fb::execute(tr,
                                 QStringLiteral("INSERT INTO TBL_CHECK_CLOSED (POINT_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE_DISTRIB, "
                                                "PRICE_ROZN, PRICE_SALE, QNT_SALE, NUM_CHECK, DATA_SALE, USER_SALED) "
                                                "VALUES (:P, :T, :F, :PD, :PR, :PR, :Q, :N, :D, 'Кассир 1')"),
                                 {{QStringLiteral("P"), Value(points[p].serverId)},
                                  {QStringLiteral("T"), Value(tradeName)},
                                  {QStringLiteral("F"), Value(1 + tradeName % options.producers)},
                                  {QStringLiteral("PD"), Value(kit::Decimal::fromScaled(kopecks * 4 / 5, 2))},
                                  {QStringLiteral("PR"), Value(kit::Decimal::fromScaled(kopecks, 2))},
                                  {QStringLiteral("Q"), Value(kit::Decimal::fromScaled(k % 3 == 2 ? 500 : 1000 * (1 + k % 2), 3))},
                                  {QStringLiteral("N"), Value(QString::number(100 + k))},
                                  {QStringLiteral("D"), Value(day)}});
            }
        }
}

} // namespace

void FillDemoStockExtras(kit::fb::Database& db, const Options& options)
{
    kit::fb::Transaction tr(db);
    fillStock(tr, options);
    fillAttributes(tr);
    fillProduction(tr);
    fillClosedChecks(tr, options);
    // A single commit covers all four parts, so they become visible to other transactions
    // together.
    tr.commit();
}

} // namespace sample_data
