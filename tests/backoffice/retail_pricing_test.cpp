// Retail pricing of invoice lines: markups by category, the cap, the rounding steps, the
// pricing script and its failures. Every case is exact to the kopeck.
#include "test_paths.h"
#include "backoffice/PricingScript.h"
#include "backoffice/RetailPricing.h"
#include "kit/ui/prompt.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using backoffice::PricingMarkups;
using backoffice::PricingScript;
using kit::Decimal;
using kit::fb::MemTable;
using kit::fb::Value;

namespace {

// The text has to be a valid decimal literal with a point, since the parse result is dereferenced
// without a check.
Decimal d(const char* text)
{
    return *Decimal::tryParse(QString::fromLatin1(text));
}

// The markups of the tests: vital 25, VAT 0 20, VAT 10 35, VAT 18 30.
PricingMarkups markups(int roundIndex = backoffice::RoundKopeck)
{
    // The recalc switches keep their defaults, with which every category used here is priced; a
    // test that wants one category off clears its switch on the returned copy.
    PricingMarkups m;
    m.vital = Decimal::fromInt(25);
    m.nds0 = Decimal::fromInt(20);
    m.nds10 = Decimal::fromInt(35);
    m.nds18 = Decimal::fromInt(30);
    m.roundIndex = roundIndex;
    return m;
}

// One invoice line as the cases write it. Initialisation is positional, so a case that sets name
// has to give reestr too; the defaults let the others stop after max. A max of "0" stands for no
// known maximum.
struct Line {
    bool vital;
    int nds;
    const char* distr;
    const char* max;
    const char* reestr = "0";
    QString name = QStringLiteral("Препарат");
};

// Builds a one-row invoice table with the columns that pricing reads and writes. The decimal
// columns have two places, so stored prices read back as "135.00".
MemTable table(const Line& l)
{
    MemTable t;
    t.addField(QStringLiteral("ID"), Value::Type::Int);
    t.addField(QStringLiteral("TRADE_NAME"), Value::Type::String);
    t.addField(QStringLiteral("GNVLS"), Value::Type::Int);
    t.addField(QStringLiteral("NDS"), Value::Type::Int);
    t.addField(QStringLiteral("PRICE_DISTR"), Value::Type::Decimal, 2);
    t.addField(QStringLiteral("PRICE_MAX"), Value::Type::Decimal, 2);
    t.addField(QStringLiteral("PRICE_REESTR"), Value::Type::Decimal, 2);
    t.addField(QStringLiteral("PRICE_ROZN"), Value::Type::Decimal, 2);
    t.addField(QStringLiteral("RATE"), Value::Type::Int);
    t.addField(QStringLiteral("NACENKA"), Value::Type::Decimal, 2);
    const int r = t.appendRow();
    t.setValue(r, QStringLiteral("ID"), 1);
    t.setValue(r, QStringLiteral("TRADE_NAME"), l.name);
    t.setValue(r, QStringLiteral("GNVLS"), l.vital ? 1 : 0);
    t.setValue(r, QStringLiteral("NDS"), l.nds);
    t.setValue(r, QStringLiteral("PRICE_DISTR"), d(l.distr));
    t.setValue(r, QStringLiteral("PRICE_MAX"), d(l.max));
    t.setValue(r, QStringLiteral("PRICE_REESTR"), d(l.reestr));
    // PRICE_ROZN and RATE start at 0, so a later value shows that pricing wrote it, and a 0 that
    // the line was left alone.
    t.setValue(r, QStringLiteral("PRICE_ROZN"), d("0"));
    t.setValue(r, QStringLiteral("RATE"), 0);
    return t;
}

Decimal rozn(const MemTable& t)
{
    return t.value(0, QStringLiteral("PRICE_ROZN")).asDecimal();
}

// Ties a script to a table, a current row and a set of markups that a test can change afterwards.
// The environment holds this and a pointer to lines, so a fixture has to stay where it was
// constructed: moving it would leave both pointing at the old object.
struct ScriptFixture {
    MemTable lines;
    int row = 0;
    PricingMarkups live = markups();
    // Declared last, so it is destroyed first, while the table and the markups it refers to still
    // exist.
    std::unique_ptr<PricingScript> script;

