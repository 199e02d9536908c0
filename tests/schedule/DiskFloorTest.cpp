// The disk floor: which capture files go first, that nothing else is
// touched, and the executor on a real folder and on a small full tmpfs.
#include "DiskFloor.h"
#include "LibReporter.h"
#include "ParamName.h"
#include "WriteFaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

using namespace quorvel;

namespace {

// Default size of every file putFile writes, so all capture files of Library are the same size and
// the plan cases can count free space and floors in whole files.
constexpr qint64 kFileBytes = 64 * 1024;

// The data is written and the file closed before it is reopened to set the time, so no later write
// or flush moves the modification time again; a failed ASSERT here only leaves putFile, and the
// calling test carries on.
void putFile(const QString &path, const QDateTime &modified, qint64 bytes = kFileBytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(QByteArray(int(bytes), 'v')), bytes);
    f.close();
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

// The text has no offset, so Qt::ISODate reads it as local time; the tests rely only on the order
// of these times.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// Library files (dated folders) and files around them that are not ours.
struct Library {
    // QTemporaryDir removes the whole tree when Library is destroyed, so every test starts from
    // the same fresh layout.
    QTemporaryDir dir;
    QString root() const { return dir.path(); }
    QString file(const char *rel) const { return dir.path() + u'/' + QString::fromLatin1(rel); }

    // A file counts as ours only when it sits directly in a folder named by a valid eight-digit
    // date and an accepted suffix, inside a camera folder of two or three digits, as the expected
    // list in ours() shows.
    Library()
    {
        // Ours: the folder date decides before the file time.
        putFile(file("00/20240105Record/rec-a.mp4"), at("2024-01-05T10:00:00"));
        // Same folder as rec-a but an hour older by file time, so it goes before rec-a.
        putFile(file("00/20240105Record/rec-b.mp4"), at("2024-01-05T09:00:00"));
        // Its file time is the oldest of all, yet its folder date 20240106 puts it after both
        // files of 20240105.
        putFile(file("00/20240106TimingCapture/snap.jpg"), at("2024-01-01T08:00:00"));
        // It has the newest file time but the oldest folder date, so it is the first to go.
        putFile(file("01/20240104AlarmCapture/alarm.jpg"), at("2024-03-01T08:00:00"));
        // A three-digit camera folder is accepted, unlike "7" and "007" below.
        putFile(file("100/20240107Record/cam100.mp4"), at("2024-01-07T08:00:00"));
        // Not ours.
        putFile(file("notes.txt"), at("2000-01-01T00:00:00"));
        putFile(file("00/other.txt"), at("2000-01-01T00:00:00"));
        // From here each file breaks one rule: a seven-digit date, a day that does not exist, an
        // unknown suffix, a one-digit or zero-padded camera, a subfolder below the dated folder,
        // or a place outside any camera folder.
        putFile(file("00/2024010Record/short-date.mp4"), at("2000-01-01T00:00:00"));
        putFile(file("00/20240230Record/no-such-day.mp4"), at("2000-01-01T00:00:00"));
        putFile(file("00/20240101Holiday/other-suffix.jpg"), at("2000-01-01T00:00:00"));
        putFile(file("7/20240101Record/one-digit-camera.mp4"), at("2000-01-01T00:00:00"));
        putFile(file("007/20240101Record/padded-camera.mp4"), at("2000-01-01T00:00:00"));
        putFile(file("00/20240105Record/sub/deep.mp4"), at("2000-01-01T00:00:00"));
        putFile(file("elsewhere/target.mp4"), at("2000-01-01T00:00:00"));
        // A link inside a dated folder is not counted as ours, and the executor test expects it to
        // stay.
        QFile::link(file("elsewhere/target.mp4"), file("00/20240105Record/link.mp4"));
        // A linked folder whose name reads as the oldest dated folder; target.mp4 behind it is
        // still not found, so folder links are not followed.
        QFile::link(file("elsewhere"), file("00/20240101Record"));
    }

