// The recorder and the unattended actions of a live "testsrc" camera, with
// schedules of a few seconds from now: files read by ffprobe (formats and
// sound), timed snapshots, motion recording with its pre-roll, a recording
// cut by kill -9 in a child process, the disk floor with a fake free-space
// source, timed broadcast, and a camera disabled while it records.
// Programs are started through posix_spawn (ChildProcess.h): this test
// runs in the ThreadSanitizer build.
#include "ChildProcess.h"
#include "GstPlays.h"
#include "ParamName.h"
#include "CameraLibrary.h"
#include "CDataClass.h"
#include "EngineTestSupport.h"
#include "FreePort.h"
#include "AsfPackets.h"
#include "LibReporter.h"
#include "Option.h"
#include "RecordClass.h"
#include "RecordClass_Broadcast.h"
#include "UnattendedActions.h"
#include "UsbCamera.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <cstring>
#include <cstdio>

using namespace quorvel;
using enginetest::RecordingOwner;
using enginetest::UserFolder;
using enginetest::waitUntil;

namespace {

constexpr std::uintptr_t kHostId = 0x4713;

struct Probe {
    bool ok = false;
    QString codec;
    int width = 0;
    int height = 0;
    double fps = 0;  // the video stream's average rate
    int frames = 0;
    QString audioCodec;  // empty: no sound stream
    double duration = 0;  // seconds, from the container
    bool firstIsKey = false;
    QByteArray error;
};

QByteArray runTool(const QString &program, const QStringList &args, QByteArray *err = nullptr)
{
    const testsupport::ProgramResult r = testsupport::runProgram(program, args, 60000);
    if (err)
        *err = r.err;
    return r.out;
}

double rate(const QString &fraction)
{
    const QStringList parts = fraction.split(u'/');
    const double den = parts.size() == 2 ? parts[1].toDouble() : 1;
    return den > 0 ? parts[0].toDouble() / den : 0;
}

// What ffprobe reads of a recording: codec, size and rate, frames counted
// by decoding, the sound stream, the container's duration, and whether the
// first frame is a key frame.
Probe probe(const QString &file)
{
    Probe r;
    const QByteArray out = runTool(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                    QStringLiteral("-show_streams"), QStringLiteral("-show_format"),
                                    QStringLiteral("-of"), QStringLiteral("json"), file},
                                   &r.error);
    const QJsonObject doc = QJsonDocument::fromJson(out).object();
    const QJsonArray streams = doc.value(QStringLiteral("streams")).toArray();
    for (const auto &s : streams) {
        const QJsonObject o = s.toObject();
        if (o.value(QStringLiteral("codec_type")).toString() == QLatin1String("audio"))
            r.audioCodec = o.value(QStringLiteral("codec_name")).toString();
        if (o.value(QStringLiteral("codec_type")).toString() != QLatin1String("video"))
            continue;
        r.ok = true;
        r.codec = o.value(QStringLiteral("codec_name")).toString();
        r.width = o.value(QStringLiteral("width")).toInt();
        r.height = o.value(QStringLiteral("height")).toInt();
        r.fps = rate(o.value(QStringLiteral("avg_frame_rate")).toString());
        r.frames = o.value(QStringLiteral("nb_read_frames")).toString().toInt();
    }
    r.duration = doc.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    const QByteArray first = runTool(QStringLiteral("ffprobe"),
                                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                      QStringLiteral("v:0"), QStringLiteral("-read_intervals"), QStringLiteral("%+#1"),
                                      QStringLiteral("-show_entries"), QStringLiteral("frame=key_frame"),
                                      QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    r.firstIsKey = first.trimmed().startsWith("1");
    return r;
}


QString hms(const QDateTime &t)
{
    return t.toString(QStringLiteral("hh:mm:ss"));
}

// A window of every day from `from` seconds to `to` seconds from now.
ScheduleEntry windowFromNow(int from, int to, QDateTime *start = nullptr)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime a = now.addSecs(from);
    if (start)
        *start = a;
    return ScheduleEntry::make(QStringLiteral("0"), QString(), hms(a), hms(now.addSecs(to)));
}

class LiveRecorder : public ::testing::Test {
protected:
    void SetUp() override
    {
        enginetest::ensureApp();
        folder = std::make_unique<UserFolder>(QStringList{QStringLiteral("testsrc")});
        openCamera();
    }
    void openCamera()
    {
        ASSERT_EQ(lib.Init(folder->environment()), 1);
        lib.open(&owner, &owner, kHostId, nullptr, 0);
        cam = lib.camera(0);
        ASSERT_NE(cam, nullptr);
        ASSERT_TRUE(waitUntil([&] { return cam->Callback().m_FrameCount.load() > 2; }));
    }
    void TearDown() override { lib.release(); }

    std::vector<CameraEventRecord> recordsOfType(int type) const
    {
        std::vector<CameraEventRecord> out;
        for (const auto &r : owner.records())
            if (r.type == type)
                out.push_back(r);
        return out;
    }
    QString recordFolder() const
    {
        return folder->path() + QStringLiteral("00/") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
            + QStringLiteral("Record/");
    }
    QStringList recordings() const
    {
        return QDir(recordFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Records by hand until `frames` frames are in the file (0: stops what
    // runs now) and gives the stopped file.
    QString recordByHandUntilStopped(int frames)
    {
        const std::size_t stops = recordsOfType(QuorvelEvent_RecordingStopped).size();
        if (frames > 0) {
            const std::size_t starts = recordsOfType(QuorvelEvent_RecordingStarted).size();
            cam->Actions().startRecording();
            if (!waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStarted).size() > starts; }))
                return {};
            if (!waitUntil([&] { return cam->Actions().recorder().framesInFile() >= std::uint64_t(frames); }))
                return {};
        }
        cam->Actions().stopRecording();
        if (!waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() > stops; }))
            return {};
        return stoppedFile();
    }
    // The last recording record's file (stop record).
    QString stoppedFile() const
    {
        const auto stops = recordsOfType(QuorvelEvent_RecordingStopped);
        return stops.empty() ? QString() : quorvelRecordText(stops.back().file);
    }

    RecordingLibReporter messages;
    ScopedLibReporter scoped{&messages};
    std::unique_ptr<UserFolder> folder;
    RecordingOwner owner;
    CameraLibrary lib;
    UsbCamera *cam = nullptr;
};

