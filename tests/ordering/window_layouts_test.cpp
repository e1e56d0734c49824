// Grid layouts of the ordering windows as a clerk uses them: columns moved, hidden and
// widened are found again after the window is closed and reopened, the settings popup, the
// point columns and the name button survive a layout, a damaged stored layout is ignored, and
// a click on a title sorts.
#include "ordering_windows_fixture.h"

#include "core/GridLayout.h"
#include "ordering/UOrderReSelect.h"
#include "ordering/UPriceListGroup.h"
#include "ordering/UnitFormPriceList.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>

namespace {

using kit::ui::DataGrid;

class WindowLayoutTest : public ordtest::OrderingTest {
protected:
    void SetUp() override
    {
        OrderingTest::SetUp();
        // The program's database numbers layout rows by this trigger; the fixture's schema
        // comes without triggers.
        exec(QStringLiteral("CREATE OR ALTER TRIGGER TBL_GRID_PARAMS_BI FOR TBL_GRID_PARAMS ACTIVE BEFORE INSERT POSITION 0 AS "
                            "BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_TBL_GRID_PARAMS_ID, 1); END"));
        dm->Tr->commitRetaining();
        offer({.id = 41, .distrib = 1, .tradeId = 9, .tradeName = QStringLiteral("Но-шпа таб."), .fabrId = 2,
               .fabrName = QStringLiteral("Южная фабрика"), .price = "30.00"});
        offer({.id = 42, .distrib = 2, .tradeId = 9, .tradeName = QStringLiteral("Но-шпа таб."), .price = "20.00"});
        offer({.id = 43, .distrib = 3, .tradeId = 9, .tradeName = QStringLiteral("Но-шпа таб."), .price = "25.00"});
        services.openUrl = [this](const QString& url) { openedUrls << url; };
    }

    std::unique_ptr<TFormPriceList> openPriceList(int distribId = 0)
    {
        prices->RebuildNameIndex();
        auto w = std::make_unique<TFormPriceList>(services, distribId > 0 ? 0 : 50, distribId);
        w->resize(1500, 600);
        return w;
    }

    static QStringList menuCaptions(const QMenu* menu)
    {
        QStringList out;
        for (const QAction* a : menu->actions())
            out << a->text();
        return out;
    }
    static QAction* subMenu(const QMenu* menu, const QString& caption)
    {
        for (QAction* a : menu->actions())
            if (a->text() == caption && a->menu())
                return a;
        return nullptr;
    }
    static int position(const DataGrid* g, const char* field)
    {
        return g->columnPosition(g->findColumn(QString::fromLatin1(field)));
    }

    void storeLayout(const QString& gridName, const QString& xml)
    {
        exec(QStringLiteral("UPDATE OR INSERT INTO TBL_GRID_PARAMS (COMP_NAME, GRID_NAME, GRID_XML) VALUES ('PC-1', :N, :X) "
                            "MATCHING (COMP_NAME, GRID_NAME)"),
             {{QStringLiteral("N"), gridName}, {QStringLiteral("X"), xml}});
    }
    int storedLayouts(const QString& gridName)
    {
        dm->Tr->commitRetaining();
        auto ds = dm->OpenQuery(QStringLiteral("SELECT COUNT(*) FROM TBL_GRID_PARAMS WHERE COMP_NAME = 'PC-1' AND GRID_NAME = :N"),
                                false, {{QStringLiteral("N"), gridName}});
        ds->next();
        return ds->field(0).asInt();
    }

    // The offer of a price line of the fixture, as the order stores it.
    OrderOffer offerOfRow(std::int64_t id)
    {
        auto ds = dm->OpenQuery(QStringLiteral("SELECT DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE FROM TBL_PRICE_LISTS WHERE ID = :ID"),
                                false, {{QStringLiteral("ID"), qlonglong(id)}});
        ds->next();
        OrderOffer o;
        o.id = id;
        o.distribId = ds->field(0).asInt();
        o.tradeNameId = ds->field(1).asInt();
        o.fabrNameId = ds->field(2).asInt();
        o.price = ds->field(3).asDecimal();
        o.tradeName = QStringLiteral("Но-шпа таб.");
        return o;
    }

