// Overlay and motion benchmarks, each against a baseline measured in the
// same run:
// - the whole frame path (mapping, name and time overlays with the time
//   shown, a motion check over the full frame with its copy into the
//   previous frame) against one memcpy of the frame;
// - the motion compare against OpenCV's equivalent (absdiff, threshold per
//   channel, the channels combined, countNonZero) on the same frames and
//   region, and against the scalar reference;
// - live "testsrc" cameras at 640 x 480 @ 30 for 10 s: CPU seconds per
//   camera-second with overlays and motion on, and with the hooks off.
#include "BenchCameraLibrary.h"
#include "BenchCameraFolder.h"
#include "CDataClass.h"
#include "COverlayController.h"
#include "CSampleGrabberCB.h"
#include "CameraLibrary.h"
#include "FramePool.h"
#include "FrameProbe.h"
#include "GstPtr.h"
#include "LibReporter.h"
#include "MotionCompare.h"
#include "MotionDetector.h"
#include "UsbCamera.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <cstring>
#include <random>
#include <vector>

using namespace quorvel;

namespace {

// Same layout as the frame path, a three-byte BGR stride rounded to four.
GstVideoInfo bgrInfo(int w, int h)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGR, guint(w), guint(h));
    return info;
}

// Two frames that differ in a quarter of their pixels, by small and large
// amounts (so neither compare can skip ahead).
struct FramePair {
    // The fixed seed gives every compare function identical bytes in every run. For each byte,
    // three draws in four make b equal a plus a value from -12 to 12, clamped to 0..255, and the
    // fourth draw is a fresh random byte. The padding bytes are filled too.
    FramePair(int w, int h) : width(w), height(h), stride((w * 3 + 3) & ~3)
    {
        a.resize(std::size_t(stride) * std::size_t(h));
        b.resize(a.size());
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> byte(0, 255), coin(0, 3), small(-12, 12);
        for (std::size_t i = 0; i < a.size(); ++i) {
            a[i] = std::uint8_t(byte(rng));
            b[i] = coin(rng) ? std::uint8_t(std::clamp(a[i] + small(rng), 0, 255)) : std::uint8_t(byte(rng));
        }
    }
    // Wraps a without copying, and b is passed separately as the previous frame's raw bytes.
    VideoFrame frameA() { return VideoFrame{a.data(), width, height, stride, false}; }
    int width, height, stride;
    std::vector<std::uint8_t> a, b;
};

void BM_FrameMemcpy(benchmark::State &state)
{
    const GstVideoInfo info = bgrInfo(int(state.range(0)), int(state.range(1)));
    // The size includes any row padding, so the copy moves exactly the bytes of one pooled frame.
    const std::size_t size = GST_VIDEO_INFO_SIZE(&info);
    std::vector<std::uint8_t> a(size, 1), b(size);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), size);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

