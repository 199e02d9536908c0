/*
 * Parses a list's entries into windows of local wall time and answers the on/off questions by
 * turning windows into concrete UTC spans. fromEntries checks each entry, records a problem for
 * each reject, and stores start and end as seconds after local midnight, with night windows
 * running past 86400. isOn and nextChange expand the windows for the days around an instant
 * through spansOn, which places each second of day on the clock with localclock::resolve. Offsets
 * come from the C library through tm_gmtoff, so results follow whatever zone is set when they are
 * called.
 */
#include "Schedule.h"

#include "LibReporter.h"

#include <QLoggingCategory>

#include <algorithm>
#include <ctime>

namespace quorvel {

Q_LOGGING_CATEGORY(lcSchedule, "quorvel.schedule")

using namespace std::chrono;

namespace {

constexpr int kDay = 86400;
// A day holds at most one change of offset in every zone in use; looking a
// day either side finds the offsets before and after it.
constexpr seconds kLookAround{kDay};

// tm_gmtoff is the local offset east of UTC in seconds, such as 7200 in a zone two hours ahead,
// including any daylight saving in force at t.
long offsetAt(WallTime t)
{
    const std::time_t tt = std::time_t(t.time_since_epoch().count());
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm.tm_gmtoff;
}

// Shifts t by its offset so that reading the result as UTC gives the local wall time: 10:00:00 UTC
// in a zone two hours ahead becomes 12:00:00.
WallTime wallAsUtc(WallTime t)
{
    return t + seconds(offsetAt(t));
}

// "hh:mm:ss" with two digits each; -1 when it is not a time of day.
int parseTime(const QString &text)
{
    if (text.size() != 8 || text[2] != u':' || text[5] != u':')
        return -1;
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        const QChar a = text[i * 3], b = text[i * 3 + 1];
        // isDigit also accepts non-ASCII digits, so the range check keeps only '0' to '9';
        // "07:30:15" gives 7*3600 + 30*60 + 15 = 27015.
        if (!a.isDigit() || !b.isDigit() || a.unicode() > '9' || b.unicode() > '9')
            return -1;
        parts[i] = (a.unicode() - '0') * 10 + (b.unicode() - '0');
    }
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59)
        return -1;
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

std::optional<sys_days> parseDate(const QString &text)
{
    // "yyyy-MM-dd"
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-')
        return std::nullopt;
    bool okY = false, okM = false, okD = false;
    const int y = text.left(4).toInt(&okY);
    const unsigned m = text.mid(5, 2).toUInt(&okM);
    const unsigned d = text.mid(8, 2).toUInt(&okD);
    if (!okY || !okM || !okD)
        return std::nullopt;
    const year_month_day ymd{year{y}, month{m}, day{d}};
    // ok() rejects dates that do not exist, such as "2023-02-30" or a month of 13.
    if (!ymd.ok())
        return std::nullopt;
    return sys_days{ymd};
}

QString describe(const ScheduleEntry &e)
{
    return QStringLiteral("\"%1\" \"%2\" \"%3\" \"%4\"").arg(e.kindText(), e.dayText(), e.startText(), e.endText());
}

} // namespace

namespace localclock {

void split(WallTime t, sys_days &dayOut, int &secondOfDay)
{
    const WallTime wall = wallAsUtc(t);
    dayOut = floor<days>(wall);
    secondOfDay = int((wall - dayOut).count());
}

WallTime resolve(sys_days dayIn, int secondOfDay)
{
    // A night end past 86400 moves to the next day: 108000 on day D becomes 21600 seconds,
    // 06:00:00, on D+1.
    const sys_days d = dayIn + days(secondOfDay / kDay);
    const WallTime naive = d + seconds(secondOfDay % kDay);
    const long before = offsetAt(naive - kLookAround);
    const long after = offsetAt(naive + kLookAround);
    // naive is the wall time read as if it were UTC; subtracting the larger offset gives the
    // earlier candidate. In a zone going from +1 h to +2 h at 01:00 UTC, wall 02:30 gives first
    // 00:30 UTC and second 01:30 UTC.
    const WallTime first = naive - seconds(std::max(before, after));
    const WallTime second = naive - seconds(std::min(before, after));
    // The earlier reading that shows this wall time wins (repeated hour).
    if (wallAsUtc(first) == naive)
        return first;
    if (wallAsUtc(second) == naive)
        return second;
    // In the skipped hour: the instant the clock jumps, the first one after
    // `first`... `second` whose wall time is past naive.
    WallTime lo = std::min(first, second), hi = std::max(first, second);
    while (hi - lo > seconds(1)) {
        const WallTime mid = lo + (hi - lo) / 2;
        if (wallAsUtc(mid) >= naive)
            hi = mid;
        else
            lo = mid;
    }
    // After the loop lo and hi are one second apart, and lo is chosen only if it already shows a
    // wall time at or past naive.
    return wallAsUtc(lo) >= naive ? lo : hi;
}

} // namespace localclock

