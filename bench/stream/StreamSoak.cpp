// A long run of outages of one RTSP camera (too slow for the test run):
// the server in this process is stopped for `outage` seconds and started
// again, `outages` times; each time the camera must be lost and come back.
// Reports how threads, open descriptors and resident memory moved between
// the third outage and the last (all three should stay flat), and the
// outages that did not recover. Rows: 20 and 100 outages of 2 s, one of
// 2 min. Run with GOBJECT_DEBUG=instance-count to also see how many source
// parts (and server media) are still alive at the end.
#include "BenchCameraLibrary.h"
#include "BenchCameraFolder.h"
#include "CameraLibrary.h"
#include "LibReporter.h"
#include "StreamTestServers.h"
#include "UsbCamera.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <dirent.h>
#include <fstream>
#include <string>

using namespace quorvel;

namespace {

int entries(const char *folder)
{
    int n = 0;
    if (DIR *d = ::opendir(folder)) {
        while (const dirent *e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

bool pumpUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return done();
}

void BM_RtspOutages(benchmark::State &state)
{
    const int outages = int(state.range(0));
    const int outageMs = int(state.range(1)) * 1000;
    enginetest::RtspTestServer server;
    QTemporaryDir dir;
    const QString folder =
        vqbench::writeCameraFolder(dir.path(), {server.url()}, "SignalTimeout=1\nReconnectSteps=1,2\n");
    vqbench::BenchCameraLibrary library(folder);
    UsbCamera *cam = library.open();
    cam->Enable();
    int failed = 0, threads0 = 0, fds0 = 0;
    long rss0 = 0;
    auto outage = [&] {
        server.stop();
        pumpUntil([&] { return cam->IsSignalLost(); }, 5000);
        pumpUntil([] { return false; }, outageMs);
        server.start();
        const std::uint64_t frames = cam->Callback().m_FrameCount.load();
        failed += pumpUntil([&] { return !cam->IsSignalLost() && cam->Callback().m_FrameCount.load() > frames + 10; },
                            20000) ? 0 : 1;
    };
    for (auto _ : state) {
        for (int i = 0; i < outages + 3; ++i) {
            if (i == 3) {
                threads0 = entries("/proc/self/task");
                fds0 = entries("/proc/self/fd");
                rss0 = residentKb();
            }
            outage();
        }
    }
    state.counters["outages"] = outages;
    state.counters["not_recovered"] = failed;
    state.counters["threads_growth"] = entries("/proc/self/task") - threads0;
    state.counters["fds_growth"] = entries("/proc/self/fd") - fds0;
    state.counters["rss_growth_kb"] = double(residentKb() - rss0);
    // Source parts still alive (needs GOBJECT_DEBUG=instance-count, else 0):
    // one for the running camera and the server's own.
    for (const char *type : {"GstURIDecodeBin", "GstRTSPSrc", "GstRTSPMedia"})
        if (const GType t = g_type_from_name(type))
            state.counters[std::string("live_") + type] = g_type_get_instance_count(t);
    library.lib.release();
}

} // namespace

BENCHMARK(BM_RtspOutages)->Args({20, 2})->Args({100, 2})->Args({1, 120})->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
