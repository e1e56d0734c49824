/*
 * Checks the report engine from template to output: templates built with the fr3 helpers are
 * loaded into a Report, given data sets and handlers, prepared into pages, and compared as page
 * text, as a PDF read back by external tools, or as painted pixels. Data and handlers are attached
 * before prepare, which is also where expression, variable and script errors are expected, while a
 * broken file already fails at load. Other tests call the number formatting and EAN-13 functions
 * directly, or drive the preview window with scripted dialog answers. The PDF tests need pdftotext
 * and pdftoppm.
 */
#include "fr3_builder.h"

#include "kit/report/display_format.h"
#include "kit/report/ean13.h"
#include "kit/report/preview.h"
#include "kit/report/render.h"
#include "kit/report/report.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QDialog>
#include <QImage>
#include <QKeySequence>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace kit::report;

namespace {

std::shared_ptr<TableSource> orderLines(int rows)
{
    // The values of a row follow the order of this column list. The name is what templates use to
    // refer to the source, so it has to match their DataSet attribute and field expressions.
    auto t = std::make_shared<TableSource>(QStringLiteral("Заказанные позиции"),
                                           QStringList{QStringLiteral("ID"), QStringLiteral("TRADE_NAME"), QStringLiteral("DISTRIB"),
                                                       QStringLiteral("PRICE"), QStringLiteral("QNT")});
    // Prices grow by 10.5 a row and the quantity stays 2, so expected sums can be worked out by
    // hand. The first half of the rows goes to one distributor and the rest to the other, in
    // unbroken runs, which gives exactly one group change when grouping by DISTRIB.
    for (int i = 1; i <= rows; ++i)
        t->appendRow({i, QStringLiteral("Строка %1").arg(i), i <= rows / 2 ? QStringLiteral("Альфа") : QStringLiteral("Бета"),
                      10.5 * i, 2});
    return t;
}

}  // namespace

// Pages, page numbers, Cyrillic fields and variables, the row where the page breaks.
TEST(ReportPdf, PagesBreakAtTheRowThatNoLongerFits)
{
    // A4, 277 mm inside the margins; header and footer 10 mm each, title 20 mm, rows 10 mm:
    // page 1 holds rows 1-23, page 2 rows 24-48, page 3 rows 49-60.
    const QString bands =
        fr3::band(QStringLiteral("TfrxReportTitle"), QStringLiteral("Title"), 0, 20, {},
                  fr3::memo(QStringLiteral("T1"), 0, 0, 190, 10, QStringLiteral("Заказ для [Организация]"))) +
        fr3::band(QStringLiteral("TfrxPageHeader"), QStringLiteral("PH"), 30, 10, {},
                  fr3::memo(QStringLiteral("H1"), 0, 0, 190, 8, QStringLiteral("Наименование"))) +
        fr3::band(QStringLiteral("TfrxMasterData"), QStringLiteral("MasterData1"), 60, 10,
                  QStringLiteral("DataSet=\"Заказанные позиции\" DataSetName=\"Заказанные позиции\""),
                  fr3::memo(QStringLiteral("M1"), 0, 0, 100, 8, QStringLiteral("[Заказанные позиции.\"TRADE_NAME\"]")) +
                      fr3::memo(QStringLiteral("M2"), 100, 0, 40, 8, QStringLiteral("[<Заказанные позиции.\"PRICE\">]"),
                                QStringLiteral("DisplayFormat.FormatStr=\"%2.2n\" DisplayFormat.Kind=\"fkNumeric\""))) +
        fr3::band(QStringLiteral("TfrxPageFooter"), QStringLiteral("PF"), 200, 10, {},
                  fr3::memo(QStringLiteral("F1"), 0, 0, 190, 8, QStringLiteral("Страница [Page#] из [TotalPages#]")));
    Report r;
    r.loadFromXml(fr3::report(bands, {QStringLiteral("Заказанные позиции")}));
    EXPECT_TRUE(r.loadWarnings().isEmpty()) << r.loadWarnings().join(QLatin1Char('\n')).toStdString();
    r.addDataSet(orderLines(60));
    // An empty optional means that this handler does not know the name; a value, even an empty
    // one, would count as an answer from it.
    r.addVariableHandler([](const QString& n) -> std::optional<QVariant> {
        if (n == QStringLiteral("Организация")) return QStringLiteral("Аптека «Здоровье»");
        return std::nullopt;
    });
    const PreparedReport& prepared = r.prepare();
    // Page 1 has 277 - 10 - 10 - 20 = 237 mm for rows, enough for 23 of 10 mm. Later pages have no
    // title, so 257 mm hold 25 rows, up to row 48, and the last 12 rows need a third page.
    ASSERT_EQ(prepared.pages.size(), 3u);

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    exportPdf(prepared, pdf, QStringLiteral("Заказ"));
    const QString p1 = fr3::pdfText(pdf, 1), p2 = fr3::pdfText(pdf, 2), p3 = fr3::pdfText(pdf, 3);
    EXPECT_TRUE(p1.contains(QStringLiteral("Заказ для Аптека «Здоровье»"))) << p1.toStdString();
    EXPECT_TRUE(p1.contains(QStringLiteral("Страница 1 из 3")));
    EXPECT_TRUE(p3.contains(QStringLiteral("Страница 3 из 3")));
    // Both sides of each page break are checked: the last row that fits must be present and the
    // following one absent. A row lost or printed twice at the break would show up here.
    EXPECT_TRUE(p1.contains(QStringLiteral("Строка 23\n")));
    EXPECT_FALSE(p1.contains(QStringLiteral("Строка 24\n")));
    EXPECT_TRUE(p2.contains(QStringLiteral("Строка 24\n")));
    EXPECT_TRUE(p2.contains(QStringLiteral("Строка 48\n")));
    EXPECT_FALSE(p2.contains(QStringLiteral("Строка 49\n")));
    EXPECT_TRUE(p2.contains(QStringLiteral("Наименование")));  // the page header repeats
    EXPECT_FALSE(p2.contains(QStringLiteral("Заказ для")));     // the title does not
    EXPECT_TRUE(p3.contains(QStringLiteral("630,00")));         // row 60's price through "%2.2n"
}

