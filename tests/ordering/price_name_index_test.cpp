// The in-memory name index of the price-list search: the same rows in the same order as the
// CONTAINING statement alone, on a few thousand generated names; the index following the data
// after imports and rebuilds; the rebuild of only the changed distributors against a full one.
#include "dm_fixture.h"

#include "exchange/PriceImport.h"
#include "kit/fb/fb.h"
#include "ordering/PriceNameIndex.h"
#include "ordering/PriceSearch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringEncoder>

namespace {

using kit::fb::Value;

class PriceNameIndexTest : public dmtest::DmTest {
protected:
    // Names of generated syllables and forms: mixed case, ё beside е, "%", "_", an apostrophe,
    // digits, names equal but for case or a trailing blank, one-letter names; producers missing,
    // equal but for case, or tied with equal prices; pairs of names
    // sharing one TRADE_NAME_ID (a catalogue name beside the dictionary's), five distributors,
    // catalogue links with assortment groups and MNNs.
    void fillGeneratedRows()
    {
        static const char* const sylls[] = {"аспи", "рин", "кар", "дио", "ТАБ", "бро", "мгек", "сол", "нуро", "ёлка",
                                            "елка", "Ёж", "пара", "цет", "амол", "ФУРО", "се", "ibu", "PRO", "фен",
                                            "пан", "цефа", "зол", "ин", "тро", "мбо", "ЛИН", "ек"};
        static const char* const forms[] = {"таб.",     "таб. 10мг", "ТАБЛ",      "капс.", "р-р 5%",  "мазь 100%",
                                            "сироп_детский", "Д'Артаньян", "гель", "амп. 2мл №10", "", "драже 10"};
        static const char* const mnns[] = {"Ацетилсалициловая кислота", "Парацетамол", "Ибупрофен", "Фуросемид",
                                           "аскорбиновая КИСЛОТА"};
        std::uint32_t x = 12345;
        auto rnd = [&x](std::uint32_t n) {
            x = x * 1664525u + 1013904223u;
            return (x >> 8) % n;
        };
        QStringList names;
        QSet<QString> seen;
        while (names.size() < 2400) {
            QString n;
            const int parts = 2 + int(rnd(2));
            for (int i = 0; i < parts; ++i)
                n += QString::fromUtf8(sylls[rnd(std::size(sylls))]);
            n = n.left(1).toUpper() + n.mid(1);
            const QString form = QString::fromUtf8(forms[rnd(std::size(forms))]);
            if (!form.isEmpty())
                n += QLatin1Char(' ') + form;
            if (seen.contains(n))
                continue;
            seen.insert(n);
            names << n;
            if (names.size() % 97 == 0)
                names << n.toUpper();                    // equal in lower case
            if (names.size() % 89 == 0)
                names << n + QStringLiteral("  ");      // equal but for trailing blanks
        }
        names << QStringLiteral("X") << QStringLiteral("ё");   // too short to be listed

        kit::fb::Transaction tr(dm->DBVelmora);
        kit::fb::execute(tr, QStringLiteral(
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 5) DO BEGIN "
            "INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) VALUES (:I, 'D' || :I, 'Поставщик ' || :I, :I); "
            "I = I + 1; END END"));
        kit::fb::Statement reg(tr, QStringLiteral(
            "INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME_ID, FABR_NAME_ID, SHORT_NAME, ASS_GROUPS, MNN, CODE) "
            "VALUES (:ID, :ID, 1, 'Кат', :G, :M, :ID)"));
        for (int i = 1; i <= 60; ++i) {
            reg.set(u"ID", i).set(u"G", i % 3 == 0 ? QStringLiteral("A") : QStringLiteral("B"))
                .set(u"M", QString::fromUtf8(mnns[i % 5]));
            reg.execute();
        }
        kit::fb::Statement ins(tr, QStringLiteral(
            "INSERT INTO TBL_PRICE_CROSS (ID, REG_ID, DISTRIB_ID, DISTRIB_NAME, TRADE_NAME_ID, FABR_NAME_ID, PRICE, "
            "BALANCE, MIN_ZAKAZ, RATIO_QNT, NDS_VALUE, TRADE_NAME, FABR_NAME, MNN, IS_GNVLS, IS_ASS_MIN) "
            "VALUES (:ID, :REG, :D, 'Поставщик', :T, :F, :P, :B, 1, 1, 10, :N, :FN, :M, 0, 0)"));
        static const char* const makers[] = {"Озон", "озон", "Фармстандарт", "АКРИХИН", "Bayer", "Гедеон"};
        int id = 1;
        for (int i = 0; i < names.size(); ++i) {
            const int offers = 1 + int(rnd(4));
            for (int k = 0; k < offers; ++k) {
                const bool linked = rnd(3) == 0;
                const int regId = 1 + int(rnd(60));
                ins.set(u"ID", id).set(u"D", 1 + int(rnd(5)))
                    .set(u"T", i % 37 == 0 ? Value() : Value(1 + i / 2))
                    .set(u"F", 1 + int(rnd(6)))
                    .set(u"P", *kit::Decimal::tryParse(QString::number(10 + rnd(20)) + QStringLiteral(".50")))
                    .set(u"B", int(rnd(100)))
                    .set(u"N", names[i])
                    .set(u"FN", rnd(9) == 0 ? Value() : Value(QString::fromUtf8(makers[rnd(std::size(makers))])))
                    .set(u"REG", linked ? Value(regId) : Value())
                    .set(u"M", linked ? Value(QString::fromUtf8(mnns[regId % 5])) : Value());
                ins.execute();
                ++id;
            }
        }
        tr.commit();
    }

