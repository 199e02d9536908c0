/*
 * Tests the data module that opens the store, either a SQLite file in a folder or a server,
 * together with the free store functions that go through it. Fresh and reopened stores are checked
 * for tables, indexes, column order, the seeded admin and the visit reasons. Damaged, foreign or
 * altered database files must be refused at start-up with one error naming the file, and must be
 * left byte-for-byte unchanged. After a failed open, each store call fails and repeats that same
 * error text.
 */
#include "StoreFixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using namespace vondrel;

namespace {

// Empty when the file cannot be opened, so comparisons with expected bytes fail instead of
// stopping the test.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST_F(StoreTest, FreshDatabaseHasTheSchemaTheAdminAndTheReasons)
{
    // The server folds names written without quotes to lower case.
    const QStringList tables = dm->ADOConnection_update().tables();
    for (const char *t : {"MJVisiter", "MJVisiterImg", "MJAccount", "MJSettings"})
        EXPECT_TRUE(tables.contains(QLatin1String(t), Qt::CaseInsensitive)) << t;
    // The schema table must hold the version the code expects.
    EXPECT_EQ(scalar(QStringLiteral("select version from SchemaInfo")).toInt(), TDataModule1::schemaVersion);
    // The entry time index serves the date-range listing.
    if (onServer()) {
        // Index names are matched in lower case on the server, following the same folding as table
        // names.
        EXPECT_EQ(scalar(QStringLiteral("select count(*) from pg_indexes where tablename='mjvisiter' "
                                        "and indexname='mjvisiter_登记时间'")).toInt(), 1);
        // The long list's sort orders have one each, as on the file.
        EXPECT_EQ(scalar(QStringLiteral("select count(*) from pg_indexes where tablename='mjvisiter' "
                                        "and indexname like 'mjvisiter_order_%'")).toInt(), 12);
    } else {
        // The SQLite file is expected in WAL mode; the bad-file cases check that no '-wal'
        // companion appears next to a refused file.
        EXPECT_EQ(scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        // The entry time index serves the date-range listing; the list's sort
        // orders have one each (the entry time's keeps missing times in order).
        EXPECT_EQ(scalar(QStringLiteral("select count(*) from sqlite_master where type='index' and tbl_name='MJVisiter' "
                                        "and name='MJVisiter_登记时间'")).toInt(), 1);
        EXPECT_EQ(scalar(QStringLiteral("select count(*) from sqlite_master where type='index' and tbl_name='MJVisiter' "
                                        "and name like 'MJVisiter_order_%'")).toInt(), 12);
        // Only the file branch checks for the MJVisiter_inside index.
        EXPECT_EQ(scalar(QStringLiteral("select count(*) from sqlite_master where name='MJVisiter_inside'")).toInt(), 1);
    }
    // Exact column names of the visit table.
    QSqlRecord rec = dm->ADOConnection_update().record(onServer() ? QStringLiteral("mjvisiter") : QStringLiteral("MJVisiter"));
    // Nineteen columns in exact order. The loop compares by position, so a reordered column fails
    // even when the set of names matches.
    const QStringList expected = {"ID", "姓名", "性别", "出生年月", "被访人", "证件类型", "证件号码", "联系电话",
                                  "住址", "备注", "登记时间", "注销时间", "访问状态", "当班门卫", "来访事由",
                                  "工作单位", "随行人数", "登记门岗", "注销门岗"};
    ASSERT_EQ(rec.count(), expected.size());
    for (int i = 0; i < rec.count(); ++i)
        EXPECT_EQ(rec.fieldName(i).compare(expected[i], onServer() ? Qt::CaseInsensitive : Qt::CaseSensitive), 0)
            << rec.fieldName(i).toStdString();

    // The seeded admin logs in with its default password and is the only account; at least three
    // visit reasons are seeded.
    auto admin = checkLogin(QStringLiteral("admin"), QStringLiteral("582"));
    ASSERT_TRUE(admin);
    EXPECT_EQ(listAccounts().size(), 1u);
    EXPECT_GE(listSettings(QStringLiteral("where 名称='来访事由'")).size(), 3u);
    EXPECT_TRUE(reporter.messages.isEmpty());
}

// reopen closes and opens the same store. The extra account survives, and no second admin or
// SchemaInfo row is added.
TEST_F(StoreTest, ReopeningKeepsTheDataAndAddsNoSecondAdmin)
{
    ASSERT_TRUE(addAccount({QStringLiteral("张三"), QStringLiteral("1")}));
    reopen();
    ASSERT_TRUE(dm->isOpen());
    EXPECT_EQ(listAccounts().size(), 2u);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from SchemaInfo")).toInt(), 1);
}

// Raw bytes written as db.sqlite before the module opens the folder.
struct BadDbCase {
    const char *name;
    QByteArray content;
};

class BadDatabase : public ::testing::TestWithParam<BadDbCase> {};

// The module is built inside a scope so its destructor runs before the file is compared. A refused
// file must not be written to on open or on close.
TEST_P(BadDatabase, IsReportedAndNeverOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.sqlite"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(GetParam().content);
    }
    RecordingReporter reporter;
    ScopedReporter scoped(&reporter);
    {
        TDataModule1 dm(dir.path());
        EXPECT_FALSE(dm.isOpen());
        ASSERT_EQ(reporter.messages.size(), 1);
        const QString shown = reporter.messages[0].text;
        EXPECT_TRUE(shown.contains(QStringLiteral("db.sqlite"))) << shown.toStdString();
        EXPECT_EQ(reporter.messages[0].kind, Reporter::Kind::Error);

        // Every store operation shows the same error and fails.
        reporter.clear();
        // Five store calls, each expected to fail and report once, giving five messages that all
        // repeat the start-up text.
        EXPECT_FALSE(checkLogin(QStringLiteral("admin"), QStringLiteral("582")));
        visitInfo v;
        EXPECT_TRUE(saveVisit(v).isEmpty());
        EXPECT_TRUE(listVisits(QString()).empty());
        EXPECT_FALSE(addAccount({QStringLiteral("a"), QStringLiteral("b")}));
        EXPECT_FALSE(execSQL(QStringLiteral("delete from MJSettings")));
        ASSERT_EQ(reporter.messages.size(), 5);
        for (const auto &m : reporter.messages)
            EXPECT_EQ(m.text, shown);
    }
    EXPECT_EQ(fileBytes(path), GetParam().content);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
}

// The truncated-header row keeps its zero byte because the length 23 is passed; the binary row is
// 4096 bytes of one value.
INSTANTIATE_TEST_SUITE_P(Files, BadDatabase, ::testing::Values(
    BadDbCase{"Text", QByteArray("this is not a database, just some text the user put here\n").repeated(200)},
    BadDbCase{"TruncatedHeader", QByteArray("SQLite format 3\0garbage", 23)},
    BadDbCase{"Binary", QByteArray(4096, '\xA5')}),
    [](const auto &info) { return std::string(info.param.name); });

// A valid SQLite file without the store's tables is refused rather than given the schema, and the
// message names the missing visit table.
TEST(BadDatabaseForeign, ADatabaseWithoutTheTablesIsReportedAndKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.sqlite"));
    {
        // A separately named connection so it does not clash with the module's own. It is removed
        // only after the scope ends, when no QSqlDatabase copy of it is left.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec(QStringLiteral("create table other(x)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
    const QByteArray before = fileBytes(path);
    RecordingReporter reporter;
    ScopedReporter scoped(&reporter);
    {
        TDataModule1 dm(dir.path());
        EXPECT_FALSE(dm.isOpen());
        ASSERT_EQ(reporter.messages.size(), 1);
        EXPECT_TRUE(reporter.messages[0].text.contains(QStringLiteral("MJVisiter")));
    }
    EXPECT_EQ(fileBytes(path), before);
}

// With no module instance, a store call returns empty and reports exactly once.
TEST(NoDataModule, OperationsFailWithAMessage)
{
    RecordingReporter reporter;
    ScopedReporter scoped(&reporter);
    ASSERT_EQ(TDataModule1::instance(), nullptr);
    EXPECT_TRUE(listAccounts().empty());
    EXPECT_EQ(reporter.messages.size(), 1);
}

// Bound values work through execSQL. A failing statement reports the driver's own message, whose
// wording differs between SQLite and the server.
TEST_F(StoreTest, ExecSqlBindsAndReportsTheDriverMessage)
{
    EXPECT_TRUE(execSQL(QStringLiteral("delete from MJSettings where 名称=?"), {QStringLiteral("来访事由")}));
    EXPECT_TRUE(listSettings(QStringLiteral("where 名称='来访事由'")).empty());
    EXPECT_FALSE(execSQL(QStringLiteral("delete from NoSuchTable")));
    ASSERT_EQ(reporter.messages.size(), 1);
    // The engine's own words.
    const QString said = reporter.messages[0].text;
    EXPECT_TRUE(said.contains(onServer() ? QStringLiteral("does not exist") : QStringLiteral("no such table"))) << said.toStdString();
}

// 38 characters: 32 hex digits, four hyphens and two braces, all upper case. Two calls must
// differ.
TEST(Keys, AreBracedUpperCaseGuids)
{
    const QString k = newKey();
    EXPECT_EQ(k.size(), 38);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"))
                    .match(k).hasMatch()) << k.toStdString();
    EXPECT_NE(newKey(), k);
}

// A zero-length file counts as a new database and gets the schema and admin, unlike the non-empty
// bad files above.
TEST(EmptyDatabaseFile, GetsTheSchema)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("db.sqlite")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    TDataModule1 dm(dir.path());
    EXPECT_TRUE(dm.isOpen()) << dm.openError().toStdString();
    EXPECT_TRUE(checkLogin(QStringLiteral("admin"), QStringLiteral("582")));
}

