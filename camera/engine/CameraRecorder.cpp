#include "CameraRecorder.h"

#include "AsfPackets.h"
#include "EngineLog.h"
#include "GstPtr.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <vector>

namespace quorvel {

namespace {

GstElement *make(const char *factory, const char *name = nullptr)
{
    return gst_element_factory_make(factory, name);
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
        // The recorder stamps frames by arrival: the source's rate is not
        // theirs, except where the recording keeps it (AVI), and videorate
        // makes the stream steady at that rate.
        int num = 0, den = 1;
        if (m_SourceRate) {
            num = GST_VIDEO_INFO_FPS_N(&info);
            den = GST_VIDEO_INFO_FPS_D(&info);
            if (num <= 0 || den <= 0) {
                num = RecordingFormat::kAviFallbackFps;
                den = 1;
            }
        }
        gst_caps_set_simple(caps.get(), "framerate", GST_TYPE_FRACTION, num, den, nullptr);
        gst_app_src_set_caps(GST_APP_SRC(m_RawSrc), caps.get());
        m_RawInfo = info;
        m_RawCapsSet = true;
    }
    // A second reference to the same memory with stamps of the recorder's
    // own: nothing after the frame hook writes into the frame.
    GstBuffer *frame = gst_buffer_copy(buffer);
    const GstClockTime now = gst_clock_get_time(m_Clock);
    GST_BUFFER_PTS(frame) = now > m_BaseTime ? now - m_BaseTime : 0;
    GST_BUFFER_DTS(frame) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(frame) = GST_CLOCK_TIME_NONE;
    // Never blocks: a full queue drops the frame (leaky source).
    gst_app_src_push_buffer(GST_APP_SRC(m_RawSrc), frame);
    m_FramesTaken.fetch_add(1, std::memory_order_relaxed);
}

GstElement *CameraRecorder::makeEncoder(const RecordingFormat &format, GstElement *audioSource, QString *error,
                                        QString *audioProblem)
{
    GstElement *pipeline = gst_pipeline_new(QStringLiteral("recorder%1").arg(m_Index).toUtf8().constData());
    GstElement *src = make("appsrc", "frames");
    GstElement *queue = make("queue");
    GstElement *convert = make("videoconvert");
    GstElement *scale = make("videoscale");
    GstElement *rate = make("videorate");
    GstElement *filter = make("capsfilter");
    GstElement *encoder = format.makeEncoder();
    GstElement *sink = make("appsink", "video");
    if (!pipeline || !src || !queue || !convert || !scale || !rate || !filter || !encoder || !sink) {
        if (error)
            *error = encoder ? QStringLiteral("Cannot create the recording pipeline")
                             : QStringLiteral("Cannot create the video encoder \"%1\"").arg(format.encoderLabel);
        unrefAll({pipeline, src, queue, convert, scale, rate, filter, encoder, sink, audioSource});
        return nullptr;
    }
    gst_object_ref_sink(pipeline);
    GstObjectPtr<GstElement> held(pipeline);
    // Frames and sound samples are stamped by one clock: the system's (a
    // sound input would otherwise offer its own).
    {
        GstObjectPtr<GstClock> system(gst_system_clock_obtain());
        gst_pipeline_use_clock(GST_PIPELINE(pipeline), system.get());
    }
    g_object_set(src, "format", GST_FORMAT_TIME, "is-live", TRUE, "block", FALSE, "max-buffers", guint64(4),
                 "max-bytes", guint64(0), "leaky-type", 1 /* upstream: drop the new frame */, nullptr);
    g_object_set(queue, "max-size-buffers", 4, "max-size-bytes", 0, "max-size-time", guint64(0), "leaky",
                 2 /* downstream */, nullptr);
    // WMV: I420 at the settings' size and rate. AVI: the camera's size and
    // rate, in whatever the compressor takes.
    GstMiniPtr<GstCaps> caps(format.keepsSourceGeometry()
                                 ? gst_caps_new_empty_simple("video/x-raw")
                                 : gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                                       G_TYPE_INT, format.width, "height", G_TYPE_INT, format.height,
                                                       "framerate", GST_TYPE_FRACTION, format.fps, 1, nullptr));
    g_object_set(filter, "caps", caps.get(), nullptr);
    // The encoder gives what the file's muxer takes (H.264 as a byte stream
    // for AVI, say).
    GstMiniPtr<GstCaps> muxable(format.muxerInputCaps("video_%u"));
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 0, "emit-signals", TRUE, "caps", muxable.get(),
                 nullptr);
    g_signal_connect(sink, "new-sample", G_CALLBACK(&CameraRecorder::OnEncoded), this);
    gst_bin_add_many(GST_BIN(pipeline), src, queue, convert, scale, rate, filter, encoder, sink, nullptr);
    if (!gst_element_link_many(src, queue, convert, scale, rate, filter, encoder, sink, nullptr)) {
        if (error)
            *error = QStringLiteral("Cannot connect the video encoder \"%1\"").arg(format.encoderLabel);
        unrefAll({audioSource});
        return nullptr;
    }

    if (audioSource) {
        // The sound branch joins whole or not at all; what fails is freed.
        GstElement *aqueue = make("queue");
        GstElement *aconvert = make("audioconvert");
        GstElement *resample = make("audioresample");
        GstElement *afilter = make("capsfilter");
        GstElement *aencoder = format.makeAudioEncoder();
        GstElement *asink = make("appsink", "audio");
        GstElement *parts[] = {audioSource, aqueue, aconvert, resample, afilter, aencoder, asink};
        bool made = true;
        for (GstElement *e : parts)
            made = made && e;
        if (!made) {
            if (audioProblem)
                *audioProblem = aencoder ? QStringLiteral("the sound branch cannot be made")
                                         : QStringLiteral("the sound encoder \"%1\" cannot be made")
                                               .arg(format.audioEncoderFactory);
            unrefAll({audioSource, aqueue, aconvert, resample, afilter, aencoder, asink});
        } else {
            GstMiniPtr<GstCaps> raw(gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT,
                                                        BroadcastProfile::kAudioRate, "channels", G_TYPE_INT,
                                                        BroadcastProfile::kAudioChannels, nullptr));
            g_object_set(afilter, "caps", raw.get(), nullptr);
            GstMiniPtr<GstCaps> audioMuxable(format.muxerInputCaps("audio_%u"));
            g_object_set(asink, "sync", FALSE, "async", FALSE, "max-buffers", 0, "emit-signals", TRUE, "caps",
                         audioMuxable.get(), nullptr);
            g_signal_connect(asink, "new-sample", G_CALLBACK(&CameraRecorder::OnEncodedAudio), this);
            for (GstElement *e : parts)
                gst_bin_add(GST_BIN(pipeline), e);
            if (!gst_element_link_many(audioSource, aqueue, aconvert, resample, afilter, aencoder, asink, nullptr)) {
                if (audioProblem)
                    *audioProblem = QStringLiteral("the sound input does not connect to the encoder \"%1\"")
                                        .arg(format.audioEncoderFactory);
                for (GstElement *e : parts) {
                    gst_element_set_state(e, GST_STATE_NULL);
                    gst_bin_remove(GST_BIN(pipeline), e);  // the pipeline's reference goes
                }
            }
        }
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
    GstStateChangeReturn ret = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (ret == GST_STATE_CHANGE_ASYNC)
        ret = gst_element_get_state(pipeline, nullptr, nullptr, 3 * GST_SECOND);
    if (ret == GST_STATE_CHANGE_FAILURE) {
        if (error)
            *error = QStringLiteral("Cannot start the video encoder \"%1\"").arg(format.encoderLabel);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        return nullptr;
    }
    return held.release();
}

