// The consolidated price list exported to dBase and CSV files, read back.
#include "../db/db_fixture.h"

#include "kit/dbf/akdbf.h"
#include "backoffice/PriceExport.h"
#include "kit/fb/fb.h"
#include "kit/text/codepage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Exports a small consolidated price list to dBase and to CSV and reads both files back. The
// fixture writes three price rows and two registry prices, and each export is compared with them
// by article code, so the order of the rows does not matter. The rows are picked to strain the
// formats: a plain one with a registry price, one with separators and quotes in its name, and one
// with texts longer than their dBase fields.
QString u(const char* s) { return QString::fromUtf8(s); }

class PriceExportTest : public dbtest::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        exec("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME) VALUES (7, 'X')");
        // Two registry prices of one trade name and producer: the higher one is exported.
        exec("INSERT INTO TBL_REESTR (ID, REG_PRICE, TRADE_NAME_ID, PRODUCER_ID) VALUES (1, 50.10, 10, 20)");
        exec("INSERT INTO TBL_REESTR (ID, REG_PRICE, TRADE_NAME_ID, PRODUCER_ID) VALUES (2, 55.50, 10, 20)");
        // Trade name 10 and producer 20 match both registry prices above. The two rows below have
        // other ids and so no registry price.
        addRow(1, 7, u("Аспирин таб. 500мг №10"), "19.99", 10, 20, u("ацетилсалициловая кислота"));
        addRow(2, QVariant(), u("Бинт; стерильный \"большой\""), "120.00", 11, 21, QString());
        // 300 and 600 characters are more than the dBase fields hold, so this row shows whether
        // long texts are cut or cost the whole record.
        addRow(3, QVariant(), QString(300, QChar(u'Я')), "1.05", 12, 22, QString(600, QChar(u'м')));
    }

    // An invalid regId is stored as NULL. The distributor's code is "A" plus the id, and the tests
    // find rows by it. The price is passed as text and parsed to a decimal, so 19.99 never goes
    // through a floating-point value.
    void addRow(int id, const QVariant& regId, const QString& name, const char* price, int tn, int fn, const QString& mnn)
    {
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr,
                         "INSERT INTO TBL_PRICE_CROSS (ID, REG_ID, CODE_DISTRIB, DISTRIB_NAME, TRADE_NAME_ID, "
                         "FABR_NAME_ID, PRICE, PERIOD_OF_VALIDITY, MIN_ZAKAZ, RATIO_QNT, TRADE_NAME, FABR_NAME, MNN) "
                         "VALUES (:ID, :REG, :CODE, :DN, :TN, :FN, :PRICE, :DAY, 1, 2, :NAME, :FABR, :MNN)",
                         {{"ID", id},
                          {"REG", regId.isValid() ? kit::fb::Value(regId.toInt()) : kit::fb::Value()},
                          {"CODE", QStringLiteral("A%1").arg(id)},
                          {"DN", u("Здравторг")},
                          {"TN", tn},
                          {"FN", fn},
                          {"PRICE", *kit::Decimal::tryParse(QString::fromLatin1(price))},
                          {"DAY", QDate(2027, 5, 31)},
                          {"NAME", name},
                          {"FABR", u("Фармстандарт")},
                          {"MNN", mnn}});
        // Without the commit the row would be rolled back and the export would find nothing.
        tr.commit();
    }

    QTemporaryDir out;
    ProgressSink progress;
};

