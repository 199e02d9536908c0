// The desk camera window on the camera library's moving test picture: live
// video, snapshots handed back, "确定"/"取消"/Escape, the event records it
// takes and the ones it leaves alone, and a camera index without a camera.
#include "RoadSupport.h"

#include "CameraSourceSetup.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QSet>

#include <cstring>

using namespace vondrel;
using namespace vondrel::test;

namespace {

// Fixture for the camera window tests: each test opens a window through open() and then reads what
// the window wrote into info, the ReturnInfo it was given.
class CameraWindowTest : public CameraDeskFixture {
protected:
    // Creates and shows a window on camera index `index` that reports into info; the QPointer
    // turns null once the window is deleted, which is how the tests check that a button, Escape or
    // close() destroyed it.
    QPointer<TFormCamera> open(int index = 0)
    {
        auto *w = new TFormCamera(nullptr, index, &info);
        w->show();
        return w;
    }
    // Every picture file under the data folder's dated snapshot folders.
    QStringList snapshotFiles() const
    {
        QStringList out;
        // Walks the data folder and all its subfolders for .jpg and .bmp files; an empty list
        // means no snapshot was written anywhere under it.
        QDirIterator it(dataFolder, {QStringLiteral("*.jpg"), QStringLiteral("*.bmp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        return out;
    }
    // One ReturnInfo is shared by every window opened through open(); the restart test below makes
    // a fresh one per window instead.
    ReturnInfo info;
};

TEST_F(CameraWindowTest, OpensWithTheLiveTestPictureAndNoCloseBox)
{
    // Set to true first, so the check after open() proves the window itself reset it and does not
    // just see a false default.
    info.accepted = true; // the window starts from "not accepted"
    auto w = open();
    EXPECT_FALSE(info.accepted);
    EXPECT_EQ(w->windowTitle(), u("摄像头拍照"));
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(w->PanelCamera->size(), QSize(361, 285));
    EXPECT_EQ(w->BitBtn5->text(), u("拍照==>"));
    EXPECT_EQ(w->BitBtn3->text(), u("画面设置"));
    EXPECT_EQ(w->BitBtn1->text(), u("确定"));
    EXPECT_EQ(w->BitBtn2->text(), u("取消"));
    // The live view appears only after the window has started, so the test waits for it before
    // checking that frames change.
    ASSERT_TRUE(waitUntil([&] { return liveView(w) != nullptr; }));
    EXPECT_TRUE(previewMoves(w)) << "the test picture does not move";
    // "画面设置" opens the library's settings page 1 of this camera, modally
    // over the live picture; closing it returns to the camera window.
    ModalDriver d;
    // The step passes only when the active modal widget is the settings page, and closing it lets
    // the window's click return; the driver is started before the click so the step can act while
    // the page is open.
    d.add(u("settings page 1"), [] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != u("TFormSetting1"))
            return false;
        EXPECT_EQ(modal->windowTitle(), u("画面及时间文字设置"));
        modal->close();
        return true;
    });
    d.start();
    w->BitBtn3->click();
    ASSERT_TRUE(d.run()) << d.failure().toStdString();
    EXPECT_TRUE(w->isVisible());
    w->BitBtn2->click();
    settle();
    EXPECT_TRUE(w.isNull());
    // No message may have reached the reporter during the whole test; when one did, all their
    // texts are printed joined by '|'.
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'|').toStdString();
}

TEST_F(CameraWindowTest, OkWithoutSnapshotIsAcceptedWithEmptyPath)
{
    auto w = open();
    w->BitBtn1->click();
    settle();
    EXPECT_TRUE(w.isNull());
    EXPECT_TRUE(info.accepted);
    EXPECT_TRUE(info.picturePath.isEmpty());
}

TEST_F(CameraWindowTest, ThreeSnapshotsThenOkReturnsTheThird)
{
    auto w = open();
    QStringList taken;
    for (int i = 0; i < 3; ++i) {
        taken << snapshot(w, info);
        ASSERT_FALSE(taken.last().isEmpty());
        // The title stays; the picture names its file.
        EXPECT_EQ(w->windowTitle(), u("摄像头拍照"));
        EXPECT_EQ(w->Image1->toolTip(), QDir::toNativeSeparators(taken.last()));
        EXPECT_FALSE(w->Image1->pixmap().isNull());
    }
    // Three distinct paths show that each snapshot writes a new file and does not overwrite an
    // earlier one.
    EXPECT_EQ(QSet<QString>(taken.begin(), taken.end()).size(), 3) << "each snapshot is a file of its own";
    w->BitBtn1->click();
    settle();
    EXPECT_TRUE(w.isNull());
    EXPECT_TRUE(info.accepted);
    // After several snapshots, only the last one is handed back on "确定".
    EXPECT_EQ(info.picturePath, taken[2]);
    QImage picture;
    EXPECT_TRUE(picture.load(info.picturePath));
    EXPECT_EQ(picture.size(), QSize(640, 480));
    // The snapshots lie in the camera's dated folder under the data folder.
    EXPECT_TRUE(info.picturePath.startsWith(dataFolder)) << info.picturePath.toStdString();
}

// "取消" and Escape both end the window not accepted; the snapshot stays.
class CameraCancelTest : public CameraWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CameraCancelTest, CancelAfterSnapshotIsNotAcceptedAndTheFileStays)
{
    // false clicks "取消", true sends an Escape key press straight to the window; both must end with
    // the window deleted, info not accepted and the snapshot file still on disk.
    const bool byEscape = GetParam();
    auto w = open();
    const QString path = snapshot(w, info);
    ASSERT_FALSE(path.isEmpty());
    if (byEscape) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &esc);
    } else {
        w->BitBtn2->click();
    }
    settle();
    EXPECT_TRUE(w.isNull());
    EXPECT_FALSE(info.accepted);
    EXPECT_TRUE(QFileInfo::exists(path));
}

