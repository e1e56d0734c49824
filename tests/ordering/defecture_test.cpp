// Shortage lists: the offer selection rule, the reading of the three import formats, the storing
// of an imported list and the matching of its names with the server's ids.
#include "dm_fixture.h"

#include "exchange/Utils.h"
#include "ordering/DefectureImport.h"
#include "ordering/DefectureSelect.h"
#include "ordering/OrderLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <random>

using namespace defecture;
using kit::Decimal;

namespace {

// The parse result is dereferenced unchecked, so the text must be a valid number with a decimal
// point.
Decimal dec(const char* text) { return *Decimal::tryParse(QString::fromLatin1(text)); }
QString u(const char* s) { return QString::fromUtf8(s); }

Offer offer(std::int64_t id, const char* price, int minOrder, int ratio, int balance)
{
    return {id, dec(price), minOrder, ratio, balance};
}

// In the results below, 3 ends the search with the text of the mismatch, 2 passes on to the next
// offer and 1 adjusts the quantity to fit. The producer rule keeps its default, which is on.
Rules rules(int minOrder, int multiplicity, int balance)
{
    Rules r;
    r.minOrder = minOrder;
    r.multiplicity = multiplicity;
    r.balance = balance;
    return r;
}

} // namespace

// Rules are minimum order / multiplicity / stock; the line asks for 5; A is id 1, B id 2.
TEST(DefectureSelectTest, RuleTable)
{
    // A taken id of 0 means that no offer was chosen; the quantity is then the 5 that was asked
    // for.
    struct Case {
        Rules rules;
        std::vector<Offer> offers;
        QString text;
        std::int64_t taken;
        int quantity;
    };
    // Offers are tried in the order given. In the row where the raised quantity carries over,
    // offer 1 lifts 5 to its minimum of 10, its stock of 8 is too small and rule 2 skips it, and
    // offer 2 is then tested with 10, not 5. In the row with three offers each one fails a
    // different test, the minimum of 10, the ratio of 3 and the stock of 2, so nothing is found.
    const Case cases[] = {
        {rules(3, 3, 3), {offer(1, "10", 0, 1, 100)}, TxtSelected, 1, 5},
        {rules(3, 3, 3), {offer(1, "10", 10, 1, 0), offer(2, "12", 0, 1, 0)}, TxtMinOrder, 0, 5},
        {rules(2, 3, 3), {offer(1, "10", 10, 1, 0), offer(2, "12", 0, 1, 0)}, TxtSelectedNotCheapest, 2, 5},
        {rules(1, 3, 3), {offer(1, "10", 10, 1, 0)}, TxtSelected, 1, 10},
        {rules(3, 3, 3), {offer(1, "10", 0, 2, 0)}, TxtMultiplicity, 0, 5},
        {rules(3, 1, 3), {offer(1, "10", 0, 4, 0)}, TxtSelected, 1, 8},
        {rules(3, 3, 3), {offer(1, "10", 0, 1, 3)}, TxtBalance, 0, 5},
        {rules(3, 3, 1), {offer(1, "10", 0, 1, 3)}, TxtSelected, 1, 3},
        // Stock 0 means no stock test.
        {rules(3, 3, 2), {offer(1, "10", 0, 1, 3), offer(2, "11", 0, 1, 0)}, TxtSelectedNotCheapest, 2, 5},
        // The quantity raised by the first offer carries over to the second.
        {rules(1, 3, 2), {offer(1, "10", 10, 1, 8), offer(2, "12", 0, 1, 20)}, TxtSelectedNotCheapest, 2, 10},
        {rules(2, 2, 2), {offer(1, "10", 10, 1, 0), offer(2, "11", 0, 3, 0), offer(3, "12", 0, 1, 2)}, TxtNotFound, 0, 5},
        // A minimum order equal to the quantity is no mismatch; an equal price is still the cheapest.
        {rules(2, 3, 3), {offer(1, "10", 10, 1, 0), offer(2, "10", 5, 1, 0)}, TxtSelected, 2, 5},
        // Taking the stock leaves a quantity that is no longer a multiple of the ratio.
        {rules(3, 3, 1), {offer(1, "10", 0, 5, 3)}, TxtSelected, 1, 3},
        // A ratio of 0 or 1 accepts any quantity.
        {rules(3, 3, 3), {offer(1, "10", 0, 0, 0)}, TxtSelected, 1, 5},
        {rules(3, 3, 3), {}, TxtNotFound, 0, 5},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        // The ids 100 and 200 are not zero, so the line counts as matched and the result depends
        // on the rules and offers alone.
        const Decision d = SelectOffer({7, 100, 200, 5, false}, c.offers, c.rules);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.priceId, c.taken);
        EXPECT_EQ(d.quantity, c.quantity);
        // Offer ids in the table are positions counted from 1, which is what makes id - 1 a valid
        // index. A new row has to number its offers the same way, or the price is compared with
        // the wrong offer.
        if (c.taken) {
            EXPECT_EQ(d.price, c.offers[size_t(c.taken - 1)].price);
        }
    }
}

TEST(DefectureSelectTest, UnmatchedLinesAreNotSearched)
{
    const std::vector<Offer> offers{offer(1, "10", 0, 1, 0)};
    // An id of 0 means that the server's matching gave nothing. A missing name stops the search
    // under these rules, while a missing producer stops it only when the producer rule is on; with
    // the rule off the same line takes the offer.
    Rules on;
    Rules off;
    off.producerCheck = false;
    EXPECT_EQ(SelectOffer({1, 0, 200, 5, false}, offers, on).text, TxtNameNotMatched);
    EXPECT_EQ(SelectOffer({1, 100, 0, 5, false}, offers, on).text, TxtProducerNotMatched);
    EXPECT_EQ(SelectOffer({1, 100, 0, 5, false}, offers, off).text, TxtSelected);
}

