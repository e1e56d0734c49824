// Inventory sheets on a real database: creation from stock, the row selection of the search
// box and filter, totals, counting, the label box and closing into documents.
#include "../db/proc_fixture.h"
#include "backoffice/InventoryClosing.h"
#include "backoffice/InventoryCounting.h"
#include "backoffice/InventorySheet.h"
#include "backoffice/InvoiceDocument.h"
#include "backoffice/LabelCode.h"

#include <gtest/gtest.h>

#include <functional>

using namespace backoffice::inventory;
using kit::Decimal;
using proctest::dec;

namespace {

class Inventory : public proctest::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (1, 1, 'Аспирин Кардио')"));
        exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (2, 2, 'Бинт стерильный')"));
        exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (3, 3, 'Валидол таб')"));
        exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (1, 1, 'Фармзавод')"));
        commit();
    }
    void commit() { tr->commit(); }

    // A posted stock line of storage 1 with trade name `tn`.
    std::int64_t line(const char* qnt, int tn = 1, const char* ean = nullptr, const char* rozn = "100", int fasovka = 1)
    {
        if (!doc)
            doc = addDocument(3);
        return insertReturningId(
            QStringLiteral("INSERT INTO TBL_PRIHOD_DOC_LINES (PRIHOD_DOC_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT, "
                           "PRICE_DISTR, PRICE_ROZN, EAN13, FASOVKA) VALUES (:D, :TN, 1, :Q, 50, :R, :E, :F)"),
            {{QStringLiteral("D"), doc},
             {QStringLiteral("TN"), tn},
             {QStringLiteral("Q"), dec(qnt)},
             {QStringLiteral("R"), dec(rozn)},
             {QStringLiteral("E"), ean ? kit::fb::Value(ean) : kit::fb::Value()},
             {QStringLiteral("F"), fasovka}});
    }
    int create(bool countedEqualsBook = false, bool addExhausted = true)
    {
        commit();
        CreateSheetOptions o;
        o.storageId = 1;
        o.userId = 1;
        o.countedEqualsBook = countedEqualsBook;
        o.addExhausted = addExhausted;
        return CreateInventorySheet(db, o);
    }
    std::int64_t rowOf(int sheet, std::int64_t stockLine)
    {
        return value(QStringLiteral("SELECT ID FROM TBL_INVENTARIZATION WHERE INV_ID = :I AND PRIHOD_DOC_TOVAR = :L"),
                     {{QStringLiteral("I"), sheet}, {QStringLiteral("L"), stockLine}})
            .asInt64();
    }
    void setCounted(std::int64_t row, const char* q)
    {
        commit();
        SaveCounted(db, row, dec(q));
    }
    // Rows the sheet list shows for a search text and filter: their stock line ids.
    std::vector<std::int64_t> listed(int sheet, const QString& text, SheetFilterKind kind = SheetFilterKind::All)
    {
        commit();
        const SheetQuery q = SheetListQuery(sheet, SelectionForSearch(text, kind));
        auto ds = kit::fb::query(*tr, q.sql, q.params);
        std::vector<std::int64_t> ids;
        while (ds->next())
            ids.push_back(ds->field(u"PRIHOD_DOC_TOVAR").asInt64());
        return ids;
    }
    CloseSheetResult close(int sheet, bool invoice = true, bool check = true)
    {
        commit();
        CloseSheetOptions o;
        o.makeInvoice = invoice;
        o.reasonId = 5;
        o.makeCheck = check;
        o.payTypeId = 1;
        o.userId = 1;
        o.nextInvoiceId = [this] {
            kit::fb::Transaction t(db);
            const auto id = kit::fb::nextValue(t, QStringLiteral("GEN_CUR_ID_FROM_SERVER"));
            t.commit();
            return id;
        };
        return CloseInventorySheet(db, sheet, o);
    }

    std::int64_t doc = 0;
};

// The footer's percentage: a surplus too small to show reads "0,00%", never "-0,00%".
TEST(InventoryTotals, PercentOfTheDifference)
{
    const struct {
        const char* start;
        const char* actual;
        const char* percent;
    } cases[] = {{"19844465.52", "19844496.52", "0,00%"},   // 31 руб. surplus
                 {"19844465.52", "19844434.52", "0,00%"},   // 31 руб. loss
                 {"615", "815", "-32,52%"},
                 {"200", "150", "25,00%"},
                 {"0", "0", "100%"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start + std::string("/") + c.actual);
        const SheetTotals t{dec(c.start), dec(c.actual)};
        EXPECT_EQ(t.percentText(), QString::fromUtf8(c.percent));
    }
}

// --- creation -----------------------------------------------------------------------------------

TEST_F(Inventory, ASheetOfAStorageWithoutPostedStockHasNoRowsAndFullPercent)
{
    addDocument(1);   // loaded, not posted
    const int sheet = create();
    EXPECT_GT(sheet, 0);
    EXPECT_TRUE(listed(sheet, QString()).empty());
    const SheetTotals t = ComputeSheetTotals(*tr, sheet);
    EXPECT_EQ(t.startText(), QStringLiteral("0,00 руб."));
    EXPECT_EQ(t.actualText(), QStringLiteral("0,00 руб."));
    EXPECT_EQ(t.percentText(), QStringLiteral("100%"));
    const auto h = ReadSheetHeader(*tr, sheet);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->isOpen());
    EXPECT_EQ(h->storageId, 1);
    EXPECT_TRUE(h->startDate.isValid());
}

