// The settings of the frame path while the UI thread changes them: a
// streaming thread runs frames through the frame callback while the test,
// as the UI thread, publishes thousands of changes that each set several
// fields together. Every frame must see one whole set, old or new.
#include "CDataClass.h"
#include "CSampleGrabberCB.h"
#include "FrameHooks.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace quorvel;

namespace {

// Set n: every field below carries n, so a frame that sees two values saw
// a half-made change.
void writeSet(CDataClass &d, int n)
{
    d.m_dlta = n;
    d.m_MoveRect = {n, n, n, n};
    d.m_NameX = n;
    d.m_TimeY = n;
    d.m_ImgDir_root = QString::number(n);
    d.m_CameraName = QString(n % 40, QLatin1Char('x'));
}

bool isWholeSet(const CDataClass &d)
{
    const int n = d.m_dlta;
    return d.m_MoveRect == MoveRect{n, n, n, n} && d.m_NameX == n && d.m_TimeY == n
        && d.m_ImgDir_root == QString::number(n) && d.m_CameraName.size() == n % 40;
}

// Sits where motion detection sits and looks at the settings of each frame.
class SettingsProbe : public MotionCheck {
public:
    void checkFrame(const VideoFrame &, const CDataClass &s) override
    {
        frames.fetch_add(1);
        if (!isWholeSet(s))
            mixed.fetch_add(1);
        last.store(s.m_dlta);
    }
    std::atomic<int> frames{0};
    std::atomic<int> mixed{0};
    std::atomic<int> last{-1};
};

} // namespace

TEST(SettingsSnapshot, EveryFrameSeesOneWholeSetWhileTheUiThreadChangesIt)
{
    constexpr int kChanges = 20000;
    CSampleGrabberCB cb;
    SettingsProbe probe;
    cb.m_pMotionCheck = &probe;
    CDataClass record;
    writeSet(record, 0);
    cb.PublishSettings(record);

    std::atomic<bool> stop{false};
    std::thread streaming([&] {
        std::vector<std::uint8_t> bytes(std::size_t(16) * 3 * 8, 0x40);
        VideoFrame frame;
        frame.data = bytes.data();
        frame.width = 16;
        frame.height = 8;
        frame.stride = 16 * 3;
        while (!stop.load())
            cb.BufferCB(0.0, &frame);
    });
    for (int n = 1; n <= kChanges; ++n) {
        writeSet(record, n);
        cb.PublishSettings(record);
    }
    // The frame path reaches the last set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (probe.last.load() != kChanges && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    stop = true;
    streaming.join();

    EXPECT_EQ(probe.last.load(), kChanges);
    EXPECT_GT(probe.frames.load(), 0);
    EXPECT_EQ(probe.mixed.load(), 0);
}
