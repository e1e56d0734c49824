// The price-list window on a database: search, ranking, advice, deviations, statistics,
// order quantities per point and the settings of the last window closed.
#include "ordering_windows_fixture.h"

#include "core/ProgramSettings.h"
#include "kit/report/report.h"
#include "ordering/UnitFormPriceList.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>

#include <set>

namespace {

class PriceWindowTest : public ordtest::OrderingTest {
protected:
    std::unique_ptr<TFormPriceList> open(int groupId = 50, int distribId = 0)
    {
        // As in the program: the name index is built before any window opens.
        prices->RebuildNameIndex();
        auto w = std::make_unique<TFormPriceList>(services, groupId, distribId);
        w->resize(1700, 600);
        return w;
    }
    // The rows are written straight into the consolidated table here: the name index is
    // rebuilt as the rebuild of the rows would.
    void search(TFormPriceList& w, const QString& text, bool byMnn = false)
    {
        prices->RebuildNameIndex();
        w.setSearchByMnn(byMnn);
        w.searchBox()->setText(text);
        w.TimerDelayTimer();
    }
    static std::vector<std::int64_t> ids(TFormPriceList& w)
    {
        std::vector<std::int64_t> out;
        for (int r = 0; r < w.rows()->rowCount(); ++r)
            out.push_back(w.rows()->value(r, u"ID").asInt64());
        return out;
    }
    static int rowOf(TFormPriceList& w, std::int64_t id)
    {
        for (int r = 0; r < w.rows()->rowCount(); ++r)
            if (w.rows()->value(r, u"ID").asInt64() == id)
                return r;
        return -1;
    }
    static void key(QWidget* target, int k, const QString& text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QApplication::sendEvent(target, &press);
    }
    void names()
    {
        offer({.id = 10, .distrib = 1, .tradeId = 1, .tradeName = QStringLiteral("Аспирин Кардио таб."), .price = "50.00"});
        offer({.id = 11, .distrib = 2, .tradeId = 2, .tradeName = QStringLiteral("Кардио-аспирин капс."), .price = "40.00",
               .mnn = QStringLiteral("Ацетилсалициловая кислота")});
        offer({.id = 12, .distrib = 1, .tradeId = 3, .tradeName = QStringLiteral("Тромбо АСС"), .price = "30.00"});
        offer({.id = 13, .distrib = 3, .tradeId = 4, .tradeName = QStringLiteral("Упса аспирин"), .price = "20.00"});
        offer({.id = 14, .distrib = 1, .tradeId = 5, .tradeName = QStringLiteral("Д'Артаньян 5% мазь"), .price = "70.00"});
    }
};

TEST_F(PriceWindowTest, WordsInAnyOrderRowsStartingWithTheTextFirst)
{
    names();
    auto w = open();
    search(*w, QStringLiteral("аспирин кардио"));
    auto found = ids(*w);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::int64_t>{10, 11}));
    search(*w, QStringLiteral("кардио  аспирин"));
    EXPECT_EQ(w->rows()->rowCount(), 2);

    // By name, "Аспирин Кардио" comes before "Кардио-аспирин"; the text's own start wins.
    search(*w, QStringLiteral("кардио"));
    EXPECT_EQ(ids(*w), (std::vector<std::int64_t>{11, 10}));
    search(*w, QStringLiteral("аспирин"));
    EXPECT_EQ(ids(*w), (std::vector<std::int64_t>{10, 11, 13}));

    search(*w, QStringLiteral("ацетилсалициловая"), true);
    EXPECT_EQ(ids(*w), (std::vector<std::int64_t>{11}));

    // The same text in another case or with blanks around does not search again.
    int runs = 0;
    QObject::connect(w.get(), &TFormPriceList::searched, [&] { ++runs; });
    search(*w, QStringLiteral("  АЦЕТИЛСАЛИЦИЛОВАЯ "), true);
    EXPECT_EQ(runs, 0);
    search(*w, QStringLiteral("ацетилсалициловая"), false);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(w->searchHistory().size(), 5);
}

