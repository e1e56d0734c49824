// The stock browser: what a search, a balance choice and a point list; totals, edits, drug
// attributes and the print list.
#include "exchange/transport_fixture.h"
#include "stock_fixture.h"

#include "backoffice/LabelCode.h"
#include "backoffice/StockBrowser.h"
#include "backoffice/frmAssortimentPoint.h"
#include "core/DMServices.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/report/ean13.h"
#include "kit/ui/prompt.h"
#include "platform-sim/simulator.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>

#include <set>

using backoffice::BalanceChoice;
using stocktest::dec;

namespace {

// Builds a full thirteen-digit barcode from its first twelve digits, so the tests need not carry a
// hand-computed check digit: for "460123456789" the weighted sum is 24 + 3 * 31 = 117, the check
// digit is 3 and the result is 4601234567893.
QString ean(const char* twelve)
{
    const QString t = QString::fromLatin1(twelve);
    return t + QString::number(kit::report::ean13CheckDigit(t));
}

// Runs stock filters against the test database. search() fills a filter and passes it to listed(),
// which returns the stored ids of the rows found; ids() turns the tests' own keys into stored ids
// through lineId(), so both sides of a comparison are in the same terms.
class StockBrowserTest : public stocktest::StockTest {
protected:
    // Runs the statement the browser would build for this filter and collects the ID of each row.
    // Rows go into a set, so neither the order of the list nor a row returned twice shows up in a
    // comparison.
    std::set<std::int64_t> listed(const backoffice::StockFilter& f)
    {
        // The statement below runs in a transaction of its own, which does not see rows that
        // another transaction has not committed yet.
        commit();
        const backoffice::StockStatement st = backoffice::BuildStockStatement(f);
        kit::fb::Transaction tr(dm->DBVelmora);
        kit::fb::Statement statement(tr, st.sql);
        statement.set(st.params);
        auto ds = statement.open();
        std::set<std::int64_t> ids;
        while (ds->next())
            ids.insert(ds->field(u"ID").asInt64());
        return ids;
    }
    // The stock lines' ids of the test's keys.
    std::set<std::int64_t> ids(std::initializer_list<std::int64_t> keys) const
    {
        std::set<std::int64_t> out;
        for (std::int64_t k : keys)
            out.insert(lineId(k));
        return out;
    }
    // Searches at one point, or at all points when storage is 0. The balance choice keeps the
    // filter's default, under which lines with a zero balance are left out.
    std::set<std::int64_t> search(const QString& text, int storage = 1)
    {
        backoffice::StockFilter f;
        f.search = text;
        f.storageId = storage;
        return listed(f);
    }
};

TEST_F(StockBrowserTest, SearchFindsByLabelCodeMakersBarcodeAndBoundNameWords)
{
    // Both names contain the same word in different letter case, and only this one has "40". A
    // search for the word alone must find both, a search for the word and "40" only this one.
    tradeName(100, QStringLiteral("АСПИРИН 40 МГ"));
    tradeName(101, QStringLiteral("Аспирин кардио"));
    tradeName(102, QStringLiteral("Бинт стерильный"));
    invoice(1, 1);
    invoice(2, 2);
    invoice(3, 1, 2);   // not posted
    // The keys are explicit because label codes are made from the stored ids; the negative one
    // below checks that an id under zero also survives the way into a code and back.
    line({.id = 12345, .doc = 1, .trade = 100, .qnt = "5"});
    line({.id = -7, .doc = 1, .trade = 101, .qnt = "2"});
    line({.id = 20, .doc = 1, .trade = 102, .qnt = "3", .ean = ean("460123456789")});
    line({.id = 21, .doc = 2, .trade = 100, .qnt = "4"});
    line({.id = 22, .doc = 3, .trade = 100, .qnt = "4"});
    line({.id = 23, .doc = 1, .trade = 100, .qnt = "0"});   // no balance
    commit();

    const struct {
        QString text;
        int storage;
        std::set<std::int64_t> ids;
    } cases[] = {
        {backoffice::MakeLabelCode(lineId(12345)), 1, ids({12345})},
        {backoffice::MakeLabelCode(lineId(12345)), 2, {}},            // another point
        {backoffice::MakeLabelCode(lineId(23)), 1, {}},               // balance does not pass
        {backoffice::MakeLabelCode(lineId(-7)), 1, ids({-7})},
        {backoffice::MakeLabelCode(lineId(-7)).left(12) + u'0', 1, ids({-7})},   // a wrong check digit still scans
        {ean("460123456789"), 1, ids({20})},
        {QStringLiteral("2212345678903"), 1, {}},             // "22": a maker's barcode, none
        {QStringLiteral("9999999999999999"), 1, {}},          // too long for a barcode: a word
        {QStringLiteral("аспирин, 40"), 1, ids({12345})},
        {QStringLiteral("аспирин"), 1, ids({12345, -7})},
        {QStringLiteral("  \"АСПИРИН\".  кардио "), 1, ids({-7})},
        {QString(), 1, ids({12345, -7, 20})},
        {QString(), 0, ids({12345, -7, 20, 21})},
        {QStringLiteral("' OR 1=1 --"), 1, {}},
        {QStringLiteral("100%"), 1, {}},
    };
    // EXPECT does not stop the loop, so the message names the text and the point to tell the
    // failing cases apart.
    for (const auto& c : cases)
        EXPECT_EQ(search(c.text, c.storage), c.ids) << c.text.toStdString() << " at point " << c.storage;
}

// Checks the SQL text itself, so the first part needs no stock lines: a label code must become a
// lookup by L.ID through a bound parameter, not a word search over names.
TEST_F(StockBrowserTest, LabelCodeReadsOneRowByKey)
{
    backoffice::StockFilter f;
    f.search = backoffice::MakeLabelCode(12345);
    const backoffice::StockStatement st = backoffice::BuildStockStatement(f);
    EXPECT_TRUE(st.sql.contains(QStringLiteral("L.ID = :LINE_ID")));
    // The key's digits must travel in the parameters and not in the text of the statement.
    EXPECT_FALSE(st.sql.contains(QStringLiteral("12345")));
    // A code beyond the key's range finds nothing instead of failing.
    f.search = QStringLiteral("2099999999990");
    // Point 0 is searched so that the choice of point cannot be the reason for an empty result.
    EXPECT_TRUE(search(f.search, 0).empty());
}

// Crosses five balances with packs of 1 and of 10 portions, since the same balance means different
// things for them: 0.1 of a pack of ten is one whole portion and counts as a balance (key 8),
// while 0.1 of an undivided pack does not (key 3). 0.08 of ten is less than a portion, so key 7
// appears under BelowOne only.
TEST_F(StockBrowserTest, BalanceChoicesAgainstBalancesAndPacks)
{
    tradeName(100, QStringLiteral("Таблетки"));
    invoice(1, 1);
    const char* balances[] = {"0", "0.08", "0.1", "0.5", "1"};
    std::int64_t id = 1;
    for (int pack : {1, 10})
        for (const char* b : balances)
            line({.id = id++, .doc = 1, .trade = 100, .qnt = b, .pack = pack});
    // keys: pack 1 -> 1..5, pack 10 -> 6..10, in the order of `balances`.
    commit();
    // UnpackedBelowOne takes remainders of packs of 1 only, BelowOne those of both packs; both
    // leave out the zero balances, which Zero lists, and the full 1.
    const struct {
        BalanceChoice choice;
        std::set<std::int64_t> ids;
    } cases[] = {
        {BalanceChoice::Balances, ids({5, 8, 9, 10})},
        {BalanceChoice::UnpackedBelowOne, ids({2, 3, 4})},
        {BalanceChoice::Zero, ids({1, 6})},
        {BalanceChoice::BelowOne, ids({2, 3, 4, 7, 8, 9})},
    };
    for (const auto& c : cases) {
        // A new filter for each case leaves the search text and the point at their defaults, so
        // only the balance choice differs.
        backoffice::StockFilter f;
        f.balance = c.choice;
        EXPECT_EQ(listed(f), c.ids) << int(c.choice);
    }
}

TEST_F(StockBrowserTest, TotalsLeaveReservedGoodsOutAndAreExact)
{
    tradeName(100, QStringLiteral("Таблетки"));
    invoice(1, 1);
    invoice(2, 2);
    line({.id = 1, .doc = 1, .trade = 100, .qnt = "3", .priceDistr = "19.99", .priceRozn = "24.99"});
    line({.id = 2, .doc = 1, .trade = 100, .qnt = "3", .priceDistr = "50", .priceRozn = "60"});
    line({.id = 3, .doc = 2, .trade = 100, .qnt = "1", .priceDistr = "0.10", .priceRozn = "0.20"});
    commit();
    // An outgoing document saved, not yet shipped, reserves all of line 2: nothing of it is on
    // the shelf, its value counts as 0.
    {
        kit::fb::Transaction tr(dm->DBVelmora);
        const int out = backoffice::CreateOutgoingDocument(tr, 4, 1, 1);
        // OutgoingDocument gets the database and not this transaction, so the new document has to
        // be committed before Load() can find it.
        tr.commit();
        backoffice::OutgoingDocument doc(dm->DBVelmora, out);
        doc.Load();
        // Takes the whole balance of 3, which moves it from QNT_BALANCE to QNT_RESERVED.
        doc.AddPicked(lineId(2), dec("3"), dec("60"));
    }
    const kit::fb::Params line2{{QStringLiteral("ID"), qlonglong(lineId(2))}};
    // These two checks are preconditions of the totals: unless the quantity really moved from the
    // balance to the reserve, the sums below would say nothing about reserved goods.
    ASSERT_TRUE(value(QStringLiteral("SELECT QNT_BALANCE FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"), line2).asDecimal().isZero());
    ASSERT_TRUE((value(QStringLiteral("SELECT QNT_RESERVED FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"), line2).asDecimal()
                 - dec("3")).isZero());
    commit();
    kit::fb::Transaction tr(dm->DBVelmora);
    const backoffice::StockTotals one = backoffice::ReadStockTotals(tr, 1);
    EXPECT_EQ(one.retail, dec("74.97"));
    EXPECT_EQ(one.purchase, dec("59.97"));
    // Point 0 stands for all points together.
    const backoffice::StockTotals all = backoffice::ReadStockTotals(tr, 0);
    EXPECT_EQ(all.retail, dec("75.17"));
    EXPECT_EQ(all.purchase, dec("60.07"));
    // Thousands are grouped, the decimal mark is a comma and the kopecks are padded to two digits,
    // so .5 becomes ,50.
    EXPECT_EQ(backoffice::FormatRoubles(dec("1234567.5")), QStringLiteral("1 234 567,50"));
}

// CheckStockEdit() takes a column and the typed value and returns an error text, or nothing when
// the value may be written. A pack size must be a whole number above zero, a date must exist in
// the calendar or be empty, a barcode of 14 characters or with a letter is refused, and so is a
// discount of 150. PRICE_ROZN is refused even with a plain number, because a price is not editable
// this way.
TEST_F(StockBrowserTest, GridEditsAreCheckedBeforeTheyAreWritten)
{
    const struct {
        const char* field;
        QVariant value;
        bool accepted;
    } cases[] = {
        {"FASOVKA", QStringLiteral("10"), true},  {"FASOVKA", QStringLiteral("0"), false},
        {"FASOVKA", QStringLiteral("-2"), false}, {"FASOVKA", QStringLiteral("1,5"), false},
        {"GDATE", QStringLiteral("31.12.2027"), true}, {"GDATE", QStringLiteral("32.13.2027"), false},
        {"GDATE", QStringLiteral("завтра"), false},  {"GDATE", QString(), true},
        {"EAN13", QStringLiteral("4601234567893"), true}, {"EAN13", QStringLiteral("46012a4567893"), false},
        {"EAN13", QStringLiteral("46012345678931"), false}, {"DISCOUNT_PROC", QStringLiteral("5.5"), true},
        {"DISCOUNT_PROC", QStringLiteral("150"), false}, {"SHELF_NAME", QStringLiteral("Полка 3"), true},
        {"PRICE_ROZN", QStringLiteral("1"), false},
    };
    for (const auto& c : cases) {
        kit::fb::Value stored;
        const auto error = backoffice::CheckStockEdit(QString::fromLatin1(c.field), c.value, stored);
        EXPECT_EQ(!error.has_value(), c.accepted) << c.field << " " << c.value.toString().toStdString();
    }
}

// ToggleDrugAttribute() returns the attribute in force after the call, or 0 when none is left.
// Choosing another attribute replaces the present one, choosing the same one again removes it: 10,
// then 11, then 0.
TEST_F(StockBrowserTest, AnAttributeIsSetSwitchedAndClearedOnePerTradeName)
{
    tradeName(100, QStringLiteral("Трамадол"));
    commit();
    // Counts the rows of the trade name instead of reading one, so that a switch which added a
    // second row beside the first would show.
    auto attrs = [this] {
        return count(QStringLiteral("SELECT COUNT(*) FROM TBL_DRUG_ATTRIBUTES WHERE TRADE_NAME_ID = 100"));
    };
    EXPECT_EQ(backoffice::ToggleDrugAttribute(dm->DBVelmora, 100, backoffice::AttributeNarcotic), 10);
    EXPECT_EQ(attrs(), 1);
    EXPECT_EQ(backoffice::ToggleDrugAttribute(dm->DBVelmora, 100, backoffice::AttributePotent), 11);
    EXPECT_EQ(attrs(), 1);
    // Reads the attribute back from the table, since the returned value alone would not prove that
    // the row was changed.
    EXPECT_EQ(value(QStringLiteral("SELECT ATTRIBUTE_ID FROM TBL_DRUG_ATTRIBUTES WHERE TRADE_NAME_ID = 100")).asInt(), 11);
    EXPECT_EQ(backoffice::ToggleDrugAttribute(dm->DBVelmora, 100, backoffice::AttributePotent), 0);
    EXPECT_EQ(attrs(), 0);
}

// One label goes to each started pack: 2.3 gives 3, and even 0.0001 gives 1, while whole balances
// stay as they are and 0 gives no copies.
TEST_F(StockBrowserTest, PrintListCopiesAreTheBalanceRoundedUp)
{
    const struct {
        const char* balance;
        int copies;
    } cases[] = {{"2.3", 3}, {"2", 2}, {"0.0001", 1}, {"0", 0}, {"7.9999", 8}};
    for (const auto& c : cases)
        EXPECT_EQ(backoffice::RoundUpCopies(dec(c.balance)), c.copies) << c.balance;
}

// --- the window -------------------------------------------------------------------------------

class StockWindowTest : public StockBrowserTest {
protected:
    // Sets up two lines at point 1 and one at point 2. Their retail values are 2.3 * 10 + 5 * 20 =
    // 123 and 1 * 30, the figures the totals test expects, so a change to a balance or price here
    // changes that test too.
    void SetUp() override
    {
        StockBrowserTest::SetUp();
        tradeName(100, QStringLiteral("АНАЛЬГИН таб."));
        tradeName(101, QStringLiteral("Бинт"));
        invoice(1, 1);
        invoice(2, 2);
        line({.id = 1, .doc = 1, .trade = 100, .qnt = "2.3", .priceRozn = "10"});
        line({.id = 2, .doc = 1, .trade = 101, .qnt = "5", .priceRozn = "20"});
        line({.id = 3, .doc = 2, .trade = 101, .qnt = "1", .priceRozn = "30"});
        commit();
        services.dm = dm.get();
        // A fixed day keeps whatever depends on today, such as the expiry colours, independent of
        // the date the tests are run on.
        services.today = [] { return QDate(2026, 6, 1); };
    }
    // Creates the window and loads its lines without showing it. Tests that need other services
    // change them before calling this.
    std::unique_ptr<TfrmAssortimentPoint> window()
    {
        auto w = std::make_unique<TfrmAssortimentPoint>(services);
        w->reload();
        return w;
    }
    // Hooks a test does not set stay empty; the commands behind them then answer with a message
    // that they are not available, which some tests rely on.
    StockBrowserServices services;
};

// The window opens on a point and not on "<все>", so it first lists the two lines of point 1 for
// 123 and, after the switch to point 0, all three for 153. The purchase sum of 73 is 7.3 packs at
// the fixture's default purchase price of 10.
TEST_F(StockWindowTest, TheDefaultPointIsPreselectedAndTheTotalsShowIt)
{
    auto w = window();
    EXPECT_EQ(w->pointBox()->itemText(0), QStringLiteral("<все>"));
    EXPECT_EQ(w->pointBox()->currentText(), QStringLiteral("Центральная (Основной)"));
    EXPECT_EQ(w->lines()->rowCount(), 2);
    EXPECT_EQ(w->totalsLabel()->text(), QStringLiteral("123,00 руб."));
    EXPECT_EQ(w->totalsLabel()->toolTip(), QStringLiteral("Закупочная сумма 73,00 руб."));
    w->setStorage(0);
    // setStorage() is followed by reload() before the rows and totals are read again.
    w->reload();
    EXPECT_EQ(w->lines()->rowCount(), 3);
    EXPECT_EQ(w->totalsLabel()->text(), QStringLiteral("153,00 руб."));
}

// Lets the program's own check write the matches, then follows the switch from hidden, through the
// count for the current point, to the list of all matched lines.
TEST_F(StockWindowTest, TheRejectedSwitchCountsMatchedLinesAndHidesAtNone)
{
    auto w = window();
    EXPECT_TRUE(w->rejectedSwitch()->isHidden());
    // The rejected-batch check of the stock (the program's own, against the simulated server)
    // finds lines 2 and 3 rejected.
    {
        // The check works with the database on its own, so the lines must be committed before it
        // runs.
        commit();
        platform_sim::Simulator sim;
        ASSERT_TRUE(sim.start());
        UseQuietTransport(sim.hostPort(), 3000);
        // The transport hooks are global to the process. The guard resets them at the end of the
        // block, also when an ASSERT leaves the test early, so that later tests are not affected.
        const auto restore = qScopeGuard([] { SetTransportHooks({}); });
        QString answer = QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?><root>");
        // The reply has one item for each rejected line, whose Code is the stored id of the stock
        // line and not the test's key.
        for (std::int64_t key : {2, 3})
            answer += QStringLiteral("<item><Code>%1</Code><Brak_Code>55</Brak_Code></item>").arg(lineId(key));
        sim.route(QStringLiteral("/get_host.php"), platform_sim::Reply::text(sim.hostPort()));
        sim.route(QStringLiteral("/client_scripts/version10/get_brak_in_point.php"),
                  platform_sim::Reply::xml(answer + QStringLiteral("</root>")));
        // Every address points to the simulator, so the host lookup and the request after it both
        // stay on this machine.
        ServerAddressSettings addr;
        addr.lookupServer = sim.hostPort();
        addr.defaultHost = sim.hostPort();
        addr.webHost = sim.hostPort();
        addr.userCode = QStringLiteral("7001");
        addr.installationKey = 42;
        ConnectEnvironment env;
        env.addressing = [addr] { return addr; };
        env.db = &dm->DBVelmora;
        env.pointCode = [] { return QStringLiteral("10"); };
        TmdConnect(env).CheckStockAgainstRejected();
        // Confirms that the request really went out; otherwise a wrong count below could be blamed
        // on the window.
        ASSERT_EQ(sim.requestCount(QStringLiteral("/client_scripts/version10/get_brak_in_point.php")), 1);
    }
    w->reload();
    EXPECT_FALSE(w->rejectedSwitch()->isHidden());
    EXPECT_EQ(w->rejectedSwitch()->text(), QStringLiteral("Забракованные позиции (1)"));
    // Switched on: the search cleared, "Остатки" and "<все>", only matched lines.
    w->searchBox()->setText(QStringLiteral("бинт"));
    w->rejectedSwitch()->click();
    EXPECT_TRUE(w->searchBox()->text().isEmpty());
    EXPECT_EQ(w->storageId(), 0);
    EXPECT_EQ(w->rejectedSwitch()->text(), QStringLiteral("Забракованные позиции (2)"));
    EXPECT_EQ(w->lines()->rowCount(), 2);
    // F6 is offered only on a matched line; without the rejected list it says so.
    ASSERT_TRUE(w->selectLine(lineId(2)));
    EXPECT_TRUE(w->brakAction()->isEnabled());
    // Must exist before the action is triggered, so that the message goes to its log.
    kit::ui::ScriptedPrompt prompt(true);
    w->brakAction()->trigger();
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_TRUE(prompt.log()[0].text.contains(QStringLiteral("недоступна")));
}

// Edits go through the grid as a user's would, and each result is read back from the table: a
// refused value must leave the stored one untouched, and an accepted one must be written at once,
// without a separate save.
TEST_F(StockWindowTest, ARefusedEditKeepsTheOldValueAndSaysWhy)
{
    auto w = window();
    ASSERT_TRUE(w->selectLine(lineId(1)));
    const int fasovka = w->grid()->findColumn(QStringLiteral("FASOVKA"));
    // The grid counts rows as displayed, while currentRow() belongs to the window's data, so the
    // row has to be translated before setValue().
    const int row = w->grid()->viewRow(w->currentRow());
    kit::ui::ScriptedPrompt prompt(true);
    EXPECT_FALSE(w->grid()->setValue(row, fasovka, QStringLiteral("0")));
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log()[0].icon, kit::ui::Icon::Error);
    EXPECT_EQ(value(QStringLiteral("SELECT FASOVKA FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"), {{QStringLiteral("ID"), qlonglong(lineId(1))}}).asInt(), 1);
    EXPECT_TRUE(w->grid()->setValue(row, fasovka, QStringLiteral("10")));
    EXPECT_EQ(value(QStringLiteral("SELECT FASOVKA FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"), {{QStringLiteral("ID"), qlonglong(lineId(1))}}).asInt(), 10);
    const int gdate = w->grid()->findColumn(QStringLiteral("GDATE"));
    // The text has the form of a date, but February has no 31st day. The stored date must stay the
    // fixture's default and not become empty or roll over into March.
    EXPECT_FALSE(w->grid()->setValue(row, gdate, QStringLiteral("31.02.2027")));
    EXPECT_EQ(value(QStringLiteral("SELECT GDATE FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"), {{QStringLiteral("ID"), qlonglong(lineId(1))}}).asDate(), QDate(2030, 1, 1));
}

