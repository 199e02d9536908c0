// The monitoring station as its user meets it: the wall over "testsrc"
// cameras, the menus, the event list and its day file, the protection
// password and the autostart entry. Only the library's public header.
#include "GstPlays.h"
#include "WaitUntil.h"
#include "Autostart.h"
#include "DatedFolders.h"
#include "EventLog.h"
#include "FreePort.h"
#include "HotKeyChoice.h"
#include "MonitorWindow.h"
#include "QuitSignal.h"
#include "../broadcast/SoapTestServer.h"

#include <Quorvel.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using station::CameraCell;
using station::MonitorWindow;
using station::StationConfig;

namespace {

// One application for every test, made on first use (the library needs it
// before Quorvel_Init).
QApplication &app()
{
    // QApplication keeps references to argc and argv for its whole life, so both are static.
    // QT_QPA_PLATFORM is set before the application is built because Qt reads it then. It is set
    // again on later calls, but only the first construction uses it.
    static int argc = 1;
    static char name[] = "station_test";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Built on the first call and never deleted. Every later call returns the same application, so
    // tests that call app() again, such as the event log test, share it.
    static QApplication *a = new QApplication(argc, argv);
    return *a;
}

// Forwards to the shared helper with a 20000 ms default, so tests that wait for a camera to start
// can leave the limit out.
bool waitUntil(const std::function<bool()> &pred, int timeout_ms = 20000)
{
    return vq::test::waitUntilWithin(pred, timeout_ms);
}

// The picture the library put into a cell, or null.
QWidget *picture(CameraCell *cell)
{
    // Only direct children of the cell's host are searched. Labels never count, so the first child
    // that is not a QLabel is taken as the picture. The result is null while the host holds only
    // labels or nothing.
    for (QWidget *w : cell->host()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QLabel *>(w))
            return w;
    return nullptr;
}

bool moves(QWidget *w)
{
    // Grabs once, then polls for up to ten seconds until a fresh grab differs from the first. A
    // frozen or blank picture returns false even when the widget exists.
    const QImage a = w->grab().toImage();
    return waitUntil([&] { return w->grab().toImage() != a; }, 10000);
}

QAction *actionNamed(QMenu *menu, const QString &text)
{
    // Searches depth first. Each entry's text must match exactly before its submenu is searched,
    // so the first match in menu order wins at any depth. The result is null when nothing matches.
    for (QAction *a : menu->actions()) {
        if (a->text() == text)
            return a;
        if (a->menu())
            if (QAction *inner = actionNamed(a->menu(), text))
                return inner;
    }
    return nullptr;
}

// What ffprobe reads of a file: a video stream, and the container's length.
struct Probe {
    // Set when any stream reports codec_type video.
    bool video = false;
    // The format's duration, read as text and converted to a number. It stays 0 when ffprobe
    // printed no duration or the text does not parse.
    double duration = 0;
    // ffprobe's standard error, or a fixed message when it hung. Tests print it next to failing
    // checks.
    QString error;
};

Probe probe(const QString &file)
{
    Probe r;
    QProcess p;
    // -v error limits standard error to real errors. -of json makes both the stream and format
    // sections parse with QJsonDocument.
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                                        QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"),
                                        file});
    // Sixty seconds at most. A hung ffprobe is killed and waited for, so no process outlives the
    // call. The Probe then comes back with video false and duration 0.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.error = QStringLiteral("ffprobe did not finish");
        return r;
    }
    r.error = QString::fromUtf8(p.readAllStandardError());
    // Output that does not parse gives an empty object. The loop then finds no streams and
    // duration stays 0, so the checks fail instead of crashing.
    const QJsonObject doc = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    for (const auto &stream : doc.value(QStringLiteral("streams")).toArray())
        r.video = r.video || stream.toObject().value(QStringLiteral("codec_type")).toString() == QLatin1String("video");
    r.duration = doc.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    return r;
}


// Takes the file addresses the desktop would open in its file manager.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Registering a handler for the file scheme sends every QDesktopServices::openUrl of a local
    // path to the slot open instead of the desktop. Qt finds the slot by its name, so it must stay
    // a slot called open.
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Unregistered on destruction, so later code reaches the desktop's handler again. The object
    // must outlive the click it watches.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public Q_SLOTS:
    // Each opened address is appended, so a test can check both how many opens happened and where
    // they pointed.
    void open(const QUrl &url) { urls << url; }
};

// Closes the next modal window once it shows, and says what it was.
QString closeNextModal(const std::function<void()> &open)
{
    QString seen;
    // If open() shows a modal window with its own event loop, this 50 ms timer still fires inside
    // that loop. It closes the window, which lets open() return.
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (QWidget *m = QApplication::activeModalWidget()) {
            // Every modal seen is closed, and the last one's title is kept, or its class name when
            // the title is empty. An empty result therefore means no modal window showed.
            seen = m->windowTitle().isEmpty() ? QString::fromLatin1(m->metaObject()->className()) : m->windowTitle();
            m->close();
        }
    });
    timer.start();
    open();
    // Stopped once open() has returned, so a modal window that appears later is left alone.
    timer.stop();
    return seen;
}

