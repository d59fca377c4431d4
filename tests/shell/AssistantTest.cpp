// The voice assistant in the plug-in, driven as hosts and the editor drive it: the editor starts
// it, the host plays blocks through the VST3 process call, and the idle timer applies what it
// proposes as host gestures and closes the editor's overlay.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "editor/IntegratedCanvas.h"
#include "shell/ControlLinking.h"
#include "shell/OrvaneIntegratedPOC.h"
#include "tests/shell/OneBlock.h"
#include "tools/host/HostObjects.h"
#include "tools/orvane-snapshot/SnapshotStates.h"

using namespace orvane;
using Call = host::RecordingComponentHandler::Call;

namespace {

struct Release {
    void operator()(OrvaneIntegratedPOC* p) const { p->release(); }
};

// Talk-like input: 0.4 s bursts of a voiced sound (a 140 Hz pulse train's harmonics) in a noise
// floor 45 dB below, so the level has a range and there is noise to clear.
class Talk {
public:
    explicit Talk(double rate) : rate(rate) {}
    float next() {
        const double t = static_cast<double>(n++) / rate;
        const bool voiced = std::fmod(t, 0.6) < 0.4;
        double v = 0.0;
        if (voiced)
            for (int h = 1; h <= 20; ++h) v += 0.3 / h * std::sin(2.0 * M_PI * 140.0 * h * t);
        return static_cast<float>(v + noise(rng));
    }

private:
    double rate;
    long n = 0;
    std::mt19937 rng{5};
    std::normal_distribution<double> noise{0.0, 0.002};
};

class Assistant : public ::testing::Test {
public:
    void SetUp() override { make(); }
    void make() {
        plug.reset(new OrvaneIntegratedPOC(kit::InstanceInfo{}));
        plug->setComponentHandler(&handler);
    }
    void prepare(double rate, int block, bool offline) {
        this->rate = rate;
        this->block = block;
        vst3::ProcessSetup setup{offline ? vst3::kOffline : vst3::kRealtime, vst3::kSample32, block, rate};
        ASSERT_EQ(plug->setupProcessing(setup), vst3::kResultOk);
        ASSERT_EQ(plug->setActive(true), vst3::kResultOk);
        one = std::make_unique<shelltest::OneBlock>(block);
        one->setMode(setup.processMode);
    }
    // Plays whole blocks covering `seconds` of talk (or silence), with the transport running or
    // stopped; the idle timer ticks every 20 ms of audio, as hosts call it.
    void play(double seconds, bool transportRuns, bool ticks = true) {
        const long frames = std::lround(seconds * rate);
        const long tickEvery = std::lround(0.02 * rate);
        for (long done = 0; done < frames; done += block) {
            for (int i = 0; i < block; ++i) one->left[static_cast<size_t>(i)] = talk.next();
            one->right = one->left;
            vst3::ProcessContext context{};
            context.state = transportRuns ? vst3::uint32{vst3::ProcessContext::kPlaying} : vst3::uint32{0};
            context.sampleRate = rate;
            context.projectTimeSamples = position;
            one->setContext(&context);
            ASSERT_EQ(one->run(*plug), vst3::kResultOk);
            if (transportRuns) position += block;
            if (ticks && (sinceTick += block) >= tickEvery) {
                sinceTick = 0;
                plug->OnIdle();
            }
        }
    }
    double value(Param p) { return plug->param(p)->Value(); }
    // The host's gesture calls (a latency report is not one).
    std::vector<Call> gestures() const {
        std::vector<Call> out;
        for (const Call& c : handler.calls)
            if (c.kind != Call::Restart) out.push_back(c);
        return out;
    }
    // Parameters the host saw gestures on, in the order of their first begin.
    std::vector<Param> touched() const {
        std::vector<Param> order;
        for (const Call& c : handler.calls) {
            const Param p = *paramAt(static_cast<int>(c.id));
            if (c.kind == Call::Begin && std::find(order.begin(), order.end(), p) == order.end())
                order.push_back(p);
        }
        return order;
    }
    // Every parameter's gestures are begin, one value, end, never interleaved with another
    // gesture on the same parameter.
    void expectOneGesturePerChange() const {
        std::map<vst3::ParamID, std::string> seen;
        for (const Call& c : gestures())
            seen[c.id] += c.kind == Call::Begin ? 'B' : c.kind == Call::Perform ? 'P' : 'E';
        for (const auto& [id, s] : seen) {
            ASSERT_EQ(s.size() % 3, 0u) << id << " " << s;
            for (std::size_t i = 0; i < s.size(); i += 3) EXPECT_EQ(s.substr(i, 3), "BPE") << id << " " << s;
        }
    }

    host::RecordingComponentHandler handler;
    std::unique_ptr<OrvaneIntegratedPOC, Release> plug;
    double rate = 48000.0;
    int block = 512;
    long position = 0, sinceTick = 0;
    std::unique_ptr<shelltest::OneBlock> one;
    Talk talk{48000.0};
};

}  // namespace

