// The current order window, the re-selection dialog, the lost-lines window and the clear
// dialog on a database.
#include "test_paths.h"
#include <optional>
#include "ordering_windows_fixture.h"

#include "core/DMServices.h"
#include "core/ProgramSettings.h"
#include "core/ReportServices.h"
#include "exchange/Utils.h"
#include "kit/report/preview.h"
#include "kit/zip/zip_archive.h"
#include "ordering/PriceSearch.h"
#include "ordering/UDataPrices.h"
#include "kit/ui/prompt.h"
#include "ordering/UOrderReSelect.h"
#include "ordering/UPriceListGroup.h"

#include <QLocale>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>

namespace {

using L = std::map<std::pair<std::int64_t, int>, int>;

class OrderWindowTest : public ordtest::OrderingTest {
protected:
    void SetUp() override
    {
        OrderingTest::SetUp();
        offer({.id = 41, .distrib = 1, .tradeId = 9, .tradeName = QStringLiteral("Но-шпа таб."), .price = "30.00", .balance = 10,
               .minZakaz = 10});
        offer({.id = 42, .distrib = 2, .tradeId = 9, .tradeName = QStringLiteral("Но-шпа таб."), .price = "20.00", .ratio = 2});
        offer({.id = 43, .distrib = 3, .tradeId = 9, .tradeName = QStringLiteral("Но-шпа таб."), .price = "25.00"});
        offer({.id = 44, .distrib = 1, .tradeId = 6, .tradeName = QStringLiteral("Анальгин"), .price = "5.00"});
    }
    // Two lines whose offers vanished (999, 998) and have no replacement at their distributor:
    // 6 of goods 9 for point 2, 2 of goods 6 for point 1.
    void addLostLines()
    {
        exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, "
                            "PRICE_ZAKAZ, ID_IN_PRICE_LIST, DISTRIB_CODE, TRADE_NAME, FABR_NAME) VALUES "
                            "(901, 0, 1, 9, 2, 2, 6, 31.00, 999, 'D1', 'Но-шпа таб.', 'Другая фабрика')"));
        exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, "
                            "PRICE_ZAKAZ, ID_IN_PRICE_LIST, DISTRIB_CODE, TRADE_NAME, FABR_NAME) VALUES "
                            "(902, 0, 1, 6, 2, 1, 2, 6.00, 998, 'D1', 'Анальгин', 'Другая фабрика')"));
    }
    OrderOffer offerOf(std::int64_t id, int distrib, int trade, const char* price)
    {
        OrderOffer o;
        o.id = id;
        o.distribId = distrib;
        o.tradeNameId = trade;
        o.fabrNameId = 1;
        o.price = *kit::Decimal::tryParse(QString::fromLatin1(price));
        o.tradeName = QStringLiteral("Товар");
        return o;
    }
    // The price index of the stored lists: (price line, kopecks), ascending ids.
    void indexPrices(int distrib, const std::vector<PriceIndexRecord>& records)
    {
        exec(QStringLiteral("UPDATE TBL_DISTRIBS SET LAST_PRICE_LIST = 'p', PRICE_DATA = :B WHERE ID = :D"),
             {{QStringLiteral("B"), kit::zip::buildSingle(PriceIndexEntryName, EncodePriceIndex(records))},
              {QStringLiteral("D"), distrib}});
    }
    static int rowOf(TPriceRowsModel* m, std::int64_t id)
    {
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->value(r, u"ID").asInt64() == id)
                return r;
        return -1;
    }
};

