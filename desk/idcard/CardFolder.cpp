/*
 * Keeps the card reader's working files in a "card" folder under the data folder. enterCardFolder
 * creates that folder and makes it the process's current directory. The other functions find the
 * card files through the current directory, so they depend on enterCardFolder having run first.
 */
#include "CardFolder.h"

#include "FolderPath.h"

#include <QDir>
#include <QFileInfo>

namespace vondrel {

QString cardFolder(const QString &dataFolder)
{
    return vq::joinPath(dataFolder, QStringLiteral("card/"));
}

bool enterCardFolder(const QString &dataFolder, QString *error)
{
    const QString folder = cardFolder(dataFolder);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("不能建立读卡文件夹：") + QDir::toNativeSeparators(folder);
        return false;
    }
    if (!QDir::setCurrent(folder)) {
        if (error)
            *error = QStringLiteral("不能进入读卡文件夹：") + QDir::toNativeSeparators(folder);
        return false;
    }
    return true;
}

QString cardFilesFolder()
{
    return vq::withTrailingSlash(QDir::currentPath());
}

QString cardPhotoPath()
{
    const QString path = cardFilesFolder() + QStringLiteral("zp.bmp");
    // Returns empty text when no photo has been written.
    return QFileInfo::exists(path) ? path : QString();
}

} // namespace vondrel
