#pragma once
// Saving a visit on the shared server, and sending the journal when the
// server is back.
//
// One save is one server transaction: the visit row and its pictures, the
// operation log line, and the lines of any conflict. A connection that
// breaks in the middle leaves nothing of it on the server; the save then
// goes into the desk's journal (VisitJournal.h) and is sent again later.
// The visit key is chosen at the desk, so sending an entry twice (a commit
// whose answer was lost, a desk killed between the commit and taking the
// entry out of the journal) finds the row and writes the same values again:
// every visit is on the server exactly once.
//
// Times are the desks' own. When the server holds a different time than the
// entry, the earliest wins:
//  - two leaves of one visit (two gates): the earlier leave time, with its
//    gate;
//  - a leave or a change that reaches the server before the registration
//    (or a registration after its leave): the stored leave stays;
//  - a registration whose entry time differs from the stored one: the earlier;
//  - a leave before its entry by the clocks of two gates: both kept as given.
// Nothing is rejected; every such case is written to the operation log as
// "同步冲突" for the administrator.
#include "VisitJournal.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

namespace vondrel {

class TDataModule1;

enum class ApplyResult { Applied, ConnectionLost, Failed };

// The record the server keeps when `entry` meets `stored` (nullptr: the
// server has no such visit); `conflicts` gets one line per resolved conflict
// (the operation log's detail texts, the same for the same inputs).
visitInfo mergeVisit(const visitInfo *stored, const JournalEntry &entry, QStringList &conflicts);

// What the database an entry is written into has.
struct ApplyTarget {
    bool server = true;  // PostgreSQL (takes the visit's lock; a broken connection is ConnectionLost)
    bool gates = true;   // the gate columns
    bool privacy = true; // the operation log
};
// Writes `entry` on `db` in one transaction. ConnectionLost: the server
// connection broke (nothing else is done about it); Failed: `error` holds
// the driver's words. Announces nothing.
ApplyResult applyEntryOn(QSqlDatabase &db, const ApplyTarget &target, const JournalEntry &entry, QString &error);

// Writes one operation log line made offline that rides with no visit
// entry, in a transaction of its own (once: a line with the same time,
// action, visit and detail is not written again). Nothing is written where
// the database has no operation log.
ApplyResult applyLogLineOn(QSqlDatabase &db, const ApplyTarget &target, const JournalLogLine &line, QString &error);
ApplyResult applyLogLine(const JournalLogLine &line, QString &error);

// Writes `entry` on the current data module's connection in one
// transaction and announces it to the other desks. ConnectionLost: the connection broke (the data module has
// been told, nothing is reported); Failed: `error` holds the driver's words.
ApplyResult applyEntry(const JournalEntry &entry, QString &error);

// Sends the journal's entries in order, each taken out only after the
// server has committed it (with the log lines of its visit). Once no entry
// waits, the log lines left go, each on its own. Stops at a broken connection or at an entry the
// server refused (kept, with `error`), so the order is kept.
struct ReplayResult {
    int sent = 0;
    int waiting = 0;          // entries still in the journal
    bool connectionLost = false;
    QString error;            // an entry the server refused, or the journal's own error
};
ReplayResult replayJournal(VisitJournal &journal);
// The same loop with the entry written by `write`; `after` is called with
// each entry once it is out of the journal (and the number sent so far):
// false stops there.
using EntryWriter = std::function<ApplyResult(const JournalEntry &, QString &)>;
using AfterEntry = std::function<bool(const JournalEntry &, int sent)>;
using LogWriter = std::function<ApplyResult(const JournalLogLine &, QString &)>;
ReplayResult sendJournalEntries(VisitJournal &journal, const EntryWriter &write, const AfterEntry &after,
                                const LogWriter &writeLog);

// The registration form's save on a server store.
enum class SubmitResult {
    Saved,     // on the server
    Journaled, // the server cannot be reached: in the journal, sent later
    Failed,    // the server refused it (`error`): not saved anywhere
    NotKept,   // neither the server nor the journal took it (`error`): the form must stay open
};
// Earlier entries of the journal go first: while the journal holds any,
// the save is added to it and the journal is sent.
SubmitResult submitVisit(JournalEntry &entry, QString &error);

// A picture file as the journal and the server keep it; false with the
// reason when it cannot be read.
bool readPictureFile(const QString &path, JournalPicture &out, QString &error);

// The status text while the server cannot be reached.
QString offlineStatusText();

// Tests: called inside the transaction after the visit row is written and
// before its pictures, to cut the connection in the middle of a save.
void setApplyMidwayHookForTests(std::function<void()> hook);

} // namespace vondrel
