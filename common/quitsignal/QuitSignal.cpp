/*
 * The signal handler writes one byte to one end of a socket pair. A QSocketNotifier on the other
 * end wakes the parent's thread, which reads that byte and runs onQuit.
 */
#include "QuitSignal.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace vq {
namespace {

// Written by the handler (only async-signal-safe calls there), read by the
// notifier on the main thread.
int g_quitFd[2] = {-1, -1};

void writeQuitByte(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_quitFd[0], &c, 1);
}

} // namespace

bool onQuitSignal(QObject *parent, std::function<void()> onQuit)
{
    // The socket pair is made once per process; later calls reuse it.
    if (g_quitFd[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_quitFd) != 0)
        return false;
    auto *notifier = new QSocketNotifier(g_quitFd[1], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [onQuit = std::move(onQuit)] {
        char c;
        // Exactly one byte is drained per activation, so each signal leads to one onQuit call.
        [[maybe_unused]] const ssize_t n = ::read(g_quitFd[1], &c, 1);
        onQuit();
    });
    struct sigaction sa = {};
    sa.sa_handler = writeQuitByte;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return true;
}

} // namespace vq
