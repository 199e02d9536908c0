/*
 * Makes and lists the dated copies kept beside a SQLite store. makeStoreCopy picks a free name
 * from the time and tag and opens an AtomicFile. It gives the temporary file the store's
 * permissions, fills it with "VACUUM INTO" from a read-only connection and commits it. Only after
 * a commit does dropOldCopies trim the folder to kKeptStoreCopies, using the oldest-first order of
 * storeCopies.
 */
#include "StoreCopy.h"

#include "AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>

namespace vondrel {

namespace {

const QLatin1String kPrefix("db-copy-");
const QLatin1String kSuffix(".sqlite");
const QString kStampFormat = QStringLiteral("yyyyMMdd-HHmmss");

// Runs "VACUUM INTO" from a read-only connection of its own: the snapshot of
// the last commit, whatever the desk's connection does meanwhile.
int stopWhenCancelled(void *cancel)
{
    // A non-zero return makes SQLite abort the running statement, so setting the flag ends "VACUUM
    // INTO" within about 1000 virtual-machine steps.
    return static_cast<const std::atomic<bool> *>(cancel)->load() ? 1 : 0;
}

bool vacuumInto(const QString &dbPath, const QString &target, QString &error, const std::atomic<bool> *cancel)
{
    sqlite3 *db = nullptr;
    const QByteArray uri = QUrl::fromLocalFile(dbPath).toString(QUrl::FullyEncoded).toUtf8();
    int rc = sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    sqlite3_stmt *st = nullptr;
    if (rc == SQLITE_OK) {
        // Waits up to 5 seconds for a lock held by another connection instead of failing at once
        // with SQLITE_BUSY.
        sqlite3_busy_timeout(db, 5000);
        if (cancel)
            sqlite3_progress_handler(db, 1000, stopWhenCancelled, const_cast<std::atomic<bool> *>(cancel));
        rc = sqlite3_prepare_v2(db, "VACUUM INTO ?", -1, &st, nullptr);
    }
    if (rc == SQLITE_OK) {
        const QByteArray name = QFile::encodeName(target);
        // Binding the target as a parameter, in the file system's encoding, means quotes in the
        // path need no escaping. SQLITE_TRANSIENT makes SQLite copy the bytes before `name` goes
        // away.
        sqlite3_bind_text(st, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(st);
    }
    // Only SQLITE_DONE counts as success. A failed open, prepare or step keeps its code in rc, and
    // finalize and close accept null handles.
    const bool ok = rc == SQLITE_DONE;
    if (!ok)
        error = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

void dropOldCopies(const QString &dbPath)
{
    const QStringList copies = storeCopies(dbPath);
    // Example: with 9 copies and 7 kept, i runs over 0 and 1, so the two oldest are removed.
    for (qsizetype i = 0; i + kKeptStoreCopies < copies.size(); ++i)
        QFile::remove(copies[i]);
}

} // namespace

QStringList storeCopies(const QString &dbPath)
{
    const QFileInfo info(dbPath);
    QDir folder(info.absolutePath());
    QStringList names = folder.entryList({kPrefix + QLatin1Char('*') + kSuffix}, QDir::Files, QDir::Name);
    // The stamp follows the prefix at a fixed width: name order is age order.
    std::sort(names.begin(), names.end());
    QStringList out;
    for (const QString &name : names)
        out << folder.filePath(name);
    return out;
}

bool hasCopyOfDay(const QString &dbPath, const QDate &day, const QString &tag)
{
    // The day's stamp followed by '-' only matches copies of that day. With a tag, "-" plus the
    // tag must also appear somewhere in the name.
    const QString start = kPrefix + day.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('-');
    const QString tagged = QLatin1Char('-') + tag;
    const QStringList copies = storeCopies(dbPath);
    return std::any_of(copies.begin(), copies.end(), [&](const QString &p) {
        const QString name = QFileInfo(p).fileName();
        return name.startsWith(start) && (tag.isEmpty() || name.contains(tagged));
    });
}

QString makeStoreCopy(const QString &dbPath, const QDateTime &when, const QString &tag, QString *error,
                      const std::atomic<bool> *cancel)
{
    const QString folder = QFileInfo(dbPath).absolutePath();
    QString base = kPrefix + when.toString(kStampFormat);
    if (!tag.isEmpty())
        base += QLatin1Char('-') + tag;
    QString target = folder + QLatin1Char('/') + base + kSuffix;
    // Names already taken get "-2", "-3" and so on before the suffix: a second copy in the same
    // second with tag "before-v3" becomes "...-before-v3-2.sqlite".
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = folder + QLatin1Char('/') + base + QLatin1Char('-') + QString::number(n) + kSuffix;

    // The atomic writer's temporary file is empty, which "VACUUM INTO"
    // accepts; the writer then fsyncs it and renames it into place.
    vq::AtomicFile file(target);
    QString why;
    if (!file.open()) {
        why = file.errorString();
    } else if (!QFile::setPermissions(file.tempPath(), QFileInfo(dbPath).permissions())) {
        // Visitors' data: a copy is as private as the store it copies.
        why = QStringLiteral("cannot set the permissions of %1").arg(file.tempPath());
        file.discard();
    } else if (!vacuumInto(dbPath, file.tempPath(), why, cancel)) {
        file.discard();
    } else if (!file.commit()) {
        why = file.errorString();
    }
    // Every failure returns here, before dropOldCopies, so a failed copy never removes older ones.
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return QString();
    }
    dropOldCopies(dbPath);
    return target;
}

} // namespace vondrel
