// The ordering windows in the running program on the demonstration database, after the clerk's
// "Обновить": quantities typed in the price list, the order sent through the demonstration
// connector, the archive copied back, an order line moved to another offer. Every step is read
// back from the database: what the windows said they did is what the rows hold, and no other
// order changed.
#include "test_paths.h"
#include "demo_program.h"

#include "core/UnitDM.h"
#include "kit/fb/fb.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/elided_label.h"
#include "kit/ui/prompt.h"
#include "ordering/FormOrderNumSelect.h"
#include "ordering/OrderSending.h"
#include "ordering/UOrderReSelect.h"
#include "ordering/UPriceListGroup.h"
#include "ordering/UnitFormPrepareOrder.h"
#include "ordering/UnitFormPriceList.h"
#include "ordering/frmArhiveZakaz.h"
#include "ordering/frmDistribConfig.h"
#include "ordering/frmDistribInfo.h"
#include "ordering/frmListPriceGroups.h"
#include "core/frmSelPointCode.h"
#include "shell/GroupBar.h"
#include "ordering/OrderingWindows.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QFile>
#include <QHeaderView>
#include <QTableWidget>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

// Answers every question as told (Yes by default), keeps every box, and hands the modal
// dialogs to the drivers the test queues, in turn; a dialog nobody expected is closed and named.
class Clerk : public kit::ui::PromptHandler, public ScriptedDialogs {
public:
    Clerk() : m_previous(kit::ui::installHandler(this)) {}
    ~Clerk() override { kit::ui::installHandler(m_previous); }

    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        boxes << r.text;
        if (r.buttons.testFlag(kit::ui::Button::Yes))
            return answerYes ? kit::ui::Button::Yes : kit::ui::Button::No;
        if (r.buttons.testFlag(kit::ui::Button::Ok))
            return kit::ui::Button::Ok;
        return kit::ui::Button::Cancel;
    }
    kit::ui::FileAnswer file(const kit::ui::FileRequest&) override { return {}; }
    int modal(QDialog& dialog) override { return workDialog(dialog); }
    // No box in English (an engine's text shown as it came) since the last call.
    void expectRussianOnly(const char* step)
    {
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]{4,}"));
        for (const QString& text : boxes)
            EXPECT_FALSE(latin.match(text).hasMatch()) << step << ": " << text.toStdString();
        EXPECT_TRUE(unexpected.isEmpty()) << step << ": " << unexpected.join(u',').toStdString();
        unexpected.clear();
    }

    QStringList boxes;
    bool answerYes = true;

private:
    kit::ui::PromptHandler* m_previous;
};

// One line of TBL_ZAKAZ_TOVARS as the checks compare it.
struct Row {
    qint64 id = 0;
    int zakaz = 0, distrib = 0, tovar = 0, fabr = 0, point = 0, count = 0;
    qint64 offer = 0;
    QString price, tradeName, fabrName;
    QString text() const
    {
        return QStringLiteral("%1 z%2 d%3 t%4 f%5 p%6 n%7 o%8 %9 %10 / %11")
            .arg(id).arg(zakaz).arg(distrib).arg(tovar).arg(fabr).arg(point).arg(count).arg(offer).arg(price, tradeName, fabrName);
    }
};

class OrderingRoad : public DemoProgramTest {
protected:
    void SetUp() override
    {
        layOutDemo(Network::Simulator);
        ASSERT_FALSE(HasFatalFailure());
        startProgram(copyForThisTest(QStringLiteral("ordering_road_")));
        ASSERT_FALSE(HasFatalFailure());
        // "Обновить": the price lists of the demonstration distributors.
        main->action(QStringLiteral("ActLoadPrice"))->trigger();
        QCoreApplication::processEvents();
        ASSERT_GT(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_CROSS")), 0);
        mainPoint = int(count(QStringLiteral("SELECT ID FROM TBL_TORG_POINTS WHERE NAME_POINT = 'Основной склад'")));
        ASSERT_GT(mainPoint, 0);
        clerk.boxes.clear();
        clerk.unexpected.clear();
    }
    qint64 count(const QString& sql, const kit::fb::Params& params = {})
    {
        root->dm().Tr->commitRetaining();
        return root->dm().QueryValue(sql, params).asInt64();
    }
    std::vector<Row> rows(const QString& where, const kit::fb::Params& params = {})
    {
        root->dm().Tr->commitRetaining();
        std::vector<Row> out;
        auto ds = root->dm().OpenQuery(
            QStringLiteral("SELECT ID, ZAKAZ_ID, DISTRIB_ID, TOVAR_ID, FABR_ID, POINT_ID, COUNT_ZAKAZ, ID_IN_PRICE_LIST, "
                           "PRICE_ZAKAZ, TRADE_NAME, FABR_NAME FROM TBL_ZAKAZ_TOVARS WHERE ")
                + where + QStringLiteral(" ORDER BY ID"),
            false, params);
        while (ds->next()) {
            Row r;
            r.id = ds->field(0).asInt64();
            r.zakaz = ds->field(1).asInt();
            r.distrib = ds->field(2).asInt();
            r.tovar = ds->field(3).asInt();
            r.fabr = ds->field(4).asInt();
            r.point = ds->field(5).asInt();
            r.count = ds->field(6).asInt();
            r.offer = ds->field(7).asInt64();
            r.price = ds->field(8).asString();
            r.tradeName = ds->field(9).asString().trimmed();
            r.fabrName = ds->field(10).asString().trimmed();
            out.push_back(r);
        }
        return out;
    }
    QStringList texts(const std::vector<Row>& rs)
    {
        QStringList out;
        for (const Row& r : rs)
            out << r.text();
        return out;
    }

    template <class W>
    W* tab()
    {
        for (int i = main->PageControlForms->count() - 1; i >= 0; --i)
            if (auto* w = main->PageControlForms->widget(i)->findChild<W*>())
                return w;
        return nullptr;
    }
    // "Все прайс-листы" searched for the text.
    TFormPriceList* priceWindow(const QString& search)
    {
        main->OpenPriceGroupWindow(1);
        auto* prices = tab<TFormPriceList>();
        if (!prices)
            return nullptr;
        prices->searchBox()->setText(search);
        prices->TimerDelayTimer();
        QCoreApplication::processEvents();
        return prices;
    }
    // "Текущий заказ" opened after a quantity was stored at the main point on each of the first
    // rows of "парацетамол" in the price list, one row per quantity; null when that failed.
    TfrmPriceListGroup* currentOrderWith(const QStringList& quantities)
    {
        auto* prices = priceWindow(QStringLiteral("парацетамол"));
        if (!prices || prices->rows()->rowCount() < quantities.size())
            return nullptr;
        for (int row = 0; row < quantities.size(); ++row)
            if (!prices->storeCell(row, mainPoint, quantities[row]))
                return nullptr;
        main->action(QStringLiteral("ActCurrentZakaz"))->trigger();
        QCoreApplication::processEvents();
        auto* order = tab<TfrmPriceListGroup>();
        if (order && order->rows()->rowCount() != quantities.size())
            return nullptr;
        QApplication::setActiveWindow(main);
        return order;
    }
    // The row of the price window whose offer (ID) it is.
    static int rowOf(TFormPriceList& prices, qint64 offer)
    {
        // A search shows its first page; the clerk scrolls down for the rest.
        for (int r = 0;;) {
            while (r == prices.rows()->rowCount()) {
                if (!prices.rows()->canFetchMore({}))
                    return -1;
                prices.rows()->fetchMore({});
            }
            if (prices.rows()->value(r, u"ID").asInt64() == offer)
                return r;
            ++r;
        }
    }
    // The text a point's cell shows.
    static QString cellText(TFormPriceList& prices, int row, int point)
    {
        const int column = prices.rows()->fieldIndex(QStringLiteral("ZAKAZ_%1").arg(point));
        return prices.rows()->index(row, column).data(Qt::DisplayRole).toString();
    }
    // "Отправить заказ" → "Отправить": the sending log.
    QStringList sendOrder() { return sendTheOrder(clerk, *main); }
    // A picture of the window for the reviewer (build/artifacts).
    static void shot(QWidget& w, const QString& name)
    {
        const QString dir = (testpaths::binaryDir() + QStringLiteral("/artifacts"));
        QDir().mkpath(dir);
        w.window()->resize(1280, 900);
        QCoreApplication::processEvents();
        w.window()->grab().save(dir + QLatin1Char('/') + name, "PNG");
    }
    // The order total the main window's status bar shows.
    QString orderTotalText()
    {
        for (auto* l : main->statusBar()->findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("Сумма заказа")))
                return l->text();
        return {};
    }
    // The stored current order's total, with a decimal comma.
    QString storedOrderTotal()
    {
        root->dm().Tr->commitRetaining();
        const kit::fb::Value v =
            root->dm().QueryValue(QStringLiteral("SELECT SUM(COUNT_ZAKAZ * PRICE_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0"));
        return v.isNull() ? QStringLiteral("0,00") : v.asDecimal().withScaleRounded(2).toString(QLatin1Char(','), 2);
    }
    int distributorOrders()
    {
        int n = 0;
        for (const auto& r : sim.journal())
            if (r.path == platform_sim::DistributorOrderPath)
                ++n;
        return n;
    }

    Clerk clerk;
    int mainPoint = 0;
};

