// A desk on a server keeps registering while the server cannot be reached:
// saves go into the desk's journal and reach the server once it is back,
// each exactly once, with conflicts of times resolved by the earliest time
// and logged. The server cases start a PostgreSQL server of their own (it
// is stopped, started and cut off in the middle of saves).
#include "StoreFixture.h"

#include "ChildProcess.h"
#include "JournalReplay.h"
#include "JournalSender.h"
#include "ParamName.h"
#include "StoreNotifier.h"
#include "VisitJournal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

using namespace vondrel;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

JournalEntry entryFor(const QString &name, const QString &entryTime, const QString &gate,
                      JournalEntry::Kind kind = JournalEntry::Kind::Register, const QString &leaveTime = QString())
{
    JournalEntry e;
    e.kind = kind;
    e.visit.id = newKey();
    e.visit.name = name;
    e.visit.sex = u("男");
    e.visit.docType = u("身份证");
    e.visit.entryTime = entryTime;
    e.visit.entryGate = gate;
    e.visit.leaveTime = leaveTime;
    if (!leaveTime.isEmpty())
        e.visit.leaveGate = gate;
    e.guard = u("门卫") + gate;
    e.deskTime = leaveTime.isEmpty() ? entryTime : leaveTime;
    if (kind == JournalEntry::Kind::Register) {
        e.pictures.push_back({newKey(), u("Main"), u(".jpg"), QByteArray("\xFF\xD8\xFF main ") + name.toUtf8()});
        e.pictures.push_back({newKey(), u("sfz"), u(".bmp"), QByteArray("BM card ") + name.toUtf8()});
    }
    return e;
}

// The same visit at a later save (a leave, a change).
JournalEntry laterSave(const JournalEntry &first, JournalEntry::Kind kind, const QString &leaveTime, const QString &gate)
{
    JournalEntry e;
    e.kind = kind;
    e.visit = first.visit;
    e.visit.leaveTime = leaveTime;
    e.visit.leaveGate = leaveTime.isEmpty() ? QString() : gate;
    e.guard = u("门卫") + gate;
    e.deskTime = leaveTime.isEmpty() ? first.deskTime : leaveTime;
    return e;
}

} // namespace

// --- The journal file -------------------------------------------------------

TEST(JournalFile, KeepsEntriesInOrderWithTheirPicturesAcrossReopen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    JournalEntry a = entryFor(u("甲"), u("2024-03-01 08:00:00"), u("东门"));
    JournalEntry b = entryFor(u("乙"), u("2024-03-01 08:05:00"), u("东门"));
    JournalEntry aLeft = laterSave(a, JournalEntry::Kind::Leave, u("2024-03-01 09:00:00"), u("东门"));
    {
        VisitJournal j(dir.path());
        ASSERT_TRUE(j.isOpen()) << j.error().toStdString();
        ASSERT_TRUE(j.append(a));
        ASSERT_TRUE(j.append(b));
        ASSERT_TRUE(j.append(aLeft));
        EXPECT_LT(a.seq, b.seq);
        EXPECT_LT(b.seq, aLeft.seq);
    }
    // Opened again, as after a restart.
    VisitJournal j(dir.path());
    ASSERT_TRUE(j.isOpen()) << j.error().toStdString();
    EXPECT_EQ(j.count(), 3);
    auto all = j.entries();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].visit.id, a.visit.id);
    EXPECT_EQ(all[0].visit.name, u("甲"));
    ASSERT_EQ(all[0].pictures.size(), 2u);
    EXPECT_EQ(all[0].pictures[0].bytes, a.pictures[0].bytes);
    EXPECT_EQ(all[0].pictures[1].ext, u(".bmp"));
    EXPECT_EQ(all[2].kind, JournalEntry::Kind::Leave);
    EXPECT_EQ(all[2].visit.leaveTime, u("2024-03-01 09:00:00"));
    // The list shows each visit once, in its newest state.
    auto pending = j.pendingVisits();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].id, a.visit.id);
    EXPECT_EQ(pending[0].leaveTime, u("2024-03-01 09:00:00"));
    EXPECT_EQ(pending[1].id, b.visit.id);
    ASSERT_TRUE(j.remove(all[0].seq));
    EXPECT_EQ(j.first()->visit.id, b.visit.id);
    EXPECT_EQ(j.count(), 2);
}

TEST(JournalFile, AFileThatIsNotAJournalIsLeftAsItIs)
{
    QTemporaryDir dir;
    const QString path = dir.path() + u("/journal.sqlite");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray junk(8192, 'x');
    f.write(junk);
    f.close();
    VisitJournal j(dir.path());
    EXPECT_FALSE(j.isOpen());
    EXPECT_FALSE(j.error().isEmpty());
    JournalEntry e = entryFor(u("丙"), u("2024-03-01 08:00:00"), u("东门"));
    EXPECT_FALSE(j.append(e));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), junk);
}

TEST(JournalFile, AnOlderJournalWithoutTheKeptCopiesIsUpgradedInPlaceAndKeepsItsEntries)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + u("/journal.sqlite");
    JournalEntry waiting = entryFor(u("旧日志"), u("2024-03-01 08:00:00"), u("东门"));
    {
        // The journal as the previous build made it: entries and pictures only.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        const QByteArray sql =
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE JournalEntry (seq INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL,"
            " visit_id TEXT NOT NULL, guard TEXT NOT NULL, desk_time TEXT NOT NULL, visit TEXT NOT NULL);"
            "CREATE TABLE JournalPicture (seq INTEGER NOT NULL, pos INTEGER NOT NULL, id TEXT NOT NULL,"
            " title TEXT NOT NULL, ext TEXT NOT NULL, bytes BLOB NOT NULL, PRIMARY KEY(seq, pos));"
            "INSERT INTO JournalEntry(kind,visit_id,guard,desk_time,visit) VALUES('register','"
            + waiting.visit.id.toUtf8() + "','门卫东门','2024-03-01 08:00:00','{\"id\":\"" + waiting.visit.id.toUtf8()
            + "\",\"name\":\"旧日志\"}');"
            "INSERT INTO JournalPicture VALUES(1,0,'p1','Main','.jpg',x'FFD8FF');";
        char *message = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message), SQLITE_OK) << message;
        sqlite3_close(db);
    }
    const QString server = u("10.0.0.5:5432/vondrel");
    std::vector<watchInfo> list = {{u("w1"), u("11010519800101123X"), u("关注甲"), kWatchForbidden, u("备注")},
                                   {u("w2"), QString(), u("关注乙"), kWatchEscort, QString()}};
    {
        VisitJournal j(dir.path());
        ASSERT_TRUE(j.isOpen()) << j.error().toStdString();
        ASSERT_EQ(j.count(), 1);
        // Nothing kept yet: the copies of no server.
        EXPECT_FALSE(j.keptWatchlist(server).has_value());
        EXPECT_FALSE(j.keptReasons(server).has_value());
        ASSERT_TRUE(j.keepWatchlist(server, list)) << j.error().toStdString();
        ASSERT_TRUE(j.keepReasons(server, {u("送货"), u("面试")})) << j.error().toStdString();
        JournalLogLine line{0, u("2024-03-01 08:01:00"), u("门卫东门"), u("关注名单命中"), waiting.visit.id, u("命中")};
        ASSERT_TRUE(j.appendLog(line)) << j.error().toStdString();
        JournalLogLine lone{0, u("2024-03-01 08:02:00"), u("门卫东门"), u("关注名单命中"), QString(), u("读卡")};
        ASSERT_TRUE(j.appendLog(lone));
        EXPECT_LT(line.seq, lone.seq);
    }
    // Opened again, as after a restart.
    VisitJournal j(dir.path());
    ASSERT_TRUE(j.isOpen()) << j.error().toStdString();
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    std::optional<JournalEntry> first = j.first();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->visit.id, waiting.visit.id);
    EXPECT_EQ(first->visit.name, u("旧日志"));
    ASSERT_EQ(first->pictures.size(), 1u);
    EXPECT_EQ(first->pictures[0].bytes, QByteArray("\xFF\xD8\xFF"));
    // The visit's line rides with its entry; the other waits on its own.
    ASSERT_EQ(first->log.size(), 1u);
    EXPECT_EQ(first->log[0].detail, u("命中"));
    EXPECT_EQ(j.logCount(), 2);
    const std::optional<std::vector<watchInfo>> kept = j.keptWatchlist(server);
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ((*kept)[0].docNumber, u("11010519800101123X"));
    EXPECT_EQ((*kept)[0].note, u("备注"));
    EXPECT_EQ((*kept)[1].name, u("关注乙"));
    EXPECT_EQ((*kept)[1].level, kWatchEscort);
    EXPECT_EQ(j.keptReasons(server), QStringList({u("送货"), u("面试")}));
    // Another server's desk has no copy of this one's lists.
    EXPECT_FALSE(j.keptWatchlist(u("10.0.0.6:5432/vondrel")).has_value());
    // A fresh read replaces the copy; an empty list is a list.
    ASSERT_TRUE(j.keepWatchlist(server, {}));
    ASSERT_TRUE(j.keptWatchlist(server).has_value());
    EXPECT_TRUE(j.keptWatchlist(server)->empty());
    // The entry goes out with its line; the lone one stays.
    ASSERT_TRUE(j.remove(*first));
    EXPECT_EQ(j.count(), 0);
    const std::vector<JournalLogLine> left = j.logLines();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].detail, u("读卡"));
}

