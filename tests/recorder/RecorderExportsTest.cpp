// Recording by hand through libQuorvel.so as a host calls it: the records
// arrive through the event loop, never inside the export, and a host that
// stops the recording from its start record's handler is served.
#include "EngineTestSupport.h"
#include "HostMessages.h"
#include "Quorvel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QWidget>

using enginetest::RecordingOwner;
using enginetest::waitUntil;

namespace {

class OwnerWidget : public QWidget {
public:
    RecordingOwner sink;
    bool stopOnStart = false;
    bool event(QEvent *e) override
    {
        if (e->type() == QuorvelCameraEventType) {
            const bool started = static_cast<QuorvelCameraEvent *>(e)->record.type == QuorvelEvent_RecordingStarted;
            sink.event(e);
            if (started && stopOnStart)
                Quorvel_StopRecording(0);  // calling back in from the handler
            return true;
        }
        if (e->type() == QuorvelNotifyEventType)
            return sink.event(e);
        return QWidget::event(e);
    }
    std::vector<CameraEventRecord> ofType(int type) const
    {
        std::vector<CameraEventRecord> out;
        for (const auto &r : sink.records())
            if (r.type == type)
                out.push_back(r);
        return out;
    }
};

class RecorderExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("XDG_DOCUMENTS_DIR", docs.path().toUtf8());
        QDir().mkpath(userFolder());
        QFile f(userFolder() + QStringLiteral("SoruceUrl.bin"));
        f.open(QIODevice::WriteOnly);
        f.write("testsrc\r\n");
        f.close();
        Quorvel_SetReporter(&enginetest::HostMessages::collect, &messages);
        host.resize(320, 240);
        host.show();
        ASSERT_EQ(Quorvel_Init(), 1);
        Quorvel_open(&owner, &owner, &host, 0);
        ASSERT_TRUE(waitUntil([] { return Quorvel_CameraRunning(0); }));
    }
    void TearDown() override
    {
        Quorvel_close(nullptr, 0);
        Quorvel_SetReporter(nullptr, nullptr);
    }
    QString userFolder() const { return docs.path() + QStringLiteral("/Vondrel Files/"); }
    // The recording `file` is being written under its temporary name and
    // has more than its header.
    static bool growing(const QString &file) { return QFileInfo(file + QStringLiteral(".part")).size() > 32 * 1024; }

    QTemporaryDir docs;
    enginetest::HostMessages messages;
    OwnerWidget owner;
    QWidget host;
};

TEST_F(RecorderExports, StartAndStopByHandWithTheirRecords)
{
    EXPECT_FALSE(Quorvel_IsRecording(0));
    EXPECT_FALSE(Quorvel_StartRecording(5));  // no camera there
    EXPECT_FALSE(Quorvel_StopRecording(5));
    EXPECT_FALSE(Quorvel_IsRecording(5));

    ASSERT_TRUE(Quorvel_StartRecording(0));
    EXPECT_TRUE(Quorvel_IsRecording(0));
    EXPECT_TRUE(owner.ofType(QuorvelEvent_RecordingStarted).empty());  // never inside the call
    ASSERT_TRUE(waitUntil([&] { return owner.ofType(QuorvelEvent_RecordingStarted).size() == 1; }));
    const QString file = quorvelRecordText(owner.ofType(QuorvelEvent_RecordingStarted).front().file);
    EXPECT_TRUE(file.startsWith(userFolder() + QStringLiteral("00/"))) << file.toStdString();
    // Video in it before the stop (a recording without a frame is not kept).
    ASSERT_TRUE(waitUntil([&] { return growing(file); }));

    ASSERT_TRUE(Quorvel_StopRecording(0));
    EXPECT_TRUE(owner.ofType(QuorvelEvent_RecordingStopped).empty());
    ASSERT_TRUE(waitUntil([&] { return owner.ofType(QuorvelEvent_RecordingStopped).size() == 1; }));
    EXPECT_FALSE(Quorvel_IsRecording(0));
    EXPECT_EQ(quorvelRecordText(owner.ofType(QuorvelEvent_RecordingStopped).front().file), file);
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

TEST_F(RecorderExports, HandlerThatStopsTheRecordingFromItsStartRecordIsServed)
{
    owner.stopOnStart = true;
    ASSERT_TRUE(Quorvel_StartRecording(0));
    ASSERT_TRUE(waitUntil([&] { return owner.ofType(QuorvelEvent_RecordingStopped).size() == 1; }));
    EXPECT_FALSE(Quorvel_IsRecording(0));
    // Stopped that early it may have got no frame: then no file is named,
    // and none is left.
    const QString file = quorvelRecordText(owner.ofType(QuorvelEvent_RecordingStopped).front().file);
    const QString started = quorvelRecordText(owner.ofType(QuorvelEvent_RecordingStarted).front().file);
    if (file.isEmpty())
        EXPECT_FALSE(QFileInfo::exists(started) || QFileInfo::exists(started + QStringLiteral(".part")));
    else
        EXPECT_TRUE(QFileInfo::exists(file));
}

TEST_F(RecorderExports, ClosingTheLibraryWhileRecordingSendsTheStop)
{
    ASSERT_TRUE(Quorvel_StartRecording(0));
    ASSERT_TRUE(waitUntil([&] { return owner.ofType(QuorvelEvent_RecordingStarted).size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return growing(quorvelRecordText(owner.ofType(QuorvelEvent_RecordingStarted).front().file)); }));
    Quorvel_close(nullptr, 0);
    ASSERT_TRUE(waitUntil([&] { return owner.ofType(QuorvelEvent_RecordingStopped).size() == 1; }));
    EXPECT_TRUE(QFileInfo::exists(quorvelRecordText(owner.ofType(QuorvelEvent_RecordingStopped).front().file)));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
