// Numbers kept as text in the settings files: the one reader and the
// settings that read through it, each with its own default and range.
#include "LeadingNumber.h"

#include "DeskOption.h" // desk: "autorefreshTime", "retentionDays"
#include "Option.h"     // camera library: "historyDays", "CameraRows", ...
#include "Overstay.h"   // desk: "overstayHours"

#include "ParamName.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>

namespace {

struct NumberCase {
    const char *name;
    const char *text;
    std::optional<int> leading; // the leading number
    std::optional<int> whole;   // the number when the text is only that
};

void PrintTo(const NumberCase &c, std::ostream *os) { *os << c.name; }

class LeadingNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(LeadingNumber, ReadsTheSameEverywhere)
{
    const NumberCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(vq::readLeadingInt(text), c.leading);
    EXPECT_EQ(vq::readWholeInt(text), c.whole);

    // Each setting: the shared reading, then its own default and range.
    EXPECT_EQ(quorvel::Option::lenientInt(text), c.leading.value_or(0));
    EXPECT_EQ(vondrel::Option::refreshTimeFromText(text), std::max(c.leading.value_or(0), 10));
    EXPECT_EQ(vondrel::overstayHoursFromText(text),
              c.leading ? std::clamp(*c.leading, 0, vondrel::kMaxOverstayHours) : vondrel::kDefaultOverstayHours);
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    vondrel::Option desk(dir.filePath(QStringLiteral("desk.ini")));
    desk.retentionDays = text;
    EXPECT_EQ(desk.retentionDayCount(), std::max(c.whole.value_or(0), 0));
}

INSTANTIATE_TEST_SUITE_P(Texts, LeadingNumber, ::testing::Values(
    NumberCase{"Plain", "30", 30, 30},
    NumberCase{"Zero", "0", 0, 0},
    NumberCase{"TrailingText", "10days", 10, std::nullopt},
    NumberCase{"TrailingBlanks", "10 \t", 10, 10},
    NumberCase{"LeadingBlanks", " \t12", 12, 12},
    NumberCase{"BlankThenText", "12 ab", 12, std::nullopt},
    NumberCase{"Plus", "+7", 7, 7},
    NumberCase{"Minus", "-7x", -7, std::nullopt},
    NumberCase{"LeadingZeros", "007", 7, 7},
    NumberCase{"Empty", "", std::nullopt, std::nullopt},
    NumberCase{"Letters", "abc", std::nullopt, std::nullopt},
    NumberCase{"SignOnly", "-", std::nullopt, std::nullopt},
    NumberCase{"SignThenBlank", "- 5", std::nullopt, std::nullopt},
    NumberCase{"DigitsAfterText", "x10", std::nullopt, std::nullopt},
    NumberCase{"Decimal", "2.5", 2, std::nullopt},
    NumberCase{"IntMax", "2147483647", INT_MAX, INT_MAX},
    NumberCase{"AboveIntMax", "99999999999999999999", INT_MAX, INT_MAX},
    NumberCase{"IntMin", "-2147483648", INT_MIN, INT_MIN},
    NumberCase{"BelowIntMin", "-99999999999999999999", INT_MIN, INT_MIN},
    NumberCase{"FullWidthDigits", "１０", std::nullopt, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
