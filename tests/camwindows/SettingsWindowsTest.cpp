// The camera settings windows, offscreen, over a live camera showing the
// test picture and over an empty slot; the record input window and the
// device manager. Mouse edits go through real mouse events on the preview.
#include "CAutoFont.h"
#include "CamWindowsSupport.h"
#include "UnattendedActions.h"
#include "CDataClass.h"
#include "CameraLibrary.h"
#include "EngineTestSupport.h"
#include "LibReporter.h"
#include "MediaPanels.h"
#include "RecordClass.h"
#include "RecordClass_Broadcast.h"
#include "SettingsWindows.h"
#include "SoundPlayer.h"
#include "UsbCamera.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateEdit>
#include <QAbstractProxyModel>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using namespace quorvel;
using camwindowstest::app;
using camwindowstest::LiveCamera;
using camwindowstest::onNextModal;
using camwindowstest::saveScreenshot;
using enginetest::UserFolder;
using enginetest::waitUntil;

namespace {


void mouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Hover, press, move with the button held, release: in preview pixels.
void dragOn(QWidget *w, QPoint from, QPoint to)
{
    mouse(w, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}


TEST_F(LiveCamera, CaptionsAndEmptySlotDoesNothing)
{
    const char16_t *captions[] = {u"画面及时间文字设置", u"移动侦测设置", u"定时录像设置", u"定时抓拍设置"};
    for (int page = 1; page <= 4; ++page) {
        openPage(page, 1);
        EXPECT_EQ(window->windowTitle(), QString::fromUtf16(captions[page - 1]));
        EXPECT_EQ(window->camera(), nullptr);
        EXPECT_EQ(window->panel()->camera(), nullptr);
        closeWindow();
        EXPECT_TRUE(window.isNull()) << "the window frees itself";
    }
    // Panel operations on the empty slot touch no camera.
    const CDataClass before = data();
    auto *p1 = openPage(1, 1)->panel();
    auto *panel1 = static_cast<TFrame_Panel1 *>(p1);
    panel1->Edit1->setText(QStringLiteral("changed"));
    panel1->SpeedButton14->click();
    panel1->SpeedButton16->click();
    panel1->CheckBox_timer->click();
    closeWindow();
    EXPECT_EQ(data().m_CameraName, before.m_CameraName);
    EXPECT_EQ(data().m_ShowTime, before.m_ShowTime);
    EXPECT_EQ(data().toBytes(), before.toBytes());
}

TEST_F(LiveCamera, TestWindowSetForPreviewPagesAndClearedOnClose)
{
    openPage(1);
    auto *p = panel<TFrame_Panel1>();
    EXPECT_EQ(cam->Callback().m_hTestWnd.load(), p->Panel1);
    ASSERT_TRUE(waitForPicture(p->Panel1));
    closeWindow();
    EXPECT_EQ(cam->Callback().m_hTestWnd.load(), nullptr);
    openPage(3);
    EXPECT_EQ(cam->Callback().m_hTestWnd.load(), nullptr);
}

TEST_F(LiveCamera, NameChangesOnlyWithItsButtonAndIsRedrawn)
{
    cam->ChangeSettings([&](CDataClass &d) {
        d.m_CameraName = QStringLiteral("A");
    });
    cam->RedrawName();
    openPage(1);
    auto *p = panel<TFrame_Panel1>();
    EXPECT_EQ(p->Edit1->text(), "A");
    const int narrow = cam->NameTextSize().width();
    p->Edit1->setText(QStringLiteral("A much longer gate name"));
    EXPECT_EQ(data().m_CameraName, "A");
    p->SpeedButton14->click();
    EXPECT_EQ(data().m_CameraName, "A much longer gate name");
    EXPECT_GT(cam->NameTextSize().width(), narrow * 4);
    // Closing takes the text over too.
    p->Edit1->setText(QStringLiteral("On close"));
    closeWindow();
    EXPECT_EQ(data().m_CameraName, "On close");
}

TEST_F(LiveCamera, TimeGroupSwitchAndLayoutAtOnce)
{
    cam->ChangeSettings([&](CDataClass &d) {
        d.m_ShowTime = 0;
        d.m_TimeFormat = 0;
    });
    openPage(1);
    auto *p = panel<TFrame_Panel1>();
    EXPECT_FALSE(p->ComboBox_TimerFormat->isEnabled());
    p->CheckBox_timer->click();
    EXPECT_EQ(data().m_ShowTime, 1);
    EXPECT_TRUE(p->ComboBox_TimerFormat->isEnabled());
    EXPECT_TRUE(p->SpeedButton_TimerLeft->isEnabled());
    p->ComboBox_TimerFormat->setFocus();
    QTest::keyClick(p->ComboBox_TimerFormat, Qt::Key_Down);
    EXPECT_EQ(data().m_TimeFormat, 1);
    // A program setting the list is no choice of the user.
    p->ComboBox_TimerFormat->setCurrentIndex(3);
    EXPECT_EQ(data().m_TimeFormat, 1);
    closeWindow();
    EXPECT_EQ(data().m_TimeFormat, 3);
}

// The panels change overlay, motion and storage settings over and over
// while frames run (the thread sanitizer build runs this too); the frame
// path works with what they left.
TEST_F(LiveCamera, PanelsChangeOverlayMotionAndStorageWhileFramesRun)
{
    cam->SetMotionDetection(true);
    cam->ChangeSettings([](CDataClass &d) {
        d.m_MoveInterval = 0;
        d.m_NoCapImage_move = true;
        d.m_MovePlaySound = false;
        d.m_ShowTime = 1;
    });
    ASSERT_TRUE(waitUntil([&] { return !cam->TimeTextSize().isEmpty(); }));
    const std::uint64_t framesBefore = cam->Callback().m_FrameCount.load();
    constexpr int kRounds = 12;
    for (int round = 1; round <= kRounds; ++round) {
        openPage(1);
        auto *p1 = panel<TFrame_Panel1>();
        for (int i = 0; i < 4; ++i) {
            (round % 2 ? p1->SpeedButton18 : p1->SpeedButton16)->click();
            (round % 2 ? p1->SpeedButton_TimerDown : p1->SpeedButton_TimerUp)->click();
        }
        closeWindow();

        openPage(2);
        auto *p2 = panel<TFrame_Panel2>();
        for (int i = 1; i <= 40; ++i)
            p2->TrackBar_dlta->setValue((round + i) % 40 + 1);
        // The region (20, 20, 200, 200 in the frame) dragged right by its middle.
        dragOn(p2->Panel2, {55, 55}, {57, 55});
        p2->CSpinEdit1->setValue(round % 7);
        closeWindow();

        openPage(5);
        auto *p5 = panel<TFrame_Panel5>();
        p5->ComboBox_GraphFormat->setCurrentIndex(round % 2);
        p5->Edit_graph_filename_nochange_text->setText(QStringLiteral("door %1").arg(round));
        closeWindow();
    }
    EXPECT_TRUE(waitUntil([&] { return cam->Callback().m_FrameCount.load() > framesBefore + 10; }));

    const FrameSettingsPtr seen = cam->Callback().m_Settings.load();
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(seen->m_MoveCheck);
    EXPECT_EQ(seen->m_dlta, (kRounds + 40) % 40 + 1);
    EXPECT_EQ(seen->m_MoveInterval, kRounds % 7);
    EXPECT_EQ(seen->m_MoveRect, data().m_MoveRect);
    EXPECT_NE(data().m_MoveRect, (MoveRect{20, 20, 200, 200}));
    EXPECT_EQ(QPoint(seen->m_NameX, seen->m_NameY), QPoint(data().m_NameX, data().m_NameY));
    EXPECT_EQ(QPoint(seen->m_TimeX, seen->m_TimeY), QPoint(data().m_TimeX, data().m_TimeY));
    EXPECT_EQ(seen->m_GraphFormat, kRounds % 2);
    EXPECT_EQ(seen->m_FixedFileNameText, QStringLiteral("door %1").arg(kRounds));
}

TEST_F(LiveCamera, ArrowsMoveByTheStepAndStayInsideTheFrame)
{
    cam->ChangeSettings([&](CDataClass &d) {
        d.m_ShowTime = 1;
        d.m_TimeX = 1;
        d.m_TimeY = 100;
        d.m_NameX = 50;
        d.m_NameY = 50;
    });
    ASSERT_TRUE(waitUntil([&] { return !cam->TimeTextSize().isEmpty(); }));
    openPage(1);
    auto *p = panel<TFrame_Panel1>();
    EXPECT_EQ(p->CSpinEdit3->value(), 2);
    p->SpeedButton_TimerLeft->click();
    EXPECT_EQ(data().m_TimeX, 0);
    const QSize text = cam->TimeTextSize();
    cam->ChangeSettings([&](CDataClass &d) { d.m_TimeX = frame.width() - text.width(); });
    p->SpeedButton_TimerRight->click();
    EXPECT_EQ(data().m_TimeX, frame.width() - text.width());
    p->SpeedButton_TimerUp->click();
    EXPECT_EQ(data().m_TimeY, 98);
    p->CSpinEdit3->setValue(5);
    p->SpeedButton17->click();  // name down
    EXPECT_EQ(data().m_NameY, 55);
    p->SpeedButton16->click();  // name left
    EXPECT_EQ(data().m_NameX, 45);
    p->SpeedButton15->click();
    p->SpeedButton18->click();
    EXPECT_EQ(QPoint(data().m_NameX, data().m_NameY), QPoint(50, 50));
}

TEST_F(LiveCamera, FontDialogWritesTheRecordTheOverlayDraws)
{
    const QString face = QFontDatabase::families().contains("WenQuanYi Zen Hei") ? QStringLiteral("WenQuanYi Zen Hei")
                                                                                 : QFontDatabase::families().front();
    cam->ChangeSettings([&](CDataClass &d) { d.m_ShowTime = 1; });
    openPage(1);
    auto *p = panel<TFrame_Panel1>();
    const int before = cam->NameTextSize().height();
    QFont chosen(face);
    chosen.setPointSize(28);
    chosen.setBold(true);
    onNextModal<QFontDialog>([&](QFontDialog *d) {
        d->setCurrentFont(chosen);
        // What the dialog makes of it (a face without a bold style gives
        // its own weight).
        chosen = d->currentFont();
        d->accept();
    });
    p->SpeedButton12->click();
    const LogFont record = data().m_NameFont;
    EXPECT_EQ(record.faceName(), face);
    EXPECT_EQ(record.lfWeight, chosen.weight());
    CAutoFont drawn;
    drawn.Create(record);
    EXPECT_EQ(QFontInfo(drawn.font()).family(), QFontInfo(chosen).family());
    EXPECT_EQ(QFontInfo(drawn.font()).pixelSize(), QFontInfo(chosen).pixelSize());
    EXPECT_EQ(QFontInfo(drawn.font()).weight(), QFontInfo(chosen).weight());
    EXPECT_GT(cam->NameTextSize().height(), before) << "the name is drawn in the new font";

    // The time font, and a cancelled dialog changing nothing.
    onNextModal<QFontDialog>([&](QFontDialog *d) {
        d->setCurrentFont(chosen);
        d->accept();
    });
    ASSERT_TRUE(p->SpeedButton_TimerFont->isEnabled());
    p->SpeedButton_TimerFont->click();
    EXPECT_EQ(data().m_TimeFont, record);
    onNextModal<QFontDialog>([](QFontDialog *d) { d->reject(); });
    const LogFont kept = data().m_NameFont;
    p->SpeedButton12->click();
    EXPECT_EQ(data().m_NameFont, kept);
}

TEST_F(LiveCamera, ColourDialogStartsAtTheStoredColour)
{
    cam->ChangeSettings([&](CDataClass &d) {
        d.m_NameColorR = 10;
        d.m_NameColorG = 20;
        d.m_NameColorB = 30;
        d.m_ShowTime = 1;
    });
    openPage(1);
    auto *p = panel<TFrame_Panel1>();
    QColor started;
    onNextModal<QColorDialog>([&](QColorDialog *d) {
        started = d->currentColor();
        d->setCurrentColor(QColor(1, 2, 3));
        d->accept();
    });
    p->SpeedButton13->click();
    EXPECT_EQ(started, QColor(10, 20, 30));
    EXPECT_EQ(colorValue(data().m_NameColorR, data().m_NameColorG, data().m_NameColorB), 1 + 2 * 256 + 3 * 65536);
    onNextModal<QColorDialog>([&](QColorDialog *d) {
        d->setCurrentColor(QColor(200, 100, 50));
        d->accept();
    });
    p->SpeedButton_TimerColor->click();
    EXPECT_EQ(QColor(data().m_TimeColorR, data().m_TimeColorG, data().m_TimeColorB), QColor(200, 100, 50));
}

struct ControlCase {
    const char *name;
    std::function<void(TFrame_Panel2 *)> act;
    std::function<QVariant(UsbCamera *)> field;
    bool atOnce;
};

TEST_F(LiveCamera, MotionPanelControlsChangeTheirFieldsWhenTheyShould)
{
    cam->ChangeSettings([&](CDataClass &d) {
        d.m_dlta = 8;
        d.m_MovePlaySound = false;
        d.m_MoveShellExecute = false;
        d.m_CapVideo_move = false;
        d.m_NoCapImage_move = false;
        d.m_MoveCountOn = false;
        d.m_MoveInterval = 2;
        d.m_MoveRectColor = 3;
    });
    const std::vector<ControlCase> cases = {
        {"dlta", [](auto *p) { p->TrackBar_dlta->setValue(30); }, [](auto *c) { return c->Data().m_dlta; }, true},
        {"red", [](auto *p) { p->SpeedButton9->click(); }, [](auto *c) { return c->Data().m_MoveRectColor; }, true},
        {"sound switch", [](auto *p) { p->CheckBox_capImagePlaySound_move->click(); },
         [](auto *c) { return c->Data().m_MovePlaySound; }, true},
        {"program switch", [](auto *p) { p->CheckBox_capImageShellExecute_move->click(); },
         [](auto *c) { return c->Data().m_MoveShellExecute; }, true},
        {"interval", [](auto *p) { p->CSpinEdit1->setValue(5); }, [](auto *c) { return c->Data().m_MoveInterval; },
         false},
        {"sound", [](auto *p) { p->ComboBox_capImagePlaySound_move->setSound("Bell.wav"); },
         [](auto *c) { return c->Data().m_MoveSound; }, false},
        {"no snapshot", [](auto *p) { p->CheckBox_NoCapImage_move->click(); },
         [](auto *c) { return c->Data().m_NoCapImage_move; }, false},
        {"program", [](auto *p) { p->program_capImageShellExecute_move->setText("/bin/true"); },
         [](auto *c) { return c->Data().m_MoveProgram; }, false},
        {"run mode", [](auto *p) { p->RunMode_capImageShellExecute_move->setCurrentIndex(2); },
         [](auto *c) { return c->Data().m_MoveProgramRunMode; }, false},
        {"params", [](auto *p) { p->param_capImageShellExecute_move->setText("-x 1"); },
         [](auto *c) { return c->Data().m_MoveProgramParams; }, false},
        {"video", [](auto *p) { p->CheckBox_CapVideo_move->click(); },
         [](auto *c) { return c->Data().m_CapVideo_move; }, false},
        {"video stop", [](auto *p) { p->CSpinEdit_CapVideo_move->setValue(90); },
         [](auto *c) { return c->Data().m_CapVideo_moveStop; }, false},
        {"count", [](auto *p) { p->CheckBox_CapImage_move_recordCount->click(); },
         [](auto *c) { return c->Data().m_MoveCountOn; }, false},
    };
    openPage(2);
    auto *p = panel<TFrame_Panel2>();
    std::vector<QVariant> before;
    for (const auto &c : cases)
        before.push_back(c.field(cam));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].act(p);
        if (cases[i].atOnce)
            EXPECT_NE(cases[i].field(cam), before[i]) << cases[i].name << " changes at once";
        else
            EXPECT_EQ(cases[i].field(cam), before[i]) << cases[i].name << " waits for the close";
    }
    EXPECT_TRUE(p->CSpinEdit_CapVideo_move->isEnabled());
    closeWindow();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_NE(cases[i].field(cam), before[i]) << cases[i].name << " is taken over";
    EXPECT_EQ(data().m_dlta, 30);
    EXPECT_EQ(data().m_MoveRectColor, 1);
    EXPECT_EQ(data().m_MoveProgramRunMode, 2);
    EXPECT_EQ(data().m_CapVideo_moveStop, 90);
}