TEST(DefectureSelectTest, ManualSearchTextKeepsTheFirstWordAndTwoNumbers)
{
    struct Case {
        const char* name;
        const char* search;
    };
    // A hyphen ends the first word, quotes and brackets are dropped, and units and words after the
    // first are left out. In the second name the numbers are 500, 10 and 20, and the third is cut
    // off.
    const Case cases[] = {
        {"Аспирин-С табл. 500мг №10", "Аспирин 500 10"},
        {"Аспирин 500 мг 10 шт 20", "Аспирин 500 10"},
        {"\"Нурофен\" (таб.) 200 №12", "Нурофен 200 12"},
        {"  ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ManualSearchText(u(c.name)), u(c.search)) << c.name;
}

// The offers panel's search from a line: "№" and the units stay, one word (two after a short one).
TEST(DefectureSelectTest, PanelSearchTextTakesTheFirstWordOrTwoAfterAShortOne)
{
    struct Case {
        const char* name;
        const char* search;
    };
    // "Но" and "№5" are short, so the next word is added to make the search narrow enough; the
    // hyphen in "Но-шпа" becomes a blank. "Йод" has no second word to add and stays alone.
    const Case cases[] = {
        {"Аспирин-С табл. 500мг №10", "Аспирин"},
        {"Но-шпа таб. 40мг №20", "Но шпа"},
        {"\"Бром\"", "Бром"},
        {"№5 мазь", "№5 мазь"},
        {"Йод", "Йод"},
        {"  ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineOffersSearchText(u(c.name)), u(c.search)) << c.name;
}

// Picking an offer in the panel: each adjustment only when asked and agreed, minimum order first.
TEST(DefectureSelectTest, PanelPickQuantityAsksForMinimumOrderThenStock)
{
    struct Case {
        int quantity, minOrder, balance;
        bool yesMin, yesStock;
        int result;
        int questions;
    };
    // The stock is compared with the quantity already raised: with 2, minimum 5 and stock 3, the
    // first yes gives 5 and the second gives 3, so the result may end below the minimum. Equal
    // values raise no question, and 0 switches off the check it belongs to.
    const Case cases[] = {
        {2, 5, 0, true, true, 5, 1},     // raised to the minimum order
        {2, 5, 0, false, true, 2, 1},    // refused: stays
        {2, 5, 3, true, true, 3, 2},     // raised, then lowered to the stock
        {8, 0, 3, true, false, 8, 1},    // stock refused
        {8, 0, 3, true, true, 3, 1},
        {4, 4, 4, true, true, 4, 0},     // nothing to ask
        {4, 0, 0, true, true, 4, 0},     // no minimum, no stock stated
    };
    for (const Case& c : cases) {
        QStringList asked;
        // The answer is picked by the question's text, and whatever is not the minimum order
        // question is answered as the stock one. The count of questions below catches one asked
        // too often or not at all.
        const int q = PanelPickQuantity(c.quantity, c.minOrder, c.balance, [&](const QString& text) {
            asked << text;
            return text == AskRaiseToMinOrder ? c.yesMin : c.yesStock;
        });
        EXPECT_EQ(q, c.result) << c.quantity << " " << c.minOrder << " " << c.balance;
        EXPECT_EQ(asked.size(), c.questions);
    }
}

// --- import formats -----------------------------------------------------------------------------

TEST(DefectureImportTest, TextFileFieldsAndNumbers)
{
    // The fields are code, name, quantity, stock and last price, split by semicolons. The sample
    // covers a decimal comma, a blank between thousands, an apostrophe in a name and an empty line
    // between two records, which yields no record of its own.
    const QByteArray bytes = EncodeCp1251(u("101;Д'Артаньян капли;2,5;3;1 234,50\r\n"
                                            "\r\n"
                                            "102;Анальгин;10;0;\r\n"));
    const auto lines = ParseTextFile(bytes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].code, u("101"));
    EXPECT_EQ(lines[0].name, u("Д'Артаньян капли"));
    EXPECT_EQ(lines[0].quantity, dec("2.5"));
    EXPECT_EQ(*lines[0].balance, dec("3"));
    EXPECT_EQ(*lines[0].priceLast, dec("1234.50"));
    // This format has no producer field, so its lines never ask for the producer to match.
    EXPECT_FALSE(lines[0].producerCheck);
    // An empty last price is read as 0 and not as a missing value, unlike in a table without that
    // column.
    EXPECT_EQ(*lines[1].priceLast, dec("0"));
}

TEST(DefectureImportTest, TextLineWithoutQuantityOrBalanceNamesTheLine)
{
    for (const char* text : {"1;А;5;1\n2;Б;;1\n", "1;А;5;1\n2;Б;5\n"}) {
        try {
            ParseTextFile(EncodeCp1251(u(text)));
            ADD_FAILURE() << text;
        } catch (const ImportError& e) {
            EXPECT_TRUE(e.message().startsWith(u("Строка 2 "))) << e.message().toStdString();
        }
    }
}

TEST(DefectureImportTest, XmlFileIsReadAsUtf8)
{
    const QByteArray xml = u("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ROOT>"
                             "<ITEM><GOODS_CODE>7</GOODS_CODE><GOODS_NAME>Д'Артаньян</GOODS_NAME>"
                             "<PRODUCER_NAME>Фармстандарт</PRODUCER_NAME><QUANTITY>4</QUANTITY>"
                             "<SUPPLIER_NAME>Лоривест</SUPPLIER_NAME></ITEM>"
                             "<ITEM><GOODS_CODE>8</GOODS_CODE><GOODS_NAME>Анальгин</GOODS_NAME>"
                             "<PRODUCER_NAME></PRODUCER_NAME><QUANTITY>1</QUANTITY>"
                             "<SUPPLIER_NAME>Другой</SUPPLIER_NAME></ITEM></ROOT>")
                               .toUtf8();
    const auto lines = ParseXmlFile(xml);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].name, u("Д'Артаньян"));
    EXPECT_EQ(lines[0].producer, u("Фармстандарт"));
    EXPECT_EQ(lines[0].code, u("7"));
    EXPECT_EQ(lines[0].quantity, dec("4"));
    // The producer check follows the producer's name: it is set for the first item, which has one,
    // and not for the second, whose element is empty.
    EXPECT_TRUE(lines[0].producerCheck);
    EXPECT_FALSE(lines[1].producerCheck);
    EXPECT_FALSE(lines[0].balance.has_value());

    // Other software writes characters as numeric entities, with or without a declaration; a
    // file that declares Windows-1251 is read in it.
    const QByteArray entities = "<ROOT><ITEM GOODS_CODE='9' GOODS_NAME='&#1053;&#x43e;-&#1096;&#1087;&#1072; &#8470;20' "
                                "PRODUCER_NAME=\"Chinoin&amp;Co\" QUANTITY=\"2\"/></ROOT>";
    // Raw Windows-1251 bytes and numeric references stand side by side here. References are
    // Unicode numbers whatever the file's encoding, so &#8470; gives "№" and &#49; gives "1".
    const QByteArray win = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><ROOT><ITEM><GOODS_NAME>"
                           + EncodeCp1251(u("Валидол &#8470;")) + "&#49;</GOODS_NAME><QUANTITY>3</QUANTITY></ITEM></ROOT>";
    // The fields of this item are attributes instead of child elements, in both kinds of quotes,
    // and its references are decimal as well as hexadecimal.
    const auto fromEntities = ParseXmlFile(entities);
    ASSERT_EQ(fromEntities.size(), 1u);
    EXPECT_EQ(fromEntities[0].name, u("Но-шпа №20"));
    EXPECT_EQ(fromEntities[0].producer, u("Chinoin&Co"));
    EXPECT_EQ(fromEntities[0].code, u("9"));
    EXPECT_EQ(fromEntities[0].quantity, dec("2"));
    const auto fromWin = ParseXmlFile(win);
    ASSERT_EQ(fromWin.size(), 1u);
    EXPECT_EQ(fromWin[0].name, u("Валидол №1"));
}

namespace {

// A dBase III table of the fields CODTMC (C 10), NAME (C 40) and QUANTITY (N 10.2).
QByteArray dbfTable(const QList<QStringList>& rows)
{
    struct Field {
        const char* name;
        char type;
        int len, dec;
    };
    const Field fields[] = {{"CODTMC", 'C', 10, 0}, {"NAME", 'C', 40, 0}, {"QUANTITY", 'N', 10, 2}};
    // One byte for the deletion mark, then the field widths: 61 bytes in all. The sum is written
    // out by hand and has to follow any change of the field list.
    const int recLen = 1 + 10 + 40 + 10;
    // A 32-byte header, 32 bytes for each of the three fields and the closing carriage return make
    // 129 bytes, the offset at which the first record starts.
    const int headLen = 32 + 32 * 3 + 1;
    QByteArray h(32, '\0');
    h[0] = 0x03;
    h[1] = 124;
    h[2] = 1;
    h[3] = 1;
    // The numbers of a dBase header are little-endian whatever the machine: the record count at
    // byte 4, the header length at 8 and the record length at 10.
    qToLittleEndian<quint32>(quint32(rows.size()), h.data() + 4);
    qToLittleEndian<quint16>(quint16(headLen), h.data() + 8);
    qToLittleEndian<quint16>(quint16(recLen), h.data() + 10);
    // This is the header's language byte; 0xC9 marks Windows-1251, the encoding in which the rows
    // are written.
    h[29] = char(0xC9);
    for (const Field& f : fields) {
        QByteArray d(32, '\0');
        // Replaces as many zero bytes as the name has, so the descriptor stays 32 bytes long and
        // the rest of the name field remains zero.
        d.replace(0, int(qstrlen(f.name)), f.name);
        d[11] = f.type;
        d[16] = char(f.len);
        d[17] = char(f.dec);
        h += d;
    }
    h += '\r';
    for (const QStringList& r : rows) {
        // A blank deletion mark makes the record a live one.
        h += ' ';
        // The last argument cuts values that are too long, so every record keeps its 61 bytes and
        // the ones after it do not shift.
        h += EncodeCp1251(r[0]).leftJustified(10, ' ', true);
        h += EncodeCp1251(r[1]).leftJustified(40, ' ', true);
        h += r[2].toLatin1().rightJustified(10, ' ', true);
    }
    h += char(0x1A);
    return h;
}

} // namespace

TEST(DefectureImportTest, DbfFileRecords)
{
    const auto lines = ParseDbfFile(dbfTable({{u("A1"), u("Д'Артаньян капли"), u("3.00")}, {u("A2"), u("Анальгин"), u("12.50")}}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].code, u("A1"));
    // Trimmed because the field is padded with blanks to its 40 characters.
    EXPECT_EQ(lines[0].name.trimmed(), u("Д'Артаньян капли"));
    EXPECT_EQ(lines[0].quantity, dec("3"));
    EXPECT_EQ(lines[1].quantity, dec("12.5"));
    // The table has no price column, so the value is absent rather than 0.
    EXPECT_FALSE(lines[1].priceLast.has_value());
    EXPECT_THROW(ParseDbfFile("not a table"), ImportError);

    // A Windows file of capitals and names whose letters DOS has as well is read as Windows.
    const auto capitals = ParseDbfFile(dbfTable({{u("1"), u("ПАРАЦЕТАМОЛ"), u("1")}, {u("2"), u("Валидол"), u("2")}}));
    ASSERT_EQ(capitals.size(), 2u);
    EXPECT_EQ(capitals[0].name.trimmed(), u("ПАРАЦЕТАМОЛ"));
    EXPECT_EQ(capitals[1].name.trimmed(), u("Валидол"));
}

// The format is the file's: a dBase header, an XML prolog or root, else text; binary data of
// none of these is no format.
TEST(DefectureImportTest, FormatIsTakenFromTheContent)
{
    const QByteArray dbf = dbfTable({{u("1"), u("Анальгин"), u("1")}});
    // The byte-order mark and blanks before the root do not hide an XML file, while "<5" stays
    // text, since an XML name cannot begin with a digit. The binary samples are built with an
    // explicit length because they contain zero bytes, at which a plain literal would end.
    const struct {
        QByteArray head;
        std::optional<FileFormat> format;
    } cases[] = {
        {dbf, FileFormat::Dbf},
        {"<?xml version=\"1.0\"?><ROOT/>", FileFormat::Xml},
        {"\xEF\xBB\xBF\r\n  <ROOT><ITEM/></ROOT>", FileFormat::Xml},
        {"<DEFECTURE>", FileFormat::Xml},
        {"1;Анальгин;2;0;\r\n", FileFormat::Text},
        {"\xEF\xBB\xBF" "1;A;2;0;", FileFormat::Text},
        {"<5;A;1;0;", FileFormat::Text},
        {dbf.left(20), std::nullopt},   // too short for a table header, and binary
        {QByteArray("\x03\x7e\x0c\x0c\0\0\0\0\xff\xff", 10) + QByteArray(40, '\0'), std::nullopt},
        {QByteArray("PK\x03\x04\0\0", 6), std::nullopt},
    };
    // The head is the whole content here, so its own length is also passed as the size.
    for (const auto& c : cases)
        EXPECT_EQ(DetectFormat(c.head, c.head.size()), c.format) << c.head.toHex().toStdString();
}

// A text file that begins with the UTF-8 byte-order mark is UTF-8; without it Windows-1251.
TEST(DefectureImportTest, TextWithByteOrderMarkIsUtf8)
{
    const QByteArray utf8 = "\xEF\xBB\xBF" + u("7;Но-шпа №20;2;0;\r\n8;Валидол;1;0;\r\n").toUtf8();
    const auto lines = ParseTextFile(utf8);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].code, u("7"));
    EXPECT_EQ(lines[0].name, u("Но-шпа №20"));
    EXPECT_EQ(lines[1].name, u("Валидол"));
    // The streaming reader the import uses reads it the same way.
    QTemporaryDir dir;
    // The same two lines are written once in each encoding and must give the same names, which
    // shows that the encoding is settled by the mark and not by the caller.
    for (const QByteArray& bytes : {utf8, EncodeCp1251(u("7;Но-шпа №20;2;0;\r\n8;Валидол;1;0;\r\n"))}) {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("l.csv"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        // Closing flushes the buffered bytes; the reader opens the path on its own and could
        // otherwise find the file still empty.
        f.close();
        QStringList names;
        ReadImportFile(path, FileFormat::Text, [&names](const ImportLine& l) { names << l.name; });
        EXPECT_EQ(names, (QStringList{u("Но-шпа №20"), u("Валидол")}));
    }
    // The mark itself must not be left at the start of the decoded text.
    EXPECT_EQ(DecodeTextFile("\xEF\xBB\xBF" + u("Аптека").toUtf8()), u("Аптека"));
    EXPECT_EQ(DecodeTextFile(EncodeCp1251(u("Аптека"))), u("Аптека"));
}

