// The network source of a stream camera: uridecodebin picks the source
// element for the address's scheme and the platform's decoders (H.264,
// H.265, MJPEG...). It gets the address without user and password; the
// source element gets them as its own properties, so they never travel in
// a URI that GStreamer might quote. RTSP goes over TCP with a short
// jitter buffer.
#pragma once

#include <QString>

#include <gst/gst.h>

namespace quorvel {

// RTSP jitter buffer, milliseconds (GStreamer's default is 2000).
inline constexpr unsigned kRtspLatencyMs = 200;

void setUpStreamSource(GstElement *uridecodebin, const QString &address);

} // namespace quorvel