void BM_FramePathOverlaysAndMotion(benchmark::State &state)
{
    ensureGStreamer();
    const int w = int(state.range(0)), h = int(state.range(1));
    const GstVideoInfo info = bgrInfo(w, h);
    FramePool pool(info);
    // Acquires a buffer, fills it with 0x30 through a write mapping and unmaps it.
    auto frame = [&] {
        GstBuffer *buffer = pool.acquire();
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        std::memset(map.data, 0x30, map.size);
        gst_buffer_unmap(buffer, &map);
        return buffer;
    };
    // The pool's buffers, filled once; each frame then takes one of them,
    // as the grabber's output does.
    {
        // All four buffers are held at once, which forces the pool to create four distinct buffers
        // instead of handing the same one back.
        GstBuffer *fill[4];
        for (GstBuffer *&b : fill)
            b = frame();
        for (GstBuffer *b : fill)
            gst_buffer_unref(b);
    }
    CDataClass record;
    record.m_CameraName = QStringLiteral("大门 0#");
    record.m_ShowTime = 1;
    record.m_TimeFormat = 1;
    record.m_MoveCheck = true;
    record.m_MoveInterval = 0;  // a check on every frame
    // A full-frame region lets the check after the loop demand an area of exactly w * h.
    record.m_MoveRect = {0, 0, w, h};
    std::mutex cameraLock;
    CSampleGrabberCB cb;
    // The mutex is declared before cb, so it is destroyed after cb and outlives every use through
    // the pointer.
    cb.m_pCameraLock = &cameraLock;
    auto name = std::make_unique<COverlayController>(record, COverlayController::Role::Name);
    auto time = std::make_unique<COverlayController>(record, COverlayController::Role::Time);
    name->SetNamePixelFormat(6);
    time->SetTimePixelFormat(6);
    name->ArmName();
    name->PrepareName();
    time->ArmTimeFonts();
    time->ArmTime();
    cb.m_pNameOverlay = std::move(name);
    cb.m_pTimeOverlay = std::move(time);
    // The detector is built on cb and attached by raw pointer, so it must stay alive while frames
    // go through cb. That holds for every frame this function runs.
    MotionDetector motion(cb);
    cb.m_pMotionCheck = &motion;
    cb.PublishSettings(record);
    // The first checked frame only keeps the frame; the time mask is
    // rendered once a second.
    for (int i = 0; i < 2; ++i)
        gst_buffer_unref(runFrameHook(pool.acquire(), info, cb));
    for (auto _ : state) {
        GstBuffer *buffer = runFrameHook(pool.acquire(), info, cb);
        benchmark::DoNotOptimize(buffer);
        gst_buffer_unref(buffer);
    }
    // For 640 x 480 the area must be 307200. Otherwise the timing measured a path without the full
    // check, and the run is marked as an error.
    if (!motion.lastResult().compared || motion.lastResult().area != std::int64_t(w) * h)
        state.SkipWithError("the motion check did not run over the frame");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(GST_VIDEO_INFO_SIZE(&info)));
}

void BM_MotionCompare(benchmark::State &state)
{
    FramePair f(int(state.range(0)), int(state.range(1)));
    const VideoFrame frame = f.frameA();
    const MotionRegion region{0, 0, f.width, f.height};
    std::int64_t n = 0;
    for (auto _ : state) {
        // A threshold of 8 matches the OpenCV threshold below, so all the compares count the same
        // pixels.
        n = countChangedPixels(frame, f.b.data(), region, 8);
        benchmark::DoNotOptimize(n);
    }
    // Because every variant reports its count on the same frames, the results can be checked
    // against each other.
    state.counters["changed"] = double(n);
}

// range(2): the instruction set (0 SSE2, 1 AVX2, 2 AVX-512BW).
void BM_MotionCompareIsa(benchmark::State &state)
{
    // range(2) is turned into the enum, and an unsupported set skips the case instead of running
    // instructions the processor lacks.
    const auto isa = MotionIsa(state.range(2));
    if (!motionIsaAvailable(isa)) {
        state.SkipWithError("not available on this processor");
        return;
    }
    FramePair f(int(state.range(0)), int(state.range(1)));
    const VideoFrame frame = f.frameA();
    const MotionRegion region{0, 0, f.width, f.height};
    std::int64_t n = 0;
    for (auto _ : state) {
        n = countChangedPixelsWith(isa, frame, f.b.data(), region, 8);
        benchmark::DoNotOptimize(n);
    }
    state.counters["changed"] = double(n);
}

void BM_MotionCompareScalar(benchmark::State &state)
{
    FramePair f(int(state.range(0)), int(state.range(1)));
    const VideoFrame frame = f.frameA();
    const MotionRegion region{0, 0, f.width, f.height};
    std::int64_t n = 0;
    for (auto _ : state) {
        n = countChangedPixelsScalar(frame, f.b.data(), region, 8);
        benchmark::DoNotOptimize(n);
    }
    state.counters["changed"] = double(n);
}

