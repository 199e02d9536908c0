/*
 * Writes or removes the XDG autostart desktop entry that starts the station program at login. The
 * entry text is built in memory with the program path quoted for the Exec line and is written
 * atomically.
 */
#include "Autostart.h"

#include "AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace station {

QString autostartFolder()
{
    // An unset or empty XDG_CONFIG_HOME falls back to ~/.config.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

bool applyAutostart(bool on, const QString &folder, const QString &program, QString *error)
{
    const QString path = folder + QStringLiteral("/quorvel-monitor.desktop");
    // An entry that is already absent counts as removed.
    if (!on) {
        if (!QFile::exists(path) || QFile::remove(path))
            return true;
        if (error)
            *error = QStringLiteral("无法删除自启动项: %1").arg(path);
        return false;
    }
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("无法创建文件夹: %1").arg(folder);
        return false;
    }
    // Exec quoting of the desktop entry format: the path in double quotes
    // with its backslash, quote, dollar and backtick escaped.
    QString quoted = program;
    for (const QChar c : {u'\\', u'"', u'$', u'`'})
        quoted.replace(c, QStringLiteral("\\") + c);
    const QByteArray entry = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=视频监控\n"
                                            "Exec=\"%1\"\n"
                                            "Icon=quorvel-monitor\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(quoted)
                                 .toUtf8();
    return vq::writeFileAtomically(path, entry, error);
}

} // namespace station