bool CameraRecorder::startEncoder(const RecordingFormat &format, QString *error, const AudioInput &audioInput,
                                  QString *audioProblem)
{
    if (audioProblem)
        audioProblem->clear();
    // A sound branch freed as silent is tried again with a new encoder.
    if (m_Encoder && format == m_Format && !m_SoundDropped)
        return true;
    stopEncoder();

    QString audioWhy;
    GstElement *audioSource = nullptr;
    if (format.audio) {
        audioSource = audioInput ? audioInput() : nullptr;
        if (!audioSource)
            audioWhy = QStringLiteral("the camera has no sound input");
    }
    GstElement *pipeline = makeEncoder(format, audioSource, error, &audioWhy);
    if (!pipeline && audioSource) {
        // The sound input may be what failed: the picture alone.
        QString ignored;
        pipeline = makeEncoder(format, nullptr, error, &ignored);
        if (pipeline)
            audioWhy = QStringLiteral("the sound input cannot be started");
    }
    if (!pipeline)
        return false;
    m_Encoder = pipeline;
    m_EncoderRunning = true;
    m_EncoderSink = gst_bin_get_by_name(GST_BIN(pipeline), "video");
    m_AudioSink = gst_bin_get_by_name(GST_BIN(pipeline), "audio");
    gst_object_unref(m_EncoderSink);  // the pipeline's
    if (m_AudioSink)
        gst_object_unref(m_AudioSink);
    m_Format = format;
    {
        std::lock_guard guard(m_SrcLock);
        GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
        m_RawSrc = src;
        m_Clock = gst_pipeline_get_clock(GST_PIPELINE(pipeline));
        m_BaseTime = gst_element_get_base_time(pipeline);
        m_SourceRate = format.keepsSourceGeometry();
        m_RawCapsSet = false;
    }
    if (m_AudioSink) {
        // An input that starts but sends nothing (a stuck device) would
        // leave every file without a sound format: it goes at once.
        std::unique_lock guard(m_Lock);
        const bool came =
            m_SoundCame.wait_for(guard, kSoundGrace, [this] { return GST_CLOCK_TIME_IS_VALID(m_LastSound); });
        guard.unlock();
        if (!came) {
            freeSoundBranch();
            audioWhy = QStringLiteral("the sound input sends nothing");
        }
    }
    if (audioProblem)
        *audioProblem = audioWhy;
    ENGINE_LOG(m_Index) << "recorder encoder running:" << format.encoderFactory
                        << (format.keepsSourceGeometry() ? QStringLiteral("at the camera's size and rate")
                                                         : QStringLiteral("%1x%2@%3")
                                                               .arg(format.width)
                                                               .arg(format.height)
                                                               .arg(format.fps))
                        << (m_AudioSink ? QStringLiteral("with sound (%1)").arg(format.audioEncoderFactory)
                                        : QStringLiteral("without sound"));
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
        if (m_Clock)
            gst_object_unref(m_Clock);
        m_Clock = nullptr;
    }
    gst_element_set_state(m_Encoder, GST_STATE_NULL);  // joins the encoder's threads
    gst_object_unref(m_Encoder);
    m_Encoder = nullptr;
    m_EncoderRunning = false;
    m_EncoderSink = nullptr;
    m_AudioSink = nullptr;
    m_SoundDropped = false;
    std::lock_guard guard(m_Lock);
    clearPreRoll();
    m_LastSound = GST_CLOCK_TIME_NONE;
    m_SoundSilent.clear();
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

