// The station's hot key, grabbed on the X display for the whole desktop
// (X11 only: a Wayland session lets no program take a key from the others).
// Uses Qt's own connection to the X server; activated() is emitted on the UI
// thread, after the key event has been handled.
#pragma once

#include "HotKeyChoice.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace station {

class GlobalHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit GlobalHotKey(QObject *parent = nullptr);
    ~GlobalHotKey() override;  // releases the grab

    // Grabs the key of `spec` (also with Caps Lock and Num Lock on),
    // replacing any earlier grab. False with the reason when the program
    // does not run on X11, the keyboard has no such key, or another program
    // holds it; nothing stays grabbed then.
    bool grab(const HotKeyChoice &spec, QString *why);
    void release();
    bool active() const { return !m_grabbed.empty(); }

Q_SIGNALS:
    void activated();

protected:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct Grab {
        std::uint8_t keycode;
        std::uint16_t modifiers;
    };
    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::vector<Grab> m_grabbed;
    std::vector<std::uint8_t> m_keycodes;
    std::uint16_t m_modifiers = 0;
    bool m_filtering = false;
};

} // namespace station