TEST_F(LiveRecorder, RecordingByHandGivesAFinishedFileWithItsRecords)
{
    cam->Actions().startRecording();
    EXPECT_TRUE(cam->Actions().isRecording());  // asked for: on its way
    EXPECT_TRUE(recordsOfType(QuorvelEvent_RecordingStarted).empty());  // never inside the call
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStarted).size() == 1; }));
    const CameraEventRecord started = recordsOfType(QuorvelEvent_RecordingStarted).front();
    const QString file = quorvelRecordText(started.file);
    EXPECT_TRUE(file.startsWith(recordFolder())) << file.toStdString();
    EXPECT_TRUE(file.endsWith(QStringLiteral(".wmv")));
    EXPECT_EQ(quorvelRecordText(started.detail), lib.option()->getText(UnattendedActions::kTextRecordingStarted));
    EXPECT_EQ(quorvelRecordText(started.cameraName), cam->Data().m_CameraName);
    // Written under a temporary name while it runs.
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".part")));

    ASSERT_TRUE(waitUntil([&] { return cam->Actions().recorder().framesInFile() >= 60; }));
    cam->Actions().stopRecording();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 1; }));
    EXPECT_FALSE(cam->Actions().isRecording());
    EXPECT_EQ(stoppedFile(), file);
    EXPECT_EQ(quorvelRecordText(recordsOfType(QuorvelEvent_RecordingStopped).front().detail),
              lib.option()->getText(UnattendedActions::kTextRecordingStopped));
    EXPECT_FALSE(lib.option()->getText(UnattendedActions::kTextRecordingStopped).isEmpty());
    EXPECT_EQ(recordings(), QStringList{QFileInfo(file).fileName()});  // no ".part" left

    const Probe p = probe(file);
    ASSERT_TRUE(p.ok) << p.error.constData();
    EXPECT_EQ(p.codec, QStringLiteral("wmv1"));
    EXPECT_GE(p.frames, 50);
    EXPECT_GT(p.duration, 1.5);
    EXPECT_TRUE(p.firstIsKey);
    EXPECT_TRUE(gstreamerPlays(file));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

TEST_F(LiveRecorder, PageFiveFormatTakesEffectAtTheNextRecording)
{
    cam->ChangeSettings([](CDataClass &d) {
        d.m_VideoFormatRecommended = false;
        d.m_VideoFormat = 0;
        d.m_WMVSize = 1;  // 320 x 240
        d.m_WMVFPS = 14;  // 15 frames per second
    });
    cam->Actions().startRecording();
    ASSERT_TRUE(waitUntil([&] { return cam->Actions().recorder().framesInFile() >= 20; }));
    // Changed while recording: the running file keeps its format.
    cam->ChangeSettings([](CDataClass &d) {
        d.m_VideoFormat = 1;
        d.m_VideoCompressorRecommended = false;
        d.m_VideoCompressor = QStringLiteral("x264enc");
    });
    const QString first = recordByHandUntilStopped(0);
    const Probe a = probe(first);
    EXPECT_EQ(a.codec, QStringLiteral("wmv1")) << a.error.constData();
    EXPECT_EQ(a.width, 320);
    EXPECT_EQ(a.height, 240);

    const QString second = recordByHandUntilStopped(20);
    EXPECT_TRUE(second.endsWith(QStringLiteral(".avi"))) << second.toStdString();
    const Probe b = probe(second);
    EXPECT_EQ(b.codec, QStringLiteral("h264"));
    EXPECT_TRUE(b.firstIsKey);
}

// The format table of page 5: what the settings ask for is what ffprobe
// reads. AVI keeps the camera's size and rate (640 x 480 at 30) whatever
// the WMV values say, and takes its compressor from the installed list.
struct FormatCase {
    const char *name;
    bool formatRecommended;
    int container;  // m_VideoFormat
    bool compressorRecommended;
    const char *compressor;  // m_VideoCompressor
    const char *extension;
    const char *codec;
    int width, height;
    double fps;
};

class RecordingFormats : public LiveRecorder, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RecordingFormats, FileHasTheCodecSizeAndRateTheSettingsAskFor)
{
    const FormatCase c = GetParam();
    cam->ChangeSettings([&c](CDataClass &d) {
        d.m_VideoFormatRecommended = c.formatRecommended;
        d.m_VideoFormat = c.container;
        d.m_VideoCompressorRecommended = c.compressorRecommended;
        d.m_VideoCompressor = QString::fromUtf8(c.compressor);
        d.m_WMVSize = 1;  // 320 x 240
        d.m_WMVFPS = 14;  // 15 frames per second
        d.m_WMVAudio = false;
    });
    const QString file = recordByHandUntilStopped(45);
    EXPECT_TRUE(file.endsWith(QString::fromLatin1(c.extension))) << file.toStdString();
    const Probe p = probe(file);
    ASSERT_TRUE(p.ok) << p.error.constData();
    // ffprobe decodes every frame written, to the file's end.
    EXPECT_EQ(p.frames, int(cam->Actions().recorder().framesInFile())) << p.error.constData();
    EXPECT_EQ(p.codec, QString::fromLatin1(c.codec));
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_NEAR(p.fps, c.fps, 0.5);
    EXPECT_TRUE(p.firstIsKey);
    EXPECT_TRUE(p.audioCodec.isEmpty());
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    LiveRecorder, RecordingFormats,
    ::testing::Values(
        // "使用推荐值" for the format: WMV whatever the list says.
        FormatCase{"RecommendedFormatIsWmv", true, 1, false, "x264enc", ".wmv", "wmv1", 320, 240, 15},
        FormatCase{"WmvWithItsOwnSizeAndRate", false, 0, false, "x264enc", ".wmv", "wmv1", 320, 240, 15},
        FormatCase{"AviWithTheChosenCompressor", false, 1, false, "x264enc", ".avi", "h264", 640, 480, 30},
        // Named as the installed list names it (the long name).
        FormatCase{"AviCompressorByItsListedName", false, 1, false, "JPEG image encoder", ".avi", "mjpeg", 640, 480,
                   30},
        // "使用推荐值" for the compressor: the recommended one of the
        // installed list (here x264enc), not the stored name.
        FormatCase{"AviWithTheRecommendedCompressor", false, 1, true, "JPEG image encoder", ".avi", "h264", 640, 480,
                   30}),
    [](const auto &info) { return std::string(info.param.name); });