// "Архив заказов", the demonstration's day before today: four orders of two points, twelve lines whose offers have gone with the price lists of those days.
// "В прайс" → OK: every line either comes back with its own quantity (on the distributor's
// offer of today) or is listed in "Подбор потерянных позиций" with its own quantity; a line the
// current order held already keeps its quantity, and no archived order changes. (Before, the
// lines without an offer were added into one line per point: two lines of 18 and 17 arrived and
// ten vanished.)
TEST_F(OrderingRoad, ArchiveCopyBringsEveryLineWithItsOwnQuantityOrListsItAsLost)
{
    // A line of the current order the copy has nothing to do with.
    auto* prices = priceWindow(QStringLiteral("парацетамол"));
    ASSERT_NE(prices, nullptr);
    ASSERT_GT(prices->rows()->rowCount(), 0);
    ASSERT_TRUE(prices->storeCell(0, mainPoint, QStringLiteral("7")));
    const std::vector<Row> currentBefore = rows(QStringLiteral("ZAKAZ_ID = 0"));
    ASSERT_EQ(currentBefore.size(), 1u);
    const QStringList othersBefore = texts(rows(QStringLiteral("ZAKAZ_ID <> 0")));

    // The newest day of the demonstration's sent orders.
    root->dm().Tr->commitRetaining();
    const QDate day = root->dm().QueryValue(QStringLiteral("SELECT MAX(CAST(DATA_TIME_SEND AS DATE)) FROM TBL_ZAKAZ_TOVARS "
                                                           "WHERE ZAKAZ_ID > 0")).asDate();
    const std::vector<Row> archived = rows(QStringLiteral("ZAKAZ_ID > 0 AND CAST(DATA_TIME_SEND AS DATE) = :D"),
                                           {{QStringLiteral("D"), day}});
    ASSERT_EQ(archived.size(), 12u);

    main->action(QStringLiteral("ActShowArhive"))->trigger();
    QCoreApplication::processEvents();
    auto* archive = tab<TfrmArhiveZakaz>();
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(archive->selectPath({day.toString(QStringLiteral("dd.MM.yyyy"))}));
    QStringList offered;
    clerk.drivers.push_back([&offered](QDialog& d) {
        auto& numbers = dynamic_cast<TFormOrderNumSelect&>(d);
        for (int i = 0; i < numbers.list()->count(); ++i)
            offered << numbers.list()->item(i)->text();
        numbers.okButton()->click();
    });
    std::vector<LostLine> lost;
    clerk.drivers.push_back([&lost](QDialog& d) {
        lost = dynamic_cast<TfrmReloadUnknownPosition&>(d).lines();
        d.resize(900, 500);
        QCoreApplication::processEvents();
        d.grab().save((testpaths::binaryDir() + QStringLiteral("/artifacts/ordering-road-lost-lines.png")), "PNG");
    });
    QDir().mkpath((testpaths::binaryDir() + QStringLiteral("/artifacts")));
    archive->copyToCurrentOrder();
    QCoreApplication::processEvents();
    EXPECT_EQ(offered.size(), 4) << offered.join(u',').toStdString();
    ASSERT_FALSE(clerk.boxes.isEmpty());
    EXPECT_TRUE(clerk.boxes.first().startsWith(QStringLiteral("Заказ загружен повторно. Откройте прайс-лист.")))
        << clerk.boxes.first().toStdString();
    clerk.expectRussianOnly("В прайс");
    shot(*archive, QStringLiteral("ordering-road-archive-after-copy.png"));

    // Each archived line is found once: as a new line of the current order with its quantity,
    // or in the lost-lines list with its quantity.
    std::vector<Row> added;
    for (const Row& r : rows(QStringLiteral("ZAKAZ_ID = 0")))
        if (r.id != currentBefore[0].id)
            added.push_back(r);
    std::multiset<QString> expected, got;
    for (const Row& a : archived)
        expected.insert(QStringLiteral("%1|%2|%3").arg(a.tradeName).arg(a.point).arg(a.count));
    for (const Row& r : added)
        got.insert(QStringLiteral("%1|%2|%3").arg(r.tradeName).arg(r.point).arg(r.count));
    for (const LostLine& l : lost)
        got.insert(QStringLiteral("%1|%2|%3").arg(l.TRADE_NAME.trimmed()).arg(l.POINT_ID).arg(l.COUNT_ZAKAZ));
    EXPECT_EQ(QStringList(got.begin(), got.end()), QStringList(expected.begin(), expected.end()));
    EXPECT_EQ(added.size() + lost.size(), archived.size());
    // The copy's message names the lines left without an offer.
    if (!lost.empty())
        EXPECT_TRUE(clerk.boxes.first().contains(QStringLiteral("больше нет в прайс-листах поставщиков: %1").arg(lost.size())))
            << clerk.boxes.first().toStdString();

    // The line that was there is as it was; no archived order changed.
    const std::vector<Row> kept = rows(QStringLiteral("ID = :ID"), {{QStringLiteral("ID"), currentBefore[0].id}});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text(), currentBefore[0].text());
    EXPECT_EQ(texts(rows(QStringLiteral("ZAKAZ_ID <> 0"))), othersBefore);
}

// Lines sent today come back from the archive on their offers with their own quantities.
TEST_F(OrderingRoad, ArchiveCopyOfATodaysOrderBringsItsLinesBackOnTheirOffers)
{
    auto* prices = priceWindow(QStringLiteral("парацетамол"));
    ASSERT_NE(prices, nullptr);
    ASSERT_GE(prices->rows()->rowCount(), 2);
    ASSERT_TRUE(prices->storeCell(0, mainPoint, QStringLiteral("3")));
    ASSERT_TRUE(prices->storeCell(1, mainPoint, QStringLiteral("5")));
    const std::vector<Row> typed = rows(QStringLiteral("ZAKAZ_ID = 0"));
    ASSERT_EQ(typed.size(), 2u);
    const QStringList log = sendOrder();
    ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 0) << log.join(u'\n').toStdString();
    EXPECT_EQ(orderTotalText(), QStringLiteral("Сумма заказа: 0,00"));
    const QStringList othersBefore = texts(rows(QStringLiteral("ZAKAZ_ID <> 0")));

    main->action(QStringLiteral("ActShowArhive"))->trigger();
    QCoreApplication::processEvents();
    auto* archive = tab<TfrmArhiveZakaz>();
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(archive->selectPath({QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))}));
    clerk.drivers.push_back([](QDialog& d) { dynamic_cast<TFormOrderNumSelect&>(d).okButton()->click(); });
    clerk.boxes.clear();
    archive->copyToCurrentOrder();
    QCoreApplication::processEvents();
    EXPECT_EQ(clerk.boxes, QStringList{QStringLiteral("Заказ загружен повторно. Откройте прайс-лист.")});
    std::map<qint64, int> back, sent;
    for (const Row& r : rows(QStringLiteral("ZAKAZ_ID = 0")))
        back[r.offer] = r.count;
    for (const Row& r : typed)
        sent[r.offer] = r.count;
    EXPECT_EQ(back, sent);
    EXPECT_EQ(texts(rows(QStringLiteral("ZAKAZ_ID <> 0"))), othersBefore);
    clerk.expectRussianOnly("В прайс");
    // The main window's order total is the sum of the lines that came back, not the 0,00 left
    // by the sending (every line still has its offer, so nothing needed reconciling).
    EXPECT_NE(storedOrderTotal(), QStringLiteral("0,00"));
    EXPECT_EQ(orderTotalText(), QStringLiteral("Сумма заказа: ") + storedOrderTotal());
}

// After "Отправить заказ" the price window's cell is empty (the line left the current order)
// and the order history shows the line with its send time.
TEST_F(OrderingRoad, SentQuantityLeavesThePriceWindowsCellAndTheHistoryShowsItsSendTime)
{
    auto* prices = priceWindow(QStringLiteral("парацетамол"));
    ASSERT_NE(prices, nullptr);
    ASSERT_GT(prices->rows()->rowCount(), 0);
    const qint64 offer = prices->rows()->value(0, u"ID").asInt64();
    prices->grid()->setCurrentIndex(prices->grid()->model()->index(0, 0));
    ASSERT_TRUE(prices->storeCell(0, mainPoint, QStringLiteral("4")));
    EXPECT_EQ(cellText(*prices, 0, mainPoint), QStringLiteral("4"));

    const QStringList log = sendOrder();
    ASSERT_EQ(log.filter(QStringLiteral("Заявка успешно отправлена")).size(), 1) << log.join(u'\n').toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 0);

    // The price window as it stands after the sending window closed.
    QCoreApplication::processEvents();
    shot(*prices, QStringLiteral("ordering-road-price-window-after-sending.png"));
    const int row = rowOf(*prices, offer);
    ASSERT_GE(row, 0);
    EXPECT_EQ(cellText(*prices, row, mainPoint), QString());
    // The history of the goods item: the sent line with its send time, no line without one.
    const QStandardItemModel* history = qobject_cast<const QStandardItemModel*>(prices->historyGrid()->sourceModel());
    ASSERT_NE(history, nullptr);
    int sentRows = 0;
    for (int r = 0; r < history->rowCount(); ++r) {
        EXPECT_TRUE(history->index(r, 0).data(Qt::EditRole).toDateTime().isValid()) << "history row " << r;
        if (history->index(r, 5).data(Qt::EditRole).toInt() == 4)
            ++sentRows;
    }
    EXPECT_GE(sentRows, 1);
    clerk.expectRussianOnly("Отправить заказ");
}

// A connector that registers a second sending under a number the archive holds already: the
// lines still go under it, but the sending log says so; the first sending's lines are untouched.
TEST_F(OrderingRoad, ASecondSendingUnderAUsedNumberIsNamedInTheLog)
{
    sim.route(platform_sim::DistributorOrderPath, QString(), platform_sim::Reply::text(QStringLiteral("880001")));
    auto* prices = priceWindow(QStringLiteral("парацетамол"));
    ASSERT_NE(prices, nullptr);
    ASSERT_GE(prices->rows()->rowCount(), 2);
    ASSERT_TRUE(prices->storeCell(0, mainPoint, QStringLiteral("2")));
    QStringList log = sendOrder();
    ASSERT_EQ(log.filter(QStringLiteral("Номер зарегистрированного заказа - 880001")).size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("Предупреждение")).isEmpty()) << log.join(u'\n').toStdString();
    const QStringList first = texts(rows(QStringLiteral("ZAKAZ_ID = 880001")));
    ASSERT_EQ(first.size(), 1);

    ASSERT_TRUE(prices->storeCell(1, mainPoint, QStringLiteral("6")));
    log = sendOrder();
    ASSERT_EQ(log.filter(QStringLiteral("Номер зарегистрированного заказа - 880001")).size(), 1) << log.join(u'\n').toStdString();
    const QStringList warned = log.filter(QStringLiteral("Предупреждение : Поставщик зарегистрировал заказ под номером 880001, "
                                                         "который уже есть в архиве заказов"));
    EXPECT_EQ(warned.size(), 1) << log.join(u'\n').toStdString();
    const QStringList both = texts(rows(QStringLiteral("ZAKAZ_ID = 880001")));
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both.first(), first.first());
    clerk.expectRussianOnly("Отправить заказ");
}

