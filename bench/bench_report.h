// A display reporter for benchmarks that print a summary of their runs afterwards: it keeps
// every run it is given and shows the runs in the format asked for on the command line
// (--benchmark_format), so that the JSON on stdout stays JSON; summaries go to stderr.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <utility>
#include <vector>

namespace bench_report {

class Keeping : public benchmark::BenchmarkReporter {
public:
    explicit Keeping(std::function<void(const Run&)> seen)
        : m_shown(benchmark::CreateDefaultDisplayReporter()), m_seen(std::move(seen))
    {
    }
    bool ReportContext(const Context& context) override { return m_shown->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        m_shown->ReportRuns(runs);
        for (const Run& r : runs)
            m_seen(r);
    }
    void Finalize() override { m_shown->Finalize(); }

private:
    benchmark::BenchmarkReporter* m_shown;   // the library's own, kept by it
    std::function<void(const Run&)> m_seen;
};

}  // namespace bench_report