// Group headers when the condition changes, footers with the group's own sums, the summary.
TEST(ReportGroups, HeadersFootersAndSumsPerGroup)
{
    const QString ds = QStringLiteral("DataSet=\"Заказанные позиции\" DataSetName=\"Заказанные позиции\"");
    // Field quotes in Condition are written as entities because band inserts its attributes
    // unescaped, while the memo texts below use plain quotes, as memo escapes them. Changing one
    // style to the other would break the XML or the expression.
    const QString bands =
        fr3::band(QStringLiteral("TfrxGroupHeader"), QStringLiteral("GH"), 10, 8,
                  QStringLiteral("Condition=\"Заказанные позиции.&quot;DISTRIB&quot;\""),
                  fr3::memo(QStringLiteral("G1"), 0, 0, 190, 8, QStringLiteral("Поставщик: [Заказанные позиции.\"DISTRIB\"]"))) +
        fr3::band(QStringLiteral("TfrxMasterData"), QStringLiteral("MasterData1"), 30, 6, ds,
                  fr3::memo(QStringLiteral("M1"), 0, 0, 100, 6, QStringLiteral("[Line#]. [Заказанные позиции.\"TRADE_NAME\"]"))) +
        fr3::band(QStringLiteral("TfrxGroupFooter"), QStringLiteral("GF"), 50, 8, {},
                  fr3::memo(QStringLiteral("S1"), 0, 0, 190, 8,
                            QStringLiteral("Итого [COUNT(MasterData1)] строк на [SUM(<Заказанные позиции.\"PRICE\"> * <Заказанные позиции.\"QNT\">, MasterData1)]"))) +
        fr3::band(QStringLiteral("TfrxReportSummary"), QStringLiteral("RS"), 70, 8, {},
                  fr3::memo(QStringLiteral("R1"), 0, 0, 190, 8, QStringLiteral("Всего [SUM(<Заказанные позиции.\"PRICE\">)]")));
    Report r;
    r.loadFromXml(fr3::report(bands, {QStringLiteral("Заказанные позиции")}));
    r.addDataSet(orderLines(4));  // rows 1, 2 Альфа; 3, 4 Бета
    const QString text = r.prepare().pageText(0);
    // The group sums multiply price by quantity: (10.5 + 21) * 2 = 63 and (31.5 + 42) * 2 = 147.
    // The summary adds bare prices over both groups, 10.5 + 21 + 31.5 + 42 = 105. Line# runs on
    // across the group change, so the second group starts at 3.
    EXPECT_EQ(text.split(QLatin1Char('\n')),
              (QStringList{QStringLiteral("Поставщик: Альфа"), QStringLiteral("1. Строка 1"), QStringLiteral("2. Строка 2"),
                           QStringLiteral("Итого 2 строк на 63"), QStringLiteral("Поставщик: Бета"), QStringLiteral("3. Строка 3"),
                           QStringLiteral("4. Строка 4"), QStringLiteral("Итого 2 строк на 147"), QStringLiteral("Всего 105")}));
}

