/*
 * Keeps free space on the recording folder's file system at or above a floor by deleting the
 * oldest capture files. keepFloor reads the free space through the injected FreeSpaceSource and
 * computes the floor from FloorRule. Only when space is short does it call findCaptureFiles to
 * list eligible files and planRemovals to pick the oldest ones. It then deletes them one by one,
 * re-reading the real free space after each deletion and stopping once the floor holds. A shortage
 * that removal cannot cure is reported through reportPlayCap once, and m_shortageReported rearms
 * only after the floor holds again.
 */
#include "DiskFloor.h"

#include "CDataClass.h"
#include "LibReporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>

namespace quorvel {

Q_LOGGING_CATEGORY(lcDiskFloor, "quorvel.diskfloor")

namespace {

// Returns the st_dev of the file system holding path (stat follows links), so files can be matched
// to the disk of the recording folder; none when stat fails.
std::optional<dev_t> deviceOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st.st_dev;
}

// The camera number and date of a folder "yyyyMMdd<suffix>" inside a camera
// folder "NN", when the pair is exactly what the data record builds.
bool isDatedFolder(const QString &root, const QString &cameraName, const QString &name, QDate &date)
{
    // Static so each pattern compiles once; the camera folder needs at least two digits, and the
    // dated folder needs exactly eight digits followed by one of the three suffixes.
    static const QRegularExpression camera(QStringLiteral("^[0-9]{2,}$"));
    static const QRegularExpression dated(QStringLiteral("^([0-9]{8})(Record|AlarmCapture|TimingCapture)$"));
    if (!camera.match(cameraName).hasMatch())
        return false;
    const auto m = dated.match(name);
    if (!m.hasMatch())
        return false;
    date = QDate::fromString(m.captured(1), QStringLiteral("yyyyMMdd"));
    bool ok = false;
    const int number = cameraName.toInt(&ok);
    if (!date.isValid() || !ok)
        return false;
    // The folder must be the one the data record makes for this camera and
    // date (so "7" or "007" are not ours, "00" and "100" are).
    const QString made = CDataClass::datedFolder(root, number, date, m.captured(2));
    // Both sides go through cleanPath, so a doubled or trailing slash in root does not make an
    // otherwise equal path differ.
    return QDir::cleanPath(made) == QDir::cleanPath(root + u'/' + cameraName + u'/' + name);
}

} // namespace

std::optional<FreeSpace> SystemFreeSpace::query(const QString &path) const
{
    struct statvfs vfs;
    if (::statvfs(QFile::encodeName(path).constData(), &vfs) != 0)
        return std::nullopt;
    FreeSpace space;
    // f_blocks and f_bavail count fragments of f_frsize bytes; f_bavail is the space open to
    // unprivileged writers, not the larger f_bfree.
    space.totalBytes = qint64(vfs.f_blocks) * qint64(vfs.f_frsize);
    space.availableBytes = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    return space;
}

qint64 FloorRule::floorFor(qint64 totalBytes) const
{
    // Divides before multiplying, so the result is truncated to whole hundredths: a
    // 500,000,000,000-byte disk gives 5,000,000,000 * 5 = 25,000,000,000 bytes, while a
    // 16,000,000,000-byte disk gives 800,000,000, below a minimum of 1,073,741,824, so the minimum
    // wins.
    return std::max(minimumBytes, totalBytes / 100 * percent);
}