    explicit ScriptFixture(MemTable t) : lines(std::move(t))
    {
        PricingScript::Environment env;
        // Reads live at each call instead of capturing a copy; the test that changes nds10 after
        // loading the script depends on this.
        env.markups = [this] { return live; };
        env.lines = &lines;
        env.currentRow = [this] { return row; };
        env.aptName = QStringLiteral("Аптека");
        script = std::make_unique<PricingScript>(env);
    }
};

// A file that can't be opened is recorded as a failure and gives empty text. EXPECT is used
// because ASSERT returns without a value and so can't stand in a function that returns a string.
QString testData(const QString& name)
{
    QFile f((testpaths::dataDir() + QStringLiteral("/")) + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return QString::fromUtf8(f.readAll());
}

}  // namespace

TEST(RetailPricing, MarkupsCapAndStepsGiveExactPrices)
{
    // The step cuts the marked-up price down, and NACENKA is then the percentage of the final
    // price, not the configured markup: 33.33 * 1.35 = 44.9955, cut to 44.90, and 11.57 / 33.33
    // gives 34.71. A cap works the same way: 120.00 on 100.00 shows 20.00, and a maximum below the
    // purchase price gives a negative value. VAT 20 takes the VAT 10 markup. Prices such as 4.35,
    // 19.99 and 0.57 would lose a kopeck if they were cut in binary floating point.
    struct Case {
        Line line;
        int step;
        const char* rozn;
        const char* nacenka;
    } cases[] = {
        {{false, 10, "100.00", "200.00"}, backoffice::RoundTenKopecks, "135.00", "35.00"},
        {{false, 10, "100.00", "120.00"}, backoffice::RoundTenKopecks, "120.00", "20.00"},
        // PRICE_MAX 0 is no known maximum (distributors send it for every good outside the
        // registry): the markup stands uncapped, never a retail price of 0.
        {{false, 10, "100.00", "0"}, backoffice::RoundTenKopecks, "135.00", "35.00"},
        {{false, 10, "33.33", "0"}, backoffice::RoundTenKopecks, "44.90", "34.71"},
        {{true, 10, "80.00", "0"}, backoffice::RoundKopeck, "100.00", "25.00"},
        {{false, 0, "10.00", "100"}, backoffice::RoundKopeck, "12.00", "20.00"},
        {{false, 18, "10.00", "100"}, backoffice::RoundKopeck, "13.00", "30.00"},
        {{false, 20, "10.00", "100"}, backoffice::RoundKopeck, "13.50", "35.00"},
        {{true, 10, "3.48", "10.00"}, backoffice::RoundKopeck, "4.35", "25.00"},
        {{true, 10, "80.00", "100.00"}, backoffice::RoundKopeck, "100.00", "25.00"},
        {{false, 10, "100.00", "19.99"}, backoffice::RoundKopeck, "19.99", "-80.01"},
        {{false, 10, "100.00", "0.57"}, backoffice::RoundKopeck, "0.57", "-99.43"},
    };
    for (const Case& c : cases) {
        // Pricing writes into the table, so each case needs a fresh one.
        MemTable t = table(c.line);
        QString warnings;
        // With a null script the markups alone decide the price.
        const auto r = backoffice::PriceInvoiceLine(t, 0, markups(c.step), nullptr, 0, warnings);
        SCOPED_TRACE(std::string(c.line.distr) + " / " + c.line.max + " nds " + std::to_string(c.line.nds));
        EXPECT_TRUE(r.priced);
        EXPECT_EQ(rozn(t).toString(), QString::fromLatin1(c.rozn));
        EXPECT_EQ(t.value(0, QStringLiteral("RATE")).asInt(), 1);
        EXPECT_EQ(t.value(0, QStringLiteral("NACENKA")).asDecimal().toString(), QString::fromLatin1(c.nacenka));
        EXPECT_TRUE(warnings.isEmpty());
    }
}

TEST(RetailPricing, RoundingCutsDownToTheStep)
{
    // Nothing is rounded to nearest: 12.87 at half a rouble gives 12.50, not 13.00, and 137.99 at
    // ten roubles gives 130.00. The index -1 is none of the named steps and still has to return
    // the price unchanged.
    struct Case {
        const char* price;
        int step;
        const char* result;
    } cases[] = {
        {"12.37", backoffice::RoundHalfRouble, "12.00"}, {"12.87", backoffice::RoundHalfRouble, "12.50"},
        {"12.37", backoffice::RoundTenKopecks, "12.30"}, {"137.99", backoffice::RoundRouble, "137.00"},
        {"137.99", backoffice::RoundTenRoubles, "130.00"}, {"19.99", backoffice::RoundKopeck, "19.99"},
        {"19.999", backoffice::RoundKopeck, "19.99"},  {"4.35", -1, "4.35"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(backoffice::RoundRetailPrice(d(c.price), c.step).toString(), QString::fromLatin1(c.result))
            << c.price << " step " << c.step;
}

TEST(RetailPricing, ASwitchedOffCategoryKeepsItsLinesAndVitalDrugsOutsideVatTenAreNamed)
{
    // VAT 20 follows the VAT 10 switch.
    PricingMarkups m = markups();
    // The line has VAT 20, so leaving it unpriced shows that recalc10 governs that rate as well.
    m.recalc10 = false;
    MemTable t = table({false, 20, "10.00", "100"});
    QString warnings;
    EXPECT_FALSE(backoffice::PriceInvoiceLine(t, 0, m, nullptr, 0, warnings).priced);
    EXPECT_EQ(rozn(t), Decimal());

    // A vital drug with VAT 18 is named even when its switch is up and it stays unchanged.
    m = markups();
    m.recalcVital = false;
    // The same warnings string is passed again, so the exact match below also proves that the
    // first, switched-off line added nothing to it.
    MemTable v = table({true, 18, "10.00", "100", "0", QStringLiteral("Корвалол")});
    const auto r = backoffice::PriceInvoiceLine(v, 0, m, nullptr, 0, warnings);
    EXPECT_FALSE(r.priced);
    EXPECT_TRUE(r.warned);
    EXPECT_EQ(rozn(v), Decimal());
    // A name is added with a line break in front of it. The full message relies on that: its own
    // break plus this one make the blank line before the names.
    EXPECT_EQ(warnings, QStringLiteral("\nКорвалол"));
    EXPECT_EQ(backoffice::PricingWarningText(warnings),
              backoffice::pricing_msg::Warning + QStringLiteral("\n\nКорвалол\nПересчитайте цену вручную."));
}

TEST(RetailPricing, BandScriptPricesByBandAndCapsVitalDrugsAtTheRegistryPrice)
{
    kit::ui::ScriptedPrompt prompts;
    // The first three prices are markups of 30, 25 and 15 percent on 40.00, 400.00 and 600.00. The
    // vital line starts with PRICE_MAX 0 and a registry price of 100.00; the script run has to
    // fill PRICE_MAX with 141.00, and the retail price ends at that same value. Hence max here is
    // the expected column after pricing, not the input.
    struct Case {
        Line line;
        const char* max;
        const char* rozn;
    } cases[] = {
        {{false, 10, "40.00", "1000.00"}, "1000.00", "52.00"},
        {{false, 10, "400.00", "1000.00"}, "1000.00", "500.00"},
        {{false, 10, "600.00", "1000.00"}, "1000.00", "690.00"},
        {{true, 10, "150.00", "0", "100.00"}, "141.00", "141.00"},
    };
    for (const Case& c : cases) {
        ScriptFixture f(table(c.line));
        f.script->SetText(testData(QStringLiteral("pricing/band_pricing.pas")));
        ASSERT_TRUE(f.script->hasText());
        QString warnings;
        backoffice::PriceInvoiceLine(f.lines, 0, f.live, f.script.get(), 25, warnings);
        EXPECT_EQ(f.lines.value(0, QStringLiteral("PRICE_MAX")).asDecimal().toString(), QString::fromLatin1(c.max));
        EXPECT_EQ(rozn(f.lines).toString(), QString::fromLatin1(c.rozn)) << c.line.distr;
    }
    // The prompt outlives all the cases, so one check covers any message shown while loading or
    // pricing.
    EXPECT_TRUE(prompts.log().isEmpty());
}

TEST(RetailPricing, ScriptFailuresFallBackAsTheUserExpects)
{
    // CalcRoznPrice raising, giving no number, or missing: the line takes PRICE_MAX.
    const QString bodies[] = {
        QStringLiteral("function CalcRoznPrice(N: Extended): String; begin Result := IntToStr(StrToInt('x')); end; begin end."),
        QStringLiteral("function CalcRoznPrice(N: Extended): String; begin Result := 'abc'; end; begin end."),
        QStringLiteral("function Other: String; begin Result := '1'; end; begin end."),
        // A ChangePRICE_DISTR that gives no number leaves PRICE_MAX.
        QStringLiteral("function ChangePRICE_DISTR(F: String): String; begin Result := 'нет'; end;\n"
                       "function CalcRoznPrice(N: Extended): String; begin Result := ''; end; begin end."),
    };
    for (const QString& body : bodies) {
        kit::ui::ScriptedPrompt prompts;
        // The maximum is far from the markup price, 10.00 * 1.35 = 13.50, so 77.70 can only come
        // from the fallback to PRICE_MAX.
        ScriptFixture f(table({false, 10, "10.00", "77.70"}));
        f.script->SetText(body);
        // Every body compiles; the failure under test happens when pricing calls the script, not
        // when the text is set.
        ASSERT_TRUE(f.script->hasText()) << body.toStdString();
        QString warnings;
        backoffice::PriceInvoiceLine(f.lines, 0, f.live, f.script.get(), 0, warnings);
        EXPECT_EQ(rozn(f.lines).toString(), QStringLiteral("77.70")) << body.toStdString();
        EXPECT_EQ(f.lines.value(0, QStringLiteral("PRICE_MAX")).asDecimal().toString(), QStringLiteral("77.70"));
        // Failures while running stay silent, unlike a compile error, which is shown when the text
        // is set.
        EXPECT_TRUE(prompts.log().isEmpty());
    }
    // The same failures on a line with no known maximum price it by its category's markup
    // (VAT 10: 35 %), not at 0.
    for (const QString& body : bodies) {
        kit::ui::ScriptedPrompt prompts;
        ScriptFixture f(table({false, 10, "10.00", "0"}));
        f.script->SetText(body);
        QString warnings;
        EXPECT_TRUE(backoffice::PriceInvoiceLine(f.lines, 0, f.live, f.script.get(), 0, warnings).priced);
        EXPECT_EQ(rozn(f.lines).toString(), QStringLiteral("13.50")) << body.toStdString();
    }
}

TEST(RetailPricing, ACompileErrorIsShownWithItsPositionAndTheMarkupsPrice)
{
    kit::ui::ScriptedPrompt prompts(true);
    ScriptFixture f(table({false, 10, "100.00", "200.00"}));
    // The assignment has no expression, so the text doesn't compile and the script is left without
    // text.
    f.script->SetText(QStringLiteral("function CalcRoznPrice(N: Extended): String;\nbegin Result := ; end;\nbegin end."));
    EXPECT_FALSE(f.script->hasText());
    // ASSERT, because the checks below index the first log entry.
    ASSERT_EQ(prompts.log().size(), 1);
    EXPECT_EQ(prompts.log()[0].icon, kit::ui::Icon::Error);
    EXPECT_TRUE(prompts.log()[0].text.startsWith(backoffice::pricing_msg::ScriptError + QLatin1Char('\n')));
    // The message has to end with line and column in brackets, in a form such as (2:17).
    EXPECT_TRUE(prompts.log()[0].text.contains(QRegularExpression(QStringLiteral(R"(\(\d+:\d+\)$)"))))
        << prompts.log()[0].text.toStdString();
    QString warnings;
    // The script pointer is not null but holds no text, so the line is priced as if there were no
    // script: 100.00 * 1.35 = 135.00, and not the PRICE_MAX of 200.00 that a failing call would
    // give.
    backoffice::PriceInvoiceLine(f.lines, 0, f.live, f.script.get(), 0, warnings);
    EXPECT_EQ(rozn(f.lines).toString(), QStringLiteral("135.00"));
}

TEST(RetailPricing, TheScriptFileIsABaseNameInsideScriptsElseItIsMissing)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Scripts"));
    QFile f(QDir(dir.path()).filePath(QStringLiteral("Scripts/calc.pas")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("function CalcRoznPrice(N: Extended): String; begin Result := '42'; end; begin end.");
    f.close();
    // This file really exists one level above Scripts, so refusing "../outside.pas" proves that
    // the name itself is rejected, not just that nothing was found.
    QFile outside(QDir(dir.path()).filePath(QStringLiteral("outside.pas")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("begin end.");
    outside.close();

    // One fixture serves all the loads: after calc.pas has loaded, a refused name must also drop
    // the text already held, or hasText would stay true.
    ScriptFixture fx(table({false, 10, "10.00", "100"}));
    {
        kit::ui::ScriptedPrompt prompts(true);
        fx.script->Load(dir.path(), QStringLiteral("calc.pas"));
        EXPECT_TRUE(fx.script->hasText());
        EXPECT_TRUE(prompts.log().isEmpty());
    }
    // A null name, an unknown name and names with either kind of slash all end in the same
    // warning, shown once per load.
    for (const QString& name : {QString(), QStringLiteral("none.pas"), QStringLiteral("../outside.pas"),
                                QStringLiteral("sub/calc.pas"), QStringLiteral("..\\outside.pas")}) {
        kit::ui::ScriptedPrompt prompts(true);
        fx.script->Load(dir.path(), name);
        EXPECT_FALSE(fx.script->hasText()) << name.toStdString();
        ASSERT_EQ(prompts.log().size(), 1) << name.toStdString();
        EXPECT_EQ(prompts.log()[0].text, backoffice::pricing_msg::ScriptMissing);
        EXPECT_EQ(prompts.log()[0].icon, kit::ui::Icon::Warning);
    }
}

TEST(RetailPricing, ScriptVariablesReadTheDialogAndTheLineLive)
{
    kit::ui::ScriptedPrompt prompts;
    ScriptFixture f(table({false, 10, "10.00", "1000"}));
    // The formula mixes a line column, a markup, the rounding index and the argument N, so a stale
    // value in one of them changes the price. First run: 10.00 * 1.35 + 0 + 0 = 13.50. The maximum
    // of 1000 keeps the cap out of the way.
    f.script->SetText(QStringLiteral(
        "function CalcRoznPrice(N: Extended): String;\n"
        "begin Result := FloatToStr(PRICE_DISTR * (1 + NAC10 / 100) + TYPE_ROUND + N); end;\n"
        "function Info: String; begin Result := AptName + '/' + TRADE_NAME + '/' + IntToStr(DISTRIB_ID); end;\n"
        "begin end."));
    ASSERT_TRUE(f.script->hasText());
    QString warnings;
    backoffice::PriceInvoiceLine(f.lines, 0, f.live, f.script.get(), 0, warnings);
    EXPECT_EQ(rozn(f.lines).toString(), QStringLiteral("13.50"));
    // The dialog changes: the next read sees it, without loading the script again.
    f.live.nds10 = Decimal::fromInt(50);
    f.lines.setValue(0, QStringLiteral("PRICE_DISTR"), d("20.00"));
    // The fifth argument reaches the script as N: 20.00 * 1.50 + 0 + 2 = 32.00. With the old
    // markup it would be 29.00, with the old purchase price 17.00.
    backoffice::PriceInvoiceLine(f.lines, 0, f.live, f.script.get(), 2, warnings);
    EXPECT_EQ(rozn(f.lines).toString(), QStringLiteral("32.00"));
    // The table has no DISTRIB_ID column and the fixture sets no such value; the script still
    // reads it as 0 instead of failing.
    EXPECT_EQ(f.script->call(QStringLiteral("Info"), {}), QStringLiteral("Аптека/Препарат/0"));
}

TEST(RetailPricing, MarkupPercentIsExactAndNeverDividesByZero)
{
    EXPECT_EQ(backoffice::MarkupPercent(d("135.00"), d("100.00")).toString(), QStringLiteral("35.00"));
    EXPECT_EQ(backoffice::MarkupPercent(d("4.35"), d("3.48")).toString(), QStringLiteral("25.00"));
    // The markup is the difference over the purchase price: 7.00 / 3.00 is 233.33 percent. A
    // purchase price of 0 gives 0.00.
    EXPECT_EQ(backoffice::MarkupPercent(d("10.00"), d("3.00")).toString(), QStringLiteral("233.33"));
    EXPECT_EQ(backoffice::MarkupPercent(d("10.00"), d("0")).toString(), QStringLiteral("0.00"));
    // A decimal comma is accepted and becomes a point; text that is no number gives an empty
    // result, not 0.
    EXPECT_EQ(backoffice::ScriptNumber(QStringLiteral("12,5"))->toString(), QStringLiteral("12.5"));
    EXPECT_FALSE(backoffice::ScriptNumber(QStringLiteral("abc")));
    EXPECT_FALSE(backoffice::ScriptNumber(QString()));
}

// A pricing script from the template catalogue that does not end stops after its time with a
// message, instead of freezing the invoice window.
TEST(RetailPricing, APricingScriptThatDoesNotEndStopsAfterItsTime)
{
    // Declared before the script, which keeps a pointer to it through the environment.
    MemTable lines = table({false, 10, "100.00", "200.00"});
    PricingScript::Environment env;
    env.markups = [] { return markups(backoffice::RoundKopeck); };
    env.lines = &lines;
    env.currentRow = [] { return 0; };
    env.timeLimitMs = 300;
    PricingScript script(env);
    // The loop catches its own errors on every pass, so the time limit has to get past the
    // script's except; if that block could swallow the stop, the call would never return.
    script.SetText(QStringLiteral("var N: Integer;\nfunction CalcRoznPrice: Real;\nbegin\n"
                                  "  while True do try N := N + 1; except end;\nend;\nbegin end."));
    ASSERT_TRUE(script.hasRoutine(QStringLiteral("CalcRoznPrice")));
    try {
        // Called directly, not through PriceInvoiceLine, so the RunError reaches the test instead
        // of turning into a fallback price.
        script.call(QStringLiteral("CalcRoznPrice"), {});
        FAIL() << "the script was not stopped";
    } catch (const kit::script::RunError& e) {
        EXPECT_EQ(e.message(), kit::script::timeLimitText(300));
    }
}
