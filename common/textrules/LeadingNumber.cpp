#include "LeadingNumber.h"

#include <QChar>

#include <algorithm>
#include <limits>

namespace vq {

namespace {

// The leading number and where its digits end (the position after them).
std::optional<int> scan(QStringView text, qsizetype &end)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // One past INT_MAX in magnitude, so that INT_MIN reads exactly.
    constexpr qint64 limit = qint64(std::numeric_limits<int>::max()) + 1;
    qint64 value = 0;
    const qsizetype first = i;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min(value * 10 + (text[i].unicode() - u'0'), limit);
    end = i;
    if (i == first)
        return std::nullopt;
    if (negative)
        return int(-value);
    return int(std::min<qint64>(value, std::numeric_limits<int>::max()));
}

} // namespace

std::optional<int> readLeadingInt(QStringView text)
{
    qsizetype end = 0;
    return scan(text, end);
}

std::optional<int> readWholeInt(QStringView text)
{
    qsizetype end = 0;
    const std::optional<int> value = scan(text, end);
    for (; end < text.size(); ++end)
        if (!text[end].isSpace())
            return std::nullopt;
    return value;
}

} // namespace vq
