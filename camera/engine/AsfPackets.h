// The data packets of the ASF files asfmux writes, made readable by every
// reader.
//
// asfmux gives each data packet of the fixed size P both a length field
// and a padding field, and writes the length as the bytes it filled (L)
// with the rest as padding (P - L). Readers that take the length as the
// whole packet's and the padding as inside it (FFmpeg, hence ffprobe and
// most players) count the padding twice: a packet with padding at least
// as long as its data is refused ("invalid padsize") and in one with less
// they stop reading the packet's payloads short. Every packet but those
// the muxer could not fill has no padding; the last one of a file always
// has some, so the last frames went missing there. GStreamer's reader
// takes either meaning. No property of the muxer changes this.
//
// The mend: in such a packet (padding > 0 and L + padding == P) the length
// field is set to P, the meaning both readers share; nothing else changes.
#pragma once

#include <QString>

namespace quorvel {

// Mends the packets of the ASF file at `path` in place (a finished file,
// or one cut short). Returns how many packets were mended, or -1 with
// *error when the file cannot be read or written or is not an ASF file of
// fixed-size packets without error correction data.
int mendAsfPacketLengths(const QString &path, QString *error = nullptr);

} // namespace quorvel
