// The three broadcast exports as a host calls them, and a host whose
// reporter callback stops the broadcast from inside the library.
#include "EngineTestSupport.h"
#include "FreePort.h"
#include "HostMessages.h"
#include "Quorvel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

using enginetest::RecordingOwner;
using enginetest::waitUntil;
using vq::test::freePort;

namespace {

// Host window that keeps the library's camera and notify events in a RecordingOwner, so tests can
// count records by type; every other event goes to QWidget as usual.
class OwnerWidget : public QWidget {
public:
    RecordingOwner sink;
    bool event(QEvent *e) override
    {
        if (e->type() == QuorvelCameraEventType || e->type() == QuorvelNotifyEventType)
            return sink.event(e);
        return QWidget::event(e);
    }
    size_t count(int type) const
    {
        size_t n = 0;
        for (const auto &r : sink.records())
            n += r.type == type;
        return n;
    }
};

// The status line the broadcast answers a GET with ("" when none).
QByteArray statusOf(int port)
{
    // Opens a fresh loopback connection, sends a bare HTTP/1.0 GET and waits up to five seconds
    // for the first reply bytes; a refused connection or no reply leaves the result empty, so an
    // empty status means nothing serves on the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(port));
    QByteArray got;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        ::send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL);
        char buf[512];
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) == 1) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0)
                got = QByteArray(buf, int(n));
        }
    }
    ::close(fd);
    return got.left(got.indexOf("\r\n"));
}

QString takeText(char *text)
{
    // The caller owns the returned buffer and releases it with free; a null pointer counts as
    // empty text.
    const QString out = QString::fromUtf8(text ? text : "");
    std::free(text);
    return out;
}

class BroadcastExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points XDG_DOCUMENTS_DIR at the temporary directory before Quorvel_Init, then creates
        // the user folder under it with a one-line source file naming testsrc.
        qputenv("XDG_DOCUMENTS_DIR", docs.path().toUtf8());
        QDir().mkpath(userFolder());
        QFile f(userFolder() + QStringLiteral("SoruceUrl.bin"));
        f.open(QIODevice::WriteOnly);
        f.write("testsrc\r\n");
        f.close();
        // The reporter is set before Init and open, so messages raised while they run are
        // collected as well.
        Quorvel_SetReporter(&enginetest::HostMessages::collect, &messages);
        host.resize(320, 240);
        host.show();
        ASSERT_EQ(Quorvel_Init(), 1);
        // Camera 0 is opened with owner passed for both of the first two arguments and host as the
        // widget.
        Quorvel_open(&owner, &owner, &host, 0);
    }
    void TearDown() override
    {
        Quorvel_close(nullptr, 0);
        // The reporter is unset after the close, because one test points it at a StoppingHost that
        // lives only on that test's stack.
        Quorvel_SetReporter(nullptr, nullptr);
    }
    QString userFolder() const { return docs.path() + QStringLiteral("/Vondrel Files/"); }

    QTemporaryDir docs;
    enginetest::HostMessages messages;
    OwnerWidget owner;
    QWidget host;
};

