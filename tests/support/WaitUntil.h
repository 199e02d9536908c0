#pragma once
// Waits for a condition while the event loop runs (queued records, frames,
// timers), giving up after timeout_ms. Tests wait for what they check
// instead of sleeping a fixed time.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace vq::test {

inline bool waitUntilWithin(const std::function<bool()> &pred, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

} // namespace vq::test
