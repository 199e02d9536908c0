/*
 * Drives the guard login window in-process against a real store in a temporary folder, with the
 * recording reporter capturing every message and question. The LoginWindow fixture makes the
 * option current, opens the store, adds a second account and shows a window bound to a flag the
 * window must clear. Tests fill the fields and click the buttons, then check the flag, the
 * reported texts, the guard name stored in the option, and whether the window freed itself.
 * Parameterised cases cover name and password matching and stores that cannot be used.
 * InitialPassword uses real key and mouse events for the admin initial-password prompt, the
 * account edit window it opens, and damaged password records.
 */
#include "AppFixture.h"
#include "DeskOption.h"
#include "ParamName.h"
#include "Reporter.h"
#include "Store.h"
#include "TFormAccountEdit.h"
#include "TFormLogin.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <string>

using namespace vondrel;

namespace {

class LoginWindow : public ::testing::Test {
protected:
    // Setup order matters. The option is made current before the store opens, and the extra
    // account exists before the window is shown.
    void SetUp() override
    {
        testApp();
        ASSERT_TRUE(dir.isValid());
        option = std::make_unique<Option>(dir.filePath(QStringLiteral("Vondrel.ini")));
        setCurrentOption(option.get());
        dm = std::make_unique<TDataModule1>(dir.path());
        ASSERT_TRUE(dm->isOpen());
        ASSERT_TRUE(addAccount({QStringLiteral("Guard"), QStringLiteral("PassWord")}));
        form = new TFormLogin(nullptr, loggedIn);
        form->show();
    }
    void TearDown() override
    {
        // `form` is a QPointer. It is already null when the window freed itself after a login or
        // cancel, so only a window that is still alive is closed here.
        if (form)
            form->close();
        flushDeletes();
        // The store is released before the current option is cleared, the reverse of the order
        // SetUp set them up in.
        dm.reset();
        setCurrentOption(nullptr);
        option.reset();
    }

    void login(const QString &name, const QString &password)
    {
        form->Edit1->setText(name);
        form->Edit2->setText(password);
        // The button is clicked in code, with no real events. flushDeletes then processes deferred
        // deletions, so `form` turns null if the window closed itself.
        form->BitBtn2->click();
        flushDeletes();
    }

    QTemporaryDir dir;
    RecordingReporter reporter;
    // Declared after `reporter`, so it is constructed after it and destroyed before it. The
    // reporter outlives the scope that installs it.
    ScopedReporter scoped{&reporter};
    std::unique_ptr<Option> option;
    std::unique_ptr<TDataModule1> dm;
    bool loggedIn = true; // the window must clear it
    QPointer<TFormLogin> form;
};

} // namespace

TEST_F(LoginWindow, ShowsItsControlsAndClearsTheFlag)
{
    // `loggedIn` started as true, so seeing false proves the window's constructor cleared it.
    EXPECT_FALSE(loggedIn);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("当班门卫登录"));
    EXPECT_EQ(form->titleText(), QStringLiteral("人员出入登记软件"));
    EXPECT_TRUE(form->Edit1->text().isEmpty());
    EXPECT_TRUE(form->Edit2->text().isEmpty());
    EXPECT_EQ(form->Edit2->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form->BitBtn2->text(), QStringLiteral("登录"));
    EXPECT_TRUE(form->BitBtn2->isDefault());
    EXPECT_EQ(form->BitBtn3->text(), QStringLiteral("取消"));
    EXPECT_EQ(form->Label1->text(), QStringLiteral("门卫姓名"));
    EXPECT_EQ(form->Label2->text(), QStringLiteral("登录密码"));
    EXPECT_TRUE(form->Edit_ts->isReadOnly());
    EXPECT_FALSE(form->Edit_ts->hasFrame());
    EXPECT_EQ(form->Edit_ts->text(),
              QStringLiteral("初始账户：admin  密码：582，admin为管理员账户，具有管理账户及系统设置的权限。"));
    // The hint field takes the window's background as its base colour, so it reads as a label
    // rather than an input.
    EXPECT_EQ(form->Edit_ts->palette().color(QPalette::Base), form->palette().color(QPalette::Window));
    EXPECT_TRUE(form->Edit_ts->isVisible()) << "admin still has the initial password";
}

struct Attempt {
    const char *name;
    const char *password;
    const char *message;  // nullptr: logs in
    const char *guard;    // the guard's name after a login
};

class LoginAttempt : public LoginWindow, public ::testing::WithParamInterface<Attempt> {};

