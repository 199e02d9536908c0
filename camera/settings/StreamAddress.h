// Stream addresses of network cameras ("rtsp:", "rtsps:", "http:", "mms:",
// any case): which texts are streams, the one check made when a camera
// opens, and the masked form every log line, message and list shows (the
// password of "scheme://user:password@host" replaced).
#pragma once

#include <QString>

namespace quorvel {

// True for a text beginning with one of the stream schemes (any case).
bool isStreamAddress(const QString &source);
// True for "rtsp:" and "rtsps:" (any case).
bool isRtspAddress(const QString &source);

// What is wrong with a stream address, empty when it can be opened: spaces
// or control characters, non-ASCII characters, no host, a port that is not
// a number from 1 to 65535. The text names the address masked.
QString streamAddressProblem(const QString &source);

// The address with its password shown as "******" (unchanged without one).
QString maskedAddress(const QString &source);
// The password of the address ("" without one), and the user.
QString addressPassword(const QString &source);
QString addressUser(const QString &source);
// The address without user and password.
QString addressWithoutCredentials(const QString &source);

// `text` with every occurrence of the address's password (plain and
// percent-encoded) replaced by "******": for texts that may quote the
// address, such as GStreamer's error details.
QString maskPassword(const QString &text, const QString &source);

} // namespace quorvel
