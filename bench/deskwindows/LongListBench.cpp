// The visit list over a register of 1,000,000 visits, in one process as the
// desk runs it: resident memory after "全部日期" and the time from the click
// to the first rows; a search over all dates through the list, against the
// same search scanning every row; the export of every visit (workbook and
// tab-separated text), its time and how far it raises the peak resident
// memory, against the export of an empty list; the first start on a copy
// without the list's indexes (as an older desk left it): how soon the
// window is up, how long the indexes take on the worker and the longest the
// window's events waited meanwhile. The store is generated once (one SQL
// statement) and kept in $VONDREL_BENCH_DIR or <temp>/vondrel-bench-longlist-v1/.
#include "DataFolder.h"
#include "DeskOption.h"
#include "Reporter.h"
#include "Store.h"
#include "TFormgate1.h"
#include "VisitListExport.h"
#include "ListIndexBuild.h"
#include "VisitListModel.h"
#include "VisitSearch.h"

#include "BenchVisitFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <malloc.h>

using namespace vondrel;

namespace {

constexpr int kVisits = 1000000;
// This matches the name generated for n = 123456. That n is divisible by 3, so it gets the 'zhang'
// prefix.
const char *const kSearch = "zhang123456";
// This matches names with the '张' prefix (n % 3 == 1) whose number starts with 9.
const char *const kShortSearch = "张9";

// VmHWM (the peak) or VmRSS, in MB.
double statusMb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Starts the peak over from the memory resident now.
void resetPeak()
{
    // If the file can't be opened, nothing is reset. The next VmHWM then still includes the
    // earlier peak.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// This is the same parsing as statusMb("VmRSS:").
double residentMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Unlike a cached folder, the marker is checked on every call. Each benchmark calls this, and only
// the first call of a fresh folder generates.
QString dataFolder()
{
    const QString dir = vqbench::benchFolder("vondrel-bench-longlist-v1");
    if (QFile::exists(dir + QStringLiteral("ready")))
        return dir;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    std::fprintf(stderr, "generating %d visits in %s ...\n", kVisits, qPrintable(dir));
    QElapsedTimer t;
    t.start();
    {
        TDataModule1 dm(dir);
        QSqlDatabase db = dm.ADOConnection_update();
        db.transaction();
        QSqlQuery q(db);
        // A recursive CTE yields n = 0 to 999999, one visit each. For n = 3, the name is 'zhang3'
        // and the entry is 2024-01-01 +93 s, i.e. 00:01:33. Its leave is +1893 s, i.e. 00:31:33.
        // Every n % 10 == 0 has an empty leave time.
        if (!q.exec(QStringLiteral(
                "with recursive c(n) as (select 0 union all select n+1 from c where n < %1)"
                " insert into MJVisiter(ID,姓名,性别,出生年月,被访人,证件类型,证件号码,联系电话,住址,备注,登记时间,注销时间,"
                "访问状态,当班门卫,来访事由,工作单位,随行人数)"
                " select printf('{%08X-0000-4000-8000-%012X}', n, n),"
                " (case n % 3 when 0 then 'zhang' when 1 then '张' else 'Li' end) || n,"
                " case n % 2 when 0 then '男' else '女' end, '1980-01-02', '被访' || (n % 7), '身份证',"
                " printf('1101011980%08d', n * 7919 % 100000000), printf('139%08d', n),"
                " '北京市东城区某某街道某某小区12号楼3单元401室', '',"
                " datetime('2024-01-01', '+' || (n * 31) || ' seconds'),"
                " case when n % 10 = 0 then '' else datetime('2024-01-01', '+' || (n * 31 + 1800) || ' seconds') end,"
                " '', '门卫' || (n % 5), case n % 4 when 0 then '访友' when 1 then '探亲' when 2 then '送水、送气'"
                " else '其他家政服务' end, '某某科技有限公司', n % 3 from c")
                    .arg(kVisits - 1))) {
            std::fprintf(stderr, "generating failed: %s\n", qPrintable(q.lastError().text()));
            return QString();
        }
        db.commit();
        // Truncating the write-ahead log folds the generated rows into db.sqlite itself.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    // The marker is written only after the insert committed, so a failed or interrupted generation
    // is redone.
    QFile ready(dir + QStringLiteral("ready"));
    ready.open(QIODevice::WriteOnly);
    std::fprintf(stderr, "generated in %.1f s\n", t.elapsed() / 1000.0);
    return dir;
}

// The benchmarks fill these shared figures and main prints them after all runs. The -1 defaults
// stand for "not measured".
struct Figures {
    double residentBeforeMb = 0;
    double residentAllDatesMb = 0;
    double residentNarrowedMb = 0;
    double firstRowsMs = 0;
    double countedMs = 0;
    double shortSearchMs = 0;
    double shortSearchFirstMs = 0;
    double shortSearchGapMs = 0;
    int shortSearchRows = 0;
    double searchMs = 0;
    double scanMs = 0;
    int searchRows = 0;
    struct Export {
        double emptyPeakRiseMb = -1;
        double peakRiseMb = -1;
        double ms = 0;
        qint64 rows = 0;
        double fileMb = 0;
    } exports[2]; // workbook, text
    double windowUpMs = -1;
    double indexMs = 0;
    double indexGapMs = 0;
    int indexSearchRows = -1;
    int scanSearchRows = -1;
} figures;

// This has no timeout, so it waits forever if the condition never holds. Each pass processes
// events for up to 5 ms.
void waitFor(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_visitListAllDates(benchmark::State &state)
{
    const QString folder = dataFolder();
    if (folder.isEmpty()) { state.SkipWithError("no store"); return; }
    TDataModule1 dm(folder);
    // The wait allows up to 600000 ms (ten minutes) for the store's start-up work before the
    // window is timed.
    dm.waitForStartupWork(600000);
    Option option(folder + QStringLiteral("Vondrel.ini"));
    option.guard = {QStringLiteral("admin"), QStringLiteral("582")};
    setCurrentOption(&option);
    {
        // The window lives in this block, so it is gone before the scan below is timed.
        TFormgate1 w;
        w.resize(1200, 700);
        w.show();
        QCoreApplication::processEvents();
        // Returning freed heap to the system makes the resident figure track live memory rather
        // than the allocator's reserve.
        malloc_trim(0);
        figures.residentBeforeMb = residentMb();
        for (auto _ : state) {
            QElapsedTimer t;
            t.start();
            w.CheckBox1->click();
            // First rows means the list is no longer busy and row 0 is loaded.
            waitFor([&] { return !w.isListBusy() && w.model()->visitAt(0); });
            figures.firstRowsMs = double(t.nsecsElapsed()) / 1e6;
            waitFor([&] { return !w.areCountsPending(); });
            figures.countedMs = double(t.nsecsElapsed()) / 1e6;
            // Drawn, and scrolled through the middle to the end.
            w.ListView1->viewport()->repaint();
            w.ListView1->scrollToBottom();
            // Waiting until the last row is loaded makes residentAllDatesMb include every row
            // brought in by scrolling.
            waitFor([&] { return w.model()->visitAt(w.model()->rowCount() - 1); });
            w.ListView1->viewport()->repaint();
            figures.residentAllDatesMb = residentMb();
            if (w.model()->rowCount() != kVisits)
                state.SkipWithError("wrong row count");

            // A search over all dates, as typed and confirmed.
            t.start();
            w.Edit1->setText(QString::fromUtf8(kSearch));
            // Stopping searchPause before confirming keeps the typed text from starting a second
            // search of its own, so only the confirmed search is timed.
            w.searchPause->stop();
            w.Edit1ReturnPressed();
            waitFor([&] { return !w.isListBusy(); });
            figures.searchMs = double(t.nsecsElapsed()) / 1e6;
            figures.searchRows = w.model()->rowCount();

            // A search of two characters (no trigram: it scans every visit),
            // on the worker: its time, and the longest the window's event
            // loop went without turning meanwhile.
            {
                QElapsedTimer sinceTick;
                qint64 longestGapNs = 0;
                QTimer ticker;
                // The ticker is due every 5 ms. The longest interval between its firings measures
                // how long the window's event loop was held up.
                QObject::connect(&ticker, &QTimer::timeout, [&] {
                    longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
                    sinceTick.restart();
                });
                ticker.start(5);
                t.start();
                sinceTick.start();
                w.Edit1->setText(QString::fromUtf8(kShortSearch));
                w.searchPause->stop();
                w.Edit1ReturnPressed();
                waitFor([&] { return !w.isListBusy(); });
                figures.shortSearchFirstMs = double(t.nsecsElapsed()) / 1e6;
                waitFor([&] { return !w.areCountsPending(); });
                // The interval since the last tick is folded in, so a stall at the very end still
                // counts.
                longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
                figures.shortSearchMs = double(t.nsecsElapsed()) / 1e6;
                figures.shortSearchGapMs = double(longestGapNs) / 1e6;
                figures.shortSearchRows = w.model()->rowCount();
            }

            // Narrowed again: the day's list.
            w.Edit1->clear();
            w.CheckBox1->click();
            waitFor([&] { return !w.isListBusy(); });
            QCoreApplication::processEvents();
            malloc_trim(0);
            figures.residentNarrowedMb = residentMb();
        }
    }
    // Today's scan for the same search, same process.
    VisitFilter f;
    f.allDates = true;
    f.search = QString::fromUtf8(kSearch);
    // scanOnly makes the same query scan every row instead of using the index. Its row count must
    // equal the indexed search's.
    f.scanOnly = true;
    QElapsedTimer t;
    t.start();
    const VisitQuery q = visitListQuery(f);
    const ArrayOfvisitInfo scanned = listVisits(q.condition, q.params);
    figures.scanMs = double(t.nsecsElapsed()) / 1e6;
    if (int(scanned.size()) != figures.searchRows)
        state.SkipWithError("index and scan disagree");
    setCurrentOption(nullptr);
}
BENCHMARK(BM_visitListAllDates)->Unit(benchmark::kMillisecond)->Iterations(1);

// The export of every visit as the window's worker writes it, page by page
// from the store: how far it raises the peak resident memory, against the
// export of an empty list in the same run.
void BM_exportAllDates(benchmark::State &state)
{
    const QString folder = dataFolder();
    if (folder.isEmpty()) { state.SkipWithError("no store"); return; }
    TDataModule1 dm(folder);
    dm.waitForStartupWork(600000);
    const ExportFileType types[2] = {ExportFileType::Workbook, ExportFileType::TabText};
    // The lambda trims the heap, takes resident memory as a baseline, resets the peak, exports,
    // and then reads the new peak. The result is the rise over the baseline.
    const auto peakRise = [&](const VisitExportJob &job, VisitExportResult &result) {
        VisitPager pager;
        std::atomic<bool> stop{false};
        malloc_trim(0);
        const double before = statusMb("VmRSS:");
        resetPeak();
        result = exportVisitList(pager, job, stop);
        const double peak = statusMb("VmHWM:");
        pager.close();
        return peak - before;
    };
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            VisitExportJob job;
            job.store = VisitPager::currentStore();
            job.type = types[i];
            job.nowMs = QDateTime::currentMSecsSinceEpoch();
            job.path = folder + (i == 0 ? QStringLiteral("export.xlsx") : QStringLiteral("export.xls"));
            // " where 1=0" matches no row, which gives the empty-list export used for comparison.
            job.condition = QStringLiteral(" where 1=0");
            VisitExportResult result;
            auto &f = figures.exports[i];
            f.emptyPeakRiseMb = peakRise(job, result);
            // An empty condition exports every visit.
            job.condition.clear();
            QElapsedTimer t;
            t.start();
            f.peakRiseMb = peakRise(job, result);
            // The timer also covers peakRise's heap trim, memory readings and pager.close.
            f.ms = double(t.nsecsElapsed()) / 1e6;
            f.rows = result.rows;
            // The file size is converted to MiB (divided by 1024 twice).
            f.fileMb = double(QFileInfo(job.path).size()) / 1024.0 / 1024.0;
            if (!result.error.isEmpty() || result.rows != kVisits)
                state.SkipWithError(qPrintable(QStringLiteral("export failed: ") + result.error));
            QFile::remove(job.path);
        }
    }
}
BENCHMARK(BM_exportAllDates)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first start of this desk on the register as an older desk left it:
// a copy of the store without the search and sort indexes.
void BM_firstStartWithoutIndexes(benchmark::State &state)
{
    const QString source = dataFolder();
    if (source.isEmpty()) { state.SkipWithError("no store"); return; }
    // The no-index copy is wiped and rebuilt on every run.
    const QString folder = vqbench::benchFolder("vondrel-bench-longlist-noindex");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    {
        TDataModule1 dm(source);
        dm.waitForStartupWork(600000);
        // VACUUM INTO writes a full copy of the source store into the new folder while the source
        // is open.
        execSQL(QStringLiteral("VACUUM INTO '%1db.sqlite'").arg(folder));
    }
    {
        // A separately named connection is used only for the drops. Its query is released and the
        // connection closed before removeDatabase below.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-drop"));
        db.setDatabaseName(folder + QStringLiteral("db.sqlite"));
        db.open();
        QSqlQuery q(db);
        // The trigram triggers are dropped before their tables. Results are not checked;
        // listIndexesMissing below confirms the outcome.
        for (const char *sql : {"drop trigger MJVisiterTrigram_insert", "drop trigger MJVisiterTrigram_delete",
                                "drop trigger MJVisiterTrigram_update", "drop table MJVisiterTrigram",
                                "drop table MJVisiterTrigramKey"})
            q.exec(QString::fromUtf8(sql));
        // Only the index names are used here; the create statements are ignored.
        for (const auto &[index, make] : sortIndexStatements(StoreEngine::Sqlite))
            q.exec(QStringLiteral("drop index %1").arg(index));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-drop"));
    TDataModule1 dm(folder);
    dm.waitForStartupWork(600000);
    Option option(folder + QStringLiteral("Vondrel.ini"));
    option.guard = {QStringLiteral("admin"), QStringLiteral("582")};
    setCurrentOption(&option);
    // If the drops did not leave the indexes missing, the first start would not be the one being
    // measured.
    if (!listIndexesMissing()) { state.SkipWithError("indexes not dropped"); return; }
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        qint64 longestGapNs = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        QElapsedTimer t;
        t.start();
        TFormgate1 w;
        w.show();
        // Window up is measured from construction through show.
        figures.windowUpMs = double(t.nsecsElapsed()) / 1e6;
        ticker.start(5);
        sinceTick.start();
        // A search meanwhile: by scanning, on the list's worker.
        w.CheckBox1->setChecked(true);
        w.Edit1->setText(QString::fromUtf8(kSearch));
        w.searchPause->stop();
        w.Edit1ReturnPressed();
        waitFor([&] { return !w.isListBusy() && !w.areCountsPending(); });
        figures.scanSearchRows = w.model()->rowCount();
        // The index time is counted from window construction until the worker finishes the
        // indexes.
        waitFor([&] { return !w.isIndexBuilding(); });
        figures.indexMs = double(t.nsecsElapsed()) / 1e6;
        figures.indexGapMs = double(longestGapNs) / 1e6;
        waitFor([&] { return !w.isListBusy() && !w.areCountsPending(); });
        // The same search is confirmed again once the indexes exist, so its row count can be
        // compared with the scan's.
        w.Edit1ReturnPressed();
        waitFor([&] { return !w.isListBusy() && !w.areCountsPending(); });
        figures.indexSearchRows = w.model()->rowCount();
        if (listIndexesMissing() || figures.indexSearchRows != figures.scanSearchRows)
            state.SkipWithError("indexes missing, or index and scan disagree");
    }
    setCurrentOption(nullptr);
}
BENCHMARK(BM_firstStartWithoutIndexes)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // An existing QT_QPA_PLATFORM is kept; otherwise the windows run offscreen.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    RecordingReporter quiet;
    ScopedReporter scoped(&quiet);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("visit list %d rows: %.0f MB resident, %.0f ms to first rows\n", kVisits, figures.residentAllDatesMb,
                figures.firstRowsMs);
    std::printf("visit list search %d rows: %.0f ms\n", kVisits, figures.searchMs);
    std::printf("(counts beside the list after %.0f ms)\n", figures.countedMs);
    std::printf("visit list short search %d rows: %.0f ms to first rows, %.0f ms to counts, on the worker;"
                " window events waited at most %.0f ms (%d rows found)\n",
                kVisits, figures.shortSearchFirstMs, figures.shortSearchMs, figures.shortSearchGapMs,
                figures.shortSearchRows);
    std::printf("(resident before \"全部日期\" %.0f MB, after narrowing again %.0f MB; the same search scanning every row"
                " %.0f ms; %d rows found)\n",
                figures.residentBeforeMb, figures.residentNarrowedMb, figures.scanMs, figures.searchRows);
    for (int i = 0; i < 2; ++i) {
        const auto &e = figures.exports[i];
        // The %lld format fits the qint64 row count on this Linux build.
        std::printf("export %s %lld rows: %.0f ms, %.1f MB file; peak resident +%.1f MB (an empty list's export +%.1f MB)\n",
                    i == 0 ? "workbook" : "text", e.rows, e.ms, e.fileMb, e.peakRiseMb, e.emptyPeakRiseMb);
    }
    std::printf("first start without the list's indexes, %d visits: window up after %.0f ms, indexes made on the worker"
                " after %.0f ms; window events waited at most %.0f ms meanwhile (search: %d rows scanning, %d through"
                " the index)\n",
                kVisits, figures.windowUpMs, figures.indexMs, figures.indexGapMs, figures.scanSearchRows,
                figures.indexSearchRows);
    // Messages recorded during the runs are printed last, after the figures.
    for (const QString &m : quiet.texts())
        std::fprintf(stderr, "store message: %s\n", qPrintable(m));
    benchmark::Shutdown();
    return 0;
}
