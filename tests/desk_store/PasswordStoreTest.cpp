// Guard passwords as salted hashes: an older file's plain passwords are
// hashed at its upgrade (and leave no readable trace in the file), the old
// passwords still log in, and a damaged or foreign record never matches.
#include "StoreFixture.h"
#include "ParamName.h"

#include <QDirIterator>
#include <QFile>
#include <QSqlError>

#include <string>

using namespace vondrel;

namespace {

// The plain passwords of the version-2 file, as its accounts held them.
struct OldAccount {
    // Account name as UTF-8.
    const char *name;
    // Plain password as UTF-8, as a version-2 file stored it.
    const char *password;
};
// Three accounts, one with quotes and one with non-ASCII text, so hashing at upgrade meets awkward
// characters.
const OldAccount kOldAccounts[] = {
    {"admin", "582"},
    {"张三", "Zs-Secret-7788"},
    {"O'Hara", "it's \"q\" 口令"},
};

// A file as version 2 left it: the four tables, the operation log and
// watchlist, a version row of 2, and plain passwords.
void makeVersion2File(const QString &path)
{
    // A connection name of its own, so this raw SQLite handle does not touch the store's
    // connections.
    const QString name = QStringLiteral("v2-maker");
    {
        // The block ends the database and query objects before removeDatabase at 386, which Qt
        // requires so the connection is no longer in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // Version 2's schema, in order: WAL journal, the tables, a unique binary-collated index on
        // account names, append-only log triggers, version row 2, and one visit.
        const char *const sqls[] = {
            "PRAGMA journal_mode=WAL",
            "CREATE TABLE MJVisiter (ID TEXT PRIMARY KEY NOT NULL, 姓名 TEXT, 性别 TEXT, 出生年月 TEXT,"
            " 被访人 TEXT, 证件类型 TEXT, 证件号码 TEXT, 联系电话 TEXT, 住址 TEXT, 备注 TEXT, 登记时间 TEXT,"
            " 注销时间 TEXT, 访问状态 TEXT, 当班门卫 TEXT, 来访事由 TEXT, 工作单位 TEXT, 随行人数 INTEGER)",
            "CREATE TABLE MJVisiterImg (ID TEXT PRIMARY KEY NOT NULL, USERID TEXT, img BLOB, imgExt TEXT, title TEXT)",
            "CREATE TABLE MJAccount (姓名 TEXT COLLATE NOCASE NOT NULL, 密码 TEXT NOT NULL)",
            "CREATE UNIQUE INDEX MJAccount_姓名 ON MJAccount(姓名 COLLATE BINARY)",
            "CREATE TABLE MJSettings (名称 TEXT, 内容 TEXT)",
            "CREATE TABLE MJAudit (序号 INTEGER PRIMARY KEY AUTOINCREMENT,"
            " 时间 TEXT NOT NULL, 门卫 TEXT, 操作 TEXT NOT NULL, 来访ID TEXT, 详情 TEXT)",
            "CREATE TRIGGER MJAudit_noUpdate BEFORE UPDATE ON MJAudit"
            " BEGIN SELECT RAISE(ABORT, '操作日志只能追加'); END",
            "CREATE TRIGGER MJAudit_noDelete BEFORE DELETE ON MJAudit"
            " BEGIN SELECT RAISE(ABORT, '操作日志只能追加'); END",
            "CREATE TABLE MJWatchlist (ID TEXT PRIMARY KEY NOT NULL, 证件号码 TEXT, 姓名 TEXT, 级别 TEXT NOT NULL, 备注 TEXT)",
            "CREATE TABLE SchemaInfo (version INTEGER NOT NULL)",
            "INSERT INTO SchemaInfo VALUES(2)",
            "INSERT INTO MJSettings VALUES('来访事由','访友')",
            ("INSERT INTO MJVisiter VALUES('{OLD-1}','李四','男','1980-01-02','王五','身份证','11010519491231002X',"
             "'138','北京','','2020-01-01 08:00:00','','','张三','访友','某单位',0)"),
        };
        // Each statement must succeed; a failure prints the statement and the SQLite error.
        for (const char *s : sqls)
            ASSERT_TRUE(q.exec(QString::fromUtf8(s))) << s << q.lastError().text().toStdString();
        for (const OldAccount &a : kOldAccounts) {
            // Passwords are bound as parameters, so quotes in them need no escaping.
            ASSERT_TRUE(q.prepare(QStringLiteral("INSERT INTO MJAccount VALUES(?,?)")));
            q.addBindValue(QString::fromUtf8(a.name));
            q.addBindValue(QString::fromUtf8(a.password));
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        // Releases the query before the connection closes.
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Every byte of the database and its side files (write-ahead log, shared
// memory index) in the folder.
QByteArray databaseBytes(const QString &folder)
{
    QByteArray all;
    // Matches db.sqlite and its -wal and -shm side files, so text still sitting in the log or free
    // pages is found too.
    QDirIterator it(folder, {QStringLiteral("db.sqlite*")}, QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        all += f.readAll();
    }
    return all;
}

// Linear search by exact name through listAccounts; an empty string when no account matches.
QString storedPassword(const QString &name)
{
    for (const auto &a : listAccounts())
        if (a->name == name)
            return a->password;
    return QString();
}

} // namespace

TEST(PasswordUpgrade, Version2PlainPasswordsBecomeHashesThatTheOldPasswordsOpen)
{
    QTemporaryDir dir;
    RecordingReporter reporter;
    ScopedReporter scoped(&reporter);
    // Builds the old-format file before any store opens the folder.
    makeVersion2File(dir.filePath(QStringLiteral("db.sqlite")));
    // The fixture itself holds the passwords readable (the test would prove
    // nothing otherwise): name and password stand side by side in a row.
    ASSERT_TRUE(databaseBytes(dir.path()).contains(QByteArray("张三Zs-Secret-7788")));

    QStringList hashes;
    {
        // Opening the folder upgrades the file to the current version and replaces the plain
        // passwords with hashes.
        TDataModule1 dm(dir.path());
        ASSERT_TRUE(dm.isOpen()) << dm.openError().toStdString();
        // The upgrade must report nothing to the user.
        EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'|').toStdString();
        EXPECT_EQ(dm.fileSchemaVersion(), TDataModule1::schemaVersion);
        EXPECT_TRUE(dm.passwordsHashed());
        for (const OldAccount &a : kOldAccounts) {
            const QString stored = storedPassword(QString::fromUtf8(a.name));
            EXPECT_EQ(storedPasswordKind(stored), StoredPasswordKind::Hash) << a.name;
            // Stored hashes use the argon2id scheme at version 19.
            EXPECT_TRUE(stored.startsWith(QStringLiteral("$argon2id$v=19$"))) << stored.toStdString();
            hashes << stored;
            auto in = checkLogin(QString::fromUtf8(a.name), QString::fromUtf8(a.password));
            ASSERT_TRUE(in) << a.name;
            EXPECT_EQ(in->name, QString::fromUtf8(a.name));
            // Appending one character to the old password must fail.
            EXPECT_FALSE(checkLogin(QString::fromUtf8(a.name), QString::fromUtf8(a.password) + u'x')) << a.name;
        }
        // The same password hashed twice differs (a salt per account).
        EXPECT_NE(hashPassword(QStringLiteral("582")), hashPassword(QStringLiteral("582")));
        // The upgrade writes exactly one audit row today, naming the number of accounts it
        // converted.
        auto log = listAudit(QDate::currentDate(), QDate::currentDate());
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]->action, audit::PasswordsHashed);
        EXPECT_EQ(log[0]->detail, QStringLiteral("3 个门卫账户的密码改为加密保存"));
        // The single version-2 visit survives the upgrade.
        EXPECT_EQ(listVisits(QString()).size(), 1u);
    }
    // No plain password is left anywhere in the file's bytes, not even in
    // the space the old rows were freed from.
    const QByteArray bytes = databaseBytes(dir.path());
    // admin's password is sought with the name in front, as the old row stored it, since "582"
    // alone could occur by chance in the file's bytes.
    for (const QByteArray &plain : {QByteArray("admin582"), QByteArray("Zs-Secret-7788"),
                                    QByteArray("it's \"q\" ") + QString::fromUtf8("口令").toUtf8()})
        EXPECT_FALSE(bytes.contains(plain)) << plain.toStdString();

    // Opening again is no step: the hashes stay as they are.
    reporter.clear();
    // A second open of an already-upgraded file.
    TDataModule1 again(dir.path());
    EXPECT_EQ(again.fileSchemaVersion(), TDataModule1::schemaVersion);
    QStringList hashesAgain;
    for (const OldAccount &a : kOldAccounts)
        hashesAgain << storedPassword(QString::fromUtf8(a.name));
    // Hashes are unchanged, so no second hashing took place.
    EXPECT_EQ(hashesAgain, hashes);
    // Still one audit row: reopening adds no further upgrade entry.
    EXPECT_EQ(listAudit(QDate::currentDate(), QDate::currentDate()).size(), 1u);
    EXPECT_TRUE(reporter.messages.isEmpty());
}

TEST_F(StoreTest, NewFileStartsWithAdminHashedAndChangesAreHashed)
{
    // A new store's admin account is stored hashed, with 582 as its password.
    EXPECT_EQ(storedPasswordKind(storedPassword(QStringLiteral("admin"))), StoredPasswordKind::Hash);
    EXPECT_TRUE(accountHasPassword(QStringLiteral("admin"), QStringLiteral("582")));
    EXPECT_FALSE(accountHasPassword(QStringLiteral("ADMIN"), QStringLiteral("582"))) << "exact name only";
    // Changing a password stores a new hash, so the old password stops matching.
    ASSERT_TRUE(changePassword({QStringLiteral("admin"), QStringLiteral("n3w-Pass")}));
    EXPECT_FALSE(accountHasPassword(QStringLiteral("admin"), QStringLiteral("582")));
    EXPECT_TRUE(checkLogin(QStringLiteral("admin"), QStringLiteral("n3w-Pass")));
    EXPECT_FALSE(checkLogin(QStringLiteral("admin"), QStringLiteral("582")));
    ASSERT_TRUE(addAccount({QStringLiteral("李四"), QStringLiteral("Ls-Secret-4455")}));
    // Closes the store so its files can be read in full.
    dm.reset();
    const QByteArray bytes = databaseBytes(dir.path());
    // Neither the changed password nor the new account's password appears in plain form in any
    // database file.
    EXPECT_FALSE(bytes.contains(QByteArray("n3w-Pass")));
    EXPECT_FALSE(bytes.contains(QByteArray("Ls-Secret-4455")));
}

// A stored record that cannot be read, or of a scheme the desk does not
// know, is never a match, whatever is typed; the other accounts log in.
struct BadRecord {
    // Test name shown for the instance.
    const char *name;
    // The record written straight into the password column; "{good}" and "{cut}" are replaced in
    // the test.
    const char *stored;
    // The kind storedPasswordKind must report for that record.
    StoredPasswordKind kind;
};

// StoreTest run once per BadRecord value.
class UnusablePassword : public StoreTest, public ::testing::WithParamInterface<BadRecord> {};

TEST_P(UnusablePassword, CannotLogInAndSaysWhy)
{
    const BadRecord c = GetParam();
    // A second account that must keep working while victim's record is bad.
    ASSERT_TRUE(addAccount({QStringLiteral("guard"), QStringLiteral("guard-pw")}));
    ASSERT_TRUE(addAccount({QStringLiteral("victim"), QStringLiteral("582")}));
    const QString good = storedPassword(QStringLiteral("victim"));
    QString stored = QString::fromUtf8(c.stored);
    // "{good}" stands for the account's own good hash, cut or altered.
    stored.replace(QStringLiteral("{good}"), good);
    // "{cut}" becomes the good hash without its last five characters.
    if (stored.startsWith(QStringLiteral("{cut}")))
        stored = good.left(good.size() - 5);
    // Writes the record directly through the store's connection, outside the account API.
    QSqlQuery q(dm->ADOConnection_update());
    ASSERT_TRUE(q.prepare(QStringLiteral("UPDATE MJAccount SET 密码=? WHERE 姓名='victim'")));
    q.addBindValue(stored);
    ASSERT_TRUE(q.exec());
    EXPECT_EQ(storedPasswordKind(stored), c.kind);

    // Both the real password and the stored text itself are tried; neither may log in.
    for (const char *typed : {"582", c.stored}) {
        const LoginResult r = tryLogin(QStringLiteral("victim"), QString::fromUtf8(typed));
        EXPECT_EQ(r.outcome, LoginOutcome::Unusable) << typed;
        EXPECT_FALSE(r.account);
        // The message names the account in quotation marks.
        EXPECT_TRUE(r.message.contains(QStringLiteral("“victim”"))) << r.message.toStdString();
        // Unknown schemes are reported as not recognised, every other bad record as damaged.
        EXPECT_TRUE(r.message.contains(c.kind == StoredPasswordKind::Unknown ? QStringLiteral("不认识的算法")
                                                                             : QStringLiteral("已损坏")))
            << r.message.toStdString();
    }
    EXPECT_FALSE(accountHasPassword(QStringLiteral("victim"), QStringLiteral("582")));
    EXPECT_TRUE(checkLogin(QStringLiteral("guard"), QStringLiteral("guard-pw")));
    EXPECT_TRUE(checkLogin(QStringLiteral("admin"), QStringLiteral("582")));
    // Only victim is listed as unusable; guard and admin still log in.
    const auto unusable = unusablePasswordAccounts();
    ASSERT_EQ(unusable.size(), 1u);
    EXPECT_EQ(unusable[0].name, QStringLiteral("victim"));
    EXPECT_TRUE(reporter.messages.isEmpty());
    // A new password mends the account.
    ASSERT_TRUE(changePassword({QStringLiteral("victim"), QStringLiteral("fresh")}));
    EXPECT_TRUE(checkLogin(QStringLiteral("victim"), QStringLiteral("fresh")));
    EXPECT_TRUE(unusablePasswordAccounts().empty());
}

// Damaged covers a cut hash, a stray character and an empty salt; Plain covers plain and empty
// text; Unknown covers argon2i, version 16, a larger memory cost and bcrypt; the lambda names each
// instance by its name field.
INSTANTIATE_TEST_SUITE_P(Records, UnusablePassword, ::testing::Values(
    BadRecord{"Cut", "{cut}", StoredPasswordKind::Damaged},
    BadRecord{"BadCharacter", "{good}!", StoredPasswordKind::Damaged},
    BadRecord{"NoSalt", "$argon2id$v=19$m=65536,t=2,p=1$$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
              StoredPasswordKind::Damaged},
    BadRecord{"PlainTextInAHashedFile", "582", StoredPasswordKind::Plain},
    BadRecord{"Empty", "", StoredPasswordKind::Plain},
    BadRecord{"Argon2i", "$argon2i$v=19$m=65536,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
              StoredPasswordKind::Unknown},
    BadRecord{"OlderArgonVersion", "$argon2id$v=16$m=65536,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
              StoredPasswordKind::Unknown},
    BadRecord{"HugeMemoryCost", "$argon2id$v=19$m=4194304,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
              StoredPasswordKind::Unknown},
    BadRecord{"Bcrypt", "$2b$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy", StoredPasswordKind::Unknown}),
    [](const auto &info) { return std::string(info.param.name); });