// More rows than a page: a keystroke fetches the first page only, the rest comes page by page
// in the same order as the grid is scrolled to its last row, and a page whose offers a rebuild
// removed meanwhile is passed over; a title click keeps a current row that only the rest holds,
// and a print takes every row.
TEST_F(PriceWindowTest, MoreRowsThanAPageShowTheFirstPageThenTheRestAsScrolled)
{
    constexpr int kOffers = 260;
    for (int i = 0; i < kOffers; ++i)
        offer({.id = 1000 + i, .distrib = 1 + i % 3, .tradeId = 100 + i,
               .tradeName = QStringLiteral("Таблетка %1").arg(i, 3, 10, QLatin1Char('0')),
               .price = i % 2 ? "12.00" : "11.50"});
    offer({.id = 5, .distrib = 1, .tradeId = 5, .tradeName = QStringLiteral("Мазь"), .price = "3.00"});
    auto w = open();
    w->show();
    QScrollBar* bar = w->grid()->verticalScrollBar();
    const auto scrollToEnd = [&] {
        QCoreApplication::processEvents();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
    };
    search(*w, QStringLiteral("табл"));
    ASSERT_EQ(w->rows()->rowCount(), PriceSearchFirstPage);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->rows()->rowCount(), PriceSearchFirstPage);   // nothing more until scrolled
    scrollToEnd();
    EXPECT_EQ(w->rows()->rowCount(), 2 * PriceSearchFirstPage);
    scrollToEnd();
    std::vector<std::int64_t> expected;
    for (int i = 0; i < kOffers; ++i)
        expected.push_back(1000 + i);
    EXPECT_EQ(ids(*w), expected);
    scrollToEnd();
    EXPECT_EQ(w->rows()->rowCount(), kOffers);

    // The current row is the 11th; sorted the other way round it is the 250th, past the first page.
    w->grid()->setCurrentIndex(w->grid()->model()->index(w->grid()->viewRow(10), 0));
    w->SetSortOrder(QStringLiteral("TRADE_NAME"), 2, true);
    EXPECT_EQ(w->grid()->currentModelRow(), kOffers - 11);
    EXPECT_EQ(rowOf(*w, 1010), kOffers - 11);
    EXPECT_EQ(w->rows()->rowCount(), kOffers);

    // A new search replaces a rest not yet fetched; the print takes the whole search.
    search(*w, QStringLiteral("таблетка"));
    ASSERT_EQ(w->rows()->rowCount(), PriceSearchFirstPage);
    kit::report::Report report;
    w->AddReportDataSets(report);
    EXPECT_EQ(w->rows()->rowCount(), kOffers);
    scrollToEnd();
    EXPECT_EQ(w->rows()->rowCount(), kOffers);   // not appended twice
    EXPECT_EQ(ids(*w), std::vector<std::int64_t>(expected.rbegin(), expected.rend()));   // still sorted the other way

    // Sorted downward the second page holds 1159..1060: those offers go before the grid is
    // scrolled, and the scroll brings the third page's rows instead of none.
    search(*w, QStringLiteral("таблетк"));
    ASSERT_EQ(w->rows()->rowCount(), PriceSearchFirstPage);
    exec(QStringLiteral("DELETE FROM TBL_PRICE_CROSS WHERE ID BETWEEN 1060 AND 1159"));
    scrollToEnd();
    std::vector<std::int64_t> left;
    for (int id = 1259; id >= 1160; --id)
        left.push_back(id);
    for (int id = 1059; id >= 1000; --id)
        left.push_back(id);
    EXPECT_EQ(ids(*w), left);
}

// A keystroke's search and the pages fetched as the grid is scrolled write nothing and run in
// read-only transactions: the end of a read-write one writes the engine's transaction page, and
// rows written for a fetch (chosen ids stored in the temporary table) wait for their page writes,
// which on a shared server queue behind another workplace's update writing its rows. Triggers
// count the chosen row ids stored at all and those stored by a transaction that may write; the
// rows shown stay the same, by name, producer and price, either way round.
TEST_F(PriceWindowTest, SearchAndScrolledPagesWriteNothingAndRunInReadOnlyTransactions)
{
    constexpr int kOffers = 2 * PriceSearchFirstPage + 10;
    for (int i = 0; i < kOffers; ++i)
        offer({.id = 1000 + i, .distrib = 1 + i % 3, .tradeId = 100 + i,
               .tradeName = QStringLiteral("Таблетка %1").arg(i, 3, 10, QLatin1Char('0')), .price = "12.00"});
    exec(QStringLiteral("CREATE SEQUENCE TEST_STORED_SEARCH_ROWS"));
    exec(QStringLiteral("CREATE SEQUENCE TEST_WRITING_SEARCHES"));
    exec(QStringLiteral("CREATE TRIGGER TEST_COUNT_WRITING_SEARCHES FOR TBL_PRICE_SEARCH_ROWS BEFORE INSERT AS\n"
                        "DECLARE N BIGINT;\n"
                        "BEGIN\n"
                        "  N = GEN_ID(TEST_STORED_SEARCH_ROWS, 1);\n"
                        "  IF (RDB$GET_CONTEXT('SYSTEM', 'READ_ONLY') = 'FALSE') THEN N = GEN_ID(TEST_WRITING_SEARCHES, 1);\n"
                        "END"));
    auto w = open();
    w->show();
    QCoreApplication::processEvents();
    const auto counter = [&](const char* name) {
        kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
        const qint64 n = kit::fb::queryValue(tr, QStringLiteral("SELECT GEN_ID(%1, 0) FROM RDB$DATABASE").arg(QLatin1String(name)))
                             .asInt64();
        tr.commit();
        return n;
    };
    const qint64 storedBefore = counter("TEST_STORED_SEARCH_ROWS");
    const qint64 writingBefore = counter("TEST_WRITING_SEARCHES");
    std::vector<std::int64_t> expected;
    for (int i = 0; i < kOffers; ++i)
        expected.push_back(1000 + i);
    const struct {
        const char* field;
        int direction;
        bool reversed;   // the offers come last to first
    } sorts[] = {{"TRADE_NAME", 1, false}, {"TRADE_NAME", 2, true}, {"FABR_NAME", 1, false}, {"PRICE", 2, true}};
    for (const auto& sort : sorts) {
        SCOPED_TRACE(std::string(sort.field) + (sort.direction == 2 ? " desc" : ""));
        w->SetSortOrder(QString::fromLatin1(sort.field), sort.direction, false);
        for (const QString& text : {QStringLiteral("т"), QStringLiteral("та"), QStringLiteral("табл")}) {
            w->searchBox()->setText(text);
            w->TimerDelayTimer();
            ASSERT_EQ(w->rows()->rowCount(), PriceSearchFirstPage) << text.toStdString();
        }
        QScrollBar* bar = w->grid()->verticalScrollBar();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            bar->setValue(bar->maximum());
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(w->rows()->rowCount(), kOffers);
        EXPECT_EQ(ids(*w), sort.reversed ? std::vector<std::int64_t>(expected.rbegin(), expected.rend()) : expected);
        EXPECT_EQ(counter("TEST_STORED_SEARCH_ROWS"), storedBefore);
        EXPECT_EQ(counter("TEST_WRITING_SEARCHES"), writingBefore);
    }
}

