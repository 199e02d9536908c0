// The data packets asfmux writes, made readable by every reader.
//
// asfmux gives each data packet of the fixed size P both a length field
// and a padding field, and writes the length as the bytes it filled (L)
// with the rest as padding (P - L). Readers that take the length as the
// whole packet's and the padding as inside it (FFmpeg, hence ffprobe and
// most players) count the padding twice: a packet with padding at least
// as long as its data is refused ("invalid padsize"), and in one with less
// they stop short of its last payloads. Packets are padded where the muxer
// could not fill them: always the last one of a file, so its last frames
// went missing, and now and then one inside. GStreamer's reader takes
// either meaning. No property of the muxer changes this.
//
// The mend: in such a packet (padding > 0 and L + padding == P) the length
// field is set to P, the meaning both readers share; nothing else changes.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>

namespace quorvel {

// Mends one data packet of `size` bytes (the file's packet size) in
// place; only its first 32 bytes are read or written. True when it was
// changed; a packet that is not such a packet is left alone.
bool mendAsfPacket(std::uint8_t *packet, std::size_t size);

// Mends the data packets asfmux `muxer` sends (as they pass its source
// pad, on its thread), from its header to the end of its data; what it
// rewrites at the end (index, header fields) passes untouched.
void mendAsfPacketsOf(GstElement *muxer);

} // namespace quorvel
