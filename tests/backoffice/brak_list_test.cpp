// The rejected batches list: selection by region, the filter pages, the letter's file name,
// the check reply and the window's filter controls.
#include "core/startup_fixture.h"
#include "answerer.h"

#include "backoffice/BrakList.h"
#include "backoffice/frmBrakCheck.h"
#include "backoffice/frmBrakView.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"
#include "kit/zip/zip_archive.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace backoffice;

namespace {

// Decodes a literal as UTF-8; the Cyrillic names and letter numbers below depend on it.
QString u(const char* s) { return QString::fromUtf8(s); }

// Seeds seven batches that differ in region, letters, series and kind flags. The expected ids and
// row counts in the tests below, the window tests included, are worked out from these rows, so a
// changed or added row shifts them.
class BrakListTest : public startuptest::DataModuleTest {
protected:
    void SetUp() override
    {
        DataModuleTest::SetUp();
        connect();
        // id, code, name, series, prohibition no/date, permit no/date, region, link region/no,
        // new, FLS, LEC, IMN, BAD
        add(1, 101, "Аспирин", "АБ123", "01И-1/26", QDate(2026, 3, 5), "", {}, 0, {}, "", 1, 1, 0, 0, 1);
        // "все серии" makes this batch match whatever series is searched for.
        add(2, 102, "Бромгексин", "все серии", "02И-2/26", QDate(2026, 3, 20), "", {}, 64, {}, "", 0, 0, 1, 0, 0);
        // Only a permit letter and no series: the row for the permit fallback and for the "no
        // series" filter.
        add(3, 103, "Валидол", "", "", {}, "03Р-3/26", QDate(2026, 4, 2), 0, {}, "", 0, 0, 1, 0, 0);
        // Has a prohibition in March and a permit in April, so it answers to both letter filters
        // and to periods in either month.
        add(4, 104, "Гематоген", "ХХ1", "04И-4/26", QDate(2026, 3, 5), "05Р-5/26", QDate(2026, 4, 10), 64, {}, "", 0, 1, 0, 0, 1);
        // Another region: not listed, unless its linked letter is federal.
        add(5, 105, "Димедрол", "ZZ", "06И-6/26", QDate(2026, 3, 7), "", {}, 30, {}, "", 1, 0, 0, 0, 0);
        // Belongs to region 30, but its linked letter has region 0, which is federal, so region 64
        // lists it too.
        add(6, 106, "Ессентуки", "Q1", "07И-7/26", QDate(2026, 3, 8), "", {}, 30, 0, "08И-8/26", 0, 0, 0, 0, 0);
        // Its kind flags are NULL instead of 0; the row must still appear in the unfiltered list.
        add(7, 107, "Жень-шень", "NULLS", "09И-9/26", QDate(2026, 3, 9), "", {}, 0, {}, "", 0, 0, 0, 0, 0, true);
    }

    // Inserts one batch. An empty series or letter number is stored as NULL, not as an empty
    // string, and nullFlags does the same to the four kind flags while IS_NEW keeps its value.
    void add(int id, int code, const char* name, const char* series, const char* beginNo, QDate beginDate,
             const char* endNo, QDate endDate, int region, std::optional<int> linkRegion, const char* linkNo, int isNew,
             int fls, int lec, int imn, int bad, bool nullFlags = false)
    {
        auto text = [](const char* s) { return *s ? kit::fb::Value(u(s)) : kit::fb::Value(); };
        auto flag = [nullFlags](int v) { return nullFlags ? kit::fb::Value() : kit::fb::Value(v); };
        exec(QStringLiteral(
                 "INSERT INTO TBL_BRAK (ID, CODE, TRADE_NAME, FABR_NAME, DISTRIB_NAME, DRUG_ACTION, FOUNDATION, SERIES, "
                 "BEGIN_DOC_NAME, BEGIN_DOC_DATE, END_DOC_NAME, END_DOC_DATE, REGION, LINK_DOC_REGION, LINK_DOC_NAME, "
                 "IS_NEW, IS_FALSIFICATE, IS_LEC, IS_IMN, IS_BAD) VALUES (:ID, :CODE, :NAME, 'Завод', 'Склад', "
                 "'Изъять', 'Несоответствие', :SERIES, :BN, :BD, :EN, :ED, :REGION, :LR, :LN, :NEW, :F, :L, :I, :B)"),
             {{"ID", id}, {"CODE", code}, {"NAME", u(name)}, {"SERIES", text(series)}, {"BN", text(beginNo)},
              {"BD", beginDate}, {"EN", text(endNo)}, {"ED", endDate}, {"REGION", region},
              {"LR", linkRegion ? kit::fb::Value(*linkRegion) : kit::fb::Value()}, {"LN", text(linkNo)},
              {"NEW", isNew}, {"F", flag(fls)}, {"L", flag(lec)}, {"I", flag(imn)}, {"B", flag(bad)}});
    }

