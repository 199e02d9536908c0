#pragma once
// The search index of the visit list on SQLite: an FTS5 table with the
// trigram tokenizer over the five searched columns (姓名, 证件号码, 联系电话,
// 工作单位, 被访人), kept by triggers in the file itself, so every program
// that writes visits into the file (older desks included) keeps it right.
//
// The index only narrows the rows a search looks at: the search's own LIKE
// condition still decides, so a search finds exactly the rows the scan
// finds. Texts of fewer than three characters have no trigram and are
// scanned.
//
// The FTS rows are keyed by a table of their own (MJVisiterTrigramKey: an
// INTEGER PRIMARY KEY and the visit ID): MJVisiter's rowid is no stable key,
// since VACUUM (and VACUUM INTO, the store's copies) may renumber it.
//
// The table names matter to the start-up check: SQLite 3.40's quick_check
// checks only the tables (not the free pages) when a virtual table comes
// first in its table hash, which depends on the names. With the names used
// here the whole file is checked; the damaged-store tests (a damaged free
// page list) fail if a new table changes that.
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <optional>
#include <utility>
#include <vector>

namespace vondrel {

// The columns a search looks in.
inline constexpr const char *kSearchedColumns[] = {"姓名", "证件号码", "联系电话", "工作单位", "被访人"};

// On a PostgreSQL server: pg_trgm's GIN index over each searched column, as
// the search's condition compares it (sqltext::searchedText), so a search of
// three characters or more reads the index instead of every visit. Made once
// by the first desk that opens the database (the others wait for it); the
// LIKE condition still decides, so the rows are those of a scan. False with
// `error` when the extension or an index cannot be made (the search then
// scans, as before).
bool ensureServerSearchIndex(QSqlDatabase &db, QString &error);
// The name and CREATE INDEX statement of each of those indexes.
std::vector<std::pair<QString, QString>> serverSearchIndexStatements();
// pg_trgm on the server (in a transaction of its own, under the schema
// lock); false with `error` when it cannot be made.
bool ensureServerSearchExtension(QSqlDatabase &db, QString &error);

// Makes the index tables and triggers and fills them from the visits, in one
// transaction, when the file has none yet; true when the index is there
// afterwards. `error` says why not. Run when the store is opened for writing.
bool ensureSearchIndex(QSqlDatabase &db, QString &error);

// The index of the current data module's file is there.
bool hasSearchIndex();

// The same index made in batches on a connection of its own (the list's
// index worker, for a file of many visits), so the desk's own saves wait at
// most one batch. It is built under names of its own (MJVisiterTrigramNew,
// MJVisiterTrigramKeyNew, kept right by triggers of their own meanwhile)
// that no search reads, and renamed to the index's names in one transaction
// at the end: a search never reads a half-made index (nor does an older
// desk, which looks for the final names). Stopped at any point, the next
// start goes on from what is there.
namespace searchindexbuild {
// Visits indexed per transaction.
constexpr int batchRows = 20000;
// The index's own tables are there; a leftover half-made one (an older desk
// made the index meanwhile) is dropped. False (error set) on failure.
bool begin(QSqlDatabase &db, bool &alreadyThere, QString &error);
// Indexes the next visits after rowid `after` (at most `rows` of them)
// that are not indexed yet; the last rowid looked at, `after` when none is
// left, nothing on failure.
std::optional<qint64> fill(QSqlDatabase &db, qint64 after, QString &error, int rows = batchRows);
// The half-made index becomes the index.
bool finish(QSqlDatabase &db, QString &error);
// A half-made index is on the file.
bool pending(QSqlDatabase &db);
} // namespace searchindexbuild

// For a search text (trimmed) of three characters or more, the condition
// that narrows MJVisiter's rows to those the index finds for it: "ID in
// (...)", with its value appended to `params`. Empty when the text is too
// short for the index (the search then scans).
QString searchIndexCondition(const QString &search, QVariantList &params);

// The FTS5 query of that condition: the text's trigrams (a spread of at
// most maxTerms of them), each quoted, joined by AND; empty below three
// characters.
QString searchIndexQuery(const QString &search, int maxTerms = 16);

} // namespace vondrel
