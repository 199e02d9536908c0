/*
 * Builds the broadcast branch of a GStreamer pipeline and the probes that shape its output. build
 * hangs a writer bin off a tee: pictures are converted to the profile's size and rate, encoded to
 * WMV1 and muxed to ASF with a fixed packet size. The muxed packets go to two multifdsinks, one
 * plain and one whose packets are wrapped as "$H"/"$D" chunks; with a record path, a second muxer
 * also writes the encoded video to a file. RestampProbe rebases times to 0 at the encoder, and
 * KeyFlagProbe at the muxer splits packets so that a key frame starts one and sets the delta flags
 * the sinks rely on, then hands each buffer on to FramingProbe. addAudio can follow only a
 * successful build, and endRecording closes the file by sending an end-of-stream and waiting for
 * FileEosProbe. Every probe gets this object as its data with no release function, so the graph
 * must outlive the pipeline's streaming.
 */
#include "BroadcastGraph.h"

#include "AsfPackets.h"
#include "GstPtr.h"
#include "ThreadHandoff.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvel {

namespace {

// Null when the factory is not installed; each caller checks the result before using it.
GstElement *make(const char *factory, const char *name = nullptr)
{
    return gst_element_factory_make(factory, name);
}

// Links the static src pad of `from` to a pad the muxer makes from its request template `templ`;
// the muxer keeps that pad, and the reference the request returned is dropped once the link is
// tried.
bool linkToRequest(GstElement *from, GstElement *muxer, const char *templ)
{
    GstPad *pad = gst_element_request_pad_simple(muxer, templ);
    if (!pad)
        return false;
    GstObjectPtr<GstPad> src(gst_element_get_static_pad(from, "src"));
    const bool ok = gst_pad_link(src.get(), pad) == GST_PAD_LINK_OK;
    gst_object_unref(pad);
    return ok;
}

} // namespace

BroadcastGraph::~BroadcastGraph() = default;  // elements belong to the pipeline

// Frees the writer bin and, with it, every element build put into it. Once the writer is in
// `pipeline`, the pipeline holds its reference, so the writer is stopped and removed; before that
// it may still be floating, and sinking then dropping it frees it.
void BroadcastGraph::discard(GstElement *pipeline)
{
    if (m_pWriter) {
        if (pipeline && GST_OBJECT_PARENT(m_pWriter) == GST_OBJECT(pipeline)) {
            gst_element_set_state(m_pWriter, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(pipeline), m_pWriter);  // the pipeline's reference goes
        } else {
            gst_object_unref(gst_object_ref_sink(m_pWriter));
        }
    }
    // These pointers all name children of the writer; clearing them also makes endRecording and
    // addAudio refuse a discarded branch.
    m_pWriter = m_pEncoder = m_pNetSink = m_pMuxer = m_pFramedSink = nullptr;
    m_pFileMuxer = m_pFileQueue = m_pFileSink = nullptr;
}