// A refused attempt must report exactly one text, keep the window open and leave no guard name. A
// successful one reports nothing, frees the window and stores the account's own spelling, so
// "guard" logs in as "Guard".
TEST_P(LoginAttempt, ChecksAndMessages)
{
    const Attempt a = GetParam();
    login(QString::fromUtf8(a.name), QString::fromUtf8(a.password));
    if (a.message) {
        EXPECT_EQ(reporter.texts(), QStringList{QString::fromUtf8(a.message)});
        EXPECT_FALSE(loggedIn);
        ASSERT_TRUE(form) << "the window stays";
        EXPECT_TRUE(option->guard.name.isEmpty());
    } else {
        EXPECT_TRUE(reporter.texts().isEmpty()) << reporter.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(loggedIn);
        EXPECT_FALSE(form) << "the window frees itself when closed";
        EXPECT_EQ(option->guard.name, QString::fromUtf8(a.guard));
        EXPECT_TRUE(option->guard.password.isEmpty()) << "the desk keeps no password of the guard on duty";
    }
}

// The cases show that names are trimmed and ignore letter case while passwords keep it. A blank
// name passes the empty check but then fails the lookup. A name and password full of quote
// characters are refused with the ordinary message.
INSTANTIATE_TEST_SUITE_P(Cases, LoginAttempt, ::testing::Values(
    Attempt{"admin", "582", nullptr, "admin"},
    Attempt{"  admin ", "582", nullptr, "admin"},           // the name is trimmed
    Attempt{"ADMIN", "582", nullptr, "admin"},              // names ignore letter case
    Attempt{"guard", "PassWord", nullptr, "Guard"},
    Attempt{"Guard", "password", "登录名或密码错误", nullptr}, // passwords do not
    Attempt{"admin", "583", "登录名或密码错误", nullptr},
    Attempt{"nobody", "582", "登录名或密码错误", nullptr},
    Attempt{"   ", "582", "登录名或密码错误", nullptr},       // blanks pass the empty check
    Attempt{"", "582", "姓名、密码不能为空！", nullptr},
    Attempt{"admin", "", "姓名、密码不能为空！", nullptr},
    Attempt{"admin' --", "x' or '1'='1", "登录名或密码错误", nullptr}),
    [](const auto &info) {
        // Name and password together form each instance's name, and gtest needs these to be
        // distinct.
        return vq::test::paramName(info.param.name) + "_" + vq::test::paramName(info.param.password);
    });

TEST_F(LoginWindow, SecondTryAfterAFailureLogsIn)
{
    // A failed attempt leaves the window usable, so the next correct attempt logs in and frees it.
    login(QStringLiteral("admin"), QStringLiteral("bad"));
    ASSERT_TRUE(form);
    login(QStringLiteral("admin"), QStringLiteral("582"));
    EXPECT_TRUE(loggedIn);
    EXPECT_FALSE(form);
}

TEST_F(LoginWindow, CancelLeavesTheFlagClearAndFreesTheWindow)
{
    form->Edit1->setText(QStringLiteral("admin"));
    form->Edit2->setText(QStringLiteral("582"));
    // Cancel with valid credentials typed in must still leave the flag clear and the guard name
    // empty.
    form->BitBtn3->click();
    flushDeletes();
    EXPECT_FALSE(loggedIn);
    EXPECT_FALSE(form);
    EXPECT_TRUE(option->guard.name.isEmpty());
}

TEST_F(LoginWindow, ExecReturnsWhenTheGuardLogsIn)
{
    form->close();
    flushDeletes();
    bool flag = true;
    QPointer<TFormLogin> modal = new TFormLogin(nullptr, flag);
    // exec() blocks, so the clicks are queued to run inside its modal loop. Using `modal` as the
    // context object drops the call if the window is already gone.
    QTimer::singleShot(0, modal, [modal] {
        modal->Edit1->setText(QStringLiteral("admin"));
        modal->Edit2->setText(QStringLiteral("582"));
        modal->BitBtn2->click();
    });
    modal->exec();
    flushDeletes();
    EXPECT_TRUE(flag);
    EXPECT_FALSE(modal);
}

// A store that cannot be used: its reason is shown, and the guard is not
// told that the name or password is wrong.
struct UnusableStore {
    const char *name;
    // Prepares the folder before TDataModule1 opens it. An ASSERT inside only returns from the
    // lambda.
    std::function<void(const QString &folder)> make;
};

class LoginWithoutDatabase : public ::testing::TestWithParam<UnusableStore> {};

