// Where later stages plug into the frame path. The frame path calls each
// hook that is installed, on the streaming thread, once per frame, with the
// frame it may change in place. Until a stage is installed its hook is null
// and the frame passes unchanged. Each hook gets the settings the frame
// loaded (one copy of the data record for the whole frame). No GStreamer:
// the frame path works on plain frames in memory.
#pragma once

#include "VideoFrame.h"

namespace quorvel {

class CDataClass;

// A text drawn into every frame (camera name, time).
class FrameOverlay {
public:
    virtual ~FrameOverlay() = default;
    virtual void drawInto(VideoFrame &frame, const CDataClass &settings) = 0;
};

// Motion detection and the settings panel's test picture; may request a
// motion snapshot (kind 0) for the next frame.
class MotionCheck {
public:
    virtual ~MotionCheck() = default;
    virtual void checkFrame(const VideoFrame &frame, const CDataClass &settings) = 0;
};

} // namespace quorvel
