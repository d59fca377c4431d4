// What the chain costs: each module alone, switched on and switched off, in CPU time per second of
// audio; the whole engine with every module on and with every module off (the defaults); and the
// heaviest block against the mean block at 32, 64, 128 and 512 frames at 44.1 and 48 kHz. Stereo,
// 48 kHz unless named, no noise removal model (its network has its own benchmark, bench_nn). The signal is
// the golden dialogue take (voice, sibilants, plosives, breaths, hum, wind, clicks, clipping, a room), played
// in a loop.
//
// One iteration is one second of audio, so the reported CPU time is the cost per audio second:
// "cpu_per_audio_s" says it again as a counter, in seconds. Block times are read from the thread's CPU
// clock, so time the scheduler gave to other work on a busy machine is not counted in them; what a
// busy machine still adds (caches emptied by another thread, an interrupt) is taken out by timing
// every block of the take several times and keeping each block's median.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/Controls.h"
#include "engine/Engine.h"
#include "engine/LevelerSettings.h"
#include "engine/ModuleBlock.h"
#include "tests/engine/EngineHarness.h"
#include "tests/golden/GoldenSignal.h"

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int kSecondFrames = 48000;
constexpr int kModuleBlock = 512;
constexpr double kTakeSeconds = 4.0;

// The take, looped: one second per iteration.
struct Take {
    std::vector<float> left, right;
    std::vector<double> leftDouble, rightDouble;
    explicit Take(double rate) {
        const golden::Stereo t = golden::dialogueTake(rate, kTakeSeconds);
        left = t.left;
        right = t.right;
        leftDouble.assign(left.begin(), left.end());
        rightDouble.assign(right.begin(), right.end());
    }
    std::size_t size() const { return left.size(); }
};
const Take& take(double rate = kSampleRate) {
    static const Take at48(kSampleRate), at44(44100.0);
    return rate == kSampleRate ? at48 : at44;
}

double threadCpuMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec * 1e-3;
}

