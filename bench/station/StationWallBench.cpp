// The monitoring station's wall at its largest everyday size: 4 x 4 cells,
// sixteen "testsrc" cameras (the library's test picture, 640 x 480 at 30
// frames per second), through the public header as the station runs them.
//
// - BM_GstLaunchSixteen, the baseline: the same sixteen pipelines (test
//   picture, BGR conversion, a leaky queue, a sink) each run by gst-launch-1.0;
//   the CPU and memory of those sixteen processes.
// - BM_StationWall4x4: the station's window with the sixteen cameras shown;
//   the CPU and memory of the process, the frames each cell painted against
//   the frames its source sent (30 a second), and the ratios against the
//   baseline of the same run (goals: CPU at most 1.2x, every camera at least
//   95 % of its frames).
//
// Both measure 20 s after a 3 s start. Memory is the resident set.
#include "BenchCameraFolder.h"
#include "MonitorWindow.h"

#include <Quorvel.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kCameras = 16;
constexpr int kFps = 30;
constexpr int kWarmMs = 3000;
constexpr int kMeasureMs = 20000;

struct Baseline {
    double cpuCores = 0;  // CPU seconds per second
    double rssMb = 0;
};
Baseline g_baseline;

// utime + stime of a process, in seconds (/proc/<pid>/stat).
double processCpu(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = f.readAll();
    // Fields after the command's closing bracket: state is field 3,
    // utime 14, stime 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

double residentMb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

void BM_GstLaunchSixteen(benchmark::State &state)
{
    const QString pipeline = QStringLiteral(
        "videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=480,framerate=%1/1 ! "
        "videoconvert ! video/x-raw,format=BGR ! queue max-size-buffers=2 leaky=downstream ! "
        "fakesink sync=false").arg(kFps);
    for (auto _ : state) {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < kCameras; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->setStandardOutputFile(QProcess::nullDevice());
            p->start(QStringLiteral("gst-launch-1.0"), QProcess::splitCommand(pipeline));
            if (!p->waitForStarted(5000)) {
                state.SkipWithError("gst-launch-1.0 did not start");
                return;
            }
            runs.push_back(std::move(p));
        }
        pump(kWarmMs);
        double cpu0 = 0;
        for (auto &p : runs)
            cpu0 += processCpu(p->processId());
        QElapsedTimer wall;
        wall.start();
        pump(kMeasureMs);
        double cpu1 = 0;
        double rss = 0;
        for (auto &p : runs) {
            cpu1 += processCpu(p->processId());
            rss += residentMb(p->processId());
        }
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        for (auto &p : runs) {
            p->terminate();
            p->waitForFinished(5000);
        }
        g_baseline = {(cpu1 - cpu0) / seconds, rss};
    }
    state.counters["cpu_cores"] = g_baseline.cpuCores;
    state.counters["rss_MB"] = g_baseline.rssMb;
}

// Counts the paints of each camera's picture (the library's child of the
// cell's host widget): a frame shown is a paint.
class PaintCounter : public QObject {
public:
    std::map<QObject *, int> paints;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            auto it = paints.find(o);
            if (it != paints.end())
                ++it->second;
        }
        return false;
    }
};

void BM_StationWall4x4(benchmark::State &state)
{
    QTemporaryDir dir;
    qputenv("XDG_DOCUMENTS_DIR", dir.path().toUtf8());
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8());
    vqbench::writeCameraFolder(dir.path(), QStringList(kCameras, QStringLiteral("testsrc")),
                               "CameraRows=4\nCameraCols=4\nstart_powon=False\n");
    station::StationConfig config;
    config.autostartFolder = dir.path() + QStringLiteral("/config/autostart");
    config.program = QStringLiteral("/usr/bin/quorvel-monitor");
    double minShown = 0;
    double cpuCores = 0;
    double rssMb = 0;
    for (auto _ : state) {
        auto window = std::make_unique<station::MonitorWindow>(config);
        window->resize(1280, 960);
        window->show();
        pump(kWarmMs);
        PaintCounter counter;
        int pictures = 0;
        for (station::CameraCell *cell : window->cells())
            for (QWidget *w : cell->host()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                if (!qobject_cast<QLabel *>(w)) {
                    counter.paints[w] = 0;
                    w->installEventFilter(&counter);
                    ++pictures;
                }
        if (pictures != kCameras) {
            state.SkipWithError("not every cell shows its camera");
            return;
        }
        const double cpu0 = processCpu(getpid());
        QElapsedTimer wall;
        wall.start();
        pump(kMeasureMs);
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        cpuCores = (processCpu(getpid()) - cpu0) / seconds;
        rssMb = residentMb(getpid());
        state.SetIterationTime(seconds);
        const double sent = seconds * kFps;
        minShown = 1e9;
        for (auto &[w, n] : counter.paints) {
            w->removeEventFilter(&counter);
            minShown = std::min(minShown, 100.0 * n / sent);
        }
        window.reset();
    }
    state.counters["cpu_cores"] = cpuCores;
    state.counters["rss_MB"] = rssMb;
    state.counters["min_frames_shown_pct"] = minShown;
    if (g_baseline.cpuCores > 0) {
        state.counters["cpu_vs_gst_launch"] = cpuCores / g_baseline.cpuCores;
        state.counters["rss_vs_gst_launch"] = rssMb / g_baseline.rssMb;
    }
}

} // namespace

BENCHMARK(BM_GstLaunchSixteen)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StationWall4x4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