// Variables: system names, then template values, then the handlers in order, then the name
// itself only where the report asks for it.
TEST(ReportVariables, LookupOrderAndUnknownNames)
{
    // A template value is an expression, so literal text carries its own single quotes inside the
    // attribute; the printed result has none.
    const QString vars = QStringLiteral("<item Name=\" Категория\"/><item Name=\"Шапка\" Value=\"'из шаблона'\"/>"
                                        "<item Name=\"Пустая\" Value=\"\"/>");
    Report r;
    r.loadFromXml(fr3::report(fr3::band(QStringLiteral("TfrxReportTitle"), QStringLiteral("T"), 0, 10, {},
                                        fr3::memo(QStringLiteral("M"), 0, 0, 190, 10, QStringLiteral("[Шапка]/[Пустая]/[Окно]/[Общая]/[Page#]"))),
                              {}, vars));
    // This handler also claims a name the template defines and a system name. Neither of its
    // answers may appear for those two, which is how the test shows that handlers come later in
    // the lookup.
    r.addVariableHandler([](const QString& n) -> std::optional<QVariant> {
        if (n == QStringLiteral("Окно") || n == QStringLiteral("Шапка") || n == QStringLiteral("Page#")) return QStringLiteral("окно");
        return std::nullopt;
    });
    // Окно is claimed by both handlers and must come from the one added first. Общая reaches this
    // one because the first handler returned nullopt for it.
    r.addVariableHandler([](const QString& n) -> std::optional<QVariant> {
        if (n == QStringLiteral("Окно") || n == QStringLiteral("Общая") || n == QStringLiteral("Пустая")) return QStringLiteral("общая");
        return std::nullopt;
    });
    // Read from left to right: the template's value, the second handler for a variable the
    // template lists as well, the first handler, the second handler, and the system page number.
    EXPECT_EQ(r.prepare().pageText(0), QStringLiteral("из шаблона/общая/окно/общая/1"));

    // Loading again replaces the template in the same Report. Both handlers return nullopt for
    // this name, so nothing can resolve it and prepare has to throw.
    r.loadFromXml(fr3::report(fr3::band(QStringLiteral("TfrxReportTitle"), QStringLiteral("T"), 0, 10, {},
                                        fr3::memo(QStringLiteral("M"), 0, 0, 190, 10, QStringLiteral("[Наименование отчета]")))));
    try {
        r.prepare();
        FAIL() << "an unknown variable must be an error";
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("Наименование"))) << e.what();
    }
    // The switch takes effect on the next prepare without loading again, so a failed prepare
    // leaves the template in place for another try.
    r.setUnknownVariablesAsName(true);
    EXPECT_EQ(r.prepare().pageText(0), QStringLiteral("Наименование отчета"));
}

TEST(ReportData, AliasesAndSortingBothWays)
{
    // The two equal warehouse names let the second sort key decide between their rows, and the
    // lower-case one shows whether sorting looks at letter case.
    auto t = std::make_shared<TableSource>(QStringLiteral("Список дефектуры"),
                                           QStringList{QStringLiteral("ID"), QStringLiteral("NAME_POINT"), QStringLiteral("PRICE")});
    t->appendRow({1, QStringLiteral("Склад Б"), 5.0});
    t->appendRow({2, QStringLiteral("склад а"), 7.0});
    t->appendRow({3, QStringLiteral("Склад Б"), 9.0});
    t->setAlias(QStringLiteral("ID"), QStringLiteral("Код"));
    t->setAlias(QStringLiteral("NAME_POINT"), QStringLiteral("Склад"));
    Report r;
    // The template reads two columns by alias and the third by its real name in lower case, so
    // field lookup has to accept aliases and ignore case.
    r.loadFromXml(fr3::report(fr3::band(QStringLiteral("TfrxMasterData"), QStringLiteral("MD"), 0, 6,
                                        QStringLiteral("DataSet=\"Список дефектуры\""),
                                        fr3::memo(QStringLiteral("M"), 0, 0, 190, 6,
                                                  QStringLiteral("[Список дефектуры.\"Код\"] [<Список дефектуры.\"Склад\">] [Список дефектуры.\"price\"]"))),
                              {QStringLiteral("Список дефектуры")}));
    r.addDataSet(t);
    EXPECT_EQ(r.prepare().pageText(0), QStringLiteral("1 Склад Б 5\n2 склад а 7\n3 Склад Б 9"));
    // The first key is given by alias and sorts ascending, the second sorts descending. "склад а"
    // comes first although its lower-case letter has a higher code than the capital one, so the
    // comparison ignores case; the two equal names then go by price, 9 before 5. The report shares
    // the source, so the new order shows at the next prepare without adding it again.
    t->sortBy({{QStringLiteral("Склад"), true}, {QStringLiteral("PRICE"), false}});
    EXPECT_EQ(r.prepare().pageText(0), QStringLiteral("2 склад а 7\n3 Склад Б 9\n1 Склад Б 5"));
}

