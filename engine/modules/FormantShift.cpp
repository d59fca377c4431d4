#include "engine/modules/FormantShift.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr double kSmoothingSeconds = 0.03;
constexpr double kBlockSeconds = 0.12, kIntervalSeconds = 0.03;
constexpr float kMaxSemitones = 12.0f;
constexpr float kActiveSemitones = 0.001f;

}  // namespace

void FormantShift::prepare(double sampleRate, int) {
    const float sr = static_cast<float>(sampleRate);
    // Split computation: the shifter's frames would otherwise land on the same sample as the
    // de-wind and de-reverb frames (all hop 512 at 48 kHz).
    shifter.configure(2, static_cast<int>(kBlockSeconds * sr), static_cast<int>(kIntervalSeconds * sr), true);
    shifter.setFormantFactor(1.0f, false);
    latency = shifter.inputLatency() + shifter.outputLatency() + kBlockSamples;
    delayLine.resize(static_cast<size_t>(latency) + 1);
    smoothing = static_cast<float>(1.0 - std::exp(-1.0 / (kSmoothingSeconds * sampleRate)));
    reset();
}

void FormantShift::reset() {
    shifter.reset();
    shifter.setFormantFactor(1.0f, false);
    std::fill(delayLine.begin(), delayLine.end(), Record{0, 0, 0, 0});
    for (auto& block : input) block.fill(0.0f);
    for (auto& block : output) block.fill(0.0f);
    counter = 0;
    delaySlot = 0;
    blockPosition = 0;
    semitones = 0.0f;
    mix = 0.0f;
}

void FormantShift::process(ModuleBlock& b, const Settings& s) {
    forEachFrame(b, [&](float& L, float& R, float& dL, float& dR, float& aL, float& aR) {
        processFrame(L, R, dL, dR, aL, aR, s.semitones, s.on);
    });
    if (silenceNonFinite(b)) reset();
}

void FormantShift::processFrame(float& L, float& R, float& dryL, float& dryR, float& outA, float& outB,
                                float timbre, bool on) {
    delayLine[delaySlot] = Record{L, R, dryL, dryR};
    delaySlot = delaySlot + 1 == delayLine.size() ? 0 : delaySlot + 1;
    Record d{0, 0, 0, 0};
    if (counter >= static_cast<uint64_t>(latency)) d = delayLine[delaySlot];  // latency samples back
    outA = d.left;
    outB = d.right;
    dryL = d.dryLeft;
    dryR = d.dryRight;

    semitones += smoothing * ((on ? std::clamp(timbre, -kMaxSemitones, kMaxSemitones) : 0.0f) - semitones);
    mix += smoothing * (((on && std::fabs(timbre) > kActiveSemitones) ? 1.0f : 0.0f) - mix);

    const size_t p = static_cast<size_t>(blockPosition);
    input[0][p] = L;
    input[1][p] = R;
    L = d.left + mix * (output[0][p] - d.left);
    R = d.right + mix * (output[1][p] - d.right);

    if (++blockPosition % kChunkSamples == 0) {
        // A shifter frame begins on a block's last sample (its hop is a multiple of the block
        // from 16 kHz up) and takes the factor set for the chunk that ends there.
        const float factor = std::exp2(semitones / 12.0f);
        shifter.setFormantFactor(factor, false);
        const size_t first = static_cast<size_t>(blockPosition - kChunkSamples);
        const float* in[2] = {input[0].data() + first, input[1].data() + first};
        float* out[2] = {output[0].data() + first, output[1].data() + first};
        shifter.process(in, kChunkSamples, out, kChunkSamples);
        if (blockPosition == kBlockSamples) blockPosition = 0;
    }
    ++counter;
}

}  // namespace orvane
