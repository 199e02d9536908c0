#pragma once
// The indexes of the visit list (the search index and the sort indexes) made
// on a worker thread ("list-index") with a connection of its own, for a store
// of many visits that has none yet (one written by an older desk): making
// them takes long on such a store, and the desk's window keeps answering
// meanwhile. Until they are there the list searches and sorts by scanning,
// which gives the same rows.
//
// On the file each sort index is made in a transaction of its own and is
// there whole or not at all; the search index is filled in batches under
// names no search reads and takes its own names at the end (see
// searchindexbuild). A desk closed while they are made (the builder stops
// the statement running) finds no index half made, and its next start goes
// on from what is there.
//
// On a server (PostgreSQL) each index is made with CREATE INDEX
// CONCURRENTLY: the other desks go on saving into the register meanwhile
// (a plain CREATE INDEX holds every save until it ends). One desk makes
// them: the builder holds a lock of the server's own (kListIndexLock) while
// it works, and a second desk's builder waits for it and then finds them
// made. An index a stopped build left half made (INVALID: the planner never
// reads it) is dropped and made again.
#include "VisitPager.h"

#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace vondrel {

// The list's indexes missing on the current data module's store (false
// when it cannot be told).
bool listIndexesMissing();

// Every list index of a server: its name and CREATE INDEX statement.
std::vector<std::pair<QString, QString>> serverListIndexStatements();
// The names of those that the server does not have whole: missing, or
// left INVALID by a build that stopped. Nothing (error set) on failure.
std::optional<QStringList> serverListIndexesToMake(QSqlDatabase &db, QString &error);

class ListIndexBuilder : public QObject {
    Q_OBJECT
public:
    // `done` (the error text, empty when every index is there) is called on
    // `receiver`'s thread while it lives.
    ListIndexBuilder(const VisitPager::Source &store, QObject *receiver, std::function<void(const QString &error)> done);
    // The desk's file.
    ListIndexBuilder(const QString &dbPath, QObject *receiver, std::function<void(const QString &error)> done)
        : ListIndexBuilder(VisitPager::Source{StoreEngine::Sqlite, dbPath, {}}, receiver, std::move(done))
    {
    }
    // Stops the index being made (its transaction rolls back) and waits for
    // the worker; `done` is not called then.
    ~ListIndexBuilder() override;

    void start();
    bool isRunning() const { return m_running.load(); }

    // Called on the worker before each step (each index, each batch of the
    // search index; on a server the first one once the lock is held), with
    // the stop flag (tests hold the build mid-way with it).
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
