#include "VisitPager.h"

#include "StoreInternal.h"
#include "Storemanage.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <thread>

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

QString expressionOf(const SortColumn &c, StoreEngine engine)
{
    const QString column = QString::fromUtf8(c.column);
    if (engine == StoreEngine::Postgres) {
        // lower() under "C" folds A to Z only, and "C" compares the bytes:
        // SQLite's NOCASE.
        return c.text ? QStringLiteral("lower(coalesce(%1,'') COLLATE \"C\") COLLATE \"C\"").arg(column)
                      : QStringLiteral("coalesce(%1,'') COLLATE \"C\"").arg(column);
    }
    return QStringLiteral("ifnull(%1,'')").arg(column) + (c.text ? QStringLiteral(" COLLATE NOCASE") : QString());
}

// " where x" → "(x)"; empty → "1=1" (a truth value on both engines).
QString conditionTerm(const QString &condition)
{
    QString c = condition.trimmed();
    if (c.startsWith(QLatin1String("where"), Qt::CaseInsensitive))
        c = c.mid(5).trimmed();
    return c.isEmpty() ? QStringLiteral("1=1") : QLatin1Char('(') + c + QLatin1Char(')');
}

// The server's answer to a cancel request (SQLSTATE query_canceled).
const QLatin1StringView kCanceled("57014");

std::atomic<int> serverConnections{0};

} // namespace

