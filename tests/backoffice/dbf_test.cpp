// dBase tables: the writer's field rules and file layout, the reader's records, values and
// code-page judgement, and a table written by one read back by the other.
#include "kit/dbf/akdbf.h"
#include "backoffice/DBF.h"
#include "backoffice/DBFScript.h"
#include "kit/script/script.h"
#include "kit/text/codepage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The temporary directory belongs to the fixture, so each test starts with an empty one and its
// tables are removed afterwards.
class DbfTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QTemporaryDir dir;
};

TEST_F(DbfTest, FieldTextsFollowTheirTypes)
{
    TDBF t;
    t.SetTableName(path("t.dbf"));
    t.AddFieldDefs("price", bfNumber, 18, 8);
    t.AddFieldDefs("day", bfDate, 0 + 8, 0);
    t.AddFieldDefs("ok", bfBoolean, 1, 0);
    t.AddFieldDefs("name", bfString, 5, 0);
    t.AddFieldDefs("sum", bfNumber, 5, 2);
    t.CreateTable();
    t.Append();
    // Field numbers start at 1 in the order of AddFieldDefs. The expected bytes fill the field's
    // whole width: numbers are padded on the left, texts on the right. Rounding comes before the
    // width check: 9.995 becomes 10.00, which fits five characters, while 999.5 becomes 999.50,
    // which needs six. A value rounded to zero loses its minus sign.
    struct Case {
        int field;
        const char* text;
        const char* written;  // empty: refused
    } cases[] = {
        {1, "12.5", "       12.50000000"},
        {1, "12,5", "       12.50000000"},
        {1, "19.99", "       19.99000000"},
        {1, "-0.000000005", "       -0.00000001"},
        {1, "-0.000000004", "        0.00000000"},
        {1, "abc", ""},
        {2, "05.03.2024", "20240305"},
        {2, "", "        "},
        {2, "31.02.2024", ""},
        {3, "yes", "T"},
        {3, "FALSE", "F"},
        {3, "maybe", " "},
        {3, "perhaps", ""},
        {4, "Аспир", "\xC0\xF1\xEF\xE8\xF0"},
        {4, "Абв   ", "\xC0\xE1\xE2  "},
        {4, "Аспирин", ""},
        {5, "99.99", "99.99"},
        {5, "999.5", ""},  // 999.50 does not fit N(5,2)
        {5, "9.995", "10.00"},
    };
    for (const Case& c : cases) {
        // An empty expectation means a refusal. The empty date does not fall under it, because its
        // expectation is eight blanks and so does not start with a zero byte.
        if (*c.written == '\0' && std::string(c.text) != "") {
            EXPECT_THROW(t.formatField(c.field, u(c.text)), ED) << c.text;
            continue;
        }
        EXPECT_EQ(t.formatField(c.field, u(c.text)), QByteArray(c.written)) << c.text;
    }
    // The table above already asserts that this text is refused; here the wording matters, with
    // the row and field numbers counted from 1.
    try {
        t.formatField(4, u("Аспирин"));
    } catch (const ED& e) {
        EXPECT_EQ(e.message(), u("SetFieldData: Недопустимый размер данных\rРяд: 1, Поле: 4"));
    }
    // Five fields are defined, so 6 is the first number past the end.
    EXPECT_THROW(t.formatField(6, "x"), ED);
}

// The steps depend on their order: definitions are open until CreateTable, locked after it, and
// Close is accepted once.
TEST_F(DbfTest, DefinitionsAndNamesAreChecked)
{
    TDBF t;
    EXPECT_THROW(t.SetTableName(path("t.txt")), ED);
    // Width 18 leaves room for at most 16 decimals, because the decimal point and one digit before
    // it take the other two characters.
    EXPECT_THROW(t.AddFieldDefs("n", bfNumber, 18, 17), ED);
    EXPECT_NO_THROW(t.AddFieldDefs("n", bfNumber, 18, 16));
    EXPECT_THROW(t.AddFieldDefs("s", bfString, 0, 0), ED);
    // A field name the format cannot hold is refused, not written as "???".
    for (const char* name : {"ЦЕНА", "Name№", "", "  ", "A B"}) {
        // ADD_FAILURE records the failure and lets the loop go on, so one accepted name does not
        // hide the result for the names after it.
        try {
            t.AddFieldDefs(QString::fromUtf8(name), bfString, 5, 0);
            ADD_FAILURE() << name;
        } catch (const ED& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("AddFieldDefs: Недопустимое имя поля"))) << e.what();
        }
    }
    EXPECT_THROW(t.CreateTable(), ED);  // no name
    // The extension is compared without regard to case. The refused "t.txt" above did not count as
    // a name, or CreateTable would not have thrown on the line before.
    t.SetTableName(path("t.DBF"));
    t.CreateTable();
    // Once the table is created, neither its name nor its fields can change, since the header is
    // laid out from them.
    EXPECT_THROW(t.SetTableName(path("u.dbf")), ED);
    EXPECT_THROW(t.AddFieldDefs("x", bfString, 3, 0), ED);
    EXPECT_THROW(t.Last(), ED);  // no records
    t.Close();
    EXPECT_THROW(t.Close(), ED);
}

