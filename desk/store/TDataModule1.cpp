#include "TDataModule1.h"
#include "Storemanage_audit.h"

#include "DataFolder.h"
#include "FolderPath.h"
#include "Reporter.h"
#include "StoreInternal.h"
#include "StoreCheck.h"
#include "StoreCopy.h"
#include "Storemanage.h"
#include "Storemanage_account.h"
#include "VisitJournal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <initializer_list>

namespace vondrel {

namespace {

TDataModule1 *g_current = nullptr;
std::atomic<int> g_serial{0};
int g_checkBudgetMs = -1;

// The schema this build creates. Column names are the ones the windows and
// the exported lists rely on; texts are TEXT, the companion count INTEGER,
// the picture a BLOB.
const char *const kSchema[] = {
    "CREATE TABLE MJVisiter ("
    " ID TEXT PRIMARY KEY NOT NULL,"
    " 姓名 TEXT, 性别 TEXT, 出生年月 TEXT, 被访人 TEXT, 证件类型 TEXT, 证件号码 TEXT,"
    " 联系电话 TEXT, 住址 TEXT, 备注 TEXT, 登记时间 TEXT, 注销时间 TEXT, 访问状态 TEXT,"
    " 当班门卫 TEXT, 来访事由 TEXT, 工作单位 TEXT, 随行人数 INTEGER)",
    "CREATE INDEX MJVisiter_登记时间 ON MJVisiter(登记时间)",
    "CREATE TABLE MJVisiterImg (ID TEXT PRIMARY KEY NOT NULL, USERID TEXT, img BLOB, imgExt TEXT, title TEXT)",
    "CREATE INDEX MJVisiterImg_USERID ON MJVisiterImg(USERID)",
    // Names match without regard to Latin letter case (as the login does);
    // exactly equal names cannot be stored twice.
    "CREATE TABLE MJAccount (姓名 TEXT COLLATE NOCASE NOT NULL, 密码 TEXT NOT NULL)",
    "CREATE UNIQUE INDEX MJAccount_姓名 ON MJAccount(姓名 COLLATE BINARY)",
    "CREATE TABLE MJSettings (名称 TEXT, 内容 TEXT)",
    "CREATE TABLE SchemaInfo (version INTEGER NOT NULL)",
};

// The same tables on a server. Pictures are bytea. The server keeps no row
// order of its own: a "rowid" column numbers the rows as SQLite's hidden
// one does, so the store's statements (order by rowid) are the same on both.
// Names are compared exactly on the server; the name match that ignores
// letter case is written into the statements (sqltext::equalsIgnoringCase).
const char *const kServerSchema[] = {
    "CREATE TABLE MJVisiter ("
    " ID TEXT PRIMARY KEY NOT NULL,"
    " 姓名 TEXT, 性别 TEXT, 出生年月 TEXT, 被访人 TEXT, 证件类型 TEXT, 证件号码 TEXT,"
    " 联系电话 TEXT, 住址 TEXT, 备注 TEXT, 登记时间 TEXT, 注销时间 TEXT, 访问状态 TEXT,"
    " 当班门卫 TEXT, 来访事由 TEXT, 工作单位 TEXT, 随行人数 INTEGER)",
    "CREATE INDEX MJVisiter_登记时间 ON MJVisiter(登记时间)",
    "CREATE TABLE MJVisiterImg (ID TEXT PRIMARY KEY NOT NULL, USERID TEXT, img BYTEA, imgExt TEXT, title TEXT,"
    " rowid BIGINT GENERATED ALWAYS AS IDENTITY)",
    "CREATE INDEX MJVisiterImg_USERID ON MJVisiterImg(USERID)",
    "CREATE TABLE MJAccount (姓名 TEXT NOT NULL, 密码 TEXT NOT NULL, rowid BIGINT GENERATED ALWAYS AS IDENTITY)",
    "CREATE UNIQUE INDEX MJAccount_姓名 ON MJAccount((姓名 COLLATE \"C\"))",
    "CREATE TABLE MJSettings (名称 TEXT, 内容 TEXT, rowid BIGINT GENERATED ALWAYS AS IDENTITY)",
    "CREATE TABLE SchemaInfo (version INTEGER NOT NULL)",
};


// The columns the store reads and writes, per table. A file whose tables
// lack one is refused as a whole at start-up: otherwise every row read would
// fail on its own, and the login would blame the guard for a broken file.
struct TableColumns {
    const char *table;
    std::initializer_list<const char *> columns;
};
const TableColumns kRequiredColumns[] = {
    {"MJVisiter", {"ID", "姓名", "性别", "出生年月", "被访人", "证件类型", "证件号码", "联系电话", "住址",
                   "备注", "登记时间", "注销时间", "访问状态", "当班门卫", "来访事由", "工作单位", "随行人数"}},
    {"MJVisiterImg", {"ID", "USERID", "img", "imgExt", "title"}},
    {"MJAccount", {"姓名", "密码"}},
    {"MJSettings", {"名称", "内容"}},
};

// Tables a file has from its version on (the four visit tables aside).
struct VersionTables {
    int version;
    std::initializer_list<const char *> tables;
};
const VersionTables kVersionTables[] = {
    {2, {"MJAudit", "MJWatchlist"}},
};

const char *const kStartingReasons[] = {"访友", "探亲", "送水、送气", "其他家政服务"};


} // namespace

TDataModule1::TDataModule1()
    : TDataModule1(filesFolder())
{
}

TDataModule1::TDataModule1(const QString &dataFolder, const ServerSettings &server)
    : m_engine(StoreEngine::Postgres)
    , m_server(server)
    , m_dataFolder(vq::withTrailingSlash(dataFolder))
    , m_dbPath(server.describe())
    , m_serial(++g_serial)
    , m_connectionName(QStringLiteral("vondrel-desk-%1").arg(m_serial))
    , m_previous(g_current)
{
    g_current = this;
    openServer(server);
    // Away at the start: the desk still works from its journal.
    if (isServerAway())
        m_openError += QStringLiteral("\n服务器恢复之前，在本机联网登录过的门卫仍可登录和登记；登记保存在本机，服务器恢复后自动发送。");
    if (!m_open)
        reportError(m_openError);
}

TDataModule1::TDataModule1(const QString &dataFolder)
    : m_dataFolder(vq::withTrailingSlash(dataFolder))
    , m_dbPath(m_dataFolder + QStringLiteral("db.sqlite"))
    , m_serial(++g_serial)
    , m_connectionName(QStringLiteral("vondrel-desk-%1").arg(m_serial))
    , m_previous(g_current)
{
    g_current = this;
    const QFileInfo info(m_dbPath);
    if (info.isFile() && info.size() > 0)
        startChecked();
    else
        openWritable();
}

void TDataModule1::setCheckBudgetForTests(int ms)
{
    g_checkBudgetMs = ms;
}

void TDataModule1::openWritable()
{
    open();
    // A file that could not be opened for writing is still listed; one whose
    // tables are not ours is not opened at all.
    if (!m_open && !m_schemaRefused && QFileInfo(m_dbPath).isFile() && QFileInfo(m_dbPath).size() > 0)
        openReadOnly();
    if (!m_open)
        reportError(m_openError);
}

void TDataModule1::startChecked()
{
    m_notWritable = whyNotWritable(m_dbPath);
    // Without journal content the file alone is the whole store: it is then
    // read as it lies (no lock, no journal files made for the check).
    const QFileInfo wal(m_dbPath + QStringLiteral("-wal"));
    const bool immutable = !m_notWritable.isEmpty() || !wal.exists() || wal.size() == 0;
    // The day's copy is made on the worker too, after the check passed.
    const bool copyDue = m_notWritable.isEmpty() && !hasCopyOfDay(m_dbPath, QDate::currentDate());
    m_check = std::make_unique<BackgroundCheck>(m_dbPath, immutable, copyDue);
    const int budget = g_checkBudgetMs >= 0 ? g_checkBudgetMs : checkBudgetMs;
    const bool decided = m_check->waitFor(budget);
    startTimer();
    if (decided) {
        takeCheckVerdict();
        return;
    }
    // A large store: listed meanwhile, written once the check has passed.
    openReadOnlyWith(QStringLiteral("数据库 %1 正在检查（大的数据库需要一些时间）。检查完成前只能查看，不能保存新的登记。")
                         .arg(QDir::toNativeSeparators(m_dbPath)),
                     false);
}

void TDataModule1::startTimer()
{
    if (!QCoreApplication::instance())
        return;
    m_checkTimer = std::make_unique<QTimer>();
    m_checkTimer->setInterval(200);
    QObject::connect(m_checkTimer.get(), &QTimer::timeout, [this] { settle(); });
    m_checkTimer->start();
}

bool TDataModule1::isChecking() const
{
    return m_check && !m_verdictTaken;
}

bool TDataModule1::waitForStartupWork(int ms)
{
    const bool ended = !m_check || m_check->waitForAll(ms);
    settle();
    return ended;
}

void TDataModule1::settle()
{
    if (m_check && !m_verdictTaken && m_check->done()) {
        takeCheckVerdict();
        writeHeldAuditRows();
    }
    if (m_check && m_verdictTaken && m_check->finished()) {
        const QString copyError = m_check->copyError();
        m_check.reset();
        m_checkTimer.reset();
        if (!copyError.isEmpty()) {
            reportError(QStringLiteral("今天的数据库副本没有做成（%1），未完成的副本已删除。数据库没有改动，可以照常使用；"
                                       "下次启动时会再试。请检查磁盘空间。")
                            .arg(copyError));
        }
    }
    if (m_damagedWhileOpen) {
        m_damagedWhileOpen = false;
        // Closing the writing connection moves what was saved into the file;
        // from then on it is only read.
        closeConnection();
        m_open = false;
        const QString message = QStringLiteral("数据库 %1 已损坏（%2），现在只能查看。已保存的记录没有改动；"
                                               "请关闭程序，用最近的副本替换 db.sqlite（见说明书）。导出来访记录仍然可用。")
                                    .arg(QDir::toNativeSeparators(m_dbPath), m_damage);
        if (!openReadOnlyWith(message, false))
            m_openError = message;
    }
}

void TDataModule1::markDamaged(const QString &sqliteText)
{
    if (m_readOnly || !m_damage.isEmpty())
        return;
    m_damage = sqliteText;
    m_damagedWhileOpen = true;
    reportError(QStringLiteral("保存失败：数据库 %1 已损坏（%2）。为了不损坏还能读出的记录，程序改为只能查看；"
                               "已保存的记录没有改动。请关闭程序，用最近的副本替换 db.sqlite（见说明书）；导出来访记录仍然可用。")
                    .arg(QDir::toNativeSeparators(m_dbPath), sqliteText));
}

void TDataModule1::takeCheckVerdict()
{
    const StoreHealth health = m_check->result();
    m_verdictTaken = true;
    const bool wasChecking = m_open;
    if (wasChecking) {
        closeConnection();
        m_open = false;
        m_readOnly = false;
        m_upgradeError.clear();
    }
    if (health.state == StoreHealth::State::Damaged) {
        m_damage = health.complaint;
        const QString message = QStringLiteral("数据库 %1 已损坏，SQLite 的检查报告：%2。为了不损坏还能读出的记录，本次只能查看和导出，"
                                               "不能保存新的登记。请关闭程序，用最近的副本（同一文件夹中的 db-copy-*.sqlite）"
                                               "替换 db.sqlite（见说明书）；导出来访记录仍然可用。")
                                    .arg(QDir::toNativeSeparators(m_dbPath), health.complaint);
        if (!openReadOnlyWith(message, true)) {
            m_openError = QStringLiteral("数据库 %1 已损坏，SQLite 的检查报告：%2。文件读不出来，什么也没有写入。"
                                         "请关闭程序，用最近的副本（同一文件夹中的 db-copy-*.sqlite）替换 db.sqlite（见说明书）。")
                              .arg(QDir::toNativeSeparators(m_dbPath), health.complaint);
            reportError(m_openError);
        }
        return;
    }
    // Never opened for writing: SQLite would fall back to reading by itself
    // and leave journal files behind that a later start cannot write.
    if (!m_notWritable.isEmpty()) {
        if (!openReadOnlyWith(QStringLiteral("数据库 %1 只能查看，不能保存新的登记（%2）。原有的来访记录没有改动；"
                                             "请检查文件和文件夹的权限后重新启动。")
                                  .arg(QDir::toNativeSeparators(m_dbPath), m_notWritable),
                              true)) {
            m_openError = QStringLiteral("无法打开数据库 %1: %2")
                              .arg(QDir::toNativeSeparators(m_dbPath),
                                   health.complaint.isEmpty() ? m_notWritable : health.complaint);
            reportError(m_openError);
        }
        return;
    }
    openWritable();
}

void TDataModule1::closeConnection()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

TDataModule1::~TDataModule1()
{
    m_checkTimer.reset();
    m_check.reset();
    closeConnection();
    if (g_current == this)
        g_current = m_previous;
}

TDataModule1 *TDataModule1::instance()
{
    return g_current;
}

QSqlDatabase TDataModule1::ADOConnection_update() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

void TDataModule1::serverLost()
{
    if (m_engine != StoreEngine::Postgres || !m_open)
        return;
    m_open = false;
    m_serverProblem = ServerProblem::Unreachable;
    m_openError = QStringLiteral("与数据库服务器 %1 的连接中断。服务器恢复后程序自动重新连接；在此之前不能保存，列表不会更新。")
                      .arg(m_server.describe());
    if (m_serverLost)
        m_serverLost();
}

VisitJournal *TDataModule1::journal()
{
    if (m_engine != StoreEngine::Postgres)
        return nullptr;
    if (!m_journal)
        m_journal = std::make_unique<VisitJournal>(m_dataFolder);
    return m_journal.get();
}

void TDataModule1::dropServerConnection()
{
    // Closed, not removed: the driver object stays for queries still held
    // (see openServerConnection); closing ends its watch of the socket.
    if (m_engine == StoreEngine::Postgres && !m_open) {
        QSqlDatabase db = ADOConnection_update();
        if (db.isValid())
            db.close();
    }
}

bool TDataModule1::reconnectServer()
{
    if (m_engine != StoreEngine::Postgres)
        return m_open;
    if (m_open && ADOConnection_update().isOpen())
        return true;
    const QString lost = m_openError;
    m_open = false;
    openServer(m_server);
    // Still away: the guard keeps the one message about it.
    if (!m_open && m_serverProblem == ServerProblem::Unreachable && !lost.isEmpty())
        m_openError = lost;
    return m_open;
}

void TDataModule1::open()
{
    const QString failPrefix = QStringLiteral("无法打开数据库 %1: ").arg(QDir::toNativeSeparators(m_dbPath));
    const QFileInfo info(m_dbPath);
    // A missing or empty file gets the schema; anything else must already be
    // a database of ours and is never rewritten.
    const bool fresh = !info.exists() || (info.isFile() && info.size() == 0);
    if (info.exists() && !info.isFile()) {
        m_openError = failPrefix + QStringLiteral("不是文件");
        return;
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (!db.isValid()) {
        m_openError = failPrefix + QStringLiteral("没有 SQLite 数据库驱动 (QSQLITE)");
        return;
    }
    db.setDatabaseName(m_dbPath);
    // A second program reading the file waits instead of failing at once.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        m_openError = failPrefix + errorText(db.lastError());
        return;
    }

    QString error;
    // Reading the schema first proves the file is a database before anything
    // is written to it (the journal mode change writes to the header).
    QSqlQuery probe(db);
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
        m_openError = failPrefix + errorText(probe.lastError());
        probe = QSqlQuery();
        db.close();
        return;
    }
    probe.next();
    const int objects = probe.value(0).toInt();
    probe = QSqlQuery();

