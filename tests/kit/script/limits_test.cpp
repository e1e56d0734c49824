// The limits that keep a script from taking the program down with it: text nested too deep does
// not compile (a compile error naming the line, never a crash of the parser), runaway recursion
// stops with "Переполнение стека" whatever handlers the script has, and a run stops when its
// time is up.
#include "kit/script/script.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace kit::script;

namespace {

QString repeated(const char* piece, int times)
{
    return QString::fromUtf8(piece).repeated(times);
}

// A program whose main block holds `expression` (assigned to a variable).
QString assigning(const QString& expression)
{
    return QStringLiteral("var a, x: Variant;\nbegin\n  a := 1;\n  x := ") + expression + QStringLiteral(";\nend.");
}

struct Nested {
    const char* name;
    QString text;
};

// Text nested 10 000 deep (about 20 KB) in each way the language nests.
std::vector<Nested> deeplyNested()
{
    const int n = 10000;
    return {
        {"parentheses", assigning(repeated("(", n) + QStringLiteral("1") + repeated(")", n))},
        {"unary minus", assigning(repeated("-", n) + QStringLiteral("1"))},
        {"not", assigning(repeated("not ", n) + QStringLiteral("True"))},
        {"call arguments", assigning(repeated("Abs(", n) + QStringLiteral("1") + repeated(")", n))},
        {"set brackets", assigning(repeated("[", n) + QStringLiteral("1") + repeated("]", n))},
        {"begin", QStringLiteral("begin\n") + repeated("begin ", n) + repeated("end; ", n) + QStringLiteral("\nend.")},
        {"if", QStringLiteral("var a: Integer;\nbegin\n") + repeated("if a = 0 then ", n) + QStringLiteral("a := 1;\nend.")},
        {"while", QStringLiteral("var a: Integer;\nbegin\n") + repeated("while a > 0 do ", n) + QStringLiteral("a := 1;\nend.")},
        {"try", QStringLiteral("begin\n") + repeated("try ", n) + repeated("finally end; ", n) + QStringLiteral("\nend.")},
        {"array types", QStringLiteral("var a: ") + repeated("array of ", n) + QStringLiteral("Integer;\nbegin\nend.")},
    };
}

} // namespace

TEST(ScriptLimits, TextNestedTooDeepIsACompileErrorWithItsLine)
{
    for (const Nested& c : deeplyNested()) {
        Script s;
        ASSERT_FALSE(s.compile(c.text)) << c.name;
        EXPECT_TRUE(s.errorMessage().startsWith(QStringLiteral("Слишком глубокая вложенность"))) << c.name << ": "
                                                                                               << s.errorMessage().toStdString();
        EXPECT_GT(s.error().line, 0) << c.name;
        // The same text as an expression (a report memo) is refused the same way.
        if (c.text.startsWith(QStringLiteral("var a, x"))) {
            const QString expression = c.text.section(QStringLiteral("x := "), 1).section(QLatin1Char(';'), 0, 0);
            Script e;
            e.compile(QStringLiteral("begin end."));
            try {
                e.evaluate(expression);
                ADD_FAILURE() << c.name;
            } catch (const CompileError& err) {
                EXPECT_TRUE(err.message.startsWith(QStringLiteral("Слишком глубокая вложенность"))) << c.name;
            }
        }
    }
    // Nesting a person writes compiles and runs as before.
    Script fine;
    ASSERT_TRUE(fine.compile(assigning(repeated("(", 200) + QStringLiteral("a + 1") + repeated(")", 200))))
        << fine.errorMessage().toStdString();
    EXPECT_NO_THROW(fine.run());
}

