// Report memos and template scripts evaluated by the program's script engine: the report's own
// references inside full expressions, the template's functions and globals, the program's report
// functions, and the errors a person sees when a template asks for what cannot be done.
#include "test_paths.h"
#include "core/ReportScriptEvaluator.h"

#include "../kit/report/fr3_builder.h"
#include "kit/report/report.h"
#include "kit/text/decimal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kit::report;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// One data band over a small list of goods; the memo prints `text` for each row.
std::unique_ptr<Report> goodsReport(const QString& text, const QString& script = QStringLiteral("begin\n\nend."))
{
    const QString bands = fr3::band(QStringLiteral("TfrxMasterData"), QStringLiteral("MD"), 0, 10,
                                    QStringLiteral("DataSet=\"Товары\""),
                                    fr3::memo(QStringLiteral("M"), 0, 0, 190, 10, text));
    auto r = std::make_unique<Report>();
    r->loadFromXml(fr3::report(bands, {u("Товары")}, {}, script));
    auto t = std::make_shared<TableSource>(u("Товары"), QStringList{QStringLiteral("NAME"), QStringLiteral("PRICE"), QStringLiteral("QNT")});
    t->appendRow({u("Аспирин"), QVariant::fromValue(kit::Decimal::fromScaled(1250, 2)), 2});
    t->appendRow({u("Бинт"), QVariant::fromValue(kit::Decimal::fromScaled(3010, 2)), 1});
    r->addDataSet(t);
    r->setEvaluator(std::make_shared<ReportScriptEvaluator>(kit::script::GlobalUnit::standard()));
    r->setNow(QDateTime(QDate(2026, 3, 9), QTime(10, 0)));
    r->setFunctionHandler([](const QString& name, const QList<QVariant>& args) -> std::optional<QVariant> {
        if (name.compare(QStringLiteral("GetText"), Qt::CaseInsensitive) == 0) return args[0].toString().repeated(args[1].toInt());
        return std::nullopt;
    });
    r->addVariableHandler([](const QString& name) -> std::optional<QVariant> {
        if (name == u("Наименование отчета")) return u("Заказ");
        return std::nullopt;
    });
    return r;
}

} // namespace

TEST(ReportScriptEvaluator, ExpressionsSeeFieldsVariablesAndFunctions)
{
    struct Case {
        const char* memo;
        const char* expected;   // both rows, one per line
    };
    const Case cases[] = {
        // exact money: 12,50 * 2 is 25 and 30,10 * 1 stays 30,1
        {"[<Товары.\"PRICE\"> * <Товары.\"QNT\">]", "25\n30,1"},
        {"[Товары.\"PRICE\" + 1]", "13,5\n31,1"},
        {"[IIF(<Товары.\"QNT\"> > 1, 'много', 'одна')]", "много\nодна"},
        {"[IIF(2 < 3, 'a', 'b')]", "a\na"},   // a comparison is not a reference
        {"[Copy(<Товары.\"NAME\">, 1, 3) + '.']", "Асп.\nБин."},
        {"[<Наименование отчета> + ' №' + IntToStr(<Line#>)]", "Заказ №1\nЗаказ №2"},
        {"[Page# + 10]", "11\n11"},
        {"[GetText('x', <Товары.\"QNT\">)]", "xx\nx"},
        {"[Length('<Товары.\"NAME\">')]", "15\n15"},   // a text stays a text
        {"[FormatDateTime('dd.mm.yyyy', StrToDate('09.03.2026') + 1)]", "10.03.2026\n10.03.2026"},
    };
    for (const Case& c : cases) {
        auto r = goodsReport(u(c.memo));
        EXPECT_EQ(r->prepare().pageText(0), u(c.expected)) << c.memo;
    }
}

TEST(ReportScriptEvaluator, TheTemplateScriptRunsAndItsFunctionsAndGlobalsServeTheMemos)
{
    auto r = goodsReport(u("[Twice(<Товары.\"QNT\">)] [Title]"),
                         u("var Title: String;\n"
                           "function Twice(X: Integer): Integer;\nbegin\n  Result := X * 2;\nend;\n\n"
                           "begin\n  Title := 'Итого: ' + GetText('-', 3);\nend."));
    EXPECT_EQ(r->prepare().pageText(0), u("4 Итого: ---\n2 Итого: ---"));
}

