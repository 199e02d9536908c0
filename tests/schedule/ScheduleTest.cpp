// The schedule evaluator: every kind of entry, the edges of a window,
// midnight, daylight-saving days, clock jumps and damaged entries.
#include "LibReporter.h"
#include "ParamName.h"
#include "Schedule.h"
#include "ScheduleWaker.h"
#include "TzScope.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quorvel;
using namespace std::chrono;
using vq::test::utcText;
using vq::test::wall;

namespace {

// One raw entry as four text fields: kind, day, start and end. The cases use kind 0 with an empty
// day for every day, kind 1 with a weekday digit from Sunday 0 to Saturday 6, and kind 2 with a
// date.
struct E {
    const char *kind, *day, *start, *end;
};

// The fields go through fromUtf8, so the full-width digits and the non-Latin legacy words reach
// ScheduleEntry::make unchanged.
std::vector<ScheduleEntry> entries(std::initializer_list<E> list)
{
    std::vector<ScheduleEntry> out;
    for (const E &e : list)
        out.push_back(ScheduleEntry::make(QString::fromUtf8(e.kind), QString::fromUtf8(e.day),
                                          QString::fromUtf8(e.start), QString::fromUtf8(e.end)));
    return out;
}

const char *const kBerlin = "Europe/Berlin";
const char *const kNewYork = "America/New_York";

struct Case {
    // Also used as the test's name.
    const char *name;
    const char *zone;
    std::vector<ScheduleEntry> list;
    const char *at;   // wall() notation
    // Expected isOn at `at`.
    bool on;
    const char *next; // wall() notation; "" for never
    bool lookAgain = false; // `next` is a time to look again, not a change
};

// 2026-12-13 is a Sunday. Berlin: summer time from 2026-03-29 01:00Z
// (02:00 -> 03:00), back on 2026-10-25 01:00Z (03:00 -> 02:00). New York:
// from 2026-03-08 07:00Z (02:00 -> 03:00), back on 2026-11-01 06:00Z
// (02:00 -> 01:00).
const std::vector<Case> kCases = {
    {"DailyBeforeStart", kBerlin, entries({{"0", "", "08:00:00", "17:00:00"}}), "2026-12-14 07:59:59", false, "2026-12-14 08:00:00"},
    {"DailyStartIncluded", kBerlin, entries({{"0", "", "08:00:00", "17:00:00"}}), "2026-12-14 08:00:00", true, "2026-12-14 17:00:00"},
    {"DailyLastSecond", kBerlin, entries({{"0", "", "08:00:00", "17:00:00"}}), "2026-12-14 16:59:59", true, "2026-12-14 17:00:00"},
    {"DailyEndExcluded", kBerlin, entries({{"0", "", "08:00:00", "17:00:00"}}), "2026-12-14 17:00:00", false, "2026-12-15 08:00:00"},
    {"WeeklyOnItsDay", kBerlin, entries({{"1", "1", "09:00:00", "10:00:00"}}), "2026-12-14 09:30:00", true, "2026-12-14 10:00:00"},
    {"WeeklyNextDayWaitsAWeek", kBerlin, entries({{"1", "1", "09:00:00", "10:00:00"}}), "2026-12-15 09:30:00", false, "2026-12-21 09:00:00"},
    {"WeeklySundayIsZero", kBerlin, entries({{"1", "0", "09:00:00", "10:00:00"}}), "2026-12-13 09:30:00", true, "2026-12-13 10:00:00"},
    {"WeeklySaturdayIsSix", kBerlin, entries({{"1", "6", "09:00:00", "10:00:00"}}), "2026-12-13 09:30:00", false, "2026-12-19 09:00:00"},
    {"DateBefore", kBerlin, entries({{"2", "2026-12-24", "18:00:00", "20:00:00"}}), "2026-12-23 19:00:00", false, "2026-12-24 18:00:00"},
    {"DateInside", kBerlin, entries({{"2", "2026-12-24", "18:00:00", "20:00:00"}}), "2026-12-24 19:00:00", true, "2026-12-24 20:00:00"},
    {"DateOverNeverAgain", kBerlin, entries({{"2", "2026-12-24", "18:00:00", "20:00:00"}}), "2026-12-24 20:00:00", false, ""},
    {"DateFarAhead", kBerlin, entries({{"2", "2031-01-02", "18:00:00", "20:00:00"}}), "2026-12-24 20:00:00", false, "2031-01-02 18:00:00"},
    {"DateInThePast", kBerlin, entries({{"2", "2020-01-01", "00:00:00", "23:59:59"}}), "2026-12-24 20:00:00", false, ""},
    {"EndOfDayMeansMidnight", kBerlin, entries({{"0", "", "20:00:00", "23:59:59"}}), "2026-12-14 23:59:59", true, "2026-12-15 00:00:00"},
    {"MidnightJoinDaily", kBerlin, entries({{"0", "", "20:00:00", "23:59:59"}, {"0", "", "00:00:00", "06:00:00"}}), "2026-12-14 23:59:59", true, "2026-12-15 06:00:00"},
    {"MidnightJoinWeekly", kBerlin, entries({{"1", "1", "20:00:00", "23:59:59"}, {"1", "2", "00:00:00", "06:00:00"}}), "2026-12-14 21:00:00", true, "2026-12-15 06:00:00"},
    {"MidnightJoinDates", kBerlin, entries({{"2", "2026-12-31", "22:00:00", "23:59:59"}, {"2", "2027-01-01", "00:00:00", "01:00:00"}}), "2026-12-31 23:59:59", true, "2027-01-01 01:00:00"},
    {"NoJoinOnTheWrongDay", kBerlin, entries({{"1", "1", "20:00:00", "23:59:59"}, {"1", "3", "00:00:00", "06:00:00"}}), "2026-12-14 21:00:00", true, "2026-12-15 00:00:00"},
    {"EndBeforeStartRunsOverNight", kBerlin, entries({{"0", "", "22:00:00", "06:00:00"}}), "2026-12-15 02:00:00", true, "2026-12-15 06:00:00"},
    {"EndBeforeStartDaytimeOff", kBerlin, entries({{"0", "", "22:00:00", "06:00:00"}}), "2026-12-15 12:00:00", false, "2026-12-15 22:00:00"},
    {"OverlapJoins", kBerlin, entries({{"0", "", "08:00:00", "12:00:00"}, {"0", "", "10:00:00", "14:00:00"}}), "2026-12-15 09:00:00", true, "2026-12-15 14:00:00"},
    {"SameWindowTwice", kBerlin, entries({{"0", "", "08:00:00", "12:00:00"}, {"1", "2", "08:00:00", "12:00:00"}}), "2026-12-15 12:00:00", false, "2026-12-16 08:00:00"},
    {"EmptyListNeverOn", kBerlin, {}, "2026-12-15 12:00:00", false, ""},
    // Always on: no change to find; it looks again after the days it knows.
    {"AlwaysOnLooksAgainLater", kBerlin, entries({{"0", "", "00:00:00", "23:59:59"}}), "2026-12-15 12:00:00", true, "2026-12-24 00:00:00", true},
    // Berlin, summer time starts: 02:00-03:00 does not exist.
    {"BerlinSpringBeforeGap", kBerlin, entries({{"0", "", "02:15:00", "02:45:00"}}), "2026-03-29 00:59:59Z", false, "2026-03-29 01:00:00Z"},
    {"BerlinSpringWindowInGapRuns", kBerlin, entries({{"0", "", "02:15:00", "02:45:00"}}), "2026-03-29 01:00:00Z", true, "2026-03-29 01:30:00Z"},
    {"BerlinSpringEndInGap", kBerlin, entries({{"0", "", "01:30:00", "02:30:00"}}), "2026-03-29 00:45:00Z", true, "2026-03-29 01:00:00Z"},
    {"BerlinSpringStartInGap", kBerlin, entries({{"0", "", "02:30:00", "03:15:00"}}), "2026-03-29 00:59:59Z", false, "2026-03-29 01:00:00Z"},
    {"BerlinSpringNextDayNormal", kBerlin, entries({{"0", "", "02:15:00", "02:45:00"}}), "2026-03-29 01:30:00Z", false, "2026-03-30 00:15:00Z"},
    // Berlin, summer time ends: 02:00-03:00 happens twice; the first counts.
    {"BerlinFallFirstPass", kBerlin, entries({{"0", "", "02:00:00", "02:30:00"}}), "2026-10-25 00:15:00Z", true, "2026-10-25 00:30:00Z"},
    {"BerlinFallSecondPassOff", kBerlin, entries({{"0", "", "02:00:00", "02:30:00"}}), "2026-10-25 01:15:00Z", false, "2026-10-26 01:00:00Z"},
    {"BerlinFallLongWindowOnce", kBerlin, entries({{"0", "", "01:00:00", "03:00:00"}}), "2026-10-24 23:00:00Z", true, "2026-10-25 02:00:00Z"},
    // New York.
    {"NewYorkSpringWindowInGapRuns", kNewYork, entries({{"0", "", "02:00:00", "02:30:00"}}), "2026-03-08 07:00:00Z", true, "2026-03-08 07:30:00Z"},
    {"NewYorkSpringDayBefore", kNewYork, entries({{"0", "", "02:00:00", "02:30:00"}}), "2026-03-07 07:30:00Z", false, "2026-03-08 07:00:00Z"},
    {"NewYorkFallRepeatedHourOnce", kNewYork, entries({{"0", "", "01:00:00", "02:00:00"}}), "2026-11-01 06:30:00Z", true, "2026-11-01 07:00:00Z"},
    {"NewYorkFallWeeklySunday", kNewYork, entries({{"1", "0", "01:15:00", "01:45:00"}}), "2026-11-01 06:30:00Z", false, "2026-11-08 06:15:00Z"},
};

// One run per entry of kCases.
class Evaluate : public ::testing::TestWithParam<Case> {};

// Each case checks the state at `at`, then checks that nextChange is a real edge. For example,
// DailyLastSecond is on at 16:59:59 and next is 17:00:00, where the state is off, while one second
// before it is still on.
TEST_P(Evaluate, StateAndNextChange)
{
    const Case &c = GetParam();
    vq::test::TzScope tz(c.zone);
    const Schedule s = Schedule::fromEntries(c.list);
    // A case whose list had a problem would test only part of that list, so any problem fails the
    // case at once.
    ASSERT_TRUE(s.problems().isEmpty()) << s.problems().join(u'\n').toStdString();
    const WallTime t = wall(QString::fromLatin1(c.at));
    EXPECT_EQ(s.isOn(t), c.on) << utcText(t);
    const auto next = s.nextChange(t);
    // An empty `next` means no change is expected. The message streamed after EXPECT_FALSE is
    // evaluated only when the check fails, that is when next holds a value, so the dereference
    // there always has a value.
    if (*c.next == 0) {
        EXPECT_FALSE(next.has_value()) << utcText(*next);
    } else {
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(utcText(*next), utcText(wall(QString::fromLatin1(c.next))));
        // The state really changes there, and holds until then.
        EXPECT_EQ(s.isOn(*next), c.lookAgain ? c.on : !c.on);
        // Together with the check above, this proves the state held right up to the change and
        // flipped exactly there.
        EXPECT_EQ(s.isOn(*next - seconds(1)), c.on);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Evaluate, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return vq::test::paramName(info.param.name); });

// Walking a whole day from change to change: each window of a daylight-
// saving day starts exactly once, and the walk agrees with isOn everywhere.
struct DstDay {
    const char *zone;
    // The walk starts here with the state off.
    const char *dayStart; // local midnight, wall() notation
    const char *dayEnd;   // the next local midnight
    // Starts seen: on a spring day 02:10-02:20 lies wholly in the skipped
    // hour and runs from the jump (03:00) for its 10 minutes, inside
    // 02:40-03:20, which also begins at the jump: one start for both.
    int starts;
};

class DstWalk : public ::testing::TestWithParam<DstDay> {};

// Starting at local midnight, the walk jumps from change to change, samples every minute in
// between, and counts each flip to on until the next change falls on or after the next local
// midnight. On an ordinary day, like the UTC case, each of the five windows starts once; on a fall
// day the repeated hour still gives five, since only the first pass counts.
TEST_P(DstWalk, EveryWindowStartsOnceAndStateMatches)
{
    vq::test::TzScope tz(GetParam().zone);
    // Windows around the change hour, separated so each start is its own.
    const std::vector<ScheduleEntry> list = entries({{"0", "", "00:30:00", "01:10:00"},
                                                     {"0", "", "01:20:00", "01:40:00"},
                                                     {"0", "", "02:10:00", "02:20:00"},
                                                     {"0", "", "02:40:00", "03:20:00"},
                                                     {"0", "", "12:00:00", "13:00:00"}});
    const Schedule s = Schedule::fromEntries(list);
    const WallTime from = wall(QString::fromLatin1(GetParam().dayStart));
    const WallTime until = wall(QString::fromLatin1(GetParam().dayEnd));
    int starts = 0;
    WallTime t = from;
    bool on = s.isOn(t);
    // The first window opens at 00:30, so midnight must be off.
    ASSERT_FALSE(on);
    while (true) {
        const auto next = s.nextChange(t);
        ASSERT_TRUE(next.has_value());
        // A change no later than t would keep the walk looping forever.
        ASSERT_GT(*next, t);
        if (*next >= until)
            break;
        // Constant in between: sample every minute.
        for (WallTime u = t; u < *next; u += minutes(1))
            ASSERT_EQ(s.isOn(u), on) << utcText(u);
        t = *next;
        const bool now = s.isOn(t);
        // A reported change where the state stays the same would mean nextChange returned a time
        // that is not an edge.
        ASSERT_NE(now, on) << "a change that changes nothing at " << utcText(t);
        if (now)
            ++starts;
        on = now;
    }
    EXPECT_EQ(starts, GetParam().starts);
}

INSTANTIATE_TEST_SUITE_P(Days, DstWalk,
                         ::testing::Values(DstDay{kBerlin, "2026-03-29 00:00:00", "2026-03-30 00:00:00", 4},
                                           DstDay{kBerlin, "2026-10-25 00:00:00", "2026-10-26 00:00:00", 5},
                                           DstDay{kNewYork, "2026-03-08 00:00:00", "2026-03-09 00:00:00", 4},
                                           DstDay{kNewYork, "2026-11-01 00:00:00", "2026-11-02 00:00:00", 5},
                                           DstDay{"UTC", "2026-10-25 00:00:00", "2026-10-26 00:00:00", 5}),
                         [](const auto &info) {
                             // The name combines zone and day so that the five runs stay apart.
                             return vq::test::paramName(std::string(info.param.zone) + " " + info.param.dayStart);
                         });

// Damaged entries are left out; the sound ones of the same list still run.
struct Damaged {
    const char *name;
    E entry;
};

class DamagedEntry : public ::testing::TestWithParam<Damaged> {};

// The damaged entry comes first and is reported as "entry 1", so entries are numbered from one;
// only the sound 08:00-09:00 window remains, and 10:00-11:00 from the damaged entry stays off.
TEST_P(DamagedEntry, IsIgnoredAndListed)
{
    vq::test::TzScope tz(kBerlin);
    const E &bad = GetParam().entry;
    const Schedule s = Schedule::fromEntries(entries({bad, {"0", "", "08:00:00", "09:00:00"}}));
    ASSERT_EQ(s.problems().size(), 1);
    EXPECT_TRUE(s.problems().first().startsWith(QStringLiteral("entry 1 "))) << s.problems().first().toStdString();
    EXPECT_EQ(s.windowCount(), 1);
    EXPECT_TRUE(s.isOn(wall(QStringLiteral("2026-12-14 08:30:00"))));
    EXPECT_FALSE(s.isOn(wall(QStringLiteral("2026-12-14 10:30:00"))));
}

// Times must be exactly two-digit hh:mm:ss with ASCII digits and within the day. A start equal to
// its end is rejected, unlike an end before its start, which runs over midnight.
INSTANTIATE_TEST_SUITE_P(Entries, DamagedEntry,
                         ::testing::Values(Damaged{"UnknownKind", {"9", "", "10:00:00", "11:00:00"}},
                                           Damaged{"EmptyKind", {"", "", "10:00:00", "11:00:00"}},
                                           Damaged{"WeekdaySeven", {"1", "7", "10:00:00", "11:00:00"}},
                                           Damaged{"WeekdayWord", {"1", "Monday", "10:00:00", "11:00:00"}},
                                           Damaged{"DateFebruary30", {"2", "2026-02-30", "10:00:00", "11:00:00"}},
                                           Damaged{"DateGarbage", {"2", "yesterday", "10:00:00", "11:00:00"}},
                                           Damaged{"EmptyStart", {"0", "", "", "11:00:00"}},
                                           Damaged{"EmptyEnd", {"0", "", "10:00:00", ""}},
                                           Damaged{"Hour25", {"0", "", "10:00:00", "25:00:00"}},
                                           Damaged{"OneDigitHour", {"0", "", "8:00:00", "11:00:00"}},
                                           Damaged{"NoSeconds", {"0", "", "10:00", "11:00"}},
                                           Damaged{"StartEqualsEnd", {"0", "", "10:00:00", "10:00:00"}},
                                           Damaged{"FullWidthDigits", {"0", "", "１０:00:00", "11:00:00"}}),
                         [](const auto &info) { return vq::test::paramName(info.param.name); });

// Sixty-four entries are read from arbitrary bytes: each must end up as either a window or a
// problem, and isOn and nextChange must return on the result.
TEST(ScheduleEntries, RawBytesOfADamagedFileDoNotCrash)
{
    vq::test::TzScope tz(kBerlin);
    std::vector<ScheduleEntry> list;
    for (int seed = 0; seed < 64; ++seed) {
        // Exactly one entry's worth of bytes per seed.
        std::uint8_t block[ScheduleEntry::kSizeBytes];
        for (int i = 0; i < ScheduleEntry::kSizeBytes; ++i)
            block[i] = std::uint8_t((seed * 131 + i * 29) ^ (i * seed));
        list.push_back(ScheduleEntry::fromBytes(block, sizeof block));
    }
    const Schedule s = Schedule::fromEntries(list);
    // The sum shows that every entry is counted once, either as a window or as a listed problem.
    EXPECT_EQ(s.problems().size() + s.windowCount(), 64);
    const WallTime t = wall(QStringLiteral("2026-12-14 08:30:00"));
    (void)s.isOn(t);
    (void)s.nextChange(t);
}

TEST(ScheduleEntries, LegacyWordsReadAsCodes)
{
    vq::test::TzScope tz(kBerlin);
    // These words must read as kind and weekday codes: the first entry is on on Monday 14 December
    // but not on Tuesday, and the second is on Tuesday evening too, so it acts as a daily entry.
    const Schedule s = Schedule::fromEntries(entries({{"每周", "星期一", "09:00:00", "10:00:00"}, {"每天", "", "20:00:00", "21:00:00"}}));
    EXPECT_TRUE(s.problems().isEmpty());
    EXPECT_TRUE(s.isOn(wall(QStringLiteral("2026-12-14 09:30:00"))));
    EXPECT_FALSE(s.isOn(wall(QStringLiteral("2026-12-15 09:30:00"))));
    EXPECT_TRUE(s.isOn(wall(QStringLiteral("2026-12-15 20:30:00"))));
}

// Two damaged entries (an unknown kind and empty times) and one sound one give a single report
// that names the file and the count; a sound list adds no report.
TEST(ScheduleEntries, DamagedListIsReportedOnceSoundListNever)
{
    RecordingLibReporter reporter;
    ScopedLibReporter scope(&reporter);
    const Schedule damaged = Schedule::fromEntries(
        entries({{"9", "", "10:00:00", "11:00:00"}, {"0", "", "", ""}, {"0", "", "08:00:00", "09:00:00"}}));
    // The file name is only text carried into the message.
    reportScheduleProblems(QStringLiteral("0captureVideo.bin"), damaged);
    ASSERT_EQ(reporter.count(), 1);
    const QString text = reporter.texts().first();
    EXPECT_TRUE(text.contains(QStringLiteral("0captureVideo.bin"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("2 damaged"))) << text.toStdString();
    reportScheduleProblems(QStringLiteral("0MoveCheck.bin"), Schedule::fromEntries(entries({{"0", "", "08:00:00", "09:00:00"}})));
    EXPECT_EQ(reporter.count(), 1);
}

// A clock the test sets: wall and monotonic move apart when the "user"
// sets the wall clock.
class FakeClock : public ScheduleClock {
public:
    // wall and mono are independent: advance moves both, as real time does, while assigning wall
    // alone acts as a user setting the clock.
    WallTime wall{};
    steady_clock::time_point mono{};
    WallTime wallNow() const override { return wall; }
    steady_clock::time_point monotonicNow() const override { return mono; }
    void advance(seconds s)
    {
        wall += s;
        mono += s;
    }
};

// Wake times lie on the monotonic line and are checked as differences from mono: 07:00 to 08:00 is
// one hour; after the jump to 09:00 the end at 17:00 is eight hours away; after the jump back to
// 06:00 the start at 08:00 is two hours away.
TEST(ScheduleWakerTest, WakesAtChangesAndAtClockJumps)
{
    vq::test::TzScope tz(kBerlin);
    const Schedule s = Schedule::fromEntries(entries({{"0", "", "08:00:00", "17:00:00"}}));
    FakeClock clock;
    clock.wall = wall(QStringLiteral("2026-12-14 07:00:00"));
    // Any start point works, since only differences from mono are checked.
    clock.mono = steady_clock::time_point(hours(1000));
    ScheduleWaker waker(clock);

    ScheduleWaker::Step step = waker.evaluate(s);
    EXPECT_FALSE(step.on);
    // The first evaluation reports a change, as there is no earlier state to compare with.
    EXPECT_TRUE(step.changed);
    ASSERT_TRUE(step.wakeAt);
    EXPECT_EQ(*step.wakeAt - clock.mono, hours(1));

    // Time passes normally: no jump.
    clock.advance(minutes(30));
    // Wall and mono moved by the same amount, so this is no jump.
    EXPECT_FALSE(waker.clockJumped());

    // Set forward by hand into the window: seen at once, state on.
    clock.wall = wall(QStringLiteral("2026-12-14 09:00:00"));
    EXPECT_TRUE(waker.clockJumped());
    step = waker.evaluate(s);
    EXPECT_TRUE(step.on);
    EXPECT_TRUE(step.changed);
    EXPECT_EQ(*step.wakeAt - clock.mono, hours(8));

    // Set back before the window: off again, wake at 08:00 by the new clock.
    clock.advance(seconds(5));
    clock.wall = wall(QStringLiteral("2026-12-14 06:00:00"));
    EXPECT_TRUE(waker.clockJumped());
    step = waker.evaluate(s);
    EXPECT_FALSE(step.on);
    EXPECT_TRUE(step.changed);
    EXPECT_EQ(*step.wakeAt - clock.mono, hours(2));

    // Re-evaluating without a change says "not changed".
    clock.advance(seconds(1));
    // The state is the same as at the previous evaluation, so changed is false.
    EXPECT_FALSE(waker.evaluate(s).changed);
}

TEST(ScheduleWakerTest, NeverChangingScheduleHasNoWake)
{
    FakeClock clock;
    clock.wall = wall(QStringLiteral("2026-12-14 07:00:00Z"));
    ScheduleWaker waker(clock);
    // The only entry's date lies in the past, so the state stays off and never changes, and no
    // wake time is given.
    const auto step = waker.evaluate(Schedule::fromEntries(entries({{"2", "2001-01-01", "08:00:00", "09:00:00"}})));
    EXPECT_FALSE(step.on);
    EXPECT_FALSE(step.wakeAt);
}

TEST(WallClockTimerTest, WakesAtDeadlineAndOnStop)
{
    WallClockTimer timer;
    // Rounded down to whole seconds, so the comparison after the one-second wait works on whole
    // seconds.
    const WallTime now = floor<seconds>(system_clock::now());
    // A deadline already past returns Deadline without waiting.
    EXPECT_EQ(timer.waitUntil(now - seconds(10)), WallClockTimer::Woke::Deadline);
    EXPECT_EQ(timer.waitUntil(now + seconds(1)), WallClockTimer::Woke::Deadline);
    EXPECT_GE(floor<seconds>(system_clock::now()), now + seconds(1));

    // With no deadline, only stop() from another thread ends the wait.
    std::thread stopper([&] { timer.stop(); });
    EXPECT_EQ(timer.waitUntil(std::nullopt), WallClockTimer::Woke::Stopped);
    stopper.join();
}

} // namespace

namespace {

// The action loop on the real clocks: a window from two to four seconds from
// now is entered and left at its edges, with one wake-up per change.
TEST(ScheduleWakerTest, LoopOnTheRealClockWakesAtEachEdge)
{
    vq::test::TzScope tz(kBerlin);
    SystemScheduleClock clock;
    const WallTime now = clock.wallNow();
    sys_days day;
    int second;
    // split gives the local day and the second within it, and the window is built from that
    // second.
    localclock::split(now, day, second);
    // The window ends four seconds after now; within ten seconds of midnight the hh:mm:ss texts
    // would wrap into the next day.
    if (second > 86400 - 10)
        GTEST_SKIP() << "too close to midnight for a window of seconds";
    // QTime::addSecs wraps past midnight, which is why the skip above is needed.
    auto hms = [](int s) { return QTime(0, 0).addSecs(s).toString(QStringLiteral("hh:mm:ss")); };
    std::vector<ScheduleEntry> list{
        ScheduleEntry::make(QStringLiteral("0"), {}, hms(second + 2), hms(second + 4))};
    const Schedule s = Schedule::fromEntries(list);
    ScheduleWaker waker(clock);
    WallClockTimer timer;
    std::vector<std::pair<bool, WallTime>> changes;
    // At most ten rounds, so a timer that wakes without a change cannot keep the loop going
    // forever; three changes are expected: off at the first evaluation, on at +2 s and off at +4
    // s.
    for (int i = 0; i < 10 && changes.size() < 3; ++i) {
        const auto step = waker.evaluate(s);
        if (step.changed)
            changes.emplace_back(step.on, clock.wallNow());
        if (changes.size() == 3)
            break;
        // Each round sleeps until the next change the waker reports.
        ASSERT_TRUE(step.changeAt);
        ASSERT_EQ(timer.waitUntil(step.changeAt), WallClockTimer::Woke::Deadline);
    }
    ASSERT_EQ(changes.size(), size_t(3));
    EXPECT_FALSE(changes[0].first);
    EXPECT_TRUE(changes[1].first);
    EXPECT_FALSE(changes[2].first);
    // Never early; late only by the machine's load.
    EXPECT_GE(changes[1].second, now + seconds(2));
    EXPECT_GE(changes[2].second, now + seconds(4));
    // Three evaluations for three changes: no wake-up came early or without a change.
    EXPECT_EQ(waker.evaluations(), 3);
}

} // namespace
