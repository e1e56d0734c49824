// The ordering's writes under SIGKILL: placing an auto-order list, copying an archived order into
// the current order, ordering a shortage list, importing a shortage list, storing one typed
// quantity (with and without reconciling the order first). A child process (this
// program re-run for one test) is killed at seeded random moments of the command; the current
// order and the lists are then found as before the command or as after it, never between.
#include "../db/db_fixture.h"
#include "../kill_harness.h"

#include "core/CommandLine.h"
#include "core/CurrentOrder.h"
#include "core/UnitDM.h"
#include "kit/fb/fb.h"
#include "ordering/AutoOrderLines.h"
#include "ordering/AutoOrderTask.h"
#include "ordering/DefectureImport.h"
#include "ordering/DefectureSelect.h"
#include "ordering/OrderArchive.h"
#include "ordering/OrderLines.h"

#include <QDir>
#include <QFile>

#include <map>

#include <gtest/gtest.h>

using kit::Decimal;
using kit::fb::Value;

namespace {

// The placing, copying and shortage tests size their templates and their expected totals from
// this. It has to stay above ten, because the placing test leaves the last ten lines without an
// offer.
constexpr int kLines = 2000;

// Templates, working copies and the files passed to the child share this one directory, so the
// names used by the tests must differ from each other.
QString path(const QString& name) { return dbtest::tempDir().filePath(name); }

// The data module, its current order and the order-line service on a database, as the program
// makes them (no lost-lines window, no offer statistics).
struct Program {
    // Builds the data module for the given file through the same `dbname=` switch the command line
    // takes. The order and line services are constructed before the connection exists; the body
    // then connects and loads current order 0.
    explicit Program(const QString& db)
        : cmd(QStringList{QStringLiteral("dbname=") + db}), dm(cmd, QFileInfo(db).absolutePath()), order(dm),
          lines(dm, order, nullptr)
    {
        dm.connect();
        // With false, lines whose offer has vanished stay as they are stored. The checks rely on
        // this, since they open the killed database through this same constructor and must not
        // change what they are about to inspect.
        order.LoadOrder(0, false);
    }
    void exec(const QString& sql, const kit::fb::Params& params = {}) { dm.ExecSQL(sql, params); }
    // Reads a single value after committing whatever is pending on dm.Tr. A call therefore also
    // makes earlier work on that transaction permanent, so it is not a pure read.
    Value value(const QString& sql, const kit::fb::Params& params = {})
    {
        dm.Tr->commitRetaining();
        return dm.QueryValue(sql, params);
    }
    // The declaration order matters: members are initialised from top to bottom, dm is built from
    // cmd, order from dm, and lines from both dm and order. Destruction runs the other way, so the
    // services go before the data module they refer to.
    CommandLineList cmd;
    TDM dm;
    TCurrentOrder order;
    TOrderLines lines;
};

// Makes a writable copy of the full test database to build a template in. It reports a failed copy
// with EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
QString freshCopy(const QString& name)
{
    const QString p = path(name);
    // QFile::copy refuses to overwrite, so a file left from an earlier run would make the copy
    // fail.
    QFile::remove(p);
    EXPECT_TRUE(QFile::copy(dbtest::fullDatabase(), p));
    // QFile::copy carries the source's permissions over; without this a read-only source database
    // would give a copy that can't be written.
    QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
    return p;
}

// Puts an untouched template in place of whatever an earlier run left at the target, so a new run
// doesn't start from the state of a killed one.
void copyTemplate(const QString& from, const QString& to)
{
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(from, to));
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
}

// Points, a distributor and `n` offers of it in the price list and the consolidated rows.
void makeOffers(Program& p, int n)
{
    // Offer i gets id 1000 + i, goods 100 + i, producer 200 and price 10 + i: offer 7 is row 1007
    // for goods 107 at 17. Both price tables get the same ids. The tests, offerNo and
    // ChoosingClerk recompute these numbers, so a change here must be made there too.
    p.exec(QStringLiteral("DELETE FROM TBL_TORG_POINTS"));
    // Local point 3 has the server id 30. The auto-order XML names the point by 30, while the
    // order lines are checked for 3.
    p.exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, SERVER_POINT_ID, DEFAULT_STORAGE) "
                          "VALUES (3, 'Садовая', 30, 1)"));
    p.exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB) VALUES (10, 'D10', 'Поставщик')"));
    // The loop runs inside the server as a single statement, which spares thousands of round trips
    // while a template is built.
    p.exec(QStringLiteral("EXECUTE BLOCK (N INTEGER = :N) AS DECLARE I INTEGER = 0; BEGIN "
                          "WHILE (I < N) DO BEGIN "
                          "  INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE) "
                          "  VALUES (1000 + :I, 10, 100 + :I, 200, 10 + :I, 50); "
                          "  INSERT INTO TBL_PRICE_CROSS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE) "
                          "  VALUES (1000 + :I, 10, 100 + :I, 200, 10 + :I, 50); "
                          "  I = I + 1; END END"),
           {{QStringLiteral("N"), n}});
}

