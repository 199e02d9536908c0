#pragma once
// The one reader of whole numbers kept as text in the settings files of the
// desk and the camera library ("autorefreshTime", "historyDays",
// "overstayHours", a camera index, a companion count).
//
// The rule is C's atoi: blanks, an optional sign, then decimal digits;
// reading stops at the first other character, so "10days" is 10 and
// " -7x" is -7. A value beyond the int range saturates at its end instead
// of wrapping. Each caller keeps its own default for a text without digits
// and its own range.
#include <QStringView>

#include <optional>

namespace vq {

// The leading number of `text`; nullopt when no digit follows the blanks
// and the sign ("", "x", "-").
std::optional<int> readLeadingInt(QStringView text);

// The leading number as above, or `fallback` when there is none.
inline int leadingIntOr(QStringView text, int fallback) { return readLeadingInt(text).value_or(fallback); }

// The number only when nothing but blanks follows its digits ("10" and
// " 10 " read, "10days" does not): for the few values where reading a
// number out of a longer text would act on something the user never wrote
// (how long stored visits are kept before they are deleted).
std::optional<int> readWholeInt(QStringView text);

} // namespace vq
