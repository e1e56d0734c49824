// The document list, outgoing documents, stock picker, quantity dialog and label counts on a
// real database; the stock invariant is checked after every step of a seeded random sequence.
#include "backoffice/LabelCode.h"
#include "backoffice/StockDocuments.h"
#include "db/proc_fixture.h"

#include <functional>
#include <random>

using namespace backoffice;
using proctest::dec;
using kit::Decimal;

namespace {

// Runs the document list, outgoing documents, the stock picker, the quantity dialog and label
// counts against the fixture's database, and compares the stored balance and reserve with what the
// documents imply. The helpers write and read through the fixture's transaction tr, while
// OutgoingDocument is opened on the connection db, so commits separate the two sides. A typical
// test adds posted stock lines, commits, creates a document, picks, saves, posts or takes back,
// commits again and reads the stock. Balances count packs, and FASOVKA is the number of units in a
// pack.
class StockDocuments : public proctest::DbTest {
protected:
    // A posted invoice of point 1 with one stock line.
    std::int64_t stockLine(const char* qnt, int fasovka = 1)
    {
        const auto doc = addDocument(3);
        const auto line = addStockLine(doc, qnt);
        // The pack size goes in by a separate update because addStockLine takes just the document
        // and the quantity.
        exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET FASOVKA = :F WHERE ID = :ID"),
             {{QStringLiteral("F"), fasovka}, {QStringLiteral("ID"), line}});
        // Nothing is committed here. The picker reads through tr and sees the line at once, but a
        // test that opens an OutgoingDocument has to commit first.
        return line;
    }
    // Starting again at once keeps tr usable for the next exec or value. The new transaction also
    // lets later reads see what an OutgoingDocument or a second connection committed meanwhile.
    void commit() { tr->commit(); tr->start(); }

    // Runs the picker on the test's own transaction, so rows not yet committed are found too; the
    // ids come in the order the picker returns them.
    std::vector<std::int64_t> pickerIds(const PickerQuery& q)
    {
        std::vector<std::int64_t> ids;
        auto ds = OpenStockPicker(*tr, q);
        while (ds->next())
            ids.push_back(ds->field(u"ID").asInt64());
        return ids;
    }
    // Creates the document at point 1 and commits, since OutgoingDocument loads it through db and
    // not through tr. Pay type 3 is the plain case; tests of transfers pass 5.
    int outgoing(int typePay = 3)
    {
        const int id = CreateOutgoingDocument(*tr, typePay, 1, 1);
        commit();
        return id;
    }
    // Every stock line as RECALC_BALANCE computes it, and none below 0.
    void expectInvariant(const std::string& where)
    {
        // Ends the old transaction first, so that the checks read what the last step committed and
        // not an earlier view of the stock.
        commit();
        for (const auto& [id, s] : allStock())
            EXPECT_GE(s.balance, Decimal()) << where << ": stock line " << id;
        expectAgreesWithRecalc(where.c_str());
        commit();
    }
};

TEST_F(StockDocuments, PickerOffersALineFromNineTenthsOfAUnit)
{
    // The limit is on balance times pack size: 0.09 * 10 = 0.9 is offered, 0.08 * 10 = 0.8 is not.
    // With a pack of 1 the same limit falls between 0.89 and 0.9. A pack size of 0 does not hide a
    // line that has 1 in stock.
    const struct {
        const char* balance;
        int fasovka;
        bool offered;
    } cases[] = {{"0.08", 10, false}, {"0.09", 10, true}, {"0.1", 10, true}, {"0.89", 1, false}, {"0.9", 1, true},
                 {"0.05", 10, false}, {"0", 0, false},    {"1", 0, true}};
    for (const auto& c : cases) {
        // The same table is put to the C++ predicate and then to the picker's query, so a change
        // of the limit in one place alone fails here.
        EXPECT_EQ(OfferedInPicker(dec(c.balance), Decimal(), c.fasovka), c.offered) << c.balance << " / " << c.fasovka;
        const auto line = stockLine(c.balance, c.fasovka);
        // Searching by the label code of the new line keeps the lines left by earlier cases out of
        // the result, so the size is 1 or 0.
        const auto ids = pickerIds(MakePickerQuery(MakeLabelCode(line), 0, 0));
        EXPECT_EQ(ids.size(), c.offered ? 1u : 0u) << "database: " << c.balance << " / " << c.fasovka;
    }
}

TEST_F(StockDocuments, ScanningALabelCodePicksExactlyThatLine)
{
    const auto doc = addDocument(3);
    std::int64_t target = 0;
    // The wanted line is the third of five equal ones, so a picker that returned the first, the
    // last or the whole invoice would fail.
    for (int i = 0; i < 5; ++i) {
        const auto line = addStockLine(doc, "3");
        if (i == 2)
            target = line;
    }
    // The id is forced to a known value so that the label code below can be written out as a
    // literal. It is done before anything refers to the line.
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET ID = 12345 WHERE ID = :ID"), {{QStringLiteral("ID"), target}});
    // The code is 2, the id padded with zeros to eleven digits, and the EAN-13 check digit. For
    // 200000012345 the weighted sum is 2 + 1*3 + 2 + 3*3 + 4 + 5*3 = 35, so the last digit is 5.
    // The blanks around it must not matter.
    const PickerQuery q = MakePickerQuery(QStringLiteral(" 2000000123455 "), 0, 0);
    EXPECT_TRUE(q.byLabel);
    EXPECT_EQ(pickerIds(q), std::vector<std::int64_t>{12345});
    // An id beyond the key, the most negative id and a maker's barcode find nothing, without error.
    EXPECT_TRUE(pickerIds(MakePickerQuery(QStringLiteral("2099999999998"), 0, 0)).empty());
    EXPECT_TRUE(pickerIds(MakePickerQuery(MakeLabelCode(std::numeric_limits<std::int32_t>::min()), 0, 0)).empty());
    // This is a 13-digit code with a correct check digit too (the sum is 117, the digit 3), so
    // length and check digit alone must not make a label code. It stays a text search.
    const PickerQuery maker = MakePickerQuery(QStringLiteral("4601234567893"), 0, 0);
    EXPECT_FALSE(maker.byLabel);
    EXPECT_EQ(maker.findStr, QStringLiteral("4601234567893"));
}

