// Live broadcasts of the "testsrc" camera, read by real players on
// 127.0.0.1: ffprobe, gst-launch-1.0 and raw sockets.
#include "BroadcastGraph.h"
#include "BroadcastProfile.h"
#include "BroadcastServer.h"
#include "CameraLibrary.h"
#include "ChildProcess.h"
#include "CDataClass.h"
#include "EngineTestSupport.h"
#include "FreePort.h"
#include "IniFile.h"
#include "LibReporter.h"
#include "Option.h"
#include "SoapTestServer.h"
#include "UsbCamera.h"
#include "GstPtr.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace quorvel;
using vq::test::freePort;
using enginetest::RecordingOwner;
using enginetest::UserFolder;
using enginetest::waitUntil;

namespace {

// Passed to open as the host value of camera 0.
constexpr std::uintptr_t kHostId = 0x4712;
// Bytes of stream a reader waits for: a few frames of the test picture
// (the moving ball codes small).
constexpr qsizetype kSomeStream = 3000;

// The picture frames GStreamer's own reader finds in an ASF file (-1 when
// it cannot read it to its end).
int framesGStreamerReads(const QString &file)
{
    GError *error = nullptr;
    GstObjectPtr<GstElement> pipeline(
        gst_parse_launch("filesrc name=in ! asfdemux ! video/x-wmv ! fakesink name=out", &error));
    // A parse error is freed; if a pipeline was built anyway, it is still used.
    if (error)
        g_error_free(error);
    if (!pipeline)
        return -1;
    GstObjectPtr<GstElement> in(gst_bin_get_by_name(GST_BIN(pipeline.get()), "in"));
    GstObjectPtr<GstElement> out(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
    g_object_set(in.get(), "location", file.toUtf8().constData(), nullptr);
    std::atomic<int> frames{0};
    GstObjectPtr<GstPad> pad(gst_element_get_static_pad(out.get(), "sink"));
    // The probe runs on a streaming thread, so the counter is atomic; it lives on this stack
    // frame, which stays valid because the pipeline is set to NULL before the function returns.
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer count) {
            ++*static_cast<std::atomic<int> *>(count);
            return GST_PAD_PROBE_OK;
        },
        &frames, nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    // Waits up to 30 seconds for end of stream or an error; a timeout leaves `end` null.
    GstMiniPtr<GstMessage> end(gst_bus_timed_pop_filtered(bus.get(), 30 * GST_SECOND,
                                                          GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    // Only a clean end of stream gives the count; an error or a timeout gives -1, which never
    // matches ffprobe's frame count in the recording test.
    return end && GST_MESSAGE_TYPE(end.get()) == GST_MESSAGE_EOS ? frames.load() : -1;
}

// Display handed to the library in place of a window: it counts each non-null sample presented, so
// tests can see the preview keep running.
class CountingDisplay : public CameraDisplay {
public:
    explicit CountingDisplay(std::atomic<int> *count) : m_count(count) {}
    void presentSample(GstSample *sample) override
    {
        if (sample)
            m_count->fetch_add(1);
    }
    void clear() override {}

private:
    std::atomic<int> *m_count;
};

// Counts the entries of /proc/self/fd, which include the dot entries and the directory's own
// descriptor; only two counts are ever compared, so these constant extras cancel.
int openDescriptors()
{
    int n = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// A raw HTTP client: connects, sends `request`, reads what comes.
class RawClient {
public:
    explicit RawClient(int port, int receiveBuffer = 0)
    {
        // SOCK_CLOEXEC keeps the socket out of the ffprobe and gst-launch children that the tests
        // start.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The receive buffer is set before connect, so a small window is in force from the first
        // byte.
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(std::uint16_t(port));
        // A refused connection is only recorded; send and reads then fail on the unconnected
        // socket, and tests check connected() where they expect refusal.
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { close(); }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool send(const QByteArray &data)
    {
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error, instead
        // of a SIGPIPE that would end the run; a short write counts as failure.
        return ::send(m_fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL) == data.size();
    }
    bool get() { return send("GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"); }
    // Reads until `bytes` arrived, the peer closed, or timeout_ms passed.
    // False only when the peer closed.
    bool readSome(qsizetype bytes, int timeout_ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        // The target counts from what is already held, so each call waits for `bytes` more.
        const qsizetype target = m_received.size() + bytes;
        char buf[16384];
        while (m_received.size() < target && t.elapsed() < timeout_ms) {
            pollfd p{m_fd, POLLIN, 0};
            // Polls in 100 ms steps, so the timeout is checked even while nothing arrives.
            if (::poll(&p, 1, 100) != 1)
                continue;
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            // recv returns 0 when the peer closed; a read error is treated the same way.
            if (n <= 0)
                return false;
            m_received.append(buf, n);
        }
        // A timeout also returns true; callers compare received() sizes to see how much came.
        return true;
    }
    // True when the peer closed within timeout_ms (reading what it sends).
    bool closedByPeer(int timeout_ms)
    {
        QElapsedTimer t;
        t.start();
        char buf[16384];
        // Keeps reading until the close, so the server's last reply, such as a 503 status line, is
        // captured.
        while (t.elapsed() < timeout_ms) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return true;
            m_received.append(buf, n);
        }
        return false;
    }
    bool connected() const { return m_connected; }
    const QByteArray &received() const { return m_received; }
    QByteArray statusLine() const { return m_received.left(m_received.indexOf("\r\n")); }

private:
    int m_fd = -1;
    bool m_connected = false;
    QByteArray m_received;
};

using ProcessResult = testsupport::ProgramResult;

ProcessResult run(const QString &program, const QStringList &args, int timeout_ms = 30000)
{
    return testsupport::runProgram(program, args, timeout_ms);
}

// Runs ffprobe with JSON output on the address and returns its streams array; a failed probe
// parses to an empty array, and `raw` keeps stdout and stderr for the failure message.
QJsonArray probeStreams(const QString &url, ProcessResult *raw = nullptr)
{
    const ProcessResult r = run(QStringLiteral("ffprobe"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                                 QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), url});
    if (raw)
        *raw = r;
    return QJsonDocument::fromJson(r.out).object().value(QStringLiteral("streams")).toArray();
}

// Returns the first stream of the given codec_type, or an empty object, whose field reads then
// give 0 or empty strings.
QJsonObject streamOfType(const QJsonArray &streams, const char *type)
{
    for (const auto &s : streams)
        if (s.toObject().value(QStringLiteral("codec_type")).toString() == QLatin1String(type))
            return s.toObject();
    return {};
}

class LiveBroadcast : public ::testing::Test {
protected:
    void SetUp() override
    {
        enginetest::ensureApp();
        // A user folder set up with a single testsrc camera; Init reads its environment.
        folder = std::make_unique<UserFolder>(QStringList{QStringLiteral("testsrc")});
        ASSERT_EQ(lib.Init(folder->environment()), 1);
        // The counting display takes the place of a window, and `owner` receives camera 0's
        // records.
        lib.open(&owner, &owner, kHostId, std::make_unique<CountingDisplay>(&displayed), 0);
        cam = lib.camera(0);
        ASSERT_NE(cam, nullptr);
        // Waits for more than two frames through the camera callback, so each test starts with a
        // running preview.
        ASSERT_TRUE(waitUntil([&] { return cam->Callback().m_FrameCount.load() > 2; }));
        port = freePort();
        // Set after the preview runs and before any test starts a broadcast: a free port, four
        // clients, and a profile that the first test reads back through ffprobe.
        cam->ChangeSettings([&](quorvel::CDataClass &d) {
            d.m_Port = port;
            d.m_maxClient = 4;
            d.m_BroadcastSize = 1;  // 320 x 240
            d.m_BroadcastFPS = 14;  // 15 frames per second
        });
    }
    void TearDown() override { lib.release(); }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port); }
    std::vector<CameraEventRecord> recordsOfType(int type) const
    {
        std::vector<CameraEventRecord> out;
        for (const auto &r : owner.records())
            if (r.type == type)
                out.push_back(r);
        return out;
    }
    // Waits for `more` frames past the current count; used after stops and failures to show that
    // the preview delivers frames again.
    bool framesFlow(std::uint64_t more = 3)
    {
        const std::uint64_t target = cam->Callback().m_FrameCount.load() + more;
        return waitUntil([&] { return cam->Callback().m_FrameCount.load() >= target; });
    }
    QStringList recordFolderFiles() const
    {
        // Today's record folder of camera 00 in the user folder; hidden files are listed too, so
        // no leftover file escapes the checks.
        const QString dir = folder->path() + QStringLiteral("00/") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
            + QStringLiteral("Record/");
        return QDir(dir).entryList(QDir::Files | QDir::Hidden);
    }

    // The reporter is declared before the library and so outlives it, because members are
    // destroyed in reverse order; messages raised while `lib` is destroyed still reach it.
    RecordingLibReporter messages;
    ScopedLibReporter scoped{&messages};
    std::unique_ptr<UserFolder> folder;
    RecordingOwner owner;
    std::atomic<int> displayed{0};
    CameraLibrary lib;
    UsbCamera *cam = nullptr;
    int port = 0;
};

TEST_F(LiveBroadcast, FfprobeAndGstreamerReadTheStreamWithTheProfileValues)
{
    // A failed start prints every collected message.
    ASSERT_TRUE(cam->StartBroadcast(false)) << messages.texts().join(u'|').toStdString();
    EXPECT_TRUE(cam->IsBroadcasting());
    EXPECT_TRUE(cam->m_LocalUrl.startsWith(QStringLiteral("http://")));
    EXPECT_TRUE(cam->m_LocalUrl.endsWith(QStringLiteral(":%1").arg(port))) << cam->m_LocalUrl.toStdString();

    ProcessResult raw;
    const QJsonObject video = streamOfType(probeStreams(url(), &raw), "video");
    ASSERT_FALSE(video.isEmpty()) << raw.err.constData();
    EXPECT_EQ(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("wmv1"));
    EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), 320);
    EXPECT_EQ(video.value(QStringLiteral("height")).toInt(), 240);
    EXPECT_EQ(video.value(QStringLiteral("r_frame_rate")).toString(), QStringLiteral("15/1"));

    // GStreamer decodes frames (asfdemux and the WMV decoder), and the
    // preview and frame hook keep running meanwhile.
    const int shownBefore = displayed.load();
    const ProcessResult gst = run(QStringLiteral("gst-launch-1.0"),
                                  {QStringLiteral("-q"), QStringLiteral("souphttpsrc"),
                                   QStringLiteral("location=") + url(), QStringLiteral("!"), QStringLiteral("decodebin"),
                                   QStringLiteral("!"), QStringLiteral("videoconvert"), QStringLiteral("!"),
                                   QStringLiteral("fakesink"), QStringLiteral("num-buffers=20")});
    EXPECT_EQ(gst.exitCode, 0) << gst.err.constData() << gst.out.constData();
    EXPECT_GT(displayed.load(), shownBefore);

    // A late joiner's wait for its first packet (the one with a key frame).
    {
        QElapsedTimer t;
        t.start();
        RawClient joiner(port);
        ASSERT_TRUE(joiner.get());
        // readSome(1) waits for at least one more byte, so the loop reads until the blank line
        // that ends the headers has arrived; a close fails the test.
        ASSERT_TRUE(joiner.readSome(1));
        qsizetype bodyAt = -1;
        while (t.elapsed() < 10000 && (bodyAt = joiner.received().indexOf("\r\n\r\n")) < 0)
            ASSERT_TRUE(joiner.readSome(1));
        ASSERT_GE(bodyAt, 0);
        // The ASF header object's size is at bytes 16 to 23 of the body.
        while (t.elapsed() < 10000 && joiner.received().size() < bodyAt + 4 + 24)
            ASSERT_TRUE(joiner.readSome(1));
        qint64 headerSize = 0;
        // Little-endian: byte b is shifted by 8*b, so bytes 0x1E, 0x13 and six zeros give 0x131E =
        // 4894.
        for (int b = 0; b < 8; ++b)
            headerSize |= qint64(quint8(joiner.received()[bodyAt + 4 + 16 + b])) << (8 * b);
        // The header ends in the data object's 50-byte head, then packets.
        const qsizetype firstPacketEnd = bodyAt + 4 + headerSize + 50 + 1500;
        while (t.elapsed() < 10000 && joiner.received().size() < firstPacketEnd)
            ASSERT_TRUE(joiner.readSome(firstPacketEnd - joiner.received().size()));
        ASSERT_GE(joiner.received().size(), firstPacketEnd);
        // The time is printed and stored as a test property for the reports; it is measured, not
        // checked.
        std::printf("late joiner: first packet (a key frame) %lld ms after connecting\n", t.elapsed());
        ::testing::Test::RecordProperty("late_joiner_first_packet_ms", int(t.elapsed()));
    }
    // A late joiner decodes from its first key frame.
    const ProcessResult first = run(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-analyzeduration"), QStringLiteral("0"),
                                     QStringLiteral("-select_streams"),
                                     QStringLiteral("v"), QStringLiteral("-show_frames"), QStringLiteral("-read_intervals"),
                                     QStringLiteral("%+#1"), QStringLiteral("-of"), QStringLiteral("json"), url()});
    const QJsonArray frames = QJsonDocument::fromJson(first.out).object().value(QStringLiteral("frames")).toArray();
    ASSERT_FALSE(frames.isEmpty()) << first.err.constData();
    // Its first packet begins with a key frame: the first frame decoded is one.
    int firstKey = -1;
    for (int i = 0; i < frames.size() && firstKey < 0; ++i)
        if (frames.at(i).toObject().value(QStringLiteral("key_frame")).toInt() == 1)
            firstKey = i;
    // The first check fails when no key frame was decoded at all, the second when decoding began
    // on a non-key frame.
    EXPECT_GE(firstKey, 0);
    EXPECT_EQ(firstKey, 0);
    std::printf("late joiner: %d frame(s) before its first key frame\n", firstKey);
    ::testing::Test::RecordProperty("late_joiner_first_frame_ms", int(first.ms));
    std::printf("late joiner: first decoded frame after %lld ms (ffprobe start included)\n", first.ms);
}

