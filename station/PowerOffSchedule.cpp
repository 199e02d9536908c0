/*
 * Turns the four power-off option texts into a plan and finds when that plan falls due between two
 * clock readings. readPowerOffPlan fills the plan first. dueBetween uses only its on, daily, day
 * and time fields, so a plan whose date or time did not read is never due.
 */
#include "PowerOffSchedule.h"

namespace station {

namespace {

// Accepts "True" in any letter case, with blanks around it; every other text, empty included,
// counts as false.
bool isTrue(const QString &text)
{
    return text.trimmed().compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0;
}

} // namespace

PowerOffPlan readPowerOffPlan(const QString &on, const QString &daily, const QString &day, const QString &time)
{
    PowerOffPlan plan;
    plan.on = isTrue(on);
    plan.daily = isTrue(daily);
    if (!plan.on)
        return plan;
    // "H:m:s" takes hours, minutes and seconds with or without leading zeros, so "7:5:0" and
    // "07:05:00" both read.
    plan.time = QTime::fromString(time.trimmed(), QStringLiteral("H:m:s"));
    if (!plan.time.isValid())
        plan.error = QStringLiteral("定时关机时间无法识别: \"%1\"，定时关机已关闭").arg(time);
    if (!plan.daily) {
        plan.day = QDate::fromString(day.trimmed(), QStringLiteral("yyyy-M-d"));
        if (!plan.day.isValid())
            plan.error = QStringLiteral("定时关机日期无法识别: \"%1\"，定时关机已关闭").arg(day);
    }
    if (!plan.error.isEmpty())
        plan.on = false;
    return plan;
}

QDateTime dueBetween(const PowerOffPlan &plan, const QDateTime &from, const QDateTime &to)
{
    if (!plan.on || !from.isValid() || !to.isValid() || to <= from)
        return {};
    // Every day from `from`'s to `to`'s (the checks are seconds apart; a
    // clock that jumped far ahead still finds the last moment missed).
    for (QDate d = from.date(); d <= to.date(); d = d.addDays(1)) {
        if (!plan.daily && d != plan.day)
            continue;
        const QDateTime at(d, plan.time);
        // The window is open at its start and closed at its end: a check that reaches exactly the
        // due moment fires, and the next check, starting from that moment, does not fire again.
        if (at > from && at <= to)
            return at;
    }
    return {};
}

} // namespace station
