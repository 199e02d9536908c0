// Renders the desk windows to PNG files for review (offscreen):
//   deskwindows_screenshots <output folder>
// The windows run over a store in a temp folder holding a few sample visits.
#include "DataFolder.h"
#include "DeskOption.h"
#include "QtChineseTranslation.h"
#include "Reporter.h"
#include "Store.h"
#include "TFormAcccountManage.h"
#include "TFormAccountEdit.h"
#include "TFormSYS.h"
#include "TFormgate1.h"
#include "TFormvisitInfo.h"
#include "VisitListModel.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace vondrel;

namespace {

// Shows the widget and runs three rounds of event processing, so that layout and resize events
// posted by one round are handled before the grab. It then writes the picture to folder/name and
// prints "wrote" or "FAILED" with the path. main ANDs each result into its exit code.
bool save(QWidget *w, const QString &folder, const char *name)
{
    w->show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    // grab() paints the widget into a pixmap, and save() picks the file format from the name's
    // extension, here .png.
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// A stand-in portrait so the photo boxes show something.
QString samplePicture(const QString &folder, const char *name, QColor colour, QSize size)
{
    // The picture is a vertical gradient with a head-and-shoulders shape on it; RGB32 means it has
    // no alpha channel.
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, size.height());
    // The top colour is 50% lighter (150) and the bottom is darker (130), so the photo boxes show
    // a graded background rather than a flat one.
    g.setColorAt(0, colour.lighter(150));
    g.setColorAt(1, colour.darker(130));
    p.fillRect(img.rect(), g);
    p.setBrush(QColor(240, 220, 200));
    p.setPen(Qt::NoPen);
    // For 176x144, r = 35, so the head is an ellipse centred at (88, 57) with radii 35 and 43. The
    // body is a rounded rect from x = 18, 140 wide, starting at y = 96. It is as tall as the whole
    // image, so only its top corners fall inside the picture.
    const int r = size.width() / 5;
    p.drawEllipse(QPoint(size.width() / 2, size.height() * 2 / 5), r, r + r / 4);
    p.drawRoundedRect(QRect(size.width() / 2 - 2 * r, size.height() * 2 / 3, 4 * r, size.height()), r, r);
    // Painting is ended before the image is written to the file.
    p.end();
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    img.save(path);
    return path;
}

// Builds a visit with fixed identity, contact and remark fields plus the given name, sex, reason,
// times, visitee and companion count. It stores the visit and returns the key saveVisit gives,
// which the caller uses to attach pictures. An empty leave time stores a visit that is still on
// site.
QString addVisit(const char *name, const char *sex, const char *reason, const QString &entry, const QString &leave,
                 const char *visitee, int companions)
{
    visitInfo v;
    v.name = QString::fromUtf8(name);
    v.sex = QString::fromUtf8(sex);
    v.birthDate = QStringLiteral("1985-07-08");
    v.docType = QStringLiteral("身份证");
    v.docNumber = QStringLiteral("110108198507080018");
    v.phone = QStringLiteral("13901234567");
    v.workUnit = QStringLiteral("北京岚拓科技有限公司");
    v.address = QStringLiteral("北京市海淀区中关村南大街27号");
    v.reason = QString::fromUtf8(reason);
    v.remark = QStringLiteral("送来两箱资料");
    v.visitee = QString::fromUtf8(visitee);
    v.guardOnDuty = QStringLiteral("admin");
    v.entryTime = entry;
    v.leaveTime = leave;
    v.companions = companions;
    return saveVisit(v);
}

} // namespace

