// Samples of a pharmacy chain: three points with the order documents they sent on the last days
// and their closed checks, the rejected goods the stock check names, and a posted incoming
// document whose stock the demonstration uploads.
#include "sample-data/sample_data.h"

#include "kit/fb/fb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

namespace sample_data {

namespace {

QByteArray cp1251(const QString& text)
{
    QStringEncoder e("windows-1251");
    return e.encode(text);
}

// Creates the folders on the way and replaces an existing file. The result of mkpath is not
// needed, because opening fails when the folder is missing. A null `error` is allowed.
bool writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// The ampersand must go first: otherwise the "&" of a fresh "&lt;" would be escaped again into
// "&amp;lt;". Quotes stay as they are, so the result suits element text, not attribute values.
QString xmlText(const QString& text)
{
    QString t = text;
    return t.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;")).replace(u'>', QStringLiteral("&gt;"));
}

// The goods of the demonstration stock: stock line k holds trade name 7k+1 of producer k+1.
// The goods of the k-th stock line: names the demonstration's dictionaries hold (an id the tool
// leaves out of them is passed over), so that the stock shows every name.
int keptId(int k, int step, int first, const Options& options)
{
    const int every = options.namesLeftOutEvery;
    int id = first;
    // `n` counts only the ids that are kept, while `id` advances on every pass. With every = 10,
    // step 7 and first 1 the candidates run 1, 8, 15, 22, 29, 36, 43, 50, 57; 50 is passed over,
    // so k = 7 gives 57.
    for (int n = 0;; id += step) {
        if (every > 0 && id % every == 0)
            continue;
        if (n++ == k)
            return id;
    }
}
// The plain 7k+1 and k+1 hold only until the first id left out. The rejected list and the database
// stock both take their goods from this function and stockProducer, which is what keeps the two in
// agreement.
int stockTradeName(int k, const Options& options) { return keptId(k, 7, 1, options); }
int stockProducer(int k, const Options& options) { return keptId(k, 1, 1, options); }
// The indexes in RejectedStock count from 0 and must stay below this number, or the rejected list
// would name goods that FillChainDemo never puts in stock.
constexpr int StockLines = 12;
// Stock lines whose goods belong to rejected batches.
constexpr int RejectedStock[] = {2, 5, 9};

}  // namespace

// The server ids tie the samples together: they name the folders of orders and checks, and
// FillChainDemo stores them as SERVER_POINT_ID. The position in the list matters too, since it
// drives the choice of goods, the number of orders and the sending minute.
QList<ChainPoint> ChainPoints()
{
    return {{9001, QStringLiteral("Аптека на Садовой")},
            {9002, QStringLiteral("Аптека у вокзала")},
            {9003, QStringLiteral("Аптека в Заречье")}};
}

// Everything is computed from the options by fixed arithmetic, so the same options and date give
// the same sample files. The lists of distributors, trade names and producers must not be empty,
// because their sizes are used as divisors. The first failed write ends the run and leaves the
// files already written in place.
bool WriteChainSamples(const QString& dir, const Options& options, QString* error)
{
    const std::vector<Distributor> distributors = MakeDistributors(options);
    const std::vector<NamedId> trade = MakeTradeNames(options);
    const std::vector<NamedId> producers = MakeProducers(options);
    const QList<ChainPoint> points = ChainPoints();
    // The number runs on across points and days and is never reset, so each order has its own. The
    // three points make 4, 5 and 4 orders, which gives 70001 to 70013.
    int orderNumber = 70001;
    for (int p = 0; p < points.size(); ++p) {
        for (int back = 0; back < 3; ++back) {
            const QDate day = options.today.addDays(-back);
            // One or two orders a day, each to one distributor, a few lines each.
            for (int o = 0; o < 1 + (p + back) % 2; ++o, ++orderNumber) {
                // Adding `o` sends the two orders of one day to neighbouring distributors in the
                // list.
                const Distributor& d = distributors[size_t((p + o + back) % int(distributors.size()))];
                QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n<ZAKAZ_%1 POINT_ID=\"%2\" "
                                             "DISTRIB_ID=\"%3\" ZAKAZ_ID=\"%1\">\r\n")
                                  .arg(orderNumber)
                                  .arg(points[p].serverId)
                                  .arg(d.serverId);
                // Three to six lines: order 70001 leaves a remainder of 1 and gets four.
                for (int k = 1; k <= 3 + (orderNumber % 4); ++k) {
                    const NamedId& t = trade[size_t((orderNumber * 13 + k * 31) % int(trade.size()))];
                    // The producer depends only on the trade name's id, so the same goods have the
                    // same producer in every order.
                    const NamedId& f = producers[size_t((t.id * 7) % int(producers.size()))];
                    // Prices run from 35.00 to 375.30. Trade name 84 leaves a remainder of 1,
                    // which gives 3915 and is written as "39,15".
                    const int kopecks = 3500 + (t.id % 83) * 415;
                    // The kopecks are padded to two digits, so 6405 becomes "64,05" and not
                    // "64,5". The code and both names go in with one call, so a percent sign
                    // followed by a digit in one of them is not taken for a marker.
                    xml += QStringLiteral("  <Line_%1>\r\n    <ZAKAZ_ID>0</ZAKAZ_ID>\r\n    <TOVAR_ID>%2</TOVAR_ID>\r\n"
                                          "    <FABR_ID>%3</FABR_ID>\r\n    <COUNT_ZAKAZ>%4</COUNT_ZAKAZ>\r\n"
                                          "    <PRICE_ZAKAZ>%5,%6</PRICE_ZAKAZ>\r\n    <CODE_DISTRIB>%7-%2</CODE_DISTRIB>\r\n"
                                          "    <TRADE_NAME>%8</TRADE_NAME>\r\n    <FABR_NAME>%9</FABR_NAME>\r\n")
                               .arg(k)
                               .arg(t.id)
                               .arg(f.id)
                               .arg(1 + (t.id + k) % 5)
                               .arg(kopecks / 100)
                               .arg(kopecks % 100, 2, 10, QLatin1Char('0'))
                               .arg(d.code, xmlText(t.name), xmlText(f.name));
                    // The literal 1 before the marker makes the hour 10 for the first order of the
                    // day and 11 for the second; the minute is 10, 17 or 24 by point.
                    xml += QStringLiteral("    <DISTRIB_CODE>%1</DISTRIB_CODE>\r\n    <DATA_TIME_SEND>%2 1%3:%4:00</DATA_TIME_SEND>\r\n"
                                          "  </Line_%5>\r\n")
                               .arg(d.code, day.toString(QStringLiteral("dd.MM.yyyy")))
                               .arg(o)
                               .arg(10 + p * 7, 2, 10, QLatin1Char('0'))
                               .arg(k);
                }
                xml += QStringLiteral("</ZAKAZ_%1>\r\n").arg(orderNumber);
                const QString path = QDir(dir).filePath(QStringLiteral("orders/%1/%2/%3.xml")
                                                            .arg(points[p].serverId)
                                                            .arg(day.toString(Qt::ISODate))
                                                            .arg(orderNumber));
                // The bytes must be Windows-1251, as the XML declaration above says.
                if (!writeFile(path, cp1251(xml), error))
                    return false;
            }
            // Closed checks of the day: money times 100, quantities times 1000.
            QString checks = QStringLiteral("POINT_ID\tTRADE_NAME_ID\tFABR_NAME_ID\tPRICE_DISTRIB\tPRICE_ROZN\tPRICE_SALE\t"
                                            "QNT_SALE\tNUM_CHECK\tDATA_PRIHOD\tDISTRIB_ID\tDATA_SALE\tUNQ\tARTIKUL\tSERIES\t"
                                            "EAN13\tGDATE\tUSER_SALED\r\n");
            // Eight rows make four checks, 100 to 103, of two rows each, because the check number
            // is 100 + k / 2.
            for (int k = 0; k < 8; ++k) {
                const NamedId& t = trade[size_t((p * 101 + back * 17 + k * 7) % int(trade.size()))];
                const int distrib = 3000 + (t.id % 59) * 230;
                // Retail is a quarter above the distributor's price, rounded down: 3230 gives
                // 4037.
                const int rozn = distrib * 5 / 4;
                // Rows 0, 3 and 6 are sold a twentieth cheaper: 4037 becomes 3836. Rows 3 and 7
                // sell half a unit, written as 500; of the others, odd rows sell two units and
                // even rows one. The row is built in two pieces, and this one ends with a tab
                // because the columns go on in the next.
                checks += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\t%9\t")
                              .arg(points[p].serverId)
                              .arg(t.id)
                              .arg(1 + t.id % options.producers)
                              .arg(distrib)
                              .arg(rozn)
                              .arg(rozn - (k % 3 == 0 ? rozn / 20 : 0))
                              .arg(k % 4 == 3 ? 500 : 1000 * (1 + k % 2))
                              .arg(100 + k / 2)
                              .arg(day.addDays(-20).toString(QStringLiteral("dd.MM.yyyy")));
                // The UNQ column joins point, day and row number, so it does not repeat across the
                // files. The two tabs after the series leave the EAN13 column empty; dropping one
                // would shift the columns behind it.
                checks += QStringLiteral("%1\t%2\t%3-%4-%5\t%6\tS%7\t\t%8\t%9\r\n")
                              .arg(distributors[size_t(k % int(distributors.size()))].serverId)
                              .arg(day.toString(QStringLiteral("dd.MM.yyyy")))
                              .arg(points[p].serverId)
                              .arg(day.toString(QStringLiteral("yyyyMMdd")))
                              .arg(k)
                              .arg(1000 + t.id)
                              .arg(t.id % 1000)
                              .arg(day.addYears(2).toString(QStringLiteral("dd.MM.yyyy")))
                              .arg(k % 2 ? QStringLiteral("Кассир 1") : QStringLiteral("Кассир 2"));
            }
            // The day in this file name is written dd.MM.yyyy, unlike the ISO form of the order
            // folders.
            const QString path = QDir(dir).filePath(QStringLiteral("closedchecks/%1/%2.txt")
                                                        .arg(points[p].serverId)
                                                        .arg(day.toString(QStringLiteral("dd.MM.yyyy"))));
            if (!writeFile(path, cp1251(checks), error))
                return false;
        }
    }
    // One line per rejected stock index. With no ids left out, index 2 gives "15|3|502|802".
    QByteArray rejected;
    for (const int k : RejectedStock)
        rejected += QByteArray::number(stockTradeName(k, options)) + '|' + QByteArray::number(stockProducer(k, options)) + '|'
                    + QByteArray::number(500 + k) + '|' + QByteArray::number(800 + k) + "\r\n";
    if (!writeFile(QDir(dir).filePath(QStringLiteral("rejected_stock.txt")), rejected, error))
        return false;

