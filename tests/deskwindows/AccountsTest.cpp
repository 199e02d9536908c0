// The guard account windows and the visit reasons window.
#include "DeskFixture.h"

#include "TFormAcccountManage.h"
#include "TFormAccountEdit.h"
#include "TFormSYS.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>

using namespace vondrel;
using namespace vondrel::test;

namespace {

// Each test gets a fresh window over the fixture's account store, where admin is at first the only
// account.
class AccountsTest : public DeskFixture {
protected:
    // Delete-on-close is switched off, so closing the window never deletes it and the unique_ptr
    // stays its only owner.
    std::unique_ptr<TFormAcccountManage> open()
    {
        auto w = std::make_unique<TFormAcccountManage>();
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        return w;
    }
    // Fills the edit window that the next action opens and presses a button.
    static void answerEdit(const QString &name, const QString &password, bool ok = true)
    {
        // The click that opens the edit window blocks in its modal loop, so the answer is queued
        // on a zero timer and runs inside that loop, where the edit window is the active modal
        // widget. An ASSERT here only returns from the lambda.
        QTimer::singleShot(0, [=] {
            auto *e = qobject_cast<TFormAccountEdit *>(QApplication::activeModalWidget());
            ASSERT_NE(e, nullptr);
            // When changing an account the name field is read-only and keeps the selected name, so
            // callers pass an empty name.
            if (!e->Edit1->isReadOnly())
                e->Edit1->setText(name);
            // Both password fields get the same text, because the window asks for the password
            // twice.
            e->Edit2->setText(password);
            e->Edit3->setText(password);
            (ok ? e->BitBtn1 : e->BitBtn2)->click();
        });
    }
    // Names come in display order, so the results show sorting and deletion as the window has
    // them.
    static QStringList names(const TFormAcccountManage &w)
    {
        QStringList out;
        for (int r = 0; r < w.ListView1->rowCount(); ++r)
            out << w.rowName(r);
        return out;
    }
    // Selects the first row whose name matches. FAIL marks the test failed but still returns to
    // the caller, which carries on.
    static void select(TFormAcccountManage &w, const QString &name)
    {
        for (int r = 0; r < w.ListView1->rowCount(); ++r)
            if (w.rowName(r) == name) {
                w.ListView1->selectRow(r);
                return;
            }
        FAIL() << "no row " << name.toStdString();
    }
    // Reads the account store rather than the window, to show what was really saved.
    static QStringList storedNames()
    {
        QStringList out;
        for (const auto &a : listAccounts())
            out << a->name;
        return out;
    }
};

TEST_F(AccountsTest, AddChangeAndDelete)
{
    auto w = open();
    // Starting state: one admin row, a count label of 1 and a first column 150 pixels wide.
    EXPECT_EQ(w->windowTitle(), u("门卫账户管理"));
    EXPECT_EQ(names(*w), QStringList({u("admin")}));
    EXPECT_EQ(w->Label_count->text(), u("1"));
    EXPECT_EQ(w->ListView1->columnWidth(0), 150);

    // Spaces around the name and the password are trimmed before storing: the list shows "张三" and
    // login works with "pw".
    answerEdit(u("  张三 "), u(" pw "));
    w->BitBtn1->click();
    EXPECT_EQ(names(*w), QStringList({u("admin"), u("张三")}));
    // The list shows six asterisks whatever the password's length.
    EXPECT_EQ(w->rowPassword(1), u("******"));
    EXPECT_TRUE(checkLogin(u("张三"), u("pw")));
    EXPECT_EQ(w->Label_count->text(), u("2"));

    // A name that exists: the reason is said and the window keeps what was
    // typed, so another name can be given; cancel then adds nothing.
    QTimer::singleShot(0, [this] {
        auto *e = qobject_cast<TFormAccountEdit *>(QApplication::activeModalWidget());
        ASSERT_NE(e, nullptr);
        e->Edit1->setText(u("张三"));
        e->Edit2->setText(u("x"));
        e->Edit3->setText(u("x"));
        // The duplicate-name message is reported while the dialog stays open, so the checks below
        // run before cancel is pressed.
        QTest::mouseClick(e->BitBtn1, Qt::LeftButton);
        EXPECT_EQ(reporter.texts(), QStringList({u("门卫“张三”已经存在，请换一个姓名。")}));
        EXPECT_TRUE(e->isVisible());
        EXPECT_EQ(e->Edit1->text(), u("张三"));
        EXPECT_EQ(e->Edit2->text(), u("x"));
        QTest::mouseClick(e->BitBtn2, Qt::LeftButton);
    });
    // This click opens the edit window that the queued lambda answers.
    w->BitBtn1->click();
    EXPECT_EQ(w->Label_count->text(), u("2"));
    // The first password still logs in, so the refused duplicate changed nothing.
    EXPECT_TRUE(checkLogin(u("张三"), u("pw")) != nullptr);
    reporter.clear();

    // Change: the name is read-only, the new password shows at once.
    select(*w, u("张三"));
    // An empty name is enough here, since Edit1 is read-only during a change.
    answerEdit(QString(), u("新密码"));
    w->BitBtn2->click();
    EXPECT_EQ(w->rowPassword(1), u("******"));
    EXPECT_TRUE(checkLogin(u("张三"), u("新密码")) != nullptr);
    // The old password is no longer accepted.
    EXPECT_FALSE(checkLogin(u("张三"), u("pw")));

    // admin is protected; other names go at once, without asking.
    reporter.clear();
    select(*w, u("admin"));
    // BitBtn3 and ActionDelete both delete. The admin refusal comes as a message, not as a
    // question.
    w->BitBtn3->click();
    EXPECT_EQ(reporter.texts(), QStringList({u("admin为系统管理员账户不可以被删除。")}));
    select(*w, u("张三"));
    w->ActionDelete->trigger();
    EXPECT_EQ(names(*w), QStringList({u("admin")}));
    EXPECT_EQ(storedNames(), QStringList({u("admin")}));
    EXPECT_EQ(w->Label_count->text(), u("1"));
    // No confirmation question was put to the reporter for either delete.
    EXPECT_TRUE(reporter.questions.isEmpty());
}

TEST_F(AccountsTest, OtherCaseAdminCanBeDeleted)
{
    // The protection compares the exact name "admin", so "Admin" behaves as an ordinary account.
    ASSERT_TRUE(addAccount({u("Admin"), u("1")}));
    auto w = open();
    select(*w, u("Admin"));
    // The delete handler is called directly instead of through a button.
    w->ActionDeleteExecute();
    EXPECT_EQ(storedNames(), QStringList({u("admin")}));
    EXPECT_TRUE(reporter.messages.isEmpty());
}

TEST_F(AccountsTest, NothingSelectedAndEmptyFields)
{
    auto w = open();
    w->ListView1->clearSelection();
    // With nothing selected, both handlers report and open no edit window, so no timer is queued
    // before them.
    w->ActionModifyExecute();
    w->ActionDeleteExecute();
    EXPECT_EQ(reporter.texts(), QStringList({u("没有项目被选中"), u("没有项目被选中")}));
    reporter.clear();
    // Blank fields keep the edit window open; cancel then adds nothing.
    QTimer::singleShot(0, [this] {
        auto *e = qobject_cast<TFormAccountEdit *>(QApplication::activeModalWidget());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->windowTitle(), u("账户编辑"));
        // A name made only of spaces counts as empty once trimmed.
        e->Edit1->setText(u("  "));
        e->Edit2->setText(u("x"));
        e->Edit3->setText(u("x"));
        e->BitBtn1->click();
        EXPECT_EQ(reporter.texts(), QStringList({u("姓名、密码均不可为空！")}));
        EXPECT_TRUE(e->isVisible());
        e->BitBtn2->click();
    });
    // ActionNewExecute opens the edit window that the lambda above answers.
    w->ActionNewExecute();
    EXPECT_EQ(names(*w), QStringList({u("admin")}));
}