// --- The earliest-time rule ------------------------------------------------

namespace {

struct MergeCase {
    const char *name;
    bool stored;             // the server has the visit
    const char *storedEntry; // its times and gates
    const char *storedLeave;
    const char *storedLeaveGate;
    JournalEntry::Kind kind; // what arrives
    const char *entry;
    const char *leave;
    const char *leaveGate;
    const char *wantEntry;   // what the server keeps
    const char *wantLeave;
    const char *wantLeaveGate;
    const char *conflictSays; // found in the log line; "" for none
};

const MergeCase kMerges[] = {
    {"NewVisit", false, "", "", "", JournalEntry::Kind::Register, "2024-03-01 08:00:00", "", "",
     "2024-03-01 08:00:00", "", "", ""},
    {"LeaveOfAnUnseenVisit", false, "", "", "", JournalEntry::Kind::Leave, "2024-03-01 08:00:00",
     "2024-03-01 09:00:00", "乙门", "2024-03-01 08:00:00", "2024-03-01 09:00:00", "乙门", "还没有这条来访"},
    {"LeaveOnAVisitInside", true, "2024-03-01 08:00:00", "", "", JournalEntry::Kind::Leave, "2024-03-01 08:00:00",
     "2024-03-01 09:00:00", "乙门", "2024-03-01 08:00:00", "2024-03-01 09:00:00", "乙门", ""},
    {"EarlierLeaveArrivesSecond", true, "2024-03-01 08:00:00", "2024-03-01 09:05:00", "甲门", JournalEntry::Kind::Leave,
     "2024-03-01 08:00:00", "2024-03-01 09:00:00", "乙门", "2024-03-01 08:00:00", "2024-03-01 09:00:00", "乙门",
     "两次离开登记"},
    {"LaterLeaveArrivesSecond", true, "2024-03-01 08:00:00", "2024-03-01 09:00:00", "甲门", JournalEntry::Kind::Leave,
     "2024-03-01 08:00:00", "2024-03-01 09:07:00", "乙门", "2024-03-01 08:00:00", "2024-03-01 09:00:00", "甲门",
     "两次离开登记"},
    {"SameLeaveTwice", true, "2024-03-01 08:00:00", "2024-03-01 09:00:00", "甲门", JournalEntry::Kind::Leave,
     "2024-03-01 08:00:00", "2024-03-01 09:00:00", "甲门", "2024-03-01 08:00:00", "2024-03-01 09:00:00", "甲门", ""},
    {"RegistrationAfterItsLeave", true, "2024-03-01 08:00:00", "2024-03-01 09:00:00", "乙门",
     JournalEntry::Kind::Register, "2024-03-01 08:00:00", "", "", "2024-03-01 08:00:00", "2024-03-01 09:00:00", "乙门",
     "保留离开时间"},
    {"ChangeOfAVisitThatLeft", true, "2024-03-01 08:00:00", "2024-03-01 09:00:00", "乙门", JournalEntry::Kind::Change,
     "2024-03-01 08:00:00", "", "", "2024-03-01 08:00:00", "2024-03-01 09:00:00", "乙门", "保留离开时间"},
    {"EntryTimesOfTwoClocks", true, "2024-03-01 08:03:00", "", "", JournalEntry::Kind::Register, "2024-03-01 08:00:00",
     "", "", "2024-03-01 08:00:00", "", "", "登记时间不同"},
    {"LeaveBeforeEntryByAnotherGatesClock", true, "2024-03-01 10:00:00", "", "", JournalEntry::Kind::Leave,
     "2024-03-01 10:00:00", "2024-03-01 09:58:00", "乙门", "2024-03-01 10:00:00", "2024-03-01 09:58:00", "乙门",
     "时钟可能不一致"},
};

class MergeRule : public ::testing::TestWithParam<MergeCase> {};

} // namespace