// A quantity the offer does not take (above its stock) is named before anything is sent: "Нет"
// sends nothing and keeps the line, "Да" sends it as typed.
TEST_F(OrderingRoad, AQuantityAboveTheOffersStockIsNamedBeforeSending)
{
    auto* prices = priceWindow(QStringLiteral("парацетамол"));
    ASSERT_NE(prices, nullptr);
    int row = -1;
    for (int r = 0; r < prices->rows()->rowCount() && row < 0; ++r)
        if (prices->rows()->value(r, u"BALANCE").asString().toInt() > 0)
            row = r;
    ASSERT_GE(row, 0);
    const QString stock = prices->rows()->value(row, u"BALANCE").asString().trimmed();
    ASSERT_TRUE(prices->storeCell(row, mainPoint, QStringLiteral("999999999")));
    const std::vector<Row> typed = rows(QStringLiteral("ZAKAZ_ID = 0"));
    ASSERT_EQ(typed.size(), 1u);
    ASSERT_EQ(typed[0].count, 999999999);
    const int ordersBefore = distributorOrders();

    for (const bool yes : {false, true}) {
        clerk.answerYes = yes;
        clerk.boxes.clear();
        const QStringList log = sendOrder();
        const QStringList asked = clerk.boxes.filter(QStringLiteral("Отправить заказ с этими количествами?"));
        ASSERT_EQ(asked.size(), 1) << clerk.boxes.join(u'\n').toStdString();
        EXPECT_TRUE(asked.first().contains(QStringLiteral("%1 (").arg(typed[0].tradeName))) << asked.first().toStdString();
        EXPECT_TRUE(asked.first().contains(QStringLiteral("Заказано 999999999, больше, чем есть на складе (%1).").arg(stock)))
            << asked.first().toStdString();
        if (!yes) {
            EXPECT_EQ(distributorOrders(), ordersBefore);
            EXPECT_EQ(texts(rows(QStringLiteral("ZAKAZ_ID = 0"))), texts(typed));
        } else {
            EXPECT_EQ(distributorOrders(), ordersBefore + 1);
            EXPECT_EQ(log.filter(QStringLiteral("Заявка успешно отправлена")).size(), 1) << log.join(u'\n').toStdString();
            const std::vector<Row> sent = rows(QStringLiteral("ID = :ID"), {{QStringLiteral("ID"), typed[0].id}});
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_GT(sent[0].zakaz, 0);
            EXPECT_EQ(sent[0].count, 999999999);
        }
    }
    clerk.expectRussianOnly("Отправить заказ");
}

// "Текущий заказ", Enter on a line → "Перезаказ у другого поставщика" → an offer of the same
// name by another producer: the line names that producer (id and name), and so does the order
// copy the server receives when it is sent.
TEST_F(OrderingRoad, ReselectionOntoAnotherProducersOfferNamesThatProducerUpToTheOrderCopy)
{
    // A trade name offered by two producers.
    root->dm().Tr->commitRetaining();
    auto ds = root->dm().OpenQuery(QStringLiteral(
        "SELECT FIRST 1 A.ID, B.ID, B.FABR_NAME_ID, B.FABR_NAME, A.TRADE_NAME FROM TBL_PRICE_CROSS A JOIN TBL_PRICE_CROSS B "
        "ON B.TRADE_NAME_ID = A.TRADE_NAME_ID AND B.FABR_NAME_ID <> A.FABR_NAME_ID ORDER BY A.ID, B.ID"));
    ASSERT_TRUE(ds->next());
    const qint64 from = ds->field(0).asInt64(), to = ds->field(1).asInt64();
    const int toFabr = ds->field(2).asInt();
    const QString toFabrName = ds->field(3).asString().trimmed();
    const QString name = ds->field(4).asString().trimmed();
    ds.reset();

    auto* prices = priceWindow(name.section(u' ', 0, 0));
    ASSERT_NE(prices, nullptr);
    const int row = rowOf(*prices, from);
    ASSERT_GE(row, 0) << name.toStdString();
    ASSERT_TRUE(prices->storeCell(row, mainPoint, QStringLiteral("3")));

    main->action(QStringLiteral("ActCurrentZakaz"))->trigger();
    QCoreApplication::processEvents();
    auto* order = tab<TfrmPriceListGroup>();
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(order->rows()->rowCount(), 1);
    order->grid()->setCurrentIndex(order->grid()->model()->index(0, order->pointColumn(mainPoint)));
    order->runReselect = [to](TFormOrderReSelect& dialog) {
        for (int r = 0; r < dialog.offers()->rowCount(); ++r)
            if (dialog.offers()->value(r, u"ID").asInt64() == to)
                dialog.Choose(r);
        return dialog.result();
    };
    order->ReselectPosition();
    QCoreApplication::processEvents();
    const std::vector<Row> moved = rows(QStringLiteral("ZAKAZ_ID = 0"));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].offer, to);
    EXPECT_EQ(moved[0].count, 3);
    EXPECT_EQ(moved[0].fabr, toFabr);
    EXPECT_EQ(moved[0].fabrName, toFabrName);

    const QStringList log = sendOrder();
    ASSERT_EQ(log.filter(QStringLiteral("Заявка успешно отправлена")).size(), 1) << log.join(u'\n').toStdString();
    QByteArray copy;
    for (const auto& r : sim.journal())
        if (r.path.endsWith(QStringLiteral("save_xml_zakaz.php")) && r.part(QStringLiteral("XMLZakazData")))
            copy = r.part(QStringLiteral("XMLZakazData"))->bytes;
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_TRUE(copy.contains(QStringLiteral("<FABR_ID>%1</FABR_ID>").arg(toFabr).toLatin1())) << copy.toStdString();
    clerk.expectRussianOnly("Перезаказ");
}

// The current order window open with lines of two distributors; "Очистить текущий заказ" of the
// group bar → "Очистка текущего заказа": the clerk unticks one distributor (the click picks
// "Удалить заказы у помеченных поставщиков") and confirms. The ticked distributor's line leaves the
// database and the open window at once, the other stays in both. (Before, the window kept listing
// the deleted line until the clerk left the tab and came back.)
TEST_F(OrderingRoad, ClearingByDistributorLeavesTheOpenCurrentOrderWindowWithTheRowsThatStay)
{
    auto* prices = priceWindow(QStringLiteral("парацетамол"));
    ASSERT_NE(prices, nullptr);
    ASSERT_GT(prices->rows()->rowCount(), 1);
    const int firstDistrib = prices->rows()->value(0, u"DISTRIB_ID").asInt();
    int other = -1;
    for (int r = 1; r < prices->rows()->rowCount() && other < 0; ++r)
        if (prices->rows()->value(r, u"DISTRIB_ID").asInt() != firstDistrib)
            other = r;
    ASSERT_GT(other, 0);
    const int otherDistrib = prices->rows()->value(other, u"DISTRIB_ID").asInt();
    const qint64 stays = prices->rows()->value(0, u"ID").asInt64();
    ASSERT_TRUE(prices->storeCell(0, mainPoint, QStringLiteral("3")));
    ASSERT_TRUE(prices->storeCell(other, mainPoint, QStringLiteral("2")));
    const QString otherCode = root->dm().QueryValue(QStringLiteral("SELECT DISTRIB_CODE FROM TBL_DISTRIBS WHERE ID = :D"),
                                                    {{QStringLiteral("D"), otherDistrib}}).asString();

    main->action(QStringLiteral("ActCurrentZakaz"))->trigger();
    QCoreApplication::processEvents();
    auto* order = tab<TfrmPriceListGroup>();
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(order->rows()->rowCount(), 2);

    QStringList shown;
    clerk.drivers.push_back([&](QDialog& d) {
        auto& dialog = dynamic_cast<TfrmClearCurZakaz&>(d);
        shown = dialog.DistribList;
        QListWidget* list = dialog.list();
        for (int i = 0; i < list->count(); ++i) {
            if (dialog.DistribList.value(i).section(u'=', -1) == otherCode)
                continue;
            list->item(i)->setCheckState(Qt::Unchecked);
            emit list->itemClicked(list->item(i));
        }
        EXPECT_TRUE(dialog.deleteCheckedDistribs());
        dialog.done(kit::ui::ModalOk);
    });
    main->action(QStringLiteral("ActClearCurrOrder"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 2) << shown.join(u';').toStdString();

    const std::vector<Row> left = rows(QStringLiteral("ZAKAZ_ID = 0"));
    ASSERT_EQ(left.size(), 1u) << texts(left).join(u'\n').toStdString();
    EXPECT_EQ(left[0].offer, stays);
    EXPECT_EQ(left[0].count, 3);
    ASSERT_EQ(order->rows()->rowCount(), 1);
    EXPECT_EQ(order->rows()->value(0, u"ID").asInt64(), stays);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE DISTRIB_ID = :D AND ZAKAZ_ID = 0"),
                    {{QStringLiteral("D"), otherDistrib}}),
              0);
    clerk.expectRussianOnly("Очистить");
}

}  // namespace

namespace {

// The captions of the price-list groups the group bar lists.
QStringList priceGroupCaptions(TfrmMain& main)
{
    QStringList out;
    if (const GroupBarGroup* g = main.groupBar()->group(QStringLiteral("grpPrices")))
        for (const GroupBarItem& item : g->items)
            if (item.kind == 1)
                out << item.caption;
    return out;
}

}  // namespace

