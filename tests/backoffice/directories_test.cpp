// Production orders, document reasons, counterparties and the closed checks of the chain's
// points.
#include "stock_fixture.h"

#include "backoffice/Directories.h"
#include "backoffice/FormCustomers.h"
#include "backoffice/FormMaking.h"
#include "backoffice/FormMakingProduct.h"
#include "backoffice/FormReason.h"
#include "backoffice/frmCheckClosed.h"
#include "kit/text/dates.h"
#include "kit/ui/prompt.h"

#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>

using stocktest::dec;

namespace {

class DirectoriesTest : public stocktest::StockTest {};

// The orders and components differ in one missing link each, so a row that wrongly appears points
// to the join that let it in.
TEST_F(DirectoriesTest, ProductionListsOrdersWithAUserAndComponentsWithAName)
{
    tradeName(100, QStringLiteral("Вазелин"));
    invoice(1, 1);
    line({.id = 10, .doc = 1, .trade = 100, .qnt = "5"});
    line({.id = 11, .doc = 1, .trade = 999, .qnt = "5"});   // no trade name row
    // The windows below are given the database, not the fixture's transaction, so the rows have to
    // be committed before they can be seen.
    commit();
    // Production orders come from the production workplace; this program only shows them.
    exec(QStringLiteral("INSERT INTO MAKING_HEADER (ID, NAME, USER_ID, MAKING_PRICE, QNT) VALUES (1, 'Мазь', 1, 12.5, 2)"));
    // User 9999 does not exist, so this order must be missing from the list although it is stored.
    exec(QStringLiteral("INSERT INTO MAKING_HEADER (ID, NAME, USER_ID) VALUES (2, 'Без ответственного', 9999)"));
    exec(QStringLiteral("INSERT INTO MAKING_PROD (HEADER_ID, INVOICE_ITEM_ID, QNT) VALUES (1, :L, 0.5)"),
         {{QStringLiteral("L"), qlonglong(lineId(10))}});
    exec(QStringLiteral("INSERT INTO MAKING_PROD (HEADER_ID, INVOICE_ITEM_ID, QNT) VALUES (1, :L, 1)"),
         {{QStringLiteral("L"), qlonglong(lineId(11))}});
    exec(QStringLiteral("INSERT INTO MAKING_PROD (HEADER_ID, INVOICE_ITEM_ID, QNT) VALUES (1, 777, 1)"));   // no stock line
    commit();
    TFormMakingProduct list(dm->DBVelmora);
    ASSERT_EQ(list.rows()->rowCount(), 1);
    EXPECT_EQ(list.rows()->table().value(0, u"NAME").asString(), QStringLiteral("Мазь"));

    // Before an order is set the card shows its defaults, price 0,0 and quantity 1. Numbers are
    // shown with a decimal comma.
    TFormMaking card(dm->DBVelmora);
    EXPECT_EQ(card.priceEdit()->text(), QStringLiteral("0,0"));
    EXPECT_EQ(card.qntEdit()->text(), QStringLiteral("1"));
    card.SetMakingId(1);
    EXPECT_EQ(card.nameEdit()->text(), QStringLiteral("Мазь"));
    EXPECT_EQ(card.priceEdit()->text(), QStringLiteral("12,5"));
    ASSERT_EQ(card.components()->rowCount(), 1);
    EXPECT_EQ(card.components()->table().value(0, u"TRADE_NAME").asString(), QStringLiteral("Вазелин"));
    // An order that is gone: empty fields and no components.
    card.SetMakingId(42);
    EXPECT_TRUE(card.nameEdit()->text().isEmpty());
    EXPECT_EQ(card.components()->rowCount(), 0);
}

TEST_F(DirectoriesTest, ANewReasonStaysListedAndCancelDiscardsIt)
{
    commit();
    // Counts the stored rows, not those in the window, so it tells what has really been saved.
    const auto reasons = [this] { return count(QStringLiteral("SELECT COUNT(*) FROM TBL_NAKLAD_TYPES")); };
    const std::int64_t before = reasons();
    {
        TFormReason w(dm->DBVelmora);
        const int listed = w.rows().rowCount();
        w.addReason();
        ASSERT_EQ(w.rows().rowCount(), listed + 1);
        // The new row comes last, so its index equals the number of rows before the addition.
        const int row = listed;
        kit::ui::DataGrid* g = w.incomingGrid();
        // The grid is addressed by view row while the list is addressed by table row; viewRow
        // translates, since the two orders need not agree.
        EXPECT_TRUE(g->setValue(g->viewRow(row), g->findColumn(QStringLiteral("NAME_TYPE")), QStringLiteral("Дар")));
        // Closing with Ok keeps the new reason; the second window below closes with Cancel and
        // must leave the count alone.
        w.done(kit::ui::ModalOk);
    }
    EXPECT_EQ(reasons(), before + 1);
    // The user typed a name and nothing else. The flags are those a reason gets when added: set
    // for incoming, zero for the rest.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_NAKLAD_TYPES WHERE NAME_TYPE = 'Дар' AND IN_PRIHOD = 1 "
                                   "AND IN_RASHOD = 0 AND CREATE_INVOICE = 0 AND USE_CASH = 0")),
              1);
    {
        TFormReason w(dm->DBVelmora);
        // The new reason is in the list; the outgoing page shows the same rows.
        EXPECT_EQ(w.outgoingGrid()->rowCount(), w.incomingGrid()->rowCount());
        w.addReason();
        w.done(kit::ui::ModalCancel);
    }
    EXPECT_EQ(reasons(), before + 1);
}

