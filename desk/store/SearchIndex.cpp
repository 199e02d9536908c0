/*
 * Keeps a trigram FTS5 index over the visits' searched columns inside a SQLite file, and the
 * pg_trgm GIN indexes on a server. On SQLite, the index is made in one of two ways:
 * ensureSearchIndex builds it in a single transaction, or begin, fill and finish build it in
 * batches under staging names and rename it at the end. Every FTS row has its rowid taken from a
 * key table that maps it to a visit ID. Triggers on MJVisiter keep both tables current.
 * searchIndexQuery turns a search text into an FTS5 query, and searchIndexCondition wraps that
 * query in an ID filter only when the index exists.
 */
#include "SearchIndex.h"

#include "StoreInternal.h"
#include "Storemanage.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace vondrel {

namespace {

// The searched columns, as the scan's LIKE condition names them.
#define SEARCHED "姓名, 证件号码, 联系电话, 工作单位, 被访人"
#define NEW_VALUES "new.姓名, new.证件号码, new.联系电话, new.工作单位, new.被访人"

// The statement order matters. The key table is filled before the FTS table, which joins it to
// take each key's n as its rowid. Inside the insert trigger, last_insert_rowid() is the key row
// just added, so the FTS row and the key share one number. The delete and update triggers reach
// the FTS rows through the key by old.ID, so they change the FTS table before the key row is
// removed or renamed. finish relies on the three triggers staying the last statements.
const char *const kIndexTables[] = {
    "CREATE TABLE MJVisiterTrigramKey (n INTEGER PRIMARY KEY, ID TEXT)",
    "CREATE INDEX MJVisiterTrigramKey_ID ON MJVisiterTrigramKey(ID)",
    // detail=none: the index holds which rows have a trigram, not where;
    // the LIKE condition checks the rows it narrows to.
    "CREATE VIRTUAL TABLE MJVisiterTrigram USING fts5(" SEARCHED ", tokenize='trigram', detail='none')",
    "INSERT INTO MJVisiterTrigramKey(ID) SELECT ID FROM MJVisiter",
    "INSERT INTO MJVisiterTrigram(rowid, " SEARCHED ")"
    " SELECT k.n, v.姓名, v.证件号码, v.联系电话, v.工作单位, v.被访人"
    " FROM MJVisiterTrigramKey k JOIN MJVisiter v ON v.ID = k.ID",
    "CREATE TRIGGER MJVisiterTrigram_insert AFTER INSERT ON MJVisiter BEGIN"
    " INSERT INTO MJVisiterTrigramKey(ID) VALUES(new.ID);"
    " INSERT INTO MJVisiterTrigram(rowid, " SEARCHED ") VALUES(last_insert_rowid(), " NEW_VALUES ");"
    " END",
    "CREATE TRIGGER MJVisiterTrigram_delete AFTER DELETE ON MJVisiter BEGIN"
    " DELETE FROM MJVisiterTrigram WHERE rowid IN (SELECT n FROM MJVisiterTrigramKey WHERE ID = old.ID);"
    " DELETE FROM MJVisiterTrigramKey WHERE ID = old.ID;"
    " END",
    "CREATE TRIGGER MJVisiterTrigram_update AFTER UPDATE OF ID, " SEARCHED " ON MJVisiter BEGIN"
    " UPDATE MJVisiterTrigram SET 姓名 = new.姓名, 证件号码 = new.证件号码, 联系电话 = new.联系电话,"
    " 工作单位 = new.工作单位, 被访人 = new.被访人"
    " WHERE rowid IN (SELECT n FROM MJVisiterTrigramKey WHERE ID = old.ID);"
    " UPDATE MJVisiterTrigramKey SET ID = new.ID WHERE ID = old.ID;"
    " END",
};

// The name is put into the SQL text, so it takes only this file's constant names. A failing query
// reads as absent.
bool tablePresent(QSqlDatabase &db, const char *name)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='%1'").arg(QLatin1String(name)))
           && q.next();
}

// The FTS table stands for the whole index. ensureSearchIndex and finish create it in the same
// transaction as the key table and the triggers.
bool indexPresent(QSqlDatabase &db) { return tablePresent(db, "MJVisiterTrigram"); }

// The triggers of the index (the last three statements of kIndexTables).
constexpr size_t kTriggerStatements = 3;