// --- storing and matching -----------------------------------------------------------------------

class DefectureDbTest : public dmtest::DmTest {
protected:
    // Stores the parsed lines directly, without asking a server, so their name and producer ids
    // stay NULL until a test sets them. The default subject has an apostrophe in it to exercise
    // quoting. Returns the id of the new list's header.
    std::int64_t storeText(const char* text, const QString& subject = QStringLiteral("file'1.csv"))
    {
        return StoreImport(*dm, subject, ParseTextFile(EncodeCp1251(u(text))));
    }
    // Adds an offer to the table from which SelectAllLines chooses. With the defaults no rule
    // interferes: no minimum order, a ratio of 1 that accepts any quantity, and a stock of 0,
    // which means no stock test.
    void addCross(std::int64_t id, int distrib, int trade, int fabr, const char* price, int minOrder = 0,
                  int ratio = 1, int balance = 0)
    {
        exec(QStringLiteral("INSERT INTO TBL_PRICE_CROSS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, MIN_ZAKAZ, "
                            "RATIO_QNT, BALANCE) VALUES (:ID, :D, :T, :F, :P, :M, :R, :B)"),
             {{QStringLiteral("ID"), qlonglong(id)}, {QStringLiteral("D"), distrib}, {QStringLiteral("T"), trade},
              {QStringLiteral("F"), fabr}, {QStringLiteral("P"), dec(price)}, {QStringLiteral("M"), minOrder},
              {QStringLiteral("R"), ratio}, {QStringLiteral("B"), balance}});
    }
    void includeInGroup(int group, int distrib)
    {
        // The group is created on its first use only, so several distributors can be put into the
        // same one. The content row's id is made of both numbers, 1001 for distributor 10 in group
        // 1, and stays unique while group numbers are below 100.
        if (count(QStringLiteral("SELECT COUNT(*) FROM TBL_GROUP_PRICES WHERE ID = :G"), {{QStringLiteral("G"), group}}) == 0)
            exec(QStringLiteral("INSERT INTO TBL_GROUP_PRICES (ID, NAME_GROUP, DEFAULT_GROUP) VALUES (:G, 'Группа', 1)"),
                 {{QStringLiteral("G"), group}});
        addDistrib(distrib, QStringLiteral("D%1").arg(distrib), QStringLiteral("Поставщик %1").arg(distrib));
        exec(QStringLiteral("INSERT INTO TBL_GROUP_PRICE_CONTENT (ID, DISTRIB_ID, GROUP_ID, INCLUDED) VALUES (:D * 100 + :G, :D, :G, 1)"),
             {{QStringLiteral("D"), distrib}, {QStringLiteral("G"), group}});
    }
};