void BM_MotionCompareOpenCV(benchmark::State &state)
{
    FramePair f(int(state.range(0)), int(state.range(1)));
    // The Mats wrap the vectors' memory with the padded stride as their step, and nothing is
    // copied.
    const cv::Mat a(f.height, f.width, CV_8UC3, f.a.data(), std::size_t(f.stride));
    const cv::Mat b(f.height, f.width, CV_8UC3, f.b.data(), std::size_t(f.stride));
    const cv::Rect roi(0, 0, f.width, f.height);
    cv::Mat diff, over, combined;
    // The outputs live outside the loop, so after the first iteration OpenCV reuses their memory.
    std::vector<cv::Mat> channels(3);
    int n = 0;
    for (auto _ : state) {
        cv::absdiff(a(roi), b(roi), diff);
        // THRESH_BINARY gives 255 where a channel's difference exceeds 8. OR-ing the three
        // channels then marks a pixel when any one channel changed by more than 8.
        cv::threshold(diff, over, 8, 255, cv::THRESH_BINARY);  // > 8 per channel
        cv::split(over, channels);
        cv::bitwise_or(channels[0], channels[1], combined);
        cv::bitwise_or(combined, channels[2], combined);
        n = cv::countNonZero(combined);
        benchmark::DoNotOptimize(n);
    }
    state.counters["changed"] = double(n);
}

double processCpuSeconds()
{
    // User plus system time of the whole process, summed over all its threads.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// range(0): cameras; range(1): 1 with overlays and motion, 0 with the
// hooks off.
void BM_LiveCamerasCpu(benchmark::State &state)
{
    const int cameras = int(state.range(0));
    const bool hooks = state.range(1) != 0;
    QTemporaryDir dir(vqbench::scratchTemplate());
    const QString folder = vqbench::writeCameraFolder(dir.path(), QStringList(cameras, QStringLiteral("testsrc")));
    {
        // The stored record of each camera is edited and saved before the library opens the
        // folder, so each camera starts with the time overlay and a 640 x 480 motion region,
        // matching the testsrc frame size.
        for (int i = 0; i < cameras; ++i) {
            CDataClass stored;
            stored.load(i, folder);
            stored.m_ShowTime = 1;
            stored.m_TimeFormat = 1;
            stored.m_MoveCheck = true;
            stored.m_MoveRect = {0, 0, 640, 480};
            stored.m_NoCapImage_move = true;
            stored.m_MovePlaySound = false;
            stored.save();
        }
    }
    vqbench::BenchCameraLibrary library(folder);
    for (int i = 0; i < cameras; ++i) {
        UsbCamera *camera = library.open(i);
        // With the hooks off, the motion check and both overlays are removed from each callback
        // after opening, leaving the rest of the pipeline as it was.
        if (!hooks) {
            CSampleGrabberCB &cb = camera->Callback();
            cb.m_pMotionCheck = nullptr;
            cb.m_pNameOverlay.reset();
            cb.m_pTimeOverlay.reset();
        }
    }
    // Sleeping 20 ms between rounds keeps the main thread's own polling small next to the
    // pipelines' cost.
    auto pump = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
        }
    };
    pump(1000);  // pipelines up
    double cpuPerCameraSecond = 0;
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        pump(10000);
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const double cpu = processCpuSeconds() - cpu0;
        // UseManualTime makes the measured wall seconds the iteration time.
        state.SetIterationTime(seconds);
        // For example, 4 cameras over 10 s using 6 CPU seconds give 6 / 40 = 0.15.
        cpuPerCameraSecond = cpu / (seconds * cameras);
    }
    state.counters["cpu_per_camera_s"] = cpuPerCameraSecond;
    std::uint64_t frames = 0;
    for (int i = 0; i < cameras; ++i)
        frames += library.lib.camera(i)->Callback().m_FrameCount.load();
    state.counters["frames"] = double(frames);
    library.lib.release();
}

} // namespace

BENCHMARK(BM_FrameMemcpy)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_FramePathOverlaysAndMotion)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_MotionCompare)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_MotionCompareIsa)->Args({640, 480, 0})->Args({640, 480, 1})->Args({640, 480, 2})
    ->Args({1920, 1080, 0})->Args({1920, 1080, 1})->Args({1920, 1080, 2});
BENCHMARK(BM_MotionCompareScalar)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_MotionCompareOpenCV)->Args({640, 480})->Args({1920, 1080});
// Each case runs once for about 11 s: one or four cameras, with the hooks off or on.
BENCHMARK(BM_LiveCamerasCpu)
    ->Args({1, 0})->Args({1, 1})->Args({4, 0})->Args({4, 1})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    // Offscreen is only a default, and a platform set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts for the text overlays
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
