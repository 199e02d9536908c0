// The copies the desk keeps of its store, the store's check on a worker for
// large files, and a file damaged while the desk has it open.
#include "StoreFixture.h"
#include "StoreCopy.h"
#include "Storemanage_audit.h"
#include "WriteFaults.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

using namespace vondrel;

namespace {

QString visitNamed(const QString &name)
{
    visitInfo v;
    v.name = name;
    v.entryTime = QStringLiteral("2026-03-04 10:00:00");
    return saveVisit(v);
}

QStringList visitNames()
{
    QStringList names;
    for (const auto &v : listVisits(QString()))
        names << v->name;
    names.sort();
    return names;
}

QStringList copyNames(const QString &dbPath)
{
    QStringList out;
    for (const QString &p : storeCopies(dbPath))
        out << QFileInfo(p).fileName();
    return out;
}

} // namespace

TEST_F(StoreTest, EachDayTheFirstStartCopiesTheStoreAndTheLastSevenAreKept)
{
    SKIP_ON_SERVER();
    ASSERT_FALSE(visitNamed(QStringLiteral("甲")).isEmpty());
    ASSERT_FALSE(visitNamed(QStringLiteral("乙")).isEmpty());
    EXPECT_TRUE(storeCopies(dbPath()).isEmpty()) << "a new store needs no copy";

    // Seven copies of the days before.
    const QDateTime now = QDateTime::currentDateTime();
    for (int day = 7; day >= 1; --day) {
        QString error;
        ASSERT_FALSE(makeStoreCopy(dbPath(), now.addDays(-day), QString(), &error).isEmpty()) << error.toStdString();
    }
    const QStringList older = copyNames(dbPath());
    ASSERT_EQ(older.size(), 7);

    dm.reset();
    // A private store gives private copies.
    ASSERT_TRUE(QFile::setPermissions(dbPath(), QFile::ReadOwner | QFile::WriteOwner));
    dm = std::make_unique<TDataModule1>(dir.path());
    ASSERT_TRUE(dm->waitForStartupWork(60000));
    EXPECT_EQ(QFileInfo(storeCopies(dbPath()).last()).permissions(), QFileInfo(dbPath()).permissions());
    EXPECT_FALSE(QFileInfo(storeCopies(dbPath()).last()).permissions() & (QFile::ReadOther | QFile::ReadGroup));
    const QStringList after = copyNames(dbPath());
    ASSERT_EQ(after.size(), kKeptStoreCopies);
    EXPECT_FALSE(after.contains(older.first())) << "the oldest goes when the eighth is made";
    EXPECT_EQ(after.mid(0, 6), older.mid(1));
    EXPECT_TRUE(hasCopyOfDay(dbPath(), now.date()));
    // A second start the same day makes none.
    reopen();
    ASSERT_TRUE(dm->waitForStartupWork(60000));
    EXPECT_EQ(copyNames(dbPath()), after);
    EXPECT_TRUE(vqtest::tempFilesIn(dataFolder()).isEmpty());

    // Today's copy, put in place of the store, opens as the same store.
    ASSERT_FALSE(visitNamed(QStringLiteral("丙")).isEmpty());
    const QString todays = storeCopies(dbPath()).last();
    dm.reset();
    QTemporaryDir restored;
    ASSERT_TRUE(QFile::copy(todays, restored.filePath(QStringLiteral("db.sqlite"))));
    dm = std::make_unique<TDataModule1>(restored.path());
    ASSERT_TRUE(dm->isOpen());
    EXPECT_FALSE(dm->isReadOnly());
    EXPECT_EQ(visitNames(), (QStringList{QStringLiteral("乙"), QStringLiteral("甲")}));
    EXPECT_EQ(listAccounts().size(), 1u);
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(QLatin1Char('\n')).toStdString();
}

