/*
 * Creates the main window maximised and ties the shift-change callback to its signal. The window
 * is the connection's context, so the connection ends with the window.
 */
#include "MainWindowFactory.h"

#include "TFormgate1.h"

namespace vondrel {

QWidget *createMainWindow(std::function<void()> onShiftChange)
{
    auto *w = new TFormgate1(nullptr);
    if (onShiftChange)
        QObject::connect(w, &TFormgate1::shiftChangeRequested, w, std::move(onShiftChange));
    w->setWindowState(w->windowState() | Qt::WindowMaximized);
    return w;
}

} // namespace vondrel
