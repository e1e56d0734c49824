// The order archive: its tree of states and send days, the lines of each node, and the copy of
// whole orders back into the current order.
#include "ordering_windows_fixture.h"

#include "kit/ui/prompt.h"
#include "ordering/FormOrderNumSelect.h"
#include "ordering/OrderArchive.h"
#include "ordering/frmArhiveZakaz.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

namespace {

using ordering::ArchiveNode;

const QDate kToday(2026, 12, 10);

class OrderArchiveTest : public ordtest::OrderingTest {
protected:
    void SetUp() override
    {
        OrderingTest::SetUp();
        // The window stores its grid layout; its row's key comes from the database's trigger.
        exec(QStringLiteral("CREATE OR ALTER TRIGGER TBL_GRID_PARAMS_BI FOR TBL_GRID_PARAMS ACTIVE BEFORE INSERT "
                            "POSITION 0 AS BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_TBL_GRID_PARAMS_ID, 1); END"));
    }

    // One line, each of an offer of its own unless `offer` names one; `sent` invalid leaves
    // DATA_TIME_SEND empty.
    void line(int zakaz, int distrib, int point, const QString& trade, int count, const char* price,
              const QDateTime& sent = {}, int offer = 0)
    {
        const int priceLine = offer ? offer : nextOffer++;
        exec(QStringLiteral("INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, DISTRIB_CODE, TOVAR_ID, FABR_ID, POINT_ID, "
                            "COUNT_ZAKAZ, PRICE_ZAKAZ, TRADE_NAME, FABR_NAME, ID_IN_PRICE_LIST, NAME_POINT, DATA_TIME_SEND) "
                            "VALUES (GEN_ID(GEN_TBL_ZAKAZ_TOVARS_ID, 1), :Z, :D, "
                            "(SELECT DISTRIB_CODE FROM TBL_DISTRIBS WHERE ID = :D), 1, 1, :P, :C, :PR, :T, 'Фабрика', :OFFER, "
                            "(SELECT NAME_POINT FROM TBL_TORG_POINTS WHERE ID = :P), :S)"),
             {{QStringLiteral("Z"), zakaz}, {QStringLiteral("D"), distrib}, {QStringLiteral("P"), point},
              {QStringLiteral("C"), count}, {QStringLiteral("PR"), *kit::Decimal::tryParse(QString::fromLatin1(price))},
              {QStringLiteral("T"), trade}, {QStringLiteral("S"), sent.isValid() ? kit::fb::Value(sent) : kit::fb::Value()},
              {QStringLiteral("OFFER"), priceLine}});
    }
    int nextOffer = 100;
    static QDateTime at(int daysBeforeToday, int hour, int minute = 0, int second = 0)
    {
        return QDateTime(kToday.addDays(-daysBeforeToday), QTime(hour, minute, second));
    }

    // Current order, held and cleared lines; orders 501 (two points, two distributors) and 502
    // sent the day before; 503 three days before; 504 at midnight after the period's last day;
    // 505 at the midnight after that; 506 before the period.
    void sampleOrders()
    {
        line(0, 1, 1, QStringLiteral("Аспирин"), 2, "10.00");
        line(-1, 2, 1, QStringLiteral("Бинт"), 1, "5.50");
        line(-2, 1, 2, QStringLiteral("Вата"), 3, "2.00");
        line(501, 1, 1, QStringLiteral("Глицин"), 1, "30.00", at(1, 9));
        line(501, 2, 2, QStringLiteral("Димедрол"), 2, "12.25", at(1, 9));
        line(502, 1, 2, QStringLiteral("Йод"), 4, "3.00", at(1, 17));
        line(503, 3, 1, QStringLiteral("Кагоцел"), 1, "250.00", at(3, 11));
        line(504, 2, 1, QStringLiteral("Лоратадин"), 1, "80.00", at(-1, 0));
        line(505, 2, 1, QStringLiteral("Мезим"), 1, "90.00", at(-2, 0));
        line(506, 2, 1, QStringLiteral("Нурофен"), 1, "95.00", at(7, 12));
        dm->Tr->commitRetaining();
    }

    std::unique_ptr<TfrmArhiveZakaz> window()
    {
        ArchiveServices s;
        s.dm = dm.get();
        s.prices = prices.get();
        s.reloadCurrentOrder = [this] { ++reloads; };
        s.loadPointOrdersOfDay = [this](int point, const QDate& day) { loaded << qMakePair(point, day); };
        s.today = [] { return kToday; };
        return std::make_unique<TfrmArhiveZakaz>(std::move(s));
    }

