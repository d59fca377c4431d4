// CPU time of the true-peak limiter per second of stereo audio at 48 kHz, limiting speech-like
// material hard. One iteration is one second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/modules/PeakGuard.h"

namespace {

// The signal is built once, before the timed loop, so its sines add nothing to the reported time.
void limiter(benchmark::State& state) {
    constexpr int kRate = 48000;
    auto guard = std::make_unique<orvane::PeakGuard>();
    guard->prepare(kRate, 512);
    std::vector<float> x(kRate);
    for (int i = 0; i < kRate; ++i) {
        const double t = double(i) / kRate;
        // The tone's peaks swing between 3.0 * 0.2 = 0.6 and 3.0 * 1.0 = 3.0. Both sines complete
        // whole cycles in one second, so repeating the buffer leaves no jump at the seam.
        x[static_cast<std::size_t>(i)] = static_cast<float>(3.0 * std::sin(2.0 * M_PI * 180.0 * t) *
                                                            (0.6 + 0.4 * std::sin(2.0 * M_PI * 3.0 * t)));
    }
    constexpr int kBlock = 512;
    std::vector<float> L(kBlock), R(kBlock), dL(kBlock), dR(kBlock), aL(kBlock), aR(kBlock);
    for (auto _ : state) {
        for (int at = 0; at < kRate; at += kBlock) {
            // 48000 is 93 blocks of 512 plus 384, so the last block is shorter.
            const int n = std::min(kBlock, kRate - at);
            for (int i = 0; i < n; ++i) {
                const float v = x[static_cast<std::size_t>(at + i)];
                // Refilled before each call, so nothing process writes here reaches the next
                // block's input.
                L[i] = dL[i] = v;
                R[i] = dR[i] = -v;
            }
            orvane::ModuleBlock block{
                n, {L.data(), R.data()}, {dL.data(), dR.data()}, {aL.data(), aR.data()}, {}};
            guard->process(block, orvane::PeakGuard::Settings{true, -1.0f});
            benchmark::DoNotOptimize(L.data());
        }
    }
    // Each iteration is one audio second, so iterations per CPU second give the speed.
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(limiter)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
