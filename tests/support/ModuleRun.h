#pragma once
// Runs a chain module over whole signals through its block interface, as the engine does, and
// keeps everything the block carries out: signal, dry pair, aligned input and tap.

#include <algorithm>
#include <vector>

#include "engine/ModuleBlock.h"

namespace testsignals {

struct ModuleRun {
    std::vector<float> left, right, dryLeft, dryRight, alignedLeft, alignedRight, tapLeft, tapRight;

    // What the module took away from its own input (aligned - output), as a removed-signal listen
    // plays it.
    std::vector<float> removedLeft() const { return difference(alignedLeft, left); }
    std::vector<float> removedRight() const { return difference(alignedRight, right); }

private:
    static std::vector<float> difference(const std::vector<float>& a, const std::vector<float>& b) {
        std::vector<float> d(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
        return d;
    }
};

// The dry pair is the given one, or the input itself (as at the head of the chain).
template <typename Module>
ModuleRun runModule(Module& module, const typename Module::Settings& settings, const std::vector<float>& inL,
                    const std::vector<float>& inR, const std::vector<float>* dryL = nullptr,
                    const std::vector<float>* dryR = nullptr, int blockFrames = 64) {
    ModuleRun r;
    r.left = inL;
    r.right = inR;
    r.dryLeft = dryL ? *dryL : inL;
    r.dryRight = dryR ? *dryR : inR;
    const std::size_t n = inL.size();
    r.alignedLeft.assign(n, 0.0f);
    r.alignedRight.assign(n, 0.0f);
    r.tapLeft.assign(n, 0.0f);
    r.tapRight.assign(n, 0.0f);
    for (std::size_t at = 0; at < n; at += static_cast<std::size_t>(blockFrames)) {
        const int frames =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockFrames), n - at));
        orvane::ModuleBlock block{frames,
                                  {r.left.data() + at, r.right.data() + at},
                                  {r.dryLeft.data() + at, r.dryRight.data() + at},
                                  {r.alignedLeft.data() + at, r.alignedRight.data() + at},
                                  {r.tapLeft.data() + at, r.tapRight.data() + at}};
        module.process(block, settings);
    }
    return r;
}

// One frame, for tests that step a module sample by sample: L, R and the dry pair in place; the
// aligned input and the tap when asked for.
template <typename Module>
void runFrame(Module& module, const typename Module::Settings& settings, float& L, float& R, float& dryL,
              float& dryR, float* alignedL = nullptr, float* alignedR = nullptr, float* tapL = nullptr,
              float* tapR = nullptr) {
    orvane::ModuleBlock block{1, {&L, &R}, {&dryL, &dryR}, {alignedL, alignedR}, {tapL, tapR}};
    module.process(block, settings);
}

// The same without a dry pair of interest.
template <typename Module>
void runFrame(Module& module, const typename Module::Settings& settings, float& L, float& R) {
    float dryL = L, dryR = R;
    runFrame(module, settings, L, R, dryL, dryR);
}

// One frame of a repair module as the engine runs it: in the module's own removed-signal listen
// the frame becomes what the module took away from its input.
template <typename Module>
void repairFrame(Module& module, bool on, float amount, bool removedHeard, float& L, float& R, float& dryL,
                 float& dryR) {
    float alignedL = 0.0f, alignedR = 0.0f;
    runFrame(module, {on, amount}, L, R, dryL, dryR, &alignedL, &alignedR);
    if (removedHeard) {
        L = alignedL - L;
        R = alignedR - R;
    }
}

template <typename Module>
void repairFrame(Module& module, bool on, float amount, bool removedHeard, float& L, float& R) {
    float dryL = L, dryR = R;
    repairFrame(module, on, amount, removedHeard, L, R, dryL, dryR);
}

}  // namespace testsignals
