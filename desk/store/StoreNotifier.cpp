/*
 * Passes change notices between desks through the server's NOTIFY channel. Payloads are "visit:"
 * plus a visit ID, or the bare watch word. Senders go through the data module's connection or a
 * caller's own one and skip the file store. A StoreNotifier subscribes on the data module's
 * connection, forwards driver notifications to received(), and turns payloads into signals.
 */
#include "StoreNotifier.h"

#include "StoreInternal.h"

#include <QSqlDriver>

namespace vondrel {

namespace {

constexpr const char *kVisit = "visit:";
constexpr const char *kWatch = "watch";

// The error is dropped: a failed notice never fails the change it reports.
void announceOn(QSqlDatabase &db, const QString &payload)
{
    QString ignored;
    detail::runStatement(db, QStringLiteral("SELECT pg_notify(?, ?)"),
                         {QString::fromLatin1(StoreNotifier::kChannel), payload}, ignored);
}

void announce(const QString &payload)
{
    // Only server stores have other desks to notify.
    if (detail::currentEngine() != StoreEngine::Postgres)
        return;
    // connection() reports its own failure, so nothing more is said here.
    std::optional<QSqlDatabase> db = detail::connection();
    if (!db)
        return;
    announceOn(*db, payload);
}

} // namespace

void announceVisitChange(const QString &visitId)
{
    announce(QString::fromLatin1(kVisit) + visitId);
}

void announceVisitChangeOn(QSqlDatabase &db, const QString &visitId)
{
    announceOn(db, QString::fromLatin1(kVisit) + visitId);
}

void announceWatchlistChange()
{
    announce(QString::fromLatin1(kWatch));
}

StoreNotifier::StoreNotifier(QObject *parent) : QObject(parent) {}

bool StoreNotifier::subscribe()
{
    const TDataModule1 *dm = TDataModule1::instance();
    if (!dm || !dm->isOpen() || dm->engine() != StoreEngine::Postgres)
        return false;
    QSqlDatabase db = dm->ADOConnection_update();
    QSqlDriver *driver = db.driver();
    if (!driver)
        return false;
    const QString channel = QString::fromLatin1(kChannel);
    // A connection opened again after an outage starts without
    // subscriptions (its driver may be the same object as before).
    if (driver->subscribedToNotifications().contains(channel))
        return true;
    // Connecting only when the driver changes avoids duplicate signals, since a driver that was
    // subscribed before reaches this point again after an outage. QPointer clears itself if the
    // driver is destroyed, so a replacement driver gets connected.
    if (m_driver != driver) {
        connect(driver, &QSqlDriver::notification, this,
                [this](const QString &name, QSqlDriver::NotificationSource source, const QVariant &payload) {
                    received(name, int(source), payload.toString());
                });
        m_driver = driver;
    }
    return driver->subscribeToNotification(channel);
}

void StoreNotifier::received(const QString &name, int source, const QString &payload)
{
    // This desk's own changes are in its list already.
    if (name != QLatin1String(kChannel) || source == int(QSqlDriver::SelfSource))
        return;
    // mid skips the six characters of "visit:", so "visit:42" emits "42". Unknown payloads are
    // ignored.
    if (payload.startsWith(QLatin1String(kVisit)))
        Q_EMIT visitChanged(payload.mid(int(qstrlen(kVisit))));
    else if (payload == QLatin1String(kWatch))
        Q_EMIT watchlistChanged();
}

} // namespace vondrel
