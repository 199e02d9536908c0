#pragma once
// The visit list's reads on a worker thread ("visit-list") with a store
// connection of its own: a list's first page, then its counts, then the
// anchors of its pages, and any page asked for later. The first rows come
// before the counts, so the window shows them while the store counts. A
// list asked for whole (a search that scans every row) comes at once when it
// is short, else windowed like the others. The UI thread never waits on
// them: results come back as queued calls on the receiver given. A newer
// list cancels the one being read (sqlite3_interrupt) and results of an
// older list are dropped. The store is the desk's file or its server
// (the worker's connection then is one of its own to the same server, and
// a cancel request stops the query being read).
#include "VisitPager.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace vondrel {

struct VisitListRequest {
    QString condition;
    QVariantList params;
    VisitPager::Order order;
    // Further counts of the same list (overstays, visitors of earlier days).
    std::vector<std::pair<QString, QVariantList>> extraCounts;
    // Above 0: a list of at most this many rows comes whole (in entry
    // order), a longer one windowed.
    int wholeUpTo = 0;
};

struct VisitListCounts {
    qint64 count = 0;
    std::vector<qint64> extraCounts;
};

class VisitListReader : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        // Every row of a list asked for whole that was short enough, with the
        // rows that could not be read (named).
        std::function<void(quint64 generation, std::shared_ptr<VisitRows>, const QStringList &rowErrors)> whole;
        // The first page of a windowed list; its counts follow.
        std::function<void(quint64 generation, std::shared_ptr<VisitRows>)> firstRows;
        std::function<void(quint64 generation, const VisitListCounts &)> counted;
        std::function<void(quint64 generation, std::shared_ptr<std::vector<VisitPager::Anchor>>)> anchors;
        std::function<void(quint64 generation, int page, std::shared_ptr<VisitRows>)> page;
        // One message per failed list; the list keeps what it showed.
        // `connectionLost`: the server went away under the read.
        std::function<void(quint64 generation, const QString &message, bool connectionLost)> failed;
    };

    // Results are called on `receiver`'s thread while it lives.
    VisitListReader(const VisitPager::Source &store, QObject *receiver, Handlers handlers);
    ~VisitListReader() override;

    // Starts reading a list; returns its generation. An older list still
    // being read is cancelled.
    quint64 open(VisitListRequest request);
    // Asks for a page of the list `generation` (ignored when it is old).
    void fetchPage(quint64 generation, int page);
    quint64 generation() const { return m_latest.load(); }
    // True while a list is being opened (first page, counts, anchors).
    bool isBusy() const { return m_busy.load(); }

private:
    struct State;
    void post(std::function<void()> job);
    void deliver(std::function<void()> call);

    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr; // lives on m_thread
    QPointer<QObject> m_receiver;
    Handlers m_handlers;
    std::shared_ptr<State> m_state;
    std::atomic<quint64> m_latest{0};
    std::atomic<bool> m_busy{false};
};

} // namespace vondrel