TEST_F(LiveCamera, RegionEditedWithTheMouseOnThePreview)
{
    ASSERT_EQ(frame, QSize(640, 480));
    openPage(2);
    auto *p = panel<TFrame_Panel2>();
    QWidget *preview = p->Panel2;
    ASSERT_EQ(preview->size(), QSize(320, 240));
    const auto setRegion = [&](MoveRect r) { cam->ChangeSettings([&](CDataClass &d) { d.m_MoveRect = r; }); };
    const auto region = [&] { return data().m_MoveRect; };
    // The cursor follows the edges.
    setRegion({100, 100, 200, 200});
    mouse(preview, QEvent::MouseMove, {50, 75}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(preview->cursor().shape(), Qt::SizeHorCursor);
    mouse(preview, QEvent::MouseMove, {75, 50}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(preview->cursor().shape(), Qt::SizeVerCursor);
    mouse(preview, QEvent::MouseMove, {75, 75}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(preview->cursor().shape(), Qt::SizeAllCursor);
    mouse(preview, QEvent::MouseMove, {300, 200}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(preview->cursor().shape(), Qt::ArrowCursor);

    // Left edge dragged 20 video pixels: taken.
    dragOn(preview, {50, 75}, {60, 75});
    EXPECT_EQ(region(), (MoveRect{120, 100, 200, 200}));
    // A 30-pixel-wide region: its left edge dragged 16 pixels is refused.
    setRegion({100, 100, 130, 200});
    dragOn(preview, {50, 75}, {58, 75});
    EXPECT_EQ(region(), (MoveRect{100, 100, 130, 200}));
    // The whole region dragged so that its left edge reaches 0: refused.
    setRegion({10, 100, 110, 200});
    dragOn(preview, {30, 75}, {25, 70});
    EXPECT_EQ(region(), (MoveRect{10, 100, 110, 200}));
    // Its bottom would leave the frame: horizontal only.
    setRegion({100, 400, 200, 470});
    dragOn(preview, {75, 215}, {85, 225});
    EXPECT_EQ(region(), (MoveRect{120, 400, 220, 470}));
    EXPECT_FALSE(p->editor().dragging());
    EXPECT_EQ(p->editor().edge(), 0);

    // The region is drawn over the live picture in its colour.
    setRegion({100, 100, 300, 300});
    cam->ChangeSettings([&](CDataClass &d) { d.m_MoveRectColor = 2; });
    ASSERT_TRUE(waitForPicture(p->Panel2));
    const QImage shot = preview->grab().toImage();
    const QColor edge = shot.pixelColor(50, 100);
    EXPECT_GT(edge.green(), 200);
    EXPECT_LT(edge.red(), 60);
    saveScreenshot(window, QStringLiteral("camera-settings-2.png"));
}

TEST_F(LiveCamera, MotionPanelLoadClampsTheRegionAndSaveFixesTheInterval)
{
    cam->ChangeSettings([&](CDataClass &d) { d.m_MoveRect = {5000, 20, 9000, 100000}; });
    cam->m_pCaptureImage->snapInterval = 0;
    openPage(2);
    EXPECT_EQ(data().m_MoveRect, (MoveRect{0, 0, 639, 479}));
    EXPECT_EQ(cam->m_pCaptureImage->snapInterval, 0);
    closeWindow();
    EXPECT_EQ(cam->m_pCaptureImage->snapInterval, 3);
}

TEST_F(LiveCamera, ScheduleEmptiedAndClosedWritesNoEntries)
{
    cam->m_pCaptureVideo->scheduleList = {ScheduleEntry::make("0", "", "08:00:00", "09:00:00"),
                                          ScheduleEntry::make("1", "3", "10:00:00", "11:00:00")};
    const QString file = cam->m_pCaptureVideo->filePath();
    openPage(3);
    auto *p = panel<TFrame_Panel3>();
    QTreeWidget *rows = p->ListView1->list();
    ASSERT_EQ(rows->topLevelItemCount(), 2);
    EXPECT_EQ(rows->topLevelItem(1)->text(0), "每周");
    EXPECT_EQ(rows->topLevelItem(1)->text(1), "星期三");
    for (int i = 0; i < 2; ++i) {
        rows->setCurrentItem(rows->topLevelItem(0));
        p->ListView1->deleteButton()->click();
    }
    EXPECT_EQ(cam->m_pCaptureVideo->scheduleList.size(), 2u) << "taken over on close";
    closeWindow();
    EXPECT_TRUE(cam->m_pCaptureVideo->scheduleList.empty());
    lib.reset();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    EXPECT_EQ(f.readAll(), QByteArray(4, '\0'));
}

TEST_F(LiveCamera, SnapshotPanelAddsThroughRecordInputAndKeepsTheInterval)
{
    cam->m_pCaptureImage->scheduleList = {ScheduleEntry::make("0", "", "08:00:00", "09:00:00")};
    cam->ChangeSettings([&](CDataClass &d) { d.m_CapturePlaySound = false; });
    openPage(4);
    auto *p = panel<TFrame_Panel4>();
    // An overlapping span is refused (the window stays), then corrected.
    onNextModal<TForm_recordinput>([&](TForm_recordinput *d) {
        d->DateTimePicker1->setTime({9, 0, 0});
        d->DateTimePicker2->setTime({10, 0, 0});
        d->BitBtn2->click();
        EXPECT_TRUE(d->isVisible());
        d->DateTimePicker1->setTime({9, 0, 1});
        d->BitBtn2->click();
    });
    p->ListView2->addButton()->click();
    ASSERT_EQ(p->ListView2->list()->topLevelItemCount(), 2);
    EXPECT_EQ(p->ListView2->list()->topLevelItem(1)->text(2), "09:00:01");
    EXPECT_EQ(messages.count(), 1);
    // Cancelled: no row.
    onNextModal<TForm_recordinput>([](TForm_recordinput *d) { d->BitBtn1->click(); });
    p->ListView2->addButton()->click();
    EXPECT_EQ(p->ListView2->list()->topLevelItemCount(), 2);

    p->CheckBox_capImagePlaySound->click();
    EXPECT_TRUE(data().m_CapturePlaySound);
    EXPECT_TRUE(p->ComboBox_capImagePlaySound->isEnabled());
    p->ComboBox_capImagePlaySound->setSound(QStringLiteral("Shutter.wav"));
    p->CSpinEdit4->setValue(17);
    EXPECT_EQ(cam->m_pCaptureImage->snapInterval, 5);
    closeWindow();
    EXPECT_EQ(cam->m_pCaptureImage->snapInterval, 17);
    EXPECT_EQ(data().m_CaptureSound, "Shutter.wav");
    ASSERT_EQ(cam->m_pCaptureImage->scheduleList.size(), 2u);
    EXPECT_EQ(cam->m_pCaptureImage->scheduleList[1], ScheduleEntry::make("0", "", "09:00:01", "10:00:00"));
}

TEST_F(LiveCamera, CameraDestroyedWhileItsWindowIsOpen)
{
    openPage(2);
    auto *p = panel<TFrame_Panel2>();
    ASSERT_TRUE(waitForPicture(p->Panel2));
    QPointer<QWidget> preview = p->Panel2;
    lib->close(0);  // the host closes the library while the window is open
    cam = nullptr;
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }, 3000)) << "the window closes itself";
    EXPECT_TRUE(preview.isNull());
}

TEST_F(LiveCamera, CameraDestroyedDuringTheModalLoop)
{
    // As a host timer would do while the window runs modally.
    window = new TFormSetting(1, 0, lib->option(), cam);
    QTimer::singleShot(200, [&] { lib->close(0); });
    window->exec();
    cam = nullptr;
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }, 3000));
}

