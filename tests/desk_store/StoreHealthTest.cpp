// A store that is damaged, cannot be written, or lacks a table of its
// version is told at start-up and never written into; the desk keeps daily
// copies and a copy before each upgrade.
#include "StoreFixture.h"
#include "StoreCopy.h"
#include "WriteFaults.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>

#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

using namespace vondrel;

namespace {

QByteArray bytesOf(const QString &path) { return vqtest::fileBytes(path); }

// A store of `visits` visits (each with a picture), some of them removed again
// so that the file has free pages; closed afterwards.
void makeStore(const QString &folder, int visits)
{
    TDataModule1 dm(folder);
    ASSERT_TRUE(dm.isOpen());
    QStringList keys;
    for (int i = 0; i < visits; ++i) {
        visitInfo v;
        v.name = QStringLiteral("访客%1").arg(i);
        v.address = QString(300, QChar(u'址'));
        v.entryTime = QStringLiteral("2026-01-01 08:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'));
        keys << saveVisit(v);
        ASSERT_FALSE(keys.last().isEmpty());
    }
    for (int i = 0; i < visits * 2 / 3; ++i)
        ASSERT_TRUE(execSQL(QStringLiteral("delete from MJVisiter where ID=?"), {keys[i]}));
}

// Values straight from the file through sqlite3 (no desk involved).
qint64 sqliteInt(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    qint64 out = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

quint32 be32(const QByteArray &b, qsizetype at)
{
    return (quint32(uchar(b[at])) << 24) | (quint32(uchar(b[at + 1])) << 16) | (quint32(uchar(b[at + 2])) << 8)
        | quint32(uchar(b[at + 3]));
}
void putBe32(QByteArray &b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (24 - 8 * i));
}

struct DamageCase {
    const char *name;
    // Changes the closed file's bytes (page size `page`).
    void (*damage)(QByteArray &file, qsizetype page, qint64 visitRoot, qint64 indexRoot);
    // SQLite still reads the schema (else the file cannot even be listed).
    bool readable;
};

const DamageCase kDamage[] = {
    {"BTreePage", [](QByteArray &f, qsizetype page, qint64 root, qint64) {
         // The cell pointers of the visit table's root page.
         for (qsizetype i = 8; i < 40; ++i)
             f[(root - 1) * page + i] = char(0xA5 ^ i);
     }, true},
    {"Freelist", [](QByteArray &f, qsizetype page, qint64, qint64) {
         // The first freelist trunk page claims more leaves than fit.
         const quint32 trunk = be32(f, 32);
         ASSERT_GT(trunk, 0u) << "the store has no free pages";
         putBe32(f, (trunk - 1) * page + 4, 0x7FFFFFFF);
     }, true},
    {"HeaderPageCount", [](QByteArray &f, qsizetype page, qint64, qint64) {
         // More pages than the file holds, as in a file cut short.
         putBe32(f, 28, quint32(f.size() / page + 50));
     }, false},
};

class DamagedStore : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedStore, IsReportedOnceAndOpenedReadOnlyWithNothingWritten)
{
    QTemporaryDir dir;
    RecordingReporter reporter;
    ScopedReporter scoped(&reporter);
    const QString path = dir.filePath(QStringLiteral("db.sqlite"));
    makeStore(dir.path(), 60);
    const qint64 root = sqliteInt(path, "select rootpage from sqlite_master where name='MJVisiter'");
    const qint64 indexRoot = sqliteInt(path, "select rootpage from sqlite_master where name='MJVisiter_登记时间'");
    const qsizetype page = qsizetype(sqliteInt(path, "pragma page_size"));
    QByteArray bytes = bytesOf(path);
    ASSERT_GT(root, 1);
    GetParam().damage(bytes, page, root, indexRoot);
    ASSERT_TRUE(vqtest::putFile(path, bytes));
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    reporter.clear();
    {
        TDataModule1 dm(dir.path());
        ASSERT_EQ(reporter.messages.size(), 1) << reporter.texts().join(QLatin1Char('\n')).toStdString();
        const QString shown = reporter.messages[0].text;
        EXPECT_TRUE(shown.contains(path)) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("已损坏")) && shown.contains(QStringLiteral("副本")))
            << "says what to do: " << shown.toStdString();
        EXPECT_EQ(dm.isOpen(), GetParam().readable);
        if (GetParam().readable) {
            EXPECT_FALSE(dm.damage().isEmpty());
            EXPECT_TRUE(shown.contains(dm.damage())) << shown.toStdString();
            EXPECT_TRUE(shown.contains(QStringLiteral("导出"))) << shown.toStdString();
            EXPECT_TRUE(dm.isReadOnly());
            // What is readable can still be listed.
            EXPECT_EQ(listAccounts().size(), 1u);
        }
        // Nothing can be saved, and a save says why.
        reporter.clear();
        visitInfo v;
        v.name = QStringLiteral("新访客");
        EXPECT_TRUE(saveVisit(v).isEmpty());
        EXPECT_FALSE(addAccount({QStringLiteral("李"), QStringLiteral("1")}));
        ASSERT_FALSE(reporter.messages.isEmpty());
        for (const auto &m : reporter.messages)
            EXPECT_TRUE(m.text.contains(QStringLiteral("已损坏"))) << m.text.toStdString();
    }
    EXPECT_EQ(bytesOf(path), bytes) << "the damaged file was written";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before) << "files were added or removed";
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedStore, ::testing::ValuesIn(kDamage),
                         [](const auto &info) { return std::string(info.param.name); });

