// "系统设置" page "数据库", driven with the mouse and keyboard as an admin
// does: the server chosen, tested, saved; after a restart the choice is
// there and the password is in its own private file, not in "Vondrel.ini".
#include "DeskFixture.h"

#include "DatabasePage.h"
#include "FreePort.h"
#include "ServerChoice.h"
#include "TFormSYS.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <sys/stat.h>

using namespace vondrel;
using namespace vondrel::test;

namespace {

class DatabasePageTest : public DeskFixture {
protected:
    // Opens the settings window and reaches the page with a real click at the centre of the tab
    // header at index 1. WA_DeleteOnClose is turned off so that closing the window never deletes
    // it while the returned unique_ptr still owns it.
    std::unique_ptr<TFormSYS> openPage()
    {
        auto w = std::make_unique<TFormSYS>();
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        QTabBar *bar = w->Tabs->tabBar();
        EXPECT_EQ(w->Tabs->tabText(1), u("数据库"));
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        EXPECT_EQ(w->Tabs->currentWidget(), w->DatabaseTab);
        return w;
    }
    // Clicks near the left edge at mid height instead of at QTest's default centre point.
    static void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2)); }
    // Replaces the field's whole text through keystrokes (select all, Delete, then typing), so the
    // edit reacts as it would to a user rather than to setText.
    static void retype(QLineEdit *e, const QString &text)
    {
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
};

} // namespace

TEST_F(DatabasePageTest, ServerIsChosenTestedAndSavedApartFromItsPassword)
{
    auto w = openPage();
    DatabasePage *p = w->DatabaseTab;
    // The test button stays disabled while the embedded store is chosen, and choosing Server is
    // what enables it.
    EXPECT_TRUE(p->Embedded->isChecked()); // the default
    EXPECT_FALSE(p->TestButton->isEnabled());
    click(p->Server);
    ASSERT_TRUE(p->Server->isChecked());
    ASSERT_TRUE(p->TestButton->isEnabled());
    retype(p->Host, u("127.0.0.1"));
    // With nothing listening on this port the connection test must fail, and its one report has to
    // name host, port and database exactly as entered.
    const int port = vq::test::freePort(); // nothing listens there
    p->Port->setValue(port);
    retype(p->Database, u("gate_db"));
    retype(p->User, u("desk1"));
    // The password holds a quote and a backslash, so a value mangled on its way to its own file
    // and back would fail the comparison after the restart.
    retype(p->Password, u("Pw'1\\x"));
    p->TlsMode->setCurrentText(u("disable"));

    QTest::mouseClick(p->TestButton, Qt::LeftButton);
    ASSERT_EQ(reporter.messages.size(), 1);
    EXPECT_TRUE(reporter.messages[0].text.contains(u("无法连接数据库服务器 127.0.0.1:%1/gate_db").arg(port)))
        << reporter.messages[0].text.toStdString();
    EXPECT_EQ(p->Status->text(), reporter.messages[0].text);

    // A failed connection test does not block saving: the save adds no second message.
    QTest::mouseClick(p->SaveButton, Qt::LeftButton);
    EXPECT_EQ(reporter.messages.size(), 1);
    w.reset();

    // The options file has the server and no password.
    QFile ini(dataFolder + u("Vondrel.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_TRUE(text.contains("storeEngine=server")) << text.constData();
    EXPECT_TRUE(text.contains("serverDatabase=gate_db"));
    EXPECT_FALSE(text.contains("Pw'1"));
    // Masking st_mode with 0777 drops the file-type bits and keeps only the permissions. 0600
    // means read and write for the owner and nothing for anyone else.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(serverPasswordPath(dataFolder)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A restart reads it all back.
    option = std::make_unique<Option>(dataFolder + u("Vondrel.ini"));
    setCurrentOption(option.get());
    option->guard = {u("admin"), u("582")};
    EXPECT_TRUE(option->usesServer());
    auto again = openPage();
    EXPECT_TRUE(again->DatabaseTab->Server->isChecked());
    EXPECT_EQ(again->DatabaseTab->Port->value(), port);
    EXPECT_EQ(again->DatabaseTab->User->text(), u("desk1"));
    EXPECT_EQ(again->DatabaseTab->Password->text(), u("Pw'1\\x"));
    EXPECT_EQ(again->DatabaseTab->TlsMode->currentText(), u("disable"));

    // Back to the embedded file.
    click(again->DatabaseTab->Embedded);
    QTest::mouseClick(again->DatabaseTab->SaveButton, Qt::LeftButton);
    // The embedded choice is checked in a separately read Option, so it must have reached the
    // file.
    Option reread(dataFolder + u("Vondrel.ini"));
    EXPECT_FALSE(reread.usesServer());
}