TEST(StoreCopyBeforeUpgrade, KeepsTheFileAsItWasBeforeTheSteps)
{
    QTemporaryDir dir;
    RecordingReporter reporter;
    ScopedReporter scoped(&reporter);
    const QString path = dir.filePath(QStringLiteral("db.sqlite"));
    {
        TDataModule1 dm(dir.path());
        ASSERT_FALSE(visitNamed(QStringLiteral("旧")).isEmpty());
    }
    // Back to version 1: without the version 2 tables.
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DROP TABLE MJAudit; DROP TABLE MJWatchlist; UPDATE SchemaInfo SET version=1",
                               nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Starts whose upgrade fails (another program holds the write lock) make
    // one copy between them, not one each.
    {
        sqlite3 *locker = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &locker), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int start = 0; start < 2; ++start) {
            TDataModule1 failing(dir.path());
            EXPECT_EQ(failing.fileSchemaVersion(), 1);
        }
        sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(locker);
        reporter.clear();
    }
    TDataModule1 dm(dir.path());
    ASSERT_TRUE(dm.isOpen());
    EXPECT_EQ(dm.fileSchemaVersion(), TDataModule1::schemaVersion);
    QStringList before;
    for (const QString &p : storeCopies(path))
        if (p.contains(QStringLiteral("-before-v%1").arg(TDataModule1::schemaVersion)))
            before << p;
    ASSERT_EQ(before.size(), 1) << storeCopies(path).join(QLatin1Char(' ')).toStdString();
    sqlite3 *copy = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(before[0]).constData(), &copy, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(copy, "select (select max(version) from SchemaInfo), (select count(*) from MJVisiter),"
                                       " (select count(*) from sqlite_master where name='MJAudit')", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    EXPECT_EQ(sqlite3_column_int(st, 1), 1);
    EXPECT_EQ(sqlite3_column_int(st, 2), 0);
    sqlite3_finalize(st);
    sqlite3_close(copy);
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(QLatin1Char('\n')).toStdString();
}

// A disk that fills up while the day's copy is written: the copy is dropped
// whole, the store is untouched, and the desk says so once and goes on.
TEST(StoreCopyFault, FullDiskDropsTheCopyAndLeavesTheStore)
{
    QTemporaryDir dir;
    RecordingReporter reporter;
    ScopedReporter scoped(&reporter);
    const QString path = dir.filePath(QStringLiteral("db.sqlite"));
    {
        TDataModule1 dm(dir.path());
        visitInfo v;
        v.name = QStringLiteral("大");
        v.remark = QString(300 * 1024, QChar(u'记'));
        ASSERT_FALSE(saveVisit(v).isEmpty());
    }
    const QByteArray before = vqtest::fileBytes(path);
    ASSERT_GT(before.size(), 512 * 1024);
    reporter.clear();
    {
        vqtest::FileSizeLimit limit(256 * 1024);
        ASSERT_TRUE(limit.ok());
        TDataModule1 dm(dir.path());
        ASSERT_TRUE(dm.isOpen());
        EXPECT_FALSE(dm.isReadOnly());
        ASSERT_TRUE(dm.waitForStartupWork(60000));
        ASSERT_EQ(reporter.messages.size(), 1) << reporter.texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(reporter.messages[0].text.contains(QStringLiteral("副本没有做成"))) << reporter.messages[0].text.toStdString();
        EXPECT_EQ(listVisits(QString()).size(), 1u);
    }
    EXPECT_EQ(vqtest::fileBytes(path), before);
    EXPECT_TRUE(storeCopies(path).isEmpty());
    EXPECT_TRUE(vqtest::tempFilesIn(dir.path()).isEmpty()) << vqtest::tempFilesIn(dir.path()).join(QLatin1Char(' ')).toStdString();

    // With room again the next start makes it.
    reporter.clear();
    TDataModule1 dm(dir.path());
    ASSERT_TRUE(dm.waitForStartupWork(60000));
    EXPECT_EQ(storeCopies(path).size(), 1);
    EXPECT_TRUE(reporter.messages.isEmpty());
}