TEST_F(Inventory, CreationTakesCountedEqualToBookAndTheExhaustedOption)
{
    const auto a = line("5");
    const auto empty = line("0");
    for (bool equal : {false, true}) {
        for (bool exhausted : {false, true}) {
            SCOPED_TRACE(testing::Message() << "equal " << equal << " exhausted " << exhausted);
            const int sheet = create(equal, exhausted);
            auto ds = kit::fb::query(*tr, QStringLiteral("SELECT PRIHOD_DOC_TOVAR, CUR_BALANCE, REAL_BALANCE "
                                                         "FROM TBL_INVENTARIZATION WHERE INV_ID = :I ORDER BY 1"),
                                     {{QStringLiteral("I"), sheet}});
            std::vector<std::int64_t> lines;
            while (ds->next()) {
                lines.push_back(ds->field(0).asInt64());
                EXPECT_EQ(ds->field(1).asDecimal(), ds->field(2).asDecimal());
            }
            EXPECT_EQ(lines, exhausted ? std::vector<std::int64_t>({a, empty}) : std::vector<std::int64_t>({a}));
        }
    }
}

// --- selection ------------------------------------------------------------------------------------

TEST(InventoryCodes, LabelCodesAndMakersBarcodes)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> line;
        const char* ean;
        QStringList words;
    } cases[] = {
        {"2000000123455", 12345, "2000000123455", {}},   // a label: its line, or a row added with its code
        {"2100000000074", -7, "2100000000074", {}},
        {"20001234", 123, "20001234", {}},      // 8 digits beginning with 2: a short label code
        {"4601234567893", std::nullopt, "4601234567893", {}},
        {"460123456789", std::nullopt, "460123456789", {}},
        {"  ас-пир/ин  ", std::nullopt, "", {QStringLiteral("ас"), QStringLiteral("пир"), QStringLiteral("ин")}},
        {"123456789", std::nullopt, "", {QStringLiteral("123456789")}},   // nine digits: no code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SheetSelection s = SelectionForSearch(QString::fromUtf8(c.text), SheetFilterKind::All);
        EXPECT_EQ(s.stockLine, c.line);
        EXPECT_EQ(s.ean13, QString::fromUtf8(c.ean));
        EXPECT_EQ(s.words, c.words);
    }
}

// The form the database stores a barcode in, which a scan is also looked up by.
TEST(InventoryCodes, StoredBarcodeCompletesOrCorrectsTheCheckDigit)
{
    const std::pair<const char*, const char*> cases[] = {
        {"4601234567893", "4601234567893"}, {"4601234567890", "4601234567893"}, {"460123456789", "4601234567893"},
        {"2000000000995", "2000000000992"}, {"46012340", "46012340"},           {"46012349", "46012340"},
        {"4601234", "46012340"},            {"123456789", "123456789"},         {"46012345678A", "46012345678A"},
    };
    for (const auto& [code, stored] : cases)
        EXPECT_EQ(StoredBarcode(QString::fromLatin1(code)), QString::fromLatin1(stored)) << code;
}

TEST_F(Inventory, SearchTextAndFilterSelectRows)
{
    const auto a = line("5", 1, "4601234567893");
    const auto b = line("5", 2);
    const auto c = line("5", 3);
    const int sheet = create();
    setCounted(rowOf(sheet, a), "7");   // surplus
    setCounted(rowOf(sheet, b), "2");   // loss
    // a new-goods row with a negative stock line
    commit();
    FoundGoods g;
    g.tradeName = QStringLiteral("x");
    g.tradeNameId = 3;
    g.fabrNameId = 7;
    g.quantity = dec("1");
    g.priceRozn = QStringLiteral("10");
    const auto added = AddFoundGoodsRow(db, sheet, g);
    ASSERT_EQ(added.kind, FoundGoodsResult::Inserted);
    const std::int64_t negative =
        value(QStringLiteral("SELECT PRIHOD_DOC_TOVAR FROM TBL_INVENTARIZATION WHERE ID = :ID"), {{QStringLiteral("ID"), added.rowId}})
            .asInt64();
    ASSERT_LT(negative, 0);

    using V = std::vector<std::int64_t>;
    EXPECT_EQ(listed(sheet, QString(backoffice::MakeLabelCode(b))), V({b}));
    EXPECT_EQ(listed(sheet, backoffice::MakeLabelCode(negative)), V({negative}));
    EXPECT_EQ(listed(sheet, QStringLiteral("4601234567893")), V({a}));
    EXPECT_EQ(listed(sheet, QStringLiteral("ь")), V({b}));
    EXPECT_EQ(listed(sheet, QStringLiteral("Ь")), V({b}));
    EXPECT_EQ(listed(sheet, QStringLiteral("кардио асп")), V({a}));
    EXPECT_EQ(listed(sheet, QStringLiteral("кардио бинт")), V({}));
    EXPECT_EQ(listed(sheet, QString(), SheetFilterKind::Surplus), V({a, negative}));
    EXPECT_EQ(listed(sheet, QString(), SheetFilterKind::Loss), V({b}));
    EXPECT_EQ(listed(sheet, QString(), SheetFilterKind::Equal), V({c}));
    EXPECT_EQ(listed(sheet, QString(), SheetFilterKind::Different).size(), 3u);
    EXPECT_EQ(listed(sheet, QString(), SheetFilterKind::All).size(), 4u);
    // nulls count as 0
    exec(QStringLiteral("UPDATE TBL_INVENTARIZATION SET PRICE_ROZN = NULL, FASOVKA = NULL WHERE ID = :ID"),
         {{QStringLiteral("ID"), rowOf(sheet, c)}});
    EXPECT_EQ(listed(sheet, QString(), SheetFilterKind::Equal), V({c}));
}

// --- totals ---------------------------------------------------------------------------------------