// "Группы прайс-листов": a group added and then, in another visit, deleted, each visit closed with
// "Отмена". Both changes are stored at once, and the group bar follows each: the new group is
// listed, the deleted one is gone. (Before, the bar was built anew only after "ОК": a deleted
// group stayed clickable and opened an empty price list saying the group has no price lists.)
TEST_F(OrderingRoad, GroupsEditorClosedWithCancelLeavesTheGroupBarAsTheGroupsAreStored)
{
    const QString name = QStringLiteral("Ночная аптека");
    clerk.drivers.push_back([&](QDialog& d) {
        auto& groups = dynamic_cast<TfrmListPriceGroups&>(d);
        EXPECT_TRUE(groups.editor().AddGroup(name));
        groups.done(kit::ui::ModalCancel);
    });
    main->action(QStringLiteral("ActOptions"))->trigger();
    QCoreApplication::processEvents();
    const qint64 id = count(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM TBL_GROUP_PRICES WHERE NAME_GROUP = :N"),
                            {{QStringLiteral("N"), name}});
    ASSERT_GT(id, 0);
    EXPECT_TRUE(priceGroupCaptions(*main).contains(name)) << priceGroupCaptions(*main).join(u';').toStdString();

    clerk.drivers.push_back([&](QDialog& d) {
        auto& groups = dynamic_cast<TfrmListPriceGroups&>(d);
        const int column = groups.grid()->findColumn(QStringLiteral("Group_%1").arg(id));
        ASSERT_GE(column, 0);
        QMenu* menu = groups.groupMenuFor(column, false);
        ASSERT_NE(menu, nullptr);
        groups.DeleteCurrentGroup();   // the clerk answers "Да"
        groups.done(kit::ui::ModalCancel);
    });
    main->action(QStringLiteral("ActOptions"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_GROUP_PRICES WHERE ID = :ID"), {{QStringLiteral("ID"), id}}), 0);
    EXPECT_FALSE(priceGroupCaptions(*main).contains(name)) << priceGroupCaptions(*main).join(u';').toStdString();
    EXPECT_TRUE(clerk.boxes.contains(QStringLiteral("Удалить группу прайс-листов?")));
    clerk.expectRussianOnly("Группы прайс-листов");
}

// "Актуальность прайс-листов" opened from the main window after the price lists came in; then
// the server goes away and the clerk clicks "Обновить": every distributor with a local price
// list is flagged as having a newer one on the server and the flag and its text show; a message
// the transport gives is Russian.
TEST_F(OrderingRoad, PriceStatusRefreshWithTheServerDownFlagsEveryDistributor)
{
    main->action(QStringLiteral("ActShowPriceInfo"))->trigger();
    QCoreApplication::processEvents();
    auto* status = tab<TfrmDistribInfo>();
    ASSERT_NE(status, nullptr);
    const int listed = status->rows()->rowCount();
    ASSERT_GT(listed, 0);
    ASSERT_EQ(listed, count(QStringLiteral("SELECT COUNT(*) FROM TBL_DISTRIBS WHERE COALESCE(COUNT_POSITION_IN_PRICE, 0) > 0")));
    clerk.boxes.clear();

    sim.stop();
    status->refreshAction()->trigger();
    QCoreApplication::processEvents();
    for (int r = 0; r < listed; ++r)
        EXPECT_TRUE(status->isNewerOnServer(r)) << r;
    EXPECT_TRUE(status->flagRaised());
    EXPECT_TRUE(status->flagText()->isVisible());
    EXPECT_LE(clerk.boxes.size(), 1) << clerk.boxes.join(u'|').toStdString();
    clerk.expectRussianOnly("refresh without the server");
    EXPECT_TRUE(status->refreshTimer()->isActive());
    EXPECT_EQ(status->rows()->rowCount(), listed);
}

// The controls of the ordering windows that have no command of their own ("Из остатков" of the
// assortment structure's "Добавить", "Добавить" of the expected goods, "Обновить DLL" and
// "Справка" of the distributor settings) are shown disabled with the hint, and the README's list
// of what the program does not do names each of them: no control is switched off unexplained.
TEST_F(OrderingRoad, ControlsWithoutACommandAreDisabledAndNamedInTheReadme)
{
    QFile readmeFile((testpaths::dataDir() + QStringLiteral("/../../README.md")));
    ASSERT_TRUE(readmeFile.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(readmeFile.readAll());
    const qsizetype notDone = readme.indexOf(QStringLiteral("## What the program does not do"));
    ASSERT_GE(notDone, 0);
    const QString list = readme.mid(notDone);

    std::map<QString, QStringList> switchedOff;
    for (const char* form : {"TFormSructAssort", "TFormFeatured", "TfrmDistribConfig"}) {
        QWidget* w = main->OpenFormInTab(QString::fromLatin1(form), -1);
        ASSERT_NE(w, nullptr) << form;
        QCoreApplication::processEvents();
        QStringList& off = switchedOff[QString::fromLatin1(form)];
        for (auto* b : w->findChildren<QAbstractButton*>())
            if (!b->isEnabled() && b->toolTip() == MsgNotBuilt)
                off << b->text();
        for (auto* m : w->findChildren<QMenu*>())
            for (QAction* a : m->actions())
                if (!a->isEnabled() && a->toolTip() == MsgNotBuilt)
                    off << a->text();
    }
    EXPECT_EQ(switchedOff[QStringLiteral("TFormSructAssort")], QStringList{QStringLiteral("Из остатков")});
    EXPECT_EQ(switchedOff[QStringLiteral("TFormFeatured")], QStringList{QStringLiteral("Добавить")});
    EXPECT_EQ(switchedOff[QStringLiteral("TfrmDistribConfig")],
              (QStringList{QStringLiteral("Обновить DLL"), QStringLiteral("Справка")}));
    for (const auto& [form, captions] : switchedOff)
        for (const QString& caption : captions)
            EXPECT_TRUE(list.contains(QStringLiteral("\"") + caption + QStringLiteral("\"")))
                << form.toStdString() << ": " << caption.toStdString();
}

// The main window on an 800x600 screen with the price list and the current order open: no
// button of either window is narrower than its text, the figures of the price window's
// information line do not overlap, the search boxes hold a word or two, the price grid shows
// at least eight rows, the tab scrolls instead of squeezing, and the status line's order total is
// shown whole.
TEST_F(OrderingRoad, WindowsAreUsableAtEightHundredBySixHundred)
{
    QWidget* top = main->window();
    top->showNormal();
    top->resize(800, 600);
    QCoreApplication::processEvents();
    TFormPriceList* prices = priceWindow(QStringLiteral("а"));
    ASSERT_NE(prices, nullptr);
    ASSERT_GT(prices->rows()->rowCount(), 0);
    QCoreApplication::processEvents();
    auto checkButtons = [](QWidget* form, const char* name) {
        for (auto* b : form->findChildren<QPushButton*>())
            if (b->isVisibleTo(form) && !b->text().isEmpty())
                EXPECT_GE(b->width(), b->minimumSizeHint().width()) << name << ": " << b->text().toStdString();
    };
    auto scrolls = [](QWidget* form) {
        auto* area = qobject_cast<QScrollArea*>(form->parentWidget() ? form->parentWidget()->parentWidget() : nullptr);
        return area && area->widgetResizable();
    };
    EXPECT_TRUE(scrolls(prices));
    checkButtons(prices, "price list");
    EXPECT_GE(prices->searchBox()->width(), 100);
    EXPECT_GE(prices->grid()->viewport()->height(), prices->grid()->verticalHeader()->defaultSectionSize() * 8);
    // The figures of the information line lie side by side.
    QList<QLabel*> figures;
    for (auto* l : prices->findChildren<QLabel*>())
        if (l->isVisibleTo(prices) && !l->text().isEmpty() && l->geometry().height() < 40)
            figures << l;
    for (qsizetype i = 0; i < figures.size(); ++i)
        for (qsizetype k = i + 1; k < figures.size(); ++k) {
            if (figures[i]->parentWidget() != figures[k]->parentWidget())
                continue;
            EXPECT_FALSE(figures[i]->geometry().intersects(figures[k]->geometry()))
                << figures[i]->text().toStdString() << " / " << figures[k]->text().toStdString();
        }

    main->action(QStringLiteral("ActCurrentZakaz"))->trigger();
    QCoreApplication::processEvents();
    auto* order = tab<TfrmPriceListGroup>();
    ASSERT_NE(order, nullptr);
    EXPECT_TRUE(scrolls(order));
    checkButtons(order, "current order");
    EXPECT_GE(order->searchBox()->width(), 100);

    QLabel* sum = nullptr;
    for (auto* l : main->statusBar()->findChildren<QLabel*>())
        if (l->text().startsWith(QStringLiteral("Сумма заказа")))
            sum = l;
    ASSERT_NE(sum, nullptr);
    EXPECT_GE(sum->width(), sum->fontMetrics().horizontalAdvance(sum->text()));
    EXPECT_LE(sum->geometry().right(), main->statusBar()->width());
    const QString dir = (testpaths::binaryDir() + QStringLiteral("/artifacts"));
    QDir().mkpath(dir);
    top->grab().save(dir + QStringLiteral("/current_order_800x600.png"), "PNG");
}

// On a 1280-wide screen the price list keeps within the screen whatever its labels say: on the
// row with the longest name, producer and packing, after a search of 300 letters that finds
// nothing, and after a normal search that follows it; the whole texts stay readable.
TEST_F(OrderingRoad, PriceListKeepsWithinTheScreenWithALongSearchAndALongInfoLine)
{
    QWidget* top = main->window();
    top->showNormal();
    top->resize(1280, 1000);
    QCoreApplication::processEvents();
    auto within = [&](TFormPriceList& prices, const char* step) {
        QCoreApplication::processEvents();
        auto* area = qobject_cast<QScrollArea*>(prices.parentWidget() ? prices.parentWidget()->parentWidget() : nullptr);
        ASSERT_NE(area, nullptr) << step;
        EXPECT_LE(prices.width(), area->viewport()->width()) << step;
        EXPECT_LE(prices.minimumSizeHint().width(), area->viewport()->width()) << step;
        for (auto* b : prices.findChildren<QAbstractButton*>()) {
            if (!b->isVisibleTo(&prices) || b->text().isEmpty())
                continue;
            EXPECT_LE(b->mapTo(top, QPoint(b->width(), 0)).x(), top->width()) << step << ": " << b->text().toStdString();
        }
        for (auto* c : prices.findChildren<QComboBox*>())
            if (c->isVisibleTo(&prices))
                EXPECT_LE(c->mapTo(top, QPoint(c->width(), 0)).x(), top->width()) << step << ": combo box";
    };

    // The offer whose information line is the longest.
    root->dm().Tr->commitRetaining();
    auto ds = root->dm().OpenQuery(QStringLiteral(
        "SELECT FIRST 1 ID, TRADE_NAME, FABR_NAME FROM TBL_PRICE_CROSS WHERE CHAR_LENGTH(TRADE_NAME) > 1 "
        "ORDER BY CHAR_LENGTH(TRADE_NAME) + CHAR_LENGTH(COALESCE(FABR_NAME, '')) + CHAR_LENGTH(COALESCE(PACKING, '')) DESC"));
    ASSERT_TRUE(ds->next());
    const qint64 offer = ds->field(0).asInt64();
    const QString name = ds->field(1).asString().trimmed();
    const QString producer = ds->field(2).asString().trimmed();
    ds.reset();
    TFormPriceList* prices = priceWindow(name);
    ASSERT_NE(prices, nullptr);
    const int row = rowOf(*prices, offer);
    ASSERT_GE(row, 0);
    prices->grid()->setCurrentIndex(prices->grid()->model()->index(prices->grid()->viewRow(row), 0));
    QCoreApplication::processEvents();
    within(*prices, "the longest information line");
    if (HasFatalFailure())
        return;
    kit::ui::ElidedLabel* info = nullptr;
    for (auto* l : prices->findChildren<kit::ui::ElidedLabel*>())
        if (l->isVisibleTo(prices) && l->text().contains(producer))
            info = l;
    ASSERT_NE(info, nullptr) << producer.toStdString();
    EXPECT_TRUE(info->text().contains(name));
    shot(*prices, QStringLiteral("price-list-longest-info-line.png"));

    const QString longSearch = QStringLiteral("несуществующийпрепарат").repeated(14).left(300);
    prices->searchBox()->setText(longSearch);
    prices->TimerDelayTimer();
    ASSERT_EQ(prices->searchBox()->text(), longSearch);
    ASSERT_FALSE(prices->gridShown());
    EXPECT_EQ(prices->queryText(), QStringLiteral("По запросу «%1» ничего не найдено.").arg(longSearch));
    within(*prices, "300 letters found nothing");
    if (HasFatalFailure())
        return;

    prices->searchBox()->setText(QStringLiteral("а"));
    prices->TimerDelayTimer();
    ASSERT_TRUE(prices->gridShown());
    within(*prices, "a normal search after it");
}

// "Отправить" after another workplace held the current order ("Отложить") while the sending
// window was open, and again on the window opened on the empty order: the clerk is told there is
// nothing to send, no request reaches the server, and the held line stays held.
TEST_F(OrderingRoad, SendingAnOrderHeldMeanwhileSaysThereIsNothingToSendAndSendsNothing)
{
    auto* prices = priceWindow(QStringLiteral("парацетамол"));
    ASSERT_NE(prices, nullptr);
    ASSERT_GT(prices->rows()->rowCount(), 0);
    ASSERT_TRUE(prices->storeCell(0, mainPoint, QStringLiteral("4")));
    main->action(QStringLiteral("ActCurrentZakaz"))->trigger();
    QCoreApplication::processEvents();
    auto* order = tab<TfrmPriceListGroup>();
    ASSERT_NE(order, nullptr);
    QPushButton* hold = nullptr;
    for (auto* b : order->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Отложить"))
            hold = b;
    ASSERT_NE(hold, nullptr);
    const QStringList before = texts(rows(QStringLiteral("ZAKAZ_ID <> 0")));

    int shownRows = -1, rowsAfter = -1;
    qsizetype requests = -1;
    QStringList log;
    clerk.drivers.push_back([&](QDialog& d) {
        auto& sending = dynamic_cast<ordering::TFormPrepareOrder&>(d);
        shownRows = sending.grid()->rowCount();
        hold->click();   // the same order held meanwhile
        QCoreApplication::processEvents();
        requests = sim.journal().size();
        sending.sendButton()->click();
        QCoreApplication::processEvents();
        log = sending.logLines();
        rowsAfter = sending.grid()->rowCount();
    });
    main->action(QStringLiteral("ActSendOrder"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownRows, 1);
    EXPECT_EQ(rowsAfter, 0);
    EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
    EXPECT_EQ(clerk.boxes, QStringList{ordering::EmptyOrderMessage});
    EXPECT_EQ(sim.journal().size(), requests);
    EXPECT_EQ(distributorOrders(), 0);
    const std::vector<Row> held = rows(QStringLiteral("ZAKAZ_ID <> 0"));
    ASSERT_EQ(held.size(), size_t(before.size() + 1));
    EXPECT_EQ(held.back().zakaz, -1);
    EXPECT_EQ(held.back().count, 4);

    // The window opened on the empty order: an empty list, and "Отправить" says the same.
    clerk.boxes.clear();
    requests = sim.journal().size();
    log = sendOrder();
    EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
    EXPECT_EQ(clerk.boxes, QStringList{ordering::EmptyOrderMessage});
    EXPECT_EQ(sim.journal().size(), requests);
    EXPECT_EQ(texts(rows(QStringLiteral("ZAKAZ_ID <> 0"))), texts(held));
    clerk.expectRussianOnly("Отправить пустой заказ");
}

// The sending window's titles are whole, the point's name over "Комментарий" included, at its
// usual size and in a window narrower than its columns (the grid scrolls then).
TEST_F(OrderingRoad, SendingWindowShowsEveryColumnTitleWhole)
{
    auto* prices = priceWindow(QStringLiteral("парацетамол"));
    ASSERT_NE(prices, nullptr);
    ASSERT_GT(prices->rows()->rowCount(), 0);
    ASSERT_TRUE(prices->storeCell(0, mainPoint, QStringLiteral("2")));
    int checked = 0;
    clerk.drivers.push_back([&](QDialog& d) {
        auto& sending = dynamic_cast<ordering::TFormPrepareOrder&>(d);
        QTableWidget* grid = sending.grid();
        QHeaderView* header = grid->horizontalHeader();
        for (const QSize size : {QSize(900, 500), QSize(1280, 700), QSize(520, 400)}) {
            sending.resize(size);
            QCoreApplication::processEvents();
            for (int c = 0; c < grid->columnCount(); ++c) {
                const QString title = grid->horizontalHeaderItem(c)->text();
                for (const QString& line : title.split(QLatin1Char('\n')))
                    EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(line) + 8)
                        << size.width() << ": " << line.toStdString();
                EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << size.width() << ": " << title.toStdString();
            }
            EXPECT_GE(header->height(), header->sizeHint().height()) << size.width();
            ++checked;
        }
        sending.resize(900, 500);
        QCoreApplication::processEvents();
        const QString dir = testpaths::binaryDir() + QStringLiteral("/artifacts");
        QDir().mkpath(dir);
        sending.grab().save(dir + QStringLiteral("/sending-window-titles.png"), "PNG");
    });
    main->action(QStringLiteral("ActSendOrder"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(checked, 3);
    EXPECT_EQ(distributorOrders(), 0);
}

// Ctrl+C on a row of the price list copies the "ЖНВЛП" cell as it shows: a tick for a vital
// drug, never the stored 1 or 0.
TEST_F(OrderingRoad, CopiedPriceRowsShowTheVitalDrugTickAsTheCellDoes)
{
    const QString vital = root->dm().QueryValue(
        QStringLiteral("SELECT FIRST 1 TRADE_NAME FROM TBL_PRICE_CROSS WHERE IS_GNVLS = 1 AND CHAR_LENGTH(TRADE_NAME) > 1 ORDER BY ID")).asString();
    ASSERT_FALSE(vital.trimmed().isEmpty()) << "the demonstration prices hold no vital drug";
    TFormPriceList* prices = priceWindow(vital.trimmed());
    ASSERT_NE(prices, nullptr);
    kit::ui::DataGrid* grid = prices->grid();
    const int column = grid->findColumn(QStringLiteral("IS_GNVLS"));
    ASSERT_GE(column, 0);
    int row = -1;
    for (int r = 0; r < prices->rows()->rowCount() && row < 0; ++r)
        if (prices->rows()->value(r, u"IS_GNVLS").asInt() == 1)
            row = r;
    ASSERT_GE(row, 0);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->selectionModel()->clearSelection();
    grid->selectionModel()->select(grid->model()->index(grid->viewRow(row), column), QItemSelectionModel::Select);
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QCoreApplication::sendEvent(grid, &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("✓"));
}

TEST_F(OrderingRoad, CurrentOrderLeavesTheHelpHintInTheStatusLineAndThePriceListTitlesItsHistory)
{
    auto* prices = priceWindow(QStringLiteral("парацетамол"));
    ASSERT_NE(prices, nullptr);
    ASSERT_GT(prices->rows()->rowCount(), 0);
    auto* title = prices->findChild<QLabel*>(QStringLiteral("historyTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("История заказов"));
    EXPECT_TRUE(title->isVisible());
    ASSERT_TRUE(prices->storeCell(0, mainPoint, QStringLiteral("2")));

    main->SetStatus(QStringLiteral("Прайс-листы загружены"));
    main->action(QStringLiteral("ActCurrentZakaz"))->trigger();
    QCoreApplication::processEvents();
    auto* order = tab<TfrmPriceListGroup>();
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(order->rows()->rowCount(), 1);
    EXPECT_EQ(main->statusText(), QStringLiteral("Для получения справки нажмите F1."));
}

// Typing into a point cell of "Все прайс-листы" as the clerk does: a digit opens the cell's editor,
// `text` is pasted over what it holds (the way letters or a page of text get there) and Enter
// stores it.
static void typeIntoCell(TFormPriceList& prices, int row, int point, const QString& text)
{
    auto* grid = prices.grid();
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(grid->viewRow(row), prices.pointColumn(point)));
    QKeyEvent digit(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
    QCoreApplication::sendEvent(grid, &digit);
    QLineEdit* editor = nullptr;
    for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible())
            editor = e;
    ASSERT_NE(editor, nullptr) << "no cell editor for " << text.left(40).toStdString();
    QGuiApplication::clipboard()->setText(text);
    editor->selectAll();
    editor->paste();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(editor, &enter);
    QCoreApplication::processEvents();
}

// Bad quantities typed into the price list's cells, over a cell holding 4 and over an empty one:
// each is refused on the status line in Russian, naming why, and changes nothing - the stored
// lines of every order, the cells and the order total stay as they were. 0 on an empty cell
// deletes nothing and says nothing.
TEST_F(OrderingRoad, BadQuantitiesTypedInThePriceListAreRefusedInRussianAndChangeNothing)
{
    auto* prices = priceWindow(QStringLiteral("парацетамол"));
    ASSERT_NE(prices, nullptr);
    ASSERT_GE(prices->rows()->rowCount(), 2);
    QApplication::setActiveWindow(main);
    typeIntoCell(*prices, 0, mainPoint, QStringLiteral("4"));
    ASSERT_EQ(cellText(*prices, 0, mainPoint), QStringLiteral("4"));
    ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 1);

    const QStringList storedBefore = texts(rows(QStringLiteral("1 = 1")));
    const QString totalShown = orderTotalText();
    const QString totalStored = storedOrderTotal();
    ASSERT_FALSE(totalShown.isEmpty());
    struct Case {
        QString typed;
        const char* why;   // the reason the status line gives; nullptr: nothing to tell
    };
    const Case cases[] = {
        {QString(), "не введено"},
        {QStringLiteral("   "), "не введено"},
        {QStringLiteral("abc"), "введите целое число"},
        {QStringLiteral("пять"), "введите целое число"},
        {QStringLiteral("1,5"), "целое число упаковок"},
        {QStringLiteral("1.5"), "целое число упаковок"},
        {QStringLiteral("-5"), "не может быть отрицательным"},
        {QStringLiteral("0"), nullptr},
        {QStringLiteral("99999999999"), "не более 9 цифр"},
        {QStringLiteral("1e9"), "введите целое число"},
        {QStringLiteral("😀"), "не введено"},   // the editor drops what the database cannot keep
        {QString(5000, QLatin1Char('7')), "не более 9 цифр"},
        {QString(5000, QChar(0x44F)), "введите целое число"},
        {QStringLiteral("\""), "введите целое число"},
        {QStringLiteral("'"), "введите целое число"},
        {QStringLiteral("1; DELETE FROM TBL_ZAKAZ_TOVARS; --"), "введите целое число"},
        {QStringLiteral("1' OR '1'='1"), "введите целое число"},
    };
    for (const Case& c : cases) {
        for (const int row : {0, 1}) {
            // 0 over a line deletes it: that is the rule, not bad input.
            if (!c.why && row == 0)
                continue;
            const std::string what = c.typed.left(40).toStdString() + " (" + std::to_string(c.typed.size())
                + " characters) in row " + std::to_string(row);
            typeIntoCell(*prices, row, mainPoint, c.typed);
            ASSERT_FALSE(HasFatalFailure()) << what;
            const QString status = main->statusText();
            if (c.why) {
                EXPECT_TRUE(status.startsWith(QStringLiteral("Количество"))) << what << ": " << status.toStdString();
                EXPECT_TRUE(status.contains(QString::fromUtf8(c.why))) << what << ": " << status.toStdString();
                EXPECT_LE(status.size(), 160) << what << ": the status line repeats the whole text";
            } else {
                EXPECT_EQ(status.toStdString(), "") << what;
            }
            EXPECT_EQ(cellText(*prices, 0, mainPoint), QStringLiteral("4")) << what;
            EXPECT_EQ(cellText(*prices, 1, mainPoint), QString()) << what;
            EXPECT_EQ(texts(rows(QStringLiteral("1 = 1"))), storedBefore) << what;
            EXPECT_EQ(orderTotalText(), totalShown) << what;
            EXPECT_EQ(storedOrderTotal(), totalStored) << what;
        }
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'TBL_ZAKAZ_TOVARS'")), 1);
    EXPECT_TRUE(clerk.boxes.isEmpty()) << clerk.boxes.join(u'\n').toStdString();
    clerk.expectRussianOnly("bad quantities");
}

// A refused quantity is told on the status line while it applies: Esc on the grid (the clerk
// turns to a new search, the next digit goes to the search box), a new quantity begun or one
// stored take it back.
TEST_F(OrderingRoad, TheStatusLineTellsARefusedQuantityOnlyWhileItApplies)
{
    auto* prices = priceWindow(QStringLiteral("парацетамол"));
    ASSERT_NE(prices, nullptr);
    ASSERT_GT(prices->rows()->rowCount(), 0);
    QApplication::setActiveWindow(main);
    auto* grid = prices->grid();
    const QString refusal = QuantityRefusal(QStringLiteral("abc"));
    const auto refuse = [&] {
        typeIntoCell(*prices, 0, mainPoint, QStringLiteral("abc"));
        ASSERT_EQ(main->statusText().toStdString(), refusal.toStdString());
        ASSERT_FALSE(GridIsEditing(grid));
    };
    const auto press = [](QWidget* target, int k, const QString& text = QString()) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, text);
        QCoreApplication::sendEvent(target, &e);
        QCoreApplication::processEvents();
    };

    // Esc on the grid: the search box is emptied and takes the next key; the refusal is gone.
    refuse();
    grid->setFocus();
    press(grid, Qt::Key_Escape);
    EXPECT_EQ(main->statusText().toStdString(), "");
    EXPECT_TRUE(prices->searchBox()->hasFocus());
    EXPECT_EQ(prices->searchBox()->text(), QString());

    // A new quantity begun after a refusal: the refusal is gone; Esc in the cell then drops the
    // edit, tells nothing and stores nothing.
    prices->searchBox()->setText(QStringLiteral("парацетамол"));
    prices->TimerDelayTimer();
    refuse();
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, prices->pointColumn(mainPoint)));
    press(grid, Qt::Key_3, QStringLiteral("3"));
    ASSERT_TRUE(GridIsEditing(grid));
    EXPECT_EQ(main->statusText().toStdString(), "");
    QLineEdit* editor = nullptr;
    for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible())
            editor = e;
    ASSERT_NE(editor, nullptr);
    press(editor, Qt::Key_Escape);
    EXPECT_FALSE(GridIsEditing(grid));
    EXPECT_EQ(main->statusText().toStdString(), "");
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 0);

    // A quantity stored after a refusal: the line is there and the refusal is not.
    refuse();
    typeIntoCell(*prices, 0, mainPoint, QStringLiteral("2"));
    EXPECT_EQ(main->statusText().toStdString(), "");
    EXPECT_EQ(cellText(*prices, 0, mainPoint), QStringLiteral("2"));
    EXPECT_EQ(count(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 2);

    // With no refusal told, Esc leaves another step's status text alone.
    main->SetStatus(QStringLiteral("Прайс-листы загружены"));
    grid->setFocus();
    press(grid, Qt::Key_Escape);
    EXPECT_EQ(main->statusText().toStdString(), "Прайс-листы загружены");
}

// "Настройка поставщиков": the point-code button of "Основной склад" offers the points the
// platform lists, their descriptions in Russian. The platform answers in Windows-1251; read as
// UTF-8, the description showed question marks where "Аптека" stood.
TEST_F(OrderingRoad, PointCodeChoiceShowsThePlatformsRussianDescriptions)
{
    auto* w = qobject_cast<TfrmDistribConfig*>(main->OpenFormInTab(QStringLiteral("TfrmDistribConfig"), -1));
    ASSERT_NE(w, nullptr);
    QCoreApplication::processEvents();
    ASSERT_GT(w->distribGrid()->rowCount(), 0);
    w->distribGrid()->setCurrentIndex(w->distribGrid()->model()->index(0, 1));
    QCoreApplication::processEvents();
    int row = -1;
    for (int r = 0; r < w->pointRows()->rowCount(); ++r)
        if (w->pointRows()->table().value(r, QStringLiteral("NAME_POINT")).asString() == QStringLiteral("Основной склад"))
            row = r;
    ASSERT_GE(row, 0);
    QStringList offered;
    clerk.drivers.push_back([&offered](QDialog& d) {
        auto& picker = dynamic_cast<TfrmSelPointCode&>(d);
        for (int i = 0; i < picker.LVPoints->topLevelItemCount(); ++i)
            offered << picker.LVPoints->topLevelItem(i)->text(0) + QStringLiteral(" = ") + picker.LVPoints->topLevelItem(i)->text(1);
        picker.reject();
    });
    w->choosePointCode(row);
    QCoreApplication::processEvents();
    EXPECT_TRUE(clerk.drivers.empty());
    EXPECT_TRUE(offered.contains(QStringLiteral("Аптека 1, Moscow = A-501"))) << offered.join(QLatin1Char('|')).toStdString();
}

namespace {

// Qt's own warnings logged while a test types (the cell editors' commits among them).
QStringList g_qtWarnings;
class QtWarningsKept {
public:
    QtWarningsKept()
    {
        g_qtWarnings.clear();
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                g_qtWarnings << text;
        });
    }
    ~QtWarningsKept() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous = nullptr;
};

// One key to a widget; with `settle` the event loop runs after it, as between a clerk's keys;
// without, the next key comes before the program has had its turn (quick typing).
void sendKey(QWidget* target, int k, const QString& text = QString(), bool settle = true)
{
    ASSERT_NE(target, nullptr);
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &e);
    if (settle)
        QCoreApplication::processEvents();
}

