// Stream addresses: which sources are streams, the check at open, and the
// masked form that logs, messages and lists show.
#include "Option.h"
#include "StreamAddress.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace quorvel;

TEST(StreamAddress, SchemesInAnyCaseAreStreams)
{
    struct Case {
        const char *source;
        bool stream;
        bool rtsp;
    };
    const Case cases[] = {
        {"rtsp://10.0.0.5/stream1", true, true},
        {"RTSP://10.0.0.5/stream1", true, true},
        {"rtsps://cam.example/live", true, true},
        {"RtspS://cam.example/live", true, true},
        {"http://10.0.0.5/mjpg/video.mjpg", true, false},
        {"HTTP://10.0.0.5/", true, false},
        {"mms://media.example/live", true, false},
        {"testsrc", false, false},
        {"screen", false, false},
        {"rtspx://a/b", false, false},
        {"v4l2:/dev/video0", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isStreamAddress(QString::fromLatin1(c.source)), c.stream) << c.source;
        EXPECT_EQ(isRtspAddress(QString::fromLatin1(c.source)), c.rtsp) << c.source;
    }
}

TEST(StreamAddress, PasswordIsMaskedAndSplitOff)
{
    struct Case {
        const char *source;
        const char *masked;
        const char *user;
        const char *password;
        const char *bare;
    };
    const Case cases[] = {
        {"rtsp://admin:Secr3t@192.168.1.64:554/Streaming/Channels/101", "rtsp://admin:******@192.168.1.64:554/Streaming/Channels/101",
         "admin", "Secr3t", "rtsp://192.168.1.64:554/Streaming/Channels/101"},
        {"rtsp://192.168.1.64/live", "rtsp://192.168.1.64/live", "", "", "rtsp://192.168.1.64/live"},
        {"rtsp://viewer@192.168.1.64/live", "rtsp://viewer@192.168.1.64/live", "viewer", "", "rtsp://192.168.1.64/live"},
        // "@" and ":" inside the password, percent-encoded or not.
        {"rtsp://admin:p%40ss:w@host/x", "rtsp://admin:******@host/x", "admin", "p@ss:w", "rtsp://host/x"},
        {"http://u:a@b@cam/video.mjpg?x=1@2", "http://u:******@cam/video.mjpg?x=1@2", "u", "a@b", "http://cam/video.mjpg?x=1@2"},
        // An "@" only in the path is no user information.
        {"http://cam/a@b", "http://cam/a@b", "", "", "http://cam/a@b"},
    };
    for (const Case &c : cases) {
        const QString source = QString::fromLatin1(c.source);
        EXPECT_EQ(maskedAddress(source), QString::fromLatin1(c.masked)) << c.source;
        EXPECT_EQ(addressUser(source), QString::fromLatin1(c.user)) << c.source;
        EXPECT_EQ(addressPassword(source), QString::fromLatin1(c.password)) << c.source;
        EXPECT_EQ(addressWithoutCredentials(source), QString::fromLatin1(c.bare)) << c.source;
    }
    const QString source = QStringLiteral("rtsp://admin:Secr3t@h/x");
    EXPECT_EQ(maskPassword(QStringLiteral("could not open rtsp://admin:Secr3t@h/x (Secr3t)"), source),
              QStringLiteral("could not open rtsp://admin:******@h/x (******)"));
    EXPECT_EQ(maskPassword(QStringLiteral("no secret here"), QStringLiteral("rtsp://h/x")), QStringLiteral("no secret here"));
}

struct ProblemCase {
    const char *name;
    const char *source;
    const char *problem;  // the start of the message, or "" for none
};

class StreamAddressProblem : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(StreamAddressProblem, OneClearMessageNamingTheMaskedAddress)
{
    const QString source = QString::fromUtf8(GetParam().source);
    const QString problem = streamAddressProblem(source);
    const QString expected = QString::fromUtf8(GetParam().problem);
    if (expected.isEmpty()) {
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        return;
    }
    EXPECT_TRUE(problem.startsWith(expected)) << problem.toStdString();
    EXPECT_TRUE(problem.endsWith(maskedAddress(source))) << problem.toStdString();
    EXPECT_FALSE(problem.contains(QStringLiteral("pw123"))) << problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamAddressProblem,
    ::testing::Values(ProblemCase{"Plain", "rtsp://192.168.1.64:554/live", ""},
                      ProblemCase{"WithPassword", "rtsp://admin:pw123@192.168.1.64/live", ""},
                      ProblemCase{"NoPort", "http://cam.local/video.mjpg", ""},
                      ProblemCase{"Ipv6", "rtsp://[::1]:8554/cam", ""},
                      ProblemCase{"Space", "rtsp://admin:pw123@192.168.1.64/live stream", "视频流地址含有空格"},
                      ProblemCase{"Tab", "rtsp://192.168.1.64/\tlive", "视频流地址含有空格"},
                      ProblemCase{"NoHost", "rtsp:///live", "视频流地址没有主机名"},
                      ProblemCase{"OnlyScheme", "rtsp:", "视频流地址没有主机名"},
                      ProblemCase{"PortZero", "rtsp://admin:pw123@host:0/live", "视频流地址的端口"},
                      ProblemCase{"PortTooHigh", "rtsp://host:65536/live", "视频流地址的端口"},
                      ProblemCase{"PortNotANumber", "rtsp://host:55x/live", "视频流地址的端口"},
                      ProblemCase{"NonAscii", "rtsp://摄像头/live", "视频流地址含有非ASCII字符"}),
    [](const auto &info) { return vq::test::paramName(info.param.name); });

TEST(WatchdogOptions, ReadFromTheSettingsSectionWithDefaults)
{
    struct Case {
        const char *lines;
        std::int64_t timeoutMs;
        std::vector<std::int64_t> steps;
    };
    const std::vector<std::int64_t> defaults{1000, 2000, 5000, 10000, 30000, 60000};
    const Case cases[] = {
        {"", 10000, defaults},
        {"SignalTimeout=3\nReconnectSteps=1,4,9\n", 3000, {1000, 4000, 9000}},
        {"SignalTimeout=0.5\nReconnectSteps=0.25\n", 500, {250}},
        {"SignalTimeout=-2\nReconnectSteps=1,x,3\n", 10000, defaults},
        {"SignalTimeout=abc\nReconnectSteps=\n", 10000, defaults},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString ini = dir.path() + QStringLiteral("/qxCamera.ini");
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("[Settings]\n") + c.lines);
        f.close();
        OptionEnvironment env;
        env.userFolder = dir.path() + QStringLiteral("/");
        env.programFolder = dir.path() + QStringLiteral("/prog/");
        env.videoDevices = [] { return QList<CaptureDevice>{}; };
        Option option(ini, env);
        EXPECT_EQ(option.signalTimeoutMs, c.timeoutMs) << c.lines;
        EXPECT_EQ(option.reconnectStepsMs, c.steps) << c.lines;
    }
}
