#include "CameraPipeline.h"

#include "BroadcastGraph.h"
#include "CDataClass.h"
#include "EngineLog.h"
#include "GstPtr.h"
#include "LibReporter.h"
#include "XServerLoss.h"

namespace quorvel {

namespace {

// The test picture: 640 x 480 at 30 frames per second.
constexpr int kTestWidth = 640;
constexpr int kTestHeight = 480;
constexpr int kTestFps = 30;
// The screen is grabbed at this rate.
constexpr int kScreenFps = 15;

GstElement *makeElement(const char *factory, const char *name)
{
    return gst_element_factory_make(factory, name);
}

// Adds `element` behind `last` inside `bin`; returns it as the new last.
GstElement *appendTo(GstElement *bin, GstElement *last, GstElement *element)
{
    gst_bin_add(GST_BIN(bin), element);
    gst_element_link(last, element);
    return element;
}

// The test picture and the screen get a fixed format; the screen grabber
// must not wait on a slow consumer.
GstElement *appendRawFormat(GstElement *bin, GstElement *last, int kind, bool isTest)
{
    GstElement *filter = makeElement("capsfilter", nullptr);
    GstMiniPtr<GstCaps> caps(isTest
        ? gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, kTestWidth, "height", G_TYPE_INT, kTestHeight,
                              "framerate", GST_TYPE_FRACTION, kTestFps, 1, nullptr)
        : gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, kScreenFps, 1, nullptr));
    g_object_set(filter, "caps", caps.get(), nullptr);
    last = appendTo(bin, last, filter);
    if (kind == CDataClass::SourceScreen) {
        GstElement *queue = makeElement("queue", nullptr);
        g_object_set(queue, "max-size-buffers", 2, "leaky", 2 /* downstream */, nullptr);
        last = appendTo(bin, last, queue);
    }
    return last;
}

// uridecodebin offers its pads once the stream is known: the first video
// pad goes to the queue behind it.
void linkVideoPad(GstElement *, GstPad *pad, gpointer queue)
{
    GstMiniPtr<GstCaps> caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    const GstStructure *s = caps ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    if (!s || !g_str_has_prefix(gst_structure_get_name(s), "video/"))
        return;
    GstObjectPtr<GstPad> sink(gst_element_get_static_pad(GST_ELEMENT(queue), "sink"));
    if (!gst_pad_is_linked(sink.get()))
        gst_pad_link(pad, sink.get());
}

// Wraps a source element (and what it needs right behind it) into the bin
// "Cap" with one ghost pad "src".
GstElement *wrapSource(GstElement *source, int kind, bool isTest)
{
    GstElement *bin = gst_bin_new("Cap");
    gst_bin_add(GST_BIN(bin), source);
    GstElement *last = source;
    if (isTest || kind == CDataClass::SourceScreen) {
        last = appendRawFormat(bin, last, kind, isTest);
    } else if (kind == CDataClass::SourceStream) {
        // The bin settles its children's state changes itself: a source
        // part rebuilt while the pipeline plays must not take the whole
        // pipeline back to PAUSED while its decoder is still being found
        // (a live RTSP source starts only in PLAYING, so that would wait
        // for ever).
        g_object_set(bin, "async-handling", TRUE, nullptr);
        GstElement *queue = makeElement("queue", nullptr);
        gst_bin_add(GST_BIN(bin), queue);
        g_signal_connect(source, "pad-added", G_CALLBACK(linkVideoPad), queue);
        last = queue;
    }
    GstObjectPtr<GstPad> pad(gst_element_get_static_pad(last, "src"));
    if (!pad) {
        gst_object_unref(bin);
        return nullptr;
    }
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad.get()));
    return bin;
}

