#include "Reporter.h"
#include "StoreInternal.h"
#include "Storemanage.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>

#include <sqlite3.h>

#include <cmath>
#include <cstring>

namespace vondrel::detail {

// QString::fromUtf8 drops a leading byte-order mark; a stored text keeps
// every character it was saved with, so marks at the start are kept here.
QString textOfUtf8(const char *p, qsizetype n)
{
    QString marks;
    while (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        marks += QChar(0xFEFF);
        p += 3;
        n -= 3;
    }
    return marks.isEmpty() ? QString::fromUtf8(p, n) : marks + QString::fromUtf8(p, n);
}

namespace {
QString textOf(const char *p, qsizetype n) { return textOfUtf8(p, n); }
} // namespace

DirectQuery::~DirectQuery()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

void DirectQuery::fail(const QString &text, int sqliteCode)
{
    m_failed = true;
    if (sqliteCode >= 0 && (sqliteCode & 0xff) == SQLITE_INTERRUPT)
        m_interrupted = true;
    if (m_quiet) {
        if (m_error.isEmpty())
            m_error = text;
        return;
    }
    if (sqliteCode >= 0)
        reportSqliteError(sqliteCode, text);
    else
        reportError(text);
}

void DirectQuery::failOnServer(const QSqlError &error)
{
    m_failed = true;
    if (error.nativeErrorCode() == QLatin1String("57014")) // query_canceled
        m_interrupted = true;
    if (m_error.isEmpty())
        m_error = errorText(error);
}

bool DirectQuery::prepareOnServer(QSqlDatabase &db, const QString &sql, const QVariantList &params)
{
    m_quiet = true;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        failOnServer(q.lastError());
        return false;
    }
    for (const QVariant &v : params)
        bindValue(q, v);
    if (!q.exec()) {
        failOnServer(q.lastError());
        return false;
    }
    m_server = std::move(q);
    return true;
}

void DirectQuery::reportRow(const QString &text)
{
    if (m_quiet)
        m_rowErrors << text;
    else
        reportError(text);
}

bool DirectQuery::prepare(const QString &sql, const QVariantList &params)
{
    std::optional<QSqlDatabase> db = connection();
    if (!db)
        return false;
    if (engineOf(*db) == StoreEngine::Postgres) {
        m_server = run(sql, params, true);
        return m_server.has_value();
    }
    const QVariant handle = db->driver()->handle();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0) {
        reportError(QStringLiteral("数据库驱动不是 SQLite。"));
        return false;
    }
    sqlite3 *h = *static_cast<sqlite3 *const *>(handle.constData());
    if (!h) {
        reportError(QStringLiteral("数据库没有打开。"));
        return false;
    }
    return prepareOn(h, sql, params, false);
}

