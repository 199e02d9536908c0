// The visit list's search, roll call, overstays, printing, workbook export
// and automatic refresh, in the window over a real store (offscreen).
#include "BeyondSupport.h"
#include "DeskFixture.h"
#include "WaitUntil.h"

#include "AtomicFile.h"
#include "DeskDateTime.h"
#include "Overstay.h"
#include "TFormSYS.h"
#include "TFormgate1.h"
#include "VisitExport.h"
#include "VisitListModel.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QUrl>
#include <QStandardPaths>
#include <QTest>
#include <QDateEdit>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>

using namespace vondrel;
using namespace vondrel::test;
using vondrel::beyond::readWorkbook;
using vondrel::beyond::runTool;

namespace {

// Turns a desk date-time text into the number the window clocks return. It dereferences the parse
// result, so the text must parse.
qint64 at(const char *text) { return *parseDeskDateTime(u(text)); }

// Helpers for driving a visit-list window over DeskFixture's store; `dir`, `reporter`, `option`,
// `addVisit` and `storedVisit` come from the fixture.
class ListBeyondTest : public DeskFixture {
protected:
    // Each call builds a fresh window that reads the current option. Deleting on close is turned
    // off because the unique_ptr owns it.
    std::unique_ptr<TFormgate1> open()
    {
        auto w = std::make_unique<TFormgate1>();
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        return w;
    }
    // The tests read the list right after this call, relying on a date change to reload it.
    static void setRange(TFormgate1 &w, const char *from, const char *to)
    {
        w.DateTimePicker1->setDate(QDate::fromString(u(from), u("yyyy-MM-dd")));
        w.DateTimePicker2->setDate(QDate::fromString(u(to), u("yyyy-MM-dd")));
    }
    // Column 0 of each row, in the model's current order.
    static QStringList names(const TFormgate1 &w)
    {
        QStringList out;
        for (int r = 0; r < w.model()->rowCount(); ++r)
            out << w.model()->cellText(r, 0);
        return out;
    }
    // The box is set before the text, so the search that Enter starts uses the chosen date scope.
    // Waits up to 30 s for the list to stop being busy.
    static void search(TFormgate1 &w, const QString &text, bool allDates)
    {
        w.CheckBox1->setChecked(allDates);
        w.Edit1->setText(text);
        Q_EMIT w.Edit1->returnPressed();
        // A search the index cannot narrow is read on the worker.
        EXPECT_TRUE(vq::test::waitUntilWithin([&] { return !w.isListBusy(); }, 30000)) << text.toStdString();
    }
    // Adds the visit through the fixture, then reloads, edits and saves it again. The check that
    // saveVisit returns the same key means the existing visit is updated, not duplicated.
    QString addVisitWith(const char *name, const char *entry, const char *leave, const char *doc,
                         const char *phone, const char *unit)
    {
        const QString key = addVisit(name, entry, leave);
        auto v = storedVisit(key);
        v->docNumber = u(doc);
        v->phone = u(phone);
        v->workUnit = u(unit);
        EXPECT_EQ(saveVisit(*v), key);
        return key;
    }
};

TEST_F(ListBeyondTest, SearchHitsAndMissesInTheRangeAndOverAllDates)
{
    addVisitWith("张三", "2026-03-01 09:00:00", "", "11010819800502001X", "01062345678", "北京ABC科技");
    addVisitWith("O'Brien", "2026-03-02 10:00:00", "2026-03-02 11:00:00", "G12345678", "13800000000", "100%_公司");
    // Left the same day (a visitor still inside would be listed with today's visits).
    addVisitWith("李雷", "2026-02-20 08:00:00", "2026-02-20 09:00:00", "110101199001020011", "13900000000", "某公司");
    auto w = open();
    // A fixed clock makes "today" 2026-03-02.
    w->clock = [] { return at("2026-03-02 12:00:00"); };
    setRange(*w, "2026-03-01", "2026-03-02");
    ASSERT_EQ(names(*w), QStringList({u("张三"), u("O'Brien")}));

    // "001x" finds the number ending in 001X, so case is ignored. "'" and "%_" each find only
    // O'Brien: the quote and "%_" are matched as plain characters, not as patterns matching every
    // row. Over all dates, "公司" lists 李雷 before O'Brien. The empty text restores the dated list.
    struct Case { const char *text; bool allDates; QStringList found; };
    const std::vector<Case> cases = {
        {"张", false, {u("张三")}},
        {"001x", false, {u("张三")}},
        {"0106", false, {u("张三")}},
        {"abc", false, {u("张三")}},
        {"'", false, {u("O'Brien")}},
        {"%_", false, {u("O'Brien")}},
        {"公司", false, {u("O'Brien")}},
        {"公司", true, {u("李雷"), u("O'Brien")}},
        {"李雷", false, {}},
        {"李雷", true, {u("李雷")}},
        {"nobody", true, {}},
        {"", false, {u("张三"), u("O'Brien")}},
    };
    for (const Case &c : cases) {
        search(*w, u(c.text), c.allDates);
        EXPECT_EQ(names(*w), c.found) << c.text << (c.allDates ? " (all dates)" : "");
        // The count label follows the search results, not the whole range.
        EXPECT_EQ(w->Label_count->text(), QString::number(c.found.size())) << c.text;
    }
    // Emptying the field ends the search without Enter.
    search(*w, u("张"), false);
    ASSERT_EQ(names(*w), QStringList({u("张三")}));
    w->Edit1->clear();
    EXPECT_EQ(names(*w), QStringList({u("张三"), u("O'Brien")}));
    // Results keep the list's columns and actions.
    search(*w, u("张三"), false);
    // Column 3 holds the document number.
    EXPECT_EQ(w->model()->cellText(0, 3), u("11010819800502001X"));
    w->ListView1->selectRow(0);
    // 张三 has no leave time; selecting the row and running the click handler enables ActionOUT, as
    // in the ordinary list.
    w->ListView1Click();
    EXPECT_TRUE(w->ActionOUT->isEnabled());
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString();
}

TEST_F(ListBeyondTest, RollCallHoldsExactlyTheOpenVisitsOfEveryDay)
{
    // Five visits over three days. Only 前天已走 and 今天已走 are closed.
    addVisit("前天未走", "2026-02-27 08:00:00");
    addVisit("前天已走", "2026-02-27 09:00:00", "2026-02-27 10:00:00");
    addVisit("昨天未走", "2026-02-28 22:00:00");
    addVisit("今天未走", "2026-03-01 07:30:00");
    addVisit("今天已走", "2026-03-01 07:00:00", "2026-03-01 07:20:00");
    auto w = open();
    w->clock = [] { return at("2026-03-01 09:00:00"); };
    setRange(*w, "2026-03-01", "2026-03-01");
    // Today's list holds the visitors of earlier days still inside too.
    ASSERT_EQ(names(*w), QStringList({u("前天未走"), u("昨天未走"), u("今天已走"), u("今天未走")}));

    w->BitBtn2->click();
    ASSERT_TRUE(w->isRollCall());
    EXPECT_EQ(names(*w), QStringList({u("前天未走"), u("昨天未走"), u("今天未走")}));
    // 今天未走 entered at 07:30 and the clock reads 09:00, so the stay is 1 h 30 min.
    EXPECT_EQ(w->model()->cellText(2, VisitListModel::StayColumn), u("01小时30分")) << "the stay so far";
    // 前天未走 has been inside 49 hours: over the default 8.
    EXPECT_EQ(w->Label_count->text(), u("3"));
    // 昨天未走 has been inside 11 hours and is also over 8; 今天未走, at 1.5 hours, is not. That gives 2.
    EXPECT_EQ(w->Label_overstay->text(), u("其中超时 2 人"));

    // The roll call exports like any list.
    const QString book = dir.filePath(u("在场"));
    // No program is launched for the exported file.
    w->openWithDesktop = [](const QString &) {};
    // Stands in for the save dialog: picks the workbook and returns a name without an extension,
    // to which ".xlsx" is added.
    w->SaveDialog1 = [&](QWidget *) {
        w->exportType = ExportFileType::Workbook;
        return book;
    };
    w->ActionExportExecute();
    const QJsonArray rows = readWorkbook(book + u(".xlsx"))[u("rows")].toArray();
    // Row 0 is the header; the three visitors follow. Each cell is a pair: [0] is its type, [1]
    // its value, and column 17 is the stay.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1].toArray()[0].toArray()[1].toString(), u("前天未走"));
    EXPECT_EQ(rows[3].toArray()[17].toArray()[1].toString(), u("01小时30分"));

    // Leaving the roll call: the dated list again.
    w->BitBtn2->click();
    EXPECT_EQ(names(*w), QStringList({u("前天未走"), u("昨天未走"), u("今天已走"), u("今天未走")}));
    // A date change also leaves it.
    w->BitBtn2->click();
    // The range 02-27 to 03-01 holds all five visits, closed ones included.
    setRange(*w, "2026-02-27", "2026-03-01");
    EXPECT_FALSE(w->isRollCall());
    EXPECT_EQ(w->model()->rowCount(), 5);
}

TEST_F(ListBeyondTest, OverstayColourAtTheHourBoundary)
{
    // An open visit from 08:00 and a closed one of 10 minutes. With 8 overstay hours the limit
    // falls at 16:00.
    addVisit("久留", "2026-03-01 08:00:00");
    addVisit("已走", "2026-03-01 07:00:00", "2026-03-01 07:10:00");
    option->overstayHours = u("8");
    auto w = open();
    qint64 now = at("2026-03-01 15:59:59");
    w->clock = [&now] { return now; };
    setRange(*w, "2026-03-01", "2026-03-01");
    ASSERT_EQ(names(*w), QStringList({u("已走"), u("久留")}));
    const QModelIndex stayer = w->model()->index(1, 0);
    // At 15:59:59 the stay is 7 h 59 min 59 s, not over: no background.
    EXPECT_FALSE(w->model()->data(stayer, Qt::BackgroundRole).isValid());
    EXPECT_EQ(w->Label_count->text(), u("2"));
    EXPECT_TRUE(w->Label_overstay->text().isEmpty());

    EXPECT_EQ(w->model()->cellText(1, VisitListModel::StayColumn), u("07小时59分"));

    // The clock passes the hour between refreshes: the day watch moves the
    // stay and the colour on.
    now = at("2026-03-01 16:00:00");
    w->Timer2Timer();
    EXPECT_EQ(w->model()->cellText(1, VisitListModel::StayColumn), u("08小时00分"));
    // A stay under an hour shows only minutes.
    EXPECT_EQ(w->model()->cellText(0, VisitListModel::StayColumn), u("10分")) << "a closed visit keeps its stay";
    EXPECT_EQ(w->model()->data(stayer, Qt::BackgroundRole).value<QBrush>().color(), overstayBackground());
    EXPECT_EQ(w->Label_overstay->text(), u("其中超时 1 人"));
    // A full reload gives the same colour and counts as the day watch did.
    w->refreshList();
    EXPECT_EQ(w->model()->data(stayer, Qt::BackgroundRole).value<QBrush>().color(), overstayBackground());
    EXPECT_FALSE(w->model()->data(w->model()->index(0, 0), Qt::BackgroundRole).isValid());
    EXPECT_EQ(w->Label_count->text(), u("2"));
    EXPECT_EQ(w->Label_overstay->text(), u("其中超时 1 人"));

    // 0 hours in the settings window turns the warning off.
    {
        TFormSYS sys;
        sys.setAttribute(Qt::WA_DeleteOnClose, false);
        // The settings window reads 8 from the option, and BitBtn13Click writes the spin box back
        // as text.
        EXPECT_EQ(sys.SpinEdit1->value(), 8);
        sys.SpinEdit1->setValue(0);
        sys.BitBtn13Click();
    }
    EXPECT_EQ(option->overstayHours, u("0"));
    w->refreshList();
    EXPECT_FALSE(w->model()->data(stayer, Qt::BackgroundRole).isValid());
    EXPECT_EQ(w->Label_count->text(), u("2"));
    EXPECT_TRUE(w->Label_overstay->text().isEmpty());
}

TEST_F(ListBeyondTest, AutomaticRefreshKeepsSelectionAndScrollPosition)
{
    // 120 visitors from 08:00, one a minute. For i = 70 the entry is 8 + 70 / 60 = 9 h and 70 % 60
    // = 10 min, so 来宾070 entered at 09:10.
    for (int i = 0; i < 120; ++i)
        addVisit(QStringLiteral("来宾%1").arg(i, 3, 10, QLatin1Char('0')).toUtf8().constData(),
                 QStringLiteral("2026-03-01 %1:%2:00").arg(8 + i / 60, 2, 10, QLatin1Char('0'))
                     .arg(i % 60, 2, 10, QLatin1Char('0')).toUtf8().constData());
    option->autorefresh = u("1");
    // 15 seconds, shown below as a 15000 ms timer interval.
    option->autorefreshTime = 15;
    auto w = open();
    ASSERT_TRUE(w->Timer1->isActive());
    EXPECT_EQ(w->Timer1->interval(), 15000);
    // The window is sized and shown so the table has a scroll range.
    w->resize(1180, 500);
    w->show();
    setRange(*w, "2026-03-01", "2026-03-01");
    ASSERT_EQ(w->model()->rowCount(), 120);

    w->ListView1->selectRow(70);
    w->ListView1Click();
    w->ListView1->verticalScrollBar()->setValue(60);
    const int scroll = w->ListView1->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    // Two visits registered elsewhere before the selected one: its row moves.
    addVisit("新来宾甲", "2026-03-01 07:00:00");
    addVisit("新来宾乙", "2026-03-01 07:30:00");
    // Calls the automatic refresh's slot directly instead of waiting 15 s.
    w->Timer1Timer();
    ASSERT_EQ(w->model()->rowCount(), 122);
    ASSERT_EQ(w->selectedRow(), 72);
    EXPECT_EQ(w->model()->cellText(72, 0), u("来宾070"));
    EXPECT_TRUE(w->ActionOUT->isEnabled()) << "the selection's actions stay usable";
    // The scroll bar keeps its value even though the rows shifted.
    EXPECT_EQ(w->ListView1->verticalScrollBar()->value(), scroll);

    // A list sorted by name (descending on the first click) stays sorted.
    w->ListView1ColumnClick(0);
    QStringList sorted;
    for (int r = 0; r < w->model()->rowCount(); ++r)
        sorted << w->model()->cellText(r, 0);
    // Only checks that the sort changed the order.
    ASSERT_NE(sorted.first(), u("新来宾甲"));
    w->ListView1->selectRow(5);
    w->ListView1Click();
    // A refresh after sorting keeps the sort order and the selected row.
    w->Timer1Timer();
    QStringList after;
    for (int r = 0; r < w->model()->rowCount(); ++r)
        after << w->model()->cellText(r, 0);
    EXPECT_EQ(after, sorted);
    EXPECT_EQ(w->selectedRow(), 5);
    // The refresh button returns to entry-time order.
    w->BitBtn1->click();
    EXPECT_EQ(w->model()->cellText(0, 0), u("新来宾甲"));
}

TEST_F(ListBeyondTest, AutomaticRefreshIsOffUnlessTheOptionSaysOne)
{
    option->autorefresh = u("0");
    auto w = open();
    // Any text other than "1" leaves Timer1 stopped; here "0".
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_TRUE(w->Timer2->isActive()) << "the day watch always runs";
}

TEST_F(ListBeyondTest, MidnightRollOverFollowsAListEndingToday)
{
    addVisit("昨晚", "2026-03-01 23:30:00");
    // One second after midnight, so it belongs to 03-02 only.
    addVisit("凌晨", "2026-03-02 00:00:01");
    auto w = open();
    qint64 now = at("2026-03-01 23:59:50");
    w->clock = [&now] { return now; };
    setRange(*w, "2026-03-01", "2026-03-01");
    w->Timer2Timer(); // the day watch learns the (test) day
    ASSERT_EQ(names(*w), QStringList({u("昨晚")}));

    now = at("2026-03-02 00:00:10");
    w->Timer2Timer();
    // The range ended on the watch's day, so both ends move to the new day.
    EXPECT_EQ(w->DateTimePicker1->date(), QDate(2026, 3, 2));
    EXPECT_EQ(w->DateTimePicker2->date(), QDate(2026, 3, 2));
    // 昨晚 is still inside: listed (marked) with the new day's visits.
    EXPECT_EQ(names(*w), QStringList({u("昨晚"), u("凌晨")}));
    // Row 0 is 昨晚, still inside from 03-01 and marked as carried over.
    EXPECT_TRUE(w->model()->isCarriedOverRow(0));

    // A week ending today keeps its length.
    setRange(*w, "2026-02-24", "2026-03-02");
    now = at("2026-03-03 00:00:05");
    w->Timer2Timer();
    EXPECT_EQ(w->DateTimePicker1->date(), QDate(2026, 2, 25));
    EXPECT_EQ(w->DateTimePicker2->date(), QDate(2026, 3, 3));

    // A list that ends on an earlier day stays where it is.
    setRange(*w, "2026-03-01", "2026-03-01");
    now = at("2026-03-04 00:00:05");
    w->Timer2Timer();
    EXPECT_EQ(w->DateTimePicker1->date(), QDate(2026, 3, 1));
    EXPECT_EQ(w->DateTimePicker2->date(), QDate(2026, 3, 1));
}

TEST_F(ListBeyondTest, AGuardOtherThanAdminPrintsMaskedNumbers)
{
    addVisit("张三", "2026-03-01 08:00:00"); // DeskFixture's number 110101199001020011
    // A guard name other than admin.
    option->guard.name = u("王班长");
    auto w = open();
    w->clock = [] { return at("2026-03-01 09:00:00"); };
    setRange(*w, "2026-03-01", "2026-03-01");
    ASSERT_EQ(w->model()->rowCount(), 1);
    const QString pdf = dir.filePath(u("来宾列表.pdf"));
    w->PrintDialog1 = [&](QPrinter *printer, QWidget *) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        return true;
    };
    w->BitBtn3->click();
    // pdftotext with -layout to "-" gives the page text on stdout.
    const auto text = runTool(u("pdftotext"), {u("-layout"), pdf, u("-")});
    ASSERT_TRUE(text);
    const QString page = QString::fromUtf8(*text);
    // The first six and last four characters of the 18-character number stay; the eight birth-date
    // digits become asterisks.
    EXPECT_TRUE(page.contains(u("110101********0011"))) << page.toStdString();
    EXPECT_FALSE(page.contains(u("19900102"))) << page.toStdString();
}