// An entry in units is divided by the pack size, an entry in packs is taken as it is: 7 units of a
// pack of 10 are 0.7, 2 packs are 2. The remainder is worked out from that quantity and OK follows
// from whether the entry is a number the balance covers.
TEST_F(StockDocuments, QuantityDialogComputesInDecimals)
{
    const struct {
        const char* balance;
        int pack;
        // Says what the entry counts: true for units out of a pack, false for whole packs.
        bool units;
        const char* entry;
        const char* qnt;
        // What would be left, shown both ways: 2.5 - 0.7 = 1.8 reads as 2 packs and as 18 units.
        // Taking 3 packs leaves -0.5, which reads as 0 packs but -5 units, so the shortage shows
        // in the units.
        qint64 afterPacks, afterUnits;
        bool ok;
    } cases[] = {
        {"2.5", 10, true, "7", "0.7", 2, 18, true},
        {"2.5", 10, false, "3", "3", 0, -5, false},
        {"2.5", 10, false, "2", "2", 1, 5, true},     // 0.5 of a pack left rounds to 1
        {"2.5", 10, false, "7a", "0", 3, 25, false},   // letters: the number reads as 0
        {"0.5", 10, true, "3", "0.3", 0, 2, true},
        {"1", 3, true, "1", "0.333", 1, 2, true},
    };
    // One unit of a pack of 3 shows the rounding: the quantity is kept as 0.333, the rest is
    // 0.667, and 0.667 * 3 = 2.001 comes back as 2 units.
    for (const auto& c : cases) {
        const QntView v = ComputeQnt(dec(c.balance), c.pack, c.units, QString::fromLatin1(c.entry));
        EXPECT_EQ(v.quantity, dec(c.qnt)) << c.entry;
        EXPECT_EQ(v.afterPacks, c.afterPacks) << c.entry;
        EXPECT_EQ(v.afterUnits, c.afterUnits) << c.entry;
        EXPECT_EQ(v.okEnabled, c.ok) << c.entry;
    }
    // Only a whole number is taken; anything else keeps OK disabled and says why, the text being
    // read whole (a dropped comma or sign would turn "0,5" into 5 and "-1" into 1).
    const struct {
        bool units;
        const char* entry;
        const char* problem;
    } refused[] = {
        {false, "0,5", "Количество упаковок вводится целым числом; часть упаковки введите как «Кол-во расфасованного»."},
        {false, "0.5", "Количество упаковок вводится целым числом; часть упаковки введите как «Кол-во расфасованного»."},
        {true, "2,5", "Количество расфасованного вводится целым числом штук."},
        {false, "-1", "Количество не может быть отрицательным."},
        {false, "1e9", "«1e9» не является количеством: введите целое число цифрами."},
        {false, "", "Введите количество."},
        {false, "0", "Количество должно быть больше нуля."},
        {false, "3", "Количество больше остатка."},
        {false, "9999999999999", "Количество больше остатка."},
    };
    // The balance is 2.5 packs throughout, so 3 is refused as a shortage and not as a bad number.
    // The thirteen nines must give the same answer: a number too large for stock is still a
    // number.
    for (const auto& c : refused) {
        const QntView v = ComputeQnt(dec("2.5"), 10, c.units, QString::fromUtf8(c.entry));
        EXPECT_FALSE(v.okEnabled) << c.entry;
        // Besides the disabled OK, the quantity itself must not pass for a takeable one: it is 0
        // where the text was refused, or above the balance as with 3 against 2.5.
        EXPECT_TRUE(v.quantity.isZero() || v.quantity > dec("2.5")) << c.entry;
        EXPECT_EQ(v.problem, QString::fromUtf8(c.problem)) << c.entry;
    }
    // A pack of 1 has no parts to enter in units, so the message ends after its first half instead
    // of pointing to the other field.
    EXPECT_EQ(ComputeQnt(dec("2.5"), 1, false, QStringLiteral("0,5")).problem,
              QStringLiteral("Количество упаковок вводится целым числом."));
    // Blanks around the number are the one thing besides digits that is accepted here.
    EXPECT_TRUE(ComputeQnt(dec("2.5"), 10, false, QStringLiteral(" 2 ")).problem.isEmpty());
    // With half a pack left no whole pack can be taken, so the pack field is off and the unit
    // field stays on: 0.5 * 10 = 5 units.
    const QntView small = ComputeQnt(dec("0.5"), 10, true, QStringLiteral("1"));
    EXPECT_FALSE(small.packsEnabled);
    EXPECT_TRUE(small.unitsEnabled);
    EXPECT_EQ(small.balanceUnits, 5);
}

TEST_F(StockDocuments, LabelCounts)
{
    EXPECT_EQ(LabelCopies(dec("2.7")), 2);
    EXPECT_EQ(LabelCopies(dec("0")), 0);
    EXPECT_EQ(LabelCopies(dec("0.9")), 0);
    EXPECT_EQ(BalanceCopies(dec("2.3")), 3);
    EXPECT_EQ(BalanceCopies(dec("2")), 2);
    EXPECT_EQ(BalanceCopies(dec("0")), 0);
}

TEST_F(StockDocuments, LabelCodesAgreeWithTheDatabaseCheckDigit)
{
    // Besides an ordinary id these are zero, a negative one and both ends of the 32-bit range,
    // where a sign or a tenth digit could upset the padding.
    for (std::int64_t id : {std::int64_t(12345), std::int64_t(0), std::int64_t(-7),
                            std::int64_t(std::numeric_limits<std::int32_t>::max()),
                            std::int64_t(std::numeric_limits<std::int32_t>::min())}) {
        const QString code = MakeLabelCode(id);
        // Just the first 12 digits are passed, so the procedure has to work out the 13th itself.
        // It returns the whole code, and equality means both sides agree on the check digit.
        const auto viaDb = value(QStringLiteral("SELECT RESULT FROM CHECK_EAN13(:C)"), {{QStringLiteral("C"), code.left(12)}});
        EXPECT_EQ(viaDb.asString(), code) << id;
    }
}

