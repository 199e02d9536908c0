/*
 * Checks and reads 18-character resident ID numbers, and also reads the birth date and sex from
 * the older 15-digit form. checkCitizenNumber combines the length test, citizenNumberCheckChar and
 * citizenNumberBirthDate, and citizenNumberProblemText turns its verdict into a sentence.
 */
#include "CitizenNumber.h"

namespace vondrel {

namespace {

bool allAsciiDigits(QStringView s)
{
    for (const QChar c : s)
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return false;
    // An empty view does not count as digits.
    return !s.isEmpty();
}

} // namespace

QChar citizenNumberCheckChar(const QString &first17)
{
    static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    // Indexed by the weighted sum mod 11; the eleven characters plus the terminating NUL fill the
    // 12 places.
    static constexpr char kCheck[12] = "10X98765432";
    if (first17.size() != 17 || !allAsciiDigits(first17))
        return {};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += (first17[i].unicode() - u'0') * kWeights[i];
    return QChar(QLatin1Char(kCheck[sum % 11]));
}

CitizenNumberCheck checkCitizenNumber(const QString &number, const QDate &today)
{
    // The tests run in this order, so a number with both an impossible birth date and a wrong
    // check character is reported for its date.
    if (number.size() != 18)
        return CitizenNumberCheck::Malformed;
    const QChar expected = citizenNumberCheckChar(number.left(17));
    if (expected.isNull())
        return CitizenNumberCheck::Malformed;
    QChar last = number[17];
    if (last == u'x')
        last = u'X'; // typed by hand in lower case; the card prints X
    // Only ASCII digits pass, since isDigit alone also accepts digits of other scripts.
    if (!(last.isDigit() && last.unicode() < 0x80) && last != u'X')
        return CitizenNumberCheck::Malformed;
    const QDate birth = citizenNumberBirthDate(number);
    // An invalid today stands for the current date.
    const QDate now = today.isValid() ? today : QDate::currentDate();
    if (!birth.isValid() || birth > now || birth.year() < 1800)
        return CitizenNumberCheck::ImpossibleBirthDate;
    return last == expected ? CitizenNumberCheck::Valid : CitizenNumberCheck::WrongCheck;
}

QString citizenNumberProblemText(const QString &number, const QDate &today)
{
    switch (checkCitizenNumber(number, today)) {
    case CitizenNumberCheck::Valid: return QString();
    case CitizenNumberCheck::Malformed:
        // A wrong length is reported with its count. An 18-character number that is still
        // malformed has a non-digit among its first seventeen characters or a bad last character.
        if (number.size() != 18)
            return QStringLiteral("号码有%1位，应为18位").arg(number.size());
        return QStringLiteral("号码应为17位数字加1位数字或X");
    case CitizenNumberCheck::ImpossibleBirthDate:
        return QStringLiteral("号码中的出生日期%1不存在").arg(number.mid(6, 8));
    case CitizenNumberCheck::WrongCheck: break;
    }
    return QStringLiteral("号码的校验位不符，可能有数字输错");
}

QString normalizedCitizenNumber(const QString &typed)
{
    QString n = typed.trimmed();
    // Only a final x is changed; other characters stay as typed.
    if (n.endsWith(u'x'))
        n[n.size() - 1] = u'X';
    return n;
}

QDate citizenNumberBirthDate(const QString &number)
{
    // For 18 characters only the first seventeen must be digits, since the last may be X; a
    // 15-digit number is read as a 1900s date.
    if (number.size() == 18 && allAsciiDigits(QStringView(number).left(17)))
        return QDate::fromString(number.mid(6, 8), QStringLiteral("yyyyMMdd"));
    if (number.size() == 15 && allAsciiDigits(number))
        return QDate::fromString(QStringLiteral("19") + number.mid(6, 6), QStringLiteral("yyyyMMdd"));
    return {};
}

QString citizenNumberSex(const QString &number)
{
    int at = -1;
    if (number.size() == 18 && allAsciiDigits(QStringView(number).left(17)))
        at = 16;
    else if (number.size() == 15 && allAsciiDigits(number))
        at = 14;
    if (at < 0)
        return QString();
    // The order digit decides: odd gives 男, even gives 女.
    return (number[at].unicode() - u'0') % 2 == 1 ? QStringLiteral("男") : QStringLiteral("女");
}

} // namespace vondrel
