/*
 * Deletes visits whose leave time is older than a retention window, along with their photos, in
 * batches. Each batch is committed in its own transaction together with one audit row, and the
 * pages freed are then handed back to the file system. removeExpiredVisits returns how many visits
 * it removed, 0 when removal is off or the file has no privacy tables, and -1 on failure. Batches
 * committed before a failure stay removed.
 */
#include "Retention.h"

#include "Reporter.h"
#include "Storemanage.h"
#include "Storemanage_audit.h"
#include "StoreInternal.h"
#include "TDataModule1.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QStringList>

#include <sqlite3.h>

namespace vondrel {

namespace {

// Reports any error before returning false. On success it moves the query into *out so the caller
// can read rows after this local query is gone.
bool exec(QSqlDatabase &db, const QString &sql, const QVariantList &params, QSqlQuery *out = nullptr)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        detail::reportDbError(q.lastError());
        return false;
    }
    for (const QVariant &v : params)
        detail::bindValue(q, v);
    if (!q.exec()) {
        detail::reportDbError(q.lastError());
        return false;
    }
    if (out)
        *out = std::move(q);
    return true;
}

} // namespace

QString retentionCutoff(int days, const QDateTime &now)
{
    // A fixed-width, zero-padded format orders by time when compared as text, which is what the
    // SELECT's `<` relies on.
    return now.addDays(-qint64(days)).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

int removeExpiredVisits(int days, const QDateTime &now, const QString &guard, int batch)
{
    // A period of zero or below removes nothing.
    if (days <= 0)
        return 0;
    const TDataModule1 *dm = TDataModule1::instance();
    if (!dm || !dm->hasPrivacyTables() || dm->isReadOnly())
        return 0; // an old file that could not be upgraded: nothing is removed unlogged
    std::optional<QSqlDatabase> conn = detail::connection();
    if (!conn)
        return -1;
    QSqlDatabase db = *conn;
    const QString cutoff = retentionCutoff(days, now);
    // A LIMIT of 0 would select no rows and end the loop at once, so the batch size is raised to
    // at least 1.
    batch = qMax(1, batch);
    int removed = 0;
    // Each pass takes the oldest remaining batch. Rows from committed batches are already gone, so
    // the loop ends when a select finds nothing.
    for (;;) {
        if (!db.transaction()) {
            reportError(errorText(db.lastError()));
            return -1;
        }
        QStringList keys;
        {
            QSqlQuery q;
            if (!exec(db,
                      QStringLiteral("SELECT ID FROM MJVisiter WHERE 注销时间 IS NOT NULL AND 注销时间<>''"
                                     " AND 注销时间<? ORDER BY 注销时间 LIMIT ?"),
                      {cutoff, batch}, &q)) {
                db.rollback();
                return -1;
            }
            while (q.next())
                keys << q.value(0).toString();
        }
        if (keys.isEmpty()) {
            db.rollback();
            break;
        }
        bool ok = true;
        // Each visit's photos are deleted before the visit row. Once a statement fails, ok stays
        // false and the rest are skipped.
        for (const QString &key : keys) {
            ok = ok && exec(db, QStringLiteral("DELETE FROM MJVisiterImg WHERE USERID=?"), {key});
            ok = ok && exec(db, QStringLiteral("DELETE FROM MJVisiter WHERE ID=?"), {key});
        }
        // One audit row covers the whole batch, so the visit ID is left empty and the details give
        // the count, the cutoff and the days.
        ok = ok && exec(db, QStringLiteral("INSERT INTO MJAudit(时间,门卫,操作,来访ID,详情) VALUES(?,?,?,?,?)"),
                        {QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), guard,
                         audit::Retention, QString(),
                         QStringLiteral("删除 %1 条离开时间早于 %2 的来访记录及其照片（保存 %3 天）")
                             .arg(keys.size()).arg(cutoff).arg(days)});
        // A failed statement was already reported by exec, so only a failed commit is reported
        // here.
        if (!ok || !db.commit()) {
            if (ok)
                reportError(errorText(db.lastError()));
            db.rollback();
            return -1;
        }
        removed += int(keys.size());
    }
    if (removed > 0) {
        // Pages freed by the removal go back to the file system. The pragma
        // frees one page per step, so it runs to its end on the handle
        // itself; the checkpoint then lets the main file shrink.
        const QVariant handle = db.driver()->handle();
        // The vacuum and checkpoint run only when the driver's handle is a sqlite3 pointer. Their
        // results are ignored, and the count is returned either way.
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
            if (sqlite3 *h = *static_cast<sqlite3 *const *>(handle.data())) {
                sqlite3_exec(h, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
                sqlite3_exec(h, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
            }
        }
    }
    return removed;
}

} // namespace vondrel