// Follows one document through picking, a refused save, the whole list and a removal, comparing
// balance and reserve after each: picking moves a quantity from the balance to the reserve,
// removing it moves it back.
TEST_F(StockDocuments, PickingMergesSavingRemovesZeroAndRefusesAShortage)
{
    const auto a = stockLine("5");
    const auto b = stockLine("2");
    commit();
    const int id = outgoing();
    OutgoingDocument doc(db, id);
    doc.Load();
    EXPECT_EQ(doc.header.status, 1);   // unset state reads as "В работе"
    // AddPicked writes to the database itself; no Save follows before the stock is checked. Two
    // picks of one stock line add up in one row, 1.5 + 1 = 2.5, at 100 each 250, and the first
    // line moves the status from 1 to 2.
    doc.AddPicked(a, dec("1.5"), dec("100"));
    doc.AddPicked(a, dec("1"), dec("100"));
    doc.AddPicked(0, dec("1"), dec("100"));   // nothing picked: no line
    ASSERT_EQ(doc.lines.rowCount(), 1);
    EXPECT_EQ(doc.lines.value(0, u"QNT").asDecimal(), dec("2.5"));
    EXPECT_EQ(doc.header.status, 2);
    EXPECT_EQ(doc.header.sum, dec("250"));
    commit();
    // The pair is balance and reserve: of the 5 received 2.5 are still free and 2.5 are held by
    // the document.
    EXPECT_EQ(stock(a), stock("2.5", "2.5"));

    // More than the balance: refused whole, nothing changes.
    doc.lines.setValue(0, u"QNT", dec("6"));
    // 6 is more than the 5 ever received, so the document's own reserve of 2.5 cannot make up for
    // it either.
    EXPECT_THROW(doc.Save(), std::runtime_error);
    commit();
    EXPECT_EQ(stock(a), stock("2.5", "2.5"));

    // Reloading drops the refused 6 from the rows in memory; otherwise the next write would carry
    // it again.
    doc.Load();
    // The rows are merged with what the document holds: the 2.5 offered of a add 2 to the 2.5
    // already there, which gives 4.5 reserved and 0.5 free. The row of 0 adds nothing to b, so two
    // check lines remain.
    doc.AddWholeList({{a, dec("2.5"), dec("100")}, {b, dec("2"), dec("50")}, {b, dec("0"), dec("50")}});
    commit();
    EXPECT_EQ(stock(a), stock("0.5", "4.5"));
    EXPECT_EQ(stock(b), stock("0", "2"));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_LINES WHERE CHECK_ID = :C"), {{QStringLiteral("C"), id}})
                  .asInt(),
              2);

    // The row is looked up by its stock line, because the order of the rows after the whole list
    // is not something to rely on.
    const int row = doc.lines.locate(u"PRIHOD_DOC_TOVAR", kit::fb::Value(a));
    doc.lines.setValue(row, u"QNT", dec("0"));
    // Saving a row of 0 gives its whole reserve back: 0.5 + 4.5 = 5.
    doc.Save();
    commit();
    EXPECT_EQ(stock(a), stock("5", "0"));
    expectInvariant("after the edits");
}

