// quorvel-monitor: the monitoring station over every configured camera.
#include "MonitorWindow.h"
#include "QtChineseTranslation.h"
#include "QuitSignal.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel-monitor"));
    // Qt's catalogue comes with the library; the texts it lacks come from
    // the program, whose code stays loaded.
    vq::installQtTextSupplement();
    station::MonitorWindow window{station::StationConfig{}};
    window.resize(1024, 768);
    // A log-out, a shut-down or a kill ends the recordings whole and saves
    // the settings, as "退出" does; a hidden window is no last window whose
    // closing would end the run, so the run ends when it has closed.
    vq::onQuitSignal(&app, [&window] { window.endProgram(); });
    QObject::connect(&window, &station::MonitorWindow::ended, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // Hidden start: only the tray icon shows, where the desktop has a tray,
    // and the hot key brings the window. Without either the window shows,
    // or nothing could bring it back.
    const bool hidden = window.startsHidden();
    const bool tray = hidden && window.showTrayIcon();
    if (!hidden || (!tray && !window.hotKeyActive()))
        window.show();
    return app.exec();
}
