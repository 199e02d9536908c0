#pragma once
// Start-up creates the main window (the visit list) through this one
// function after a successful login, so the window can change without
// touching the program's entry.
#include <functional>

class QWidget;

namespace vondrel {

// Creates the main window (not shown; it frees itself when closed).
// `onShiftChange` runs when the guard chooses "换班" (the window then closes
// for the login window of the next guard).
QWidget *createMainWindow(std::function<void()> onShiftChange = {});

} // namespace vondrel