Schedule Schedule::fromEntries(const std::vector<ScheduleEntry> &entries)
{
    Schedule s;
    int index = 0;
    // entry is copied because normaliseEntry rewrites it; index counts from 1 so problem texts
    // number entries as a person would.
    for (ScheduleEntry entry : entries) {
        ++index;
        normaliseEntry(entry);
        const QString kind = entry.kindText();
        const QString dayText = entry.dayText();
        Window w;
        QString problem;
        if (kind == u"0") {
            w.kind = Window::Daily;
        } else if (kind == u"1") {
            w.kind = Window::Weekly;
            if (dayText.size() == 1 && dayText[0] >= u'0' && dayText[0] <= u'6')
                w.weekday = dayText[0].unicode() - '0';
            else
                problem = QStringLiteral("weekday is not 0 to 6");
        } else if (kind == u"2") {
            w.kind = Window::OnDate;
            if (const auto date = parseDate(dayText))
                w.date = *date;
            else
                problem = QStringLiteral("date is not yyyy-MM-dd");
        } else {
            problem = QStringLiteral("kind is not 0, 1 or 2");
        }
        const int start = parseTime(entry.startText());
        int end = parseTime(entry.endText());
        // Only the first problem found is kept for an entry: kind or day first, then start, end
        // and equal times.
        if (problem.isEmpty() && start < 0)
            problem = QStringLiteral("start time is not hh:mm:ss");
        else if (problem.isEmpty() && end < 0)
            problem = QStringLiteral("end time is not hh:mm:ss");
        else if (problem.isEmpty() && start == end)
            problem = QStringLiteral("start and end are equal");
        if (!problem.isEmpty()) {
            s.m_problems << QStringLiteral("entry %1 %2: %3").arg(index).arg(describe(entry), problem);
            continue;
        }
        // Order matters: "00:00:00"-"23:59:59" becomes 0 to 86400, a whole day, before the night
        // test; "22:00:00"-"06:00:00" gives 79200 to 108000.
        if (end == kDay - 1)
            end = kDay; // "23:59:59" ends at midnight
        if (end < start)
            end += kDay; // over midnight
        w.startSecond = start;
        w.endSecond = end;
        // Once any Daily or Weekly window is kept, nextChange must expand the repeating days; a
        // list of dated windows only skips that.
        s.m_repeating = s.m_repeating || w.kind != Window::OnDate;
        s.m_windows.push_back(w);
    }
    return s;
}

void Schedule::spansOn(sys_days d, std::vector<Span> &out, bool datesToo) const
{
    // c_encoding numbers Sunday 0 to Saturday 6, the same numbering as Window::weekday.
    const unsigned wd = weekday{d}.c_encoding();
    for (const Window &w : m_windows) {
        const bool applies = w.kind == Window::Daily || (w.kind == Window::Weekly && unsigned(w.weekday) == wd)
            || (datesToo && w.kind == Window::OnDate && w.date == d);
        if (!applies)
            continue;
        const WallTime from = localclock::resolve(d, w.startSecond);
        WallTime to = localclock::resolve(d, w.endSecond);
        // For example, 02:10:00-02:40:00 on the day of the gap resolves both ends to the jump
        // instant, so the span runs 1800 seconds from there.
        if (to <= from) // wholly inside a skipped hour: keep its length
            to = from + seconds(w.endSecond - w.startSecond);
        out.push_back({from, to});
    }
}

bool Schedule::isOn(WallTime t) const
{
    if (m_windows.empty())
        return false;
    sys_days today;
    int second;
    localclock::split(t, today, second);
    std::vector<Span> spans;
    // Yesterday is included because a night window from it runs into today; together the three
    // days hold the spans that can contain t.
    for (int i = -1; i <= 1; ++i)
        spansOn(today + days(i), spans, true);
    return std::any_of(spans.begin(), spans.end(), [&](const Span &s) { return s.from <= t && t < s.to; });
}

std::optional<WallTime> Schedule::nextChange(WallTime t) const
{
    if (m_windows.empty())
        return std::nullopt;
    sys_days today;
    int second;
    localclock::split(t, today, second);
    std::vector<Span> spans;
    // Repeating windows are expanded from yesterday to eight days ahead, so a weekly window
    // appears at least once after t.
    if (m_repeating) {
        for (int i = -1; i <= 8; ++i)
            spansOn(today + days(i), spans, false);
    }
    for (const Window &w : m_windows) {
        // A window lasts under two days, so dates before yesterday end before today begins; later
        // dates are added however far ahead they lie.
        if (w.kind == Window::OnDate && w.date >= today - days(1)) {
            const WallTime from = localclock::resolve(w.date, w.startSecond);
            WallTime to = localclock::resolve(w.date, w.endSecond);
            if (to <= from)
                to = from + seconds(w.endSecond - w.startSecond);
            spans.push_back({from, to});
        }
    }
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.from < b.from; });
    // Join overlapping and touching spans: the state only changes at the
    // edges of the joined spans.
    std::vector<Span> joined;
    // Spans join when the next starts at or before the current end, so a window ending at midnight
    // and one starting at 00:00:00 the next day become one span.
    for (const Span &s : spans) {
        if (!joined.empty() && s.from <= joined.back().to)
            joined.back().to = std::max(joined.back().to, s.to);
        else
            joined.push_back(s);
    }
    // If t lies inside a joined span the answer is its end; otherwise it is the next start. When
    // every span ended before t, none is returned.
    for (const Span &s : joined) {
        if (t < s.from)
            return s.from;
        if (t < s.to)
            return s.to;
    }
    return std::nullopt;
}

void reportScheduleProblems(const QString &listName, const Schedule &schedule)
{
    if (schedule.problems().isEmpty())
        return;
    // All problems of the list go into one text joined with "; ", which is logged and passed once
    // to reportPlayCap.
    const QString text = QStringLiteral("%1: %2 damaged schedule entries ignored (%3)")
                             .arg(listName)
                             .arg(schedule.problems().size())
                             .arg(schedule.problems().join(QStringLiteral("; ")));
    qCWarning(lcSchedule).noquote() << text;
    reportPlayCap(text);
}

} // namespace quorvel
