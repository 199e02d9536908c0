// The station's hot key on a real X server (a private Xvfb): the key,
// pressed through the XTEST extension as a keyboard would, hides and shows
// the window from anywhere on the desktop; a key another program holds is
// said once and the station runs without it.
#include "WaitUntil.h"
#include "MonitorWindow.h"
#include "../engine/XvfbServer.h"

#include <Quorvel.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Last: the X headers define macros that clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using station::MonitorWindow;
using station::StationConfig;

namespace {

// One X server and one application (on the xcb platform) for the program.
QApplication *xApp()
{
    static enginetest::XvfbServer *xvfb = [] {
        auto *x = new enginetest::XvfbServer;
        return x->available() && x->start() ? x : nullptr;
    }();
    if (!xvfb)
        return nullptr;
    static int argc = 1;
    static char name[] = "station_hotkey_test";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    static QApplication *a = new QApplication(argc, argv);
    return a;
}

// Presses and releases `key` with the modifier keys `mods` held, through
// a connection of its own (another client, as a keyboard is).
void press(KeySym key, std::initializer_list<KeySym> mods = {})
{
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    for (KeySym m : mods)
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, 0);
    for (KeySym m : mods)
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), False, 0);
    XSync(d, False);
    XCloseDisplay(d);
}

class HotKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!xApp())
            GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_DOCUMENTS_DIR", dir.path().toUtf8());
        qputenv("HOME", dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8());
        userFolder = dir.path() + QStringLiteral("/Vondrel Files/");
        QDir().mkpath(userFolder);
        config.autostartFolder = dir.path() + QStringLiteral("/config/autostart");
        config.program = QStringLiteral("/usr/bin/quorvel-monitor");
    }
    void TearDown() override
    {
        window.reset();
        QCoreApplication::processEvents();
    }
    void ini(const QByteArray &lines)
    {
        QFile f(userFolder + QStringLiteral("qxCamera.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Settings]\n" + lines);
    }
    MonitorWindow *start()
    {
        window = std::make_unique<MonitorWindow>(config);
        window->resize(640, 480);
        window->show();
        return window.get();
    }
    bool hasEvent(const QString &text) const
    {
        QListWidget *list = window->eventList();
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text().contains(text))
                return true;
        return false;
    }

    QTemporaryDir dir;
    QString userFolder;
    StationConfig config;
    std::unique_ptr<MonitorWindow> window;
};

TEST_F(HotKey, TheKeyHidesAndShowsTheWindowFromAnywhere)
{
    ini("hook_key=True\nhook_keycode=F12\nhook_ctrl=True\nhook_alt=False\n");
    MonitorWindow *w = start();
    ASSERT_TRUE(w->hotKeyActive());
    EXPECT_TRUE(hasEvent(QStringLiteral("Ctrl+F12")));
    ASSERT_TRUE(vq::test::waitUntilWithin([&] { return w->isVisible(); }, 10000));

    press(XK_F12, {XK_Control_L});
    EXPECT_TRUE(vq::test::waitUntilWithin([&] { return !w->isVisible(); }, 10000)) << "not hidden";
    press(XK_F12, {XK_Control_L});
    EXPECT_TRUE(vq::test::waitUntilWithin([&] { return w->isVisible(); }, 10000)) << "not shown again";
}

TEST_F(HotKey, AKeyAnotherProgramHoldsIsSaidOnceAndTheStationRuns)
{
    // Another client holds Alt+F9 first.
    Display *other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_F9), Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);

    ini("hook_key=True\nhook_keycode=F9\nhook_alt=True\n");
    MonitorWindow *w = start();
    EXPECT_FALSE(w->hotKeyActive());
    EXPECT_TRUE(hasEvent(QStringLiteral("已被其他程序占用")));
    // The rest runs: the wall is there.
    EXPECT_EQ(w->cells().size(), 4u);

    // Once the other program lets go, the next start takes the key.
    XCloseDisplay(other);
    window.reset();
    w = start();
    EXPECT_TRUE(w->hotKeyActive());
}

} // namespace
