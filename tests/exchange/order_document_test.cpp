// Writing order documents of chain points into the order table.
#include "exchange/OrderDocument.h"
#include "exchange/Utils.h"

#include "../db/db_fixture.h"

#include <QDir>
#include <QFile>

using kit::fb::Value;

namespace {

// Checks WriteOrderDocument against a real database. Each test works on its own copy of the full
// database, named after the test, so rows written by one never reach another. SetUp adds a
// distributor and a point whose server numbers, 505 and 707, are the defaults of twoLineDocument;
// their own IDs are 5 and 7. The tests pass a document built as bytes to the function, then read
// the order table in a separate transaction.
class OrderDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = dbtest::tempDir().filePath(QStringLiteral("orderdoc_") + QString::fromLatin1(info->name())
                                          + QStringLiteral(".fdb"));
        // QFile::copy does not overwrite, so a copy left by an earlier run would make the next
        // line fail.
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(dbtest::fullDatabase(), path));
        // The copy takes over the permissions of its source, so a read-only source would leave a
        // database that cannot be written.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        db.attach({path});
        exec("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) VALUES (5, 'D5', 'Альфа', 505)");
        exec("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, SERVER_POINT_ID) VALUES (7, 'Аптека на Садовой', 707)");
        // The current order and a held line must never be touched by a document.
        exec("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, TOVAR_ID, COUNT_ZAKAZ) VALUES (0, 11, 1)");
        // With the row above, every test starts with two rows, which a count over the whole table
        // has to include.
        exec("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, TOVAR_ID, COUNT_ZAKAZ) VALUES (-1, 12, 1)");
    }

    // Commits at once, so the rows are there for the transactions opened later by other calls.
    void exec(const char* sql)
    {
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, QString::fromUtf8(sql));
        tr.commit();
    }

    Value value(const QString& sql)
    {
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        return kit::fb::queryValue(tr, sql);
    }

    // The condition is appended to the statement as it stands, so it must be valid SQL.
    int rows(const QString& where)
    {
        return int(value(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ") + where).asInt64());
    }

    QString path;
    kit::fb::Database db;
};

// The document declares Windows-1251, so Cyrillic text has to be put in as bytes of that code
// page.
QByteArray cp1251(const QString& text)
{
    return EncodeCp1251(text);
}

// Two lines as the order copy writes them; the second lacks COMP_ID and MIN_PRICE.
QByteArray twoLineDocument(const QByteArray& orderId, const QByteArray& distrib = "505",
                           const QByteArray& point = "707")
{
    // The order number goes into the opening tag, the ZAKAZ_ID attribute and the closing tag.
    // Line_1 carries values that must not be stored: ID 99, ZAKAZ_ID 0 and DISTRIB_CODE XX. Its
    // prices use both decimal signs, 12,34 and 10.5, and FABR_ID abc in Line_2 is no number.
    return "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<ZAKAZ_" + orderId + " POINT_ID=\"" + point
           + "\" DISTRIB_ID=\"" + distrib + "\" ZAKAZ_ID=\"" + orderId
           + "\">\r\n"
             "  <Line_1><ID>99</ID><ZAKAZ_ID>0</ZAKAZ_ID><TOVAR_ID>101</TOVAR_ID><FABR_ID>201</FABR_ID>"
             "<COUNT_ZAKAZ>3</COUNT_ZAKAZ><PRICE_ZAKAZ>12,34</PRICE_ZAKAZ><TRADE_NAME>"
           + cp1251(QStringLiteral("Аспирин")) + "</TRADE_NAME><FABR_NAME>"
           + cp1251(QStringLiteral("Байер"))
           + "</FABR_NAME><CODE_DISTRIB>A-1</CODE_DISTRIB><DISTRIB_CODE>XX</DISTRIB_CODE>"
             "<DATA_TIME_SEND>05.03.2026 14:20:10</DATA_TIME_SEND><MIN_PRICE>10.5</MIN_PRICE>"
             "<COMP_ID>7</COMP_ID></Line_1>\r\n"
             "  <Line_2><TOVAR_ID>102</TOVAR_ID><FABR_ID>abc</FABR_ID><COUNT_ZAKAZ>1</COUNT_ZAKAZ>"
             "<PRICE_ZAKAZ>7</PRICE_ZAKAZ></Line_2>\r\n</ZAKAZ_"
           + orderId + ">\r\n";
}

TEST_F(OrderDocumentTest, WritesLinesWithDistributorAndPointAndReplacesEarlierRows)
{
    // Belongs to the order being written, so the document must remove it; the row of order 4002
    // must survive.
    exec("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, TOVAR_ID, COUNT_ZAKAZ) VALUES (4001, 999, 9)");
    exec("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, TOVAR_ID, COUNT_ZAKAZ) VALUES (4002, 998, 9)");
    std::vector<std::pair<int, int>> progress;
    const OrderDocumentResult r = WriteOrderDocument(db, twoLineDocument("4001"),
                                                     [&](int i, int n) { progress.emplace_back(i, n); });
    EXPECT_EQ(r.orderId, 4001);
    EXPECT_EQ(r.lines, 2);
    // Progress gets the zero-based line and the total, so the last call for two lines is 1 of 2.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}}));

    EXPECT_EQ(rows(QStringLiteral("ZAKAZ_ID = 4001")), 2);
    EXPECT_EQ(rows(QStringLiteral("ZAKAZ_ID = 4001 AND TOVAR_ID = 999")), 0);   // replaced
    EXPECT_EQ(rows(QStringLiteral("ZAKAZ_ID = 4002")), 1);                      // other order kept
    EXPECT_EQ(rows(QStringLiteral("ZAKAZ_ID IN (0, -1)")), 2);

    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    auto ds = kit::fb::Statement(tr, QStringLiteral(
        "SELECT DISTRIB_ID, DISTRIB_CODE, POINT_ID, NAME_POINT, TOVAR_ID, FABR_ID, COUNT_ZAKAZ, PRICE_ZAKAZ, "
        "TRADE_NAME, FABR_NAME, CODE_DISTRIB, DATA_TIME_SEND, MIN_PRICE, COMP_ID, ID "
        "FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 4001 ORDER BY TOVAR_ID")).open();
    ASSERT_TRUE(ds->next());
    // The document's 505 is matched with SERVER_ID, and the row's own ID 5 is stored. The code D5
    // comes from that row too, not the XX of the line.
    EXPECT_EQ(ds->field("DISTRIB_ID").asInt64(), 5);
    EXPECT_EQ(ds->field("DISTRIB_CODE").asString(), QStringLiteral("D5"));
    EXPECT_EQ(ds->field("POINT_ID").asInt64(), 7);
    EXPECT_EQ(ds->field("NAME_POINT").asString(), QStringLiteral("Аптека на Садовой"));
    EXPECT_EQ(ds->field("FABR_ID").asInt64(), 201);
    EXPECT_EQ(ds->field("COUNT_ZAKAZ").asInt64(), 3);
    EXPECT_EQ(ds->field("PRICE_ZAKAZ").asDecimal(), kit::Decimal::fromScaled(1234, 2));
    EXPECT_EQ(ds->field("TRADE_NAME").asString(), QStringLiteral("Аспирин"));
    EXPECT_EQ(ds->field("FABR_NAME").asString(), QStringLiteral("Байер"));
    EXPECT_EQ(ds->field("CODE_DISTRIB").asString(), QStringLiteral("A-1"));
    EXPECT_EQ(ds->field("DATA_TIME_SEND").asDateTime(), QDateTime(QDate(2026, 3, 5), QTime(14, 20, 10)));
    EXPECT_EQ(ds->field("MIN_PRICE").asDecimal(), kit::Decimal::fromScaled(1050, 2));
    EXPECT_EQ(ds->field("COMP_ID").asInt64(), 7);
    EXPECT_NE(ds->field("ID").asInt64(), 99);   // a new id, not the sender's
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field("FABR_ID").asInt64(), 0);   // unreadable number
    // Fields the second line lacks do not carry over from the first.
    EXPECT_TRUE(ds->field("COMP_ID").isNull());
    EXPECT_TRUE(ds->field("TRADE_NAME").isNull());
    EXPECT_TRUE(ds->field("DATA_TIME_SEND").isNull());
    // Unlike the other absent fields, MIN_PRICE becomes 0 and not NULL.
    EXPECT_EQ(ds->field("MIN_PRICE").asDecimal(), kit::Decimal::fromScaled(0, 2));
}

