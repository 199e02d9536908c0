#pragma once
// The indexes of the visit list (the search index and the sort indexes) made
// on a worker thread ("list-index") with a connection of its own, for a file
// of many visits that has none yet (one written by an older desk): making
// them takes long on such a file, and the desk's window keeps answering
// meanwhile. Until they are there the list searches and sorts by scanning,
// which gives the same rows.
//
// Each sort index is made in a transaction of its own and is there whole or
// not at all; the search index is filled in batches under names no search
// reads and takes its own names at the end (see searchindexbuild). A desk
// closed while they are made (the builder stops the statement running)
// finds no index half made, and its next start goes on from what is there.
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace vondrel {

// The list's indexes missing on the current data module's file (always
// false on a server, whose indexes are made when it is opened).
bool listIndexesMissing();

class ListIndexBuilder : public QObject {
    Q_OBJECT
public:
    // `done` (the error text, empty when every index is there) is called on
    // `receiver`'s thread while it lives.
    ListIndexBuilder(const QString &dbPath, QObject *receiver, std::function<void(const QString &error)> done);
    // Stops the index being made (its transaction rolls back) and waits for
    // the worker; `done` is not called then.
    ~ListIndexBuilder() override;

    void start();
    bool isRunning() const { return m_running.load(); }

    // Called on the worker before each step (each index, each batch of the
    // search index), with the stop flag
    // (tests hold the build mid-way with it).
    std::function<void(const std::atomic<bool> &stopping)> stepHook;

private:
    struct State;
    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr; // lives on m_thread
    QPointer<QObject> m_receiver;
    std::function<void(const QString &)> m_done;
    std::shared_ptr<State> m_state;
    std::atomic<bool> m_running{false};
};

} // namespace vondrel