// Posting and taking back recompute, in their own transaction, the stock lines they moved - a
// line removed from the document at the posting included - and write no other stock line, so
// that a posting neither reads the whole stock nor meets the locks of other workplaces' lines.
TEST_F(StockDocuments, PostingRecomputesTheStockLinesItMovedAndNoOther)
{
    const auto a = stockLine("10");
    const auto b = stockLine("4");
    const auto other = stockLine("6");
    commit();
    const int id = outgoing();
    OutgoingDocument doc(db, id);
    doc.Load();
    doc.AddPicked(a, dec("3"), dec("100"));
    doc.AddPicked(b, dec("1"), dec("100"));
    commit();
    // Makes the stored balance and reserve wrong on purpose. A posting that merely added or
    // subtracted its own quantity would carry the 100 and the 1 along; a recomputation from the
    // documents gets rid of them.
    const auto damage = [&](std::int64_t line) {
        exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET QNT_BALANCE = QNT_BALANCE + 100, QNT_RESERVED = QNT_RESERVED + 1 "
                            "WHERE ID = :ID"),
             {{QStringLiteral("ID"), line}});
        commit();
    };
    const auto historyOf = [&](std::int64_t line) {
        return value(QStringLiteral("SELECT HISTORY_PRIHOD_ID FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                     {{QStringLiteral("ID"), line}});
    };
    // All three lines are damaged before the posting, so each one tells afterwards whether it was
    // recomputed.
    for (auto line : {a, b, other})
        damage(line);
    // Read after the damage, which is itself an update of the line, so that the comparison below
    // covers the posting alone.
    const kit::fb::Value otherHistory = historyOf(other);

    // b leaves the document at the posting: its check line goes and its stock line is mended too.
    doc.lines.setValue(doc.lines.locate(u"PRIHOD_DOC_TOVAR", kit::fb::Value(b)), u"QNT", dec("0"));
    // The row of 0 was set in memory without a Save; Post has to store it before it posts. For a
    // this means 10 - 3 = 7 with nothing reserved, and b is back at its full 4.
    doc.Post(1, {});
    commit();
    EXPECT_EQ(doc.header.status, 3);
    EXPECT_EQ(stock(a), stock("7", "0"));
    EXPECT_EQ(stock(b), stock("4", "0"));
    // 6 + 100 and 0 + 1 are still there, which shows that the posting left this line alone.
    EXPECT_EQ(stock(other), stock("106", "1"));
    EXPECT_EQ(historyOf(other), otherHistory);   // not written at all

    // Damaged once more, to 107 and 1, so that taking back has to recompute as well. The right
    // answer is 7 and 3: the quantity returns to the reserve, not to the balance.
    damage(a);
    doc.TakeBack();
    commit();
    EXPECT_EQ(doc.header.status, 2);
    EXPECT_EQ(stock(a), stock("7", "3"));
    EXPECT_EQ(stock(other), stock("106", "1"));

    // The whole recalculation still mends the rest of the stock.
    recalc();
    expectInvariant("after the whole recalculation");
    EXPECT_EQ(stock(other), stock("6", "0"));
}

// Two workplaces take from one stock line: the second is refused what the first already
// took, and a document whose quantity grew after a sale took the rest is refused at posting.
TEST_F(StockDocuments, TwoWorkplacesTakeFromOneStockLineAtMostItsBalance)
{
    const auto a = stockLine("6");
    commit();
    const int first = outgoing();
    const int second = outgoing();
    // A second connection to the same database stands for the other workplace; each document works
    // through its own connection.
    kit::fb::Database other;
    other.attach({path});
    // Gives the text of the refusal, or an empty string when the step went through. An empty
    // string does not start with the expected words, so a step wrongly accepted fails the check.
    const auto refusal = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::runtime_error& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    {
        // The inner block ends the life of both documents before the second connection is detached
        // below.
        OutgoingDocument here(db, first);
        OutgoingDocument there(other, second);
        here.Load();
        there.Load();
        here.AddPicked(a, dec("5"), dec("100"));
        // The other workplace wants 3 of the 1 left.
        EXPECT_TRUE(refusal([&] { there.AddPicked(a, dec("3"), dec("100")); }).startsWith(QStringLiteral("Недостаточно остатка")));
        commit();
        EXPECT_EQ(stock(a), stock("1", "5"));
        // Starts again from the stored state after the refusal, then asks for exactly the 1 that
        // is left.
        there.Load();
        there.AddPicked(a, dec("1"), dec("100"));
        there.Post(1, [] { return QStringLiteral("1"); });
        commit();
        // The posted 1 has left the stock, while the 5 of the first document are still reserved.
        EXPECT_EQ(stock(a), stock("0", "5"));

        // Here the quantity grew to 6 meanwhile: the posting is refused whole.
        here.lines.setValue(0, u"QNT", dec("6"));
        EXPECT_TRUE(refusal([&] { here.Post(1, [] { return QStringLiteral("2"); }); }).startsWith(QStringLiteral("Недостаточно остатка")));
        commit();
        // State 2 and the unchanged stock show that nothing of the refused posting was kept,
        // neither the state nor the larger quantity.
        EXPECT_EQ(value(QStringLiteral("SELECT STATE_CHECK FROM TBL_CHECK WHERE ID = :ID"), {{QStringLiteral("ID"), first}}).asInt(), 2);
        EXPECT_EQ(stock(a), stock("0", "5"));
        // As picked, it posts.
        here.Load();
        here.Post(1, [] { return QStringLiteral("2"); });
    }
    other.detach();
    commit();
    EXPECT_EQ(stock(a), stock("0", "0"));
    expectInvariant("after two workplaces took the stock line");
}

// A transfer of a stock line without its price before VAT: the receiving invoice's VAT part is
// that of the line's rate, not the whole sum.
TEST_F(StockDocuments, TheReceivingInvoiceTakesTheVatPartFromTheRate)
{
    const auto a = stockLine("5");
    // The price before VAT is 0 here, so the sum less the price before VAT would make the whole
    // 220 VAT. From the rate it is 2 * 110 = 220, and 220 * 10 / 110 = 20.
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET PRICE_DISTR = 110, PRICE_DISTR_NO_NDS = 0, NDS = 10 WHERE ID = :ID"),
         {{QStringLiteral("ID"), a}});
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT) VALUES (2, 'Филиал')"));
    // MAKE_INVOICE = 1 is what lets a posting with this pay type create the receiving invoice.
    exec(QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM, MAKE_INVOICE) VALUES (5, 'Перемещение', 0, 1)"));
    commit();
    OutgoingDocument doc(db, outgoing(5));
    doc.Load();
    // A negative agent stands for a point: -2 is the point 2 inserted above. Distributors have
    // their positive id, as 7 in the next test.
    doc.header.agentId = -2;
    doc.AddPicked(a, dec("2"), dec("150"));
    const MadeInvoice made = doc.Post(1, [] { return QStringLiteral("N1"); });
    ASSERT_EQ(made.kind, MadeInvoice::Made);
    commit();
    EXPECT_EQ(value(QStringLiteral("SELECT SUM_BY_DISTRIB FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), made.invoiceId}})
                  .asDecimal(),
              dec("220"));
    EXPECT_EQ(value(QStringLiteral("SELECT SUM_NDS_DISTRIB FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), made.invoiceId}})
                  .asDecimal(),
              dec("20"));
}

// Posts three documents from one stock line. Neither a pay type without MAKE_INVOICE nor a
// distributor as the agent yields an invoice; a point together with pay type 5 does. The third
// document is then taken back and posted again to follow what becomes of its invoice.
TEST_F(StockDocuments, PostingMakesTheReceivingInvoiceOnlyForAPointWithAReason)
{
    const auto a = stockLine("5");
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET PRICE_DISTR_NO_NDS = 80, SERIES_TOVAR = 'S1' WHERE ID = :ID"),
         {{QStringLiteral("ID"), a}});
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT) VALUES (2, 'Филиал')"));
    exec(QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM, MAKE_INVOICE) VALUES (5, 'Перемещение', 0, 1)"));
    exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, NAME_DISTRIB) VALUES (7, 'Поставщик')"));
    commit();
    auto invoices = [&] { return value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC")).asInt(); };
    // Counted after the stock line was added, since its own invoice is in the same table.
    const int before = invoices();

    const int plain = outgoing(3);
    OutgoingDocument write(db, plain);
    write.Load();
    write.header.agentId = -2;
    write.AddPicked(a, dec("1"), dec("100"));
    EXPECT_EQ(write.Post(1, [] { return QStringLiteral("N1"); }).kind, MadeInvoice::None);

    const int toDistrib = outgoing(5);
    OutgoingDocument ret(db, toDistrib);
    ret.Load();
    ret.header.agentId = 7;
    ret.AddPicked(a, dec("1"), dec("100"));
    // The pay type would allow an invoice, but a distributor has no stock here to receive it. The
    // result has its own kind, so the caller can tell this from a plain sale.
    EXPECT_EQ(ret.Post(1, [] { return QStringLiteral("N2"); }).kind, MadeInvoice::ToDistributor);
    commit();
    EXPECT_EQ(invoices(), before);

    const int move = outgoing(5);
    OutgoingDocument doc(db, move);
    doc.Load();
    doc.header.agentId = -2;
    doc.AddPicked(a, dec("2"), dec("100"));
    // The callback supplies the number of the new invoice: N3 is read back from NUM_DOC below.
    const MadeInvoice made = doc.Post(1, [] { return QStringLiteral("N3"); });
    ASSERT_EQ(made.kind, MadeInvoice::Made);
    EXPECT_EQ(doc.header.status, 3);
    EXPECT_EQ(doc.ReceivingInvoice(), made.invoiceId);
    commit();
    auto ds = kit::fb::query(*tr, QStringLiteral("SELECT STATUS_NAKLAD, STORAGE_ID, DISTRIB_ID, DISTRIB_NUM_DOC, "
                                                 "INVOICE_TYPE_ID, SUM_BY_DISTRIB, SUM_NDS_DISTRIB, SUM_ROZN, NUM_DOC "
                                                 "FROM TBL_PRIHOD_DOC WHERE ID = :ID"),
                             {{QStringLiteral("ID"), made.invoiceId}});
    ASSERT_TRUE(ds->next());
    // The invoice starts in state 1, not yet posted, and belongs to point 2, the receiver. The
    // supplier is the sending point 1, written as -1 by the same sign rule as the agent.
    EXPECT_EQ(ds->field(0).asInt(), 1);
    EXPECT_EQ(ds->field(1).asInt(), 2);
    EXPECT_EQ(ds->field(2).asInt(), -1);
    // The id of the outgoing document is kept as the supplier's document number; the count after
    // the second posting finds the invoices of this transfer by it.
    EXPECT_EQ(ds->field(3).asString(), QString::number(move));
    EXPECT_EQ(ds->field(4).asInt(), 1);
    // 2 * 90 = 180 at the supplier's price and 2 * 100 = 200 at retail. With a price before VAT of
    // 80 the VAT part is the difference, 180 - 2 * 80 = 20.
    EXPECT_EQ(ds->field(5).asDecimal(), dec("180"));
    EXPECT_EQ(ds->field(6).asDecimal(), dec("20"));
    EXPECT_EQ(ds->field(7).asDecimal(), dec("200"));
    EXPECT_EQ(ds->field(8).asString(), QStringLiteral("N3"));
    ds->close();
    auto lines = kit::fb::query(*tr, QStringLiteral("SELECT QNT, SERIES_TOVAR, PRICE_DISTR FROM TBL_PRIHOD_DOC_LINES "
                                                    "WHERE PRIHOD_DOC_ID = :ID"),
                                {{QStringLiteral("ID"), made.invoiceId}});
    ASSERT_TRUE(lines->next());
    EXPECT_EQ(lines->field(0).asDecimal(), dec("2"));
    // The series has to travel with the goods to the receiver's line.
    EXPECT_EQ(lines->field(1).asString(), QStringLiteral("S1"));
    EXPECT_EQ(lines->field(2).asDecimal(), dec("90"));
    EXPECT_FALSE(lines->next());
    lines->close();
    expectInvariant("after the transfer");

    // Taken back while the receiver has not posted it: the receiving invoice goes with the
    // posting; posting again makes one from the document as it is then - never two.
    doc.TakeBack();
    EXPECT_EQ(doc.header.status, 2);
    commit();
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), made.invoiceId}})
                  .asInt(),
              0);
    // 3 is all that can be had: the two earlier documents took 1 each of the 5. Changing it also
    // shows that the new invoice follows the document and not the first posting.
    doc.lines.setValue(0, u"QNT", dec("3"));
    doc.Save();
    const MadeInvoice again = doc.Post(1, [] { return QStringLiteral("N4"); });
    ASSERT_EQ(again.kind, MadeInvoice::Made);
    commit();
    // Counted by the document number and not by the invoice id, so a second invoice under another
    // id would be noticed.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE DISTRIB_NUM_DOC = :N"),
                    {{QStringLiteral("N"), QString::number(move)}})
                  .asInt(),
              1);
    EXPECT_EQ(value(QStringLiteral("SELECT SUM(QNT) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID"),
                    {{QStringLiteral("ID"), again.invoiceId}})
                  .asDecimal(),
              dec("3"));

    // Once the receiver posted it, the transfer cannot be taken back: the goods are in its stock.
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC SET STATUS_NAKLAD = 3 WHERE ID = :ID"), {{QStringLiteral("ID"), again.invoiceId}});
    commit();
    try {
        doc.TakeBack();
        ADD_FAILURE() << "taken back";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Приходная накладная получателя"))) << e.what();
    }
    // The status is read from the database again, as the copy in memory would not show whether the
    // refused step had changed the stored state.
    doc.Load();
    EXPECT_EQ(doc.header.status, 3);
    expectInvariant("after a refused take-back");
}

