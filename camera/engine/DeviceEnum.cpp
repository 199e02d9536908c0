/*
 * Enumerates GStreamer capture devices and encoder factories, and builds the source elements a
 * camera or recording uses. listDevices briefly runs a device monitor for one device class and
 * gives each device an identification made from its API, path and serial. The listing functions,
 * findVideoSource, findAudioInput and the option environment all go through it, so an
 * identification or index from a listing matches a later lookup while the set of devices and their
 * order stay the same. Encoders come from the registry, highest rank first, and are filtered by a
 * substring of their class metadata. ensureGStreamer initialises the library once per process, and
 * the lookups check it before doing anything else.
 */
#include "DeviceEnum.h"

#include "SoundPlayer.h"

#include "LibReporter.h"
#include "StreamAddress.h"
#include "CDataClass.h"
#include "GstPtr.h"

#include <QHash>

namespace quorvel {

bool ensureGStreamer()
{
    // The result of the first gst_init_check is kept in a function-local static, so initialisation
    // is tried only once. Later calls return the same answer even when it failed, and the language
    // runs the lambda once even if several threads call first at the same time.
    static const bool ok = [] {
        GError *err = nullptr;
        const bool r = gst_init_check(nullptr, nullptr, &err);
        // Only the boolean is used; the error text is dropped.
        if (err)
            g_error_free(err);
        return r;
    }();
    return ok;
}

namespace {

// Gives an empty string when the structure is null, lacks the field, or holds something other than
// a string there, so callers can chain fallbacks with isEmpty().
QString structureString(const GstStructure *s, const char *field)
{
    if (!s || !gst_structure_has_field_typed(s, field, G_TYPE_STRING))
        return {};
    return QString::fromUtf8(gst_structure_get_string(s, field));
}

// Builds "api:where" with ":serial" appended when there is one. where falls through bus path, V4L2
// path, device path and object path, then the display name. For example, api "v4l2" with only
// "device.path" set to "/dev/video0" gives "v4l2:/dev/video0", and a device with no properties
// named "Cam" gives "device:Cam".
QString deviceIdentification(GstDevice *device)
{
    GstStructure *props = gst_device_get_properties(device);
    QString api = structureString(props, "device.api");
    QString where = structureString(props, "device.bus_path");
    if (where.isEmpty())
        where = structureString(props, "api.v4l2.path");
    if (where.isEmpty())
        where = structureString(props, "device.path");
    if (where.isEmpty())
        where = structureString(props, "object.path");
    const QString serial = structureString(props, "device.serial");
    // The strings were already copied into QStrings, so the structure can be freed before they are
    // used.
    if (props)
        gst_structure_free(props);
    GCharPtr display(gst_device_get_display_name(device));
    if (api.isEmpty())
        api = QStringLiteral("device");
    if (where.isEmpty())
        where = QString::fromUtf8(display.get());
    QString id = api + QLatin1Char(':') + where;
    if (!serial.isEmpty())
        id += QLatin1Char(':') + serial;
    return id;
}

// Devices of one class, in the monitor's order, each with a unique id.
struct DeviceEntry {
    GstObjectPtr<GstDevice> device;
    QString id;
    QString name;
};

// The monitor is started and stopped around one get_devices call, which takes a snapshot. A
// monitor that fails to start gives an empty list. Repeated identifications get a counter suffix:
// the first keeps the plain id, the second gets "#1" and the third "#2".
std::vector<DeviceEntry> listDevices(const char *klass)
{
    std::vector<DeviceEntry> out;
    if (!ensureGStreamer())
        return out;
    GstObjectPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), klass, nullptr);
    if (!gst_device_monitor_start(monitor.get()))
        return out;
    GList *devices = gst_device_monitor_get_devices(monitor.get());
    gst_device_monitor_stop(monitor.get());
    QHash<QString, int> seen;
    for (GList *l = devices; l; l = l->next) {
        DeviceEntry e;
        // The entry now owns the list's reference, which is why only the list nodes are freed
        // afterwards with g_list_free.
        e.device.reset(GST_DEVICE(l->data));  // takes the list's reference
        e.id = deviceIdentification(e.device.get());
        const int n = seen[e.id]++;
        if (n > 0)
            e.id += QStringLiteral("#%1").arg(n);
        GCharPtr display(gst_device_get_display_name(e.device.get()));
        e.name = QString::fromUtf8(display.get());
        out.push_back(std::move(e));
    }
    g_list_free(devices);
    return out;
}

