/*
 * Writes visit saves onto the shared database, and replays the desk's journal of saves that were
 * made while the server was away. Each save is one transaction built by applyInTransaction. On the
 * server it first takes an advisory transaction lock keyed by the visit id. It then reads the
 * stored row, merges it with the entry through mergeVisit, and writes the row with an update or an
 * insert. The pictures follow, and then, where the operation log exists, log lines that are never
 * written twice. sendJournalEntries walks the journal from its front, and an entry leaves the
 * journal only after its commit. submitVisit chooses between a direct save and the journal, so
 * that a new save never overtakes older saves that are still waiting.
 */
#include "JournalReplay.h"

#include "JournalSender.h"
#include "Storemanage.h"
#include "Storemanage_audit.h"
#include "StoreInternal.h"
#include "StoreNotifier.h"
#include "TDataModule1.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace vondrel {

namespace {

// The hook is a function-local static, so it exists before its first use. It stays empty unless a
// test sets it, and applyEntryOn calls it only when it is non-empty.
std::function<void()> &midwayHook()
{
    static std::function<void()> hook;
    return hook;
}

QString gateText(const QString &gate)
{
    // An empty gate is shown with a fixed label, so a conflict text never has a blank where the
    // gate should be.
    return gate.isEmpty() ? QStringLiteral("未命名门岗") : gate;
}

// Maps each entry kind to the action that its own log line is written under. The trailing return
// is reached only for a value outside the three kinds, and it gives an empty action.
QString actionOf(JournalEntry::Kind k)
{
    switch (k) {
    case JournalEntry::Kind::Register: return audit::VisitSaved;
    case JournalEntry::Kind::Change: return audit::VisitChanged;
    case JournalEntry::Kind::Leave: return audit::VisitLeft;
    }
    return {};
}

// Texts are never stored as NULL (as the visit store writes them).
QVariant text(const QString &s)
{
    // Only a null QString is replaced. An empty but non-null string already binds as empty text.
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

// One statement inside the transaction; false with the driver's words.
bool run(QSqlDatabase &db, const QString &sql, const QVariantList &params, QString &error, QSqlQuery *out = nullptr)
{
    // Each result is read once, front to back, with next(), so forward-only is enough.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        error = errorText(q.lastError());
        return false;
    }
    // Values bind positionally, so the order of the params list must match the order of the ?
    // marks in the statement.
    for (const QVariant &v : params)
        detail::bindValue(q, v);
    if (!q.exec()) {
        error = errorText(q.lastError());
        return false;
    }
    // The prepared and executed query is handed to the caller, which steps through its rows on the
    // same connection.
    if (out)
        *out = std::move(q);
    return true;
}

// An operation log line, written once: a line with the same time, action,
// visit and detail is there already when the entry is sent a second time.
bool logOnce(QSqlDatabase &db, const QString &time, const QString &guard, const QString &action,
             const QString &visitId, const QString &detailText, QString &error)
{
    // The detail is cut before both the lookup and the insert. A resend therefore compares against
    // exactly the text that was stored the first time. If only the insert cut it, a long detail
    // would never match and would be inserted again on every send.
    const QString cut = detailText.left(kAuditDetailMax);
    QSqlQuery q;
    if (!run(db, QStringLiteral("select 1 from MJAudit where 时间=? and 操作=? and 来访ID=? and 详情=?"),
             {time, action, visitId, cut}, error, &q))
        return false;
    // A matching row means this line went in on an earlier send, so nothing is written and the
    // call counts as done.
    if (q.next())
        return true;
    // The guard is not part of the match, so the same line under a different guard is still found
    // and not written again.
    return run(db, QStringLiteral("INSERT INTO MJAudit(时间,门卫,操作,来访ID,详情) VALUES(?,?,?,?,?)"),
               {time, text(guard), action, visitId, cut}, error);
}

// Has three outcomes. It returns true with `stored` left empty when no row has this ID, true with
// the row filled in, or false with `error` set when the query fails or the row cannot be read.
bool readStored(QSqlDatabase &db, const QString &id, std::optional<visitInfo> &stored, QString &error)
{
    QSqlQuery q;
    if (!run(db, QStringLiteral("select * from MJVisiter where ID=?"), {id}, error, &q))
        return false;
    if (!q.next())
        return true;
    std::unique_ptr<visitInfo> v = readVisitRow(q);
    if (!v) {
        error = QStringLiteral("服务器上的来访记录 %1 读不出来").arg(id);
        return false;
    }
    stored = std::move(*v);
    return true;
}

bool writeVisit(QSqlDatabase &db, const visitInfo &v, bool exists, bool gates, QString &error)
{
    // Sixteen values go in the same order as the columns of both statements. The two gate values
    // follow only when the database has gate columns. The ID is always last, because it is the
    // where parameter of the update and the last column of the insert.
    QVariantList params = {text(v.name),      text(v.sex),        text(v.birthDate), text(v.visitee),
                           text(v.docType),   text(v.docNumber),  text(v.phone),     text(v.address),
                           text(v.remark),    text(v.entryTime),  text(v.leaveTime), text(v.visitState),
                           text(v.guardOnDuty), text(v.reason),   text(v.workUnit),  QVariant(qint32(v.companions))};
    if (gates)
        params << text(v.entryGate) << text(v.leaveGate);
    params << v.id;
    if (exists) {
        return run(db,
                   QStringLiteral("update MJVisiter set 姓名=?,性别=?,出生年月=?,被访人=?,证件类型=?,证件号码=?,联系电话=?,"
                                  "住址=?,备注=?,登记时间=?,注销时间=?,访问状态=?,当班门卫=?,来访事由=?,工作单位=?,"
                                  "随行人数=?%1 where ID=?")
                       .arg(gates ? QStringLiteral(",登记门岗=?,注销门岗=?") : QString()),
                   params, error);
    }
    // The statement gets "?," repeated 16 or 18 times, then one more "?" for the ID. Without gates
    // that is 17 marks, for 16 columns plus the ID; with gates it is 19.
    return run(db,
               QStringLiteral("insert into MJVisiter(姓名,性别,出生年月,被访人,证件类型,证件号码,联系电话,住址,备注,"
                              "登记时间,注销时间,访问状态,当班门卫,来访事由,工作单位,随行人数%1,ID) values(%2?)")
                   .arg(gates ? QStringLiteral(",登记门岗,注销门岗") : QString(),
                        QStringLiteral("?,").repeated(gates ? 18 : 16)),
               params, error);
}

// A picture is looked up by its own id. If it already exists it is updated and re-pointed at
// visitId, so sending it again writes the same values.
bool writePicture(QSqlDatabase &db, const QString &visitId, const JournalPicture &p, QString &error)
{
    QSqlQuery q;
    if (!run(db, QStringLiteral("select 1 from MJVisiterImg where ID=?"), {p.id}, error, &q))
        return false;
    const bool exists = q.next();
    // Releases the select's result before the update or insert runs on the same connection.
    q = QSqlQuery();
    // An empty picture is bound as an empty, non-null byte array, so the img column holds empty
    // data rather than NULL.
    const QVariant bytes(p.bytes.isEmpty() ? QByteArray("") : p.bytes);
    if (exists) {
        return run(db, QStringLiteral("update MJVisiterImg set USERID=?,img=?,imgExt=?,title=? where ID=?"),
                   {visitId, bytes, text(p.ext), text(p.title), p.id}, error);
    }
    return run(db, QStringLiteral("insert into MJVisiterImg(ID,USERID,img,imgExt,title) values(?,?,?,?,?)"),
               {p.id, visitId, bytes, text(p.ext), text(p.title)}, error);
}

} // namespace