TEST_F(LiveBroadcast, WindowsMediaPlayersGetTheFramedStream)
{
    ASSERT_TRUE(cam->StartBroadcast(false)) << messages.texts().join(u'|').toStdString();
    // ffprobe speaks MMS over HTTP for mmsh:// addresses.
    ProcessResult raw;
    const QJsonObject video =
        streamOfType(probeStreams(QStringLiteral("mmsh://127.0.0.1:%1/").arg(port), &raw), "video");
    ASSERT_FALSE(video.isEmpty()) << raw.err.constData();
    EXPECT_EQ(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("wmv1"));
    EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), 320);

    // The request of a Windows Media player gets chunks: "$H" first.
    RawClient player(port);
    ASSERT_TRUE(player.send("GET / HTTP/1.0\r\nUser-Agent: NSPlayer/9.0.0.2980\r\nPragma: xClientGUID={3300AD50-2C39-46c0-AE0A-"
                            "70AAAAAAAAAA}\r\n\r\n"));
    ASSERT_TRUE(player.readSome(kSomeStream));
    EXPECT_TRUE(player.received().contains("Content-Type: application/x-mms-framed\r\n"));
    const QByteArray body = player.received().mid(player.received().indexOf("\r\n\r\n") + 4);
    ASSERT_GE(body.size(), 12);
    EXPECT_EQ(body.left(2), QByteArray("$H"));
    // A chunk's length is the little-endian 16-bit value after its two-letter tag: bytes 0x34 0x12
    // give 4660, so the "$D" tag is expected at 4 + 4660.
    const int chunk = quint8(body[2]) | (quint8(body[3]) << 8);
    ASSERT_GT(body.size(), 4 + chunk + 2);
    EXPECT_EQ(body.mid(4 + chunk, 2), QByteArray("$D"));
}

