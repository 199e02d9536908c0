#include "DesktopHandler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTextStream>

namespace vondrel {

namespace {

// Every folder that may hold desktop entries, most important first.
QStringList applicationFolders()
{
    QStringList out;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    out << home + QStringLiteral("/applications");
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    for (const QString &d : dirs.split(u':', Qt::SkipEmptyParts))
        out << d + QStringLiteral("/applications");
    return out;
}

// The mimeapps.list files, most important first.
QStringList mimeappsLists()
{
    QStringList out;
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
    out << config + QStringLiteral("/mimeapps.list");
    const QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    for (const QString &d : dirs.split(u':', Qt::SkipEmptyParts))
        out << d + QStringLiteral("/mimeapps.list");
    for (const QString &apps : applicationFolders())
        out << apps + QStringLiteral("/mimeapps.list");
    return out;
}

// The values of `key` in a desktop or list file's group `group` (";"-separated).
QStringList groupValues(const QString &file, const QString &group, const QString &key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&f);
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[')) {
            inGroup = line == u'[' + group + u']';
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).split(u';', Qt::SkipEmptyParts);
    }
    return {};
}

// The installed desktop entry with this id, or empty text.
QString entryPath(const QString &id)
{
    for (const QString &folder : applicationFolders()) {
        // Ids of entries in subfolders use "-" for "/".
        QString relative = id;
        const QString candidate = folder + u'/' + relative;
        if (QFileInfo(candidate).isFile())
            return candidate;
        relative.replace(u'-', u'/');
        if (QFileInfo(folder + u'/' + relative).isFile())
            return folder + u'/' + relative;
    }
    return QString();
}

bool entryIsUsable(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QStringList hidden = groupValues(path, QStringLiteral("Desktop Entry"), QStringLiteral("Hidden"));
    return !(hidden.size() == 1 && hidden.first() == QLatin1String("true"));
}

} // namespace

QStringList desktopTypesOf(const QString &path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (!type.isValid() || type.isDefault())
        return {};
    // The type itself, not its parents: a workbook is a zip archive too, but
    // an archive manager is no program for it.
    return QStringList{type.name()} + type.aliases();
}

QString desktopHandlerFor(const QString &path) { return desktopHandlerForTypes(desktopTypesOf(path)); }

QString desktopHandlerForTypes(const QStringList &types)
{
    // Associations chosen by the user or the system come first.
    for (const QString &list : mimeappsLists()) {
        for (const QString &group : {QStringLiteral("Default Applications"), QStringLiteral("Added Associations")}) {
            for (const QString &t : types)
                for (const QString &id : groupValues(list, group, t))
                    if (entryIsUsable(entryPath(id)))
                        return id;
        }
    }
    // Then any installed application that declares the type.
    for (const QString &folder : applicationFolders()) {
        // Every file, then the name: a name filter would also keep the
        // iterator out of subfolders (applications/kde4/...).
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString entry = it.next();
            if (!entry.endsWith(QLatin1String(".desktop")))
                continue;
            const QStringList declared = groupValues(entry, QStringLiteral("Desktop Entry"), QStringLiteral("MimeType"));
            for (const QString &t : types)
                if (declared.contains(t) && entryIsUsable(entry))
                    return QDir(folder).relativeFilePath(entry).replace(u'/', u'-');
        }
    }
    return QString();
}

QString desktopLauncher()
{
    for (const char *name : {"xdg-open", "gio"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

bool openWithDesktopHandler(const QString &path)
{
    const QString launcher = desktopLauncher();
    if (launcher.isEmpty() || desktopHandlerFor(path).isEmpty())
        return false;
    QStringList args;
    if (QFileInfo(launcher).fileName() == QLatin1String("gio"))
        args << QStringLiteral("open");
    args << QFileInfo(path).absoluteFilePath();
    return QProcess::startDetached(launcher, args);
}

} // namespace vondrel
