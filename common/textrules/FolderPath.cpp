/*
 * Joins a folder and a name with exactly one slash; an empty folder leaves the name bare.
 */
#include "FolderPath.h"

namespace vq {

QString withTrailingSlash(const QString &folder)
{
    if (folder.isEmpty() || folder.endsWith(u'/'))
        return folder;
    return folder + u'/';
}

QString joinPath(const QString &folder, const QString &name) { return withTrailingSlash(folder) + name; }

} // namespace vq