TEST_F(LiveBroadcast, AudioBranchCarriesWmaAt44100Stereo)
{
    // Audio is switched on before the start; the stream then has to carry a WMA v2 track next to
    // the WMV video.
    cam->ChangeSettings([&](quorvel::CDataClass &d) { d.m_BroadcastAudio = true; });
    ASSERT_TRUE(cam->StartBroadcast(false)) << messages.texts().join(u'|').toStdString();
    ProcessResult raw;
    const QJsonArray streams = probeStreams(url(), &raw);
    const QJsonObject audio = streamOfType(streams, "audio");
    ASSERT_FALSE(audio.isEmpty()) << raw.err.constData() << raw.out.constData();
    EXPECT_EQ(audio.value(QStringLiteral("codec_name")).toString(), QStringLiteral("wmav2"));
    EXPECT_EQ(audio.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("44100"));
    EXPECT_EQ(audio.value(QStringLiteral("channels")).toInt(), 2);
    EXPECT_EQ(streamOfType(streams, "video").value(QStringLiteral("codec_name")).toString(), QStringLiteral("wmv1"));
}

TEST_F(LiveBroadcast, ThirdClientGets503WhileTheFirstTwoKeepReceiving)
{
    // The limit is lowered to two before the start.
    cam->ChangeSettings([&](quorvel::CDataClass &d) { d.m_maxClient = 2; });
    ASSERT_TRUE(cam->StartBroadcast(false)) << messages.texts().join(u'|').toStdString();
    RawClient a(port), b(port);
    ASSERT_TRUE(a.get() && b.get());
    ASSERT_TRUE(a.readSome(kSomeStream) && b.readSome(kSomeStream));
    EXPECT_EQ(a.statusLine(), QByteArray("HTTP/1.0 200 OK"));
    EXPECT_TRUE(a.received().contains("Content-Type: video/x-ms-asf\r\n"));
    // Two clients receiving data does not mean the server has counted both; waiting for the count
    // keeps the third connection from racing them.
    ASSERT_TRUE(waitUntil([&] { return cam->BroadcastClients() == 2; }));

    RawClient c(port);
    ASSERT_TRUE(c.get());
    // closedByPeer reads the refusal before the close, so the status line can be checked.
    EXPECT_TRUE(c.closedByPeer(5000));
    EXPECT_EQ(c.statusLine(), QByteArray("HTTP/1.0 503 Service Unavailable"));

    // After the refusal, each of the first two must still receive at least kSomeStream more bytes.
    const qsizetype beforeA = a.received().size(), beforeB = b.received().size();
    ASSERT_TRUE(a.readSome(kSomeStream) && b.readSome(kSomeStream));
    EXPECT_GE(a.received().size(), beforeA + kSomeStream);
    EXPECT_GE(b.received().size(), beforeB + kSomeStream);
    EXPECT_EQ(cam->BroadcastClients(), 2);
}

