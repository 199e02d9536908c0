#include "Storemanage_audit.h"

#include "DeskOption.h"
#include "Reporter.h"
#include "StoreInternal.h"
#include "TDataModule1.h"
#include "VisitJournal.h"

#include <vector>

namespace vondrel {

namespace {

bool hasLog()
{
    const TDataModule1 *dm = TDataModule1::instance();
    return dm && dm->hasPrivacyTables();
}

// A file opened for reading only takes no log rows (said once at start-up).
bool canAppend()
{
    const TDataModule1 *dm = TDataModule1::instance();
    return hasLog() && !dm->isReadOnly();
}

// Rows logged while the start-up check still runs (the store is read-only
// until it passes): kept with their own time and written once it has.
struct HeldRow {
    QString time, guard, action, visitId, detail;
};
constexpr std::size_t kHeldRowsMax = 1000;

std::vector<HeldRow> &heldRows()
{
    static std::vector<HeldRow> rows;
    return rows;
}

bool insertRow(const HeldRow &r)
{
    return detail::run(QStringLiteral("INSERT INTO MJAudit(时间,门卫,操作,来访ID,详情) VALUES(?,?,?,?,?)"),
                       {r.time, r.guard, r.action, r.visitId, r.detail})
        .has_value();
}

} // namespace

bool appendAudit(const QString &guard, const QString &action, const QString &visitId,
                 const QString &detail)
{
    HeldRow row{QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), guard, action,
                visitId, detail.left(kAuditDetailMax)};
    const TDataModule1 *dm = TDataModule1::instance();
    if (dm && dm->isChecking()) {
        if (heldRows().size() >= kHeldRowsMax)
            return false;
        heldRows().push_back(std::move(row));
        return true;
    }
    // The server's log while the server is away: the line waits in the
    // desk's journal with its time and is sent with the journal.
    if (dm && dm->isServerAway()) {
        VisitJournal *journal = TDataModule1::instance()->journal();
        JournalLogLine line{0, row.time, row.guard, row.action, row.visitId, row.detail};
        if (journal && journal->appendLog(line))
            return true;
        if (journal)
            reportError(journal->error());
        return false;
    }
    if (!canAppend())
        return false;
    return insertRow(row);
}

void writeHeldAuditRows()
{
    std::vector<HeldRow> rows;
    rows.swap(heldRows());
    if (!canAppend())
        return;  // the check did not pass: the store takes no rows
    for (const HeldRow &r : rows)
        insertRow(r);
}

bool appendAudit(const QString &action, const QString &visitId, const QString &detail)
{
    const Option *o = currentOption();
    return appendAudit(o ? o->guard.name : QString(), action, visitId, detail);
}

ArrayOfauditInfo listAudit(const QDate &from, const QDate &to)
{
    ArrayOfauditInfo out;
    if (!hasLog())
        return out;
    const QString lo = from.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
    const QString hi = to.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59");
    std::optional<QSqlQuery> q = detail::run(
        QStringLiteral("SELECT 序号,时间,门卫,操作,来访ID,详情 FROM MJAudit WHERE 时间>=? AND 时间<=? ORDER BY 序号"),
        {lo, hi});
    if (!q)
        return out;
    while (q->next()) {
        auto a = std::make_unique<auditInfo>();
        a->serial = q->value(0).toLongLong();
        a->time = q->value(1).toString();
        a->guard = q->value(2).toString();
        a->action = q->value(3).toString();
        a->visitId = q->value(4).toString();
        a->detail = q->value(5).toString();
        out.push_back(std::move(a));
    }
    return out;
}

} // namespace vondrel
