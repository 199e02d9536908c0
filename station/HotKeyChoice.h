// The hot key the library's options describe ("hook_key", "hook_keycode",
// "hook_alt", "hook_ctrl"), as an X11 key symbol and modifier mask. No
// display needed: the grab itself is GlobalHotKey's.
#pragma once

#include <QString>

#include <cstdint>

namespace station {

// A flag text of the options: "True" in any letter case, or a number other
// than 0.
bool optionOn(const QString &text);

struct HotKeyChoice {
    bool enabled = false;       // "hook_key" on and the key read
    std::uint32_t keysym = 0;   // X11 key symbol
    std::uint16_t modifiers = 0;  // X11 modifier mask (Control, Mod1 = Alt)
    QString keyName;            // as stored, for messages
    QString error;              // why the hot key is off although switched on
};

// X11 modifier bits.
inline constexpr std::uint16_t kControlMask = 1u << 2;
inline constexpr std::uint16_t kMod1Mask = 1u << 3;

// "Esc", "F1" to "F12" (exactly so), or one character: a letter (either
// case, the key of that letter), a digit or another printable character.
// Anything else (also "f5", as the library reads it) is an error.
HotKeyChoice readHotKey(const QString &on, const QString &keyName, const QString &alt, const QString &ctrl);

// "Ctrl+Alt+F12" and the like, for messages and the menu.
QString hotKeyText(const HotKeyChoice &spec);

} // namespace station
