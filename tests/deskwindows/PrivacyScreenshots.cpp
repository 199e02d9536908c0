// Renders the operation log, the watchlist, the watchlist warning, the
// settings with the privacy switches and the visit list as a guard other
// than admin sees it, and the modify form of that guard (offscreen):
//   desk_privacy_screenshots <output folder>
#include "AppTitle.h"
#include "QtChineseTranslation.h"
#include "DataFolder.h"
#include "DeskOption.h"
#include "PrivacyText.h"
#include "Reporter.h"
#include "Store.h"
#include "TFormAudit.h"
#include "TFormSYS.h"
#include "TFormWatchlist.h"
#include "TFormgate1.h"
#include "TFormvisitInfo.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QTemporaryDir>

#include <cstdio>

using namespace vondrel;

namespace {

// Shows the widget, runs the event loop three times so queued show, layout and paint events are
// handled, then grabs it and saves it as folder/name. The image format follows the file extension.
// It prints "wrote" or "FAILED" with the path and returns whether the save worked.
bool save(QWidget *w, const QString &folder, const char *name)
{
    w->show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Builds a full visit record and stores it with saveVisit, returning that function's result, which
// main keeps as the key for the modify form. The birth date is cut from the number at offsets 6,
// 10 and 12; for example "11010519491231002X" gives "1949-12-31".
QString visit(const char *name, const char *number, const QString &entry, const QString &leave)
{
    visitInfo v;
    v.name = QString::fromUtf8(name);
    v.sex = QStringLiteral("男");
    v.docType = QStringLiteral("身份证");
    v.docNumber = QString::fromUtf8(number);
    v.phone = QStringLiteral("13900000000");
    v.visitee = QStringLiteral("王经理");
    v.reason = QStringLiteral("访友");
    v.entryTime = entry;
    v.leaveTime = leave;
    v.guardOnDuty = QStringLiteral("张三");
    v.birthDate = QString::fromUtf8(number).mid(6, 4) + u'-' + QString::fromUtf8(number).mid(10, 2) + u'-'
                  + QString::fromUtf8(number).mid(12, 2);
    v.workUnit = QStringLiteral("东方贸易公司");
    v.address = QStringLiteral("江苏省南京市玄武区中山路 18 号");
    return saveVisit(v);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Boxes and dialogs as the desk shows them: with Qt\'s Chinese texts.
    vq::installQtChineseTranslation();
    // With no argument the images go to the current folder.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // The data folder lives inside this temporary directory, which is deleted together with
    // everything the run wrote when main returns.
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/Vondrel Files/");
    makeWorkFolders(data);
    RecordingReporter reporter;
    // Messages and questions from the windows go to this recorder, so the offscreen run never
    // waits on a real dialog.
    setReporter(&reporter);
    TDataModule1 dm(data);
    Option option(data + QStringLiteral("Vondrel.ini"));
    // The log, watchlist and settings windows are rendered with the admin signed in; the guard
    // changes only before the visit list.
    option.guard = {QStringLiteral("admin"), QStringLiteral("582")};
    setCurrentOption(&option);

    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    visit("李四", "11010519491231002X", today + QStringLiteral(" 08:12:00"), today + QStringLiteral(" 09:40:00"));
    // Only this visit's key is kept, because the modify form is opened on it at the end.
    const QString zhao = visit("赵六", "320102198001010011", today + QStringLiteral(" 10:05:00"), QString());
    // Came yesterday and is still inside: listed (bold) with today's visits.
    visit("周七", "110108198506070035", QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd"))
                                          + QStringLiteral(" 16:20:00"), QString());
    // Operation-log rows added directly, so the log window has varied content: logins, visits, a
    // watchlist hit, an export and a deletion.
    const struct {
        const char *guard, *action, *detail;
    } rows[] = {
        {"admin", "登录成功", "输入的登录名：admin"},
        {"张三", "登录失败", "输入的登录名：张 三"},
        {"张三", "来访登记", "李四，被访人 王经理，事由 访友"},
        {"张三", "关注名单命中", "读卡：320102198001010011 赵六，需陪同，须保卫科陪同"},
        {"李班长", "离开登记", "李四 离开 09:40:00"},
        {"admin", "数据导出", "来访记录.xlsx，2 行"},
        {"系统", "到期删除", "删除 37 条离开时间早于 2026-06-12 00:00:00 的来访记录及其照片（保存 180 天）"},
    };
    for (const auto &r : rows)
        appendAudit(QString::fromUtf8(r.guard), QString::fromUtf8(r.action), QString(), QString::fromUtf8(r.detail));
    watchInfo w1{QString(), QStringLiteral("110105197001010033"), QStringLiteral("孙某"), kWatchForbidden,
                 QStringLiteral("2026-03 在大厅闹事，保卫科通知禁止入内")};
    watchInfo w2{QString(), QStringLiteral("320102198001010011"), QStringLiteral("赵六"), kWatchEscort,
                 QStringLiteral("须保卫科陪同")};
    watchInfo w3{QString(), QString(), QStringLiteral("周某某"), kWatchEscort, QStringLiteral("无证件号码，按姓名核对")};
    saveWatch(w1);
    saveWatch(w2);
    saveWatch(w3);

    bool ok = true;
    {
        auto *a = new TFormAudit(nullptr);
        // Calling save before the && means every image is still attempted after an earlier
        // failure, while ok remembers any failure.
        ok = save(a, out, "audit-log.png") && ok;
        a->close();
    }
    {
        auto *w = new TFormWatchlist(nullptr);
        ok = save(w, out, "watchlist.png") && ok;
        w->close();
    }
    {
        const ArrayOfwatchInfo hits = matchWatchlist(QStringLiteral("110105197001010033"), QStringLiteral("孙某"));
        QMessageBox box(QMessageBox::Question, applicationTitle(), watchWarningText(hits, true),
                        QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No); // as the desk asks: "否" is the default
        ok = save(&box, out, "watchlist-warning.png") && ok;
    }
    {
        auto *s = new TFormSYS(nullptr);
        ok = save(s, out, "settings-privacy.png") && ok;
        s->close();
    }
    {
        // A guard other than admin is set before the list window is built, so its document numbers
        // come out masked.
        option.guard = {QStringLiteral("张三"), QStringLiteral("1")};
        TFormgate1 gate;
        // The window is a stack object, so it must not delete itself when it closes.
        gate.setAttribute(Qt::WA_DeleteOnClose, false);
        ok = save(&gate, out, "visit-list-masked.png") && ok;
    }
    {
        // "修改登记信息" as the guard sees it: masked number, no birth date.
        auto *f = new TFormvisitInfo(nullptr, false, true, zhao);
        ok = save(f, out, "modify-form-masked.png") && ok;
        f->close();
    }
    // The globals are cleared while option and reporter are still alive, because both are locals
    // destroyed after return.
    setCurrentOption(nullptr);
    setReporter(nullptr);
    return ok ? 0 : 1;
}
