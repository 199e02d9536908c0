// A long run of the monitoring station, for what a benchmark cannot show:
// that nothing grows with uptime. Four "testsrc" cameras with motion
// detection on, a snapshot of every camera every few seconds; every 30 s
// one line with the process's threads, open descriptors, resident memory
// and the event list's rows; at the end the growth after the first minute.
//
//   station_soak [seconds=1800] [snapshot interval in ms=3000]
//
// Not part of the tests (it runs for half an hour): scripts/soak-station.sh.
#include "BenchCameraFolder.h"
#include "MonitorWindow.h"

#include <Quorvel.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

struct Sample {
    double at = 0;
    int threads = 0;
    int fds = 0;
    double rssMb = 0;
    int rows = 0;
};

Sample sample(double at, const station::MonitorWindow &w)
{
    Sample s;
    s.at = at;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:"))
                s.threads = line.mid(8).trimmed().toInt();
            else if (line.startsWith("VmRSS:"))
                s.rssMb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    s.fds = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
    s.rows = w.eventList()->count();
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(60, atoi(argv[1])) : 1800;
    const int snapshotMs = argc > 2 ? std::max(200, atoi(argv[2])) : 3000;

    QTemporaryDir dir;
    qputenv("XDG_DOCUMENTS_DIR", dir.path().toUtf8());
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8());
    vqbench::writeCameraFolder(dir.path(), QStringList(4, QStringLiteral("testsrc")),
                               "CameraRows=2\nCameraCols=2\nstart_powon=False\n");
    station::StationConfig config;
    config.autostartFolder = dir.path() + QStringLiteral("/config/autostart");
    config.program = QStringLiteral("/usr/bin/quorvel-monitor");
    station::MonitorWindow window(config);
    window.resize(1024, 768);
    window.show();
    for (int i = 0; i < 4; ++i) {
        // The region the test picture's ball crosses: alarms every few seconds.
        Quorvel_SetMotionRegion(i, 0, 0, 640, 480);
        Quorvel_SetMotionDetection(i, true);
    }
    QTimer snapshots;
    QObject::connect(&snapshots, &QTimer::timeout, [] {
        for (int i = 0; i < 4; ++i)
            Quorvel_Capture(nullptr, i);
    });
    snapshots.start(snapshotMs);

    QElapsedTimer clock;
    clock.start();
    std::vector<Sample> samples;
    std::printf("seconds threads fds rss_MB event_rows\n");
    const auto take = [&] {
        const Sample s = sample(double(clock.elapsed()) / 1000.0, window);
        samples.push_back(s);
        std::printf("%7.0f %7d %3d %6.1f %10d\n", s.at, s.threads, s.fds, s.rssMb, s.rows);
        std::fflush(stdout);
    };
    QTimer every;
    QObject::connect(&every, &QTimer::timeout, take);
    every.start(30000);
    QTimer::singleShot(seconds * 1000, &app, [&] {
        take();
        // Growth from the first sample after a minute to the end.
        const Sample *base = nullptr;
        for (const Sample &s : samples)
            if (s.at >= 60) {
                base = &s;
                break;
            }
        if (base) {
            const Sample &last = samples.back();
            std::printf("after the first minute: threads %+d, descriptors %+d, resident memory %+.1f MB (%.1f -> %.1f)\n",
                        last.threads - base->threads, last.fds - base->fds, last.rssMb - base->rssMb, base->rssMb,
                        last.rssMb);
        }
        window.close();
        app.quit();
    });
    return app.exec();
}
