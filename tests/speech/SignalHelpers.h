// Generated test audio and comparisons against the dry signal.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace speech_test {

// Speech-like test signal: two tones and white noise, about -20 dBFS.
inline std::vector<float> testSignal(size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.03f);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / 48000.0;
        x[i] = float(0.08 * std::sin(2 * M_PI * 220.0 * t) + 0.05 * std::sin(2 * M_PI * 3150.0 * t)) +
               noise(rng);
    }
    return x;
}

// Largest |out[i] - gain · dry[i - delay]| over i in [from, out.size()).
inline double maxDeviation(const std::vector<float>& out, const std::vector<float>& dry, size_t delay,
                           size_t from, double gain = 1.0) {
    double worst = 0.0;
    for (size_t i = std::max(from, delay); i < out.size(); ++i)
        worst = std::max(worst, std::fabs(double(out[i]) - gain * double(dry[i - delay])));
    return worst;
}

// The lag (0 .. maxLag) at which `out` best matches `dry` (largest normalised correlation).
inline size_t bestLag(const std::vector<float>& out, const std::vector<float>& dry, size_t maxLag) {
    size_t best = 0;
    double bestScore = -1e30;
    for (size_t lag = 0; lag <= maxLag; ++lag) {
        double xy = 0, yy = 0;
        for (size_t i = lag; i < out.size(); ++i)
            xy += double(out[i]) * dry[i - lag], yy += double(dry[i - lag]) * dry[i - lag];
        const double score = yy > 0 ? xy / std::sqrt(yy) : 0;
        if (score > bestScore) bestScore = score, best = lag;
    }
    return best;
}

inline double rms(const std::vector<float>& x, size_t from = 0) {
    double sum = 0;
    for (size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
    return x.size() > from ? std::sqrt(sum / double(x.size() - from)) : 0.0;
}

}  // namespace speech_test
