/*
 * Builds every date and date-time text from one short-date variable, which initDateFormat()
 * resets; reading goes through the shared stored-text reader instead.
 */
#include "DateFormat.h"

#include "StoredDateTime.h"

namespace vondrel {

namespace {
QString g_shortDate = QStringLiteral("yyyy-MM-dd");
}

void initDateFormat()
{
    g_shortDate = QStringLiteral("yyyy-MM-dd");
}

QString shortDateFormat() { return g_shortDate; }

QString dateTimeFormat() { return g_shortDate + QStringLiteral(" hh:mm:ss"); }

QString dateToStr(const QDate &d) { return d.toString(shortDateFormat()); }

QString dateTimeToStr(const QDateTime &t) { return t.toString(dateTimeFormat()); }

// Text that does not read gives a default-constructed, invalid QDate.
QDate strToDate(const QString &text) { return vq::readDate(text).value_or(QDate()); }

QDateTime strToDateTime(const QString &text) { return vq::readDateTime(text).value_or(QDateTime()); }

} // namespace vondrel