    QStringList openedUrls;
};

TEST_F(WindowLayoutTest, PriceListKeepsMovedHiddenAndWidenedColumnsAcrossClosing)
{
    {
        auto w = openPriceList();
        DataGrid* g = w->grid();
        g->moveColumn(g->findColumn(QStringLiteral("FABR_NAME")), 0);
        g->setColumnVisible(g->findColumn(QStringLiteral("BALANCE")), false);
        g->setColumnVisible(g->findColumn(QStringLiteral("CODE_DISTRIB")), true);
        kit::ui::GridColumn price = g->column(g->findColumn(QStringLiteral("PRICE")));
        price.width = 211;
        g->updateColumn(g->findColumn(QStringLiteral("PRICE")), price);
        g->setColumnVisible(w->pointColumn(2), false);   // a point hidden through "Филиалы"
        DataGrid* h = w->historyGrid();
        h->setColumnVisible(h->findColumn(QStringLiteral("NAME_POINT")), false);
    }   // the last price-list window closed: its layouts are stored
    EXPECT_EQ(storedLayouts(QStringLiteral("TFormPriceList_priceGrid")), 1);
    EXPECT_EQ(storedLayouts(QStringLiteral("TFormPriceList_historyGridOrderHistory")), 1);

    auto w = openPriceList();
    DataGrid* g = w->grid();
    EXPECT_EQ(position(g, "FABR_NAME"), 0);
    EXPECT_FALSE(g->isColumnVisible(g->findColumn(QStringLiteral("BALANCE"))));
    EXPECT_TRUE(g->isColumnVisible(g->findColumn(QStringLiteral("CODE_DISTRIB"))));
    EXPECT_EQ(g->column(g->findColumn(QStringLiteral("PRICE"))).width, 211);
    EXPECT_FALSE(w->historyGrid()->isColumnVisible(w->historyGrid()->findColumn(QStringLiteral("NAME_POINT"))));

    // The point columns come back as the window makes them, the hidden one still hidden.
    for (int point : {1, 2, 3}) {
        SCOPED_TRACE(point);
        const int c = w->pointColumn(point);
        ASSERT_GE(c, 0);
        EXPECT_TRUE(g->column(c).verticalTitle);
        EXPECT_EQ(g->column(c).tag.toInt(), point);
        EXPECT_FALSE(g->column(c).readOnly);
    }
    EXPECT_FALSE(g->isColumnVisible(w->pointColumn(2)));
    EXPECT_EQ(g->findColumn(QStringLiteral("ZAKAZ_4")), -1);

    // The settings popup: "Колонки" without the point columns, then the points' own sub-menu.
    QMenu* menu = w->gridMenu();
    ASSERT_EQ(g->titleMenu(), menu);
    const QStringList top = menuCaptions(menu);
    ASSERT_GE(top.size(), 3);
    EXPECT_EQ(top[0], QStringLiteral("Колонки"));
    EXPECT_EQ(top[1], QStringLiteral("Филиалы"));
    EXPECT_TRUE(top.contains(QStringLiteral("Настройка таблицы")));
    EXPECT_FALSE(menuCaptions(subMenu(menu, QStringLiteral("Колонки"))->menu()).contains(QStringLiteral("Северная")));
    QAction* branches = subMenu(menu, QStringLiteral("Филиалы"));
    ASSERT_NE(branches, nullptr);
    QStringList points = menuCaptions(branches->menu());
    points.sort();
    EXPECT_EQ(points, (QStringList{QStringLiteral("Северная"), QStringLiteral("Склад"), QStringLiteral("Центральная")}));
    for (QAction* a : branches->menu()->actions())
        if (a->text() == QStringLiteral("Северная"))
            a->trigger();   // shown again
    EXPECT_TRUE(g->isColumnVisible(w->pointColumn(2)));

    // The name button is still bound to the window's action after the layout.
    w->searchBox()->setText(QStringLiteral("но-шпа"));
    w->TimerDelayTimer();
    ASSERT_GT(w->rows()->rowCount(), 0);
    // The list opened empty (a disabled grid) and was stored so: found rows are not greyed.
    EXPECT_TRUE(g->isEnabled());
    EXPECT_EQ(g->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Active, QPalette::Text));
    EXPECT_EQ(g->column(g->findColumn(QStringLiteral("FABR_NAME"))).fontColor,
              QApplication::palette().color(QPalette::Active, QPalette::Text));
    const kit::ui::GridColumn name = g->column(g->findColumn(QStringLiteral("TRADE_NAME")));
    ASSERT_EQ(name.editButtons.size(), 1);
    ASSERT_TRUE(name.editButtons[0].action);
    name.editButtons[0].action->trigger();
    ASSERT_EQ(openedUrls.size(), 1);
    EXPECT_EQ(openedUrls[0], RegisterSearchUrl(QStringLiteral("Но-шпа таб.")));
}