    // Runs the list query and returns the ids in the order the database gave them. The comparisons
    // are sensitive to that order; the seeded names rise alphabetically together with the ids, so
    // both orders look the same here.
    QList<int> ids(int region, const BrakFilters& f)
    {
        const BrakQuery q = BrakListQuery(region, f);
        kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, q.sql, q.params);
        QList<int> out;
        while (ds->next())
            out << ds->field("ID").asInt();
        return out;
    }
};

TEST_F(BrakListTest, EachFilterPageSelectsItsRows)
{
    // Starts from default filters and lets the case change only what it is about.
    auto with = [](auto set) {
        BrakFilters f;
        set(f);
        return f;
    };
    // Either letter's date counts for a period: from 1 April, row 3 matches by its permit of 2
    // April and row 4 by its permit of 10 April, though row 4 was prohibited in March. Text is
    // matched by part and without regard to case, as "ГЕМА" finds "Гематоген". The lone quote must
    // be searched for as plain text and find nothing, not break the SQL.
    const struct {
        const char* what;
        BrakFilters filters;
        QList<int> expected;
    } cases[] = {
        {"none", {}, {1, 2, 3, 4, 6, 7}},
        {"new", with([](BrakFilters& f) { f.newOnly = true; }), {1}},
        {"period from", with([](BrakFilters& f) { f.from = QDate(2026, 4, 1); }), {3, 4}},
        {"period to", with([](BrakFilters& f) { f.to = QDate(2026, 3, 6); }), {1, 4}},
        {"name", with([](BrakFilters& f) { f.name = u("ГЕМА"); }), {4}},
        {"series АБ lists all series", with([](BrakFilters& f) { f.series = u("аб"); }), {1, 2}},
        {"letter number", with([](BrakFilters& f) { f.letterNumber = u("05р"); }), {4}},
        {"letter date", with([](BrakFilters& f) { f.letterDate = QDate(2026, 3, 5); }), {1, 4}},
        {"only permits", with([](BrakFilters& f) { f.onlyPermits = true; }), {3, 4}},
        {"only prohibitions", with([](BrakFilters& f) { f.onlyProhibitions = true; }), {1, 2, 4, 6, 7}},
        {"no series", with([](BrakFilters& f) { f.noSeries = true; }), {3}},
        {"ФЛС and БАД", with([](BrakFilters& f) { f.fls = f.bad = true; }), {1, 4}},
        {"ЛС", with([](BrakFilters& f) { f.ls = true; }), {2, 3}},
        {"quote in text", with([](BrakFilters& f) { f.name = u("'"); }), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(64, c.filters), c.expected) << c.what;
    // Another region sees its own letters and not region 64's.
    EXPECT_EQ(ids(30, {}), (QList<int>{1, 3, 5, 6, 7}));
}

TEST_F(BrakListTest, PermitOnlyRowShowsThePermitLetter)
{
    const BrakQuery q = BrakListQuery(64, {});
    kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, q.sql, q.params);
    // Keyed by id, so the checks do not depend on row order. A row missing from the result reads
    // as default values and fails its comparison.
    QMap<int, std::tuple<QString, QDate, int, QString>> rows;
    while (ds->next())
        rows[ds->field("ID").asInt()] = {ds->field("DOC_NAME").asString(), ds->field("DOC_DATE").asDate(),
                                         ds->field("PERMIT_ONLY").asInt(), ds->field("REGION_NAME").asString()};
    // Without a prohibition, the permit's number and date fill the letter columns and PERMIT_ONLY
    // is 1. Region 0 is shown as the whole federation.
    EXPECT_EQ(rows[3], std::make_tuple(u("03Р-3/26"), QDate(2026, 4, 2), 1, u("Российская Федерация")));
    // With both letters present the prohibition is the one shown.
    EXPECT_EQ(rows[4], std::make_tuple(u("04И-4/26"), QDate(2026, 3, 5), 0, u("Саратовская область")));
    EXPECT_EQ(std::get<3>(rows[2]), u("Саратовская область"));
}