TEST_F(OrderWindowTest, TypingFiveZeroAndSevenOverFiveWithStatistics)
{
    lines->Store(offerOf(41, 1, 9, "30.00"), 1, 1, false);
    TfrmPriceListGroup w(services);
    w.TimerDelayTimer();
    ASSERT_EQ(w.rows()->rowCount(), 1);
    EXPECT_TRUE(w.UpdateZakazData(0, 2, QStringLiteral("5")));
    EXPECT_EQ(orderLines(), (L{{{41, 1}, 1}, {{41, 2}, 5}}));
    EXPECT_EQ(w.GetCellZakaz(0, 2), QStringLiteral("5"));
    EXPECT_TRUE(w.UpdateZakazData(0, 2, QStringLiteral("7")));
    EXPECT_EQ(orderLines(), (L{{{41, 1}, 1}, {{41, 2}, 7}}));
    EXPECT_FALSE(w.UpdateZakazData(0, 2, QStringLiteral("семь")));
    EXPECT_EQ(orderLines(), (L{{{41, 1}, 1}, {{41, 2}, 7}}));
    EXPECT_TRUE(w.UpdateZakazData(0, 2, QStringLiteral("0")));
    EXPECT_EQ(orderLines(), (L{{{41, 1}, 1}}));
    EXPECT_EQ(w.GetCellZakaz(0, 2), QString());

    // Esc: the line that the edit began over is still there, with its quantity.
    lines->BeginEdit(41, 1);
    EXPECT_EQ(lines->CancelEdit(), 1);
    EXPECT_EQ(orderLines(), (L{{{41, 1}, 1}}));
    lines->BeginEdit(41, 3);
    EXPECT_EQ(lines->CancelEdit(), std::nullopt);
    EXPECT_EQ(orderLines(), (L{{{41, 1}, 1}}));
}

TEST_F(OrderWindowTest, ComingBackToTheTabShowsLinesAddedMeanwhile)
{
    lines->Store(offerOf(41, 1, 9, "30.00"), 1, 1, false);
    QWidget tab;   // the main window's tab page, which hosts the window as a plain widget
    auto* w = new TfrmPriceListGroup(services);
    w->setParent(&tab, Qt::Widget);
    tab.show();
    w->show();
    QApplication::processEvents();
    ASSERT_EQ(w->rows()->rowCount(), 1);
    // Another tab (an auto-order, a shortage list) adds lines while this one is hidden.
    tab.hide();
    lines->Store(offerOf(42, 2, 9, "20.00"), 1, 4, false);
    lines->Store(offerOf(44, 1, 6, "5.00"), 2, 1, false);
    tab.show();
    QApplication::processEvents();
    EXPECT_EQ(w->rows()->rowCount(), 3);
}

TEST_F(OrderWindowTest, AverageOfALineWithoutCountedOffersIsZero)
{
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET SERVER_ID = NULL"));
    lines->Store(offerOf(44, 1, 6, "5.00"), 1, 2, true);
    EXPECT_EQ(value(QStringLiteral("SELECT AVG_PRICE FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 44")).asDecimal(),
              kit::Decimal::fromScaled(0, 2));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT_IN_PRICE FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 44")).asInt(), 0);
}

TEST_F(OrderWindowTest, HoldOneDistributorSortsAndConditions)
{
    lines->Store(offerOf(41, 1, 9, "30.00"), 1, 3, false);
    lines->Store(offerOf(42, 2, 9, "20.00"), 1, 4, false);
    lines->Store(offerOf(44, 1, 6, "5.00"), 2, 1, false);
    TfrmPriceListGroup w(services);
    w.TimerDelayTimer();
    ASSERT_EQ(w.rows()->rowCount(), 3);
    w.SetSortOrder(QStringLiteral("PRICE"), 1, true);
    EXPECT_EQ(w.rows()->value(0, u"ID").asInt64(), 44);
    EXPECT_EQ(w.rows()->value(2, u"ID").asInt64(), 41);
    w.SetSortOrder(QStringLiteral("ROZN_PRICE"), 2, true);
    EXPECT_EQ(w.rows()->value(0, u"ID").asInt64(), 41);
    w.SetSortOrder(QStringLiteral("TRADE_NAME"), 1, true);
    EXPECT_EQ(w.rows()->value(0, u"ID").asInt64(), 44);   // "Анальгин" before "Но-шпа"
    const int r42 = rowOf(w.rows(), 42);
    EXPECT_EQ(w.rows()->data(w.rows()->index(r42, w.rows()->fieldIndex(u"CONDITIONS")), Qt::DisplayRole).toString(),
              QStringLiteral("ПД"));

    w.setDistribFilter(1);
    w.TimerDelayTimer();
    EXPECT_EQ(w.rows()->rowCount(), 2);
    w.Hold();
    EXPECT_EQ(w.distribFilter(), 0);
    EXPECT_EQ(orderLines(), (L{{{42, 1}, 4}}));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = -1")), 2);
    EXPECT_EQ(w.rows()->rowCount(), 1);
}