    PriceSearchRows statementRows(const PriceSearchRequest& r)
    {
        dm->Tr->commitRetaining();
        const BuiltQuery q = BuildPriceSearch(r);
        auto ds = dm->OpenQuery(q.sql, false, q.params);
        PriceSearchRows out;
        out.fields = ds->fieldNames();
        out.rows = ds->fetchAll(r.maxRows);
        return out;
    }

    static std::vector<std::int64_t> ids(const PriceSearchRows& rows)
    {
        std::vector<std::int64_t> out;
        const int c = int(rows.fields.indexOf(QStringLiteral("ID")));
        for (const auto& row : rows.rows)
            out.push_back(row[size_t(c)].asInt64());
        return out;
    }
};

struct SearchCase {
    const char* label;
    const char* text;
    bool byName = true;
    int distribId = 0;
    std::vector<int> group = {1, 2, 3, 4, 5};
    bool onlyMatched = false;
    const char* assGroup = "";
    const char* sortField = "TRADE_NAME";
    int direction = 1;
};

TEST_F(PriceNameIndexTest, SameRowsInTheSameOrderAsTheContainingStatement)
{
    fillGeneratedRows();
    prices->RebuildNameIndex();
    ASSERT_TRUE(prices->NameIndex().isBuilt());
    EXPECT_GT(prices->NameIndex().nameCount(), 2000);

    const SearchCase cases[] = {
        {"lower", "таб"},
        {"upper", "ТАБ"},
        {"yo", "ё"},
        {"ye", "е"},
        {"two words", "таб. 10мг"},
        {"two words swapped", "10мг таб."},
        {"middle of a word", "спи"},
        {"digits", "10"},
        {"percent", "%"},
        {"underscore", "_"},
        {"apostrophe", "'"},
        {"empty", ""},
        {"blanks only", "   "},
        {"nothing matches", "щщщ"},
        {"latin mixed case", "iBuPrO"},
        {"mnn", "кислота", false},
        {"mnn upper", "ПАРАЦЕТАМОЛ", false},
        {"mnn empty", "", false},
        {"one distributor", "ин", true, 3},
        {"group of two", "а", true, 0, {2, 4}},
        {"group without distributors", "а", true, 0, {}},
        {"only matched", "а", true, 0, {1, 2, 3, 4, 5}, true},
        {"assortment group", "", true, 0, {1, 2, 3, 4, 5}, false, "A"},
        {"descending", "ин", true, 0, {1, 2, 3, 4, 5}, false, "", "TRADE_NAME", 2},
        {"empty descending", "", true, 0, {1, 2, 3, 4, 5}, false, "", "TRADE_NAME", 2},
        {"by price", "таб", true, 0, {1, 2, 3, 4, 5}, false, "", "PRICE"},
        {"by producer descending", "", true, 0, {1, 2, 3, 4, 5}, false, "", "FABR_NAME", 2},
    };
    for (const SearchCase& c : cases) {
        for (int maxRows : {1500, 40}) {
            PriceSearchRequest r;
            r.text = QString::fromUtf8(c.text);
            r.byTradeName = c.byName;
            r.distribId = c.distribId;
            r.groupDistribs = c.group;
            r.onlyMatched = c.onlyMatched;
            r.assortmentGroup = QString::fromUtf8(c.assGroup);
            r.sortField = QString::fromLatin1(c.sortField);
            r.direction = c.direction;
            r.maxRows = maxRows;
            SCOPED_TRACE(std::string(c.label) + " / " + std::to_string(maxRows));
            const PriceSearchRows expected = statementRows(r);
            const PriceSearchRows got = prices->SearchPrices(r);
            ASSERT_EQ(got.fields, expected.fields);
            ASSERT_EQ(ids(got), ids(expected));
            for (size_t i = 0; i < got.rows.size(); ++i)
                ASSERT_TRUE(got.rows[i] == expected.rows[i]) << "row " << i;
        }
    }
}

