// Pure data-movement operators (Transpose, Slice, Gather, Concat, Split, Pad, Expand, Tile, Where
// with a known condition) run as a table of source positions, one table per output.
#pragma once

#include "platform/nn/kernels/Kernel.h"

#include <cstdint>

namespace nn {

// `input[k]` selects the input, `index[k]` the element; index -1 means the pad value.
struct IndexMap {
    std::vector<int32_t> index;
    std::vector<int16_t> input;
    float padValue = 0.0f;
};

std::unique_ptr<Kernel> makeMovementKernel(std::vector<IndexMap> maps);

}  // namespace nn