// Sound: the camera's input (the test picture's tone) when the format's
// sound switch is on (m_WMVAudio for WMV, m_Audio for AVI), none when off.
struct SoundCase {
    const char *name;
    int container;
    bool wmvAudio;
    bool aviAudio;
    const char *audioCodec;  // "": no sound stream
};

class RecordingSound : public LiveRecorder, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(RecordingSound, FileCarriesTheSoundInputWhenItsSwitchIsOn)
{
    const SoundCase c = GetParam();
    cam->ChangeSettings([&c](CDataClass &d) {
        d.m_VideoFormatRecommended = false;
        d.m_VideoFormat = c.container;
        d.m_VideoCompressorRecommended = false;
        d.m_VideoCompressor = QStringLiteral("x264enc");
        d.m_WMVAudio = c.wmvAudio;
        d.m_Audio = c.aviAudio;
    });
    const QString file = recordByHandUntilStopped(60);
    const Probe p = probe(file);
    ASSERT_TRUE(p.ok) << p.error.constData();
    EXPECT_EQ(p.audioCodec, QString::fromLatin1(c.audioCodec));
    EXPECT_EQ(p.frames, int(cam->Actions().recorder().framesInFile())) << p.error.constData();
    EXPECT_TRUE(p.firstIsKey);
    EXPECT_TRUE(gstreamerPlays(file));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(LiveRecorder, RecordingSound,
                         ::testing::Values(SoundCase{"WmvWithSound", 0, true, false, "wmav2"},
                                           SoundCase{"WmvWithoutSound", 0, false, true, ""},
                                           SoundCase{"AviWithSound", 1, false, true, "mp3"},
                                           SoundCase{"AviWithoutSound", 1, true, false, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

// Log lines of the engine seen by this process, while it lives.
class LogLines {
public:
    LogLines()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    int count(const QString &part) const
    {
        std::lock_guard guard(m_lock);
        return int(std::count_if(m_lines.begin(), m_lines.end(), [&](const QString &l) { return l.contains(part); }));
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (LogLines *self = s_current) {
            std::lock_guard guard(self->m_lock);
            self->m_lines << text;
            if (self->m_previous)
                self->m_previous(type, context, text);
        }
    }
    static inline std::atomic<LogLines *> s_current{nullptr};
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_lock;
    QStringList m_lines;
};

// A camera without a sound input (as on a machine without a sound card):
// the recordings go on with the picture alone, and the log says so once.
TEST_F(LiveRecorder, WithoutASoundInputRecordingGoesOnWithThePictureAndSaysSoOnce)
{
    LogLines log;
    cam->Actions().setAudioInput([] { return static_cast<GstElement *>(nullptr); });
    cam->ChangeSettings([](CDataClass &d) { d.m_WMVAudio = true; });
    for (int i = 0; i < 2; ++i) {
        const Probe p = probe(recordByHandUntilStopped(30));
        ASSERT_TRUE(p.ok) << p.error.constData();
        EXPECT_EQ(p.codec, QStringLiteral("wmv1"));
        EXPECT_TRUE(p.audioCodec.isEmpty()) << p.audioCodec.toStdString();
    }
    EXPECT_EQ(log.count(QStringLiteral("recording without sound")), 1);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

// A sound input that cannot start, that gives no sound, that starts but
// sends nothing, or that stops sending in a recording: the recorder goes
// on with the picture alone (never held back by the muxer waiting for
// sound), the input is freed, and the log says why once. A file whose
// input never sent has no sound stream; one whose input stopped keeps the
// sound it got, shorter than the picture.
struct BadInputCase {
    const char *name;
    const char *description;  // the input, as gst-launch-1.0 writes it
    const char *logged;
    const char *audioCodec;  // "": no sound stream
    // The input's valve "tap" is closed once the file has sound.
    bool closeTapOnceSounding = false;
    bool avi = false;  // AVI (H.264, MP3) rather than WMV
};

class BadSoundInput : public LiveRecorder, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadSoundInput, IsLeftOutAndThePictureRecorded)
{
    const BadInputCase c = GetParam();
    if (c.avi) {
        cam->ChangeSettings([](CDataClass &d) {
            d.m_VideoFormatRecommended = false;
            d.m_VideoFormat = 1;
            d.m_VideoCompressorRecommended = false;
            d.m_VideoCompressor = QStringLiteral("x264enc");
            d.m_Audio = true;
        });
    }
    LogLines log;
    // Inputs made and inputs freed again; the last input's tap.
    static std::atomic<int> made{0}, freed{0};
    made = freed = 0;
    static std::mutex tapLock;
    static GstElement *tap = nullptr;  // a reference of the test's
    cam->Actions().setAudioInput([description = c.description] {
        GstElement *e = gst_parse_bin_from_description(description, TRUE, nullptr);
        if (e) {
            ++made;
            g_object_weak_ref(G_OBJECT(e), [](gpointer, GObject *) { ++freed; }, nullptr);
            std::lock_guard guard(tapLock);
            tap = gst_bin_get_by_name(GST_BIN(e), "tap");
        }
        return e;
    });
    for (int i = 0; i < 2; ++i) {
        const std::size_t starts = recordsOfType(QuorvelEvent_RecordingStarted).size();
        cam->Actions().startRecording();
        ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStarted).size() > starts; }));
        if (c.closeTapOnceSounding) {
            ASSERT_TRUE(waitUntil([&] { return cam->Actions().recorder().soundInFile() >= 10; }));
            std::lock_guard guard(tapLock);
            ASSERT_NE(tap, nullptr);
            g_object_set(tap, "drop", TRUE, nullptr);
        }
        ASSERT_TRUE(waitUntil([&] { return cam->Actions().recorder().framesInFile() >= 30; }));
        // While the picture is recorded, nothing of the input is kept.
        EXPECT_TRUE(waitUntil([&] { return freed.load() == made.load(); }, 20000));
        EXPECT_EQ(made.load(), i + 1);
        // The picture is not held back: it reaches the file (a muxer waiting
        // for sound would write nothing) after the input is gone.
        const QString part = cam->Actions().recordingFile() + QStringLiteral(".part");
        const qint64 written = QFileInfo(part).size();
        const std::uint64_t frames = cam->Actions().recorder().framesInFile();
        ASSERT_TRUE(waitUntil([&] { return cam->Actions().recorder().framesInFile() >= frames + 30; }));
        EXPECT_TRUE(waitUntil([&] { return QFileInfo(part).size() > written + 20000; }, 20000))
            << written << " bytes, then " << QFileInfo(part).size();
        const QString file = recordByHandUntilStopped(0);
        {
            std::lock_guard guard(tapLock);
            if (tap)
                gst_object_unref(tap);
            tap = nullptr;
        }
        const Probe p = probe(file);
        ASSERT_TRUE(p.ok) << p.error.constData();
        EXPECT_EQ(p.codec, c.avi ? QStringLiteral("h264") : QStringLiteral("wmv1"));
        EXPECT_EQ(p.audioCodec, QString::fromLatin1(c.audioCodec));
        EXPECT_EQ(p.frames, int(cam->Actions().recorder().framesInFile())) << p.error.constData();
        EXPECT_TRUE(gstreamerPlays(file));
    }
    EXPECT_EQ(log.count(QStringLiteral("recording without sound: ") + QString::fromLatin1(c.logged)), 1);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    LiveRecorder, BadSoundInput,
    ::testing::Values(BadInputCase{"CannotStart", "filesrc location=/nonexistent/sound.wav",
                                   "the sound input cannot be started", ""},
                      BadInputCase{"GivesNoSound", "videotestsrc is-live=true", "the sound input does not connect",
                                   ""},
                      // Starts, but no sample ever comes (a stuck device).
                      BadInputCase{"SendsNothing", "audiotestsrc is-live=true ! valve drop=true",
                                   "the sound input sends nothing", ""},
                      BadInputCase{"StopsSending", "audiotestsrc is-live=true ! valve name=tap drop=false",
                                   "the sound input stopped sending", "wmav2", true},
                      BadInputCase{"StopsSendingInAvi", "audiotestsrc is-live=true ! valve name=tap drop=false",
                                   "the sound input stopped sending", "mp3", true, true}),
    [](const auto &info) { return std::string(info.param.name); });

