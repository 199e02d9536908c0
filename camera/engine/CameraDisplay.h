// The host's display of a camera, fed from the display branch of the
// pipeline (GStreamer samples; the frame path itself needs no GStreamer).
#pragma once

#include <QSize>
#include <QString>

#include <gst/gst.h>

namespace quorvel {

// Shows frames in the host. presentFrame runs on the streaming thread and
// must not block on the UI thread; clear() runs on the UI thread once no
// pipeline feeds the display any more.
class CameraDisplay {
public:
    virtual ~CameraDisplay() = default;
    // A BGRx sample (BGR with a fourth byte per pixel, so it is drawn
    // without conversion) whose caps give width, height and stride. The
    // callee takes its own reference if it keeps the sample.
    virtual void presentSample(GstSample *sample) = 0;
    // Any thread, read for every frame (so cheap and lock-free): the size in
    // device pixels the display shows its picture at. The renderer branch
    // scales frames to it on its own thread, so painting is a plain copy.
    // Empty: frames keep the source's size.
    virtual QSize pictureSize() const { return {}; }
    // Any thread, read for every frame: false while the display has a frame
    // it has not shown yet. The renderer then drops the new frame before
    // scaling it (it would be replaced unseen), so a UI thread that falls
    // behind costs the streaming thread nothing.
    virtual bool wantsFrame() const { return true; }
    virtual void clear() = 0;
    // UI thread: the camera lost its signal; the display keeps the last
    // picture greyed with `caption` over it. An empty caption ends that.
    virtual void showSignalLost(const QString &caption) { (void)caption; }
};

} // namespace quorvel