TEST_F(LiveCamera, DamagedValuesOpenAndStaySane)
{
    // A font record of garbage bytes, thousands of schedule entries.
    cam->ChangeSettings([&](CDataClass &d) {
        std::memset(static_cast<void *>(&d.m_NameFont), 0xA5, sizeof(LogFont));
    });
    cam->RedrawName();
    std::vector<ScheduleEntry> many;
    for (int i = 0; i < 3000; ++i)
        many.push_back(ScheduleEntry::make("0", "", QTime(0, 0).addSecs(i * 20).toString("hh:mm:ss"),
                                           QTime(0, 0).addSecs(i * 20 + 10).toString("hh:mm:ss")));
    cam->m_pMoveCheck->scheduleList = many;
    openPage(1);
    onNextModal<QFontDialog>([](QFontDialog *d) { d->accept(); });
    panel<TFrame_Panel1>()->SpeedButton12->click();
    EXPECT_LE(-data().m_NameFont.lfHeight, CAutoFont::kMaxPixelSize);
    EXPECT_GT(-data().m_NameFont.lfHeight, 0);
    closeWindow();
    openPage(2);
    EXPECT_EQ(panel<TFrame_Panel2>()->ListView3->list()->topLevelItemCount(), 3000);
    closeWindow();
    EXPECT_EQ(cam->m_pMoveCheck->scheduleList, many);
}

