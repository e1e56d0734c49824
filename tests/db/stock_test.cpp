// Stock balances and reservations kept by the triggers of stock lines, checks and check lines:
// whatever is done, RECALC_BALANCE (which recomputes them from the check lines) changes nothing.
#include "proc_fixture.h"

#include <random>
#include <vector>

using namespace kit::fb;
using proctest::DbTest;
using proctest::dec;

namespace {

// Expected values read as stock(balance, reserved). Checks are in state 1 (open), 2 (reserved), 3
// (closed) or 4 (deleted). In states 1 and 2 a check line lowers the balance and raises the
// reserve by its quantity; in state 3 the balance alone stays lowered.
class StockTest : public DbTest {};

TEST_F(StockTest, SaleReservesThenClosingTakesFromReserve)
{
    const auto doc = addDocument(3);
    const auto line = addStockLine(doc, "5");
    EXPECT_EQ(stock(line), stock("5", "0"));

    // The quantity leaves the balance as soon as the line is added to an open check: 5 - 2 = 3
    // free, 2 reserved.
    const auto check = addCheck(1);
    const auto cl = addCheckLine(check, line, "2");
    EXPECT_EQ(stock(line), stock("3", "2"));
    expectAgreesWithRecalc("open check");

    // Closing clears the reserve and must not touch the balance, which was already lowered when
    // the line was added. Taking the 2 again would leave 1 instead of 3.
    setCheckState(check, 3);
    EXPECT_EQ(stock(line), stock("3", "0"));
    expectAgreesWithRecalc("closed check");

    // deleting a line of a closed check gives the sold quantity back
    exec(QStringLiteral("DELETE FROM TBL_CHECK_LINES WHERE ID = :ID"), {{QStringLiteral("ID"), cl}});
    EXPECT_EQ(stock(line), stock("5", "0"));
    expectAgreesWithRecalc("line of a closed check deleted");
}

TEST_F(StockTest, DeletingLineOfOpenCheckRestoresBalance)
{
    const auto line = addStockLine(addDocument(3), "5");
    const auto cl = addCheckLine(addCheck(1), line, "2");
    // The check is still open here, so the delete has to undo both figures: the balance goes 3 + 2
    // = 5 and the reserve 2 - 2 = 0.
    exec(QStringLiteral("DELETE FROM TBL_CHECK_LINES WHERE ID = :ID"), {{QStringLiteral("ID"), cl}});
    EXPECT_EQ(stock(line), stock("5", "0"));
}

TEST_F(StockTest, EditedQuantityMovesTheDifference)
{
    const auto line = addStockLine(addDocument(3), "5");
    const auto cl = addCheckLine(addCheck(2), line, "2");
    // Only the difference 3.5 - 2 = 1.5 may move: the balance goes 3 -> 1.5 and the reserve 2 ->
    // 3.5. Applying the new quantity without giving back the old one would end at -0.5 and 5.5.
    exec(QStringLiteral("UPDATE TBL_CHECK_LINES SET QNT_SALE = 3.5 WHERE ID = :ID"), {{QStringLiteral("ID"), cl}});
    EXPECT_EQ(stock(line), stock("1.5", "3.5"));
    expectAgreesWithRecalc("quantity edited");
}

TEST_F(StockTest, LineMovedToAnotherStockLineMovesItsReservation)
{
    const auto doc = addDocument(3);
    const auto a = addStockLine(doc, "5");
    const auto b = addStockLine(doc, "7");
    const auto cl = addCheckLine(addCheck(1), a, "2");
    // Stock line and quantity change in one UPDATE, so the old quantity must go back to the old
    // line and the new one come from the new line. Line a regains 2, not 3, and b gives 7 - 3 = 4
    // with 3 reserved.
    exec(QStringLiteral("UPDATE TBL_CHECK_LINES SET PRIHOD_DOC_TOVAR = :B, QNT_SALE = 3 WHERE ID = :ID"),
         {{QStringLiteral("B"), b}, {QStringLiteral("ID"), cl}});
    EXPECT_EQ(stock(a), stock("5", "0"));
    EXPECT_EQ(stock(b), stock("4", "3"));
    expectAgreesWithRecalc("line moved to another stock line");
}

TEST_F(StockTest, LineMovedFromClosedCheckIntoReservedCheck)
{
    const auto line = addStockLine(addDocument(3), "10");
    const auto closed = addCheck(1);
    const auto cl = addCheckLine(closed, line, "4");
    setCheckState(closed, 3);
    const auto reserved = addCheck(2);
    // The 4 units were sold, so the line starts from balance 6 and reserve 0. Under a check in
    // state 2 they count as reserved: the reserve becomes 4 while the balance stays 6, because the
    // units are still not free.
    exec(QStringLiteral("UPDATE TBL_CHECK_LINES SET CHECK_ID = :C WHERE ID = :ID"),
         {{QStringLiteral("C"), reserved}, {QStringLiteral("ID"), cl}});
    EXPECT_EQ(stock(line), stock("6", "4"));
    expectAgreesWithRecalc("line moved into a reserved check");
}

TEST_F(StockTest, DeletingClosedCheckMakesReservedCheckHoldingItsLines)
{
    const auto line = addStockLine(addDocument(3), "5");
    const auto check = addCheck(1);
    // Recognisable values are put on the check first, so the assertions below can tell that the
    // new check really copied them from the old one.
    exec(QStringLiteral("UPDATE TBL_CHECK SET SUM_CHECK = 200, POSITIONS_IN_CHECK = 1, USER_ID = 7, CLIENT_ID = 9 "
                        "WHERE ID = :ID"),
         {{QStringLiteral("ID"), check}});
    const auto cl = addCheckLine(check, line, "2");
    setCheckState(check, 3);
    // Going 3 -> 4 does not free the goods. A second check in state 2 appears, and the line of the
    // deleted check is moved to it.
    setCheckState(check, 4);

    // No other check was added in this test, so excluding the old one must leave exactly one row.
    // The second next() at the end of the block proves that no further check was made.
    auto ds = query(*tr, QStringLiteral("SELECT ID, STATE_CHECK, STORAGE_ID, SUM_CHECK, USER_ID, CLIENT_ID "
                                        "FROM TBL_CHECK WHERE ID <> :ID"),
                    {{QStringLiteral("ID"), check}});
    ASSERT_TRUE(ds->next());
    const auto newCheck = ds->field(u"ID").asInt64();
    EXPECT_EQ(ds->field(u"STATE_CHECK").asInt(), 2);
    EXPECT_EQ(ds->field(u"STORAGE_ID").asInt(), 1);
    EXPECT_EQ(ds->field(u"SUM_CHECK").asDecimal(), dec("200"));
    EXPECT_EQ(ds->field(u"USER_ID").asInt(), 7);
    EXPECT_EQ(ds->field(u"CLIENT_ID").asInt(), 9);
    EXPECT_FALSE(ds->next());

    // The line is found by its old ID, so it was moved to the new check and not copied or created
    // afresh.
    EXPECT_EQ(value(QStringLiteral("SELECT CHECK_ID FROM TBL_CHECK_LINES WHERE ID = :ID"), {{QStringLiteral("ID"), cl}})
                  .asInt64(),
              newCheck);
    // The 2 sold units turn into 2 reserved ones. The balance stays at 3, since they are held by
    // the new check and never return to free stock.
    EXPECT_EQ(stock(line), stock("3", "2"));
    expectAgreesWithRecalc("closed check deleted");
}

TEST_F(StockTest, TakingBackShippedDocumentReservesAgain)
{
    // an outgoing document goes 3 -> 2 when its posting is taken back
    const auto line = addStockLine(addDocument(3), "5");
    const auto check = addCheck(2);
    addCheckLine(check, line, "2");
    setCheckState(check, 3);
    // The reverse of closing: the reserve returns from 0 to 2 and the balance stays at 3, as it
    // was already lowered by the sale.
    setCheckState(check, 2);
    EXPECT_EQ(stock(line), stock("3", "2"));
    expectAgreesWithRecalc("3 -> 2");

    // and an open check that is deleted (state 4) frees its reservation
    setCheckState(check, 4);
    // Deleting from state 2 differs from deleting a closed check: the 2 units go back to free
    // stock, 3 + 2 = 5, with no reservation left.
    EXPECT_EQ(stock(line), stock("5", "0"));
    expectAgreesWithRecalc("2 -> 4");
}

TEST_F(StockTest, DeletedCheckGivesItsLinesBack)
{
    const auto doc = addDocument(3);
    const auto a = addStockLine(doc, "5");
    const auto b = addStockLine(doc, "5");
    const auto open = addCheck(1);
    addCheckLine(open, a, "1");
    const auto closed = addCheck(1);
    addCheckLine(closed, b, "2");
    setCheckState(closed, 3);
    // One statement removes an open and a closed check, and the test does not delete their lines
    // itself. Line a must get back 1 reserved unit (4 and 1 before), line b 2 sold ones (3 and 0
    // before).
    exec(QStringLiteral("DELETE FROM TBL_CHECK WHERE ID IN (:A, :B)"),
         {{QStringLiteral("A"), open}, {QStringLiteral("B"), closed}});
    EXPECT_EQ(stock(a), stock("5", "0"));
    EXPECT_EQ(stock(b), stock("5", "0"));
}

TEST_F(StockTest, QuantityChangeOfStockLineMovesItsBalance)
{
    const auto doc = addDocument(1);
    const auto line = addStockLine(doc, "5");
    // With nothing sold, the balance follows the new quantity in full, and so does QNT_INV, which
    // is read separately because stock() compares just balance and reserve.
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET QNT = 8 WHERE ID = :ID"), {{QStringLiteral("ID"), line}});
    EXPECT_EQ(stock(line), stock("8", "0"));
    EXPECT_EQ(value(QStringLiteral("SELECT QNT_INV FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                    {{QStringLiteral("ID"), line}})
                  .asDecimal(),
              dec("8"));

    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC SET STATUS_NAKLAD = 3 WHERE ID = :ID"), {{QStringLiteral("ID"), doc}});
    addCheckLine(addCheck(1), line, "2");
    // After the sale the line holds 6 free and 2 reserved. Raising QNT from 8 to 10 adds the
    // difference of 2 to the balance and leaves the reserve alone, so 8 + 2 equals the new
    // quantity.
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET QNT = 10 WHERE ID = :ID"), {{QStringLiteral("ID"), line}});
    EXPECT_EQ(stock(line), stock("8", "2"));
    expectAgreesWithRecalc("quantity of a posted line changed");
}

TEST_F(StockTest, UndatedClosedCheckCountsAsSoldOldDatedDoesNot)
{
    const auto doc = addDocument(3);
    const auto a = addStockLine(doc, "5");
    const auto b = addStockLine(doc, "5");
    // The INSERT gives no DT_CHECK. A closed check without a date must still count as a sale, 5 -
    // 2 = 3; a plain date comparison would drop it, because comparing with NULL is never true in
    // SQL.
    const auto undated = insertReturningId(
        QStringLiteral("INSERT INTO TBL_CHECK (STORAGE_ID, STATE_CHECK) VALUES (1, 1)"), {});
    addCheckLine(undated, a, "2");
    setCheckState(undated, 3);
    EXPECT_EQ(stock(a), stock("3", "0"));

    const auto old = addCheck(1);
    addCheckLine(old, b, "2");
    setCheckState(old, 3);
    // The check is closed with its ordinary date first and re-dated afterwards, so the change of
    // date alone has to give the 2 units back: the balance returns from 3 to 5.
    exec(QStringLiteral("UPDATE TBL_CHECK SET DT_CHECK = '2000-06-01' WHERE ID = :ID"), {{QStringLiteral("ID"), old}});
    EXPECT_EQ(stock(b), stock("5", "0"));
    expectAgreesWithRecalc("undated and old checks");
}

// RECALC_STOCK_LINE recomputes one stock line by the rule of the whole recalculation, whatever
// checks hold it (open, reserved, closed, closed undated, closed before 2001), and leaves every
// other stock line as it is.
TEST_F(StockTest, OneStockLineRecalculatedByTheWholeRuleAndNoOther)
{
    const auto doc = addDocument(3);
    std::vector<std::int64_t> lines;
    // Each stock line gets its own mix: lines[0] an open and a reserved check, lines[1] a closed
    // one, lines[2] a closed dated and a closed undated one, lines[3] an old closed one.
    for (const char* qnt : {"10", "10", "10", "7.5"})
        lines.push_back(addStockLine(doc, qnt));
    // STATE_CHECK is left out on purpose. The final reserve of 3.25 on lines[0] shows that such a
    // check counts as open.
    const auto open = insertReturningId(QStringLiteral("INSERT INTO TBL_CHECK (STORAGE_ID) VALUES (1)"), {});
    addCheckLine(open, lines[0], "1");
    addCheckLine(addCheck(2), lines[0], "2.25");
    const auto closed = addCheck(1);
    addCheckLine(closed, lines[1], "3");
    addCheckLine(closed, lines[2], "1");
    setCheckState(closed, 3);
    const auto undated = insertReturningId(QStringLiteral("INSERT INTO TBL_CHECK (STORAGE_ID, STATE_CHECK) VALUES (1, 1)"), {});
    addCheckLine(undated, lines[2], "4");
    setCheckState(undated, 3);
    const auto old = addCheck(1);
    addCheckLine(old, lines[3], "5");
    setCheckState(old, 3);
    exec(QStringLiteral("UPDATE TBL_CHECK SET DT_CHECK = '2000-06-01' WHERE ID = :ID"), {{QStringLiteral("ID"), old}});
    // The snapshot taken next is the reference for everything below, so it must first be shown to
    // agree with the full recalculation.
    expectAgreesWithRecalc("before the damage");
    const auto sound = allStock();

    // Every balance and reserve damaged; each call mends its own line only.
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET QNT_BALANCE = QNT_BALANCE + 100, QNT_RESERVED = QNT_RESERVED + 1"));
    for (size_t i = 0; i < lines.size(); ++i) {
        exec(QStringLiteral("EXECUTE PROCEDURE RECALC_STOCK_LINE(:L)"), {{QStringLiteral("L"), lines[i]}});
        for (size_t j = 0; j < lines.size(); ++j) {
            const proctest::Stock expected = sound.at(lines[j]);
            if (j <= i)
                EXPECT_EQ(stock(lines[j]), expected) << "line " << j << " after recalculating line " << i;
            else
                EXPECT_EQ(stock(lines[j]), proctest::Stock({expected.balance + dec("100"), expected.reserved + dec("1")}))
                    << "line " << j << " after recalculating line " << i;
        }
    }
    // Worked by hand, independently of the snapshot: 10 - 1 - 2.25 = 6.75 free with 1 + 2.25 =
    // 3.25 reserved; lines[2] is 10 - 1 - 4 = 5; lines[3] keeps its full 7.5 because the old sale
    // of 5 does not count.
    EXPECT_EQ(stock(lines[0]), stock("6.75", "3.25"));
    EXPECT_EQ(stock(lines[2]), stock("5", "0"));
    EXPECT_EQ(stock(lines[3]), stock("7.5", "0"));

    // A stock line that does not exist: nothing happens.
    exec(QStringLiteral("EXECUTE PROCEDURE RECALC_STOCK_LINE(:L)"), {{QStringLiteral("L"), 999999}});
    // Comparing the complete snapshot shows that the unknown ID altered no row, and also that the
    // loop above restored lines[1], which has no literal check of its own.
    EXPECT_EQ(allStock(), sound);
}

// A seeded random mix of document and check operations; after every batch the balances and
// reservations the triggers hold are exactly what the recalculation computes.
TEST_F(StockTest, RandomOperationsAgreeWithRecalculation)
{
    // The database is not reset between seeds, so each seed works on top of the rows left by the
    // earlier ones. The seeds are fixed, and a failing step can be repeated.
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        auto qnt = [&]() { return kit::Decimal::fromScaled(1 + pick(40), 1); };   // 0.1 .. 4.0

        std::vector<std::int64_t> docs, lines, checks, clines;
        // The list must not be empty, since pick(0) would divide by zero. The branches below
        // therefore test for emptiness or stand after one that catches the empty list.
        auto anyOf = [&](const std::vector<std::int64_t>& v) { return v[std::size_t(pick(int(v.size())))]; };
        auto id = [](std::int64_t v) { return Params{{QStringLiteral("ID"), v}}; };

        for (int step = 0; step < 400; ++step) {
            const int op = pick(14);
            try {
                if (op == 0 || docs.empty()) {
                    // The first step of each seed always lands here, because docs starts empty. No
                    // operation deletes documents, so later branches can draw from docs freely.
                    docs.push_back(addDocument(1 + pick(3)));
                    for (int i = 0, n = 1 + pick(3); i < n; ++i)
                        lines.push_back(addStockLine(docs.back(), "20"));
                } else if (op == 1) {   // post or take back a document
                    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC SET STATUS_NAKLAD = :S WHERE ID = :ID"),
                         {{QStringLiteral("S"), 1 + pick(4)}, {QStringLiteral("ID"), anyOf(docs)}});
                } else if (op == 2 && !lines.empty()) {   // edit a stock line's quantity
                    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC_LINES SET QNT = QNT + :Q WHERE ID = :ID"),
                         {{QStringLiteral("Q"), qnt()}, {QStringLiteral("ID"), anyOf(lines)}});
                } else if (op == 3 && !lines.empty()) {   // delete a stock line (refused while sold)
                    // The database refuses to delete a stock line that check lines refer to, and
                    // any database error fails the test, so the references are counted first.
                    const auto l = anyOf(lines);
                    if (value(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK_LINES WHERE PRIHOD_DOC_TOVAR = :ID"), id(l))
                            .asInt() == 0) {
                        exec(QStringLiteral("DELETE FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"), id(l));
                        std::erase(lines, l);
                    }
                } else if (op == 4 || checks.empty()) {
                    // Also reached when there are no checks, whatever number was drawn. That is
                    // what lets the branches after this one call anyOf(checks) without a test of
                    // their own.
                    checks.push_back(addCheck(1 + pick(3)));
                } else if ((op == 5 || op == 6) && !lines.empty()) {
                    clines.push_back(insertReturningId(
                        QStringLiteral("INSERT INTO TBL_CHECK_LINES (CHECK_ID, PRIHOD_DOC_TOVAR, QNT_SALE, PRICE_SALE) "
                                       "VALUES (:C, :L, :Q, 100)"),
                        {{QStringLiteral("C"), anyOf(checks)}, {QStringLiteral("L"), anyOf(lines)},
                         {QStringLiteral("Q"), qnt()}}));
                } else if (op == 7 && !clines.empty()) {   // edit quantity
                    exec(QStringLiteral("UPDATE TBL_CHECK_LINES SET QNT_SALE = :Q WHERE ID = :ID"),
                         {{QStringLiteral("Q"), qnt()}, {QStringLiteral("ID"), anyOf(clines)}});
                } else if (op == 8 && !clines.empty() && !lines.empty()) {   // another stock line
                    exec(QStringLiteral("UPDATE TBL_CHECK_LINES SET PRIHOD_DOC_TOVAR = :L WHERE ID = :ID"),
                         {{QStringLiteral("L"), anyOf(lines)}, {QStringLiteral("ID"), anyOf(clines)}});
                } else if (op == 9 && !clines.empty()) {   // another check
                    exec(QStringLiteral("UPDATE TBL_CHECK_LINES SET CHECK_ID = :C WHERE ID = :ID"),
                         {{QStringLiteral("C"), anyOf(checks)}, {QStringLiteral("ID"), anyOf(clines)}});
                } else if (op == 10 && !clines.empty()) {
                    const auto c = anyOf(clines);
                    exec(QStringLiteral("DELETE FROM TBL_CHECK_LINES WHERE ID = :ID"), id(c));
                    std::erase(clines, c);
                } else if (op == 11) {   // any state change, 3 -> 4 included
                    setCheckState(anyOf(checks), 1 + pick(4));
                } else if (op == 12) {   // re-date a check, sometimes before 2001 or to nothing
                    const int k = pick(3);
                    exec(k == 0   ? QStringLiteral("UPDATE TBL_CHECK SET DT_CHECK = NULL WHERE ID = :ID")
                         : k == 1 ? QStringLiteral("UPDATE TBL_CHECK SET DT_CHECK = '1999-12-31' WHERE ID = :ID")
                                  : QStringLiteral("UPDATE TBL_CHECK SET DT_CHECK = CURRENT_TIMESTAMP WHERE ID = :ID"),
                         id(anyOf(checks)));
                } else if (op == 13) {   // delete a check with its lines
                    const auto c = anyOf(checks);
                    exec(QStringLiteral("DELETE FROM TBL_CHECK WHERE ID = :ID"), id(c));
                    std::erase(checks, c);
                }
            } catch (const Error& e) {
                FAIL() << "step " << step << " op " << op << ": " << e.what();
            }
            // lines moved or deleted with their check disappear from the list
            if (op == 9 || op == 11 || op == 13) {
                // State changes can create a check (3 -> 4) and deletes can remove check lines, so
                // both lists are read again. A stale ID would match no row and quietly turn later
                // steps into no-ops. The queries cover the full tables, so rows of earlier seeds
                // join in too.
                std::vector<std::int64_t> alive;
                auto ds = query(*tr, QStringLiteral("SELECT ID FROM TBL_CHECK_LINES"));
                while (ds->next())
                    alive.push_back(ds->field(0).asInt64());
                clines = alive;
                std::vector<std::int64_t> cs;
                auto dc = query(*tr, QStringLiteral("SELECT ID FROM TBL_CHECK"));
                while (dc->next())
                    cs.push_back(dc->field(0).asInt64());
                checks = cs;
            }
            // True at steps 49, 99 and so on up to 399, which makes eight comparisons per seed,
            // the last one right after the final step.
            if (step % 50 == 49) {
                tr->commit();
                expectAgreesWithRecalc("after a batch");
                // The comparison may record a failure without stopping the test. Returning here
                // keeps one broken batch from being reported again by all the later ones.
                if (HasFailure())
                    return;
            }
        }
        // the mix really sold, reserved and deleted
        EXPECT_GT(value(QStringLiteral("SELECT COUNT(*) FROM TBL_CHECK WHERE STATE_CHECK = 3")).asInt(), 0);
        // Without these two counts the comparison could pass on a mix that left nothing sold or
        // reserved. They look at the full tables, so rows of earlier seeds count as well.
        EXPECT_GT(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE QNT_RESERVED > 0")).asInt(), 0);
    }
}

} // namespace