// Each test gets a fresh temporary folder used as home, documents and config location. The data
// folder, its files and the autostart entry of one test never reach another.
class Station : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application must exist before any widget is made or the library is called.
        app();
        ASSERT_TRUE(dir.isValid());
        // All three variables point into the temporary folder. They are set before start() creates
        // the window.
        qputenv("XDG_DOCUMENTS_DIR", dir.path().toUtf8());
        qputenv("HOME", dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8());
        // The data folder that sources(), ini() and protect() write into. The trailing slash lets
        // file names be appended directly.
        userFolder = dir.path() + QStringLiteral("/Vondrel Files/");
        QDir().mkpath(userFolder);
        // The autostart entry goes under the temporary config folder. program is the path the
        // entry's Exec line is checked against.
        config.autostartFolder = dir.path() + QStringLiteral("/config/autostart");
        config.program = QStringLiteral("/usr/bin/quorvel-monitor");
        // Answers each password question from the answers queue, in order, and counts every
        // question in asked. An empty queue returns nullopt, which the tests treat as a cancelled
        // prompt.
        config.askPassword = [this](QWidget *) -> std::optional<QString> {
            ++asked;
            if (answers.empty())
                return std::nullopt;
            const QString a = answers.front();
            // Taken from the front, so answers are used in the order the test listed them.
            answers.erase(answers.begin());
            return a;
        };
    }
    void TearDown() override
    {
        // The window is destroyed first and pending events run after, while the temporary folder
        // still exists.
        window.reset();
        QCoreApplication::processEvents();
    }
    void sources(const QStringList &list)
    {
        // One source per line, each ended by CRLF. A line's position is its camera index: two
        // entries configure cameras 0 and 1.
        QFile f(userFolder + QStringLiteral("SoruceUrl.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (const QString &s : list)
            f.write(s.toUtf8() + "\r\n");
    }
    void ini(const QByteArray &lines)
    {
        QFile f(userFolder + QStringLiteral("qxCamera.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Overwrites the whole ini with one [Settings] section, so keys from an earlier call in
        // the same test are gone.
        f.write("[Settings]\n" + lines);
    }
    // "config.bin": protection on with `password`.
    void protect(const QString &password)
    {
        // The file is 108 zero bytes with byte 0 set to 1. Each password character is stored low
        // byte first from offset 2. For "1234", '1' goes to bytes 2 and 3, and '4' to bytes 8 and
        // 9. A password must have at most 53 characters to fit.
        QByteArray bytes(108, '\0');
        bytes[0] = 1;
        for (int i = 0; i < password.size(); ++i) {
            bytes[2 + 2 * i] = char(password.at(i).unicode() & 0xff);
            bytes[3 + 2 * i] = char(password.at(i).unicode() >> 8);
        }
        QFile f(userFolder + QStringLiteral("config.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    MonitorWindow *start()
    {
        // Any existing window is destroyed before the new one is made, so a test can call start()
        // again to restart the station with changed files.
        window.reset();
        window = std::make_unique<MonitorWindow>(config);
        // A fixed size keeps the wall's geometry the same in every run, which the width checks in
        // the enlarge test rely on.
        window->resize(800, 640);
        window->show();
        return window.get();
    }
    // Types `port` into "直播端口" of the camera's settings page 7, opened
    // from its menu, and closes the window (which keeps what was typed).
    bool typeBroadcastPort(int index, int port)
    {
        QMenu *menu = window->cameraMenu(index);
        // Null when the menu has no 第 7 页 entry. Nothing is then triggered and false comes back.
        QAction *page7 = actionNamed(menu, QStringLiteral("第 7 页"));
        bool typed = false;
        QTimer typer;
        typer.setInterval(50);
        // Polls every 50 ms for the modal settings window and acts once its Edit_port line edit
        // exists. Closing the window is what lets trigger() return.
        QObject::connect(&typer, &QTimer::timeout, [&] {
            QWidget *m = QApplication::activeModalWidget();
            auto *edit = m ? m->findChild<QLineEdit *>(QStringLiteral("Edit_port")) : nullptr;
            if (!edit)
                return;
            edit->setText(QString::number(port));
            typed = true;
            m->close();
        });
        typer.start();
        if (page7)
            page7->trigger();
        typer.stop();
        // The menu from cameraMenu is deleted by the caller here, as every test in this file does.
        delete menu;
        return typed;
    }
    // A right click on the camera's picture, as the user gives it: the menu
    // that opens, or null.
    QMenu *rightClick(CameraCell *cell)
    {
        QWidget *pic = picture(cell);
        if (!pic)
            return nullptr;
        // The click goes to the top-level window at the picture's centre, mapped into window
        // coordinates, so it arrives as a user's click would.
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, pic->mapTo(window.get(), pic->rect().center()));
        QMenu *menu = nullptr;
        // Waits up to five seconds for a visible QMenu to become the active popup. The result is
        // null if none shows.
        waitUntil([&] {
            menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        }, 5000);
        return menu;
    }
    // Clicks the entry `text` of an open menu with the mouse; false when the
    // menu has no such entry.
    static bool clickEntry(QMenu *menu, const QString &text)
    {
        QAction *a = actionNamed(menu, text);
        // actionNamed also finds entries inside submenus. Those have no geometry in this menu, so
        // only top-level entries are accepted.
        if (!a || !menu->actions().contains(a))
            return false;
        // Clicks at the centre of the entry. True only means the click was sent, not that the
        // entry did anything.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        return true;
    }
    static QString recordFolder(int index)
    {
        // Built from the camera's capture root as the library reports it, the index and today's
        // date. For example, camera 3 on 2026-05-04 gives root/03/20260504Record, as the folders
        // test checks.
        return station::datedFolder(quorvelTakeText(Quorvel_getCapDir_root(index)), index, QDate::currentDate(),
                                    QStringLiteral("Record"));
    }
    // Today's recording files of camera `index`.
    static QStringList recordings(int index)
    {
        QStringList files;
        // Files only, hidden ones included, sorted by name. A .part file still being written is
        // counted too.
        for (const QFileInfo &f : QDir(recordFolder(index)).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
            files << f.filePath();
        return files;
    }
    // The size of the one being written (under its temporary name), 0
    // when none is.
    static qint64 writing(int index)
    {
        // Returns the size of the first file ending in .part. Tests wait for it to pass 32 KiB to
        // know a recording is really growing.
        for (const QString &f : recordings(index))
            if (f.endsWith(QStringLiteral(".part")))
                return QFileInfo(f).size();
        return 0;
    }
    QString dayLog() const
    {
        // A missing or unreadable day file gives an empty string instead of failing here.
        QFile log(window->eventLog()->fileFor(QDate::currentDate()));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    QListWidgetItem *eventWith(const QString &text)
    {
        QListWidget *list = window->eventList();
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text().contains(text))
                return list->item(i);
        return nullptr;
    }

    QTemporaryDir dir;
    QString userFolder;
    StationConfig config;
    std::unique_ptr<MonitorWindow> window;
    // Queued answers for askPassword, used front first.
    std::vector<QString> answers;
    // How many times the password was asked since the last reset.
    int asked = 0;
};

TEST_F(Station, FourLiveCamerasOnATwoByTwoWallAndOneEnlarged)
{
    // Four testsrc entries fill every cell of the default 2 x 2 wall.
    sources({QStringLiteral("testsrc"), QStringLiteral("testsrc"), QStringLiteral("testsrc"), QStringLiteral("testsrc")});
    MonitorWindow *w = start();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("视频监控"));
    ASSERT_EQ(w->cells().size(), 4u);
    for (CameraCell *cell : w->cells()) {
        SCOPED_TRACE(cell->index());
        EXPECT_TRUE(cell->configured());
        // For each cell, waits for a picture widget and then for its contents to change. A stalled
        // stream fails even when the widget exists.
        ASSERT_TRUE(waitUntil([&] { return picture(cell) != nullptr; }));
        EXPECT_TRUE(moves(cell->host())) << "no frames arrive";
        EXPECT_TRUE(cell->message().isEmpty());
    }
    // Screenshots are saved only when this variable names a folder; otherwise this step is
    // skipped.
    const QString shots = qEnvironmentVariable("VONDREL_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        w->grab().save(shots + QStringLiteral("/station-wall.png"));

    // A double-click on the picture enlarges the camera, a second one brings
    // the wall back.
    CameraCell *third = w->cells()[2];
    // The double-click goes to the picture itself. Index 2 is the third cell, so enlarged()
    // reports 2 and the other cells hide.
    QTest::mouseDClick(picture(third), Qt::LeftButton);
    EXPECT_EQ(w->enlarged(), 2);
    EXPECT_FALSE(w->cells()[0]->isVisible());
    // Layout settles only after events run, so the width is waited for. It must exceed 90 % of the
    // parent when enlarged and drop below 60 % back on the wall, where a 2 x 2 cell is about half.
    EXPECT_TRUE(waitUntil([&] { return third->width() > third->parentWidget()->width() * 9 / 10; }))
        << "not enlarged to the wall";
    QTest::mouseDClick(picture(third), Qt::LeftButton);
    EXPECT_EQ(w->enlarged(), -1);
    EXPECT_TRUE(w->cells()[0]->isVisible());
    EXPECT_TRUE(waitUntil([&] { return third->width() < third->parentWidget()->width() * 6 / 10; }));

    // F11 toggles full screen.
    QTest::keyClick(w, Qt::Key_F11);
    EXPECT_TRUE(w->isFullScreen());
    QTest::keyClick(w, Qt::Key_F11);
    EXPECT_FALSE(w->isFullScreen());
}

TEST_F(Station, CellsSayWhatIsWrong)
{
    // Nothing configured: every cell says so.
    MonitorWindow *w = start();
    ASSERT_EQ(w->cells().size(), 4u);
    for (CameraCell *cell : w->cells())
        EXPECT_EQ(cell->message(), QStringLiteral("未配置摄像机"));

    // A source that cannot open next to a good one (the library writes its
    // lists when it closes: changed after that).
    window.reset();
    // freePort gives a port with nothing listening, so the RTSP source cannot connect. The
    // 30-second wait below leaves room for that failure to show.
    sources({QStringLiteral("testsrc"), QStringLiteral("rtsp://127.0.0.1:%1/none").arg(vq::test::freePort())});
    w = start();
    EXPECT_TRUE(waitUntil([&] { return picture(w->cells()[0]) != nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return !w->cells()[1]->message().isEmpty(); }, 30000))
        << "the cell of the broken source says nothing";
    EXPECT_TRUE(moves(w->cells()[0]->host())) << "the good camera stopped";
    // Cell 2 has no source line, so it keeps the not-configured message next to the good and the
    // broken cell.
    EXPECT_EQ(w->cells()[2]->message(), QStringLiteral("未配置摄像机"));
    const QString shots = qEnvironmentVariable("VONDREL_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        w->grab().save(shots + QStringLiteral("/station-bad-source.png"));
}

TEST_F(Station, MotionAlarmInTheListWithItsPictureAndInTheDayLog)
{
    sources({QStringLiteral("testsrc")});
    MonitorWindow *w = start();
    ASSERT_TRUE(waitUntil([&] { return picture(w->cells()[0]) != nullptr; }));
    QMenu *menu = w->cameraMenu(0);
    QAction *motion = actionNamed(menu, QStringLiteral("移动侦测"));
    ASSERT_NE(motion, nullptr);
    // Detection starts off for a fresh camera. Triggering the checkable entry turns it on, which
    // is then checked through the library.
    EXPECT_FALSE(motion->isChecked());
    // A small region that the test picture's ball crosses in its first second.
    ASSERT_TRUE(Quorvel_SetMotionRegion(0, 450, 370, 460, 380));
    motion->trigger();
    ASSERT_TRUE(Quorvel_GetMotionDetection(0));

    QListWidgetItem *alarm = nullptr;
    // An alarm with a picture is recognised by a non-empty path stored at Qt::UserRole + 1. Lines
    // without a path are passed over.
    ASSERT_TRUE(waitUntil([&] {
        QListWidget *list = w->eventList();
        for (int i = 0; i < list->count() && !alarm; ++i)
            if (!list->item(i)->data(Qt::UserRole + 1).toString().isEmpty())
                alarm = list->item(i);
        return alarm != nullptr;
    }, 60000)) << "no alarm with a picture; list: "
               << [&] {
                      QStringList all;
                      for (int i = 0; i < w->eventList()->count(); ++i)
                          all << w->eventList()->item(i)->text();
                      return all.join(u'|').toStdString();
                  }();
    const QString path = alarm->data(Qt::UserRole + 1).toString();
    EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();

    QString shown;
    // Records the last path pictureShown emits. The click below must emit the alarm's own path.
    QObject::connect(w, &MonitorWindow::pictureShown, [&](const QString &p) { shown = p; });
    QListWidget *list = w->eventList();
    // Clicked at the item's centre on the viewport, which is where a list view takes mouse clicks.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(alarm).center());
    EXPECT_EQ(shown, path);

    QFile log(w->eventLog()->fileFor(QDate::currentDate()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    // The day file must contain the exact text of the list item.
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(alarm->text()));
    const QString shots = qEnvironmentVariable("VONDREL_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        w->grab().save(shots + QStringLiteral("/station-motion.png"));
}

TEST_F(Station, EverySettingsPageOpensFromTheCameraMenu)
{
    sources({QStringLiteral("testsrc")});
    MonitorWindow *w = start();
    ASSERT_TRUE(waitUntil([&] { return picture(w->cells()[0]) != nullptr; }));
    // Each page gets a fresh menu. closeNextModal must see some modal window, by title or class
    // name, or the page did not open.
    for (int page = 1; page <= 7; ++page) {
        SCOPED_TRACE(page);
        QMenu *menu = w->cameraMenu(0);
        QAction *a = actionNamed(menu, QStringLiteral("第 %1 页").arg(page));
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(closeNextModal([&] { a->trigger(); }).isEmpty()) << "no settings window";
        delete menu;
    }
    // The menus of a cell without camera offer nothing.
    QMenu *empty = w->cameraMenu(3);
    // Cell 3 has no camera: its 抓拍 entry must exist but be disabled.
    EXPECT_FALSE(actionNamed(empty, QStringLiteral("抓拍"))->isEnabled());
    delete empty;
}

TEST_F(Station, RecordingStartedAndStoppedFromTheMenuGivesAFileThatFfprobeReads)
{
    // Skipped where ffprobe is not installed, since checking the file needs it.
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "ffprobe missing";
    sources({QStringLiteral("testsrc"), QStringLiteral("testsrc")});
    MonitorWindow *w = start();
    // Camera 1 is used so the checks on camera 0 show that commands reach only their own camera.
    CameraCell *cell = w->cells()[1];
    ASSERT_TRUE(waitUntil([&] { return picture(cell) != nullptr; }));
    const QString caption = cell->caption();
    EXPECT_FALSE(caption.contains(QStringLiteral("录像中")));

    QMenu *menu = rightClick(cell);
    ASSERT_NE(menu, nullptr) << "no menu on a right click";
    // Before any recording, the menu offers the start and not the stop.
    EXPECT_EQ(actionNamed(menu, QStringLiteral("停止录像")), nullptr);
    ASSERT_TRUE(clickEntry(menu, QStringLiteral("开始录像")));
    ASSERT_TRUE(waitUntil([&] { return eventWith(QStringLiteral("录像已开始")) != nullptr; }))
        << "no start line in the event list";
    EXPECT_TRUE(Quorvel_IsRecording(1));
    EXPECT_FALSE(Quorvel_IsRecording(0));
    EXPECT_TRUE(cell->caption().contains(QStringLiteral("录像中"))) << cell->caption().toStdString();
    EXPECT_FALSE(w->cells()[0]->caption().contains(QStringLiteral("录像中")));
    // The start line must name the camera as the library names it.
    EXPECT_TRUE(eventWith(QStringLiteral("录像已开始"))->text().contains(quorvelTakeText(Quorvel_CameraName(1))));
    const QString shots = qEnvironmentVariable("VONDREL_SCREENSHOT_DIR");

    // The menu now offers the stop; the written part grows meanwhile.
    menu = rightClick(cell);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(actionNamed(menu, QStringLiteral("开始录像")), nullptr);
    ASSERT_NE(actionNamed(menu, QStringLiteral("停止录像")), nullptr);
    ASSERT_NE(actionNamed(menu, QStringLiteral("打开今日录像")), nullptr);
    if (!shots.isEmpty()) {
        w->grab().save(shots + QStringLiteral("/station-recording.png"));
        menu->grab().save(shots + QStringLiteral("/station-menu.png"));
    }
    const QString folder = recordFolder(1);
    // Waits for the .part file to pass 32 KiB while the menu stays open, then stops from that same
    // menu.
    EXPECT_TRUE(waitUntil([&] { return writing(1) > 32 * 1024; })) << "nothing written into " << folder.toStdString();
    ASSERT_TRUE(clickEntry(menu, QStringLiteral("停止录像")));
    ASSERT_TRUE(waitUntil([&] { return eventWith(QStringLiteral("录像已停止")) != nullptr; }))
        << "no stop line in the event list";
    EXPECT_FALSE(Quorvel_IsRecording(1));
    // The caption returns to exactly what it was before the recording.
    EXPECT_EQ(cell->caption(), caption);

    // One finished file, which ffprobe reads as a video of some length.
    const QStringList files = recordings(1);
    // Exactly one file after the stop; a leftover .part next to the finished file would make two.
    ASSERT_EQ(files.size(), 1) << files.join(u'|').toStdString();
    // The stop line names the finished file's path.
    EXPECT_TRUE(eventWith(QStringLiteral("录像已停止"))->text().contains(files[0]));
    const Probe p = probe(files[0]);
    EXPECT_TRUE(p.video) << p.error.toStdString();
    EXPECT_GT(p.duration, 0.0) << p.error.toStdString();
    const QString log = dayLog();
    EXPECT_TRUE(log.contains(eventWith(QStringLiteral("录像已开始"))->text()));
    EXPECT_TRUE(log.contains(eventWith(QStringLiteral("录像已停止"))->text()));

    // The start is offered again, and today's recordings open in the
    // desktop's file manager.
    menu = rightClick(cell);
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(actionNamed(menu, QStringLiteral("开始录像")), nullptr);
    // Created before the click so the file-manager request is caught instead of reaching the
    // desktop.
    OpenedUrls opened;
    ASSERT_TRUE(clickEntry(menu, QStringLiteral("打开今日录像")));
    ASSERT_EQ(opened.urls.size(), 1);
    // cleanPath on both sides so trailing or doubled slashes do not make equal folders differ.
    EXPECT_EQ(QDir::cleanPath(opened.urls[0].toLocalFile()), QDir::cleanPath(folder));

    // A disabled camera does not record: said once, the caption stays.
    ASSERT_TRUE(Quorvel_DisableCamera(1));
    menu = w->cameraMenu(1);
    actionNamed(menu, QStringLiteral("开始录像"))->trigger();
    delete menu;
    EXPECT_NE(eventWith(QStringLiteral("无法开始录像")), nullptr);
    EXPECT_FALSE(Quorvel_IsRecording(1));
    EXPECT_EQ(cell->caption(), caption);
}

TEST_F(Station, EnlargedToolRowFollowsTheRecordingAndQuittingEndsItWhole)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "ffprobe missing";
    sources({QStringLiteral("testsrc")});
    // Protection with 1234 makes the close later in this test ask for the password.
    protect(QStringLiteral("1234"));
    MonitorWindow *w = start();
    CameraCell *cell = w->cells()[0];
    ASSERT_TRUE(waitUntil([&] { return picture(cell) != nullptr; }));
    // The tool row shows only while a camera is enlarged.
    EXPECT_FALSE(w->toolRow()->isVisible());
    QTest::mouseDClick(picture(cell), Qt::LeftButton);
    ASSERT_EQ(w->enlarged(), 0);
    EXPECT_TRUE(w->toolRow()->isVisible());
    // Finds a button by exact text among the row's buttons, counting only visible ones.
    const auto button = [&](const QString &text) -> QToolButton * {
        for (QToolButton *b : w->toolRow()->findChildren<QToolButton *>())
            if (b->isVisible() && b->text() == text)
                return b;
        return nullptr;
    };
    QToolButton *record = nullptr;
    // The assignment inside the wait keeps the button that was found.
    ASSERT_TRUE(waitUntil([&] { return (record = button(QStringLiteral("开始录像"))) != nullptr; }))
        << "no record button in the tool row";
    QTest::mouseClick(record, Qt::LeftButton);
    // The same button switches between 停止录像 and 开始录像, so record stays valid for both clicks.
    EXPECT_TRUE(waitUntil([&] { return record->text() == QStringLiteral("停止录像"); }));
    ASSERT_TRUE(waitUntil([&] { return eventWith(QStringLiteral("录像已开始")) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return writing(0) > 32 * 1024; })) << "the recording does not grow";
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return eventWith(QStringLiteral("录像已停止")) != nullptr; }));
    EXPECT_EQ(record->text(), QStringLiteral("开始录像"));

    // A recording the station did not ask for (a schedule, a motion, another
    // call of the library) shows as well.
    ASSERT_TRUE(Quorvel_StartRecording(0));
    EXPECT_TRUE(waitUntil([&] { return record->text() == QStringLiteral("停止录像"); }));
    EXPECT_TRUE(waitUntil([&] { return cell->caption().contains(QStringLiteral("录像中")); }));
    const QString shots = qEnvironmentVariable("VONDREL_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        w->grab().save(shots + QStringLiteral("/station-enlarged.png"));

    // 返回 brings the wall back without the row.
    QTest::mouseClick(button(QStringLiteral("返回")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return w->enlarged() == -1; }));
    EXPECT_FALSE(w->toolRow()->isVisible());

    // Quitting while it records: the stop is listed and logged, and the
    // file is whole once the window has gone.
    const auto lines = [&](const QString &text) {
        return w->eventList()->findItems(text, Qt::MatchContains).size();
    };
    ASSERT_TRUE(waitUntil([&] { return lines(QStringLiteral("录像已开始")) == 2 && writing(0) > 32 * 1024; }))
        << "the second recording does not grow";
    EXPECT_EQ(lines(QStringLiteral("录像已停止")), 1);
    const QString folder = recordFolder(0);  // asked of the library while it has the camera
    // One answer is queued, so the close must ask exactly once and then succeed.
    answers = {QStringLiteral("1234")};
    w->close();
    // While recording, close() does not hide the window at once. It stays visible until the
    // recording has ended, and only then goes.
    EXPECT_TRUE(w->isVisible()) << "gone before the recording ended";
    ASSERT_TRUE(waitUntil([&] { return !w->isVisible(); })) << "the window did not close";
    EXPECT_EQ(asked, 1) << "the password is asked once for leaving";
    EXPECT_EQ(lines(QStringLiteral("录像已停止")), 2);
    // Read before reset, because dayLog needs the window's event log.
    const QString log = dayLog();
    window.reset();
    EXPECT_EQ(log.count(QStringLiteral("录像已停止")), 2);
    QStringList files;
    // Both recordings, the one stopped by the button and the one ended by closing, must be
    // finished files that ffprobe and GStreamer read.
    for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        files << f.filePath();
    ASSERT_EQ(files.size(), 2) << files.join(u'|').toStdString();
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_FALSE(file.endsWith(QStringLiteral(".part")));
        const Probe p = probe(file);
        EXPECT_TRUE(p.video) << p.error.toStdString();
        EXPECT_GT(p.duration, 0.0) << p.error.toStdString();
        EXPECT_TRUE(gstreamerPlays(file));
    }
}

TEST_F(Station, TerminateSignalEndsRecordingsWholeWithoutAskingThePassword)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "ffprobe missing";
    sources({QStringLiteral("testsrc")});
    protect(QStringLiteral("1234"));
    MonitorWindow *w = start();
    // As the program wires it: the signal reaches the window on this thread.
    ASSERT_TRUE(vq::onQuitSignal(w, [w] { w->endProgram(); }));
    bool ended = false;
    // ended is set from the window's own signal, with the window as context object for the
    // connection.
    QObject::connect(w, &MonitorWindow::ended, w, [&] { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return picture(w->cells()[0]) != nullptr; }));

    // The tool row's detection tick follows a change made elsewhere.
    QTest::mouseDClick(picture(w->cells()[0]), Qt::LeftButton);
    ASSERT_EQ(w->enlarged(), 0);
    QAction *motion = nullptr;
    for (QAction *a : w->toolRow()->actions())
        if (a->text() == QStringLiteral("移动侦测"))
            motion = a;
    ASSERT_NE(motion, nullptr);
    // Detection is set on and then off through the library. The tool row's checked state must
    // follow each change; a tick stuck at either value fails.
    for (const bool on : {true, false}) {
        ASSERT_TRUE(Quorvel_SetMotionDetection(0, on));
        EXPECT_TRUE(waitUntil([&] { return motion->isChecked() == on; })) << "tick stays at " << !on;
    }

    ASSERT_TRUE(Quorvel_StartRecording(0));
    ASSERT_TRUE(waitUntil([&] { return writing(0) > 32 * 1024; })) << "the recording does not grow";
    const QString folder = recordFolder(0);
    // A box of the window's own must not hold the end up.
    auto *box = new QDialog(w);
    // Deleted when closed, so nothing else has to free it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    ::raise(SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return ended; })) << "the window did not end";
    EXPECT_FALSE(w->isVisible());
    // The password is not asked on a signal, even with protection on.
    EXPECT_EQ(asked, 0) << "nobody is there to type the password";
    EXPECT_NE(eventWith(QStringLiteral("录像已停止")), nullptr);
    window.reset();
    // entryList returns names only, so the folder is prefixed when probing.
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 1) << files.join(u'|').toStdString();
    EXPECT_FALSE(files[0].endsWith(QStringLiteral(".part")));
    const Probe p = probe(folder + u'/' + files[0]);
    EXPECT_TRUE(p.video) << p.error.toStdString();
    EXPECT_TRUE(gstreamerPlays(folder + u'/' + files[0]));
}

TEST_F(Station, BroadcastShowsAnAddressThatFfprobeReads)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "ffprobe missing";
    sources({QStringLiteral("testsrc")});
    // The public-address service answers with a documentation address.
    broadcasttest::SoapTestServer service(
        200, "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
             "<soap:Body><getIPResponse xmlns=\"http://tempuri.org/\"><getIPResult>203.0.113.9</getIPResult>"
             "</getIPResponse></soap:Body></soap:Envelope>");
    // Points the public-address lookup at the local test server.
    ini("PublicAddressService=" + service.url() + "\n");
    const int port = vq::test::freePort();
    MonitorWindow *w = start();
    ASSERT_TRUE(waitUntil([&] { return picture(w->cells()[0]) != nullptr; }));
    // The port is the camera's own, set on its settings page 7 ("直播端口").
    ASSERT_TRUE(typeBroadcastPort(0, port));
    QMenu *menu = w->cameraMenu(0);
    actionNamed(menu, QStringLiteral("开始直播"))->trigger();
    const QString url = w->lastBroadcastUrl();
    // The local address must end with the typed port.
    ASSERT_TRUE(url.endsWith(QStringLiteral(":%1").arg(port))) << url.toStdString();
    // The address box is found by object name among the window's children. Its first line edit
    // holds the local address.
    auto *box = w->findChild<QDialog *>(QStringLiteral("broadcastAddress"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->findChild<QLineEdit *>()->text(), url);
    // The public address fills in when the service has answered.
    auto *publicLine = box->findChild<QLineEdit *>(QStringLiteral("publicUrl"));
    ASSERT_NE(publicLine, nullptr);
    const QString expected = QStringLiteral("http://203.0.113.9:%1").arg(port);
    EXPECT_TRUE(waitUntil([&] { return publicLine->text() == expected; })) << publicLine->text().toStdString();
    EXPECT_EQ(w->lastPublicUrl(), expected);
    QTest::mouseClick(box->findChild<QPushButton *>(QStringLiteral("copyPublic")), Qt::LeftButton);
    // The copy button must put exactly the public address on the clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    const QString shots = qEnvironmentVariable("VONDREL_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        box->grab().save(shots + QStringLiteral("/station-broadcast.png"));

    QProcess probe;
    // -rw_timeout is in microseconds, so 15000000 is 15 s, inside the 30 s wait below.
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                                            QStringLiteral("-rw_timeout"), QStringLiteral("15000000"), url});
    // waitForFinished would block this thread for the whole probe; waiting through waitUntil
    // avoids that.
    ASSERT_TRUE(waitUntil([&] { return probe.state() == QProcess::NotRunning; }, 30000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("codec_type=video"))) << out.toStdString();
    delete menu;
    menu = w->cameraMenu(0);
    QAction *stop = actionNamed(menu, QStringLiteral("停止直播"));
    ASSERT_NE(stop, nullptr);
    stop->trigger();
    delete menu;
}