    static QStringList captions(const std::vector<ArchiveNode>& nodes)
    {
        QStringList out;
        for (const ArchiveNode& n : nodes)
            out << n.caption;
        return out;
    }

    int reloads = 0;
    QList<QPair<int, QDate>> loaded;
};

TEST_F(OrderArchiveTest, TreeHasTheStatesThenTheSendDaysNewestFirstWithTheirOrders)
{
    sampleOrders();
    kit::fb::Transaction tr(dm->DBVelmora);
    const auto roots = ordering::BuildArchiveTree(tr, kToday.addDays(-5), kToday);
    // The line sent exactly at midnight after the last day counts; a day later does not.
    EXPECT_EQ(captions(roots), (QStringList{QStringLiteral("Черновик"), QStringLiteral("Отложеные заказы"),
                                           QStringLiteral("Удаленные заказы"), QStringLiteral("11.12.2026"),
                                           QStringLiteral("09.12.2026"), QStringLiteral("07.12.2026")}));
    EXPECT_EQ(roots[0].orders, std::vector<int>{0});
    EXPECT_EQ(roots[1].orders, std::vector<int>{-1});
    EXPECT_EQ(roots[2].orders, std::vector<int>{-2});
    EXPECT_EQ(roots[3].orders, std::vector<int>{504});
    std::vector<int> day = roots[4].orders;
    std::sort(day.begin(), day.end());
    EXPECT_EQ(day, (std::vector<int>{501, 502}));

    // Under the day: its distributors by name, its points by name, and under each point every
    // distributor of the day again, with the point's id.
    const ArchiveNode& d = roots[4];
    ASSERT_EQ(captions(d.children), (QStringList{QStringLiteral("По поставщикам"), QStringLiteral("По точкам")}));
    EXPECT_EQ(captions(d.children[0].children), (QStringList{QStringLiteral("Здравторг"), QStringLiteral("Фармкомплект")}));
    EXPECT_EQ(d.children[0].children[0].distribCode, QStringLiteral("D2"));
    EXPECT_EQ(d.children[0].children[0].point, -1);
    const auto& points = d.children[1].children;
    ASSERT_EQ(captions(points), (QStringList{QStringLiteral("Северная"), QStringLiteral("Центральная")}));
    EXPECT_EQ(points[1].point, 1);
    EXPECT_EQ(captions(points[1].children), (QStringList{QStringLiteral("Здравторг"), QStringLiteral("Фармкомплект")}));
    EXPECT_EQ(points[1].children[0].point, 1);
    EXPECT_EQ(points[1].children[0].distribCode, QStringLiteral("D2"));
}

TEST_F(OrderArchiveTest, EachNodeLevelShowsItsLinesAndItsPath)
{
    sampleOrders();
    auto w = window();
    w->show();
    EXPECT_EQ(w->periodLabel()->text(), QStringLiteral("05.12.2026-10.12.2026"));
    // The first root is selected on show.
    EXPECT_EQ(w->pathLabel()->text(), QStringLiteral("\\Черновик\\"));
    EXPECT_EQ(w->lines()->rowCount(), 1);

    const struct {
        QStringList path;
        int lines;
    } cases[] = {
        {{QStringLiteral("Отложеные заказы")}, 1},
        {{QStringLiteral("Удаленные заказы"), QStringLiteral("По точкам"), QStringLiteral("Северная")}, 1},
        {{QStringLiteral("09.12.2026")}, 3},
        {{QStringLiteral("09.12.2026"), QStringLiteral("По поставщикам")}, 3},
        {{QStringLiteral("09.12.2026"), QStringLiteral("По поставщикам"), QStringLiteral("Фармкомплект")}, 2},
        {{QStringLiteral("09.12.2026"), QStringLiteral("По точкам"), QStringLiteral("Северная")}, 2},
        {{QStringLiteral("09.12.2026"), QStringLiteral("По точкам"), QStringLiteral("Северная"),
          QStringLiteral("Фармкомплект")},
         1},
        // A distributor of the day with no line at that point.
        {{QStringLiteral("09.12.2026"), QStringLiteral("По точкам"), QStringLiteral("Центральная"),
          QStringLiteral("Здравторг")},
         0},
        {{QStringLiteral("11.12.2026")}, 1},
    };
    for (const auto& c : cases) {
        const std::string name = c.path.join(QLatin1Char('/')).toStdString();
        ASSERT_TRUE(w->selectPath(c.path)) << name;
        EXPECT_EQ(w->lines()->rowCount(), c.lines) << name;
        EXPECT_EQ(w->pathLabel()->text(), QStringLiteral("\\") + c.path.join(QLatin1Char('\\')) + QStringLiteral("\\"))
            << name;
        EXPECT_EQ(w->toPriceAction()->isEnabled(), c.lines > 0) << name;
        EXPECT_TRUE(w->printAction()->isEnabled()) << name;
    }
    // The report's title: the first root, then the path of another node one caption a line.
    ASSERT_TRUE(w->selectPath({QStringLiteral("Черновик")}));
    EXPECT_EQ(w->ReportVariable(QStringLiteral("Наименование отчета"))->toString(), QStringLiteral("Текущий заказ"));
    ASSERT_TRUE(w->selectPath({QStringLiteral("09.12.2026"), QStringLiteral("По поставщикам")}));
    EXPECT_EQ(w->ReportVariable(QStringLiteral("Наименование отчета"))->toString(),
              QStringLiteral("Заказ от 09.12.2026\nПо поставщикам"));
    EXPECT_FALSE(w->ReportVariable(QStringLiteral("Другое")).has_value());
    w->hide();
}

TEST_F(OrderArchiveTest, SumFooterAndNewestOrderFirst)
{
    sampleOrders();
    auto w = window();
    w->show();
    ASSERT_TRUE(w->selectPath({QStringLiteral("09.12.2026")}));
    const int sum = w->grid()->findColumn(QStringLiteral("SUMZAKAZ"));
    // 30.00 + 2 x 12.25 + 4 x 3.00
    EXPECT_EQ(w->grid()->footerText(sum), QStringLiteral("66.50").replace(QLatin1Char('.'), w->grid()->numberSymbols().decimalPoint));
    EXPECT_EQ(w->grid()->value(0, w->grid()->findColumn(QStringLiteral("ZAKAZ_ID"))).toInt(), 502);
    w->hide();
}

// A chain office's day can hold more orders than the database takes in one IN list.
TEST_F(OrderArchiveTest, DayWithMoreOrdersThanAnInListTakesShowsThemAll)
{
    {
        kit::fb::Transaction tr(dm->DBVelmora);
        kit::fb::Statement(tr,
                           QStringLiteral(
                               "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 1600) DO BEGIN "
                               "INSERT INTO TBL_ZAKAZ_TOVARS (ID, ZAKAZ_ID, DISTRIB_ID, DISTRIB_CODE, POINT_ID, COUNT_ZAKAZ, "
                               "PRICE_ZAKAZ, TRADE_NAME, DATA_TIME_SEND) VALUES (GEN_ID(GEN_TBL_ZAKAZ_TOVARS_ID, 1), 1000 + :I, "
                               "1, 'D1', 1, 1, 1, 'Товар', '2026-12-09 10:00:00'); I = I + 1; END END"),
                           kit::fb::Statement::ParamStyle::Raw)
            .execute();
        tr.commit();
    }
    dm->Tr->commitRetaining();
    auto w = window();
    w->show();
    ASSERT_TRUE(w->selectPath({QStringLiteral("09.12.2026"), QStringLiteral("По точкам"), QStringLiteral("Центральная")}));
    EXPECT_EQ(w->lines()->rowCount(), 1600);
    w->hide();
}

TEST_F(OrderArchiveTest, RefreshLoadsTheChainPointsDaysAndKeepsTheSelectedNode)
{
    sampleOrders();
    exec(QStringLiteral("UPDATE TBL_TORG_POINTS SET LOAD_ZAKAZES = 1, SERVER_POINT_ID = 602 WHERE ID = 2"));
    dm->Tr->commitRetaining();
    auto w = window();
    w->show();
    w->setPeriod(kToday.addDays(-1), kToday);
    ASSERT_TRUE(w->selectPath({QStringLiteral("09.12.2026"), QStringLiteral("По поставщикам")}));
    // A line that arrived meanwhile is seen after "Обновить".
    line(502, 2, 2, QStringLiteral("Ношпа"), 1, "20.00", at(1, 18));
    dm->Tr->commitRetaining();
    w->refresh();
    EXPECT_EQ(loaded, (QList<QPair<int, QDate>>{{602, kToday.addDays(-1)}, {602, kToday}}));
    EXPECT_EQ(w->pathLabel()->text(), QStringLiteral("\\09.12.2026\\По поставщикам\\"));
    EXPECT_EQ(w->lines()->rowCount(), 4);
    w->hide();
}

class OrderArchiveCopy : public OrderArchiveTest {
protected:
    int countOf(int zakaz)
    {
        return int(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = :Z"),
                         {{QStringLiteral("Z"), zakaz}}));
    }
    // Copies from the node with the dialog answered by `tick` (order number -> ticked).
    void copyFrom(TfrmArhiveZakaz& w, const QStringList& path, std::function<void(TFormOrderNumSelect&)> tick,
                  bool ok = true)
    {
        ASSERT_TRUE(w.selectPath(path));
        kit::ui::ScriptedPrompt prompt(true);
        prompt.drive([&](QDialog& d) {
            auto& dialog = dynamic_cast<TFormOrderNumSelect&>(d);
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Копирование в текущий заказ"));
            shownOrders.clear();
            for (int i = 0; i < dialog.list()->count(); ++i)
                shownOrders << dialog.list()->item(i)->text();
            tick(dialog);
            okEnabled = dialog.okButton()->isEnabled();
            if (ok && okEnabled)
                dialog.okButton()->click();
            else
                dialog.reject();
        });
        w.copyToCurrentOrder();
        messages.clear();
        for (const auto& shown : prompt.log())
            if (shown.kind == kit::ui::PromptKind::Message)
                messages << shown.text;
    }
    QStringList shownOrders;
    QStringList messages;
    bool okEnabled = false;
};

