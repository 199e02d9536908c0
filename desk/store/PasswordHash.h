#pragma once
// Guard passwords are kept as salted, slow hashes (Argon2id through
// libsodium, in its "$argon2id$v=19$m=…,t=…,p=…$salt$hash" text form), never
// as the password itself. A stored text is read before it is trusted: a
// damaged one, or one of a scheme this desk does not know, never matches.
#include <QString>

namespace vondrel {

enum class StoredPasswordKind {
    Hash,      // an Argon2id hash of the form this desk writes
    Plain,     // no hash at all: a password of a file from before hashing
    Damaged,   // starts like our hash but cannot be read
    Unknown,   // another algorithm, version or cost this desk does not take
};

// What kind of text `stored` is (cheap: no hashing).
StoredPasswordKind storedPasswordKind(const QString &stored);

// A new hash of `password` (UTF-8) with a fresh random salt. Empty text when
// the hash cannot be made (out of memory); callers treat that as a failure.
QString hashPassword(const QString &password);

enum class PasswordCheck { Match, NoMatch, Damaged, Unknown };

// Compares `typed` with `stored`. A plain stored text is compared only when
// `plainAllowed` (a file whose passwords are not hashed yet); otherwise it
// counts as damaged.
PasswordCheck checkPassword(const QString &stored, const QString &typed, bool plainAllowed);

// The message for an account whose stored password cannot be used.
QString unusablePasswordText(const QString &accountName, StoredPasswordKind kind);

} // namespace vondrel