TEST_F(LiveBroadcast, StalledClientIsDroppedAndTheOtherKeepsReceiving)
{
    // Large key frames every second fill the stalled socket sooner.
    cam->ChangeSettings([&](quorvel::CDataClass &d) {
        d.m_BroadcastSize = 7;
        d.m_BroadcastFPS = 29;
        d.m_BroadcastBitRate = 3000;
    });
    ASSERT_TRUE(cam->StartBroadcast(false)) << messages.texts().join(u'|').toStdString();
    // A 4096-byte receive buffer makes the server's writes to the stalled client back up quickly;
    // that client stops reading after its first 100 bytes.
    RawClient stalled(port, 4096), reader(port);
    ASSERT_TRUE(stalled.get() && reader.get());
    ASSERT_TRUE(stalled.readSome(100) && reader.readSome(1000));
    ASSERT_TRUE(waitUntil([&] { return cam->BroadcastClients() == 2; }));
    // The stalled client reads nothing more; the reader reads all along.
    QElapsedTimer t;
    t.start();
    bool dropped = false;
    int slowSlots = 0;
    // Each pass reads the healthy client for up to a second, and a second with no new bytes counts
    // as a slow slot; the loop ends when the server count drops to one, or after 30 seconds.
    while (t.elapsed() < 30000 && !dropped) {
        const qsizetype before = reader.received().size();
        // 1 << 30 bytes never arrive, so readSome always runs its full second.
        ASSERT_TRUE(reader.readSome(1 << 30, 1000));
        if (reader.received().size() == before)
            ++slowSlots;
        dropped = cam->BroadcastClients() == 1;
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(slowSlots, 0);
    const qsizetype before = reader.received().size();
    ASSERT_TRUE(reader.readSome(kSomeStream));
    EXPECT_GE(reader.received().size(), before + kSomeStream);
}

TEST_F(LiveBroadcast, BadClientsAndReconnectsLeaveNoDescriptorBehind)
{
    ASSERT_TRUE(cam->StartBroadcast(false)) << messages.texts().join(u'|').toStdString();
    {
        RawClient warm(port);  // first connection opens what later ones share
        ASSERT_TRUE(warm.get() && warm.readSome(5000));
    }
    // Waits until the closed warm-up connection is released, so the baseline counts only what
    // stays open for the broadcast.
    ASSERT_TRUE(waitUntil([&] { return cam->BroadcastClients() == 0; }));
    const int before = openDescriptors();
    for (int i = 0; i < 50; ++i) {
        RawClient c(port);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.get());
        // Odd passes wait for 3000 bytes and even ones for 10, so clients close both inside the
        // HTTP header and after stream data has begun.
        ASSERT_TRUE(c.readSome(i % 2 ? 3000 : 10)) << i;  // closes during and after the header
    }
    {
        RawClient garbage(port);
        // Three hundred non-text bytes and a blank line, which must draw a 400 reply and a close.
        ASSERT_TRUE(garbage.send(QByteArray(300, '\x7f') + "\r\n\r\n"));
        EXPECT_TRUE(garbage.closedByPeer(5000));
        EXPECT_TRUE(garbage.statusLine().startsWith("HTTP/1.0 400"));
        // halfRequest stays open with an unfinished request while silent sends nothing; silent
        // must be closed within 15 seconds, and both sockets close when the block ends.
        RawClient halfRequest(port);
        ASSERT_TRUE(halfRequest.send("GET / HTTP/1.0\r\nHost: 12"));
        RawClient silent(port);
        EXPECT_TRUE(silent.closedByPeer(15000));  // dropped after the request time
        EXPECT_TRUE(silent.received().isEmpty());
    }
    ASSERT_TRUE(waitUntil([&] { return cam->BroadcastClients() == 0; }));
    // Within five seconds the descriptor count has to return to the baseline, so no socket from
    // the 53 connections above is left open.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() == before; }, 5000))
        << openDescriptors() << " descriptors, " << before << " before";
    RawClient after(port);  // and the broadcast goes on
    ASSERT_TRUE(after.get());
    EXPECT_TRUE(after.readSome(kSomeStream));
    EXPECT_GE(after.received().size(), kSomeStream);
}

