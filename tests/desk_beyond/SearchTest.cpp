// The visit search over a real store: bound LIKE patterns, escaped wildcards.
#include "BeyondSupport.h"

#include "Reporter.h"
#include "Store.h"
#include "VisitSearch.h"

#include <QTemporaryDir>

#include <memory>

using namespace vondrel;
using namespace vondrel::beyond;

namespace {

// Nine hundred ninety-nine copies of one character followed by a different one, 1000 characters in
// all; visit D stores it as its work unit, so a search that changes only the last character must
// miss.
const QString kLong = QString(999, u'长') + u8("尾");

class SearchTest : public ::testing::Test {
protected:
    // Runs once before the suite's tests: builds the store in a temporary folder and saves six
    // visits whose remarks hold the keys A to F; both static pointers live until TearDownTestSuite
    // deletes the store before its folder.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        dm = new TDataModule1(dir->path());
        ASSERT_TRUE(dm->isOpen()) << dm->openError().toStdString();
        // A failed ASSERT inside this lambda returns only from the lambda, so the remaining visits
        // are still saved while the test is marked failed; an empty leave time keeps the visit
        // open.
        auto add = [](const char *key, const char *name, const char *entry, const char *doc, const char *phone,
                      const QString &unit, const char *visitee, const char *leave = "") {
            visitInfo v = makeVisit(name, entry, leave);
            v.docNumber = u8(doc);
            v.phone = u8(phone);
            v.workUnit = unit;
            v.visitee = u8(visitee);
            v.remark = u8(key); // the key the cases name
            ASSERT_FALSE(saveVisit(v).isEmpty());
        };
        // Entry times sit around the 2026-03-01 to 2026-03-02 range the parametrised cases use: A,
        // B and D fall inside, C and F are earlier and have left, and E is exactly the midnight
        // after the range.
        add("A", "张三", "2026-03-01 09:00:00", "11010819800502001X", "01062345678", u8("北京ABC科技"), "王主任");
        add("B", "O'Brien", "2026-03-02 10:00:00", "G12345678", "13800000000", u8("100% Pure_Water\\Co"), "李四");
        add("C", "李雷", "2026-02-20 08:00:00", "110101199001020011", "13900000000", u8("某公司"), "韩梅梅",
            "2026-02-20 09:00:00");
        add("D", "赵六", "2026-03-02 11:00:00", "110101199001020022", "13700000000", kLong, "周七");
        add("E", "Zed", "2026-03-03 00:00:00", "110101199001020033", "13600000000", u8("次日公司"), "王主任");
        // A character beyond the basic plane: two UTF-16 units, one character.
        add("F", "\U00020BB7野家", "2026-01-05 08:00:00", "F1", "F2", u8("F单位"), "F访", "2026-01-05 09:00:00");
    }
    static void TearDownTestSuite()
    {
        delete dm;
        delete dir;
    }
    // Concatenates the remark, that is the key, of every row the filter's query returns, in the
    // order listVisits gives, so "CB" means C was listed before B.
    static QString keys(const VisitFilter &f)
    {
        const VisitQuery q = visitListQuery(f);
        QString out;
        for (const auto &v : listVisits(q.condition, q.params))
            out += v->remark;
        return out;
    }
    void SetUp() override { ASSERT_NE(dm, nullptr); }
    // Any message reaching the recording reporter during a test fails it, printing all their texts
    // one per line.
    void TearDown() override { EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString(); }

    static QTemporaryDir *dir;
    static TDataModule1 *dm;
    RecordingReporter reporter;
    // Declared after reporter, so it is constructed after and destroyed before the object it
    // points to.
    ScopedReporter scoped{&reporter};
};
QTemporaryDir *SearchTest::dir = nullptr;
TDataModule1 *SearchTest::dm = nullptr;

struct SearchCase {
    const char *label;
    QString text;
    bool allDates;
    const char *found; // keys in entry-time order
};

class Search : public SearchTest, public ::testing::WithParamInterface<SearchCase> {};

// Each case runs twice, once with the query visitListQuery builds for a 2026-03-01 to 2026-03-02
// range (or all dates) and once with scanOnly set; both must list the same keys.
TEST_P(Search, FindsWhatTheTextLiterallySays)
{
    VisitFilter f;
    f.from = QDate(2026, 3, 1);
    f.to = QDate(2026, 3, 2);
    f.allDates = GetParam().allDates;
    f.search = GetParam().text;
    EXPECT_EQ(keys(f), QString::fromUtf8(GetParam().found));
    // Texts of three characters or more are narrowed by the index; the scan
    // finds the same rows.
    const QString trimmed = f.search.trimmed();
    // The index is used exactly when the trimmed text has three or more code points: toUcs4 counts
    // the astral character as one, so "\U00020BB7野" is three UTF-16 units but two characters and
    // gets no MATCH.
    EXPECT_EQ(visitListQuery(f).condition.contains(QStringLiteral("MATCH")), trimmed.toUcs4().size() >= 3);
    f.scanOnly = true;
    EXPECT_FALSE(visitListQuery(f).condition.contains(QStringLiteral("MATCH")));
    EXPECT_EQ(keys(f), QString::fromUtf8(GetParam().found)) << "scan";
}

