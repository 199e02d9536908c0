// The recorder's cost, in one run:
//  - BM_RecordingCpu: CPU (share of one core) of the process while one
//    "testsrc" camera (640x480 at 30, overlays on) records WMV1 640x480 at
//    30 by hand, against gst-launch-1.0 running the same source, the same
//    encoder and settings and the same muxer into a file (its own CPU, read
//    from /proc). Counters: cpu_camera_recording, cpu_camera_preview (the
//    same camera not recording), cpu_gst_launch, ratio (recording camera /
//    gst-launch; goal at most 1.1) and recorder_share ((recording -
//    preview) / gst-launch: what recording adds to a running camera); the
//    same against gst-launch-1.0 fed BGR frames, as the camera's are
//    (cpu_gst_launch_bgr, ratio_bgr).
//  - BM_PreRollMemory: bytes of encoded video the 5 s pre-roll holds at the
//    default bit rate (goal at most 2 MB per camera).
#include "BenchCameraLibrary.h"
#include "BenchCameraFolder.h"
#include "CDataClass.h"
#include "CameraLibrary.h"
#include "LibReporter.h"
#include "RecordingFormat.h"
#include "UnattendedActions.h"
#include "UsbCamera.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

using namespace quorvel;

namespace {

constexpr int kMeasureMs = 8000;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, in seconds (-1 when gone).
double childCpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;  // fields 14 and 15 of stat
}

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

// Process CPU share over kMeasureMs of pumping the event loop.
double measureSelf()
{
    const double cpu0 = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    pump(kMeasureMs);
    return (processCpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
}

// The user folder of one test-picture camera with its overlays on;
// recording with the defaults (WMV, 640 x 480, 30, 2227) without sound.
QString cameraWithOverlays(const QString &root)
{
    const QString folder = vqbench::writeCameraFolder(root, {QStringLiteral("testsrc")});
    CDataClass stored;
    stored.load(0, folder);
    stored.m_ShowTime = 1;
    stored.m_TimeFormat = 1;
    stored.m_WMVAudio = false;  // picture alone, as the gst-launch-1.0 baseline
    stored.save();
    return folder;
}

struct Camera {
    QTemporaryDir dir{vqbench::scratchTemplate()};
    vqbench::BenchCameraLibrary library{cameraWithOverlays(dir.path())};
    UsbCamera *cam = library.open();
};

void BM_RecordingCpu(benchmark::State &state)
{
    Camera c;
    if (!c.cam) {
        state.SkipWithError("no camera");
        return;
    }
    double preview = 0, recording = 0, gst = 0, gstBgr = 0;
    for (auto _ : state) {
        pump(1500);
        preview = measureSelf();
        c.cam->Actions().startRecording();
        pump(1500);
        if (c.cam->Actions().recorder().framesInFile() == 0) {
            state.SkipWithError("recording did not start");
            return;
        }
        recording = measureSelf();
        c.cam->Actions().stopRecording();
        pump(500);

        // The same source, encoder, settings and muxer in gst-launch-1.0:
        // from the source's own format, and from BGR as the camera's frames are.
        const RecordingFormat f = RecordingFormat::recommended(c.cam->Data());
        auto runGst = [&](const QString &sourceFormat) -> double {
            QTemporaryDir out;
            QProcess p;
            p.start(QStringLiteral("gst-launch-1.0"),
                    {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("is-live=true"),
                     QStringLiteral("pattern=ball"), QStringLiteral("!"),
                     QStringLiteral("video/x-raw,width=640,height=480,framerate=30/1") + sourceFormat,
                     QStringLiteral("!"), QStringLiteral("videoconvert"), QStringLiteral("!"),
                     QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1")
                         .arg(f.width).arg(f.height).arg(f.fps),
                     QStringLiteral("!"), f.encoderFactory, QStringLiteral("bitrate=%1").arg(f.bitRate),
                     QStringLiteral("gop-size=%1").arg(f.fps), QStringLiteral("!"), f.muxerFactory,
                     QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("sync=false"),
                     QStringLiteral("location=") + out.filePath(QStringLiteral("baseline.wmv"))});
            if (!p.waitForStarted())
                return -1;
            pump(1500);
            const double cpu0 = childCpuSeconds(p.processId());
            QElapsedTimer wall;
            wall.start();
            pump(kMeasureMs);
            const double cpu1 = childCpuSeconds(p.processId());
            p.kill();
            p.waitForFinished();
            return cpu0 < 0 || cpu1 < 0 ? -1 : (cpu1 - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
        };
        QElapsedTimer total;
        total.start();
        gst = runGst(QString());
        gstBgr = runGst(QStringLiteral(",format=BGR"));
        if (gst <= 0 || gstBgr <= 0) {
            state.SkipWithError("gst-launch-1.0 did not run");
            return;
        }
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
    }
    state.counters["cpu_camera_preview"] = preview;
    state.counters["cpu_camera_recording"] = recording;
    state.counters["cpu_gst_launch"] = gst;
    state.counters["cpu_gst_launch_bgr"] = gstBgr;
    state.counters["ratio_bgr"] = gstBgr > 0 ? recording / gstBgr : 0;
    state.counters["ratio"] = gst > 0 ? recording / gst : 0;
    state.counters["recorder_share"] = gst > 0 ? (recording - preview) / gst : 0;
}

void BM_PreRollMemory(benchmark::State &state)
{
    Camera c;
    if (!c.cam) {
        state.SkipWithError("no camera");
        return;
    }
    c.cam->ChangeSettings([](CDataClass &d) {
        d.m_MoveCheck = true;
        d.m_CapVideo_move = true;
        d.m_MoveRect = {0, 0, 10, 10};  // armed; nothing moves there
    });
    std::size_t bytes = 0;
    double span = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && c.cam->Actions().recorder().preRollSpan() < std::chrono::milliseconds(4900))
            pump(100);
        pump(3000);  // full groups come and go: take the largest seen
        for (int i = 0; i < 30; ++i) {
            pump(100);
            bytes = std::max(bytes, c.cam->Actions().recorder().preRollBytes());
        }
        span = double(c.cam->Actions().recorder().preRollSpan().count()) / 1000.0;
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    state.counters["preroll_MB"] = double(bytes) / double(1 << 20);
    state.counters["preroll_s"] = span;
}

} // namespace

BENCHMARK(BM_RecordingCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PreRollMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts for the text overlays
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
