// Data movement by a table of source positions, built once per shape. A plain matrix transpose runs
// in tiles; tables made of long runs (rows of a pad or a slice) run as copies, fills and strided
// loops over the runs.
#include "platform/nn/kernels/Movement.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

namespace nn {

namespace {

// Output [at, at + length) reads input `input` from `from` in steps of `step`; from -1 is the pad value.
struct Run {
    int32_t at, from, length, step;
    int16_t input;
};

std::vector<Run> runsOf(const IndexMap& m) {
    std::vector<Run> runs;
    const int32_t n = int32_t(m.index.size());
    for (int32_t k = 0; k < n;) {
        Run r{k, m.index[size_t(k)], 1, 0, m.input[size_t(k)]};
        if (r.from < 0) {
            r.from = -1;
            while (k + r.length < n && m.index[size_t(k + r.length)] < 0) ++r.length;
        } else if (k + 1 < n && m.index[size_t(k + 1)] >= 0 && m.input[size_t(k + 1)] == r.input) {
            r.step = m.index[size_t(k + 1)] - r.from;
            while (k + r.length < n && m.index[size_t(k + r.length)] >= 0 &&
                   m.input[size_t(k + r.length)] == r.input &&
                   m.index[size_t(k + r.length)] - m.index[size_t(k + r.length - 1)] == r.step)
                ++r.length;
        }
        runs.push_back(r);
        k += r.length;
    }
    return runs;
}

// y[cols, rows] = x[rows, cols] transposed, in 4 × 4 tiles (each read and written as whole vectors).
void transpose(const float* x, float* y, size_t rows, size_t cols) {
    size_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        size_t c = 0;
        for (; c + 4 <= cols; c += 4) {
            __m128 a = _mm_loadu_ps(x + r * cols + c), b = _mm_loadu_ps(x + (r + 1) * cols + c),
                   d = _mm_loadu_ps(x + (r + 2) * cols + c), e = _mm_loadu_ps(x + (r + 3) * cols + c);
            _MM_TRANSPOSE4_PS(a, b, d, e);
            _mm_storeu_ps(y + c * rows + r, a);
            _mm_storeu_ps(y + (c + 1) * rows + r, b);
            _mm_storeu_ps(y + (c + 2) * rows + r, d);
            _mm_storeu_ps(y + (c + 3) * rows + r, e);
        }
        for (; c < cols; ++c)
            for (size_t i = r; i < r + 4; ++i) y[c * rows + i] = x[i * cols + c];
    }
    for (; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c) y[c * rows + r] = x[r * cols + c];
}

class MovementKernel : public Kernel {
public:
    explicit MovementKernel(std::vector<IndexMap> maps) : maps_(std::move(maps)) {
        // One output that is the first input read as an [rows, cols] matrix and transposed (a
        // channels-last reordering of a frame): tiles, no table.
        if (maps_.size() == 1) {
            const IndexMap& m = maps_[0];
            const size_t n = m.index.size();
            if (n >= 2 && m.index[0] == 0 && m.index[1] > 1 && n % size_t(m.index[1]) == 0) {
                const size_t cols = size_t(m.index[1]), rows = n / cols;
                bool plain = true;
                for (size_t k = 0; k < n && plain; ++k)
                    plain = m.input[k] == 0 && m.index[k] == int32_t((k % rows) * cols + k / rows);
                if (plain) rows_ = rows, cols_ = cols;
            }
        }
        for (const auto& m : maps_) {
            auto runs = runsOf(m);
            // short runs cost more than the table: keep the table then
            if (runs.size() * 4 > m.index.size()) runs.clear();
            runs_.push_back(std::move(runs));
        }
    }
    void run(const float* const* in, float* const* out, float*, float*) const override {
        if (rows_ > 0) return transpose(in[0], out[0], rows_, cols_);
        for (size_t s = 0; s < maps_.size(); ++s) {
            const IndexMap& m = maps_[s];
            float* o = out[s];
            if (runs_[s].empty()) {
                const size_t n = m.index.size();
                for (size_t k = 0; k < n; ++k) {
                    const int32_t at = m.index[k];
                    o[k] = at < 0 ? m.padValue : in[m.input[k]][at];
                }
                continue;
            }
            for (const Run& r : runs_[s]) {
                float* y = o + r.at;
                if (r.from < 0) {
                    std::fill(y, y + r.length, m.padValue);
                    continue;
                }
                const float* x = in[r.input] + r.from;
                if (r.step == 1)
                    std::memcpy(y, x, size_t(r.length) * sizeof(float));
                else
                    for (int32_t k = 0; k < r.length; ++k) y[k] = x[ptrdiff_t(k) * r.step];
            }
        }
    }

private:
    std::vector<IndexMap> maps_;
    std::vector<std::vector<Run>> runs_;  // per output; empty: the table itself
    size_t rows_ = 0, cols_ = 0;          // a transpose of [rows, cols] when rows_ > 0
};

}  // namespace

std::unique_ptr<Kernel> makeMovementKernel(std::vector<IndexMap> maps) {
    return std::make_unique<MovementKernel>(std::move(maps));
}

}  // namespace nn