TEST_F(DbfTest, WrittenFileHasTheLayoutAndReadsBack)
{
    {
        TDBF t;
        // A fixed date makes the header's date bytes predictable: the year is stored as years
        // since 1900, so 2026 gives the 126 checked below.
        t.today = QDate(2026, 12, 12);
        t.SetTableName(path("price.dbf"));
        // These nine fields take the numbers 1 to 9, which is why drug is field 10 and price is
        // field 11 in the calls below.
        for (int i = 0; i < 9; ++i)
            t.AddFieldDefs(QStringLiteral("f%1").arg(i), bfString, 2, 0);
        t.AddFieldDefs("drug", bfString, 20, 0);
        t.AddFieldDefs("price", bfNumber, 12, 2);
        t.CreateTable();
        for (const char* name : {"Аспирин", "Цитрамон П"}) {
            t.Append();
            t.SetFieldData(10, u(name));
            t.SetFieldData(11, "12,5");
            t.Post();
        }
        // The file is inspected after Close, when the writer has finished with it.
        t.Close();
    }
    const QByteArray file = readAll(path("price.dbf"));
    // The header length is 32 bytes, plus 11 descriptors of 32, plus the closing 0x0D: 385, stored
    // low byte first as 0x81 0x01. Without the casts a signed char would turn 0x81 into a negative
    // number and spoil the sum.
    EXPECT_EQ(static_cast<unsigned char>(file[8]) | static_cast<unsigned char>(file[9]) << 8, 385);  // 11 fields
    // Offset 4 is the low byte of the record count; the two records leave the higher bytes at
    // zero.
    EXPECT_EQ(file[4], 2);
    EXPECT_EQ(file[1], char(126));
    EXPECT_EQ(file.back(), '\x1A');
    // Each record takes a deletion flag, nine fields of 2 bytes, 20 for drug and 12 for price, 51
    // bytes together. With the header and the end mark the file comes to 385 + 102 + 1 = 488
    // bytes.
    EXPECT_EQ(file.size(), 385 + 2 * (1 + 18 + 20 + 12) + 1);

    TAKDbf r;
    ASSERT_TRUE(r.LoadFromFile(path("price.dbf")));
    EXPECT_FALSE(r.oem());  // Windows letters
    ASSERT_EQ(r.recordCount(), 2);
    r.SetRecNo(2);
    // Field names are found in any letter case, and texts come back with their padding, hence
    // trimmed().
    EXPECT_EQ(r.GetFieldValue("Drug").toString().trimmed(), u("Цитрамон П"));
    EXPECT_DOUBLE_EQ(r.GetFieldValue("PRICE").toDouble(), 12.5);
    r.SetRecNo(7);  // past the end: the last record
    EXPECT_DOUBLE_EQ(r.GetFieldValue("price").toDouble(), 12.5);
    // An unknown field does not throw; it yields a value that converts to 0, so a misspelt name
    // goes unnoticed unless the caller checks for it.
    EXPECT_EQ(r.GetFieldValue("nothing").toInt(), 0);
}

