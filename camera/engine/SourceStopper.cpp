/*
 * Keeps one process-wide stopper thread, shared through a weak pointer, that sets handed-over
 * elements to NULL and releases them in the order they were queued.
 */
#include "SourceStopper.h"

#include <pthread.h>

namespace quorvel {

std::shared_ptr<SourceStopper> SourceStopper::shared()
{
    static std::mutex lock;
    static std::weak_ptr<SourceStopper> current;
    std::lock_guard guard(lock);
    // While any holder keeps the stopper alive, it is reused; after the last holder lets go, a new
    // one starts.
    if (auto running = current.lock())
        return running;
    std::shared_ptr<SourceStopper> started(new SourceStopper);
    current = started;
    return started;
}

SourceStopper::SourceStopper() : m_Thread([this] { serve(); }) {}

SourceStopper::~SourceStopper()
{
    {
        std::lock_guard guard(m_Lock);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    m_Thread.join();
}

void SourceStopper::stop(GstElement *element)
{
    if (!element)
        return;
    {
        std::lock_guard guard(m_Lock);
        // The caller's reference is queued as it is; no extra reference is taken.
        m_Queue.push_back(element);
    }
    m_Wake.notify_one();
}

void SourceStopper::waitIdle()
{
    std::unique_lock guard(m_Lock);
    m_Idle.wait(guard, [this] { return m_Queue.empty() && !m_Busy; });
}

void SourceStopper::serve()
{
    pthread_setname_np(pthread_self(), "quorvel-srcstop");
    std::unique_lock guard(m_Lock);
    for (;;) {
        m_Wake.wait(guard, [this] { return m_Stopping || !m_Queue.empty(); });
        if (m_Queue.empty())
            return;  // stopping, and everything queued has stopped
        GstElement *element = m_Queue.front();
        m_Queue.pop_front();
        m_Busy = true;
        guard.unlock();
        // Done outside the lock, so stop() returns at once even while an element takes seconds to
        // stop.
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
        guard.lock();
        m_Busy = false;
        if (m_Queue.empty())
            m_Idle.notify_all();
    }
}

} // namespace quorvel
