#include "engine/modules/DeHum.h"

#include <algorithm>
#include <cmath>

#include "engine/Smoothing.h"

namespace orvane {

void DeHum::prepare(double sampleRate, int) {
    sampleRate_ = sampleRate;
    windowLength_ = std::max(1, static_cast<int>(kWindowSeconds * sampleRate));
    for (int f = 0; f < kFamilies; ++f) {
        for (int ch = 0; ch < 2; ++ch) {
            for (int h = 0; h < kHarmonics; ++h) {
                const double w = kTwoPi * kFundamentalsHz[f] * (h + 1) / sampleRate;
                notches_[f][ch][h].notch(w, std::sin(w) / (2.0 * kNotchQ));
            }
        }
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
        for (int ch = 0; ch < 2; ++ch) {
            cosSums_[f][ch] = sinSums_[f][ch] = 0.0;
            for (Biquad& b : notches_[f][ch]) b.clear();
        }
    }
}

void DeHum::process(ModuleBlock& b, const Settings& s) {
    keepAligned(b);
    for (int i = 0; i < b.frames; ++i) processFrame(b.signal.left[i], b.signal.right[i], s.on, s.amount);
    if (silenceNonFinite(b)) reset();
}

void DeHum::processFrame(float& L, float& R, bool on, float amount) {
    const float in[2] = {L, R};
    float notched[kFamilies][2];
    for (int f = 0; f < kFamilies; ++f) {
        const double s = std::sin(phases_[f]), c = std::cos(phases_[f]);
        for (int ch = 0; ch < 2; ++ch) {
            cosSums_[f][ch] += c * in[ch];
            sinSums_[f][ch] += s * in[ch];
            float x = in[ch];
            for (Biquad& b : notches_[f][ch]) x = static_cast<float>(b.process(x));
            notched[f][ch] = x;
        }
        phases_[f] += kTwoPi * kFundamentalsHz[f] / sampleRate_;
        if (phases_[f] >= kTwoPi) phases_[f] -= kTwoPi;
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
