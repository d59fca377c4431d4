/*
 * Keeps a circular line of source times, one per input sample, and uses the time from readDelay
 * samples back to find the music belonging to the sample now at this step. That music, scaled by a
 * smoothed amount, is either subtracted from the signal or played in its place. The read delay
 * must be set before prepare(), which sizes the line from it. Both paths through process() write
 * the same times and advance the same position, so switching between them keeps the line aligned.
 */
#include "engine/DeMusicStage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/Smoothing.h"

namespace orvane {

namespace {
constexpr double kSmoothingSeconds = 0.01;
constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();
}  // namespace

void DeMusicStage::prepare(double rate, int) {
    sampleRate = rate;
    smoothing = smoothingCoefficient(kSmoothingSeconds, rate);
    // Reads reach one slot beyond the whole delay: a delay of 480.5 gives 483 slots, enough for
    // the entries 480 and 481 back beside the one just written.
    times.assign(static_cast<std::size_t>(std::ceil(readDelay)) + 2, kNoTime);
    reset();
}

void DeMusicStage::reset() {
    std::fill(times.begin(), times.end(), kNoTime);
    write = 0;
    amount = 0.0f;
}

void DeMusicStage::stemAt(const Stem& stem, double t, float& sL, float& sR) {
    sL = sR = 0.0f;
    // An unknown time is NaN, so slots not yet filled since a reset give silence rather than a
    // stem read.
    if (stem.data == nullptr || !std::isfinite(t)) return;
    musicAt(*stem.data, stem.data->sampleRate * (t - stem.offset), stem.gain, sL, sR);
}

void DeMusicStage::process(ModuleBlock& b, const Settings& s) {
    float* L = b.signal.left;
    float* R = b.signal.right;
    const std::uint64_t lineSize = times.size();
    // Nothing to remove and nothing fading out: keep the times only; the music heard is silence.
    if (s.stem.data == nullptr && amount == 0.0f) {
        // A run at a time up to the end of the line.
        for (int i = 0; i < b.frames;) {
            const int run = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(b.frames - i),
                                                                     lineSize - write));
            double* t = times.data() + write;
            if (s.timeValid) {
                for (int k = 0; k < run; ++k) t[k] = (s.firstFrame + (i + k)) / sampleRate + s.blockSeconds;
            } else {
                std::fill_n(t, run, kNoTime);
            }
            i += run;
            write = (write + static_cast<std::uint64_t>(run)) % lineSize;
        }
        if (s.musicHeard) {
            std::fill_n(L, b.frames, 0.0f);
            std::fill_n(R, b.frames, 0.0f);
        }
        return;
    }
    const std::uint64_t delayWhole = static_cast<std::uint64_t>(readDelay);
    const double delayFraction = readDelay - static_cast<double>(delayWhole);
    for (int i = 0; i < b.frames; ++i) {
        times[write] = s.timeValid ? (s.firstFrame + i) / sampleRate + s.blockSeconds : kNoTime;
        // Adding the line size first keeps the unsigned difference from wrapping. With a delay of
        // 480.25 the slots 480 and 481 back are mixed 0.75 to 0.25.
        const std::uint64_t j0 = (write + lineSize - delayWhole) % lineSize;
        const std::uint64_t j1 = (j0 + lineSize - 1) % lineSize;
        float s0L, s0R, s1L = 0.0f, s1R = 0.0f;
        stemAt(s.stem, times[j0], s0L, s0R);
        if (delayFraction > 0.0) stemAt(s.stem, times[j1], s1L, s1R);
        const float sL = static_cast<float>(s0L * (1.0 - delayFraction) + s1L * delayFraction);
        const float sR = static_cast<float>(s0R * (1.0 - delayFraction) + s1R * delayFraction);
        write = (write + 1) % lineSize;
        amount += (s.amount - amount) * smoothing;
        if (s.musicHeard) {
            L[i] = sL * amount;
            R[i] = sR * amount;
        } else {
            L[i] -= sL * amount;
            R[i] -= sR * amount;
        }
    }
}

}  // namespace orvane