TEST_F(PriceWindowTest, TypingRestartsTheDelaySoOnlyTheLastTextIsSearched)
{
    names();
    ProgramSettings settings{SettingsEnvironment{}};
    settings.setInteger(QStringLiteral("Params"), QStringLiteral("DelayFindTime"), 300);
    services.settings = &settings;
    auto w = open();
    int runs = 0;
    QObject::connect(w.get(), &TFormPriceList::searched, [&] { ++runs; });
    for (const char* typed : {"т", "тр", "тро", "тромбо"}) {
        w->searchBox()->setText(QString::fromUtf8(typed));
        wait(100);   // each keystroke comes before the delay is over
    }
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(w->delayTimer()->isActive());
    EXPECT_EQ(w->delayTimer()->interval(), 300);
    wait(500);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ids(*w), (std::vector<std::int64_t>{12}));
}

TEST_F(PriceWindowTest, ApostropheAndPercentAreSearchedAsText)
{
    names();
    auto w = open();
    search(*w, QStringLiteral("Д'Арт"));
    EXPECT_EQ(ids(*w), (std::vector<std::int64_t>{14}));
    search(*w, QStringLiteral("5%"));
    EXPECT_EQ(ids(*w), (std::vector<std::int64_t>{14}));
    search(*w, QStringLiteral("%"));
    EXPECT_EQ(ids(*w), (std::vector<std::int64_t>{14}));
    search(*w, QStringLiteral("' OR ''='"));
    EXPECT_EQ(w->rows()->rowCount(), 0);
    search(*w, QStringLiteral("д'артаньян"), true);   // by international name: nothing has it
    EXPECT_EQ(w->rows()->rowCount(), 0);
}

TEST_F(PriceWindowTest, AdviceForAnEmptyListAndForNothingFound)
{
    auto w = open();
    search(*w, QStringLiteral("аспирин"));
    EXPECT_FALSE(w->gridShown());
    EXPECT_TRUE(w->adviceText().startsWith(QStringLiteral("В настоящий момент прайс-лист пуст. Проверьте настройки поставщиков.")));

    names();
    search(*w, QStringLiteral("нетакогослова"));
    EXPECT_FALSE(w->gridShown());
    EXPECT_EQ(w->adviceText(), QStringLiteral("Убедитесь, что слово написано без ошибок.\r\rПопробуйте использовать другие ключевые слова."));
    search(*w, QStringLiteral("аспирин"));
    EXPECT_TRUE(w->gridShown());
    EXPECT_TRUE(w->adviceText().isEmpty());

    // A distributor window sees only its rows; a group without included distributors nothing.
    auto one = open(0, 3);
    search(*one, QStringLiteral("аспирин"));
    EXPECT_EQ(ids(*one), (std::vector<std::int64_t>{13}));
    exec(QStringLiteral("UPDATE TBL_GROUP_PRICE_CONTENT SET INCLUDED = 0 WHERE GROUP_ID = 50"));
    auto empty = open();
    search(*empty, QStringLiteral("аспирин"));
    EXPECT_EQ(empty->rows()->rowCount(), 0);
    // It says so, instead of a search that found nothing.
    EXPECT_EQ(empty->queryText(), QStringLiteral("В группе «%1» нет прайс-листов.").arg(empty->caption()));
    search(*empty, QString());
    EXPECT_FALSE(empty->queryText().contains(QStringLiteral("По запросу")));
}

TEST_F(PriceWindowTest, NothingFoundClearsTheFiguresOfTheRowShownBefore)
{
    offer({.id = 31, .distrib = 1, .tradeId = 8, .tradeName = QStringLiteral("Парацетамол"), .price = "10.00"});
    auto w = open();
    w->setStatisticsShown(true);
    search(*w, QStringLiteral("парацетамол"));
    ASSERT_EQ(w->statisticsTexts().first(), QStringLiteral("1"));
    search(*w, QStringLiteral("нетакогослова"));
    EXPECT_EQ(w->queryText(), QStringLiteral("По запросу «нетакогослова» ничего не найдено."));
    EXPECT_EQ(w->statisticsTexts(), (QStringList{QString(), QString(), QString(), QString()}));
}

