// Pages 5 to 7 of the camera settings, offscreen, over a live camera on the
// test picture: the storage and recording panel's lists and rules, the FTP
// panel with its folder wizard against a real FTP server on 127.0.0.1, and
// the broadcast panel's test broadcast read by ffprobe.
#include "CamWindowsSupport.h"
#include "FreePort.h"
#include "FtpTestSupport.h"
#include "FtpUploader.h"
#include "IniFile.h"
#include "MediaPanels.h"
#include "ParamName.h"
#include "RecordClass_FTP.h"
#include "SoapTestServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

using namespace quorvel;
using vq::test::freePort;
using camwindowstest::LiveCamera;
using camwindowstest::saveScreenshot;
using enginetest::waitUntil;
using ftptest::FtpTestServer;

namespace {

// Collects every entry of a combo box in list order, so a whole list can be compared with an
// option list in one expectation. An empty box gives an empty list.
QStringList itemTexts(const QComboBox *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

// Gives the first-column texts of the direct children of a tree node, in the order the tree holds
// them. Callers sort the result before comparing it with a fixed list when the order is not part
// of the check.
QStringList childTexts(const QTreeWidgetItem *node)
{
    QStringList out;
    for (int i = 0; i < node->childCount(); ++i)
        out << node->child(i)->text(0);
    return out;
}

// Returns the first direct child whose first-column text equals `name`, or null when none matches.
// Callers that go a level deeper first assert the result is not null.
QTreeWidgetItem *childNamed(QTreeWidgetItem *node, const QString &name)
{
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->text(0) == name)
            return node->child(i);
    return nullptr;
}

// Reads the icon index the wizard keeps under Qt::UserRole in column 0. The tests expect 0 for a
// folder and 2 for a file. A node without that data reads as 0, because toInt of an invalid
// variant is 0.
int imageOf(const QTreeWidgetItem *node)
{
    return node->data(0, Qt::UserRole).toInt();
}

// Gives the first-column texts of the log's top-level rows, top to bottom. The newest row is on
// top, so first() is the latest message and last() the earliest.
QStringList logTexts(const QTreeWidget *log)
{
    QStringList out;
    for (int i = 0; i < log->topLevelItemCount(); ++i)
        out << log->topLevelItem(i)->text(0);
    return out;
}

// Creates the parent folders first, so a path several levels deep below the server root can be
// written. An ASSERT inside a void helper only returns from the helper, so the calling test goes
// on after a failed open.
void makeFile(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Fixture for pages 5 to 7. It adds helpers to open the FTP page, to point the library at a test
// SOAP service for the public address, and to wait for the asynchronous ends of the broadcast test
// and of the wizard steps.
class MediaPanels : public LiveCamera {
protected:
    // Opens page 6 for slot 0. With a server it fills in the address, port, user and password so
    // the wizard can log in. With null it leaves the fields as they were loaded from the FTP
    // record.
    TFrame_Panel6 *openFtpPage(const FtpTestServer *server)
    {
        openPage(6);
        auto *p = panel<TFrame_Panel6>();
        if (server) {
            p->Edit_FTPIP->setText(QStringLiteral("127.0.0.1"));
            p->Edit_FTPPORT->setText(QString::number(server->port()));
            p->Edit_FTPUSER->setText(server->options().user);
            p->Edit_FTPPASSWORD->setText(server->options().password);
        }
        return p;
    }
    // A public-address service answering `address`, configured for the
    // library; null when it cannot be configured.
    std::unique_ptr<broadcasttest::SoapTestServer> publicAddressService(const char *address)
    {
        // The test server is built with 200 and a SOAP envelope whose getIPResult element holds
        // `address`. That value comes back later as the host part of the public broadcast URL.
        auto service = std::make_unique<broadcasttest::SoapTestServer>(
            200, "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                 "<soap:Body><getIPResponse xmlns=\"http://tempuri.org/\"><getIPResult>"
                + QByteArray(address) + "</getIPResult></getIPResponse></soap:Body></soap:Envelope>");
        // Writes the service's URL into the library's ini file under
        // Settings/PublicAddressService, so the library reads the address from this service. A
        // failed save gives null, which every caller asserts against.
        IniFile ini = IniFile::load(lib->option()->iniPath);
        ini.write(QStringLiteral("Settings"), QStringLiteral("PublicAddressService"), QString::fromLatin1(service->url()));
        if (!ini.save(lib->option()->iniPath))
            return nullptr;
        return service;
    }
    // Clicks "测试" of page 7 and waits until the start it began has ended.
    bool clickTest(TFrame_Panel7 *p, int timeout_ms = 20000)
    {
        // The connection is made before the click so that a testFinished emitted during the click
        // itself is not missed. It is dropped afterwards because the lambda refers to a local flag
        // that goes out of scope.
        bool finished = false;
        const auto c = QObject::connect(p, &TFrame_Panel7::testFinished, [&] { finished = true; });
        QTest::mouseClick(p->BitBtn5, Qt::LeftButton);
        // waitUntil gives false once timeout_ms passes without the signal. The result is passed on
        // so tests can ASSERT on it and stop, rather than read a half-finished state.
        const bool ok = waitUntil([&] { return finished; }, timeout_ms);
        QObject::disconnect(c);
        return ok;
    }
    // Runs one wizard step to its end.
    bool step(FtpFolderWizard *wizard, const std::function<void()> &start, int timeout_ms = 20000)
    {
        // Same pattern as clickTest, for stepFinished. `start` runs after the connection is made,
        // so a step that ends inside `start` is still seen.
        bool finished = false;
        const auto c = QObject::connect(wizard, &FtpFolderWizard::stepFinished, [&] { finished = true; });
        start();
        const bool ok = waitUntil([&] { return finished; }, timeout_ms);
        QObject::disconnect(c);
        return ok;
    }
};

// --- Page 5 ------------------------------------------------------------------

TEST_F(MediaPanels, StorageListsSelectStoredNamesByPositionAndNothingWhenAbsent)
{
    // The option lists supply the entries, and the stored names pick positions in them.
    // "theoraenc" is the third video entry (index 2), "Line in" is the second audio input (index
    // 1), and the stored audio compressor appears in no list at all.
    Option &o = *lib->option();
    o.videoCompressors = {QStringLiteral("x264enc"), QStringLiteral("XviD MPEG-4 Codec"), QStringLiteral("theoraenc")};
    o.audioInputs = {QStringLiteral("Desk microphone"), QStringLiteral("Line in")};
    o.audioCompressors = {QStringLiteral("lamemp3enc"), QStringLiteral("MPEG Layer-3")};
    cam->ChangeSettings([&](CDataClass &d) {
        d.m_VideoCompressor = QStringLiteral("theoraenc");
        d.m_VideoCompressorRecommended = false;
        d.m_AudioCompressor = QStringLiteral("Not installed here");
        d.m_AudioCompressorRecommended = false;
        d.m_AudioDevice = QStringLiteral("Line in");
        d.m_Audio = true;
    });
    // Opening the page makes the panel read the camera data that ChangeSettings has just stored.
    openPage(5);
    auto *p = panel<TFrame_Panel5>();
    EXPECT_EQ(itemTexts(p->ComboBox_CompressFilter), o.videoCompressors);
    EXPECT_EQ(p->ComboBox_CompressFilter->currentIndex(), 2);
    EXPECT_EQ(p->ComboBox_AudioFilter->currentIndex(), 1);
    // An absent stored name selects nothing, giving index -1 and empty text, instead of falling
    // back to the first entry.
    EXPECT_EQ(p->ComboBox_CompressFilter_Audio->currentIndex(), -1);
    EXPECT_TRUE(p->ComboBox_CompressFilter_Audio->currentText().isEmpty());
    // Closing the window is what saves the panel into the camera data. The absent name must come
    // through that save unchanged.
    closeWindow();
    // A name shown as no selection is kept as stored.
    EXPECT_EQ(data().m_AudioCompressor, QStringLiteral("Not installed here"));
    EXPECT_EQ(data().m_VideoCompressor, QStringLiteral("theoraenc"));
}

TEST_F(MediaPanels, StorageRecommendedBoxesSoundGroupAndFormatPanels)
{
    Option &o = *lib->option();
    o.videoCompressors = {QStringLiteral("x264enc"), QStringLiteral("XviD MPEG-4 Codec")};
    o.audioInputs = {QStringLiteral("Desk microphone"), QStringLiteral("Line in")};
    o.audioCompressors = {QStringLiteral("MPEG Layer-3"), QStringLiteral("lamemp3enc")};
    // Everything starts unrecommended, with format 1, an explicit video and audio compressor, no
    // sound device and sound off. Each tick below then shows what a recommended choice does.
    // Format 1 shows the AVI panel.
    cam->ChangeSettings([&](CDataClass &d) {
        d.m_VideoFormatRecommended = false;
        d.m_VideoFormat = 1;
        d.m_VideoCompressorRecommended = false;
        d.m_VideoCompressor = QStringLiteral("x264enc");
        d.m_AudioCompressorRecommended = false;
        d.m_AudioCompressor = QStringLiteral("lamemp3enc");
        d.m_AudioDevice.clear();
        d.m_Audio = false;
    });
    openPage(5);
    auto *p = panel<TFrame_Panel5>();
    EXPECT_TRUE(p->Panel_avi->isVisibleTo(p));
    EXPECT_FALSE(p->Panel_wmv->isVisibleTo(p));

    // A recommended entry after the first locks its list; unticking frees it.
    p->CheckBox_CompressFilter->click();
    EXPECT_EQ(p->ComboBox_CompressFilter->currentText(), QStringLiteral("XviD MPEG-4 Codec"));
    EXPECT_FALSE(p->ComboBox_CompressFilter->isEnabled());
    p->CheckBox_CompressFilter->click();
    EXPECT_TRUE(p->ComboBox_CompressFilter->isEnabled());
    // A third click leaves the box ticked, which the saved m_VideoCompressorRecommended == true
    // below relies on.
    p->CheckBox_CompressFilter->click();

    // Switching sound on picks the first device when none is chosen.
    EXPECT_FALSE(p->ComboBox_AudioFilter->isEnabled());
    // With no device stored and sound off, the device list is disabled and selects nothing (-1).
    EXPECT_EQ(p->ComboBox_AudioFilter->currentIndex(), -1);
    // Ticking sound enables the list and, since nothing was chosen, selects index 0.
    p->CheckBox_Audio->click();
    EXPECT_TRUE(p->ComboBox_AudioFilter->isEnabled());
    EXPECT_EQ(p->ComboBox_AudioFilter->currentText(), QStringLiteral("Desk microphone"));
    // "MPEG Layer-3" is the first entry: selected, the list stays free.
    p->CheckBox_CompressFilter_Audio->click();
    EXPECT_EQ(p->ComboBox_CompressFilter_Audio->currentText(), QStringLiteral("MPEG Layer-3"));
    EXPECT_TRUE(p->ComboBox_CompressFilter_Audio->isEnabled());

    // The recommended format is WMV, with its list locked.
    p->CheckBox_VideoFormat->click();
    EXPECT_EQ(p->ComboBox_VideoFormat->currentText(), QStringLiteral("WMV"));
    EXPECT_FALSE(p->ComboBox_VideoFormat->isEnabled());
    EXPECT_TRUE(p->Panel_wmv->isVisibleTo(p));
    EXPECT_FALSE(p->Panel_avi->isVisibleTo(p));
    // Two list texts are checked as they are built: item 29 reads "30 FPS" and item 7 reads "1024
    // x 768".
    EXPECT_EQ(p->ComboBox_WMVFPS->itemText(29), QStringLiteral("30 FPS"));
    EXPECT_EQ(p->ComboBox_WMVSIZE->itemText(7), QStringLiteral("1024 x 768"));
    // Moving the slider updates the label at once to the value followed by "kbps".
    p->TrackBar_WMVBitRate->setValue(1000);
    EXPECT_EQ(p->Label_WMVBitRate->text(), QStringLiteral("1000kbps"));
    // The WMV lists save the chosen index: size index 1 and FPS index 14 come back as m_WMVSize 1
    // and m_WMVFPS 14.
    p->ComboBox_WMVSIZE->setCurrentIndex(1);
    p->ComboBox_WMVFPS->setCurrentIndex(14);
    p->ComboBox_GraphFormat->setCurrentIndex(1);
    // Ticking the fixed-name box enables its text field. The name typed there is saved as
    // m_FixedFileNameText, and the box itself as m_FixedFileName.
    p->CheckBox_graph_filename_nochange->click();
    EXPECT_TRUE(p->Edit_graph_filename_nochange_text->isEnabled());
    p->Edit_graph_filename_nochange_text->setText(QStringLiteral("gate.bmp"));
    // Taken while the window still exists, before the close that saves. Nothing is written unless
    // the screenshot folder variable is set.
    saveScreenshot(window, QStringLiteral("settings-storage.png"));
    closeWindow();

    // Every value below reaches the camera data only through the save that closeWindow triggered.
    const CDataClass &d = data();
    EXPECT_EQ(d.m_VideoFormat, 0);
    EXPECT_TRUE(d.m_VideoFormatRecommended);
    EXPECT_EQ(d.m_VideoCompressor, QStringLiteral("XviD MPEG-4 Codec"));
    EXPECT_TRUE(d.m_VideoCompressorRecommended);
    EXPECT_EQ(d.m_AudioCompressor, QStringLiteral("MPEG Layer-3"));
    EXPECT_TRUE(d.m_AudioCompressorRecommended);
    EXPECT_TRUE(d.m_Audio);
    EXPECT_EQ(d.m_AudioDevice, QStringLiteral("Desk microphone"));
    EXPECT_EQ(d.m_WMVBitRate, 1000);
    EXPECT_EQ(d.m_WMVSize, 1);
    EXPECT_EQ(d.m_WMVFPS, 14);
    EXPECT_EQ(d.m_GraphFormat, 1);
    EXPECT_TRUE(d.m_FixedFileName);
    EXPECT_EQ(d.m_FixedFileNameText, QStringLiteral("gate.bmp"));
}

TEST_F(MediaPanels, StorageFoldersChosenWithTheirTitlesAndUsedForPictures)
{
    openPage(5);
    auto *p = panel<TFrame_Panel5>();
    QStringList titles;
    const QString pictures = folder->path() + QStringLiteral("chosen pictures");
    QString answer;
    // chooseFolder replaces the folder dialog. It records each title and returns the current
    // `answer`, where an empty answer acts as a cancelled dialog.
    p->chooseFolder = [&](const QString &title, const QString &) {
        titles << title;
        return answer;
    };
    answer = folder->path() + QStringLiteral("recordings");
    // BitBtn1 picks the recordings folder and BitBtn4 the pictures folder, as the recorded titles
    // show. The second BitBtn4 click is the cancelled one.
    p->BitBtn1->click();
    answer = pictures;
    p->BitBtn4->click();
    answer.clear();  // cancelled: the field keeps its folder
    p->BitBtn4->click();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("选择录像存放目录"), QStringLiteral("选择图片存放目录"),
                                   QStringLiteral("选择图片存放目录")}));
    // The panel appends a trailing slash to the chosen folder, and the cancelled pick left the
    // field unchanged.
    EXPECT_EQ(p->Edit_ImagePath->text(), pictures + u'/');
    EXPECT_EQ(cam->ImgDirRoot(), folder->path());  // taken over only on close
    closeWindow();
    // On close both roots take the chosen folders, each ending in a slash.
    EXPECT_EQ(cam->CapDirRoot(), folder->path() + QStringLiteral("recordings/"));
    EXPECT_EQ(cam->ImgDirRoot(), pictures + u'/');
    // The next snapshot lands in the chosen folder.
    const auto before = cam->Callback().LastSavedSnapshot().count;
    cam->RequestSnapshot(CSampleGrabberCB::kSnapshotCapture);
    ASSERT_TRUE(waitUntil([&] { return cam->Callback().LastSavedSnapshot().count > before; }));
    EXPECT_TRUE(cam->Callback().LastSavedSnapshot().path.startsWith(pictures + u'/'));
}

