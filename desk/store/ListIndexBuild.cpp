#include "ListIndexBuild.h"

#include "SearchIndex.h"
#include "StoreInternal.h"
#include "Storemanage.h"
#include "VisitPager.h"

#include <QMetaObject>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>

#include <sqlite3.h>

#include <mutex>

namespace vondrel {

bool listIndexesMissing()
{
    TDataModule1 *dm = TDataModule1::instance();
    if (!dm || !dm->isOpen() || dm->isReadOnly() || dm->engine() != StoreEngine::Sqlite)
        return false;
    QSqlDatabase db = dm->ADOConnection_update();
    return !hasSearchIndex() || searchindexbuild::pending(db) || !hasSortIndexes(db);
}

// What the worker owns: its connection, opened for the build.
struct ListIndexBuilder::State {
    QString dbPath;
    QString connectionName;
    std::atomic<bool> stop{false};
    std::mutex lock; // guards handle against the destructor's interrupt
    sqlite3 *handle = nullptr;

    void interrupt()
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (handle)
            sqlite3_interrupt(handle);
    }
};

ListIndexBuilder::ListIndexBuilder(const QString &dbPath, QObject *receiver, std::function<void(const QString &)> done)
    : m_receiver(receiver), m_done(std::move(done)), m_state(std::make_shared<State>())
{
    m_state->dbPath = dbPath;
    m_state->connectionName = QStringLiteral("vondrel-list-index-%1").arg(quintptr(this));
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("list-index"));
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

ListIndexBuilder::~ListIndexBuilder()
{
    m_state->stop.store(true);
    m_state->interrupt();
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void ListIndexBuilder::start()
{
    if (m_running.exchange(true))
        return;
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            State &s = *m_state;
            QString error;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), s.connectionName);
                db.setDatabaseName(s.dbPath);
                // The desk's own saves go between the batches and indexes:
                // each step waits for a save instead of failing at once.
                db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
                if (!db.open()) {
                    error = errorText(db.lastError());
                } else {
                    {
                        const QVariant h = db.driver()->handle();
                        const std::lock_guard<std::mutex> hold(s.lock);
                        if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0)
                            s.handle = *static_cast<sqlite3 *const *>(h.constData());
                    }
                    const auto step = [&](const std::function<bool()> &make) {
                        if (stepHook)
                            stepHook(s.stop);
                        return !s.stop.load() && make();
                    };
                    // The search index first (searching by scanning is
                    // slower than sorting by it), in batches: the desk's
                    // saves wait for one batch at most.
                    bool there = false;
                    bool ok = step([&] { return searchindexbuild::begin(db, there, error); });
                    for (qint64 after = 0; ok && !there;) {
                        std::optional<qint64> upTo;
                        ok = step([&] { return bool(upTo = searchindexbuild::fill(db, after, error)); });
                        if (ok && *upTo == after)
                            break;
                        if (ok)
                            after = *upTo;
                    }
                    ok = ok && (there || step([&] { return searchindexbuild::finish(db, error); }));
                    for (const auto &made : sortIndexStatements(StoreEngine::Sqlite))
                        ok = ok && step([&] { return detail::runStatement(db, made.second, {}, error); });
                    {
                        const std::lock_guard<std::mutex> hold(s.lock);
                        s.handle = nullptr;
                    }
                    db.close();
                    if (!ok && error.isEmpty())
                        error = QStringLiteral("已停止");
                }
            }
            QSqlDatabase::removeDatabase(s.connectionName);
            m_running.store(false);
            if (s.stop.load())
                return; // the window is going: the next start goes on
            if (m_receiver)
                QMetaObject::invokeMethod(
                    m_receiver, [done = m_done, error] { if (done) done(error); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace vondrel