TEST_F(PriceWindowTest, DeviationsEmptyOnTheCheapestAndZeroPricesIgnored)
{
    offer({.id = 20, .distrib = 3, .tradeId = 7, .tradeName = QStringLiteral("Нурофен"), .price = "0.00"});
    offer({.id = 21, .distrib = 1, .tradeId = 7, .tradeName = QStringLiteral("Нурофен"), .price = "10.00"});
    offer({.id = 22, .distrib = 2, .tradeId = 7, .tradeName = QStringLiteral("Нурофен"), .price = "12.00"});
    offer({.id = 23, .distrib = 3, .tradeId = 7, .tradeName = QStringLiteral("Нурофен"), .price = "15.00"});
    auto w = open();
    search(*w, QStringLiteral("нурофен"));
    ASSERT_EQ(w->rows()->rowCount(), 4);
    EXPECT_EQ(w->deviationFirst(rowOf(*w, 20)), QString());
    EXPECT_EQ(w->deviationFirst(rowOf(*w, 21)), QString());
    EXPECT_EQ(w->deviationPrev(rowOf(*w, 21)), QString());
    EXPECT_EQ(w->deviationFirst(rowOf(*w, 22)), QStringLiteral("20.0"));
    EXPECT_EQ(w->deviationFirst(rowOf(*w, 23)), QStringLiteral("50.0"));
    EXPECT_EQ(w->deviationPrev(rowOf(*w, 23)), QStringLiteral("25.0"));
    // Separators: the first row of a goods item is marked, the rest are not.
    EXPECT_EQ(w->groupMarker(0), 1);
    EXPECT_EQ(w->groupMarker(1), 0);
}

TEST_F(PriceWindowTest, StatisticsOfFourOffers)
{
    offer({.id = 31, .distrib = 1, .tradeId = 8, .tradeName = QStringLiteral("Парацетамол"), .price = "10.00"});
    offer({.id = 32, .distrib = 2, .tradeId = 8, .tradeName = QStringLiteral("Парацетамол"), .price = "12.00"});
    offer({.id = 33, .distrib = 3, .tradeId = 8, .tradeName = QStringLiteral("Парацетамол"), .price = "12.00"});
    offer({.id = 34, .distrib = 1, .tradeId = 8, .tradeName = QStringLiteral("Парацетамол"), .price = "15.00", .inCross = false});
    auto w = open();
    w->setStatisticsShown(true);
    search(*w, QStringLiteral("парацетамол"));
    const QStringList s = w->statisticsTexts();   // count, minimum, average, maximum
    ASSERT_EQ(s.size(), 4);
    EXPECT_EQ(s[0], QStringLiteral("4"));
    EXPECT_EQ(*kit::Decimal::tryParse(s[1]), kit::Decimal::fromScaled(1000, 2));
    EXPECT_EQ(*kit::Decimal::tryParse(s[2]), kit::Decimal::fromScaled(1225, 2));
    EXPECT_EQ(*kit::Decimal::tryParse(s[3]), kit::Decimal::fromScaled(1500, 2));
}