TEST_P(MergeRule, TheEarliestTimeWinsAndEveryConflictIsSaid)
{
    const MergeCase &c = GetParam();
    visitInfo stored;
    stored.id = u("{00000000-0000-0000-0000-000000000001}");
    stored.name = u("来客");
    stored.entryTime = u(c.storedEntry);
    stored.leaveTime = u(c.storedLeave);
    stored.leaveGate = u(c.storedLeaveGate);
    JournalEntry e;
    e.kind = c.kind;
    e.visit = stored;
    e.visit.entryTime = u(c.entry);
    e.visit.leaveTime = u(c.leave);
    e.visit.leaveGate = u(c.leaveGate);
    e.visit.remark = u("本机的备注");
    QStringList conflicts;
    const visitInfo out = mergeVisit(c.stored ? &stored : nullptr, e, conflicts);
    EXPECT_EQ(out.id, stored.id);
    EXPECT_EQ(out.entryTime, u(c.wantEntry));
    EXPECT_EQ(out.leaveTime, u(c.wantLeave));
    EXPECT_EQ(out.leaveGate, u(c.wantLeaveGate));
    EXPECT_EQ(out.remark, u("本机的备注")); // the desk's record otherwise
    if (QByteArray(c.conflictSays).isEmpty()) {
        EXPECT_TRUE(conflicts.isEmpty()) << conflicts.join(u("\n")).toStdString();
    } else {
        ASSERT_EQ(conflicts.size(), 1) << conflicts.join(u("\n")).toStdString();
        EXPECT_TRUE(conflicts[0].contains(u(c.conflictSays))) << conflicts[0].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeRule, ::testing::ValuesIn(kMerges),
                         [](const auto &info) { return vq::test::paramName(info.param.name); });

// --- On a server -------------------------------------------------------------

namespace {

class JournalServer : public ::testing::Test {
protected:
    // A server of these cases' own: they stop it and cut connections.
    static vq::test::PgServer &own()
    {
        static vq::test::PgServer s;
        return s;
    }
    void SetUp() override
    {
        if (!storetest::onServer())
            GTEST_SKIP() << "runs against the server";
        ASSERT_TRUE(own().start()) << own().error().toStdString();
        ASSERT_TRUE(own().ok()) << own().error().toStdString();
        ASSERT_TRUE(dir.isValid());
        static int serial = 0;
        s.host = own().host();
        s.port = own().port();
        s.user = own().user();
        s.password = own().password();
        s.tlsMode = u("disable");
        s.connectTimeoutS = 2;
        s.database = u("journal%1").arg(++serial);
        ASSERT_TRUE(own().createDatabase(s.database)) << own().error().toStdString();
        dm = std::make_unique<TDataModule1>(dir.path(), s);
        ASSERT_TRUE(dm->isOpen()) << dm->openError().toStdString();
    }
    void TearDown() override
    {
        setApplyMidwayHookForTests({});
        dm.reset();
        own().start();
    }
    QString sql(const QString &text) { return own().psql(s.database, text); }
    int rowsOf(const QString &table, const QString &visitId, const char *column = "ID")
    {
        return sql(u("select count(*) from %1 where %2='%3'").arg(table, QString::fromUtf8(column), visitId)).toInt();
    }
    void serverBack()
    {
        ASSERT_TRUE(own().start()) << own().error().toStdString();
        dm->dropServerConnection();
        ASSERT_TRUE(dm->reconnectServer()) << dm->openError().toStdString();
    }
    // Cuts this desk's connection on the server side, as a broken network
    // or a restarted server process does.
    void cutConnections()
    {
        EXPECT_FALSE(sql(u("select pg_terminate_backend(pid) from pg_stat_activity "
                           "where application_name='Vondrel' and datname='%1'").arg(s.database))
                         .isNull());
    }

    QTemporaryDir dir;
    ServerSettings s;
    vondrel::RecordingReporter reporter;
    vondrel::ScopedReporter scoped{&reporter};
    std::unique_ptr<TDataModule1> dm;
};

} // namespace

TEST_F(JournalServer, SavesWhileTheServerIsStoppedAreJournaledAndSentOnceWhenItIsBack)
{
    JournalEntry online = entryFor(u("在线"), u("2024-03-01 07:50:00"), u("东门"));
    QString error;
    ASSERT_EQ(submitVisit(online, error), SubmitResult::Saved) << error.toStdString();
    EXPECT_EQ(rowsOf(u("MJVisiter"), online.visit.id), 1);
    EXPECT_EQ(dm->journal()->count(), 0);

    ASSERT_TRUE(own().stop(true));
    JournalEntry first = entryFor(u("停机一"), u("2024-03-01 08:00:00"), u("东门"));
    JournalEntry second = entryFor(u("停机二"), u("2024-03-01 08:01:00"), u("东门"));
    JournalEntry leave = laterSave(online, JournalEntry::Kind::Leave, u("2024-03-01 08:02:00"), u("东门"));
    ASSERT_EQ(submitVisit(first, error), SubmitResult::Journaled) << error.toStdString();
    EXPECT_TRUE(dm->isServerAway());
    ASSERT_EQ(submitVisit(second, error), SubmitResult::Journaled);
    ASSERT_EQ(submitVisit(leave, error), SubmitResult::Journaled);
    EXPECT_EQ(dm->journal()->count(), 3);
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
    // What the list shows as unsent.
    auto pending = dm->journal()->pendingVisits();
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[2].leaveTime, u("2024-03-01 08:02:00"));

    serverBack();
    const ReplayResult sent = replayJournal(*dm->journal());
    EXPECT_EQ(sent.sent, 3);
    EXPECT_EQ(sent.waiting, 0);
    EXPECT_TRUE(sent.error.isEmpty()) << sent.error.toStdString();
    for (const JournalEntry *e : {&first, &second}) {
        EXPECT_EQ(rowsOf(u("MJVisiter"), e->visit.id), 1);
        EXPECT_EQ(rowsOf(u("MJVisiterImg"), e->visit.id, "USERID"), 2);
    }
    EXPECT_EQ(sql(u("select 注销时间 from MJVisiter where ID='%1'").arg(online.visit.id)), u("2024-03-01 08:02:00"));
    // The desk's own times and guards in the operation log, once each.
    EXPECT_EQ(sql(u("select 时间 || ' ' || 门卫 from MJAudit where 操作='来访登记' and 来访ID='%1'").arg(first.visit.id)),
              u("2024-03-01 08:00:00 门卫东门"));

    // A second replay finds nothing to send.
    EXPECT_EQ(replayJournal(*dm->journal()).sent, 0);
    EXPECT_EQ(sql(u("select count(*) from MJVisiter")), u("3"));
    EXPECT_EQ(sql(u("select count(*) from MJVisiterImg")), u("6"));
}

TEST_F(JournalServer, AnEntryCommittedButStillInTheJournalIsNotStoredTwice)
{
    // The desk died between the server's commit and taking the entry out.
    JournalEntry e = entryFor(u("提交后中断"), u("2024-03-01 08:00:00"), u("东门"));
    ASSERT_TRUE(dm->journal()->append(e));
    QString error;
    ASSERT_EQ(applyEntry(e, error), ApplyResult::Applied) << error.toStdString();
    ASSERT_EQ(dm->journal()->count(), 1);

    const ReplayResult sent = replayJournal(*dm->journal());
    EXPECT_EQ(sent.sent, 1);
    EXPECT_EQ(sent.waiting, 0);
    EXPECT_EQ(rowsOf(u("MJVisiter"), e.visit.id), 1);
    EXPECT_EQ(rowsOf(u("MJVisiterImg"), e.visit.id, "USERID"), 2);
    EXPECT_EQ(rowsOf(u("MJAudit"), e.visit.id, "来访ID"), 1);
}

TEST_F(JournalServer, AConnectionCutInTheMiddleOfASaveLeavesNoHalfVisit)
{
    JournalEntry e = entryFor(u("半途断线"), u("2024-03-01 08:00:00"), u("东门"));
    // The visit row is written; the connection breaks before its pictures.
    setApplyMidwayHookForTests([this] { cutConnections(); });
    QString error;
    ASSERT_EQ(submitVisit(e, error), SubmitResult::Journaled) << error.toStdString();
    setApplyMidwayHookForTests({});
    EXPECT_EQ(rowsOf(u("MJVisiter"), e.visit.id), 0);
    EXPECT_EQ(rowsOf(u("MJVisiterImg"), e.visit.id, "USERID"), 0);
    EXPECT_EQ(rowsOf(u("MJAudit"), e.visit.id, "来访ID"), 0);
    EXPECT_EQ(dm->journal()->count(), 1);

    serverBack();
    EXPECT_EQ(replayJournal(*dm->journal()).sent, 1);
    EXPECT_EQ(rowsOf(u("MJVisiter"), e.visit.id), 1);
    EXPECT_EQ(rowsOf(u("MJVisiterImg"), e.visit.id, "USERID"), 2);
}

