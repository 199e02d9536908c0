/*
 * Runs one parameterised statement and reads its rows through a single cursor interface over three
 * back ends. These are a compiled SQLite statement (m_stmt), a libpq result taken straight from
 * the Postgres connection (m_pgResult, whole or streamed row by row), and a QSqlQuery fallback
 * (m_server) for when libpq declines. prepare() picks the back end from the connection's engine,
 * and next() advances whichever one is set. Most column readers check m_pgResult first, then
 * m_server, then m_stmt. Failures set m_failed and are either reported at once or, in quiet mode,
 * kept in m_error; the destructor drains unread streamed rows so the connection can take its next
 * statement.
 */
#include "Reporter.h"
#include "StoreInternal.h"
#include "Storemanage.h"

#include <QDateTime>
#include <QMetaObject>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vondrel::detail {

// QString::fromUtf8 drops a leading byte-order mark; a stored text keeps
// every character it was saved with, so marks at the start are kept here.
QString textOfUtf8(const char *p, qsizetype n)
{
    QString marks;
    // Each leading EF BB BF sequence becomes one U+FEFF character before the rest is decoded. For
    // example, the bytes EF BB BF 41 give U+FEFF followed by 'A', not just 'A'; marks after the
    // first other character are left to fromUtf8.
    while (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        marks += QChar(0xFEFF);
        p += 3;
        n -= 3;
    }
    // Without marks, the common path skips the concatenation.
    return marks.isEmpty() ? QString::fromUtf8(p, n) : marks + QString::fromUtf8(p, n);
}

PGconn *serverHandle(const QSqlDatabase &db)
{
    const QSqlDriver *driver = db.driver();
    // A missing driver gives an invalid variant and so a null connection, which sends callers to
    // the driver path.
    const QVariant handle = driver ? driver->handle() : QVariant();
    // Qt names the type after libpq's struct.
    if (!handle.isValid()
        || (std::strcmp(handle.typeName(), "PGconn*") != 0 && std::strcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    // The variant stores the PGconn pointer itself; the cast reads that pointer out of the
    // variant's storage.
    return *static_cast<PGconn *const *>(handle.constData());
}

namespace {
QString textOf(const char *p, qsizetype n) { return textOfUtf8(p, n); }

// The server's type numbers of the columns the driver does not give as
// text (pg_type.dat).
enum : Oid {
    kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kRegproc = 24, kOid = 26, kXid = 28, kCid = 29,
    kFloat4 = 700, kFloat8 = 701, kAbstime = 702, kReltime = 703, kDate = 1082, kTime = 1083,
    kTimestamp = 1114, kTimestampTz = 1184, kTimeTz = 1266, kNumeric = 1700,
};

// True for every type outside the list. Those columns are taken as the server's text, while the
// listed types go through serverValue()'s conversions.
bool plainTextType(Oid type)
{
    switch (type) {
    case kBool: case kBytea: case kInt8: case kInt2: case kInt4: case kRegproc: case kOid: case kXid: case kCid:
    case kFloat4: case kFloat8: case kAbstime: case kReltime: case kDate: case kTime: case kTimestamp:
    case kTimestampTz: case kTimeTz: case kNumeric:
        return false;
    default:
        return true;
    }
}

// A value the driver would send as SQL NULL.
bool nullValue(const QVariant &v)
{
    // Invalid and null variants count as NULL, as do strings and byte arrays that are null (not
    // merely empty); an empty non-null string is sent as empty text.
    if (!v.isValid() || v.isNull())
        return true;
    switch (v.metaType().id()) {
    case QMetaType::QString: return v.toString().isNull();
    case QMetaType::QByteArray: return v.toByteArray().isNull();
    default: return false;
    }
}

// The "?" placeholders as the server numbers them ($1, $2, ...), those in
// quoted texts and names left alone, as the driver replaces them.
QString numberedPlaceholders(const QString &sql)
{
    QString out;
    out.reserve(sql.size() + 16);
    QChar quote;
    int n = 0;
    for (const QChar c : sql) {
        // A quote opens on ' or " and ends at the same character, so a doubled '' inside a literal
        // closes and reopens it and the state stays right. For example, select ?, '?' where a = ?
        // becomes select $1, '?' where a = $2.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'?') {
            // The continue keeps the '?' itself out of the output.
            out += u'$' + QString::number(++n);
            continue;
        }
        out += c;
    }
    return out;
}

// The driver's error for a failed statement: its texts and the SQLSTATE.
QSqlError serverError(PGconn *conn, const PGresult *result)
{
    // The connection's latest message, with the SQLSTATE appended in parentheses when the result
    // carries one.
    QString text = QString::fromUtf8(PQerrorMessage(conn));
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QString code = state ? QString::fromLatin1(state) : QString();
    if (state)
        text += QStringLiteral("(%1)").arg(code);
    // The SQLSTATE also becomes the native code, which failOnServer() checks for cancellation.
    return QSqlError(QStringLiteral("QPSQL: Unable to create query"), text, QSqlError::StatementError, code);
}

} // namespace

DirectQuery::~DirectQuery()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
    if (m_pgResult)
        PQclear(m_pgResult);
    // The rows of a streamed statement not read are taken off the
    // connection, so its next statement can be sent.
    if (m_pgStreaming && m_pg) {
        // PQgetResult returns null once all results of the statement are taken; until then, libpq
        // accepts no other query on the connection.
        while (PGresult *r = PQgetResult(m_pg))
            PQclear(r);
    }
}

