#pragma once
// Guard accounts: table MJAccount (姓名, 密码). Names match without regard to
// Latin letter case when logging in; passwords match exactly. The column 密码
// holds a salted, slow hash of the password (PasswordHash.h), never the
// password: records read from the store carry that hash in `password`, and
// the password given to addAccount/changePassword is hashed before it is
// written. The store knows nothing special about "admin" (the windows
// protect it) beyond the account a new file starts with.
#include "PasswordHash.h"
#include "Storemanage.h"
#include "accountInfo.h"

#include <QString>

#include <memory>
#include <vector>

class QSqlQuery;

namespace vondrel {

using ArrayOfaccountInfo = std::vector<std::unique_ptr<accountInfo>>;

// The account a new database starts with.
QString initialAdminName();     // "admin"
QString initialAdminPassword(); // "582"
// An Argon2id hash of the initial password, made once: the password is
// printed in the login hint, so a salt of its own per file would protect
// nothing, and a new database needs no hashing.
QString initialAdminPasswordHash();

// Inserts the account (its password hashed) unless exactly that name is
// stored (then false, no message). A name differing only in letter case
// ("Admin" beside "admin") is a different account.
bool addAccount(const accountInfo &a);
// Whether a guard account of exactly this name exists (false when the store
// cannot be read: addAccount then fails on its own).
bool accountExists(const QString &name);
// Sets the password (hashed) of the account named exactly a.name; true on
// success, also when no account has that name.
bool changePassword(const accountInfo &a);
// Deletes the account named exactly `name`; true also when none has it.
bool deleteAccount(const QString &name);
// All accounts, in stored order; `password` is the stored hash.
ArrayOfaccountInfo listAccounts();

enum class LoginOutcome {
    Ok,          // `account` is set
    NoMatch,     // no such name, or a wrong password
    StoreFailed, // the store could not be asked (already reported)
    Unusable,    // the account's stored password is damaged or of an unknown
                 // algorithm: it cannot log in (`message` says so)
};
struct LoginResult {
    LoginOutcome outcome = LoginOutcome::NoMatch;
    std::unique_ptr<accountInfo> account; // name as stored, password the stored hash
    QString message;                      // for Unusable
};
// The account whose name matches (letter case ignored; an exact-case match
// wins) and whose password matches exactly.
LoginResult tryLogin(const QString &name, const QString &password);
// The same as a record or null. `storeFailed` (when given) is set when the
// store could not be asked at all (already reported).
std::unique_ptr<accountInfo> checkLogin(const QString &name, const QString &password, bool *storeFailed = nullptr);

// True when the account named exactly `name` has exactly this password
// (false on any error, without a message).
bool accountHasPassword(const QString &name, const QString &password);

// The accounts whose stored password cannot be used to log in, each with the
// message that says why (in stored order).
struct UnusableAccount {
    QString name;
    StoredPasswordKind kind;
    QString message;
};
std::vector<UnusableAccount> unusablePasswordAccounts();

std::unique_ptr<accountInfo> readAccountRow(const QSqlQuery &dataset);

} // namespace vondrel
