// One thread per camera that does the slow part of a snapshot: encoding and
// writing the picture (with its fsync), sending its record, starting the
// motion program and playing the sound. The streaming thread hands a copy
// of the frame over and goes on; jobs run one after another in the order
// they were posted, so a camera's records keep their order and a picture
// exists before its record is sent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel {

class SnapshotWorker {
public:
    // At most this many jobs wait; a frame that finds the queue full has
    // its snapshot dropped instead of waiting for the disk.
    static constexpr std::size_t kMaxQueued = 2;

    // name: the thread's name (at most 15 characters are kept).
    explicit SnapshotWorker(const std::string &name);
    // Runs what was posted, then ends the thread.
    ~SnapshotWorker();
    SnapshotWorker(const SnapshotWorker &) = delete;
    SnapshotWorker &operator=(const SnapshotWorker &) = delete;

    // Any thread, never waits for a job: false when the queue is full.
    bool post(std::function<void()> job);
    // Whether a post now would be taken (the poster checks before it
    // copies a frame for nothing). Takes no lock: the streaming thread asks
    // on every frame that requests a snapshot.
    bool hasRoom() const;
    // Waits until every job posted so far has run. Not from the worker.
    void drain();

private:
    void run();

    mutable std::mutex m_Lock;
    std::condition_variable m_Wake;  // a job or the end
    std::condition_variable m_Idle;  // the queue ran empty
    std::deque<std::function<void()>> m_Jobs;
    bool m_Running = false;  // a job is being run
    bool m_Stop = false;
    // Jobs waiting, or kMaxQueued once stopping; written under m_Lock.
    std::atomic<std::size_t> m_Taken{0};
    std::thread m_Thread;
};

} // namespace quorvel
