#pragma once
// Keeps a desk that shares a server connected to it. The desk learns that
// the server went away from its listening connection (the server closes it
// when it stops; TCP keepalives find a broken network) or from a store
// operation that meets a broken connection: the store is closed and the
// desk is told once (connectionLost). A ping on its own thread then asks
// the server, without the desk waiting on the network, whether it takes
// connections again; when it does, the store connects anew (with the
// checks of a start), listens again and the desk is told
// (connectionRestored), so it reads what changed meanwhile.
// The file store has no server: there start() does nothing.
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QSocketNotifier;

namespace vondrel {

class ServerPing;
class StoreNotifier;
class TDataModule1;

class ServerLink : public QObject {
    Q_OBJECT
public:
    // How often the server is asked while it is away.
    static constexpr int pingIntervalMs = 1000;

    explicit ServerLink(QObject *parent = nullptr);
    ~ServerLink() override;

    // Watches the current data module's server connection and listens for
    // the other desks' changes. A store whose server was away at the start
    // begins disconnected (connectionLost is emitted, queued handling as
    // after an outage). False on the file store (or a store that is not
    // open for another reason).
    bool start();
    bool isWatching() const { return m_dm != nullptr; }
    bool isConnected() const { return m_connected; }
    // What the guard is told while the server is away: "服务器连接中断，登记
    // 保存在本机" with the server and the number of unsent registrations;
    // empty while connected.
    QString statusText() const;
    // The other desks' changes (re-subscribed after every reconnect).
    StoreNotifier *notifier() const { return m_notifier; }

Q_SIGNALS:
    void connectionLost(const QString &status);
    void connectionRestored();

private:
    void watchSocket();
    void checkSocket();
    void lose();
    void tryAgain();

    TDataModule1 *m_dm = nullptr;
    StoreNotifier *m_notifier = nullptr;
    std::unique_ptr<QSocketNotifier> m_socket;
    std::unique_ptr<ServerPing> m_ping;
    QTimer m_pingCheck;
    bool m_connected = false;
    bool m_checkQueued = false;
};

} // namespace vondrel