    // Expected removal order, oldest first: by folder date, then by file time within a folder.
    QStringList ours() const
    {
        return {file("01/20240104AlarmCapture/alarm.jpg"), file("00/20240105Record/rec-b.mp4"),
                file("00/20240105Record/rec-a.mp4"), file("00/20240106TimingCapture/snap.jpg"),
                file("100/20240107Record/cam100.mp4")};
    }
    // Every entry the iterator reports, links and hidden files included, sorted so that two
    // snapshots can be compared name by name.
    QStringList allFiles() const
    {
        QStringList out;
        QDirIterator it(root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        out.sort();
        return out;
    }
};

// Keeps the order of the vector, so comparing its result checks order as well as content.
QStringList paths(const std::vector<CaptureFile> &files)
{
    QStringList out;
    for (const CaptureFile &f : files)
        out << f.path;
    return out;
}

// Both lists are sorted because this test checks only which files are found; the Plan cases check
// the order.
TEST(CaptureFiles, OnlyFilesOfDatedFoldersAreFound)
{
    Library lib;
    QStringList found = paths(findCaptureFiles({lib.root()}, lib.root()));
    found.sort();
    QStringList expected = lib.ours();
    expected.sort();
    EXPECT_EQ(found, expected);
}

// The root given twice, once with a trailing slash, yields each file once, and the file in use is
// left out: five of ours minus one gives four.
TEST(CaptureFiles, SameRootTwiceAndFilesInUse)
{
    Library lib;
    const QString active = lib.file("00/20240105Record/rec-b.mp4");
    const auto found = findCaptureFiles({lib.root(), lib.root() + u'/'}, {}, {active});
    EXPECT_EQ(found.size(), size_t(4));
    EXPECT_FALSE(paths(found).contains(active));
}

// planRemovals over the library's files, in units of one file's size.
struct PlanCase {
    const char *name;
    double availableFiles; // free space, in files
    double floorFiles;     // floor, in files
    int removed;           // the first `removed` of Library::ours()
    bool reached;
};

class Plan : public ::testing::TestWithParam<PlanCase> {};

// Worked example for HalfAFileShort: 9.5 files free against a floor of 10 is half a file short, so
// removing only the oldest file, alarm.jpg, is enough; ThreeFilesShort is exactly three files
// short, and reaching the floor exactly counts as reached.
TEST_P(Plan, OldestFirstUntilTheFloorHolds)
{
    Library lib;
    const auto files = findCaptureFiles({lib.root()}, lib.root());
    ASSERT_FALSE(files.empty());
    // The cases are written in files, so every found file must have the same size as the first.
    const qint64 unit = files.front().bytes;
    for (const CaptureFile &f : files)
        ASSERT_EQ(f.bytes, unit);
    const PlanCase &c = GetParam();
    // The total of a thousand files only has to exceed anything the cases use; 9.5 times 64 KiB is
    // a whole number, so the cast truncates nothing.
    const RemovalPlan plan = planRemovals(files, FreeSpace{1000 * unit, qint64(c.availableFiles * unit)},
                                          qint64(c.floorFiles * unit));
    // The plan must be a prefix of ours() in that order, which checks the oldest-first order too.
    EXPECT_EQ(paths(plan.remove), lib.ours().mid(0, c.removed));
    EXPECT_EQ(plan.floorReached, c.reached);
}

// In NothingLeftToRemove the floor is ten files away but only five files exist, so all five are
// planned and floorReached is false.
INSTANTIATE_TEST_SUITE_P(Cases, Plan,
                         ::testing::Values(PlanCase{"NothingToRemove", 10, 10, 0, true},
                                           PlanCase{"HalfAFileShort", 9.5, 10, 1, true},
                                           PlanCase{"ThreeFilesShort", 7, 10, 3, true},
                                           PlanCase{"AllButReached", 5, 10, 5, true},
                                           PlanCase{"NothingLeftToRemove", 0, 10, 5, false}),
                         [](const auto &info) { return vq::test::paramName(info.param.name); });

// keep.mp4 lies loose in the camera folder and "20240105Records" has a suffix that is not
// accepted, so no file qualifies; with 0 of 100 bytes free and a floor of 50, the plan is empty
// and not reached.
TEST(Plan, OnlyFilesOutsideDatedFoldersMeansNothingLeft)
{
    QTemporaryDir dir;
    putFile(dir.path() + QStringLiteral("/00/keep.mp4"), at("2000-01-01T00:00:00"));
    putFile(dir.path() + QStringLiteral("/00/20240105Records/keep.mp4"), at("2000-01-01T00:00:00"));
    const RemovalPlan plan = planRemovals(findCaptureFiles({dir.path()}, dir.path()), FreeSpace{100, 0}, 50);
    EXPECT_TRUE(plan.remove.empty());
    EXPECT_FALSE(plan.floorReached);
}

// Free space of a pretend disk of `total` bytes whose only contents are
// the files under `dir`: removing a file really frees its space.
class FolderDisk : public FreeSpaceSource {
public:
    FolderDisk(QString dir, qint64 total) : m_dir(std::move(dir)), m_total(total) {}
    // Ignores the path asked for and adds up the blocks each entry occupies; lstat measures a link
    // itself, not its target, so target.mp4 is counted once. A total of 0 gives negative free
    // space, which used() turns into the bytes in use.
    std::optional<FreeSpace> query(const QString &) const override
    {
        qint64 used = 0;
        QDirIterator it(m_dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            struct stat st;
            if (::lstat(QFile::encodeName(it.next()).constData(), &st) == 0)
                used += qint64(st.st_blocks) * 512;
        }
        return FreeSpace{m_total, m_total - used};
    }
    // Bytes the files under m_dir occupy; m_total cancels out.
    qint64 used() const { return m_total - query({})->availableBytes; }

private:
    QString m_dir;
    qint64 m_total;
};

// Collects the log lines of the disk floor.
struct LogCapture {
    // Static so that the lambda, which captures nothing and so converts to the function pointer
    // qInstallMessageHandler takes, can reach them; the mutex guards lines against messages from
    // other threads.
    static inline std::mutex lock;
    static inline QStringList lines;
    QtMessageHandler previous;
    LogCapture()
    {
        lines.clear();
        // Messages of other categories are dropped rather than passed on to the previous handler
        // for as long as the capture lives.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &ctx, const QString &msg) {
            if (QByteArray(ctx.category) == "quorvel.diskfloor") {
                std::lock_guard g(lock);
                lines << msg;
            }
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
};

// Worked numbers: free space is half a file and the floor is two and a half files, so two files
// are missing; alarm.jpg, the oldest, is in use, so rec-b and then rec-a go, each with one log
// line in that order.
TEST(DiskFloorExecutor, RemovesOldestUntilFloorHoldsAndLogsEach)
{
    Library lib;
    const QStringList before = lib.allFiles();
    // A total of 0 serves only to measure what the library occupies.
    FolderDisk disk(lib.root(), 0);
    const qint64 used = disk.used();
    const qint64 unit = findCaptureFiles({lib.root()}, {}).front().bytes;
    // A disk with room for what is there plus half a file; the floor wants
    // two and a half files free: two files must go.
    FolderDisk small(lib.root(), used + unit / 2);
    RecordingLibReporter reporter;
    ScopedLibReporter scope(&reporter);
    LogCapture log;
    const QString active = lib.file("01/20240104AlarmCapture/alarm.jpg");
    DiskFloor floor(small, FloorRule{unit * 5 / 2, 0});
    const DiskFloor::Result r = floor.keepFloor(lib.file("00/20240105Record"), {lib.root()}, {active});
    EXPECT_TRUE(r.floorHolds);
    EXPECT_EQ(r.removed, 2);
    // Subtracting what is left from the first snapshot must leave exactly the two removed files,
    // so no link, link target or other file was removed.
    QStringList gone = before;
    for (const QString &f : lib.allFiles())
        gone.removeAll(f);
    EXPECT_EQ(gone, QStringList({lib.file("00/20240105Record/rec-a.mp4"), lib.file("00/20240105Record/rec-b.mp4")}));
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_TRUE(log.lines[0].contains(QStringLiteral("rec-b.mp4"))) << log.lines[0].toStdString();
    EXPECT_TRUE(log.lines[1].contains(QStringLiteral("rec-a.mp4")));
    EXPECT_EQ(reporter.count(), 0);
    // The emptied dated folder stays only because links and a subfolder are in it.
    EXPECT_TRUE(QFileInfo(lib.file("00/20240105Record")).isDir());
}

// One capture file against a floor of four files on a full disk: removing it frees one file's
// worth, so the floor still fails after the one removal.
TEST(DiskFloorExecutor, EmptiedFolderGoesAndNothingLeftIsReportedOnce)
{
    QTemporaryDir dir;
    putFile(dir.path() + QStringLiteral("/00/20240105Record/only.mp4"), at("2024-01-05T10:00:00"));
    putFile(dir.path() + QStringLiteral("/00/keep.txt"), at("2000-01-01T00:00:00"));
    FolderDisk disk(dir.path(), 0);
    // The total equals what is used, so free space starts at zero.
    FolderDisk full(dir.path(), disk.used());
    RecordingLibReporter reporter;
    ScopedLibReporter scope(&reporter);
    DiskFloor floor(full, FloorRule{kFileBytes * 4, 0});
    const QString folder = dir.path() + QStringLiteral("/00");
    DiskFloor::Result r = floor.keepFloor(folder, {dir.path()});
    EXPECT_FALSE(r.floorHolds);
    EXPECT_EQ(r.removed, 1);
    // The dated folder emptied by the removal goes as well, while keep.txt beside it in the camera
    // folder stays.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/00/20240105Record")));
    EXPECT_TRUE(QFileInfo::exists(dir.path() + QStringLiteral("/00/keep.txt")));
    r = floor.keepFloor(folder, {dir.path()});
    EXPECT_FALSE(r.floorHolds);
    // Over both calls, the one that removed a file and the one with nothing left to remove, the
    // shortfall is reported exactly once, with the text nothingLeftMessage builds from the folder
    // and the floor.
    ASSERT_EQ(reporter.count(), 1) << reporter.texts().join(u'\n').toStdString();
    EXPECT_EQ(reporter.texts().first(), DiskFloor::nothingLeftMessage(folder, kFileBytes * 4));
}

// Default rule: on 10 GiB the 1 GiB minimum is larger than five percent (0.5 GiB); on 100 GiB five
// percent (5 GiB) is larger than the minimum.
TEST(DiskFloorExecutor, FloorIsTheLargerOfMinimumAndPercent)
{
    const FloorRule rule;
    EXPECT_EQ(rule.floorFor(qint64(10) << 30), qint64(1) << 30);
    EXPECT_EQ(rule.floorFor(qint64(100) << 30), qint64(5) << 30);
}

TEST(DiskFloorExecutor, SmallFullTmpfs)
{
    // A 4 MiB tmpfs gives a disk that really fills up; where mounting fails, the test is skipped
    // rather than failed.
    vqtest::SmallTmpfs fs(4 * 1024 * 1024);
    if (!fs.ok())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const QString root = fs.path();
    // Ten days of recordings of 256 KB, then the disk fills up outside them.
    QStringList recordings;
    // All the files share one file time, so only the folder dates 20240101 to 20240110 order them.
    for (int day = 1; day <= 10; ++day) {
        const QString path = root + QStringLiteral("/00/202401%1Record/r.mp4").arg(day, 2, 10, QLatin1Char('0'));
        putFile(path, at("2024-02-01T00:00:00"), 256 * 1024);
        recordings << path;
    }
    putFile(root + QStringLiteral("/mine.txt"), at("2000-01-01T00:00:00"), 4096);
    ASSERT_TRUE(fs.fill());
    SystemFreeSpace system;
    // Free space is now below one small file, so only removals can raise it.
    ASSERT_LT(system.query(root)->availableBytes, 4096);
    RecordingLibReporter reporter;
    ScopedLibReporter scope(&reporter);
    DiskFloor floor(system, FloorRule{700 * 1024, 5});
    // Worked numbers: free space is under 4 KiB; two files of 256 KiB give under 516 KiB, while
    // three give at least 768 KiB, above the 700 KiB floor, so the files of days 1 to 3 go.
    const DiskFloor::Result r = floor.keepFloor(root + QStringLiteral("/00/20240110Record"), {root});
    EXPECT_TRUE(r.floorHolds);
    EXPECT_GE(system.query(root)->availableBytes, 700 * 1024);
    // 700 KB needs three files of 256 KB: the three oldest days.
    EXPECT_EQ(r.removed, 3);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(QFileInfo::exists(recordings[i]), i >= 3) << recordings[i].toStdString();
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/mine.txt")));
    // .filler and mine.txt are not capture files and must survive.
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/.filler")));
    EXPECT_EQ(reporter.count(), 0);

    // Fill again, with nothing of ours left: one message, and no file of
    // anyone else's goes.
    for (int i = 3; i < 10; ++i)
        ASSERT_TRUE(QFile::remove(recordings[i]));
    // With every recording gone, filling the disk again leaves the floor nothing it may remove.
    ASSERT_TRUE(fs.fill());
    EXPECT_FALSE(floor.keepFloor(root, {root}).floorHolds);
    EXPECT_FALSE(floor.keepFloor(root, {root}).floorHolds);
    // Two failing calls in a row give only one report.
    EXPECT_EQ(reporter.count(), 1);
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/mine.txt")));
}

} // namespace
