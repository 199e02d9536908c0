/*
 * Judges overstays of visits still on site, reads the overstay-hours setting from text, and
 * supplies the shading colours for overstaying rows.
 */
#include "Overstay.h"

#include "DeskDateTime.h"
#include "LeadingNumber.h"

#include <algorithm>

namespace vondrel {

bool isOverstaying(const visitInfo &v, qint64 nowMs, int hours)
{
    // A visit that has left, or a limit of 0 or less, never overstays.
    if (hours <= 0 || !v.leaveTime.isEmpty())
        return false;
    const std::optional<qint64> entry = parseDeskDateTime(v.entryTime);
    // An unreadable entry time never counts; for example, a 2-hour limit needs 7200000 ms elapsed.
    return entry && nowMs - *entry >= qint64(hours) * 3600000;
}

int overstayHoursFromText(const QString &text)
{
    const std::optional<int> hours = vq::readLeadingInt(text);
    return hours ? std::clamp(*hours, 0, kMaxOverstayHours) : kDefaultOverstayHours;
}

QColor overstayBackground() { return QColor(255, 214, 153); }
QColor overstayForeground() { return QColor(150, 30, 0); }

} // namespace vondrel