TEST(ReportScriptEvaluator, WhatCannotBeDoneIsAClearError)
{
    // A procedure no object names as its handler never runs.
    auto handlers = goodsReport(u("[Товары.\"NAME\"]"),
                                u("procedure MOnBeforePrint(Sender: TfrxComponent);\nbegin\n  M.Text := 'a';\nend;\n\nbegin\n\nend."));
    EXPECT_EQ(handlers->prepare().pageText(0), u("Аспирин\nБинт"));

    struct Case {
        const char* memo;
        const char* script;
        const char* mustSay;
    };
    const Case cases[] = {
        {"[Unknown(1)]", "begin\nend.", "Unknown"},
        {"[<Товары.\"NOPE\"> + 1]", "begin\nend.", "NOPE"},
        {"[1 +]", "begin\nend.", "1 +"},
        {"x", "begin\n  Engine.ShowBand(M);\nend.", "строка 2"},
        {"x", "begin\n  Nothing.Visible := False;\nend.", "строка 2"},
        {"x", "begin\n  M.Font.Size := 'большой';\nend.", "Скрипт отчета"},
        {"x", "var i: Integer;\nbegin\n  i := 1 div 0;\nend.", "Скрипт отчета"},
        {"x", "begin\n  while True do ;\nend.", "Выполнение сценария прервано"},
    };
    for (const Case& c : cases) {
        auto r = goodsReport(u(c.memo), u(c.script));
        try {
            r->prepare();
            ADD_FAILURE() << c.memo << " / " << c.script;
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.text().contains(u(c.mustSay))) << e.what();
        }
    }
}

// Memos and template scripts nested far deeper than a template needs, and scripts that do not
// end, stop the printing with a message: never a crash, never a window frozen past the budget.
TEST(ReportScriptEvaluator, NestingTooDeepAndRunawayScriptsStopThePrintingWithAMessage)
{
    const int n = 10000;
    struct Case {
        const char* name;
        QString memo;
        QString script;
        const char* mustSay;
        // Only the endless loop runs under a time limit: the others must stop by their own
        // check, not by a short limit that a slow (instrumented, loaded) build reaches first.
        std::int64_t timeLimitMs = 0;
    };
    const QString empty = QStringLiteral("begin\n\nend.");
    const Case cases[] = {
        {"memo parentheses", u("[") + u("(").repeated(n) + u("1") + u(")").repeated(n) + u("]"), empty,
         "Слишком глубокая вложенность"},
        {"memo unary minus", u("[") + u("-").repeated(n) + u("1]"), empty, "Слишком глубокая вложенность"},
        {"script begin", u("x"), u("begin\n") + u("begin ").repeated(n) + u("end; ").repeated(n) + u("\nend."),
         "строка 2"},
        {"script if", u("x"), u("var a: Integer;\nbegin\n") + u("if a = 0 then ").repeated(n) + u("a := 1;\nend."),
         "Слишком глубокая вложенность"},
        {"script recursion", u("x"),
         u("procedure F(N: Integer);\nbegin\n  try F(N + 1); except end;\n  try F(N + 1); except end;\nend;\n"
           "begin\n  F(0);\nend."),
         "Переполнение стека"},
        {"script endless", u("x"), u("var i: Integer;\nbegin\n  while True do try i := i + 1; except end;\nend."),
         "дольше 1 с", 200},
    };
    for (const Case& c : cases) {
        auto r = goodsReport(c.memo, c.script);
        r->setEvaluator(std::make_shared<ReportScriptEvaluator>(kit::script::GlobalUnit::standard(), c.timeLimitMs));
        QElapsedTimer clock;
        clock.start();
        try {
            r->prepare();
            ADD_FAILURE() << c.name;
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.text().contains(u(c.mustSay))) << c.name << ": " << e.text().left(300).toStdString();
        }
        EXPECT_LT(clock.elapsed(), 30000) << c.name;
    }
}

// A template's script of 100 000 levels, of comparisons and of comments: refused with the line
// where its nesting goes too deep, after one reading of the text (its references and its
// comments are read once each, whatever the text holds between them).
TEST(ReportScriptEvaluator, AHundredThousandLevelScriptIsRefusedAtItsDepth)
{
    const int n = 100000;
    const QString head = u("var a: Integer;\nbegin\n");
    struct Case {
        const char* name;
        QString script;
    } cases[] = {
        {"nested while", head + u("while a < 1 do\n").repeated(n) + u("a := 1;\nend.")},
        {"else-if chain", head + u("if a < 0 then a := 0\n") + u("else if a < <Наименование отчета> then a := 1\n").repeated(n) + u(";\nend.")},
        {"else-if chain with comments", head + u("if a < 0 then a := 0\n") + u("else { a } if a<1 then a := 1 // a>\n").repeated(n) + u(";\nend.")},
    };
    for (const Case& c : cases) {
        auto r = goodsReport(u("x"), c.script);
        try {
            r->prepare();
            ADD_FAILURE() << c.name;
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.text().contains(u("Слишком глубокая вложенность"))) << c.name << ": " << e.text().left(300).toStdString();
            const auto line = QRegularExpression(u("строка (\\d+)")).match(e.text());
            ASSERT_TRUE(line.hasMatch()) << c.name;
            EXPECT_LE(line.captured(1).toInt(), 510) << c.name;
        }
    }
}

