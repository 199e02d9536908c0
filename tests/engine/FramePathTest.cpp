// The frame path without a pipeline: frames pushed through the frame
// callback, the event record layout, the picture writers and the record
// handshake between the streaming thread and the UI thread.
#include "CDataClass.h"
#include "CSampleGrabberCB.h"
#include "CameraEventRecordFill.h"
#include "CameraMessenger.h"
#include "EngineTestSupport.h"
#include "LibReporter.h"
#include "Option.h"
#include "SnapshotWriter.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <QDate>
#include <QDirIterator>
#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <thread>

#include <sys/resource.h>

using namespace quorvel;
using enginetest::RecordingOwner;
using enginetest::UserFolder;

namespace {

// A BGR frame with a recognisable pattern; stride padded like GStreamer's.
struct TestFrame {
    // Fills every pixel from its position (blue x, green y, red x+y, each cut to 8 bits). A writer
    // that swaps rows or channels therefore changes the bytes that the tests compare.
    TestFrame(int w, int h)
    {
        frame.width = w;
        frame.height = h;
        // Rounds the row size up to a multiple of 4. Width 640 gives 1920, which is unchanged.
        // Width 642 gives 1926, rounded to 1928. Width 321 gives 963, rounded to 964.
        frame.stride = (w * 3 + 3) & ~3;
        // The buffer starts zeroed, so the padding bytes at the end of each row stay 0.
        bytes.assign(std::size_t(frame.stride) * std::size_t(h), 0);
        // The frame only borrows the vector's buffer. Code that gives the frame other bytes must
        // point data at them again, as the failed-write test does.
        frame.data = bytes.data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t *p = frame.row(y) + x * 3;
                p[0] = std::uint8_t(x);        // blue
                p[1] = std::uint8_t(y);        // green
                p[2] = std::uint8_t(x + y);    // red
            }
    }
    // Owns the pixels that frame describes.
    std::vector<std::uint8_t> bytes;
    VideoFrame frame;
};

// Counts UTF-16 units up to the first zero, but never past units. A field filled to its last unit
// without a terminator still yields its text, and an all-zero field yields an empty string.
QString recordText(const char16_t *field, int units)
{
    int n = 0;
    while (n < units && field[n])
        ++n;
    return QString::fromUtf16(field, n);
}

// Reads 4 bytes at a byte offset, in native byte order. memcpy avoids an unaligned or type-punned
// read of the packed record.
std::int32_t int32At(const CameraEventRecord &r, std::size_t offset)
{
    std::int32_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(&r) + offset, 4);
    return v;
}

// offset is in bytes and units in UTF-16 code units (2 bytes each), so a 20-unit field spans 40
// bytes.
QString textAt(const CameraEventRecord &r, std::size_t offset, int units)
{
    return recordText(reinterpret_cast<const char16_t *>(reinterpret_cast<const char *>(&r) + offset), units);
}