// A table built byte by byte: fields NAME C(10), QTY N(6,2), DAY D, OK L.
QByteArray table(const std::vector<std::pair<char, QByteArray>>& records, bool eof = true, int declared = -1)
{
    // The leading 1 is the deletion flag that stands before the fields of each record; the total
    // is 26 bytes.
    const int recordLength = 1 + 10 + 6 + 8 + 1;
    QByteArray b(32, '\0');
    b[0] = 3;
    // A declared count lets the header claim more records than the body holds, which is how the
    // range check is reached without a huge file.
    const int count = declared >= 0 ? declared : int(records.size());
    // Three bytes of the count are written and the fourth stays zero. That is enough for the
    // largest value used here: 70000 is 0x011170.
    b[4] = char(count & 0xFF);
    b[5] = char((count >> 8) & 0xFF);
    b[6] = char((count >> 16) & 0xFF);
    // Five blocks of 32 bytes, the file header and four descriptors, plus the closing 0x0D, make
    // 161.
    const int header = 32 * 5 + 1;
    b[8] = char(header & 0xFF);
    b[9] = char(header >> 8);
    b[10] = char(recordLength);
    for (const auto& [name, type, len, dec] :
         std::vector<std::tuple<const char*, char, int, int>>{{"NAME", 'C', 10, 0}, {"QTY", 'N', 6, 2},
                                                              {"DAY", 'D', 8, 0}, {"OK", 'L', 1, 0}}) {
        QByteArray d(32, '\0');
        // The name is laid over zero bytes, so it ends in a zero. Type, length and decimals have
        // fixed places at offsets 11, 16 and 17 of the descriptor.
        d.replace(0, int(strlen(name)), name);
        d[11] = type;
        d[16] = char(len);
        d[17] = char(dec);
        b += d;
    }
    // This byte ends the descriptors and is already counted in the header length, so records start
    // right after it.
    b += '\x0D';
    for (const auto& [flag, body] : records)
        b += flag + body;
    if (eof)
        b += '\x1A';
    return b;
}

TEST(AKDbf, RecordsValuesAndDeletedRows)
{
    // Each body must be exactly 25 bytes, 10 + 6 + 8 + 1, or the records after it would shift. The
    // quantity has a decimal comma on purpose: the reader takes it as well as the point.
    const QByteArray r1 = QByteArray("Alpha     ") + " 12,50" + "20240305" + "T";
    const QByteArray r2 = QByteArray("Beta      ") + "  1.00" + "        " + "n";
    const QByteArray gone = QByteArray("Gone      ") + "  9.00" + "20240101" + "T";
    // The end mark is optional for the reader, so both forms of the file must give the same
    // records.
    for (bool eof : {true, false}) {
        TAKDbf t;
        // The row flagged '*' stands between the live ones, so it shows that deleted rows are left
        // out of both the count and the numbering: record 2 is Beta.
        ASSERT_TRUE(t.LoadFromBytes(table({{' ', r1}, {'*', gone}, {' ', r2}}, eof)));
        ASSERT_EQ(t.recordCount(), 2) << eof;
        t.SetRecNo(1);
        EXPECT_DOUBLE_EQ(t.GetFieldValue("qty").toDouble(), 12.5);
        EXPECT_EQ(t.GetFieldValue("DAY").toDate(), QDate(2024, 3, 5));
        EXPECT_TRUE(t.GetFieldValue("ok").toBool());
        t.SetRecNo(2);
        EXPECT_EQ(t.GetFieldValue("name").toString(), "Beta      ");
        // A blank date reads as 1 January 2001 and not as an invalid QDate, so callers cannot
        // recognise a missing date with isValid().
        EXPECT_EQ(t.GetFieldValue("DAY").toDate(), QDate(2001, 1, 1));
        EXPECT_FALSE(t.GetFieldValue("ok").toBool());
    }
    // The last field of the last record cut short keeps what is there.
    TAKDbf cut;
    QByteArray shortFile = table({{' ', r1}}, false);
    // The last byte is the whole of field OK, so the record ends right after its date and is still
    // counted.
    shortFile.chop(1);
    ASSERT_TRUE(cut.LoadFromBytes(shortFile));
    EXPECT_EQ(cut.recordCount(), 1);
    // A short header, and more records than the format holds.
    TAKDbf bad;
    // Twenty bytes are fewer than the fixed 32-byte header; this is answered with false, not with
    // an exception.
    EXPECT_FALSE(bad.LoadFromBytes(QByteArray(20, '\0')));
    // The table has no records at all, yet the answer is DbfRangeError: the count is held against
    // the format's limit before it is compared with the room in the file.
    EXPECT_THROW(bad.LoadFromBytes(table({}, true, 70000)), DbfRangeError);
    TAKDbf empty;
    ASSERT_TRUE(empty.LoadFromBytes(table({})));
    // With no record to stand on, a known field gives an empty value that converts to 0.
    EXPECT_EQ(empty.GetFieldValue("name").toInt(), 0);
    EXPECT_FALSE(TAKDbf().LoadFromFile("/nonexistent/file.dbf"));
}

