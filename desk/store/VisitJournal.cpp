/*
 * Keeps a local SQLite file of visit saves that wait for the server, the operation log lines that
 * go with them, and kept copies of the watchlist and the visit reasons, each copy tagged with the
 * server it was read from. The constructor makes the file with owner-only access, has SQLite check
 * it, then sets WAL with full sync and creates the tables in one transaction. On any failure it
 * leaves m_db null and m_error set, and every method then returns its failure result. Writes go
 * through inTransaction, so a step that fails rolls back the whole call. Entries are read oldest
 * first by seq; remove takes an entry back out with its pictures and the log lines that read
 * attached to it.
 */
#include "VisitJournal.h"

#include "AtomicFile.h"
#include "FolderPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <sqlite3.h>

namespace vondrel {

namespace {

// seq is INTEGER PRIMARY KEY AUTOINCREMENT, so SQLite never hands out a deleted seq again and
// later entries always sort after earlier ones. JournalPicture rows belong to the entry with the
// same seq, ordered by pos. KeptCopy holds one row per kept copy naming the server it came from.
const char *const kSchema =
    "CREATE TABLE IF NOT EXISTS JournalEntry ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, visit_id TEXT NOT NULL,"
    " guard TEXT NOT NULL, desk_time TEXT NOT NULL, visit TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS JournalPicture ("
    " seq INTEGER NOT NULL, pos INTEGER NOT NULL, id TEXT NOT NULL, title TEXT NOT NULL,"
    " ext TEXT NOT NULL, bytes BLOB NOT NULL, PRIMARY KEY(seq, pos));"
    // Added later: IF NOT EXISTS gives an older file these tables as it opens.
    "CREATE TABLE IF NOT EXISTS JournalLog ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, guard TEXT NOT NULL,"
    " action TEXT NOT NULL, visit_id TEXT NOT NULL, detail TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS KeptCopy (what TEXT PRIMARY KEY, server TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS KeptWatch ("
    " pos INTEGER PRIMARY KEY, id TEXT NOT NULL, doc_number TEXT NOT NULL, name TEXT NOT NULL,"
    " level TEXT NOT NULL, note TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS KeptReason (pos INTEGER PRIMARY KEY, reason TEXT NOT NULL);";

// Gives the text stored in the kind column; the empty string after the switch is only reached for
// a value outside the enum.
QString kindName(JournalEntry::Kind k)
{
    switch (k) {
    case JournalEntry::Kind::Register: return QStringLiteral("register");
    case JournalEntry::Kind::Change: return QStringLiteral("change");
    case JournalEntry::Kind::Leave: return QStringLiteral("leave");
    }
    return {};
}

// Any text that is neither "leave" nor "change", including "register" and an empty string, is read
// as Register.
JournalEntry::Kind kindOf(const QString &s)
{
    if (s == QLatin1String("leave"))
        return JournalEntry::Kind::Leave;
    if (s == QLatin1String("change"))
        return JournalEntry::Kind::Change;
    return JournalEntry::Kind::Register;
}

// The record's fields by name: a journal written by this build is read by
// the next one even when the record gains fields.
QByteArray toJson(const visitInfo &v)
{
    QJsonObject o;
    o[QStringLiteral("id")] = v.id;
    o[QStringLiteral("name")] = v.name;
    o[QStringLiteral("sex")] = v.sex;
    o[QStringLiteral("birthDate")] = v.birthDate;
    o[QStringLiteral("visitee")] = v.visitee;
    o[QStringLiteral("docType")] = v.docType;
    o[QStringLiteral("docNumber")] = v.docNumber;
    o[QStringLiteral("phone")] = v.phone;
    o[QStringLiteral("address")] = v.address;
    o[QStringLiteral("remark")] = v.remark;
    o[QStringLiteral("entryTime")] = v.entryTime;
    o[QStringLiteral("leaveTime")] = v.leaveTime;
    o[QStringLiteral("visitState")] = v.visitState;
    o[QStringLiteral("guardOnDuty")] = v.guardOnDuty;
    o[QStringLiteral("reason")] = v.reason;
    o[QStringLiteral("workUnit")] = v.workUnit;
    o[QStringLiteral("companions")] = v.companions;
    o[QStringLiteral("entryGate")] = v.entryGate;
    o[QStringLiteral("leaveGate")] = v.leaveGate;
    // Compact JSON keeps the visit column to one line of text per entry.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

visitInfo fromJson(const QByteArray &json)
{
    // Text that is not a JSON object gives an empty object, so every field comes back empty. A
    // missing or non-string key gives "" through the toString default, so a journal written before
    // a field existed reads that field as "" (for example entryGate).
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    auto s = [&](const char *key) { return o.value(QLatin1String(key)).toString(QStringLiteral("")); };
    visitInfo v;
    v.id = s("id");
    v.name = s("name");
    v.sex = s("sex");
    v.birthDate = s("birthDate");
    v.visitee = s("visitee");
    v.docType = s("docType");
    v.docNumber = s("docNumber");
    v.phone = s("phone");
    v.address = s("address");
    v.remark = s("remark");
    v.entryTime = s("entryTime");
    v.leaveTime = s("leaveTime");
    v.visitState = s("visitState");
    v.guardOnDuty = s("guardOnDuty");
    v.reason = s("reason");
    v.workUnit = s("workUnit");
    // A missing companions key gives 0.
    v.companions = o.value(QLatin1String("companions")).toInt();
    v.entryGate = s("entryGate");
    v.leaveGate = s("leaveGate");
    return v;
}

// A prepared statement that finalizes itself.
class Stmt {
public:
    // Length -1 makes SQLite read the SQL up to its terminating NUL. A statement that fails to
    // prepare leaves m_stmt null and ok() false; finalizing a null statement is a no-op in SQLite.
    // Only the first statement of the text is compiled, which is why kSchema goes through exec
    // instead.
    Stmt(sqlite3 *db, const char *sql) { m_ok = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) == SQLITE_OK; }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    bool ok() const { return m_ok; }
    sqlite3_stmt *get() const { return m_stmt; }
    void text(int i, const QString &s)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because b is destroyed when this function
        // returns.
        const QByteArray b = s.toUtf8();
        sqlite3_bind_text(m_stmt, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    void blob(int i, const QByteArray &b)
    {
        // A null pointer would bind SQL NULL, which the NOT NULL bytes column refuses; "" makes an
        // empty picture a zero-length blob.
        sqlite3_bind_blob(m_stmt, i, b.isEmpty() ? "" : b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    void integer(int i, qint64 n) { sqlite3_bind_int64(m_stmt, i, n); }
    QString columnText(int i) const
    {
        // The text is fetched before its byte count, as SQLite requires, so the count is that of
        // the UTF-8 form. A NULL column gives a null pointer with size 0, which becomes an empty
        // string.
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, i)),
                                 sqlite3_column_bytes(m_stmt, i));
    }
    QByteArray columnBytes(int i) const
    {
        // The blob is fetched before its size; a zero-length blob gives a null pointer with size
        // 0, which becomes an empty array.
        const void *p = sqlite3_column_blob(m_stmt, i);
        return QByteArray(static_cast<const char *>(p), sqlite3_column_bytes(m_stmt, i));
    }

private:
    sqlite3_stmt *m_stmt = nullptr;
    bool m_ok = false;
};

} // namespace

// BEGIN IMMEDIATE takes the write lock up front, so a busy file is met at the start (after the
// busy timeout) and not halfway through the body. When the body fails, setError records `what`
// with SQLite's message; m_error is saved and restored around ROLLBACK so the rollback's own
// message cannot replace the reason. A failed COMMIT is rolled back the same way and keeps the
// commit's message. Without a connection it returns false and leaves m_error as it was.
template <typename Body> bool VisitJournal::inTransaction(const QString &what, Body body)
{
    if (!m_db || !exec("BEGIN IMMEDIATE"))
        return false;
    if (!body()) {
        setError(what);
        const QString why = m_error;
        exec("ROLLBACK");
        m_error = why;
        return false;
    }
    if (!exec("COMMIT")) {
        const QString why = m_error;
        exec("ROLLBACK");
        m_error = why;
        return false;
    }
    return true;
}

VisitJournal::VisitJournal(const QString &dataFolder)
    : m_path(vq::withTrailingSlash(dataFolder) + fileName())
{
    // The folder must exist before the empty file can be written into it.
    QDir().mkpath(dataFolder);
    // It holds visitors' records and the watchlist: readable by the desk's
    // user only. A new file starts empty (SQLite takes that as a new
    // database) with mode 0600, which its WAL files inherit.
    if (!QFileInfo::exists(m_path)) {
        QString why;
        if (!vq::writeFileAtomically(m_path, QByteArray(), true, &why)) {
            m_error = QStringLiteral("无法创建本机登记日志 %1: %2").arg(QDir::toNativeSeparators(m_path), why);
            return;
        }
    }
    sqlite3 *db = nullptr;
    const QByteArray file = QDir::toNativeSeparators(m_path).toUtf8();
    // When opening fails, SQLite still usually returns a handle that carries the error text, so
    // errmsg is read from it before it is closed.
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr)
        != SQLITE_OK) {
        m_error = QStringLiteral("无法打开本机登记日志 %1: %2")
                      .arg(QDir::toNativeSeparators(m_path), QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return;
    }
    m_db = db;
    // A lock held by another connection is retried for up to 5000 ms before a call fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, 5000);
    // The store's rules: the file is checked before anything is written into
    // it, then WAL with a sync at every commit.
    {
        Stmt check(m_db, "PRAGMA quick_check");
        // quick_check's first row is "ok" when it finds nothing wrong; otherwise it is the first
        // complaint. When the check cannot prepare or step (for example the file is not a
        // database), SQLite's error message becomes the verdict. Either way the file is closed
        // untouched and m_db stays null.
        const bool ran = check.ok() && sqlite3_step(check.get()) == SQLITE_ROW;
        const QString verdict = ran ? check.columnText(0) : QString::fromUtf8(sqlite3_errmsg(m_db));
        if (!ran || verdict != QLatin1String("ok")) {
            m_error = QStringLiteral("本机登记日志 %1 已损坏（%2），没有改动它。").arg(QDir::toNativeSeparators(m_path), verdict);
            sqlite3_close(m_db);
            m_db = nullptr;
            return;
        }
    }
    // A journal an older build made with the usual mode: closed to others
    // now that it is known to be one.
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The order matters: WAL and full sync are set before the tables are created in one
    // transaction. Any failure closes the connection and keeps the message exec or inTransaction
    // left in m_error.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL")
        || !inTransaction(QStringLiteral("升级失败"), [&] { return exec(kSchema); })) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