TEST_F(DefectureDbTest, ImportStoresHeaderAndLinesWithQuotesIntact)
{
    dm->DefaultStorageServerID = 77;
    const std::int64_t id = storeText("1;Д'Артаньян;2;3;10,5\n2;Анальгин;1;0;\n");
    EXPECT_EQ(value(QStringLiteral("SELECT SUBJECT FROM TBL_DEFEC_HEADER WHERE ID = :I"), {{QStringLiteral("I"), qlonglong(id)}}).asString(),
              u("file'1.csv"));
    // Checks two columns in one number: type 3 times 1000 plus point 77, the default storage set
    // above.
    EXPECT_EQ(value(QStringLiteral("SELECT TYPE_ID * 1000 + POINT_ID FROM TBL_DEFEC_HEADER WHERE ID = :I"),
                    {{QStringLiteral("I"), qlonglong(id)}}).asInt(),
              3077);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE HEADER_ID = :I"), {{QStringLiteral("I"), qlonglong(id)}}), 2);
    EXPECT_EQ(value(QStringLiteral("SELECT PRICE_LAST FROM TBL_DEFECTURE WHERE TRANDE_NAME = :N"), {{QStringLiteral("N"), u("Д'Артаньян")}})
                  .asDecimal(),
              dec("10.5"));
}

