// "迁移到服务器" and the server's place in the options: a desk's register
// copied whole into an empty server database, its own file untouched; the
// password kept apart from "Vondrel.ini", readable by the user only.
#include "StoreFixture.h"

#include "DeskOption.h"
#include "ServerChoice.h"
#include "StoreMigration.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/stat.h>

using namespace vondrel;

namespace {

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
    void SetUp() override
    {
        if (!storetest::onServer())
            GTEST_SKIP() << "runs against the server";
        ASSERT_TRUE(storetest::server().ok()) << storetest::server().error().toStdString();
        local = std::make_unique<TDataModule1>(dir.path());
        ASSERT_TRUE(local->isOpen());
    }
    QString dbPath() const { return dir.path() + QStringLiteral("/db.sqlite"); }

    // `visits` visits, each with a picture of a different size.
    void fill(int visits)
    {
        ASSERT_TRUE(execSQL(QStringLiteral("begin")));
        for (int i = 0; i < visits; ++i) {
            visitInfo v;
            v.name = QStringLiteral("访客'%1\"").arg(i);
            v.entryTime = QStringLiteral("2026-12-%1 08:00:00").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
            v.companions = i % 3;
            ASSERT_FALSE(insertVisit(v).isEmpty());
            const QString picture = dir.path() + QStringLiteral("/p.jpg");
            QFile f(picture);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            QByteArray bytes(100 + i, char(i));
            bytes[0] = '\0'; // bytes, not text
            f.write(bytes);
            f.close();
            imgInfo p{QString(), v.id, picture, QStringLiteral("Main")};
            ASSERT_FALSE(insertImage(p).isEmpty());
        }
        ASSERT_TRUE(execSQL(QStringLiteral("commit")));
        ASSERT_TRUE(addAccount({QStringLiteral("张三"), QStringLiteral("1")}));
        watchInfo w;
        w.name = QStringLiteral("李四");
        w.level = kWatchForbidden;
        ASSERT_FALSE(saveWatch(w).isEmpty());
        ASSERT_TRUE(appendAudit(QStringLiteral("admin"), audit::LoginOk, QString(), QString()));
    }
    QString onServer(const QString &database, const QString &sql) { return storetest::server().psql(database, sql); }

    QTemporaryDir dir;
    RecordingReporter reporter;
    ScopedReporter scoped{&reporter};
    std::unique_ptr<TDataModule1> local;
};

} // namespace

TEST_F(Migration, CopiesEverythingIntoAnEmptyDatabaseAndLeavesTheFileAsItWas)
{
    fill(300);
    const QByteArray before = fileHash(dbPath());
    const ServerSettings s = storetest::freshDatabase();
    const MigrationResult r = migrateToServer(s, QStringLiteral("admin"));
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.visits, 300);
    EXPECT_EQ(r.pictures, 300);
    EXPECT_EQ(r.accounts, 2);
    EXPECT_EQ(r.watchlist, 1);
    EXPECT_EQ(fileHash(dbPath()), before);
    // The server's own view of it.
    EXPECT_EQ(onServer(s.database, QStringLiteral("select count(*) from MJVisiter")), QStringLiteral("300"));
    EXPECT_EQ(onServer(s.database, QStringLiteral("select sum(octet_length(img)) from MJVisiterImg")),
              QString::number(r.pictureBytes));
    EXPECT_EQ(onServer(s.database, QStringLiteral("select string_agg(姓名, ',' order by rowid) from MJAccount")),
              QStringLiteral("admin,张三"));
    // The log holds the copied rows and one of the move, numbered on.
    EXPECT_EQ(onServer(s.database, QStringLiteral("select string_agg(操作, ',' order by 序号) from MJAudit")),
              QStringLiteral("登录成功,迁移到服务器"));

    // A desk on the server sees the register; its login is the desk's.
    local.reset();
    TDataModule1 desk(dir.path(), s);
    ASSERT_TRUE(desk.isOpen());
    EXPECT_EQ(listVisits(QString()).size(), 300u);
    EXPECT_TRUE(checkLogin(QStringLiteral("张三"), QStringLiteral("1")));
    auto pictures = listImages(QStringLiteral("where title='Main'"));
    ASSERT_EQ(pictures.size(), 300u);
    EXPECT_TRUE(appendAudit(QStringLiteral("admin"), audit::LoginOk, QString(), QString()));
}