// Returns false, with `error` set when given, at the first step that fails. Everything is linked
// inside the writer before the writer joins `pipeline`, so a failure before that point leaves the
// running graph untouched.
bool BroadcastGraph::build(GstElement *pipeline, GstElement *tee, const BroadcastProfile &profile,
                           const QString &recordPath, QString *error)
{
    // A branch that cannot be finished is dropped whole: none of it stays
    // in the graph or in memory.
    auto fail = [&](const char *why) {
        if (error)
            *error = QString::fromLatin1(why);
        discard(pipeline);
        return false;
    };
    m_pWriter = gst_bin_new("File Writer");
    GstElement *queue = make("queue");
    GstElement *convert = make("videoconvert");
    GstElement *scale = make("videoscale");
    GstElement *rate = make("videorate");
    GstElement *caps = make("capsfilter");
    m_pEncoder = make("avenc_wmv1", "encoder");
    GstElement *split = make("tee", "encoded");
    GstElement *netQueue = make("queue");
    m_pMuxer = make("asfmux", "Writer2");
    m_pNetSink = make("multifdsink", "NetSink");
    GstElement *all[] = {queue, convert, scale, rate, caps, m_pEncoder, split, netQueue, m_pMuxer, m_pNetSink};
    // `made` stays true only when the writer and all ten elements exist; a missing plugin leaves
    // one of them null.
    bool made = m_pWriter != nullptr;
    for (GstElement *e : all)
        made = made && e;
    // Elements not yet in the writer are owned by nobody, so each one is sunk and dropped here;
    // the writer itself is freed in fail.
    if (!made) {
        for (GstElement *e : all)
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return fail("Cannot create FileWriter");
    }
    for (GstElement *e : all)
        gst_bin_add(GST_BIN(m_pWriter), e);

    // The live picture must not wait for the encoder.
    g_object_set(queue, "max-size-buffers", 4, "max-size-time", guint64(0), "max-size-bytes", 0u, "leaky", 2, nullptr);
    // The encoder's input is I420 at the profile's size and frame rate with square pixels;
    // videoconvert, videoscale and videorate bring any incoming picture to it.
    GstMiniPtr<GstCaps> i420(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                                 profile.width, "height", G_TYPE_INT, profile.height, "framerate",
                                                 GST_TYPE_FRACTION, profile.fps, 1, "pixel-aspect-ratio",
                                                 GST_TYPE_FRACTION, 1, 1, nullptr));
    g_object_set(caps, "caps", i420.get(), nullptr);
    // gop-size counts frames, so at the profile's frame rate there is one key frame per second of
    // video, e.g. one in 25 at 25 fps.
    g_object_set(m_pEncoder, "bitrate", gint(profile.bitRate), "gop-size", profile.fps, nullptr);
    // The fixed packet size is what the mend probe and the packet splitter depend on: each data
    // packet is exactly that long, so a split half can be padded back up to it.
    g_object_set(m_pMuxer, "streamable", TRUE, "preroll", guint64(0), "packet-size", guint(kPacketSize), nullptr);
    // next-keyframe starts a new client at a buffer without the delta flag, and keyframe recovery
    // drops a lagging client back to one, so both sinks depend on the flags KeyFlagProbe sets.
    g_object_set(m_pNetSink, "sync", FALSE, "async", FALSE, "sync-method", 2 /* next-keyframe */,
                 "timeout", guint64(kClientTimeoutNs), "recover-policy", 3 /* keyframe */, nullptr);
    // The encoded split is not linked to netQueue yet; that link is made only after the muxer's
    // output has been split.
    if (!gst_element_link_many(queue, convert, scale, rate, caps, m_pEncoder, split, nullptr)
        || !linkToRequest(netQueue, m_pMuxer, "video_%u") || !gst_element_link(m_pMuxer, m_pNetSink))
        return fail("Cannot connect GrabBase to asf writer");
    mendAsfPacketsOf(m_pMuxer);  // players read the stream's padded packets whole
    {
        // Rebasing at the encoder means both muxers, network and file, see stamps that start at 0.
        GstObjectPtr<GstPad> encOut(gst_element_get_static_pad(m_pEncoder, "src"));
        gst_pad_add_probe(encOut.get(),
                          GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &BroadcastGraph::RestampProbe, this, nullptr);
    }
    {
        GstObjectPtr<GstPad> muxOut(gst_element_get_static_pad(m_pMuxer, "src"));
        // Each muxer output buffer is checked here, before the asf split copies it, so the plain
        // sink and the framed sink get the same split packets and flags.
        gst_pad_add_probe(muxOut.get(), GST_PAD_PROBE_TYPE_BUFFER, &BroadcastGraph::KeyFlagProbe, this, nullptr);
    }
    // The same packets, framed for Windows Media players (MMS over HTTP),
    // to a second sink: the muxer's output is split after the muxer.
    {
        GstElement *asfSplit = make("tee", "asf");
        GstElement *plainQueue = make("queue");
        GstElement *framedQueue = make("queue");
        m_pFramedSink = make("multifdsink", "NetSink framed");
        // These four are not in the writer yet; any that exist are dropped here, so that fail only
        // has the writer's contents to free.
        if (!asfSplit || !plainQueue || !framedQueue || !m_pFramedSink) {
            for (GstElement *e : {asfSplit, plainQueue, framedQueue, m_pFramedSink})
                if (e)
                    gst_object_unref(gst_object_ref_sink(e));
            return fail("WMCreateWriterNetworkSink failed");
        }
        gst_bin_add_many(GST_BIN(m_pWriter), asfSplit, plainQueue, framedQueue, m_pFramedSink, nullptr);
        // The direct link is replaced: the muxer now feeds the asf split, and each sink has its
        // own queue and therefore its own thread.
        gst_element_unlink(m_pMuxer, m_pNetSink);
        g_object_set(m_pFramedSink, "sync", FALSE, "async", FALSE, "sync-method", 2 /* next-keyframe */,
                     "timeout", guint64(kClientTimeoutNs), "recover-policy", 3 /* keyframe */, nullptr);
        if (!gst_element_link(m_pMuxer, asfSplit) || !gst_element_link_many(asfSplit, plainQueue, m_pNetSink, nullptr)
            || !gst_element_link_many(asfSplit, framedQueue, m_pFramedSink, nullptr))
            return fail("Add NetSink failed");
        // Placed after the framed queue, FramingProbe runs on that queue's thread rather than the
        // muxer's, which is why buffers are handed over and taken over between the two probes.
        GstObjectPtr<GstPad> framedOut(gst_element_get_static_pad(framedQueue, "src"));
        gst_pad_add_probe(framedOut.get(),
                          GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &BroadcastGraph::FramingProbe, this, nullptr);
    }
    if (!gst_element_link(split, netQueue))
        return fail("Cannot connect GrabBase to asf writer");

    // Without a record path the file elements stay null: endRecording then returns false, and
    // addAudio feeds only the network muxer.
    if (!recordPath.isEmpty()) {
        m_pFileQueue = make("queue");
        m_pFileMuxer = make("asfmux", "Writer2 file");
        m_pFileSink = make("filesink", "Sink");
        if (!m_pFileQueue || !m_pFileMuxer || !m_pFileSink) {
            for (GstElement *e : {m_pFileQueue, m_pFileMuxer, m_pFileSink})
                if (e)
                    gst_object_unref(gst_object_ref_sink(e));
            return fail("Cannot create FileWriter");
        }
        gst_bin_add_many(GST_BIN(m_pWriter), m_pFileQueue, m_pFileMuxer, m_pFileSink, nullptr);
        // With sync off the sink writes as soon as data arrives; with async off it does not hold
        // up state changes while waiting to preroll.
        g_object_set(m_pFileSink, "location", recordPath.toUtf8().constData(), "sync", FALSE, "async", FALSE,
                     nullptr);
        if (!gst_element_link(split, m_pFileQueue) || !linkToRequest(m_pFileQueue, m_pFileMuxer, "video_%u")
            || !gst_element_link(m_pFileMuxer, m_pFileSink))
            return fail("Cannot connect GrabBase to asf writer");
        // mendAsfPacketsOf reads this muxer's own packet-size, which build leaves at asfmux's
        // default. No key-flag or framing probe is added on the file side.
        mendAsfPacketsOf(m_pFileMuxer);
        GstObjectPtr<GstPad> in(gst_element_get_static_pad(m_pFileSink, "sink"));
        // Watches for the end-of-stream at the file sink, past the muxer; endRecording waits for
        // it.
        gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &BroadcastGraph::FileEosProbe, this, nullptr);
    }
    // The muxers' video inputs: encoded video from the split.
    {
        // The writer's only video input is a ghost of the first queue's sink pad, so the tee can
        // link to the writer as if it were a single element.
        GstObjectPtr<GstPad> in(gst_element_get_static_pad(queue, "sink"));
        gst_element_add_pad(m_pWriter, gst_ghost_pad_new("sink", in.get()));
    }
    // From here on, discard takes its in-pipeline path: it stops the writer and removes it.
    if (!gst_bin_add(GST_BIN(pipeline), m_pWriter))
        return fail("Could not put FileWriter in graph");
    if (!gst_element_link(tee, m_pWriter))
        return fail("Cannot connect GrabBase to asf writer");
    return true;
}