TEST_F(DefectureDbTest, MatchingSendsPagesOf300AndGivesTheLastAnswerPerName)
{
    QStringList entries;
    // These 300 entries fill a page exactly, so the one added after them must go out alone on a
    // second page.
    for (int i = 0; i < 300; ++i)
        entries << QStringLiteral("Name%1||c%1").arg(i);
    entries << u("Анальгин||x");
    QList<QStringList> pages;
    // Both pages get this same reply. It answers the name twice, first without a producer as 555
    // and then for "Фарм" as 556; the first answer's producer id is not a number and is expected
    // to come out as 0.
    const QByteArray reply = EncodeCp1251(u("<?xml version=\"1.0\" encoding=\"windows-1251\"?><ROOT><ITEM>"
                                            "<TRADE_NAME>Анальгин</TRADE_NAME><FABR_NAME></FABR_NAME>"
                                            "<LUC_TRADE_NAME_ID>555</LUC_TRADE_NAME_ID><LUC_FABR_NAME_ID>x</LUC_FABR_NAME_ID>"
                                            "</ITEM><ITEM><TRADE_NAME>Анальгин</TRADE_NAME><FABR_NAME>Фарм</FABR_NAME>"
                                            "<LUC_TRADE_NAME_ID>556</LUC_TRADE_NAME_ID><LUC_FABR_NAME_ID>9</LUC_FABR_NAME_ID>"
                                            "</ITEM></ROOT>"));
    std::vector<std::pair<int, int>> steps;
    const MatchTable table = FetchMatches(entries,
                                          [&](const QByteArray& page) {
                                              // A page is Windows-1251 text with one entry per
                                              // line; empty parts are skipped so that a line break
                                              // at the end does not count as an entry.
                                              pages << DecodeCp1251(page).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
                                              return reply;
                                          },
                                          [&](int p, int n) {
                                              // Gets the page number, counted from 1, and the
                                              // number of pages. Returning true lets the matching
                                              // go on; false ends it with ImportCancelled.
                                              steps.emplace_back(p, n);
                                              return true;
                                          });
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[0].size(), 300);
    EXPECT_EQ(pages[1], QStringList{u("Анальгин||x")});
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    // With the producer: name and producer as the engine compares them (blanks on the right
    // do not count); without it the last answer for the name.
    const struct {
        const char* name;
        const char* producer;
        bool producerCheck;
        int trade, fabr;  // 0: no answer
    } cases[] = {{"Анальгин", "", true, 555, 0},      {"Анальгин  ", "", true, 555, 0}, {"Анальгин", "Фарм ", true, 556, 9},
                 {"Анальгин", "Другой", true, 0, 0},  {" Анальгин", "", true, 0, 0},   {"Анальгин", "Другой", false, 556, 9},
                 {"анальгин", "", false, 0, 0}};
    // Blanks on the right are ignored, but a blank on the left or another letter case makes a
    // different name. With the producer check, "Другой" has no answer; without it the same line
    // gets 556, the last answer for the name.
    for (const auto& c : cases) {
        const auto ids = table.find(u(c.name), u(c.producer), c.producerCheck);
        EXPECT_EQ(ids ? ids->tradeNameId : 0, c.trade) << c.name << "|" << c.producer;
        EXPECT_EQ(ids ? ids->producerId : 0, c.fabr) << c.name << "|" << c.producer;
    }
    // "Отмена" before a page stops the matching.
    EXPECT_THROW(FetchMatches(entries, [&](const QByteArray&) { return reply; }, [](int p, int) { return p < 2; }),
                 ImportCancelled);
}