TEST_F(Migration, RefusesADatabaseThatIsNotEmptyOrNotOurs)
{
    fill(3);
    const ServerSettings used = storetest::freshDatabase();
    ASSERT_TRUE(migrateToServer(used, QStringLiteral("admin")).ok);
    // A second time: the register is there already.
    MigrationResult again = migrateToServer(used, QStringLiteral("admin"));
    EXPECT_FALSE(again.ok);
    EXPECT_TRUE(again.message.contains(QStringLiteral("不是空的"))) << again.message.toStdString();
    EXPECT_EQ(onServer(used.database, QStringLiteral("select count(*) from MJVisiter")), QStringLiteral("3"));

    const ServerSettings foreign = storetest::freshDatabase();
    onServer(foreign.database, QStringLiteral("create table orders (id int)"));
    reporter.messages.clear();
    const MigrationResult refused = migrateToServer(foreign, QStringLiteral("admin"));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.contains(QStringLiteral("不是本程序的数据库"))) << refused.message.toStdString();
    EXPECT_EQ(onServer(foreign.database, QStringLiteral("select count(*) from information_schema.tables where table_schema='public'")),
              QStringLiteral("1"));
}

TEST_F(Migration, TestConnectionSaysWhatItFindsWithoutWriting)
{
    const ServerSettings s = storetest::freshDatabase();
    ServerCheck c = checkServer(s);
    EXPECT_TRUE(c.ok());
    EXPECT_TRUE(c.empty);
    EXPECT_TRUE(c.message.contains(QStringLiteral("连接成功"))) << c.message.toStdString();
    EXPECT_EQ(onServer(s.database, QStringLiteral("select count(*) from information_schema.tables where table_schema='public'")),
              QStringLiteral("0"));
    ServerSettings wrong = s;
    wrong.password = QStringLiteral("nope");
    c = checkServer(wrong);
    EXPECT_EQ(c.problem, TDataModule1::ServerProblem::WrongPassword);
}

TEST(ServerChoice, PasswordIsKeptApartFromTheOptionsAndPrivate)
{
    QTemporaryDir dir;
    const QString secret = QStringLiteral("s3cr'et \\ 密码");
    {
        Option option(dir.path() + QStringLiteral("/Vondrel.ini"));
        option.storeEngine = QStringLiteral("server");
        ServerSettings s;
        s.host = QStringLiteral("10.0.0.5");
        s.port = 5433;
        s.database = QStringLiteral("gate");
        s.user = QStringLiteral("desk");
        s.tlsMode = QStringLiteral("require");
        putServerSettings(option, s);
        ASSERT_TRUE(saveServerPassword(dir.path(), secret));
    }
    QFile ini(dir.path() + QStringLiteral("/Vondrel.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_FALSE(text.contains(secret.toUtf8()));
    EXPECT_TRUE(text.contains("serverHost=10.0.0.5"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(serverPasswordPath(dir.path())).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // After a restart the desk finds the same server and password.
    Option reread(dir.path() + QStringLiteral("/Vondrel.ini"));
    EXPECT_TRUE(reread.usesServer());
    const ServerSettings back = serverSettingsFrom(reread, dir.path());
    EXPECT_EQ(back.host, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(back.port, 5433);
    EXPECT_EQ(back.database, QStringLiteral("gate"));
    EXPECT_EQ(back.user, QStringLiteral("desk"));
    EXPECT_EQ(back.tlsMode, QStringLiteral("require"));
    EXPECT_EQ(back.password, secret);

    // A file someone made readable to others is made private again.
    ::chmod(QFile::encodeName(serverPasswordPath(dir.path())).constData(), 0644);
    EXPECT_EQ(loadServerPassword(dir.path()), secret);
    ASSERT_EQ(::stat(QFile::encodeName(serverPasswordPath(dir.path())).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
