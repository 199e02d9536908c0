/*
 * Sends the journal on a worker thread of its own, over a separately named server connection, so
 * the desk's thread is not held up. start copies the data module's settings into the shared State
 * on the calling thread. It then queues a job on the worker that opens the journal and the
 * connection, and runs sendJournalEntries with writers that announce each committed visit on that
 * connection. Progress and the final result are posted back to the receiver's thread. A
 * process-wide counter of running sends lets submitVisit put new saves behind a send in progress,
 * and stop or the hook ends the loop between entries.
 */
#include "JournalSender.h"

#include "StoreInternal.h"
#include "StoreNotifier.h"
#include "TDataModule1.h"
#include "VisitJournal.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace vondrel {

namespace {

// Raised by start, and lowered by the worker when it ends or by the destructor for a send that
// never began. isAnyRunning reads it across all senders.
std::atomic<int> g_running{0};
// Gives every sender a distinct connection name, so two senders never share one named Qt
// connection.
std::atomic<int> g_serial{0};

} // namespace

// What the worker works with, copied on the desk's thread at the start.
struct JournalSender::State {
    QObject *receiver = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    // Cleared by the destructor (desk's thread): callbacks queued before
    // are dropped instead of called.
    bool alive = true;
    QString dataFolder;
    ServerSettings server;
    ApplyTarget target;
    QString connectionName;
};

JournalSender::JournalSender(QObject *receiver) : m_state(std::make_shared<State>())
{
    m_state->receiver = receiver;
    m_state->connectionName = QStringLiteral("vondrel-journal-send-%1").arg(g_serial.fetch_add(1));
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("journal-send"));
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    // The worker object is deleted on its own thread once the thread's loop has finished.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

JournalSender::~JournalSender()
{
    m_state->alive = false;
    m_state->stop.store(true);
    m_thread->quit();
    // The stop flag set just before lets a send in progress end between entries, so this wait
    // returns once that entry is done.
    m_thread->wait();
    delete m_thread;
    // A send asked for that the worker never began.
    if (m_state->running.exchange(false))
        g_running.fetch_sub(1);
}

bool JournalSender::isRunning() const { return m_state->running.load(); }

void JournalSender::stop() { m_state->stop.store(true); }

bool JournalSender::isAnyRunning() { return g_running.load() > 0; }

bool JournalSender::start()
{
    TDataModule1 *dm = TDataModule1::instance();
    if (!dm || !dm->isOpen() || dm->engine() != StoreEngine::Postgres)
        return false;
    // A second start while a send is running returns false and leaves the counter as it is.
    if (m_state->running.exchange(true))
        return false;
    g_running.fetch_add(1);
    State &s = *m_state;
    s.stop.store(false);
    s.dataFolder = dm->dataFolder();
    s.server = dm->serverSettings();
    s.target = ApplyTarget{true, dm->hasGateColumns(), dm->hasPrivacyTables()};
    QMetaObject::invokeMethod(
        m_worker,
        [state = m_state, sentCb = sent, finishedCb = finished, hook = entryHook] {
            State &s = *state;
            // Back on the receiver's thread, unless the sender went meanwhile.
            const auto post = [&](std::function<void()> call) {
                QMetaObject::invokeMethod(
                    s.receiver, [state, call = std::move(call)] { if (state->alive) call(); }, Qt::QueuedConnection);
            };
            // The hook can set the stop flag before it is read, so a test can stop the send
            // between entries.
            const auto goOn = [&] {
                if (hook)
                    hook(s.stop);
                return !s.stop.load();
            };
            ReplayResult result;
            {
                VisitJournal journal(s.dataFolder);
                TDataModule1::ServerProblem problem = TDataModule1::ServerProblem::None;
                QString message;
                if (!journal.isOpen()) {
                    result.error = journal.error();
                } else if (!detail::openServerConnection(s.connectionName, s.server, problem, message)) {
                    // Away again: the next reconnect sends; another problem
                    // the desk's own connection says in its words.
                    result.connectionLost = problem == TDataModule1::ServerProblem::Unreachable;
                    if (!result.connectionLost)
                        result.error = message;
                    result.waiting = std::max(0, journal.count());
                } else if (!goOn()) {
                    result.waiting = std::max(0, journal.count());
                } else {
                    // Fetches the connection that openServerConnection already opened, without
                    // opening it again.
                    QSqlDatabase db = QSqlDatabase::database(s.connectionName, false);
                    const auto write = [&](const JournalEntry &entry, QString &error) {
                        const ApplyResult r = applyEntryOn(db, s.target, entry, error);
                        if (r == ApplyResult::Applied)
                            announceVisitChangeOn(db, entry.visit.id);
                        return r;
                    };
                    const auto after = [&](const JournalEntry &entry, int) {
                        if (sentCb) {
                            const int waiting = std::max(0, journal.count());
                            post([sentCb, id = entry.visit.id, waiting] { sentCb(id, waiting); });
                        }
                        return goOn();
                    };
                    const auto writeLog = [&](const JournalLogLine &line, QString &error) {
                        return applyLogLineOn(db, s.target, line, error);
                    };
                    result = sendJournalEntries(journal, write, after, writeLog);
                    db.close();
                }
            }
            // Runs after the block has ended, so `db` and the journal are already destroyed. Qt
            // warns when a connection is removed while a QSqlDatabase handle to it still exists.
            QSqlDatabase::removeDatabase(s.connectionName);
            // Cleared before the finished callback is posted, so the receiver can start a new send
            // from inside that callback.
            s.running.store(false);
            g_running.fetch_sub(1);
            if (finishedCb)
                post([finishedCb, result] { finishedCb(result); });
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace vondrel
