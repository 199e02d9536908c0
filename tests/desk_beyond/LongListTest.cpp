// A long register in the window: "全部日期" over more visits than the list
// holds at once. The list is read on the worker page by page: first rows,
// scrolling to the end and back, sorting by each column, the counts, the
// window answering throughout, and the memory given back when narrowed.
// (30,000 visits here; bench/deskwindows measures 1,000,000.)
#include "BeyondSupport.h"
#include "DeskFixture.h"
#include "WaitUntil.h"

#include "AtomicFile.h"
#include "ListIndexBuild.h"
#include "SearchIndex.h"
#include "TFormbase.h"
#include "TFormgate1.h"
#include "VisitListPrint.h"
#include "VisitListModel.h"
#include "VisitPager.h"
#include "XlsxExport.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlError>
#include <QDir>
#include <QPointer>
#include <QPrinter>
#include <QApplication>
#include <QProgressDialog>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <thread>

#include <sqlite3.h>

using namespace vondrel;
using namespace vondrel::test;
using vondrel::beyond::readWorkbook;
using vondrel::beyond::runTool;

namespace {

const int kVisits = qEnvironmentVariableIsSet("VONDREL_LONG_LIST_VISITS")
                        ? qEnvironmentVariableIntValue("VONDREL_LONG_LIST_VISITS") : 30000;

class LongListTest : public DeskFixture {
protected:
    void SetUp() override
    {
        DeskFixture::SetUp();
        if (HasFatalFailure())
            return;
        QSqlDatabase db = data->ADOConnection_update();
        ASSERT_TRUE(db.transaction());
        QSqlQuery q(db);
        // One statement: a visit every 5 minutes from 2024-01-01, names
        // and numbers varied, one in ten still inside.
        ASSERT_TRUE(q.exec(QStringLiteral(
            "with recursive c(n) as (select 0 union all select n+1 from c where n < %1)"
            " insert into MJVisiter(ID,姓名,性别,出生年月,被访人,证件类型,证件号码,联系电话,住址,备注,登记时间,注销时间,"
            "访问状态,当班门卫,来访事由,工作单位,随行人数)"
            " select printf('{%08X-0000-4000-8000-%012X}', n, n), (case n % 3 when 0 then 'zhang' when 1 then '张' else 'Li' end) || n,"
            " case n % 2 when 0 then '男' else '女' end, '1980-01-02', '被访' || (n % 7), '身份证',"
            " printf('1101011980%08d', n * 7919 % 100000000), printf('139%08d', n), '北京', '',"
            " datetime('2024-01-01', '+' || (n * 300) || ' seconds'),"
            " case when n % 10 = 0 then '' else datetime('2024-01-01', '+' || (n * 300 + 1800) || ' seconds') end,"
            " '', '门卫' || (n % 5), case n % 4 when 0 then '访友' when 1 then '探亲' when 2 then '送水、送气' else '其他家政服务' end,"
            " '某公司', n % 3 from c").arg(kVisits - 1)))
            << q.lastError().text().toStdString();
        ASSERT_TRUE(db.commit());
    }
    // A value straight from the store.
    QVariant scalar(const QString &sql)
    {
        QSqlQuery q(data->ADOConnection_update());
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        return q.next() ? q.value(0) : QVariant();
    }
    static bool loaded(const TFormgate1 &w, int row) { return w.model()->visitAt(row) != nullptr; }
    // Rows and counts are there.
    static bool listed(const TFormgate1 &w) { return !w.isListBusy() && !w.areCountsPending(); }
    // Waits for the list, the event loop running; a timer must keep firing.
    bool waitFor(const std::function<bool()> &pred)
    {
        return vq::test::waitUntilWithin(pred, 60000);
    }
};

TEST_F(LongListTest, AllDatesIsReadInPagesAndStaysResponsive)
{
    TFormgate1 w;
    w.resize(1200, 700);
    w.show();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);