std::vector<std::pair<QString, QString>> sortIndexStatements(StoreEngine engine)
{
    std::vector<std::pair<QString, QString>> out;
    for (const SortColumn &c : kSortColumns) {
        const QString name = QStringLiteral("MJVisiter_order_%1").arg(QString::fromUtf8(c.column));
        if (std::any_of(out.begin(), out.end(), [&](const auto &s) { return s.first == name; }))
            continue;
        // The server's tie key is a column of its own: the index ends with it
        // (SQLite's indexes hold the rowid anyway).
        const QString columns = engine == StoreEngine::Postgres
            ? QStringLiteral("(%1), %2").arg(expressionOf(c, engine), VisitPager::tieKey(engine))
            : expressionOf(c, engine);
        out.emplace_back(name, QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON MJVisiter(%2)").arg(name, columns));
    }
    // Who is inside, with the entry time: the roll call and the overstay
    // count read the index alone.
    out.emplace_back(QStringLiteral("MJVisiter_inside"),
                     QStringLiteral("CREATE INDEX IF NOT EXISTS MJVisiter_inside ON MJVisiter(注销时间, 登记时间)"));
    return out;
}

bool ensureSortIndexes(QSqlDatabase &db, QString &error)
{
    const StoreEngine engine = engineOf(db);
    if (!db.transaction()) {
        error = errorText(db.lastError());
        return false;
    }
    // Desks that start together make them once.
    // (Quietly: the server notes each index that is there already.)
    bool ok = engine != StoreEngine::Postgres
        || (detail::runStatement(db, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(detail::kSchemaLock), {},
                                 error)
            && detail::runStatement(db, QStringLiteral("SET LOCAL client_min_messages = warning"), {}, error));
    for (const auto &[name, sql] : sortIndexStatements(engine))
        ok = ok && detail::runStatement(db, sql, {}, error);
    return detail::endTransaction(db, ok, error);
}

bool hasSortIndexes(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='index'")))
        return false;
    QStringList present;
    while (q.next())
        present << q.value(0).toString();
    for (const auto &[name, sql] : sortIndexStatements(StoreEngine::Sqlite))
        if (!present.contains(name))
            return false;
    return true;
}

QString VisitPager::sortExpression(int column, StoreEngine engine)
{
    if (column < 0 || column >= int(std::size(kSortColumns)))
        column = 6;
    return expressionOf(kSortColumns[column], engine);
}

QString VisitPager::tieKey(StoreEngine engine)
{
    return engine == StoreEngine::Postgres ? QStringLiteral("ID COLLATE \"C\"") : QStringLiteral("rowid");
}

VisitPager::Source VisitPager::currentStore()
{
    Source s;
    if (TDataModule1 *dm = TDataModule1::instance()) {
        s.engine = dm->engine();
        s.dbPath = dm->dbPath();
        s.server = dm->serverSettings();
    }
    return s;
}

VisitPager::~VisitPager() { close(); }

struct VisitPager::Running {
    explicit Running(VisitPager &p) : pager(p) { pager.m_running.store(true); }
    ~Running() { pager.m_running.store(false); }
    VisitPager &pager;
};

void VisitPager::close()
{
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    if (!m_serverName.isEmpty()) {
        {
            std::lock_guard lock(m_cancelLock);
            m_cancel.reset();
        }
        {
            QSqlDatabase db = QSqlDatabase::database(m_serverName, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(m_serverName);
        m_serverName.clear();
    }
    m_serverOpen = false;
}

bool VisitPager::open(const Source &source)
{
    close();
    m_engine = source.engine;
    m_lost = false;
    m_error.clear();
    if (source.engine == StoreEngine::Postgres) {
        m_serverName = QStringLiteral("visit-pager-%1").arg(serverConnections.fetch_add(1));
        TDataModule1::ServerProblem problem;
        if (!detail::openServerConnection(m_serverName, source.server, problem, m_error)) {
            close();
            // The server cannot be reached: the outage the desk says once.
            m_lost = problem == TDataModule1::ServerProblem::Unreachable;
            return false;
        }
        QSqlDatabase db = QSqlDatabase::database(m_serverName, false);
        // The pages of a list join two parts in order: no parallel plan may
        // interleave them. Read only: nothing of this connection writes.
        QString error;
        if (!detail::runStatement(db, QStringLiteral("SET max_parallel_workers_per_gather = 0"), {}, error)
            || !detail::runStatement(db, QStringLiteral("SET default_transaction_read_only = on"), {}, error)
            || !detail::runStatement(db, QStringLiteral("SET application_name = '%1'")
                                             .arg(QLatin1String(serverApplicationName)), {}, error)) {
            m_error = error;
            close();
            return false;
        }
        if (PGconn *conn = detail::serverHandle(db)) {
            std::lock_guard lock(m_cancelLock);
            m_cancel = std::shared_ptr<pg_cancel>(PQgetCancel(conn), [](PGcancel *c) { if (c) PQfreeCancel(c); });
        }
        m_serverOpen = true;
        return true;
    }
    const QString dbPath = source.dbPath;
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
    if (m_db) {
        sqlite3_interrupt(m_db);
        return;
    }
    if (!m_running.load())
        return;
    std::shared_ptr<pg_cancel> cancel;
    {
        std::lock_guard lock(m_cancelLock);
        cancel = m_cancel;
    }
    if (!cancel)
        return;
    // The request is a connection of its own to the server: sent from a
    // short thread, so the caller (the UI thread) never waits on the network.
    std::thread([cancel] {
        pthread_setname_np(pthread_self(), "visit-cancel");
        char why[256];
        PQcancel(cancel.get(), why, int(sizeof why));
    }).detach();
}

bool VisitPager::prepare(detail::DirectQuery &q, const QString &sql, const QVariantList &params)
{
    if (m_serverOpen) {
        QSqlDatabase db = QSqlDatabase::database(m_serverName, false);
        return q.prepareOnServer(db, sql, params);
    }
    return q.prepareOn(m_db, sql, params, true);
}

void VisitPager::keepError(const detail::DirectQuery &q)
{
    m_error = q.error();
    m_interrupted = q.interrupted();
    if (!m_serverOpen)
        return;
    // A connection the server closed (or the network broke) is given up:
    // the next open() connects anew.
    bool broken;
    {
        const QSqlDatabase db = QSqlDatabase::database(m_serverName, false);
        PGconn *conn = detail::serverHandle(db);
        broken = !db.isOpen() || !conn || PQstatus(conn) == CONNECTION_BAD;
    }
    // Closed by the next open() (the failed query still holds it now).
    if (broken)
        m_lost = true;
}

std::optional<qint64> VisitPager::count(const QString &condition, const QVariantList &params)
{
    m_error.clear();
    m_interrupted = false;
    if (!isOpen()) {
        m_error = QStringLiteral("数据库没有打开。");
        return std::nullopt;
    }
    Running running(*this);
    detail::DirectQuery q;
    if (!prepare(q, QStringLiteral("select count(*) from MJVisiter where ") + conditionTerm(condition), params)
        || !q.next()) {
        keepError(q);
        if (m_error.isEmpty())
            m_error = QStringLiteral("count(*) 没有结果");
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
    if (!isOpen()) {
        m_error = QStringLiteral("数据库没有打开。");
        return std::nullopt;
    }
    Running running(*this);
    const QString e = sortExpression(order.column, m_engine);
    const QString dir = order.ascending ? QStringLiteral("") : QStringLiteral(" desc");
    detail::DirectQuery q;
    // Every row of the list passes by: not held whole on a server.
    q.setStreamed(true);
    const QString tie = tieKey(m_engine);
    if (!prepare(q, QStringLiteral("select %1, %4 from MJVisiter where %2 order by %1%3, %4%3")
                        .arg(e, conditionTerm(condition), dir, tie),
                 params)) {
        keepError(q);
        return std::nullopt;
    }
    std::vector<Anchor> out;
    qint64 n = 0;
    while (q.next()) {
        if (n++ % pageRows != 0)
            continue;
        Anchor a;
        a.value = q.variant(0);
        a.key = q.variant(1);
        out.push_back(std::move(a));
    }
    if (q.failed()) {
        keepError(q);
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
    if (!isOpen()) {
        m_error = QStringLiteral("数据库没有打开。");
        return std::nullopt;
    }
    Running running(*this);
    const QString e = sortExpression(order.column, m_engine);
    const QString tie = tieKey(m_engine);
    const QString term = conditionTerm(condition);
    const QString dir = order.ascending ? QStringLiteral("") : QStringLiteral(" desc");
    QString sql;
    QVariantList all;
    if (!anchor) {
        sql = QStringLiteral("select * from MJVisiter where %1 order by %2%3, %4%3 limit %5")
                  .arg(term, e, dir, tie).arg(limit);
        all = params;
    } else {
        // The rows that share the anchor's value from its tie key on, then
        // the rows after that value: each part one seek in the sort index.
        const QString keyCmp = order.ascending ? QStringLiteral(">=") : QStringLiteral("<=");
        const QString valueCmp = order.ascending ? QStringLiteral(">") : QStringLiteral("<");
        // (The server wants a name for each part.)
        sql = QStringLiteral("select * from (select * from MJVisiter where %1 and %2 = ? and %7 %3 ?"
                             " order by %7%4 limit %6) as same_value"
                             " union all select * from (select * from MJVisiter where %1 and %2 %5 ?"
                             " order by %2%4, %7%4 limit %6) as after_value limit %6")
                  .arg(term, e, keyCmp, dir, valueCmp).arg(limit).arg(tie);
        all = params;
        all << anchor->value << anchor->key;
        all += params;
        all << anchor->value;
    }
    detail::DirectQuery q;
    if (!prepare(q, sql, all)) {
        keepError(q);
        return std::nullopt;
    }
    VisitRows rows = readVisitRows(q);
    m_rowErrors = q.rowErrors();
    if (q.failed()) {
        keepError(q);
        return std::nullopt;
    }
    return rows;
}

std::optional<QHash<QString, QStringList>> VisitPager::companionTitles(const QStringList &ids)
{
    m_error.clear();
    m_interrupted = false;
    if (!isOpen()) {
        m_error = QStringLiteral("数据库没有打开。");
        return std::nullopt;
    }
    Running running(*this);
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
        if (!prepare(q, QStringLiteral("select USERID, title from MJVisiterImg where USERID in (%1)"
                                       " and title not in ('sfz','Main') order by rowid")
                            .arg(marks.join(u',')),
                     params)) {
            keepError(q);
            return std::nullopt;
        }
        while (q.next())
            out[q.text(0)] << q.text(1);
        if (q.failed()) {
            keepError(q);
            return std::nullopt;
        }
    }
    return out;
}

} // namespace vondrel
