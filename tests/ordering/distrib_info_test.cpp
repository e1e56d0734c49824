// The price-list status window: which distributors were loaded today, which have a newer list
// on the server, and a refresh that keeps going when the server cannot be reached.
#include "ordering_windows_fixture.h"

#include "kit/ui/prompt.h"
#include "ordering/frmDistribInfo.h"

#include <QLabel>

namespace {

class DistribInfoTest : public ordtest::OrderingTest {
protected:
    void SetUp() override
    {
        OrderingTest::SetUp();
        // D1 loaded today, D2 two days ago, D3 without positions (not listed).
        exec(QStringLiteral("UPDATE TBL_DISTRIBS SET COUNT_POSITION_IN_PRICE = 10, LAST_PRICE_LIST = 'p' || DISTRIB_CODE || '_1.zip', "
                            "LAST_PRICE_DATATIME = CURRENT_TIMESTAMP WHERE ID = 1"));
        exec(QStringLiteral("UPDATE TBL_DISTRIBS SET COUNT_POSITION_IN_PRICE = 20, LAST_PRICE_LIST = 'p' || DISTRIB_CODE || '_1.zip', "
                            "LAST_PRICE_DATATIME = CURRENT_TIMESTAMP - 2 WHERE ID = 2"));
        exec(QStringLiteral("UPDATE TBL_DISTRIBS SET COUNT_POSITION_IN_PRICE = NULL WHERE ID = 3"));
        dm->Tr->commitRetaining();
    }

    std::unique_ptr<TfrmDistribInfo> window()
    {
        DistribInfoServices s;
        s.dm = dm.get();
        s.prices = prices.get();
        s.fetchConfig = [this]() -> std::optional<QStringList> {
            ++fetches;
            if (failure)
                throw std::runtime_error("Превышено время ожидания ответа сервера");
            return reply;
        };
        s.openPriceList = [this](int id) { opened << id; };
        return std::make_unique<TfrmDistribInfo>(std::move(s));
    }

    // Rows by name: Здравторг (D2), Фармкомплект (D1).
    std::vector<bool> newer(const TfrmDistribInfo& w)
    {
        std::vector<bool> out;
        for (int r = 0; r < w.rows()->rowCount(); ++r)
            out.push_back(w.isNewerOnServer(r));
        return out;
    }

    std::optional<QStringList> reply;
    bool failure = false;
    int fetches = 0;
    QList<int> opened;
};

TEST_F(DistribInfoTest, ListsDistributorsWithPositionsAndFlagsNewerAndMissingOnes)
{
    // D1 has the same list on the server; D2 is missing from the configuration.
    reply = QStringList{QStringLiteral("pD1=pD1_1.zip"), QStringLiteral("pD3=pD3_9.zip")};
    auto w = window();
    w->show();
    ASSERT_EQ(w->rows()->rowCount(), 2);
    EXPECT_EQ(w->grid()->displayText(0, 1), QStringLiteral("Здравторг"));
    EXPECT_FALSE(w->isFresh(0));
    EXPECT_TRUE(w->isFresh(1));
    EXPECT_EQ(newer(*w), (std::vector<bool>{true, false}));
    EXPECT_TRUE(w->flagRaised());
    EXPECT_TRUE(w->refreshTimer()->isActive());
    EXPECT_EQ(w->refreshTimer()->interval(), TfrmDistribInfo::RefreshIntervalMs);

    // A newer list of D1 on the server; the current row stays on D1 through the refresh.
    reply = QStringList{QStringLiteral("pD1=pD1_2.zip"), QStringLiteral("pD2=pD2_1.zip")};
    w->grid()->setCurrentIndex(w->grid()->model()->index(1, 1));
    w->refresh();
    EXPECT_EQ(newer(*w), (std::vector<bool>{false, true}));
    EXPECT_EQ(w->grid()->currentModelRow(), 1);
    w->openCurrentPriceList();
    EXPECT_EQ(opened, QList<int>{1});
    w->hide();
    EXPECT_FALSE(w->refreshTimer()->isActive());
}

// A server that cannot be reached leaves the configuration empty: every listed distributor is
// flagged and the flag with its text shows; a time-out also brings the transport's message. The
// timer runs on either way and a later answer puts the flags right.
TEST_F(DistribInfoTest, UnreachableServerFlagsEveryDistributorWhileTheTimerRunsOn)
{
    kit::ui::ScriptedPrompt prompt(true);
    reply = std::nullopt;
    auto w = window();
    w->show();
    EXPECT_EQ(newer(*w), (std::vector<bool>{true, true}));
    EXPECT_TRUE(w->flagRaised());
    EXPECT_TRUE(w->refreshTimer()->isActive());
    EXPECT_TRUE(prompt.log().empty());

    // Read once, then the server is gone again: the list read before no longer counts.
    reply = QStringList{QStringLiteral("pD1=pD1_1.zip"), QStringLiteral("pD2=pD2_1.zip")};
    w->refresh();
    EXPECT_EQ(newer(*w), (std::vector<bool>{false, false}));
    reply = std::nullopt;
    w->refreshAction()->trigger();
    EXPECT_EQ(newer(*w), (std::vector<bool>{true, true}));
    EXPECT_TRUE(prompt.log().empty());

    // A time-out: the transport's message reaches the user, the timer is started again.
    reply = QStringList{QStringLiteral("pD1=pD1_1.zip"), QStringLiteral("pD2=pD2_1.zip")};
    w->refresh();
    failure = true;
    w->refreshAction()->trigger();
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log().back().text, QStringLiteral("Превышено время ожидания ответа сервера"));
    EXPECT_TRUE(w->refreshTimer()->isActive());
    EXPECT_EQ(newer(*w), (std::vector<bool>{true, true}));
    // The timer's own event refreshes.
    failure = false;
    const int before = fetches;
    w->refreshTimer()->start(0);
    for (int i = 0; i < 100 && fetches == before; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(fetches, before + 1);
    EXPECT_EQ(newer(*w), (std::vector<bool>{false, false}));
    EXPECT_EQ(w->refreshTimer()->interval(), TfrmDistribInfo::RefreshIntervalMs);
    w->hide();
}

} // namespace
