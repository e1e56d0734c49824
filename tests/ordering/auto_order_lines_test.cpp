// Offers for the lines of an auto-order list and placing them into the current order.
#include "dm_fixture.h"

#include "ordering/AutoOrderLines.h"
#include "ordering/AutoOrderTask.h"
#include "ordering/OrderLines.h"
#include "ordering/FormDefectBodyTemp.h"
#include "kit/ui/prompt.h"
#include "kit/ui/data_grid.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QComboBox>
#include <QTableWidget>

using namespace defecture;
using kit::Decimal;

namespace {

Decimal dec(const char* t) { return *Decimal::tryParse(QString::fromLatin1(t)); }

} // namespace

TEST(AutoOrderPickTest, EachTestWithItsOptionOnAndOff)
{
    const QDate today(2026, 12, 12);
    auto offer = [](int min, int ratio, int balance, QDate validity = {}) {
        return AZOffer{7, dec("10"), min, ratio, balance, validity};
    };
    struct Case {
        AZOffer offer;
        int multiplicity, minOrder, balance;
        bool skipExpiring;
        bool taken;
    };
    const Case cases[] = {
        {offer(0, 4, 0), 1, 1, 1, false, false},   // 6 is not a multiple of 4
        {offer(0, 4, 0), 0, 1, 1, false, true},
        {offer(0, 3, 0), 1, 1, 1, false, true},
        {offer(8, 1, 0), 1, 1, 1, false, false},   // below the minimum order
        {offer(8, 1, 0), 1, 0, 1, false, true},
        {offer(0, 1, 5), 1, 1, 1, false, false},   // not enough stock
        {offer(0, 1, 5), 1, 1, 0, false, true},
        {offer(0, 0, 0), 1, 1, 1, false, true},    // nothing stated: no test
        // With the default setting (index 5) offers expiring within 186 days are skipped.
        {offer(0, 1, 0, today.addDays(185)), 1, 1, 1, true, false},
        {offer(0, 1, 0, today.addDays(186)), 1, 1, 1, true, true},
        {offer(0, 1, 0, today.addDays(10)), 1, 1, 1, false, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        AZOptions o;
        o.multiplicity = c.multiplicity;
        o.minOrder = c.minOrder;
        o.balance = c.balance;
        o.skipExpiring = c.skipExpiring;
        EXPECT_EQ(PickAZOffer({c.offer}, 6, o, today, 5), c.taken ? 7 : 0);
    }
}

class AutoOrderLinesTest : public dmtest::DmTest {
protected:
    void SetUp() override
    {
        DmTest::SetUp();
        exec(QStringLiteral("DELETE FROM TBL_GROUP_PRICES"));
        exec(QStringLiteral("INSERT INTO TBL_GROUP_PRICES (ID, NAME_GROUP, DEFAULT_GROUP) VALUES (1, 'Основная', 1)"));
        exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, SERVER_POINT_ID) VALUES (3, 'Садовая', 30)"));
        addDistrib(10, QStringLiteral("D10"), QStringLiteral("Поставщик"));
        exec(QStringLiteral("INSERT INTO TBL_GROUP_PRICE_CONTENT (ID, DISTRIB_ID, GROUP_ID, INCLUDED) VALUES (1, 10, 1, 1)"));
        addNames(100, QStringLiteral("A"), 200, QStringLiteral("F"));
        addNames(101, QStringLiteral("B"), 201, QStringLiteral("G"));
        for (const auto& [id, trade, price] : {std::tuple{1001, 100, "12.00"}, std::tuple{1002, 101, "9.50"}}) {
            addPriceLine(id, 10, trade, 200, price);
            exec(QStringLiteral("INSERT INTO TBL_PRICE_CROSS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE) "
                                "VALUES (:ID, 10, :T, 200, :P, 0)"),
                 {{QStringLiteral("ID"), id}, {QStringLiteral("T"), trade}, {QStringLiteral("P"), dec(price)}});
        }
        const QByteArray xml = "<R POINT_ID=\"30\">"
                               "<L><TRADE_NAME_ID>100</TRADE_NAME_ID><QNT_NEED>2</QNT_NEED><SORT_ID>1</SORT_ID><SELECTED_CODES>"
                               "<C><TRADE_NAME_ID>100</TRADE_NAME_ID></C><C><TRADE_NAME_ID>101</TRADE_NAME_ID></C></SELECTED_CODES></L>"
                               "<L><TRADE_NAME_ID>555</TRADE_NAME_ID><QNT_NEED>1</QNT_NEED><SORT_ID>2</SORT_ID><SELECTED_CODES>"
                               "<C><TRADE_NAME_ID>555</TRADE_NAME_ID></C></SELECTED_CODES></L></R>";
        header = StoreTaskResult(*dm, xml, 9).headerId;
    }
    std::int64_t header = 0;
};

