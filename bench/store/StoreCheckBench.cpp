// The start-up check of the store ("PRAGMA quick_check") on 1,000,000 visits
// with a picture each, against reading the same file once from start to end,
// and what the desk's start costs with it (the check runs on a worker; the
// start waits at most TDataModule1::checkBudgetMs for it). The database is
// generated once and kept: $VONDREL_BENCH_DIR, else
// <temp>/vondrel-bench-store-check-v1/. Picture size: $VONDREL_BENCH_PICTURE
// bytes (default 4096).
#include "Reporter.h"
#include "StoreCheck.h"
#include "StoreCopy.h"
#include "Store.h"

#include "BenchVisitFile.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>

using namespace vondrel;

namespace {

// 1,000,000 visits, each with one picture row.
constexpr int kVisits = 1000000;

int pictureBytes()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("VONDREL_BENCH_PICTURE", &ok);
    // A missing, unparsable or non-positive value falls back to 4096 bytes.
    return ok && n > 0 ? n : 4096;
}

using vqbench::check;

bool fill(const QString &path, int picture)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    // One transaction straight into the file (not through the journal), then
    // back to the desk's journal mode.
    bool ok = check(sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr),
                    db, "begin");
    // Two statements are used: one for the visit row and one for its picture row, both inserted in
    // each pass.
    sqlite3_stmt *visit = nullptr, *img = nullptr;
    ok = ok && check(sqlite3_prepare_v2(db, vqbench::kInsertVisitSql, -1, &visit, nullptr), db, "prepare");
    ok = ok && check(sqlite3_prepare_v2(db, "insert into MJVisiterImg(ID,USERID,img,imgExt,title) values(?,?,?,'.jpg','Main')",
                                        -1, &img, nullptr), db, "prepare");
    // The fixed seed makes every generation write the same picture bytes.
    std::mt19937 random(7);
    // One buffer is reused for every picture and refilled before each insert.
    QByteArray bytes(picture, '\0');
    for (int n = 0; ok && n < kVisits; ++n) {
        // 2,740 visits per day spans days 0 to 364. The last day gets 1,000,000 − 364 × 2,740 =
        // 2,640 visits.
        const QDate day = QDate(2024, 1, 1).addDays(n / 2740);
        char entry[32], name[32], doc[32], id[40], imgId[40];
        // Entries are 31 s apart, so the last slot of a day, 2739 × 31 = 84,909 s, is 23:35:09 and
        // never crosses midnight.
        const int second = n % 2740 * 31;
        std::snprintf(entry, sizeof entry, "%s %02d:%02d:%02d", qPrintable(day.toString(Qt::ISODate)),
                      second / 3600, second / 60 % 60, second % 60);
        std::snprintf(name, sizeof name, "访客%07d", n);
        std::snprintf(doc, sizeof doc, "11010119800102%04d", n % 10000);
        std::snprintf(id, sizeof id, "{%08X-0000-4000-8000-%012X}", n, n);
        std::snprintf(imgId, sizeof imgId, "{%08X-0000-4000-9000-%012X}", n, n);
        // Here the leave time is the same as the entry time, and the phone number is the same for
        // every visit.
        const char *texts[] = {name, n % 2 ? "男" : "女", "1980-01-02", "李主任", "身份证", doc, "13800000000",
                               "北京市东城区某某街道某某小区12号楼3单元401室", "", entry, entry, "", "admin",
                               "访友", "某某科技有限公司"};
        for (int k = 0; k < 15; ++k)
            sqlite3_bind_text(visit, k + 1, texts[k], -1, SQLITE_STATIC);
        sqlite3_bind_int(visit, 16, n % 3);
        sqlite3_bind_text(visit, 17, id, -1, SQLITE_STATIC);
        ok = check(sqlite3_step(visit), db, "insert visit");
        sqlite3_reset(visit);
        // JPEG-like bytes that do not compress.
        for (qsizetype i = 0; i < bytes.size(); i += 4) {
            const quint32 r = random();
            // The last chunk copies fewer than 4 bytes when the picture size is not a multiple of
            // 4.
            std::memcpy(bytes.data() + i, &r, size_t(std::min<qsizetype>(4, bytes.size() - i)));
        }
        // The picture id differs from the visit id only in its third group, so the two ids never
        // match.
        sqlite3_bind_text(img, 1, imgId, -1, SQLITE_STATIC);
        // USERID ties the picture to its visit through the visit's id.
        sqlite3_bind_text(img, 2, id, -1, SQLITE_STATIC);
        // The blob is bound without a copy. The buffer is not refilled until after this row has
        // been stepped and reset.
        sqlite3_bind_blob(img, 3, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
        ok = ok && check(sqlite3_step(img), db, "insert picture");
        sqlite3_reset(img);
    }
    sqlite3_finalize(visit);
    sqlite3_finalize(img);
    // Switching to WAL after the commit leaves the file in the journal mode the desk uses, as the
    // comment above says.
    ok = ok && check(sqlite3_exec(db, "COMMIT; PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    return ok;
}

QString dataFolder()
{
    static const QString folder = [] {
        const QString dir = vqbench::benchFolder("vondrel-bench-store-check-v1");
        const QString ready = dir + QStringLiteral("ready");
        if (QFile::exists(ready))
            return dir;
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        QElapsedTimer t;
        t.start();
        std::fprintf(stderr, "generating %d visits with %d-byte pictures in %s ...\n", kVisits, pictureBytes(),
                     qPrintable(dir));
        { TDataModule1 schema(dir); if (!schema.isOpen()) return QString(); }
        if (!fill(dir + QStringLiteral("db.sqlite"), pictureBytes()))
            return QString();
        // The ready marker is written last, so a half-generated folder is rebuilt on the next run.
        QFile f(ready);
        f.open(QIODevice::WriteOnly);
        std::fprintf(stderr, "generated in %.1f s\n", t.elapsed() / 1000.0);
        return dir;
    }();
    return folder;
}

// Baseline: every byte of the file read once (what any whole-file check
// cannot go below).
void BM_readWholeFile(benchmark::State &state)
{
    const QString folder = dataFolder();
    if (folder.isEmpty()) { state.SkipWithError("no database"); return; }
    // The file is read in 1 MiB blocks.
    QByteArray block(1 << 20, '\0');
    qint64 total = 0;
    for (auto _ : state) {
        QFile f(folder + QStringLiteral("db.sqlite"));
        f.open(QIODevice::ReadOnly);
        total = 0;
        // The loop stops when read returns 0 at the end of the file or -1 on an error.
        for (qint64 n; (n = f.read(block.data(), block.size())) > 0;)
            total += n;
        benchmark::DoNotOptimize(total);
    }
    // The MB counter reports the size read by the last iteration.
    state.counters["MB"] = double(total) / 1e6;
}

void BM_quickCheck(benchmark::State &state)
{
    const QString folder = dataFolder();
    if (folder.isEmpty()) { state.SkipWithError("no database"); return; }
    for (auto _ : state) {
        const StoreHealth health = quickCheck(folder + QStringLiteral("db.sqlite"), true);
        // A result other than Whole marks the run as an error and shows the store's complaint
        // text.
        if (health.state != StoreHealth::State::Whole)
            state.SkipWithError(qPrintable(QStringLiteral("not whole: ") + health.complaint));
    }
}

// The desk's start: the data module's constructor (the check waits at most
// the budget, then goes on on the worker). Closing is not timed.
void BM_deskStart(benchmark::State &state)
{
    const QString folder = dataFolder();
    if (folder.isEmpty()) { state.SkipWithError("no database"); return; }
    bool checking = false;
    for (auto _ : state) {
        // Manual timing covers only the constructor, so destroying the module stays outside the
        // measured time.
        auto start = std::chrono::steady_clock::now();
        auto dm = std::make_unique<TDataModule1>(folder);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // isChecking tells whether the check was still running on the worker when the constructor
        // returned.
        checking = dm->isChecking();
        if (!dm->isOpen())
            state.SkipWithError("cannot open");
        dm.reset();
    }
    // Only the last iteration's value is reported.
    state.counters["checking_after_start"] = checking ? 1 : 0;
}

// Iterations(3) adds the "/iterations:3" suffix that main's lookups use.
BENCHMARK(BM_readWholeFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_quickCheck)->Unit(benchmark::kMillisecond)->Iterations(3);
// UseManualTime takes the times from SetIterationTime and adds "/manual_time" to the run name.
BENCHMARK(BM_deskStart)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// Collect keeps the adjusted real time of each error-free iteration run by name, then prints the
// usual console output.
class Collect : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    RecordingReporter quiet;
    ScopedReporter scoped(&quiet);
    benchmark::Initialize(&argc, argv);
    // The day's copy is not what is measured here: today's is in place.
    const QString folder = dataFolder();
    // An empty file whose name carries today's date in yyyyMMdd form, with a zero time part, is
    // created only when hasCopyOfDay finds no copy for today.
    if (!folder.isEmpty() && !hasCopyOfDay(folder + QStringLiteral("db.sqlite"), QDate::currentDate()))
        QFile(folder + QStringLiteral("db-copy-") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
              + QStringLiteral("-000000-bench.sqlite")).open(QIODevice::WriteOnly);
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A missing baseline reads as 0, and the read > 0 test below then suppresses the ratios.
    const double read = reporter.times["BM_readWholeFile/iterations:3"];
    for (const char *name : {"BM_quickCheck/iterations:3", "BM_deskStart/iterations:3/manual_time"}) {
        if (read > 0 && reporter.times.count(name))
            std::printf("ratio %s / BM_readWholeFile = %.2f (%.0f ms)\n", name, reporter.times[name] / read,
                        reporter.times[name]);
    }
    // checkBudgetMs is how long the start waits for the check before it continues on the worker.
    std::printf("start budget for the check: %d ms (goal: start at most ~1 s longer)\n", TDataModule1::checkBudgetMs);
    for (const QString &m : quiet.texts())
        std::fprintf(stderr, "store message: %s\n", qPrintable(m));
    benchmark::Shutdown();
    return 0;
}
