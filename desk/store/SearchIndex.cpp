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

bool indexPresent(QSqlDatabase &db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='MJVisiterTrigram'")) && q.next();
}

QString quoted(const QString &term)
{
    QString t = term;
    t.replace(u'"', QStringLiteral("\"\""));
    return u'"' + t + u'"';
}

} // namespace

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
    if (ok && !db.commit()) {
        error = errorText(db.lastError());
        ok = false;
    }
    if (!ok)
        db.rollback();
    return ok;
}

bool hasSearchIndex()
{
    std::optional<QSqlDatabase> db = detail::connection();
    return db && indexPresent(*db);
}

QString searchIndexQuery(const QString &search, int maxTerms)
{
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
        for (int k = 0; k < maxTerms; ++k)
            starts.push_back(maxTerms == 1 ? 0 : qsizetype(k) * (count - 1) / (maxTerms - 1));
    }
    QStringList terms;
    for (const qsizetype s : starts) {
        const QString term = QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData() + s), 3);
        const QString q = quoted(term);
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
    params << query;
    return QStringLiteral("ID IN (SELECT k.ID FROM MJVisiterTrigramKey k WHERE k.n IN"
                          " (SELECT rowid FROM MJVisiterTrigram WHERE MJVisiterTrigram MATCH ?))");
}

} // namespace vondrel