// 100 000 levels of each construct that nests, one level a line: refused with the line where the
// nesting passes the limit, so the parser stops there instead of reading the rest.
TEST(ScriptLimits, AHundredThousandLevelsAreRefusedWhereTheNestingGoesTooDeep)
{
    const int n = 100000;
    const QString head = QStringLiteral("var a: Integer; b: array of Integer;\nbegin\n");   // two lines
    struct Case {
        const char* name;
        QString text;
    } cases[] = {
        {"while", head + repeated("while a < 1 do\n", n) + QStringLiteral("a := 1;\nend.")},
        {"else-if chain",
         head + QStringLiteral("if a < 0 then a := 0\n") + repeated("else if a < 1 then a := 1\n", n) + QStringLiteral(";\nend.")},
        {"if", head + repeated("if a < 1 then\n", n) + QStringLiteral("a := 1;\nend.")},
        {"for", head + repeated("for a := 1 to 2 do\n", n) + QStringLiteral("a := 1;\nend.")},
        {"repeat", head + repeated("repeat\n", n) + repeated("until True;\n", n) + QStringLiteral("end.")},
        {"case", head + repeated("case a of 1:\n", n) + repeated("end;\n", n) + QStringLiteral("end.")},
        {"begin", head + repeated("begin\n", n) + repeated("end;\n", n) + QStringLiteral("end.")},
        {"try", head + repeated("try\n", n) + repeated("finally end;\n", n) + QStringLiteral("end.")},
        {"parentheses", head + QStringLiteral("a := ") + repeated("(\n", n) + QStringLiteral("1") + repeated(")", n) + QStringLiteral(";\nend.")},
        {"unary minus", head + QStringLiteral("a := ") + repeated("-\n", n) + QStringLiteral("1;\nend.")},
        {"not", head + QStringLiteral("a := Ord(") + repeated("not\n", n) + QStringLiteral("True);\nend.")},
        {"array index", head + QStringLiteral("a := ") + repeated("b[\n", n) + QStringLiteral("0") + repeated("]", n) + QStringLiteral(";\nend.")},
        {"call arguments", head + QStringLiteral("a := ") + repeated("Abs(\n", n) + QStringLiteral("1") + repeated(")", n) + QStringLiteral(";\nend.")},
    };
    for (const Case& c : cases) {
        Script s;
        ASSERT_FALSE(s.compile(c.text)) << c.name;
        EXPECT_TRUE(s.errorMessage().startsWith(QStringLiteral("Слишком глубокая вложенность"))) << c.name << ": "
                                                                                               << s.errorMessage().toStdString();
        // The first line past the limit, give or take the few levels a line's first token adds.
        EXPECT_GT(s.error().line, MaxNesting / 3) << c.name;
        EXPECT_LE(s.error().line, MaxNesting + 3) << c.name;
    }
}

TEST(ScriptLimits, TheErrorNamesTheLineWhereTheNestingGoesTooDeep)
{
    Script s;
    const QString text = QStringLiteral("var x: Integer;\nbegin\n  x := 1;\n  x := ") + repeated("(", 600) +
                         QStringLiteral("1") + repeated(")", 600) + QStringLiteral(";\nend.");
    ASSERT_FALSE(s.compile(text));
    EXPECT_EQ(s.error().line, 4);
}

TEST(ScriptLimits, RunawayRecursionStopsWithStackOverflowThatNoHandlerCatches)
{
    struct Case {
        const char* name;
        const char* program;
    };
    const Case cases[] = {
        {"plain", "procedure F(N: Integer); begin F(N + 1); end;\nbegin F(0); end."},
        {"caught at every level",
         "var Caught: Integer;\nprocedure F(N: Integer); begin try F(N + 1); except Caught := Caught + 1; end; end;\n"
         "begin F(0); end."},
        // Two calls per level under try/except: without a stop that no handler catches this runs
        // for 2^2000 calls.
        {"exponential under try/except",
         "procedure F(N: Integer);\nbegin\n  try F(N + 1); except end;\n  try F(N + 1); except end;\nend;\n"
         "begin F(0); end."},
        {"through finally", "procedure F(N: Integer); begin try F(N + 1); finally end; end;\nbegin F(0); end."},
        {"mutual", "procedure G(N: Integer); forward;\nprocedure F(N: Integer); begin G(N); end;\n"
                   "procedure G(N: Integer); begin F(N + 1); end;\nbegin F(0); end."},
    };
    for (const Case& c : cases) {
        Script s;
        ASSERT_TRUE(s.compile(QString::fromUtf8(c.program))) << c.name << ": " << s.errorMessage().toStdString();
        QElapsedTimer clock;
        clock.start();
        try {
            s.run();
            ADD_FAILURE() << c.name;
        } catch (const RunError& e) {
            EXPECT_EQ(e.message(), stackOverflowText()) << c.name;
            EXPECT_TRUE(e.aborted()) << c.name;
        }
        // A generous bound only to tell "stopped" from "ran until the step budget".
        EXPECT_LT(clock.elapsed(), 20000) << c.name;
        // The script object stays usable.
        ASSERT_TRUE(s.compile(QStringLiteral("var x: Integer; begin x := 1; end.")));
        EXPECT_NO_THROW(s.run());
    }
}

