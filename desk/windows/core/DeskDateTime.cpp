/*
 * Forwards desk date-time parsing and the current wall-clock time to the StoredDateTime readers.
 */
#include "DeskDateTime.h"

#include "StoredDateTime.h"

#include <QDateTime>

namespace vondrel {

std::optional<qint64> parseDeskDateTime(const QString &text) { return vq::readDateTimeMs(text); }

qint64 deskNowMs() { return vq::wallClockMs(QDateTime::currentDateTime()); }

} // namespace vondrel
