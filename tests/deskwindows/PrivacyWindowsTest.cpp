// Identity data in the windows: masked numbers, the operation log written by
// the windows, the watchlist warning and the files removed after a visit.
#include "DeskFixture.h"

#include "DocNumberMask.h"
#include "PrivacyText.h"
#include "TFormAccountEdit.h"
#include "TFormAudit.h"
#include "TFormLogin.h"
#include "TFormSYS.h"
#include "TFormWatchlist.h"
#include "TFormgate1.h"
#include "TFormvisitInfo.h"
#include "VisitListModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

using namespace vondrel;
using namespace vondrel::test;

namespace {

// Helpers shared by the tests: forms that can delete themselves, small test pictures and reads of
// today's operation log.
class PrivacyWindowsTest : public DeskFixture {
protected:
    // A QPointer is returned because a form deletes itself once it is saved or closed. The pointer
    // then turns null, which the tests check with EXPECT_FALSE(f).
    QPointer<TFormvisitInfo> openForm(bool leave, bool editable, const QString &key)
    {
        auto *f = new TFormvisitInfo(nullptr, leave, editable, key);
        f->show();
        return f;
    }
    // Creates the parent folders and writes a 16×12 red BMP at the path, then returns the path
    // unchanged.
    QString picture(const QString &path)
    {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QImage img(16, 12, QImage::Format_RGB32);
        img.fill(Qt::red);
        EXPECT_TRUE(img.save(path, "BMP"));
        return path;
    }
    QStringList actionsLogged()
    {
        QStringList out;
        for (const auto &a : listAudit(QDate::currentDate(), QDate::currentDate()))
            out << a->action;
        return out;
    }
    // The list is kept in m_log, so the returned raw pointer stays valid until the next call. The
    // search runs from the end, so the latest entry for that action is found first.
    const auditInfo *lastLogged(const QString &action)
    {
        m_log = listAudit(QDate::currentDate(), QDate::currentDate());
        for (auto it = m_log.rbegin(); it != m_log.rend(); ++it)
            if ((*it)->action == action)
                return it->get();
        return nullptr;
    }
    void addWatch(const char *number, const char *name, const QString &level, const char *note)
    {
        watchInfo w{QString(), u(number), u(name), level, u(note)};
        // ASSERT only leaves this helper; the calling test goes on after a failed save.
        ASSERT_FALSE(saveWatch(w).isEmpty());
    }
    ArrayOfauditInfo m_log;
};

// One row of the masking table: the guard's name, the state of the mask switch, and whether the
// number should appear masked.
struct MaskCase {
    const char *label;
    const char *guard;
    bool switchOn;
    bool masked;
};

class ListMasking : public PrivacyWindowsTest, public ::testing::WithParamInterface<MaskCase> {};

// Masking needs both a guard other than admin and the switch on; each case clears one of the two
// conditions.
TEST_P(ListMasking, NumbersInTheListAreMaskedForGuardsOtherThanAdmin)
{
    const QString today = QDate::currentDate().toString(u("yyyy-MM-dd"));
    addVisit("甲", (today + u(" 08:00:00")).toUtf8().constData());
    // The guard and the switch are set before the window is built, because the list is already
    // filled when the constructor returns.
    option->guard.name = u(GetParam().guard);
    option->maskIdNumbers = GetParam().switchOn ? u("1") : u("0");
    auto w = std::make_unique<TFormgate1>();
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_EQ(w->model()->rowCount(), 1);
    // Column 3 shows the document number.
    EXPECT_EQ(w->model()->cellText(0, 3), u(GetParam().masked ? kMasked : kNumber));
    // The record keeps the whole number (searches and the admin's export use it).
    EXPECT_EQ(w->model()->visitAt(0)->docNumber, u(kNumber));
}

// Each case is named after its label, so the test names read GuardSwitchOn and so on.
INSTANTIATE_TEST_SUITE_P(Privacy, ListMasking,
                         ::testing::Values(MaskCase{"GuardSwitchOn", "张三", true, true},
                                           MaskCase{"AdminSwitchOn", "admin", true, false},
                                           MaskCase{"GuardSwitchOff", "张三", false, false}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(PrivacyWindowsTest, ViewAndLeaveFormsMaskForGuardsAndLeavingKeepsTheStoredNumber)
{
    const QString key = addVisit("乙", "2026-01-01 08:00:00");
    option->guard.name = u("张三");
    {
        auto view = openForm(false, false, key);
        EXPECT_EQ(view->Edit3->text(), u(kMasked));
        view->close();
        settle();
    }
    auto editing = openForm(false, true, key);
    EXPECT_EQ(editing->Edit3->text(), u(kMasked)) << "the modify form masks too";
    editing->close();
    settle();

    // The leave form is also masked, yet confirming the leave must not write the masked text back
    // into the record.
    auto leave = openForm(true, false, key);
    EXPECT_TRUE(leave->docNumberMasked());
    leave->BitBtn2->click();
    settle();
    auto stored = storedVisit(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->docNumber, u(kNumber));
    EXPECT_FALSE(stored->leaveTime.isEmpty());
    // Who let the visitor out.
    const auditInfo *left = lastLogged(audit::VisitLeft);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->guard, u("张三"));
    EXPECT_EQ(left->visitId, key);
}

TEST_F(PrivacyWindowsTest, CardReadOfAListedNumberWarnsAndForbiddenBlocksTheSaveUntilConfirmed)
{
    // The entry is typed with a lowercase x while the card reports an uppercase X; the warning is
    // still expected.
    addWatch("11010119900102001x", "", kWatchForbidden, "曾闹事");
    auto f = openForm(false, true, QString());
    f->cardReader = [&](QWidget *) {
        return std::optional<CardReading>(
            CardReading{u("丙"), u("男"), u("1990-01-02"), u("11010119900102001X"), u("址"), QString()});
    };
    // This button reads the card through the replaced cardReader, and reading a listed number
    // raises one warning at once.
    f->BitBtn5->click();
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_EQ(reporter.messages[0].kind, Reporter::Kind::Warning);
    EXPECT_TRUE(reporter.messages[0].text.contains(kWatchForbidden));
    EXPECT_TRUE(reporter.messages[0].text.contains(u("曾闹事")));

    // Refusing the question for a forbidden visitor leaves the form open and stores nothing.
    reporter.answers = {false};
    f->BitBtn2->click();
    settle();
    ASSERT_TRUE(f) << "a refused save keeps the form open";
    ASSERT_EQ(reporter.questions.size(), 1);
    EXPECT_TRUE(reporter.questions[0].contains(u("禁止进入")));
    EXPECT_TRUE(listVisits(QString()).empty());

    reporter.answers = {true};
    f->BitBtn2->click();
    settle();
    EXPECT_FALSE(f);
    EXPECT_EQ(listVisits(QString()).size(), 1u);
    // Each hit is logged: the card read and both saves.
    EXPECT_EQ(actionsLogged().count(audit::WatchHit), 3);
    EXPECT_EQ(actionsLogged().count(audit::VisitSaved), 1);
}

// An escort entry matched by name alone only shows a message; no question is asked and the visit
// is saved.
TEST_F(PrivacyWindowsTest, EscortEntryWarnsAndSavesWithoutAsking)
{
    addWatch("", "丁", kWatchEscort, "须保卫陪同");
    auto f = openForm(false, true, QString());
    f->Edit1->setText(u("丁"));
    f->BitBtn2->click();
    settle();
    EXPECT_FALSE(f);
    EXPECT_TRUE(reporter.questions.isEmpty());
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].text.contains(u("需陪同")));
    EXPECT_EQ(listVisits(QString()).size(), 1u);
}