// The draft is the current order: copying it into itself adds nothing (before, every line went
// in a second time and both were sent).
TEST_F(OrderArchiveCopy, DraftIsNotCopiedIntoItself)
{
    sampleOrders();
    auto w = window();
    w->show();
    copyFrom(*w, {QStringLiteral("Черновик")}, [](TFormOrderNumSelect&) {});
    EXPECT_EQ(shownOrders, QStringList{QStringLiteral("Заказ №0")});
    EXPECT_EQ(countOf(0), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")).asInt(), 2);
    EXPECT_EQ(messages, QStringList{QStringLiteral("Строки черновика уже в текущем заказе: копировать нечего.")});
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(w->lines()->rowCount(), 1);
    w->hide();
}

// A copied line of an offer and point the current order holds already adds its quantity to that
// line: one line per offer and point, never two that are both sent.
TEST_F(OrderArchiveCopy, ALineOfTheSameOfferAndPointAddsItsQuantity)
{
    offer({900, 1, 1, QStringLiteral("Аспирин")});
    line(0, 1, 1, QStringLiteral("Аспирин"), 2, "10.00", {}, 900);
    line(501, 1, 1, QStringLiteral("Аспирин"), 3, "10.00", at(1, 9), 900);
    line(502, 1, 1, QStringLiteral("Аспирин"), 4, "10.00", at(1, 10), 900);
    line(502, 1, 2, QStringLiteral("Аспирин"), 5, "10.00", at(1, 10), 900);   // another point
    dm->Tr->commitRetaining();
    EXPECT_EQ(ordering::CopyOrdersToCurrent(dm->DBVelmora, {0, 501, 502}), 3);
    dm->Tr->commitRetaining();
    EXPECT_EQ(countOf(0), 2);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT_ZAKAZ FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 AND POINT_ID = 1")).asInt(), 9);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT_ZAKAZ FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 AND POINT_ID = 2")).asInt(), 5);
}