TEST_F(PriceExportTest, DbaseFileHoldsEveryRowWithExactPricesAndTheHighestRegistryPrice)
{
    QStringList protocol;
    // Records each message as "kind:text". The expected sequence is the title with kind 0, the
    // counts with kind 3 and, at the end, kind 1 with an empty text.
    progress.logProgress = [&](int kind, const QString& text) { protocol << QStringLiteral("%1:%2").arg(kind).arg(text); };
    const PriceExportResult r = ExportPriceList(db, out.filePath("price"), true, progress);
    EXPECT_EQ(r.fileName, out.filePath("price.DBF"));
    EXPECT_EQ(r.rows, 3);
    EXPECT_EQ(r.written, 3);  // the long names are cut to their fields, not lost
    EXPECT_EQ(protocol.first(), u("0:Экспорт прайс-листа"));
    EXPECT_TRUE(protocol.contains(u("3: 3 из 3")));
    EXPECT_EQ(protocol.last(), "1:");

    TAKDbf t;
    ASSERT_TRUE(t.LoadFromFile(r.fileName));
    ASSERT_EQ(t.recordCount(), 3);
    QStringList names;
    for (int i = 0; i < t.FieldCount(); ++i)
        names << t.GetFieldHeader(i).name;
    EXPECT_EQ(names, QStringList({"REGID", "ART", "DRUG", "FABR", "PRICE", "CUTOMER", "USEBYDATE", "MNN", "MINZAKAZ",
                                  "RATIO", "RPRICE"}));
    QMap<QString, int> byArt;
    // Record numbers in the dBase reader start at 1, while the field indexes above start at 0.
    // Character fields are padded with spaces, hence the trimming.
    for (int i = 1; i <= 3; ++i) {
        t.SetRecNo(i);
        byArt[t.GetFieldValue("ART").toString().trimmed()] = i;
    }
    t.SetRecNo(byArt.value("A1"));
    EXPECT_EQ(t.GetFieldValue("DRUG").toString().trimmed(), u("Аспирин таб. 500мг №10"));
    EXPECT_DOUBLE_EQ(t.GetFieldValue("PRICE").toDouble(), 19.99);
    // Of the two matching registry prices, 50.10 and 55.50, the higher is expected.
    EXPECT_DOUBLE_EQ(t.GetFieldValue("RPRICE").toDouble(), 55.5);
    EXPECT_EQ(t.GetFieldValue("USEBYDATE").toDate(), QDate(2027, 5, 31));
    EXPECT_DOUBLE_EQ(t.GetFieldValue("REGID").toDouble(), 7);
    t.SetRecNo(byArt.value("A3"));
    // The name of 300 letters is cut to the field's 250.
    EXPECT_EQ(t.GetFieldValue("DRUG").toString().trimmed().size(), 250);
    EXPECT_DOUBLE_EQ(t.GetFieldValue("RPRICE").toDouble(), 0);  // no registry price: blank
}

TEST_F(PriceExportTest, CsvKeepsTheChosenNameAndQuotesWhatWouldBreakALine)
{
    const PriceExportResult r = ExportPriceList(db, out.filePath("price.csv"), false, progress);
    EXPECT_EQ(r.fileName, out.filePath("price.csv"));
    QFile f(r.fileName);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is in code page 1251 with CRLF line ends. Skipping empty parts drops the empty
    // piece after the last line end, which would otherwise count as a fourth line.
    const QStringList lines = kit::fromCp1251(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    // Prices are written with a decimal comma, which needs no quoting because the separator is a
    // semicolon.
    EXPECT_TRUE(lines.contains(u("Здравторг;A1;7;Аспирин таб. 500мг №10;Фармстандарт;19,99")));
    // A missing registry id leaves an empty field between two semicolons. The name holds a
    // semicolon and quotes, so it is enclosed in quotes and its own quotes are doubled.
    EXPECT_TRUE(lines.contains(u("Здравторг;A2;;\"Бинт; стерильный \"\"большой\"\"\";Фармстандарт;120,00")));
}

TEST(PriceExportName, DbaseNameGetsItsExtension)
{
    // The extension is added in capitals only when it is missing; an existing one is recognised in
    // lower case and kept as written.
    EXPECT_EQ(PriceExportDbfName("/tmp/a"), "/tmp/a.DBF");
    EXPECT_EQ(PriceExportDbfName("/tmp/a.dbf"), "/tmp/a.dbf");
}

}  // namespace
