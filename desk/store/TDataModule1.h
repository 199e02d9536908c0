#pragma once
// The data module: owns the desk's one database connection to "db.sqlite" in
// the data folder (SQLite through Qt SQL, WAL journal, busy timeout).
//
// A missing (or empty) file is created with the four tables MJVisiter,
// MJVisiterImg, MJAccount, MJSettings, the account admin / 582 and a starting
// list of visit reasons. A file that exists but is not a database (or cannot
// be opened) is reported through the reporter and left untouched: every store
// operation then reports the same error and returns its failure result.
// An existing file is checked by SQLite ("PRAGMA quick_check") before the
// first write; a damaged file, or one that cannot be written, is opened for
// reading only and the reason reported once. Copies: see StoreCopy.h.
//
// One instance at a time is "current"; the store functions use it. The
// desk is single-threaded: use it from the thread that made it.
#include "StoreEngine.h"

#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

namespace vondrel {

class BackgroundCheck;
class VisitJournal;

class TDataModule1 {
public:
    // Data folder filesFolder(): "db.sqlite" there, picture copies in "temp/".
    TDataModule1();
    // Any data folder (tests, tools): <dataFolder>/db.sqlite, <dataFolder>/temp/.
    explicit TDataModule1(const QString &dataFolder);
    // The store on a database server shared by several desks; picture copies
    // still go to <dataFolder>/temp/. An empty database is given the schema;
    // a database whose tables are not the desk's is never written into.
    TDataModule1(const QString &dataFolder, const ServerSettings &server);
    ~TDataModule1();
    TDataModule1(const TDataModule1 &) = delete;
    TDataModule1 &operator=(const TDataModule1 &) = delete;

    // The current data module, or nullptr.
    static TDataModule1 *instance();

    bool isOpen() const { return m_open; }
    // Differs for every data module made in the process (what a desk
    // keeps in memory belongs to one data module, a restart starts afresh).
    int serial() const { return m_serial; }
    StoreEngine engine() const { return m_engine; }
    // Why the server could not be used, in one of a few kinds (messages
    // are in openError()).
    enum class ServerProblem { None, Unreachable, WrongPassword, NoDatabase, NotOurs, NewerSchema, OlderSchema, Other };
    ServerProblem serverProblem() const { return m_serverProblem; }
    // The message shown when opening failed (empty when open).
    QString openError() const { return m_openError; }
    // The file, or "host:port/database" of the server.
    QString dbPath() const { return m_dbPath; }
    QString dataFolder() const { return m_dataFolder; }
    // Where picture copies are written: <data folder>/temp/ (ends in "/").
    QString tempFolder() const { return m_dataFolder + QStringLiteral("temp/"); }

    // The one connection every store operation uses.
    QSqlDatabase ADOConnection_update() const;

    // The server this data module was made for (the file store: defaults).
    const ServerSettings &serverSettings() const { return m_server; }
    // A server connection that went away (the server stopped, the network
    // broke): the store is closed from now on, every operation says so
    // (openError()) instead of the driver's words, and the handler is told
    // once. Nothing happens on the file store or when already closed.
    void serverLost();
    // Ends the connection that went away (its driver still watches a socket
    // libpq has closed). Not from inside a store operation.
    void dropServerConnection();
    // Connects to the server again, with the same checks as at the start;
    // true when the store is open again. Reports nothing (openError() says
    // why not).
    bool reconnectServer();
    // The server store is closed because its server went away (not for
    // a fault of the database): the desk waits for it to come back.
    bool isServerAway() const
    {
        return m_engine == StoreEngine::Postgres && !m_open && m_serverProblem == ServerProblem::Unreachable;
    }
    // The journal of saves that wait for the server ("journal.sqlite" in
    // the data folder, opened at the first call); nullptr on the file store.
    VisitJournal *journal();
    // Called by serverLost(), on the desk's thread.
    void setServerLostHandler(std::function<void()> handler) { m_serverLost = std::move(handler); }

    // Version of the schema this build works with. A new file is made at
    // the first version and then brought up like an older file is.
    static constexpr int schemaVersion = 4;
    static constexpr int firstSchemaVersion = 1;

