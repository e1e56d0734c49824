// The suppliers' refusals window: new refusals in red until the window is hidden after they
// were shown, and "Загрузить" that restores the window when the download fails.
#include "ordering_windows_fixture.h"

#include "ordering/frmDefecturaDistribsByPoint.h"

#include <QLabel>

namespace {

// Fixture for the refusals window: helpers insert refusal lines, build a window whose services
// only log their calls, and read the stored flags back, so a test can compare what the window
// shows with what it wrote.
class RefusalsWindowTest : public ordtest::OrderingTest {
protected:
    void SetUp() override
    {
        OrderingTest::SetUp();
        // Fills ID from the generator only when an insert leaves it null; an ID given explicitly
        // is kept.
        exec(QStringLiteral("CREATE OR ALTER TRIGGER TBL_GRID_PARAMS_BI FOR TBL_GRID_PARAMS ACTIVE BEFORE INSERT "
                            "POSITION 0 AS BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_TBL_GRID_PARAMS_ID, 1); END"));
        // The pairs 11/21 and 12/22 are the ids the tests pass to refusal(). The trade names also
        // matter, because they decide the order of refusals saved at the same moment.
        addNames(11, QStringLiteral("Аспирин"), 21, QStringLiteral("Байер"));
        addNames(12, QStringLiteral("Бинт"), 22, QStringLiteral("Вата-Мед"));
    }

    // Adds one refusal of 2 out of 5 ordered packs from distributor D1. Only the id, the names,
    // the saved time and the read flag vary, since the tests depend on nothing else.
    void refusal(int id, int trade, int fabr, const QDateTime& saved, bool read)
    {
        exec(QStringLiteral("INSERT INTO TBL_DEFECTURA (ID, DISTRIB_CODE, TRADE_NAME_ID, FABR_NAME_ID, ZAKAZ_COUNT, OTKAZ_COUNT, "
                            "ZAKAZ_PRICE, REAL_PRICE, TEXT_DESC, DT_SAVED, POINT_NAME, READED_LINE) "
                            "VALUES (:ID, 'D1', :T, :F, 5, 2, 10, 12, 'Нет в наличии', :S, 'Центральная', :R)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("T"), trade}, {QStringLiteral("F"), fabr},
              {QStringLiteral("S"), saved}, {QStringLiteral("R"), read ? 1 : 0}});
        // Commits the row but keeps the transaction usable for the next statement. A row added
        // inside a download callback therefore survives an exception thrown right after it.
        dm->Tr->commitRetaining();
    }

    // The callbacks capture this fixture, so the window must be destroyed before it; the tests
    // hold it in a local pointer.
    std::unique_ptr<TfrmDefecturaDistribsByPoint> window(std::function<void()> download = {})
    {
        RefusalsServices s;
        s.dm = dm.get();
        // Calling an empty std::function throws std::bad_function_call, so a lambda that does
        // nothing stands in when a test gives no download.
        s.download = download ? std::move(download) : [] {};
        s.showProgress = [this] { events << QStringLiteral("show"); };
        s.hideProgress = [this] { events << QStringLiteral("hide"); };
        s.removeNotices = [this] { events << QStringLiteral("notices"); };
        return std::make_unique<TfrmDefecturaDistribsByPoint>(std::move(s));
    }

    // Returns READED_LINE by ID. The query has no ORDER BY; the map sorts by key, so comparisons
    // don't depend on the order the rows arrive in.
    std::map<int, int> readFlags()
    {
        dm->Tr->commitRetaining();
        std::map<int, int> out;
        auto ds = dm->OpenQuery(QStringLiteral("SELECT ID, READED_LINE FROM TBL_DEFECTURA"));
        while (ds->next())
            out[ds->field(0).asInt()] = ds->field(1).asInt();
        return out;
    }

    std::vector<bool> unreadRows(const TfrmDefecturaDistribsByPoint& w)
    {
        std::vector<bool> out;
        for (int r = 0; r < w.rows()->rowCount(); ++r)
            out.push_back(w.isUnread(r));
        return out;
    }

