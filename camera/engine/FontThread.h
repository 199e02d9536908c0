// The one thread on which the frame path uses fonts. Qt keeps a font cache
// per thread and tears it down when the thread ends; for a thread Qt did not
// start (a GStreamer streaming thread, ended when a network camera's source
// is rebuilt) that tear-down runs after Qt's own thread data is gone and can
// crash the host. So the overlays render their texts here: a Qt thread that
// ends in order when its last user lets it go.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace quorvel {

class FontThread {
public:
    // The running font thread, started by the first user; it ends when the
    // last holder releases it.
    static std::shared_ptr<FontThread> shared();

    ~FontThread();
    FontThread(const FontThread &) = delete;
    FontThread &operator=(const FontThread &) = delete;

    // Runs `work` on the font thread and returns when it has run. Called on
    // the font thread itself (or if the thread could not start) it runs at
    // once. The font thread waits on nothing but its queue, so a caller
    // that holds its own locks cannot deadlock with it.
    void run(const std::function<void()> &work);

    // True on the font thread.
    static bool onFontThread();
    // How many calls of run went to the thread (tests).
    std::uint64_t jobsRun() const
    {
        std::lock_guard guard(m_Lock);
        return m_JobsRun;
    }

private:
    struct Job;
    class Worker;
    FontThread();
    void serve();

    mutable std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::deque<Job *> m_Queue;
    bool m_Stopping = false;
    std::uint64_t m_JobsRun = 0;
    std::unique_ptr<QThread> m_pThread;
};

} // namespace quorvel
