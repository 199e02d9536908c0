/*
 * Builds the database settings page. Two radio buttons choose the embedded file or a server, a
 * form holds the server's connection fields, and three buttons test, migrate or save. The
 * constructor fills the form from the current option, or from the ServerSettings defaults when
 * there is none, and wires the buttons. settings() reads the form back, and each button handler
 * works from that. Saving writes the choice into the option and, for a server, the password into
 * its own file, then saves the option; nothing here reopens the store.
 */
#include "DatabasePage.h"

#include "DeskOption.h"
#include "Reporter.h"
#include "ServerChoice.h"
#include "StoreMigration.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vondrel {

DatabasePage::DatabasePage(const QString &dataFolder, QWidget *parent) : QWidget(parent), m_dataFolder(dataFolder)
{
    auto *layout = new QVBoxLayout(this);
    Embedded = new QRadioButton(QStringLiteral("本机数据库（内置，单台门岗）"), this);
    Server = new QRadioButton(QStringLiteral("数据库服务器（多个门岗共用一份登记）"), this);
    layout->addWidget(Embedded);
    layout->addWidget(Server);
    auto *form = new QFormLayout;
    Host = new QLineEdit(this);
    Port = new QSpinBox(this);
    // The range 1 to 65535 admits only valid TCP ports; setValue clamps a stored port outside it
    // to the nearer end.
    Port->setRange(1, 65535);
    Database = new QLineEdit(this);
    User = new QLineEdit(this);
    Password = new QLineEdit(this);
    Password->setEchoMode(QLineEdit::Password);
    TlsMode = new QComboBox(this);
    // The items are PostgreSQL's sslmode names, so currentText() goes into the settings as it
    // stands. On this non-editable box, setCurrentText with a stored mode not in the list leaves
    // "disable" selected.
    TlsMode->addItems({QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                       QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")});
    form->addRow(QStringLiteral("服务器地址"), Host);
    form->addRow(QStringLiteral("端口"), Port);
    form->addRow(QStringLiteral("数据库"), Database);
    form->addRow(QStringLiteral("用户名"), User);
    form->addRow(QStringLiteral("密码"), Password);
    form->addRow(QStringLiteral("加密方式 (TLS)"), TlsMode);
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    TestButton = new QPushButton(QStringLiteral("测试连接"), this);
    MigrateButton = new QPushButton(QStringLiteral("迁移到服务器"), this);
    SaveButton = new QPushButton(QStringLiteral("保存"), this);
    // autoDefault is off, so Return typed into a field does not press one of these buttons.
    for (QPushButton *b : {TestButton, MigrateButton, SaveButton}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    Status = new QLabel(this);
    Status->setWordWrap(true);
    layout->addWidget(Status);
    layout->addWidget(new QLabel(QStringLiteral("改动在下次启动时生效。密码保存在数据文件夹中只有本用户能读的文件里。"), this));
    layout->addStretch();

    // Without a current option the form shows the ServerSettings defaults and the embedded choice
    // is checked.
    ServerSettings s;
    bool server = false;
    if (const Option *o = currentOption()) {
        s = serverSettingsFrom(*o, m_dataFolder);
        server = o->usesServer();
    }
    (server ? Server : Embedded)->setChecked(true);
    Host->setText(s.host);
    Port->setValue(s.port);
    Database->setText(s.database);
    User->setText(s.user);
    Password->setText(s.password);
    TlsMode->setCurrentText(s.tlsMode);
    // Only Embedded's toggled is connected. The two radio buttons share a parent and are
    // exclusive, so checking either one toggles Embedded, and this one connection sees every
    // change.
    connect(Embedded, &QRadioButton::toggled, this, &DatabasePage::syncEnabled);
    connect(TestButton, &QPushButton::clicked, this, &DatabasePage::testClick);
    connect(MigrateButton, &QPushButton::clicked, this, &DatabasePage::migrateClick);
    connect(SaveButton, &QPushButton::clicked, this, &DatabasePage::saveClick);
    // Called once by hand because setChecked ran before the connection existed, so the enabled
    // state would otherwise not match the initial choice.
    syncEnabled();
}

void DatabasePage::syncEnabled()
{
    const bool server = Server->isChecked();
    // SaveButton is left out of the list: saving the embedded choice needs it too.
    for (QWidget *w : std::initializer_list<QWidget *>{Host, Port, Database, User, Password, TlsMode, TestButton, MigrateButton})
        w->setEnabled(server);
}

ServerSettings DatabasePage::settings() const
{
    ServerSettings s;
    s.host = Host->text().trimmed();
    s.port = Port->value();
    s.database = Database->text().trimmed();
    s.user = User->text().trimmed();
    // Every field but the password is trimmed, so spaces typed into a password stay part of it.
    s.password = Password->text();
    s.tlsMode = TlsMode->currentText();
    return s;
}

void DatabasePage::testClick()
{
    // checkServer runs on this thread and blocks the window until it returns; the wait cursor is
    // the only sign of that.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const ServerCheck c = checkServer(settings());
    QApplication::restoreOverrideCursor();
    Status->setText(c.message);
    if (c.ok())
        reportInfo(c.message);
    else
        reportError(c.message);
}

void DatabasePage::migrateClick()
{
    const ServerSettings s = settings();
    // Answering no returns before anything is read or written.
    if (!askYesNo(QStringLiteral("把本机的来访记录、照片、门卫账户、来访事由、关注名单和操作日志复制到 %1？本机数据库不会改动。")
                      .arg(s.describe())))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const Option *o = currentOption();
    // The guard's name from the current option is passed along; without an option an empty name is
    // passed.
    const MigrationResult r = migrateToServer(s, o ? o->guard.name : QString());
    QApplication::restoreOverrideCursor();
    Status->setText(r.message);
    if (r.ok)
        reportInfo(r.message);
    else
        reportError(r.message);
}

void DatabasePage::saveClick()
{
    Option *o = currentOption();
    if (!o)
        return;
    // The option in memory is updated first; the ini file is written only by o->save below, after
    // the password has been kept.
    o->storeEngine = Server->isChecked() ? QStringLiteral("server") : QStringLiteral("embedded");
    const ServerSettings s = settings();
    putServerSettings(*o, s);
    QString error;
    // The password file is written only for the server choice; saving the embedded choice leaves
    // any stored password file as it is.
    if (Server->isChecked() && !saveServerPassword(m_dataFolder, s.password, &error)) {
        reportError(QStringLiteral("不能保存服务器密码: %1").arg(error));
        return;
    }
    if (!o->save(&error)) {
        reportError(Option::saveFailedText(o->iniPath, error));
        return;
    }
    // The status says the change waits for the next start, because nothing here reopens the store.
    Status->setText(QStringLiteral("已保存，下次启动时生效。"));
}

} // namespace vondrel
