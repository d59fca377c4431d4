/*
 * Mixes both inputs into one signal, runs it through a separate bank of combs and allpasses for
 * each channel, and blends the two bank outputs with the dry signal in place. processStereo
 * chooses between a sample-by-sample loop (run) and a block path (runInRuns, which calls
 * channelRun once per channel). Both paths work on the same rings, positions, filter states and
 * ramps, so calls may alternate between them. setSampleRate sizes the rings and the longest run,
 * and has to finish before audio is processed; the constructor calls it once.
 */
#include "engine/modules/RoomReverb.h"

#include <algorithm>
#include <cmath>

#include "engine/CpuClones.h"

namespace orvane {

namespace {

// The running largest magnitude; a NaN, once seen, stays.
inline void noteWritten(float& loudest, float v) {
    const float m = std::fabs(v);
    // m != m holds only for a NaN. Once loudest is a NaN, m > loudest is false for every later
    // value, so no finite sample can replace it.
    if (m > loudest || m != m) loudest = m;
}

constexpr int kCombTuning[RoomReverb::kCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassTuning[RoomReverb::kAllpasses] = {556, 441, 341, 225};

// Truncates to whole samples: at 48000 Hz the tuning 1116 gives 1214 for the left channel, and
// 1139 (1116 + 23) gives 1239 for the right. The floor of 1 keeps position 0 valid in every ring
// at very low rates.
size_t scaledLength(int tuning, int channel, double sampleRate) {
    const int length = static_cast<int>((tuning + RoomReverb::kStereoSpread * channel) * sampleRate /
                                        RoomReverb::kTuningRate);
    return static_cast<size_t>(std::max(1, length));
}

void advance(uint64_t& position, size_t length) {
    if (++position >= length) position = 0;
}

// Copies n values of a ring from `position` on (wrapping) out to `to`, or back in from `from`.
void readStretch(const std::vector<float>& line, uint64_t position, int n, float* to) {
    // The part before the ring's end; the rest continues at index 0. With 225 samples, position
    // 200 and n = 64, that is 25 values and then 39. n must not exceed the ring's length, or the
    // second copy would run past what the ring holds.
    const size_t first = std::min<size_t>(static_cast<size_t>(n), line.size() - position);
    std::copy_n(line.data() + position, first, to);
    std::copy_n(line.data(), static_cast<size_t>(n) - first, to + first);
}
void writeStretch(std::vector<float>& line, uint64_t position, int n, const float* from) {
    const size_t first = std::min<size_t>(static_cast<size_t>(n), line.size() - position);
    std::copy_n(from, first, line.data() + position);
    std::copy_n(from + first, static_cast<size_t>(n) - first, line.data());
}
void moveOn(uint64_t& position, int n, size_t length) {
    // One subtraction is enough because position is below length and n is at most length, so the
    // sum stays below twice the length.
    position += static_cast<uint64_t>(n);
    if (position >= length) position -= length;
}

// Vectors of eight: the default clone carries them in halves, which GCC notes as an ABI change;
// they never cross a function boundary here.
#pragma GCC diagnostic ignored "-Wpsabi"
using Eight = float __attribute__((vector_size(8 * sizeof(float))));

// An 8 x 8 block: out row j (at out + j * outStride) is column j of the rows at in + i * inStride.
__attribute__((always_inline)) inline void transposeEight(const float* in, int inStride, float* out,
                                                          int outStride) {
    // Three rounds of shuffles. t interleaves neighbouring rows in pairs, and u joins those pairs
    // into fours, so u[j] holds columns j and j + 4 of four rows. The last round joins the upper
    // and lower four rows. The memcpy loads and stores put no alignment demand on in or out.
    Eight r[8], t[8], u[8];
    for (int i = 0; i < 8; ++i) __builtin_memcpy(&r[i], in + i * inStride, sizeof r[i]);
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
        for (int h = 0; h < 2; ++h) {
            u[i + 2 * h] = __builtin_shufflevector(t[i + h], t[i + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 2 * h + 1] = __builtin_shufflevector(t[i + h], t[i + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    for (int j = 0; j < 4; ++j) {
        const Eight low = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        const Eight high = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        __builtin_memcpy(out + j * outStride, &low, sizeof low);
        __builtin_memcpy(out + (j + 4) * outStride, &high, sizeof high);
    }
}

// Comb by comb to frame by frame and back, eight frames at a time (n rounded up; the rows have
// room for it).
constexpr int kRows = RoomReverb::kCombs;
constexpr int kRun = RoomReverb::kMaxRun;
// Stepping &byComb[0][s] by kRun picks the same eight frames from each comb's row. For n = 50, 56
// frames are moved; the last six are leftovers that reach no ring, because stepCombs and
// writeStretch stop at n.
ORVANE_AVX2_CLONES void transpose(const float (*byComb)[kRun], float (*byFrame)[kRows], int n) {
    for (int s = 0; s < n; s += 8) transposeEight(&byComb[0][s], kRun, byFrame[s], kRows);
}
ORVANE_AVX2_CLONES void transposeBack(const float (*byFrame)[kRows], float (*byComb)[kRun], int n) {
    for (int s = 0; s < n; s += 8) transposeEight(byFrame[s], kRows, &byComb[0][s], kRun);
}

// The eight comb filters of a channel stepped side by side over n frames: byFrame[s] holds the
// combs' values read at frame s and receives what they write; state the combs' filter states.
// Each lane computes what Comb's scalar step computes.
ORVANE_AVX2_CLONES void stepCombs(float (*byFrame)[RoomReverb::kCombs], const float* size,
                                  const float* damping, const float* input, int n, float* state) {
    // One vector lane stands for one comb, so the memcpy of a row or of the states fits only with
    // exactly eight combs.
    static_assert(RoomReverb::kCombs == 8);
    Eight fs;
    __builtin_memcpy(&fs, state, sizeof fs);
    for (int s = 0; s < n; ++s) {
        Eight y;
        __builtin_memcpy(&y, byFrame[s], sizeof y);
        const float d = damping[s];
        // A one-pole low-pass in the feedback path: with d = 0.2 the new state is 0.8 of the value
        // read plus 0.2 of the old state. Higher damping darkens the tail faster.
        fs = y * (1.0f - d) + fs * d;
        const Eight written = fs * size[s] + input[s];
        __builtin_memcpy(byFrame[s], &written, sizeof written);
    }
    __builtin_memcpy(state, &fs, sizeof fs);
}

}  // namespace

// Glides from wherever current is now, so starting again in the middle of a glide causes no jump.
// From 0.84 to 0.5 in 4 steps, step is -0.085 and the values are 0.755, 0.67, 0.585 and 0.5. steps
// has to be at least 1, since advance() does nothing while remaining is not positive.
void RoomReverb::Ramp::start(float value, int steps) {
    target = value;
    remaining = steps;
    step = (value - current) / static_cast<float>(steps);
}

void RoomReverb::Ramp::advance() {
    if (remaining <= 0) return;
    // The last step assigns the target itself, so rounding gathered over the additions doesn't
    // remain.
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
    // A run reads each line's stretch before writing it: no longer than the shortest line.
    size_t shortest = kMaxRun;
    for (int channel = 0; channel < 2; ++channel)
        for (int k = 0; k < kCombs; ++k)
            shortest = std::min(shortest, (channel == 0 ? combsL_ : combsR_)[k].buffer.size());
    for (int channel = 0; channel < 2; ++channel)
        for (int k = 0; k < kAllpasses; ++k)
            shortest = std::min(shortest, (channel == 0 ? allpassesL_ : allpassesR_)[k].buffer.size());
    // At 44100 Hz the shortest line is 225 samples, so kMaxRun decides and runs are 64 frames. At
    // 8000 Hz that line shrinks to 40 samples and so do the runs.
    runFrames_ = static_cast<int>(shortest);
    // Needed after resizing: resize() keeps old samples, and an old position could lie beyond a
    // line that became shorter.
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

// Works in place on L and R. Tracking has to go through run, because the block path never updates
// loudestWritten.
void RoomReverb::processStereo(float* L, float* R, int n) {
    if (trackWritten)
        run<true>(L, R, n);
    else if (n == 1)
        run<false>(L, R, n);
    else
        runInRuns(L, R, n);
}

void RoomReverb::runInRuns(float* L, float* R, int n) {
    for (int start = 0; start < n; start += runFrames_) {
        // The last run takes what is left: 150 frames at 64 per run are split into 64, 64 and 22.
        const int m = std::min(runFrames_, n - start);
        float* l = L + start;
        float* r = R + start;
        for (int s = 0; s < m; ++s) {
            // The ramps advance here, once per frame, and their values are stored, so both
            // channels use the same glide. Advancing them inside channelRun would make them move
            // twice as fast.
            roomSize.advance();
            damping.advance();
            runSize_[s] = roomSize.current;
            runDamping_[s] = damping.current;
            runInput_[s] = (l[s] + r[s]) * kInputGain;
        }
        channelRun(0, m);
        channelRun(1, m);
        // At width 1, wet1 is wetGain and wet2 is 0, so each side hears its own bank. At width 0
        // both are half of wetGain, and the wet signal is the same on both sides.
        const float wet1 = (width / 2.0f + 0.5f) * wetGain;
        const float wet2 = (0.5f - width / 2.0f) * wetGain;
        for (int s = 0; s < m; ++s) {
            const float left = l[s], right = r[s];
            l[s] = left * dryGain + runOut_[0][s] * wet1 + runOut_[1][s] * wet2;
            r[s] = right * dryGain + runOut_[1][s] * wet1 + runOut_[0][s] * wet2;
        }
    }
}

// Leaves the channel's wet signal in runOut_. The order matters: the rings are read first, then
// the filters are stepped, and only then are the same places overwritten and the positions moved
// on. n must not exceed runFrames_, so that nothing written in this run would have to be read in
// it.
void RoomReverb::channelRun(int channel, int n) {
    Comb* combs = channel == 0 ? combsL_ : combsR_;
    Allpass* allpasses = channel == 0 ? allpassesL_ : allpassesR_;
    float* x = runOut_[channel];
    // The combs' sum, in comb order, of what they read; their values frame by frame.
    std::fill_n(x, n, 0.0f);
    for (int k = 0; k < kCombs; ++k) {
        float* read = byComb_[k];
        readStretch(combs[k].buffer, combs[k].position, n, read);
        for (int s = 0; s < n; ++s) x[s] += read[s];
    }
    transpose(byComb_, byFrame_, n);
    float state[kCombs];
    // The states are gathered into one array for stepCombs and handed back below, so the next
    // call, by either path, continues from them.
    for (int k = 0; k < kCombs; ++k) state[k] = combs[k].filterState;
    stepCombs(byFrame_, runSize_, runDamping_, runInput_, n, state);
    transposeBack(byFrame_, byComb_, n);
    for (int k = 0; k < kCombs; ++k) {
        combs[k].filterState = state[k];
        writeStretch(combs[k].buffer, combs[k].position, n, byComb_[k]);
        moveOn(combs[k].position, n, combs[k].buffer.size());
    }
    // The allpasses in series, each over the whole run.
    for (int k = 0; k < kAllpasses; ++k) {
        Allpass& a = allpasses[k];
        float b[kMaxRun];
        readStretch(a.buffer, a.position, n, b);
        float written[kMaxRun];
        for (int s = 0; s < n; ++s) {
            // Uses x[s] before the next line replaces it with the stage's output. An impulse of 1
            // on an empty line gives -1 at once and stores 1; when that 1 is read back it comes
            // out as 1 and 0.5 is stored again.
            written[s] = x[s] + kAllpassFeedback * b[s];
            x[s] = b[s] - x[s];
        }
        writeStretch(a.buffer, a.position, n, written);
        moveOn(a.position, n, a.buffer.size());
    }
}

// The per-sample form of the block path. Track is a template parameter, so without tracking the
// calls to noteWritten are left out at compile time.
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
                // Read before the same slot is overwritten, so the ring's full length is the
                // delay. The sum takes this delayed value, not the one written now.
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
