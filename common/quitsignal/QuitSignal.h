#pragma once
// SIGTERM and SIGINT (log-out, system shut-down, power-off, Ctrl+C) turned
// into a call on the main thread, so a program ends through its normal,
// tidy close instead of dying where the signal found it.
#include <QObject>

#include <functional>

namespace vq {

// Installs the handlers once per process; `onQuit` runs on the thread of
// `parent` (the main thread), once per signal received, while `parent`
// lives. Returns false when the notification channel cannot be made (the
// signals then keep their default action).
bool onQuitSignal(QObject *parent, std::function<void()> onQuit);

} // namespace vq
