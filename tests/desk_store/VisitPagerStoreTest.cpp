// The long list's keyset pages on either engine (the server run repeats
// these against PostgreSQL): every column's order in both directions, read
// page by page on a connection of the pager's own, is the whole list in that
// order, with the file's rule for texts (Latin letters without regard to
// case, every other character by its bytes, missing texts first); counts;
// and the search finds the same rows on both.
#include "StoreFixture.h"

#include "VisitPager.h"
#include "VisitSearch.h"
#include "WaitUntil.h"

#include <atomic>
#include <optional>
#include <thread>

using namespace vondrel;

namespace {

constexpr int kVisits = 300; // three pages

// Names whose order differs between the file's rule and a plain one.
const char *const kNames[] = {"beta", "Alpha", "alpha", "", "Zeta", "张三", "_x%", "50%off", "50x", "École", "école"};

// A to Z folded, every other character kept (SQLite's NOCASE and LIKE).
QString latinFolded(QString text)
{
    for (QChar &ch : text)
        if (ch >= u'A' && ch <= u'Z')
            ch = QChar(ch.unicode() + 32);
    return text;
}

class PagerStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        if (HasFatalFailure())
            return;
        for (int i = 0; i < kVisits; ++i) {
            visitInfo v;
            v.name = QString::fromUtf8(kNames[i % std::size(kNames)]);
            v.sex = i % 2 ? QStringLiteral("男") : QStringLiteral("女");
            // Many equal times: ties broken by the tie key.
            v.entryTime = QStringLiteral("2026-03-%1 08:00:00").arg(1 + i % 5, 2, 10, QLatin1Char('0'));
            v.leaveTime = i % 3 ? QString() : v.entryTime;
            v.docNumber = QString::number(i % 17);
            v.remark = QString::number(i);
            ASSERT_FALSE(saveVisit(v).isEmpty());
        }
        // Values another program left NULL.
        ASSERT_TRUE(exec(QStringLiteral("update MJVisiter set 姓名=NULL, 注销时间=NULL where 备注 in ('7', '77', '177')")));
        ASSERT_TRUE(pager.open(VisitPager::currentStore())) << pager.error().toStdString();
    }
    StoreEngine engine() const { return onServer() ? StoreEngine::Postgres : StoreEngine::Sqlite; }

    // Every row, page by page from the anchors: the remarks in order.
    QStringList paged(const VisitQuery &q, VisitPager::Order order)
    {
        const auto anchors = pager.anchors(q.condition, q.params, order);
        EXPECT_TRUE(anchors) << pager.error().toStdString();
        QStringList keys;
        for (size_t p = 0; anchors && p < anchors->size(); ++p) {
            const auto rows = pager.page(q.condition, q.params, order, p == 0 ? nullptr : &(*anchors)[p]);
            EXPECT_TRUE(rows) << pager.error().toStdString();
            if (!rows)
                break;
            for (const VisitRow &r : *rows)
                keys << r.text(VisitRow::Remark);
        }
        return keys;
    }
    // The same list in one query on the desk's connection.
    QStringList whole(const VisitQuery &q, VisitPager::Order order)
    {
        const QString dir = order.ascending ? QString() : QStringLiteral(" desc");
        QStringList keys;
        for (const VisitRow &r : listVisitRows(q.condition, q.params,
                                               QStringLiteral(" order by %1%2, %3%2")
                                                   .arg(VisitPager::sortExpression(order.column, engine()), dir,
                                                        VisitPager::tieKey(engine()))))
            keys << r.text(VisitRow::Remark);
        return keys;
    }
    QString nameOf(const QString &remark)
    {
        return scalar(QStringLiteral("select 姓名 from MJVisiter where 备注=?"), {remark}).toString();
    }

    VisitPager pager;
};

} // namespace

TEST_F(PagerStoreTest, EveryOrderPageByPageIsTheWholeListInOrder)
{
    VisitFilter all;
    all.allDates = true;
    const VisitQuery q = visitListQuery(all);
    for (int column = 0; column < 11; ++column) {
        for (const bool ascending : {true, false}) {
            const QStringList keys = paged(q, {column, ascending});
            EXPECT_EQ(keys.size(), kVisits) << column;
            EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), kVisits) << "each row once, column " << column;
            EXPECT_EQ(keys, whole(q, {column, ascending})) << "column " << column << (ascending ? " up" : " down");
        }
    }
    EXPECT_EQ(pager.count(q.condition, q.params).value_or(-1), kVisits);
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString();
}