// True when the source offers raw video (else it is taken as MJPEG).
bool sourceOffersRaw(GstElement *cap)
{
    if (gst_element_set_state(cap, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(cap, GST_STATE_NULL);
        return true;  // unknown: the run reports the failure
    }
    GstObjectPtr<GstPad> pad(gst_element_get_static_pad(cap, "src"));
    GstMiniPtr<GstCaps> caps(gst_pad_query_caps(pad.get(), nullptr));
    GstMiniPtr<GstCaps> raw(gst_caps_from_string("video/x-raw"));
    const bool offersRaw = !caps || gst_caps_is_any(caps.get()) || gst_caps_can_intersect(caps.get(), raw.get());
    gst_element_set_state(cap, GST_STATE_NULL);
    return offersRaw;
}

// A bin with ghost pads "sink" and "src" around first..last.
void ghostPads(GstElement *bin, GstElement *first, GstElement *last)
{
    if (first) {
        GstObjectPtr<GstPad> in(gst_element_get_static_pad(first, "sink"));
        gst_element_add_pad(bin, gst_ghost_pad_new("sink", in.get()));
    }
    if (last) {
        GstObjectPtr<GstPad> out(gst_element_get_static_pad(last, "src"));
        gst_element_add_pad(bin, gst_ghost_pad_new("src", out.get()));
    }
}

// Puts a made element into the pipeline, keeping a reference of ours.
bool keepInGraph(GstElement *graph, GstElement *&member, GstElement *made, const char *notAdded)
{
    member = made;
    gst_object_ref_sink(member);
    if (!gst_bin_add(GST_BIN(graph), member)) {
        reportErrorBox(QString::fromLatin1(notAdded));
        return false;
    }
    return true;
}

GQuark sourceQuark()
{
    static const GQuark quark = g_quark_from_static_string("quorvel-source-part");
    return quark;
}

} // namespace

unsigned CameraPipeline::sourceNumberOf(GstObject *object)
{
    GstObject *at = object ? GST_OBJECT(gst_object_ref(object)) : nullptr;
    while (at) {
        const unsigned number = GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(at), sourceQuark()));
        if (number != 0) {
            gst_object_unref(at);
            return number;
        }
        GstObject *parent = gst_object_get_parent(at);
        gst_object_unref(at);
        at = parent;
    }
    return 0;
}

void CameraPipeline::markSourcePart(GstElement *element) const
{
    g_object_set_qdata(G_OBJECT(element), sourceQuark(), GUINT_TO_POINTER(m_SourceNumber));
}

bool CameraPipeline::buildPreview(int index, FoundSource found, int kind, const Hooks &hooks)
{
    m_pGraph = gst_pipeline_new(QStringLiteral("camera%1").arg(index).toUtf8().constData());
    if (!m_pGraph) {
        if (found.element)
            gst_object_unref(gst_object_ref_sink(found.element));
        reportErrorBox(QStringLiteral("Could not create filter graph"));
        return false;
    }
    gst_object_ref_sink(m_pGraph);
    m_Hooks = hooks;
    if (!found.element)
        return false;  // the caller says which source is missing
    return addSource(found, kind) && addTee() && addGrabber(hooks) && addRenderer(hooks) && linkSource(kind);
}

bool CameraPipeline::addSource(FoundSource found, int kind)
{
    if (kind == CDataClass::SourceScreen)
        guardAgainstXServerLoss();
    GstElement *bin = wrapSource(found.element, kind, found.isTestSource);
    if (!bin) {
        reportPlain(QStringLiteral("Cannot get video source"));
        return false;
    }
    ++m_SourceNumber;
    markSourcePart(bin);
    if (m_Hooks.sourceEvent) {
        GstObjectPtr<GstPad> out(gst_element_get_static_pad(bin, "src"));
        m_SourceProbe = gst_pad_add_probe(
            out.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
            m_Hooks.sourceEvent, m_Hooks.self, nullptr);
    }
    return keepInGraph(m_pGraph, m_pVideoSource, bin, "Could not put capture device in graph");
}

bool CameraPipeline::addTee()
{
    GstElement *tee = makeElement("tee", "Smart tee");
    if (!tee) {
        reportErrorBox(QStringLiteral("Could not create SmartTee"));
        return false;
    }
    return keepInGraph(m_pGraph, m_pSmartTee, tee, "Could not put Smart tee in graph");
}

// The grabber turns every frame into BGR; the frame hook sits on its output,
// before the tee, so the hook's drawing reaches every branch without a copy.
bool CameraPipeline::addGrabber(const Hooks &hooks)
{
    GstElement *bin = gst_bin_new("Grabber");
    GstElement *convert = makeElement("videoconvert", nullptr);
    GstElement *format = makeElement("capsfilter", nullptr);
    if (!bin || !convert || !format) {
        for (GstElement *e : {bin, convert, format})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        reportErrorBox(QStringLiteral("Could not create SampleGrabber (is qedit.dll registered?)"));
        return false;
    }
    gst_bin_add_many(GST_BIN(bin), convert, format, nullptr);
    GstMiniPtr<GstCaps> bgr(gst_caps_from_string("video/x-raw,format=BGR"));
    const bool linked = bgr && gst_element_link(convert, format);
    if (linked) {
        g_object_set(format, "caps", bgr.get(), nullptr);
        ghostPads(bin, convert, format);
        GstObjectPtr<GstPad> out(gst_element_get_static_pad(format, "src"));
        gst_pad_add_probe(out.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          hooks.frameProbe, hooks.self, nullptr);
    }
    if (!keepInGraph(m_pGraph, m_pGrabber, bin, "Could not put sample grabber in graph"))
        return false;
    if (!linked)
        reportErrorBox(QStringLiteral("Could not set media type"));
    return linked;
}

