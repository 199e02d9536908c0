// The visit list's rows: stay texts, bad times, sorting by column tags.
#include "DeskDateTime.h"
#include "VisitListModel.h"

#include <gtest/gtest.h>

#include <array>

using namespace vondrel;

namespace {

QString u(const char *utf8) { return QString::fromUtf8(utf8); }

std::unique_ptr<visitInfo> visit(const char *name, const char *entry, const char *leave)
{
    auto v = std::make_unique<visitInfo>();
    v->name = u(name);
    v->entryTime = u(entry);
    v->leaveTime = u(leave);
    return v;
}

QStringList column(const VisitListModel &m, int c)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.cellText(r, c);
    return out;
}

class VisitListModelTest : public ::testing::Test {
protected:
    void fill(std::initializer_list<std::array<const char *, 3>> rows)
    {
        ArrayOfvisitInfo visits;
        for (const auto &r : rows)
            visits.push_back(visit(r[0], r[1], r[2]));
        model.appendVisits(std::move(visits), *parseDeskDateTime(u("2024-03-01 12:00:00")));
    }
    VisitListModel model;
};

TEST_F(VisitListModelTest, BadTimeGivesEmptyStayAndLaterRowsStay)
{
    fill({{"a", "2024-03-01 08:00:00", "2024-03-01 08:59:00"},
          {"b", "not a time", ""},
          {"c", "2024-03-01 08:00:00", "2024-03-01 09:00:00"},
          {"d", "2024-03-01 11:00:00", ""}});
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(column(model, 8), QStringList({u("59分"), u(""), u("01小时00分"), u("01小时00分")}));
    EXPECT_EQ(model.data(model.index(0, 8), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
              Qt::AlignRight);
    EXPECT_EQ(model.headerData(8, Qt::Horizontal).toString(), u("停留时间"));
}

TEST_F(VisitListModelTest, ColumnClicksToggleEachColumnOnItsOwn)
{
    fill({{"b", "2024-03-01 9:00:00", ""}, {"C", "2024-03-01 10:00:00", ""}, {"a", "2024-03-01 08:00:00", ""}});
    model.columnClick(0);
    EXPECT_EQ(model.sortColumn(), 0);
    EXPECT_EQ(model.columnTag(0), 0);
    EXPECT_EQ(column(model, 0), QStringList({"C", "b", "a"})); // first click: descending
    model.columnClick(0);
    EXPECT_EQ(model.columnTag(0), 1);
    EXPECT_EQ(column(model, 0), QStringList({"a", "b", "C"}));
    // Entry times sort by the parsed time ("9:00" before "10:00"), first
    // descending; column 0 keeps its own direction.
    model.columnClick(6);
    EXPECT_EQ(model.columnTag(6), 32);
    EXPECT_EQ(column(model, 0), QStringList({"C", "b", "a"}));
    model.columnClick(6);
    EXPECT_EQ(column(model, 0), QStringList({"a", "b", "C"}));
    EXPECT_EQ(model.columnTag(0), 1);
}

TEST_F(VisitListModelTest, StayColumnSortLeavesOrderAlone)
{
    fill({{"x", "2024-03-01 08:00:00", "2024-03-01 08:30:00"},
          {"y", "2024-03-01 08:00:00", "2024-03-02 08:30:00"},
          {"z", "2024-03-01 08:00:00", "2024-03-01 10:30:00"}});
    model.columnClick(8);
    EXPECT_EQ(column(model, 0), QStringList({"x", "y", "z"}));
    model.columnClick(8);
    EXPECT_EQ(column(model, 0), QStringList({"x", "y", "z"}));
}

TEST_F(VisitListModelTest, ChineseNamesSortInCodePageOrder)
{
    fill({{"张三", "2024-03-01 08:00:00", ""}, {"李四", "2024-03-01 08:00:00", ""}, {"王五", "2024-03-01 08:00:00", ""}});
    model.columnClick(0);
    model.columnClick(0); // ascending
    // GBK order (by pinyin): 李 li, 王 wang, 张 zhang.
    EXPECT_EQ(column(model, 0), QStringList({u("李四"), u("王五"), u("张三")}));
}

TEST_F(VisitListModelTest, ClearFreesRows)
{
    fill({{"a", "2024-03-01 08:00:00", ""}});
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.visitAt(0), nullptr);
}

} // namespace