TEST(AKDbf, CodePageIsJudgedByEveryText)
{
    // NAME is ten bytes wide.
    auto name = [](const QByteArray& bytes) { return bytes.leftJustified(10, ' ') + "  1.00" + "20240101" + "T"; };
    // "Петров" in Windows-1251 has letters no DOS text has; most of its letters could be either.
    const QByteArray dos = kit::toIbm866(u("Петров"));
    const QByteArray win = kit::toCp1251(u("Петров"));
    // The verdict covers the table as a whole. In the mixed case two Windows names outweigh a
    // DOS-looking one, although that one comes last. Texts without any national letters count as
    // DOS.
    struct Case {
        const char* what;
        std::vector<QByteArray> names;
        bool oem;
    } cases[] = {
        {"DOS surname", {dos}, true},
        {"Windows surname", {win}, false},
        {"Latin only", {"Smith", "12345"}, true},
        {"mostly Windows, one DOS-looking text last", {win, win, kit::toIbm866(u("п"))}, false},
        // Windows text without a letter that only Windows has: capitals, "Иванов", "Валидол".
        {"Windows capitals", {kit::toCp1251(u("ДИКЛОФЕНАК")), kit::toCp1251(u("АНАЛЬГИН"))}, false},
        {"Windows short words", {kit::toCp1251(u("Иванов")), kit::toCp1251(u("Валидол"))}, false},
        {"DOS capitals", {kit::toIbm866(u("ДИКЛОФЕНАК")), kit::toIbm866(u("АНАЛЬГИН"))}, true},
        {"DOS short words", {kit::toIbm866(u("Иванов")), kit::toIbm866(u("Валидол"))}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<char, QByteArray>> records;
        for (const QByteArray& n : c.names)
            records.push_back({' ', name(n)});
        TAKDbf t;
        ASSERT_TRUE(t.LoadFromBytes(table(records)));
        EXPECT_EQ(t.oem(), c.oem) << c.what;
        // Every text reads back as written, before and after the conversion.
        auto texts = [&t, &c] {
            // The lambda is run before and after the conversion, so it reads the records afresh
            // each time. Record numbers start at 1.
            QStringList out;
            for (int r = 1; r <= int(c.names.size()); ++r) {
                t.SetRecNo(r);
                out << t.GetFieldValue("NAME").toString().trimmed();
            }
            return out;
        };
        // The expected texts are decoded from the raw bytes with the code page of the case,
        // independently of the reader.
        QStringList expected;
        for (const QByteArray& n : c.names)
            expected << (c.oem ? kit::fromIbm866(n) : kit::fromCp1251(n)).trimmed();
        EXPECT_EQ(texts(), expected) << c.what;
        // Bytes and flag have to change together: texts converted without clearing oem(), or the
        // reverse, would be decoded with the wrong table and fail the second comparison. For a
        // table already in Windows letters the call must change nothing.
        t.ConvertOemToAnsi();
        EXPECT_FALSE(t.oem());
        EXPECT_EQ(texts(), expected) << c.what;
    }
}

}  // namespace