// Gives a live sine at a fifth of full volume for a test tone. Otherwise it gives the device at
// `devicePosition` among the audio sources a device monitor lists, where a negative position means
// the first. Null past the end of that list, e.g. position 2 with two devices.
GstElement *BroadcastGraph::makeAudioSource(bool testTone, int devicePosition)
{
    if (testTone) {
        GstElement *tone = make("audiotestsrc");
        if (tone)
            g_object_set(tone, "is-live", TRUE, "wave", 0 /* sine */, "volume", 0.2, nullptr);
        return tone;
    }
    GstElement *source = nullptr;
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    GList *devices = gst_device_monitor_get_devices(monitor);
    if (GList *item = g_list_nth(devices, guint(devicePosition < 0 ? 0 : devicePosition)))
        source = gst_device_create_element(GST_DEVICE(item->data), nullptr);
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return source;
}

// The position is the index of `audioDevice` in `audioInputs`, and a name not in the list gives
// -1, raised to 0. E.g. with inputs {"Mic", "Line"}, "Line" gives 1 and "USB" gives 0. A source id
// of "testsrc", in any case, picks the tone.
GstElement *BroadcastGraph::makeCameraAudioSource(const QString &sourceId, const QString &audioDevice,
                                                  const QStringList &audioInputs)
{
    const bool testTone = sourceId.compare(QLatin1String("testsrc"), Qt::CaseInsensitive) == 0;
    const int position = int(std::max<qsizetype>(0, audioInputs.indexOf(audioDevice)));
    return makeAudioSource(testTone, position);
}

bool BroadcastGraph::addAudio(GstElement *pipeline, bool testTone, int devicePosition, QString *error)
{
    return addAudio(pipeline, makeAudioSource(testTone, devicePosition), error);
}