    // The first page is shown before the store has counted the list: the
    // window starts with it alone, and the counts add the rows after it.
    int firstRowsShown = 0;
    bool pendingAtFirstRows = false;
    bool firstPageBeforeCounts = false;
    QObject::connect(w.model(), &QAbstractItemModel::modelReset, [&] {
        if (w.model()->isWindowed()) {
            ++firstRowsShown;
            pendingAtFirstRows = w.areCountsPending() && w.model()->rowCount() == VisitPager::pageRows;
        }
    });
    QObject::connect(w.model(), &QAbstractItemModel::rowsInserted, [&] {
        if (w.model()->isWindowed() && firstRowsShown == 1)
            firstPageBeforeCounts = w.model()->hasPage(0) && w.Label_count->text().isEmpty();
    });

    QTest::mouseClick(w.CheckBox1, Qt::LeftButton, {}, QPoint(5, w.CheckBox1->height() / 2));
    ASSERT_TRUE(w.CheckBox1->isChecked());
    // Started on the worker: the click returns at once.
    EXPECT_TRUE(w.isListBusy());
    const int ticksBefore = ticks;
    ASSERT_TRUE(waitFor([&] { return !w.isListBusy() && w.model()->isWindowed() && !w.areCountsPending(); }));
    EXPECT_EQ(firstRowsShown, 1);
    EXPECT_TRUE(pendingAtFirstRows);
    EXPECT_TRUE(firstPageBeforeCounts);
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString();
    EXPECT_EQ(w.model()->rowCount(), kVisits);
    EXPECT_EQ(w.Label_count->text(), QString::number(kVisits));
    ASSERT_TRUE(waitFor([&] { return loaded(w, 0); }));
    EXPECT_EQ(w.model()->cellText(0, 6), u("2024-01-01 00:00:00"));
    // Overstays and every visitor inside are counted by the store.
    const int inside = scalar(u("select count(*) from MJVisiter where 注销时间=''")).toInt();
    EXPECT_EQ(inside, (kVisits + 9) / 10);
    EXPECT_EQ(w.Label_overstay->text(), u("其中超时 %1 人").arg(inside)) << "all of them came long ago";

    // To the end and back: the pages come as they are shown; far ones go.
    w.ListView1->scrollToBottom();
    ASSERT_TRUE(waitFor([&] { return loaded(w, kVisits - 1); }));
    EXPECT_EQ(w.model()->cellText(kVisits - 1, 6),
              scalar(u("select max(登记时间) from MJVisiter")).toString());
    w.ListView1->scrollToTop();
    ASSERT_TRUE(waitFor([&] { return loaded(w, 0); }));
    EXPECT_LE(w.model()->pagesHeld(), VisitListModel::maxPagesHeld);
    EXPECT_GT(ticks, ticksBefore) << "the window went on answering";

    // Each column by a click on its header: descending first, by the store.
    QHeaderView *header = w.ListView1->horizontalHeader();
    for (int column = 0; column < VisitListModel::ColumnCount; ++column) {
        if (column == VisitListModel::StayColumn)
            continue;
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(waitFor([&] { return listed(w) && loaded(w, 0); })) << column;
        const QString expr = VisitPager::sortExpression(column);
        const QString top = scalar(u("select %1 from MJVisiter order by %1 desc, rowid desc limit 1").arg(expr)).toString();
        EXPECT_EQ(w.model()->cellText(0, column).compare(top, Qt::CaseInsensitive), 0)
            << "column " << column << ": " << w.model()->cellText(0, column).toStdString() << " vs " << top.toStdString();
        EXPECT_EQ(w.model()->rowCount(), kVisits);
        EXPECT_EQ(header->sortIndicatorSection(), column);
    }
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString();

