// What a recording is written as, from the page-5 settings of the camera's
// data record: the container (WMV in ASF, or AVI), the encoder, frame size,
// rate and bit rate. "使用推荐值" (m_VideoFormatRecommended) gives the
// recommended format: WMV1 in ASF, as the broadcast writes it.
#pragma once

#include "BroadcastProfile.h"

#include <QString>

#include <gst/gst.h>

namespace quorvel {

class CDataClass;

struct RecordingFormat {
    enum class Container { Wmv, Avi };
    Container container = Container::Wmv;
    QString encoderFactory;  // GStreamer element factory
    QString muxerFactory;
    QString encoderLabel;    // as the settings name it, for messages
    int width = 640;
    int height = 480;
    int fps = 30;
    std::int64_t bitRate = 0;  // bit/s

    QString extension() const { return container == Container::Avi ? QStringLiteral(".avi") : QStringLiteral(".wmv"); }
    bool operator==(const RecordingFormat &o) const = default;

    // WMV1 in ASF with the record's size, rate and bit rate.
    static RecordingFormat recommended(const CDataClass &settings);
    // The format the settings ask for. An AVI compressor that is not an
    // encoder installed here gives the recommended format and, in
    // *problem, one text naming the compressor.
    static RecordingFormat fromSettings(const CDataClass &settings, QString *problem = nullptr);

    // A configured encoder element (floating reference), or null when its
    // factory cannot be made. Sets the bit rate and a key frame every
    // second where the encoder has such properties.
    GstElement *makeEncoder() const;
    // The factory of an installed video encoder named by its long name
    // (as the settings list them) or by its factory name; empty when none.
    static QString encoderFactoryFor(const QString &name);
};

} // namespace quorvel
