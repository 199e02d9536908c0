/*
 * Checks the visit table through the store's free functions on whichever engine the fixture opens.
 * A save with an empty or unknown key inserts under a new braced key, and a later save of the same
 * record updates that row. Empty texts are stored as empty strings, and listings order by entry
 * time, take bound or literal conditions, and report and skip what they cannot read. Gate columns
 * round-trip and are added when a version-3 store is reopened. Each case starts from StoreTest's
 * fresh store, looks at the stored values straight through scalar or exec, and checks the recorded
 * messages.
 */
#include "StoreFixture.h"

using namespace vondrel;

namespace {

// A visit with every usual text filled and two companions; the address holds CR LF and the remark
// LF, so a round trip must keep both kinds of line break. Leave time, visit state and gates stay
// empty.
visitInfo sampleVisit(const QString &name, const QString &entryTime)
{
    visitInfo v;
    v.name = name;
    v.sex = QStringLiteral("男");
    v.birthDate = QStringLiteral("1980-01-02");
    v.visitee = QStringLiteral("李主任");
    v.docType = QStringLiteral("身份证");
    v.docNumber = QStringLiteral("110101198001020011");
    v.phone = QStringLiteral("13800000000");
    v.address = QStringLiteral("北京市\r\n东城区");
    v.remark = QStringLiteral("第一行\n第二行");
    v.entryTime = entryTime;
    v.guardOnDuty = QStringLiteral("admin");
    v.reason = QStringLiteral("访友");
    v.workUnit = QStringLiteral("某公司");
    v.companions = 2;
    return v;
}

// Every field is compared, id included, so the key saveVisit writes back must match the listed
// row; the gate fields are left to the gate cases, which check them on their own.
void expectSameVisit(const visitInfo &a, const visitInfo &b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.sex, b.sex);
    EXPECT_EQ(a.birthDate, b.birthDate);
    EXPECT_EQ(a.visitee, b.visitee);
    EXPECT_EQ(a.docType, b.docType);
    EXPECT_EQ(a.docNumber, b.docNumber);
    EXPECT_EQ(a.phone, b.phone);
    EXPECT_EQ(a.address, b.address);
    EXPECT_EQ(a.remark, b.remark);
    EXPECT_EQ(a.entryTime, b.entryTime);
    EXPECT_EQ(a.leaveTime, b.leaveTime);
    EXPECT_EQ(a.visitState, b.visitState);
    EXPECT_EQ(a.guardOnDuty, b.guardOnDuty);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.workUnit, b.workUnit);
    EXPECT_EQ(a.companions, b.companions);
}

} // namespace

TEST_F(StoreTest, SaveWithEmptyKeyInsertsThenUpdatesTheSameRow)
{
    visitInfo v = sampleVisit(QStringLiteral("王五"), QStringLiteral("2011-03-05 08:07:09"));
    const QString key = saveVisit(v);
    // 38 characters with the braces checked below: a key made of 36 characters inside braces.
    ASSERT_EQ(key.size(), 38);
    EXPECT_TRUE(key.startsWith(QLatin1Char('{')) && key.endsWith(QLatin1Char('}')));
    // saveVisit writes the new key back into the record, which is what sends the second save below
    // down the update path.
    EXPECT_EQ(v.id, key);

    v.leaveTime = QStringLiteral("2011-03-05 09:00:00");
    v.companions = 0;
    // The same key comes back and the table still holds one row, so a save with a known key
    // updates rather than inserts.
    EXPECT_EQ(saveVisit(v), key);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from MJVisiter")).toInt(), 1);

    auto list = listVisits(QStringLiteral(" where ID=?"), {key});
    ASSERT_EQ(list.size(), 1u);
    expectSameVisit(*list[0], v);
    // Companions changed from 2 to 0 on the update are stored as 0, not left at the first save's
    // value.
    EXPECT_EQ(scalar(QStringLiteral("select 随行人数 from MJVisiter")).toInt(), 0);
    EXPECT_EQ(typeOf(QStringLiteral("访问状态")), QStringLiteral("text"));
    EXPECT_TRUE(reporter.messages.isEmpty());
}

TEST_F(StoreTest, UnknownKeyInsertsUnderANewKey)
{
    visitInfo v = sampleVisit(QStringLiteral("赵六"), QStringLiteral("2011-03-05 08:07:09"));
    const QString unknown = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
    v.id = unknown;
    // A key no row holds is not taken over: the visit goes in under a new key, and nothing is
    // stored under the given one.
    const QString key = saveVisit(v);
    ASSERT_FALSE(key.isEmpty());
    EXPECT_NE(key, unknown);
    EXPECT_EQ(v.id, key);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from MJVisiter where ID=?"), {unknown}).toInt(), 0);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from MJVisiter where ID=?"), {key}).toInt(), 1);
}