// Returns false with `error` set at the first failing step, leaving the writer and the muxers as
// they were. A floating `source` is taken over and is freed on failure.
bool BroadcastGraph::addAudio(GstElement *pipeline, GstElement *source, QString *error)
{
    auto fail = [&](const char *why) {
        if (error)
            *error = QString::fromLatin1(why);
        return false;
    };
    if (!source)
        return fail("no audio input");
    // Ours until the audio bin holds it; released on every failure below.
    GstObjectPtr<GstElement> held(GST_ELEMENT(gst_object_ref_sink(source)));
    // Needs a successful build, because the audio pads are requested from m_pMuxer and
    // m_pFileMuxer inside m_pWriter.
    if (!pipeline || !m_pWriter || !m_pMuxer)
        return fail("no broadcast branch to add audio to");
    // An input that cannot be opened or started would stop the whole graph
    // when it starts: it is tried alone first, then closed again.
    const GstStateChangeReturn tried = gst_element_set_state(source, GST_STATE_PAUSED);
    gst_element_set_state(source, GST_STATE_NULL);
    if (tried == GST_STATE_CHANGE_FAILURE)
        return fail("the audio input cannot be started");

    // The whole audio bin is made and linked inside before the graph sees
    // it; until it joins the graph, dropping it frees everything.
    GstObjectPtr<GstElement> bin(GST_ELEMENT(gst_object_ref_sink(gst_bin_new("ACap"))));
    GstElement *convert = make("audioconvert");
    GstElement *resample = make("audioresample");
    GstElement *caps = make("capsfilter");
    GstElement *encoder = make("avenc_wmav2");
    GstElement *split = make("tee");
    GstElement *parts[] = {convert, resample, caps, encoder, split};
    bool made = true;
    for (GstElement *e : parts)
        made = made && e;
    if (!made) {
        for (GstElement *e : parts)
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return fail("audio elements missing");
    }
    // The bin takes its own reference to the source, and the one in `held` is released when this
    // method returns.
    gst_bin_add(GST_BIN(bin.get()), source);
    for (GstElement *e : parts)
        gst_bin_add(GST_BIN(bin.get()), e);
    GstMiniPtr<GstCaps> raw(gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, BroadcastProfile::kAudioRate,
                                                "channels", G_TYPE_INT, BroadcastProfile::kAudioChannels, nullptr));
    g_object_set(caps, "caps", raw.get(), nullptr);
    g_object_set(encoder, "bitrate", gint(BroadcastProfile::kAudioBitRate), nullptr);
    if (!gst_element_link_many(source, convert, resample, caps, encoder, split, nullptr))
        return fail("audio chain does not link");

    // One queue and one bin output per muxer.
    struct Output {
        GstElement *muxer;
        GstPad *binOut = nullptr;     // ghost pad of the audio bin (the bin's)
        GstPad *request = nullptr;    // the muxer's audio pad (a reference of ours)
        GstPad *writerIn = nullptr;   // ghost pad of the writer bin (the writer's)
    };
    // There is one output for the network muxer, and a second one only when build made a file
    // branch.
    std::vector<Output> outputs;
    for (GstElement *mux : {m_pMuxer, m_pFileMuxer})
        if (mux)
            outputs.push_back({mux});
    // Undoes what was done to the writer and the muxers.
    auto undo = [&] {
        for (Output &o : outputs) {
            if (o.writerIn) {
                // The writer's ghost pad is first unlinked from the audio bin's pad, if it is
                // already linked, and then removed from the writer.
                if (GstPad *peer = gst_pad_get_peer(o.writerIn)) {
                    gst_pad_unlink(peer, o.writerIn);
                    gst_object_unref(peer);
                }
                gst_element_remove_pad(m_pWriter, o.writerIn);
            }
            // Gives the request pad back to the muxer and drops the reference that the request
            // returned.
            if (o.request) {
                gst_element_release_request_pad(o.muxer, o.request);
                gst_object_unref(o.request);
            }
            o.writerIn = o.request = nullptr;
        }
    };
    // Each output gets its own queue off the audio split and an unnamed ghost pad on the bin. A
    // failure here changes nothing outside the bin, so no undo is needed.
    for (Output &o : outputs) {
        GstElement *q = make("queue");
        if (!q)
            return fail("audio elements missing");
        gst_bin_add(GST_BIN(bin.get()), q);
        if (!gst_element_link(split, q))
            return fail("audio split does not link");
        GstObjectPtr<GstPad> out(gst_element_get_static_pad(q, "src"));
        o.binOut = gst_ghost_pad_new(nullptr, out.get());
        gst_element_add_pad(bin.get(), o.binOut);
    }
    for (Output &o : outputs) {
        o.request = gst_element_request_pad_simple(o.muxer, "audio_%u");
        // A muxer that gives no audio pad fails the whole addition, after undoing any pad already
        // taken from the other muxer.
        if (!o.request) {
            undo();
            return fail("muxer takes no audio");
        }
        // The muxer sits inside the writer bin: linked through a ghost pad.
        o.writerIn = gst_ghost_pad_new(nullptr, o.request);
        // Activated before it is added, because adding a pad to an element that is already running
        // does not activate it, and the writer may be playing.
        gst_pad_set_active(o.writerIn, TRUE);
        gst_element_add_pad(m_pWriter, o.writerIn);
    }
    if (!gst_bin_add(GST_BIN(pipeline), bin.get())) {
        undo();
        return fail("audio cannot join the graph");
    }
    // Linking the two ghost pads joins an audio queue to a muxer's audio pad through both bins.
    for (Output &o : outputs) {
        if (gst_pad_link(o.binOut, o.writerIn) != GST_PAD_LINK_OK) {
            undo();
            // Removing the bin drops the pipeline's reference; the one in `bin` then frees it on
            // return.
            gst_bin_remove(GST_BIN(pipeline), bin.get());
            return fail("audio does not link to the muxer");
        }
    }
    // On success the muxers keep their pads; only the references from the requests are dropped.
    for (Output &o : outputs) {
        gst_object_unref(o.request);
        o.request = nullptr;
    }
    // A borrowed pointer: once `bin` releases its reference on return, the pipeline keeps the bin
    // alive.
    m_pAudio = bin.get();  // the pipeline's
    return true;
}

