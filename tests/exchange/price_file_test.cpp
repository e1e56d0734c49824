// The price file, the client configuration list and the distributor directory entry, read
// without a server or a database.
#include "exchange/PriceImport.h"

#include "kit/text/codepage.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QDate kToday(2026, 12, 12);
// 366 days from the day above lie in 2027: unreadable dates become 30.12.2027.
const QDate kFallback(2027, 12, 30);

struct FileCase {
    const char* name;
    const char* text;
    const char* error;       // expected error substring, "" when the file is usable
    const char* separator;
    int dataLines;
    std::vector<int> numbers;      // data line numbers of the stored rows
    std::vector<int> kopecks;      // their prices
};

class PriceFileTable : public ::testing::TestWithParam<FileCase> {};

TEST_P(PriceFileTable, ReadsAsExpected)
{
    const FileCase& c = GetParam();
    const ParsedPriceFile f = ParsePriceFile(QString::fromUtf8(c.text), kToday);
    if (*c.error) {
        EXPECT_TRUE(f.error.contains(QString::fromUtf8(c.error))) << f.error.toStdString();
        EXPECT_TRUE(f.rows.empty());
        return;
    }
    ASSERT_TRUE(f.ok()) << f.error.toStdString();
    EXPECT_EQ(f.separator, QString::fromUtf8(c.separator));
    EXPECT_EQ(f.dataLines, c.dataLines);
    std::vector<int> numbers, kopecks;
    for (const PriceRow& r : f.rows) {
        numbers.push_back(r.number);
        kopecks.push_back(r.priceKopecks());
    }
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(kopecks, c.kopecks);
}

