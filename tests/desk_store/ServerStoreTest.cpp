// The store on a PostgreSQL server: what a desk is told when the server
// cannot be used, and that it never writes into a database not its own.
// These cases run in the server run only (see CMakeLists.txt).
#include "StoreFixture.h"

#include "ListIndexBuild.h"
#include "SearchIndex.h"
#include "StoreInternal.h"
#include "StoreNotifier.h"
#include "VisitSearch.h"
#include "WaitUntil.h"

#include <QCoreApplication>

#include <QSqlQuery>

#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <thread>

using namespace vondrel;

namespace {

class ServerStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!storetest::onServer())
            GTEST_SKIP() << "runs against the server";
        ASSERT_TRUE(storetest::server().ok()) << storetest::server().error().toStdString();
        ASSERT_TRUE(dir.isValid());
    }
    vq::test::PgServer &server() { return storetest::server(); }
    // Opens the store; `problem` is what it must say, None for open.
    std::unique_ptr<TDataModule1> open(const ServerSettings &s) { return std::make_unique<TDataModule1>(dir.path(), s); }
    QString tablesOf(const QString &database)
    {
        return server().psql(database, QStringLiteral("select string_agg(table_name, ',' order by table_name) "
                                                      "from information_schema.tables where table_schema='public'"));
    }

    QTemporaryDir dir;
    RecordingReporter reporter;
    ScopedReporter scoped{&reporter};
};

struct FaultCase {
    const char *name;
    // Changes good settings into the faulty ones (and the server to match).
    void (*spoil)(ServerSettings &s, vq::test::PgServer &server);
    TDataModule1::ServerProblem problem;
    const char *said; // a part of the one message
};

class ServerFault : public ServerStore, public ::testing::WithParamInterface<FaultCase> {};

const FaultCase kFaults[] = {
    {"WrongPassword", [](ServerSettings &s, vq::test::PgServer &) { s.password = QStringLiteral("wrong"); },
     TDataModule1::ServerProblem::WrongPassword, "用户名或密码不对"},
    {"UnknownUser", [](ServerSettings &s, vq::test::PgServer &) { s.user = QStringLiteral("nobody_here"); },
     TDataModule1::ServerProblem::WrongPassword, "用户名或密码不对"},
    {"DatabaseMissing", [](ServerSettings &s, vq::test::PgServer &) { s.database = QStringLiteral("no_such_db"); },
     TDataModule1::ServerProblem::NoDatabase, "上没有数据库 no_such_db"},
    {"ServerDown", [](ServerSettings &s, vq::test::PgServer &) { s.port = vq::test::freePort(); },
     TDataModule1::ServerProblem::Unreachable, "无法连接数据库服务器"},
    {"NotOurs",
     [](ServerSettings &s, vq::test::PgServer &server) {
         server.psql(s.database, QStringLiteral("create table customers (id int, name text)"));
     },
     TDataModule1::ServerProblem::NotOurs, "不是本程序的数据库"},
    {"OursWithATableGone",
     [](ServerSettings &s, vq::test::PgServer &server) {
         TDataModule1 made(QDir::tempPath(), s);
         server.psql(s.database, QStringLiteral("drop table MJVisiterImg"));
     },
     TDataModule1::ServerProblem::NotOurs, "缺少数据表 MJVisiterImg"},
    {"NewerSchema",
     [](ServerSettings &s, vq::test::PgServer &server) {
         TDataModule1 made(QDir::tempPath(), s);
         server.psql(s.database, QStringLiteral("update SchemaInfo set version=99"));
     },
     TDataModule1::ServerProblem::NewerSchema, "比本程序新"},
    {"BadTlsMode", [](ServerSettings &s, vq::test::PgServer &) { s.tlsMode = QStringLiteral("yes please"); },
     TDataModule1::ServerProblem::Other, "加密方式"},
};

} // namespace

