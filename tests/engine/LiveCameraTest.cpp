// Live cameras through the library state: the test picture, the screen
// (under Xvfb), stream cameras, disable and enable, snapshots, folders.
#include "CDataClass.h"
#include "CameraLibrary.h"
#include "DeviceEnum.h"
#include "GstPtr.h"
#include "EngineTestSupport.h"
#include "LibReporter.h"
#include "UsbCamera.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFileInfo>
#include <QSet>

#include <gst/video/video.h>

#include <atomic>
#include <functional>
#include <mutex>

using namespace quorvel;
using enginetest::RecordingOwner;
using enginetest::UserFolder;
using enginetest::waitUntil;

namespace {

// Counts the frames that reach the display branch.
class CountingDisplay : public CameraDisplay {
public:
    // The counter is owned by the fixture and incremented from the thread that presents frames,
    // hence atomic.
    explicit CountingDisplay(std::atomic<int> *count) : m_count(count) {}
    // Null samples are not counted.
    void presentSample(GstSample *sample) override
    {
        if (sample)
            m_count->fetch_add(1);
    }
    void clear() override {}

private:
    std::atomic<int> *m_count;
};

// Asks for frames of the size a test sets and keeps the size and format
// of the last frame that reached it.
class SizedDisplay : public CameraDisplay {
public:
    // Samples without caps, or with caps that are not video, are skipped. The rest update size,
    // format and count under the lock, because presentation runs on a thread other than the test.
    void presentSample(GstSample *sample) override
    {
        GstVideoInfo info;
        GstCaps *caps = sample ? gst_sample_get_caps(sample) : nullptr;
        if (!caps || !gst_video_info_from_caps(&info, caps))
            return;
        std::lock_guard guard(m_lock);
        m_last = QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
        m_lastFormat = GST_VIDEO_INFO_FORMAT(&info);
        ++m_frames;
    }
    void clear() override {}
    // Read without the lock, as an atomic, so the test can switch it while frames flow.
    bool wantsFrame() const override { return m_wants.load(); }
    void setWants(bool wants) { m_wants = wants; }
    int frames() const
    {
        std::lock_guard guard(m_lock);
        return m_frames;
    }
    // Returns the size set with want(). An empty QSize stands for the source's own size, as the
    // size test shows.
    QSize pictureSize() const override
    {
        std::lock_guard guard(m_lock);
        return m_wanted;
    }
    void want(QSize size)
    {
        std::lock_guard guard(m_lock);
        m_wanted = size;
    }
    // True once a frame of `size` in BGRx has arrived.
    bool received(QSize size) const
    {
        std::lock_guard guard(m_lock);
        return m_last == size && m_lastFormat == GST_VIDEO_FORMAT_BGRx;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_lock;
    QSize m_wanted;
    QSize m_last;
    GstVideoFormat m_lastFormat = GST_VIDEO_FORMAT_UNKNOWN;
    int m_frames = 0;
    // Starts true, so a new display receives frames right away.
    std::atomic<bool> m_wants{true};
};

constexpr std::uintptr_t kHostId = 0x4711;

class LiveCamera : public ::testing::Test {
protected:
    void SetUp() override { enginetest::ensureApp(); }

    // Each test makes its own user folder with the given sources. Init must report success as 1.
    void init(const QStringList &sources)
    {
        folder = std::make_unique<UserFolder>(sources);
        ASSERT_EQ(lib.Init(folder->environment()), 1);
    }
    // The library takes ownership of the display. The returned camera is null for an index it does
    // not open.
    UsbCamera *open(int index)
    {
        lib.open(&owner, &owner, kHostId, std::make_unique<CountingDisplay>(&displayed), index);
        return lib.camera(index);
    }
    bool waitFrames(UsbCamera *cam, std::uint64_t more)
    {
        // Counts from the current frame count. With 7 frames so far and more = 5, it waits until
        // 12.
        const std::uint64_t target = cam->Callback().m_FrameCount.load() + more;
        return waitUntil([&] { return cam->Callback().m_FrameCount.load() >= target; });
    }
    std::vector<CameraEventRecord> recordsOfType(int type) const
    {
        std::vector<CameraEventRecord> out;
        for (const auto &r : owner.records())
            if (r.type == type)
                out.push_back(r);
        return out;
    }

