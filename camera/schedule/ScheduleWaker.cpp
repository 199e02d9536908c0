/*
 * Turns schedule answers into wake times and sleeps on them. ScheduleWaker::evaluate reads the
 * wall and monotonic clocks together, keeps them as anchors, and converts the next wall-clock
 * change into a monotonic deadline. clockJumped compares how far each clock moved since those
 * anchors. WallClockTimer sleeps on a realtime timerfd that is cancelled when the clock is set,
 * plus an eventfd that stop() writes to.
 */
#include "ScheduleWaker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace quorvel {

using namespace std::chrono;

WallTime SystemScheduleClock::wallNow() const
{
    return floor<seconds>(system_clock::now());
}

steady_clock::time_point SystemScheduleClock::monotonicNow() const
{
    return steady_clock::now();
}

ScheduleWaker::Step ScheduleWaker::evaluate(const Schedule &schedule)
{
    ++m_evaluations;
    // A changed zone (/etc/localtime) counts from this evaluation on.
    tzset();
    m_wallAnchor = m_clock.wallNow();
    m_monoAnchor = m_clock.monotonicNow();
    Step step;
    step.on = schedule.isOn(m_wallAnchor);
    step.changed = !m_last || *m_last != step.on;
    m_last = step.on;
    step.changeAt = schedule.nextChange(m_wallAnchor);
    // The wall gap becomes a monotonic delay: with the wall at 12:00:00 and a change at 12:30:00,
    // wakeAt is 1800 seconds after the monotonic anchor.
    if (step.changeAt)
        step.wakeAt = m_monoAnchor + (*step.changeAt - m_wallAnchor);
    return step;
}

bool ScheduleWaker::clockJumped() const
{
    const auto wallMoved = m_clock.wallNow() - m_wallAnchor;
    const auto monoMoved = duration_cast<seconds>(m_clock.monotonicNow() - m_monoAnchor);
    // Setting the clock an hour ahead 10 seconds after evaluate gives 3610 seconds of wall time
    // against 10 monotonic, a drift of 3600.
    const auto drift = wallMoved - monoMoved;
    // Whole seconds on the wall side: allow the rounding of one second.
    return drift > seconds(1) || drift < seconds(-1);
}

WallClockTimer::WallClockTimer()
{
    m_timerFd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

WallClockTimer::~WallClockTimer()
{
    if (m_timerFd >= 0)
        ::close(m_timerFd);
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

void WallClockTimer::stop()
{
    const std::uint64_t one = 1;
    if (m_stopFd >= 0)
        (void)!::write(m_stopFd, &one, sizeof one);
}

WallClockTimer::Woke WallClockTimer::waitUntil(std::optional<WallTime> deadline)
{
    if (m_timerFd < 0 || m_stopFd < 0)
        return Woke::Error;
    itimerspec arm{};
    // With no deadline the timer is armed far ahead, only to be cancelled
    // by a clock set.
    const std::int64_t at = deadline ? deadline->time_since_epoch().count() : std::int64_t(1) << 40;
    // An instant at or before the epoch is armed at 1 second, already past, so the timer fires at
    // once; a zero value would disarm it instead.
    arm.it_value.tv_sec = time_t(at > 0 ? at : 1);
    if (::timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &arm, nullptr) != 0)
        return Woke::Error;
    pollfd fds[2] = {{m_timerFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Woke::Error;
        // The stop signal is checked first, so stop wins when both are ready; reading the eventfd
        // resets its counter to zero.
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            (void)!::read(m_stopFd, &count, sizeof count);
            return Woke::Stopped;
        }
        std::uint64_t expirations;
        // With cancel-on-set, a read fails with ECANCELED when the realtime clock was set, which
        // tells a clock change apart from an expiry.
        if (::read(m_timerFd, &expirations, sizeof expirations) < 0)
            return errno == ECANCELED ? Woke::ClockSet : Woke::Error;
        return Woke::Deadline;
    }
}

} // namespace quorvel