    // Narrowed again: the day's short list, nothing of the long one held.
    QTest::mouseClick(w.CheckBox1, Qt::LeftButton, {}, QPoint(5, w.CheckBox1->height() / 2));
    ASSERT_FALSE(w.CheckBox1->isChecked());
    EXPECT_FALSE(w.model()->isWindowed());
    EXPECT_EQ(w.model()->pagesHeld(), 0);
}

TEST_F(LongListTest, SearchTypedWaitsForAPauseAndFindsThroughTheIndex)
{
    TFormgate1 w;
    w.show();
    w.CheckBox1->setChecked(true);
    // Typed character by character: one search after the pause.
    QTest::keyClicks(w.Edit1, u("zhang1"));
    EXPECT_TRUE(w.searchPause->isActive());
    ASSERT_TRUE(waitFor([&] { return !w.searchPause->isActive() && listed(w); }));
    const int expected = scalar(u("select count(*) from MJVisiter where 姓名 like '%zhang1%'")).toInt();
    ASSERT_GT(expected, 0);
    EXPECT_EQ(w.Label_count->text(), QString::number(expected));
}

TEST_F(LongListTest, AShortSearchScansOnTheWorkerAndTheNextOneCancelsIt)
{
    TFormgate1 w;
    w.show();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    w.CheckBox1->setChecked(true);
    // Two characters have no trigram: the search reads every visit. Typed,
    // it waits for the pause; then the window answers while it runs.
    const int ticksBefore = ticks;
    QTest::keyClicks(w.Edit1, u("13"));
    EXPECT_TRUE(w.searchPause->isActive());
    EXPECT_FALSE(w.isListBusy()) << "nothing searched while typing";
    ASSERT_TRUE(waitFor([&] { return !w.searchPause->isActive(); }));
    // Every visit has a phone number with "13": a long list, windowed.
    ASSERT_TRUE(waitFor([&] { return listed(w) && loaded(w, 0); }));
    EXPECT_TRUE(w.model()->isWindowed());
    EXPECT_EQ(w.model()->rowCount(), kVisits);
    EXPECT_EQ(w.Label_count->text(), QString::number(kVisits));
    EXPECT_GT(ticks, ticksBefore) << "the window went on answering";

    // Confirmed with Enter: each search returns at once, and the second
    // one replaces the first before its rows come.
    struct Case { const char *text; const char *sql; };
    const Case cases[] = {
        {"g1", "select count(*) from MJVisiter where 姓名 like '%g1%'"},
        {"张1", "select count(*) from MJVisiter where 姓名 like '%张1%'"},
    };
    for (const Case &c : cases) {
        w.Edit1->setText(u(c.text));
        w.searchPause->stop();
        Q_EMIT w.Edit1->returnPressed();
        EXPECT_TRUE(w.isListBusy()) << c.text << ": the scan runs on the worker";
    }
    ASSERT_TRUE(waitFor([&] { return listed(w); }));
    const int expected = scalar(u(cases[1].sql)).toInt();
    ASSERT_GT(expected, 0);
    ASSERT_LT(expected, TFormgate1::windowedAbove);
    EXPECT_FALSE(w.model()->isWindowed()) << "a short result comes whole";
    EXPECT_EQ(w.model()->rowCount(), expected);
    EXPECT_EQ(w.Label_count->text(), QString::number(expected));
    for (int r = 0; r < w.model()->rowCount(); ++r)
        ASSERT_TRUE(w.model()->cellText(r, 0).contains(u("张1"))) << r;
    // In entry order, as the desk lists.
    EXPECT_LE(w.model()->cellText(0, 6), w.model()->cellText(expected - 1, 6));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString();
}

