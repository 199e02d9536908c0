#pragma once
// Sets the local time zone (TZ) for one test and restores it after.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include "Schedule.h"

#include <ctime>

namespace vq::test {

class TzScope {
public:
    explicit TzScope(const char *zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TzScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    TzScope(const TzScope &) = delete;
    TzScope &operator=(const TzScope &) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

// "2026-12-14 08:00:00" on the local clock, or "2026-03-29 01:00:00Z" in UTC.
inline quorvel::WallTime wall(const QString &text)
{
    const bool utc = text.endsWith(u'Z');
    const QDateTime dt = QDateTime::fromString(utc ? text.chopped(1) : text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QDateTime at = utc ? QDateTime(dt.date(), dt.time(), Qt::UTC) : QDateTime(dt.date(), dt.time(), Qt::LocalTime);
    return quorvel::WallTime(std::chrono::seconds(at.toSecsSinceEpoch()));
}

// The instant as "yyyy-MM-dd hh:mm:ss" in UTC with a Z, for messages.
inline std::string utcText(quorvel::WallTime t)
{
    return QDateTime::fromSecsSinceEpoch(t.time_since_epoch().count(), Qt::UTC)
               .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss'Z'"))
               .toStdString();
}

} // namespace vq::test