TEST_P(ServerFault, IsSaidOnceAndNothingIsWritten)
{
    ServerSettings s = storetest::freshDatabase();
    const FaultCase &c = GetParam();
    c.spoil(s, server());
    reporter.messages.clear();
    const QString before = tablesOf(s.database.startsWith(QLatin1String("store")) ? s.database : QStringLiteral("postgres"));
    auto dm = open(s);
    EXPECT_FALSE(dm->isOpen());
    EXPECT_EQ(dm->serverProblem(), c.problem);
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].text.contains(QString::fromUtf8(c.said))) << reporter.messages[0].text.toStdString();
    EXPECT_EQ(dm->openError(), reporter.messages[0].text);
    // Nothing made or changed in a database that is not the desk's.
    EXPECT_EQ(tablesOf(s.database.startsWith(QLatin1String("store")) ? s.database : QStringLiteral("postgres")), before);
    EXPECT_TRUE(listAccounts().empty());
}

INSTANTIATE_TEST_SUITE_P(Server, ServerFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// The list's own search condition, as the desk sends it, can be answered
// from the trigram indexes the store makes on the server (with scanning
// priced out, so the plan does not depend on how few rows the test has).
TEST_F(ServerStore, ASearchCanReadTheTrigramIndexes)
{
    const ServerSettings s = storetest::freshDatabase();
    auto dm = open(s);
    ASSERT_TRUE(dm->isOpen());
    EXPECT_EQ(server().psql(s.database, QStringLiteral("select count(*) from pg_indexes where indexname like "
                                                       "'mjvisiter_trgm_%' and indexdef like '%gin_trgm_ops%'")),
              QStringLiteral("5"));
    VisitFilter filter;
    filter.allDates = true;
    filter.search = QStringLiteral("Zhang12");
    const VisitQuery q = visitListQuery(filter);
    // Bound values written in (psql takes no parameters; none holds a quote).
    QString sql = QStringLiteral("select ID from MJVisiter") + q.condition;
    for (const QVariant &v : q.params)
        sql.replace(sql.indexOf(u'?'), 1, u'\'' + v.toString() + u'\'');
    const QString plan =
        server().psql(s.database, QStringLiteral("set enable_seqscan = off; explain ") + sql);
    for (const char *column : kSearchedColumns)
        EXPECT_TRUE(plan.contains(QStringLiteral("mjvisiter_trgm_") + QString::fromUtf8(column))) << plan.toStdString();
    // A second desk opening the same database makes nothing twice.
    auto second = open(s);
    EXPECT_TRUE(second->isOpen());
}

TEST_F(ServerStore, ALargeRegistersListIndexesAreMadeBesideTheDeskOnceAndAHalfMadeOneAgain)
{
    storetest::ensureApplication();
    const ServerSettings s = storetest::freshDatabase();
    open(s).reset();
    // A register an older desk filled: more visits than the start makes
    // indexes for, none of the list's indexes, and one left half made by a
    // build that failed (INVALID: the planner never reads it).
    ASSERT_FALSE(server().psql(s.database, QStringLiteral(
        "do $$ declare r record; begin for r in select indexname from pg_indexes where tablename = 'mjvisiter'"
        " and (indexname like 'mjvisiter_order_%' or indexname like 'mjvisiter_trgm_%' or indexname = 'mjvisiter_inside')"
        " loop execute 'drop index ' || quote_ident(r.indexname); end loop; end $$;"
        " insert into MJVisiter(ID, 姓名, 性别, 登记时间, 随行人数) select 'k' || n, '访客' || n, '男',"
        " '2026-01-01 08:00:00', 0 from generate_series(1, %1) as n")
                                                   .arg(TDataModule1::indexesAtOpenUpTo + 1))
                     .isNull()) << server().error().toStdString();
    // (Marked so by hand: what CREATE INDEX CONCURRENTLY leaves when it
    // fails or is stopped.)
    ASSERT_FALSE(server().psql(s.database, QStringLiteral("create unique index MJVisiter_order_性别 on MJVisiter(性别, ID);"
                                                          " update pg_index set indisvalid = false"
                                                          " where indexrelid = 'mjvisiter_order_性别'::regclass"))
                     .isNull()) << server().error().toStdString();
    const QString indexState = QStringLiteral(
        "select count(*) filter (where i.indisvalid) || '/' || count(*) from pg_index i"
        " join pg_class c on c.oid = i.indexrelid where i.indrelid = 'mjvisiter'::regclass"
        " and (c.relname like 'mjvisiter_order_%' or c.relname like 'mjvisiter_trgm_%' or c.relname = 'mjvisiter_inside')");
    ASSERT_EQ(server().psql(s.database, indexState), QStringLiteral("0/1"));

    // The start makes none of them (the desk is up at once) and says they
    // are to be made.
    auto dm = open(s);
    ASSERT_TRUE(dm->isOpen()) << dm->openError().toStdString();
    EXPECT_EQ(server().psql(s.database, indexState), QStringLiteral("0/1"));
    EXPECT_TRUE(listIndexesMissing());

    // Two desks' builders: the first holds the server's lock mid-way, the
    // second waits for it instead of making them too.
    QObject receiver;
    std::atomic<bool> release{false};
    QStringList results;
    ListIndexBuilder first(VisitPager::currentStore(), &receiver, [&](const QString &e) { results << QStringLiteral("first:") + e; });
    first.stepHook = [&](const std::atomic<bool> &stopping) {
        while (!release.load() && !stopping.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    ListIndexBuilder second(VisitPager::currentStore(), &receiver, [&](const QString &e) { results << QStringLiteral("second:") + e; });
    first.start();
    const QString lockHeld = QStringLiteral("select count(*) from pg_locks where locktype = 'advisory' and granted"
                                            " and objid = %1").arg(quint32(0x566f6e6472656c + 1));
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return server().psql(s.database, lockHeld) == QLatin1String("1"); }, 30000));
    second.start();
    // While the first is held the register takes saves as ever.
    visitInfo v;
    v.name = QStringLiteral("建索引时来访");
    v.entryTime = QStringLiteral("2026-01-02 09:00:00");
    EXPECT_FALSE(saveVisit(v).isEmpty());
    release.store(true);
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return results.size() == 2; }, 300000)) << results.join(u',').toStdString();
    EXPECT_TRUE(results.contains(QStringLiteral("first:"))) << results.join(u',').toStdString();
    EXPECT_TRUE(results.contains(QStringLiteral("second:"))) << results.join(u',').toStdString();

    // Every one whole, the half-made one made again as the list's index.
    const int count = int(serverListIndexStatements().size());
    EXPECT_EQ(server().psql(s.database, indexState), QStringLiteral("%1/%1").arg(count));
    EXPECT_EQ(server().psql(s.database, QStringLiteral("select indisunique from pg_index where indexrelid = "
                                                       "'mjvisiter_order_性别'::regclass")),
              QStringLiteral("f"));
    EXPECT_FALSE(listIndexesMissing());
    // The search reads them and finds the visit saved meanwhile.
    VisitFilter filter;
    filter.allDates = true;
    filter.search = QStringLiteral("建索引时");
    const VisitQuery q = visitListQuery(filter);
    const ArrayOfvisitInfo found = listVisits(q.condition, q.params);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->id, v.id);
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString();
}