// Replaces any earlier hook. An empty function turns the hook off.
void setApplyMidwayHookForTests(std::function<void()> hook)
{
    midwayHook() = std::move(hook);
}

QString offlineStatusText()
{
    return QStringLiteral("服务器连接中断，登记保存在本机");
}

visitInfo mergeVisit(const visitInfo *stored, const JournalEntry &entry, QStringList &conflicts)
{
    // The entry's own visit is the starting point. Only the entry and leave times and their gates
    // can be taken from the stored row.
    visitInfo out = entry.visit;
    if (!stored) {
        // A Change or Leave that reaches the server before its registration is inserted as it
        // stands. The conflict line names the leave gate for a Leave, and the entry gate
        // otherwise.
        if (entry.kind != JournalEntry::Kind::Register) {
            conflicts << QStringLiteral("%1 在服务器上还没有这条来访（%2）；按 %3 的记录补登，登记时间 %4，离开时间 %5")
                             .arg(entry.visit.name, entry.visit.id, gateText(entry.kind == JournalEntry::Kind::Leave
                                                                                 ? entry.visit.leaveGate
                                                                                 : entry.visit.entryGate),
                                  entry.visit.entryTime, entry.visit.leaveTime.isEmpty() ? QStringLiteral("无") : entry.visit.leaveTime);
        }
        return out;
    }
    // Entry time: the earlier of the two (times compare as text, all in
    // the same "yyyy-MM-dd hh:mm:ss" form).
    if (!stored->entryTime.isEmpty() && stored->entryTime != entry.visit.entryTime) {
        // Worked example: stored 08:00:00 at gate A, entry 08:05:00 at gate B, on the same day.
        // "08:00:00" sorts first as text, so the result keeps 08:00:00 with gate A. An empty entry
        // time also takes the stored one.
        if (entry.visit.entryTime.isEmpty() || stored->entryTime < entry.visit.entryTime) {
            out.entryTime = stored->entryTime;
            out.entryGate = stored->entryGate;
        }
        // The stored time filling in an empty entry time is silent. Only two real times that
        // differ make a conflict line.
        if (!entry.visit.entryTime.isEmpty()) {
            conflicts << QStringLiteral("%1 的登记时间不同：服务器 %2（%3），本机 %4（%5）；取较早的 %6")
                             .arg(entry.visit.name, stored->entryTime, gateText(stored->entryGate),
                                  entry.visit.entryTime, gateText(entry.visit.entryGate), out.entryTime);
        }
    }
    // Leave time: a stored leave is never undone by an older state of the
    // visit; of two leaves the earlier wins.
    if (!stored->leaveTime.isEmpty()) {
        // The entry knows of no leave but the server has one. The stored leave and its gate are
        // kept, and this is always reported, worded as a registration or as a change.
        if (entry.visit.leaveTime.isEmpty()) {
            out.leaveTime = stored->leaveTime;
            out.leaveGate = stored->leaveGate;
            conflicts << QStringLiteral("%1 在服务器上已于 %2 离开（%3），%4 的%5晚到；保留离开时间 %2")
                             .arg(entry.visit.name, stored->leaveTime, gateText(stored->leaveGate),
                                  gateText(entry.visit.entryGate),
                                  entry.kind == JournalEntry::Kind::Register ? QStringLiteral("来访登记")
                                                                             : QStringLiteral("修改"));
        } else if (entry.visit.leaveTime != stored->leaveTime) {
            // Worked example: stored 17:00:00 and entry 16:30:00. The stored time is not the
            // earlier one, so `out` keeps the entry's 16:30:00. Either way a conflict line is
            // written.
            if (stored->leaveTime < entry.visit.leaveTime) {
                out.leaveTime = stored->leaveTime;
                out.leaveGate = stored->leaveGate;
            }
            conflicts << QStringLiteral("%1 有两次离开登记：%2（%3）和 %4（%5）；取较早的 %6")
                             .arg(entry.visit.name, stored->leaveTime, gateText(stored->leaveGate),
                                  entry.visit.leaveTime, gateText(entry.visit.leaveGate), out.leaveTime);
        }
    }
    // Two desks' clocks apart: kept as the desks gave the times, said once.
    if (!out.leaveTime.isEmpty() && !out.entryTime.isEmpty() && out.leaveTime < out.entryTime) {
        // Only reported; neither time is changed.
        conflicts << QStringLiteral("%1 的离开时间 %2（%3）早于登记时间 %4（%5），两处电脑的时钟可能不一致；按各自的时间保存")
                         .arg(entry.visit.name, out.leaveTime, gateText(out.leaveGate), out.entryTime,
                              gateText(out.entryGate));
    }
    return out;
}