TEST_F(Assistant, AfterEightSecondsOfPlayTheSuggestionArrivesAsOneGesturePerSetting) {
    for (const auto& [r, b] : {std::pair{44100.0, 441}, std::pair{48000.0, 4096}}) {
        make();
        handler.calls.clear();
        talk = Talk(r);
        position = sinceTick = 0;
        prepare(r, b, false);
        plug->beginAssistant(2);
        play(7.5, true);
        EXPECT_TRUE(gestures().empty()) << r;
        EXPECT_TRUE(plug->assistantActive());
        EXPECT_NEAR(plug->assistantProgress(), 7.5 / 8.0, 0.02) << r;

        play(0.6, true, false);
        EXPECT_EQ(plug->assistantProgress(), 1.0f);
        const double peak = plug->engine.display().levelerInputPeak.load();
        plug->OnIdle();
        EXPECT_FALSE(plug->assistantActive()) << r;
        expectOneGesturePerChange();
        // The assistant's own settings, in its order; the editor-side rules answer some of them
        // with gestures of their own (Boost moves the threshold, Tone the EQ bands).
        const std::vector<Param> assistantOwn = {Param::LimitCeiling, Param::LimitOn,    Param::Boost,
                                                 Param::LevelerOn,    Param::ClearVoice, Param::ScoopOn,
                                                 Param::Tone};
        std::vector<Param> own;
        for (Param p : touched())
            if (std::find(assistantOwn.begin(), assistantOwn.end(), p) != assistantOwn.end())
                own.push_back(p);
        EXPECT_EQ(own, assistantOwn) << r;
        EXPECT_EQ(value(Param::LimitOn), 1.0);
        EXPECT_LE(value(Param::LimitCeiling), -1.0);
        EXPECT_EQ(value(Param::LevelerOn), 1.0);
        EXPECT_EQ(value(Param::ScoopOn), 0.0);
        // A wide range between the bursts and the floor: a Boost held under -3 dBFS at the
        // leveler's input peak, and a noise floor to clear.
        const double boost = value(Param::Boost);
        EXPECT_GT(boost, 0.0) << r;
        EXPECT_LE(boost, 70.0) << r;
        EXPECT_LT(boostGain(static_cast<float>(boost)) * peak, 0.70794576) << r;
        EXPECT_GT(value(Param::ClearVoice), 0.0) << r;
        EXPECT_LE(std::abs(value(Param::Tone)), 25.0) << r;
        EXPECT_NEAR(value(Param::Threshold), linkedThreshold(static_cast<float>(boost)), 1e-6) << r;

        // Taken once: playing on changes nothing more.
        handler.calls.clear();
        play(0.2, true);
        EXPECT_TRUE(gestures().empty());
    }
}

TEST_F(Assistant, MeasuresOnlyWhileTheTransportRunsOrTheHostRendersOffline) {
    prepare(48000.0, 512, false);
    plug->beginAssistant(1);
    play(2.0, false);
    EXPECT_EQ(plug->assistantProgress(), 0.0f);
    play(4.0, true);
    play(2.0, false);
    EXPECT_NEAR(plug->assistantProgress(), 0.5f, 0.01f);
    EXPECT_TRUE(gestures().empty());

    // Offline, a stopped transport measures too.
    make();
    prepare(48000.0, 512, true);
    plug->beginAssistant(1);
    play(8.1, false);
    EXPECT_FALSE(plug->assistantActive());
    EXPECT_FALSE(gestures().empty());
}

TEST_F(Assistant, ACancelOrAFavouriteEndsTheMeasurementWithoutASuggestion) {
    prepare(48000.0, 512, false);
    plug->beginAssistant(2);
    play(2.0, true);
    plug->cancelAssistant();
    EXPECT_EQ(plug->assistantProgress(), 0.0f);
    play(1.0, true);
    EXPECT_EQ(plug->assistantProgress(), 0.0f);

    // Starting again measures eight seconds from zero; a favourite applied once they are heard,
    // before the idle timer came, ends it without a suggestion.
    plug->beginAssistant(2);
    play(7.9, true);
    EXPECT_TRUE(plug->assistantActive());
    EXPECT_LT(plug->assistantProgress(), 1.0f);
    play(0.2, true, false);
    EXPECT_EQ(plug->assistantProgress(), 1.0f);
    EXPECT_TRUE(gestures().empty());
    FavoriteValues favourite;
    for (std::size_t k = 0; k < favourite.size(); ++k)
        favourite[k] = spec(kFavoriteParameters[k]).defaultValue;
    plug->applyFavorite(favourite);
    handler.calls.clear();
    plug->OnIdle();
    EXPECT_FALSE(plug->assistantActive());
    EXPECT_TRUE(gestures().empty());
    EXPECT_EQ(value(Param::Boost), 0.0);
}

TEST(AssistantOverlay, SilenceAppliesNothingAndTheIdleTimerClosesTheOverlay) {
    host::RecordingComponentHandler handler;  // outlives the editor's plug-in
    snapshot::Editor editor(snapshot::defaultResourceFolder(), 1.f);
    ASSERT_NE(editor.canvas, nullptr);
    OrvaneIntegratedPOC& plug = *editor.plugin;
    plug.setComponentHandler(&handler);
    editor.graphics->Draw(true);
    for (const IntegratedCanvas::Hit& h : editor.canvas->currentHits()) {
        if (h.kind != IntegratedCanvas::kAssistantButton) continue;
        editor.graphics->OnMouseDown(h.rect.MW(), h.rect.MH(), {});
        editor.graphics->OnMouseUp(h.rect.MW(), h.rect.MH(), {});
    }
    ASSERT_TRUE(editor.canvas->assistantIsOpen());

    vst3::ProcessSetup setup{vst3::kOffline, vst3::kSample32, 4096, 48000.0};
    ASSERT_EQ(plug.setupProcessing(setup), vst3::kResultOk);
    plug.beginAssistant(0);
    shelltest::OneBlock silence(4096);
    silence.setMode(vst3::kOffline);
    for (int b = 0; b < 94; ++b) ASSERT_EQ(silence.run(plug), vst3::kResultOk);  // 94 x 4096 >= 8 s
    handler.calls.clear();
    plug.OnIdle();
    EXPECT_FALSE(plug.assistantActive());
    EXPECT_FALSE(editor.canvas->assistantIsOpen());
    for (const Call& c : handler.calls) EXPECT_EQ(c.kind, Call::Restart) << "a gesture on " << c.id;
}