TEST_F(OrderWindowTest, ReselectionListsOffersCheapestFirstAndMovesOrMergesTheLine)
{
    lines->Store(offerOf(41, 1, 9, "30.00"), 1, 3, false);
    lines->Store(offerOf(43, 3, 9, "25.00"), 2, 2, false);
    {
        TFormOrderReSelect dlg(services, 1, 41, 9);
        ASSERT_EQ(dlg.offers()->rowCount(), 3);
        EXPECT_EQ(dlg.offers()->value(0, u"ID").asInt64(), 42);
        EXPECT_EQ(dlg.offers()->value(1, u"ID").asInt64(), 43);
        EXPECT_EQ(dlg.offers()->value(2, u"ID").asInt64(), 41);
        EXPECT_EQ(dlg.currentOfferRow(), 2);
        EXPECT_EQ(dlg.grid()->cellStyle(2, 0).background, ColorFromNumber(7913848));
        dlg.Choose(0);
        EXPECT_EQ(dlg.modalResult(), kit::ui::ModalOk);
    }
    EXPECT_EQ(orderLines(), (L{{{42, 1}, 3}, {{43, 2}, 2}}));
    EXPECT_EQ(value(QStringLiteral("SELECT DISTRIB_CODE FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 42")).asString(),
              QStringLiteral("D2"));

    // Moving onto an (offer, point) line that exists merges the quantities.
    lines->Store(offerOf(43, 3, 9, "25.00"), 1, 4, false);
    {
        TFormOrderReSelect dlg(services, 1, 42, 9);
        dlg.Choose(1);   // offer 43
    }
    EXPECT_EQ(orderLines(), (L{{{43, 1}, 7}, {{43, 2}, 2}}));

    // A point without a line of the offer: nothing to move. The user is told why, the order
    // stays as it was and the dialog does not report a move.
    kit::ui::ScriptedPrompt prompts(true);
    TFormOrderReSelect dlg(services, 3, 43, 9);
    dlg.Choose(0);
    EXPECT_EQ(dlg.modalResult(), kit::ui::ModalCancel);
    ASSERT_EQ(prompts.log().size(), 1);
    EXPECT_EQ(prompts.log().first().text, MsgNothingToReselect);
    EXPECT_EQ(orderLines(), (L{{{43, 1}, 7}, {{43, 2}, 2}}));
}

// The offers of a trade name may come from other producers: the moved line names the chosen
// offer's producer and goods, so the distributor and the order copy get what is ordered.
TEST_F(OrderWindowTest, ReselectionOntoAnotherProducersOfferTakesThatProducer)
{
    offer({.id = 45, .distrib = 2, .tradeId = 9, .tradeName = QStringLiteral("Но-шпа таб."), .fabrId = 2,
           .fabrName = QStringLiteral("Южная фабрика"), .price = "28.00"});
    lines->Store(offerOf(41, 1, 9, "30.00"), 1, 3, false);
    {
        TFormOrderReSelect dlg(services, 1, 41, 9);
        int row = -1;
        for (int r = 0; r < dlg.offers()->rowCount(); ++r)
            if (dlg.offers()->value(r, u"ID").asInt64() == 45)
                row = r;
        ASSERT_GE(row, 0);
        dlg.Choose(row);
        EXPECT_EQ(dlg.modalResult(), kit::ui::ModalOk);
    }
    dm->Tr->commitRetaining();
    auto ds = dm->OpenQuery(QStringLiteral("SELECT ID_IN_PRICE_LIST, FABR_ID, FABR_NAME, TOVAR_ID, TRADE_NAME, COUNT_ZAKAZ, "
                                           "PRICE_ZAKAZ, DISTRIB_ID, CODE_DISTRIB FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0"),
                            true);
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asInt64(), 45);
    EXPECT_EQ(ds->field(1).asInt(), 2);
    EXPECT_EQ(ds->field(2).asString().trimmed(), QStringLiteral("Южная фабрика"));
    EXPECT_EQ(ds->field(3).asInt(), 9);
    EXPECT_EQ(ds->field(4).asString().trimmed(), QStringLiteral("Но-шпа таб."));
    EXPECT_EQ(ds->field(5).asInt(), 3);
    EXPECT_EQ(ds->field(6).asDecimal().toString(), QStringLiteral("28.00"));
    EXPECT_EQ(ds->field(7).asInt(), 2);
    EXPECT_EQ(ds->field(8).asString(), QStringLiteral("K45"));
    EXPECT_FALSE(ds->next());
}

