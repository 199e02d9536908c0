// The version steps of the store after the first version. Each step adds
// tables or rewrites the guard passwords (the visit tables keep their columns
// and rows) and runs in one transaction together with its version row, so a
// file is either at the old version with its old contents or at the new one.
#include "TDataModule1.h"

#include "PasswordHash.h"
#include "SearchIndex.h"
#include "VisitPager.h"
#include "Reporter.h"
#include "StoreCopy.h"
#include "StoreInternal.h"
#include "Storemanage.h"
#include "Storemanage_audit.h"

#include <QDateTime>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <utility>
#include <vector>

namespace vondrel {

namespace {

// Version 2: the operation log (append-only: updates and deletes are refused
// by the file itself) and the watchlist.
const char *const kVersion2[] = {
    "CREATE TABLE IF NOT EXISTS MJAudit ("
    " 序号 INTEGER PRIMARY KEY AUTOINCREMENT,"
    " 时间 TEXT NOT NULL, 门卫 TEXT, 操作 TEXT NOT NULL, 来访ID TEXT, 详情 TEXT)",
    "CREATE INDEX IF NOT EXISTS MJAudit_时间 ON MJAudit(时间)",
    "CREATE TRIGGER IF NOT EXISTS MJAudit_noUpdate BEFORE UPDATE ON MJAudit"
    " BEGIN SELECT RAISE(ABORT, '操作日志只能追加'); END",
    "CREATE TRIGGER IF NOT EXISTS MJAudit_noDelete BEFORE DELETE ON MJAudit"
    " BEGIN SELECT RAISE(ABORT, '操作日志只能追加'); END",
    "CREATE TABLE IF NOT EXISTS MJWatchlist ("
    " ID TEXT PRIMARY KEY NOT NULL, 证件号码 TEXT, 姓名 TEXT, 级别 TEXT NOT NULL, 备注 TEXT)",
    "CREATE INDEX IF NOT EXISTS MJWatchlist_证件号码 ON MJWatchlist(证件号码 COLLATE NOCASE)",
};


int readVersion(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT max(version) FROM SchemaInfo")) && q.next())
        return q.value(0).toInt();
    return 0;
}

// Version 3: guard passwords are kept as salted hashes. Every stored
// password that is not a hash yet is replaced by its hash, and the operation
// log says how many were.
bool hashStoredPasswords(QSqlDatabase &db, QString &error)
{
    std::vector<std::pair<qint64, QString>> plain;
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT rowid, 密码 FROM MJAccount"))) {
            error = errorText(q.lastError());
            return false;
        }
        while (q.next()) {
            const QString stored = q.value(1).toString();
            if (storedPasswordKind(stored) != StoredPasswordKind::Hash)
                plain.emplace_back(q.value(0).toLongLong(), stored);
        }
    }
    for (const auto &[row, password] : plain) {
        const QString hash = hashPassword(password);
        if (hash.isEmpty()) {
            error = QStringLiteral("无法生成密码摘要");
            return false;
        }
        if (!detail::runStatement(db, QStringLiteral("UPDATE MJAccount SET 密码=? WHERE rowid=?"), {hash, row}, error))
            return false;
    }
    if (plain.empty())
        return true;
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return detail::runStatement(db, QStringLiteral("INSERT INTO MJAudit(时间,门卫,操作,来访ID,详情) VALUES(?,?,?,?,?)"),
                                {now, QString(), audit::PasswordsHashed, QString(),
                                 QStringLiteral("%1 个门卫账户的密码改为加密保存").arg(plain.size())},
                                error);
}

bool runStep(QSqlDatabase &db, int to, const char *const *sqls, size_t count, QString &error,
             const std::function<bool(QSqlDatabase &, QString &)> &work = {})
{
    if (!db.transaction()) {
        error = errorText(db.lastError());
        return false;
    }
    bool ok = true;
    for (size_t i = 0; ok && i < count; ++i)
        ok = detail::runStatement(db, QString::fromUtf8(sqls[i]), {}, error);
    if (ok && work)
        ok = work(db, error);
    ok = ok && detail::runStatement(db, QStringLiteral("DELETE FROM SchemaInfo"), {}, error);
    ok = ok && detail::runStatement(db, QStringLiteral("INSERT INTO SchemaInfo(version) VALUES(?)"), {to}, error);
    if (ok && !db.commit()) {
        error = errorText(db.lastError());
        ok = false;
    }
    if (!ok)
        db.rollback();
    return ok;
}

