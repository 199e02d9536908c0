// Keyset pages of a long list on a connection of their own: every column's
// order in both directions, read page by page from the anchors, gives each
// row once and in order; counts; rows removed meanwhile; an interrupted query.
#include "BeyondSupport.h"

#include "Reporter.h"
#include "Store.h"
#include "VisitPager.h"
#include "VisitSearch.h"

#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <thread>

using namespace vondrel;
using namespace vondrel::beyond;

namespace {

// Row count of the shared store; paged() checks each page's size against it, so paged() only fits
// queries that list every row.
constexpr int kVisits = 1000;

class VisitPagerTest : public ::testing::Test {
protected:
    // Fills the shared store once: the fixed seed 31 gives the same thousand rows every run, with
    // names that include an empty one, mixed Latin case, a quote and LIKE wildcards, all saved
    // inside one transaction on the update connection.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        dm = new TDataModule1(dir->path());
        ASSERT_TRUE(dm->isOpen());
        QRandomGenerator rng(31);
        const char *names[] = {"张三", "zhang", "Zhang", "李四", "", "O'Brien", "_x%"};
        QSqlDatabase db = dm->ADOConnection_update();
        ASSERT_TRUE(db.transaction());
        for (int i = 0; i < kVisits; ++i) {
            visitInfo v = makeVisit(names[rng.bounded(7)], "");
            // Many equal values (ties broken by rowid), some missing.
            v.entryTime = QStringLiteral("2026-03-%1 08:00:00").arg(1 + int(rng.bounded(5)), 2, 10, QLatin1Char('0'));
            // bounded(3) is 1 or 2 two times in three, leaving the visit open; otherwise it left
            // at its entry time.
            v.leaveTime = rng.bounded(3) ? QString() : v.entryTime;
            v.sex = rng.bounded(2) ? u8("男") : u8("女");
            // Only fifty distinct values, so many rows tie in this column too.
            v.docNumber = QString::number(rng.bounded(50));
            // The row's index, unique, serves as its key when lists are compared.
            v.remark = QString::number(i);
            ASSERT_FALSE(saveVisit(v).isEmpty());
        }
        ASSERT_TRUE(db.commit());
        // Values another program left NULL.
        QSqlQuery q(db);
        // Runs after the commit and blanks two columns on every 97th rowid, so each ordering must
        // also place missing values.
        ASSERT_TRUE(q.exec(QStringLiteral("update MJVisiter set 姓名=NULL, 注销时间=NULL where rowid % 97 = 0")));
    }
    static void TearDownTestSuite()
    {
        delete dm;
        delete dir;
    }
    static QString dbPath() { return dir->path() + QStringLiteral("/db.sqlite"); }

    // Every row of the list, read page by page from the anchors.
    static QStringList paged(VisitPager &pager, const VisitQuery &q, VisitPager::Order order)
    {
        // Page 0 is read without an anchor and page p from anchors[p]; a failed call records the
        // pager's error and stops the reading.
        const auto anchors = pager.anchors(q.condition, q.params, order);
        EXPECT_TRUE(anchors) << pager.error().toStdString();
        QStringList keys;
        if (!anchors)
            return keys;
        for (size_t p = 0; p < anchors->size(); ++p) {
            const auto rows = pager.page(q.condition, q.params, order, p == 0 ? nullptr : &(*anchors)[p]);
            EXPECT_TRUE(rows) << pager.error().toStdString();
            if (!rows)
                break;
            // Every page is full except the last, which holds kVisits minus p full pages of rows.
            EXPECT_EQ(int(rows->size()), std::min<int>(VisitPager::pageRows, kVisits - int(p) * VisitPager::pageRows));
            for (const VisitRow &r : *rows)
                keys << r.text(VisitRow::Remark);
        }
        return keys;
    }
    // The same list in one query, the reference.
    static QStringList whole(const VisitQuery &q, VisitPager::Order order)
    {
        // The direction goes on both the column and rowid, e.g. " order by <expr> desc, rowid
        // desc", the tie-break the pages are compared against.
        const QString dir = order.ascending ? QString() : QStringLiteral(" desc");
        QStringList keys;
        for (const VisitRow &r : listVisitRows(q.condition, q.params,
                                               QStringLiteral(" order by %1%2, rowid%2")
                                                   .arg(VisitPager::sortExpression(order.column), dir)))
            keys << r.text(VisitRow::Remark);
        return keys;
    }

    static QTemporaryDir *dir;
    static TDataModule1 *dm;
    RecordingReporter reporter;
    ScopedReporter scoped{&reporter};
};
QTemporaryDir *VisitPagerTest::dir = nullptr;
TDataModule1 *VisitPagerTest::dm = nullptr;

TEST_F(VisitPagerTest, EveryOrderPageByPageIsTheWholeListInOrder)
{
    VisitPager pager;
    ASSERT_TRUE(pager.open(dbPath())) << pager.error().toStdString();
    VisitFilter all;
    all.allDates = true;
    const VisitQuery q = visitListQuery(all);
    // Eleven columns in two directions: each ordering must give every row once and exactly the
    // sequence of the one-query reference.
    for (int column = 0; column < 11; ++column) {
        for (const bool ascending : {true, false}) {
            const VisitPager::Order order{column, ascending};
            const QStringList keys = paged(pager, q, order);
            EXPECT_EQ(keys.size(), kVisits) << column;
            EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), kVisits) << "each row once, column " << column;
            EXPECT_EQ(keys, whole(q, order)) << "column " << column << (ascending ? " ascending" : " descending");
        }
    }
    EXPECT_EQ(pager.count(q.condition, q.params).value_or(-1), kVisits);
}