TEST_F(LongListTest, ALongListIsExportedOnAWorkerInTheListsOrder)
{
    // The first visit came with two companions (their photos' titles).
    const QString firstId = scalar(u("select ID from MJVisiter order by 登记时间 limit 1")).toString();
    ASSERT_TRUE(execSQL(u("insert into MJVisiterImg(ID,USERID,title) values"
                          " ('{c1}','%1','随行一'),('{c2}','%1','随行二'),('{c3}','%1','Main')").arg(firstId)));
    TFormgate1 w;
    w.show();
    QTest::mouseClick(w.CheckBox1, Qt::LeftButton, {}, QPoint(5, w.CheckBox1->height() / 2));
    ASSERT_TRUE(waitFor([&] { return listed(w) && loaded(w, 0); }));
    ASSERT_TRUE(w.model()->isWindowed());
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    w.desktopProgramFor = [](const QString &) { return QString(); };

    struct Case { ExportFileType type; const char *name; };
    const Case cases[] = {{ExportFileType::TabText, "长列表.xls"}, {ExportFileType::Workbook, "长列表.xlsx"}};
    for (const Case &c : cases) {
        const QString path = dataFolder + u(c.name);
        w.SaveDialog1 = [&](QWidget *) {
            w.exportType = c.type;
            return path;
        };
        reporter.clear();
        const int ticksBefore = ticks;
        w.ActionExportExecute();
        EXPECT_TRUE(w.isExporting()) << c.name << ": written on the worker";
        EXPECT_FALSE(w.ActionExport->isEnabled()) << "one export at a time";
        ASSERT_TRUE(waitFor([&] { return !w.isExporting(); })) << c.name;
        EXPECT_TRUE(w.ActionExport->isEnabled());
        EXPECT_EQ(reporter.texts(), QStringList({exportDoneText(path, kVisits, false)})) << c.name;
        EXPECT_GE(ticks, ticksBefore);
    }

    // The text file: the header, then every visit in entry order.
    QFile text(dataFolder + u("长列表.xls"));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = text.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    ASSERT_EQ(lines.size(), kVisits + 1);
    EXPECT_TRUE(lines[1].startsWith("zhang0\t")) << lines[1].toStdString();
    EXPECT_TRUE(lines.last().startsWith(QString(u("Li%1\t")).arg(kVisits - 1).toUtf8())) << lines.last().toStdString();

    // The workbook: the same rows, with the companions' names.
    const QJsonArray rows = readWorkbook(dataFolder + u("长列表.xlsx"))[u("rows")].toArray();
    ASSERT_EQ(rows.size(), kVisits + 1);
    const QJsonArray first = rows[1].toArray();
    ASSERT_EQ(first.size(), 19);
    EXPECT_EQ(first[0].toArray()[1].toString(), u("zhang0"));
    EXPECT_EQ(first[18].toArray()[1].toString(), u("随行一、随行二"));
    EXPECT_EQ(rows[kVisits].toArray()[0].toArray()[1].toString(), u("Li%1").arg(kVisits - 1));
}

TEST_F(LongListTest, RowsRemovedWhileOpenGiveAConsistentListAfterARefresh)
{
    TFormgate1 w;
    w.show();
    QTest::mouseClick(w.CheckBox1, Qt::LeftButton, {}, QPoint(5, w.CheckBox1->height() / 2));
    ASSERT_TRUE(waitFor([&] { return !w.isListBusy() && loaded(w, 0); }));
    // Another desk (or the retention) removes visits meanwhile.
    ASSERT_TRUE(execSQL(u("delete from MJVisiter where rowid % 1000 = 1")));
    const int left = scalar(u("select count(*) from MJVisiter")).toInt();
    QTest::mouseClick(w.BitBtn1, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return listed(w) && loaded(w, 0); }));
    EXPECT_EQ(w.model()->rowCount(), left);
    // Page by page, each row once.
    QSet<QString> seen;
    for (int r = 0; r < 3 * VisitPager::pageRows; ++r) {
        ASSERT_TRUE(waitFor([&] { return loaded(w, r); })) << r;
        seen.insert(w.model()->visitAt(r)->id);
    }
    EXPECT_EQ(seen.size(), 3 * VisitPager::pageRows);
}