// The footer's difference is what the closing books: goods held in reserve for a document (balance
// 0, reserve 2, counted 0) stay on their line, so they are no loss in the footer either.
TEST_F(Inventory, TotalsCountFromNineTenthsOfAUnitAndShowWhatTheClosingBooks)
{
    struct Case {
        const char* book;        // the stock line's balance + reserve; "0": a row without a line
        const char* reserved;    // of it held by an open document
        const char* counted;
        int fasovka;
        const char* start;
        const char* actual;
        const char* diff;
        const char* percent;
    } cases[] = {
        {"5", "0", "4", 1, "500,00 руб.", "400,00 руб.", "100,00 руб.", "20,00%"},
        {"0", "0", "3", 1, "0,00 руб.", "300,00 руб.", "-300,00 руб.", "100%"},
        // one part of a pack of 10 (0.1) counts; it would not against 0.9 / 10 rounded to 0.0
        {"0.1", "0", "0.1", 10, "10,00 руб.", "10,00 руб.", "0,00 руб.", "0,00%"},
        {"0.5", "0", "0.5", 1, "0,00 руб.", "0,00 руб.", "0,00 руб.", "100%"},
        {"12345", "0", "12345", 1, "1\u00a0234\u00a0500,00 руб.", "1\u00a0234\u00a0500,00 руб.", "0,00 руб.", "0,00%"},
        // all of it reserved, nothing counted: the closing leaves the reserve, nothing is lost
        {"2", "2", "0", 1, "200,00 руб.", "200,00 руб.", "0,00 руб.", "0,00%"},
        // part reserved: only the free balance can be lost
        {"5", "2", "0", 1, "500,00 руб.", "200,00 руб.", "300,00 руб.", "60,00%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.book) + "/" + c.reserved + "/" + c.counted);
        exec(QStringLiteral("DELETE FROM TBL_INVENTARIZATION"));
        std::int64_t stockLine = -1;
        if (dec(c.book) > Decimal::fromInt(0)) {
            doc = 0;
            stockLine = line(c.book, 1, nullptr, "100", c.fasovka);
            if (dec(c.reserved) > Decimal::fromInt(0))
                addCheckLine(addCheck(2), stockLine, c.reserved);
        }
        commit();
        const int sheet = create();
        exec(QStringLiteral("DELETE FROM TBL_INVENTARIZATION WHERE INV_ID = :S AND PRIHOD_DOC_TOVAR IS DISTINCT FROM :L"),
             {{QStringLiteral("S"), sheet}, {QStringLiteral("L"), qlonglong(stockLine)}});
        if (stockLine < 0)
            exec(QStringLiteral("INSERT INTO TBL_INVENTARIZATION (INV_ID, PRIHOD_DOC_TOVAR, CUR_BALANCE, REAL_BALANCE, "
                                "PRICE_ROZN, FASOVKA, TRADE_NAME_ID, FABR_NAME_ID) VALUES (:S, -1, 0, 0, 100, :F, 1, 1)"),
                 {{QStringLiteral("S"), sheet}, {QStringLiteral("F"), c.fasovka}});
        exec(QStringLiteral("UPDATE TBL_INVENTARIZATION SET REAL_BALANCE = :R, PRICE_ROZN = 100 WHERE INV_ID = :S"),
             {{QStringLiteral("R"), dec(c.counted)}, {QStringLiteral("S"), sheet}});
        commit();
        const SheetTotals t = ComputeSheetTotals(*tr, sheet);
        EXPECT_EQ(t.startText(), QString::fromUtf8(c.start));
        EXPECT_EQ(t.actualText(), QString::fromUtf8(c.actual));
        EXPECT_EQ(t.differenceText(), QString::fromUtf8(c.diff));
        EXPECT_EQ(t.percentText(), QString::fromUtf8(c.percent));
        // Closed, the sheet shows the same, now from the documents it made.
        const CloseSheetResult r = close(sheet);
        commit();
        const Decimal booked =
            value(QStringLiteral("SELECT COALESCE((SELECT SUM_CHECK FROM TBL_CHECK WHERE ID = :C), 0) - "
                                 "COALESCE((SELECT SUM_ROZN FROM TBL_PRIHOD_DOC WHERE ID = :I), 0) FROM RDB$DATABASE"),
                  {{QStringLiteral("C"), r.checkId}, {QStringLiteral("I"), r.invoiceId}})
                .asDecimal();
        EXPECT_EQ(SheetTotals::money(booked), QString::fromUtf8(c.diff));
        const SheetTotals after = ComputeSheetTotals(*tr, sheet);
        EXPECT_EQ(after.differenceText(), QString::fromUtf8(c.diff));
        EXPECT_EQ(after.startText(), QString::fromUtf8(c.start));
    }
}

// --- counting -------------------------------------------------------------------------------------

TEST(InventoryCounting, ScanBufferTakesOnlyScannerCharacters)
{
    ScanBuffer b;
    for (QChar c : QStringLiteral("Ab1 %*,-./;\\Яяё\tЁ#"))
        b.type(c);
    EXPECT_EQ(b.text(), QStringLiteral("Ab1 %*,-./;\\Яя"));
    b.backspace();
    EXPECT_EQ(b.text(), QStringLiteral("Ab1 %*,-./;\\Я"));
}

TEST(InventoryCounting, PackedQuantitiesAreExact)
{
    const PackedSplit s = SplitPacked(dec("2.3"), 10);
    EXPECT_EQ(s.whole, 2);
    EXPECT_EQ(s.parts, 3);
    EXPECT_EQ(s.units, 23);
    EXPECT_EQ(PackedFromUnits(47, 10), dec("4.7"));
    // a third of a pack of 3 is one part, not 0
    EXPECT_EQ(SplitPacked(dec("0.3333"), 3).parts, 1);
    EXPECT_EQ(SplitPacked(dec("0.3333"), 3).units, 1);
    EXPECT_EQ(PackedFromUnits(1, 3), dec("0.3333"));
    EXPECT_EQ(PackedFromUnits(2, 3), dec("0.6667"));
    // found goods: whole + parts / pack in decimals
    EXPECT_EQ(FoundGoodsQuantity(QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("3")), dec("1.3333"));
    EXPECT_EQ(FoundGoodsQuantity(QStringLiteral("2"), QStringLiteral("5"), QStringLiteral("1")), dec("2"));
    EXPECT_EQ(FoundGoodsQuantity(QStringLiteral("x"), QStringLiteral(""), QStringLiteral("x")), dec("0"));
    EXPECT_FALSE(CanAddFoundGoods(QStringLiteral("0"), QStringLiteral("1"), QString()));
    EXPECT_FALSE(CanAddFoundGoods(QStringLiteral("10"), QStringLiteral(""), QStringLiteral("")));
    EXPECT_TRUE(CanAddFoundGoods(QStringLiteral("10,5"), QStringLiteral(""), QStringLiteral("2")));
    EXPECT_TRUE(IsTooBig(dec("10000000.01")));
    EXPECT_FALSE(IsTooBig(dec("10000000")));
}

TEST(InventoryCounting, ServerAddressesAndReplies)
{
    EXPECT_EQ(FindTradeNamePath(QStringLiteral(" Аспирин 5 ")),
              QStringLiteral("/find_trade_name_list.php?user_code=LEDGERIX&trade_name=%C0%F1%EF%E8%F0%E8%ED%205"));
    EXPECT_EQ(Ean13LookupPath(QStringLiteral("4601234567893")), QStringLiteral("/get_list_by_ean13.php?EAN13=4601234567893"));
    const auto names = ParseServerNames(QStringLiteral("12=Аспирин\r\nмусор\nx=Без id\n0=Ноль\n7=a=b\n"));
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0].id, 12);
    EXPECT_EQ(names[1].name, QStringLiteral("a=b"));
    const auto cands = ParseEan13Candidates(QStringLiteral("Аспирин|Байер|5|6\nБез|ид|0|6\nкоротко|1\n"));
    ASSERT_EQ(cands.size(), 1);
    EXPECT_EQ(cands[0].fabrName, QStringLiteral("Байер"));
    EXPECT_EQ(cands[0].fabrNameId, 6);
}

