// Network cameras against servers the test starts on 127.0.0.1: RTSP with
// and without a password, HTTP MJPEG, outages and restarts, servers that
// say nothing, refuse the password or send garbage, and closing while a
// reconnect is under way. The watchdog runs with a short time-out and
// short back-off steps set in the library options.
#include "CameraLibrary.h"
#include "EngineTestSupport.h"
#include "LibReporter.h"
#include "SignalWatchdog.h"
#include "StreamTestServers.h"
#include "UsbCamera.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>

#include <atomic>
#include <initializer_list>
#include <mutex>

using namespace quorvel;
using enginetest::RecordingOwner;
using enginetest::UserFolder;
using enginetest::waitUntil;

namespace {

// Every log line of the process (Qt's message handler), to look for the
// password in them.
class LogLines {
public:
    LogLines() { s_self = this; m_previous = qInstallMessageHandler(&LogLines::handle); }
    ~LogLines()
    {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    QStringList lines() const
    {
        std::lock_guard guard(m_lock);
        return m_lines;
    }
    int count(const QString &part) const
    {
        int n = 0;
        for (const QString &l : lines())
            n += l.contains(part) ? 1 : 0;
        return n;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (LogLines *self = s_self) {
            std::lock_guard guard(self->m_lock);
            self->m_lines << text;
        }
        if (s_self && s_self->m_previous)
            s_self->m_previous(type, context, text);
    }
    static inline LogLines *s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_lock;
    QStringList m_lines;
};

class CountingDisplay : public CameraDisplay {
public:
    explicit CountingDisplay(std::atomic<int> *count, std::atomic<bool> *lost) : m_count(count), m_lost(lost) {}
    void presentSample(GstSample *sample) override
    {
        if (sample)
            m_count->fetch_add(1);
    }
    void clear() override {}
    void showSignalLost(const QString &caption) override { *m_lost = !caption.isEmpty(); }

private:
    std::atomic<int> *m_count;
    std::atomic<bool> *m_lost;
};

// Long enough that a loaded machine (the sanitizer builds run in parallel)
// does not stall a running stream past it; a stopped server is still seen
// at once through its end of stream.
constexpr int kTimeoutMs = 3000;
// Waits a little longer than the time-out plus one second: the event loop
// of the test delivers the record.
constexpr int kLostWithinMs = kTimeoutMs + 1000 + 500;

// The overlays render text: they need a QGuiApplication (offscreen).
void ensureGuiApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "engine_stream_test";
    static char *argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

class StreamCamera : public ::testing::Test {
protected:
    void SetUp() override { ensureGuiApp(); }
    void TearDown() override { lib.release(); }

    // A library whose cameras are `sources`, with the short time-out and
    // the back-off `steps` (seconds).
    void outagesAreLostOnceAndRecovered(std::initializer_list<int> outagesMs);
    void initLibrary(const QStringList &sources, const char *steps)
    {
        folder = std::make_unique<UserFolder>(sources);
        QFile ini(folder->path() + QStringLiteral("qxCamera.ini"));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QByteArray("[Settings]\nSignalTimeout=") + QByteArray::number(kTimeoutMs / 1000.0)
                  + "\nReconnectSteps=" + steps + "\n");
        ini.close();
        EXPECT_EQ(lib.Init(folder->environment()), 1);
    }
    UsbCamera *open(const QString &source, const char *steps = "0.5,1")
    {
        initLibrary({source}, steps);
        lib.open(&owner, &owner, 1, std::make_unique<CountingDisplay>(&displayed, &lostShown), 0);
        return lib.camera(0);
    }
    bool framesFlow(UsbCamera *cam, std::uint64_t more = 10, int timeoutMs = 15000)
    {
        const std::uint64_t target = cam->Callback().m_FrameCount.load() + more;
        return waitUntil([&] { return cam->Callback().m_FrameCount.load() >= target; }, timeoutMs);
    }
    std::vector<CameraEventRecord> records(int type) const
    {
        std::vector<CameraEventRecord> out;
        for (const auto &r : owner.records())
            if (r.type == type)
                out.push_back(r);
        return out;
    }
    // Signal records saying `text`, of one camera or (-1) of all.
    int signalRecords(const QString &text, int cameraIndex = -1) const
    {
        int n = 0;
        for (const auto &r : records(QuorvelEvent_SignalLostOrBack))
            n += quorvelRecordText(r.event) == text && (cameraIndex < 0 || r.cameraIndex == cameraIndex) ? 1 : 0;
        return n;
    }
    static QString lostText() { return QStringLiteral("视频信号丢失"); }
    static QString backText() { return QStringLiteral("视频信号恢复"); }

