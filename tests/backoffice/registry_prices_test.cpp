// The registry's computed markups and prices, the substance lists and the list's selection.
#include "core/startup_fixture.h"
#include "answerer.h"

#include "backoffice/RegistryPrices.h"
#include "backoffice/frmCheckGNVLS.h"
#include "kit/fb/fb.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace backoffice;

namespace {

// Checks price computation as pure functions and the list through a database. The first tests feed
// ComputeRegistryPrices a price, a substance name and a markup table, and compare the results as
// formatted text, so band choice, rounding and the decimal comma are checked together. The
// RegistryListTest tests insert four rows, then read them back through RegistryListQuery directly
// and through the window. Both helpers serve literals in the tests: d dereferences the parse
// result unchecked, so its text must be a valid number with a decimal point.
kit::Decimal d(const char* text) { return *kit::Decimal::tryParse(QString::fromLatin1(text)); }
QString u(const char* s) { return QString::fromUtf8(s); }

// Distinct markups per band, so that the chosen band shows in the percentages.
RegistryMarkups bandMarkups()
{
    RegistryMarkups m;
    for (int b = 0; b < 3; ++b) {
        // The tens digit names the table and the units digit the band, so 31 can only be the
        // narcotic wholesale markup of band 1.
        m.drug.wholesale[b] = kit::Decimal::fromInt(10 + b);
        m.drug.retail[b] = kit::Decimal::fromInt(20 + b);
        m.narcotic.wholesale[b] = kit::Decimal::fromInt(30 + b);
        m.narcotic.retail[b] = kit::Decimal::fromInt(40 + b);
    }
    return m;
}

TEST(RegistryPrices, PriceBandsHaveExactEdges)
{
    // Upper edges belong to the lower band: 50 is still band 0 and 500 still band 1, while one
    // kopeck more moves up. "50" and "50.00" must agree, so the number of decimals written does
    // not matter.
    const struct {
        const char* price;
        int band;
        const char* wholesale;
    } cases[] = {{"0.01", 0, "10,00%"}, {"50", 0, "10,00%"},   {"50.00", 0, "10,00%"}, {"50.01", 1, "11,00%"},
                 {"500", 1, "11,00%"},  {"500.00", 1, "11,00%"}, {"500.01", 2, "12,00%"}, {"9999", 2, "12,00%"}};
    for (const auto& c : cases) {
        const RegistryPriceValues v = ComputeRegistryPrices(d(c.price), u("парацетамол"), bandMarkups());
        EXPECT_EQ(v.band, c.band) << c.price;
        EXPECT_EQ(RegistryPercentText(v.procOptNac), QString::fromLatin1(c.wholesale)) << c.price;
    }
}

TEST(RegistryPrices, MarkupsAndPricesOfOneRow)
{
    // Price 100 falls in band 1, so only index 1 is filled. With VAT the price is 110, and 10 % of
    // that is 11, giving the wholesale price 121. Retail adds 20 % of the bare 100, giving 141.
    // The final price with VAT adds 20 x 1.1 = 22 instead, giving 143.
    RegistryMarkups m;
    m.drug.wholesale[1] = d("10");
    m.drug.retail[1] = d("20");
    RegistryPriceValues v = ComputeRegistryPrices(d("100"), QString(), m);
    EXPECT_EQ(RegistryMoneyText(v.maxOptNac), u("11,00"));
    EXPECT_EQ(RegistryMoneyText(v.maxOptPrice), u("121,00"));
    EXPECT_EQ(RegistryMoneyText(v.maxRoznNac), u("20,00"));
    EXPECT_EQ(RegistryMoneyText(v.maxRoznPrice), u("141,00"));
    EXPECT_EQ(RegistryMoneyText(v.maxRoznPriceNDS), u("143,00"));
    EXPECT_EQ(RegistryPercentText(v.procRoznNac), u("20,00%"));
    // The retail markup from the price with VAT.
    m.fromPriceWithVat = true;
    // Now 20 % is taken from 110, so the markup of 22 already contains VAT. Both retail prices
    // therefore meet at 121 + 22 = 143.
    v = ComputeRegistryPrices(d("100"), QString(), m);
    EXPECT_EQ(RegistryMoneyText(v.maxRoznNac), u("22,00"));
    EXPECT_EQ(RegistryMoneyText(v.maxRoznPrice), u("143,00"));
    EXPECT_EQ(RegistryMoneyText(v.maxRoznPriceNDS), u("143,00"));
}

TEST(RegistryPrices, KopecksAreRoundedHalfUpFromExactValues)
{
    // 15 x 1.1 x 25 % = 4.125 and 4.50 x 1.1 x 10 % = 0.495: a binary double would give 4.12
    // and 0.49.
    const struct {
        const char* price;
        const char* wholesale;
        const char* maxOptNac;
    } cases[] = {{"15.00", "25", "4,13"}, {"4.50", "10", "0,50"}, {"0.01", "10", "0,00"}, {"33.33", "12.5", "4,58"}};
    // The prices are all at most 50, which is why only wholesale[0] is set. The last two cases
    // round down: 0.0011 to 0,00 and 4.582875 to 4,58.
    for (const auto& c : cases) {
        RegistryMarkups m;
        m.drug.wholesale[0] = d(c.wholesale);
        EXPECT_EQ(RegistryMoneyText(ComputeRegistryPrices(d(c.price), QString(), m).maxOptNac),
                  QString::fromLatin1(c.maxOptNac))
            << c.price;
    }
}

TEST(RegistryPrices, SubstanceListsMatchWholeNames)
{
    // A listed name inside a longer one is no match: "морфин" is narcotic, "морфин гидрохлорид" is
    // not. Case is ignored, and an empty name or a lone semicolon matches neither list.
    const struct {
        const char* mnn;
        bool narcotic;
        bool potent;
    } cases[] = {
        {"Морфин", true, false},
        {"морфин гидрохлорид", false, false},
        {"  морфин ", true, false},               // trimmed
        {"НАТРИЯ   ОКСИБУТИРАТ", true, false},    // runs of blanks collapse
        {"Диазепам", false, true},
        {"барбитал натрия", false, true},
        {"барбитал", false, true},
        {"n-метилэфедрин", false, true},
        {"парацетамол", false, false},
        {"", false, false},
        {";", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsNarcoticMnn(u(c.mnn)), c.narcotic) << c.mnn;
        EXPECT_EQ(IsPotentMnn(u(c.mnn)), c.potent) << c.mnn;
    }
}

TEST(RegistryPrices, NarcoticRowsTakeTheNarcoticMarkups)
{
    // Price 100 is in band 1, where the ordinary drug markups would show 11 and 21 percent.
    const RegistryPriceValues v = ComputeRegistryPrices(d("100"), u("Фентанил"), bandMarkups());
    EXPECT_TRUE(v.narcotic);
    EXPECT_EQ(RegistryPercentText(v.procOptNac), u("31,00%"));
    EXPECT_EQ(RegistryPercentText(v.procRoznNac), u("41,00%"));
}

// Gives each test a connected database holding four known registry rows.
class RegistryListTest : public startuptest::DataModuleTest {
protected:
    void SetUp() override
    {
        DataModuleTest::SetUp();
        connect();
        // The ids follow the alphabetical order of the trade names. Row 4's barcode contains 460
        // after its first digit, which tells a prefix search from a substring search, and its name
        // carries an apostrophe. Rows 3 and 4 share the newest date.
        const struct {
            int id;
            const char* ean;
            const char* price;
            const char* name;
            const char* mnn;
            QDate date;
        } rows[] = {
            {1, "4601234567890", "49.90", "Аспирин", "ацетилсалициловая кислота", QDate(2026, 1, 10)},
            {2, "4609876543210", "505.00", "Бупренорфин", "Морфин", QDate(2026, 2, 10)},
            {3, "5901234567890", "120.00", "Валиум", "диазепам", QDate(2026, 3, 10)},
            {4, "1460000000000", "15.00", "Зеленка's", "бриллиантовый зеленый", QDate(2026, 3, 10)},
        };
        for (const auto& r : rows)
            exec(QStringLiteral("INSERT INTO TBL_REESTR (ID, EAN13, REG_PRICE, TRADE_NAME, FABR_NAME, MNN_NAME, REG_DATA, "
                                "VALUTA_NAME, NUM_PRIKAZ) VALUES (:ID, :EAN, :P, :N, 'Фабрика', :M, :D, 'RUB', '1')"),
                 {{"ID", r.id}, {"EAN", u(r.ean)}, {"P", d(r.price)}, {"N", u(r.name)}, {"M", u(r.mnn)}, {"D", r.date}});
    }

