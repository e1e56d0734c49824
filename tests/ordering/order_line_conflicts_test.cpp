// Two workplaces on one current order: a quantity typed for a line that the other workplace
// holds, removed or sent meanwhile is stored or the clerk is told in Russian; it is never
// dropped silently.
#include "dm_fixture.h"

#include "core/LockConflicts.h"
#include "ordering/OrderLines.h"

#include <chrono>
#include <thread>

namespace {

class OrderLineConflicts : public dmtest::DmTest {
protected:
    void SetUp() override
    {
        DmTest::SetUp();
        saved = core::lockRetryPolicy();
        addDistrib(1, QStringLiteral("D1"), QStringLiteral("Фармкомплект"), 101);
        addNames(5, QStringLiteral("Аспирин"), 7, QStringLiteral("Северная фабрика"));
        addPriceLine(10, 1, 5, 7, "40.00", 50);
        other.attach({QDir(dir.path()).filePath(QStringLiteral("velmora.fdb"))});
    }
    void TearDown() override
    {
        core::lockRetryPolicy() = saved;
        holder.reset();
        other.detach();
        DmTest::TearDown();
    }
    OrderOffer offer() const
    {
        OrderOffer o;
        o.id = 10;
        o.distribId = 1;
        o.tradeNameId = 5;
        o.fabrNameId = 7;
        o.price = kit::Decimal::fromScaled(4000, 2);
        o.codeDistrib = QStringLiteral("A-10");
        o.tradeName = QStringLiteral("Аспирин");
        o.fabrName = QStringLiteral("Северная фабрика");
        return o;
    }
    // The quantities of the current order's lines of price line 10, by line.
    QList<std::int64_t> currentQuantities()
    {
        QList<std::int64_t> out;
        dm->Tr->commitRetaining();
        auto ds = dm->OpenQuery(QStringLiteral("SELECT COUNT_ZAKAZ FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 AND "
                                               "ID_IN_PRICE_LIST = 10 ORDER BY ID"),
                                true);
        while (ds->next())
            out << ds->field(0).asInt64();
        return out;
    }
    void holdLine(std::int64_t id)
    {
        holder = std::make_unique<kit::fb::Transaction>(other);
        kit::fb::execute(*holder, QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET COUNT_ZAKAZ = COUNT_ZAKAZ WHERE ID = :ID"),
                         {{QStringLiteral("ID"), id}});
    }

    // The other workplace runs `otherWorkplace` on line `id` and commits it 0.7 s later, while this
    // one loads the order with reconciliation: a conflict the load cannot get past would tell the
    // clerk "busy" (the retries' budget is 3 ms).
    void loadWhileTheOtherWorkplaceHolds(const char* otherWorkplace, std::int64_t id, const char* what)
    {
        core::lockRetryPolicy() = {3, 0};
        holder = std::make_unique<kit::fb::Transaction>(other);
        kit::fb::execute(*holder, QString::fromLatin1(otherWorkplace), {{QStringLiteral("ID"), id}});
        std::thread release([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            holder->commit();
        });
        EXPECT_NO_THROW(order->LoadOrder(0, true)) << what;
        release.join();
    }

    kit::fb::Database other;
    std::unique_ptr<kit::fb::Transaction> holder;
    core::LockRetryPolicy saved;
};

// The line read into this workplace's order went away in the database before its new quantity
// was written: the quantity becomes a line of the current order again; a sent line keeps what
// was sent.
TEST_F(OrderLineConflicts, AQuantityForALineGoneMeanwhileIsStoredAgain)
{
    struct Case {
        const char* what;
        const char* otherWorkplace;
        std::int64_t sentLines;
    } cases[] = {
        {"removed", "DELETE FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID", 0},
        {"sent", "UPDATE TBL_ZAKAZ_TOVARS SET ZAKAZ_ID = 77 WHERE ID = :ID", 1},
    };
    for (const Case& c : cases) {
        exec(QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS"));
        order->LoadOrder(0, false);
        const int r = order->Insert({{QStringLiteral("DISTRIB_ID"), 1}, {QStringLiteral("TOVAR_ID"), 5},
                                     {QStringLiteral("FABR_ID"), 7}, {QStringLiteral("ID_IN_PRICE_LIST"), 10},
                                     {QStringLiteral("DISTRIB_CODE"), QStringLiteral("D1")},
                                     {QStringLiteral("COUNT_ZAKAZ"), 3},
                                     {QStringLiteral("PRICE_ZAKAZ"), kit::Decimal::fromScaled(4000, 2)}});
        ASSERT_GE(r, 0) << c.what;
        const std::int64_t id = order->MemZakaz.value(r, u"ID").asInt64();
        kit::fb::Transaction tr(other);
        kit::fb::execute(tr, QString::fromLatin1(c.otherWorkplace), {{QStringLiteral("ID"), id}});
        tr.commit();

        order->MemZakaz.setValue(r, u"COUNT_ZAKAZ", 5);
        order->Post(r);
        EXPECT_EQ(currentQuantities(), QList<std::int64_t>{5}) << c.what;
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 77 AND COUNT_ZAKAZ = 3")),
                  c.sentLines)
            << c.what;
        // The order in memory names the stored line.
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT_ZAKAZ FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"),
                        {{QStringLiteral("ID"), order->MemZakaz.value(r, u"ID")}}),
                  5)
            << c.what;
    }
}