    // Appending keeps the routes already in the file, so whatever writes routes.txt from scratch
    // has to run before this. The folder exists by now, since writeFile made it for the files
    // above.
    QFile routes(QDir(dir).filePath(QStringLiteral("routes.txt")));
    if (!routes.open(QIODevice::Append)) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(routes.fileName());
        return false;
    }
    // The last words of these lines name what was written above: the folders "orders" and
    // "closedchecks" and the file rejected_stock.txt. Rename them in both places together.
    routes.write("\n# The chain: orders of the points, the order to the office, stock and goods lists, closed checks.\n"
                 "/client_scripts/version12/zakazes_load.php        *  200  pointorders   orders\n"
                 "/client_scripts/version12/docs.php                set_doc  200  officeorder\n"
                 "/client_scripts/version10/vla_save_ostatki_list.php  *  200  text  ok\n"
                 "/client_scripts/version10/vla_save_sales_list.php    *  200  text  Список товаров принят.\n"
                 "/client_scripts/version10/get_brak_in_point.php      *  200  brakinpoint  rejected_stock.txt\n"
                 "/client_scripts/version12/load_sales_by_point.php *  200  text\n"
                 "/client_scripts/version12/get_sales_by_point.php  *  200  closedchecks  closedchecks\n");
    return true;
}

