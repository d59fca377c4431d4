// The streaming transformation's own operators: a frame delay line and a start gate.
#include "platform/nn/Operator.h"
#include "platform/nn/kernels/Frames.h"

namespace nn {

namespace {

// The output copies input 0's type and shape. A node without the attribute reads as 0 and is
// rejected like any count below 1.
void inferFrames(InferContext& c) {
    if (c.node.attrInt("frames", 0) < 1 || c.node.attrInt("frames", 0) > kMaxTensorElements)
        fail(c.node, "frame count out of range");
    c.setFact(0, c.F(0).type, c.F(0).shape);
}

// Elements in the whole first output of one run, or 0 when there are no output shapes.
int64_t frameSize(const KernelSetup& s) { return s.outShapes.empty() ? 0 : product(s.outShapes[0]); }

std::unique_ptr<Kernel> frameDelayKernel(const KernelSetup& s) {
    return makeFrameDelayKernel(frameSize(s), s.node->attrInt("frames", 1));
}
std::unique_ptr<Kernel> startGateKernel(const KernelSetup& s) {
    return makeStartGateKernel(frameSize(s), s.node->attrInt("frames", 1));
}

}  // namespace

// The two null entries mean neither operator supplies a fold or a stream rule.
std::vector<Operator> frameOperators() {
    return {
        {kFrameDelayOp, inferFrames, nullptr, nullptr, frameDelayKernel},
        {kStartGateOp, inferFrames, nullptr, nullptr, startGateKernel},
    };
}

}  // namespace nn
