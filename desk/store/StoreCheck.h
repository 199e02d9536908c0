#pragma once
// What the desk learns about "db.sqlite" before it writes anything into it:
// whether the file and its folder can be written (so that the journal files
// "-wal" and "-shm" can be made), and whether SQLite's own check finds the
// file whole. Both look at the file through connections of their own and
// never change it.
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace vondrel {

// Why the store at `dbPath` cannot be written (the system's words), or an
// empty text when it can: the file opens for writing, and the folder takes
// a new file or the existing journal files open for writing. A missing file
// counts as writable when the folder is.
QString whyNotWritable(const QString &dbPath);

struct StoreHealth {
    enum class State {
        Whole,      // "ok"
        Damaged,    // SQLite's check complains (or reads a damaged page)
        Unchecked,  // not a database, cannot be opened, interrupted: no verdict
    };
    State state = State::Unchecked;
    // SQLite's first complaint (Damaged) or why there is no verdict.
    QString complaint;
};

// Runs "PRAGMA quick_check" on a read-only connection of its own. With
// `immutable` the file is read as it lies on disk, without locks or journal
// files (for files whose folder cannot be written).
StoreHealth quickCheck(const QString &dbPath, bool immutable);

// The start-up work on a worker thread of its own ("store-check"), so that
// a large store does not hold up the start: the check, then, when the file
// is whole and `copyDue`, the day's copy (see StoreCopy.h). Results are
// taken on the thread that started it; destroying the object stops SQLite
// and joins.
class BackgroundCheck {
public:
    BackgroundCheck(QString dbPath, bool immutable, bool copyDue);
    ~BackgroundCheck();
    BackgroundCheck(const BackgroundCheck &) = delete;
    BackgroundCheck &operator=(const BackgroundCheck &) = delete;

    // Waits at most `ms` for the verdict; true once it is there.
    bool waitFor(int ms);
    bool done() const { return m_done.load(); }
    // The verdict (valid once done()).
    StoreHealth result() const;
    // Waits at most `ms` for the worker to end (verdict and copy).
    bool waitForAll(int ms);
    bool finished() const { return m_finished.load(); }
    // Why the day's copy failed; empty when it was made or not due (valid
    // once finished()).
    QString copyError() const;

private:
    void run();

    const QString m_dbPath;
    const bool m_immutable;
    const bool m_copyDue;
    mutable std::mutex m_lock;  // guards m_db, m_result, m_copyError
    std::condition_variable m_changed;
    sqlite3 *m_db = nullptr;    // the check's connection while it runs
    std::atomic<bool> m_cancelled{false};
    StoreHealth m_result;
    QString m_copyError;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

} // namespace vondrel