    // A file of someone else's is left as it is: the schema is checked
    // before anything (even the journal mode) is written.
    const bool create = fresh || objects == 0;
    if (!create && !checkSchema(db)) {
        db.close();
        return;
    }
    // WAL: a reader in another program does not block the desk, and a
    // save cut short by a crash rolls back to the previous row.
    if (!detail::runStatement(db, QStringLiteral("PRAGMA journal_mode=WAL"), {}, error)
        || !detail::runStatement(db, QStringLiteral("PRAGMA synchronous=FULL"), {}, error)) {
        m_openError = failPrefix + error;
        db.close();
        return;
    }
    if (create && !createSchema(db)) {
        db.close();
        return;
    }
    m_created = create;
    m_open = true;
    upgradeSchema(db);
}

namespace {

// The tables of the connection's own schema on the server, in lower case
// (the server folds names written without quotes).
} // namespace

std::optional<QStringList> detail::serverTables(QSqlDatabase &db, QString &error)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema=current_schema()"))) {
        error = errorText(q.lastError());
        return std::nullopt;
    }
    QStringList out;
    while (q.next())
        out << q.value(0).toString().toLower();
    return out;
}

namespace {

// libpq's words for why a connection failed, sorted into what the guard or
// the administrator can do about it.
TDataModule1::ServerProblem connectProblem(const QString &text)
{
    using P = TDataModule1::ServerProblem;
    if (text.contains(QLatin1String("password authentication failed"))
        || text.contains(QLatin1String("no password supplied"))
        || text.contains(QLatin1String("authentication failed")))
        return P::WrongPassword;
    if (text.contains(QLatin1String("database \"")) && text.contains(QLatin1String("does not exist")))
        return P::NoDatabase;
    return P::Unreachable;
}

} // namespace