TEST_F(BroadcastExports, StartServesTheAddressAndCloseBringsThePreviewBack)
{
    EXPECT_TRUE(takeText(Quorvel_tmd_Broadcast_getLocalUrl(0)).isEmpty());  // before any broadcast
    EXPECT_FALSE(Quorvel_tmd_Broadcast(3, 8080, 2, false));                // no camera there
    EXPECT_TRUE(takeText(Quorvel_tmd_Broadcast_getLocalUrl(3)).isEmpty());

    const int port = freePort();
    ASSERT_TRUE(Quorvel_tmd_Broadcast(0, port, 2, true));
    EXPECT_EQ(owner.count(5), 0u);  // delivered from the event loop, never inside the call
    // waitUntil runs the event loop until the record posted by the start has been delivered.
    ASSERT_TRUE(waitUntil([&] { return owner.count(5) == 1; }));
    const QString url = takeText(Quorvel_tmd_Broadcast_getLocalUrl(0));
    EXPECT_TRUE(url.startsWith(QStringLiteral("http://")) && url.endsWith(QStringLiteral(":%1").arg(port)))
        << url.toStdString();
    EXPECT_EQ(statusOf(port), QByteArray("HTTP/1.0 200 OK"));
    QString file;
    for (const auto &r : owner.sink.records())
        if (r.type == 5)
            file = quorvelRecordText(r.file);
    EXPECT_TRUE(file.endsWith(QStringLiteral(".wmv")));

    EXPECT_TRUE(Quorvel_Broadcast_close(0));
    ASSERT_TRUE(waitUntil([&] { return owner.count(1) == 1; }));
    EXPECT_TRUE(QFileInfo::exists(file));  // started with recording
    // After the close nothing answers on the port any more.
    EXPECT_TRUE(statusOf(port).isEmpty());
    // Closing with nothing running, or naming an index with no camera, still reports success.
    EXPECT_TRUE(Quorvel_Broadcast_close(0));  // nothing running: still true
    EXPECT_TRUE(Quorvel_Broadcast_close(7));
}

// A recording folder that cannot be made: the host gets the message and
// false, never an exception, and the preview goes on.
TEST_F(BroadcastExports, StartThatCannotMakeItsFolderReturnsFalseAndThePreviewGoesOn)
{
    // A plain file stands where a folder has to go, so the records folder under it cannot be made.
    QFile blocker(docs.path() + QStringLiteral("/a-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    ASSERT_TRUE(Quorvel_setCapDir_root(0, (blocker.fileName() + QStringLiteral("/records")).toUtf8().constData()));
    const int port = freePort();
    EXPECT_FALSE(Quorvel_tmd_Broadcast(0, port, 2, true));
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Cannot create temp directory.")});
    EXPECT_TRUE(statusOf(port).isEmpty());
    // A snapshot record (type 4) after the failed start shows the preview still produces pictures.
    Quorvel_Capture(nullptr, 0);
    EXPECT_TRUE(waitUntil([&] { return owner.count(4) == 1; }));
    EXPECT_EQ(owner.count(5), 0u);
    // The close still reports success, and no stop record follows because no broadcast began.
    EXPECT_TRUE(Quorvel_Broadcast_close(0));
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.count(1), 0u);
}

// A host that stops the broadcast from its reporter callback, while the
// library is still building the broadcast that raised the message.
struct StoppingHost {
    enginetest::HostMessages *messages;
    // Collects the message first, then, only for the port failure, calls Quorvel_Broadcast_close
    // from inside the report call.
    static void report(void *self, int kind, const char *title, const char *text)
    {
        auto *host = static_cast<StoppingHost *>(self);
        enginetest::HostMessages::collect(host->messages, kind, title, text);
        if (QString::fromUtf8(text) == QLatin1String("Port opening failed"))
            Quorvel_Broadcast_close(0);
    }
};

TEST_F(BroadcastExports, CloseFromTheReporterDuringAFailedStartRunsAfterTheStart)
{
    StoppingHost stopper{&messages};
    Quorvel_SetReporter(&StoppingHost::report, &stopper);
    // The start still returns true; the close issued from the reporter has to take effect after
    // it.
    ASSERT_TRUE(Quorvel_tmd_Broadcast(0, 0, 2, false));  // port 0: "Port opening failed"
    ASSERT_TRUE(waitUntil([&] { return messages.texts().contains(QStringLiteral("Port opening failed")); }))
        << messages.texts().join(u'|').toStdString();
    // One start record (type 6) and one stop record show that the close ran once the start had
    // finished.
    ASSERT_TRUE(waitUntil([&] { return owner.count(6) == 1 && owner.count(1) == 1; }));
    // The preview runs again: a snapshot is written.
    Quorvel_Capture(nullptr, 0);
    EXPECT_TRUE(waitUntil([&] { return owner.count(4) == 1; }));
}

} // namespace

int main(int argc, char **argv)
{
    // Defaults to the offscreen platform so the widgets need no display; a QT_QPA_PLATFORM that is
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication has to exist before the tests run, since the fixture creates widgets.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
