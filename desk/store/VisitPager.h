#pragma once
// Pages of a long visit list read from SQLite on a connection of its own
// (a worker's), in a list column's order, by key (keyset paging: each page
// starts at the sort value and rowid of its first row, never at an OFFSET).
// The key of every pageRows-th row (the anchors) lets a page anywhere in the
// list be read with one indexed seek.
//
// Texts sort by their stored characters with the Latin letters A to Z
// without regard to case (SQLite's NOCASE, which every program writing the
// file knows, so the sort indexes stay usable by all of them); missing texts
// sort as empty ones; the rowid breaks ties (stable while the list is open).
//
// Errors are kept (error()), never shown: the worker hands them over.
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
#include <optional>
#include <vector>

struct sqlite3;

namespace vondrel {

// Makes the indexes the list's sort orders need (one per sortable column),
// in one transaction, when missing. Run when the store is opened for writing.
bool ensureSortIndexes(QSqlDatabase &db, QString &error);

class VisitPager {
public:
    static constexpr int pageRows = 128;

    struct Order {
        int column = 6;        // list column (see VisitListModel); 8, the stay, keeps entry order
        bool ascending = true;
    };
    // One anchor: the sort value and rowid of a page's first row.
    struct Anchor {
        QVariant value; // as stored: text, or a number where a file holds one
        qint64 rowid = 0;
    };

    VisitPager() = default;
    ~VisitPager();
    VisitPager(const VisitPager &) = delete;
    VisitPager &operator=(const VisitPager &) = delete;

    // Opens `dbPath` for reading; false (error()) when it cannot.
    bool open(const QString &dbPath);
    bool isOpen() const { return m_db != nullptr; }

    // Stops the statement running on this connection (any thread may call).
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
    static QString sortExpression(int column);

private:
    sqlite3 *m_db = nullptr;
    QString m_error;
    bool m_interrupted = false;
    QStringList m_rowErrors;
};

} // namespace vondrel
