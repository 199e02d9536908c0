#include "StreamSource.h"

#include "StreamAddress.h"

#include <QStringList>

#include <string>
#include <utility>

namespace quorvel {

namespace {

struct SourceSetup {
    std::string user;
    std::string password;
    StreamSourceChoice choice;
};

bool hasProperty(GstElement *element, const char *name)
{
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

// What a certificate that failed the check lacks, from GLib's
// GTlsCertificateFlags.
QString certificateProblems(guint errors)
{
    static const std::pair<guint, const char *> kProblems[] = {
        {1, "no known authority signed it (self-signed?)"}, {2, "it names another host"},
        {4, "it is not valid yet"}, {8, "it has expired"}, {16, "it was revoked"},
        {32, "its algorithm is insecure"}, {64, "it could not be checked"},
    };
    QStringList problems;
    for (const auto &[flag, text] : kProblems)
        if (errors & flag)
            problems << QString::fromLatin1(text);
    return problems.isEmpty() ? QStringLiteral("it failed the check") : problems.join(QStringLiteral(", "));
}

// rtspsrc's "accept-certificate", on its connection thread: only for a
// certificate that failed the check. The site may take any; otherwise the
// connection fails, and an error naming the reason goes ahead of rtspsrc's
// own ("Could not open resource"), so the log says why.
gboolean acceptCertificate(GstElement *source, gpointer /*connection*/, gpointer /*certificate*/, guint errors,
                           gpointer data)
{
    const auto *setup = static_cast<const SourceSetup *>(data);
    if (setup->choice.anyCertificate)
        return TRUE;
    const QString text = QStringLiteral("the camera's certificate is not trusted: %1; "
                                        "RtspsCertificate=any in [Settings] of qxCamera.ini takes it")
                             .arg(certificateProblems(errors));
    GError *error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ_WRITE,
                                        text.toUtf8().constData());
    gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), error, nullptr));
    g_error_free(error);
    return FALSE;
}

// uridecodebin's "source-setup": runs once the source element exists.
void setUpSource(GstElement *, GstElement *source, gpointer data)
{
    const auto *credentials = static_cast<const SourceSetup *>(data);
    if (hasProperty(source, "protocols") && hasProperty(source, "latency")) {  // rtspsrc
        const guint protocols = credentials->choice.transport == RtspTransport::Udp
            ? 1 /* GST_RTSP_LOWER_TRANS_UDP */
            : 4 /* GST_RTSP_LOWER_TRANS_TCP */;
        g_object_set(source, "protocols", protocols, "latency", kRtspLatencyMs, nullptr);
        if (hasProperty(source, "tcp-timeout"))  // microseconds
            g_object_set(source, "tcp-timeout", guint64(kRtspRequestTimeoutMs) * 1000, nullptr);
        if (g_signal_lookup("accept-certificate", G_OBJECT_TYPE(source)) != 0)
            g_signal_connect(source, "accept-certificate", G_CALLBACK(acceptCertificate),
                             const_cast<SourceSetup *>(credentials));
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

void setUpStreamSource(GstElement *uridecodebin, const QString &address, StreamSourceChoice choice)
{
    g_object_set(uridecodebin, "uri", addressWithoutCredentials(address).toUtf8().constData(), nullptr);
    auto *credentials =
        new SourceSetup{addressUser(address).toStdString(), addressPassword(address).toStdString(), choice};
    g_signal_connect_data(uridecodebin, "source-setup", G_CALLBACK(setUpSource), credentials,
                          +[](gpointer data, GClosure *) { delete static_cast<SourceSetup *>(data); },
                          GConnectFlags(0));
    g_signal_connect(uridecodebin, "deep-element-added", G_CALLBACK(setUpDemuxer), nullptr);
}

} // namespace quorvel