TEST_F(ListBeyondTest, RollCallPrintsToAPdfWithNamesTimeAndCount)
{
    addVisit("张三", "2026-02-28 08:00:00");
    addVisit("李四", "2026-03-01 08:30:00");
    addVisit("赵六", "2026-03-01 08:40:00", "2026-03-01 08:50:00");
    auto w = open();
    w->clock = [] { return at("2026-03-01 09:00:00"); };
    // No date range is set; the roll call lists the open visits of any day.
    w->BitBtn2->click();
    ASSERT_EQ(w->model()->rowCount(), 2);
    const QString pdf = dir.filePath(u("在场人员.pdf"));
    // An existing file at the path: printing replaces it, and the cancelled print below must leave
    // it.
    ASSERT_TRUE(vq::writeFileAtomically(pdf, "earlier"));
    w->PrintDialog1 = [&](QPrinter *printer, QWidget *) {
        // The printer offered to the dialog is set to A4.
        EXPECT_EQ(printer->pageLayout().pageSize().id(), QPageSize::A4);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        return true;
    };
    w->BitBtn3->click();
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'\n').toStdString();
    const auto text = runTool(u("pdftotext"), {u("-layout"), pdf, u("-")});
    ASSERT_TRUE(text);
    const QString page = QString::fromUtf8(*text);
    // 张三 has been inside from 02-28 08:00 to 03-01 09:00, 25 hours: "1天01小时00分" and the only
    // overstay. The printed time is the window clock.
    for (const char *expected : {"在场人员", "张三", "李四", "2026-03-01 09:00:00", "在场 2 人", "其中超时 1 人",
                                 "来宾姓名", "停留时间", "1天01小时00分"})
        EXPECT_TRUE(page.contains(u(expected))) << expected << "\n" << page.toStdString();
    EXPECT_FALSE(page.contains(u("赵六"))) << "only the visitors inside";

    // A PDF into a folder that is not there: a message naming the file.
    const QString nowhere = dir.filePath(u("没有/在场人员.pdf"));
    w->PrintDialog1 = [&](QPrinter *printer, QWidget *) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(nowhere);
        return true;
    };
    w->BitBtn3->click();
    // Exactly one message, and it names the PDF path.
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].text.contains(nowhere)) << reporter.messages[0].text.toStdString();
    reporter.clear();

    // A cancelled dialog prints nothing.
    ASSERT_TRUE(vq::writeFileAtomically(pdf, "earlier"));
    // Returning false stands for the guard cancelling the print dialog.
    w->PrintDialog1 = [](QPrinter *, QWidget *) { return false; };
    w->BitBtn3->click();
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("earlier"));
}