namespace {

// Runs `body` (false, with its reason in `why`, when a step failed) in one
// transaction on `db`: committed whole or rolled back.
template <typename Body>
ApplyResult applyInTransaction(QSqlDatabase &db, const ApplyTarget &target, QString &error, Body body)
{
    // When the broken server connection has been closed, the result is ConnectionLost, with no
    // rollback and no error text. In every other case the transaction is rolled back and `why`
    // becomes the error.
    auto fail = [&](const QString &why) {
        // The driver closes a server connection that broke.
        if (target.server && !db.isOpen())
            return ApplyResult::ConnectionLost;
        db.rollback();
        error = why;
        return ApplyResult::Failed;
    };
    // A failure to begin also goes through fail, so a server connection that is already closed
    // gives ConnectionLost.
    if (!db.isOpen() || !db.transaction())
        return fail(errorText(db.lastError()));
    QString why;
    if (!body(why))
        return fail(why);
    // A commit that fails because the connection dropped is also reported as ConnectionLost. The
    // entry then stays in the journal, and sending it again finds the same rows.
    if (!db.commit())
        return fail(errorText(db.lastError()));
    return ApplyResult::Applied;
}

} // namespace

ApplyResult applyEntryOn(QSqlDatabase &db, const ApplyTarget &target, const JournalEntry &entry, QString &error)
{
    // The order is: lock, read, merge, write the visit row, pictures, then log lines. The lock
    // comes before the read, so two desks cannot both see no row and then both insert.
    return applyInTransaction(db, target, error, [&](QString &why) {
        // Two desks sending the same visit at once take turns.
        if (target.server
            && !run(db, QStringLiteral("select pg_advisory_xact_lock(1447, hashtext(?))"), {entry.visit.id}, why))
            return false;
        std::optional<visitInfo> stored;
        if (!readStored(db, entry.visit.id, stored, why))
            return false;
        QStringList conflicts;
        // stored tells writeVisit whether to update or insert.
        const visitInfo merged = mergeVisit(stored ? &*stored : nullptr, entry, conflicts);
        if (!writeVisit(db, merged, stored.has_value(), target.gates, why))
            return false;
        if (midwayHook())
            midwayHook()();
        for (const JournalPicture &p : entry.pictures) {
            if (!writePicture(db, merged.id, p, why))
                return false;
        }
        // Without an operation log the merged row and pictures are still committed, but the
        // conflict lines are not kept anywhere.
        if (!target.privacy)
            return true;
        // A Leave is described by its name and leave time. Every other kind is described by name,
        // visitee and reason.
        const QString detailText = entry.kind == JournalEntry::Kind::Leave
            ? QStringLiteral("%1 离开 %2").arg(entry.visit.name, entry.visit.leaveTime)
            : QStringLiteral("%1，被访人 %2，事由 %3").arg(entry.visit.name, entry.visit.visitee, entry.visit.reason);
        // The desk's time is the log time, so a resent entry produces the same time, action, visit
        // and detail, and logOnce finds the earlier line.
        if (!logOnce(db, entry.deskTime, entry.guard, actionOf(entry.kind), merged.id, detailText, why))
            return false;
        for (const QString &c : conflicts) {
            // Every conflict is logged under the same time and the sync-conflict action.
            // mergeVisit gives the same texts for the same inputs, so a resend matches them.
            if (!logOnce(db, entry.deskTime, entry.guard, audit::SyncConflict, merged.id, c, why))
                return false;
        }
        // The visit's lines made offline (a watchlist hit at a change).
        for (const JournalLogLine &l : entry.log) {
            // These lines keep their own time, guard and visit id rather than the entry's.
            if (!logOnce(db, l.time, l.guard, l.action, l.visitId, l.detail, why))
                return false;
        }
        return true;
    });
}

