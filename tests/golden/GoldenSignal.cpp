/*
 * Builds the take by adding layers into one mono voice buffer: syllables, then breaths, then an
 * echo over both. That buffer is spread to two channels while hum, wind and hiss are added, so
 * these carry no echo; clicks go in last. One seeded generator feeds the noise layers in turn, so
 * adding, removing or reordering a draw changes all noise after it.
 */
#include "tests/golden/GoldenSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace golden {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// 64-bit linear congruential generator: uniform in [-1, 1), the same on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed) {}
    double next() {
        // Unsigned overflow wraps modulo 2^64, which the generator relies on.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits fit a double exactly: 0 gives -1.0, 2^52 gives 0.0, and the largest
        // stays just below 1.0.
        return static_cast<double>(state >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    std::uint64_t state;
};

// Gain of three resonances at f, the shape of a vowel.
double vowelGain(double f, const double (&formants)[3]) {
    // Paired with the formants by index. Each resonance has gain 1 at 0 Hz and F / B at its
    // centre, so 700 Hz with 110 Hz gives about 6.4.
    constexpr double kBandwidthHz[3] = {110.0, 90.0, 150.0};
    double g = 1.0;
    for (int k = 0; k < 3; ++k) {
        const double F = formants[k], B = kBandwidthHz[k];
        g *= F * F / std::sqrt((F * F - f * f) * (F * F - f * f) + (f * B) * (f * B));
    }
    return g;
}

// Raised-cosine envelope over [0, 1]: silent at both ends.
double bell(double u) { return u <= 0.0 || u >= 1.0 ? 0.0 : 0.5 - 0.5 * std::cos(kTwoPi * u); }

struct Syllable {
    double start, length;  // seconds
    double f0;             // Hz at the start; it glides down 15 %
    double formants[3];
    bool sibilant, plosive, clipped;
};

// The gaps after 1.00 s and 2.22 s leave room for the breaths at 1.05 s and 2.25 s; move them
// together. Overlaps simply add up.
constexpr Syllable kSyllables[] = {
    {0.10, 0.26, 150.0, {700.0, 1200.0, 2600.0}, false, true, false},
    {0.42, 0.22, 140.0, {400.0, 2000.0, 2800.0}, true, false, false},
    {0.70, 0.30, 135.0, {600.0, 1000.0, 2500.0}, false, false, false},
    {1.30, 0.24, 160.0, {300.0, 2300.0, 3000.0}, true, true, false},
    {1.60, 0.28, 145.0, {750.0, 1300.0, 2500.0}, false, false, true},
    {1.95, 0.20, 130.0, {500.0, 1500.0, 2600.0}, true, false, false},
    {2.60, 0.30, 155.0, {650.0, 1100.0, 2700.0}, false, true, false},
    {2.95, 0.26, 140.0, {350.0, 2100.0, 2900.0}, true, false, false},
    {3.30, 0.34, 125.0, {700.0, 1200.0, 2400.0}, false, false, false},
};

}  // namespace