TEST_F(ServerStore, AnOlderDatabaseIsBroughtUpStepByStep)
{
    const ServerSettings s = storetest::freshDatabase();
    open(s).reset();
    // Back to the first version: no operation log, no watchlist, a plain
    // password.
    ASSERT_FALSE(server().psql(s.database, QStringLiteral("drop table MJAudit; drop table MJWatchlist; "
                                                          "drop function MJAudit_appendOnly(); "
                                                          "alter table MJVisiter drop column 登记门岗, drop column 注销门岗; "
                                                          "update SchemaInfo set version=1; update MJAccount set 密码='582'"))
                     .isNull());
    auto dm = open(s);
    ASSERT_TRUE(dm->isOpen()) << dm->openError().toStdString();
    EXPECT_EQ(dm->fileSchemaVersion(), TDataModule1::schemaVersion);
    EXPECT_TRUE(checkLogin(QStringLiteral("admin"), QStringLiteral("582")));
    EXPECT_TRUE(server().psql(s.database, QStringLiteral("select 密码 from MJAccount")).startsWith(QLatin1String("$argon2id$")));
    EXPECT_EQ(server().psql(s.database, QStringLiteral("select count(*) from MJAudit")), QStringLiteral("1"));
    EXPECT_TRUE(reporter.messages.isEmpty());
}

