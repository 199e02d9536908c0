/*
 * Runs work items on one dedicated QThread. run() queues a pointer to a Job on its own stack under
 * m_Lock, then blocks on that job's condition variable until serve(), looping on the worker, has
 * run the work and marked it done. shared() hands out a single instance through a weak_ptr, so a
 * new thread starts only once every holder of the previous one has let it go. The destructor sets
 * m_Stopping and joins the thread; serve keeps taking jobs until the queue is empty, and run
 * executes work inline once stopping has begun.
 */
#include "FontThread.h"

#include <QThread>

namespace quorvel {

namespace {

// Set only by serve, so it is true only on the worker. A run() called from inside a job therefore
// executes directly instead of queueing on itself and waiting forever.
thread_local bool t_OnFontThread = false;

} // namespace

struct FontThread::Job {
    const std::function<void()> *work = nullptr;
    bool done = false;
    std::condition_variable finished;
};

class FontThread::Worker : public QThread {
public:
    explicit Worker(FontThread &owner) : m_Owner(owner) { setObjectName(QStringLiteral("quorvel-fonts")); }

protected:
    void run() override { m_Owner.serve(); }

private:
    FontThread &m_Owner;
};

std::shared_ptr<FontThread> FontThread::shared()
{
    static std::mutex lock;
    static std::weak_ptr<FontThread> current;
    std::lock_guard guard(lock);
    if (auto running = current.lock())
        return running;
    std::shared_ptr<FontThread> started(new FontThread);
    current = started;
    return started;
}

FontThread::FontThread() : m_pThread(std::make_unique<Worker>(*this))
{
    m_pThread->start();
}

FontThread::~FontThread()
{
    {
        std::lock_guard guard(m_Lock);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    // Queued work has run before the thread ends (serve drains the queue).
    m_pThread->wait();
}

bool FontThread::onFontThread()
{
    return t_OnFontThread;
}

void FontThread::serve()
{
    t_OnFontThread = true;
    std::unique_lock guard(m_Lock);
    for (;;) {
        m_Wake.wait(guard, [this] { return m_Stopping || !m_Queue.empty(); });
        if (m_Queue.empty())
            return;  // stopping, nothing left
        Job *job = m_Queue.front();
        m_Queue.pop_front();
        // The lock is released while work runs, so other callers can queue jobs and jobsRun can be
        // read meanwhile.
        guard.unlock();
        (*job->work)();
        guard.lock();
        job->done = true;
        ++m_JobsRun;
        job->finished.notify_one();
    }
}

void FontThread::run(const std::function<void()> &work)
{
    if (t_OnFontThread || !m_pThread->isRunning()) {
        work();
        return;
    }
    Job job;
    job.work = &work;
    std::unique_lock guard(m_Lock);
    if (m_Stopping) {
        guard.unlock();
        work();
        return;
    }
    m_Queue.push_back(&job);
    m_Wake.notify_one();
    job.finished.wait(guard, [&job] { return job.done; });
}

} // namespace quorvel
