/*
 * Tests the desk's options object against an INI file in a temporary folder. The constructor reads
 * the Settings section and falls back to built-in defaults when the file is missing, unreadable or
 * garbage; the destructor writes the values back. Most cases build an Option inside an inner scope
 * so the write happens at scope exit, then check the file bytes or construct a second Option to
 * read them again. Parameterised suites cover the refresh-time parsing rules, damaged files and
 * failed writes at exit, and the last suite drives IniFile directly to round-trip damaged text.
 */
#include "DeskIniFile.h"
#include "DeskOption.h"
#include "ParamName.h"
#include "Reporter.h"
#include "WriteFaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace vondrel;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file simply compares unequal
// to expected content.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from the function it is in, so a failed open ends only this helper and the
// calling test carries on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Gives each test a fresh temporary folder. The folder and the INI file in it are removed with the
// fixture, so cases never see each other's files.
class OptionFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString ini() const { return dir.filePath(QStringLiteral("Vondrel.ini")); }
};

// The exact bytes a first run writes: the section header, then seven keys in fixed order with
// their defaults, each line ending in a newline. productName and the guard are not among them.
// Later cases compare whole files or prefixes against this.
const QByteArray kFirstRunFile =
    "[Settings]\n"
    "connect=\n"
    "autorefresh=0\n"
    "autorefreshTime=30\n"
    "peopleComboBoxCamera1=0\n"
    "visitComboBoxCamera1=0\n"
    "visitComboBoxCamera2=0\n"
    "title=人员出入登记软件\n";

} // namespace

// The inner scope stands for one run. Defaults are checked while the object lives and the file is
// still absent, and the full text is checked only after the destructor has written it.
TEST_F(OptionFile, MissingFileGivesDefaultsAndFirstRunFileInKeyOrder)
{
    {
        Option o(ini());
        EXPECT_EQ(o.iniPath, ini());
        EXPECT_EQ(o.connect, QString());
        EXPECT_EQ(o.autorefresh, QStringLiteral("0"));
        EXPECT_EQ(o.autorefreshTime, 30);
        EXPECT_EQ(o.peopleComboBoxCamera1, QStringLiteral("0"));
        EXPECT_EQ(o.visitComboBoxCamera1, QStringLiteral("0"));
        EXPECT_EQ(o.visitComboBoxCamera2, QStringLiteral("0"));
        EXPECT_EQ(o.title, QStringLiteral("人员出入登记软件"));
        EXPECT_EQ(o.productName, QStringLiteral("岚拓人员出入登记软件"));
        EXPECT_TRUE(o.guard.name.isEmpty());
        EXPECT_TRUE(o.guard.password.isEmpty());
        EXPECT_FALSE(QFile::exists(ini())) << "nothing is written before the end of the run";
    }
    EXPECT_EQ(readAll(ini()), kFirstRunFile);
}

// Checks three things: nothing reaches disk while the object lives, the guard and productName stay
// out of the file, and a title with quotes survives the write and a fresh read unchanged.
TEST_F(OptionFile, ChangesReachTheFileOnlyWhenTheObjectGoes)
{
    {
        Option o(ini());
        o.title = QStringLiteral("东门 'A' 岗");
        o.visitComboBoxCamera2 = QStringLiteral("3");
        o.guard = {QStringLiteral("admin"), QStringLiteral("582")};
        EXPECT_FALSE(QFile::exists(ini()));
    }
    const QByteArray text = readAll(ini());
    EXPECT_TRUE(text.contains("title=东门 'A' 岗\n"));
    EXPECT_TRUE(text.contains("visitComboBoxCamera2=3\n"));
    EXPECT_FALSE(text.contains("admin")) << "the guard is not persisted";
    EXPECT_FALSE(text.contains("productName"));
    // A second object reads what the first one wrote at its destruction; it writes again when the
    // test ends.
    Option again(ini());
    EXPECT_EQ(again.title, QStringLiteral("东门 'A' 岗"));
    EXPECT_EQ(again.visitComboBoxCamera2, QStringLiteral("3"));
}

// One row of the refresh-time rules: the raw text placed after the key, the integer expected after
// loading, and the text expected back in the file.
struct RefreshCase {
    const char *file;  // content of the file (nullptr: key missing)
    int read;          // autorefreshTime after loading
    // Text expected after 'autorefreshTime=' once the destructor has written; in every row below
    // it is the decimal form of read.
    const char *written;
};

class RefreshTime : public OptionFile, public ::testing::WithParamInterface<RefreshCase> {};