bool TDataModule1::createSchema(QSqlDatabase &db)
{
    const QString failPrefix = QStringLiteral("无法建立数据库 %1: ").arg(QDir::toNativeSeparators(m_dbPath));
    QString error;
    if (!db.transaction()) {
        m_openError = failPrefix + errorText(db.lastError());
        return false;
    }
    if (m_engine == StoreEngine::Postgres) {
        // Another desk may have made the tables while this one waited.
        std::optional<QStringList> tables;
        if (!detail::runStatement(db, QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {detail::kSchemaLock}, error)
            || !(tables = detail::serverTables(db, error))) {
            db.rollback();
            m_openError = failPrefix + error;
            return false;
        }
        if (!tables->isEmpty()) {
            db.rollback();
            return checkServerSchema(db);
        }
    }
    bool ok = true;
    if (m_engine == StoreEngine::Postgres) {
        for (const char *sql : kServerSchema)
            ok = ok && detail::runStatement(db, QString::fromUtf8(sql), {}, error);
    } else {
        for (const char *sql : kSchema)
            ok = ok && detail::runStatement(db, QString::fromUtf8(sql), {}, error);
    }
    ok = ok && detail::runStatement(db, QStringLiteral("INSERT INTO SchemaInfo(version) VALUES(?)"), {firstSchemaVersion}, error);
    // The initial password goes in as its hash: it never reaches the file as
    // text, and the upgrade steps find nothing to hash.
    ok = ok && detail::runStatement(db, QStringLiteral("INSERT INTO MJAccount(姓名,密码) VALUES(?,?)"),
                   {initialAdminName(), initialAdminPasswordHash()}, error);
    for (const char *reason : kStartingReasons) {
        ok = ok && detail::runStatement(db, QStringLiteral("INSERT INTO MJSettings(名称,内容) VALUES(?,?)"),
                       {QStringLiteral("来访事由"), QString::fromUtf8(reason)}, error);
    }
    if (!ok) {
        db.rollback();
        m_openError = failPrefix + error;
        return false;
    }
    if (!db.commit()) {
        m_openError = failPrefix + errorText(db.lastError());
        return false;
    }
    return true;
}

