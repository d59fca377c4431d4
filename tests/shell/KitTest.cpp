/*
 * Checks the platform helpers for parameters, the bypass delay, folder paths and UTF-16 text. The
 * parameter tests first set a range and step, then move values through the parameter in plain,
 * normalized or text form and compare what it holds or prints. The delay test splits one stream
 * over two calls to show that samples carry over between them. The tests share no objects, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "platform/kit/BypassDelay.h"
#include "platform/kit/IParam.h"
#include "platform/kit/Paths.h"
#include "platform/kit/Utf16.h"
#include "tests/support/CommaLocale.h"

TEST(IParam, NormalisesLinearlyAndIgnoresNonFiniteValues) {
    kit::IParam p;
    p.InitDouble("Threshold", -6.0, -60.0, 0.0, 0.1);
    // -6 lies 54 of the 60 units above the minimum, hence 0.9.
    EXPECT_DOUBLE_EQ(p.ToNormalized(-6.0), 0.9);
    EXPECT_DOUBLE_EQ(p.FromNormalized(0.5), -30.0);
    p.Set(-23.0763);
    EXPECT_DOUBLE_EQ(p.Value(), -23.0763);  // continuous values keep the exact value sent
    p.Set(NAN);
    EXPECT_DOUBLE_EQ(p.Value(), -23.0763);
    p.Set(INFINITY);
    EXPECT_DOUBLE_EQ(p.Value(), -23.0763);
    // A finite value outside the range clamps to the nearer end, so 12 becomes the maximum, 0; NaN
    // and infinity above left the old value in place.
    p.Set(12.0);
    EXPECT_DOUBLE_EQ(p.Value(), 0.0);
}

// A host that stores normalized values in single precision sends back a value a little off its
// step; it is the step again. Values between steps keep what was sent.
TEST(IParam, ValuesSentBackInSinglePrecisionLandOnTheirStep) {
    struct Case {
        double min, max, step, value;
        bool onStep;
    } cases[] = {{-60.0, 0.0, 0.1, -6.0, true},      {-60.0, 0.0, 0.1, -47.8, true},
                 {-12.0, 42.0, 0.1, 0.0, true},      {-12.0, 42.0, 0.1, 38.5, true},
                 {0.0, 100.0, 0.1, 60.0, true},      {-1.0, 1.0, 0.01, -0.37, true},
                 {-60.0, 0.0, 0.1, -23.0763, false}, {20.0, 20000.0, 1.0, 150.4, false}};
    for (const Case& c : cases) {
        kit::IParam p;
        p.InitDouble("x", c.min, c.min, c.max, c.step);
        // The cast plays the host's rounding: near 1 it can move a normalized value by about 3e-8,
        // so the plain value no longer matches its step exactly.
        const double sent = static_cast<float>(p.ToNormalized(c.value));
        p.SetNormalized(sent);
        if (c.onStep) {
            EXPECT_EQ(p.Value(), std::round(c.value / c.step) * c.step) << c.value;
        } else {
            EXPECT_NEAR(p.Value(), c.value, (c.max - c.min) * 1e-7) << c.value;
            // Snapping too eagerly would turn -23.0763 into -23.1 and 150.4 into 150.
            EXPECT_NE(p.Value(), std::round(c.value / c.step) * c.step) << c.value;
        }
    }
}

TEST(IParam, SwitchesRoundAndDisplayTheirTexts) {
    kit::IParam p;
    p.InitBool("gate on", false);
    p.SetNormalized(0.6);
    EXPECT_EQ(p.Value(), 1.0);
    EXPECT_EQ(p.GetDisplay(1.0), "on");
    double v = 0.0;
    EXPECT_TRUE(p.ParseDisplay("off", v));
    EXPECT_EQ(v, 0.0);
}

TEST(IParam, DisplayHasTheStepsDecimals) {
    kit::IParam p;
    p.InitDouble("Timbre", 0.0, -1.0, 1.0, 0.01);
    EXPECT_EQ(p.GetDisplay(-0.5), "-0.50");
    double v = 0.0;
    EXPECT_TRUE(p.ParseDisplay("0.25", v));
    EXPECT_DOUBLE_EQ(v, 0.25);
    EXPECT_FALSE(p.ParseDisplay("loud", v));
}

TEST(IParam, TextsIgnoreTheHostsLocale) {
    kit::IParam p;
    p.InitDouble("Gain", 0.0, -12.0, 42.0, 0.1, "dB");
    // A comma reads as a decimal point under either locale, and a number above the range clamps:
    // "99" gives 42.
    const struct {
        const char* text;
        bool read;
        double value;
    } cases[] = {{"12.5", true, 12.5}, {"12,5", true, 12.5}, {" -3.25 dB", true, -3.25}, {"+2", true, 2.0},
                 {"99", true, 42.0},   {"loud", false, 0.0}, {"nan", false, 0.0},        {"", false, 0.0}};
    for (const bool commaLocale : {false, true}) {
        // Filled only on the second pass, so the same cases run first under the locale the program
        // already has.
        std::optional<testlocale::CommaDecimalLocale> comma;
        if (commaLocale) {
            comma.emplace();
            ASSERT_TRUE(comma->active);
        }
        EXPECT_EQ(p.GetDisplay(-6.5), "-6.5 dB") << commaLocale;
        for (const auto& c : cases) {
            double v = 0.0;
            EXPECT_EQ(p.ParseDisplay(c.text, v), c.read) << c.text << " " << commaLocale;
            if (c.read) {
                EXPECT_DOUBLE_EQ(v, c.value) << c.text << " " << commaLocale;
            }
        }
    }
}

TEST(BypassDelay, DelaysByExactlyTheLatencyAcrossBlocks) {
    kit::BypassDelay d;
    d.setDelay(2, 5);
    std::vector<double> in(23), out(23);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<double>(i + 1);
    d.process(0, in.data(), out.data(), 7);
    // Continues the stream of the first call: out[7] must be in[2], which is 3 and was only seen
    // in that call.
    d.process(0, in.data() + 7, out.data() + 7, 16);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i < 5 ? 0.0 : in[i - 5]) << i;
}

// An absolute folder is used as it is, a relative or null one falls back to the home folder, and
// with no home either the result is empty.
TEST(Paths, XdgRules) {
    EXPECT_EQ(kit::XdgFolder("/data", "/home/u", ".local/share"), "/data");
    EXPECT_EQ(kit::XdgFolder("relative/x", "/home/u", ".local/share"), "/home/u/.local/share");
    EXPECT_EQ(kit::XdgFolder(nullptr, "/home/u", ".cache"), "/home/u/.cache");
    EXPECT_EQ(kit::XdgFolder(nullptr, nullptr, ".cache"), "");
    EXPECT_EQ(kit::BundleFolderOfModule("/p/X.vst3/Contents/x86_64-linux/X.so"), "/p/X.vst3");
    EXPECT_EQ(kit::BundleFolderOfModule("/usr/lib/libc.so"), "");
}

TEST(Utf16, RoundTripsAndTruncates) {
    char16_t buf[8];
    kit::CopyToUtf16("Ação ♫", buf, 8);
    EXPECT_EQ(kit::Utf16ToUtf8(buf, 8), "Ação ♫");
    // The capacity includes the terminator, so 4 units leave room for three characters.
    kit::CopyToUtf16("a long title", buf, 4);
    EXPECT_EQ(kit::Utf16ToUtf8(buf, 4), "a l");
}
