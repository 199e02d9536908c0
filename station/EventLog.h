// The station's event log: one text file per day ("yyyy-MM-dd.log") in the
// log folder, one line per event, each line appended and synced before the
// call returns so a power cut loses at most the line being written. A
// folder that cannot be written turns the log off (one message).
#pragma once

#include <QDateTime>
#include <QString>

namespace station {

class EventLog {
public:
    // `folder` is created when missing.
    explicit EventLog(QString folder);
    // False once a write failed (or the folder could not be made); why()
    // then says what went wrong. No further writes are tried.
    bool enabled() const { return m_enabled; }
    QString why() const { return m_why; }
    const QString &folder() const { return m_folder; }
    // The day's file of `when`.
    QString fileFor(const QDate &day) const;
    // Appends `line` (no line end) to the file of `when`'s day; false when
    // the log is off or the write failed (the log is then off).
    bool append(const QDateTime &when, const QString &line);

private:
    QString m_folder;
    bool m_enabled = true;
    QString m_why;
};

// "hh:mm:ss  camera  event  detail" as shown in the list and written.
QString eventLine(const QString &time, const QString &camera, const QString &event, const QString &detail);

} // namespace station