TEST_F(PriceWindowTest, QuantitiesAreStoredReplacedDeletedAndBadTextRefused)
{
    names();
    auto w = open();
    search(*w, QStringLiteral("тромбо"));
    ASSERT_EQ(w->rows()->rowCount(), 1);
    using L = std::map<std::pair<std::int64_t, int>, int>;

    EXPECT_TRUE(w->storeCell(0, 1, QStringLiteral("5")));
    EXPECT_EQ(orderLines(), (L{{{12, 1}, 5}}));
    EXPECT_EQ(value(QStringLiteral("SELECT NUM_ZAKAZ FROM TBL_LAST_ZAKAZES WHERE COMP_NAME = 'PC-1'")).asInt(), 0);
    auto ds = dm->OpenQuery(QStringLiteral("SELECT DISTRIB_CODE, NAME_POINT, TRADE_NAME, PRICE_ZAKAZ, COMP_ID FROM TBL_ZAKAZ_TOVARS"));
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asString(), QStringLiteral("D1"));
    EXPECT_EQ(ds->field(1).asString(), QStringLiteral("Центральная"));
    EXPECT_EQ(ds->field(2).asString(), QStringLiteral("Тромбо АСС"));
    EXPECT_EQ(ds->field(3).asDecimal(), kit::Decimal::fromScaled(3000, 2));
    EXPECT_EQ(ds->field(4).asInt(), 77);
    ds.reset();
    EXPECT_EQ(dm->OrderSum, kit::Decimal::fromScaled(15000, 2));

    EXPECT_TRUE(w->storeCell(0, 1, QStringLiteral("7")));
    EXPECT_TRUE(w->storeCell(0, 2, QStringLiteral("2")));
    EXPECT_EQ(orderLines(), (L{{{12, 1}, 7}, {{12, 2}, 2}}));
    for (const char* bad : {"abc", "-3", "2.5", ""})
        EXPECT_FALSE(w->storeCell(0, 1, QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(orderLines(), (L{{{12, 1}, 7}, {{12, 2}, 2}}));
    EXPECT_TRUE(w->storeCell(0, 1, QStringLiteral("0")));
    EXPECT_EQ(orderLines(), (L{{{12, 2}, 2}}));
}

// The current order is shared by every workplace. A quantity typed here writes its own line
// only: another workplace's line, even one whose price row an update took away, stays as it is
// (its clerk is told of it when the order is opened), and the order shown here holds it.
TEST_F(PriceWindowTest, AStoredQuantityKeepsTheOtherWorkplacesLinesAndReportsOnlyALineThatLostItsRow)
{
    names();
    auto w = open();
    // Another workplace orders two offers after this window read the order.
    TCurrentOrder otherOrder(*dm);
    TOrderLines otherLines(*dm, otherOrder);
    const auto offerOf = [](std::int64_t id, int tradeId, const char* name, const char* price) {
        OrderOffer o;
        o.id = id;
        o.distribId = 1;
        o.tradeNameId = tradeId;
        o.fabrNameId = 1;
        o.price = *kit::Decimal::tryParse(QString::fromLatin1(price));
        o.tradeName = QString::fromUtf8(name);
        return o;
    };
    otherLines.Store(offerOf(10, 1, "Аспирин Кардио таб.", "50.00"), 1, 4, false);
    otherLines.Store(offerOf(14, 5, "Д'Артаньян 5% мазь", "70.00"), 2, 3, false);

    search(*w, QStringLiteral("тромбо"));
    ASSERT_EQ(w->rows()->rowCount(), 1);
    EXPECT_TRUE(w->storeCell(0, 1, QStringLiteral("5")));
    using L = std::map<std::pair<std::int64_t, int>, int>;
    EXPECT_EQ(orderLines(), (L{{{10, 1}, 4}, {{14, 2}, 3}, {{12, 1}, 5}}));
    EXPECT_TRUE(lost.shown.empty());
    std::set<std::int64_t> shown;
    for (int r = 0; r < order->MemZakaz.recordCount(); ++r)
        shown.insert(order->MemZakaz.value(r, u"ID_IN_PRICE_LIST").asInt64());
    EXPECT_EQ(shown, (std::set<std::int64_t>{10, 12, 14}));
    EXPECT_EQ(dm->OrderSum, kit::Decimal::fromScaled(4 * 5000 + 3 * 7000 + 5 * 3000, 2));

    // A new quantity on the same line replaces it, and 0 removes it; the other lines stay.
    EXPECT_TRUE(w->storeCell(0, 1, QStringLiteral("8")));
    EXPECT_EQ(orderLines(), (L{{{10, 1}, 4}, {{14, 2}, 3}, {{12, 1}, 8}}));
    EXPECT_TRUE(w->storeCell(0, 1, QStringLiteral("0")));
    EXPECT_EQ(orderLines(), (L{{{10, 1}, 4}, {{14, 2}, 3}}));
    EXPECT_TRUE(lost.shown.empty());

    // An update took price row 10 away without a replacement at the line's price: the next
    // stored quantity reconciles the order first, and the line without its row is reported.
    exec(QStringLiteral("DELETE FROM TBL_PRICE_CROSS WHERE ID = 10"));
    exec(QStringLiteral("DELETE FROM TBL_PRICE_LISTS WHERE ID = 10"));
    EXPECT_TRUE(w->storeCell(0, 1, QStringLiteral("2")));
    ASSERT_EQ(lost.shown.size(), 1u);
    ASSERT_EQ(lost.shown[0].size(), 1u);
    EXPECT_EQ(lost.shown[0][0].COUNT_ZAKAZ, 4);
    EXPECT_EQ(orderLines(), (L{{{14, 2}, 3}, {{12, 1}, 2}}));
    // Nothing is left to reconcile: the next quantity reports nothing again.
    EXPECT_TRUE(w->storeCell(0, 1, QStringLiteral("6")));
    EXPECT_EQ(lost.shown.size(), 1u);
    EXPECT_EQ(orderLines(), (L{{{14, 2}, 3}, {{12, 1}, 6}}));
}

TEST_F(PriceWindowTest, TypedDigitKeepsTheLineUntilStoredEscRestoresAndASecondStores)
{
    names();
    auto w = open();
    w->show();
    search(*w, QStringLiteral("тромбо"));
    ASSERT_TRUE(w->storeCell(0, 1, QStringLiteral("4")));
    using L = std::map<std::pair<std::int64_t, int>, int>;
    auto* grid = w->grid();
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, w->pointColumn(1)));

    // A digit starts the edit; the stored line stays while the user types.
    key(grid, Qt::Key_9, QStringLiteral("9"));
    ASSERT_TRUE(GridIsEditing(grid));
    EXPECT_EQ(orderLines(), (L{{{12, 1}, 4}}));
    EXPECT_EQ(lines->Remembered(12, 1), 4);
    QWidget* editor = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    key(editor, Qt::Key_Escape);
    EXPECT_FALSE(GridIsEditing(grid));
    EXPECT_EQ(orderLines(), (L{{{12, 1}, 4}}));
    EXPECT_EQ(w->rows()->data(w->rows()->index(0, w->rows()->fieldIndex(u"ZAKAZ_1")), Qt::DisplayRole).toString(),
              QStringLiteral("4"));

    // Typing 3 and waiting a second stores 3 without Enter.
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, w->pointColumn(1)));
    key(grid, Qt::Key_3, QStringLiteral("3"));
    ASSERT_TRUE(GridIsEditing(grid));
    auto* line = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    line->setText(QStringLiteral("3"));
    wait(1300);
    EXPECT_EQ(orderLines(), (L{{{12, 1}, 3}}));
}

