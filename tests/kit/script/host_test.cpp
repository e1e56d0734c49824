// The host API: live variables, routines called by name, the step budget, expressions.
#include "kit/script/script.h"

#include <gtest/gtest.h>

using namespace kit::script;

namespace {

// The host supplies a callback instead of a value, so a change on the C++ side reaches the script
// without compiling or running it again.
TEST(ScriptHost, HandlerVariablesAreReadLiveAndRoutinesAreCalledByName)
{
    GlobalUnit unit(&GlobalUnit::standard());
    double price = 10;
    int reads = 0;
    // The lambda captures price and reads by reference, so both must outlive the last call into
    // the script.
    unit.addVariable(QStringLiteral("PRICE_DISTR"), QStringLiteral("Double"), [&] {
        ++reads;
        return Value(price);
    });
    Script s(&unit);
    ASSERT_TRUE(s.compile(QStringLiteral(
        "function CalcRoznPrice: Double; begin Result := PRICE_DISTR * 1.25; end;\n"
        "procedure Nothing(X: Integer); begin end;\nbegin end.")))
        << s.errorMessage().toStdString();
    s.run();
    // 10 * 1.25 comes back as text with a decimal comma.
    EXPECT_EQ(s.callRoutine(QStringLiteral("CalcRoznPrice")), QStringLiteral("12,5"));
    price = 20;
    // Neither the new price nor the lower-case name needs another compile: 20 * 1.25 gives 25,
    // without a fraction.
    EXPECT_EQ(s.callRoutine(QStringLiteral("calcroznprice")), QStringLiteral("25"));
    // One read for each of the two calls. Compiling and running the empty main block did not
    // invoke the callback.
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(s.hasRoutine(QStringLiteral("Nothing")));
    EXPECT_FALSE(s.hasRoutine(QStringLiteral("Missing")));
    // An unknown routine and a procedure without a result both give an empty string, so only
    // hasRoutine tells them apart.
    EXPECT_EQ(s.callRoutine(QStringLiteral("Missing"), {Value(1)}), QString());
    EXPECT_EQ(s.callRoutine(QStringLiteral("Nothing"), {Value(1)}), QString());
}

TEST(ScriptHost, ReadOnlyHostVariableCannotBeAssigned)
{
    GlobalUnit unit(&GlobalUnit::standard());
    // Registered with a reader alone, which makes the assignment a compile error rather than a
    // failure during the run.
    unit.addVariable(QStringLiteral("UserID"), QStringLiteral("Integer"), [] { return Value(5); });
    Script s(&unit);
    EXPECT_FALSE(s.compile(QStringLiteral("begin UserID := 1; end.")));
}

TEST(ScriptHost, EndlessLoopStopsWithTheBudgetMessageAndTheNextRunWorks)
{
    Script s;
    // The limit belongs to the environment of this Script and stays in force through the later
    // compiles below.
    s.environment().stepLimit = 100000;
    ASSERT_TRUE(s.compile(QStringLiteral("var i: Integer;\nbegin\n  while True do ;\nend.")));
    try {
        s.run();
        FAIL() << "the loop was not stopped";
    } catch (const RunError& e) {
        // aborted() marks a stop imposed on the script, as opposed to an error its own handlers
        // may catch.
        EXPECT_TRUE(e.aborted());
        EXPECT_EQ(e.message(), QStringLiteral("Выполнение сценария прервано"));
        EXPECT_EQ(e.line(), 3);
    }
    // try-except does not swallow the stop.
    ASSERT_TRUE(s.compile(QStringLiteral("begin try while True do ; except end; end.")));
    EXPECT_THROW(s.run(), RunError);
    ASSERT_TRUE(s.compile(QStringLiteral("var i: Integer; begin for i := 1 to 10 do ; end.")));
    // Ten rounds pass although two earlier runs used up their budgets, so steps are counted anew
    // for each run.
    EXPECT_NO_THROW(s.run());
}

TEST(ScriptHost, HostMayStopTheRun)
{
    Script s;
    int asked = 0;
    // Answers true on the third question. The count checked at the end also shows that the host is
    // not asked again once it has said stop.
    s.environment().shouldStop = [&] { return ++asked >= 3; };
    ASSERT_TRUE(s.compile(QStringLiteral("var i: Integer; begin repeat Inc(i) until False; end.")));
    EXPECT_THROW(s.run(), RunError);
    EXPECT_EQ(asked, 3);
}

TEST(ScriptHost, ExpressionsUseScriptRoutinesHostNamesAndTheResolver)
{
    Script s;
    ASSERT_TRUE(s.compile(QStringLiteral("const Rate = 3; var Total: Integer; function Twice(X: Integer): Integer; "
                                         "begin Result := X * 2; end; begin Total := 5; end.")));
    // Needed before evaluating: Total gets its 5 only when the main block runs, and 5 * 3 makes
    // the 15 below.
    s.run();
    // The script's globals and constants are seen by the expressions, with the values the run left.
    EXPECT_EQ(s.evaluate(QStringLiteral("Total * Rate")).toInt(), 15);
    const auto resolver = [](const QString& name) -> std::optional<Value> {
        if (name.compare(QStringLiteral("Qnt"), Qt::CaseInsensitive) == 0)
            return Value(21);
        // An empty optional means the name is not known here either, and the evaluation then
        // fails.
        return std::nullopt;
    };
    EXPECT_EQ(s.evaluate(QStringLiteral("Twice(Qnt)"), resolver).toInt(), 42);
    EXPECT_EQ(s.evaluate(QStringLiteral("FormatFloat('0.00', Qnt / 2)"), resolver).toString(), QStringLiteral("10,50"));
    // The same unknown name fails differently: with a resolver it is known only at evaluation,
    // hence RunError; without one it is a CompileError. Callers that pass a resolver must expect
    // the former.
    EXPECT_THROW(s.evaluate(QStringLiteral("Unknown + 1"), resolver), RunError);
    EXPECT_THROW(s.evaluate(QStringLiteral("Unknown + 1")), CompileError);
}

TEST(ScriptHost, ClassesRegisteredByTheHostWithDefaultProperty)
{
    struct Bag : Object {
        using Object::Object;
        QStringList items;
    };
    GlobalUnit unit(&GlobalUnit::standard());
    ClassInfo& bag = unit.addClass(QStringLiteral("TBag"), QStringLiteral("TComponent"));
    // Must create a Bag, because the method and property handlers below cast Object to Bag without
    // checking.
    bag.setConstructor([](const ClassInfo& c, Args&) { return std::make_shared<Bag>(&c); });
    bag.addMethod(QStringLiteral("procedure Put(S: String)"), [](Object& o, Args& a) {
        static_cast<Bag&>(o).items << a.str(0);
        return Value();
    });
    // The arguments after the reader declare one index and the default flag, which lets the script
    // write B[0] for B.Items[0]. QStringList::value returns an empty string for an index out of
    // range.
    bag.addProperty(QStringLiteral("Items"), Type::String,
                    [](Object& o, Args& a) { return Value(static_cast<Bag&>(o).items.value(static_cast<int>(a.integer(0)))); },
                    {}, 1, true);
    unit.addConstant(QStringLiteral("bfString"), Value(4));
    Script s(&unit);
    ASSERT_TRUE(s.compile(QStringLiteral(
        "function Go: String; var B: TBag; begin B := TBag.Create(nil); B.Put('x' + IntToStr(bfString)); Result := B[0]; B.Free; end; begin end.")))
        << s.errorMessage().toStdString();
    // The text is copied into Result before B is freed, so it survives the object.
    EXPECT_EQ(s.callRoutine(QStringLiteral("Go")), QStringLiteral("x4"));
    Script bad(&unit);
    EXPECT_FALSE(bad.compile(QStringLiteral("var B: TBag; begin B.Missing; end.")));
}

} // namespace
