#include "engine/modules/BreathControl.h"
#include "engine/CpuClones.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/Smoothing.h"

namespace orvane {

namespace {
constexpr double kMinAnalysisEnergy = 1e-10;
constexpr float kVoicedCorrelation = 0.55f, kVoicedMinRms = 0.003f;
constexpr float kVoiceLevelHold = 0.995f, kVoiceLevelDecay = 0.999f;
constexpr float kBreathMaxCorrelation = 0.3f;
constexpr float kBreathMinCrossings = 0.06f, kBreathMaxCrossings = 0.38f;
constexpr float kBreathMinRms = 3e-4f, kMinVoiceLevel = 0.006f, kBreathMaxShareOfVoice = 0.65f;
}  // namespace

void BreathControl::prepare(double sampleRate, int) {
    decimation_ = std::max(1, static_cast<int>(std::lround(sampleRate / kAnalysisRateHz)));
    antiAlias_ = static_cast<float>(1.0 - std::exp(-kTwoPi * kAntiAliasHz / sampleRate));
    attenuate_ = smoothingCoefficient(kAttenuateSeconds, sampleRate);
    recover_ = smoothingCoefficient(kRecoverSeconds, sampleRate);
    reset();
}

void BreathControl::reset() {
    std::fill(std::begin(ring_), std::end(ring_), 0.0f);
    writePosition_ = hopCounter_ = breathCount_ = decimationCounter_ = 0;
    lowPass1_ = lowPass2_ = 0.0f;
    current_ = target_ = 1.0f;
    voiceLevel_ = 0.0f;
}

void BreathControl::process(ModuleBlock& b, const Settings& s) {
    keepAligned(b);
    if (s.on) {
        for (int i = 0; i < b.frames; ++i) processFrame(b.signal.left[i], b.signal.right[i], true, s.amount);
    } else if (b.frames > 0) {
        feedAnalysis(b.signal.left, b.signal.right, b.frames);
        // What processFrame() leaves switched off after every sample; the signal passes exactly.
        breathCount_ = 0;
        current_ = target_ = 1.0f;
    }
    if (silenceNonFinite(b)) reset();
}

inline void BreathControl::feedSample(float x, float& lowPass1, float& lowPass2, int& decimationCounter, bool on) {
    lowPass1 += antiAlias_ * (x - lowPass1);
    lowPass2 += antiAlias_ * (lowPass1 - lowPass2);
    if (++decimationCounter >= decimation_) {
        decimationCounter = 0;
        ring_[writePosition_] = lowPass2;
        writePosition_ = (writePosition_ + 1) % kRingSize;
        if (hopCounter_ >= kHopDecimated - 1) {
            hopCounter_ = 0;
            analyse(on);
        } else {
            ++hopCounter_;
        }
    }
}

void BreathControl::feedAnalysis(const float* left, const float* right, int n) {
    // The filters and the counter in locals for the run, so that they stay in registers.
    float lowPass1 = lowPass1_, lowPass2 = lowPass2_;
    int decimationCounter = decimationCounter_;
    for (int i = 0; i < n; ++i) {
        const float x = std::fabs(right[i]) > std::fabs(left[i]) ? right[i] : left[i];
        feedSample(x, lowPass1, lowPass2, decimationCounter, false);
    }
    lowPass1_ = lowPass1;
    lowPass2_ = lowPass2;
    decimationCounter_ = decimationCounter;
}

namespace {

constexpr int kLagLanes = 8;  // lags summed side by side
// Vectors of four doubles: the default clone carries them in two halves, which GCC notes as an
// ABI change; they never cross a function boundary here.
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));

// For the lags first, first + 2, ... (kLagLanes of them, all even): the sums over k of x[k] x[k + lag]
// and x[k + lag]^2 for k + lag < n, each added in the order of k, as one lag alone would add them
// (the sums of x[k]^2 are the running sums the caller keeps). even/odd hold x[2m] and x[2m + 1],
// so the lags' partners of one k lie side by side. A wider clone is picked at load time where the
// processor has AVX2 (no FMA: the same bits).
ORVANE_AVX2_CLONES void lagSums(const double* x, const double* even, const double* odd, int n, int first,
                                double* cross, double* tail) {
    // Vectors reach the helpers by reference only: passed by value between the AVX2 clone and a
    // helper compiled without AVX they would change the calling convention, which clang refuses.
    const auto load = [](Lanes& v, const double* p) { __builtin_memcpy(&v, p, sizeof v); };
    const auto store = [](double* p, const Lanes& v) { __builtin_memcpy(p, &v, sizeof v); };
    Lanes c0 = {}, c1 = {}, t0 = {}, t1 = {};
    const int common = n - (first + 2 * (kLagLanes - 1));  // every lag's k runs at least this far
    for (int k = 0; k < common; ++k) {
        const double* partners = (k % 2 == 0 ? even : odd) + (k + first) / 2;
        Lanes v0, v1;
        load(v0, partners);
        load(v1, partners + 4);
        const Lanes a = {x[k], x[k], x[k], x[k]};
        c0 += a * v0;
        c1 += a * v1;
        t0 += v0 * v0;
        t1 += v1 * v1;
    }
    store(cross, c0);
    store(cross + 4, c1);
    store(tail, t0);
    store(tail + 4, t1);
    for (int l = 0; l < kLagLanes; ++l) {
        const int lag = first + 2 * l;
        for (int k = std::max(common, 0); k + lag < n; ++k) {
            cross[l] += x[k] * x[k + lag];
            tail[l] += x[k + lag] * x[k + lag];
        }
    }
}

}  // namespace