// Closes only the file branch, while the network branch keeps streaming. True when the
// end-of-stream reaches the file sink within `timeoutMs`; false on timeout or with no file branch.
bool BroadcastGraph::endRecording(int timeoutMs)
{
    if (!m_pFileQueue)
        return false;
    {
        // Cleared before the event goes out, so a flag left from an earlier end cannot satisfy
        // this wait. An end that arrives during the send is still seen, because the predicate is
        // checked before waiting.
        std::lock_guard guard(m_EosLock);
        m_FileEnded = false;
    }
    GstObjectPtr<GstPad> in(gst_element_get_static_pad(m_pFileQueue, "sink"));
    // Sent into the queue's sink pad, so the end-of-stream follows the data already queued,
    // through the file muxer, to the sink.
    gst_pad_send_event(in.get(), gst_event_new_eos());
    std::unique_lock lock(m_EosLock);
    return m_EosArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_FileEnded; });
}

// Added for downstream events only, so `info` always holds an event. The flag is set under
// m_EosLock, the lock endRecording waits on.
GstPadProbeReturn BroadcastGraph::FileEosProbe(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    // The muxer has written its index and rewritten the header before it
    // sends the end-of-stream on.
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
        auto *graph = static_cast<BroadcastGraph *>(self);
        std::lock_guard guard(graph->m_EosLock);
        graph->m_FileEnded = true;
        graph->m_EosArrived.notify_all();
    }
    return GST_PAD_PROBE_OK;
}

