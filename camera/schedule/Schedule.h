#pragma once
// The time windows of one action list ("captureVideo.bin", "MoveCheck.bin",
// ...) and the two questions the camera asks of them: is the action on at a
// given wall-clock time, and when may that change next.
//
// Evaluation is a pure function of a wall-clock instant and the local time
// zone (TZ, read by the C library; call tzset() after changing it), so a
// caller whose clock was set by hand or by time sync simply evaluates again.
//
// Rules of a window:
//  - start included, end excluded, both on the local wall clock;
//  - an end of "23:59:59" means midnight: the input window cannot enter
//    24:00:00, so the last second belongs to the day and a window ending
//    "23:59:59" joins one starting "00:00:00" the next day without a gap;
//  - an end before its start (older files) runs over midnight into the
//    next day (22:00:00-06:00:00 is a night);
//  - a wall time that does not exist (the hour skipped when daylight
//    saving starts) counts as the instant the clock jumps, the first moment
//    of the window that exists; a window wholly inside the skipped hour runs
//    for its length from that instant instead of being lost;
//  - a wall time that occurs twice (the hour repeated when daylight saving
//    ends) counts at its first occurrence, so no window runs twice;
//  - overlapping windows join: the action is on or off, never on twice.
// Entries that do not parse are left out and listed in problems().
#include "ScheduleEntry.h"

#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace quorvel {

using WallTime = std::chrono::sys_seconds;

class Schedule {
public:
    Schedule() = default;
    // Legacy words ("每天", "每周"/"星期三", "指定") are read as their codes.
    static Schedule fromEntries(const std::vector<ScheduleEntry> &entries);

    bool empty() const { return m_windows.empty(); }
    int windowCount() const { return int(m_windows.size()); }
    // One text per entry left out ("entry 3: end time \"25:00:00\" ...").
    const QStringList &problems() const { return m_problems; }

    // True when a window holds t.
    bool isOn(WallTime t) const;
    // The first instant after t at which isOn may differ from isOn(t):
    // exact for every change in the next eight days; when the state holds
    // longer, an instant about eight days ahead to look again. None when
    // the state never changes again (no windows, or only dates passed).
    std::optional<WallTime> nextChange(WallTime t) const;

    // Parsed form of one entry (public for the tests and the bench).
    struct Window {
        enum Kind { Daily, Weekly, OnDate } kind = Daily;
        int weekday = 0;               // Weekly: 0 Sunday .. 6 Saturday
        std::chrono::sys_days date{};  // OnDate: the civil date
        int startSecond = 0;           // seconds after local midnight
        int endSecond = 0;             // > startSecond; may pass 86400 (night)
    };
    const std::vector<Window> &windows() const { return m_windows; }

private:
    struct Span {
        WallTime from;
        WallTime to;
    };
    void spansOn(std::chrono::sys_days day, std::vector<Span> &out, bool datesToo) const;

    std::vector<Window> m_windows;
    QStringList m_problems;
    bool m_repeating = false;
};

// Reports the damaged entries of one list once, as one message naming the
// list and each problem; nothing when the list is sound.
void reportScheduleProblems(const QString &listName, const Schedule &schedule);

// Local wall-clock helpers on the C library's zone (one home for the
// wall-time rules above).
namespace localclock {
// The civil date and seconds after midnight of t on the local wall clock.
void split(WallTime t, std::chrono::sys_days &day, int &secondOfDay);
// The instant of wall time `secondOfDay` (may be >= 86400) on `day`, with the
// gap and repeated-hour rules above.
WallTime resolve(std::chrono::sys_days day, int secondOfDay);
} // namespace localclock

} // namespace quorvel