// A transfer posted before this program version could stop between its posting and its receiving
// invoice: taking it back and posting again makes the missing invoice.
TEST_F(StockDocuments, ATransferWithoutItsReceivingInvoiceIsRepairedByPostingAgain)
{
    const auto a = stockLine("5");
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT) VALUES (2, 'Филиал')"));
    exec(QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM, MAKE_INVOICE) VALUES (5, 'Перемещение', 0, 1)"));
    commit();
    const int move = outgoing(5);
    OutgoingDocument doc(db, move);
    doc.Load();
    // Set before AddPicked, which stores the header together with the line. The document is loaded
    // again further down, and the posting then needs the receiver from the database.
    doc.header.agentId = -2;
    doc.AddPicked(a, dec("2"), dec("100"));
    // Writing the state directly stands in for a posting that got no further: the document counts
    // as posted, but no invoice was made.
    exec(QStringLiteral("UPDATE TBL_CHECK SET STATE_CHECK = 3 WHERE ID = :ID"), {{QStringLiteral("ID"), move}});
    commit();
    doc.Load();
    // 0 means that there is no receiving invoice.
    EXPECT_EQ(doc.ReceivingInvoice(), 0);
    doc.TakeBack();
    // Post accepts an empty callback; the invoice is made without a number being supplied.
    const MadeInvoice made = doc.Post(1, {});
    EXPECT_EQ(made.kind, MadeInvoice::Made);
    EXPECT_EQ(doc.ReceivingInvoice(), made.invoiceId);
    expectInvariant("after the repair");
}

