#include "engine/modules/Dereverb.h"
#include "engine/CpuClones.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr double kAmountSmoothingSeconds = 0.03;
constexpr double kMinHz = 60.0, kMaxHz = 10000.0;
constexpr double kSilentPower = 1e-14;
constexpr uint64_t kWarmUpFrames = 10;  // bins are processed from frame 11 on
constexpr double kForgetting = 0.995;
constexpr double kByForgetting = 1.0 / kForgetting;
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
constexpr int kSpreadMarginSamples = 64;

constexpr int kTaps = Dereverb::kTaps;
constexpr int kLanes = Dereverb::kLanes;

// Place of row i, column j >= i in the kept upper triangle, row by row.
constexpr int triangle(int i, int j) { return i * kTaps - i * (i - 1) / 2 + (j - i); }

// Vectors of kLanes doubles: the default clone carries them in two halves, which GCC notes as an
// ABI change; they never cross a function boundary here.
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));

using Mask = long long __attribute__((vector_size(kLanes * sizeof(long long))));

// The rest of the last frame's update where a lane updates: w += (u / d) conj(e);
// P = (P - u u^H / d) / forgetting, each quotient taken as a product with the reciprocal (1/d
// rounded once per lane, 1/forgetting once). The same operations in the same order as the update
// written with complex numbers. u_i conj(u_i) has no imaginary part, so the diagonal's imaginary
// parts stay the 0 they start from (while anything is finite; otherwise the band restarts).
// With kSome, only the lanes that `keep` does not hold take the update.
template <bool kSome>
__attribute__((always_inline)) inline void updateLanes(Dereverb::Group& g, const Mask& keep) {
    const auto load = [](Lanes& v, const double* p) { __builtin_memcpy(&v, p, sizeof v); };
    const auto store = [](double* p, const Lanes& v) { __builtin_memcpy(p, &v, sizeof v); };
    Lanes y, er, ei;
    load(y, g.reciprocal);
    load(er, g.errorRe);
    load(ei, g.errorIm);
    Lanes ur[kTaps], ui[kTaps];
    for (int i = 0; i < kTaps; ++i) {
        load(ur[i], g.uRe[i]);
        load(ui[i], g.uIm[i]);
    }
    // w_i += (u_i / d) conj(e)
    for (int i = 0; i < kTaps; ++i) {
        const Lanes qr = ur[i] * y, qi = ui[i] * y;
        Lanes wr, wi;
        load(wr, g.weightRe[i]);
        load(wi, g.weightIm[i]);
        const Lanes nr = wr + (qr * er + qi * ei), ni = wi + (qi * er - qr * ei);
        store(g.weightRe[i], kSome ? (keep ? wr : nr) : nr);
        store(g.weightIm[i], kSome ? (keep ? wi : ni) : ni);
    }
    // P_ij = (P_ij - u_i conj(u_j) / d) / forgetting
    for (int i = 0; i < kTaps; ++i) {
        {
            const int at = triangle(i, i);
            Lanes mr;
            load(mr, g.matrixRe[at]);
            const Lanes tr = ur[i] * ur[i] + ui[i] * ui[i];
            const Lanes nr = (mr - tr * y) * kByForgetting;
            store(g.matrixRe[at], kSome ? (keep ? mr : nr) : nr);
        }
        for (int j = i + 1; j < kTaps; ++j) {
            const int at = triangle(i, j);
            Lanes mr, mi;
            load(mr, g.matrixRe[at]);
            load(mi, g.matrixIm[at]);
            const Lanes tr = ur[i] * ur[j] + ui[i] * ui[j];
            const Lanes ti = ui[i] * ur[j] - ur[i] * ui[j];
            const Lanes nr = (mr - tr * y) * kByForgetting, ni = (mi - ti * y) * kByForgetting;
            store(g.matrixRe[at], kSome ? (keep ? mr : nr) : nr);
            store(g.matrixIm[at], kSome ? (keep ? mi : ni) : ni);
        }
    }
}

