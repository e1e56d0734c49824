// Every template shipped with the sample data loads without warnings and prints a small
// fixture with the fields of its dataset.
#include "test_paths.h"
#include "kit/report/render.h"
#include "kit/report/report.h"
#include "fr3_builder.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kit::report;

namespace {

// One row of the table drives one load, print and PDF export. The names are plain char pointers to
// string literals, so they can go straight into the failure trace and are turned into QString with
// fromUtf8 where Qt needs them.
struct Sample {
    const char* file;
    const char* dataSet;
    // The list must contain TRADE_NAME, whatever else the template reads: the PDF check looks up
    // its position and uses it as an index without testing for -1.
    QStringList fields;
    // Cells match the fields by position, so a field inserted in a list needs a value at the same
    // place in every row. Quantities and prices are numbers, not text, so that the printed result
    // shows the formatting, as in 45.0 giving "45,00". At least one row is required, because the
    // PDF check reads rows.front().
    QList<QVector<QVariant>> rows;
    QStringList expected;  // texts of the first page, in order
};

// Both tests and the closing folder scan take the folder from here, so the templates that are
// loaded and the ones that are counted come from the same place.
QString reportsDir()
{
    return (testpaths::dataDir() + QStringLiteral("/reports"));
}

}  // namespace

TEST(SampleTemplates, LoadCleanlyAndPrintTheirFields)
{
    // Shared by the current order and the order archive. Their rows put the count fifth and the
    // price sixth, and the expected sums come from these two values.
    const QStringList orderFields = {QStringLiteral("TRADE_NAME"), QStringLiteral("FABR_NAME"), QStringLiteral("NAME_POINT"),
                                     QStringLiteral("CODE_DISTRIB"), QStringLiteral("COUNT_ZAKAZ"), QStringLiteral("PRICE_ZAKAZ"),
                                     QStringLiteral("DistribName")};
    // The standard label appends EAN_INTERNAL to this list, so its extra code is the last cell of
    // the row. A field added here would therefore have to go before that cell there.
    const QStringList labelFields = {QStringLiteral("TRADE_NAME"), QStringLiteral("FABR_NAME"), QStringLiteral("PRICE_ROZN"),
                                     QStringLiteral("EAN13")};
    // Shared by the stock label and the price tag, which use the same dataset name and the same
    // row. EAN_EXTERNAL is left empty in both, and the barcode text they expect is the
    // EAN_INTERNAL value.
    const QStringList printFields = {QStringLiteral("ID"), QStringLiteral("TRADE_NAME"), QStringLiteral("FABR_NAME"),
                                     QStringLiteral("PRICE_ROZN"), QStringLiteral("EAN_EXTERNAL"), QStringLiteral("EAN_INTERNAL"),
                                     QStringLiteral("QNT"), QStringLiteral("SERIES_TOVAR"), QStringLiteral("GDATE")};
    // Expected sums follow from the rows. In the current order, 3 x 12.5 prints as "37,50" in the
    // line and as "37,5" in the supplier's total; adding 2 x 10.0 from the second supplier gives
    // the grand total "57,5". The archive line is 4 x 100.25 = "401,00". Change a quantity or
    // price and these texts must change too. Each supplier has a single row, so its total counts
    // one position.
    const Sample samples[] = {
        {"Текущий заказ_Заказанные позиции.fr3", "Заказанные позиции", orderFields,
         {{QStringLiteral("Аспирин таб. 500мг №20"), QStringLiteral("Байер"), QStringLiteral("Аптека 1"), QStringLiteral("A-1"), 3,
           12.5, QStringLiteral("Альфа")},
          {QStringLiteral("Анальгин таб."), QStringLiteral("Фармстандарт"), QStringLiteral("Аптека 1"), QStringLiteral("B-7"), 2, 10.0,
           QStringLiteral("Бета")}},
         {QStringLiteral("Текущий заказ"), QStringLiteral("Поставщик: Альфа"), QStringLiteral("Аспирин таб. 500мг №20"),
          QStringLiteral("37,50"), QStringLiteral("Итого: 1 поз. на сумму 37,5"), QStringLiteral("Поставщик: Бета"),
          QStringLiteral("Всего: 2 поз. на сумму 57,5"), QStringLiteral("Страница 1 из 1")}},
        {"Архив заказов_Архив заказов.fr3", "Архив заказов", orderFields,
         {{QStringLiteral("Но-шпа"), QStringLiteral("Хиноин"), QStringLiteral("Аптека 2"), QStringLiteral("C-3"), 4, 100.25,
           QStringLiteral("Альфа")}},
         {QStringLiteral("Наименование отчета"), QStringLiteral("Но-шпа"), QStringLiteral("401,00")}},
        {"Прайс-лист_Прайс-лист.fr3", "Прайс-лист",
         {QStringLiteral("TRADE_NAME"), QStringLiteral("FABR_NAME"), QStringLiteral("NAME_DISTRIB"),
          QStringLiteral("TEXT_PERIOD_OF_VALIDITY"), QStringLiteral("PRICE")},
         {{QStringLiteral("Цитрамон"), QStringLiteral("Дальхимфарм"), QStringLiteral("Альфа"), QStringLiteral("01.2027"), 15.3}},
         {QStringLiteral("Прайс-лист"), QStringLiteral("Цитрамон"), QStringLiteral("01.2027"), QStringLiteral("15,30")}},
        {"Этикетка_Этикетка.fr3", "Этикетки для печати", labelFields,
         {{QStringLiteral("Йод р-р 5%"), QStringLiteral("Татхимфарм"), 45.0, QStringLiteral("4600000000015")}},
         {QStringLiteral("AptName"), QStringLiteral("Йод р-р 5%"), QStringLiteral("Цена: 45,00 руб."), QStringLiteral("4600000000015")}},
        // The standard label prints the internal label code of the stock line as its barcode.
        {"Этикетка_Стандарт.fr3", "Этикетки для печати", labelFields + QStringList{QStringLiteral("EAN_INTERNAL")},
         {{QStringLiteral("Йод р-р 5%"), QStringLiteral("Татхимфарм"), 45.0, QStringLiteral("4600000000015"),
           QStringLiteral("2000000123455")}},
         {QStringLiteral("Йод р-р 5%"), QStringLiteral("Цена: 45,00 руб."), QStringLiteral("2000000123455")}},
        // The stock label of the print list: name, price, the internal code and the series.
        {"Этикетка товара_Стандарт.fr3", "Товары для печати", printFields,
         {{12345, QStringLiteral("Бинт стерильный"), QStringLiteral("Навтекс"), 30.0, QString(), QStringLiteral("2000000123455"), 1,
           QStringLiteral("S1"), QStringLiteral("01.01.2028")}},
         {QStringLiteral("Бинт стерильный"), QStringLiteral("30,00 руб."), QStringLiteral("2000000123455"),
          QStringLiteral("Серия S1 до 01.01.2028")}},
        {"Ценник_Стандарт.fr3", "Товары для печати", printFields,
         {{12345, QStringLiteral("Бинт стерильный"), QStringLiteral("Навтекс"), 30.0, QString(), QStringLiteral("2000000123455"), 1,
           QStringLiteral("S1"), QStringLiteral("01.01.2028")}},
         {QStringLiteral("Бинт стерильный"), QStringLiteral("Цена: 30,00 руб."), QStringLiteral("2000000123455"),
          QStringLiteral("Серия S1 до 01.01.2028")}},
        // The monthly report on rejected drugs, with its period and organisation.
        {"Отчет по забракованным препаратам_Отчет о выявлении.fr3", "Отчет по забракованным препаратам",
         {QStringLiteral("DOCNUM"), QStringLiteral("TRADE_NAME"), QStringLiteral("SERIES"), QStringLiteral("FABR_NAME"),
          QStringLiteral("NAME_POINT"), QStringLiteral("DISTRIB_NAME"), QStringLiteral("QNT_IN"), QStringLiteral("QNT_OUT"),
          QStringLiteral("DRUG_ACTION")},
         {{QStringLiteral("№01И-1/26 от 05.03.2026"), QStringLiteral("Аспирин"), QStringLiteral("S1"), QStringLiteral("Байер"),
           QStringLiteral("Аптека"), QStringLiteral("Протек"), 2, 1, QStringLiteral("Возврат поставщику")}},
         {QStringLiteral("Отчет о выявлении"), QStringLiteral("№01И-1/26 от 05.03.2026"), QStringLiteral("Аспирин"),
          QStringLiteral("Протек"), QStringLiteral("Возврат поставщику")}},
        // The sales list knows ID and NAME_POINT by the aliases "Код" and "Склад".
        {"Продажи_Список дефектуры.fr3", "Список дефектуры",
         {QStringLiteral("ID"), QStringLiteral("NAME_POINT"), QStringLiteral("TRADE_NAME"), QStringLiteral("FABR_NAME"),
          QStringLiteral("QNT_SALE"), QStringLiteral("PRICE_SALE"), QStringLiteral("SUM_SALE")},
         {{501, QStringLiteral("Аптека №3"), QStringLiteral("Валидол"), QStringLiteral("Фармстандарт"), 2, 40.0, 80.0}},
         {QStringLiteral("Список дефектуры"), QStringLiteral("501"), QStringLiteral("Аптека №3"), QStringLiteral("Валидол"),
          QStringLiteral("80,00"), QStringLiteral("Итого: 80")}},
        // The stock analysis knows its fields by their titles.
        {"Анализ остатков на складах_Анализ остатков.fr3", "Анализ остатков",
         {QStringLiteral("TRADE_NAME"), QStringLiteral("FABR_NAME"), QStringLiteral("SERIES_TOVAR"), QStringLiteral("GDATE"),
          QStringLiteral("QNT_BALANCE"), QStringLiteral("PRICE_DISTR"), QStringLiteral("PRICE_ROZN"), QStringLiteral("SUM_ROZ")},
         {{QStringLiteral("Корвалол"), QStringLiteral("Фармак"), QStringLiteral("K12"), QStringLiteral("01.2028"), 3, 50.0, 70.0,
           210.0}},
         {QStringLiteral("Анализ остатков"), QStringLiteral("Корвалол"), QStringLiteral("K12"), QStringLiteral("210,00"),
          QStringLiteral("Итого: 210")}},
        // The codeine report: the drug and both typed quantities (TRADE_NAME only for the PDF check).
        {"Отчет по кодеин-содержащим_Отчет.fr3", "Кодеин-содержащие",
         {QStringLiteral("TradeName"), QStringLiteral("QNT_IN"), QStringLiteral("QNT_OUT"), QStringLiteral("TRADE_NAME")},
         {{QStringLiteral("Кодтерпин"), 3.5, 2, QStringLiteral("Кодтерпин")}},
         {QStringLiteral("Отчет по кодеинсодержащим препаратам"), QStringLiteral("Кодтерпин"), QStringLiteral("3,5"),
          QStringLiteral("2")}},
        // The purchases by goods: the lines of the period with both sums and their totals.
        {"Закупы по товарам_Список закупок.fr3", "Список товаров за период",
         {QStringLiteral("TRADE_NAME"), QStringLiteral("FABR_NAME"), QStringLiteral("SERIES_TOVAR"), QStringLiteral("QNT"),
          QStringLiteral("PRICE_DISTR"), QStringLiteral("DISTRIB_SUM"), QStringLiteral("PRICE_ROZN"), QStringLiteral("ROZN_SUM")},
         {{QStringLiteral("Азитромицин гель 100мг №10"), QStringLiteral("Фармак"), QStringLiteral("A1"), 5, 100.0, 500.0, 125.0,
           625.0}},
         {QStringLiteral("Закупы по товарам"), QStringLiteral("Азитромицин гель 100мг №10"), QStringLiteral("500,00"),
          QStringLiteral("625,00"), QStringLiteral("Итого поставщика: 500")}},
    };
    // The aliases and titles the windows give their datasets.
    const QList<QPair<QString, QString>> aliases = {
        {QStringLiteral("ID"), QStringLiteral("Код")},
        {QStringLiteral("NAME_POINT"), QStringLiteral("Склад")},
        {QStringLiteral("TRADE_NAME"), QStringLiteral("Наименование")},
        {QStringLiteral("FABR_NAME"), QStringLiteral("Производитель")},
        {QStringLiteral("SERIES_TOVAR"), QStringLiteral("Серия")},
        {QStringLiteral("GDATE"), QStringLiteral("Срок годности")},
        {QStringLiteral("QNT_BALANCE"), QStringLiteral("Остаток")},
        {QStringLiteral("PRICE_DISTR"), QStringLiteral("Цена поставщика")},
        {QStringLiteral("PRICE_ROZN"), QStringLiteral("Цена розница")},
        {QStringLiteral("SUM_ROZ"), QStringLiteral("Сумма розница")},
    };
    // Collects the bare file names, in the same form as entryList returns them, for the
    // completeness check after the loop.
    QStringList seen;
    for (const Sample& s : samples) {
        // The checks below are shared by all samples, so the trace is what tells which template a
        // failure belongs to.
        SCOPED_TRACE(s.file);
        const QString file = QDir(reportsDir()).filePath(QString::fromUtf8(s.file));
        seen << QString::fromUtf8(s.file);
        // A new report for each sample keeps datasets and aliases of one template from reaching
        // the next.
        Report r;
        r.loadFromFile(file);
        // A warning fails the test but does not stop it, so the printed text of the same template
        // is still checked.
        EXPECT_TRUE(r.loadWarnings().isEmpty()) << r.loadWarnings().join(QLatin1Char('\n')).toStdString();
        auto data = std::make_shared<TableSource>(QString::fromUtf8(s.dataSet), s.fields);
        for (const auto& row : s.rows) data->appendRow(row);
        // The aliases are chosen by dataset name, not by file, so a second template on the same
        // dataset would get them as well.
        if (QString::fromUtf8(s.dataSet) == QStringLiteral("Список дефектуры")) {
            data->setAlias(QStringLiteral("ID"), QStringLiteral("Код"));
            data->setAlias(QStringLiteral("NAME_POINT"), QStringLiteral("Склад"));
        } else if (QString::fromUtf8(s.dataSet) == QStringLiteral("Анализ остатков")) {
            // The whole list is applied, including ID and NAME_POINT, which are not among this
            // sample's fields.
            for (const auto& [field, title] : aliases) data->setAlias(field, title);
        }
        r.addDataSet(data);
        // Names that nothing supplies print as themselves. The label sample relies on this: it
        // expects the text "AptName", which is neither one of its fields nor set anywhere in the
        // test.
        r.setUnknownVariablesAsName(true);
        const PreparedReport& p = r.prepare();
        // Reading page 0 needs at least one page. A failure here leaves the whole test function,
        // so the remaining samples and the folder check do not run.
        ASSERT_FALSE(p.pages.empty());
        const QString text = p.pageText(0);
        // Search position within the page text. It only moves forward, which turns a series of
        // substring searches into a check of order.
        int at = 0;
        for (const QString& e : s.expected) {
            const int found = int(text.indexOf(e, at));
            EXPECT_GE(found, 0) << "missing or out of order: " << e.toStdString() << "\n" << text.toStdString();
            // Continue behind the match, so a text listed twice would have to be printed twice.
            // After a miss the position stays where it was, and the remaining texts are still
            // searched from the last one found.
            if (found >= 0) at = found + int(e.size());
        }
        // The directory is removed with its contents at the end of each pass, so the PDF has to be
        // read back before that.
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("t.pdf"));
        exportPdf(p, pdf);
        // Only the trade name of the first row is looked for: this step shows that the text
        // survives the export, while the layout order was checked on the prepared page.
        EXPECT_TRUE(fr3::pdfText(pdf).contains(s.rows.front()[s.fields.indexOf(QStringLiteral("TRADE_NAME"))].toString()));
    }
    // Every template of the folder is in the table above.
    const QStringList files = QDir(reportsDir()).entryList({QStringLiteral("*.fr3")}, QDir::Files);
    // A new template dropped into the folder fails here until it gets a row in the table.
    for (const QString& f : files) EXPECT_TRUE(seen.contains(f)) << f.toStdString() << " has no fixture";
}

