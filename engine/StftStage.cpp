#include "engine/StftStage.h"

#include <cmath>
#include <numbers>

namespace orvane {

namespace {
constexpr float kOverlapScale = 2.0f / 3.0f;  // squared Hann at 75 % overlap sums to 3/2
}  // namespace

void StftStage::reset() {
    for (auto& ring : input) ring.fill(0.0f);
    for (auto& ring : acc) ring.fill(0.0f);
    delay.fill(Record{0, 0, 0, 0});
    counter = 0;
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    for (int j = 0; j < kFrameSize; ++j)
        window[static_cast<size_t>(j)] = 0.5f - 0.5f * std::cos(twoPi * static_cast<float>(j) / kFrameSize);
}

bool StftStage::push(float& L, float& R, float& dL, float& dR, float& alignedL, float& alignedR, float s) {
    const size_t i = counter % kRingSize;
    input[0][i] = L;
    input[1][i] = R;
    delay[i] = Record{L, R, dL, dR};

    Record d{0, 0, 0, 0};
    if (counter >= kDelaySamples) d = delay[(counter - kDelaySamples) % kRingSize];

    L = d.left + s * (acc[0][i] - d.left);
    R = d.right + s * (acc[1][i] - d.right);
    alignedL = d.left;
    alignedR = d.right;
    acc[0][i] = acc[1][i] = 0.0f;
    dL = d.dryLeft;
    dR = d.dryRight;

    ++counter;
    return counter % kHopSize == 0;
}

void StftStage::analyseInput(int channel, std::complex<float>* spectrum) {
    analyse(input[static_cast<size_t>(channel)].data(), 1, spectrum);
}

void StftStage::analyseDry(int channel, std::complex<float>* spectrum) {
    static_assert(sizeof(Record) == 4 * sizeof(float));
    analyse(&delay[0].dryLeft + channel, 4, spectrum);
}

void StftStage::analyse(const float* ring, int stride, std::complex<float>* spectrum) {
    const int64_t first = static_cast<int64_t>(newest()) - (kFrameSize - 1);
    for (int j = 0; j < kFrameSize; ++j) {
        const int64_t t = first + j;
        const double x =
            t < 0
                ? 0.0
                : static_cast<double>(window[static_cast<size_t>(j)] *
                                      ring[static_cast<size_t>(t % kRingSize) * static_cast<size_t>(stride)]);
        fft.buffer[static_cast<size_t>(j)] = {x, 0.0};
    }
    fft.transform(false);
    for (int k = 0; k < kBins; ++k) {
        const std::complex<double> v = fft.buffer[static_cast<size_t>(k)];
        spectrum[k] = {static_cast<float>(v.real()), static_cast<float>(v.imag())};
    }
}

void StftStage::synthesise(int channel, const std::complex<float>* spectrum) {
    for (int k = 0; k < kBins; ++k)
        fft.buffer[static_cast<size_t>(k)] = {spectrum[k].real(), spectrum[k].imag()};
    for (int k = 1; k < kBins - 1; ++k)
        fft.buffer[static_cast<size_t>(kFrameSize - k)] = std::conj(fft.buffer[static_cast<size_t>(k)]);
    fft.transform(true);
    auto& out = acc[static_cast<size_t>(channel)];
    const uint64_t c = newest();
    for (int j = 0; j < kFrameSize; ++j) {
        const float y = static_cast<float>(fft.buffer[static_cast<size_t>(j)].real());
        out[(c + 1 + static_cast<uint64_t>(j)) % kRingSize] +=
            y * window[static_cast<size_t>(j)] * kOverlapScale;
    }
}

}  // namespace orvane
