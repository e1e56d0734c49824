// The codeine report: quantities kept per point, the XML and the upload of a report run.
#include "core/startup_fixture.h"
#include "answerer.h"

#include "backoffice/KodeinReport.h"
#include "backoffice/frmKodein.h"
#include "kit/xml/xml_parser.h"
#include "exchange/Utils.h"

#include <QComboBox>

#include <gtest/gtest.h>

using namespace backoffice;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }
// The result of tryParse is dereferenced unchecked, so the text has to be a number it can parse.
kit::Decimal d(const char* text) { return *kit::Decimal::tryParse(QString::fromLatin1(text)); }

class KodeinTest : public startuptest::DataModuleTest {
protected:
    void SetUp() override
    {
        DataModuleTest::SetUp();
        connect();
        // The tests pick a point by SERVER_POINT_ID, here 7, and not by the row's ID 101; 0 is
        // what the window starts on.
        exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, ADDRESS_POINT, SERVER_POINT_ID) "
                            "VALUES (101, 'Аптека 1', 'ул. Мира, 1', 7)"));
        // The empty address matters: it makes point 9 fall back to the organisation's address in
        // the report run test.
        exec(QStringLiteral("INSERT INTO TBL_TORG_POINTS (ID, NAME_POINT, ADDRESS_POINT, SERVER_POINT_ID) "
                            "VALUES (102, 'Аптека 2', '', 9)"));
    }

    std::unique_ptr<TfrmKodein> window()
    {
        KodeinServices svc;
        svc.dm = dm.get();
        svc.orgName = u("ООО Ромашка");
        svc.orgAddress = u("пр. Ленина, 5");
        // The upload is recorded in the fixture instead of being sent. The lambda holds this, so a
        // window must not outlive its fixture; each test keeps its window as a local.
        svc.upload = [this](const QString& query, const QByteArray& xml) { uploads.push_back({query, xml}); };
        return std::make_unique<TfrmKodein>(std::move(svc));
    }

    // Gives -1 when no shown row has the name. Callers that index shownRows() with the result must
    // rule that out first, because size_t(-1) lies far past the end.
    int rowOf(const TfrmKodein& w, const char* name)
    {
        const auto rows = w.shownRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].tradeName == u(name))
                return int(i);
        return -1;
    }

    std::vector<std::pair<QString, QByteArray>> uploads;
    backofficetest::Answerer answers;
};

TEST_F(KodeinTest, EachPointKeepsItsOwnFigures)
{
    auto w = window();
    // The two points inserted by SetUp plus the entry for point 0.
    ASSERT_EQ(w->pointBox()->count(), 3);
    EXPECT_EQ(w->selectedPoint(), 0);
    const int sedal = rowOf(*w, "Седал");
    ASSERT_GE(sedal, 0);
    w->setQuantity(sedal, true, d("5"));
    w->setQuantity(sedal, false, d("2.5"));
    w->selectPoint(7);
    // Nothing has been entered for point 7 yet, so the same row reads zero instead of carrying
    // over the 5 typed for point 0.
    EXPECT_TRUE(w->shownRows()[size_t(sedal)].qntIn.isZero());
    w->setQuantity(sedal, true, d("11"));
    w->selectPoint(0);
    EXPECT_EQ(w->shownRows()[size_t(sedal)].qntIn, d("5"));
    EXPECT_EQ(w->shownRows()[size_t(sedal)].qntOut, d("2.5"));
    w->selectPoint(7);
    EXPECT_EQ(w->shownRows()[size_t(sedal)].qntIn, d("11"));
    // The keys are crossed: purchases under "_Out", sales under "_In".
    EXPECT_EQ(dm->getParam(u("Отчет_по_кодеинам0"), u("Седал_Out"), {}), u("5"));
    EXPECT_EQ(dm->getParam(u("Отчет_по_кодеинам0"), u("Седал_In"), {}), u("2.5"));
}

TEST_F(KodeinTest, StoredTextThatIsNoNumberReadsZero)
{
    // The section name ends in the point number, 0 here. With the keys crossed, "_Out" feeds
    // qntIn, so "много" makes that zero, while "3,5" under "_In" becomes a qntOut of 3.5 with the
    // comma taken as the decimal separator.
    dm->saveParam(u("Отчет_по_кодеинам0"), u("Тетралгин_Out"), u("много"));
    dm->saveParam(u("Отчет_по_кодеинам0"), u("Тетралгин_In"), u("3,5"));
    const auto rows = LoadKodeinQuantities(*dm, 0);
    // Parameters were saved for one name, yet 12 rows come back: the set of names does not depend
    // on what is stored.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows.front().tradeName, u("Каффетин"));   // sorted by name
    for (const KodeinRow& r : rows)
        if (r.tradeName == u("Тетралгин")) {
            EXPECT_TRUE(r.qntIn.isZero());
            EXPECT_EQ(r.qntOut, d("3.5"));
        }
}

TEST_F(KodeinTest, ReportRunSavesAndUploadsTheXmlWithTheUnchosenPeriod)
{
    auto w = window();
    EXPECT_EQ(w->period(), u("<выберите период>"));
    w->selectPoint(9);
    w->setQuantity(rowOf(*w, "Каффетин"), true, d("4"));
    // No period was chosen, and the run goes ahead all the same: the placeholder text travels as
    // the period in both the query and the XML.
    w->PrepareReportRun();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].first, u("&type_otch=2&point_id=9&period=") + UrlEncodeValue(u("<выберите период>")));
    // The uploaded bytes are in code page 1251, so they are decoded before being compared with
    // Unicode text; the parser below takes the raw bytes.
    const QString xml = DecodeCp1251(uploads[0].second);
    TECXMLParser parsed;
    parsed.LoadFromBytes(uploads[0].second);
    EXPECT_EQ(parsed.RootItem()->Name(), QByteArray("KodeinOtch"));
    EXPECT_EQ(DecodeCp1251(parsed.RootItem()->Params().Values("Period")), u("<выберите период>"));
    EXPECT_EQ(DecodeCp1251(parsed.RootItem()->Params().Values("UserName")), u("ООО Ромашка"));
    // One child per row, including the 11 rows without an entered quantity.
    EXPECT_EQ(parsed.RootItem()->Count(), 12);
    EXPECT_TRUE(xml.contains(u("<1>")));
    EXPECT_TRUE(xml.contains(u("<TradeName>Каффетин</TradeName>")));
    EXPECT_TRUE(xml.contains(u("<QNT_IN>4</QNT_IN>")));
    EXPECT_EQ(dm->getParam(u("Отчет_по_кодеинам9"), u("Каффетин_Out"), {}), u("4"));
    // A point without its own address takes the organisation's.
    EXPECT_EQ(w->ReportVariable(u("PointAddress"))->toString(), u("пр. Ленина, 5"));
    w->selectPoint(7);
    EXPECT_EQ(w->ReportVariable(u("PointAddress"))->toString(), u("ул. Мира, 1"));
}

} // namespace