// Every text of a shown window has the room it asks for.
void expectTextsFit(QWidget *w, const char *what)
{
    w->show();
    QApplication::processEvents();
    for (QWidget *c : w->findChildren<QWidget *>()) {
        if (!c->isVisible())
            continue;
        QString text;
        if (auto *l = qobject_cast<QLabel *>(c); l && !l->wordWrap())
            text = l->text();
        else if (auto *b = qobject_cast<QAbstractButton *>(c))
            text = b->text();
        if (text.isEmpty())
            continue;
        EXPECT_GE(c->width(), c->sizeHint().width()) << what << ": \"" << text.toStdString() << "\" is cut";
        EXPECT_GE(c->height(), c->minimumSizeHint().height()) << what << ": \"" << text.toStdString() << "\"";
    }
}

TEST_F(LiveCamera, TextsFitInChineseAndEnglish)
{
    for (const int language : {1, 0}) {  // LangCN, LangEN
        ASSERT_TRUE(lib->option()->loadLanguage(language));
        for (int page = 1; page <= 4; ++page) {
            openPage(page);
            window->adjustSize();
            expectTextsFit(window, "settings page");
            closeWindow();
        }
        ScheduleEntry entry;
        TForm_recordinput input(nullptr, {}, &entry, lib->option());
        input.kindChosen(1);
        expectTextsFit(&input, "record input");
        std::uint8_t result = 0;
        auto *devices = new TFrm_Device(lib->option(), &result);
        devices->adjustSize();
        expectTextsFit(devices, "device manager");
        if (language == 0) {
            EXPECT_EQ(devices->windowTitle(), "Device manager");
            EXPECT_EQ(input.windowTitle(), "Time settings");
            saveScreenshot(devices, QStringLiteral("device-manager-en.png"));
        }
        devices->close();
    }
}

