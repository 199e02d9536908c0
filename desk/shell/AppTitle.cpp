#include "AppTitle.h"

#include <QCoreApplication>

namespace vondrel {

namespace {
QString g_title;
}

QString applicationTitle()
{
    // Kept apart from Qt's application display name (which start-up sets to
    // the same product name): the window system appends that one to every
    // window caption, this one is the caption of the boxes.
    return g_title.isEmpty() ? QCoreApplication::applicationName() : g_title;
}

void setApplicationTitle(const QString &title)
{
    g_title = title;
}

} // namespace vondrel