// What a template may hold that the engine does not do, and files that are no template.
TEST(ReportLoad, FailuresNameTheFileAndNeverLeaveTheOldReport)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.fr3"));
    const QString bad = dir.filePath(QStringLiteral("bad.fr3"));
    {
        // The inner block closes both files before the report opens them. Without it their
        // contents could still sit in the write buffers and the loader would see less than was
        // written.
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Three elements here answer for the three warnings expected below: the shape, the chart
        // and the dialog page. The chart's inner element must not add a fourth, and the memo
        // beside them still has to print.
        f.write(fr3::report(fr3::band(QStringLiteral("TfrxReportTitle"), QStringLiteral("T"), 0, 10, {},
                                      fr3::memo(QStringLiteral("M"), 0, 0, 50, 10, QStringLiteral("старый")) +
                                          QStringLiteral("<TfrxShapeView Name=\"Shape1\"/><TfrxChartView Name=\"Chart1\"><x/></TfrxChartView>")) +
                            QStringLiteral("<TfrxDialogPage Name=\"Dlg\"/>")));
        QFile b(bad);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        b.write("<TfrxReport><TfrxReportPage");
    }
    // A template file beyond the limit (sparse: it takes no disk) is refused, naming the limit.
    const QString huge = dir.filePath(QStringLiteral("huge.fr3"));
    {
        QFile h(huge);
        ASSERT_TRUE(h.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that must be refused, so the test also
        // fails if the limit is compared one off.
        ASSERT_TRUE(h.resize(MaxTemplateFileBytes + 1));
    }
    Report r;
    r.loadFromFile(good);
    EXPECT_EQ(r.loadWarnings().size(), 3) << r.loadWarnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r.prepare().pageText(0), QStringLiteral("старый"));

    // The broken file comes first because the report still holds the good template at that point;
    // this is the pass that shows a failed load clearing what was there. The later files start
    // from a report that is already empty.
    for (const QString& file : {bad, dir.filePath(QStringLiteral("missing.fr3")), huge}) {
        try {
            r.loadFromFile(file);
            FAIL() << "loading " << file.toStdString() << " must fail";
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("Не удалось загрузить отчет \"") + file + QLatin1Char('"'))) << e.what();
            if (file == huge)
                EXPECT_TRUE(e.text().endsWith(QStringLiteral("файл больше 32 МБ, шаблон такого размера не загружается.")))
                    << e.what();
        }
        // After a failed load the report counts as not loaded, its prepared pages are gone and
        // prepare throws, so a caller that ignores the load error cannot print the previous report
        // by mistake.
        EXPECT_FALSE(r.isLoaded());
        EXPECT_TRUE(r.prepared().pages.empty());
        EXPECT_THROW(r.prepare(), ReportError);
    }
}

// Empty, cut, random and missing template files under a name with an emoji: each refused with a
// Russian reason after the file's name, never a system or XML reader text in English.
TEST(ReportLoad, EmptyCutRandomAndMissingFilesAreToldInRussian)
{
    QTemporaryDir dir;
    // Returns the full path, ready for use in the case table. The file is closed when the lambda
    // ends, so its bytes are on disk before a case loads it.
    auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QByteArray whole = emptyFr3(QStringLiteral("Data"));
    // A megabyte of bytes from a generator with a fixed seed: the content looks random but is the
    // same on each run, so a failure can be repeated.
    QByteArray noise(1024 * 1024, '\0');
    std::mt19937_64 random(57);
    for (char& c : noise)
        c = char(random());
    // The reasons tell apart files that look alike to a parser. A document cut in half is reported
    // as unfinished, while the one with crossed closing tags is complete but not well formed and
    // gets a different text.
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {write(QStringLiteral("пустой 😀.fr3"), {}), "файл пуст или не является XML"},
        {write(QStringLiteral("обрезан 😀.fr3"), whole.left(whole.size() / 2)), "файл оборван, документ не закончен"},
        {write(QStringLiteral("шум 😀.fr3"), noise), "файл пуст или не является XML"},
        {write(QStringLiteral("теги 😀.fr3"), "<TfrxReport><TfrxReportPage></TfrxReport>"),
         "текст не является правильным документом XML"},
        {dir.filePath(QStringLiteral("нет 😀.fr3")), "файл не найден."},
    };
    for (const auto& c : cases) {
        // A load that succeeds is recorded with ADD_FAILURE, which does not leave the test, so the
        // remaining files are still tried.
        try {
            loadFr3(c.path);
            ADD_FAILURE() << c.path.toStdString();
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("Не удалось загрузить отчет \"") + c.path + QLatin1Char('"'))) << e.what();
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.reason))) << e.what();
        }
    }
}

// Takes a script with a filled procedure but a main block holding just a comment, then one whose
// main block has a statement. The first prepares without error; the second loads but is refused by
// prepare. The statement stands on the third line, after "begin" and a comment, so comment lines
// must count and the line breaks must survive the template's XML for the reported number to be
// right.
TEST(ReportScript, MainBlockStatementsAreRefusedWithTheirLine)
{
    const QString body = fr3::band(QStringLiteral("TfrxReportTitle"), QStringLiteral("T"), 0, 10, {},
                                   fr3::memo(QStringLiteral("M"), 0, 0, 50, 10, QStringLiteral("x")));
    Report r;
    r.loadFromXml(fr3::report(body, {}, {},
                              QStringLiteral("procedure MemoOnBeforePrint(Sender: TfrxComponent);\nbegin\n  Memo1.Text := 'a';\nend;\n\n"
                                             "begin\n  { comment\n  } \n\nend.")));
    EXPECT_NO_THROW(r.prepare());
    r.loadFromXml(fr3::report(body, {}, {}, QStringLiteral("begin\n  // set up\n  SortByColumns('NAME', '+');\nend.")));
    try {
        r.prepare();
        FAIL();
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("строка 3"))) << e.what();
    }
}