// A script writes a table through TDBF and the reader finds its values; the writer's refusals
// reach the script as exceptions it can catch, with the writer's text.
TEST_F(DbfTest, ScriptsWriteTablesThroughTDBF)
{
    // The unit is layered over the standard one, so TDBF is registered here and not in the shared
    // unit.
    kit::script::GlobalUnit unit(&kit::script::GlobalUnit::standard());
    RegisterDbfScriptClass(unit);
    RegisterDbfScriptClass(unit);   // a second registration changes nothing
    kit::script::Script s(&unit);
    const QString file = path("ORDER.DBF");
    // The path is put in place of %1. The late AddFieldDefs comes after CreateTable, when
    // definitions are locked, so it is certain to be refused. The script copies the message to a
    // host variable so that the test can see it after the run.
    const QString text = QStringLiteral(
        "var T: TDBF; Err: String;\n"
        "begin\n"
        "  T := TDBF.Create(nil);\n"
        "  T.TableName := '%1';\n"
        "  T.AddFieldDefs('NAME', bfString, 20, 0);\n"
        "  T.AddFieldDefs('QNT', bfNumber, 6, 0);\n"
        "  T.AddFieldDefs('DAY', bfDate, 8, 0);\n"
        "  T.AddFieldDefs('OK', bfBoolean, 1, 0);\n"
        "  T.CreateTable;\n"
        "  T.Append;\n"
        "  T.SetFieldData(1, 'Аспирин');\n"
        "  T.SetFieldData(2, '12');\n"
        "  T.SetFieldData(3, '05.03.2024');\n"
        "  T.SetFieldData(4, 'True');\n"
        "  T.Post;\n"
        "  RecordsWritten := T.RecNo;\n"
        "  try\n"
        "    T.AddFieldDefs('X', bfUnkown, 1, 0);\n"
        "  except\n"
        "    on E: Exception do Err := E.Message;\n"
        "  end;\n"
        "  Refusal := Err;\n"
        "  T.Close;\n"
        "  T.Free;\n"
        "end.").arg(file);
    // These locals back the script's variables through the lambdas below, which capture them by
    // reference, so they must live until the run is over.
    int written = 0;
    QString refusal;
    // Both variables are added before compile, because the script uses them without declaring
    // them.
    s.addVariable(QStringLiteral("RecordsWritten"), QStringLiteral("Integer"), [&] { return kit::script::Value(written); },
                  [&](const kit::script::Value& v) { written = int(v.toInt()); });
    s.addVariable(QStringLiteral("Refusal"), QStringLiteral("String"), [&] { return kit::script::Value(refusal); },
                  [&](const kit::script::Value& v) { refusal = v.toString(); });
    // A failed compilation stops the test here with the script's own message and position, since
    // running it would tell nothing.
    ASSERT_TRUE(s.compile(text)) << s.errorMessage().toStdString() << " " << s.errorPosition().toStdString();
    s.run();
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("AddFieldDefs"))) << refusal.toStdString();

    // The script has closed and freed its table by now, so the reader opens a finished file.
    TAKDbf r;
    ASSERT_TRUE(r.LoadFromFile(file));
    ASSERT_EQ(r.recordCount(), 1);
    EXPECT_EQ(r.GetFieldValue("NAME").toString().trimmed(), u("Аспирин"));
    EXPECT_EQ(r.GetFieldValue("QNT").toInt(), 12);
    EXPECT_EQ(r.GetFieldValue("DAY").toDate(), QDate(2024, 3, 5));
    EXPECT_TRUE(r.GetFieldValue("OK").toBool());
}

// Several whole records in one write: the reader finds them after the ones appended singly,
// and a block that is not whole records is refused with the table unchanged.
TEST_F(DbfTest, BlocksOfWholeRecordsAppendAfterTheOthers)
{
    // The file is read through the full path after the writer's block has ended.
    const QString file = path("BLOCK.DBF");
    {
        TDBF t;
        t.SetTableName(file);
        t.AddFieldDefs("NAME", bfString, 6, 0);
        t.AddFieldDefs("QNT", bfNumber, 4, 0);
        t.CreateTable();
        t.Append();
        t.SetFieldData(1, u("Йод"));
        t.SetFieldData(2, "1");
        t.Post();
        // A raw record is the blank deletion flag followed by the fields at full width: 1 + 6 + 4
        // = 11 bytes, so this block has 22. Taking the pieces from formatField gives the right
        // widths and code page.
        const QByteArray block = " " + t.formatField(1, u("Бинт")) + t.formatField(2, "2") + " "
                                 + t.formatField(1, u("Вата")) + t.formatField(2, "30");
        // 21 bytes cannot be two records of 11. The refusal must come before anything is added,
        // which the unchanged count below confirms.
        EXPECT_THROW(t.AppendRecords(block.left(block.size() - 1), 2), ED);
        EXPECT_EQ(t.recordCount(), 1);
        t.AppendRecords(block, 2);
        EXPECT_EQ(t.recordCount(), 3);
        // The writer ends up on the last record of the block, as if the records had been appended
        // singly.
        EXPECT_EQ(t.RecNo(), 3);
        t.Close();
    }
    TAKDbf r;
    ASSERT_TRUE(r.LoadFromFile(file));
    ASSERT_EQ(r.recordCount(), 3);
    const char* names[] = {"Йод", "Бинт", "Вата"};
    const int qnt[] = {1, 2, 30};
    for (int i = 0; i < 3; ++i) {
        r.SetRecNo(i + 1);
        EXPECT_EQ(r.GetFieldValue("NAME").toString().trimmed(), u(names[i]));
        EXPECT_EQ(r.GetFieldValue("QNT").toInt(), qnt[i]);
    }
    // The block must not leave an end mark in the middle or drop it: the mark is still the last
    // byte of the file.
    EXPECT_EQ(readAll(file).back(), '\x1A');
}

