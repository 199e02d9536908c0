#include "CameraRecorder.h"

#include "EngineLog.h"
#include "GstPtr.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

namespace quorvel {

namespace {

GstElement *make(const char *factory)
{
    return gst_element_factory_make(factory, nullptr);
}

void unrefAll(std::initializer_list<GstElement *> elements)
{
    for (GstElement *e : elements)
        if (e)
            gst_object_unref(gst_object_ref_sink(e));
}

// Waits for the end of stream (or an error) of `pipeline`, at most timeoutMs.
bool waitForEnd(GstElement *pipeline, int timeoutMs)
{
    GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline));
    GstMiniPtr<GstMessage> msg(gst_bus_timed_pop_filtered(
        bus.get(), GstClockTime(timeoutMs) * GST_MSECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
        GError *err = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(msg.get(), &err, &debug);
        qCWarning(lcEngine) << "recording file:" << (err ? err->message : "error") << (debug ? debug : "");
        g_clear_error(&err);
        g_free(debug);
    }
    return msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS;
}

} // namespace

CameraRecorder::CameraRecorder(int cameraIndex) : m_Index(cameraIndex)
{
    ensureGStreamer();
    gst_video_info_init(&m_RawInfo);
}

CameraRecorder::~CameraRecorder()
{
    if (fileOpen())
        closeFile(3000);
    stopEncoder();
    std::lock_guard guard(m_Lock);
    clearPreRoll();
}

void CameraRecorder::takeFrame(GstBuffer *buffer, const GstVideoInfo &info)
{
    std::unique_lock guard(m_SrcLock, std::try_to_lock);
    if (!guard.owns_lock() || !m_RawSrc)
        return;  // no encoder, or it is being started or stopped: the frame is not recorded
    if (!m_RawCapsSet || !gst_video_info_is_equal(&info, &m_RawInfo)) {
        GstMiniPtr<GstCaps> caps(gst_video_info_to_caps(const_cast<GstVideoInfo *>(&info)));
        // The recorder stamps frames by arrival; the source's rate is not its.
        gst_caps_set_simple(caps.get(), "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
        gst_app_src_set_caps(GST_APP_SRC(m_RawSrc), caps.get());
        m_RawInfo = info;
        m_RawCapsSet = true;
    }
    // A second reference to the same memory with stamps of the recorder's
    // own: nothing after the frame hook writes into the frame.
    GstBuffer *frame = gst_buffer_copy(buffer);
    const auto now = std::chrono::steady_clock::now() - m_Base;
    GST_BUFFER_PTS(frame) = GstClockTime(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    GST_BUFFER_DTS(frame) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(frame) = GST_CLOCK_TIME_NONE;
    // Never blocks: a full queue drops the frame (leaky source).
    gst_app_src_push_buffer(GST_APP_SRC(m_RawSrc), frame);
    m_FramesTaken.fetch_add(1, std::memory_order_relaxed);
}

bool CameraRecorder::startEncoder(const RecordingFormat &format, QString *error)
{
    if (m_Encoder && format == m_Format)
        return true;
    stopEncoder();

    GstElement *pipeline = gst_pipeline_new(QStringLiteral("recorder%1").arg(m_Index).toUtf8().constData());
    GstElement *src = make("appsrc");
    GstElement *queue = make("queue");
    GstElement *convert = make("videoconvert");
    GstElement *scale = make("videoscale");
    GstElement *rate = make("videorate");
    GstElement *filter = make("capsfilter");
    GstElement *encoder = format.makeEncoder();
    GstElement *sink = make("appsink");
    if (!pipeline || !src || !queue || !convert || !scale || !rate || !filter || !encoder || !sink) {
        if (error)
            *error = encoder ? QStringLiteral("Cannot create the recording pipeline")
                             : QStringLiteral("Cannot create the video encoder \"%1\"").arg(format.encoderLabel);
        unrefAll({pipeline, src, queue, convert, scale, rate, filter, encoder, sink});
        return false;
    }
    gst_object_ref_sink(pipeline);
    g_object_set(src, "format", GST_FORMAT_TIME, "is-live", TRUE, "block", FALSE, "max-buffers", guint64(4),
                 "max-bytes", guint64(0), "leaky-type", 1 /* upstream: drop the new frame */, nullptr);
    g_object_set(queue, "max-size-buffers", 4, "max-size-bytes", 0, "max-size-time", guint64(0), "leaky",
                 2 /* downstream */, nullptr);
    GstMiniPtr<GstCaps> caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                                 format.width, "height", G_TYPE_INT, format.height, "framerate",
                                                 GST_TYPE_FRACTION, format.fps, 1, nullptr));
    g_object_set(filter, "caps", caps.get(), nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 0, "emit-signals", TRUE, nullptr);
    g_signal_connect(sink, "new-sample", G_CALLBACK(&CameraRecorder::OnEncoded), this);
    gst_bin_add_many(GST_BIN(pipeline), src, queue, convert, scale, rate, filter, encoder, sink, nullptr);
    if (!gst_element_link_many(src, queue, convert, scale, rate, filter, encoder, sink, nullptr)) {
        if (error)
            *error = QStringLiteral("Cannot connect the video encoder \"%1\"").arg(format.encoderLabel);
        gst_object_unref(pipeline);
        return false;
    }
    {
        // Nobody pops this bus: its messages are dropped as they come, the
        // errors logged.
        GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline));
        gst_bus_set_sync_handler(bus.get(), +[](GstBus *, GstMessage *message, gpointer self) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError *err = nullptr;
                gst_message_parse_error(message, &err, nullptr);
                ENGINE_WARN(static_cast<CameraRecorder *>(self)->m_Index)
                    << "recorder encoder:" << (err ? err->message : "error");
                g_clear_error(&err);
            }
            gst_message_unref(message);
            return GST_BUS_DROP;
        }, this, nullptr);
    }
    m_Base = std::chrono::steady_clock::now();
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        if (error)
            *error = QStringLiteral("Cannot start the video encoder \"%1\"").arg(format.encoderLabel);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return false;
    }
    m_Encoder = pipeline;
    m_EncoderSink = sink;
    m_Format = format;
    {
        std::lock_guard guard(m_SrcLock);
        m_RawSrc = GST_ELEMENT(gst_object_ref(src));
        m_RawCapsSet = false;
    }
    ENGINE_LOG(m_Index) << "recorder encoder running:" << format.encoderFactory << format.width << "x"
                        << format.height << "@" << format.fps;
    return true;
}