TEST_F(Inventory, FoundGoodsWithANameAreAddedOnceAndTypedNamesKeepTheirIdsEachInItsRow)
{
    const int sheet = create();
    FoundGoods g;
    g.tradeName = QStringLiteral("Новый товар");
    g.tradeNameId = -1;
    g.fabrNameId = -1;
    g.quantity = dec("2");
    g.priceRozn = QStringLiteral("15,50");
    g.gdate = QStringLiteral("не дата");
    commit();
    EXPECT_EQ(AddFoundGoodsRow(db, sheet, FoundGoods{}).kind, FoundGoodsResult::Nothing);
    const auto first = AddFoundGoodsRow(db, sheet, g);
    ASSERT_EQ(first.kind, FoundGoodsResult::Inserted);
    auto ds = kit::fb::query(*tr, QStringLiteral("SELECT TRADE_NAME_ID, FABR_NAME_ID, CUR_BALANCE, REAL_BALANCE, PRICE_ROZN, "
                                                 "GDATE, FASOVKA, PRIHOD_DOC_TOVAR FROM TBL_INVENTARIZATION WHERE ID = :ID"),
                             {{QStringLiteral("ID"), first.rowId}});
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asInt(), -1);
    EXPECT_EQ(ds->field(1).asInt(), -1);
    EXPECT_EQ(ds->field(2).asDecimal(), dec("0"));
    EXPECT_EQ(ds->field(3).asDecimal(), dec("2"));
    EXPECT_EQ(ds->field(4).asDecimal(), dec("15.5"));
    EXPECT_TRUE(ds->field(5).isNull());
    EXPECT_EQ(ds->field(6).asInt(), 1);
    EXPECT_LT(ds->field(7).asInt64(), 0);
    ds->close();
    commit();
    // Another goods typed without a name carries the same unknown ids: it is a row of its own,
    // not a second count dropped on the first one's row.
    FoundGoods other = g;
    other.tradeName = QStringLiteral("Другой товар");
    other.quantity = dec("5");
    const auto second = AddFoundGoodsRow(db, sheet, other);
    EXPECT_EQ(second.kind, FoundGoodsResult::Inserted);
    EXPECT_NE(second.rowId, first.rowId);
    EXPECT_EQ(value(QStringLiteral("SELECT REAL_BALANCE FROM TBL_INVENTARIZATION WHERE ID = :ID"), {{QStringLiteral("ID"), first.rowId}})
                  .asDecimal(),
              dec("2"));
    // Goods with a name already counted: the sheet shows that row and the quantity is not added.
    FoundGoods named = g;
    named.tradeNameId = 7;
    named.fabrNameId = 3;
    const auto third = AddFoundGoodsRow(db, sheet, named);
    ASSERT_EQ(third.kind, FoundGoodsResult::Inserted);
    const auto fourth = AddFoundGoodsRow(db, sheet, named);
    EXPECT_EQ(fourth.kind, FoundGoodsResult::AlreadyCounted);
    EXPECT_EQ(fourth.rowId, third.rowId);
    EXPECT_EQ(value(QStringLiteral("SELECT REAL_BALANCE FROM TBL_INVENTARIZATION WHERE ID = :ID"), {{QStringLiteral("ID"), third.rowId}})
                  .asDecimal(),
              dec("2"));
}

