#include "AsfPackets.h"

#include "GstPtr.h"

#include <algorithm>

namespace quorvel {

namespace {

std::uint64_t readLe(const std::uint8_t *p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Field widths of the length type flags' two-bit codes.
int fieldBytes(unsigned code)
{
    static constexpr int widths[4] = {0, 1, 2, 4};
    return widths[code & 3];
}

struct PacketWatch {
    std::size_t packetSize = 0;
    bool headerPassed = false;  // the first buffer is the file's header
    bool finishing = false;     // a new segment: the muxer rewrites its header
};

GstPadProbeReturn watchPackets(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *watch = static_cast<PacketWatch *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        // The muxer seeks back (a segment after the first) once its data
        // has all gone out.
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEGMENT && watch->headerPassed)
            watch->finishing = true;
        return GST_PAD_PROBE_OK;
    }
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    if (!watch->headerPassed) {
        watch->headerPassed = true;
        return GST_PAD_PROBE_OK;
    }
    if (watch->finishing || gst_buffer_get_size(buffer) != watch->packetSize)
        return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    std::uint8_t head[32];
    const std::size_t n = std::min(sizeof head, map.size);
    std::copy(map.data, map.data + n, head);
    gst_buffer_unmap(buffer, &map);
    if (!mendAsfPacket(head, watch->packetSize))
        return GST_PAD_PROBE_OK;
    // Only the packet's first bytes change: written into the buffer the
    // muxer just made (made writable, a copy only if it is shared).
    buffer = gst_buffer_make_writable(buffer);
    gst_buffer_fill(buffer, 0, head, n);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

} // namespace

bool mendAsfPacket(std::uint8_t *packet, std::size_t size)
{
    // Error correction data (flags, then its bytes), length type flags,
    // property flags, then length, sequence and padding (at most 4 bytes
    // each).
    std::size_t pos = 0;
    if (size < 32)
        return false;
    if (packet[0] & 0x80)
        pos = 1 + (packet[0] & 0x0f);
    if (pos + 2 + 12 > 32)
        return false;
    const unsigned flags = packet[pos];
    pos += 2;
    const int lengthBytes = fieldBytes(flags >> 5);
    const int sequenceBytes = fieldBytes(flags >> 1);
    const int paddingBytes = fieldBytes(flags >> 3);
    if (lengthBytes == 0 || paddingBytes == 0)
        return false;
    const std::uint64_t length = readLe(packet + pos, lengthBytes);
    const std::uint64_t padding = readLe(packet + pos + lengthBytes + sequenceBytes, paddingBytes);
    if (padding == 0 || length + padding != size)
        return false;
    if (lengthBytes < 4 && (std::uint64_t(size) >> (8 * lengthBytes)) != 0)
        return false;  // the field cannot hold the packet size
    std::uint64_t v = size;
    for (int i = 0; i < lengthBytes; ++i, v >>= 8)
        packet[pos + i] = std::uint8_t(v & 0xff);
    return true;
}

void mendAsfPacketsOf(GstElement *muxer)
{
    guint packetSize = 0;
    g_object_get(muxer, "packet-size", &packetSize, nullptr);
    auto *watch = new PacketWatch;
    watch->packetSize = packetSize;
    GstObjectPtr<GstPad> out(gst_element_get_static_pad(muxer, "src"));
    gst_pad_add_probe(out.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      &watchPackets, watch, [](gpointer data) { delete static_cast<PacketWatch *>(data); });
}

} // namespace quorvel
