/*
 * Runs posted jobs in order on one named thread, with at most kMaxQueued jobs waiting at once;
 * m_Taken mirrors the queue length for the lock-free hasRoom().
 */
#include "SnapshotWorker.h"

#include <pthread.h>

namespace quorvel {

SnapshotWorker::SnapshotWorker(const std::string &name)
{
    m_Thread = std::thread([this] { run(); });
    // Linux thread names hold at most 15 characters plus the terminator.
    pthread_setname_np(m_Thread.native_handle(), name.substr(0, 15).c_str());
}

SnapshotWorker::~SnapshotWorker()
{
    {
        std::lock_guard guard(m_Lock);
        m_Stop = true;
        // From now on hasRoom() answers false.
        m_Taken.store(kMaxQueued, std::memory_order_relaxed);
    }
    m_Wake.notify_all();
    m_Thread.join();
}

bool SnapshotWorker::post(std::function<void()> job)
{
    {
        std::lock_guard guard(m_Lock);
        if (m_Stop || m_Jobs.size() >= kMaxQueued)
            return false;
        m_Jobs.push_back(std::move(job));
        m_Taken.store(m_Jobs.size(), std::memory_order_relaxed);
    }
    m_Wake.notify_one();
    return true;
}

void SnapshotWorker::drain()
{
    std::unique_lock guard(m_Lock);
    m_Idle.wait(guard, [this] { return m_Jobs.empty() && !m_Running; });
}

bool SnapshotWorker::hasRoom() const
{
    // A hint only: post() decides under the lock.
    return m_Taken.load(std::memory_order_relaxed) < kMaxQueued;
}

void SnapshotWorker::run()
{
    std::unique_lock guard(m_Lock);
    for (;;) {
        // Woken by a new job or by the destructor.
        m_Wake.wait(guard, [this] { return m_Stop || !m_Jobs.empty(); });
        if (m_Jobs.empty())
            break;  // stopping, and everything posted has run
        std::function<void()> job = std::move(m_Jobs.front());
        m_Jobs.pop_front();
        // While stopping, m_Taken stays at kMaxQueued.
        if (!m_Stop)
            m_Taken.store(m_Jobs.size(), std::memory_order_relaxed);
        m_Running = true;
        // The job runs unlocked, so post() and hasRoom() never wait for it.
        guard.unlock();
        job();
        job = nullptr;  // what the job holds goes before the queue is idle
        guard.lock();
        m_Running = false;
        if (m_Jobs.empty())
            m_Idle.notify_all();
    }
    m_Idle.notify_all();
}

} // namespace quorvel