// --- Page 6 ------------------------------------------------------------------

TEST_F(MediaPanels, FtpFieldsStoredAndTheRunningUploadThreadUsesTheNewServer)
{
    FtpTestServer server;
    RecordClass_FTP &f = cam->FtpRecord();
    // Zero is in neither spin box's range, so the page opens showing their lowest value, 1, as
    // checked below.
    f.snapInterval = 0;
    f.uploadBatch = 0;
    // The upload thread runs with a short pass against no server yet.
    static_cast<FtpUploader *>(f.uploadMachinery())->setIntervalOverride(200);
    // The thread is started before the panel changes anything, so the later upload shows that the
    // running thread takes up the new settings.
    f.startUploadThread();

    auto *p = openFtpPage(nullptr);
    EXPECT_EQ(p->Edit_FTPPASSWORD->echoMode(), QLineEdit::Password);
    EXPECT_EQ(p->CSpinEdit4->value(), 1);  // the lists' lowest values
    EXPECT_EQ(p->CSpinEdit2->value(), 1);
    p->Edit_FTPIP->setText(QStringLiteral("127.0.0.1"));
    p->Edit_FTPPORT->clear();
    // Typing "2a1-" key by key leaves "21": the port field accepts digits only.
    QTest::keyClicks(p->Edit_FTPPORT, QStringLiteral("2a1-"));
    EXPECT_EQ(p->Edit_FTPPORT->text(), QStringLiteral("21"));  // digits only
    p->Edit_FTPPORT->setText(QString::number(server.port()));
    p->Edit_FTPUSER->setText(server.options().user);
    p->Edit_FTPPASSWORD->setText(server.options().password);
    p->CSpinEdit4->setValue(7);
    p->CSpinEdit1->setValue(3);
    p->CSpinEdit2->setValue(12);
    // With date folders off and a fixed name on, the upload lands in the server root under
    // latest.jpg. The wait below checks for that name.
    p->CheckBox_FTPmakeDIRbyDate->setChecked(false);
    p->CheckBox_FTPfixdFileName->click();
    EXPECT_TRUE(p->Edit_FTPfixedFileName->isEnabled());
    p->Edit_FTPfixedFileName->setText(QStringLiteral("latest.jpg"));
    p->CheckBox_FTPMoveImageUpload->setChecked(true);
    saveScreenshot(window, QStringLiteral("settings-ftp.png"));
    closeWindow();

    // These record fields are written by the save on close. Ticked boxes are kept as 1.
    EXPECT_EQ(f.ftpHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(f.ftpPort, QString::number(server.port()));
    EXPECT_EQ(f.ftpPassword, server.options().password);
    EXPECT_EQ(f.snapInterval, 7);
    EXPECT_EQ(f.uploadInterval, 3);
    EXPECT_EQ(f.uploadBatch, 12);
    EXPECT_EQ(f.fixedNameOn, 1);
    EXPECT_EQ(f.fixedName, QStringLiteral("latest.jpg"));
    EXPECT_EQ(f.uploadMotionPictures, 1);
    // The save also switches uploading on in the camera's callback.
    EXPECT_EQ(cam->Callback().m_UploadOn.load(), 1);

    // The thread started before the change sends to the new server.
    const QString picture = folder->path() + QStringLiteral("queued.jpg");
    makeFile(picture, QByteArray(2000, 'p'));
    // Queuing the file on the callback is enough. The thread started earlier picks it up, and
    // because of the fixed name the server sees it renamed to latest.jpg.
    cam->Callback().m_pUploadQueue.append(picture);
    EXPECT_TRUE(waitUntil([&] { return server.renamed().contains(QStringLiteral("latest.jpg")); }, 15000));
    EXPECT_EQ(ftptest::readAll(server.root() + QStringLiteral("/latest.jpg")), QByteArray(2000, 'p'));
}

TEST_F(MediaPanels, FtpPortOutsideTheRangeKeepsTheStoredPortAndUploadingOn)
{
    FtpTestServer server;
    RecordClass_FTP &f = cam->FtpRecord();
    f.ftpHost = QStringLiteral("127.0.0.1");
    f.ftpPort = QString::number(server.port());
    f.ftpUser = server.options().user;
    f.ftpPassword = server.options().password;
    // Pushes the record's fields to the upload machinery, so a later upload goes to this server's
    // port.
    f.applyFtpSettings();
    static_cast<FtpUploader *>(f.uploadMachinery())->setIntervalOverride(200);

    // "0" and "70000" lie outside 1 to 65535, and "" is no number at all. Each one is refused on
    // close with exactly one message that names the range and the port that is kept.
    for (const char *typed : {"0", "70000", ""}) {
        auto *p = openFtpPage(nullptr);
        p->Edit_FTPPORT->setFocus();
        p->Edit_FTPPORT->selectAll();
        // Typing key by key, after clearing with Backspace, goes through the digit-only filter.
        // The ASSERT proves these texts pass that filter and reach the save.
        QTest::keyClick(p->Edit_FTPPORT, Qt::Key_Backspace);
        QTest::keyClicks(p->Edit_FTPPORT, QString::fromLatin1(typed));
        ASSERT_EQ(p->Edit_FTPPORT->text(), QString::fromLatin1(typed));
        messages.clear();
        closeWindow();
        EXPECT_EQ(f.ftpPort, QString::number(server.port())) << typed;
        ASSERT_EQ(messages.count(), 1) << typed;
        EXPECT_TRUE(messages.texts().first().contains(QStringLiteral("1 到 65535"))) << messages.texts().first().toStdString();
        EXPECT_TRUE(messages.texts().first().contains(QString::number(server.port())));
    }
    // Uploading is still on, to the port kept.
    f.startUploadThread();
    const QString picture = folder->path() + QStringLiteral("kept-port.jpg");
    makeFile(picture, QByteArray(500, 'k'));
    cam->Callback().m_pUploadQueue.append(picture);
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(server.root() + QStringLiteral("/kept-port.jpg")); }, 15000));

    // A stored port that is no port either gives the protocol's own.
    f.ftpPort = QStringLiteral("abc");
    auto *p = openFtpPage(nullptr);
    p->Edit_FTPPORT->setText(QStringLiteral("99999"));
    messages.clear();
    closeWindow();
    EXPECT_EQ(f.ftpPort, QStringLiteral("21"));
    EXPECT_EQ(messages.count(), 1);
}