TEST_F(WindowLayoutTest, LayoutFromTheEditorKeepsPointColumnsAndTheirMenu)
{
    auto w = openPriceList();
    DataGrid* g = w->grid();
    w->SetSortOrder(QStringLiteral("PRICE"), 2, false);
    // Two columns, as the layout editor could hand them back: no point column among them.
    const QStringList lines = {
        QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>"),
        QStringLiteral("<GridPrice>"),
        QStringLiteral("<Column_0><Наименование_поля>PRICE</Наименование_поля><Заголовок>Цена</Заголовок></Column_0>"),
        QStringLiteral("<Column_1><Наименование_поля>TRADE_NAME</Наименование_поля><Заголовок>Наименование</Заголовок></Column_1>"),
        QStringLiteral("</GridPrice>"),
    };
    ApplyGridLayoutLines(g->titleMenu(), &lines, g);
    ASSERT_EQ(g->columnCount(), 5);
    EXPECT_EQ(g->column(0).fieldName, QStringLiteral("PRICE"));
    for (int point : {1, 2, 3})
        EXPECT_GE(w->pointColumn(point), 2) << point;
    EXPECT_FALSE(g->isColumnVisible(w->pointColumn(3)));   // "Склад" is not a visible point
    const QStringList top = menuCaptions(g->titleMenu());
    EXPECT_EQ(top.count(QStringLiteral("Филиалы")), 1);
    EXPECT_EQ(g->sortMarker(0), kit::ui::SortMarker::Descending);
}

// A damaged row in the layout table never costs the window its columns: it opens as if no
// layout were stored, and closing stores a sound one over it.
TEST_F(WindowLayoutTest, DamagedStoredLayoutsAreIgnored)
{
    const QString cases[] = {
        QStringLiteral("not a layout at all"),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n<GridPrice><Column_0><Наименование_поля>TRA"),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n<GridPrice КоличествоКолонок=\"22\"/>\r\n"),
        QString(),
    };
    for (const QString& stored : cases) {
        SCOPED_TRACE(stored.toStdString());
        storeLayout(QStringLiteral("TFormPriceList_priceGrid"), stored);
        storeLayout(QStringLiteral("TfrmPriceListGroup_orderGrid"), stored);
        storeLayout(QStringLiteral("TFormOrderReSelect_reselectGrid"), stored);
        {
            auto w = openPriceList();
            EXPECT_EQ(w->grid()->columnCount(), 22 + 3);
            EXPECT_GE(w->grid()->findColumn(QStringLiteral("TRADE_NAME")), 0);
            EXPECT_EQ(menuCaptions(w->gridMenu()).value(0), QStringLiteral("Колонки"));
        }
        {
            TfrmPriceListGroup w(services);
            EXPECT_EQ(w.grid()->columnCount(), 15 + 3);
        }
        {
            TFormOrderReSelect w(services, 1, 41, 9);
            EXPECT_EQ(w.grid()->columnCount(), 14);
            EXPECT_EQ(w.offers()->rowCount(), 3);
        }
    }
    // The windows closed have written sound layouts over the damaged rows.
    auto w = openPriceList();
    EXPECT_EQ(w->grid()->columnCount(), 22 + 3);
}

TEST_F(WindowLayoutTest, TitleClicksSortEachWindow)
{
    lines->Store(offerOfRow(41), 1, 1, false);
    lines->Store(offerOfRow(42), 1, 1, false);
    lines->Store(offerOfRow(43), 1, 1, false);
    auto prices = [](TPriceRowsModel* m) {
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->value(r, u"PRICE").asString();
        return out;
    };
    const QStringList up = {QStringLiteral("20.00"), QStringLiteral("25.00"), QStringLiteral("30.00")};
    const QStringList down = {QStringLiteral("30.00"), QStringLiteral("25.00"), QStringLiteral("20.00")};

    // The price list and the current order query again; each click on the price title turns
    // the order over, and the marker shows the order the rows are in.
    {
        auto w = openPriceList();
        w->searchBox()->setText(QStringLiteral("но-шпа"));
        w->TimerDelayTimer();
        DataGrid* g = w->grid();
        const int price = g->findColumn(QStringLiteral("PRICE"));
        g->clickTitle(price);
        EXPECT_EQ(w->SortField(), QStringLiteral("PRICE"));
        EXPECT_EQ(prices(w->rows()), up);
        EXPECT_EQ(g->sortMarker(price), kit::ui::SortMarker::Ascending);
        g->clickTitle(price);
        EXPECT_EQ(prices(w->rows()), down);
        EXPECT_EQ(g->sortMarker(price), kit::ui::SortMarker::Descending);
        g->clickTitle(price);
        EXPECT_EQ(prices(w->rows()), up);
    }
    {
        TfrmPriceListGroup w(services);
        w.TimerDelayTimer();
        DataGrid* g = w.grid();
        const int price = g->findColumn(QStringLiteral("PRICE"));
        g->clickTitle(price);
        EXPECT_EQ(prices(w.rows()), up);
        g->clickTitle(price);
        EXPECT_EQ(prices(w.rows()), down);
        EXPECT_EQ(g->sortMarker(price), kit::ui::SortMarker::Descending);
        EXPECT_EQ(g->sortMarker(g->findColumn(QStringLiteral("TRADE_NAME"))), kit::ui::SortMarker::None);
    }
    // The re-selection list sorts in the grid: ascending, then descending; the rows keep
    // their offers (a double click still picks the row it shows). It is opened by the current
    // order window, whose own sort must stay out of it.
    {
        TfrmPriceListGroup order(services);
        order.TimerDelayTimer();
        TFormOrderReSelect w(services, 1, 41, 9, &order);
        DataGrid* g = w.grid();
        const int price = g->findColumn(QStringLiteral("PRICE"));
        auto shown = [g, price] {
            QStringList out;
            for (int v = 0; v < g->rowCount(); ++v)
                out << g->displayText(v, price);
            return out;
        };
        g->clickTitle(price);
        g->clickTitle(price);
        EXPECT_EQ(shown(), (QStringList{QStringLiteral("30.00"), QStringLiteral("25.00"), QStringLiteral("20.00")}));
        EXPECT_EQ(w.offers()->value(g->modelRow(0), u"ID").asInt64(), 41);
        g->clickTitle(price);
        EXPECT_EQ(shown(), (QStringList{QStringLiteral("20.00"), QStringLiteral("25.00"), QStringLiteral("30.00")}));
        EXPECT_EQ(order.SortField(), QString());   // the order window was not re-sorted
    }
}

