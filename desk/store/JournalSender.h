#pragma once
// Sends the desk's journal to the server on a worker thread ("journal-send")
// with a server connection and a journal connection of its own, so the
// desk's window answers while hundreds of saves made offline go out.
//
// Entries go in the order written, each in its own server transaction, and
// each is taken out of the journal only after the server committed it (see
// sendJournalEntries). Stopping (the window closing, the desk ending) is
// looked at between entries: the entry under way is finished or rolled
// back by the server, nothing is lost, and the next send goes on from the
// first entry still in the journal. One sender runs at a time in a desk:
// while it runs, the registration form's saves go behind it into the
// journal (submitVisit) and it sends them too.
#include "JournalReplay.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace vondrel {

class JournalSender {
public:
    // The callbacks are called on `receiver`'s thread; the receiver
    // outlives the sender (the window that owns it).
    explicit JournalSender(QObject *receiver);
    // Stops between entries and waits for the entry under way; `finished`
    // is not called then.
    ~JournalSender();
    JournalSender(const JournalSender &) = delete;
    JournalSender &operator=(const JournalSender &) = delete;

    // Starts sending the current data module's journal (a server store
    // that is open). False when this sender runs already or there is
    // nothing to send it to.
    bool start();
    bool isRunning() const;
    // Asks the worker to stop after the entry under way (returns at once).
    void stop();

    // A sender of this desk is at work (submitVisit puts saves behind it).
    static bool isAnyRunning();

    // After each entry the server has (the visit's key, the entries still
    // in the journal).
    std::function<void(const QString &visitId, int waiting)> sent;
    // At the end: what was sent, what waits, why it stopped early.
    std::function<void(const ReplayResult &result)> finished;
    // Called on the worker before each entry with the stop flag (tests
    // hold the send mid-way with it).
    std::function<void(const std::atomic<bool> &stopping)> entryHook;

private:
    struct State;
    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr; // lives on m_thread
    std::shared_ptr<State> m_state;
};

} // namespace vondrel
