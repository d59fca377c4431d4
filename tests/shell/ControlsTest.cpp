#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/Controls.h"
#include "shell/Parameters.h"

using namespace orvane;

namespace {
std::vector<double> defaults() {
    std::vector<double> v;
    for (const auto& p : parameters) v.push_back(p.defaultValue);
    return v;
}
}  // namespace

TEST(Controls, DefaultsMatchTheRecordInitialisers) {
    const std::vector<double> v = defaults();
    const Controls fromTable = makeControls(v.data(), 0, 0);
    const Controls initialised;
    for (int i = 0; i < kValueCount; ++i) EXPECT_EQ(fromTable.value(i), initialised.value(i)) << i;
    for (int i = kFirstSwitch; i < kFirstSwitch + kSwitchCount; ++i)
        EXPECT_EQ(fromTable.toggle(i), initialised.toggle(i)) << i;
    EXPECT_TRUE(std::signbit(initialised.timbre));  // the table's default is negative zero
}

TEST(Controls, RoundsToTheStepHalfAwayFromZero) {
    struct Case {
        const char* id;
        double value;
        float expected;
    } cases[] = {
        {"release", 180.5, 181.0f},                                    // step 1, tie goes up
        {"limit_ceiling", -12.5, -13.0f},                              // tie goes away from zero, not to even
        {"boost", 33.33, 33.3f},          {"timbre", -0.125, -0.13f},  // step 0.01
        {"threshold", -23.0763, -23.1f},  {"hold", 2.5, 3.0f},
    };
    for (const Case& c : cases) {
        std::vector<double> v = defaults();
        const int i = parameterIndex(c.id);
        ASSERT_GE(i, 0) << c.id;
        v[static_cast<size_t>(i)] = c.value;
        EXPECT_NEAR(makeControls(v.data(), 0, 0).value(i), c.expected, 1e-5) << c.id;
    }
}

TEST(Controls, SwitchesTurnOnAtOneHalfAndDemusicIsNotRounded) {
    std::vector<double> v = defaults();
    v[static_cast<size_t>(parameterIndex("gate_on"))] = 0.5;
    v[static_cast<size_t>(parameterIndex("expand_on"))] = 0.4999;
    v[kDemusicIndex] = 33.33;
    v[kBypassIndex] = 0.5;
    const Controls c = makeControls(v.data(), 0, 0);
    EXPECT_TRUE(c.gate_on);
    EXPECT_FALSE(c.expand_on);
    EXPECT_FLOAT_EQ(c.demusic, 33.33f);
    EXPECT_TRUE(c.bypass);
}

TEST(Controls, ListenSlotsAreClampedToTheirRanges) {
    const std::vector<double> v = defaults();
    EXPECT_EQ(makeControls(v.data(), 25, 7).listen, 20);
    EXPECT_EQ(makeControls(v.data(), 25, 7).fxListen, 3);
    EXPECT_EQ(makeControls(v.data(), -3, -1).listen, 0);
    EXPECT_EQ(makeControls(v.data(), -3, -1).fxListen, 0);
    EXPECT_EQ(makeControls(v.data(), 17, 2).listen, 17);
}

TEST(Parameters, ClampingKeepsValuesInRangeAndRejectsNonFinite) {
    const int ceiling = parameterIndex("limit_ceiling");
    EXPECT_EQ(clampToParameter(ceiling, 5.0), 0.0);
    EXPECT_EQ(clampToParameter(ceiling, -40.0), -12.0);
    EXPECT_EQ(clampToParameter(ceiling, NAN), 0.0);  // the default
    EXPECT_EQ(clampToParameter(parameterIndex("gate_on"), 0.7), 1.0);
    EXPECT_EQ(parameterIndex("no_such_id"), -1);
}