namespace detail {

bool openServerConnection(const QString &connectionName, const ServerSettings &server,
                          TDataModule1::ServerProblem &problem, QString &message)
{
    using P = TDataModule1::ServerProblem;
    const QString where = server.describe();
    static const QStringList tlsModes = {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                         QStringLiteral("require"), QStringLiteral("verify-ca"),
                                         QStringLiteral("verify-full")};
    problem = P::Other;
    if (!tlsModes.contains(server.tlsMode)) {
        message = QStringLiteral("数据库服务器 %1 的加密方式 \"%2\" 无效。").arg(where, server.tlsMode);
        return false;
    }
    // A connection opened again after an outage keeps its driver object:
    // a query of a store call still on the stack (under a message box, whose
    // event loop ran the reconnect) must not find its driver deleted.
    QSqlDatabase db = QSqlDatabase::contains(connectionName)
        ? QSqlDatabase::database(connectionName, false)
        : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    if (db.isOpen())
        db.close();
    if (!db.isValid()) {
        message = QStringLiteral("无法连接数据库服务器 %1: 没有 PostgreSQL 数据库驱动 (QPSQL)").arg(where);
        return false;
    }
    db.setHostName(server.host);
    db.setPort(server.port);
    db.setDatabaseName(server.database);
    db.setUserName(server.user);
    db.setPassword(server.password);
    // Keepalives: a network that breaks under an idle connection is noticed
    // in about half a minute, not when the next save waits on it.
    db.setConnectOptions(QStringLiteral("connect_timeout=%1;sslmode=%2;application_name=Vondrel;"
                                        "keepalives=1;keepalives_idle=15;keepalives_interval=5;keepalives_count=3")
                             .arg(qMax(1, server.connectTimeoutS)).arg(server.tlsMode));
    if (!db.open()) {
        const QString text = errorText(db.lastError()).trimmed();
        problem = connectProblem(text);
        switch (problem) {
        case P::WrongPassword:
            message = QStringLiteral("数据库服务器 %1 拒绝了用户 %2 的登录：用户名或密码不对。请在“系统设置”的“数据库”页改正。")
                          .arg(where, server.user);
            break;
        case P::NoDatabase:
            message = QStringLiteral("数据库服务器 %1 上没有数据库 %2。请让管理员建立它（见说明书），或改正数据库名称。")
                          .arg(where, server.database);
            break;
        default:
            message = QStringLiteral("无法连接数据库服务器 %1（%2）。请检查网络和服务器是否开着。").arg(where, text);
            break;
        }
        return false;
    }
    problem = P::None;
    return true;
}

} // namespace detail