TEST_F(WindowLayoutTest, CurrentOrderStoresItsLayoutWhenHiddenAndShowsValidityAsText)
{
    lines->Store(offerOfRow(41), 1, 2, false);
    {
        TfrmPriceListGroup w(services);
        w.show();
        DataGrid* g = w.grid();
        g->setColumnVisible(g->findColumn(QStringLiteral("NAME_DISTRIB")), false);
        g->moveColumn(g->findColumn(QStringLiteral("PRICE")), 0);
        w.hide();
        EXPECT_EQ(storedLayouts(QStringLiteral("TfrmPriceListGroup_orderGrid")), 1);
    }
    EXPECT_EQ(storedLayouts(QStringLiteral("TfrmPriceListGroup_historyGridOrderHistory")), 1);
    {
        TfrmPriceListGroup w(services);
        DataGrid* g = w.grid();
        EXPECT_FALSE(g->isColumnVisible(g->findColumn(QStringLiteral("NAME_DISTRIB"))));
        EXPECT_EQ(g->column(0).fieldName, QStringLiteral("PRICE"));
        EXPECT_GE(w.pointColumn(1), 0);
        EXPECT_EQ(menuCaptions(w.gridMenu()).value(1), QStringLiteral("Филиалы"));
    }
    // A layout naming the date field shows the month-year text under its usual title.
    storeLayout(QStringLiteral("TfrmPriceListGroup_orderGrid"),
                QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n<orderGrid>\r\n"
                               "<Column_0><Наименование_поля>TRADE_NAME</Наименование_поля></Column_0>\r\n"
                               "<Column_1><Наименование_поля>PERIOD_OF_VALIDITY</Наименование_поля>"
                               "<Заголовок>Годен до</Заголовок></Column_1>\r\n</orderGrid>\r\n"));
    TfrmPriceListGroup w(services);
    ASSERT_EQ(w.grid()->columnCount(), 2 + 3);
    EXPECT_EQ(w.grid()->column(1).fieldName, QStringLiteral("TEXT_PERIOD_OF_VALIDITY"));
    EXPECT_EQ(w.grid()->column(1).title, QStringLiteral("Срок годности"));
}

TEST_F(WindowLayoutTest, ReselectionKeepsItsLayout)
{
    {
        TFormOrderReSelect w(services, 1, 41, 9);
        DataGrid* g = w.grid();
        g->setColumnVisible(g->findColumn(QStringLiteral("PACKING")), false);
        g->moveColumn(g->findColumn(QStringLiteral("NAME_DISTRIB")), 0);
        EXPECT_EQ(menuCaptions(w.gridMenu()).value(0), QStringLiteral("Колонки"));
    }
    TFormOrderReSelect w(services, 1, 41, 9);
    DataGrid* g = w.grid();
    EXPECT_FALSE(g->isColumnVisible(g->findColumn(QStringLiteral("PACKING"))));
    EXPECT_EQ(g->column(0).fieldName, QStringLiteral("NAME_DISTRIB"));
    // The present offer is still marked.
    EXPECT_EQ(w.offers()->value(w.currentOfferRow(), u"ID").asInt64(), 41);
}

} // namespace
