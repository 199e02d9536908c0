#pragma once
// Plumbing shared by the store sources (not part of the store's interface).
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <string>
#include <vector>

#include "StoreEngine.h"
#include "TDataModule1.h"

#include <QStringList>

namespace vondrel::detail {

// Desks that start together on a server make or upgrade its tables once:
// the schema steps hold this transaction lock of the server (any number,
// the same on every desk).
constexpr qint64 kSchemaLock = 0x566f6e6472656c; // "Vondrel"
// The desk that makes a server's list indexes beside its work (without a
// transaction, see ListIndexBuilder) holds this session lock meanwhile;
// another desk that wants to make them waits for it and finds them made.
constexpr qint64 kListIndexLock = kSchemaLock + 1;

// Opens a server connection under `connectionName` (Qt SQL's list); on
// failure says why in one of the few kinds and a message for the guard.
bool openServerConnection(const QString &connectionName, const ServerSettings &server,
                          TDataModule1::ServerProblem &problem, QString &message);
// Whether an open server database with tables is the desk's, at a version
// this build can work with; `version` gets the version row's value.
bool checkServerTables(QSqlDatabase &db, const QString &where, TDataModule1::ServerProblem &problem, QString &message,
                       int *version);
// Its tables in lower case, or nothing (error set).
std::optional<QStringList> serverTables(QSqlDatabase &db, QString &error);

// The engine of the current data module (SQLite when there is none).
StoreEngine currentEngine();

// The current data module's open connection; otherwise reports why there is
// none (the data module's own open error) and returns nothing.
std::optional<QSqlDatabase> connection();

// Prepares `sql` on the connection, binds `params` in order and runs it.
// Reports the driver's message and returns nothing on any error.
std::optional<QSqlQuery> run(const QString &sql, const QVariantList &params = {},
                             bool forwardOnly = true);

// Reports a database error with the driver's message. A damaged file makes
// the store read-only (TDataModule1::markDamaged); a write into a store that
// is read-only reports why it is.
void reportDbError(const QSqlError &error);
// The same for a result code and message straight from sqlite3.
void reportSqliteError(int code, const QString &text);

// Prepares `sql` on `db`, binds `params` in order and runs it, reporting
// nothing: on failure `error` holds the driver's message (schema steps show
// it inside their own message). Without parameters the text is run as it
// is (the server prepares only queries, not table definitions).
bool runStatement(QSqlDatabase &db, const QString &sql, const QVariantList &params, QString &error);
// Ends the transaction open on `db`: commits when `ok`, else (or when the
// commit fails, with the driver's words in `error`) rolls it back. True
// when it was committed.
bool endTransaction(QSqlDatabase &db, bool ok, QString &error);

// Binds `value` to the next placeholder of `q`. The driver hands texts to
// SQLite as UTF-16, and SQLite takes a leading U+FEFF (or U+FFFE) of such a
// text for a byte-order mark and drops it (or swaps the bytes): such texts
// get one mark more, which SQLite takes away again, so the text is stored
// exactly as given.
void bindValue(QSqlQuery &q, const QVariant &value);

// Binds the listing condition: `sql` + " " + condition + tail.
QString withCondition(const QString &head, const QString &condition, const QString &tail = QString());

} // namespace vondrel::detail

struct sqlite3;
struct sqlite3_stmt;
struct pg_conn;
struct pg_result;

namespace vondrel::detail {

// The libpq connection under a Qt SQL server connection; nullptr for
// another driver or a connection that is not open.
pg_conn *serverHandle(const QSqlDatabase &db);

// A stored UTF-8 text as QString, keeping leading byte-order marks (which
// QString::fromUtf8 would drop).
QString textOfUtf8(const char *p, qsizetype n);

// A statement run straight on the connection's sqlite3 handle. Listings that
// may return many rows use it: texts come out as UTF-8 and become QString
// once, without the driver's per-column variant and UTF-16 copies. On a
// server it runs straight on the connection's libpq handle as well: one
// round trip with the values sent apart (the driver prepares, executes and
// frees a named statement: three), the whole result at once (the driver's
// forward-only reading makes one result per row), values read as the
// driver would give them. Values of a type the direct path does not send
// (anything but texts, whole numbers and null) go through the driver.
class DirectQuery {
public:
    DirectQuery() = default;
    ~DirectQuery();
    DirectQuery(const DirectQuery &) = delete;
    DirectQuery &operator=(const DirectQuery &) = delete;