// The file holds only connect and, optionally, the refresh key, so every other value comes from
// defaults. The loaded number is checked while the object lives, and the written line after it
// goes.
TEST_P(RefreshTime, ReadAndWrittenBack)
{
    const RefreshCase c = GetParam();
    QByteArray content = "[Settings]\nconnect=\n";
    if (c.file)
        content += QByteArray("autorefreshTime=") + c.file + "\n";
    writeAll(ini(), content);
    {
        Option o(ini());
        EXPECT_EQ(o.autorefreshTime, c.read);
    }
    EXPECT_TRUE(readAll(ini()).contains(QByteArray("autorefreshTime=") + c.written + "\n"));
}

// Values of 10 or more are kept; anything smaller, empty, negative or non-numeric becomes 10. For
// example '  60s' reads its leading digits as 60, and '99999999999999' saturates at the int
// maximum. The name lambda passes each raw value through paramName and uses 'Missing' for the null
// row.
INSTANTIATE_TEST_SUITE_P(Rules, RefreshTime, ::testing::Values(
    RefreshCase{nullptr, 30, "30"},       // missing key: 30, not the constructor's 10
    RefreshCase{"5", 10, "10"},           // below 10 becomes 10
    RefreshCase{"abc", 10, "10"},         // letters only: no digits, 0, then 10
    RefreshCase{"", 10, "10"},
    RefreshCase{"10", 10, "10"},
    RefreshCase{"45", 45, "45"},
    RefreshCase{"  60s", 60, "60"},       // leading digits count, the rest is ignored
    RefreshCase{"-50", 10, "10"},
    RefreshCase{"99999999999999", 2147483647, "2147483647"}), // saturates
    [](const auto &info) { return info.param.file ? vq::test::paramName(info.param.file) : std::string("Missing"); });

// The file mixes a comment line, a foreign section, and a lower-case 'settings' section holding an
// upper-case TITLE with a quoted value and an unknown key. The write must keep all of it.
TEST_F(OptionFile, EmptyConnectStaysEmptyAndOtherContentIsKept)
{
    writeAll(ini(),
             "; kept comment\n"
             "[Other]\nx=1\n\n"
             "[settings]\nTITLE=\"Gate 2\"\nconnect=\nextra=keep me\n");
    {
        Option o(ini());
        EXPECT_EQ(o.connect, QString());
        EXPECT_EQ(o.title, QStringLiteral("Gate 2")) << "section and key names ignore letter case";
        EXPECT_EQ(o.autorefresh, QStringLiteral("0"));
    }
    const QByteArray text = readAll(ini());
    EXPECT_TRUE(text.startsWith("; kept comment\n[Other]\nx=1\n")) << text.constData();
    EXPECT_TRUE(text.contains("connect=\n"));
    EXPECT_TRUE(text.contains("extra=keep me\n"));
    EXPECT_TRUE(text.contains("TITLE=Gate 2\n")) << "an existing key is updated where it stands";
    // Counting both spellings shows the write updated the existing lower-case section instead of
    // adding a second one.
    EXPECT_EQ(text.count("[settings]") + text.count("[Settings]"), 1);
    // Keys added to the section follow in the fixed order.
    const qsizetype a = text.indexOf("autorefresh=");
    // indexOf gives -1 for a missing key. Requiring a >= 0 together with the strict chain rules
    // that out for all four, since each later index must exceed a non-negative one.
    const qsizetype b = text.indexOf("autorefreshTime=");
    const qsizetype c = text.indexOf("peopleComboBoxCamera1=");
    const qsizetype d = text.indexOf("visitComboBoxCamera2=");
    EXPECT_TRUE(a >= 0 && a < b && b < c && c < d) << text.constData();
}

// A damaged file's raw bytes, plus a name that becomes the generated test name.
struct BadFileCase {
    const char *what;
    QByteArray content;
};

class BadFile : public OptionFile, public ::testing::WithParamInterface<BadFileCase> {};

// After defaults are loaded from a bad file, the destructor's write must yield a file that a
// second Option reads back to the same defaults, and that contains the standard key block.
TEST_P(BadFile, GivesDefaultsAndAUsableFile)
{
    writeAll(ini(), GetParam().content);
    {
        Option o(ini());
        EXPECT_EQ(o.autorefreshTime, 30);
        EXPECT_EQ(o.title, QStringLiteral("人员出入登记软件"));
        EXPECT_EQ(o.autorefresh, QStringLiteral("0"));
    }
    Option again(ini());
    EXPECT_EQ(again.autorefreshTime, 30);
    EXPECT_EQ(again.title, QStringLiteral("人员出入登记软件"));
    EXPECT_TRUE(readAll(ini()).contains("[Settings]\nconnect=\nautorefresh=0\nautorefreshTime=30\n"));
}

