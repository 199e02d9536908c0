// Frames for the frame-path benchmarks.
#pragma once

#include "GstPtr.h"

#include <gst/gst.h>
#include <gst/video/video.h>

namespace quorvel {

// Frames come from a buffer pool, as the grabber's output does in a
// pipeline: a buffer still held downstream (or by the snapshot worker) is
// not reused for the next frame.
class FramePool {
public:
    explicit FramePool(const GstVideoInfo &info) : m_pool(gst_buffer_pool_new())
    {
        GstStructure *config = gst_buffer_pool_get_config(m_pool);
        GstMiniPtr<GstCaps> caps(gst_video_info_to_caps(&info));
        gst_buffer_pool_config_set_params(config, caps.get(), guint(GST_VIDEO_INFO_SIZE(&info)), 2, 0);
        gst_buffer_pool_set_config(m_pool, config);
        gst_buffer_pool_set_active(m_pool, TRUE);
    }
    ~FramePool()
    {
        gst_buffer_pool_set_active(m_pool, FALSE);
        gst_object_unref(m_pool);
    }
    GstBuffer *acquire()
    {
        GstBuffer *buffer = nullptr;
        gst_buffer_pool_acquire_buffer(m_pool, &buffer, nullptr);
        return buffer;
    }

private:
    GstBufferPool *m_pool;
};

} // namespace quorvel
