/*
 * Turns the stored texts of the system settings into values and back, and supplies the fixed lists
 * that window offers. readFlag, readStoredDate and readStoredTime return an empty optional when a
 * text does not read, so the caller can report it with notABooleanText or ignore it. The date and
 * time readers only pass the text on to the shared readers in StoredDateTime.h. The hot-key and
 * language lists are built on each call and are ordered by position, so an index chosen in one
 * list matches languageMark.
 */
#include "SysSettingsLogic.h"

#include "StoredDateTime.h"

namespace quorvel {

std::optional<bool> readFlag(const QString &text)
{
    // Spaces around the value are ignored, so " 1 " is true, "-2" is true, "0" is false, and "yes"
    // or an empty text give no value.
    const QString t = text.trimmed();
    if (t.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok);
    if (ok)
        return n != 0;
    return std::nullopt;
}

QString notABooleanText(const QString &option, const QString &text)
{
    return QStringLiteral("选项 %1 的值 \"%2\" 不是有效的布尔值（应为 True、False 或数字）").arg(option, text);
}

std::optional<QDate> readStoredDate(const QString &text) { return vq::readDate(text); }

std::optional<QTime> readStoredTime(const QString &text) { return vq::readTime(text); }

QStringList hookKeyNames()
{
    // 49 keys in all: Esc, 26 letters, 10 digits and 12 function keys, in that order.
    QStringList keys{QStringLiteral("Esc")};
    for (char c = 'A'; c <= 'Z'; ++c)
        keys << QString(QLatin1Char(c));
    for (char c = '0'; c <= '9'; ++c)
        keys << QString(QLatin1Char(c));
    for (int f = 1; f <= 12; ++f)
        keys << QStringLiteral("F%1").arg(f);
    return keys;
}

QStringList languageNames()
{
    return {QStringLiteral("English"), QStringLiteral("Chinese"), QStringLiteral("Traditional"),
            QStringLiteral("JAN"),     QStringLiteral("Spanish"), QStringLiteral("French"),
            QStringLiteral("Italian"), QStringLiteral("German"),  QStringLiteral("Russian"),
            QStringLiteral("Korea"),   QStringLiteral("Thailand"), QStringLiteral("Arabic"),
            QStringLiteral("Portuguese"), QStringLiteral("Malay"), QStringLiteral("Vietnamese")};
}

QString languageMark(int index)
{
    static const char16_t *const marks[] = {u"EN", u"简", u"繁", u"JA", u"ES", u"FR", u"IT", u"DE",
                                            u"RU", u"KO", u"TH", u"AR", u"PT", u"MS", u"VI"};
    // Any index outside the 15 marks, including -1, gives an empty mark.
    if (index < 0 || index >= int(std::size(marks)))
        return {};
    return QString::fromUtf16(marks[index]);
}

} // namespace quorvel
