// "迁移到服务器" and the server's place in the options: a desk's register
// copied whole into an empty server database, its own file untouched; the
// password kept apart from "Vondrel.ini", readable by the user only.
#include "StoreFixture.h"

#include "DeskOption.h"
#include "ServerChoice.h"
#include "StoreMigration.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>

#include <sys/stat.h>

using namespace vondrel;

namespace {

// Returns the SHA-256 of the whole file as hex, or an empty array when it cannot be opened; equal
// results before and after a migration show the file was not written.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// A desk's embedded register with a bit of everything.
class Migration : public ::testing::Test {
protected:
    // Every test of this fixture is skipped unless the suite runs against a server; otherwise it
    // opens a file-backed store in a fresh temporary folder whose register the tests fill and then
    // migrate.
    void SetUp() override
    {
        if (!storetest::onServer())
            GTEST_SKIP() << "runs against the server";
        ASSERT_TRUE(storetest::server().ok()) << storetest::server().error().toStdString();
        local = std::make_unique<TDataModule1>(dir.path());
        ASSERT_TRUE(local->isOpen());
    }
    // The desk's register file inside the temporary folder, hashed before and after migrating.
    QString dbPath() const { return dir.path() + QStringLiteral("/db.sqlite"); }

    // `visits` visits, each with a picture of a different size.
    void fill(int visits)
    {
        // One transaction around all the visits, so hundreds of inserts are committed together.
        ASSERT_TRUE(execSQL(QStringLiteral("begin")));
        for (int i = 0; i < visits; ++i) {
            visitInfo v;
            // The name carries both a single and a double quote, so the copy has to carry quoting
            // characters through unchanged.
            v.name = QStringLiteral("访客'%1\"").arg(i);
            // Day of month runs 1 to 28 and is padded to two digits, e.g. i=30 gives "2026-12-03
            // 08:00:00".
            v.entryTime = QStringLiteral("2026-12-%1 08:00:00").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
            // Companion counts cycle 0, 1, 2.
            v.companions = i % 3;
            ASSERT_FALSE(insertVisit(v).isEmpty());
            // Every visit rewrites the same picture file before inserting it, so each picture row
            // gets that visit's bytes.
            const QString picture = dir.path() + QStringLiteral("/p.jpg");
            QFile f(picture);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // The picture is 100+i bytes filled with char(i), so sizes run 100 to 399 and 300
            // pictures total 74850 bytes as written.
            QByteArray bytes(100 + i, char(i));
            bytes[0] = '\0'; // bytes, not text
            f.write(bytes);
            f.close();
            // The picture is tied to the visit through v.id and titled "Main", the title the
            // server-side query at 112 selects on.
            imgInfo p{QString(), v.id, picture, QStringLiteral("Main")};
            ASSERT_FALSE(insertImage(p).isEmpty());
        }
        ASSERT_TRUE(execSQL(QStringLiteral("commit")));
        // Adds a second account next to admin, which is why 2 accounts are expected after the
        // copy.
        ASSERT_TRUE(addAccount({QStringLiteral("张三"), QStringLiteral("1")}));
        watchInfo w;
        w.name = QStringLiteral("李四");
        // One watchlist entry at the forbidden level, so the copy is expected to report 1
        // watchlist row.
        w.level = kWatchForbidden;
        ASSERT_FALSE(saveWatch(w).isEmpty());
        // A single audit row, so the server log should read the login row followed by the
        // migration row.
        ASSERT_TRUE(appendAudit(QStringLiteral("admin"), audit::LoginOk, QString(), QString()));
    }
    // Runs the SQL through psql against the named server database and returns its text output, so
    // checks compare plain strings such as "300".
    QString onServer(const QString &database, const QString &sql) { return storetest::server().psql(database, sql); }

    // Each test gets its own folder, removed when the fixture is destroyed.
    QTemporaryDir dir;
    RecordingReporter reporter;
    // Routes reported messages to `reporter` for the fixture's lifetime.
    ScopedReporter scoped{&reporter};
    std::unique_ptr<TDataModule1> local;
};

} // namespace

