/*
 * Reads visit lists on a worker thread and hands the results back to the receiver's thread through
 * Handlers. Each open() takes a new generation from an atomic counter; every queued job and
 * delivered result carries it, and a job whose generation is no longer the latest returns early.
 * An open job reads either the whole list, when short enough, or its first page, then the counts,
 * then the per-page anchors. fetchPage uses those anchors to read any later page. State is shared
 * with the worker's jobs and used on that thread, except for pager.interrupt().
 */
#include "VisitListReader.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <map>
#include <mutex>

namespace vondrel {

// What the worker thread owns: the connection and the current list.
struct VisitListReader::State {
    VisitPager::Source store;
    VisitPager pager; // opened and closed on the worker; interrupt() from any thread
    // The generation whose request and anchors State holds. fetchPage requires it to match, so a
    // page is never read with another list's anchors.
    quint64 generation = 0;
    VisitListRequest request;
    std::vector<VisitPager::Anchor> anchors;
};

// The worker has no parent and is deleted through deleteLater once the thread finishes. The thread
// starts at once, ready for queued jobs.
VisitListReader::VisitListReader(const VisitPager::Source &store, QObject *receiver, Handlers handlers)
    : m_receiver(receiver), m_handlers(std::move(handlers)), m_state(std::make_shared<State>())
{
    m_state->store = store;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("visit-list"));
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

// Setting m_latest to the maximum makes every queued job's generation check fail. The blocking
// call runs after those jobs, in queue order, and waits for the close. It must not run on the
// worker thread, where a blocking queued call deadlocks.
VisitListReader::~VisitListReader()
{
    m_latest.store(~quint64(0)); // every queued job is now stale
    m_state->pager.interrupt();
    // A server connection is closed on the thread that opened it (the jobs
    // still queued are stale and return at once).
    QMetaObject::invokeMethod(m_worker, [state = m_state] { state->pager.close(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

// Jobs are queued to the worker's thread and run one at a time in the order posted.
void VisitListReader::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
}

// Results go through the receiver's event queue and are dropped when there is no receiver.
void VisitListReader::deliver(std::function<void()> call)
{
    if (m_receiver)
        QMetaObject::invokeMethod(m_receiver, std::move(call), Qt::QueuedConnection);
}

// fetch_add returns the old value, so the first call returns 1. The request is held in a
// shared_ptr so the job lambda stays copyable for std::function.
quint64 VisitListReader::open(VisitListRequest request)
{
    const quint64 gen = m_latest.fetch_add(1) + 1;
    m_busy.store(true);
    // The list being read is of no use any more.
    m_state->pager.interrupt();
    auto req = std::make_shared<VisitListRequest>(std::move(request));
    post([this, gen, req] {
        State &s = *m_state;
        if (gen != m_latest.load())
            return;
        // Clears the busy flag only if no newer open() came, since that one still runs.
        const auto done = [&] {
            if (gen == m_latest.load())
                m_busy.store(false);
        };
        const auto fail = [&] {
            const QString message = QStringLiteral("无法读取来访记录: %1").arg(s.pager.error());
            const bool lost = s.pager.connectionLost();
            deliver([this, gen, message, lost] { if (m_handlers.failed) m_handlers.failed(gen, message, lost); });
            done();
        };
        // The connection is opened lazily on the worker and reused by later jobs.
        if (!s.pager.isOpen() && !s.pager.open(s.store)) {
            fail();
            return;
        }
        s.generation = gen;
        s.request = *req;
        s.anchors.clear();
        // Each step gives up when a newer list came; an interrupt meant for
        // an older list may hit this one: the step is tried once more.
        const auto stale = [&] { return gen != m_latest.load(); };
        const auto attempt = [&](auto read) {
            auto result = read();
            if (!result && s.pager.wasInterrupted() && !stale())
                result = read();
            return result;
        };
        std::optional<VisitRows> first;
        // Asks for one row more than wholeUpTo to learn whether the list is longer. With wholeUpTo
        // 500, 501 rows are requested: up to 500 go out whole, and 501 means the list is windowed.
        if (req->wholeUpTo > 0) {
            const VisitPager::Order entryOrder;
            auto rows = attempt([&] {
                return s.pager.page(req->condition, req->params, entryOrder, nullptr, req->wholeUpTo + 1);
            });
            if (stale())
                return;
            if (!rows) {
                fail();
                return;
            }
            if (int(rows->size()) <= req->wholeUpTo) {
                auto shared = std::make_shared<VisitRows>(std::move(*rows));
                const QStringList rowErrors = s.pager.rowErrors();
                deliver([this, gen, shared, rowErrors] {
                    if (m_handlers.whole) m_handlers.whole(gen, shared, rowErrors);
                });
                done();
                return;
            }
            // Too long to come whole: its first page is read already.
            if (req->order.column == entryOrder.column && req->order.ascending == entryOrder.ascending) {
                rows->resize(std::min(rows->size(), size_t(VisitPager::pageRows)));
                first = std::move(rows);
            }
        }
        // The first rows first: the window shows them while the store counts.
        if (!first)
            first = attempt([&] { return s.pager.page(req->condition, req->params, req->order, nullptr); });
        if (stale())
            return;
        if (!first) {
            fail();
            return;
        }
        auto firstPage = std::make_shared<VisitRows>(std::move(*first));
        deliver([this, gen, firstPage] { if (m_handlers.firstRows) m_handlers.firstRows(gen, firstPage); });

        // The main count comes first, then each extra count in the order given. Any failure
        // abandons the counts and reports failure, so counted always gets the full set.
        VisitListCounts counts;
        auto count = attempt([&] { return s.pager.count(req->condition, req->params); });
        bool ok = bool(count);
        for (size_t i = 0; ok && i < req->extraCounts.size(); ++i) {
            auto n = attempt([&] { return s.pager.count(req->extraCounts[i].first, req->extraCounts[i].second); });
            ok = bool(n);
            if (ok)
                counts.extraCounts.push_back(*n);
        }
        if (stale())
            return;
        if (!ok) {
            fail();
            return;
        }
        counts.count = *count;
        deliver([this, gen, counts] { if (m_handlers.counted) m_handlers.counted(gen, counts); });

        auto anchors = attempt([&] { return s.pager.anchors(req->condition, req->params, req->order); });
        if (stale())
            return;
        if (!anchors) {
            fail();
            return;
        }
        // The worker keeps its own copy for fetchPage. Anchors start empty for each new list, so
        // pages asked for before they arrive are ignored.
        s.anchors = *anchors;
        auto shared = std::make_shared<std::vector<VisitPager::Anchor>>(std::move(*anchors));
        deliver([this, gen, shared] { if (m_handlers.anchors) m_handlers.anchors(gen, shared); });
        done();
    });
    return gen;
}

// A page is read only for the latest list whose anchors are held. Page 0 reads from the start, and
// an out-of-range page is dropped silently. Unlike open(), there is no retry after an interrupt,
// and a failure is reported only if the list is still current.
void VisitListReader::fetchPage(quint64 generation, int page)
{
    post([this, generation, page] {
        State &s = *m_state;
        if (generation != m_latest.load() || generation != s.generation)
            return;
        if (page < 0 || size_t(page) >= s.anchors.size())
            return;
        std::optional<VisitRows> rows;
        if (s.pager.isOpen() || s.pager.open(s.store))
            rows = s.pager.page(s.request.condition, s.request.params, s.request.order,
                                page == 0 ? nullptr : &s.anchors[size_t(page)]);
        if (!rows) {
            if (generation != m_latest.load())
                return;
            const QString message = QStringLiteral("无法读取来访记录: %1").arg(s.pager.error());
            const bool lost = s.pager.connectionLost();
            deliver([this, generation, message, lost] {
                if (m_handlers.failed) m_handlers.failed(generation, message, lost);
            });
            return;
        }
        auto shared = std::make_shared<VisitRows>(std::move(*rows));
        deliver([this, generation, page, shared] { if (m_handlers.page) m_handlers.page(generation, page, shared); });
    });
}

} // namespace vondrel