TEST_F(JournalServer, AVisitsOfflineLogLineGoesInItsEntrysTransactionAndALoneLineOnItsOwn)
{
    JournalEntry e = entryFor(u("带日志"), u("2024-03-01 08:00:00"), u("东门"));
    ASSERT_TRUE(dm->journal()->append(e));
    JournalLogLine withVisit{0, u("2024-03-01 07:59:00"), u("门卫东门"), audit::WatchHit, e.visit.id, u("保存时命中")};
    JournalLogLine lone{0, u("2024-03-01 07:58:00"), u("门卫东门"), audit::WatchHit, QString(), u("读卡时命中")};
    ASSERT_TRUE(dm->journal()->appendLog(lone));
    ASSERT_TRUE(dm->journal()->appendLog(withVisit));
    const auto hits = [&](const char *detailText) {
        return sql(u("select count(*) from MJAudit where 操作='%1' and 详情='%2'").arg(audit::WatchHit, u(detailText)));
    };

    // The connection breaks in the middle of the entry: neither the visit
    // nor its line is on the server, and the lone line waits behind it.
    setApplyMidwayHookForTests([this] { cutConnections(); });
    ReplayResult sent = replayJournal(*dm->journal());
    setApplyMidwayHookForTests({});
    EXPECT_TRUE(sent.connectionLost);
    EXPECT_EQ(rowsOf(u("MJVisiter"), e.visit.id), 0);
    EXPECT_EQ(hits("保存时命中"), u("0"));
    EXPECT_EQ(hits("读卡时命中"), u("0"));
    EXPECT_EQ(dm->journal()->logCount(), 2);

    // Sent twice (as by a desk stopped between the commit and taking it out
    // of the journal): on the server once, with the desk's time and guard.
    serverBack();
    const JournalEntry again = *dm->journal()->first();
    ASSERT_EQ(again.log.size(), 1u);
    QString error;
    ASSERT_EQ(applyEntry(again, error), ApplyResult::Applied) << error.toStdString();
    ASSERT_EQ(applyLogLine(dm->journal()->logLines().front(), error), ApplyResult::Applied) << error.toStdString();
    sent = replayJournal(*dm->journal());
    EXPECT_TRUE(sent.error.isEmpty()) << sent.error.toStdString();
    EXPECT_EQ(sent.sent, 1);
    EXPECT_EQ(dm->journal()->logCount(), 0);
    EXPECT_EQ(hits("保存时命中"), u("1"));
    EXPECT_EQ(hits("读卡时命中"), u("1"));
    EXPECT_EQ(sql(u("select 时间 || ' ' || 门卫 from MJAudit where 详情='读卡时命中'")), u("2024-03-01 07:58:00 门卫东门"));
    EXPECT_EQ(rowsOf(u("MJVisiter"), e.visit.id), 1);
}

TEST_F(JournalServer, ASaveWhileOlderEntriesWaitGoesBehindThem)
{
    JournalEntry e = entryFor(u("排队"), u("2024-03-01 08:00:00"), u("东门"));
    JournalEntry left = laterSave(e, JournalEntry::Kind::Leave, u("2024-03-01 09:00:00"), u("东门"));
    ASSERT_TRUE(dm->journal()->append(e));
    // The leave is typed after the registration: it must not reach the
    // server first (and be overwritten by the older state).
    QString error;
    ASSERT_EQ(submitVisit(left, error), SubmitResult::Saved) << error.toStdString();
    EXPECT_EQ(dm->journal()->count(), 0);
    EXPECT_EQ(sql(u("select 注销时间 from MJVisiter where ID='%1'").arg(e.visit.id)), u("2024-03-01 09:00:00"));
    EXPECT_EQ(sql(u("select count(*) from MJAudit where 操作='同步冲突'")), u("0"));
}