TEST_F(VisitPagerTest, LatinLettersSortWithoutRegardToCase)
{
    VisitPager pager;
    ASSERT_TRUE(pager.open(dbPath()));
    VisitFilter f;
    f.allDates = true;
    f.search = u8("zhang");
    const VisitQuery q = visitListQuery(f);
    // Column 0 ascending, first page only: every row found carries some case of zhang, and
    // neighbours must compare equal ignoring case.
    const auto rows = pager.page(q.condition, q.params, {0, true}, nullptr);
    ASSERT_TRUE(rows);
    ASSERT_FALSE(rows->empty());
    // "zhang" and "Zhang" are one value: ordered among themselves by rowid.
    for (size_t i = 1; i < rows->size(); ++i)
        EXPECT_EQ((*rows)[i].text(VisitRow::Name).compare((*rows)[i - 1].text(VisitRow::Name), Qt::CaseInsensitive), 0);
}

TEST_F(VisitPagerTest, CountsAndPagesOfAFilteredList)
{
    VisitPager pager;
    ASSERT_TRUE(pager.open(dbPath()));
    VisitFilter f;
    f.from = QDate(2026, 3, 2);
    f.to = QDate(2026, 3, 3);
    const VisitQuery q = visitListQuery(f);
    const qint64 expected = qint64(listVisitRows(q.condition, q.params).size());
    // The range must span more than one page for the anchor count to test anything.
    ASSERT_GT(expected, VisitPager::pageRows);
    EXPECT_EQ(pager.count(q.condition, q.params).value_or(-1), expected);
    const auto anchors = pager.anchors(q.condition, q.params, {6, true});
    ASSERT_TRUE(anchors);
    // One anchor per started page, the ceiling of expected over pageRows: with 100 rows a page,
    // 401 rows would need (401 + 99) / 100 = 5.
    EXPECT_EQ(qint64(anchors->size()), (expected + VisitPager::pageRows - 1) / VisitPager::pageRows);
}

TEST_F(VisitPagerTest, RowsRemovedMeanwhileLeaveNoGapAndNoDoubleAfterTheirAnchor)
{
    // A store of its own, so deleting rows leaves the shared one untouched; the inner block closes
    // the pager and the store before own removes the folder.
    QTemporaryDir own;
    {
        TDataModule1 local(own.path());
        ASSERT_TRUE(local.isOpen());
        for (int i = 0; i < 3 * VisitPager::pageRows; ++i) {
            visitInfo v = makeVisit("甲", "");
            // Entry times rise with i, one second apart: i = 75 gives 08:01:15.
            v.entryTime = QStringLiteral("2026-03-01 08:%1:%2").arg(i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
            v.remark = QString::number(i);
            ASSERT_FALSE(saveVisit(v).isEmpty());
        }
        VisitPager pager;
        ASSERT_TRUE(pager.open(own.path() + QStringLiteral("/db.sqlite")));
        VisitFilter f;
        f.allDates = true;
        const VisitQuery q = visitListQuery(f);
        // Anchors are taken before the delete, so page 1's anchor becomes a row that no longer
        // exists.
        const auto anchors = pager.anchors(q.condition, q.params, {6, true});
        ASSERT_TRUE(anchors);
        ASSERT_EQ(anchors->size(), 3u);
        // The first row of page 1 (the anchor itself) and a row inside it go.
        ASSERT_TRUE(execSQL(QStringLiteral("delete from MJVisiter where 备注 in (?, ?)"),
                            {QString::number(VisitPager::pageRows), QString::number(VisitPager::pageRows + 5)}));
        // Reading from the vanished anchor starts at the next row and still fills a page, reaching
        // into page 2, and skips the other deleted row.
        const auto rows = pager.page(q.condition, q.params, {6, true}, &(*anchors)[1]);
        ASSERT_TRUE(rows);
        ASSERT_EQ(int(rows->size()), VisitPager::pageRows);
        EXPECT_EQ(rows->front().text(VisitRow::Remark), QString::number(VisitPager::pageRows + 1));
        for (const VisitRow &r : *rows)
            EXPECT_NE(r.text(VisitRow::Remark), QString::number(VisitPager::pageRows + 5));
        // A fresh count and fresh anchors see the list as it is now.
        EXPECT_EQ(pager.count(q.condition, q.params).value_or(-1), 3 * VisitPager::pageRows - 2);
    }
}

TEST_F(VisitPagerTest, InterruptStopsARunningQuery)
{
    VisitPager pager;
    ASSERT_TRUE(pager.open(dbPath()));
    // A query that runs until interrupted: a long recursive count.
    std::atomic<bool> stop{false};
    // interrupt is called every 5 ms until the count returns, so some call falls while the query
    // is running, whenever it starts.
    std::thread interrupter([&] {
        while (!stop.load()) {
            pager.interrupt();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // A condition whose recursive count to 100000000 keeps the query busy long enough to be
    // interrupted; no parameters are bound.
    const auto n = pager.count(QStringLiteral(" where (with recursive c(x) as (select 1 union all select x+1 from c"
                                              " where x < 100000000) select count(*) from c) > 0"),
                               {});
    // The thread is stopped and joined before the checks, so it never calls the pager after the
    // test moves on.
    stop = true;
    interrupter.join();
    EXPECT_FALSE(n);
    EXPECT_TRUE(pager.wasInterrupted()) << pager.error().toStdString();
}

TEST_F(VisitPagerTest, MissingFileIsAnErrorNotACrash)
{
    VisitPager pager;
    // A folder that does not exist: open reports failure and sets an error text.
    EXPECT_FALSE(pager.open(dir->path() + QStringLiteral("/nosuch/db.sqlite")));
    EXPECT_FALSE(pager.error().isEmpty());
}

} // namespace
