#pragma once
// Live changes between desks that share a server. Every saved visit (a
// registration, a leave, an edit) and every watchlist change is announced on
// the server's channel (NOTIFY, sent with the change); each desk's notifier
// listens (LISTEN) and says which visit changed, so a list updates that row
// instead of reading everything again. Desks on their own file have nobody
// to tell: there it stays silent.
#include <QObject>
#include <QPointer>
#include <QString>

class QSqlDatabase;
class QSqlDriver;

namespace vondrel {

class StoreNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "vondrel_changes";

    explicit StoreNotifier(QObject *parent = nullptr);
    // Listens on the current data module's server connection. Call again
    // after the connection was made anew (a subscription does not outlive
    // its connection). False on the file store or without a connection.
    bool subscribe();

Q_SIGNALS:
    // Another desk saved this visit.
    void visitChanged(const QString &visitId);
    // Another desk changed the watchlist.
    void watchlistChanged();

private:
    void received(const QString &name, int source, const QString &payload);
    // The driver whose notifications come here (once, also when the same
    // connection is opened again after an outage).
    QPointer<QSqlDriver> m_driver;
};

// Sent by the stores after a change went through (server only; a failure to
// announce never fails the save).
void announceVisitChange(const QString &visitId);
void announceWatchlistChange();
// The same on a server connection of the caller's own (a worker's).
void announceVisitChangeOn(QSqlDatabase &db, const QString &visitId);

} // namespace vondrel