// The keys of a text, one by one, to whatever has the focus.
void typeKeys(const QString& keys, bool settle)
{
    for (const QChar c : keys) {
        int k = 0;
        QString text(c);
        switch (c.unicode()) {
        case u'\n': k = Qt::Key_Return; text.clear(); break;
        case u'v': k = Qt::Key_Down; text.clear(); break;
        case u' ': k = Qt::Key_Space; break;
        default: k = c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A + (c.toLatin1() - 'a'); break;
        }
        sendKey(QApplication::focusWidget(), k, text, settle);
    }
}

}  // namespace

// A blank typed on a point cell of a long result goes to the search box (the rules of the grid's
// keys); Enter then searches nothing new and brings the clerk back to the same cell, the rows
// scrolled as they were. Blanks typed inside a cell's edit are an empty quantity: refused. Either
// way no line is stored or deleted. (Before, Enter put the first row and the leftmost columns on
// show: the clerk lost the place among a thousand offers.)
TEST_F(OrderingRoad, BlanksTypedOnAPointCellKeepTheClerksPlaceAndChangeNothing)
{
    auto* prices = priceWindow(QString());
    ASSERT_NE(prices, nullptr);
    ASSERT_GE(prices->rows()->rowCount(), 60);
    QApplication::setActiveWindow(main);
    auto* grid = prices->grid();
    const int column = prices->pointColumn(mainPoint);
    typeIntoCell(*prices, 40, mainPoint, QStringLiteral("4"));
    ASSERT_EQ(cellText(*prices, 40, mainPoint), QStringLiteral("4"));
    const QStringList stored = texts(rows(QStringLiteral("1 = 1")));

    struct Case {
        const char* what;
        bool inEdit;        // F2 opens the cell's edit first
        QString keys;       // v: Down, which the search box takes as Enter
        const char* status; // what the status line says afterwards (nullptr: nothing)
    };
    const Case cases[] = {
        {"a blank and Enter", false, QStringLiteral(" \n"), nullptr},
        {"three blanks and Enter", false, QStringLiteral("   \n"), nullptr},
        {"a blank and Down", false, QStringLiteral(" v"), nullptr},
        {"blanks in the cell's edit and Enter", true, QStringLiteral("  \n"), "Количество не введено"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        main->SetStatus(QString());
        for (const int row : {40, 55}) {
            grid->setFocus();
            grid->setCurrentIndex(grid->model()->index(grid->viewRow(row), column));
            grid->scrollTo(grid->currentIndex(), QAbstractItemView::PositionAtCenter);
            QCoreApplication::processEvents();
            const int vertical = grid->verticalScrollBar()->value();
            const int horizontal = grid->horizontalScrollBar()->value();
            ASSERT_GT(vertical, 0);
            ASSERT_GT(horizontal, 0);
            if (c.inEdit) {
                sendKey(grid, Qt::Key_F2);
                ASSERT_TRUE(GridIsEditing(grid));
            }
            typeKeys(c.keys, true);
            EXPECT_EQ(QApplication::focusWidget(), grid);
            EXPECT_FALSE(GridIsEditing(grid));
            EXPECT_EQ(grid->currentModelRow(), row);
            EXPECT_EQ(grid->currentIndex().column(), column);
            EXPECT_EQ(grid->verticalScrollBar()->value(), vertical);
            EXPECT_EQ(grid->horizontalScrollBar()->value(), horizontal);
            if (c.status)
                EXPECT_TRUE(main->statusText().startsWith(QString::fromUtf8(c.status))) << main->statusText().toStdString();
            else
                EXPECT_EQ(main->statusText().toStdString(), "");
            EXPECT_EQ(cellText(*prices, 40, mainPoint), QStringLiteral("4"));
            EXPECT_EQ(cellText(*prices, 55, mainPoint), QString());
            EXPECT_EQ(texts(rows(QStringLiteral("1 = 1"))), stored);
        }
    }

    // A new text searched by Enter still starts the result at its first row and column.
    prices->searchBox()->setFocus();
    prices->searchBox()->setText(QStringLiteral("парацетамол"));
    sendKey(prices->searchBox(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), grid);
    EXPECT_EQ(grid->currentIndex().row(), 0);
    EXPECT_EQ(grid->currentIndex().column(), 0);
    clerk.expectRussianOnly("blanks");
}

// Quantities typed quickly, each key before the program has had its turn: each is stored on the
// cell it was typed in, a letter in the middle of an edit stores the digits before it and goes to
// the search box, and Qt logs nothing about the cell editors. (Before, Enter left the store to the
// event loop: "5", Enter, "3", Enter stored 53, and an editor already closed was committed again,
// which Qt logged as "commitData called with an editor that does not belong to this view".)
TEST_F(OrderingRoad, QuantitiesTypedQuicklyGoEachToItsOwnCellAndLeaveQtNothingToLog)
{
    auto* prices = priceWindow(QString());
    ASSERT_NE(prices, nullptr);
    ASSERT_GE(prices->rows()->rowCount(), 20);
    QApplication::setActiveWindow(main);
    auto* grid = prices->grid();
    const int column = prices->pointColumn(mainPoint);
    QtWarningsKept warnings;

    struct Case {
        int row;            // where the typing begins
        QString keys;       // \n Enter, v Down
        bool settle;        // the event loop runs between the keys
        std::map<int, QString> cells;   // row -> what its cell shows afterwards
        QString search;     // what the search box holds afterwards ("" : not looked at)
    };
    const Case cases[] = {
        {2, QStringLiteral("5\n3\n"), false, {{2, QStringLiteral("3")}}, {}},
        {5, QStringLiteral("5\nv3\n"), false, {{5, QStringLiteral("5")}, {6, QStringLiteral("3")}}, {}},
        {9, QStringLiteral("7v2v"), false, {{9, QStringLiteral("7")}, {10, QStringLiteral("2")}, {11, QString()}}, {}},
        {13, QStringLiteral("1e9"), true, {{13, QStringLiteral("1")}}, QStringLiteral("e9")},
        {15, QStringLiteral("4\n8\n"), true, {{15, QStringLiteral("8")}}, {}},
    };
    std::map<qint64, int> expected;   // offer -> quantity stored at the main point
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.toStdString());
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(grid->viewRow(c.row), column));
        QCoreApplication::processEvents();
        typeKeys(c.keys, c.settle);
        QCoreApplication::processEvents();
        for (const auto& [row, shown] : c.cells) {
            EXPECT_EQ(cellText(*prices, row, mainPoint), shown) << "row " << row;
            if (!shown.isEmpty())
                expected[prices->rows()->value(row, u"ID").asInt64()] = shown.toInt();
        }
        if (!c.search.isEmpty()) {
            EXPECT_EQ(prices->searchBox()->text(), c.search);
        }
        // Read back: the lines typed so far and no other, each at the main point.
        std::map<qint64, int> stored;
        for (const Row& r : rows(QStringLiteral("ZAKAZ_ID = 0"))) {
            EXPECT_EQ(r.point, mainPoint) << r.text().toStdString();
            stored[r.offer] += r.count;
        }
        EXPECT_EQ(stored, expected);
        if (!c.search.isEmpty()) {
            // The letter searched: back to the rows typed in for the next case.
            prices->searchBox()->setText(QString());
            prices->TimerDelayTimer();
        }
    }
    EXPECT_TRUE(g_qtWarnings.isEmpty()) << g_qtWarnings.join(u'\n').toStdString();
    clerk.expectRussianOnly("quick typing");
}

