// The schedule evaluator of one camera over a working week's timetable
// (weekdays 08:00-12:00 and 13:00-18:00, every night 22:00-23:59:59 and
// 00:00:00-06:00:00), in Europe/Berlin:
//   BM_EvaluateOnce   one wake-up: isOn + nextChange at a time of day;
//   BM_DayByChanges   one day driven by nextChange (wakes only at changes);
//   BM_DayPolling     the baseline, the same day asked every second;
// and the ratio of a polled day to a day by changes. The counters give the
// wake-ups per day of each.
#include "Schedule.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

using namespace quorvel;
using namespace std::chrono;

namespace {

// Built once, on the first call, by a static lambda, so all three benchmarks share the same twelve
// entries and none of them times their construction.
const Schedule &typicalSchedule()
{
    static const Schedule s = [] {
        std::vector<ScheduleEntry> list;
        // Two entries for each of days 1 to 5, ten in all; the two entries after the loop pass an
        // empty day instead.
        for (int day = 1; day <= 5; ++day) {
            list.push_back(ScheduleEntry::make(QStringLiteral("1"), QString::number(day), QStringLiteral("08:00:00"),
                                               QStringLiteral("12:00:00")));
            list.push_back(ScheduleEntry::make(QStringLiteral("1"), QString::number(day), QStringLiteral("13:00:00"),
                                               QStringLiteral("18:00:00")));
        }
        list.push_back(ScheduleEntry::make(QStringLiteral("0"), {}, QStringLiteral("22:00:00"), QStringLiteral("23:59:59")));
        list.push_back(ScheduleEntry::make(QStringLiteral("0"), {}, QStringLiteral("00:00:00"), QStringLiteral("06:00:00")));
        return Schedule::fromEntries(list);
    }();
    return s;
}

// Tuesday 2026-12-15 00:00 in Berlin (UTC+1).
const WallTime kDayStart = sys_days{2026y / 12 / 14} + hours(23);
// The measured span is exactly 24 hours, so polling once a second gives 86,400 wake-ups.
const WallTime kDayEnd = kDayStart + hours(24);

void BM_EvaluateOnce(benchmark::State &state)
{
    const Schedule &s = typicalSchedule();
    // Ten hours after local midnight is 10:00, which lies between the 08:00 and 12:00 bounds of
    // the morning entries.
    const WallTime t = kDayStart + hours(10);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.isOn(t));
        benchmark::DoNotOptimize(s.nextChange(t));
    }
}
BENCHMARK(BM_EvaluateOnce)->Unit(benchmark::kMicrosecond);

void BM_DayByChanges(benchmark::State &state)
{
    const Schedule &s = typicalSchedule();
    long wakeUps = 0;
    for (auto _ : state) {
        // Reset on every iteration, so the counter reports one day's wake-ups rather than a sum
        // over iterations.
        wakeUps = 0;
        WallTime t = kDayStart;
        while (t < kDayEnd) {
            ++wakeUps;
            benchmark::DoNotOptimize(s.isOn(t));
            const auto next = s.nextChange(t);
            // An empty result means there are no more changes, so the day ends early instead of
            // repeating the same time.
            if (!next)
                break;
            // Jumping straight to the next change keeps the wake-ups at the number of transitions
            // instead of the number of seconds.
            t = *next;
        }
    }
    state.counters["wakeups_per_day"] = double(wakeUps);
}
BENCHMARK(BM_DayByChanges)->Unit(benchmark::kMicrosecond);

void BM_DayPolling(benchmark::State &state)
{
    const Schedule &s = typicalSchedule();
    long wakeUps = 0;
    for (auto _ : state) {
        wakeUps = 0;
        // Each of the 86,400 steps calls only isOn.
        for (WallTime t = kDayStart; t < kDayEnd; t += seconds(1)) {
            ++wakeUps;
            benchmark::DoNotOptimize(s.isOn(t));
        }
    }
    state.counters["wakeups_per_day"] = double(wakeUps);
}
// The fixed count keeps the slow day short, and it also adds "/iterations:3" to the run's name,
// which main looks up.
BENCHMARK(BM_DayPolling)->Unit(benchmark::kMillisecond)->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // Only error-free iteration runs are kept, each multiplied into seconds, so a microsecond
        // run and a millisecond run can be divided directly.
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedCPUTime() * unitSeconds(r.time_unit);
        // Recording comes first, and the usual console output still follows.
        ConsoleReporter::ReportRuns(runs);
    }
    static double unitSeconds(benchmark::TimeUnit u)
    {
        switch (u) {
        case benchmark::kNanosecond: return 1e-9;
        case benchmark::kMicrosecond: return 1e-6;
        case benchmark::kMillisecond: return 1e-3;
        // kSecond, and any other unit, counts as whole seconds.
        default: return 1.0;
        }
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    // Setting TZ before the runs makes local time Berlin's, where kDayStart's 23:00 UTC is
    // midnight.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string byChanges = "BM_DayByChanges";
    const std::string polling = "BM_DayPolling/iterations:3";
    // Skipped when a filter or an error left out either run, or when the divisor is zero.
    if (reporter.times.count(byChanges) && reporter.times.count(polling) && reporter.times[byChanges] > 0) {
        std::printf("ratio day: polling every second / waking at changes = %.0f\n",
                    reporter.times[polling] / reporter.times[byChanges]);
        std::printf("one camera's day by changes: %.1f us of CPU\n", reporter.times[byChanges] * 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
