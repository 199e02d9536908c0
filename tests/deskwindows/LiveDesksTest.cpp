// Several desks on one PostgreSQL server (started by this program on
// 127.0.0.1): the visit list follows the other desks' registrations and
// leaves by itself, and rides out the server going away and coming back.
// A register longer than the list holds at once is read page by page from
// the server, as from the file.
#include "DeskFixture.h"

#include "PgServer.h"
#include "ServerLink.h"
#include "OfflineLogin.h"
#include "TFormLogin.h"
#include "TFormWatchlist.h"
#include "TFormgate1.h"
#include "TFormvisitInfo.h"
#include "VisitListModel.h"
#include "JournalReplay.h"
#include "VisitJournal.h"
#include "VisitPager.h"
#include "XlsxExport.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QListWidget>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QLineEdit>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <utility>

using namespace vondrel;
using namespace vondrel::test;

namespace {

// Notifications and reconnects take well under a second; the margin is for
// a machine shared by several builds.
constexpr int kPatienceMs = 30000;

// Each test gets a database of its own on the one shared server, and this desk's store is opened
// against it. A second folder lets another store be opened on the same database from local files
// of its own, so two desks can be played by one process.
class LiveDesks : public DeskFixture {
protected:
    void SetUp() override
    {
        DeskFixture::SetUp();
        // A fatal failure here ends SetUp, and gtest then skips the test body. A server that
        // failed to start therefore stops every test before it touches the store.
        ASSERT_TRUE(server().ok()) << server().error().toStdString();
        // The counter is static, so it keeps counting across every test in the process and each
        // test gets a fresh name: the first is desks1, the next desks2. A database an earlier test
        // filled is never reopened.
        static int serial = 0;
        settings.host = server().host();
        settings.port = server().port();
        settings.user = server().user();
        settings.password = server().password();
        // Connects in plain text to the server this program started on 127.0.0.1.
        settings.tlsMode = u("disable");
        // The name is also the key the other desk uses: atOtherDesk opens this same `settings`, so
        // both desks reach one database.
        settings.database = u("desks%1").arg(++serial);
        // The database must exist before the store below opens it.
        ASSERT_TRUE(server().createDatabase(settings.database)) << server().error().toStdString();
        // This desk's store is the server's.
        data.reset();
        // The store is rebuilt with the server settings but keeps `dataFolder` for its local
        // files. The offline-login file and journal.sqlite checked later live there, which is why
        // a reopen while the server is down still finds them.
        data = std::make_unique<TDataModule1>(dataFolder, settings);
        ASSERT_TRUE(data->isOpen()) << data->openError().toStdString();
        // QTemporaryDir reports through isValid whether the folder could be made. Without it the
        // other desk would have no folder of its own.
        ASSERT_TRUE(otherFolder.isValid());
    }
    // The program's one server; the outage cases stop and start it.
    static vq::test::PgServer &server()
    {
        // A function-local static is built at its first call and lives until the program ends.
        // Every test of LiveDesks and LongServerList shares it, so a test that stops it starts it
        // again before it ends.
        static vq::test::PgServer s;
        return s;
    }

    // Opens the visit list as these tests need it. The caller's unique_ptr owns the window.
    std::unique_ptr<TFormgate1> openList()
    {
        auto w = std::make_unique<TFormgate1>();
        // With delete-on-close off, closing the window leaves the object alone, so the unique_ptr
        // remains the only thing that deletes it.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        // Both ends of the range are 2024-03-01, the day most addVisit rows here use. Tests whose
        // rows carry today's date set the pickers again after opening.
        w->DateTimePicker1->setDate(QDate(2024, 3, 1));
        w->DateTimePicker2->setDate(QDate(2024, 3, 1));
        // A fixed height keeps the table shorter than 60 rows, so the first test has a scroll bar
        // whose maximum is above zero.
        w->resize(1000, 420);
        w->show();
        return w;
    }
    // The other desk does `work` through its own connection to the server
    // (it is the current store meanwhile), then goes.
    template <class Work>
    void atOtherDesk(Work work)
    {
        // The other store is a local: it opens on the shared database with its own folder and is
        // destroyed when this call returns.
        TDataModule1 other(otherFolder.path(), settings);
        // An ASSERT in this void helper returns from the helper only, so `work` is skipped but the
        // caller's body goes on. The caller's next check must catch what is missing, as the
        // ASSERT_FALSE on `arrived` does.
        ASSERT_TRUE(other.isOpen()) << other.openError().toStdString();
        work();
    }
    // Scans every row for the visit with `key` and returns its row, or -1 when none has it. A row
    // whose visit is not loaded (visitAt null) never matches. Waits test the result with >= 0, and
    // each call looks the row up again, so rows moving after an insert do not matter.
    static int rowOf(const TFormgate1 &w, const QString &key)
    {
        for (int r = 0; r < w.model()->rowCount(); ++r)
            if (w.model()->visitAt(r) && w.model()->visitAt(r)->id == key)
                return r;
        return -1;
    }
    // Gives an empty string when the selected row has no visit loaded, so a lost selection
    // compares unequal to any real key.
    static QString selectedKey(const TFormgate1 &w)
    {
        const visitInfo *v = w.model()->visitAt(w.selectedRow());
        return v ? v->id : QString();
    }
    // Clicks the row's first cell as a guard would, so selection goes through the view's own mouse
    // handling.
    static void clickRow(TFormgate1 &w, int row)
    {
        // scrollTo comes first because visualRect of a row below the viewport lies outside it. Row
        // 40 of 60 would be clicked off screen and select nothing.
        w.ListView1->scrollTo(w.model()->index(row, 0));
        const QRect cell = w.ListView1->visualRect(w.model()->index(row, 0));
        QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, {}, cell.center());
    }

    // Filled in SetUp and read by both desks. LongServerList's helpers also reach the database
    // through `settings.database`.
    ServerSettings settings;
    QTemporaryDir otherFolder;
};

} // namespace

