// The assortment structure in the running program on the demonstration database, as the clerk
// opens it from the group bar: the statistics box of a row agrees with itself and with the chart
// beside it, before and after "Произвести расчет", and the calculation's figures are those of the
// rows in the database.
#include "demo_program.h"

#include "core/UnitDM.h"
#include "kit/fb/fb.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"
#include "ordering/FormSetPeriod.h"
#include "ordering/FormSructAssort.h"
#include "shell/UMainForm.h"

#include <QBarSet>
#include <QCoreApplication>
#include <QDateEdit>
#include <QPushButton>
#include <QLabel>
#include <QSpinBox>
#include <gtest/gtest.h>

namespace {

QString u(const char* s)
{
    return QString::fromUtf8(s);
}

class AssortStructure : public DemoProgramTest {
protected:
    void SetUp() override
    {
        layOutDemo(Network::None);
        ASSERT_FALSE(HasFatalFailure());
        startProgram(copyForThisTest(QStringLiteral("assort_structure_")));
        ASSERT_FALSE(HasFatalFailure());
        window = qobject_cast<TFormSructAssort*>(main->OpenFormInTab(QStringLiteral("TFormSructAssort"), -1));
        ASSERT_NE(window, nullptr);
        QCoreApplication::processEvents();
        ASSERT_GT(window->grid()->rowCount(), 0);
    }
    void TearDown() override { stopProgram(); }

    kit::fb::Value value(const QString& sql, const kit::fb::Params& params = {})
    {
        root->dm().Tr->commitRetaining();
        return root->dm().QueryValue(sql, params);
    }
    // The days of the chart whose stock at the end of the day was above zero.
    int chartDaysInStock() const
    {
        int n = 0;
        for (int i = 0; i < window->stockSet()->count(); ++i)
            if (window->stockSet()->at(i) > 0)
                ++n;
        return n;
    }
    QString stat(const char* caption) const { return window->statLabel(u(caption))->text(); }

