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

// One case: the label names the test, text is the search text and query the expected index query.
struct QueryCase {
    const char *label;
    QString text;
    QString query;
};

class IndexQuery : public ::testing::TestWithParam<QueryCase> {};

// The text is cut into three-character windows, counted by characters rather than UTF-16 units.
// Each window is quoted with inner quotes doubled, a repeated window is kept once, and the windows
// are joined with AND. "abcd" gives "abc" AND "bcd"; fewer than three characters give no query.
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

// 200 distinct characters give 198 windows. With a cap of 16 terms, the query keeps the first and
// the last window and spreads the others between them.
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

// Each test gets its own temporary directory with a data module opened on it.
class SearchIndexStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        open();
    }
    // The old module is reset first, so its connection closes before a new one opens the same
    // file. The wait of up to 60000 ms lets startup work finish, including filling an index for a
    // file without one, which later tests rely on.
    void open()
    {
        dm.reset();
        dm = std::make_unique<TDataModule1>(dir.path());
        dm->waitForStartupWork(60000);
        ASSERT_TRUE(dm->isOpen()) << dm->openError().toStdString();
    }
    // The file the module stores visits in; tests also open it directly with sqlite3 or a named Qt
    // connection.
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
    // Counts the rows of the trigram table, or gives -1 if the count query returns no row.
    int indexRows()
    {
        QSqlQuery q(dm->ADOConnection_update());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM MJVisiterTrigram")));
        return q.next() ? q.value(0).toInt() : -1;
    }
    // Any message recorded during the test fails it, so errors reported while saving or keeping up
    // the index do not pass silently.
    void TearDown() override
    {
        dm.reset();
        EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString();
    }

    QTemporaryDir dir;
    RecordingReporter reporter;
    ScopedReporter scoped{&reporter};
    // Declared last, so the module is destroyed first: it closes the file before the reporter is
    // uninstalled and the directory is removed.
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
    // "欧阳" has only two characters and so makes no index query, yet both visits are still found,
    // matching the scan.
    EXPECT_EQ(found(u8("欧阳")), u8("A B"));

    b.name = u8("黄药师");
    ASSERT_EQ(saveVisit(b), b.id);
    EXPECT_EQ(found(u8("欧阳克")), QString()) << "the old name is gone from the index";
    EXPECT_EQ(found(u8("黄药师")), u8("B"));
    // Saving b again under its id replaces its row: still one row per visit, not three.
    EXPECT_EQ(indexRows(), 2);

    // Removal by the retention period: the row leaves the index too.
    ASSERT_EQ(removeExpiredVisits(30, QDateTime(QDate(2026, 6, 1), QTime(0, 0)), u8("系统")), 1);
    // With 30 days kept up to June 1, only a, which has a leave time, is removed, and its index
    // row goes with it.
    EXPECT_EQ(found(u8("欧阳锋")), QString());
    EXPECT_EQ(indexRows(), 1);
}

