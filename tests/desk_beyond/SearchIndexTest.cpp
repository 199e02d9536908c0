// The search index: its query text, its upkeep by the file's own triggers
// (save, change, removal, writes by another program), a file that had none,
// and a search with the index finding exactly what the scan finds.
#include "BeyondSupport.h"

#include "Reporter.h"
#include "Retention.h"
#include "SearchIndex.h"
#include "Store.h"
#include "VisitSearch.h"

#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <set>

using namespace vondrel;
using namespace vondrel::beyond;

namespace {

struct QueryCase {
    const char *label;
    QString text;
    QString query;
};

class IndexQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(IndexQuery, TrigramsQuotedAndJoined)
{
    EXPECT_EQ(searchIndexQuery(GetParam().text), GetParam().query);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, IndexQuery,
    ::testing::Values(QueryCase{"Empty", QString(), QString()},
                      QueryCase{"TwoCharacters", u8("张三"), QString()},
                      QueryCase{"ThreeCharacters", u8("张三丰"), u8("\"张三丰\"")},
                      QueryCase{"FourCharacters", u8("abcd"), u8("\"abc\" AND \"bcd\"")},
                      QueryCase{"RepeatedTrigramOnce", u8("aaaa"), u8("\"aaa\"")},
                      QueryCase{"DoubleQuoteDoubled", u8("a\"b"), u8("\"a\"\"b\"")},
                      QueryCase{"AstralTwoCharacters", u8("\U00020BB7野"), QString()},
                      QueryCase{"AstralThreeCharacters", u8("\U00020BB7野家"), u8("\"\U00020BB7野家\"")}),
    [](const ::testing::TestParamInfo<QueryCase> &info) { return std::string(info.param.label); });

TEST(IndexQueryLong, SpreadFromFirstToLastTrigram)
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QChar(u'一' + i);
    const QStringList terms = searchIndexQuery(text, 16).split(QStringLiteral(" AND "));
    ASSERT_EQ(terms.size(), 16);
    EXPECT_EQ(terms.first(), u'"' + text.left(3) + u'"');
    EXPECT_EQ(terms.last(), u'"' + text.right(3) + u'"');
}

class SearchIndexStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        open();
    }
    void open()
    {
        dm.reset();
        dm = std::make_unique<TDataModule1>(dir.path());
        dm->waitForStartupWork(60000);
        ASSERT_TRUE(dm->isOpen()) << dm->openError().toStdString();
    }
    QString dbPath() const { return dir.path() + QStringLiteral("/db.sqlite"); }
    // Keys (remarks) found with the index and by the scan; both must agree.
    QString found(const QString &text)
    {
        VisitFilter f;
        f.allDates = true;
        f.search = text;
        QString indexed, scanned;
        for (const auto &v : listVisits(visitListQuery(f).condition, visitListQuery(f).params))
            indexed += v->remark + u' ';
        f.scanOnly = true;
        for (const auto &v : listVisits(visitListQuery(f).condition, visitListQuery(f).params))
            scanned += v->remark + u' ';
        EXPECT_EQ(indexed, scanned) << text.toStdString();
        return indexed.trimmed();
    }
    int indexRows()
    {
        QSqlQuery q(dm->ADOConnection_update());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM MJVisiterTrigram")));
        return q.next() ? q.value(0).toInt() : -1;
    }
    void TearDown() override
    {
        dm.reset();
        EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString();
    }

    QTemporaryDir dir;
    RecordingReporter reporter;
    ScopedReporter scoped{&reporter};
    std::unique_ptr<TDataModule1> dm;
};

TEST_F(SearchIndexStore, FollowsSavesChangesAndRemovals)
{
    ASSERT_TRUE(hasSearchIndex());
    visitInfo a = makeVisit("欧阳锋", "2026-03-01 09:00:00", "2026-03-01 10:00:00");
    a.remark = u8("A");
    ASSERT_FALSE(saveVisit(a).isEmpty());
    visitInfo b = makeVisit("欧阳克", "2026-03-02 09:00:00");
    b.remark = u8("B");
    ASSERT_FALSE(saveVisit(b).isEmpty());
    EXPECT_EQ(found(u8("欧阳锋")), u8("A"));
    EXPECT_EQ(found(u8("欧阳")), u8("A B"));

    b.name = u8("黄药师");
    ASSERT_EQ(saveVisit(b), b.id);
    EXPECT_EQ(found(u8("欧阳克")), QString()) << "the old name is gone from the index";
    EXPECT_EQ(found(u8("黄药师")), u8("B"));
    EXPECT_EQ(indexRows(), 2);

    // Removal by the retention period: the row leaves the index too.
    ASSERT_EQ(removeExpiredVisits(30, QDateTime(QDate(2026, 6, 1), QTime(0, 0)), u8("系统")), 1);
    EXPECT_EQ(found(u8("欧阳锋")), QString());
    EXPECT_EQ(indexRows(), 1);
}

