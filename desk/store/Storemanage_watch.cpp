#include "Storemanage_watch.h"

#include "Reporter.h"
#include "Storemanage.h"
#include "StoreInternal.h"
#include "StoreNotifier.h"
#include "TDataModule1.h"
#include "VisitJournal.h"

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
    int owner = 0; // the data module's serial()
    std::optional<ServerSettings> from;
    std::vector<watchInfo> entries;
    bool kept = false; // also in the journal
};

WatchCopy &watchCopy()
{
    static WatchCopy copy;
    return copy;
}

bool sameEntries(const std::vector<watchInfo> &a, const std::vector<watchInfo> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const watchInfo &x, const watchInfo &y) {
        return x.id == y.id && x.docNumber == y.docNumber && x.name == y.name && x.level == y.level && x.note == y.note;
    });
}

void keepCopy(const ArrayOfwatchInfo &all)
{
    TDataModule1 *dm = TDataModule1::instance();
    std::vector<watchInfo> entries;
    for (const auto &w : all)
        entries.push_back(*w);
    WatchCopy &copy = watchCopy();
    // Every check reads the list: the file is written when it changed (or
    // the copy in memory has not been kept there yet).
    const bool same = copy.owner == dm->serial() && copy.from == dm->serverSettings() && sameEntries(copy.entries, entries);
    copy.owner = dm->serial();
    copy.from = dm->serverSettings();
    copy.entries = std::move(entries);
    if (same && copy.kept)
        return;
    // Kept in the journal too, for a desk that starts while its server is
    // away; a journal that cannot take it leaves the copy in memory (its
    // problem is said when a save needs it).
    VisitJournal *journal = dm->journal();
    copy.kept = journal && journal->isOpen() && journal->keepWatchlist(dm->serverSettings().describe(), copy.entries);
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
    TDataModule1 *dm = TDataModule1::instance();
    if (!dm || dm->engine() != StoreEngine::Postgres)
        return false;
    WatchCopy &copy = watchCopy();
    if (copy.owner == dm->serial() && copy.from == dm->serverSettings())
        return true;
    // None read since the desk started: the one the journal kept.
    VisitJournal *journal = dm->journal();
    std::optional<std::vector<watchInfo>> kept =
        journal && journal->isOpen() ? journal->keptWatchlist(dm->serverSettings().describe()) : std::nullopt;
    if (!kept)
        return false;
    copy = WatchCopy{dm->serial(), dm->serverSettings(), std::move(*kept), true};
    return true;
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