int main(int argc, char **argv)
{
    // This must be set before QApplication is constructed, because the platform plugin is chosen
    // at construction. With the offscreen platform the windows render without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The font is set application-wide before any window exists, so every grabbed window uses it.
    QApplication::setFont(QFont(QStringLiteral("WenQuanYi Zen Hei"), 9));
    // The file dialog with Qt's own texts in Chinese, as the desk shows it.
    vq::installQtChineseTranslation();
    // The default output folder is relative to the working directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(out);

    // The temporary folder holds the store and the sample pictures, and it is removed when dir
    // goes out of scope at the end of main.
    QTemporaryDir dir;
    // The export dialog starts in the documents folder: a sample one.
    qputenv("XDG_DOCUMENTS_DIR", dir.path().toUtf8());
    RecordingReporter reporter;
    // The reporter and the option below are installed as globals that point at locals. Both are
    // cleared again before main returns, so nothing keeps a pointer to them after they are
    // destroyed.
    setReporter(&reporter);
    // The trailing slash matters: later paths are formed by plain concatenation, such as
    // dataFolder + "Vondrel.ini".
    const QString dataFolder = dir.path() + QStringLiteral("/Vondrel Files/");
    makeWorkFolders(dataFolder);
    // The data module must outlive every window below, so it is declared before them in the same
    // scope.
    TDataModule1 data(dataFolder);
    Option option(dataFolder + QStringLiteral("Vondrel.ini"));
    option.guard = {QStringLiteral("admin"), QStringLiteral("582")};
    setCurrentOption(&option);

    // Visits of the last hours, so the stays read as real ones.
    const QDateTime now = QDateTime::currentDateTime();
    // first is 340 minutes (5 h 40 min) before now. The latest time used, at(335), is five minutes
    // before now, so every sample time lies in the past. Two of the visits get an empty leave time
    // and so count as still on site.
    const QDateTime first = now.addSecs(-(5 * 60 + 40) * 60);
    auto at = [&](int minutesAfterFirst) {
        return first.addSecs(minutesAfterFirst * 60).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    };
    addVisit("张伟", "男", "访友", at(0), at(67), "李明", 0);
    // The key of the visit with two companions and no leave time. Every sample picture below is
    // attached to it, and the form shots open it.
    const QString key = addVisit("王芳", "女", "探亲", at(85), QString(), "王建国", 2);
    addVisit("刘洋", "男", "送水、送气", at(117), at(135), "3号楼物业", 0);
    addVisit("陈静", "女", "其他家政服务", at(160), QString(), "赵丽", 1);
    addVisit("Smith John", "男", "访友", at(190), at(335), "周强", 0);
    // The titles "Main" and "sfz" are the ones the registration form uses for its main photo and
    // its card photo. The card picture gets a smaller portrait size.
    imgInfo main{QString(), key, samplePicture(dir.path(), "main.png", QColor(70, 110, 170), {176, 144}),
                 QStringLiteral("Main")};
    saveImage(main);
    imgInfo card{QString(), key, samplePicture(dir.path(), "card.png", QColor(150, 150, 150), {102, 126}),
                 QStringLiteral("sfz")};
    saveImage(card);
    // Each companion picture is stored under its own title.
    for (const char *title : {"王小明", "随行人员"}) {
        imgInfo c{QString(), key, samplePicture(dir.path(), "c.png", QColor(90, 150, 90), {176, 144}),
                  QString::fromUtf8(title)};
        saveImage(c);
    }
    // Two accounts are added so the account manager lists more than the guard.
    addAccount({QStringLiteral("张保安"), QStringLiteral("1234")});
    addAccount({QStringLiteral("李保安"), QStringLiteral("5678")});

    // Any failed screenshot leaves ok false, and the program then exits with 1.
    bool ok = true;
    {
        // Each window lives in its own block, so it is destroyed before the next one is built and
        // shown.
        TFormgate1 w;
        // The window lives on the stack, so it must not delete itself when closed.
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.resize(1180, 520);
        // The date is set to the day of the first sample visit, so the list covers the sample
        // visits.
        w.DateTimePicker1->setDate(first.date());
        w.ListView1->selectRow(1);
        // The click handler is called directly, as a user's click on the selected row would call
        // it, so the window's detail area follows the selection.
        w.ListView1Click();
        ok &= save(&w, out, "visit-list.png");
    }
    {
        // "数据导出EXCEL": the save dialog with the workbook offered first.
        QFile earlier(dir.path() + QStringLiteral("/来访记录-上月.xlsx"));
        // An empty workbook is created in the documents folder, so the dialog lists an existing
        // file next to the offered name.
        earlier.open(QIODevice::WriteOnly);
        earlier.close();
        TFormgate1 w;
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.resize(1180, 520);
        w.show();
        // ActionExportExecute blocks in the dialog's own event loop. The zero-time timer fires
        // inside that loop, grabs the dialog, and then rejects it so the call returns.
        QTimer::singleShot(0, [&] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                dialog->resize(760, 440);
                ok &= save(dialog, out, "export-dialog.png");
                // Rejecting cancels the dialog, so no export is written.
                dialog->reject();
            }
        });
        w.ActionExportExecute();
    }
    {
        // The form arguments are (parent, leave, editable, key). This one changes the stored visit
        // with the given key.
        auto *f = new TFormvisitInfo(nullptr, false, true, key);
        ok &= save(f, out, "registration-form.png");
        delete f;
    }
    {
        // An empty key opens the form for a new visit.
        auto *f = new TFormvisitInfo(nullptr, false, true, QString());
        ok &= save(f, out, "registration-form-new.png");
        delete f;
    }
    {
        // Leave mode, not editable, for the stored visit.
        auto *f = new TFormvisitInfo(nullptr, true, false, key);
        ok &= save(f, out, "leave-registration.png");
        delete f;
    }
    {
        // 王芳 leaves through the leave form ("离开"); the list shows her
        // leave time and the stay up to it.
        TFormgate1 w;
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.resize(1180, 520);
        w.DateTimePicker1->setDate(first.date());
        // The leave form is a child of the list window. Clicking BitBtn2 stores the leave time and
        // closes the form.
        auto *leave = new TFormvisitInfo(&w, true, false, key);
        leave->show();
        leave->BitBtn2->click();
        // This delivers the pending deferred deletion, so the closed leave form is destroyed
        // before the list is worked with.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // BitBtn1Click runs before the row search, so the rows searched are the ones the window
        // holds after it.
        w.BitBtn1Click();
        // The row is found by the visit's key rather than by position, and then that row is
        // selected.
        for (int r = 0; r < w.model()->rowCount(); ++r) {
            if (w.model()->visitAt(r)->id == key)
                w.ListView1->selectRow(r);
        }
        w.ListView1Click();
        ok &= save(&w, out, "visit-list-after-leave.png");
    }
    {
        auto *w = new TFormAcccountManage(nullptr);
        ok &= save(w, out, "account-manager.png");
        delete w;
    }
    {
        bool result = false;
        accountInfo a{QStringLiteral("张保安"), QStringLiteral("1234")};
        // result is a local passed to the account edit form along with the account to show.
        auto *e = new TFormAccountEdit(nullptr, result, 1, a);
        ok &= save(e, out, "account-edit.png");
        delete e;
    }
    {
        auto *w = new TFormSYS(nullptr);
        ok &= save(w, out, "settings.png");
        delete w;
    }
    // The globals are cleared while option and reporter are still alive.
    setCurrentOption(nullptr);
    setReporter(nullptr);
    // The exit code is 0 only if every screenshot was written.
    return ok ? 0 : 1;
}
