// A module that finds its state non-finite resets itself inside its process call, on the audio
// thread: that reset must not allocate, lock or wait either.

#include <gtest/gtest.h>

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
#include "tests/realtime/RealtimeGuard.h"

namespace {

using namespace orvane;

// Used both for prepare and as the length of each block, so no module is handed more samples than
// it was prepared for.
constexpr int kBlock = 512;

// Blocks of a tone with a +-3.4e38 pair in the second, the module's recovery watched.
template <typename Module>
void expectRecoveryIsRealtimeSafe(const char* name, const typename Module::Settings& settings) {
    // The helper is shared by all the modules, so a failure needs the name to show which one
    // caused it.
    SCOPED_TRACE(name);
    // Construction and prepare come before the reset below, so what they allocate is not counted.
    auto module = std::make_unique<Module>();
    module->prepare(48000.0, kBlock);
    std::vector<float> buffers[4];
    for (auto& b : buffers) b.assign(kBlock, 0.0f);
    // The block keeps raw pointers into the four vectors, so these must not be resized from here
    // on.
    ModuleBlock block{
        kBlock, {buffers[0].data(), buffers[1].data()}, {buffers[2].data(), buffers[3].data()}, {}, {}};
    rtguard::reset();
    for (int k = 0; k < 4; ++k) {
        // Refilled on every round, which also clears the huge pair before the third block. The
        // ramp repeats every 50 samples and runs from -0.2 to 0.192.
        for (int i = 0; i < kBlock; ++i)
            for (auto& b : buffers) b[i] = 0.2f * static_cast<float>((i % 50) - 25) / 25.0f;
        if (k == 1) {
            // Just below the largest float, so the input itself is still finite. The difference of
            // the two neighbours, or the square of either, overflows to infinity.
            for (auto& b : buffers) b[7] = 3.4e38f;
            for (auto& b : buffers) b[8] = -3.4e38f;
        }
        // Starts after the buffers are filled and ends with the loop body, so only process is
        // watched. The counts add up over the four blocks.
        rtguard::Section watched;
        module->process(block, settings);
    }
    const rtguard::Counts c = rtguard::counts();
    // The name is null when nothing was counted, and a null char pointer must not be streamed.
    EXPECT_EQ(c.total(), 0u) << (c.first ? c.first : "");
}

}  // namespace

TEST(RecoveryRealtime, ModulesResetWithoutAllocatingLockingOrWaiting) {
    const RepairSettings on{true, 1.0f};
    // All switches on and all amounts above zero, so that no effect is left out by its setting.
    FxEngine::Settings fx;
    for (float& a : fx.amounts) a = 0.6f;
    for (bool& s : fx.switches) s = true;
    expectRecoveryIsRealtimeSafe<DeWind>("de-wind", on);
    expectRecoveryIsRealtimeSafe<DeClick>("de-click", on);
    expectRecoveryIsRealtimeSafe<BreathControl>("de-breath", on);
    expectRecoveryIsRealtimeSafe<DePlosive>("de-plosive", on);
    expectRecoveryIsRealtimeSafe<DeHum>("de-hum", on);
    expectRecoveryIsRealtimeSafe<Dereverb>("de-reverb", on);
    expectRecoveryIsRealtimeSafe<DeEss>("de-ess", on);
    expectRecoveryIsRealtimeSafe<Declip>("de-clip", on);
    expectRecoveryIsRealtimeSafe<FormantShift>("timbre", {true, 0.5f});
    expectRecoveryIsRealtimeSafe<ThreeBandEQ>("EQ", {true, 6.0f, -4.0f, 8.0f, -1});
    expectRecoveryIsRealtimeSafe<VoiceCuts>("cuts", {});
    expectRecoveryIsRealtimeSafe<Compressor>("leveler", LevelerSettings{});
    expectRecoveryIsRealtimeSafe<FxEngine>("effects", fx);
    expectRecoveryIsRealtimeSafe<PeakGuard>("limiter", {true, -1.0f});
}