// Lines whose offer has gone with an old price list (offer 0 or a vanished id) are never joined
// to each other or to a line of the current order: each comes with its own quantity, for the
// reload to list as lost. (Before, every such line of a point was added into the first one.)
TEST_F(OrderArchiveCopy, LinesWithoutAnOfferComeOneByOneWithTheirOwnQuantities)
{
    line(0, 1, 1, QStringLiteral("Аспирин"), 2, "10.00", {}, 0);
    line(501, 1, 1, QStringLiteral("Глицин"), 1, "30.00", at(1, 9), 0);
    line(501, 1, 1, QStringLiteral("Димедрол"), 5, "12.25", at(1, 9), 0);
    line(501, 1, 1, QStringLiteral("Йод"), 3, "3.00", at(1, 9), 777);
    dm->Tr->commitRetaining();
    ordering::ArchiveCopyResult result;
    EXPECT_EQ(ordering::CopyOrdersToCurrent(dm->DBVelmora, {501}, &result), 3);
    EXPECT_EQ(result.withoutOffer, 3);
    EXPECT_EQ(result.relinked, 0);
    EXPECT_EQ(result.addedToLines, 0);
    dm->Tr->commitRetaining();
    std::map<QString, int> current;
    auto ds = dm->OpenQuery(QStringLiteral("SELECT TRADE_NAME, COUNT_ZAKAZ FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0"));
    while (ds->next())
        current[ds->field(0).asString()] = ds->field(1).asInt();
    EXPECT_EQ(current, (std::map<QString, int>{{QStringLiteral("Аспирин"), 2}, {QStringLiteral("Глицин"), 1},
                                               {QStringLiteral("Димедрол"), 5}, {QStringLiteral("Йод"), 3}}));
}

