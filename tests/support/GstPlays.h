#pragma once
// Whether GStreamer's own player decodes a whole file: the test of a
// recording that users will play.
#include <QProcess>
#include <QString>
#include <QStringList>

inline bool gstreamerPlays(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("gst-launch-1.0"),
            {QStringLiteral("-q"), QStringLiteral("filesrc"), QStringLiteral("location=") + file, QStringLiteral("!"),
             QStringLiteral("decodebin"), QStringLiteral("!"), QStringLiteral("fakesink")});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
