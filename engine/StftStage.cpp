/*
 * Runs a block or sample stream through a short-time spectrum and back, mixing the result with the
 * equally delayed input. Input and output share one sample counter: push() and pushRun() store
 * samples at its ring place, analyse() reads the last 2048 back as a spectrum, and synthesise()
 * takes the changed spectrum to be added into the accumulator ahead of the counter. reset() must
 * come first, since until then the window is all zeros. The scratch `frame` serves both
 * directions, each filling it completely before use.
 */
#include "engine/StftStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace orvane {

namespace {
constexpr float kOverlapScale = 2.0f / 3.0f;  // squared Hann at 75 % overlap sums to 3/2

// Compares representations, not values: 0.0 and -0.0 differ, while a NaN equals the same NaN.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
}  // namespace

void StftStage::reset() {
    for (auto& ring : input) ring.fill(0.0f);
    for (auto& ring : acc) ring.fill(0.0f);
    delay.fill(Record{0, 0, 0, 0});
    counter = 0;
    sameAsDry = kFrameSize;  // the silence before the first sample is the same in both
    amount = 0.0f;
    // Zero counts and false flags are enough; the stored spectra behind them are then never read.
    keptFirst.fill(0);
    keptCount.fill(0);
    pending.fill(false);
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    for (int j = 0; j < kFrameSize; ++j)
        window[static_cast<size_t>(j)] = 0.5f - 0.5f * std::cos(twoPi * static_cast<float>(j) / kFrameSize);
}

bool StftStage::push(float& L, float& R, float& dL, float& dR, float& alignedL, float& alignedR, float s) {
    // Must run before the counter moves, because the pending frame's end is taken from newest().
    if (pending[0] || pending[1]) synthesisePending();
    amount = s;
    // Done before the accumulator is read below, so this very sample already hears the kept
    // frames.
    if (s != 0.0f && (keptCount[0] > 0 || keptCount[1] > 0)) synthesiseKept();

    const size_t i = counter % kRingSize;
    input[0][i] = L;
    input[1][i] = R;
    delay[i] = Record{L, R, dL, dR};
    sameAsDry = sameBits(L, dL) && sameBits(R, dR) ? sameAsDry + 1 : 0;

    Record d{0, 0, 0, 0};
    // The first 2048 outputs are silence; sample 2048 puts out sample 0.
    if (counter >= kDelaySamples) d = delay[(counter - kDelaySamples) % kRingSize];

    L = d.left + s * (acc[0][i] - d.left);
    R = d.right + s * (acc[1][i] - d.right);
    alignedL = d.left;
    alignedR = d.right;
    // Cleared once played, so the place is empty when the ring returns to it 8192 samples later.
    acc[0][i] = acc[1][i] = 0.0f;
    dL = d.dryLeft;
    dR = d.dryRight;

    ++counter;
    return counter % kHopSize == 0;
}

int StftStage::pushRun(float* L, float* R, float* dryL, float* dryR, float* alignedL, float* alignedR,
                       const float* s, int n) {
    // With the counter at 500 and n = 64, m is 12: the caller can handle the frame due before
    // passing the other 52.
    const int m = std::min(n, kHopSize - static_cast<int>(counter % kHopSize));
    int i = 0;
    while (i < m) {
        const bool kept = keptCount[0] > 0 || keptCount[1] > 0;
        // One push() settles the waiting synthesis, so the samples after it can go the plain way.
        if (pending[0] || pending[1] || (kept && s[i] != 0.0f)) {
            float aL = 0.0f, aR = 0.0f;
            push(L[i], R[i], dryL[i], dryR[i], aL, aR, s[i]);
            if (alignedL) {
                alignedL[i] = aL;
                alignedR[i] = aR;
            }
            ++i;
            continue;
        }
        // Up to the sample that synthesises the kept frames, if any.
        int end = i + 1;
        while (end < m && !(kept && s[end] != 0.0f)) ++end;
        pushPlain(L + i, R + i, dryL + i, dryR + i, alignedL ? alignedL + i : nullptr,
                  alignedR ? alignedR + i : nullptr, s + i, end - i);
        i = end;
    }
    return m;
}

// Repeats push()'s arithmetic, so a change in one belongs in the other too. n must be at least 1,
// as the last mix amount is read from s[n - 1].
void StftStage::pushPlain(float* L, float* R, float* dryL, float* dryR, float* alignedL, float* alignedR,
                          const float* s, int n) {
    // Within a hop the ring places run on without wrapping (the ring holds whole hops).
    const size_t at = counter % kRingSize;
    // The ring size is added first so the unsigned difference stays positive: counter 512 gives
    // 6656.
    const size_t from = (counter + kRingSize - kDelaySamples) % kRingSize;  // the delayed frames' places
    float* in0 = input[0].data() + at;
    float* in1 = input[1].data() + at;
    float* acc0 = acc[0].data() + at;
    float* acc1 = acc[1].data() + at;
    for (int k = 0; k < n; ++k) {
        // Copied out first, since the outputs overwrite the same buffers.
        const float l = L[k], r = R[k], dl = dryL[k], dr = dryR[k];
        in0[k] = l;
        in1[k] = r;
        delay[at + static_cast<size_t>(k)] = Record{l, r, dl, dr};
        sameAsDry = sameBits(l, dl) && sameBits(r, dr) ? sameAsDry + 1 : 0;
        Record d{0, 0, 0, 0};
        if (counter + static_cast<uint64_t>(k) >= kDelaySamples) d = delay[from + static_cast<size_t>(k)];
        L[k] = d.left + s[k] * (acc0[k] - d.left);
        R[k] = d.right + s[k] * (acc1[k] - d.right);
        if (alignedL) {
            alignedL[k] = d.left;
            alignedR[k] = d.right;
        }
        acc0[k] = acc1[k] = 0.0f;
        dryL[k] = d.dryLeft;
        dryR[k] = d.dryRight;
    }
    amount = s[n - 1];
    counter += static_cast<uint64_t>(n);
}