void CameraRecorder::stopEncoder()
{
    if (!m_Encoder)
        return;
    {
        // The frame path only tries this lock: it never waits here.
        std::lock_guard guard(m_SrcLock);
        if (m_RawSrc)
            gst_object_unref(m_RawSrc);
        m_RawSrc = nullptr;
    }
    gst_element_set_state(m_Encoder, GST_STATE_NULL);  // joins the encoder's threads
    gst_object_unref(m_Encoder);
    m_Encoder = nullptr;
    m_EncoderSink = nullptr;
    std::lock_guard guard(m_Lock);
    clearPreRoll();
    ENGINE_LOG(m_Index) << "recorder encoder stopped";
}

void CameraRecorder::setPreRoll(std::chrono::milliseconds length)
{
    std::lock_guard guard(m_Lock);
    m_PreRollLength = GstClockTime(std::max<std::int64_t>(0, length.count())) * GST_MSECOND;
    if (m_PreRollLength == 0)
        clearPreRoll();
    else
        trimPreRoll();
}

std::size_t CameraRecorder::preRollBytes() const
{
    std::lock_guard guard(m_Lock);
    return m_PreRollBytes;
}

std::chrono::milliseconds CameraRecorder::preRollSpan() const
{
    std::lock_guard guard(m_Lock);
    if (m_PreRoll.size() < 2)
        return std::chrono::milliseconds(0);
    const GstClockTime first = GST_BUFFER_PTS(m_PreRoll.front().buffer);
    const GstClockTime last = GST_BUFFER_PTS(m_PreRoll.back().buffer);
    return std::chrono::milliseconds(last > first ? (last - first) / GST_MSECOND : 0);
}

void CameraRecorder::clearPreRoll()
{
    for (Sample &s : m_PreRoll)
        gst_buffer_unref(s.buffer);
    m_PreRoll.clear();
    m_PreRollBytes = 0;
}