    // Declared before scoped, which points at it, and before lib. lib is destroyed first, so
    // cameras stop before owner and the counter go away.
    RecordingLibReporter messages;
    ScopedLibReporter scoped{&messages};
    std::unique_ptr<UserFolder> folder;
    RecordingOwner owner;
    std::atomic<int> displayed{0};
    CameraLibrary lib;
};

} // namespace

TEST_F(LiveCamera, TestPictureReachesTheHookAtItsSizeAndTheDisplay)
{
    init({QStringLiteral("testsrc")});
    // One source gives one camera.
    ASSERT_EQ(lib.option()->cameraCount, 1);
    UsbCamera *cam = open(0);
    ASSERT_NE(cam, nullptr);
    EXPECT_FALSE(cam->IsDisabled());
    ASSERT_TRUE(waitFrames(cam, 5));
    // testsrc delivers 640 x 480 to the frame callback.
    EXPECT_EQ(cam->Callback().m_Width.load(), 640);
    EXPECT_EQ(cam->Callback().m_Height.load(), 480);
    EXPECT_TRUE(waitUntil([&] { return displayed.load() > 0; }));
    EXPECT_TRUE(cam->IsRunning());
    // Camera index 0 gets the default name starting with "1#".
    EXPECT_EQ(cam->Data().m_CameraName, QStringLiteral("1#摄像头"));
    EXPECT_EQ(cam->Data().m_DeviceName, QStringLiteral("Test picture"));
    // Roots default to the user folder; the recommended compressor is the
    // list's first entry when none of the preferred ones exists.
    EXPECT_EQ(cam->ImgDirRoot(), folder->path());
    EXPECT_EQ(cam->Data().m_VideoCompressor, QStringLiteral("x264enc"));
    // A running source exposes its properties; a disabled one shows none.
    EXPECT_FALSE(cam->SourceProperties().isEmpty());
    // A working start reports nothing.
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(LiveCamera, DisplayGetsFramesAtItsSizeWhileTheFramePathKeepsTheSources)
{
    init({QStringLiteral("testsrc")});
    auto owned = std::make_unique<SizedDisplay>();
    SizedDisplay *display = owned.get();
    display->want(QSize(320, 240));
    lib.open(&owner, &owner, kHostId, std::move(owned), 0);
    UsbCamera *cam = lib.camera(0);
    ASSERT_NE(cam, nullptr);
    // Shrunk, grown, back to the source's size (an empty display), and a
    // new size after that: each reaches the display while the camera runs.
    for (const QSize size : {QSize(320, 240), QSize(201, 99), QSize(1000, 700), QSize(), QSize(160, 120)}) {
        display->want(size);
        // An empty display size means the source's 640 x 480.
        const QSize expected = size.isEmpty() ? QSize(640, 480) : size;
        // The output shows which size failed.
        EXPECT_TRUE(waitUntil([&] { return display->received(expected); }))
            << expected.width() << "x" << expected.height();
    }
    // Snapshots, motion and recording see the source's frames.
    ASSERT_TRUE(waitFrames(cam, 3));
    // Whatever the display asks for, the frame callback still gets the source's 640 x 480.
    EXPECT_EQ(cam->Callback().m_Width.load(), 640);
    EXPECT_EQ(cam->Callback().m_Height.load(), 480);
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(LiveCamera, ADisplayWithAFrameNotShownYetGetsNoneUntilItWantsOne)
{
    init({QStringLiteral("testsrc")});
    auto owned = std::make_unique<SizedDisplay>();
    SizedDisplay *display = owned.get();
    lib.open(&owner, &owner, kHostId, std::move(owned), 0);
    UsbCamera *cam = lib.camera(0);
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(waitUntil([&] { return display->frames() > 0; }));
    // From here the display declines frames.
    display->setWants(false);
    // At most the one frame the renderer had already taken still arrives;
    // the frame path goes on meanwhile.
    const int atTheStop = display->frames();
    // Ten frames at the callback prove the pipeline kept running while the display declined them.
    ASSERT_TRUE(waitFrames(cam, 10));
    // At most one frame arrives after the stop.
    EXPECT_LE(display->frames(), atTheStop + 1);
    display->setWants(true);
    const int before = display->frames();
    // More than two new frames show that delivery resumed.
    EXPECT_TRUE(waitUntil([&] { return display->frames() > before + 2; }));
}

class LiveCapture : public LiveCamera, public ::testing::WithParamInterface<int> {};

TEST_P(LiveCapture, CaptureWritesThePictureAndSendsType4WithoutNotification)
{
    init({QStringLiteral("testsrc")});
    UsbCamera *cam = open(0);
    ASSERT_TRUE(waitFrames(cam, 2));
    // The format is changed on the running camera before the capture.
    cam->ChangeSettings([&](quorvel::CDataClass &d) { d.m_GraphFormat = GetParam(); });
    lib.Capture(0);
    ASSERT_TRUE(waitUntil([&] { return !recordsOfType(4).empty(); }));
    const QString file = quorvelRecordText(recordsOfType(4).front().file);
    // The root defaults to the user folder, and camera 0 uses the "00/" subfolder.
    const QString expectedFolder = folder->path() + QStringLiteral("00/")
        + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("TimingCapture/");
    EXPECT_TRUE(file.startsWith(expectedFolder)) << file.toStdString();
    EXPECT_TRUE(file.endsWith(GetParam() == 0 ? QStringLiteral(".jpg") : QStringLiteral(".bmp")));
    EXPECT_TRUE(QFileInfo::exists(file));
    if (GetParam() == 1) {  // 640 x 480, 24-bit, no padding
        // 54 header bytes plus 640 * 480 * 3 pixel bytes.
        EXPECT_EQ(QFileInfo(file).size(), 54 + 640 * 480 * 3);
    }
    // Lets any pending notification arrive before checking that none was sent.
    QCoreApplication::processEvents();
    EXPECT_TRUE(owner.notes().empty());
}

// m_GraphFormat 0 writes JPEG, 1 a bitmap.
INSTANTIATE_TEST_SUITE_P(Formats, LiveCapture, ::testing::Values(0, 1),
                         [](const auto &info) { return std::string(info.param == 1 ? "Bitmap" : "Jpeg"); });

TEST_F(LiveCamera, DisableThenEnableSendsTwoRecordsInOrder)
{
    init({QStringLiteral("testsrc")});
    UsbCamera *cam = open(0);
    ASSERT_TRUE(waitFrames(cam, 2));
    // A disabled camera has no pipeline and no source properties.
    cam->Disable();
    EXPECT_TRUE(cam->IsDisabled());
    EXPECT_FALSE(cam->HasGraph());
    EXPECT_TRUE(cam->SourceProperties().isEmpty());
    cam->Enable();
    EXPECT_FALSE(cam->IsDisabled());
    ASSERT_TRUE(waitFrames(cam, 3));
    // One type-3 record for the disable and one for the enable, in that order.
    const auto records = recordsOfType(3);
    ASSERT_EQ(records.size(), 2u);
    // The disable record carries text 15 as both event and detail; the enable record carries text
    // 16.
    EXPECT_EQ(quorvelRecordText(records[0].event), lib.option()->getText(15));
    EXPECT_EQ(quorvelRecordText(records[0].detail), lib.option()->getText(15));
    EXPECT_EQ(quorvelRecordText(records[1].event), lib.option()->getText(16));
    EXPECT_FALSE(lib.option()->getText(15).isEmpty());
    // Neither record names a file.
    EXPECT_TRUE(quorvelRecordText(records[1].file).isEmpty());
}

TEST_F(LiveCamera, CaptureOnADisabledCameraIsSavedByTheFirstFrameAfterEnable)
{
    init({QStringLiteral("testsrc")});
    UsbCamera *cam = open(0);
    cam->Disable();
    // The request stays pending while the camera is disabled.
    lib.Capture(0);
    EXPECT_TRUE(cam->Callback().m_SnapshotRequested.load());
    cam->Enable();
    // The first frame after Enable takes the request and writes the picture.
    ASSERT_TRUE(waitUntil([&] { return !recordsOfType(4).empty(); }));
    EXPECT_TRUE(QFileInfo::exists(quorvelRecordText(recordsOfType(4).front().file)));
}

TEST_F(LiveCamera, OpenOutsideTheCameraListDoesNothing)
{
    init({QStringLiteral("testsrc")});
    // Index 1 equals the camera count, so it is already out of range.
    EXPECT_EQ(open(1), nullptr);   // index == cameraCount
    EXPECT_EQ(open(-1), nullptr);
    EXPECT_EQ(open(99), nullptr);  // outside the table
    // The refused opens left camera 0 openable.
    EXPECT_NE(open(0), nullptr);
}

TEST_F(LiveCamera, RootFolderTexts)
{
    init({QStringLiteral("testsrc")});
    open(0);
    const QString before = lib.getImgDir_root(0);
    // Whitespace-only and empty roots are refused and the old value stays.
    EXPECT_FALSE(lib.setImgDir_root(0, QStringLiteral("   ")));
    EXPECT_FALSE(lib.setCapDir_root(0, QString()));
    EXPECT_EQ(lib.getImgDir_root(0), before);
    // Other roots are kept verbatim, surrounding spaces included.
    EXPECT_TRUE(lib.setImgDir_root(0, QStringLiteral(" /tmp/pics ")));
    EXPECT_EQ(lib.getImgDir_root(0), QStringLiteral(" /tmp/pics "));
    EXPECT_TRUE(lib.setCapDir_root(0, QStringLiteral("/tmp/rec")));
    EXPECT_EQ(lib.getCapDir_root(0), QStringLiteral("/tmp/rec"));
    // No camera at index 1.
    EXPECT_FALSE(lib.setImgDir_root(1, QStringLiteral("/tmp")));
    EXPECT_TRUE(lib.getImgDir_root(1).isEmpty());
    EXPECT_TRUE(lib.getCapDir_root(1).isEmpty());
}

TEST_F(LiveCamera, FoldersAndNameSurviveClose)
{
    init({QStringLiteral("testsrc")});
    open(0);
    ASSERT_TRUE(lib.setImgDir_root(0, folder->path() + QStringLiteral("pics")));
    // Closing the only camera leaves the library uninitialised.
    lib.close(0);
    EXPECT_FALSE(lib.initialised());
    // A fresh record loaded from the user folder shows what close saved.
    CDataClass reloaded;
    reloaded.load(0, folder->path());
    EXPECT_EQ(reloaded.m_ImgDir_root, folder->path() + QStringLiteral("pics"));
    EXPECT_EQ(reloaded.m_CameraName, QStringLiteral("1#摄像头"));
    EXPECT_EQ(reloaded.m_SourceId, QStringLiteral("testsrc"));
}

TEST_F(LiveCamera, MotionSwitchSurvivesCloseAndDisable)
{
    init({QStringLiteral("testsrc")});
    UsbCamera *cam = open(0);
    ASSERT_NE(cam, nullptr);
    // Detection starts off in a new folder.
    EXPECT_FALSE(cam->MotionDetectionOn());
    cam->SetMotionDetection(true);
    EXPECT_TRUE(cam->MotionDetectionOn());
    // Disabling stops detection for this run, and enabling does not bring
    // it back; the user's switch stays in the record.
    cam->Disable();
    cam->Enable();
    // Disable stopped detection for this run and Enable did not restart it, but m_MoveCheck still
    // holds the user's choice.
    EXPECT_FALSE(cam->MotionDetectionOn());
    EXPECT_TRUE(cam->Data().m_MoveCheck);
    ASSERT_TRUE(lib.close(0));

    // The library must be initialised again after close before it can open the camera.
    ASSERT_EQ(lib.Init(folder->environment()), 1);
    cam = open(0);
    ASSERT_NE(cam, nullptr);
    // The saved switch turns detection on at the next start.
    EXPECT_TRUE(cam->MotionDetectionOn());
    // Switched off by the user, it is off after the next start too.
    cam->SetMotionDetection(false);
    ASSERT_TRUE(lib.close(0));
    ASSERT_EQ(lib.Init(folder->environment()), 1);
    EXPECT_FALSE(open(0)->MotionDetectionOn());
}

TEST_F(LiveCamera, CloseWhileTheSnapshotIsWrittenStillDeliversItsRecord)
{
    init({QStringLiteral("testsrc")});
    // Three rounds, each with a fresh Init, to repeat the close-during-write race.
    for (int round = 0; round < 3; ++round) {
        UsbCamera *cam = open(0);
        ASSERT_NE(cam, nullptr);
        ASSERT_TRUE(waitFrames(cam, 1));
        // Clears earlier records, so that only this round's records count.
        owner.clear();
        cam->RequestSnapshot(CSampleGrabberCB::kSnapshotCapture);
        // A frame has taken the request: the picture is with the worker.
        ASSERT_TRUE(waitUntil([&] { return !cam->Callback().m_SnapshotRequested.load(); }));
        ASSERT_TRUE(lib.close(0));
        ASSERT_TRUE(waitUntil([&] { return !recordsOfType(4).empty(); }));
        const QString file = quorvelRecordText(recordsOfType(4).front().file);
        // A non-empty file shows the write finished despite the close.
        EXPECT_GT(QFileInfo(file).size(), 0) << file.toStdString();
        ASSERT_EQ(lib.Init(folder->environment()), 1);
    }
}

TEST_F(LiveCamera, CloseOnADisabledCameraEnablesItFirst)
{
    init({QStringLiteral("testsrc")});
    UsbCamera *cam = open(0);
    cam->Disable();
    // Delivers the disable record, which is then cleared.
    QCoreApplication::processEvents();
    owner.clear();
    EXPECT_TRUE(lib.close(0));
    // Both records arrive through the event loop, after close returned and
    // the camera is gone.
    EXPECT_TRUE(recordsOfType(3).empty());
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(3).size() == 2; }));
    const auto records = recordsOfType(3);
    // Close first enables the camera (text 16), then disables it again (text 15).
    EXPECT_EQ(quorvelRecordText(records[0].event), QStringLiteral("摄像头已启用"));  // enabled (16)
    EXPECT_EQ(quorvelRecordText(records[1].event), QStringLiteral("摄像头已停用"));  // disabled (15)
    EXPECT_FALSE(lib.initialised());
    // After close the library holds no camera at this index.
    EXPECT_EQ(lib.camera(0), nullptr);
}