TEST_F(Inventory, AddOneAndCopyOfRow)
{
    const auto a = line("5", 1, "4601234567893");
    const int sheet = create();
    const auto row = rowOf(sheet, a);
    commit();
    for (int i = 0; i < 3; ++i)
        AddOneCounted(db, row);
    EXPECT_EQ(value(QStringLiteral("SELECT REAL_BALANCE FROM TBL_INVENTARIZATION WHERE ID = :ID"), {{QStringLiteral("ID"), row}})
                  .asDecimal(),
              dec("8"));
    commit();
    const auto copy = AddCopyOfRow(db, row);
    auto ds = kit::fb::query(*tr, QStringLiteral("SELECT PRIHOD_DOC_TOVAR, CUR_BALANCE, REAL_BALANCE, PRICE_ROZN, EAN13 "
                                                 "FROM TBL_INVENTARIZATION WHERE ID = :ID"),
                             {{QStringLiteral("ID"), copy}});
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asInt64(), a);
    EXPECT_EQ(ds->field(1).asDecimal(), dec("0"));
    EXPECT_EQ(ds->field(2).asDecimal(), dec("0"));
    EXPECT_EQ(ds->field(3).asDecimal(), dec("0"));
    EXPECT_EQ(ds->field(4).asString(), QStringLiteral("4601234567893"));
}

TEST_F(Inventory, WholeSheetCommandsTouchOnlyTheirSheet)
{
    const auto a = line("5");
    const int one = create();
    const int two = create();
    setCounted(rowOf(one, a), "3");
    setCounted(rowOf(two, a), "4");
    commit();
    SetCountedToZero(db, one);
    auto counted = [&](int sheet) {
        return value(QStringLiteral("SELECT REAL_BALANCE FROM TBL_INVENTARIZATION WHERE ID = :ID"),
                     {{QStringLiteral("ID"), rowOf(sheet, a)}})
            .asDecimal();
    };
    EXPECT_EQ(counted(one), dec("0"));
    EXPECT_EQ(counted(two), dec("4"));
    commit();
    SetCountedToBook(db, one);
    EXPECT_EQ(counted(one), dec("5"));
    EXPECT_EQ(counted(two), dec("4"));
}

// --- the label box --------------------------------------------------------------------------------

TEST_F(Inventory, TheBoxCollectsCountedLabelsOfThisComputer)
{
    const auto a = line("0");
    const auto b = line("0", 2);
    const int sheet = create();
    const int other = create();
    // this connection is computer 41; another computer's entry stays when a box is started
    exec(QStringLiteral("INSERT INTO CONNECTED_LIST (CONNECTED_ID, COMP_ID) VALUES (CURRENT_CONNECTION, 41)"));
    exec(QStringLiteral("INSERT INTO TBL_PACKET_INV (COMP_ID, ID_IN_INV, QNT_TO_PRINT) VALUES (99, 1, 5)"));
    commit();
    setCounted(rowOf(sheet, a), "2");
    setCounted(rowOf(sheet, b), "1");
    AddOneCounted(db, rowOf(sheet, a));
    // a row of another sheet counted earlier keeps its save time
    setCounted(rowOf(other, a), "1");
    const auto savedBefore = value(QStringLiteral("SELECT DT_SAVED FROM TBL_INVENTARIZATION WHERE ID = :ID"),
                                   {{QStringLiteral("ID"), rowOf(other, a)}});
    commit();
    const QList<backoffice::PrintListRow> rows = FinishBox(db, sheet);
    std::map<std::int64_t, int> copies;
    for (const auto& r : rows)
        copies[r.stockLineId] += r.copies;
    EXPECT_EQ(copies[a], 3 + 1);   // the other sheet's row is in the same computer's box
    EXPECT_EQ(copies[b], 1);
    EXPECT_EQ(value(QStringLiteral("SELECT DT_SAVED FROM TBL_INVENTARIZATION WHERE ID = :ID"),
                    {{QStringLiteral("ID"), rowOf(other, a)}}),
              savedBefore);
    commit();
    StartNewBox(db);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PACKET_INV WHERE COMP_ID = 41")).asInt(), 0);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PACKET_INV WHERE COMP_ID = 99")).asInt(), 1);
    commit();
    AddRowToBox(db, rowOf(sheet, b));
    EXPECT_EQ(value(QStringLiteral("SELECT QNT_TO_PRINT FROM TBL_PACKET_INV WHERE COMP_ID = 41")).asInt(), 1);
}

// --- closing --------------------------------------------------------------------------------------