TEST_F(StoreTest, EmptyTextsAreStoredAsEmptyStringsNotNulls)
{
    visitInfo v; // every text empty, companions 0
    v.name = QStringLiteral("只有姓名");
    ASSERT_FALSE(saveVisit(v).isEmpty());
    // The leave time was never set; it is stored as text and reads back as an empty string, and
    // the count on an empty visit state below only matches because '' was stored, since a NULL
    // never equals ''.
    EXPECT_EQ(typeOf(QStringLiteral("注销时间")), QStringLiteral("text"));
    EXPECT_EQ(scalar(QStringLiteral("select 注销时间 from MJVisiter")).toString(), QString());
    EXPECT_EQ(typeOf(QStringLiteral("随行人数")), QStringLiteral("integer"));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from MJVisiter where 访问状态=''")).toInt(), 1);
}

TEST_F(StoreTest, ListingIsOrderedByEntryTimeAndFiltersByBoundCondition)
{
    // The times are saved out of order, two of them on the 5th, so the ascending check below
    // proves the listing's order and not the order of inserts.
    const QStringList times = {"2011-03-06 10:00:00", "2011-03-05 23:59:59", "2011-03-07 00:00:00",
                               "2011-03-05 00:00:01", "2011-03-06 09:00:00"};
    for (int i = 0; i < times.size(); ++i) {
        visitInfo v = sampleVisit(QStringLiteral("访客%1").arg(i), times[i]);
        v.reason = i % 2 ? QStringLiteral("探亲") : QStringLiteral("访友");
        ASSERT_FALSE(saveVisit(v).isEmpty());
    }
    auto all = listVisits(QString());
    ASSERT_EQ(all.size(), 5u);
    // Strictly increasing; comparing the times as strings works because all five have the same
    // fixed width.
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1]->entryTime, all[i]->entryTime);
    // Texts repeated or changing from row to row come back as saved.
    for (const auto &v : all) {
        // Names are 访客 followed by the index, so mid(2) leaves the index, e.g. "访客3" gives 3,
        // which picks the reason and time that visit was saved with.
        const int i = v->name.mid(2).toInt();
        EXPECT_EQ(v->reason, i % 2 ? QStringLiteral("探亲") : QStringLiteral("访友")) << i;
        EXPECT_EQ(v->entryTime, times[i]);
        EXPECT_EQ(v->sex, QStringLiteral("男"));
    }

    // The visit list's date range: the first day through the second.
    auto range = listVisits(QStringLiteral(" where (登记时间 between ? and ?)"),
                            {QStringLiteral("2011-03-05"), QStringLiteral("2011-03-07")});
    // The bounds compare as texts: "2011-03-07 00:00:00" is longer than "2011-03-07" with it as a
    // prefix, so it sorts above the upper bound and falls out, leaving four visits from 00:00:01
    // on the 5th to 10:00 on the 6th.
    ASSERT_EQ(range.size(), 4u);
    EXPECT_EQ(range.front()->entryTime, QStringLiteral("2011-03-05 00:00:01"));
    EXPECT_EQ(range.back()->entryTime, QStringLiteral("2011-03-06 10:00:00"));

    auto reason = listVisits(QStringLiteral("where 来访事由=?"), {QStringLiteral("探亲")});
    // Odd indices 1 and 3 got 探亲, so two rows; the even indices 0, 2 and 4 give the three 访友 rows
    // below.
    EXPECT_EQ(reason.size(), 2u);
    // A condition written as text still works.
    EXPECT_EQ(listVisits(QStringLiteral(" where 来访事由='访友'")).size(), 3u);
    EXPECT_TRUE(reporter.messages.isEmpty());
}

