// Cost of one df_process_frame call (one 10 ms hop at 48 kHz) with the full-size model and with
// the model shipped in the bundle, and of the spectral analysis and synthesis alone. "realtime_share" is the
// time per hop divided by the hop's 10 ms of audio (Google Benchmark prints it with an "s" suffix: seconds
// per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "speech/DFState.h"
#include "speech/df.h"

namespace {

constexpr double kHopSeconds = 0.010;

std::vector<float> noisySpeechLike(size_t n) {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / 48000.0;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
        x[i] = float(0.1 * envelope *
                     std::sin(2 * M_PI * 180.0 * t * (1.0 + 0.1 * std::sin(2 * M_PI * 5.0 * t)))) +
               noise(rng);
    }
    return x;
}

void reportShare(benchmark::State& state) {
    state.counters["realtime_share"] = benchmark::Counter(
        double(state.iterations()) * kHopSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void processFrames(benchmark::State& state, const char* model) {
    DFState* st = df_create(model, nullptr, 36.0f);
    if (st == nullptr) {
        state.SkipWithError((std::string("could not open the model ") + model).c_str());
        return;
    }
    const size_t hop = df_get_frame_length(st);
    const auto signal = noisySpeechLike(hop * 500);
    std::vector<float> out(hop);
    size_t h = 0;
    for (int warm = 0; warm < 20; ++warm, h = (h + 1) % 500)
        df_process_frame(st, signal.data() + h * hop, out.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(df_process_frame(st, signal.data() + h * hop, out.data()));
        h = (h + 1) % 500;
    }
    reportShare(state);
    df_free(st);
}

void BM_DfProcessFrameFullModel(benchmark::State& state) { processFrames(state, SPEECH_FULL_MODEL); }
BENCHMARK(BM_DfProcessFrameFullModel)->Unit(benchmark::kMicrosecond);

#ifdef SPEECH_SHIPPED_MODEL
void BM_DfProcessFrameShippedModel(benchmark::State& state) { processFrames(state, SPEECH_SHIPPED_MODEL); }
BENCHMARK(BM_DfProcessFrameShippedModel)->Unit(benchmark::kMicrosecond);
#endif

void BM_AnalysisSynthesis(benchmark::State& state) {
    auto dfState = df::DFState::defaults();
    const auto signal = noisySpeechLike(480 * 100);
    std::vector<float> out(480);
    size_t h = 0;
    for (auto _ : state) {
        dfState.process_frame(std::span<const float>(signal).subspan(h * 480, 480), out);
        benchmark::DoNotOptimize(out.data());
        h = (h + 1) % 100;
    }
    reportShare(state);
}
BENCHMARK(BM_AnalysisSynthesis)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
