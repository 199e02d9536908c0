#pragma once
// Whether GStreamer's own player decodes a whole file: the test of a
// recording that users will play. Started through posix_spawn
// (ChildProcess.h), so that it runs in the ThreadSanitizer build too.
#include "ChildProcess.h"

#include <QString>
#include <QStringList>

inline bool gstreamerPlays(const QString &file)
{
    const testsupport::ProgramResult r = testsupport::runProgram(
        QStringLiteral("gst-launch-1.0"),
        {QStringLiteral("-q"), QStringLiteral("filesrc"), QStringLiteral("location=") + file, QStringLiteral("!"),
         QStringLiteral("decodebin"), QStringLiteral("!"), QStringLiteral("fakesink")},
        60000);
    return r.exitCode == 0;
}
