/*
 * Builds and cleans up the per-camera dated folders under the storage roots: root/NN/yyyyMMdd
 * followed by the kind name. datedFolder builds the paths that the today-folder lookups test.
 * removeOldDatedFolders walks the same layout and deletes only folders matching it that are older
 * than the kept number of days.
 */
#include "DatedFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace station {

namespace {

const QStringList kKinds = {QStringLiteral("AlarmCapture"), QStringLiteral("TimingCapture"), QStringLiteral("Record")};

QString withSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

} // namespace

QString datedFolder(const QString &root, int index, const QDate &day, const QString &kind)
{
    // The index is zero-padded to two digits: index 3 gives "03/" and index 123 gives "123/".
    return withSlash(root) + QString::asprintf("%02d/", index) + day.toString(QStringLiteral("yyyyMMdd")) + kind;
}

namespace {

// The first of today's folders of `kinds` that exists, else the camera's
// folder, else `root`: the file manager always opens somewhere useful.
QString firstTodayFolder(const QString &root, int index, const QDate &today, const QStringList &kinds)
{
    for (const QString &kind : kinds) {
        const QString folder = datedFolder(root, index, today, kind);
        if (QFileInfo(folder).isDir())
            return folder;
    }
    const QString camera = withSlash(root) + QString::asprintf("%02d", index);
    return QFileInfo(camera).isDir() ? camera : root;
}

} // namespace

QString todayPictureFolder(const QString &root, int index, const QDate &today)
{
    // Alarm pictures are tried before timed ones.
    return firstTodayFolder(root, index, today, {kKinds[0], kKinds[1]});
}

QString todayRecordingFolder(const QString &root, int index, const QDate &today)
{
    return firstTodayFolder(root, index, today, {kKinds[2]});
}

QStringList removeOldDatedFolders(const QStringList &roots, const QDate &today, int days, QStringList *failed)
{
    static const QRegularExpression dated(QStringLiteral("^(\\d{8})(AlarmCapture|TimingCapture|Record)$"));
    static const QRegularExpression cameraFolder(QStringLiteral("^\\d{2,}$"));
    QStringList removed;
    if (days < 1)
        return removed;  // 0 or less: keep everything rather than all gone
    // A folder is removed only when its date falls before the cutoff: with days = 7, folders up to
    // seven days old stay and those eight or more days old go.
    const QDate cutoff = today.addDays(-days);
    QStringList seen;
    for (const QString &root : roots) {
        // Cleaning the path lets "/data/" and "/data" count as one root, so it is walked once.
        const QString r = QDir::cleanPath(root);
        if (root.isEmpty() || seen.contains(r))
            continue;
        seen << r;
        const QDir rootDir(r);
        for (const QString &cam : rootDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // Only folders whose names are two or more digits count as camera folders, matching
            // the padded index that datedFolder writes.
            if (!cameraFolder.match(cam).hasMatch())
                continue;
            const QDir camDir(rootDir.filePath(cam));
            for (const QFileInfo &info : camDir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const auto m = dated.match(info.fileName());
                // Symbolic links are skipped, so a linked folder is never removed.
                if (!m.hasMatch() || info.isSymLink())
                    continue;
                // An eight-digit name that is no real calendar date gives an invalid QDate and is
                // kept.
                const QDate day = QDate::fromString(m.captured(1), QStringLiteral("yyyyMMdd"));
                if (!day.isValid() || day >= cutoff)
                    continue;
                if (QDir(info.filePath()).removeRecursively())
                    removed << info.filePath();
                else if (failed)
                    *failed << info.filePath();
            }
        }
    }
    return removed;
}

} // namespace station