bool DirectQuery::runOnServer(QSqlDatabase &db, const QString &sql, const QVariantList &params)
{
    PGconn *conn = serverHandle(db);
    // A statement of the driver still sending rows keeps the connection
    // busy: the driver handles that.
    if (!conn || PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) == PQTRANS_ACTIVE)
        return false;
    // bytes owns the text of each parameter; values points into it and stays null for NULL
    // parameters, which libpq sends as SQL NULL.
    std::vector<QByteArray> bytes(size_t(params.size()));
    std::vector<const char *> values(size_t(params.size()), nullptr);
    for (qsizetype i = 0; i < params.size(); ++i) {
        const QVariant &v = params[i];
        if (nullValue(v))
            continue;
        // Only strings and integer types are sent, as text; any other type (bool, double, dates,
        // byte arrays) returns false before anything reaches the server.
        switch (v.metaType().id()) {
        case QMetaType::QString:
            bytes[size_t(i)] = v.toString().toUtf8();
            break;
        case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::Short:
        case QMetaType::UShort: case QMetaType::Long:
            bytes[size_t(i)] = QByteArray::number(v.toLongLong());
            break;
        case QMetaType::ULongLong: case QMetaType::ULong:
            bytes[size_t(i)] = QByteArray::number(v.toULongLong());
            break;
        default:
            return false;
        }
        values[size_t(i)] = bytes[size_t(i)].constData();
    }
    // Kept for next() and the destructor, which fetch further results from this connection.
    m_pg = conn;
    const QByteArray text = numberedPlaceholders(sql).toUtf8();
    PGresult *result = nullptr;
    if (m_streamed) {
        // No parameter types are given, so the server infers them; values go as text and results
        // come back in text format.
        if (PQsendQueryParams(conn, text.constData(), int(params.size()), nullptr, values.data(), nullptr, nullptr, 0)) {
            m_pgStreaming = true;
            // Single-row mode is set right after the send and before the first PQgetResult; each
            // row then arrives as its own PGRES_SINGLE_TUPLE result.
            PQsetSingleRowMode(conn);
            // The first row, the error, or the final empty result arrives here; next() hands out
            // this row before fetching more.
            result = PQgetResult(conn);
        }
    } else {
        result = PQexecParams(conn, text.constData(), int(params.size()), nullptr, values.data(), nullptr, nullptr, 0);
    }
    // What the server sent meanwhile for the desk's LISTEN is now in
    // libpq's queue, where the driver's socket watch does not see it: the
    // driver is asked to look, as it does after its own statements.
    if (QSqlDriver *driver = db.driver(); driver && !driver->subscribedToNotifications().isEmpty())
        QMetaObject::invokeMethod(driver, "_q_handleNotification", Qt::QueuedConnection);
    // A null result counts as a fatal error.
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    // Once a statement was sent, true is returned even on failure, so the caller does not run it
    // again through the driver; m_failed tells the outcome.
    if (status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE && status != PGRES_COMMAND_OK) {
        const QSqlError error = serverError(conn, result);
        PQclear(result);
        if (m_pgStreaming) {
            while (PGresult *r = PQgetResult(conn))
                PQclear(r);
            m_pgStreaming = false;
        }
        // Quiet mode keeps the error for the caller; otherwise it is reported now.
        if (m_quiet) {
            failOnServer(error);
        } else {
            m_failed = true;
            reportDbError(error);
        }
        return true;
    }
    // A streamed statement whose first result is TUPLES_OK or COMMAND_OK has no rows. The rest is
    // drained and the result is kept as a whole one, so next() finds no row by index.
    if (status != PGRES_SINGLE_TUPLE && m_pgStreaming) {
        // No rows: the end of the statement follows.
        while (PGresult *r = PQgetResult(conn))
            PQclear(r);
        m_pgStreaming = false;
    }
    m_pgResult = result;
    // Starts at -1, so the first next() moves a whole result to row 0 and hands out a streamed
    // result's row already at hand.
    m_pgRow = -1;
    const int columns = PQnfields(result);
    m_pgNames.reserve(size_t(columns));
    m_pgPlain.reserve(size_t(columns));
    // Names and plain-text flags are cached per column for column() and the text readers.
    for (int c = 0; c < columns; ++c) {
        m_pgNames.push_back(QByteArray(PQfname(result, c)));
        m_pgPlain.push_back(plainTextType(PQftype(result, c)));
    }
    return true;
}