const FileCase kCases[] = {
    {"semicolon_by_code", "#59\nNAME;PRICE1\n10;19.99\n11;5,50\n", "", ";", 2, {1, 2}, {1999, 550}},
    {"vertical_bar", "|\nCODE|NAME|PRICE1\nA1|10|100\n", "", "|", 1, {1}, {10000}},
    {"hash_letter_is_tab", "#x\nNAME\tPRICE1\n10\t1.5\n", "", "\t", 1, {1}, {150}},
    {"hash_nine_is_tab", "#9\nNAME\tPRICE1\n10\t2\n", "", "\t", 1, {1}, {200}},
    {"long_separator", "::\nNAME::PRICE1\n10::3.10\n", "", "::", 1, {1}, {310}},
    {"zero_price_and_zero_id_use_up_numbers", "#59\nNAME;PRICE1\n10;0\n0;12\n12;7\n", "", ";", 3, {3}, {700}},
    {"blank_lines_use_up_numbers", "#59\nNAME;PRICE1\n\n   \n12;7\n\n", "", ";", 4, {3}, {700}},
    {"unreadable_price_is_zero", "#59\nNAME;PRICE1\n10;abc\n11;1\n", "", ";", 2, {2}, {100}},
    {"price_truncated_to_kopecks", "#59\nNAME;PRICE1\n10;19.999\n11;0.019\n12;0.001\n", "", ";", 3, {1, 2}, {1999, 1}},
    {"header_ends_at_first_empty_name", "#59\nNAME;PRICE1;;CODE\n10;1;;X\n", "", ";", 1, {1}, {100}},
    {"columns_in_any_order", "|\nPRICE1|UPAK|NAME\n4.20|1|10\n", "", "|", 1, {1}, {420}},
    {"text_too_long_drops_row", "|\nNAME|PRICE1|DOP_INFO\n10|1|123456\n11|1|12345\n", "", "|", 2, {2}, {100}},
    {"bad_number_drops_row", "|\nNAME|PRICE1|QNT\n10|1|many\n11|1|5\n12|1|\n", "", "|", 3, {2, 3}, {100, 100}},
    {"too_few_lines", "#59\nNAME;PRICE1\n", "неполон", "", 0, {}, {}},
    {"empty_separator", "\nNAME;PRICE1\n10;1\n", "разделитель", "", 0, {}, {}},
    {"hash_alone", "#\nNAME;PRICE1\n10;1\n", "разделитель", "", 0, {}, {}},
    {"header_without_name", "#59\nCODE;PRICE1\nA;1\n", "NAME", "", 0, {}, {}},
    {"header_without_price", "#59\nCODE;NAME\nA;10\n", "PRICE1", "", 0, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PriceFileTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PriceFile, MinimalHeaderLeavesOtherColumnsEmpty)
{
    const ParsedPriceFile f = ParsePriceFile(QStringLiteral("#59\nNAME;PRICE1\n10;19.99\n"), kToday);
    ASSERT_EQ(f.rows.size(), 1u);
    const PriceRow& r = f.rows[0];
    EXPECT_FALSE(r.code.has_value());
    EXPECT_FALSE(r.fabrNameId.has_value());
    EXPECT_FALSE(r.validity.has_value());
    EXPECT_FALSE(r.balance.has_value());
    EXPECT_FALSE(r.regPrice.has_value());
    EXPECT_EQ(r.tradeNameId, 10);
    EXPECT_EQ(r.price, kit::Decimal::fromScaled(1999, 2));
}

TEST(PriceFile, FieldsAndDates)
{
    const QString text = QStringLiteral(
        "|\nCODE|NAME|FABR|GDATE|QNT|UPAK|MIN_QNT|NDS|RATIO_QNT|REGPRC|PRODPRC|PRICE1|DOP_INFO\n"
        "А-1|10|20|01.06.2027|15|10|2|20|5|100.005|80.10|123,45|акц\n"
        "А-2|11|21|31.02.2027|1|1|1|10|1|||2|\n"
        "А-3|12|22||1|1|1|10|1|||2|\n");
    const ParsedPriceFile f = ParsePriceFile(text, kToday);
    ASSERT_EQ(f.rows.size(), 3u);
    const PriceRow& a = f.rows[0];
    EXPECT_EQ(*a.code, QStringLiteral("А-1"));
    EXPECT_EQ(*a.fabrNameId, 20);
    EXPECT_EQ(*a.validity, QDate(2027, 6, 1));
    EXPECT_EQ(*a.balance, 15);
    EXPECT_EQ(*a.upak, QStringLiteral("10"));
    EXPECT_EQ(*a.minZakaz, 2);
    EXPECT_EQ(*a.ndsValue, 20);
    EXPECT_EQ(*a.ratioQnt, 5);
    EXPECT_EQ(*a.regPrice, kit::Decimal::fromScaled(10001, 2));
    EXPECT_EQ(*a.prodPrice, kit::Decimal::fromScaled(8010, 2));
    EXPECT_EQ(a.priceKopecks(), 12345);
    EXPECT_EQ(*a.dopInfo, QStringLiteral("акц"));
    // 31 February and an empty date both become 30 December of the year 366 days ahead.
    EXPECT_EQ(*f.rows[1].validity, kFallback);
    EXPECT_EQ(*f.rows[2].validity, kFallback);
    EXPECT_FALSE(f.rows[1].regPrice.has_value());
}

TEST(PriceFile, SeparatorLine)
{
    EXPECT_EQ(PriceFileSeparator(QStringLiteral("#59")), QStringLiteral(";"));
    EXPECT_EQ(PriceFileSeparator(QStringLiteral("#124")), QStringLiteral("|"));
    EXPECT_EQ(PriceFileSeparator(QStringLiteral("#abc")), QStringLiteral("\t"));
    EXPECT_EQ(PriceFileSeparator(QStringLiteral("#")), QString());
    EXPECT_EQ(PriceFileSeparator(QString()), QString());
    EXPECT_EQ(PriceFileSeparator(QStringLiteral(",")), QStringLiteral(","));
}

TEST(ClientConfig, PriceNamesByDistributorCode)
{
    const QStringList conf = {QStringLiteral("region=77"), QStringLiteral("pD1=price_1"), QStringLiteral("pD10=price_10"),
                              QStringLiteral("pD2="), QStringLiteral("garbage")};
    EXPECT_EQ(ConfigPriceName(conf, QStringLiteral("D1")), QStringLiteral("price_1"));
    EXPECT_EQ(ConfigPriceName(conf, QStringLiteral("D10")), QStringLiteral("price_10"));
    EXPECT_EQ(ConfigPriceName(conf, QStringLiteral("D2")), QString());
    EXPECT_EQ(ConfigPriceName(conf, QStringLiteral("D3")), QString());
}

TEST(DistribDirectory, EntryValues)
{
    const QStringList lines = {QStringLiteral("Наименование поставщика= Фарм Опт "),
                               QStringLiteral("DLL отправки заказа= Send.dll "),
                               QStringLiteral("Сумма минимального заказа= 1500 "),
                               QStringLiteral("Условия работы=много"),
                               QStringLiteral("ID=42")};
    const DistribDirectoryEntry e = ParseDistribEntry(QStringLiteral("D7.info.txt"), lines);
    EXPECT_EQ(e.code, QStringLiteral("D7"));
    EXPECT_EQ(e.name, QStringLiteral(" Фарм Опт "));   // kept as is
    EXPECT_EQ(e.sendOrderDll, QStringLiteral("Send.dll"));
    EXPECT_EQ(e.sumMinZakaz, 1500);
    EXPECT_EQ(e.workingConditions, 0);
    EXPECT_EQ(e.serverId, 42);
    EXPECT_EQ(e.city, QString());
}

TEST(PriceIndex, RecordsAreEightByteLittleEndian)
{
    const QByteArray bytes = EncodePriceIndex({{0x01020304, 1999}, {-2, 0x7fffffff}});
    ASSERT_EQ(bytes.size(), 16);
    EXPECT_EQ(bytes.left(8), QByteArray::fromHex("04030201cf070000"));
    EXPECT_EQ(bytes.mid(8), QByteArray::fromHex("feffffffffffff7f"));
    const auto back = DecodePriceIndex(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)[0].id, 0x01020304);
    EXPECT_EQ((*back)[1].kopecks, 0x7fffffff);
    EXPECT_FALSE(DecodePriceIndex(QByteArray(12, '\0')).has_value());
    EXPECT_TRUE(DecodePriceIndex(QByteArray())->empty());
}

} // namespace

