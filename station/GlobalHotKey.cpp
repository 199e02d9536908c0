/*
 * Grabs one key combination on the X root window through Qt's XCB connection and turns its presses
 * into the activated() signal. grab() finds every keycode that carries the key symbol, grabs each
 * with the chosen modifiers in four Caps Lock and Num Lock variants, and records each grab so
 * release() can undo it. The native event filter is installed on the first successful grab and
 * ignores everything while m_keycodes is empty.
 */
#include "GlobalHotKey.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace station {

namespace {

// XCB replies are malloc-allocated, so they are released with free when the unique_ptr goes.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Modifiers that must not keep the key from working: Caps Lock, Num Lock.
constexpr std::uint16_t kLock = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
// Modifiers that make it another key.
constexpr std::uint16_t kCompared = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Reads the whole keycode range in one mapping request. With keysyms_per_keycode 4, keycode min+k
// has its symbols at k*4 to k*4+3; only the first two columns are compared, and the bound on total
// skips a keycode whose row the reply does not fully hold.
std::vector<std::uint8_t> keycodesOf(xcb_connection_t *c, std::uint32_t keysym)
{
    std::vector<std::uint8_t> found;
    const xcb_setup_t *setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    XcbReply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, std::uint8_t(count)), nullptr));
    if (!map || map->keysyms_per_keycode == 0)
        return found;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int per = map->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(map.get());
    for (int k = 0; k < count && (k + 1) * per <= total; ++k)
        for (int col = 0; col < per && col < 2; ++col)  // the plain and the shifted symbol
            if (syms[k * per + col] == keysym) {
                // A keycode is listed once even when both columns match.
                found.push_back(std::uint8_t(setup->min_keycode + k));
                break;
            }
    return found;
}

} // namespace

GlobalHotKey::GlobalHotKey(QObject *parent) : QObject(parent)
{
    if (auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        m_connection = x11->connection();
    if (m_connection) {
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        // The first screen's root window receives the grabs.
        m_root = xcb_setup_roots_iterator(setup).data->root;
    }
}

GlobalHotKey::~GlobalHotKey()
{
    release();
    if (m_filtering && qApp)
        qApp->removeNativeEventFilter(this);
}

bool GlobalHotKey::grab(const HotKeyChoice &spec, QString *why)
{
    // The earlier grab is dropped before anything can fail, so a failed call leaves nothing
    // grabbed.
    release();
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (!m_connection)
        return fail(QStringLiteral("热键 %1 需要 X11 桌面 (当前: %2)，热键已关闭")
                        .arg(hotKeyText(spec), QGuiApplication::platformName()));
    const std::vector<std::uint8_t> codes = keycodesOf(m_connection, spec.keysym);
    if (codes.empty())
        return fail(QStringLiteral("键盘上没有热键 %1，热键已关闭").arg(hotKeyText(spec)));
    for (std::uint8_t code : codes) {
        // Four grabs per keycode: two keycodes make eight entries in m_grabbed.
        for (std::uint16_t extra : {std::uint16_t(0), kLock, kNumLock, std::uint16_t(kLock | kNumLock)}) {
            const std::uint16_t mods = spec.modifiers | extra;
            xcb_generic_error_t *error = xcb_request_check(
                m_connection, xcb_grab_key_checked(m_connection, 1, m_root, mods, code, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
            if (error) {
                std::free(error);
                // Undoes the grabs already made for this spec before reporting.
                release();
                return fail(QStringLiteral("热键 %1 已被其他程序占用，热键已关闭").arg(hotKeyText(spec)));
            }
            m_grabbed.push_back({code, mods});
        }
    }
    m_keycodes = codes;
    m_modifiers = spec.modifiers;
    if (!m_filtering) {
        qApp->installNativeEventFilter(this);
        m_filtering = true;
    }
    return true;
}

void GlobalHotKey::release()
{
    if (m_connection) {
        for (const Grab &g : m_grabbed)
            xcb_ungrab_key(m_connection, g.keycode, m_root, g.modifiers);
        if (!m_grabbed.empty())
            xcb_flush(m_connection);
    }
    m_grabbed.clear();
    m_keycodes.clear();
}

bool GlobalHotKey::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (m_keycodes.empty() || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The high bit marks events sent by another client; masking it lets those count as key presses
    // too.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *key = static_cast<const xcb_key_press_event_t *>(message);
    bool ours = false;
    for (std::uint8_t code : m_keycodes)
        ours = ours || key->detail == code;
    // Lock bits fall outside kCompared, but an extra Shift, Control, Mod1 or Mod4 bit makes the
    // state differ from m_modifiers.
    if (!ours || (key->state & kCompared) != m_modifiers)
        return false;
    // Acted on after the event is done with: the handler may hide windows.
    QMetaObject::invokeMethod(this, &GlobalHotKey::activated, Qt::QueuedConnection);
    return true;
}

} // namespace station