// Every byte of a text field after its text is zero.
bool zeroPadded(const CameraEventRecord &r, std::size_t offset, int units, int textUnits)
{
    // Checks the bytes from textUnits*2 up to units*2. For offset 4 with 20 units and 5 used,
    // bytes 10 to 39 of the field must be zero.
    const char *p = reinterpret_cast<const char *>(&r) + offset;
    for (std::size_t i = std::size_t(textUnits) * 2; i < std::size_t(units) * 2; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

} // namespace

// The offsets below add up field by field: type 4 bytes, then 20 units (40 bytes) to 44, 12 units
// (24) to 68, 10 units (20) to 88, 40 units (80) to 168, 100 units (200) to 368, an int32 to 372,
// and 260 units (520) to 892.
TEST(CameraEventRecord, LayoutByteByByteWithTextsThatDoNotFit)
{
    // 50 units aimed at a 40-unit field. Only 39 are kept, so the last unit stays zero as a
    // terminator.
    const QString name = QString(50, QChar(u'摄'));   // 40-unit field
    // "/p/" plus 300 letters is 303 units for a 260-unit field, so 259 are expected.
    const QString path = QStringLiteral("/p/") + QString(300, QLatin1Char('x'));  // 260-unit field
    // Rendered as yyyy-MM-dd (10 units in a 12-unit field) and HH:mm:ss (8 units in a 10-unit
    // field), as checked below.
    const QDateTime when(QDate(2024, 1, 5), QTime(17, 4, 9));
    // The arguments land at offset 0 (type 4), 4 (first text), 168 (second text), 88 (name), 368
    // (index 3) and 372 (path).
    const CameraEventRecord r = makeCameraEventRecord(4, QStringLiteral("摄像头事件"), QStringLiteral("抓拍成功"),
                                                      name, 3, path, when);
    // Checked at compile time, so a change in packing or field size fails the build rather than
    // the test.
    static_assert(sizeof r == 892);
    EXPECT_EQ(int32At(r, 0), 4);
    EXPECT_EQ(textAt(r, 4, 20), QStringLiteral("摄像头事件"));
    EXPECT_TRUE(zeroPadded(r, 4, 20, 5));
    EXPECT_EQ(textAt(r, 44, 12), QStringLiteral("2024-01-05"));
    EXPECT_TRUE(zeroPadded(r, 44, 12, 10));
    EXPECT_EQ(textAt(r, 68, 10), QStringLiteral("17:04:09"));
    EXPECT_TRUE(zeroPadded(r, 68, 10, 8));
    EXPECT_EQ(textAt(r, 88, 40), name.left(39));
    EXPECT_TRUE(zeroPadded(r, 88, 40, 39));
    EXPECT_EQ(textAt(r, 168, 100), QStringLiteral("抓拍成功"));
    EXPECT_TRUE(zeroPadded(r, 168, 100, 4));
    EXPECT_EQ(int32At(r, 368), 3);
    EXPECT_EQ(textAt(r, 372, 260), path.left(259));
    EXPECT_TRUE(zeroPadded(r, 372, 260, 259));
}

// 38 'a' plus one two-unit character makes 40 units. A 39-unit cut would keep half of the pair, so
// the whole character is dropped and 38 units remain.
TEST(CameraEventRecord, CutNeverSplitsASurrogatePair)
{
    // 38 units, then a character outside the basic plane (two units).
    const QString name = QString(38, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F4F7");
    // Empty texts and path, so only the name field is of interest here.
    const CameraEventRecord r = makeCameraEventRecord(3, {}, {}, name, 0, {}, QDateTime::currentDateTime());
    EXPECT_EQ(textAt(r, 88, 40), QString(38, QLatin1Char('a')));
}

// The parameter is the frame width; the height is fixed at 48.
class SnapshotWriterTest : public ::testing::TestWithParam<int> {};

TEST_P(SnapshotWriterTest, JpegAndBitmapKeepSizeAndOrientation)
{
    enginetest::ensureApp();
    const int width = GetParam();
    TestFrame f(width, 48);
    QTemporaryDir dir;
    SnapshotWriter writer;

    const QString jpg = dir.path() + QStringLiteral("/a.jpg");
    ASSERT_TRUE(writer.writeJpeg(f.frame, jpg, 90));
    QFile jf(jpg);
    ASSERT_TRUE(jf.open(QIODevice::ReadOnly));
    const QByteArray jpeg = jf.readAll();
    // Only the JPEG header is decoded, to read its size. The pixels are not compared because JPEG
    // is lossy.
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    // tjDecompressHeader3 returns 0 on success and fills width, height, subsampling and
    // colourspace.
    ASSERT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                                  (unsigned long)jpeg.size(), &w, &h, &sub, &cs), 0);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, 48);
    tjDestroy(tj);

    const QString bmp = dir.path() + QStringLiteral("/a.bmp");
    ASSERT_TRUE(writer.writeBmp(f.frame, bmp));
    QFile bf(bmp);
    ASSERT_TRUE(bf.open(QIODevice::ReadOnly));
    const QByteArray b = bf.readAll();
    // The same rounding as the frame stride. For width 321 each row takes 964 bytes in the file.
    const int padded = (width * 3 + 3) & ~3;
    // 54 header bytes (14 file header plus 40 info header) and 48 padded rows. Width 642 gives 54
    // + 1928 * 48 = 92598.
    ASSERT_EQ(b.size(), 54 + padded * 48);
    EXPECT_EQ(b.left(2), QByteArray("BM"));
    std::int32_t bw, bh;
    // In the BMP info header the width sits at byte 18 and the height at byte 22, both
    // little-endian int32.
    std::memcpy(&bw, b.constData() + 18, 4);
    std::memcpy(&bh, b.constData() + 22, 4);
    EXPECT_EQ(bw, width);
    EXPECT_EQ(bh, 48);  // positive: bottom-up
    // The last row of the file is the top row of the picture.
    const char *topRow = b.constData() + 54 + padded * 47;
    // Only width*3 bytes are compared, so the padding bytes of the file rows are not checked.
    EXPECT_EQ(std::memcmp(topRow, f.frame.row(0), std::size_t(width) * 3), 0);
    const char *bottomRow = b.constData() + 54;
    EXPECT_EQ(std::memcmp(bottomRow, f.frame.row(47), std::size_t(width) * 3), 0);
}