TEST_F(LiveCamera, SecondInitReleasesTheFirstState)
{
    init({QStringLiteral("testsrc")});
    UsbCamera *cam = open(0);
    ASSERT_TRUE(waitFrames(cam, 1));
    ASSERT_TRUE(lib.setImgDir_root(0, folder->path() + QStringLiteral("second")));
    // A second Init destroys the open camera, which saves its record.
    ASSERT_EQ(lib.Init(folder->environment()), 1);
    EXPECT_EQ(lib.camera(0), nullptr);
    // The first camera was destroyed and saved its record.
    CDataClass reloaded;
    reloaded.load(0, folder->path());
    EXPECT_EQ(reloaded.m_ImgDir_root, folder->path() + QStringLiteral("second"));
}

TEST_F(LiveCamera, StreamCameraStartsDisabledAndAVanishedServerCountsAsLost)
{
    // Nothing listens on this port: the stream cannot be read.
    init({QStringLiteral("http://127.0.0.1:9/none")});
    UsbCamera *cam = open(0);
    ASSERT_NE(cam, nullptr);
    // A stream camera starts disabled and without a pipeline.
    EXPECT_TRUE(cam->IsDisabled());
    EXPECT_FALSE(cam->HasGraph());
    EXPECT_EQ(cam->Data().m_CameraName, QStringLiteral("1#摄像头"));

    for (int round = 1; round <= 2; ++round) {
        cam->Enable();
        EXPECT_FALSE(cam->IsDisabled());
        // The camera is lost once per outage (no message box: the watchdog
        // tries again), and keeps its pipeline for the next try.
        ASSERT_TRUE(waitUntil([&] { return int(recordsOfType(QuorvelEvent_SignalLostOrBack).size()) == round; }))
            << "round " << round;
        EXPECT_TRUE(cam->IsSignalLost());
        // The pipeline is kept for the next try.
        EXPECT_TRUE(cam->HasGraph());
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
        EXPECT_TRUE(waitUntil([&] {
            // A graph-event note with the GStreamer error message type and lParam 0.
            for (const auto &n : owner.notes())
                if (n.message == WM_CAMERA_GRAPHEVENT && n.wParam == std::uintptr_t(GST_MESSAGE_ERROR) && n.lParam == 0)
                    return true;
            return false;
        }));
        // The camera can be disabled and enabled again.
        cam->Disable();
        EXPECT_TRUE(cam->IsDisabled());
        // Disabling clears the lost state.
        EXPECT_FALSE(cam->IsSignalLost());
    }
}