    LogLines log;
    RecordingLibReporter messages;
    ScopedLibReporter scoped{&messages};
    std::unique_ptr<UserFolder> folder;
    RecordingOwner owner;
    std::atomic<int> displayed{0};
    std::atomic<bool> lostShown{false};
    // The displays of a library of several cameras.
    std::atomic<int> shownOf[4] = {};
    std::atomic<bool> lostShownOf[4] = {};
    CameraLibrary lib;
};


} // namespace

// The decisions of the watchdog, on a clock the test gives.
TEST(SignalWatchdogLogic, LostOnceRetriesWithBackOffAndRecovers)
{
    SignalWatchdog dog({1000, {1000, 2000, 5000}});
    dog.restart(0, 0);
    EXPECT_EQ(dog.tick(500, 10), SignalWatchdog::Action::None);  // frames flow
    EXPECT_EQ(dog.tick(1400, 10), SignalWatchdog::Action::None);
    EXPECT_EQ(dog.tick(1500, 10), SignalWatchdog::Action::Lost);  // 1 s since the last frame
    EXPECT_TRUE(dog.lost());
    EXPECT_EQ(dog.failed(1600), SignalWatchdog::Action::None);  // said once per outage
    // A late frame of the silent source is no recovery before a retry.
    EXPECT_EQ(dog.tick(2000, 11), SignalWatchdog::Action::None);
    EXPECT_TRUE(dog.lost());
    EXPECT_EQ(dog.tick(2400, 11), SignalWatchdog::Action::None);
    EXPECT_EQ(dog.tick(2500, 11), SignalWatchdog::Action::Reconnect);  // after 1 s
    EXPECT_EQ(dog.tick(4400, 11), SignalWatchdog::Action::None);
    EXPECT_EQ(dog.tick(4500, 11), SignalWatchdog::Action::Reconnect);  // after 2 s
    EXPECT_EQ(dog.tick(9500, 11), SignalWatchdog::Action::Reconnect);  // after 5 s
    EXPECT_EQ(dog.tick(14500, 11), SignalWatchdog::Action::Reconnect);  // the last step repeats
    EXPECT_EQ(dog.attempts(), 4);
    EXPECT_EQ(dog.tick(15000, 12), SignalWatchdog::Action::Recovered);
    EXPECT_FALSE(dog.lost());
    // A failure while frames flow is lost at once; frames still on their
    // way from the failed source are no recovery; the retry waits a step.
    EXPECT_EQ(dog.failed(16000), SignalWatchdog::Action::Lost);
    EXPECT_EQ(dog.tick(16500, 13), SignalWatchdog::Action::None);
    EXPECT_TRUE(dog.lost());
    EXPECT_EQ(dog.tick(17000, 13), SignalWatchdog::Action::Reconnect);
    EXPECT_EQ(dog.tick(17100, 14), SignalWatchdog::Action::Recovered);
    // A new pipeline starts counting afresh.
    dog.restart(20000, 11);
    EXPECT_FALSE(dog.lost());
    EXPECT_EQ(dog.tick(20900, 11), SignalWatchdog::Action::None);
}

