// Davev Eruzo against a stand-in model with exactly known output.

#include "tests/clean/CleanTestSupport.h"
#include "tests/clean/FakeSpeech.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <thread>

using orvane::CleanEngine;
using namespace clean_test;

namespace {

// At 10 ms a block this is 0.6 s of audio, which leaves 30 blocks to compare after the settled
// point.
constexpr std::size_t kBlocks = 60;
constexpr std::size_t kSettledBlock = 30;  // fade-in (15 blocks) and play lag (8) are over

// A module whose worker runs the stand-in model.
std::unique_ptr<CleanEngine> fakeEngine() {
    auto engine = std::make_unique<CleanEngine>();
    engine->setDenoiserLibrary(fake_speech::library());
    return engine;
}

class CleanEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_speech::resetSettings();
        modelPath = folder.file("model.tar.gz", "stand-in");
    }
    void TearDown() override { fake_speech::resetSettings(); }

    // Prepares without a running worker, sets the controls, and only then starts it, so the first
    // block is already processed with the wanted amount and mode. An empty path means the
    // fixture's own model file.
    std::unique_ptr<CleanEngine> start(double sampleRate, float amount, bool enabled = true,
                                       const std::string& path = {}) {
        auto engine = fakeEngine();
        prepare(*engine, sampleRate, path.empty() ? modelPath : path, false);
        engine->amount = amount;
        engine->enabled = enabled;
        engine->offline = true;  // every block waits for the worker: deterministic
        engine->startWorker();
        return engine;
    }

    TempFolder folder;
    std::string modelPath;
};

// One 10 ms block, halves rounded up: 22050 Hz gives 220.5, so 221. At 250 kHz this would be 2500
// while the engine's hop is 2048, so use it only for the lower rates.
std::size_t blockSamples(double sampleRate) {
    return static_cast<std::size_t>(std::lround(0.01 * sampleRate));
}

// The expected delay is 11 hops plus the rounded-up resampling term. At 44100 Hz the term is 2 *
// 441 / 480 + 2 = 3.84, so 4, and the delay is 4851 + 4 = 4855. At 48000 Hz nothing is resampled
// and the term drops out.
struct DelayCase {
    double sampleRate;
    int hop;
    int delay;
};

// GoogleTest finds this by argument-dependent lookup and names the rate in its messages instead of
// dumping the bytes of the struct.
void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.sampleRate << " Hz"; }

class DryDelayTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DryDelayTest, DryPathIsTheInputDelayedByElevenBlocksPlusTheResamplingTerm) {
    const DelayCase c = GetParam();
    auto engine = fakeEngine();
    // No worker is started, so the archive that does not exist plays no part here.
    prepare(*engine, c.sampleRate, "/nonexistent/model.tar.gz", false);
    EXPECT_EQ(engine->hop, c.hop);
    // The latency and the delay of the dry path must agree, or the signal would come out shifted
    // against what is announced.
    EXPECT_EQ(engine->latencySamples(), c.delay);
    EXPECT_EQ(engine->delaySamples(), c.delay);

    // A whole-sample delay: the input itself comes out, untouched.
    const Stereo in = noise(static_cast<std::size_t>(c.hop) * 40);
    const Rendered r = render(*engine, in);
    // 40 blocks less the delay leave about 29 blocks of real input in an exact, sample by sample
    // comparison.
    EXPECT_EQ(r.dry.L, delayed(in.L, static_cast<std::size_t>(c.delay)));
    EXPECT_EQ(r.dry.R, delayed(in.R, static_cast<std::size_t>(c.delay)));
    EXPECT_EQ(r.out.L, r.dry.L);  // no worker: the output is the dry signal
}

// The resampling term R (2 hop / 480 + 2) rounded up, as the reported latency counts it.
INSTANTIATE_TEST_SUITE_P(Rates, DryDelayTest,
                         ::testing::Values(DelayCase{48000.0, 480, 5280}, DelayCase{8000.0, 80, 880 + 3},
                                           DelayCase{22050.0, 221, 2431 + 3},
                                           DelayCase{44100.0, 441, 4851 + 4},
                                           DelayCase{96000.0, 960, 10560 + 6},
                                           DelayCase{192000.0, 1920, 21120 + 10},
                                           DelayCase{250000.0, 2048, 22528 + 11}));