    // Returns the ids in the order the query delivers them, so comparing with a list checks the
    // sorting as well as the selection.
    QList<int> ids(const RegistryFilter& f)
    {
        const RegistryQuery q = RegistryListQuery(f);
        kit::fb::Transaction tr(dm->DBVelmora, kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, q.sql, q.params);
        QList<int> out;
        while (ds->next())
            out << ds->field("ID").asInt();
        return out;
    }
};

TEST_F(RegistryListTest, SearchesAreBoundAndOrderedByName)
{
    // An empty text or a null date sets no limit. Both date ends are inclusive: 10 February to 10
    // March keeps rows 2, 3 and 4. Blanks around a barcode are dropped.
    const struct {
        const char* barcode;
        const char* name;
        QDate from, to;
        QList<int> expected;
    } cases[] = {
        {"", "", {}, {}, {1, 2, 3, 4}},
        {"460", "", {}, {}, {1, 2}},                 // a prefix, not a part
        {" 4601 ", "", {}, {}, {1}},
        {"", "ВАЛ", {}, {}, {3}},                    // any case
        {"", "'s", {}, {}, {4}},                     // quotes are data
        {"", "", QDate(2026, 2, 10), QDate(2026, 3, 10), {2, 3, 4}},
        {"", "", QDate(2026, 3, 11), {}, {}},
    };
    for (const auto& c : cases) {
        RegistryFilter f;
        f.barcode = u(c.barcode);
        f.name = u(c.name);
        f.from = c.from;
        f.to = c.to;
        EXPECT_EQ(ids(f), c.expected) << c.barcode << " / " << c.name;
    }
}

TEST_F(RegistryListTest, WindowShowsComputedColumnsCountAndSearches)
{
    backofficetest::Answerer answers;
    RegistryWindowServices svc;
    svc.dm = dm.get();
    // Only the lowest band gets a markup, enough for row 4 at 15.00.
    svc.markups = [] {
        RegistryMarkups m;
        m.drug.wholesale[0] = kit::Decimal::fromInt(25);
        return m;
    };
    TfrmCheckGNVLS w(std::move(svc));
    w.show();
    EXPECT_EQ(w.countLabel()->text(), u("4 позиций"));
    // Defaults: the oldest and the newest date.
    EXPECT_EQ(w.dateFromBox()->currentData().toDate(), QDate(2026, 1, 10));
    EXPECT_EQ(w.dateToBox()->currentData().toDate(), QDate(2026, 3, 10));
    // The row is found by ID because its position depends on the sorting. A negative result means
    // not found and must stop the test before it is used as an index.
    const int green = w.rows().locate("ID", kit::fb::Value(4));
    ASSERT_GE(green, 0);
    // 15.00 x 1.1 x 25 % = 4.125, shown as 4,13.
    EXPECT_EQ(w.computedText(green, u("MaxOptNac")), u("4,13"));
    EXPECT_EQ(w.computedText(green, u("ProcOptNac")), u("25,00%"));
    // The detail of the current row writes the registered price with the decimal comma too.
    w.nameEdit()->setText(u("Зеленка"));
    w.applySearch();
    EXPECT_TRUE(w.detailLabel()->text().contains(u("Зарег. цена, руб. без НДС: 15,00"))) << w.detailLabel()->text().toStdString();
    // Cleared so that the next count depends on the barcode alone.
    w.nameEdit()->clear();
    w.barcodeEdit()->setText(u("460"));
    w.applySearch();
    EXPECT_EQ(w.countLabel()->text(), u("2 позиций"));
    // "Печатать" reads the current row's displayed texts.
    EXPECT_FALSE(w.ReportVariable(u("MaxRoznPrice"))->toString().isEmpty());
    // An unknown name yields no value at all, as distinct from an empty text.
    EXPECT_FALSE(w.ReportVariable(u("Other")).has_value());
}

} // namespace