TEST_F(Inventory, ClosingBooksSurplusAndLoss)
{
    const auto more = line("5", 1, nullptr, "100");
    const auto less = line("5", 2, nullptr, "40");
    line("5", 3);   // counted as it stands: no line
    const int sheet = create();
    setCounted(rowOf(sheet, more), "7");
    setCounted(rowOf(sheet, less), "2");
    commit();
    FoundGoods g;
    g.tradeNameId = 3;
    g.fabrNameId = 9;
    g.quantity = dec("3");
    g.priceRozn = QStringLiteral("10");
    AddFoundGoodsRow(db, sheet, g);
    commit();
    const SheetDifferences d = CountSheetDifferences(*tr, sheet);
    EXPECT_EQ(d.surplusRows, 2);
    EXPECT_EQ(d.lossRows, 1);

    const CloseSheetResult r = close(sheet);
    ASSERT_GT(r.invoiceId, 0);
    ASSERT_GT(r.checkId, 0);
    // The surplus invoice is numbered as a new invoice is: after the stock's invoice "1", never
    // a number another invoice of the period holds (the sheet's own number is 1 as well).
    ASSERT_EQ(sheet, 1);
    const QString number =
        value(QStringLiteral("SELECT NUM_DOC FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), r.invoiceId}}).asString();
    EXPECT_EQ(number, QStringLiteral("2"));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE NUM_DOC = :N"), {{QStringLiteral("N"), number}}).asInt(),
              1);
    auto lines = kit::fb::query(*tr, QStringLiteral("SELECT TRADE_NAME_ID, QNT FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID "
                                                    "ORDER BY TRADE_NAME_ID"),
                                {{QStringLiteral("ID"), r.invoiceId}});
    std::vector<std::pair<int, Decimal>> got;
    while (lines->next())
        got.push_back({lines->field(0).asInt(), lines->field(1).asDecimal()});
    EXPECT_EQ(got, (std::vector<std::pair<int, Decimal>>{{1, dec("2")}, {3, dec("3")}}));
    EXPECT_EQ(value(QStringLiteral("SELECT SUM_ROZN FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), r.invoiceId}})
                  .asDecimal(),
              dec("230"));

    auto check = kit::fb::query(*tr, QStringLiteral("SELECT PRIHOD_DOC_TOVAR, QNT_SALE, PRICE_SALE FROM TBL_CHECK_LINES "
                                                    "WHERE CHECK_ID = :ID"),
                                {{QStringLiteral("ID"), r.checkId}});
    ASSERT_TRUE(check->next());
    EXPECT_EQ(check->field(0).asInt64(), less);
    EXPECT_EQ(check->field(1).asDecimal(), dec("3"));
    EXPECT_EQ(check->field(2).asDecimal(), dec("40"));
    EXPECT_FALSE(check->next());
    auto header = kit::fb::query(*tr, QStringLiteral("SELECT STATE_CHECK, SUM_CHECK, POSITIONS_IN_CHECK, DT_CHECK FROM TBL_CHECK "
                                                     "WHERE ID = :ID"),
                                 {{QStringLiteral("ID"), r.checkId}});
    ASSERT_TRUE(header->next());
    EXPECT_EQ(header->field(0).asInt(), 1);
    EXPECT_EQ(header->field(1).asDecimal(), dec("120"));
    EXPECT_EQ(header->field(2).asInt(), 1);
    EXPECT_FALSE(header->field(3).isNull());
    header->close();

    const auto h = ReadSheetHeader(*tr, sheet);
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->isOpen());
    EXPECT_EQ(h->invoiceId, r.invoiceId);
    EXPECT_EQ(h->saleInvoiceId, r.checkId);
    expectAgreesWithRecalc("after closing");

    // a second closing leaves no stray document
    const auto invoices = value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC")).asInt();
    const auto checks = value(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK")).asInt();
    EXPECT_THROW(close(sheet), std::runtime_error);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC")).asInt(), invoices);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK")).asInt(), checks);
}

// Two workplaces close the same sheet: while one is closing it the other is told so, and a
// closing after it finds the sheet closed; the differences are booked once.
TEST_F(Inventory, TwoWorkplacesClosingOneSheetBookItOnce)
{
    const auto a = line("5");
    const auto b = line("3", 2);
    const int sheet = create();
    setCounted(rowOf(sheet, a), "7");
    setCounted(rowOf(sheet, b), "1");
    commit();
    const auto documents = [this] {
        return value(QStringLiteral("SELECT (SELECT COUNT(*) FROM TBL_PRIHOD_DOC) + (SELECT COUNT(*) FROM TBL_CHECK) "
                                    "FROM RDB$DATABASE"))
            .asInt();
    };
    const int before = documents();
    const auto refusal = [](const std::function<void()>& closing) {
        try {
            closing();
        } catch (const std::runtime_error& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };

    kit::fb::Database other;
    other.attach({path});
    {
        // The other workplace is in the middle of its closing: it holds the sheet.
        kit::fb::Transaction closing(other);
        kit::fb::queryValue(closing, QStringLiteral("SELECT ID FROM TBL_INVENTARIZATION_LIST WHERE ID = :ID WITH LOCK"),
                            {{QStringLiteral("ID"), sheet}});
        EXPECT_EQ(refusal([&] { close(sheet); }), MsgSheetBusy);
        closing.rollback();
    }
    commit();
    EXPECT_EQ(documents(), before);

    const CloseSheetResult r = close(sheet);
    EXPECT_GT(r.invoiceId, 0);
    EXPECT_GT(r.checkId, 0);
    CloseSheetOptions o;
    o.makeInvoice = true;
    o.makeCheck = true;
    o.reasonId = 5;
    o.payTypeId = 1;
    o.nextInvoiceId = [] { return std::int64_t(999999); };
    EXPECT_EQ(refusal([&] { CloseInventorySheet(other, sheet, o); }), MsgSheetClosed);
    other.detach();
    commit();
    EXPECT_EQ(documents(), before + 2);
    EXPECT_EQ(stock(b), stock("1", "2"));
    expectAgreesWithRecalc("after two closings of one sheet");
}

// Goods counted without a name never reach the stock: a surplus invoice that would carry them
// is refused with the rows named and nothing is written; without the invoice the sheet closes.
TEST_F(Inventory, ASurplusInvoiceWithNamelessGoodsIsRefusedAndWritesNothing)
{
    const auto a = line("5");
    const int sheet = create();
    setCounted(rowOf(sheet, a), "4");   // a loss on a named line
    commit();
    FoundGoods g;
    g.ean13 = QStringLiteral("4607000000007");
    g.quantity = dec("3");
    g.priceRozn = QStringLiteral("10");
    ASSERT_EQ(AddFoundGoodsRow(db, sheet, g).kind, FoundGoodsResult::Inserted);   // name id 0
    g.ean13.clear();
    g.tradeNameId = g.fabrNameId = -1;   // a typed name never looked up
    g.quantity = dec("2");
    ASSERT_EQ(AddFoundGoodsRow(db, sheet, g).kind, FoundGoodsResult::Inserted);
    commit();
    const QStringList rows = NamelessSurplusRows(*tr, sheet);
    EXPECT_EQ(rows, (QStringList{QStringLiteral("штрих-код 4607000000007, подсчитано 3, цена розн. 10,00"),
                                 QStringLiteral("без штрих-кода, подсчитано 2, цена розн. 10,00")}));
    const QString documents = QStringLiteral("SELECT (SELECT COUNT(*) FROM TBL_PRIHOD_DOC) || '/' || (SELECT COUNT(*) FROM "
                                             "TBL_PRIHOD_DOC_LINES) || '/' || (SELECT COUNT(*) FROM TBL_CHECK) FROM RDB$DATABASE");
    const QString before = value(documents).asString();
    try {
        close(sheet);
        ADD_FAILURE() << "closed with nameless goods";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), NamelessRowsMessage(rows));
    }
    commit();
    EXPECT_EQ(value(documents).asString(), before);
    EXPECT_TRUE(value(QStringLiteral("SELECT END_DATE FROM TBL_INVENTARIZATION_LIST WHERE ID = :S"), {{QStringLiteral("S"), sheet}})
                    .isNull());
    // The loss alone may be booked: no nameless goods go into stock.
    const CloseSheetResult r = close(sheet, false, true);
    EXPECT_EQ(r.invoiceId, 0);
    EXPECT_GT(r.checkId, 0);
    EXPECT_TRUE(NamelessRowsMessage({}).isEmpty());
}

