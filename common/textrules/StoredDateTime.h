#pragma once
// The one reader of stored date and time texts (visit times, birth dates,
// the camera library's day and time options, schedule rows). Every module
// that reads such a text calls these; a module keeps only its own fallback.
//
// Forms read:
//   date       "yyyy-M-d": year of 1 to 4 digits, month and day of 1 or 2
//              digits, separated by '-'. "2024-1-5" is 5 January 2024, the
//              same day as "2024-01-05": the short form is what the
//              framework writes for a date without leading zeros (the
//              camera library's "2000-1-1" default), so a reader that
//              insisted on two digits would throw such a stored day away.
//   time       "h:m", "h:m:s" or "h:m:s.z": hour, minute and second of 1 or
//              2 digits, 0-23 / 0-59 / 0-59; a fraction of 1 to 3 digits is
//              milliseconds (".5" is half a second).
//   date-time  a date, blanks, a time; the date alone reads as midnight.
// Blanks (spaces, tabs, line ends) around the text are ignored. Anything
// else (other separators, a sign, a day that does not exist such as
// "2023-2-29", trailing text) does not read: nullopt.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTime>

#include <optional>

namespace vq {

// A date-time as wall-clock milliseconds: Julian day * 86400000 + the
// milliseconds of the day. No time zone, so differences are plain calendar
// differences; cheap enough for hundreds of thousands of rows a refresh.
std::optional<qint64> readDateTimeMs(QStringView text);

// The same as a local QDateTime.
std::optional<QDateTime> readDateTime(QStringView text);

// A date alone; a text that also holds a time is not a date.
std::optional<QDate> readDate(QStringView text);

// A time alone.
std::optional<QTime> readTime(QStringView text);

// Wall-clock milliseconds (as readDateTimeMs) of a QDateTime's local time.
qint64 wallClockMs(const QDateTime &when);

} // namespace vq