// The half-made index: its tables and the triggers that keep it right while
// the visits before it are filled in.
const char *const kStagingTables[] = {
    "CREATE TABLE IF NOT EXISTS MJVisiterTrigramKeyNew (n INTEGER PRIMARY KEY, ID TEXT)",
    "CREATE INDEX IF NOT EXISTS MJVisiterTrigramKeyNew_ID ON MJVisiterTrigramKeyNew(ID)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS MJVisiterTrigramNew USING fts5(" SEARCHED ", tokenize='trigram', detail='none')",
    "CREATE TRIGGER IF NOT EXISTS MJVisiterTrigramNew_insert AFTER INSERT ON MJVisiter BEGIN"
    " INSERT INTO MJVisiterTrigramKeyNew(ID) VALUES(new.ID);"
    " INSERT INTO MJVisiterTrigramNew(rowid, " SEARCHED ") VALUES(last_insert_rowid(), " NEW_VALUES ");"
    " END",
    "CREATE TRIGGER IF NOT EXISTS MJVisiterTrigramNew_delete AFTER DELETE ON MJVisiter BEGIN"
    " DELETE FROM MJVisiterTrigramNew WHERE rowid IN (SELECT n FROM MJVisiterTrigramKeyNew WHERE ID = old.ID);"
    " DELETE FROM MJVisiterTrigramKeyNew WHERE ID = old.ID;"
    " END",
    "CREATE TRIGGER IF NOT EXISTS MJVisiterTrigramNew_update AFTER UPDATE OF ID, " SEARCHED " ON MJVisiter BEGIN"
    " UPDATE MJVisiterTrigramNew SET 姓名 = new.姓名, 证件号码 = new.证件号码, 联系电话 = new.联系电话,"
    " 工作单位 = new.工作单位, 被访人 = new.被访人"
    " WHERE rowid IN (SELECT n FROM MJVisiterTrigramKeyNew WHERE ID = old.ID);"
    " UPDATE MJVisiterTrigramKeyNew SET ID = new.ID WHERE ID = old.ID;"
    " END",
};

// Only the staging triggers are listed. begin drops the staging tables afterwards, and finish
// renames them.
const char *const kDropStaging[] = {
    "DROP TRIGGER IF EXISTS MJVisiterTrigramNew_insert",
    "DROP TRIGGER IF EXISTS MJVisiterTrigramNew_delete",
    "DROP TRIGGER IF EXISTS MJVisiterTrigramNew_update",
};

// Runs `sqls` in one transaction.
template <typename Statements>
bool inTransaction(QSqlDatabase &db, const Statements &sqls, QString &error)
{
    // Once one statement fails, the later ones are skipped. endTransaction is given the outcome
    // together with the first error.
    if (!db.transaction()) {
        error = errorText(db.lastError());
        return false;
    }
    bool ok = true;
    for (const QString &sql : sqls)
        ok = ok && detail::runStatement(db, sql, {}, error);
    return detail::endTransaction(db, ok, error);
}

// This is FTS5 string quoting: inner double quotes are doubled, so ab"c becomes "ab""c". Each
// trigram is then matched as text, never parsed as an operator.
QString quoted(const QString &term)
{
    QString t = term;
    t.replace(u'"', QStringLiteral("\"\""));
    return u'"' + t + u'"';
}

} // namespace

// When the FTS table is already there, this returns true without touching the file, including any
// key table or triggers.
bool ensureSearchIndex(QSqlDatabase &db, QString &error)
{
    if (indexPresent(db))
        return true;
    if (!db.transaction()) {
        error = errorText(db.lastError());
        return false;
    }
    bool ok = true;
    for (const char *sql : kIndexTables)
        ok = ok && detail::runStatement(db, QString::fromUtf8(sql), {}, error);
    return detail::endTransaction(db, ok, error);
}