// A line whose offer has gone is placed on its distributor's offer of the same goods and
// producer with the largest stock, at that offer's price and code; another distributor's offer
// or another producer's never takes it.
TEST_F(OrderArchiveCopy, AGoneOfferIsReplacedByTheDistributorsOfferOfTheSameGoodsAtItsPrice)
{
    offer({901, 1, 1, QStringLiteral("Аспирин"), 1, QStringLiteral("Северная фабрика"), "12.50", 50});
    offer({902, 1, 1, QStringLiteral("Аспирин"), 1, QStringLiteral("Северная фабрика"), "11.00", 100});
    offer({903, 2, 1, QStringLiteral("Аспирин"), 1, QStringLiteral("Северная фабрика"), "9.00", 500});
    offer({904, 1, 1, QStringLiteral("Аспирин"), 2, QStringLiteral("Южная фабрика"), "8.00", 900});
    line(501, 1, 1, QStringLiteral("Аспирин"), 4, "10.00", at(1, 9), 555);
    dm->Tr->commitRetaining();
    ordering::ArchiveCopyResult result;
    EXPECT_EQ(ordering::CopyOrdersToCurrent(dm->DBVelmora, {501}, &result), 1);
    EXPECT_EQ(result.relinked, 1);
    EXPECT_EQ(result.withoutOffer, 0);
    dm->Tr->commitRetaining();
    auto ds = dm->OpenQuery(QStringLiteral("SELECT ID_IN_PRICE_LIST, PRICE_ZAKAZ, CODE_DISTRIB, COUNT_ZAKAZ, DISTRIB_ID "
                                           "FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0"),
                            true);
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asInt64(), 902);
    EXPECT_EQ(ds->field(1).asDecimal().toString(), QStringLiteral("11.00"));
    EXPECT_EQ(ds->field(2).asString(), QStringLiteral("K902"));
    EXPECT_EQ(ds->field(3).asInt(), 4);
    EXPECT_EQ(ds->field(4).asInt(), 1);
    EXPECT_FALSE(ds->next());
    // The archived line keeps its own offer and price.
    EXPECT_EQ(value(QStringLiteral("SELECT ID_IN_PRICE_LIST FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 501")).asInt(), 555);
}

// The distributor still offers the goods at the line's own price (under a new row): that offer
// takes the line, whatever the stock of offers at other prices.
TEST_F(OrderArchiveCopy, AGoneOfferIsReplacedByTheOfferAtTheLinesOwnPriceWhenThereIsOne)
{
    offer({902, 1, 1, QStringLiteral("Аспирин"), 1, QStringLiteral("Северная фабрика"), "11.00", 100});
    offer({905, 1, 1, QStringLiteral("Аспирин"), 1, QStringLiteral("Северная фабрика"), "10.00", 5});
    line(501, 1, 1, QStringLiteral("Аспирин"), 4, "10.00", at(1, 9), 555);
    dm->Tr->commitRetaining();
    ordering::ArchiveCopyResult result;
    EXPECT_EQ(ordering::CopyOrdersToCurrent(dm->DBVelmora, {501}, &result), 1);
    EXPECT_EQ(result.relinked, 1);
    dm->Tr->commitRetaining();
    auto ds = dm->OpenQuery(QStringLiteral("SELECT ID_IN_PRICE_LIST, PRICE_ZAKAZ, CODE_DISTRIB FROM TBL_ZAKAZ_TOVARS "
                                           "WHERE ZAKAZ_ID = 0"),
                            true);
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asInt64(), 905);
    EXPECT_EQ(ds->field(1).asDecimal().toString(), QStringLiteral("10.00"));
    EXPECT_EQ(ds->field(2).asString(), QStringLiteral("K905"));
    EXPECT_FALSE(ds->next());
}