TEST_F(LongListTest, AFailingReadIsOneMessageAndTheListKeepsItsRows)
{
    const QString today = QDate::currentDate().toString(u("yyyy-MM-dd"));
    ASSERT_FALSE(addVisit("今天的来宾", qPrintable(today + u(" 00:00:01"))).isEmpty());
    TFormgate1 w;
    w.show();
    // Today's visit and those of earlier days still inside: a short list.
    const int shown = w.model()->rowCount();
    ASSERT_LT(shown, TFormgate1::windowedAbove);
    const QString firstShown = w.model()->cellText(0, 0);
    // The file cannot be opened by the worker (moved away by another
    // program); the desk's own connection still holds it.
    const QString path = dataFolder + u("db.sqlite");
    ASSERT_TRUE(QFile::rename(path, path + u(".away")));
    reporter.clear();
    QTest::mouseClick(w.CheckBox1, Qt::LeftButton, {}, QPoint(5, w.CheckBox1->height() / 2));
    const bool ended = waitFor([&] { return !w.isListBusy(); });
    ASSERT_TRUE(QFile::rename(path + u(".away"), path));
    ASSERT_TRUE(ended);
    ASSERT_EQ(reporter.messages.size(), 1) << reporter.texts().join(u'\n').toStdString();
    EXPECT_FALSE(w.model()->isWindowed());
    EXPECT_EQ(w.model()->rowCount(), shown);
    EXPECT_EQ(w.model()->cellText(0, 0), firstShown);
    // Once the file is back, the long list reads.
    QTest::mouseClick(w.BitBtn1, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return listed(w) && loaded(w, 0); }));
    EXPECT_EQ(w.model()->rowCount(), kVisits + 1);
}

// Holds a worker at a hook until released (or told to stop).
int countMatches(const QRegularExpression &re, const QString &text)
{
    int n = 0;
    for (auto it = re.globalMatch(text); it.hasNext(); it.next())
        ++n;
    return n;
}

void holdUntil(const std::atomic<bool> &release, const std::atomic<bool> &stopping)
{
    while (!release.load() && !stopping.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

QStringList atomicTempsIn(const QString &folder)
{
    QStringList out;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (vq::isAtomicTempName(name))
            out << name;
    return out;
}

TEST_F(LongListTest, ALongListPrintsEveryRowPageByPage)
{
    TFormgate1 w;
    w.show();
    QTest::mouseClick(w.CheckBox1, Qt::LeftButton, {}, QPoint(5, w.CheckBox1->height() / 2));
    ASSERT_TRUE(waitFor([&] { return listed(w) && loaded(w, 0); }));
    ASSERT_TRUE(w.model()->isWindowed());
    const int heldBefore = w.model()->pagesHeld();
    const QString pdf = dataFolder + u("长列表.pdf");
    w.PrintDialog1 = [&](QPrinter *printer, QWidget *) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        return true;
    };
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QTest::mouseClick(w.BitBtn3, Qt::LeftButton);
    EXPECT_GT(ticks, 0) << "the window answered while the pages were printed";
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString();
    EXPECT_EQ(w.model()->pagesHeld(), heldBefore) << "the window's rows are left as they were";
    EXPECT_TRUE(atomicTempsIn(dataFolder).isEmpty());

    const auto info = runTool(u("pdfinfo"), {pdf});
    ASSERT_TRUE(info);
    const QRegularExpressionMatch pagesLine = QRegularExpression(u("Pages:\\s+(\\d+)")).match(QString::fromUtf8(*info));
    ASSERT_TRUE(pagesLine.hasMatch());
    const int pages = pagesLine.captured(1).toInt();
    const auto pageText = [&](int page) {
        const auto text = runTool(u("pdftotext"), {u("-layout"), u("-f"), QString::number(page), u("-l"),
                                                   QString::number(page), pdf, u("-")});
        return text ? QString::fromUtf8(*text) : QString();
    };
    const QString first = pageText(1);
    const QRegularExpression name(u("(?:zhang|张|Li)\\d+"));
    const int perPage = countMatches(name, first);
    ASSERT_GT(perPage, 10) << first.toStdString();
    EXPECT_EQ(pages, (kVisits + perPage - 1) / perPage);
    EXPECT_TRUE(first.contains(u("zhang0 "))) << "the list's first row";
    EXPECT_TRUE(first.contains(u("共 %1 条").arg(kVisits)));
    EXPECT_TRUE(first.contains(u("第 1 页 / 共 %1 页").arg(pages)));
    const QString last = pageText(pages);
    EXPECT_TRUE(last.contains(u("Li%1").arg(kVisits - 1))) << "the list's last row\n" << last.toStdString();
    EXPECT_TRUE(last.contains(u("第 %1 页 / 共 %1 页").arg(pages)));
    const int onLast = countMatches(name, last);
    EXPECT_EQ(onLast, kVisits - (pages - 1) * perPage);

    // "取消" in the progress window: nothing written, and the guard told so.
    ASSERT_TRUE(vq::writeFileAtomically(pdf, "earlier"));
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->value() < 3)
            return;
        canceller.stop();
        QPushButton *cancel = dialog->findChild<QPushButton *>();
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    canceller.start(5);
    QTest::mouseClick(w.BitBtn3, Qt::LeftButton);
    EXPECT_FALSE(canceller.isActive()) << "the progress window was shown";
    EXPECT_EQ(reporter.texts(), QStringList{printCancelledText()});
    QFile kept(pdf);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("earlier"));
    EXPECT_TRUE(atomicTempsIn(dataFolder).isEmpty());
}