TEST_F(Station, BroadcastWithoutAPublicAddressSaysSo)
{
    sources({QStringLiteral("testsrc")});
    // A service that answers with a fault.
    broadcasttest::SoapTestServer service(500, "no");
    ini("PublicAddressService=" + service.url() + "\n");
    MonitorWindow *w = start();
    ASSERT_TRUE(waitUntil([&] { return picture(w->cells()[0]) != nullptr; }));
    const int port = vq::test::freePort();
    ASSERT_TRUE(typeBroadcastPort(0, port));
    int stored = 0;
    int clients = 0;
    ASSERT_TRUE(Quorvel_GetBroadcastSettings(0, &stored, &clients));
    // The stored port reads back as typed, and the client count as at least 1.
    EXPECT_EQ(stored, port);
    EXPECT_GE(clients, 1);
    QMenu *menu = w->cameraMenu(0);
    actionNamed(menu, QStringLiteral("开始直播"))->trigger();
    delete menu;
    auto *box = w->findChild<QDialog *>(QStringLiteral("broadcastAddress"));
    ASSERT_NE(box, nullptr);
    auto *publicLine = box->findChild<QLineEdit *>(QStringLiteral("publicUrl"));
    // A failed lookup shows 无公网地址 and leaves lastPublicUrl empty, while the local address still
    // carries the port.
    EXPECT_TRUE(waitUntil([&] { return publicLine->text() == QStringLiteral("无公网地址"); }))
        << publicLine->text().toStdString();
    EXPECT_TRUE(w->lastPublicUrl().isEmpty());
    EXPECT_TRUE(w->lastBroadcastUrl().endsWith(QStringLiteral(":%1").arg(port)));
    int unused = 0;
    // Camera index 5 is refused by both calls, and the settings query is made with a null clients
    // pointer.
    EXPECT_FALSE(Quorvel_GetBroadcastSettings(5, &unused, nullptr));
    EXPECT_FALSE(Quorvel_tmd_Broadcast_LookUpPublicUrl(5));
}

