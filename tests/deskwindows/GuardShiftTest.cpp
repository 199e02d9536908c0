// The desk as a guard works a shift: identity data hidden from guards other
// than admin, the change of shift, questions before entered data is dropped,
// and the list of who is inside. Real mouse and keyboard events where the
// guard uses them.
#include "DeskFixture.h"

#include "MessageBoxReporter.h"
#include "LimitedTextEdit.h"
#include "Storemanage_audit.h"
#include "Storemanage_img.h"
#include "Storemanage_settings.h"
#include "Storemanage_watch.h"
#include "TFormCamera.h"
#include "TFormLogin.h"
#include "TFormSYS.h"
#include "TFormgate1.h"
#include "TFormvisitInfo.h"
#include "VisitListModel.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPrinter>
#include <QFile>
#include <QImage>
#include <QDateEdit>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolTip>

using namespace vondrel;
using namespace vondrel::test;

namespace {

class GuardShiftTest : public DeskFixture {
protected:
    // The form is created without a parent and shown. Once it deletes itself the QPointer goes
    // null, which is how the tests tell whether a close or a save went through.
    QPointer<TFormvisitInfo> openForm(bool leave, bool editable, const QString &key)
    {
        auto *f = new TFormvisitInfo(nullptr, leave, editable, key);
        f->show();
        return f;
    }
    // A time on today's date keeps the visit inside the list's default range.
    static QString today(const char *time)
    {
        return QDate::currentDate().toString(u("yyyy-MM-dd ")) + u(time);
    }
    // Collects today's audit entries for one action as "guard|detail" strings.
    QStringList logged(const QString &action)
    {
        QStringList out;
        for (const auto &a : listAudit(QDate::currentDate(), QDate::currentDate()))
            if (a->action == action)
                out << a->guard + u("|") + a->detail;
        return out;
    }
    // Every text a visible widget of `w` shows.
    static QStringList visibleTexts(QWidget *w)
    {
        QStringList out;
        // isVisibleTo checks visibility relative to w itself, so fields the form hides, such as
        // the birth-date picker when masked, are left out.
        for (QLineEdit *e : w->findChildren<QLineEdit *>())
            if (e->isVisibleTo(w))
                out << e->text();
        for (QDateEdit *d : w->findChildren<QDateEdit *>())
            if (d->isVisibleTo(w))
                out << d->text();
        for (QPlainTextEdit *m : w->findChildren<QPlainTextEdit *>())
            if (m->isVisibleTo(w))
                out << m->toPlainText();
        return out;
    }
    // Types as a guard does: Latin characters as key presses, Chinese as the
    // input method's commits.
    static void type(QWidget *w, const QString &text)
    {
        // Only characters below 0x80 can go through QTest::keyClick as a char; every other
        // character arrives as an input-method commit.
        for (QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClick(w, char(c.unicode()));
            } else {
                QInputMethodEvent commit;
                commit.setCommitString(QString(c));
                QApplication::sendEvent(w, &commit);
            }
        }
    }
    // Answers the next message box with a real key press.
    static void pressOnNextBox(Qt::Key key, QString *seen)
    {
        // The zero timer runs inside the message box's own modal loop, after the box is up. It
        // records the box's text and then answers with a real key press.
        QTimer::singleShot(0, [key, seen] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            *seen = box->text();
            QTest::keyClick(box, key);
        });
    }
};

// --- identity data hidden ---------------------------------------------------

struct FormMode {
    // Parameter name shown in the test output.
    const char *label;
    bool leave;
    bool editable;
};

// Runs the masking checks once for each form mode in the Privacy instantiation.
class MaskedForms : public GuardShiftTest, public ::testing::WithParamInterface<FormMode> {};

