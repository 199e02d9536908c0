// The source stopper: a dropped source part whose threads are stuck (a
// network read, here a blocked push) is stopped on the stopper's thread,
// so whoever dropped it goes on at once; waiting for idle and the last
// holder's release both wait until it has stopped and been freed.
#include "SourceStopper.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

using quorvel::SourceStopper;
using namespace std::chrono_literals;

// A live source part whose streaming thread blocks in its first push until
// the test opens the latch, as a network source blocks in a read.
class StuckPart {
public:
    StuckPart()
    {
        gst_init(nullptr, nullptr);
        m_bin = gst_parse_bin_from_description("videotestsrc is-live=true ! fakesink name=out", FALSE, nullptr);
        gst_object_ref_sink(m_bin);
        g_object_weak_ref(G_OBJECT(m_bin), &StuckPart::freed, this);
        GstElement *out = gst_bin_get_by_name(GST_BIN(m_bin), "out");
        GstPad *pad = gst_element_get_static_pad(out, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &StuckPart::block, this, nullptr);
        gst_object_unref(pad);
        gst_object_unref(out);
        gst_element_set_state(m_bin, GST_STATE_PLAYING);
    }
    ~StuckPart() { open(); }
    // Our reference, for the stopper to take.
    GstElement *give()
    {
        GstElement *bin = m_bin;
        m_bin = nullptr;
        return bin;
    }
    bool waitBlocked()
    {
        std::unique_lock guard(m_lock);
        return m_cond.wait_for(guard, 10s, [this] { return m_blocked; });
    }
    void open()
    {
        std::lock_guard guard(m_lock);
        m_open = true;
        m_cond.notify_all();
    }
    bool isFreed()
    {
        std::lock_guard guard(m_lock);
        return m_freed;
    }

private:
    static GstPadProbeReturn block(GstPad *, GstPadProbeInfo *, gpointer self)
    {
        auto *part = static_cast<StuckPart *>(self);
        std::unique_lock guard(part->m_lock);
        part->m_blocked = true;
        part->m_cond.notify_all();
        part->m_cond.wait(guard, [part] { return part->m_open; });
        return GST_PAD_PROBE_OK;
    }
    static void freed(gpointer self, GObject *)
    {
        auto *part = static_cast<StuckPart *>(self);
        std::lock_guard guard(part->m_lock);
        part->m_freed = true;
    }

    GstElement *m_bin = nullptr;
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_blocked = false;
    bool m_open = false;
    bool m_freed = false;
};

TEST(SourceStopper, StuckPartDoesNotHoldTheCallerAndIsFreedOnceItStops)
{
    StuckPart part;
    ASSERT_TRUE(part.waitBlocked()) << "the part never pushed";
    auto stopper = SourceStopper::shared();
    EXPECT_EQ(SourceStopper::shared(), stopper) << "one stopper for every camera";
    // Returns although the part cannot stop yet.
    auto handed = std::async(std::launch::async, [&] { stopper->stop(part.give()); });
    EXPECT_EQ(handed.wait_for(10s), std::future_status::ready) << "the caller waited for the part to stop";
    auto idle = std::async(std::launch::async, [&] { stopper->waitIdle(); });
    EXPECT_EQ(idle.wait_for(50ms), std::future_status::timeout) << "idle before the part stopped";
    EXPECT_FALSE(part.isFreed());
    part.open();
    ASSERT_EQ(idle.wait_for(10s), std::future_status::ready) << "the part never stopped";
    EXPECT_TRUE(part.isFreed());
}

TEST(SourceStopper, LastHolderReleaseStopsWhatIsStillQueued)
{
    StuckPart part;
    ASSERT_TRUE(part.waitBlocked());
    auto stopper = SourceStopper::shared();
    stopper->stop(part.give());
    auto release = std::async(std::launch::async, [s = std::move(stopper)]() mutable { s.reset(); });
    EXPECT_EQ(release.wait_for(50ms), std::future_status::timeout) << "released before the part stopped";
    part.open();
    ASSERT_EQ(release.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(part.isFreed()) << "a queued part was left behind";
}

} // namespace
