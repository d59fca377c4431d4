// The plots on real instances: the leveler preview's hand-over (taken only without waiting, never
// from an older preparation, and showing a leveling change on audio already played), and a wave
// plot that has history but no sample rate yet.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "editor/ParamNames.h"
#include "editor/PreviewLink.h"
#include "engine/LevelerSettings.h"
#include "tools/orvane-snapshot/SnapshotStates.h"

namespace param = orvane::param;

namespace {

constexpr double kRate = 48000.0;

// A request for the last 2 s of recording, as the wave plot makes it.
orvane::PreviewRequest request() {
    orvane::PreviewRequest r;
    r.sampleRate = kRate;
    r.windowSeconds = 2;
    r.bucketSamples = static_cast<int>(kRate / 180);
    return r;
}

void recordSine(orvane::BoostPreview& p, int frames) {
    for (int i = 0; i < frames; ++i) {
        const float v = 0.3f * std::sin(0.05f * static_cast<float>(i));
        p.record(v, v, v, v);
    }
    p.publish();
}

// Fetches until a render is held, for at most two seconds.
bool waitForRender(orvane::PreviewLink& link, orvane::BoostPreview& p) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        if (link.fetch(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(PreviewLink, PostsOnlyWhenTheKeyOrTheHistoryMoves) {
    orvane::BoostPreview preview;
    orvane::PreviewLink link;
    orvane::Controls controls;
    const auto key = orvane::PreviewLink::makeKey(controls, 3);
    EXPECT_TRUE(link.request(preview, key, 10, request()));
    EXPECT_FALSE(link.request(preview, key, 10, request()));
    EXPECT_TRUE(link.request(preview, key, 11, request())) << "the history grew";
    EXPECT_TRUE(link.request(preview, orvane::PreviewLink::makeKey(controls, 2), 11, request()))
        << "the zoom";
    controls.boost = 12;
    EXPECT_TRUE(link.request(preview, orvane::PreviewLink::makeKey(controls, 2), 11, request()))
        << "a control";
}

// A second of recording, asked for and rendered.
struct Rendered : ::testing::Test {
    orvane::BoostPreview preview;
    orvane::PreviewLink link;
    void SetUp() override {
        recordSine(preview, 48000);
        link.request(preview, orvane::PreviewLink::makeKey(orvane::Controls{}, 0), 1, request());
        ASSERT_TRUE(waitForRender(link, preview));
    }
};

TEST_F(Rendered, FetchesWithoutEverWaitingForTheLock) {
    link.request(preview, orvane::PreviewLink::makeKey(orvane::Controls{}, 1), 2, request());
    std::unique_lock<std::mutex> busy(preview.mutex);  // the worker, or anyone, holds the lock
    auto fetched = std::async(std::launch::async, [&] { return link.fetch(preview); });
    const bool returned = fetched.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    busy.unlock();
    ASSERT_TRUE(returned) << "the fetch waited for the lock";
    EXPECT_TRUE(fetched.get()) << "the last render is still held";
}

TEST_F(Rendered, ARenderOfAnOlderPreparationIsNeverUsed) {
    EXPECT_EQ(link.result().generation, preview.currentGeneration());

    // The engine is prepared again: the held render is dropped.
    preview.prepare();
    EXPECT_FALSE(link.fetch(preview));

    // A finished render that carries an older generation is left where it is.
    {
        std::lock_guard<std::mutex> lock(preview.mutex);
        preview.result.generation = preview.currentGeneration() - 1;
        preview.ready = true;
    }
    EXPECT_FALSE(link.fetch(preview));
    EXPECT_FALSE(link.held());
}

// The topmost row of the plot's first quarter (where four seconds of a 16 s window are drawn)
// holding the processed trace: its outline colour (129, 125, 119) or the amber of its hot-peak
// marks; the plot's bottom when none does.
int processedTop(gfx::IGraphics& g) {
    cairo_surface_t* s = g.Surface();
    cairo_surface_flush(s);
    const float sx = 1050.f / 1748 * g.GetDrawScale(), sy = 0.6f * g.GetDrawScale();
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int y0 = static_cast<int>(110 * sy), y1 = static_cast<int>(300 * sy);
    const int x0 = static_cast<int>(120 * sx), x1 = static_cast<int>(440 * sx);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint32_t p = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
            const int r = (p >> 16) & 0xff, gr = (p >> 8) & 0xff, b = p & 0xff;
            const bool outline = std::abs(r - 129) <= 4 && std::abs(gr - 125) <= 4 && std::abs(b - 119) <= 4;
            const bool hot = r > 200 && gr > 150 && b < 120;
            if (outline || hot) return y;
        }
    return y1;
}

TEST(WavePlot, ALevelingChangeShowsAtOnceOnAudioAlreadyPlayed) {
    snapshot::PlayingEditor e(snapshot::defaultResourceFolder(), 1.f, kRate);
    ASSERT_TRUE(e.ok());
    e.plugin->setUIParameter(param::leveler_on, 1);
    e.plugin->setUIParameter(param::boost, 5);
    // Four seconds of a steady tone, quiet enough that Boost has room to lift it.
    snapshot::Recording tone;
    tone.sampleRate = kRate;
    for (int i = 0; i < 4 * 48000; ++i) {
        const float v =
            0.05f * std::sin(2.f * static_cast<float>(M_PI) * 220.f * static_cast<float>(i) / 48000.f);
        tone.left.push_back(v);
        tone.right.push_back(v);
    }
    e.keepOpen(0.1);  // the editor is open while the audio plays: the preview records it
    e.play(tone, 0, tone.left.size());
    e.keepOpen(0.4);
    const int before = processedTop(*e.graphics);

    // No audio plays now; only the preview can show what the new Boost does to it.
    e.plugin->setUIParameter(param::boost, 70);
    // The worker renders the recording again in the background: as soon as it is done, the trace
    // rises (allow a slow machine ten seconds).
    int after = before;
    for (int i = 0; i < 100 && after >= before - 10; ++i) {
        e.keepOpen(0.1);
        after = processedTop(*e.graphics);
    }
    EXPECT_LT(after, before - 10) << "the processed trace rose from row " << before << " to " << after;
}

TEST(WavePlot, HistoryWithoutASampleRateDrawsNoTraceAndBreaksNothing) {
    // A fresh instance has no sample rate yet; its history rings say points exist.
    snapshot::Editor e(snapshot::defaultResourceFolder(), 1.f);
    ASSERT_EQ(e.plugin->GetSampleRate(), 0.0);
    e.graphics->Draw(true);
    cairo_surface_t* s = e.graphics->Surface();
    cairo_surface_flush(s);
    const int bytes = cairo_image_surface_get_stride(s) * cairo_image_surface_get_height(s);
    const std::vector<unsigned char> empty(cairo_image_surface_get_data(s),
                                           cairo_image_surface_get_data(s) + bytes);

    // Written where the audio thread would publish them.
    auto& display = const_cast<orvane::DisplayData&>(e.plugin->engine.display());
    for (int k = 0; k < 500; ++k) {
        display.historyPeakIn[k].store(0.5f);
        display.historyPeakOut[k].store(0.9f);
        display.historyPowerIn[k].store(0.1f);
    }
    display.historyCount.store(500);
    for (int frame = 0; frame < 2; ++frame) {
        e.graphics->Draw(true);
        ASSERT_TRUE(e.graphics->DrawingOk());
    }
    cairo_surface_flush(s);
    const unsigned char* now = cairo_image_surface_get_data(s);
    // Only the meter and the animated parts may differ: the plot area is unchanged.
    const int stride = cairo_image_surface_get_stride(s);
    long differing = 0;
    for (int y = 63; y < 295; ++y)
        for (int x = 19 * 4; x < 960 * 4; ++x) differing += now[y * stride + x] != empty[y * stride + x];
    EXPECT_EQ(differing, 0);
}

}  // namespace

TEST(WavePlot, PeaksAboveFullScaleOrNotANumberStayInsideThePlot) {
    snapshot::PlayingEditor e(snapshot::defaultResourceFolder(), 1.f, kRate);
    ASSERT_TRUE(e.ok());
    e.plugin->listen.store(17);  // the engine's rings are drawn, not the preview's
    e.graphics->Draw(true);
    cairo_surface_t* s = e.graphics->Surface();
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    const std::vector<unsigned char> empty(cairo_image_surface_get_data(s),
                                           cairo_image_surface_get_data(s) + stride * 573);

    // An unlimited output far over full scale, and a point the audio thread left torn.
    auto& display = const_cast<orvane::DisplayData&>(e.plugin->engine.display());
    for (int k = 0; k < 900; ++k) {
        display.historyPeakIn[k].store(k % 50 == 7 ? std::nanf("") : 0.5f);
        display.historyPeakOut[k].store(k % 10 == 3 ? 40.f : 3.f);
        display.historyPowerIn[k].store(0.1f);
    }
    display.historyCount.store(900);
    e.graphics->Draw(true);
    ASSERT_TRUE(e.graphics->DrawingOk());
    cairo_surface_flush(s);
    const unsigned char* now = cairo_image_surface_get_data(s);
    long inside = 0, outside = 0;
    for (int y = 0; y < 573; ++y)
        for (int x = 0; x < 960 * 4; ++x) {
            const bool differs = now[y * stride + x] != empty[y * stride + x];
            (y > 64 && y < 294 && x > 20 * 4 ? inside : outside) += differs;
        }
    EXPECT_GT(inside, 1000);  // the trace is there
    EXPECT_EQ(outside, 0);
}
