// The store on a PostgreSQL server (127.0.0.1, started by the benchmark):
// one day's visits (exactly 300) out of a year of 1,000,000 listed through
// the store against the same query through bare libpq; a search over every
// visit with the trigram indexes against the same search without them; the
// desk's start on that register with its list indexes still to make, and
// the time they take to make beside the desk while it saves visits.
//
// The visits are made by the server itself in one statement
// (generate_series), after the store made its tables; the list's derived
// indexes are dropped first, as on a register that an older desk filled,
// and made again as the desk's main window makes them (ListIndexBuilder). $VONDREL_BENCH_SERVER_VISITS sets
// another number of visits for a trial run.
#include "ListIndexBuild.h"
#include "PgServer.h"
#include "Reporter.h"
#include "Store.h"
#include "VisitSearch.h"

#include <QCoreApplication>
#include <QDate>
#include <QThread>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "TimesReporter.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vondrel;

namespace {

constexpr int kDays = 365;
constexpr int kOnDay = 300;
const QDate kFirstDay(2024, 1, 1);
const QDate kMeasuredDay(2024, 6, 15);

int visitCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("VONDREL_BENCH_SERVER_VISITS", &ok);
    return ok && n >= kOnDay + kDays ? n : 1000000;
}

const char *const kDaySql =
    "select * from MJVisiter where (登记时间 between $1 and $2) order by 登记时间";

// Each day's visits and the number of the first one: the visits of the
// other days share what the measured day leaves, the first days one more.
QString daysTable(int visits)
{
    const int measured = int(kFirstDay.daysTo(kMeasuredDay));
    const int perOtherDay = (visits - kOnDay) / (kDays - 1);
    int extra = (visits - kOnDay) - perOtherDay * (kDays - 1);
    QStringList rows;
    int first = 0;
    for (int day = 0; day < kDays; ++day) {
        int count = day == measured ? kOnDay : perOtherDay + (extra > 0 ? 1 : 0);
        if (day != measured && extra > 0)
            --extra;
        rows << QStringLiteral("(%1,%2,%3)").arg(day).arg(count).arg(first);
        first += count;
    }
    return QStringLiteral("(values ") + rows.join(u',') + QStringLiteral(") as days(d, cnt, first)");
}

// The same visits as the file benchmark's (bench_store), made by the server.
QString fillSql(int visits)
{
    return QStringLiteral(
               "insert into MJVisiter(ID,姓名,性别,出生年月,被访人,证件类型,证件号码,联系电话,住址,备注,"
               "登记时间,注销时间,访问状态,当班门卫,来访事由,工作单位,随行人数) "
               "select '{' || lpad(upper(to_hex(n)), 8, '0') || '-0000-4000-8000-' || lpad(upper(to_hex(n)), 12, '0') || '}',"
               " '访客' || lpad(n::text, 7, '0'), case when n % 2 = 1 then '男' else '女' end, '1980-01-02', '李主任',"
               " '身份证', '11010119800102' || lpad((n % 10000)::text, 4, '0'), '138' || lpad(n::text, 8, '0'),"
               " '北京市东城区某某街道某某小区12号楼3单元401室', case when n % 5 = 0 then '带来一箱水' else '' end,"
               " to_char(day + make_interval(secs => s), 'YYYY-MM-DD HH24:MI:SS'),"
               " case when i % 10 = 0 then '' else to_char(day + make_interval(secs => least(s + 3600, 86399)),"
               " 'YYYY-MM-DD HH24:MI:SS') end,"
               " '', 'admin', (array['访友','探亲','送水、送气','其他家政服务'])[n % 4 + 1], '某某科技有限公司', n % 3"
               " from %1, generate_series(0, days.cnt - 1) as i,"
               " lateral (select days.first + i as n, timestamp '%2' + days.d * interval '1 day' as day,"
               " (i::bigint * 86400 / days.cnt)::int as s) as v")
        .arg(daysTable(visits), kFirstDay.toString(QStringLiteral("yyyy-MM-dd")));
}

// One libpq statement; false (said on stderr) on failure.
bool exec(PGconn *c, const char *sql)
{
    PGresult *r = PQexec(c, sql);
    const ExecStatusType st = PQresultStatus(r);
    const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (!ok)
        std::fprintf(stderr, "%s\n%s\n", sql, PQerrorMessage(c));
    PQclear(r);
    return ok;
}

struct Bench {
    vq::test::PgServer server;
    QTemporaryDir folder;
    ServerSettings settings;
    std::unique_ptr<TDataModule1> dm;
    PGconn *bare = nullptr;
    bool ok = false;
    double fillS = 0, openWithIndexesS = 0, openS = 0;

