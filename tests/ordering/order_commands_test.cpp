// The main window's commands on the whole current order: clearing (all, duplicates, by
// distributor), sending and saving through the script.
#include "ordering_fixture.h"

#include "ordering/OrderCommands.h"

using namespace ordertest;
using ordering::ClearOrderMode;

// Runs each whole-order command against the test database, then checks two results: the ZAKAZ_ID
// left on the order lines and the callbacks that fired. hooks() hands the command callbacks that
// count into the fixture, and states() reads the lines back afterwards. ZAKAZ_ID carries the
// outcome: 0 is the current order, -1 a duplicate kept after clearing, -2 a line kept after the
// other clearing modes, and a positive number a sent order. Counters add up within one test, so
// expected counts cover all commands run so far in it.
class OrderCommands : public OrderingTest {
protected:
    // The callbacks capture the fixture, so a returned set stays tied to it, and windowAnswer is
    // read when the window is shown, not when the set is built. A test may therefore change the
    // answer between commands. sendToOffice is not set here; the office case adds its own.
    ordering::OrderCommandHooks hooks()
    {
        ordering::OrderCommandHooks h;
        h.reloadOrder = [this] { ++reloads; };
        h.showSendWindow = [this] {
            ++windows;
            return windowAnswer;
        };
        h.openCurrentOrder = [this](int id) { opened << id; };
        return h;
    }

    // Maps every stored line's ID to its ZAKAZ_ID. A deleted line has no entry at all, so
    // comparing the whole map tells a line kept as cleared from one that was removed.
    std::map<std::int64_t, std::int64_t> states()
    {
        std::map<std::int64_t, std::int64_t> result;
        // Commits pending work but keeps the transaction open for the query that follows.
        dm->Tr->commitRetaining();
        auto ds = dm->OpenQuery(QStringLiteral("SELECT ID, ZAKAZ_ID FROM TBL_ZAKAZ_TOVARS ORDER BY ID"));
        while (ds->next())
            result[ds->field(0).asInt64()] = ds->field(1).asInt64();
        return result;
    }

    int reloads = 0;
    int windows = 0;
    int windowAnswer = 0;
    QList<int> opened;
};

TEST_F(OrderCommands, DuplicatesKeepTheSmallestIdAndQuantityMakesADifference)
{
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        // Both passes share one database, so the lines left by the first must go before the second
        // builds its set.
        exec(QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS"));
        // Three identical lines (same price row 500), one differing only in quantity, one
        // identical line already sent.
        const auto a = addLine(10, 1, QStringLiteral("Аспирин"), QStringLiteral("Байер"), 2, QStringLiteral("10.00"), 500);
        exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, "
                            "COUNT_ZAKAZ, PRICE_ZAKAZ, ID_IN_PRICE_LIST) "
                            "SELECT ID + 1, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, PRICE_ZAKAZ, "
                            "ID_IN_PRICE_LIST FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"),
             {{QStringLiteral("ID"), kit::fb::Value(static_cast<long long>(a))}});
        exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, "
                            "COUNT_ZAKAZ, PRICE_ZAKAZ, ID_IN_PRICE_LIST) "
                            "SELECT ID + 2, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, PRICE_ZAKAZ, "
                            "ID_IN_PRICE_LIST FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"),
             {{QStringLiteral("ID"), kit::fb::Value(static_cast<long long>(a))}});
        // The quantity becomes 3 instead of 2, which is enough to make this line no duplicate of
        // the others.
        exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, "
                            "COUNT_ZAKAZ, PRICE_ZAKAZ, ID_IN_PRICE_LIST) "
                            "SELECT ID + 3, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ + 1, "
                            "PRICE_ZAKAZ, ID_IN_PRICE_LIST FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"),
             {{QStringLiteral("ID"), kit::fb::Value(static_cast<long long>(a))}});
        exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, "
                            "COUNT_ZAKAZ, PRICE_ZAKAZ, ID_IN_PRICE_LIST) "
                            "SELECT ID + 4, 77, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, PRICE_ZAKAZ, "
                            "ID_IN_PRICE_LIST FROM TBL_ZAKAZ_TOVARS WHERE ID = :ID"),
             {{QStringLiteral("ID"), kit::fb::Value(static_cast<long long>(a))}});
        // The copies took ids up to a + 4 without going through addLine, so lastId is moved along
        // by hand.
        lastId = a + 4;

        ordering::ClearCurrentOrder(*dm, ClearOrderMode::Duplicates, keep, {}, hooks());
        // Of the equal lines a, a + 1 and a + 2 the smallest id stays in the order; a + 3 differs
        // in quantity and a + 4 belongs to order 77, so both are untouched. The two surplus lines
        // turn to -1 when kept and vanish from the map when not.
        std::map<std::int64_t, std::int64_t> expected = {{a, 0}, {a + 3, 0}, {a + 4, 77}};
        if (keep) {
            expected[a + 1] = -1;
            expected[a + 2] = -1;
        }
        EXPECT_EQ(states(), expected);
    }
    EXPECT_EQ(reloads, 2);
}