namespace {

// A dBase file over the size limit (a sparse file, nothing written) is refused before it is
// read, by name or as a stream: the message names the file and the limit, and the table read
// before stays as it was.
// The peak resident memory of this process since the last reset, and the reset (Linux).
qint64 peakResidentBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The kernel gives the value in kilobytes. For a line "VmHWM: 2048 kB" the label is cut off,
    // the first word 2048 is taken, and the result is 2097152 bytes.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}
// Writing 5 to clear_refs sets the peak back to the memory in use at that moment. Where the file
// does not exist or cannot be opened the result is false, and the caller skips its measurement.
bool resetPeakResident()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// A table of the most records and fields of one byte each (17 MB) costs about its file in
// memory, not one object per value (over a gigabyte): its values are read from its bytes.
TEST(AKDbf, AFullTableOfShortFieldsCostsAboutItsFileInMemory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("wide.dbf"));
    // Taking the reader's own limits keeps the table the largest one allowed, even if the limits
    // change.
    const int fields = TAKDbf::MaxFields;
    const int records = TAKDbf::MaxRecords;
    {
        // The file is built by hand so that its layout does not depend on the writer. The inner
        // block closes the file and frees the header before anything is measured.
        QByteArray header(32 + 32 * fields + 1, '\0');
        header[0] = 3;
        const quint32 n = records;
        const quint16 headerLength = quint16(header.size());
        // With 255 fields of one byte and the deletion flag a record has 256 bytes, so the low
        // byte is 0 and the high byte 1; both must be written below.
        const quint16 recordLength = quint16(1 + fields);
        for (int i = 0; i < 4; ++i)
            header[4 + i] = char(n >> (8 * i));
        header[8] = char(headerLength & 0xFF);
        header[9] = char(headerLength >> 8);
        header[10] = char(recordLength & 0xFF);
        header[11] = char(recordLength >> 8);
        for (int i = 0; i < fields; ++i) {
            const QByteArray name = "F" + QByteArray::number(i);
            header.replace(32 + 32 * i, name.size(), name);
            header[32 + 32 * i + 11] = 'C';
            header[32 + 32 * i + 16] = 1;
        }
        header[header.size() - 1] = 0x0D;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(header);
        for (int r = 0; r < records; ++r) {
            // Each record repeats one letter chosen by its number modulo 26, so the value expected
            // at the end can be computed without keeping the data.
            QByteArray record(1 + fields, char('a' + r % 26));
            // The fill has also covered the deletion flag, which must be blank for the record to
            // count as live.
            record[0] = ' ';
            f.write(record);
        }
        f.write("\x1a");
    }
    const qint64 fileBytes = QFileInfo(path).size();
    // The reset comes after the file has been written, so the memory used for building it does not
    // hide the cost of loading.
    if (!resetPeakResident())
        GTEST_SKIP() << "the peak memory of a process cannot be reset here";
    // The peak just after the reset is the baseline; the difference after the load is the most
    // that reading needed at any moment, temporary buffers included.
    const qint64 before = peakResidentBytes();
    TAKDbf t;
    ASSERT_TRUE(t.LoadFromFile(path)) << t.lastError().toStdString();
    const qint64 cost = peakResidentBytes() - before;
    EXPECT_EQ(t.recordCount(), records);
    t.SetRecNo(records);
    // Names are numbered from F0, so F254 is the last of 255 fields. The last field of the last
    // record is the farthest value from the start of the file.
    EXPECT_EQ(t.GetFieldValue(QStringLiteral("F254")).toString(), QString(QChar(u'a' + (records - 1) % 26)));
    // Three times the file leaves room for a temporary copy and the allocator, about 50 MB here,
    // and is still far below the cost of an object per value.
    EXPECT_LT(cost, 3 * fileBytes) << "a file of " << fileBytes << " bytes cost " << cost << " bytes";
}