TEST_F(VisitListModelTest, UnsentVisitsReplaceTheirRowOrGoOnTopMarkedAndLeaveWithTheirMarks)
{
    fill({{"a", "2024-03-01 08:00:00", ""}, {"b", "2024-03-01 09:00:00", ""}});
    model.appendVisits({}, *parseDeskDateTime(u("2024-03-01 12:00:00")));
    std::vector<visitInfo> unsent(2);
    unsent[0] = *visit("新来", "2024-03-01 11:00:00", "");
    unsent[0].id = u("{NEW}");
    // Row "b" left at this desk while the server was away.
    const_cast<visitInfo *>(model.visitAt(1))->id = u("{B}");
    unsent[1] = *visit("b", "2024-03-01 09:00:00", "2024-03-01 10:00:00");
    unsent[1].id = u("{B}");
    const qint64 now = *parseDeskDateTime(u("2024-03-01 12:00:00"));
    model.setUnsentVisits(unsent, now);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(column(model, 0), QStringList({u("新来"), u("a"), u("b")}));
    EXPECT_EQ(column(model, 7), QStringList({u(""), u(""), u("2024-03-01 10:00:00")}));
    EXPECT_EQ(column(model, 8)[2], u("01小时00分"));
    EXPECT_TRUE(model.isUnsentRow(0));
    EXPECT_FALSE(model.isUnsentRow(1));
    EXPECT_TRUE(model.isUnsentRow(2));
    EXPECT_EQ(model.unsentCount(), 2);
    // Shown in words, sorted and exported by the name alone.
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), u("新来（未同步）"));
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), u("a"));
    EXPECT_TRUE(model.data(model.index(2, 3), Qt::ToolTipRole).toString().startsWith(u("未同步")));
    // Sent: the row that came only from the journal goes, the marks go.
    model.setUnsentVisits({}, now);
    EXPECT_EQ(column(model, 0), QStringList({u("a"), u("b")}));
    EXPECT_EQ(model.unsentCount(), 0);
    EXPECT_FALSE(model.isUnsentRow(1));
}

namespace {

// A page of rows as the store reads them: keys {R<first>}..., entered a
// minute apart, still inside.
VisitRows storeRows(int first, int count)
{
    VisitRows rows(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        QList<QByteArray> texts(VisitRow::FieldCount);
        texts[VisitRow::Id] = QStringLiteral("{R%1}").arg(first + i).toUtf8();
        texts[VisitRow::Name] = QStringLiteral("来客%1").arg(first + i).toUtf8();
        texts[VisitRow::EntryTime] = QStringLiteral("2024-03-01 08:00:00").toUtf8();
        QByteArray block;
        std::array<quint32, VisitRow::FieldCount + 1> starts{};
        for (int f = 0; f < VisitRow::FieldCount; ++f) {
            starts[size_t(f)] = quint32(block.size());
            block += texts[f];
        }
        starts[VisitRow::FieldCount] = quint32(block.size());
        rows[size_t(i)].assign(block, starts.data(), 0);
    }
    return rows;
}

} // namespace

TEST_F(VisitListModelTest, AWindowedListPutsTheVisitsRegisteredHereOnTopAndShowsTheOthersInTheirRows)
{
    const qint64 now = *parseDeskDateTime(u("2024-03-01 12:00:00"));
    const int pageRows = VisitPager::pageRows;
    const int listed = pageRows + 40;
    std::vector<int> asked;
    model.pageWanted = [&](int page) { asked.push_back(page); };
    model.beginWindow(listed, 0, 0, now);
    model.setPage(0, storeRows(0, pageRows));

    // A visitor registered here offline, and leaves of two of the store's
    // visits: one on the page held, one on a page not read yet.
    std::vector<visitInfo> unsent(3);
    unsent[0] = *visit("新来", "2024-03-01 11:00:00", "");
    unsent[0].id = u("{NEW}");
    unsent[1] = *visit("来客5", "2024-03-01 08:00:00", "2024-03-01 10:00:00");
    unsent[1].id = u("{R5}");
    unsent[2] = *visit("来客130", "2024-03-01 08:00:00", "2024-03-01 09:00:00");
    unsent[2].id = u("{R130}");
    model.setUnsentVisits(unsent, now, {u("{NEW}")});
    ASSERT_EQ(model.rowCount(), listed + 1);
    EXPECT_EQ(model.cellText(0, 0), u("新来"));
    EXPECT_TRUE(model.isUnsentRow(0));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), u("新来（未同步）"));
    EXPECT_EQ(model.cellText(1, 0), u("来客0"));
    EXPECT_FALSE(model.isUnsentRow(1));
    EXPECT_EQ(model.cellText(6, 0), u("来客5"));
    EXPECT_EQ(model.cellText(6, 7), u("2024-03-01 10:00:00"));
    EXPECT_EQ(model.cellText(6, 8), u("02小时00分"));
    EXPECT_TRUE(model.isUnsentRow(6));
    EXPECT_EQ(model.unsentCount(), 3);

    // The row below the first page asks for the second page, which comes
    // with the newer state of its unsent visit.
    EXPECT_EQ(model.visitAt(1 + pageRows), nullptr);
    ASSERT_EQ(asked, std::vector<int>({1}));
    model.setPage(1, storeRows(pageRows, 40));
    EXPECT_EQ(model.cellText(1 + pageRows, 0), u("来客128"));
    EXPECT_EQ(model.cellText(1 + 130, 7), u("2024-03-01 09:00:00"));
    EXPECT_TRUE(model.isUnsentRow(1 + 130));
    EXPECT_EQ(model.cellText(listed, 0), QStringLiteral("来客%1").arg(listed - 1));
    EXPECT_EQ(model.visitAt(listed + 1), nullptr);

    // The store counted more rows: added after the top.
    model.setWindowCounts(listed + 10, 0, 0);
    EXPECT_EQ(model.rowCount(), listed + 11);

    // Sent: the row from the journal goes, the marks go.
    model.setUnsentVisits({}, now);
    EXPECT_EQ(model.rowCount(), listed + 10);
    EXPECT_EQ(model.cellText(0, 0), u("来客0"));
    EXPECT_EQ(model.unsentCount(), 0);
}
