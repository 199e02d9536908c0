// Start with the system: the XDG autostart entry of the station, written or
// removed to match the switch.
#pragma once

#include <QString>

namespace station {

// "$XDG_CONFIG_HOME/autostart" (or "~/.config/autostart").
QString autostartFolder();
// Makes the entry `folder`/quorvel-monitor.desktop exist (starting
// `program`) when `on`, else removes it. False with `error` set on failure.
bool applyAutostart(bool on, const QString &folder, const QString &program, QString *error = nullptr);

} // namespace station