TEST_P(LoginWithoutDatabase, EveryAttemptShowsTheReasonAndIsRefused)
{
    testApp();
    QTemporaryDir dir;
    GetParam().make(dir.path());
    RecordingReporter reporter;
    ScopedReporter scoped(&reporter);
    TDataModule1 dm(dir.path());
    ASSERT_FALSE(dm.isOpen());
    // Opening the unusable store must report exactly one message. It is cleared afterwards so that
    // only the login clicks are counted.
    ASSERT_EQ(reporter.messages.size(), 1);
    const QString dbError = reporter.messages[0].text;
    reporter.clear();

    bool flag = true;
    QPointer<TFormLogin> form = new TFormLogin(nullptr, flag);
    form->show();
    // Two attempts show the store's reason is repeated on every click rather than told once. It
    // also takes the place of the wrong name or password message.
    for (int i = 0; i < 2; ++i) {
        form->Edit1->setText(QStringLiteral("admin"));
        form->Edit2->setText(QStringLiteral("582"));
        form->BitBtn2->click();
    }
    EXPECT_EQ(reporter.texts(), (QStringList{dbError, dbError}));
    EXPECT_FALSE(flag);
    ASSERT_TRUE(form);
    form->close();
    flushDeletes();
}

const UnusableStore kUnusableStores[] = {
    {"NotADatabase",
     [](const QString &folder) {
         QFile f(folder + QStringLiteral("/db.sqlite"));
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray("garbage, not a database").repeated(100));
     }},
    {"RenamedColumn",
     [](const QString &folder) {
         // A fresh store is valid; renaming the password column of MJAccount leaves a store the
         // login query cannot use. `fresh` closes at the end of the lambda, before the test opens
         // the folder again.
         TDataModule1 fresh(folder);
         ASSERT_TRUE(fresh.isOpen());
         QSqlQuery q(fresh.ADOConnection_update());
         ASSERT_TRUE(q.exec(QStringLiteral("ALTER TABLE MJAccount RENAME COLUMN 密码 TO 口令")));
     }},
};
INSTANTIATE_TEST_SUITE_P(Stores, LoginWithoutDatabase, ::testing::ValuesIn(kUnusableStores),
                         [](const auto &info) { return std::string(info.param.name); });

// The initial password: the hint shows it only while it works, and a login
// with it asks for a new one (which can wait). Typed and clicked as a guard.
class InitialPassword : public LoginWindow {
protected:
    // A new login window, typed into and clicked with real events;
    // `whileModal` runs inside the first modal window the login opens.
    void loginByKeys(const QString &name, const QString &password, std::function<void()> whileModal = {})
    {
        if (form)
            form->close();
        flushDeletes();
        form = new TFormLogin(nullptr, loggedIn);
        form->show();
        // The window offers the last guard's name; a guard types over it.
        form->Edit1->selectAll();
        QTest::keyClicks(form->Edit1, name);
        QTest::keyClicks(form->Edit2, password);
        // Queued before the click, because the click opens the modal window and blocks inside its
        // event loop, which is where this timer fires.
        if (whileModal)
            QTimer::singleShot(0, whileModal);
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        flushDeletes();
    }
    // A separate window on the stack with its own flag, so `loggedIn` is not touched. With
    // delete-on-close off, leaving the scope is its only destruction.
    bool hintShown()
    {
        bool flag = false;
        TFormLogin fresh(nullptr, flag);
        fresh.setAttribute(Qt::WA_DeleteOnClose, false);
        fresh.show();
        return fresh.Edit_ts->isVisible();
    }
    QStringList logged(const QString &action)
    {
        QStringList out;
        // Collects today's audit entries with the given action as "guard:detail".
        for (const auto &a : listAudit(QDate::currentDate(), QDate::currentDate()))
            if (a->action == action)
                out << a->guard + u':' + a->detail;
        return out;
    }
};