TEST_F(AccountsTest, HeaderClicksSortAsText)
{
    ASSERT_TRUE(addAccount({u("bob"), u("2")}));
    ASSERT_TRUE(addAccount({u("Carl"), u("3")}));
    auto w = open();
    // Text comparison folds Latin case, so the first click gives descending order (CARL, BOB,
    // ADMIN) and the second click reverses it. Unfolded code order would put Carl before admin.
    w->ListView1ColumnClick(0);
    EXPECT_EQ(names(*w), QStringList({u("Carl"), u("bob"), u("admin")}));
    w->ListView1ColumnClick(0);
    EXPECT_EQ(names(*w), QStringList({u("admin"), u("bob"), u("Carl")}));
    w->ListView1ColumnClick(1); // every password shows as "******": the order stays
    EXPECT_EQ(names(*w), QStringList({u("admin"), u("bob"), u("Carl")}));
}

// No password is shown: the list shows "******" (or that a record cannot be
// used), the edit window starts empty and masks what is typed; a change is
// logged. Driven with the mouse and keyboard.
TEST_F(AccountsTest, PasswordsAreNeverShownAndChangesAreLogged)
{
    ASSERT_TRUE(addAccount({u("张三"), u("Zs-Secret-7788")}));
    ASSERT_TRUE(addAccount({u("李四"), u("Ls-1")}));
    // The hash is written straight into the table through the update connection, bypassing the
    // account code.
    QSqlQuery q(data->ADOConnection_update());
    // The window cannot use a record stored in this form, so its row must ask for a reset.
    ASSERT_TRUE(q.exec(u("UPDATE MJAccount SET 密码='$argon2i$v=19$m=65536,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$"
                         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' WHERE 姓名='李四'")));
    auto w = open();
    // The window is shown and events are processed so that cell rectangles are real for the mouse
    // clicks below.
    w->show();
    QApplication::processEvents();
    EXPECT_EQ(w->ListView1->horizontalHeaderItem(1)->text(), u("密码"));
    EXPECT_EQ(w->rowPassword(0), u("******"));
    EXPECT_EQ(w->rowPassword(1), u("******"));
    EXPECT_EQ(w->rowPassword(2), u("未知算法，需重设"));
    // No cell in the name or password column may contain the stored hash text.
    for (int r = 0; r < w->ListView1->rowCount(); ++r)
        for (int c = 0; c < 2; ++c)
            EXPECT_FALSE(w->ListView1->item(r, c)->text().contains(u("$argon2"))) << r;

    // Select 张三 with the mouse, "修改", type the new password twice.
    const QRect cell = w->ListView1->visualItemRect(w->ListView1->item(1, 0));
    // A click on the centre of the first cell selects row 1, which holds 张三.
    QTest::mouseClick(w->ListView1->viewport(), Qt::LeftButton, {}, cell.center());
    QTimer::singleShot(0, [] {
        auto *e = qobject_cast<TFormAccountEdit *>(QApplication::activeModalWidget());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Edit1->text(), u("张三"));
        EXPECT_TRUE(e->Edit1->isReadOnly());
        EXPECT_TRUE(e->Edit2->text().isEmpty()) << "the stored password is never filled in";
        EXPECT_EQ(e->Label2->text(), u("新密码"));
        EXPECT_EQ(e->Label3->text(), u("重复新密码"));
        EXPECT_EQ(e->Edit2->echoMode(), QLineEdit::Password);
        // keyClicks types each character as key events into the masked field, as a user would.
        QTest::keyClicks(e->Edit2, u("Zs-New-1"));
        QTest::keyClicks(e->Edit3, u("Zs-New-1"));
        QTest::mouseClick(e->BitBtn1, Qt::LeftButton);
    });
    // BitBtn2 opens the change window that the lambda above answers.
    QTest::mouseClick(w->BitBtn2, Qt::LeftButton);
    EXPECT_TRUE(checkLogin(u("张三"), u("Zs-New-1")));
    EXPECT_EQ(w->rowPassword(1), u("******"));

    // The unusable record is mended the same way.
    const QRect broken = w->ListView1->visualItemRect(w->ListView1->item(2, 0));
    QTest::mouseClick(w->ListView1->viewport(), Qt::LeftButton, {}, broken.center());
    // After its reset, the record that could not be used logs in with the new password.
    answerEdit(QString(), u("Ls-2"));
    QTest::mouseClick(w->BitBtn2, Qt::LeftButton);
    EXPECT_TRUE(checkLogin(u("李四"), u("Ls-2")));
    EXPECT_EQ(w->rowPassword(2), u("******"));

    QStringList changes;
    // Today's audit entries are read; each password change is logged with only the account name as
    // its detail, in the order of the changes.
    for (const auto &a : listAudit(QDate::currentDate(), QDate::currentDate()))
        if (a->action == audit::PasswordChanged)
            changes << a->detail;
    EXPECT_EQ(changes, QStringList({u("张三"), u("李四")}));
    for (const auto &a : listAudit(QDate::currentDate(), QDate::currentDate()))
        EXPECT_FALSE(a->detail.contains(u("Zs-New-1")) || a->detail.contains(u("Ls-2")));
    EXPECT_TRUE(reporter.messages.isEmpty()) << reporter.texts().join(u'|').toStdString();
}

class SysTest : public DeskFixture {
protected:
    // Stored visit reasons are the content of the settings rows whose 名称 equals visitReasonKind().
    QStringList storedReasons()
    {
        QStringList out;
        for (const auto &s : listSettings(u(" where 名称=?"), {visitReasonKind()}))
            out << s->content;
        return out;
    }
    std::unique_ptr<TFormSYS> open()
    {
        // As in AccountsTest, delete-on-close is switched off so the unique_ptr alone deletes the
        // window.
        auto w = std::make_unique<TFormSYS>();
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        return w;
    }
};

TEST_F(SysTest, ListsAddsTrimmedAndSaves)
{
    const QStringList initial = storedReasons();
    // The fixture starts with some reasons, so there is a list to compare against.
    ASSERT_FALSE(initial.isEmpty());
    auto w = open();
    EXPECT_EQ(w->reasons(), initial);
    // Add and delete start disabled. Add is enabled only once Edit2KeyUp sees text, and delete
    // only after a click on the list.
    EXPECT_FALSE(w->Action_addnew->isEnabled());
    EXPECT_FALSE(w->Action_delete->isEnabled());
    w->Edit2->setText(u("  送快递  "));
    w->Edit2KeyUp();
    EXPECT_TRUE(w->Action_addnew->isEnabled());
    // BitBtn1 appends the trimmed text and leaves the field as typed, so a second click appends it
    // again.
    w->BitBtn1->click();
    w->BitBtn1->click(); // duplicates are accepted
    EXPECT_EQ(w->Edit2->text(), u("  送快递  "));
    EXPECT_EQ(w->reasons().mid(initial.size()), QStringList({u("送快递"), u("送快递")}));
    EXPECT_EQ(storedReasons(), initial); // nothing stored yet
    // BitBtn2 saves the whole list and reports 完成。.
    w->BitBtn2->click();
    EXPECT_EQ(reporter.texts(), QStringList({u("完成。")}));
    QStringList expected = initial + QStringList({u("送快递"), u("送快递")});
    expected.sort();
    QStringList stored = storedReasons();
    // Only the size and the count of the new reason are compared, not the stored order.
    EXPECT_EQ(stored.size(), expected.size());
    EXPECT_EQ(stored.count(u("送快递")), 2);
}

TEST_F(SysTest, DeleteWithoutSaveKeepsStoreAndEmptyListSaves)
{
    const QStringList initial = storedReasons();
    {
        auto w = open();
        // setCurrentRow alone does not run the click handler, so ListBox1Click is called to enable
        // delete.
        w->ListBox1->setCurrentRow(0);
        w->ListBox1Click();
        EXPECT_TRUE(w->Action_delete->isEnabled());
        // BitBtn4 removes the entry from the window only. BitBtn3 then leaves without saving, and
        // the window is destroyed at the end of the block.
        w->BitBtn4->click();
        EXPECT_EQ(w->ListBox1->count(), initial.size() - 1);
        w->BitBtn3->click();
    }
    EXPECT_EQ(storedReasons(), initial);
    auto w = open();
    // Entries are deleted from the top until the list is empty. Saving the empty list then removes
    // every stored reason.
    while (w->ListBox1->count() > 0) {
        w->ListBox1->setCurrentRow(0);
        w->ListBox1Click();
        w->Action_delete->trigger();
    }
    w->BitBtn2->click();
    EXPECT_TRUE(storedReasons().isEmpty());
    EXPECT_EQ(reporter.texts(), QStringList({u("完成。")}));
}

TEST_F(SysTest, DeleteRemovesTheSelectedEntryOnly)
{
    const QStringList initial = storedReasons();
    ASSERT_GE(initial.size(), 3);
    auto w = open();
    // The window is sized and shown so that rows have geometry and there is free space below the
    // entries.
    w->resize(520, 420);
    w->show();
    QApplication::processEvents();
    QWidget *viewport = w->ListBox1->viewport();
    // Clicks the centre of the row's rectangle in the viewport's coordinates.
    auto clickRow = [&](int row) {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, w->ListBox1->visualItemRect(w->ListBox1->item(row)).center());
    };
    clickRow(0);
    EXPECT_TRUE(w->Action_delete->isEnabled());
    // A click below the entries: the first stays current but is not selected.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(5, viewport->height() - 3));
    ASSERT_TRUE(w->ListBox1->selectedItems().isEmpty());
    ASSERT_EQ(w->ListBox1->currentRow(), 0);
    // Removal follows the selection, not the current row, so nothing is removed here.
    w->BitBtn4->click();
    EXPECT_EQ(w->reasons(), initial) << "nothing selected, nothing removed";
    clickRow(2);
    w->BitBtn4->click();
    QStringList expected = initial;
    expected.removeAt(2);
    EXPECT_EQ(w->reasons(), expected);
    EXPECT_EQ(storedReasons(), initial) << "the store waits for 保存当前列表";
}

TEST_F(SysTest, TitleShowsAtOnce)
{
    auto w = open();
    EXPECT_EQ(w->Edit1->text(), option->title);
    w->Edit1->setText(u(" 门岗 "));
    // BitBtn13 stores the title untrimmed and updates the shown title at once.
    w->BitBtn13->click();
    EXPECT_EQ(option->title, u(" 门岗 "));
    EXPECT_EQ(w->titleText(), u(" 门岗 "));
    EXPECT_EQ(reporter.texts(), QStringList({u("完成。")}));
}

} // namespace