TEST_F(MediaPanels, FtpTextsStayWithinWhatTheRecordFileKeeps)
{
    // Each field cuts 200 typed characters to 127, the length the record file keeps. The folder
    // field is only checked for its maxLength, because the wizard fills it.
    const QString longText(200, u'a');
    auto *p = openFtpPage(nullptr);
    p->CheckBox_FTPfixdFileName->setChecked(true);
    const std::vector<QLineEdit *> typed = {p->Edit_FTPIP, p->Edit_FTPUSER, p->Edit_FTPPASSWORD,
                                            p->Edit_FTPfixedFileName};
    for (QLineEdit *e : typed) {
        e->setFocus();
        e->clear();
        QTest::keyClicks(e, longText);
        EXPECT_EQ(e->text().size(), 127) << e->objectName().toStdString();
    }
    EXPECT_EQ(p->Edit_FTPDIR->maxLength(), 127);

    // A wizard folder longer than the record keeps is refused, not cut.
    p->Edit_FTPPORT->setText(QStringLiteral("21"));
    p->BitBtn7->click();
    FtpFolderWizard *w = p->PanelFTPWizart;
    ASSERT_TRUE(w->isVisible());
    // This folder is 130 characters plus two slashes. It is refused with a log line, the wizard
    // stays open and the panel's folder stays empty. The short folder after it is accepted and
    // closes the wizard.
    const QString deep = QStringLiteral("/") + QString(130, u'd') + QStringLiteral("/");
    w->Edit_FTPDIR_SHOW->setText(deep);
    w->SpeedButton2->click();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(p->Edit_FTPDIR->text().isEmpty());
    EXPECT_TRUE(logTexts(w->ListViewLog).first().contains(QStringLiteral("longer than 127")));
    w->Edit_FTPDIR_SHOW->setText(QStringLiteral("/up/"));
    w->SpeedButton2->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(p->Edit_FTPDIR->text(), QStringLiteral("/up/"));
    closeWindow();

    // What the panel kept reads back whole from the file.
    lib.reset();
    RecordClass_FTP reread(0, QStringLiteral("captureImageFTP.bin"), folder->path());
    const QString kept(127, u'a');
    EXPECT_EQ(reread.ftpHost, kept);
    EXPECT_EQ(reread.ftpUser, kept);
    EXPECT_EQ(reread.ftpPassword, kept);
    EXPECT_EQ(reread.fixedName, kept);
    EXPECT_EQ(reread.ftpFolder, QStringLiteral("/up/"));
}

