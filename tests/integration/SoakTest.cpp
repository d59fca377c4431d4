// A random host, through the VST3 entry points of the built bundle: random rates, 32- and
// 64-bit buffers, mono and stereo, blocks of 0 to 8192 frames (past the prepared maximum too),
// automation of every parameter and the host bypass, hostile samples, and host calls at awkward
// moments. The output must stay finite, and under the limiter's ceiling whenever the limiter is
// on. The sequence is seeded; ORVANE_SOAK_SECONDS (default 20) bounds the wall time.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/Parameters.h"
#include "platform/kit/HostBypass.h"
#include "tests/integration/HostFixture.h"

using namespace vst3;

namespace {

constexpr ParamID kHostBypass = kit::kHostBypassParamId;
// Upper limit of a block and the size of each buffer. It applies even when a smaller maximum was
// prepared, so raising the drawn block size means raising this too.
constexpr int kMaxBlock = 8192;
constexpr double kCeilingTolerance = 1.0001;  // float rounding of the limiter's gain

// The host's id of a parameter.
ParamID param(orvane::Param p) { return static_cast<ParamID>(orvane::indexOf(p)); }

// Falls back to 20 when the variable is unset, holds no number, or is zero or negative, because
// atof gives 0 for text it cannot read: "5" gives 5, "-3" and "abc" give 20.
double soakSeconds() {
    const char* text = std::getenv("ORVANE_SOAK_SECONDS");
    const double s = text ? std::atof(text) : 0.0;
    return s > 0.0 ? s : 20.0;
}

// What the host sends in one block.
enum class Input { Speechlike, Silence, Loud, Denormal, NaN, Inf, Huge };

// One plug-in instance together with the random draws that drive it. The generator is borrowed, so
// successive hosts continue a single sequence rather than each starting it again.
class RandomHost {
public:
    RandomHost(host::Module& module, host::HostApplication& app, std::mt19937& rng) : rng_(rng) {
        std::string error;
        plugin_ = host::Plugin::create(module, &app, error);
        // A constructor cannot use ASSERT, so a failed creation is only recorded here.
        EXPECT_TRUE(plugin_) << error;
    }
    host::Plugin* operator->() { return plugin_.get(); }
    host::Plugin& plugin() { return *plugin_; }

    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    // Both ends are included, which the callers rely on when they index a table or draw one past
    // the last parameter.
    int integer(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }

    // Fills n frames of one channel.
    void fill(std::vector<double>& x, int n, Input kind, int channel) {
        // The vector must already hold at least n elements; nothing is resized here, and n = 0
        // leaves it untouched.
        for (int i = 0; i < n; ++i) {
            double v = 0.0;
            switch (kind) {
                case Input::Speechlike:
                    // A fast sine under a slow envelope with a little noise, at most 0.32 in size.
                    // The channel number shifts the pitch, so the two sides of a stereo pair
                    // differ.
                    v = 0.3 * std::sin(phase_ * (0.01 + 0.004 * channel)) * std::sin(phase_ * 0.0003) +
                        0.02 * uniform(-1.0, 1.0);
                    break;
                case Input::Silence: break;
                case Input::Loud: v = uniform(-8.0, 8.0); break;
                case Input::Denormal:
                    // One to a hundred times the smallest float, with alternating sign. The value
                    // stays subnormal once narrowed to float; as a double it is merely tiny.
                    v = (i & 1 ? 1.0 : -1.0) * std::numeric_limits<float>::denorm_min() * integer(1, 100);
                    break;
                // Ordinary samples are mixed in, so the plug-in must cope with going in and out of
                // bad input inside one block.
                case Input::NaN: v = chance(0.5) ? std::numeric_limits<double>::quiet_NaN() : 0.1; break;
                case Input::Inf:
                    v = chance(0.5) ? (chance(0.5) ? 1.0 : -1.0) * std::numeric_limits<double>::infinity()
                                    : 0.1;
                    break;
                case Input::Huge: {
                    // Up to the float limit, and past it for 64-bit hosts.
                    static const double kHuge[] = {1e5, -1e6, 1e38, -3.4e38, 3.4e38, 1e300};
                    // About one frame in ten is extreme. 1e300 fits only a double and becomes
                    // infinity in the 32-bit buffers.
                    v = chance(0.1) ? kHuge[integer(0, 5)] : 0.2;
                    break;
                }
            }
            x[static_cast<size_t>(i)] = v;
            phase_ += 1.0;
        }
    }

private:
    std::mt19937& rng_;
    std::unique_ptr<host::Plugin> plugin_;
    // Counts the samples filled so far across blocks and channels, so the speechlike signal does
    // not restart with each block.
    double phase_ = 0.0;
};

// Weighted choice out of 100: 60 speechlike, 8 silence, 8 loud, and 6 for each of the four
// remaining kinds. A draw of 80, for example, fails the tests up to 76 and gives Denormal.
Input pickInput(RandomHost& h) {
    const int k = h.integer(0, 99);
    if (k < 60) return Input::Speechlike;
    if (k < 68) return Input::Silence;
    if (k < 76) return Input::Loud;
    if (k < 82) return Input::Denormal;
    if (k < 88) return Input::NaN;
    if (k < 94) return Input::Inf;
    return Input::Huge;
}

// Of 20 equal draws one gives 768 kHz, three give a random whole rate up to 200 kHz, and sixteen
// pick from the table.
double pickRate(RandomHost& h) {
    static const double common[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000};
    const int k = h.integer(0, 19);
    if (k == 0) return 768000.0;
    if (k < 4) return std::round(h.uniform(8000.0, 200000.0));
    return common[h.integer(0, static_cast<int>(std::size(common)) - 1)];
}

}  // namespace