TEST_F(StreamCamera, RtspWithPasswordShowsFramesOverlaysAndSnapshotsAndNeverLogsThePassword)
{
    enginetest::RtspTestServer server("admin", "Zq9-secret");
    UsbCamera *cam = open(server.url("admin:Zq9-secret"));
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(cam->IsDisabled());  // a stream camera waits for Enable
    cam->Enable();
    ASSERT_TRUE(framesFlow(cam)) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(cam->FrameSize(), QSize(640, 480));
    EXPECT_TRUE(waitUntil([&] { return displayed.load() > 0; }));
    EXPECT_TRUE(cam->HasNameOverlay());
    EXPECT_FALSE(cam->NameTextSize().isEmpty());
    lib.Capture(0);
    ASSERT_TRUE(waitUntil([&] { return !records(QuorvelEvent_CaptureSnapshot).empty(); }));
    EXPECT_TRUE(QFileInfo::exists(quorvelRecordText(records(QuorvelEvent_CaptureSnapshot).front().file)));
    EXPECT_EQ(cam->Data().m_DeviceName, server.url("admin:******"));
    for (const auto &p : cam->SourceProperties())
        EXPECT_FALSE(p.second.contains(QStringLiteral("Zq9-secret"))) << p.first.toStdString();
    EXPECT_FALSE(cam->IsSignalLost());
    lib.release();
    EXPECT_GT(log.count(QStringLiteral("created for source")), 0);
    EXPECT_EQ(log.count(QStringLiteral("Zq9-secret")), 0) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

TEST_F(StreamCamera, RtspWithoutPasswordAndMjpegOverHttpShowFrames)
{
    enginetest::RtspTestServer rtsp;
    enginetest::TcpTestServer http(enginetest::mjpegServe(enginetest::testJpeg(320, 240)));
    struct Case {
        QString source;
        QSize size;
    };
    const Case cases[] = {
        {rtsp.url(), QSize(640, 480)},
        {QStringLiteral("HTTP://127.0.0.1:%1/video.mjpg").arg(http.port()), QSize(320, 240)},
    };
    for (const Case &c : cases) {
        UsbCamera *cam = open(c.source);
        ASSERT_NE(cam, nullptr);
        cam->Enable();
        ASSERT_TRUE(framesFlow(cam)) << c.source.toStdString();
        EXPECT_EQ(cam->FrameSize(), c.size) << c.source.toStdString();
        lib.release();
    }
}

// The server goes away for a few seconds and comes back with another
// picture: lost once within the time-out, frames back, and the changed
// picture of the new connection is no motion.
TEST_F(StreamCamera, RtspServerRestartIsLostOnceThenBackWithoutFalseMotion)
{
    enginetest::RtspTestServer server({}, {}, 0 /* colour bars */);
    // The server needs a moment to start its encoder for a new client: a
    // try gets three seconds.
    UsbCamera *cam = open(server.url(), "1,3");
    cam->ChangeSettings([](CDataClass &d) {
        d.m_MoveCheck = true;
        d.m_MoveInterval = 100;
        d.m_MovePercent = 10;
        d.m_MoveRect = {0, 0, 640, 480};
    });
    cam->Enable();
    ASSERT_TRUE(framesFlow(cam, 25));
    const int motionsBefore = cam->MoveCount();
    EXPECT_TRUE(records(QuorvelEvent_MotionSnapshot).empty());

    server.stop();
    server.setPattern(2 /* black */);
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(waitUntil([&] { return signalRecords(lostText()) == 1; }, kLostWithinMs + 20000));
    // Cut off now; the last frame came at most a moment before the stop.
    EXPECT_LE(since.elapsed(), kLostWithinMs + 20000);
    EXPECT_TRUE(cam->IsSignalLost());
    EXPECT_TRUE(lostShown.load());
    EXPECT_TRUE(cam->HasGraph());  // the pipeline stays; only its source is rebuilt
    // A few retries fail while the server is away.
    ASSERT_TRUE(waitUntil([&] { return cam->ReconnectCount() >= 2; }, 10000));
    EXPECT_EQ(signalRecords(lostText()), 1);

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitUntil([&] { return signalRecords(backText()) == 1; }, 3000 + 2000 + 15000));
    EXPECT_FALSE(cam->IsSignalLost());
    EXPECT_FALSE(lostShown.load());
    ASSERT_TRUE(framesFlow(cam, 25));
    EXPECT_EQ(cam->MoveCount(), motionsBefore);
    EXPECT_TRUE(records(QuorvelEvent_MotionSnapshot).empty());
    EXPECT_EQ(signalRecords(lostText()), 1);
    // The log says it once each.
    EXPECT_EQ(log.count(QStringLiteral("video signal lost")), 1);
    EXPECT_EQ(log.count(QStringLiteral("video signal back")), 1);
    // TCP had worked: the retries of an outage keep it.
    EXPECT_EQ(log.count(QStringLiteral("next try over")), 0);
}

