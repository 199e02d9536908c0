/*
 * Writes a visit list to a file in either format, in one go for rows already held, or page by page
 * from the store on a worker thread. VisitExportStream picks the tab-text or the workbook stream
 * by type and maps visits to that stream's rows. For the workbook it reads companion names once
 * per batch. exportVisitList opens the pager and fetches the page anchors for the query. It then
 * reads, converts and appends one page at a time, checking the stop flag between pages.
 * VisitListExporter owns a thread with a worker object on it. start queues one job there, and stop
 * interrupts the job and waits. Results reach the receiver through a queued call.
 */
#include "VisitListExport.h"

#include "StayText.h"
#include "VisitExport.h"

#include <QMetaObject>
#include <QThread>

namespace vondrel {

QString exportReadFailedText() { return QStringLiteral("导出没有完成：来访记录读取失败。"); }

VisitExportStream::VisitExportStream(const QString &path, ExportFileType type, qint64 nowMs)
    : m_nowMs(nowMs)
{
    // Exactly one of m_tab and m_book is set, so open and commit can choose by testing m_tab
    // alone.
    if (type == ExportFileType::TabText)
        m_tab = std::make_unique<TabExportStream>(path);
    else
        m_book = std::make_unique<XlsxExportStream>(path);
}

VisitExportStream::~VisitExportStream() = default;

bool VisitExportStream::open(QString *error) { return m_tab ? m_tab->open(error) : m_book->open(error); }

bool VisitExportStream::commit(QString *error) { return m_tab ? m_tab->commit(error) : m_book->commit(error); }

void VisitExportStream::discard()
{
    if (m_tab)
        m_tab->discard();
    if (m_book)
        m_book->discard();
}

bool VisitExportStream::append(const std::vector<const visitInfo *> &visits, const CompanionReader &companions,
                               QString *error)
{
    if (m_tab) {
        QList<QStringList> rows;
        rows.reserve(qsizetype(visits.size()));
        // Tab rows follow the header's column order, with the companion count written as a number.
        // Stay text and companion names go only to the workbook.
        for (const visitInfo *p : visits) {
            const visitInfo &v = *p;
            rows << QStringList{v.name,      v.sex,       v.birthDate, v.docType,   v.docNumber,
                                v.phone,     v.workUnit,  v.address,   v.entryTime, v.leaveTime,
                                v.reason,    QString::number(v.companions), v.remark, v.visitee,
                                v.guardOnDuty, v.entryGate, v.leaveGate};
        }
        return m_tab->append(rows, error);
    }
    std::vector<ExportRow> rows;
    rows.reserve(visits.size());
    QStringList keys;
    keys.reserve(qsizetype(visits.size()));
    for (const visitInfo *v : visits) {
        rows.push_back({v, stayText(v->entryTime, v->leaveTime, m_nowMs), {}});
        keys << v->id;
    }
    // Without a reader, every batch gets an empty map and the companion names stay empty. A reader
    // that returns nothing ends the whole export.
    const std::optional<QHash<QString, QStringList>> names = companions ? companions(keys) : QHash<QString, QStringList>();
    if (!names) {
        // The workbook stream is discarded at once. exportVisitList recognises the read-failure
        // text and then attaches the store's own error.
        m_book->discard();
        if (error)
            *error = exportReadFailedText();
        return false;
    }
    for (ExportRow &row : rows)
        row.companionNames = names->value(row.visit->id);
    return m_book->append(rows, error);
}

QString writeVisitExport(const QString &path, ExportFileType type, const std::vector<const visitInfo *> &visits,
                         qint64 nowMs, const CompanionReader &companions)
{
    QString error;
    VisitExportStream out(path, type, nowMs);
    // Empty on success; otherwise the message from the first step that failed.
    return out.open(&error) && out.append(visits, companions, &error) && out.commit(&error) ? QString() : error;
}

VisitExportResult exportVisitList(VisitPager &pager, const VisitExportJob &j, const std::atomic<bool> &stop,
                                  const std::function<void(qint64 rows)> &afterPage)
{
    VisitExportResult result;
    // Records both the store's own message and the fixed text shown to the user.
    const auto readFailed = [&] {
        result.readError = pager.error();
        result.error = exportReadFailedText();
    };
    // Opened for each export: the store may have moved or reconnected.
    if (!pager.open(j.store)) {
        readFailed();
        return result;
    }
    // Page 0 starts from the beginning (nullptr), and each later page p starts from anchors[p].
    const std::optional<std::vector<VisitPager::Anchor>> anchors = pager.anchors(j.condition, j.params, j.order);
    if (!anchors) {
        readFailed();
        return result;
    }
    // The file is opened only after the query has been shown to work, so a failure before this
    // point creates no temporary file.
    VisitExportStream out(j.path, j.type, j.nowMs);
    if (!out.open(&result.error))
        return result;
    // Companion names are read through the same pager on the worker thread, one batch per page.
    const CompanionReader companions = [&](const QStringList &ids) { return pager.companionTitles(ids); };
    // Page by page in the list's order: one page of visits in memory.
    for (size_t p = 0; p < anchors->size(); ++p) {
        if (stop.load()) {
            out.discard();
            result.stopped = true;
            return result;
        }
        std::optional<VisitRows> rows = pager.page(j.condition, j.params, j.order, p == 0 ? nullptr : &(*anchors)[p]);
        if (!rows) {
            out.discard();
            // stop() interrupts the pager, so a read that fails while the stop flag is set is
            // reported as stopped, not as a read error.
            if (stop.load()) {
                result.stopped = true;
                return result;
            }
            readFailed();
            return result;
        }
        // `rows` is freed before the pointer list is built, which keeps roughly one page of visits
        // in memory.
        ArrayOfvisitInfo holder;
        holder.reserve(rows->size());
        for (const VisitRow &r : *rows)
            holder.push_back(r.toVisitInfo());
        rows.reset();
        std::vector<const visitInfo *> visits;
        visits.reserve(holder.size());
        for (const auto &v : holder)
            visits.push_back(v.get());
        if (!out.append(visits, companions, &result.error)) {
            // Only a companion read failure produces this text, so the store's error is attached
            // only in that case.
            if (result.error == exportReadFailedText())
                result.readError = pager.error();
            return result;
        }
        result.rows += qint64(visits.size());
        if (afterPage)
            afterPage(result.rows);
    }
    // A stop that arrives after the last page still discards the file rather than committing it.
    if (stop.load()) {
        out.discard();
        result.stopped = true;
        return result;
    }
    // A failed commit leaves its message in result.error, and result.rows keeps the count of rows
    // written.
    out.commit(&result.error);
    return result;
}

// What the worker owns: its connection, opened for each export.
struct VisitListExporter::State {
    // Held in the shared State so that lambdas queued to the worker, which capture the State by
    // value, keep the pager alive. Each export reopens it.
    std::unique_ptr<VisitPager> pager;
    // Set by stop() and by the destructor; exportVisitList reads it between pages.
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false}; // the last export was given up
};

