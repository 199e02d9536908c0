#pragma once
// Keeps the disk of the recording folder from filling up: when its free space
// falls below the floor (the larger of 1 GB and 5 % of the file system), the
// oldest recordings and pictures of this library's dated capture folders
// ("NN/yyyyMMddRecord", "NN/yyyyMMddAlarmCapture", "NN/yyyyMMddTimingCapture"
// under the camera roots) are removed first, oldest folder date first, then
// oldest file. Nothing else is touched: no file outside those folders, no
// subfolder of them, no link, no file in use, no file on another disk.
//
// The planner is a pure function of the files found and the free space; the
// executor removes the planned files, checks the free space after each one
// and logs every removal.
#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quorvel {

struct FreeSpace {
    qint64 totalBytes = 0;
    qint64 availableBytes = 0;
};

// Where the free space comes from; tests give a fake.
class FreeSpaceSource {
public:
    virtual ~FreeSpaceSource() = default;
    // The file system holding `path`; none when it cannot be asked.
    virtual std::optional<FreeSpace> query(const QString &path) const = 0;
};

class SystemFreeSpace : public FreeSpaceSource {
public:
    std::optional<FreeSpace> query(const QString &path) const override;
};

// The floor: the larger of minimumBytes and percent of the file system.
struct FloorRule {
    qint64 minimumBytes = qint64(1) << 30;
    int percent = 5;
    qint64 floorFor(qint64 totalBytes) const;
};

// One file of a dated capture folder.
struct CaptureFile {
    QString path;
    QDate folderDate;
    QDateTime modified;
    qint64 bytes = 0; // space it takes on disk
};

// The files of the dated capture folders under `roots` that lie on the
// file system of `onDiskOf` (any file system when empty), except `inUse`.
std::vector<CaptureFile> findCaptureFiles(const QStringList &roots, const QString &onDiskOf,
                                          const QSet<QString> &inUse = {});

struct RemovalPlan {
    std::vector<CaptureFile> remove; // oldest first
    bool floorReached = false;       // false: nothing left to remove
};
// The oldest files to remove until `space` holds `floorBytes` free.
RemovalPlan planRemovals(std::vector<CaptureFile> files, const FreeSpace &space, qint64 floorBytes);

// The executor, one per recording folder's disk.
class DiskFloor {
public:
    DiskFloor(const FreeSpaceSource &source, FloorRule rule = {}) : m_source(source), m_rule(rule) {}

    struct Result {
        bool floorHolds = false;
        int removed = 0;
        qint64 freedBytes = 0;
    };
    // Frees space on the disk of `recordingFolder` from the dated folders
    // under `roots`, leaving `inUse` alone. When the floor cannot be reached
    // the library reporter gets one message, once until the floor holds
    // again; the caller stops recording.
    Result keepFloor(const QString &recordingFolder, const QStringList &roots, const QSet<QString> &inUse = {});

    static QString nothingLeftMessage(const QString &folder, qint64 floorBytes);

private:
    const FreeSpaceSource &m_source;
    FloorRule m_rule;
    bool m_shortageReported = false;
};

} // namespace quorvel