TEST_F(DefectureDbTest, MatchingReplyWithoutEntriesIsAnError)
{
    // One reply is well-formed XML without entries, the other is no XML at all; both must end in
    // the same message.
    for (const QByteArray& reply : {QByteArray("<?xml version=\"1.0\"?><ROOT></ROOT>"), QByteArray("garbage")}) {
        try {
            FetchMatches({QStringLiteral("A||1")}, [&](const QByteArray&) { return reply; });
            ADD_FAILURE() << reply.constData();
        } catch (const ImportError& e) {
            EXPECT_EQ(e.message(), MsgBadReply);
        }
    }
}

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(dir.path()).filePath(name);
    // The local file object closes when the function returns, so the bytes are written out before
    // the caller uses the path.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

// An import whose server only counts the matching requests it gets (a refused file asks none).
ImportRequest countingServer(int& posted)
{
    ImportRequest r;
    // The counter is captured by reference and must outlive the request. The reply has no entries,
    // so a matching that does get this far fails.
    r.post = [&posted](const QByteArray&) {
        ++posted;
        return QByteArray("<ROOT/>");
    };
    return r;
}

} // namespace

// The import sends each distinct line once, stores every line with the ids of its name, and
// leaves older lists with the same names as they were.
TEST_F(DefectureDbTest, ImportMatchesEachNameOnceAndStoresTheLinesWithTheirIds)
{
    const std::int64_t older = storeText("1;Анальгин;1;0;\n");
    QTemporaryDir files;
    // Three of the four lines share name and code and differ only in quantity, which is not part
    // of what is sent. Two entries therefore go out, in the order of their first appearance.
    const QString path = writeFile(files, QStringLiteral("list.csv"),
                                   EncodeCp1251(u("x;Анальгин;2;0;\nx;Анальгин;3;0;\ny;Бром;1;0;\nx;Анальгин;1;0;\n")));
    QStringList sent;
    ImportRequest r;
    r.path = path;
    // Only "Анальгин" is answered, so the "Бром" line must still be stored, with both ids NULL.
    r.post = [&](const QByteArray& page) {
        sent << DecodeCp1251(page).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        return EncodeCp1251(u("<ROOT><ITEM><TRADE_NAME>Анальгин</TRADE_NAME><FABR_NAME></FABR_NAME>"
                              "<LUC_TRADE_NAME_ID>555</LUC_TRADE_NAME_ID><LUC_FABR_NAME_ID>7</LUC_FABR_NAME_ID></ITEM></ROOT>"));
    };
    const std::int64_t id = ImportShortageFile(*dm, r);
    EXPECT_EQ(sent, (QStringList{u("Анальгин||x"), u("Бром||y")}));
    auto lines = [&](std::int64_t header, const char* where) {
        // The condition is pasted into the SQL text, so it must be a literal from this test; "1 =
        // 1" counts every line of the list.
        return count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE HEADER_ID = :H AND %1").arg(QLatin1String(where)),
                     {{QStringLiteral("H"), qlonglong(header)}});
    };
    EXPECT_EQ(lines(id, "1 = 1"), 4);
    EXPECT_EQ(lines(id, "TRADE_NAME_ID = 555 AND PRODUCER_ID = 7"), 3);
    EXPECT_EQ(lines(id, "TRADE_NAME_ID IS NULL AND PRODUCER_ID IS NULL"), 1);
    // The older list has the same name, and its line must not pick up the ids that came for the
    // new one.
    EXPECT_EQ(lines(older, "TRADE_NAME_ID IS NULL"), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT SUBJECT FROM TBL_DEFEC_HEADER WHERE ID = :H"), {{QStringLiteral("H"), qlonglong(id)}})
                  .asString(),
              QStringLiteral("list.csv"));
}

// A file that is no shortage list is refused with its name and the reason, and no list is made,
// whatever the dialog's filter said; so is a failed matching.
TEST_F(DefectureDbTest, RefusedFilesAndFailedMatchingStoreNothing)
{
    QTemporaryDir files;
    const QString huge = writeFile(files, QStringLiteral("huge.csv"), "1;A;1;0;\n");
    {
        QFile f(huge);
        // One byte over the limit. The first line is a valid one, so the size is the only thing to
        // refuse.
        ASSERT_TRUE(f.resize(MaxImportFileBytes + 1));   // sparse: no disk taken
    }
    // Some hints contradict the content on purpose: note.xml is plain text and gets the text
    // reader's message, while unclosed.xml comes with the text hint and is still read as XML, with
    // ROOT and ITEM left open.
    const struct {
        QString path;
        FileFormat hint;
        const char* reason;
    } cases[] = {
        {writeFile(files, QStringLiteral("empty.csv"), {}), FileFormat::Text, "Файл пуст."},
        {writeFile(files, QStringLiteral("blank.csv"), "\r\n  \r\n\n"), FileFormat::Text, "В файле нет ни одной строки дефектуры."},
        {writeFile(files, QStringLiteral("note.xml"), EncodeCp1251(u("Список на завтра\r\n"))), FileFormat::Xml,
         "Строка 1 файла: неверное количество «»."},
        {writeFile(files, QStringLiteral("bad.csv"), "1;A;3;0;\n2;B;;0;\n"), FileFormat::Text, "Строка 2 файла: неверное количество «»."},
        {writeFile(files, QStringLiteral("picture.dbf"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)), FileFormat::Dbf,
         "Это не список дефектуры: файл не является ни текстом CSV, ни таблицей dBase, ни документом XML."},
        {writeFile(files, QStringLiteral("empty.xml"), "<?xml version=\"1.0\"?><ROOT/>"), FileFormat::Xml,
         "В файле нет ни одной строки дефектуры."},
        {writeFile(files, QStringLiteral("unclosed.xml"), "<ROOT><ITEM>"), FileFormat::Text,
         "Файл XML оборван: не закрыты его элементы (2)."},
        {huge, FileFormat::Text, "Файл больше 64 МБ: списки дефектуры такого размера не загружаются."},
        {QDir(files.path()).filePath(QStringLiteral("missing.csv")), FileFormat::Text, "Файл не найден."},
    };
    int posted = 0;
    ImportRequest r = countingServer(posted);
    for (const auto& c : cases) {
        r.path = c.path;
        r.hint = c.hint;
        try {
            ImportShortageFile(*dm, r);
            ADD_FAILURE() << c.path.toStdString();
        } catch (const ImportError& e) {
            // The whole message is compared: the file's name without its folder, then the reason.
            EXPECT_EQ(e.message(), u("Файл «%1» не загружен. ").arg(QFileInfo(c.path).fileName()) + u(c.reason));
        }
    }
    EXPECT_EQ(posted, 0);
    // A good file whose matching fails: nothing either.
    r.path = writeFile(files, QStringLiteral("good.csv"), "1;A;3;0;\n");
    // This file is valid, so the server is asked once; its reply has no entries, and the import
    // must end before a header or a line is stored.
    EXPECT_THROW(ImportShortageFile(*dm, r), ImportError);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE")), 0);
}