TEST_F(LiveBroadcast, RecordingIsKeptWithADurationOnlyWhenAsked)
{
    ASSERT_TRUE(cam->StartBroadcast(true)) << messages.texts().join(u'|').toStdString();
    const QString file = cam->m_RecordFile;
    // The name is a date, a space and nine digits, then ".wmv".
    EXPECT_TRUE(QFileInfo(file).fileName().contains(QRegularExpression(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{9}\\.wmv$"))))
        << file.toStdString();
    EXPECT_TRUE(file.startsWith(folder->path() + QStringLiteral("00/"))) << file.toStdString();
    // Thirty frames go by before the stop, so the file has content for the duration check.
    ASSERT_TRUE(framesFlow(30));
    cam->StopBroadcast();
    EXPECT_FALSE(cam->IsBroadcasting());
    ASSERT_TRUE(QFileInfo::exists(file)) << recordFolderFiles().join(u',').toStdString();
    // The finished file is the only entry in the folder, hidden ones included.
    EXPECT_EQ(recordFolderFiles(), QStringList{QFileInfo(file).fileName()});  // no temporary left
    const ProcessResult r = run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                           QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
                                                           QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    // ffprobe prints the duration as a bare number; empty output reads as 0 and fails.
    EXPECT_GT(r.out.trimmed().toDouble(), 0.5) << r.out.constData() << r.err.constData();
    // Read to its last frame by other readers too: a padded packet as
    // asfmux writes it is refused ("invalid padsize") or read short.
    const ProcessResult read = run(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                    QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                    QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"),
                                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    // Empty stderr means ffprobe read every packet without complaint; its frame count then has to
    // match GStreamer's.
    EXPECT_TRUE(read.err.trimmed().isEmpty()) << read.err.constData();
    const int frames = framesGStreamerReads(file);
    EXPECT_GT(frames, 0);
    EXPECT_EQ(read.out.trimmed().toInt(), frames) << read.out.constData();
    EXPECT_TRUE(framesFlow());  // the preview is back

    // A second broadcast without recording: m_RecordFile still names a file, which must not exist
    // after the stop, and the folder holds only the first file.
    ASSERT_TRUE(cam->StartBroadcast(false)) << messages.texts().join(u'|').toStdString();
    const QString second = cam->m_RecordFile;
    ASSERT_TRUE(framesFlow(10));
    cam->StopBroadcast();
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_EQ(recordFolderFiles(), QStringList{QFileInfo(file).fileName()});
}

TEST_F(LiveBroadcast, RecordsOfStartAndStopAndSnapshotsDuringTheBroadcast)
{
    ASSERT_TRUE(cam->StartBroadcast(true)) << messages.texts().join(u'|').toStdString();
    const QString file = cam->m_RecordFile;
    EXPECT_TRUE(recordsOfType(5).empty());  // never delivered inside the call
    // waitUntil runs the event loop until exactly one start record has been delivered.
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(5).size() == 1; }));
    const CameraEventRecord started = recordsOfType(5).front();
    Option &option = *lib.option();
    // The texts are compared with option texts 1, 21 and 22 instead of fixed strings.
    EXPECT_EQ(quorvelRecordText(started.event), option.getText(1));
    EXPECT_EQ(quorvelRecordText(started.detail), option.getText(21));
    EXPECT_FALSE(option.getText(21).isEmpty());
    EXPECT_EQ(quorvelRecordText(started.file), file);

    // A snapshot taken during the broadcast is posted as a type-4 record whose file exists.
    lib.Capture(0);
    ASSERT_TRUE(waitUntil([&] { return !recordsOfType(4).empty(); }));
    EXPECT_TRUE(QFileInfo::exists(quorvelRecordText(recordsOfType(4).front().file)));

    cam->StopBroadcast();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(1).size() == 1; }));
    const CameraEventRecord stopped = recordsOfType(1).front();
    EXPECT_EQ(quorvelRecordText(stopped.event), option.getText(1));
    EXPECT_EQ(quorvelRecordText(stopped.detail), option.getText(22));
    EXPECT_TRUE(quorvelRecordText(stopped.file).isEmpty());

    ASSERT_TRUE(cam->StartBroadcast(false)) << messages.texts().join(u'|').toStdString();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(6).size() == 1; }));
    EXPECT_EQ(quorvelRecordText(recordsOfType(6).front().detail), option.getText(21));
    cam->StopBroadcast();
    // A second stop with nothing running adds no record; the count is checked again after 100 ms
    // and more event processing, so a late duplicate would show.
    cam->StopBroadcast();  // not broadcasting: nothing happens
    QCoreApplication::processEvents();
    EXPECT_TRUE(waitUntil([&] { return recordsOfType(1).size() == 2; }));
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(recordsOfType(1).size(), 2u);
}

class BadPort : public LiveBroadcast, public ::testing::WithParamInterface<int> {};