TEST_F(LongListTest, ClosingDuringALongExportAsksAndNeverLeavesAPartFile)
{
    struct Case {
        const char *name;
        bool shiftChange; // "换班" instead of the close box
    };
    for (const Case c : {Case{"close box", false}, Case{"换班", true}}) {
        reporter.clear();
        auto *w = new TFormgate1;
        const QPointer<TFormgate1> alive(w);
        w->show();
        w->desktopProgramFor = [](const QString &) { return QString(); };
        QTest::mouseClick(w->CheckBox1, Qt::LeftButton, {}, QPoint(5, w->CheckBox1->height() / 2));
        ASSERT_TRUE(waitFor([&] { return listed(*w) && loaded(*w, 0); })) << c.name;
        ASSERT_TRUE(w->model()->isWindowed());
        std::atomic<bool> release{false};
        std::atomic<qint64> written{0};
        w->exportPageHook = [&](qint64 rows, const std::atomic<bool> &stopping) {
            written = rows;
            holdUntil(release, stopping);
        };
        QString path;
        w->SaveDialog1 = [&](QWidget *) {
            w->exportType = ExportFileType::Workbook;
            return path;
        };
        const auto startExport = [&](const QString &name) {
            path = dataFolder + name;
            release = false;
            written = 0;
            QTest::mouseClick(w->actionButtons.last(), Qt::LeftButton);
            return w->isExporting() && waitFor([&] { return written.load() > 0; });
        };
        const auto closeWindow = [&] {
            if (c.shiftChange)
                QTest::mouseClick(w->BitBtn4, Qt::LeftButton);
            else
                w->close();
        };

        // "否": the window stays and the export goes on to its end.
        ASSERT_TRUE(startExport(u("完成.xlsx"))) << c.name;
        EXPECT_EQ(atomicTempsIn(dataFolder).size(), 1) << "written beside the file, under a temporary name";
        reporter.answers = {false};
        closeWindow();
        ASSERT_FALSE(alive.isNull());
        EXPECT_TRUE(w->isVisible()) << c.name;
        EXPECT_EQ(reporter.questions, QStringList{w->exportRunningQuestion()});
        EXPECT_TRUE(w->isExporting());
        release = true;
        ASSERT_TRUE(waitFor([&] { return !w->isExporting(); }));
        EXPECT_EQ(reporter.texts(), QStringList{exportDoneText(path, kVisits, false)});
        if (!c.shiftChange) // read once: openpyxl takes a while over 30,000 rows
            EXPECT_EQ(readWorkbook(path)[u("rows")].toArray().size(), kVisits + 1);

        // "是": given up, the part written removed, and the guard told so.
        reporter.clear();
        ASSERT_TRUE(startExport(u("放弃.xlsx"))) << c.name;
        ASSERT_EQ(atomicTempsIn(dataFolder).size(), 1);
        reporter.answers = {true};
        closeWindow();
        ASSERT_TRUE(waitFor([&] { return alive.isNull(); })) << c.name << ": the window closed";
        EXPECT_EQ(reporter.questions.value(0), QStringLiteral("导出尚未完成（%1）。\n现在退出将放弃这次导出，确定退出吗？")
                                                    .arg(QDir::toNativeSeparators(path)));
        EXPECT_EQ(reporter.questions.size(), 1) << "one question: " << reporter.questions.join(u'|').toStdString();
        EXPECT_TRUE(reporter.texts().contains(TFormgate1::exportAbandonedText(path)))
            << reporter.texts().join(u'\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(path)) << c.name;
        EXPECT_TRUE(atomicTempsIn(dataFolder).isEmpty()) << atomicTempsIn(dataFolder).join(u' ').toStdString();
        QFile::remove(dataFolder + u("完成.xlsx"));
    }
}

TEST_F(LongListTest, ProgramEndDuringALongExportGivesItUpAndLogsIt)
{
    // The session ends (log-out, SIGTERM): windows close without a question.
    auto *w = new TFormgate1;
    const QPointer<TFormgate1> alive(w);
    w->show();
    QTest::mouseClick(w->CheckBox1, Qt::LeftButton, {}, QPoint(5, w->CheckBox1->height() / 2));
    ASSERT_TRUE(waitFor([&] { return listed(*w) && loaded(*w, 0); }));
    std::atomic<qint64> written{0};
    const std::atomic<bool> never{false};
    w->exportPageHook = [&](qint64 rows, const std::atomic<bool> &stopping) {
        written = rows;
        holdUntil(never, stopping);
    };
    const QString path = dataFolder + u("结束.xls");
    w->SaveDialog1 = [&](QWidget *) {
        w->exportType = ExportFileType::TabText;
        return path;
    };
    QTest::mouseClick(w->actionButtons.last(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return written.load() > 0; }));
    reporter.clear();
    TFormbase::suppressCloseQuestions(true);
    w->close();
    TFormbase::suppressCloseQuestions(false);
    ASSERT_TRUE(waitFor([&] { return alive.isNull(); }));
    EXPECT_TRUE(reporter.questions.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(atomicTempsIn(dataFolder).isEmpty());
    EXPECT_EQ(scalar(u("select count(*) from MJAudit where 详情 = '结束.xls，导出未完成，已放弃'")).toInt(), 1)
        << "the operation log says so";
}

TEST_F(LongListTest, IndexesOfAnOlderFileAreMadeOnAWorkerWhileTheListWorks)
{
    // The file as an older desk left it: visits, no search or sort index.
    for (const char *sql : {"drop trigger MJVisiterTrigram_insert", "drop trigger MJVisiterTrigram_delete",
                            "drop trigger MJVisiterTrigram_update", "drop table MJVisiterTrigram",
                            "drop table MJVisiterTrigramKey"})
        ASSERT_TRUE(execSQL(u(sql))) << sql;
    for (const auto &[index, make] : sortIndexStatements(StoreEngine::Sqlite))
        ASSERT_TRUE(execSQL(u("drop index %1").arg(index)));
    ASSERT_TRUE(listIndexesMissing());

    // The worker's steps: the search index's start, its batches (20,000
    // visits each), its finish, then each sort index.
    std::atomic<bool> release{false};
    std::atomic<int> steps{0};
    std::atomic<int> holdAt{1};
    std::atomic<int> ticks{0};
    std::atomic<int> ticksWanted{0};
    TFormgate1::indexStepHook = [&](const std::atomic<bool> &stopping) {
        const int step = ++steps;
        if (step == holdAt.load())
            holdUntil(release, stopping);
        // Once a batch is made, the window's timer must fire before the
        // build goes on: a window frozen by the build never lets it.
        if (step == holdAt.load() + 2)
            while (ticks.load() < ticksWanted.load() && !stopping.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    struct HookReset {
        ~HookReset() { TFormgate1::indexStepHook = {}; }
    } hookReset;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    const auto search = [&](TFormgate1 &w) {
        w.Edit1->setText(u("zhang12"));
        w.searchPause->stop();
        Q_EMIT w.Edit1->returnPressed();
        QStringList ids;
        if (!waitFor([&] { return listed(w); }))
            return ids;
        for (int r = 0; r < w.model()->rowCount(); ++r)
            ids << (w.model()->visitAt(r) ? w.model()->visitAt(r)->id : QString());
        return ids;
    };

    {
        // Closed after the search index's first batch: no search reads the
        // half-made index, and the next start goes on from it.
        holdAt = 3;
        ticksWanted = 0;
        TFormgate1 w;
        w.show();
        ASSERT_TRUE(w.isIndexBuilding());
        ASSERT_TRUE(waitFor([&] { return steps.load() >= 3; }));
    }
    EXPECT_FALSE(hasSearchIndex()) << "a half-made index is not the index";
    EXPECT_EQ(scalar(u("select count(*) from MJVisiterTrigramKeyNew")).toInt(), searchindexbuild::batchRows);
    EXPECT_TRUE(listIndexesMissing());

    steps = 0;
    holdAt = 2; // its tables are there, no batch made yet
    TFormgate1 w;
    w.show();
    w.CheckBox1->setChecked(true);
    // The window is up and answering while the indexes are made.
    ASSERT_TRUE(w.isIndexBuilding());
    EXPECT_TRUE(w.Label_index->isVisible());
    EXPECT_EQ(w.Label_index->text(), TFormgate1::indexBuildingText());
    ASSERT_TRUE(waitFor([&] { return steps.load() >= 2; }));
    // Meanwhile the search scans (on the list's worker), and a visit
    // registered now is indexed too.
    const QStringList scanned = search(w);
    const int expected = scalar(u("select count(*) from MJVisiter where 姓名 like '%zhang12%'")).toInt();
    ASSERT_GT(expected, 0);
    EXPECT_EQ(scanned.size(), expected);
    const QString today = QDate::currentDate().toString(u("yyyy-MM-dd"));
    const QString during = addVisit("zhang12在建", qPrintable(today + u(" 00:00:01")));
    ASSERT_FALSE(during.isEmpty());
    EXPECT_TRUE(w.isIndexBuilding());

    ticksWanted = ticks.load() + 3;
    release = true;
    ASSERT_TRUE(waitFor([&] { return !w.isIndexBuilding(); }));
    ASSERT_TRUE(waitFor([&] { return !w.Label_index->isVisible(); }));
    EXPECT_FALSE(listIndexesMissing());
    EXPECT_TRUE(hasSearchIndex());
    EXPECT_EQ(scalar(u("select count(*) from MJVisiterTrigramKey")).toInt(), kVisits + 1);
    // The same rows through the index, with the visit registered meanwhile.
    EXPECT_EQ(search(w), (scanned + QStringList{during}));
    // The index's own triggers keep it right from now on.
    const QString after = addVisit("zhang12之后", qPrintable(today + u(" 00:00:02")));
    EXPECT_EQ(search(w), (scanned + QStringList{during, after}));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString();
}

} // namespace