TEST_F(OrderCommands, WholeOrderIsAlwaysKeptAsCleared)
{
    const auto a = addLine(10, 1, QStringLiteral("Аспирин"), QStringLiteral("Байер"), 2, QStringLiteral("10.00"));
    const auto b = addLine(20, 2, QStringLiteral("Бинт"), QStringLiteral("Ком"), 1, QStringLiteral("3.00"));
    // A nonzero number is stored first so that the reset to "0" can be seen.
    dm->SaveParam(QStringLiteral("Orders"), QStringLiteral("CurrOrderID"), QStringLiteral("15"));
    // Passes false for keeping, yet both lines must survive with -2: this mode does not follow the
    // flag.
    ordering::ClearCurrentOrder(*dm, ClearOrderMode::Whole, false, {}, hooks());
    EXPECT_EQ(states(), (std::map<std::int64_t, std::int64_t>{{a, -2}, {b, -2}}));
    EXPECT_EQ(dm->GetParam(QStringLiteral("Orders"), QStringLiteral("CurrOrderID"), QString()), QStringLiteral("0"));
    EXPECT_TRUE(dm->OrderSum.isZero());
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(ordering::CanSaveCurrentOrder(*dm));
}

TEST_F(OrderCommands, DistributorCodesAreBoundValues)
{
    // The doubled quote is SQL escaping, so the stored code is D'20. A code with an apostrophe
    // would break a statement that pasted it in as text.
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET DISTRIB_CODE = 'D''20' WHERE ID = 20"));
    const auto a = addLine(10, 1, QStringLiteral("Аспирин"), QStringLiteral("Байер"), 2, QStringLiteral("10.00"));
    const auto b = addLine(20, 1, QStringLiteral("Бинт"), QStringLiteral("Ком"), 1, QStringLiteral("3.00"));
    const auto c = addLine(30, 1, QStringLiteral("Вата"), QStringLiteral("Ком"), 1, QStringLiteral("3.00"));

    ordering::ClearCurrentOrder(*dm, ClearOrderMode::Distributors, true, {}, hooks());
    EXPECT_EQ(states(), (std::map<std::int64_t, std::int64_t>{{a, 0}, {b, 0}, {c, 0}}));
    EXPECT_EQ(reloads, 1);  // nothing ticked still reloads

    // If the second code were pasted into the SQL it could widen the condition to other lines. As
    // a bound value it matches no distributor, so only b changes and a and c stay at 0.
    ordering::ClearCurrentOrder(*dm, ClearOrderMode::Distributors, true,
                                {QStringLiteral("D'20"), QStringLiteral("'or 1=1")}, hooks());
    EXPECT_EQ(states(), (std::map<std::int64_t, std::int64_t>{{a, 0}, {b, -2}, {c, 0}}));

    // Without keeping, a and c are deleted outright, while b stays at -2 from the previous
    // command.
    ordering::ClearCurrentOrder(*dm, ClearOrderMode::Distributors, false, {QStringLiteral("D30"), QStringLiteral("D10")},
                                hooks());
    EXPECT_EQ(states(), (std::map<std::int64_t, std::int64_t>{{b, -2}}));
}

