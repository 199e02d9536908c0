#include "ServerLink.h"

#include "JournalReplay.h"
#include "ServerPing.h"
#include "StoreInternal.h"
#include "StoreNotifier.h"
#include "TDataModule1.h"
#include "VisitJournal.h"

#include <QSocketNotifier>
#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>

#include <cstring>

namespace vondrel {

ServerLink::ServerLink(QObject *parent)
    : QObject(parent)
    , m_notifier(new StoreNotifier(this))
{
    // The ping's answer is looked at often: it is a flag, not a network wait.
    m_pingCheck.setInterval(100);
    connect(&m_pingCheck, &QTimer::timeout, this, &ServerLink::tryAgain);
}

ServerLink::~ServerLink()
{
    if (m_dm)
        m_dm->setServerLostHandler({});
}

bool ServerLink::start()
{
    TDataModule1 *dm = TDataModule1::instance();
    if (!dm || dm->engine() != StoreEngine::Postgres || (!dm->isOpen() && !dm->isServerAway()))
        return false;
    m_dm = dm;
    // Told from inside a store operation: handled after it has returned.
    m_dm->setServerLostHandler([this] { QMetaObject::invokeMethod(this, &ServerLink::lose, Qt::QueuedConnection); });
    m_connected = true;
    // A desk that starts while its server is away works from its journal
    // and waits for the server as after an outage.
    if (!m_dm->isOpen()) {
        lose();
        return true;
    }
    m_notifier->subscribe();
    watchSocket();
    return true;
}

QString ServerLink::statusText() const
{
    if (m_connected || !m_dm)
        return QString();
    // Away: the desk keeps registering into its journal. Other problems
    // (a refused password after the server came back) say their own words.
    if (!m_dm->isServerAway())
        return m_dm->openError();
    QString text = offlineStatusText() + QStringLiteral("（数据库服务器 %1").arg(m_dm->serverSettings().describe());
    if (VisitJournal *journal = m_dm->journal(); journal && journal->count() > 0)
        text += QStringLiteral("；%1 条登记未同步").arg(journal->count());
    return text + QStringLiteral("）");
}

void ServerLink::watchSocket()
{
    PGconn *conn = detail::serverHandle(m_dm->ADOConnection_update());
    const int fd = conn ? PQsocket(conn) : -1;
    if (fd < 0)
        return;
    // The driver reads the socket for its notifications; whether the
    // connection survived is looked at after it has (queued).
    m_socket = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_socket.get(), &QSocketNotifier::activated, this, [this] {
        if (m_checkQueued)
            return;
        m_checkQueued = true;
        QMetaObject::invokeMethod(this, &ServerLink::checkSocket, Qt::QueuedConnection);
    });
}

void ServerLink::checkSocket()
{
    m_checkQueued = false;
    if (!m_connected || !m_dm)
        return;
    if (!m_dm->ADOConnection_update().isOpen())
        m_dm->serverLost(); // calls lose() (queued)
}

void ServerLink::lose()
{
    if (!m_connected || !m_dm)
        return;
    m_connected = false;
    // The socket is closed (its number may soon be another's): nothing
    // watches it any more.
    m_socket.reset();
    m_dm->dropServerConnection();
    m_ping = std::make_unique<ServerPing>(m_dm->serverSettings(), pingIntervalMs);
    m_pingCheck.start();
    Q_EMIT connectionLost(statusText());
}

void ServerLink::tryAgain()
{
    if (!m_ping || !m_ping->answered())
        return;
    m_ping.reset();
    m_pingCheck.stop();
    if (!m_dm->reconnectServer()) {
        // Up but not usable yet (still starting, or refusing this desk):
        // asked again, and the status says why where it is not the outage.
        m_ping = std::make_unique<ServerPing>(m_dm->serverSettings(), pingIntervalMs);
        m_pingCheck.start();
        Q_EMIT connectionLost(statusText());
        return;
    }
    m_connected = true;
    m_notifier->subscribe();
    watchSocket();
    Q_EMIT connectionRestored();
}

} // namespace vondrel