// Adding the same line twice must leave one row, not two rows and not doubled copies. The balance
// of 2.3 gives 3 copies.
TEST_F(StockWindowTest, ThePrintListTakesALineOnceWithItsBalanceRoundedUp)
{
    QList<backoffice::PrintListRow> shown;
    // Stands in for the print list window and keeps the rows it is given, so the test can see that
    // the collected list is what gets handed over.
    services.showPrintList = [&](QWidget*, const QList<backoffice::PrintListRow>& rows) { shown = rows; };
    auto w = window();
    ASSERT_TRUE(w->selectLine(lineId(1)));
    w->addToPrintList(w->currentRow());
    w->addToPrintList(w->currentRow());
    ASSERT_EQ(w->collected().size(), 1);
    const backoffice::PrintListRow& r = w->collected()[0];
    EXPECT_EQ(r.stockLineId, lineId(1));
    EXPECT_EQ(r.copies, 3);
    EXPECT_EQ(r.tradeName, QStringLiteral("АНАЛЬГИН таб."));
    EXPECT_EQ(r.distribDoc, QStringLiteral("П-1"));
    w->showPrintList();
    EXPECT_EQ(shown.size(), 1);
}

// Opens and closes the window three times, because an item added on each show would appear three
// times in the menu.
TEST_F(StockWindowTest, ThePrintMenuKeepsItsOwnItemOnceOverShows)
{
    auto w = window();
    for (int i = 0; i < 3; ++i) {
        w->show();
        w->hide();
    }
    int own = 0;
    // The comparison yields 0 or 1, so the sum is the number of items with this caption.
    for (QAction* a : w->printMenu()->actions())
        own += a->text() == QStringLiteral("Печать ценников/этикеток/стелажек");
    EXPECT_EQ(own, 1);
}