void TDataModule1::openServer(const ServerSettings &server)
{
    const QString where = server.describe();
    if (!detail::openServerConnection(m_connectionName, server, m_serverProblem, m_openError))
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QString error;
    std::optional<QStringList> tables = detail::serverTables(db, error);
    if (!tables) {
        m_openError = QStringLiteral("无法读取数据库服务器 %1 的数据表: %2").arg(where, error);
        db.close();
        return;
    }
    if (tables->isEmpty()) {
        if (!createSchema(db)) {
            db.close();
            return;
        }
        m_created = true;
    } else if (!checkServerSchema(db)) {
        db.close();
        return;
    }
    m_open = true;
    m_serverProblem = ServerProblem::None;
    upgradeSchema(db);
    if (!m_upgradeError.isEmpty()) {
        // A shared database is used at this build's version only: a desk of
        // an older schema never writes rows the others cannot read.
        m_open = false;
        m_serverProblem = ServerProblem::OlderSchema;
        m_openError = QStringLiteral("数据库服务器 %1 上的数据库是版本 %2，本程序需要版本 %3，升级没有成功（%4）。"
                                     "没有写入任何内容；请让管理员检查数据库账户的权限。")
                          .arg(where).arg(m_fileVersion).arg(schemaVersion).arg(m_upgradeError);
        m_upgradeError.clear();
        db.close();
    }
}

