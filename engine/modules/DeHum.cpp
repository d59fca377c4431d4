#include "engine/modules/DeHum.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/Smoothing.h"

namespace orvane {

void DeHum::prepare(double sampleRate, int) {
    sampleRate_ = sampleRate;
    windowLength_ = std::max(1, static_cast<int>(kWindowSeconds * sampleRate));
    for (int f = 0; f < kFamilies; ++f) {
        for (int h = 0; h < kHarmonics; ++h) {
            const double w = kTwoPi * kFundamentalsHz[f] * (h + 1) / sampleRate;
            Biquad design;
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
        const double step = kTwoPi * kFundamentalsHz[f] / sampleRate;
        stepSines_[f] = std::sin(step);
        stepCosines_[f] = std::cos(step);
    }
    mixCoefficient_ = smoothingCoefficient(kMixSmoothingSeconds, sampleRate);
    reset();
}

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
    for (int i = 0; i < b.frames; ++i) processFrame(b.signal.left[i], b.signal.right[i], s.on, s.amount);
    if (silenceNonFinite(b)) reset();
}

void DeHum::processFrame(float& L, float& R, bool on, float amount) {
    const float in[2] = {L, R};
    // The four chains side by side, each stage's output rounded to float as it passes on.
    float x[kChains] = {L, R, L, R};
    for (NotchStage& n : notches_) {
        for (int lane = 0; lane < kChains; ++lane) {
            const double v = x[lane];
            const double y = n.b0[lane] * v + n.z1[lane];
            n.z1[lane] = n.b1[lane] * v - n.a1[lane] * y + n.z2[lane];
            n.z2[lane] = n.b2[lane] * v - n.a2[lane] * y;
            x[lane] = static_cast<float>(y);
        }
    }
    const float notched[kFamilies][2] = {{x[0], x[1]}, {x[2], x[3]}};
    for (int f = 0; f < kFamilies; ++f) {
        const double s = sines_[f], c = cosines_[f];
        for (int ch = 0; ch < 2; ++ch) {
            cosSums_[f][ch] += c * in[ch];
            sinSums_[f][ch] += s * in[ch];
        }
        phases_[f] += kTwoPi * kFundamentalsHz[f] / sampleRate_;
        if (phases_[f] >= kTwoPi) {
            phases_[f] -= kTwoPi;
            sines_[f] = std::sin(phases_[f]);
            cosines_[f] = std::cos(phases_[f]);
        } else {
            sines_[f] = s * stepCosines_[f] + c * stepSines_[f];
            cosines_[f] = c * stepCosines_[f] - s * stepSines_[f];
        }
        const float target = on ? flags_[f] * std::clamp(amount, 0.0f, 1.0f) : 0.0f;
        mixes_[f] += mixCoefficient_ * (target - mixes_[f]);
    }

    windowEnergy_ += static_cast<double>(L) * L + static_cast<double>(R) * R;
    if (++windowCounter_ >= windowLength_) {
        const double n = windowLength_;
        double energy[kFamilies];
        for (int f = 0; f < kFamilies; ++f) {
            energy[f] = 2.0 *
                        (cosSums_[f][0] * cosSums_[f][0] + sinSums_[f][0] * sinSums_[f][0] +
                         cosSums_[f][1] * cosSums_[f][1] + sinSums_[f][1] * sinSums_[f][1]) /
                        n;
            cosSums_[f][0] = cosSums_[f][1] = sinSums_[f][0] = sinSums_[f][1] = 0.0;
        }
        const auto present = [&](double e) {
            return e > kMinShareOfWindow * windowEnergy_ && e / n > kMinMeanPower ? 1.0f : 0.0f;
        };
        if (energy[0] < energy[1]) {
            flags_[0] = 0.0f;
            flags_[1] = present(energy[1]);
        } else {
            flags_[1] = 0.0f;
            flags_[0] = present(energy[0]);
        }
        windowCounter_ = 0;
        windowEnergy_ = 0.0;
    }

    for (int ch = 0; ch < 2; ++ch) {
        const float x = in[ch];
        const float y = x + mixes_[0] * (notched[0][ch] - x) + mixes_[1] * (notched[1][ch] - x);
        (ch == 0 ? L : R) = y;
    }
}

}  // namespace orvane