TEST_P(BadPort, PortOpeningFailedCountsAsStartedAndStopBringsThePreviewBack)
{
    int taken = -1;
    int badPort = GetParam();
    // -1 means a port that another listening socket holds; the other values are used as the port
    // as they stand.
    if (badPort == -1) {  // a port another socket holds
        taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(taken, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(taken, 1);
        // getsockname reads back the port the kernel chose for the bind to port 0.
        socklen_t len = sizeof addr;
        ::getsockname(taken, reinterpret_cast<sockaddr *>(&addr), &len);
        badPort = ntohs(addr.sin_port);
    }
    cam->ChangeSettings([&](quorvel::CDataClass &d) { d.m_Port = badPort; });
    messages.clear();
    // A start whose port cannot be opened still returns true and counts as broadcasting while the
    // preview stops; a type-6 record follows.
    ASSERT_TRUE(cam->StartBroadcast(false)) << messages.texts().join(u'|').toStdString();
    EXPECT_TRUE(messages.texts().contains(QStringLiteral("Port opening failed"))) << messages.texts().join(u'|').toStdString();
    EXPECT_TRUE(cam->IsBroadcasting());
    EXPECT_FALSE(cam->IsRunning());
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(6).size() == 1; }));
    cam->StopBroadcast();
    EXPECT_FALSE(cam->IsBroadcasting());
    EXPECT_TRUE(framesFlow());
    if (taken >= 0)
        ::close(taken);
}

// Test names: Taken for -1, Value0, Value65536, and Value0Negative for -80, because a test name
// may not contain a minus sign.
INSTANTIATE_TEST_SUITE_P(Broadcast, BadPort, ::testing::Values(-1, 0, 65536, -80),
                         [](const auto &info) {
                             return info.param == -1 ? std::string("Taken")
                                                     : "Value" + std::to_string(info.param < 0 ? 0 : info.param)
                                                         + (info.param < 0 ? "Negative" : "");
                         });

TEST_F(LiveBroadcast, ClientLimitAndProfileOutsideTheirRangesUseTheDefaults)
{
    // Every value lies outside its range; the test expects the limit of 2 and a profile read back
    // as 176x144 at 5 frames per second.
    cam->ChangeSettings([&](quorvel::CDataClass &d) {
        d.m_maxClient = 0;  // the default limit of 2
        d.m_BroadcastSize = 12;
        d.m_BroadcastFPS = 99;
        d.m_BroadcastBitRate = -5;
    });
    ASSERT_TRUE(cam->StartBroadcast(false)) << messages.texts().join(u'|').toStdString();
    RawClient a(port), b(port), c(port);
    ASSERT_TRUE(a.get() && a.readSome(2000));
    ASSERT_TRUE(b.get() && b.readSome(2000));
    ASSERT_TRUE(waitUntil([&] { return cam->BroadcastClients() == 2; }));
    ASSERT_TRUE(c.get());
    EXPECT_TRUE(c.closedByPeer(5000));
    EXPECT_TRUE(c.statusLine().contains("503"));
    a.close();
    b.close();
    // Both clients are closed and released before ffprobe connects, since with a limit of two it
    // would otherwise be refused.
    ASSERT_TRUE(waitUntil([&] { return cam->BroadcastClients() == 0; }));
    const QJsonObject video = streamOfType(probeStreams(url()), "video");
    EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), 176);
    EXPECT_EQ(video.value(QStringLiteral("height")).toInt(), 144);
    EXPECT_EQ(video.value(QStringLiteral("r_frame_rate")).toString(), QStringLiteral("5/1"));
}

TEST_F(LiveBroadcast, ClosingTheLibraryWithClientsClosesEverySocket)
{
    ASSERT_TRUE(cam->StartBroadcast(true)) << messages.texts().join(u'|').toStdString();
    const QString file = cam->m_RecordFile;
    RawClient a(port), b(port);
    ASSERT_TRUE(a.get() && a.readSome(2000) && b.get() && b.readSome(2000));
    // pending connects but never sends, so the release has to close a connection still waiting for
    // its request.
    RawClient pending(port);  // still in its request
    ASSERT_TRUE(framesFlow(10));
    lib.release();
    EXPECT_TRUE(a.closedByPeer(5000));
    EXPECT_TRUE(b.closedByPeer(5000));
    EXPECT_TRUE(pending.closedByPeer(5000));
    EXPECT_TRUE(QFileInfo::exists(file));  // kept: started with recording
    RawClient refused(port);
    // After the release nothing listens on the port.
    EXPECT_FALSE(refused.connected());
}

TEST_F(LiveBroadcast, PublicUrlFromTheConfiguredServiceOrEmpty)
{
    Option &option = *lib.option();
    // With no PublicAddressService in the options file, the address stays empty.
    cam->BuildPublicUrl();
    EXPECT_TRUE(cam->m_PublicUrl.isEmpty());  // no service configured

    broadcasttest::SoapTestServer server(
        200, "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
             "<soap:Body><getIPResponse xmlns=\"http://tempuri.org/\"><getIPResult>198.51.100.4</getIPResult>"
             "</getIPResponse></soap:Body></soap:Envelope>");
    // The service address is written to the options file on disk, and each BuildPublicUrl call
    // picks up the current value.
    IniFile ini = IniFile::load(option.iniPath);
    ini.write(QStringLiteral("Settings"), QStringLiteral("PublicAddressService"), QString::fromLatin1(server.url()));
    ASSERT_TRUE(ini.save(option.iniPath));
    cam->BuildPublicUrl();
    // The address from the SOAP reply is joined with the broadcast port, with no trailing slash.
    EXPECT_EQ(cam->m_PublicUrl, QStringLiteral("http://198.51.100.4:%1").arg(port));

    broadcasttest::SoapTestServer fault(500, "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                             "<soap:Body><soap:Fault><faultstring>x</faultstring></soap:Fault>"
                                             "</soap:Body></soap:Envelope>");
    ini.write(QStringLiteral("Settings"), QStringLiteral("PublicAddressService"), QString::fromLatin1(fault.url()));
    ASSERT_TRUE(ini.save(option.iniPath));
    // A 500 reply with a SOAP fault empties the address again, instead of keeping the earlier one.
    cam->BuildPublicUrl();
    EXPECT_TRUE(cam->m_PublicUrl.isEmpty());
}

