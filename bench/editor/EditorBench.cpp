// Cost of one editor frame at draw scale 2 (2100 × 1146 pixels).
// - Cached body: a frame that reuses the page body; body repainted: a parameter moved.
// - Live: an instance plays a voice-like signal through its engine as a host does, a sixtieth of a
//   second between frames (not timed), so every plot of the page is live each frame: the wave
//   view asks the leveler preview for a render and reads its history, the meter takes new records,
//   the tone plot recomputes its spectra, the pictures animate. "drag" also moves the Boost knob
//   every frame, as a user dragging it does, so the page body is repainted each frame too.
#include <benchmark/benchmark.h>

#include <cmath>

#include "editor/ParamNames.h"
#include "tools/orvane-snapshot/SnapshotStates.h"

namespace {

namespace param = orvane::param;
constexpr double kRate = 48000.0;

void frame(benchmark::State& state, int page, bool moveParameter) {
    snapshot::Editor editor(snapshot::defaultResourceFolder(), static_cast<float>(state.range(0)));
    editor.canvas->setPage(page);
    editor.graphics->Draw(true);
    double boost = 0;
    for (auto _ : state) {
        if (moveParameter) {
            boost = boost >= 99 ? 0 : boost + 1;
            editor.plugin->GetParam(orvane::param::boost)->Set(boost);
        }
        editor.graphics->Draw(true);
    }
}

void BM_FrameMainCachedBody(benchmark::State& s) { frame(s, 0, false); }
void BM_FrameMainBodyRepainted(benchmark::State& s) { frame(s, 0, true); }
void BM_FrameLevelingCachedBody(benchmark::State& s) { frame(s, 1, false); }
void BM_FrameFxBodyRepainted(benchmark::State& s) { frame(s, 4, true); }

// Twenty seconds of a voice-like signal: harmonics of a gliding pitch in syllables of about a
// fifth of a second, with pauses, over quiet noise.
const snapshot::Recording& voice() {
    static const snapshot::Recording r = [] {
        snapshot::Recording rec;
        rec.sampleRate = kRate;
        const int n = static_cast<int>(20 * kRate);
        rec.left.resize(n);
        rec.right.resize(n);
        unsigned noise = 12345;
        double phase = 0;
        for (int i = 0; i < n; ++i) {
            const double t = i / kRate;
            const double syllable =
                std::max(0.0, std::sin(2 * M_PI * 2.3 * t)) * (std::sin(2 * M_PI * 0.21 * t) > -0.3);
            phase += 2 * M_PI * (140 + 30 * std::sin(2 * M_PI * 0.7 * t)) / kRate;
            double v = 0;
            for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
            noise = noise * 1664525u + 1013904223u;
            const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.004;
            rec.left[i] = rec.right[i] = static_cast<float>(0.25 * syllable * v + hiss);
        }
        return rec;
    }();
    return r;
}

// The editor open on a page while the voice plays: 8 s played before, then a sixtieth of a second
// between frames.
void live(benchmark::State& state, int page, bool fft, int topic, bool drag) {
    snapshot::PlayingEditor editor(snapshot::defaultResourceFolder(), 2.f, kRate);
    if (!editor.ok()) {
        state.SkipWithError("no editor");
        return;
    }
    const snapshot::Recording& rec = voice();
    orvane::OrvaneIntegratedPOC& plugin = *editor.plugin;
    editor.canvas->setPage(page);
    plugin.setUIParameter(param::leveler_on, 1);
    plugin.setUIParameter(param::boost, 30);
    plugin.setUIParameter(param::shape_on, 1);
    plugin.setUIParameter(param::eq_high, 4);
    plugin.setUIParameter(param::cleanup_on, 1);
    std::size_t at = static_cast<std::size_t>(8 * kRate);
    editor.play(rec, 0, at);
    editor.graphics->Draw(true);
    if (fft) editor.canvas->setPlotMode(true);
    const std::size_t step = static_cast<std::size_t>(kRate / 60);
    double boost = 30;
    for (auto _ : state) {
        state.PauseTiming();
        if (at + step > rec.left.size()) at = 0;
        editor.play(rec, at, at + step);
        at += step;
        if (topic >= 0) editor.canvas->revealParameter(topic);  // keeps the picture up
        if (drag) {
            boost = boost >= 99 ? 0 : boost + 0.5;
            plugin.GetParam(param::boost)->Set(boost);
        }
        state.ResumeTiming();
        editor.graphics->Draw(true);
    }
}

void BM_LiveMain(benchmark::State& s) { live(s, 0, false, -1, false); }
void BM_LiveMainDrag(benchmark::State& s) { live(s, 0, false, -1, true); }
void BM_LiveMainSpectrum(benchmark::State& s) { live(s, 0, true, -1, false); }
void BM_LiveLeveling(benchmark::State& s) { live(s, 1, false, -1, false); }
void BM_LiveVoiceShape(benchmark::State& s) { live(s, 2, false, -1, false); }
void BM_LiveCleanUpParticles(benchmark::State& s) { live(s, 3, false, param::clear_voice, false); }
void BM_LiveCleanUpRoom(benchmark::State& s) { live(s, 3, false, param::dereverb, false); }
void BM_LiveFxPicture(benchmark::State& s) { live(s, 4, false, param::fx_size, false); }

}  // namespace

BENCHMARK(BM_FrameMainCachedBody)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameMainBodyRepainted)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameLevelingCachedBody)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameFxBodyRepainted)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveMain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveMainDrag)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveMainSpectrum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveLeveling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveVoiceShape)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveCleanUpParticles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveCleanUpRoom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveFxPicture)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