// The subtitle under a template's title: the organisation and the date, with no leading comma
// when the organisation is not set.
TEST(SampleTemplates, SubtitleLeavesOutAnEmptyOrganisation)
{
    // Every template here is run with every case below, five by two, giving ten reports.
    const struct {
        const char* file;
        const char* dataSet;
    } files[] = {{"Текущий заказ_Заказанные позиции.fr3", "Заказанные позиции"},
                 {"Архив заказов_Архив заказов.fr3", "Архив заказов"},
                 {"Прайс-лист_Прайс-лист.fr3", "Прайс-лист"},
                 {"Продажи_Список дефектуры.fr3", "Список дефектуры"},
                 {"Анализ остатков на складах_Анализ остатков.fr3", "Анализ остатков"}};
    // The second case has an empty organisation and expects the date alone.
    const struct {
        const char* organisation;
        const char* subtitle;
    } cases[] = {{"Аптека №1", "Аптека №1, 12.12.2026"}, {"", "12.12.2026"}};
    for (const auto& f : files) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(f.file) + " / " + c.organisation);
            Report r;
            r.loadFromFile(QDir(reportsDir()).filePath(QString::fromUtf8(f.file)));
            // The dataset has one field and no rows. The subtitle does not depend on data, but the
            // template must still produce a page without any.
            r.addDataSet(std::make_shared<TableSource>(QString::fromUtf8(f.dataSet), QStringList{QStringLiteral("TRADE_NAME")}));
            // A fixed clock makes the printed date predictable; the time of day is not checked.
            r.setNow(QDateTime(QDate(2026, 12, 12), QTime(9, 0)));
            const QString organisation = QString::fromUtf8(c.organisation);
            // The return type is spelled out because the two returns have different types and
            // could not be deduced. The organisation is captured by value, so the handler holds
            // its own copy.
            r.addVariableHandler([organisation](const QString& name) -> std::optional<QVariant> {
                // An empty organisation is still returned as a value, an optional holding an empty
                // string, which is different from the nullopt given for other names.
                if (name == QStringLiteral("Организация"))
                    return organisation;
                return std::nullopt;
            });
            r.setUnknownVariablesAsName(true);
            const PreparedReport& p = r.prepare();
            ASSERT_FALSE(p.pages.empty());
            const QString text = p.pageText(0);
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.subtitle))) << text.toStdString();
            // Needed besides the check above, because ", 12.12.2026" also contains "12.12.2026"
            // and would pass it. The organisation is part of the condition since the comma is
            // correct in "Аптека №1, 12.12.2026".
            EXPECT_FALSE(text.contains(QStringLiteral(", 12.12.2026")) && organisation.isEmpty()) << text.toStdString();
        }
    }
}
