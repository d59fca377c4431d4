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
// A constant added along the last axis of a matrix product of one row with a constant matrix (an
// exported linear layer) is added by the product, with the same result.
void fuseBiases(GraphData& g);

}  // namespace nn