// Appends to names, keeping its existing entries, the long name (or the factory name) of each
// encoder whose class metadata contains klassPart, and returns how many it appended. The match is
// a plain substring test, so "Video" matches a class such as "Codec/Encoder/Video".
int listEncoders(const char *klassPart, QStringList &names)
{
    if (!ensureGStreamer()) {
        reportPlain(QStringLiteral("Failed to create system enumerator"));
        return 0;
    }
    GList *factories = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_ENCODER,
                                                             GST_RANK_NONE);
    if (!factories) {
        reportPlain(QStringLiteral("Failed to create class enumerator"));
        return 0;
    }
    // The rank comparison puts higher-ranked factories first, so the preferred encoders lead the
    // list.
    factories = g_list_sort(factories, gst_plugin_feature_rank_compare_func);
    int added = 0;
    for (GList *l = factories; l; l = l->next) {
        auto *f = GST_ELEMENT_FACTORY(l->data);
        const char *klass = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS);
        if (!klass || !g_strrstr(klass, klassPart))
            continue;
        const char *longName = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME);
        names << QString::fromUtf8(longName ? longName : GST_OBJECT_NAME(f));
        ++added;
    }
    gst_plugin_feature_list_free(factories);
    return added;
}

} // namespace

void listVideoInputs(QStringList &ids, QStringList &names)
{
    for (const auto &d : listDevices("Video/Source")) {
        ids << d.id;
        if (!d.name.isEmpty())
            names << d.name;
    }
}

void listAudioInputs(QStringList &names)
{
    for (const auto &d : listDevices("Audio/Source"))
        if (!d.name.isEmpty())
            names << d.name;
}

int listVideoCompressors(QStringList &names)
{
    return listEncoders("Video", names);
}

int listAudioCompressors(QStringList &names)
{
    return listEncoders("Audio", names);
}

int indexOfAudioDevice(const QStringList &audioInputs, const QString &name)
{
    const int i = int(audioInputs.indexOf(name));
    return i < 0 ? 0 : i;
}

int indexOfAudioCompressor(const QStringList &compressors, const QString &name)
{
    const int i = int(compressors.indexOf(name));
    return i < 0 ? 0 : i;
}

int indexOfVideoCompressor(const QStringList &compressors, const QString &name)
{
    return int(compressors.indexOf(name));
}

namespace {

// Compressors preferred for recordings, in order of preference.
const char *const kRecommendedVideoCompressors[] = {
    "Ligos Indeo? XP Video 5.2",       "Indeo? Video 5.2 Compression Filter",
    "Indeo? Video 5.10 Compression Filter", "Intel Indeo? Video 4.5",
    "Intel Indeo(R) Video R3.2",       "XviD MPEG-4 Codec",
    "ffdsshow Video Codec",            "Microsoft Video 1",
};

} // namespace

// Walks the preferred list in its own order, so the earliest preferred name wins wherever it sits
// in installed.
QString recommendedVideoCompressor(const QStringList &installed)
{
    for (const char *name : kRecommendedVideoCompressors) {
        const QString candidate = QString::fromLatin1(name);
        if (installed.contains(candidate))
            return candidate;
    }
    return installed.isEmpty() ? QString() : installed.first();
}

QString recommendedAudioCompressor(const QStringList &installed)
{
    const QString mp3 = QStringLiteral("MPEG Layer-3");
    if (installed.contains(mp3))
        return mp3;
    return installed.isEmpty() ? QString() : installed.first();
}