TEST_F(Station, GridChangedInTheSystemSettingsRebuildsTheWall)
{
    // Six sources on the default wall: only four cells exist until the grid grows.
    sources({QStringLiteral("testsrc"), QStringLiteral("testsrc"), QStringLiteral("testsrc"),
             QStringLiteral("testsrc"), QStringLiteral("testsrc"), QStringLiteral("testsrc")});
    MonitorWindow *w = start();
    ASSERT_EQ(w->cells().size(), 4u);
    // Through the menu, as the user does it: 系统 → 系统设置, 3 columns, 确定.
    QAction *settings = actionNamed(w->systemMenu(), QStringLiteral("系统设置"));
    ASSERT_NE(settings, nullptr);
    bool confirmed = false;
    QTimer driver;
    driver.setInterval(50);
    // Acts once the settings window has its columns spin box. confirmed stops a second action if
    // the timer fires again before the window closes.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget *m = QApplication::activeModalWidget();
        auto *cols = m ? m->findChild<QSpinBox *>(QStringLiteral("CSpinEdit_Cols")) : nullptr;
        if (!cols || confirmed)
            return;
        cols->setValue(3);
        confirmed = true;
        // Clicking BitBtn2 confirms and closes the modal window, which lets trigger() return.
        QTest::mouseClick(m->findChild<QPushButton *>(QStringLiteral("BitBtn2")), Qt::LeftButton);
    });
    driver.start();
    settings->trigger();
    driver.stop();
    ASSERT_TRUE(confirmed);
    // No restart: the wall is 2 x 3 with six live cameras.
    ASSERT_EQ(w->cells().size(), 6u);
    for (CameraCell *cell : w->cells()) {
        SCOPED_TRACE(cell->index());
        EXPECT_TRUE(cell->configured());
        EXPECT_TRUE(waitUntil([&] { return picture(cell) != nullptr; }));
    }
    // The new column count is stored as the option text 3.
    EXPECT_EQ(quorvelTakeText(Quorvel_GetOption("CameraCols")), QStringLiteral("3"));
}