// Removed visits give their pages back to the file system: the file is
// switched to incremental vacuum once (which needs one full VACUUM). A file
// where that fails keeps working; it only does not shrink.
void enableIncrementalVacuum(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("PRAGMA auto_vacuum")) && q.next() && q.value(0).toInt() == 2)
        return;
    q = QSqlQuery();
    QString error;
    if (detail::runStatement(db, QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"), {}, error))
        detail::runStatement(db, QStringLiteral("VACUUM"), {}, error);
}

} // namespace

bool TDataModule1::openReadOnly()
{
    return openReadOnlyWith(QStringLiteral("数据库 %1 无法写入（%2）。原有的来访记录没有改动，只能查看，不能保存新的登记；"
                                           "请检查磁盘空间和文件权限后重新启动。")
                                .arg(QDir::toNativeSeparators(m_dbPath), m_openError.section(QStringLiteral(": "), -1)),
                            true);
}

bool TDataModule1::openReadOnlyWith(const QString &message, bool report)
{
    QSqlDatabase::removeDatabase(m_connectionName);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    // Immutable: no lock and no shared-memory file, which a read-only or
    // full file system cannot hold.
    db.setDatabaseName(QUrl::fromLocalFile(m_dbPath).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1"));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
    if (!db.open())
        return false;
    const QStringList tables = db.tables();
    for (const char *name : {"MJVisiter", "MJVisiterImg", "MJAccount", "MJSettings"}) {
        bool found = false;
        for (const QString &t : tables)
            found = found || t.compare(QString::fromLatin1(name), Qt::CaseInsensitive) == 0;
        if (!found) {
            db.close();
            return false;
        }
    }
    m_open = true;
    m_readOnly = true;
    m_openError.clear();
    m_fileVersion = readVersion(db);
    m_upgradeError = message;
    if (report)
        reportError(m_upgradeError);
    return true;
}

void TDataModule1::upgradeSchema(QSqlDatabase &db)
{
    m_fileVersion = readVersion(db);
    QString error;
    // Whatever the steps, the file as it was is kept first (a fresh file
    // holds nothing worth a copy). An upgrade that failed today has its copy
    // already: starts that fail again do not push the older copies out.
    const QString copyTag = QStringLiteral("before-v%1").arg(schemaVersion);
    if (m_fileVersion < schemaVersion && !m_created
        && !hasCopyOfDay(m_dbPath, QDate::currentDate(), copyTag)
        && makeStoreCopy(m_dbPath, QDateTime::currentDateTime(), copyTag, &error).isEmpty()) {
        m_upgradeError = QStringLiteral("数据库 %1 升级到版本 %2 前的副本没有做成（%3），所以没有升级。原有的来访记录没有改动，可以照常查看；"
                                        "请检查磁盘空间后重新启动。")
                             .arg(QDir::toNativeSeparators(m_dbPath)).arg(schemaVersion).arg(error);
        reportError(m_upgradeError);
        return;
    }
    if (m_fileVersion < 2) {
        if (!runStep(db, 2, kVersion2, std::size(kVersion2), error)) {
            m_upgradeError = QStringLiteral("数据库 %1 无法升级到版本 2（%2）。原有的来访记录没有改动，可以照常查看；"
                                            "操作日志、关注名单和保存期限在升级成功前不可用。")
                                 .arg(QDir::toNativeSeparators(m_dbPath), error);
            reportError(m_upgradeError);
            return;
        }
        m_fileVersion = 2;
    }
    if (m_fileVersion < 3) {
        // The plain passwords must not stay readable in the file: the bytes
        // their rows leave behind are zeroed, and the pages written ahead are
        // copied back into the file at once.
        detail::runStatement(db, QStringLiteral("PRAGMA secure_delete=ON"), {}, error);
        const bool ok = runStep(db, 3, nullptr, 0, error, hashStoredPasswords);
        QString ignored;
        detail::runStatement(db, QStringLiteral("PRAGMA secure_delete=OFF"), {}, ignored);
        if (!ok) {
            m_upgradeError = QStringLiteral("数据库 %1 无法升级到版本 3（%2）。原有的记录没有改动，可以照常登录和查看；"
                                            "门卫密码在升级成功前仍以原样保存。")
                                 .arg(QDir::toNativeSeparators(m_dbPath), error);
            reportError(m_upgradeError);
            return;
        }
        detail::runStatement(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), {}, ignored);
        m_fileVersion = 3;
    }
    // The search index is derived from the visits and kept by triggers in
    // the file: it needs no version of its own (a desk without it still
    // opens the file and keeps it right), and a file where it cannot be made
    // is searched by scanning.
    ensureSearchIndex(db, error);
    // The same holds for the indexes of the list's sort orders.
    ensureSortIndexes(db, error);
    enableIncrementalVacuum(db);
}

} // namespace vondrel
