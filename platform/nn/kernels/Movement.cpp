// Data movement by a table of source positions, built once per shape.
#include "platform/nn/kernels/Movement.h"

#include <cstring>

namespace nn {

namespace {

class MovementKernel : public Kernel {
public:
    explicit MovementKernel(std::vector<IndexMap> maps) : maps_(std::move(maps)) {
        // One output that is the first input read as an [rows, cols] matrix and transposed (a
        // channels-last reordering of a frame): a plain double loop, no index table.
        if (maps_.size() != 1) return;
        const IndexMap& m = maps_[0];
        const size_t n = m.index.size();
        if (n < 2 || m.index[0] != 0 || m.index[1] <= 1 || n % size_t(m.index[1]) != 0) return;
        const size_t cols = size_t(m.index[1]), rows = n / cols;
        for (size_t k = 0; k < n; ++k)
            if (m.input[k] != 0 || m.index[k] != int32_t((k % rows) * cols + k / rows)) return;
        rows_ = rows;
        cols_ = cols;
    }
    void run(const float* const* in, float* const* out, float*, float*) const override {
        if (rows_ > 0) {
            const float* x = in[0];
            float* y = out[0];
            for (size_t c = 0; c < cols_; ++c)
                for (size_t r = 0; r < rows_; ++r) y[c * rows_ + r] = x[r * cols_ + c];
            return;
        }
        for (size_t s = 0; s < maps_.size(); ++s) {
            const IndexMap& m = maps_[s];
            float* o = out[s];
            const size_t n = m.index.size();
            for (size_t k = 0; k < n; ++k) {
                const int32_t at = m.index[k];
                o[k] = at < 0 ? m.padValue : in[m.input[k]][at];
            }
        }
    }

private:
    std::vector<IndexMap> maps_;
    size_t rows_ = 0, cols_ = 0;  // a transpose of [rows, cols] when rows_ > 0
};

}  // namespace

std::unique_ptr<Kernel> makeMovementKernel(std::vector<IndexMap> maps) {
    return std::make_unique<MovementKernel>(std::move(maps));
}

}  // namespace nn
