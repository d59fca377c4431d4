// The audio thread stays real-time safe while the editor is open and busy: every process call,
// watched by the guard, runs beside an editor that draws every page, plot and overlay, asks the
// leveler preview for renders, drains the meter ring and edits parameters as host gestures.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "editor/ParamNames.h"
#include "tests/realtime/RealtimeGuard.h"
#include "tools/orvane-snapshot/SnapshotStates.h"

namespace param = orvane::param;

TEST(EditorRealtime, ProcessCallsStaySafeWhileTheEditorDraws) {
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 256;
    snapshot::PlayingEditor editor(snapshot::defaultResourceFolder(), 2.f, kRate);
    ASSERT_TRUE(editor.ok());
    orvane::OrvaneIntegratedPOC& plugin = *editor.plugin;
    for (const auto& [p, v] : std::vector<std::pair<int, double>>{{param::leveler_on, 1},
                                                                  {param::boost, 40},
                                                                  {param::shape_on, 1},
                                                                  {param::eq_high, 5},
                                                                  {param::cleanup_on, 1},
                                                                  {param::dehum, 50},
                                                                  {param::fx_on, 1},
                                                                  {param::fx_reverb, 30}})
        plugin.setUIParameter(p, v);

    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};
    rtguard::Counts audioCounts;
    std::thread audio([&] {
        std::vector<float> in[2], out[2];
        for (int c = 0; c < 2; ++c) {
            in[c].assign(kBlock, 0.f);
            out[c].assign(kBlock, 0.f);
        }
        float* ip[2] = {in[0].data(), in[1].data()};
        float* op[2] = {out[0].data(), out[1].data()};
        vst3::ProcessContext context{};
        context.sampleRate = kRate;
        context.state = vst3::ProcessContext::kPlaying;
        long phase = 0;
        rtguard::reset();
        while (running.load()) {
            for (int i = 0; i < kBlock; ++i, ++phase) {
                const float syllable = std::sin(0.0003f * static_cast<float>(phase)) > 0 ? 0.4f : 0.02f;
                in[0][i] = in[1][i] = syllable * std::sin(0.06f * static_cast<float>(phase));
            }
            context.projectTimeSamples = phase - kBlock;
            {
                rtguard::Section watch;
                editor.host().process(ip, op, kBlock, nullptr, &context);
            }
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(500));  // about 10x real time
        }
        audioCounts = rtguard::counts();
    });

    // The editor, on this thread: every page with its plots, the spectrum view, a picture, the
    // overlays, and a knob moved every frame.
    const auto frames = [&](double seconds) { editor.keepOpen(seconds); };
    for (int page = 0; page <= 4; ++page) {
        editor.canvas->setPage(page);
        frames(0.15);
        plugin.setUIParameter(param::boost, 20 + 10 * page);
    }
    editor.canvas->setPage(0);
    editor.canvas->setPlotMode(true);
    frames(0.15);
    editor.canvas->setPlotMode(false);
    editor.canvas->revealParameter(param::dereverb);
    frames(0.15);
    editor.canvas->setMenuOpen(true);
    frames(0.1);
    editor.canvas->setMenuOpen(false);
    for (int i = 0; i < 20; ++i) {
        plugin.setUIParameter(param::threshold, -30 + i);
        frames(0.02);
    }
    running.store(false);
    audio.join();

    EXPECT_GT(blocks.load(), 100);
    EXPECT_EQ(audioCounts.total(), 0u)
        << "first offending call: " << (audioCounts.first ? audioCounts.first : "?");
}
