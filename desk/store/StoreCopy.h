#pragma once
// Consistent copies of "db.sqlite" kept beside it: one a day at start-up and
// one before every schema upgrade, the last kKeptStoreCopies of them.
//
// A copy is named "db-copy-<yyyyMMdd-HHmmss>[-<tag>].sqlite" in the store's
// folder. It is SQLite's own consistent snapshot ("VACUUM INTO", through a
// read-only connection of its own, so the desk may write meanwhile) written
// into a temporary file of the atomic writer, which then checks the fsync
// and renames it: a copy is whole or not there.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>

namespace vondrel {

constexpr int kKeptStoreCopies = 7;

// The copies of the store at `dbPath`, oldest first (full paths).
QStringList storeCopies(const QString &dbPath);

// True when a copy made on `day` exists (with `tag` in its name, when one
// is given).
bool hasCopyOfDay(const QString &dbPath, const QDate &day, const QString &tag = QString());

// Copies the store at `dbPath` as of `when`, with an optional `tag` in the
// name ("before-v3"), then removes the oldest copies beyond
// kKeptStoreCopies. Returns the copy's path; on failure an empty text, no
// copy and no temporary file, and `error` says why (SQLite's or the
// system's words). Setting `*cancel` (from any thread) stops a copy under
// way, with the same result as a failure.
QString makeStoreCopy(const QString &dbPath, const QDateTime &when, const QString &tag, QString *error,
                      const std::atomic<bool> *cancel = nullptr);

} // namespace vondrel