TEST_F(MediaPanels, FtpWizardNeedsAddressAndPort)
{
    struct Case {
        const char *host;
        const char *port;
    };
    // Each case leaves the address, the port or both empty. Every one gives the same single
    // message, and the wizard stays hidden.
    for (const Case c : {Case{"", "21"}, Case{"127.0.0.1", ""}, Case{"", ""}}) {
        auto *p = openFtpPage(nullptr);
        p->Edit_FTPIP->setText(QString::fromLatin1(c.host));
        p->Edit_FTPPORT->setText(QString::fromLatin1(c.port));
        messages.clear();
        p->BitBtn7->click();
        EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("请先填写FTP服务器地址和端口！")}) << c.host << c.port;
        EXPECT_FALSE(p->PanelFTPWizart->isVisible());
        closeWindow();
    }
}

TEST_F(MediaPanels, FtpWizardTreeFolderPathTestUploadAndAccept)
{
    FtpTestServer server;
    // The server root gets folders a, a/b and c and files at three depths, so folders and files
    // can be told apart at each level of the tree.
    makeFile(server.root() + QStringLiteral("/a/b/old.jpg"));
    makeFile(server.root() + QStringLiteral("/a/notes.txt"));
    makeFile(server.root() + QStringLiteral("/readme.txt"));
    QDir().mkpath(server.root() + QStringLiteral("/c"));

    auto *p = openFtpPage(&server);
    p->Edit_FTPDIR->setText(QStringLiteral("/before/"));
    p->BitBtn7->click();
    FtpFolderWizard *w = p->PanelFTPWizart;
    ASSERT_TRUE(w->isVisible());
    // The wizard opens at a fixed spot inside the panel and starts from the folder already in the
    // panel's field.
    EXPECT_EQ(w->pos(), QPoint(20, 50));
    EXPECT_EQ(w->Edit_FTPDIR_SHOW->text(), QStringLiteral("/before/"));
    // While the wizard is open, the callback's test window is the wizard's preview, Panel6.
    EXPECT_EQ(cam->Callback().m_hTestWnd.load(), w->Panel6);

    // BitBtn5 logs in and lists the root. step waits for stepFinished because the listing does not
    // block the event loop.
    ASSERT_TRUE(step(w, [&] { w->BitBtn5->click(); }));
    ASSERT_EQ(w->TreeView1->topLevelItemCount(), 1);
    QTreeWidgetItem *root = w->TreeView1->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("/"));
    QStringList top = childTexts(root);
    top.sort();
    ASSERT_EQ(top, (QStringList{"a", "c", "readme.txt"})) << logTexts(w->ListViewLog).join(u'\n').toStdString();
    // Icon 0 marks a folder and icon 2 a file.
    EXPECT_EQ(imageOf(childNamed(root, "a")), 0);
    EXPECT_EQ(imageOf(childNamed(root, "readme.txt")), 2);

    // Clicking a folder node lists that folder under the node and sets the path field to its full
    // path, with a slash at each end.
    ASSERT_TRUE(step(w, [&] { w->nodeClicked(childNamed(root, "a")); }));
    QTreeWidgetItem *a = childNamed(root, "a");
    EXPECT_EQ(w->Edit_FTPDIR_SHOW->text(), QStringLiteral("/a/"));
    ASSERT_NE(childNamed(a, "b"), nullptr);
    ASSERT_NE(childNamed(a, "notes.txt"), nullptr);
    EXPECT_EQ(imageOf(childNamed(a, "notes.txt")), 2);
    ASSERT_TRUE(step(w, [&] { w->nodeClicked(childNamed(a, "b")); }));
    EXPECT_EQ(w->Edit_FTPDIR_SHOW->text(), QStringLiteral("/a/b/"));
    EXPECT_EQ(childTexts(childNamed(a, "b")), QStringList{"old.jpg"});
    // A file node is no folder: nothing happens.
    w->nodeClicked(childNamed(a, "notes.txt"));
    EXPECT_FALSE(w->working());

    // The newest log row comes first and carries the time.
    ASSERT_GT(w->ListViewLog->topLevelItemCount(), 2);
    EXPECT_TRUE(w->ListViewLog->topLevelItem(0)->text(0).contains(QStringLiteral("/a/b/")));
    // The earliest row, at the bottom, is the connect line, because new rows are added on top.
    EXPECT_TRUE(logTexts(w->ListViewLog).last().startsWith(QStringLiteral("Connecting to 127.0.0.1:")));
    // The second column holds the row's time, in HH:mm:ss.
    EXPECT_TRUE(QTime::fromString(w->ListViewLog->topLevelItem(0)->text(1), QStringLiteral("HH:mm:ss")).isValid());

    // The test upload: a fresh snapshot, sent under its own name, to the
    // root and then to the folder chosen in the tree.
    w->Edit_FTPDIR_SHOW->setText(QStringLiteral("/"));
    ASSERT_TRUE(step(w, [&] { w->BitBtn1->click(); }));
    EXPECT_EQ(logTexts(w->ListViewLog).first(), QStringLiteral("upload file is ok."));
    const auto toRoot = cam->Callback().LastSavedSnapshot();
    EXPECT_TRUE(QFileInfo::exists(server.root() + u'/' + QFileInfo(toRoot.path).fileName()));
    w->nodeClicked(nullptr);
    w->Edit_FTPDIR_SHOW->setText(QStringLiteral("/a/b/"));
    ASSERT_TRUE(step(w, [&] { w->BitBtn1->click(); }));
    const auto saved = cam->Callback().LastSavedSnapshot();
    ASSERT_FALSE(saved.path.isEmpty());
    EXPECT_EQ(logTexts(w->ListViewLog).first(), QStringLiteral("upload file is ok."));
    const QString sent = server.root() + QStringLiteral("/a/b/") + QFileInfo(saved.path).fileName();
    // The uploaded copy must equal the snapshot on disk byte for byte and must not be empty, so a
    // zero-length upload also fails.
    EXPECT_EQ(ftptest::readAll(sent), ftptest::readAll(saved.path));
    EXPECT_FALSE(ftptest::readAll(sent).isEmpty());
    saveScreenshot(window, QStringLiteral("settings-ftp-wizard.png"));

    // SpeedButton2 accepts: the wizard closes, its path goes into the panel's folder field, and
    // the close of the window saves it to the record.
    w->SpeedButton2->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(p->Edit_FTPDIR->text(), QStringLiteral("/a/b/"));
    closeWindow();
    EXPECT_EQ(cam->FtpRecord().ftpFolder, QStringLiteral("/a/b/"));
}