namespace {

// The renderer's output: BGRx (QPainter's own format on little-endian
// machines, drawn without conversion) at `size`, or at the source's size.
GstCaps *displayCaps(QSize size)
{
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
    if (!size.isEmpty())
        gst_caps_set_simple(caps, "width", G_TYPE_INT, size.width(), "height", G_TYPE_INT, size.height(), nullptr);
    return caps;
}

// A new display size concerns the renderer alone: the reconfigure that the
// caps change sends upstream stops at the scaler (whose output is already
// marked for it) instead of making the source and the tee's other branches
// negotiate again.
GstPadProbeReturn keepReconfigureInRenderer(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
    return ev && GST_EVENT_TYPE(ev) == GST_EVENT_RECONFIGURE ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

} // namespace

// The renderer: a queue (every tee branch needs its own) and the sink that
// hands frames to the host's display. For a display, the frames are scaled
// to its size and turned into BGRx on the queue's thread, so the UI thread
// only copies them; a display of four cameras in a wall cell gets a quarter
// of the pixels, not the source's.
bool CameraPipeline::addRenderer(const Hooks &hooks)
{
    GstElement *bin = gst_bin_new("Video Renderer");
    GstElement *queue = makeElement("queue", nullptr);
    GstElement *sink = hooks.newDisplaySample ? makeElement("appsink", nullptr) : makeElement("fakesink", nullptr);
    GstElement *scale = hooks.newDisplaySample ? makeElement("videoscale", nullptr) : nullptr;
    GstElement *convert = hooks.newDisplaySample ? makeElement("videoconvert", nullptr) : nullptr;
    GstElement *format = hooks.newDisplaySample ? makeElement("capsfilter", "Display format") : nullptr;
    const bool scales = scale && convert && format;
    if (!bin || !queue || !sink || (hooks.newDisplaySample && !scales)) {
        for (GstElement *e : {bin, queue, sink, scale, convert, format})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        reportPlain(QStringLiteral("Cannot create VideoRenderer"));
        return false;
    }
    g_object_set(queue, "max-size-buffers", 2, "leaky", 2 /* downstream */, nullptr);
    if (hooks.newDisplaySample) {
        g_object_set(sink, "max-buffers", 1, "drop", TRUE, "sync", FALSE, "emit-signals", TRUE, nullptr);
        g_signal_connect(sink, "new-sample", hooks.newDisplaySample, hooks.self);
    } else {
        g_object_set(sink, "sync", FALSE, nullptr);
    }
    // A live picture never waits for a preroll: a sink that did would take
    // the pipeline back to PAUSED whenever a new source part starts.
    g_object_set(sink, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(bin), queue, sink, nullptr);
    if (scales) {
        // Stretched to the display as the painter did before, no borders.
        g_object_set(scale, "add-borders", FALSE, nullptr);
        GstMiniPtr<GstCaps> caps(displayCaps(QSize()));
        g_object_set(format, "caps", caps.get(), nullptr);
        gst_bin_add_many(GST_BIN(bin), scale, convert, format, nullptr);
        gst_element_link_many(queue, scale, convert, format, sink, nullptr);
        m_pDisplayFormat = format;
        m_DisplaySize = QSize();
        GstObjectPtr<GstPad> in(gst_element_get_static_pad(scale, "sink"));
        gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, keepReconfigureInRenderer, nullptr, nullptr);
        if (hooks.displayProbe)
            gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_BUFFER, hooks.displayProbe, hooks.self, nullptr);
    } else {
        gst_element_link(queue, sink);
    }
    ghostPads(bin, queue, nullptr);
    return keepInGraph(m_pGraph, m_pVideoRenderer, bin, "Could not put VideoRenderer in graph");
}

