// The scheduled power-off of the host options: "PowerOff" on, then either
// every day at "PowerOff_time" ("PowerOff_daily") or once on "PowerOff_day"
// at that time.
#pragma once

#include <QDateTime>
#include <QString>

namespace station {

struct PowerOffPlan {
    bool on = false;
    bool daily = false;
    QDate day;    // the one day (not daily)
    QTime time;
    QString error;  // why a switched-on plan is off (a value that does not read)
};

// Reads the four option texts; a date or time that does not read turns the
// plan off with `error` set.
PowerOffPlan readPowerOffPlan(const QString &on, const QString &daily, const QString &day, const QString &time);
// The first moment the plan is due at or after `from` and not after `to`,
// or an invalid time when it is not due in (from, to].
QDateTime dueBetween(const PowerOffPlan &plan, const QDateTime &from, const QDateTime &to);

} // namespace station