// The current order window tells a refused quantity on the status line while it applies, as the
// price list does: Esc on the grid, a new quantity begun or one stored take it back; a window that
// told nothing leaves another step's text alone. (Before, the refusal stayed after Esc and after
// a quantity stored later.)
TEST_F(OrderingRoad, TheCurrentOrderTellsARefusedQuantityOnlyWhileItApplies)
{
    auto* order = currentOrderWith({QStringLiteral("4")});
    ASSERT_NE(order, nullptr);
    const qint64 offer = order->rows()->value(0, u"ID").asInt64();
    auto* grid = order->grid();
    const int column = order->pointColumn(mainPoint);
    // A digit opens the cell's editor, `text` is pasted over it and Enter stores it.
    const auto typeIntoOrderCell = [&](const QString& text) {
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(0, column));
        sendKey(grid, Qt::Key_1, QStringLiteral("1"));
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                editor = e;
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        editor->insert(text);
        sendKey(editor, Qt::Key_Return);
    };
    const QString refusal = QuantityRefusal(QStringLiteral("abc"));
    const auto refuse = [&] {
        typeIntoOrderCell(QStringLiteral("abc"));
        ASSERT_EQ(main->statusText().toStdString(), refusal.toStdString());
        ASSERT_FALSE(GridIsEditing(grid));
    };
    const auto stored = [&] {
        return count(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 AND ID_IN_PRICE_LIST = :O "
                                    "AND POINT_ID = :P"),
                     {{QStringLiteral("O"), offer}, {QStringLiteral("P"), mainPoint}});
    };

    // Esc on the grid: the refusal is gone, the line keeps its 4.
    refuse();
    grid->setFocus();
    sendKey(grid, Qt::Key_Escape);
    EXPECT_EQ(main->statusText().toStdString(), "");
    EXPECT_EQ(stored(), 4);

    // A new quantity begun: the refusal is gone; Esc in the cell drops the edit and tells nothing.
    refuse();
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, column));
    sendKey(grid, Qt::Key_3, QStringLiteral("3"));
    ASSERT_TRUE(GridIsEditing(grid));
    EXPECT_EQ(main->statusText().toStdString(), "");
    sendKey(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(GridIsEditing(grid));
    EXPECT_EQ(main->statusText().toStdString(), "");
    EXPECT_EQ(stored(), 4);

    // A quantity stored after a refusal: the line holds it and the refusal is gone.
    refuse();
    typeIntoOrderCell(QStringLiteral("2"));
    EXPECT_EQ(main->statusText().toStdString(), "");
    EXPECT_EQ(stored(), 2);
    EXPECT_EQ(order->GetCellZakaz(0, mainPoint), QStringLiteral("2"));

    // With no refusal told, Esc leaves another step's status text alone.
    main->SetStatus(QStringLiteral("Прайс-листы загружены"));
    grid->setFocus();
    sendKey(grid, Qt::Key_Escape);
    EXPECT_EQ(main->statusText().toStdString(), "Прайс-листы загружены");
    clerk.expectRussianOnly("refusals in the current order");
}