// The deletion is refused because the invoice refers to the reason. The row has to survive both in
// the window and in the database.
TEST_F(DirectoriesTest, AReasonInUseIsNotDeleted)
{
    invoice(1, 1);   // uses reason 1
    commit();
    TFormReason w(dm->DBVelmora);
    kit::ui::DataGrid* g = w.incomingGrid();
    // The order of the list is not assumed, so reason 1 is looked up by id; the -1 makes the
    // assertion fail if it is not there.
    int row = -1;
    for (int r = 0; r < w.rows().rowCount(); ++r)
        if (w.rows().value(r, u"ID").asInt() == 1)
            row = r;
    ASSERT_GE(row, 0);
    // The delete button works on the grid's current row, so the row has to be selected first.
    g->setCurrentIndex(g->model()->index(g->viewRow(row), 0));
    const int listed = w.rows().rowCount();
    kit::ui::ScriptedPrompt prompt;
    // The answers are used in order: Yes to the question whether to delete, Ok to the error that
    // follows. That is why the error is entry 1 of the log.
    prompt.answer(kit::ui::Button::Yes).answer(kit::ui::Button::Ok);
    // The button is found by its caption, so changing the caption on the form breaks this test at
    // the assertion below.
    QPushButton* del = nullptr;
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Удалить"))
            del = b;
    ASSERT_NE(del, nullptr);
    del->click();
    EXPECT_EQ(w.rows().rowCount(), listed);
    ASSERT_EQ(prompt.log().size(), 2);
    EXPECT_EQ(prompt.log()[1].icon, kit::ui::Icon::Error);
    // The user reads what failed and why, not the engine's constraint text.
    EXPECT_EQ(prompt.log()[1].text,
              QStringLiteral("Не удалось удалить запись: запись используется в других документах или справочниках."));
    w.done(kit::ui::ModalOk);
    // Even after closing with Ok the reason is still stored, so the failed deletion was not left
    // waiting to be saved.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_NAKLAD_TYPES WHERE ID = 1")), 1);
}

// The names mix capitals and small letters so that the search has something to fold. Counterparty
// 1 also has values in the exchange columns, which an edit must not touch.
class CustomersTest : public stocktest::StockTest {
protected:
    void SetUp() override
    {
        StockTest::SetUp();
        addDistrib(1, QStringLiteral("A1"), QStringLiteral("Alfamed"));
        addDistrib(2, QStringLiteral("M1"), QStringLiteral("MEDTORG"));
        addDistrib(3, QStringLiteral("F1"), QStringLiteral("Farma"));
        exec(QStringLiteral("UPDATE TBL_DISTRIBS SET LAST_PRICE_LIST = 'прайс-1', ID_CLIENT = 'K-7' WHERE ID = 1"));
        // The rows above took their ids by hand: the key generator goes past them.
        value(QStringLiteral("SELECT GEN_ID(GEN_TBL_DISTRIBS_ID, 10) FROM RDB$DATABASE"));
        commit();
    }
    // Returns the names in the order of the list, so comparing them checks the sorting as well as
    // the filter.
    QStringList names(TFormCustomers& w)
    {
        QStringList out;
        for (int r = 0; r < w.rows().rowCount(); ++r)
            out << w.rows().value(r, u"NAME_DISTRIB").asString();
        return out;
    }
};

