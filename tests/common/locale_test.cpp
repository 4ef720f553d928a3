// Values, decimals and time texts under the locales a console user may have: the process's C
// locale never changes what is sent, stored or read back.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/number_text.h"
#include "common/settings.h"
#include "common/time_text.h"
#include "common/value.h"
#include "tests/support/scoped_locale.h"

namespace kavix {
namespace {

using testing::kTestLocales;
using testing::ScopedCLocale;

const Timestamp kSample{{2019, 7, 22}, {14, 5, 9}, 120000};

// Every conversion between a value and its text, with what the C locale gives.
void expectLocaleFreeConversions() {
    EXPECT_EQ(Decimal::parse("12.50").toDouble(), 12.5);
    EXPECT_EQ(Decimal::parse("-0.125").toDouble(), -0.125);
    EXPECT_EQ(Value(Decimal::parse("-12.340")).toText(), "-12.340");
    EXPECT_EQ(Value(Decimal::parse("7.25")).toDouble(), 7.25);
    EXPECT_EQ(Value("2.5").toDouble(), 2.5);
    EXPECT_EQ(Value(" -1e-3 ").toDouble(), -0.001);
    EXPECT_THROW(Value("2,5").toDouble(), EConvertError);
    EXPECT_THROW(Value("2.5x").toDouble(), EConvertError);
    EXPECT_THROW(Value("").toDouble(), EConvertError);
    const struct {
        double value;
        const char* text;
    } doubles[] = {{2.5, "2.5"},    {-0.1, "-0.1"},           {0.1 + 0.2, "0.3"},
                   {1e20, "1e+20"}, {1234567.5, "1234567.5"}, {1.0 / 3, "0.333333333333333"},
                   {0, "0"}};
    for (const auto& d : doubles) {
        EXPECT_EQ(Value(d.value).toText(), d.text) << d.value;
        EXPECT_NEAR(Value(d.text).toDouble(), d.value, 1e-14) << d.text;
    }
    EXPECT_EQ(formatYmdHns(kSample), "2019-07-22 14:05:09");
    EXPECT_EQ(formatYMonDHns(kSample), "2019-Jul-22 14:05:09");
    EXPECT_EQ(formatHns(kSample.time), "14:05:09");
    EXPECT_EQ(Value(kSample).toText(), "2019-07-22 14:05:09.120000");
    EXPECT_EQ(Value(kSample.time).toText(), "14:05:09");
    EXPECT_EQ(normaliseName(" kavix demoi "), "KAVIX DEMOI");
    EXPECT_EQ(asciiUpper('i'), 'I');
    EXPECT_EQ(asciiLower('I'), 'i');
    EXPECT_FALSE(isAsciiAlpha(0xE4));
}

TEST(LocaleTest, ConversionsInTheCLocale) {
    expectLocaleFreeConversions();
}

TEST(LocaleTest, ConversionsAreTheSameUnderEveryProcessLocale) {
    for (const char* name : kTestLocales) {
        SCOPED_TRACE(name);
        ScopedCLocale locale(name);
        ASSERT_TRUE(locale.active());
        // The locale took effect: the C library itself now writes a comma.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        expectLocaleFreeConversions();
    }
}

TEST(NumberText, DoubleTextAndParseDoubleRoundTrip) {
    for (double d : {0.0, 2.5, -1234.0625, 1e-300, 6.02214076e23, 123456789012345.0}) {
        const auto back = parseDouble(doubleText(d));
        ASSERT_TRUE(back.has_value()) << d;
        EXPECT_EQ(*back, d) << d;
    }
    for (const char* bad : {"", " ", "+", "+-1", "1,5", "0x10", "1.5.2", "--1"}) {
        EXPECT_FALSE(parseDouble(bad).has_value()) << bad;
    }
    EXPECT_EQ(parseDouble("+7"), 7.0);
}

TEST(NumberText, FixedTextGroupsWithTheGivenSeparators) {
    const RegionalFormat german{",", "."};
    const RegionalFormat french{",", "\u202f"};
    const struct {
        double value;
        int decimals;
        const char* english;
        const char* german;
        const char* french;
    } cases[] = {
        {12345.678, 2, "12,345.68", "12.345,68", "12\u202f345,68"},
        {-1234567.0, 3, "-1,234,567.000", "-1.234.567,000", "-1\u202f234\u202f567,000"},
        {42.051, 3, "42.051", "42,051", "42,051"},
        {999.5, 0, "1,000", "1.000", "1\u202f000"},
        {-0.25, 1, "-0.2", "-0,2", "-0,2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixedText(c.value, c.decimals, englishFormat()), c.english) << c.value;
        EXPECT_EQ(fixedText(c.value, c.decimals, german), c.german) << c.value;
        EXPECT_EQ(fixedText(c.value, c.decimals, french), c.french) << c.value;
    }
    EXPECT_EQ(fixedText(NAN, 3, englishFormat()), "");
}

TEST(TimeTextTest, RegionalMonthNamesAndTimeSeparator) {
    RegionalFormat finnish{".", "\u00a0", "."};
    finnish.shortMonthNames[6] = std::string("heinä");
    EXPECT_EQ(formatYmdHns(kSample, finnish), "2019-07-22 14.05.09");
    EXPECT_EQ(formatYMonD(kSample.date, finnish), "2019-heinä-22");
    EXPECT_EQ(formatYMonDHns(kSample, finnish), "2019-heinä-22 14.05.09");
    EXPECT_EQ(formatHns(kSample.time, finnish), "14.05.09");
    // The process's locale does not choose the conventions; the caller does.
    ScopedCLocale locale("de_DE.UTF-8");
    EXPECT_EQ(formatYMonD(kSample.date), "2019-Jul-22");
    EXPECT_EQ(formatYMonD(kSample.date, englishFormat()), "2019-Jul-22");
}

}  // namespace
}  // namespace kavix