// A host that reacts to a snapshot record by stopping or closing the camera,
// while the streaming thread that sent the record waits for it.
class ReactingOwner : public QObject {
public:
    // Runs once on the first type-4 record.
    std::function<void()> onRecord;
    int records = 0;
    bool event(QEvent *e) override
    {
        if (e->type() != QuorvelCameraEventType)
            return QObject::event(e);
        ++records;
        if (static_cast<QuorvelCameraEvent *>(e)->record.type == 4 && onRecord) {
            // Moved out and cleared before the call, so a record arriving during f() (one from
            // Disable, say) does not run it again.
            auto f = std::move(onRecord);
            onRecord = nullptr;
            f();
        }
        return true;
    }
};

TEST_F(LiveCamera, OwnerThatDisablesOnTheRecordDoesNotDeadlock)
{
    init({QStringLiteral("testsrc")});
    ReactingOwner reacting;
    // No display and no second target. Records go to reacting.
    lib.open(&reacting, nullptr, kHostId, nullptr, 0);
    UsbCamera *cam = lib.camera(0);
    ASSERT_TRUE(waitFrames(cam, 2));
    bool disabled = false;
    // Disable runs inside the record handler while the streaming thread that sent the record may
    // still wait for it.
    reacting.onRecord = [&] { cam->Disable(); disabled = true; };
    lib.Capture(0);
    ASSERT_TRUE(waitUntil([&] { return disabled; }));
    EXPECT_TRUE(cam->IsDisabled());
    cam->Enable();
    // Frames resume after Enable, so nothing was left stuck.
    EXPECT_TRUE(waitFrames(cam, 2));
}

