#include "Storemanage_account.h"

#include "Reporter.h"
#include "StoreInternal.h"
#include "TDataModule1.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace vondrel {

namespace {

QString nonNull(const QString &s) { return s.isNull() ? QStringLiteral("") : s; }

// "姓名=?" matching exactly, on the current engine.
QString exactName() { return sqltext::exactlyEquals(detail::currentEngine(), QStringLiteral("姓名")); }

std::unique_ptr<accountInfo> readRow(const QSqlQuery &q)
{
    const QSqlRecord rec = q.record();
    for (const QString &name : {QStringLiteral("姓名"), QStringLiteral("密码")}) {
        if (rec.indexOf(name) < 0) {
            reportError(QStringLiteral("数据表 MJAccount 没有字段 %1").arg(name));
            return nullptr;
        }
    }
    auto a = std::make_unique<accountInfo>();
    a->name = fieldValue(q, QStringLiteral("姓名")).toString();
    a->password = fieldValue(q, QStringLiteral("密码")).toString();
    return a;
}

// A file whose passwords were not hashed yet (its upgrade could not run, for
// instance read-only) still lets its guards log in with what it holds.
bool plainPasswordsAllowed()
{
    const TDataModule1 *dm = TDataModule1::instance();
    return !dm || !dm->passwordsHashed();
}

// The hash to store, or nothing (reported) when it cannot be made.
std::optional<QString> hashed(const QString &password)
{
    QString h = hashPassword(nonNull(password));
    if (h.isEmpty()) {
        reportError(QStringLiteral("无法生成密码摘要（内存不足），密码没有保存。"));
        return std::nullopt;
    }
    return h;
}

} // namespace

QString initialAdminName() { return QStringLiteral("admin"); }
QString initialAdminPassword() { return QStringLiteral("582"); }
QString initialAdminPasswordHash()
{
    return QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$EwOzi+yIkO7o9l+XBpV4GQ$TGJKTY+5tTqbnbIe+yLl8jyK0hfV1+/JNmAziTv/Xz4");
}

namespace {

// Whether the name is taken; nothing when the store cannot be read (the
// store has reported why).
std::optional<bool> nameTaken(const QString &name)
{
    // Only exactly the same name counts as taken ("Admin" may stand beside
    // "admin"); the unique index enforces the same rule.
    auto q = detail::run(QStringLiteral("select count(*) from MJAccount where ") + exactName(),
                         {nonNull(name)});
    if (!q)
        return std::nullopt;
    return q->next() && q->value(0).toInt() > 0;
}

} // namespace

bool accountExists(const QString &name)
{
    return nameTaken(name).value_or(false);
}

bool addAccount(const accountInfo &a)
{
    const std::optional<bool> taken = nameTaken(a.name);
    if (!taken || *taken)
        return false;
    const std::optional<QString> hash = hashed(a.password);
    if (!hash)
        return false;
    return detail::run(QStringLiteral("insert into MJAccount(姓名,密码) values(?,?)"), {nonNull(a.name), *hash})
        .has_value();
}

bool changePassword(const accountInfo &a)
{
    const std::optional<QString> hash = hashed(a.password);
    if (!hash)
        return false;
    // Exact name: changing "Admin" must not touch "admin".
    return detail::run(QStringLiteral("update MJAccount set 密码=? where ") + exactName(),
                       {*hash, nonNull(a.name)}).has_value();
}

bool deleteAccount(const QString &name)
{
    // Exact name: deleting "Admin" must never take the protected "admin".
    return detail::run(QStringLiteral("delete from MJAccount where ") + exactName(),
                       {nonNull(name)}).has_value();
}

ArrayOfaccountInfo listAccounts()
{
    ArrayOfaccountInfo result;
    auto q = detail::run(QStringLiteral("select * from MJAccount order by rowid"));
    if (!q)
        return result;
    while (q->next()) {
        if (auto a = readRow(*q))
            result.push_back(std::move(a));
    }
    if (q->lastError().isValid()) {
        detail::reportDbError(q->lastError());
        result.clear();
    }
    return result;
}

LoginResult tryLogin(const QString &name, const QString &password)
{
    LoginResult result;
    // The name column ignores Latin letter case. Where "admin" and "Admin"
    // both match, the exact one is tried first.
    const StoreEngine engine = detail::currentEngine();
    auto q = detail::run(QStringLiteral("select * from MJAccount where %1 order by (%2) desc, rowid")
                             .arg(sqltext::equalsIgnoringCase(engine, QStringLiteral("姓名")),
                                  sqltext::exactlyEquals(engine, QStringLiteral("姓名"))),
                         {nonNull(name), nonNull(name)});
    if (!q) {
        result.outcome = LoginOutcome::StoreFailed;
        return result;
    }
    ArrayOfaccountInfo candidates;
    while (q->next())
        if (auto a = readRow(*q))
            candidates.push_back(std::move(a));
    q.reset();
    const bool plain = plainPasswordsAllowed();
    for (size_t i = 0; i < candidates.size(); ++i) {
        const PasswordCheck check = checkPassword(candidates[i]->password, nonNull(password), plain);
        if (check == PasswordCheck::Match) {
            result.outcome = LoginOutcome::Ok;
            result.account = std::move(candidates[i]);
            return result;
        }
        // The best-matching name decides what the guard is told: a damaged
        // record is never taken for a wrong password, nor ever for a match.
        if (i == 0 && (check == PasswordCheck::Damaged || check == PasswordCheck::Unknown)) {
            result.outcome = LoginOutcome::Unusable;
            result.message = unusablePasswordText(candidates[i]->name, storedPasswordKind(candidates[i]->password));
        }
    }
    return result;
}

std::unique_ptr<accountInfo> checkLogin(const QString &name, const QString &password, bool *storeFailed)
{
    LoginResult r = tryLogin(name, password);
    if (storeFailed)
        *storeFailed = r.outcome == LoginOutcome::StoreFailed;
    return std::move(r.account);
}

bool accountHasPassword(const QString &name, const QString &password)
{
    // Asked before anyone logs in: a store that did not open has said so.
    const TDataModule1 *dm = TDataModule1::instance();
    if (!dm || !dm->isOpen())
        return false;
    const std::optional<QSqlDatabase> db = detail::connection();
    if (!db)
        return false;
    QSqlQuery q(*db);
    if (!q.prepare(QStringLiteral("select 密码 from MJAccount where ") + exactName()))
        return false;
    q.addBindValue(nonNull(name));
    if (!q.exec() || !q.next())
        return false;
    return checkPassword(q.value(0).toString(), password, plainPasswordsAllowed()) == PasswordCheck::Match;
}

std::vector<UnusableAccount> unusablePasswordAccounts()
{
    std::vector<UnusableAccount> out;
    const bool plain = plainPasswordsAllowed();
    for (const auto &a : listAccounts()) {
        const StoredPasswordKind kind = storedPasswordKind(a->password);
        if (plain || kind == StoredPasswordKind::Hash)
            continue;
        out.push_back({a->name, kind, unusablePasswordText(a->name, kind)});
    }
    return out;
}

std::unique_ptr<accountInfo> readAccountRow(const QSqlQuery &dataset)
{
    if (!dataset.isValid()) {
        reportError(QStringLiteral("没有当前记录。"));
        return nullptr;
    }
    return readRow(dataset);
}

} // namespace vondrel