    // The version the file is at after opening (schemaVersion once every
    // step ran); 0 when not open.
    int fileSchemaVersion() const { return m_fileVersion; }
    // Why the file could not be brought up to schemaVersion (read-only file,
    // full disk, locked); empty when it was. The old data stays readable,
    // only the newer tables (operation log, watchlist) are missing.
    QString upgradeError() const { return m_upgradeError; }
    // The visit table has the gate columns 登记门岗 and 注销门岗 (version 4).
    bool hasGateColumns() const { return m_open && m_fileVersion >= 4; }
    // Operation log and watchlist tables exist (version 2 steps ran).
    bool hasPrivacyTables() const { return m_open && m_fileVersion >= 2; }
    // Guard passwords are stored as hashes (version 3 step ran); before it,
    // the file's passwords are plain text and are compared as they are.
    bool passwordsHashed() const { return m_open && m_fileVersion >= 3; }
    // Opened for reading only (see openReadOnly); upgradeError() says why.
    bool isReadOnly() const { return m_readOnly; }
    // A file with more visits than this gets the visit list's indexes from
    // the main window's worker (ListIndexBuilder), not while it opens.
    static constexpr qint64 indexesAtOpenUpTo = 20000;

    // SQLite's check of an existing file runs before anything is written
    // into it. The start waits for it at most this long; a larger store is
    // opened read-only meanwhile and becomes writable once the check passes.
    static constexpr int checkBudgetMs = 1000;
    // The budget of the data modules made from now on (tests, benchmarks);
    // a negative value restores checkBudgetMs.
    static void setCheckBudgetForTests(int ms);
    // True while the check still runs on its worker.
    bool isChecking() const;
    // Waits at most `ms` for the start-up work on the worker (the check and
    // the day's copy), then settles; true when it has ended (tests, tools).
    bool waitForStartupWork(int ms);
    // Takes a verdict the worker has reached meanwhile (and a switch to
    // read-only that a failed write asked for). Every store operation calls
    // it first; a timer calls it too where an application runs.
    void settle();
    // A write failed because the file is damaged (`sqliteText` in SQLite's
    // words): reported once, and the store is read-only from the next
    // operation on. What was saved before stays in the file.
    void markDamaged(const QString &sqliteText);
    // SQLite's first complaint when the file was found damaged, else empty.
    QString damage() const { return m_damage; }

private:
    // The start for an existing file: the writability probe, then the check.
    void startChecked();
    void takeCheckVerdict();
    // open(), else read-only (see openReadOnly), else the error reported.
    void openWritable();
    void closeConnection();
    void startTimer();
    void open();
    void openServer(const ServerSettings &server);
    bool createServerSchema(QSqlDatabase &db);
    bool checkServerSchema(QSqlDatabase &db);
    bool createSchema(QSqlDatabase &db);
    bool checkSchema(QSqlDatabase &db);
    // The version steps after the first version (SchemaUpgrade.cpp): each
    // runs in its own transaction (2: operation log and watchlist tables;
    // 3: guard passwords hashed) and never touches the visit tables. A step
    // that cannot run leaves the file as it was.
    void upgradeSchema(QSqlDatabase &db);
    // The same steps on a server; m_upgradeError holds the driver's words.
    void upgradeServerSchema(QSqlDatabase &db);
    // A file of ours that cannot be opened for writing (read-only file
    // system, full disk) is opened for reading only, so its visits can
    // still be listed; saving then fails with the driver's message.
    bool openReadOnly();
    // The same with the message given, reported when `report`.
    bool openReadOnlyWith(const QString &message, bool report);
    // Set when the file's tables are not those of the desk (a table or column
    // missing, a newer version): it is then not even opened for reading.
    bool m_schemaRefused = false;

    StoreEngine m_engine = StoreEngine::Sqlite;
    ServerSettings m_server;
    std::function<void()> m_serverLost;
    ServerProblem m_serverProblem = ServerProblem::None;
    QString m_dataFolder;
    QString m_dbPath;
    int m_serial = 0;
    QString m_connectionName;
    QString m_openError;
    bool m_open = false;
    int m_fileVersion = 0;
    bool m_readOnly = false;
    QString m_upgradeError;
    TDataModule1 *m_previous = nullptr;
    // Why the file or its folder cannot be written; empty when they can.
    QString m_notWritable;
    QString m_damage;
    bool m_damagedWhileOpen = false;
    // The schema was made by this start (no copy before its upgrade).
    bool m_created = false;
    std::unique_ptr<BackgroundCheck> m_check;
    bool m_verdictTaken = false;
    std::unique_ptr<QTimer> m_checkTimer;
    std::unique_ptr<VisitJournal> m_journal;
};

} // namespace vondrel