TEST_F(AutoOrderLinesTest, SelectionWithoutGroupFindsNothingWithItTakesTheCheapest)
{
    AZOptions o;
    EXPECT_EQ(SelectAZLines(*dm, header, o, QDate::currentDate(), 5), 0);
    o.groupId = 1;
    EXPECT_EQ(SelectAZLines(*dm, header, o, QDate::currentDate(), 5), 1);
    auto ds = dm->OpenQuery(QStringLiteral("SELECT PRICE_ID, MIN_PRICE, COUNT_POS FROM TBL_DEFEC_LINES WHERE TRADE_NAME_ID = 100"));
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(u"PRICE_ID").asInt64(), 1002);
    EXPECT_EQ(ds->field(u"MIN_PRICE").asDecimal(), dec("9.5"));
    EXPECT_EQ(ds->field(u"COUNT_POS").asInt(), 2);
}

TEST_F(AutoOrderLinesTest, PlacingOrdersChosenLinesMovesTheRestAndFinishesTheList)
{
    AZOptions o;
    o.groupId = 1;
    SelectAZLines(*dm, header, o, QDate::currentDate(), 5);
    TOrderLines lines(*dm, *order, prices.get());
    const PlaceResult r = PlaceAZLines(*dm, lines, header);
    EXPECT_EQ(r.placed, 1);
    EXPECT_EQ(r.moved, 1);
    EXPECT_EQ(HeaderStatus(*dm, header), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_LINES WHERE DEFECTURA_ID = :H"),
                    {{QStringLiteral("H"), qlonglong(r.newHeaderId)}}),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT TYPE_ID * 100 + POINT_ID FROM TBL_DEFEC_HEADER WHERE ID = :H AND PUBLIC_ID = 9"),
                    {{QStringLiteral("H"), qlonglong(r.newHeaderId)}}),
              230);
    EXPECT_EQ(count(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 1002 AND POINT_ID = 3")), 2);

    // A chosen row that has left the price list goes to a new list too.
    exec(QStringLiteral("DELETE FROM TBL_PRICE_CROSS WHERE ID = 1002"));
    const PlaceResult again = PlaceAZLines(*dm, lines, header);
    EXPECT_EQ(again.placed, 0);
    EXPECT_EQ(again.moved, 1);
    EXPECT_NE(again.newHeaderId, r.newHeaderId);
}

TEST_F(AutoOrderLinesTest, WindowSelectsPlacesAndAsksBeforePlacingAgain)
{
    TOrderLines lines(*dm, *order, prices.get());
    DefectureServices s;
    s.dm = dm.get();
    s.lines = &lines;
    TFormDefectBodyTemp w(s, header);
    ASSERT_EQ(w.grid()->rowCount(), 2);
    EXPECT_EQ(w.grid()->displayText(0, 0), QStringLiteral("A"));
    AZOptions o;
    o.groupId = 1;
    w.SelectAll(o);
    EXPECT_EQ(w.grid()->displayText(0, 5), QStringLiteral("9.50"));
    EXPECT_EQ(w.grid()->displayText(0, 8), QStringLiteral("2"));
    kit::ui::ScriptedPrompt prompt;
    prompt.answer(kit::ui::Button::Ok).answer(kit::ui::Button::No);
    w.Place();
    EXPECT_EQ(prompt.log()[0].text, QString::fromUtf8("Сохранено в заказе 1 позиций"));
    // The list is finished now: placing it again asks, and No leaves the order alone.
    w.Place();
    EXPECT_EQ(prompt.pending(), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS")), 2);
}

// A line with an offer but a required quantity of 0 is not ordered as a line of 0; it goes to the
// new list with the lines without an offer and the clerk is told where - before, it stayed in the
// finished list without a word.
TEST_F(AutoOrderLinesTest, ALineOfNoQuantityIsMovedToTheNewListAndTold)
{
    const QByteArray xml = "<R POINT_ID=\"30\">"
                           "<L><TRADE_NAME_ID>100</TRADE_NAME_ID><QNT_NEED>3</QNT_NEED><SORT_ID>1</SORT_ID><SELECTED_CODES>"
                           "<C><TRADE_NAME_ID>100</TRADE_NAME_ID></C></SELECTED_CODES></L>"
                           "<L><TRADE_NAME_ID>101</TRADE_NAME_ID><QNT_NEED>0</QNT_NEED><SORT_ID>2</SORT_ID><SELECTED_CODES>"
                           "<C><TRADE_NAME_ID>101</TRADE_NAME_ID></C></SELECTED_CODES></L></R>";
    const std::int64_t list = StoreTaskResult(*dm, xml, 11).headerId;
    TOrderLines lines(*dm, *order, prices.get());
    DefectureServices s;
    s.dm = dm.get();
    s.lines = &lines;
    TFormDefectBodyTemp w(s, list);
    AZOptions o;
    o.groupId = 1;
    w.SelectAll(o);
    ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_LINES WHERE DEFECTURA_ID = :H AND PRICE_ID > 0"),
                    {{QStringLiteral("H"), qlonglong(list)}}),
              2);
    kit::ui::ScriptedPrompt prompt;
    prompt.answer(kit::ui::Button::Ok);
    w.Place();
    const std::int64_t moved = count(QStringLiteral("SELECT MAX(ID) FROM TBL_DEFEC_HEADER"));
    ASSERT_NE(moved, list);
    ASSERT_EQ(prompt.log().size(), 1u);
    EXPECT_EQ(prompt.log()[0].text,
              QString::fromUtf8("Сохранено в заказе 1 позиций\nНе заказано позиций с требуемым количеством 0: 1. "
                                "Они перенесены в автозаказ №%1.")
                  .arg(moved));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ID_IN_PRICE_LIST = 1001")), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_LINES WHERE DEFECTURA_ID = :H AND TRADE_NAME_ID = 101 "
                                   "AND PRICE_ID = 1002"),
                    {{QStringLiteral("H"), qlonglong(moved)}}),
              1);
    EXPECT_EQ(HeaderStatus(*dm, list), 3);
    EXPECT_EQ(w.grid()->rowCount(), 1);

    // A list of such lines only: nothing is ordered, the list stays open, the clerk is told.
    prompt.answer(kit::ui::Button::Ok);
    TFormDefectBodyTemp second(s, moved);
    second.Place();
    ASSERT_EQ(prompt.log().size(), 2u);
    EXPECT_TRUE(prompt.log()[1].text.startsWith(QString::fromUtf8("Не заказано позиций с требуемым количеством 0: 1.")))
        << prompt.log()[1].text.toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS")), 1);
    EXPECT_NE(HeaderStatus(*dm, moved), 3);
}

