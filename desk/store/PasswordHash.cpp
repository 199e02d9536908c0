/*
 * Makes, reads and verifies Argon2id password strings with libsodium. storedPasswordKind sorts a
 * stored text by its prefix and a strict pattern, with no hashing. checkPassword uses that kind to
 * choose between a plain comparison, a refusal and libsodium's verify, so a hash is verified only
 * when its version, cost and base64 fields fall within the bounds set here. hashPassword and the
 * verify path first pass through sodiumReady.
 */
#include "PasswordHash.h"

#include <QByteArray>
#include <QRegularExpression>

#include <sodium.h>

namespace vondrel {

namespace {

bool sodiumReady()
{
    // As a function-local static, sodium_init runs once, on first use. A failed result is cached,
    // so every later call also returns false.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

const QString kPrefix = QStringLiteral("$argon2id$");

// Cost bounds of a hash this desk verifies: a damaged or foreign cost must
// not make a login allocate gigabytes or run for minutes.
constexpr qint64 kMaxMemoryKiB = 1024 * 1024; // 1 GiB
constexpr qint64 kMinMemoryKiB = 8;
constexpr qint64 kMaxPasses = 10;

// Checks for exact length and the standard base64 alphabet with no '=' padding. For example, a
// 16-byte salt is 128 bits, or 21.3 six-bit characters, which rounds up to 22; a 32-byte hash is
// 256 bits, which rounds up to 43.
bool isBase64Body(QStringView s, int length)
{
    if (s.size() != length)
        return false;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+'
                        || u == u'/';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

StoredPasswordKind storedPasswordKind(const QString &stored)
{
    if (!stored.startsWith(u'$'))
        return StoredPasswordKind::Plain;
    if (!stored.startsWith(kPrefix))
        return StoredPasswordKind::Unknown; // $argon2i$, $2b$, $6$, $scrypt$ ...
    // Each number allows at most 10 digits, so toLongLong cannot overflow qint64. Version must be
    // exactly 19 and parallelism exactly 1. For example, m=2000000 exceeds the 1048576 KiB bound
    // and is reported as Unknown.
    static const QRegularExpression form(QStringLiteral(
        "^\\$argon2id\\$v=(\\d{1,4})\\$m=(\\d{1,10}),t=(\\d{1,10}),p=(\\d{1,3})\\$([^$]*)\\$([^$]*)$"));
    const QRegularExpressionMatch m = form.match(stored);
    // The text starts with the Argon2id prefix but its fields do not follow the expected form.
    if (!m.hasMatch())
        return StoredPasswordKind::Damaged;
    // A readable hash of another version is Unknown, not Damaged, so it gets the message about an
    // unknown algorithm.
    if (m.captured(1) != QLatin1String("19"))
        return StoredPasswordKind::Unknown;
    const qint64 memory = m.captured(2).toLongLong();
    const qint64 passes = m.captured(3).toLongLong();
    if (m.captured(4) != QLatin1String("1") || memory < kMinMemoryKiB || memory > kMaxMemoryKiB || passes < 1
        || passes > kMaxPasses)
        return StoredPasswordKind::Unknown;
    // A 16-byte salt and a 32-byte hash, unpadded base64: what libsodium writes.
    if (!isBase64Body(m.capturedView(5), 22) || !isBase64Body(m.capturedView(6), 43))
        return StoredPasswordKind::Damaged;
    return StoredPasswordKind::Hash;
}

QString hashPassword(const QString &password)
{
    if (!sodiumReady())
        return QString();
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // The interactive cost (64 MiB, two passes): a login stays well under a
    // second on the desk's machines, guessing stays expensive.
    if (crypto_pwhash_str_alg(out, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return QString();
    // libsodium writes an ASCII string ended by NUL, so the Latin-1 conversion keeps it unchanged.
    return QString::fromLatin1(out);
}

PasswordCheck checkPassword(const QString &stored, const QString &typed, bool plainAllowed)
{
    const StoredPasswordKind kind = storedPasswordKind(stored);
    // With plainAllowed set, Plain, Damaged and Unknown texts are all compared as passwords. The
    // length check comes first because sodium_memcmp only compares buffers of equal size.
    if (kind != StoredPasswordKind::Hash && plainAllowed) {
        // A file from before hashing: every stored text is a password.
        const QByteArray a = stored.toUtf8();
        const QByteArray b = typed.toUtf8();
        return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0
                   ? PasswordCheck::Match
                   : PasswordCheck::NoMatch;
    }
    switch (kind) {
    case StoredPasswordKind::Hash: break;
    case StoredPasswordKind::Plain:
    // Plain text is refused here because plainAllowed is false, as the header describes.
    case StoredPasswordKind::Damaged: return PasswordCheck::Damaged;
    case StoredPasswordKind::Unknown: return PasswordCheck::Unknown;
    }
    // A libsodium that cannot start is reported as Damaged, so the login is refused.
    if (!sodiumReady())
        return PasswordCheck::Damaged;
    // The Hash kind passed the pattern and the base64 checks, so the text is pure ASCII and
    // survives toLatin1 unchanged.
    const QByteArray hash = stored.toLatin1();
    const QByteArray utf8 = typed.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), utf8.constData(), quint64(utf8.size())) == 0
               ? PasswordCheck::Match
               : PasswordCheck::NoMatch;
}

QString unusablePasswordText(const QString &accountName, StoredPasswordKind kind)
{
    // Only Unknown gets the text about an unknown algorithm; every other kind gets the damaged
    // text.
    if (kind == StoredPasswordKind::Unknown)
        return QStringLiteral("账户“%1”的密码记录使用了本程序不认识的算法或版本，不能用它登录。"
                              "请管理员在“门卫管理”中为它设置新密码。")
            .arg(accountName);
    return QStringLiteral("账户“%1”的密码记录已损坏，不能用它登录。请管理员在“门卫管理”中为它设置新密码。")
        .arg(accountName);
}

} // namespace vondrel