// Empty, cut and random files of every format, under names with an emoji: each is refused with
// a Russian reason naming the file, the server is never asked and the list stored before stays
// as it was.
TEST_F(DefectureDbTest, EmptyCutAndRandomFilesAreRefusedByNameAndStoreNothing)
{
    // Stored first, so that the counts at the end show both that nothing was added and that
    // nothing was removed.
    const std::int64_t before = storeText("1;Анальгин;2;0;\n2;Валидол;1;0;\n");
    QTemporaryDir files;
    const QByteArray csv = EncodeCp1251(u("1;Анальгин;2;0;\n2;Валидол;1;0;\n"));
    const QByteArray dbf = dbfTable({{u("1"), u("Анальгин"), u("2")}, {u("2"), u("Валидол"), u("1")}});
    const QByteArray xml = u("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ROOT><ITEM><GOODS_NAME>Анальгин</GOODS_NAME>"
                             "<QUANTITY>2</QUANTITY></ITEM><ITEM><GOODS_NAME>Валидол</GOODS_NAME><QUANTITY>1</QUANTITY>"
                             "</ITEM></ROOT>").toUtf8();
    // Random bytes: 50 MB as they come (zero bytes among them), and 1 MB without zero bytes,
    // which passes for text.
    std::mt19937_64 random(57);
    // The fixed seed and the little-endian writing give the same bytes on every run and machine.
    // 50 MB stays under the 64 MB limit, so the refusal comes from the content and not from the
    // size.
    QByteArray noise(50 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i + 8 <= noise.size(); i += 8)
        qToLittleEndian<quint64>(random(), noise.data() + i);
    QByteArray textNoise = noise.left(1024 * 1024);
    textNoise.replace('\0', '\x01');
    // 129 bytes of header, 61 of the first record and 20 of the second make 210. Those 20 are the
    // deletion mark, the 10 of the code and 9 of the name, hence "поле 2" in the reason.
    const int dbfCut = 32 + 32 * 3 + 1 + 61 + 20;  // inside the second record's NAME
    // Dropping the last 12 bytes of the text list leaves "2;В" as its second line, with no
    // quantity. The XML cut in the middle has ROOT, ITEM and an inner element open; cut after the
    // first item, only ROOT.
    const struct {
        const char* name;
        QByteArray bytes;
        FileFormat hint;
        const char* reason;
    } cases[] = {
        {"пустой 😀.csv", {}, FileFormat::Text, "Файл пуст."},
        {"пустой 😀.dbf", {}, FileFormat::Dbf, "Файл пуст."},
        {"пустой 😀.xml", {}, FileFormat::Xml, "Файл пуст."},
        {"обрезан 😀.csv", csv.left(csv.size() - 12), FileFormat::Text, "Строка 2 файла"},
        {"обрезан 😀.dbf", dbf.left(dbfCut), FileFormat::Dbf, "запись 2 обрывается на поле 2 (NAME)"},
        {"обрезан 😀.xml", xml.left(xml.size() / 2), FileFormat::Xml, "Файл XML оборван: не закрыты его элементы (3)."},
        // Cut after a whole line: the line before the cut must not pass for the whole list.
        {"обрезан после строки 😀.xml", xml.left(xml.indexOf("</ITEM>") + 7), FileFormat::Xml,
         "Файл XML оборван: не закрыты его элементы (1)."},
        {"шум 😀.dbf", noise, FileFormat::Dbf, "Это не список дефектуры"},
        {"шум 😀.csv", textNoise, FileFormat::Text, "Строка 1 файла"},
    };
    int posted = 0;
    ImportRequest r = countingServer(posted);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r.path = writeFile(files, u(c.name), c.bytes);
        r.hint = c.hint;
        try {
            ImportShortageFile(*dm, r);
            ADD_FAILURE() << "not refused";
        } catch (const ImportError& e) {
            EXPECT_TRUE(e.message().startsWith(u("Файл «%1» не загружен. ").arg(u(c.name)))) << e.what();
            // Only a part of the reason is looked for, since some rows give just a piece of a
            // longer message.
            EXPECT_TRUE(e.message().contains(u(c.reason))) << e.what();
        }
    }
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE HEADER_ID = :I"), {{QStringLiteral("I"), qlonglong(before)}}), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE")), 2);
}