namespace searchindexbuild {

// A leftover staging FTS table means a batched build was started and not finished.
bool pending(QSqlDatabase &db) { return tablePresent(db, "MJVisiterTrigramNew"); }

// There are three cases. If the index exists and nothing is staged, nothing is done. If the index
// exists and a staging copy is left over, that copy is dropped. If there is no index, the staging
// tables and triggers are created. IF NOT EXISTS keeps the rows of a build that was stopped, so
// the next fill goes on from them. alreadyThere tells the caller that no build is needed.
bool begin(QSqlDatabase &db, bool &alreadyThere, QString &error)
{
    alreadyThere = indexPresent(db);
    QStringList sqls;
    if (alreadyThere) {
        if (!pending(db))
            return true;
        for (const char *sql : kDropStaging)
            sqls << QString::fromUtf8(sql);
        // The staging triggers are dropped before their tables, in the same transaction.
        sqls << QStringLiteral("DROP TABLE IF EXISTS MJVisiterTrigramNew")
             << QStringLiteral("DROP TABLE IF EXISTS MJVisiterTrigramKeyNew");
    } else {
        for (const char *sql : kStagingTables)
            sqls << QString::fromUtf8(sql);
    }
    return inTransaction(db, sqls, error);
}

// First the batch's upper bound is found outside any transaction. The rows value is raised to at
// least 1. For example, with visits at rowids 1..50000 and rows=20000, the calls return 20000,
// then 40000, then 50000, then 50000 again. That repeated value, equal to after, means the build
// is done.
std::optional<qint64> fill(QSqlDatabase &db, qint64 after, QString &error, int rows)
{
    qint64 upTo = after;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT max(rowid) FROM (SELECT rowid FROM MJVisiter WHERE rowid > ? ORDER BY rowid LIMIT %1)")
                      .arg(std::max(1, rows)));
        q.addBindValue(after);
        if (!q.exec()) {
            error = errorText(q.lastError());
            return std::nullopt;
        }
        if (q.next() && !q.value(0).isNull())
            upTo = q.value(0).toLongLong();
    }
    // An empty range opens no transaction.
    if (upTo == after)
        return after;
    if (!db.transaction()) {
        error = errorText(db.lastError());
        return std::nullopt;
    }
    // The keys of this batch's visits that the triggers have not indexed
    // (added or changed since the build began), then their texts.
    qint64 lastKey = 0;
    bool ok = true;
    {
        QSqlQuery q(db);
        // Keys added before this batch have n at most lastKey, and their FTS rows exist already.
        // Keys inserted next get larger numbers because n is an INTEGER PRIMARY KEY.
        ok = q.exec(QStringLiteral("SELECT ifnull(max(n), 0) FROM MJVisiterTrigramKeyNew")) && q.next();
        if (ok)
            lastKey = q.value(0).toLongLong();
        else
            error = errorText(q.lastError());
    }
    // Visits that the staging insert trigger already keyed since begin are skipped by NOT EXISTS,
    // so no visit gets two keys.
    ok = ok && detail::runStatement(db, QStringLiteral("INSERT INTO MJVisiterTrigramKeyNew(ID) SELECT v.ID FROM MJVisiter v"
                                                       " WHERE v.rowid > ? AND v.rowid <= ? AND NOT EXISTS"
                                                       " (SELECT 1 FROM MJVisiterTrigramKeyNew k WHERE k.ID = v.ID)"),
                                    {after, upTo}, error);
    // Only the keys this batch added (n > lastKey) get FTS rows. Rows written earlier by the
    // triggers are not inserted twice.
    ok = ok && detail::runStatement(db, QStringLiteral("INSERT INTO MJVisiterTrigramNew(rowid, " SEARCHED ")"
                                                       " SELECT k.n, v.姓名, v.证件号码, v.联系电话, v.工作单位, v.被访人"
                                                       " FROM MJVisiterTrigramKeyNew k JOIN MJVisiter v ON v.ID = k.ID"
                                                       " WHERE k.n > ?"),
                                    {lastKey}, error);
    if (!detail::endTransaction(db, ok, error))
        return std::nullopt;
    return upTo;
}

// The staging triggers go first, so after the rename only the final triggers from kIndexTables
// write to the renamed tables. Everything happens in one transaction, so a search sees either no
// index or a whole one.
bool finish(QSqlDatabase &db, QString &error)
{
    QStringList sqls;
    for (const char *sql : kDropStaging)
        sqls << QString::fromUtf8(sql);
    sqls << QStringLiteral("ALTER TABLE MJVisiterTrigramKeyNew RENAME TO MJVisiterTrigramKey")
         << QStringLiteral("ALTER TABLE MJVisiterTrigramNew RENAME TO MJVisiterTrigram");
    for (size_t i = std::size(kIndexTables) - kTriggerStatements; i < std::size(kIndexTables); ++i)
        sqls << QString::fromUtf8(kIndexTables[i]);
    return inTransaction(db, sqls, error);
}

} // namespace searchindexbuild