VisitListExporter::VisitListExporter(QObject *receiver, std::function<void(const VisitExportResult &)> done)
    : m_receiver(receiver), m_done(std::move(done)), m_state(std::make_shared<State>())
{
    m_state->pager = std::make_unique<VisitPager>();
    // The thread deletes the worker when it finishes, and the destructor deletes the thread after
    // wait().
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("visit-export"));
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

VisitListExporter::~VisitListExporter()
{
    // The flag is set and the pager interrupted before the blocking call, so a running export
    // returns soon and the close can run after it.
    m_state->stop.store(true);
    m_state->pager->interrupt();
    // A server connection is closed on the thread that opened it.
    QMetaObject::invokeMethod(m_worker, [state = m_state] { state->pager->close(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

bool VisitListExporter::stop()
{
    // With nothing running, there is no wait and the result is false.
    if (!m_running.load())
        return false;
    m_state->stop.store(true);
    m_state->pager->interrupt();
    // Wait for the worker to give the export up (it removes its temporary
    // file); jobs queued behind it see nothing to do.
    QMetaObject::invokeMethod(m_worker, [] {}, Qt::BlockingQueuedConnection);
    // This is cleared only after the worker has passed the empty call, that is, once the running
    // job has returned.
    m_state->stop.store(false);
    // It may have been finished already: then its result is on its way.
    return m_state->stopped.load();
}

bool VisitListExporter::start(VisitExportJob job)
{
    // exchange tests and sets the flag in one step, so two concurrent starts cannot both queue a
    // job.
    if (m_running.exchange(true))
        return false;
    m_state->stop.store(false);
    m_state->stopped.store(false);
    // The job sits behind a shared_ptr, so the queued lambda can be copied without copying the
    // job.
    auto shared = std::make_shared<VisitExportJob>(std::move(job));
    QMetaObject::invokeMethod(
        m_worker,
        [this, shared] {
            State &s = *m_state;
            // The hook runs on the worker after each page. Capturing `s` by reference is valid
            // because the State outlives this call.
            const std::function<void(qint64)> afterPage = [this, &s](qint64 rows) {
                if (pageHook)
                    pageHook(rows, s.stop);
            };
            const VisitExportResult result = exportVisitList(*s.pager, *shared, s.stop, afterPage);
            s.stopped.store(result.stopped);
            // m_running is cleared before the result is posted, so `done` can start the next
            // export.
            m_running.store(false);
            if (result.stopped)
                return; // asked to stop: no file, no message
            // No call is made once the receiver is gone. m_done is copied into the posted lambda.
            if (m_receiver)
                QMetaObject::invokeMethod(
                    m_receiver, [done = m_done, result] { if (done) done(result); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace vondrel