// Moving a line onto an (offer, point) line that exists is one step: when the moved line cannot
// be removed, the other line keeps its quantity (before, it had both quantities and the moved
// line stayed too: the quantity was ordered twice).
TEST_F(OrderWindowTest, AMergeThatFailsHalfwayChangesNothing)
{
    lines->Store(offerOf(41, 1, 9, "30.00"), 1, 3, false);
    lines->Store(offerOf(43, 3, 9, "25.00"), 1, 4, false);
    exec(QStringLiteral("CREATE EXCEPTION TEST_NO_DELETE 'no delete'"));
    exec(QStringLiteral("CREATE TRIGGER TEST_KEEP_LINES FOR TBL_ZAKAZ_TOVARS ACTIVE BEFORE DELETE POSITION 50 AS "
                        "BEGIN EXCEPTION TEST_NO_DELETE; END"));
    dm->Tr->commitRetaining();
    kit::ui::ScriptedPrompt prompts(true);
    TFormOrderReSelect dlg(services, 1, 41, 9);
    int row = -1;
    for (int r = 0; r < dlg.offers()->rowCount(); ++r)
        if (dlg.offers()->value(r, u"ID").asInt64() == 43)
            row = r;
    ASSERT_GE(row, 0);
    dlg.Choose(row);
    EXPECT_FALSE(prompts.log().isEmpty());
    EXPECT_EQ(orderLines(), (L{{{41, 1}, 3}, {{43, 1}, 4}}));
}

TEST_F(OrderWindowTest, LostLinesWalkRecreatesEachAtItsPointAndClosesAfterTheLast)
{
    TfrmReloadUnknownPosition lost(services);
    order->setLostLinesView(&lost);
    addLostLines();
    std::vector<int> shownLeft;
    int walked = -1;
    lost.runReselect = [&](TFormOrderReSelect& dlg) {
        shownLeft.push_back(int(lost.lines().size()));
        dlg.Choose(0);   // the cheapest offer
        return dlg.modalResult();
    };
    lost.runModal = [&](TfrmReloadUnknownPosition& w) {
        EXPECT_EQ(w.lines().size(), 2u);
        w.ChooseFromPriceList();
        EXPECT_EQ(w.lines().size(), 1u);
        w.ChooseFromPriceList();
        walked = w.modalResult();
        return walked;
    };
    order->LoadOrder(0, true);
    EXPECT_EQ(shownLeft, (std::vector<int>{2, 1}));
    EXPECT_EQ(walked, kit::ui::ModalOk);
    EXPECT_TRUE(lost.lines().empty());
    // Neither line was lost: each is at the cheapest offer, for its own point.
    EXPECT_EQ(orderLines(), (L{{{42, 2}, 6}, {{44, 1}, 2}}));
}