    Bench()
    {
        if (!server.ok() || !folder.isValid() || !server.createDatabase(QStringLiteral("bench"))) {
            std::fprintf(stderr, "no server: %s\n", qPrintable(server.error()));
            return;
        }
        settings.host = server.host();
        settings.port = server.port();
        settings.user = server.user();
        settings.password = server.password();
        settings.database = QStringLiteral("bench");
        settings.tlsMode = QStringLiteral("disable");
        { TDataModule1 schema(folder.path(), settings); if (!schema.isOpen()) return; }
        bare = PQconnectdb(QStringLiteral("host=%1 port=%2 dbname=bench user=%3 password='%4' sslmode=disable")
                               .arg(settings.host).arg(settings.port).arg(settings.user,
                                    QString(settings.password).replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'")))
                               .toUtf8().constData());
        if (PQstatus(bare) != CONNECTION_OK) {
            std::fprintf(stderr, "libpq: %s\n", PQerrorMessage(bare));
            return;
        }
        const int visits = visitCount();
        std::fprintf(stderr, "making %d visits on the server ...\n", visits);
        QElapsedTimer t;
        t.start();
        // The list's derived indexes go, as on a register an older desk
        // filled.
        ok = exec(bare, "do $$ declare r record; begin for r in select indexname from pg_indexes"
                        " where tablename = 'mjvisiter' and (indexname like 'mjvisiter_order_%'"
                        " or indexname like 'mjvisiter_trgm_%' or indexname = 'mjvisiter_inside')"
                        " loop execute 'drop index ' || quote_ident(r.indexname); end loop; end $$")
            && exec(bare, fillSql(visits).toUtf8().constData()) && exec(bare, "vacuum analyze MJVisiter");
        fillS = t.nsecsElapsed() / 1e9;
        if (!ok)
            return;
        std::fprintf(stderr, "made in %.1f s\n", fillS);
        t.restart();
        dm = std::make_unique<TDataModule1>(folder.path(), settings);
        openWithIndexesS = t.nsecsElapsed() / 1e9;
        ok = dm->isOpen() && buildIndexes();
        if (!ok)
            return;
        dm.reset();
        t.restart();
        dm = std::make_unique<TDataModule1>(folder.path(), settings);
        openS = t.nsecsElapsed() / 1e9;
        ok = dm->isOpen() && !listIndexesMissing();
    }

    // The list's indexes made beside the desk, as its main window does,
    // while the desk saves a visit every 50 ms.
    bool buildIndexes()
    {
        QObject receiver;
        bool done = false;
        QString error;
        ListIndexBuilder builder(VisitPager::currentStore(), &receiver, [&](const QString &e) {
            done = true;
            error = e;
        });
        QElapsedTimer t;
        t.start();
        builder.start();
        while (!done) {
            QElapsedTimer one;
            one.start();
            visitInfo v;
            v.name = QStringLiteral("建索引时来访%1").arg(savesMeanwhile);
            v.entryTime = QStringLiteral("2025-01-01 08:00:00");
            if (saveVisit(v).isEmpty())
                return false;
            longestSaveMs = std::max(longestSaveMs, one.nsecsElapsed() / 1e6);
            ++savesMeanwhile;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(50);
        }
        buildS = t.nsecsElapsed() / 1e9;
        if (!error.isEmpty())
            std::fprintf(stderr, "indexes: %s\n", qPrintable(error));
        return error.isEmpty();
    }
    double buildS = 0, longestSaveMs = 0;
    int savesMeanwhile = 0;
    ~Bench()
    {
        dm.reset();
        PQfinish(bare);
    }
};

Bench &bench()
{
    static Bench b;
    return b;
}

QVariantList dayParams()
{
    return {kMeasuredDay.toString(QStringLiteral("yyyy-MM-dd")),
            kMeasuredDay.addDays(1).toString(QStringLiteral("yyyy-MM-dd"))};
}

// The same SQL through libpq: parameters sent apart, every column of every
// row read, the result freed.
void BM_bareLibpq(benchmark::State &state)
{
    if (!bench().ok) { state.SkipWithError("no server"); return; }
    const QVariantList p = dayParams();
    const QByteArray from = p[0].toString().toUtf8(), to = p[1].toString().toUtf8();
    const char *values[] = {from.constData(), to.constData()};
    size_t rows = 0;
    for (auto _ : state) {
        PGresult *r = PQexecParams(bench().bare, kDaySql, 2, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            PQclear(r);
            state.SkipWithError(PQerrorMessage(bench().bare));
            return;
        }
        rows = size_t(PQntuples(r));
        const int columns = PQnfields(r);
        size_t bytes = 0;
        for (int row = 0; row < int(rows); ++row)
            for (int c = 0; c < columns; ++c) {
                benchmark::DoNotOptimize(PQgetvalue(r, row, c));
                bytes += size_t(PQgetlength(r, row, c));
            }
        PQclear(r);
        benchmark::DoNotOptimize(bytes);
    }
    if (rows != size_t(kOnDay))
        state.SkipWithError("wrong row count");
    state.counters["rows"] = double(rows);
}

void BM_listVisits(benchmark::State &state)
{
    if (!bench().ok) { state.SkipWithError("no server"); return; }
    const QVariantList params = dayParams();
    size_t rows = 0;
    for (auto _ : state) {
        ArrayOfvisitInfo list = listVisits(QStringLiteral(" where (登记时间 between ? and ?)"), params);
        rows = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    if (rows != size_t(kOnDay))
        state.SkipWithError("wrong row count");
    state.counters["rows"] = double(rows);
}

// The rows as the visit list keeps them.
void BM_listVisitRows(benchmark::State &state)
{
    if (!bench().ok) { state.SkipWithError("no server"); return; }
    const QVariantList params = dayParams();
    size_t rows = 0;
    for (auto _ : state) {
        VisitRows list = listVisitRows(QStringLiteral(" where (登记时间 between ? and ?)"), params);
        rows = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    if (rows != size_t(kOnDay))
        state.SkipWithError("wrong row count");
    state.counters["rows"] = double(rows);
}

// A search over all dates as the list's search field sends it. Without the
// index: the server's planner is kept from the trigram indexes (they are
// read through bitmap scans only), so it scans as it would without them.
void searchAllDates(benchmark::State &state, const char *text, bool scan)
{
    if (!bench().ok) { state.SkipWithError("no server"); return; }
    QSqlQuery set(bench().dm->ADOConnection_update());
    set.exec(scan ? QStringLiteral("SET enable_bitmapscan = off") : QStringLiteral("RESET enable_bitmapscan"));
    VisitFilter f;
    f.allDates = true;
    f.search = QString::fromUtf8(text);
    size_t rows = 0;
    for (auto _ : state) {
        const VisitQuery q = visitListQuery(f);
        ArrayOfvisitInfo list = listVisits(q.condition, q.params);
        rows = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    set.exec(QStringLiteral("RESET enable_bitmapscan"));
    state.counters["rows"] = double(rows);
}
// One visitor by name; the hundred visits of one ID number.
BENCHMARK_CAPTURE(searchAllDates, name_index, "访客0512345", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchAllDates, name_scan, "访客0512345", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchAllDates, idnumber_index, "198001020042", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchAllDates, idnumber_scan, "198001020042", true)->Unit(benchmark::kMillisecond);

// Repeated, each figure the best of its repetitions: the server shares the
// machine's cores with the benchmark (and a busy build machine with more).
BENCHMARK(BM_bareLibpq)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_listVisits)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_listVisitRows)->Unit(benchmark::kMicrosecond)->Repetitions(7);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the index worker answers through the event loop
    RecordingReporter quiet; // the store's messages would only be noise here
    ScopedReporter scoped(&quiet);
    benchmark::Initialize(&argc, argv);
    vqbench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int visits = visitCount();
    if (bench().ok)
        std::printf("%d visits made in %.1f s; the desk's start with the list's indexes to make: %.2f s, "
                    "with them made: %.2f s; the indexes made beside the desk in %.1f s, "
                    "%d saves meanwhile, the longest %.0f ms\n",
                    visits, bench().fillS, bench().openWithIndexesS, bench().openS, bench().buildS,
                    bench().savesMeanwhile, bench().longestSaveMs);
    const std::string repeated = "/repeats:7";
    const double bare = reporter.times["BM_bareLibpq" + repeated];
    for (const char *name : {"BM_listVisits", "BM_listVisitRows"}) {
        if (bare > 0 && reporter.times.count(name + repeated))
            std::printf("ratio %s / BM_bareLibpq = %.2f real, %.2f CPU, best of 7 (goal <= 1.2)\n", name,
                        reporter.times[name + repeated] / bare,
                        reporter.cpu[name + repeated] / reporter.cpu["BM_bareLibpq" + repeated]);
    }
    for (const char *what : {"name", "idnumber"}) {
        const double index = reporter.times[std::string("searchAllDates/") + what + "_index"];
        const double scan = reporter.times[std::string("searchAllDates/") + what + "_scan"];
        if (index > 0 && scan > 0)
            std::printf("search %s over %d visits: %.1f ms with the index, %.1f ms without (goal < 50 ms)\n", what,
                        visits, index, scan);
    }
    for (const QString &m : quiet.texts())
        std::fprintf(stderr, "store message: %s\n", qPrintable(m));
    bench().dm.reset();
    benchmark::Shutdown();
    return 0;
}