// Every template the program ships prints on the script engine as it does on the plain one.
TEST(ReportScriptEvaluator, ShippedTemplatesPrintTheSameOnTheScriptEngine)
{
    const QDir dir((testpaths::dataDir() + QStringLiteral("/reports")));
    const QStringList files = dir.entryList({QStringLiteral("*.fr3")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        QStringList texts[2];
        for (int engine = 0; engine < 2; ++engine) {
            Report r;
            r.loadFromFile(dir.filePath(file));
            r.setUnknownVariablesAsName(true);
            r.setNow(QDateTime(QDate(2026, 3, 9), QTime(10, 0)));
            // Every dataset and field the template names, with one row of sevens.
            QMap<QString, QStringList> fields;
            static const QRegularExpression ref(QStringLiteral(R"re(([^<>"\[\]]+?)\s*\.\s*"([^"]+)")re"));
            for (const PageTemplate& page : r.reportTemplate().pages)
                for (const Band& band : page.bands) {
                    if (!band.dataSet.isEmpty()) fields[band.dataSet];
                    for (const ReportObject& o : band.objects) {
                        if (!o.dataSet.isEmpty()) fields[o.dataSet] << o.dataField;
                        for (auto it = ref.globalMatch(o.text + QLatin1Char(' ') + o.expression); it.hasNext();) {
                            const auto m = it.next();
                            QString ds = m.captured(1).trimmed();
                            ds = ds.mid(ds.lastIndexOf(QRegularExpression(QStringLiteral("[<\\[(+*/,]"))) + 1).trimmed();
                            fields[ds] << m.captured(2);
                        }
                    }
                }
            for (auto it = fields.begin(); it != fields.end(); ++it) {
                it->removeDuplicates();
                auto t = std::make_shared<TableSource>(it.key(), *it);
                t->appendRow(QVector<QVariant>(it->size(), 7));
                r.addDataSet(t);
            }
            if (engine == 1) r.setEvaluator(std::make_shared<ReportScriptEvaluator>(kit::script::GlobalUnit::standard()));
            const PreparedReport& p = r.prepare();
            for (int page = 0; page < int(p.pages.size()); ++page) texts[engine] << p.pageText(page);
        }
        EXPECT_EQ(texts[1], texts[0]) << file.toStdString();
    }
}

namespace {

// A list of goods with handlers on its memos and bands; `script` holds the handlers.
std::unique_ptr<Report> handlerReport(const QString& script)
{
    const QString title = fr3::band(QStringLiteral("TfrxReportTitle"), QStringLiteral("Title"), 0, 10, QString(),
                                    fr3::memo(QStringLiteral("Caption"), 0, 0, 190, 10, u("Остатки")));
    const QString data = fr3::band(
        QStringLiteral("TfrxMasterData"), QStringLiteral("Rows"), 20, 10,
        QStringLiteral("DataSet=\"Товары\" OnBeforePrint=\"RowsBeforePrint\" OnAfterData=\"RowsAfterData\""),
        fr3::memo(QStringLiteral("Name"), 0, 0, 100, 10, u("[Товары.\"NAME\"]"), QStringLiteral("OnBeforePrint=\"NameBeforePrint\"")) +
            fr3::memo(QStringLiteral("Qnt"), 100, 0, 40, 10, u("[Товары.\"QNT\"]"),
                      QStringLiteral("OnAfterData=\"QntAfterData\" OnAfterPrint=\"QntAfterPrint\"")));
    const QString summary = fr3::band(QStringLiteral("TfrxReportSummary"), QStringLiteral("Summary"), 40, 10, QString(),
                                      fr3::memo(QStringLiteral("Total"), 0, 0, 190, 10, u("[Printed]")));
    auto r = std::make_unique<Report>();
    r->loadFromXml(fr3::report(title + data + summary, {u("Товары")}, {}, script));
    auto t = std::make_shared<TableSource>(u("Товары"), QStringList{QStringLiteral("NAME"), QStringLiteral("QNT")});
    t->appendRow({u("Аспирин"), 2});
    t->appendRow({u("Бинт"), 0});
    t->appendRow({u("Йод"), 15});
    r->addDataSet(t);
    r->setEvaluator(std::make_shared<ReportScriptEvaluator>(kit::script::GlobalUnit::standard()));
    return r;
}

const PreparedItem* itemWithText(const PreparedPage& page, const QString& text)
{
    for (const PreparedItem& i : page.items)
        if (i.text == text) return &i;
    return nullptr;
}

} // namespace