TEST_F(OrderDocumentTest, UnknownDistributorAndPointGiveZeroAndEmpty)
{
    // Neither number finds a row, yet both lines are written: the distributor becomes 0, and the
    // point and its name stay NULL.
    WriteOrderDocument(db, twoLineDocument("4003", "1", "2"));
    EXPECT_EQ(rows(QStringLiteral("ZAKAZ_ID = 4003 AND DISTRIB_ID = 0 AND POINT_ID IS NULL AND NAME_POINT IS NULL")),
              2);
}

TEST_F(OrderDocumentTest, DocumentWithoutAPositiveOrderNumberIsRefused)
{
    // Gives the refused numbers something to hit: if "1 or 1=1" were read as 1, this row would be
    // replaced.
    exec("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, TOVAR_ID, COUNT_ZAKAZ) VALUES (1, 999, 9)");
    for (const QByteArray& id : {QByteArray("0"), QByteArray("-1"), QByteArray("-2"), QByteArray("abc"),
                                QByteArray("0 or 1=1"), QByteArray("1 or 1=1"), QByteArray("")}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_THROW(WriteOrderDocument(db, twoLineDocument(id)), ExchangeError);
        // Two rows from SetUp and the one above; a refused document neither adds nor deletes.
        EXPECT_EQ(rows(QStringLiteral("1 = 1")), 3);
        EXPECT_EQ(rows(QStringLiteral("ZAKAZ_ID = 1 AND TOVAR_ID = 999")), 1);
    }
}

TEST_F(OrderDocumentTest, FailingLineKeepsEarlierRows)
{
    exec("INSERT INTO TBL_ZAKAZ_TOVARS (ZAKAZ_ID, TOVAR_ID, COUNT_ZAKAZ) VALUES (4001, 999, 9)");
    // A negative price breaks the price check of the table on the second line.
    QByteArray doc = twoLineDocument("4001");
    // Only Line_2 has the price 7, so the first line stays valid and is handled before the error.
    doc.replace("<PRICE_ZAKAZ>7</PRICE_ZAKAZ>", "<PRICE_ZAKAZ>7</PRICE_ZAKAZ><MAX_PRICE>-3</MAX_PRICE>");
    EXPECT_THROW(WriteOrderDocument(db, doc), kit::fb::Error);
    // The one row left is the old 999: both the removal of the earlier rows and the first new line
    // were undone.
    EXPECT_EQ(rows(QStringLiteral("ZAKAZ_ID = 4001")), 1);
    EXPECT_EQ(rows(QStringLiteral("ZAKAZ_ID = 4001 AND TOVAR_ID = 999")), 1);
}

} // namespace