TEST_F(OrderCommands, SendingOpensTheWindowAndFollowsTheChosenDistributor)
{
    // Answer 0 means no order is to be opened, so opened receives only the 10; the order is
    // reloaded after both answers.
    for (const int answer : {0, 10}) {
        windowAnswer = answer;
        ordering::SendCurrentOrder(*dm, *settings, hooks());
    }
    EXPECT_EQ(windows, 2);
    EXPECT_EQ(reloads, 2);
    EXPECT_EQ(opened, QList<int>{10});

    // Ordering through the office sends the order there and does nothing else; a refused post
    // reaches the caller.
    settings->setCheck(settings::Params, QStringLiteral("OrderToDistr"), false);
    int officeSends = 0;
    auto office = hooks();
    office.sendToOffice = [&officeSends] { ++officeSends; };
    ordering::SendCurrentOrder(*dm, *settings, office);
    office.sendToOffice = [] { throw std::runtime_error("refused"); };
    // The exception must pass through SendCurrentOrder unchanged. The replaced callback no longer
    // counts, so officeSends stays at 1, and the window, reload and open records keep their
    // earlier values.
    EXPECT_THROW(ordering::SendCurrentOrder(*dm, *settings, office), std::runtime_error);
    EXPECT_EQ(officeSends, 1);
    EXPECT_EQ(windows, 2);
    EXPECT_EQ(reloads, 2);
    EXPECT_EQ(opened, QList<int>{10});
}

TEST_F(OrderCommands, TotalFollowsTheLinesTheSendingWindowSent)
{
    const auto a = addLine(10, 1, QStringLiteral("Аспирин"), QStringLiteral("Байер"), 2, QStringLiteral("10.00"));
    addLine(20, 1, QStringLiteral("Бинт"), QStringLiteral("Ком"), 1, QStringLiteral("3.00"));
    // Gives OrderSum its starting value, 2 × 10.00 + 1 × 3.00 = 23.00, so that a total left stale
    // after sending would show.
    dm->SumZakaz();
    ASSERT_EQ(dm->OrderSum.toString(QLatin1Char('.'), 2), QStringLiteral("23.00"));
    ordering::OrderCommandHooks h = hooks();
    h.showSendWindow = [&] {
        // The window registered the first distributor's part as order 5001.
        exec(QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET ZAKAZ_ID = 5001 WHERE ID = :ID"),
             {{QStringLiteral("ID"), kit::fb::Value(static_cast<long long>(a))}});
        return 0;
    };
    ordering::SendCurrentOrder(*dm, *settings, h);
    // The first line now belongs to order 5001, so 20.00 drops out and only the second line's 3.00
    // remains.
    EXPECT_EQ(dm->OrderSum.toString(QLatin1Char('.'), 2), QStringLiteral("3.00"));
}

TEST_F(OrderCommands, SavingCallsTheScriptHookWithTheCurrentOrder)
{
    struct Hooks : ordering::IScriptHooks {
        QList<int> calls;
        void OnSaveOrder(int orderId) override { calls << orderId; }
    } script;
    // With no lines there is nothing to save; a single line is enough to turn the answer to true.
    EXPECT_FALSE(ordering::CanSaveCurrentOrder(*dm));
    addLine(10, 1, QStringLiteral("Аспирин"), QStringLiteral("Байер"), 2, QStringLiteral("10.00"));
    EXPECT_TRUE(ordering::CanSaveCurrentOrder(*dm));
    ordering::SaveCurrentOrderAs(script);
    // The script receives 0, the id under which the current order's lines are stored.
    EXPECT_EQ(script.calls, QList<int>{0});
}
