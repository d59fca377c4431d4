#include "engine/modules/Dereverb.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr double kAmountSmoothingSeconds = 0.03;
constexpr double kMinHz = 60.0, kMaxHz = 10000.0;
constexpr double kSilentPower = 1e-14;
constexpr uint64_t kWarmUpFrames = 10;  // bins are processed from frame 11 on
constexpr double kForgetting = 0.995;
constexpr double kErrorSmoothing = 0.9;
constexpr double kLateSeconds = 0.12;
constexpr double kLateWeight = 0.65;
constexpr double kMinLateGainSquared = 0.04;
constexpr double kUnstableDiagonal = 1e8;
constexpr double kFreshDiagonal = 100.0;
constexpr double kFreshErrorPower = 1e-6;
constexpr float kGainSmoothing = 0.5f;
// The one-pole amount is set to its target once within half a float step at 1 (it would stall
// short of 0 otherwise): at 0 the processed signal is not heard and its synthesis can wait.
constexpr float kAmountSnap = 5.9604645e-8f;

constexpr int kTaps = Dereverb::kTaps;
constexpr int kLanes = Dereverb::kLanes;

// Place of row i, column j >= i in the kept upper triangle, row by row.
constexpr int triangle(int i, int j) { return i * kTaps - i * (i - 1) / 2 + (j - i); }

// Vectors of kLanes doubles: the default clone carries them in two halves, which GCC notes as an
// ABI change; they never cross a function boundary here.
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));

// The recursive-least-squares step of one group, every lane at once; only lanes marked active
// keep their result. Taps x (frames 3 .. 10 back) and the current bins X come in as doubles.
// Out: the prediction error per lane. A wider clone is picked at load time where the processor
// has AVX2 (no FMA, so every machine computes the same bits).
__attribute__((target_clones("avx2", "default"))) void updateGroup(
    Dereverb::Group& g, const double (&xr)[kTaps][kLanes], const double (&xi)[kTaps][kLanes],
    const double* Xr, const double* Xi, const bool* active, double* errRe, double* errIm) {
    const auto load = [](const double* p) {
        Lanes v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    };
    const auto store = [](double* p, Lanes v) { __builtin_memcpy(p, &v, sizeof v); };
    Lanes x_r[kTaps], x_i[kTaps];
    for (int j = 0; j < kTaps; ++j) {
        x_r[j] = load(xr[j]);
        x_i[j] = load(xi[j]);
    }
    // Prediction from the old weights: sum of conj(w_j) x_j.
    Lanes pr = {}, pi = {};
    for (int j = 0; j < kTaps; ++j) {
        const Lanes wr = load(g.weightRe[j]), wi = load(g.weightIm[j]);
        pr += wr * x_r[j] + wi * x_i[j];
        pi += wr * x_i[j] - wi * x_r[j];
    }
    const Lanes er = load(Xr) - pr, ei = load(Xi) - pi;
    const Lanes errorPower =
        kErrorSmoothing * load(g.errorPower) + (1.0 - kErrorSmoothing) * (er * er + ei * ei);

    // u = P x, the lower triangle read as the conjugate of the upper.
    Lanes ur[kTaps], ui[kTaps];
    for (int i = 0; i < kTaps; ++i) {
        Lanes sr = {}, si = {};
        for (int j = 0; j < kTaps; ++j) {
            Lanes mr, mi;
            if (j >= i) {
                mr = load(g.matrixRe[triangle(i, j)]);
                mi = load(g.matrixIm[triangle(i, j)]);
            } else {
                mr = load(g.matrixRe[triangle(j, i)]);
                mi = -load(g.matrixIm[triangle(j, i)]);
            }
            sr += mr * x_r[j] - mi * x_i[j];
            si += mr * x_i[j] + mi * x_r[j];
        }
        ur[i] = sr;
        ui[i] = si;
    }
    Lanes xu = {};
    for (int i = 0; i < kTaps; ++i) xu += x_r[i] * ur[i] + x_i[i] * ui[i];

    double d[kLanes];
    const Lanes floorPower = {1e-8, 1e-8, 1e-8, 1e-8};
    const Lanes denominator = kForgetting * (errorPower < floorPower ? floorPower : errorPower) + xu;
    store(d, denominator);
    double inverse[kLanes];
    bool update[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        d[l] = std::max(d[l], 1e-10);
        // An infinite denominator skips the update; inactive lanes are left as they are.
        update[l] = active[l] && !std::isinf(d[l]);
        inverse[l] = update[l] ? 1.0 / d[l] : 0.0;
    }
    const Lanes invD = load(inverse);
    constexpr double kInverseForgetting = 1.0 / kForgetting;

    // w += (u / d) conj(e); P = (P - u conj(u)^T / d) / forgetting, only where the lane updates
    // (elsewhere the blend keeps the old values).
    Lanes vr[kTaps], vi[kTaps];
    for (int i = 0; i < kTaps; ++i) {
        vr[i] = ur[i] * invD;
        vi[i] = ui[i] * invD;
    }
    using Mask = long long __attribute__((vector_size(kLanes * sizeof(long long))));
    const Mask keep = {update[0] ? 0LL : -1LL, update[1] ? 0LL : -1LL, update[2] ? 0LL : -1LL,
                       update[3] ? 0LL : -1LL};
    for (int i = 0; i < kTaps; ++i) {
        const Lanes wr = load(g.weightRe[i]), wi = load(g.weightIm[i]);
        const Lanes nr = wr + (vr[i] * er + vi[i] * ei), ni = wi + (vi[i] * er - vr[i] * ei);
        store(g.weightRe[i], keep ? wr : nr);
        store(g.weightIm[i], keep ? wi : ni);
    }
    for (int i = 0; i < kTaps; ++i)
        for (int j = i; j < kTaps; ++j) {
            const int at = triangle(i, j);
            const Lanes mr = load(g.matrixRe[at]), mi = load(g.matrixIm[at]);
            const Lanes tr = vr[i] * ur[j] + vi[i] * ui[j];
            const Lanes ti = vi[i] * ur[j] - vr[i] * ui[j];
            const Lanes nr = (mr - tr) * kInverseForgetting, ni = (mi - ti) * kInverseForgetting;
            store(g.matrixRe[at], keep ? mr : nr);
            store(g.matrixIm[at], keep ? mi : ni);
        }
    // The error power changes wherever the lane is active.
    double newPower[kLanes];
    store(newPower, errorPower);
    store(errRe, er);
    store(errIm, ei);
    for (int l = 0; l < kLanes; ++l)
        if (active[l]) g.errorPower[l] = newPower[l];
}

}  // namespace

