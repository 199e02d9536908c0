// Stay times, column comparisons and the export format of the visit list.
#include "AnsiText.h"
#include "ColumnSort.h"
#include "DeskDateTime.h"
#include "StayText.h"
#include "VisitExport.h"
#include "WriteFaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace vondrel;

namespace {

// Builds a QString from the UTF-8 source literals.
QString u(const char *utf8) { return QString::fromUtf8(utf8); }

// One row of the stay table: the test name, the entry and leave texts, and the expected stay text.
struct StayCase {
    const char *name;
    const char *entry;
    const char *leave;
    const char *expected;
};

class StayTextTest : public ::testing::TestWithParam<StayCase> {};

TEST_P(StayTextTest, FormatsTheStay)
{
    const StayCase &c = GetParam();
    // "now" is only used for visits without a leave time.
    const qint64 now = *parseDeskDateTime(u("2024-03-01 10:00:00"));
    // The inputs are streamed so that a failing row names them.
    EXPECT_EQ(stayText(u(c.entry), u(c.leave), now), u(c.expected)) << c.entry << " / " << c.leave;
}

// Each instance is named after the case's name field, which gtest accepts only with letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, StayTextTest,
    ::testing::Values(
        StayCase{"Minutes59", "2024-03-01 08:00:00", "2024-03-01 08:59:00", "59分"},
        StayCase{"Minutes60", "2024-03-01 08:00:00", "2024-03-01 09:00:00", "01小时00分"},
        StayCase{"OneDay", "2024-03-01 08:00:00", "2024-03-02 08:00:00", "1天00小时00分"},
        StayCase{"Minutes125", "2024-03-01 08:00:00", "2024-03-01 10:05:00", "02小时05分"},
        StayCase{"OneDayThreeHours", "2024-03-01 08:00:00", "2024-03-02 11:07:30", "1天03小时07分"},
        StayCase{"SecondsAreDropped", "2024-03-01 08:00:00", "2024-03-01 08:45:59", "45分"},
        StayCase{"SameMinute", "2024-03-01 08:00:00", "2024-03-01 08:00:00", "00分"},
        // Leave before entry: negative minutes, minutes-only form.
        StayCase{"LeaveBeforeEntry", "2024-03-01 08:30:00", "2024-03-01 08:00:00", "-30分"},
        StayCase{"LeaveTwoHoursBeforeEntry", "2024-03-01 10:05:00", "2024-03-01 08:00:00", "-5分"},
        // Still inside: measured up to now (10:00).
        StayCase{"StillInside", "2024-03-01 07:58:00", "", "02小时02分"},
        // Across a month end and a leap day.
        StayCase{"AcrossLeapDay", "2024-02-28 23:00:00", "2024-03-01 00:30:00", "1天01小时30分"},
        // Texts that do not parse give an empty stay text.
        StayCase{"EntryNotADate", "gestern", "2024-03-01 08:00:00", ""},
        StayCase{"LeaveNotADate", "2024-03-01 08:00:00", "später", ""},
        StayCase{"BothEmpty", "", "", ""},
        StayCase{"NoSuchDay", "2024-02-30 08:00:00", "", ""},
        StayCase{"NoSuchHour", "2024-03-01 25:00:00", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StayTextMinutes, MatchesTheTable)
{
    // Under an hour shows minutes only. Hours and minutes are padded to two digits: 125 minutes is
    // 2×60+5, giving 02小时05分.
    EXPECT_EQ(stayTextFromMinutes(59), u("59分"));
    EXPECT_EQ(stayTextFromMinutes(60), u("01小时00分"));
    EXPECT_EQ(stayTextFromMinutes(1440), u("1天00小时00分"));
    EXPECT_EQ(stayTextFromMinutes(125), u("02小时05分"));
    // 12×1440+61 = 17341 minutes, which is 12 days, 1 hour and 1 minute. Days are not padded.
    EXPECT_EQ(stayTextFromMinutes(12 * 1440 + 61), u("12天01小时01分"));
}

TEST(DeskDateTime, ReadsTheStoredForms)
{
    const auto full = parseDeskDateTime(u("2011-08-09 10:21:00"));
    ASSERT_TRUE(full);
    // Surrounding spaces, one-digit month and day, and missing seconds are all accepted.
    EXPECT_EQ(*parseDeskDateTime(u("  2011-8-9 10:21  ")), *full);
    // A date alone means midnight. Values are in milliseconds, so 10:21 lies (10×60+21)×60000 =
    // 37,260,000 ms later.
    EXPECT_EQ(*parseDeskDateTime(u("2011-08-09")), *full - (10 * 60 + 21) * 60000);
    // A fraction of .5 seconds adds 500 ms.
    EXPECT_EQ(*parseDeskDateTime(u("2011-08-09 10:21:00.5")), *full + 500);
    // Rejected: other separators, a T between date and time, an hour without minutes, a trailing
    // colon, an out-of-range month or minute, and trailing text.
    for (const char *bad : {"2011/08/09", "2011-08-09T10:21:00", "2011-08-09 10", "2011-08-09 10:21:", "x",
                            "2011-13-01", "2011-08-09 10:60", "2011-08-09 10:21:00 junk"})
        EXPECT_FALSE(parseDeskDateTime(u(bad))) << bad;
}

TEST(ColumnSort, TagToggleKeepsKindBits)
{
    // Bit 0 holds the direction and is flipped, while the kind bits from bit 4 up are kept.
    EXPECT_EQ(toggledColumnTag(1), 0);
    EXPECT_EQ(toggledColumnTag(0), 1);
    EXPECT_EQ(toggledColumnTag(33), 32);
    EXPECT_EQ(toggledColumnTag(32), 33);
    EXPECT_EQ(toggledColumnTag(0x2F), 0x20); // bits 1-3 cleared
    EXPECT_EQ(toggledColumnTag(0xF0), 0xF1);
}

TEST(ColumnSort, DateTimeAndNumberComparisons)
{
    // As text "2024-03-01 9:00:00" would sort after "2024-03-01 10:00:00".
    EXPECT_EQ(compareAsDateTime(u("2024-03-01 9:00:00"), u("2024-03-01 10:00:00")), -1);
    EXPECT_EQ(compareAsDateTime(u("2024-03-02 00:00:00"), u("2024-03-01 23:59:59")), 1);
    // Both texts parse to the same instant, so they compare equal despite different spelling.
    EXPECT_EQ(compareAsDateTime(u("2024-03-01 08:00:00"), u("2024-03-01 8:00")), 0);
    // A text that does not parse compares equal to anything, just as two empty texts do.
    EXPECT_EQ(compareAsDateTime(u("59分"), u("2024-03-01 08:00:00")), 0);
    EXPECT_EQ(compareAsDateTime(u(""), u("")), 0);
    EXPECT_EQ(compareAsNumber(u("9"), u("10")), -1);
    // The comparison is numeric, so 2.5 is greater than 2.25 even though it is shorter.
    EXPECT_EQ(compareAsNumber(u("2.5"), u("2.25")), 1);
    // A value that is not a number compares equal.
    EXPECT_EQ(compareAsNumber(u("abc"), u("1")), 0);
}

TEST(ColumnSort, TextComparisonFoldsLatinCaseAndUsesCodePageOrder)
{
    EXPECT_EQ(compareText(u("abc"), u("ABC")), 0);
    EXPECT_EQ(compareText(u("abc"), u("ABD")), -1);
    // Folding goes to upper case, so '_' sorts after letters.
    EXPECT_EQ(compareText(u("_"), u("a")), 1);
    // A prefix sorts before the longer text.
    EXPECT_EQ(compareText(u("ab"), u("a")), 1);
    // Code page order: 李 (C0EE) before 张 (D5C5), unlike Unicode order.
    EXPECT_EQ(compareText(u("李四"), u("张三")), -1);
    EXPECT_EQ(compareText(u("张三"), u("李四")), 1);
    // Non-Latin letters are compared by code, not folded.
    EXPECT_NE(compareText(u("É"), u("é")), 0);
}

TEST(ColumnSort, TagChoosesComparisonAndDirection)
{
    const QString early = u("2024-03-01 9:00:00");
    const QString late = u("2024-03-01 10:00:00");
    // 0x20 selects date-time, 0x10 number, and no kind bit selects text. Bit 0 set sorts ascending
    // and clear sorts descending, as the pairs 33/32 and 0x11/0x10 show.
    EXPECT_EQ(compareByTag(33, early, late), -1); // ascending date-time
    EXPECT_EQ(compareByTag(32, early, late), 1);  // descending date-time
    EXPECT_EQ(compareByTag(1, early, late), 1);   // as text "9" > "1"
    EXPECT_EQ(compareByTag(0x11, u("9"), u("10")), -1);
    EXPECT_EQ(compareByTag(0x10, u("9"), u("10")), 1);
}

TEST(VisitExport, FileNameRules)
{
    // ".xls" is appended unless the name already ends in it, in any case, after a non-empty stem.
    // So ".xls", "xls", ".xlsx" and ".xls.txt" all get the suffix.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"visits", "visits.xls"},       {"a.XLS", "a.XLS"},   {"b.xlsx", "b.xlsx.xls"},
        {"/tmp/c.Xls", "/tmp/c.Xls"},   {".xls", ".xls.xls"}, {"xls", "xls.xls"},
        {"d.xls.txt", "d.xls.txt.xls"}, {"来宾.xls", "来宾.xls"}};
    for (const auto &[in, out] : cases)
        EXPECT_EQ(exportFileName(u(in)), u(out)) << in;
}

TEST(VisitExport, CleanCellRemovesBreaksAndTabs)
{
    // CR, LF and tab are dropped rather than replaced, so their neighbours join.
    EXPECT_EQ(cleanCell(u("a\r\nb\tc\nd\re")), u("abcde"));
    EXPECT_EQ(cleanCell(u("无变化")), u("无变化"));
}

TEST(VisitExport, BytesAreGb18030WithCrLf)
{
    // 17 cells, with a line break in the address and a break plus a tab in a later cell. Empty
    // cells still get their tab.
    QStringList row = {u("张三"), u("男"), u("1990-01-02"), u("身份证"), u("110"), u("139"), u("单位"),
                       u("北京\r\n朝阳"), u("2024-03-01 08:00:00"), u(""), u("访友"), u("2"),
                       u("第一行\n第二行\t尾"), u("王五"), u("admin"), u("东门"), u("")};
    const QByteArray bytes = exportBytes({row});
    // Header and row are joined by tabs, every line ends with CRLF including the last, and the
    // whole is converted with toAnsi.
    const QByteArray expected =
        toAnsi(exportHeader().join(u("\t")) + u("\r\n") +
               u("张三\t男\t1990-01-02\t身份证\t110\t139\t单位\t北京朝阳\t2024-03-01 08:00:00\t\t访友\t2\t"
                 "第一行第二行尾\t王五\tadmin\t东门\t\r\n"));
    EXPECT_EQ(bytes, expected);
    // Header spelled out in GB18030 bytes: 姓名 = D0D5 C3FB.
    EXPECT_TRUE(bytes.startsWith(QByteArray::fromHex("d0d5c3fb09d0d4b1f0")));
    // The file starts with no UTF-8 byte order mark.
    EXPECT_FALSE(bytes.startsWith(QByteArray::fromHex("efbbbf")));
    // Exactly two lines: the header and the single data row.
    EXPECT_EQ(bytes.count("\r\n"), 2);
    EXPECT_EQ(toAnsi(u("€")), QByteArray::fromHex("a2e3"));
    // A character outside code page 936 survives as a four-byte sequence.
    EXPECT_EQ(toAnsi(u("😀")).size(), 4);
}

TEST(VisitExport, WritesAndReplacesFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u("out.xls"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old content is longer than the new, so any leftover tail would show in the read-back.
    old.write("old content that is longer than the new one");
    old.close();
    QString error;
    ASSERT_TRUE(writeExportFile(path, "new", &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new"));
}

TEST(VisitExport, UnwritablePathGivesMessageNamingIt)
{
    QTemporaryDir dir;
    // The parent folder does not exist and is not created.
    const QString path = dir.filePath(u("missing-folder/out.xls"));
    QString error;
    EXPECT_FALSE(writeExportFile(path, "x", &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    // A failed write leaves no file at that path.
    EXPECT_FALSE(QFile::exists(path));
}

// Many rows, so that the streamed export is written in several pieces.
QList<QStringList> manyRows(int count)
{
    QList<QStringList> rows;
    for (int i = 0; i < count; ++i) {
        QStringList row;
        // Each of the 15 cells holds a tab and a newline, so every cell has to be cleaned.
        for (int c = 0; c < 15; ++c)
            row << u("访客%1-列%2\t换行\n").arg(i).arg(c);
        rows << row;
    }
    return rows;
}

TEST(VisitExport, StreamedFileIsTheSameAsTheWholeOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u("访客.xls"));
    const QList<QStringList> rows = manyRows(3000);
    QString error;
    ASSERT_TRUE(writeExportFile(path, rows, &error)) << error.toStdString();
    const QByteArray expected = exportBytes(rows);
    // Over 512 KiB, so the streamed write goes out in several pieces.
    ASSERT_GT(expected.size(), 512 * 1024);
    EXPECT_EQ(vqtest::fileBytes(path), expected);
    // No temporary file remains in the folder after a successful write.
    EXPECT_EQ(vqtest::tempFilesIn(dir.path()), QStringList());
}

struct ExportFault {
    const char *name;
    bool fullDisk; // else a file-size limit
    bool streamed;
};

class FailedExport : public ::testing::TestWithParam<ExportFault> {};

TEST_P(FailedExport, KeepsTheEarlierFileAndNamesThePath)
{
    QTemporaryDir plain;
    std::optional<vqtest::SmallTmpfs> fs;
    if (GetParam().fullDisk) {
        // The full-disk case mounts a small tmpfs and is skipped where mounting is refused.
        fs.emplace();
        if (!fs->ok())
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    const QString folder = fs ? fs->path() : plain.path();
    const QString path = folder + u("/访客.xls");
    // A 20-row export is written before the fault, so the test can check that it survives.
    const QByteArray earlier = exportBytes(manyRows(20));
    ASSERT_TRUE(vqtest::putFile(path, earlier));
    if (fs) {
        // The tmpfs is filled only after the earlier file is in place, so the new write runs out
        // of space.
        ASSERT_TRUE(fs->fill());
    }

    const QList<QStringList> rows = manyRows(3000);
    QString error;
    bool ok = true;
    {
        // The size limit is scoped to this block, so it is lifted before the file is read back.
        // The 3000-row export is larger than 64 KiB.
        std::optional<vqtest::FileSizeLimit> limit;
        if (!fs)
            limit.emplace(64 * 1024);
        // The streamed form takes the rows, while the whole form takes bytes already built.
        ok = GetParam().streamed ? writeExportFile(path, rows, &error)
                                 : writeExportFile(path, exportBytes(rows), &error);
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.startsWith(u("无法写入导出文件：") + path)) << error.toStdString();
    // The failed write leaves the earlier file byte-for-byte intact, and no temporary file stays
    // behind.
    EXPECT_EQ(vqtest::fileBytes(path), earlier) << "the earlier export stays whole";
    EXPECT_EQ(vqtest::tempFilesIn(folder), QStringList());
}

// All four combinations of fault kind and write form.
const ExportFault kExportFaults[] = {
    {"SizeLimitStreamed", false, true}, {"SizeLimitWhole", false, false},
    {"FullDiskStreamed", true, true},   {"FullDiskWhole", true, false},
};
INSTANTIATE_TEST_SUITE_P(Faults, FailedExport, ::testing::ValuesIn(kExportFaults),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