INSTANTIATE_TEST_SUITE_P(ButtonAndEscape, CameraCancelTest, ::testing::Values(false, true),
                         [](const auto &p) { return p.param ? std::string("Escape") : std::string("Button"); });

TEST_F(CameraWindowTest, ClosingOtherwiseLeavesNotAccepted)
{
    // Closing through close() instead of a button, even after a snapshot, must leave info not
    // accepted.
    auto w = open();
    snapshot(w, info);
    w->close();
    settle();
    EXPECT_TRUE(w.isNull());
    EXPECT_FALSE(info.accepted);
}

// Event records delivered to the window as the library delivers them.
struct RecordCase {
    const char *name;
    std::uint32_t size;
    std::int32_t type;
    // Existing points the record at a real picture, Missing at a path with no file, Empty leaves
    // the path empty.
    enum { Existing, Missing, Empty } file;
    // Whether the window is expected to adopt the file as its snapshot.
    bool taken;
};

class CameraRecordTest : public CameraWindowTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(CameraRecordTest, ActsOnlyOnAFullSnapshotRecordOfAnExistingFile)
{
    const RecordCase c = GetParam();
    // Camera index 3 has no camera: only the records below reach the window.
    auto w = open(3);
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    const QString existing = dir.filePath(u("抓拍 1.jpg"));
    ASSERT_TRUE(img.save(existing));
    const QString path = c.file == RecordCase::Existing ? existing
                         : c.file == RecordCase::Missing ? dir.filePath(u("gone.jpg"))
                                                         : QString();
    CameraEventRecord rec;
    // Zeroing the whole record first means the UTF-16 path copied below is followed by zeros,
    // since memcpy copies no terminator of its own.
    std::memset(&rec, 0, sizeof rec);
    rec.type = c.type;
    rec.cameraIndex = 3;
    std::memcpy(rec.file, path.utf16(), sizeof(char16_t) * std::size_t(path.size()));
    QuorvelCameraEvent ev(rec);
    // The size is overridden after construction so a record can claim a size of its own; in the
    // table only size 892 with type 4 and an existing file is taken, while 891 and 893 are
    // ignored.
    ev.size = c.size;
    QCoreApplication::sendEvent(w, &ev);

    if (c.taken) {
        EXPECT_EQ(info.picturePath, existing);
        EXPECT_EQ(w->windowTitle(), u("摄像头拍照"));
        EXPECT_EQ(w->Image1->toolTip(), QDir::toNativeSeparators(existing));
        EXPECT_FALSE(w->Image1->pixmap().isNull());
    } else {
        EXPECT_TRUE(info.picturePath.isEmpty());
        EXPECT_EQ(w->windowTitle(), u("摄像头拍照"));
        EXPECT_TRUE(w->Image1->pixmap().isNull());
    }
    // Clicking "确定" confirms that an ignored record left nothing behind to be handed back.
    w->BitBtn1->click();
    settle();
    EXPECT_EQ(info.picturePath, c.taken ? existing : QString());
}