int DirectQuery::rowsAtHand() const
{
    // A row count exists only for a whole libpq result; streamed rows, the driver fallback and
    // SQLite give -1.
    return m_pgResult && !m_pgStreaming ? PQntuples(m_pgResult) : -1;
}

void DirectQuery::fail(const QString &text, int sqliteCode)
{
    m_failed = true;
    // Extended codes keep the primary code in the low byte, so the mask matches every extended
    // form of an interrupt.
    if (sqliteCode >= 0 && (sqliteCode & 0xff) == SQLITE_INTERRUPT)
        m_interrupted = true;
    if (m_quiet) {
        // Only the first error is kept; later ones from the same query are dropped.
        if (m_error.isEmpty())
            m_error = text;
        return;
    }
    // A negative code means there is no SQLite code, which gives a plain report.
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
    // Like fail(), keeps only the first error text.
    if (m_error.isEmpty())
        m_error = errorText(error);
}

bool DirectQuery::prepareOnServer(QSqlDatabase &db, const QString &sql, const QVariantList &params)
{
    // Always quiet: errors from this path stay in m_error and are never shown here.
    m_quiet = true;
    // True means the statement went through libpq, whatever its outcome.
    if (runOnServer(db, sql, params))
        return !m_failed;
    QSqlQuery q(db);
    // Forward-only, so the driver does not keep rows already read.
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        failOnServer(q.lastError());
        return false;
    }
    // Parameters are bound in the order given.
    for (const QVariant &v : params)
        bindValue(q, v);
    if (!q.exec()) {
        failOnServer(q.lastError());
        return false;
    }
    // The executed query becomes the row source that next() reads.
    m_server = std::move(q);
    return true;
}

void DirectQuery::reportRow(const QString &text)
{
    // Quiet queries collect row problems for the caller instead of reporting each one.
    if (m_quiet)
        m_rowErrors << text;
    else
        reportError(text);
}

bool DirectQuery::prepare(const QString &sql, const QVariantList &params)
{
    std::optional<QSqlDatabase> db = connection();
    // Without a connection, nothing is run.
    if (!db)
        return false;
    if (engineOf(*db) == StoreEngine::Postgres) {
        // libpq is tried first; when it declines, run() executes the statement through the driver,
        // and no result means failure.
        if (runOnServer(*db, sql, params))
            return !m_failed;
        m_server = run(sql, params, true);
        return m_server.has_value();
    }
    const QVariant handle = db->driver()->handle();
    // The SQLite path needs the raw sqlite3 handle, so any other driver is refused with a report.
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0) {
        reportError(QStringLiteral("数据库驱动不是 SQLite。"));
        return false;
    }
    sqlite3 *h = *static_cast<sqlite3 *const *>(handle.constData());
    if (!h) {
        reportError(QStringLiteral("数据库没有打开。"));
        return false;
    }
    // Not quiet: errors on this path are reported at once.
    return prepareOn(h, sql, params, false);
}

