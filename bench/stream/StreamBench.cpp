// CPU of one RTSP camera (H.264, 640x480 at 25 frames per second, name and
// time drawn, motion detection on) against gst-launch-1.0 receiving and
// decoding the same stream (rtspsrc over TCP ! decodebin ! fakesink). The
// RTSP server runs in a child process, so its encoder is in neither figure.
// All are measured for the same seconds of the same run; "ratio" is the
// camera's CPU over gst-launch's. A second gst-launch also converts the
// pictures to BGR, as the camera's frame path must: "ratio_vs_bgr" shows
// what the overlays, the motion check and the library add beyond that.
#include "BenchCameraFolder.h"
#include "BenchCameraLibrary.h"
#include "CDataClass.h"
#include "CameraLibrary.h"
#include "LibReporter.h"
#include "StreamTestServers.h"
#include "UsbCamera.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvel;

namespace {

constexpr int kMeasureMs = 10000;
constexpr int kWarmUpMs = 2000;
int g_port = 0;

double selfCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system time of a child from /proc, in seconds.
double childCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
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

QString streamUrl()
{
    return QStringLiteral("rtsp://127.0.0.1:%1/cam").arg(g_port);
}

void BM_RtspCameraAgainstGstLaunch(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString folder = vqbench::writeCameraFolder(dir.path(), {streamUrl()});
    {
        CDataClass stored;
        stored.load(0, folder);
        stored.m_ShowTime = 1;
        stored.m_TimeFormat = 1;
        stored.m_MoveCheck = true;
        stored.m_MoveInterval = 0;  // every frame
        stored.m_MoveRect = {0, 0, 640, 480};
        stored.save();
    }
    vqbench::BenchCameraLibrary library(folder);
    UsbCamera *cam = library.open();
    cam->Enable();

    const std::string location = "location=" + streamUrl().toStdString();
    auto launch = [&](bool toBgr) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (toBgr)
                ::execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "rtspsrc", location.c_str(), "protocols=tcp",
                         "latency=200", "!", "decodebin", "!", "videoconvert", "!", "video/x-raw,format=BGR", "!",
                         "fakesink", "sync=false", static_cast<char *>(nullptr));
            else
                ::execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "rtspsrc", location.c_str(), "protocols=tcp",
                         "latency=200", "!", "decodebin", "!", "fakesink", "sync=false", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    const pid_t decodeOnly = launch(false);
    const pid_t decodeToBgr = launch(true);
    pump(kWarmUpMs);
    const std::uint64_t frames0 = cam->Callback().m_FrameCount.load();
    double camera = 0, baseline = 0, bgr = 0;
    for (auto _ : state) {
        const double self0 = selfCpuSeconds();
        const double decode0 = childCpuSeconds(decodeOnly);
        const double bgr0 = childCpuSeconds(decodeToBgr);
        QElapsedTimer wall;
        wall.start();
        pump(kMeasureMs);
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        camera = (selfCpuSeconds() - self0) / seconds;
        baseline = (childCpuSeconds(decodeOnly) - decode0) / seconds;
        bgr = (childCpuSeconds(decodeToBgr) - bgr0) / seconds;
    }
    const double fps = double(cam->Callback().m_FrameCount.load() - frames0) / (kMeasureMs / 1000.0);
    for (const pid_t pid : {decodeOnly, decodeToBgr}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (baseline <= 0 || bgr <= 0)
        state.SkipWithError("gst-launch-1.0 did not decode the stream");
    state.counters["camera_cpu_core"] = camera;
    state.counters["gst_launch_cpu_core"] = baseline;
    state.counters["gst_launch_bgr_cpu_core"] = bgr;
    state.counters["ratio"] = baseline > 0 ? camera / baseline : 0;
    state.counters["ratio_vs_bgr"] = bgr > 0 ? camera / bgr : 0;
    state.counters["camera_fps"] = fps;
    library.lib.release();
}

} // namespace

BENCHMARK(BM_RtspCameraAgainstGstLaunch)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    // The server runs in a child started before anything of GStreamer or
    // Qt exists in this process.
    g_port = vq::test::freePort();
    const pid_t server = ::fork();
    if (server == 0) {
        enginetest::RtspTestServer rtsp({}, {}, 18 /* moving ball */, g_port);
        for (;;)
            ::pause();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts for the text overlays
    QThread::msleep(500);  // the server listens
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    return 0;
}
