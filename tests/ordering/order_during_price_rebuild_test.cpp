// Two workplaces on one database: one reloads the price lists and rebuilds the consolidated rows
// while the clerk of the other types quantities into the price-list window it opened before.
// Every stored quantity ends on a live price row, once per offer and point, and the other
// workplace's window takes in the new list and shows what was stored.
#include "ordering_windows_fixture.h"

#include "ordering/UnitFormPriceList.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>

#include <set>

namespace {

class OrderDuringPriceRebuild : public ordtest::OrderingTest {
protected:
    // The other workplace: its own attachment, current order, price module and order lines.
    struct Workplace {
        explicit Workplace(OrderDuringPriceRebuild& t) : dm(t.cmd, t.dir.path())
        {
            dm.connect();
            dm.ComputerName = QStringLiteral("PC-2");
            dm.InstallationKey = 78;
            order = std::make_unique<TCurrentOrder>(dm);
            order->setLostLinesView(&lost);
            order->LoadOrder(0, true);
            prices = std::make_unique<TDataPrices>(dm, *order, ProgressSink{});
            prices->LoadLastPriceLists();
            prices->RebuildNameIndex();
            lines = std::make_unique<TOrderLines>(dm, *order, prices.get());
            services.dm = &dm;
            services.prices = prices.get();
            services.lines = lines.get();
        }
        ~Workplace()
        {
            lines.reset();
            prices.reset();
            order.reset();
        }
        TDM dm;
        dmtest::RecordedLostLines lost;
        std::unique_ptr<TCurrentOrder> order;
        std::unique_ptr<TDataPrices> prices;
        std::unique_ptr<TOrderLines> lines;
        OrderingServices services;
    };

    static void search(TFormPriceList& w, const QString& text)
    {
        w.searchBox()->setText(text);
        w.TimerDelayTimer();
    }
    static int rowOf(TFormPriceList& w, std::int64_t id)
    {
        for (int r = 0; r < w.rows()->rowCount(); ++r)
            if (w.rows()->value(r, u"ID").asInt64() == id)
                return r;
        return -1;
    }
    static std::set<std::int64_t> ids(TFormPriceList& w)
    {
        std::set<std::int64_t> out;
        for (int r = 0; r < w.rows()->rowCount(); ++r)
            out.insert(w.rows()->value(r, u"ID").asInt64());
        return out;
    }
    // Current-order lines whose price line is not a consolidated row.
    std::int64_t danglingLines()
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS Z WHERE Z.ZAKAZ_ID = 0 AND NOT EXISTS "
                                    "(SELECT 1 FROM TBL_PRICE_CROSS C WHERE C.ID = Z.ID_IN_PRICE_LIST)"));
    }
    // What the reload of the lists commits before the rows are rebuilt: each distributor's rows
    // replaced by rows with new ids.
    void importNewList(const std::vector<ordtest::OfferSpec>& rows)
    {
        exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS"));
        for (const ordtest::OfferSpec& o : rows)
            offer(o);
        dm->Tr->commitRetaining();
    }
};

ordtest::OfferSpec row(std::int64_t id, int tradeId, const char* name, const char* price)
{
    return {.id = id, .distrib = 1, .tradeId = tradeId, .tradeName = QString::fromUtf8(name), .price = price, .inCross = false};
}