Dereverb::Dereverb() = default;

void Dereverb::prepare(double sr, int) {
    sampleRate = sr;
    amountCoefficient = static_cast<float>(1.0 - std::exp(-1.0 / (kAmountSmoothingSeconds * sr)));
    firstBin = kBins;
    int lastBin = -1;
    for (int k = 0; k < kBins; ++k) {
        const double f = k * sampleRate / kFrameSize;
        if (f < kMinHz || f > kMaxHz) continue;
        firstBin = std::min(firstBin, k);
        lastBin = k;
    }
    binCount = std::max(lastBin - firstBin + 1, 0);
    lateDecay = std::exp(-double(kHopSize) / (kLateSeconds * sampleRate));
    groupsPerChannel = (binCount + kLanes - 1) / kLanes;
    groups.resize(static_cast<size_t>(2 * groupsPerChannel));
    history.resize(static_cast<size_t>(kHistoryFrames * 2 * kBins));
    reset();
}

void Dereverb::freshLane(Group& g, int l) {
    for (int j = 0; j < kTaps; ++j) g.weightRe[j][l] = g.weightIm[j][l] = 0.0;
    for (int i = 0; i < kTaps; ++i)
        for (int j = i; j < kTaps; ++j) {
            g.matrixRe[triangle(i, j)][l] = i == j ? kFreshDiagonal : 0.0;
            g.matrixIm[triangle(i, j)][l] = 0.0;
        }
    g.errorPower[l] = kFreshErrorPower;
    g.latePower[l] = 0.0;
    g.gain[l] = 1.0f;
}

void Dereverb::reset() {
    smoothedAmount = 0.0f;
    frames = 0;
    stage.reset();
    for (Group& g : groups)
        for (int l = 0; l < kLanes; ++l) freshLane(g, l);
    std::fill(history.begin(), history.end(), std::complex<float>{});
}

Dereverb::Band Dereverb::band(int channel, int bin) const {
    Band b;
    const int offset = bin - firstBin;
    if (offset < 0 || offset >= binCount) return b;  // never processed: a fresh band
    const Group& g = groups[static_cast<size_t>(channel * groupsPerChannel + offset / kLanes)];
    const int l = offset % kLanes;
    for (int j = 0; j < kTaps; ++j) b.weights[static_cast<size_t>(j)] = {g.weightRe[j][l], g.weightIm[j][l]};
    for (int i = 0; i < kTaps; ++i)
        for (int j = i; j < kTaps; ++j) {
            const std::complex<double> p{g.matrixRe[triangle(i, j)][l], g.matrixIm[triangle(i, j)][l]};
            b.inverseCorrelation[static_cast<size_t>(i * kTaps + j)] = p;
            b.inverseCorrelation[static_cast<size_t>(j * kTaps + i)] = std::conj(p);
        }
    b.errorPower = g.errorPower[l];
    b.latePower = g.latePower[l];
    b.gain = g.gain[l];
    return b;
}

