// Forward GRU, LSTM and RNN cells.
#pragma once

#include "platform/nn/kernels/Kernel.h"

namespace nn {

enum class Cell { GRU, LSTM, RNN };

// Streaming: one step per run, the state carried between runs (and the first runs skipped as the
// node's stream information says); otherwise the whole sequence from the initial state.
std::unique_ptr<Kernel> makeRecurrentKernel(const KernelSetup& s, Cell cell, bool streaming);

}  // namespace nn