// An AVI compressor that cannot be used: one message naming it, and the
// recommended format (WMV) recorded instead.
class UnusableCompressor : public LiveRecorder, public ::testing::WithParamInterface<const char *> {};

TEST_P(UnusableCompressor, IsNamedOnceAndWmvIsRecorded)
{
    const QString name = QString::fromUtf8(GetParam());
    cam->ChangeSettings([&name](CDataClass &d) {
        d.m_VideoFormatRecommended = false;
        d.m_VideoFormat = 1;
        d.m_VideoCompressorRecommended = false;
        d.m_VideoCompressor = name;
    });
    for (int i = 0; i < 2; ++i) {
        const QString file = recordByHandUntilStopped(20);
        EXPECT_TRUE(file.endsWith(QStringLiteral(".wmv"))) << file.toStdString();
        EXPECT_EQ(probe(file).codec, QStringLiteral("wmv1"));
    }
    ASSERT_EQ(messages.count(), 1) << messages.texts().join(u'|').toStdString();
    EXPECT_TRUE(messages.texts().front().contains(name));
}

INSTANTIATE_TEST_SUITE_P(LiveRecorder, UnusableCompressor,
                         ::testing::Values("Indeo? Video 5.2 Compression Filter",  // not installed here
                                           "Theora video encoder"),                // installed; AVI cannot hold it
                         [](const auto &info) { return vq::test::paramName(info.param); });

// The test picture's ball crosses this region half a second after its
// pipeline starts, and not again for many seconds.
const MoveRect kBallRegion{450, 370, 460, 380};

bool motionRecordAsked(const RecordingOwner &owner)
{
    for (const auto &n : owner.notes())
        if (n.message == WM_CAMERA_MOTIONRECORD && n.wParam == 1 && n.lParam == kHostId)
            return true;
    return false;
}

