#pragma once
// One block as the chain's modules see it: views into buffers the engine prepared, `frames` long.
// Every module has the same shape: prepare(sampleRate, maxBlock) sizes everything, reset() clears
// its state, and process(block, settings) runs one block, with a small settings struct the engine
// builds once per block. Modules know nothing of listen modes; they only offer what a listen mode
// is made from (the aligned input and, for the EQ and the cuts, one stage's own change).

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace orvane {

struct StereoView {
    float* left = nullptr;
    float* right = nullptr;
    explicit operator bool() const { return left != nullptr; }
};

struct ModuleBlock {
    int frames = 0;
    // Processed in place.
    StereoView signal;
    // The unprocessed input delayed as much as the signal so far; a delaying module delays it as
    // much as it delays the signal.
    StereoView dry;
    // Optional: the module writes its own input here, delayed as much as its output, so that the
    // engine can form what the module removed (aligned - signal).
    StereoView aligned;
    // Optional: a module's own measurement (the EQ: what one band changed; the cuts: what one cut
    // removed), chosen by its settings.
    StereoView tap;
};

// The settings of a repair module: its switch (with its section and the listen mode) and its
// amount, 0-1. The module clamps the amount and fades its effect in and out itself.
struct RepairSettings {
    bool on = false;
    float amount = 0.0f;
};

// Runs frame(L, R, dryL, dryR, alignedL, alignedR) over the block, one frame at a time, keeping
// the aligned input the frame hands out when the block asks for it.
template <typename Frame>
void forEachFrame(ModuleBlock& block, Frame&& frame) {
    float alignedL = 0.0f, alignedR = 0.0f;
    for (int i = 0; i < block.frames; ++i) {
        frame(block.signal.left[i], block.signal.right[i], block.dry.left[i], block.dry.right[i], alignedL,
              alignedR);
        if (block.aligned) {
            block.aligned.left[i] = alignedL;
            block.aligned.right[i] = alignedR;
        }
    }
}

// For a module that does not delay: its input is its aligned input.
inline void keepAligned(ModuleBlock& block) {
    if (!block.aligned) return;
    std::copy_n(block.signal.left, block.frames, block.aligned.left);
    std::copy_n(block.signal.right, block.frames, block.aligned.right);
}

// True when any of the n samples is NaN or infinite: an OR over the exponent bits, which
// vectorises, since the question is asked of every block.
inline bool anyNonFinite(const float* x, int n) {
    std::uint32_t seen = 0;
    for (int i = 0; i < n; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &x[i], sizeof bits);
        seen |= (bits & 0x7f800000u) + 0x00800000u;  // the top bit is set only by an all-ones exponent
    }
    return (seen & 0x80000000u) != 0;
}

// A recursive stage whose state went non-finite (a filter run away, an input beyond its range)
// would play NaN for good. Modules call this at the end of their block: it silences every
// non-finite sample they wrote and says whether there was one, and the module then starts
// afresh from its reset state.
inline bool silenceNonFinite(ModuleBlock& block) {
    bool found = false;
    for (const StereoView& view : {block.signal, block.dry, block.aligned, block.tap}) {
        if (!view) continue;
        for (float* channel : {view.left, view.right}) {
            if (!anyNonFinite(channel, block.frames)) continue;
            found = true;
            for (int i = 0; i < block.frames; ++i)
                if (anyNonFinite(&channel[i], 1)) channel[i] = 0.0f;
        }
    }
    return found;
}

}  // namespace orvane