// The current order window takes quantities typed quickly as the price list does: each on the
// cell typed in. (Before, "5", Enter, "3", Enter stored 53 there too.)
TEST_F(OrderingRoad, QuantitiesTypedQuicklyInTheCurrentOrderGoEachToItsOwnCell)
{
    auto* order = currentOrderWith({QStringLiteral("4"), QStringLiteral("4")});
    ASSERT_NE(order, nullptr);
    auto* grid = order->grid();
    QtWarningsKept warnings;
    const auto storedOf = [&](int row) {
        return count(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 AND ID_IN_PRICE_LIST = :O "
                                    "AND POINT_ID = :P"),
                     {{QStringLiteral("O"), order->rows()->value(grid->modelRow(row), u"ID").asInt64()},
                      {QStringLiteral("P"), mainPoint}});
    };
    struct Case {
        QString keys;   // \n Enter, v Down; typed from the first row without the event loop between
        int first, second;   // what the two rows hold afterwards
    };
    const Case cases[] = {{QStringLiteral("5\n3\n"), 3, 4}, {QStringLiteral("6\nv2\n"), 6, 2}, {QStringLiteral("7v9\n"), 7, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.toStdString());
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(0, order->pointColumn(mainPoint)));
        typeKeys(c.keys, false);
        QCoreApplication::processEvents();
        EXPECT_EQ(storedOf(0), c.first);
        EXPECT_EQ(storedOf(1), c.second);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 2);
    }
    EXPECT_TRUE(g_qtWarnings.isEmpty()) << g_qtWarnings.join(u'\n').toStdString();
    clerk.expectRussianOnly("quick typing in the current order");
}

