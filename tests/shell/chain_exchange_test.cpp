// The exchanges of a pharmacy chain against the simulator and a real database: orders of the
// chain's points, the order to the office, the stock and goods uploads with their answers, the
// closed checks and the stock check of the full update.
#include "exchange/transport_fixture.h"

#include "../db/db_fixture.h"

#include "kit/xml/xml_parser.h"
#include "shell/FullUpdateLauncher.h"
#include "core/SettingsStore.h"
#include "exchange/ChainExchange.h"
#include "exchange/UDataConnect.h"
#include "backoffice/InvoiceDocument.h"
#include "backoffice/StockDocuments.h"
#include "backoffice/program_stock.h"
#include "kit/fb/fb.h"
#include "kit/ui/prompt.h"
#include "kit/zip/zip_archive.h"
#include "platform-sim/chain_routes.h"
#include "sample-data/sample_data.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>

using kit::fb::Value;
using platform_sim::Reply;

namespace {

// Decodes narrow literals as UTF-8. The Cyrillic texts compared in the tests need it: fromLatin1
// would turn each Cyrillic letter into two wrong characters.
QString u(const char* s) { return QString::fromUtf8(s); }

// The connection's clock, handed over through env.now. Because it stands still, output such as
// "DateExport=10.03.2026 14:30:05" or the 2026-03-10 of an uploaded goods row can be compared
// exactly.
const QDateTime Now(QDate(2026, 3, 10), QTime(14, 30, 5));
// Prefix of the stock upload, rejected-stock and goods upload scripts. The other scripts live
// under version12 and are written out in full.
const QString Version10 = QStringLiteral("/client_scripts/version10/");
// The code of the program's own point, which goes into the request parameters. It differs on
// purpose from the 707 of point 7, which goes into the uploaded rows, so a mix-up of the two
// shows.
const QString PointCode = QStringLiteral("1001");

// A settings store that keeps nothing and answers the defaults.
class NullStore : public ISettingsStore {
public:
    // Whatever is asked, the caller's default comes back, so a launcher built on this store
    // doesn't depend on settings of the machine.
    QString getParam(const QString&, const QString&, const QString& def, bool, bool) override { return def; }
    void saveParam(const QString&, const QString&, const QString&, bool) override {}
};

// An order document as a chain's point sends it: the given ZAKAZ_ID attribute and lines of
// (goods id, quantity).
QByteArray orderDocument(const QByteArray& orderId, const QList<std::pair<int, QByteArray>>& lines,
                         const QByteArray& point = "707")
{
    // The id goes into the attribute as given, unescaped and unchecked, which lets a test send "0"
    // or text that is no number. 505 and 707 are server-side codes: SetUp ties them to distributor
    // 5 and point 7, and the stored rows must carry those local ids instead.
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<ZAKAZ_1 POINT_ID=\"" + point
                     + "\" DISTRIB_ID=\"505\" ZAKAZ_ID=\"" + orderId + "\">\r\n";
    int k = 0;
    for (const auto& [tovar, count] : lines) {
        // Counted before use, so the elements are named Line_1, Line_2 and so on.
        const QByteArray n = QByteArray::number(++k);
        doc += "  <Line_" + n + "><TOVAR_ID>" + QByteArray::number(tovar) + "</TOVAR_ID><FABR_ID>201</FABR_ID>"
               "<COUNT_ZAKAZ>" + count + "</COUNT_ZAKAZ><PRICE_ZAKAZ>10,50</PRICE_ZAKAZ>"
               "<TRADE_NAME>Name</TRADE_NAME></Line_" + n + ">\r\n";
    }
    return doc + "</ZAKAZ_1>\r\n";
}

}  // namespace

