/*
 * Copies this desk's local register into an empty server database inside one transaction, then
 * checks the copy before committing. The server's tables are made or upgraded first by a temporary
 * server data module. The copy then uses a dedicated connection, takes the schema lock and checks
 * that the server is empty. Each table in kTables is streamed row by row into prepared inserts,
 * and its row counts are compared on both sides. Picture bytes are checked by MD5, and the audit
 * sequence is moved past the copied rows before a final log row is written and committed.
 */
#include "StoreMigration.h"

#include "ServerChoice.h"
#include "StoreInternal.h"
#include "Storemanage.h"
#include "Storemanage_audit.h"
#include "TDataModule1.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace vondrel {

namespace {

// The tables in the order they are copied, with the columns both sides
// have; each is read in the file's row order, which the server's rowid
// columns then keep.
struct TableCopy {
    // Table name, used both to read the local file and to write the server.
    const char *table;
    // Comma-separated column list, in the same order in the select and the insert, so value c of a
    // row binds to placeholder c.
    const char *columns;
    // Local ordering column: rowid for most tables, 序号 for the audit log.
    const char *localOrder;
};
// Order matters: migrateToServer's counters array matches these entries position by position, from
// visits to auditRows.
const TableCopy kTables[] = {
    {"MJVisiter",
     "ID,姓名,性别,出生年月,被访人,证件类型,证件号码,联系电话,住址,备注,登记时间,注销时间,访问状态,当班门卫,来访事由,工作单位,随行人数",
     "rowid"},
    {"MJVisiterImg", "ID,USERID,img,imgExt,title", "rowid"},
    {"MJAccount", "姓名,密码", "rowid"},
    {"MJSettings", "名称,内容", "rowid"},
    {"MJWatchlist", "ID,证件号码,姓名,级别,备注", "rowid"},
    {"MJAudit", "序号,时间,门卫,操作,来访ID,详情", "序号"},
};

// Owns one named server connection for the duration of a migration and removes it when it goes out
// of scope.
class ServerConnection {
public:
    // The atomic serial gives each instance a distinct connection name, so two migrations never
    // share or overwrite a registered connection.
    explicit ServerConnection(const ServerSettings &server)
        : m_name(QStringLiteral("vondrel-migrate-%1").arg(++s_serial))
    {
        // Fills m_problem and m_error on failure; open() then reports false.
        m_open = detail::openServerConnection(m_name, server, m_problem, m_error);
    }
    ~ServerConnection()
    {
        {
            // The inner scope releases this handle before removeDatabase, because Qt warns while a
            // copy of the connection is still alive.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            // Closing ends a transaction that was not committed.
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool open() const { return m_open; }
    QString error() const { return m_error; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    // Shared by all instances; only ever incremented.
    static inline std::atomic<int> s_serial{0};
    QString m_name;
    bool m_open = false;
    TDataModule1::ServerProblem m_problem{};
    QString m_error;
};

// Returns the row count, or nothing with `error` set. `table` is pasted into the SQL and is only
// ever one of the fixed names here.
std::optional<qint64> count(QSqlDatabase db, const QString &table, QString &error)
{
    QSqlQuery q(db);
    // Fails both when the statement errors and when it returns no row.
    if (!q.exec(QStringLiteral("select count(*) from %1").arg(table)) || !q.next()) {
        error = errorText(q.lastError());
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

} // namespace

// Returns as soon as any step fails. Checks made before the transaction set only a message; later
// ones go through `failed`.
MigrationResult migrateToServer(const ServerSettings &server, const QString &guard)
{
    MigrationResult r;
    TDataModule1 *dm = TDataModule1::instance();
    // Only an open SQLite store can be the source; a store already on a server cannot be migrated
    // again.
    if (!dm || !dm->isOpen() || dm->engine() != StoreEngine::Sqlite) {
        r.message = QStringLiteral("只有本机数据库可以迁移到服务器。");
        return r;
    }
    if (dm->fileSchemaVersion() != TDataModule1::schemaVersion) {
        r.message = QStringLiteral("本机数据库是版本 %1，升级到版本 %2 之后才能迁移。")
                        .arg(dm->fileSchemaVersion()).arg(TDataModule1::schemaVersion);
        return r;
    }
    QSqlDatabase local = dm->ADOConnection_update();
    const QString where = server.describe();
    // Called only after the transaction began. Returning drops `conn`, whose close undoes the
    // transaction, so the message's promise that nothing was written holds even after the deletes
    // below.
    const auto failed = [&](const QString &why) {
        r.ok = false;
        r.message = QStringLiteral("迁移到 %1 没有完成（%2）。服务器上没有写入来访记录，本机数据库没有改动。").arg(where, why);
        return r;
    };

    // The tables first (an empty database gets them, an older one is
    // upgraded), through a data module of the server, so that the rules for
    // a database that is not ours hold here too.
    {
        const ServerCheck check = checkServer(server);
        if (!check.ok()) {
            r.message = check.message;
            return r;
        }
        // Opening this module makes or upgrades the server's tables; the block ends it before the
        // copy's own connection opens.
        TDataModule1 made(dm->dataFolder(), server);
        if (!made.isOpen()) {
            r.message = made.openError();
            return r;
        }
    }
    ServerConnection conn(server);
    if (!conn.open()) {
        r.message = conn.error();
        return r;
    }
    QSqlDatabase db = conn.db();
    QString error;
    if (!db.transaction())
        return failed(errorText(db.lastError()));
    // Held until commit or rollback, so this migration does not run alongside other users of the
    // same lock key.
    if (!detail::runStatement(db, QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {detail::kSchemaLock}, error))
        return failed(error);
    // Empty: nothing of another desk's register may be mixed with this one.
    for (const char *table : {"MJVisiter", "MJVisiterImg", "MJWatchlist", "MJAudit"}) {
        const std::optional<qint64> n = count(db, QString::fromLatin1(table), error);
        if (!n)
            return failed(error);
        if (*n > 0)
            return failed(QStringLiteral("服务器上的数据库不是空的：数据表 %1 已有 %2 行").arg(QString::fromLatin1(table)).arg(*n));
    }
    // Zero or one account passes: one is the admin an empty database starts with, and more means
    // the database is in use.
    if (const std::optional<qint64> n = count(db, QStringLiteral("MJAccount"), error); !n || *n > 1)
        return failed(n ? QStringLiteral("服务器上的数据库不是空的：已有 %1 个门卫账户").arg(*n) : error);
    // The accounts and reasons a new database starts with give way to this
    // desk's own.
    if (!detail::runStatement(db, QStringLiteral("DELETE FROM MJAccount"), {}, error)
        || !detail::runStatement(db, QStringLiteral("DELETE FROM MJSettings"), {}, error))
        return failed(error);

    // Local MD5 hex per picture ID, compared later with the server's own hashes. A duplicate ID
    // overwrites its entry, leaving the map smaller than the server's row count.
    QHash<QString, QByteArray> pictureHashes;
    // Indexed in kTables order, one counter per table.
    qint64 *counters[] = {&r.visits, &r.pictures, &r.accounts, &r.settings, &r.watchlist, &r.auditRows};
    int index = 0;
    for (const TableCopy &t : kTables) {
        const QString table = QString::fromLatin1(t.table);
        const QStringList columns = QString::fromUtf8(t.columns).split(u',');
        const bool isPictures = table == QLatin1String("MJVisiterImg");
        // Is -1 for tables without an img column; it is read only when isPictures.
        const int imgColumn = columns.indexOf(QStringLiteral("img"));
        QSqlQuery read(local);
        // A single forward pass keeps big picture tables from being cached in memory.
        read.setForwardOnly(true);
        if (!read.exec(QStringLiteral("select %1 from %2 order by %3").arg(QString::fromUtf8(t.columns), table,
                                                                             QString::fromUtf8(t.localOrder))))
            return failed(QStringLiteral("本机数据表 %1: %2").arg(table, errorText(read.lastError())));
        QStringList marks;
        for (qsizetype i = 0; i < columns.size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery write(db);
        if (!write.prepare(QStringLiteral("insert into %1(%2) values(%3)")
                               .arg(table, QString::fromUtf8(t.columns), marks.join(u','))))
            return failed(QStringLiteral("数据表 %1: %2").arg(table, errorText(write.lastError())));
        qint64 rows = 0;
        while (read.next()) {
            ++rows;
            // The select and insert share one column list, so binding by position is enough.
            for (int c = 0; c < columns.size(); ++c)
                write.bindValue(c, read.value(c));
            if (isPictures) {
                const QByteArray bytes = read.value(imgColumn).toByteArray();
                // A NULL img becomes an empty array, whose hash matches the server's md5 of
                // coalesce(img, '').
                pictureHashes.insert(read.value(0).toString(), QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
                r.pictureBytes += bytes.size();
            }
            if (!write.exec())
                return failed(QStringLiteral("数据表 %1 第 %2 行：%3").arg(table).arg(rows).arg(errorText(write.lastError())));
        }
        // next() returning false can hide a read error partway through; without this check a short
        // copy would pass as complete.
        if (read.lastError().isValid())
            return failed(QStringLiteral("本机数据表 %1: %2").arg(table, errorText(read.lastError())));
        *counters[index++] = rows;
        // The counts agree on both sides before anything is kept.
        const std::optional<qint64> there = count(db, table, error);
        // The row count is checked on both sides: the server count shows every insert landed, and
        // the local count shows the read saw every row. For example, 120 read, 120 local and 119
        // on the server fails.
        const std::optional<qint64> here = count(local, table, error);
        if (!there || !here)
            return failed(error);
        if (*there != rows || *here != rows)
            return failed(QStringLiteral("数据表 %1 的行数不一致：本机 %2，复制 %3，服务器 %4").arg(table).arg(*here).arg(rows).arg(*there));
    }
    // Every picture's bytes as the server holds them.
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // md5() returns lowercase hex, matching QByteArray::toHex on the local side.
        if (!q.exec(QStringLiteral("select ID, md5(coalesce(img,''::bytea)) from MJVisiterImg")))
            return failed(errorText(q.lastError()));
        qint64 checked = 0;
        while (q.next()) {
            ++checked;
            // An ID missing locally yields an empty array, which never equals a hash, so it fails
            // too.
            if (pictureHashes.value(q.value(0).toString()) != q.value(1).toString().toLatin1())
                return failed(QStringLiteral("照片 %1 在服务器上的内容与本机不同").arg(q.value(0).toString()));
        }
        // Catches local duplicate IDs that collapsed in the map.
        if (checked != pictureHashes.size())
            return failed(QStringLiteral("照片数不一致"));
    }
    // The log goes on numbering after the copied rows.
    if (!detail::runStatement(db, QStringLiteral("SELECT setval(pg_get_serial_sequence('mjaudit', '序号'), "
                                                 "coalesce((SELECT max(序号) FROM MJAudit), 0) + 1, false)"),
                              {}, error))
        return failed(error);
    // Built before the log row so the server's log holds exactly this text as its details.
    r.message = QStringLiteral("迁移完成：来访记录 %1 条，照片 %2 张（共 %3 字节），门卫账户 %4 个，设置 %5 条，关注名单 %6 条，"
                               "操作日志 %7 条，行数和照片内容都已核对。本机数据库没有改动。")
                    .arg(r.visits).arg(r.pictures).arg(r.pictureBytes).arg(r.accounts).arg(r.settings)
                    .arg(r.watchlist).arg(r.auditRows);
    // Runs after setval, so this row takes the next number. For example, with copied 序号 up to 40,
    // setval(41, false) makes this row 41; with none copied it gets 1.
    if (!detail::runStatement(db, QStringLiteral("INSERT INTO MJAudit(时间,门卫,操作,来访ID,详情) VALUES(?,?,?,?,?)"),
                              {QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), guard,
                               audit::MovedToServer, QString(), r.message},
                              error))
        return failed(error);
    if (!db.commit())
        return failed(errorText(db.lastError()));
    // Set only once the commit succeeded.
    r.ok = true;
    return r;
}

} // namespace vondrel