TEST_F(Station, PasswordAskedBeforeLeaving)
{
    protect(QStringLiteral("1234"));
    MonitorWindow *w = start();
    answers = {QStringLiteral("wrong")};
    // A wrong answer refuses the close, keeps the window and lists 保护密码错误.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    answers.clear();  // cancelled
    EXPECT_FALSE(w->close());
    answers = {QStringLiteral("1234")};
    // The third answer is right. asked then counts all three questions.
    EXPECT_TRUE(w->close());
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(eventWith(QStringLiteral("保护密码错误")));

    // Without protection nothing is asked.
    window.reset();
    // Removing config.bin turns protection off for the next start.
    QFile::remove(userFolder + QStringLiteral("config.bin"));
    asked = 0;
    w = start();
    EXPECT_TRUE(w->close());
    EXPECT_EQ(asked, 0);
}

TEST_F(Station, AutostartEntryFollowsTheSwitch)
{
    const QString entry = config.autostartFolder + QStringLiteral("/quorvel-monitor.desktop");
    ini("start_powon=True\n");
    start();
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The entry's Exec line quotes the configured program path.
    EXPECT_TRUE(text.contains("Exec=\"/usr/bin/quorvel-monitor\"")) << text.toStdString();
    f.close();
    window.reset();
    ini("start_powon=False\n");
    start();
    // start_powon=False removes the entry written by the previous start.
    EXPECT_FALSE(QFile::exists(entry));
    // Switched off while none exists: still none, no error.
    window.reset();
    ini("start_powon=False\nstartMode=True\n");
    // startMode=True makes the window start hidden. Switching off with no entry present must add
    // no error line.
    EXPECT_TRUE(start()->startsHidden());
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_EQ(eventWith(QStringLiteral("错误")), nullptr);
}