TEST(DbfSizeLimit, AFileOverTheLimitIsRefusedAndTheTableKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // This small valid table is loaded before each refusal, so the test can tell a kept table from
    // a cleared one.
    TDBF small;
    small.SetTableName(dir.filePath(QStringLiteral("small.dbf")));
    small.AddFieldDefs("name", bfString, 10, 0);
    small.CreateTable();
    small.Append();
    small.SetFieldData(1, QStringLiteral("Аспирин"));
    small.Post();
    small.Close();

    // The name mixes Cyrillic with a character outside the basic plane, so a message that passed
    // through an 8-bit code page would lose part of it.
    const QString name = QStringLiteral("прайс 😀.dbf");
    QFile big(dir.filePath(name));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the limit is the smallest size that must be refused.
    ASSERT_TRUE(big.resize(TAKDbf::MaxFileBytes + 1));
    big.close();

    // The stream variant passes just the open QFile, and the message must still name the file.
    const std::vector<std::pair<const char*, std::function<bool(TAKDbf&)>>> ways = {
        {"file", [&](TAKDbf& t) { return t.LoadFromFile(big.fileName()); }},
        {"stream", [&](TAKDbf& t) {
             QFile f(big.fileName());
             return f.open(QIODevice::ReadOnly) && t.LoadFromStream(f);
         }},
    };
    for (const auto& [way, load] : ways) {
        SCOPED_TRACE(way);
        TAKDbf table;
        ASSERT_TRUE(table.LoadFromFile(dir.filePath(QStringLiteral("small.dbf"))));
        try {
            load(table);
            // This is reached when the load returns at all, whether true or false: an oversized
            // file must be reported by exception.
            ADD_FAILURE() << "not refused";
        } catch (const DbfRangeError& e) {
            const QString text = QString::fromStdString(e.what());
            EXPECT_TRUE(text.contains(name)) << e.what();
            EXPECT_TRUE(text.contains(QStringLiteral("256 МБ"))) << e.what();
        }
        ASSERT_EQ(table.recordCount(), 1);
        EXPECT_EQ(table.GetFieldValue(QStringLiteral("name")).toString().trimmed(), QStringLiteral("Аспирин"));
    }
}

} // namespace

