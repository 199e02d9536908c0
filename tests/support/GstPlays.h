#pragma once
// Whether GStreamer's own player plays a whole file, every stream of it
// (picture and sound) decoded: the test of a recording that users will
// play. (A bare "decodebin ! fakesink" links one stream only and can stall
// on a file with two.) Started through posix_spawn (ChildProcess.h), so
// that it runs in the ThreadSanitizer build too.
#include "ChildProcess.h"

#include <QString>
#include <QStringList>
#include <QUrl>

inline bool gstreamerPlays(const QString &file)
{
    const testsupport::ProgramResult r = testsupport::runProgram(
        QStringLiteral("gst-launch-1.0"),
        {QStringLiteral("-q"), QStringLiteral("playbin"),
         QStringLiteral("uri=") + QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded),
         QStringLiteral("video-sink=fakesink"), QStringLiteral("audio-sink=fakesink")},
        60000);
    return r.exitCode == 0;
}
