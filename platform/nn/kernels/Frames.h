// The streaming transformation's helpers: a frame delay line and a start gate.
#pragma once

#include "platform/nn/kernels/Kernel.h"

namespace nn {

// The input of `frames` runs earlier; zeros during the first `frames` runs.
std::unique_ptr<Kernel> makeFrameDelayKernel(int64_t frameSize, int64_t frames);
// Zeros during the first `frames` runs, then the input.
std::unique_ptr<Kernel> makeStartGateKernel(int64_t frameSize, int64_t frames);

}  // namespace nn