void BreathControl::analyse(bool on) {
    float x[kRingSize];
    for (int k = 0; k < kRingSize; ++k) x[k] = ring_[(writePosition_ + k) % kRingSize];

    // The energy as it runs: running[m] is the sum of x[k]^2 over k < m, added in the order of k,
    // which is also each lag's sum of its first samples' squares.
    int crossings = 0;
    double running[kRingSize + 1];
    running[0] = 0.0;
    for (int k = 0; k < kRingSize; ++k) {
        running[k + 1] = running[k] + static_cast<double>(x[k]) * x[k];
        if (k > 0 && x[k - 1] * x[k] < 0.0f) ++crossings;
    }
    const double energy = running[kRingSize];
    const float rms = static_cast<float>(std::sqrt(energy / kRingSize));

    // The voicing decides two things: whether the voice level follows this frame (only above
    // kVoicedMinRms; below, the level decays whatever the voicing) and, while on, whether the frame
    // can be a breath. Off and quiet, neither needs it.
    float voicing = 0.0f;
    if (energy > kMinAnalysisEnergy && (on || rms > kVoicedMinRms)) {
        static_assert(kLagStep == 2 && kMinLag % 2 == 0,
                      "the lags' partners are read from the even or odd samples");
        double xd[kRingSize + 2 * kLagLanes], even[kRingSize / 2 + kLagLanes], odd[kRingSize / 2 + kLagLanes];
        for (int k = 0; k < kRingSize; ++k) xd[k] = x[k];
        for (int k = kRingSize; k < kRingSize + 2 * kLagLanes; ++k) xd[k] = 0.0;  // never summed
        for (int m = 0; m < kRingSize / 2 + kLagLanes; ++m) {
            even[m] = xd[2 * m];
            odd[m] = xd[2 * m + 1];
        }
        for (int lag = kMinLag; lag <= kMaxLag; lag += kLagStep * kLagLanes) {
            double cross[kLagLanes], tail[kLagLanes];
            lagSums(xd, even, odd, kRingSize, lag, cross, tail);
            for (int l = 0; l < kLagLanes && lag + kLagStep * l <= kMaxLag; ++l) {
                const double head = running[kRingSize - (lag + kLagStep * l)];
                voicing = std::max(voicing, static_cast<float>(cross[l] / std::sqrt(head * tail[l] + 1e-20)));
            }
            // The voicing only grows from here: once above both thresholds, no comparison below changes.
            if (voicing > kVoicedCorrelation && !(voicing < kBreathMaxCorrelation)) break;
        }
    }

    if (voicing > kVoicedCorrelation && rms > kVoicedMinRms)
        voiceLevel_ = std::max(rms, kVoiceLevelHold * voiceLevel_);
    else
        voiceLevel_ *= kVoiceLevelDecay;

    const float crossingRate = static_cast<float>(crossings) / (kRingSize - 1);
    const bool breath = voicing < kBreathMaxCorrelation && crossingRate > kBreathMinCrossings &&
                        crossingRate < kBreathMaxCrossings && rms > kBreathMinRms &&
                        voiceLevel_ > kMinVoiceLevel && rms < kBreathMaxShareOfVoice * voiceLevel_;
    breathCount_ = breath ? std::min(breathCount_ + 1, kMaxBreathCount) : std::max(breathCount_ - 2, 0);
    target_ = breathCount_ >= kBreathFramesNeeded ? kBreathGain : 1.0f;
}

void BreathControl::processFrame(float& L, float& R, bool on, float amount) {
    feedSample(std::fabs(R) > std::fabs(L) ? R : L, lowPass1_, lowPass2_, decimationCounter_, on);

    const float g = on ? target_ : 1.0f;
    current_ += (g - current_) * (current_ > g ? attenuate_ : recover_);
    if (!on) {
        breathCount_ = 0;
        current_ = target_ = 1.0f;
        return;  // the signal passes exactly
    }
    const float a = std::clamp(amount, 0.0f, 1.0f);
    const float gain = 1.0f + a * (current_ - 1.0f);
    L *= gain;
    R *= gain;
}

}  // namespace orvane