TEST_F(LiveRecorder, TheBallCrossingTheRegionGivesOneMotionRecording)
{
    constexpr int kQuiet = 2;
    cam->ChangeSettings([](CDataClass &d) {
        d.m_MoveCheck = true;
        d.m_CapVideo_move = true;
        d.m_CapVideo_moveStop = kQuiet;
        d.m_MoveRect = kBallRegion;
        d.m_NoCapImage_move = true;
        d.m_MovePlaySound = false;
        // The picture alone: once, under the address sanitizer, a motion
        // recording with sound was opened and ended without a frame just
        // before the real one (not reproduced since). The sound of a
        // recording has tests of its own.
        d.m_WMVAudio = false;
    });
    // A new pipeline: the ball starts again.
    cam->Disable();
    cam->SetMotionDetection(true);
    cam->Enable();
    ASSERT_TRUE(waitUntil([&] { return !recordsOfType(QuorvelEvent_MotionSnapshot).empty(); }, 15000));
    const QDateTime firstMotion = QDateTime::currentDateTime();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 1; }, 20000));
    const QDateTime stopped = QDateTime::currentDateTime();
    EXPECT_EQ(recordsOfType(QuorvelEvent_RecordingStarted).size(), 1u);
    EXPECT_TRUE(motionRecordAsked(owner));  // the host still gets the request

    const Probe p = probe(stoppedFile());
    ASSERT_TRUE(p.ok) << p.error.constData();
    EXPECT_TRUE(p.firstIsKey);
    EXPECT_GE(p.duration, kQuiet - 1.0) << "duration " << p.duration;
    EXPECT_LE(p.duration, UnattendedActions::kPreRoll.count() / 1000.0 + firstMotion.msecsTo(stopped) / 1000.0 + 1.0)
        << "duration " << p.duration;
    // Frames all along, not a few pictures stretched: a third of the test
    // picture's 30 a second, since a machine busy with other tests (or the
    // sanitizers) delivers fewer.
    EXPECT_GE(p.frames, int(p.duration * 10));
}

// Motion as the detector reports it to the recorder (its motion count),
// at the moments the test chooses.
void motionNow(UsbCamera *cam)
{
    cam->Callback().m_MotionEvents.fetch_add(1);
}

TEST_F(LiveRecorder, MotionRecordingStartsWithTheFullPreRollAndEndsAfterTheQuietTime)
{
    constexpr int kQuiet = 2;
    cam->ChangeSettings([](CDataClass &d) {
        d.m_MoveCheck = true;
        d.m_CapVideo_move = true;
        d.m_CapVideo_moveStop = kQuiet;
        d.m_MoveRect = {0, 0, 10, 10};  // where nothing moves
    });
    // The pre-roll fills up to its length, from a key frame.
    ASSERT_TRUE(waitUntil([&] { return cam->Actions().recorder().preRollSpan() >= std::chrono::milliseconds(4800); },
                          20000));
    EXPECT_TRUE(recordsOfType(QuorvelEvent_RecordingStarted).empty());
    const std::size_t preRollBytes = cam->Actions().recorder().preRollBytes();
    EXPECT_GT(preRollBytes, 0u);
    EXPECT_LT(preRollBytes, std::size_t(2) << 20);
    motionNow(cam);
    const QDateTime motion = QDateTime::currentDateTime();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStarted).size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 1; }, 20000));
    const double stopDelay = motion.msecsTo(QDateTime::currentDateTime()) / 1000.0;
    EXPECT_GE(stopDelay, kQuiet - 1.0);

    const Probe p = probe(stoppedFile());
    ASSERT_TRUE(p.ok) << p.error.constData();
    EXPECT_TRUE(p.firstIsKey);
    // Pre-roll (5 s, up to one key-frame group more) plus the quiet time.
    EXPECT_GE(p.duration, 4.8 + kQuiet - 1.0) << "duration " << p.duration;
    EXPECT_LE(p.duration, 5.0 + 1.2 + stopDelay + 0.5) << "duration " << p.duration;
}

TEST_F(LiveRecorder, MotionDuringTheQuietTimeExtendsTheSameFile)
{
    constexpr int kQuiet = 2;
    cam->ChangeSettings([](CDataClass &d) {
        d.m_MoveCheck = true;
        d.m_CapVideo_move = true;
        d.m_CapVideo_moveStop = kQuiet;
        d.m_MoveRect = {0, 0, 10, 10};
    });
    ASSERT_TRUE(waitUntil([&] { return cam->Actions().recorder().encoderRunning(); }));
    motionNow(cam);
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStarted).size() == 1; }));
    // Motion every second for 5 s: longer than the quiet time, never a gap
    // as long.
    QElapsedTimer t;
    t.start();
    qint64 lastMotionAt = 0;
    for (int i = 1; i <= 5; ++i) {
        waitUntil([&] { return t.elapsed() >= i * 1000; }, 2000);
        lastMotionAt = QDateTime::currentMSecsSinceEpoch();
        motionNow(cam);
    }
    EXPECT_TRUE(recordsOfType(QuorvelEvent_RecordingStopped).empty());
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 1; }, 20000));
    // The whole quiet time after the last motion (the detector sees it
    // after this moment), to the millisecond, not to the second.
    EXPECT_GE(QDateTime::currentMSecsSinceEpoch() - lastMotionAt, kQuiet * 1000);
    EXPECT_EQ(recordsOfType(QuorvelEvent_RecordingStarted).size(), 1u);
    EXPECT_GE(probe(stoppedFile()).duration, 5.0 + kQuiet - 1.0);
}

