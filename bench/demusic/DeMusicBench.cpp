// De-music costs: the worker's search for a capture in stems of growing length (its exhaustive
// part grows with the stem), and the audio thread's observation of one block while locked.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "demusic/DeMusicFile.h"
#include "demusic/StemFit.h"

namespace {

std::shared_ptr<orvane::StemData> noiseStem(double seconds) {
    auto d = std::make_shared<orvane::StemData>();
    d->sampleRate = 48000;
    d->frames = std::uint64_t(seconds * d->sampleRate);
    d->mix.resize(2 * d->frames);
    std::mt19937 rng(1);
    std::normal_distribution<float> white(0.0f, 0.1f);
    float low = 0.0f;
    for (float& x : d->mix) x = low += 0.2f * (white(rng) - low);
    d->music = d->mix;
    return d;
}

// A capture that fits nowhere: the whole stem is searched.
void ExhaustiveSearch(benchmark::State& state) {
    const auto stem = noiseStem(double(state.range(0)));
    float capture[orvane::stemfit::kPoints];
    std::mt19937 rng(2);
    std::normal_distribution<float> white(0.0f, 0.1f);
    for (float& x : capture) x = white(rng);
    for (auto _ : state) {
        auto fit = orvane::stemfit::search(*stem, capture, 48000.0, -1.0, nullptr);
        benchmark::DoNotOptimize(fit);
    }
    state.counters["stem_seconds_per_second"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(ExhaustiveSearch)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);

// One 512-frame block observed while locked: the lock check of 64 points.
void ObserveLocked(benchmark::State& state) {
    orvane::DeMusicFile m;
    const auto stem = noiseStem(10.0);
    std::vector<double> L(512), R(512);
    for (int i = 0; i < 512; ++i)
        L[i] = R[i] = 0.5 * (stem->mix[2 * (48000 + i)] + stem->mix[2 * (48000 + i) + 1]);
    m.current.store(stem.get());
    m.offset.store(0.0);
    m.gain.store(1.0);
    for (auto _ : state) {
        m.locked.store(true);
        m.observe(L.data(), R.data(), 512, 48000.0, 1.0, true);
    }
}
BENCHMARK(ObserveLocked);

}  // namespace

BENCHMARK_MAIN();