ApplyResult applyLogLineOn(QSqlDatabase &db, const ApplyTarget &target, const JournalLogLine &line, QString &error)
{
    // Reports Applied without writing, so the journal still takes the line out.
    if (!target.privacy)
        return ApplyResult::Applied;
    return applyInTransaction(db, target, error, [&](QString &why) {
        // Two sends of the same line (a desk stopped between the commit and
        // taking it out) take turns, so it is written once.
        return (!target.server
                || run(db, QStringLiteral("select pg_advisory_xact_lock(1448, hashtext(?))"),
                       {line.time + line.detail}, why))
            && logOnce(db, line.time, line.guard, line.action, line.visitId, line.detail, why);
    });
}

namespace {

// The current data module's server connection for a send from the desk's
// thread; nullopt with the result to give when there is none.
std::optional<ApplyResult> deskConnection(QSqlDatabase &db, ApplyTarget &target, QString &error)
{
    // Returns nullopt when the caller may go on with `db` and `target` filled in. Otherwise it
    // returns the result to give at once.
    TDataModule1 *dm = TDataModule1::instance();
    if (!dm) {
        error = QStringLiteral("数据库没有打开。");
        return ApplyResult::Failed;
    }
    dm->settle();
    // A server that is away gives ConnectionLost with no error text, so the caller journals the
    // save instead of reporting a failure.
    if (dm->isServerAway())
        return ApplyResult::ConnectionLost;
    if (!dm->isOpen()) {
        error = dm->openError();
        return ApplyResult::Failed;
    }
    db = dm->ADOConnection_update();
    // The engine, gate columns and operation log are taken from the data module at each call.
    target = ApplyTarget{dm->engine() == StoreEngine::Postgres, dm->hasGateColumns(), dm->hasPrivacyTables()};
    return std::nullopt;
}

} // namespace