TEST_F(LiveRecorder, TimedRecordingWindowGivesOneFileOfItsLength)
{
    constexpr int kFrom = 2;
    constexpr int kTo = 8;
    QDateTime windowStart;
    cam->m_pCaptureVideo->scheduleList = {windowFromNow(kFrom, kTo, &windowStart)};
    cam->SchedulesChanged();
    // Windows are whole seconds: the window runs from windowStart's second
    // to the one kTo - kFrom seconds later.
    const QDateTime from = windowStart.addMSecs(-windowStart.time().msec());
    const QDateTime to = from.addSecs(kTo - kFrom);
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStarted).size() == 1; }, 15000));
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 1; }, 30000));
    const QString file = stoppedFile();
    ASSERT_EQ(recordings(), QStringList{QFileInfo(file).fileName()});
    // The window as the recorder saw it: its file is named by the moment it
    // started, and last written when it ended. A busy machine starts it
    // late; neither edge comes before the window's.
    const QDateTime started = QDateTime::fromString(QFileInfo(file).completeBaseName(),
                                                    QStringLiteral("yyyy-MM-dd HHmmsszzz"));
    const QDateTime ended = QFileInfo(file).lastModified();
    ASSERT_TRUE(started.isValid()) << file.toStdString();
    EXPECT_GE(started, from.addMSecs(-100)) << started.toString().toStdString();
    EXPECT_GE(ended, to.addMSecs(-100)) << ended.toString().toStdString();
    const double seen = started.msecsTo(ended) / 1000.0;
    const Probe p = probe(file);
    ASSERT_TRUE(p.ok) << p.error.constData();
    // The file's length is the window's as seen, less the wait for its
    // first key frame (asked for at once) and the muxer's end.
    EXPECT_NEAR(p.duration, seen, 1.5) << "window seen " << seen << " s";
    EXPECT_GE(p.duration, 1.0);
    EXPECT_TRUE(p.firstIsKey);
}

TEST_F(LiveRecorder, DamagedScheduleEntryIsReportedOnceAndTheOthersRun)
{
    cam->m_pCaptureVideo->scheduleList = {ScheduleEntry::make(QStringLiteral("0"), QString(), QStringLiteral("25:00:00"),
                                                              QStringLiteral("26:00:00")),
                                          windowFromNow(1, 4)};
    cam->SchedulesChanged();
    cam->SchedulesChanged();  // the same damage: not again
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 1; }, 10000));
    ASSERT_EQ(messages.count(), 1) << messages.texts().join(u'|').toStdString();
    EXPECT_TRUE(messages.texts().front().contains(QStringLiteral("captureVideo.bin")));
}

TEST_F(LiveRecorder, TimedSnapshotsArriveAtTheirIntervalOnlyInsideTheWindow)
{
    QDateTime start;
    cam->m_pCaptureImage->scheduleList = {windowFromNow(2, 6, &start)};
    cam->m_pCaptureImage->snapInterval = 1;
    cam->SchedulesChanged();
    const QDateTime end = start.addSecs(4);
    QElapsedTimer t;
    t.start();
    waitUntil([&] { return t.elapsed() > 9000; }, 10000);
    const auto snaps = recordsOfType(QuorvelEvent_CaptureSnapshot);
    EXPECT_GE(snaps.size(), 3u);
    EXPECT_LE(snaps.size(), 5u);
    for (const auto &r : snaps) {
        const QString file = quorvelRecordText(r.file);
        EXPECT_TRUE(file.contains(QStringLiteral("TimingCapture"))) << file.toStdString();
        EXPECT_TRUE(QFileInfo::exists(file));
        const QTime at = QTime::fromString(quorvelRecordText(r.time), QStringLiteral("hh:mm:ss"));
        EXPECT_GE(at, start.time().addSecs(-1)) << at.toString().toStdString();
        EXPECT_LE(at, end.time().addSecs(1)) << at.toString().toStdString();
    }
}

TEST_F(LiveRecorder, TimedBroadcastAnswersInsideTheWindowOnly)
{
    const int port = vq::test::freePort();
    cam->ChangeSettings([port](CDataClass &d) {
        d.m_Port = port;
        d.m_BroadcastSize = 1;
    });
    auto answers = [port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(std::uint16_t(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    };
    EXPECT_FALSE(answers());
    cam->m_pBroadcast->scheduleList = {windowFromNow(2, 6)};
    cam->SchedulesChanged();
    ASSERT_TRUE(waitUntil([&] { return cam->IsBroadcasting(); }, 8000));
    EXPECT_TRUE(answers());
    ASSERT_TRUE(waitUntil([&] { return !cam->IsBroadcasting(); }, 10000));
    EXPECT_FALSE(answers());
    EXPECT_TRUE(waitUntil([&] {
        return recordsOfType(QuorvelEvent_BroadcastWithoutRecording).size() == 1
            && recordsOfType(QuorvelEvent_NetworkSnapshotOrBroadcastStop).size() == 1;
    })) << messages.texts().join(u'|').toStdString();
}

TEST_F(LiveRecorder, MotionHoursSwitchDetectionOnlyInsideTheirWindow)
{
    cam->ChangeSettings([](CDataClass &d) {
        d.m_MoveCheck = true;
        d.m_MoveRect = {0, 0, 640, 480};
        d.m_MoveInterval = 100;
        d.m_NoCapImage_move = true;
    });
    cam->m_pMoveCheck->scheduleList = {windowFromNow(3, 6)};
    cam->SchedulesChanged();
    ASSERT_TRUE(waitUntil([&] { return !cam->Callback().m_Settings.load()->m_MoveCheck; }));
    ASSERT_TRUE(waitUntil([&] { return cam->Callback().m_Settings.load()->m_MoveCheck; }, 8000));
    ASSERT_TRUE(waitUntil([&] { return !cam->Callback().m_Settings.load()->m_MoveCheck; }, 8000));
    EXPECT_TRUE(cam->Data().m_MoveCheck);  // the user's switch stays as set
}

// Free space: a file system of `total` bytes holding the files under `root`.
class FolderSpace : public FreeSpaceSource {
public:
    FolderSpace(QString root, qint64 total) : m_root(std::move(root)), m_total(total) {}
    std::optional<FreeSpace> query(const QString &) const override
    {
        qint64 used = 0;
        QDirIterator it(m_root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            used += it.fileInfo().size();
        }
        return FreeSpace{m_total, std::max<qint64>(0, m_total - used)};
    }

private:
    QString m_root;
    qint64 m_total;
};

void writeFile(const QString &path, qint64 bytes, const QDateTime &modified)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
    f.close();
    f.open(QIODevice::ReadWrite);
    f.setFileTime(modified, QFileDevice::FileModificationTime);
}

TEST_F(LiveRecorder, DiskFloorRemovesTheOldestCaptureFilesFirstAndNothingElse)
{
    const QString root = folder->path();
    const QDateTime old = QDateTime::currentDateTime().addDays(-30);
    const QString oldest = root + QStringLiteral("00/20200101Record/2020-01-01 000000000.wmv");
    const QString older = root + QStringLiteral("00/20200102AlarmCapture/2020-01-02 000000000.jpg");
    const QString stranger = root + QStringLiteral("keep-me.bin");
    writeFile(oldest, 3 << 20, old);
    writeFile(older, 3 << 20, old.addDays(1));
    writeFile(stranger, 1 << 20, old.addDays(-5));
    // 10 MB with a floor of 4 MB: 7 MB used, the oldest capture must go.
    FolderSpace space(root, 10 << 20);
    cam->Actions().setDiskSpace(&space, FloorRule{4 << 20, 5});
    cam->Actions().startRecording();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStarted).size() == 1; }));
    EXPECT_FALSE(QFileInfo::exists(oldest));
    EXPECT_TRUE(QFileInfo::exists(older));
    EXPECT_TRUE(QFileInfo::exists(stranger));
    cam->Actions().stopRecording();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 1; }));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