// sqlite3_close on a null handle is a no-op, so a journal that never opened is destroyed the same
// way.
VisitJournal::~VisitJournal()
{
    sqlite3_close(m_db);
}

// Gives the file, the failed action and SQLite's latest message; the message part is empty when
// there is no connection.
void VisitJournal::setError(const QString &what)
{
    m_error = QStringLiteral("本机登记日志 %1: %2 (%3)")
                  .arg(QDir::toNativeSeparators(m_path), what, m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString());
}

// sqlite3_exec runs every statement in the text, which lets kSchema's several CREATE statements
// run in one call. The error text SQLite allocates is copied into m_error and then freed.
bool VisitJournal::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    m_error = QStringLiteral("本机登记日志 %1: %2").arg(QDir::toNativeSeparators(m_path), QString::fromUtf8(message));
    sqlite3_free(message);
    return false;
}

// The entry row is written first, then one row per picture with pos set to its index under the new
// seq. For example, two pictures become (seq,0) and (seq,1). entry.seq changes only after a
// successful commit, so a failed append leaves the entry as it was.
bool VisitJournal::append(JournalEntry &entry)
{
    qint64 seq = 0;
    const bool ok = inTransaction(QStringLiteral("写入失败"), [&] {
        Stmt e(m_db, "INSERT INTO JournalEntry(kind,visit_id,guard,desk_time,visit) VALUES(?,?,?,?,?)");
        if (!e.ok())
            return false;
        e.text(1, kindName(entry.kind));
        e.text(2, entry.visit.id);
        e.text(3, entry.guard);
        e.text(4, entry.deskTime);
        e.text(5, QString::fromUtf8(toJson(entry.visit)));
        if (sqlite3_step(e.get()) != SQLITE_DONE)
            return false;
        // Since seq is the INTEGER PRIMARY KEY, the last rowid is the seq just given to the entry.
        seq = sqlite3_last_insert_rowid(m_db);
        for (size_t i = 0; i < entry.pictures.size(); ++i) {
            const JournalPicture &p = entry.pictures[i];
            Stmt s(m_db, "INSERT INTO JournalPicture(seq,pos,id,title,ext,bytes) VALUES(?,?,?,?,?,?)");
            if (!s.ok())
                return false;
            s.integer(1, seq);
            s.integer(2, qint64(i));
            s.text(3, p.id);
            s.text(4, p.title);
            s.text(5, p.ext);
            s.blob(6, p.bytes);
            if (sqlite3_step(s.get()) != SQLITE_DONE)
                return false;
        }
        return true;
    });
    if (ok)
        entry.seq = seq;
    return ok;
}

