// Plan rewrites of a streaming graph, run before its kernels are chosen.
#pragma once

#include "platform/nn/GraphData.h"

namespace nn {

// Inference batch normalisation after a convolution whose output feeds nothing else is folded into
// the convolution's weights and bias.
void foldBatchNorms(GraphData& g);
// A Relu after a convolution (possibly through identities, such as a folded batch normalisation)
// whose output feeds nothing else is applied by the convolution.
void fuseRelus(GraphData& g);

}  // namespace nn