// kNumber 110101199001020011 shows as kMasked, keeping the first six and the last four characters
// and hiding 19900102. That is the stored birth date, so no visible text may hold the date in
// either spelling, or even its year.
TEST_P(MaskedForms, GuardSeesNoNumberNorBirthDateAndSavingKeepsBoth)
{
    const QString key = addVisit("乙", today("08:00:00").toUtf8().constData());
    option->guard.name = u("张三");
    auto f = openForm(GetParam().leave, GetParam().editable, key);
    EXPECT_TRUE(f->docNumberMasked());
    EXPECT_EQ(f->Edit3->text(), u(kMasked));
    const QStringList shown = visibleTexts(f);
    for (const QString &text : shown) {
        // Neither the number nor the birth date (the digits the mask hides).
        EXPECT_FALSE(text.contains(u("19900102"))) << text.toStdString();
        EXPECT_FALSE(text.contains(u("1990-01-02"))) << text.toStdString();
        EXPECT_FALSE(text.contains(u("1990"))) << text.toStdString();
    }
    // The birth-date picker is hidden and Edit_birthMasked is shown in its place.
    EXPECT_FALSE(f->DateTimePicker1->isVisibleTo(f));
    EXPECT_TRUE(f->Edit_birthMasked->isVisibleTo(f));

    // Saving (a change of the phone, or the leave registration) writes the
    // stored number and birth date back, never the masked text.
    if (GetParam().editable) {
        f->Edit2->clear();
        type(f->Edit2, u("01012345678"));
    }
    // Leave and modify save through BitBtn2, and the form deletes itself. View has nothing to save
    // and is simply closed. In every mode the store must keep the real number and birth date, and
    // no question may be asked.
    if (GetParam().editable || GetParam().leave) {
        QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
        settle();
        EXPECT_FALSE(f);
    } else {
        f->close();
        settle();
    }
    const auto stored = storedVisit(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->docNumber, u(kNumber));
    EXPECT_EQ(stored->birthDate, u("1990-01-02"));
    if (GetParam().editable)
        EXPECT_EQ(stored->phone, u("01012345678"));
    EXPECT_TRUE(reporter.questions.isEmpty()) << reporter.questions.join(u"\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Privacy, MaskedForms,
                         ::testing::Values(FormMode{"View", false, false}, FormMode{"Leave", true, false},
                                           FormMode{"Modify", false, true}),
                         [](const auto &info) { return std::string(info.param.label); });

// Admin sees the full number and the 1990-01-02 birth date. For another guard the masked number is
// read-only. A card read through the replaced cardReader (BitBtn5) brings in a new number and
// birth date, removes the mask and shows the picker again, and saving stores the card's values.
TEST_F(GuardShiftTest, AdminSeesTheWholeNumberAndACardReadUnmasksTheModifyForm)
{
    const QString key = addVisit("乙", today("08:00:00").toUtf8().constData());
    {
        auto f = openForm(false, true, key);
        EXPECT_FALSE(f->docNumberMasked());
        EXPECT_EQ(f->Edit3->text(), u(kNumber));
        EXPECT_EQ(f->DateTimePicker1->date(), QDate(1990, 1, 2));
        f->close();
        settle();
    }
    option->guard.name = u("张三");
    auto f = openForm(false, true, key);
    ASSERT_TRUE(f->docNumberMasked());
    EXPECT_TRUE(f->Edit3->isReadOnly()) << "the masked text is never edited into a number";
    // A card in the guard's hand replaces number and birth date.
    f->cardReader = [](QWidget *) {
        return std::optional<CardReading>(
            CardReading{u("乙"), u("男"), u("1985-06-07"), u("110101198506070035"), u("址"), QString()});
    };
    QTest::mouseClick(f->BitBtn5, Qt::LeftButton);
    EXPECT_FALSE(f->docNumberMasked());
    EXPECT_EQ(f->Edit3->text(), u("110101198506070035"));
    EXPECT_TRUE(f->DateTimePicker1->isVisibleTo(f));
    QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
    settle();
    const auto stored = storedVisit(key);
    EXPECT_EQ(stored->docNumber, u("110101198506070035"));
    EXPECT_EQ(stored->birthDate, u("1985-06-07"));
}

// --- nothing lost without a question -----------------------------------------

TEST_F(GuardShiftTest, WatchlistQuestionAnswersNoOnEnter)
{
    // The watch entry marks this number kWatchForbidden. The scoped MessageBoxReporter puts real
    // message boxes on screen for this test, so the question can be answered with a key or a
    // click.
    const QString number = u("110101199001020037"); // a valid check character
    watchInfo banned{QString(), number, QString(), kWatchForbidden, u("曾闹事")};
    ASSERT_FALSE(saveWatch(banned).isEmpty());
    MessageBoxReporter boxes;
    ScopedReporter scoped(&boxes);
    auto f = openForm(false, true, QString());
    type(f->Edit1, u("丙"));
    type(f->Edit3, number);
    // One Enter typed by habit on the question.
    QString asked;
    // Return on the question must act as No: nothing is stored and the form stays open. The second
    // save is answered by clicking Yes and stores exactly one visit.
    pressOnNextBox(Qt::Key_Return, &asked);
    QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
    EXPECT_TRUE(asked.contains(u("此人禁止进入。确实要仍然登记吗？"))) << asked.toStdString();
    EXPECT_TRUE(listVisits(QString()).empty()) << "Enter must not register a banned person";
    ASSERT_TRUE(f);
    // "是" still registers.
    QTimer::singleShot(0, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
    settle();
    EXPECT_EQ(listVisits(QString()).size(), 1u);
}

TEST_F(GuardShiftTest, RegistrationFormAsksBeforeDroppingEnteredData)
{
    // Nothing entered: closes without a question.
    {
        auto f = openForm(false, true, QString());
        QTest::mouseClick(f->BitBtn3, Qt::LeftButton);
        settle();
        EXPECT_FALSE(f);
        EXPECT_TRUE(reporter.questions.isEmpty());
    }
    auto f = openForm(false, true, QString());
    type(f->Edit1, u("丁"));
    // The recording reporter answers questions from this list; false refuses, so the form must
    // stay.
    reporter.answers = {false};
    QTest::mouseClick(f->BitBtn3, Qt::LeftButton);
    settle();
    ASSERT_TRUE(f) << "a no keeps the form and what was typed";
    ASSERT_EQ(reporter.questions.size(), 1);
    EXPECT_TRUE(reporter.questions[0].contains(u("尚未保存")));
    EXPECT_EQ(f->Edit1->text(), u("丁"));
    // The close box asks the same.
    reporter.answers = {false};
    f->close();
    settle();
    ASSERT_TRUE(f);
    EXPECT_EQ(reporter.questions.size(), 2);
    // Saving closes without a question.
    QTest::mouseClick(f->BitBtn2, Qt::LeftButton);
    settle();
    EXPECT_FALSE(f);
    EXPECT_EQ(reporter.questions.size(), 2);
    EXPECT_EQ(listVisits(QString()).size(), 1u);
    // A yes drops the data.
    auto g = openForm(false, true, QString());
    type(g->Edit5, u("王五"));
    reporter.answers = {true};
    QTest::mouseClick(g->BitBtn3, Qt::LeftButton);
    settle();
    EXPECT_FALSE(g);
    EXPECT_EQ(listVisits(QString()).size(), 1u);
}

// Closing with nothing changed asks nothing. A reason added through Edit2 and BitBtn1 makes the
// question name only the reason list. Once BitBtn2 has saved the list, a typed title makes it name
// only the title. BitBtn13 keeps the title, after which closing asks nothing. The stored
// 人员出入登记软件东门 shows that the typed text was appended to the title already shown.
TEST_F(GuardShiftTest, SettingsAskBeforeClosingWithUnsavedChanges)
{
    auto *w = new TFormSYS(nullptr);
    QPointer<TFormSYS> p(w);
    w->show();
    QTest::mouseClick(w->BitBtn3, Qt::LeftButton); // nothing changed
    settle();
    EXPECT_FALSE(p);
    EXPECT_TRUE(reporter.questions.isEmpty());

    w = new TFormSYS(nullptr);
    p = w;
    w->show();
    type(w->Edit2, u("快递"));
    QTest::mouseClick(w->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(w->reasons().last(), u("快递"));
    reporter.answers = {false};
    QTest::keyClick(w, Qt::Key_Escape);
    settle();
    ASSERT_TRUE(p) << "Escape asks too";
    ASSERT_EQ(reporter.questions.size(), 1);
    EXPECT_TRUE(reporter.questions[0].contains(u("来访事由列表"))) << reporter.questions[0].toStdString();
    EXPECT_FALSE(reporter.questions[0].contains(u("软件抬头")));
    // Saved list, then a changed title: the question names the title.
    QTest::mouseClick(w->BitBtn2, Qt::LeftButton);
    type(w->Edit1, u("东门"));
    reporter.answers = {false};
    QTest::mouseClick(w->BitBtn3, Qt::LeftButton);
    ASSERT_TRUE(p);
    ASSERT_EQ(reporter.questions.size(), 2);
    EXPECT_TRUE(reporter.questions[1].contains(u("软件抬头")));
    EXPECT_FALSE(reporter.questions[1].contains(u("来访事由列表")));
    QTest::mouseClick(w->BitBtn13, Qt::LeftButton);
    QTest::mouseClick(w->BitBtn3, Qt::LeftButton);
    settle();
    EXPECT_FALSE(p);
    EXPECT_EQ(reporter.questions.size(), 2);
    EXPECT_EQ(option->title, u("人员出入登记软件东门"));
}

TEST_F(GuardShiftTest, OverlongRemarkSaysSo)
{
    auto f = openForm(false, true, QString());
    // Memo3 must be a LimitedTextEdit for the limit signal to exist.
    auto *memo = qobject_cast<LimitedTextEdit *>(f->Memo3);
    ASSERT_NE(memo, nullptr);
    int dropped = 0;
    QObject::connect(memo, &LimitedTextEdit::limitReached, [&dropped](int n) { dropped = n; });
    memo->setFocus();
    type(memo, QString(198, u'备'));
    EXPECT_EQ(dropped, 0);
    // After 198 characters, three more are typed. Two fit, making 200, the third is dropped, and
    // limitReached reports 1.
    type(memo, u("注信息"));
    EXPECT_EQ(memo->toPlainText().size(), 200);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(QToolTip::text(), u("最多200字，多出的 1 字未输入"));
    // With a yes as the default answer, the close gets through the unsaved-data question.
    reporter.defaultAnswer = true;
    f->close();
    settle();
}

// --- the change of shift ------------------------------------------------------

class ShiftTest : public GuardShiftTest {
protected:
    // A shown list; closing frees it (as in the program), the pointer then
    // goes null.
    QPointer<TFormgate1> openList()
    {
        // Each list is recorded so that TearDown can delete any that are still alive. Deleting the
        // null data() of a list that already freed itself does nothing.
        auto *w = new TFormgate1();
        w->show();
        m_lists << w;
        return w;
    }
    void TearDown() override
    {
        for (const QPointer<TFormgate1> &w : std::as_const(m_lists))
            delete w.data();
        // The lists go before the base TearDown resets the options and the store.
        GuardShiftTest::TearDown();
    }
    QList<QPointer<TFormgate1>> m_lists;
};

// For a guard other than admin, BitBtn4 emits shiftChangeRequested and hides or frees the list
// without a question. It also writes one ShiftChange audit entry under that guard, with the
// guard's name followed by 交班.
TEST_F(ShiftTest, ShiftButtonLogsAndClosesForTheLogin)
{
    option->guard.name = u("张三");
    auto w = openList();
    bool requested = false;
    QObject::connect(w.data(), &TFormgate1::shiftChangeRequested, [&requested] { requested = true; });
    QTest::mouseClick(w->BitBtn4, Qt::LeftButton);
    EXPECT_TRUE(requested);
    EXPECT_TRUE(!w || !w->isVisible());
    EXPECT_TRUE(reporter.questions.isEmpty()) << "a shift change is no exit";
    EXPECT_EQ(logged(audit::ShiftChange), QStringList{u("张三|张三 交班")});
}

// A refused exit question keeps the list visible. suppressCloseQuestions is static, so it is
// switched off again right after the close.
TEST_F(ShiftTest, ClosingTheListAsksFirst)
{
    auto w = openList();
    reporter.answers = {false};
    w->close();
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(reporter.questions.size(), 1);
    EXPECT_TRUE(reporter.questions[0].startsWith(u("确实要退出")));
    // At program end (SIGTERM, log-out) nothing asks.
    TFormbase::suppressCloseQuestions(true);
    w->close();
    TFormbase::suppressCloseQuestions(false);
    EXPECT_TRUE(!w || !w->isVisible());
    EXPECT_EQ(reporter.questions.size(), 1);
}

// First round: inside the form's modal loop a name is typed, ActionHB is triggered and the
// question is refused. The form stays and no shift change is requested. The name is then cleared
// so BitBtn3 closes the form without a second question.
TEST_F(ShiftTest, ShiftChangeWithAnOpenFormAsksTheFormFirst)
{
    auto w = openList();
    bool requested = false;
    QObject::connect(w.data(), &TFormgate1::shiftChangeRequested, [&requested] { requested = true; });
    // The guard has typed a name into a new registration and changes shift.
    QPointer<TFormvisitInfo> form;
    int round = 0;
    std::function<void()> act = [&] {
        form = qobject_cast<TFormvisitInfo *>(QApplication::activeModalWidget());
        ASSERT_TRUE(form);
        if (round++ == 0) {
            type(form->Edit1, u("戊"));
            reporter.answers = {false};
            w->ActionHB->trigger();
            EXPECT_TRUE(form->isVisible()) << "a no keeps the form";
            EXPECT_FALSE(requested);
            form->Edit1->clear();
            QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        }
    };
    QTimer::singleShot(0, act);
    QTest::mouseClick(w->actionButtons[0], Qt::LeftButton);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(reporter.questions.size(), 1);

    // Again, now with the camera window open over the form: yes closes both,
    // the camera window first, and the shift changes.
    QPointer<TFormCamera> camera;
    QTimer::singleShot(0, [&] {
        form = qobject_cast<TFormvisitInfo *>(QApplication::activeModalWidget());
        ASSERT_TRUE(form);
        type(form->Edit1, u("己"));
        // The camera hook opens a real TFormCamera. Inside its exec loop, a yes-answered ActionHB
        // closes the camera window, then the form, then the list. The typed visit is not stored,
        // and exactly one ShiftChange is logged.
        form->cameraWindow = [&](QWidget *owner, int index) -> std::optional<QString> {
            ReturnInfo info;
            auto *c = new TFormCamera(owner, index, &info);
            camera = c;
            QTimer::singleShot(0, [&] {
                reporter.answers = {true};
                w->ActionHB->trigger();
            });
            c->exec();
            return info.accepted ? std::optional<QString>(info.picturePath) : std::nullopt;
        };
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    });
    QTest::mouseClick(w->actionButtons[0], Qt::LeftButton);
    settle();
    EXPECT_FALSE(camera);
    EXPECT_FALSE(form);
    EXPECT_TRUE(requested);
    EXPECT_TRUE(!w || !w->isVisible());
    EXPECT_EQ(reporter.questions.size(), 2);
    EXPECT_TRUE(listVisits(QString()).empty());
    EXPECT_EQ(logged(audit::ShiftChange).size(), 1);
}

// A wrong password reports an error, clears the password and keeps the name. The right password,
// confirmed with Return, logs in. After Option is rebuilt from the ini, a new login offers the
// name and puts the focus in the password field.
TEST_F(ShiftTest, LoginOffersTheLastGuardAndClearsAWrongPassword)
{
    accountInfo guard{u("张三"), u("123")};
    ASSERT_TRUE(addAccount(guard));
    bool loggedIn = false;
    {
        auto *login = new TFormLogin(nullptr, loggedIn);
        login->show();
        EXPECT_TRUE(login->Edit1->text().isEmpty());
        type(login->Edit1, u("张三"));
        type(login->Edit2, u("999"));
        QTest::mouseClick(login->BitBtn2, Qt::LeftButton);
        EXPECT_FALSE(loggedIn);
        EXPECT_TRUE(reporter.texts().contains(u("登录名或密码错误")));
        EXPECT_TRUE(login->Edit2->text().isEmpty()) << "a wrong password is cleared";
        EXPECT_EQ(login->Edit1->text(), u("张三"));
        type(login->Edit2, u("123"));
        QTest::keyClick(login->Edit2, Qt::Key_Return);
        EXPECT_TRUE(loggedIn);
        settle();
    }
    // The name survives the options file (a restart) and is offered.
    option.reset();
    option = std::make_unique<Option>(dataFolder + u("Vondrel.ini"));
    setCurrentOption(option.get());
    auto *login = new TFormLogin(nullptr, loggedIn);
    login->show();
    EXPECT_EQ(login->Edit1->text(), u("张三"));
    EXPECT_EQ(login->focusWidget(), login->Edit2);
    login->close();
    settle();
}

// --- the list as a guard needs it ----------------------------------------------

TEST_F(ShiftTest, VisitorsStillInsideFromEarlierDaysAreListedAndMarked)
{
    // A visit from two days ago with no leave time is listed today, is marked bold and is counted
    // in Label_carried; yesterday's finished visit is not listed. A range of past days lists only
    // the visits entered in those days and hides Label_carried.
    const QDate day = QDate::currentDate();
    const auto at = [&](int daysBack, const char *time) {
        return (day.addDays(-daysBack).toString(u("yyyy-MM-dd ")) + u(time)).toUtf8();
    };
    addVisit("前天仍在", at(2, "09:00:00").constData());
    addVisit("昨天已走", at(1, "09:00:00").constData(), at(1, "10:00:00").constData());
    addVisit("今天", at(0, "00:00:01").constData());
    auto w = openList();
    QStringList names;
    for (int r = 0; r < w->model()->rowCount(); ++r)
        names << w->model()->cellText(r, 0);
    EXPECT_EQ(names, QStringList({u("前天仍在"), u("今天")}));
    EXPECT_TRUE(w->model()->isCarriedOverRow(0));
    EXPECT_FALSE(w->model()->isCarriedOverRow(1));
    EXPECT_TRUE(w->model()->data(w->model()->index(0, 0), Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(w->Label_count->text(), u("2"));
    EXPECT_EQ(w->Label_carried->text(), u("含前日未离开 1 人"));
    // A list of past days only lists those days.
    w->DateTimePicker1->setDate(day.addDays(-1));
    w->DateTimePicker2->setDate(day.addDays(-1));
    EXPECT_EQ(w->model()->rowCount(), 1);
    EXPECT_EQ(w->model()->cellText(0, 0), u("昨天已走"));
    EXPECT_TRUE(w->Label_carried->isHidden());
}

TEST_F(ShiftTest, StayOfOpenVisitsTicksWithoutARefresh)
{
    addVisit("甲", today("08:00:00").toUtf8().constData());
    auto w = openList();
    // The replaced clock counts milliseconds from Julian day zero: day number times 86400000 plus
    // 8 hours gives 08:00 today. Five minutes later shows 05分. At 65 minutes, Timer2 alone turns
    // the column into 01小时05分, with no refreshList call; QTRY allows 10 s.
    const qint64 entry = QDate::currentDate().toJulianDay() * 86400000 + 8 * 3600000;
    w->clock = [entry] { return entry + 5 * 60000; };
    w->refreshList();
    ASSERT_EQ(w->model()->cellText(0, 8), u("05分"));
    w->clock = [entry] { return entry + 65 * 60000; };
    w->Timer2->setInterval(10); // the real timer, sooner
    QTRY_COMPARE_WITH_TIMEOUT(w->model()->cellText(0, 8), u("01小时05分"), 10000);
}

// Every time here has a leading zero, so the entry-text order is a, b, C. A real click on the name
// header sorts descending and shows the indicator, and a second click sorts ascending. A refresh
// through BitBtn1 removes the indicator.
TEST_F(ShiftTest, RealClickOnAHeaderSortsAndShowsTheDirection)
{
    addVisit("b", today("09:00:00").toUtf8().constData());
    addVisit("C", today("10:00:00").toUtf8().constData());
    addVisit("a", today("08:00:00").toUtf8().constData());
    auto w = openList();
    const auto names = [&] {
        QStringList out;
        for (int r = 0; r < w->model()->rowCount(); ++r)
            out << w->model()->cellText(r, 0);
        return out;
    };
    ASSERT_EQ(names(), QStringList({"a", "b", "C"}));
    QHeaderView *header = w->ListView1->horizontalHeader();
    const QPoint nameHeader(header->sectionViewportPosition(0) + header->sectionSize(0) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, nameHeader);
    EXPECT_EQ(names(), QStringList({"C", "b", "a"}));
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // What the guard sees: the first visible row is "C".
    EXPECT_EQ(w->ListView1->indexAt(QPoint(5, 5)).data().toString(), u("C"));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, nameHeader);
    EXPECT_EQ(names(), QStringList({"a", "b", "C"}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QTest::mouseClick(w->BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(header->isSortIndicatorShown());
}

TEST_F(ShiftTest, PrintDialogSuggestsTheDocumentsFolder)
{
    const QString working = QDir::currentPath();
    auto w = openList();
    QString suggested, docName;
    // The replaced dialog records the working folder at the moment it is called and the printer's
    // document name, then returns false. The working folder must be the documents folder during
    // the dialog and the old folder again afterwards.
    w->PrintDialog1 = [&](QPrinter *printer, QWidget *) {
        suggested = QDir::currentPath();
        docName = printer->docName();
        return false;
    };
    QTest::mouseClick(w->BitBtn3, Qt::LeftButton);
    EXPECT_EQ(QDir(suggested).canonicalPath(), QDir(documentsFolder()).canonicalPath());
    EXPECT_EQ(docName, u("来宾列表"));
    EXPECT_EQ(QDir::currentPath(), working) << "the card reader's folder again afterwards";
}

TEST_F(ShiftTest, ReasonFilterListsTheSettingsReasonsAndAppliesWhenChosen)
{
    // The settings list adds 快递. The count of 7 is the six fixed entries plus 快递, so 访友 is not
    // repeated. Down-arrow presses move the focused combo to 快递, and the list filters at once.
    ASSERT_TRUE(replaceSettings(visitReasonKind(), {u("访友"), u("快递")}));
    addVisit("甲", today("08:00:00").toUtf8().constData(), "", "快递");
    addVisit("乙", today("09:00:00").toUtf8().constData(), "", "访友");
    auto w = openList();
    ASSERT_EQ(w->model()->rowCount(), 2);
    const int courier = w->ComboBox3->findText(u("快递"));
    ASSERT_GE(courier, 0) << "a reason added in the settings is offered";
    EXPECT_EQ(w->ComboBox3->findText(u("访友")), w->ComboBox3->findText(u("访友"), Qt::MatchExactly));
    EXPECT_EQ(w->ComboBox3->count(), 7) << "no entry twice";
    // Chosen with the keyboard, as a guard does: the list follows at once.
    w->ComboBox3->setFocus();
    while (w->ComboBox3->currentIndex() < courier)
        QTest::keyClick(w->ComboBox3, Qt::Key_Down);
    ASSERT_EQ(w->model()->rowCount(), 1);
    EXPECT_EQ(w->model()->cellText(0, 0), u("甲"));
}

TEST_F(GuardShiftTest, CompanionPhotosShowTheirPictureAndTheCountFollows)
{
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString picture = dir.filePath(u("companion.bmp"));
    ASSERT_TRUE(red.save(picture));
    auto f = openForm(false, true, QString());
    // The camera hook returns the red picture. With a name typed, SpeedButton2 adds an entry under
    // that name, clears the name field and raises the count to 1; the centre pixel of the entry's
    // icon must be red. Without a name the entry is called 随行人员.
    f->cameraWindow = [&](QWidget *, int) { return std::optional<QString>(picture); };
    type(f->Edit_Camera, u("小明"));
    QTest::mouseClick(f->SpeedButton2, Qt::LeftButton);
    ASSERT_EQ(f->ListView_photo->count(), 1);
    EXPECT_EQ(f->ListView_photo->item(0)->text(), u("小明"));
    EXPECT_TRUE(f->Edit_Camera->text().isEmpty()) << "ready for the next name";
    EXPECT_EQ(f->Edit10->text(), u("1"));
    // The entry shows the photo (red), not a file icon.
    const QImage icon = f->ListView_photo->item(0)->icon().pixmap(f->ListView_photo->iconSize()).toImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2), QColor(Qt::red));
    QTest::mouseClick(f->SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(f->ListView_photo->item(1)->text(), u("随行人员"));
    EXPECT_EQ(f->Edit10->text(), u("2"));
    // Removing one: the count follows it down.
    f->ListView_photo->setCurrentRow(0);
    f->N4->trigger();
    EXPECT_EQ(f->ListView_photo->count(), 1);
    EXPECT_EQ(f->Edit10->text(), u("1"));
    // A count typed higher (companions without a photo) stays.
    f->Edit10->setText(u("5"));
    QTest::mouseClick(f->SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(f->Edit10->text(), u("5"));
    reporter.defaultAnswer = true;
    f->close();
    settle();
}

TEST_F(GuardShiftTest, TempCopiesOfStoredPicturesGoWhenTheFormCloses)
{
    const QString key = addVisit("乙", today("08:00:00").toUtf8().constData());
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::blue);
    const QString picture = dir.filePath(u("p.bmp"));
    ASSERT_TRUE(img.save(picture));
    // The stored main picture is shown from a copy under dataFolder/temp/. Closing the form
    // deletes that copy, but the picture file given to the store stays.
    imgInfo main{QString(), key, picture, u("Main")};
    ASSERT_FALSE(saveImage(main).isEmpty());
    const QString temp = dataFolder + u("temp/");
    auto f = openForm(false, false, key);
    ASSERT_FALSE(f->Label1_camera.isEmpty());
    EXPECT_TRUE(f->Label1_camera.startsWith(temp));
    EXPECT_TRUE(QFile::exists(f->Label1_camera));
    const QString copy = f->Label1_camera;
    QTest::mouseClick(f->BitBtn3, Qt::LeftButton);
    settle();
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(QFile::exists(picture)) << "only the store's copy goes";
}

} // namespace