// sql must select seq, kind, guard, desk_time and visit in that order and have one parameter, the
// limit; -1 means no limit in SQLite. Any step error empties the result and sets m_error, so an
// empty result alone does not mean the journal is empty.
std::vector<JournalEntry> VisitJournal::read(const char *sql, int limit, bool withPictures)
{
    std::vector<JournalEntry> out;
    if (!m_db)
        return out;
    Stmt q(m_db, sql);
    if (!q.ok()) {
        setError(QStringLiteral("读取失败"));
        return out;
    }
    q.integer(1, limit);
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
        JournalEntry e;
        e.seq = sqlite3_column_int64(q.get(), 0);
        e.kind = kindOf(q.columnText(1));
        e.guard = q.columnText(2);
        e.deskTime = q.columnText(3);
        e.visit = fromJson(q.columnBytes(4));
        out.push_back(std::move(e));
    }
    if (rc != SQLITE_DONE) {
        setError(QStringLiteral("读取失败"));
        out.clear();
        return out;
    }
    if (!withPictures)
        return out;
    std::set<QString> seen;
    for (JournalEntry &e : out) {
        // The visit's log lines ride with its first entry.
        if (seen.insert(e.visit.id).second && !e.visit.id.isEmpty()) {
            bool ok = true;
            e.log = readLog(&e.visit.id, &ok);
            if (!ok)
                return {};
        }
        Stmt p(m_db, "SELECT id,title,ext,bytes FROM JournalPicture WHERE seq=? ORDER BY pos");
        if (!p.ok()) {
            setError(QStringLiteral("读取失败"));
            return {};
        }
        p.integer(1, e.seq);
        while ((rc = sqlite3_step(p.get())) == SQLITE_ROW)
            e.pictures.push_back({p.columnText(0), p.columnText(1), p.columnText(2), p.columnBytes(3)});
        if (rc != SQLITE_DONE) {
            setError(QStringLiteral("读取失败"));
            return {};
        }
    }
    return out;
}

