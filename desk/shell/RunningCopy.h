#pragma once
// A second start of the desk brings the running copy's window to the front
// and ends: the running copy listens on a local socket beside its lock file,
// the second copy connects, says so and goes (no message box that could hide
// behind the desk's maximized window and keep the second copy running).
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace vondrel {

class RunningCopy : public QObject {
    Q_OBJECT
public:
    // `lockPath`: the single-instance lock file (SingleInstance::lockPath()).
    explicit RunningCopy(const QString &lockPath, QObject *parent = nullptr);
    ~RunningCopy() override;

    // The running copy: listens; `onCall` runs on the UI thread for every
    // second start. False (and errorText) when the socket cannot be made;
    // the desk then runs without it.
    bool listen(std::function<void()> onCall);
    QString errorText() const { return m_error; }

    // The second copy: asks the running copy to show its window. True when
    // the running copy took the call within `timeoutMs`.
    bool callRunningCopy(int timeoutMs = 3000) const;

    QString socketPath() const { return m_socketPath; }

private:
    QString m_socketPath;
    QLocalServer *m_server = nullptr;
    QString m_error;
};

// Brings the window the guard works in (a modal window first, else the
// main window) to the front, restoring it when minimized.
void showDeskWindow();

} // namespace vondrel