namespace {

// The parts of an ASF data packet that a split needs.
struct AsfPacket {
    // E.g. a first byte of 0x82 means two bytes of data follow it, so ecSize is 3 and the length
    // type flags are the fourth byte.
    std::size_t ecSize = 0;          // error correction bytes, with their flag byte
    std::uint8_t lengthFlags = 0;
    std::uint8_t property = 0;
    std::uint32_t packetLength = 0, sequence = 0;
    std::uint8_t sendDuration[6] = {};
    std::uint8_t payloadFlags = 0;   // several payloads only
    struct Payload {
        // `begin` is the payload's stream byte and `end` is just past its data, so copying [begin,
        // end) carries the payload header with the data.
        std::size_t begin, end;
        bool keyStart;
    };
    std::vector<Payload> payloads;
};

// Length flags: bit 0 means several payloads, and two-bit codes give the sequence (bits 1–2),
// padding (3–4) and packet length (5–6). Property byte: replicated length (bits 0–1), offset (2–3)
// and object number (4–5). False when the packet is shorter than its fields claim.
bool parseAsfPacket(const std::uint8_t *data, std::size_t size, int videoStream, AsfPacket &p)
{
    std::size_t at = 0;
    auto byte = [&](std::uint8_t &out) {
        if (at >= size)
            return false;
        out = data[at++];
        return true;
    };
    // A field of 0, 1, 2 or 4 bytes, as a two-bit length type says.
    auto field = [&](int type, std::uint32_t &out) {
        static constexpr int kBytes[4] = {0, 1, 2, 4};
        out = 0;
        for (int i = 0; i < kBytes[type & 3]; ++i) {
            std::uint8_t b = 0;
            if (!byte(b))
                return false;
            out |= std::uint32_t(b) << (8 * i);
        }
        return true;
    };
    std::uint8_t flags = 0;
    if (!byte(flags))
        return false;
    if (flags & 0x80) {  // error correction data, then the length type flags
        // This skip is not bounds checked itself; a count past the end makes the next byte() read
        // fail.
        at += flags & 0x0F;
        p.ecSize = at;
        if (!byte(flags))
            return false;
    }
    p.lengthFlags = flags;
    std::uint32_t padding = 0;
    if (!byte(p.property) || !field(flags >> 5, p.packetLength) || !field(flags >> 1, p.sequence)
        || !field(flags >> 3, padding) || at + 6 > size)
        return false;
    std::memcpy(p.sendDuration, data + at, 6);
    at += 6;
    const bool several = flags & 0x01;
    int count = 1;
    if (several) {
        if (!byte(p.payloadFlags))
            return false;
        // The count is the low six bits, and the top two bits give the type of each payload's own
        // length field.
        count = p.payloadFlags & 0x3F;
    }
    for (int i = 0; i < count; ++i) {
        const std::size_t begin = at;
        std::uint8_t stream = 0;
        std::uint32_t object = 0, offset = 0, replicated = 0, length = 0;
        if (!byte(stream) || !field(p.property >> 4, object) || !field(p.property >> 2, offset)
            || !field(p.property, replicated) || replicated == 1)
            return false;  // compressed payloads are not written by asfmux
        at += replicated;
        if (several) {
            if (!field(p.payloadFlags >> 6, length))
                return false;
        } else {
            // A single payload runs up to the padding; e.g. a 3200-byte packet with 200 bytes of
            // padding and the payload header ending at 30 gives a length of 2970.
            length = std::uint32_t(size - padding - std::min<std::size_t>(size, at));
        }
        at += length;
        if (at > size)
            return false;
        // In the stream byte, the top bit marks a key frame and the low seven bits give the stream
        // number. Offset 0 is the start of the media object, so a later fragment of a key frame is
        // not a key start.
        p.payloads.push_back({begin, at, (stream & 0x80) && (stream & 0x7F) == videoStream && offset == 0});
    }
    return true;
}

// A packet of the same size with payloads [from, to) of `p`; padding with a
// two-byte length fills it up.
GstBuffer *buildAsfPacket(const std::uint8_t *data, std::size_t size, const AsfPacket &p, std::size_t from,
                          std::size_t to)
{
    // Copies the error correction bytes as they were, then forces the padding type to two bytes
    // and sets the several-payloads bit, whatever the source packet used.
    std::vector<std::uint8_t> out(data, data + p.ecSize);
    out.push_back(std::uint8_t((p.lengthFlags & ~0x18) | (2 << 3) | 0x01));
    out.push_back(p.property);
    auto put = [&](int type, std::uint32_t v) {
        static constexpr int kBytes[4] = {0, 1, 2, 4};
        for (int i = 0; i < kBytes[type & 3]; ++i)
            out.push_back(std::uint8_t(v >> (8 * i)));
    };
    put(p.lengthFlags >> 5, p.packetLength);
    put(p.lengthFlags >> 1, p.sequence);
    // A placeholder for the two-byte padding, filled in once the packet's used size is known.
    const std::size_t paddingAt = out.size();
    put(2, 0);
    out.insert(out.end(), p.sendDuration, p.sendDuration + 6);
    // Keeps the payload length type from the source and sets the count to the payloads copied;
    // e.g. a key start at index 2 of 5 gives counts of 2 and 3.
    out.push_back(std::uint8_t((p.payloadFlags & 0xC0) | (to - from)));
    for (std::size_t i = from; i < to; ++i)
        out.insert(out.end(), data + p.payloads[i].begin, data + p.payloads[i].end);
    // Null when the header and the payloads do not fit in `size`; the caller then sends the packet
    // whole.
    if (out.size() > size)
        return nullptr;
    // E.g. size 3200 with 1100 bytes used gives padding 2100, written as 0x34 then 0x08, followed
    // by 2100 zero bytes.
    const std::size_t padding = size - out.size();
    out[paddingAt] = std::uint8_t(padding);
    out[paddingAt + 1] = std::uint8_t(padding >> 8);
    out.resize(size, 0);
    return gst_buffer_new_memdup(out.data(), out.size());
}

} // namespace

bool BroadcastGraph::packetStartsKeyFrame(const std::uint8_t *data, std::size_t size, int videoStream)
{
    AsfPacket p;
    if (!parseAsfPacket(data, size, videoStream, p))
        return false;
    for (const auto &payload : p.payloads)
        if (payload.keyStart)
            return true;
    return false;
}

// The buffer is read from `info` after marking, so the one handed over is the one that goes on
// downstream, which is `from` when the packet was split.
GstPadProbeReturn BroadcastGraph::KeyFlagProbe(GstPad *pad, GstPadProbeInfo *info, gpointer)
{
    const GstPadProbeReturn result = markKeyFramePackets(pad, info);
    handOver(GST_PAD_PROBE_INFO_BUFFER(info));  // on to the framing probe's thread
    return result;
}