    // Service calls in the order they happened, so one comparison checks both which calls were
    // made and their sequence.
    QStringList events;
};

TEST_F(RefusalsWindowTest, NewRowsAreRedUntilTheWindowIsHiddenThenEveryListedRowIsRead)
{
    refusal(1, 11, 21, QDateTime(QDate(2026, 12, 9), QTime(10, 0)), true);
    // Refusals 2 and 3 share the time 09:30, so only the trade name can decide which of them comes
    // first.
    refusal(2, 12, 22, QDateTime(QDate(2026, 12, 10), QTime(9, 30)), false);
    refusal(3, 11, 21, QDateTime(QDate(2026, 12, 10), QTime(9, 30)), false);
    auto w = window();
    w->show();
    EXPECT_TRUE(w->header()->text().startsWith(QStringLiteral("Цветом выделены новые позиции дефектуры.")));
    // Newest first, then by trade name: Аспирин (3), Бинт (2), the read one (1).
    ASSERT_EQ(w->rows()->rowCount(), 3);
    EXPECT_EQ(w->grid()->displayText(0, w->grid()->findColumn(QStringLiteral("TRADE_NAME"))), QStringLiteral("Аспирин"));
    // The refusal stores just the code D1, while the column has to show the distributor's name.
    EXPECT_EQ(w->grid()->displayText(0, w->grid()->findColumn(QStringLiteral("NAME_DISTRIB"))), QStringLiteral("Фармкомплект"));
    EXPECT_EQ(w->grid()->displayText(0, w->grid()->findColumn(QStringLiteral("DT_SAVED"))), QStringLiteral("10.12 09:30"));
    EXPECT_EQ(unreadRows(*w), (std::vector<bool>{true, true, false}));
    // Row 0 is refusal 3, still unread; row 2 is refusal 1, stored as read.
    EXPECT_EQ(w->grid()->cellStyle(0, 0).foreground, QColor(255, 0, 0));
    EXPECT_NE(w->grid()->cellStyle(2, 0).foreground, QColor(255, 0, 0));

    // A refusal that arrives while the window is open is not listed yet and stays new.
    refusal(4, 12, 22, QDateTime(QDate(2026, 12, 10), QTime(11, 0)), false);
    // Hiding marks the rows that were listed, not the whole table. If it marked everything,
    // refusal 4 would become read without ever having been shown in red.
    w->hide();
    EXPECT_EQ(readFlags(), (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 0}}));
    EXPECT_EQ(events, QStringList{QStringLiteral("notices")});

    // Shown again, it is the only red row, until the next hide.
    w->show();
    // Refusal 4, saved at 11:00, is the newest and takes row 0; the three marked by the first hide
    // follow it.
    EXPECT_EQ(unreadRows(*w), (std::vector<bool>{true, false, false, false}));
    w->hide();
    EXPECT_EQ(readFlags()[4], 1);
}

TEST_F(RefusalsWindowTest, DownloadRereadsTheListAndAFailureRestoresTheWindowAndGoesOn)
{
    refusal(1, 11, 21, QDateTime(QDate(2026, 12, 9), QTime(10, 0)), false);
    bool fail = false;
    // Starts as true so that the EXPECT_FALSE below also proves the callback ran.
    bool markedDuringDownload = true;
    // Declared before the callback, which captures it by reference and asks the window for its
    // state in the middle of the download.
    std::unique_ptr<TfrmDefecturaDistribsByPoint> w;
    w = window([&] {
        markedDuringDownload = w->marksReadOnHide();
        refusal(2, 12, 22, QDateTime(QDate(2026, 12, 10), QTime(9, 0)), false);
        if (fail)
            throw std::runtime_error("Сервер недоступен");
    });
    w->show();
    w->download();
    EXPECT_FALSE(markedDuringDownload);
    EXPECT_EQ(w->rows()->rowCount(), 2);
    // No "notices" entry here: a download shows and hides the progress without going through the
    // step that marks rows as read.
    EXPECT_EQ(events, (QStringList{QStringLiteral("show"), QStringLiteral("hide")}));

    events.clear();
    fail = true;
    // The callback inserts ID 2 again, so the row left by the first download has to go beforehand.
    exec(QStringLiteral("DELETE FROM TBL_DEFECTURA WHERE ID = 2"));
    dm->Tr->commitRetaining();
    // The exception reaches the caller, but only after the progress is hidden and marking on hide
    // is switched back on, as the next checks show.
    EXPECT_THROW(w->download(), std::runtime_error);
    EXPECT_EQ(events, (QStringList{QStringLiteral("show"), QStringLiteral("hide")}));
    EXPECT_TRUE(w->marksReadOnHide());
    // The list shows what came before the failure.
    EXPECT_EQ(w->rows()->rowCount(), 2);
    w->hide();
    EXPECT_EQ(readFlags(), (std::map<int, int>{{1, 1}, {2, 1}}));
}

} // namespace
