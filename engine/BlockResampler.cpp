#include "engine/BlockResampler.h"

#include "engine/KaiserWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace orvane {

namespace {

constexpr double kKaiserBeta = 7.857;  // about 80 dB of stop-band attenuation

// The kernel at u samples of the lower rate from its centre.
double kernel(double u) {
    const double x = std::numbers::pi * u;
    const double sinc = u == 0.0 ? 1.0 : std::sin(x) / x;
    return sinc * kaiserWindow(u / BlockResampler::kHalfWidth, kKaiserBeta);
}

}  // namespace

int BlockResampler::minimumDelay(int inPerBlock, int outPerBlock) {
    const double scale = std::min(1.0, double(outPerBlock) / inPerBlock);
    const double reach = kHalfWidth / scale;
    return std::max(0, static_cast<int>(std::ceil(reach + 1.0 - double(inPerBlock) / outPerBlock)));
}

void BlockResampler::prepare(int inPerBlock, int outPerBlock, int delay) {
    inPer = std::max(1, inPerBlock);
    outPer = std::max(1, outPerBlock);
    delaySamples = std::max(delay, minimumDelay(inPer, outPer));
    // Decimating stretches the kernel to the output's band and scales it down as much.
    const double scale = std::min(1.0, double(outPer) / inPer);
    const double reach = kHalfWidth / scale;
    lookback = delaySamples + static_cast<int>(std::ceil(reach)) + 1;
    history.assign(static_cast<std::size_t>(lookback + inPer + 1), 0.0f);

    taps = static_cast<int>(std::floor(2.0 * reach)) + 1;
    firstTap.assign(static_cast<std::size_t>(outPer), 0);
    weights.assign(static_cast<std::size_t>(outPer) * static_cast<std::size_t>(taps), 0.0f);
    for (int j = 0; j < outPer; ++j) {
        // Position of output j in the history: the same in every block.
        const std::int64_t num = std::int64_t(j) * inPer;
        const double t = double(num / outPer) + double(num % outPer) / outPer + (lookback - delaySamples);
        const int first = static_cast<int>(std::ceil(t - reach));
        firstTap[static_cast<std::size_t>(j)] = first;
        float* w = weights.data() + std::size_t(j) * std::size_t(taps);
        for (int k = 0; k < taps; ++k) w[k] = static_cast<float>(scale * kernel((t - (first + k)) * scale));
    }
}

void BlockResampler::reset() { std::fill(history.begin(), history.end(), 0.0f); }

void BlockResampler::process(const float* in, float* out) {
    std::memcpy(history.data() + lookback, in, sizeof(float) * static_cast<std::size_t>(inPer));
    for (int j = 0; j < outPer; ++j) {
        const float* x = history.data() + firstTap[static_cast<std::size_t>(j)];
        const float* w = weights.data() + std::size_t(j) * std::size_t(taps);
        // Four running sums: a fixed order, so every run gives the same result.
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        int k = 0;
        for (; k + 4 <= taps; k += 4) {
            s0 += x[k] * w[k];
            s1 += x[k + 1] * w[k + 1];
            s2 += x[k + 2] * w[k + 2];
            s3 += x[k + 3] * w[k + 3];
        }
        for (; k < taps; ++k) s0 += x[k] * w[k];
        out[j] = (s0 + s1) + (s2 + s3);
    }
    std::memmove(history.data(), history.data() + inPer, sizeof(float) * static_cast<std::size_t>(lookback));
}

}  // namespace orvane
