/*
 * Maps MJVisiter rows to visitInfo records and back. saveVisit picks insertVisit or updateVisit by
 * whether the key is already stored. Both bind the fifteen texts of textValues and the companion
 * count, add the gate columns only when the store has them, and announce the key after a
 * successful write. Reading takes three paths. readVisitRow reads a QSqlQuery's current row,
 * listVisits builds one visitInfo per row from a detail::DirectQuery, and readVisitRows packs
 * every row's UTF-8 texts into one shared byte block that VisitRow objects index by field offsets.
 * A row whose companion count is not a 32-bit integer is reported and yields no record.
 */
#include "Storemanage_visit.h"

#include "Reporter.h"
#include "StoreInternal.h"
#include "StoreNotifier.h"
#include "TDataModule1.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace vondrel {

namespace {

// Columns in the order the row reader fills the record; the last one is the
// companion count.
constexpr int kColumns = 17;
// Index i is the slot that readRow and listVisits read as c[i]. This order is not the bind order
// of textValues, where 工作单位 comes last.
const std::array<QString, kColumns> &columnNames()
{
    static const std::array<QString, kColumns> names = {
        QStringLiteral("id"), QStringLiteral("姓名"), QStringLiteral("性别"),
        QStringLiteral("出生年月"), QStringLiteral("被访人"), QStringLiteral("证件类型"),
        QStringLiteral("证件号码"), QStringLiteral("联系电话"), QStringLiteral("住址"),
        QStringLiteral("备注"), QStringLiteral("工作单位"), QStringLiteral("登记时间"),
        QStringLiteral("注销时间"), QStringLiteral("访问状态"), QStringLiteral("当班门卫"),
        QStringLiteral("来访事由"), QStringLiteral("随行人数")};
    return names;
}

using ColumnIndex = std::array<int, kColumns>;

QString companionsError(const QString &id, const QString &value)
{
    return QStringLiteral("访客记录 %1 的随行人数 \"%2\" 不是有效的整数").arg(id, value);
}

// Stops at the first name missing from the record and reports it, so a table lacking any of the 17
// columns yields no record. The gate columns are not in the list; readRow looks for them itself.
bool indexColumns(const QSqlRecord &record, ColumnIndex &index)
{
    const auto &names = columnNames();
    for (int i = 0; i < kColumns; ++i) {
        index[i] = record.indexOf(names[i]);
        if (index[i] < 0) {
            reportError(QStringLiteral("数据表 MJVisiter 没有字段 %1").arg(names[i]));
            return false;
        }
    }
    return true;
}

QString text(const QSqlQuery &q, int column)
{
    return q.value(column).toString(); // a null value gives an empty text
}

// Reads the sixteen texts by the indices in `c`, then the companion count. The gate columns are
// optional and stay empty when the row has none.
std::unique_ptr<visitInfo> readRow(const QSqlQuery &q, const ColumnIndex &c)
{
    auto v = std::make_unique<visitInfo>();
    v->id = text(q, c[0]);
    v->name = text(q, c[1]);
    v->sex = text(q, c[2]);
    v->birthDate = text(q, c[3]);
    v->visitee = text(q, c[4]);
    v->docType = text(q, c[5]);
    v->docNumber = text(q, c[6]);
    v->phone = text(q, c[7]);
    v->address = text(q, c[8]);
    v->remark = text(q, c[9]);
    v->workUnit = text(q, c[10]);
    v->entryTime = text(q, c[11]);
    v->leaveTime = text(q, c[12]);
    v->visitState = text(q, c[13]);
    v->guardOnDuty = text(q, c[14]);
    v->reason = text(q, c[15]);
    const QVariant count = q.value(c[16]);
    bool ok = false;
    // When the count is NULL, `ok` stays false, so a NULL is reported as the text "NULL" and gives
    // null. So does a value that is not an integer or lies outside int32: "3" gives 3, while "abc"
    // or 3000000000 is rejected.
    const qlonglong n = count.isNull() ? 0 : count.toLongLong(&ok);
    if (!ok || n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
        reportError(companionsError(v->id, count.isNull() ? QStringLiteral("NULL") : count.toString()));
        return nullptr;
    }
    v->companions = std::int32_t(n);
    const int entryGate = q.record().indexOf(QStringLiteral("登记门岗"));
    const int leaveGate = q.record().indexOf(QStringLiteral("注销门岗"));
    if (entryGate >= 0)
        v->entryGate = text(q, entryGate);
    if (leaveGate >= 0)
        v->leaveGate = text(q, leaveGate);
    return v;
}

// Values 0 to 14 of the insert and update: the record's texts in order.
QVariantList textValues(const visitInfo &v)
{
    // This order must match the column list of insertVisit and the set clause of updateVisit, both
    // of which name 工作单位 last. The count, the gates and the key are appended after these fifteen.
    return {v.name, v.sex, v.birthDate, v.visitee, v.docType, v.docNumber, v.phone,
            v.address, v.remark, v.entryTime, v.leaveTime, v.visitState, v.guardOnDuty,
            v.reason, v.workUnit};
}

// Texts are never stored as NULL: an empty field is an empty string.
QVariant nonNull(const QVariant &v)
{
    // Replaces only a null QString; empty non-null strings and values of other types pass through
    // unchanged.
    if (v.metaType().id() == QMetaType::QString && v.toString().isNull())
        return QVariant(QStringLiteral(""));
    return v;
}

QVariantList nonNullList(const QVariantList &in)
{
    QVariantList out;
    out.reserve(in.size());
    for (const QVariant &v : in)
        out << nonNull(v);
    return out;
}

} // namespace