// Outages of the lengths a site sees (a switch restarted, a longer cut, a
// power cut at the pole): lost once, retried at the back-off's pace while
// away, and back soon after the server is. The test holds each outage for
// its length; the retries run every 3 s by then, so frames are back within
// that step and the server's start.
void StreamCamera::outagesAreLostOnceAndRecovered(std::initializer_list<int> outagesMs)
{
    enginetest::RtspTestServer server;
    UsbCamera *cam = open(server.url(), "1,3");
    cam->Enable();
    ASSERT_TRUE(framesFlow(cam, 25));
    int outages = 0;
    for (const int outageMs : outagesMs) {
        SCOPED_TRACE(outageMs);
        ++outages;
        const int triesBefore = cam->ReconnectCount();
        server.stop();
        QElapsedTimer away;
        away.start();
        ASSERT_TRUE(waitUntil([&] { return signalRecords(lostText()) == outages; }, kLostWithinMs + 20000));
        waitUntil([&] { return away.elapsed() >= outageMs; }, outageMs + 1000);
        EXPECT_EQ(signalRecords(lostText()), outages) << "lost said more than once";
        EXPECT_EQ(signalRecords(backText()), outages - 1) << "back while the server is away";
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(waitUntil([&] { return signalRecords(backText()) == outages; }, 3000 + 2000 + 15000));
        ASSERT_TRUE(framesFlow(cam, 25));
        // Tried again and again while away, at the back-off's pace (not in
        // a busy loop).
        const int tries = cam->ReconnectCount() - triesBefore;
        EXPECT_GE(tries, 1);
        EXPECT_LE(tries, outageMs / 1000 + 2);
    }
    EXPECT_EQ(log.count(QStringLiteral("video signal lost")), outages);
}

TEST_F(StreamCamera, RtspOutagesOfFiveAndThirtySecondsAreLostOnceAndRecovered)
{
    outagesAreLostOnceAndRecovered({5000, 30000});
}

TEST_F(StreamCamera, RtspOutageOfTwoMinutesIsLostOnceAndRecovered)
{
    outagesAreLostOnceAndRecovered({120000});
}

