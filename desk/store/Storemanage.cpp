/*
 * Shared plumbing for the stores. It finds the live connection and reports why when there is none,
 * runs prepared statements, and routes SQL errors by engine. Server failures that come from a
 * dropped connection turn into serverLost; SQLite corruption codes mark the file damaged. Stores
 * call run() or execSQL() for one-off statements, and runStatement/endTransaction on connections
 * they manage themselves.
 */
#include "Storemanage.h"

#include "Reporter.h"
#include "StoreInternal.h"
#include "TDataModule1.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

namespace vondrel {

namespace detail {

// Each failure is reported to the user before returning nothing, so callers only need to stop.
std::optional<QSqlDatabase> connection()
{
    TDataModule1 *dm = TDataModule1::instance();
    if (!dm) {
        reportError(QStringLiteral("数据库没有打开。"));
        return std::nullopt;
    }
    dm->settle();
    if (!dm->isOpen()) {
        reportError(dm->openError());
        return std::nullopt;
    }
    QSqlDatabase db = dm->ADOConnection_update();
    if (!db.isOpen()) {
        // The server went away since the last operation.
        if (dm->engine() == StoreEngine::Postgres) {
            dm->serverLost();
            reportError(dm->openError());
            return std::nullopt;
        }
        reportError(QStringLiteral("数据库没有打开。"));
        return std::nullopt;
    }
    return db;
}

StoreEngine currentEngine()
{
    const TDataModule1 *dm = TDataModule1::instance();
    // Without a data module this counts as the file store, so server-only steps are skipped.
    return dm ? dm->engine() : StoreEngine::Sqlite;
}

// Commits when ok. A failed commit sets `error`, and any failure rolls back, so the connection
// never stays inside a transaction.
bool endTransaction(QSqlDatabase &db, bool ok, QString &error)
{
    if (ok && !db.commit()) {
        error = errorText(db.lastError());
        ok = false;
    }
    if (!ok)
        db.rollback();
    return ok;
}

// Errors go back through `error` and are not reported, so callers inside transactions choose the
// message. Without params the SQL runs unprepared.
bool runStatement(QSqlDatabase &db, const QString &sql, const QVariantList &params, QString &error)
{
    QSqlQuery q(db);
    if (params.isEmpty()) {
        if (!q.exec(sql)) {
            error = errorText(q.lastError());
            return false;
        }
        return true;
    }
    if (!q.prepare(sql)) {
        error = errorText(q.lastError());
        return false;
    }
    for (const QVariant &v : params)
        bindValue(q, v);
    if (!q.exec()) {
        error = errorText(q.lastError());
        return false;
    }
    return true;
}

void reportDbError(const QSqlError &error)
{
    // Result codes are SQLite's; the server's are SQLSTATE texts.
    if (currentEngine() != StoreEngine::Sqlite) {
        // A statement that failed because the connection broke: the one
        // message about the server, not libpq's words.
        TDataModule1 *dm = TDataModule1::instance();
        // A data module still open with a closed connection means the server dropped.
        if (dm && dm->isOpen() && !dm->ADOConnection_update().isOpen()) {
            dm->serverLost();
            reportError(dm->openError());
            return;
        }
        reportError(errorText(error));
        return;
    }
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    // A non-numeric code becomes -1, which passes neither special case in reportSqliteError and
    // reaches plain reportError.
    reportSqliteError(numeric ? code : -1, errorText(error));
}

void reportSqliteError(int code, const QString &text)
{
    TDataModule1 *dm = TDataModule1::instance();
    // Extended codes keep the primary code in the low byte; for example, 267 gives 11.
    const int primary = code & 0xff;
    // SQLITE_CORRUPT, SQLITE_NOTADB: the file went bad under the desk.
    if (dm && code >= 0 && (primary == 11 || primary == 26) && !dm->isReadOnly()) {
        dm->markDamaged(text);
        return;
    }
    // SQLITE_READONLY on a store opened for reading only: say why it is.
    if (dm && dm->isReadOnly() && primary == 8 && !dm->upgradeError().isEmpty()) {
        reportError(dm->upgradeError());
        return;
    }
    reportError(text);
}

// Returns the executed query ready to step through; any failure has already been reported.
std::optional<QSqlQuery> run(const QString &sql, const QVariantList &params, bool forwardOnly)
{
    std::optional<QSqlDatabase> db = connection();
    if (!db)
        return std::nullopt;
    QSqlQuery q(*db);
    q.setForwardOnly(forwardOnly);
    if (!q.prepare(sql)) {
        reportDbError(q.lastError());
        return std::nullopt;
    }
    for (const QVariant &v : params)
        bindValue(q, v);
    if (!q.exec()) {
        reportDbError(q.lastError());
        return std::nullopt;
    }
    return q;
}

void bindValue(QSqlQuery &q, const QVariant &value)
{
    // The server keeps such marks as they are.
    if (value.metaType().id() == QMetaType::QString && q.driver() && q.driver()->dbmsType() == QSqlDriver::SQLite) {
        const QString text = value.toString();
        if (!text.isEmpty() && (text.front() == QChar(0xFEFF) || text.front() == QChar(0xFFFE))) {
            q.addBindValue(QChar(0xFEFF) + text);
            return;
        }
    }
    q.addBindValue(value);
}

QString withCondition(const QString &head, const QString &condition, const QString &tail)
{
    QString sql = head;
    // With an empty condition no space is added, so `tail` must start with its own separator.
    if (!condition.isEmpty())
        sql += QLatin1Char(' ') + condition;
    return sql + tail;
}

} // namespace detail

QString errorText(const QSqlError &error)
{
    // Takes the first non-empty of the database, driver and combined texts.
    QString text = error.databaseText();
    if (text.isEmpty())
        text = error.driverText();
    if (text.isEmpty())
        text = error.text();
    return text;
}

QVariant fieldValue(const QSqlQuery &dataset, const QString &name)
{
    const QVariant v = dataset.value(name);
    // NULL comes back as an empty string rather than a null variant.
    if (v.isNull())
        return QVariant(QString());
    return v;
}

QByteArray fieldBytes(const QSqlQuery &dataset, const QString &name)
{
    const QVariant v = dataset.value(name);
    if (v.isNull())
        return {};
    return v.toByteArray();
}

bool execSQL(const QString &sql, const QVariantList &params)
{
    // The outcome is only true or false; errors are already reported by run().
    return detail::run(sql, params).has_value();
}

QString newKey()
{
    // An uppercase UUID in braces, 38 characters long.
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

} // namespace vondrel