TEST_F(SearchIndexStore, WritesOfAnotherProgramAreIndexedByTheFile)
{
    dm.reset();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO MJVisiter(ID,姓名,备注,登记时间,注销时间,随行人数)"
                           " VALUES('{X}','外部程序写入','X','2026-03-05 08:00:00','',0)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    open();
    EXPECT_EQ(found(u8("程序写")), u8("X"));
}

TEST_F(SearchIndexStore, FileWithoutIndexGetsOneFilledFromItsVisits)
{
    for (int i = 0; i < 3; ++i) {
        visitInfo v = makeVisit("", "");
        v.name = QStringLiteral("旧访客%1").arg(i);
        v.entryTime = QStringLiteral("2026-03-01 09:0%1:00").arg(i);
        v.remark = QString::number(i);
        ASSERT_FALSE(saveVisit(v).isEmpty());
    }
    dm.reset();
    // The file as a desk without the index left it.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "DROP TRIGGER MJVisiterTrigram_insert; DROP TRIGGER MJVisiterTrigram_delete;"
                           " DROP TRIGGER MJVisiterTrigram_update; DROP TABLE MJVisiterTrigram;"
                           " DROP TABLE MJVisiterTrigramKey;"
                           " INSERT INTO MJVisiter(ID,姓名,备注,登记时间,注销时间,随行人数)"
                           " VALUES('{Y}','旧访客9','9','2026-03-05 08:00:00','',0)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    open();
    ASSERT_TRUE(hasSearchIndex());
    EXPECT_EQ(indexRows(), 4);
    EXPECT_EQ(found(u8("旧访客")), u8("0 1 2 9"));
    EXPECT_EQ(found(u8("访客9")), u8("9"));
}

// Many generated visits, many texts cut from them (letter case changed,
// shortened, lengthened by a character): the index finds what the scan finds.
TEST_F(SearchIndexStore, FindsExactlyWhatTheScanFinds)
{
    QRandomGenerator rng(20261213);
    const QString alphabet = u8("张王李赵欧阳abcABC012_%\\'\" 北京科技");
    auto randomText = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i)
            s += alphabet[int(rng.bounded(alphabet.size()))];
        return s;
    };
    QStringList values;
    {
        QSqlDatabase db = dm->ADOConnection_update();
        ASSERT_TRUE(db.transaction());
        for (int i = 0; i < 400; ++i) {
            visitInfo v = makeVisit("", "2026-03-01 09:00:00");
            v.name = randomText(2 + int(rng.bounded(6)));
            v.docNumber = randomText(int(rng.bounded(10)));
            v.phone = randomText(int(rng.bounded(8)));
            v.workUnit = randomText(int(rng.bounded(12)));
            v.visitee = randomText(int(rng.bounded(4)));
            v.remark = QString::number(i);
            v.entryTime = QStringLiteral("2026-03-01 09:%1:%2")
                              .arg(i / 60, 2, 10, QLatin1Char('0'))
                              .arg(i % 60, 2, 10, QLatin1Char('0'));
            ASSERT_FALSE(saveVisit(v).isEmpty());
            values << v.name << v.docNumber << v.workUnit;
        }
        ASSERT_TRUE(db.commit());
    }
    int nonEmpty = 0;
    for (int k = 0; k < 300; ++k) {
        const QString value = values[int(rng.bounded(values.size()))];
        if (value.size() < 2)
            continue;
        const int from = int(rng.bounded(value.size() - 1));
        QString text = value.mid(from, 1 + int(rng.bounded(value.size() - from)));
        switch (rng.bounded(3)) {
        case 0: text = text.toUpper(); break;
        case 1: text += alphabet[int(rng.bounded(alphabet.size()))]; break;
        default: break;
        }
        if (!found(text).isEmpty())
            ++nonEmpty;
    }
    EXPECT_GT(nonEmpty, 100) << "most texts cut from the values find their visit";
}

} // namespace
