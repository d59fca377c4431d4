// A runtime operator: built once for concrete shapes, then run without allocating.
#pragma once

#include "platform/nn/GraphData.h"

#include <memory>

namespace nn {

struct KernelSetup {
    const Node* node = nullptr;
    std::vector<std::vector<int64_t>> inShapes;  // empty shape for an absent input
    std::vector<std::vector<int64_t>> outShapes;
    std::vector<const Value*> known;  // per input: the value when known at build time, else null
    bool present(size_t i) const { return i < inShapes.size() && node->inputs[i].node >= 0; }
};

// One stream's pointers for a step of a paired run (see Kernel::runPair).
struct Lane {
    const float* const* in;
    float* const* out;
    float* state;
    float* scratch;
};

class Kernel {
public:
    virtual ~Kernel() = default;
    virtual size_t stateSize() const { return 0; }  // floats carried between runs
    virtual void initState(float* /*state*/) const {}
    virtual size_t scratchSize() const { return 0; }  // floats of temporary space per run
    // in: one pointer per input (null for int64 or absent inputs); out: one per output.
    virtual void run(const float* const* in, float* const* out, float* state, float* scratch) const = 0;
    // Two independent streams of the same plan in one call. Kernels bound by reading large weights
    // read them once for both; every kernel gives each stream exactly what run() would.
    virtual void runPair(const Lane& a, const Lane& b) const {
        run(a.in, a.out, a.state, a.scratch);
        run(b.in, b.out, b.state, b.scratch);
    }
};

// Input i's value, known when the kernel is built; fails naming the node otherwise.
const Value& knownInput(const KernelSetup& s, size_t i, const char* what);
std::vector<float> knownFloats(const KernelSetup& s, size_t i, const char* what);

}  // namespace nn