// Another program writes into the file while the desk has it open: the next
// save that meets the damage is told in SQLite's words, the desk turns
// read-only, and what was saved before stays in the file.
TEST_F(StoreTest, DamageFoundByASaveTurnsTheStoreReadOnly)
{
    SKIP_ON_SERVER();
    QStringList names;
    for (int i = 0; i < 40; ++i) {
        names << QStringLiteral("访客%1").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_FALSE(visitNamed(names.last()).isEmpty());
    }
    // Start afresh, so that nothing of the file is cached, then damage the
    // entry-time index (the rows themselves stay readable).
    reopen();
    ASSERT_TRUE(dm->waitForStartupWork(60000));
    ASSERT_FALSE(dm->isReadOnly());
    const qint64 root = scalar(QStringLiteral("select rootpage from sqlite_master where name='MJVisiter_登记时间'")).toLongLong();
    const qint64 page = scalar(QStringLiteral("pragma page_size")).toLongLong();
    {
        QFile f(dbPath());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek((root - 1) * page));
        ASSERT_EQ(f.write(QByteArray(int(page), '\x5A')), page);
    }
    reporter.clear();
    EXPECT_TRUE(visitNamed(QStringLiteral("新")).isEmpty());
    ASSERT_EQ(reporter.messages.size(), 1) << reporter.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(reporter.messages[0].text.contains(QStringLiteral("malformed"))) << reporter.messages[0].text.toStdString();
    // From now on the store is read-only and says why.
    reporter.clear();
    EXPECT_FALSE(addAccount({QStringLiteral("李"), QStringLiteral("1")}));
    EXPECT_TRUE(dm->isReadOnly());
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].text.contains(QStringLiteral("已损坏")));
    EXPECT_EQ(listAccounts().size(), 1u);
    dm.reset();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(dbPath()).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select count(*) from MJVisiter NOT INDEXED", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 40) << "saved visits were lost";
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A store whose check takes longer than the start may wait is listed
// meanwhile and written once the check has passed.
TEST_F(StoreTest, CheckOnTheWorkerKeepsTheStoreReadOnlyUntilItPasses)
{
    SKIP_ON_SERVER();
    ASSERT_FALSE(visitNamed(QStringLiteral("甲")).isEmpty());
    dm.reset();
    TDataModule1::setCheckBudgetForTests(0);
    dm = std::make_unique<TDataModule1>(dir.path());
    TDataModule1::setCheckBudgetForTests(-1);
    ASSERT_TRUE(dm->isOpen());
    const bool checking = dm->isChecking();
    if (checking) {
        EXPECT_TRUE(dm->isReadOnly());
        EXPECT_TRUE(dm->upgradeError().contains(QStringLiteral("正在检查")));
        // A login logged meanwhile is kept and written once the check passes.
        EXPECT_TRUE(appendAudit(QStringLiteral("甲门卫"), audit::LoginOk, QString(), QStringLiteral("检查中")));
    }
    EXPECT_EQ(visitNames(), QStringList{QStringLiteral("甲")});
    QElapsedTimer waited;
    waited.start();
    while (dm->isChecking() && waited.elapsed() < 30000) {
        dm->settle();
        QThread::msleep(5);
    }
    ASSERT_FALSE(dm->isChecking());
    EXPECT_FALSE(dm->isReadOnly());
    ASSERT_FALSE(visitNamed(QStringLiteral("乙")).isEmpty());
    EXPECT_EQ(visitNames(), (QStringList{QStringLiteral("乙"), QStringLiteral("甲")}));
    if (checking) {
        bool logged = false;
        for (const auto &a : listAudit(QDate::currentDate(), QDate::currentDate()))
            logged = logged || (a->guard == QStringLiteral("甲门卫") && a->detail == QStringLiteral("检查中"));
        EXPECT_TRUE(logged) << "a row logged during the check was lost";
    }
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(QLatin1Char('\n')).toStdString();
}
