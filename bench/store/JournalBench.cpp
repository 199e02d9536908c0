// Sending 1,000 journaled visits (each with a card photo and a main photo of
// 20 KB) to a PostgreSQL server on 127.0.0.1 that the benchmark starts,
// against saving the same visits directly while the server is up (the
// baseline of the same run): what the journal adds is its own reads and
// deletes, and the time the desk spends writing the journal while offline.
#include "JournalReplay.h"
#include "PgServer.h"
#include "Reporter.h"
#include "TDataModule1.h"
#include "VisitJournal.h"
#include "TimesReporter.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace vondrel;

namespace {

constexpr int kVisits = 1000;

struct Bench {
    vq::test::PgServer server;
    QTemporaryDir folder;
    std::unique_ptr<TDataModule1> dm;
    bool ok = false;
    Bench()
    {
        if (!server.ok() || !folder.isValid() || !server.createDatabase(QStringLiteral("bench")))
            return;
        ServerSettings s;
        s.host = server.host();
        s.port = server.port();
        s.user = server.user();
        s.password = server.password();
        s.database = QStringLiteral("bench");
        s.tlsMode = QStringLiteral("disable");
        dm = std::make_unique<TDataModule1>(folder.path(), s);
        ok = dm->isOpen() && dm->journal() && dm->journal()->isOpen();
    }
};

Bench &bench()
{
    static Bench b;
    return b;
}

JournalEntry entry(int i)
{
    static const QByteArray photo(20 * 1024, '\x5a');
    JournalEntry e;
    e.visit.id = newKey();
    e.visit.name = QStringLiteral("来客%1").arg(i);
    e.visit.sex = QStringLiteral("男");
    e.visit.docType = QStringLiteral("身份证");
    e.visit.docNumber = QStringLiteral("110101199001020011");
    e.visit.visitee = QStringLiteral("王五");
    e.visit.reason = QStringLiteral("访友");
    e.visit.entryTime = QStringLiteral("2024-03-01 08:%1:%2").arg(i / 60 % 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
    e.visit.entryGate = QStringLiteral("东门");
    e.guard = QStringLiteral("门卫");
    e.deskTime = e.visit.entryTime;
    e.pictures.push_back({newKey(), QStringLiteral("sfz"), QStringLiteral(".bmp"), photo});
    e.pictures.push_back({newKey(), QStringLiteral("Main"), QStringLiteral(".jpg"), photo});
    return e;
}

// Baseline: the same visits saved while the server is up.
void BM_saveOnline(benchmark::State &state)
{
    if (!bench().ok) {
        state.SkipWithError("no PostgreSQL server");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<JournalEntry> entries;
        for (int i = 0; i < kVisits; ++i)
            entries.push_back(entry(i));
        state.ResumeTiming();
        for (JournalEntry &e : entries) {
            QString error;
            if (submitVisit(e, error) != SubmitResult::Saved) {
                state.SkipWithError(error.toUtf8().constData());
                return;
            }
        }
    }
}

// The desk offline: writing 1,000 saves into the journal (synced each).
void BM_journalAppend(benchmark::State &state)
{
    if (!bench().ok) {
        state.SkipWithError("no PostgreSQL server");
        return;
    }
    VisitJournal &journal = *bench().dm->journal();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<JournalEntry> entries;
        for (int i = 0; i < kVisits; ++i)
            entries.push_back(entry(i));
        state.ResumeTiming();
        for (JournalEntry &e : entries)
            if (!journal.append(e)) {
                state.SkipWithError(journal.error().toUtf8().constData());
                return;
            }
        state.PauseTiming();
        replayJournal(journal); // empties it for the next round
        state.ResumeTiming();
    }
}

// The server is back: 1,000 journaled saves sent, each in its own
// transaction, each taken out of the journal after the commit.
void BM_replayJournal(benchmark::State &state)
{
    if (!bench().ok) {
        state.SkipWithError("no PostgreSQL server");
        return;
    }
    VisitJournal &journal = *bench().dm->journal();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kVisits; ++i) {
            JournalEntry e = entry(i);
            journal.append(e);
        }
        state.ResumeTiming();
        const ReplayResult r = replayJournal(journal);
        if (r.sent != kVisits || r.waiting != 0) {
            state.SkipWithError("not every entry was sent");
            return;
        }
    }
}

BENCHMARK(BM_saveOnline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_journalAppend)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_replayJournal)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    RecordingReporter quiet;
    ScopedReporter scoped(&quiet);
    benchmark::Initialize(&argc, argv);
    vqbench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double online = reporter.times["BM_saveOnline/iterations:3"];
    for (const char *name : {"BM_replayJournal/iterations:3", "BM_journalAppend/iterations:3"}) {
        if (online > 0 && reporter.times.count(name))
            std::printf("%s: %.0f ms for %d visits, %.2f x saving them online (%.0f ms)\n", name, reporter.times[name],
                        kVisits, reporter.times[name] / online, online);
    }
    for (const QString &m : quiet.texts())
        std::fprintf(stderr, "store message: %s\n", qPrintable(m));
    bench().dm.reset();
    benchmark::Shutdown();
    return 0;
}
