#include "StoreEngine.h"

#include <QSqlDatabase>
#include <QSqlDriver>

namespace vondrel {

QString ServerSettings::describe() const
{
    return QStringLiteral("%1:%2/%3").arg(host).arg(port).arg(database);
}

StoreEngine engineOf(const QSqlDatabase &db)
{
    return db.driver() && db.driver()->dbmsType() == QSqlDriver::PostgreSQL ? StoreEngine::Postgres
                                                                            : StoreEngine::Sqlite;
}

namespace sqltext {

QString exactlyEquals(StoreEngine engine, const QString &column)
{
    // The server's own comparison of texts is exact already; "C" makes it
    // independent of the database's locale.
    return engine == StoreEngine::Postgres ? column + QStringLiteral("=? COLLATE \"C\"")
                                           : column + QStringLiteral("=? COLLATE BINARY");
}

QString equalsIgnoringCase(StoreEngine engine, const QString &column)
{
    // SQLite's NOCASE folds A-Z only; so does the server's lower() under the
    // C character type the README asks for.
    return engine == StoreEngine::Postgres ? QStringLiteral("lower(%1)=lower(?)").arg(column)
                                           : column + QStringLiteral("=?");
}

QString searchedText(StoreEngine engine, const QString &column)
{
    // The server's LIKE minds case; lower() under "C" folds A to Z only.
    return engine == StoreEngine::Postgres ? QStringLiteral("lower(%1 COLLATE \"C\")").arg(column) : column;
}

QString likeIgnoringCase(StoreEngine engine, const QString &column)
{
    return engine == StoreEngine::Postgres
        ? searchedText(engine, column) + QStringLiteral(" like lower(cast(? as text) COLLATE \"C\") escape '\\'")
        : column + QStringLiteral(" like ? escape '\\'");
}

} // namespace sqltext

} // namespace vondrel