// Checks that the other desk's registration and leave reach this list by themselves and that the
// guard's selection and scroll position survive both.
TEST_F(LiveDesks, AnotherDesksRegistrationAndLeaveShowWithoutLosingThePlace)
{
    QStringList keys;
    // Sixty visits on 2024-03-01, one a minute: for i = 5 the time is "2024-03-01 08:05:00", the
    // minute padded to two digits.
    for (int i = 0; i < 60; ++i)
        keys << addVisit("本门来客", qPrintable(u("2024-03-01 08:%1:00").arg(i, 2, 10, QLatin1Char('0'))));
    auto w = openList();
    // A non-null link shows the list follows the server, which every later wait depends on.
    ASSERT_NE(w->serverLink(), nullptr);
    ASSERT_EQ(w->model()->rowCount(), 60);
    // The guard scrolls down and picks a visitor still inside.
    clickRow(*w, 40);
    // Row 40 holds keys[40], so the list shows these rows in the order they were added (earliest
    // entry time first).
    ASSERT_EQ(selectedKey(*w), keys[40]);
    QScrollBar *scroll = w->ListView1->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    const int scrolled = scroll->value();
    ASSERT_GT(scrolled, 0);

    QString arrived;
    atOtherDesk([&] { arrived = addVisit("乙门来客", "2024-03-01 09:30:00"); });
    ASSERT_FALSE(arrived.isEmpty());
    // Nothing here asks for a refresh, so the row can only arrive through the list following the
    // other desk's change. The wait fails after kPatienceMs.
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return rowOf(*w, arrived) >= 0; }, kPatienceMs));
    // 60 + 1 = 61: the new visit at 09:30 falls inside the 2024-03-01 range.
    EXPECT_EQ(w->model()->rowCount(), 61);
    EXPECT_EQ(w->model()->cellText(rowOf(*w, arrived), 0), u("乙门来客"));
    // The insert must leave both the selected key and the scroll offset untouched, even though a
    // row was added.
    EXPECT_EQ(selectedKey(*w), keys[40]);
    EXPECT_EQ(scroll->value(), scrolled);
    // The selected visitor has no leave time yet, so the leave action is on. The next step turns
    // it off from the other desk.
    EXPECT_TRUE(w->ActionOUT->isEnabled());

    // The other desk signs the selected visitor out: the row shows it and
    // the leave action goes, the selection stays.
    atOtherDesk([&] {
        // Read and written through the other desk's store, so this desk learns of the leave only
        // from the server.
        auto v = storedVisit(keys[40]);
        ASSERT_TRUE(v);
        v->leaveTime = u("2024-03-01 10:00:00");
        // An empty key from saveVisit counts as a failed save.
        ASSERT_FALSE(saveVisit(*v).isEmpty());
    });
    // Column 7 shows the leave time. rowOf is called again on every poll, so the check holds
    // wherever the row sits.
    ASSERT_TRUE(vq::test::waitUntilWithin(
        [&] { return w->model()->cellText(rowOf(*w, keys[40]), 7) == u("2024-03-01 10:00:00"); }, kPatienceMs));
    EXPECT_EQ(selectedKey(*w), keys[40]);
    EXPECT_EQ(scroll->value(), scrolled);
    // With a leave time set, the visit can no longer be signed out but can still be viewed.
    EXPECT_FALSE(w->ActionOUT->isEnabled());
    EXPECT_TRUE(w->ActionVIEW->isEnabled());
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
    // The status line only shows after the connection is lost, which never happened here.
    EXPECT_TRUE(w->Label_server->isHidden());
}

// Checks that an outage is shown once on the status line and that the desk connects again without
// help.
TEST_F(LiveDesks, AServerThatGoesAwayIsSaidOnceAndTheDeskConnectsAgainByItself)
{
    addVisit("早到", "2024-03-01 08:00:00");
    auto w = openList();
    ASSERT_EQ(w->model()->rowCount(), 1);
    ASSERT_TRUE(w->Label_server->isHidden());
    // A row no desk announced (written straight on the server): only a
    // refresh of the list shows it.
    ASSERT_FALSE(server().psql(settings.database, u("insert into MJVisiter (ID, 姓名, 登记时间, 注销时间, 随行人数) values "
                                                    "('{0D000000-0000-0000-0000-000000000001}', '悄悄来客', "
                                                    "'2024-03-01 08:30:00', '', 0)"))
                     .isNull())
        << server().error().toStdString();

    // Stopping the server closes the desk's connection, so the list notices on its own.
    ASSERT_TRUE(server().stop()); // pg_ctl stop -m fast: every connection is closed
    // The status line appearing is the only sign the test waits for.
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->Label_server->isVisible(); }, kPatienceMs));
    EXPECT_FALSE(w->serverLink()->isConnected());
    // The text names both the break and the server, through settings.describe(), so a guard can
    // tell which server went away.
    EXPECT_TRUE(w->Label_server->text().contains(u("连接中断"))) << w->Label_server->text().toStdString();
    EXPECT_TRUE(w->Label_server->text().contains(settings.describe()));
    // Refreshes while it is away, timed and asked for, keep the list as it
    // was and put up no message boxes: the status line is the one message.
    // The picture in the README (scripts/screenshots.sh).
    if (!qEnvironmentVariableIsEmpty("VONDREL_SCREENSHOT_DIR"))
        w->grab().save(qEnvironmentVariable("VONDREL_SCREENSHOT_DIR") + u("/visit-list-server-away.png"));
    // Fifty milliseconds makes the timed refreshes frequent enough that five of them pass within
    // the wait.
    w->Timer1->setInterval(50);
    w->Timer1->start();
    int ticks = 0;
    // Counts the timer's ticks from a second connection of its own, so the test knows at least
    // five timed refreshes ran while the server was away.
    QObject::connect(w->Timer1, &QTimer::timeout, [&] { ++ticks; });
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return ticks >= 5; }, kPatienceMs));
    w->Timer1->stop();
    // And a refresh asked for by hand, which must also keep the list and raise no message box.
    w->BitBtn1->click();
    // Still one row: the visitor inserted straight on the server is not read while the server is
    // away.
    EXPECT_EQ(w->model()->rowCount(), 1);
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
    EXPECT_TRUE(w->Label_server->isVisible());

    // Back: connected again, the status line goes and the list shows what
    // changed meanwhile.
    ASSERT_TRUE(server().start()) << server().error().toStdString();
    // No call from the test reconnects; the link does it once the server is back.
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->serverLink()->isConnected(); }, kPatienceMs));
    EXPECT_TRUE(w->Label_server->isHidden());
    // Two rows shows the list was read again after the reconnect and picked up the quietly
    // inserted visitor.
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->model()->rowCount() == 2; }, kPatienceMs))
        << w->model()->rowCount() << reporter.texts().join(u("\n")).toStdString();
    // Row 1, because its 08:30 entry comes after 早到 at 08:00.
    EXPECT_EQ(w->model()->cellText(1, 0), u("悄悄来客"));
    // Listening again: another desk's registration arrives by itself.
    QString arrived;
    // Proves the desk listens again, not only that it reconnected.
    atOtherDesk([&] { arrived = addVisit("重连之后", "2024-03-01 09:00:00"); });
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return rowOf(*w, arrived) >= 0; }, kPatienceMs));
    // And this desk saves again.
    EXPECT_FALSE(addVisit("本门再来", "2024-03-01 10:00:00").isEmpty());
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
}