TEST_F(ServerStore, AnOlderDatabaseThatCannotBeUpgradedIsNotWritten)
{
    ServerSettings s = storetest::freshDatabase();
    open(s).reset();
    // A clerk's account may read and write rows but not make tables (the
    // server's default for the public schema).
    ASSERT_FALSE(server().psql(s.database, QStringLiteral("drop table MJAudit; drop table MJWatchlist; "
                                                          "drop function MJAudit_appendOnly(); update SchemaInfo set version=1; "
                                                          "drop role if exists clerk; create role clerk login password 'c'; "
                                                          "grant select, insert, update, delete on all tables in schema public to clerk"))
                     .isNull())
        << server().error().toStdString();
    s.user = QStringLiteral("clerk");
    s.password = QStringLiteral("c");
    reporter.messages.clear();
    auto dm = open(s);
    EXPECT_FALSE(dm->isOpen());
    EXPECT_EQ(dm->serverProblem(), TDataModule1::ServerProblem::OlderSchema);
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].text.contains(QStringLiteral("版本 1，本程序需要版本 %1").arg(TDataModule1::schemaVersion)))
        << reporter.messages[0].text.toStdString();
    EXPECT_EQ(server().psql(s.database, QStringLiteral("select version from SchemaInfo")), QStringLiteral("1"));
}

TEST_F(ServerStore, TwoDesksShareOneRegister)
{
    const ServerSettings s = storetest::freshDatabase();
    QTemporaryDir otherFolder;
    auto first = open(s);
    ASSERT_TRUE(first->isOpen());
    auto second = std::make_unique<TDataModule1>(otherFolder.path(), s);
    ASSERT_TRUE(second->isOpen());
    // The second is current: what it saves the first reads.
    visitInfo v;
    v.name = QStringLiteral("O'Brien \"二\"");
    v.entryTime = QStringLiteral("2026-12-13 08:00:00");
    ASSERT_FALSE(saveVisit(v).isEmpty());
    second.reset();
    auto list = listVisits(QStringLiteral("where ID=?"), {v.id});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->name, v.name);
    EXPECT_EQ(listAccounts().size(), 1u); // one admin, not one per desk
    EXPECT_TRUE(reporter.messages.isEmpty());
}

TEST_F(ServerStore, AChangeAtOneDeskReachesTheOtherWithoutReadingTheList)
{
    storetest::ensureApplication();

    const ServerSettings s = storetest::freshDatabase();
    QTemporaryDir otherFolder;
    auto listening = open(s);
    ASSERT_TRUE(listening->isOpen());
    StoreNotifier notifier;
    ASSERT_TRUE(notifier.subscribe());
    QStringList changedVisits;
    int watchChanges = 0;
    QObject::connect(&notifier, &StoreNotifier::visitChanged, [&](const QString &id) { changedVisits << id; });
    QObject::connect(&notifier, &StoreNotifier::watchlistChanged, [&] { ++watchChanges; });

    // The other desk registers, then signs the visitor out, then adds a
    // watchlist entry.
    auto other = std::make_unique<TDataModule1>(otherFolder.path(), s);
    ASSERT_TRUE(other->isOpen());
    visitInfo v;
    v.name = QStringLiteral("远方来客");
    v.entryTime = QStringLiteral("2026-12-13 08:00:00");
    ASSERT_FALSE(saveVisit(v).isEmpty());
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return changedVisits.size() == 1; }, 10000));
    EXPECT_EQ(changedVisits[0], v.id);
    v.leaveTime = QStringLiteral("2026-12-13 09:00:00");
    ASSERT_FALSE(saveVisit(v).isEmpty());
    watchInfo w;
    w.name = QStringLiteral("李四");
    w.level = kWatchForbidden;
    ASSERT_FALSE(saveWatch(w).isEmpty());
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return changedVisits.size() == 2 && watchChanges == 1; }, 10000));
    EXPECT_EQ(changedVisits[1], v.id);

    // A desk's own changes are not echoed back to it.
    other.reset(); // the listening desk is current again
    visitInfo mine;
    mine.name = QStringLiteral("本门岗");
    ASSERT_FALSE(saveVisit(mine).isEmpty());
    // Notifications keep their order: once a later change of the other desk
    // is here, an echo of this one would have been too.
    other = std::make_unique<TDataModule1>(otherFolder.path(), s);
    visitInfo marker;
    marker.name = QStringLiteral("标记");
    ASSERT_FALSE(saveVisit(marker).isEmpty());
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return changedVisits.contains(marker.id); }, 10000));
    EXPECT_FALSE(changedVisits.contains(mine.id));
    EXPECT_TRUE(reporter.messages.isEmpty());
}