TEST_F(LiveCamera, OwnerThatClosesTheLibraryOnTheRecordDoesNotDeadlock)
{
    // Two cameras, so the second capture's record can arrive while the library is being closed.
    init({QStringLiteral("testsrc"), QStringLiteral("testsrc")});
    ReactingOwner reacting;
    lib.open(&reacting, nullptr, kHostId, nullptr, 0);
    lib.open(&reacting, nullptr, kHostId, nullptr, 1);
    ASSERT_TRUE(waitFrames(lib.camera(0), 2));
    bool closed = false;
    reacting.onRecord = [&] { lib.close(0); closed = true; };
    lib.Capture(0);
    lib.Capture(1);
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_FALSE(lib.initialised());
    // Delivers the events still pending after the close.
    QCoreApplication::processEvents();
}

TEST_F(LiveCamera, MotionSnapshotStartsTheConfiguredProgram)
{
    init({QStringLiteral("testsrc")});
    UsbCamera *cam = open(0);
    ASSERT_TRUE(waitFrames(cam, 1));
    const QString marker = folder->path() + QStringLiteral("started by motion");
    cam->ChangeSettings([&](quorvel::CDataClass &d) {
        d.m_MovePlaySound = false;
        d.m_MoveShellExecute = true;
        d.m_MoveProgram = QStringLiteral("/usr/bin/touch");
        // The marker path contains spaces, so it is quoted to reach the program as one argument.
        d.m_MoveProgramParams = QLatin1Char('"') + marker + QLatin1Char('"');
    });
    cam->RequestSnapshot(CSampleGrabberCB::kSnapshotMotion);
    ASSERT_TRUE(waitUntil([&] { return !recordsOfType(2).empty(); }));
    // The program runs after the motion record, so the test waits for the marker separately.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(marker); }, 5000));
    // A program that does not exist is skipped silently.
    cam->ChangeSettings([&](quorvel::CDataClass &d) { d.m_MoveProgram = folder->path() + QStringLiteral("missing"); });
    cam->RequestSnapshot(CSampleGrabberCB::kSnapshotMotion);
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(2).size() == 2; }));
    // The missing program produced no message.
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(LiveCamera, UnknownDeviceGivesNoPipelineAndNoMessage)
{
    init({QStringLiteral("v4l2:no-such-device")});
    UsbCamera *cam = open(0);
    ASSERT_NE(cam, nullptr);
    // An unknown device gives no pipeline, yet the camera is not disabled and nothing is reported.
    EXPECT_FALSE(cam->HasGraph());
    EXPECT_FALSE(cam->IsDisabled());
    EXPECT_TRUE(messages.texts().isEmpty());
    cam->Disable();
    cam->Enable();
    // Disable and Enable do not make a pipeline appear.
    EXPECT_FALSE(cam->HasGraph());
}