// --- placing an auto-order list -------------------------------------------------------------------

TEST(KillOrdering, PlacingAnAutoOrderListIsOneStep)
{
    // The template is built once and copied for the runs, so the costly preparation stays outside
    // the part that gets killed.
    const QString templatePath = freshCopy(QStringLiteral("kill_place_template.fdb"));
    std::int64_t header = 0;
    {
        // The inner block destroys p, and with it the database objects, before the template is
        // copied as a plain file.
        Program p(templatePath);
        makeOffers(p, kLines);
        // The server's list, stored as the program stores it; every line but the last ten gets
        // its offer, the last ten have none and move to a new list when placed.
        QByteArray xml = "<R POINT_ID=\"30\">";
        for (int i = 0; i < kLines; ++i)
            xml += QStringLiteral("<L><TRADE_NAME_ID>%1</TRADE_NAME_ID><QNT_NEED>%2</QNT_NEED><SORT_ID>%3</SORT_ID>"
                                  "<SELECTED_CODES><C><TRADE_NAME_ID>%1</TRADE_NAME_ID></C></SELECTED_CODES></L>")
                       .arg(100 + i)
                       .arg(1 + i % 4)
                       .arg(i)
                       .toUtf8();
        xml += "</R>";
        header = defecture::StoreTaskResult(p.dm, xml, 9).headerId;
        // The stored line ids are assigned by the database, so they are read back with the goods
        // id, from which the index and the offer can be worked out. The rows are collected and the
        // dataset closed before the loop below starts writing to the same lines.
        auto ds = p.dm.OpenQuery(QStringLiteral("SELECT ID, TRADE_NAME_ID FROM TBL_DEFEC_LINES WHERE DEFECTURA_ID = :H"),
                                 false, {{QStringLiteral("H"), qlonglong(header)}});
        std::vector<std::pair<std::int64_t, int>> lines;
        while (ds->next())
            lines.push_back({ds->field(0).asInt64(), ds->field(1).asInt()});
        ds->close();
        // Goods 100 to 2089 get an offer and 2090 to 2099 don't. The offer follows makeOffers:
        // goods 107 takes row 1007, and its price 107 - 90 = 17 equals 10 + 7.
        for (const auto& [id, trade] : lines)
            if (trade < 100 + kLines - 10)
                defecture::StoreAZChoice(p.dm, id, 1000 + (trade - 100), Decimal::fromInt(trade - 90), 1);
    }
    // The quantity the order must hold after placing: 1990 lines make 497 full cycles of 1+2+3+4,
    // which is 4970, and the last two add 1 and 2, giving 4973.
    const Decimal wanted = [&] {
        Decimal sum;
        for (int i = 0; i < kLines - 10; ++i)
            sum += Decimal::fromInt(1 + i % 4);
        return sum;
    }();
    // The harness gets the name of the child test to run, a callback that prepares the database, a
    // callback that checks it afterwards, and the path of the working copy. The check receives
    // whether the child got to its end and a text that identifies the run in failure messages.
    killtest::killAtRandomMoments(
        QStringLiteral("KillOrderingChild.PlacesTheList"),
        [&](const QString& p) {
            copyTemplate(templatePath, p);
            // The child is a separate process and sees none of this test's variables, so the
            // list's id travels in a file beside the database.
            QFile f(p + QStringLiteral(".doc"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(header));
        },
        [&](const QString& path, bool finished, const std::string& what) {
            Program p(path);
            // The list's status decides which of the two permitted states the rest is compared
            // with: 3 means placed, 1 means still as stored. Reading it first turns a mixture of
            // the two into a failure.
            const int status = p.value(QStringLiteral("SELECT STATUS FROM TBL_DEFEC_HEADER WHERE ID = :H"),
                                       {{QStringLiteral("H"), qlonglong(header)}})
                                   .asInt();
            const int orderLines = p.value(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")).asInt();
            // SUM over no rows is NULL, so the value is kept as it came and converted to a decimal
            // only in the placed branch, where rows are expected.
            const Value ordered = p.value(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0"));
            const int lists = p.value(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER")).asInt();
            const int left = p.value(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_LINES WHERE DEFECTURA_ID = :H"),
                                     {{QStringLiteral("H"), qlonglong(header)}})
                                 .asInt();
            // A killed run may have ended on either side of the commit, but a finished one must
            // show the result.
            if (finished) {
                EXPECT_EQ(status, 3) << what;
            }
            // After placing, the order and the old list both hold 1990 lines, and a second header
            // exists for the ten lines without an offer. Counting headers and remaining lines
            // catches a run that wrote the order but not the move, or the reverse.
            if (status == 3) {
                EXPECT_EQ(orderLines, kLines - 10) << what;
                EXPECT_EQ(ordered.asDecimal(), wanted) << what;
                EXPECT_EQ(lists, 2) << what;
                EXPECT_EQ(left, kLines - 10) << what;
                EXPECT_EQ(p.value(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 AND POINT_ID <> 3"))
                              .asInt(),
                          0)
                    << what;
            } else {
                // The state before: nothing ordered, a single list, and its 2000 lines still in
                // it.
                EXPECT_EQ(status, 1) << what;
                EXPECT_EQ(orderLines, 0) << what << ": a half-placed list";
                EXPECT_EQ(lists, 1) << what;
                EXPECT_EQ(left, kLines) << what;
            }
        },
        path(QStringLiteral("kill_place.fdb")));
}

// The command that the test above kills. In an ordinary run of the test program there is no child
// database, and it skips itself.
TEST(KillOrderingChild, PlacesTheList)
{
    const QString db = killtest::childDatabase();
    if (db.isEmpty())
        GTEST_SKIP() << "run by KillOrdering.PlacingAnAutoOrderListIsOneStep";
    QFile f(db + QStringLiteral(".doc"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::int64_t header = f.readAll().toLongLong();
    // Connecting and loading the order come before ready(), so that the span between ready() and
    // done() covers the placing alone.
    Program p(db);
    killtest::ready();
    defecture::PlaceAZLines(p.dm, p.lines, header);
    killtest::done();
}

// --- copying an archived order ---------------------------------------------------------------------

TEST(KillOrdering, CopyingAnArchivedOrderIsOneStep)
{
    const QString templatePath = freshCopy(QStringLiteral("kill_copy_template.fdb"));
    {
        Program p(templatePath);
        makeOffers(p, kLines);
        // Writes the archived lines straight into order 501, linked to the offers from makeOffers.
        // The current order, number 0, stays empty, so any line found there later came from the
        // copy.
        p.exec(QStringLiteral("EXECUTE BLOCK (N INTEGER = :N) AS DECLARE I INTEGER = 0; BEGIN "
                              "WHILE (I < N) DO BEGIN "
                              "  INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, "
                              "  PRICE_ZAKAZ, ID_IN_PRICE_LIST, TRADE_NAME) VALUES (501, 10, 100 + :I, 200, 3, 2, 10 + :I, "
                              "  1000 + :I, 'Товар'); "
                              "  I = I + 1; END END"),
               {{QStringLiteral("N"), kLines}});
    }
    killtest::killAtRandomMoments(
        QStringLiteral("KillOrderingChild.CopiesTheOrder"),
        [&](const QString& p) { copyTemplate(templatePath, p); },
        [&](const QString& path, bool finished, const std::string& what) {
            Program p(path);
            // The number of lines in order 0 is enough to tell the states apart: 0 before the
            // copy, 2000 after it, and a number between them means that part of the copy was
            // committed.
            const int copied = p.value(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")).asInt();
            if (finished) {
                EXPECT_EQ(copied, kLines) << what;
            }
            EXPECT_TRUE(copied == 0 || copied == kLines) << what << ": " << copied << " lines copied";
        },
        path(QStringLiteral("kill_copy.fdb")));
}

TEST(KillOrderingChild, CopiesTheOrder)
{
    const QString db = killtest::childDatabase();
    if (db.isEmpty())
        GTEST_SKIP() << "run by KillOrdering.CopyingAnArchivedOrderIsOneStep";
    // The copy works on a bare database connection, so the child attaches one itself instead of
    // building a Program with its loaded order.
    kit::fb::Database d;
    d.attach({db});
    killtest::ready();
    // The number must match the ZAKAZ_ID that the template's lines were given.
    ordering::CopyOrdersToCurrent(d, {501});
    killtest::done();
}

// --- ordering a shortage list ----------------------------------------------------------------------

TEST(KillOrdering, OrderingAShortageListIsOneStep)
{
    const QString templatePath = freshCopy(QStringLiteral("kill_shortage_template.fdb"));
    std::int64_t header = 0;
    {
        Program p(templatePath);
        makeOffers(p, kLines);
        // The id comes from the table's own generator, so it is known before the insert and can be
        // used for the lines and for the child, and later lists won't be handed the same number.
        header = p.value(QStringLiteral("SELECT GEN_ID(GEN_TBL_DEFEC_HEADER_ID, 1) FROM RDB$DATABASE")).asInt64();
        p.exec(QStringLiteral("INSERT INTO TBL_DEFEC_HEADER (ID, TYPE_ID, STATUS) VALUES (:H, 1, 1)"),
               {{QStringLiteral("H"), qlonglong(header)}});
        p.exec(QStringLiteral("EXECUTE BLOCK (N INTEGER = :N, H BIGINT = :H) AS DECLARE I INTEGER = 0; BEGIN "
                              "WHILE (I < N) DO BEGIN "
                              "  INSERT INTO TBL_DEFECTURE (HEADER_ID, TRANDE_NAME, TRADE_NAME_ID, PRODUCER_ID, QUANTITY) "
                              "  VALUES (:H, 'Товар', 100 + :I, 200, 3); "
                              "  I = I + 1; END END"),
               {{QStringLiteral("N"), kLines}, {QStringLiteral("H"), qlonglong(header)}});
        // Same pattern as in the placing test: ids are collected and the dataset closed before the
        // choices are written. Here all 2000 lines get an offer, so none stay behind when the list
        // is ordered.
        auto ds = p.dm.OpenQuery(QStringLiteral("SELECT ID, TRADE_NAME_ID FROM TBL_DEFECTURE WHERE HEADER_ID = :H"), false,
                                 {{QStringLiteral("H"), qlonglong(header)}});
        std::vector<std::pair<std::int64_t, int>> lines;
        while (ds->next())
            lines.push_back({ds->field(0).asInt64(), ds->field(1).asInt()});
        ds->close();
        for (const auto& [id, trade] : lines)
            defecture::StorePanelChoice(p.dm, id, 1000 + (trade - 100), Decimal::fromInt(trade - 90), 3);
    }
    killtest::killAtRandomMoments(
        QStringLiteral("KillOrderingChild.OrdersTheShortageList"),
        [&](const QString& p) {
            copyTemplate(templatePath, p);
            QFile f(p + QStringLiteral(".doc"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(header));
        },
        [&](const QString& path, bool finished, const std::string& what) {
            Program p(path);
            // The list has no leftovers, so the order must hold none or all 2000 of its lines.
            const int ordered = p.value(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")).asInt();
            if (finished) {
                EXPECT_EQ(ordered, kLines) << what;
            }
            EXPECT_TRUE(ordered == 0 || ordered == kLines) << what << ": " << ordered << " lines ordered";
            // The sum is read only in the complete state, since without rows it would be NULL.
            // Lines of quantity 3 must add up to 6000, which also catches rows that are present
            // with a wrong quantity.
            if (ordered == kLines) {
                EXPECT_EQ(p.value(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")).asInt(),
                          3 * kLines)
                    << what;
            }
        },
        path(QStringLiteral("kill_shortage.fdb")));
}

// Takes the list's id from the file beside the database and runs the ordering between ready() and
// done().
TEST(KillOrderingChild, OrdersTheShortageList)
{
    const QString db = killtest::childDatabase();
    if (db.isEmpty())
        GTEST_SKIP() << "run by KillOrdering.OrderingAShortageListIsOneStep";
    QFile f(db + QStringLiteral(".doc"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::int64_t header = f.readAll().toLongLong();
    Program p(db);
    killtest::ready();
    defecture::OrderSelectedLines(p.dm, p.lines, header, 3);
    killtest::done();
}

// --- importing a shortage list ----------------------------------------------------------------------

constexpr int kImportLines = 20000;

// Imports a file big enough to spread the work over time and accepts two outcomes: no list and no
// lines, or one list with all 20000 lines.
TEST(KillOrdering, ImportingAShortageListLeavesAllOrNothing)
{
    const QString templatePath = freshCopy(QStringLiteral("kill_import_template.fdb"));
    QByteArray text;
    for (int i = 0; i < kImportLines; ++i)
        text += QByteArray("T") + QByteArray::number(i % 50) + ";Name " + QByteArray::number(i % 50) + ";2;0;10,50\r\n";
    killtest::killAtRandomMoments(
        QStringLiteral("KillOrderingChild.ImportsTheShortageList"),
        [&](const QString& p) {
            copyTemplate(templatePath, p);
            // The file beside the database, where the child finds it.
            QFile f(p + QStringLiteral(".csv"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        },
        [&](const QString& path, bool finished, const std::string& what) {
            Program p(path);
            const int headers = p.value(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER")).asInt();
            const int lines = p.value(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE")).asInt();
            if (finished) {
                EXPECT_EQ(headers, 1) << what;
            }
            // Header and lines are judged together: a header without its lines, or lines without
            // their header, fails just as a partial count does.
            EXPECT_TRUE((headers == 0 && lines == 0) || (headers == 1 && lines == kImportLines))
                << what << ": " << headers << " lists, " << lines << " lines";
            // The child's reply gives goods id 77 for the names it is asked about, so a complete
            // import must carry 77 in every line. Lines stored without their match would show up
            // here.
            if (lines == kImportLines) {
                EXPECT_EQ(p.value(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE TRADE_NAME_ID = 77")).asInt(),
                          kImportLines)
                    << what;
            }
        },
        path(QStringLiteral("kill_import.fdb")));
}

TEST(KillOrderingChild, ImportsTheShortageList)
{
    const QString db = killtest::childDatabase();
    if (db.isEmpty())
        GTEST_SKIP() << "run by KillOrdering.ImportingAShortageListLeavesAllOrNothing";
    Program p(db);
    defecture::ImportRequest r;
    r.path = db + QStringLiteral(".csv");
    // Answers the name matching inside the process, so no network is involved. The page is split
    // into lines; entries without a `|` are skipped, and for `A|B` the reply repeats A as the
    // trade name with goods 77 and producer 8.
    r.post = [](const QByteArray& page) {
        QByteArray reply = "<ROOT>";
        for (const QByteArray& entry : page.split('\n'))
            if (entry.contains('|'))
                reply += "<ITEM><TRADE_NAME>" + entry.split('|').front() + "</TRADE_NAME><FABR_NAME></FABR_NAME>"
                         "<LUC_TRADE_NAME_ID>77</LUC_TRADE_NAME_ID><LUC_FABR_NAME_ID>8</LUC_FABR_NAME_ID></ITEM>";
        return reply + "</ROOT>";
    };
    killtest::ready();
    defecture::ImportShortageFile(p.dm, r);
    killtest::done();
}

// --- storing one typed quantity -----------------------------------------------------------------

constexpr int kOrderLines = 2000;
// The typed offers of the reconciling cases, 2004 and 520, lie outside these first 500. All
// relinked lines are therefore among the untyped ones, and their number can be checked exactly.
constexpr int kLostRows = 500;   // lines whose price row an update replaced (the reconciling case)

// What the checks compare of an order line: its id, the price row it is linked to, the point and
// the quantity.
struct OrderLineState {
    std::int64_t id = 0, offer = 0;
    int point = 0, count = 0;
};

// Reads the current order from the table rather than from the loaded TCurrentOrder, after
// committing what is pending, so that the comparison uses stored rows.
std::vector<OrderLineState> currentOrderLines(Program& p)
{
    p.dm.Tr->commitRetaining();
    std::vector<OrderLineState> out;
    auto ds = p.dm.OpenQuery(QStringLiteral("SELECT ID, ID_IN_PRICE_LIST, POINT_ID, COUNT_ZAKAZ FROM TBL_ZAKAZ_TOVARS "
                                            "WHERE ZAKAZ_ID = 0 ORDER BY ID"));
    while (ds->next())
        out.push_back({ds->field(0).asInt64(), ds->field(1).asInt64(), ds->field(2).asInt(), ds->field(3).asInt()});
    return out;
}

// Describes the same offer that makeOffers stored for index i. The price is given in hundredths:
// index 7 gives 1700 with scale 2, that is 17.00, equal to the stored 10 + 7.
OrderOffer offerNo(int i)
{
    OrderOffer o;
    o.id = 1000 + i;
    o.distribId = 10;
    o.tradeNameId = 100 + i;
    o.fabrNameId = 200;
    o.price = Decimal::fromScaled(qint64(10 + i) * 100, 2);
    o.tradeName = QStringLiteral("Товар %1").arg(i);
    o.fabrName = QStringLiteral("Завод");
    return o;
}

// What the child stores, and on which offer.
struct StoreCase {
    const char* name;
    int offer;      // index of the offer typed on
    int typed;      // the stored quantity (0 deletes)
    bool reconcile; // the price rows of the first kLostRows lines were replaced before the store
};

// The starting quantity is 1 + i % 4, so index 7 goes from 4 to 9, index 11 from 4 to none and
// index 520 from 1 to 8. Indexes 2003 and 2004 lie past the 2000 ordered lines but within the 2010
// offers, so typing on them adds a line.
const StoreCase kStoreCases[] = {
    {"replaces a quantity", 7, 9, false},
    {"adds a line", kOrderLines + 3, 5, false},
    {"deletes a line", 11, 0, false},
    {"adds a line after reconciling", kOrderLines + 4, 6, true},
    {"replaces a quantity after reconciling", kLostRows + 20, 8, true},
};

// A quantity typed in a window: the order holds thousands of lines (the reload after the write
// takes a while); the line typed on is found before or after the store, never half written or
// twice, and every other line is as it was - or, when the store reconciled the order first, on
// the replacement of its vanished price row with its own quantity.
TEST(KillOrdering, StoringATypedQuantityLeavesTheLineBeforeOrAfter)
{
    const QString templatePath = freshCopy(QStringLiteral("kill_store_template.fdb"));
    {
        Program p(templatePath);
        makeOffers(p, kOrderLines + 10);
        std::vector<TOrderLines::AddedLine> lines;
        for (int i = 0; i < kOrderLines; ++i)
            lines.push_back({offerNo(i), 1 + i % 4});
        ASSERT_EQ(p.lines.AddLines(lines, 3, false), kOrderLines);
    }
    // The reconciling case: an update replaced the price rows of the first lines by rows of new
    // ids at the same distributor, goods, producer and price.
    const QString reconcilePath = path(QStringLiteral("kill_store_reconcile_template.fdb"));
    // The second template starts as a copy of the first, so both hold the same order; they differ
    // in the price rows alone.
    copyTemplate(templatePath, reconcilePath);
    {
        Program p(reconcilePath);
        // Price row 1000 + i becomes 50000 + i in both tables, with the other values unchanged.
        // The order lines aren't touched and still point to the deleted ids, which is what the
        // store has to reconcile.
        p.exec(QStringLiteral("EXECUTE BLOCK (N INTEGER = :N) AS DECLARE I INTEGER = 0; BEGIN "
                              "WHILE (I < N) DO BEGIN "
                              "  DELETE FROM TBL_PRICE_CROSS WHERE ID = 1000 + :I; "
                              "  DELETE FROM TBL_PRICE_LISTS WHERE ID = 1000 + :I; "
                              "  INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE) "
                              "  VALUES (50000 + :I, 10, 100 + :I, 200, 10 + :I, 50); "
                              "  INSERT INTO TBL_PRICE_CROSS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE) "
                              "  VALUES (50000 + :I, 10, 100 + :I, 200, 10 + :I, 50); "
                              "  I = I + 1; END END"),
               {{QStringLiteral("N"), kLostRows}});
    }
    for (const StoreCase& c : kStoreCases) {
        SCOPED_TRACE(c.name);
        std::vector<OrderLineState> before;
        {
            Program p(c.reconcile ? reconcilePath : templatePath);
            before = currentOrderLines(p);
        }
        ASSERT_EQ(int(before.size()), kOrderLines);
        const std::int64_t typedOffer = 1000 + c.offer;
        // Zero stands for the absence of a line, both here and for a typed 0, so adding and
        // deleting go through the same comparison as replacing.
        int typedBefore = 0;   // no line
        for (const OrderLineState& l : before)
            if (l.offer == typedOffer && l.point == 3)
                typedBefore = l.count;
        // If the old and new quantities were equal, the check could not tell the two states apart.
        ASSERT_NE(typedBefore, c.typed);
        killtest::killAtRandomMoments(
            QStringLiteral("KillOrderingChild.StoresATypedQuantity"),
            [&](const QString& p) {
                copyTemplate(c.reconcile ? reconcilePath : templatePath, p);
                QFile f(p + QStringLiteral(".doc"));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                // The case goes to the child as two numbers separated by a space, for example `7
                // 9` for the first one.
                f.write(QByteArray::number(c.offer) + ' ' + QByteArray::number(c.typed));
            },
            [&](const QString& path, bool finished, const std::string& what) {
                Program p(path);
                const std::vector<OrderLineState> now = currentOrderLines(p);
                std::vector<int> typedCounts;
                std::map<std::int64_t, OrderLineState> others;
                // Splits the stored lines into those on the typed offer at point 3 and the rest,
                // keyed by line id. The typed offer isn't among the replaced price rows, so its id
                // is the same before and after.
                for (const OrderLineState& l : now) {
                    if (l.offer == typedOffer && l.point == 3)
                        typedCounts.push_back(l.count);
                    else
                        others[l.id] = l;
                }
                ASSERT_LE(typedCounts.size(), 1u) << what << ": the typed line twice";
                const int found = typedCounts.empty() ? 0 : typedCounts.front();
                if (finished) {
                    EXPECT_EQ(found, c.typed) << what;
                }
                EXPECT_TRUE(found == typedBefore || found == c.typed) << what << ": the typed line holds " << found;
                // Every other line: as it was, or relinked to its price row's replacement.
                std::size_t relinked = 0, otherLines = 0;
                for (const OrderLineState& b : before) {
                    if (b.offer == typedOffer && b.point == 3)
                        continue;
                    ++otherLines;
                    // Lines are matched by id, so a line that was deleted and inserted anew counts
                    // as gone even when its contents agree.
                    const auto it = others.find(b.id);
                    ASSERT_NE(it, others.end()) << what << ": line " << b.id << " is gone";
                    EXPECT_EQ(it->second.count, b.count) << what << ": line " << b.id;
                    EXPECT_EQ(it->second.point, b.point) << what << ": line " << b.id;
                    // A changed link is accepted only for a line whose price row was replaced, and
                    // only to that row's successor: 1007 may become 50007. The quantity and point
                    // must stay the same either way.
                    const bool lostRow = c.reconcile && b.offer < 1000 + kLostRows;
                    if (it->second.offer != b.offer) {
                        EXPECT_TRUE(lostRow && it->second.offer == b.offer - 1000 + 50000)
                            << what << ": line " << b.id << " now on offer " << it->second.offer;
                        ++relinked;
                    }
                }
                // The loop above found a partner for each earlier line, so equal sizes rule out
                // additional ones.
                EXPECT_EQ(others.size(), otherLines) << what << ": lines appeared";
                // A killed run may have stopped before the reconciling was stored, so the number
                // is fixed only for a finished run: all 500 lines.
                if (finished && c.reconcile) {
                    EXPECT_EQ(relinked, std::size_t(kLostRows)) << what;
                }
            },
            path(QStringLiteral("kill_store.fdb")));
        // A failed ASSERT inside a callback leaves just that callback. This stops the remaining
        // cases, which would otherwise go on after a fatal failure.
        if (HasFatalFailure())
            return;
    }
}

TEST(KillOrderingChild, StoresATypedQuantity)
{
    const QString db = killtest::childDatabase();
    if (db.isEmpty())
        GTEST_SKIP() << "run by KillOrdering.StoringATypedQuantityLeavesTheLineBeforeOrAfter";
    QFile f(db + QStringLiteral(".doc"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> args = f.readAll().split(' ');
    ASSERT_EQ(args.size(), 2);
    Program p(db);
    killtest::ready();
    // Everything the store does, including the reconciling when price rows were replaced, happens
    // between ready() and done().
    p.lines.Store(offerNo(args[0].toInt()), 3, args[1].toInt(), false);
    killtest::done();
}

// --- lines that lost their offer ---------------------------------------------------------------------

// The current order after an update removed the offers of kLost lines and left no replacement:
// the lost-lines window shows them; the clerk puts the first two thirds on an offer of the same
// goods (half of those already ordered there for the point), the rest are dropped when the window
// closes. Killed at any moment: every lost line is either still stored (on its vanished offer,
// the order as before) or handled (its quantity on the chosen offer, or dropped after the
// window), never dropped before the clerk saw it, never on both, and the dropped ones go
// together.
constexpr int kLost = 300;

// These three functions repeat the arithmetic of the template's SQL and of the clerk's choice, so
// the check can work out what to expect from the index: quantities 1 to 3, the first 200 chosen,
// and even indexes already ordered.
int lostCount(int i) { return 1 + i % 3; }
bool chosen(int i) { return i < kLost * 2 / 3; }
bool alreadyOrdered(int i) { return i % 2 == 0; }

// Plays the clerk at the lost-lines window: it puts the chosen lines on their live offer and
// leaves the others for the load to drop. It holds a reference to the line service, which must
// outlive it.
struct ChoosingClerk : ILostLinesView {
    explicit ChoosingClerk(TOrderLines& l) : lines(l) {}
    void ShowLostLines(const std::vector<LostLine>& lost) override
    {
        for (const LostLine& l : lost) {
            // The goods id gives the index back, goods 104 being index 4, and from it the matching
            // offer of makeOffers is rebuilt.
            const int i = int(l.TRADE_NAME_ID) - 100;
            if (!chosen(i))
                continue;
            OrderOffer o;
            o.id = 1000 + i;
            o.distribId = 10;
            o.tradeNameId = 100 + i;
            o.fabrNameId = 200;
            o.price = Decimal::fromInt(10 + i);
            o.tradeName = QStringLiteral("Товар");
            // The lines are handed over one by one, so a kill can fall between two of them. The
            // check therefore judges each chosen line by itself and doesn't require them to change
            // together.
            lines.RecreateLostLine(l, o);
        }
    }
    TOrderLines& lines;
};

TEST(KillOrdering, LostLinesLeaveTheOrderOnlyAfterTheClerkSawThem)
{
    const QString templatePath = freshCopy(QStringLiteral("kill_lost_template.fdb"));
    {
        Program p(templatePath);
        makeOffers(p, kLost);
        // Lines on offers an update removed (ids 900000 on), at a price no offer has.
        p.exec(QStringLiteral("EXECUTE BLOCK (N INTEGER = :N) AS DECLARE I INTEGER = 0; BEGIN "
                              "WHILE (I < N) DO BEGIN "
                              "  INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, "
                              "  PRICE_ZAKAZ, ID_IN_PRICE_LIST, TRADE_NAME) VALUES (0, 10, 100 + :I, 200, 3, 1 + MOD(:I, 3), "
                              "  99999.99, 900000 + :I, 'Товар'); "
                              "  IF (MOD(:I, 2) = 0) THEN "
                              "    INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, "
                              "    PRICE_ZAKAZ, ID_IN_PRICE_LIST, TRADE_NAME) VALUES (0, 10, 100 + :I, 200, 3, 5, 10 + :I, "
                              "    1000 + :I, 'Товар'); "
                              "  I = I + 1; END END"),
               {{QStringLiteral("N"), kLost}});
    }
    killtest::killAtRandomMoments(
        QStringLiteral("KillOrderingChild.WalksTheLostLines"),
        [&](const QString& p) { copyTemplate(templatePath, p); },
        [&](const QString& path, bool finished, const std::string& what) {
            Program p(path);
            // Sorts the order's lines by their link: ids from 900000 on are the vanished offers,
            // lower ones the live offers. Both maps are keyed by the goods' index.
            std::map<int, int> onVanished, onOffer;
            auto ds = p.dm.OpenQuery(QStringLiteral("SELECT TOVAR_ID, ID_IN_PRICE_LIST, COUNT_ZAKAZ FROM TBL_ZAKAZ_TOVARS "
                                                    "WHERE ZAKAZ_ID = 0"));
            while (ds->next()) {
                const int i = ds->field(0).asInt() - 100;
                const std::int64_t link = ds->field(1).asInt64();
                auto& m = link >= 900000 ? onVanished : onOffer;
                // Tested before the quantity is added, because summing two lines of the same goods
                // would hide a duplicate.
                EXPECT_EQ(m.count(i), 0u) << what << ": two lines of goods " << i << " on " << link;
                m[i] += ds->field(2).asInt();
            }
            ds->close();
            int droppedLeft = 0;
            for (int i = 0; i < kLost; ++i) {
                const int before = alreadyOrdered(i) ? 5 : 0;
                // Looks the key up with count first, since operator[] would insert an empty entry.
                // The later check counts the keys of onVanished and would then take handled goods
                // for ones still lost.
                const int lost = onVanished.count(i) ? onVanished[i] : 0;
                const int offer = onOffer.count(i) ? onOffer[i] : 0;
                if (lost != 0) {
                    EXPECT_EQ(lost, lostCount(i)) << what << " goods " << i;
                }
                if (chosen(i)) {
                    // Before: the lost line and what was ordered; after: all of it on the offer.
                    if (lost != 0) {
                        EXPECT_EQ(offer, before) << what << " goods " << i << ": on both";
                    } else {
                        // Index 4 had 5 on the offer and a lost line of 2, so the offer must hold
                        // 7 once the lost line is gone. Index 3 had nothing ordered and ends with
                        // 1.
                        EXPECT_EQ(offer, before + lostCount(i)) << what << " goods " << i << ": quantity lost";
                    }
                    if (finished) {
                        EXPECT_EQ(lost, 0) << what << " goods " << i;
                    }
                } else {
                    // Goods the clerk passes over keep what was already on the live offer; just
                    // their lost line may disappear.
                    EXPECT_EQ(offer, before) << what << " goods " << i;
                    droppedLeft += lost != 0;
                }
            }
            // The 100 lines nobody chose. They must be all present or all gone, since a partial
            // number would mean the dropping was split over several commits.
            const int unchosen = kLost - kLost * 2 / 3;
            // Dropped in one write after the window, and only once every choice was stored.
            EXPECT_TRUE(droppedLeft == 0 || droppedLeft == unchosen) << what << ": " << droppedLeft << " left";
            // Once the unchosen lines are gone, no chosen line may still sit on its vanished
            // offer, which fixes the order: choices first, dropping last.
            if (droppedLeft == 0) {
                for (int i = 0; i < kLost; ++i) {
                    if (chosen(i)) {
                        EXPECT_EQ(onVanished.count(i), 0u) << what << ": dropped before goods " << i << " was handled";
                    }
                }
            }
            if (finished) {
                EXPECT_EQ(droppedLeft, 0) << what;
            }
        },
        path(QStringLiteral("kill_lost.fdb")));
}

TEST(KillOrderingChild, WalksTheLostLines)
{
    const QString db = killtest::childDatabase();
    if (db.isEmpty())
        GTEST_SKIP() << "run by KillOrdering.LostLinesLeaveTheOrderOnlyAfterTheClerkSawThem";
    Program p(db);
    ChoosingClerk clerk(p.lines);
    // The window has to be set before the second load, which is the one that shows the lost lines.
    // The load in Program's constructor ran without a window and left them in the order.
    p.order.setLostLinesView(&clerk);
    killtest::ready();
    // The load itself is the command under test: it calls the clerk, whose choices are written
    // while it runs, and drops the rest afterwards.
    p.order.LoadOrder(0, true);
    killtest::done();
}

}  // namespace
