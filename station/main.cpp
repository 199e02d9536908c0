// quorvel-monitor: the monitoring station over every configured camera.
#include "MonitorWindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel-monitor"));
    station::MonitorWindow window{station::StationConfig{}};
    window.resize(1024, 768);
    // Hidden start: only the tray icon shows, where the desktop has a tray
    // (without one the window shows, or nothing could bring it back).
    if (!window.startsHidden() || !window.showTrayIcon())
        window.show();
    return app.exec();
}