TEST_F(JournalServer, TwoLeavesFromTwoGatesAndALeaveOfAnUnseenVisitAreResolvedByTheEarliestTime)
{
    // Gate 甲 is online: registers a visitor and signs them out at 09:05.
    JournalEntry visit = entryFor(u("两门离开"), u("2024-03-01 08:00:00"), u("甲门"));
    QString error;
    ASSERT_EQ(submitVisit(visit, error), SubmitResult::Saved) << error.toStdString();
    JournalEntry leaveA = laterSave(visit, JournalEntry::Kind::Leave, u("2024-03-01 09:05:00"), u("甲门"));
    ASSERT_EQ(submitVisit(leaveA, error), SubmitResult::Saved) << error.toStdString();

    // Gate 乙 was offline: it signed the same visitor out at 09:00 by its
    // clock, and registered the leave of a visitor that gate 丙 took in
    // while offline too (gate 丙's journal is sent last).
    JournalEntry unseen = entryFor(u("未见来访"), u("2024-03-01 08:30:00"), u("丙门"));
    JournalEntry leaveUnseen = laterSave(unseen, JournalEntry::Kind::Leave, u("2024-03-01 08:45:00"), u("乙门"));
    QTemporaryDir gateB, gateC;
    {
        TDataModule1 b(gateB.path(), s);
        ASSERT_TRUE(b.isOpen());
        JournalEntry leaveB = laterSave(visit, JournalEntry::Kind::Leave, u("2024-03-01 09:00:00"), u("乙门"));
        ASSERT_TRUE(b.journal()->append(leaveB));
        ASSERT_TRUE(b.journal()->append(leaveUnseen));
        EXPECT_EQ(replayJournal(*b.journal()).sent, 2);
        // Sent again (a desk killed before taking them out): no new lines.
        ASSERT_TRUE(b.journal()->append(leaveB));
        EXPECT_EQ(replayJournal(*b.journal()).sent, 1);
    }
    {
        TDataModule1 c(gateC.path(), s);
        ASSERT_TRUE(c.isOpen());
        ASSERT_TRUE(c.journal()->append(unseen));
        EXPECT_EQ(replayJournal(*c.journal()).sent, 1);
    }
    EXPECT_EQ(sql(u("select 注销时间 || ' ' || 注销门岗 from MJVisiter where ID='%1'").arg(visit.visit.id)),
              u("2024-03-01 09:00:00 乙门"));
    EXPECT_EQ(sql(u("select 登记时间 || ' ' || 注销时间 || ' ' || 注销门岗 from MJVisiter where ID='%1'").arg(unseen.visit.id)),
              u("2024-03-01 08:30:00 2024-03-01 08:45:00 乙门"));
    EXPECT_EQ(rowsOf(u("MJVisiterImg"), unseen.visit.id, "USERID"), 2);
    const QStringList lines = sql(u("select 来访ID || ' ' || 详情 from MJAudit where 操作='同步冲突' order by 序号")).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << lines.join(u("\n")).toStdString();
    EXPECT_TRUE(lines[0].startsWith(visit.visit.id) && lines[0].contains(u("两次离开登记")) && lines[0].contains(u("取较早的 2024-03-01 09:00:00")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(unseen.visit.id) && lines[1].contains(u("还没有这条来访"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(unseen.visit.id) && lines[2].contains(u("保留离开时间 2024-03-01 08:45:00")))
        << lines[2].toStdString();
}

TEST_F(JournalServer, TheSenderSendsOnItsWorkerAndASaveMeanwhileGoesBehindItsEntries)
{
    storetest::ensureApplication();
    std::vector<JournalEntry> waiting;
    for (int i = 0; i < 5; ++i) {
        waiting.push_back(entryFor(u("待发%1").arg(i), u("2024-03-01 08:0%1:00").arg(i), u("东门")));
        ASSERT_TRUE(dm->journal()->append(waiting.back()));
    }
    QObject receiver;
    JournalSender sender(&receiver);
    // Held before its third entry while the desk saves.
    std::atomic<int> entries{0};
    std::atomic<bool> holding{false}, release{false};
    sender.entryHook = [&](const std::atomic<bool> &stopping) {
        if (++entries != 3)
            return;
        holding = true;
        QElapsedTimer waited;
        waited.start();
        while (!release.load() && !stopping.load() && waited.elapsed() < 60000)
            QThread::msleep(1);
    };
    QStringList sentIds;
    std::vector<int> left;
    std::optional<ReplayResult> done;
    sender.sent = [&](const QString &id, int w) {
        sentIds << id;
        left.push_back(w);
    };
    sender.finished = [&](const ReplayResult &r) { done = r; };
    ASSERT_TRUE(sender.start());
    EXPECT_FALSE(sender.start()); // one at a time
    QElapsedTimer t;
    t.start();
    while (!holding.load() && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(holding.load());
    EXPECT_TRUE(JournalSender::isAnyRunning());

    // A leave of the first visit (sent already) and a new registration:
    // both go behind what the sender has still to send.
    JournalEntry left0 = laterSave(waiting[0], JournalEntry::Kind::Leave, u("2024-03-01 09:00:00"), u("东门"));
    JournalEntry fresh = entryFor(u("发送中登记"), u("2024-03-01 08:30:00"), u("东门"));
    QString error;
    ASSERT_EQ(submitVisit(left0, error), SubmitResult::Journaled) << error.toStdString();
    ASSERT_EQ(submitVisit(fresh, error), SubmitResult::Journaled) << error.toStdString();
    EXPECT_EQ(dm->journal()->count(), 5);
    release = true;
    while (!done && t.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->sent, 7);
    EXPECT_EQ(done->waiting, 0);
    EXPECT_TRUE(done->error.isEmpty()) << done->error.toStdString();
    EXPECT_FALSE(JournalSender::isAnyRunning());
    ASSERT_EQ(sentIds.size(), 7);
    EXPECT_EQ(sentIds[5], waiting[0].visit.id);
    EXPECT_EQ(sentIds[6], fresh.visit.id);
    EXPECT_EQ(left.back(), 0);
    EXPECT_EQ(dm->journal()->count(), 0);
    EXPECT_EQ(sql(u("select count(*) from MJVisiter")), u("6"));
    EXPECT_EQ(sql(u("select count(*) from MJVisiterImg")), u("12"));
    EXPECT_EQ(sql(u("select 注销时间 from MJVisiter where ID='%1'").arg(waiting[0].visit.id)), u("2024-03-01 09:00:00"));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
}

TEST_F(JournalServer, ASenderStoppedMidwayKeepsTheRestForTheNextSend)
{
    storetest::ensureApplication();
    std::vector<JournalEntry> waiting;
    for (int i = 0; i < 6; ++i) {
        waiting.push_back(entryFor(u("停发%1").arg(i), u("2024-03-01 08:0%1:00").arg(i), u("东门")));
        ASSERT_TRUE(dm->journal()->append(waiting.back()));
    }
    QObject receiver;
    std::atomic<int> entries{0};
    std::atomic<bool> holding{false};
    bool finished = false;
    {
        JournalSender sender(&receiver);
        sender.entryHook = [&](const std::atomic<bool> &stopping) {
            if (++entries != 4)
                return;
            holding = true;
            QElapsedTimer waited;
            waited.start();
            while (!stopping.load() && waited.elapsed() < 60000)
                QThread::msleep(1);
        };
        sender.finished = [&](const ReplayResult &) { finished = true; };
        ASSERT_TRUE(sender.start());
        QElapsedTimer t;
        t.start();
        while (!holding.load() && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_TRUE(holding.load());
    } // the desk ends: stopped between entries
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
    EXPECT_FALSE(JournalSender::isAnyRunning());
    EXPECT_EQ(dm->journal()->count(), 3);
    EXPECT_EQ(sql(u("select count(*) from MJVisiter")), u("3"));

    QObject again;
    JournalSender next(&again);
    std::optional<ReplayResult> done;
    next.finished = [&](const ReplayResult &r) { done = r; };
    ASSERT_TRUE(next.start());
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->sent, 3);
    for (const JournalEntry &e : waiting) {
        EXPECT_EQ(rowsOf(u("MJVisiter"), e.visit.id), 1);
        EXPECT_EQ(rowsOf(u("MJVisiterImg"), e.visit.id, "USERID"), 2);
    }
}

// The child of the next case: a desk started while its server is away
// checks an arrival, offers the reasons and logs the hit, then ends.
TEST(OfflineStartChild, ChecksAnArrivalFromTheKeptCopies)
{
    const QByteArray folder = qgetenv("VONDREL_OFFLINE_CHILD_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "started by ADeskStartedWhileItsServerIsAway only";
    ServerSettings s;
    s.host = qEnvironmentVariable("VONDREL_OFFLINE_CHILD_HOST");
    s.port = qEnvironmentVariableIntValue("VONDREL_OFFLINE_CHILD_PORT");
    s.user = qEnvironmentVariable("VONDREL_OFFLINE_CHILD_USER");
    s.password = qEnvironmentVariable("VONDREL_OFFLINE_CHILD_PASSWORD");
    s.database = qEnvironmentVariable("VONDREL_OFFLINE_CHILD_DATABASE");
    s.tlsMode = u("disable");
    s.connectTimeoutS = 2;
    vondrel::RecordingReporter reporter;
    vondrel::ScopedReporter scoped{&reporter};
    TDataModule1 dm(QString::fromLocal8Bit(folder), s);
    ASSERT_TRUE(dm.isServerAway()) << dm.openError().toStdString();
    const ArrayOfwatchInfo hits = matchWatchlist(u(" 11010519800101123x "), u("来人"));
    for (const auto &h : hits) {
        std::printf("hit %s %s\n", h->level.toUtf8().constData(), h->note.toUtf8().constData());
        ASSERT_TRUE(appendAudit(u("门卫东门"), audit::WatchHit, QString(), u("离线命中 ") + h->note));
    }
    std::printf("reasons %s\n", visitReasons().join(u("|")).toUtf8().constData());
    // A change of a visit the journal holds: its hit rides with the entry.
    JournalEntry e = entryFor(u("离线修改"), u("2024-03-01 08:00:00"), u("东门"));
    ASSERT_TRUE(appendAudit(u("门卫东门"), audit::WatchHit, e.visit.id, u("修改时命中")));
    QString error;
    ASSERT_EQ(submitVisit(e, error), SubmitResult::Journaled) << error.toStdString();
    std::printf("visit %s\n", e.visit.id.toLatin1().constData());
    std::fflush(stdout);
}

TEST_F(JournalServer, ADeskStartedWhileItsServerIsAwayWarnsFromTheKeptWatchlistAndTheHitReachesTheLogOnce)
{
    // Online: the desk reads the list and the reasons, as at its start.
    watchInfo w{QString(), u("11010519800101123X"), QString(), kWatchForbidden, u("在逃")};
    ASSERT_FALSE(saveWatch(w).isEmpty()) << reporter.texts().join(u("\n")).toStdString();
    ASSERT_TRUE(replaceSettings(visitReasonKind(), {u("送货"), u("面试")}));
    ASSERT_TRUE(reloadWatchlistCopy());
    ASSERT_EQ(visitReasons(), QStringList({u("送货"), u("面试")}));
    dm.reset();
    ASSERT_TRUE(own().stop(true));

    // Started again while the server is away, in a process of its own
    // (nothing of this one's memory).
    testsupport::ChildProcess child;
    child.setErrorChannel(testsupport::ChildProcess::ErrorChannel::Captured);
    child.setEnv(u("VONDREL_OFFLINE_CHILD_FOLDER"), dir.path());
    child.setEnv(u("VONDREL_OFFLINE_CHILD_HOST"), s.host);
    child.setEnv(u("VONDREL_OFFLINE_CHILD_PORT"), QString::number(s.port));
    child.setEnv(u("VONDREL_OFFLINE_CHILD_USER"), s.user);
    child.setEnv(u("VONDREL_OFFLINE_CHILD_PASSWORD"), s.password);
    child.setEnv(u("VONDREL_OFFLINE_CHILD_DATABASE"), s.database);
    ASSERT_TRUE(child.start(u("/proc/self/exe"), {u("--gtest_filter=OfflineStartChild.*")}))
        << child.errorString().toStdString();
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    ASSERT_TRUE(out.contains(u("[  PASSED  ] 1 test"))) << out.toStdString() << child.readAllStandardError().constData();
    EXPECT_TRUE(out.contains(u("hit 禁止进入 在逃\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(u("reasons 送货|面试\n"))) << out.toStdString();
    const qsizetype at = out.indexOf(u("visit "));
    ASSERT_GE(at, 0);
    const QString visitId = out.mid(at + 6, out.indexOf(QLatin1Char('\n'), at) - at - 6);

    // The server back: the journal goes, its lines with it, once.
    ASSERT_TRUE(own().start()) << own().error().toStdString();
    dm = std::make_unique<TDataModule1>(dir.path(), s);
    ASSERT_TRUE(dm->isOpen()) << dm->openError().toStdString();
    EXPECT_EQ(dm->journal()->logCount(), 2);
    for (int round = 0; round < 2; ++round) {
        const ReplayResult sent = replayJournal(*dm->journal());
        EXPECT_TRUE(sent.error.isEmpty()) << sent.error.toStdString();
        EXPECT_EQ(sent.sent, round == 0 ? 1 : 0);
        EXPECT_EQ(dm->journal()->logCount(), 0);
        EXPECT_EQ(sql(u("select count(*) from MJAudit where 操作='关注名单命中' and 详情='离线命中 在逃'")), u("1"));
        EXPECT_EQ(sql(u("select 门卫 from MJAudit where 操作='关注名单命中' and 来访ID='%1'").arg(visitId)), u("门卫东门"));
        EXPECT_EQ(rowsOf(u("MJVisiter"), visitId), 1);
    }
}

// The child of the next case: a desk whose server is away from its start
// saves until it is killed, and says each save that returned.
TEST(JournalChild, SavesUntilKilled)
{
    const QByteArray folder = qgetenv("VONDREL_JOURNAL_CHILD_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "started by KilledDeskLosesNothing only";
    ServerSettings s;
    s.port = qEnvironmentVariableIntValue("VONDREL_JOURNAL_CHILD_PORT");
    s.user = u("nobody_here");
    s.database = u("gone");
    s.tlsMode = u("disable");
    s.connectTimeoutS = 1;
    vondrel::RecordingReporter reporter;
    vondrel::ScopedReporter scoped{&reporter};
    TDataModule1 dm(QString::fromLocal8Bit(folder), s);
    ASSERT_TRUE(dm.isServerAway()) << dm.openError().toStdString();
    for (int i = 0;; ++i) {
        JournalEntry e = entryFor(u("离线%1").arg(i), u("2024-03-01 08:00:00"), u("东门"));
        QString error;
        ASSERT_EQ(submitVisit(e, error), SubmitResult::Journaled) << error.toStdString();
        std::printf("saved %s\n", e.visit.id.toLatin1().constData());
        std::fflush(stdout);
    }
}

TEST_F(JournalServer, ADeskKilledWhileOfflineLosesNothingAndSendsEverythingOnce)
{
    ASSERT_TRUE(own().stop(true));
    testsupport::ChildProcess child;
    child.setErrorChannel(testsupport::ChildProcess::ErrorChannel::Captured);
    child.setEnv(u("VONDREL_JOURNAL_CHILD_FOLDER"), dir.path());
    child.setEnv(u("VONDREL_JOURNAL_CHILD_PORT"), QString::number(own().port()));
    ASSERT_TRUE(child.start(u("/proc/self/exe"), {u("--gtest_filter=JournalChild.SavesUntilKilled")}))
        << child.errorString().toStdString();
    std::set<QString> saidSaved;
    while (saidSaved.size() < 40) {
        // GoogleTest's own lines come first.
        const QByteArray line = child.readLine(60000).trimmed();
        ASSERT_FALSE(line.isEmpty() && !child.running()) << child.readAllStandardError().constData();
        if (line.startsWith("saved "))
            saidSaved.insert(QString::fromLatin1(line.mid(6)));
    }
    child.kill(); // in the middle of its next save
    ASSERT_TRUE(child.waitForFinished(30000));
    for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
        if (line.startsWith("saved "))
            saidSaved.insert(QString::fromLatin1(line.mid(6).trimmed()));

    // The desk starts again (its server still away: the journal is there),
    // then the server comes back.
    dm.reset();
    reporter.messages.clear();
    dm = std::make_unique<TDataModule1>(dir.path(), s);
    ASSERT_TRUE(dm->isServerAway());
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].text.contains(u("登记保存在本机"))) << reporter.messages[0].text.toStdString();
    const int journaled = dm->journal()->count();
    ASSERT_GE(journaled, int(saidSaved.size()));
    serverBack();
    const ReplayResult sent = replayJournal(*dm->journal());
    EXPECT_EQ(sent.sent, journaled);
    EXPECT_EQ(sent.waiting, 0);
    for (const QString &id : saidSaved)
        EXPECT_EQ(rowsOf(u("MJVisiter"), id), 1) << id.toStdString();
    EXPECT_EQ(sql(u("select count(*) from MJVisiter")).toInt(), journaled);
    EXPECT_EQ(sql(u("select count(distinct ID) from MJVisiter")).toInt(), journaled);
    EXPECT_EQ(sql(u("select count(*) from MJVisiterImg")).toInt(), 2 * journaled);
}

// --- Two desks on one server -------------------------------------------------

namespace {

constexpr int kDeskVisits = 500;

// Keys and picture bytes of desk `desk`'s visit `i`: chosen at the desk as
// always, but known to the test, which checks them on the server.
QString twoDeskVisitId(int desk, int i)
{
    return u("{%1-0000-4000-8000-%2}").arg(desk, 8, 16, QLatin1Char('0')).arg(i, 12, 16, QLatin1Char('0'));
}
QByteArray twoDeskPicture(int desk, int i)
{
    QByteArray bytes(1024, '\0');
    quint32 x = quint32(desk * 100003 + i * 7919 + 1);
    for (char &c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    bytes[0] = '\0'; // bytes, not text
    return bytes;
}
JournalEntry twoDeskEntry(int desk, int i, JournalEntry::Kind kind)
{
    JournalEntry e;
    e.kind = kind;
    e.visit.id = twoDeskVisitId(desk, i);
    e.visit.name = u("门%1来客%2").arg(desk).arg(i);
    e.visit.sex = u("女");
    e.visit.docType = u("身份证");
    e.visit.entryTime = u("2026-12-13 08:00:00");
    e.visit.entryGate = u("%1号门").arg(desk);
    e.guard = u("门卫%1").arg(desk);
    e.deskTime = e.visit.entryTime;
    if (kind == JournalEntry::Kind::Register) {
        e.pictures.push_back({u("{%1-0000-4000-9000-%2}").arg(desk, 8, 16, QLatin1Char('0')).arg(i, 12, 16, QLatin1Char('0')),
                              u("Main"), u(".jpg"), twoDeskPicture(desk, i)});
    } else {
        e.visit.leaveTime = u("2026-12-13 09:00:00");
        e.visit.leaveGate = e.visit.entryGate;
        e.deskTime = e.visit.leaveTime;
    }
    return e;
}

} // namespace

// The child of the next case: one desk that registers its visits from
// VONDREL_TWODESK_FROM on, each with a picture, signs each out, and says
// each save ("reg <i> saved|journaled", "left <i> ..."). Before visit
// VONDREL_TWODESK_HOLD_AT it says "holding" and waits for a line on its
// input (and with VONDREL_TWODESK_STEPPED, for one more before each save
// after it). While the server is
// away it asks for it again before each save, as the desk's link does once
// the server answers; at its end it waits until its journal is sent.
TEST(TwoDeskChild, RegistersAndSignsOut)
{
    const int desk = qEnvironmentVariableIntValue("VONDREL_TWODESK_DESK");
    if (desk == 0)
        GTEST_SKIP() << "started by TwoDesksAtOnce only";
    ServerSettings s;
    s.host = u("127.0.0.1");
    s.port = qEnvironmentVariableIntValue("VONDREL_TWODESK_PORT");
    s.user = vq::test::PgServer::user();
    s.password = vq::test::PgServer::password();
    s.database = qEnvironmentVariable("VONDREL_TWODESK_DATABASE");
    s.tlsMode = u("disable");
    s.connectTimeoutS = 2;
    vondrel::RecordingReporter reporter;
    vondrel::ScopedReporter scoped{&reporter};
    TDataModule1 dm(qEnvironmentVariable("VONDREL_TWODESK_FOLDER"), s);
    ASSERT_TRUE(dm.isOpen() || dm.isServerAway()) << dm.openError().toStdString();
    // At its start the desk sends what its journal holds.
    if (!dm.isServerAway()) {
        ASSERT_TRUE(replayJournal(*dm.journal()).error.isEmpty());
    }
    // Stepped: after the hold, each save waits for a line too, so the test
    // kills the desk while it is saving rather than after it saved everything.
    const bool stepped = qEnvironmentVariableIntValue("VONDREL_TWODESK_STEPPED") != 0;
    bool held = false;
    auto save = [&](JournalEntry e, const char *what, int i) {
        if (stepped && held) {
            char word[16];
            ASSERT_NE(std::fgets(word, sizeof word, stdin), nullptr);
        }
        if (dm.isServerAway())
            dm.reconnectServer();
        QString error;
        const SubmitResult r = submitVisit(e, error);
        ASSERT_TRUE(r == SubmitResult::Saved || r == SubmitResult::Journaled) << int(r) << " " << error.toStdString();
        std::printf("%s %d %s\n", what, i, r == SubmitResult::Saved ? "saved" : "journaled");
        std::fflush(stdout);
    };
    bool holdSet = false;
    const int holdAt = qEnvironmentVariableIntValue("VONDREL_TWODESK_HOLD_AT", &holdSet);
    for (int i = qEnvironmentVariableIntValue("VONDREL_TWODESK_FROM"); i < kDeskVisits; ++i) {
        if (holdSet && i == holdAt) {
            // Waits for the test's word (it stops the server meanwhile).
            std::printf("holding\n");
            std::fflush(stdout);
            char word[16];
            ASSERT_NE(std::fgets(word, sizeof word, stdin), nullptr);
            held = true;
        }
        ASSERT_NO_FATAL_FAILURE(save(twoDeskEntry(desk, i, JournalEntry::Kind::Register), "reg", i));
        ASSERT_NO_FATAL_FAILURE(save(twoDeskEntry(desk, i, JournalEntry::Kind::Leave), "left", i));
    }
    QElapsedTimer waited;
    waited.start();
    while (dm.journal()->count() != 0) {
        ASSERT_LT(waited.elapsed(), 120000) << "the server did not come back";
        if (dm.isServerAway() && !dm.reconnectServer()) {
            QThread::msleep(50); // the next try, not a check
            continue;
        }
        const ReplayResult sent = replayJournal(*dm.journal());
        ASSERT_TRUE(sent.error.isEmpty()) << sent.error.toStdString();
    }
    std::printf("done\n");
    std::fflush(stdout);
}

// Two desks register 500 visits each with a picture and sign each out, at
// the same time, on one server. The server stops (fast) in the middle and
// starts again; one desk is killed while it is offline and started again.
// Every save a desk said it made (on the server or in its journal) is on
// the server once, with its picture's bytes and its leave.
TEST_F(JournalServer, TwoDesksAtOnceThroughAStopOfTheServerAndAKilledDeskLoseNothing)
{
    storetest::ensureApplication();
    // This test's own desk watches the other two's changes, as a third
    // desk's list does.
    StoreNotifier notifier;
    ASSERT_TRUE(notifier.subscribe());
    std::set<QString> announced;
    QObject::connect(&notifier, &StoreNotifier::visitChanged, [&](const QString &id) { announced.insert(id); });

    constexpr int kOfflineSaves = 40;
    struct Desk {
        int number = 0;
        QTemporaryDir folder;
        testsupport::ChildProcess process;
        int saved = 0, journaled = 0;
        int lastLeft = -1;     // the last visit whose leave it said it saved
        std::set<QString> said; // "reg <i>" / "left <i>" it said it kept
        bool stepped = false;  // paced by the test after its hold
        bool released = false; // the test said "go" after the hold
        bool holding = false;
        bool done = false;
    };
    Desk desks[2];
    desks[0].number = 1;
    desks[1].number = 2;
    desks[0].stepped = true;
    auto start = [&](Desk &d) {
        d.process.setErrorChannel(testsupport::ChildProcess::ErrorChannel::Captured);
        d.process.setEnv(u("VONDREL_TWODESK_DESK"), QString::number(d.number));
        d.process.setEnv(u("VONDREL_TWODESK_PORT"), QString::number(own().port()));
        d.process.setEnv(u("VONDREL_TWODESK_DATABASE"), s.database);
        d.process.setEnv(u("VONDREL_TWODESK_FOLDER"), d.folder.path());
        d.process.setEnv(u("VONDREL_TWODESK_FROM"), QString::number(d.lastLeft + 1));
        d.process.setEnv(u("VONDREL_TWODESK_HOLD_AT"), QString::number(d.lastLeft < 0 ? kDeskVisits / 5 : -1));
        d.process.setEnv(u("VONDREL_TWODESK_STEPPED"), d.stepped && d.lastLeft < 0 ? u("1") : u("0"));
        return d.process.start(u("/proc/self/exe"), {u("--gtest_filter=TwoDeskChild.RegistersAndSignsOut")});
    };
    auto take = [&](Desk &d, const QByteArray &line) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 1 && words[0] == "done")
            d.done = true;
        if (words.size() == 1 && words[0] == "holding")
            d.holding = true;
        if (words.size() != 3 || (words[0] != "reg" && words[0] != "left"))
            return; // GoogleTest's own lines
        const int i = words[1].toInt();
        d.said.insert(QString::fromLatin1(words[0] + ' ' + words[1]));
        (words[2] == "saved" ? d.saved : d.journaled)++;
        // The next save; the one after the last that is waited for is
        // under way when the desk is killed.
        if (d.stepped && d.released && d.journaled <= kOfflineSaves && d.process.running())
            d.process.write("go\n");
        if (words[0] == "left")
            d.lastLeft = std::max(d.lastLeft, i);
    };
    // Reads what the desks said and runs this desk's event loop until
    // `condition`; false when a desk ended early or after a generous time.
    auto runUntil = [&](const std::function<bool()> &condition) {
        QElapsedTimer t;
        t.start();
        while (!condition()) {
            if (t.elapsed() > 120000)
                return false;
            for (Desk &d : desks) {
                for (QByteArray line; !(line = d.process.readLine(5)).isEmpty();) {
                    take(d, line);
                    if (condition())
                        return true;
                }
                if (!d.done && !d.process.running()) {
                    for (const QByteArray &line : d.process.readAllStandardOutput().split('\n'))
                        take(d, line);
                    if (!d.done) {
                        ADD_FAILURE() << "desk " << d.number << " ended: " << d.process.readAllStandardError().constData();
                        return false;
                    }
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    };
    auto seenFrom = [&](int desk) {
        return std::any_of(announced.begin(), announced.end(),
                           [&](const QString &id) { return id.startsWith(u("{%1-").arg(desk, 8, 16, QLatin1Char('0'))); });
    };

    QElapsedTimer run;
    run.start();
    ASSERT_TRUE(start(desks[0])) << desks[0].process.errorString().toStdString();
    ASSERT_TRUE(start(desks[1])) << desks[1].process.errorString().toStdString();
    // Both at work, each seen by the other desks' lists; both wait while
    // the server stops, then go on.
    ASSERT_TRUE(runUntil([&] { return desks[0].holding && desks[1].holding && seenFrom(1) && seenFrom(2); }));
    ASSERT_EQ(desks[0].saved, 2 * kDeskVisits / 5);
    ASSERT_EQ(desks[1].saved, 2 * kDeskVisits / 5);
    ASSERT_TRUE(own().stop(false)) << own().error().toStdString();
    for (Desk &d : desks) {
        d.released = true;
        ASSERT_TRUE(d.process.write(d.stepped ? "go\ngo\n" : "go\n"));
    }
    // Both keep registering into their journals; desk 1, paced by the
    // test, is killed while it saves.
    ASSERT_TRUE(runUntil([&] { return desks[0].journaled >= kOfflineSaves && desks[1].journaled >= kOfflineSaves; }));
    desks[0].process.kill();
    ASSERT_TRUE(desks[0].process.waitForFinished(30000));
    for (const QByteArray &line : desks[0].process.readAllStandardOutput().split('\n'))
        take(desks[0], line);
    ASSERT_FALSE(desks[0].done);
    desks[0].stepped = false;
    ASSERT_TRUE(own().start()) << own().error().toStdString();
    // Desk 1 starts again: it sends its journal, then goes on after the
    // last visit it signed out (a registration it saved unsaid is saved
    // again under its key).
    ASSERT_TRUE(start(desks[0])) << desks[0].process.errorString().toStdString();
    ASSERT_TRUE(runUntil([&] { return desks[0].done && desks[1].done; }));
    for (Desk &d : desks) {
        ASSERT_TRUE(d.process.waitForFinished(30000));
        EXPECT_EQ(d.process.exitCode(), 0) << d.process.readAllStandardError().constData();
    }
    std::printf("two desks: %lld ms; desk 1 %d saved, %d journaled; desk 2 %d saved, %d journaled\n",
                static_cast<long long>(run.elapsed()), desks[0].saved, desks[0].journaled, desks[1].saved,
                desks[1].journaled);

    // Exactly the 1,000 visits, each once, with its picture and its leave.
    EXPECT_EQ(sql(u("select count(*) || ' ' || count(distinct ID) from MJVisiter")), u("1000 1000"));
    EXPECT_EQ(sql(u("select count(*) from MJVisiter where 注销时间='2026-12-13 09:00:00'")), u("1000"));
    EXPECT_EQ(sql(u("select count(*) || ' ' || count(distinct USERID) from MJVisiterImg")), u("1000 1000"));
    QStringList wanted;
    for (int desk = 1; desk <= 2; ++desk) {
        for (int i = 0; i < kDeskVisits; ++i) {
            wanted << twoDeskVisitId(desk, i) + QLatin1Char(' ')
                          + QString::fromLatin1(QCryptographicHash::hash(twoDeskPicture(desk, i), QCryptographicHash::Md5).toHex());
        }
    }
    wanted.sort();
    const QStringList stored = sql(u("select v.ID || ' ' || md5(i.img) from MJVisiter v join MJVisiterImg i on i.USERID=v.ID "
                                     "order by v.ID collate \"C\""))
                                   .split(QLatin1Char('\n'));
    EXPECT_EQ(stored, wanted);
    // What each desk said it kept is there once (the count above: no more).
    for (const Desk &d : desks) {
        for (const QString &said : d.said) {
            const int i = said.section(QLatin1Char(' '), 1).toInt();
            EXPECT_TRUE(wanted.contains(twoDeskVisitId(d.number, i) + QLatin1Char(' ')
                                        + QString::fromLatin1(QCryptographicHash::hash(twoDeskPicture(d.number, i),
                                                                                       QCryptographicHash::Md5)
                                                                  .toHex())));
        }
        EXPECT_EQ(int(d.said.size()), 2 * kDeskVisits) << "desk " << d.number;
    }
}
