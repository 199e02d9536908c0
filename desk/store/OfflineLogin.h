#pragma once
// Guard logins while the shared server cannot be reached. Every login that
// the server accepted is remembered on this desk: the account name and an
// Argon2id hash of the password (never the password), in
// <dataFolder>/offline-logins, readable by the desk's user only. While the
// server is away a guard who has logged in at this desk before logs in
// against that record; anyone else is told why not. A password changed on
// the server takes effect here at the next login with the server.
#include <QString>

namespace vondrel {

QString offlineLoginsPath(const QString &dataFolder);
// After a login the server accepted. False with the reason (nothing else
// depends on it: the login itself stands).
bool rememberLogin(const QString &dataFolder, const QString &name, const QString &password, QString *error = nullptr);
// Whether `name` logged in at this desk with this password last time.
bool checkRememberedLogin(const QString &dataFolder, const QString &name, const QString &password);
// What a guard without such a record is told.
QString offlineLoginRefusedText();

} // namespace vondrel