// The binary row passes its length of 16 explicitly so the embedded zero bytes are kept. The huge
// row is 2,097,152 copies of one letter with no line break.
INSTANTIATE_TEST_SUITE_P(Garbage, BadFile, ::testing::Values(
    BadFileCase{"binary", QByteArray("\x00\x01\xff\xfe[Set\x00tings]\n\x80\x81=\x82", 16)},
    BadFileCase{"NoSection", QByteArray("title=nope\nautorefreshTime=5\n")},
    BadFileCase{"empty", QByteArray()},
    BadFileCase{"SectionOnly", QByteArray("[Settings")},
    BadFileCase{"huge", QByteArray(2 * 1024 * 1024, 'x')}),
    [](const auto &info) { return std::string(info.param.what); });

// A directory at the file's path makes the read fall back to defaults and makes save() return
// false. The test calls save() directly instead of relying on the destructor.
TEST_F(OptionFile, UnreadableFileGivesDefaults)
{
    // A folder where the file should be cannot be read (nor written).
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Vondrel.ini")));
    Option o(ini());
    EXPECT_EQ(o.autorefreshTime, 30);
    EXPECT_FALSE(o.save());
}

// Expects the reader to accept a file in the older Chinese code page, not only UTF-8.
TEST_F(OptionFile, OlderChineseCodePageFileIsRead)
{
    // "东门" in GB18030.
    writeAll(ini(), QByteArray("[Settings]\ntitle=\xb6\xab\xc3\xc5\n"));
    Option o(ini());
    EXPECT_EQ(o.title, QStringLiteral("东门"));
}

// Registers the object as the current option, then checks that its destruction resets the slot to
// null so no pointer outlives it.
TEST(OptionSlot, CurrentOptionIsClearedWhenItGoes)
{
    QTemporaryDir dir;
    {
        Option o(dir.filePath(QStringLiteral("Vondrel.ini")));
        setCurrentOption(&o);
        EXPECT_EQ(currentOption(), &o);
    }
    EXPECT_EQ(currentOption(), nullptr);
}

// exportFolder is empty by default and is not written then. Once set, it is appended after title,
// so the whole file is the first-run text plus one line.
TEST_F(OptionFile, ExportFolderIsKeptAfterTitleOnceThereIsOne)
{
    {
        Option o(ini());
        EXPECT_TRUE(o.exportFolder.isEmpty());
        o.exportFolder = QStringLiteral("/home/门卫/导出");
    }
    EXPECT_EQ(readAll(ini()), kFirstRunFile + "exportFolder=/home/门卫/导出\n");
    Option again(ini());
    EXPECT_EQ(again.exportFolder, QStringLiteral("/home/门卫/导出"));
}