// "med" is found inside Alfamed and at the start of MEDTORG, so neither case nor position matters.
// "m_d" needs exactly one character between the letters, while "a%d" takes any number. The text
// with quotes matches nothing because it is searched for as text and does not become part of the
// query.
TEST_F(CustomersTest, TheSearchComparesCapitalsAnywhereWithWildcards)
{
    TFormCustomers w(dm->DBVelmora);
    const struct {
        const char* text;
        QStringList names;
    } cases[] = {
        {"", {"Alfamed", "Farma", "MEDTORG"}},
        {"med", {"Alfamed", "MEDTORG"}},
        {"a%d", {"Alfamed"}},
        {"m_d", {"Alfamed", "MEDTORG"}},
        {"' or ''='", {}},
    };
    for (const auto& c : cases) {
        // Setting the text is enough to refresh the list; no button is pressed.
        w.searchBox()->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(names(w), c.names) << c.text;
    }
}

TEST_F(CustomersTest, AnEditIsStoredAtOnceAndLeavesTheExchangeColumnsAlone)
{
    TFormCustomers w(dm->DBVelmora);
    // The exchange moves on while the window is open.
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET LAST_PRICE_LIST = 'прайс-2' WHERE ID = 1"));
    commit();
    kit::ui::DataGrid* g = w.grid();
    // The list is sorted by name, so Alfamed with id 1 is in row 0. The assertion guards the edit
    // below against hitting another row.
    ASSERT_EQ(w.rows().value(0, u"ID").asInt(), 1);
    EXPECT_TRUE(g->setValue(g->viewRow(0), g->findColumn(QStringLiteral("CITY_DISTRIB")), QStringLiteral("Тверь")));
    // Closing with Cancel does not undo the edit: it was stored when the cell was set, unlike in
    // the window of reasons.
    w.done(kit::ui::ModalCancel);
    dm->Tr->commitRetaining();
    auto ds = kit::fb::query(*dm->Tr, QStringLiteral("SELECT CITY_DISTRIB, LAST_PRICE_LIST, ID_CLIENT, NAME_DISTRIB "
                                                "FROM TBL_DISTRIBS WHERE ID = 1"));
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asString(), QStringLiteral("Тверь"));
    // The window was opened while this column still held 'прайс-1'. Had the edit written back the
    // whole row as loaded, the newer value would be lost.
    EXPECT_EQ(ds->field(1).asString(), QStringLiteral("прайс-2"));
    EXPECT_EQ(ds->field(2).asString(), QStringLiteral("K-7"));
    EXPECT_EQ(ds->field(3).asString(), QStringLiteral("Alfamed"));
}

TEST_F(CustomersTest, AnAddedCounterpartyGetsItsIdFromTheDatabase)
{
    TFormCustomers w(dm->DBVelmora);
    w.addCustomer();
    kit::ui::DataGrid* g = w.grid();
    // An added counterparty is the last row of the list.
    const int row = w.rows().rowCount() - 1;
    EXPECT_TRUE(g->setValue(g->viewRow(row), g->findColumn(QStringLiteral("NAME_DISTRIB")), QStringLiteral("Новый")));
    // The id comes from the generator, which SetUp moved past the ids 1 to 3 inserted by hand;
    // otherwise the new row could collide with one of them.
    EXPECT_GT(w.rows().value(row, u"ID").asInt(), 0);
    // The row is already stored while the window is still open: giving it a name is what saves it.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DISTRIBS WHERE NAME_DISTRIB = 'Новый'")), 1);
}