// Checks that saves made during an outage are listed as unsent and reach the server once after it
// comes back.
TEST_F(LiveDesks, SavesWhileTheServerIsAwayAreListedUnsentAndReachTheServerOnceWhenItIsBack)
{
    // Today's date, because the new registration below gets today's time, and the pickers are set
    // to today so both rows fall in range.
    const QString today = QDate::currentDate().toString(u("yyyy-MM-dd"));
    // 00:00:01 keeps this visit on today whatever time the test runs.
    const QString inside = addVisit("场内来客", qPrintable(today + u(" 00:00:01")));
    auto w = openList();
    w->DateTimePicker1->setDate(QDate::currentDate());
    w->DateTimePicker2->setDate(QDate::currentDate());
    ASSERT_EQ(w->model()->rowCount(), 1);
    ASSERT_TRUE(server().stop());
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->Label_server->isVisible(); }, kPatienceMs));
    EXPECT_TRUE(w->Label_server->text().startsWith(u("服务器连接中断，登记保存在本机"))) << w->Label_server->text().toStdString();

    // A new visitor: the form saves and closes as always.
    QTimer::singleShot(0, [&] {
        auto *f = qobject_cast<TFormvisitInfo *>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        f->Edit1->setText(u("断网来客"));
        QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
    });
    // Returns once the form has saved and closed.
    w->ActionDJExecute();
    settle();
    ASSERT_EQ(w->model()->rowCount(), 2);
    EXPECT_EQ(w->model()->cellText(0, 0), u("断网来客"));
    // Unsent rows come first: the new visit is row 0 and the visit saved earlier is row 1.
    EXPECT_TRUE(w->model()->isUnsentRow(0));
    // The display role adds the （未同步） mark while cellText keeps the bare name, so checks by name
    // still match.
    EXPECT_EQ(w->model()->data(w->model()->index(0, 0)).toString(), u("断网来客（未同步）"));
    EXPECT_FALSE(w->model()->isUnsentRow(1));

    // The visitor inside leaves: chosen with the mouse, signed out offline.
    clickRow(*w, rowOf(*w, inside));
    ASSERT_TRUE(w->ActionOUT->isEnabled());
    QTimer::singleShot(0, [&] {
        auto *f = qobject_cast<TFormvisitInfo *>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        // With the server away, the form shows the list's own row rather than reading the visit
        // from the server.
        EXPECT_EQ(f->Edit1->text(), u("场内来客")); // read from the list's row
        QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
    });
    w->ActionOUTExecute();
    settle();
    const int leftRow = rowOf(*w, inside);
    ASSERT_GE(leftRow, 0);
    // A leave saved offline makes the row unsent too, so this row now has both the mark and a
    // leave time.
    EXPECT_TRUE(w->model()->isUnsentRow(leftRow));
    EXPECT_FALSE(w->model()->visitAt(leftRow)->leaveTime.isEmpty());
    // Two: the new registration and the leave, one journal entry each.
    EXPECT_TRUE(w->Label_server->text().contains(u("2 条登记未同步"))) << w->Label_server->text().toStdString();
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
    // The picture in the README (scripts/screenshots.sh).
    if (!qEnvironmentVariableIsEmpty("VONDREL_SCREENSHOT_DIR"))
        w->grab().save(qEnvironmentVariable("VONDREL_SCREENSHOT_DIR") + u("/visit-list-unsent.png"));

    // Back: the journal goes first, then the list is read again.
    ASSERT_TRUE(server().start()) << server().error().toStdString();
    // First the link, then the state the test expects once sending and the re-read are over.
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->serverLink()->isConnected(); }, kPatienceMs));
    // All three must hold at once: nothing unsent, still two rows (the registration not added
    // twice), and the visitor inside still listed.
    ASSERT_TRUE(vq::test::waitUntilWithin(
        [&] { return w->model()->unsentCount() == 0 && w->model()->rowCount() == 2 && rowOf(*w, inside) >= 0; },
        kPatienceMs));
    EXPECT_TRUE(w->Label_server->isHidden());
    // The journal empties only after its entries reach the server.
    EXPECT_EQ(TDataModule1::instance()->journal()->count(), 0);
    // Exactly one row with this name: the entry was sent once.
    EXPECT_EQ(server().psql(settings.database, u("select count(*) from MJVisiter where 姓名='断网来客'")), u("1"));
    // The leave time sent from the journal is on the server.
    EXPECT_NE(server().psql(settings.database, u("select 注销时间 from MJVisiter where ID='%1'").arg(inside)), u(""));
    EXPECT_FALSE(w->model()->visitAt(rowOf(*w, inside))->leaveTime.isEmpty());
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
}

// Checks that a guard who logged in once while online can log in, register and be checked against
// the watchlist while the server is down, and that this work reaches the server later.
TEST_F(LiveDesks, ADeskStartedWhileItsServerIsDownLetsAGuardWhoLoggedInHereBeforeWorkFromItsJournal)
{
    // Runs one login through the real form and returns what it wrote into `loggedIn`.
    auto login = [&](const char *name, const char *password) {
        bool loggedIn = false;
        // A QPointer, because the form may already be gone after the click. It turns null then,
        // and close is called only on a form still alive.
        QPointer<TFormLogin> form = new TFormLogin(nullptr, loggedIn);
        form->show();
        form->Edit1->setText(u(name));
        form->Edit2->setText(u(password));
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        if (form)
            form->close();
        // Lets windows closed during the login go away before the next one opens.
        settle();
        return loggedIn;
    };
    // Online once: the desk remembers the login (a hash, owner-only file).
    ASSERT_TRUE(login("admin", "582"));
    // The remembered logins are readable by their owner only: both the group and other read bits
    // are zero.
    EXPECT_EQ(QFile::permissions(offlineLoginsPath(dataFolder)) & (QFile::ReadGroup | QFile::ReadOther), 0);
    // ... and reads the watchlist and the reasons, as its list does at its start.
    watchInfo watched{QString(), QString(), u("开机即断网"), kWatchEscort, u("由保卫科陪同")};
    ASSERT_FALSE(saveWatch(watched).isEmpty()) << reporter.texts().join(u("\n")).toStdString();
    ASSERT_TRUE(replaceSettings(visitReasonKind(), {u("送快递"), u("面试")}));
    // Refreshes the local copy from the server now, as the list does when it starts, so the copy
    // holds this entry before the outage.
    ASSERT_TRUE(reloadWatchlistCopy());
    ASSERT_EQ(visitReasons(), QStringList({u("送快递"), u("面试")}));
    // Same rule for the journal file: owner only.
    EXPECT_EQ(QFile::permissions(dataFolder + u("/journal.sqlite")) & (QFile::ReadGroup | QFile::ReadOther), 0);

    ASSERT_TRUE(server().stop());
    // The old store is dropped first; the new one then opens while the server is stopped, as a
    // desk started during an outage would.
    data.reset();
    data = std::make_unique<TDataModule1>(dataFolder, settings);
    ASSERT_TRUE(data->isServerAway());
    reporter.messages.clear();
    // A wrong password and a guard never seen here are both refused offline. Each shows one
    // message; the first must be offlineLoginRefusedText.
    EXPECT_FALSE(login("admin", "wrong"));
    EXPECT_FALSE(login("没来过的门卫", "582"));
    ASSERT_EQ(reporter.messages.size(), 2);
    EXPECT_EQ(reporter.messages[0].text, offlineLoginRefusedText());
    reporter.messages.clear();
    // The right password for the remembered guard works from the local hash.
    ASSERT_TRUE(login("admin", "582"));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();

    auto w = openList();
    w->DateTimePicker1->setDate(QDate::currentDate());
    w->DateTimePicker2->setDate(QDate::currentDate());
    ASSERT_NE(w->serverLink(), nullptr);
    EXPECT_FALSE(w->serverLink()->isConnected());
    // Already visible when the window opens: the desk started without its server.
    EXPECT_TRUE(w->Label_server->isVisible());
    EXPECT_TRUE(w->Label_server->text().startsWith(u("服务器连接中断，登记保存在本机"))) << w->Label_server->text().toStdString();
    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto *f = qobject_cast<TFormvisitInfo *>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        // Collects the reasons the form offers, to compare them after the form is gone.
        for (int i = 0; i < f->ComboBox3->count(); ++i)
            offered << f->ComboBox3->itemText(i);
        // This name matches the watch entry saved while online, so saving sets off a watchlist
        // hit.
        f->Edit1->setText(u("开机即断网"));
        QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
    });
    w->ActionDJExecute();
    settle();
    ASSERT_EQ(w->model()->rowCount(), 1);
    EXPECT_TRUE(w->model()->isUnsentRow(0));
    // The server's reasons and its watchlist, as this desk kept them.
    EXPECT_EQ(offered, QStringList({u("送快递"), u("面试")}));
    // Exactly one message, the hit, and it carries the entry's escort text.
    ASSERT_EQ(reporter.messages.size(), 1) << reporter.texts().join(u("\n")).toStdString();
    EXPECT_TRUE(reporter.messages[0].text.contains(u("由保卫科陪同"))) << reporter.messages[0].text.toStdString();
    reporter.messages.clear();

    ASSERT_TRUE(server().start()) << server().error().toStdString();
    // After the reconnect the journal is sent; the list ends with one row and nothing unsent.
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->serverLink()->isConnected(); }, kPatienceMs));
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->model()->unsentCount() == 0 && w->model()->rowCount() == 1; },
                                          kPatienceMs));
    EXPECT_EQ(server().psql(settings.database, u("select count(*) from MJVisiter where 姓名='开机即断网'")), u("1"));
    // The registration's audit line names admin, the guard logged in offline.
    EXPECT_EQ(server().psql(settings.database, u("select 门卫 from MJAudit where 操作='来访登记'")), u("admin"));
    // The hit made offline is in the server's log once, the journal empty.
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return TDataModule1::instance()->journal()->logCount() == 0; },
                                          kPatienceMs));
    // One hit in the audit log: the offline hit went up once.
    EXPECT_EQ(server().psql(settings.database, u("select count(*) from MJAudit where 操作='关注名单命中'")), u("1"));
}

