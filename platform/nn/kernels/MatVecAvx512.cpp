// Compiled with -mavx2 -mfma -mavx512f -mavx512vl; only called after a run-time check of the
// processor. The same arithmetic per output as the AVX2 kernels: 256-bit panel products with
// AVX-512VL's 32 registers holding two vectors' accumulators, and the blocked product on 512-bit
// strips.
#include "platform/nn/kernels/MatMulBlocks.h"
#include "platform/nn/kernels/MatVecPanels.h"

namespace nn::detail {

void matVecPanelsPairAvx512(const float* p, const float* x0, const float* x1, float* y0, float* y1,
                            const float* bias, int rows, int cols) {
    const float* x[2] = {x0, x1};
    float* y[2] = {y0, y1};
    panelProducts<2>(p, x, y, bias, rows, cols);
}

// The blocked product on 16-column strips: half the broadcasts of W per product, the same bits.
void matMulAvx512(const float* w, const float* x, float* y, int m, int k, int n, const float* bias,
                  bool relu) {
    blockedMatMul<Zmm>(w, x, y, m, k, n, bias, relu);
}

}  // namespace nn::detail
