// Engine benchmarks, each against a baseline measured in the same run:
// - the frame path per frame (writable buffer, mapping, callback with no
//   snapshot) against one memcpy of the frame;
// - the frame path with a snapshot requested on every frame against the
//   same frame path without requests;
// - JPEG writing through the snapshot writer against libjpeg-turbo's own
//   API (compress + write);
// - the time from Capture to the event record, in frames, on a live camera.
#include "BenchCameraLibrary.h"
#include "BenchCameraFolder.h"
#include "CDataClass.h"
#include "CSampleGrabberCB.h"
#include "CameraLibrary.h"
#include "FramePool.h"
#include "FrameProbe.h"
#include "GstPtr.h"
#include "LibReporter.h"
#include "QuorvelEvents.h"
#include "SnapshotWorker.h"
#include "SnapshotWriter.h"
#include "UsbCamera.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cstring>
#include <vector>

using namespace quorvel;

namespace {

// Fills the size, row stride and plane offset of packed three-byte BGR at w x h, so the pool's
// buffers and runFrameHook's view of them share one layout.
GstVideoInfo bgrInfo(int w, int h)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGR, guint(w), guint(h));
    return info;
}

// Each iteration takes one pooled buffer through runFrameHook with a default-constructed callback
// and releases it at once, so the pool can hand the same memory out again on the next iteration.
void BM_FramePath(benchmark::State &state)
{
    // FramePool creates GStreamer caps and a pool in its constructor, so this comes first.
    ensureGStreamer();
    const GstVideoInfo info = bgrInfo(int(state.range(0)), int(state.range(1)));
    FramePool pool(info);
    CSampleGrabberCB cb;
    for (auto _ : state) {
        // The loop owns the buffer that runFrameHook returns and unrefs it below, and
        // DoNotOptimize keeps the call from being dropped.
        GstBuffer *buffer = runFrameHook(pool.acquire(), info, cb);
        benchmark::DoNotOptimize(buffer);
        gst_buffer_unref(buffer);
    }
    // Frame bytes times iterations, so the rate reads directly against BM_FrameMemcpy at the same
    // size; for example, 640 x 480 BGR is 921600 bytes a frame.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(GST_VIDEO_INFO_SIZE(&info)));
}

// The frame path with the settings of a camera (no overlays, no motion),
// without and with a snapshot requested on every frame. The snapshot
// worker writes what it can; a frame that finds its queue full drops the
// snapshot instead of waiting.
QString benchFolder();

// Shared body of the two settings benchmarks: one callback gets a snapshot worker and the
// published settings of a record whose image folder is benchFolder, and only the flag decides
// whether a snapshot is requested.
void framePathWithSettings(benchmark::State &state, bool snapshotEveryFrame)
{
    ensureGStreamer();
    const GstVideoInfo info = bgrInfo(int(state.range(0)), int(state.range(1)));
    FramePool pool(info);
    RecordingLibReporter quiet;
    // The scoped reporter lives for the whole function, past FinishSnapshots, so it also covers
    // what the worker does after the loop.
    ScopedLibReporter scoped(&quiet);
    CDataClass record;
    record.m_ImgDir_root = benchFolder();
    record.m_FixedFileName = true;
    record.m_FixedFileNameText = QStringLiteral("every-frame");
    CSampleGrabberCB cb;
    cb.m_pWorker = std::make_unique<SnapshotWorker>("bench-snapshot");
    // The worker is attached before the settings are published, so the first timed frame already
    // finds both.
    cb.PublishSettings(record);
    for (auto _ : state) {
        if (snapshotEveryFrame)
            cb.RequestSnapshot(CSampleGrabberCB::kSnapshotCapture);
        GstBuffer *buffer = runFrameHook(pool.acquire(), info, cb);
        benchmark::DoNotOptimize(buffer);
        gst_buffer_unref(buffer);
    }
    // Called after the loop, so the written counter below includes the snapshots the worker
    // finished. It can be lower than the iteration count because frames that found the queue full
    // dropped theirs.
    cb.FinishSnapshots();
    state.counters["written"] = double(cb.LastSavedSnapshot().count);
}

void BM_FramePathWithSettings(benchmark::State &state)
{
    framePathWithSettings(state, false);
}

void BM_FramePathSnapshotEveryFrame(benchmark::State &state)
{
    framePathWithSettings(state, true);
}

void BM_FrameMemcpy(benchmark::State &state)
{
    // Rows are rounded up to a multiple of four bytes, as in bgrInfo. For example, 640 * 3 = 1920
    // is already a multiple of four, giving 1920 * 480 = 921600 bytes, and 1920 * 3 = 5760 gives
    // 6220800.
    const std::size_t size = std::size_t((state.range(0) * 3 + 3) & ~3) * std::size_t(state.range(1));
    std::vector<std::uint8_t> a(size, 1), b(size);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), size);
        benchmark::DoNotOptimize(b.data());
        // Makes the copied bytes count as observed, so the compiler can neither drop repeated
        // copies nor merge them.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