// Quantities the document may not hold are refused before the database sees them, with the line
// named; a stock line of an unposted invoice or one that is gone is refused too.
TEST_F(StockDocuments, BadQuantitiesAndLinesAreRefusedWithTheLineNamed)
{
    const auto a = stockLine("5");
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (1, 1, 'Аспирин')"));
    // The goods get a name so that the message can be checked to show it next to the row number.
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET TRADE_NAME_ID = 1 WHERE ID = :ID"), {{QStringLiteral("ID"), a}});
    // State 1 is an invoice not yet posted. Its 4 are on record, but they may not be sold.
    const auto unposted = addStockLine(addDocument(1), "4");
    commit();
    const int id = outgoing();
    OutgoingDocument doc(db, id);
    doc.Load();
    doc.AddPicked(a, dec("1"), dec("100"));
    // One case for each limit: below zero, too large, and finer than four decimal places.
    const struct {
        const char* qnt;
        const char* says;
    } cases[] = {{"-5", "не может быть отрицательным"},
                 {"10000000", "слишком велико"},
                 {"0.00001", "точнее четырех знаков"}};
    for (const auto& c : cases) {
        doc.lines.setValue(0, u"QNT", dec(c.qnt));
        try {
            doc.Save();
            ADD_FAILURE() << c.qnt << " saved";
        } catch (const std::runtime_error& e) {
            const QString text = QString::fromUtf8(e.what());
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.says))) << text.toStdString();
            // The row number counts from 1, although the row index in lines is 0.
            EXPECT_TRUE(text.contains(QStringLiteral("строка 1 «Аспирин»"))) << text.toStdString();
        }
        // Removes the refused quantity, so the next case starts from the stored 1.
        doc.Load();
    }
    EXPECT_THROW(doc.AddPicked(a, dec("-1"), dec("100")), std::runtime_error);
    try {
        doc.AddPicked(unposted, dec("1"), dec("100"));
        ADD_FAILURE() << "a line of an unposted invoice was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("не оприходована"))) << e.what();
    }
    // No stock line has this id, so the pick must end in an error and not in a row without goods.
    EXPECT_THROW(doc.AddPicked(987654, dec("1"), dec("100")), std::runtime_error);
    ASSERT_EQ(doc.lines.rowCount(), 1);   // the refused picks left the document as it was
    EXPECT_EQ(doc.lines.value(0, u"QNT").asDecimal(), dec("1"));
    commit();
    EXPECT_EQ(stock(a), stock("4", "1"));
    EXPECT_EQ(stock(unposted), stock("4", "0"));
    expectInvariant("after the refusals");
}

// A stock line names its goods by their platform ids: the picker and the document find the names
// by SERVER_ID, as every other window does (before, they were looked up by the local row id and
// stayed empty for goods whose two ids differ).
TEST_F(StockDocuments, ThePickerAndTheDocumentShowTheNamesOfTheGoods)
{
    // The local id 50 and the platform id 1 differ on purpose: a lookup by the wrong one would
    // leave the name empty. The manufacturer's name is set up the same way with 60 and 1.
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (50, 1, 'Аспирин')"));
    exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (60, 1, 'Фармстандарт')"));
    const auto a = stockLine("5");
    commit();
    PickerQuery q;
    // Part of the name in small letters must find the name written with a capital.
    q.findStr = QStringLiteral("аспир");
    auto ds = OpenStockPicker(*tr, q);
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(u"ID").asInt64(), a);
    EXPECT_EQ(ds->field(u"TRADE_NAME").asString(), QStringLiteral("Аспирин"));
    EXPECT_EQ(ds->field(u"FABR_NAME").asString(), QStringLiteral("Фармстандарт"));
    ds->close();
    const int id = outgoing();
    OutgoingDocument doc(db, id);
    doc.Load();
    doc.AddPicked(a, dec("1"), dec("100"));
    EXPECT_EQ(doc.lines.value(0, u"TRADE_NAME").asString(), QStringLiteral("Аспирин"));
}