void StftStage::analyseInput(int channel, std::complex<float>* spectrum) {
    analyse(input[static_cast<size_t>(channel)].data(), 1, spectrum);
}

void StftStage::analyseDry(int channel, std::complex<float>* spectrum) {
    static_assert(sizeof(Record) == 4 * sizeof(float));
    // Reads the records as interleaved floats: channel 1 starts one float on, at dryRight, and a
    // stride of 4 steps to the next record.
    analyse(&delay[0].dryLeft + channel, 4, spectrum);
}

void StftStage::analyse(const float* ring, int stride, std::complex<float>* spectrum) {
    // The frame's samples lie in at most two runs of the ring; before the first sample, silence.
    const int64_t first = static_cast<int64_t>(newest()) - (kFrameSize - 1);
    const size_t step = static_cast<size_t>(stride);
    int j = 0;
    // After the first hop newest() is 511 and first is -1536, so 1536 zeros precede the 512 real
    // samples.
    for (; j < kFrameSize && first + j < 0; ++j) frame[static_cast<size_t>(j)] = 0.0;
    while (j < kFrameSize) {
        const size_t at = static_cast<size_t>((first + j) % kRingSize);
        // For newest() = 8703 the frame starts at place 6656: a run of 1536 to the ring's end,
        // then 512 from place 0.
        const int run = std::min(kFrameSize - j, static_cast<int>(kRingSize - at));
        const float* x = ring + at * step;
        for (int r = 0; r < run; ++r)
            frame[static_cast<size_t>(j + r)] =
                static_cast<double>(window[static_cast<size_t>(j + r)] * x[static_cast<size_t>(r) * step]);
        j += run;
    }
    fft.forward(frame.data(), spectrum);
}

// Expects to be called before another sample is pushed; the spectrum is copied, so the caller may
// reuse its buffer.
void StftStage::synthesise(int channel, const std::complex<float>* spectrum) {
    const size_t ch = static_cast<size_t>(channel);
    if (amount != 0.0f) {
        std::memcpy(pendingBins[ch].data(), spectrum, sizeof(pendingBins[ch]));
        pending[ch] = true;
        return;
    }
    // Unheard for now: keep it, dropping the oldest kept frame, which reaches no coming sample.
    if (keptCount[ch] == kOverlappingFrames) {
        // With frames ending at 511, 1023, 1535 and 2047 kept, the one ending at 2559 displaces
        // the first, whose last output sample is 2559 itself.
        keptFirst[ch] = (keptFirst[ch] + 1) % kOverlappingFrames;
        --keptCount[ch];
    }
    Kept& k = kept[ch][static_cast<size_t>((keptFirst[ch] + keptCount[ch]) % kOverlappingFrames)];
    k.newest = newest();
    std::memcpy(k.spectrum.data(), spectrum, sizeof(k.spectrum));
    ++keptCount[ch];
}

void StftStage::synthesisePending() {
    for (size_t ch = 0; ch < 2; ++ch) {
        if (!pending[ch]) continue;
        overlapAdd(static_cast<int>(ch), pendingBins[ch].data(), newest(), newest() + 1);
        pending[ch] = false;
    }
}

void StftStage::synthesiseKept() {
    for (size_t ch = 0; ch < 2; ++ch) {
        for (int n = 0; n < keptCount[ch]; ++n) {
            const Kept& k = kept[ch][static_cast<size_t>((keptFirst[ch] + n) % kOverlappingFrames)];
            // A frame's last output sample is newest + 2048; one that ended at 511 still counts at
            // counter 2559, but not at 2560.
            if (k.newest + kFrameSize >= counter)
                overlapAdd(static_cast<int>(ch), k.spectrum.data(), k.newest, counter);
        }
        keptFirst[ch] = keptCount[ch] = 0;
    }
}

void StftStage::overlapAdd(int channel, const std::complex<float>* spectrum, uint64_t last, uint64_t from) {
    fft.inverse(spectrum, frame.data());
    auto& out = acc[static_cast<size_t>(channel)];
    // Sample c + 1 + j receives frame sample j; those before `from` were already played.
    const uint64_t firstJ = from > last + 1 ? from - (last + 1) : 0;
    // For last = 511 and from = 1000, j starts at 488. Adding to earlier, already cleared places
    // would sound a ring length later.
    for (uint64_t j = firstJ; j < static_cast<uint64_t>(kFrameSize); ++j) {
        const float y = static_cast<float>(frame[j]);
        // The window is applied a second time here, after analyse(), which is why the scale is for
        // the squared window.
        out[(last + 1 + j) % kRingSize] += y * window[j] * kOverlapScale;
    }
}

}  // namespace orvane