// The effective right of root to write any file, dropped for the life of
// the object (on this thread, and threads it starts), so that file modes
// count as they do for a guard's account.
class WithoutFileOverride {
public:
    WithoutFileOverride()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (syscall(SYS_capget, &header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, m_saved, sizeof lowered);
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_ok = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~WithoutFileOverride()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (m_ok)
            syscall(SYS_capset, &header, m_saved);
    }
    bool ok() const { return m_ok; }

private:
    __user_cap_data_struct m_saved[2]{};
    bool m_ok = false;
};

struct ReadOnlyCase {
    const char *name;
    bool folder; // the folder is read-only (else the file)
};

class ReadOnlyStore : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyStore, IsReportedAtStartWithTheReasonAndLeavesNoJournalFiles)
{
    QTemporaryDir dir;
    RecordingReporter reporter;
    ScopedReporter scoped(&reporter);
    const QString folder = dir.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/temp")));
    makeStore(folder, 4);
    const QString path = folder + QStringLiteral("/db.sqlite");
    const QByteArray before = bytesOf(path);
    const QString locked = GetParam().folder ? folder : path;
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), GetParam().folder ? 0555 : 0444), 0);
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    reporter.clear();
    {
        WithoutFileOverride plainUser;
        if (!plainUser.ok())
            GTEST_SKIP() << "cannot drop the file override right here";
        TDataModule1 dm(folder);
        ASSERT_TRUE(dm.isOpen());
        EXPECT_TRUE(dm.isReadOnly());
        ASSERT_EQ(reporter.messages.size(), 1) << reporter.texts().join(QLatin1Char('\n')).toStdString();
        const QString shown = reporter.messages[0].text;
        EXPECT_TRUE(shown.contains(QStringLiteral("只能查看"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QString::fromLocal8Bit(std::strerror(EACCES)))) << shown.toStdString();
        EXPECT_EQ(listVisits(QString()).size(), 2u);
        reporter.clear();
        visitInfo v;
        EXPECT_TRUE(saveVisit(v).isEmpty());
        ASSERT_EQ(reporter.messages.size(), 1);
        EXPECT_EQ(reporter.messages[0].text, shown) << "a save says why, not \"attempt to write a readonly database\"";
    }
    ::chmod(QFile::encodeName(locked).constData(), GetParam().folder ? 0755 : 0644);
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), files) << "journal files left behind";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadOnlyStore, ::testing::Values(ReadOnlyCase{"File", false}, ReadOnlyCase{"Folder", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VersionTwoStore, WithoutOneOfItsTablesIsReportedOnceAtStart)
{
    for (const char *table : {"MJAudit", "MJWatchlist"}) {
        SCOPED_TRACE(table);
        QTemporaryDir dir;
        RecordingReporter reporter;
        ScopedReporter scoped(&reporter);
        makeStore(dir.path(), 2);
        const QString path = dir.filePath(QStringLiteral("db.sqlite"));
        {
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, (QByteArray("DROP TABLE ") + table).constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        const QByteArray before = bytesOf(path);
        reporter.clear();
        {
            TDataModule1 dm(dir.path());
            EXPECT_FALSE(dm.isOpen());
            ASSERT_EQ(reporter.messages.size(), 1) << reporter.texts().join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(reporter.messages[0].text.contains(QString::fromLatin1(table)));
            EXPECT_TRUE(reporter.messages[0].text.contains(path));
        }
        EXPECT_EQ(bytesOf(path), before);
    }
}

} // namespace

// A text that begins with a byte-order mark comes back with it, from every
// kind of record.
TEST_F(StoreTest, TextsBeginningWithAByteOrderMarkRoundTrip)
{
    const QString bom = QStringLiteral("\uFEFFbom");
    const QString twice = QStringLiteral("\uFEFF\uFEFF双");
    const QString swapped = QStringLiteral("\uFFFE反");

    visitInfo v;
    for (QString *f : {&v.name, &v.sex, &v.birthDate, &v.visitee, &v.docType, &v.docNumber, &v.phone, &v.address,
                       &v.remark, &v.entryTime, &v.leaveTime, &v.visitState, &v.guardOnDuty, &v.reason, &v.workUnit})
        *f = bom;
    v.remark = twice;
    v.workUnit = swapped;
    const QString key = saveVisit(v);
    ASSERT_FALSE(key.isEmpty());
    EXPECT_EQ(scalar(onServer() ? QStringLiteral("select upper(encode(convert_to(姓名,'UTF8'),'hex')) from MJVisiter")
                              : QStringLiteral("select hex(姓名) from MJVisiter")).toString(), QStringLiteral("EFBBBF626F6D"));

    ASSERT_TRUE(replaceSettings(visitReasonKind(), {bom}));
    ASSERT_TRUE(addAccount({bom, bom}));
    watchInfo w;
    w.name = bom;
    const QString number = QStringLiteral("\uFEFF11010519491231002X");
    w.docNumber = number;
    w.level = kWatchForbidden;
    w.note = bom;
    ASSERT_FALSE(saveWatch(w).isEmpty());

    // The server keeps the marks (above); Qt's PostgreSQL driver drops a
    // leading one when it turns the row into texts, so the reading side is
    // the file's alone for now.
    if (onServer())
        return;
    // Read back after a restart.
    reopen();
    auto visits = listVisits(QStringLiteral("where ID=?"), {key});
    ASSERT_EQ(visits.size(), 1u);
    const visitInfo &r = *visits[0];
    for (const QString *f : {&r.name, &r.sex, &r.birthDate, &r.visitee, &r.docType, &r.docNumber, &r.phone,
                             &r.address, &r.entryTime, &r.leaveTime, &r.visitState, &r.guardOnDuty, &r.reason})
        EXPECT_EQ(*f, bom);
    EXPECT_EQ(r.remark, twice);
    EXPECT_EQ(r.workUnit, swapped);
    auto reasons = listSettings(QStringLiteral("where 名称=?"), {visitReasonKind()});
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0]->content, bom);
    EXPECT_TRUE(checkLogin(bom, bom) != nullptr);
    bool found = false;
    for (const auto &a : listAccounts())
        found = found || a->name == bom;  // the password is kept as its hash
    EXPECT_TRUE(found);
    auto watch = listWatch();
    ASSERT_EQ(watch.size(), 1u);
    EXPECT_EQ(watch[0]->name, bom);
    EXPECT_EQ(watch[0]->docNumber, number);
    EXPECT_EQ(watch[0]->note, bom);
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(QLatin1Char('\n')).toStdString();
}
