// The console reporter of benchmarks that print ratios after their run: it
// also keeps each finished benchmark's real and CPU time per iteration (in
// the benchmark's time unit), by the benchmark's name. A benchmark repeated
// (Repetitions, its name then ends in "/repeats:N") keeps the best of its
// repetitions: on a shared machine the others were slowed by other work.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vqbench {

class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                keepBest(times, r.benchmark_name(), r.GetAdjustedRealTime());
                keepBest(cpu, r.benchmark_name(), r.GetAdjustedCPUTime());
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> cpu;

private:
    static void keepBest(std::map<std::string, double> &m, const std::string &name, double v)
    {
        const auto it = m.find(name);
        if (it == m.end() || v < it->second)
            m[name] = v;
    }
};

} // namespace vqbench