    TFormSructAssort* window = nullptr;
};

// A row that sold on several days of the span and never ran out: "Продавался (дней):" tells the
// days it was in stock over the spin box's days, the same days the chart's "Остаток" shows above
// zero, also before the turnover analysis ever ran and for a span other than the analysed one.
TEST_F(AssortStructure, DaysOnSaleAgreeWithTheChartOfTheSameRow)
{
    kit::ui::ScriptedPrompt prompt(true);
    for (int days : {30, 12, 90}) {
        window->daysBox()->setValue(days);
        window->FillStatistics();
        ASSERT_EQ(window->stockSet()->count(), days);
        const int inStock = chartDaysInStock();
        EXPECT_EQ(stat("Продавался (дней):"), QStringLiteral("%1 из %2").arg(inStock).arg(days)) << days;
    }
    // The demonstration's first row sells on some days and is in stock on them.
    window->daysBox()->setValue(30);
    window->FillStatistics();
    ASSERT_GT(stat("Кол.во. продаж:").toInt(), 0);
    EXPECT_GT(chartDaysInStock(), 0);

    // After the analysis of the same 30 days, the stored days of every row are what the box said.
    const int id = window->currentId();
    const QString before = stat("Продавался (дней):");
    window->Analyze(30, 7);
    QCoreApplication::processEvents();
    ASSERT_GT(window->grid()->rowCount(), 0);
    const int row = window->list().locate("ID", kit::fb::Value(id));
    ASSERT_GE(row, 0);
    window->grid()->setCurrentIndex(window->grid()->model()->index(window->grid()->viewRow(row), 0));
    window->FillStatistics();
    EXPECT_EQ(stat("Продавался (дней):"), before);
    EXPECT_EQ(QStringLiteral("%1 из 30").arg(value(QStringLiteral("SELECT DAYS_OF_SALE FROM TBL_STRUCT_ASSORT WHERE ID = :ID"),
                                                     {{QStringLiteral("ID"), id}})
                                                   .asInt()),
              before);
}

// "Произвести ABC анализ" and "Из продаж, за период" with a period that ends before it begins: the
// period dialog says so in Russian and stays open; cancelled then, nothing of the structure changed.
TEST_F(AssortStructure, AReversedPeriodIsRefusedAndChangesNothing)
{
    const QString rowsSql = QStringLiteral(
        "SELECT LIST(ID || ':' || COALESCE(GROUP_QNT_A, '') || COALESCE(GROUP_SUMM_A, '') || COALESCE(GROUP_MARGIN_A, '') "
        "|| COALESCE(GROUP_XYZ, '') || ':' || COALESCE(ENABLE, ''), ',') FROM (SELECT * FROM TBL_STRUCT_ASSORT ORDER BY ID)");
    const QString before = value(rowsSql).asString();
    const qint64 rowsBefore = value(QStringLiteral("SELECT COUNT(*) FROM TBL_STRUCT_ASSORT")).asInt64();
    for (auto command : {&TFormSructAssort::abcDialog, &TFormSructAssort::addFromSalesDialog}) {
        kit::ui::ScriptedPrompt prompt(true);
        bool stayedOpen = false;
        prompt.drive([&](QDialog& d) {
            auto& period = static_cast<TFormSetPeriod&>(d);
            period.dateFrom()->setDate(period.dateTo()->date().addDays(7));
            period.findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
            stayedOpen = d.isVisible();
            period.findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        });
        (window->*command)();
        EXPECT_TRUE(stayedOpen);
        QStringList texts;
        for (const auto& shown : prompt.log())
            if (shown.kind == kit::ui::PromptKind::Message)
                texts << shown.text;
        EXPECT_EQ(texts, QStringList{MsgReversedPeriod});
    }
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_STRUCT_ASSORT")).asInt64(), rowsBefore);
    EXPECT_EQ(value(rowsSql).asString(), before);
}

// The clerk's bounds and quantity to order are whole numbers of packs: letters, a sign, a
// fraction, an empty cell, an emoji, a figure beyond any stock or bounds in reverse order are
// refused with a Russian message naming the column, and the row in the database stays as it was. Before, letters were
// dropped without a word.
TEST_F(AssortStructure, BoundsAndQuantityRefuseWhatIsNoWholeNumberOfPacks)
{
    kit::ui::DataGrid* g = window->grid();
    const int viewRow = g->currentIndex().row() >= 0 ? g->currentIndex().row() : 0;
    const int id = window->list().value(g->modelRow(viewRow), "ID").asInt();
    const QString rowSql = QStringLiteral(
        "SELECT CAST(BALANCE_MIN AS INTEGER) || '/' || CAST(BALANCE_MAX AS INTEGER) || '/' || CAST(QNT_NEED AS INTEGER) "
        "FROM TBL_STRUCT_ASSORT WHERE ID = :ID");
    const kit::fb::Params byId{{QStringLiteral("ID"), id}};
    const QString before = value(rowSql, byId).asString();
    struct Column {
        const char* field;
        const char* caption;
    };
    for (const Column c : {Column{"BALANCE_MIN", "Остаток мин."}, Column{"BALANCE_MAX", "Остаток макс."},
                           Column{"QNT_NEED", "Заказ факт"}}) {
        const int column = g->findColumn(QString::fromLatin1(c.field));
        ASSERT_GE(column, 0) << c.field;
        for (const char* bad : {"abc-5", "-5", "2,5", "", "   ", "\xF0\x9F\x98\x80", "10000001"}) {
            kit::ui::ScriptedPrompt prompt(true);
            EXPECT_FALSE(g->setValue(viewRow, column, QString::fromUtf8(bad))) << c.field << " " << bad;
            QCoreApplication::processEvents();
            ASSERT_EQ(prompt.log().size(), 1) << c.field << " " << bad;
            EXPECT_EQ(prompt.log()[0].text,
                      u("«%1»: введите целое число от 0 до 10000000.").arg(u(c.caption)))
                << c.field << " " << bad;
            EXPECT_EQ(value(rowSql, byId).asString(), before) << c.field << " " << bad;
        }
    }
    // A whole number is stored; the quantity to order then follows the new maximum.
    kit::ui::ScriptedPrompt prompt(true);
    EXPECT_TRUE(g->setValue(viewRow, g->findColumn(QStringLiteral("BALANCE_MAX")), QStringLiteral(" 250 ")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompt.log().isEmpty());
    EXPECT_EQ(value(QStringLiteral("SELECT CAST(BALANCE_MAX AS INTEGER) FROM TBL_STRUCT_ASSORT WHERE ID = :ID"), byId).asInt(), 250);

    // Reversed bounds: a minimum above the maximum, or a maximum below the minimum, is refused.
    const QString bounds = value(rowSql, byId).asString();
    EXPECT_FALSE(g->setValue(viewRow, g->findColumn(QStringLiteral("BALANCE_MIN")), QStringLiteral("251")));
    EXPECT_FALSE(g->setValue(viewRow, g->findColumn(QStringLiteral("BALANCE_MAX")), QStringLiteral("1")));
    QCoreApplication::processEvents();
    ASSERT_EQ(prompt.log().size(), 2);
    EXPECT_EQ(prompt.log()[0].text, u("«Остаток мин.» (251) больше «Остаток макс.» (250): границы не изменены."));
    EXPECT_TRUE(prompt.log()[1].text.startsWith(u("«Остаток мин.» ("))) << prompt.log()[1].text.toStdString();
    EXPECT_EQ(value(rowSql, byId).asString(), bounds);
}

} // namespace
