#include "VisitPager.h"

#include "StoreInternal.h"
#include "Storemanage.h"

#include <QSqlError>

#include <sqlite3.h>

namespace vondrel {

namespace {

struct SortColumn {
    const char *column;
    bool text; // compared without regard to Latin letter case
};

// By list column: 来宾姓名 性别 证件类型 证件号码 联系电话 来访事由 进入时间
// 离开时间 停留时间 被访人 当班门卫 登记门岗 离开门岗. The stay has no column:
// entry order.
const SortColumn kSortColumns[] = {
    {"姓名", true},     {"性别", true},     {"证件类型", true}, {"证件号码", true},
    {"联系电话", true}, {"来访事由", true}, {"登记时间", false}, {"注销时间", false},
    {"登记时间", false}, {"被访人", true},  {"当班门卫", true}, {"登记门岗", true},
    {"注销门岗", true},
};

QString expressionOf(const SortColumn &c)
{
    return QStringLiteral("ifnull(%1,'')").arg(QString::fromUtf8(c.column))
        + (c.text ? QStringLiteral(" COLLATE NOCASE") : QString());
}

// " where x" → "(x)"; empty → "1".
QString conditionTerm(const QString &condition)
{
    QString c = condition.trimmed();
    if (c.startsWith(QLatin1String("where"), Qt::CaseInsensitive))
        c = c.mid(5).trimmed();
    return c.isEmpty() ? QStringLiteral("1") : QLatin1Char('(') + c + QLatin1Char(')');
}

} // namespace

bool ensureSortIndexes(QSqlDatabase &db, QString &error)
{
    if (!db.transaction()) {
        error = errorText(db.lastError());
        return false;
    }
    bool ok = true;
    QStringList made;
    for (const SortColumn &c : kSortColumns) {
        const QString name = QStringLiteral("MJVisiter_order_%1").arg(QString::fromUtf8(c.column));
        if (made.contains(name))
            continue;
        made << name;
        ok = ok && detail::runStatement(db, QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON MJVisiter(%2)")
                                                .arg(name, expressionOf(c)), {}, error);
    }
    // Who is inside, with the entry time: the roll call and the overstay
    // count read the index alone.
    ok = ok && detail::runStatement(db, QStringLiteral("CREATE INDEX IF NOT EXISTS MJVisiter_inside"
                                                       " ON MJVisiter(注销时间, 登记时间)"), {}, error);
    if (ok && !db.commit()) {
        error = errorText(db.lastError());
        ok = false;
    }
    if (!ok)
        db.rollback();
    return ok;
}

QString VisitPager::sortExpression(int column)
{
    if (column < 0 || column >= int(std::size(kSortColumns)))
        column = 6;
    return expressionOf(kSortColumns[column]);
}

VisitPager::~VisitPager()
{
    if (m_db)
        sqlite3_close_v2(m_db);
}

bool VisitPager::open(const QString &dbPath)
{
    const int rc = sqlite3_open_v2(dbPath.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        m_error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    sqlite3_busy_timeout(m_db, 5000);
    return true;
}

void VisitPager::interrupt()
{
    if (m_db)
        sqlite3_interrupt(m_db);
}

std::optional<qint64> VisitPager::count(const QString &condition, const QVariantList &params)
{
    m_error.clear();
    m_interrupted = false;
    detail::DirectQuery q;
    if (!q.prepareOn(m_db, QStringLiteral("select count(*) from MJVisiter where ") + conditionTerm(condition),
                     params, true)
        || !q.next()) {
        m_error = q.error().isEmpty() ? QStringLiteral("count(*) 没有结果") : q.error();
        m_interrupted = q.interrupted();
        return std::nullopt;
    }
    qint64 n = 0;
    q.integer(0, n);
    return n;
}

std::optional<std::vector<VisitPager::Anchor>> VisitPager::anchors(const QString &condition, const QVariantList &params,
                                                                   Order order)
{
    m_error.clear();
    m_interrupted = false;
    const QString e = sortExpression(order.column);
    const QString dir = order.ascending ? QStringLiteral("") : QStringLiteral(" desc");
    detail::DirectQuery q;
    if (!q.prepareOn(m_db,
                     QStringLiteral("select %1, rowid from MJVisiter where %2 order by %1%3, rowid%3")
                         .arg(e, conditionTerm(condition), dir),
                     params, true)) {
        m_error = q.error();
        m_interrupted = q.interrupted();
        return std::nullopt;
    }
    std::vector<Anchor> out;
    qint64 n = 0;
    while (q.next()) {
        if (n++ % pageRows != 0)
            continue;
        Anchor a;
        a.value = q.variant(0);
        q.integer(1, a.rowid);
        out.push_back(std::move(a));
    }
    if (q.failed()) {
        m_error = q.error();
        m_interrupted = q.interrupted();
        return std::nullopt;
    }
    return out;
}

std::optional<VisitRows> VisitPager::page(const QString &condition, const QVariantList &params, Order order,
                                          const Anchor *anchor, int limit)
{
    m_error.clear();
    m_interrupted = false;
    m_rowErrors.clear();
    const QString e = sortExpression(order.column);
    const QString term = conditionTerm(condition);
    const QString dir = order.ascending ? QStringLiteral("") : QStringLiteral(" desc");
    QString sql;
    QVariantList all;
    if (!anchor) {
        sql = QStringLiteral("select * from MJVisiter where %1 order by %2%3, rowid%3 limit %4")
                  .arg(term, e, dir).arg(limit);
        all = params;
    } else {
        // The rows that share the anchor's value from its rowid on, then
        // the rows after that value: each part one seek in the sort index.
        const QString rowidCmp = order.ascending ? QStringLiteral(">=") : QStringLiteral("<=");
        const QString valueCmp = order.ascending ? QStringLiteral(">") : QStringLiteral("<");
        sql = QStringLiteral("select * from (select * from MJVisiter where %1 and %2 = ? and rowid %3 ?"
                             " order by rowid%4 limit %6)"
                             " union all select * from (select * from MJVisiter where %1 and %2 %5 ?"
                             " order by %2%4, rowid%4 limit %6) limit %6")
                  .arg(term, e, rowidCmp, dir, valueCmp).arg(limit);
        all = params;
        all << anchor->value << anchor->rowid;
        all += params;
        all << anchor->value;
    }
    detail::DirectQuery q;
    if (!q.prepareOn(m_db, sql, all, true)) {
        m_error = q.error();
        m_interrupted = q.interrupted();
        return std::nullopt;
    }
    VisitRows rows = readVisitRows(q);
    m_rowErrors = q.rowErrors();
    if (q.failed()) {
        m_error = q.error();
        m_interrupted = q.interrupted();
        return std::nullopt;
    }
    return rows;
}

std::optional<QHash<QString, QStringList>> VisitPager::companionTitles(const QStringList &ids)
{
    m_error.clear();
    m_interrupted = false;
    QHash<QString, QStringList> out;
    // A few hundred keys per statement: far below the binding limit. Only
    // the two text columns: the pictures are not read.
    constexpr qsizetype kBatch = 400;
    for (qsizetype at = 0; at < ids.size(); at += kBatch) {
        const QStringList batch = ids.mid(at, kBatch);
        QStringList marks;
        QVariantList params;
        for (const QString &id : batch) {
            marks << QStringLiteral("?");
            params << id;
        }
        detail::DirectQuery q;
        if (!q.prepareOn(m_db,
                         QStringLiteral("select USERID, title from MJVisiterImg where USERID in (%1)"
                                        " and title not in ('sfz','Main') order by rowid")
                             .arg(marks.join(u',')),
                         params, true)) {
            m_error = q.error();
            m_interrupted = q.interrupted();
            return std::nullopt;
        }
        while (q.next())
            out[q.text(0)] << q.text(1);
        if (q.failed()) {
            m_error = q.error();
            m_interrupted = q.interrupted();
            return std::nullopt;
        }
    }
    return out;
}

} // namespace vondrel