// A toggled attribute must show in two places: as the checked one among the attribute actions, and
// as the background of the trade name cell.
TEST_F(StockWindowTest, AttributesShowCheckedAndColourTheName)
{
    auto w = window();
    ASSERT_TRUE(w->selectLine(lineId(1)));
    w->toggleAttribute(backoffice::AttributePotent);
    // The line is selected again so that the checks below do not depend on where toggling left the
    // current row.
    ASSERT_TRUE(w->selectLine(lineId(1)));
    EXPECT_TRUE(w->attributeAction(backoffice::AttributePotent)->isChecked());
    EXPECT_FALSE(w->attributeAction(backoffice::AttributeNarcotic)->isChecked());
    const kit::ui::CellStyle name = w->styleOf(w->currentRow(), w->grid()->findColumn(QStringLiteral("TRADE_NAME")));
    ASSERT_TRUE(name.background.has_value());
    EXPECT_EQ(*name.background, QColor(175, 37, 28));
}

// Expiry dates typed into the grid colour their lines by the months to expiry against the
// setting, before and after a reload: a later date is never "more expiring" than an earlier one
// (12.12.2028 and 09.12.2028 are both two years away from 12.12.2026).
TEST_F(StockWindowTest, ExpiryColoursFollowTheMonthsLeftAgainstTheSetting)
{
    // Replaces the day set in SetUp(), and has to come before window().
    services.today = [] { return QDate(2026, 12, 12); };
    services.expiryMonths = [] { return 12; };
    auto w = window();
    const int gdate = w->grid()->findColumn(QStringLiteral("GDATE"));
    // The colour is read from the price cell and not from the edited date cell, which shows that
    // the line is coloured beyond the cell that was typed into.
    const int price = w->grid()->findColumn(QStringLiteral("PRICE_ROZN"));
    ASSERT_GE(gdate, 0);
    struct Case {
        const char* typed;
        QDate stored;
        bool expiring;
    } cases[] = {
        {"12.12.2028", QDate(2028, 12, 12), false}, {"09.12.2028", QDate(2028, 12, 9), false},
        {"12.12.2027", QDate(2027, 12, 12), true},  {"13.12.2027", QDate(2027, 12, 13), false},
        {"09.12.2027", QDate(2027, 12, 9), true},   {"09.12.2026", QDate(2026, 12, 9), true},
    };
    const QColor expiringColour(246, 178, 184);
    // Takes a stored id, not a test key, and selects that line as a side effect, so the current
    // row is different after each call.
    auto expiringShown = [&](std::int64_t line) {
        EXPECT_TRUE(w->selectLine(line));
        const kit::ui::CellStyle s = w->styleOf(w->currentRow(), price);
        return s.background.has_value() && *s.background == expiringColour;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        for (std::int64_t key : {1, 2}) {
            // Line 1 gets the date, line 2 keeps a far one: each line is coloured by its own date.
            ASSERT_TRUE(w->selectLine(lineId(key)));
            // Looked up anew for each line, because the row belongs to the line just selected.
            const int row = w->grid()->viewRow(w->currentRow());
            ASSERT_TRUE(w->grid()->setValue(row, gdate, key == 1 ? QString::fromLatin1(c.typed) : QStringLiteral("01.01.2031")));
        }
        EXPECT_EQ(value(QStringLiteral("SELECT GDATE FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                        {{QStringLiteral("ID"), qlonglong(lineId(1))}}).asDate(), c.stored);
        EXPECT_EQ(expiringShown(lineId(1)), c.expiring);
        EXPECT_FALSE(expiringShown(lineId(2)));
        // Up to here the colour came from the value typed into the grid; after the reload it comes
        // from the stored date, and both must agree.
        w->reload();
        EXPECT_EQ(expiringShown(lineId(1)), c.expiring) << "after a reload";
        EXPECT_FALSE(expiringShown(lineId(2))) << "after a reload";
    }
}

TEST_F(StockWindowTest, CommandsWithoutTheirWindowSayTheyAreNotAvailable)
{
    int history = 0;
    services.openGoodsHistory = [&](int tradeNameId) { history = tradeNameId; };
    auto w = window();
    ASSERT_TRUE(w->selectLine(lineId(2)));
    w->openGoodsHistory();
    EXPECT_EQ(history, 101);
    kit::ui::ScriptedPrompt prompt(true);
    w->openInvoice();
    w->orderFromPrice();
    ASSERT_EQ(prompt.log().size(), 2);
    for (const auto& p : prompt.log())
        EXPECT_TRUE(p.text.contains(QStringLiteral("недоступна"))) << p.text.toStdString();
}

TEST_F(StockWindowTest, EscInTheAnalysisModeGoesBackInsteadOfClearing)
{
    auto w = window();
    int back = 0;
    w->setAnalysisMode([&] { ++back; });
    w->showForAnalysis(QStringLiteral("бинт"), 0);
    EXPECT_EQ(w->lines()->rowCount(), 2);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() delivers the key before it returns, so the result can be checked right away and
    // without keyboard focus.
    QCoreApplication::sendEvent(w->searchBox(), &esc);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(w->searchBox()->text(), QStringLiteral("бинт"));
}

// The stock browser keeps its own items; the print items of each build replace the last ones.
TEST_F(StockWindowTest, PrintItemsAreReplacedNotAppended)
{
    // Writes a separator as "-", so that a separator left over from an earlier build would show in
    // the comparison as well as a repeated item.
    const auto captions = [](const QMenu& m) {
        QStringList out;
        for (QAction* a : m.actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    auto w = window();
    QMenu& popup = *w->printMenu();
    BuildPrintMenu(*dm, w.get(), &popup);
    const QStringList once = captions(popup);
    BuildPrintMenu(*dm, w.get(), &popup);
    // Lets queued events run before the menu is read for the second time, so the comparison sees
    // its settled state.
    QApplication::processEvents();
    EXPECT_EQ(captions(popup), once);
    // The expected list also fixes the order: the browser's own item stays first, and the items of
    // the build follow after a separator.
    EXPECT_EQ(once, (QStringList{QStringLiteral("Печать ценников/этикеток/стелажек"), QStringLiteral("-"),
                                 QStringLiteral("Формы готовые к загрузке"), QStringLiteral("Открыть список форм для загрузки"),
                                 QStringLiteral("-"), QStringLiteral("Редактор отчетов")}));
}

} // namespace