// The oldest `limit` entries, each with its pictures and any log lines attached by read.
std::vector<JournalEntry> VisitJournal::entries(int limit)
{
    return read("SELECT seq,kind,guard,desk_time,visit FROM JournalEntry ORDER BY seq LIMIT ?", limit, true);
}

// The oldest waiting entry; nullopt both when the journal is empty and when reading fails.
std::optional<JournalEntry> VisitJournal::first()
{
    std::vector<JournalEntry> one = entries(1);
    if (one.empty())
        return std::nullopt;
    return std::move(one.front());
}

// The entry built here carries no log lines, so only the entry row and its pictures are deleted;
// its visit's log lines stay.
bool VisitJournal::remove(qint64 seq)
{
    JournalEntry entry;
    entry.seq = seq;
    return remove(entry);
}

// -1 when the journal is not open or the query fails, which keeps a failure apart from 0.
int VisitJournal::count()
{
    if (!m_db)
        return -1;
    Stmt q(m_db, "SELECT count(*) FROM JournalEntry");
    if (!q.ok() || sqlite3_step(q.get()) != SQLITE_ROW)
        return -1;
    return sqlite3_column_int(q.get(), 0);
}

// Every entry is read, without pictures. A later entry for the same id replaces the visit where
// that id first stood. For example, register A (seq 1), register B (seq 2), leave A (seq 3) gives
// [A as left, B]. registeredHere collects the ids that have a Register entry. A read error gives
// an empty list.
std::vector<visitInfo> VisitJournal::pendingVisits(std::set<QString> *registeredHere)
{
    // Each visit once, as its last entry left it, where its first entry stood.
    std::vector<JournalEntry> all =
        read("SELECT seq,kind,guard,desk_time,visit FROM JournalEntry ORDER BY seq LIMIT ?", -1, false);
    std::vector<visitInfo> out;
    for (JournalEntry &e : all) {
        if (registeredHere && e.kind == JournalEntry::Kind::Register)
            registeredHere->insert(e.visit.id);
        auto same = std::find_if(out.begin(), out.end(), [&](const visitInfo &v) { return v.id == e.visit.id; });
        if (same != out.end())
            *same = std::move(e.visit);
        else
            out.push_back(std::move(e.visit));
    }
    return out;
}


