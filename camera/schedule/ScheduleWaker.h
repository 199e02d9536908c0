#pragma once
// Turns a Schedule into sleeps: the camera's action thread asks when to wake
// next, sleeps on the monotonic clock until then, and on every wake (timer,
// settings change, clock jump) asks again. There is no polling: the thread
// wakes at changes only, plus once when the wall clock jumps.
//
// A clock set by hand or by time sync shows as a jump: the wall clock moved
// by more than the monotonic clock since the last evaluation. A sleeper that
// cannot be told of the jump (a plain condition-variable wait) would sleep
// through it; clockJumped() lets a sleeper that wakes for another reason
// notice it, and WallClockTimer below wakes on the jump itself.
#include "Schedule.h"

#include <chrono>
#include <optional>

namespace quorvel {

// The two clocks the waker reads; tests give a fake.
class ScheduleClock {
public:
    virtual ~ScheduleClock() = default;
    virtual WallTime wallNow() const = 0;
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
};

class SystemScheduleClock : public ScheduleClock {
public:
    WallTime wallNow() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
};

class ScheduleWaker {
public:
    explicit ScheduleWaker(const ScheduleClock &clock) : m_clock(clock) {}

    struct Step {
        bool on = false;      // the action's state now
        bool changed = false; // differs from the previous step (true at the first)
        // Monotonic instant to wake at; none when the state never changes.
        std::optional<std::chrono::steady_clock::time_point> wakeAt;
        // The same on the wall clock, for WallClockTimer.
        std::optional<WallTime> changeAt;
    };
    // Evaluates `schedule` now and arms the next wake. The action thread's
    // loop is:
    //   for (;;) {
    //       step = waker.evaluate(schedule);
    //       if (step.changed) start or stop the action;
    //       if (timer.waitUntil(step.changeAt) == WallClockTimer::Woke::Stopped) break;
    //   }
    // A settings change stops the wait the same way (stop(), then evaluate
    // the new schedule).
    Step evaluate(const Schedule &schedule);
    // True when the wall clock moved by more than a second against the
    // monotonic clock since the last evaluate(): evaluate again at once.
    bool clockJumped() const;
    // Number of evaluate() calls (the bench counts wake-ups with it).
    long evaluations() const { return m_evaluations; }

private:
    const ScheduleClock &m_clock;
    std::optional<bool> m_last;
    WallTime m_wallAnchor{};
    std::chrono::steady_clock::time_point m_monoAnchor{};
    long m_evaluations = 0;
};

// Sleeps until a wall-clock instant, and wakes early when the wall clock is
// set (Linux timerfd with cancel-on-set) or when stop() is called from
// another thread. One sleeper at a time.
class WallClockTimer {
public:
    WallClockTimer();
    ~WallClockTimer();
    WallClockTimer(const WallClockTimer &) = delete;
    WallClockTimer &operator=(const WallClockTimer &) = delete;

    enum class Woke { Deadline, ClockSet, Stopped, Error };
    // Waits until `deadline` (none: until a clock set or stop()).
    Woke waitUntil(std::optional<WallTime> deadline);
    // Wakes the sleeper (and the next one, if none sleeps now).
    void stop();

private:
    int m_timerFd = -1;
    int m_stopFd = -1;
};

} // namespace quorvel
