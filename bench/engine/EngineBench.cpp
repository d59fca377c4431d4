// CPU time of the whole engine per second of audio: stereo, 48 kHz, 512-frame blocks, every
// switch on at moderate amounts. One iteration is one second of audio, so the reported CPU time
// is the cost per audio second; "audio_s_per_cpu_s" is the speed against real time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "tests/engine/EngineHarness.h"

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int kBlockFrames = 512;
constexpr int kSecondFrames = 48000;

// Runs one second of audio per iteration. With a model, the block is rendered offline so each
// block waits for Davev Eruzo's worker, and the process CPU time includes the network runs.
void runEngine(benchmark::State& state, const char* modelPath, bool offline,
               const orvane::Controls& controls = enginetest::everythingOn()) {
    auto engine = std::make_unique<orvane::Engine>();
    engine->prepare(kSampleRate, kBlockFrames, modelPath, 100.0f);
    engine->activate();

    // One second of a voice-like test signal: a gliding harmonic tone over light noise.
    std::vector<double> inL(kSecondFrames), inR(kSecondFrames);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (int i = 0; i < kSecondFrames; ++i) {
        const double t = i / kSampleRate;
        const double f0 = 140.0 + 30.0 * std::sin(2.0 * M_PI * 0.7 * t);
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2.0 * M_PI * f0 * h * t) / h;
        inL[i] = 0.2 * v + noise(rng);
        inR[i] = 0.2 * v + noise(rng);
    }
    std::vector<double> outL(kBlockFrames), outR(kBlockFrames);

    for (auto _ : state) {
        for (int pos = 0; pos < kSecondFrames; pos += kBlockFrames) {
            const int n = std::min(kBlockFrames, kSecondFrames - pos);
            orvane::BlockTime time;
            time.offline = offline;
            engine->process(inL.data() + pos, inR.data() + pos, outL.data(), outR.data(), n, controls, time);
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_EngineEverythingOn(benchmark::State& state) {
    runEngine(state, "/nonexistent/DeepFilterNet3_onnx.tar.gz", false);
}
BENCHMARK(BM_EngineEverythingOn)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Everything on except de-click, whose repair is skipped entirely while it is off.
void BM_EngineEverythingOnButDeClick(benchmark::State& state) {
    orvane::Controls controls = enginetest::everythingOn();
    controls.declick_on = false;
    runEngine(state, "/nonexistent/DeepFilterNet3_onnx.tar.gz", false, controls);
}
BENCHMARK(BM_EngineEverythingOnButDeClick)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Cost of a 128-frame block by its place in the 512-sample hop, everything on: the spectral
// frames of several modules can fall into the same block. "heaviest_block_us" is the mean time
// of the costliest of the four places, "lightest_block_us" of the cheapest.
void BM_EngineWorstBlock(benchmark::State& state) {
    constexpr int kSmallBlock = 128;
    constexpr int kPlaces = 512 / kSmallBlock;
    auto engine = std::make_unique<orvane::Engine>();
    engine->prepare(kSampleRate, kSmallBlock, "/nonexistent/DeepFilterNet3_onnx.tar.gz", 100.0f);
    engine->activate();
    const orvane::Controls controls = enginetest::everythingOn();
    std::vector<double> inL(kSmallBlock), inR(kSmallBlock), outL(kSmallBlock), outR(kSmallBlock);
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.1);
    double total[kPlaces] = {};
    long long count[kPlaces] = {};
    long long block = 0;
    for (auto _ : state) {
        for (int pos = 0; pos < kSecondFrames; pos += kSmallBlock, ++block) {
            for (int i = 0; i < kSmallBlock; ++i) {
                inL[i] = noise(rng);
                inR[i] = noise(rng);
            }
            const auto start = std::chrono::steady_clock::now();
            engine->process(inL.data(), inR.data(), outL.data(), outR.data(), kSmallBlock, controls,
                            orvane::BlockTime{});
            const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
            total[block % kPlaces] += took.count();
            ++count[block % kPlaces];
        }
        benchmark::DoNotOptimize(outL.data());
    }
    double heaviest = 0.0, lightest = 1e300;
    for (int p = 0; p < kPlaces; ++p) {
        const double mean = count[p] > 0 ? total[p] / double(count[p]) : 0.0;
        heaviest = std::max(heaviest, mean);
        lightest = std::min(lightest, mean);
    }
    state.counters["heaviest_block_us"] = heaviest;
    state.counters["lightest_block_us"] = lightest;
}
BENCHMARK(BM_EngineWorstBlock)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same with Davev Eruzo running the full-size network (published layer sizes), stereo.
void BM_EngineEverythingOnWithFullModel(benchmark::State& state) {
    runEngine(state, ORVANE_FULL_MODEL, true);
}
BENCHMARK(BM_EngineEverythingOnWithFullModel)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