void Dereverb::process(ModuleBlock& b, const Settings& s) {
    const float target = s.on ? std::clamp(s.amount, 0.0f, 1.0f) : 0.0f;
    forEachFrame(b, [&](float& L, float& R, float& dL, float& dR, float& aL, float& aR) {
        smoothedAmount += amountCoefficient * (target - smoothedAmount);
        if (std::fabs(target - smoothedAmount) < kAmountSnap) smoothedAmount = target;
        if (stage.push(L, R, dL, dR, aL, aR, smoothedAmount)) frame();
    });
    if (silenceNonFinite(b)) reset();
}

void Dereverb::processGroup(int ch, int groupIndex, std::complex<float>* X) {
    const uint64_t t = frames;
    Group& g = groups[static_cast<size_t>(ch * groupsPerChannel + groupIndex)];
    const int first = firstBin + groupIndex * kLanes;

    bool active[kLanes];
    bool any = false;
    double Xr[kLanes], Xi[kLanes], power[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        const int k = first + l;
        const bool inside = k - firstBin < binCount;
        Xr[l] = inside ? X[k].real() : 0.0;
        Xi[l] = inside ? X[k].imag() : 0.0;
        power[l] = Xr[l] * Xr[l] + Xi[l] * Xi[l];
        active[l] = inside && power[l] >= kSilentPower;
        any = any || active[l];
    }
    if (!any) return;

    alignas(32) double xr[kTaps][kLanes], xi[kTaps][kLanes];
    for (int j = 0; j < kTaps; ++j) {
        const uint64_t frame = t - kFirstTapFrames - static_cast<uint64_t>(j);
        const std::complex<float>* row =
            history.data() + ((frame % kHistoryFrames) + kHistoryFrames * static_cast<uint64_t>(ch)) * kBins;
        for (int l = 0; l < kLanes; ++l) {
            const int k = std::min(first + l, kBins - 1);
            xr[j][l] = row[k].real();
            xi[j][l] = row[k].imag();
        }
    }
    double er[kLanes], ei[kLanes];
    updateGroup(g, xr, xi, Xr, Xi, active, er, ei);

    const double a = lateDecay;
    for (int l = 0; l < kLanes; ++l) {
        if (!active[l]) continue;
        // Beyond the matrix check, a non-finite error power also resets the band, so a burst of
        // non-finite input cannot leave a band stuck once the history has cleared.
        const double p00 = g.matrixRe[0][l];
        if (!std::isfinite(p00) || p00 > kUnstableDiagonal || !std::isfinite(g.errorPower[l]))
            freshLane(g, l);

        g.latePower[l] = a * g.latePower[l] + (1.0 - a) * (xr[0][l] * xr[0][l] + xi[0][l] * xi[0][l]);
        if (!std::isfinite(g.latePower[l])) freshLane(g, l);

        const double lateGain = std::sqrt(
            std::max(1.0 - kLateWeight * g.latePower[l] / std::max(power[l], 1e-9), kMinLateGainSquared));
        const double predictionGain =
            std::sqrt(er[l] * er[l] + ei[l] * ei[l]) / std::max(std::sqrt(power[l]), 1e-9);
        double gain = std::min(predictionGain, lateGain);
        gain = gain < kMinGain ? kMinGain : std::min(gain, 1.0);
        float gf = static_cast<float>(gain);
        if (!std::isfinite(gf)) {
            freshLane(g, l);
            gf = 1.0f;
        }
        g.gain[l] += (gf - g.gain[l]) * kGainSmoothing;
        X[first + l] *= g.gain[l];
    }
}

void Dereverb::frame() {
    for (int ch = 0; ch < 2; ++ch) {
        auto& X = spectrum[static_cast<size_t>(ch)];
        stage.analyseInput(ch, X.data());
        std::copy_n(X.data(), kBins,
                    history.data() +
                        ((frames % kHistoryFrames) + kHistoryFrames * static_cast<uint64_t>(ch)) * kBins);
        if (frames > kWarmUpFrames)
            for (int group = 0; group < groupsPerChannel; ++group) processGroup(ch, group, X.data());
        stage.synthesise(ch, X.data());
    }
    ++frames;
}

}  // namespace orvane