TEST_F(Station, HistoryRemovesExactlyTheFoldersOlderThanTheDaysKeptOnceADay)
{
    sources({QStringLiteral("testsrc")});
    // Seven days are kept, and a past historyHasDoneDay makes this start run the clean-up.
    ini("historyDays=7\nhistoryHasDoneDay=2000-01-01\n");
    const QDate today = QDate::currentDate();
    // Camera 0's pictures and recordings land under the data folder.
    const auto make = [&](int daysAgo, const QString &kind) {
        const QString folder = station::datedFolder(userFolder, 0, today.addDays(-daysAgo), kind);
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile f(folder + QStringLiteral("/a.jpg"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return folder;
    };
    // With 7 days kept, folders from 8 and 30 days ago go, while 7 days ago and today stay. The
    // boundary day is therefore kept.
    const QString old1 = make(8, QStringLiteral("AlarmCapture"));
    const QString old2 = make(30, QStringLiteral("Record"));
    const QString kept7 = make(7, QStringLiteral("TimingCapture"));
    const QString kept0 = make(0, QStringLiteral("AlarmCapture"));
    // Not a dated folder of the library: never touched.
    const QString other = userFolder + QStringLiteral("00/20000101Mine");
    ASSERT_TRUE(QDir().mkpath(other));

    start();
    EXPECT_FALSE(QFileInfo::exists(old1));
    EXPECT_FALSE(QFileInfo::exists(old2));
    EXPECT_TRUE(QFileInfo::exists(kept7 + QStringLiteral("/a.jpg")));
    EXPECT_TRUE(QFileInfo::exists(kept0 + QStringLiteral("/a.jpg")));
    EXPECT_TRUE(QFileInfo::exists(other));
    // The day of the run is stored as yyyy-MM-dd.
    EXPECT_EQ(quorvelTakeText(Quorvel_GetOption("historyHasDoneDay")), today.toString(QStringLiteral("yyyy-MM-dd")));

    // Done today: a folder that turns up old is left until tomorrow, also
    // after a restart (the day is stored).
    window.reset();
    // Nine days old but made after today's run. The restart reads the stored day and skips the
    // clean-up.
    const QString late = make(9, QStringLiteral("AlarmCapture"));
    start();
    EXPECT_TRUE(QFileInfo::exists(late));
}

TEST_F(Station, PowerOffRunsTheCommandAfterTheCountdownAndCancelStopsIt)
{
    sources({QStringLiteral("testsrc")});
    ini("PowerOff=True\nPowerOff_daily=True\nPowerOff_time=08:01:00\n");
    // The station's clock reads now, starting at 08:00:00, one minute before the planned time.
    QDateTime now(QDate(2026, 5, 4), QTime(8, 0, 0));
    config.clock = [&] { return now; };
    config.countdownSeconds = 2;
    const QString marker = dir.path() + QStringLiteral("/powered-off");
    // The command creates a marker file, so the command running shows as that file appearing.
    config.powerOffCommand = {QStringLiteral("touch"), marker};

    // Cancelled: nothing runs, the cameras go on.
    MonitorWindow *w = start();
    EXPECT_EQ(w->powerOffCountdown(), nullptr);
    // Moving the clock 61 s to 08:01:01 passes the planned time, and the countdown must appear
    // within five seconds.
    now = now.addSecs(61);
    ASSERT_TRUE(waitUntil([&] { return w->powerOffCountdown() != nullptr; }, 5000)) << "no countdown";
    auto *cancel = w->powerOffCountdown()->findChild<QPushButton *>(QStringLiteral("cancelPowerOff"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return w->powerOffCountdown() == nullptr; }));
    EXPECT_TRUE(eventWith(QStringLiteral("已取消")));
    // The same moment does not come back once passed.
    QTest::qWait(config.countdownSeconds * 1000 + 1500);
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_TRUE(Quorvel_CameraRunning(0));

    // The next day: the countdown runs out and the command runs after the
    // cameras closed.
    now = now.addDays(1);
    ASSERT_TRUE(waitUntil([&] { return w->powerOffCountdown() != nullptr; }, 5000));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(marker); }, 10000)) << "the command did not run";
    // The camera must have stopped by the time the command ran.
    EXPECT_FALSE(Quorvel_CameraRunning(0));
}