// Can be run again on the same database: points and stock are each looked up first and added only
// when missing. All of it goes through one transaction, committed at the end.
void FillChainDemo(kit::fb::Database& db, const Options& options)
{
    kit::fb::Transaction tr(db);
    // There is no null check here, so each query passed in must yield a value; COUNT and COALESCE
    // do.
    const auto scalar = [&tr](const QString& sql) { return kit::fb::queryValue(tr, sql).asInt64(); };
    for (const ChainPoint& p : ChainPoints()) {
        // A point is recognised by its server id alone, and an existing row keeps its name and
        // flags.
        if (scalar(QStringLiteral("SELECT COUNT(*) FROM TBL_TORG_POINTS WHERE SERVER_POINT_ID = %1").arg(p.serverId)) > 0)
            continue;
        kit::fb::execute(tr,
                         QStringLiteral("INSERT INTO TBL_TORG_POINTS (NAME_POINT, VISIBLE_POINT, ACTIVE_POINT, "
                                        "SERVER_POINT_ID, LOAD_ZAKAZES) VALUES (:NAME, 1, 1, :SERVER, 1)"),
                         {{QStringLiteral("NAME"), kit::fb::Value(p.name)},
                          {QStringLiteral("SERVER"), kit::fb::Value(p.serverId)}});
    }
    // The stock: one posted incoming document of the pharmacy's own point, made once.
    if (scalar(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES")) == 0) {
        // Any line in the table, from whatever document, keeps this stock from being made, so it
        // has to come before FillAssortmentTrade, which fills the same table. MIN over no rows is
        // null, hence the fallback to point 1.
        const qint64 point = scalar(QStringLiteral("SELECT COALESCE(MIN(ID), 1) FROM TBL_TORG_POINTS WHERE DEFAULT_STORAGE = 1"));
        kit::fb::Statement insertDoc(tr, QStringLiteral(
            "INSERT INTO TBL_PRIHOD_DOC (NUM_DOC, DATA_DOC, STATUS, STATUS_NAKLAD, POINT_ID) "
            "VALUES ('Д-1', :DAY, 1, 3, :POINT) RETURNING ID"));
        insertDoc.set(u"DAY", kit::fb::Value(options.today.addDays(-14))).set(u"POINT", kit::fb::Value(point));
        insertDoc.execute();
        // The lines below need the id the database gave the new document.
        const qint64 doc = insertDoc.out(0).asInt64();
        kit::fb::Statement line(tr, QStringLiteral(
            "INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, PRICE_DISTR, PRICE_ROZN, "
            "SERIES_TOVAR, GDATE) VALUES (:DOC, :T, :F, :Q, :P, :R, :S, :G)"));
        for (int k = 0; k < StockLines; ++k) {
            const std::int64_t kopecks = 4000 + std::int64_t(k) * 1375;
            // One statement serves all twelve lines, with every parameter set again on each pass.
            // Quantities cycle through 2 to 6, and expiry dates lie 6 to 17 months ahead.
            line.set(u"DOC", kit::fb::Value(doc))
                .set(u"T", kit::fb::Value(stockTradeName(k, options)))
                .set(u"F", kit::fb::Value(stockProducer(k, options)))
                .set(u"Q", kit::fb::Value(kit::Decimal::fromScaled(2 + k % 5, 0)))
                .set(u"P", kit::fb::Value(kit::Decimal::fromScaled(kopecks, 2)))
                .set(u"R", kit::fb::Value(kit::Decimal::fromScaled(kopecks * 5 / 4, 2)))
                .set(u"S", kit::fb::Value(QStringLiteral("С%1").arg(1000 + k)))
                .set(u"G", kit::fb::Value(options.today.addMonths(6 + k)));
            line.execute();
        }
    }
    tr.commit();
}

}  // namespace sample_data