TEST_F(ListBeyondTest, WorkbookExportAndTheRememberedType)
{
    // 08:07:09 to 10:12:09 is a stay of 2 h 05 min.
    addVisit("张三", "2026-03-01 08:07:09", "2026-03-01 10:12:09");
    auto w = open();
    setRange(*w, "2026-03-01", "2026-03-01");
    ASSERT_EQ(w->exportType, ExportFileType::Workbook) << "the first export offers the workbook";
    const QString base = dir.filePath(u("来宾"));
    QString opened;
    w->openWithDesktop = [&](const QString &path) { opened = path; };
    // A program is found, so the done text takes `true` and the file is opened.
    w->desktopProgramFor = [](const QString &) { return u("calc.desktop"); };
    w->SaveDialog1 = [&](QWidget *) {
        w->exportType = ExportFileType::Workbook;
        return base;
    };
    w->ActionExportExecute();
    EXPECT_EQ(reporter.texts(), QStringList({exportDoneText(base + u(".xlsx"), 1, true)}));
    EXPECT_EQ(opened, base + u(".xlsx"));
    const QJsonObject book = readWorkbook(base + u(".xlsx"));
    const QJsonArray row = book[u("rows")].toArray()[1].toArray();
    // 19 columns. Column 4 is the document number, column 8 the entry time stored as a datetime
    // cell, column 17 the stay.
    ASSERT_EQ(row.size(), 19);
    EXPECT_EQ(row[0].toArray()[1].toString(), u("张三"));
    EXPECT_EQ(row[4].toArray()[1].toString(), u("110101199001020011"));
    EXPECT_EQ(row[8].toArray()[0].toString(), u("datetime"));
    EXPECT_EQ(row[17].toArray()[1].toString(), u("02小时05分"));
    // The chosen type is written to the option as its extension, and a new window offers it first.
    EXPECT_EQ(option->exportFileType, u("xlsx"));
    EXPECT_EQ(open()->exportType, ExportFileType::Workbook) << "the next dialog offers the last type";
    EXPECT_EQ(exportFilters().split(u(";;")), QStringList({u("Excel 工作簿 (*.xlsx)"), u("制表符分隔文本 (*.xls)")}));

    // The tab-separated choice still writes the same bytes as before.
    reporter.clear();
    w->SaveDialog1 = [&](QWidget *) {
        w->exportType = ExportFileType::TabText;
        return base;
    };
    w->ActionExportExecute();
    QFile xls(base + u(".xls"));
    ASSERT_TRUE(xls.open(QIODevice::ReadOnly));
    const auto v = storedVisit(listVisits(QString()).front()->id);
    // The .xls file holds exactly what exportBytes makes from the 17 stored fields in this order,
    // with the companions count as a number.
    EXPECT_EQ(xls.readAll(), exportBytes({QStringList{v->name, v->sex, v->birthDate, v->docType, v->docNumber,
                                                      v->phone, v->workUnit, v->address, v->entryTime,
                                                      v->leaveTime, v->reason, QString::number(v->companions),
                                                      v->remark, v->visitee, v->guardOnDuty, v->entryGate, v->leaveGate}}));
    EXPECT_EQ(option->exportFileType, u("xls"));
    EXPECT_EQ(open()->exportType, ExportFileType::TabText) << "the next dialog offers the last type";

    // A folder that is not there: a message naming the path, nothing opened.
    reporter.clear();
    opened.clear();
    // The folder 没有 does not exist inside the temporary folder.
    const QString missing = dir.filePath(u("没有/来宾"));
    w->SaveDialog1 = [&](QWidget *) {
        w->exportType = ExportFileType::Workbook;
        return missing;
    };
    w->ActionExportExecute();
    ASSERT_EQ(reporter.messages.size(), 1);
    // The message names the full path with the added extension.
    EXPECT_TRUE(reporter.messages[0].text.contains(missing + u(".xlsx"))) << reporter.messages[0].text.toStdString();
    EXPECT_TRUE(opened.isEmpty());
}