bool DirectQuery::prepareOn(sqlite3 *db, const QString &sql, const QVariantList &params, bool quiet)
{
    m_db = db;
    m_quiet = quiet;
    const QByteArray text = sql.toUtf8();
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_stmt, &tail) != SQLITE_OK) {
        fail(QString::fromUtf8(sqlite3_errmsg(m_db)), sqlite3_extended_errcode(m_db));
        return false;
    }
    // One statement only: a condition must not smuggle in a second one.
    if (tail && !QByteArray(tail).trimmed().isEmpty()) {
        fail(QStringLiteral("只能执行一条语句: %1").arg(sql));
        return false;
    }
    if (sqlite3_bind_parameter_count(m_stmt) != params.size()) {
        fail(QStringLiteral("参数个数不符: 语句需要 %1 个, 给出 %2 个")
                 .arg(sqlite3_bind_parameter_count(m_stmt)).arg(params.size()));
        return false;
    }
    for (int i = 0; i < params.size(); ++i) {
        const QVariant &v = params[i];
        int rc;
        switch (v.isNull() ? QMetaType::UnknownType : v.metaType().id()) {
        case QMetaType::UnknownType:
            rc = sqlite3_bind_null(m_stmt, i + 1);
            break;
        case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
        case QMetaType::ULongLong: case QMetaType::Short: case QMetaType::UShort:
        case QMetaType::Long: case QMetaType::ULong:
            rc = sqlite3_bind_int64(m_stmt, i + 1, v.toLongLong());
            break;
        case QMetaType::Double: case QMetaType::Float:
            rc = sqlite3_bind_double(m_stmt, i + 1, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            rc = sqlite3_bind_blob64(m_stmt, i + 1, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray s = v.toString().toUtf8();
            rc = sqlite3_bind_text64(m_stmt, i + 1, s.constData(), sqlite3_uint64(s.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
        if (rc != SQLITE_OK) {
            fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
            return false;
        }
    }
    return true;
}

bool DirectQuery::next()
{
    if (m_server) {
        if (m_failed)
            return false;
        if (m_server->next())
            return true;
        if (m_server->lastError().isValid()) {
            if (m_quiet) {
                failOnServer(m_server->lastError());
                return false;
            }
            m_failed = true;
            reportDbError(m_server->lastError());
        }
        return false;
    }
    if (!m_stmt || m_failed)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE) {
        fail(QString::fromUtf8(sqlite3_errmsg(m_db)), sqlite3_extended_errcode(m_db));
    }
    return false;
}

int DirectQuery::column(const QString &name) const
{
    if (m_server)
        return m_server->record().indexOf(name);
    // Compared as UTF-8 bytes (SQLite's own rule for names: Latin letters
    // without regard to case, every other character exactly), without a
    // QString per column and name.
    const QByteArray wanted = name.toUtf8();
    const int n = sqlite3_column_count(m_stmt);
    for (int i = 0; i < n; ++i) {
        const char *have = sqlite3_column_name(m_stmt, i);
        if (have && sqlite3_stricmp(have, wanted.constData()) == 0)
            return i;
    }
    return -1;
}

QString DirectQuery::text(int column) const
{
    if (m_server)
        return m_server->value(column).toString();
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!p)
        return QString();
    return textOf(p, sqlite3_column_bytes(m_stmt, column));
}

QString DirectQuery::sharedText(int column)
{
    if (column < 0)
        return QString();
    if (m_server)
        return text(column);
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!p)
        return QString();
    const size_t n = size_t(sqlite3_column_bytes(m_stmt, column));
    if (m_last.size() <= size_t(column))
        m_last.resize(size_t(column) + 1);
    LastText &last = m_last[size_t(column)];
    if (last.bytes.size() != n || std::memcmp(last.bytes.data(), p, n) != 0) {
        last.bytes.assign(p, n);
        last.text = textOf(p, qsizetype(n));
    }
    return last.text;
}

bool DirectQuery::isNull(int column) const
{
    if (m_server)
        return m_server->value(column).isNull();
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool DirectQuery::integer(int column, qint64 &out) const
{
    if (m_server) {
        const QVariant v = m_server->value(column);
        bool ok = false;
        out = v.isNull() ? 0 : v.toString().trimmed().toLongLong(&ok);
        return ok;
    }
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        out = sqlite3_column_int64(m_stmt, column);
        return true;
    case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(m_stmt, column);
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18) {
            out = qint64(d);
            return true;
        }
        return false;
    }
    case SQLITE_TEXT: {
        bool ok = false;
        out = text(column).trimmed().toLongLong(&ok);
        return ok;
    }
    default:
        return false;
    }
}

QVariant DirectQuery::variant(int column) const
{
    if (m_server)
        return m_server->value(column);
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER: return QVariant(qint64(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(m_stmt, column));
    case SQLITE_BLOB: {
        const auto *p = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
        return QVariant(QByteArray(p, sqlite3_column_bytes(m_stmt, column)));
    }
    case SQLITE_NULL: return QVariant();
    default: return QVariant(text(column));
    }
}

const char *DirectQuery::utf8(int column, int &size) const
{
    if (m_server) {
        if (m_serverBytes.size() <= size_t(column))
            m_serverBytes.resize(size_t(column) + 1);
        QByteArray &bytes = m_serverBytes[size_t(column)];
        bytes = m_server->value(column).toString().toUtf8();
        size = int(bytes.size());
        return bytes.constData(); // "" for null
    }
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    size = p ? sqlite3_column_bytes(m_stmt, column) : 0;
    return p ? p : "";
}

QString DirectQuery::rawText(int column) const
{
    return isNull(column) ? QStringLiteral("NULL") : text(column);
}

} // namespace vondrel::detail