TEST_F(Migration, CopiesEverythingIntoAnEmptyDatabaseAndLeavesTheFileAsItWas)
{
    // 300 visits with their pictures, plus 2 accounts, 1 watchlist entry and 1 audit row.
    fill(300);
    const QByteArray before = fileHash(dbPath());
    // A new, empty server database, which migrateToServer accepts as a target.
    const ServerSettings s = storetest::freshDatabase();
    const MigrationResult r = migrateToServer(s, QStringLiteral("admin"));
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.visits, 300);
    EXPECT_EQ(r.pictures, 300);
    EXPECT_EQ(r.accounts, 2);
    EXPECT_EQ(r.watchlist, 1);
    // Migration only reads the file: its bytes hash the same as before.
    EXPECT_EQ(fileHash(dbPath()), before);
    // The server's own view of it.
    EXPECT_EQ(onServer(s.database, QStringLiteral("select count(*) from MJVisiter")), QStringLiteral("300"));
    // The server's total picture bytes must equal the byte count the migration reported.
    EXPECT_EQ(onServer(s.database, QStringLiteral("select sum(octet_length(img)) from MJVisiterImg")),
              QString::number(r.pictureBytes));
    // Account order by rowid shows admin was copied first, then 张三.
    EXPECT_EQ(onServer(s.database, QStringLiteral("select string_agg(姓名, ',' order by rowid) from MJAccount")),
              QStringLiteral("admin,张三"));
    // The log holds the copied rows and one of the move, numbered on.
    EXPECT_EQ(onServer(s.database, QStringLiteral("select string_agg(操作, ',' order by 序号) from MJAudit")),
              QStringLiteral("登录成功,迁移到服务器"));

    // A desk on the server sees the register; its login is the desk's.
    local.reset();
    // Opens a desk on the server settings in the same folder; the file-backed module was released
    // just before.
    TDataModule1 desk(dir.path(), s);
    ASSERT_TRUE(desk.isOpen());
    EXPECT_EQ(listVisits(QString()).size(), 300u);
    // The password set in the file still logs in on the server, so account rows are copied as
    // stored.
    EXPECT_TRUE(checkLogin(QStringLiteral("张三"), QStringLiteral("1")));
    auto pictures = listImages(QStringLiteral("where title='Main'"));
    ASSERT_EQ(pictures.size(), 300u);
    // Appending to the server log after the copy must still succeed, with its numbering continuing
    // after the copied rows.
    EXPECT_TRUE(appendAudit(QStringLiteral("admin"), audit::LoginOk, QString(), QString()));
}

// A target that already holds this register, or holds any foreign table, is refused and left
// unchanged.
TEST_F(Migration, RefusesADatabaseThatIsNotEmptyOrNotOurs)
{
    fill(3);
    const ServerSettings used = storetest::freshDatabase();
    // The first migration into the fresh database succeeds and leaves 3 visits there.
    ASSERT_TRUE(migrateToServer(used, QStringLiteral("admin")).ok);
    // A second time: the register is there already.
    MigrationResult again = migrateToServer(used, QStringLiteral("admin"));
    // Migrating again into the same database fails with a message containing 不是空的.
    EXPECT_FALSE(again.ok);
    EXPECT_TRUE(again.message.contains(QStringLiteral("不是空的"))) << again.message.toStdString();
    // The refused attempt added nothing: the count is still 3.
    EXPECT_EQ(onServer(used.database, QStringLiteral("select count(*) from MJVisiter")), QStringLiteral("3"));

    const ServerSettings foreign = storetest::freshDatabase();
    // A database with one unrelated table stands for a database of some other program.
    onServer(foreign.database, QStringLiteral("create table orders (id int)"));
    reporter.messages.clear();
    const MigrationResult refused = migrateToServer(foreign, QStringLiteral("admin"));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.contains(QStringLiteral("不是本程序的数据库"))) << refused.message.toStdString();
    // Still exactly one public table: the refused migration created none of its own.
    EXPECT_EQ(onServer(foreign.database, QStringLiteral("select count(*) from information_schema.tables where table_schema='public'")),
              QStringLiteral("1"));
}