// Gives each test its own copy of the full database, a simulator in place of the servers and a
// TmdConnect wired to both. What the connection reports lands in `statuses` and `protocol`. The
// helpers write and read in transactions of their own, so a test sees only what the code under
// test has committed.
class ChainExchange : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        settings.httpTimeoutMs = 3000;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The file is named after the running test, so tests of this fixture don't share a
        // database.
        path = dbtest::tempDir().filePath(QStringLiteral("chain_") + QString::fromLatin1(info->name())
                                          + QStringLiteral(".fdb"));
        // QFile::copy refuses to overwrite, so a file left by an earlier run would fail the
        // assertion on the next line.
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), path));
        // QFile::copy carries over the permissions of the source. Should the template be
        // read-only, the copy would be too, so write access is set before attaching.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        db.attach({path});
        // Local ids and server codes are kept apart, 5 against 505 and 7 against 707, so an
        // expected value tells which of the two the code used.
        exec("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) VALUES (5, 'D5', 'Альфа', 505)");
        exec("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, SERVER_POINT_ID) VALUES (7, 'Садовая', 707)");
        // A point with no server code: the stock upload has to send 0 for it.
        exec("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, SERVER_POINT_ID) VALUES (8, 'Без кода', NULL)");

        // Every address leads to the simulator, and so does the answer of get_host.php below, so a
        // host lookup also ends there.
        addr.lookupServer = sim.hostPort();
        addr.defaultHost = sim.hostPort();
        addr.webHost = sim.hostPort();
        addr.userCode = QStringLiteral("7001");
        // Seen again as CompID=42 in the queries of the stock and goods uploads.
        addr.installationKey = 42;
        sim.route(QStringLiteral("/get_host.php"), Reply::text(sim.hostPort()));
        sim.route(QStringLiteral("/get_price.php"), Reply::text(QStringLiteral("TestConnect")));

        ConnectEnvironment env;
        // Returns the member at the time of the call, so a test that changes `addr` later affects
        // the next call without building a new connection.
        env.addressing = [this] { return addr; };
        env.db = &db;
        env.now = [] { return Now; };
        env.pointCode = [] { return PointCode; };
        env.userName = [] { return u("Иванова"); };
        env.status = [this](const QString& text) { statuses << text; };
        // Keeps each report as "kind:text". In the sequences checked below, 0 opens a protocol row
        // with its title, 3 is a step, 2 with a text is a failure and 1 closes the row, which
        // gives "1:" when the text is empty.
        env.progress = [this](int kind, const QString& text) { protocol << QStringLiteral("%1:%2").arg(kind).arg(text); };
        // Built last: the environment holds a pointer to `db` and callbacks that use this
        // fixture's members, so all of them have to be ready before it and outlive it.
        connect = std::make_unique<TmdConnect>(env);
    }
    void TearDown() override
    {
        // The connection goes first because it holds a pointer to the database, and the base class
        // comes last because the simulator belongs to it.
        connect.reset();
        db.detach();
        TransportTest::TearDown();
    }

    void exec(const char* sql, const kit::fb::Params& params = {}) { exec(QString::fromUtf8(sql), params); }
    // Commits at once; the connection works in other transactions and would not see uncommitted
    // rows.
    void exec(const QString& sql, const kit::fb::Params& params = {})
    {
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, sql, params);
        tr.commit();
    }
    // Starts a new transaction for each query, so it sees everything committed up to that moment
    // and never an older snapshot.
    Value value(const QString& sql)
    {
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        return kit::fb::queryValue(tr, sql);
    }
    // Reads any single whole number, not only COUNT(*): the full update test reads a BRAK_ID
    // through it.
    qint64 count(const QString& sql) { return value(sql).asInt64(); }
    // Rows "A|B|..." of a query, for comparing whole tables.
    QStringList rows(const QString& sql)
    {
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        kit::fb::Statement st(tr, sql);
        auto ds = st.open();
        QStringList out;
        while (ds->next()) {
            // NULL becomes "-" while an empty string stays empty, so the two can be told apart:
            // "2026-03-10||-" is an empty USER_SALED followed by a NULL NUM_CHECK.
            QStringList f;
            for (int i = 0; i < ds->fieldCount(); ++i)
                f << (ds->field(i).isNull() ? QStringLiteral("-") : ds->field(i).asString());
            out << f.join(u'|');
        }
        return out;
    }
    // Copies the journal entries whose path matches exactly, in the order they arrived. The
    // parameter hides the member `path`, which is the database file.
    QList<platform_sim::RecordedRequest> requests(const QString& path) const
    {
        QList<platform_sim::RecordedRequest> out;
        for (const auto& r : sim.journal())
            if (r.path == path)
                out << r;
        return out;
    }
    // A line typed into the invoice `doc` (a key of stockDocuments()) in the invoice window: a
    // posted invoice is taken back, the line added and the invoice posted again; a saved one is
    // saved again. A quantity of 0 is a line received (1) and then sold out at the register.
    // Returns the line's id.
    qint64 stockLine(int doc, int tradeNameId, int fabrNameId, const char* qnt, const char* priceDistr = "1.00",
                     const QString& series = QString(), const QDate& gdate = QDate())
    {
        const kit::Decimal q = kit::Decimal::parseOrZero(QString::fromLatin1(qnt));
        backoffice::InvoiceDocument invoice(db, {});
        // `docs` is filled by stockDocuments(), which must have run before: at() throws for a key
        // that isn't there.
        invoice.Open(docs.at(doc));
        // Remembered before TakeBack() changes it; after the line is added, this decides between
        // Post() and Save(), so the invoice ends in the state it was found in.
        const bool posted = invoice.state() == backoffice::StatePosted;
        if (posted) {
            EXPECT_TRUE(invoice.TakeBack());
        }
        const int row = invoice.AddLine(tradeNameId);
        kit::fb::MemTable& t = invoice.lines();
        t.setValue(row, QStringLiteral("FABR_NAME_ID"), fabrNameId);
        // A line cannot stand for sold-out stock by being received with 0, so "0" is received as 1
        // here and sold again further down.
        t.setValue(row, QStringLiteral("QNT"), q.isZero() ? kit::Decimal::fromInt(1) : q);
        t.setValue(row, QStringLiteral("PRICE_DISTR"), kit::Decimal::parseOrZero(QString::fromLatin1(priceDistr)));
        t.setValue(row, QStringLiteral("PRICE_ROZN"), kit::Decimal::fromInt(2));
        // Series and expiry date are set only when given. A line without a date stays empty in the
        // database, which the stock upload has to write as 1899-12-30.
        if (!series.isEmpty())
            t.setValue(row, QStringLiteral("SERIES_TOVAR"), series);
        if (gdate.isValid())
            t.setValue(row, QStringLiteral("GDATE"), gdate);
        invoice.PostLine(row);
        // Read after PostLine(). Tests use this id to find the line again in uploaded rows, in
        // server answers and in the marks table.
        const qint64 id = t.value(row, QStringLiteral("ID")).asInt64();
        if (posted)
            invoice.Post();
        else
            invoice.Save();
        // Comes after the invoice is posted again, since the register sells from posted stock.
        // Selling 1 of the 1 received leaves a posted line with nothing remaining.
        if (q.isZero()) {
            stocktest::SaleEntry sale;
            sale.storage = invoice.header(QStringLiteral("STORAGE_ID")).asInt();
            sale.picks.push_back({id, kit::Decimal::fromInt(1), kit::Decimal::fromInt(2)});
            stocktest::ProgramStock(db).sell(sale);
        }
        return id;
    }
    // Invoices typed in the invoice window: 1 of point 7 from distributor 5 and 2 of the point
    // without a code and no distributor, posted; 3 of point 7 saved, not posted.
    void stockDocuments()
    {
        exec("EXECUTE BLOCK AS DECLARE X BIGINT; BEGIN X = GEN_ID(GEN_MAX_ID_FROM_SERVER, 100000); END");
        // Makes one invoice from scratch: Open(0) starts a new document, and a `distrib` of 0
        // leaves DISTRIB_ID untouched, which gives the invoice without a distributor.
        const auto make = [this](int storage, const QDate& day, int distrib, bool posted) {
            backoffice::InvoiceDocument invoice(db, {});
            invoice.Open(0);
            invoice.EditHeader(QStringLiteral("DATA_DOC"), day);
            invoice.EditHeader(QStringLiteral("STORAGE_ID"), storage);
            if (distrib)
                invoice.EditHeader(QStringLiteral("DISTRIB_ID"), distrib);
            if (posted)
                invoice.Post();
            else
                invoice.Save();
            return invoice.id();
        };
        // The keys 1 to 3 are names used by the tests, not database ids. The three dates differ,
        // so the last field of an uploaded stock row shows which invoice it came from.
        docs[1] = make(7, QDate(2026, 3, 1), 5, true);
        docs[2] = make(8, QDate(2026, 3, 3), 0, true);
        docs[3] = make(7, QDate(2026, 3, 2), 5, false);
    }
    // The server's goods mapping read by the program: (trade, producer) of the invoices onto
    // (trade, producer) of the reference catalogue.
    void mapGoods(const QList<std::array<int, 4>>& pairs)
    {
        // Each entry is {own trade, own producer, reference trade, reference producer}. The
        // reference pair comes first in the XML, hence %3 and %4 before %1 and %2: {103, 203, 900,
        // 901} gives TRADE_NAME_ID 900 and ORIGINAL_TRADE_NAME_ID 103.
        QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?><root>");
        for (const auto& p : pairs)
            xml += QStringLiteral("<item><TRADE_NAME_ID>%3</TRADE_NAME_ID><FABR_NAME_ID>%4</FABR_NAME_ID>"
                                  "<ORIGINAL_TRADE_NAME_ID>%1</ORIGINAL_TRADE_NAME_ID>"
                                  "<ORIGINAL_FABR_NAME_ID>%2</ORIGINAL_FABR_NAME_ID></item>")
                       .arg(p[0])
                       .arg(p[1])
                       .arg(p[2])
                       .arg(p[3]);
        sim.route(QStringLiteral("/client_scripts/version12/load_sales_by_point.php"), Reply::xml(xml + QStringLiteral("</root>")));
        // A failed ASSERT leaves only this helper, not the calling test, which would go on and
        // report further failures.
        ASSERT_TRUE(connect->LoadSalesMapping(1001, QStringLiteral("2026-03-01")));
        // Drops the mapping request just made, so a test that counts requests to the same script
        // sees only its own.
        sim.clearJournal();
    }

    // Key used by the tests (1, 2, 3) to the id of the invoice in the database.
    std::map<int, int> docs;
    QString path;
    kit::fb::Database db;
    ServerAddressSettings addr;
    // Declared after `db` and `addr`, so it is destroyed before them even if TearDown() didn't
    // reset it.
    std::unique_ptr<TmdConnect> connect;
    // The texts given to env.status, in order of arrival.
    QStringList statuses;
    // The reports given to env.progress as "kind:text". Nothing clears it between calls, so a test
    // that looks at a single check has to clear it first.
    QStringList protocol;
};