TEST_F(OrderLineConflicts, ALineAnotherWorkplaceHoldsIsStoredAfterItOrToldInRussian)
{
    TOrderLines lines(*dm, *order);
    lines.Store(offer(), 1, 3, false);
    ASSERT_EQ(currentQuantities(), QList<std::int64_t>{3});
    const std::int64_t id = count(QStringLiteral("SELECT ID FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 10"));

    // Held longer than the program waits.
    core::lockRetryPolicy() = {1, 0};
    holdLine(id);
    try {
        lines.Store(offer(), 1, 7, false);
        ADD_FAILURE() << "not refused";
    } catch (const core::LockBusyError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), OrderLineBusyText());
    }
    holder->commit();
    EXPECT_EQ(currentQuantities(), QList<std::int64_t>{3});

    // Held for a moment: the quantity is stored once the other workplace is done.
    core::lockRetryPolicy() = saved;
    holdLine(id);
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        holder->commit();
    });
    EXPECT_NO_THROW(lines.Store(offer(), 1, 7, false));
    release.join();
    EXPECT_EQ(currentQuantities(), QList<std::int64_t>{7});
}

// Opening the order after an update relinks a line whose price row went away; another workplace
// holding that line makes the pass wait and run again, or tell the clerk in Russian. The line is
// never left linked to the vanished row by an engine error that escapes.
TEST_F(OrderLineConflicts, ReconcilingALineAnotherWorkplaceHoldsWaitsForItOrIsToldInRussian)
{
    TOrderLines lines(*dm, *order);
    lines.Store(offer(), 1, 3, false);
    const std::int64_t id = count(QStringLiteral("SELECT ID FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 10"));
    // The update replaced the price row 10 by row 11: same goods, producer and price.
    addPriceLine(11, 1, 5, 7, "40.00", 80);
    exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE ID = 10"));
    auto linkedTo = [&] {
        return count(QStringLiteral("SELECT ID_IN_PRICE_LIST FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"),
                     {{QStringLiteral("ID"), id}});
    };

    core::lockRetryPolicy() = {1, 0};
    holdLine(id);
    try {
        order->LoadOrder(0, true);
        ADD_FAILURE() << "not refused";
    } catch (const core::LockBusyError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Текущий заказ сейчас изменяется")))
            << e.what();
    }
    holder->commit();
    EXPECT_EQ(linkedTo(), 10);

    core::lockRetryPolicy() = saved;
    holdLine(id);
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        holder->commit();
    });
    EXPECT_NO_THROW(order->LoadOrder(0, true));
    release.join();
    EXPECT_EQ(linkedTo(), 11);
    EXPECT_EQ(currentQuantities(), QList<std::int64_t>{});  // no line of row 10 is left
    ASSERT_EQ(order->MemZakaz.recordCount(), 1);
    EXPECT_EQ(order->MemZakaz.value(0, u"ID_IN_PRICE_LIST").asInt64(), 11);
}