TEST_F(DefectureDbTest, SelectAllWritesTextOfferPriceAndAdjustedQuantity)
{
    // Only distributor 10 belongs to the group, so the offer at 1.00 from distributor 99 must lose
    // although it is the cheapest for A.
    includeInGroup(1, 10);
    addDistrib(99, QStringLiteral("D99"), QStringLiteral("Чужой"));
    addCross(1001, 10, 100, 200, "12.34", 8);   // raises the quantity to 8
    addCross(1002, 99, 100, 200, "1.00");       // distributor outside the group
    addCross(1003, 10, 101, 201, "5.00");
    const std::int64_t h = storeText("1;A;5;0;\n2;B;1;0;\n3;C;2;0;\n");
    exec(QStringLiteral("UPDATE TBL_DEFECTURE SET TRADE_NAME_ID = 100, PRODUCER_ID = 200 WHERE TRANDE_NAME = 'A'"));
    // The offer for goods 101 has producer 201, so B can take it only while producers are not
    // compared. C gets no ids at all.
    exec(QStringLiteral("UPDATE TBL_DEFECTURE SET TRADE_NAME_ID = 101, PRODUCER_ID = 999 WHERE TRANDE_NAME = 'B'"));
    // Minimum order rule 1 lets A's 5 be raised to the offer's 8.
    Rules r = rules(1, 3, 3);
    EXPECT_EQ(SelectAllLines(*dm, h, r), 1);
    auto line = [&](const char* name) {
        auto ds = dm->OpenQuery(QStringLiteral("SELECT DESCRIPTION, PRICE_ID, PRICE, QUANTITY FROM TBL_DEFECTURE WHERE TRANDE_NAME = :N"),
                                false, {{QStringLiteral("N"), QString::fromLatin1(name)}});
        EXPECT_TRUE(ds->next());
        return std::make_tuple(ds->field(u"DESCRIPTION").asString(), ds->field(u"PRICE_ID").asInt64(),
                               ds->field(u"PRICE").asDecimal(), ds->field(u"QUANTITY").asDecimal());
    };
    EXPECT_EQ(line("A"), std::make_tuple(TxtSelected, std::int64_t(1001), dec("12.34"), dec("8")));
    // B's producer does not match while the producer counts.
    EXPECT_EQ(std::get<0>(line("B")), TxtNotFound);
    EXPECT_EQ(std::get<0>(line("C")), TxtNameNotMatched);
    EXPECT_EQ(SelectedCountText(CountSelected(*dm, h)), u("Подобрано 1 из 3"));

    // Without the producer rule B takes any producer's offer.
    r.producerCheck = false;
    // The result counts the lines given an offer by this run: A already has one, so the 1 is B
    // alone.
    EXPECT_EQ(SelectAllLines(*dm, h, r), 1);
    EXPECT_EQ(std::get<1>(line("B")), 1003);
    // A line that must match its producer keeps that need with the setting off.
    exec(QStringLiteral("UPDATE TBL_DEFECTURE SET PRICE_ID = NULL, PRODUCER_CHECK = 1 WHERE TRANDE_NAME = 'B'"));
    // A keeps its offer and is not counted again, B was reset and now finds none, and C has no
    // name id, hence 0.
    EXPECT_EQ(SelectAllLines(*dm, h, r), 0);
    EXPECT_EQ(std::get<0>(line("B")), TxtNotFound);
}

TEST_F(DefectureDbTest, OrderingAddsChosenOffersToTheCurrentOrderThroughTheOrderLines)
{
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, SERVER_POINT_ID) VALUES (3, 'Аптека на Садовой', 30)"));
    addDistrib(10, QStringLiteral("D10"), QStringLiteral("Поставщик"));
    addNames(100, u("Анальгин"), 200, u("Фармстандарт"));
    addPriceLine(1001, 10, 100, 200, "12.34");
    addCross(1001, 10, 100, 200, "12.34");
    const std::int64_t h = storeText("1;A;5;0;\n2;B;2;0;\n3;C;0;0;\n4;D;7;0;\n");
    // A, B and C point to the same offer, but C's quantity is 0 and D has no offer, so only two
    // lines can be ordered.
    exec(QStringLiteral("UPDATE TBL_DEFECTURE SET PRICE_ID = 1001 WHERE TRANDE_NAME IN ('A', 'B', 'C')"));
    TOrderLines lines(*dm, *order, prices.get());
    EXPECT_EQ(OrderSelectedLines(*dm, lines, h, 3), 2);
    // The row count is read along with the maxima: when it is 1, they are simply the values of the
    // only order line.
    auto orderLine = [&] {
        auto ds = dm->OpenQuery(QStringLiteral("SELECT COUNT(*) AS N, MAX(COUNT_ZAKAZ) AS Q, MAX(NAME_POINT) AS P, "
                                               "MAX(PRICE_ZAKAZ) AS PR FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 1001 "
                                               "AND POINT_ID = 3"));
        EXPECT_TRUE(ds->next());
        return std::make_tuple(ds->field(u"N").asInt(), ds->field(u"Q").asInt(), ds->field(u"P").asString(),
                               ds->field(u"PR").asDecimal());
    };
    dm->Tr->commitRetaining();
    // The 5 of A and the 2 of B end up in one order line of 7, because offer and point are the
    // same.
    EXPECT_EQ(orderLine(), std::make_tuple(1, 7, u("Аптека на Садовой"), dec("12.34")));
    // Ordering the list again adds its quantities to the same line.
    EXPECT_EQ(OrderSelectedLines(*dm, lines, h, 3), 2);
    dm->Tr->commitRetaining();
    // 7 and 7 make 14. The maximum shows that the line itself grew, since a second line of 7 would
    // leave it at 7.
    EXPECT_EQ(std::get<1>(orderLine()), 14);
}