// A lost line put on an offer already ordered for its point is merged into that line; when
// another workplace removed that line meanwhile, the lost line itself goes on the offer. While
// the window shows the list, the lines are still stored; what the clerk left goes afterwards.
TEST_F(OrderWindowTest, LostLineChosenWhereTheOfferIsOrderedIsMergedOrMovedNeverDropped)
{
    struct Case {
        const char* what;
        bool otherWorkplaceRemovesTheLine;
        L expected;
    };
    const Case cases[] = {
        {"merged into the line ordered there", false, L{{{42, 2}, 10}}},
        {"that line removed meanwhile: the lost quantity alone", true, L{{{42, 2}, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec(QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS"));
        lines->Store(offerOf(42, 2, 9, "20.00"), 2, 4, false);
        TfrmReloadUnknownPosition lost(services);
        order->setLostLinesView(&lost);
        addLostLines();
        lost.runReselect = [&](TFormOrderReSelect& dlg) {
            if (c.otherWorkplaceRemovesTheLine)
                exec(QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 42"));
            dlg.Choose(0);   // the cheapest offer: 42
            return dlg.modalResult();
        };
        int storedWhileShown = -1;
        lost.runModal = [&](TfrmReloadUnknownPosition& w) {
            storedWhileShown = value(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ID IN (901, 902)")).asInt();
            w.ChooseFromPriceList();   // the first line; the second is left
            return kit::ui::ModalCancel;
        };
        order->LoadOrder(0, true);
        EXPECT_EQ(storedWhileShown, 2);
        EXPECT_EQ(orderLines(), c.expected);
        EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST IN (998, 999)")).asInt(), 0);
        order->setLostLinesView(nullptr);
    }
}

// The chooser lists offers read before (an update cut short, another workplace's reload): one
// the lists no longer have is refused in Russian and the lost line stays listed and stored on its
// own offer; one a reload replaced by a row of the same goods and price goes on that row.
TEST_F(OrderWindowTest, ALostLineChosenOnAnOfferGoneMeanwhileIsRefusedOrGoesOnItsReplacement)
{
    struct Case {
        const char* what;
        bool replaced;
    } cases[] = {{"gone, no row of the same price", false}, {"replaced by row 142", true}};
    exec(QStringLiteral("CREATE TABLE TEST_ROW42 (ID BIGINT, DISTRIB_ID INTEGER, TRADE_NAME_ID INTEGER, FABR_NAME_ID INTEGER, "
                        "PRICE NUMERIC(15, 2), BALANCE INTEGER)"));
    exec(QStringLiteral("INSERT INTO TEST_ROW42 SELECT ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE "
                        "FROM TBL_PRICE_LISTS WHERE ID = 42"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec(QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS"));
        exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE ID IN (42, 142)"));
        exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE) "
                            "SELECT ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE FROM TEST_ROW42"));
        TfrmReloadUnknownPosition lost(services);
        order->setLostLinesView(&lost);
        addLostLines();
        kit::ui::ScriptedPrompt prompts(true);
        std::optional<kit::fb::Value> duringOnOffer;
        size_t listedAfter = 0;
        lost.runReselect = [&](TFormOrderReSelect& dlg) {
            // The chooser read its rows; then the row of the cheapest offer went.
            const kit::fb::Value row42 = value(QStringLiteral("SELECT FIRST 1 ID FROM TBL_PRICE_LISTS WHERE ID = 42"));
            EXPECT_FALSE(row42.isNull());
            if (c.replaced)
                exec(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE, "
                                    "CODE_DISTRIB) SELECT 142, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE, "
                                    "'NEW-142' FROM TBL_PRICE_LISTS WHERE ID = 42"));
            exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE ID = 42"));
            dlg.Choose(0);   // the cheapest offer: 42
            return dlg.modalResult();
        };
        lost.runModal = [&](TfrmReloadUnknownPosition& w) {
            w.ChooseFromPriceList();   // the first line
            listedAfter = w.lines().size();
            duringOnOffer = value(QStringLiteral("SELECT ID_IN_PRICE_LIST FROM TBL_ZAKAZ_TOVARS WHERE ID = 901"));
            return kit::ui::ModalCancel;
        };
        order->LoadOrder(0, true);
        ASSERT_TRUE(duringOnOffer.has_value());
        if (c.replaced) {
            EXPECT_EQ(listedAfter, 1u);
            EXPECT_EQ(duringOnOffer->asInt64(), 142);
            EXPECT_EQ(orderLines(), (L{{{142, 2}, 6}}));
            EXPECT_EQ(value(QStringLiteral("SELECT CODE_DISTRIB FROM TBL_ZAKAZ_TOVARS WHERE ID = 901")).asString(),
                      QStringLiteral("NEW-142"));
        } else {
            // Told, and the line is still the window's and the order's while it is shown.
            EXPECT_EQ(listedAfter, 2u);
            EXPECT_EQ(duringOnOffer->asInt64(), 999);
            bool told = false;
            for (const auto& p : prompts.log())
                told = told || p.text == OfferGoneText();
            EXPECT_TRUE(told);
            EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 42")).asInt(), 0);
        }
        order->setLostLinesView(nullptr);
    }
}

TEST_F(OrderWindowTest, ClearDialogListsTheDistributorsOfTheCurrentOrder)
{
    lines->Store(offerOf(41, 1, 9, "30.00"), 1, 3, false);
    lines->Store(offerOf(42, 2, 9, "20.00"), 1, 4, false);
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET CITY_DISTRIB = NULL WHERE ID = 2"));
    TfrmClearCurZakaz dlg(*dm);
    dlg.refill();
    EXPECT_EQ(dlg.DistribList, (QStringList{QStringLiteral("=D2"), QStringLiteral("Фармкомплект (Тверь)=D1")}));
    EXPECT_TRUE(dlg.clearAll());
    EXPECT_EQ(dlg.checkedCodes(), (QStringList{QStringLiteral("D2"), QStringLiteral("D1")}));
    dlg.list()->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(dlg.checkedCodes(), (QStringList{QStringLiteral("D1")}));
}

TEST_F(OrderWindowTest, ScreenshotOfTheCurrentOrder)
{
    lines->Store(offerOf(41, 1, 9, "30.00"), 1, 3, false);   // below the minimum order: red
    lines->Store(offerOf(42, 2, 9, "20.00"), 2, 5, false);   // not a multiple of 2: red
    lines->Store(offerOf(44, 1, 6, "5.00"), 1, 10, false);
    TfrmPriceListGroup w(services);
    w.resize(1700, 500);
    w.show();
    w.TimerDelayTimer();
    QApplication::processEvents();
    ASSERT_EQ(w.rows()->rowCount(), 3);
    const int row = rowOf(w.rows(), 41);
    EXPECT_EQ(w.grid()->cellStyle(w.grid()->viewRow(row), w.pointColumn(1)).background, QColor(Qt::red));
    // A quantity that breaks no rule keeps the row's own colour.
    EXPECT_NE(w.grid()->cellStyle(w.grid()->viewRow(rowOf(w.rows(), 44)), w.pointColumn(1)).background, QColor(Qt::red));
    saveShot(w, QStringLiteral("current_order_window.png"));
}

TEST_F(OrderWindowTest, RetailPriceIsTheIndexPriceWithTheInvoicesVitalDrugMarkup)
{
    // The program's locale (the root sets it): the price is written with its decimal comma, as
    // every other figure of the window.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    struct Restore {
        QLocale locale;
        ~Restore() { QLocale::setDefault(locale); }
    } restore{before};
    indexPrices(1, {{41, 12345}, {42, 2000}, {44, 500}});
    prices->LoadLastPriceLists();
    lines->Store(offerOf(41, 1, 9, "30.00"), 1, 1, false);
    lines->Store(offerOf(42, 2, 9, "20.00"), 1, 1, false);
    lines->Store(offerOf(43, 3, 9, "25.00"), 1, 1, false);   // not in the index
    exec(QStringLiteral("UPDATE TBL_PRICE_LISTS SET NDS_VALUE = IIF(ID = 42, 18, 10)"));
    ProgramSettings settings{SettingsEnvironment{}};
    services.settings = &settings;
    struct Case {
        const char* markup;   // "RoznNac": the vital-drug markup of the invoices' column
        const char* price41;  // index price 123.45; the row's own price 30.00 plays no part
        const char* price42;  // index price 20.00 at 18% VAT: the same markup
    } const cases[] = {
        {"20", "148,10", "24,00"},
        {"0", "123,40", "20,00"},
        {"12,5", "138,80", "22,50"},
    };
    // The price-list columns ("прайс-лист") must not be read by the order view.
    settings.setValue(QStringLiteral("Params"), QStringLiteral("RoznNacP"), QStringLiteral("90"));
    settings.setValue(QStringLiteral("Params"), QStringLiteral("RoznNac18P"), QStringLiteral("90"));
    TfrmPriceListGroup w(services);
    for (const Case& c : cases) {
        settings.setValue(QStringLiteral("Params"), QStringLiteral("RoznNac"), QString::fromUtf8(c.markup));
        w.TimerDelayTimer();
        auto text = [&](std::int64_t id) {
            return w.rows()->data(w.rows()->index(rowOf(w.rows(), id), w.rows()->fieldIndex(u"ROZN_PRICE")), Qt::DisplayRole).toString();
        };
        EXPECT_EQ(text(41), QString::fromLatin1(c.price41)) << c.markup;
        EXPECT_EQ(text(42), QString::fromLatin1(c.price42)) << c.markup;
        EXPECT_EQ(text(43), QString()) << c.markup;   // no index price: no retail price, not "0.00"
    }
}

TEST_F(OrderWindowTest, OfferStatisticsFollowThePackagingSetting)
{
    // Two package sizes of one presentation (trade names 9 and 19), a third item elsewhere.
    offer({.id = 45, .distrib = 2, .tradeId = 19, .tradeName = QStringLiteral("Но-шпа таб. №100"), .price = "90.00"});
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME, FULL_FORM_NAME, UPAK, TRADE_NAME_ID) "
                        "VALUES (1, 'Но-шпа', 'таб. 40мг №20', '№20', 9)"));
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME, FULL_FORM_NAME, UPAK, TRADE_NAME_ID) "
                        "VALUES (2, 'Но-шпа', 'таб. 40мг №100', '№100', 19)"));
    indexPrices(1, {{41, 3000}, {42, 2000}, {43, 2500}, {44, 500}, {45, 9000}});
    prices->LoadLastPriceLists();
    ProgramSettings settings{SettingsEnvironment{}};
    struct Case {
        const char* option;   // "При расчете цен учитывать упаковки товаров"; null: no settings
        int counted;
        const char* maxPrice;
    } const cases[] = {
        {nullptr, 4, "90.00"},   // default "0": every package size of the presentation
        {"0", 4, "90.00"},
        {"1", 3, "30.00"},       // only the line's own trade name
    };
    for (const Case& c : cases) {
        exec(QStringLiteral("DELETE FROM TBL_ZAKAZ_TOVARS"));
        order->LoadOrder(0, false);
        if (c.option)
            settings.setValue(QStringLiteral("Params"), QStringLiteral("При расчете цен учитывать упаковки товаров"),
                              QString::fromLatin1(c.option));
        services.settings = c.option ? &settings : nullptr;
        lines->settings = nullptr;
        TfrmPriceListGroup w(services);
        lines->Store(offerOf(41, 1, 9, "30.00"), 1, 2, true);
        dm->Tr->commitRetaining();
        EXPECT_EQ(value(QStringLiteral("SELECT COUNT_IN_PRICE FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 41")).asInt(), c.counted)
            << (c.option ? c.option : "none");
        EXPECT_EQ(value(QStringLiteral("SELECT MAX_PRICE FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 41")).asDecimal(),
                  *kit::Decimal::tryParse(QString::fromLatin1(c.maxPrice)))
            << (c.option ? c.option : "none");
    }
}