INSTANTIATE_TEST_SUITE_P(Records, CameraRecordTest,
                         ::testing::Values(RecordCase{"Snapshot", 892, 4, RecordCase::Existing, true},
                                           RecordCase{"Short891", 891, 4, RecordCase::Existing, false},
                                           RecordCase{"Long893", 893, 4, RecordCase::Existing, false},
                                           RecordCase{"Type3", 892, 3, RecordCase::Existing, false},
                                           RecordCase{"MotionType2", 892, 2, RecordCase::Existing, false},
                                           RecordCase{"EmptyPath", 892, 4, RecordCase::Empty, false},
                                           RecordCase{"MissingFile", 892, 4, RecordCase::Missing, false}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(CameraWindowTest, SnapshotThatCannotBeLoadedIsReportedAndStillHandedBack)
{
    // A file that exists but does not load as a picture is reported once, with its path in the
    // message, yet is still stored in info and accepted on "确定".
    auto w = open(3);
    const QString broken = dir.filePath(u("broken.jpg"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    CameraEventRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.type = QuorvelEvent_CaptureSnapshot;
    std::memcpy(rec.file, broken.utf16(), sizeof(char16_t) * std::size_t(broken.size()));
    // Here ev.size keeps the value QuorvelCameraEvent gives it.
    QuorvelCameraEvent ev(rec);
    QCoreApplication::sendEvent(w, &ev);
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].text.contains(broken));
    EXPECT_EQ(info.picturePath, broken);
    w->BitBtn1->click();
    settle();
    EXPECT_TRUE(info.accepted);
    EXPECT_EQ(info.picturePath, broken);
}

TEST_F(CameraWindowTest, IndexWithoutACameraShowsNoVideoAndTakesNoSnapshot)
{
    // One source configured: index 1 is beyond the library's cameras.
    auto w = open(1);
    // One round of events gives the window a chance to try to start its video before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(liveView(w), nullptr);
    // The panel says why it stays empty, and there is nothing to photograph.
    EXPECT_TRUE(w->PanelCamera->text().startsWith(u("2#摄像头没有画面"))) << w->PanelCamera->text().toStdString();
    // The snapshot button is disabled; the click below must still write nothing.
    EXPECT_FALSE(w->BitBtn5->isEnabled());
    w->BitBtn5->click();
    // The condition is never true, so this is a plain 1.5 s wait in which frames or a snapshot
    // would have arrived.
    waitUntil([] { return false; }, 1500); // frames would have come by now
    EXPECT_TRUE(info.picturePath.isEmpty());
    EXPECT_EQ(w->windowTitle(), u("摄像头拍照"));
    EXPECT_TRUE(snapshotFiles().isEmpty());
    w->BitBtn1->click();
    settle();
    EXPECT_TRUE(info.accepted);
    EXPECT_TRUE(info.picturePath.isEmpty());
}

TEST_F(CameraWindowTest, EveryOpeningStartsTheLibraryAgain)
{
    // Two rounds, each with its own ReturnInfo and window, check that the second opening gets live
    // video and a snapshot after the first window was destroyed.
    for (int round = 0; round < 2; ++round) {
        ReturnInfo again;
        auto w = new TFormCamera(nullptr, 0, &again);
        w->show();
        // w stays a raw pointer for the calls in the loop; the separate guard observes its
        // deletion.
        QPointer<TFormCamera> guard(w);
        ASSERT_TRUE(waitUntil([&] { return liveView(w) != nullptr; })) << "round " << round;
        EXPECT_FALSE(snapshot(w, again).isEmpty()) << "round " << round;
        w->BitBtn1->click();
        settle();
        EXPECT_TRUE(guard.isNull());
        EXPECT_TRUE(again.accepted);
        EXPECT_TRUE(QFileInfo::exists(again.picturePath));
    }
}

} // namespace

namespace {

// A new guard on a machine without a camera: nothing configured yet, and the
// camera window still shows a live picture (the library's test picture).
class CameraFirstUseTest : public DeskFixture {
protected:
    void TearDown() override
    {
        // Lets pending deletions and events finish before the base fixture tears down.
        settle();
        DeskFixture::TearDown();
    }
};

TEST_F(CameraFirstUseTest, NoCameraAndNoSourceGivesTheTestPicture)
{
    // With a real capture device the window would show it, so the expectation of a test picture
    // holds only without one.
    if (captureDevicePresent())
        GTEST_SKIP() << "this machine has a capture device, which the camera window uses instead";
    // The sources file must not exist beforehand, so what it holds afterwards was written by this
    // opening of the window.
    ASSERT_FALSE(QFile::exists(dataFolder + u("SoruceUrl.bin")));
    ReturnInfo info;
    QPointer<TFormCamera> w = new TFormCamera(nullptr, 0, &info);
    w->show();
    ASSERT_TRUE(waitUntil([&] { return liveView(w) != nullptr; }));
    EXPECT_TRUE(previewMoves(w));
    w->BitBtn2->click();
    settle();
    EXPECT_TRUE(w.isNull());
    QFile sources(dataFolder + u("SoruceUrl.bin"));
    ASSERT_TRUE(sources.open(QIODevice::ReadOnly));
    // The file then holds the single line "testsrc" ending in CR LF.
    EXPECT_EQ(sources.readAll(), QByteArray("testsrc\r\n"));
}

} // namespace