// --- orders of the chain's points ---------------------------------------------------------------

TEST_F(ChainExchange, OrdersOfAPointAreFetchedOnceAndOnlyGoodDocumentsCount)
{
    // Order 4001 is stored with goods 999, while the server's document for it holds 101. If it
    // were fetched again, the final table would show that.
    exec("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, TOVAR_ID, COUNT_ZAKAZ) VALUES (4001, 999, 9)");
    // A row of the current order, which has ZAKAZ_ID 0. It must still be alone there after a
    // document with id "0" has been offered.
    exec("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, TOVAR_ID, COUNT_ZAKAZ) VALUES (0, 998, 1)");
    QTemporaryDir data;
    // The simulator's "pointorders" route, set up below, serves documents from this tree of point
    // code and day.
    const QString day = data.filePath(QStringLiteral("orders/707/2026-03-09"));
    ASSERT_TRUE(QDir().mkpath(day));
    // An ASSERT inside a lambda returns from the lambda only. The file is flushed and closed when
    // `f` goes out of scope.
    const auto write = [&day](const QString& name, const QByteArray& bytes) {
        QFile f(day + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(QStringLiteral("4001.xml"), orderDocument("4001", {{101, "1"}}));   // already stored
    write(QStringLiteral("4002.xml"), orderDocument("4002", {{102, "2"}, {103, "3"}}));
    write(QStringLiteral("4003.xml"), QByteArray(99, ' '));                   // too short to be an order
    write(QStringLiteral("4004.xml"), orderDocument("0", {{104, "1"}}));      // would join the current order
    // The attribute starts with a digit but is not a number as a whole, so reading only its
    // leading digits would not be enough to turn it down.
    write(QStringLiteral("4005.xml"), orderDocument("0 or 1=1", {{105, "1"}}));
    QFile routes(data.filePath(QStringLiteral("routes.txt")));
    ASSERT_TRUE(routes.open(QIODevice::WriteOnly));
    routes.write("/client_scripts/version12/zakazes_load.php * 200 pointorders orders\n");
    // Closed before loadRoutes() reads it; until then the written bytes may still sit in the
    // buffer.
    routes.close();
    QString error;
    ASSERT_TRUE(sim.loadRoutes(data.path(), &error)) << error.toStdString();
    // A line that is not a number among the listed orders.
    sim.route(QStringLiteral("/client_scripts/version12/zakazes_load.php"), QStringLiteral("zakaz_list_on_date"),
              Reply::text(QStringLiteral("4001\r\nabc\r\n4002\r\n4003\r\n4004\r\n4005\r\n")));

    // The result counts stored orders, not listed ones. Of the listed lines "abc" is no number,
    // 4001 is there already, 4003 is too short, and 4004 and 4005 carry unusable ids, which leaves
    // 4002.
    EXPECT_EQ(connect->LoadPointOrdersOfDay(707, QDate(2026, 3, 9)), 1);

    QStringList fetched;
    // The list and the single orders come from the same script and are told apart by the
    // operation; both must name the day and the point.
    for (const auto& r : requests(QStringLiteral("/client_scripts/version12/zakazes_load.php"))) {
        if (r.operation() == QLatin1String("zakaz_load"))
            fetched << r.queryValue(QStringLiteral("zakaz_id"));
        EXPECT_EQ(r.queryValue(QStringLiteral("data_zakazes")), QStringLiteral("2026-03-09"));
        EXPECT_EQ(r.queryValue(QStringLiteral("PointID")), QStringLiteral("707"));
    }
    // 4003 to 4005 are requested as well, because a document can be judged only once it has
    // arrived. 4001 is skipped before any request for it.
    EXPECT_EQ(fetched, (QStringList{"4002", "4003", "4004", "4005"}));
    // Shows the translation of codes: the document says 505 and 707, the rows hold 5 and 7 and the
    // point's name. The two rows that were there before are unchanged.
    EXPECT_EQ(rows(QStringLiteral("SELECT ZAKAZ_ID, TOVAR_ID, COUNT_ZAKAZ, DISTRIB_ID, POINT_ID, NAME_POINT "
                                  "FROM TBL_ZAKAZ_TOVARS ORDER BY ZAKAZ_ID, TOVAR_ID")),
              (QStringList{u("0|998|1|-|-|-"), u("4001|999|9|-|-|-"), u("4002|102|2|5|7|Садовая"),
                           u("4002|103|3|5|7|Садовая")}));
    // value(0) gives an empty string for an empty list, so a missing status fails the comparison
    // instead of crashing.
    EXPECT_EQ(statuses.value(0), u("Проверка заказов на 09.03.2026"));
    EXPECT_TRUE(statuses.contains(u("Загрузка заказа 4002")));
}

TEST_F(ChainExchange, AnOrderWithAFailingLineKeepsItsEarlierRows)
{
    // The stored row has goods 999, which the answer below doesn't contain, so old and new rows
    // can be told apart.
    exec("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, TOVAR_ID, COUNT_ZAKAZ) VALUES (4001, 999, 9)");
    // The second line's quantity does not fit the column.
    sim.route(QStringLiteral("/client_scripts/version12/zakazes_load.php"), QStringLiteral("zakaz_load"),
              Reply::xml(QString::fromLatin1(orderDocument("4001", {{101, "1"}, {102, "99999999999"}}))));
    // Asks for the order directly, without the list and its skipping of stored orders, so a
    // document for an order that already has rows really reaches the writing step.
    EXPECT_FALSE(connect->LoadPointOrder(4001, 707, QDate(2026, 3, 9)));
    EXPECT_EQ(rows(QStringLiteral("SELECT ZAKAZ_ID, TOVAR_ID FROM TBL_ZAKAZ_TOVARS")), QStringList{"4001|999"});
}

// --- the order to the office --------------------------------------------------------------------

TEST_F(ChainExchange, OfficeOrderHasOneItemPerDistinctLineWithADistributor)
{
    // Inserts an order row in which only the order, distributor, goods, point and price vary. The
    // other columns are equal, so rows differ only by what the test passes in.
    const auto line = [this](int orderId, int distrib, int tovar, int point, const char* price) {
        exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, "
                            "COUNT_ZAKAZ, PRICE_ZAKAZ, CODE_DISTRIB, TRADE_NAME, FABR_NAME) "
                            "VALUES (:Z, :D, :T, 201, :P, 2, :PRICE, 'A-1', 'Аспирин', 'Байер')"),
             {{QStringLiteral("Z"), Value(orderId)}, {QStringLiteral("D"), Value(distrib)},
              {QStringLiteral("T"), Value(tovar)}, {QStringLiteral("P"), Value(point)},
              {QStringLiteral("PRICE"), Value(kit::Decimal::parseOrZero(QString::fromLatin1(price)))}});
    };
    line(0, 5, 101, 7, "12.50");
    line(0, 5, 101, 7, "12.50");   // equal in every selected column: sent once
    line(0, 5, 101, 8, "12.50");   // another point: a second Item that looks the same
    line(0, 99, 102, 7, "3.00");   // no distributor row: left out
    line(4001, 5, 103, 7, "1.00"); // another order

    const std::unique_ptr<TECXMLParser> doc = connect->BuildOrderXml(QString(), 0);
    const QByteArray bytes = doc->SaveToBytes();
    EXPECT_TRUE(bytes.contains("encoding=\"Windows-1251\"")) << bytes.left(60).toStdString();
    const TXMLItem* root = doc->RootItem();
    EXPECT_EQ(root->Name(), "Order");
    ASSERT_EQ(root->Count(), 2);
    const TXMLItem* header = root->Items(0);
    // Names and texts are joined in document order, so the comparison also fixes the order of the
    // elements. The texts are held in Windows-1251 and need decoding first.
    QStringList headerTexts;
    for (int i = 0; i < header->Count(); ++i)
        headerTexts << QString::fromLatin1(header->Items(i)->Name()) + u'=' + DecodeCp1251(header->Items(i)->Text());
    EXPECT_EQ(headerTexts, (QStringList{u("DateExport=10.03.2026 14:30:05"), u("Owner=Иванова"),
                                        u("OwnerClientID=1001"), u("Subject=")}));
    const TXMLItem* body = root->Items(1);
    EXPECT_EQ(body->Name(), "Body");
    // Five rows, less one repeat, one unknown distributor and one row of another order, make two
    // items.
    ASSERT_EQ(body->Count(), 2);
    for (int i = 0; i < body->Count(); ++i) {
        const TXMLItem* item = body->Items(i);
        EXPECT_EQ(item->Name(), "Item");
        QStringList texts;
        for (int c = 0; c < item->Count(); ++c)
            texts << QString::fromLatin1(item->Items(c)->Name()) + u'=' + DecodeCp1251(item->Items(c)->Text());
        // The point isn't written, so both items read the same. DistribCode is the D5 of the
        // distributor's own record, not the 'A-1' stored in the order row, and 12.50 is written
        // with a decimal comma and no trailing zero as 12,5.
        EXPECT_EQ(texts, (QStringList{u("TradeNameID=101"), u("ProducerID=201"), u("DistribID=5"), u("DistribCode=D5"),
                                      u("Quantity=2"), u("TradeName=Аспирин"), u("Producer=Байер"), u("Price=12,5")}));
    }
}