void CameraRecorder::keep(GstBuffer *buffer, bool key, bool audio)
{
    if (m_PreRoll.empty() && !key)
        return;  // the pre-roll starts on a key frame
    m_PreRoll.push_back({gst_buffer_ref(buffer), key, audio});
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

bool CameraRecorder::writeToFile(GstBuffer *buffer, bool key, GstCaps *caps, bool audio)
{
    File &f = m_File;
    if (!f.pipeline)
        return false;
    if (audio) {
        // Sound from the first picture on.
        if (!f.started || !f.audioSrc || f.audioEnded || !GST_BUFFER_PTS_IS_VALID(buffer)
            || GST_BUFFER_PTS(buffer) < f.base)
            return false;
        if (!f.audioCapsSet) {
            if (!caps)
                return false;
            gst_app_src_set_caps(GST_APP_SRC(f.audioSrc), caps);
            f.audioCapsSet = true;
        }
    } else if (!f.started) {
        if (!key || !caps)
            return false;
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
    const bool pushed = gst_app_src_push_buffer(GST_APP_SRC(audio ? f.audioSrc : f.src), out) == GST_FLOW_OK;
    if (audio) {
        if (pushed)
            m_SoundInFile.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (pushed)
        m_FramesInFile.fetch_add(1, std::memory_order_relaxed);
    return endSilentSound(GST_BUFFER_PTS(buffer));
}

bool CameraRecorder::endSilentSound(GstClockTime framePts)
{
    File &f = m_File;
    if (!f.audioSrc || f.audioEnded || !GST_CLOCK_TIME_IS_VALID(framePts) || !GST_CLOCK_TIME_IS_VALID(f.base))
        return false;
    // The sound is owed from the file's first frame on, or from the newest
    // sample when that is later.
    const GstClockTime since =
        GST_CLOCK_TIME_IS_VALID(m_LastSound) && m_LastSound > f.base ? m_LastSound : f.base;
    const GstClockTime grace = GstClockTime(kSoundGrace.count()) * GST_MSECOND;
    if (framePts < since + grace)
        return false;
    // Only queued in the appsrc: this thread never waits. The muxer then
    // writes the picture alone from here on.
    f.audioEnded = true;
    gst_app_src_end_of_stream(GST_APP_SRC(f.audioSrc));
    m_SoundSilent = QStringLiteral("the sound input stopped sending");
    return true;
}

QString CameraRecorder::dropSilentSound()
{
    QString why;
    {
        std::lock_guard guard(m_Lock);
        why.swap(m_SoundSilent);
    }
    if (why.isEmpty() || !m_Encoder || !m_AudioSink)
        return why;
    freeSoundBranch();
    // The next start of the encoder tries the input again.
    m_SoundDropped = true;
    ENGINE_LOG(m_Index) << "recorder encoder: the sound input is stopped (" + why + ")";
    return why;
}

void CameraRecorder::freeSoundBranch()
{
    // The branch from the input down to its sink, found through the links
    // (the input may be a bin of its own).
    std::vector<GstElement *> branch;
    for (GstElement *e = m_AudioSink; e && e != m_Encoder;) {
        branch.push_back(e);
        GstObjectPtr<GstPad> in(gst_element_get_static_pad(e, "sink"));
        GstObjectPtr<GstPad> peer(in ? gst_pad_get_peer(in.get()) : nullptr);
        GstObjectPtr<GstElement> up(peer ? gst_pad_get_parent_element(peer.get()) : nullptr);
        e = up.get();  // the pipeline holds it
    }
    // Input first: no sample is on its way while the rest stops. Their
    // threads may be in takeEncoded(), which takes m_Lock: not held here.
    for (auto it = branch.rbegin(); it != branch.rend(); ++it) {
        gst_element_set_state(*it, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_Encoder), *it);  // the pipeline's reference goes
    }
    m_AudioSink = nullptr;
}

GstFlowReturn CameraRecorder::OnEncoded(GstElement *sink, gpointer self)
{
    static_cast<CameraRecorder *>(self)->takeEncoded(sink, false);
    return GST_FLOW_OK;
}

GstFlowReturn CameraRecorder::OnEncodedAudio(GstElement *sink, gpointer self)
{
    static_cast<CameraRecorder *>(self)->takeEncoded(sink, true);
    return GST_FLOW_OK;
}

void CameraRecorder::takeEncoded(GstElement *sink, bool audio)
{
    GstMiniPtr<GstSample> sample(gst_app_sink_pull_sample(GST_APP_SINK(sink)));
    if (!sample)
        return;
    GstBuffer *buffer = gst_sample_get_buffer(sample.get());
    if (!buffer)
        return;
    const bool key = !audio && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    // Stamps as running time: encoders shift theirs (libav's video by 1000
    // hours) along with their segment, and the streams must line up.
    const GstSegment *segment = gst_sample_get_segment(sample.get());
    auto running = [segment](GstClockTime t) -> GstClockTime {
        guint64 r = 0;
        if (!segment || segment->format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(t))
            return t;
        const int sign = gst_segment_to_running_time_full(segment, GST_FORMAT_TIME, t, &r);
        return sign > 0 ? r : sign < 0 ? 0 : GST_CLOCK_TIME_NONE;
    };
    GstMiniPtr<GstBuffer> stamped(gst_buffer_copy(buffer));  // shares the encoded bytes
    GST_BUFFER_PTS(stamped.get()) = running(GST_BUFFER_PTS(buffer));
    GST_BUFFER_DTS(stamped.get()) = running(GST_BUFFER_DTS(buffer));
    bool silent = false;
    {
        std::lock_guard guard(m_Lock);
        const GstClockTime pts = GST_BUFFER_PTS(stamped.get());
        if (audio && GST_CLOCK_TIME_IS_VALID(pts) && (!GST_CLOCK_TIME_IS_VALID(m_LastSound) || pts > m_LastSound)) {
            if (!GST_CLOCK_TIME_IS_VALID(m_LastSound))
                m_SoundCame.notify_all();
            m_LastSound = pts;
        }
        if (m_PreRollLength > 0)
            keep(stamped.get(), key, audio);
        silent = writeToFile(stamped.get(), key, gst_sample_get_caps(sample.get()), audio);
    }
    if (silent && m_OnSoundSilent)
        m_OnSoundSilent();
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
    auto currentCaps = [](GstElement *sink) -> GstCaps * {
        if (!sink)
            return nullptr;
        GstObjectPtr<GstPad> pad(gst_element_get_static_pad(sink, "sink"));
        return gst_pad_get_current_caps(pad.get());  // none before the first sample
    };
    GstMiniPtr<GstCaps> caps(currentCaps(m_EncoderSink));
    GstMiniPtr<GstCaps> audioCaps(currentCaps(m_AudioSink));
    // A file gets sound only while the input sends: its stream takes the
    // format the encoder gave, so that it has one even when it ends
    // before a sample is written. An input silent for the grace goes now.
    bool withSound = m_AudioSink && audioCaps;
    bool silent = false;
    if (withSound) {
        std::lock_guard guard(m_Lock);
        const GstClockTime now = gst_clock_get_time(m_Clock);
        const GstClockTime at = now > m_BaseTime ? now - m_BaseTime : 0;
        const GstClockTime grace = GstClockTime(kSoundGrace.count()) * GST_MSECOND;
        if (!GST_CLOCK_TIME_IS_VALID(m_LastSound) || at >= m_LastSound + grace) {
            withSound = false;
            silent = true;
            m_SoundSilent = QStringLiteral("the sound input stopped sending");
        }
    }

    GstElement *pipeline = gst_pipeline_new(QStringLiteral("recording%1").arg(m_Index).toUtf8().constData());
    GstElement *src = make("appsrc");
    GstElement *queue = make("queue");
    GstElement *audioSrc = withSound ? make("appsrc") : nullptr;
    GstElement *audioQueue = withSound ? make("queue") : nullptr;
    GstElement *muxer = make(m_Format.muxerFactory.toUtf8().constData());
    GstElement *sink = make("filesink");
    if (!pipeline || !src || !queue || !muxer || !sink || (withSound && (!audioSrc || !audioQueue))) {
        if (error)
            *error = muxer ? QStringLiteral("Cannot create the recording file writer")
                           : QStringLiteral("Cannot create the container writer \"%1\"").arg(m_Format.muxerFactory);
        unrefAll({pipeline, src, queue, audioSrc, audioQueue, muxer, sink});
        return false;
    }
    gst_object_ref_sink(pipeline);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(muxer), "preroll"))
        g_object_set(muxer, "preroll", guint64(0), nullptr);
    // Packets as every reader reads them, a cut file's too.
    if (m_Format.muxerFactory == QLatin1String("asfmux"))
        mendAsfPacketsOf(muxer);
    g_object_set(sink, "location", path.toUtf8().constData(), "sync", FALSE, "async", FALSE, nullptr);
    // Small writes reach the file at once: a cut loses only what the
    // muxer still holds.
    g_object_set(sink, "buffer-mode", 2 /* unbuffered */, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, queue, muxer, sink, nullptr);
    if (withSound)
        gst_bin_add_many(GST_BIN(pipeline), audioSrc, audioQueue, nullptr);
    // One appsrc ! queue per stream, to the muxer's input of its kind by
    // name (linked blindly, a video queue may get the audio input).
    auto addStream = [&](GstElement *in, GstElement *q, const char *muxerInput) {
        g_object_set(in, "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE, "max-bytes", guint64(0),
                     nullptr);
        // The disk may stall: the queue takes up to 64 MB (minutes of
        // video) before samples are dropped, and the encoder never waits on it.
        g_object_set(q, "max-size-buffers", 0, "max-size-time", guint64(0), "max-size-bytes", 64u << 20, "leaky",
                     2, nullptr);
        if (!gst_element_link(in, q))
            return false;
        GstPad *request = gst_element_request_pad_simple(muxer, muxerInput);
        GstObjectPtr<GstPad> queueOut(gst_element_get_static_pad(q, "src"));
        const bool ok = request && gst_pad_link(queueOut.get(), request) == GST_PAD_LINK_OK;
        if (request)
            gst_object_unref(request);  // the muxer keeps its own reference
        return ok;
    };
    bool linked = gst_element_link(muxer, sink) && addStream(src, queue, "video_%u");
    if (linked && withSound) {
        linked = addStream(audioSrc, audioQueue, "audio_%u");
        gst_app_src_set_caps(GST_APP_SRC(audioSrc), audioCaps.get());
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
    m_SoundInFile = 0;
    bool started = false;
    {
        std::lock_guard guard(m_Lock);
        m_File.pipeline = pipeline;
        m_File.src = src;
        m_File.audioSrc = audioSrc;
        m_File.started = false;
        m_File.audioCapsSet = withSound;
        m_File.audioEnded = false;
        m_File.base = GST_CLOCK_TIME_NONE;
        if (withPreRoll) {
            for (const Sample &s : m_PreRoll)
                silent = writeToFile(s.buffer, s.key, s.audio ? audioCaps.get() : caps.get(), s.audio) || silent;
        }
        started = m_File.started;
    }
    if (silent && m_OnSoundSilent)
        m_OnSoundSilent();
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
    if (file.audioSrc)
        gst_app_src_end_of_stream(GST_APP_SRC(file.audioSrc));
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