TEST_F(StockDocuments, ListUnitesWaitingInvoicesAndFiltersByReason)
{
    const QDate today = QDate::currentDate();
    // Two invoices wait to be received and one is stored, all in the same period, so every filter
    // gives a different and known count.
    exec(QStringLiteral("INSERT INTO TBL_NAKLAD_FROM_SERVER (ID, SERVER_ID, NUM_NAKLAD, DATA_NAKLAD, DISTRIB_NAME, "
                        "SUM_NAKLAD, STORAGE_ID) VALUES (1, 901, 'W-1', CURRENT_DATE, 'Поставщик', 10, 1)"));
    exec(QStringLiteral("INSERT INTO TBL_NAKLAD_FROM_SERVER (ID, SERVER_ID, NUM_NAKLAD, DATA_NAKLAD, DISTRIB_NAME, "
                        "SUM_NAKLAD, STORAGE_ID) VALUES (2, 902, 'W-2', CURRENT_DATE, 'Поставщик', 10, 1)"));
    const auto stored = addDocument(1);
    commit();
    // Runs the list on the period from yesterday to today; the last day belongs to it. A row
    // without a state is given as 0, which keeps it apart from the -1 that the list itself returns
    // for an unset outgoing state.
    auto rows = [&](int reason, bool incoming = true, const QString& supplier = {}) {
        DocListFilter f;
        f.from = today.addDays(-1);
        f.to = today;
        f.incoming = incoming;
        f.reasonId = reason;
        f.supplierName = supplier;
        std::vector<std::pair<int, int>> out;   // id, state
        auto ds = OpenDocumentList(*tr, f);
        while (ds->next())
            out.push_back({ds->field(u"ID").asInt(), ds->field(u"STATUS_NAKLAD").isNull() ? 0 : ds->field(u"STATUS_NAKLAD").asInt()});
        return out;
    };
    EXPECT_EQ(rows(0).size(), 3u);
    EXPECT_EQ(rows(kReasonWaitingOnly).size(), 2u);
    ASSERT_EQ(rows(kReasonStoredOnly).size(), 1u);
    EXPECT_EQ(rows(kReasonStoredOnly)[0].first, stored);
    // The supplier is a bound value: a quote in it is just text.
    EXPECT_EQ(rows(0, true, QStringLiteral("Поставщик")).size(), 2u);
    EXPECT_EQ(rows(0, true, QStringLiteral("x' OR '1'='1")).size(), 0u);

    // A waiting invoice vanishes once a stored document carries its id.
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC SET SERVER_NAKLAD_ID = 901 WHERE ID = :ID"), {{QStringLiteral("ID"), stored}});
    commit();
    const auto all = rows(0);
    // Of the three rows one waiting invoice is gone, because the stored document now stands for
    // it.
    EXPECT_EQ(all.size(), 2u);
    for (const auto& r : all)
        EXPECT_NE(r.first, 901);

    // Outgoing: an unset state lists as -1; a deleted point's document is not listed.
    const int out = outgoing();
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT) VALUES (9, 'Закрытая')"));
    exec(QStringLiteral("UPDATE TBL_CHECK SET STATE_CHECK = NULL WHERE ID = :ID"), {{QStringLiteral("ID"), out}});
    // The point has to exist while the document is made and is deleted right after, which leaves a
    // document whose point is missing.
    const int gone = CreateOutgoingDocument(*tr, 3, 9, 1);
    exec(QStringLiteral("DELETE FROM TBL_TORG_POINTS WHERE ID = 9"));
    commit();
    const auto outs = rows(0, false);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].first, out);
    EXPECT_EQ(outs[0].second, -1);
    EXPECT_NE(outs[0].first, gone);
    // For outgoing documents the reason is the pay type; the one listed has 3.
    EXPECT_EQ(rows(4, false).size(), 0u);   // another pay type
}

TEST_F(StockDocuments, DeleteAndPostFromTheListActOnlyOnTheirOwnKind)
{
    const auto incoming = addDocument(2);
    const int out = outgoing();
    commit();
    // The outgoing document shares no id with the incoming one on purpose here: posting is only
    // for stored incoming documents.
    EXPECT_FALSE(CanPostFromList(2, -1));
    EXPECT_FALSE(CanPostFromList(1, 0));
    EXPECT_FALSE(CanPostFromList(1, 3));
    EXPECT_TRUE(CanPostFromList(1, 2));

    setCheckState(out, 3);
    commit();
    // A refusal to delete comes back as text to show, not as an exception. State 3 is posted and
    // refused; the same document in state 2 can go.
    EXPECT_EQ(DeleteDocument(*tr, out, 2), QStringLiteral("Удаление накладной невозможно"));
    setCheckState(out, 2);
    EXPECT_EQ(DeleteDocument(*tr, out, 2), QStringLiteral("Накладная успешно удалена"));
    EXPECT_TRUE(PostIncomingFromList(*tr, int(incoming)));
    // The posting just above is what blocks this: goods that are in stock keep their invoice.
    EXPECT_EQ(DeleteDocument(*tr, int(incoming), 1), QStringLiteral("Удаление накладной невозможно"));
    // A document needs a point; 0 is refused with an exception, since there is no id to return.
    EXPECT_THROW(CreateOutgoingDocument(*tr, 3, 0, 1), std::runtime_error);
}

// A new document is no open check of the connection: it outlives the connection that made it.
TEST_F(StockDocuments, ANewOutgoingDocumentOutlivesItsConnection)
{
    const int id = outgoing();
    // The transaction belongs to the connection, so it is ended before the detach and made anew on
    // the reopened one.
    tr.reset();
    db.detach();
    db.attach({path});
    tr = std::make_unique<kit::fb::Transaction>(db);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK WHERE ID = :ID"), {{QStringLiteral("ID"), id}}).asInt(), 1);
    OutgoingDocument doc(db, id);
    doc.Load();
    // A document without lines still has no state of its own and reads as 1.
    EXPECT_EQ(doc.header.status, 1);
    EXPECT_EQ(OutgoingStateText(doc.header.status), QStringLiteral("В работе"));
}

TEST_F(StockDocuments, SalesJournalListsTheSalesOfTheInvoiceLines)
{
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (1, 1, 'Йод')"));
    const auto doc = addDocument(3);
    const auto line = addStockLine(doc, "5");
    const auto other = addStockLine(addDocument(3), "5");
    const auto retail = addCheck(3);
    // The journal lists sales that have a user; without this update the retail check would be left
    // out like the anonymous one below.
    exec(QStringLiteral("UPDATE TBL_CHECK SET USER_ID = 1 WHERE ID = :ID"), {{QStringLiteral("ID"), retail}});
    addCheckLine(retail, line, "2");
    addCheckLine(retail, other, "1");              // another invoice's stock line
    const auto anonymous = addCheck(3);             // no user row: not listed
    addCheckLine(anonymous, line, "1");
    commit();
    const int out = outgoing();
    OutgoingDocument move(db, out);
    move.Load();
    // This document is picked but not posted, and the journal has to list it all the same.
    move.AddPicked(line, dec("1"), dec("100"));
    commit();
    std::vector<std::pair<int, Decimal>> rows;
    auto ds = OpenSalesJournal(*tr, int(doc));
    while (ds->next())
        rows.push_back({ds->field(u"CHECK_ID").asInt(), ds->field(u"QNT_SALE").asDecimal()});
    ds->close();
    ASSERT_EQ(rows.size(), 2u);
    // The order of the two rows is left open by comparing the sum of their check ids.
    EXPECT_EQ(rows[0].first + rows[1].first, int(retail) + out);
    // An invoice that does not exist gives an empty journal, not an error.
    auto empty = OpenSalesJournal(*tr, 999999);
    EXPECT_FALSE(empty->next());
}