TEST_F(SearchIndexStore, WritesOfAnotherProgramAreIndexedByTheFile)
{
    // The module is closed so the plain sqlite3 connection is the only writer. The insert bypasses
    // the desk's code, so only triggers stored in the file can index the row; "程序写" is a window
    // from the middle of the name.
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

// Three visits are indexed normally. Then the triggers and both index tables are dropped and a
// fourth visit is added. Reopening must build a fresh index from all four.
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

// The index made in batches beside a desk that goes on saving: visits added,
// changed and removed between the batches (before and after their batch) are
// found as the scan finds them once the index takes its names; a half-made
// index left beside one made meanwhile (by an older desk) is dropped.
TEST_F(SearchIndexStore, MadeInBatchesWhileVisitsChange)
{
    // A counter gives each visit its own minute, so the list order follows the save order.
    int saved = 0;
    // Each at its own time: the list's order is the entry order.
    const auto saveNamed = [&](const QString &name, const QString &key) {
        visitInfo v = makeVisit("", "");
        v.entryTime = QStringLiteral("2026-03-01 09:%1:00").arg(saved++, 2, 10, QLatin1Char('0'));
        v.name = name;
        v.remark = key;
        return saveVisit(v);
    };
    QStringList ids;
    for (int i = 0; i < 7; ++i)
        ids << saveNamed(QStringLiteral("批量访客%1").arg(i), QString::number(i));
    dm.reset();
    {
        // A named Qt connection drives the build steps directly, with no data module open.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("batches"));
        db.setDatabaseName(dbPath());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        const auto run = [&](const QString &sql) { return q.exec(sql); };
        for (const char *sql : {"DROP TRIGGER MJVisiterTrigram_insert", "DROP TRIGGER MJVisiterTrigram_delete",
                                "DROP TRIGGER MJVisiterTrigram_update", "DROP TABLE MJVisiterTrigram",
                                "DROP TABLE MJVisiterTrigramKey"})
            ASSERT_TRUE(run(QString::fromUtf8(sql))) << sql;
        QString error;
        bool there = true;
        // begin reports through there whether a finished index exists: false after the drops.
        // pending then shows a build has started and is not yet finished.
        ASSERT_TRUE(searchindexbuild::begin(db, there, error)) << error.toStdString();
        EXPECT_FALSE(there);
        EXPECT_TRUE(searchindexbuild::pending(db));
        // Each fill indexes up to 3 visits after the given position and returns the position it
        // reached.
        const std::optional<qint64> first = searchindexbuild::fill(db, 0, error, 3);
        ASSERT_TRUE(first) << error.toStdString();
        // Between the batches: a visit added, one indexed and one not yet
        // indexed renamed, one of each removed.
        ASSERT_TRUE(run(QStringLiteral("INSERT INTO MJVisiter(ID,姓名,备注,登记时间,注销时间,随行人数)"
                                       " VALUES('{N}','批量新来','N','2026-03-05 08:00:00','',0)")));
        ASSERT_TRUE(run(QStringLiteral("UPDATE MJVisiter SET 姓名='改名甲' WHERE ID='%1'").arg(ids[0])));
        ASSERT_TRUE(run(QStringLiteral("UPDATE MJVisiter SET 姓名='改名乙' WHERE ID='%1'").arg(ids[5])));
        ASSERT_TRUE(run(QStringLiteral("DELETE FROM MJVisiter WHERE ID='%1'").arg(ids[1])));
        ASSERT_TRUE(run(QStringLiteral("DELETE FROM MJVisiter WHERE ID='%1'").arg(ids[6])));
        // The loop stops when fill returns the position it was given, meaning nothing is left; 10
        // passes are more than 8 visits in batches of 3 need.
        qint64 after = *first;
        for (int batches = 0; batches < 10; ++batches) {
            const std::optional<qint64> upTo = searchindexbuild::fill(db, after, error, 3);
            ASSERT_TRUE(upTo) << error.toStdString();
            if (*upTo == after)
                break;
            after = *upTo;
        }
        // After finish, nothing is pending; the saves after reopening rely on the index's triggers
        // being in place.
        ASSERT_TRUE(searchindexbuild::finish(db, error)) << error.toStdString();
        EXPECT_FALSE(searchindexbuild::pending(db));
        // A half-made one beside the index: the next begin drops it.
        ASSERT_TRUE(run(QStringLiteral("CREATE TABLE MJVisiterTrigramKeyNew (n INTEGER PRIMARY KEY, ID TEXT)")));
        ASSERT_TRUE(run(QStringLiteral("CREATE VIRTUAL TABLE MJVisiterTrigramNew USING fts5(a, tokenize='trigram')")));
        ASSERT_TRUE(searchindexbuild::begin(db, there, error)) << error.toStdString();
        EXPECT_TRUE(there);
        EXPECT_FALSE(searchindexbuild::pending(db));
        // The query and the connection are released before removeDatabase, which Qt expects once
        // no query uses the connection.
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("batches"));
    open();
    ASSERT_TRUE(hasSearchIndex());
    // 7 saved, plus 1 added, minus 2 removed, gives 6 rows.
    EXPECT_EQ(indexRows(), 6);
    // Of the original names only 2, 3 and 4 remain: 0 and 5 were renamed, 1 and 6 removed.
    EXPECT_EQ(found(u8("批量访客")), u8("2 3 4"));
    EXPECT_EQ(found(u8("批量新来")), u8("N"));
    EXPECT_EQ(found(u8("改名甲")), u8("0"));
    EXPECT_EQ(found(u8("改名乙")), u8("5"));
    // The index's own triggers from now on.
    ASSERT_FALSE(saveNamed(u8("批量之后"), u8("A")).isEmpty());
    EXPECT_EQ(found(u8("批量之后")), u8("A"));
}

// Many generated visits, many texts cut from them (letter case changed,
// shortened, lengthened by a character): the index finds what the scan finds.
TEST_F(SearchIndexStore, FindsExactlyWhatTheScanFinds)
{
    // A fixed seed makes the generated visits and search texts the same on every run.
    QRandomGenerator rng(20261213);
    // Upper- and lower-case letters, CJK characters, and characters special in SQL patterns and
    // string literals test both search paths on the same input.
    const QString alphabet = u8("张王李赵欧阳abcABC012_%\\'\" 北京科技");
    auto randomText = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i)
            s += alphabet[int(rng.bounded(alphabet.size()))];
        return s;
    };
    QStringList values;
    {
        // One transaction holds all 400 saves; the triggers index each row as it is written.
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
            // Minutes and seconds come from i, e.g. i=125 gives 09:02:05, so every entry time is
            // distinct.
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
        // Values shorter than two characters are skipped. The cut starts before the last character
        // and runs 1 or more characters, so it can be shorter than a window.
        const QString value = values[int(rng.bounded(values.size()))];
        if (value.size() < 2)
            continue;
        const int from = int(rng.bounded(value.size() - 1));
        QString text = value.mid(from, 1 + int(rng.bounded(value.size() - from)));
        // A third of the texts are upper-cased and a third get one random character appended,
        // which may make them match nothing.
        switch (rng.bounded(3)) {
        case 0: text = text.toUpper(); break;
        case 1: text += alphabet[int(rng.bounded(alphabet.size()))]; break;
        default: break;
        }
        if (!found(text).isEmpty())
            ++nonEmpty;
    }
    // found already checks index against scan for each text; this only guards that the texts do
    // not mostly come back empty.
    EXPECT_GT(nonEmpty, 100) << "most texts cut from the values find their visit";
}

} // namespace