// Page 3 says "录像中" while the camera records, and a recording window
// added on it runs once the window is closed.
TEST_F(LiveCamera, PageThreeSaysRecordingWhileTheCameraRecords)
{
    openPage(3);
    auto *p = panel<TFrame_Panel3>();
    EXPECT_FALSE(p->RecordingState->isVisible());
    cam->Actions().startRecording();
    ASSERT_TRUE(waitUntil([&] { return p->RecordingState->isVisible(); }));
    EXPECT_EQ(p->RecordingState->text(), QStringLiteral("录像中"));
    saveScreenshot(window, QStringLiteral("camera-settings-3-recording.png"));
    cam->Actions().stopRecording();
    ASSERT_TRUE(waitUntil([&] { return !p->RecordingState->isVisible(); }));
    closeWindow();

    // A window from now on, entered as the page keeps it: it records once
    // the page is closed.
    openPage(3);
    const QTime now = QTime::currentTime();
    panel<TFrame_Panel3>()->ListView1->load(*cam->m_pCaptureVideo);
    cam->m_pCaptureVideo->scheduleList = {ScheduleEntry::make(
        "0", "", now.addSecs(-2).toString(QStringLiteral("hh:mm:ss")), now.addSecs(30).toString(QStringLiteral("hh:mm:ss")))};
    panel<TFrame_Panel3>()->ListView1->load(*cam->m_pCaptureVideo);
    EXPECT_FALSE(cam->Actions().isRecording());
    closeWindow();
    EXPECT_TRUE(waitUntil([&] { return cam->Actions().isRecording(); }));
}

TEST_F(LiveCamera, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("VONDREL_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VONDREL_SCREENSHOT_DIR not set";
    cam->m_pCaptureVideo->scheduleList = {ScheduleEntry::make("1", "1", "08:00:00", "18:00:00")};
    cam->m_pCaptureImage->scheduleList = {ScheduleEntry::make("0", "", "07:30:00", "19:30:00"),
                                          ScheduleEntry::make("2", "2024-03-05", "12:00:00", "12:30:00")};
    cam->ChangeSettings([&](CDataClass &d) {
        d.m_MoveRect = {200, 150, 440, 330};
        d.m_MoveRectColor = 1;
    });
    for (int page = 1; page <= 4; ++page) {
        openPage(page);
        if (PreviewArea *preview = window->panel()->preview()) {
            ASSERT_TRUE(waitForPicture(preview));
        }
        QTest::qWait(100);
        saveScreenshot(window, QStringLiteral("camera-settings-%1.png").arg(page));
        closeWindow();
    }
    std::vector<ScheduleEntry> none;
    ScheduleEntry entry;
    TForm_recordinput input(nullptr, none, &entry, lib->option());
    input.ComboBox1->setCurrentIndex(1);
    input.kindChosen(1);
    input.show();
    saveScreenshot(&input, QStringLiteral("record-input.png"));
    std::uint8_t result = 0;
    auto *devices = new TFrm_Device(lib->option(), &result);
    devices->show();
    devices->CheckListBox1->setCurrentRow(0);
    saveScreenshot(devices, QStringLiteral("device-manager.png"));
    devices->close();
}

// Clicks a row of a list as a user does: on the row's place in the viewport.
void clickRow(QTreeWidget *rows, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, modifiers,
                      rows->visualItemRect(rows->topLevelItem(row)).center());
}

QStringList startTimes(const QTreeWidget *rows)
{
    QStringList out;
    for (int i = 0; i < rows->topLevelItemCount(); ++i)
        out << rows->topLevelItem(i)->text(2);
    return out;
}

TEST_F(LiveCamera, ScheduleDeleteRemovesTheSelectedRowAndNothingWithoutSelection)
{
    cam->m_pCaptureVideo->scheduleList = {ScheduleEntry::make("0", "", "08:00:00", "09:00:00"),
                                          ScheduleEntry::make("0", "", "10:00:00", "11:00:00"),
                                          ScheduleEntry::make("0", "", "12:00:00", "13:00:00")};
    openPage(3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *p = panel<TFrame_Panel3>();
    QTreeWidget *rows = p->ListView1->list();
    QPushButton *remove = p->ListView1->deleteButton();
    // A freshly opened list that has the focus: its first row is current,
    // nothing is selected, and "删除" removes nothing.
    rows->setFocus();
    QApplication::processEvents();
    ASSERT_NE(rows->currentItem(), nullptr);
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(startTimes(rows), (QStringList{"08:00:00", "10:00:00", "12:00:00"}));

    // The row the user clicks goes, and only that one.
    clickRow(rows, 1);
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(startTimes(rows), (QStringList{"08:00:00", "12:00:00"}));
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(rows->topLevelItemCount(), 2) << "a second click needs a new choice";
    // A row chosen and unchosen again (Ctrl+click) is not removed.
    clickRow(rows, 1);
    clickRow(rows, 1, Qt::ControlModifier);
    ASSERT_TRUE(rows->selectedItems().isEmpty());
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(rows->topLevelItemCount(), 2);
    clickRow(rows, 1);
    QTest::mouseClick(remove, Qt::LeftButton);
    closeWindow();
    ASSERT_EQ(cam->m_pCaptureVideo->scheduleList.size(), 1u);
    EXPECT_EQ(cam->m_pCaptureVideo->scheduleList[0], ScheduleEntry::make("0", "", "08:00:00", "09:00:00"));
}

// Runs `act`, rejecting every modal dialog that opens meanwhile; the number
// that opened.
int dialogsDuring(const std::function<void()> &act)
{
    int opened = 0;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            ++opened;
            d->reject();
        }
    });
    closer.start();
    act();
    return opened;
}