void CameraRecorder::keep(GstBuffer *buffer, bool key)
{
    if (m_PreRoll.empty() && !key)
        return;  // the pre-roll starts on a key frame
    m_PreRoll.push_back({gst_buffer_ref(buffer), key});
    m_PreRollBytes += gst_buffer_get_size(buffer);
    trimPreRoll();
}

void CameraRecorder::trimPreRoll()
{
    // Drop the oldest key-frame group while what follows it still covers
    // the pre-roll length.
    while (!m_PreRoll.empty()) {
        std::size_t next = 1;
        while (next < m_PreRoll.size() && !m_PreRoll[next].key)
            ++next;
        if (next >= m_PreRoll.size())
            return;
        const GstClockTime newest = GST_BUFFER_PTS(m_PreRoll.back().buffer);
        const GstClockTime start = GST_BUFFER_PTS(m_PreRoll[next].buffer);
        if (!GST_CLOCK_TIME_IS_VALID(newest) || !GST_CLOCK_TIME_IS_VALID(start) || newest < start
            || newest - start < m_PreRollLength)
            return;
        for (std::size_t i = 0; i < next; ++i) {
            m_PreRollBytes -= gst_buffer_get_size(m_PreRoll.front().buffer);
            gst_buffer_unref(m_PreRoll.front().buffer);
            m_PreRoll.pop_front();
        }
    }
}

void CameraRecorder::writeToFile(GstBuffer *buffer, bool key, GstCaps *caps)
{
    File &f = m_File;
    if (!f.pipeline)
        return;
    if (!f.started) {
        if (!key || !caps)
            return;
        // The encoder's caps as they are now: size and rate for the muxer.
        gst_app_src_set_caps(GST_APP_SRC(f.src), caps);
        f.started = true;
        f.base = GST_BUFFER_PTS(buffer);
    }
    GstBuffer *out = gst_buffer_copy(buffer);  // shares the encoded bytes
    auto shift = [&](GstClockTime t) {
        return GST_CLOCK_TIME_IS_VALID(t) && GST_CLOCK_TIME_IS_VALID(f.base) && t >= f.base ? t - f.base
                                                                                            : GstClockTime(0);
    };
    GST_BUFFER_PTS(out) = shift(GST_BUFFER_PTS(buffer));
    GST_BUFFER_DTS(out) = GST_BUFFER_DTS_IS_VALID(buffer) ? shift(GST_BUFFER_DTS(buffer)) : GST_BUFFER_PTS(out);
    if (gst_app_src_push_buffer(GST_APP_SRC(f.src), out) == GST_FLOW_OK)
        m_FramesInFile.fetch_add(1, std::memory_order_relaxed);
}

GstFlowReturn CameraRecorder::OnEncoded(GstElement *sink, gpointer self)
{
    auto *rec = static_cast<CameraRecorder *>(self);
    GstMiniPtr<GstSample> sample(gst_app_sink_pull_sample(GST_APP_SINK(sink)));
    if (!sample)
        return GST_FLOW_OK;
    GstBuffer *buffer = gst_sample_get_buffer(sample.get());
    if (!buffer)
        return GST_FLOW_OK;
    const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    std::lock_guard guard(rec->m_Lock);
    if (rec->m_PreRollLength > 0)
        rec->keep(buffer, key);
    rec->writeToFile(buffer, key, gst_sample_get_caps(sample.get()));
    return GST_FLOW_OK;
}

