#pragma once
// Which store this desk uses, from its options: the embedded file, or a
// database server that several desks share. The server's password lives in
// its own file in the data folder, readable by the desk's user only (0600),
// never in "Vondrel.ini".
#include "StoreEngine.h"
#include "TDataModule1.h"

#include <QString>

#include <memory>
#include <optional>

namespace vondrel {

class Option;

// <dataFolder>/server-password
QString serverPasswordPath(const QString &dataFolder);
// Writes the password file (atomically, mode 0600). False with the reason.
bool saveServerPassword(const QString &dataFolder, const QString &password, QString *error = nullptr);
// The stored password; empty when there is no file. A file that others could
// read is made private again first.
QString loadServerPassword(const QString &dataFolder);

// The server as the options give it, with the stored password.
ServerSettings serverSettingsFrom(const Option &option, const QString &dataFolder);
// Writes `server` into the options (all but the password).
void putServerSettings(Option &option, const ServerSettings &server);

// The data module the options ask for: the file in `dataFolder`, or the
// server.
std::unique_ptr<TDataModule1> openChosenStore(const Option &option, const QString &dataFolder);

// "测试连接": connects and looks at the database without writing anything.
struct ServerCheck {
    TDataModule1::ServerProblem problem = TDataModule1::ServerProblem::None;
    bool empty = false; // no tables yet: the first desk (or a migration) makes them
    int version = 0;    // the schema version row of a database of ours
    QString message;    // what the guard is told, success included
    bool ok() const { return problem == TDataModule1::ServerProblem::None; }
};
ServerCheck checkServer(const ServerSettings &server);

} // namespace vondrel
