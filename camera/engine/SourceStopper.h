// Stops the source parts a camera has dropped, off the UI thread. A network
// source's stop joins threads that may sit in a socket read for as long as
// its time-out (seconds); the camera that replaced it goes on meanwhile.
// What is handed over here is already out of its pipeline and holds no
// callback into a camera, so stopping it waits on nothing but GStreamer.
#pragma once

#include <gst/gst.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel {

class SourceStopper {
public:
    // The running stopper, started by the first user; its thread ends when
    // the last holder lets it go, after stopping what is still queued.
    static std::shared_ptr<SourceStopper> shared();

    ~SourceStopper();
    SourceStopper(const SourceStopper &) = delete;
    SourceStopper &operator=(const SourceStopper &) = delete;

    // Takes the reference `element` and returns at once; the element is
    // set to NULL and released on the stopper's thread.
    void stop(GstElement *element);
    // Returns once everything handed over so far has stopped.
    void waitIdle();

private:
    SourceStopper();
    void serve();

    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::condition_variable m_Idle;
    std::deque<GstElement *> m_Queue;
    bool m_Busy = false;
    bool m_Stopping = false;
    std::thread m_Thread;
};

} // namespace quorvel
