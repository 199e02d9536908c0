#pragma once
// Asks a database server whether it takes connections again, on a thread of
// its own ("server-ping"), once every interval until it does. libpq's ping
// signs nobody in and may wait for the network up to the connect timeout:
// the desk's thread never waits on it, it only looks at answered().
#include "StoreEngine.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vondrel {

class ServerPing {
public:
    ServerPing(const ServerSettings &server, int intervalMs);
    // Stops; waits at most for the ping under way (the connect timeout).
    ~ServerPing();
    ServerPing(const ServerPing &) = delete;
    ServerPing &operator=(const ServerPing &) = delete;

    // The server has said it takes connections (the thread has ended).
    bool answered() const { return m_answered.load(); }

private:
    void run();

    // A copy of its own: the thread reads nothing the desk changes.
    const ServerSettings m_server;
    const int m_intervalMs;
    std::mutex m_lock; // guards m_stop for the wait
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_answered{false};
    std::thread m_thread;
};

} // namespace vondrel