// Checks that a watchlist change made at another desk reaches both this desk's local copy and a
// watchlist window open here.
TEST_F(LiveDesks, AnotherDesksWatchlistChangeReachesThisDesksCopyAndItsOpenWatchlist)
{
    auto w = openList();
    ASSERT_TRUE(w->serverLink()->isConnected());
    // Scans the copy on every call, so each wait sees the latest copy.
    const auto copyHas = [](const QString &name) {
        for (const watchInfo &e : watchlistCopy())
            if (e.name == name)
                return true;
        return false;
    };
    // Each call opens the other desk only for this one save. The ASSERT inside ends only the inner
    // lambda.
    const auto addAtOtherDesk = [&](const char *number, const char *name, const QString &level) {
        atOtherDesk([&] {
            watchInfo e;
            e.docNumber = u(number);
            e.name = u(name);
            e.level = level;
            ASSERT_FALSE(saveWatch(e).isEmpty()) << reporter.texts().join(u("\n")).toStdString();
        });
    };
    // No watchlist window open: the copy the desk checks arrivals against.
    addAtOtherDesk("11010119800101123X", "关注甲", kWatchForbidden);
    // No watchlist window is open yet, so only the local copy can show the new entry.
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return copyHas(u("关注甲")); }, kPatienceMs));

    // The watchlist open at this desk, admin editing an entry in it.
    QPointer<TFormWatchlist> list = new TFormWatchlist(w.get());
    list->show();
    // One row: only 关注甲 exists so far.
    ASSERT_EQ(list->ListView1->rowCount(), 1);
    list->ListView1->selectRow(0);
    ASSERT_TRUE(list->BitBtn2->isEnabled());
    // Typed but not saved, to check that a refresh does not wipe edits in progress.
    list->Edit3->setText(u("正在输入的备注"));
    addAtOtherDesk("", "关注乙", kWatchEscort);
    // The second entry appears without the admin doing anything.
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return list->ListView1->rowCount() == 2; }, kPatienceMs));
    EXPECT_TRUE(copyHas(u("关注乙")));
    // The entry chosen stays chosen, the typing stays.
    EXPECT_EQ(list->ListView1->item(list->ListView1->currentRow(), 1)->text(), u("关注甲"));
    EXPECT_TRUE(list->BitBtn2->isEnabled());
    EXPECT_EQ(list->Edit3->text(), u("正在输入的备注"));
    list->close();

    // The server away: arrivals are still checked against the copy.
    ASSERT_TRUE(server().stop());
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->Label_server->isVisible(); }, kPatienceMs));
    // Surrounding spaces and a lowercase x still match the stored 123X, and the differing name
    // does not matter: entries with a number match by number.
    const ArrayOfwatchInfo byNumber = matchWatchlist(u(" 11010119800101123x "), u("别的名字"));
    ASSERT_EQ(byNumber.size(), 1u);
    EXPECT_TRUE(byNumber[0]->forbidden());
    // 关注乙 has no number, so it matches by name even with an unrelated number.
    const ArrayOfwatchInfo byName = matchWatchlist(u("110101199901010000"), u("关注乙"));
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName[0]->level, kWatchEscort);
    EXPECT_TRUE(matchWatchlist(u(""), u("关注甲")).empty()); // an entry with a number matches by number only
    ASSERT_TRUE(server().start()) << server().error().toStdString();
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->serverLink()->isConnected(); }, kPatienceMs));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
}

// Checks that, with the server away, the form offers the reasons read while connected and will not
// delete a companion photo already stored on the server.
TEST_F(LiveDesks, WhileTheServerIsAwayTheFormOffersTheReasonsReadLastAndKeepsAStoredCompanionPhoto)
{
    ASSERT_TRUE(replaceSettings(visitReasonKind(), {u("送快递"), u("面试")}));
    const QString key = addVisit("带同伴", "2024-03-01 08:00:00");
    // Any small image works; it only has to be saved and attached to the visit as a companion
    // photo.
    QImage photo(32, 24, QImage::Format_RGB32);
    photo.fill(Qt::red);
    const QString photoPath = dir.filePath(u("companion.png"));
    ASSERT_TRUE(photo.save(photoPath));
    // The second field is the visit's key, tying the photo to the visit just added.
    imgInfo companion{QString(), key, photoPath, u("同伴")};
    ASSERT_FALSE(saveImage(companion).isEmpty());
    auto w = openList(); // reads the reasons for its filter
    ASSERT_EQ(w->model()->rowCount(), 1);

    // The visit's form is open when the server goes away; "删除" on the
    // stored companion photo says why it stays.
    clickRow(*w, 0);
    bool formRan = false;
    // Runs inside the form's modal loop, and stops the server while the form is open with its
    // photo already listed.
    QTimer::singleShot(0, [&] {
        auto *f = qobject_cast<TFormvisitInfo *>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->ListView_photo->count(), 1);
        // An ASSERT failing from here on ends only the lambda, leaving `formRan` false for the
        // check after the form.
        ASSERT_TRUE(server().stop());
        ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->Label_server->isVisible(); }, kPatienceMs));
        f->ListView_photo->setCurrentRow(0);
        f->N4Click();
        // Still one photo after the delete attempt, and one message giving photoDeleteAwayText as
        // the reason.
        EXPECT_EQ(f->ListView_photo->count(), 1);
        ASSERT_EQ(reporter.messages.size(), 1) << reporter.texts().join(u("\n")).toStdString();
        EXPECT_EQ(reporter.messages[0].text, TFormvisitInfo::photoDeleteAwayText());
        reporter.messages.clear();
        formRan = true;
        // Ends the modal form so ActionXGExecute returns.
        f->BitBtn3->click();
    });
    w->ActionXGExecute();
    settle();
    // Confirms the lambda ran to its end; a failed ASSERT inside would have left it false.
    ASSERT_TRUE(formRan);

    // A new registration offline offers the reasons read from the server.
    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto *f = qobject_cast<TFormvisitInfo *>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < f->ComboBox3->count(); ++i)
            offered << f->ComboBox3->itemText(i);
        // Leaves without saving; only the offered reasons matter here.
        f->BitBtn3->click();
    });
    w->ActionDJExecute();
    settle();
    EXPECT_EQ(offered, QStringList({u("送快递"), u("面试")}));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();

    ASSERT_TRUE(server().start()) << server().error().toStdString();
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->serverLink()->isConnected(); }, kPatienceMs));
    // After the reconnect the photo is still on the server under the visit's key.
    EXPECT_EQ(server().psql(settings.database, u("select count(*) from MJVisiterImg where USERID='%1'").arg(key)), u("1"));
}

