/*
 * Feeds byte streams, whole, old or damaged, to the plug-in's state loader and checks the
 * parameters that result and the bytes it saves again. A current stream holds a double per
 * parameter in index order, a 32-bit path length, the path, and a 32-bit host-bypass flag. Small
 * helpers build these pieces separately, so a test can cut a stream short or declare a false
 * length. Values are set and read through the controller, while the streams go through the
 * plug-in's own state calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kit/HostBypass.h"
#include "tests/integration/HostFixture.h"

using namespace vst3;
using testhost::PluginTest;
using P = orvane::Param;

namespace {

// Copies the values in the machine's own byte order, bit for bit, so that NaN and negative zero
// reach the plug-in unchanged.
std::vector<uint8_t> doubles(const std::vector<double>& values) {
    std::vector<uint8_t> bytes(values.size() * 8);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}
void append32(std::vector<uint8_t>& bytes, int32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + 4);
}
void appendText(std::vector<uint8_t>& bytes, const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
}
// The stream must hold at least 8 * (index + 1) bytes. memcpy is used because a byte buffer need
// not be aligned for a double.
double readDouble(const std::vector<uint8_t>& bytes, size_t index) {
    double v = 0.0;
    std::memcpy(&v, bytes.data() + 8 * index, 8);
    return v;
}
// Where a parameter's double sits in a state.
std::size_t at(P p) { return static_cast<std::size_t>(orvane::indexOf(p)); }
// Size of the parameter block, and so the offset at which the path length begins.
constexpr std::size_t kDoublesBytes = 8 * orvane::kParameterCount;
// The table defaults of the first `count` parameters.
std::vector<double> defaultValues(int count) {
    std::vector<double> v;
    for (const orvane::ParameterSpec& p : orvane::kParameters)
        if (static_cast<int>(v.size()) < count) v.push_back(p.defaultValue);
    return v;
}

}  // namespace

// Pins the saved format of an untouched plug-in, since states already stored in projects depend on
// these offsets.
TEST_F(PluginTest, StateLayoutIsTheDoublesThenThePathThenTheBypassFlag) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plugin->getState(bytes));
    // One double per parameter, an empty path (length 0) and the kit's 32-bit bypass flag.
    ASSERT_EQ(bytes.size(), kDoublesBytes + 4u + 4u);
    for (const orvane::ParameterSpec& p : orvane::kParameters)
        EXPECT_EQ(readDouble(bytes, at(p.param)), p.defaultValue) << p.id;
    // The comparison above takes 0.0 and -0.0 as equal, so the sign needs a check of its own.
    EXPECT_TRUE(std::signbit(readDouble(bytes, at(P::Timbre))));  // Timbre's default is negative zero
    const uint8_t tail[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data() + kDoublesBytes, tail, 8), 0);
}

TEST_F(PluginTest, StateRoundTripsIntoAnotherInstance) {
    IEditController* c = plugin->controller();
    // The value must come back as it was set, not rounded to the parameter's step.
    c->setParamNormalized(id(P::Threshold), norm(P::Threshold, -23.0763));  // off the step grid: kept exactly
    c->setParamNormalized(id(P::GateOn), 1.0);
    c->setParamNormalized(id(P::Demusic), norm(P::Demusic, 33.33));
    c->setParamNormalized(kit::kHostBypassParamId, 1.0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plugin->getState(bytes));

    std::string error;
    auto other = host::Plugin::create(*module, &app, error);
    ASSERT_TRUE(other) << error;
    host::MemoryStream stream(bytes);
    stream.setReadLimit(7);  // a host stream that hands out a few bytes per read
    // Restored through the component alone; the controller's values are read afterwards to see
    // that they followed.
    ASSERT_EQ(other->component()->setState(&stream), kResultOk);
    IEditController* oc = other->controller();
    EXPECT_NEAR(oc->normalizedParamToPlain(id(P::Threshold), oc->getParamNormalized(id(P::Threshold))),
                -23.0763, 1e-9);
    EXPECT_EQ(oc->getParamNormalized(id(P::GateOn)), 1.0);
    EXPECT_NEAR(oc->normalizedParamToPlain(id(P::Demusic), oc->getParamNormalized(id(P::Demusic))), 33.33,
                1e-9);
    EXPECT_EQ(oc->getParamNormalized(kit::kHostBypassParamId), 1.0);
    std::vector<uint8_t> again;
    ASSERT_TRUE(other->getState(again));
    // Comparing the whole stream also covers the parameters not looked at one by one.
    EXPECT_EQ(again, bytes);
}

TEST_F(PluginTest, SourcePathSurvivesTheRoundTrip) {
    std::vector<uint8_t> bytes = doubles(defaultValues(orvane::kParameterCount));
    const std::string path = "/media/film/reel 1.wav";
    // The length counts bytes and no terminator: 22 for this path.
    append32(bytes, static_cast<int32_t>(path.size()));
    appendText(bytes, path);
    append32(bytes, 0);
    ASSERT_TRUE(plugin->setState(bytes));
    std::vector<uint8_t> out;
    ASSERT_TRUE(plugin->getState(out));
    EXPECT_EQ(out, bytes);
}

TEST_F(PluginTest, LegacyChunkSetsTheValuesBeforeDemusicAndClearsDemusic) {
    // Set away from zero first, so that the value is seen to be cleared and was not merely zero
    // from the start.
    plugin->controller()->setParamNormalized(id(P::Demusic), norm(P::Demusic, 50.0));
    // Holds the parameters with an index below Demusic's, and neither a path nor a length.
    std::vector<double> legacy = defaultValues(orvane::indexOf(P::Demusic));  // the older layout
    legacy[at(P::Boost)] = 40.0;                                              // boost
    legacy[at(P::Release)] = 250.0;                                           // release
    legacy[at(P::Bypass)] = 1.0;                                              // the plug-in's own bypass
    // As written directly, and as it arrives through the host with the kit's bypass flag.
    for (bool withFlag : {false, true}) {
        std::vector<uint8_t> bytes = doubles(legacy);
        // Four bytes more than whole doubles: here they are the bypass flag and must not be read
        // as a path length.
        if (withFlag) append32(bytes, 1);
        ASSERT_TRUE(plugin->setState(bytes)) << withFlag;
        EXPECT_NEAR(plain(P::Boost), 40.0, 1e-9);
        EXPECT_NEAR(plain(P::Release), 250.0, 1e-9);
        EXPECT_EQ(plain(P::Bypass), 1.0);
        EXPECT_EQ(plain(P::Demusic), 0.0);
        EXPECT_EQ(plugin->controller()->getParamNormalized(kit::kHostBypassParamId), withFlag ? 1.0 : 0.0);
    }
}

// Sends truncated streams and false path lengths. A stream is refused when its doubles are
// incomplete; once they are all there, a bad path does not cost the user the parameters.
TEST_F(PluginTest, DamagedStatesNeverCrashOrChangeWhatTheyShouldNot) {
    plugin->controller()->setParamNormalized(id(P::Boost), norm(P::Boost, 12.0));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    std::vector<double> values = defaultValues(orvane::kParameterCount);
    values[at(P::Boost)] = 70.0;
    const auto full = doubles(values);
    // The declared length and the bytes behind it are independent. In the case of -1 the tail
    // reads as 1 in little-endian order, so a loader that mistook it for the flag would switch the
    // bypass on.
    auto withLength = [&](int32_t n, const std::string& tail) {
        auto b = full;
        append32(b, n);
        appendText(b, tail);
        return b;
    };
    std::vector<Case> cases = {
        {"empty stream", {}, false},
        {"shorter than the doubles", std::vector<uint8_t>(full.begin(), full.begin() + kDoublesBytes / 2),
         false},
        {"one byte short", std::vector<uint8_t>(full.begin(), full.end() - 1), false},
        {"doubles only", full, true},
        {"path length beyond the stream", withLength(1000, "/a"), true},
        {"huge path length", withLength(INT32_MAX, "/abc"), true},
        {"negative path length", withLength(-100, "garbage"), true},
        {"small negative path length", withLength(-1, std::string("\1\0\0\0", 4)), true},
        {"trailing garbage", withLength(2, "/a" + std::string(50, 'x')), true},
    };
    for (const Case& c : cases) {
        // Put back before each case, otherwise the 70 from an accepted state would still be there
        // when a refused one is checked.
        plugin->controller()->setParamNormalized(id(P::Boost), norm(P::Boost, 12.0));
        const bool ok = plugin->setState(c.bytes);
        EXPECT_EQ(ok, c.accepted) << c.name;
        // Only a chunk's own last four bytes are the host-bypass flag; garbage never sets it.
        EXPECT_EQ(plugin->controller()->getParamNormalized(kit::kHostBypassParamId), 0.0) << c.name;
        // A refused state stores nothing; an accepted one sets Boost to 70.
        EXPECT_NEAR(plain(P::Boost), c.accepted ? 70.0 : 12.0, 1e-9) << c.name;
    }
}

// Bad numbers are replaced one by one and the state is still accepted: Boost and Threshold fall
// back to their defaults, while the valid Ratio beside them is kept.
TEST_F(PluginTest, NonFiniteValuesInAStateBecomeDefaults) {
    std::vector<double> values = defaultValues(orvane::kParameterCount);
    values[at(P::Boost)] = std::nan("");
    values[at(P::Threshold)] = INFINITY;
    values[at(P::Ratio)] = 9.0;
    ASSERT_TRUE(plugin->setState(doubles(values)));
    EXPECT_EQ(plain(P::Boost), 0.0);
    EXPECT_NEAR(plain(P::Threshold), -6.0, 1e-9);
    EXPECT_NEAR(plain(P::Ratio), 9.0, 1e-9);
}

TEST_F(PluginTest, EmbeddedZeroCutsTheRestoredPath) {
    std::vector<uint8_t> bytes = doubles(defaultValues(orvane::kParameterCount));
    // The explicit length is needed, because a plain literal would end at the zero byte.
    const std::string path("/a/b\0/c", 7);
    append32(bytes, 7);
    appendText(bytes, path);
    ASSERT_TRUE(plugin->setState(bytes));
    std::vector<uint8_t> out;
    ASSERT_TRUE(plugin->getState(out));
    // The path shrinks from seven bytes to the four before the zero, and its saved length shrinks
    // with it. The stream then holds the doubles, the length, "/a/b" and a bypass flag that the
    // input did not have.
    ASSERT_EQ(out.size(), kDoublesBytes + 4u + 4u + 4u);
    int32_t n = 0;
    std::memcpy(&n, out.data() + kDoublesBytes, 4);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(out.begin() + kDoublesBytes + 4, out.begin() + kDoublesBytes + 8), "/a/b");
}