TEST_F(PriceNameIndexTest, FoldsLettersAsTheDatabaseDoes)
{
    prices->RebuildNameIndex();
    const PriceNameIndex& ix = prices->NameIndex();
    EXPECT_EQ(ix.fold(u"аспирин Ёлка ёж Ibu 5%_'"), QStringLiteral("АСПИРИН ЁЛКА ЁЖ IBU 5%_'"));
    EXPECT_NE(ix.fold(u"ё"), ix.fold(u"е"));
}

TEST_F(PriceNameIndexTest, FollowsTheDataAfterImportAndRebuild)
{
    addDistrib(1, QStringLiteral("D1"), QStringLiteral("Здравторг"), 11);
    addNames(10, QStringLiteral("Парацетамол таб."), 20, QStringLiteral("Озон"));
    addNames(11, QStringLiteral("Нурофен капс."), 21, QStringLiteral("Рекитт"));
    addPriceLine(1, 1, 10, 20, "19.99");
    prices->MakePriceCross();
    prices->FinishNameIndexRead();
    EXPECT_EQ(prices->NameIndex().matchingNames(QStringLiteral("пара"), true), QStringList{QStringLiteral("Парацетамол таб.")});
    EXPECT_TRUE(prices->NameIndex().matchingNames(QStringLiteral("нуро"), true).isEmpty());

    // A new list of the distributor replaces the paracetamol by the nurofen.
    PriceStepHooks hooks;
    PriceListLoader loader(dm->DBVelmora, hooks);
    QStringEncoder enc("windows-1251");
    loader.ImportPriceFile(enc.encode(QStringLiteral("#9\r\nNAME\tFABR\tPRICE1\r\n11\t21\t55.10\r\n")), QStringLiteral("D1"),
                           QStringLiteral("p2"));
    prices->MakePriceCross(std::vector<int>{1});
    // Until the index is read again, a search runs its statement alone; then the index answers.
    EXPECT_FALSE(prices->NameIndex().isBuilt());
    prices->FinishNameIndexRead();
    ASSERT_TRUE(prices->NameIndex().isBuilt());

    EXPECT_EQ(prices->NameIndex().matchingNames(QStringLiteral("нуро"), true), QStringList{QStringLiteral("Нурофен капс.")});
    EXPECT_TRUE(prices->NameIndex().matchingNames(QStringLiteral("пара"), true).isEmpty());
    PriceSearchRequest r;
    r.text = QStringLiteral("НУРО");
    r.groupDistribs = {1};
    const PriceSearchRows rows = prices->SearchPrices(r);
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0][size_t(rows.fields.indexOf(QStringLiteral("TRADE_NAME")))].asString(), QStringLiteral("Нурофен капс."));
    r.text = QStringLiteral("пара");
    EXPECT_TRUE(prices->SearchPrices(r).rows.empty());
}