// Memos nested far deeper than any template needs are refused with a message (the report does
// not print), never a crash of the expression reader.
TEST(ReportExpressions, NestingTooDeepIsRefused)
{
    // Each text nests a different construct 10000 levels deep: parentheses, unary minus, not, and
    // function calls. A reader that recurses needs its depth limit on every one of these paths,
    // since a guard on parentheses alone would still let a row of minus signs exhaust the stack.
    const int n = 10000;
    const QString memos[] = {
        QStringLiteral("[") + QStringLiteral("(").repeated(n) + QStringLiteral("1") + QStringLiteral(")").repeated(n) + QStringLiteral("]"),
        QStringLiteral("[") + QStringLiteral("-").repeated(n) + QStringLiteral("1]"),
        QStringLiteral("[") + QStringLiteral("not ").repeated(n) + QStringLiteral("True]"),
        QStringLiteral("[") + QStringLiteral("IntToStr(").repeated(n) + QStringLiteral("1") + QStringLiteral(")").repeated(n) + QStringLiteral("]"),
    };
    for (const QString& text : memos) {
        Report r;
        r.loadFromXml(fr3::report(fr3::band(QStringLiteral("TfrxReportTitle"), QStringLiteral("T"), 0, 10, {},
                                            fr3::memo(QStringLiteral("M"), 0, 0, 190, 10, text)),
                                  {}));
        try {
            r.prepare();
            // Only the start of the text goes into the message, as the whole memo runs to tens of
            // thousands of characters.
            ADD_FAILURE() << text.left(20).toStdString();
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("Ошибка в выражении"))) << e.text().left(200).toStdString();
        }
    }
    // Nesting a template may hold still prints.
    Report fine;
    // The other side of the limit: 100 pairs of parentheses must still be evaluated, giving 2 * 3
    // = 6. Lowering the depth limit under that would fail here.
    fine.loadFromXml(fr3::report(fr3::band(QStringLiteral("TfrxReportTitle"), QStringLiteral("T"), 0, 10, {},
                                           fr3::memo(QStringLiteral("M"), 0, 0, 190, 10,
                                                     QStringLiteral("[") + QStringLiteral("(").repeated(100) + QStringLiteral("2 * 3") +
                                                         QStringLiteral(")").repeated(100) + QStringLiteral("]"))),
                                 {}));
    EXPECT_EQ(fine.prepare().pageText(0), QStringLiteral("6"));
}

// Packs seven expressions into one memo, separated by bars that are plain text outside the
// brackets, so one comparison covers them. They check precedence (2 + 3 * 4 = 14 against (2 + 3) *
// 4 = 20), joining strings, IIF, number and date formats and a function supplied by the test.
// Thousands are parted by a no-break space and decimals by a comma.
TEST(ReportExpressions, EvaluatorAndFunctions)
{
    Report r;
    r.loadFromXml(fr3::report(fr3::band(QStringLiteral("TfrxReportTitle"), QStringLiteral("T"), 0, 10, {},
                                        fr3::memo(QStringLiteral("M"), 0, 0, 190, 10,
                                                  QStringLiteral("[2 + 3 * 4]|[(2 + 3) * 4]|['a' + 'b' + IntToStr(7)]|[IIF(1 < 2, 'да', 'нет')]|"
                                                                 "[FormatFloat('#,##0.00', 1234.5)]|[GetText('x', 2)]|[FormatDateTime('dd.mm.yyyy', Date)]"))),
                              {}));
    // Pins the report's clock, so that Date gives 09.03.2026 whatever day the test runs.
    r.setNow(QDateTime(QDate(2026, 3, 9), QTime(10, 0)));
    // The name is compared without regard to case, as the script language does not distinguish it.
    // Returning nullopt leaves other functions to be resolved elsewhere; GetText('x', 2) repeats
    // its first argument twice.
    r.setFunctionHandler([](const QString& name, const QList<QVariant>& args) -> std::optional<QVariant> {
        if (name.compare(QStringLiteral("gettext"), Qt::CaseInsensitive) == 0) return args[0].toString().repeated(args[1].toInt());
        return std::nullopt;
    });
    EXPECT_EQ(r.prepare().pageText(0), QStringLiteral("14|20|ab7|да|1\u00A0234,50|xx|09.03.2026"));
}