// The grid deletes a closed cell editor later, and the window's members go before the grid's
// editors: neither the late deletion of a closed editor nor the closing window may touch the
// edit of the open one or the window's gone edit timer.
TEST_F(PriceWindowTest, AClosedEditorDeletedLaterLeavesTheOpenEditAndTheClosingWindowAlone)
{
    using L = std::map<std::pair<std::int64_t, int>, int>;
    names();
    auto w = open();
    w->show();
    search(*w, QStringLiteral("тромбо"));
    auto* grid = w->grid();
    const auto startEdit = [&](int k, const QString& digit) {
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(0, w->pointColumn(1)));
        key(grid, k, digit);
        EXPECT_TRUE(GridIsEditing(grid));
        QLineEdit* open = nullptr;
        for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                open = e;
        return QPointer<QLineEdit>(open);
    };

    QPointer<QLineEdit> closed = startEdit(Qt::Key_5, QStringLiteral("5"));
    ASSERT_FALSE(closed.isNull());
    key(closed, Qt::Key_Escape);
    ASSERT_FALSE(GridIsEditing(grid));
    ASSERT_FALSE(closed.isNull());   // its deletion is still to come
    QPointer<QLineEdit> editor = startEdit(Qt::Key_7, QStringLiteral("7"));
    ASSERT_FALSE(editor.isNull());
    editor->setText(QStringLiteral("7"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    wait(1300);
    EXPECT_EQ(orderLines(), (L{{{12, 1}, 7}}));

    // Again a closed editor waiting for its deletion and an open one, and the window goes as
    // the main window closes its tab: hidden (the open editor stores what it holds), then deleted.
    closed = startEdit(Qt::Key_2, QStringLiteral("2"));
    ASSERT_FALSE(closed.isNull());
    key(closed, Qt::Key_Escape);
    editor = startEdit(Qt::Key_3, QStringLiteral("3"));
    ASSERT_FALSE(closed.isNull());
    ASSERT_FALSE(editor.isNull());
    w->hide();
    w.reset();
    EXPECT_TRUE(closed.isNull());
    EXPECT_TRUE(editor.isNull());
}

TEST_F(PriceWindowTest, BranchFilterAndCalculatedSortFallBack)
{
    names();
    auto w = open();
    search(*w, QStringLiteral("аспирин"));
    auto* g = w->grid();
    EXPECT_FALSE(g->isColumnVisible(w->pointColumn(3)));   // hidden by the point's setting
    w->setBranchFilter(2);
    EXPECT_FALSE(g->isColumnVisible(w->pointColumn(1)));
    EXPECT_TRUE(g->isColumnVisible(w->pointColumn(2)));
    EXPECT_FALSE(g->isColumnVisible(w->pointColumn(3)));
    w->setBranchFilter(0);
    for (int p : {1, 2, 3})
        EXPECT_TRUE(g->isColumnVisible(w->pointColumn(p))) << p;

    w->SetSortOrder(QStringLiteral("DEV_FIRST"), 1, true);
    EXPECT_EQ(w->SortField(), QStringLiteral("TRADE_NAME"));
    EXPECT_EQ(ids(*w), (std::vector<std::int64_t>{10, 11, 13}));
    w->SetSortOrder(QStringLiteral("ROZN_PRICE"), 1, true);
    EXPECT_EQ(ids(*w), (std::vector<std::int64_t>{13, 11, 10}));
    w->SetSortOrder(QStringLiteral("PRICE"), 2, true);
    EXPECT_EQ(ids(*w), (std::vector<std::int64_t>{10, 11, 13}));
}

TEST_F(PriceWindowTest, TheLastWindowClosedSavesTheSharedSettings)
{
    names();
    auto a = open();
    auto b = open();
    search(*a, QStringLiteral("аспирин"));
    a->SetSortOrder(QStringLiteral("FABR_NAME"), 2, false);
    b->searchBox()->setText(QStringLiteral("тромбо"));
    a.reset();
    EXPECT_EQ(dm->GetParam(QStringLiteral("Price"), QStringLiteral("SearchString"), QStringLiteral("<none>")), QStringLiteral("<none>"));
    b->SetSortOrder(QStringLiteral("PRICE"), 2, false);
    b.reset();
    EXPECT_EQ(dm->GetParam(QStringLiteral("Price"), QStringLiteral("SearchString"), QString()), QStringLiteral("тромбо"));
    EXPECT_EQ(dm->GetParam(QStringLiteral("Price"), QStringLiteral("SortField"), QString()), QStringLiteral("PRICE"));
    EXPECT_EQ(dm->GetParam(QStringLiteral("Price"), QStringLiteral("SortMarker"), QString()), QStringLiteral("2"));
    auto c = open();   // the next window starts from them
    EXPECT_EQ(c->searchBox()->text(), QStringLiteral("тромбо"));
    EXPECT_EQ(c->SortField(), QStringLiteral("PRICE"));
}

TEST_F(PriceWindowTest, ScreenshotWithResults)
{
    names();
    offer({.id = 15, .distrib = 2, .tradeId = 1, .tradeName = QStringLiteral("Аспирин Кардио таб."), .price = "45.00", .minZakaz = 10});
    auto w = open();
    w->show();
    search(*w, QStringLiteral("аспирин"));
    ASSERT_TRUE(w->storeCell(0, 1, QStringLiteral("3")));
    QApplication::processEvents();
    saveShot(*w, QStringLiteral("price_list_window.png"));
}

} // namespace

