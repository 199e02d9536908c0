// The workbook export, read back by openpyxl.
#include "BeyondSupport.h"

#include "AtomicFile.h"
#include "VisitExport.h"
#include "VisitListExport.h"
#include "XlsxExport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

using namespace vondrel;
using namespace vondrel::beyond;

namespace {

// Each test gets a fresh temporary folder, removed with the fixture, so one test's files and
// leftovers never reach another.
class XlsxExportTest : public ::testing::Test {
protected:
    QString file(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
    // A file that cannot be opened reads as empty, which differs from every earlier content the
    // tests write.
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Lists files, hidden ones included, whose names isAtomicTempName accepts; an export that
    // finished or failed must leave none.
    QStringList tempFilesLeft() const
    {
        QStringList out;
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
            if (vq::isAtomicTempName(name))
                out << name;
        return out;
    }
    QTemporaryDir dir;
};

// readWorkbook gives rows as arrays of cells, each cell a [type, value] pair; row 0 is the header.
QJsonArray cell(const QJsonObject &book, int row, int column)
{
    return book[QStringLiteral("rows")].toArray()[row].toArray()[column].toArray();
}

TEST_F(XlsxExportTest, TextsStayTextTimesBecomeDateTimes)
{
    visitInfo a = makeVisit("张三", "2026-03-01 08:07:09", "2026-03-01 10:12:09");
    a.remark = u8("第一行\n第二行");
    a.companions = 2;
    a.entryGate = u8("东门");
    a.leaveGate = u8("停车场");
    visitInfo b = makeVisit("Ann O'Neil", "2026-03-02 23:59:59");
    b.docNumber = u8("11010819800502001X");
    b.phone = u8("0086-010-62345678");
    b.birthDate = u8("1980-01-01");
    b.workUnit = u8("=SUM(A1:A2)");
    // An entry time that is not a time: its cell must stay text instead of becoming a datetime.
    visitInfo c = makeVisit("坏时间", "不是时间");
    // Each row pairs a visit pointer with its stay text and its companions; a, b and c outlive the
    // write.
    const std::vector<ExportRow> rows = {{&a, u8("02小时05分"), {u8("小明"), u8("随行人员")}},
                                         {&b, u8("45分"), {}},
                                         {&c, QString(), {}}};
    const QString path = file("visits.xlsx");
    QString error;
    ASSERT_TRUE(writeXlsxExport(path, rows, &error)) << error.toStdString();
    EXPECT_TRUE(tempFilesLeft().isEmpty());

    const QJsonObject book = readWorkbook(path);
    ASSERT_FALSE(book.isEmpty());
    EXPECT_EQ(book[QStringLiteral("sheets")].toArray(), QJsonArray({u8("来访记录")}));
    EXPECT_EQ(book[QStringLiteral("freeze")].toString(), QStringLiteral("A2"));
    const QJsonArray all = book[QStringLiteral("rows")].toArray();
    ASSERT_EQ(all.size(), 4);
    // Nineteen columns: the first seventeen are the tab-separated export's, and the four from
    // index 15 are the two gates, then the stay and the companions.
    const QStringList header = xlsxHeader();
    ASSERT_EQ(header.size(), 19);
    EXPECT_EQ(header.mid(0, 17), exportHeader()) << "the tab-separated export's columns, in its order";
    EXPECT_EQ(header.mid(15), QStringList({u8("登记门岗"), u8("离开门岗"), u8("停留时间"), u8("随行人员")}));
    for (int c = 0; c < 19; ++c) {
        EXPECT_EQ(cell(book, 0, c)[1].toString(), header[c]);
        EXPECT_TRUE(book[QStringLiteral("bold")].toArray()[c].toBool()) << c;
    }

    struct Expect { int row; int column; const char *type; const char *value; };
    // Texts that look like numbers or formulas (the ID number, the phone with leading zeros,
    // "=SUM(A1:A2)") stay text; companions become a number, their names are joined with 、, and an
    // absent value leaves an empty cell.
    const std::vector<Expect> expected = {
        {1, 0, "text", "张三"},
        {1, 2, "text", "1980-05-02"},
        {1, 4, "text", "110108198005020018"},
        {1, 5, "text", "01062345678"},
        {1, 8, "datetime", "2026-03-01 08:07:09"},
        {1, 9, "datetime", "2026-03-01 10:12:09"},
        {1, 11, "number", "2"},
        {1, 12, "text", "第一行\n第二行"},
        {1, 15, "text", "东门"},
        {1, 16, "text", "停车场"},
        {1, 17, "text", "02小时05分"},
        {1, 18, "text", "小明、随行人员"},
        {2, 16, "empty", ""},
        {2, 18, "empty", ""},
        {2, 0, "text", "Ann O'Neil"},
        {2, 4, "text", "11010819800502001X"},
        {2, 5, "text", "0086-010-62345678"},
        {2, 6, "text", "=SUM(A1:A2)"},
        {2, 8, "datetime", "2026-03-02 23:59:59"},
        {2, 9, "empty", ""},
        {2, 11, "number", "0"},
        {3, 8, "text", "不是时间"},
        {3, 17, "empty", ""},
    };
    for (const Expect &e : expected) {
        const QJsonArray got = cell(book, e.row, e.column);
        EXPECT_EQ(got[0].toString(), QString::fromUtf8(e.type)) << e.row << "," << e.column;
        EXPECT_EQ(got[1].toString(), QString::fromUtf8(e.value)) << e.row << "," << e.column;
    }
    // Column 8 carries a date-time format and column 4 the text format "@", so a spreadsheet keeps
    // the ID number as typed.
    EXPECT_EQ(book[QStringLiteral("formats")].toArray()[8].toString(), QStringLiteral("yyyy-mm-dd hh:mm:ss"));
    EXPECT_EQ(book[QStringLiteral("formats")].toArray()[4].toString(), QStringLiteral("@"));

    // Columns fit their widest text: the ID number is wider than the sex.
    const QJsonObject widths = book[QStringLiteral("widths")].toObject();
    EXPECT_GE(widths[QStringLiteral("E")].toDouble(), 18.0);
    EXPECT_LT(widths[QStringLiteral("B")].toDouble(), widths[QStringLiteral("E")].toDouble());
    EXPECT_GE(widths[QStringLiteral("I")].toDouble(), 19.0);
}

// A long list is written a page at a time: the file holds every batch in
// order, the columns fit a wide value of the last batch, and a stream given
// up leaves the earlier file whole and nothing else in the folder.
TEST_F(XlsxExportTest, StreamedBatchesMakeTheWholeFileOrNone)
{
    // Each file type is run twice: first given up after one batch, then completed.
    struct Case {
        const char *name;
        ExportFileType type;
    };
    std::vector<visitInfo> visits;
    for (int i = 0; i < 3000; ++i) {
        visits.push_back(makeVisit("张三", "2026-03-01 08:07:09"));
        visits.back().name = QStringLiteral("来宾%1").arg(i);
    }
    // Only the last visit has a long work unit, so column G fits it only if widths take the last
    // batch into account.
    visits.back().workUnit = QString(40, u'宽');
    // Answers every lookup with an empty map, a successful read that finds no companions.
    const CompanionReader noCompanions = [](const QStringList &) {
        return std::optional<QHash<QString, QStringList>>(QHash<QString, QStringList>());
    };
    for (const Case &c : {Case{"visits.xlsx", ExportFileType::Workbook}, Case{"visits.xls", ExportFileType::TabText}}) {
        const QString path = file(c.name);
        // An earlier file under the same name, which the abandoned stream must leave intact.
        const QByteArray earlier(100, 'e');
        ASSERT_TRUE(vq::writeFileAtomically(path, earlier));
        const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        QString error;
        {
            VisitExportStream out(path, c.type, 0);
            ASSERT_TRUE(out.open(&error)) << error.toStdString();
            std::vector<const visitInfo *> batch;
            for (int i = 0; i < 1000; ++i)
                batch.push_back(&visits[size_t(i)]);
            ASSERT_TRUE(out.append(batch, noCompanions, &error)) << error.toStdString();
            EXPECT_EQ(readAll(path), earlier) << c.name << ": nothing under the name before the end";
        }
        EXPECT_EQ(readAll(path), earlier) << c.name;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before) << c.name << ": nothing left";

        VisitExportStream out(path, c.type, 0);
        ASSERT_TRUE(out.open(&error)) << error.toStdString();
        // Three batches of 1000, at first = 0, 1000 and 2000, then one commit.
        for (size_t first = 0; first < visits.size(); first += 1000) {
            std::vector<const visitInfo *> batch;
            for (size_t i = first; i < first + 1000; ++i)
                batch.push_back(&visits[i]);
            ASSERT_TRUE(out.append(batch, noCompanions, &error)) << error.toStdString();
        }
        ASSERT_TRUE(out.commit(&error)) << error.toStdString();
        EXPECT_TRUE(tempFilesLeft().isEmpty()) << c.name;
        // The tab-text file must equal, byte for byte, the export written in one go from the same
        // seventeen fields per visit, with companions as a number.
        if (c.type == ExportFileType::TabText) {
            QList<QStringList> rows;
            for (const visitInfo &v : visits)
                rows << QStringList{v.name,      v.sex,       v.birthDate, v.docType,   v.docNumber,
                                    v.phone,     v.workUnit,  v.address,   v.entryTime, v.leaveTime,
                                    v.reason,    QString::number(v.companions), v.remark, v.visitee,
                                    v.guardOnDuty, v.entryGate, v.leaveGate};
            EXPECT_EQ(readAll(path), exportBytes(rows)) << "the same bytes as written at once";
            continue;
        }
        const QJsonObject book = readWorkbook(path);
        const QJsonArray all = book[QStringLiteral("rows")].toArray();
        // The header plus 3000 visits, first and last in their batch order.
        ASSERT_EQ(all.size(), 3001);
        EXPECT_EQ(cell(book, 1, 0)[1].toString(), u8("来宾0"));
        EXPECT_EQ(cell(book, 3000, 0)[1].toString(), u8("来宾2999"));
        EXPECT_EQ(cell(book, 3000, 6)[1].toString(), QString(40, u'宽'));
        // Forty wide characters need a width of at least 60.
        EXPECT_GE(book[QStringLiteral("widths")].toObject()[QStringLiteral("G")].toDouble(), 60.0)
            << "column 工作单位 fits the last batch's value";
    }
}

TEST_F(XlsxExportTest, EmptyListGivesTheHeaderAlone)
{
    const QString path = file("empty.xlsx");
    QString error;
    // An empty row list still succeeds; the header row is written alone, starting with 姓名.
    ASSERT_TRUE(writeXlsxExport(path, {}, &error)) << error.toStdString();
    const QJsonObject book = readWorkbook(path);
    ASSERT_EQ(book[QStringLiteral("rows")].toArray().size(), 1);
    EXPECT_EQ(cell(book, 0, 0)[1].toString(), u8("姓名"));
}

TEST_F(XlsxExportTest, FileNames)
{
    struct Case { const char *chosen; const char *written; };
    // ".xlsx" is appended unless the name already ends in it, whatever its case; "b.xls" becomes
    // "b.xls.xlsx", and a name that is only ".xlsx" gains a second one.
    for (const Case &c : std::vector<Case>{{"visits", "visits.xlsx"},
                                           {"a.XLSX", "a.XLSX"},
                                           {"b.xls", "b.xls.xlsx"},
                                           {".xlsx", ".xlsx.xlsx"},
                                           {"/tmp/报表.xlsx", "/tmp/报表.xlsx"}})
        EXPECT_EQ(xlsxFileName(u8(c.chosen)), u8(c.written)) << c.chosen;
    EXPECT_EQ(exportTypeOfFilter(exportFilterText(ExportFileType::Workbook)), ExportFileType::Workbook);
    EXPECT_EQ(exportTypeOfFilter(exportFilterText(ExportFileType::TabText)), ExportFileType::TabText);
    // Filter texts round-trip to their type, and an unknown one falls back to tab text.
    EXPECT_EQ(exportTypeOfFilter(QStringLiteral("nonsense")), ExportFileType::TabText);
    EXPECT_EQ(exportFilterText(ExportFileType::Workbook), u8("Excel 工作簿 (*.xlsx)"));
}

TEST_F(XlsxExportTest, MissingFolderIsReportedWithItsPath)
{
    const QString path = file("no/such/folder/visits.xlsx");
    visitInfo a = makeVisit("张三", "2026-03-01 08:07:09");
    QString error;
    // No folder to write into: the export fails, names the path and creates no file.
    EXPECT_FALSE(writeXlsxExport(path, {{&a, QString(), {}}}, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(XlsxExportTest, ReadOnlyFolderIsReportedWithItsPath)
{
    // Root ignores the folder's missing write permission, so under root the write would not fail.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QString sub = file("locked");
    ASSERT_TRUE(QDir().mkpath(sub));
    const QString path = sub + QStringLiteral("/visits.xlsx");
    ASSERT_TRUE(vq::writeFileAtomically(path, "earlier"));
    // Read and enter only: no new file, temporary or final, can be created in the folder.
    ASSERT_TRUE(QFile::setPermissions(sub, QFile::ReadOwner | QFile::ExeOwner));
    visitInfo a = makeVisit("张三", "2026-03-01 08:07:09");
    QString error;
    EXPECT_FALSE(writeXlsxExport(path, {{&a, QString(), {}}}, &error));
    // Write permission is given back before the checks so the temporary folder can still be
    // removed at the end.
    QFile::setPermissions(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_EQ(readAll(path), QByteArray("earlier"));
}

// Writes past RLIMIT_FSIZE fail as on a full disk, even for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // process; the old handler is kept for the destructor.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lim = m_old;
        // Only the soft limit changes, which any user may lower; the hard limit stays as it was.
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        // The old limit comes back before the old handler, so no write under the restored handler
        // can still exceed the test limit.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

class FullDisk : public XlsxExportTest, public ::testing::WithParamInterface<rlim_t> {};

// Limits below the workbook's size and below its uncompressed sheet: the
// export fails with the path, the earlier file stays whole, no temporary is
// left.
TEST_P(FullDisk, KeepsTheEarlierFileWhole)
{
    const QString path = file("visits.xlsx");
    const QByteArray earlier(1000, 'e');
    ASSERT_TRUE(vq::writeFileAtomically(path, earlier));
    std::vector<visitInfo> visits;
    for (int i = 0; i < 3000; ++i) {
        visits.push_back(makeVisit("张三", "2026-03-01 08:07:09"));
        visits.back().docNumber = QStringLiteral("1101081980%08d").arg(i * 7919 % 100000000);
    }
    std::vector<ExportRow> rows;
    for (const visitInfo &v : visits)
        rows.push_back({&v, u8("45分"), {}});
    QString error;
    // written is read after the block, where the size limit is lifted again, so the checks and the
    // later file reads run without it.
    bool written;
    {
        FileSizeLimit limit(GetParam());
        written = writeXlsxExport(path, rows, &error);
    }
    EXPECT_FALSE(written);
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_EQ(readAll(path), earlier);
    EXPECT_TRUE(tempFilesLeft().isEmpty()) << tempFilesLeft().join(u' ').toStdString();
}

// Each limit becomes a test named after it, e.g. Bytes4096.
INSTANTIATE_TEST_SUITE_P(Limits, FullDisk, ::testing::Values(rlim_t(4096), rlim_t(60000), rlim_t(400000)),
                         [](const ::testing::TestParamInfo<rlim_t> &info) {
                             return "Bytes" + std::to_string(info.param);
                         });

} // namespace
