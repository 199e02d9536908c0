/*
 * Lets a second start of the desk ask the running copy to show its window, over a local socket
 * named beside the lock file. The running copy calls listen(), which answers each line by running
 * the callback when the line is "show" and replying "ok". The second copy calls callRunningCopy(),
 * which sends that line and waits for the reply line.
 */
#include "RunningCopy.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include <cstdio>

namespace vondrel {

namespace {
const QByteArray kShow = QByteArrayLiteral("show\n");
} // namespace

RunningCopy::RunningCopy(const QString &lockPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(QFileInfo(lockPath).absolutePath() + QStringLiteral("/Vondrel.socket"))
{
}

RunningCopy::~RunningCopy() = default;

bool RunningCopy::listen(std::function<void()> onCall)
{
    // A Qt child of this object, so it is deleted together with the RunningCopy.
    m_server = new QLocalServer(this);
    // Only the same user may connect to the socket.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket file left here belongs to a copy that is
    // gone.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        m_error = m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this, onCall] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [socket, onCall] {
                // A partial line waits for the next readyRead; the whole line, newline included,
                // is compared with kShow.
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() == kShow && onCall)
                    onCall();
                socket->write("ok\n");
                socket->flush();
            });
        }
    });
    return true;
}

bool RunningCopy::callRunningCopy(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kShow);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The answer says the running copy acted on the call.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    return socket.readLine() == "ok\n";
}

void showDeskWindow()
{
    // An open modal window is taken first; without one, the last visible parentless top-level
    // window in Qt's list wins.
    QWidget *w = QApplication::activeModalWidget();
    if (!w) {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible() && !top->parentWidget())
                w = top;
    }
    if (!w)
        return;
    // Clearing only the minimized flag keeps a maximized state, so the window comes back
    // maximized.
    if (w->isMinimized())
        w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    w->raise();
    w->activateWindow();
    std::fprintf(stderr, "Vondrel: window brought to the front for a second start\n");
    std::fflush(stderr);
}

} // namespace vondrel
