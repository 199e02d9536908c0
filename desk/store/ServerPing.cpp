/*
 * Pings a database server over libpq on a thread started by the constructor, until the server
 * accepts connections or the destructor stops it. A successful ping sets the atomic flag and ends
 * the thread. Between pings it sleeps on the condition variable, so the destructor's notify ends
 * that wait at once and join waits at most for a ping under way.
 */
#include "ServerPing.h"

#include <libpq-fe.h>

#include <pthread.h>

#include <chrono>

namespace vondrel {

ServerPing::ServerPing(const ServerSettings &server, int intervalMs)
    : m_server(server)
    , m_intervalMs(intervalMs)
{
    m_thread = std::thread([this] { run(); });
}

ServerPing::~ServerPing()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ServerPing::run()
{
    pthread_setname_np(pthread_self(), "server-ping");
    // The byte arrays must live as long as the loop: keys and values point into them for every
    // ping.
    const QByteArray host = m_server.host.toUtf8();
    const QByteArray port = QByteArray::number(m_server.port);
    const QByteArray database = m_server.database.toUtf8();
    const QByteArray user = m_server.user.toUtf8();
    // A timeout of zero or less is raised to one second.
    const QByteArray timeout = QByteArray::number(qMax(1, m_server.connectTimeoutS));
    const QByteArray tls = m_server.tlsMode.toUtf8();
    const char *const keys[] = {"host", "port", "dbname", "user", "connect_timeout", "sslmode", "application_name", nullptr};
    const char *const values[] = {host.constData(), port.constData(), database.constData(), user.constData(),
                                  timeout.constData(), tls.constData(), "Vondrel", nullptr};
    for (;;) {
        // Only "accepting connections" counts: a server still starting up
        // (or shutting down) answers that it rejects them.
        if (PQpingParams(keys, values, 0) == PQPING_OK) {
            m_answered.store(true);
            return;
        }
        std::unique_lock<std::mutex> lock(m_lock);
        // True means m_stop was set and the thread ends; false means the interval passed and the
        // server is pinged again.
        if (m_wake.wait_for(lock, std::chrono::milliseconds(m_intervalMs), [this] { return m_stop; }))
            return;
    }
}

} // namespace vondrel