TEST_F(CustomersTest, ARowWithoutANameIsRefusedAndAnEmptyNewRowIsToldWhenClosing)
{
    const std::int64_t before = count(QStringLiteral("SELECT COUNT(*) FROM TBL_DISTRIBS"));
    kit::ui::ScriptedPrompt prompt(true);
    {
        TFormCustomers w(dm->DBVelmora);
        w.addCustomer();
        kit::ui::DataGrid* g = w.grid();
        const int row = w.rows().rowCount() - 1;
        // A city alone, or a name of blanks, makes no counterparty.
        EXPECT_FALSE(g->setValue(g->viewRow(row), g->findColumn(QStringLiteral("CITY_DISTRIB")), QStringLiteral("Тверь")));
        EXPECT_FALSE(g->setValue(g->viewRow(row), g->findColumn(QStringLiteral("NAME_DISTRIB")), QStringLiteral("   ")));
        // One message for each refused value. The first is checked word for word.
        ASSERT_EQ(prompt.log().size(), 2);
        EXPECT_EQ(prompt.log()[0].text, QStringLiteral("Укажите наименование контрагента: без него строка не сохраняется."));
        // Clearing the name of a stored counterparty is refused the same way.
        EXPECT_FALSE(g->setValue(g->viewRow(0), g->findColumn(QStringLiteral("NAME_DISTRIB")), QString()));
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DISTRIBS WHERE NAME_DISTRIB = 'Alfamed'")), 1);
        // Clearing the name of Alfamed has added a third message; it is dropped here so that the
        // single entry expected below is the notice shown on closing.
        prompt.clearLog();
        w.done(kit::ui::ModalOk);
        ASSERT_EQ(prompt.log().size(), 1);
        // The number in brackets is the count of new rows that were dropped, here the one row
        // without a name.
        EXPECT_EQ(prompt.log()[0].text, QStringLiteral("Новые строки без наименования контрагента не сохранены (1)."));
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DISTRIBS")), before);
}

// --- closed checks ------------------------------------------------------------------------------

class ClosedChecksTest : public stocktest::StockTest {
protected:
    // The points of the prepared database are removed, so the requests depend on these three
    // alone. Point 2 differs in its flag and is still asked for; point 3 has no platform id and is
    // not.
    void SetUp() override
    {
        StockTest::SetUp();
        exec(QStringLiteral("DELETE FROM TBL_TORG_POINTS"));
        point(1, QStringLiteral("Центральная"), true, 501);
        point(2, QStringLiteral("Заречная"), false, 502);
        point(3, QStringLiteral("Без платформы"));
        commit();
    }
    QStringList requests;
    backoffice::ClosedChecksLoader recorder(int failAt = 0)
    {
        // The request is noted before the failure, so the failing one is in the list too. Since
        // the size is at least 1 here, failAt 0 never throws. Clearing requests starts the
        // numbering again.
        return [this, failAt](int point, const QString& day) {
            requests << QStringLiteral("%1 %2").arg(point).arg(day);
            if (requests.size() == failAt)
                throw std::runtime_error("Время ожидания ответа сервера истекло.");
        };
    }
    // Nothing is committed, because the recorder only notes what it was asked and stores no sales.
    int download(QDate from, QDate to, int failAt = 0)
    {
        kit::fb::Transaction tr(dm->DBVelmora);
        return backoffice::DownloadClosedChecks(tr, from, to, recorder(failAt));
    }
};

TEST_F(ClosedChecksTest, EveryPointWithAPlatformIdEveryDayOfThePeriod)
{
    EXPECT_EQ(download(QDate(2026, 5, 3), QDate(2026, 5, 3)), 2);
    EXPECT_EQ(requests, (QStringList{"501 03.05.2026", "502 03.05.2026"}));
    requests.clear();
    // Three days for two points give six calls; the first and last entries show that both end days
    // are included.
    EXPECT_EQ(download(QDate(2026, 5, 1), QDate(2026, 5, 3)), 6);
    EXPECT_EQ(requests.first(), QStringLiteral("501 01.05.2026"));
    EXPECT_EQ(requests.last(), QStringLiteral("502 03.05.2026"));
    requests.clear();
    // A start after the end is an empty period: the result is 0 and nothing is thrown. The window
    // has its own message for this case, tested below.
    EXPECT_EQ(download(QDate(2026, 5, 4), QDate(2026, 5, 3)), 0);
    // Without platform ids there is no one to ask, so the same period that gave six calls now
    // gives none.
    exec(QStringLiteral("UPDATE TBL_TORG_POINTS SET SERVER_POINT_ID = NULL"));
    commit();
    EXPECT_EQ(download(QDate(2026, 5, 1), QDate(2026, 5, 3)), 0);
    EXPECT_TRUE(requests.isEmpty());
}

TEST_F(ClosedChecksTest, AFailedDayEndsTheDownloadWithoutLoaded)
{
    CheckClosedServices s;
    s.dm = dm.get();
    // The date is supplied by the test, so the default period, from yesterday to today, is the
    // same on every run.
    s.today = [] { return QDate(2026, 5, 3); };
    s.loadClosedChecks = recorder(2);
    TfrmCheckClosed w(s);
    EXPECT_EQ(w.fromEdit()->date(), QDate(2026, 5, 2));
    EXPECT_EQ(w.toEdit()->date(), QDate(2026, 5, 3));
    kit::ui::ScriptedPrompt prompt(true);
    // The loader throws on its second call. The exception ends here as a false result and one
    // message, and the text for success must not appear.
    EXPECT_FALSE(kit::ui::guarded([&] { w.download(); }));
    EXPECT_EQ(requests.size(), 2);
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_NE(prompt.log()[0].text, QStringLiteral("Загружено"));
    // "Дата с:" after "по:": no day to ask for; the clerk is told to mend the period, not "Загружено".
    prompt.clearLog();
    requests.clear();
    w.fromEdit()->setDate(QDate(2026, 5, 4));
    // This call is made without guarded, since a reversed period is reported to the user and is no
    // exception.
    w.download();
    EXPECT_TRUE(requests.isEmpty());
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log()[0].text, QStringLiteral("Дата «с» позже даты «по»: исправьте период, продажи не загружены."));
}

