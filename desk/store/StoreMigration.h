#pragma once
// "迁移到服务器": this desk's register (visits, pictures, guard accounts,
// visit reasons and settings rows, watchlist, operation log) copied into an
// empty database on a server, in one transaction. The counts of every table
// and every picture's bytes are compared before it is committed; the
// desk's own file is only read.
#include "StoreEngine.h"

#include <QString>

namespace vondrel {

struct MigrationResult {
    bool ok = false;
    QString message; // what the guard is told
    qint64 visits = 0;
    qint64 pictures = 0;
    qint64 pictureBytes = 0;
    qint64 accounts = 0;
    qint64 settings = 0;
    qint64 watchlist = 0;
    qint64 auditRows = 0;
};

// From the current data module (the embedded file, at this build's schema
// version) to `server`, whose database must hold no visits, pictures,
// watchlist or log rows and no account but the first admin. `guard` is
// named in the log row the server gets.
MigrationResult migrateToServer(const ServerSettings &server, const QString &guard);

} // namespace vondrel