// The export as a guard does it: the button, the real save dialog (the
// workbook offered first), a name typed without its extension. openpyxl and,
// where installed, LibreOffice read the ID number ending in X and the phone
// number with its leading 0 back exactly, with the companions' names.
TEST_F(ListBeyondTest, ExportThroughTheRealDialogKeepsNumbersExactly)
{
    // A number ending in X and a phone with a leading 0: values a spreadsheet could otherwise read
    // as numbers and change.
    const QString key = addVisitWith("张三", "2026-03-01 08:07:09", "", "11010519491231002X", "01062345678", "某公司");
    for (const char *name : {"小明", "小红"}) {
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::blue);
        const QString file = dir.filePath(u(name) + u(".png"));
        ASSERT_TRUE(img.save(file));
        // Each picture is saved for the visit under the key, labelled with a companion's name.
        // Column 18 of the export joins the names with "、".
        imgInfo photo{QString(), key, file, u(name)};
        ASSERT_FALSE(saveImage(photo).isEmpty());
    }
    auto w = open();
    w->resize(1200, 600);
    w->show();
    setRange(*w, "2026-03-01", "2026-03-01");
    QStringList opened;
    w->openWithDesktop = [&](const QString &path) { opened << path; };
    // An empty program means none is found: the done text takes `false` and nothing is opened.
    w->desktopProgramFor = [](const QString &) { return QString(); }; // no spreadsheet program here
    // The seventh action button is the export, checked by its text.
    QPushButton *exportButton = w->actionButtons.at(6);
    ASSERT_EQ(exportButton->text(), u("数据导出EXCEL"));

    // Types `name` into the real dialog and presses Enter.
    const auto exportAs = [&](const QString &name) {
        // The click blocks inside the modal dialog's own event loop. A zero timer queued before
        // the click runs inside that loop, when the dialog is the active modal widget.
        QTimer::singleShot(0, [&, name] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->nameFilters().value(0), u("Excel 工作簿 (*.xlsx)"));
            EXPECT_EQ(dialog->selectedNameFilter(), u("Excel 工作簿 (*.xlsx)"));
            // "fileNameEdit" is the object name of the file-name field in Qt's own file dialog.
            auto *edit = dialog->findChild<QLineEdit *>(u("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            edit->selectAll();
            QTest::keyClicks(edit, name);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        QTest::mouseClick(exportButton, Qt::LeftButton);
    };
    exportAs(u("visits"));
    // The name typed without an extension gets ".xlsx" and lands in the temporary folder.
    const QString path = QDir(dir.path()).absoluteFilePath(u("visits.xlsx"));
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(reporter.texts(), QStringList({exportDoneText(path, 1, false)}));
    EXPECT_TRUE(reporter.texts().value(0).contains(u("本机没有能打开此类文件的程序")));
    EXPECT_TRUE(opened.isEmpty()) << "no program: nothing is opened";

    const QJsonObject book = readWorkbook(path);
    EXPECT_EQ(book[u("sheets")].toArray(), QJsonArray({u("来访记录")}));
    const QJsonArray row = book[u("rows")].toArray()[1].toArray();
    ASSERT_EQ(row.size(), 19);
    // Stored as text cells, so the X and the leading 0 survive.
    EXPECT_EQ(row[4].toArray(), QJsonArray({u("text"), u("11010519491231002X")}));
    EXPECT_EQ(row[5].toArray(), QJsonArray({u("text"), u("01062345678")}));
    EXPECT_EQ(row[18].toArray(), QJsonArray({u("text"), u("小明、小红")}));

    // The same name typed again: the file with the extension exists, so the
    // guard is asked; "否" leaves it as it was.
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    before.close();
    reporter.clear();
    // The next question is answered "no".
    reporter.answers = {false};
    exportAs(u("visits"));
    ASSERT_EQ(reporter.questions.size(), 1);
    EXPECT_TRUE(reporter.questions[0].contains(QDir::toNativeSeparators(path)));
    EXPECT_TRUE(reporter.questions[0].contains(u("要替换它吗？")));
    EXPECT_TRUE(reporter.messages.isEmpty());
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bytes);
    reporter.clear();
    // This time "yes": the file is replaced and the done message follows the one question.
    reporter.answers = {true};
    exportAs(u("visits"));
    EXPECT_EQ(reporter.questions.size(), 1);
    EXPECT_EQ(reporter.texts(), QStringList({exportDoneText(path, 1, false)}));

    // LibreOffice, where installed, reads the same texts.
    const QString office = QStandardPaths::findExecutable(u("soffice"));
    // Without LibreOffice the test ends here and still passes.
    if (office.isEmpty()) {
        std::printf("LibreOffice (soffice) not installed: CSV check skipped\n");
        return;
    }
    // A profile inside the temporary folder, so the conversion uses neither the user's own
    // LibreOffice profile nor a running instance's.
    const QString profile = QUrl::fromLocalFile(dir.filePath(u("lo-profile"))).toString();
    const QString outDir = dir.filePath(u("csv"));
    ASSERT_TRUE(runTool(office, {u("-env:UserInstallation=") + profile, u("--headless"), u("--convert-to"),
                                 u("csv:Text - txt - csv (StarCalc):44,34,76,1"), u("--outdir"), outDir, path}));
    QFile csv(outDir + u("/visits.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    // Quoted: LibreOffice read both as text cells, digits and X kept.
    EXPECT_TRUE(text.contains(u("\"11010519491231002X\",\"01062345678\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(u("小明、小红"))) << text.toStdString();
}

} // namespace