TEST_F(LiveRecorder, FullDiskWithNothingToRemoveStopsRecordingWithOneMessage)
{
    const QString stranger = folder->path() + QStringLiteral("keep-me.bin");
    writeFile(stranger, 3 << 20, QDateTime::currentDateTime().addDays(-9));
    FolderSpace space(folder->path(), 6 << 20);
    cam->Actions().setDiskSpace(&space, FloorRule{4 << 20, 5});
    cam->Actions().startRecording();
    ASSERT_TRUE(waitUntil([&] { return messages.count() >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return !cam->Actions().isRecording(); }));
    EXPECT_EQ(messages.count(), 1) << messages.texts().join(u'|').toStdString();
    EXPECT_TRUE(recordsOfType(QuorvelEvent_RecordingStarted).empty());
    EXPECT_TRUE(QFileInfo::exists(stranger));
    EXPECT_TRUE(recordings().isEmpty());
}

// The same on a real small file system (a tmpfs of 16 MB, where this
// process may mount one): the free space the system reports holds the floor.
TEST_F(LiveRecorder, RealSmallDiskKeepsItsFloorByRemovingTheOldestRecordings)
{
    QTemporaryDir mountPoint;
    if (::mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    struct Unmount {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{mountPoint.path()};
    const QString root = mountPoint.path() + QStringLiteral("/records/");
    const QDateTime old = QDateTime::currentDateTime().addDays(-10);
    QStringList olds;
    for (int i = 0; i < 4; ++i) {
        olds << root + QStringLiteral("00/2020010%1Record/old.wmv").arg(i + 1);
        writeFile(olds.back(), 3 << 20, old.addDays(i));
    }
    cam->SetCapDirRoot(root);
    SystemFreeSpace system;
    const FloorRule floor{8 << 20, 5};
    cam->Actions().setDiskSpace(&system, floor);
    cam->Actions().startRecording();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStarted).size() == 1; }));
    const auto space = system.query(root);
    ASSERT_TRUE(space.has_value());
    EXPECT_GE(space->availableBytes, floor.minimumBytes);
    // 12 MB of 16 used, 4 free: the two oldest go (10 free), the newer stay.
    EXPECT_FALSE(QFileInfo::exists(olds[0]));
    EXPECT_FALSE(QFileInfo::exists(olds[1]));
    EXPECT_TRUE(QFileInfo::exists(olds[2]));
    EXPECT_TRUE(QFileInfo::exists(olds[3]));
    cam->Actions().stopRecording();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 1; }));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

TEST_F(LiveRecorder, DisablingOrClosingWhileRecordingEndsTheFileAndSendsTheStop)
{
    cam->Actions().startRecording();
    ASSERT_TRUE(waitUntil([&] { return cam->Actions().recorder().framesInFile() >= 30; }));
    cam->Disable();
    // Ended before Disable returned; the record comes through the event loop.
    const QStringList files = recordings();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.front().endsWith(QStringLiteral(".wmv")));
    EXPECT_FALSE(cam->Actions().isRecording());
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 1; }));
    EXPECT_TRUE(probe(recordFolder() + files.front()).firstIsKey);

    // Enabled again and closed while recording: the same.
    cam->Enable();
    ASSERT_TRUE(waitUntil([&] { return cam->Callback().m_FrameCount.load() > 40; }));
    cam->Actions().startRecording();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStarted).size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return cam->Actions().recorder().framesInFile() >= 30; }));
    lib.release();
    cam = nullptr;
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 2; }));
    EXPECT_EQ(recordings().size(), 2);
    for (const QString &f : recordings())
        EXPECT_FALSE(f.endsWith(QStringLiteral(".part")));
}

// A source that stops giving frames (as a lost stream does) ends the
// recording properly; frames again start a new file.
TEST_F(LiveRecorder, SourceWithoutFramesEndsTheRecordingAndFramesAgainStartANewOne)
{
    cam->Actions().startRecording();
    ASSERT_TRUE(waitUntil([&] { return cam->Actions().recorder().framesInFile() >= 30; }));
    ASSERT_EQ(gst_element_set_state(cam->Pipeline()->graph(), GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 1; }, 15000));
    EXPECT_TRUE(probe(stoppedFile()).firstIsKey);
    gst_element_set_state(cam->Pipeline()->graph(), GST_STATE_PLAYING);
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStarted).size() == 2; }, 15000));
    ASSERT_TRUE(waitUntil([&] { return cam->Actions().recorder().framesInFile() >= 20; }));
    cam->Actions().stopRecording();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 2; }));
    EXPECT_EQ(recordings().size(), 2);
    EXPECT_TRUE(probe(stoppedFile()).ok);
}

