// Compiled with -mavx2 -mfma -mavx512f -mavx512vl; only called after a run-time check of the
// processor. The same 256-bit arithmetic as the AVX2 kernels, with AVX-512VL's 32 registers holding
// two vectors' accumulators.
#include "platform/nn/kernels/MatVecPanels.h"

namespace nn::detail {

void matVecPanelsPairAvx512(const float* p, const float* x0, const float* x1, float* y0, float* y1,
                            const float* bias, int rows, int cols) {
    const float* x[2] = {x0, x1};
    float* y[2] = {y0, y1};
    panelProducts<2>(p, x, y, bias, rows, cols);
}

}  // namespace nn::detail