// Header buffers pass unchanged. For a data packet it finds the first payload that starts a video
// key frame. A key start after other payloads splits the packet; otherwise only the delta flag is
// brought into agreement.
GstPadProbeReturn BroadcastGraph::markKeyFramePackets(GstPad *pad, GstPadProbeInfo *info)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER))
        return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    // The video stream is the muxer's first: it is requested first.
    AsfPacket packet;
    // SIZE_MAX stands for no key start, which is also the result for a packet that does not parse.
    std::size_t keyAt = SIZE_MAX;
    if (parseAsfPacket(map.data, map.size, 1, packet)) {
        for (std::size_t i = 0; i < packet.payloads.size() && keyAt == SIZE_MAX; ++i)
            if (packet.payloads[i].keyStart)
                keyAt = i;
    }
    GstBuffer *before = nullptr;
    GstBuffer *from = nullptr;
    // A key start at index 0 needs no split, because the packet already begins with the key frame.
    if (keyAt != SIZE_MAX && keyAt > 0) {
        // Frames packed ahead of the key frame go into a packet of their
        // own, so that a late joiner's first packet starts with the key frame.
        before = buildAsfPacket(map.data, map.size, packet, 0, keyAt);
        from = buildAsfPacket(map.data, map.size, packet, keyAt, packet.payloads.size());
    }
    gst_buffer_unmap(buffer, &map);
    // Both halves take the original's flags and times; `before` is marked as a delta unit and
    // `from` is not, so the sinks can start a client at `from`.
    if (before && from) {
        gst_buffer_copy_into(before, buffer, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0, -1);
        gst_buffer_copy_into(from, buffer, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0, -1);
        GST_BUFFER_FLAG_SET(before, GST_BUFFER_FLAG_DELTA_UNIT);
        GST_BUFFER_FLAG_UNSET(from, GST_BUFFER_FLAG_DELTA_UNIT);
        gst_buffer_unref(buffer);
        GST_PAD_PROBE_INFO_DATA(info) = from;
        // Runs this probe again for `before`, which holds no key frame start.
        if (GstPad *peer = gst_pad_get_peer(pad)) {
            handOver(before);
            gst_pad_chain(peer, before);
            gst_object_unref(peer);
        } else {
            gst_buffer_unref(before);
        }
        return GST_PAD_PROBE_OK;
    }
    // When only one half could be built, both are dropped and the packet goes on whole, treated as
    // a key packet because keyAt was found.
    if (before)
        gst_buffer_unref(before);
    if (from)
        gst_buffer_unref(from);
    const bool key = keyAt != SIZE_MAX;
    // Nothing changes when the flag already agrees: a key packet has no delta flag and any other
    // packet has one. An unparsable packet counts as not key.
    if (key == !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))
        return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    if (key)
        GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    else
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

// Returns a new buffer owned by the caller, or null when the payload plus 8 does not fit the
// 16-bit length.
GstBuffer *BroadcastGraph::frameChunk(char type, GstBuffer *payload, std::uint32_t sequence)
{
    // "$H" (header) or "$D" (data), the chunk length, then 8 bytes: the
    // sequence number, two flag bytes and the length again.
    const gsize size = gst_buffer_get_size(payload);
    if (size + 8 > 0xFFFF)
        return nullptr;
    // E.g. a 3200-byte payload gives a length of 3208 (0x0C88), written twice, low byte first, as
    // 0x88 then 0x0C.
    const std::uint16_t length = std::uint16_t(size + 8);
    std::uint8_t head[12] = {'$', std::uint8_t(type), std::uint8_t(length & 0xFF), std::uint8_t(length >> 8),
                             std::uint8_t(sequence), std::uint8_t(sequence >> 8), std::uint8_t(sequence >> 16),
                             std::uint8_t(sequence >> 24), 0, std::uint8_t(type == 'H' ? 0x0C : 0x00),
                             std::uint8_t(length & 0xFF), std::uint8_t(length >> 8)};
    // A deep copy, so the head can be prepended without touching the payload's memory, which the
    // plain branch may share.
    GstBuffer *out = gst_buffer_copy_deep(payload);  // keeps flags and times
    gpointer copy = g_memdup2(head, sizeof head);
    gst_buffer_prepend_memory(out, gst_memory_new_wrapped(GstMemoryFlags(0), copy, sizeof head, 0, sizeof head, copy,
                                                          g_free));
    return out;
}

