// The script engine: 100,000 calls of a pricing-like function that reads five live host
// variables, beside the same arithmetic in C++; and the step budget's cost on a long loop
// (the same loop with and without a step limit and a host stop check). The ratios are
// printed after the run.
#include "bench_common.h"
#include "kit/script/script.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

using namespace kit::script;

namespace {

using bench_common::g_best;
using bench_common::now;

constexpr int kCalls = 100000;
// The line a pricing script sees: the distributor's price, two markups, VAT, rounding kind.
struct Line {
    double priceDistr = 0;
    double nac1 = 25;
    double nac2 = 10;
    double nds = 10;
    int typeRound = 1;
};

const char* const kPricing =
    "function CalcRoznPrice: Double;\n"
    "var P: Double;\n"
    "begin\n"
    "  P := PRICE_DISTR * (1 + NAC_1 / 100);\n"
    "  if P > 100 then P := P * (1 + NAC_2 / 100);\n"
    "  P := P * (1 + NDS / 100);\n"
    "  if TYPE_ROUND = 1 then Result := Round(P * 10) / 10 else Result := P;\n"
    "end;\n"
    "begin end.";

double pricingCpp(const Line& l)
{
    double p = l.priceDistr * (1 + l.nac1 / 100);
    if (p > 100)
        p = p * (1 + l.nac2 / 100);
    p = p * (1 + l.nds / 100);
    return l.typeRound == 1 ? std::nearbyint(p * 10) / 10 : p;
}

void BM_Pricing_Script(benchmark::State& state)
{
    GlobalUnit unit(&GlobalUnit::standard());
    Line line;
    unit.addVariable(QStringLiteral("PRICE_DISTR"), QStringLiteral("Double"), [&] { return Value(line.priceDistr); });
    unit.addVariable(QStringLiteral("NAC_1"), QStringLiteral("Double"), [&] { return Value(line.nac1); });
    unit.addVariable(QStringLiteral("NAC_2"), QStringLiteral("Double"), [&] { return Value(line.nac2); });
    unit.addVariable(QStringLiteral("NDS"), QStringLiteral("Double"), [&] { return Value(line.nds); });
    unit.addVariable(QStringLiteral("TYPE_ROUND"), QStringLiteral("Integer"), [&] { return Value(line.typeRound); });
    Script s(&unit);
    s.environment().stepLimit = 1000000;
    if (!s.compile(QString::fromLatin1(kPricing)))
        state.SkipWithError(s.errorMessage().toStdString().c_str());
    const int calc = s.routineHandle(QStringLiteral("CalcRoznPrice"));
    double sum = 0;
    for (auto _ : state) {
        const double t0 = now();
        for (int i = 0; i < kCalls; ++i) {
            line.priceDistr = 10 + i % 200;
            sum += s.callRoutineValue(calc).toReal();
        }
        bench_common::record("script", now() - t0);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_Pricing_Cpp(benchmark::State& state)
{
    Line line;
    double sum = 0;
    for (auto _ : state) {
        const double t0 = now();
        for (int i = 0; i < kCalls; ++i) {
            line.priceDistr = 10 + i % 200;
            benchmark::DoNotOptimize(line);
            sum += pricingCpp(line);
        }
        bench_common::record("cpp", now() - t0);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

// The same loop with and without the budget, measured alternately so that the load of the
// machine falls on both alike.
void BM_LongLoop_BudgetAndFree(benchmark::State& state)
{
    Script free;
    Script limited;
    limited.environment().stepLimit = 1'000'000'000;
    limited.environment().shouldStop = [] { return false; };
    const QString text = QStringLiteral("var i, s: Integer; begin for i := 1 to 1000000 do s := s + i mod 7; end.");
    if (!free.compile(text) || !limited.compile(text))
        state.SkipWithError("compile");
    for (auto _ : state) {
        double t0 = now();
        free.run();
        bench_common::record("loop_free", now() - t0);
        t0 = now();
        limited.run();
        bench_common::record("loop_budget", now() - t0);
    }
}

} // namespace

BENCHMARK(BM_Pricing_Cpp)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Pricing_Script)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LongLoop_BudgetAndFree)->Unit(benchmark::kMillisecond)->Iterations(15);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto ratio = [](const char* what, const char* a, const char* b, const char* goal) {
        bench_common::printRatio(what, a, b, goal);
    };
    std::fprintf(stderr, "\n");
    ratio("pricing function: script / C++ (time)", "script", "cpp", "goal <= 100");
    ratio("long loop: with the step budget / without (time)", "loop_budget", "loop_free", "goal <= 1.1");
    benchmark::Shutdown();
    return 0;
}
