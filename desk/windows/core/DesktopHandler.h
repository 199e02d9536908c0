#pragma once
// Whether the desktop has a program for a file, the way freedesktop.org
// desktops decide it: the file's MIME type is named by an
// installed application's desktop entry (MimeType=) or by a mimeapps.list
// association, and a launcher (xdg-open, or gio) is there to start it. A file
// is opened only then: a desk without any spreadsheet program shows no
// launcher error after an export.
#include <QString>
#include <QStringList>

namespace vondrel {

// The desktop entry (for example "libreoffice-calc.desktop") that would open
// `path`, or empty text when none is installed.
QString desktopHandlerFor(const QString &path);

// The MIME type names of `path` (by its name: the type and its aliases).
QStringList desktopTypesOf(const QString &path);
// The desktop entry that would open a file of one of these types.
QString desktopHandlerForTypes(const QStringList &types);

// The program that hands a file to its desktop handler ("xdg-open", or
// "gio" with "open"), or empty text when there is none.
QString desktopLauncher();

// Opens `path` with its desktop handler when there is one and a launcher;
// false (nothing started) otherwise.
bool openWithDesktopHandler(const QString &path);

} // namespace vondrel