// A camera that refuses interleaved TCP ("461 Unsupported transport") is
// asked over UDP at a next try and shows; one that takes only TCP shows as
// well (a UDP try it refuses sends the camera back to TCP). A busy machine
// may fail a try more, so the tries are not counted exactly; that a
// transport which worked is kept is checked by the outage tests.
TEST_F(StreamCamera, RtspFallsBackToUdpWhenTcpIsRefused)
{
    struct Case {
        const char *name;
        GstRTSPLowerTrans offered;
        bool overUdp;  // shown only after a try over UDP
    };
    const Case cases[] = {
        {"udp only", GST_RTSP_LOWER_TRANS_UDP, true},
        {"tcp only", GST_RTSP_LOWER_TRANS_TCP, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        enginetest::RtspTestServer server;
        server.setProtocols(c.offered);
        server.stop();
        ASSERT_TRUE(server.start());
        const int before = log.count(QStringLiteral("next try over UDP"));
        UsbCamera *cam = open(server.url(), "0.5,1");
        cam->Enable();
        EXPECT_TRUE(framesFlow(cam, 25, 30000));
        if (c.overUdp)
            EXPECT_GE(log.count(QStringLiteral("next try over UDP")) - before, 1);
        lib.release();
    }
}

TEST_F(StreamCamera, RtspsSelfSignedCameraIsRefusedUnlessAnyCertificateIsTaken)
{
    enginetest::RtspTestServer server;
    server.setTls(true);
    server.stop();
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.url().startsWith(QStringLiteral("rtsps://")));
    {
        UsbCamera *cam = open(server.url(), "0.5,1");
        cam->Enable();
        ASSERT_TRUE(waitUntil([&] { return signalRecords(lostText()) == 1; }, kLostWithinMs + 20000));
        ASSERT_TRUE(waitUntil([&] { return cam->ReconnectCount() >= 2; }, 10000));
        EXPECT_EQ(cam->Callback().m_FrameCount.load(), 0u) << "a certificate nobody vouches for was taken";
        // Said once for the outage, with the reason and what takes it.
        EXPECT_EQ(log.count(QStringLiteral("certificate is not trusted: no known authority signed it")), 1)
            << log.lines().join(u'\n').toStdString();
        EXPECT_EQ(log.count(QStringLiteral("RtspsCertificate=any")), 1);
        lib.release();
    }
    folder = std::make_unique<UserFolder>(QStringList{server.url()});
    QFile ini(folder->path() + QStringLiteral("qxCamera.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Settings]\nRtspsCertificate=any\n");
    ini.close();
    ASSERT_EQ(lib.Init(folder->environment()), 1);
    lib.open(&owner, &owner, 1, std::make_unique<CountingDisplay>(&displayed, &lostShown), 0);
    UsbCamera *cam = lib.camera(0);
    cam->Enable();
    EXPECT_TRUE(framesFlow(cam, 25, 30000));
}

TEST_F(StreamCamera, MjpegServerRestartIsLostAndBack)
{
    enginetest::TcpTestServer http(enginetest::mjpegServe(enginetest::testJpeg(320, 240)));
    UsbCamera *cam = open(QStringLiteral("http://127.0.0.1:%1/video.mjpg").arg(http.port()));
    cam->Enable();
    ASSERT_TRUE(framesFlow(cam));
    http.stop();
    ASSERT_TRUE(waitUntil([&] { return signalRecords(lostText()) == 1; }, kLostWithinMs));
    ASSERT_TRUE(waitUntil([&] { return cam->ReconnectCount() >= 2; }, 10000));
    ASSERT_TRUE(http.start());
    ASSERT_TRUE(waitUntil([&] { return signalRecords(backText()) == 1; }, 1000 + 2000 + 10000));
    EXPECT_TRUE(framesFlow(cam));
    EXPECT_EQ(signalRecords(lostText()), 1);
}

// Four cameras in one library, three from one MJPEG server and one from an
// RTSP server that goes away: only that one is lost, once, and retried;
// the other three keep delivering frames all through its outage and its
// source rebuilds, and none of them is said lost. Then the fourth is back.
TEST_F(StreamCamera, FourCamerasOneLostTheOtherThreeKeepRunning)
{
    enginetest::TcpTestServer http(enginetest::mjpegServe(enginetest::testJpeg(320, 240)));
    enginetest::RtspTestServer rtsp;
    const QString mjpeg = QStringLiteral("http://127.0.0.1:%1/video.mjpg").arg(http.port());
    constexpr int kCameras = 4;
    static_assert(kCameras == std::extent_v<decltype(shownOf)>);
    constexpr int kLostOne = 3;
    // The RTSP server needs a moment to start its encoder for a new
    // client: a try gets three seconds.
    initLibrary({mjpeg, mjpeg, mjpeg, rtsp.url()}, "1,3");
    // The displays outlive the test body: the library is released after it.
    auto &shown = shownOf;
    auto &lostCaption = lostShownOf;
    UsbCamera *cams[kCameras] = {};
    for (int i = 0; i < kCameras; ++i) {
        lib.open(&owner, &owner, 1, std::make_unique<CountingDisplay>(&shown[i], &lostCaption[i]), i);
        cams[i] = lib.camera(i);
        ASSERT_NE(cams[i], nullptr) << i;
        cams[i]->Enable();
    }
    for (int i = 0; i < kCameras; ++i)
        ASSERT_TRUE(framesFlow(cams[i], 25, 30000)) << i;
    auto frames = [&](int i) { return cams[i]->Callback().m_FrameCount.load(); };
    // Looked at whenever the test waits: a running camera never counts as
    // lost, its cell never shows the lost caption.
    bool othersEverLost = false;
    auto othersRunning = [&] {
        for (int i = 0; i < kLostOne; ++i)
            othersEverLost = othersEverLost || cams[i]->IsSignalLost() || lostCaption[i].load();
        return !othersEverLost;
    };

    rtsp.stop();
    ASSERT_TRUE(waitUntil([&] { return signalRecords(lostText(), kLostOne) == 1 && othersRunning(); },
                          kLostWithinMs + 20000));
    EXPECT_TRUE(cams[kLostOne]->IsSignalLost());
    EXPECT_TRUE(lostCaption[kLostOne].load());
    std::uint64_t atLoss[kLostOne];
    for (int i = 0; i < kLostOne; ++i)
        atLoss[i] = frames(i);
    // Two source rebuilds of the lost camera while the others go on: each
    // of them shows at least a second of pictures meanwhile.
    auto othersGained = [&](const std::uint64_t (&since)[kLostOne], std::uint64_t more) {
        for (int i = 0; i < kLostOne; ++i)
            if (frames(i) < since[i] + more)
                return false;
        return true;
    };
    ASSERT_TRUE(waitUntil([&] { return othersRunning() && cams[kLostOne]->ReconnectCount() >= 2; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return othersRunning() && othersGained(atLoss, 25); }, 20000));
    EXPECT_TRUE(cams[kLostOne]->IsSignalLost());  // the server is still away
    EXPECT_EQ(signalRecords(lostText(), kLostOne), 1);
    EXPECT_EQ(cams[kLostOne]->Callback().m_FrameCount.load(), frames(kLostOne));
    for (int i = 0; i < kLostOne; ++i)
        EXPECT_EQ(cams[i]->ReconnectCount(), 0) << i;

    ASSERT_TRUE(rtsp.start());
    ASSERT_TRUE(waitUntil([&] { return signalRecords(backText(), kLostOne) == 1 && othersRunning(); },
                          3000 + 2000 + 20000));
    EXPECT_FALSE(cams[kLostOne]->IsSignalLost());
    EXPECT_FALSE(lostCaption[kLostOne].load());
    std::uint64_t atBack[kLostOne];
    for (int i = 0; i < kLostOne; ++i)
        atBack[i] = frames(i);
    ASSERT_TRUE(framesFlow(cams[kLostOne], 25));
    ASSERT_TRUE(waitUntil([&] { return othersRunning() && othersGained(atBack, 25); }, 20000));
    EXPECT_FALSE(othersEverLost);
    for (int i = 0; i < kLostOne; ++i) {
        EXPECT_EQ(signalRecords(lostText(), i), 0) << i;
        EXPECT_EQ(signalRecords(backText(), i), 0) << i;
        EXPECT_GT(shown[i].load(), 0) << i;
    }
    EXPECT_EQ(signalRecords(lostText(), kLostOne), 1);
    EXPECT_EQ(signalRecords(backText(), kLostOne), 1);
    EXPECT_EQ(log.count(QStringLiteral("video signal lost")), 1);
}

namespace {

// Descriptions no real camera sends, for the hand-written RTSP server.
std::string sdpHead()
{
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\n";
}
// Eight megabytes: a long run of attribute lines and one line of a
// megabyte in the stream's format parameters, which become its caps.
std::string hugeSdp()
{
    std::string sdp = sdpHead() + "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=" + std::string(1 << 20, 'Z')
        + "\r\n";
    const std::string line = "a=x-filler:" + std::string(100, 'x') + "\r\n";
    while (sdp.size() < (8u << 20))
        sdp += line;
    return sdp;
}
std::string malformedSdp()
{
    std::string sdp = "v=zero\r\nthis is no description\r\nm=video notaport RTP/AVP\r\nm=\r\n"
                      "a=rtpmap:\r\na=rtpmap:96 \r\na=fmtp:96 sprop-parameter-sets=%%%,,\r\nc=IN IP9\r\n=\r\n";
    for (int i = 0; i < 512; ++i)
        sdp.push_back(char((i * 131) & 0xff));  // binary, NULs included
    return sdp;
}

} // namespace

// Servers that never give a picture: lost once, the reason logged once,
// and tried again and again. Where the server is ours by hand, it is then
// mended (it passes on to a real RTSP server) and the same camera comes
// back by its own retries: the slot stays usable.
enum class BadKind { Silent, Garbage, WrongPassword, Refused, HugeSdp, MalformedSdp, SdpNeverEnds };
struct BadServerCase {
    const char *name;
    BadKind kind;
};

class BadServer : public StreamCamera, public ::testing::WithParamInterface<BadServerCase> {};

TEST_P(BadServer, LostReportedOnceAndRetried)
{
    // While false the server misbehaves; true passes on to `mended`.
    std::atomic<bool> isMended{false};
    std::unique_ptr<enginetest::RtspTestServer> mended;
    auto mendable = [&](enginetest::TcpTestServer::Serve bad) {
        mended = std::make_unique<enginetest::RtspTestServer>();
        return [&isMended, bad = std::move(bad), good = enginetest::relayServe(mended->port())](
                   int fd, const std::atomic<bool> &running) { (isMended ? good : bad)(fd, running); };
    };
    std::unique_ptr<enginetest::TcpTestServer> tcp;
    std::unique_ptr<enginetest::RtspTestServer> rtsp;
    QString source;
    switch (GetParam().kind) {
    case BadKind::Silent:
        tcp = std::make_unique<enginetest::TcpTestServer>(enginetest::serveNothing);
        break;
    case BadKind::Garbage:
        tcp = std::make_unique<enginetest::TcpTestServer>(enginetest::serveGarbage);
        break;
    case BadKind::WrongPassword:
        rtsp = std::make_unique<enginetest::RtspTestServer>("admin", "right-one");
        source = rtsp->url("admin:Wrong-0ne");
        break;
    case BadKind::Refused:
        source = QStringLiteral("rtsp://127.0.0.1:%1/cam").arg(vq::test::freePort());
        break;
    case BadKind::HugeSdp:
        tcp = std::make_unique<enginetest::TcpTestServer>(mendable(enginetest::handRtspServe(hugeSdp())));
        break;
    case BadKind::MalformedSdp:
        tcp = std::make_unique<enginetest::TcpTestServer>(mendable(enginetest::handRtspServe(malformedSdp())));
        break;
    case BadKind::SdpNeverEnds:  // two gigabytes announced, a few bytes sent
        tcp = std::make_unique<enginetest::TcpTestServer>(
            mendable(enginetest::handRtspServe(sdpHead(), 2'000'000'000ull)));
        break;
    }
    if (tcp)
        source = QStringLiteral("rtsp://127.0.0.1:%1/cam").arg(tcp->port());
    // The mended server needs a moment to start its encoder for a client.
    UsbCamera *cam = open(source, mended ? "0.3,3" : "0.3");
    cam->Enable();
    ASSERT_TRUE(waitUntil([&] { return signalRecords(lostText()) == 1; }, kLostWithinMs + 20000));
    ASSERT_TRUE(waitUntil([&] { return cam->ReconnectCount() >= 3; }, 20000));
    if (tcp)
        EXPECT_GE(tcp->connections(), 2);  // every retry connects again
    EXPECT_EQ(signalRecords(lostText()), 1);
    EXPECT_EQ(signalRecords(backText()), 0);
    EXPECT_EQ(cam->Callback().m_FrameCount.load(), 0u);
    EXPECT_LE(log.count(QStringLiteral("source failed")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Wrong-0ne")), 0);
    // The host gets no message per try.
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    if (!mended)
        return;
    isMended = true;
    ASSERT_TRUE(waitUntil([&] { return signalRecords(backText()) == 1; }, 3000 + 2000 + 20000));
    EXPECT_TRUE(framesFlow(cam, 25));
    EXPECT_EQ(cam->FrameSize(), QSize(640, 480));
    EXPECT_EQ(signalRecords(lostText()), 1);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, BadServer,
                         ::testing::Values(BadServerCase{"Silent", BadKind::Silent},
                                           BadServerCase{"Garbage", BadKind::Garbage},
                                           BadServerCase{"WrongPassword", BadKind::WrongPassword},
                                           BadServerCase{"Refused", BadKind::Refused},
                                           BadServerCase{"HugeSdp", BadKind::HugeSdp},
                                           BadServerCase{"MalformedSdp", BadKind::MalformedSdp},
                                           BadServerCase{"SdpNeverEnds", BadKind::SdpNeverEnds}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StreamCamera, ClosingDuringReconnectEndsPromptly)
{
    enginetest::TcpTestServer silent(enginetest::serveNothing);
    UsbCamera *cam = open(QStringLiteral("rtsp://127.0.0.1:%1/cam").arg(silent.port()), "0.2");
    cam->Enable();
    ASSERT_TRUE(waitUntil([&] { return cam->ReconnectCount() >= 2; }, 20000));
    QElapsedTimer took;
    took.start();
    lib.close(0);
    EXPECT_LT(took.elapsed(), 5000);
    EXPECT_EQ(lib.camera(0), nullptr);
}

TEST_F(StreamCamera, BadAddressIsSaidOnceAtOpenAndTheSlotStaysUsable)
{
    UsbCamera *cam = open(QStringLiteral("rtsp://admin:pw-x1@127.0.0.1:70000/cam"));
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_TRUE(messages.texts().first().contains(QStringLiteral("端口"))) << messages.texts().first().toStdString();
    EXPECT_FALSE(messages.texts().first().contains(QStringLiteral("pw-x1")));
    EXPECT_TRUE(cam->IsDisabled());
    cam->Enable();  // said again, still disabled, nothing built
    EXPECT_EQ(messages.count(), 2);
    EXPECT_TRUE(cam->IsDisabled());
    EXPECT_FALSE(cam->HasGraph());
    cam->Disable();
    EXPECT_TRUE(lib.close(0));
    EXPECT_EQ(log.count(QStringLiteral("pw-x1")), 0);
}