// Deletes the pictures, then the entry, then each log line the entry carries, all in one
// transaction, so either all of them go or none do. A seq with no rows still counts as success,
// since DELETE finishes with SQLITE_DONE.
bool VisitJournal::remove(const JournalEntry &entry)
{
    return inTransaction(QStringLiteral("删除失败"), [&] {
        for (const char *sql : {"DELETE FROM JournalPicture WHERE seq=?", "DELETE FROM JournalEntry WHERE seq=?"}) {
            Stmt d(m_db, sql);
            if (!d.ok())
                return false;
            d.integer(1, entry.seq);
            if (sqlite3_step(d.get()) != SQLITE_DONE)
                return false;
        }
        for (const JournalLogLine &l : entry.log) {
            Stmt d(m_db, "DELETE FROM JournalLog WHERE seq=?");
            if (!d.ok())
                return false;
            d.integer(1, l.seq);
            if (sqlite3_step(d.get()) != SQLITE_DONE)
                return false;
        }
        return true;
    });
}

// line.seq is set only after the commit succeeds, just as in append.
bool VisitJournal::appendLog(JournalLogLine &line)
{
    qint64 seq = 0;
    const bool ok = inTransaction(QStringLiteral("写入失败"), [&] {
        Stmt e(m_db, "INSERT INTO JournalLog(time,guard,action,visit_id,detail) VALUES(?,?,?,?,?)");
        if (!e.ok())
            return false;
        e.text(1, line.time);
        e.text(2, line.guard);
        e.text(3, line.action);
        e.text(4, line.visitId);
        e.text(5, line.detail);
        if (sqlite3_step(e.get()) != SQLITE_DONE)
            return false;
        seq = sqlite3_last_insert_rowid(m_db);
        return true;
    });
    if (ok)
        line.seq = seq;
    return ok;
}

// *ok stays false unless every row was read, so a caller can tell "no lines" apart from a failed
// read. A null visitId reads every line in seq order.
std::vector<JournalLogLine> VisitJournal::readLog(const QString *visitId, bool *ok)
{
    std::vector<JournalLogLine> out;
    if (ok)
        *ok = false;
    if (!m_db)
        return out;
    Stmt q(m_db, visitId ? "SELECT seq,time,guard,action,visit_id,detail FROM JournalLog WHERE visit_id=? ORDER BY seq"
                         : "SELECT seq,time,guard,action,visit_id,detail FROM JournalLog ORDER BY seq");
    if (!q.ok()) {
        setError(QStringLiteral("读取失败"));
        return out;
    }
    if (visitId)
        q.text(1, *visitId);
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW)
        out.push_back({sqlite3_column_int64(q.get(), 0), q.columnText(1), q.columnText(2), q.columnText(3),
                       q.columnText(4), q.columnText(5)});
    if (rc != SQLITE_DONE) {
        setError(QStringLiteral("读取失败"));
        out.clear();
    } else if (ok) {
        *ok = true;
    }
    return out;
}

// Every log line in seq order; an empty result can also mean the read failed (m_error says).
std::vector<JournalLogLine> VisitJournal::logLines()
{
    return readLog(nullptr);
}

// A seq that has no line still returns true.
bool VisitJournal::removeLog(qint64 seq)
{
    return inTransaction(QStringLiteral("删除失败"), [&] {
        Stmt d(m_db, "DELETE FROM JournalLog WHERE seq=?");
        if (!d.ok())
            return false;
        d.integer(1, seq);
        return sqlite3_step(d.get()) == SQLITE_DONE;
    });
}

// -1 when the journal is not open or the query fails.
int VisitJournal::logCount()
{
    if (!m_db)
        return -1;
    Stmt q(m_db, "SELECT count(*) FROM JournalLog");
    if (!q.ok() || sqlite3_step(q.get()) != SQLITE_ROW)
        return -1;
    return sqlite3_column_int(q.get(), 0);
}