void reportPerAudioSecond(benchmark::State& state) {
    // CPU seconds per audio second, the same figure as the CPU column, as a counter.
    state.counters["cpu_per_audio_s"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One module alone in 512-frame blocks.
template <typename Module, typename Settings>
void moduleCost(benchmark::State& state, Settings settings) {
    auto module = std::make_unique<Module>();
    module->prepare(kSampleRate, kModuleBlock);
    std::vector<float> buffers(4 * kModuleBlock);
    float* b = buffers.data();
    const struct {
        orvane::StereoView signal, dry;
    } views{{b, b + kModuleBlock}, {b + 2 * kModuleBlock, b + 3 * kModuleBlock}};
    const Take& t = take();
    std::size_t at = 0;
    for (auto _ : state) {
        for (int done = 0; done < kSecondFrames; done += kModuleBlock) {
            const int n = std::min(kModuleBlock, kSecondFrames - done);
            for (int i = 0; i < n; ++i, at = (at + 1) % t.size()) {
                views.signal.left[i] = views.dry.left[i] = t.left[at];
                views.signal.right[i] = views.dry.right[i] = t.right[at];
            }
            orvane::ModuleBlock block{n, views.signal, views.dry, {}, {}};
            module->process(block, settings);
        }
        benchmark::DoNotOptimize(buffers.data());
        benchmark::ClobberMemory();
    }
    reportPerAudioSecond(state);
}

template <typename Module>
void registerModule(const char* name, typename Module::Settings on) {
    benchmark::RegisterBenchmark((std::string("Module/") + name + "/on").c_str(),
                                 moduleCost<Module, typename Module::Settings>, on)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark((std::string("Module/") + name + "/off").c_str(),
                                 moduleCost<Module, typename Module::Settings>, typename Module::Settings{})
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
}

void registerModules() {
    using namespace orvane;
    const Controls everything = enginetest::everythingOn();
    const RepairSettings repair{true, 0.4f};
    CleanEngine::Settings clean;
    clean.enabled = true;
    clean.amount = 0.6f;
    registerModule<CleanEngine>("clean", clean);
    registerModule<DeWind>("dewind", repair);
    registerModule<DeClick>("declick", repair);
    registerModule<BreathControl>("breath", repair);
    registerModule<DePlosive>("deplosive", repair);
    registerModule<DeHum>("dehum", repair);
    registerModule<Dereverb>("dereverb", repair);
    registerModule<DeEss>("deess", repair);
    registerModule<Declip>("declip", repair);
    registerModule<FormantShift>("timbre", FormantShift::Settings{true, 0.3f});
    registerModule<ThreeBandEQ>("eq", ThreeBandEQ::Settings{true, 3.0f, -2.0f, 4.0f, -1});
    VoiceCuts::Settings cuts;
    cuts.lowOn = cuts.highOn = true;
    registerModule<VoiceCuts>("cuts", cuts);
    registerModule<Compressor>("leveler", makeLevelerSettings(everything));
    FxEngine::Settings fx;
    fx.amounts[FxEngine::kReverb] = fx.amounts[FxEngine::kStereo] = fx.amounts[FxEngine::kDelay] = 0.3f;
    fx.switches[FxEngine::kFxOn] = fx.switches[FxEngine::kReverbOn] = true;
    fx.switches[FxEngine::kStereoOn] = fx.switches[FxEngine::kDelayOn] = true;
    registerModule<FxEngine>("fx", fx);
    registerModule<PeakGuard>("limiter", PeakGuard::Settings{true, -1.0f});
}

// The whole engine in 512-frame blocks.
void engineCost(benchmark::State& state, orvane::Controls controls) {
    auto engine = std::make_unique<orvane::Engine>();
    engine->prepare(kSampleRate, kModuleBlock, "/nonexistent/model.tar.gz", 100.0f);
    engine->activate();
    const Take& t = take();
    std::vector<double> outL(kModuleBlock), outR(kModuleBlock);
    std::size_t at = 0;
    for (auto _ : state) {
        for (int done = 0; done < kSecondFrames; done += kModuleBlock) {
            const int n = static_cast<int>(std::min<std::size_t>(kModuleBlock, t.size() - at));
            engine->process(t.leftDouble.data() + at, t.rightDouble.data() + at, outL.data(), outR.data(), n,
                            controls, orvane::BlockTime{});
            at = (at + n) % t.size();
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    reportPerAudioSecond(state);
}

// Every module on, in blocks of state.range(0) frames at state.range(1) Hz: the mean block, the
// heaviest one and the 99th percentile. A block's time is the median of its times over the passes
// through the take (every block of the take is timed at least three times), so a block that is
// heavy by design shows and one that a busy machine interrupted does not; the heaviest single
// timing is reported beside it.
void engineBlocks(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    const double rate = static_cast<double>(state.range(1));
    const int second = static_cast<int>(rate);
    auto engine = std::make_unique<orvane::Engine>();
    engine->prepare(rate, block, "/nonexistent/model.tar.gz", 100.0f);
    engine->activate();
    const orvane::Controls controls = enginetest::everythingOn();
    const Take& t = take(rate);
    const std::size_t slots = (t.size() + block - 1) / block;  // the take's blocks
    std::vector<double> outL(block), outR(block);
    std::vector<std::vector<float>> times(slots);
    for (auto& v : times) v.reserve(16);
    std::size_t at = 0, timed = 0;
    const auto run = [&](int frames) {
        for (int done = 0; done < frames; done += block) {
            const int n = static_cast<int>(std::min<std::size_t>(block, t.size() - at));
            const double start = threadCpuMicroseconds();
            engine->process(t.leftDouble.data() + at, t.rightDouble.data() + at, outL.data(), outR.data(), n,
                            controls, orvane::BlockTime{});
            const double took = threadCpuMicroseconds() - start;
            auto& slot = times[at / static_cast<std::size_t>(block)];
            if (slot.size() < slot.capacity()) slot.push_back(static_cast<float>(took));
            ++timed;
            at = (at + n) % t.size();
        }
    };
    for (auto _ : state) run(second);
    while (timed < 3 * slots) run(second);  // every block at least three times (the clock has stopped)

    double total = 0.0, raw = 0.0;
    std::vector<double> medians;
    medians.reserve(slots);
    for (auto& v : times) {
        if (v.empty()) continue;
        for (float x : v) total += x, raw = std::max(raw, double(x));
        std::sort(v.begin(), v.end());
        medians.push_back(v[v.size() / 2]);
    }
    std::size_t count = 0;
    for (const auto& v : times) count += v.size();
    const double mean = total / double(std::max<std::size_t>(count, 1));
    std::sort(medians.begin(), medians.end());
    const double p99 = medians.empty() ? 0.0 : medians[medians.size() * 99 / 100];
    const double heaviest = medians.empty() ? 0.0 : medians.back();
    state.counters["mean_block_us"] = mean;
    state.counters["p99_block_us"] = p99;
    state.counters["heaviest_block_us"] = heaviest;
    state.counters["heaviest_single_us"] = raw;
    state.counters["heaviest_over_mean"] = heaviest / mean;
    state.counters["heaviest_over_budget"] = heaviest / (1e6 * block / rate);
    reportPerAudioSecond(state);
}

}  // namespace

int main(int argc, char** argv) {
    registerModules();
    orvane::Controls off;
    benchmark::RegisterBenchmark("Engine/every_module_on", engineCost, enginetest::everythingOn())
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark("Engine/every_module_off", engineCost, off)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark("EngineBlocks", engineBlocks)
        ->ArgNames({"frames", "hz"})
        ->ArgsProduct({{32, 64, 128, 512}, {44100, 48000}})
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