// A plain PCM wave of a tenth of a second of silence.
void writeWave(const QString &path)
{
    const std::uint32_t rate = 8000, samples = 800;
    QByteArray b;
    const auto u32 = [&](std::uint32_t v) { b.append(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { b.append(reinterpret_cast<const char *>(&v), 2); };
    b.append("RIFF");
    u32(36 + samples * 2);
    b.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    b.append("data");
    u32(samples * 2);
    b.append(QByteArray(int(samples * 2), '\0'));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(b);
}

// A shell script that leaves `marker` behind when it runs.
QString markerProgram(const QString &folder, const QString &name, const QString &marker)
{
    const QString path = folder + u'/' + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return path;
}

TEST_F(LiveCamera, ProgramAndSoundButtonsDoNothingForAnEmptySlot)
{
    QTemporaryDir scratch;
    const QString wave = scratch.path() + QStringLiteral("/ding.wav");
    writeWave(wave);
    const auto marker = [&](int slot) { return scratch.path() + QStringLiteral("/ran-%1").arg(slot); };
    SoundOutput *player = lib->option()->soundPlayer();
    ASSERT_NE(player, nullptr);
    const auto played = [&] {
        player->waitIdle(10000);
        return player->finishedCount() + player->failedCount();
    };

    struct Slot {
        int index;
        bool acts;
    };
    for (const Slot slot : {Slot{1, false}, Slot{0, true}}) {
        SCOPED_TRACE(slot.acts ? "camera" : "empty slot");
        const QString program =
            markerProgram(scratch.path(), QStringLiteral("alarm-%1").arg(slot.index), marker(slot.index));
        const int playedBefore = played();
        openPage(2, slot.index);
        auto *p2 = panel<TFrame_Panel2>();
        for (QCheckBox *on : {p2->CheckBox_capImagePlaySound_move, p2->CheckBox_capImageShellExecute_move})
            if (!on->isChecked())
                on->click();
        ASSERT_TRUE(p2->BitBtn1_capImageShellExecute_move->isEnabled());
        p2->ComboBox_capImagePlaySound_move->setSound(wave);
        p2->program_capImageShellExecute_move->setText(program);
        EXPECT_EQ(dialogsDuring([&] { QTest::mouseClick(p2->programBrowse, Qt::LeftButton); }), slot.acts ? 1 : 0);
        EXPECT_EQ(dialogsDuring([&] {
                      QTest::mouseClick(p2->ComboBox_capImagePlaySound_move->browseButton(), Qt::LeftButton);
                  }),
                  slot.acts ? 1 : 0);
        QTest::mouseClick(p2->ComboBox_capImagePlaySound_move->playButton(), Qt::LeftButton);
        EXPECT_EQ(played(), playedBefore + (slot.acts ? 1 : 0));
        messages.clear();
        QTest::mouseClick(p2->BitBtn1_capImageShellExecute_move, Qt::LeftButton);
        if (slot.acts) {
            EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(marker(slot.index)); }, 10000));
        }
        EXPECT_EQ(messages.count(), 0) << messages.texts().join(u'|').toStdString();
        closeWindow();

        openPage(4, slot.index);
        auto *p4 = panel<TFrame_Panel4>();
        if (!p4->CheckBox_capImagePlaySound->isChecked())
            p4->CheckBox_capImagePlaySound->click();
        p4->ComboBox_capImagePlaySound->setSound(wave);
        QTest::mouseClick(p4->ComboBox_capImagePlaySound->playButton(), Qt::LeftButton);
        EXPECT_EQ(played(), playedBefore + (slot.acts ? 2 : 0));
        EXPECT_EQ(dialogsDuring([&] {
                      QTest::mouseClick(p4->ComboBox_capImagePlaySound->browseButton(), Qt::LeftButton);
                  }),
                  slot.acts ? 1 : 0);
        closeWindow();
    }
    // The camera's program ran after the empty slot's click: that one never did.
    EXPECT_FALSE(QFileInfo::exists(marker(1)));
}

// The names a file dialog lists in `folder`, once it has read it.
QStringList listedNames(QFileDialog *d, const QString &folder)
{
    auto *proxy = d->proxyModel();
    auto *files = proxy ? qobject_cast<QFileSystemModel *>(proxy->sourceModel()) : d->findChild<QFileSystemModel *>();
    if (!files)
        return {QStringLiteral("<no model>")};
    const QModelIndex source = files->index(folder);
    waitUntil([&] { return files->rowCount(source) > 0; }, 5000);
    QStringList out;
    if (proxy) {
        const QModelIndex shown = proxy->mapFromSource(source);
        for (int i = 0; i < proxy->rowCount(shown); ++i)
            out << proxy->index(i, 0, shown).data().toString();
    } else {
        for (int i = 0; i < files->rowCount(source); ++i)
            out << files->index(i, 0, source).data().toString();
    }
    out.sort();
    return out;
}

TEST_F(LiveCamera, ProgramChooserOffersFilesThatRunAndKeepsTheirNames)
{
    QTemporaryDir scratch;
    const QString marker = scratch.path() + QStringLiteral("/ran");
    const QString tool = markerProgram(scratch.path(), QStringLiteral("open-gate"), marker);
    markerProgram(scratch.path(), QStringLiteral("other.exe"), marker);
    QFile(scratch.path() + QStringLiteral("/other.exe")).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile notes(scratch.path() + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    QDir(scratch.path()).mkdir(QStringLiteral("bin"));

    openPage(2);
    auto *p = panel<TFrame_Panel2>();
    p->CheckBox_capImageShellExecute_move->click();
    p->program_capImageShellExecute_move->setText(scratch.path() + QStringLiteral("/notes.txt"));
    QStringList listed;
    QStringList filters;
    onNextModal<QFileDialog>([&](QFileDialog *d) {
        filters = d->nameFilters();
        listed = listedNames(d, scratch.path());
        d->selectFile(tool);
        saveScreenshot(d, QStringLiteral("motion-program-chooser.png"));
        static_cast<QDialog *>(d)->accept();  // the dialog's own accept checks the choice
    });
    QTest::mouseClick(p->programBrowse, Qt::LeftButton);
    EXPECT_EQ(listed, (QStringList{"bin", "open-gate"})) << "folders and programs, whatever their names";
    EXPECT_FALSE(filters.join(u';').contains(QStringLiteral("exe"))) << filters.join(u';').toStdString();
    EXPECT_EQ(p->program_capImageShellExecute_move->text(), tool) << "no extension added";
    QTest::mouseClick(p->BitBtn1_capImageShellExecute_move, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(marker); }, 10000));
    EXPECT_EQ(messages.count(), 0);
    closeWindow();
    EXPECT_EQ(data().m_MoveProgram, tool);
}

