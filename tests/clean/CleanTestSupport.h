#pragma once
// Stereo signals and rendering shared by the Davev Eruzo tests; generic signal helpers are in
// tests/support/Signals.h.

#include "engine/modules/CleanEngine.h"
#include "tests/support/Signals.h"

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace clean_test {

using testsignals::delayed;
using testsignals::kPi;
using testsignals::maxAbsDifference;
using testsignals::residualDb;

struct Stereo {
    std::vector<float> L, R;
};

struct Rendered {
    Stereo out, dry;
    std::vector<float> wet;  // the engine's wet amount after each sample
};

inline Stereo sine(double frequencyHz, double sampleRate, std::size_t frames, double delaySamples = 0.0) {
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) - delaySamples;
        s.L[n] =
            t < 0.0 ? 0.0f : static_cast<float>(0.5 * std::sin(2.0 * kPi * frequencyHz * t / sampleRate));
        s.R[n] =
            t < 0.0 ? 0.0f : static_cast<float>(0.3 * std::cos(2.0 * kPi * frequencyHz * t / sampleRate));
    }
    return s;
}

inline Stereo noise(std::size_t frames, unsigned seed = 7) {
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    testsignals::uniformNoisePair(s.L, s.R, 0.5f, seed);
    return s;
}

inline Stereo constant(float value, std::size_t frames) {
    return Stereo{std::vector<float>(frames, value), std::vector<float>(frames, value)};
}

// Prepares for the rate with the model archive; with start the worker starts at once.
inline void prepare(orvane::CleanEngine& engine, double sampleRate, const std::string& modelPath,
                    bool start) {
    engine.setModelPath(modelPath);
    engine.prepare(sampleRate, 64);
    if (start) engine.startWorker();
}

// One sample, with the settings the module's atomics hold (the tests set them directly).
inline void step(orvane::CleanEngine& engine, float& L, float& R, float& dryL, float& dryR, bool bypass) {
    const orvane::CleanEngine::Settings settings{bypass, engine.enabled.load(), engine.amount.load(),
                                                 engine.offline.load()};
    orvane::ModuleBlock block{1, {&L, &R}, {&dryL, &dryR}, {}, {}};
    engine.process(block, settings);
}

// Feeds the whole input through the module one sample at a time.
inline Rendered render(orvane::CleanEngine& engine, const Stereo& in, bool bypass = false) {
    const std::size_t frames = in.L.size();
    Rendered r{{std::vector<float>(frames), std::vector<float>(frames)},
               {std::vector<float>(frames), std::vector<float>(frames)},
               std::vector<float>(frames)};
    for (std::size_t n = 0; n < frames; ++n) {
        float L = in.L[n], R = in.R[n], dryL = 0.0f, dryR = 0.0f;
        step(engine, L, R, dryL, dryR, bypass);
        r.out.L[n] = L;
        r.out.R[n] = R;
        r.dry.L[n] = dryL;
        r.dry.R[n] = dryR;
        r.wet[n] = engine.wet;
    }
    return r;
}

// A temporary folder that removes itself.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::random_device seed;
        path = std::filesystem::temp_directory_path() / ("orvane-clean-" + std::to_string(seed()));
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name, const std::string& content) const {
        const auto p = path / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
};

}  // namespace clean_test