TEST(BrakLetters, FileNamesAreTransliteratedSafeBaseNames)
{
    // Characters with no Latin counterpart in the name turn into "_": in the second case the
    // backslash, "ъ", "Ы" and "ь" give the four at the end. Of two dots in a row the first is
    // replaced, so ".." becomes "_.". An empty number still gives a usable name, "_".
    const struct {
        const char* number;
        const char* file;
    } cases[] = {
        {"12И-345/10", "12I-345_10"},
        {"01и-Щёлк\\ъЫь", "01i-Selk____"},
        {"../../etc", "_.__._etc"},
        {"..", "_."},
        {"a\tb\nc", "a_b_c"},
        {"", "_"},
    };
    for (const auto& c : cases) {
        const QString name = BrakLetterFileName(u(c.number));
        EXPECT_EQ(name, u(c.file)) << c.number;
        // Holds whatever the table expects: no separator and no ".." may be left, since the name
        // is joined to a folder path.
        EXPECT_FALSE(name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QStringLiteral("..")));
    }
}

// Packs the XML the way the parser expects it, as the single entry of a zip archive.
QByteArray checkReply(const QByteArray& xml)
{
    return kit::zip::buildSingle(QStringLiteral("check_brak.txt"), xml);
}

TEST(BrakCheckReply, ZipReplyFillsRowsAndShortReplyHasNone)
{
    // The quantities use both decimal marks, "2,5" and "3.25", and both must be read. The second
    // row leaves out most elements, which is allowed.
    const QByteArray cp1251 = EncodeCp1251(QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><ROWS>"
        "<ROW><CODE>101</CODE><TRADE_NAME_BRAK>Аспирин</TRADE_NAME_BRAK><SERIES_NAKLAD>АБ123</SERIES_NAKLAD>"
        "<QNT>2,5</QNT><TYPE_LETTER>-1</TYPE_LETTER><NUM_NAKLAD>Н-1</NUM_NAKLAD><DATA_NAKLAD>05.03.2026</DATA_NAKLAD></ROW>"
        "<ROW><CODE>104</CODE><QNT>3.25</QNT><TYPE_LETTER>1</TYPE_LETTER></ROW>"
        "</ROWS>"));
    const auto rows = ParseBrakCheckReply(checkReply(cp1251));
    ASSERT_TRUE(rows.has_value());
    // Stops here on a wrong count, because the lines below index the rows directly.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].code, 101);
    EXPECT_EQ((*rows)[0].tradeNameBrak, u("Аспирин"));
    EXPECT_EQ((*rows)[0].seriesNaklad, u("АБ123"));
    EXPECT_EQ((*rows)[0].qnt, kit::Decimal::fromScaled(25, 1));
    EXPECT_EQ((*rows)[0].typeLetter, -1);
    EXPECT_EQ((*rows)[1].qnt, kit::Decimal::fromScaled(325, 2));
    EXPECT_EQ((*rows)[1].typeLetter, 1);
    // 150 bytes or less: no rows (the caller keeps what it shows).
    EXPECT_FALSE(ParseBrakCheckReply(QByteArray(150, 'x')).has_value());
}

