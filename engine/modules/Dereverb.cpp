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

// Vectors of four doubles (half a group) and of eight (a whole group, where the processor has
// AVX-512). The default clone carries them in parts, which GCC notes as an ABI change; they never
// cross a function boundary by value here: passed by value between code for different processors
// they would change the calling convention, which clang refuses.
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));
using Wide = double __attribute__((vector_size(8 * sizeof(double))));
static_assert(kLanes == 8);
using FloatsOf4 = float __attribute__((vector_size(8 * sizeof(float))));   // four bins, re and im
using FloatsOf8 = float __attribute__((vector_size(16 * sizeof(float))));  // eight bins
template <typename V>
constexpr int kWidth = sizeof(V) / sizeof(double);
template <typename V>
using MaskOf = decltype(V{} < V{});

template <typename V>
__attribute__((always_inline)) inline void load(V& v, const double* p) {
    __builtin_memcpy(&v, p, sizeof v);
}
template <typename V>
__attribute__((always_inline)) inline void store(double* p, const V& v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// Bins first, first + 1, ... of a row of spectrum values (re, im interleaved) as lanes; lanes past
// the last bin read the last bin.
template <typename V>
__attribute__((always_inline)) inline void gatherLanes(const float* row, int first, V& re, V& im) {
    constexpr int w = kWidth<V>;
    if (first + w <= Dereverb::kBins) {
        if constexpr (w == 4) {
            FloatsOf4 f;
            __builtin_memcpy(&f, row + 2 * first, sizeof f);
            re = __builtin_convertvector(__builtin_shufflevector(f, f, 0, 2, 4, 6), V);
            im = __builtin_convertvector(__builtin_shufflevector(f, f, 1, 3, 5, 7), V);
        } else {
            FloatsOf8 f;
            __builtin_memcpy(&f, row + 2 * first, sizeof f);
            re = __builtin_convertvector(__builtin_shufflevector(f, f, 0, 2, 4, 6, 8, 10, 12, 14), V);
            im = __builtin_convertvector(__builtin_shufflevector(f, f, 1, 3, 5, 7, 9, 11, 13, 15), V);
        }
        return;
    }
    for (int l = 0; l < w; ++l) {
        const int k = std::min(first + l, Dereverb::kBins - 1);
        re[l] = row[2 * k];
        im[l] = row[2 * k + 1];
    }
}

// The rest of the last frame's update for the lanes from `at` on where a lane updates:
// w += (u / d) conj(e); P = (P - u u^H / d) / forgetting, each quotient taken as a product with the
// reciprocal (1/d rounded once per lane, 1/forgetting once). The same operations in the same order
// as the update written with complex numbers. u_i conj(u_i) has no imaginary part, so the
// diagonal's imaginary parts stay the 0 they start from (while anything is finite; otherwise the
// band restarts). With kSome, only the lanes that `keep` does not hold take the update.
template <typename V, bool kSome>
__attribute__((always_inline)) inline void updateLanes(Dereverb::Group& g, int at, const MaskOf<V>& keep) {
    V y, er, ei;
    load(y, g.reciprocal + at);
    load(er, g.errorRe + at);
    load(ei, g.errorIm + at);
    // w_i += (u_i / d) conj(e)
    for (int i = 0; i < kTaps; ++i) {
        V ur, ui, wr, wi;
        load(ur, g.uRe[i] + at);
        load(ui, g.uIm[i] + at);
        const V qr = ur * y, qi = ui * y;
        load(wr, g.weightRe[i] + at);
        load(wi, g.weightIm[i] + at);
        const V nr = wr + (qr * er + qi * ei), ni = wi + (qi * er - qr * ei);
        store(g.weightRe[i] + at, kSome ? (keep ? wr : nr) : nr);
        store(g.weightIm[i] + at, kSome ? (keep ? wi : ni) : ni);
    }
    // P_ij = (P_ij - u_i conj(u_j) / d) / forgetting
    V ur[kTaps], ui[kTaps];
    for (int i = 0; i < kTaps; ++i) {
        load(ur[i], g.uRe[i] + at);
        load(ui[i], g.uIm[i] + at);
    }
    for (int i = 0; i < kTaps; ++i) {
        {
            double* p = g.matrixRe[triangle(i, i)] + at;
            V mr;
            load(mr, p);
            const V tr = ur[i] * ur[i] + ui[i] * ui[i];
            const V nr = (mr - tr * y) * kByForgetting;
            store(p, kSome ? (keep ? mr : nr) : nr);
        }
        for (int j = i + 1; j < kTaps; ++j) {
            double* pr = g.matrixRe[triangle(i, j)] + at;
            double* pi = g.matrixIm[triangle(i, j)] + at;
            V mr, mi;
            load(mr, pr);
            load(mi, pi);
            const V tr = ur[i] * ur[j] + ui[i] * ui[j];
            const V ti = ui[i] * ur[j] - ur[i] * ui[j];
            const V nr = (mr - tr * y) * kByForgetting, ni = (mi - ti * y) * kByForgetting;
            store(pr, kSome ? (keep ? mr : nr) : nr);
            store(pi, kSome ? (keep ? mi : ni) : ni);
        }
    }
}

template <typename V>
__attribute__((always_inline)) inline void applyUpdate(Dereverb::Group& g, int at) {
    MaskOf<V> keep;
    bool all = true, any = false;
    for (int l = 0; l < kWidth<V>; ++l) {
        const bool u = g.update[at + l];
        keep[l] = u ? 0 : -1;
        all = all && u;
        any = any || u;
    }
    if (all)
        updateLanes<V, false>(g, at, keep);
    else if (any)
        updateLanes<V, true>(g, at, keep);
}

// From the coming frame's taps x (frames 3 .. 10 back; bins first, first + 1, ... of `rows`), for
// the lanes from `at` on: the prediction sum of conj(w_j) x_j, u = P x and x^H u.
template <typename V>
__attribute__((always_inline)) inline void prepare(Dereverb::Group& g, int at, const float* const (&rows)[kTaps],
                                                   int first) {
    V x_r[kTaps], x_i[kTaps];
    for (int j = 0; j < kTaps; ++j) gatherLanes(rows[j], first, x_r[j], x_i[j]);
    V pr = {}, pi = {};
    for (int j = 0; j < kTaps; ++j) {
        V wr, wi;
        load(wr, g.weightRe[j] + at);
        load(wi, g.weightIm[j] + at);
        pr += wr * x_r[j] + wi * x_i[j];
        pi += wr * x_i[j] - wi * x_r[j];
    }
    store(g.predictionRe + at, pr);
    store(g.predictionIm + at, pi);
    // u = P x, the lower triangle read as the conjugate of the upper.
    V xu = {};
    for (int i = 0; i < kTaps; ++i) {
        V sr = {}, si = {};
        for (int j = 0; j < kTaps; ++j) {
            V mr, mi;
            if (j >= i) {
                load(mr, g.matrixRe[triangle(i, j)] + at);
                load(mi, g.matrixIm[triangle(i, j)] + at);
            } else {
                load(mr, g.matrixRe[triangle(j, i)] + at);
                load(mi, g.matrixIm[triangle(j, i)] + at);
                mi = -mi;
            }
            sr += mr * x_r[j] - mi * x_i[j];
            si += mr * x_i[j] + mi * x_r[j];
        }
        store(g.uRe[i] + at, sr);
        store(g.uIm[i] + at, si);
        xu += x_r[i] * sr + x_i[i] * si;
    }
    store(g.xu + at, xu);
}

// The spread part of the recursive-least-squares step for one group (bins first, first + 1, ...):
// the rest of the last frame's update, then the coming frame's products, V's lanes at a time.
template <typename V>
__attribute__((always_inline)) inline void spreadStep(Dereverb::Group& g, const float* const (&rows)[kTaps],
                                                      int first) {
    for (int at = 0; at < kLanes; at += kWidth<V>) applyUpdate<V>(g, at);
    for (bool& u : g.update) u = false;
    for (int at = 0; at < kLanes; at += kWidth<V>) prepare<V>(g, at, rows, first + at);
}

// Half a group at a time: a wider clone is picked at load time where the processor has AVX2.
// Neither has FMA, so every machine computes the same bits.
ORVANE_AVX2_CLONES void spreadStepNarrow(Dereverb::Group& g, const float* const (&rows)[kTaps], int first) {
    spreadStep<Lanes>(g, rows, first);
}

// A whole group at a time, where the processor has AVX-512 (the same operations, lane by lane).
__attribute__((target("avx512f"))) void spreadStepWide(Dereverb::Group& g, const float* const (&rows)[kTaps],
                                                       int first) {
    spreadStep<Wide>(g, rows, first);
}

bool hasWideVectors() {
#if defined(__SANITIZE_THREAD__)
    return false;  // the picking code runs too early for the thread sanitizer (see CpuClones.h)
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
#endif
}

// One frame's step of the lanes of a group as if no band restarts, as processLane writes it
// (stepLanes fills it four lanes at a time, from `at` on).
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

ORVANE_AVX2_CLONES void stepLanes(const Dereverb::Group& g, int at, const float* spectrum, const float* late,
                                  int first, double lateDecay, Step& st) {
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
    load(predictionRe, g.predictionRe + at);
    load(predictionIm, g.predictionIm + at);
    load(lastErrorPower, g.errorPower + at);
    load(xu, g.xu + at);
    load(m00, g.matrixRe[0] + at);
    load(u0r, g.uRe[0] + at);
    load(u0i, g.uIm[0] + at);
    load(lastLatePower, g.latePower + at);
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
    store(st.power + at, power);
    store(st.er + at, er);
    store(st.ei + at, ei);
    store(st.errorPower + at, errorPower);
    store(st.d + at, d);
    store(st.reciprocal + at, y);
    store(st.p00 + at, p00);
    store(st.latePower + at, latePower);
    store(st.gain + at, gain);
}

}  // namespace

Dereverb::Dereverb() : wide(hasWideVectors()) {}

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
        Group& g = groups[static_cast<size_t>(updateDone)];
        if (wide)
            spreadStepWide(g, rows[ch], first);
        else
            spreadStepNarrow(g, rows[ch], first);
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
    for (int at = 0; at < kLanes; at += kWidth<Lanes>)
        stepLanes(g, at, reinterpret_cast<const float*>(X), reinterpret_cast<const float*>(late), first + at,
                  lateDecay, st);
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