namespace {

// Numbers in a dBase header are stored low byte first, so 40 is written as 0x28 0x00.
void putLe16(QByteArray& b, int at, int v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

void putLe32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A damaged or hostile table (written by TDBF, then cut or patched) is refused: false with a
// Russian reason naming the file, or DbfRangeError for a record count the format cannot hold;
// never a read past the bytes, and the table loaded before keeps its records.
TEST(DbfHostileHeader, IsRefusedByNameAndKeepsTheTableLoadedBefore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString goodPath = dir.filePath(QStringLiteral("GOOD.DBF"));
    {
        TDBF t;
        t.SetTableName(goodPath);
        t.AddFieldDefs("NAME", bfString, 10, 0);
        t.AddFieldDefs("QTY", bfNumber, 6, 2);
        t.CreateTable();
        for (const char* name : {"Аспирин", "Бинт", "Йод"}) {
            t.Append();
            t.SetFieldData(1, u(name));
            t.SetFieldData(2, "2");
            t.Post();
        }
        t.Close();
    }
    // The cases patch copies of these bytes, so each differs from a valid table in the damage it
    // describes.
    const QByteArray good = readAll(goodPath);
    // Header 32 + 2 descriptors + 0x0D = 97 bytes; records of 1 + 10 + 6 = 17 bytes; 0x1A.
    ASSERT_EQ(good.size(), 97 + 3 * 17 + 1);
    const int header = 97;
    const int record = 17;

    using Patch = std::function<QByteArray(QByteArray)>;
    // The reason is a fragment of the message, so a case passes when the right check refuses it,
    // not just any check. With rangeError set, the refusal has to come as DbfRangeError and not as
    // false.
    struct Case {
        const char* what;
        Patch patch;
        const char* reason;  // a part of the message
        bool rangeError = false;
    };
    // The numbers follow from the good file. After the header come 3 * 17 + 1 = 52 bytes, and a
    // started record counts as room, so there is place for 4. A cut 4 bytes into record 3
    // therefore passes the room check and is caught at its first field. A first field of 200 gives
    // 1 + 200 + 6 = 207 bytes.
    const std::vector<Case> cases = {
        {"zero bytes", [](QByteArray) { return QByteArray(); }, "файл пуст"},
        {"cut inside the header", [](QByteArray b) { return b.left(20); }, "заголовок таблицы занимает 32"},
        {"cut inside the descriptors", [](QByteArray b) { return b.left(50); }, "длиннее самого файла"},
        {"record count 2^31", [](QByteArray b) { putLe32(b, 4, 0x80000000u); return b; }, "2147483648 записей", true},
        {"record count 65535", [](QByteArray b) { putLe32(b, 4, 65535); return b; }, "65535 записей, а в файле место только для 4"},
        {"header length past the end", [](QByteArray b) { putLe16(b, 8, 0xFFFF); return b; }, "заголовок длиной 65535 байт длиннее"},
        {"descriptors past the header", [](QByteArray b) { putLe16(b, 8, 40); return b; }, "описания полей выходят за заголовок длиной 40"},
        {"no end of descriptors",
         [header](QByteArray b) { b[header - 1] = 'X'; return b; }, "описания полей выходят за заголовок"},
        {"record length zero", [](QByteArray b) { putLe16(b, 10, 0); return b; }, "длина записи в заголовке равна нулю"},
        {"record length shorter than the fields", [](QByteArray b) { putLe16(b, 10, 5); return b; }, "поля занимают 17 байт, а запись по заголовку — 5"},
        {"field longer than the record", [](QByteArray b) { b[32 + 16] = char(200); return b; }, "поля занимают 207 байт"},
        {"field of no length", [](QByteArray b) { b[64 + 16] = 0; return b; }, "поле 2 нулевой длины"},
        {"cut inside a record's first field",
         [header, record](QByteArray b) { return b.left(header + 2 * record + 4); }, "запись 3 обрывается на поле 1 (NAME)"},
        {"cut after two records", [header, record](QByteArray b) { return b.left(header + 2 * record); }, "3 записей, а в файле место только для 2"},
        {"more fields than a table has",
         [](QByteArray b) {
             // Header length, record length (the flag plus 300 one-byte fields) and record count
             // agree with each other, so no length check can refuse the table before the limit on
             // fields does.
             QByteArray many = b.left(32);
             QByteArray d = b.mid(32, 32);
             d[16] = 1;
             for (int i = 0; i < 300; ++i)
                 many += d;
             many += '\x0D';
             putLe16(many, 8, int(many.size()));
             putLe16(many, 10, 301);
             putLe32(many, 4, 0);
             return many;
         },
         "больше 255 полей"},
    };
    const QString name = QStringLiteral("дефектура 😀.dbf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(name);
        {
            QFile f(path);
            // The cases share one file name, so the contents left by the case before must be cut
            // off. The block closes the file before the reader opens it.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.patch(good));
        }
        TAKDbf table;
        // The good table is loaded into the same object first, and lastError() must be empty, so
        // that a message found later belongs to the damaged file.
        ASSERT_TRUE(table.LoadFromFile(goodPath));
        ASSERT_TRUE(table.lastError().isEmpty());
        QString message;
        try {
            // A refusal goes one of two ways, and each branch checks that it is the one the case
            // expects; the message is collected from either for the shared checks below.
            EXPECT_FALSE(table.LoadFromFile(path));
            message = table.lastError();
            EXPECT_FALSE(c.rangeError);
        } catch (const DbfRangeError& e) {
            message = QString::fromStdString(e.what());
            EXPECT_TRUE(c.rangeError);
        }
        EXPECT_TRUE(message.contains(name)) << message.toStdString();
        EXPECT_TRUE(message.contains(u(c.reason))) << message.toStdString();
        // The count and the last record show that the damaged file replaced nothing, not even in
        // part.
        ASSERT_EQ(table.recordCount(), 3);
        EXPECT_EQ(table.FieldCount(), 2);
        table.SetRecNo(3);
        EXPECT_EQ(table.GetFieldValue("NAME").toString().trimmed(), u("Йод"));
        EXPECT_DOUBLE_EQ(table.GetFieldValue("QTY").toDouble(), 2.0);
    }
    // The same file less its last byte, or cut inside its last field, still loads.
    for (int cut : {1, 3}) {
        // One byte less removes the end mark; three bytes less also take two characters of the
        // last quantity, leaving "  2." of "  2.00". The record still counts, because the cut lies
        // in its last field.
        TAKDbf table;
        ASSERT_TRUE(table.LoadFromBytes(good.left(good.size() - cut), false, name)) << table.lastError().toStdString();
        EXPECT_EQ(table.recordCount(), 3);
    }
}

} // namespace