    // Prepares and binds; reports the error and returns false on failure.
    bool prepare(const QString &sql, const QVariantList &params);
    // The same on a connection of the caller's own (a worker's). Quiet:
    // errors are kept (error(), rowErrors()) instead of reported, for the
    // worker to hand them to the UI thread.
    bool prepareOn(sqlite3 *db, const QString &sql, const QVariantList &params, bool quiet);
    // The same on a server connection of the caller's own (always quiet;
    // a statement the server cancelled counts as interrupted).
    bool prepareOnServer(QSqlDatabase &db, const QString &sql, const QVariantList &params);
    // On a server: rows come one at a time as the server sends them, for a
    // listing that may be too long to hold whole (call before preparing).
    void setStreamed(bool on) { m_streamed = on; }
    QString error() const { return m_error; }
    bool interrupted() const { return m_interrupted; }
    // A row that cannot be read: reported, or kept when quiet.
    void reportRow(const QString &text);
    QStringList rowErrors() const { return m_rowErrors; }
    // Next row: true for a row, false at the end or on an error (then
    // failed() is true and the error has been reported).
    bool next();
    bool failed() const { return m_failed; }
    // The number of rows when the whole result is at hand (a server's,
    // not streamed); otherwise -1.
    int rowsAtHand() const;

    // Column by name, matched without regard to letter case; -1 if absent.
    int column(const QString &name) const;
    QString text(int column) const;     // null gives an empty text
    // The same, sharing the QString of the previous row when the column
    // holds the same text again (sex, document type, guard, reason ...):
    // fewer allocations and less memory for long listings.
    QString sharedText(int column);
    bool isNull(int column) const;
    // The column as a 64-bit integer (integer, integral real or decimal
    // text); false when it is none of these.
    bool integer(int column, qint64 &out) const;
    QString rawText(int column) const;  // for messages
    // The column as stored: null, integer, real, text or bytes.
    QVariant variant(int column) const;
    // The column's UTF-8 bytes (valid until the next step); null gives "".
    const char *utf8(int column, int &size) const;

private:
    void fail(const QString &text, int sqliteCode = -1);
    void failOnServer(const QSqlError &error);
    // The statement straight through libpq: true when it ran or failed
    // (failed() says which), false when it is for the driver to run.
    bool runOnServer(QSqlDatabase &db, const QString &sql, const QVariantList &params);
    // The current row's value as the driver gives it.
    QVariant serverValue(int column) const;
    bool serverPlainText(int column) const;
    const char *serverBytes(int column, int &size) const;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    std::optional<QSqlQuery> m_server;
    pg_conn *m_pg = nullptr;
    pg_result *m_pgResult = nullptr;
    int m_pgRow = -1;
    bool m_streamed = false;
    bool m_pgStreaming = false; // rows of a streamed statement may follow
    std::vector<QByteArray> m_pgNames; // UTF-8
    std::vector<char> m_pgPlain; // per column: text the driver gives as it is
    bool m_failed = false;
    bool m_quiet = false;
    bool m_interrupted = false;
    QString m_error;
    QStringList m_rowErrors;
    struct LastText {
        std::string bytes;
        QString text;
    };
    std::vector<LastText> m_last;
    mutable std::vector<QByteArray> m_serverBytes; // utf8() on a server row
};

} // namespace vondrel::detail

namespace vondrel {
class VisitRow;
using VisitRows = std::vector<VisitRow>;
// The visits of a prepared query (every column of MJVisiter), at most
// `limit` of them (-1: all); rows that cannot be read are reported by `q`.
VisitRows readVisitRows(detail::DirectQuery &q, int limit = -1);
} // namespace vondrel