bool CameraRecorder::openFile(const QString &path, bool withPreRoll, QString *error)
{
    if (fileOpen())
        closeFile(3000);
    if (!m_Encoder) {
        if (error)
            *error = QStringLiteral("the encoder does not run");
        return false;
    }
    GstObjectPtr<GstPad> encoded(gst_element_get_static_pad(m_EncoderSink, "sink"));
    GstMiniPtr<GstCaps> caps(gst_pad_get_current_caps(encoded.get()));  // none before the first frame

    GstElement *pipeline = gst_pipeline_new(QStringLiteral("recording%1").arg(m_Index).toUtf8().constData());
    GstElement *src = make("appsrc");
    GstElement *queue = make("queue");
    GstElement *muxer = make(m_Format.muxerFactory.toUtf8().constData());
    GstElement *sink = make("filesink");
    if (!pipeline || !src || !queue || !muxer || !sink) {
        if (error)
            *error = muxer ? QStringLiteral("Cannot create the recording file writer")
                           : QStringLiteral("Cannot create the container writer \"%1\"").arg(m_Format.muxerFactory);
        unrefAll({pipeline, src, queue, muxer, sink});
        return false;
    }
    gst_object_ref_sink(pipeline);
    g_object_set(src, "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE, "max-bytes", guint64(0),
                 nullptr);
    // The disk may stall: the queue takes up to 64 MB (minutes of video)
    // before frames are dropped, and the encoder never waits on it.
    g_object_set(queue, "max-size-buffers", 0, "max-size-time", guint64(0), "max-size-bytes", 64u << 20, "leaky",
                 2, nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(muxer), "preroll"))
        g_object_set(muxer, "preroll", guint64(0), nullptr);
    g_object_set(sink, "location", path.toUtf8().constData(), "sync", FALSE, "async", FALSE, nullptr);
    // Small writes reach the file at once: a cut loses only what the
    // muxer still holds.
    g_object_set(sink, "buffer-mode", 2 /* unbuffered */, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, queue, muxer, sink, nullptr);
    // The muxer's video input by name: linked blindly, a queue may get
    // its audio input.
    bool linked = gst_element_link(src, queue) && gst_element_link(muxer, sink);
    if (linked) {
        GstPad *videoIn = gst_element_request_pad_simple(muxer, "video_%u");
        GstObjectPtr<GstPad> queueOut(gst_element_get_static_pad(queue, "src"));
        linked = videoIn && gst_pad_link(queueOut.get(), videoIn) == GST_PAD_LINK_OK;
        if (videoIn)
            gst_object_unref(videoIn);  // the muxer keeps its own reference
    }
    if (!linked) {
        if (error)
            *error = QStringLiteral("Cannot connect the container writer \"%1\"").arg(m_Format.muxerFactory);
        gst_object_unref(pipeline);
        return false;
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline));
        GstMiniPtr<GstMessage> msg(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
        QString reason = QStringLiteral("cannot write");
        if (msg) {
            GError *err = nullptr;
            gst_message_parse_error(msg.get(), &err, nullptr);
            if (err)
                reason = QString::fromUtf8(err->message);
            g_clear_error(&err);
        }
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, reason);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return false;
    }
    m_FramesInFile = 0;
    bool started = false;
    {
        std::lock_guard guard(m_Lock);
        m_File.pipeline = pipeline;
        m_File.src = src;
        m_File.started = false;
        m_File.base = GST_CLOCK_TIME_NONE;
        if (withPreRoll) {
            for (const Sample &s : m_PreRoll)
                writeToFile(s.buffer, s.key, caps.get());
        }
        started = m_File.started;
    }
    if (!started) {
        // Ask the encoder for a key frame now rather than at its next group
        // (outside the lock its thread takes).
        GstObjectPtr<GstPad> pad(gst_element_get_static_pad(m_EncoderSink, "sink"));
        gst_pad_push_event(pad.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    }
    return true;
}

bool CameraRecorder::closeFile(int timeoutMs)
{
    File file;
    {
        std::lock_guard guard(m_Lock);
        file = m_File;
        m_File = File{};
    }
    if (!file.pipeline)
        return false;
    gst_app_src_end_of_stream(GST_APP_SRC(file.src));
    const bool ended = waitForEnd(file.pipeline, timeoutMs);
    if (!ended)
        ENGINE_WARN(m_Index) << "recording did not reach its end in time";
    releaseFile(file);
    return ended;
}

void CameraRecorder::releaseFile(File &file)
{
    gst_element_set_state(file.pipeline, GST_STATE_NULL);
    gst_object_unref(file.pipeline);
    file = File{};
}

bool CameraRecorder::takeFileError(QString *error)
{
    GstElement *pipeline = nullptr;
    {
        std::lock_guard guard(m_Lock);
        if (!m_File.pipeline)
            return false;
        pipeline = GST_ELEMENT(gst_object_ref(m_File.pipeline));
    }
    GstObjectPtr<GstElement> keep(pipeline);
    GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline));
    GstMiniPtr<GstMessage> msg(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    if (!msg)
        return false;
    GError *err = nullptr;
    gst_message_parse_error(msg.get(), &err, nullptr);
    if (error)
        *error = QString::fromUtf8(err ? err->message : "write error");
    g_clear_error(&err);
    return true;
}

} // namespace quorvel