bool DirectQuery::prepareOn(sqlite3 *db, const QString &sql, const QVariantList &params, bool quiet)
{
    m_db = db;
    m_quiet = quiet;
    const QByteArray text = sql.toUtf8();
    const char *tail = nullptr;
    // sqlite3_prepare_v2 compiles only the first statement and points tail at whatever follows it.
    if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_stmt, &tail) != SQLITE_OK) {
        fail(QString::fromUtf8(sqlite3_errmsg(m_db)), sqlite3_extended_errcode(m_db));
        return false;
    }
    // One statement only: a condition must not smuggle in a second one.
    if (tail && !QByteArray(tail).trimmed().isEmpty()) {
        fail(QStringLiteral("只能执行一条语句: %1").arg(sql));
        return false;
    }
    // The counts must match exactly; for example, a statement with two ? and three values fails
    // here before any binding.
    if (sqlite3_bind_parameter_count(m_stmt) != params.size()) {
        fail(QStringLiteral("参数个数不符: 语句需要 %1 个, 给出 %2 个")
                 .arg(sqlite3_bind_parameter_count(m_stmt)).arg(params.size()));
        return false;
    }
    for (int i = 0; i < params.size(); ++i) {
        const QVariant &v = params[i];
        int rc;
        // A null variant of any type binds SQL NULL before its type is looked at.
        switch (v.isNull() ? QMetaType::UnknownType : v.metaType().id()) {
        case QMetaType::UnknownType:
            rc = sqlite3_bind_null(m_stmt, i + 1);
            break;
        // Bool is stored as 0 or 1, and integers of every width as 64-bit.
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
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since b and s end with the case.
            rc = sqlite3_bind_blob64(m_stmt, i + 1, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
        }
        // Every other type, strings included, binds as the UTF-8 of its toString() form.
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
    if (m_pgResult) {
        if (m_failed)
            return false;
        // For a whole result, the pre-increment reads row 0 first; with two rows, the calls return
        // true, true, false.
        if (!m_pgStreaming)
            return ++m_pgRow < PQntuples(m_pgResult);
        // Streamed: each row is a result of its own (the first one came
        // with the statement); the last one has none.
        if (m_pgRow < 0) {
            m_pgRow = 0;
            return true;
        }
        // The row just read is freed before the next is fetched, so pointers from serverBytes() or
        // utf8() for it become invalid.
        PQclear(m_pgResult);
        m_pgResult = PQgetResult(m_pg);
        const ExecStatusType status = m_pgResult ? PQresultStatus(m_pgResult) : PGRES_FATAL_ERROR;
        if (status == PGRES_SINGLE_TUPLE) {
            m_pgRow = 0;
            return true;
        }
        // TUPLES_OK here is the empty closing result of a streamed statement; any other status is
        // the error that ended it.
        const QSqlError error = status == PGRES_TUPLES_OK ? QSqlError() : serverError(m_pg, m_pgResult);
        // Drained so that the connection is free again.
        while (PGresult *r = PQgetResult(m_pg))
            PQclear(r);
        m_pgStreaming = false;
        m_pgRow = PQntuples(m_pgResult); // past the end (also of a null result)
        if (status == PGRES_TUPLES_OK)
            return false;
        if (m_quiet) {
            failOnServer(error);
        } else {
            m_failed = true;
            reportDbError(error);
        }
        return false;
    }
    if (m_server) {
        if (m_failed)
            return false;
        // At the end, a valid last error is a failure; otherwise false just means there are no
        // more rows.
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
    // Steps SQLite once per call; any code other than ROW or DONE is a failure, and m_failed stops
    // later steps.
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
    // The cached names are tried even when m_pgResult is null, so names still resolve after a
    // streamed end without a result.
    if (m_pgResult || !m_pgNames.empty()) {
        // As on the file: Latin letters without regard to case, every other
        // character exactly, compared as UTF-8 bytes.
        const QByteArray wanted = name.toUtf8();
        for (size_t i = 0; i < m_pgNames.size(); ++i) {
            const QByteArray &have = m_pgNames[i];
            // The sizes must be equal before the bytes are compared.
            if (have.size() == wanted.size()
                && std::equal(have.begin(), have.end(), wanted.begin(), [](char a, char b) {
                       // OR-ing 0x20 lowers an ASCII capital; requiring the lowered byte to be a
                       // letter keeps pairs like '@' and '`', which share that form, from
                       // matching.
                       const char lower = char(a | 0x20);
                       return a == b || (lower >= 'a' && lower <= 'z' && lower == char(b | 0x20));
                   }))
                return int(i);
        }
        return -1;
    }
    if (m_server)
        return m_server->record().indexOf(name);
    // Compared as UTF-8 bytes (SQLite's own rule for names: Latin letters
    // without regard to case, every other character exactly), without a
    // QString per column and name.
    const QByteArray wanted = name.toUtf8();
    const int n = sqlite3_column_count(m_stmt);
    for (int i = 0; i < n; ++i) {
        const char *have = sqlite3_column_name(m_stmt, i);
        // sqlite3_stricmp folds ASCII case only.
        if (have && sqlite3_stricmp(have, wanted.constData()) == 0)
            return i;
    }
    return -1;
}

bool DirectQuery::serverPlainText(int column) const
{
    // Out-of-range columns, and all columns of the SQLite path, give false.
    return column >= 0 && size_t(column) < m_pgPlain.size() && m_pgPlain[size_t(column)];
}

const char *DirectQuery::serverBytes(int column, int &size) const
{
    // No bounds check: column and m_pgRow must name a cell of the current result.
    size = PQgetlength(m_pgResult, m_pgRow, column);
    return PQgetvalue(m_pgResult, m_pgRow, column); // "" for null
}

QVariant DirectQuery::serverValue(int column) const
{
    // The driver's conversions (a value of a type it does not know is text).
    const Oid type = PQftype(m_pgResult, column);
    // A NULL keeps its type: a null QVariant of the mapped Qt type, a null QString for plain text,
    // and an invalid QVariant for the listed types not mapped here.
    if (PQgetisnull(m_pgResult, m_pgRow, column)) {
        switch (type) {
        case kBool: return QVariant(QMetaType::fromType<bool>());
        case kInt8: return QVariant(QMetaType::fromType<qlonglong>());
        case kInt2: case kInt4: case kRegproc: case kOid: case kXid: case kCid:
            return QVariant(QMetaType::fromType<int>());
        case kFloat4: case kFloat8: case kNumeric: return QVariant(QMetaType::fromType<double>());
        case kBytea: return QVariant(QMetaType::fromType<QByteArray>());
        default: return plainTextType(type) ? QVariant(QMetaType::fromType<QString>()) : QVariant();
        }
    }
    int size = 0;
    const char *p = serverBytes(column, size);
    switch (type) {
    // Text format sends booleans as 't' or 'f'.
    case kBool: return QVariant(p[0] == 't');
    case kInt8: return QVariant(qlonglong(QByteArrayView(p, size).toLongLong()));
    case kInt2: case kInt4: case kRegproc: case kOid: case kXid: case kCid: return QVariant(std::atoi(p));
    case kFloat4: case kFloat8: case kNumeric: {
        bool ok = false;
        const double d = QByteArrayView(p, size).toDouble(&ok);
        if (ok)
            return QVariant(d);
        if (qstricmp(p, "NaN") == 0)
            return QVariant(qQNaN());
        if (qstricmp(p, "Infinity") == 0)
            return QVariant(qInf());
        if (qstricmp(p, "-Infinity") == 0)
            return QVariant(-qInf());
        return QVariant();
    }
    case kBytea: {
        size_t n = 0;
        // PQunescapeBytea decodes the text form into newly allocated bytes, which are copied into
        // the QByteArray and freed at once.
        unsigned char *data = PQunescapeBytea(reinterpret_cast<const unsigned char *>(p), &n);
        QByteArray b(reinterpret_cast<const char *>(data), qsizetype(n));
        PQfreemem(data);
        return QVariant(b);
    }
    // A text not in ISO form gives an invalid value.
    case kDate: return QVariant(QDate::fromString(QString::fromLatin1(p), Qt::ISODate));
    case kTime: case kTimeTz: return QVariant(QTime::fromString(QString::fromLatin1(p), Qt::ISODate));
    case kTimestamp: case kTimestampTz: return QVariant(QDateTime::fromString(QString::fromLatin1(p), Qt::ISODate));
    case kAbstime: case kReltime: return QVariant(QDate::fromString(QString::fromLatin1(p), Qt::ISODate));
    // Plain text keeps its leading byte-order marks through textOf().
    default: return QVariant(textOf(p, size));
    }
}

QString DirectQuery::text(int column) const
{
    if (m_pgResult) {
        // Typed columns go through serverValue()'s conversion and then toString().
        if (!serverPlainText(column))
            return serverValue(column).toString();
        if (PQgetisnull(m_pgResult, m_pgRow, column))
            return QString();
        int size = 0;
        const char *p = serverBytes(column, size);
        return textOf(p, size);
    }
    if (m_server)
        return m_server->value(column).toString();
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!p)
        return QString();
    // sqlite3_column_text renders numbers as text, and a NULL gives a null QString.
    return textOf(p, sqlite3_column_bytes(m_stmt, column));
}

// Returns the column's cached QString when its bytes equal the previous row's, so a value repeated
// over rows is decoded once and shared.
QString DirectQuery::sharedText(int column)
{
    if (column < 0)
        return QString();
    // Driver rows and converted server types have no raw bytes to compare, so they are decoded
    // every time.
    if (m_server || (m_pgResult && !serverPlainText(column)))
        return text(column);
    const char *p;
    size_t n;
    if (m_pgResult) {
        if (PQgetisnull(m_pgResult, m_pgRow, column))
            return QString();
        int size = 0;
        p = serverBytes(column, size);
        n = size_t(size);
    } else {
        p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        if (!p)
            return QString();
        n = size_t(sqlite3_column_bytes(m_stmt, column));
    }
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
    if (m_pgResult)
        return PQgetisnull(m_pgResult, m_pgRow, column);
    if (m_server)
        return m_server->value(column).isNull();
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool DirectQuery::integer(int column, qint64 &out) const
{
    if (m_pgResult) {
        const Oid type = PQftype(m_pgResult, column);
        // NULL sets 0 and returns false.
        if (PQgetisnull(m_pgResult, m_pgRow, column)) {
            out = 0;
            return false;
        }
        // Typed non-integer columns go through their converted text; for example, numeric 42 reads
        // as 42, while 4.5 fails.
        if (!serverPlainText(column) && type != kInt2 && type != kInt4 && type != kInt8) {
            bool ok = false;
            out = serverValue(column).toString().trimmed().toLongLong(&ok);
            return ok;
        }
        int size = 0;
        const char *p = serverBytes(column, size);
        bool ok = false;
        // Integer and plain-text columns parse their bytes directly, spaces trimmed; for example,
        // " 17 " gives 17.
        out = QByteArrayView(p, size).trimmed().toLongLong(&ok);
        return ok;
    }
    if (m_server) {
        const QVariant v = m_server->value(column);
        bool ok = false;
        // NULL sets 0, and ok stays false.
        out = v.isNull() ? 0 : v.toString().trimmed().toLongLong(&ok);
        return ok;
    }
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        out = sqlite3_column_int64(m_stmt, column);
        return true;
    case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(m_stmt, column);
        // Only whole, finite doubles inside ±9e18 count; for example, 3.0 gives 3, while 3.5
        // fails.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18) {
            out = qint64(d);
            return true;
        }
        return false;
    }
    case SQLITE_TEXT: {
        bool ok = false;
        // Text counts only when all of it, spaces trimmed, is an integer.
        out = text(column).trimmed().toLongLong(&ok);
        return ok;
    }
    default:
        return false;
    }
}

