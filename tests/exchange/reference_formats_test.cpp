// The reference formats read before anything is stored: registry lines, the rejected-batch
// document, refusals, catalogue entries and the name lists.
#include "test_paths.h"
#include "exchange/ReferenceFormats.h"
#include "exchange/Utils.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

QByteArray fixture(const char* name)
{
    QFile f((testpaths::dataDir() + QStringLiteral("/reference/")) + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

int column(const QStringList& columns, const char* name)
{
    const int i = int(columns.indexOf(QString::fromLatin1(name)));
    EXPECT_GE(i, 0) << name;
    return i;
}

// --- registry ----------------------------------------------------------------------------------

struct RegistryCase {
    const char* line;
    bool row;
    const char* price;   // exact text of REG_PRICE
    QDate date;          // invalid: NULL
    int tradeId, producerId;
    const char* mnn;
};

TEST(RegistryFormat, LinesAsTheServerWritesThem)
{
    const RegistryCase cases[] = {
        {"", false, "", {}, 0, 0, ""},
        {"no separator at all", false, "", {}, 0, 0, ""},
        {"4600000000017^12,5^Ацетилсалициловая кислота^Аспирин^Байер^05.03.21^RUB^12/3^17^5", true, "12.50",
         QDate(2021, 3, 5), 17, 5, "Ацетилсалициловая кислота"},
        // Fewer than ten fields: the missing ones are empty.
        {"4600^19.99^МНН", true, "19.99", {}, 0, 0, "МНН"},
        // Four-digit years are read as well; ids that are not numbers are 0.
        {"1^7^^^^05.03.2021^^^x^y", true, "7.00", QDate(2021, 3, 5), 0, 0, ""},
        // An unreadable price is 0, also with two separators.
        {"1^abc", true, "0.00", {}, 0, 0, ""},
        {"1^1,2.3", true, "0.00", {}, 0, 0, ""},
        // Two-digit years are this century.
        {"1^1^^^^31.12.99", true, "1.00", QDate(2099, 12, 31), 0, 0, ""},
    };
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<RegistryRow> r = ParseRegistryLine(QString::fromUtf8(c.line));
        ASSERT_EQ(r.has_value(), c.row);
        if (!c.row)
            continue;
        EXPECT_EQ(r->regPrice.toString(), QString::fromLatin1(c.price));
        EXPECT_EQ(r->regDate.value_or(QDate()), c.date);
        EXPECT_EQ(r->tradeNameId, c.tradeId);
        EXPECT_EQ(r->producerId, c.producerId);
        EXPECT_EQ(r->mnnName, QString::fromUtf8(c.mnn));
    }
}

TEST(RegistryFormat, ABadDateRejectsTheWholeFileAndNamesTheLine)
{
    for (const char* bad : {"31.02.21", "2021-03-05", "5.3.21", "xx"}) {
        SCOPED_TRACE(bad);
        const QString text = QStringLiteral("1^1^^^^01.01.21\r\n2^2^^^^%1\r\n").arg(QString::fromLatin1(bad));
        try {
            ParseRegistry(text);
            ADD_FAILURE() << "no error";
        } catch (const ReferenceFormatError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Строка 2"))) << e.what();
        }
    }
    EXPECT_EQ(ParseRegistry(QStringLiteral("1^1\r\n\r\nfooter\r\n2^2\r\n")).size(), 2u);
}

TEST(RegistryFormat, MarkIsTheFirstLineAsANumber)
{
    EXPECT_EQ(ParseRegistryMark(QStringLiteral(" 20261201 \r\nrest")), 20261201);
    EXPECT_EQ(ParseRegistryMark(QStringLiteral("abc")), 0);
    EXPECT_EQ(ParseRegistryMark(QString()), 0);
}

// --- rejected batches --------------------------------------------------------------------------

TEST(BrakFormat, RecordsWithdrawalsAndDates)
{
    const BrakDocument doc = ParseBrakDocument(fixture("brak_items.xml"));
    EXPECT_TRUE(doc.delAll);
    EXPECT_EQ(doc.itemCount, 5);   // the empty item is counted, not kept
    ASSERT_EQ(doc.items.size(), 4u);
    const QStringList& cols = BrakColumns();

    // Six children: a record. Texts trimmed, 1999-12-31 is no date, 2000-01-01 is.
    const BrakItem& first = doc.items[0];
    EXPECT_EQ(first.kind, BrakItem::Record);
    EXPECT_EQ(first.values[size_t(column(cols, "code"))].asInt64(), 10);
    EXPECT_EQ(first.values[size_t(column(cols, "trade_name"))].asString(), QStringLiteral("Аспирин таб. 500мг"));
    EXPECT_TRUE(first.values[size_t(column(cols, "begin_doc_date"))].isNull());
    EXPECT_EQ(first.values[size_t(column(cols, "end_doc_date"))].asDate(), QDate(2000, 1, 1));
    // A child the record lacks is NULL, never the value of another record.
    EXPECT_TRUE(first.values[size_t(column(cols, "region"))].isNull());
    EXPECT_EQ(first.historyId, std::optional<qint64>(7));

    // Five children: a withdrawal by the first child.
    EXPECT_EQ(doc.items[1].kind, BrakItem::Withdrawal);
    EXPECT_EQ(doc.items[1].code, 11);

    // An unknown child is ignored (and still counts as a child); an unreadable history keeps no mark.
    const BrakItem& third = doc.items[2];
    EXPECT_EQ(third.kind, BrakItem::Record);
    EXPECT_EQ(third.values[size_t(column(cols, "trade_name"))].asString(), QStringLiteral("Но-шпа"));
    EXPECT_TRUE(third.values[size_t(column(cols, "link_doc_date"))].isNull());
    EXPECT_TRUE(third.values[size_t(column(cols, "series"))].asString() == QStringLiteral("C9"));
}

TEST(BrakFormat, UnreadableValuesRaise)
{
    EXPECT_THROW(ParseBrakDocument(fixture("brak_bad_date.xml")), ReferenceFormatError);
    const QByteArray badNumber = "<brak><item><code>1</code><a/><b/><c/><d/><region>north</region></item></brak>";
    EXPECT_THROW(ParseBrakDocument(badNumber), ReferenceFormatError);
    const BrakDocument none = ParseBrakDocument("<brak DelAll=\"0\"></brak>");
    EXPECT_FALSE(none.delAll);
    EXPECT_TRUE(none.items.empty());
}

// --- refusals ------------------------------------------------------------------------------------

TEST(RefusalFormat, ChildrenByNameWithoutRegardToCase)
{
    const std::vector<RefusalRow> rows = ParseRefusals(fixture("refusals.xml"));
    ASSERT_EQ(rows.size(), 3u);
    const QStringList& cols = RefusalColumns();
    const auto& a = rows[0].values;
    EXPECT_EQ(a[size_t(column(cols, "SERVER_ID"))].asInt64(), 41);
    EXPECT_EQ(a[size_t(column(cols, "DISTRIB_CODE"))].asString(), QStringLiteral("D001"));
    EXPECT_EQ(a[size_t(column(cols, "ZAKAZ_PRICE"))].asDecimal(), kit::Decimal::fromScaled(1999, 2));
    EXPECT_EQ(a[size_t(column(cols, "REAL_PRICE"))].asDecimal(), kit::Decimal::fromScaled(2001, 2));
    EXPECT_EQ(a[size_t(column(cols, "DT_SAVED"))].asDateTime(), QDateTime(QDate(2026, 12, 5), QTime(10, 15, 30)));
    EXPECT_EQ(a[size_t(column(cols, "POINT_NAME"))].asString(), QStringLiteral("Аптека №1"));

    // The first child of a name counts; what a refusal lacks is NULL.
    const auto& b = rows[1].values;
    EXPECT_EQ(b[size_t(column(cols, "SERVER_ID"))].asInt64(), 42);
    EXPECT_EQ(b[size_t(column(cols, "DT_SAVED"))].asDateTime(), QDateTime(QDate(2026, 12, 6), QTime(0, 0)));
    EXPECT_TRUE(b[size_t(column(cols, "DISTRIB_CODE"))].isNull());
    const auto& c = rows[2].values;
    EXPECT_EQ(c[size_t(column(cols, "DT_SAVED"))].asDateTime(), QDateTime(QDate(2026, 12, 7), QTime(7, 8)));
    EXPECT_TRUE(c[size_t(column(cols, "ZAKAZ_PRICE"))].isNull());

    EXPECT_THROW(ParseRefusals("<D><R><SERVER_ID>1</SERVER_ID><DT_SAVED>12/05/2026</DT_SAVED></R></D>"),
                 ReferenceFormatError);
    EXPECT_THROW(ParseRefusals("<D><R><ZAKAZ_PRICE>дорого</ZAKAZ_PRICE></R></D>"), ReferenceFormatError);
}

// --- catalogue -----------------------------------------------------------------------------------

TEST(CatalogueFormat, EntriesAndTheOnesThatDoNotConvert)
{
    const std::vector<CatalogueEntry> entries = ParseCatalogue(fixture("catalogue.xml"));
    ASSERT_EQ(entries.size(), 3u);
    const QStringList& cols = CatalogueColumns();
    EXPECT_TRUE(entries[0].usable);
    EXPECT_EQ(entries[0].values[size_t(column(cols, "TRADE_NAME"))].asString(), QStringLiteral("Аспирин"));
    EXPECT_EQ(entries[0].values[size_t(column(cols, "REESTR_PRICE"))].asDecimal(), kit::Decimal::fromScaled(12345, 2));
    EXPECT_EQ(entries[0].values[size_t(column(cols, "HISTORY_ID"))].asInt64(), 3);
    EXPECT_FALSE(entries[1].usable);
    EXPECT_TRUE(entries[2].usable);
    EXPECT_EQ(entries[2].values[size_t(column(cols, "CODE"))].asInt64(), 700003);
    EXPECT_EQ(entries[2].values[size_t(column(cols, "UPAK"))].asString(), QStringLiteral("№10"));
    EXPECT_TRUE(entries[2].values[size_t(column(cols, "TRADE_NAME"))].isNull());
}

// --- names ---------------------------------------------------------------------------------------

TEST(NameFormats, ListsPacketsAndSingleNames)
{
    const std::vector<NamedServerId> names = ParseNameList(DecodeCp1251(fixture("tnlist.txt")));
    ASSERT_EQ(names.size(), 4u);   // the line without an id is left out
    EXPECT_EQ(names[0].id, 17);
    EXPECT_EQ(names[0].name, QStringLiteral("Аспирин"));
    EXPECT_EQ(names[1].id, 0);     // "abc": no id, nothing will be stored
    EXPECT_EQ(names[2].id, 42);
    EXPECT_TRUE(names[2].name.isEmpty());
    EXPECT_EQ(names[3].id, 5);
    EXPECT_EQ(names[3].name, QString(NameMaxChars, QChar(u'Я')));

    EXPECT_EQ(MissingNamesPacket({3, 1, 2}), QStringLiteral(";3;1;2;"));
    EXPECT_EQ(MissingNamesPacket({}), QStringLiteral(";"));

    struct SingleCase {
        const char* line;
        qint64 id;
        const char* name;
    };
    const SingleCase single[] = {{"17;Аспирин ", 17, "Аспирин"}, {"0;x", 0, "x"}, {"", 0, ""}, {"abc;y", 0, "y"},
                                 {"8", 8, ""}};
    for (const SingleCase& c : single) {
        SCOPED_TRACE(c.line);
        const NamedServerId n = ParseSingleName(QString::fromUtf8(c.line));
        EXPECT_EQ(n.id, c.id);
        EXPECT_EQ(n.name, QString::fromUtf8(c.name));
    }
}

} // namespace
