#pragma once
// Pages of a long visit list read from the store on a connection of its own
// (a worker's): the desk's SQLite file, or the PostgreSQL server it shares
// with other desks (a connection of its own to the same server). Rows come
// in a list column's order, by key (keyset paging: each page starts at the
// sort value and rowid of its first row, never at an OFFSET). The key of
// every pageRows-th row (the anchors) lets a page anywhere in the list be
// read with one indexed seek.
//
// Texts sort by their stored characters with the Latin letters A to Z
// without regard to case (SQLite's NOCASE, which every program writing the
// file knows, so the sort indexes stay usable by all of them; on the server
// the same rule as lower() and byte order under the "C" collation); missing
// texts sort as empty ones; the rowid breaks ties (stable while the list is
// open).
//
// Errors are kept (error()), never shown: the worker hands them over.
#include "StoreEngine.h"
#include "Storemanage_visit.h"

#include <QHash>
#include <QSqlDatabase>
#include <QStringList>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3;
struct pg_cancel;

namespace vondrel::detail {
class DirectQuery;
}

namespace vondrel {

// Makes the indexes the list's sort orders need (one per sortable column),
// in one transaction, when missing. Run when the store is opened for writing.
// On either engine (the server's indexes are on its own expressions).
bool ensureSortIndexes(QSqlDatabase &db, QString &error);
// The name and CREATE INDEX statement of each of those indexes (each one is
// made whole or not at all, so they may be made one at a time).
std::vector<std::pair<QString, QString>> sortIndexStatements(StoreEngine engine);
// Every one of them is on the file.
bool hasSortIndexes(QSqlDatabase &db);

class VisitPager {
public:
    static constexpr int pageRows = 128;

    struct Order {
        int column = 6;        // list column (see VisitListModel); 8, the stay, keeps entry order
        bool ascending = true;
    };
    // One anchor: the sort value and tie key of a page's first row.
    struct Anchor {
        QVariant value; // as stored: text, or a number where a file holds one
        QVariant key;   // the rowid on the file, the visit ID on the server
    };

    // Where the store is: the file, or the server.
    struct Source {
        StoreEngine engine = StoreEngine::Sqlite;
        QString dbPath;        // SQLite
        ServerSettings server; // PostgreSQL
    };
    // The current data module's store (an empty file path when there is none).
    static Source currentStore();

    VisitPager() = default;
    ~VisitPager();
    VisitPager(const VisitPager &) = delete;
    VisitPager &operator=(const VisitPager &) = delete;

    // Opens the store for reading; false (error()) when it cannot. A server
    // connection belongs to the thread that opened it: close() there too.
    bool open(const Source &source);
    bool open(const QString &dbPath) { return open(Source{StoreEngine::Sqlite, dbPath, {}}); }
    bool isOpen() const { return m_db != nullptr || (m_serverOpen && !m_lost); }
    void close();
    // The server's connection broke under the last statement (it counts as
    // closed; open() connects anew).
    bool connectionLost() const { return m_lost; }

    // Stops the statement running on this connection (any thread may call;
    // it never waits on the network).
    void interrupt();

    // count(*) of the rows matching `condition` (" where ..." or empty).
    std::optional<qint64> count(const QString &condition, const QVariantList &params);
    // The anchors of every page, in order (anchors[0] is the first row).
    std::optional<std::vector<Anchor>> anchors(const QString &condition, const QVariantList &params, Order order);
    // The page starting at `anchor` (the first page with no anchor): at most
    // `limit` rows in order. Rows that cannot be read are skipped and named
    // in rowErrors().
    std::optional<VisitRows> page(const QString &condition, const QVariantList &params, Order order,
                                  const Anchor *anchor, int limit = pageRows);

    // The names of the companions of the visits `ids` (the titles of their
    // companion photos, in the order stored), by visit ID: for an export
    // read on this connection.
    std::optional<QHash<QString, QStringList>> companionTitles(const QStringList &ids);

    QString error() const { return m_error; }
    bool wasInterrupted() const { return m_interrupted; }
    QStringList rowErrors() const { return m_rowErrors; }

    // The SQL sort expression of a list column (the expression of its index).
    static QString sortExpression(int column, StoreEngine engine = StoreEngine::Sqlite);
    // What breaks ties in every order: "rowid" on the file, the ID on the server.
    static QString tieKey(StoreEngine engine);
    // The server connection's application_name (the server's activity view
    // tells the list's connection from the desk's by it).
    static constexpr const char *serverApplicationName = "Vondrel visit list";

private:
    bool prepare(detail::DirectQuery &q, const QString &sql, const QVariantList &params);
    void keepError(const detail::DirectQuery &q);
    // Marks a statement of this connection running (interrupt() cancels only then).
    struct Running;

    StoreEngine m_engine = StoreEngine::Sqlite;
    sqlite3 *m_db = nullptr;
    QString m_serverName; // Qt SQL connection name while open
    bool m_serverOpen = false;
    bool m_lost = false;
    std::mutex m_cancelLock; // guards m_cancel against interrupt() from other threads
    std::shared_ptr<pg_cancel> m_cancel;
    std::atomic<bool> m_running{false};
    QString m_error;
    bool m_interrupted = false;
    QStringList m_rowErrors;
};

} // namespace vondrel
