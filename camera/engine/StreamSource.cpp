#include "StreamSource.h"

#include "StreamAddress.h"

#include <string>

namespace quorvel {

namespace {

struct SourceSetup {
    std::string user;
    std::string password;
    RtspTransport transport;
};

bool hasProperty(GstElement *element, const char *name)
{
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

// uridecodebin's "source-setup": runs once the source element exists.
void setUpSource(GstElement *, GstElement *source, gpointer data)
{
    const auto *credentials = static_cast<const SourceSetup *>(data);
    if (hasProperty(source, "protocols") && hasProperty(source, "latency")) {  // rtspsrc
        const guint protocols = credentials->transport == RtspTransport::Udp ? 1 /* GST_RTSP_LOWER_TRANS_UDP */
                                                                              : 4 /* GST_RTSP_LOWER_TRANS_TCP */;
        g_object_set(source, "protocols", protocols, "latency", kRtspLatencyMs, nullptr);
        if (hasProperty(source, "tcp-timeout"))  // microseconds
            g_object_set(source, "tcp-timeout", guint64(kRtspRequestTimeoutMs) * 1000, nullptr);
    }
    if (!credentials->user.empty() && hasProperty(source, "user-id"))
        g_object_set(source, "user-id", credentials->user.c_str(), nullptr);
    if (!credentials->password.empty() && hasProperty(source, "user-pw"))
        g_object_set(source, "user-pw", credentials->password.c_str(), nullptr);
}

// An MJPEG camera sends one picture stream: its demuxer says so at the
// first picture, so the decoder shows it at once instead of queueing
// seconds of pictures while it waits for further streams.
void setUpDemuxer(GstBin *, GstBin *, GstElement *element, gpointer)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    if (factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "multipartdemux") == 0)
        g_object_set(element, "single-stream", TRUE, nullptr);
}

} // namespace

void setUpStreamSource(GstElement *uridecodebin, const QString &address, RtspTransport transport)
{
    g_object_set(uridecodebin, "uri", addressWithoutCredentials(address).toUtf8().constData(), nullptr);
    auto *credentials =
        new SourceSetup{addressUser(address).toStdString(), addressPassword(address).toStdString(), transport};
    g_signal_connect_data(uridecodebin, "source-setup", G_CALLBACK(setUpSource), credentials,
                          +[](gpointer data, GClosure *) { delete static_cast<SourceSetup *>(data); },
                          GConnectFlags(0));
    g_signal_connect(uridecodebin, "deep-element-added", G_CALLBACK(setUpDemuxer), nullptr);
}

} // namespace quorvel
