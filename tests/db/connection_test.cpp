// What the database does per connection: the clean-up when a connection ends, the events it
// posts (delivered at commit only) and the lock of the balance recalculation.
#include "proc_fixture.h"

#include "kit/fb/events.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <map>
#include <utility>

using namespace kit::fb;
using proctest::DbTest;
using proctest::dec;

namespace {

// Checks what a Firebird database does by itself around a connection: rows removed at connect and
// disconnect, events sent on commit, the lock held during a recalculation, and the values filled
// in or corrected on inventory rows. The tests work through the fixture's database and its current
// transaction, and attach a second Database to the same file where another connection has to come,
// go or listen. Data reaches that second connection only once it is committed. After a commit or
// rollback the fixture's transaction is replaced before it is used again.
class ConnectionTest : public DbTest {};

// A connection that ends takes its own open checks with it (their reservations return to
// stock); a check registered on a cash register, an inventory's loss check, reserved checks and
// other connections' checks stay; so does nothing of the rest of the clean-up fail because of them.
TEST_F(ConnectionTest, DisconnectDeletesOwnOpenChecks)
{
    // The line has to be committed before the second connection starts, because its check lines
    // refer to this row and could not see it otherwise.
    const auto line = addStockLine(addDocument(3), "10");
    tr->commit();

    std::int64_t open = 0, kkm = 0, loss = 0, reserved = 0;
    {
        Database other;
        other.attach({path});
        Transaction t(other);
        // Runs in the second connection's transaction, so the checks belong to that connection and
        // not to the fixture's. RETURNING hands back the generated key in the same statement.
        auto ins = [&](const QString& sql) {
            Statement st(t, sql + QStringLiteral(" RETURNING ID"));
            st.execute();
            return st.out(u"ID").asInt64();
        };
        execute(t, QStringLiteral("INSERT INTO CONNECTED_LIST (COMP_ID) VALUES (77)"));
        open = ins(QStringLiteral("INSERT INTO TBL_CHECK (STORAGE_ID, STATE_CHECK) VALUES (1, 1)"));
        kkm = ins(QStringLiteral("INSERT INTO TBL_CHECK (STORAGE_ID, STATE_CHECK, NUM_KKM) VALUES (1, 1, '0001')"));
        // Inserted exactly like the open check. Only the inventory row added further down, which
        // names it in SALE_INVOICE_ID, sets it apart.
        loss = ins(QStringLiteral("INSERT INTO TBL_CHECK (STORAGE_ID, STATE_CHECK) VALUES (1, 1)"));
        reserved = ins(QStringLiteral("INSERT INTO TBL_CHECK (STORAGE_ID, STATE_CHECK) VALUES (1, 2)"));
        for (auto c : {open, kkm, loss, reserved})
            execute(t, QStringLiteral("INSERT INTO TBL_CHECK_LINES (CHECK_ID, PRIHOD_DOC_TOVAR, QNT_SALE, PRICE_SALE) "
                                      "VALUES (:C, :L, 1, 100)"),
                    {{QStringLiteral("C"), c}, {QStringLiteral("L"), line}});
        execute(t, QStringLiteral("INSERT INTO TBL_INVENTARIZATION_LIST (STORAGE_ID, SALE_INVOICE_ID) VALUES (1, :C)"),
                {{QStringLiteral("C"), loss}});
        // Shows that the row is there before the disconnect, so the 0 expected afterwards means it
        // was removed.
        EXPECT_EQ(queryValue(t, QStringLiteral("SELECT COUNT(*) FROM CONNECTED_LIST")).asInt(), 1);
        // Without this commit the four checks would be rolled back with the transaction, and the
        // disconnect would find nothing to clean up.
        t.commit();
        other.detach();
    }

    tr = std::make_unique<Transaction>(db);
    // The inner ORDER BY gives LIST its rows in key order, which is the order of insertion. Only
    // the first check, the plain open one, must be missing.
    EXPECT_EQ(value(QStringLiteral("SELECT LIST(ID) FROM (SELECT ID FROM TBL_CHECK ORDER BY ID)")).asString(),
              QStringLiteral("%1,%2,%3").arg(kkm).arg(loss).arg(reserved));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM CONNECTED_LIST")).asInt(), 0);
    // The four checks took 1 each, leaving 6 and 4 of the 10. The deleted check gives its 1 back,
    // hence 7 and 3.
    EXPECT_EQ(stock(line), stock("7", "3"));
    expectAgreesWithRecalc("after the disconnect");
}

TEST_F(ConnectionTest, ConnectDeletesOldRefusalsAndAdvertising)
{
    // Two rows on either side of the age limit: the one of six days goes, the one of four days
    // stays.
    exec(QStringLiteral("INSERT INTO TBL_DEFECTURA (DT_SAVED) VALUES (DATEADD(-6 DAY TO CURRENT_TIMESTAMP))"));
    exec(QStringLiteral("INSERT INTO TBL_DEFECTURA (DT_SAVED) VALUES (DATEADD(-4 DAY TO CURRENT_TIMESTAMP))"));
    // An END_VIEW of yesterday has run out, while one of today still counts as current.
    exec(QStringLiteral("INSERT INTO TBL_REKLAMA (END_VIEW) VALUES (CURRENT_DATE - 1)"));
    exec(QStringLiteral("INSERT INTO TBL_REKLAMA (END_VIEW) VALUES (CURRENT_DATE)"));
    // The clean-up happens as the other connection attaches, so the rows must be committed by
    // then.
    tr->commit();
    Database other;
    other.attach({path});
    Transaction t(other, Transaction::Read);
    EXPECT_EQ(queryValue(t, QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURA")).asInt(), 1);
    EXPECT_EQ(queryValue(t, QStringLiteral("SELECT COUNT(*) FROM TBL_REKLAMA")).asInt(), 1);
}

// Counts the stock events heard on an attachment of its own.
class EventCounts {
public:
    explicit EventCounts(Database& db)
        : m_listener(db, {QStringLiteral("UPDATE_ALL_ASSORTIMENT"), QStringLiteral("UPDATE_ASSORTIMENT"),
                          QStringLiteral("CHANGE_STATUS_INVOICE")})
    {
        // Connected before start() so that no delivery is missed. One delivery can stand for
        // several posts, so its count is added rather than 1.
        QObject::connect(&m_listener, &EventListener::eventReceived,
                         [this](const QString& name, int count) { m_counts[name] += count; });
        m_listener.start();
    }
    // Lets deliveries arrive for up to `ms` (less once `name` was heard), then returns and
    // forgets what was heard.
    std::map<QString, int> take(int ms, const QString& name = {})
    {
        QDeadlineTimer deadline(ms);
        // With no name given the full time is waited, which is what a check for silence needs.
        // With a name the loop ends at its first delivery, so a long limit costs time only on
        // failure.
        while (!deadline.hasExpired() && (name.isEmpty() || !m_counts.count(name))) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        QCoreApplication::processEvents();
        // Leaves an empty map behind, so each call reports only what came since the previous one.
        return std::exchange(m_counts, {});
    }

private:
    EventListener m_listener;
    std::map<QString, int> m_counts;
};

TEST_F(ConnectionTest, EventsArriveAfterCommitOnly)
{
    const QString all = QStringLiteral("UPDATE_ALL_ASSORTIMENT");
    const QString one = QStringLiteral("UPDATE_ASSORTIMENT");
    const QString status = QStringLiteral("CHANGE_STATUS_INVOICE");
    tr->commit();
    Database listener;
    listener.attach({path});
    EventCounts events(listener);
    // Throws away anything that arrives while listening starts, so the silence checked next begins
    // from nothing.
    events.take(300);

    tr = std::make_unique<Transaction>(db);
    const auto doc = addDocument(1);
    addStockLine(doc, "5");
    EXPECT_TRUE(events.take(300).empty()) << "before commit";
    tr->rollback();
    EXPECT_TRUE(events.take(300).empty()) << "rolled back";

    tr = std::make_unique<Transaction>(db);
    const auto doc2 = addDocument(1);
    const auto line = addStockLine(doc2, "5");
    tr->commit();
    EXPECT_GE(events.take(10000, all)[all], 1) << "stock line inserted";

    tr = std::make_unique<Transaction>(db);
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC SET STATUS_NAKLAD = 2 WHERE ID = :ID"), {{QStringLiteral("ID"), doc2}});
    tr->commit();
    // Kept in a variable because take() forgets what it returns, and two expectations read the
    // same deliveries.
    auto heard = events.take(10000, status);
    EXPECT_GE(heard[status], 1) << "state of the invoice changed";
    EXPECT_EQ(heard.count(all), 0u) << "1 -> 2 does not touch the stock";

    tr = std::make_unique<Transaction>(db);
    exec(QStringLiteral("UPDATE TBL_PRIHOD_DOC SET STATUS_NAKLAD = 3 WHERE ID = :ID"), {{QStringLiteral("ID"), doc2}});
    const auto check = addCheck(1);
    addCheckLine(check, line, "1");
    tr->commit();
    heard = events.take(10000, all);
    EXPECT_GE(heard[all], 1) << "invoice posted";
    // Drops late deliveries of this commit, which also added a check line, so that the next wait
    // is answered by closing the check.
    events.take(300);

    tr = std::make_unique<Transaction>(db);
    setCheckState(check, 3);
    tr->commit();
    EXPECT_GE(events.take(10000, one)[one], 1) << "check closed";

    tr = std::make_unique<Transaction>(db);
    recalc();
    tr->commit();
    EXPECT_GE(events.take(10000, all)[all], 1) << "recalculation ended";
}

TEST_F(ConnectionTest, RecalculationLock)
{
    const auto doc = addDocument(3);
    addStockLine(doc, "5");
    addStockLine(doc, "6");
    // The lock is a generator holding the connection id of its owner, or 0 when free. Generators
    // stand outside transactions: a change is visible to other connections at once and a rollback
    // does not undo it.
    auto lock = [&]() { return currentValue(*tr, QStringLiteral("RECALC_IN_PROCESS")); };
    // GEN_ID adds a step instead of assigning, so the difference is passed: to go from 12 to 15 it
    // adds 3.
    auto setLock = [&](std::int64_t v) {
        value(QStringLiteral("SELECT GEN_ID(RECALC_IN_PROCESS, CAST(:D AS BIGINT)) FROM RDB$DATABASE"),
              {{QStringLiteral("D"), v - lock()}});
    };

    // The result is the number of stock lines handled, 2 here. A refused run gives 0, which is how
    // the cases below are told apart.
    EXPECT_EQ(recalc(), 2);
    EXPECT_EQ(lock(), 0);

    // held by a live connection: nothing is done and the lock stays
    Database other;
    other.attach({path});
    setLock(other.connectionId());
    EXPECT_EQ(recalc(), 0);
    EXPECT_EQ(lock(), other.connectionId());

    // its holder is gone (a killed process): taken over, and released at the end
    const auto gone = other.connectionId();
    other.detach();
    tr->commit();
    tr = std::make_unique<Transaction>(db);   // a fresh view of the attachments
    // Puts the id of the ended connection in the lock whatever the disconnect left there; if it is
    // still there, the step is 0.
    setLock(gone);
    EXPECT_EQ(recalc(), 2);
    EXPECT_EQ(lock(), 0);

    // a recalculation of this very connection left unfinished does not block it
    {
        // Fetching a single row leaves the procedure suspended halfway, with the lock holding this
        // connection's own id. The end of the block drops the statement before it finishes.
        Statement st(*tr, QStringLiteral("SELECT * FROM RECALC_BALANCE"));
        auto ds = st.open();
        ASSERT_TRUE(ds->next());
        EXPECT_EQ(lock(), db.connectionId());
    }
    EXPECT_EQ(recalc(), 2);
    EXPECT_EQ(lock(), 0);
}

// Goods sold while an inventory is counted come off the counted balance of open sheets.
TEST_F(ConnectionTest, SaleDuringInventoryCount)
{
    const auto line = addStockLine(addDocument(3), "10");
    const auto open = insertReturningId(QStringLiteral("INSERT INTO TBL_INVENTARIZATION_LIST (STORAGE_ID) VALUES (1)"), {});
    // Differs from the first sheet only in END_DATE, which makes it closed.
    const auto closed = insertReturningId(
        QStringLiteral("INSERT INTO TBL_INVENTARIZATION_LIST (STORAGE_ID, END_DATE) VALUES (1, CURRENT_TIMESTAMP)"), {});
    auto row = [&](std::int64_t sheet) {
        return insertReturningId(QStringLiteral("INSERT INTO TBL_INVENTARIZATION (INV_ID, PRIHOD_DOC_TOVAR, CUR_BALANCE, "
                                                "REAL_BALANCE) VALUES (:S, :L, 10, 8)"),
                                 {{QStringLiteral("S"), sheet}, {QStringLiteral("L"), line}});
    };
    const auto r1 = row(open);
    const auto r2 = row(closed);
    auto counted = [&](std::int64_t r) {
        return value(QStringLiteral("SELECT REAL_BALANCE FROM TBL_INVENTARIZATION WHERE ID = :ID"),
                     {{QStringLiteral("ID"), r}})
            .asDecimal();
    };
    // rows saved now, a check dated later
    exec(QStringLiteral("UPDATE TBL_INVENTARIZATION SET REAL_BALANCE = 8"));
    // Dated an hour ahead, so the check is later than the saving of the rows however quickly the
    // test runs.
    const auto check = insertReturningId(QStringLiteral("INSERT INTO TBL_CHECK (STORAGE_ID, STATE_CHECK, DT_CHECK) "
                                                        "VALUES (1, 1, DATEADD(1 HOUR TO CURRENT_TIMESTAMP))"),
                                         {});
    addCheckLine(check, line, "3");
    setCheckState(check, 3);
    // Closing the check takes its 3 off the counted 8 on the open sheet, giving 5. The closed
    // sheet keeps its 8.
    EXPECT_EQ(counted(r1), dec("5"));
    EXPECT_EQ(counted(r2), dec("8"));
    // Moving the check from state 3 to 4 gives the goods back: 5 + 3 = 8.
    setCheckState(check, 4);
    EXPECT_EQ(counted(r1), dec("8"));
}

TEST_F(ConnectionTest, InventoryRowDefaultsAndLabelBox)
{
    exec(QStringLiteral("INSERT INTO CONNECTED_LIST (COMP_ID) VALUES (55)"));
    const auto r = insertReturningId(QStringLiteral("INSERT INTO TBL_INVENTARIZATION (INV_ID, PRIHOD_DOC_TOVAR, "
                                                    "REAL_BALANCE, EAN13) VALUES (1, 0, 2.6, '460123456789')"),
                                     {});
    auto ds = query(*tr, QStringLiteral("SELECT CUR_BALANCE, PRIHOD_DOC_TOVAR, EAN13 FROM TBL_INVENTARIZATION WHERE ID = :ID"),
                    {{QStringLiteral("ID"), r}});
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asDecimal(), dec("0"));
    // The row was inserted with 0 here, and a negative number is stored in its place.
    EXPECT_LT(ds->field(1).asInt64(), 0);
    // The twelve digits gain their EAN-13 check digit: 24 from the odd places plus 3 × 31 from the
    // even ones is 117, and 3 more reaches 120.
    EXPECT_EQ(ds->field(2).asString(), QStringLiteral("4601234567893"));
    auto box = [&]() {
        return value(QStringLiteral("SELECT LIST(COMP_ID || ':' || QNT_TO_PRINT) FROM TBL_PACKET_INV WHERE ID_IN_INV = :ID"),
                     {{QStringLiteral("ID"), r}})
            .asString();
    };
    // The label count is a whole number, 3 for a counted 2.6, kept under the COMP_ID this
    // connection registered above. The update to 4.6 replaces it with 5.
    EXPECT_EQ(box(), QStringLiteral("55:3"));
    exec(QStringLiteral("UPDATE TBL_INVENTARIZATION SET REAL_BALANCE = 4.6 WHERE ID = :ID"), {{QStringLiteral("ID"), r}});
    EXPECT_EQ(box(), QStringLiteral("55:5"));
    exec(QStringLiteral("UPDATE TBL_INVENTARIZATION SET REAL_BALANCE = 0 WHERE ID = :ID"), {{QStringLiteral("ID"), r}});
    // A counted 0 leaves no label row at all, not one with quantity 0, which would read 55:0.
    EXPECT_EQ(box(), QString());
    EXPECT_FALSE(value(QStringLiteral("SELECT DT_SAVED FROM TBL_INVENTARIZATION WHERE ID = :ID"), {{QStringLiteral("ID"), r}})
                     .isNull());

    // a row inserted with counted 0 takes the book balance
    const auto r2 = insertReturningId(QStringLiteral("INSERT INTO TBL_INVENTARIZATION (INV_ID, PRIHOD_DOC_TOVAR, "
                                                     "CUR_BALANCE, REAL_BALANCE) VALUES (1, 5, 7, 0)"),
                                      {});
    EXPECT_EQ(value(QStringLiteral("SELECT REAL_BALANCE FROM TBL_INVENTARIZATION WHERE ID = :ID"), {{QStringLiteral("ID"), r2}})
                  .asDecimal(),
              dec("7"));
}

} // namespace
