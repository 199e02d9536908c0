// Every form of date and time text the two programs store or accept, through
// the one reader and through each module's entry point: a module that went
// back to a reader of its own would disagree on one of these rows.
#include "StoredDateTime.h"

#include "DateFormat.h"       // desk: birth dates, visit times
#include "DeskDateTime.h"     // desk list: stay times, sorting, export
#include "SysSettingsLogic.h" // camera system settings: power-off day and time

#include "ParamName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct DateTimeCase {
    const char *text;
    std::optional<QDate> date; // nullopt: no date-time reads from the text
    QTime time;                // of the date-time (midnight for a date alone)
    bool dateAlone;            // the text is a date without a time
};

void PrintTo(const DateTimeCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

std::optional<qint64> ms(const std::optional<QDate> &d, QTime t)
{
    if (!d)
        return std::nullopt;
    return d->toJulianDay() * qint64(86400000) + t.msecsSinceStartOfDay();
}

class DateTimeText : public ::testing::TestWithParam<DateTimeCase> {};

TEST_P(DateTimeText, ReadsTheSameEverywhere)
{
    const DateTimeCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    const std::optional<qint64> expectedMs = ms(c.date, c.time);

    EXPECT_EQ(vq::readDateTimeMs(text), expectedMs);
    const std::optional<QDateTime> dt = vq::readDateTime(text);
    ASSERT_EQ(dt.has_value(), c.date.has_value());
    if (dt) {
        EXPECT_EQ(dt->date(), *c.date);
        EXPECT_EQ(dt->time(), c.time);
        EXPECT_EQ(vq::wallClockMs(*dt), *expectedMs);
    }
    const std::optional<QDate> dateAlone = c.dateAlone ? c.date : std::nullopt;
    EXPECT_EQ(vq::readDate(text), dateAlone);

    // The modules' entry points.
    EXPECT_EQ(vondrel::parseDeskDateTime(text), expectedMs);
    EXPECT_EQ(vondrel::strToDateTime(text), dt.value_or(QDateTime()));
    EXPECT_EQ(vondrel::strToDate(text), dateAlone.value_or(QDate()));
    EXPECT_EQ(quorvel::readStoredDate(text), dateAlone);
}

INSTANTIATE_TEST_SUITE_P(Texts, DateTimeText, ::testing::Values(
    // As written: "yyyy-MM-dd" and "yyyy-MM-dd hh:mm:ss".
    DateTimeCase{"2011-03-05", QDate(2011, 3, 5), QTime(0, 0), true},
    DateTimeCase{"2011-03-05 08:07:09", QDate(2011, 3, 5), QTime(8, 7, 9), false},
    // Without leading zeros: the same day ("2000-1-1" is a stored default).
    DateTimeCase{"2024-1-5", QDate(2024, 1, 5), QTime(0, 0), true},
    DateTimeCase{"2000-1-1", QDate(2000, 1, 1), QTime(0, 0), true},
    DateTimeCase{"2011-3-5 8:7:9", QDate(2011, 3, 5), QTime(8, 7, 9), false},
    // A time without seconds, with milliseconds, with a short fraction.
    DateTimeCase{"2011-03-05 08:07", QDate(2011, 3, 5), QTime(8, 7), false},
    DateTimeCase{"2011-03-05 08:07:09.123", QDate(2011, 3, 5), QTime(8, 7, 9, 123), false},
    DateTimeCase{"2011-03-05 08:07:09.5", QDate(2011, 3, 5), QTime(8, 7, 9, 500), false},
    // Blanks around and between.
    DateTimeCase{"  2011-03-05\t", QDate(2011, 3, 5), QTime(0, 0), true},
    DateTimeCase{" 2011-03-05  \t08:07:09\r\n", QDate(2011, 3, 5), QTime(8, 7, 9), false},
    // Edges of the calendar and the clock.
    DateTimeCase{"2024-2-29", QDate(2024, 2, 29), QTime(0, 0), true},
    DateTimeCase{"1-1-1", QDate(1, 1, 1), QTime(0, 0), true},
    DateTimeCase{"9999-12-31 23:59:59.999", QDate(9999, 12, 31), QTime(23, 59, 59, 999), false},
    // Does not read.
    DateTimeCase{"", std::nullopt, {}, false},
    DateTimeCase{"   ", std::nullopt, {}, false},
    DateTimeCase{"2023-2-29", std::nullopt, {}, false},
    DateTimeCase{"2011-13-05", std::nullopt, {}, false},
    DateTimeCase{"2011-00-05", std::nullopt, {}, false},
    DateTimeCase{"0-1-1", std::nullopt, {}, false},
    DateTimeCase{"20110-1-1", std::nullopt, {}, false},
    DateTimeCase{"2011-003-05", std::nullopt, {}, false},
    DateTimeCase{"+2011-03-05", std::nullopt, {}, false},
    DateTimeCase{"2011/03/05", std::nullopt, {}, false},
    DateTimeCase{"05-03-2011x", std::nullopt, {}, false},
    DateTimeCase{"2011-03-05T08:07:09", std::nullopt, {}, false},
    DateTimeCase{"2011-03-0508:07:09", std::nullopt, {}, false},
    DateTimeCase{"2011-03-05 24:00:00", std::nullopt, {}, false},
    DateTimeCase{"2011-03-05 23:60", std::nullopt, {}, false},
    DateTimeCase{"2011-03-05 23:59:60", std::nullopt, {}, false},
    DateTimeCase{"2011-03-05 08", std::nullopt, {}, false},
    DateTimeCase{"2011-03-05 08:07:", std::nullopt, {}, false},
    DateTimeCase{"2011-03-05 08:07:09.", std::nullopt, {}, false},
    DateTimeCase{"2011-03-05 08:07:09.1234", std::nullopt, {}, false},
    DateTimeCase{"2011-03-05 08:07:09 junk", std::nullopt, {}, false},
    DateTimeCase{"２０１１-03-05", std::nullopt, {}, false}),
    [](const auto &info) { return "Row" + std::to_string(info.index) + "_" + vq::test::paramName(info.param.text); });

struct TimeCase {
    const char *text;
    std::optional<QTime> time;
};

void PrintTo(const TimeCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class TimeText : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeText, ReadsTheSameEverywhere)
{
    const TimeCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(vq::readTime(text), c.time);
    EXPECT_EQ(quorvel::readStoredTime(text), c.time);
}

INSTANTIATE_TEST_SUITE_P(Texts, TimeText, ::testing::Values(
    TimeCase{"23:05:09", QTime(23, 5, 9)},
    TimeCase{"7:30", QTime(7, 30)},
    TimeCase{"07:30:00", QTime(7, 30)},
    TimeCase{"0:0:1", QTime(0, 0, 1)},
    TimeCase{" 12:00:00.250 ", QTime(12, 0, 0, 250)},
    TimeCase{"24:00:00", std::nullopt},
    TimeCase{"12:60", std::nullopt},
    TimeCase{"12", std::nullopt},
    TimeCase{"noon", std::nullopt},
    TimeCase{"2011-03-05 08:07:09", std::nullopt},
    TimeCase{"", std::nullopt}),
    [](const auto &info) { return "Row" + std::to_string(info.index) + "_" + vq::test::paramName(info.param.text); });

} // namespace
