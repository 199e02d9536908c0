/*
 * Builds the account edit dialog and, on 确定, checks what was typed, then hands it to addAccount
 * (mode 0) or changePassword (mode 1). The caller's accountInfo carries the name in and the
 * outcome out. Its password holds the typed text only for the store call and is cleared before and
 * after it. The caller's flag starts false, is set from the store call's return value, and a
 * success is audited by name.
 */
#include "TFormAccountEdit.h"

#include "Storemanage_audit.h"

#include "Reporter.h"
#include "Storemanage_account.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vondrel {

TFormAccountEdit::TFormAccountEdit(QWidget *owner, bool &result, int mode, accountInfo &account)
    : QDialog(owner), m_result(result), m_mode(mode), m_account(account)
{
    // The window frees itself when it closes, so after exec returns only the caller's referenced
    // flag and account remain.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("账户编辑"));
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("姓名"), this), 0, 0);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    grid->addWidget(Edit1, 0, 1);
    Label2 = new QLabel(m_mode == 1 ? QStringLiteral("新密码") : QStringLiteral("密码"), this);
    grid->addWidget(Label2, 1, 0);
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    grid->addWidget(Edit2, 1, 1);
    Label3 = new QLabel(m_mode == 1 ? QStringLiteral("重复新密码") : QStringLiteral("重复密码"), this);
    grid->addWidget(Label3, 2, 0);
    Edit3 = new QLineEdit(this);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    grid->addWidget(Edit3, 2, 1);
    for (QLineEdit *e : {Edit2, Edit3}) {
        e->setEchoMode(QLineEdit::Password);
        // As in the login window: typed characters show as "*".
        e->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    }
    auto *buttons = new QHBoxLayout;
    BitBtn1 = new QPushButton(QStringLiteral("确定"), this);
    BitBtn2 = new QPushButton(QStringLiteral("取消"), this);
    BitBtn1->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    grid->addLayout(buttons, 3, 0, 1, 2);
    connect(BitBtn1, &QPushButton::clicked, this, &TFormAccountEdit::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFormAccountEdit::BitBtn2Click);
    resize(320, 160);

    // Mode 1 fills the name from the caller's account and locks it, so only the password changes;
    // any other mode leaves the name empty and editable.
    if (m_mode == 1) {
        Edit1->setText(m_account.name);
        Edit1->setReadOnly(true);
        Edit2->setFocus();
    }
    // Clears any password the caller passed in and the flag, so a window closed any other way
    // leaves the flag false.
    m_account.password.clear();
    m_result = false;
}

void TFormAccountEdit::BitBtn1Click()
{
    // Trimmed text is checked, so a name or password of spaces alone counts as empty.
    if (Edit1->text().trimmed().isEmpty() || Edit2->text().trimmed().isEmpty()) {
        reportWarning(QStringLiteral("姓名、密码均不可为空！"));
        return;
    }
    // Nobody sees what was typed: a second typing catches a slip.
    if (Edit2->text().trimmed() != Edit3->text().trimmed()) {
        reportWarning(QStringLiteral("两次输入的密码不一致，请重新输入。"));
        Edit2->clear();
        Edit3->clear();
        Edit2->setFocus();
        return;
    }
    m_account.name = Edit1->text().trimmed();
    // A taken name is said as such, and what was typed stays for a new name.
    if (m_mode == 0 && accountExists(m_account.name)) {
        reportWarning(QStringLiteral("门卫“%1”已经存在，请换一个姓名。").arg(m_account.name));
        Edit1->setFocus();
        Edit1->selectAll();
        return;
    }
    m_account.password = Edit2->text().trimmed();
    // Whatever the store call returns, the password is cleared right after it.
    const bool ok = m_mode == 0 ? addAccount(m_account) : changePassword(m_account);
    m_account.password.clear();
    m_result = ok;
    // The account's name only, never its password.
    if (ok)
        appendAudit(m_mode == 0 ? audit::AccountAdded : audit::PasswordChanged, QString(), m_account.name);
    if (!ok)
        reportError(QStringLiteral("操作失败"));
    // Closes on failure too; the caller learns the outcome only from the flag.
    close();
}

void TFormAccountEdit::BitBtn2Click()
{
    m_result = false;
    close();
}

} // namespace vondrel