namespace {

// Saves this desk made while its server was away (a run before): `count`
// registrations of today, each with its two pictures, in its journal.
QStringList journalRegistrations(int count)
{
    // EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void. The
    // `&& journal` in the loop condition skips the loop when there is no journal.
    VisitJournal *journal = TDataModule1::instance()->journal();
    EXPECT_NE(journal, nullptr);
    QStringList keys;
    const QString today = QDate::currentDate().toString(u("yyyy-MM-dd"));
    for (int i = 0; i < count && journal; ++i) {
        JournalEntry e;
        e.visit.id = newKey();
        e.visit.name = u("离线来客%1").arg(i);
        e.visit.sex = u("女");
        e.visit.docType = u("身份证");
        // Minutes and seconds come from i, so each entry is distinct and on today's date: i = 125
        // gives "00:02:05". They stay distinct for i below 3600.
        e.visit.entryTime = today + u(" 00:%1:%2").arg(i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
        e.visit.entryGate = u("东门");
        e.guard = u("admin");
        e.deskTime = e.visit.entryTime;
        // Each picture's bytes end with the visit's key, so no two pictures share content.
        e.pictures.push_back({newKey(), u("Main"), u(".jpg"), QByteArray("\xFF\xD8\xFF main ") + e.visit.id.toLatin1()});
        e.pictures.push_back({newKey(), u("sfz"), u(".bmp"), QByteArray("BM card ") + e.visit.id.toLatin1()});
        // append reports failure by returning false and explains it through error().
        EXPECT_TRUE(journal->append(e)) << journal->error().toStdString();
        keys << e.visit.id;
    }
    return keys;
}

} // namespace

// Checks that the journal is sent on a worker thread while the window keeps handling events, and
// that the status line counts down during the send.
TEST_F(LiveDesks, TheJournalIsSentOnAWorkerWhileTheWindowAnswers)
{
    constexpr int kEntries = 200;
    const QStringList keys = journalRegistrations(kEntries);
    // The window's thread ticks; the sender waits at every 50th entry
    // until it has ticked twice more (it would wait in vain if the window's
    // thread were the one sending).
    std::atomic<int> ticks{0};
    std::atomic<int> entries{0};
    std::atomic<int> heldAndTicked{0};
    std::atomic<bool> waitedInVain{false};
    // The hook runs once per entry and receives the sender's stop flag, which lets a wait end
    // early when the window stops the send.
    TFormgate1::journalEntryHook = [&](const std::atomic<bool> &stopping) {
        // Holds only at entries 50, 100, 150 and 200: 200 / 50 = 4 holds, the count checked after
        // the wait.
        if (++entries % 50 != 0)
            return;
        const int from = ticks.load();
        QElapsedTimer waited;
        waited.start();
        // Ticks advance only while the window's thread runs its timer. If that thread were the
        // sender, ticks would not move and the 30 s limit would set `waitedInVain`.
        while (ticks.load() < from + 2 && !stopping.load()) {
            if (waited.elapsed() > kPatienceMs) {
                waitedInVain = true;
                return;
            }
            QThread::msleep(1);
        }
        ++heldAndTicked;
    };
    // A QPointer, because the ticker runs before the window exists and must also stop reading it
    // once the window is gone.
    QPointer<TFormgate1> shown;
    QStringList statusTexts;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        // Records the status text only while sending, to find a countdown value afterwards.
        if (shown && shown->isSendingJournal() && shown->Label_server->isVisible())
            statusTexts << shown->Label_server->text();
    });
    // Started before the window opens, so ticks run all through the window's start and its send.
    ticker.start();
    auto w = openList();
    shown = w.get();
    w->DateTimePicker1->setDate(QDate::currentDate());
    w->DateTimePicker2->setDate(QDate::currentDate());
    // Four times the usual patience, because 200 entries with pictures and four held steps take
    // longer than one notification.
    ASSERT_TRUE(vq::test::waitUntilWithin(
        [&] { return !w->isSendingJournal() && w->model()->unsentCount() == 0 && w->model()->rowCount() == kEntries; },
        kPatienceMs * 4))
        << w->model()->rowCount() << " " << reporter.texts().join(u("\n")).toStdString();
    // The hook is static and captures this test's locals by reference, so it is cleared before
    // they go out of scope.
    TFormgate1::journalEntryHook = nullptr;
    EXPECT_FALSE(waitedInVain);
    EXPECT_EQ(heldAndTicked.load(), kEntries / 50);
    // The status line counted down while they went.
    const auto midway = std::find_if(statusTexts.begin(), statusTexts.end(), [&](const QString &t) {
        for (int left = 1; left < kEntries; ++left)
            if (t == TFormgate1::sendingText(left))
                return true;
        return false;
    });
    EXPECT_NE(midway, statusTexts.end()) << statusTexts.join(u("\n")).toStdString();
    EXPECT_TRUE(w->Label_server->isHidden()) << w->Label_server->text().toStdString();
    EXPECT_EQ(TDataModule1::instance()->journal()->count(), 0);
    // Total and distinct counts agree ("200 200"), so no visit was sent twice.
    EXPECT_EQ(server().psql(settings.database, u("select count(*) || ' ' || count(distinct ID) from MJVisiter")),
              u("%1 %1").arg(kEntries));
    // Two pictures for each entry: 2 × 200 = 400.
    EXPECT_EQ(server().psql(settings.database, u("select count(*) from MJVisiterImg")), QString::number(2 * kEntries));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
}