// An empty key inserts. A key not found also inserts, under a new key that overwrites v.id, so the
// caller's key is not kept. A failed select returns empty text and writes nothing. The select is
// destroyed before the write starts.
QString saveVisit(visitInfo &v)
{
    if (v.id.isEmpty())
        return insertVisit(v);
    auto q = detail::run(QStringLiteral("select id from MJVisiter where id=?"), {v.id});
    if (!q)
        return {};
    const QString found = q->next() ? q->value(0).toString() : QString();
    q.reset();
    if (found == v.id)
        return updateVisit(v);
    return insertVisit(v);
}

namespace {

// A store whose upgrade to version 4 could not run has no gate columns:
// its visits are saved without them.
bool hasGates()
{
    const TDataModule1 *dm = TDataModule1::instance();
    return dm && dm->hasGateColumns();
}

} // namespace

QString insertVisit(visitInfo &v)
{
    // The new key is written into `v` before binding and stays there even when the insert then
    // fails.
    v.id = newKey();
    QVariantList params = nonNullList(textValues(v));
    params << QVariant(qint32(v.companions));
    QString columns = QStringLiteral("姓名,性别,出生年月,被访人,证件类型,证件号码,联系电话,住址,备注,"
                                     "登记时间,注销时间,访问状态,当班门卫,来访事由,工作单位,随行人数");
    QString marks = QStringLiteral("?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?");
    if (hasGates()) {
        columns += QStringLiteral(",登记门岗,注销门岗");
        marks += QStringLiteral(",?,?");
        params << nonNull(v.entryGate) << nonNull(v.leaveGate);
    }
    // The key is bound last, matching the trailing ",ID" and "?" of the statement; the 16 base
    // marks are the fifteen texts and the count.
    params << v.id;
    const bool ok = detail::run(QStringLiteral("insert into MJVisiter(%1,ID) values(%2,?)").arg(columns, marks), params)
                        .has_value();
    if (!ok)
        return {};
    // Only a successful insert announces the key.
    announceVisitChange(v.id);
    return v.id;
}

QString updateVisit(const visitInfo &v)
{
    QVariantList params = nonNullList(textValues(v));
    params << QVariant(qint32(v.companions));
    QString gates;
    if (hasGates()) {
        gates = QStringLiteral(",登记门岗=?,注销门岗=?");
        params << nonNull(v.entryGate) << nonNull(v.leaveGate);
    }
    // `where id=?` takes the last parameter, after the optional gate values, so the key must be
    // appended after them.
    params << v.id;
    const bool ok = detail::run(QStringLiteral(
        "update MJVisiter set 姓名=?,性别=?,出生年月=?,被访人=?,证件类型=?,证件号码=?,联系电话=?,"
        "住址=?,备注=?,登记时间=?,注销时间=?,访问状态=?,当班门卫=?,来访事由=?,工作单位=?,"
        "随行人数=?%1 where id=?").arg(gates), params).has_value();
    if (!ok)
        return {};
    announceVisitChange(v.id);
    return v.id;
}