TEST_F(ClosedChecksTest, TheListShowsBothEndsOfThePeriodWithExactSumsAndEmptyMissingNames)
{
    tradeName(100, QStringLiteral("Корвалол"));
    // Sums go in as decimals, not floating point, so the totals below can be compared exactly.
    // Manufacturer 77 has no name row. The parsed date is dereferenced unchecked, so day must be a
    // valid date.
    const auto add = [this](const char* day, int point, int trade, const char* qnt, const char* price) {
        exec(QStringLiteral("INSERT INTO TBL_CHECK_CLOSED (POINT_ID, TRADE_NAME_ID, FABR_NAME_ID, QNT_SALE, PRICE_SALE, "
                            "DATA_SALE) VALUES (:P, :T, 77, :Q, :S, :D)"),
             {{QStringLiteral("P"), point}, {QStringLiteral("T"), trade}, {QStringLiteral("Q"), dec(qnt)},
              {QStringLiteral("S"), dec(price)}, {QStringLiteral("D"), *kit::parseDate(QString::fromLatin1(day))}});
    };
    add("01.05.2026", 501, 100, "3", "19.99");
    // Neither point 999 nor trade 555 exists in the directories; the sale must be listed all the
    // same, with empty names. The next one falls a day after the period and must be missing.
    add("03.05.2026", 999, 555, "0.5", "10.01");
    add("04.05.2026", 501, 100, "1", "1");
    commit();
    CheckClosedServices s;
    s.dm = dm.get();
    s.today = [] { return QDate(2026, 5, 3); };
    TfrmCheckClosed w(s);
    // The period starts a day before today by default, which would miss the sale of 1 May. Its end
    // stays at 3 May, so both listed sales lie on the edges.
    w.fromEdit()->setDate(QDate(2026, 5, 1));
    w.refresh();
    const kit::fb::MemTable& t = w.rows()->table();
    ASSERT_EQ(t.rowCount(), 2);
    // The order of the rows is not assumed; each is recognised by its point.
    for (int r = 0; r < 2; ++r) {
        if (t.value(r, u"POINT_ID").asInt() == 501) {
            EXPECT_EQ(t.value(r, u"TRADE_NAME").asString(), QStringLiteral("Корвалол"));
            // The sale carries the platform id 501, and the name is found through it and not
            // through the point's own id 1.
            EXPECT_EQ(t.value(r, u"NAME_POINT").asString(), QStringLiteral("Центральная"));
            // 3 * 19.99 is exactly 59.97. In the other row 0.5 * 10.01 is 5.005, and the half is
            // rounded up to 5.01.
            EXPECT_EQ(t.value(r, u"SUM_SALE").asDecimal(), dec("59.97"));
        } else {
            EXPECT_TRUE(t.value(r, u"TRADE_NAME").isNull());
            EXPECT_TRUE(t.value(r, u"FABR_NAME").isNull());
            EXPECT_TRUE(t.value(r, u"NAME_POINT").isNull());
            EXPECT_EQ(t.value(r, u"SUM_SALE").asDecimal(), dec("5.01"));
        }
    }
}

} // namespace