TEST_F(ChainExchange, OfficeOrderIsAcceptedOnlyByExactlyOkPlusAndTheOrderStays)
{
    exec("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, COUNT_ZAKAZ, PRICE_ZAKAZ) VALUES (0, 5, 101, 2, 1)");
    // Taken before anything is sent and compared after every case, the accepted one included:
    // sending doesn't empty the current order.
    const QStringList before = rows(QStringLiteral("SELECT ID, ZAKAZ_ID, COUNT_ZAKAZ FROM TBL_ZAKAZ_TOVARS"));
    // Hides the fixture's map of invoices, which this test doesn't use.
    const QString docs = QStringLiteral("/client_scripts/version12/docs.php");
    struct Case {
        QString reply;
        bool accepted;
    };
    // The reply is compared as it stands: with a line break after it, "ok+" counts as a refusal,
    // just like an error text or an empty answer.
    for (const Case& c : {Case{QStringLiteral("ok+"), true}, Case{QStringLiteral("ok+\r\n"), false},
                          Case{QStringLiteral("error"), false}, Case{QString(), false}}) {
        SCOPED_TRACE(c.reply.toStdString());
        // Each case expects exactly one request, so those of the case before have to go.
        sim.clearJournal();
        sim.route(docs, QStringLiteral("set_doc"), Reply::text(c.reply));
        // A new prompt for each case, so its log holds only the messages of that case.
        kit::ui::ScriptedPrompt prompt(true);
        const QByteArray xml = connect->BuildOrderXml(QString(), 0)->SaveToBytes();
        if (c.accepted) {
            connect->SendOrderToOffice(xml);
            ASSERT_EQ(prompt.log().size(), 1);
            EXPECT_EQ(prompt.log()[0].text, MsgOperationDone);
        } else {
            // Caught by hand rather than with EXPECT_THROW so that the message can be checked too.
            // ADD_FAILURE is reached only when the call returns normally.
            try {
                connect->SendOrderToOffice(xml);
                ADD_FAILURE() << "accepted";
            } catch (const ExchangeError& e) {
                EXPECT_EQ(e.message(), MsgOfficeSendFailed);
            }
            EXPECT_TRUE(prompt.log().isEmpty());
        }
        const auto posts = requests(docs);
        ASSERT_EQ(posts.size(), 1);
        EXPECT_EQ(posts[0].queryValue(QStringLiteral("point")), PointCode);
        EXPECT_EQ(posts[0].queryValue(QStringLiteral("doc_type")), QStringLiteral("1"));
        const platform_sim::Part* part = posts[0].part(QStringLiteral("XMLData"));
        // ASSERT rather than EXPECT, since the next checks dereference the pointer.
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->fileName, QStringLiteral("XMLData"));
        // The office gets the very bytes that were passed in, while the stock and goods uploads
        // send theirs zipped.
        EXPECT_EQ(part->bytes, xml);
        EXPECT_EQ(rows(QStringLiteral("SELECT ID, ZAKAZ_ID, COUNT_ZAKAZ FROM TBL_ZAKAZ_TOVARS")), before);
    }
}

