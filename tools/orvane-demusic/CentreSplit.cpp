#include "tools/orvane-demusic/CentreSplit.h"

#include <algorithm>
#include <cmath>

namespace demusic_tool {

namespace {
constexpr double kFrameSeconds = 0.085;     // about 4096 frames at 48 kHz
constexpr double kSmoothingSeconds = 0.02;  // time constant of the cross-spectrum averages (about a hop)
constexpr float kHannOverlapGain = 1.5f;    // sum of squared Hann windows at a quarter hop
constexpr float kTiny = 1e-20f;
}  // namespace

CentreSplit::~CentreSplit() {
    av_tx_uninit(&forward);
    av_tx_uninit(&inverse);
}

bool CentreSplit::open(int rate, std::string& error) {
    size = 256;
    while (size < kFrameSeconds * rate) size *= 2;
    hop = size / 4;
    bins = size / 2 + 1;
    const float one = 1.0f, inverseScale = 1.0f / (float(size) * kHannOverlapGain);
    if (av_tx_init(&forward, &forwardFn, AV_TX_FLOAT_RDFT, 0, size, &one, AV_TX_UNALIGNED) < 0 ||
        av_tx_init(&inverse, &inverseFn, AV_TX_FLOAT_RDFT, 1, size, &inverseScale, AV_TX_UNALIGNED) < 0) {
        error = "cannot set up the Fourier transform";
        return false;
    }
    window.resize(size_t(size));
    for (int i = 0; i < size; ++i) window[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / size));
    for (int c = 0; c < 2; ++c) {
        input[c].assign(size_t(size), 0.0f);
        overlap[c].assign(size_t(size), 0.0f);
        spectrum[c].assign(size_t(bins), {});
    }
    timeBuf.assign(size_t(size) + 2, 0.0f);
    powerL.assign(size_t(bins), 0.0f);
    powerR.assign(size_t(bins), 0.0f);
    cross.assign(size_t(bins), {});
    smoothing = float(std::exp(-double(hop) / (kSmoothingSeconds * rate)));
    return true;
}

void CentreSplit::analyse() {
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < size; ++i) timeBuf[size_t(i)] = input[c][size_t(i)] * window[size_t(i)];
        forwardFn(forward, spectrum[c].data(), timeBuf.data(), sizeof(float));
    }
    const float a = smoothing, b = 1.0f - smoothing;
    for (int k = 0; k < bins; ++k) {
        const std::complex<float> L = spectrum[0][size_t(k)], R = spectrum[1][size_t(k)];
        powerL[size_t(k)] = a * powerL[size_t(k)] + b * std::norm(L);
        powerR[size_t(k)] = a * powerR[size_t(k)] + b * std::norm(R);
        cross[size_t(k)] = a * cross[size_t(k)] + b * L * std::conj(R);
        // Similarity: 1 only for the same signal at the same level in both channels.
        const float magnitude = std::abs(cross[size_t(k)]);
        const float similarity = 2.0f * magnitude / (powerL[size_t(k)] + powerR[size_t(k)] + kTiny);
        // In phase only: an out-of-phase pair is no centre.
        const float phase = magnitude > kTiny ? std::max(0.0f, cross[size_t(k)].real() / magnitude) : 0.0f;
        // The square root leans towards taking a bin as centre: dialogue left in the music estimate
        // would be removed from the dialogue later, which is worse than music left in it.
        const float mask = std::sqrt(std::clamp(similarity, 0.0f, 1.0f) * phase);
        const std::complex<float> centre = mask * 0.5f * (L + R);
        spectrum[0][size_t(k)] = L - centre;
        spectrum[1][size_t(k)] = R - centre;
    }
    for (int c = 0; c < 2; ++c) {
        inverseFn(inverse, timeBuf.data(), spectrum[c].data(), sizeof(std::complex<float>));
        for (int i = 0; i < size; ++i) overlap[c][size_t(i)] += timeBuf[size_t(i)] * window[size_t(i)];
    }
    ++analysed;
}

void CentreSplit::push(const float* stereo, int frames, std::vector<float>& music) {
    const std::uint64_t latency = std::uint64_t(size - hop);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < 2; ++c) input[c][size_t(size - hop + fresh)] = stereo[2 * f + c];
        if (!flushing) ++taken;
        if (++fresh < hop) continue;
        fresh = 0;
        analyse();
        // The first hop of the accumulator is complete now; the first frames out are the
        // zeros ahead of the input and are dropped.
        for (int i = 0; i < hop; ++i) {
            const std::uint64_t position = (analysed - 1) * std::uint64_t(hop) + std::uint64_t(i);
            if (position >= latency && given < taken) {
                music.push_back(overlap[0][size_t(i)]);
                music.push_back(overlap[1][size_t(i)]);
                ++given;
            }
        }
        for (int c = 0; c < 2; ++c) {
            std::copy(overlap[c].begin() + hop, overlap[c].end(), overlap[c].begin());
            std::fill(overlap[c].end() - hop, overlap[c].end(), 0.0f);
            std::copy(input[c].begin() + hop, input[c].end(), input[c].begin());
        }
    }
}

void CentreSplit::finish(std::vector<float>& music) {
    // Zeros push the last real frames through the analysis; they are no input themselves.
    flushing = true;
    const float zeros[2] = {0.0f, 0.0f};
    while (given < taken) push(zeros, 1, music);
}

}  // namespace demusic_tool