TEST_F(OrderWindowTest, ExtraInfoIconHintsAndRefusedQuantities)
{
    lines->Store(offerOf(41, 1, 9, "30.00"), 1, 3, false);   // minimum order 10
    lines->Store(offerOf(42, 2, 9, "20.00"), 1, 4, false);
    exec(QStringLiteral("UPDATE TBL_PRICE_LISTS SET DOP_INFO = IIF(ID = 41, 'DК', 'К')"));
    QStringList status;
    prices->statusLine = [&](const QString& t) { status << t; };
    TfrmPriceListGroup w(services);
    w.TimerDelayTimer();
    auto* g = w.grid();
    const int dop = g->findColumn(QStringLiteral("DOP_INFO"));
    const int r41 = g->viewRow(rowOf(w.rows(), 41)), r42 = g->viewRow(rowOf(w.rows(), 42));
    EXPECT_FALSE(g->cellStyle(r41, dop).icon.isNull());
    EXPECT_TRUE(g->cellStyle(r42, dop).icon.isNull());
    EXPECT_TRUE(g->cellStyle(r41, dop).hideText);

    EXPECT_EQ(w.cellHint(r41, w.pointColumn(1)), QuantityAlarmHint(3, QStringLiteral("10"), QStringLiteral("10"), QStringLiteral("-")));
    EXPECT_FALSE(w.cellHint(r41, w.pointColumn(1)).isEmpty());
    EXPECT_EQ(w.cellHint(r42, w.pointColumn(1)), QString());   // 4 is a multiple of 2
    EXPECT_EQ(w.cellHint(r41, g->findColumn(QStringLiteral("CONDITIONS"))), WorkingConditionsHint);

    status.clear();
    EXPECT_FALSE(w.UpdateZakazData(rowOf(w.rows(), 41), 1, QStringLiteral("2.5")));
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status[0], QuantityRefusal(QStringLiteral("2.5")));
    EXPECT_EQ(orderLines(), (L{{{41, 1}, 3}, {{42, 1}, 4}}));
}

