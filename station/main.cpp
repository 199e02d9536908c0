// quorvel-monitor: the monitoring station over every configured camera.
#include "MonitorWindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel-monitor"));
    station::MonitorWindow window{station::StationConfig{}};
    window.resize(1024, 768);
    window.show();
    return app.exec();
}