// The closing of the form (saved or not) removes the card files and the
// snapshots of its camera calls; other files stay.
class StrayCopies : public PrivacyWindowsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StrayCopies, CardAndSnapshotFilesAreGoneAfterTheFormCloses)
{
    const bool save = GetParam();
    // The card folder holds the photo and two other card files; all three must be removed. The
    // snapshot below the TimingCapture folder must go too, while the picture outside it must stay.
    const QString card = dir.filePath(u("card/"));
    const QString zp = picture(card + u("zp.bmp"));
    for (const char *name : {"wz.txt", "xp.wlt"}) {
        QFile f(card + u(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QString snaps = dir.filePath(u("00/20261210TimingCapture/"));
    const QString accepted = picture(snaps + u("a.bmp"));
    const QString other = picture(dir.filePath(u("elsewhere/b.bmp")));

    auto f = openForm(false, true, QString());
    f->cardReader = [&](QWidget *) {
        return std::optional<CardReading>(CardReading{u("戊"), u("女"), u("1990-01-02"), u("1"), u("址"), zp});
    };
    f->BitBtn5->click();
    // Each camera button asks a replaced cameraWindow for its picture: the first gets the
    // snapshot, the second the outside file.
    f->cameraWindow = [&](QWidget *, int) { return std::optional<QString>(accepted); };
    f->SpeedButton1->click();
    f->cameraWindow = [&](QWidget *, int) { return std::optional<QString>(other); };
    f->SpeedButton2->click();
    if (save) {
        f->BitBtn2->click();
    } else {
        reporter.answers = {true}; // drop what was read and taken
        f->BitBtn3->click();
    }
    settle();
    EXPECT_FALSE(f);
    for (const char *name : {"wz.txt", "zp.bmp", "xp.wlt"})
        EXPECT_FALSE(QFileInfo::exists(card + u(name))) << name;
    EXPECT_FALSE(QFileInfo::exists(accepted));
    EXPECT_TRUE(QFileInfo::exists(other)) << "only the camera library's snapshot folders are cleaned";
    if (save) {
        // The pictures were stored before the files went.
        auto visits = listVisits(QString());
        ASSERT_EQ(visits.size(), 1u);
        // Three images are stored for the visit, as many as the card photo plus the two camera
        // pictures.
        EXPECT_EQ(listImages(u(" where USERID=?"), {visits[0]->id}).size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Privacy, StrayCopies, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Saved" : "ClosedWithoutSaving"; });

TEST_F(PrivacyWindowsTest, WindowsWriteTheOperationLog)
{
    // A visit saved, changed, a stored companion photo deleted.
    const QString comp = picture(dir.filePath(u("comp.bmp")));
    auto f = openForm(false, true, QString());
    f->Edit1->setText(u("己"));
    f->cameraWindow = [&](QWidget *, int) { return std::optional<QString>(comp); };
    f->SpeedButton2->click();
    f->BitBtn2->click();
    settle();
    const QString key = listVisits(QString()).at(0)->id;
    auto g = openForm(false, true, key);
    // The first stored photo is selected and deleted, and then the form is saved, so all three
    // actions refer to the same key.
    g->ListView_photo->setCurrentRow(0);
    g->N4Click();
    g->BitBtn2->click();
    settle();
    for (const QString &action : {audit::VisitSaved, audit::VisitChanged, audit::PhotoDeleted}) {
        const auditInfo *a = lastLogged(action);
        ASSERT_TRUE(a) << action.toStdString();
        EXPECT_EQ(a->visitId, key);
        EXPECT_EQ(a->guard, u("admin"));
    }

    // Accounts: the name, never the password.
    accountInfo account;
    bool result = false;
    auto *edit = new TFormAccountEdit(nullptr, result, 0, account);
    edit->Edit1->setText(u("新门卫"));
    edit->Edit2->setText(u("秘密口令"));
    edit->Edit3->setText(u("秘密口令"));
    edit->BitBtn1->click();
    settle();
    ASSERT_TRUE(result);
    const auditInfo *added = lastLogged(audit::AccountAdded);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->detail, u("新门卫"));
    // No log entry may contain the password anywhere in its detail.
    for (const auto &a : listAudit(QDate::currentDate(), QDate::currentDate()))
        EXPECT_FALSE(a->detail.contains(u("秘密口令")));

    // Settings and reasons.
    auto *sys = new TFormSYS(nullptr);
    // Unchecking CheckBox1 turns masking off, and the value 90 becomes the retention period, as
    // the checks on option show.
    sys->CheckBox1->setChecked(false);
    sys->SpinEdit2->setValue(90);
    sys->BitBtn13->click();
    sys->BitBtn2->click();
    sys->close();
    settle();
    EXPECT_EQ(option->maskIdNumbers, u("0"));
    EXPECT_EQ(option->retentionDayCount(), 90);
    ASSERT_TRUE(lastLogged(audit::TitleSaved));
    EXPECT_TRUE(lastLogged(audit::TitleSaved)->detail.contains(u("保存期限 90 天")));
    EXPECT_TRUE(lastLogged(audit::ReasonsSaved));

    // An export: file name and row count.
    auto w = std::make_unique<TFormgate1>();
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->CheckBox1->setChecked(true);
    w->refreshList();
    // A no-op replaces opening the exported file, so the test never starts a desktop program.
    w->openWithDesktop = [](const QString &) {};
    w->exportType = ExportFileType::TabText;
    // The dialog returns a name without an extension; the tab-text export adds ".xls", as the
    // logged detail shows.
    w->SaveDialog1 = [&](QWidget *) { return dir.filePath(u("列表")); };
    w->ActionExportExecute();
    const auditInfo *exported = lastLogged(audit::Export);
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->detail, u("列表.xls，1 行"));
}

TEST_F(PrivacyWindowsTest, LoginsAreLoggedWithTheNameTyped)
{
    bool loggedIn = false;
    QPointer<TFormLogin> form = new TFormLogin(nullptr, loggedIn);
    form->show();
    // The apostrophe checks that the typed name is logged exactly as entered, while the wrong
    // password never appears.
    form->Edit1->setText(u("某'人"));
    form->Edit2->setText(u("wrong"));
    form->BitBtn2->click();
    const auditInfo *failed = lastLogged(audit::LoginFailed);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->guard, u("某'人"));
    EXPECT_FALSE(failed->detail.contains(u("wrong")));
    form->Edit1->setText(u("admin"));
    form->Edit2->setText(u("582"));
    form->BitBtn2->click();
    settle();
    EXPECT_TRUE(loggedIn);
    ASSERT_TRUE(lastLogged(audit::LoginOk));
    EXPECT_EQ(lastLogged(audit::LoginOk)->guard, u("admin"));
    // A successful login can close and delete the form, so the QPointer is checked before closing
    // it.
    if (form)
        form->close();
    settle();
}

TEST_F(PrivacyWindowsTest, VisitListRemovesExpiredVisitsAtStartUpOnlyWhenTheAdminChoseADuration)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray oldEntry = now.addDays(-50).toString(u("yyyy-MM-dd hh:mm:ss")).toUtf8();
    const QByteArray oldLeave = now.addDays(-49).toString(u("yyyy-MM-dd hh:mm:ss")).toUtf8();
    // Both visits came in 50 days ago; only the first has a leave time, 49 days ago.
    const QString gone = addVisit("旧", oldEntry.constData(), oldLeave.constData());
    const QString inside = addVisit("仍在", oldEntry.constData());
    {
        // The default keeps everything.
        TFormgate1 w;
        w.setAttribute(Qt::WA_DeleteOnClose, false);
    }
    EXPECT_TRUE(storedVisit(gone));
    // After a 30-day period is chosen, building the window again removes the visit that has left.
    // The visit still inside stays, and the removal is logged with its count.
    option->retentionDays = u("30");
    {
        TFormgate1 w;
        w.setAttribute(Qt::WA_DeleteOnClose, false);
    }
    EXPECT_FALSE(storedVisit(gone));
    EXPECT_TRUE(storedVisit(inside));
    const auditInfo *removal = lastLogged(audit::Retention);
    ASSERT_TRUE(removal);
    EXPECT_TRUE(removal->detail.startsWith(u("删除 1 条")));
}

TEST_F(PrivacyWindowsTest, WatchlistWindowAddsChangesAndDeletes)
{
    auto *w = new TFormWatchlist(nullptr);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->Edit1->setText(u("11010119900102001x"));
    // The note has quotes and an apostrophe, and the lowercase x is expected back in uppercase.
    w->Edit3->setText(u("备注 \"引号\" 's"));
    w->BitBtn1->click();
    ASSERT_EQ(w->ListView1->rowCount(), 1);
    EXPECT_EQ(w->ListView1->item(0, 0)->text(), u("11010119900102001X"));
    w->ListView1->selectRow(0);
    w->ComboBox1->setCurrentText(kWatchEscort);
    w->BitBtn2->click();
    EXPECT_EQ(listWatch().at(0)->level, kWatchEscort);
    // Deleting asks first, and true confirms it.
    reporter.answers = {true};
    w->ListView1->selectRow(0);
    w->BitBtn3->click();
    EXPECT_TRUE(listWatch().empty());
    // Add, change and delete each write one entry of this one action.
    EXPECT_EQ(actionsLogged().count(audit::WatchChanged), 3);
    delete w;
}

TEST_F(PrivacyWindowsTest, AuditWindowListsTheRangeAndExportsIt)
{
    appendAudit(u("admin"), audit::LoginOk, QString(), u("输入的登录名：admin"));
    // The tab inside this detail must not split the row when it is exported.
    appendAudit(u("张三"), audit::VisitLeft, u("{K}"), u("带\t制表符"));
    auto *w = new TFormAudit(nullptr);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(w->ListView1->rowCount(), 2);
    // A range that starts tomorrow matches no entry.
    w->DateTimePicker1->setDate(QDate::currentDate().addDays(1));
    w->DateTimePicker2->setDate(QDate::currentDate().addDays(2));
    w->BitBtn1->click();
    EXPECT_EQ(w->ListView1->rowCount(), 0);
    w->DateTimePicker1->setDate(QDate::currentDate());
    w->DateTimePicker2->setDate(QDate::currentDate());
    w->SaveDialog1 = [&](QWidget *) { return dir.filePath(u("log")); };
    w->BitBtn2->click();
    QFile f(dir.filePath(u("log.xls")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_GE(lines.size(), 3);
    // The third line of the file must keep five tab-separated fields even though one detail
    // contains a tab.
    EXPECT_EQ(lines[2].split('\t').size(), 5) << "a tab inside a detail is not a new column";
    // The export of the log is itself logged once.
    EXPECT_EQ(actionsLogged().count(audit::Export), 1);
    delete w;
}

} // namespace