namespace detail {

bool checkServerTables(QSqlDatabase &db, const QString &where, TDataModule1::ServerProblem &problem, QString &message,
                       int *versionOut)
{
    using P = TDataModule1::ServerProblem;
    auto notOurs = [&](const QString &why) {
        problem = P::NotOurs;
        message = QStringLiteral("数据库服务器 %1 上的数据库不是本程序的数据库（%2）。为了不破坏其中的数据，程序没有写入任何内容；"
                                     "请选择一个空的数据库或本程序的数据库。")
                          .arg(where, why);
        return false;
    };
    QString error;
    const std::optional<QStringList> tables = detail::serverTables(db, error);
    if (!tables)
        return notOurs(error);
    for (const char *name : {"MJVisiter", "MJVisiterImg", "MJAccount", "MJSettings", "SchemaInfo"}) {
        if (!tables->contains(QString::fromLatin1(name).toLower()))
            return notOurs(QStringLiteral("缺少数据表 %1").arg(QString::fromLatin1(name)));
    }
    for (const TableColumns &t : kRequiredColumns) {
        // The driver looks the name up as it is given; the server holds it
        // folded to lower case.
        const QSqlRecord record = db.record(QString::fromLatin1(t.table).toLower());
        for (const char *column : t.columns) {
            if (record.indexOf(QString::fromUtf8(column)) < 0)
                return notOurs(QStringLiteral("数据表 %1 没有字段 %2").arg(QString::fromLatin1(t.table), QString::fromUtf8(column)));
        }
    }
    int version = 0;
    {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT max(version) FROM SchemaInfo")) && q.next())
            version = q.value(0).toInt();
    }
    if (version < TDataModule1::firstSchemaVersion)
        return notOurs(QStringLiteral("没有版本记录"));
    for (const VersionTables &v : kVersionTables) {
        if (version < v.version)
            continue;
        for (const char *name : v.tables) {
            if (!tables->contains(QString::fromLatin1(name).toLower()))
                return notOurs(QStringLiteral("版本 %1 的数据库缺少数据表 %2").arg(version).arg(QString::fromLatin1(name)));
        }
    }
    if (versionOut)
        *versionOut = version;
    if (version > TDataModule1::schemaVersion) {
        problem = P::NewerSchema;
        message = QStringLiteral("数据库服务器 %1 上的数据库是版本 %2，比本程序新 (%3)。请先更新本程序。")
                          .arg(where).arg(version).arg(TDataModule1::schemaVersion);
        return false;
    }
    return true;
}

} // namespace detail