// Caps carrying a streamheader get that header framed once, for multifdsink to send to each new
// client. Data buffers become "$D" chunks, and header buffers in the stream become "$H" chunks
// until the caps have carried the header.
GstPadProbeReturn BroadcastGraph::FramingProbe(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    auto *graph = static_cast<BroadcastGraph *>(self);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(ev) != GST_EVENT_CAPS)
            return GST_PAD_PROBE_OK;
        GstCaps *caps = nullptr;
        gst_event_parse_caps(ev, &caps);
        const GstStructure *st = gst_caps_get_structure(caps, 0);
        const GValue *headers = st ? gst_structure_get_value(st, "streamheader") : nullptr;
        // Caps without a streamheader array pass unchanged, and the header buffers in the stream
        // are then framed instead.
        if (!headers || !GST_VALUE_HOLDS_ARRAY(headers))
            return GST_PAD_PROBE_OK;
        // One "$H" chunk carries the whole ASF header.
        GstBuffer *joined = gst_buffer_new();
        for (guint i = 0; i < gst_value_array_get_size(headers); ++i) {
            const GValue *v = gst_value_array_get_value(headers, i);
            if (GST_VALUE_HOLDS_BUFFER(v))
                joined = gst_buffer_append(joined, gst_buffer_copy_deep(gst_value_get_buffer(v)));
        }
        GstBuffer *framed = frameChunk('H', joined, 0);
        gst_buffer_unref(joined);
        // A header too big for one chunk leaves the caps unframed, and m_FramedHeader stays false.
        if (!framed)
            return GST_PAD_PROBE_OK;
        GST_BUFFER_FLAG_SET(framed, GST_BUFFER_FLAG_HEADER);
        // The caps belong to `ev`, so they are copied before `ev` is released below.
        GstCaps *fresh = gst_caps_copy(caps);
        GValue array = G_VALUE_INIT;
        GValue item = G_VALUE_INIT;
        g_value_init(&array, GST_TYPE_ARRAY);
        g_value_init(&item, GST_TYPE_BUFFER);
        gst_value_set_buffer(&item, framed);
        gst_value_array_append_value(&array, &item);
        gst_structure_set_value(gst_caps_get_structure(fresh, 0), "streamheader", &array);
        g_value_unset(&item);
        g_value_unset(&array);
        gst_buffer_unref(framed);
        graph->m_FramedHeader = true;
        GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(fresh);
        gst_caps_unref(fresh);
        gst_event_unref(ev);
        return GST_PAD_PROBE_OK;
    }
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    takeOver(buffer);  // marked by the key-frame probe on the muxer's thread
    const bool header = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER);
    if (header && graph->m_FramedHeader)
        return GST_PAD_PROBE_DROP;  // sent to each client from the caps
    // Header chunks use sequence 0, while each data chunk takes m_FramedSequence and advances it
    // by one.
    GstBuffer *framed = frameChunk(header ? 'H' : 'D', buffer, header ? 0 : graph->m_FramedSequence++);
    // A buffer that cannot be framed is dropped rather than sent unframed.
    if (!framed)
        return GST_PAD_PROBE_DROP;
    gst_buffer_unref(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = framed;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn BroadcastGraph::RestampProbe(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    // avenc_wmv1 stamps its output about 1000 hours late, and asfmux turns
    // that into the packets' send time, which players act on. Shift the
    // segment and the stamps back so the stream starts at 0.
    auto *graph = static_cast<BroadcastGraph *>(self);
    // Each segment event is replaced by a default TIME segment (start 0, rate 1) that keeps the
    // old sequence number, so the rebased stamps fall inside it.
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
            GstSegment segment;
            gst_segment_init(&segment, GST_FORMAT_TIME);
            GstEvent *fresh = gst_event_new_segment(&segment);
            gst_event_set_seqnum(fresh, gst_event_get_seqnum(ev));
            gst_event_unref(ev);
            GST_PAD_PROBE_INFO_DATA(info) = fresh;
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // Uses the decoding time where it is set, else the presentation time; a buffer with neither
    // passes unchanged.
    GstClockTime stamp = GST_BUFFER_DTS_OR_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(stamp))
        return GST_PAD_PROBE_OK;
    // The first stamped buffer fixes the base for the rest of the graph's life; e.g. with the base
    // at 1000 h, a buffer 40 ms later is stamped 40 ms.
    if (!GST_CLOCK_TIME_IS_VALID(graph->m_Base))
        graph->m_Base = stamp;
    buffer = gst_buffer_make_writable(buffer);
    // Times before the base become 0 instead of wrapping, and invalid times stay invalid.
    auto shift = [base = graph->m_Base](GstClockTime t) {
        return GST_CLOCK_TIME_IS_VALID(t) ? (t > base ? t - base : 0) : t;
    };
    GST_BUFFER_PTS(buffer) = shift(GST_BUFFER_PTS(buffer));
    GST_BUFFER_DTS(buffer) = shift(GST_BUFFER_DTS(buffer));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

} // namespace quorvel
