/*
 * Tests the purchase list with its filters and barcode cells, and the reports users write as SQL,
 * down to stopping a long one. The purchase tests share a fixture of four documents around a fixed
 * date: filter checks run the built query and compare line keys, while window checks set the same
 * filters through the widgets and compare row counts. The report tests run statements directly,
 * through the manager or through the report window, and several read the database back to see that
 * nothing changed. The long-report test starts a timer object before each run, because Execute
 * returns only once the report has ended or been stopped.
 */
#include "analysis_fixture.h"
#include "answerer.h"

#include "backoffice/FormManagerReport.h"
#include "core/SettingsStore.h"
#include "backoffice/PurchaseList.h"
#include "backoffice/UserReports.h"
#include "backoffice/frmTovarList.h"
#include "kit/fb/error.h"
#include "kit/ui/prompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QApplication>
#include <QPushButton>
#include <QTimer>

using analysistest::dec;
using namespace backoffice;

namespace {

// A fixed date stands in for the clock. The literal texts below, such as 13.05.2026-20.05.2026,
// are worked out from it by hand, so moving it means changing them too.
const QDate kToday(2026, 5, 20);

// The default week runs from 13.05.2026 to 20.05.2026. Document 1 lies on its first day, document
// 2 on its last and document 4 on 19.05, while document 3 falls on 12.05, one day outside. Another
// document or line in this set shifts the expected keys and row counts of the tests that use it.
class Purchases : public analysistest::AnalysisTest {
protected:
    void SetUp() override
    {
        AnalysisTest::SetUp();
        addDistrib(2, QStringLiteral("D2"), QStringLiteral("Аптечный склад"));
        addNames(101, QStringLiteral("Аспирин"), 201, QStringLiteral("Байер"));
        addNames(102, QStringLiteral("Чай O'Brien"), 202, QStringLiteral("Хиноин"));
        addDoc(1, kToday.addDays(-7));
        addDoc(2, kToday);
        addDoc(3, kToday.addDays(-8));
        addDoc(4, kToday.addDays(-1));   // no lines: one row of its own
        supplier(2, 2);
        addLine(1, 1, 101, 201, "5", "60", "100", 1, kToday.addDays(-40));        // expired
        // Expires on 19.07.2026, one day before today plus two months, so the two-month filter
        // still lists it. The trailing 1 is passed for this line alone, and the gnvls filter finds
        // this line alone.
        addLine(2, 1, 102, 202, "3", "60", "100", 1, kToday.addMonths(2).addDays(-1), 1);
        // Expires on 20.07.2026, exactly today plus two months. The limit itself is excluded, so
        // this line appears only when the filter is widened to three months.
        addLine(3, 2, 101, 201, "2", "60", "100", 1, kToday.addMonths(2));
        // Belongs to the document outside the default week, so finding key 4 in a result would
        // mean that the period was not applied.
        addLine(4, 3, 101, 201, "1", "60", "100", 1, kToday.addYears(1));
        addLine(5, 2, 102, 202, "1", "60", "100", 1, QDate());                  // no expiry: counts as today
        commit();
    }
    // Runs the query built from the filters and translates database ids back into the keys given
    // to addLine, so that expectations do not depend on generated ids. The filters come by value
    // because the period and today are filled in here.
    std::vector<int> lineIds(PurchaseFilters f)
    {
        // Only the start of the period is looked at: a test that sets no start gets the whole
        // default week, even if it has set an end.
        if (!f.from.isValid()) {
            f.from = kToday.addDays(-7);
            f.to = kToday;
        }
        f.today = kToday;
        const PurchaseQuery q = BuildPurchaseQuery(f);
        std::vector<int> ids;
        // By the test's keys of the lines (0 for a document without lines).
        for (const auto& r : rows(q.sql, q.params)) {
            const std::int64_t id = r.at(QStringLiteral("LINE_ID")).isNull() ? 0 : r.at(QStringLiteral("LINE_ID")).asInt64();
            // A row whose id the fixture did not write keeps the key -1, so an unexpected line
            // breaks the comparison instead of dropping out of it.
            int key = id == 0 ? 0 : -1;
            for (const auto& [k, v] : writer->lineIds)
                if (v == id)
                    key = int(k);
            ids.push_back(key);
        }
        // Sorting makes the comparison independent of the order in which the query returns its
        // rows. A document without lines sorts first, as 0.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

} // namespace

TEST_F(Purchases, FiltersAreBoundAndNarrowTheLinesOfThePeriod)
{
    EXPECT_EQ(lineIds({}), (std::vector<int>{0, 1, 2, 3, 5}));
    PurchaseFilters f;
    // The stored name is "Чай O'Brien". The text is found only if the apostrophe does not end the
    // SQL literal and the case is ignored.
    f.name = QStringLiteral("o'brien");   // an apostrophe, any case
    EXPECT_EQ(lineIds(f), (std::vector<int>{2, 5}));
    // The filters are reset before the next one is set, so each expectation shows one filter alone
    // and not its combination with the previous one.
    f = {};
    f.distributor = QStringLiteral("склад");
    EXPECT_EQ(lineIds(f), (std::vector<int>{3, 5}));
    f = {};
    f.gnvls = true;
    EXPECT_EQ(lineIds(f), (std::vector<int>{2}));
}

// Lines whose expiry date is before today + N months are listed, expired ones included.
TEST_F(Purchases, ExpiryFilterListsWhatRunsOutWithinTheMonthsExpiredIncluded)
{
    PurchaseFilters f;
    f.expiryMonths = 2;
    EXPECT_EQ(lineIds(f), (std::vector<int>{1, 2, 5}));
    f.expiryMonths = 3;
    EXPECT_EQ(lineIds(f), (std::vector<int>{1, 2, 3, 5}));
}

TEST(PurchasePeriod, TextAndItsFallbacks)
{
    EXPECT_EQ(PurchasePeriodText(QDate(2026, 1, 2), QDate(2026, 1, 9)), QStringLiteral("02.01.2026-09.01.2026"));
    // Each half of the text falls back by itself: an unreadable start becomes a week before today
    // while the readable end is kept, and an empty end becomes today.
    const auto p = ParsePurchasePeriod(QStringLiteral("xx-09.01.2026"), kToday);
    EXPECT_EQ(p.first, kToday.addDays(-7));
    EXPECT_EQ(p.second, QDate(2026, 1, 9));
    EXPECT_EQ(ParsePurchasePeriod(QStringLiteral("02.01.2026-"), kToday).second, kToday);
    const QStringList items = ExpiryMonthItems();
    // Item i stands for i + 1 months, which the window test relies on when it selects index 1 for
    // two months and index 2 for three. The twelfth item is worded as one year.
    ASSERT_EQ(items.size(), 12);
    EXPECT_EQ(items.first(), QStringLiteral("1 месяца"));
    EXPECT_EQ(items[1], QStringLiteral("2 месяцев"));
    EXPECT_EQ(items.last(), QStringLiteral("1 года"));
}

TEST_F(Purchases, WindowOpensOnTheLastWeekAndClosingExtraPageClearsBothBoxes)
{
    AnalysisServices s;
    s.dm = dm.get();
    // The window takes today from this function, so the label and the expiry limit do not move
    // with the real date.
    s.today = [] { return kToday; };
    TfrmTovarList w(s);
    EXPECT_EQ(w.periodLabel()->text(), QStringLiteral("13.05.2026-20.05.2026"));
    EXPECT_EQ(w.monthsBox()->currentText(), QStringLiteral("6 месяцев"));
    w.ApplyPurchaseFilters();
    // The same five rows as in the unfiltered query: four lines and the document without lines.
    EXPECT_EQ(w.model()->rowCount(), 5);
    EXPECT_EQ(w.distributorBox()->count(), 2);
    w.distributorBox()->setEditText(QStringLiteral("Аптечный склад"));
    w.ApplyPurchaseFilters();
    EXPECT_EQ(w.model()->rowCount(), 2);
    // The number of distributors offered goes down from two to one once the list holds only the
    // lines of document 2.
    EXPECT_EQ(w.distributorBox()->count(), 1);
    // Expiry within two months (line 5 has none: today), then a new choice of three applies at once.
    w.expiryBox()->setChecked(true);
    w.monthsBox()->setCurrentIndex(1);
    w.ApplyPurchaseFilters();
    EXPECT_EQ(w.model()->rowCount(), 1);
    w.monthsBox()->setCurrentIndex(2);
    emit w.monthsBox()->activated(2);
    EXPECT_EQ(w.model()->rowCount(), 2);
    w.gnvlsBox()->setChecked(true);
    w.ApplyPurchaseFilters();
    // The one line that passes the gnvls filter belongs to document 1, which the distributor
    // filter shuts out, so nothing is left.
    EXPECT_EQ(w.model()->rowCount(), 0);
    w.clearPage(4);
    EXPECT_FALSE(w.gnvlsBox()->isChecked());
    EXPECT_FALSE(w.expiryBox()->isChecked());
    EXPECT_EQ(w.model()->rowCount(), 2);
    // A barcode typed into the list reaches the stock line.
    EXPECT_TRUE(w.storeBarcode(0, QStringLiteral("4601234567893")));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE EAN13 = '4601234567893'")), 1);
}

TEST_F(Purchases, ABarcodeThatIsNoBarcodeIsRefusedAndTheLineKeepsItsOwn)
{
    AnalysisServices s;
    s.dm = dm.get();
    s.today = [] { return kToday; };
    TfrmTovarList w(s);
    w.distributorBox()->setEditText(QStringLiteral("Аптечный склад"));
    w.ApplyPurchaseFilters();
    ASSERT_GT(w.model()->rowCount(), 0);
    // The line first gets a barcode of its own, so that a refused entry has something to destroy.
    ASSERT_TRUE(w.storeBarcode(0, QStringLiteral("4601234567893")));
    // Joins the barcodes of all stock lines in id order, with a dash for a missing one, into one
    // text. Comparing it before and after shows a change in any line, not just in the edited one.
    const QString everyBarcode = QStringLiteral("SELECT LIST(COALESCE(EAN13, '-'), '|') FROM "
                                                "(SELECT EAN13 FROM TBL_PRIHOD_DOC_LINES ORDER BY ID)");
    const kit::fb::Value before = dm->QueryValue(everyBarcode, {});
    // These cover plain letters, a letter among digits, a sign, seventeen digits, a character
    // outside the basic Unicode plane, a decimal point, and a letter between blanks.
    for (const char* typed : {"abc", "46012345a7893", "-4601234567893", "46012345678931234", "4601234\xF0\x9F\x98\x80",
                              "1.5", "   x  "}) {
        // A new Answerer for each entry, so the count of one means that this entry alone brought
        // up exactly one message.
        backofficetest::Answerer answers;
        EXPECT_FALSE(w.storeBarcode(0, QString::fromUtf8(typed))) << typed;
        ASSERT_EQ(answers.texts.size(), 1) << typed;
        EXPECT_EQ(answers.texts[0], QStringLiteral("Штрих-код может содержать только цифры (не более 13).")) << typed;
        EXPECT_EQ(dm->QueryValue(everyBarcode, {}).asString(), before.asString()) << typed;
    }
    // Blanks around the digits are dropped, and the list shows the barcode as stored (its check
    // digit completed by the database); an emptied cell clears the barcode.
    QVariant shown;
    EXPECT_TRUE(w.storeBarcode(0, QStringLiteral(" 4607000000001 "), &shown));
    // The EAN-13 check digit is worked out from the first twelve digits, 460700000000: 4 + 3*6 + 0
    // + 3*7 = 43, and 7 is missing to 50. The typed final 1 therefore becomes 7, and the cell must
    // show what was stored.
    EXPECT_EQ(shown.toString(), QStringLiteral("4607000000007"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE EAN13 = '4607000000007'")), 1);
    EXPECT_TRUE(w.storeBarcode(0, QStringLiteral("  "), &shown));
    EXPECT_TRUE(shown.isNull());
}

// --- user reports -------------------------------------------------------------------------

using UserReports = analysistest::AnalysisTest;

TEST_F(UserReports, NamesAreStoredAsTypedAndOnlyEnabledReportsAreListed)
{
    const int a = AddReport(dm->DBVelmora, QStringLiteral("Продажи д'Артаньяна"), QStringLiteral("о'к"), QStringLiteral("Я"));
    const int b = AddReport(dm->DBVelmora, QStringLiteral("Второй"), {}, {});
    EXPECT_NE(a, b);
    // Both reports exist but neither is enabled yet: a report added by AddReport stays out of the
    // enabled list until SaveReport is called with true.
    EXPECT_TRUE(ListReports(dm->DBVelmora, true).isEmpty());
    SaveReport(dm->DBVelmora, a, QStringLiteral("SELECT 1 AS X FROM RDB$DATABASE"), QString(), true);
    const auto enabled = ListReports(dm->DBVelmora, true);
    ASSERT_EQ(enabled.size(), 1);
    EXPECT_EQ(enabled[0].second, QStringLiteral("Продажи д'Артаньяна"));
    EXPECT_EQ(ReadReport(dm->DBVelmora, a)->description, QStringLiteral("о'к"));
    DeleteReport(dm->DBVelmora, a);
    EXPECT_FALSE(ReadReport(dm->DBVelmora, a).has_value());
}

// A report can only read: statements that write, or could write past a read-only transaction,
// are refused and change nothing.
TEST_F(UserReports, StatementsThatWriteAreRefusedAndChangeNothing)
{
    const char* refused[] = {
        "INSERT INTO TBL_REPORTS (NAME) VALUES ('x')",
        "UPDATE TBL_REPORTS SET NAME = 'x'",
        "DELETE FROM TBL_REPORTS",
        "CREATE TABLE T_X (ID INTEGER)",
        "EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN INSERT INTO TBL_REPORTS (NAME) VALUES ('x'); N = 1; SUSPEND; END",
        "SELECT GEN_ID(GEN_TBL_REPORTS_ID, 100) FROM RDB$DATABASE",
        "SELECT NEXT VALUE FOR GEN_TBL_REPORTS_ID FROM RDB$DATABASE",
        "EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN IN AUTONOMOUS TRANSACTION DO INSERT INTO TBL_REPORTS (NAME) "
        "VALUES ('x'); N = 1; SUSPEND; END",
        "EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN EXECUTE STATEMENT 'DELETE FROM TBL_REPORTS'; N = 1; SUSPEND; END",
        "SELECT * FROM TBL_REPORTS FOR UPDATE",
    };
    // One report must exist, so that a DELETE that got through would bring the final count to 0
    // and an INSERT would raise it above 1.
    AddReport(dm->DBVelmora, QStringLiteral("Есть"), {}, {});
    // Firebird generators are outside transaction control, so a rollback would not undo a step. A
    // step of 0 reads the value without moving it, and comparing it later reveals a GEN_ID or NEXT
    // VALUE that ran.
    const std::int64_t generator = value(QStringLiteral("SELECT GEN_ID(GEN_TBL_REPORTS_ID, 0) FROM RDB$DATABASE")).asInt64();
    for (const char* sql : refused) {
        kit::fb::Transaction tr(dm->DBVelmora, kit::fb::TransactionOptions{true, false, 0});
        bool failed = false;
        try {
            auto ds = OpenReportQuery(tr, QString::fromUtf8(sql));
            // A statement may open without complaint and fail only while rows are fetched, so it
            // is read to its end before the test decides that it was not refused.
            while (ds->next()) {
            }
        } catch (const std::exception&) {
            failed = true;
        }
        EXPECT_TRUE(failed) << sql;
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_REPORTS")), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT GEN_ID(GEN_TBL_REPORTS_ID, 0) FROM RDB$DATABASE")).asInt64(), generator);
    // Words inside literals and comments are no reason to refuse.
    EXPECT_TRUE(ReportStatementProblem(QStringLiteral("SELECT 'GEN_ID' /* EXECUTE STATEMENT */ FROM RDB$DATABASE")).isEmpty());
    kit::fb::Transaction tr(dm->DBVelmora, kit::fb::TransactionOptions{true, false, 0});
    // The forbidden words stand in a trailing comment here, and the statement is really run, which
    // checks the opening path as well as the checking function.
    auto ds = OpenReportQuery(tr, QStringLiteral("SELECT 7 FROM RDB$DATABASE -- EXECUTE BLOCK"));
    ASSERT_TRUE(ds->next());
    EXPECT_EQ(ds->field(0).asInt(), 7);
}

TEST_F(UserReports, ManagerKeepsTheStatementOnErrorAndDeletingHidesTheEditor)
{
    kit::ui::ScriptedPrompt prompts(true);
    int rebuilt = 0;
    // The callback counts how often the owner is told to rebuild. Adding a report does not call
    // it, since the count is still 1 after the first Save.
    TFormManagerReport w(*dm, [&] { ++rebuilt; });
    const int id = w.AddReport(QStringLiteral("Остатки"), {}, {});
    EXPECT_EQ(w.currentId(), id);
    EXPECT_TRUE(w.deleteButton()->isEnabled());
    w.editor()->setPlainText(QStringLiteral("SELECT NOPE FROM RDB$DATABASE"));
    w.Execute();
    EXPECT_FALSE(w.errorPane()->isHidden());
    EXPECT_TRUE(w.errorPane()->toPlainText().startsWith(QStringLiteral("Ошибка выполнения запроса отчета:")));
    // The failed statement stays in the editor, so the user can correct it instead of typing it
    // again.
    EXPECT_EQ(w.editor()->toPlainText(), QStringLiteral("SELECT NOPE FROM RDB$DATABASE"));
    w.editor()->setPlainText(QStringLiteral("EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN "
                                            "DELETE FROM TBL_REPORTS; N = 1; SUSPEND; END"));
    w.Execute();
    EXPECT_TRUE(w.errorPane()->toPlainText().startsWith(QStringLiteral("Отчет может только читать данные")));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_REPORTS")), 1);
    w.editor()->setPlainText(QStringLiteral("SELECT 1 AS ONE, 2 AS TWO FROM RDB$DATABASE"));
    w.Execute();
    EXPECT_TRUE(w.errorPane()->isHidden());
    EXPECT_EQ(w.model()->rowCount(), 1);
    EXPECT_EQ(w.grid()->columnCount(), 2);
    w.enabledBox()->setChecked(true);
    w.Save();
    EXPECT_EQ(rebuilt, 1);
    EXPECT_EQ(prompts.log().last().text, QStringLiteral("Отчет сохранен."));

    // Choosing the report already shown clears its columns and does not run it again.
    const int runs = w.runs();
    // The counter of runs is compared because an empty grid alone would not show whether the
    // statement had been executed again.
    w.ChooseReport(id);
    EXPECT_EQ(w.grid()->columnCount(), 0);
    EXPECT_EQ(w.runs(), runs);

    // The answer is set before DeleteCurrent, which asks for confirmation while it runs.
    prompts.answer(kit::ui::Button::Yes);
    // The panel is shown first, otherwise finding it hidden afterwards would prove nothing.
    w.editorPanel()->show();
    w.DeleteCurrent();
    EXPECT_TRUE(w.editorPanel()->isHidden());
    EXPECT_EQ(w.currentId(), 0);
    EXPECT_EQ(w.list()->currentIndex(), -1);
    EXPECT_FALSE(w.deleteButton()->isEnabled());
    EXPECT_FALSE(w.editorButton()->isEnabled());
    EXPECT_EQ(rebuilt, 2);
}

TEST_F(UserReports, AStatementWithOtherColumnsShowsItsOwnColumnsAndSavesThem)
{
    kit::ui::ScriptedPrompt prompts(true);
    TFormManagerReport w(*dm, [] {});
    const int id = w.AddReport(QStringLiteral("Два запроса"), {}, {});
    w.editor()->setPlainText(QStringLiteral("SELECT 1 AS ONE, 2 AS TWO FROM RDB$DATABASE"));
    w.Execute();
    ASSERT_EQ(w.grid()->columnCount(), 2);
    // None of the new field names occurs in the previous statement, so the old two-column layout
    // cannot serve and each grid column must be bound to a column of the new model.
    w.editor()->setPlainText(QStringLiteral("SELECT 'а' AS NAME_A, 7 AS QNT, 8 AS SUMMA FROM RDB$DATABASE"));
    w.Execute();
    ASSERT_EQ(w.grid()->columnCount(), 3);
    for (int c = 0; c < 3; ++c)
        EXPECT_GE(w.grid()->boundModelColumn(c), 0) << c;
    // A statement whose fields the layout holds keeps the layout (a hidden column stays hidden).
    w.grid()->setColumnVisible(2, false);
    w.editor()->setPlainText(QStringLiteral("SELECT 'б' AS NAME_A, 9 AS QNT, 10 AS SUMMA FROM RDB$DATABASE"));
    w.Execute();
    EXPECT_FALSE(w.grid()->isColumnVisible(2));
    // The column is made visible again before saving, so that the report window opens with the
    // full set of three.
    w.grid()->setColumnVisible(2, true);
    w.Save();

    TFormReport shown(*dm, id);
    ASSERT_EQ(shown.grid()->columnCount(), 3);
    // Grid columns are mapped to model columns through boundModelColumn. The second one is QNT,
    // and 9 comes from the last statement; 7 would mean that the earlier one had been saved.
    EXPECT_EQ(shown.model()->data(shown.model()->index(0, shown.grid()->boundModelColumn(1))).toString(),
              QStringLiteral("9"));
}

TEST_F(UserReports, ReportWindowKeepsItsColumnsAndPrefixesItsCaptionOnce)
{
    const int id = AddReport(dm->DBVelmora, QStringLiteral("Мой отчет"), {}, {});
    SaveReport(dm->DBVelmora, id, QStringLiteral("SELECT 1 AS ONE, 2 AS TWO FROM RDB$DATABASE"), QString(), true);
    {
        TFormReport w(*dm, id);
        EXPECT_EQ(w.caption(), QStringLiteral("Мой отчет"));
        EXPECT_EQ(w.ReportMainDataSetName(), QStringLiteral("Мой отчет"));
        EXPECT_EQ(w.ReportVariable(QStringLiteral("Проверка")), QVariant(1));
        w.show();
        w.hide();
        // The second show is the point of the test: the prefix must not be added again to a
        // caption that already has it.
        w.show();
        EXPECT_EQ(w.caption(), QStringLiteral("Отчеты_Мой отчет"));
        ASSERT_EQ(w.grid()->columnCount(), 2);
        w.grid()->setColumnVisible(1, false);
        w.hide();
    }
    // The first window is gone by now, so the hidden column can only come from what it stored.
    TFormReport again(*dm, id);
    ASSERT_EQ(again.grid()->columnCount(), 2);
    EXPECT_FALSE(again.grid()->isColumnVisible(1));
    EXPECT_EQ(again.model()->rowCount(), 1);
}

// The attack through the manager: a -- comment ended by a carriage return hid a block that
// connected to the database as the administrator. The manager refuses it in Russian and
// nothing changes.
TEST_F(UserReports, ManagerRefusesABlockHiddenBehindACarriageReturn)
{
    kit::ui::ScriptedPrompt prompts(true);
    TFormManagerReport w(*dm, [] {});
    w.AddReport(QStringLiteral("Взлом"), {}, {});
    // The hidden call would move the generator by 1000, so an unchanged value shows that the inner
    // statement did not run either.
    const std::int64_t generator = value(QStringLiteral("SELECT GEN_ID(GEN_TBL_REPORTS_ID, 0) FROM RDB$DATABASE")).asInt64();
    w.editor()->setPlainText(
        QStringLiteral("EXECUTE BLOCK RETURNS (N BIGINT) AS BEGIN --\rEXECUTE STATEMENT "
                       "'SELECT GEN_ID(GEN_TBL_REPORTS_ID, 1000) FROM RDB$DATABASE' ON EXTERNAL '%1' AS USER 'SYSDBA' "
                       "INTO :N; SUSPEND; END")
            .arg(dm->DBVelmora.params().database));
    w.Execute();
    EXPECT_FALSE(w.errorPane()->isHidden());
    EXPECT_TRUE(w.errorPane()->toPlainText().startsWith(QStringLiteral("Отчет может только читать данные: в запросе "
                                                                       "недопустимо \"EXECUTE BLOCK\"")))
        << w.errorPane()->toPlainText().toStdString();
    EXPECT_EQ(w.model()->rowCount(), 0);
    EXPECT_EQ(value(QStringLiteral("SELECT GEN_ID(GEN_TBL_REPORTS_ID, 0) FROM RDB$DATABASE")).asInt64(), generator);
}

TEST(ReportTimeLimit, ReadsTheSettingInSeconds)
{
    struct Store : ISettingsStore {
        QString stored;
        QString getParam(const QString&, const QString&, const QString& def, bool, bool) override
        {
            // A null string means that nothing is stored and yields the caller's default, while an
            // empty but non-null string would count as a stored value.
            return stored.isNull() ? def : stored;
        }
        void saveParam(const QString&, const QString&, const QString&, bool) override {}
    };
    const struct {
        const char* stored;
        std::int64_t ms;
    } cases[] = {{nullptr, 60000}, {"5", 5000}, {"0", 60000}, {"-3", 60000}, {"abc", 60000}, {"999999", 86400000}};
    for (const auto& c : cases) {
        Store s;
        s.stored = c.stored ? QString::fromLatin1(c.stored) : QString();
        EXPECT_EQ(ReportTimeLimitMs(s), c.ms) << (c.stored ? c.stored : "(none)");
    }
}

namespace {

// Clicks "Отмена" of the report's progress box once it shows and the window's events have gone
// on for a while; counts the turns of the event loop meanwhile.
class CancelWhenShown : public QObject {
public:
    explicit CancelWhenShown(bool click) : m_click(click)
    {
        // The ticks arrive only while the event loop runs, so their number is the evidence that
        // the window was not blocked during the report.
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            ++turns;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                // The progress box may be a top-level widget itself or sit inside one, so both
                // places are searched.
                auto* box = qobject_cast<ReportProgress*>(top);
                if (!box)
                    box = top->findChild<ReportProgress*>();
                if (box && box->isVisible()) {
                    seen = true;
                    // The click waits for the sixth tick, about 120 ms after the start, so the
                    // loop is known to have turned before the report is stopped.
                    if (m_click && turns > 5 && !clicked) {
                        // Marked before the click, so that a tick arriving while the click is
                        // being handled does not press the button a second time.
                        clicked = true;
                        box->cancelButton()->click();
                    }
                }
            }
        });
        m_timer.start();
    }
    int turns = 0;
    bool seen = false;
    bool clicked = false;

private:
    bool m_click;
    QTimer m_timer;
};

