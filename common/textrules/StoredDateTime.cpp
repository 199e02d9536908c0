/*
 * Parses stored date, time and date-time texts with one forward-only scanner over a QStringView,
 * turning them into QDate, QTime or a zone-free millisecond count. The Scanner trims blanks at
 * both ends when it is built; date() and time() then consume their fields from the front. A reader
 * succeeds only when the scanner ends atEnd, so trailing text fails the read. readDateTimeMs is
 * the base that readDateTime builds on, and wallClockMs puts a QDateTime on the same scale so that
 * both can be compared.
 */
#include "StoredDateTime.h"

namespace vq {

namespace {

// Milliseconds in one day. A day is kept as its Julian day number, so division and remainder by
// this value split a count back into day and time of day.
constexpr qint64 kDayMs = 86400000;

// A small hand-written scanner: the desk list reads up to 200,000 of these
// per refresh, where QDateTime::fromString with its format would dominate.
class Scanner {
public:
    explicit Scanner(QStringView text) : m_s(text.data()), m_end(text.size())
    {
        // Trimming both ends here means atEnd() turns true as soon as the last non-blank character
        // has been consumed.
        while (m_pos < m_end && isBlank(m_s[m_pos]))
            ++m_pos;
        while (m_end > m_pos && isBlank(m_s[m_end - 1]))
            --m_end;
    }

    bool atEnd() const { return m_pos == m_end; }

    // 1 to maxDigits decimal digits; `digits` says how many were read.
    bool number(int maxDigits, int &out, int *digits = nullptr)
    {
        int value = 0;
        int n = 0;
        // Reading stops at maxDigits even when more digits follow, so "12345-1-1" reads the year
        // 1234 and then fails on the '-' it expects next.
        while (m_pos < m_end && n < maxDigits && isDigit(m_s[m_pos])) {
            value = value * 10 + (m_s[m_pos].unicode() - '0');
            ++m_pos;
            ++n;
        }
        out = value;
        if (digits)
            *digits = n;
        return n > 0;
    }

    bool expect(char c)
    {
        if (m_pos < m_end && m_s[m_pos].unicode() == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // At least one blank.
    bool blanks()
    {
        const qsizetype start = m_pos;
        while (m_pos < m_end && isBlank(m_s[m_pos]))
            ++m_pos;
        return m_pos > start;
    }

    std::optional<QDate> date()
    {
        int year = 0, month = 0, day = 0;
        if (!number(4, year) || !expect('-') || !number(2, month) || !expect('-') || !number(2, day))
            return std::nullopt;
        if (!QDate::isValid(year, month, day))
            return std::nullopt;
        return QDate(year, month, day);
    }

    // Milliseconds of the day.
    std::optional<int> time()
    {
        int hour = 0, minute = 0, second = 0, msec = 0;
        if (!number(2, hour) || !expect(':') || !number(2, minute))
            return std::nullopt;
        if (expect(':')) {
            if (!number(2, second))
                return std::nullopt;
            if (expect('.')) {
                int digits = 0;
                if (!number(3, msec, &digits))
                    return std::nullopt;
                // The fraction is scaled up to milliseconds: ".5" has 1 digit and becomes 5*10*10
                // = 500; ".05" becomes 50.
                for (; digits < 3; ++digits)
                    msec *= 10;
            }
        }
        // Ranges are checked only after every field is read. For example, 8:30:05.5 gives
        // ((8*60+30)*60+5)*1000+500 = 30,605,500.
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        return ((hour * 60 + minute) * 60 + second) * 1000 + msec;
    }

private:
    static bool isDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }
    static bool isBlank(QChar c)
    {
        const char16_t u = c.unicode();
        // Among ASCII characters only these four count as blanks, so a vertical tab or form feed
        // stops the scan; beyond ASCII, QChar::isSpace decides.
        return u == ' ' || u == '\t' || u == '\r' || u == '\n' || (u > 0x7f && c.isSpace());
    }

    const QChar *m_s;
    qsizetype m_pos = 0;
    qsizetype m_end;
};

} // namespace

std::optional<qint64> readDateTimeMs(QStringView text)
{
    Scanner in(text);
    const std::optional<QDate> date = in.date();
    if (!date)
        return std::nullopt;
    int msOfDay = 0;
    // A date alone means midnight. Anything after the date must start with at least one blank and
    // must be a complete time that reaches the end.
    if (!in.atEnd()) {
        if (!in.blanks())
            return std::nullopt;
        const std::optional<int> time = in.time();
        if (!time || !in.atEnd())
            return std::nullopt;
        msOfDay = *time;
    }
    // For example, "2024-1-5 8:30" gives Julian day 2460315 * 86400000 + 30,600,000.
    return date->toJulianDay() * kDayMs + msOfDay;
}

std::optional<QDateTime> readDateTime(QStringView text)
{
    const std::optional<qint64> ms = readDateTimeMs(text);
    if (!ms)
        return std::nullopt;
    // The count is split back into day and time. A QDateTime built without a zone is local time.
    return QDateTime(QDate::fromJulianDay(*ms / kDayMs), QTime::fromMSecsSinceStartOfDay(int(*ms % kDayMs)));
}

std::optional<QDate> readDate(QStringView text)
{
    Scanner in(text);
    const std::optional<QDate> date = in.date();
    if (!date || !in.atEnd())
        return std::nullopt;
    return date;
}

std::optional<QTime> readTime(QStringView text)
{
    Scanner in(text);
    const std::optional<int> ms = in.time();
    if (!ms || !in.atEnd())
        return std::nullopt;
    return QTime::fromMSecsSinceStartOfDay(*ms);
}

qint64 wallClockMs(const QDateTime &when)
{
    // The value is converted to local time first, so an instant held in UTC or another zone gets
    // the same wall-clock value as a local text read by readDateTimeMs.
    const QDateTime local = when.toLocalTime();
    return local.date().toJulianDay() * kDayMs + local.time().msecsSinceStartOfDay();
}

} // namespace vq
