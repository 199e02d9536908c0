/*
 * Builds an ordered list of candidate places and tries them one by one with a single QLibrary. It
 * keeps the first failure's text and records every entry name that fails to resolve.
 */
#include "RuntimeLibrary.h"

#include "InstallDirs.h"

#include <QFileInfo>

namespace vq {

QStringList RuntimeLibrary::usualPlaces(const QString &fileName, const QString &searchName,
                                        const QStringList &folders)
{
    QStringList places;
    for (const QString &folder : folders) {
        const QString path = folder + u'/' + fileName;
        if (!places.contains(path) && QFileInfo::exists(path))
            places << path;
    }
    // The bare search name is always added, so the system's search is tried even when no folder
    // had the file.
    places << searchName;
    const QString standin = installedStandinFolder(runningProgramFolder()) + u'/' + fileName;
    if (!places.contains(standin) && QFileInfo::exists(standin))
        places << standin;
    return places;
}

bool RuntimeLibrary::load(const QStringList &places)
{
    for (const QString &place : places) {
        m_fileName = place;
        m_lib.setFileName(place);
        // Stops at the first place that loads. m_fileName then holds that place, or the last place
        // tried.
        if (m_lib.load())
            break;
        // Only the first failure text is kept, and it is cleared once a place loads.
        if (m_loadError.isEmpty())
            m_loadError = m_lib.errorString();
    }
    if (!m_lib.isLoaded())
        return false;
    m_loadError.clear();
    return true;
}

QFunctionPointer RuntimeLibrary::resolve(const char *name)
{
    QFunctionPointer f = m_lib.isLoaded() ? m_lib.resolve(name) : nullptr;
    // A lookup made while nothing is loaded also counts as a missing entry point.
    if (!f)
        m_missing << QString::fromLatin1(name);
    return f;
}

void RuntimeLibrary::unload()
{
    if (m_lib.isLoaded())
        m_lib.unload();
}

} // namespace vq