// The invariant under a seeded random sequence of the commands of this window family.
TEST_F(StockDocuments, StockInvariantHoldsUnderRandomCommands)
{
    std::vector<std::int64_t> lines;
    std::vector<std::int64_t> invoices;
    // Three invoices with a whole and a broken quantity each are few enough for the documents to
    // compete for the same lines, so shortages do occur.
    for (int i = 0; i < 3; ++i) {
        const auto doc = addDocument(3);
        invoices.push_back(doc);
        lines.push_back(addStockLine(doc, "4"));
        lines.push_back(addStockLine(doc, "2.5"));
    }
    commit();
    // The fixed seed repeats the sequence on the same standard library, so a failing step can be
    // run again. Another library may draw different numbers from the same seed.
    std::mt19937 rng(20261212);
    // Gives 0 to n - 1. n has to be at least 1, which is why the commands below check for rows
    // before they pick one.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::vector<int> docs;
    std::map<int, int> done;   // command -> times it changed something
    // The 0 stands last so that picking can leave it out with pick(4), while editing a row draws
    // from all five and so removes lines too.
    const char* quantities[] = {"0.5", "1", "1.5", "3", "0"};
    for (int step = 0; step < 120; ++step) {
        const int command = pick(9);
        std::string what = "step " + std::to_string(step) + " command " + std::to_string(command);
        try {
            // Without a document no other command has anything to work on, so the step creates one
            // whatever was drawn.
            if (command == 0 || docs.empty()) {
                docs.push_back(outgoing());
                what += " (new document)";
            } else {
                const int id = docs[size_t(pick(int(docs.size())))];
                // Opened anew in each step, so the document comes from the database and not from
                // what an earlier step left in memory.
                OutgoingDocument doc(db, id);
                doc.Load();
                switch (command) {
                case 1: {
                    const auto line = lines[size_t(pick(int(lines.size())))];
                    if (doc.editable()) {
                        auto q = kit::fb::query(*tr, QStringLiteral("SELECT QNT_BALANCE FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                                                {{QStringLiteral("ID"), line}});
                        q->next();
                        const Decimal balance = q->field(0).asDecimal();
                        q->close();
                        const Decimal want = dec(quantities[pick(4)]);
                        // A pick above the balance is left out here; shortages come from the
                        // edited quantities of command 2.
                        if (want <= balance) {
                            doc.AddPicked(line, want, dec("10"));
                            ++done[1];
                        }
                    }
                    break;
                }
                case 2:
                    if (doc.editable() && doc.lines.rowCount() > 0) {
                        // The old quantity is replaced, not added to, so a save may raise or lower
                        // the reserve or remove the line.
                        doc.lines.setValue(pick(doc.lines.rowCount()), u"QNT", dec(quantities[pick(5)]));
                        doc.Save();   // may be refused for a shortage
                    }
                    break;
                case 3:
                    if (doc.editable() && doc.lines.rowCount() > 0)
                        doc.DeleteLine(pick(doc.lines.rowCount()));
                    break;
                case 4:
                    if (doc.editable()) {
                        doc.Post(1, {});
                        ++done[4];
                    }
                    break;
                case 5:
                    // A document that is not editable is a posted one, the only kind that can be
                    // taken back.
                    if (!doc.editable()) {
                        doc.TakeBack();
                        ++done[5];
                    }
                    break;
                case 6:
                    if (DeleteDocument(*tr, id, 2) == QStringLiteral("Накладная успешно удалена"))
                    {
                        // Later steps must not load a deleted document. A refused deletion leaves
                        // the id in the list.
                        docs.erase(std::find(docs.begin(), docs.end(), id));
                        ++done[6];
                    }
                    break;
                case 7:
                    if (doc.editable()) {
                        std::vector<OutgoingDocument::WholeListRow> rows;
                        // An empty query offers the whole stock, so this command takes what it can
                        // of every line on offer.
                        auto ds = OpenStockPicker(*tr, {});
                        while (ds->next())
                            rows.push_back({ds->field(u"ID").asInt64(), ds->field(u"QNT_BALANCE").asDecimal(),
                                            ds->field(u"PRICE_ROZN").asDecimal()});
                        ds->close();
                        doc.AddWholeList(rows);
                    }
                    break;
                case 8: {
                    const auto invoice = invoices[size_t(pick(int(invoices.size())))];
                    // Half of the draws post the invoice from the list, the others set it to state
                    // 2, from which posting is possible again.
                    if (pick(2) == 0)
                        PostIncomingFromList(*tr, int(invoice));
                    else
                        exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC SET STATUS_NAKLAD = 2 WHERE ID = :ID"),
                             {{QStringLiteral("ID"), invoice}});
                    break;
                }
                }
            }
        } catch (const std::runtime_error& e) {
            // A refused shortage is a normal answer; anything else is a fault.
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Недостаточно остатка"))) << what << ": " << e.what();
        }
        // Checked after refused steps as well, since a refusal must leave the stock as consistent
        // as a success.
        expectInvariant(what);
        // Stops at the first broken step. Its number and command are in the message, and later
        // steps would just repeat the damage.
        if (HasFailure())
            return;
    }
    // The sequence really picked, posted, took back and deleted.
    for (int command : {1, 4, 5, 6})
        EXPECT_GT(done[command], 0) << "command " << command << " never changed anything";
}

}  // namespace