TEST_F(InitialPassword, PostponedThenChangedThroughTheEditWindow)
{
    const QString ask = QStringLiteral("admin 仍在使用初始密码，任何人都可以用它登录。\n现在修改密码吗？（选“否”下次登录时再提醒）");
    // "否": logged in all the same, asked again next time.
    reporter.answers = {false};
    loginByKeys(QStringLiteral("admin"), QStringLiteral("582"));
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(reporter.questions, QStringList{ask});
    EXPECT_TRUE(accountHasPassword(QStringLiteral("admin"), QStringLiteral("582")));
    EXPECT_TRUE(hintShown());

    // "是": the edit window opens on admin; a slip in the repeat is caught.
    reporter.clear();
    reporter.answers = {true};
    loginByKeys(QStringLiteral("admin"), QStringLiteral("582"), [this] {
        auto *edit = qobject_cast<TFormAccountEdit *>(QApplication::activeModalWidget());
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->Edit1->text(), QStringLiteral("admin"));
        EXPECT_TRUE(edit->Edit1->isReadOnly());
        EXPECT_EQ(edit->Edit2->echoMode(), QLineEdit::Password);
        EXPECT_EQ(edit->Edit3->echoMode(), QLineEdit::Password);
        QTest::keyClicks(edit->Edit2, QStringLiteral("Gate-2026"));
        // The repeated password differs, so the edit window must report the mismatch and empty the
        // first password field before the retry.
        QTest::keyClicks(edit->Edit3, QStringLiteral("Gate-2025"));
        QTest::mouseClick(edit->BitBtn1, Qt::LeftButton);
        EXPECT_EQ(reporter.texts(), QStringList{QStringLiteral("两次输入的密码不一致，请重新输入。")});
        EXPECT_TRUE(edit->Edit2->text().isEmpty());
        QTest::keyClicks(edit->Edit2, QStringLiteral("Gate-2026"));
        QTest::keyClicks(edit->Edit3, QStringLiteral("Gate-2026"));
        // Return in the repeat field submits the edit window just as its button would.
        QTest::keyClick(edit->Edit3, Qt::Key_Return);
    });
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(reporter.questions, QStringList{ask});
    EXPECT_TRUE(accountHasPassword(QStringLiteral("admin"), QStringLiteral("Gate-2026")));
    // The change is audited as made by admin about admin.
    EXPECT_EQ(logged(audit::PasswordChanged), QStringList{QStringLiteral("admin:admin")});
    EXPECT_FALSE(hintShown()) << "the hint would show a password that no longer works";

    // With the new password nothing is asked; the old one no longer works.
    reporter.clear();
    loginByKeys(QStringLiteral("admin"), QStringLiteral("Gate-2026"));
    EXPECT_TRUE(loggedIn);
    EXPECT_TRUE(reporter.questions.isEmpty());
    loginByKeys(QStringLiteral("admin"), QStringLiteral("582"));
    EXPECT_FALSE(loggedIn);
    EXPECT_EQ(reporter.texts(), QStringList{QStringLiteral("登录名或密码错误")});
}

TEST_F(InitialPassword, OtherGuardsAreNotAskedAndTheHintFollowsAdminOnly)
{
    // "Admin" is a second account holding the initial password, while admin's own password is
    // changed. The hint follows only the account named admin, and only admin is asked to change
    // it.
    ASSERT_TRUE(addAccount({QStringLiteral("Admin"), QStringLiteral("582")}));
    ASSERT_TRUE(changePassword({QStringLiteral("admin"), QStringLiteral("other")}));
    EXPECT_FALSE(hintShown());
    loginByKeys(QStringLiteral("Admin"), QStringLiteral("582"));
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(option->guard.name, QStringLiteral("Admin"));
    EXPECT_TRUE(reporter.questions.isEmpty());
}

// A damaged password record: that account cannot log in and says why; the
// administrator is told once; everybody else logs in.
TEST_F(InitialPassword, DamagedRecordRefusesItsAccountAndAdminIsToldOnce)
{
    ASSERT_TRUE(changePassword({QStringLiteral("admin"), QStringLiteral("Gate-2026")}));
    QSqlQuery q(dm->ADOConnection_update());
    // The stored password of Guard is cut to its first 40 characters.
    ASSERT_TRUE(q.exec(QStringLiteral("UPDATE MJAccount SET 密码=substr(密码,1,40) WHERE 姓名='Guard'")));
    const QString damaged = QStringLiteral("账户“Guard”的密码记录已损坏，不能用它登录。请管理员在“门卫管理”中为它设置新密码。");

    loginByKeys(QStringLiteral("Guard"), QStringLiteral("PassWord"));
    EXPECT_FALSE(loggedIn);
    EXPECT_EQ(reporter.texts(), QStringList{damaged});

    reporter.clear();
    // Admin still logs in and is shown the damaged-record text once. A second admin login shows
    // nothing.
    loginByKeys(QStringLiteral("admin"), QStringLiteral("Gate-2026"));
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(reporter.texts(), QStringList{damaged});
    reporter.clear();
    loginByKeys(QStringLiteral("admin"), QStringLiteral("Gate-2026"));
    EXPECT_TRUE(loggedIn);
    EXPECT_TRUE(reporter.texts().isEmpty()) << "told once";
}