std::vector<CaptureFile> findCaptureFiles(const QStringList &roots, const QString &onDiskOf, const QSet<QString> &inUse)
{
    std::optional<dev_t> disk;
    // With a recording folder given, its device is fixed first; if that folder cannot be stat'd,
    // no file can be shown to share its disk, so nothing is listed.
    if (!onDiskOf.isEmpty()) {
        disk = deviceOf(onDiskOf);
        if (!disk)
            return {};
    }
    // inUse entries are made absolute so a relative in-use path still matches the absolute path of
    // the listed file.
    QSet<QString> inUseClean;
    for (const QString &p : inUse)
        inUseClean.insert(QFileInfo(p).absoluteFilePath());
    std::vector<CaptureFile> out;
    QSet<QString> seenFolders;
    for (const QString &root : roots) {
        if (root.trimmed().isEmpty())
            continue;
        const QDir rootDir(root);
        // Walks exactly two folder levels, root/camera/dated folder, skipping symlinked folders;
        // only the plain files of a dated folder are read, never its subfolders.
        for (const QFileInfo &cam : rootDir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            for (const QFileInfo &folder :
                 QDir(cam.filePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
                QDate date;
                if (!isDatedFolder(root, cam.fileName(), folder.fileName(), date))
                    continue;
                // Two roots naming the same folder list it once.
                const QString canonical = folder.canonicalFilePath();
                if (seenFolders.contains(canonical))
                    continue;
                seenFolders.insert(canonical);
                for (const QFileInfo &f :
                     QDir(folder.filePath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
                    if (inUseClean.contains(f.absoluteFilePath()))
                        continue;
                    struct stat st;
                    // lstat does not follow links, so only regular files pass, and its st_dev and
                    // st_blocks describe the file itself.
                    if (::lstat(QFile::encodeName(f.filePath()).constData(), &st) != 0 || !S_ISREG(st.st_mode))
                        continue;
                    if (disk && st.st_dev != *disk)
                        continue;
                    // st_blocks counts 512-byte units, so bytes is the space actually allocated: a
                    // 1,000-byte file held in one 4096-byte block shows 8 blocks, 4096 bytes.
                    out.push_back({f.filePath(), date, f.lastModified(), qint64(st.st_blocks) * 512});
                }
            }
        }
    }
    return out;
}

RemovalPlan planRemovals(std::vector<CaptureFile> files, const FreeSpace &space, qint64 floorBytes)
{
    // Oldest folder date first, then oldest modification time, with the path as last key so equal
    // dates and times still sort the same way on every run.
    std::sort(files.begin(), files.end(), [](const CaptureFile &a, const CaptureFile &b) {
        if (a.folderDate != b.folderDate)
            return a.folderDate < b.folderDate;
        if (a.modified != b.modified)
            return a.modified < b.modified;
        return a.path < b.path;
    });
    RemovalPlan plan;
    qint64 available = space.availableBytes;
    // Greedy: files are taken until the running total reaches the floor. With 600 MB free, a 1,000
    // MB floor and three 300 MB files, the first two are planned (600, 900, 1,200) and the third
    // is left.
    for (CaptureFile &f : files) {
        if (available >= floorBytes)
            break;
        available += f.bytes;
        plan.remove.push_back(std::move(f));
    }
    // An empty or too small list leaves floorReached false unless the space already met the floor.
    plan.floorReached = available >= floorBytes;
    return plan;
}

QString DiskFloor::nothingLeftMessage(const QString &folder, qint64 floorBytes)
{
    // QLocale::c() keeps the size text independent of the system language.
    return QStringLiteral("The disk of %1 has less than %2 free and the capture folders hold nothing more to "
                          "remove: recording stopped.")
        .arg(QDir::toNativeSeparators(folder), QLocale::c().formattedDataSize(floorBytes));
}

DiskFloor::Result DiskFloor::keepFloor(const QString &recordingFolder, const QStringList &roots,
                                       const QSet<QString> &inUse)
{
    Result result;
    // If the free space cannot be read, the default Result (floorHolds false, nothing removed) is
    // returned without reporting and without touching m_shortageReported.
    std::optional<FreeSpace> space = m_source.query(recordingFolder);
    if (!space) {
        qCWarning(lcDiskFloor) << "cannot read the free space of" << recordingFolder;
        return result;
    }
    const qint64 floor = m_rule.floorFor(space->totalBytes);
    if (space->availableBytes < floor) {
        // The plan is built from counted bytes, but the loop below trusts the disk, so removal may
        // stop before the plan ends or run out before the floor holds.
        const RemovalPlan plan = planRemovals(findCaptureFiles(roots, recordingFolder, inUse), *space, floor);
        for (const CaptureFile &f : plan.remove) {
            // A file that cannot be removed is counted neither in removed nor in freedBytes, and
            // the next planned file is tried.
            if (!QFile::remove(f.path)) {
                qCWarning(lcDiskFloor).noquote() << "could not remove" << f.path;
                continue;
            }
            ++result.removed;
            result.freedBytes += f.bytes;
            qCInfo(lcDiskFloor).noquote() << QStringLiteral("removed %1 (%2 bytes, folder of %3) to keep %4 bytes free")
                                                  .arg(f.path)
                                                  .arg(f.bytes)
                                                  .arg(f.folderDate.toString(Qt::ISODate))
                                                  .arg(floor);
            // An emptied dated folder goes too (rmdir keeps a non-empty one).
            QDir().rmdir(QFileInfo(f.path).path());
            // The real disk decides: stop as soon as the floor holds.
            if (const auto now = m_source.query(recordingFolder)) {
                space = now;
                if (now->availableBytes >= floor)
                    break;
            }
        }
    }
    // space holds the last successful reading: the first one if no removal ran or no re-reading
    // succeeded.
    result.floorHolds = space->availableBytes >= floor;
    // The report fires only on the change into shortage; repeated calls while short stay silent,
    // and the flag clears once a call sees the floor held.
    if (result.floorHolds) {
        m_shortageReported = false;
    } else if (!m_shortageReported) {
        m_shortageReported = true;
        const QString text = nothingLeftMessage(recordingFolder, floor);
        qCWarning(lcDiskFloor).noquote() << text;
        reportPlayCap(text);
    }
    return result;
}

} // namespace quorvel