// Plays episodes until the time is used up. Each one builds a new plug-in, prepares it with random
// settings and sends it blocks, checking the output after each block.
TEST(Soak, RandomHostKeepsTheOutputFiniteAndUnderTheCeiling) {
    std::string error;
    host::ManualRunLoop runLoop;
    host::HostApplication app(&runLoop);
    auto module = host::Module::load(testhost::bundlePath(), error);
    ASSERT_TRUE(module) << error;

    const ParamID limitOn = param(orvane::Param::LimitOn), ceilingId = param(orvane::Param::LimitCeiling),
                  levelerOn = param(orvane::Param::LevelerOn), bypassId = param(orvane::Param::Bypass),
                  fxOn = param(orvane::Param::FxOn);
    const auto start = std::chrono::steady_clock::now();
    const double budget = soakSeconds();
    // The fixed seed makes the draws repeat from run to run with the same standard library,
    // although a faster machine gets through more episodes. Adding, removing or reordering a draw
    // changes everything that follows it.
    std::mt19937 rng(20240614);
    int episodes = 0;
    long long frames = 0, checkedFrames = 0;

    // The clock is read only between episodes, so one that has begun runs to its end and may
    // overstep the budget.
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < budget) {
        RandomHost h(*module, app, rng);
        ASSERT_TRUE(&h.plugin());
        const int channels = h.integer(1, 2);
        const bool use64 = h.chance(0.5);
        const double rate = pickRate(h);
        // In three episodes out of ten a small maximum is announced, while blocks of up to 8192
        // frames still follow.
        const int maxBlock = h.chance(0.3) ? h.integer(1, 1024) : kMaxBlock;
        const bool offline = h.chance(0.3);
        SCOPED_TRACE(testing::Message() << "episode " << episodes << ": " << rate << " Hz, " << channels
                                        << " ch, " << (use64 ? 64 : 32) << "-bit, max block " << maxBlock);
        ASSERT_TRUE(h->setChannels(channels));
        ASSERT_TRUE(h->setup(rate, maxBlock, offline, use64));
        ASSERT_TRUE(h->setActive(true));
        ASSERT_TRUE(h->setProcessing(true));
        IEditController* controller = h->controller();

        // In a checked episode the limiter is on with a fixed ceiling and the plug-in's own
        // bypass (which fades to the unlimited dry signal) stays off; everything else moves.
        const bool checked = h.chance(0.5);
        const orvane::ParameterSpec& ceilingSpec = orvane::spec(orvane::Param::LimitCeiling);
        // The engine takes the value rounded to the parameter's step.
        const double ceilingDb =
            orvane::roundToStep(orvane::Param::LimitCeiling, h.uniform(ceilingSpec.min, ceilingSpec.max));
        const bool fx = h.chance(0.3);
        // Writes the fixed values in normalized form. It has to run for each block, since the
        // random moves may touch the same parameters.
        auto holdLimiter = [&](host::ParameterChanges& changes) {
            changes.set(limitOn, 1.0);
            changes.set(levelerOn, 1.0);
            changes.set(bypassId, 0.0);
            changes.set(fxOn, fx ? 1.0 : 0.0);
            changes.set(ceilingId, controller->plainParamToNormalized(ceilingId, ceilingDb));
        };
        // Linear form of the ceiling, which is held to -1 dB or lower when the effects are on. A
        // ceiling of -0.5 dB with effects is checked as -1 dB, about 0.891; one of -6 dB stays at
        // about 0.501.
        const double ceiling = std::pow(10.0, std::min(ceilingDb, fx ? -1.0 : 0.0) / 20.0);

        std::vector<double> in[2], out[2];
        std::vector<float> inF[2], outF[2];
        // Both channels get storage even in mono, because the pointer arrays below are filled for
        // two.
        for (int c = 0; c < 2; ++c) {
            in[c].assign(kMaxBlock, 0.0);
            out[c].assign(kMaxBlock, 0.0);
            inF[c].assign(kMaxBlock, 0.0f);
            outF[c].assign(kMaxBlock, 0.0f);
        }
        ProcessContext context{};
        context.sampleRate = rate;
        context.state = ProcessContext::kPlaying;
        bool hostBypass = false;
        // Half a second to three seconds of sound, with the rate capped at 96 kHz to bound the
        // work: at 768 kHz an episode has at most 288000 frames, or 0.375 s.
        const long long episodeFrames = static_cast<long long>(h.uniform(0.5, 3.0) * std::min(rate, 96000.0));
        long long position = 0;
        // The position is both the timeline and the loop's end condition, so a jump ahead can
        // finish the episode early and a jump back prolongs it.
        for (int block = 0; position < episodeFrames; ++block) {
            // About one block in twenty is empty, which hosts use to pass parameter changes
            // without audio.
            const int n = h.chance(0.05) ? 0 : h.integer(1, kMaxBlock);
            const Input kind = pickInput(h);
            for (int c = 0; c < channels; ++c) {
                h.fill(in[c], n, kind, c);
                for (int i = 0; i < n; ++i) inF[c][i] = static_cast<float>(in[c][i]);
            }

            // Automation: a few parameters at random, any of them, the host bypass included.
            host::ParameterChanges changes;
            const int moves = h.integer(0, 6);
            for (int k = 0; k < moves; ++k) {
                // The draw can reach one past the last parameter; that extra number stands for the
                // host bypass.
                const int id = h.integer(0, orvane::kParameterCount);
                if (id == orvane::kParameterCount) {
                    // Remembered beyond this block, because the bypass holds until a later draw
                    // changes it and the ceiling check depends on it.
                    hostBypass = h.chance(0.3);
                    changes.set(kHostBypass, hostBypass ? 1.0 : 0.0);
                } else {
                    changes.set(static_cast<ParamID>(id), h.uniform(0.0, 1.0));
                }
            }
            if (checked) holdLimiter(changes);  // set last: these values win

            // The timeline plays on, jumps now and then, or is missing.
            if (h.chance(0.03)) position += h.integer(-100000, 100000);
            context.projectTimeSamples = position;
            ProcessContext* ctx = h.chance(0.05) ? nullptr : &context;

            tresult r;
            if (use64) {
                double* ip[2] = {in[0].data(), in[1].data()};
                double* op[2] = {out[0].data(), out[1].data()};
                r = h->process(ip, op, n, &changes, ctx);
            } else {
                float* ip[2] = {inF[0].data(), inF[1].data()};
                float* op[2] = {outF[0].data(), outF[1].data()};
                r = h->process(ip, op, n, &changes, ctx);
                // The float output is widened so that one set of checks serves both sample
                // formats.
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i) out[c][i] = outF[c][i];
            }
            // Empty blocks, oversized ones and a missing context must be accepted as well.
            ASSERT_EQ(r, kResultOk);
            for (int c = 0; c < channels; ++c) {
                for (int i = 0; i < n; ++i) {
                    const double y = out[c][static_cast<size_t>(i)];
                    ASSERT_TRUE(std::isfinite(y)) << "block " << block << " (" << static_cast<int>(kind)
                                                  << "), channel " << c << ", frame " << i;
                    // Finite output is demanded of each block, the ceiling only in a checked
                    // episode while the host bypass is off.
                    if (checked && !hostBypass) {
                        ASSERT_LE(std::fabs(y), ceiling * kCeilingTolerance)
                            << "block " << block << ", channel " << c << ", frame " << i;
                    }
                }
            }
            if (checked && !hostBypass) checkedFrames += n;
            frames += n;
            position += n;
            // Ticked after about one block in ten, so that the run loop's work falls at irregular
            // points between blocks.
            if (h.chance(0.1)) runLoop.tick();

            // Host calls at awkward moments.
            if (h.chance(0.02)) {
                // Restarts the plug-in, reloads its own state, stops and resumes processing, or
                // prepares it again, about once in fifty blocks. The episode then goes on with the
                // same instance, so the following blocks test the aftermath.
                switch (h.integer(0, 3)) {
                    case 0:
                        ASSERT_TRUE(h->setActive(false));
                        ASSERT_TRUE(h->setActive(true));
                        break;
                    case 1: {
                        std::vector<uint8_t> state;
                        ASSERT_TRUE(h->getState(state));
                        ASSERT_TRUE(h->setState(state));
                        break;
                    }
                    case 2:
                        ASSERT_TRUE(h->setProcessing(false));
                        ASSERT_TRUE(h->setProcessing(true));
                        break;
                    case 3:
                        // Not allowed while active, and some hosts do it.
                        ASSERT_TRUE(h->setup(rate, maxBlock, offline, use64));
                        break;
                }
            }
        }
        ++episodes;
    }
    // The last figure tells how much of the run tested the limiter; at zero, only finiteness was
    // examined.
    std::printf("soak: %d episodes, %lld frames, %lld under the ceiling check\n", episodes, frames,
                checkedFrames);
    EXPECT_GT(episodes, 0);
}
