#pragma once
// Helpers for driving an engine with generated signals in blocks.

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/Controls.h"
#include "engine/Engine.h"
#include "tests/support/Signals.h"

namespace enginetest {

// The largest block the tests hand over in one call.
inline constexpr int kMaxBlock = 512;

// Large rings live inside the engine: keep it on the heap.
inline std::unique_ptr<orvane::Engine> preparedEngine(double sampleRate) {
    auto engine = std::make_unique<orvane::Engine>();
    engine->prepare(sampleRate, kMaxBlock, "/nonexistent/model.tar.gz", 100.0f);
    return engine;
}

struct Stereo {
    std::vector<double> left, right;
    explicit Stereo(std::size_t n = 0) : left(n, 0.0), right(n, 0.0) {}
    std::size_t size() const { return left.size(); }
};

// Runs a whole signal through the engine in blocks of blockSize frames.
// `first` is the first block's time; later blocks follow it without a jump.
inline Stereo run(orvane::Engine& engine, const Stereo& in, const orvane::Controls& c, int blockSize,
                  orvane::BlockTime first) {
    Stereo out(in.size());
    orvane::BlockTime time = first;
    for (std::size_t pos = 0; pos < in.size(); pos += blockSize) {
        const int n = int(std::min<std::size_t>(blockSize, in.size() - pos));
        engine.process(in.left.data() + pos, in.right.data() + pos, out.left.data() + pos,
                       out.right.data() + pos, n, c, time);
        time.jumped = false;
    }
    return out;
}

inline Stereo run(orvane::Engine& engine, const Stereo& in, const orvane::Controls& c, int blockSize = 512,
                  bool offline = false) {
    orvane::BlockTime time;
    time.offline = offline;
    return run(engine, in, c, blockSize, time);
}

inline Stereo noise(std::size_t n, double amplitude, unsigned seed = 1) {
    Stereo s(n);
    testsignals::uniformNoisePair(s.left, s.right, amplitude, seed);
    return s;
}

using testsignals::rms;

// Every switch on with moderate amounts: the heaviest ordinary setting of the chain.
inline orvane::Controls everythingOn() {
    orvane::Controls c;
    for (orvane::Param p : orvane::kSettingSwitches) c.on(p) = true;
    c.clear_voice = 60.0f;
    c.dereverb = 40.0f;
    c.deess = 40.0f;
    c.declip = 40.0f;
    c.dehum = 40.0f;
    c.declick = 40.0f;
    c.wind = 40.0f;
    c.debreath = 40.0f;
    c.deplosive = 40.0f;
    c.timbre = 0.3f;
    c.tone = 20.0f;
    c.eq_low = 3.0f;
    c.eq_mid = -2.0f;
    c.eq_high = 4.0f;
    c.threshold = -20.0f;
    c.fx_reverb = 30.0f;
    c.fx_stereo = 30.0f;
    c.fx_delay = 30.0f;
    c.demusic = 50.0f;
    return c;
}

}  // namespace enginetest