TEST(ScriptLimits, ExpressionTooLongForTheStackStopsInsteadOfCrashing)
{
    // Not nested, but a chain of 200 000 terms is a tree as deep as it is long.
    Script s;
    ASSERT_TRUE(s.compile(assigning(QStringLiteral("a") + repeated(" + a", 200000)))) << s.errorMessage().toStdString();
    try {
        s.run();
        SUCCEED();   // a large stack may hold it
    } catch (const RunError& e) {
        EXPECT_EQ(e.message(), stackOverflowText());
    }
}

TEST(ScriptLimits, RecursionAPersonWritesStillRuns)
{
    Script s;
    ASSERT_TRUE(s.compile(QStringLiteral("var R: Integer;\nfunction F(N: Integer): Integer; begin if N = 0 then Result := 0 "
                                         "else Result := F(N - 1) + 1; end;\nbegin R := F(300); end.")));
    EXPECT_NO_THROW(s.run());
    EXPECT_EQ(s.callRoutineValue(QStringLiteral("F"), {Value(500)}).toInt(), 500);
}

TEST(ScriptLimits, ARunStopsWhenItsTimeIsUpAndHandlersCannotKeepItGoing)
{
    struct Case {
        const char* name;
        const char* program;
    };
    const Case cases[] = {
        {"endless loop", "begin while True do ; end."},
        {"loop under try/except", "var i: Integer;\nbegin\n  while True do\n    try i := i + 1; except end;\nend."},
        {"exception in a loop", "var i: Integer;\nbegin\n  while True do\n    try raise Exception.Create('x'); except end;\nend."},
    };
    for (const Case& c : cases) {
        Script s;
        s.environment().timeLimitMs = 300;
        ASSERT_TRUE(s.compile(QString::fromUtf8(c.program))) << c.name;
        try {
            s.run();
            ADD_FAILURE() << c.name;
        } catch (const RunError& e) {
            EXPECT_EQ(e.message(), timeLimitText(300)) << c.name;
            EXPECT_TRUE(e.aborted());
        }
    }
    EXPECT_EQ(timeLimitText(5000), QStringLiteral("Выполнение сценария прервано: сценарий выполняется дольше 5 с"));
}

TEST(ScriptLimits, AScriptRunFromAHostCallSharesTheOuterRunsTime)
{
    // The host calls back into the script (as a report does for its expressions): the inner run
    // gets no fresh allowance, and its stop stops the outer run too, whatever its handlers.
    GlobalUnit unit(&GlobalUnit::standard());
    Script* self = nullptr;
    unit.addFunction(QStringLiteral("procedure Again"), [&self](Args&) {
        self->callRoutine(QStringLiteral("Spin"));
        return Value();
    });
    Script s(&unit);
    self = &s;
    s.environment().timeLimitMs = 300;
    ASSERT_TRUE(s.compile(QStringLiteral("procedure Spin; begin while True do ; end;\n"
                                         "begin\n  try Again; except end;\n  while True do ;\nend.")));
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(s.run(), RunError);
    EXPECT_LT(clock.elapsed(), 20000);
}