ORVANE_AVX2_CLONES void applyUpdate(Dereverb::Group& g) {
    const Mask keep = {g.update[0] ? 0LL : -1LL, g.update[1] ? 0LL : -1LL, g.update[2] ? 0LL : -1LL,
                       g.update[3] ? 0LL : -1LL};
    if (g.update[0] && g.update[1] && g.update[2] && g.update[3])
        updateLanes<false>(g, keep);
    else
        updateLanes<true>(g, keep);
}

// Bins first .. first + kLanes - 1 of a row of spectrum values (re, im interleaved) as lanes;
// lanes past the last bin read the last bin.
__attribute__((always_inline)) inline void gatherLanes(const float* row, int first, Lanes& re, Lanes& im) {
    if (first + kLanes <= Dereverb::kBins) {
        using Floats = float __attribute__((vector_size(2 * kLanes * sizeof(float))));
        Floats f;
        __builtin_memcpy(&f, row + 2 * first, sizeof f);
        re = __builtin_convertvector(__builtin_shufflevector(f, f, 0, 2, 4, 6), Lanes);
        im = __builtin_convertvector(__builtin_shufflevector(f, f, 1, 3, 5, 7), Lanes);
        return;
    }
    for (int l = 0; l < kLanes; ++l) {
        const int k = std::min(first + l, Dereverb::kBins - 1);
        re[l] = row[2 * k];
        im[l] = row[2 * k + 1];
    }
}

// The spread part of the recursive-least-squares step for one group, every lane at once: the rest
// of the last frame's update, then, from the coming frame's taps x (frames 3 .. 10 back),
// u = P x, x^H u and the prediction sum of conj(w_j) x_j. A wider clone is picked at load time
// where the processor has AVX2 (no FMA, so every machine computes the same bits).
ORVANE_AVX2_CLONES void updateAndPrepare(Dereverb::Group& g, const float* const (&rows)[kTaps], int first) {
    // Vectors reach the helpers by reference only: passed by value between the AVX2 clone and a
    // helper compiled without AVX they would change the calling convention, which clang refuses.
    const auto load = [](Lanes& v, const double* p) { __builtin_memcpy(&v, p, sizeof v); };
    const auto store = [](double* p, const Lanes& v) { __builtin_memcpy(p, &v, sizeof v); };
    if (g.update[0] || g.update[1] || g.update[2] || g.update[3]) {
        applyUpdate(g);
        for (bool& u : g.update) u = false;
    }

    // The taps.
    Lanes x_r[kTaps], x_i[kTaps];
    for (int j = 0; j < kTaps; ++j) gatherLanes(rows[j], first, x_r[j], x_i[j]);
    Lanes pr = {}, pi = {};
    for (int j = 0; j < kTaps; ++j) {
        Lanes wr, wi;
        load(wr, g.weightRe[j]);
        load(wi, g.weightIm[j]);
        pr += wr * x_r[j] + wi * x_i[j];
        pi += wr * x_i[j] - wi * x_r[j];
    }
    store(g.predictionRe, pr);
    store(g.predictionIm, pi);
    // u = P x, the lower triangle read as the conjugate of the upper.
    Lanes xu = {};
    for (int i = 0; i < kTaps; ++i) {
        Lanes sr = {}, si = {};
        for (int j = 0; j < kTaps; ++j) {
            Lanes mr, mi;
            if (j >= i) {
                load(mr, g.matrixRe[triangle(i, j)]);
                load(mi, g.matrixIm[triangle(i, j)]);
            } else {
                load(mr, g.matrixRe[triangle(j, i)]);
                load(mi, g.matrixIm[triangle(j, i)]);
                mi = -mi;
            }
            sr += mr * x_r[j] - mi * x_i[j];
            si += mr * x_i[j] + mi * x_r[j];
        }
        store(g.uRe[i], sr);
        store(g.uIm[i], si);
    }
    for (int i = 0; i < kTaps; ++i) {
        Lanes u_r, u_i;
        load(u_r, g.uRe[i]);
        load(u_i, g.uIm[i]);
        xu += x_r[i] * u_r + x_i[i] * u_i;
    }
    store(g.xu, xu);
}