// A price too large for money (found by the fuzz target) drops its line; the others stay.
TEST(PriceFile, PriceBeyondMoneyDropsOnlyItsLine)
{
    const ParsedPriceFile f =
        ParsePriceFile(QStringLiteral("#59\nNAME;PRICE1\n10;2344444444444444112\n11;19.99\n"), kToday);
    ASSERT_EQ(f.rows.size(), 1u);
    EXPECT_EQ(f.rows[0].tradeNameId, 11);

    // The same for the registered and the producer's price: beyond NUMERIC(15,2) the insert of
    // the whole file would fail, and a value that overflows on scaling must not end the parse.
    const ParsedPriceFile g = ParsePriceFile(
        QStringLiteral("#59\nNAME;PRICE1;REGPRC;PRODPRC\n10;5;92233720368547758;1\n11;5;1;10000000000000\n"
                       "12;5;9999999999999.99;-1.5\n"),
        kToday);
    ASSERT_EQ(g.rows.size(), 1u);
    EXPECT_EQ(g.rows[0].tradeNameId, 12);
    EXPECT_EQ(g.rows[0].prodPrice->units(), -150);
}

// A line that is not kept is told, the first of them with its number, why and the value; the
// lines around it are kept.
TEST(PriceFile, TheFirstDroppedLineIsToldWithItsNumberReasonAndValue)
{
    const struct {
        const char* text;
        int kept;
        const char* told;
    } cases[] = {
        {"#59\nNAME;PRICE1;QNT\n1;10.50;5\n2;11.00;5,5\n3;12.00;3\n4;1;x\n", 2,
         "строка 2: количество (QNT) не целое число «5,5»"},
        {"#59\nNAME;PRICE1;UPAK\n1;10.50;уп 10\n2;11.00;😀\n", 1,
         "строка 2: упаковка (UPAK) длиннее 10 символов или с недопустимым символом «😀»"},
        {"#59\nNAME;PRICE1\n1;0\n2;5\n", 1, "строка 1: цена (PRICE1) не больше нуля «0»"},
        {"#59\nNAME;PRICE1\nабв;5\n2;5\n", 1, "строка 1: код наименования (NAME) не целое число «абв»"},
        {"#59\nNAME;PRICE1\n1;5\n\n2;5\n", 2, ""},
    };
    for (const auto& c : cases) {
        const ParsedPriceFile f = ParsePriceFile(QString::fromUtf8(c.text), kToday);
        EXPECT_EQ(int(f.rows.size()), c.kept) << c.text;
        EXPECT_EQ(f.firstDropped, QString::fromUtf8(c.told)) << c.text;
    }
}