TEST_F(LiveCamera, ProgramTestSaysWhyAProgramCannotStart)
{
    QTemporaryDir scratch;
    QFile text(scratch.path() + QStringLiteral("/readme"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a program");
    text.close();
    struct Case {
        const char *name;
        QString program;
        const char *says;
    };
    const std::vector<Case> cases = {
        {"nothing chosen", QString(), "请先选择"},
        {"missing file", scratch.path() + QStringLiteral("/gone"), "不存在"},
        {"a folder", scratch.path(), "不是程序文件"},
        {"not executable", text.fileName(), "不是可执行的程序"},
    };
    openPage(2);
    auto *p = panel<TFrame_Panel2>();
    p->CheckBox_capImageShellExecute_move->click();
    for (const Case &c : cases) {
        messages.clear();
        p->program_capImageShellExecute_move->setText(c.program);
        QTest::mouseClick(p->BitBtn1_capImageShellExecute_move, Qt::LeftButton);
        ASSERT_EQ(messages.count(), 1) << c.name;
        EXPECT_TRUE(messages.texts().first().contains(QString::fromUtf8(c.says)))
            << c.name << ": " << messages.texts().first().toStdString();
        EXPECT_FALSE(p->testProgram()) << c.name;
    }
}

// A camera whose stream is still connecting: its server takes the
// connection and never answers, so no frame arrives.
class ConnectingCamera : public testing::Test {
protected:
    void SetUp() override
    {
        app();
        setLibReporter(&messages);
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(m_listener, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(m_listener, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &len);
        folder = std::make_unique<UserFolder>(
            QStringList{QStringLiteral("http://127.0.0.1:%1/live").arg(ntohs(a.sin_port))});
        lib = std::make_unique<CameraLibrary>();
        ASSERT_EQ(lib->Init(folder->environment()), 1);
        lib->open(&owner, &owner, 1, nullptr, 0);
        cam = lib->camera(0);
        ASSERT_NE(cam, nullptr);
        cam->Enable();  // a stream camera starts disabled
        ASSERT_TRUE(cam->HasGraph());
    }
    void TearDown() override
    {
        if (window)
            window->close();
        waitUntil([&] { return window.isNull(); }, 3000);
        lib.reset();
        setLibReporter(nullptr);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    RecordingLibReporter messages;
    std::unique_ptr<UserFolder> folder;
    std::unique_ptr<CameraLibrary> lib;
    enginetest::RecordingOwner owner;
    UsbCamera *cam = nullptr;
    QPointer<TFormSetting> window;

private:
    int m_listener = -1;
};

TEST_F(ConnectingCamera, ArrowsRegionDragAndClampUseTheStoredFrameSize)
{
    const CDataClass &d = cam->Data();
    cam->ChangeSettings([](CDataClass &r) {
        r.m_WMVSize = 7;  // 1024 x 768
        r.m_MoveRect = {5000, 20, 9000, 100000};
        r.m_NameX = 50;
        r.m_NameY = 50;
    });
    ASSERT_TRUE(cam->FrameSize().isEmpty());

    const auto region = [&] { return d.m_MoveRect; };
    window = new TFormSetting(2, 0, lib->option(), cam);
    window->show();
    EXPECT_EQ(region(), (MoveRect{0, 0, 1023, 767})) << "clamped to the stored frame size";
    // Mouse pixels are 3.2 video pixels on the 320 x 240 preview: the left
    // edge at 320 is under x = 100, moved by 10 mouse pixels it is at 352.
    cam->ChangeSettings([](CDataClass &r) { r.m_MoveRect = {320, 320, 640, 640}; });
    dragOn(static_cast<TFrame_Panel2 *>(window->panel())->Panel2, {100, 150}, {110, 150});
    EXPECT_EQ(region(), (MoveRect{352, 320, 640, 640}));
    window->close();
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }, 3000));

    ASSERT_TRUE(cam->HasNameOverlay());
    window = new TFormSetting(1, 0, lib->option(), cam);
    window->show();
    auto *p1 = static_cast<TFrame_Panel1 *>(window->panel());
    QTest::mouseClick(p1->SpeedButton16, Qt::LeftButton);  // name left
    QTest::mouseClick(p1->SpeedButton17, Qt::LeftButton);  // name down
    const auto name = [&] { return QPoint(d.m_NameX, d.m_NameY); };
    EXPECT_EQ(name(), QPoint(48, 52));
    cam->ChangeSettings([](CDataClass &r) { r.m_NameX = 5000; });
    QTest::mouseClick(p1->SpeedButton18, Qt::LeftButton);  // right, kept inside 1024
    EXPECT_LE(name().x(), 1024);
    EXPECT_GT(name().x(), 900);
    EXPECT_TRUE(cam->FrameSize().isEmpty()) << "still no frame: the test ran before the first one";
}

// --- Record input ------------------------------------------------------

class RecordInputWindow : public testing::Test {
protected:
    void SetUp() override
    {
        app();
        setLibReporter(&messages);
    }
    void TearDown() override { setLibReporter(nullptr); }
    // Confirms start..end of kind `kind` against `existing`; true when the
    // window took it.
    bool confirm(const std::vector<ScheduleEntry> &existing, int kind, QTime start, QTime end,
                 const std::function<void(TForm_recordinput &)> &more = {})
    {
        entry = ScheduleEntry{};
        TForm_recordinput w(nullptr, existing, &entry, nullptr);
        w.show();
        w.ComboBox1->setCurrentIndex(kind);
        w.kindChosen(kind);
        w.DateTimePicker1->setTime(start);
        w.DateTimePicker2->setTime(end);
        if (more)
            more(w);
        w.BitBtn2->click();
        return w.result() == QDialog::Accepted;
    }
    RecordingLibReporter messages;
    ScheduleEntry entry;
    const std::vector<ScheduleEntry> eightToNine{ScheduleEntry::make("0", "", "08:00:00", "09:00:00")};
};

TEST_F(RecordInputWindow, OverlapAndOrderChecks)
{
    EXPECT_FALSE(confirm(eightToNine, 0, {9, 0, 0}, {10, 0, 0}));
    EXPECT_TRUE(entry.kindText().isEmpty());
    EXPECT_TRUE(confirm(eightToNine, 0, {9, 0, 1}, {10, 0, 0}));
    EXPECT_EQ(entry, ScheduleEntry::make("0", "", "09:00:01", "10:00:00"));
    EXPECT_FALSE(confirm(eightToNine, 0, {7, 0, 0}, {10, 0, 0}));
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages.texts()[0], messages.texts()[1]);
    const QString overlap = messages.texts()[0];
    EXPECT_FALSE(confirm({}, 0, {12, 0, 0}, {12, 0, 0}));
    ASSERT_EQ(messages.count(), 3);
    EXPECT_NE(messages.texts()[2], overlap) << "909 is its own message";
    // Weekly Wednesday against a daily entry.
    EXPECT_FALSE(confirm({ScheduleEntry::make("0", "", "08:30:00", "08:45:00")}, 1, {8, 0, 0}, {9, 0, 0},
                         [](TForm_recordinput &w) { w.ComboBox2->setCurrentIndex(3); }));
    EXPECT_EQ(messages.texts().back(), overlap);
}