// "Отложить" in the current order: the lines leave the window, the order total and the price
// list's cells, and wait aside (ZAKAZ_ID -1) with their quantities. After a full update replaced
// the price rows they point at, "Архив заказов" → "Отложеные заказы" → "В прайс" brings each back
// with its own quantity on a row the price list has now, and the price list shows it there; the
// held lines stay as they were.
TEST_F(OrderingRoad, HeldLinesComeBackAfterAFullUpdateOnLiveRowsWithTheirQuantities)
{
    auto* prices = priceWindow(QStringLiteral("парацетамол"));
    ASSERT_NE(prices, nullptr);
    ASSERT_GE(prices->rows()->rowCount(), 2);
    ASSERT_TRUE(prices->storeCell(0, mainPoint, QStringLiteral("3")));
    ASSERT_TRUE(prices->storeCell(1, mainPoint, QStringLiteral("5")));
    const std::vector<Row> typed = rows(QStringLiteral("ZAKAZ_ID = 0"));
    ASSERT_EQ(typed.size(), 2u);
    const QStringList sentBefore = texts(rows(QStringLiteral("ZAKAZ_ID > 0 OR ZAKAZ_ID = -2")));
    const std::vector<Row> heldBefore = rows(QStringLiteral("ZAKAZ_ID = -1"));   // the demonstration's own
    main->action(QStringLiteral("ActCurrentZakaz"))->trigger();
    QCoreApplication::processEvents();
    auto* order = tab<TfrmPriceListGroup>();
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(order->rows()->rowCount(), 2);
    QPushButton* hold = nullptr;
    for (auto* b : order->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Отложить"))
            hold = b;
    ASSERT_NE(hold, nullptr);
    hold->click();
    QCoreApplication::processEvents();

    // What the clerk sees: an empty order, its total 0,00, empty cells in the price list.
    EXPECT_EQ(order->rows()->rowCount(), 0);
    EXPECT_EQ(orderTotalText(), QStringLiteral("Сумма заказа: 0,00"));
    EXPECT_EQ(cellText(*prices, 0, mainPoint), QString());
    EXPECT_EQ(cellText(*prices, 1, mainPoint), QString());
    const std::vector<Row> held = rows(QStringLiteral("ZAKAZ_ID = -1"));
    ASSERT_EQ(held.size(), heldBefore.size() + typed.size());
    for (size_t i = 0; i < typed.size(); ++i) {
        Row expected = typed[i];
        expected.zakaz = -1;
        EXPECT_EQ(held[heldBefore.size() + i].text(), expected.text());
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 0);

    // The full update, the server offering new lists of every distributor (the names of the
    // lists taken in last are forgotten): the price rows the lines were typed on are gone.
    root->dm().ExecSQL(QStringLiteral("UPDATE TBL_DISTRIBS SET LAST_PRICE_LIST = ''"));
    root->dm().Tr->commitRetaining();
    main->action(QStringLiteral("ActLoadPrice"))->trigger();
    QCoreApplication::processEvents();
    for (const Row& t : typed)
        ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS WHERE ID = :O"), {{QStringLiteral("O"), t.offer}}), 0)
            << t.text().toStdString();

    main->action(QStringLiteral("ActShowArhive"))->trigger();
    QCoreApplication::processEvents();
    auto* archive = tab<TfrmArhiveZakaz>();
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(archive->selectPath({ordering::ArchiveHeldCaption}));
    clerk.drivers.push_back([](QDialog& d) { dynamic_cast<TFormOrderNumSelect&>(d).okButton()->click(); });
    std::vector<LostLine> lost;
    clerk.drivers.push_back([&lost](QDialog& d) { lost = dynamic_cast<TfrmReloadUnknownPosition&>(d).lines(); });
    clerk.boxes.clear();
    archive->copyToCurrentOrder();
    QCoreApplication::processEvents();
    ASSERT_FALSE(clerk.boxes.isEmpty());
    EXPECT_TRUE(clerk.boxes.first().startsWith(QStringLiteral("Заказ загружен повторно. Откройте прайс-лист.")))
        << clerk.boxes.first().toStdString();
    clerk.expectRussianOnly("В прайс");

    // Every held line is back once with its quantity, on a row of today's price list of the same
    // distributor, goods and producer, or listed as lost with its quantity; the held lines and
    // every other order are as they were.
    const std::vector<Row> back = rows(QStringLiteral("ZAKAZ_ID = 0"));
    std::multiset<QString> expected, got;
    for (const Row& h : held)
        expected.insert(QStringLiteral("%1|%2|%3|%4").arg(h.distrib).arg(h.tovar).arg(h.point).arg(h.count));
    for (const Row& b : back) {
        SCOPED_TRACE(b.text().toStdString());
        got.insert(QStringLiteral("%1|%2|%3|%4").arg(b.distrib).arg(b.tovar).arg(b.point).arg(b.count));
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS WHERE ID = :O AND DISTRIB_ID = :D "
                                       "AND TRADE_NAME_ID = :T AND FABR_NAME_ID = :F"),
                        {{QStringLiteral("O"), b.offer}, {QStringLiteral("D"), b.distrib},
                         {QStringLiteral("T"), b.tovar}, {QStringLiteral("F"), b.fabr}}),
                  1);
    }
    for (const LostLine& l : lost) {
        const auto h = std::find_if(held.begin(), held.end(), [&](const Row& r) { return r.id == l.ID || r.tradeName == l.TRADE_NAME.trimmed(); });
        got.insert(QStringLiteral("%1|%2|%3|%4").arg(h == held.end() ? 0 : h->distrib).arg(l.TRADE_NAME_ID).arg(l.POINT_ID).arg(l.COUNT_ZAKAZ));
    }
    EXPECT_EQ(QStringList(got.begin(), got.end()), QStringList(expected.begin(), expected.end()));
    for (const Row& t : typed)   // the lines typed today are offered today: none is lost
        EXPECT_TRUE(std::none_of(lost.begin(), lost.end(), [&](const LostLine& l) { return l.TRADE_NAME.trimmed() == t.tradeName; }))
            << t.text().toStdString();
    EXPECT_EQ(texts(rows(QStringLiteral("ZAKAZ_ID = -1"))), texts(held));
    EXPECT_EQ(texts(rows(QStringLiteral("ZAKAZ_ID > 0 OR ZAKAZ_ID = -2"))), sentBefore);
    EXPECT_EQ(orderTotalText(), QStringLiteral("Сумма заказа: ") + storedOrderTotal());

    // The price list, searched again, shows each typed quantity on the row it came back to.
    main->OpenPriceGroupWindow(1);
    prices = tab<TFormPriceList>();
    ASSERT_NE(prices, nullptr);
    for (const QString& text : {QStringLiteral("-"), QStringLiteral("парацетамол")}) {
        prices->searchBox()->setText(text);
        prices->TimerDelayTimer();
    }
    QCoreApplication::processEvents();
    for (const Row& b : back) {
        if (b.tradeName != typed[0].tradeName && b.tradeName != typed[1].tradeName)
            continue;
        const int row = rowOf(*prices, b.offer);
        ASSERT_GE(row, 0) << b.text().toStdString();
        EXPECT_EQ(cellText(*prices, row, mainPoint), QString::number(b.count));
    }
}
