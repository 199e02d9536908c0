/*
 * Keeps, per desk, a text file of account names and password hashes for logins while the server
 * cannot be reached. rememberLogin reads every line through readLines, drops the line already held
 * for that name, appends a fresh hash and writes the whole file back through
 * vq::writeFileAtomically. checkRememberedLogin scans the same lines and verifies the typed
 * password against the first line whose name field matches. A file that is missing or cannot be
 * read gives no lines, so the check answers false.
 */
#include "OfflineLogin.h"

#include "AtomicFile.h"
#include "FolderPath.h"
#include "PasswordHash.h"

#include <QStringList>

#include <optional>

namespace vondrel {

namespace {

// One line per account: name, tab, hash. Names hold no tab or line break
// (the account window trims them and refuses control characters).
QStringList readLines(const QString &dataFolder)
{
    const std::optional<QByteArray> bytes = vq::readWholeFile(offlineLoginsPath(dataFolder), 1 << 20);
    if (!bytes)
        return {};
    return QString::fromUtf8(*bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

QString offlineLoginsPath(const QString &dataFolder)
{
    return vq::withTrailingSlash(dataFolder) + QStringLiteral("offline-logins");
}

bool rememberLogin(const QString &dataFolder, const QString &name, const QString &password, QString *error)
{
    // A tab or line break in the name would split its line into the wrong fields when it is read
    // back.
    if (name.contains(QLatin1Char('\t')) || name.contains(QLatin1Char('\n')))
        return false;
    const QString hash = hashPassword(password);
    // An empty hash returns false without writing, and `error` is left untouched.
    if (hash.isEmpty())
        return false;
    QStringList lines;
    // Leaves at most one line per name: logging in again replaces the old hash with the newest.
    for (const QString &line : readLines(dataFolder))
        if (line.section(QLatin1Char('\t'), 0, 0) != name)
            lines << line;
    lines << name + QLatin1Char('\t') + hash;
    return vq::writeFileAtomically(offlineLoginsPath(dataFolder), (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(),
                                   true, error);
}

bool checkRememberedLogin(const QString &dataFolder, const QString &name, const QString &password)
{
    for (const QString &line : readLines(dataFolder)) {
        if (line.section(QLatin1Char('\t'), 0, 0) == name)
            return checkPassword(line.section(QLatin1Char('\t'), 1), password, false) == PasswordCheck::Match;
    }
    return false;
}

QString offlineLoginRefusedText()
{
    return QStringLiteral("服务器连接中断，无法核对密码。只有在本机联网登录过的门卫可以离线登录（用上次在本机登录时的密码）；"
                          "请检查网络和服务器，或用这样的账户登录。");
}

} // namespace vondrel