// Checks that closing the window during a send loses nothing and that the next window sends the
// rest.
TEST_F(LiveDesks, AWindowClosedWhileItSendsTheJournalLosesNothingAndTheNextOneSendsTheRest)
{
    constexpr int kEntries = 200;
    constexpr int kSentBeforeClose = 100;
    const QStringList keys = journalRegistrations(kEntries);
    std::atomic<int> entries{0};
    std::atomic<bool> holding{false};
    std::atomic<bool> stoppedWhileHeld{false};
    // Held before the 101st entry until the window stops it.
    TFormgate1::journalEntryHook = [&](const std::atomic<bool> &stopping) {
        if (++entries != kSentBeforeClose + 1)
            return;
        holding = true;
        QElapsedTimer waited;
        waited.start();
        while (!stopping.load() && waited.elapsed() < kPatienceMs)
            QThread::msleep(1);
        // Records whether the stop flag, rather than the time limit, ended the hold.
        stoppedWhileHeld = stopping.load();
    };
    {
        auto w = openList();
        ASSERT_TRUE(vq::test::waitUntilWithin([&] { return holding.load(); }, kPatienceMs));
        // A reconnect meanwhile starts no second sender: nothing more is
        // sent while the one sender is held.
        EXPECT_TRUE(w->isSendingJournal());
        // Emits the link's reconnect signal by hand while the one sender is held.
        Q_EMIT w->serverLink()->connectionRestored();
        // Runs whatever the signal queued, so a second sender would have started by now.
        QCoreApplication::processEvents();
        // Still 101 calls: no other sender reached the hook.
        EXPECT_EQ(entries.load(), kSentBeforeClose + 1);
        // 100 left: the held entry is still in the journal, since it is removed only after it is
        // sent.
        EXPECT_EQ(TDataModule1::instance()->journal()->count(), kEntries - kSentBeforeClose);
        // The guard closes the desk (no question: the desk is ending).
        TFormbase::suppressCloseQuestions(true);
        // close returns true when the window accepted it, so the stop was asked for while the
        // sender was held.
        EXPECT_TRUE(w->close());
        TFormbase::suppressCloseQuestions(false);
    }
    TFormgate1::journalEntryHook = nullptr;
    // The close raised the stop flag while the sender was held.
    EXPECT_TRUE(stoppedWhileHeld);
    EXPECT_EQ(TDataModule1::instance()->journal()->count(), kEntries - kSentBeforeClose);
    // The server has exactly the first 100, and the journal holds the other 100.
    EXPECT_EQ(server().psql(settings.database, u("select count(*) from MJVisiter")), QString::number(kSentBeforeClose));

    // The next start sends the rest.
    auto w = openList();
    w->DateTimePicker1->setDate(QDate::currentDate());
    w->DateTimePicker2->setDate(QDate::currentDate());
    ASSERT_TRUE(vq::test::waitUntilWithin(
        [&] { return !w->isSendingJournal() && w->model()->unsentCount() == 0 && w->model()->rowCount() == kEntries; },
        kPatienceMs * 4))
        << w->model()->rowCount() << " " << reporter.texts().join(u("\n")).toStdString();
    EXPECT_EQ(TDataModule1::instance()->journal()->count(), 0);
    EXPECT_EQ(server().psql(settings.database, u("select count(*) || ' ' || count(distinct ID) from MJVisiter")),
              u("%1 %1").arg(kEntries));
    // Each visit once on the server, with its two pictures and one log line.
    QStringList wanted;
    // For each key "key 2 1": two pictures and one registration audit line.
    for (const QString &key : keys)
        wanted << key + u(" 2 1");
    wanted.sort();
    // Collation "C" orders by byte. That is the order wanted.sort() gives for keys made of ASCII
    // characters, so the two lists compare line for line.
    const QStringList stored =
        server()
            .psql(settings.database,
                  u("select v.ID || ' ' || (select count(*) from MJVisiterImg i where i.USERID=v.ID) || ' ' || "
                    "(select count(*) from MJAudit a where a.来访ID=v.ID and a.操作='来访登记') from MJVisiter v "
                    "order by v.ID collate \"C\""))
            .split(QLatin1Char('\n'));
    EXPECT_EQ(stored, wanted);
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
}

namespace {

// A message box's own event loop: while the guard reads the message, the
// desk goes on (here: until the server is back and the desk reconnected).
class ModalReporter : public RecordingReporter {
public:
    // Set by the test before the call that should show the message.
    std::function<void()> whileShown;
    void show(Kind kind, const QString &text) override
    {
        // Records the message first, so it is counted even if `whileShown` fails.
        RecordingReporter::show(kind, text);
        // std::exchange clears the function before it runs, so a message shown during the run does
        // not start it again.
        if (auto run = std::exchange(whileShown, nullptr))
            run();
    }
};

} // namespace

// Checks that a reconnect happening while the outage message is still up leaves the refresh that
// showed it intact.
TEST_F(LiveDesks, AReconnectUnderTheMessageOfTheOutageLeavesTheCallThatSaidItWhole)
{
    ModalReporter modal;
    // Messages go to `modal` until the reporter is set back to the fixture's at the end.
    setReporter(&modal);
    addVisit("早到", "2024-03-01 08:00:00");
    auto w = openList();
    // Stopped with no event handled since: the refresh meets the outage
    // first, and its message box is up while the server comes back.
    ASSERT_TRUE(server().stop());
    bool reconnected = false;
    // Runs inside the message: starts the server and waits for the reconnect before show() returns
    // to the refresh.
    modal.whileShown = [&] {
        EXPECT_TRUE(server().start()) << server().error().toStdString();
        reconnected = vq::test::waitUntilWithin([&] { return w->serverLink()->isConnected(); }, kPatienceMs);
    };
    w->BitBtn1->click();
    // The desk reconnected while the refresh that reported the outage was still inside its
    // message.
    EXPECT_TRUE(reconnected);
    // One message: the outage was reported once, by the refresh.
    ASSERT_EQ(modal.messages.size(), 1);
    EXPECT_TRUE(modal.messages[0].text.contains(u("连接中断"))) << modal.messages[0].text.toStdString();
    // The store and the list work on; the other desk's changes arrive.
    EXPECT_EQ(w->model()->rowCount(), 1);
    QString arrived;
    atOtherDesk([&] { arrived = addVisit("之后", "2024-03-01 09:00:00"); });
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return rowOf(*w, arrived) >= 0; }, kPatienceMs));
    // Still one message after the other desk's change arrived.
    EXPECT_EQ(modal.messages.size(), 1u) << modal.texts().join(u("\n")).toStdString();
    setReporter(&reporter);
}