// Object handlers run at their events with the object's properties at hand: the main block
// changes objects before printing; OnBeforePrint hides or restyles an object or a band per row;
// OnAfterData sees the text with its data and may replace it; OnAfterPrint runs after each one.
TEST(ReportScriptEvaluator, HandlersRunAtTheirEventsWithTheObjectsProperties)
{
    auto r = handlerReport(u(
        "var Printed: Integer;\n"
        "procedure RowsBeforePrint(Sender: TfrxComponent);\n"
        "begin\n  Rows.Visible := <Товары.\"NAME\"> <> 'Бинт';\nend;\n"
        "procedure RowsAfterData(Sender: TfrxComponent);\n"
        "begin\n  if <Товары.\"QNT\"> > 10 then Rows.Height := 20 else Rows.Height := 10;\nend;\n"
        "procedure NameBeforePrint(Sender: TfrxComponent);\n"
        "begin\n  if <Товары.\"QNT\"> > 10 then begin Name.Font.Color := clRed; Name.Font.Style := [fsBold]; end\n"
        "  else begin Name.Font.Color := clBlack; Name.Font.Style := []; end;\nend;\n"
        "procedure QntAfterData(Sender: TfrxComponent);\n"
        "begin\n  TfrxMemoView(Sender).Text := Qnt.Text + ' шт.';\n  if Qnt.Value > 10 then Qnt.Memo.Add('много');\nend;\n"
        "procedure QntAfterPrint(Sender: TfrxComponent);\n"
        "begin\n  Printed := Printed + 1;\nend;\n"
        "begin\n  Printed := 0;\n  Caption.Text := Caption.Text + ' на ' + '09.03.2026';\n  Caption.Left := 50;\nend."));
    const PreparedReport& p = r->prepare();
    ASSERT_EQ(p.pages.size(), 1u);
    const PreparedPage& page = p.pages[0];
    // The main block changed the title's text and place.
    const PreparedItem* caption = itemWithText(page, u("Остатки на 09.03.2026"));
    ASSERT_NE(caption, nullptr);
    EXPECT_NEAR(caption->rect.left(), 10 + 50 / kPixelsPerMm, 1e-6);
    // The band of "Бинт" was hidden: its memos and their OnAfterPrint never ran.
    EXPECT_EQ(itemWithText(page, u("Бинт")), nullptr);
    EXPECT_EQ(p.pageText(0), u("Остатки на 09.03.2026\nАспирин\n2 шт.\nЙод\n15 шт.\nмного\n2"));
    const PreparedItem* aspirin = itemWithText(page, u("Аспирин"));
    const PreparedItem* iod = itemWithText(page, u("Йод"));
    ASSERT_TRUE(aspirin && iod);
    EXPECT_EQ(aspirin->font.color, QColor(Qt::black));
    EXPECT_FALSE(aspirin->font.bold);
    EXPECT_EQ(iod->font.color, QColor(Qt::red));
    EXPECT_TRUE(iod->font.bold);
    // Rows.Height of the first row was 10 mm worth of pixels... the handler set it in pixels:
    // the row after "Йод" (the summary) starts 20 pixels further down.
    const PreparedItem* total = itemWithText(page, u("2"));
    ASSERT_NE(total, nullptr);
    EXPECT_NEAR(total->rect.top() - iod->rect.top(), 20 / kPixelsPerMm, 1e-6);
    // The loaded template is untouched: it prepares again the same way.
    EXPECT_EQ(r->prepare().pageText(0), p.pageText(0));
    EXPECT_EQ(r->reportTemplate().pages[0].bands[0].objects[0].text, u("Остатки"));
}

TEST(ReportScriptEvaluator, HandlerErrorsNameTheHandlerAndTheObject)
{
    auto r = handlerReport(u("procedure NameBeforePrint(Sender: TfrxComponent);\nvar i: Integer;\n"
                             "begin\n  i := 0;\n  Name.Left := 1 div i;\nend;\n\nbegin\nend."));
    try {
        r->prepare();
        ADD_FAILURE() << "no error";
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.text().contains(u("NameBeforePrint"))) << e.what();
        EXPECT_TRUE(e.text().contains(u("Name"))) << e.what();
        EXPECT_TRUE(e.text().contains(u("Деление на ноль"))) << e.what();
    }
}

