// Convolutions and transposed convolutions of 1-D and 2-D inputs; padding is explicit (the
// analysis has made it so).
#pragma once

#include "platform/nn/kernels/Kernel.h"

namespace nn {

// With `stateFrames` > 0 the kernel keeps that many earlier input frames of its first spatial axis.
std::unique_ptr<Kernel> makeConvKernel(const KernelSetup& s, int64_t stateFrames);
std::unique_ptr<Kernel> makeConvTransposeKernel(const KernelSetup& s);

}  // namespace nn