TEST_F(LiveCamera, ScreenSourceUnderXvfb)
{
    enginetest::XvfbServer xvfb;
    // Skipped rather than failed when Xvfb is missing.
    if (!xvfb.available())
        GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(xvfb.start());
    init({QStringLiteral("SCREEN")});
    UsbCamera *cam = open(0);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->Data().m_DeviceName, QStringLiteral("Screen"));
    ASSERT_TRUE(waitFrames(cam, 3)) << messages.texts().join(QLatin1Char('|')).toStdString();
    // The screen source delivers frames at the Xvfb screen size.
    EXPECT_EQ(cam->Callback().m_Width.load(), xvfb.width());
    EXPECT_EQ(cam->Callback().m_Height.load(), xvfb.height());
    lib.Capture(0);
    ASSERT_TRUE(waitUntil([&] { return !recordsOfType(4).empty(); }));
    EXPECT_TRUE(QFileInfo::exists(quorvelRecordText(recordsOfType(4).front().file)));
    lib.close(0);
}

TEST(DeviceEnumTest, ListingsAndSourceKinds)
{
    ensureGStreamer();
    QStringList video, audio;
    EXPECT_GT(listVideoCompressors(video), 0);
    EXPECT_TRUE(video.contains(QStringLiteral("libav Windows Media Video 7 encoder"))) << video.join(u',').toStdString();
    EXPECT_GT(listAudioCompressors(audio), 0);
    // An unknown video compressor gives -1, but an unknown audio compressor gives 0.
    EXPECT_EQ(indexOfVideoCompressor(video, QStringLiteral("no such")), -1);
    EXPECT_EQ(indexOfVideoCompressor(video, video.last()), video.size() - 1);
    EXPECT_EQ(indexOfAudioCompressor(audio, QStringLiteral("no such")), 0);
    EXPECT_EQ(indexOfAudioDevice(QStringList{QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b")), 1);
    // No audio input exists at index 1000.
    EXPECT_EQ(findAudioInput(1000), nullptr);

    // Ids and names of capture devices stay parallel and ids are unique.
    QStringList ids, names;
    listVideoInputs(ids, names);
    // The set drops duplicates, so equal sizes mean every id is unique.
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());

    struct Case {
        const char *id;
        int kind;
        const char *deviceName;
        bool found;
    };
    const Case cases[] = {
        {"SCREEN", CDataClass::SourceScreen, "Screen", true},
        {"http://127.0.0.1:9/x", CDataClass::SourceStream, "http://127.0.0.1:9/x", true},
        {"testsrc", CDataClass::SourceDevice, "Test picture", true},
        {"v4l2:nothing-here", CDataClass::SourceDevice, "", false},
    };
    for (const Case &c : cases) {
        FoundSource s = findVideoSource(QString::fromLatin1(c.id), c.kind);
        // Found exactly when an element was made. The unknown device gives no element and an empty
        // device name.
        EXPECT_EQ(s.element != nullptr, c.found) << c.id;
        EXPECT_EQ(s.deviceName, QString::fromLatin1(c.deviceName)) << c.id;
        if (s.element)
            gst_object_unref(gst_object_ref_sink(s.element));
    }
}