TEST_F(PriceWindowTest, ConditionsExtraInfoParentNamesAndProducerOrder)
{
    names();
    exec(QStringLiteral("INSERT INTO TBL_REESTR_NAMES (ID, TRADE_NAME, PARENT_TRADE_NAME_ID, PARENT_FABR_NAME_ID) "
                        "VALUES (5, 'Аспирин Кардио', 7000, 7001)"));
    offer({.id = 20, .distrib = 2, .tradeId = 1, .tradeName = QStringLiteral("Аспирин Кардио таб."), .fabrId = 2,
           .fabrName = QStringLiteral("Южная фабрика"), .price = "55.00", .regId = 5});
    // The catalogue names its parents by platform id; a dictionary row whose own ID is that
    // number holds another name and must not be shown.
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (900, 7000, 'Аспирин (родитель)')"));
    exec(QStringLiteral("INSERT INTO TBL_TRADE_NAME (ID, SERVER_ID, TRADE_NAME) VALUES (7000, 1, 'Чужое имя')"));
    exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (901, 7001, 'Фабрика-родитель')"));
    exec(QStringLiteral("INSERT INTO TBL_FABR_NAME (ID, SERVER_ID, FABR_NAME) VALUES (7001, 2, 'Чужая фабрика')"));
    exec(QStringLiteral("UPDATE TBL_PRICE_CROSS SET DOP_INFO = IIF(ID = 10, 'DК', 'акц')"));
    auto w = open();
    search(*w, QStringLiteral("аспирин кардио"));
    ASSERT_EQ(rowOf(*w, 20) >= 0 && rowOf(*w, 10) >= 0, true);
    auto text = [&](std::int64_t id, const char16_t* field) {
        return w->rows()->data(w->rows()->index(rowOf(*w, id), w->rows()->fieldIndex(field)), Qt::DisplayRole).toString();
    };
    EXPECT_EQ(text(10, u"WORKING_CONDITIONS"), QStringLiteral("П"));    // code 1 of distributor 1
    EXPECT_EQ(text(20, u"WORKING_CONDITIONS"), QStringLiteral("ПД"));   // code 2 of distributor 2
    EXPECT_EQ(text(20, u"PARENT_NAME"), QStringLiteral("Аспирин (родитель)"));
    EXPECT_EQ(text(20, u"PARENT_PRODUCER"), QStringLiteral("Фабрика-родитель"));
    EXPECT_EQ(text(10, u"PARENT_NAME"), QString());

    // "Доп. инфо": an icon instead of the text, only where the text holds "D".
    auto* g = w->grid();
    const int dop = g->findColumn(QStringLiteral("DOP_INFO"));
    const auto withMark = g->cellStyle(g->viewRow(rowOf(*w, 10)), dop);
    const auto without = g->cellStyle(g->viewRow(rowOf(*w, 20)), dop);
    EXPECT_TRUE(withMark.hideText && without.hideText);
    EXPECT_FALSE(withMark.icon.isNull());
    EXPECT_TRUE(without.icon.isNull());

    // Producers descending: "Южная" before "Северная", and ascending the other way round.
    w->SetSortOrder(QStringLiteral("FABR_NAME"), 2, true);
    EXPECT_EQ(w->rows()->value(0, u"FABR_NAME").asString(), QStringLiteral("Южная фабрика"));
    EXPECT_EQ(w->rows()->value(w->rows()->rowCount() - 1, u"FABR_NAME").asString(), QStringLiteral("Северная фабрика"));
    w->SetSortOrder(QStringLiteral("FABR_NAME"), 1, true);
    EXPECT_EQ(w->rows()->value(0, u"FABR_NAME").asString(), QStringLiteral("Северная фабрика"));
}