// One frame's step of the four lanes of a group as if no band restarts, as processLane writes it.
struct Step {
    alignas(32) double power[kLanes], er[kLanes], ei[kLanes],
        errorPower[kLanes], d[kLanes], reciprocal[kLanes], p00[kLanes], latePower[kLanes], gain[kLanes];
};

// Square roots of four lanes in place, two by two (SSE2, in every clone). By reference, like every
// helper here: a vector passed by value between the AVX2 clone and code without AVX would change
// the calling convention, which clang refuses.
void squareRoots(Lanes& v) {
    using Two = double __attribute__((vector_size(2 * sizeof(double))));
    Two lo = {v[0], v[1]}, hi = {v[2], v[3]};
    lo = __builtin_ia32_sqrtpd(lo);
    hi = __builtin_ia32_sqrtpd(hi);
    v = Lanes{lo[0], lo[1], hi[0], hi[1]};
}

ORVANE_AVX2_CLONES void stepLanes(const Dereverb::Group& g, const float* spectrum, const float* late, int first,
                                  double lateDecay, Step& st) {
    const auto load = [](Lanes& v, const double* p) { __builtin_memcpy(&v, p, sizeof v); };
    const auto store = [](double* p, const Lanes& v) { __builtin_memcpy(p, &v, sizeof v); };
    const double lateShare = 1.0 - lateDecay;
    const double minGain = Dereverb::kMinGain;
    const Lanes tiny8 = {1e-8, 1e-8, 1e-8, 1e-8}, tiny9 = {1e-9, 1e-9, 1e-9, 1e-9},
                tiny10 = {1e-10, 1e-10, 1e-10, 1e-10}, one = {1.0, 1.0, 1.0, 1.0},
                minGains = {minGain, minGain, minGain, minGain},
                minLate = {kMinLateGainSquared, kMinLateGainSquared, kMinLateGainSquared,
                           kMinLateGainSquared};
    Lanes Xr, Xi, Lr, Li, predictionRe, predictionIm, lastErrorPower, xu, m00, u0r, u0i, lastLatePower;
    gatherLanes(spectrum, first, Xr, Xi);
    gatherLanes(late, first, Lr, Li);
    load(predictionRe, g.predictionRe);
    load(predictionIm, g.predictionIm);
    load(lastErrorPower, g.errorPower);
    load(xu, g.xu);
    load(m00, g.matrixRe[0]);
    load(u0r, g.uRe[0]);
    load(u0i, g.uIm[0]);
    load(lastLatePower, g.latePower);
    const Lanes power = Xr * Xr + Xi * Xi;
    const Lanes er = Xr - predictionRe, ei = Xi - predictionIm;
    const Lanes e2 = er * er + ei * ei;
    const Lanes errorPower = kErrorSmoothing * lastErrorPower + (1.0 - kErrorSmoothing) * e2;
    const Lanes floored = errorPower < 1e-8 ? tiny8 : errorPower;
    const Lanes sum = kForgetting * floored + xu;
    const Lanes d = sum < 1e-10 ? tiny10 : sum;
    const Lanes y = 1.0 / d;
    const Lanes shrunk = (m00 - (u0r * u0r + u0i * u0i) * y) * kByForgetting;
    const Lanes magnitudeOfD = d < 0.0 ? -d : d;
    const Lanes p00 = magnitudeOfD != HUGE_VAL ? shrunk : m00;
    const Lanes latePower = lateDecay * lastLatePower + lateShare * (Lr * Lr + Li * Li);
    const Lanes heard = power < 1e-9 ? tiny9 : power;
    const Lanes share = 1.0 - kLateWeight * latePower / heard;
    Lanes lateGain = share < kMinLateGainSquared ? minLate : share;
    squareRoots(lateGain);
    Lanes magnitude = power;
    squareRoots(magnitude);
    Lanes errorMagnitude = e2;
    squareRoots(errorMagnitude);
    const Lanes predictionGain = errorMagnitude / (magnitude < 1e-9 ? tiny9 : magnitude);
    const Lanes smaller = lateGain < predictionGain ? lateGain : predictionGain;
    const Lanes gain = smaller < minGain ? minGains : (1.0 < smaller ? one : smaller);
    store(st.power, power);
    store(st.er, er);
    store(st.ei, ei);
    store(st.errorPower, errorPower);
    store(st.d, d);
    store(st.reciprocal, y);
    store(st.p00, p00);
    store(st.latePower, latePower);
    store(st.gain, gain);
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
    g.update[l] = false;  // nothing of an earlier frame is left to apply
    g.reciprocal[l] = 1.0;
}

