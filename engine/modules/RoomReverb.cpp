#include "engine/modules/RoomReverb.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// The running largest magnitude; a NaN, once seen, stays.
inline void noteWritten(float& loudest, float v) {
    const float m = std::fabs(v);
    if (m > loudest || m != m) loudest = m;
}

constexpr int kCombTuning[RoomReverb::kCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassTuning[RoomReverb::kAllpasses] = {556, 441, 341, 225};

size_t scaledLength(int tuning, int channel, double sampleRate) {
    const int length = static_cast<int>((tuning + RoomReverb::kStereoSpread * channel) * sampleRate /
                                        RoomReverb::kTuningRate);
    return static_cast<size_t>(std::max(1, length));
}

void advance(uint64_t& position, size_t length) {
    if (++position >= length) position = 0;
}

}  // namespace

void RoomReverb::Ramp::start(float value, int steps) {
    target = value;
    remaining = steps;
    step = (value - current) / static_cast<float>(steps);
}

void RoomReverb::Ramp::advance() {
    if (remaining <= 0) return;
    if (--remaining == 0)
        current = target;
    else
        current += step;
}

RoomReverb::RoomReverb() { setSampleRate(kTuningRate); }

void RoomReverb::setSampleRate(double sampleRate) {
    sampleRate_ = sampleRate;
    for (int channel = 0; channel < 2; ++channel) {
        Comb* combs = channel == 0 ? combsL_ : combsR_;
        Allpass* allpasses = channel == 0 ? allpassesL_ : allpassesR_;
        for (int k = 0; k < kCombs; ++k)
            combs[k].buffer.resize(scaledLength(kCombTuning[k], channel, sampleRate));
        for (int k = 0; k < kAllpasses; ++k)
            allpasses[k].buffer.resize(scaledLength(kAllpassTuning[k], channel, sampleRate));
    }
    reset();
}

void RoomReverb::reset() {
    for (int channel = 0; channel < 2; ++channel) {
        Comb* combs = channel == 0 ? combsL_ : combsR_;
        Allpass* allpasses = channel == 0 ? allpassesL_ : allpassesR_;
        for (int k = 0; k < kCombs; ++k) {
            std::fill(combs[k].buffer.begin(), combs[k].buffer.end(), 0.0f);
            combs[k].position = 0;
            combs[k].filterState = 0.0f;
        }
        for (int k = 0; k < kAllpasses; ++k) {
            std::fill(allpasses[k].buffer.begin(), allpasses[k].buffer.end(), 0.0f);
            allpasses[k].position = 0;
        }
    }
}

void RoomReverb::processStereo(float* L, float* R, int n) {
    if (trackWritten)
        run<true>(L, R, n);
    else
        run<false>(L, R, n);
}

template <bool Track>
void RoomReverb::run(float* L, float* R, int n) {
    float loudest = loudestWritten;
    for (int s = 0; s < n; ++s) {
        roomSize.advance();
        damping.advance();
        const float r = roomSize.current, d = damping.current;
        const float input = (L[s] + R[s]) * kInputGain;
        float out[2];
        for (int channel = 0; channel < 2; ++channel) {
            Comb* combs = channel == 0 ? combsL_ : combsR_;
            Allpass* allpasses = channel == 0 ? allpassesL_ : allpassesR_;
            float sum = 0.0f;
            for (int k = 0; k < kCombs; ++k) {
                Comb& c = combs[k];
                const float y = c.buffer[c.position];
                c.filterState = y * (1.0f - d) + c.filterState * d;
                c.buffer[c.position] = c.filterState * r + input;
                if constexpr (Track) noteWritten(loudest, c.buffer[c.position]);
                advance(c.position, c.buffer.size());
                sum += y;
            }
            float x = sum;
            for (int k = 0; k < kAllpasses; ++k) {
                Allpass& a = allpasses[k];
                const float b = a.buffer[a.position];
                a.buffer[a.position] = x + kAllpassFeedback * b;
                if constexpr (Track) noteWritten(loudest, a.buffer[a.position]);
                advance(a.position, a.buffer.size());
                x = b - x;
            }
            out[channel] = x;
        }
        const float wet1 = (width / 2.0f + 0.5f) * wetGain;
        const float wet2 = (0.5f - width / 2.0f) * wetGain;
        const float l = L[s], rr = R[s];
        L[s] = l * dryGain + out[0] * wet1 + out[1] * wet2;
        R[s] = rr * dryGain + out[1] * wet1 + out[0] * wet2;
    }
    loudestWritten = loudest;
}

}  // namespace orvane
