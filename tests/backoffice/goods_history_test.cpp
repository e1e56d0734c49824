// The goods history of a trade name (running balance, period, clients, deleted checks) and the
// card index.
#include "stock_fixture.h"

#include "backoffice/FormCards.h"
#include "backoffice/FormGoodsHistory.h"
#include "backoffice/GoodsHistory.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>

using stocktest::dec;

namespace {

// Each test starts from one receipt of 10 units dated 1 March 2026, so expected balances are 10
// less the sales the test adds.
class GoodsHistoryTest : public stocktest::StockTest {
protected:
    void SetUp() override
    {
        StockTest::SetUp();
        tradeName(100, QStringLiteral("Нурофен"));
        addDistrib(5, QStringLiteral("D5"), QStringLiteral("Фармкомплект"));
        invoice(1, 1, 3, QDate(2026, 3, 1), 5);
        // The line points at invoice 1 and trade name 100, so both are created before it.
        line({.id = 10, .doc = 1, .trade = 100, .qnt = "10", .series = QStringLiteral("A1")});
    }
    kit::fb::MemTable history(QDate from = QDate(2026, 1, 1), QDate to = QDate(2026, 12, 31))
    {
        // The history is read in a separate transaction, which would not see rows the fixture has
        // written but not yet committed.
        commit();
        kit::fb::Transaction tr(dm->DBVelmora);
        backoffice::GoodsHistoryFilter f;
        f.tradeNameId = 100;
        f.from = from;
        f.to = to;
        return backoffice::ReadGoodsHistory(tr, f);
    }
    // Turns a decimal column into short text, row by row, so a whole running balance can be
    // compared with one list.
    static QStringList column(const kit::fb::MemTable& t, const char* field)
    {
        QStringList out;
        for (int r = 0; r < t.rowCount(); ++r)
            out << t.value(r, QString::fromLatin1(field)).asDecimal().toShortString();
        return out;
    }
};

TEST_F(GoodsHistoryTest, RunningBalanceFollowsReceiptAndSales)
{
    sale(1, 10, "3", QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
    sale(2, 10, "2", QDateTime(QDate(2026, 3, 5), QTime(11, 30)));
    const kit::fb::MemTable t = history();
    ASSERT_EQ(t.rowCount(), 3);
    // The receipt brings 10, then 10 - 3 = 7 and 7 - 2 = 5.
    EXPECT_EQ(column(t, "CUR_OSTATOK"), (QStringList{"10", "7", "5"}));
    EXPECT_EQ(t.value(0, u"TYPE_EVENT").asString(), QStringLiteral("+"));
    EXPECT_EQ(t.value(0, u"NAME_CLIENT").asString(), QStringLiteral("Фармкомплект"));
    EXPECT_EQ(t.value(0, u"TYPE_DOC").asString(), QStringLiteral("Приход от поставщика"));
    EXPECT_EQ(t.value(1, u"NUM_DOC").asString(), QString::number(checkId(1)));
    // A sale row carries two documents: the receipt its goods came from and the check that sold
    // them.
    EXPECT_EQ(t.value(2, u"INVOICE_ID").asInt(), docId(1));
    EXPECT_EQ(t.value(2, u"SALE_INVOICE_ID").asInt(), checkId(2));
}

TEST_F(GoodsHistoryTest, OnlyMovementsOfThePeriodAndOfLiveChecksAreListed)
{
    sale(1, 10, "1", QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    sale(2, 10, "3", QDateTime(QDate(2026, 4, 2), QTime(9, 0)));
    sale(3, 10, "4", QDateTime(QDate(2026, 4, 3), QTime(9, 0)), 4);   // deleted check: no movement
    // The period starts after the first sale: the receipt lies before it too, so nothing.
    EXPECT_EQ(history(QDate(2026, 3, 10), QDate(2026, 12, 31)).rowCount(), 0);
    // The receipt and both live sales, the last day of the period included.
    const kit::fb::MemTable t = history(QDate(2026, 3, 1), QDate(2026, 4, 3));
    // 10 - 1 = 9 and 9 - 3 = 6; the deleted check of 4 would have added a fourth row.
    EXPECT_EQ(column(t, "CUR_OSTATOK"), (QStringList{"10", "9", "6"}));
    // A sale after the period is not listed.
    EXPECT_EQ(history(QDate(2026, 3, 1), QDate(2026, 3, 31)).rowCount(), 2);
}

TEST_F(GoodsHistoryTest, TheClientIsTheBuyerOrTheRecipientPointOrNothing)
{
    // The sale below finds this client by SERVER_ID 900, not by ID 1. The trailing spaces in the
    // name must be gone from the history.
    exec(QStringLiteral("INSERT INTO TBL_CLIENTS (ID, SERVER_ID, NAME_CLIENT) VALUES (1, 900, 'Иванов И. И.  ')"));
    sale(1, 10, "1", QDateTime(QDate(2026, 3, 2), QTime(9, 0)), 3, 900);
    // No buyer here (0), so the name comes from the recipient point, -2.
    sale(2, 10, "1", QDateTime(QDate(2026, 3, 3), QTime(9, 0)), 3, 0, -2);
    sale(3, 10, "1", QDateTime(QDate(2026, 3, 4), QTime(9, 0)));
    // Row 0 is the receipt, so the three sales are rows 1 to 3.
    const kit::fb::MemTable t = history();
    ASSERT_EQ(t.rowCount(), 4);
    EXPECT_EQ(t.value(1, u"NAME_CLIENT").asString(), QStringLiteral("Иванов И. И."));
    EXPECT_EQ(t.value(2, u"NAME_CLIENT").asString(), QStringLiteral("Северная"));
    EXPECT_EQ(t.value(3, u"NAME_CLIENT").asString(), QString());
}

TEST_F(GoodsHistoryTest, TheWindowFillsItsChoicesAndFiltersBySeries)
{
    line({.id = 11, .doc = 1, .trade = 100, .qnt = "4", .series = QStringLiteral("B2")});
    commit();
    GoodsHistoryServices s;
    s.dm = dm.get();
    // A fixed date keeps the window independent of the clock.
    s.today = [] { return QDate(2026, 6, 1); };
    TFormGoodsHistory w(s);
    w.SetGoods(100);
    EXPECT_EQ(w.nameLabel()->text(), QStringLiteral("Нурофен"));
    // Two series, A1 and B2, plus one more entry.
    EXPECT_EQ(w.seriesBox()->count(), 3);
    EXPECT_EQ(w.clientBox()->itemText(1), QStringLiteral("Фармкомплект"));
    // The period opens at the date of the first receipt.
    EXPECT_EQ(w.fromEdit()->date(), QDate(2026, 3, 1));
    EXPECT_EQ(w.rows().rowCount(), 2);
    // Choosing a series refreshes the rows at once, with no separate search call.
    w.seriesBox()->setCurrentText(QStringLiteral("B2"));
    ASSERT_EQ(w.rows().rowCount(), 1);
    EXPECT_EQ(w.rows().value(0, u"ID").asInt64(), lineId(11));
}

TEST_F(GoodsHistoryTest, TheCardIndexShowsAUsedUpArticleInRed)
{
    tradeName(101, QStringLiteral("Аспирин"));
    line({.id = 20, .doc = 1, .trade = 101, .qnt = "5", .priceDistr = "3.10", .priceRozn = "4.00"});
    // All 5 units received are sold, which leaves nothing in stock and turns the row red.
    sale(1, 20, "5", QDateTime(QDate(2026, 3, 3), QTime(9, 0)));   // sold out
    commit();
    CardsServices s;
    s.dm = dm.get();
    int opened = 0;
    // The callback stores the id in a local variable, so the test sees which goods the window
    // asked to open; 0 means it was never called.
    s.openGoodsHistory = [&](int id) { opened = id; };
    TFormCards w(s);
    ASSERT_EQ(w.rows()->rowCount(), 2);
    // By name in lower case: "Аспирин" first.
    const kit::fb::MemTable& t = w.rows()->table();
    EXPECT_EQ(t.value(0, u"TRADE_NAME").asString(), QStringLiteral("Аспирин"));
    EXPECT_EQ(t.value(0, u"SALES").asDecimal(), dec("5"));
    EXPECT_EQ(t.value(0, u"PURCHASE").asDecimal(), dec("5"));
    EXPECT_EQ(w.rowStyle(0).foreground, QColor(Qt::red));
    // Row 1 is trade name 100 with its 10 units unsold, so its style sets no text colour.
    EXPECT_FALSE(w.rowStyle(1).foreground.has_value());
    // Part of the name in capitals must still find the goods; unlike the series choice above, the
    // test runs the search explicitly.
    w.searchBox()->setText(QStringLiteral("НУРО"));
    w.search();
    ASSERT_EQ(w.rows()->rowCount(), 1);
    // Opening the history acts on the grid's current row, so one is selected first.
    w.grid()->setCurrentIndex(w.grid()->model()->index(0, 0));
    w.openGoodsHistory();
    EXPECT_EQ(opened, 100);
}

} // namespace