TEST_F(OrderDuringPriceRebuild, QuantitiesTypedDuringTheRebuildLandOnceOnLiveRowsAndTheWindowFollowsTheNewList)
{
    std::vector<ordtest::OfferSpec> before = {row(10, 1, "Ибупрофен таб.", "40.00"), row(11, 2, "Ибуклин таб.", "55.00"),
                                              row(12, 3, "Ибуфен сусп.", "30.00")};
    importNewList(before);
    prices->MakePriceCross();
    prices->FinishNameIndexRead();

    Workplace b(*this);
    b.prices->FollowPriceChanges();
    TFormPriceList window(b.services, 50, 0);
    search(window, QStringLiteral("ибу"));
    ASSERT_EQ(ids(window), (std::set<std::int64_t>{10, 11, 12}));

    // The new list: the same two offers at the same prices under new ids, the third at a new
    // price (no replacement for a line ordered at the old one), and enough other rows for the
    // rebuild to report its progress while it runs.
    std::vector<ordtest::OfferSpec> after = {row(20, 1, "Ибупрофен таб.", "40.00"), row(21, 2, "Ибуклин таб.", "55.00"),
                                             row(22, 3, "Ибуфен сусп.", "31.00")};
    for (int i = 0; i < 320; ++i)
        after.push_back(row(1000 + i, 4, "Цитрамон таб.", "12.00"));
    importNewList(after);

    // While the rows are rebuilt (not committed yet), the other clerk types into the window
    // opened before: the rows it shows are the old ones.
    std::vector<QString> refusals;
    bool typed = false;
    ProgressSink sink;
    sink.progressBar = [&](int position, int) {
        if (typed || position == 0)
            return;
        typed = true;
        EXPECT_TRUE(window.storeCell(rowOf(window, 10), 1, QStringLiteral("1")));
        EXPECT_TRUE(window.storeCell(rowOf(window, 11), 1, QStringLiteral("1")));
        try {
            window.storeCell(rowOf(window, 12), 1, QStringLiteral("1"));
            ADD_FAILURE() << "a quantity for an offer gone without a replacement was stored";
        } catch (const std::exception& e) {
            refusals.push_back(QString::fromUtf8(e.what()));
        }
    };
    TDataPrices rebuilding(*dm, *order, sink);
    rebuilding.MakePriceCross();
    ASSERT_TRUE(typed);
    EXPECT_EQ(refusals.size(), 1u);
    for (const QString& text : refusals)
        EXPECT_TRUE(text.startsWith(QStringLiteral("Количество не сохранено"))) << text.toStdString();

    // Right after the rebuild, before the window took the new list in, the clerk types again
    // on the row of the first offer and stays there (not the first row of the window).
    ASSERT_GE(rowOf(window, 10), 0);
    EXPECT_TRUE(window.storeCell(rowOf(window, 10), 1, QStringLiteral("2")));
    window.grid()->setCurrentIndex(window.grid()->model()->index(window.grid()->viewRow(rowOf(window, 10)), 0));
    ASSERT_NE(window.grid()->viewRow(rowOf(window, 10)), 0);
    // 0 on the old row of the second offer removes the line typed there during the rebuild.
    EXPECT_TRUE(window.storeCell(rowOf(window, 11), 1, QStringLiteral("0")));

    using L = std::map<std::pair<std::int64_t, int>, int>;
    EXPECT_EQ(orderLines(), (L{{{20, 1}, 2}}));
    EXPECT_EQ(danglingLines(), 0);
    EXPECT_TRUE(b.lost.shown.empty());
    EXPECT_TRUE(lost.shown.empty());

    // The rebuild's event reaches the other workplace: its window takes in the new list, also
    // after storing lines meanwhile, and shows the stored quantities on the new rows.
    const std::int64_t version = rebuilding.NameIndex().version();
    QDeadlineTimer guard(60000);
    while ((b.prices->NameIndex().version() != version || b.prices->NameIndexReading()) && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(b.prices->NameIndex().version(), version);
    QCoreApplication::processEvents();   // what the taking in posted
    EXPECT_EQ(ids(window), (std::set<std::int64_t>{20, 21, 22}));
    // The clerk is still on the first offer: the next quantity typed goes there.
    const int current = window.grid()->currentModelRow();
    ASSERT_GE(current, 0);
    EXPECT_EQ(window.rows()->value(current, u"ID").asInt64(), 20);
    // The clerk searches the same text again.
    search(window, QStringLiteral("ибу"));
    EXPECT_EQ(ids(window), (std::set<std::int64_t>{20, 21, 22}));
    EXPECT_EQ(b.lines->Quantity(20, 1), 2);
    EXPECT_FALSE(b.lines->Quantity(21, 1).has_value());
    EXPECT_FALSE(b.lines->Quantity(22, 1).has_value());
    EXPECT_EQ(b.order->MemZakaz.recordCount(), 1);
}

// The workplace that runs the update itself: its window opened before takes the new list in
// once the rebuild is committed, and shows the quantities ordered before on the new rows (the
// order's lines were relinked to them); a new search of the same text finds them too.
TEST_F(OrderDuringPriceRebuild, TheUpdatingWorkplacesOwnWindowTakesTheNewListInAndShowsTheOrderedQuantities)
{
    importNewList({row(10, 1, "Ибупрофен таб.", "40.00"), row(11, 2, "Ибуклин таб.", "55.00")});
    prices->MakePriceCross();
    prices->FinishNameIndexRead();
    TFormPriceList window(services, 50, 0);
    search(window, QStringLiteral("ибу"));
    ASSERT_EQ(ids(window), (std::set<std::int64_t>{10, 11}));
    ASSERT_TRUE(window.storeCell(rowOf(window, 10), 1, QStringLiteral("3")));

    importNewList({row(20, 1, "Ибупрофен таб.", "40.00"), row(21, 2, "Ибуклин таб.", "55.00")});
    prices->MakePriceCross();
    QCoreApplication::processEvents();   // what the rebuild posted
    EXPECT_EQ(ids(window), (std::set<std::int64_t>{20, 21}));
    ASSERT_GE(rowOf(window, 20), 0);
    EXPECT_EQ(window.grid()->displayText(window.grid()->viewRow(rowOf(window, 20)), window.pointColumn(1)),
              QStringLiteral("3"));
    search(window, QStringLiteral("ибу"));
    EXPECT_EQ(window.grid()->displayText(window.grid()->viewRow(rowOf(window, 20)), window.pointColumn(1)),
              QStringLiteral("3"));
    EXPECT_TRUE(lost.shown.empty());
}

}  // namespace