// A double click on a line: the options first (only once per run, Cancel disabled), then the
// candidate dialog on the line's acceptable offers; OK stores the one under the cursor with the
// cheapest price and the number of offers, "Пропустить" changes nothing, no offers store nothing.
TEST_F(AutoOrderLinesTest, ManualPickAsksOptionsOnceAndStoresTheChosenCandidate)
{
    TfrmAZSelectParams::current() = AZOptions{};
    TfrmAZSelectParams::shownOnce() = false;
    TOrderLines lines(*dm, *order, prices.get());
    DefectureServices s;
    s.dm = dm.get();
    s.lines = &lines;
    TFormDefectBodyTemp w(s, header);
    w.grid()->setCurrentIndex(w.grid()->model()->index(0, 0));

    kit::ui::ScriptedPrompt prompt;
    int optionsShown = 0;
    prompt.drive([&](QDialog& d) {
        auto& options = dynamic_cast<TfrmAZSelectParams&>(d);
        ++optionsShown;
        EXPECT_FALSE(options.cancelButton()->isEnabled());
        options.group()->setCurrentIndex(options.group()->findData(1));
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    prompt.drive([&](QDialog& d) {
        auto& dialog = dynamic_cast<TfrmSelectAZPosition&>(d);
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Подбор позиции"));
        EXPECT_EQ(dialog.filterField()->text(), QString::fromUtf8("<Список из справочника>"));
        EXPECT_EQ(dialog.grid()->rowCount(), 2);
        EXPECT_EQ(dialog.offerCount(), 2);
        EXPECT_EQ(dialog.selectedId(), 1002);  // cheapest first, no offer chosen yet
        dialog.grid()->setCurrentIndex(dialog.grid()->model()->index(1, 0));
        EXPECT_EQ(dialog.selectedId(), 1001);
        d.accept();
    });
    w.PickLine();
    EXPECT_EQ(optionsShown, 1);
    auto stored = [this] {
        auto ds = dm->OpenQuery(QStringLiteral("SELECT PRICE_ID, MIN_PRICE, COUNT_POS FROM TBL_DEFEC_LINES WHERE TRADE_NAME_ID = 100"));
        ds->next();
        return std::tuple{ds->field(u"PRICE_ID").asInt64(), ds->field(u"MIN_PRICE").asDecimal(), ds->field(u"COUNT_POS").asInt()};
    };
    EXPECT_EQ(stored(), std::tuple(std::int64_t(1001), dec("9.5"), 2));
    EXPECT_EQ(w.grid()->displayText(0, 5), QStringLiteral("12.00"));

    // Again: no options, the dialog stands on the line's offer; "Пропустить" keeps it.
    prompt.drive([&](QDialog& d) {
        auto& dialog = dynamic_cast<TfrmSelectAZPosition&>(d);
        EXPECT_EQ(dialog.selectedId(), 1001);
        dialog.grid()->setCurrentIndex(dialog.grid()->model()->index(0, 0));
        dialog.skipButton()->click();
    });
    w.PickLine();
    EXPECT_EQ(prompt.pending(), 0);
    EXPECT_EQ(stored(), std::tuple(std::int64_t(1001), dec("9.5"), 2));

    // A line without acceptable offers: OK stores nothing.
    w.grid()->setCurrentIndex(w.grid()->model()->index(1, 0));
    prompt.drive([&](QDialog& d) {
        EXPECT_EQ(dynamic_cast<TfrmSelectAZPosition&>(d).offerCount(), 0);
        d.accept();
    });
    w.PickLine();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_LINES WHERE TRADE_NAME_ID = 555 AND COALESCE(PRICE_ID, 0) = 0")), 1);
    TfrmAZSelectParams::current() = AZOptions{};
    TfrmAZSelectParams::shownOnce() = false;
}

// The program's shared options dialog is the one shown, refilled with the groups of the moment
// and with Cancel as asked; Esc does not close it while Cancel is disabled.
TEST_F(AutoOrderLinesTest, SharedOptionsDialogIsShownRefilled)
{
    TfrmAZSelectParams::current() = AZOptions{};
    TfrmAZSelectParams::shownOnce() = false;
    TfrmAZSelectParams shared(*dm, true);
    frmAZSelectParams = &shared;
    EXPECT_EQ(shared.group()->count(), 1);
    exec(QStringLiteral("INSERT INTO TBL_GROUP_PRICES (ID, NAME_GROUP, DEFAULT_GROUP) VALUES (2, 'Вторая', 0)"));
    kit::ui::ScriptedPrompt prompt;
    prompt.drive([&](QDialog& d) {
        EXPECT_EQ(&d, &shared);
        EXPECT_EQ(shared.group()->count(), 2);
        EXPECT_FALSE(shared.cancelButton()->isEnabled());
        shared.reject();
        EXPECT_TRUE(shared.isVisible());
        shared.group()->setCurrentIndex(shared.group()->findData(2));
        shared.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(TfrmAZSelectParams::Ask(*dm, false, nullptr), QDialog::Accepted);
    EXPECT_EQ(TfrmAZSelectParams::current().groupId, 2);
    EXPECT_TRUE(TfrmAZSelectParams::shownOnce());
    frmAZSelectParams = nullptr;
    TfrmAZSelectParams::current() = AZOptions{};
    TfrmAZSelectParams::shownOnce() = false;
}

// Placing is one step: an error part-way (here the database refuses the second order line)
// leaves the current order, the list and its status as they were, so placing again after the
// cause is gone puts every line in once - before, the lines up to the error stayed ordered and
// the list unfinished, and placing again ordered them twice.
TEST_F(AutoOrderLinesTest, AFailurePartWayPlacesNothingAndPlacingAgainOrdersOnce)
{
    addNames(102, QStringLiteral("C"), 202, QStringLiteral("H"));
    addPriceLine(1003, 10, 102, 200, "3.00");
    exec(QStringLiteral("INSERT INTO TBL_PRICE_CROSS (ID, DISTRIB_ID, TRADE_NAME_ID, FABR_NAME_ID, PRICE, BALANCE) "
                        "VALUES (1003, 10, 102, 200, 3.00, 0)"));
    exec(QStringLiteral("UPDATE TBL_DEFEC_LINES SET PRICE_ID = 1002 WHERE TRADE_NAME_ID = 100"));
    exec(QStringLiteral("UPDATE TBL_DEFEC_LINES SET PRICE_ID = 1003, TRADE_NAME_ID = 102 WHERE TRADE_NAME_ID = 555"));
    exec(QStringLiteral("CREATE TRIGGER TEST_REFUSE_PLACE FOR TBL_ZAKAZ_TOVARS ACTIVE BEFORE INSERT POSITION 50 AS "
                        "BEGIN IF (NEW.ID_IN_PRICE_LIST = 1003) THEN NEW.COUNT_ZAKAZ = 1 / 0; END"));
    dm->Tr->commitRetaining();
    TOrderLines lines(*dm, *order, prices.get());
    EXPECT_THROW(PlaceAZLines(*dm, lines, header), kit::fb::Error);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 0);
    EXPECT_EQ(HeaderStatus(*dm, header), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER")), 1);
    EXPECT_EQ(order->MemZakaz.recordCount(), 0);

    exec(QStringLiteral("DROP TRIGGER TEST_REFUSE_PLACE"));
    dm->Tr->commitRetaining();
    const PlaceResult r = PlaceAZLines(*dm, lines, header);
    EXPECT_EQ(r.placed, 2);
    EXPECT_EQ(r.moved, 0);
    EXPECT_EQ(HeaderStatus(*dm, header), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")), 3);
    EXPECT_EQ(order->MemZakaz.recordCount(), 2);
}

// A list whose point code no local point carries is not placed (before, its lines went on point
// 0, which no column shows but which is sent); a list of no point goes to the default storage.
TEST_F(AutoOrderLinesTest, AListOfAnUnknownPointIsRefusedAndOneOfNoPointGoesToTheDefaultStorage)
{
    AZOptions o;
    o.groupId = 1;
    SelectAZLines(*dm, header, o, QDate::currentDate(), 5);
    exec(QStringLiteral("UPDATE TBL_DEFEC_HEADER SET POINT_ID = 99 WHERE ID = :H"), {{QStringLiteral("H"), qlonglong(header)}});
    TOrderLines lines(*dm, *order, prices.get());
    try {
        PlaceAZLines(*dm, lines, header);
        ADD_FAILURE() << "placed on no point";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Точка заказа дефектуры (код 99) не найдена")))
            << e.what();
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS")), 0);
    EXPECT_EQ(HeaderStatus(*dm, header), 1);

    exec(QStringLiteral("UPDATE TBL_DEFEC_HEADER SET POINT_ID = 0 WHERE ID = :H"), {{QStringLiteral("H"), qlonglong(header)}});
    exec(QStringLiteral("UPDATE TBL_TORG_POINTS SET DEFAULT_STORAGE = 0"));
    exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, DEFAULT_STORAGE) VALUES (4, 'Основная', 1)"));
    const PlaceResult r = PlaceAZLines(*dm, lines, header);
    EXPECT_EQ(r.placed, 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE POINT_ID = 4 AND NAME_POINT = 'Основная'")), 1);
}