// Fixes the 48 kHz figure by itself: 11 * 480 = 5280, with no resampling term.
TEST_F(CleanEngineTest, At48kHzTheDryPathIsExactlyTheInput5280SamplesLate) {
    auto engine = fakeEngine();
    prepare(*engine, 48000.0, modelPath, false);
    const Stereo in = noise(480 * 30);
    const Rendered r = render(*engine, in);
    EXPECT_EQ(r.dry.L, delayed(in.L, 5280));
    EXPECT_EQ(r.dry.R, delayed(in.R, 5280));
}

// A limit of -1e9 asks for exact equality, used at 48 kHz. At the other rates resampling leaves a
// small error, which must stay 80 dB down, a ten-thousandth in amplitude.
struct MatchCase {
    double sampleRate;
    float amount;
    double maxResidualDb;  // below -200: identical
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.sampleRate << " Hz, amount " << c.amount; }

// Adds only the parameter interface, because CleanEngineTest already derives from ::testing::Test
// and TestWithParam would bring it in a second time.
class ProcessedPathTest : public CleanEngineTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(ProcessedPathTest, ADelayModelMatchesTheDryPathAfterTheFadeIn) {
    const MatchCase c = GetParam();
    auto engine = start(c.sampleRate, c.amount);
    // Noise serves the exact comparison. The resampled rates get a 1 kHz sine, which lies well
    // inside the band even at 8000 Hz, where the band ends at 4000 Hz.
    const std::size_t hop = blockSamples(c.sampleRate);
    const Stereo in =
        c.maxResidualDb < -200.0 ? noise(hop * kBlocks) : sine(1000.0, c.sampleRate, hop * kBlocks);
    const Rendered r = render(*engine, in);