TEST(BrakCheckReply, UnknownElementOrBrokenArchiveIsAnError)
{
    // PRICE is not an element the parser knows; one such element rejects the whole reply instead
    // of being skipped.
    const QByteArray xml = "<ROWS><ROW><CODE>1</CODE><PRICE>5</PRICE></ROW></ROWS>" + QByteArray(200, ' ');
    EXPECT_THROW(ParseBrakCheckReply(checkReply(xml)), BrakCheckError);
    // 400 bytes is past the "no rows" limit, so the data is opened as an archive and has to fail
    // as one.
    EXPECT_THROW(ParseBrakCheckReply(QByteArray(400, 'x')), BrakCheckError);
}

TEST(BrakCheckReply, UrlCarriesBothPeriodsAsIsoDates)
{
    // The second period has no readable start, so 2026-04-01 is sent, the first day of the month
    // of the given date, 20 April. Its readable end, 15 April, is kept.
    EXPECT_EQ(BrakCheckUrl(u("http://h/check_brak.php?operation=check_brak"), u("01.03.2026-31.03.2026"),
                           u("x-15.04.2026"), QDate(2026, 4, 20)),
              u("http://h/check_brak.php?operation=check_brak&letter_from_date=2026-03-01&letter_to_date=2026-03-31"
                "&naklad_from_date=2026-04-01&naklad_to_date=2026-04-15"));
}

TEST_F(BrakListTest, CheckRowsGetTheirLetterAndInfoTexts)
{
    std::vector<BrakCheckRow> rows(3);
    rows[0].code = 101;
    rows[1].code = 103;   // permit only
    // No batch has this code, so its letter must stay empty.
    rows[2].code = 999;
    kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
    // Fills the letters in place, looking each batch up by its code, not by its id.
    FillBrakLetters(tr, rows);
    EXPECT_EQ(rows[0].letter, u("01И-1/26 от 05.03.2026"));
    EXPECT_EQ(rows[1].letter, u("03Р-3/26 от 02.04.2026"));
    EXPECT_TRUE(rows[2].letter.isEmpty());
    // 104 is the code of the row with both letters; the last line names the prohibition.
    const QStringList info = BrakInfoLines(tr, 104);
    ASSERT_EQ(info.size(), 6);
    EXPECT_EQ(info[0], u("Торговое наименование Гематоген"));
    EXPECT_EQ(info[5], u("Письмо №04И-4/26 от 05.03.2026"));
}

class BrakWindowTest : public BrakListTest {
protected:
    backofficetest::Answerer answers;
    // Opens the window for region 64 with a clock the test controls. The clock reads the fixture's
    // member through this, so the window must not outlive the fixture.
    std::unique_ptr<TfrmBrakView> window()
    {
        BrakWindowServices svc;
        svc.dm = dm.get();
        svc.regionId = [] { return 64; };
        svc.clockMs = [this] { return now; };
        auto w = std::make_unique<TfrmBrakView>(std::move(svc));
        w->show();
        return w;
    }
    // Milliseconds; a test adds to it to let time pass without waiting.
    qint64 now = 10000;
};

TEST_F(BrakWindowTest, PermitAndProhibitionBoxesExcludeEachOther)
{
    auto w = window();
    w->onlyPermitsBox()->setChecked(true);
    w->onlyProhibitionsBox()->setChecked(true);
    EXPECT_FALSE(w->onlyPermitsBox()->isChecked());
    w->onlyPermitsBox()->setChecked(true);
    EXPECT_FALSE(w->onlyProhibitionsBox()->isChecked());
    w->ApplyBrakFilters();
    // The permit filter is the one left on, and region 64 has two batches with a permit, rows 3
    // and 4.
    EXPECT_EQ(w->rows().rowCount(), 2);
}

