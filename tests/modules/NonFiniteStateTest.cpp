// Every recursive module, fed directly (no bounded chain entry in front of it) samples that
// drive its state to Inf or NaN, plays finite audio again from the next block on: a non-finite
// state resets the module.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/modules/BreathControl.h"
#include "engine/modules/Compressor.h"
#include "engine/modules/DeClick.h"
#include "engine/modules/DeEss.h"
#include "engine/modules/DeHum.h"
#include "engine/modules/DePlosive.h"
#include "engine/modules/DeWind.h"
#include "engine/modules/Declip.h"
#include "engine/modules/Dereverb.h"
#include "engine/modules/FormantShift.h"
#include "engine/modules/FxEngine.h"
#include "engine/modules/PeakGuard.h"
#include "engine/modules/ThreeBandEQ.h"
#include "engine/modules/VoiceCuts.h"

namespace {

using namespace orvane;

// Longest burst is 26 samples and starts at frame 20, so it ends at frame 45; a block shorter than
// 46 frames would be written past its end.
constexpr int kBlock = 256;
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs one block through the module; the signal and the dry pair are processed in place.
using RunBlock = std::function<void(ModuleBlock&)>;

// Makes a module prepared at the rate and returns how to run a block through it.
template <typename Module>
RunBlock make(double rate, typename Module::Settings settings) {
    // std::function needs a copyable callable, so the module is held by shared_ptr: copies of the
    // returned function run the same module and keep it alive.
    auto module = std::make_shared<Module>();
    module->prepare(rate, kBlock);
    return [module, settings](ModuleBlock& block) { module->process(block, settings); };
}

// Holds a factory, not a module, so that one entry can build a new instance for each rate and
// burst.
struct Case {
    const char* name;
    std::function<RunBlock(double rate)> make;
};

std::vector<Case> cases() {
    const RepairSettings on{true, 1.0f};
    FxEngine::Settings fx;
    for (float& a : fx.amounts) a = 0.6f;
    for (bool& s : fx.switches) s = true;
    LevelerSettings leveler;
    leveler.upward_on = true;
    // The lambdas capture by copy because they are called after this function's locals are gone.
    return {
        {"de-wind", [=](double r) { return make<DeWind>(r, on); }},
        {"de-click", [=](double r) { return make<DeClick>(r, on); }},
        {"de-breath", [=](double r) { return make<BreathControl>(r, on); }},
        {"de-plosive", [=](double r) { return make<DePlosive>(r, on); }},
        {"de-hum", [=](double r) { return make<DeHum>(r, on); }},
        {"de-reverb", [=](double r) { return make<Dereverb>(r, on); }},
        {"de-ess", [=](double r) { return make<DeEss>(r, on); }},
        {"de-clip", [=](double r) { return make<Declip>(r, on); }},
        {"timbre",
         [=](double r) {
             return make<FormantShift>(r, {true, 0.5f});
         }},
        {"EQ",
         [=](double r) {
             return make<ThreeBandEQ>(r, {true, 6.0f, -4.0f, 8.0f, -1});
         }},
        {"cuts on",
         [=](double r) {
             return make<VoiceCuts>(r, {true, true, 120.0f, 9000.0f, -1});
         }},
        {"cuts off", [=](double r) { return make<VoiceCuts>(r, {}); }},
        {"leveler", [=](double r) { return make<Compressor>(r, leveler); }},
        {"effects", [=](double r) { return make<FxEngine>(r, fx); }},
        {"limiter",
         [=](double r) {
             return make<PeakGuard>(r, {true, -1.0f});
         }},
    };
}

// What reaches the module: +-3.4e38, a run of 1e38, or a filter running away through 1e38 to
// Inf and back.
std::vector<std::vector<float>> bursts() {
    std::vector<float> growth;
    // Pushes 1, 1e4 ... 1e36, ten values; the next product overflows float to Inf and ends the
    // loop.
    for (float v = 1.0f; std::isfinite(v); v *= 1e4f) growth.push_back(v);
    // The signs alternate because Inf plus -Inf gives NaN, so a state that sums its input can
    // reach both.
    for (int k = 0; k < 6; ++k) growth.push_back(k & 1 ? -kInf : kInf);
    // Ten negative values, from -1e38 down to -1e2.
    for (float v = 1e38f; v > 1.0f; v /= 1e4f) growth.push_back(-v);
    // Each sample of the first two bursts is finite, but float arithmetic on them overflows:
    // 3.4e38 minus -3.4e38 exceeds the maximum of about 3.403e38, as does the sum of four samples
    // of 1e38.
    return {{3.4e38f, -3.4e38f}, std::vector<float>(10, 1e38f), growth};
}

}  // namespace

TEST(NonFiniteState, EveryModulePlaysFiniteAudioFromTheBlockAfterTheBurst) {
    for (const double rate : {44100.0, 48000.0}) {
        for (const Case& c : cases()) {
            for (const std::vector<float>& burst : bursts()) {
                SCOPED_TRACE(testing::Message()
                             << c.name << " at " << rate << " Hz, burst of " << burst.size());
                // A new module per burst, so no state carries over from the previous one.
                const RunBlock run = c.make(rate);
                std::vector<float> buffers[4];
                // Sized once here, since the block below keeps raw pointers into these vectors.
                for (auto& b : buffers) b.assign(kBlock, 0.0f);
                ModuleBlock block{kBlock,
                                  {buffers[0].data(), buffers[1].data()},
                                  {buffers[2].data(), buffers[3].data()},
                                  {},
                                  {}};
                // The 69 blocks after the burst give 17664 samples to recover in, about 0.37 s at
                // 48 kHz.
                constexpr int kBlocks = 80, kBurstBlock = 10;
                double lastPower = 0.0;
                // Counts on across blocks, so the sine has no phase jump at block edges.
                long t = 0;
                for (int k = 0; k < kBlocks; ++k) {
                    for (int i = 0; i < kBlock; ++i, ++t) {
                        const float x = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * t / rate));
                        // Refilled for every block because the module overwrites the buffers. The
                        // odd channels carry the inverted sine.
                        for (int ch = 0; ch < 4; ++ch) buffers[ch][i] = ch & 1 ? -x : x;
                    }
                    if (k == kBurstBlock)
                        for (size_t i = 0; i < burst.size(); ++i)
                            for (int ch = 0; ch < 4; ++ch)
                                buffers[ch][20 + i] = ch & 1 ? -burst[i] : burst[i];
                    run(block);
                    // The burst block's own output may be non-finite; checking starts with the
                    // next block.
                    if (k <= kBurstBlock) continue;
                    double power = 0.0;
                    for (int ch = 0; ch < 4; ++ch)
                        for (int i = 0; i < kBlock; ++i) {
                            ASSERT_TRUE(std::isfinite(buffers[ch][i])) << "block " << k << ", channel " << ch;
                            // Only the signal pair counts towards the level, so a dry pair passing
                            // through cannot hide a silent output.
                            if (ch < 2) power += double(buffers[ch][i]) * buffers[ch][i];
                        }
                    // Overwritten each block, so the mean square of the last one remains.
                    lastPower = power / (2.0 * kBlock);
                }
                // Zeros are finite too, so a module stuck at silence would pass the checks above.
                // The input sine's mean square is 0.3 * 0.3 / 2 = 0.045, far above this limit.
                EXPECT_GT(lastPower, 1e-6) << "the module plays again";  // -60 dB
            }
        }
    }
}