TEST_F(StoreTest, QuotesAndOddTextsInEveryFieldRoundTrip)
{
    // Mixes both quote kinds, a statement end, a comment marker, LIKE wildcards and a backslash;
    // each field gets a number suffix, so a value written to the wrong column shows as a mismatch.
    const QString odd = QStringLiteral("O'Brien \"x\" '); drop table MJVisiter; -- %_ \\ ' 引号'");
    visitInfo v = sampleVisit(odd, QStringLiteral("2011-03-05 08:07:09"));
    QString *fields[] = {&v.name, &v.sex, &v.birthDate, &v.visitee, &v.docType, &v.docNumber, &v.phone,
                         &v.address, &v.remark, &v.leaveTime, &v.visitState, &v.guardOnDuty, &v.reason,
                         &v.workUnit};
    int n = 0;
    for (QString *f : fields)
        *f = odd + QString::number(n++);
    ASSERT_FALSE(saveVisit(v).isEmpty());
    auto first = listVisits(QStringLiteral("where ID=?"), {v.id});
    ASSERT_EQ(first.size(), 1u);
    expectSameVisit(*first[0], v);

    // The update path too.
    for (QString *f : fields)
        *f += QStringLiteral("'");
    // The extra quote changes every field, so the update must write each of them again, and it
    // keeps the key.
    ASSERT_EQ(saveVisit(v), v.id);
    auto second = listVisits(QStringLiteral("where ID=?"), {v.id});
    ASSERT_EQ(second.size(), 1u);
    expectSameVisit(*second[0], v);
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(StoreTest, UnreadableRowIsReportedAndSkipped)
{
    visitInfo a = sampleVisit(QStringLiteral("甲"), QStringLiteral("2011-03-05 08:00:00"));
    visitInfo b = sampleVisit(QStringLiteral("乙"), QStringLiteral("2011-03-05 09:00:00"));
    visitInfo c = sampleVisit(QStringLiteral("丙"), QStringLiteral("2011-03-05 10:00:00"));
    ASSERT_FALSE(saveVisit(a).isEmpty());
    ASSERT_FALSE(saveVisit(b).isEmpty());
    ASSERT_FALSE(saveVisit(c).isEmpty());
    // These changes go through execSQL instead of saveVisit, so the rows hold NULLs that a save
    // never writes.
    ASSERT_TRUE(execSQL(QStringLiteral("update MJVisiter set 随行人数=NULL where ID=?"), {b.id}));
    ASSERT_TRUE(execSQL(QStringLiteral("update MJVisiter set 姓名=NULL where ID=?"), {c.id}));

    auto list = listVisits(QString());
    // A null companion count makes b unreadable, so it is reported by its key and skipped. A null
    // name only reads as empty, so c stays and follows a in entry-time order.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->name, QStringLiteral("甲"));
    EXPECT_EQ(list[1]->name, QString()) << "a null text reads as empty";
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].text.contains(b.id));
}

TEST_F(StoreTest, ListingWithABrokenConditionReportsAndIsEmpty)
{
    visitInfo v = sampleVisit(QStringLiteral("甲"), QStringLiteral("2011-03-05 08:00:00"));
    ASSERT_FALSE(saveVisit(v).isEmpty());
    // An unknown column gives an empty list and one message naming it.
    EXPECT_TRUE(listVisits(QStringLiteral("where nosuchcolumn=1")).empty());
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].text.contains(QStringLiteral("nosuchcolumn")));
    // A second statement hidden in the condition is refused, not run.
    EXPECT_TRUE(listVisits(QStringLiteral("where 1=1; delete from MJVisiter")).empty());
    EXPECT_EQ(reporter.messages.size(), 2);
    // Wrong number of values for the placeholders.
    EXPECT_TRUE(listVisits(QStringLiteral("where ID=?")).empty());
    EXPECT_EQ(reporter.messages.size(), 3);
    // After three failed listings the store still lists its one visit.
    EXPECT_EQ(listVisits(QString()).size(), 1u);
}

TEST_F(StoreTest, ReadVisitRowReadsTheCurrentRow)
{
    visitInfo v = sampleVisit(QStringLiteral("甲"), QStringLiteral("2011-03-05 08:00:00"));
    ASSERT_FALSE(saveVisit(v).isEmpty());
    QSqlQuery q(dm->ADOConnection_update());
    ASSERT_TRUE(q.exec(QStringLiteral("select * from MJVisiter")));
    // Before next() the query has no current row, and readVisitRow gives nothing instead of
    // reading a stale or empty row.
    EXPECT_FALSE(readVisitRow(q)) << "no current row yet";
    ASSERT_TRUE(q.next());
    auto r = readVisitRow(q);
    ASSERT_TRUE(r);
    expectSameVisit(*r, v);
}

