#include "StoreCheck.h"

#include "AtomicFile.h"
#include "StoreCopy.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace vondrel {

namespace {

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Opens `path` for writing without creating or changing it; 0 or errno.
int openForWriting(const QString &path)
{
    // Without O_CREAT a missing file fails with ENOENT instead of being made; with O_NOFOLLOW a
    // symbolic link at the path fails instead of opening its target.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

QByteArray connectionUri(const QString &dbPath, bool immutable)
{
    // The file URL percent-encodes characters such as '?' or '#' in the path, so that
    // SQLITE_OPEN_URI does not read them as query parameters; "immutable=1" is then the only
    // query.
    QString uri = QUrl::fromLocalFile(dbPath).toString(QUrl::FullyEncoded);
    if (immutable)
        uri += QStringLiteral("?immutable=1");
    return uri.toUtf8();
}

// Opens the read-only connection; on failure says why and returns nullptr.
sqlite3 *openReadOnly(const QString &dbPath, bool immutable, QString &why)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(connectionUri(dbPath, immutable).constData(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // On failure sqlite3_open_v2 may still hand back a handle that carries the message, and it
        // must be closed all the same; sqlite3_close accepts nullptr.
        why = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// The check lists its complaints line by line under a heading naming the
// database ("*** in database main ***"); the first of them is the one told.
QString firstComplaint(const QString &report)
{
    // Example: "*** in database main ***\nPage 5: ..." gives "Page 5: ...". A report made only of
    // heading lines falls back to the whole text, trimmed.
    const QStringList lines = report.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("***")))
            return line.trimmed();
    }
    return report.trimmed();
}

StoreHealth runCheck(sqlite3 *db)
{
    StoreHealth health;
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        // Only the first row is read: "ok" there means whole. Any other text is a complaint, and
        // firstComplaint drops its heading lines.
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            const QString first = QString::fromUtf8(text ? text : "");
            health.state = first == QLatin1String("ok") ? StoreHealth::State::Whole : StoreHealth::State::Damaged;
            if (health.state == StoreHealth::State::Damaged)
                health.complaint = firstComplaint(first);
            sqlite3_finalize(st);
            return health;
        }
    }
    // The check itself could not read the file: a damaged page (or header)
    // is a verdict, anything else (not a database, interrupted) is not.
    const int primary = sqlite3_errcode(db) & 0xff;
    health.complaint = QString::fromUtf8(sqlite3_errmsg(db));
    health.state = primary == SQLITE_CORRUPT ? StoreHealth::State::Damaged : StoreHealth::State::Unchecked;
    sqlite3_finalize(st);
    return health;
}

} // namespace

QString whyNotWritable(const QString &dbPath)
{
    const QFileInfo info(dbPath);
    if (info.exists()) {
        // An existing file that will not open read-write ends the probe with the errno's text. A
        // missing file passes here and is judged by the folder probe below.
        if (const int e = openForWriting(dbPath))
            return QStringLiteral("文件 %1 不能写入: %2").arg(info.fileName(), errnoText(e));
    }
    // The journal files: existing ones must open for writing, missing ones
    // must be creatable in the folder (tried with a file of our own name,
    // never with the journal's).
    bool missing = false;
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString journal = dbPath + QLatin1String(suffix);
        if (!QFileInfo::exists(journal)) {
            missing = true;
            continue;
        }
        if (const int e = openForWriting(journal))
            return QStringLiteral("文件 %1 不能写入: %2").arg(QFileInfo(journal).fileName(), errnoText(e));
    }
    // The folder probe runs when the main file or either journal file is missing. The temporary
    // file is removed right away.
    if (missing || !info.exists()) {
        QString error;
        const std::optional<QString> probe = vq::createTempFileFor(dbPath, &error);
        if (!probe)
            return QStringLiteral("文件夹 %1 中不能建立文件: %2").arg(info.absolutePath(), error);
        QFile::remove(*probe);
    }
    return QString();
}

StoreHealth quickCheck(const QString &dbPath, bool immutable)
{
    QString why;
    sqlite3 *db = openReadOnly(dbPath, immutable, why);
    if (!db)
        return {StoreHealth::State::Unchecked, why};
    const StoreHealth health = runCheck(db);
    sqlite3_close(db);
    return health;
}

BackgroundCheck::BackgroundCheck(QString dbPath, bool immutable, bool copyDue)
    : m_dbPath(std::move(dbPath))
    , m_immutable(immutable)
    , m_copyDue(copyDue)
{
    m_thread = std::thread([this] { run(); });
}

BackgroundCheck::~BackgroundCheck()
{
    {
        // Holding the lock means run() is never between publishing m_db and clearing it. Either
        // the handle is interrupted here, or run() sees m_cancelled when it publishes m_db and
        // interrupts it itself.
        const std::lock_guard<std::mutex> lock(m_lock);
        m_cancelled = true;
        if (m_db)
            sqlite3_interrupt(m_db);
    }
    m_thread.join();
}

void BackgroundCheck::run()
{
    pthread_setname_np(pthread_self(), "store-check");
    QString why;
    sqlite3 *db = openReadOnly(m_dbPath, m_immutable, why);
    StoreHealth health{StoreHealth::State::Unchecked, why};
    if (db) {
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_db = db;
            if (m_cancelled)
                sqlite3_interrupt(db);
        }
        health = runCheck(db);
        const std::lock_guard<std::mutex> lock(m_lock);
        // m_db is cleared under the lock before the handle is closed, so the destructor never
        // interrupts a closed connection.
        m_db = nullptr;
    }
    if (db)
        sqlite3_close(db);
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_result = health;
        m_done = true;
    }
    m_changed.notify_all();

    // Only a whole file is copied: a damaged one must not push the good
    // copies out.
    QString copyError;
    // The same flag is handed to makeStoreCopy, so destroying the object also stops a copy under
    // way.
    if (m_copyDue && health.state == StoreHealth::State::Whole && !m_cancelled) {
        makeStoreCopy(m_dbPath, QDateTime::currentDateTime(), QString(), &copyError, &m_cancelled);
    }
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_copyError = copyError;
        m_finished = true;
    }
    m_changed.notify_all();
}

bool BackgroundCheck::waitFor(int ms)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The wait runs with m_lock held, so a notify_all sent after m_done is set cannot be missed.
    // With ms 0 it only looks at the flag.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done.load(); });
}

bool BackgroundCheck::waitForAll(int ms)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_finished.load(); });
}

StoreHealth BackgroundCheck::result() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_result;
}

QString BackgroundCheck::copyError() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_copyError;
}

} // namespace vondrel
