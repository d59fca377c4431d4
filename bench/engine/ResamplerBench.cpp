// CPU time of Davev Eruzo's resampling pair per second of audio and channel: the host rate to the
// model's 48 kHz and back, block by block as the worker runs it. One iteration is one second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/BlockResampler.h"

namespace {

void resamplingPair(benchmark::State& state) {
    const int hop = static_cast<int>(state.range(0));  // host samples per 10 ms block
    constexpr int kModelFrame = 480;
    orvane::BlockResampler in, out;
    in.prepare(hop, kModelFrame, orvane::BlockResampler::minimumDelay(hop, kModelFrame));
    out.prepare(kModelFrame, hop, orvane::BlockResampler::minimumDelay(kModelFrame, hop));
    std::vector<float> block(static_cast<std::size_t>(hop)), model(kModelFrame),
        back(static_cast<std::size_t>(hop));
    for (int i = 0; i < hop; ++i)
        block[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    for (auto _ : state) {
        for (int b = 0; b < 100; ++b) {
            in.process(block.data(), model.data());
            out.process(model.data(), back.data());
        }
        benchmark::DoNotOptimize(back.data());
    }
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// 8, 22.05, 44.1, 88.2 and 192 kHz.
BENCHMARK(resamplingPair)->Arg(80)->Arg(221)->Arg(441)->Arg(882)->Arg(1920)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