// A period whose "с" is after its "по" holds no letter: the list stays as it was and the period
// page says so, instead of an empty list that reads as "nothing rejected"; a right period filters.
TEST_F(BrakWindowTest, AReversedPeriodIsToldAndLeavesTheListAsItWas)
{
    auto w = window();
    // Seven seeded rows less row 5, which belongs to region 30 and has no federal link.
    ASSERT_EQ(w->rows().rowCount(), 6);
    // isHidden() looks at the label's own state; isVisible() would also be false whenever another
    // filter page is in front.
    EXPECT_TRUE(w->periodHint()->isHidden());
    w->fromEdit()->setDate(QDate(2026, 4, 30));
    w->toEdit()->setDate(QDate(2026, 3, 1));
    w->ApplyBrakFilters();
    EXPECT_EQ(w->rows().rowCount(), 6);
    EXPECT_FALSE(w->periodHint()->isHidden());
    EXPECT_EQ(w->periodHint()->text(), u("Дата «с» позже даты «по»: исправьте период, список не изменен."));
    w->fromEdit()->setDate(QDate(2026, 3, 1));
    w->toEdit()->setDate(QDate(2026, 3, 31));
    w->ApplyBrakFilters();
    EXPECT_TRUE(w->periodHint()->isHidden());
    // March leaves five of the six: row 3 has only its permit of 2 April.
    EXPECT_LT(w->rows().rowCount(), 6);
    for (int r = 0; r < w->rows().rowCount(); ++r) {
        // This check suits March only. DOC_DATE shows the prohibition's date even when the permit
        // matched, so for an April period row 4 would be listed with 5 March.
        const QDate d = w->rows().value(r, "DOC_DATE").asDate();
        EXPECT_TRUE(d >= QDate(2026, 3, 1) && d <= QDate(2026, 3, 31)) << d.toString().toStdString();
    }
}

TEST_F(BrakWindowTest, DoubleEscWithinASecondClearsTheFilters)
{
    auto w = window();
    // Sets filters of both sorts: those a double Esc clears and those it leaves alone.
    auto fill = [&] {
        w->nameEdit()->setText(u("Аспирин"));
        w->seriesEdit()->setText(u("АБ"));
        w->fromEdit()->setDate(QDate(2026, 1, 1));
        w->toEdit()->setDate(QDate(2026, 12, 31));
        w->noSeriesBox()->setChecked(true);
        w->kindBox(0)->setChecked(true);
    };
    fill();
    w->escapePressed();
    // The presses come at 10000 and 11500 ms, more than a second apart. The late press counts as
    // the first of a new pair, so the one at 11900, 400 ms later, completes it.
    now += 1500;   // too late for a double press
    w->escapePressed();
    EXPECT_EQ(w->nameEdit()->text(), u("Аспирин"));
    now += 400;
    w->escapePressed();
    EXPECT_TRUE(w->nameEdit()->text().isEmpty());
    EXPECT_TRUE(w->seriesEdit()->text().isEmpty());
    EXPECT_FALSE(w->filters().to.isValid());
    EXPECT_FALSE(w->noSeriesBox()->isChecked());
    // The from-date and the kind boxes stay.
    EXPECT_EQ(w->filters().from, QDate(2026, 1, 1));
    EXPECT_TRUE(w->kindBox(0)->isChecked());
    // Clearing also leaves the page with index 2, the third one, in front.
    EXPECT_EQ(w->pages()->currentIndex(), 2);
}