namespace {

// More than the list shows whole (TFormgate1::windowedAbove).
constexpr int kLongRegister = 25000;

// Builds on LiveDesks with 25,000 visits inserted straight on the server, more than the list shows
// whole, so the list reads them in pages.
class LongServerList : public LiveDesks {
protected:
    void SetUp() override
    {
        // Inserted rows use n from 0 to 24999, one every 300 s from 2024-01-01. n = 0 is zhang0 at
        // 00:00:00, still inside (n % 10 = 0). n = 24999 (digit sum 33, n % 3 = 0) is zhang24999.
        // One in ten has no leave time: 2500 inside.
        LiveDesks::SetUp();
        // LiveDesks::SetUp returns early on a fatal failure without ending this SetUp, so the
        // check stops the insert from running on a store that failed to open.
        if (HasFatalFailure())
            return;
        // One statement: a visit every 5 minutes from 2024-01-01, names
        // varied, one in ten still inside.
        ASSERT_FALSE(server().psql(settings.database, u(
            "insert into MJVisiter(ID,姓名,性别,出生年月,被访人,证件类型,证件号码,联系电话,住址,备注,登记时间,注销时间,"
            "访问状态,当班门卫,来访事由,工作单位,随行人数)"
            " select format('{%s-0000-4000-8000-%s}', lpad(to_hex(n), 8, '0'), lpad(to_hex(n), 12, '0')),"
            " (case n % 3 when 0 then 'zhang' when 1 then '张' else 'Li' end) || n,"
            " case n % 2 when 0 then '男' else '女' end, '1980-01-02', '被访' || (n % 7), '身份证',"
            " '1101011980' || lpad(((n * 7919) % 100000000)::text, 8, '0'), '139' || lpad(n::text, 8, '0'), '北京', '',"
            " to_char(timestamp '2024-01-01' + n * interval '300 seconds', 'YYYY-MM-DD HH24:MI:SS'),"
            " case when n % 10 = 0 then '' else"
            "  to_char(timestamp '2024-01-01' + (n * 300 + 1800) * interval '1 second', 'YYYY-MM-DD HH24:MI:SS') end,"
            " '', '门卫' || (n % 5), case n % 2 when 0 then '访友' else '探亲' end, '某公司', n % 3"
            " from generate_series(0, %1) n").arg(kLongRegister - 1)).isNull())
            << server().error().toStdString();
    }
    // psql's output is trimmed, so counts compare as bare numbers.
    QString scalar(const QString &sql) { return server().psql(settings.database, sql).trimmed(); }
    // In a windowed list a row whose page is not read yet has no visit, so this tells whether a
    // page has arrived.
    static bool loaded(const TFormgate1 &w, int row) { return w.model()->visitAt(row) != nullptr; }
    // The list is settled only when both the rows and the counts are in, since they arrive apart.
    static bool listed(const TFormgate1 &w) { return !w.isListBusy() && !w.areCountsPending(); }
    static void tickAllDates(TFormgate1 &w)
    {
        // Clicks 5 pixels from the left, on the box itself, at half height.
        QTest::mouseClick(w.CheckBox1, Qt::LeftButton, {}, QPoint(5, w.CheckBox1->height() / 2));
        ASSERT_TRUE(w.CheckBox1->isChecked());
    }
    static void clickHeader(TFormgate1 &w, int column)
    {
        QHeaderView *header = w.ListView1->horizontalHeader();
        // The middle of the column's section, in header viewport coordinates, the place a user
        // would click.
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
};

} // namespace

// Checks that ticking all dates reads 25,000 rows in pages on a worker and that sorting, scrolling
// and searching keep working.
TEST_F(LongServerList, AllDatesIsReadInPagesFromTheServer)
{
    auto w = openList();
    int ticks = 0;
    // Ticks every 10 ms to show the window kept handling events during the reads.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    tickAllDates(*w);
    EXPECT_TRUE(w->isListBusy()) << "read on the worker";
    const int ticksBefore = ticks;
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return listed(*w) && loaded(*w, 0); }, kPatienceMs))
        << reporter.texts().join(u("\n")).toStdString();
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
    ASSERT_TRUE(w->model()->isWindowed());
    EXPECT_EQ(w->model()->rowCount(), kLongRegister);
    // The count shows the whole register, not only the rows loaded.
    EXPECT_EQ(w->Label_count->text(), QString::number(kLongRegister));
    // Column 6 is the entry time; row 0 is the earliest, at n = 0.
    EXPECT_EQ(w->model()->cellText(0, 6), u("2024-01-01 00:00:00"));
    // Every visitor inside came long ago: all of them overstay.
    EXPECT_EQ(w->Label_overstay->text(), u("其中超时 %1 人").arg(kLongRegister / 10));

    // To the end and back.
    w->ListView1->scrollToBottom();
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return loaded(*w, kLongRegister - 1); }, kPatienceMs));
    EXPECT_EQ(w->model()->cellText(kLongRegister - 1, 6), scalar(u("select max(登记时间) from MJVisiter")));
    // Matches the name worked out for n = 24999.
    EXPECT_EQ(w->model()->cellText(kLongRegister - 1, 0), u("zhang%1").arg(kLongRegister - 1));
    w->ListView1->scrollToTop();
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return loaded(*w, 0); }, kPatienceMs));
    EXPECT_GT(ticks, ticksBefore) << "the window went on answering";

    // By name: descending at the first click, ascending at the second; the
    // Latin letters without regard to case, then the Chinese characters.
    struct Sorted { int column; const char *top; };
    // First click on the name column: descending, and 张9997 (9997 % 3 = 1) is the highest string
    // among the 张 names. Second click: ascending, and Li10001 (10001 % 3 = 2) is the lowest, as
    // every shorter "Li1…" number is a 张 or zhang. The entry-time column opens descending, so its
    // top is the latest time.
    const Sorted sorts[] = {{0, "张9997"}, {0, "Li10001"}, {6, nullptr}};
    for (const Sorted &c : sorts) {
        clickHeader(*w, c.column);
        ASSERT_TRUE(vq::test::waitUntilWithin([&] { return listed(*w) && loaded(*w, 0); }, kPatienceMs)) << c.column;
        EXPECT_EQ(w->model()->rowCount(), kLongRegister);
        const QString top = c.top ? QString::fromUtf8(c.top) : scalar(u("select max(登记时间) from MJVisiter"));
        EXPECT_EQ(w->model()->cellText(0, c.column), top) << c.column;
        EXPECT_EQ(w->ListView1->horizontalHeader()->sortIndicatorSection(), c.column);
    }
    // The sorted list's last page follows its order too.
    w->ListView1->scrollToBottom();
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return loaded(*w, kLongRegister - 1); }, kPatienceMs));
    // After the last sort (entry time descending) the bottom row is the earliest visit.
    EXPECT_EQ(w->model()->cellText(kLongRegister - 1, 6), u("2024-01-01 00:00:00"));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();

    // A search over all dates, its letters in the other case: short enough
    // to come whole. Then one that matches every visit: windowed.
    QTest::keyClicks(w->Edit1, u("ZHANG12"));
    // Waits for the typing pause to run out and the search to finish.
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return !w->searchPause->isActive() && listed(*w); }, kPatienceMs));
    const QString expected = scalar(u("select count(*) from MJVisiter where 姓名 like '%zhang12%'"));
    ASSERT_GT(expected.toInt(), 0);
    EXPECT_EQ(w->Label_count->text(), expected);
    EXPECT_EQ(QString::number(w->model()->rowCount()), expected);
    // Short enough to be held whole, not in pages.
    EXPECT_FALSE(w->model()->isWindowed());
    w->Edit1->clear();
    // Every phone number starts with 139, so every row matches and the result is read in pages.
    QTest::keyClicks(w->Edit1, u("139"));
    ASSERT_TRUE(vq::test::waitUntilWithin(
        [&] { return !w->searchPause->isActive() && listed(*w) && w->model()->isWindowed() && loaded(*w, 0); },
        kPatienceMs));
    EXPECT_EQ(w->Label_count->text(), QString::number(kLongRegister));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
}

