/*
 * Turns the camera record's recording settings into a container, encoder and muxer choice, and
 * builds configured encoder elements from that choice. The recommended() format is the starting
 * point of fromSettings(), which keeps it unless the record asks for AVI. An AVI choice must pass
 * two checks against the GStreamer registry: the compressor's name must map to an installed video
 * encoder factory through factoryFor(), and muxerTakes() must find that encoder's output
 * compatible with the AVI muxer's input. makeEncoder() and makeAudioEncoder() then make and
 * configure the element for whichever format won.
 */
#include "RecordingFormat.h"

#include "CDataClass.h"
#include "DeviceEnum.h"
#include "GstPtr.h"

namespace quorvel {

namespace {

// Looks the name up on the element's class, so properties are set only on encoders that declare
// them.
bool hasProperty(GstElement *e, const char *name)
{
    return g_object_class_find_property(G_OBJECT_GET_CLASS(e), name) != nullptr;
}

// Size, rate and bit rate come from the record's m_WMVSize, m_WMVFPS and m_WMVBitRate, as
// BroadcastProfile::fromRecord maps them.
void applyProfile(RecordingFormat &f, const CDataClass &s)
{
    const BroadcastProfile p = BroadcastProfile::fromRecord(s.m_WMVSize, s.m_WMVFPS, s.m_WMVBitRate, false);
    f.width = p.width;
    f.height = p.height;
    f.fps = p.fps;
    f.bitRate = p.bitRate;
}

// An installed encoder of `type` named by its long name or factory name.
QString factoryFor(const QString &name, GstElementFactoryListType type)
{
    // An empty name, or GStreamer that cannot start, gives an empty string, which callers read as
    // "no such encoder".
    if (name.isEmpty() || !ensureGStreamer())
        return {};
    QString found;
    // Every factory of the type is listed, whatever its rank; the list is owned here and freed
    // below.
    GList *factories = gst_element_factory_list_get_elements(type, GST_RANK_NONE);
    // The loop ends at the first match.
    for (GList *l = factories; l && found.isEmpty(); l = l->next) {
        auto *f = GST_ELEMENT_FACTORY(l->data);
        const char *longName = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME);
        const QString factoryName = QString::fromUtf8(GST_OBJECT_NAME(f));
        // Either form of the name yields the factory name, so a long name from the settings list
        // becomes something gst_element_factory_make accepts.
        if (name == factoryName || (longName && name == QString::fromUtf8(longName)))
            found = factoryName;
    }
    gst_plugin_feature_list_free(factories);
    return found;
}

// The caps of a factory's pad template of `direction` named `name` (null: the first).
GstCaps *templateCaps(GstElementFactory *factory, GstPadDirection direction, const char *name)
{
    // Templates are walked in declared order; with a null name the first one of the direction is
    // taken.
    for (const GList *l = gst_element_factory_get_static_pad_templates(factory); l; l = l->next) {
        auto *t = static_cast<GstStaticPadTemplate *>(l->data);
        if (t->direction == direction && (!name || g_strcmp0(t->name_template, name) == 0))
            return gst_static_pad_template_get_caps(t);
    }
    return nullptr;
}

} // namespace

RecordingFormat RecordingFormat::recommended(const CDataClass &settings)
{
    RecordingFormat f;
    // WMV1 video in an ASF container, with WMA sound when m_WMVAudio is set.
    f.container = Container::Wmv;
    f.encoderFactory = QStringLiteral("avenc_wmv1");
    f.muxerFactory = QStringLiteral("asfmux");
    f.encoderLabel = QStringLiteral("Windows Media Video 7");
    applyProfile(f, settings);
    f.audio = settings.m_WMVAudio;
    f.audioEncoderFactory = QStringLiteral("avenc_wmav2");
    return f;
}

QString RecordingFormat::encoderFactoryFor(const QString &name)
{
    return factoryFor(name, GST_ELEMENT_FACTORY_TYPE_VIDEO_ENCODER);
}

QString RecordingFormat::audioEncoderFactoryFor(const QString &name)
{
    return factoryFor(name, GST_ELEMENT_FACTORY_TYPE_AUDIO_ENCODER);
}

bool RecordingFormat::muxerTakes(const QString &muxer, const char *padTemplate, const QString &factory)
{
    if (!ensureGStreamer())
        return false;
    // Both factory references are released when the wrappers go out of scope.
    GstObjectPtr<GstElementFactory> mux(gst_element_factory_find(muxer.toUtf8().constData()));
    GstObjectPtr<GstElementFactory> enc(gst_element_factory_find(factory.toUtf8().constData()));
    if (!mux || !enc)
        return false;
    // Template caps are compared, not negotiated caps: an intersection means the encoder's output
    // can in principle feed that muxer input.
    GstMiniPtr<GstCaps> in(templateCaps(mux.get(), GST_PAD_SINK, padTemplate));
    GstMiniPtr<GstCaps> out(templateCaps(enc.get(), GST_PAD_SRC, nullptr));
    return in && out && gst_caps_can_intersect(in.get(), out.get());
}

