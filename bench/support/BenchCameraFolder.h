#pragma once
// What the camera benchmarks share to set up a camera library: a scratch
// folder (in memory where /dev/shm exists, so snapshots do not measure the
// disk) and the library's user folder in it, with its source list and
// settings written through the atomic writer.
#include "AtomicFile.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

namespace vqbench {

// The template of a scratch folder for one benchmark run.
inline QString scratchTemplate()
{
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/quorvel-bench-XXXXXX")
                                                    : QDir::tempPath() + QStringLiteral("/quorvel-bench-XXXXXX");
}

// "Vondrel Files/" in `root` with one source per camera (the source list,
// "SoruceUrl.bin") and, when given, the `[Settings]` lines of
// "qxCamera.ini". Returns the folder, with its trailing slash.
inline QString writeCameraFolder(const QString &root, const QStringList &sources, const QByteArray &settings = {})
{
    const QString folder = root + QStringLiteral("/Vondrel Files/");
    QDir().mkpath(folder);
    QByteArray list;
    for (const QString &source : sources)
        list += source.toUtf8() + "\r\n";
    QString error;
    if (!vq::writeFileAtomically(folder + QStringLiteral("SoruceUrl.bin"), list, &error))
        std::fprintf(stderr, "source list: %s\n", qPrintable(error));
    if (!settings.isEmpty()
        && !vq::writeFileAtomically(folder + QStringLiteral("qxCamera.ini"), "[Settings]\n" + settings, &error))
        std::fprintf(stderr, "settings: %s\n", qPrintable(error));
    return folder;
}

} // namespace vqbench