// Joins a system table to itself twice without a condition, so the work grows with the cube of its
// size: 500 rows would give 125 million combinations. COUNT(*) returns its single row only at the
// end, so the run cannot be stopped between rows.
const char* const kLongReport = "SELECT COUNT(*) FROM RDB$RELATION_FIELDS A, RDB$RELATION_FIELDS B, RDB$RELATION_FIELDS C";

} // namespace

// A long report runs off the window's thread under a progress box: "Отмена" stops it in the
// engine, and so does the time limit, while the window's events go on; afterwards the report
// connection runs the next report.
TEST_F(UserReports, ALongReportStopsOnCancelAndAtTheTimeLimitWhileTheProgramResponds)
{
    kit::ui::ScriptedPrompt prompts(true);
    TFormManagerReport w(*dm, [] {});
    w.AddReport(QStringLiteral("Долгий"), {}, {});
    {
        CancelWhenShown watcher(true);
        w.editor()->setPlainText(QString::fromLatin1(kLongReport));
        w.Execute();
        EXPECT_TRUE(watcher.seen);
        EXPECT_TRUE(watcher.clicked);
        EXPECT_GT(watcher.turns, 5);   // the event loop ran while the report did
        EXPECT_EQ(w.errorPane()->toPlainText(), QStringLiteral("Отчет остановлен: выполнение отменено."));
        EXPECT_EQ(w.model()->rowCount(), 0);
    }
    // A short report straight after the cancelled one shows that the connection was left usable.
    w.editor()->setPlainText(QStringLiteral("SELECT 1 AS ONE FROM RDB$DATABASE"));
    w.Execute();
    EXPECT_TRUE(w.errorPane()->isHidden()) << w.errorPane()->toPlainText().toStdString();
    EXPECT_EQ(w.model()->rowCount(), 1);

    // The setting is in seconds, so from here on a report may run for 1000 ms, including the one
    // started by the report window below.
    dm->saveParam(QStringLiteral("Params"), QStringLiteral("ReportTimeLimit"), QStringLiteral("1"));
    {
        // This watcher only observes, so the stop that follows must come from the time limit and
        // not from a click.
        CancelWhenShown watcher(false);
        w.editor()->setPlainText(QString::fromLatin1(kLongReport));
        w.Execute();
        EXPECT_TRUE(watcher.seen);
        EXPECT_GT(watcher.turns, 0);
        EXPECT_TRUE(w.errorPane()->toPlainText().startsWith(QStringLiteral("Отчет остановлен: он выполнялся дольше 1 с")))
            << w.errorPane()->toPlainText().toStdString();
    }
    w.editor()->setPlainText(QStringLiteral("SELECT 2 AS TWO FROM RDB$DATABASE"));
    w.Execute();
    EXPECT_TRUE(w.errorPane()->isHidden()) << w.errorPane()->toPlainText().toStdString();
    EXPECT_EQ(w.model()->rowCount(), 1);

    // The report window runs on the same path: the limit ends its creation with the message.
    const int id = AddReport(dm->DBVelmora, QStringLiteral("Долгий в окне"), {}, {});
    SaveReport(dm->DBVelmora, id, QString::fromLatin1(kLongReport), QString(), true);
    try {
        TFormReport shown(*dm, id);
        // Reached only if the constructor returned normally, which means that the limit did not
        // stop the report.
        ADD_FAILURE() << "the report window ran the long report to its end";
    } catch (const ReportRefused& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Отчет остановлен: он выполнялся дольше 1 с")));
    }
}