// A short take cuts the layers off at its end, since each write is bounded by the frame count. The
// last syllable ends at 3.64 s.
Stereo dialogueTake(double sampleRate, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * sampleRate);
    std::vector<double> voice(frames, 0.0);
    Random random(20240611u);

    // Voiced syllables, with their sibilant tails, plosive onsets and clipping.
    for (const Syllable& s : kSyllables) {
        const auto first = static_cast<std::size_t>(s.start * sampleRate);
        const auto count = static_cast<std::size_t>(s.length * sampleRate);
        double phase = 0.0;
        for (std::size_t i = 0; i < count && first + i < frames; ++i) {
            const double u = static_cast<double>(i) / static_cast<double>(count);
            const double f0 = s.f0 * (1.0 - 0.15 * u);
            // Phase is accumulated because the pitch glides; multiplying the current f0 by elapsed
            // time would make the pitch fall 30 % instead of 15 %.
            phase += kTwoPi * f0 / sampleRate;
            double x = 0.0;
            for (int h = 1; h * f0 < 5000.0; ++h) x += vowelGain(h * f0, s.formants) * std::sin(h * phase);
            double y = 0.05 * x * bell(u);
            // Samples beyond 0.12 in magnitude are flattened at 0.3.
            if (s.clipped) y = std::clamp(2.5 * y, -0.3, 0.3);
            voice[first + i] += y;
        }
        if (s.plosive) {
            // A low thump in the first 40 ms.
            const auto n = static_cast<std::size_t>(0.04 * sampleRate);
            for (std::size_t i = 0; i < n && first + i < frames; ++i) {
                const double t = static_cast<double>(i) / sampleRate;
                // Starts at zero and has decayed to about 4 % by 40 ms, so stopping there leaves
                // only a small step.
                voice[first + i] += 0.5 * std::exp(-t / 0.012) * std::sin(kTwoPi * 70.0 * t);
            }
        }
        if (s.sibilant) {
            // 70 ms of high noise (differenced white noise) at the syllable's end.
            const auto n = static_cast<std::size_t>(0.07 * sampleRate);
            const std::size_t from = first + count;
            double previous = 0.0;
            for (std::size_t i = 0; i < n && from + i < frames; ++i) {
                const double w = random.next();
                voice[from + i] +=
                    0.25 * (w - previous) * bell(static_cast<double>(i) / static_cast<double>(n));
                previous = w;
            }
        }
    }

    // Breaths: soft low-passed noise in two pauses.
    for (const double at : {1.05, 2.25}) {
        const auto first = static_cast<std::size_t>(at * sampleRate);
        const auto n = static_cast<std::size_t>(0.22 * sampleRate);
        double low = 0.0;
        for (std::size_t i = 0; i < n && first + i < frames; ++i) {
            // One-pole low-pass with a per-sample coefficient: the cutoff is near 2.7 kHz at 48
            // kHz and scales with the rate.
            low += 0.3 * (random.next() - low);
            voice[first + i] += 0.05 * low * bell(static_cast<double>(i) / static_cast<double>(n));
        }
    }

    // A room: the voice smeared by a decaying echo of 37 ms.
    const auto echo = static_cast<std::size_t>(0.037 * sampleRate);
    // Runs forwards in place, so it reads samples that already hold echo and the repeats fade as
    // 0.45, 0.20, 0.09. Running backwards would leave a single repeat.
    for (std::size_t i = echo; i < frames; ++i) voice[i] += 0.45 * voice[i - echo];

    Stereo take{std::vector<float>(frames), std::vector<float>(frames)};
    double windL = 0.0, windR = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double hum = 0.004 * std::sin(kTwoPi * 50.0 * t) + 0.002 * std::sin(kTwoPi * 150.0 * t);
        // A gust of wind between 2.2 s and 3.2 s: heavily low-passed noise, louder on the left.
        windL += 0.004 * (random.next() - windL);
        // Both wind filters run through the whole take, so they have settled before the gust
        // opens.
        windR += 0.004 * (random.next() - windR);
        // Zero outside the gust, 3 at 2.45 s and at its peak of 6 at 2.7 s.
        const double gust = 6.0 * bell((t - 2.2) / 1.0);
        // Separate statements fix the order of the draws; within one expression the compiler could
        // choose it.
        const double hissL = 0.002 * random.next();
        const double hissR = 0.002 * random.next();
        take.left[i] = static_cast<float>(voice[i] + hum + gust * windL + hissL);
        take.right[i] = static_cast<float>(0.85 * voice[i] + hum + 0.7 * gust * windR + hissR);
    }

    // Clicks: single-sample spikes.
    for (const double at : {0.55, 1.47, 2.71, 3.52}) {
        const auto i = static_cast<std::size_t>(at * sampleRate);
        if (i < frames) {
            // Opposite signs on the two channels; all four clicks land inside voiced syllables.
            take.left[i] += 0.6f;
            take.right[i] -= 0.4f;
        }
    }
    return take;
}

}  // namespace golden
