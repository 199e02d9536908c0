#include "VisitListExport.h"

#include "StayText.h"
#include "VisitExport.h"

#include <QMetaObject>
#include <QThread>

namespace vondrel {

QString exportReadFailedText() { return QStringLiteral("导出没有完成：来访记录读取失败。"); }

QString writeVisitExport(const QString &path, ExportFileType type, const std::vector<const visitInfo *> &visits,
                         qint64 nowMs, const CompanionReader &companions)
{
    QString error;
    if (type == ExportFileType::TabText) {
        QList<QStringList> rows;
        rows.reserve(qsizetype(visits.size()));
        for (const visitInfo *p : visits) {
            const visitInfo &v = *p;
            rows << QStringList{v.name,      v.sex,       v.birthDate, v.docType,   v.docNumber,
                                v.phone,     v.workUnit,  v.address,   v.entryTime, v.leaveTime,
                                v.reason,    QString::number(v.companions), v.remark, v.visitee,
                                v.guardOnDuty, v.entryGate, v.leaveGate};
        }
        return writeExportFile(path, rows, &error) ? QString() : error;
    }
    std::vector<ExportRow> rows;
    rows.reserve(visits.size());
    QStringList keys;
    keys.reserve(qsizetype(visits.size()));
    for (const visitInfo *v : visits) {
        rows.push_back({v, stayText(v->entryTime, v->leaveTime, nowMs), {}});
        keys << v->id;
    }
    const std::optional<QHash<QString, QStringList>> names = companions ? companions(keys) : QHash<QString, QStringList>();
    if (!names)
        return exportReadFailedText();
    for (ExportRow &row : rows)
        row.companionNames = names->value(row.visit->id);
    return writeXlsxExport(path, rows, &error) ? QString() : error;
}

// What the worker owns: its connection, opened for each export.
struct VisitListExporter::State {
    std::unique_ptr<VisitPager> pager;
    std::atomic<bool> stop{false};
};

VisitListExporter::VisitListExporter(QObject *receiver, std::function<void(const VisitExportResult &)> done)
    : m_receiver(receiver), m_done(std::move(done)), m_state(std::make_shared<State>())
{
    m_state->pager = std::make_unique<VisitPager>();
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("visit-export"));
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

VisitListExporter::~VisitListExporter()
{
    m_state->stop.store(true);
    m_state->pager->interrupt();
    // A server connection is closed on the thread that opened it.
    QMetaObject::invokeMethod(m_worker, [state = m_state] { state->pager->close(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

bool VisitListExporter::start(VisitExportJob job)
{
    if (m_running.exchange(true))
        return false;
    auto shared = std::make_shared<VisitExportJob>(std::move(job));
    QMetaObject::invokeMethod(
        m_worker,
        [this, shared] {
            State &s = *m_state;
            const VisitExportJob &j = *shared;
            VisitExportResult result;
            VisitPager &pager = *s.pager;
            const auto readFailed = [&] {
                result.readError = pager.error();
                result.error = exportReadFailedText();
            };
            // Every visit of the list, page by page in its order.
            ArrayOfvisitInfo holder;
            // Opened for each export: the store may have moved or reconnected.
            if (!pager.open(j.store)) {
                readFailed();
            } else if (auto anchors = pager.anchors(j.condition, j.params, j.order); !anchors) {
                readFailed();
            } else {
                for (size_t p = 0; p < anchors->size() && result.error.isEmpty() && !s.stop.load(); ++p) {
                    auto rows = pager.page(j.condition, j.params, j.order, p == 0 ? nullptr : &(*anchors)[p]);
                    if (!rows) {
                        readFailed();
                        break;
                    }
                    for (const VisitRow &r : *rows)
                        holder.push_back(r.toVisitInfo());
                }
            }
            if (s.stop.load())
                return; // the window is going: no file, no message
            if (result.error.isEmpty()) {
                std::vector<const visitInfo *> visits;
                visits.reserve(holder.size());
                for (const auto &v : holder)
                    visits.push_back(v.get());
                result.rows = qint64(visits.size());
                result.error = writeVisitExport(j.path, j.type, visits, j.nowMs,
                                                [&](const QStringList &ids) { return pager.companionTitles(ids); });
                if (result.error == exportReadFailedText())
                    result.readError = pager.error();
            }
            m_running.store(false);
            if (m_receiver)
                QMetaObject::invokeMethod(
                    m_receiver, [done = m_done, result] { if (done) done(result); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace vondrel