namespace {

// How the write at the end of a run is made to fail.
struct ExitWriteFault {
    const char *name;
    // True for the full-disk case, which needs a small tmpfs mount and is skipped where mounting
    // is not permitted. False uses a 4096-byte file size limit instead.
    bool needsTmpfs;
};

class OptionsAtExit : public ::testing::TestWithParam<ExitWriteFault> {};

// Starts Option under one of two write faults, changes the title and lets the object go. The write
// must fail without touching the old file, report exactly one error naming the path, and leave no
// temporary files in the folder.
TEST_P(OptionsAtExit, FailedWriteKeepsTheOldFileAndIsReportedOnceNamingIt)
{
    vqtest::SmallTmpfs fs;
    QTemporaryDir plain;
    if (GetParam().needsTmpfs && !fs.ok())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const QString folder = GetParam().needsTmpfs ? fs.path() : plain.path();
    const QString ini = folder + QStringLiteral("/Vondrel.ini");
    // A file that a start fully reads, larger than the limit below.
    const QByteArray before = kFirstRunFile + "[Other]\nnote=" + QByteArray(6000, 'n') + "\n";
    ASSERT_TRUE(vqtest::putFile(ini, before));

    RecordingReporter reports;
    ScopedReporter scope(&reports);
    {
        // The limit lives inside the inner scope so it is still in force when the destructor
        // writes, and is lifted before the old file is read back.
        std::optional<vqtest::FileSizeLimit> limit;
        if (GetParam().needsTmpfs)
            ASSERT_TRUE(fs.fill());
        else
            limit.emplace(4096);
        // Built after the fault is in place; reading must still succeed, since only writing is
        // blocked.
        Option o(ini);
        EXPECT_EQ(o.autorefreshTime, 30);
        o.title = QStringLiteral("新的标题");
        // The program's end: the options object goes (before the limit).
    }
    EXPECT_EQ(readAll(ini), before) << "the old file stays whole";
    ASSERT_EQ(reports.texts().size(), 1) << reports.texts().join(u'\n').toStdString();
    EXPECT_TRUE(reports.texts().first().startsWith(QStringLiteral("不能保存设置文件 ")));
    EXPECT_TRUE(reports.texts().first().contains(ini)) << reports.texts().first().toStdString();
    EXPECT_EQ(reports.messages.first().kind, Reporter::Kind::Error);
    EXPECT_EQ(vqtest::tempFilesIn(folder), QStringList());

    // The next start reads the old values, not the defaults.
    Option next(ini);
    EXPECT_EQ(next.title, QStringLiteral("人员出入登记软件"));
    // Reads the foreign section through IniFile directly to confirm the 6000-character note
    // survived intact.
    EXPECT_EQ(IniFile(ini).value(QStringLiteral("Other"), QStringLiteral("note"), QString()).size(), 6000);
}

// Both fault kinds share one test body; their names become the test-name suffixes.
const ExitWriteFault kExitFaults[] = {{"SizeLimit", false}, {"FullDisk", true}};
INSTANTIATE_TEST_SUITE_P(Faults, OptionsAtExit, ::testing::ValuesIn(kExitFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// With a reporter installed, a normal first run writes the standard file and produces no message
// at all.
TEST_F(OptionFile, SuccessfulWriteAtExitReportsNothing)
{
    RecordingReporter reports;
    ScopedReporter scope(&reports);
    { Option o(ini()); }
    EXPECT_EQ(readAll(ini()), kFirstRunFile);
    EXPECT_TRUE(reports.messages.isEmpty());
}

} // namespace

// Files damaged in ways seen in the field: a value set in them reads back
// after the text is written and read again.
struct DamagedIni {
    const char *name;
    QByteArray bytes;
};

class IniRoundTrip : public ::testing::TestWithParam<DamagedIni> {};

// Sets an existing key and a new key, turns the file into text, and parses the UTF-8 of that text
// again; both values must read back. The second serialisation must equal the first, so repeated
// saves stay stable.
TEST_P(IniRoundTrip, ValueSetReadsBackAfterWriting)
{
    IniFile ini = IniFile::fromData(GetParam().bytes);
    const QString title = QStringLiteral("v2011-03-05 08:07v");
    ini.setValue(QStringLiteral("Settings"), QStringLiteral("title"), title);
    ini.setValue(QStringLiteral("Settings"), QStringLiteral("new"), QStringLiteral("1"));

    const IniFile again = IniFile::fromData(ini.toText().toUtf8());
    EXPECT_EQ(again.value(QStringLiteral("Settings"), QStringLiteral("title")), title);
    EXPECT_EQ(again.value(QStringLiteral("Settings"), QStringLiteral("new")), QStringLiteral("1"));
    // Writing the text a second time changes nothing more.
    EXPECT_EQ(again.toText(), ini.toText());
}

// The rows differ in where byte-order marks sit relative to the first section. The test only needs
// the Settings values to survive a write and a read.
INSTANTIATE_TEST_SUITE_P(Files, IniRoundTrip, ::testing::Values(
    // A stray byte-order mark that starts the first line kept: once written,
    // it must not be taken for the file's own mark.
    DamagedIni{"StrayMarkBeforeDuplicateSection", QByteArray::fromBase64(
        "W1sAAAARxQ0KYXVlZrDo2Arvu79bU2V0dGluZ3NdEXRpdGxlPTIwMTEtMDMtMDU1IDA4OjA3OjA5CltTZXR0aW5nc10K"
        "dGl0bGU9ZHVw7f8xLTAzLTA1IDA4OjA3")},
    DamagedIni{"TwoMarks", QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFkey=1\n[Settings]\ntitle=x\n")},
    DamagedIni{"MarkThenSection", QByteArray("\xEF\xBB\xBF[Settings]\ntitle=x\n")}),
    [](const ::testing::TestParamInfo<DamagedIni> &info) { return std::string(info.param.name); });