// Two workplaces reconcile the same order after an update at the same moment: the second waits
// for the line the first holds and, once the first has committed, takes the line as it was left
// (relinked, removed, or still to be relinked) without giving up or running its pass again.
TEST_F(OrderLineConflicts, ReconcilingALineAnotherWorkplaceChangesMeanwhileTakesTheLineAsItIsLeft)
{
    struct Case {
        const char* what;
        const char* otherWorkplace;
        std::int64_t linkedAfter;   // 0: the line is gone
    } cases[] = {
        {"relinked by the other workplace", "UPDATE TBL_ZAKAZ_TOVARS SET ID_IN_PRICE_LIST = 11 WHERE ID = :ID", 11},
        {"held and let go unchanged", "UPDATE TBL_ZAKAZ_TOVARS SET COUNT_ZAKAZ = COUNT_ZAKAZ WHERE ID = :ID", 11},
        {"removed by the other workplace", "DELETE FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID", 0},
    };
    addPriceLine(11, 1, 5, 7, "40.00", 80);
    for (const Case& c : cases) {
        exec(QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS"));
        exec(QStringLiteral("UPDATE OR INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, "
                            "BALANCE) VALUES (10, 1, 5, 7, 40.00, 50) MATCHING (ID)"));
        TOrderLines lines(*dm, *order);
        lines.Store(offer(), 1, 3, false);
        const std::int64_t id = count(QStringLiteral("SELECT ID FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 10"));
        // The update replaced row 10 by row 11 (same goods, producer and price).
        exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE ID = 10"));
        lost.shown.clear();

        loadWhileTheOtherWorkplaceHolds(c.otherWorkplace, id, c.what);

        const auto linked = value(QStringLiteral("SELECT ID_IN_PRICE_LIST FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"),
                                  {{QStringLiteral("ID"), id}});
        EXPECT_EQ(linked.isNull() ? 0 : linked.asInt64(), c.linkedAfter) << c.what;
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS")), c.linkedAfter ? 1 : 0) << c.what;
        // This workplace's order is the order as it is now, and it reports no line lost by it.
        ASSERT_EQ(order->MemZakaz.recordCount(), c.linkedAfter ? 1 : 0) << c.what;
        if (c.linkedAfter)
            EXPECT_EQ(order->MemZakaz.value(0, u"ID_IN_PRICE_LIST").asInt64(), 11) << c.what;
        EXPECT_TRUE(lost.shown.empty()) << c.what;
        holder.reset();
    }
}

// A quantity typed on an offer the reloaded lists no longer have (no row of the same goods,
// producer and price) is refused before anything is written: a write undone at the end waits on a
// server busy writing out the rebuild with every other writing transaction. A live offer's
// quantity still writes its line.
TEST_F(OrderLineConflicts, AQuantityForAnOfferTheListsNoLongerHaveIsRefusedBeforeAnythingIsWritten)
{
    exec(QStringLiteral("CREATE SEQUENCE TEST_ORDER_WRITES"));
    for (const char* table : {"TBL_ZAKAZ_TOVARS", "TBL_LAST_ZAKAZES"})
        exec(QStringLiteral("CREATE TRIGGER TEST_COUNT_%1 FOR %1 BEFORE INSERT OR UPDATE OR DELETE AS\n"
                            "DECLARE N BIGINT;\n"
                            "BEGIN\n"
                            "  N = GEN_ID(TEST_ORDER_WRITES, 1);\n"
                            "END")
                 .arg(QLatin1String(table)));
    const auto writes = [&] { return count(QStringLiteral("SELECT GEN_ID(TEST_ORDER_WRITES, 0) FROM RDB$DATABASE")); };
    TOrderLines lines(*dm, *order);
    // The row went away with the reload and the list has the goods only at another price.
    exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE ID = 10"));
    addPriceLine(12, 1, 5, 7, "45.00", 80);
    const std::int64_t before = writes();
    try {
        lines.Store(offer(), 1, 3, false);
        ADD_FAILURE() << "not refused";
    } catch (const OfferGoneError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), OfferGoneText());
    }
    EXPECT_EQ(writes(), before);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS")), 0);

    // The same offer back in the list: stored.
    addPriceLine(10, 1, 5, 7, "40.00", 50);
    EXPECT_NO_THROW(lines.Store(offer(), 1, 3, false));
    EXPECT_GT(writes(), before);
    EXPECT_EQ(currentQuantities(), QList<std::int64_t>{3});
}

// A line that lost its offer is shown by every workplace that reconciles while it is stored, and
// each removes it after its window: a workplace meeting another one's removal (or the other
// clerk's choice of an offer for the line) waits for it and takes the line as it was left; it
// never gives up with "busy" nor removes a line put on a live offer.
TEST_F(OrderLineConflicts, RemovingALostLineAnotherWorkplaceRemovesOrPutsOnAnOfferMeanwhileTakesItAsLeft)
{
    struct Case {
        const char* what;
        const char* otherWorkplace;
        std::int64_t linkedAfter;   // 0: the line is gone
    } cases[] = {
        {"removed by the other workplace after its window", "DELETE FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID", 0},
        {"put on an offer by the other clerk", "UPDATE TBL_ZAKAZ_TOVARS SET ID_IN_PRICE_LIST = 12 WHERE ID = :ID", 12},
        {"held and let go unchanged", "UPDATE TBL_ZAKAZ_TOVARS SET COUNT_ZAKAZ = COUNT_ZAKAZ WHERE ID = :ID", 0},
    };
    // Another offer of the goods at another price: no replacement for the line.
    addPriceLine(12, 1, 5, 7, "45.00", 80);
    for (const Case& c : cases) {
        exec(QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS"));
        exec(QStringLiteral("UPDATE OR INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, "
                            "BALANCE) VALUES (10, 1, 5, 7, 40.00, 50) MATCHING (ID)"));
        TOrderLines lines(*dm, *order);
        lines.Store(offer(), 1, 3, false);
        const std::int64_t id = count(QStringLiteral("SELECT ID FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 10"));
        exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE ID = 10"));
        lost.shown.clear();

        loadWhileTheOtherWorkplaceHolds(c.otherWorkplace, id, c.what);

        // This clerk was shown the line.
        ASSERT_EQ(lost.shown.size(), 1u) << c.what;
        ASSERT_EQ(lost.shown.front().size(), 1u) << c.what;
        EXPECT_EQ(lost.shown.front().front().ID, id) << c.what;
        EXPECT_EQ(lost.shown.front().front().COUNT_ZAKAZ, 3) << c.what;
        const auto linked = value(QStringLiteral("SELECT ID_IN_PRICE_LIST FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"),
                                  {{QStringLiteral("ID"), id}});
        EXPECT_EQ(linked.isNull() ? 0 : linked.asInt64(), c.linkedAfter) << c.what;
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS")), c.linkedAfter ? 1 : 0) << c.what;
        EXPECT_EQ(order->MemZakaz.recordCount(), c.linkedAfter ? 1 : 0) << c.what;
        holder.reset();
    }
}

}  // namespace
