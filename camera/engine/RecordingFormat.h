// What a recording is written as, from the page-5 settings of the camera's
// data record.
//  - WMV (also for "使用推荐值", m_VideoFormatRecommended): WMV1 in ASF
//    with the record's size, rate and bit rate (m_WMVSize, m_WMVFPS,
//    m_WMVBitRate), as the broadcast writes it; sound (WMA) when m_WMVAudio.
//  - AVI: the compressor m_VideoCompressor (the recommended one of the
//    installed list when m_VideoCompressorRecommended) at the camera's own
//    size and rate with the compressor's own bit rate; sound when m_Audio,
//    through m_AudioCompressor (MP3 when that one cannot be used).
#pragma once

#include "BroadcastProfile.h"

#include <QString>
#include <QStringList>

#include <gst/gst.h>

namespace quorvel {

class CDataClass;

struct RecordingFormat {
    enum class Container { Wmv, Avi };
    // Key frames of an AVI recording (its rate is the camera's).
    static constexpr int kAviKeyInterval = 30;
    // The AVI rate when the camera's frames carry none (a variable-rate stream).
    static constexpr int kAviFallbackFps = 30;

    Container container = Container::Wmv;
    QString encoderFactory;  // GStreamer element factory
    QString muxerFactory;
    QString encoderLabel;    // as the settings name it, for messages
    // 0 (AVI): as the camera's frames come.
    int width = 640;
    int height = 480;
    int fps = 30;
    std::int64_t bitRate = 0;  // bit/s; 0: the encoder's own
    bool audio = false;        // with the camera's sound input
    QString audioEncoderFactory;

    QString extension() const { return container == Container::Avi ? QStringLiteral(".avi") : QStringLiteral(".wmv"); }
    bool keepsSourceGeometry() const { return width <= 0 || height <= 0 || fps <= 0; }
    bool operator==(const RecordingFormat &o) const = default;

    // WMV1 in ASF with the record's size, rate, bit rate and sound switch.
    static RecordingFormat recommended(const CDataClass &settings);
    // The format the settings ask for; videoCompressors: the installed
    // list the recommended compressor is chosen from. An AVI compressor
    // that is not an encoder installed here, or whose output AVI cannot
    // hold, gives the recommended format and, in *problem, one text naming
    // the compressor.
    static RecordingFormat fromSettings(const CDataClass &settings, const QStringList &videoCompressors,
                                        QString *problem = nullptr);

    // A configured encoder element (floating reference), or null when its
    // factory cannot be made. Sets the bit rate and a key frame every
    // second where the encoder has such properties.
    GstElement *makeEncoder() const;
    // The same for the sound (floating), or null.
    GstElement *makeAudioEncoder() const;
    // The factory of an installed video encoder named by its long name
    // (as the settings list them) or by its factory name; empty when none.
    static QString encoderFactoryFor(const QString &name);
    // The same for sound encoders.
    static QString audioEncoderFactoryFor(const QString &name);
    // Whether `muxer` takes what encoder `factory` gives on its `padTemplate`
    // ("video_%u", "audio_%u") input.
    static bool muxerTakes(const QString &muxer, const char *padTemplate, const QString &factory);
    // What this format's muxer takes on `padTemplate` (a reference), or null.
    GstCaps *muxerInputCaps(const char *padTemplate) const;
};

} // namespace quorvel