// A frame with some structure, so the encoder does real work.
std::vector<std::uint8_t> testPicture(int w, int h, int stride)
{
    // Padding bytes past w * 3 in each row stay zero.
    std::vector<std::uint8_t> bytes(std::size_t(stride) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t *p = bytes.data() + std::size_t(y) * std::size_t(stride) + std::size_t(x) * 3;
            // Blue rises with x and green rises with y. Red alternates between 220 and 30 in 16 x
            // 16 squares, which gives the encoder edges as well as gradients.
            p[0] = std::uint8_t(x * 255 / w);
            p[1] = std::uint8_t(y * 255 / h);
            p[2] = std::uint8_t(((x / 16) ^ (y / 16)) & 1 ? 220 : 30);
        }
    return bytes;
}

QString benchFolder()
{
    // The directory is static, so it is made once per run and removed at exit. /dev/shm is used
    // where it exists, so file writes land in memory and disk speed stays out of the JPEG timings.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/quorvel-bench-XXXXXX")
                                                                        : QDir::tempPath() + QStringLiteral("/quorvel-bench-XXXXXX"));
    return dir.path();
}

void BM_JpegSnapshotWriter(benchmark::State &state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), stride = (w * 3 + 3) & ~3;
    auto bytes = testPicture(w, h, stride);
    VideoFrame frame{bytes.data(), w, h, stride, false};
    SnapshotWriter writer;
    const QString path = benchFolder() + QStringLiteral("/writer.jpg");
    // Every iteration encodes at quality 90 and overwrites the same file.
    for (auto _ : state)
        benchmark::DoNotOptimize(writer.writeJpeg(frame, path, 90));
}

void BM_JpegTurboApi(benchmark::State &state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), stride = (w * 3 + 3) & ~3;
    auto bytes = testPicture(w, h, stride);
    // One compressor handle serves all iterations and is destroyed after the loop.
    tjhandle tj = tjInitCompress();
    const QByteArray path = (benchFolder() + QStringLiteral("/turbo.jpg")).toLocal8Bit();
    for (auto _ : state) {
        unsigned char *out = nullptr;
        unsigned long size = 0;
        // Because out is null and size is zero, tjCompress2 allocates the output itself (4:2:0,
        // quality 90, BGR input with the padded stride), and tjFree releases it each iteration.
        tjCompress2(tj, bytes.data(), w, stride, h, TJPF_BGR, &out, &size, TJSAMP_420, 90, 0);
        // The file write is inside the loop, so this side pays for compressing and writing, as
        // writeJpeg does.
        FILE *f = std::fopen(path.constData(), "wb");
        std::fwrite(out, 1, size, f);
        std::fclose(f);
        tjFree(out);
    }
    tjDestroy(tj);
}

// Counts event records as they arrive on the UI thread.
class RecordCounter : public QObject {
public:
    bool event(QEvent *e) override
    {
        // Only camera events are taken here. The frame count is read when the record arrives, or 0
        // with no camera set. Every other event goes to QObject.
        if (e->type() == QuorvelCameraEventType) {
            frameAtRecord = camera ? camera->Callback().m_FrameCount.load() : 0;
            ++records;
            return true;
        }
        return QObject::event(e);
    }
    UsbCamera *camera = nullptr;
    int records = 0;
    std::uint64_t frameAtRecord = 0;
};

// Measures how many frames pass between Capture and the camera's event reaching counter, on one
// testsrc camera whose events are sent to counter.
void BM_CaptureToRecordFrames(benchmark::State &state)
{
    QTemporaryDir dir(vqbench::scratchTemplate());
    const QString folder = vqbench::writeCameraFolder(dir.path(), {QStringLiteral("testsrc")});
    vqbench::BenchCameraLibrary library(folder);
    RecordCounter counter;
    counter.camera = library.open(0, &counter);
    auto &frames = counter.camera->Callback().m_FrameCount;
    // Pumps the event loop until the predicate holds, giving up after 5 s so a stalled camera
    // cannot hang the run.
    auto pump = [](auto pred) {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(200);
        }
    };
    // Waits until more than three frames have gone through, so the pipeline is running before the
    // first Capture.
    pump([&] { return frames.load() > 3; });
    double totalFrames = 0;
    for (auto _ : state) {
        const int before = counter.records;
        const std::uint64_t atCapture = frames.load();
        library.lib.Capture(0);
        pump([&] { return counter.records > before; });
        // For example, a capture at frame 120 whose record arrives at frame 123 adds 3.
        totalFrames += double(counter.frameAtRecord - atCapture);
    }
    // The mean frames per capture over the 30 iterations.
    state.counters["frames"] = benchmark::Counter(totalFrames / double(state.iterations()));
    library.lib.close(0);
}

} // namespace

// Each size pair is registered for the baseline and for each path it is compared against.
BENCHMARK(BM_FrameMemcpy)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_FramePath)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_FramePathWithSettings)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_FramePathSnapshotEveryFrame)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_JpegTurboApi)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegSnapshotWriter)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureToRecordFrames)->Iterations(30)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The application object must exist before any benchmark pumps events or receives camera
    // events.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
