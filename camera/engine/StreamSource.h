// The network source of a stream camera: uridecodebin picks the source
// element for the address's scheme and the platform's decoders (H.264,
// H.265, MJPEG...). It gets the address without user and password; the
// source element gets them as its own properties, so they never travel in
// a URI that GStreamer might quote. RTSP goes over TCP with a short
// jitter buffer and a bounded wait for answers; the camera asks for UDP
// instead after a try over TCP that never brought a frame (a camera that
// refuses interleaved transport), and back, until one works.
#pragma once

#include <QString>

#include <gst/gst.h>

namespace quorvel {

// RTSP jitter buffer, milliseconds (GStreamer's default is 2000).
inline constexpr unsigned kRtspLatencyMs = 200;
// How long an RTSP request may wait for its whole answer (GStreamer's
// default is 20 s). Stopping a source that is reading an answer (a server
// that announces a description and never sends it) waits for this, on the
// thread that rebuilds the source: it bounds that wait.
inline constexpr unsigned kRtspRequestTimeoutMs = 5000;

enum class RtspTransport { Tcp, Udp };

struct StreamSourceChoice {
    RtspTransport transport = RtspTransport::Tcp;
    // "rtsps:": take any certificate (a camera's self-signed one) instead
    // of checking it against the system's authorities.
    bool anyCertificate = false;
};

void setUpStreamSource(GstElement *uridecodebin, const QString &address, StreamSourceChoice choice = {});

} // namespace quorvel