// Columns are found by name through the DirectQuery, and a missing required column ends the
// listing with nothing. Gate columns may be absent. A row with a bad count is skipped and the
// listing goes on, but a query failure after reading clears every row read so far.
ArrayOfvisitInfo listVisits(const QString &condition, const QVariantList &params)
{
    ArrayOfvisitInfo result;
    detail::DirectQuery q;
    if (!q.prepare(detail::withCondition(QStringLiteral("select * from MJVisiter"), condition,
                                         QStringLiteral(" order by 登记时间")),
                   params))
        return result;
    const auto &names = columnNames();
    ColumnIndex c;
    for (int i = 0; i < kColumns; ++i) {
        c[i] = q.column(names[i]);
        if (c[i] < 0) {
            reportError(QStringLiteral("数据表 MJVisiter 没有字段 %1").arg(names[i]));
            return result;
        }
    }
    // Optional: a file of an earlier version has no gate columns.
    const int entryGate = q.column(QStringLiteral("登记门岗"));
    const int leaveGate = q.column(QStringLiteral("注销门岗"));
    // Only a positive row count is used to reserve space.
    if (const int rows = q.rowsAtHand(); rows > 0)
        result.reserve(size_t(rows));
    while (q.next()) {
        auto v = std::make_unique<visitInfo>();
        v->entryGate = q.sharedText(entryGate);
        v->leaveGate = q.sharedText(leaveGate);
        v->id = q.text(c[0]);
        v->name = q.text(c[1]);
        v->sex = q.sharedText(c[2]);
        v->birthDate = q.text(c[3]);
        v->visitee = q.sharedText(c[4]);
        v->docType = q.sharedText(c[5]);
        v->docNumber = q.text(c[6]);
        v->phone = q.text(c[7]);
        v->address = q.text(c[8]);
        v->remark = q.text(c[9]);
        v->workUnit = q.sharedText(c[10]);
        v->entryTime = q.text(c[11]);
        v->leaveTime = q.sharedText(c[12]);
        v->visitState = q.sharedText(c[13]);
        v->guardOnDuty = q.sharedText(c[14]);
        v->reason = q.sharedText(c[15]);
        qint64 n = 0;
        if (!q.integer(c[16], n) || n < std::numeric_limits<std::int32_t>::min()
            || n > std::numeric_limits<std::int32_t>::max()) {
            // The row has been reported; the listing goes on with the next.
            reportError(companionsError(v->id, q.rawText(c[16])));
            continue;
        }
        v->companions = std::int32_t(n);
        result.push_back(std::move(v));
    }
    if (q.failed())
        result.clear();
    return result;
}

// m_start holds FieldCount+1 offsets into the shared block, so field f spans m_start[f] up to
// m_start[f+1]. With starts {0,5,8}, field 1 is the 3 bytes at 5..7. A field out of range or a row
// never assigned gives an empty view.
QByteArrayView VisitRow::utf8(Field f) const
{
    if (f < 0 || f >= FieldCount || m_bytes.isEmpty())
        return {};
    return QByteArrayView(m_bytes.constData() + m_start[f], qsizetype(m_start[f + 1] - m_start[f]));
}

QString VisitRow::text(Field f) const
{
    const QByteArrayView b = utf8(f);
    // An empty field gives a null QString, not an empty one.
    return b.isEmpty() ? QString() : detail::textOfUtf8(b.data(), b.size());
}

std::unique_ptr<visitInfo> VisitRow::toVisitInfo() const
{
    auto v = std::make_unique<visitInfo>();
    // The pointer order must follow the Field enumeration, with workUnit after reason and the two
    // gates last, as in the names of readVisitRows.
    QString *fields[FieldCount] = {&v->id, &v->name, &v->sex, &v->birthDate, &v->visitee, &v->docType,
                                   &v->docNumber, &v->phone, &v->address, &v->remark, &v->entryTime,
                                   &v->leaveTime, &v->visitState, &v->guardOnDuty, &v->reason, &v->workUnit,
                                   &v->entryGate, &v->leaveGate};
    for (int f = 0; f < FieldCount; ++f)
        *fields[f] = text(Field(f));
    v->companions = m_companions;
    return v;
}

void VisitRow::assign(const QByteArray &block, const quint32 *starts, std::int32_t companions)
{
    // Every row assigned from the same QByteArray shares its bytes through Qt's implicit sharing.
    m_bytes = block;
    std::copy(starts, starts + FieldCount + 1, m_start.begin());
    m_companions = companions;
}

