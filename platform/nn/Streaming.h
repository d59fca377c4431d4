#pragma once

#include "platform/nn/GraphData.h"

namespace nn {

// Streaming form of an analysed graph (see Streaming.cpp); throws Error naming the node.
GraphData makeStreaming(const GraphData& analysed);

}  // namespace nn