TEST_F(PriceWindowTest, RefusedQuantitySaysWhyAndARedCellExplainsItself)
{
    names();
    offer({.id = 15, .distrib = 2, .tradeId = 6, .tradeName = QStringLiteral("Тромбопол"), .price = "45.00", .minZakaz = 10});
    QStringList status;
    prices->statusLine = [&](const QString& t) { status << t; };
    auto w = open();
    search(*w, QStringLiteral("тромбо"));
    const int row = rowOf(*w, 15);
    ASSERT_GE(row, 0);
    for (const char* bad : {"2.5", "-", "12345678901"}) {
        status.clear();
        EXPECT_FALSE(w->storeCell(row, 1, QString::fromLatin1(bad))) << bad;
        ASSERT_EQ(status.size(), 1) << bad;
        EXPECT_EQ(status[0], QuantityRefusal(QString::fromLatin1(bad)));
        EXPECT_TRUE(status[0].contains(QString::fromLatin1(bad))) << status[0].toStdString();
    }
    ASSERT_TRUE(w->storeCell(row, 1, QStringLiteral("3")));
    // "-0" is neither negative nor taken as 0: the line keeps its 3 and the clerk learns how to
    // remove it.
    status.clear();
    EXPECT_FALSE(w->storeCell(row, 1, QStringLiteral("-0")));
    ASSERT_EQ(status.size(), 1);
    EXPECT_FALSE(status[0].contains(QStringLiteral("отрицательн"))) << status[0].toStdString();
    EXPECT_TRUE(status[0].contains(QStringLiteral("0 удаляет позицию"))) << status[0].toStdString();
    EXPECT_EQ(dm->QueryValue(QStringLiteral("SELECT COUNT_ZAKAZ FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 "
                                            "AND ID_IN_PRICE_LIST = 15 AND POINT_ID = 1")).asInt(), 3);
    const int vr = w->grid()->viewRow(row);
    EXPECT_EQ(w->cellHint(vr, w->pointColumn(1)), QuantityAlarmHint(3, QStringLiteral("10"), QString(), QString()));
    EXPECT_TRUE(w->cellHint(vr, w->pointColumn(1)).contains(QStringLiteral("10")));
    EXPECT_EQ(w->cellHint(vr, w->pointColumn(2)), QString());   // no line there
    ASSERT_TRUE(w->storeCell(row, 1, QStringLiteral("10")));
    EXPECT_EQ(w->cellHint(vr, w->pointColumn(1)), QString());   // no longer red
}

TEST_F(PriceWindowTest, LettersOnTheGridReachTheSearchBoxAndDigitsReplaceACellsNumber)
{
    names();
    auto w = open();
    w->show();
    QApplication::setActiveWindow(w.get());
    search(*w, QStringLiteral("тромбо"));
    ASSERT_TRUE(w->storeCell(0, 1, QStringLiteral("4")));
    auto* grid = w->grid();

    // Two letters typed on the grid: the first goes into the search box, the second follows it.
    grid->setFocus();
    key(grid, Qt::Key_A, QStringLiteral("а"));
    QApplication::processEvents();
    ASSERT_TRUE(w->searchBox()->hasFocus());
    key(w->searchBox(), Qt::Key_S, QStringLiteral("с"));
    QApplication::processEvents();
    EXPECT_EQ(w->searchBox()->text(), QStringLiteral("ас"));

    // A digit over a cell that holds 4: the cell is edited and the typed number replaces 4.
    search(*w, QStringLiteral("тромбо"));
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, w->pointColumn(1)));
    key(grid, Qt::Key_7, QStringLiteral("7"));
    ASSERT_TRUE(GridIsEditing(grid));
    auto* editor = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("7"));
    key(editor, Qt::Key_Return);
    QApplication::processEvents();   // the editor is committed through the event loop
    using L = std::map<std::pair<std::int64_t, int>, int>;
    EXPECT_EQ(orderLines(), (L{{{12, 1}, 7}}));
}

TEST_F(PriceWindowTest, OrderHistoryPanelIsTitledAndItsCloseButtonShrinksItForNextTime)
{
    names();
    auto w = open();
    w->resize(900, 700);
    w->show();
    search(*w, QStringLiteral("аспирин"));
    QApplication::processEvents();
    auto* title = w->findChild<QLabel*>(QStringLiteral("historyTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("История заказов"));
    EXPECT_TRUE(title->isVisible());
    EXPECT_GT(w->historyPanel()->height(), 3);
    auto* close = w->findChild<QToolButton*>(QStringLiteral("historyClose"));
    ASSERT_NE(close, nullptr);
    close->click();
    QApplication::processEvents();
    EXPECT_LE(w->historyPanel()->height(), 3);
    w.reset();   // the last price-list window: its panel height is kept for the next one
    EXPECT_EQ(dm->GetParam(QStringLiteral("VisualConfig"), QStringLiteral("PricePanelOrdersHistory"), QString()), QStringLiteral("3"));
}