TEST(OrderArchiveCopyText, NamesWhatTheCopyDid)
{
    const QString head = QStringLiteral("Заказ загружен повторно. Откройте прайс-лист.");
    struct Case {
        ordering::ArchiveCopyResult result;
        QStringList parts;
    } cases[] = {
        {{3, 0, 0, 0}, {}},
        {{3, 2, 0, 0}, {QStringLiteral("перенесенных на сегодняшнее предложение того же поставщика (по его цене): 2.")}},
        {{3, 0, 1, 0}, {QStringLiteral("добавлено к той же позиции текущего заказа: 1.")}},
        {{3, 0, 0, 3}, {QStringLiteral("больше нет в прайс-листах поставщиков: 3."), QStringLiteral("«Подбор потерянных позиций»")}},
    };
    for (const Case& c : cases) {
        const QString text = ordering::ArchiveCopyText(c.result);
        EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
        if (c.parts.isEmpty())
            EXPECT_EQ(text, head);
        for (const QString& p : c.parts)
            EXPECT_TRUE(text.contains(p)) << text.toStdString();
    }
}

TEST_F(OrderArchiveCopy, HeldAndClearedLinesComeBackAndKeepTheirOldRows)
{
    sampleOrders();
    auto w = window();
    w->show();
    for (const auto& [caption, state] : {std::pair{QStringLiteral("Отложеные заказы"), -1},
                                         std::pair{QStringLiteral("Удаленные заказы"), -2}}) {
        copyFrom(*w, {caption}, [](TFormOrderNumSelect&) {});
        EXPECT_EQ(shownOrders, QStringList{QStringLiteral("Заказ №%1").arg(state)});
        EXPECT_EQ(countOf(state), 1);
    }
    EXPECT_EQ(countOf(0), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 AND TRADE_NAME IN ('Бинт', 'Вата')")), 2);
    w->hide();
}

TEST_F(OrderArchiveCopy, OrdersAreCopiedWholeWhateverTheNodesFilterAndKeepTheirSendTime)
{
    sampleOrders();
    auto w = window();
    w->show();
    // The node shows one line of order 501 and one of 502; only 502 is ticked.
    copyFrom(*w, {QStringLiteral("09.12.2026"), QStringLiteral("По точкам"), QStringLiteral("Северная")},
             [](TFormOrderNumSelect& d) { d.list()->item(1)->setCheckState(Qt::Unchecked); });
    EXPECT_EQ(shownOrders, (QStringList{QStringLiteral("Заказ №502"), QStringLiteral("Заказ №501")}));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 AND TRADE_NAME = 'Йод' "
                                   "AND DATA_TIME_SEND = '2026-12-09 17:00:00'")),
              1);
    EXPECT_EQ(countOf(0), 2);

    // Order 501 whole: both its lines, also the one at the other point.
    copyFrom(*w, {QStringLiteral("09.12.2026"), QStringLiteral("По точкам"), QStringLiteral("Северная")},
             [](TFormOrderNumSelect& d) { d.list()->item(0)->setCheckState(Qt::Unchecked); });
    EXPECT_EQ(countOf(0), 4);
    w->hide();
}

TEST_F(OrderArchiveCopy, UntickingEveryOrderDisablesOkAndCopiesNothing)
{
    sampleOrders();
    auto w = window();
    w->show();
    copyFrom(*w, {QStringLiteral("09.12.2026")}, [this](TFormOrderNumSelect& d) {
        EXPECT_TRUE(d.okButton()->isEnabled());
        for (int i = 0; i < d.list()->count(); ++i)
            d.list()->item(i)->setCheckState(Qt::Unchecked);
    });
    EXPECT_FALSE(okEnabled);
    EXPECT_EQ(countOf(0), 1);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(reloads, 0);
    w->hide();
}

TEST_F(OrderArchiveCopy, AFailureCopiesNothing)
{
    sampleOrders();
    // The second line of order 501 cannot be written into the current order.
    exec(QStringLiteral("CREATE TRIGGER TEST_REFUSE_COPY FOR TBL_ZAKAZ_TOVARS ACTIVE BEFORE INSERT POSITION 50 AS "
                        "BEGIN IF (NEW.ZAKAZ_ID = 0 AND NEW.TRADE_NAME = 'Димедрол') THEN NEW.COUNT_ZAKAZ = 1 / 0; END"));
    dm->Tr->commitRetaining();
    EXPECT_THROW(ordering::CopyOrdersToCurrent(dm->DBVelmora, {502, 501}), kit::fb::Error);
    EXPECT_EQ(countOf(0), 1);
}

} // namespace
