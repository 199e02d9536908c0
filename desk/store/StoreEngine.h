#pragma once
// Which engine holds the visitor store, and the few places where the two
// speak different SQL. The tables, their Chinese column names, the schema
// version row and its steps are the same on both; every value is bound.
//
// SQLite: the desk's own file "db.sqlite" (WAL), one desk.
// PostgreSQL 15 (Qt's QPSQL driver): one database that several desks share.
#include <QString>

class QSqlDatabase;

namespace vondrel {

enum class StoreEngine { Sqlite, Postgres };

// A database server as the options give it. The password is kept apart
// from the options file (see ServerPassword.h).
struct ServerSettings {
    QString host = QStringLiteral("127.0.0.1");
    int port = 5432;
    QString database = QStringLiteral("vondrel");
    QString user = QStringLiteral("vondrel");
    QString password;
    // libpq's sslmode: disable, allow, prefer, require, verify-ca, verify-full.
    QString tlsMode = QStringLiteral("prefer");
    // Seconds a connection attempt may take before the server counts as
    // unreachable.
    int connectTimeoutS = 5;

    // "host:port/database", for messages.
    QString describe() const;
    bool operator==(const ServerSettings &) const = default;
};

// The engine of a Qt SQL connection.
StoreEngine engineOf(const QSqlDatabase &db);

namespace sqltext {

// `column` equals the bound value exactly (letter case counts).
QString exactlyEquals(StoreEngine engine, const QString &column);
// `column` equals the bound value with Latin letter case ignored, as the
// account name column does on SQLite (COLLATE NOCASE).
QString equalsIgnoringCase(StoreEngine engine, const QString &column);

// `column` contains the bound LIKE pattern (escape character '\\'), with the
// Latin letters A to Z matched without regard to case, as SQLite's LIKE
// does; every other character exactly.
QString likeIgnoringCase(StoreEngine engine, const QString &column);
// What that condition compares of the column: the server's search index is
// made over the same expression, so the planner can use it.
QString searchedText(StoreEngine engine, const QString &column);

} // namespace sqltext

} // namespace vondrel
