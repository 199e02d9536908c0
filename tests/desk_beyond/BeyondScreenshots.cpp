// Renders the visit list's search, roll call and printed page for review (offscreen):
//   desk_beyond_screenshots <output folder>
// Writes visit-list-search.png (a search), visit-list-rollcall.png (the roll call with
// an overstay), settings-overstay.png (the overstay hours in 系统设置) and
// rollcall-print.pdf (the printed page; pdftoppm turns it
// into rollcall-print.png).
#include "QtChineseTranslation.h"
#include "DataFolder.h"
#include "DeskDateTime.h"
#include "DeskOption.h"
#include "Reporter.h"
#include "Store.h"
#include "TFormSYS.h"
#include "TFormgate1.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>

using namespace vondrel;

namespace {

// Fills only the name, document number, phone, work unit, visitee and the two times from the
// arguments. Every other field is the same for each visitor, with the guard always "admin". An
// empty leave string keeps the visit open, so the roll call lists it as still inside.
void addVisit(const char *name, const char *doc, const char *phone, const char *unit, const QString &entry,
              const QString &leave, const char *visitee)
{
    visitInfo v;
    v.name = QString::fromUtf8(name);
    v.sex = QStringLiteral("男");
    v.birthDate = QStringLiteral("1985-07-08");
    v.docType = QStringLiteral("身份证");
    v.docNumber = QString::fromUtf8(doc);
    v.phone = QString::fromUtf8(phone);
    v.workUnit = QString::fromUtf8(unit);
    v.address = QStringLiteral("北京市海淀区中关村南大街27号");
    v.reason = QStringLiteral("访友");
    v.visitee = QString::fromUtf8(visitee);
    v.guardOnDuty = QStringLiteral("admin");
    v.entryTime = entry;
    v.leaveTime = leave;
    saveVisit(v);
}

// Used for each screenshot; the printed page instead goes through the PDF and pdftoppm. Prints
// "wrote" or "FAILED" with the path and returns whether QWidget::grab's picture could be saved
// there.
bool save(QWidget *w, const QString &folder, const char *name)
{
    w->show();
    // A few passes of the event loop let the newly shown window lay out and paint before it is
    // grabbed; grabbing right after show() can catch it unfinished.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is built, because the platform plugin is chosen in its
    // constructor.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Boxes and dialogs as the desk shows them: with Qt\'s Chinese texts.
    vq::installQtChineseTranslation();
    QApplication::setFont(QFont(QStringLiteral("WenQuanYi Zen Hei"), 9));
    // With no argument the pictures go to docs/screenshots, relative to the working folder.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(out);

    // The store lives in a temporary folder, removed when `dir` is destroyed at the end of main,
    // so each run starts from the six visits below.
    QTemporaryDir dir;
    RecordingReporter reporter;
    // Messages go to the recording reporter instead of boxes, so nothing waits for a click; they
    // are printed to stderr at the end.
    setReporter(&reporter);
    const QString dataFolder = dir.path() + QStringLiteral("/Vondrel Files/");
    makeWorkFolders(dataFolder);
    TDataModule1 data(dataFolder);
    Option option(dataFolder + QStringLiteral("Vondrel.ini"));
    option.guard = {QStringLiteral("admin"), QStringLiteral("582")};
    setCurrentOption(&option);

    // Times are relative to the real clock, so stays and overstays come out the same on every run.
    // For example, ago(26 * 60 + 15) is 26 h 15 min before now, past the default 8 hours, while
    // ago(215) is only 3 h 35 min.
    const QDateTime now = QDateTime::currentDateTime();
    auto ago = [&](int minutes) { return now.addSecs(-minutes * 60).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); };
    addVisit("周建国", "11010819800502001X", "01062345678", "北京岚拓科技有限公司", ago(26 * 60 + 15), QString(), "李明");
    addVisit("张伟", "110108198507080018", "13901234567", "北京岚拓科技有限公司", ago(300), ago(233), "李明");
    addVisit("王芳", "110105199003150027", "13812345678", "市第一人民医院", ago(215), QString(), "王建国");
    addVisit("刘洋", "110102198811110035", "13698765432", "岚拓物业", ago(183), ago(165), "3号楼物业");
    addVisit("陈静", "110106199212120046", "13512349876", "北京岚拓科技有限公司", ago(140), QString(), "赵丽");
    addVisit("Smith John", "E12345678", "+86 138 0000 1111", "Acme Ltd.", ago(110), ago(20), "周强");

    // Each step is written `step && ok`, so a failed picture does not skip the ones after it.
    bool ok = true;
    {
        TFormgate1 w;
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.resize(1180, 520); // the window's own size before it is maximized
        w.Edit1->setText(QStringLiteral("岚拓"));
        // CheckBox1 widens the search to all dates.
        w.CheckBox1->setChecked(true);
        Q_EMIT w.Edit1->returnPressed();
        // A two-character search scans: its rows come from the worker.
        QElapsedTimer waited;
        waited.start();
        while (w.isListBusy() && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ok = save(&w, out, "visit-list-search.png") && ok;

        // Clearing the field and the box returns to the dated list before BitBtn2 switches to the
        // roll call.
        w.Edit1->clear();
        w.CheckBox1->setChecked(false);
        w.BitBtn2->click();
        ok = save(&w, out, "visit-list-rollcall.png") && ok;

        const QString pdf = out + QStringLiteral("/rollcall-print.pdf");
        // Replaces the print dialog. Returning true means "print" without asking anyone, and the
        // printer is pointed at a PDF file.
        w.PrintDialog1 = [&](QPrinter *printer, QWidget *) {
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(pdf);
            return true;
        };
        w.BitBtn3->click();
        ok = QFile::exists(pdf) && ok;
        // The page as a picture, drawn by a real PDF reader.
        const int rc = QProcess::execute(QStringLiteral("pdftoppm"),
                                         {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"),
                                          QStringLiteral("-singlefile"), pdf, out + QStringLiteral("/rollcall-print")});
        std::printf("%s %s/rollcall-print.png\n", rc == 0 ? "wrote" : "FAILED", qPrintable(out));
        ok = rc == 0 && ok;
        // Only rollcall-print.png is kept in the output folder.
        QFile::remove(pdf);
    }
    {
        TFormSYS sys;
        sys.setAttribute(Qt::WA_DeleteOnClose, false);
        ok = save(&sys, out, "settings-overstay.png") && ok;
    }
    for (const QString &m : reporter.texts())
        std::fprintf(stderr, "message: %s\n", qPrintable(m));
    // Clears the global pointers before `option` and `reporter`, locals of main, are destroyed on
    // return.
    setCurrentOption(nullptr);
    setReporter(nullptr);
    return ok ? 0 : 1;
}