// Failures at the start of a broadcast: what is shown, what the start
// returns, and the preview, which keeps running.
struct StartFailure {
    // name becomes the test's name; message is the one reporter text expected.
    const char *name;
    enum { NoVideoSource, RecordFolderCannotBeMade } kind;
    const char *message;
};

class BroadcastStartFailure : public LiveBroadcast, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(BroadcastStartFailure, IsShownOnceAndLeavesThePreviewRunning)
{
    const StartFailure &c = GetParam();
    if (c.kind == StartFailure::NoVideoSource) {
        cam->ChangeSettings([](CDataClass &d) { d.m_SourceId = QStringLiteral("/dev/no-such-camera"); });  // unplugged since the preview started
    } else {
        // A plain file where a folder has to go, so SetCapDirRoot points recording below a path
        // that cannot become a folder.
        QFile blocker(folder->path() + QStringLiteral("a-file"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        cam->SetCapDirRoot(blocker.fileName() + QStringLiteral("/records"));
    }
    messages.clear();
    // Both failures return false, show exactly one message, leave neither a broadcast nor a
    // listening port, keep the preview, and post neither a start nor a stop record.
    EXPECT_FALSE(cam->StartBroadcast(true));
    EXPECT_EQ(messages.texts(), QStringList{QString::fromLatin1(c.message)});
    EXPECT_FALSE(cam->IsBroadcasting());
    EXPECT_TRUE(cam->IsRunning());
    EXPECT_TRUE(framesFlow());
    RawClient client(port);
    EXPECT_FALSE(client.connected());
    // Posted records are delivered first, so their absence means something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(recordsOfType(5).empty());
    EXPECT_TRUE(recordsOfType(1).empty());
    EXPECT_TRUE(recordFolderFiles().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Broadcast, BroadcastStartFailure,
    ::testing::Values(StartFailure{"NoVideoSource", StartFailure::NoVideoSource, BroadcastGraph::kNoVideoDeviceText},
                      StartFailure{"RecordFolderCannotBeMade", StartFailure::RecordFolderCannotBeMade,
                                   "Cannot create temp directory."}),
    [](const auto &info) { return std::string(info.param.name); });

// A graph that cannot run (a stream address no element can open) counts as
// a broadcast: one message, clients refused, and the stop brings the
// preview back once the source is there again.
TEST_F(LiveBroadcast, GraphThatCannotRunRefusesClientsAndStopBringsThePreviewBack)
{
    cam->ChangeSettings([](CDataClass &d) { d.m_SourceId = QStringLiteral("mms://127.0.0.1:9/none"); });
    messages.clear();
    // Unlike a missing device, this start returns true and counts as broadcasting, while neither
    // the preview nor the server runs.
    EXPECT_TRUE(cam->StartBroadcast(false));
    EXPECT_TRUE(cam->IsBroadcasting());
    EXPECT_FALSE(cam->IsRunning());
    RawClient client(port);
    EXPECT_FALSE(client.connected());
    // The errors the failed start raised are delivered by now, with the record.
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(6).size() == 1; }));
    // Posted events are flushed, so every message from the failed start is in before the
    // one-message check.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Could not run graph")});
    EXPECT_TRUE(cam->IsBroadcasting());

    // The working source comes back before the stop, so the preview the stop restores can produce
    // frames.
    cam->ChangeSettings([](CDataClass &d) { d.m_SourceId = QStringLiteral("testsrc"); });
    cam->StopBroadcast();
    EXPECT_FALSE(cam->IsBroadcasting());
    EXPECT_TRUE(framesFlow());
    EXPECT_TRUE(waitUntil([&] { return recordsOfType(1).size() == 1; }));
    // The stop adds no message: the count stays at the one the start raised.
    EXPECT_EQ(messages.count(), 1);
}

// A stream error while clients watch: one message, the clients are let go,
// the camera still counts as broadcasting, and the stop brings the preview back.
TEST_F(LiveBroadcast, StreamErrorDuringABroadcastLeavesAStateTheStopMends)
{
    ASSERT_TRUE(cam->StartBroadcast(true)) << messages.texts().join(u'|').toStdString();
    RawClient watcher(port);
    ASSERT_TRUE(watcher.get() && watcher.readSome(kSomeStream));
    messages.clear();
    // Posts a GStreamer stream error from the network sink onto the camera's pipeline bus while a
    // client watches.
    GError *err = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "test: the stream broke");
    gst_element_post_message(cam->Pipeline()->netSink(), gst_message_new_error(GST_OBJECT(cam->Pipeline()->netSink()), err, "test"));
    g_error_free(err);
    // The graph goes and the watcher is closed, yet IsBroadcasting stays true until StopBroadcast.
    ASSERT_TRUE(waitUntil([&] { return !cam->HasGraph(); }));
    EXPECT_TRUE(watcher.closedByPeer(5000));
    EXPECT_TRUE(cam->IsBroadcasting());
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Could not run graph")});

    cam->StopBroadcast();
    EXPECT_FALSE(cam->IsBroadcasting());
    EXPECT_TRUE(framesFlow());
    EXPECT_TRUE(waitUntil([&] { return recordsOfType(1).size() == 1; }));
    EXPECT_EQ(messages.count(), 1);
    RawClient after(port);
    // After the stop nothing listens on the port.
    EXPECT_FALSE(after.connected());
}