void Dereverb::reset() {
    smoothedAmount = 0.0f;
    frames = 0;
    updateDone = updateGroups = 0;
    stage.reset();
    for (Group& g : groups)
        for (int l = 0; l < kLanes; ++l) freshLane(g, l);
    std::fill(history.begin(), history.end(), std::complex<float>{});
}

Dereverb::Band Dereverb::band(int channel, int bin) {
    finishUpdate();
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
    stage.pushBlock(b, target, amountCoefficient, kAmountSnap, smoothedAmount, [this] { frame(); });
    // The share of the spread work that the samples since the last frame stand for, all of it done
    // before the hop's last kSpreadMarginSamples, so the block that ends the hop carries only the
    // frame itself.
    constexpr int kSpreadSamples = kHopSize - kSpreadMarginSamples;
    const auto since = static_cast<int>(stage.pushed() % kHopSize);
    advanceUpdate((updateGroups * since + kSpreadSamples - 1) / kSpreadSamples);
    if (silenceNonFinite(b)) reset();
}

void Dereverb::advanceUpdate(int until) {
    until = std::min(until, updateGroups);
    if (updateDone >= until) return;
    // The coming frame's taps: frames 3 .. 10 before it, per channel.
    static_assert(sizeof(std::complex<float>) == 2 * sizeof(float));
    const float* rows[2][kTaps];
    for (uint64_t ch = 0; ch < 2; ++ch)
        for (int j = 0; j < kTaps; ++j) {
            const uint64_t frame = frames - kFirstTapFrames - static_cast<uint64_t>(j);
            rows[ch][j] = reinterpret_cast<const float*>(history.data() +
                                                         ((frame % kHistoryFrames) + kHistoryFrames * ch) * kBins);
        }
    for (; updateDone < until; ++updateDone) {
        const int ch = updateDone / groupsPerChannel;
        const int first = firstBin + (updateDone % groupsPerChannel) * kLanes;
        updateAndPrepare(groups[static_cast<size_t>(updateDone)], rows[ch], first);
    }
}