    // Without this check and the next one the test could pass on the dry signal alone, since an
    // engine that never plays processed audio matches it perfectly.
    ASSERT_TRUE(engine->ready);
    EXPECT_FLOAT_EQ(r.wet.back(), c.amount);  // the processed blocks are the ones playing
    const std::size_t from = hop * kSettledBlock;
    if (c.maxResidualDb < -200.0) {
        // Compared from the first sample: blending two equal signals gives the same signal, so
        // even the fade-in must not show.
        EXPECT_EQ(maxAbsDifference(r.out.L, r.dry.L), 0.0);
        EXPECT_EQ(maxAbsDifference(r.out.R, r.dry.R), 0.0);
    } else {
        EXPECT_LT(residualDb(r.out.L, r.dry.L, from), c.maxResidualDb);
        EXPECT_LT(residualDb(r.out.R, r.dry.R, from), c.maxResidualDb);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ProcessedPathTest,
                         ::testing::Values(MatchCase{48000.0, 1.0f, -1e9}, MatchCase{48000.0, 0.3f, -1e9},
                                           MatchCase{44100.0, 1.0f, -80.0}, MatchCase{44100.0, 0.3f, -80.0},
                                           MatchCase{96000.0, 1.0f, -80.0}, MatchCase{22050.0, 1.0f, -80.0},
                                           MatchCase{8000.0, 1.0f, -80.0}));

// With silence as the processed signal the mix is (1 - amount) * dry, so 0.5 leaves half, and a
// wrong balance shows at once.
TEST_F(CleanEngineTest, ASilentModelAtHalfAmountGivesHalfTheDrySignal) {
    fake_speech::settings().output = fake_speech::Output::Zeros;
    auto engine = start(48000.0, 0.5f);
    const Rendered r = render(*engine, noise(480 * kBlocks));
    for (std::size_t n = 480 * kSettledBlock; n < r.out.L.size(); ++n) {
        ASSERT_FLOAT_EQ(r.out.L[n], 0.5f * r.dry.L[n]) << n;
        ASSERT_FLOAT_EQ(r.out.R[n], 0.5f * r.dry.R[n]) << n;
    }
}

// A constant input against a silent model turns the output into a direct reading of the fade gain.
TEST_F(CleanEngineTest, ProcessedBlocksPlayEightBlocksLateAndFadeInOverFifteenBlocks) {
    fake_speech::settings().output = fake_speech::Output::Zeros;
    auto engine = start(48000.0, 1.0f);
    const Rendered r = render(*engine, constant(1.0f, 480 * 40));
    // Block b plays processed block b - 8, whose fade-in gain is (b - 7) / 15; the output at its
    // end is the dry 1.0 scaled by 1 - gain. The dry signal starts at block 11.
    for (std::size_t b = 11; b < 40; ++b) {
        // Block 11 has gain 4 / 15, so its last sample is 0.733. Block 22 reaches 15 / 15 and the
        // output stays at 0 from there.
        const double gain = std::min(1.0, (static_cast<double>(b) - 7.0) / 15.0);
        EXPECT_NEAR(r.out.L[b * 480 + 479], 1.0 - gain, 1e-5) << "block " << b;
    }
    // No processed block is due during the play lag, so the wet share must be exactly 0 for these
    // 3840 samples.
    for (std::size_t n = 0; n < 480 * 8; ++n) ASSERT_EQ(r.wet[n], 0.0f) << n;
}

TEST_F(CleanEngineTest, BypassSlewsToTheDrySignalWithin30Milliseconds) {
    fake_speech::settings().output = fake_speech::Output::Zeros;
    auto engine = start(48000.0, 1.0f);
    render(*engine, noise(480 * kBlocks, 1));
    // The slew must start from fully wet, or reaching dry within the limit would prove little.
    ASSERT_EQ(engine->wet, 1.0f);
    const Rendered r = render(*engine, noise(480 * 10, 2), true);
    // 1440 samples are 30 ms at 48000 Hz; from there on the output must equal the dry signal
    // exactly.
    EXPECT_EQ(maxAbsDifference(r.out.L, r.dry.L, 1440), 0.0);
    EXPECT_GT(maxAbsDifference(r.out.L, r.dry.L), 0.0);  // not at once
    EXPECT_EQ(r.wet.back(), 0.0f);
}

// The model is still loaded, so ready is true. Its silent output would be audible in the
// comparison if a block were processed by mistake.
TEST_F(CleanEngineTest, WithTheModelDisabledNothingRunsAndTheDrySignalPlays) {
    fake_speech::settings().output = fake_speech::Output::Zeros;
    // The counter runs on across tests, so only its change counts. It is read before the worker
    // starts.
    const long framesBefore = fake_speech::framesProcessed();
    auto engine = start(48000.0, 1.0f, false);
    const Rendered r = render(*engine, noise(480 * kBlocks));
    EXPECT_TRUE(engine->ready);
    EXPECT_EQ(fake_speech::framesProcessed(), framesBefore);
    EXPECT_EQ(r.out.L, r.dry.L);
    EXPECT_EQ(r.out.R, r.dry.R);
}

// Three ways for the opening to fail: no file, no handle, and a handle whose frame length does not
// match.
enum class Fault { MissingArchive, HandleNotCreated, WrongFrameLength };

class FailureTest : public CleanEngineTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(FailureTest, AModelThatCannotBeOpenedFailsAndLeavesTheDelayedDrySignal) {
    std::string path = modelPath;
    switch (GetParam()) {
        case Fault::MissingArchive: path = (folder.path / "missing.tar.gz").string(); break;
        case Fault::HandleNotCreated: fake_speech::settings().createFails = true; break;
        // 512 does not match the 480 samples of a 48 kHz block. Here a handle does get created and
        // must still be released.
        case Fault::WrongFrameLength: fake_speech::settings().frameLength = 512; break;
    }
    {
        // The scope destroys the engine before the handles are counted below.
        auto engine = start(48000.0, 1.0f, true, path);
        const Stereo in = noise(480 * kBlocks);
        const Rendered r = render(*engine, in);
        EXPECT_TRUE(engine->failed);
        EXPECT_FALSE(engine->ready);
        // A failed model must not change the delay, or the dry signal would jump in time.
        EXPECT_DOUBLE_EQ(engine->delaySamples(), 5280.0);
        EXPECT_EQ(r.out.L, delayed(in.L, 5280));
        EXPECT_EQ(r.out.R, delayed(in.R, 5280));
    }
    EXPECT_EQ(fake_speech::liveHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailureTest,
                         ::testing::Values(Fault::MissingArchive, Fault::HandleNotCreated,
                                           Fault::WrongFrameLength));

// Offline mode is on but startWorker is never called, so a wait could end only by its timeout.
TEST_F(CleanEngineTest, OfflineRenderingDoesNotWaitForAWorkerThatIsNotRunning) {
    auto engine = fakeEngine();
    prepare(*engine, 48000.0, modelPath, false);
    engine->enabled = true;
    engine->offline = true;
    const auto begin = std::chrono::steady_clock::now();
    const Stereo in = noise(480 * 200);
    const Rendered r = render(*engine, in);
    // Waiting for each block would take 10 s per block.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(r.out.L, delayed(in.L, 5280));
}

// Blocks lost on the way to the worker must not shift later ones: the processed audio has to keep
// the position of its input.
TEST_F(CleanEngineTest, BlocksAfterDroppedInputNeverPlayAudioFromTheWrongTime) {
    auto engine = start(48000.0, 1.0f);
    const Stereo in = noise(480 * 160);
    Rendered r{{std::vector<float>(in.L.size()), std::vector<float>(in.L.size())},
               {std::vector<float>(in.L.size()), std::vector<float>(in.L.size())},
               std::vector<float>(in.L.size())};
    // Renders blocks first to last - 1 at their own position in the input, so consecutive calls
    // continue the same signal. Only the left output is recorded, and only it is compared.
    const auto renderBlocks = [&](std::size_t first, std::size_t last) {
        for (std::size_t n = first * 480; n < last * 480; ++n) {
            float L = in.L[n], R = in.R[n], dryL = 0.0f, dryR = 0.0f;
            step(*engine, L, R, dryL, dryR, false);
            r.out.L[n] = L;
            r.dry.L[n] = dryL;
            r.wet[n] = engine->wet;
        }
    };
    renderBlocks(0, 40);
    // The worker stalls while the audio side runs on: the input queue overflows and drops blocks.
    fake_speech::settings().hold = true;
    // Offline mode would wait for the stalled worker at each block; switched off, the audio side
    // runs 50 blocks ahead.
    engine->offline = false;
    renderBlocks(40, 90);
    fake_speech::settings().hold = false;
    // Equal positions mean an empty queue. Waiting for that lets the worker catch up before
    // offline waiting is switched back on.
    while (engine->inputQueue.read.load() != engine->inputQueue.write.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine->offline = true;
    renderBlocks(90, 160);

    EXPECT_EQ(r.out.L, r.dry.L);    // the stand-in's output is the dry signal only at the right time
    EXPECT_EQ(r.wet.back(), 1.0f);  // and processed audio plays again after the break
}

TEST_F(CleanEngineTest, AModelPauseOfOneBlockPlaysNeitherSilenceNorStaleAudio) {
    auto engine = start(48000.0, 1.0f);
    const Stereo in = noise(480 * 80);
    Rendered r = render(*engine, in);  // sized; the first 40 blocks are rendered again below
    // Starts over from a fresh state with the worker running, so block numbers count from 0 again.
    prepare(*engine, 48000.0, modelPath, true);
    const auto renderBlock = [&](std::size_t b) {
        for (std::size_t n = b * 480; n < (b + 1) * 480; ++n) {
            float L = in.L[n], R = in.R[n], dryL = 0.0f, dryR = 0.0f;
            step(*engine, L, R, dryL, dryR, false);
            r.out.L[n] = L;
            r.dry.L[n] = dryL;
            r.wet[n] = engine->wet;
        }
    };
    for (std::size_t b = 0; b < 80; ++b) {
        // Set before the block is rendered. With the play lag of 8 blocks the skipped block 40
        // comes up at block 48.
        engine->enabled = b != 40;  // the worker skips the model for block 40 only
        renderBlock(b);
    }
    // Sample 23039, the last one before block 48. The fade-in is long over, so the break is met at
    // full wet, the hardest case.
    EXPECT_EQ(r.wet[48 * 480 - 1], 1.0f);  // full wet when the skipped block comes up
    EXPECT_EQ(r.out.L, r.dry.L);
    EXPECT_EQ(r.wet.back(), 1.0f);
}

// Goes from 44100 to 48000 Hz on purpose, so buffers or handles kept from the first run would not
// fit the second.
TEST_F(CleanEngineTest, PreparingAgainStopsTheWorkerFreesTheHandlesAndStartsAfresh) {
    auto engine = start(44100.0, 1.0f);
    render(*engine, noise(441 * 20));
    prepare(*engine, 48000.0, modelPath, true);
    EXPECT_TRUE(engine->started);
    const Stereo in = noise(480 * kBlocks, 3);
    const Rendered r = render(*engine, in);
    // One handle per channel. Handles left over from the first run would raise the count.
    EXPECT_EQ(fake_speech::liveHandles(), 2);
    EXPECT_EQ(r.out.L, r.dry.L);
    // Starts with silence and then the new input, so nothing of the first render is left in the
    // delay line.
    EXPECT_EQ(r.dry.L, delayed(in.L, 5280));
    EXPECT_EQ(r.wet.back(), 1.0f);
    // Destroying the engine must release the handles of the second run too.
    engine.reset();
    EXPECT_EQ(fake_speech::liveHandles(), 0);
}

}  // namespace

TEST_F(CleanEngineTest, AnOfflineRenderWaitsAgainOnceAStalledWorkerMoves) {
    // The worker stalls past the offline timeout, then resumes while the render runs on faster
    // than the model: the render must go back to waiting for it, not stay dry to the end.
    auto engine = start(48000.0, 1.0f);
    const Stereo in = noise(480 * 160);
    Rendered r{{std::vector<float>(in.L.size()), std::vector<float>(in.L.size())},
               {std::vector<float>(in.L.size()), std::vector<float>(in.L.size())},
               std::vector<float>(in.L.size())};
    // Kept outside the lambda, so each call continues where the last one stopped: 40 + 1 + 119 =
    // 160 blocks, the whole input.
    std::size_t n = 0;
    const auto renderBlocks = [&](std::size_t count) {
        for (const std::size_t end = n + count * 480; n < end; ++n) {
            float L = in.L[n], R = in.R[n], dryL = 0.0f, dryR = 0.0f;
            step(*engine, L, R, dryL, dryR, false);
            r.out.L[n] = L;
            r.dry.L[n] = dryL;
            r.wet[n] = engine->wet;
        }
    };
    renderBlocks(40);
    fake_speech::settings().hold = true;
    std::thread release([] {
        // The extra half second lets the render time out and the count below be read while the
        // worker is still held.
        std::this_thread::sleep_for(std::chrono::duration<double>(CleanEngine::kOfflineWaitSeconds + 0.5));
        fake_speech::settings().hold = false;
    });
    renderBlocks(1);  // times out after the offline wait
    // Read while the worker is held, so a different value later proves that it has moved.
    const auto stalledAt = engine->processedCount.load();
    // The thread must be joined before its object is destroyed, and after this the hold is certain
    // to be off.
    release.join();
    while (engine->processedCount.load() == stalledAt)  // the worker moves again
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Nothing slows this loop except the wait for the worker. If the engine had given up waiting
    // after one timeout, the render would outrun the model and end dry.
    renderBlocks(119);
    EXPECT_EQ(r.out.L, r.dry.L);    // never audio from the wrong time
    EXPECT_EQ(r.wet.back(), 1.0f);  // and processed audio plays again before the end
}