// --- stock upload and check -----------------------------------------------------------------------

TEST_F(ChainExchange, StockUploadSendsTheExactListOfPostedStock)
{
    stockDocuments();
    // The series holds the upload's own field separator and a line break. Both must turn into
    // spaces ("Серия 1 Б"), otherwise the row would fall apart into extra fields or lines.
    const qint64 a = stockLine(1, 101, 201, "1.5", "19.99", u("Серия|1\nБ"), QDate(2027, 1, 31));
    // 1.2345 times 1000 is 1234.5 and must be cut to 1234, not rounded to 1235.
    const qint64 b = stockLine(2, 102, 202, "1.2345", "12.34");
    stockLine(1, 103, 203, "0");     // nothing left
    stockLine(3, 104, 204, "5");     // not posted
    sim.route(Version10 + QStringLiteral("vla_save_ostatki_list.php"), Reply::text(QStringLiteral("ok")));

    connect->UploadStock();

    const auto posts = requests(Version10 + QStringLiteral("vla_save_ostatki_list.php"));
    ASSERT_EQ(posts.size(), 1);
    // Compared as an ordered list, so the order of the parameters is fixed as well as their
    // values.
    EXPECT_EQ(posts[0].query, (QList<QPair<QString, QString>>{{"CompID", "42"}, {"zipped", "1"}, {"PointID", PointCode}}));
    const platform_sim::Part* part = posts[0].part(QStringLiteral("OstatokData"));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->fileName, QStringLiteral("OstatokData"));
    // The simulator unpacks the part; the archive must hold exactly one file, whose name is
    // checked next.
    ASSERT_EQ(part->unzipped.size(), 1);
    EXPECT_EQ(part->unzipped[0].name, QStringLiteral("OstatokData.txt"));
    // Money times 100 and quantities times 1000 cut from the exact values (19.99 is 1999, not
    // 1998); the point without a code sends 0; field 10 is always 0; an empty date (a line without
    // an expiry date) is 1899-12-30.
    const QString expected = QStringLiteral("101|201|1999|200|1500|Серия 1 Б|%1||707|0|2027-01-31|2026-03-01\r\n"
                                            "102|202|1234|200|1234||%2||0|0|1899-12-30|2026-03-03\r\n")
                                 .arg(a)
                                 .arg(b);
    // Compared as bytes, which covers the Windows-1251 encoding, the order of the rows and the
    // \r\n after the last one. The 200 in both rows is the retail price of 2 that stockLine() sets
    // on every line.
    EXPECT_EQ(part->unzipped[0].data, EncodeCp1251(expected));
    // The whole sequence is fixed: the title, two steps and an empty closing report. The upload
    // runs under the title of the check against rejected goods.
    EXPECT_EQ(protocol, (QStringList{u("0:Проверка остатков на брак"), u("3:Подготовка данных"),
                                     u("3:Отправка данных"), u("1:")}));
}

// Documents the program makes carry their point only as the receiving point (STORAGE_ID): an
// invoice made in the invoice editor and the receiving invoice of a posted transfer upload the
// point's code, never 0.
TEST_F(ChainExchange, StockUploadSendsThePointOfDocumentsTheProgramMade)
{
    // Makes point 7 the default, so the new invoice below lands there although the test never sets
    // STORAGE_ID.
    exec("UPDATE TBL_TORG_POINTS SET DEFAULT_STORAGE = 1 WHERE ID = 7");
    // The payment type of the transfer made below; posting that transfer has to produce a
    // receiving invoice.
    exec("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM, MAKE_INVOICE) VALUES (71, 'Перемещение', 0, 1)");
    exec("EXECUTE BLOCK AS DECLARE X BIGINT; BEGIN X = GEN_ID(GEN_MAX_ID_FROM_SERVER, 1000); END");
    backoffice::InvoiceDocument doc(db, {});
    doc.Open(0);
    const int row = doc.AddLine(101);
    doc.lines().setValue(row, QStringLiteral("QNT"), kit::Decimal::fromInt(4));
    doc.PostLine(row);
    doc.Post();
    // Hides the fixture method of the same name for the rest of the test.
    const qint64 stockLine = doc.lines().value(row, QStringLiteral("ID")).asInt64();
    // One unit is transferred to point 8 (no platform code): its receiving invoice is point 8's.
    kit::fb::Transaction tr(db);
    const int out = backoffice::CreateOutgoingDocument(tr, 71, 7, 1);
    // The document was created in this transaction, so it has to be committed before
    // OutgoingDocument loads it through the database.
    tr.commit();
    backoffice::OutgoingDocument transfer(db, out);
    transfer.Load();
    // A receiving point is given as its negated id, so -8 means point 8.
    transfer.header.agentId = -8;
    // Takes 1 of the 4 units, so point 7 still has 3 in stock and its line stays in the upload
    // next to that of point 8.
    transfer.AddPicked(stockLine, kit::Decimal::fromInt(1), kit::Decimal::fromInt(2));
    const backoffice::MadeInvoice made = transfer.Post(7, [] { return QStringLiteral("1"); });
    // The invoice id used below has meaning only if an invoice was really made, so the test stops
    // here otherwise.
    ASSERT_EQ(made.kind, backoffice::MadeInvoice::Made);
    backoffice::InvoiceDocument receiving(db, {});
    receiving.Open(made.invoiceId);
    // Only posted stock is uploaded; without this the transferred unit would be missing and one
    // line would come out instead of two.
    receiving.Post();
    sim.route(Version10 + QStringLiteral("vla_save_ostatki_list.php"), Reply::text(QStringLiteral("ok")));

    connect->UploadStock();

    const auto posts = requests(Version10 + QStringLiteral("vla_save_ostatki_list.php"));
    ASSERT_EQ(posts.size(), 1);
    const QStringList lines = DecodeCp1251(posts[0].part(QStringLiteral("OstatokData"))->unzipped[0].data)
                                  .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // Counted from 0, field 6 is the stock line's id and field 8 the point's code.
    EXPECT_EQ(lines[0].split(u'|')[6], QString::number(stockLine));
    EXPECT_EQ(lines[0].split(u'|')[8], QStringLiteral("707"));
    EXPECT_EQ(lines[1].split(u'|')[8], QStringLiteral("0"));   // point 8 has no platform code
    // No document has POINT_ID filled, so the 707 above can't have come from that column and must
    // have been found through STORAGE_ID.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE POINT_ID IS NOT NULL")), 0);
}