// 640 has no row padding, 642 and 321 have.
INSTANTIATE_TEST_SUITE_P(Widths, SnapshotWriterTest, ::testing::Values(640, 642, 321),
                         [](const auto &info) { return "Width" + std::to_string(info.param); });

// The parent folders do not exist, so the write fails and the optional last argument receives a
// non-empty error text.
TEST(SnapshotWriter, UnwritableFolderFails)
{
    TestFrame f(16, 16);
    SnapshotWriter writer;
    QString error;
    EXPECT_FALSE(writer.writeJpeg(f.frame, QStringLiteral("/nonexistent-folder/x/a.jpg"), 90, &error));
    EXPECT_FALSE(error.isEmpty());
}

// The frame callback with its record, options and messenger, frames pushed
// from a thread of their own like a streaming thread.
class FramePath : public ::testing::Test {
protected:
    // Installs the reporter before anything can report. It then builds the option from an ini
    // inside the user folder, loads camera 2's record and overrides its root and name. Last it
    // wires the callback to the same index, option, messenger and host id 0x1234.
    void SetUp() override
    {
        enginetest::ensureApp();
        reporter = std::make_unique<ScopedLibReporter>(&messages);
        // folder.path() is joined without a separator here and at "pics", so it ends in one.
        option = std::make_unique<Option>(folder.path() + QStringLiteral("qxCamera.ini"), folder.environment());
        record.load(2, folder.path());
        // Pictures go into their own subfolder, so picturesUnder finds them without the ini or the
        // record files.
        record.m_ImgDir_root = folder.path() + QStringLiteral("pics");
        record.m_CameraName = QStringLiteral("2#");
        QDir().mkpath(record.m_ImgDir_root);
        // The owner takes both target roles, so it collects the records and the notifications
        // checked by the tests.
        messenger = std::make_unique<CameraMessenger>(2, &owner, &owner, 0x1234);
        cb.m_Index = 2;
        cb.m_pOption = option.get();
        cb.m_pMessenger = messenger.get();
        cb.m_hHostWnd = 0x1234;
    }