TEST_F(Inventory, ClosingWithNothingToBookOrNoDocumentsChosen)
{
    line("5");
    const int equal = create();
    commit();
    EXPECT_TRUE(CountSheetDifferences(*tr, equal).nothingToBook());
    const CloseSheetResult r = close(equal, false, false);
    EXPECT_EQ(r.invoiceId, 0);
    EXPECT_EQ(r.checkId, 0);
    const auto h = ReadSheetHeader(*tr, equal);
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->isOpen());
    EXPECT_EQ(h->invoiceId, 0);
    EXPECT_EQ(h->saleInvoiceId, 0);
}

TEST_F(Inventory, ASaleDuringTheCountIsNotBookedTwice)
{
    const auto a = line("5");
    const int sheet = create();
    setCounted(rowOf(sheet, a), "5");
    commit();
    // one unit is sold at the till after the count
    const auto sale = addCheck(1, QDateTime::currentDateTime().addSecs(60));
    addCheckLine(sale, a, "1");
    setCheckState(sale, 3);
    commit();
    EXPECT_EQ(value(QStringLiteral("SELECT REAL_BALANCE FROM TBL_INVENTARIZATION WHERE ID = :ID"), {{QStringLiteral("ID"), rowOf(sheet, a)}})
                  .asDecimal(),
              dec("4"));
    EXPECT_TRUE(CountSheetDifferences(*tr, sheet).nothingToBook());
    const CloseSheetResult r = close(sheet, false, true);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_LINES WHERE CHECK_ID = :ID"), {{QStringLiteral("ID"), r.checkId}})
                  .asInt(),
              0);
    EXPECT_EQ(stock(a), stock("4", "0"));
    expectAgreesWithRecalc("after a sale during the count");
}

TEST_F(Inventory, ALossNeverExceedsTheLineAndNegativeCountsAsZero)
{
    const auto a = line("5");
    const int sheet = create();
    commit();
    // counted below zero; one unit of the line is reserved by an open check meanwhile
    exec(QStringLiteral("UPDATE TBL_INVENTARIZATION SET REAL_BALANCE = -2 WHERE ID = :ID"), {{QStringLiteral("ID"), rowOf(sheet, a)}});
    const auto open = addCheck(1);
    addCheckLine(open, a, "1");
    commit();
    const CloseSheetResult r = close(sheet, false, true);
    EXPECT_EQ(value(QStringLiteral("SELECT QNT_SALE FROM TBL_CHECK_LINES WHERE CHECK_ID = :ID"), {{QStringLiteral("ID"), r.checkId}})
                  .asDecimal(),
              dec("4"));
    EXPECT_EQ(stock(a), stock("0", "5"));
}

// The sheet shows as book, and closes by, one number per stock line: its balance and its reserve
// (goods of documents not yet shipped are on the shelf). A count equal to the shown book books
// nothing - before, the closing took balance + reserve while the sheet showed the balance, and a
// sheet counted as shown wrote every line's reserve off.
TEST_F(Inventory, TheShownBookIsTheBookTheClosingTakes)
{
    std::vector<std::int64_t> lines;
    for (int i = 0; i < 6; ++i)
        lines.push_back(line("5", 1 + i % 3));
    // Every line has 1 reserved by an open document before the sheet is made.
    const auto open = addCheck(2);
    for (auto l : lines)
        addCheckLine(open, l, "1");
    commit();
    const int sheet = create();
    auto shownBook = [&](std::int64_t stockLine) {
        commit();
        const SheetQuery q = SheetListQuery(sheet, SelectionForSearch(QString(), SheetFilterKind::All));
        auto ds = kit::fb::query(*tr, q.sql, q.params);
        while (ds->next())
            if (ds->field(u"PRIHOD_DOC_TOVAR").asInt64() == stockLine)
                return ds->field(u"CUR_BALANCE").asDecimal();
        return Decimal::fromInt(-1);
    };
    for (auto l : lines)
        EXPECT_EQ(shownBook(l), dec("5"));
    EXPECT_TRUE(listed(sheet, QString(), SheetFilterKind::Different).empty());
    commit();
    EXPECT_TRUE(CountSheetDifferences(*tr, sheet).nothingToBook());

    // One loss of 2 and one surplus of 2: exactly those two lines are booked.
    setCounted(rowOf(sheet, lines[0]), "3");
    setCounted(rowOf(sheet, lines[1]), "7");
    EXPECT_EQ(listed(sheet, QString(), SheetFilterKind::Different), (std::vector<std::int64_t>{lines[0], lines[1]}));
    commit();
    const SheetDifferences d = CountSheetDifferences(*tr, sheet);
    EXPECT_EQ(d.lossRows, 1);
    EXPECT_EQ(d.surplusRows, 1);
    const CloseSheetResult r = close(sheet);
    commit();
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_LINES WHERE CHECK_ID = :ID"), {{QStringLiteral("ID"), r.checkId}})
                  .asInt(),
              1);
    EXPECT_EQ(value(QStringLiteral("SELECT SUM(QNT_SALE) FROM TBL_CHECK_LINES WHERE CHECK_ID = :ID"), {{QStringLiteral("ID"), r.checkId}})
                  .asDecimal(),
              dec("2"));
    EXPECT_EQ(value(QStringLiteral("SELECT SUM(QNT) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID"), {{QStringLiteral("ID"), r.invoiceId}})
                  .asDecimal(),
              dec("2"));
    // The closed sheet keeps the book it closed with.
    setCheckState(open, 3);
    commit();
    EXPECT_EQ(shownBook(lines[2]), dec("5"));
    expectAgreesWithRecalc("after closing a sheet with reserves");
}