// The rows the list reads hold the same visits as listVisits, every field,
// odd texts and leading byte-order marks included; an unreadable companion
// count is reported and skipped the same way.
TEST_F(StoreTest, VisitRowsHoldWhatListVisitsReads)
{
    if (onServer())
        GTEST_SKIP() << "the server's companion count is an integer column: no text can be stored in it";
    visitInfo a = sampleVisit(QStringLiteral("O'Brien \"x\" %_\\"), QStringLiteral("2011-03-05 08:00:00"));
    a.remark = QString(QChar(0xFEFF)) + QStringLiteral("带标记的备注");
    a.leaveTime = QStringLiteral("2011-03-05 09:00:00");
    a.entryGate = QStringLiteral("东门");
    a.leaveGate = QStringLiteral("停车场 'B'");
    visitInfo b = sampleVisit(QStringLiteral("乙"), QStringLiteral("2011-03-05 09:00:00"));
    visitInfo c = sampleVisit(QString(), QStringLiteral("2011-03-05 10:00:00"));
    // A negative count is kept as saved and read back as -7 below.
    c.companions = -7;
    for (visitInfo *v : {&a, &b, &c})
        ASSERT_FALSE(saveVisit(*v).isEmpty());
    // SQLite keeps the text 'x' in the count column, so b's count cannot be read as a number.
    ASSERT_TRUE(execSQL(QStringLiteral("update MJVisiter set 随行人数='x' where ID=?"), {b.id}));
    // Clears the messages so that only the listing's own report is counted.
    reporter.clear();

    // Every "2011-..." time sorts above the text "2011", so all three visits match before b is
    // dropped.
    const VisitRows rows = listVisitRows(QStringLiteral(" where 登记时间>=?"), {QStringLiteral("2011")});
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].text.contains(b.id));
    ASSERT_EQ(rows.size(), 2u);
    expectSameVisit(*rows[0].toVisitInfo(), a);
    expectSameVisit(*rows[1].toVisitInfo(), c);
    EXPECT_EQ(rows[0].text(VisitRow::Remark), a.remark);
    EXPECT_EQ(rows[0].toVisitInfo()->entryGate, a.entryGate);
    EXPECT_EQ(rows[0].text(VisitRow::LeaveGate), a.leaveGate);
    EXPECT_EQ(rows[1].text(VisitRow::EntryGate), QString());
    EXPECT_EQ(rows[1].companions(), -7);
    // c was saved with a null name, stored as an empty text, so its UTF-8 bytes are empty.
    EXPECT_EQ(rows[1].utf8(VisitRow::Name).size(), 0);

    // The paging tail replaces the order.
    const VisitRows last = listVisitRows(QString(), {}, QStringLiteral(" order by 登记时间 desc limit 1"));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].text(VisitRow::Id), c.id);
}

TEST_F(StoreTest, AListingOnTheServerReadsEveryValueAsStored)
{
    if (!onServer())
        GTEST_SKIP() << "the server's listings run on libpq (the file's cases are above)";
    visitInfo a = sampleVisit(QStringLiteral("O'Brien \"x\" %_\\ ?"), QStringLiteral("2011-03-05 08:00:00"));
    a.remark = QString(QChar(0xFEFF)) + QStringLiteral("带标记的备注");
    a.leaveGate = QStringLiteral("停车场 'B'");
    a.companions = -7;
    visitInfo b = sampleVisit(QStringLiteral("乙"), QStringLiteral("2011-03-05 09:00:00"));
    for (visitInfo *v : {&a, &b})
        ASSERT_FALSE(saveVisit(*v).isEmpty());
    // Values another program left NULL: an empty text; a missing count
    // names its row, and the listing goes on.
    ASSERT_TRUE(execSQL(QStringLiteral("update MJVisiter set 住址=NULL, 随行人数=NULL where ID=?"), {b.id}));
    reporter.clear();

    // A "?" inside a quoted text is no placeholder.
    const QString condition = QStringLiteral(" where 登记时间>=? and 姓名<>'?' and 住址 is distinct from '?'");
    // Only the first "?" is bound. b passes the condition, since a null address is distinct from
    // '?', but its null count gets it reported and skipped, leaving a alone.
    const VisitRows rows = listVisitRows(condition, {QStringLiteral("2011")});
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].text.contains(b.id));
    ASSERT_EQ(rows.size(), 1u);
    expectSameVisit(*rows[0].toVisitInfo(), a);
    EXPECT_EQ(rows[0].text(VisitRow::LeaveGate), a.leaveGate);
    const ArrayOfvisitInfo listed = listVisits(condition, {QStringLiteral("2011")});
    ASSERT_EQ(listed.size(), 1u);
    expectSameVisit(*listed[0], a);
    // b cannot be fetched by its key either, because its count is still null.
    EXPECT_EQ(listVisits(QStringLiteral(" where ID=?"), {b.id}).size(), 0u);
    reporter.clear();
    const ArrayOfvisitInfo second = listVisits(QStringLiteral(" where 姓名=?"), {b.name});
    // Fetching b by name gives nothing and one message about it.
    EXPECT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(second.empty());
    // b is the only row with a null address, and its null count keeps it out of the rows.
    EXPECT_EQ(listVisitRows(QStringLiteral(" where 住址 is null")).size(), 0u);

    // Whole numbers and a null text go as the driver sends them.
    EXPECT_EQ(countVisits(QStringLiteral(" where 随行人数=?"), {qint32(-7)}).value_or(-1), 1);
    EXPECT_EQ(countVisits(QStringLiteral(" where 随行人数<?"), {qint64(100)}).value_or(-1), 1);
    // The null string is bound as SQL NULL, so coalesce gives '无' for both rows, and counting does
    // not read b's count, hence 2.
    EXPECT_EQ(countVisits(QStringLiteral(" where coalesce(?, '无')='无'"), {QVariant(QString())}).value_or(-1), 2);
    // A statement the server refuses is said as the driver said it.
    reporter.clear();
    // The server refuses the unknown column; the list is empty and the message keeps the column's
    // name.
    EXPECT_TRUE(listVisitRows(QStringLiteral(" where no_such_column=?"), {1}).empty());
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].text.contains(QLatin1String("no_such_column"))) << reporter.messages[0].text.toStdString();
}

