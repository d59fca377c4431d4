#include "platform/stretch/FormantShifter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace stretch {

namespace {

constexpr double kFramePerBlock = 1.0 / 3.0;  // frame ~ 40 ms for a 120 ms block
constexpr int kMinFrameSize = 256, kMaxFrameSize = 32768;
constexpr int kCepstrumBlockDivisor = 40;  // lifter 3 ms for a 120 ms block (tapered to 4.5 ms)
constexpr int kMinCepstrumCutoff = 8;
constexpr int kShortestPeriodBlockDivisor = 60;  // 2 ms: pitches up to 500 Hz
constexpr int kLongestPeriodBlockDivisor = 8;    // 15 ms: a low voice's own peak outranks small ones
constexpr float kVoicedCepstrum = 0.1f;          // a pitch peak; noise stays near 0.02
constexpr int kEnvelopePasses = 4;               // one smoothing and three true-envelope refinements
constexpr float kEnvelopeFloor = 1e-10f;         // -100 dB under the frame's strongest bin
constexpr float kMaxGainLog = 2.7631021f;        // ln(10^(24/20)): at most +-24 dB per bin

}  // namespace

void FormantShifter::configure(int channelCount, int blockSamples, int intervalSamples,
                               bool splitComputation) {
    channels = std::max(channelCount, 1);
    const double wanted = std::max(double(blockSamples), 1.0) * kFramePerBlock;
    frameSize =
        std::clamp(1 << int(std::lround(std::log2(std::max(wanted, 1.0)))), kMinFrameSize, kMaxFrameSize);
    hop = frameSize / 4;
    while (intervalSamples > 0 && hop > intervalSamples && hop > frameSize / 16) hop /= 2;
    // Squared Hann windows at hop H sum to 3N / (8H).
    overlapScale = static_cast<float>(8.0 * hop / (3.0 * frameSize));
    const int bins = frameSize / 2 + 1;
    cepstrumCutoff =
        std::clamp(std::max(blockSamples, 0) / kCepstrumBlockDivisor, kMinCepstrumCutoff, frameSize / 4);
    shortestPeriod = std::clamp(std::max(blockSamples, 0) / kShortestPeriodBlockDivisor,
                                2 * kMinCepstrumCutoff, frameSize / 4);
    longestPeriod =
        std::clamp(std::max(blockSamples, 0) / kLongestPeriodBlockDivisor, shortestPeriod, frameSize / 2 - 1);

    const int ring = 2 * frameSize;
    ringMask = ring - 1;
    window.resize(static_cast<size_t>(frameSize));
    for (int j = 0; j < frameSize; ++j)
        window[static_cast<size_t>(j)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * j / frameSize));
    inputRing.assign(static_cast<size_t>(channels * ring), 0.0f);
    outputRing.assign(static_cast<size_t>(channels * ring), 0.0f);
    timeBuffer.assign(static_cast<size_t>(frameSize), 0.0f);
    spectra.assign(static_cast<size_t>(channels * bins * 2), 0.0f);
    logEnvelope.assign(static_cast<size_t>(bins), 0.0f);
    logSpectrum.assign(static_cast<size_t>(bins), 0.0f);
    cepstrum.assign(static_cast<size_t>(bins * 2), 0.0f);
    gains.assign(static_cast<size_t>(bins), 1.0f);
    fft.resize(frameSize);
    split = splitComputation;
    deferral = split ? 3 * (hop / 4) : 0;
    counter = 0;
    framePending = false;
}

void FormantShifter::setFormantFactor(float f, bool /*compensatePitch*/) {
    factor = (std::isfinite(f) && f > 0.0f) ? f : 1.0f;
}

void FormantShifter::reset() {
    std::fill(inputRing.begin(), inputRing.end(), 0.0f);
    std::fill(outputRing.begin(), outputRing.end(), 0.0f);
    counter = 0;
    framePending = false;
}

void FormantShifter::process(const float* const* inputs, int inputSamples, float* const* outputs,
                             int outputSamples) {
    const int n = std::min(inputSamples, outputSamples);
    const size_t ring = static_cast<size_t>(ringMask) + 1;
    if (frameSize == 0) {
        for (int ch = 0; ch < channels; ++ch)
            std::fill(outputs[ch], outputs[ch] + std::max(outputSamples, 0), 0.0f);
        return;
    }
    for (int s = 0; s < n; ++s) {
        const size_t pos = static_cast<size_t>(counter) & static_cast<size_t>(ringMask);
        for (int ch = 0; ch < channels; ++ch) {
            const size_t at = static_cast<size_t>(ch) * ring + pos;
            inputRing[at] = inputs[ch][s];
            outputs[ch][s] = outputRing[at];
            outputRing[at] = 0.0f;
        }
        ++counter;
        const uint64_t phase = counter % static_cast<uint64_t>(hop);
        if (!split) {
            if (phase == 0) {
                beginFrame();
                for (int step = 0; step < kSteps; ++step) frameStep(step);
            }
        } else {
            // Step i runs (i + 1) / kSteps of the deferral after the frame's newest sample, the
            // last one just in time for its first output sample.
            if (phase == 0) beginFrame();
            while (framePending && phase >= static_cast<uint64_t>(deferral * (nextStep + 1) / kSteps))
                frameStep(nextStep++);
        }
    }
    for (int ch = 0; ch < channels; ++ch)
        for (int s = std::max(n, 0); s < outputSamples; ++s) outputs[ch][s] = 0.0f;
}