// Screen and stream kinds ignore sourceId, and their element is null if the factory is not
// available. For devices, the test identification is checked before any enumeration. Otherwise the
// current devices are searched for an exact identification match, and a FoundSource with no
// element and no name comes back when nothing matches.
FoundSource findVideoSource(const QString &sourceId, int sourceKind)
{
    FoundSource found;
    if (!ensureGStreamer())
        return found;
    if (sourceKind == CDataClass::SourceScreen) {
        found.deviceName = QStringLiteral("Screen");
        found.element = gst_element_factory_make("ximagesrc", nullptr);
        return found;
    }
    if (sourceKind == CDataClass::SourceStream) {
        found.deviceName = maskedAddress(sourceId);  // shown and logged: no password
        found.element = gst_element_factory_make("uridecodebin", nullptr);
        return found;
    }
    if (sourceId == kTestSourceId) {
        found.deviceName = QStringLiteral("Test picture");
        found.isTestSource = true;
        found.element = gst_element_factory_make("videotestsrc", nullptr);
        if (found.element)
            g_object_set(found.element, "is-live", TRUE, "pattern", 18 /* moving ball */, nullptr);
        return found;
    }
    for (auto &d : listDevices("Video/Source")) {
        if (d.id != sourceId)
            continue;
        found.deviceName = d.name;
        // A device with this display name yields its name but no element, so callers see no usable
        // source for it.
        if (d.name == QLatin1String("DeskShare IP Camera Source"))
            return found;
        found.element = gst_device_create_element(d.device.get(), nullptr);
        return found;
    }
    return found;
}

bool videoSourcePresent(const QString &sourceId, int sourceKind)
{
    FoundSource found = findVideoSource(sourceId, sourceKind);
    if (!found.element)
        return false;
    // ref_sink turns the floating reference into an ordinary one, which the unref then drops,
    // destroying the element.
    gst_object_unref(gst_object_ref_sink(found.element));
    return true;
}

// Each list is computed when the options call the lambda, so the video devices and compressors are
// enumerated again at each call.
OptionEnvironment engineOptionEnvironment()
{
    OptionEnvironment env;
    env.videoDevices = [] {
        QList<CaptureDevice> out;
        for (const auto &d : listDevices("Video/Source"))
            out.append(CaptureDevice{d.id, d.name});
        return out;
    };
    env.videoCompressors = [] { QStringList l; listVideoCompressors(l); return l; };
    // Listed once per process: with no sound server, every listing through
    // GStreamer's PulseAudio provider leaves a memfd and a pipe behind, and
    // the library is started again at every opening of a camera window.
    env.audioInputs = [] {
        // The static is filled on the first call only, so audio devices plugged in later are not
        // listed in this process.
        static const QStringList inputs = [] { QStringList l; listAudioInputs(l); return l; }();
        return inputs;
    };
    env.audioCompressors = [] { QStringList l; listAudioCompressors(l); return l; };
    env.soundOutput = &SoundPlayer::create;
    return env;
}

// n counts devices in the order listDevices returns them. A negative or out-of-range n gives null
// without a report; only a failure to create the element is reported.
GstElement *findAudioInput(int n)
{
    if (n < 0)
        return nullptr;
    auto devices = listDevices("Audio/Source");
    if (std::size_t(n) >= devices.size())
        return nullptr;
    GstElement *e = gst_device_create_element(devices[std::size_t(n)].device.get(), nullptr);
    if (!e)
        reportPlain(QStringLiteral("Failed to bind to object"));
    return e;
}

// Gives each readable property, in the order the class lists them, with its value serialised by
// GStreamer. A value type that cannot be serialised gives an empty value string.
QList<QPair<QString, QString>> elementProperties(GstElement *element)
{
    QList<QPair<QString, QString>> out;
    if (!element)
        return out;
    guint n = 0;
    GParamSpec **specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &n);
    for (guint i = 0; i < n; ++i) {
        GParamSpec *p = specs[i];
        // Properties that are not readable are skipped, because reading them with
        // g_object_get_property is not allowed.
        if (!(p->flags & G_PARAM_READABLE))
            continue;
        GValue v = G_VALUE_INIT;
        g_value_init(&v, p->value_type);
        g_object_get_property(G_OBJECT(element), p->name, &v);
        gchar *text = gst_value_serialize(&v);
        out.append({QString::fromUtf8(p->name), text ? QString::fromUtf8(text) : QString()});
        g_free(text);
        g_value_unset(&v);
    }
    // Only the array is freed; the param specs belong to the class.
    g_free(specs);
    return out;
}

} // namespace quorvel