TEST_F(ChainExchange, NoStockPostsNothingButClosesItsRow)
{
    stockDocuments();
    // The line exists and is posted but sold out, so the upload has to look at what remains, not
    // at whether there are lines.
    stockLine(1, 103, 203, "0");
    connect->UploadStock();
    EXPECT_EQ(requests(Version10 + QStringLiteral("vla_save_ostatki_list.php")).size(), 0);
    EXPECT_EQ(protocol.first(), u("0:Проверка остатков на брак"));
    // The row is closed even though nothing was sent; otherwise the protocol would show an
    // operation still running.
    EXPECT_EQ(protocol.last(), u("1:"));
}

TEST_F(ChainExchange, StockCheckReplacesTheMarksOnlyWithAWholeReadableAnswer)
{
    stockDocuments();
    const qint64 a = stockLine(1, 101, 201, "1");
    const qint64 b = stockLine(1, 102, 202, "1");
    const QString check = Version10 + QStringLiteral("get_brak_in_point.php");
    // The state every case starts from and the one an unusable answer must leave alone: line b
    // marked with 55.
    const QString oldMarks = QStringLiteral("%1|55").arg(b);
    // Builds one rejected item. The default registry value "x" is no number and must be stored as
    // 0, as the first case expects, while "9" is stored as 9.
    const auto item = [](qint64 code, const char* brak, const char* reg = "x") {
        return QStringLiteral("<item><Code>%1</Code><Trade_Name_Id>101</Trade_Name_Id><Fabr_Name_Id>201</Fabr_Name_Id>"
                              "<Luc_Code>%3</Luc_Code><Brak_Code>%2</Brak_Code></item>")
            .arg(code)
            .arg(QLatin1String(brak))
            .arg(QLatin1String(reg));
    };
    const QString head = QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?><root>");
    // One answer of the server with the two tables expected after it. `failedRow` tells whether
    // the protocol must contain a failure.
    struct Case {
        const char* name;
        Reply reply;
        QStringList marks;       // ID|BRAK_ID of the marked stock lines afterwards
        QStringList invoiceRows; // INVOICE_LINE_ID|BRAK_ID|REG_ID of TBL_BRAK_INVOICE
        bool failedRow;
    };
    // Two answers without marks are treated differently: ten bytes are too short to be an answer
    // and keep the old marks without a failure, while a readable document with no items means that
    // nothing is rejected and clears them.
    const Case cases[] = {
        {"new marks", Reply::xml(head + item(a, "77") + QStringLiteral("</root>")), {QStringLiteral("%1|77").arg(a)},
         {QStringLiteral("%1|77|0").arg(a)}, false},
        {"ten bytes", Reply::ofSize(10), {oldMarks}, {QStringLiteral("%1|55|9").arg(b)}, false},
        {"no children", Reply::xml(head + QStringLiteral("</root>")), {}, {}, false},
        {"failed request", Reply::httpError(500), {oldMarks}, {QStringLiteral("%1|55|9").arg(b)}, true},
        // The second mark does not fit the column: nothing of the answer is written.
        {"failing write", Reply::xml(head + item(a, "77") + item(b, "99999999999") + QStringLiteral("</root>")),
         {oldMarks}, {QStringLiteral("%1|55|9").arg(b)}, true},
    };
    for (const Case& c : cases) {
        // Names the case in every failure message below, as the checks are the same for all of
        // them.
        SCOPED_TRACE(c.name);
        // The marks of the check before: b rejected (55, registry 9).
        sim.route(check, Reply::xml(head + item(b, "55", "9") + QStringLiteral("</root>")));
        connect->CheckStockAgainstRejected();
        // Makes sure the starting marks are in place; without them "kept" and "never written"
        // would look the same.
        ASSERT_EQ(rows(QStringLiteral("SELECT ID, BRAK_ID FROM TBL_PRIHOD_DOC_LINES WHERE BRAK_ID IS NOT NULL")), QStringList{oldMarks});
        // Leaves only the reports of the second check, the one being judged.
        protocol.clear();
        sim.route(check, c.reply);
        connect->CheckStockAgainstRejected();   // never raises
        // Both tables must agree: the mark on the stock line and the row in TBL_BRAK_INVOICE are
        // replaced or kept together. In the failing write case even the valid mark 77 for line a
        // must not stay.
        EXPECT_EQ(rows(QStringLiteral("SELECT ID, BRAK_ID FROM TBL_PRIHOD_DOC_LINES WHERE BRAK_ID IS NOT NULL ORDER BY ID")),
                  c.marks);
        EXPECT_EQ(rows(QStringLiteral("SELECT INVOICE_LINE_ID, BRAK_ID, REG_ID FROM TBL_BRAK_INVOICE ORDER BY 1")),
                  c.invoiceRows);
        EXPECT_EQ(protocol.first(), u("0:Проверка остатков на брак"));
        EXPECT_EQ(protocol.value(1), u("3:Загрузка"));
        EXPECT_EQ(protocol.last(), u("1:"));
        bool failed = false;
        // A failure is a report of kind 2 with a text; "2:" alone, two characters long, doesn't
        // count.
        for (const QString& p : protocol)
            failed = failed || (p.startsWith(QStringLiteral("2:")) && p.size() > 2);
        EXPECT_EQ(failed, c.failedRow) << protocol.join(u'\n').toStdString();
    }
    const auto gets = requests(check);
    ASSERT_FALSE(gets.isEmpty());
    EXPECT_EQ(gets[0].queryValue(QStringLiteral("point_id")), PointCode);
}

// --- goods to match ---------------------------------------------------------------------------------

