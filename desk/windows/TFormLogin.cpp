#include "TFormLogin.h"

#include "OfflineLogin.h"

#include "Storemanage_audit.h"

#include "DeskOption.h"
#include "Reporter.h"
#include "Storemanage_account.h"
#include "TDataModule1.h"
#include "TFormAccountEdit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <QSet>

#include <exception>

namespace vondrel {

TFormLogin::TFormLogin(QWidget *owner, bool &loggedIn)
    : TFormbase(owner)
    , m_loggedIn(loggedIn)
{
    setWindowTitle(QStringLiteral("当班门卫登录"));

    Label1 = new QLabel(QStringLiteral("门卫姓名"), clientArea());
    Label2 = new QLabel(QStringLiteral("登录密码"), clientArea());
    Edit1 = new QLineEdit(clientArea());
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit2 = new QLineEdit(clientArea());
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setEchoMode(QLineEdit::Password);
    // Typed characters show as "*", whatever the style's own mask character.
    Edit2->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    Label1->setBuddy(Edit1);
    Label2->setBuddy(Edit2);

    BitBtn2 = new QPushButton(QStringLiteral("登录"), clientArea());
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setDefault(true);
    BitBtn2->setAutoDefault(true);
    BitBtn3 = new QPushButton(QStringLiteral("取消"), clientArea());
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn3->setAutoDefault(false);

    Edit_ts = new QLineEdit(clientArea());
    Edit_ts->setObjectName(QStringLiteral("Edit_ts"));
    Edit_ts->setReadOnly(true);
    Edit_ts->setFrame(false);
    Edit_ts->setFocusPolicy(Qt::NoFocus);
    Edit_ts->setText(QStringLiteral("初始账户：admin  密码：582，admin为管理员账户，具有管理账户及系统设置的权限。"));
    Edit_ts->setCursorPosition(0);
    // Takes the window's colour so that it reads as plain text.
    QPalette pal = Edit_ts->palette();
    pal.setColor(QPalette::Base, palette().color(QPalette::Window));
    Edit_ts->setPalette(pal);
    // The hint gives the initial password away: only while it still works.
    Edit_ts->setVisible(accountHasPassword(initialAdminName(), initialAdminPassword()));

    auto *grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(Edit1, 0, 1);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(Edit2, 1, 1);
    grid->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn3);

    auto *layout = new QVBoxLayout(clientArea());
    layout->setContentsMargins(24, 16, 24, 12);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->addWidget(Edit_ts);

    resize(620, Edit_ts->isVisibleTo(this) ? 230 : 200);

    connect(BitBtn2, &QPushButton::clicked, this, &TFormLogin::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TFormLogin::BitBtn3Click);
    // Escape (reject) counts as "取消".
    connect(this, &QDialog::rejected, this, [this] { m_loggedIn = false; });

    Edit1->clear();
    Edit2->clear();
    m_loggedIn = false;
    // The guard who logged in last is offered; the password is typed.
    if (const Option *option = currentOption(); option && !option->lastGuard.isEmpty()) {
        Edit1->setText(option->lastGuard);
        Edit2->setFocus();
    }
}

void TFormLogin::BitBtn2Click()
{
    if (Edit1->text().isEmpty() || Edit2->text().isEmpty()) {
        reportWarning(QStringLiteral("姓名、密码不能为空！"));
        return;
    }
    try {
        const QString typed = Edit1->text().trimmed();
        const QString password = Edit2->text().trimmed();
        TDataModule1 *dm = TDataModule1::instance();
        // The server is away (at the start, or since): the desk's record of
        // this guard's last login with the server decides.
        if (dm && dm->isServerAway()) {
            if (!checkRememberedLogin(dm->dataFolder(), typed, password)) {
                Edit2->clear();
                Edit2->setFocus();
                reportWarning(offlineLoginRefusedText());
                return;
            }
            if (Option *option = currentOption()) {
                option->guard = accountInfo{typed, QString()};
                option->lastGuard = typed;
            }
            m_loggedIn = true;
            accept();
            return;
        }
        LoginResult login = tryLogin(typed, password);
        // A store that cannot be asked has told its reason already; the
        // guard's name and password are not to blame.
        if (login.outcome == LoginOutcome::StoreFailed)
            return;
        std::unique_ptr<accountInfo> &account = login.account;
        // The name as typed, never the password.
        appendAudit(account ? account->name : typed, account ? audit::LoginOk : audit::LoginFailed, QString(),
                    login.outcome == LoginOutcome::Unusable
                        ? QStringLiteral("输入的登录名：%1（密码记录不可用）").arg(typed)
                        : QStringLiteral("输入的登录名：%1").arg(typed));
        if (login.outcome == LoginOutcome::Unusable) {
            reportWarning(login.message);
            return;
        }
        if (!account) {
            // A wrong password is typed again from the start.
            Edit2->clear();
            Edit2->setFocus();
            reportWarning(QStringLiteral("登录名或密码错误"));
            return;
        }
        // For a login while the server is away (a hash, kept on this desk).
        if (dm && dm->engine() == StoreEngine::Postgres)
            rememberLogin(dm->dataFolder(), account->name, password);
        // The desk keeps who is on duty, not a password or its hash.
        if (Option *option = currentOption()) {
            option->guard = accountInfo{account->name, QString()};
            option->lastGuard = account->name;
        }
        if (account->name == initialAdminName()) {
            tellUnusableAccounts();
            if (password == initialAdminPassword())
                offerInitialPasswordChange();
        }
        m_loggedIn = true;
        accept();
    } catch (const std::exception &e) {
        reportError(QString::fromLocal8Bit(e.what()));
    }
}

void TFormLogin::offerInitialPasswordChange()
{
    // The change can wait (a guard handing over in a hurry); the question
    // comes back at every login with the initial password.
    if (!askYesNo(QStringLiteral("admin 仍在使用初始密码，任何人都可以用它登录。\n现在修改密码吗？（选“否”下次登录时再提醒）")))
        return;
    accountInfo admin{initialAdminName(), QString()};
    bool changed = false;
    auto *edit = new TFormAccountEdit(this, changed, 1, admin);
    edit->exec();
}

void TFormLogin::tellUnusableAccounts()
{
    // Once per account and database in a run: a damaged record is news to
    // the administrator the first time, not at every change of shift.
    static QSet<QString> told;
    const TDataModule1 *dm = TDataModule1::instance();
    const QString file = dm ? dm->dbPath() : QString();
    QStringList lines;
    for (const UnusableAccount &a : unusablePasswordAccounts()) {
        const QString key = file + QLatin1Char('\n') + a.name;
        if (told.contains(key))
            continue;
        told.insert(key);
        lines << a.message;
    }
    if (!lines.isEmpty())
        reportWarning(lines.join(QLatin1Char('\n')));
}

void TFormLogin::BitBtn3Click()
{
    m_loggedIn = false;
    reject();
}

} // namespace vondrel
