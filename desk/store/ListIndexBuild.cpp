#include "ListIndexBuild.h"

#include "SearchIndex.h"
#include "StoreInternal.h"
#include "Storemanage.h"
#include "VisitPager.h"

#include <QMetaObject>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>

#include <mutex>

namespace vondrel {

bool listIndexesMissing()
{
    TDataModule1 *dm = TDataModule1::instance();
    if (!dm || !dm->isOpen() || dm->isReadOnly())
        return false;
    QSqlDatabase db = dm->ADOConnection_update();
    if (dm->engine() == StoreEngine::Postgres) {
        QString error;
        const std::optional<QStringList> toMake = serverListIndexesToMake(db, error);
        return toMake && !toMake->isEmpty();
    }
    return !hasSearchIndex() || searchindexbuild::pending(db) || !hasSortIndexes(db);
}

std::vector<std::pair<QString, QString>> serverListIndexStatements()
{
    std::vector<std::pair<QString, QString>> out = sortIndexStatements(StoreEngine::Postgres);
    for (auto &made : serverSearchIndexStatements())
        out.push_back(std::move(made));
    return out;
}

std::optional<QStringList> serverListIndexesToMake(QSqlDatabase &db, QString &error)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT c.relname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid"
                               " WHERE i.indrelid = 'mjvisiter'::regclass AND i.indisvalid"))) {
        error = errorText(q.lastError());
        return std::nullopt;
    }
    QStringList whole;
    while (q.next())
        whole << q.value(0).toString();
    QStringList out;
    // The server folds names written without quotes to lower case (the
    // Chinese part of a name has no case).
    for (const auto &[name, sql] : serverListIndexStatements())
        if (!whole.contains(name.toLower()))
            out << name;
    return out;
}

// What the worker owns: its connection, opened for the build.
struct ListIndexBuilder::State {
    VisitPager::Source store;
    QString connectionName;
    std::atomic<bool> stop{false};
    std::mutex lock; // guards the handles against the destructor's interrupt
    sqlite3 *handle = nullptr;
    PGcancel *cancel = nullptr;

    void interrupt()
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (handle)
            sqlite3_interrupt(handle);
        if (cancel) {
            // The server stops the statement (a wait for the lock too); a
            // CREATE INDEX CONCURRENTLY stopped leaves its index INVALID,
            // which the next build drops and makes again.
            char why[256];
            PQcancel(cancel, why, int(sizeof why));
        }
    }
};

namespace {

// The server's indexes one at a time, see the header. False (error set)
// when one could not be made or the build was stopped.
bool buildOnServer(QSqlDatabase &db, const std::atomic<bool> &stop,
                   const std::function<bool(const std::function<bool()> &)> &step, QString &error)
{
    // Waits while another desk makes them (a session lock: it goes with
    // the connection, also when a desk dies). Asked again and again rather
    // than waited for on the server, so a stop is seen between the asks.
    for (;;) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT pg_try_advisory_lock(%1)").arg(detail::kListIndexLock)) || !q.next()) {
            error = errorText(q.lastError());
            return false;
        }
        if (q.value(0).toBool())
            break;
        if (stop.load())
            return false;
        QThread::msleep(200);
    }
    // Quietly: the server notes each "IF EXISTS" that finds nothing.
    bool ok = detail::runStatement(db, QStringLiteral("SET client_min_messages = warning"), {}, error);
    std::optional<QStringList> toMake;
    ok = ok && (toMake = serverListIndexesToMake(db, error)).has_value();
    // Without pg_trgm the search indexes cannot be made (the search scans);
    // the sort indexes still are.
    const auto searchIndex = [](const QString &name) { return name.startsWith(QLatin1String("MJVisiter_trgm_")); };
    QString searchError;
    bool searchable = true;
    if (ok && std::any_of(toMake->begin(), toMake->end(), searchIndex))
        searchable = step([&] { return ensureServerSearchExtension(db, searchError); });
    for (const auto &[index, sql] : serverListIndexStatements()) {
        if (!ok || !toMake->contains(index) || (!searchable && searchIndex(index)))
            continue;
        const QString name = index; // (a lambda cannot take a structured binding in C++20)
        QString made = sql;
        made.replace(QLatin1String("CREATE INDEX IF NOT EXISTS"), QLatin1String("CREATE INDEX CONCURRENTLY"));
        ok = step([&] {
            return detail::runStatement(db, QStringLiteral("DROP INDEX CONCURRENTLY IF EXISTS %1").arg(name), {}, error)
                && detail::runStatement(db, made, {}, error);
        });
    }
    QString ignored;
    detail::runStatement(db, QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(detail::kListIndexLock), {}, ignored);
    if (ok && !searchable)
        error = searchError;
    return ok && searchable;
}

} // namespace

ListIndexBuilder::ListIndexBuilder(const VisitPager::Source &store, QObject *receiver,
                                   std::function<void(const QString &)> done)
    : m_receiver(receiver), m_done(std::move(done)), m_state(std::make_shared<State>())
{
    m_state->store = store;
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
            const auto step = [&](const std::function<bool()> &make) {
                if (stepHook)
                    stepHook(s.stop);
                return !s.stop.load() && make();
            };
            if (s.store.engine == StoreEngine::Postgres) {
                TDataModule1::ServerProblem problem;
                if (detail::openServerConnection(s.connectionName, s.store.server, problem, error)) {
                    QSqlDatabase db = QSqlDatabase::database(s.connectionName, false);
                    {
                        const std::lock_guard<std::mutex> hold(s.lock);
                        if (PGconn *conn = detail::serverHandle(db))
                            s.cancel = PQgetCancel(conn);
                    }
                    const bool ok = !s.stop.load() && buildOnServer(db, s.stop, step, error);
                    {
                        const std::lock_guard<std::mutex> hold(s.lock);
                        PQfreeCancel(s.cancel);
                        s.cancel = nullptr;
                    }
                    db.close();
                    if (!ok && error.isEmpty())
                        error = QStringLiteral("已停止");
                }
            } else {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), s.connectionName);
                db.setDatabaseName(s.store.dbPath);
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
