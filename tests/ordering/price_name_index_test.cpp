// The in-memory index of the price-list search: the same rows in the same order as the
// statement alone, on a few thousand generated names, for a table of words in every window kind
// and every sort; names that the engine's HASH cannot tell apart; every character of the code
// page; the index following the data after imports and rebuilds, its own and (on a server)
// another workplace's; the rebuild of only the changed distributors against a full one.
#include "dm_fixture.h"
#include "../kill_harness.h"

#include "exchange/PriceImport.h"
#include "kit/fb/fb.h"
#include "kit/fb/fb_server.h"
#include "ordering/PriceNameIndex.h"
#include "ordering/PriceSearch.h"
#include "core/CurrentOrder.h"
#include "ordering/OrderLines.h"
#include "ordering/OrderingWindows.h"
#include "ordering/UnitFormPriceList.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <climits>
#include <cstring>
#include <map>
#include <optional>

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
                                            "сироп_детский", "Д'Артаньян", "гель", "амп. 2мл №10", "", "драже 10",
                                            "1000µг", "р-р «детский»", "Ґ-форте"};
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
        // Two names the engine's HASH gives alike, under one name id and distributor, and rows
        // without a name id: each is a name of its own.
        for (const auto& [name, tradeId] : std::vector<std::pair<const char*, Value>>{
                 {"Кар таб", Value(7001)}, {"Кба таб", Value(7001)}, {"Кар таб", Value(7001)},
                 {"Сба", Value()}, {"Сар", Value()}}) {
            ins.set(u"ID", id++).set(u"D", 2).set(u"T", tradeId).set(u"F", 1)
                .set(u"P", *kit::Decimal::tryParse(QStringLiteral("15.00"))).set(u"B", 1)
                .set(u"N", QString::fromUtf8(name)).set(u"FN", Value(QStringLiteral("Озон"))).set(u"REG", Value())
                .set(u"M", Value());
            ins.execute();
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

    void expectSameAsStatement(const PriceSearchRequest& r);

    // A search by the given index, as TDataPrices runs one.
    PriceSearchRows searchWith(const PriceNameIndex& index, const PriceSearchRequest& r)
    {
        kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Write);
        const PriceNameIndex::QueryRunner run = [&tr](const BuiltQuery& q, int maxRows) {
            auto ds = kit::fb::query(tr, q.sql, q.params);
            PriceSearchRows out;
            out.fields = ds->fieldNames();
            out.rows = ds->fetchAll(maxRows);
            return out;
        };
        PriceSearchRows out = index.search(r, run);
        tr.commit();
        return out;
    }

    // The index read from the rows, with the stamp read before them.
    std::pair<PriceNameIndex, PriceNameIndex::Stamp> readIndex()
    {
        dm->Tr->commitRetaining();
        kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
        std::pair<PriceNameIndex, PriceNameIndex::Stamp> out;
        out.second = PriceNameIndex::readStamp(tr);
        out.first.rebuild(tr);
        tr.commit();
        return out;
    }

    static void writeBytes(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static QByteArray readBytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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

// One search by the index and by the statement alone: the same fields, rows and order.
void PriceNameIndexTest::expectSameAsStatement(const PriceSearchRequest& r)
{
    PriceSearchRows expected, got;
    try {
        expected = statementRows(r);
        got = prices->SearchPrices(r);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    ASSERT_EQ(got.fields, expected.fields);
    ASSERT_EQ(ids(got), ids(expected));
    for (size_t i = 0; i < got.rows.size(); ++i)
        ASSERT_TRUE(got.rows[i] == expected.rows[i]) << "row " << i;
}

TEST_F(PriceNameIndexTest, SameRowsInTheSameOrderAsTheStatementInEveryWindowAndSort)
{
    fillGeneratedRows();
    prices->RebuildNameIndex();
    ASSERT_TRUE(prices->NameIndex().isBuilt());
    EXPECT_GT(prices->NameIndex().nameCount(), 2000);

    // Words: prefixes, case, ё and е, two words either way round, digits, punctuation, the
    // characters of the code page that Qt would upper-case out of it, names the engine's HASH
    // confuses, a character the code page lacks, a text longer than any name.
    const char* const byName[] = {
        "", "   ", "а", "таб", "ТАБ", "Таб.", "ё", "е", "Ёлка", "ёж", "таб. 10мг", "10мг таб.", "спи", "ин ек",
        "10", "%", "_", "'", "Д'Арт", "-", "№10", "«", "µ", "1000µг", "ґ", "Ґ-ФОРТЕ", "ба", "Кба", "сба",
        "iBuPrO", "щщщ", "Μ", "таб ☺",
    };
    const char* const byMnn[] = {"", "кислота", "ПАРАЦЕТАМОЛ", "ибу", "µ", "щщщ"};
    struct Window {
        const char* label;
        int distribId = 0;
        std::vector<int> group = {1, 2, 3, 4, 5};
        bool onlyMatched = false;
        const char* assGroup = "";
    };
    const Window windows[] = {
        {"group"}, {"one distributor", 2}, {"several", 0, {2, 4}}, {"group without lists", 0, {}},
        {"only matched", 0, {1, 2, 3, 4, 5}, true}, {"assortment group", 0, {1, 2, 3, 4, 5}, false, "A"},
    };
    const std::pair<const char*, int> sorts[] = {
        {"TRADE_NAME", 1}, {"TRADE_NAME", 2}, {"FABR_NAME", 1}, {"FABR_NAME", 2}, {"PRICE", 1},
        {"PRICE", 2}, {"ROZN_PRICE", 2}, {"BALANCE", 1}, {"DELIM", 1},
    };
    const QString longText = QStringLiteral("таб ").repeated(80);

    auto run = [&](const QString& text, bool name, const Window& w, const std::pair<const char*, int>& sort, int maxRows) {
        PriceSearchRequest r;
        r.text = text;
        r.byTradeName = name;
        r.distribId = w.distribId;
        r.groupDistribs = w.distribId > 0 ? std::vector<int>{} : w.group;
        r.onlyMatched = w.onlyMatched;
        r.assortmentGroup = QString::fromUtf8(w.assGroup);
        r.sortField = QString::fromLatin1(sort.first);
        r.direction = sort.second;
        r.maxRows = maxRows;
        SCOPED_TRACE(text.left(20).toStdString() + (name ? "" : " (MNN)") + " / " + w.label + " / " + sort.first
                     + (sort.second == 2 ? " desc" : "") + " / " + std::to_string(maxRows));
        expectSameAsStatement(r);
    };
    // Every word in the group window; the other windows with the words that tell them apart.
    // Mostly the first 300 rows (the index must choose the very rows the statement puts first),
    // the whole result for a few, the first 40 for the commonest.
    for (const auto& sort : sorts) {
        for (const char* t : byName)
            run(QString::fromUtf8(t), true, windows[0], sort, 300);
        for (const char* t : byMnn)
            run(QString::fromUtf8(t), false, windows[0], sort, 300);
        run(longText, true, windows[0], sort, 300);
        for (const Window& w : windows) {
            if (&w == &windows[0])
                continue;
            for (const char* t : {"", "таб", "ё", "µ", "ба"})
                run(QString::fromUtf8(t), true, w, sort, 300);
            run(QStringLiteral("кислота"), false, w, sort, 300);
        }
        for (const char* t : {"", "ин", "µ"})
            run(QString::fromUtf8(t), true, windows[0], sort, 1500);
        for (const char* t : {"", "а", "таб"})
            run(QString::fromUtf8(t), true, windows[0], sort, 40);
    }
}

// Producer words narrow the search through the index (no statement alone over every row): the
// same rows in the same order as the statement, with names or not, in every sort and window.
TEST_F(PriceNameIndexTest, ProducerWordsGiveTheStatementsRowsThroughTheIndex)
{
    fillGeneratedRows();
    prices->RebuildNameIndex();
    ASSERT_TRUE(prices->NameIndex().isBuilt());
    // Case, two words, part of a word, Latin, a producer no row has, a character the code page
    // lacks, blanks only.
    const char* const producers[] = {"озон", "ОЗОН", "фарм станд", "рих", "bAy", "щщщ", "☺", "   "};
    const std::pair<const char*, int> sorts[] = {
        {"TRADE_NAME", 1}, {"TRADE_NAME", 2}, {"FABR_NAME", 1}, {"FABR_NAME", 2}, {"PRICE", 1}, {"BALANCE", 2},
    };
    for (const auto& [field, direction] : sorts)
        for (const char* producer : producers)
            for (const auto& [text, byName] : std::vector<std::pair<const char*, bool>>{{"", true}, {"таб", true}, {"кислота", false}})
                for (int distrib : {0, 3}) {
                    PriceSearchRequest r;
                    r.text = QString::fromUtf8(text);
                    r.byTradeName = byName;
                    r.producerText = QString::fromUtf8(producer);
                    r.distribId = distrib;
                    r.groupDistribs = distrib > 0 ? std::vector<int>{} : std::vector<int>{1, 2, 3, 4, 5};
                    r.sortField = QString::fromLatin1(field);
                    r.direction = direction;
                    r.maxRows = 300;
                    SCOPED_TRACE(std::string(producer) + " / " + text + " / " + field + (direction == 2 ? " desc" : "")
                                 + " / " + std::to_string(distrib));
                    expectSameAsStatement(r);
                    if (QString::fromLatin1(field) != QLatin1String("BALANCE"))
                        EXPECT_FALSE(prices->NameIndex().lastRanAlone());
                }
}

// The producer sort: producers in lower case, then the names as stored (capitals before small
// letters), and the cheapest offer of a name first whichever way the producers run.
TEST_F(PriceNameIndexTest, ProducerSortKeysTheNamesAsStoredAndThePriceUpward)
{
    exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) VALUES (1, 'D1', 'Поставщик', 1)"));
    struct Offer {
        int id;
        const char* name;
        const char* producer;
        const char* price;
    };
    const Offer offers[] = {
        {1, "аспирин", "Байер", "30.00"}, {2, "Аспирин", "байер", "20.00"}, {3, "Аспирин", "Байер", "10.00"},
        {4, "Цитрамон", "Акрихин", "15.00"}, {5, "аспирин", "Байер", "5.00"}, {6, "Бинт", "Акрихин", "1.00"},
    };
    for (const Offer& o : offers)
        exec(QStringLiteral("INSERT INTO TBL_PRICE_CROSS (ID, DISTRIB_ID, DISTRIB_NAME, PRICE, TRADE_NAME, FABR_NAME) "
                            "VALUES (%1, 1, 'Поставщик', %2, '%3', '%4')")
                 .arg(o.id).arg(QString::fromLatin1(o.price), QString::fromUtf8(o.name), QString::fromUtf8(o.producer)));
    prices->RebuildNameIndex();
    for (const auto& [direction, expected] : std::vector<std::pair<int, std::vector<std::int64_t>>>{
             {1, {6, 4, 3, 2, 5, 1}}, {2, {5, 1, 3, 2, 4, 6}}}) {
        PriceSearchRequest r;
        r.groupDistribs = {1};
        r.sortField = QStringLiteral("FABR_NAME");
        r.direction = direction;
        EXPECT_EQ(ids(statementRows(r)), expected) << direction;
        EXPECT_EQ(ids(prices->SearchPrices(r)), expected) << direction;
    }
}

// A search asked for its first page: that page and then the rest fetched by the pending ids
// give the statement's rows in its order, in every sort the index orders itself.
TEST_F(PriceNameIndexTest, FirstPageAndTheRestAreTheStatementsRows)
{
    fillGeneratedRows();
    prices->RebuildNameIndex();
    for (const auto& [field, direction] : std::vector<std::pair<const char*, int>>{
             {"TRADE_NAME", 1}, {"TRADE_NAME", 2}, {"FABR_NAME", 2}, {"PRICE", 1}})
        for (const char* t : {"", "таб", "ин ек"}) {
            PriceSearchRequest r;
            r.text = QString::fromUtf8(t);
            r.groupDistribs = {1, 2, 4};
            r.sortField = QString::fromLatin1(field);
            r.direction = direction;
            r.maxRows = 700;
            const auto expected = ids(statementRows(r));
            r.firstRows = 50;
            PriceSearchRows first = prices->SearchPrices(r);
            auto got = ids(first);
            EXPECT_EQ(got.size(), std::min<size_t>(50, expected.size())) << t << " / " << field;
            EXPECT_EQ(got.size() + first.pendingIds.size(), expected.size()) << t << " / " << field;
            const PriceSearchRows rest = prices->FetchPriceRows(r, first.pendingIds);
            EXPECT_EQ(rest.fields, first.fields);
            for (std::int64_t id : ids(rest))
                got.push_back(id);
            EXPECT_EQ(got, expected) << t << " / " << field << " " << direction;
        }
}

// The rest of a search fetched after other rows changed: a row removed, moved to a distributor
// outside the window or renamed out of the list is left out, a row whose price changed comes
// as it is now, the others in the order chosen, over several batches of ids.
TEST_F(PriceNameIndexTest, RestFetchedAfterChangesLeavesOutWhatNoLongerMatchesAndShowsRowsAsTheyAreNow)
{
    fillGeneratedRows();
    for (const auto& [field, direction] : std::vector<std::pair<const char*, int>>{
             {"TRADE_NAME", 1}, {"FABR_NAME", 2}, {"PRICE", 1}}) {
        SCOPED_TRACE(std::string(field) + (direction == 2 ? " desc" : ""));
        prices->RebuildNameIndex();
        PriceSearchRequest r;
        r.groupDistribs = {1, 2, 4};
        r.sortField = QString::fromLatin1(field);
        r.direction = direction;
        r.maxRows = 700;
        r.firstRows = 50;
        const PriceSearchRows first = prices->SearchPrices(r);
        const std::vector<std::int64_t> pending = first.pendingIds;
        ASSERT_EQ(pending.size(), 650u);
        const std::int64_t removed = pending[0], moved = pending[120], renamed = pending[230], repriced = pending[260];
        exec(QStringLiteral("DELETE FROM TBL_PRICE_CROSS WHERE ID = :ID"), {{QStringLiteral("ID"), qlonglong(removed)}});
        exec(QStringLiteral("UPDATE TBL_PRICE_CROSS SET DISTRIB_ID = 3 WHERE ID = :ID"), {{QStringLiteral("ID"), qlonglong(moved)}});
        exec(QStringLiteral("UPDATE TBL_PRICE_CROSS SET TRADE_NAME = 'Щ' WHERE ID = :ID"), {{QStringLiteral("ID"), qlonglong(renamed)}});
        exec(QStringLiteral("UPDATE TBL_PRICE_CROSS SET PRICE = PRICE + 1000 WHERE ID = :ID"),
             {{QStringLiteral("ID"), qlonglong(repriced)}});

        const PriceSearchRows rest = prices->FetchPriceRows(r, pending);
        EXPECT_EQ(rest.fields, first.fields);
        std::vector<std::int64_t> expected;
        for (std::int64_t id : pending)
            if (id != removed && id != moved && id != renamed)
                expected.push_back(id);
        EXPECT_EQ(ids(rest), expected);
        // Every row as the statement gives it now.
        PriceSearchRequest all = r;
        all.firstRows = 0;
        all.maxRows = 100000;
        const PriceSearchRows now = statementRows(all);
        ASSERT_EQ(now.fields, rest.fields);
        std::map<std::int64_t, size_t> at;
        const auto nowIds = ids(now);
        for (size_t i = 0; i < nowIds.size(); ++i)
            at[nowIds[i]] = i;
        const auto restIds = ids(rest);
        for (size_t i = 0; i < restIds.size(); ++i) {
            ASSERT_TRUE(at.count(restIds[i])) << restIds[i];
            EXPECT_TRUE(rest.rows[i] == now.rows[at[restIds[i]]]) << "row " << restIds[i];
        }
    }
}

// "Кар таб" and "Кба таб" hash alike in the engine; rows without a name id ("Сба") share no id
// with anything: the word "ба" finds exactly the rows the statement finds.
TEST_F(PriceNameIndexTest, NamesThatHashAlikeStayTwoNames)
{
    fillGeneratedRows();
    prices->RebuildNameIndex();
    const QStringList found = prices->NameIndex().matchingNames(QStringLiteral("ба"), true);
    EXPECT_TRUE(found.contains(QStringLiteral("Кба таб")));
    EXPECT_TRUE(found.contains(QStringLiteral("Сба")));
    EXPECT_FALSE(found.contains(QStringLiteral("Кар таб")));
    PriceSearchRequest r;
    r.text = QStringLiteral("ба");
    r.groupDistribs = {2};
    for (const char* sort : {"TRADE_NAME", "PRICE", "FABR_NAME"}) {
        r.sortField = QString::fromLatin1(sort);
        const PriceSearchRows rows = prices->SearchPrices(r);
        const int name = int(rows.fields.indexOf(QStringLiteral("TRADE_NAME")));
        QSet<QString> names;
        for (const auto& row : rows.rows)
            names.insert(row[size_t(name)].asString().trimmed());
        EXPECT_TRUE(names.contains(QStringLiteral("Кба таб"))) << sort;
        EXPECT_TRUE(names.contains(QStringLiteral("Сба"))) << sort;
        expectSameAsStatement(r);
    }
}

// Every character of Windows-1251 is searchable, alone, in both letter cases: the index folds
// letters as the database does and never leaves the code page ("µ" has no upper case in it).
TEST_F(PriceNameIndexTest, EveryCharacterOfTheCodePageIsSearchable)
{
    addDistrib(1, QStringLiteral("D1"), QStringLiteral("Поставщик"), 1);
    QStringDecoder dec("windows-1251");
    QStringList chars;
    for (int b = 0x21; b <= 0xFF; ++b) {
        const char byte = char(b);
        const QString c = dec.decode(QByteArrayView(&byte, 1));
        if (c.size() == 1 && c.at(0) != QChar::ReplacementCharacter && !c.at(0).isSpace() && c.at(0).unicode() >= 0x21
            && !(c.at(0).unicode() >= 0x80 && c.at(0).unicode() < 0xA0))
            chars << c;
    }
    ASSERT_GT(chars.size(), 200);
    {
        kit::fb::Transaction tr(dm->DBVelmora);
        kit::fb::Statement ins(tr, QStringLiteral(
            "INSERT INTO TBL_PRICE_CROSS (ID, DISTRIB_ID, DISTRIB_NAME, TRADE_NAME_ID, FABR_NAME_ID, PRICE, TRADE_NAME, "
            "FABR_NAME, MNN) VALUES (:ID, 1, 'Поставщик', :ID, 1, 10, :N, :F, :M)"));
        for (int i = 0; i < chars.size(); ++i) {
            ins.set(u"ID", i + 1).set(u"N", QStringLiteral("Зет") + chars[i] + QStringLiteral("ка"))
                .set(u"F", chars[i] + QStringLiteral(" фарм")).set(u"M", QStringLiteral("мнн ") + chars[i]);
            ins.execute();
        }
        tr.commit();
    }
    prices->RebuildNameIndex();
    for (const QString& c : chars) {
        for (const QString& text : {c, c.toLower(), c.toUpper(), QStringLiteral("ет") + c + QStringLiteral("к")}) {
            for (bool byName : {true, false}) {
                PriceSearchRequest r;
                r.text = text;
                r.byTradeName = byName;
                r.groupDistribs = {1};
                r.sortField = QStringLiteral("TRADE_NAME");
                SCOPED_TRACE(text.toStdString() + (byName ? "" : " (MNN)") + " U+" + QString::number(c.at(0).unicode(), 16).toStdString());
                if (!PriceSearchTextUsable(text.trimmed())) {
                    // Qt's other case of the character is not in the code page: no row, no error.
                    EXPECT_TRUE(prices->SearchPrices(r).rows.empty());
                    continue;
                }
                if (text == c) {
                    EXPECT_FALSE(prices->SearchPrices(r).rows.empty());
                }
                expectSameAsStatement(r);
                r.sortField = QStringLiteral("FABR_NAME");
                expectSameAsStatement(r);
            }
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
    // The rebuild made the index of its rows itself and wrote it into the database with them:
    // no read after it, and the index answers at once.
    EXPECT_FALSE(prices->NameIndexReading());
    ASSERT_TRUE(prices->NameIndex().isBuilt());
    EXPECT_EQ(prices->NameIndex().version(), count(QStringLiteral("SELECT VERSION FROM TBL_PRICE_CROSS_STATE")));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS_STATE WHERE INDEX_VERSION = VERSION")), 1);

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

// Another workplace's rebuild, as its event reaches this one: the event's handler only starts a
// read on an attachment of its own (the published index is fetched, unpacked and checked there),
// the index held stays for the searches meanwhile, the event loop swaps the new one in, no row
// is read; a search that comes before that waits for the read and finds the new rows.
TEST_F(PriceNameIndexTest, AnotherWorkplacesRebuildIsTakenInOffTheEventLoop)
{
    addDistrib(1, QStringLiteral("D1"), QStringLiteral("Здравторг"), 11);
    addNames(10, QStringLiteral("Парацетамол таб."), 20, QStringLiteral("Озон"));
    addNames(11, QStringLiteral("Нурофен капс."), 21, QStringLiteral("Рекитт"));
    addPriceLine(1, 1, 10, 20, "19.99");
    prices->MakePriceCross();
    prices->FinishNameIndexRead();
    const std::int64_t before = prices->NameIndex().version();

    TDM otherDm(cmd, dir.path());
    otherDm.connect();
    TCurrentOrder otherOrder(otherDm);
    TDataPrices other(otherDm, otherOrder, ProgressSink{});
    other.RebuildNameIndex();
    PriceSearchRequest r;
    r.text = QStringLiteral("нуро");
    r.groupDistribs = {1};
    for (const bool searchAtOnce : {false, true}) {
        SCOPED_TRACE(searchAtOnce ? "a search right after the event" : "the event loop takes it in");
        const std::int64_t from = prices->NameIndex().version();
        addPriceLine(searchAtOnce ? 3 : 2, 1, 11, 21, searchAtOnce ? "41.00" : "55.10");
        other.MakePriceCross(std::vector<int>{1});
        dm->Tr->commitRetaining();

        prices->PriceCrossChanged();   // what the event runs
        EXPECT_TRUE(prices->NameIndexReading());
        ASSERT_TRUE(prices->NameIndex().isBuilt());   // the held index stays meanwhile
        EXPECT_EQ(prices->NameIndex().version(), from);
        if (searchAtOnce) {
            // Answered at once by the index held, without waiting for the new one: its rows,
            // fetched as they are now; the new line comes with the new index.
            const PriceSearchRows found = prices->SearchPrices(r);
            ASSERT_EQ(found.rows.size(), 1u);
            EXPECT_EQ(found.rows[0][size_t(found.fields.indexOf(QStringLiteral("PRICE")))].asDecimal().toString(),
                      QStringLiteral("55.10"));
            EXPECT_TRUE(prices->LastSearchFromIndex());
            EXPECT_TRUE(prices->LastSearchOutdated());
            EXPECT_TRUE(prices->NameIndexReading());
            EXPECT_EQ(prices->NameIndex().version(), from);
        }
        QDeadlineTimer guard(60000);
        while (prices->NameIndexReading() && !guard.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(prices->NameIndexReading());
        EXPECT_EQ(prices->NameIndex().version(), from + 1);
        EXPECT_EQ(prices->NameIndex().rowsRead(), 0);   // the published index, no row read
        EXPECT_EQ(prices->NameIndex().matchingNames(r.text, true), QStringList{QStringLiteral("Нурофен капс.")});
    }
    EXPECT_EQ(prices->NameIndex().version(), before + 2);
    EXPECT_EQ(prices->SearchPrices(r).rows.size(), 2u);
    EXPECT_FALSE(prices->LastSearchOutdated());
}

// The clerk types while another workplace's rebuild is being taken in: the price-list window
// answers from the index it holds at once, then searches again when the new one is in, so that
// the new rows show without another keystroke; the current row stays.
TEST_F(PriceNameIndexTest, WindowAnswersFromTheHeldIndexAndShowsTheNewRowsOnceTheNewIndexIsIn)
{
    addDistrib(1, QStringLiteral("D1"), QStringLiteral("Здравторг"), 11);
    addNames(10, QStringLiteral("Парацетамол таб."), 20, QStringLiteral("Озон"));
    addNames(11, QStringLiteral("Нурофен капс."), 21, QStringLiteral("Рекитт"));
    addPriceLine(1, 1, 10, 20, "19.99");
    addPriceLine(2, 1, 11, 21, "55.10");
    prices->MakePriceCross();
    prices->FinishNameIndexRead();
    TOrderLines lines(*dm, *order, prices.get());
    OrderingServices services;
    services.dm = dm.get();
    services.prices = prices.get();
    services.lines = &lines;
    TFormPriceList window(services, 0, 1);
    window.show();
    const auto shownPrices = [&window] {
        QStringList out;
        for (int i = 0; i < window.rows()->rowCount(); ++i)
            out << window.rows()->value(i, u"PRICE").asDecimal().toString();
        return out;
    };
    window.searchBox()->setText(QStringLiteral("нуро"));
    window.TimerDelayTimer();
    ASSERT_EQ(shownPrices(), QStringList{QStringLiteral("55.10")});

    TDM otherDm(cmd, dir.path());
    otherDm.connect();
    TCurrentOrder otherOrder(otherDm);
    TDataPrices other(otherDm, otherOrder, ProgressSink{});
    other.RebuildNameIndex();
    addPriceLine(3, 1, 11, 21, "41.00");
    other.MakePriceCross(std::vector<int>{1});
    dm->Tr->commitRetaining();
    const std::int64_t from = prices->NameIndex().version();

    prices->PriceCrossChanged();   // the event
    window.searchBox()->setText(QStringLiteral("нуроф"));
    window.TimerDelayTimer();      // the keystroke right after it
    EXPECT_TRUE(prices->NameIndexReading());   // not waited for
    EXPECT_EQ(shownPrices(), QStringList{QStringLiteral("55.10")});
    window.grid()->setCurrentIndex(window.grid()->model()->index(window.grid()->viewRow(0), 0));

    QDeadlineTimer guard(60000);
    while (prices->NameIndexReading() && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();   // what the taking in posted
    EXPECT_EQ(prices->NameIndex().version(), from + 1);
    EXPECT_EQ(shownPrices(), (QStringList{QStringLiteral("41.00"), QStringLiteral("55.10")}));
    const int current = window.grid()->currentModelRow();
    ASSERT_GE(current, 0);
    EXPECT_EQ(window.rows()->value(current, u"ID").asInt64(), 2);   // the row the clerk was on
    EXPECT_EQ(window.searchBox()->text(), QStringLiteral("нуроф"));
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
    dm->Tr->commitRetaining();   // a search runs in a transaction of its own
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
    prices->FinishNameIndexRead();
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
    EXPECT_EQ(prices->NameIndex().rowsRead(), 4);   // distributor 2's new rows, nothing of distributor 1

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

// Every rebuild records which distributors' rows it replaced under the version it raised, so a
// workplace whose index is of an older version knows what to read again: the union over every
// version since its own, nothing for its own version, and "everything" when one of the rebuilds
// checked every row or left no record (an older program's).
TEST_F(PriceNameIndexTest, RebuildsRecordTheDistributorsTheyChanged)
{
    for (int d = 1; d <= 3; ++d)
        addDistrib(d, QStringLiteral("D%1").arg(d), QStringLiteral("Поставщик %1").arg(d), 10 + d);
    auto since = [&](std::int64_t from) {
        dm->Tr->commitRetaining();
        std::int64_t to = -1;
        const std::optional<std::vector<int>> ids = PriceCrossChangesSince(*dm->Tr, from, &to);
        EXPECT_EQ(to, count(QStringLiteral("SELECT MAX(VERSION) FROM TBL_PRICE_CROSS_STATE")));
        if (!ids)
            return QStringLiteral("all");
        QStringList out;
        for (int id : *ids)
            out << QString::number(id);
        return out.join(u',');
    };
    const std::int64_t v0 = count(QStringLiteral("SELECT MAX(VERSION) FROM TBL_PRICE_CROSS_STATE"));
    prices->MakePriceCross();                     // every row checked
    // A rebuild by an older program raises the version and records nothing.
    exec(QStringLiteral("UPDATE TBL_PRICE_CROSS_STATE SET VERSION = VERSION + 1"));
    prices->MakePriceCross(std::vector<int>{2, 1, 2});
    prices->MakePriceCross(std::vector<int>{3});
    prices->MakePriceCross(std::vector<int>{});   // an import that replaced no list
    prices->MakePriceCross(std::vector<int>{1});
    prices->FinishNameIndexRead();

    const struct {
        std::int64_t from;
        const char* expected;
    } cases[] = {
        {v0, "all"},         // the full rebuild comes after it
        {v0 + 1, "all"},     // the older program's rebuild
        {v0 + 2, "1,2,3"},   {v0 + 3, "1,3"}, {v0 + 4, "1"}, {v0 + 5, "1"}, {v0 + 6, ""},
        {v0 + 7, "all"},     // a version the database never had
    };
    for (const auto& c : cases)
        EXPECT_EQ(since(c.from), QString::fromLatin1(c.expected)) << "since " << c.from - v0;
    EXPECT_EQ(since(-1), QStringLiteral("all"));
    // One record per distributor, however often the import named it.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS_CHANGES WHERE VERSION = %1").arg(v0 + 3)), 2);
}

// --- the index kept between runs ------------------------------------------------------------------

// The kept file gives back the index it was made from, searching as the statement does; a file
// of another version or database, cut short, longer, or with one byte changed anywhere is
// refused and leaves no index behind.
TEST_F(PriceNameIndexTest, KeptFileGivesTheSameIndexAndIsRefusedWhenStaleOrDamaged)
{
    fillGeneratedRows();
    const auto [read, stamp] = readIndex();
    ASSERT_TRUE(read.isBuilt());
    const QByteArray bytes = read.serialize(stamp);
    const QString file = QDir(dir.path()).filePath(QStringLiteral("kept.idx"));
    ASSERT_TRUE(PriceNameIndex::writeFile(file, bytes));

    PriceNameIndex kept;
    ASSERT_TRUE(kept.load(file, stamp));
    EXPECT_TRUE(kept.fromFile());
    EXPECT_EQ(kept.version(), stamp.version);
    EXPECT_EQ(kept.rowCount(), read.rowCount());
    EXPECT_EQ(kept.nameCount(), read.nameCount());
    EXPECT_EQ(kept.mnnCount(), read.mnnCount());
    EXPECT_EQ(kept.fold(QStringLiteral("ёлка µг ґ")), read.fold(QStringLiteral("ёлка µг ґ")));
    for (const char* t : {"таб", "ё", "Ґ-ФОРТЕ", "ба"})
        EXPECT_EQ(kept.matchingNames(QString::fromUtf8(t), true), read.matchingNames(QString::fromUtf8(t), true)) << t;
    EXPECT_EQ(kept.matchingNames(QStringLiteral("кислота"), false), read.matchingNames(QStringLiteral("кислота"), false));
    for (const auto& [field, direction] : std::vector<std::pair<const char*, int>>{
             {"TRADE_NAME", 1}, {"TRADE_NAME", 2}, {"FABR_NAME", 1}, {"PRICE", 2}, {"BALANCE", 1}})
        for (const char* t : {"", "таб", "ёлка"}) {
            PriceSearchRequest r;
            r.text = QString::fromUtf8(t);
            r.groupDistribs = {1, 2, 3, 4, 5};
            r.sortField = QString::fromLatin1(field);
            r.direction = direction;
            r.maxRows = 300;
            EXPECT_EQ(ids(searchWith(kept, r)), ids(statementRows(r))) << t << " / " << field << " " << direction;
        }

    const qsizetype payload = 48 + stamp.identity.size();   // where the header and the stamp end
    struct Damage {
        const char* what;
        std::function<void(QByteArray& bytes, PriceNameIndex::Stamp& expected)> apply;
    };
    const Damage damages[] = {
        {"rows of a later version", [](QByteArray&, PriceNameIndex::Stamp& s) { ++s.version; }},
        {"another database or state row", [](QByteArray&, PriceNameIndex::Stamp& s) { s.identity += '1'; }},
        {"the header's version changed", [](QByteArray& b, PriceNameIndex::Stamp&) { b[16] = char(b[16] ^ 1); }},
        {"a count changed", [payload](QByteArray& b, PriceNameIndex::Stamp&) { b[payload + 9] = char(b[payload + 9] ^ 1); }},
        {"a row's byte changed", [payload](QByteArray& b, PriceNameIndex::Stamp&) { b[payload + 140] = char(b[payload + 140] ^ 0x04); }},
        {"a text's byte changed", [](QByteArray& b, PriceNameIndex::Stamp&) { b[b.size() - 17] = char(b[b.size() - 17] ^ 0x20); }},
        {"cut short", [](QByteArray& b, PriceNameIndex::Stamp&) { b.chop(b.size() / 2); }},
        {"cut to the header", [](QByteArray& b, PriceNameIndex::Stamp&) { b.truncate(40); }},
        {"one byte more", [](QByteArray& b, PriceNameIndex::Stamp&) { b.append('\0'); }},
        {"empty", [](QByteArray& b, PriceNameIndex::Stamp&) { b.clear(); }},
        {"another file", [](QByteArray& b, PriceNameIndex::Stamp&) { b = QByteArray(4096, 'x'); }},
    };
    for (const Damage& d : damages) {
        QByteArray damaged = bytes;
        PriceNameIndex::Stamp expected = stamp;
        d.apply(damaged, expected);
        writeBytes(file, bytes);
        ASSERT_TRUE(kept.load(file, stamp));   // built beforehand: the refusal must clear it
        writeBytes(file, damaged);
        EXPECT_FALSE(kept.load(file, expected)) << d.what;
        EXPECT_FALSE(kept.isBuilt()) << d.what;
        EXPECT_EQ(kept.rowCount(), 0) << d.what;
    }
    EXPECT_FALSE(kept.load(QDir(dir.path()).filePath(QStringLiteral("none.idx")), stamp));
}

// At start-up the name index comes from the kept file when that holds the present rows; after a
// rebuild of the rows, or with a damaged file, it is taken from the database (the index the
// rebuild published, finding the new offer) and the file is written anew.
TEST_F(PriceNameIndexTest, StartUpReadTakesTheKeptIndexOfThePresentRowsOnly)
{
    addDistrib(1, QStringLiteral("D1"), QStringLiteral("Здравторг"), 11);
    addDistrib(2, QStringLiteral("D2"), QStringLiteral("Фармкомплект"), 12);
    addNames(10, QStringLiteral("Парацетамол таб."), 20, QStringLiteral("Озон"));
    addNames(11, QStringLiteral("Нурофен капс."), 21, QStringLiteral("Рекитт"));
    addNames(12, QStringLiteral("Зеленка р-р"), 22, QStringLiteral("Тула"));
    for (int i = 0; i < 6; ++i)
        addPriceLine(100 + i, 1 + i % 2, 10 + i % 2, 20 + i % 2, "12.30");
    prices->MakePriceCross();
    prices->FinishNameIndexRead();
    const QString file = prices->NameIndexFile();
    ASSERT_FALSE(file.isEmpty());
    ASSERT_TRUE(QFile::exists(file));   // written after the rebuild

    auto startUp = [this] {
        auto p = std::make_unique<TDataPrices>(*dm, *order);
        p->StartNameIndexRead();
        p->FinishNameIndexRead();
        return p;
    };
    auto found = [this](TDataPrices& p, const char* text) {
        PriceSearchRequest r;
        r.text = QString::fromUtf8(text);
        r.groupDistribs = {1, 2};
        dm->Tr->commitRetaining();
        const auto got = ids(p.SearchPrices(r));
        EXPECT_EQ(got, ids(statementRows(r))) << text;
        return got.size();
    };
    {
        auto p = startUp();
        ASSERT_TRUE(p->NameIndex().isBuilt());
        EXPECT_TRUE(p->NameIndex().fromFile());
        EXPECT_EQ(found(*p, "таб"), 3u);
        EXPECT_EQ(found(*p, "зелен"), 0u);
    }

    // A new list comes in; the file is as it was before (a program that stopped before writing).
    const QByteArray before = readBytes(file);
    addPriceLine(200, 2, 12, 22, "5.00");
    prices->MakePriceCross(std::vector<int>{2});
    prices->FinishNameIndexRead();
    writeBytes(file, before);
    {
        auto p = startUp();
        ASSERT_TRUE(p->NameIndex().isBuilt());
        EXPECT_FALSE(p->NameIndex().fromFile());
        EXPECT_EQ(found(*p, "зелен"), 1u);
    }
    {
        auto p = startUp();   // the read wrote the file of the new rows
        EXPECT_TRUE(p->NameIndex().fromFile());
        EXPECT_EQ(found(*p, "зелен"), 1u);
    }

    // A damaged file is taken from the database again.
    QByteArray damaged = readBytes(file);
    damaged[damaged.size() - 3] = char(damaged[damaged.size() - 3] ^ 0x10);
    writeBytes(file, damaged);
    {
        auto p = startUp();
        ASSERT_TRUE(p->NameIndex().isBuilt());
        EXPECT_FALSE(p->NameIndex().fromFile());
        EXPECT_EQ(found(*p, "таб"), 3u);
        EXPECT_EQ(found(*p, "зелен"), 1u);
    }
}

// Another workplace (its own program folder, the same database) rebuilds the rows; this one takes
// its published index in on the event. The kept file follows: the next start-up takes the index
// from the file of the new rows, not the published index from the database again.
TEST_F(PriceNameIndexTest, AnIndexTakenInFromAnotherWorkplaceIsKeptForTheNextStart)
{
    addDistrib(1, QStringLiteral("D1"), QStringLiteral("Здравторг"), 11);
    addNames(10, QStringLiteral("Парацетамол таб."), 20, QStringLiteral("Озон"));
    addNames(11, QStringLiteral("Нурофен капс."), 21, QStringLiteral("Рекитт"));
    addPriceLine(1, 1, 10, 20, "19.99");
    prices->MakePriceCross();
    prices->FinishNameIndexRead();
    const QString file = prices->NameIndexFile();
    ASSERT_FALSE(file.isEmpty());
    ASSERT_TRUE(QFile::exists(file));
    const std::int64_t before = prices->NameIndex().version();

    QTemporaryDir otherFolder;
    {
        CommandLineList otherCmd(QStringList{QStringLiteral("dbname=") + dm->DBVelmora.params().database});
        TDM otherDm(otherCmd, otherFolder.path());
        otherDm.connect();
        TCurrentOrder otherOrder(otherDm);
        TDataPrices other(otherDm, otherOrder, ProgressSink{});
        other.RebuildNameIndex();
        addPriceLine(2, 1, 11, 21, "55.10");
        other.MakePriceCross(std::vector<int>{1});
        ASSERT_NE(other.NameIndexFile(), file);
    }
    dm->Tr->commitRetaining();

    prices->PriceCrossChanged();   // what the event runs
    QDeadlineTimer guard(60000);
    while (prices->NameIndexReading() && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(prices->NameIndexReading());
    ASSERT_EQ(prices->NameIndex().version(), before + 1);
    EXPECT_EQ(prices->NameIndex().rowsRead(), 0);   // the published index, no row read
    prices.reset();   // the program ends (the reading thread is done with the file)

    TDataPrices next(*dm, *order);
    next.StartNameIndexRead();
    next.FinishNameIndexRead();
    ASSERT_TRUE(next.NameIndex().isBuilt());
    EXPECT_TRUE(next.NameIndex().fromFile());
    EXPECT_EQ(next.NameIndex().version(), before + 1);
    PriceSearchRequest r;
    r.text = QStringLiteral("нуро");
    r.groupDistribs = {1};
    dm->Tr->commitRetaining();
    EXPECT_EQ(ids(next.SearchPrices(r)), ids(statementRows(r)));
    EXPECT_EQ(ids(next.SearchPrices(r)), std::vector<std::int64_t>{2});
}

// Where the parts of a kept file lie, found from its own counts: the rows (40 bytes each: id,
// price, name, producer, MNN, distributor, catalogue id, its NULL mark), the letter-case tables,
// the names and the producers (each its place, length and bytes).
struct KeptFileLayout {
    explicit KeptFileLayout(const QByteArray& b) : bytes(b)
    {
        const qsizetype payload = 48 + qsizetype(at<std::uint64_t>(24));
        nameCount = qsizetype(at<std::uint64_t>(payload));
        fabrCount = qsizetype(at<std::uint64_t>(payload + 8));
        rowCount = qsizetype(at<std::uint64_t>(payload + 24));
        rows = payload + 32;
        rows += (8 - rows % 8) % 8;
        upper = rows + rowCount * 40;
        const qsizetype lower = upper + 8 + 4 * qsizetype(at<std::uint64_t>(upper));
        names = lower + 8 + 4 * qsizetype(at<std::uint64_t>(lower));
        fabrs = names;
        for (qsizetype i = 0; i < nameCount; ++i)
            fabrs += 8 + qsizetype(at<std::uint32_t>(fabrs + 4));
    }
    template <typename T>
    T at(qsizetype offset) const
    {
        T v{};
        std::memcpy(&v, bytes.constData() + offset, sizeof v);
        return v;
    }
    template <typename T>
    static void put(QByteArray& b, qsizetype offset, T v)
    {
        std::memcpy(b.data() + offset, &v, sizeof v);
    }
    qsizetype row(qsizetype i) const { return rows + 40 * i; }
    std::int32_t rowName(qsizetype i) const { return at<std::int32_t>(row(i) + 16); }

    const QByteArray& bytes;
    qsizetype nameCount = 0, fabrCount = 0, rowCount = 0, rows = 0, upper = 0, names = 0, fabrs = 0;
};

// A kept file or a published index whose checksum is right but whose contents lie (rows out of
// their order, a row twice, a place past every name, a letter folded to another letter, a
// length it does not hold) is refused before it is used, and before its declared length is
// taken from memory.
TEST_F(PriceNameIndexTest, AKeptOrPublishedIndexThatLiesIsRefused)
{
    fillGeneratedRows();
    const auto [read, stamp] = readIndex();
    ASSERT_TRUE(read.isBuilt());
    const QByteArray bytes = read.serialize(stamp);
    const KeptFileLayout l(bytes);
    ASSERT_GT(l.rowCount, 100);
    ASSERT_GT(l.fabrCount, 2);
    qsizetype sameName = -1;   // a row followed by another of its name
    for (qsizetype i = 0; i + 1 < l.rowCount && sameName < 0; ++i)
        if (l.rowName(i) == l.rowName(i + 1))
            sameName = i;
    ASSERT_GE(sameName, 0);
    qsizetype smallA = -1;   // the upper-case table's entry of "а"
    for (qsizetype i = 0; i < qsizetype(l.at<std::uint64_t>(l.upper)); ++i)
        if (l.at<std::uint16_t>(l.upper + 8 + 4 * i) == u'а')
            smallA = l.upper + 8 + 4 * i;
    ASSERT_GE(smallA, 0);

    using L = KeptFileLayout;
    struct Lie {
        const char* what;
        std::function<void(QByteArray&)> apply;
    };
    const Lie lies[] = {
        {"two rows of a name out of order",
         [&](QByteArray& b) {
             const QByteArray first = b.mid(l.row(sameName), 40);
             b.replace(l.row(sameName), 40, b.mid(l.row(sameName + 1), 40));
             b.replace(l.row(sameName + 1), 40, first);
         }},
        {"a row id twice", [&](QByteArray& b) { L::put(b, l.row(l.rowCount - 1), l.at<std::int64_t>(l.row(0))); }},
        {"a name's place INT_MAX", [&](QByteArray& b) { L::put(b, l.names, std::int32_t(INT_MAX)); }},
        {"a producer's place INT_MAX", [&](QByteArray& b) { L::put(b, l.fabrs, std::int32_t(INT_MAX)); }},
        {"a producer's place past the others", [&](QByteArray& b) { L::put(b, l.fabrs, std::int32_t(l.fabrCount + 5)); }},
        {"two names' places swapped",
         [&](QByteArray& b) {
             const qsizetype second = l.names + 8 + qsizetype(l.at<std::uint32_t>(l.names + 4));
             const std::int32_t a = l.at<std::int32_t>(l.names), c = l.at<std::int32_t>(second);
             L::put(b, l.names, c);
             L::put(b, second, a);
         }},
        {"\"а\" folded to \"Б\"", [&](QByteArray& b) { L::put(b, smallA + 2, std::uint16_t(u'Б')); }},
        {"a row's NULL mark neither 0 nor 1", [&](QByteArray& b) { L::put(b, l.row(3) + 36, std::int32_t(7)); }},
    };
    const QString file = QDir(dir.path()).filePath(QStringLiteral("kept.idx"));
    PriceNameIndex kept;
    for (const Lie& lie : lies) {
        QByteArray lying = bytes;
        lie.apply(lying);
        ASSERT_NE(lying, bytes) << lie.what;
        lying = PriceNameIndex::resealed(lying);
        writeBytes(file, bytes);
        ASSERT_TRUE(kept.load(file, stamp)) << lie.what;
        writeBytes(file, lying);
        EXPECT_FALSE(kept.load(file, stamp)) << lie.what;
        EXPECT_FALSE(kept.isBuilt()) << lie.what;
        EXPECT_FALSE(kept.loadBytes(lying, stamp)) << lie.what;
    }
    // Resealing alone changes nothing: the file is taken.
    writeBytes(file, PriceNameIndex::resealed(bytes));
    EXPECT_TRUE(kept.load(file, stamp));

    // The published form: the length it declares against what its bytes can give.
    const QByteArray published = qCompress(bytes, 1);
    ASSERT_EQ(PriceNameIndex::uncompressPublished(published), std::optional<QByteArray>(bytes));
    QByteArray fourGb = qCompress(QByteArray(100, 'x'));
    fourGb.resize(68, '\0');
    fourGb[0] = fourGb[1] = fourGb[2] = fourGb[3] = char(0xFF);
    QByteArray longer = published;
    longer[0] = char(uchar(longer[0]) + 1);   // 16 MB more than it holds
    QByteArray shorter = published;
    shorter[3] = char(uchar(shorter[3]) ^ 1);
    for (const QByteArray& blob : {fourGb, longer, shorter, published.left(40), QByteArray("\0\0\0", 3)})
        EXPECT_EQ(PriceNameIndex::uncompressPublished(blob), std::nullopt) << blob.size();
}

// A lying index in the database or in the kept file is not taken: the start-up reads the rows,
// and the clerk's search finds what the statement finds.
TEST_F(PriceNameIndexTest, ALyingPublishedOrKeptIndexFallsBackToTheRows)
{
    addDistrib(1, QStringLiteral("D1"), QStringLiteral("Здравторг"), 11);
    addNames(10, QStringLiteral("Парацетамол таб."), 20, QStringLiteral("Озон"));
    addNames(11, QStringLiteral("Нурофен капс."), 21, QStringLiteral("Рекитт"));
    for (int i = 0; i < 6; ++i)
        addPriceLine(100 + i, 1, 10 + i % 2, 20 + i % 2, i < 3 ? "12.30" : "9.10");
    prices->MakePriceCross();
    prices->FinishNameIndexRead();
    const QString file = prices->NameIndexFile();
    ASSERT_TRUE(QFile::exists(file));

    auto startUp = [this] {
        auto p = std::make_unique<TDataPrices>(*dm, *order);
        p->StartNameIndexRead();
        p->FinishNameIndexRead();
        return p;
    };
    auto found = [this](TDataPrices& p, const char* text) {
        PriceSearchRequest r;
        r.text = QString::fromUtf8(text);
        r.groupDistribs = {1};
        dm->Tr->commitRetaining();
        const auto got = ids(p.SearchPrices(r));
        EXPECT_EQ(got, ids(statementRows(r))) << text;
        return got.size();
    };

    // 68 bytes that declare 4 GB as the published index; no kept file.
    QByteArray blob = qCompress(QByteArray(100, 'x'));
    blob.resize(68, '\0');
    blob[0] = blob[1] = blob[2] = blob[3] = char(0xFF);
    kit::fb::execute(*dm->Tr, QStringLiteral("UPDATE TBL_PRICE_CROSS_STATE SET INDEX_DATA = :B WHERE ID = 1"),
                     {{QStringLiteral("B"), Value(blob)}});
    dm->Tr->commitRetaining();
    QFile::remove(file);
    {
        auto p = startUp();
        ASSERT_TRUE(p->NameIndex().isBuilt());
        EXPECT_FALSE(p->NameIndex().fromFile());
        EXPECT_GT(p->NameIndex().rowsRead(), 0);
        EXPECT_EQ(found(*p, "таб"), 3u);
        EXPECT_EQ(found(*p, "капс"), 3u);
    }
    // The read wrote the kept file; two rows of a name change places in it, under a right
    // checksum.
    QByteArray kept = readBytes(file);
    {
        auto p = startUp();
        ASSERT_TRUE(p->NameIndex().fromFile());
    }
    const KeptFileLayout l(kept);
    ASSERT_EQ(l.rowName(0), l.rowName(1));
    const QByteArray first = kept.mid(l.row(0), 40);
    kept.replace(l.row(0), 40, kept.mid(l.row(1), 40));
    kept.replace(l.row(1), 40, first);
    writeBytes(file, PriceNameIndex::resealed(kept));
    {
        auto p = startUp();
        ASSERT_TRUE(p->NameIndex().isBuilt());
        EXPECT_FALSE(p->NameIndex().fromFile());
        EXPECT_GT(p->NameIndex().rowsRead(), 0);
        EXPECT_EQ(found(*p, "таб"), 3u);
        EXPECT_EQ(found(*p, "капс"), 3u);
    }
}

// A program killed while it writes the kept file leaves the old file or the new one, whole.
TEST_F(PriceNameIndexTest, AWriteOfTheKeptFileKilledLeavesTheOldFileOrTheNew)
{
    fillGeneratedRows();
    const auto [index, stamp] = readIndex();
    const PriceNameIndex::Stamp oldStamp{1, QByteArray("old")}, newStamp{2, QByteArray("new")};
    const QByteArray oldBytes = index.serialize(oldStamp);
    const QString file = QDir(dir.path()).filePath(QStringLiteral("kill.idx"));
    writeBytes(file + QStringLiteral(".new"), index.serialize(newStamp));
    killtest::killAtRandomMoments(
        QStringLiteral("PriceNameIndexKillChild.WritesTheKeptFile"),
        [&](const QString& path) { ASSERT_TRUE(PriceNameIndex::writeFile(path, oldBytes)); },
        [&](const QString& path, bool finished, const std::string& what) {
            PriceNameIndex kept;
            const bool isNew = kept.load(path, newStamp);
            const bool isOld = !isNew && kept.load(path, oldStamp);
            EXPECT_TRUE(isNew || isOld) << what;
            if (finished) {
                EXPECT_TRUE(isNew) << what;
            }
            if (isNew || isOld) {
                EXPECT_EQ(kept.rowCount(), index.rowCount()) << what;
            }
        },
        file);
}

TEST(PriceNameIndexKillChild, WritesTheKeptFile)
{
    const QString path = killtest::childDatabase();
    if (path.isEmpty())
        GTEST_SKIP() << "run by PriceNameIndexTest.AWriteOfTheKeptFileKilledLeavesTheOldFileOrTheNew";
    QFile f(path + QStringLiteral(".new"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    killtest::ready();
    // Written again and again, so that the kill meets a write under way.
    for (int i = 0; i < 200; ++i)
        if (!PriceNameIndex::writeFile(path, bytes))
            ADD_FAILURE() << "not written";
    killtest::done();
}

// Two workplaces on one server database: the second one's index learns of the first one's
// rebuild through the database event and reads again the rows of the distributor that rebuild
// changed (only those), so a search by the index finds the new offer as the statement does. Its
// own rebuilds it takes in without a second read. A workplace that hears no event finds the new
// offer all the same.
TEST(PriceNameIndexOnFbServer, AnotherWorkplacesRebuildReachesTheIndex)
{
    auto& server = fbtest::Server::instance();
    const QString folder = server.dataDir() + QStringLiteral("/two-workplaces");
    QDir().mkpath(folder);
    server.handOver(folder);
    const QString file = folder + QStringLiteral("/velmora.fdb");
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(dbtest::createdDatabase(), file));
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    server.handOver(file);

    // A workplace: its own program folder and connection, current order and price data module.
    struct Workplace {
        QTemporaryDir dir;
        CommandLineList cmd;
        TDM dm;
        std::unique_ptr<TCurrentOrder> order;
        dmtest::RecordedLostLines lost;
        std::unique_ptr<TDataPrices> prices;
        explicit Workplace(const QString& database) : cmd(QStringList{QStringLiteral("DBName=") + database}), dm(cmd, dir.path())
        {
            dm.connect();
            order = std::make_unique<TCurrentOrder>(dm);
            order->setLostLinesView(&lost);
            prices = std::make_unique<TDataPrices>(dm, *order);
        }
        ~Workplace()
        {
            prices.reset();
            order.reset();
        }
    };
    auto a = std::make_unique<Workplace>(server.dsn(file));
    auto b = std::make_unique<Workplace>(server.dsn(file));
    auto c = std::make_unique<Workplace>(server.dsn(file));   // listens for no event

    auto exec = [&a](const QString& sql) { a->dm.ExecSQL(sql); };
    exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) VALUES (1, 'D1', 'Здравторг', 11)"));
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (10, 10, 'Парацетамол таб.')"));
    exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (20, 20, 'Озон')"));
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE) "
                        "VALUES (1, 1, 10, 20, 19.99, 5)"));
    // A second distributor's list, which the rebuild below leaves alone.
    exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, DISTRIB_CODE, NAME_DISTRIB, SERVER_ID) VALUES (2, 'D2', 'Медсервис', 12)"));
    for (int i = 0; i < 3; ++i)
        exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE) "
                            "VALUES (%1, 2, 10, 20, 18.50, 2)").arg(10 + i));
    a->prices->MakePriceCross();
    a->prices->FinishNameIndexRead();
    b->prices->RebuildNameIndex();
    c->prices->RebuildNameIndex();
    b->prices->FollowPriceChanges();
    a->prices->FollowPriceChanges();
    QDeadlineTimer listening(30000);
    while (!listening.hasExpired() && !(a->prices->FollowingPriceChanges() && b->prices->FollowingPriceChanges()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(a->prices->FollowingPriceChanges() && b->prices->FollowingPriceChanges());
    ASSERT_TRUE(b->prices->NameIndex().isBuilt());
    const std::int64_t before = b->prices->NameIndex().version();

    // The first workplace loads a new offer and rebuilds its rows.
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (11, 11, 'Новинка таб. №10')"));
    exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE) "
                        "VALUES (2, 1, 11, 20, 7.50, 3)"));
    a->prices->MakePriceCross(std::vector<int>{1});

    PriceSearchRequest r;
    r.text = QStringLiteral("Новинка");
    r.groupDistribs = {1};
    QDeadlineTimer guard(60000);
    while (!guard.hasExpired()
           && !(b->prices->NameIndex().isBuilt() && !b->prices->NameIndexReading()
                && b->prices->NameIndex().matchingNames(r.text, true) == QStringList{QStringLiteral("Новинка таб. №10")}))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(b->prices->NameIndex().isBuilt());
    EXPECT_EQ(b->prices->NameIndex().version(), before + 1);
    EXPECT_EQ(b->prices->NameIndex().rowsRead(), 0);   // the index the rebuild published, no row read
    b->dm.Tr->commitRetaining();
    const PriceSearchRows rows = b->prices->SearchPrices(r);
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0][size_t(rows.fields.indexOf(QStringLiteral("ID")))].asInt64(), 2);

    // The first workplace's own event finds its index up to date: it is not read again.
    while (!guard.hasExpired() && a->prices->NameIndexReading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    a->prices->FinishNameIndexRead();
    for (int i = 0; i < 25; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(a->prices->NameIndexReading());
    EXPECT_EQ(a->prices->NameIndex().version(), before + 1);
    EXPECT_EQ(a->prices->NameIndex().matchingNames(r.text, true), QStringList{QStringLiteral("Новинка таб. №10")});

    // A workplace that missed the event: its index is of the old version, so its search is
    // answered by the index it holds at once (without the new offer) and starts taking in the
    // index the rebuild published; once that is in, the search finds the new offer by it.
    ASSERT_TRUE(c->prices->NameIndex().isBuilt());
    EXPECT_EQ(c->prices->NameIndex().version(), before);
    c->dm.Tr->commitRetaining();
    EXPECT_TRUE(c->prices->SearchPrices(r).rows.empty());
    EXPECT_TRUE(c->prices->LastSearchFromIndex());
    EXPECT_TRUE(c->prices->LastSearchOutdated());
    EXPECT_TRUE(c->prices->NameIndexReading());
    while (!guard.hasExpired() && c->prices->NameIndexReading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    c->dm.Tr->commitRetaining();
    const PriceSearchRows byPublished = c->prices->SearchPrices(r);
    EXPECT_TRUE(c->prices->LastSearchFromIndex());
    EXPECT_FALSE(c->prices->LastSearchOutdated());
    ASSERT_EQ(byPublished.rows.size(), 1u);
    EXPECT_EQ(byPublished.rows[0][size_t(byPublished.fields.indexOf(QStringLiteral("ID")))].asInt64(), 2);
    EXPECT_EQ(c->prices->NameIndex().version(), before + 1);
    EXPECT_EQ(c->prices->NameIndex().matchingNames(r.text, true), QStringList{QStringLiteral("Новинка таб. №10")});
    r.text = QStringLiteral("пара");
    r.groupDistribs = {1, 2};
    EXPECT_EQ(c->prices->SearchPrices(r).rows.size(), 4u);

    // A rebuild by an older program publishes no index and records no change: the others'
    // searches run their statement alone (still finding every row) and the rows are read whole.
    a->dm.ExecSQL(QStringLiteral("UPDATE TBL_PRICE_CROSS_STATE SET VERSION = VERSION + 1"));
    a->dm.Tr->commitRetaining();
    c->dm.Tr->commitRetaining();
    EXPECT_EQ(c->prices->SearchPrices(r).rows.size(), 4u);
    EXPECT_FALSE(c->prices->LastSearchFromIndex());
    c->prices->FinishNameIndexRead();
    EXPECT_EQ(c->prices->NameIndex().version(), before + 2);
    EXPECT_EQ(c->prices->NameIndex().rowsRead(), 5);

    c.reset();
    b.reset();
    a.reset();
}

} // namespace