// A recording that gets no frame (stopped before the first, or its source
// gives none) leaves no file that players refuse; its stop names no file.
TEST_F(LiveRecorder, RecordingWithoutAFrameKeepsNoFile)
{
    ASSERT_EQ(gst_element_set_state(cam->Pipeline()->graph(), GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
    cam->Actions().startRecording();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStarted).size() == 1; }));
    EXPECT_FALSE(quorvelRecordText(recordsOfType(QuorvelEvent_RecordingStarted).front().file).isEmpty());
    cam->Actions().stopRecording();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 1; }));
    EXPECT_EQ(cam->Actions().recorder().framesInFile(), 0u);
    EXPECT_TRUE(stoppedFile().isEmpty()) << stoppedFile().toStdString();
    EXPECT_TRUE(recordings().isEmpty()) << recordings().join(u'|').toStdString();

    // Frames again: the next recording is kept as before.
    gst_element_set_state(cam->Pipeline()->graph(), GST_STATE_PLAYING);
    cam->Actions().startRecording();
    ASSERT_TRUE(waitUntil([&] { return cam->Actions().recorder().framesInFile() >= 20; }));
    cam->Actions().stopRecording();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(QuorvelEvent_RecordingStopped).size() == 2; }));
    EXPECT_TRUE(probe(stoppedFile()).ok);
}

// A child process records until it is killed; what it wrote plays, and the
// next start of the camera gives the file its name.
TEST_F(LiveRecorder, RecordingCutByKillPlaysAndIsNamedAtTheNextStart)
{
    lib.release();
    testsupport::ChildProcess child;  // its log goes to this test's
    child.setEnv(QStringLiteral("QUORVEL_RECORDER_CHILD"), folder->path());
    ASSERT_TRUE(child.start(QCoreApplication::applicationFilePath(), {})) << child.errorString().toStdString();
    QString part;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList parts = QDir(recordFolder()).entryList({QStringLiteral("*.part")}, QDir::Files);
        if (parts.isEmpty())
            return false;
        part = recordFolder() + parts.front();
        return QFileInfo(part).size() > 100000;
    }, 30000));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));

    const Probe cut = probe(part);
    ASSERT_TRUE(cut.ok) << cut.error.constData();
    EXPECT_GE(cut.frames, 30);
    EXPECT_TRUE(cut.firstIsKey);
    EXPECT_TRUE(gstreamerPlays(part));

    openCamera();
    const QString named = part.chopped(5);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(named); }));
    EXPECT_FALSE(QFileInfo::exists(part));
}

// A data packet as asfmux writes it gives both its length and its
// padding, the length counting only the filled bytes. The mend makes the
// length the packet's (what ffprobe reads) where padding follows, and
// changes nothing else.
struct AsfMendCase {
    const char *name;
    QByteArray before;  // the packet's first bytes (the rest filler)
    QByteArray after;   // empty: unchanged
};

class AsfPacketMend : public ::testing::TestWithParam<AsfMendCase> {};

TEST_P(AsfPacketMend, SetsTheLengthOfPaddedPacketsOnly)
{
    const AsfMendCase c = GetParam();
    constexpr int kPacket = 64;
    QByteArray packet = c.before + QByteArray(kPacket - c.before.size(), '\x07');
    const QByteArray expected = c.after.isEmpty() ? packet : c.after + packet.mid(c.after.size());
    EXPECT_EQ(mendAsfPacket(reinterpret_cast<std::uint8_t *>(packet.data()), kPacket), !c.after.isEmpty());
    EXPECT_EQ(packet.toHex().toStdString(), expected.toHex().toStdString());
}

// Flags: 0x51 gives length and padding as words, 0x79 as double words,
// 0x11 a padding without a length; 0x82 announces 2 bytes of error
// correction data before them. 0x40 = 64, the packet size.
INSTANTIATE_TEST_SUITE_P(
    LiveRecorder, AsfPacketMend,
    ::testing::Values(AsfMendCase{"PaddedLast", QByteArray::fromHex("515d14002c00"), QByteArray::fromHex("515d40002c00")},
                      AsfMendCase{"Full", QByteArray::fromHex("515d40000000"), {}},
                      AsfMendCase{"FieldsThatDoNotAddUp", QByteArray::fromHex("515d14000800"), {}},
                      AsfMendCase{"DoubleWordFields", QByteArray::fromHex("795d140000002c000000"),
                                  QByteArray::fromHex("795d400000002c000000")},
                      AsfMendCase{"AfterErrorCorrectionData", QByteArray::fromHex("820000515d14002c00"),
                                  QByteArray::fromHex("820000515d40002c00")},
                      AsfMendCase{"NoLengthField", QByteArray::fromHex("115d2c00"), {}}),
    [](const auto &info) { return std::string(info.param.name); });

int childRecords(const QString &userFolder)
{
    enginetest::ensureApp();
    OptionEnvironment env;
    env.videoDevices = [] { return QList<CaptureDevice>{}; };
    env.videoCompressors = [] { return QStringList{}; };
    env.audioInputs = [] { return QStringList{}; };
    env.audioCompressors = [] { return QStringList{}; };
    env.userFolder = userFolder;
    env.langFolder = QStringLiteral(QUORVEL_TEST_LANG_DIR);
    static CameraLibrary lib;
    lib.Init(env);
    lib.open(nullptr, nullptr, 0, nullptr, 0);
    lib.camera(0)->Actions().startRecording();
    return QCoreApplication::exec();  // until killed
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("QUORVEL_RECORDER_CHILD")) {
        int n = 1;
        static char name[] = "recorder_child";
        static char *args[] = {name, nullptr};
        QCoreApplication app(n, args);
        return childRecords(qEnvironmentVariable("QUORVEL_RECORDER_CHILD"));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
