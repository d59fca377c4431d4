// Value texts: what the readouts show and how typed text is read.
#include <gtest/gtest.h>

#include "editor/ParamNames.h"
#include "editor/ValueText.h"
#include "tests/support/CommaLocale.h"

namespace param = orvane::param;
using orvane::formatParameterValue;

TEST(ValueText, ReadoutsShowUnitsAndDecimalsByStep) {
    // Rounding comes before the text is chosen: -4e-6 becomes zero and must lose its minus sign,
    // and 2.99995 becomes 3, so the ratio drops its decimal. 12.25 is exact in binary, a true tie,
    // and reads 12.2 (even digit), not 12.3.
    const struct {
        int p;
        double v;
        const char* shown;
    } cases[] = {
        {param::timbre, 0.25, "0.25 st"},    {param::timbre, 4e-6, "0.00 st"},
        {param::timbre, -4e-6, "0.00 st"},   {param::ratio, 6, "6:1"},
        {param::ratio, 2.5, "2.5:1"},        {param::ratio, 2.99995, "3:1"},
        {param::low_cut_hz, 80, "80 Hz"},    {param::attack, 8, "8.0 ms"},
        {param::release, 180, "180 ms"},     {param::boost, 37.5, "37.5 %"},
        {param::expand_ratio, 2, "2.0"},     {param::threshold, -6, "-6.0 dB"},
        {param::limit_ceiling, -3, "-3 dB"}, {param::demusic, 12.25, "12.2 %"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatParameterValue(c.p, c.v), c.shown) << c.p << " " << c.v;
    EXPECT_EQ(orvane::formatToneValue(-20), "-20.0");
    // Entry texts carry no unit and no padding: 12000 stays bare, while the tone readout above
    // keeps one decimal for -20.
    EXPECT_EQ(orvane::formatEntryValue(12000), "12000");
    EXPECT_EQ(orvane::formatEntryValue(-6), "-6");
    EXPECT_EQ(orvane::formatEntryValue(0.1), "0.1");
    EXPECT_EQ(orvane::formatFixed(-6.5, 1), "-6.5");  // the meter's hold and the assistant's progress
}

TEST(ValueText, TypedNumbers) {
    // A refused text differs from a zero: "nan" and "-inf" give no value, yet "1e-999" underflows
    // and still reads as 0.
    const struct {
        const char* text;
        bool read;
        double v;
    } cases[] = {{"12,5", true, 12.5},   {" 12.5", true, 12.5}, {"7 dB", true, 7},  {"+3", true, 3},
                 {"-3.04", true, -3.04}, {"abc", false, 0},     {"", false, 0},     {"nan", false, 0},
                 {"-inf", false, 0},     {"1e9", true, 1e9},    {"1e-999", true, 0}};
    for (const auto& c : cases) {
        const auto v = orvane::parseTypedNumber(c.text);
        EXPECT_EQ(v.has_value(), c.read) << c.text;
        if (v && c.read) {
            EXPECT_DOUBLE_EQ(*v, c.v) << c.text;
        }
    }
    // Overflow still yields a value; the bound accepts either a huge finite number or infinity.
    EXPECT_GT(*orvane::parseTypedNumber("1e999"), 1e300);
    // Both signs matter: rounding by floor(v + 0.5) would also give 3 here, but -20 for the -20.5
    // below.
    EXPECT_DOUBLE_EQ(orvane::typedValueForParameter(param::hold, 2.5), 3.0) << "half away from zero";
    EXPECT_DOUBLE_EQ(orvane::typedValueForParameter(param::gate_threshold, -20.5), -21.0)
        << "half away from zero";
    EXPECT_DOUBLE_EQ(orvane::typedValueForParameter(param::boost, 1e9), 100.0);
}

TEST(ValueText, TextsIgnoreTheHostsLocale) {
    testlocale::CommaDecimalLocale comma;
    // Under a point locale the checks below would pass without proving anything.
    ASSERT_TRUE(comma.active);
    EXPECT_EQ(formatParameterValue(param::boost, 37.5), "37.5 %");
    EXPECT_EQ(orvane::formatEntryValue(0.1), "0.1");
    for (const char* typed : {"12.5", "12,5"})
        EXPECT_DOUBLE_EQ(*orvane::parseTypedNumber(typed), 12.5) << typed;
}