void FormantShifter::beginFrame() {
    frameNewest = counter - 1;
    frameFactor = factor;
    envelopeValid = false;
    framePending = true;
    nextStep = 0;
}

// Step 0: analysis; 1: the first envelope; 2 and 3: a refinement each; 4: the last refinement and
// the warp; 5: the synthesis. The order of the arithmetic is the same split or not.
void FormantShifter::frameStep(int step) {
    static_assert(kEnvelopePasses == 4, "the steps below run three refinements");
    if (!framePending) return;
    if (frameFactor == 1.0f) {
        if (step == kSteps - 1) {
            addUnity();
            framePending = false;
        }
        return;
    }
    switch (step) {
        case 0: analyse(); break;
        case 1: envelopeValid = startEnvelope(); break;
        case 2:
        case 3:
            if (envelopeValid) refineEnvelope();
            break;
        case 4:
            if (envelopeValid) {
                refineEnvelope();
                warpGains();
            }
            break;
        default:
            synthesise();
            framePending = false;
            break;
    }
}

void FormantShifter::addUnity() {
    // Unity gains: analysis followed by synthesis reduces to the squared window.
    const uint64_t first = frameNewest - static_cast<uint64_t>(frameSize - 1);  // wraps to zeros at start-up
    const uint64_t outStart = frameNewest + 1 + static_cast<uint64_t>(deferral);
    const size_t ring = static_cast<size_t>(ringMask) + 1;
    for (int ch = 0; ch < channels; ++ch) {
        const float* in = inputRing.data() + static_cast<size_t>(ch) * ring;
        float* out = outputRing.data() + static_cast<size_t>(ch) * ring;
        // In runs that wrap neither ring.
        for (int j = 0; j < frameSize;) {
            const size_t o = static_cast<size_t>((outStart + static_cast<uint64_t>(j)) & static_cast<uint64_t>(ringMask));
            const size_t i = static_cast<size_t>((first + static_cast<uint64_t>(j)) & static_cast<uint64_t>(ringMask));
            const int run = static_cast<int>(std::min({static_cast<size_t>(frameSize - j), ring - o, ring - i}));
            const float* __restrict x = in + i;
            float* __restrict y = out + o;
            const float* __restrict w = window.data() + j;
            for (int k = 0; k < run; ++k) y[k] += x[k] * w[k] * w[k] * overlapScale;
            j += run;
        }
    }
}

void FormantShifter::analyse() {
    const uint64_t first = frameNewest - static_cast<uint64_t>(frameSize - 1);
    const size_t ring = static_cast<size_t>(ringMask) + 1;
    const size_t bins = static_cast<size_t>(frameSize / 2 + 1);
    for (int ch = 0; ch < channels; ++ch) {
        const float* in = inputRing.data() + static_cast<size_t>(ch) * ring;
        for (int j = 0; j < frameSize; ++j)
            timeBuffer[static_cast<size_t>(j)] =
                window[static_cast<size_t>(j)] *
                in[(first + static_cast<uint64_t>(j)) & static_cast<uint64_t>(ringMask)];
        fft.forward(timeBuffer.data(), spectra.data() + static_cast<size_t>(ch) * bins * 2);
    }
}

void FormantShifter::synthesise() {
    const size_t ring = static_cast<size_t>(ringMask) + 1;
    const size_t bins = static_cast<size_t>(frameSize / 2 + 1);
    for (int ch = 0; ch < channels; ++ch) {
        float* spec = spectra.data() + static_cast<size_t>(ch) * bins * 2;
        for (size_t k = 0; k < bins; ++k) {
            spec[2 * k] *= gains[k];
            spec[2 * k + 1] *= gains[k];
        }
    }
    const uint64_t outStart = frameNewest + 1 + static_cast<uint64_t>(deferral);
    const float scale = overlapScale / static_cast<float>(frameSize);  // the inverse is unscaled
    for (int ch = 0; ch < channels; ++ch) {
        fft.inverse(spectra.data() + static_cast<size_t>(ch) * bins * 2, timeBuffer.data());
        float* out = outputRing.data() + static_cast<size_t>(ch) * ring;
        for (int j = 0; j < frameSize; ++j)
            out[(outStart + static_cast<uint64_t>(j)) & static_cast<uint64_t>(ringMask)] +=
                timeBuffer[static_cast<size_t>(j)] * window[static_cast<size_t>(j)] * scale;
    }
}

