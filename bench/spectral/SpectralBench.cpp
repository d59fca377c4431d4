// CPU time of the spectral modules per second of stereo audio at the given sample rate, run
// in blocks as the engine runs them. One iteration is one second of audio, so the CPU time
// is the cost per audio second and "audio_s_per_cpu_s" the speed against real time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "engine/RealFFT.h"
#include "engine/modules/DeWind.h"
#include "engine/modules/Dereverb.h"
#include "engine/modules/FormantShift.h"

namespace {

// A voice-like signal: harmonics of a gliding 140 Hz fundamental over light noise.
std::vector<float> voice(size_t frames, double sampleRate, unsigned seed) {
    std::vector<float> x(frames);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.01);
    double phase = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / sampleRate;
        phase +=
            2.0 * std::numbers::pi * (140.0 + 30.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t)) / sampleRate;
        double v = 0.0;
        for (int h = 1; h <= 20; ++h) v += std::sin(h * phase) / h;
        x[i] = static_cast<float>(0.2 * v + noise(rng));
    }
    return x;
}

constexpr int kBlockFrames = 512;

// One second of audio per iteration, in blocks of 512 frames through the module's block interface.
template <typename Module>
void runSeconds(benchmark::State& state, double sampleRate, Module& module,
                const typename Module::Settings& s) {
    const size_t frames = size_t(sampleRate);
    const auto left = voice(frames, sampleRate, 1), right = voice(frames, sampleRate, 2);
    std::vector<float> L(kBlockFrames), R(kBlockFrames), dryL(kBlockFrames), dryR(kBlockFrames);
    for (auto _ : state) {
        for (size_t at = 0; at < frames; at += kBlockFrames) {
            const int n = int(std::min<size_t>(kBlockFrames, frames - at));
            std::copy_n(left.begin() + long(at), n, L.begin());
            std::copy_n(right.begin() + long(at), n, R.begin());
            std::copy_n(left.begin() + long(at), n, dryL.begin());
            std::copy_n(right.begin() + long(at), n, dryR.begin());
            orvane::ModuleBlock block{n, {L.data(), R.data()}, {dryL.data(), dryR.data()}, {}, {}};
            module.process(block, s);
            benchmark::DoNotOptimize(L.data());
        }
    }
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FormantShift(benchmark::State& state) {
    const double rate = double(state.range(0));
    const float timbre = float(state.range(1)) * 0.01f;
    auto module = std::make_unique<orvane::FormantShift>();
    module->prepare(rate, kBlockFrames);
    state.counters["latency_samples"] = module->latency;
    runSeconds(state, rate, *module, {true, timbre});
}
// Rate, timbre in hundredths of a semitone (0 = the shifter's unity-gain path).
BENCHMARK(BM_FormantShift)
    ->Args({48000, 100})
    ->Args({48000, 0})
    ->Args({44100, 100})
    ->Args({96000, 100})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_DeWind(benchmark::State& state) {
    auto module = std::make_unique<orvane::DeWind>();
    module->prepare(48000.0, kBlockFrames);
    runSeconds(state, 48000.0, *module, {true, 1.0f});
}
BENCHMARK(BM_DeWind)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Dereverb(benchmark::State& state) {
    auto module = std::make_unique<orvane::Dereverb>();
    module->prepare(48000.0, kBlockFrames);
    runSeconds(state, 48000.0, *module, {true, 1.0f});
}
BENCHMARK(BM_Dereverb)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// One 2048-point real transform of the spectral modules' frame, forward and back (per iteration).
void BM_RealFFT(benchmark::State& state) {
    constexpr int kSize = 2048;
    orvane::RealFFT fft(kSize);
    const auto x = voice(kSize, 48000.0, 3);
    std::vector<double> frame(x.begin(), x.end()), back(kSize);
    std::vector<std::complex<double>> bins(kSize / 2 + 1);
    for (auto _ : state) {
        fft.forward(frame.data(), bins.data());
        fft.inverse(bins.data(), back.data());
        benchmark::DoNotOptimize(back.data());
    }
}
BENCHMARK(BM_RealFFT)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
