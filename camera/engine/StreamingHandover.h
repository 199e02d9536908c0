// Orders what the UI thread and a pipeline's threads do with the camera's
// state. GStreamer starts, reuses and joins its streaming threads through
// GLib, whose locks give the camera no ordering it can see (the thread
// sanitizer cannot see them either), so the camera keeps its own: the UI
// thread opens before a pipeline runs and closes after it has stopped; each
// callback on a pipeline thread runs inside a Visit.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorvel {

class StreamingHandover {
public:
    // UI thread: what it wrote so far is seen by every later visit.
    void open() { m_Turns.fetch_add(1, std::memory_order_acq_rel); }
    // UI thread, once the pipeline has stopped: what every visit wrote is
    // seen from here on.
    void close() const { (void)m_Turns.load(std::memory_order_acquire); }

    class Visit {
    public:
        explicit Visit(StreamingHandover &h) : m_h(h) { (void)m_h.m_Turns.load(std::memory_order_acquire); }
        ~Visit() { m_h.m_Turns.fetch_add(1, std::memory_order_acq_rel); }
        Visit(const Visit &) = delete;
        Visit &operator=(const Visit &) = delete;

    private:
        StreamingHandover &m_h;
    };

private:
    std::atomic<std::uint64_t> m_Turns{0};
};

} // namespace quorvel