TEST_F(PagerStoreTest, NamesSortByTheFilesRuleOnEitherEngine)
{
    VisitFilter all;
    all.allDates = true;
    const VisitQuery q = visitListQuery(all);
    QStringList distinct;
    for (const QString &key : paged(q, {0, true})) {
        const QString name = latinFolded(nameOf(key));
        if (distinct.isEmpty() || distinct.last() != name)
            distinct << name;
    }
    // Missing names first (as empty ones), then by UTF-8 bytes with A to Z
    // folded: "Alpha" and "alpha" are one value, "École" and "école" two.
    const QStringList expected = {QString(), QStringLiteral("50%off"), QStringLiteral("50x"), QStringLiteral("_x%"),
                                  QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("zeta"),
                                  QStringLiteral("École"), QStringLiteral("école"), QStringLiteral("张三")};
    EXPECT_EQ(distinct, expected) << distinct.join(u'|').toStdString();
}

TEST_F(PagerStoreTest, SearchFindsTheSameRowsOnEitherEngine)
{
    struct Case {
        const char *text;
        bool finds;
    };
    // Latin letters in either case; other letters exactly ("ÉCOLE" finds
    // "École" but not "école", "Ecole" neither); wildcards as themselves.
    const Case cases[] = {{"ALPHA", true}, {"zeta", true}, {"école", true}, {"ÉCOLE", true}, {"Ecole", false},
                          {"50%", true},   {"_x", true},   {"张", true}};
    for (const Case &c : cases) {
        VisitFilter f;
        f.allDates = true;
        f.search = QString::fromUtf8(c.text);
        f.scanOnly = true;
        const VisitQuery q = visitListQuery(f);
        qint64 expected = 0;
        for (int i = 0; i < kVisits; ++i) {
            const QString name = QString::fromUtf8(kNames[i % std::size(kNames)]);
            const bool nulled = i == 7 || i == 77 || i == 177;
            if (!nulled && latinFolded(name).contains(latinFolded(f.search)))
                ++expected;
        }
        EXPECT_EQ(expected > 0, c.finds) << c.text;
        EXPECT_EQ(pager.count(q.condition, q.params).value_or(-1), expected) << c.text;
        EXPECT_EQ(qint64(paged(q, {}).size()), expected) << c.text;
        EXPECT_EQ(qint64(listVisitRows(q.condition, q.params).size()), expected) << c.text;
    }
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString();
}

TEST_F(PagerStoreTest, ACancelRequestStopsTheServersQueryAndThePagerGoesOn)
{
    if (!onServer())
        GTEST_SKIP() << "the file's interrupt: VisitPagerTest";
    // A query that would take half a minute, on a thread of its own with its
    // own connection (a worker's).
    VisitPager worker;
    std::atomic<bool> opened{false}, stoppedAsking{false}, firstDone{false}, done{false};
    std::optional<qint64> result, after;
    bool interrupted = false, lost = true;
    QString error;
    std::thread reader([&] {
        opened.store(worker.open(VisitPager::currentStore()));
        if (opened.load()) {
            result = worker.count(QStringLiteral(" where (select true from pg_sleep(30))"), {});
            interrupted = worker.wasInterrupted();
            lost = worker.connectionLost();
            error = worker.error();
            firstDone.store(true);
            // The connection reads on (a request sent late may still stop
            // the next query once, as the list's worker allows for).
            while (!stoppedAsking.load())
                std::this_thread::yield();
            after = worker.count(QString(), {});
            if (!after && worker.wasInterrupted())
                after = worker.count(QString(), {});
        }
        worker.close();
        done.store(true);
    });
    // Asked to stop until it has (it may not have started at the first ask).
    const bool stopped = vq::test::waitUntilWithin([&] {
        if (!firstDone.load())
            worker.interrupt();
        return firstDone.load();
    }, 20000);
    stoppedAsking.store(true);
    reader.join();
    ASSERT_TRUE(opened.load());
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(result);
    EXPECT_TRUE(interrupted) << error.toStdString();
    EXPECT_FALSE(lost);
    EXPECT_EQ(after.value_or(-1), kVisits);
}