// Calls formatValue directly, without a template. The cases hold the less obvious rules: a
// negative number that rounds to zero loses its minus sign, "%d" cuts 12.9 to 12 and does not
// round, text with a decimal comma is taken as a number, "#" drops a trailing zero, and text that
// is no number comes back unchanged. In date formats "nn" stands for minutes, as "mm" is the
// month.
TEST(ReportFormats, NumbersAndDates)
{
    struct Case {
        DisplayFormat::Kind kind;
        const char* format;
        QVariant value;
        QString expected;
    };
    const Case cases[] = {
        {DisplayFormat::Kind::Numeric, "%2.2n", 1234567.891, QStringLiteral("1\u00A0234\u00A0567,89")},
        {DisplayFormat::Kind::Numeric, "%2.2f", -0.004, QStringLiteral("0,00")},
        {DisplayFormat::Kind::Numeric, "%d", 12.9, QStringLiteral("12")},
        {DisplayFormat::Kind::Numeric, "0.00", QStringLiteral("19,5"), QStringLiteral("19,50")},
        {DisplayFormat::Kind::Numeric, "0.##", 2.5, QStringLiteral("2,5")},
        {DisplayFormat::Kind::Numeric, "%2.2n", QStringLiteral("нет"), QStringLiteral("нет")},
        {DisplayFormat::Kind::DateTime, "dd.mm.yyyy hh:nn", QDateTime(QDate(2026, 1, 2), QTime(3, 4)), QStringLiteral("02.01.2026 03:04")},
        {DisplayFormat::Kind::DateTime, "dd.mm.yy", QDate(2026, 12, 31), QStringLiteral("31.12.26")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatValue(c.value, DisplayFormat{c.kind, QString::fromLatin1(c.format), {}}), c.expected) << c.format;
}

namespace {

// Reads the EAN-13 digits back from one scan line of an image; empty when there is no symbol.
QString decodeEan13(const QImage& img, int y)
{
    std::vector<int> runs;
    int x = 0;
    const int w = img.width();
    // Splits the grey image at half brightness, so the softened edges of the bars fall to one side
    // or the other.
    auto black = [&](int px) { return qGray(img.pixel(px, y)) < 128; };
    while (x < w && !black(x)) ++x;
    if (x >= w) return {};
    bool colour = true;
    // An EAN-13 symbol has 59 alternating bars and spaces: 3 in the start guard, 24 in the left
    // digits, 5 in the centre, 24 in the right digits and 3 at the end. Stopping there ignores
    // whatever lies to the right of the symbol.
    while (x < w && runs.size() < 59) {
        int n = 0;
        while (x < w && black(x) == colour) ++x, ++n;
        runs.push_back(n);
        colour = !colour;
    }
    if (runs.size() < 59) return {};
    // The three runs of the start guard are one module wide each, so their average gives the
    // module in pixels. With runs of 7, 8 and 7 it is 7.33, and a later run of 22 pixels rounds to
    // 3 modules.
    const double module = (runs[0] + runs[1] + runs[2]) / 3.0;
    QString bits;
    colour = true;
    for (int r : runs) {
        // Writes one bit per module, 1 for black. A run counts for at least one module, otherwise
        // a very thin bar would vanish and shift the bits after it.
        bits += QString(std::max(1, int(std::lround(r / module))), colour ? QLatin1Char('1') : QLatin1Char('0'));
        colour = !colour;
    }
    if (bits.size() < 95) return {};
    bits = bits.left(95);
    // Only the left-hand odd patterns are listed. The right-hand ones are their inverse, and the
    // even left-hand ones are the inverse read backwards: digit 0 is 0001101, on the right
    // 1110010, and in even parity 0100111.
    static const char* L[] = {"0001101", "0011001", "0010011", "0111101", "0100011", "0110001", "0101111", "0111011", "0110111", "0001011"};
    static const char* P[] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG", "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
    auto invert = [](QString s) {
        for (QChar& c : s) c = c == QLatin1Char('1') ? QLatin1Char('0') : QLatin1Char('1');
        return s;
    };
    QString digits, parity;
    for (int i = 0; i < 12; ++i) {
        // The left digits begin after the 3-module start guard. They take 42 modules and the
        // centre guard 5, so the right digits begin at 3 + 42 + 5 = 50; the last one starts at 85
        // and ends just before the final guard.
        const int at = i < 6 ? 3 + i * 7 : 50 + (i - 6) * 7;
        const QString code = bits.mid(at, 7);
        int found = -1;
        for (int d = 0; d < 10; ++d) {
            const QString l = QString::fromLatin1(L[d]);
            QString g = invert(l);
            std::reverse(g.begin(), g.end());
            if (i < 6 && code == l) found = d, parity += QLatin1Char('L');
            else if (i < 6 && code == g) found = d, parity += QLatin1Char('G');
            else if (i >= 6 && code == invert(l)) found = d;
        }
        // One pattern that matches no digit rejects the whole symbol, so a misread cannot pass as
        // a shorter number.
        if (found < 0) return {};
        digits += QString::number(found);
    }
    // The first digit has no bars of its own; the mix of odd and even patterns in the left half
    // encodes it. The sequence LLGGLG, for instance, stands at index 2 and gives a leading 2.
    for (int d = 0; d < 10; ++d)
        if (parity == QLatin1String(P[d])) return QString::number(d) + digits;
    return {};
}

}  // namespace

// The barcode object through the PDF, rasterised and scanned back.
TEST(ReportEan13, SymbolsReadBackFromThePdf)
{
    struct Case {
        QString value;
        QString decoded;  // empty: printed as text
    };
    // Covers complete codes, a 12-digit one that has to be completed, and two values that cannot
    // be a symbol. For those two no bars may be found and the value itself must appear in the
    // PDF's text.
    const Case cases[] = {
        {QStringLiteral("2000000123455"), QStringLiteral("2000000123455")},
        {QStringLiteral("2000000000008"), QStringLiteral("2000000000008")},
        {QStringLiteral("2100000000074"), QStringLiteral("2100000000074")},
        {QStringLiteral("200000012345"), QStringLiteral("2000000123455")},  // the check digit is added
        {QStringLiteral("2000000123450"), QString()},                      // wrong check digit
        {QStringLiteral("46АБВ0123"), QString()},                          // letters
    };
    QTemporaryDir dir;
    int n = 0;
    for (const Case& c : cases) {
        auto t = std::make_shared<TableSource>(QStringLiteral("Товары для печати"), QStringList{QStringLiteral("EAN_INTERNAL")});
        t->appendRow({c.value});
        Report r;
        // The barcode element is written out by hand, since memo builds text objects only. Its
        // expression therefore carries its own entities for the angle brackets and quotes.
        r.loadFromXml(fr3::report(
            fr3::band(QStringLiteral("TfrxMasterData"), QStringLiteral("MD"), 0, 30, QStringLiteral("DataSet=\"Товары для печати\""),
                      QStringLiteral("<TfrxBarCodeView Name=\"B\" Left=\"%1\" Top=\"0\" Width=\"%2\" Height=\"%3\" BarType=\"bcCodeEAN13\" "
                                     "Expression=\"&lt;Товары для печати.&quot;EAN_INTERNAL&quot;&gt;\" Font.Name=\"DejaVu Sans\"/>")
                          .arg(fr3::px(10), fr3::px(60), fr3::px(25))),
            {QStringLiteral("Товары для печати")}));
        EXPECT_TRUE(r.loadWarnings().isEmpty());
        r.addDataSet(t);
        // A new file name for each case also gives each one its own raster image, because pdfImage
        // derives the image name from the PDF's.
        const QString pdf = dir.filePath(QStringLiteral("b%1.pdf").arg(++n));
        exportPdf(r.prepare(), pdf);
        const QImage img = fr3::pdfImage(pdf, 300, 45);
        ASSERT_FALSE(img.isNull()) << "pdftoppm is missing";
        // The scan line crosses the bars 10 mm below the symbol's top (10 mm margin + 10 mm).
        const QString decoded = decodeEan13(img, int(20.0 / 25.4 * 300));
        EXPECT_EQ(decoded, c.decoded) << c.value.toStdString();
        // The digits under the bars may come out of pdftotext in separate groups, so spaces are
        // removed before the number is looked for.
        const QString text = fr3::pdfText(pdf).simplified().remove(QLatin1Char(' '));
        EXPECT_TRUE(text.contains(c.decoded.isEmpty() ? c.value : c.decoded)) << text.toStdString();
    }
}

// The check digit weighs the twelve digits 1 and 3 in turn. For 200000012345 the sum is (2 + 2 +
// 4) + 3 * (1 + 3 + 5) = 35, and 5 more reach the next multiple of ten. Completion adds that digit
// to twelve, and gives an empty string for a wrong thirteenth digit or a wrong length. The 95
// modules are two guards of 3, a centre of 5 and twelve digits of 7.
TEST(ReportEan13, CheckDigitsAndCompletion)
{
    EXPECT_EQ(ean13CheckDigit(u"200000012345"), 5);
    EXPECT_EQ(ean13Complete(QStringLiteral("210000000007")), QStringLiteral("2100000000074"));
    EXPECT_EQ(ean13Complete(QStringLiteral("4600000000001")), QString());
    EXPECT_EQ(ean13Complete(QStringLiteral("12345")), QString());
    EXPECT_EQ(ean13Modules(QStringLiteral("2000000123455")).size(), 95);
}

// The preview's commands: PDF through the save dialog, printing stops when the dialog is cancelled.
TEST(ReportPreviewWindow, ExportsPdfAndHonoursACancelledPrintDialog)
{
    Report r;
    r.loadFromXml(fr3::report(fr3::band(QStringLiteral("TfrxReportTitle"), QStringLiteral("T"), 0, 10, {},
                                        fr3::memo(QStringLiteral("M"), 0, 0, 100, 10, QStringLiteral("Привет")))));
    ReportPreview preview(r.prepare(), QStringLiteral("Проба"));
    preview.setZoom(2);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("p.pdf"));
    // The answers are queued before the commands run: a path for the save dialog, then a rejection
    // for the print dialog. Without them the commands would have no one to answer their dialogs.
    kit::ui::ScriptedPrompt prompt(true);
    prompt.answerFile(pdf);
    prompt.drive([](QDialog& d) { d.reject(); });
    EXPECT_TRUE(preview.exportToPdf());
    EXPECT_TRUE(fr3::pdfText(pdf).contains(QStringLiteral("Привет")));
    // The first logged entry is the file name offered by the save dialog, built from the preview's
    // title.
    EXPECT_EQ(prompt.log().front().text, QStringLiteral("Проба.pdf"));
    EXPECT_FALSE(preview.print());
    // Nothing left in the queue shows that print really opened its dialog and was cancelled there,
    // and did not return false before asking.
    EXPECT_EQ(prompt.pending(), 0);
}