TEST_F(BrakWindowTest, ListShowsTheRegionLocatesByCodeAndResetsNewMarks)
{
    auto w = window();
    EXPECT_EQ(w->rows().rowCount(), 6);
    // The report variable must agree with the number of rows listed.
    EXPECT_EQ(w->ReportVariable(u("BrakCount"))->toInt(), 6);
    w->nameEdit()->setText(u("Аспирин"));
    w->ApplyBrakFilters();
    // A batch the filters hide: they are cleared to show it.
    EXPECT_TRUE(w->locateCode(u("104")));
    EXPECT_TRUE(w->detail()->text().contains(u("Наименование препарата - Гематоген")));
    EXPECT_TRUE(w->detail()->text().contains(u("Письмо - 04И-4/26 от 05.03.2026")));
    // Clearing the filters cannot help here: the region is not a filter, and region 64 does not
    // list this batch.
    EXPECT_FALSE(w->locateCode(u("105")));   // another region
    w->resetNewMarks();
    // Counts over the whole table. Row 5 of region 30 was seeded as new as well, so the reset is
    // not limited to the listed region.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_BRAK WHERE IS_NEW = 1")).asInt(), 0);
}

TEST_F(BrakListTest, CheckWindowFillsRowsKeepsThemOnAnEmptyReplyAndRemovesARow)
{
    backofficetest::Answerer answers;
    // The fetch below captures this by reference, so each check returns whatever the test has put
    // here last. It is declared before the window, as is the list of addresses, and so outlives
    // it.
    QByteArray reply;
    QStringList urls;
    BrakCheckServices svc;
    svc.dm = dm.get();
    svc.checkUrl = [] { return QStringLiteral("http://h/check_brak.php?operation=check_brak"); };
    svc.fetch = [&](const QString& url) {
        urls << url;
        return reply;
    };
    // Fixes the day, so the period offered at the start is April 2026 in full.
    svc.today = [] { return QDate(2026, 4, 20); };
    TfrmBrakCheck w(std::move(svc));
    w.show();   // the grid layout is applied: the row buttons stay
    EXPECT_EQ(w.grid()->column(w.grid()->findColumn(u("LETTER"))).editButtons.size(), 1);
    EXPECT_EQ(w.grid()->column(w.grid()->findColumn(u("TRADE_NAME_BRAK"))).editButtons.size(), 1);
    EXPECT_EQ(w.lettersPeriod(), u("01.04.2026-30.04.2026"));
    reply = kit::zip::buildSingle(QStringLiteral("check_brak.txt"),
                                  EncodeCp1251(u("<R><ROW><CODE>101</CODE><TYPE_LETTER>-1</TYPE_LETTER></ROW>"
                                                 "<ROW><CODE>103</CODE><TYPE_LETTER>1</TYPE_LETTER></ROW></R>"))
                                      + QByteArray());
    // Guards the test data: an archive of 150 bytes or less would be taken for "no rows" and the
    // check would fill nothing.
    ASSERT_GT(reply.size(), 150);
    w.runCheck();
    EXPECT_EQ(answers.texts, QStringList{MsgBrakCheckDone});
    EXPECT_EQ(answers.captions, QStringList{u("Сообщение")});
    ASSERT_EQ(w.rows().rowCount(), 2);
    // The reply carries only code and type; the letter text comes from the database.
    EXPECT_EQ(w.rows().value(0, "LETTER").asString(), u("01И-1/26 от 05.03.2026"));
    EXPECT_EQ(w.rows().value(1, "TYPE_LETTER_NAME").asString(), u("Разрешение"));
    // Exactly at the limit, so it means "no rows", and the two rows already shown must stay.
    reply = QByteArray(150, ' ');
    w.runCheck();
    EXPECT_EQ(w.rows().rowCount(), 2);
    // Triggering the button's action passes no row, so the current cell decides which row is
    // removed.
    w.grid()->setCurrentIndex(w.grid()->model()->index(0, 1));
    w.grid()->column(w.grid()->findColumn(u("TRADE_NAME_BRAK"))).editButtons[0].action->trigger();
    EXPECT_EQ(w.rows().rowCount(), 1);
    // One request for each check; removing a row asks the server nothing.
    EXPECT_EQ(urls.size(), 2);
}

} // namespace
