// Declares to the thread sanitizer what one thread hands to another through
// GLib or Qt: a GStreamer queue passes a buffer to the next pipeline thread,
// QThread::wait() ends a worker thread, both under locks the sanitizer
// cannot see (they use futexes directly). Without this it takes the sending
// thread's writes (a buffer's flags, a worker's state) and the receiving
// thread's later reads for a race. The sender calls
// handOver after its last write, the receiver takeOver before its first
// read. Nothing in other builds.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QV_THREAD_SANITIZER 1
#endif

#ifdef QV_THREAD_SANITIZER
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

#include <QObject>

#include <mutex>

namespace quorvel {

inline void handOver([[maybe_unused]] const void *object)
{
#ifdef QV_THREAD_SANITIZER
    if (object)
        __tsan_release(const_cast<void *>(object));
#endif
}

inline void takeOver([[maybe_unused]] const void *object)
{
#ifdef QV_THREAD_SANITIZER
    if (object)
        __tsan_acquire(const_cast<void *>(object));
#endif
}

// Posts `work` to run on `receiver`'s thread through Qt's event queue. The
// queue's lock is Qt's own, which the sanitizer cannot see; this lock it
// can: the work is made and queued under it, and taken under it before it
// runs, so its captures are seen as handed over. (Held for moments only;
// nothing waits on the receiving thread under it.)
inline std::mutex postedWorkLock;

template <class Work>
void postWork(QObject *receiver, Work &&work)
{
    const std::lock_guard<std::mutex> made(postedWorkLock);
    QMetaObject::invokeMethod(receiver, [work = std::forward<Work>(work)]() mutable {
        { const std::lock_guard<std::mutex> taken(postedWorkLock); }
        work();
    }, Qt::QueuedConnection);
}

} // namespace quorvel