namespace {

// Table and column to rename in a fresh store.
struct RenamedColumn {
    const char *table;
    const char *column;
};

class RenamedColumnDatabase : public ::testing::TestWithParam<RenamedColumn> {};

// A file of ours whose table lost a column (renamed by some other tool) is
// refused at start-up like a file that is not a database: one message, and
// the file is not written to.
TEST_P(RenamedColumnDatabase, IsReportedOnceAtStartUpAndNeverWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.sqlite"));
    {
        // A fresh module builds a valid store with one visit and one picture row, so the refusal
        // later applies to a file that holds data. The rename follows in the same scope.
        TDataModule1 fresh(dir.path());
        ASSERT_TRUE(fresh.isOpen());
        visitInfo v;
        v.name = QStringLiteral("来访者");
        const QString key = saveVisit(v);
        ASSERT_FALSE(key.isEmpty());
        QSqlQuery q(fresh.ADOConnection_update());
        // The picture row's USERID is the saved visit's key, which links it to the visit.
        ASSERT_TRUE(q.exec(QStringLiteral("insert into MJVisiterImg(ID,USERID,img,imgExt,title) "
                                          "values('{P}','%1',x'FFD8FFE0AA','.jpg','Main')").arg(key)));
        const QString table = QString::fromUtf8(GetParam().table);
        const QString column = QString::fromUtf8(GetParam().column);
        // Renames the chosen column through SQL, so the table keeps its rows but loses the
        // expected name.
        ASSERT_TRUE(q.exec(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO renamed_%2").arg(table, column)))
            << q.lastError().text().toStdString();
    }
    // The fresh module's close must leave no '-wal' file, so the bytes read next are the whole
    // database.
    ASSERT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    const QByteArray before = fileBytes(path);

    RecordingReporter reporter;
    ScopedReporter scoped(&reporter);
    {
        TDataModule1 dm(dir.path());
        EXPECT_FALSE(dm.isOpen());
        ASSERT_EQ(reporter.messages.size(), 1) << reporter.texts().join(u'\n').toStdString();
        const QString shown = reporter.messages[0].text;
        EXPECT_TRUE(shown.contains(QStringLiteral("db.sqlite"))) << shown.toStdString();
        // The message must name both the table and the missing column.
        EXPECT_TRUE(shown.contains(QStringLiteral("数据表 %1 没有字段 %2")
                                       .arg(QString::fromUtf8(GetParam().table), QString::fromUtf8(GetParam().column))))
            << shown.toStdString();

        // Nothing reads or writes rows; the login learns the store failed.
        reporter.clear();
        // The optional out-flag lets the login tell a failed store apart from a wrong password.
        bool storeFailed = false;
        EXPECT_FALSE(checkLogin(QStringLiteral("admin"), QStringLiteral("582"), &storeFailed));
        EXPECT_TRUE(storeFailed);
        EXPECT_TRUE(listImages(QString()).empty());
        visitInfo v;
        EXPECT_TRUE(saveVisit(v).isEmpty());
        // Any message from these calls repeats the start-up error; how many there are is not fixed
        // here.
        for (const auto &m : reporter.messages)
            EXPECT_EQ(m.text, shown);
    }
    EXPECT_EQ(fileBytes(path), before) << "the file was written to";
}

// One case per store table; the test name is the table name.
INSTANTIATE_TEST_SUITE_P(Tables, RenamedColumnDatabase, ::testing::Values(
    RenamedColumn{"MJVisiter", "证件号码"}, RenamedColumn{"MJVisiterImg", "img"},
    RenamedColumn{"MJAccount", "密码"}, RenamedColumn{"MJSettings", "内容"}),
    [](const auto &info) { return std::string(info.param.table); });

} // namespace
