/*
 * Slides the captured points along a stem's mix and keeps the start position whose best-fitting
 * gain leaves the smallest error. The search tries the predicted position, scans whole frames when
 * that does not match, then refines around the winner. Every try goes through one Search object,
 * which carries the best fit from stage to stage.
 */
#include "demusic/StemFit.h"

#include <cmath>

namespace orvane::stemfit {

namespace {

constexpr double kExactError = 1e-10;
constexpr double kSilentStem = 1e-12;
constexpr int kRefineSteps = 8;  // positions per frame when refining

struct Search {
    const StemData& stem;
    const float* capture;
    double energy;
    double step;  // stem frames per capture point
    Fit best;

    void tryAt(double x) {
        double yy = 0.0, yc = 0.0;
        float y[kPoints];
        const auto whole = static_cast<std::uint64_t>(x);
        if (step == 1.0 && x >= 0.0 && double(whole) == x && whole + kPoints <= stem.frames) {
            // Same rate at a whole frame: the points are the frames themselves (what mixPoint
            // gives there), read without interpolation or bounds checks.
            const float* f = stem.mix.data() + 2 * whole;
            for (int k = 0; k < kPoints; ++k) y[k] = (f[2 * k] + f[2 * k + 1]) * 0.5f;
        } else {
            for (int k = 0; k < kPoints; ++k) y[k] = mixPoint(stem, x + k * step);
        }
        for (int k = 0; k < kPoints; ++k) {
            yy += double(y[k]) * y[k];
            yc += double(y[k]) * capture[k];
        }
        if (yy < kSilentStem) return;
        // The gain that minimises the sum of (capture - g * y)^2. If the stem is at half the
        // capture's level, yc is 0.5 E and yy is 0.25 E, so g is 2. A polarity-inverted match
        // gives a negative g and is turned away below.
        const double g = yc / yy;
        if (g < kMinGain || g > kMaxGain) return;
        double err = 0.0;
        for (int k = 0; k < kPoints; ++k) {
            const double e = capture[k] - g * y[k];
            err += e * e;
        }
        err /= energy;
        if (err < best.error) best = Fit{err, x, g};
    }
};

}  // namespace

Fit search(const StemData& stem, const float* capture, double captureRate, double predicted,
           const std::atomic<bool>* stop) {
    double energy = 0.0;
    for (int k = 0; k < kPoints; ++k) energy += double(capture[k]) * capture[k];
    if (energy < kSilentEnergy || !(captureRate > 0.0)) return Fit{};
    Search s{stem, capture, energy, stem.sampleRate / captureRate, Fit{}};
    const double frames = static_cast<double>(stem.frames);

    if (predicted >= 0.0 && frames > predicted + (kPoints - 1) * s.step) s.tryAt(predicted);
    if (!s.best.matched()) {
        // Room for all points plus interpolation: at equal rates 64 + 2 = 66 frames, though the
        // last point lies at x + 63.
        const double span = std::trunc(kPoints * s.step) + 2.0;
        for (double x = 0.0; x + span < frames; x += 1.0) {
            if ((stop && stop->load(std::memory_order_relaxed)) || s.best.error < kExactError) break;
            s.tryAt(x);
        }
    }
    // Copied first, because tryAt moves best while the loop runs.
    const double centre = s.best.position;
    for (int i = -kRefineSteps; i <= kRefineSteps; ++i) s.tryAt(centre + double(i) / kRefineSteps);
    return s.best;
}

}  // namespace orvane::stemfit