namespace {

// The file read through the stream readers with pieces of `pieceBytes`: the decoded lines.
QStringList streamedLines(const QByteArray& bytes, qsizetype pieceBytes, bool* utf8 = nullptr)
{
    PriceFileScan scan;
    for (qsizetype at = 0; at < bytes.size(); at += pieceBytes)
        scan.add(bytes.constData() + at, std::min(pieceBytes, bytes.size() - at));
    if (utf8)
        *utf8 = scan.isUtf8();
    PriceFileDecoder decoder(scan.isUtf8());
    PriceLineSplitter splitter;
    QStringList lines;
    const auto line = [&](QStringView l) { lines << l.toString(); };
    QString text;
    for (qsizetype at = 0; at < bytes.size(); at += pieceBytes) {
        decoder.decode(bytes.constData() + at, std::min(pieceBytes, bytes.size() - at), text);
        splitter.add(text, line);
    }
    splitter.finish(line);
    EXPECT_EQ(scan.lines(), lines.size());
    return lines;
}

// The lines of the whole text as ParsePriceFile splits it.
QStringList wholeLines(const QString& text)
{
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Read in pieces of any size, a file gives the same lines as read whole: a CR LF or a UTF-8
// letter cut by a piece boundary stays one, the byte-order mark goes, the code page is decided
// by the whole file (a Windows-1251 byte at the very end makes a UTF-8-looking file 1251).
TEST(PriceFileStream, PiecesOfAnySizeGiveTheWholeFilesLines)
{
    const QString cyr = QStringLiteral("#59\r\nNAME;PRICE1;DOP_INFO\r\n10;1.50;акц\n\r11;2;ёЁ\r\r\n12;3;я");
    struct Case {
        const char* name;
        QByteArray bytes;
        bool utf8;
        QStringList lines;
    };
    const Case cases[] = {
        {"utf-8 with a byte-order mark", QByteArray("\xEF\xBB\xBF") + cyr.toUtf8(), true, wholeLines(cyr)},
        {"windows-1251", kit::encode(kit::Codepage::Windows1251, cyr), false, wholeLines(cyr)},
        {"utf-8 cut inside its last letter", cyr.toUtf8().chopped(1), false,
         wholeLines(kit::decode(kit::Codepage::Windows1251, cyr.toUtf8().chopped(1)))},
        {"plain ascii ending in CR", QByteArray("a\r\nb\rc\r"), false, {"a", "b", "c"}},
        {"blank lines kept", QByteArray("a\n\n\nb\n\n"), false, {"a", "", "", "b", ""}},
        {"byte-order mark alone", QByteArray("\xEF\xBB\xBF"), true, {}},
        {"empty", QByteArray(), false, {}},
    };
    for (const Case& c : cases) {
        for (qsizetype piece : {1, 2, 3, 5, 64 * 1024}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            bool utf8 = false;
            EXPECT_EQ(streamedLines(c.bytes, piece, &utf8), c.lines);
            EXPECT_EQ(utf8, c.utf8);
            EXPECT_EQ(wholeLines(DecodePriceFileText(c.bytes)), c.lines);
        }
    }
}

// A file without a line break keeps no more than the longest line the reader takes, however
// long it is, and that line is refused by its length.
TEST(PriceFileStream, AnEndlessLineIsKeptOnlyUpToTheLimit)
{
    PriceLineSplitter splitter;
    qsizetype longest = 0;
    int count = 0;
    const auto line = [&](QStringView l) {
        longest = std::max(longest, l.size());
        ++count;
    };
    const QString piece(64 * 1024, u'x');
    for (int i = 0; i < 64; ++i)   // 4 M characters
        splitter.add(piece, line);
    splitter.add(QStringLiteral("\nNAME"), line);
    splitter.finish(line);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(longest, MaxPriceLineChars + 1);
}