TEST_F(ServerStore, AChangeThatArrivesUnderAListingStillReachesTheDesk)
{
    storetest::ensureApplication();
    const ServerSettings s = storetest::freshDatabase();
    QTemporaryDir otherFolder;
    auto listening = open(s);
    ASSERT_TRUE(listening->isOpen());
    StoreNotifier notifier;
    ASSERT_TRUE(notifier.subscribe());
    QStringList changed;
    QObject::connect(&notifier, &StoreNotifier::visitChanged, [&](const QString &id) { changed << id; });
    // The look for announcements the driver queued after its LISTEN is
    // done with first.
    QCoreApplication::processEvents();
    visitInfo v;
    {
        TDataModule1 other(otherFolder.path(), s);
        ASSERT_TRUE(other.isOpen());
        v.name = QStringLiteral("列表时来访");
        ASSERT_FALSE(saveVisit(v).isEmpty());
    }
    // The announcement waits on the listening desk's socket (no event loop
    // ran since), and a listing reads it off together with its rows.
    PGconn *conn = detail::serverHandle(listening->ADOConnection_update());
    ASSERT_NE(conn, nullptr);
    pollfd ready{PQsocket(conn), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1);
    EXPECT_EQ(listVisits(QStringLiteral(" where ID=?"), {v.id}).size(), 1u);
    EXPECT_TRUE(vq::test::waitUntilWithin([&] { return changed.contains(v.id); }, 10000));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString();
}

TEST_F(ServerStore, AServerGoneUnderAStoreCallIsSaidOnceInOneMessageAndTheStoreConnectsAgain)
{
    // A server of this case's own: it is stopped in the middle.
    vq::test::PgServer own;
    ASSERT_TRUE(own.ok()) << own.error().toStdString();
    ServerSettings s;
    s.host = own.host();
    s.port = own.port();
    s.user = own.user();
    s.password = own.password();
    s.tlsMode = QStringLiteral("disable");
    s.database = QStringLiteral("gate");
    ASSERT_TRUE(own.createDatabase(s.database)) << own.error().toStdString();
    auto dm = open(s);
    ASSERT_TRUE(dm->isOpen()) << dm->openError().toStdString();
    int told = 0;
    dm->setServerLostHandler([&] { ++told; });
    visitInfo before;
    before.name = QStringLiteral("停机之前");
    ASSERT_FALSE(saveVisit(before).isEmpty());

    ASSERT_TRUE(own.stop());
    reporter.messages.clear();
    EXPECT_TRUE(listVisits(QStringLiteral("where ID=?"), {before.id}).empty());
    ASSERT_EQ(reporter.messages.size(), 1);
    const QString said = reporter.messages[0].text;
    EXPECT_TRUE(said.contains(QStringLiteral("连接中断")) && said.contains(s.describe())) << said.toStdString();
    EXPECT_EQ(dm->openError(), said);
    EXPECT_FALSE(dm->isOpen());
    EXPECT_EQ(dm->serverProblem(), TDataModule1::ServerProblem::Unreachable);
    EXPECT_EQ(told, 1);
    // Later calls say the same, and the desk is told once only.
    visitInfo during;
    during.name = QStringLiteral("停机之中");
    EXPECT_TRUE(saveVisit(during).isEmpty());
    ASSERT_EQ(reporter.messages.size(), 2);
    EXPECT_EQ(reporter.messages[1].text, said);
    EXPECT_EQ(told, 1);
    // Still away: connecting fails and the message stays the outage's.
    dm->dropServerConnection();
    EXPECT_FALSE(dm->reconnectServer());
    EXPECT_EQ(dm->openError(), said);

    ASSERT_TRUE(own.start()) << own.error().toStdString();
    ASSERT_TRUE(dm->reconnectServer()) << dm->openError().toStdString();
    EXPECT_TRUE(dm->isOpen());
    EXPECT_EQ(dm->serverProblem(), TDataModule1::ServerProblem::None);
    EXPECT_EQ(listVisits(QStringLiteral("where ID=?"), {before.id}).size(), 1u);
    ASSERT_FALSE(saveVisit(during).isEmpty());
    // Nothing of the failed save reached the server; the one after it did.
    EXPECT_EQ(own.psql(s.database, QStringLiteral("select count(*) from MJVisiter")), QStringLiteral("2"));
    EXPECT_EQ(reporter.messages.size(), 2);
    dm.reset();
}