TEST_F(ChainExchange, GoodsUploadSendsEachUnmatchedPairOnceThenAsksForTheNames)
{
    stockDocuments();
    const qint64 first = stockLine(1, 101, 201, "1");
    stockLine(1, 101, 201, "2");                     // same pair: one line with the smaller id
    stockLine(2, 102, 202, "1");                     // no distributor
    stockLine(1, 103, 203, "1");                     // matched by an earlier answer: not sent
    const qint64 trivial = stockLine(1, 104, 204, "1");   // mapped onto itself: still sent
    // Runs after the lines exist, because the answer is written onto them. Pair 103/203 gets other
    // ids and counts as matched, while 104/204 gets its own ids back and still needs matching.
    mapGoods({{103, 203, 900, 901}, {104, 204, 104, 204}});
    sim.route(Version10 + QStringLiteral("vla_save_sales_list.php"), Reply::text(u("Принято 2 строки")));
    const QString names = QStringLiteral("/client_scripts/version12/load_sales_by_point.php");
    // Replaces the answer mapGoods() left for this script, so the request that follows the upload
    // gets a match for 101/201.
    sim.route(names, Reply::xml(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?><root><item>"
                                               "<TRADE_NAME_ID>5101</TRADE_NAME_ID><FABR_NAME_ID>5201</FABR_NAME_ID>"
                                               "<ORIGINAL_TRADE_NAME_ID>101</ORIGINAL_TRADE_NAME_ID>"
                                               "<ORIGINAL_FABR_NAME_ID>201</ORIGINAL_FABR_NAME_ID></item></root>")));
    kit::ui::ScriptedPrompt prompt(true);

    // The day differs from the clock on purpose: 2026-03-08 must appear in the request parameters
    // and 2026-03-10 in the rows.
    connect->UploadGoodsForMapping(QDate(2026, 3, 8));

    const auto posts = requests(Version10 + QStringLiteral("vla_save_sales_list.php"));
    ASSERT_EQ(posts.size(), 1);
    // count_sales is the number of rows sent, 2 for the pairs 101/201 and 104/204, not the five
    // stock lines entered.
    EXPECT_EQ(posts[0].query, (QList<QPair<QString, QString>>{{"CompID", "42"}, {"zipped", "1"}, {"count_sales", "2"},
                                                               {"data_sale", "2026-03-08"}, {"PointID", PointCode}}));
    const platform_sim::Part* part = posts[0].part(QStringLiteral("SalesData"));
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->unzipped.size(), 1);
    EXPECT_EQ(part->unzipped[0].name, QStringLiteral("SalesData.txt"));
    // The repeated pair is represented by `first`, the smaller id of its two lines. 102/202 is
    // absent for want of a distributor, 103/203 because it is already matched.
    EXPECT_EQ(part->unzipped[0].data,
              EncodeCp1251(QStringLiteral("101|201|100|100|1000|%1|Протек|2026-03-10|\r\n"
                                          "104|204|100|100|1000|%2|Протек|2026-03-10|\r\n")
                               .arg(first)
                               .arg(trivial)));
    ASSERT_EQ(prompt.log().size(), 1);
    // The user is shown the server's own reply text.
    EXPECT_EQ(prompt.log()[0].text, u("Принято 2 строки"));
    const auto asks = requests(names);
    // One request only, as mapGoods() cleared its own from the journal.
    ASSERT_EQ(asks.size(), 1);
    EXPECT_EQ(asks[0].queryValue(QStringLiteral("point_id")), PointCode);
    EXPECT_EQ(asks[0].queryValue(QStringLiteral("data_sale")), QStringLiteral("2026-03-08"));
    // Both lines of the pair get the reference ids, though only one was sent, and TRADE_NAME_ID
    // keeps the program's own 101.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE SDT_TRANDE_NAME_ID = 5101 "
                                   "AND SDT_PRODUCER_ID = 5201 AND TRADE_NAME_ID = 101")),
              2);
}

TEST_F(ChainExchange, ShortReferenceNameReplyChangesNothing)
{
    stockDocuments();
    stockLine(1, 101, 201, "1");
    sim.route(QStringLiteral("/client_scripts/version12/load_sales_by_point.php"), Reply::ofSize(100));
    // A reply this short is passed over without being reported as a failure: the result is still
    // true, but no line gets a reference name.
    EXPECT_TRUE(connect->LoadSalesMapping(1001, QStringLiteral("2026-03-08")));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE SDT_TRANDE_NAME_ID IS NOT NULL")), 0);
}

TEST_F(ChainExchange, NoGoodsSendsAndAsksNothing)
{
    kit::ui::ScriptedPrompt prompt;
    connect->UploadGoodsForMapping(QDate(2026, 3, 8));
    // The journal is empty as a whole, so the request for the names is left out too, not just the
    // upload.
    EXPECT_TRUE(sim.journal().isEmpty());
}

// --- closed checks ----------------------------------------------------------------------------------

TEST_F(ChainExchange, ClosedChecksReplaceTheDayExactlyAndOnlyAfterAGoodReply)
{
    // The reply is tab-separated text whose first line names the columns, so values are placed by
    // column name and not by position.
    const QString sales = QStringLiteral("/client_scripts/version12/get_sales_by_point.php");
    // An extra column is ignored; the empty header field ends the columns (NUM_CHECK is not read).
    const QString reply = QStringLiteral("POINT_ID\tPRICE_SALE\tQNT_SALE\tEXTRA\tDATA_SALE\tUSER_SALED\t\tNUM_CHECK\r\n"
                                         "707\t12345\t1500\tzzz\t10.03.2026\tКассир\t\t55\r\n"
                                         "707\t1999\t1\t\t10.03.2026\t\t\t56\r\n");
    sim.route(sales, Reply::text(reply));
    const QString table = QStringLiteral("SELECT POINT_ID, PRICE_SALE, QNT_SALE, DATA_SALE, USER_SALED, NUM_CHECK "
                                         "FROM TBL_CHECK_CLOSED ORDER BY PRICE_SALE");
    // Prices come in hundredths and quantities in thousandths: 12345 is 123.45, 1500 is 1.500 and
    // a quantity of 1 is 0.001. NUM_CHECK stands after the empty header field and stays NULL,
    // shown as "-". The query sorts by price, so the second line of the reply comes first.
    const QStringList stored = {u("707|19.99|0.001|2026-03-10||-"), u("707|123.45|1.500|2026-03-10|Кассир|-")};
    for (int i = 0; i < 2; ++i) {   // the same day twice leaves one copy
        connect->LoadClosedChecks(707, QStringLiteral("10.03.2026"));
        EXPECT_EQ(rows(table), stored);
    }
    const auto gets = requests(sales);
    ASSERT_EQ(gets.size(), 2);
    EXPECT_EQ(gets[0].queryValue(QStringLiteral("point_id")), QStringLiteral("707"));
    // The day goes to the server just as the caller wrote it, in dd.MM.yyyy.
    EXPECT_EQ(gets[0].queryValue(QStringLiteral("data_sales")), QStringLiteral("10.03.2026"));

    // A failed request, a value that is no number and a day that is no date keep the stored day.
    struct Case {
        const char* name;
        Reply reply;
        QString day;
    };
    // The last case uses the good reply, so only the day can be the cause of its failure: February
    // has no 31st.
    const Case failing[] = {
        {"server error", Reply::httpError(500), QStringLiteral("10.03.2026")},
        {"bad value", Reply::text(QStringLiteral("POINT_ID\tPRICE_SALE\tDATA_SALE\r\n707\tabc\t10.03.2026\r\n")),
         QStringLiteral("10.03.2026")},
        {"bad day", Reply::text(reply), QStringLiteral("31.02.2026")},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.name);
        sim.route(sales, c.reply);
        EXPECT_THROW(connect->LoadClosedChecks(707, c.day), std::exception);
        // The stored rows must be there unchanged after each failure, so the old day may not be
        // removed for good before the new rows are known to be usable.
        EXPECT_EQ(rows(table), stored);
    }
}