// Traced against the six visits: "e%W" finds nothing because B's unit reads "e_W" and % is
// literal; "Pur_" misses because B has "Pure"; a blank text filters nothing and gives A, B and D.
INSTANTIATE_TEST_SUITE_P(
    Texts, Search,
    ::testing::Values(
        SearchCase{"Name", u8("张三"), false, "A"},
        SearchCase{"PartOfName", u8("Bri"), false, "B"},
        SearchCase{"LatinCaseIgnored", u8("o'brien"), false, "B"},
        SearchCase{"IdCheckLetterLowerCase", u8("001x"), false, "A"},
        SearchCase{"PhoneLeadingZero", u8("0106"), false, "A"},
        SearchCase{"WorkUnit", u8("abc"), false, "A"},
        SearchCase{"Visitee", u8("王主任"), false, "A"},
        SearchCase{"VisiteeAllDates", u8("王主任"), true, "AE"},
        SearchCase{"OutsideRange", u8("李雷"), false, ""},
        SearchCase{"AllDates", u8("李"), true, "CB"},
        SearchCase{"Quote", u8("'"), false, "B"},
        SearchCase{"DoubleQuote", u8("\""), true, ""},
        SearchCase{"Percent", u8("%"), true, "B"},
        SearchCase{"PercentInside", u8("100% P"), false, "B"},
        SearchCase{"PercentIsNoWildcard", u8("e%W"), true, ""},
        SearchCase{"Underscore", u8("_"), true, "B"},
        SearchCase{"UnderscoreIsNoWildcard", u8("Pure_W"), true, "B"},
        SearchCase{"UnderscoreMatchesNoOtherChar", u8("Pur_"), true, ""},
        SearchCase{"Backslash", u8("\\"), true, "B"},
        SearchCase{"BackslashAndMore", u8("Water\\Co"), true, "B"},
        SearchCase{"SqlInjection", u8("' or 1=1 --"), true, ""},
        SearchCase{"ThousandCharacters", kLong, false, "D"},
        SearchCase{"ThousandCharactersOneDifferent", QString(999, u'长') + u8("头"), true, ""},
        SearchCase{"Miss", u8("nobody"), true, ""},
        SearchCase{"BlankIsNoSearch", u8("   "), false, "ABD"},
        SearchCase{"Trimmed", u8("  张三 "), false, "A"},
        SearchCase{"OneLatinLetter", u8("z"), true, "E"},
        SearchCase{"TwoLettersMixedCase", u8("bR"), true, "B"},
        SearchCase{"ThreeLettersUpperCase", u8("BRI"), true, "B"},
        SearchCase{"TwoDigits", u8("62"), true, "A"},
        SearchCase{"AstralOneCharacter", u8("\U00020BB7"), true, "F"},
        SearchCase{"AstralTwoCharacters", u8("\U00020BB7野"), true, "F"},
        SearchCase{"AstralThreeCharacters", u8("\U00020BB7野家"), true, "F"},
        SearchCase{"ThreeAcrossTwoColumnsIsNoMatch", u8("三北京"), true, ""},
        SearchCase{"QuoteThreeCharacters", u8("O'B"), true, "B"},
        SearchCase{"DoubleQuoteInsideThree", u8("a\"b"), true, ""}),
    [](const ::testing::TestParamInfo<SearchCase> &info) { return std::string(info.param.label); });

// With all dates the visitee search alone gives A and E; the reason narrows it further, the test
// expecting both to pass 访友 and neither to pass 探亲.
TEST_F(SearchTest, ReasonAndSearchTogether)
{
    VisitFilter f;
    f.allDates = true;
    f.search = u8("王主任");
    f.reason = u8("访友");
    EXPECT_EQ(keys(f), u8("AE"));
    f.reason = u8("探亲");
    EXPECT_EQ(keys(f), QString());
}

// The end date counts up to, but not including, the next midnight: 2026-03-02 to 2026-03-02 gives
// B at 10:00 and D at 11:00, and E at 2026-03-03 00:00:00 appears only once the end moves to that
// day.
TEST_F(SearchTest, RangeWithoutSearchIsTheDatedList)
{
    VisitFilter f;
    f.from = QDate(2026, 3, 2);
    f.to = QDate(2026, 3, 2);
    EXPECT_EQ(keys(f), u8("BD")) << "midnight of the next day is not listed";
    f.to = QDate(2026, 3, 3);
    EXPECT_EQ(keys(f), u8("BDE"));
}

// Dates play no part here: the rows listed are those with no leave time, so C and F, which left,
// are absent.
TEST_F(SearchTest, InsideNowIsEveryOpenVisitOfAnyDay)
{
    const VisitQuery q = insideNowQuery();
    QString found;
    for (const auto &v : listVisits(q.condition, q.params))
        found += v->remark;
    EXPECT_EQ(found, u8("ABDE"));
}

// Each %, _ and backslash is preceded by a backslash and the whole is wrapped in %, while a quote
// passes unchanged; an empty text becomes "%%", which matches any value.
TEST(LikePattern, EscapesWildcardsAndTheEscape)
{
    EXPECT_EQ(likeContainsPattern(u8("a%b_c\\d'e")), u8("%a\\%b\\_c\\\\d'e%"));
    EXPECT_EQ(likeContainsPattern(QString()), u8("%%"));
}

} // namespace