// The read the program starts after its main window shows: on its own attachment, taken in by
// the GUI thread; a rebuild of the rows during the read leaves its own, newer index in place.
TEST_F(PriceNameIndexTest, ReadInTheBackgroundGivesTheSameIndexAndYieldsToARebuild)
{
    auto waitForRead = [this] {
        QDeadlineTimer guard(120000);
        while ((prices->NameIndexReading() || !prices->NameIndex().isBuilt()) && !guard.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    fillGeneratedRows();
    prices->StartNameIndexRead();
    EXPECT_FALSE(prices->NameIndex().isBuilt());   // taken in by the event loop only
    waitForRead();
    ASSERT_FALSE(prices->NameIndexReading());
    ASSERT_TRUE(prices->NameIndex().isBuilt());
    const int names = prices->NameIndex().nameCount();
    const QStringList tab = prices->NameIndex().matchingNames(QStringLiteral("таб"), true);
    const QStringList acid = prices->NameIndex().matchingNames(QStringLiteral("кислота"), false);
    prices->RebuildNameIndex();
    EXPECT_EQ(prices->NameIndex().nameCount(), names);
    EXPECT_EQ(prices->NameIndex().matchingNames(QStringLiteral("таб"), true), tab);
    EXPECT_EQ(prices->NameIndex().matchingNames(QStringLiteral("кислота"), false), acid);
    EXPECT_FALSE(acid.isEmpty());

    // A read started before a new row came in: the index rebuilt on the GUI thread sees the row
    // (not yet committed, so the read's own attachment cannot), and what the read brings later
    // must not replace that newer index.
    prices->StartNameIndexRead();
    kit::fb::execute(*dm->Tr, QStringLiteral(
        "INSERT INTO TBL_PRICE_CROSS (ID, DISTRIB_ID, DISTRIB_NAME, TRADE_NAME_ID, FABR_NAME_ID, PRICE, TRADE_NAME) "
        "VALUES (900000, 1, 'Поставщик', 9000, 1, 5, 'Зеленкаин р-р')"));
    prices->RebuildNameIndex();
    waitForRead();
    EXPECT_EQ(prices->NameIndex().matchingNames(QStringLiteral("зеленк"), true),
              QStringList{QStringLiteral("Зеленкаин р-р")});
    PriceSearchRequest r;
    r.text = QStringLiteral("зеленк");
    r.groupDistribs = {1};
    EXPECT_EQ(ids(prices->SearchPrices(r)), std::vector<std::int64_t>{900000});
}

TEST_F(PriceNameIndexTest, RebuildOfTheChangedDistributorsLeavesTheRowsOfAFullOne)
{
    addDistrib(1, QStringLiteral("D1"), QStringLiteral("Здравторг"), 11);
    addDistrib(2, QStringLiteral("D2"), QStringLiteral("Фармкомплект"), 12);
    addDistrib(3, QStringLiteral("D3"), QStringLiteral("Медсервис"), 13);
    addNames(10, QStringLiteral("Парацетамол таб."), 20, QStringLiteral("Озон"));
    addNames(11, QStringLiteral("Нурофен капс."), 21, QStringLiteral("Рекитт"));
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (12, 12, 'Аспирин')"));
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME_ID, FABR_NAME_ID, SHORT_NAME, FABR_NAME, MNN, CODE) "
                        "VALUES (7, 11, 21, 'Нурофен 200мг', 'Рекитт Бенкизер', 'Ибупрофен', 1)"));
    // The dictionaries and the catalogue may hold one key more than once: every offer still gets
    // one row, made from the entry stored first (not the one with the lowest ID).
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (5, 12, 'Аспирин Упса')"));
    exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (6, 20, 'Озон-2')"));
    exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (22, 22, 'Байер')"));
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME_ID, FABR_NAME_ID, SHORT_NAME, FABR_NAME, MNN, CODE) "
                        "VALUES (3, 11, 21, 'Нурофен форте', 'Рекитт', 'Ибупрофен', 2)"));
    for (int d = 1; d <= 3; ++d)
        for (int i = 0; i < 4; ++i)
            addPriceLine(100 * d + i, d, 10 + i % 2, 20 + i % 2, "12.30");
    prices->MakePriceCross();
    ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), 12);

    // Distributor 2 brings a new list (a linked line, a line whose producer is still unknown);
    // distributor 3 is withdrawn; distributor 1 stays.
    exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE DISTRIB_ID IN (2, 3)"));
    addPriceLine(500, 2, 11, 21, "40.00");
    addPriceLine(501, 2, 10, 20, "11.00");
    addPriceLine(502, 2, 12, 99, "9.00");
    addPriceLine(503, 2, 12, 22, "8.00");
    addPriceLine(504, 2, 12, 22, "8.50");
    prices->MakePriceCross(std::vector<int>{2, 3});
    prices->FinishNameIndexRead();
    ASSERT_TRUE(prices->NameIndex().isBuilt());

    const QString all = QStringLiteral("SELECT * FROM TBL_PRICE_CROSS ORDER BY ID");
    dm->Tr->commitRetaining();
    auto targeted = dm->OpenQuery(all)->fetchAll();
    EXPECT_EQ(targeted.size(), 8u);
    const QString names = QStringLiteral("SELECT LIST(ID || ':' || TRADE_NAME || '/' || FABR_NAME || '/' || COALESCE(REG_ID, 0), ';') "
                                         "FROM (SELECT * FROM TBL_PRICE_CROSS WHERE DISTRIB_ID = 2 ORDER BY ID)");
    EXPECT_EQ(value(names).asString(), QStringLiteral("500:Нурофен 200мг/Рекитт Бенкизер/7;501:Парацетамол таб./Озон/0;"
                                                      "503:Аспирин/Байер/0;504:Аспирин/Байер/0"));
    // The name index read again for those distributors only still answers as the statement.
    for (const char* text : {"", "а", "НУР", "Парацетамол"}) {
        PriceSearchRequest r;
        r.text = QString::fromUtf8(text);
        r.groupDistribs = {1, 2, 3};
        EXPECT_EQ(ids(prices->SearchPrices(r)), ids(statementRows(r))) << text;
    }

    exec(QStringLiteral("DELETE FROM TBL_PRICE_CROSS"));
    prices->MakePriceCross();
    dm->Tr->commitRetaining();
    auto full = dm->OpenQuery(all)->fetchAll();
    ASSERT_EQ(targeted.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i)
        EXPECT_TRUE(targeted[i] == full[i]) << "row " << i;
}

} // namespace