TEST_F(OrderWindowTest, ADigitOverACellThatHoldsANumberEditsItAndLettersGoToTheSearch)
{
    lines->Store(offerOf(41, 1, 9, "30.00"), 1, 4, false);
    TfrmPriceListGroup w(services);
    w.show();
    QApplication::setActiveWindow(&w);
    w.TimerDelayTimer();
    auto* grid = w.grid();
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, w.pointColumn(1)));
    QKeyEvent seven(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
    QApplication::sendEvent(grid, &seven);
    ASSERT_TRUE(GridIsEditing(grid));
    auto* editor = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("7"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QApplication::processEvents();
    EXPECT_EQ(orderLines(), (L{{{41, 1}, 7}}));

    grid->setFocus();
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_N, Qt::NoModifier, QStringLiteral("н"));
    QApplication::sendEvent(grid, &letter);
    EXPECT_EQ(w.searchBox()->text(), QStringLiteral("н"));
    EXPECT_EQ(w.searchBox()->cursorPosition(), 1);
}

} // namespace

// "Печать" of the current order: the sample template of the order lines in the preview.
TEST_F(OrderWindowTest, PrintMenuPreviewsTheOrderedLines)
{
    lines->Store(offerOf(41, 1, 9, "30.00"), 1, 3, false);
    lines->Store(offerOf(44, 1, 6, "5.00"), 2, 2, false);
    QDir(dm->programDir()).mkpath(QStringLiteral("Forms"));
    const QString name = QStringLiteral("Текущий заказ_Заказанные позиции.fr3");
    ASSERT_TRUE(QFile::copy((testpaths::dataDir() + QStringLiteral("/reports/")) + name, QDir(dm->programDir()).filePath(QStringLiteral("Forms/") + name)));
    ReportEnvironment env;
    env.dm = dm.get();
    TReportServices reports(env);
    SetPrintMenuServices(reports.MenuServices());
    {
        TfrmPriceListGroup w(services);
        w.show();
        QApplication::processEvents();
        ASSERT_FALSE(w.printMenu()->actions().isEmpty());
        QAction* item = w.printMenu()->actions().first();
        EXPECT_EQ(item->text(), QStringLiteral("Заказанные позиции"));
        item->trigger();
        kit::report::ReportPreview* preview = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<kit::report::ReportPreview*>(top)) preview = p;
        ASSERT_NE(preview, nullptr);
        const QString text = preview->report().pageText(0);
        EXPECT_TRUE(text.contains(QStringLiteral("Текущий заказ"))) << text.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("Товар\n")), 2) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Итого: 2 поз. на сумму 100"))) << text.toStdString();
        delete preview;
    }
    SetPrintMenuServices({});
}