// Checks that saves made while away show on top of a paged list and are sent once the server is
// back.
TEST_F(LongServerList, ALongListShowsTheSavesMadeWhileTheServerIsAwayOnTopAndInTheirRows)
{
    auto w = openList();
    tickAllDates(*w);
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return listed(*w) && loaded(*w, 0); }, kPatienceMs))
        << reporter.texts().join(u("\n")).toStdString();
    ASSERT_TRUE(w->model()->isWindowed());
    ASSERT_EQ(w->model()->cellText(0, 0), u("zhang0"));
    // zhang0 is still inside (n = 0), so it can be signed out.
    ASSERT_TRUE(w->model()->visitAt(0)->leaveTime.isEmpty());
    ASSERT_TRUE(server().stop());
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->Label_server->isVisible(); }, kPatienceMs));

    // The first visitor of the list leaves, chosen with the mouse.
    LiveDesks::clickRow(*w, 0);
    ASSERT_TRUE(w->ActionOUT->isEnabled());
    QTimer::singleShot(0, [&] {
        auto *f = qobject_cast<TFormvisitInfo *>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
    });
    w->ActionOUTExecute();
    settle();
    // A new visitor.
    QTimer::singleShot(0, [&] {
        auto *f = qobject_cast<TFormvisitInfo *>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        f->Edit1->setText(u("长列表断网来客"));
        QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
    });
    w->ActionDJExecute();
    settle();
    ASSERT_TRUE(w->model()->isWindowed());
    // 25000 + the new visit; the leave changes a row but adds none.
    ASSERT_EQ(w->model()->rowCount(), kLongRegister + 1);
    EXPECT_EQ(w->model()->data(w->model()->index(0, 0)).toString(), u("长列表断网来客（未同步）"));
    EXPECT_TRUE(w->model()->isUnsentRow(0));
    // The signed-out visit sits second, marked unsent with its leave time, ahead of the rows read
    // from the server.
    EXPECT_EQ(w->model()->cellText(1, 0), u("zhang0"));
    EXPECT_TRUE(w->model()->isUnsentRow(1));
    EXPECT_FALSE(w->model()->visitAt(1)->leaveTime.isEmpty());
    EXPECT_FALSE(w->model()->isUnsentRow(2));
    EXPECT_EQ(w->Label_count->text(), QString::number(kLongRegister + 1));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();

    // Back: both sent, the list read again from the server.
    ASSERT_TRUE(server().start()) << server().error().toStdString();
    ASSERT_TRUE(vq::test::waitUntilWithin(
        [&] {
            return w->serverLink()->isConnected() && !w->isSendingJournal() && listed(*w) && loaded(*w, 0)
                && w->model()->unsentCount() == 0 && w->model()->rowCount() == kLongRegister + 1;
        },
        kPatienceMs))
        << w->model()->rowCount() << " " << reporter.texts().join(u("\n")).toStdString();
    // After the re-read the order is by entry time again: zhang0 is first with its leave time, and
    // today's new visit comes after the 2024 rows.
    EXPECT_EQ(w->model()->cellText(0, 0), u("zhang0"));
    EXPECT_FALSE(w->model()->visitAt(0)->leaveTime.isEmpty());
    EXPECT_EQ(scalar(u("select count(*) from MJVisiter where 姓名='长列表断网来客'")), u("1"));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
}

// Checks that a paged list is exported in full from the server in the background.
TEST_F(LongServerList, ALongListIsExportedFromTheServer)
{
    auto w = openList();
    tickAllDates(*w);
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return listed(*w) && loaded(*w, 0); }, kPatienceMs));
    ASSERT_TRUE(w->model()->isWindowed());
    const QString path = dataFolder + u("长列表.xls");
    // Returns no desktop program for the exported file.
    w->desktopProgramFor = [](const QString &) { return QString(); };
    // Stands in for the save dialog: picks tab-separated text and returns the path, with no dialog
    // shown.
    w->SaveDialog1 = [&](QWidget *) {
        w->exportType = ExportFileType::TabText;
        return path;
    };
    w->ActionExportExecute();
    // The export runs in the background, so the call returns before the file is done.
    EXPECT_TRUE(w->isExporting());
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return !w->isExporting(); }, kPatienceMs));
    // One message: export done for 25,000 rows.
    EXPECT_EQ(reporter.texts(), QStringList({exportDoneText(path, kLongRegister, false)}));
    QFile text(path);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = text.readAll().split('\n');
    // A final newline leaves an empty last piece after the split; it is dropped before counting.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // A header line plus one line for each visit.
    ASSERT_EQ(lines.size(), kLongRegister + 1);
    EXPECT_TRUE(lines[1].startsWith("zhang0\t")) << lines[1].toStdString();
    EXPECT_TRUE(lines.last().startsWith(u("zhang%1\t").arg(kLongRegister - 1).toUtf8())) << lines.last().toStdString();
}

// Checks that a paged list prints in full from the server.
TEST_F(LongServerList, ALongListPrintsFromTheServer)
{
    auto w = openList();
    tickAllDates(*w);
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return listed(*w) && loaded(*w, 0); }, kPatienceMs));
    ASSERT_TRUE(w->model()->isWindowed());
    const QString pdf = dataFolder + u("长列表.pdf");
    // Stands in for the print dialog and sends the output to a PDF file.
    w->PrintDialog1 = [&](QPrinter *printer, QWidget *) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        return true;
    };
    QTest::mouseClick(w->BitBtn3, Qt::LeftButton);
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
    // Turns the chosen pages into text with pdftotext; "-" writes to standard output. An empty
    // string comes back if it does not finish within 120 s.
    const auto text = [&](const QStringList &pages) {
        QProcess p;
        p.start(u("pdftotext"), QStringList{u("-layout")} + pages + QStringList{pdf, u("-")});
        return p.waitForFinished(120000) ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
    };
    const QString first = text({u("-f"), u("1"), u("-l"), u("1")});
    EXPECT_TRUE(first.contains(u("zhang0 "))) << first.toStdString();
    // The first page shows the total count.
    EXPECT_TRUE(first.contains(u("共 %1 条").arg(kLongRegister)));
    const QString all = text({});
    // Longer than the names the columns were fitted to: printed whole.
    EXPECT_TRUE(all.contains(u("zhang%1 ").arg(kLongRegister - 1))) << "the list's last row\n" << all.right(3000).toStdString();
}

// Checks that a broken paging connection is reported once and that the list keeps its rows and
// reads again after the reconnect.
TEST_F(LongServerList, TheListsConnectionBrokenUnderAPageIsOneMessageAndTheListStays)
{
    auto w = openList();
    int lost = 0;
    // Counts the link's lost-connection signals, so the test can check there is exactly one.
    QObject::connect(w->serverLink(), &ServerLink::connectionLost, [&] { ++lost; });
    tickAllDates(*w);
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return listed(*w) && loaded(*w, 0); }, kPatienceMs));
    // The server ends the list's own connection, not the desk's: the next
    // page meets it broken.
    ASSERT_EQ(scalar(u("select count(pg_terminate_backend(pid)) from pg_stat_activity"
                       " where datname = current_database() and application_name = '%1'")
                         .arg(QLatin1String(VisitPager::serverApplicationName))),
              u("1"));
    // Scrolling to the end needs a new page, which meets the broken connection.
    w->ListView1->scrollToBottom();
    // Said once, on the status line; the list keeps its rows; the desk
    // connects again and reads the list anew, where it was.
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return lost == 1; }, kPatienceMs));
    // The rows stay while the connection is down.
    EXPECT_EQ(w->model()->rowCount(), kLongRegister);
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->serverLink()->isConnected(); }, kPatienceMs));
    ASSERT_TRUE(vq::test::waitUntilWithin(
        [&] { return listed(*w) && w->model()->isWindowed() && loaded(*w, kLongRegister - 1); }, kPatienceMs));
    EXPECT_EQ(w->model()->cellText(kLongRegister - 1, 0), u("zhang%1").arg(kLongRegister - 1));
    // Still one loss after the reconnect and the re-read.
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u("\n")).toStdString();
}
