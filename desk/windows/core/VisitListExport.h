#pragma once
// The visit list written to a file as the export dialog chose: the
// tab-separated text or the workbook, rows in the list's order. A short list
// is written from the rows the window holds; a long (windowed) one is read
// from the store page by page on a worker thread ("visit-export") with a
// connection of its own (to the file, or to the same server), so the window
// keeps answering while it is written.
#include "VisitPager.h"
#include "VisitExport.h"
#include "XlsxExport.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace vondrel {

// The names of the companions of visits, by visit ID; nothing when they
// cannot be read.
using CompanionReader = std::function<std::optional<QHash<QString, QStringList>>(const QStringList &ids)>;

// The message when the visits could not be read for an export.
QString exportReadFailedText();

// Writes `visits` to `path` as `type` (stays measured up to nowMs, the
// workbook's companions from `companions`). The error text, empty when the
// file was written.
QString writeVisitExport(const QString &path, ExportFileType type, const std::vector<const visitInfo *> &visits,
                         qint64 nowMs, const CompanionReader &companions);

// An export written a batch of visits at a time, in the file type chosen;
// nothing appears under the path before commit() (see TabExportStream and
// XlsxExportStream).
class VisitExportStream {
public:
    VisitExportStream(const QString &path, ExportFileType type, qint64 nowMs);
    ~VisitExportStream();
    bool open(QString *error);
    // The workbook's companions are read for each batch; false (error set)
    // when the batch could not be written or its companions not read.
    bool append(const std::vector<const visitInfo *> &visits, const CompanionReader &companions, QString *error);
    bool commit(QString *error);
    void discard();

private:
    qint64 m_nowMs;
    std::unique_ptr<TabExportStream> m_tab;
    std::unique_ptr<XlsxExportStream> m_book;
};

struct VisitExportJob {
    VisitPager::Source store;
    QString path;
    ExportFileType type = ExportFileType::Workbook;
    QString condition; // the list's (see VisitPager)
    QVariantList params;
    VisitPager::Order order;
    qint64 nowMs = 0;
};

struct VisitExportResult {
    qint64 rows = 0;
    QString readError; // the store's words when the visits could not be read
    QString error;     // empty when the file was written
    bool stopped = false; // given up on request: no file, its temporary removed
};

// Reads the list of `job` from the store page by page on `pager` (opened
// here) and streams it to the file: the memory used does not grow with the
// list. `stop` is looked at between pages; `afterPage` (if any) is told the
// rows written so far.
VisitExportResult exportVisitList(VisitPager &pager, const VisitExportJob &job, const std::atomic<bool> &stop,
                                  const std::function<void(qint64 rows)> &afterPage = {});

class VisitListExporter : public QObject {
    Q_OBJECT
public:
    // `done` is called on `receiver`'s thread while it lives.
    VisitListExporter(QObject *receiver, std::function<void(const VisitExportResult &)> done);
    // Stops an export being read (the file is not written) and waits for
    // the worker.
    ~VisitListExporter() override;

    // Starts writing; false (nothing started) while one is being written.
    bool start(VisitExportJob job);
    bool isRunning() const { return m_running.load(); }
    // Stops the export being written: its temporary file is removed and
    // nothing appears under its name. Waits for the worker to let go of
    // the file; `done` is not called for it. True when one was given up
    // (false: none ran, or it was finished and `done` comes as usual).
    bool stop();
    // Called on the worker after each page written, with the rows so far
    // and the stop flag (tests hold the export at a page with it).
    std::function<void(qint64 rows, const std::atomic<bool> &stopping)> pageHook;

private:
    struct State;
    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr; // lives on m_thread
    QPointer<QObject> m_receiver;
    std::function<void(const VisitExportResult &)> m_done;
    std::shared_ptr<State> m_state;
    std::atomic<bool> m_running{false};
};

} // namespace vondrel