void CameraPipeline::fitDisplay(QSize size)
{
    if (!m_pDisplayFormat || size == m_DisplaySize)
        return;
    m_DisplaySize = size;
    // The caps filter asks its upstream to negotiate again; the scaler does
    // so before it takes the frame at hand.
    GstMiniPtr<GstCaps> caps(displayCaps(size));
    g_object_set(m_pDisplayFormat, "caps", caps.get(), nullptr);
}

bool CameraPipeline::addDecoder(const char *factory, const char *name, const char *noElement, const char *notAdded)
{
    GstElement *decoder = makeElement(factory, name);
    if (!decoder) {
        reportPlain(QString::fromLatin1(noElement));
        return false;
    }
    return keepInGraph(m_pGraph, m_pAVIDecompressor, decoder, notAdded);
}

// A capture device's raw frames go through the converter; MJPEG needs a
// decoder. Other sources go straight to the grabber.
bool CameraPipeline::linkSource(int kind)
{
    if (!linkSourcePart(kind))
        return false;
    if (!gst_element_link(m_pGrabber, m_pSmartTee))
        reportPlain(QStringLiteral("Cannot connect up video chain"));
    if (!gst_element_link(m_pSmartTee, m_pVideoRenderer))
        qCWarning(lcEngine) << "renderer not connected";
    return true;
}

bool CameraPipeline::linkSourcePart(int kind)
{
    if (kind != CDataClass::SourceDevice) {
        if (!gst_element_link(m_pVideoSource, m_pGrabber)) {
            reportPlain(QStringLiteral("Cannot connect smart tee to GrabBase in"));
            return false;
        }
    } else {
        if (sourceOffersRaw(m_pVideoSource)) {
            if (!addDecoder("videoconvert", "AVI Decompressor", "Cannot create AVIDecompressor",
                            "Could not put AVI Decompressor in graph"))
                return false;
            if (!gst_element_link(m_pVideoSource, m_pAVIDecompressor))
                removeMember(m_pAVIDecompressor, -1, nullptr);
        }
        if (!m_pAVIDecompressor) {
            if (!addDecoder("jpegdec", "Mjpeg Dec", "Cannot create Mjpeg Dec", "Could not put Mjpeg Dec in graph"))
                return false;
            if (!gst_element_link(m_pVideoSource, m_pAVIDecompressor)) {
                reportPlain(QStringLiteral("Cannot connect smart tee to Mjpeg Dec in"));
                return false;
            }
        }
        markSourcePart(m_pAVIDecompressor);
        if (!gst_element_link(m_pAVIDecompressor, m_pGrabber)) {
            reportPlain(QStringLiteral("Cannot connect AVI Decompressor to GrabBase"));
            return false;
        }
    }
    return true;
}

void CameraPipeline::dropSourcePart()
{
    // Unlinked first, so the old part's threads stop at the grabber's
    // unlinked pad instead of pushing into the frame path while they stop.
    GstElement *last = m_pAVIDecompressor ? m_pAVIDecompressor : m_pVideoSource;
    if (last)
        gst_element_unlink(last, m_pGrabber);
    // The part may outlive the camera on the stopper: it keeps no hook.
    if (m_pVideoSource && m_SourceProbe) {
        GstObjectPtr<GstPad> out(gst_element_get_static_pad(m_pVideoSource, "src"));
        if (out)
            gst_pad_remove_probe(out.get(), m_SourceProbe);
    }
    m_SourceProbe = 0;
    // A frame pushed before the unlink holds the grabber's input stream
    // lock until it has left the frame path; once the lock is free, no
    // thread of the old part is in the camera's code.
    if (m_pGrabber) {
        GstObjectPtr<GstPad> in(gst_element_get_static_pad(m_pGrabber, "sink"));
        if (in) {
            GST_PAD_STREAM_LOCK(in.get());
            GST_PAD_STREAM_UNLOCK(in.get());
        }
    }
    handToStopper(m_pAVIDecompressor);
    handToStopper(m_pVideoSource);
}

void CameraPipeline::handToStopper(GstElement *&member)
{
    if (!member)
        return;
    if (m_pGraph && GST_OBJECT_PARENT(member) == GST_OBJECT(m_pGraph))
        gst_bin_remove(GST_BIN(m_pGraph), member);
    m_pSourceStops->stop(member);  // our reference goes with it
    member = nullptr;
}