TEST_F(RecordInputWindow, KindsShowTheirControlsAndFillTheEntry)
{
    ScheduleEntry e;
    TForm_recordinput w(nullptr, {}, &e, nullptr);
    w.show();
    EXPECT_EQ(w.windowTitle(), "时间设置");
    EXPECT_EQ(w.ComboBox1->count(), 3);
    EXPECT_EQ(w.ComboBox2->count(), 7);
    EXPECT_EQ(w.DateTimePicker1->time(), QTime(0, 0, 0));
    EXPECT_EQ(w.DateTimePicker2->time(), QTime(23, 59, 59));
    EXPECT_FALSE(w.ComboBox2->isVisible());
    EXPECT_FALSE(w.DateTimePicker3->isVisible());
    EXPECT_FALSE(w.Label4->isVisible());
    w.kindChosen(2);
    EXPECT_TRUE(w.DateTimePicker3->isVisible());
    EXPECT_FALSE(w.ComboBox2->isVisible());
    EXPECT_EQ(w.DateTimePicker3->date(), QDate::currentDate());
    w.kindChosen(1);
    EXPECT_TRUE(w.ComboBox2->isVisible());
    EXPECT_FALSE(w.DateTimePicker3->isVisible());
    EXPECT_TRUE(w.Label4->isVisible());
    w.kindChosen(0);
    EXPECT_FALSE(w.Label4->isVisible());

    EXPECT_TRUE(confirm({}, 2, {8, 0, 0}, {9, 0, 0},
                        [](TForm_recordinput &in) { in.DateTimePicker3->setDate({2024, 3, 5}); }));
    EXPECT_EQ(entry.kindText(), "2");
    EXPECT_EQ(entry.dayText(), "2024-03-05");
    EXPECT_TRUE(confirm({}, 1, {8, 0, 0}, {9, 0, 0}, [](TForm_recordinput &in) { in.ComboBox2->setCurrentIndex(5); }));
    EXPECT_EQ(entry, ScheduleEntry::make("1", "5", "08:00:00", "09:00:00"));
    // Cancel leaves the kind empty.
    ScheduleEntry cancelled = ScheduleEntry::make("0", "", "01:00:00", "02:00:00");
    TForm_recordinput c(nullptr, {}, &cancelled, nullptr);
    c.BitBtn1->click();
    EXPECT_TRUE(cancelled.kindText().isEmpty());
}

// --- Device manager ----------------------------------------------------

class DeviceManager : public testing::Test {
protected:
    void SetUp() override
    {
        app();
        folder = std::make_unique<UserFolder>(QStringList{"http://a/1", "http://b/2", "http://c/3"});
        env = folder->environment();
        env.videoDevices = [] {
            return QList<CaptureDevice>{{"dev-A", "Camera A"}, {"dev-B", "Camera B"}, {"dev-C", "Camera C"}};
        };
        option = std::make_unique<Option>(folder->path() + "qxCamera.ini", env);
    }
    QStringList lines(const QString &name) const
    {
        QFile f(folder->path() + name);
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("<missing>")};
        return Option::linesFromBytes(f.readAll());
    }
    std::unique_ptr<UserFolder> folder;
    OptionEnvironment env;
    std::unique_ptr<Option> option;
};

// A stream address with a password shows masked in both lists; what is
// saved is the address itself.
TEST_F(DeviceManager, PasswordsShowMaskedAndAreSavedWhole)
{
    option->urlSources = {QStringLiteral("rtsp://admin:pw-9x@10.0.0.5:554/live")};
    option->selectCameras();
    std::uint8_t result = 0;
    QPointer<TFrm_Device> w = new TFrm_Device(option.get(), &result);
    w->show();
    ASSERT_EQ(w->ListViewURL->topLevelItemCount(), 1);
    EXPECT_EQ(w->ListViewURL->topLevelItem(0)->text(0), "rtsp://admin:******@10.0.0.5:554/live");
    EXPECT_EQ(w->CheckListBox1->item(3)->text(), "URL:rtsp://admin:******@10.0.0.5:554/live");
    onNextModal<TFormdeviceEdit>([](TFormdeviceEdit *e) {
        e->Edit1->setText("http://viewer:s3cret@cam/video.mjpg");
        e->BitBtn2->click();
    });
    w->SpeedButton1->click();
    ASSERT_EQ(w->ListViewURL->topLevelItemCount(), 2);
    EXPECT_EQ(w->ListViewURL->topLevelItem(1)->text(0), "http://viewer:******@cam/video.mjpg");
    w->BitBtn2->click();
    EXPECT_TRUE(waitUntil([&] { return w.isNull(); }, 3000));
    EXPECT_EQ(option->urlSources, (QStringList{"rtsp://admin:pw-9x@10.0.0.5:554/live", "http://viewer:s3cret@cam/video.mjpg"}));
}

TEST_F(DeviceManager, TickSecondDeleteTwoAddressesConfirm)
{
    std::uint8_t result = 7;
    QPointer<TFrm_Device> w = new TFrm_Device(option.get(), &result);
    EXPECT_EQ(result, 0);
    w->show();
    ASSERT_EQ(w->CheckListBox1->count(), 6);  // three devices, three addresses
    EXPECT_EQ(w->CheckListBox1->item(1)->text(), "Camera B");
    EXPECT_EQ(w->CheckListBox1->item(3)->text(), "URL:http://a/1");
    w->CheckListBox1->setCurrentRow(1);
    EXPECT_EQ(w->Label2->text(), "dev-B");
    w->CheckListBox1->item(1)->setCheckState(Qt::Checked);
    ASSERT_EQ(w->ListViewURL->topLevelItemCount(), 3);
    w->ListViewURL->topLevelItem(0)->setSelected(true);
    w->ListViewURL->topLevelItem(2)->setSelected(true);
    w->SpeedButton2->click();
    ASSERT_EQ(w->ListViewURL->topLevelItemCount(), 1);
    onNextModal<TFormdeviceEdit>([](TFormdeviceEdit *e) {
        EXPECT_EQ(e->Edit1->text(), "Edit1");
        e->Edit1->setText("mms://d/4");
        e->BitBtn2->click();
    });
    w->SpeedButton1->click();
    onNextModal<TFormdeviceEdit>([](TFormdeviceEdit *e) { e->BitBtn1->click(); });
    w->SpeedButton1->click();
    w->BitBtn2->click();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(waitUntil([&] { return w.isNull(); }, 3000));
    EXPECT_EQ(option->excludedDevices, QStringList{"dev-B"});
    EXPECT_EQ(option->urlSources, (QStringList{"http://b/2", "mms://d/4"}));
    option.reset();
    EXPECT_EQ(lines("device.bin"), QStringList{"dev-B"});
    EXPECT_EQ(lines("SoruceUrl.bin"), (QStringList{"http://b/2", "mms://d/4"}));
}

TEST_F(DeviceManager, CancelChangesNothing)
{
    option->excludedDevices = {"dev-C"};
    std::uint8_t result = 0;
    QPointer<TFrm_Device> w = new TFrm_Device(option.get(), &result);
    w->show();
    EXPECT_EQ(w->CheckListBox1->item(2)->checkState(), Qt::Checked);
    EXPECT_EQ(w->CheckListBox1->item(0)->checkState(), Qt::Unchecked);
    w->CheckListBox1->item(0)->setCheckState(Qt::Checked);
    w->ListViewURL->topLevelItem(0)->setSelected(true);
    w->SpeedButton2->click();
    w->BitBtn1->click();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(option->excludedDevices, QStringList{"dev-C"});
    EXPECT_EQ(option->urlSources, (QStringList{"http://a/1", "http://b/2", "http://c/3"}));
}

} // namespace