namespace {

// Marks the copy `what` as read from `server` (the rows are replaced by the
// caller in the same transaction).
bool markCopy(sqlite3 *db, const char *what, const QString &server)
{
    // what is KeptCopy's primary key, so INSERT OR REPLACE keeps one row per copy, and the newest
    // server wins.
    Stmt m(db, "INSERT OR REPLACE INTO KeptCopy(what,server) VALUES(?,?)");
    if (!m.ok())
        return false;
    m.text(1, QString::fromLatin1(what));
    m.text(2, server);
    return sqlite3_step(m.get()) == SQLITE_DONE;
}

// The copy `what` was read from `server`: true; false when it was not (or on error).
bool copyIsOf(sqlite3 *db, const char *what, const QString &server)
{
    // No row, or a row naming another server, gives false.
    Stmt q(db, "SELECT server FROM KeptCopy WHERE what=?");
    if (!q.ok())
        return false;
    q.text(1, QString::fromLatin1(what));
    return sqlite3_step(q.get()) == SQLITE_ROW && q.columnText(0) == server;
}

} // namespace

// The whole kept copy is replaced in one transaction: the old rows are deleted, the copy is marked
// for `server`, and the new rows are stored with pos = index. A failure rolls back, so the
// previous copy and its mark stay as they were.
bool VisitJournal::keepWatchlist(const QString &server, const std::vector<watchInfo> &entries)
{
    return inTransaction(QStringLiteral("写入失败"), [&] {
        if (!exec("DELETE FROM KeptWatch") || !markCopy(m_db, "watchlist", server))
            return false;
        for (size_t i = 0; i < entries.size(); ++i) {
            const watchInfo &w = entries[i];
            Stmt s(m_db, "INSERT INTO KeptWatch(pos,id,doc_number,name,level,note) VALUES(?,?,?,?,?,?)");
            if (!s.ok())
                return false;
            s.integer(1, qint64(i));
            s.text(2, w.id);
            s.text(3, w.docNumber);
            s.text(4, w.name);
            s.text(5, w.level);
            s.text(6, w.note);
            if (sqlite3_step(s.get()) != SQLITE_DONE)
                return false;
        }
        return true;
    });
}

// nullopt when no copy was kept for this server or the read fails. An empty vector means the copy
// kept for this server was empty.
std::optional<std::vector<watchInfo>> VisitJournal::keptWatchlist(const QString &server)
{
    if (!m_db || !copyIsOf(m_db, "watchlist", server))
        return std::nullopt;
    Stmt q(m_db, "SELECT id,doc_number,name,level,note FROM KeptWatch ORDER BY pos");
    if (!q.ok())
        return std::nullopt;
    std::vector<watchInfo> out;
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW)
        out.push_back({q.columnText(0), q.columnText(1), q.columnText(2), q.columnText(3), q.columnText(4)});
    if (rc != SQLITE_DONE) {
        setError(QStringLiteral("读取失败"));
        return std::nullopt;
    }
    return out;
}

// Replaces the kept reasons in the same way as keepWatchlist, keeping their order through pos.
bool VisitJournal::keepReasons(const QString &server, const QStringList &reasons)
{
    return inTransaction(QStringLiteral("写入失败"), [&] {
        if (!exec("DELETE FROM KeptReason") || !markCopy(m_db, "reasons", server))
            return false;
        for (qsizetype i = 0; i < reasons.size(); ++i) {
            Stmt s(m_db, "INSERT INTO KeptReason(pos,reason) VALUES(?,?)");
            if (!s.ok())
                return false;
            s.integer(1, i);
            s.text(2, reasons[i]);
            if (sqlite3_step(s.get()) != SQLITE_DONE)
                return false;
        }
        return true;
    });
}

// nullopt when the kept reasons are from another server, were never kept, or cannot be read;
// otherwise the reasons in the order they were kept.
std::optional<QStringList> VisitJournal::keptReasons(const QString &server)
{
    if (!m_db || !copyIsOf(m_db, "reasons", server))
        return std::nullopt;
    Stmt q(m_db, "SELECT reason FROM KeptReason ORDER BY pos");
    if (!q.ok())
        return std::nullopt;
    QStringList out;
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW)
        out << q.columnText(0);
    if (rc != SQLITE_DONE) {
        setError(QStringLiteral("读取失败"));
        return std::nullopt;
    }
    return out;
}

} // namespace vondrel
