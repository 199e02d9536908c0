// The store's listing against the bare query. The database (1,000,000 visits
// over 365 days, exactly 300 on the measured day) is generated once and kept
// in the temp folder for later runs: $VONDREL_BENCH_DIR, else
// <temp>/vondrel-bench-store-v2/.
#include "Reporter.h"
#include "SearchIndex.h"
#include "Store.h"
#include "VisitSearch.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include "BenchVisitFile.h"
#include "TimesReporter.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>

using namespace vondrel;

namespace {

// The generated data splits kVisits over kDays days: kOnDay visits fall on kMeasuredDay, and the
// other 999,700 are spread over the remaining 364 days.
constexpr int kVisits = 1000000;
constexpr int kDays = 365;
constexpr int kOnDay = 300;
const QDate kFirstDay(2024, 1, 1);
const QDate kMeasuredDay(2024, 6, 15);

// This is the bare query that BM_bareSqlite3 prepares on each iteration. Its two placeholders take
// dayParams, so the measured day's rows are selected by comparing text: "2024-06-15 00:04:48" lies
// between "2024-06-15" and "2024-06-16", while "2024-06-16 00:00:00" sorts after "2024-06-16" and
// is left out.
const char *const kSql =
    "select * from MJVisiter where (登记时间 between ? and ?) order by 登记时间";

// File names are appended straight onto this path with no separator, so the folder it returns must
// end in one.
QString benchFolder() { return vqbench::benchFolder("vondrel-bench-store-v2"); }
using vqbench::check;

// Fills `path` (which already holds the empty schema) with the visits, in
// entry time order, in one transaction with one prepared statement.
bool fill(const QString &path)
{
    // The file already holds the schema made by TDataModule1, so it is opened here only to insert
    // rows.
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    // All one million inserts share this single transaction, and synchronous is off, so generation
    // does not wait on the disk for each row.
    bool ok = check(sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt *st = nullptr;
    // The visit insert takes 17 parameters: 15 text values, an integer at 16 and the row id at 17.
    ok = ok && check(sqlite3_prepare_v2(db, vqbench::kInsertVisitSql, -1, &st, nullptr), db, "prepare");
    const char *reasons[] = {"访友", "探亲", "送水、送气", "其他家政服务"};
    // From 2024-01-01 to 2024-06-15 is 152 + 14 = 166 days, so the measured day is day 166.
    const int measured = int(kFirstDay.daysTo(kMeasuredDay));
    // 999,700 / 364 = 2,746 visits per ordinary day, which covers 999,544 of them.
    const int perOtherDay = (kVisits - kOnDay) / (kDays - 1);
    // The remaining 156 visits go one each to the first 156 ordinary days. Those days all come
    // before day 166, so extra is used up before the measured day is reached.
    int extra = (kVisits - kOnDay) - perOtherDay * (kDays - 1);
    int n = 0;
    for (int day = 0; ok && day < kDays; ++day) {
        // Choosing the count per day this way makes the counts add up to exactly kVisits. The
        // return value checks this through n.
        int count = day == measured ? kOnDay : perOtherDay + (extra > 0 ? 1 : 0);
        if (day != measured && extra > 0)
            --extra;
        const QByteArray date = kFirstDay.addDays(day).toString(QStringLiteral("yyyy-MM-dd")).toUtf8();
        for (int i = 0; ok && i < count; ++i, ++n) {
            // Entry times are spread evenly over the day. On the measured day, 300 visits means a
            // step of 288 s, so i = 1 gives 00:04:48. The product is computed in 64 bits.
            const int second = int(qint64(i) * 86400 / count);
            char entry[32], leave[32], name[32], doc[32], phone[32], id[40];
            std::snprintf(entry, sizeof entry, "%s %02d:%02d:%02d", date.constData(), second / 3600, second / 60 % 60, second % 60);
            // The leave time is one hour after entry but never past 23:59:59, so it stays on the
            // same date as the entry.
            const int out = std::min(second + 3600, 86399);
            std::snprintf(leave, sizeof leave, "%s %02d:%02d:%02d", date.constData(), out / 3600, out / 60 % 60, out % 60);
            // Each name carries the running number n, so every visitor name is unique. The name
            // search relies on this.
            std::snprintf(name, sizeof name, "访客%07d", n);
            // The ID number repeats every 10,000 visits, so each value occurs 100 times in the
            // table. The idnumber searches rely on this.
            std::snprintf(doc, sizeof doc, "11010119800102%04d", n % 10000);
            std::snprintf(phone, sizeof phone, "138%08d", n);
            std::snprintf(id, sizeof id, "{%08X-0000-4000-8000-%012X}", n, n);
            // Every fifth visit has a non-empty note. In each day, every tenth visit (i % 10 == 0)
            // has no leave time.
            const char *texts[] = {name, n % 2 ? "男" : "女", "1980-01-02", "李主任", "身份证", doc, phone,
                                   "北京市东城区某某街道某某小区12号楼3单元401室", n % 5 ? "" : "带来一箱水",
                                   entry, i % 10 ? leave : "", "", "admin", reasons[n % 4], "某某科技有限公司"};
            // SQLITE_STATIC is enough here because every buffer stays alive until sqlite3_step has
            // run for this row.
            for (int k = 0; k < 15; ++k)
                sqlite3_bind_text(st, k + 1, texts[k], -1, SQLITE_STATIC);
            sqlite3_bind_int(st, 16, n % 3);
            sqlite3_bind_text(st, 17, id, -1, SQLITE_STATIC);
            ok = check(sqlite3_step(st), db, "insert");
            // Reset makes the same prepared statement ready for the next visit's bindings.
            sqlite3_reset(st);
        }
    }
    // The statement is finalized on every path, including when preparing or inserting failed.
    sqlite3_finalize(st);
    ok = ok && check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    // The n == kVisits test catches a day-count calculation that does not add up to the intended
    // total.
    return ok && n == kVisits;
}

// The data folder holding the generated database, made on first use.
QString benchDataFolder()
{
    // The function-local static runs the generation at most once per process. An empty result is
    // also kept, so generation is not retried within the same run.
    static const QString folder = [] {
        const QString dir = benchFolder();
        // The ready marker is written only after fill succeeds. A folder without it, such as one
        // left by an interrupted run, is wiped and generated again.
        const QString ready = dir + QStringLiteral("ready");
        if (QFile::exists(ready))
            return dir;
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        QElapsedTimer t;
        t.start();
        std::fprintf(stderr, "generating %d visits in %s ...\n", kVisits, qPrintable(dir));
        { TDataModule1 schema(dir); if (!schema.isOpen()) return QString(); }
        // An empty folder path makes every benchmark skip with "no database".
        if (!fill(dir + QStringLiteral("db.sqlite")))
            return QString();
        QFile f(ready);
        f.open(QIODevice::WriteOnly);
        std::fprintf(stderr, "generated in %.1f s\n", t.elapsed() / 1000.0);
        return dir;
    }();
    return folder;
}

// Returns the measured day and the day after it, as yyyy-MM-dd text, for the two placeholders of
// the between condition.
QVariantList dayParams()
{
    return {kMeasuredDay.toString(QStringLiteral("yyyy-MM-dd")),
            kMeasuredDay.addDays(1).toString(QStringLiteral("yyyy-MM-dd"))};
}

void BM_listVisits(benchmark::State &state)
{
    const QString folder = benchDataFolder();
    if (folder.isEmpty()) { state.SkipWithError("no database"); return; }
    // Opening the data module inside the benchmark keeps its start-up out of the timed loop.
    TDataModule1 dm(folder);
    // The start-up check reads the whole file on a thread of its own: the
    // listing is measured after it, as the bare query is.
    dm.waitForStartupWork(600000);
    if (!dm.isOpen()) { state.SkipWithError("cannot open"); return; }
    const QVariantList params = dayParams();
    size_t rows = 0;
    for (auto _ : state) {
        // The condition uses ? placeholders, so the day values travel in params rather than in the
        // SQL text.
        ArrayOfvisitInfo list = listVisits(QStringLiteral(" where (登记时间 between ? and ?)"), params);
        rows = list.size();
        // Only the row count of the last iteration is kept. The check after the loop therefore
        // tests the final run.
        benchmark::DoNotOptimize(list.data());
    }
    if (rows != size_t(kOnDay))
        state.SkipWithError("wrong row count");
    state.counters["rows"] = double(rows);
}

// The same day as the visit list reads it: rows kept as UTF-8 blocks.
void BM_listVisitRows(benchmark::State &state)
{
    const QString folder = benchDataFolder();
    if (folder.isEmpty()) { state.SkipWithError("no database"); return; }
    TDataModule1 dm(folder);
    dm.waitForStartupWork(600000);
    if (!dm.isOpen()) { state.SkipWithError("cannot open"); return; }
    const QVariantList params = dayParams();
    size_t rows = 0;
    for (auto _ : state) {
        // This uses the same condition and parameters as BM_listVisits, so the two timings differ
        // only in how rows are held.
        VisitRows list = listVisitRows(QStringLiteral(" where (登记时间 between ? and ?)"), params);
        rows = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    if (rows != size_t(kOnDay))
        state.SkipWithError("wrong row count");
    state.counters["rows"] = double(rows);
}

// The visit list's condition written as text, values inside the SQL.
void BM_listVisits_textCondition(benchmark::State &state)
{
    const QString folder = benchDataFolder();
    if (folder.isEmpty()) { state.SkipWithError("no database"); return; }
    TDataModule1 dm(folder);
    dm.waitForStartupWork(600000);
    const QVariantList p = dayParams();
    // Here the day values are written into the SQL in single quotes, so the listing runs with no
    // bound parameters.
    const QString condition = QStringLiteral(" where (登记时间 between '%1' and '%2')").arg(p[0].toString(), p[1].toString());
    size_t rows = 0;
    for (auto _ : state) {
        ArrayOfvisitInfo list = listVisits(condition);
        rows = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["rows"] = double(rows);
}

// The same SQL straight through sqlite3: prepare, bind, step, read every
// column of every row, finalize.
void BM_bareSqlite3(benchmark::State &state)
{
    const QString folder = benchDataFolder();
    if (folder.isEmpty()) { state.SkipWithError("no database"); return; }
    sqlite3 *db = nullptr;
    // The database file is opened directly, with no data module, so only SQLite's own cost is
    // measured.
    sqlite3_open_v2((folder + QStringLiteral("db.sqlite")).toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const QVariantList p = dayParams();
    const QByteArray from = p[0].toString().toUtf8(), to = p[1].toString().toUtf8();
    size_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        // Preparing and finalizing inside the loop makes every iteration include statement
        // compilation, just as a single listing call does.
        sqlite3_prepare_v2(db, kSql, -1, &st, nullptr);
        // from and to live until the function returns, so SQLITE_STATIC binding needs no copy.
        sqlite3_bind_text(st, 1, from.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, to.constData(), -1, SQLITE_STATIC);
        rows = 0;
        size_t bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Columns 0 to 15 are fetched as text and column 16 as an integer, 17 in all, in the
            // table's column order.
            for (int c = 0; c < 16; ++c) {
                benchmark::DoNotOptimize(sqlite3_column_text(st, c));
                // Adding up the byte lengths forces every value to be produced.
                bytes += size_t(sqlite3_column_bytes(st, c));
            }
            bytes += size_t(sqlite3_column_int(st, 16));
            ++rows;
        }
        sqlite3_finalize(st);
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_close(db);
    if (rows != size_t(kOnDay))
        state.SkipWithError("wrong row count");
    state.counters["rows"] = double(rows);
}

// A search over all dates, as the list's search field sends it: with the
// trigram index, and today's scan of every row.
void searchAllDates(benchmark::State &state, const char *text, bool scan)
{
    const QString folder = benchDataFolder();
    if (folder.isEmpty()) { state.SkipWithError("no database"); return; }
    TDataModule1 dm(folder);
    dm.waitForStartupWork(600000);
    // The benchmark skips when no search index exists, so an index timing never silently measures
    // a scan.
    if (!dm.isOpen() || !hasSearchIndex()) { state.SkipWithError("no search index"); return; }
    VisitFilter f;
    f.allDates = true;
    f.search = QString::fromUtf8(text);
    // With scanOnly set, the filter checks every row instead of using the trigram index.
    f.scanOnly = scan;
    size_t rows = 0;
    for (auto _ : state) {
        // Building the query inside the loop puts its cost into the timing as well.
        const VisitQuery q = visitListQuery(f);
        ArrayOfvisitInfo list = listVisits(q.condition, q.params);
        rows = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["rows"] = double(rows);
}
// One visitor by name; the hundred visits of one ID number.
BENCHMARK_CAPTURE(searchAllDates, name_index, "访客0512345", false)->Unit(benchmark::kMillisecond);
// Searching the same name with the scan gives the comparison against name_index.
BENCHMARK_CAPTURE(searchAllDates, name_scan, "访客0512345", true)->Unit(benchmark::kMillisecond);
// "198001020042" is the tail of the ID number for n % 10000 == 42, which fill gives to 100 visits.
BENCHMARK_CAPTURE(searchAllDates, idnumber_index, "198001020042", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchAllDates, idnumber_scan, "198001020042", true)->Unit(benchmark::kMillisecond);
// Two characters: no trigram, so it scans whatever the index.
BENCHMARK_CAPTURE(searchAllDates, two_characters, "访客", false)->Unit(benchmark::kMillisecond)->Iterations(1);

// Repeated: each ratio takes the best of seven (see TimesReporter).
BENCHMARK(BM_bareSqlite3)->Unit(benchmark::kMicrosecond)->Repetitions(7);
// With Repetitions(7), the run names get the "/repeats:7" suffix that main looks up.
BENCHMARK(BM_listVisits)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_listVisitRows)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_listVisits_textCondition)->Unit(benchmark::kMicrosecond)->Repetitions(7);

// Prints the store's cost as a ratio to the bare query of the same run.
} // namespace

int main(int argc, char **argv)
{
    RecordingReporter quiet; // the store's messages would only be noise here
    // ScopedReporter sends the store's messages to quiet for as long as main runs.
    ScopedReporter scoped(&quiet);
    benchmark::Initialize(&argc, argv);
    // TimesReporter collects each run's real and CPU time, keyed by run name, for the ratios
    // below.
    vqbench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string repeated = "/repeats:7";
    // A missing entry reads as 0 here, which the bare > 0 test then guards against.
    const double bare = reporter.times["BM_bareSqlite3" + repeated];
    for (const char *name : {"BM_listVisits", "BM_listVisitRows", "BM_listVisits_textCondition"}) {
        if (bare > 0 && reporter.times.count(name + repeated))
            std::printf("ratio %s / BM_bareSqlite3 = %.2f real, %.2f CPU, best of 7 (goal < 1.2 for the rows the list reads)\n",
                        name, reporter.times[name + repeated] / bare,
                        reporter.cpu[name + repeated] / reporter.cpu["BM_bareSqlite3" + repeated]);
    }
    // The search runs have no repetitions, so their keys carry no suffix.
    for (const char *what : {"name", "idnumber"}) {
        const double index = reporter.times[std::string("searchAllDates/") + what + "_index"];
        const double scan = reporter.times[std::string("searchAllDates/") + what + "_scan"];
        if (index > 0 && scan > 0)
            std::printf("search %s over %d visits: %.1f ms with the index, %.1f ms scanning (goal < 50 ms)\n", what,
                        kVisits, index, scan);
    }
    // Store messages are printed only after all runs, so they do not break up the benchmark
    // tables.
    for (const QString &m : quiet.texts())
        std::fprintf(stderr, "store message: %s\n", qPrintable(m));
    benchmark::Shutdown();
    return 0;
}