TEST_F(MediaPanels, FtpWizardRefusedLoginIsLoggedNotBoxed)
{
    FtpTestServer server;
    // The command makes the server refuse the login. The failure must appear only in the log, not
    // as a reporter message, and the password must not appear in the log.
    server.command(QStringLiteral("refuse-login 1"));
    auto *p = openFtpPage(&server);
    p->BitBtn7->click();
    FtpFolderWizard *w = p->PanelFTPWizart;
    messages.clear();
    ASSERT_TRUE(step(w, [&] { w->BitBtn5->click(); }));
    EXPECT_EQ(w->TreeView1->topLevelItemCount(), 0);
    const QString log = logTexts(w->ListViewLog).join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral("Connect failed"))) << log.toStdString();
    EXPECT_FALSE(log.contains(server.options().password)) << log.toStdString();
    EXPECT_TRUE(messages.texts().isEmpty());
    // The test upload logs the same way and uploads nothing.
    ASSERT_TRUE(step(w, [&] { w->BitBtn1->click(); }));
    EXPECT_TRUE(logTexts(w->ListViewLog).first().contains(QStringLiteral("Connect failed")));
    EXPECT_TRUE(messages.texts().isEmpty());
    // Cancel closes the wizard and leaves the panel's folder field as it was, empty here.
    w->SpeedButton1->click();  // cancel
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(p->Edit_FTPDIR->text().isEmpty());
}