GstCaps *RecordingFormat::muxerInputCaps(const char *padTemplate) const
{
    GstObjectPtr<GstElementFactory> mux(gst_element_factory_find(muxerFactory.toUtf8().constData()));
    // Null when the muxer factory is not found or has no sink template of that name.
    return mux ? templateCaps(mux.get(), GST_PAD_SINK, padTemplate) : nullptr;
}

RecordingFormat RecordingFormat::fromSettings(const CDataClass &settings, const QStringList &videoCompressors,
                                              QString *problem)
{
    // Cleared first, so an empty text after the call means no fallback took place.
    if (problem)
        problem->clear();
    RecordingFormat f = recommended(settings);
    // Any m_VideoFormat other than 1, or the recommended switch, keeps WMV without looking at any
    // compressor.
    if (settings.m_VideoFormatRecommended || settings.m_VideoFormat != 1)
        return f;
    const QString name = settings.m_VideoCompressorRecommended ? recommendedVideoCompressor(videoCompressors)
                                                               : settings.m_VideoCompressor;
    const QString factory = encoderFactoryFor(name);
    const QString muxer = QStringLiteral("avimux");
    if (factory.isEmpty() || !muxerTakes(muxer, "video_%u", factory)) {
        if (problem)
            *problem = name.isEmpty() ? QStringLiteral("No video compressor is installed for AVI recording; the "
                                                       "recommended format (WMV) is used instead.")
                                      : QStringLiteral("The video compressor \"%1\" cannot be used for recording; "
                                                       "the recommended format (WMV) is used instead.")
                                            .arg(name);
        return f;
    }
    // Built from scratch, so the zeros below replace the 640x480 at 30 defaults and
    // keepsSourceGeometry() becomes true.
    RecordingFormat avi;
    avi.container = Container::Avi;
    avi.encoderFactory = factory;
    avi.muxerFactory = muxer;
    avi.encoderLabel = name;
    avi.width = avi.height = avi.fps = 0;  // the camera's
    avi.bitRate = 0;                       // the compressor's
    avi.audio = settings.m_Audio;
    if (avi.audio) {
        // The stored sound compressor where AVI takes it, else MP3 (the
        // recommended kind).
        const QString named = audioEncoderFactoryFor(settings.m_AudioCompressor);
        // The stored compressor is used only if it is installed and fits the muxer's audio pad;
        // lamemp3enc is not checked here.
        avi.audioEncoderFactory = !named.isEmpty() && muxerTakes(muxer, "audio_%u", named) ? named
                                                                                           : QStringLiteral("lamemp3enc");
    }
    return avi;
}

GstElement *RecordingFormat::makeEncoder() const
{
    GstElement *e = gst_element_factory_make(encoderFactory.toUtf8().constData(), nullptr);
    if (!e)
        return nullptr;
    // Bit rates: libav encoders take bit/s, the others (x264, x265, theora)
    // kbit/s.
    if (hasProperty(e, "bitrate") && bitRate > 0) {
        // Encoders declare "bitrate" with different value types, so the value is built as int64
        // and transformed to the declared type.
        GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(e), "bitrate");
        // For example, 1000000 bit/s is passed as 1000000 to an avenc_ encoder and as 1000 to any
        // other.
        const std::int64_t value = encoderFactory.startsWith(QLatin1String("avenc_")) ? bitRate : bitRate / 1000;
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_INT64);
        g_value_set_int64(&v, value);
        GValue converted = G_VALUE_INIT;
        g_value_init(&converted, spec->value_type);
        // g_param_value_validate returns true when it had to change the value, so an out-of-range
        // bit rate is left unset rather than clamped.
        if (g_value_transform(&v, &converted) && !g_param_value_validate(spec, &converted))
            g_object_set_property(G_OBJECT(e), "bitrate", &converted);
        g_value_unset(&converted);
        g_value_unset(&v);
    }
    // A key frame every second: a file, and the pre-roll, start on one.
    const int keyInterval = fps > 0 ? fps : kAviKeyInterval;
    if (hasProperty(e, "gop-size"))
        g_object_set(e, "gop-size", keyInterval, nullptr);
    if (hasProperty(e, "key-int-max"))
        g_object_set(e, "key-int-max", guint(keyInterval), nullptr);
    if (hasProperty(e, "keyframe-max-dist"))
        g_object_set(e, "keyframe-max-dist", keyInterval, nullptr);
    // No frame held back for reordering: stamps stay in order.
    if (encoderFactory == QLatin1String("x264enc"))
        gst_util_set_object_arg(G_OBJECT(e), "tune", "zerolatency");
    return e;
}

GstElement *RecordingFormat::makeAudioEncoder() const
{
    // Without a sound factory there is no audio encoder; fromSettings only sets one when audio is
    // on.
    if (audioEncoderFactory.isEmpty())
        return nullptr;
    GstElement *e = gst_element_factory_make(audioEncoderFactory.toUtf8().constData(), nullptr);
    // Only the WMA encoder gets a fixed bit rate; any other encoder keeps its own default.
    if (e && audioEncoderFactory == QLatin1String("avenc_wmav2"))
        g_object_set(e, "bitrate", gint(BroadcastProfile::kAudioBitRate), nullptr);
    return e;
}

} // namespace quorvel
