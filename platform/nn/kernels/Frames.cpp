/*
 * Delays or silences frames at the start of a stream. The kernels hold only sizes, and what
 * changes from run to run lives in the caller's state array, so one kernel can serve several
 * streams. initState must prepare each stream's state before its first run.
 */
#include "platform/nn/kernels/Frames.h"

#include <algorithm>
#include <cstring>

namespace nn {

namespace {

// Streaming helpers: the frame of `frames` runs earlier (zeros before), and zeros during the first
// `frames` runs. Their counters are floats in the state, exact far beyond any frame count allowed.
class FrameDelayKernel : public Kernel {
public:
    FrameDelayKernel(int64_t frameSize, int64_t frames) : size_(size_t(frameSize)), frames_(size_t(frames)) {}
    size_t stateSize() const override { return size_ * frames_ + 1; }
    void initState(float* st) const override { std::fill(st, st + stateSize(), 0.0f); }
    void run(const float* const* in, float* const* out, float* state, float*) const override {
        // The last float of the state is the ring position, after frames_ cells of size_ floats.
        float& slot = state[size_ * frames_];
        float* cell = state + size_t(slot) * size_;
        // The old frame must leave the cell before the new one replaces it, so input and output
        // need separate buffers.
        std::memcpy(out[0], cell, size_ * sizeof(float));
        std::memcpy(cell, in[0], size_ * sizeof(float));
        // With frames_ = 3 the slots go 0, 1, 2, 0, so each cell is read again three runs later.
        // frames_ must be at least 1.
        slot = float((size_t(slot) + 1) % frames_);
    }

private:
    size_t size_, frames_;
};

class StartGateKernel : public Kernel {
public:
    StartGateKernel(int64_t frameSize, int64_t frames) : size_(size_t(frameSize)), frames_(float(frames)) {}
    size_t stateSize() const override { return 1; }
    void initState(float* st) const override { st[0] = 0.0f; }
    void run(const float* const* in, float* const* out, float* state, float*) const override {
        // The count stops at frames_, after which the gate stays open.
        if (state[0] < frames_) {
            std::fill(out[0], out[0] + size_, 0.0f);
            state[0] += 1.0f;
        } else {
            std::memcpy(out[0], in[0], size_ * sizeof(float));
        }
    }

private:
    size_t size_;
    float frames_;
};

}  // namespace

std::unique_ptr<Kernel> makeFrameDelayKernel(int64_t frameSize, int64_t frames) {
    return std::make_unique<FrameDelayKernel>(frameSize, frames);
}

std::unique_ptr<Kernel> makeStartGateKernel(int64_t frameSize, int64_t frames) {
    return std::make_unique<StartGateKernel>(frameSize, frames);
}

}  // namespace nn
