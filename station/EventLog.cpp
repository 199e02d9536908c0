/*
 * Keeps the station's event log on disk with plain POSIX calls: each append opens the file of the
 * event's day, writes the whole line in one call, syncs the data and closes the file through Fd.
 * The first failure, at construction or in any append, switches the log off and keeps the reason
 * in m_why. eventLine builds the text that both the event list and the log receive.
 */
#include "EventLog.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace station {

namespace {

// Closes the descriptor it holds.
class Fd {
public:
    // Owns one descriptor; copying is deleted so it is closed exactly once, also when append
    // returns false.
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        // A failed open leaves -1 here, which is not closed.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

EventLog::EventLog(QString folder) : m_folder(std::move(folder))
{
    // The trailing slash lets fileFor join the folder and the file name directly.
    if (!m_folder.endsWith(u'/'))
        m_folder += u'/';
    if (!QDir().mkpath(m_folder) || !QFileInfo(m_folder).isWritable()) {
        m_enabled = false;
        m_why = QStringLiteral("日志文件夹无法写入: %1").arg(m_folder);
    }
}

QString EventLog::fileFor(const QDate &day) const
{
    return m_folder + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

bool EventLog::append(const QDateTime &when, const QString &line)
{
    if (!m_enabled)
        return false;
    const QByteArray path = QFile::encodeName(fileFor(when.date()));
    const QByteArray bytes = line.toUtf8() + '\n';
    Fd fd(::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    const char *error = nullptr;
    if (fd.get() < 0) {
        error = std::strerror(errno);
    } else {
        // One write of the whole line with O_APPEND: lines never interleave.
        const ssize_t n = ::write(fd.get(), bytes.constData(), size_t(bytes.size()));
        if (n != ssize_t(bytes.size()))
            error = n < 0 ? std::strerror(errno) : "short write";
        else if (::fdatasync(fd.get()) != 0)
            error = std::strerror(errno);
    }
    if (error) {
        m_enabled = false;
        m_why = QStringLiteral("日志文件无法写入: %1 (%2)").arg(QString::fromUtf8(path), QString::fromUtf8(error));
        return false;
    }
    return true;
}

QString eventLine(const QString &time, const QString &camera, const QString &event, const QString &detail)
{
    QString line = time + QStringLiteral("  ") + camera + QStringLiteral("  ") + event;
    if (!detail.isEmpty())
        line += QStringLiteral("  ") + detail;
    // One event, one line.
    line.replace(u'\n', u' ').replace(u'\r', u' ');
    return line;
}

} // namespace station
