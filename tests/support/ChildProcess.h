// A child program started by a test (test servers, players, probes) through
// posix_spawn, with pipes to its standard input and output.
//
// Why not QProcess: Qt starts children with its own clone() call, and the
// ThreadSanitizer runtime aborts in it (a CHECK in its fork handling), so
// every test that starts a program could not run in the sanitizer build.
// posix_spawn runs no code of ours in the child.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testsupport {

class ChildProcess {
public:
    // What becomes of the child's standard error.
    enum class ErrorChannel { Forwarded, Captured, MergedIntoOutput };

    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess()
    {
        if (running()) {
            kill();
            waitForFinished(10000);
        }
        closeFds();
    }

    void setErrorChannel(ErrorChannel channel) { m_errorChannel = channel; }
    // Sets a variable of the child's environment; the rest is this
    // process's environment.
    void setEnv(const QString &name, const QString &value) { m_env[name.toStdString()] = value.toStdString(); }

    // Starts program (looked up on PATH when it has no slash). False with
    // errorString() when it cannot be started.
    bool start(const QString &program, const QStringList &args)
    {
        if (running()) {
            m_error = "already running";
            return false;
        }
        closeFds();
        m_out.clear();
        m_err.clear();
        m_status = -1;
        int in[2], out[2], err[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0
            || (m_errorChannel == ErrorChannel::Captured && ::pipe2(err, O_CLOEXEC) != 0)) {
            m_error = std::strerror(errno);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (m_errorChannel == ErrorChannel::Captured)
            posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        else if (m_errorChannel == ErrorChannel::MergedIntoOutput)
            posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);

        // The child gets the default signal handlers and an empty mask, as
        // a program started from a shell.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        const std::string path = program.toStdString();
        std::vector<std::string> argStore{path};
        for (const QString &a : args)
            argStore.push_back(a.toStdString());
        std::vector<char *> argv;
        for (std::string &a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore = environment();
        std::vector<char *> envp;
        for (std::string &e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_t pid = -1;
        const int rc = program.contains(u'/')
                           ? ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data())
                           : ::posix_spawnp(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(in[0]);
        ::close(out[1]);
        if (err[1] >= 0)
            ::close(err[1]);
        m_in = in[1];
        m_outFd = out[0];
        m_errFd = err[0];
        if (rc != 0) {
            m_error = std::strerror(rc);
            closeFds();
            return false;
        }
        m_pid = pid;
        ::fcntl(m_outFd, F_SETFL, O_NONBLOCK);
        if (m_errFd >= 0)
            ::fcntl(m_errFd, F_SETFL, O_NONBLOCK);
        return true;
    }

    QString errorString() const { return QString::fromStdString(m_error); }

    bool running()
    {
        if (m_pid <= 0)
            return false;
        pump(0);  // keeps its output pipe from filling up
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == 0)
            return true;
        m_status = r == m_pid ? status : -1;
        m_pid = -1;
        pump(0);  // what it wrote before it ended
        return false;
    }

    // Waits until the child ended, reading its output meanwhile (a full
    // pipe would stop it). False when it still runs after timeout_ms.
    bool waitForFinished(int timeout_ms)
    {
        QElapsedTimer t;
        t.start();
        while (running()) {
            if (t.elapsed() > timeout_ms)
                return false;
            pump(10);
        }
        return true;
    }

    void terminate() { signal(SIGTERM); }
    void kill() { signal(SIGKILL); }

    // After the end: the exit code of a normal exit, -1 after a signal.
    int exitCode() const { return m_status >= 0 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }
    bool exitedNormally() const { return m_status >= 0 && WIFEXITED(m_status); }

    bool write(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (m_in >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(m_in, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return done == bytes.size();
    }
    void closeInput()
    {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }

    // One line of standard output without its line end; empty when none
    // came within timeout_ms.
    QByteArray readLine(int timeout_ms = 15000)
    {
        QElapsedTimer t;
        t.start();
        qsizetype end;
        while ((end = m_out.indexOf('\n')) < 0 && t.elapsed() < timeout_ms) {
            if (!pump(50) && !running() && m_outFd < 0)
                break;
        }
        if (end < 0)
            return {};
        const QByteArray line = m_out.left(end);
        m_out.remove(0, end + 1);
        return line.trimmed();
    }

    // What arrived so far, taken out of the buffer.
    QByteArray readAllStandardOutput()
    {
        pump(0);
        return std::exchange(m_out, {});
    }
    QByteArray readAllStandardError()
    {
        pump(0);
        return std::exchange(m_err, {});
    }

private:
    std::vector<std::string> environment() const
    {
        std::map<std::string, std::string> vars;
        for (char **e = environ; e && *e; ++e) {
            const std::string entry = *e;
            const auto eq = entry.find('=');
            if (eq != std::string::npos)
                vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto &[name, value] : m_env)
            vars[name] = value;
        std::vector<std::string> out;
        for (const auto &[name, value] : vars)
            out.push_back(name + '=' + value);
        return out;
    }

    // Reads what is there, waiting up to wait_ms for something; true when
    // anything was read.
    bool pump(int wait_ms)
    {
        pollfd fds[2];
        int n = 0;
        if (m_outFd >= 0)
            fds[n++] = {m_outFd, POLLIN, 0};
        if (m_errFd >= 0)
            fds[n++] = {m_errFd, POLLIN, 0};
        if (n == 0) {
            if (wait_ms > 0)
                ::usleep(useconds_t(wait_ms) * 1000);
            return false;
        }
        if (::poll(fds, nfds_t(n), wait_ms) <= 0)
            return false;
        bool any = false;
        for (int i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            int &fd = fds[i].fd == m_outFd ? m_outFd : m_errFd;
            QByteArray &buffer = fds[i].fd == m_outFd ? m_out : m_err;
            char chunk[65536];
            for (;;) {
                const ssize_t got = ::read(fd, chunk, sizeof chunk);
                if (got > 0) {
                    buffer.append(chunk, got);
                    any = true;
                    continue;
                }
                if (got == 0) {  // the child closed it
                    ::close(fd);
                    fd = -1;
                }
                break;  // EAGAIN or an error: nothing more now
            }
        }
        return any;
    }

    void signal(int sig)
    {
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }

    void closeFds()
    {
        for (int *fd : {&m_in, &m_outFd, &m_errFd}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    ErrorChannel m_errorChannel = ErrorChannel::Forwarded;
    std::map<std::string, std::string> m_env;
    pid_t m_pid = -1;
    int m_status = -1;
    int m_in = -1, m_outFd = -1, m_errFd = -1;
    QByteArray m_out, m_err;
    std::string m_error;
};

// Runs a program to its end: its exit code (-1 after a signal or a
// time-out), output and error output.
struct ProgramResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 ms = 0;
};

inline ProgramResult runProgram(const QString &program, const QStringList &args, int timeout_ms = 30000)
{
    ProgramResult r;
    QElapsedTimer t;
    t.start();
    ChildProcess p;
    p.setErrorChannel(ChildProcess::ErrorChannel::Captured);
    if (!p.start(program, args)) {
        r.err = p.errorString().toUtf8();
        return r;
    }
    p.closeInput();
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(10000);
        r.err = "timed out";
        return r;
    }
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.ms = t.elapsed();
    return r;
}

} // namespace testsupport