ApplyResult applyLogLine(const JournalLogLine &line, QString &error)
{
    QSqlDatabase db;
    ApplyTarget target;
    if (const auto early = deskConnection(db, target, error))
        return *early;
    // Log lines are not announced to other desks; only the data module hears of a lost connection.
    const ApplyResult r = applyLogLineOn(db, target, line, error);
    if (r == ApplyResult::ConnectionLost)
        TDataModule1::instance()->serverLost();
    return r;
}

ApplyResult applyEntry(const JournalEntry &entry, QString &error)
{
    QSqlDatabase db;
    ApplyTarget target;
    if (const auto early = deskConnection(db, target, error))
        return *early;
    // Cannot be null here, because deskConnection already returned early when it was.
    TDataModule1 *dm = TDataModule1::instance();
    const ApplyResult r = applyEntryOn(db, target, entry, error);
    if (r == ApplyResult::ConnectionLost)
        dm->serverLost();
    // The announcement goes out only after a commit, never for a rolled-back save.
    if (r == ApplyResult::Applied)
        announceVisitChange(entry.visit.id);
    return r;
}

// Each run of the loop reads the journal's first entry again, so a removal moves the loop forward.
// Every exit except an empty journal leaves the current entry in place.
ReplayResult sendJournalEntries(VisitJournal &journal, const EntryWriter &write, const AfterEntry &after,
                                const LogWriter &writeLog)
{
    ReplayResult result;
    bool allSent = false;
    for (;;) {
        std::optional<JournalEntry> entry = journal.first();
        if (!entry) {
            // Empty, or the journal could not be read (its words).
            if (journal.count() != 0)
                result.error = journal.error();
            else
                allSent = true;
            break;
        }
        // A record without its key cannot be sent once only: kept, and said.
        if (entry->visit.id.isEmpty()) {
            result.error = QStringLiteral("本机登记日志 %1 中的第 %2 条记录读不出来，没有发送；它留在本机。")
                               .arg(QDir::toNativeSeparators(journal.path()))
                               .arg(entry->seq);
            break;
        }
        QString why;
        // ConnectionLost carries no text. Failed is reported with the entry's name and desk time.
        const ApplyResult r = write(*entry, why);
        if (r == ApplyResult::ConnectionLost) {
            result.connectionLost = true;
            break;
        }
        if (r == ApplyResult::Failed) {
            result.error = QStringLiteral("本机保存的登记 %1（%2）没有发送到服务器：%3。它留在本机，稍后再试。")
                               .arg(entry->visit.name, entry->deskTime, why);
            break;
        }
        // Sent. Taken out now; a desk stopped before this sends it once
        // more, which writes the same row again.
        if (!journal.remove(*entry)) {
            result.error = journal.error();
            break;
        }
        ++result.sent;
        // A false from `after` stops the loop after the entry has been removed. allSent stays
        // false, so the loose log lines wait too.
        if (after && !after(*entry, result.sent))
            break;
    }
    // The log lines whose visit has no entry waiting (a hit at a card read,
    // a new visit's hit before it had its key), after every entry.
    for (const JournalLogLine &line : allSent && writeLog ? journal.logLines() : std::vector<JournalLogLine>()) {
        // Reached only when the entry loop found the journal empty and a log writer was given. In
        // every other case the loop runs over an empty vector.
        QString why;
        const ApplyResult r = writeLog(line, why);
        if (r == ApplyResult::ConnectionLost) {
            result.connectionLost = true;
            break;
        }
        if (r == ApplyResult::Failed) {
            result.error = QStringLiteral("本机保存的操作日志（%1 %2）没有发送到服务器：%3。它留在本机，稍后再试。")
                               .arg(line.time, line.action, why);
            break;
        }
        // Removed by its sequence number only after the server has it. A stop in between sends the
        // line again, and logOnce then skips it.
        if (!journal.removeLog(line.seq)) {
            result.error = journal.error();
            break;
        }
    }
    // Clamped so that a negative count never becomes a negative number waiting.
    result.waiting = std::max(0, journal.count());
    return result;
}