TEST_F(StoreTest, AVisitEnteredAtOneGateIsLeftAtAnother)
{
    visitInfo v = sampleVisit(QStringLiteral("王五"), QStringLiteral("2026-12-13 08:00:00"));
    v.entryGate = QStringLiteral("东门");
    ASSERT_FALSE(saveVisit(v).isEmpty());
    auto inside = listVisits(QStringLiteral("where ID=?"), {v.id});
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0]->entryGate, QStringLiteral("东门"));
    EXPECT_EQ(inside[0]->leaveGate, QString());

    // A copy of the listed visit, so the leave save keeps the key and the entry gate while adding
    // the leave gate.
    visitInfo left = *inside[0];
    left.leaveTime = QStringLiteral("2026-12-13 09:00:00");
    left.leaveGate = QStringLiteral("停车场 'B'");
    ASSERT_EQ(saveVisit(left), v.id);
    // Closes and opens the store again, as a restart does, so the gates below are read back from
    // the stored row.
    reopen();
    auto back = listVisits(QStringLiteral("where ID=?"), {v.id});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->entryGate, QStringLiteral("东门"));
    EXPECT_EQ(back[0]->leaveGate, QStringLiteral("停车场 'B'"));
    EXPECT_TRUE(reporter.messages.isEmpty());
}

TEST_F(StoreTest, VisitsFromBeforeTheGateColumnsGetEmptyGates)
{
    // A store of version 3: no gate columns yet, one visit in it.
    // (The list's sort indexes on the gates go first: a column with an
    // index cannot be dropped.)
    ASSERT_TRUE(exec(QStringLiteral("DROP INDEX IF EXISTS MJVisiter_order_登记门岗")));
    ASSERT_TRUE(exec(QStringLiteral("DROP INDEX IF EXISTS MJVisiter_order_注销门岗")));
    ASSERT_TRUE(exec(QStringLiteral("ALTER TABLE MJVisiter DROP COLUMN 登记门岗")));
    ASSERT_TRUE(exec(QStringLiteral("ALTER TABLE MJVisiter DROP COLUMN 注销门岗")));
    // Marks the store as version 3 so that the reopen treats it as a store made before the gate
    // columns.
    ASSERT_TRUE(execSQL(QStringLiteral("UPDATE SchemaInfo SET version=3")));
    // Inserted without gate columns, as a visit in an older store would be.
    ASSERT_TRUE(execSQL(QStringLiteral("INSERT INTO MJVisiter(ID,姓名,登记时间,随行人数) VALUES(?,?,?,?)"),
                        {QStringLiteral("{OLD}"), QStringLiteral("旧"), QStringLiteral("2020-01-01 08:00:00"), 0}));
    reopen();
    ASSERT_TRUE(dm->isOpen());
    // The reopen raises the version to 4 and adds both gate columns; the old row gets empty
    // strings in them, not NULLs, as the count below checks.
    EXPECT_EQ(dm->fileSchemaVersion(), 4);
    EXPECT_TRUE(dm->hasGateColumns());
    auto old = listVisits(QStringLiteral("where ID=?"), {QStringLiteral("{OLD}")});
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0]->entryGate, QString());
    EXPECT_EQ(old[0]->leaveGate, QString());
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from MJVisiter where 登记门岗='' and 注销门岗=''")).toInt(), 1);
}
