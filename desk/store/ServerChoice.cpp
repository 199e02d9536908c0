/*
 * Turns a desk's options into a store connection and tests a server connection. The server
 * password is kept outside the options, in a file of its own under the data folder.
 * serverSettingsFrom joins the trimmed option fields with that stored password, and
 * putServerSettings writes back everything except the password. checkServer opens a throwaway
 * connection and looks at the tables without writing.
 */
#include "ServerChoice.h"

#include "AtomicFile.h"
#include "DeskOption.h"
#include "FolderPath.h"
#include "LeadingNumber.h"
#include "StoreInternal.h"

#include <QFile>
#include <QSqlDatabase>

#include <sys/stat.h>

#include <atomic>

namespace vondrel {

QString serverPasswordPath(const QString &dataFolder)
{
    return vq::withTrailingSlash(dataFolder) + QStringLiteral("server-password");
}

bool saveServerPassword(const QString &dataFolder, const QString &password, QString *error)
{
    return vq::writeFileAtomically(serverPasswordPath(dataFolder), password.toUtf8(), true, error);
}

QString loadServerPassword(const QString &dataFolder)
{
    const QString path = serverPasswordPath(dataFolder);
    const QByteArray name = QFile::encodeName(path);
    // A missing file, or one that stat cannot read, means there is no stored password.
    struct stat st;
    if (::stat(name.constData(), &st) != 0)
        return {};
    // Any group or other permission bit makes the file private again before it is read. The result
    // of chmod is not checked.
    if ((st.st_mode & 077) != 0)
        ::chmod(name.constData(), 0600);
    const std::optional<QByteArray> bytes = vq::readWholeFile(path, 4096);
    // A failed read also gives an empty password.
    return bytes ? QString::fromUtf8(*bytes) : QString();
}

ServerSettings serverSettingsFrom(const Option &option, const QString &dataFolder)
{
    ServerSettings s;
    s.host = option.serverHost.trimmed();
    // A port that is not a whole number falls back to 5432, PostgreSQL's default port.
    s.port = vq::readWholeInt(option.serverPort).value_or(5432);
    s.database = option.serverDatabase.trimmed();
    s.user = option.serverUser.trimmed();
    s.tlsMode = option.serverTlsMode.trimmed();
    s.password = loadServerPassword(dataFolder);
    return s;
}

void putServerSettings(Option &option, const ServerSettings &server)
{
    option.serverHost = server.host;
    // The password is never written into the options.
    option.serverPort = QString::number(server.port);
    option.serverDatabase = server.database;
    option.serverUser = server.user;
    option.serverTlsMode = server.tlsMode;
}

std::unique_ptr<TDataModule1> openChosenStore(const Option &option, const QString &dataFolder)
{
    if (option.usesServer())
        return std::make_unique<TDataModule1>(dataFolder, serverSettingsFrom(option, dataFolder));
    return std::make_unique<TDataModule1>(dataFolder);
}

ServerCheck checkServer(const ServerSettings &server)
{
    static std::atomic<int> serial{0};
    // The atomic counter gives each check its own connection name, so checks that run at the same
    // time never share a connection.
    const QString name = QStringLiteral("vondrel-check-%1").arg(++serial);
    ServerCheck result;
    {
        // The inner block ends the QSqlDatabase handle before removeDatabase, which expects no
        // handle still in use. When opening fails, openServerConnection has already filled problem
        // and message.
        if (detail::openServerConnection(name, server, result.problem, result.message)) {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            QString error;
            const std::optional<QStringList> tables = detail::serverTables(db, error);
            if (!tables) {
                result.problem = TDataModule1::ServerProblem::Other;
                result.message = error;
            } else if (tables->isEmpty()) {
                result.empty = true;
                result.message = QStringLiteral("连接成功。数据库 %1 是空的：可以“迁移到服务器”，或由第一台使用它的门岗建立数据表。")
                                     .arg(server.describe());
            } else if (detail::checkServerTables(db, server.describe(), result.problem, result.message, &result.version)) {
                result.message = result.version < TDataModule1::schemaVersion
                    ? QStringLiteral("连接成功。数据库 %1 是本程序的数据库（版本 %2，第一次使用时升级到版本 %3）。")
                          .arg(server.describe()).arg(result.version).arg(TDataModule1::schemaVersion)
                    : QStringLiteral("连接成功。数据库 %1 是本程序的数据库（版本 %2）。").arg(server.describe()).arg(result.version);
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

} // namespace vondrel
