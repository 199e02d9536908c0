/*
 * Turns the hot key option texts into an X11 key symbol and modifier mask without touching a
 * display; hotKeyText renders the choice back as text for messages.
 */
#include "HotKeyChoice.h"

#include <QRegularExpression>

namespace station {

namespace {

constexpr std::uint32_t kEscape = 0xff1b;
constexpr std::uint32_t kF1 = 0xffbe;

} // namespace

// Trimmed first, so " 1 " is on; "yes", "0" and any text toLongLong cannot read are off.
bool optionOn(const QString &text)
{
    const QString t = text.trimmed();
    if (t.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0)
        return true;
    bool number = false;
    const long long value = t.toLongLong(&number);
    return number && value != 0;
}

HotKeyChoice readHotKey(const QString &on, const QString &keyName, const QString &alt, const QString &ctrl)
{
    HotKeyChoice spec;
    spec.keyName = keyName;
    // Switched off: enabled stays false and no error is set, though keyName is kept.
    if (!optionOn(on))
        return spec;
    if (keyName == QLatin1String("Esc")) {
        spec.keysym = kEscape;
    } else if (static const QRegularExpression fkey(QStringLiteral("^F([1-9]|1[0-2])$")); fkey.match(keyName).hasMatch()) {
        // F1 to F12 count up from kF1: "F5" gives kF1 + 4.
        spec.keysym = kF1 + std::uint32_t(keyName.mid(1).toInt() - 1);
    } else if (keyName.size() == 1) {
        const char16_t c = keyName.at(0).unicode();
        if (c >= u'A' && c <= u'Z')
            spec.keysym = std::uint32_t(c - u'A' + u'a');  // the key, not the shifted letter
        else if (c > 0x20 && c < 0x7f)
            spec.keysym = c;  // Latin-1 key symbols are the characters
    }
    // Anything unmatched, such as "F13", a space or a non-ASCII character, leaves keysym 0.
    if (spec.keysym == 0) {
        spec.error = QStringLiteral("热键无法识别: \"%1\" (热键已关闭)").arg(keyName);
        return spec;
    }
    if (optionOn(ctrl))
        spec.modifiers |= kControlMask;
    if (optionOn(alt))
        spec.modifiers |= kMod1Mask;
    spec.enabled = true;
    return spec;
}

QString hotKeyText(const HotKeyChoice &spec)
{
    QString text;
    if (spec.modifiers & kControlMask)
        text += QStringLiteral("Ctrl+");
    if (spec.modifiers & kMod1Mask)
        text += QStringLiteral("Alt+");
    return text + spec.keyName;
}

} // namespace station