struct EndCase {
    const char *name;
    bool close;  // else disable
};

class BroadcastEndedByTheCamera : public LiveBroadcast, public ::testing::WithParamInterface<EndCase> {};

// Disabling or closing the camera ends the broadcast with its "stopped"
// record (once), ahead of the camera's "disabled" record.
TEST_P(BroadcastEndedByTheCamera, SendsTheStoppedRecordOnce)
{
    ASSERT_TRUE(cam->StartBroadcast(false)) << messages.texts().join(u'|').toStdString();
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(6).size() == 1; }));
    const QString stoppedText = lib.option()->getText(22);  // closing the last camera releases the library
    if (GetParam().close)
        lib.close(0);
    else
        cam->Disable();
    // Waits for the stop record and at least one type-3 record; of these two types, the stop has
    // to arrive first.
    ASSERT_TRUE(waitUntil([&] { return recordsOfType(1).size() == 1 && !recordsOfType(3).empty(); }));
    const std::vector<CameraEventRecord> all = owner.records();
    std::vector<int> types;
    for (const auto &r : all)
        if (r.type == 1 || r.type == 3)
            types.push_back(r.type);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), 1);
    EXPECT_EQ(quorvelRecordText(recordsOfType(1).front().detail), stoppedText);
    RawClient client(port);
    EXPECT_FALSE(client.connected());
    // A further 100 ms of events must bring no second stop record.
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(recordsOfType(1).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Broadcast, BroadcastEndedByTheCamera,
                         ::testing::Values(EndCase{"Disable", false}, EndCase{"Close", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The audio branch on its own graph (test picture, broadcast branch,
// server): an input that fails leaves nothing behind, and the video goes on.
struct AudioCase {
    const char *name;
    const char *source;  // a gst-launch description; empty: no input at all
    bool audioExpected;
};

class AudioBranch : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioBranch, FailureLeavesNothingAndTheVideoGoesOn)
{
    enginetest::ensureApp();
    ensureGStreamer();
    const AudioCase &c = GetParam();
    // gst_pipeline_new returns a floating reference; ref_sink turns it into a full one, which
    // GstObjectPtr releases.
    GstObjectPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("audio-branch"))));
    GstElement *video = gst_element_factory_make("videotestsrc", nullptr);
    GstElement *tee = gst_element_factory_make("tee", nullptr);
    ASSERT_TRUE(video && tee);
    // A live source, so the graph runs in real time as it would from a camera.
    g_object_set(video, "is-live", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), video, tee, nullptr);
    ASSERT_TRUE(gst_element_link(video, tee));
    BroadcastGraph graph;
    QString error;
    // The broadcast branch is built on the tee first; the element and pad counts taken next are
    // the baseline a failed addAudio must return to.
    ASSERT_TRUE(graph.build(pipeline.get(), tee, BroadcastProfile::fromRecord(1, 14, 300, true), QString(), &error))
        << error.toStdString();
    const int childrenBefore = GST_BIN(pipeline.get())->numchildren;
    const int writerPadsBefore = graph.writer()->numpads;
    const int muxerPadsBefore = graph.muxer()->numpads;

    GstElement *source = nullptr;
    // An empty description leaves the source null, so addAudio gets no input.
    if (*c.source) {
        GError *parseError = nullptr;
        source = gst_parse_launch(c.source, &parseError);
        ASSERT_TRUE(source) << (parseError ? parseError->message : "");
    }
    // The weak pointer is set to null when the source is finalised, which shows whether a failed
    // addAudio released the input.
    gpointer watched = source;
    if (source)
        g_object_add_weak_pointer(G_OBJECT(source), &watched);
    const bool added = graph.addAudio(pipeline.get(), source, &error);
    EXPECT_EQ(added, c.audioExpected) << error.toStdString();
    if (!c.audioExpected) {
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(watched, nullptr);  // the input is freed with everything made for it
        EXPECT_EQ(GST_BIN(pipeline.get())->numchildren, childrenBefore);
        EXPECT_EQ(graph.writer()->numpads, writerPadsBefore);
        EXPECT_EQ(graph.muxer()->numpads, muxerPadsBefore);
    }
    // On success the source is still alive inside the pipeline, so the weak pointer is removed
    // before the pipeline goes.
    if (watched)
        g_object_remove_weak_pointer(G_OBJECT(watched), &watched);

    const int port = freePort();
    // A two-client server opens on a free port and gets the graph's two sinks before the pipeline
    // plays.
    BroadcastServer server(2);
    ASSERT_TRUE(server.open(port));
    server.setSinks(graph.netSink(), graph.framedSink());
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    server.start();
    ProcessResult raw;
    const QJsonArray streams = probeStreams(QStringLiteral("http://127.0.0.1:%1/").arg(port), &raw);
    EXPECT_EQ(streamOfType(streams, "video").value(QStringLiteral("codec_name")).toString(), QStringLiteral("wmv1"))
        << raw.err.constData();
    // The video is checked in every case; audio appears only for the working input.
    EXPECT_EQ(streamOfType(streams, "audio").isEmpty(), !c.audioExpected);
    server.stopAccepting();
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    server.closeHandedSockets();
}

// Cases: no input, a file source whose file does not exist, a video source given where sound is
// expected, and a live audio test source.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AudioBranch,
    ::testing::Values(AudioCase{"NoInput", "", false},
                      AudioCase{"InputThatCannotStart", "filesrc location=/nonexistent/sound.wav", false},
                      AudioCase{"InputThatGivesNoSound", "videotestsrc is-live=true", false},
                      AudioCase{"WorkingInput", "audiotestsrc is-live=true", true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
