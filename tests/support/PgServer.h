#pragma once
// A PostgreSQL server of the test's own: a cluster made by initdb in a
// temporary folder, listening on 127.0.0.1 at a free port, stopped when the
// object goes. initdb refuses to run as root: under root the folder is given
// to "nobody" and the server's programs run as that user through runuser.
// The cluster's superuser signs in with a password over TCP (as a desk
// does); sorting and case folding are those of the C locale, as the README
// asks of a production database.
#include "FreePort.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

namespace vq::test {

class PgServer {
public:
    PgServer()
    {
        m_bin = binFolder();
        if (m_bin.isEmpty()) {
            m_error = QStringLiteral("no PostgreSQL server programs under /usr/lib/postgresql");
            return;
        }
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return;
        }
        const QString pwFile = m_dir.path() + QStringLiteral("/pw");
        QFile pw(pwFile);
        if (!pw.open(QIODevice::WriteOnly) || pw.write(password().toUtf8() + '\n') <= 0) {
            m_error = QStringLiteral("cannot write the password file");
            return;
        }
        pw.close();
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(QFile::encodeName(m_dir.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0
                || ::chown(QFile::encodeName(pwFile).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
                m_error = QStringLiteral("cannot give the cluster folder to nobody");
                return;
            }
        }
        if (!runTool(QStringLiteral("initdb"),
                     {QStringLiteral("-D"), dataFolder(), QStringLiteral("-U"), user(),
                      QStringLiteral("--pwfile=") + pwFile, QStringLiteral("--auth-host=scram-sha-256"),
                      QStringLiteral("--auth-local=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                      QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
                     120000))
            return;
        m_port = freePort();
        start();
    }
    ~PgServer() { stop(true); }
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    bool ok() const { return m_error.isEmpty() && m_running; }
    QString error() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    static QString user() { return QStringLiteral("vondrel_test"); }
    static QString password() { return QStringLiteral("pw 'test' \\ 1"); }
    bool running() const { return m_running; }

    // Starts (again, on the same port) a server that was stopped.
    bool start()
    {
        if (m_running)
            return true;
        m_error.clear();
        // No fsync: a test's cluster is thrown away; pg_ctl -w waits until
        // the server takes connections.
        m_running = runTool(QStringLiteral("pg_ctl"),
                            {QStringLiteral("-D"), dataFolder(), QStringLiteral("-l"), m_dir.path() + QStringLiteral("/log"),
                             QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                             QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -F -c lc_messages=C")
                                 .arg(m_port).arg(m_dir.path()),
                             QStringLiteral("start")},
                            90000);
        return m_running;
    }
    // Stops the server; `immediate` drops every connection at once, as a
    // server that goes away does.
    bool stop(bool immediate = false)
    {
        if (!m_running)
            return true;
        m_running = !runTool(QStringLiteral("pg_ctl"),
                             {QStringLiteral("-D"), dataFolder(), QStringLiteral("-w"), QStringLiteral("-m"),
                              immediate ? QStringLiteral("immediate") : QStringLiteral("fast"), QStringLiteral("stop")},
                             60000);
        return !m_running;
    }

    // Runs SQL through psql as the superuser on `database`; its output, or
    // a null text (error() says why) on failure.
    QString psql(const QString &database, const QString &sql)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), password());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                                         QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), host(),
                                         QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"), user(),
                                         QStringLiteral("-d"), database, QStringLiteral("-c"), sql});
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            m_error = QStringLiteral("psql: ") + QString::fromUtf8(p.readAllStandardError());
            return QString();
        }
        const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        return out.isNull() ? QStringLiteral("") : out;
    }
    // A new empty database owned by the superuser.
    bool createDatabase(const QString &name)
    {
        return !psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE \"%1\"").arg(name)).isNull();
    }

private:
    QString dataFolder() const { return m_dir.path() + QStringLiteral("/data"); }

    static QString binFolder()
    {
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
            if (QFile::exists(bin + QStringLiteral("/initdb")))
                return bin;
        }
        return {};
    }

    bool runTool(const QString &tool, QStringList args, int timeoutMs)
    {
        QString program = m_bin + QLatin1Char('/') + tool;
        if (::geteuid() == 0) {
            args.prepend(program);
            args = QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")} + args;
            program = QStringLiteral("runuser");
        }
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            QFile log(m_dir.path() + QStringLiteral("/log"));
            const QByteArray serverLog = log.open(QIODevice::ReadOnly) ? log.readAll().right(2000) : QByteArray();
            m_error = tool + QStringLiteral(" failed: ") + QString::fromUtf8(p.readAll()) + QString::fromUtf8(serverLog);
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_error;
    int m_port = 0;
    bool m_running = false;
};

} // namespace vq::test