bool TDataModule1::checkServerSchema(QSqlDatabase &db)
{
    return detail::checkServerTables(db, m_dbPath, m_serverProblem, m_openError, nullptr);
}

bool TDataModule1::checkSchema(QSqlDatabase &db)
{
    const QString failPrefix = QStringLiteral("无法打开数据库 %1: ").arg(QDir::toNativeSeparators(m_dbPath));
    const QStringList tables = db.tables();
    auto has = [&](const QString &name) {
        for (const QString &t : tables)
            if (t.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    for (const char *name : {"MJVisiter", "MJVisiterImg", "MJAccount", "MJSettings"}) {
        if (!has(QString::fromLatin1(name))) {
            m_openError = failPrefix + QStringLiteral("缺少数据表 %1").arg(QString::fromLatin1(name));
            m_schemaRefused = true;
            return false;
        }
    }
    // Column names match without regard to letter case, as SQLite's do.
    for (const TableColumns &t : kRequiredColumns) {
        const QSqlRecord record = db.record(QString::fromLatin1(t.table));
        for (const char *column : t.columns) {
            if (record.indexOf(QString::fromUtf8(column)) < 0) {
                m_openError = failPrefix
                    + QStringLiteral("数据表 %1 没有字段 %2").arg(QString::fromLatin1(t.table), QString::fromUtf8(column));
                m_schemaRefused = true;
                return false;
            }
        }
    }
    int version = 0;
    if (has(QStringLiteral("SchemaInfo"))) {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT max(version) FROM SchemaInfo")) && q.next())
            version = q.value(0).toInt();
    }
    // Every table of the file's version must be there: a missing one is
    // reported now, not at the first write into it.
    for (const VersionTables &v : kVersionTables) {
        if (version < v.version)
            continue;
        for (const char *name : v.tables) {
            if (!has(QString::fromLatin1(name))) {
                m_openError = failPrefix
                    + QStringLiteral("版本 %1 的数据库缺少数据表 %2").arg(version).arg(QString::fromLatin1(name));
                m_schemaRefused = true;
                return false;
            }
        }
    }
    if (version > schemaVersion) {
        m_openError = failPrefix
            + QStringLiteral("数据库版本 %1 比本程序新 (%2)").arg(version).arg(schemaVersion);
        m_schemaRefused = true;
        return false;
    }
    // Step by step up to the current version. Version 1 is the first; a
    // file with the four tables but no version row counts as version 1.
    if (version < 1) {
        QString error;
        if (!detail::runStatement(db, QStringLiteral("CREATE TABLE IF NOT EXISTS SchemaInfo (version INTEGER NOT NULL)"), {}, error)
            || !detail::runStatement(db, QStringLiteral("DELETE FROM SchemaInfo"), {}, error)
            || !detail::runStatement(db, QStringLiteral("INSERT INTO SchemaInfo(version) VALUES(1)"), {}, error)) {
            m_openError = failPrefix + error;
            return false;
        }
    }
    return true;
}

} // namespace vondrel
