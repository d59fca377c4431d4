#pragma once
// Signals, rendering and measurements shared by the Davev Eruzo tests.

#include "engine/modules/CleanEngine.h"

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace clean_test {

inline constexpr double kPi = 3.14159265358979323846;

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
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t n = 0; n < frames; ++n) {
        s.L[n] = uniform(random);
        s.R[n] = uniform(random);
    }
    return s;
}

inline Stereo constant(float value, std::size_t frames) {
    return Stereo{std::vector<float>(frames, value), std::vector<float>(frames, value)};
}

// Feeds the whole input through process(), one sample at a time.
inline Rendered render(port_clean_full::CleanEngine& engine, const Stereo& in, bool bypass = false) {
    const std::size_t frames = in.L.size();
    Rendered r{{std::vector<float>(frames), std::vector<float>(frames)},
               {std::vector<float>(frames), std::vector<float>(frames)},
               std::vector<float>(frames)};
    for (std::size_t n = 0; n < frames; ++n) {
        float L = in.L[n], R = in.R[n], dryL = 0.0f, dryR = 0.0f;
        engine.process(L, R, dryL, dryR, bypass);
        r.out.L[n] = L;
        r.out.R[n] = R;
        r.dry.L[n] = dryL;
        r.dry.R[n] = dryR;
        r.wet[n] = engine.wet;
    }
    return r;
}

// Level of (a - reference) relative to the reference over [from, a.size()), in dB.
inline double residualDb(const std::vector<float>& a, const std::vector<float>& reference, std::size_t from) {
    double error = 0.0, power = 0.0;
    for (std::size_t n = from; n < a.size(); ++n) {
        const double d = static_cast<double>(a[n]) - reference[n];
        error += d * d;
        power += static_cast<double>(reference[n]) * reference[n];
    }
    return 10.0 * std::log10((error + 1e-30) / (power + 1e-30));
}

inline double maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b,
                               std::size_t from = 0) {
    double worst = 0.0;
    for (std::size_t n = from; n < a.size() && n < b.size(); ++n)
        worst = std::max(worst, std::abs(static_cast<double>(a[n]) - b[n]));
    return worst;
}

// The input shifted later by a whole number of samples, zeros before.
inline std::vector<float> delayed(const std::vector<float>& x, std::size_t samples) {
    std::vector<float> y(x.size(), 0.0f);
    for (std::size_t n = samples; n < x.size(); ++n) y[n] = x[n - samples];
    return y;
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