// Reads rows until `limit` records are kept (a negative limit reads all); rejected rows do not
// count toward the limit. A missing gate column gets an empty field, since its start equals the
// next start. If the query fails partway, nothing is returned.
VisitRows readVisitRows(detail::DirectQuery &q, int limit)
{
    VisitRows result;
    // Column of each field, in VisitRow's order, then the companion count.
    // The gate columns may be missing (a store from before them): empty.
    static const char *const names[VisitRow::FieldCount + 1] = {
        "id", "姓名", "性别", "出生年月", "被访人", "证件类型", "证件号码", "联系电话", "住址", "备注",
        "登记时间", "注销时间", "访问状态", "当班门卫", "来访事由", "工作单位", "登记门岗", "注销门岗", "随行人数"};
    int c[VisitRow::FieldCount + 1];
    for (int i = 0; i <= VisitRow::FieldCount; ++i) {
        c[i] = q.column(QString::fromUtf8(names[i]));
        const bool optional = i == VisitRow::EntryGate || i == VisitRow::LeaveGate;
        if (c[i] < 0 && !optional) {
            q.reportRow(QStringLiteral("数据表 MJVisiter 没有字段 %1").arg(QString::fromUtf8(names[i])));
            return result;
        }
    }
    // Every row's texts one after the other, each row's starts and count
    // beside; the rows share one block made once all are read.
    std::string bytes;
    struct Read {
        std::array<quint32, VisitRow::FieldCount + 1> starts;
        std::int32_t companions;
    };
    std::vector<Read> read;
    if (const int rows = q.rowsAtHand(); rows > 0)
        read.reserve(size_t(limit < 0 ? rows : std::min(rows, limit)));
    // The limit is tested before next(), so no row is fetched past it.
    while ((limit < 0 || int(read.size()) < limit) && q.next()) {
        const size_t rowStart = bytes.size();
        Read r;
        for (int f = 0; f < VisitRow::FieldCount; ++f) {
            r.starts[size_t(f)] = quint32(bytes.size());
            if (c[f] >= 0) {
                int size = 0;
                const char *text = q.utf8(c[f], size);
                bytes.append(text, size_t(size));
            }
        }
        r.starts[VisitRow::FieldCount] = quint32(bytes.size());
        qint64 n = 0;
        if (!q.integer(c[VisitRow::FieldCount], n) || n < std::numeric_limits<std::int32_t>::min()
            || n > std::numeric_limits<std::int32_t>::max()) {
            // The id is field 0: its bytes run from starts[0], which equals rowStart, to
            // starts[1].
            q.reportRow(companionsError(QString::fromUtf8(bytes.data() + rowStart, qsizetype(r.starts[1] - r.starts[0])),
                                        q.rawText(c[VisitRow::FieldCount])));
            // Cuts the rejected row's texts back out, so the block holds only the kept rows and
            // their offsets stay valid.
            bytes.resize(rowStart);
            continue;
        }
        r.companions = std::int32_t(n);
        read.push_back(r);
    }
    if (q.failed())
        return result;
    // The block is made once, after all rows are read, so every VisitRow points into the same
    // bytes.
    const QByteArray block(bytes.data(), qsizetype(bytes.size()));
    result.resize(read.size());
    for (size_t i = 0; i < read.size(); ++i)
        result[i].assign(block, read[i].starts.data(), read[i].companions);
    return result;
}

VisitRows listVisitRows(const QString &condition, const QVariantList &params, const QString &tail)
{
    detail::DirectQuery q;
    if (!q.prepare(detail::withCondition(QStringLiteral("select * from MJVisiter"), condition,
                                         tail.isEmpty() ? QStringLiteral(" order by 登记时间") : tail),
                   params))
        return {};
    return readVisitRows(q);
}

// Counts the rows of the listing. A positive limit caps the count: with limit 1000 it gives at
// most 1000, enough to tell whether there are more than 1000 without counting them all.
std::optional<qint64> countVisits(const QString &condition, const QVariantList &params, qint64 limit)
{
    const QString rows = detail::withCondition(QStringLiteral("select 1 from MJVisiter"), condition,
                                               limit > 0 ? QStringLiteral(" limit %1").arg(limit) : QString());
    detail::DirectQuery q;
    // The server wants a name for the subquery; SQLite takes one too.
    if (!q.prepare(QStringLiteral("select count(*) from (") + rows + QStringLiteral(") as listed"), params) || !q.next())
        return std::nullopt;
    qint64 n = 0;
    // If the value cannot be read as an integer, n stays 0.
    q.integer(0, n);
    return n;
}

// Needs a query positioned on a row. Columns are looked up again on every call, so a missing
// column is reported each time.
std::unique_ptr<visitInfo> readVisitRow(const QSqlQuery &dataset)
{
    if (!dataset.isValid()) {
        reportError(QStringLiteral("没有当前记录。"));
        return nullptr;
    }
    ColumnIndex columns;
    if (!indexColumns(dataset.record(), columns))
        return nullptr;
    return readRow(dataset, columns);
}

} // namespace vondrel
