// The QGuiApplication of the tests that render text (overlays): fonts need
// one (offscreen in tests).
#pragma once

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace enginetest {

// Fonts need a QGuiApplication (offscreen in tests); made once, before any
// test, on the main thread.
class GuiApp : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "overlay_test";
            static char *argv[] = {name, nullptr};
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            app = new QGuiApplication(argc, argv);
        }
    }
    void TearDown() override
    {
        delete app;
        app = nullptr;
    }
    QGuiApplication *app = nullptr;
};
inline const auto *const kGuiApp = ::testing::AddGlobalTestEnvironment(new GuiApp);

} // namespace enginetest