    // One frame through the callback on another thread, with the UI loop
    // running meanwhile (it delivers the record).
    void pushFrame()
    {
        // Hands the record's current fields to the callback before each frame. Fields a test
        // changes after SetUp therefore apply to the next frame.
        cb.PublishSettings(record);
        // BufferCB runs on its own thread like a streaming thread. The record it sends waits on
        // the UI thread, so the main thread must not block on the future.
        auto done = std::async(std::launch::async, [this] { cb.BufferCB(0.0, &image.frame); });
        // Polls the future with a zero wait while waitUntil keeps the main thread going, so the
        // record handshake can finish.
        enginetest::waitUntil([&] { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
        // get() rethrows an exception thrown inside BufferCB.
        done.get();
        // Drains events posted during or after the frame. The second pass catches events posted
        // while the first pass was handled.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Lists files in every subfolder. Hidden files are not included, unlike the check after a
    // failed write.
    QStringList picturesUnder(const QString &root) const
    {
        QStringList out;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        return out;
    }

    // Members are destroyed in reverse order: cb first, then the messenger, owner, record, option,
    // reporter, messages and finally the folder.
    UserFolder folder;
    RecordingLibReporter messages;
    // Declared after messages, so the scoped reporter goes before the recorder it points at.
    std::unique_ptr<ScopedLibReporter> reporter;
    std::unique_ptr<Option> option;
    CDataClass record;
    RecordingOwner owner;
    // Declared after owner, so the messenger is gone before its target.
    std::unique_ptr<CameraMessenger> messenger;
    CSampleGrabberCB cb;
    // 64 * 3 = 192 bytes per row, already a multiple of 4, so this frame has no padding.
    TestFrame image{64, 48};
};

// One snapshot scenario. kind goes to RequestSnapshot and graphFormat and noCapImageMove into the
// record. The expect fields give the record type and the option text ids of event and detail.
// folderSuffix is appended to the dated folder and extension is the file's ending.
struct SnapshotCase {
    const char *name;
    int kind;
    int graphFormat;
    bool noCapImageMove;
    int expectType;
    int expectFirstText;
    int expectSecondText;   // 0: empty
    const char *folderSuffix;  // nullptr: no file expected
    const char *extension;
    bool expectNotification;
    bool expectUpload;
};

class SnapshotKinds : public FramePath, public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(SnapshotKinds, WritesNotifiesAndReports)
{
    const SnapshotCase c = GetParam();
    record.m_GraphFormat = c.graphFormat;
    record.m_NoCapImage_move = c.noCapImageMove;
    // Switched off for every case, so nothing beyond writing, notifying and reporting happens.
    record.m_MovePlaySound = false;
    // The request is only taken by the next frame, so it must come before pushFrame.
    cb.RequestSnapshot(c.kind);
    pushFrame();

    // The frame consumed the request: the flag is cleared and the kind reset to 0.
    EXPECT_FALSE(cb.m_SnapshotRequested.load());
    EXPECT_EQ(cb.m_SnapshotKind.load(), 0);
    // The record can arrive after pushFrame returns, so the test waits up to the given bound.
    ASSERT_TRUE(enginetest::waitUntil([&] { return owner.records().size() == 1; }, 5000));
    const CameraEventRecord r = owner.records().front();
    EXPECT_EQ(r.type, c.expectType);
    EXPECT_EQ(r.cameraIndex, 2);
    EXPECT_EQ(quorvelRecordText(r.cameraName), QStringLiteral("2#"));
    EXPECT_EQ(quorvelRecordText(r.event), option->getText(c.expectFirstText));
    EXPECT_FALSE(quorvelRecordText(r.event).isEmpty());
    EXPECT_EQ(quorvelRecordText(r.detail), c.expectSecondText ? option->getText(c.expectSecondText) : QString());
    // Every delivered record is the full 892-byte layout.
    EXPECT_EQ(owner.sizes().front(), 892u);

    const QString file = quorvelRecordText(r.file);
    const QStringList written = picturesUnder(record.m_ImgDir_root);
    if (c.folderSuffix) {
        // Two-digit camera index, then the date as yyyyMMdd plus the case's suffix. Camera 2 with
        // TimingCapture gives "02/<yyyyMMdd>TimingCapture/".
        const QString folderName = QStringLiteral("02/") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
            + QLatin1String(c.folderSuffix) + QLatin1Char('/');
        EXPECT_TRUE(file.startsWith(record.m_ImgDir_root + QLatin1Char('/') + folderName)) << file.toStdString();
        EXPECT_TRUE(file.endsWith(QLatin1String(c.extension)));
        EXPECT_TRUE(QFileInfo::exists(file));
        // Exactly one file anywhere under the root, and it is the one named in the record.
        EXPECT_EQ(written, QStringList{file});
    } else {
        // With no picture, the file field is empty and nothing is written.
        EXPECT_TRUE(file.isEmpty());
        EXPECT_TRUE(written.isEmpty());
    }

    const auto notes = owner.notes();
    if (c.expectNotification) {
        ASSERT_EQ(notes.size(), 1u);
        // wParam 1 and lParam equal to the host id 0x1234 that SetUp passed to the messenger.
        EXPECT_EQ(notes[0].message, WM_CAMERA_SNAPSHOT);
        EXPECT_EQ(notes[0].wParam, 1u);
        EXPECT_EQ(notes[0].lParam, 0x1234u);
    } else {
        EXPECT_TRUE(notes.empty());
    }
    // Only cases that expect an upload put the written file into the queue.
    EXPECT_EQ(cb.m_pUploadQueue.snapshot(), c.expectUpload ? QStringList{file} : QStringList{});
}

// Kind 5 gives type 4 with texts 1 and 12 in TimingCapture, as JPEG or BMP by format. Kind 4 gives
// type 1 with text 18, a notification and an upload. Kind 0 gives type 2 with text 6 in
// AlarmCapture plus a notification. With m_NoCapImage_move set, kind 0 writes nothing and leaves
// the detail empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotKinds,
    ::testing::Values(
        SnapshotCase{"CaptureJpeg", 5, 0, false, 4, 1, 12, "TimingCapture", ".jpg", false, false},
        SnapshotCase{"CaptureBitmap", 5, 1, false, 4, 1, 12, "TimingCapture", ".bmp", false, false},
        SnapshotCase{"NetworkTest", 4, 0, false, 1, 1, 18, "TimingCapture", ".jpg", true, true},
        SnapshotCase{"Motion", 0, 0, false, 2, 6, 12, "AlarmCapture", ".jpg", true, false},
        SnapshotCase{"MotionWithoutPicture", 0, 0, true, 2, 6, 0, nullptr, "", true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Unlike the Motion row of the table, where nothing is queued, switching m_UploadOn on queues the
// motion picture.
TEST_F(FramePath, MotionPictureIsQueuedForUploadWhenUploadIsOn)
{
    record.m_MovePlaySound = false;
    cb.m_UploadOn = 1;
    cb.RequestSnapshot(CSampleGrabberCB::kSnapshotMotion);
    pushFrame();
    ASSERT_TRUE(enginetest::waitUntil([&] { return owner.records().size() == 1; }, 5000));
    EXPECT_EQ(cb.m_pUploadQueue.snapshot(), QStringList{quorvelRecordText(owner.records()[0].file)});
}

// With a fixed name the picture goes straight into the root as <name>.jpg, with no dated folder,
// and each snapshot replaces it.
TEST_F(FramePath, FixedFileNameOverwritesInTheRoot)
{
    record.m_FixedFileName = true;
    record.m_FixedFileNameText = QStringLiteral("door");
    const QString door = record.m_ImgDir_root + QStringLiteral("/door.jpg");
    cb.RequestSnapshot(5);
    pushFrame();
    ASSERT_TRUE(QFileInfo::exists(door));
    // File contents kept to compare with the second write.
    const QByteArray first = [&] { QFile f(door); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    // A different picture replaces the first one under the same name.
    std::memset(image.bytes.data(), 0x80, image.bytes.size());
    cb.RequestSnapshot(5);
    pushFrame();
    // Two records in total: one per snapshot.
    ASSERT_TRUE(enginetest::waitUntil([&] { return owner.records().size() == 2; }, 5000));
    const QByteArray second = [&] { QFile f(door); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    EXPECT_NE(first, second);
    // Still a single file under the root, so nothing else was written beside the fixed name.
    EXPECT_EQ(picturesUnder(record.m_ImgDir_root), QStringList{door});
    EXPECT_EQ(quorvelRecordText(owner.records()[1].file), door);
}

TEST_F(FramePath, FolderThatCannotBeCreatedIsReportedAndFramesGoOn)
{
    // A regular file where the folder should be.
    const QString blocker = folder.path() + QStringLiteral("blocker");
    { QFile f(blocker); f.open(QIODevice::WriteOnly); f.write("x"); }
    // mkpath cannot make a folder where a regular file stands.
    record.m_ImgDir_root = blocker;
    cb.RequestSnapshot(5);
    pushFrame();
    // Exactly one message, with this text.
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Cannot create temp directory.")});
    // Unlike a failed write, a folder that cannot be made sends no record at all.
    EXPECT_TRUE(owner.records().empty());
    // The busy flag is cleared after the failure, so the next request is not blocked.
    EXPECT_FALSE(cb.m_Busy);
    // The frame is still counted though its snapshot failed.
    EXPECT_EQ(cb.m_FrameCount.load(), 1u);

    // The next request, with a usable folder, is written.
    record.m_ImgDir_root = folder.path() + QStringLiteral("pics");
    cb.RequestSnapshot(5);
    pushFrame();
    ASSERT_TRUE(enginetest::waitUntil([&] { return owner.records().size() == 1; }, 5000));
    EXPECT_TRUE(QFileInfo::exists(quorvelRecordText(owner.records()[0].file)));
}

// A file-size limit for one scope, as a full disk would cut a write: the
// writer sees EFBIG instead of being killed by SIGXFSZ. Both are restored, so
// the tests after this one write as usual.
class FileSizeLimit {
public:
    // Ignores SIGXFSZ before lowering the limit, so no write in between can be killed. Only the
    // soft limit is lowered, and active() reports whether setrlimit took it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        // RLIMIT_FSIZE holds for the whole process, so it also covers writes on threads other than
        // the one pushing frames.
        m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Raises the limit back before the old SIGXFSZ handler returns, so at no moment is the limit
    // low while the signal is back at its default.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool active() const { return m_active; }

private:
    // The limit and handler in force before this object; the destructor restores both.
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_active = false;
};

// fixedName makes the snapshot target root/door.jpg (or .bmp), which the test fills beforehand.
struct FailedWriteCase {
    const char *name;
    int graphFormat;
    bool fixedName;  // an earlier picture of the same name exists
};

class FailedSnapshotWrite : public FramePath, public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(FailedSnapshotWrite, GivesAnEmptyFileFieldAMessageAndNoCutFile)
{
    const FailedWriteCase c = GetParam();
    record.m_GraphFormat = c.graphFormat;
    // Noise, so that the picture is far larger than the limit in either format.
    TestFrame noise(640, 480);
    // A fixed seed gives the same picture in every run.
    std::uint32_t x = 12345;
    for (auto &b : noise.bytes) {
        // A linear congruential step. The top byte is taken because the low bits of such a
        // sequence repeat with short periods.
        x = x * 1103515245u + 12345u;
        b = std::uint8_t(x >> 24);
    }
    // The new bytes are now owned by image, and data is pointed at them again so the frame
    // describes exactly this buffer.
    image = std::move(noise);
    image.frame.data = image.bytes.data();
    const QString earlier = record.m_ImgDir_root + QStringLiteral("/door") + (c.graphFormat ? ".bmp" : ".jpg");
    // 3000 bytes, written before the limit is set.
    const QByteArray earlierBytes(3000, 'k');
    if (c.fixedName) {
        record.m_FixedFileName = true;
        record.m_FixedFileNameText = QStringLiteral("door");
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(earlierBytes);
    }
    {
        // The limit holds only inside this block, so the snapshot after it writes without a limit.
        FileSizeLimit limit(20000);
        ASSERT_TRUE(limit.active());
        cb.RequestSnapshot(CSampleGrabberCB::kSnapshotCapture);
        pushFrame();
    }
    ASSERT_TRUE(enginetest::waitUntil([&] { return owner.records().size() == 1; }, 5000));
    const CameraEventRecord r = owner.records().front();
    // A failed write still sends its type-4 record and detail text 12, but the file field is
    // empty.
    EXPECT_EQ(r.type, 4);
    EXPECT_TRUE(quorvelRecordText(r.file).isEmpty());
    EXPECT_EQ(quorvelRecordText(r.detail), option->getText(12));
    // Exactly one error message for the failed write.
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts().front().contains(QStringLiteral("Could not save the snapshot")))
        << messages.texts().front().toStdString();
    EXPECT_EQ(messages.messages().front().kind, LibReporter::Kind::Error);
    // Nothing cut and no temporary file left (hidden ones included); an
    // earlier picture of that name is untouched.
    QStringList left;
    // QDir::Hidden is added so that a hidden temporary file left behind would also be found.
    QDirIterator it(record.m_ImgDir_root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        left << it.next();
    if (c.fixedName) {
        // The earlier file is still the only file, with the same bytes, so the failed write did
        // not cut or replace it.
        EXPECT_EQ(left, QStringList{earlier});
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), earlierBytes);
    } else {
        EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    }

    // Without the limit the next snapshot is written whole and named.
    cb.RequestSnapshot(CSampleGrabberCB::kSnapshotCapture);
    pushFrame();
    ASSERT_TRUE(enginetest::waitUntil([&] { return owner.records().size() == 2; }, 5000));
    const QString file = quorvelRecordText(owner.records()[1].file);
    ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    if (c.graphFormat == 1) {
        // 640 * 3 = 1920 is a multiple of 4, so the bitmap has no padding: 54 + 921600 = 921654
        // bytes.
        EXPECT_EQ(QFileInfo(file).size(), 54 + 640 * 480 * 3);
    }
    // Still one message, so a successful write reports nothing.
    EXPECT_EQ(messages.texts().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedSnapshotWrite,
                         ::testing::Values(FailedWriteCase{"Jpeg", 0, false}, FailedWriteCase{"Bitmap", 1, false},
                                           FailedWriteCase{"JpegOverAnEarlierPicture", 0, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FramePath, PicturePathThatDoesNotFitTheRecordIsRefusedNamingTheFolder)
{
    // A root of 300 characters, in parts short enough for the file system.
    QString root = folder.path() + QStringLiteral("pics");
    // Adds '/' plus at most 60 'd' until the length is 300, and never goes past it. At length 270
    // the segment is 300 - 270 - 1 = 29 letters, ending at exactly 300.
    while (root.size() < 300)
        root += QLatin1Char('/') + QString(std::min<qsizetype>(60, 300 - root.size() - 1), QLatin1Char('d'));
    // The file field holds 259 units plus a terminator, so no path under this root can fit.
    ASSERT_EQ(root.size(), 300);
    ASSERT_TRUE(QDir().mkpath(root));
    record.m_ImgDir_root = root;
    // One capture and one motion snapshot.
    for (int kind : {CSampleGrabberCB::kSnapshotCapture, CSampleGrabberCB::kSnapshotMotion}) {
        record.m_MovePlaySound = false;
        cb.RequestSnapshot(kind);
        pushFrame();
    }
    ASSERT_TRUE(enginetest::waitUntil([&] { return owner.records().size() == 2; }, 5000));
    for (const CameraEventRecord &r : owner.records())
        EXPECT_TRUE(quorvelRecordText(r.file).isEmpty());
    // Both records are still sent, type 4 then type 2, each with an empty file field.
    EXPECT_EQ(owner.records()[0].type, 4);
    EXPECT_EQ(owner.records()[1].type, 2);
    // One message for the run of refusals; it names the folder.
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts().front().contains(root)) << messages.texts().front().toStdString();
    // Nothing written, no dated folder made.
    EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(cb.m_pUploadQueue.snapshot().isEmpty());
}

TEST_F(FramePath, FrameWithoutDataIsRefused)
{
    // A null frame returns -1 and is not counted.
    EXPECT_EQ(cb.BufferCB(0.0, nullptr), -1);
    EXPECT_EQ(cb.m_FrameCount.load(), 0u);
}

// The handshake: a record sent from a streaming thread waits for the UI
// thread, and a UI thread that stops the camera releases it at once; the
// record itself still arrives, also after the messenger (the camera) is gone.
TEST(CameraMessengerTest, CancelReleasesAWaitingSenderAndTheRecordStillArrives)
{
    enginetest::ensureApp();
    RecordingOwner owner;
    // Index 0, no second target and host id 0. Only records matter here.
    auto messenger = std::make_unique<CameraMessenger>(0, &owner, nullptr, 0);
    const CameraEventRecord r = makeCameraEventRecord(4, {}, {}, {}, 0, QStringLiteral("/a.jpg"),
                                                      QDateTime::currentDateTime());
    auto result = std::async(std::launch::async, [&] {
        // The 30-second bound far exceeds the test, so only cancelSends can end this wait quickly.
        return messenger->sendRecord(r, std::chrono::milliseconds(30000));
    });
    // The UI thread does not run its loop (it is busy stopping the camera).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    messenger->cancelSends();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Released rather than TimedOut or Delivered: the cancel ended the wait.
    EXPECT_EQ(result.get(), CameraMessenger::SendResult::Released);
    // While stopped, a send does not wait.
    auto unwaited = std::async(std::launch::async, [&] { return messenger->sendRecord(r); });
    ASSERT_EQ(unwaited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(unwaited.get(), CameraMessenger::SendResult::Queued);
    // The messenger is destroyed with both records still pending. The check after it shows that
    // neither was delivered yet.
    messenger.reset();
    EXPECT_TRUE(owner.records().empty());
    QCoreApplication::processEvents();
    // Both the released record and the queued one arrive once the loop runs.
    ASSERT_EQ(owner.records().size(), 2u);
    EXPECT_EQ(quorvelRecordText(owner.records()[1].file), QStringLiteral("/a.jpg"));
}

TEST(CameraMessengerTest, UiThreadSendsArriveThroughTheLoopAndNotForAGoneOwner)
{
    enginetest::ensureApp();
    auto owner = std::make_unique<RecordingOwner>();
    RecordingOwner *seen = owner.get();
    CameraMessenger messenger(0, owner.get(), nullptr, 0);
    const CameraEventRecord r = makeCameraEventRecord(3, {}, {}, {}, 0, {}, QDateTime::currentDateTime());
    // A send from the UI thread itself returns Queued. The record is delivered by the loop, not
    // inside the call.
    EXPECT_EQ(messenger.sendRecord(r), CameraMessenger::SendResult::Queued);
    EXPECT_TRUE(seen->records().empty());  // not inside the call
    QCoreApplication::processEvents();
    EXPECT_EQ(seen->records().size(), 1u);

    EXPECT_EQ(messenger.sendRecord(r), CameraMessenger::SendResult::Queued);
    // The second record is still pending when its owner is destroyed.
    owner.reset();  // the host destroys its owner before the loop runs
    QCoreApplication::processEvents();
    // With the owner gone, a send reports Dropped.
    EXPECT_EQ(messenger.sendRecord(r), CameraMessenger::SendResult::Dropped);
}

TEST(CameraMessengerTest, DeliveredWhileTheLoopRunsAndBoundedOtherwise)
{
    enginetest::ensureApp();
    RecordingOwner owner;
    CameraMessenger messenger(0, &owner, nullptr, 0);
    const CameraEventRecord r = makeCameraEventRecord(4, {}, {}, {}, 0, {}, QDateTime::currentDateTime());

    auto delivered = std::async(std::launch::async, [&] { return messenger.sendRecord(r); });
    // waitUntil keeps the main thread going while the sender waits, so the record is handed over
    // and the send reports Delivered.
    enginetest::waitUntil([&] { return delivered.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    EXPECT_EQ(delivered.get(), CameraMessenger::SendResult::Delivered);
    EXPECT_EQ(owner.records().size(), 1u);

    // Nobody runs the loop: the sender gives up after its bound; the record
    // still arrives later.
    auto late = std::async(std::launch::async, [&] {
        return messenger.sendRecord(r, std::chrono::milliseconds(50));
    });
    // get() blocks the main thread, so no loop runs during the 50 ms and the send ends TimedOut.
    EXPECT_EQ(late.get(), CameraMessenger::SendResult::TimedOut);
    QCoreApplication::processEvents();
    // The timed-out record was still queued and arrives with the next pass of the loop.
    EXPECT_EQ(owner.records().size(), 2u);
}

// A request made while the previous snapshot's record is being handled
// (the host asks again from its record handler) is kept for the next frame,
// with its own kind.
class RequestingOwner : public QObject {
public:
    // Set by the test before any record arrives.
    CSampleGrabberCB *cb = nullptr;
    std::vector<int> types;
    // Only camera records are handled; other events go to QObject. On the first record it asks for
    // a capture while the frame thread may still be waiting on that record.
    bool event(QEvent *e) override
    {
        if (e->type() != QuorvelCameraEventType)
            return QObject::event(e);
        types.push_back(static_cast<QuorvelCameraEvent *>(e)->record.type);
        if (types.size() == 1)
            cb->RequestSnapshot(CSampleGrabberCB::kSnapshotCapture);
        return true;
    }
};

// After the motion frame the capture request made inside the record handler is still pending with
// its own kind. The next frame writes it as type 4 and clears it.
TEST_F(FramePath, RequestDuringRecordDeliveryIsKeptWithItsKind)
{
    RequestingOwner requesting;
    requesting.cb = &cb;
    // Replaces the owner so records go to the requesting object, with no second target.
    messenger->setTargets(&requesting, nullptr, 0x1234);
    record.m_MovePlaySound = false;
    cb.RequestSnapshot(CSampleGrabberCB::kSnapshotMotion);
    pushFrame();
    ASSERT_EQ(requesting.types, std::vector<int>{2});
    EXPECT_TRUE(cb.m_SnapshotRequested.load());
    EXPECT_EQ(cb.m_SnapshotKind.load(), CSampleGrabberCB::kSnapshotCapture);
    pushFrame();
    EXPECT_EQ(requesting.types, (std::vector<int>{2, 4}));
    EXPECT_FALSE(cb.m_SnapshotRequested.load());
    EXPECT_EQ(cb.m_SnapshotKind.load(), 0);
}
