/*
 * Removes hum by blending each channel towards a copy that has passed through a series of notches
 * at a fundamental and its harmonics. Two families of notches, one per fundamental, run all the
 * time, while a detector correlates the unprocessed input with a sine and cosine at each
 * fundamental. At the end of each window the detector flags at most one family as present, and
 * smoothed mixes fade that family's notched copy in and the other's out. Filter states, window
 * sums and oscillators carry over from piece to piece and from block to block.
 */
#include "engine/modules/DeHum.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/CpuClones.h"
#include "engine/Smoothing.h"

namespace orvane {

namespace {

constexpr int kPiece = 64;
constexpr int kStages = DeHum::kHarmonics;
constexpr int kChains = DeHum::kChains;

// Vectors of the four chains: the default clone carries them in two halves, which GCC notes as an
// ABI change; they never cross a function boundary here.
#pragma GCC diagnostic ignored "-Wpsabi"
using Chains = double __attribute__((vector_size(kChains * sizeof(double))));
using ChainsF = float __attribute__((vector_size(kChains * sizeof(float))));

// The four chains side by side over n samples, each stage's output rounded to float as it passes
// on: per lane the operations of the scalar biquad (transposed direct form II) in its order. A
// wider clone is picked at load time where the processor has AVX2 (no FMA: the same bits).
ORVANE_AVX2_CLONES void runNotches(DeHum::NotchStage (&stages)[kStages], const float* left,
                                   const float* right, int n, float (*out)[kChains]) {
    // Vectors reach the helpers by reference only (clang refuses them by value between clones).
    const auto load = [](Chains& v, const double* p) { __builtin_memcpy(&v, p, sizeof v); };
    const auto store = [](double* p, const Chains& v) { __builtin_memcpy(p, &v, sizeof v); };
    Chains b0[kStages], b1[kStages], b2[kStages], a1[kStages], a2[kStages], z1[kStages], z2[kStages];
    for (int h = 0; h < kStages; ++h) {
        load(b0[h], stages[h].b0);
        load(b1[h], stages[h].b1);
        load(b2[h], stages[h].b2);
        load(a1[h], stages[h].a1);
        load(a2[h], stages[h].a2);
        load(z1[h], stages[h].z1);
        load(z2[h], stages[h].z2);
    }
    for (int i = 0; i < n; ++i) {
        // Lanes 0 and 1 are left and right of the first family, 2 and 3 those of the second;
        // prepare() fills the coefficients in the same order.
        ChainsF x = {left[i], right[i], left[i], right[i]};
        for (int h = 0; h < kStages; ++h) {
            const Chains v = __builtin_convertvector(x, Chains);
            const Chains y = b0[h] * v + z1[h];
            // z1 takes z2 from the previous sample, so it must be updated before z2. Both use y in
            // double; only the value handed to the next stage is rounded.
            z1[h] = b1[h] * v - a1[h] * y + z2[h];
            z2[h] = b2[h] * v - a2[h] * y;
            x = __builtin_convertvector(y, ChainsF);
        }
        __builtin_memcpy(out[i], &x, sizeof x);
    }
    // Only the delays changed, so the coefficients are not written back.
    for (int h = 0; h < kStages; ++h) {
        store(stages[h].z1, z1[h]);
        store(stages[h].z2, z2[h]);
    }
}

}  // namespace

void DeHum::prepare(double sampleRate, int) {
    sampleRate_ = sampleRate;
    windowLength_ = std::max(1, static_cast<int>(kWindowSeconds * sampleRate));
    for (int f = 0; f < kFamilies; ++f) {
        for (int h = 0; h < kHarmonics; ++h) {
            const double w = kTwoPi * kFundamentalsHz[f] * (h + 1) / sampleRate;
            Biquad design;
            // With a constant Q the notch width grows with its frequency: the third harmonic's
            // notch is about three times as wide in Hz as the fundamental's.
            design.notch(w, std::sin(w) / (2.0 * kNotchQ));
            for (int ch = 0; ch < 2; ++ch) {
                NotchStage& n = notches_[h];
                const int lane = f * 2 + ch;
                n.b0[lane] = design.b0;
                n.b1[lane] = design.b1;
                n.b2[lane] = design.b2;
                n.a1[lane] = design.a1;
                n.a2[lane] = design.a2;
            }
        }
        // Sine and cosine of one sample's phase advance, with which analyseRun() rotates the
        // oscillators instead of calling sin and cos for each sample.
        const double step = kTwoPi * kFundamentalsHz[f] / sampleRate;
        stepSines_[f] = std::sin(step);
        stepCosines_[f] = std::cos(step);
    }
    mixCoefficient_ = smoothingCoefficient(kMixSmoothingSeconds, sampleRate);
    reset();
}

// Coefficients stay; only running state is cleared. Each sine and cosine must match its phase,
// hence 0 and 1 for phase 0.
void DeHum::reset() {
    windowCounter_ = 0;
    windowEnergy_ = 0.0;
    for (int f = 0; f < kFamilies; ++f) {
        mixes_[f] = flags_[f] = 0.0f;
        phases_[f] = 0.0;
        sines_[f] = 0.0;
        cosines_[f] = 1.0;
        for (int ch = 0; ch < 2; ++ch) cosSums_[f][ch] = sinSums_[f][ch] = 0.0;
    }
    for (NotchStage& n : notches_) {
        std::fill(std::begin(n.z1), std::end(n.z1), 0.0);
        std::fill(std::begin(n.z2), std::end(n.z2), 0.0);
    }
}

void DeHum::process(ModuleBlock& b, const Settings& s) {
    keepAligned(b);
    // A piece at a time: the notches (their states held in registers across it), the detector and
    // the mixes, then the blend.
    float chains[kPiece][kChains];
    float mixes[kPiece][kFamilies];
    for (int start = 0; start < b.frames; start += kPiece) {
        const int n = std::min(kPiece, b.frames - start);
        float* left = b.signal.left + start;
        float* right = b.signal.right + start;
        // The notches and the detector must both read the piece before the blend overwrites it in
        // place. Otherwise the detector would hear its own result, lose the hum and let the
        // notches fade out again.
        runNotches(notches_, left, right, n, chains);
        analyseRun(left, right, n, s.on, s.amount, mixes);
        for (int i = 0; i < n; ++i) {
            const float(&x)[kChains] = chains[i];
            const float l = left[i], r = right[i];
            // The two targets add up to at most 1 and both mixes share one smoothing coefficient,
            // so a change of family is a crossfade: mixes of 0.25 and 0.75 give 0.25 x[0] + 0.75
            // x[2] and none of the dry sample.
            left[i] = l + mixes[i][0] * (x[0] - l) + mixes[i][1] * (x[2] - l);
            right[i] = r + mixes[i][0] * (x[1] - r) + mixes[i][1] * (x[3] - r);
        }
    }
    if (silenceNonFinite(b)) reset();
}

void DeHum::analyseRun(const float* left, const float* right, int n, bool on, float amount,
                       float (*mixesOut)[kFamilies]) {
    // The state in locals for the run (stored back at its end), so that it stays in registers.
    double phase[kFamilies], sine[kFamilies], cosine[kFamilies], step[kFamilies];
    double cosSum[kFamilies][2], sinSum[kFamilies][2];
    float mix[kFamilies], flag[kFamilies];
    for (int f = 0; f < kFamilies; ++f) {
        phase[f] = phases_[f];
        sine[f] = sines_[f];
        cosine[f] = cosines_[f];
        step[f] = kTwoPi * kFundamentalsHz[f] / sampleRate_;
        mix[f] = mixes_[f];
        flag[f] = flags_[f];
        for (int ch = 0; ch < 2; ++ch) {
            cosSum[f][ch] = cosSums_[f][ch];
            sinSum[f][ch] = sinSums_[f][ch];
        }
    }
    const float share = std::clamp(amount, 0.0f, 1.0f);
    double windowEnergy = windowEnergy_;
    int windowCounter = windowCounter_;

    for (int i = 0; i < n; ++i) {
        const float in[2] = {left[i], right[i]};
        for (int f = 0; f < kFamilies; ++f) {
            const double s = sine[f], c = cosine[f];
            for (int ch = 0; ch < 2; ++ch) {
                cosSum[f][ch] += c * in[ch];
                sinSum[f][ch] += s * in[ch];
            }
            phase[f] += step[f];
            // Once a cycle the pair is computed afresh from the phase, so the rounding errors of
            // the rotation cannot build up. A single subtraction is enough as long as the step is
            // below a full turn.
            if (phase[f] >= kTwoPi) {
                phase[f] -= kTwoPi;
                sine[f] = std::sin(phase[f]);
                cosine[f] = std::cos(phase[f]);
            } else {
                // Angle addition; both lines need the old pair, which is why s and c are copies.
                sine[f] = s * stepCosines_[f] + c * stepSines_[f];
                cosine[f] = c * stepCosines_[f] - s * stepSines_[f];
            }
            // The flag is the verdict of the last full window, so after a reset nothing is removed
            // until one window has passed. Detection goes on while the module is off, so switching
            // it on can start the fade at once.
            const float target = on ? flag[f] * share : 0.0f;
            mix[f] += mixCoefficient_ * (target - mix[f]);
            mixesOut[i][f] = mix[f];
        }

        windowEnergy += static_cast<double>(in[0]) * in[0] + static_cast<double>(in[1]) * in[1];
        if (++windowCounter >= windowLength_) {
            const double w = windowLength_;
            double energy[kFamilies];
            for (int f = 0; f < kFamilies; ++f) {
                // Scaled so that a steady sine at the fundamental yields its own sum of squares,
                // comparable with windowEnergy. For amplitude 0.1 in one channel over 1000 samples
                // the correlation is about 50, and 2 * 50^2 / 1000 = 5, the same as 1000 * 0.1^2 /
                // 2.
                energy[f] = 2.0 *
                            (cosSum[f][0] * cosSum[f][0] + sinSum[f][0] * sinSum[f][0] +
                             cosSum[f][1] * cosSum[f][1] + sinSum[f][1] * sinSum[f][1]) /
                            w;
                cosSum[f][0] = cosSum[f][1] = sinSum[f][0] = sinSum[f][1] = 0.0;
            }
            // Hum must hold a large enough share of the window's energy and also exceed an
            // absolute mean power. Both comparisons are strict, so a silent window gives 0.
            const auto present = [&](double e) {
                return e > kMinShareOfWindow * windowEnergy && e / w > kMinMeanPower ? 1.0f : 0.0f;
            };
            // Only the stronger family is tested, and a tie goes to the first. If it fails, both
            // flags are 0 and both mixes fade out.
            if (energy[0] < energy[1]) {
                flag[0] = 0.0f;
                flag[1] = present(energy[1]);
            } else {
                flag[1] = 0.0f;
                flag[0] = present(energy[0]);
            }
            windowCounter = 0;
            windowEnergy = 0.0;
        }
    }

    // A window usually spans many runs, so its partial sums and counter must be kept along with
    // the oscillators and mixes.
    for (int f = 0; f < kFamilies; ++f) {
        phases_[f] = phase[f];
        sines_[f] = sine[f];
        cosines_[f] = cosine[f];
        mixes_[f] = mix[f];
        flags_[f] = flag[f];
        for (int ch = 0; ch < 2; ++ch) {
            cosSums_[f][ch] = cosSum[f][ch];
            sinSums_[f][ch] = sinSum[f][ch];
        }
    }
    windowEnergy_ = windowEnergy;
    windowCounter_ = windowCounter;
}

}  // namespace orvane