ReplayResult replayJournal(VisitJournal &journal)
{
    // Desk-thread writers, with no callback between entries.
    return sendJournalEntries(journal, applyEntry, {}, applyLogLine);
}

SubmitResult submitVisit(JournalEntry &entry, QString &error)
{
    TDataModule1 *dm = TDataModule1::instance();
    // Without a data module there is no journal. The direct save below then fails in
    // deskConnection with its own message.
    VisitJournal *journal = dm ? dm->journal() : nullptr;
    auto toJournal = [&]() {
        if (!journal || !journal->append(entry)) {
            error = QStringLiteral("服务器连接中断，本机登记日志也不能写入（%1）。登记没有保存，请不要关闭窗口，稍后再保存。")
                        .arg(journal ? journal->error() : QStringLiteral("没有本机登记日志"));
            return SubmitResult::NotKept;
        }
        return SubmitResult::Journaled;
    };
    if (journal && journal->isOpen()) {
        // The desk's sender is at work: the save goes behind what it sends.
        if (JournalSender::isAnyRunning())
            return toJournal();
        // Entries are waiting, so the save must go behind them and not straight to the server.
        const int waiting = journal->count();
        if (waiting != 0) {
            // Behind what waits: into the journal, then the journal is sent.
            const SubmitResult kept = toJournal();
            if (kept != SubmitResult::Journaled)
                return kept;
            // The new entry goes out in the same replay. It is Saved only if the journal empties;
            // an error is passed on, but the entry stays journaled.
            const ReplayResult sent = replayJournal(*journal);
            if (!sent.error.isEmpty())
                error = sent.error;
            return sent.waiting == 0 ? SubmitResult::Saved : SubmitResult::Journaled;
        }
    }
    // Reached when the journal is empty, not open, or missing. A lost connection journals the
    // entry, while a refusal keeps the driver's error in `error`.
    switch (applyEntry(entry, error)) {
    case ApplyResult::Applied:
        return SubmitResult::Saved;
    case ApplyResult::ConnectionLost:
        return toJournal();
    case ApplyResult::Failed:
        break;
    }
    return SubmitResult::Failed;
}

bool readPictureFile(const QString &path, JournalPicture &out, QString &error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("不能读取图片文件 %1: %2").arg(QDir::toNativeSeparators(path), f.errorString());
        return false;
    }
    out.bytes = f.readAll();
    // readAll gives back whatever it read, so the device is checked afterwards to catch a read
    // that failed part way.
    if (f.error() != QFile::NoError) {
        error = QStringLiteral("不能读取图片文件 %1: %2").arg(QDir::toNativeSeparators(path), f.errorString());
        return false;
    }
    const QString suffix = QFileInfo(path).suffix();
    // For example, "a.jpg" gives ".jpg", and a file with no suffix gives an empty extension.
    out.ext = suffix.isEmpty() ? QStringLiteral("") : QLatin1Char('.') + suffix;
    return true;
}

} // namespace vondrel