// The smoothed log envelope of the frame's power; false (gains all 1) for a silent or
// non-finite frame, which is then left as it is.
bool FormantShifter::startEnvelope() {
    const size_t bins = static_cast<size_t>(frameSize / 2 + 1);

    float peak = 0.0f;
    for (size_t k = 0; k < bins; ++k) {
        float power = 0.0f;
        for (int ch = 0; ch < channels; ++ch) {
            const float* spec = spectra.data() + static_cast<size_t>(ch) * bins * 2;
            power += spec[2 * k] * spec[2 * k] + spec[2 * k + 1] * spec[2 * k + 1];
        }
        logEnvelope[k] = power / static_cast<float>(channels);
        peak = std::max(peak, logEnvelope[k]);
    }
    if (!(peak > 0.0f) || !std::isfinite(peak)) {
        std::fill(gains.begin(), gains.end(), 1.0f);
        return false;
    }
    // Kept a normal number: with denormals flushed a tiny frame would otherwise take log(0).
    const float floor = std::max(peak * kEnvelopeFloor, std::numeric_limits<float>::min());
    for (size_t k = 0; k < bins; ++k) logSpectrum[k] = 0.5f * std::log(logEnvelope[k] + floor);

    // The lifter must end before the pitch period, or the harmonics become part of the envelope
    // (and the warp then combs them). A clear pitch peak in the cepstrum sets the lifter to half
    // that period; otherwise (noise, unvoiced sounds) it keeps its default length.
    cepstrumOf(logSpectrum.data());
    const float norm = 1.0f / static_cast<float>(frameSize);
    size_t period = 0;
    float strongest = kVoicedCepstrum;
    for (size_t q = static_cast<size_t>(shortestPeriod); q <= static_cast<size_t>(longestPeriod); ++q) {
        if (cepstrum[2 * q] * norm > strongest) {
            strongest = cepstrum[2 * q] * norm;
            period = q;
        }
    }
    frameCutoff =
        period == 0 ? static_cast<size_t>(cepstrumCutoff)
                    : std::clamp(period / 2, size_t(kMinCepstrumCutoff), static_cast<size_t>(cepstrumCutoff));
    smoothCepstrum(frameCutoff, logEnvelope.data());
    return true;
}

// True-envelope refinement: lift the target to the smoothed curve wherever it lies below it
// (the valleys between harmonics) and smooth again, so the envelope rests on the peaks.
void FormantShifter::refineEnvelope() {
    const size_t bins = static_cast<size_t>(frameSize / 2 + 1);
    for (size_t k = 0; k < bins; ++k) logEnvelope[k] = std::max(logEnvelope[k], logSpectrum[k]);
    cepstrumOf(logEnvelope.data());
    smoothCepstrum(frameCutoff, logEnvelope.data());
}

// The new envelope at bin k is the old one at k / factor.
void FormantShifter::warpGains() {
    const size_t bins = static_cast<size_t>(frameSize / 2 + 1);
    const size_t half = bins - 1;
    const float step = 1.0f / frameFactor;
    for (size_t k = 0; k < bins; ++k) {
        const float source = static_cast<float>(k) * step;
        float shifted;
        if (source >= static_cast<float>(half)) {
            shifted = logEnvelope[half];
        } else {
            const size_t i = static_cast<size_t>(source);
            const float frac = source - static_cast<float>(i);
            shifted = logEnvelope[i] + frac * (logEnvelope[i + 1] - logEnvelope[i]);
        }
        gains[k] = std::exp(std::clamp(shifted - logEnvelope[k], -kMaxGainLog, kMaxGainLog));
    }
}

void FormantShifter::cepstrumOf(const float* logMagnitude) {
    const size_t half = static_cast<size_t>(frameSize / 2);
    for (size_t k = 0; k <= half; ++k) timeBuffer[k] = logMagnitude[k];
    for (size_t k = 1; k < half; ++k) timeBuffer[static_cast<size_t>(frameSize) - k] = logMagnitude[k];
    fft.forward(timeBuffer.data(), cepstrum.data());  // real: the input is even
}

void FormantShifter::smoothCepstrum(size_t cutoff, float* logEnvelopeOut) {
    const size_t half = static_cast<size_t>(frameSize / 2);
    const size_t taper = std::max(cutoff / 2, size_t(1));
    const float norm = 1.0f / static_cast<float>(frameSize);
    std::fill(timeBuffer.begin(), timeBuffer.end(), 0.0f);
    for (size_t q = 0; q < cutoff + taper && q <= half; ++q) {
        float lifter = 1.0f;
        if (q >= cutoff)
            lifter = 0.5f + 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(q - cutoff) /
                                            static_cast<float>(taper));
        const float c = cepstrum[2 * q] * norm * lifter;
        timeBuffer[q] = c;
        if (q > 0) timeBuffer[static_cast<size_t>(frameSize) - q] = c;
    }
    fft.forward(timeBuffer.data(), cepstrum.data());
    for (size_t k = 0; k <= half; ++k) logEnvelopeOut[k] = cepstrum[2 * k];
}

}  // namespace stretch