// Goods that leave while the sheet is counted move the book and the count alike: a row never
// counted, a row counted before, a document reserved before the sheet and shipped during the
// count, and rows sharing a stock line (the quantity taken once). Nothing is booked for them.
TEST_F(Inventory, GoodsLeavingDuringTheCountMoveBookAndCountAlike)
{
    const auto untouched = line("5", 1);
    const auto counted = line("5", 2);
    const auto shipped = line("5", 3);
    const auto shared = line("5", 1);
    const auto doc = addCheck(2);   // reserved before the sheet, shipped during the count
    addCheckLine(doc, shipped, "2");
    commit();
    const int sheet = create();
    setCounted(rowOf(sheet, counted), "5");
    setCounted(rowOf(sheet, shared), "3");
    commit();
    const std::int64_t copy = AddCopyOfRow(db, rowOf(sheet, shared));
    SaveCounted(db, copy, dec("2"));
    commit();

    const auto sale = addCheck(1);
    for (auto l : {untouched, counted, shared})
        addCheckLine(sale, l, "1");
    setCheckState(sale, 3);
    setCheckState(doc, 3);
    commit();
    EXPECT_TRUE(CountSheetDifferences(*tr, sheet).nothingToBook());
    // Only the two rows of the shared line differ each on its own (book 4 counted 2, book 0
    // counted 2); together they agree.
    EXPECT_EQ(listed(sheet, QString(), SheetFilterKind::Different), (std::vector<std::int64_t>{shared, shared}));
    EXPECT_EQ(value(QStringLiteral("SELECT SUM(REAL_BALANCE) FROM TBL_INVENTARIZATION WHERE INV_ID = :I AND PRIHOD_DOC_TOVAR = :L"),
                    {{QStringLiteral("I"), sheet}, {QStringLiteral("L"), shared}})
                  .asDecimal(),
              dec("4"));
    const CloseSheetResult r = close(sheet);
    commit();
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_LINES WHERE CHECK_ID = :ID"), {{QStringLiteral("ID"), r.checkId}})
                  .asInt(),
              0);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID"), {{QStringLiteral("ID"), r.invoiceId}})
                  .asInt(),
              0);
    expectAgreesWithRecalc("after goods left during the count");
}

// A closed sheet is not counted any more; counts are from 0 up.
TEST_F(Inventory, ACountOfAClosedSheetOrBelowZeroIsRefused)
{
    const auto a = line("5");
    const int sheet = create();
    const auto row = rowOf(sheet, a);
    EXPECT_THROW(SaveCounted(db, row, dec("-1")), std::runtime_error);
    EXPECT_THROW(SaveCounted(db, row, dec("20000000")), std::runtime_error);
    commit();
    close(sheet, false, false);
    for (const auto& command : std::vector<std::function<void()>>{
             [&] { SaveCounted(db, row, dec("1")); }, [&] { AddOneCounted(db, row); },
             [&] { AddCopyOfRow(db, row); }, [&] { SetCountedToZero(db, sheet); }, [&] { SetCountedToBook(db, sheet); }}) {
        try {
            command();
            ADD_FAILURE() << "a closed sheet changed";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("закрыта"))) << e.what();
        }
    }
    EXPECT_EQ(value(QStringLiteral("SELECT REAL_BALANCE FROM TBL_INVENTARIZATION WHERE ID = :ID"), {{QStringLiteral("ID"), row}})
                  .asDecimal(),
              dec("5"));
}

// An invoice whose lines an open sheet counts keeps its posting until the sheet is closed: the
// closing books against those lines (before, a loss check could take an unposted line's goods).
TEST_F(Inventory, AnInvoiceCountedByAnOpenSheetKeepsItsPosting)
{
    const auto a = line("5");
    const int sheet = create();
    commit();
    backoffice::InvoiceDocument invoice(db, {});
    invoice.Open(int(doc));
    try {
        invoice.TakeBack();
        ADD_FAILURE() << "taken back under an open sheet";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("открытую инвентаризационную ведомость №%1").arg(sheet)))
            << e.what();
    }
    EXPECT_EQ(invoice.state(), backoffice::StatePosted);
    setCounted(rowOf(sheet, a), "3");
    close(sheet);
    invoice.Open(int(doc));
    EXPECT_FALSE(invoice.TakeBack());   // now the loss check holds two of its goods
}

TEST_F(Inventory, TheLossCheckOutlivesItsConnection)
{
    const auto a = line("5");
    const int sheet = create();
    setCounted(rowOf(sheet, a), "2");
    commit();
    const CloseSheetResult r = close(sheet, false, true);
    tr.reset();
    db.detach();
    db.attach({path});
    tr = std::make_unique<kit::fb::Transaction>(db);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK WHERE ID = :ID"), {{QStringLiteral("ID"), r.checkId}}).asInt(), 1);
    EXPECT_EQ(stock(a), stock("2", "3"));
}

}  // namespace