bool CameraPipeline::addSourcePart(FoundSource found, int kind)
{
    if (!m_pGraph || m_pVideoSource) {
        if (found.element)
            gst_object_unref(gst_object_ref_sink(found.element));
        return false;
    }
    if (!found.element || !addSource(found, kind) || !linkSourcePart(kind)) {
        dropSourcePart();
        return false;
    }
    // The frame path never saw the old part's end of stream (the source
    // event hook keeps it out), so the new part's frames simply follow.
    if (m_pAVIDecompressor)
        gst_element_sync_state_with_parent(m_pAVIDecompressor);
    return gst_element_sync_state_with_parent(m_pVideoSource);
}

void CameraPipeline::keepBroadcastElements(const BroadcastGraph &branch)
{
    auto keep = [](GstElement *e) { return e ? GST_ELEMENT(gst_object_ref(e)) : nullptr; };
    m_pFileWriter = keep(branch.writer());
    m_pWriter2 = keep(branch.muxer());
    m_pNetSink = keep(branch.netSink());
    m_pSink = keep(branch.fileSink());
}

void CameraPipeline::keepAudioInput()
{
    m_pAudiosor = gst_bin_get_by_name(GST_BIN(m_pGraph), "ACap");  // a reference of ours
}

bool CameraPipeline::play(const Hooks &hooks)
{
    {
        GstObjectPtr<GstBus> bus(gst_element_get_bus(m_pGraph));
        gst_bus_set_sync_handler(bus.get(), hooks.busSync, hooks.self, nullptr);
    }
    return gst_element_set_state(m_pGraph, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void CameraPipeline::stop()
{
    if (!m_pGraph)
        return;
    GstObjectPtr<GstBus> bus(gst_element_get_bus(m_pGraph));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    gst_bus_set_flushing(bus.get(), TRUE);
    gst_element_set_state(m_pGraph, GST_STATE_NULL);
    // Dropped parts still stopping may hold a hook call that began before
    // the drop; after this none does.
    m_pSourceStops->waitIdle();
}

void CameraPipeline::removeMember(GstElement *&member, int index, const char *logLine)
{
    if (!member)
        return;
    if (m_pGraph && GST_OBJECT_PARENT(member) == GST_OBJECT(m_pGraph))
        gst_bin_remove(GST_BIN(m_pGraph), member);
    gst_element_set_state(member, GST_STATE_NULL);
    gst_object_unref(member);
    member = nullptr;
    if (logLine)
        ENGINE_LOG(index) << logLine;
}

void CameraPipeline::release(int index)
{
    removeMember(m_pGrabber, index, "m_pGrabber REMOVE OK");
    removeMember(m_pAudiosor, index, "m_pAudiosor REMOVE  OK");
    removeMember(m_pVideoSource, index, nullptr);
    removeMember(m_pSmartTee, index, "m_pSmartTee REMOVE  OK");
    removeMember(m_pAVIDecompressor, index, "m_pAVIDecompressor REMOVE  OK");
    m_pDisplayFormat = nullptr;
    removeMember(m_pVideoRenderer, index, "m_pVideoRenderer REMOVE  OK");
    removeMember(m_pSink, index, "m_pSink REMOVE  OK");
    if (m_pWriter2) {
        removeMember(m_pNetSink, index, nullptr);
        removeMember(m_pWriter2, index, "m_pWriter2 REMOVE  OK");
    }
    removeMember(m_pFileWriter, index, "m_pFileWriter REMOVE  OK");
    if (m_pGraph) {
        gst_object_unref(m_pGraph);
        m_pGraph = nullptr;
    }
}

bool CameraPipeline::isRunning() const
{
    if (!m_pGraph)
        return false;
    GstState state = GST_STATE_NULL;
    gst_element_get_state(m_pGraph, &state, nullptr, 0);
    return state == GST_STATE_PLAYING;
}

QList<QPair<QString, QString>> CameraPipeline::sourceProperties() const
{
    if (!m_pGraph || !m_pVideoSource)
        return {};
    GstElement *source = nullptr;
    GstIterator *it = gst_bin_iterate_sources(GST_BIN(m_pVideoSource));
    GValue item = G_VALUE_INIT;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK)
        source = GST_ELEMENT(g_value_dup_object(&item));
    g_value_unset(&item);
    gst_iterator_free(it);
    if (!source)
        return {};
    auto props = elementProperties(source);
    gst_object_unref(source);
    return props;
}

} // namespace quorvel