// One lane's step, written out: the way a band that restarts takes.
void Dereverb::processLane(Group& g, int l, std::complex<float>& Xk, std::complex<float> lateK) {
    const double Xr = Xk.real(), Xi = Xk.imag();
    const double power = Xr * Xr + Xi * Xi;
    if (!(power >= kSilentPower)) return;  // a silent bin passes and its band is untouched

    // The error against the prediction from the old weights, the error power, and d.
    const double er = Xr - g.predictionRe[l], ei = Xi - g.predictionIm[l];
    g.errorPower[l] = kErrorSmoothing * g.errorPower[l] + (1.0 - kErrorSmoothing) * (er * er + ei * ei);
    const double floored = g.errorPower[l] < 1e-8 ? 1e-8 : g.errorPower[l];
    const double d = std::max(kForgetting * floored + g.xu[l], 1e-10);
    // An infinite denominator skips the update of weights and matrix.
    const bool update = !std::isinf(d);
    const double y = 1.0 / d;
    g.reciprocal[l] = update ? y : 1.0;
    g.errorRe[l] = er;
    g.errorIm[l] = ei;
    g.update[l] = update;

    // The matrix's first diagonal element as the update will leave it. Beyond the matrix
    // check, a non-finite error power also resets the band, so a burst of non-finite input
    // cannot leave a band stuck once the history has cleared.
    double p00 = g.matrixRe[0][l];
    if (update) p00 = (p00 - (g.uRe[0][l] * g.uRe[0][l] + g.uIm[0][l] * g.uIm[0][l]) * y) * kByForgetting;
    if (!std::isfinite(p00) || p00 > kUnstableDiagonal || !std::isfinite(g.errorPower[l])) freshLane(g, l);

    const double lr = lateK.real(), li = lateK.imag();
    g.latePower[l] = lateDecay * g.latePower[l] + (1.0 - lateDecay) * (lr * lr + li * li);
    if (!std::isfinite(g.latePower[l])) freshLane(g, l);

    const double lateGain =
        std::sqrt(std::max(1.0 - kLateWeight * g.latePower[l] / std::max(power, 1e-9), kMinLateGainSquared));
    // Magnitudes from the powers rather than by hypot: the gain does not feed the recursion
    // and is rounded to float, so a last-bit difference could move one gain by a float
    // step at most, never accumulate.
    const double predictionGain = std::sqrt(er * er + ei * ei) / std::max(std::sqrt(power), 1e-9);
    double gain = std::min(predictionGain, lateGain);
    gain = gain < kMinGain ? kMinGain : std::min(gain, 1.0);
    float gf = static_cast<float>(gain);
    if (!std::isfinite(gf)) {
        freshLane(g, l);
        gf = 1.0f;
    }
    g.gain[l] += (gf - g.gain[l]) * kGainSmoothing;
    Xk *= g.gain[l];
}

void Dereverb::processGroup(int ch, int groupIndex, std::complex<float>* X) {
    Group& g = groups[static_cast<size_t>(ch * groupsPerChannel + groupIndex)];
    const int first = firstBin + groupIndex * kLanes;
    const std::complex<float>* late =
        history.data() +
        (((frames - kFirstTapFrames) % kHistoryFrames) + kHistoryFrames * static_cast<uint64_t>(ch)) * kBins;
    // Every lane's step at once, as if no band restarts: the operations of processLane in its
    // order, so a lane that does not restart takes these values as they are (the same bits).
    Step st;
    stepLanes(g, reinterpret_cast<const float*>(X), reinterpret_cast<const float*>(late), first, lateDecay, st);
    for (int l = 0; l < kLanes; ++l) {
        const int k = first + l;
        if (k - firstBin >= binCount) break;
        if (!(st.power[l] >= kSilentPower)) continue;  // a silent bin passes and its band is untouched
        const float gf = static_cast<float>(st.gain[l]);
        const bool restarts = !std::isfinite(st.p00[l]) || st.p00[l] > kUnstableDiagonal ||
                              !std::isfinite(st.errorPower[l]) || !std::isfinite(st.latePower[l]) ||
                              !std::isfinite(gf);
        if (restarts) {
            processLane(g, l, X[k], late[k]);
            continue;
        }
        const bool update = std::fabs(st.d[l]) != HUGE_VAL;
        g.errorPower[l] = st.errorPower[l];
        g.reciprocal[l] = update ? st.reciprocal[l] : 1.0;
        g.errorRe[l] = st.er[l];
        g.errorIm[l] = st.ei[l];
        g.update[l] = update;
        g.latePower[l] = st.latePower[l];
        g.gain[l] += (gf - g.gain[l]) * kGainSmoothing;
        X[k] *= g.gain[l];
    }
}

void Dereverb::frame() {
    finishUpdate();  // whatever of the last frame's update the blocks of this hop left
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
    // From the frame before the first processed one on, the next frame needs its products.
    updateDone = 0;
    updateGroups = frames > kWarmUpFrames ? 2 * groupsPerChannel : 0;
}

}  // namespace orvane