TEST_F(Migration, TestConnectionSaysWhatItFindsWithoutWriting)
{
    const ServerSettings s = storetest::freshDatabase();
    // checkServer only inspects the target; on a fresh database it reports success and an empty
    // database.
    ServerCheck c = checkServer(s);
    EXPECT_TRUE(c.ok());
    EXPECT_TRUE(c.empty);
    EXPECT_TRUE(c.message.contains(QStringLiteral("连接成功"))) << c.message.toStdString();
    // Zero public tables afterwards shows the check wrote nothing.
    EXPECT_EQ(onServer(s.database, QStringLiteral("select count(*) from information_schema.tables where table_schema='public'")),
              QStringLiteral("0"));
    ServerSettings wrong = s;
    // Same settings with a wrong password, to check the failure is classified rather than generic.
    wrong.password = QStringLiteral("nope");
    c = checkServer(wrong);
    EXPECT_EQ(c.problem, TDataModule1::ServerProblem::WrongPassword);
}

TEST(ServerChoice, PasswordIsKeptApartFromTheOptionsAndPrivate)
{
    QTemporaryDir dir;
    // The secret mixes a quote, a backslash, a space and non-ASCII characters, so any escaping in
    // either file would show up in the round trip.
    const QString secret = QStringLiteral("s3cr'et \\ 密码");
    {
        // The block ends this Option's lifetime before the ini is read back at 169, so the
        // settings are on disk by then.
        Option option(dir.path() + QStringLiteral("/Vondrel.ini"));
        option.storeEngine = QStringLiteral("server");
        ServerSettings s;
        s.host = QStringLiteral("10.0.0.5");
        s.port = 5433;
        s.database = QStringLiteral("gate");
        s.user = QStringLiteral("desk");
        s.tlsMode = QStringLiteral("require");
        // Host, port, database, user and TLS mode go into the options; the password is saved
        // separately at 167.
        putServerSettings(option, s);
        ASSERT_TRUE(saveServerPassword(dir.path(), secret));
    }
    QFile ini(dir.path() + QStringLiteral("/Vondrel.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    // The ini holds no trace of the password in its UTF-8 form.
    EXPECT_FALSE(text.contains(secret.toUtf8()));
    EXPECT_TRUE(text.contains("serverHost=10.0.0.5"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(serverPasswordPath(dir.path())).constData(), &st), 0);
    // Only the owner may read and write the password file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // After a restart the desk finds the same server and password.
    Option reread(dir.path() + QStringLiteral("/Vondrel.ini"));
    EXPECT_TRUE(reread.usesServer());
    // Rebuilding the settings needs both the options and the folder, since the password is read
    // from its own file there.
    const ServerSettings back = serverSettingsFrom(reread, dir.path());
    EXPECT_EQ(back.host, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(back.port, 5433);
    EXPECT_EQ(back.database, QStringLiteral("gate"));
    EXPECT_EQ(back.user, QStringLiteral("desk"));
    EXPECT_EQ(back.tlsMode, QStringLiteral("require"));
    EXPECT_EQ(back.password, secret);

    // A file someone made readable to others is made private again.
    ::chmod(QFile::encodeName(serverPasswordPath(dir.path())).constData(), 0644);
    // Loading the password after its mode was widened to 0644 still returns it and, as checked
    // next, resets the mode to 0600.
    EXPECT_EQ(loadServerPassword(dir.path()), secret);
    ASSERT_EQ(::stat(QFile::encodeName(serverPasswordPath(dir.path())).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

namespace {

// One number per table of a register: rows, or a digest of its contents.
QString scalarOf(QSqlDatabase db, const QString &sql)
{
    // A failed query or an empty result yields the error text in parentheses instead of a number,
    // so a mismatch shows in the comparison rather than aborting the test.
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next())
        return QStringLiteral("(%1)").arg(q.lastError().text());
    return q.value(0).toString();
}

} // namespace

// A register of 100,000 visits with a small picture each moves whole: every
// table's rows, every picture's bytes (a digest over all of them in key
// order, computed on both sides), and the file is untouched.
TEST_F(Migration, AHundredThousandVisitsWithPicturesMoveWholeAndTheFileStaysAsItWas)
{
    // 100,000 visits, each with one picture, inserted directly for speed.
    constexpr int kVisits = 100000;
    QElapsedTimer t;
    t.start();
    // The store's own connection, so the prepared inserts and the later reads see the same file
    // and transaction.
    QSqlDatabase db = local->ADOConnection_update();
    // The whole transaction in memory: a small page cache spills it into
    // the WAL again and again.
    ASSERT_TRUE(execSQL(QStringLiteral("PRAGMA cache_size=-131072")));
    // All 100,000 visits and pictures are inserted in one transaction, committed at 260.
    ASSERT_TRUE(execSQL(QStringLiteral("begin")));
    // Rows as the store writes them (every text given), through two
    // prepared statements: the file is made in seconds.
    QSqlQuery visit(db), picture(db);
    // Every text column is given, eight values are bound per row, and the fixed columns hold
    // constants.
    ASSERT_TRUE(visit.prepare(QStringLiteral(
        "insert into MJVisiter(ID,姓名,性别,出生年月,被访人,证件类型,证件号码,联系电话,住址,备注,登记时间,注销时间,"
        "访问状态,当班门卫,来访事由,工作单位,随行人数,登记门岗,注销门岗) values(?,?,'男','',?,'身份证',?,'','','',?,?,'',"
        "'门卫','送货','',?,'东门',?)")));
    ASSERT_TRUE(picture.prepare(QStringLiteral("insert into MJVisiterImg(ID,USERID,img,imgExt,title) values(?,?,?,'.jpg','Main')")));
    for (int i = 0; i < kVisits; ++i) {
        const QString id = newKey();
        visit.addBindValue(id);
        visit.addBindValue(QStringLiteral("访客%1").arg(i));
        visit.addBindValue(QStringLiteral("被访人%1").arg(i % 50));
        // An 18-character ID number from "1101" and i padded to 14 digits, e.g. i=42 gives
        // 110100000000000042.
        visit.addBindValue(QStringLiteral("1101%1").arg(i, 14, 10, QLatin1Char('0')));
        // Month cycles 1 to 12 and day 1 to 28, e.g. i=13 gives "2026-02-14 08:00:00".
        visit.addBindValue(QStringLiteral("2026-%1-%2 08:00:00").arg(1 + i % 12, 2, 10, QLatin1Char('0')).arg(1 + i % 28, 2, 10, QLatin1Char('0')));
        // Odd visits are signed out with a time and a gate; even ones keep both empty.
        visit.addBindValue(i % 2 ? QStringLiteral("2026-12-13 09:00:00") : QStringLiteral(""));
        visit.addBindValue(i % 3);
        visit.addBindValue(i % 2 ? QStringLiteral("东门") : QStringLiteral(""));
        ASSERT_TRUE(visit.exec()) << visit.lastError().text().toStdString();
        // Sizes run 200 to 499 and the fill byte is char(i); byte 1 holds i>>8, so i=0 and
        // i=19200, which share size and fill, still differ (0 against 75).
        QByteArray bytes(200 + i % 300, char(i));
        bytes[0] = '\0'; // bytes, not text
        bytes[1] = char(i >> 8);
        picture.addBindValue(newKey());
        picture.addBindValue(id);
        picture.addBindValue(bytes);
        ASSERT_TRUE(picture.exec()) << picture.lastError().text().toStdString();
    }
    // Time spent on the visit and picture rows alone.
    const qint64 rowsMs = t.elapsed();
    for (int i = 0; i < 3; ++i) {
        // Three visit reasons, three accounts and three watchlist entries, so every copied table
        // has rows.
        ASSERT_TRUE(execSQL(QStringLiteral("insert into MJSettings(名称,内容) values('%1','事由%2')").arg(visitReasonKind()).arg(i)));
        ASSERT_TRUE(addAccount({QStringLiteral("门卫%1").arg(i), QStringLiteral("pw%1").arg(i)}));
        watchInfo w;
        w.name = QStringLiteral("关注%1").arg(i);
        w.level = kWatchForbidden;
        ASSERT_FALSE(saveWatch(w).isEmpty());
    }
    // A thousand audit rows, each with its own detail text.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(appendAudit(QStringLiteral("admin"), audit::LoginOk, QString(), QStringLiteral("第%1次").arg(i)));
    ASSERT_TRUE(execSQL(QStringLiteral("commit")));
    // Total fill time; the restart starts the clock for reading the file.
    const qint64 fillMs = t.restart();

    // The same figures from the file: counts, and an MD5 over every
    // picture's key and MD5 in key order.
    const QStringList tables{QStringLiteral("MJVisiter"), QStringLiteral("MJVisiterImg"), QStringLiteral("MJAccount"),
                             QStringLiteral("MJSettings"), QStringLiteral("MJWatchlist"), QStringLiteral("MJAudit")};
    // Row counts in table order, compared at 306 with the server's counts in the same order.
    QStringList fileCounts;
    for (const QString &table : tables)
        fileCounts << scalarOf(db, QStringLiteral("select count(*) from %1").arg(table));
    // The same query runs on the server at 307, so both sides count reasons by the same rule.
    const QString reasonsSql = QStringLiteral("select count(*) from MJSettings where 名称='%1'").arg(visitReasonKind());
    const QString fileReasons = scalarOf(db, reasonsSql);
    QCryptographicHash all(QCryptographicHash::Md5);
    qint64 fileBytes = 0;
    {
        QSqlQuery q(db);
        // Forward-only, so the 100,000 picture rows are not cached as they are read.
        q.setForwardOnly(true);
        // ID order in SQLite's default collation compares bytes, which matches the server-side
        // order by ID collate "C".
        ASSERT_TRUE(q.exec(QStringLiteral("select ID, img from MJVisiterImg order by ID")));
        bool first = true;
        while (q.next()) {
            const QByteArray bytes = q.value(1).toByteArray();
            fileBytes += bytes.size();
            // Adds "ID:md5" with a comma before every entry but the first, so the MD5 is taken
            // over the same text the server builds with string_agg and ','.
            all.addData(QByteArray(first ? "" : ",") + q.value(0).toString().toUtf8() + ':'
                        + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
            first = false;
        }
    }
    const QByteArray fileDigest = all.result().toHex();
    // Index 1 is MJVisiterImg: one picture per visit.
    ASSERT_EQ(fileCounts[1], QString::number(kVisits));
    // Hashes the file and its write-ahead log together, since committed pages may still be in the
    // log.
    const QByteArray before = fileHash(dbPath()) + fileHash(dbPath() + QStringLiteral("-wal"));
    const qint64 readMs = t.restart();

    const ServerSettings s = storetest::freshDatabase();
    const MigrationResult r = migrateToServer(s, QStringLiteral("admin"));
    // Time taken by the migration itself.
    const qint64 migrateMs = t.restart();
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.visits, kVisits);
    EXPECT_EQ(r.pictures, kVisits);
    // Bytes reported as copied equal the bytes read from the file.
    EXPECT_EQ(r.pictureBytes, fileBytes);
    // Neither the file nor its log changed during migration.
    EXPECT_EQ(fileHash(dbPath()) + fileHash(dbPath() + QStringLiteral("-wal")), before);

    QStringList serverCounts;
    for (const QString &table : tables)
        serverCounts << onServer(s.database, QStringLiteral("select count(*) from %1").arg(table));
    // The server's log has one row more: the move itself.
    serverCounts.last() = QString::number(serverCounts.last().toInt() - 1);
    EXPECT_EQ(serverCounts, fileCounts);
    EXPECT_EQ(onServer(s.database, reasonsSql), fileReasons);
    // The server builds the same digest over its rows; equal hex means every picture arrived byte
    // for byte under the same key.
    EXPECT_EQ(onServer(s.database, QStringLiteral("select md5(string_agg(ID || ':' || md5(img), ',' order by ID collate \"C\")) "
                                                  "from MJVisiterImg")),
              QString::fromLatin1(fileDigest));
    // The last figure is the time since the migration, spent on the checks.
    std::printf("100,000 visits: file made in %lld ms (visit rows %lld ms), read in %lld ms, moved in %lld ms, checked in %lld ms\n",
                static_cast<long long>(fillMs), static_cast<long long>(rowsMs), static_cast<long long>(readMs), static_cast<long long>(migrateMs),
                static_cast<long long>(t.elapsed()));
}