QVariant DirectQuery::variant(int column) const
{
    if (m_pgResult)
        return serverValue(column);
    if (m_server)
        return m_server->value(column);
    // SQLite's storage class of the value, not the declared column type, picks the QVariant type.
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
    // Plain server columns point into the result itself, valid until the result is freed.
    if (m_pgResult && serverPlainText(column))
        return serverBytes(column, size);
    if (m_pgResult || m_server) {
        // Other server values are converted into a per-column buffer in the object, so the pointer
        // stays valid until that column is read again.
        if (m_serverBytes.size() <= size_t(column))
            m_serverBytes.resize(size_t(column) + 1);
        QByteArray &bytes = m_serverBytes[size_t(column)];
        bytes = (m_pgResult ? serverValue(column) : m_server->value(column)).toString().toUtf8();
        size = int(bytes.size());
        return bytes.constData(); // "" for null
    }
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    size = p ? sqlite3_column_bytes(m_stmt, column) : 0;
    // NULL gives an empty string of size 0, never a null pointer.
    return p ? p : "";
}

QString DirectQuery::rawText(int column) const
{
    // NULL shows as the word NULL, which a stored text of those four letters also shows.
    return isNull(column) ? QStringLiteral("NULL") : text(column);
}

} // namespace vondrel::detail
