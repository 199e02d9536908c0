#pragma once
// The resident ID number (GB 11643, 18 characters): six digits of the place,
// eight of the birth date (yyyyMMdd), three of the order (odd for men, even
// for women) and the ISO 7064 MOD 11-2 check character of the first
// seventeen. One home for these rules: the card reader window and the
// registration form both check a number here.
#include <QChar>
#include <QDate>
#include <QString>

namespace vondrel {

enum class CitizenNumberCheck {
    Valid,               // 17 digits, a real birth date and the matching check character
    WrongCheck,          // well formed, but the check character does not match
    Malformed,           // not 17 digits followed by a digit or X
    ImpossibleBirthDate, // well formed, but the birth date is no real date,
                         // lies in the future or before 1800
};

// `today` decides what lies in the future (default: the current date).
CitizenNumberCheck checkCitizenNumber(const QString &number, const QDate &today = QDate());

// The check character ('0'-'9' or 'X') for the first seventeen digits, or a
// null QChar when `first17` is not seventeen digits.
QChar citizenNumberCheckChar(const QString &first17);

// The number as it is to be stored: blanks around it removed and a final
// lowercase x made upper case (the card prints X).
QString normalizedCitizenNumber(const QString &typed);

// The birth date a number carries: yyyyMMdd at characters 7-14 of an
// 18-character number, or yyMMdd (1900s) at 7-12 of an old 15-digit one.
// Invalid when there is none or it is no real date.
QDate citizenNumberBirthDate(const QString &number);

// What is wrong with a resident ID number, for a guard who typed it: empty
// text when it is valid, else a sentence such as "号码只有17位，应为18位".
QString citizenNumberProblemText(const QString &number, const QDate &today = QDate());

// "男" or "女" from the order digit (the 17th of 18, the 15th of 15), or
// empty text when the number has none.
QString citizenNumberSex(const QString &number);

} // namespace vondrel
