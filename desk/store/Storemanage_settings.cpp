/*
 * Reads and writes MJSettings rows through detail::run. readRow turns each result row into a
 * settingsInfo after checking that both columns exist. visitReasons keeps a copy in memory over
 * listSettings: on a Postgres store it remembers the last list read, together with the data
 * module's serial and server settings. It hands the list to the desk's journal when it changes,
 * and while the server is away it answers from that copy or from the journal's. replaceSettings
 * wraps a delete and the inserts of addSetting in one transaction.
 */
#include "Storemanage_settings.h"

#include "Reporter.h"
#include "StoreInternal.h"
#include "VisitJournal.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace vondrel {

namespace {

// Only a null QString becomes ""; an empty non-null text is returned as it is.
QString nonNull(const QString &s) { return s.isNull() ? QStringLiteral("") : s; }

// The column check runs for every row, so a table missing a column reports once per row read, and
// listSettings skips each of them.
std::unique_ptr<settingsInfo> readRow(const QSqlQuery &q)
{
    const QSqlRecord rec = q.record();
    for (const QString &name : {QStringLiteral("名称"), QStringLiteral("内容")}) {
        if (rec.indexOf(name) < 0) {
            reportError(QStringLiteral("数据表 MJSettings 没有字段 %1").arg(name));
            return nullptr;
        }
    }
    auto s = std::make_unique<settingsInfo>();
    s->kind = fieldValue(q, QStringLiteral("名称")).toString();
    s->content = fieldValue(q, QStringLiteral("内容")).toString();
    return s;
}

// The reasons read last from a server, and the server they came from.
struct ReasonCopy {
    // Ties the copy to one data module: a module with another serial makes the copy stale even
    // when its server settings are equal.
    int owner = 0; // the data module's serial()
    std::optional<ServerSettings> from;
    QStringList reasons;
    // True when the journal already holds exactly these reasons, so an unchanged list is not
    // handed to it again.
    bool kept = false; // also in the journal
};

ReasonCopy &reasonCopy()
{
    static ReasonCopy copy;
    return copy;
}

} // namespace

QString visitReasonKind()
{
    return QStringLiteral("来访事由");
}

QStringList visitReasons()
{
    TDataModule1 *dm = TDataModule1::instance();
    const bool server = dm && dm->engine() == StoreEngine::Postgres;
    ReasonCopy &copy = reasonCopy();
    VisitJournal *journal = server ? dm->journal() : nullptr;
    const bool journalOpen = journal && journal->isOpen();
    // While the server is away the store is not asked. The copy in memory serves only if it came
    // from this module and these server settings. Otherwise the journal's list for this server is
    // loaded and remembered with kept set, since it came from the journal.
    if (server && dm->isServerAway()) {
        if (copy.owner == dm->serial() && copy.from == dm->serverSettings())
            return copy.reasons;
        // None read since the desk started: the ones the journal kept.
        std::optional<QStringList> kept =
            journalOpen ? journal->keptReasons(dm->serverSettings().describe()) : std::nullopt;
        if (!kept)
            return {};
        copy = ReasonCopy{dm->serial(), dm->serverSettings(), *kept, true};
        return copy.reasons;
    }
    // listSettings gives an empty list both when there are no rows and when the read failed, so an
    // empty result here covers both cases.
    QStringList reasons;
    for (const auto &r : listSettings(QStringLiteral(" where 名称=?"), {visitReasonKind()}))
        if (r)
            reasons << r->content;
    if (server && dm->isOpen()) {
        // Written to the journal when they changed, for a desk that starts
        // while its server is away.
        const bool same = copy.owner == dm->serial() && copy.from == dm->serverSettings() && copy.reasons == reasons;
        // Any change of module, server or contents clears kept so that keepReasons runs. If the
        // journal is closed or keepReasons fails, kept stays false and the next read tries again.
        const bool kept = same && copy.kept;
        copy = ReasonCopy{dm->serial(), dm->serverSettings(), reasons, kept};
        if (!kept)
            copy.kept = journalOpen && journal->keepReasons(dm->serverSettings().describe(), reasons);
    }
    return reasons;
}

bool addSetting(const settingsInfo &s)
{
    return detail::run(QStringLiteral("insert into MJSettings(名称,内容) values(?,?)"),
                       {nonNull(s.kind), nonNull(s.content)}).has_value();
}

ArrayOfsettingsInfo listSettings(const QString &condition, const QVariantList &params)
{
    ArrayOfsettingsInfo result;
    auto q = detail::run(detail::withCondition(QStringLiteral("select * from MJSettings"), condition,
                                               QStringLiteral(" order by 名称,内容")),
                         params);
    if (!q)
        return result;
    while (q->next()) {
        if (auto s = readRow(*q))
            result.push_back(std::move(s));
    }
    if (q->lastError().isValid()) {
        detail::reportDbError(q->lastError());
        result.clear();
    }
    return result;
}

std::unique_ptr<settingsInfo> readSettingRow(const QSqlQuery &dataset)
{
    if (!dataset.isValid()) {
        reportError(QStringLiteral("没有当前记录。"));
        return nullptr;
    }
    return readRow(dataset);
}

// An empty `contents` leaves `kind` with no rows. The inserts stop at the first failure, and a
// failed delete, insert or commit rolls back, so the old rows stay.
bool replaceSettings(const QString &kind, const QStringList &contents)
{
    std::optional<QSqlDatabase> db = detail::connection();
    if (!db)
        return false;
    if (!db->transaction()) {
        detail::reportDbError(db->lastError());
        return false;
    }
    bool ok = detail::run(QStringLiteral("delete from MJSettings where 名称=?"), {nonNull(kind)}).has_value();
    for (const QString &content : contents) {
        if (!ok)
            break;
        ok = addSetting({kind, content});
    }
    if (!ok) {
        db->rollback();
        return false;
    }
    if (!db->commit()) {
        detail::reportDbError(db->lastError());
        db->rollback();
        return false;
    }
    return true;
}

} // namespace vondrel