// There is one index per searched column, named after it, such as MJVisiter_trgm_姓名. Its
// expression is the one sqltext::searchedText gives the search condition, so the planner can match
// them. IF NOT EXISTS makes a rerun harmless.
std::vector<std::pair<QString, QString>> serverSearchIndexStatements()
{
    std::vector<std::pair<QString, QString>> out;
    for (const char *column : kSearchedColumns) {
        const QString name = QString::fromUtf8(column);
        const QString index = QStringLiteral("MJVisiter_trgm_%1").arg(name);
        out.emplace_back(index, QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON MJVisiter USING gin ((%2) gin_trgm_ops)")
                                    .arg(index, sqltext::searchedText(StoreEngine::Postgres, name)));
    }
    return out;
}

bool ensureServerSearchExtension(QSqlDatabase &db, QString &error)
{
    if (!db.transaction()) {
        error = errorText(db.lastError());
        return false;
    }
    // The transaction-level advisory lock on kSchemaLock makes other desks wait until this
    // transaction ends. SET LOCAL silences the notice that IF NOT EXISTS raises, for this
    // transaction only.
    const bool ok =
        detail::runStatement(db, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(detail::kSchemaLock), {}, error)
        && detail::runStatement(db, QStringLiteral("SET LOCAL client_min_messages = warning"), {}, error)
        && detail::runStatement(db, QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm"), {}, error);
    return detail::endTransaction(db, ok, error);
}

bool ensureServerSearchIndex(QSqlDatabase &db, QString &error)
{
    // The extension is committed first in its own transaction, because the gin_trgm_ops operator
    // class comes from it. The indexes then follow under the same lock.
    if (!ensureServerSearchExtension(db, error))
        return false;
    if (!db.transaction()) {
        error = errorText(db.lastError());
        return false;
    }
    bool ok = detail::runStatement(db, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(detail::kSchemaLock), {},
                                   error)
        && detail::runStatement(db, QStringLiteral("SET LOCAL client_min_messages = warning"), {}, error);
    for (const auto &[name, sql] : serverSearchIndexStatements())
        ok = ok && detail::runStatement(db, sql, {}, error);
    return detail::endTransaction(db, ok, error);
}

bool hasSearchIndex()
{
    // A server's search reads its trigram indexes through the LIKE
    // condition itself: there is no index table to narrow by (nor any
    // sqlite_master to ask, which would cost a failing statement).
    if (detail::currentEngine() != StoreEngine::Sqlite)
        return false;
    // Without a current connection this is false, so the search scans.
    std::optional<QSqlDatabase> db = detail::connection();
    return db && indexPresent(*db);
}

QString searchIndexQuery(const QString &search, int maxTerms)
{
    // UCS-4 counts a character outside the BMP as one. For example, 张三丰来 has 4 characters, which
    // gives 2 trigrams: 张三丰 and 三丰来.
    const QList<uint> chars = search.toUcs4();
    const qsizetype count = chars.size() - 2; // trigrams in the text
    if (count < 1 || maxTerms < 1)
        return QString();
    // Every trigram for short texts; for long ones a spread from the first
    // to the last (each narrows, none is needed for the result).
    std::vector<qsizetype> starts;
    if (count <= maxTerms) {
        for (qsizetype i = 0; i < count; ++i)
            starts.push_back(i);
    } else {
        // Starts are spread evenly and the first and last are kept. With count=40 and maxTerms=16,
        // the starts are k*39/15: 0, 2, 5, 7, … 36, 39. A maxTerms of 1 takes only the first
        // trigram, which avoids dividing by zero.
        for (int k = 0; k < maxTerms; ++k)
            starts.push_back(maxTerms == 1 ? 0 : qsizetype(k) * (count - 1) / (maxTerms - 1));
    }
    QStringList terms;
    for (const qsizetype s : starts) {
        const QString term = QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData() + s), 3);
        const QString q = quoted(term);
        // A repeated trigram, such as aaa twice in aaaa, is added only once.
        if (!terms.contains(q))
            terms << q;
    }
    return terms.join(QStringLiteral(" AND "));
}

QString searchIndexCondition(const QString &search, QVariantList &params)
{
    const QString query = searchIndexQuery(search);
    if (query.isEmpty() || !hasSearchIndex())
        return QString();
    // The value is appended only when the condition is returned, so the placeholders and the
    // params stay paired.
    params << query;
    return QStringLiteral("ID IN (SELECT k.ID FROM MJVisiterTrigramKey k WHERE k.n IN"
                          " (SELECT rowid FROM MJVisiterTrigram WHERE MJVisiterTrigram MATCH ?))");
}

} // namespace vondrel
