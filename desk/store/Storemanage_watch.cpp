#include "Storemanage_watch.h"

#include "Reporter.h"
#include "Storemanage.h"
#include "StoreInternal.h"
#include "StoreNotifier.h"
#include "TDataModule1.h"

#include <algorithm>

namespace vondrel {

namespace {

bool hasList()
{
    const TDataModule1 *dm = TDataModule1::instance();
    if (dm && dm->hasPrivacyTables())
        return true;
    if (dm && !dm->upgradeError().isEmpty())
        reportError(dm->upgradeError());
    return false;
}

ArrayOfwatchInfo readAll(std::optional<QSqlQuery> q)
{
    ArrayOfwatchInfo out;
    if (!q)
        return out;
    while (q->next()) {
        auto w = std::make_unique<watchInfo>();
        w->id = q->value(0).toString();
        w->docNumber = q->value(1).toString();
        w->name = q->value(2).toString();
        w->level = q->value(3).toString();
        w->note = q->value(4).toString();
        out.push_back(std::move(w));
    }
    return out;
}

// The last list read from a server, and the server it came from.
struct WatchCopy {
    std::optional<ServerSettings> from;
    std::vector<watchInfo> entries;
};

WatchCopy &watchCopy()
{
    static WatchCopy copy;
    return copy;
}

void keepCopy(const ArrayOfwatchInfo &all)
{
    WatchCopy &copy = watchCopy();
    copy.from = TDataModule1::instance()->serverSettings();
    copy.entries.clear();
    for (const auto &w : all)
        copy.entries.push_back(*w);
}

} // namespace

QString watchNumberKey(const QString &docNumber)
{
    return docNumber.trimmed().toUpper();
}

QString watchEntryProblem(const watchInfo &w)
{
    if (watchNumberKey(w.docNumber).isEmpty() && w.name.trimmed().isEmpty())
        return QStringLiteral("请填写证件号码或姓名。");
    if (w.level != kWatchForbidden && w.level != kWatchEscort)
        return QStringLiteral("级别只能是“禁止进入”或“需陪同”。");
    return {};
}

QString saveWatch(watchInfo &w)
{
    const QString problem = watchEntryProblem(w);
    if (!problem.isEmpty()) {
        reportError(problem);
        return {};
    }
    if (!hasList())
        return {};
    const QVariantList values = {watchNumberKey(w.docNumber), w.name.trimmed(), w.level, w.note};
    if (w.id.isEmpty()) {
        const QString key = newKey();
        if (!detail::run(QStringLiteral("INSERT INTO MJWatchlist(ID,证件号码,姓名,级别,备注) VALUES(?,?,?,?,?)"),
                         QVariantList{key} + values))
            return {};
        w.id = key;
        announceWatchlistChange();
        return key;
    }
    if (!detail::run(QStringLiteral("UPDATE MJWatchlist SET 证件号码=?,姓名=?,级别=?,备注=? WHERE ID=?"),
                     values + QVariantList{w.id}))
        return {};
    announceWatchlistChange();
    return w.id;
}

bool deleteWatch(const QString &key)
{
    if (!hasList() || !detail::run(QStringLiteral("DELETE FROM MJWatchlist WHERE ID=?"), {key}))
        return false;
    announceWatchlistChange();
    return true;
}

namespace {

// Every entry, kept as the desk's copy on a server; nothing when it could
// not be read (reported).
std::optional<ArrayOfwatchInfo> readList()
{
    std::optional<QSqlQuery> q =
        detail::run(QStringLiteral("SELECT ID,证件号码,姓名,级别,备注 FROM MJWatchlist ORDER BY 证件号码, 姓名"));
    if (!q)
        return std::nullopt;
    ArrayOfwatchInfo all = readAll(std::move(q));
    if (detail::currentEngine() == StoreEngine::Postgres && TDataModule1::instance())
        keepCopy(all);
    return all;
}

} // namespace

ArrayOfwatchInfo listWatch()
{
    if (!hasList())
        return {};
    std::optional<ArrayOfwatchInfo> all = readList();
    return all ? std::move(*all) : ArrayOfwatchInfo();
}

bool reloadWatchlistCopy()
{
    const TDataModule1 *dm = TDataModule1::instance();
    if (!dm || !dm->isOpen() || dm->engine() != StoreEngine::Postgres || !dm->hasPrivacyTables())
        return false;
    return readList().has_value();
}

namespace {

bool hasCopy()
{
    const TDataModule1 *dm = TDataModule1::instance();
    return dm && dm->engine() == StoreEngine::Postgres && watchCopy().from == dm->serverSettings();
}

} // namespace

std::vector<watchInfo> watchlistCopy()
{
    return hasCopy() ? watchCopy().entries : std::vector<watchInfo>();
}

ArrayOfwatchInfo matchWatchlist(const QString &docNumber, const QString &name)
{
    const QString number = watchNumberKey(docNumber);
    const QString person = name.trimmed();
    ArrayOfwatchInfo hits;
    if (number.isEmpty() && person.isEmpty())
        return hits;
    const TDataModule1 *dm = TDataModule1::instance();
    ArrayOfwatchInfo read;
    std::vector<const watchInfo *> list;
    if (dm && dm->isServerAway()) {
        // The copy read last from the server.
        if (!hasCopy())
            return hits;
        for (const watchInfo &w : watchCopy().entries)
            list.push_back(&w);
    } else {
        if (!dm || !dm->hasPrivacyTables())
            return hits; // no list in an old file: nothing to warn of (said at start-up)
        read = listWatch();
        for (const auto &w : read)
            list.push_back(w.get());
    }
    // An entry with a number matches that number only; one without, the
    // exact name.
    for (const watchInfo *w : list) {
        const QString key = watchNumberKey(w->docNumber);
        if (key.isEmpty() ? (!person.isEmpty() && w->name.trimmed() == person) : key == number)
            hits.push_back(std::make_unique<watchInfo>(*w));
    }
    // Forbidding entries first, each kind by number then name (the list's order).
    std::stable_sort(hits.begin(), hits.end(), [](const auto &a, const auto &b) { return a->forbidden() && !b->forbidden(); });
    return hits;
}

} // namespace vondrel
