// Data movement by a table of source positions, built once per shape. Tables made of long runs (rows
// of a pad or a slice, columns of a transpose) run as copies, fills and strided loops over the runs.
#include "platform/nn/kernels/Movement.h"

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

class MovementKernel : public Kernel {
public:
    explicit MovementKernel(std::vector<IndexMap> maps) : maps_(std::move(maps)) {
        for (const auto& m : maps_) {
            auto runs = runsOf(m);
            // short runs cost more than the table: keep the table then
            if (runs.size() * 4 > m.index.size()) runs.clear();
            runs_.push_back(std::move(runs));
        }
    }
    void run(const float* const* in, float* const* out, float*, float*) const override {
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
};

}  // namespace

std::unique_ptr<Kernel> makeMovementKernel(std::vector<IndexMap> maps) {
    return std::make_unique<MovementKernel>(std::move(maps));
}

}  // namespace nn