// Wrapped text taller than its object (a long producer in a one-line cell) stays inside the
// object's padding: the whole lines that fit show from the top instead of a centred block that
// runs over the frame into the rows around it.
TEST(ReportRender, WrappedTextTallerThanItsObjectStaysInside)
{
    Report r;
    // The memo is 30 by 6 mm, far too small for this text once it is wrapped, and is centred
    // vertically. Centring is what would push an overlong block past both edges.
    r.loadFromXml(fr3::report(fr3::band(
        QStringLiteral("TfrxReportTitle"), QStringLiteral("T"), 0, 20, {},
        fr3::memo(QStringLiteral("M"), 10, 5, 30, 6,
                  QStringLiteral("Северная лаборатория биофармацевтических препаратов и медицинских изделий АО"),
                  QStringLiteral("VAlign=\"vaCenter\"")))));
    const PreparedReport& prepared = r.prepare();
    ASSERT_FALSE(prepared.pages.empty());
    const PreparedPage& page = prepared.pages.front();
    // The object's place is taken from the prepared page, found by the start of its text, so page
    // margins and the band's position are already included. The rectangle stays invalid if no item
    // matches, and the check below stops the test there.
    QRectF memo;
    for (const PreparedItem& it : page.items)
        if (it.text.startsWith(QStringLiteral("Северная")))
            memo = it.rect;
    ASSERT_TRUE(memo.isValid());
    const double k = 8;   // pixels per millimetre
    QImage image(int(page.width * k) + 1, int(page.height * k) + 1, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that painting has ended before the pixels are
        // read.
        QPainter painter(&image);
        paintPage(painter, page, k);
    }
    // One template pixel is about 0.26 mm, which makes some 2.1 image pixels at this scale.
    const double gap = 1.0 / (96.0 / 25.4) * k;   // the padding above and below the text
    const auto inkInRows = [&](double from, double to) {
        // Rounding the start up and the end down counts only pixel rows lying wholly within the
        // range. The outermost columns are skipped as well, so the object's side edges are not
        // mistaken for text.
        for (int y = int(std::ceil(from)); y < int(std::floor(to)); ++y)
            for (int x = int(memo.left() * k) + 1; x < int(memo.right() * k) - 1; ++x)
                if (qGray(image.pixel(x, y)) < 160)
                    return true;
        return false;
    };
    // Checked first because an empty object would pass the two padding checks below. Those leave
    // out half a pixel next to the text area, where smoothed glyph edges may fall.
    EXPECT_TRUE(inkInRows(memo.top() * k + gap, memo.bottom() * k - gap)) << "the text is shown";
    EXPECT_FALSE(inkInRows(memo.top() * k, memo.top() * k + gap - 0.5)) << "text in the top padding";
    EXPECT_FALSE(inkInRows(memo.bottom() * k - gap + 0.5, memo.bottom() * k)) << "text in the bottom padding";
}