TEST_F(MediaPanels, FtpWizardStaysResponsiveOnASilentServerAndClosesAtOnce)
{
    FtpTestServer::Options silent;
    silent.silent = true;
    // With this server the login step does not finish within the waits below. That lets the test
    // watch the window during a step that is still running.
    FtpTestServer server(silent);
    auto *p = openFtpPage(&server);
    p->BitBtn7->click();
    FtpFolderWizard *w = p->PanelFTPWizart;
    w->BitBtn5->click();
    ASSERT_TRUE(w->working());
    // While a step runs, both step buttons are disabled and the animation is visible.
    EXPECT_FALSE(w->BitBtn5->isEnabled());
    EXPECT_FALSE(w->BitBtn1->isEnabled());
    EXPECT_TRUE(w->Animate1->isVisible());
    // Events run meanwhile: timers fire and the picture keeps coming.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    // Comparing shown pictures before and after proves the preview keeps receiving frames while
    // the step is waiting.
    const int shown = w->Panel6->shownPictures();
    EXPECT_TRUE(waitUntil([&] { return ticks >= 10 && w->Panel6->shownPictures() > shown; }, 8000));
    EXPECT_TRUE(w->working());
    // Closing abandons the step; the window goes without waiting for the
    // server.
    window->close();
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }, 3000));
}

// Listings that are large, damaged or cut: the tree shows what arrived, the
// log names the problem, and the wizard can log in again.
struct ListingCase {
    // `name` becomes the test name, and an empty `command` sends nothing to the server.
    const char *name;
    const char *command;  // sent to the server before the login
    int files;            // plain files in the server's root besides "a" and "c"
    bool complete;        // every entry arrives
    const char *logged;   // a part of the log
};

class WizardListing : public MediaPanels, public testing::WithParamInterface<ListingCase> {};

TEST_P(WizardListing, TreeShowsWhatArrivedAndTheLogSaysWhy)
{
    const ListingCase c = GetParam();
    FtpTestServer server;
    QDir().mkpath(server.root() + QStringLiteral("/a"));
    QDir().mkpath(server.root() + QStringLiteral("/c"));
    // The index is padded to four digits: i = 7 gives "picture 0007.jpg". The 3000 names stay
    // distinct, and the first is always "picture 0000.jpg".
    for (int i = 0; i < c.files; ++i)
        makeFile(server.root() + QStringLiteral("/picture %1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    if (*c.command)
        server.command(QString::fromLatin1(c.command));
    auto *p = openFtpPage(&server);
    p->BitBtn7->click();
    FtpFolderWizard *w = p->PanelFTPWizart;
    // The 60 s limit leaves room for a listing of thousands of entries.
    ASSERT_TRUE(step(w, [&] { w->BitBtn5->click(); }, 60000));
    const QString log = logTexts(w->ListViewLog).join(u'\n');
    EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << log.toStdString();
    ASSERT_EQ(w->TreeView1->topLevelItemCount(), 1) << log.toStdString();
    QTreeWidgetItem *root = w->TreeView1->topLevelItem(0);
    // `all` counts the files plus the folders a and c. For 3000 files that is 3002.
    const int all = c.files + 2;
    if (c.complete) {
        EXPECT_EQ(root->childCount(), all);
        ASSERT_NE(childNamed(root, "a"), nullptr);
        EXPECT_EQ(imageOf(childNamed(root, "a")), 0);
        if (c.files > 0) {
            ASSERT_NE(childNamed(root, "picture 0000.jpg"), nullptr);
            EXPECT_EQ(imageOf(childNamed(root, "picture 0000.jpg")), 2);
        }
    } else {
        // A dropped connection leaves some entries in the tree, but not all of them.
        EXPECT_GT(root->childCount(), 0);
        EXPECT_LT(root->childCount(), all);
    }
    // Only real names are shown.
    for (int i = 0; i < root->childCount(); ++i)
        EXPECT_TRUE(QFileInfo::exists(server.root() + u'/' + root->child(i)->text(0))) << root->child(i)->text(0).toStdString();

    // The window stays usable: a normal server gives the whole tree again.
    server.command(QStringLiteral("listing normal"));
    server.command(QStringLiteral("no-mlsd 0"));
    ASSERT_TRUE(step(w, [&] { w->BitBtn5->click(); }, 60000));
    ASSERT_EQ(w->TreeView1->topLevelItemCount(), 1);
    EXPECT_EQ(w->TreeView1->topLevelItem(0)->childCount(), all);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, WizardListing,
    testing::Values(ListingCase{"ThousandsOfEntries", "", 3000, true, "holds 2 folder(s) and 3000 file(s)"},
                    ListingCase{"NoMachineReadableListing", "no-mlsd 1", 3, true, "its LIST reply was read"},
                    ListingCase{"MalformedLines", "listing malformed", 3, true, "could not be read"},
                    ListingCase{"ConnectionDroppedMidListing", "listing drop", 40, false, "Listing / failed"}),
    [](const auto &info) { return vq::test::paramName(info.param.name); });

// --- Page 7 ------------------------------------------------------------------

struct ShownCase {
    const char *name;
    int size, fps, bitRate;
    // The first three values are stored in the camera data. The "shown" three are what the panel
    // displays and then saves back.
    int shownSize, shownFps, shownBitRate;
};

class BroadcastShown : public MediaPanels, public testing::WithParamInterface<ShownCase> {};

TEST_P(BroadcastShown, OutOfRangeValuesShowTheirDefaultsAndAreStored)
{
    const ShownCase c = GetParam();
    // Stored before the page opens, so the panel reads these values when it is built.
    cam->ChangeSettings([&](CDataClass &d) {
        d.m_BroadcastSize = c.size;
        d.m_BroadcastFPS = c.fps;
        d.m_BroadcastBitRate = c.bitRate;
    });
    openPage(7);
    auto *p = panel<TFrame_Panel7>();
    // Values outside the lists show the defaults of size index 0, FPS index 4 and bit rate 1335.
    // For example, BeyondTheLists stores 8, 99 and 2228 and sees 0, 4 and 1335, while InRange
    // keeps 7, 29 and 2227 as they are.
    EXPECT_EQ(p->ComboBox_profile->currentIndex(), c.shownSize);
    EXPECT_EQ(p->ComboBox_profile_fps->currentIndex(), c.shownFps);
    EXPECT_EQ(p->TrackBar_BitRate->value(), c.shownBitRate);
    EXPECT_EQ(p->Label_BitRate->text(), QStringLiteral("%1kbps").arg(c.shownBitRate));
    // Closing saves what is shown, so the defaults replace the out-of-range values in the data.
    closeWindow();
    EXPECT_EQ(data().m_BroadcastSize, c.shownSize);
    EXPECT_EQ(data().m_BroadcastFPS, c.shownFps);
    EXPECT_EQ(data().m_BroadcastBitRate, c.shownBitRate);
}

// Neighbouring values mark the edges of each range: size 7 against 8, FPS 29 against 30, and bit
// rate 2227 against 2228, plus negatives for each.
INSTANTIATE_TEST_SUITE_P(
    Stored, BroadcastShown,
    testing::Values(ShownCase{"InRange", 7, 29, 2227, 7, 29, 2227}, ShownCase{"Rate30Shows5Fps", 1, 30, 800, 1, 4, 800},
                    ShownCase{"NegativeValues", -1, -1, -5, 0, 4, 1335},
                    ShownCase{"BeyondTheLists", 8, 99, 2228, 0, 4, 1335}),
    [](const auto &info) { return vq::test::paramName(info.param.name); });

TEST_F(MediaPanels, BroadcastTestTwiceStartsThenStopsAndClientsReadTheStream)
{
    // The service answers with a fixed address, which must appear as the host of the public URL.
    const auto service = publicAddressService("198.51.100.4");
    ASSERT_TRUE(service);
    const int port = freePort();

    openPage(7);
    auto *p = panel<TFrame_Panel7>();
    QList<QUrl> opened;
    // openAddress replaces opening a browser. It records each URL and reports success.
    p->openAddress = [&](const QUrl &url) {
        opened << url;
        return true;
    };
    p->Edit_port->setText(QString::number(port));
    p->ComboBox_profile->setCurrentIndex(1);   // 320 x 240
    p->ComboBox_profile_fps->setCurrentIndex(14);
    p->CSpinEdit_maxClient->setValue(3);
    // The local address label stays hidden until a broadcast runs.
    EXPECT_FALSE(p->Label_LocalIP->isVisibleTo(p));

    // clickTest only waits for testFinished. Whether a broadcast actually started is checked next,
    // with the reporter's messages printed on failure.
    ASSERT_TRUE(clickTest(p));
    ASSERT_TRUE(cam->IsBroadcasting()) << messages.texts().join(u'|').toStdString();
    // The port typed into the field is saved to the data before the broadcast starts.
    EXPECT_EQ(data().m_Port, port);  // saved before the start
    EXPECT_TRUE(p->Label_LocalIP->isVisibleTo(p));
    EXPECT_TRUE(p->SpeedButton1->isVisibleTo(p));
    EXPECT_EQ(p->Label_LocalIP->text(), cam->m_LocalUrl);
    EXPECT_TRUE(cam->m_LocalUrl.endsWith(QStringLiteral(":%1").arg(port))) << cam->m_LocalUrl.toStdString();
    EXPECT_EQ(p->Label_publicIP->text(), QStringLiteral("http://198.51.100.4:%1").arg(port));

    // The stream is served from this thread's event loop and threads of
    // the camera: the probe runs while the loop turns.
    testsupport::ChildProcess probe;
    // Standard error is captured so that a probe finding no stream can print why.
    probe.setErrorChannel(testsupport::ChildProcess::ErrorChannel::Captured);
    ASSERT_TRUE(probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                        QStringLiteral("-show_streams"), QStringLiteral("-of"),
                                                        QStringLiteral("json"),
                                                        QStringLiteral("http://127.0.0.1:%1/").arg(port)}));
    // waitUntil keeps this thread's event loop turning while ffprobe reads. Blocking on the
    // process here would stop the stream from being served.
    ASSERT_TRUE(waitUntil([&] { return !probe.running(); }, 30000));
    const QJsonArray streams =
        QJsonDocument::fromJson(probe.readAllStandardOutput()).object().value(QStringLiteral("streams")).toArray();
    ASSERT_FALSE(streams.isEmpty()) << probe.readAllStandardError().constData();
    // The width comes from profile index 1, which is 320 x 240.
    EXPECT_EQ(streams.first().toObject().value(QStringLiteral("width")).toInt(), 320);

    // SpeedButton2 opens the local URL and SpeedButton1 the public one, in that order in the
    // recorded list.
    p->SpeedButton2->click();
    p->SpeedButton1->click();
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(cam->m_LocalUrl), QUrl(QStringLiteral("http://198.51.100.4:%1").arg(port))}));
    saveScreenshot(window, QStringLiteral("settings-broadcast.png"));

    // A click on "测试" while broadcasting stops the broadcast at once, without asking the service.
    p->BitBtn5->click();  // stopping needs no address
    EXPECT_FALSE(cam->IsBroadcasting());
    EXPECT_FALSE(p->Label_LocalIP->isVisibleTo(p));
    EXPECT_FALSE(p->SpeedButton2->isVisibleTo(p));

    // A test broadcast still running when the window closes is stopped.
    ASSERT_TRUE(clickTest(p));
    ASSERT_TRUE(cam->IsBroadcasting());
    closeWindow();
    EXPECT_FALSE(cam->IsBroadcasting());
}

