// Helpers of the FTP upload tests: a real FTP server (pyftpdlib, started by
// ftp_server.py on 127.0.0.1 with a free port and its own folder), picture
// files in dated folders, and the log lines the library writes.
#pragma once

#include "ChildProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ftptest {

// Creates a QCoreApplication only when none exists yet. argc, argv and the app are function-local
// statics because Qt keeps references to argc and argv for the application's whole lifetime. Later
// calls find the instance and return at once.
inline void ensureApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "ftp_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Polls pred() until it holds or timeout_ms passed.
inline bool waitUntil(const std::function<bool()> &pred, int timeout_ms = 15000)
{
    // pred is checked before the first sleep, so a condition that already holds returns true with
    // no delay. Otherwise each round handles up to 5 ms of pending events, when an application
    // exists, and then sleeps 10 ms. The result is false only once more than timeout_ms has
    // elapsed.
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms)
            return false;
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(10);
    }
    return true;
}

// Runs the server script as a child process and talks to it over its standard streams. The first
// output line is "PORT n". After that, each command line written gets exactly one JSON reply line.
class FtpTestServer {
public:
    struct Options {
        bool silent = false;  // accept TCP and never answer
        int rate = 0;         // upload bytes per second, 0 for no limit
        QString user = QStringLiteral("camera");
        QString password = QStringLiteral("secret");
    };

    explicit FtpTestServer(Options options) : m_options(options)
    {
        ensureApp();
        start();
    }
    FtpTestServer() : FtpTestServer(Options{}) {}
    ~FtpTestServer() { stop(); }

    // Starts the server; again on the same port after stop().
    void start()
    {
        // m_port is 0 before the first start, which lets the script pick a free port. After stop()
        // it still holds the old port, so a restart listens on the same one.
        QStringList args{QStringLiteral(QUORVEL_FTP_SERVER_SCRIPT), QStringLiteral("--root"), m_root.path(),
                         QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--user"),
                         m_options.user, QStringLiteral("--password"), m_options.password};
        if (m_options.silent)
            args << QStringLiteral("--silent");
        if (m_options.rate > 0)
            args << QStringLiteral("--rate") << QString::number(m_options.rate);
        // ASSERT_* inside a void member returns from start() only. The test goes on with the
        // failure recorded and m_port left unchanged.
        ASSERT_TRUE(m_process.start(QStringLiteral("/usr/bin/python3"), args)) << m_process.errorString().toStdString();
        const QByteArray line = m_process.readLine();
        ASSERT_TRUE(line.startsWith("PORT ")) << line.toStdString();
        // mid(5) skips "PORT ". A reply with no number gives toInt() == 0, which the next check
        // rejects.
        m_port = line.mid(5).trimmed().toInt();
        ASSERT_GT(m_port, 0);
    }
    void stop()
    {
        // A server that is not running is left alone. This lets the destructor run after an
        // explicit stop().
        if (!m_process.running())
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    int port() const { return m_port; }
    QString root() const { return m_root.path(); }
    const Options &options() const { return m_options; }

    // If the reply line is not valid JSON, the result is an empty object. Every value() looked up
    // in it is then undefined, so toBool() gives false and toInt() gives 0.
    QJsonObject command(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }
    // The names come from the "renamed" array of the stats reply, in the order the server lists
    // them.
    QStringList renamed()
    {
        QStringList out;
        for (const QJsonValue &v : command(QStringLiteral("stats")).value(QStringLiteral("renamed")).toArray())
            out << v.toString();
        return out;
    }
    int connections() { return command(QStringLiteral("stats")).value(QStringLiteral("connections")).toInt(); }

private:
    Options m_options;
    QTemporaryDir m_root;
    testsupport::ChildProcess m_process;
    int m_port = 0;
};

// Picture files with distinct random content under <folder>/pics/0/<date>/.
class Pictures {
public:
    QString dir() const { return m_dir.path(); }
    // The folder is <dir>/pics/0/<date>, and mkpath creates it as needed. Each byte is drawn
    // independently from 0 to 255, so bytes = 0 writes an empty file.
    QString make(const QString &date, const QString &name, qsizetype bytes = 4096)
    {
        const QString folder = m_dir.path() + QStringLiteral("/pics/0/") + date;
        QDir().mkpath(folder);
        const QString path = folder + u'/' + name;
        QByteArray content(bytes, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes; ++i)
            content[i] = char(QRandomGenerator::global()->bounded(256));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }
    // n pictures "p00.jpg"... in one dated folder.
    QStringList makeMany(int n, const QString &date = QStringLiteral("2011-08-09"), qsizetype bytes = 4096)
    {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << make(date, QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), bytes);
        return out;
    }

private:
    QTemporaryDir m_dir;
};

// A file that cannot be opened yields an empty array, the same as an empty file.
inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Keeps every log line written while it lives.
class LogCapture {
public:
    // Only one capture is current at a time. The handler it replaces is kept so the destructor can
    // put it back.
    LogCapture()
    {
        std::lock_guard guard(lock());
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        std::lock_guard guard(lock());
        current() = nullptr;
    }
    QStringList lines() const
    {
        std::lock_guard guard(lock());
        return m_lines;
    }
    QStringList linesWith(const QString &text) const { return lines().filter(text); }

private:
    // Messages may arrive from any thread, so m_lines is appended under the lock. Message type and
    // context are ignored. Messages are not passed on to m_previous.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        std::lock_guard guard(lock());
        if (current())
            current()->m_lines << message;
    }
    static std::mutex &lock()
    {
        static std::mutex m;
        return m;
    }
    // Returns a reference so the constructor and destructor can assign the shared pointer itself.
    static LogCapture *&current()
    {
        static LogCapture *c = nullptr;
        return c;
    }
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

} // namespace ftptest