// Esc and Ctrl+W close the preview window, as they close the program's other windows.
TEST(ReportPreviewWindow, EscAndCtrlWClose)
{
    Report r;
    r.loadFromXml(fr3::report(fr3::band(QStringLiteral("TfrxReportTitle"), QStringLiteral("T"), 0, 10, {},
                                        fr3::memo(QStringLiteral("M"), 0, 0, 100, 10, QStringLiteral("Привет")))));
    // Each key gets a fresh window, as the first one has been closed by its own key.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(key.toString().toStdString());
        ReportPreview preview(r.prepare(), QStringLiteral("Проба"));
        preview.show();
        QAction* closing = nullptr;
        // Looks for the key as an action's primary shortcut among those added to the window
        // itself, so a key handled in some other way, or kept as a secondary shortcut, would not
        // be found.
        for (QAction* a : preview.actions())
            if (a->shortcut() == key)
                closing = a;
        ASSERT_NE(closing, nullptr);
        EXPECT_EQ(closing->shortcutContext(), Qt::WindowShortcut);
        // Triggering the action directly spares the test from needing keyboard focus, which a
        // window may not get on a test machine. The shortcut context is therefore checked
        // separately above.
        closing->trigger();
        EXPECT_FALSE(preview.isVisible());
    }
}