// The broadcast start records the camera sent so far.
int broadcastStarts(const enginetest::RecordingOwner &owner)
{
    int n = 0;
    for (const auto &r : owner.records())
        n += r.type == QuorvelEvent_BroadcastWithoutRecording;
    return n;
}

TEST_F(MediaPanels, BroadcastTestWaitsForTheAddressWithoutBlockingTheWindow)
{
    const auto service = publicAddressService("203.0.113.9");
    ASSERT_TRUE(service);
    const int port = freePort();
    // The port is stored directly in the data, and the public URL below is built from it.
    cam->ChangeSettings([&](CDataClass &d) { d.m_Port = port; });

    // A slow service: the click returns at once, the window keeps working
    // and "测试" cannot be pressed again meanwhile.
    service->hold(true);
    openPage(7);
    auto *p = panel<TFrame_Panel7>();
    QTest::mouseClick(p->BitBtn5, Qt::LeftButton);
    // While busy, the button is disabled and a state text is shown.
    EXPECT_TRUE(p->testBusy());
    EXPECT_FALSE(p->BitBtn5->isEnabled());
    EXPECT_FALSE(p->Label_testState->text().isEmpty());
    // Waiting for the request to arrive proves the lookup has begun before the event loop is
    // checked.
    ASSERT_TRUE(waitUntil([&] { return !service->request().isEmpty(); }, 10000)) << "the call is on its way";
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    EXPECT_TRUE(waitUntil([&] { return timerRan; }, 1000)) << "the event loop runs while the service is asked";
    // A click on the disabled button does nothing, so no broadcast has started.
    QTest::mouseClick(p->BitBtn5, Qt::LeftButton);
    EXPECT_FALSE(cam->IsBroadcasting());
    saveScreenshot(window, QStringLiteral("settings-broadcast-testing.png"));

    bool finished = false;
    QObject::connect(p, &TFrame_Panel7::testFinished, [&] { finished = true; });
    service->hold(false);
    // Releasing the service lets the answer arrive. The test then ends with the broadcast running,
    // the button enabled again and the state text cleared.
    ASSERT_TRUE(waitUntil([&] { return finished; }, 20000));
    EXPECT_TRUE(cam->IsBroadcasting());
    EXPECT_TRUE(p->BitBtn5->isEnabled());
    EXPECT_TRUE(p->Label_testState->text().isEmpty());
    EXPECT_EQ(p->Label_publicIP->text(), QStringLiteral("http://203.0.113.9:%1").arg(data().m_Port));
    // The start record reaches the owner after testFinished, so it is waited for and then counted
    // exactly once.
    EXPECT_TRUE(waitUntil([&] { return broadcastStarts(owner) >= 1; }, 5000));
    EXPECT_EQ(broadcastStarts(owner), 1);
    closeWindow();
    EXPECT_FALSE(cam->IsBroadcasting());

    // Closed while the address is on its way: the window goes at once and
    // the late answer starts nothing.
    service->hold(true);
    openPage(7);
    p = panel<TFrame_Panel7>();
    QTest::mouseClick(p->BitBtn5, Qt::LeftButton);
    ASSERT_TRUE(p->testBusy());
    QElapsedTimer closing;
    closing.start();
    // closeWindow allows up to three seconds. The 2 s bound shows the close did not wait for the
    // held answer.
    closeWindow();
    EXPECT_TRUE(window.isNull());
    EXPECT_LT(closing.elapsed(), 2000);
    service->hold(false);
    // The next test's answer comes after the abandoned one (the service
    // answers one request at a time): once it has started, the old answer
    // has long arrived.
    openPage(7);
    p = panel<TFrame_Panel7>();
    ASSERT_TRUE(clickTest(p));
    EXPECT_TRUE(cam->IsBroadcasting());
    EXPECT_TRUE(waitUntil([&] { return broadcastStarts(owner) >= 2; }, 5000));
    EXPECT_EQ(broadcastStarts(owner), 2) << "one start per finished test, none for the abandoned one";
    closeWindow();
    EXPECT_FALSE(cam->IsBroadcasting());

    // The host closes the library while the address is on its way: the
    // window closes itself and the answer finds nobody.
    service->hold(true);
    openPage(7);
    QTest::mouseClick(panel<TFrame_Panel7>()->BitBtn5, Qt::LeftButton);
    ASSERT_TRUE(panel<TFrame_Panel7>()->testBusy());
    // Closes slot 0 from the host side while the lookup is held. cam is set to null so nothing
    // later uses the camera of the closed slot.
    lib->close(0);
    cam = nullptr;
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }, 3000));
    service->hold(false);
}

