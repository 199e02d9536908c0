#pragma once
// The desk's journal of registrations that have not reached the shared
// server yet: "journal.sqlite" in the data folder, an SQLite file of its own
// (WAL, synchronous=FULL, checked when opened), so an entry that append()
// accepted survives a crash, a kill or a power cut of the desk.
//
// One entry is one save of the registration form: the whole visit record
// (its key chosen at the desk, so the server takes it under the same key),
// the pictures with their bytes and keys, which guard saved it and when by
// the desk's clock. Entries are kept in the order they were written and are
// taken out only after the server has committed them (JournalReplay.h).
//
// The file also keeps what the desk needs to work while its server is away
// when it starts then: the last watchlist and visit reasons read from the
// server, and the operation log lines made offline until they are sent.
// An older file without those tables is given them when it is opened.
#include "Storemanage_visit.h"
#include "Storemanage_watch.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <vector>

struct sqlite3;

namespace vondrel {

struct JournalPicture {
    QString id;    // picture key (chosen at the desk for a new picture)
    QString title; // "sfz", "Main" or a companion's name
    QString ext;   // extension with its dot, or empty
    QByteArray bytes;
};

// An operation log line made while the server was away; it keeps the
// desk's time and guard.
struct JournalLogLine {
    qint64 seq = 0; // order of writing; set by appendLog()
    QString time;   // "yyyy-MM-dd hh:mm:ss" by the desk's clock
    QString guard;
    QString action;
    QString visitId; // empty when the line belongs to no visit
    QString detail;
};

struct JournalEntry {
    enum class Kind { Register, Change, Leave };
    qint64 seq = 0;      // order of writing; set by append()
    Kind kind = Kind::Register;
    visitInfo visit;     // the whole record; visit.id is never empty
    std::vector<JournalPicture> pictures;
    QString guard;       // the guard logged in at the desk
    QString deskTime;    // "yyyy-MM-dd hh:mm:ss" by the desk's clock
    // The log lines of this visit that wait (filled by entries()/first()
    // for the first entry of each visit): sent in the entry's transaction.
    std::vector<JournalLogLine> log;
};

class VisitJournal {
public:
    static QString fileName() { return QStringLiteral("journal.sqlite"); }

    // Opens (or makes) <dataFolder>/journal.sqlite. A file that is not a
    // journal, or is damaged, is left as it is and error() says why.
    explicit VisitJournal(const QString &dataFolder);
    ~VisitJournal();
    VisitJournal(const VisitJournal &) = delete;
    VisitJournal &operator=(const VisitJournal &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    QString error() const { return m_error; }
    QString path() const { return m_path; }

    // Writes the entry with its pictures in one transaction and gives it
    // the next sequence number; true once it is on disk. Reports nothing:
    // error() holds SQLite's words.
    bool append(JournalEntry &entry);
    // The entries in the order written (pictures included).
    std::vector<JournalEntry> entries(int limit = -1);
    // The first entry, or nothing when the journal is empty (or on error).
    std::optional<JournalEntry> first();
    // Takes an entry out (after the server has it).
    bool remove(qint64 seq);
    // Takes an entry out with the log lines it carried, in one transaction.
    bool remove(const JournalEntry &entry);
    // How many entries wait; -1 on error.
    int count();
    // The newest journaled state of each visit that waits, in the order of
    // its first entry (no picture bytes): what the list shows as unsent.
    // `registeredHere` gets the keys of those registered at this desk (the
    // server has not had them).
    std::vector<visitInfo> pendingVisits(std::set<QString> *registeredHere = nullptr);

    // Operation log lines made offline: written like entries (on disk
    // once true), read in the order written, taken out once sent.
    bool appendLog(JournalLogLine &line);
    std::vector<JournalLogLine> logLines();
    bool removeLog(qint64 seq);
    int logCount(); // -1 on error

    // The desk's copies of the server's watchlist and visit reasons, read
    // last from the server `server` (its describe() text). Each keep
    // replaces the copy in one transaction; the kept* functions give
    // nothing when no copy of that server was kept.
    bool keepWatchlist(const QString &server, const std::vector<watchInfo> &entries);
    std::optional<std::vector<watchInfo>> keptWatchlist(const QString &server);
    bool keepReasons(const QString &server, const QStringList &reasons);
    std::optional<QStringList> keptReasons(const QString &server);

private:
    bool exec(const char *sql);
    std::vector<JournalEntry> read(const char *sql, int limit, bool withPictures);
    void setError(const QString &what);
    std::vector<JournalLogLine> readLog(const QString *visitId, bool *ok = nullptr);
    // Runs `body` between BEGIN IMMEDIATE and COMMIT; rolled back when it
    // gives false (error() says why).
    template <typename Body> bool inTransaction(const QString &what, Body body);

    QString m_path;
    QString m_error;
    sqlite3 *m_db = nullptr;
};

} // namespace vondrel
