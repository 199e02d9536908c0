#include "RecordingFormat.h"

#include "CDataClass.h"
#include "GstPtr.h"

namespace quorvel {

namespace {

bool hasProperty(GstElement *e, const char *name)
{
    return g_object_class_find_property(G_OBJECT_GET_CLASS(e), name) != nullptr;
}

void applyProfile(RecordingFormat &f, const CDataClass &s)
{
    const BroadcastProfile p = BroadcastProfile::fromRecord(s.m_WMVSize, s.m_WMVFPS, s.m_WMVBitRate, false);
    f.width = p.width;
    f.height = p.height;
    f.fps = p.fps;
    f.bitRate = p.bitRate;
}

} // namespace

RecordingFormat RecordingFormat::recommended(const CDataClass &settings)
{
    RecordingFormat f;
    f.container = Container::Wmv;
    f.encoderFactory = QStringLiteral("avenc_wmv1");
    f.muxerFactory = QStringLiteral("asfmux");
    f.encoderLabel = QStringLiteral("Windows Media Video 7");
    applyProfile(f, settings);
    return f;
}

QString RecordingFormat::encoderFactoryFor(const QString &name)
{
    if (name.isEmpty() || !ensureGStreamer())
        return {};
    QString found;
    GList *factories = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_VIDEO_ENCODER, GST_RANK_NONE);
    for (GList *l = factories; l && found.isEmpty(); l = l->next) {
        auto *f = GST_ELEMENT_FACTORY(l->data);
        const char *longName = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME);
        const QString factoryName = QString::fromUtf8(GST_OBJECT_NAME(f));
        if (name == factoryName || (longName && name == QString::fromUtf8(longName)))
            found = factoryName;
    }
    gst_plugin_feature_list_free(factories);
    return found;
}

RecordingFormat RecordingFormat::fromSettings(const CDataClass &settings, QString *problem)
{
    if (problem)
        problem->clear();
    RecordingFormat f = recommended(settings);
    if (settings.m_VideoFormatRecommended || settings.m_VideoFormat != 1)
        return f;
    const QString factory = encoderFactoryFor(settings.m_VideoCompressor);
    if (factory.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("The video compressor \"%1\" cannot be used for recording; the recommended "
                                      "format (WMV) is used instead.")
                           .arg(settings.m_VideoCompressor);
        return f;
    }
    f.container = Container::Avi;
    f.encoderFactory = factory;
    f.muxerFactory = QStringLiteral("avimux");
    f.encoderLabel = settings.m_VideoCompressor;
    return f;
}

GstElement *RecordingFormat::makeEncoder() const
{
    GstElement *e = gst_element_factory_make(encoderFactory.toUtf8().constData(), nullptr);
    if (!e)
        return nullptr;
    // Bit rates: libav encoders take bit/s, the others (x264, x265, theora)
    // kbit/s.
    if (hasProperty(e, "bitrate") && bitRate > 0) {
        GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(e), "bitrate");
        const std::int64_t value = encoderFactory.startsWith(QLatin1String("avenc_")) ? bitRate : bitRate / 1000;
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_INT64);
        g_value_set_int64(&v, value);
        GValue converted = G_VALUE_INIT;
        g_value_init(&converted, spec->value_type);
        if (g_value_transform(&v, &converted) && !g_param_value_validate(spec, &converted))
            g_object_set_property(G_OBJECT(e), "bitrate", &converted);
        g_value_unset(&converted);
        g_value_unset(&v);
    }
    // A key frame every second: a file, and the pre-roll, start on one.
    if (hasProperty(e, "gop-size"))
        g_object_set(e, "gop-size", fps, nullptr);
    if (hasProperty(e, "key-int-max"))
        g_object_set(e, "key-int-max", guint(fps), nullptr);
    if (hasProperty(e, "keyframe-max-dist"))
        g_object_set(e, "keyframe-max-dist", fps, nullptr);
    // No frame held back for reordering: stamps stay in order.
    if (encoderFactory == QLatin1String("x264enc"))
        gst_util_set_object_arg(G_OBJECT(e), "tune", "zerolatency");
    return e;
}

} // namespace quorvel