// The start's preparation (video source, dated folder) runs with the
// address lookup off the UI thread; what it finds wrong is said once and
// the preview goes on.
TEST_F(MediaPanels, BroadcastTestWhoseRecordingFolderCannotBeMadeSaysSoAndKeepsThePreview)
{
    const auto service = publicAddressService("203.0.113.9");
    ASSERT_TRUE(service);
    QTemporaryDir scratch;
    // A plain file sits where a folder is needed: the recordings root lies beneath it, so the
    // dated folder beneath it cannot be created.
    QFile blocker(scratch.path() + QStringLiteral("/a-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    const int port = freePort();
    cam->ChangeSettings([&](CDataClass &d) {
        d.m_Port = port;
        d.m_CapDir_root = blocker.fileName() + QStringLiteral("/records/");
    });
    openPage(7);
    auto *p = panel<TFrame_Panel7>();
    messages.clear();
    // The test still finishes. There is no broadcast, the button is enabled again, the panel is
    // not busy, there is exactly one message and there is no start record.
    ASSERT_TRUE(clickTest(p));
    EXPECT_FALSE(cam->IsBroadcasting());
    EXPECT_TRUE(p->BitBtn5->isEnabled());
    EXPECT_FALSE(p->testBusy());
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Cannot create temp directory.")});
    EXPECT_EQ(broadcastStarts(owner), 0);
    // More than five further frames show that the preview kept running after the failed start.
    const std::uint64_t frames = cam->Callback().m_FrameCount.load();
    EXPECT_TRUE(waitUntil([&] { return cam->Callback().m_FrameCount.load() > frames + 5; }, 10000));
}

TEST_F(MediaPanels, BroadcastPortThatIsNoNumberKeepsTheStoredPortWithAMessage)
{
    cam->ChangeSettings([&](CDataClass &d) { d.m_Port = 8090; });
    openPage(7);
    auto *p = panel<TFrame_Panel7>();
    EXPECT_EQ(p->Edit_port->text(), QStringLiteral("8090"));
    // Both an empty text and 99999 are refused by save(). The stored port stays 8090, one message
    // names it, and the field is reset to it.
    for (const char *text : {"", "99999"}) {
        p->Edit_port->setText(QString::fromLatin1(text));
        messages.clear();
        // save() is called directly, so the window stays open and the field's reset can be
        // checked.
        p->save();
        EXPECT_EQ(data().m_Port, 8090) << text;
        ASSERT_EQ(messages.count(), 1) << text;
        EXPECT_TRUE(messages.texts().first().contains(QStringLiteral("8090")));
        EXPECT_EQ(p->Edit_port->text(), QStringLiteral("8090"));
    }
}

TEST_F(MediaPanels, EmptySlotPagesDoNothing)
{
    FtpTestServer server;
    // Slot 1 holds no camera, yet each page still opens with the caption it has for that page.
    for (int page : {5, 6, 7}) {
        openPage(page, 1);
        EXPECT_EQ(window->windowTitle(), TFormSetting::captionFor(page));
        closeWindow();
    }
    auto *p = static_cast<TFrame_Panel6 *>(openPage(6, 1)->panel());
    p->Edit_FTPIP->setText(QStringLiteral("127.0.0.1"));
    p->Edit_FTPPORT->setText(QString::number(server.port()));
    // On the empty slot, the wizard button opens nothing and a direct login() starts no step.
    p->BitBtn7->click();
    EXPECT_FALSE(p->PanelFTPWizart->isVisible());
    p->PanelFTPWizart->login();
    EXPECT_FALSE(p->PanelFTPWizart->working());
    closeWindow();
    auto *p7 = static_cast<TFrame_Panel7 *>(openPage(7, 1)->panel());
    // The broadcast test on the empty slot starts nothing on the slot 0 camera either.
    p7->BitBtn5->click();
    EXPECT_FALSE(cam->IsBroadcasting());
    closeWindow();
    // The server counted no connection, so none of the empty-slot pages reached it.
    EXPECT_EQ(server.connections(), 0);
}

} // namespace