TEST(StationPowerOff, PlansAndDamagedValues)
{
    // The window runs from 07:59 to 08:02 on 2026-05-04. 08:01 lies inside it and 08:03 after it.
    const QDateTime from(QDate(2026, 5, 4), QTime(7, 59, 0));
    const QDateTime to(QDate(2026, 5, 4), QTime(8, 2, 0));
    struct Case {
        const char *name;
        QString on, daily, day, time;
        bool due;
        bool error;
    };
    // The hour may have one digit (8:01:00). A day or time that does not parse gives an error and
    // is never due.
    const Case cases[] = {
        {"DailyInWindow", "True", "True", "", "08:01:00", true, false},
        {"Off", "False", "True", "", "08:01:00", false, false},
        {"OnceOnThatDay", "True", "False", "2026-05-04", "8:01:00", true, false},
        {"OnceOnAnotherDay", "True", "False", "2026-05-05", "08:01:00", false, false},
        {"DayThatDoesNotRead", "True", "False", "2026-13-45", "08:01:00", false, true},
        {"TimeThatDoesNotRead", "True", "True", "", "25:99", false, true},
        {"LaterTime", "True", "True", "", "08:03:00", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const station::PowerOffPlan plan = station::readPowerOffPlan(c.on, c.daily, c.day, c.time);
        // A valid returned moment means the plan is due in the window.
        EXPECT_EQ(station::dueBetween(plan, from, to).isValid(), c.due);
        EXPECT_EQ(!plan.error.isEmpty(), c.error);
    }
}

TEST(StationHotKey, OptionsGiveTheKeyOrOneReason)
{
    struct Case {
        const char *name;
        QString on, key, alt, ctrl;
        bool enabled;
        std::uint32_t keysym;
        std::uint16_t modifiers;
        bool error;
    };
    // Letters give their lower-case keysym ('Q' gives 'q'), and F12 and Escape give their X
    // keysyms. Lower-case f5, F13, an empty key and a word are errors that leave the key disabled.
    // The switch reads True, true or 1, and 0 leaves a modifier off.
    const Case cases[] = {
        {"Off", "False", "Esc", "True", "True", false, 0, 0, false},
        {"Escape", "True", "Esc", "False", "False", true, 0xff1b, 0, false},
        {"CtrlAltF12", "true", "F12", "True", "True", true, 0xffc9, station::kControlMask | station::kMod1Mask, false},
        {"LetterIsItsKey", "1", "Q", "False", "True", true, 'q', station::kControlMask, false},
        {"Digit", "True", "7", "0", "0", true, '7', 0, false},
        {"LowerCaseFunctionKey", "True", "f5", "False", "False", false, 0, 0, true},
        {"F13", "True", "F13", "False", "False", false, 0, 0, true},
        {"Empty", "True", "", "False", "False", false, 0, 0, true},
        {"Word", "True", "Enter", "False", "False", false, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const station::HotKeyChoice spec = station::readHotKey(c.on, c.key, c.alt, c.ctrl);
        EXPECT_EQ(spec.enabled, c.enabled);
        EXPECT_EQ(spec.keysym, c.keysym);
        EXPECT_EQ(spec.modifiers, c.modifiers);
        EXPECT_EQ(!spec.error.isEmpty(), c.error);
    }
    // The text puts Ctrl before Alt.
    EXPECT_EQ(station::hotKeyText(station::readHotKey("True", "F12", "True", "True")), QStringLiteral("Ctrl+Alt+F12"));
}

TEST_F(Station, HotKeyOffTheX11DisplaySaysSoOnceAndTheRestRuns)
{
    sources({QStringLiteral("testsrc")});
    ini("hook_key=True\nhook_keycode=F12\n");
    MonitorWindow *w = start();
    // The fixture runs on the offscreen platform, so the key cannot be taken. 需要 X11 is listed
    // once while the cameras still run.
    EXPECT_FALSE(w->hotKeyActive());
    EXPECT_NE(eventWith(QStringLiteral("需要 X11")), nullptr);
    EXPECT_TRUE(waitUntil([&] { return picture(w->cells()[0]) != nullptr; }));
    window.reset();
    // An unreadable key is reported as such without the X11 line, so the key is read before the
    // display is tried.
    ini("hook_key=True\nhook_keycode=f5\n");
    w = start();
    EXPECT_NE(eventWith(QStringLiteral("热键无法识别")), nullptr);
    EXPECT_EQ(eventWith(QStringLiteral("需要 X11")), nullptr);
}

TEST(StationFolders, TodaysFoldersToOpenFallBackToTheCameraAndTheRoot)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/");
    const QDate today(2026, 5, 4);
    // A camera's folder is its index as two digits under the root.
    const QString camera = root + QStringLiteral("03");
    const QString alarms = station::datedFolder(root, 3, today, QStringLiteral("AlarmCapture"));
    const QString timed = station::datedFolder(root, 3, today, QStringLiteral("TimingCapture"));
    const QString record = station::datedFolder(root, 3, today, QStringLiteral("Record"));
    EXPECT_EQ(record, root + QStringLiteral("03/20260504Record"));
    struct Case {
        const char *name;
        QStringList made;
        QString pictures, recordings;
    };
    // Pictures prefer today's AlarmCapture over TimingCapture, then the camera folder, then the
    // root. Recordings use today's Record folder, then the camera folder, then the root.
    // Yesterday's Record does not count.
    const Case cases[] = {
        {"Nothing", {}, root, root},
        {"CameraOnly", {camera}, camera, camera},
        {"TimedPicturesOnly", {timed}, timed, camera},
        {"AlarmsBeforeTimed", {alarms, timed}, alarms, camera},
        {"Recordings", {record}, camera, record},
        {"YesterdaysRecordings", {station::datedFolder(root, 3, today.addDays(-1), QStringLiteral("Record"))}, camera,
         camera},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the camera folder removed, so only its own folders exist.
        QDir(camera).removeRecursively();
        for (const QString &folder : c.made)
            ASSERT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(station::todayPictureFolder(root, 3, today), c.pictures);
        EXPECT_EQ(station::todayRecordingFolder(root, 3, today), c.recordings);
    }
}

TEST(StationHistory, NoDaysKeptRemovesNothing)
{
    QTemporaryDir dir;
    const QString folder = station::datedFolder(dir.path(), 1, QDate(2020, 1, 1), QStringLiteral("Record"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Zero days kept removes nothing and returns an empty list.
    EXPECT_TRUE(station::removeOldDatedFolders({dir.path()}, QDate(2026, 1, 1), 0).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(folder));
    // With one day kept the 2020 folder goes. The root given twice, with and without a trailing
    // slash, still lists the folder once.
    EXPECT_EQ(station::removeOldDatedFolders({dir.path(), dir.path() + QStringLiteral("/")}, QDate(2026, 1, 1), 1),
              QStringList{folder});
}

TEST(StationEventLog, DayFilesAppendAndAFolderThatCannotBeWrittenTurnsTheLogOff)
{
    app();
    QTemporaryDir dir;
    station::EventLog log(dir.path() + QStringLiteral("/Log"));
    ASSERT_TRUE(log.enabled());
    const QDateTime day1(QDate(2026, 3, 1), QTime(23, 59, 59));
    // Two seconds apart across midnight, so the lines land in two day files.
    const QDateTime day2(QDate(2026, 3, 2), QTime(0, 0, 1));
    EXPECT_TRUE(log.append(day1, QStringLiteral("a")));
    EXPECT_TRUE(log.append(day1, QStringLiteral("b")));
    EXPECT_TRUE(log.append(day2, QStringLiteral("c")));
    QFile f1(log.fileFor(day1.date())), f2(log.fileFor(day2.date()));
    ASSERT_TRUE(f1.open(QIODevice::ReadOnly));
    ASSERT_TRUE(f2.open(QIODevice::ReadOnly));
    // Each append adds one line ending in \n to that day's file, in call order.
    EXPECT_EQ(f1.readAll(), QByteArray("a\nb\n"));
    EXPECT_EQ(f2.readAll(), QByteArray("c\n"));
    // Day files are named yyyy-MM-dd.log under the given folder.
    EXPECT_TRUE(f1.fileName().endsWith(QStringLiteral("/Log/2026-03-01.log")));

    // Under a regular file no folder can be made: off, with one reason.
    QFile plain(dir.path() + QStringLiteral("/plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    station::EventLog broken(plain.fileName() + QStringLiteral("/Log"));
    EXPECT_FALSE(broken.enabled());
    EXPECT_FALSE(broken.why().isEmpty());
    EXPECT_FALSE(broken.append(day1, QStringLiteral("x")));
    // eventLine joins its parts with two spaces and turns a newline inside the text into a space.
    EXPECT_EQ(station::eventLine(QStringLiteral("t"), QStringLiteral("cam"), QStringLiteral("ev"), QStringLiteral("a\nb")),
              QStringLiteral("t  cam  ev  a b"));
}

} // namespace

#include "StationTest.moc"