// --- the full update's stock check ------------------------------------------------------------------

TEST_F(ChainExchange, FullUpdateUploadsAndChecksTheStockBeforeTheUpdateAndWarns)
{
    stockDocuments();
    // The only stock line; the answer below marks it with 31, which is what leads to the warning
    // at the end.
    const qint64 a = stockLine(1, 101, 201, "2");
    sim.route(Version10 + QStringLiteral("vla_save_ostatki_list.php"), Reply::text(QStringLiteral("ok")));
    sim.route(Version10 + QStringLiteral("get_brak_in_point.php"),
              Reply::xml(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?><root><item><Code>%1</Code>"
                                        "<Brak_Code>31</Brak_Code></item></root>")
                             .arg(a)));
    sim.route(QStringLiteral("/client_scripts/version12/start_connection.php"), Reply::text(QStringLiteral("ok")));
    sim.route(QStringLiteral("/client_scripts/version12/get_conf_spr.php"), Reply::text(QString()));

    NullStore store;
    QStringList warnings;
    UpdateWindow window;
    // Collects the warnings instead of showing them, so their number and text can be checked.
    window.showWarning = [&warnings](const QString& text) { warnings << text; };
    UpdateSettings on;
    on.checkStockForBrak = [] { return true; };
    FullUpdateLauncher launcher(*connect, store, window, on);
    // Counts at the moment the launcher asks, so it sees the marks that the check has just
    // written.
    launcher.countRejectedStock = [this] {
        return count(QStringLiteral("SELECT COUNT(*) FROM  TBL_PRIHOD_DOC_LINES L WHERE L.BRAK_ID  IS NOT NULL"));
    };
    launcher.ActLoadPriceExecute();

    // Keeps only the three scripts whose order matters, by the last part of their path; other
    // requests of the update are passed over.
    QStringList order;
    for (const auto& r : sim.journal())
        if (r.path.endsWith(QStringLiteral("vla_save_ostatki_list.php")) || r.path.endsWith(QStringLiteral("get_brak_in_point.php"))
            || r.path.endsWith(QStringLiteral("start_connection.php")))
            order << r.path.section(u'/', -1);
    // Only the first three are compared, since the update may call start_connection.php again
    // later. The stock goes up first, then it is checked, and only then does the update begin.
    EXPECT_EQ(order.mid(0, 3), (QStringList{"vla_save_ostatki_list.php", "get_brak_in_point.php", "start_connection.php"}));
    EXPECT_EQ(count(QStringLiteral("SELECT BRAK_ID FROM TBL_PRIHOD_DOC_LINES WHERE ID = %1").arg(a)), 31);
    // Exactly one warning, raised because the count of marked lines is no longer 0.
    EXPECT_EQ(warnings, QStringList{MsgRejectedInStock});
}

// --- the demonstration's samples ----------------------------------------------------------------------

TEST_F(ChainExchange, SampleChainServesOrdersStockCheckAndClosedChecks)
{
    QTemporaryDir data;
    // The same options go to the files and to the database, so the ids and days on both sides fit
    // together.
    sample_data::Options options;
    QString error;
    ASSERT_TRUE(sample_data::WriteChainSamples(data.path(), options, &error)) << error.toStdString();
    ASSERT_TRUE(sim.loadRoutes(data.path(), &error)) << error.toStdString();
    sample_data::FillChainDemo(db, options);
    // The second run must add nothing, which the count of 3 points below confirms.
    sample_data::FillChainDemo(db, options);   // only once
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_TORG_POINTS WHERE LOAD_ZAKAZES = 1")), 3);

    const int orders = connect->LoadPointOrdersOfDay(9001, options.today);
    EXPECT_GT(orders, 0);
    // A repeated load finds every order of the day stored and returns 0, just as 4001 was skipped
    // in the first test.
    EXPECT_EQ(connect->LoadPointOrdersOfDay(9001, options.today), 0);   // all stored already
    // The result is the number of distinct orders, not of their lines. The join is needed because
    // rows hold the local point id, while 9001 is the server's code.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(DISTINCT ZAKAZ_ID) FROM TBL_ZAKAZ_TOVARS T JOIN TBL_TORG_POINTS P "
                                   "ON P.ID = T.POINT_ID WHERE P.SERVER_POINT_ID = 9001")),
              orders);

    connect->UploadStock();
    connect->CheckStockAgainstRejected();
    // The simulator's answer marks three lines, and TBL_BRAK_INVOICE must hold the same number.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE BRAK_ID IS NOT NULL")), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_BRAK_INVOICE")), 3);

    kit::ui::ScriptedPrompt prompt(true);
    // An order row of distributor 5 from SetUp, so that the order to the office has an item to
    // send.
    exec("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, COUNT_ZAKAZ, PRICE_ZAKAZ) VALUES (0, 5, 101, 2, 1)");
    connect->SendOrderToOffice(connect->BuildOrderXml(QString(), 0)->SaveToBytes());
    // One message means the sample server accepted the order; a refusal would have thrown before
    // this.
    ASSERT_EQ(prompt.log().size(), 1);

    // Uses the samples' own day, written as dd.MM.yyyy the way the closed checks expect it, and
    // not the fixed clock of the connection.
    connect->LoadClosedChecks(9002, options.today.toString(QStringLiteral("dd.MM.yyyy")));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_CLOSED WHERE POINT_ID = 9002")), 8);
}
