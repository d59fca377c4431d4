// Reductions over axes and the softmax.
#include "platform/nn/kernels/Reduction.h"

#include <algorithm>
#include <cmath>

namespace nn {

namespace {

using Red = Reduction;

// Treats the tensor as outer × len × inner and normalises each line along the middle axis, whose
// neighbouring elements lie inner_ apart.
class SoftmaxKernel : public Kernel {
public:
    SoftmaxKernel(int64_t outer, int64_t len, int64_t inner) : outer_(outer), len_(len), inner_(inner) {}
    void run(const float* const* in, float* const* out, float*, float*) const override {
        for (int64_t o = 0; o < outer_; ++o)
            for (int64_t i = 0; i < inner_; ++i) {
                const float* x = in[0] + o * len_ * inner_ + i;
                float* y = out[0] + o * len_ * inner_ + i;
                // Subtracting the line's maximum keeps the largest exponent at 0, so large inputs
                // cannot overflow. Inputs 1000 and 1001 become exp(-1) and exp(0), with sum 1.368
                // and results of about 0.269 and 0.731.
                float mx = -INFINITY;
                for (int64_t k = 0; k < len_; ++k) mx = std::max(mx, x[k * inner_]);
                float sum = 0.0f;
                for (int64_t k = 0; k < len_; ++k) sum += (y[k * inner_] = std::exp(x[k * inner_] - mx));
                for (int64_t k = 0; k < len_; ++k) y[k * inner_] /= sum;
            }
    }

private:
    int64_t outer_, len_, inner_;
};

// The constructor works out, for each input element, which output element it falls into; run then
// needs one pass over the input, whatever the axes are.
class ReduceKernel : public Kernel {
public:
    ReduceKernel(Red op, const std::vector<int64_t>& x, const std::vector<int64_t>& axes, int64_t outCount)
        : op_(op), outCount_(size_t(outCount)) {
        const int64_t n = product(x);
        std::vector<int64_t> c(x.size(), 0);
        std::vector<int64_t> reducedShape;
        std::vector<char> red(x.size(), 0);
        // Axes must already be non-negative and in range, as they index directly. Repeating an
        // axis has no effect.
        for (auto a : axes) red[size_t(a)] = 1;
        for (size_t a = 0; a < x.size(); ++a)
            if (!red[a]) reducedShape.push_back(x[a]);
        const auto rs = stridesOf(reducedShape);
        // Walks the input in row-major order, with c as its coordinates. Shape {2, 3} reduced over
        // axis 1 gives the destinations 0, 0, 0, 1, 1, 1.
        for (int64_t k = 0; k < n; ++k) {
            int64_t off = 0;
            size_t q = 0;
            for (size_t a = 0; a < x.size(); ++a)
                if (!red[a]) off += c[a] * rs[q++];
            dst_.push_back(int32_t(off));
            // Advances the last axis first and carries into the one before it on wrapping.
            for (size_t ax = x.size(); ax-- > 0;) {
                if (++c[ax] < x[ax]) break;
                c[ax] = 0;
            }
        }
        // Input elements per output element, the divisor for Mean: 6 / 2 = 3 in the example above.
        // The test avoids dividing by zero for an empty output.
        count_ = outCount_ ? float(n) / float(outCount_) : 1.0f;
    }
    void run(const float* const* in, float* const* out, float*, float*) const override {
        float* y = out[0];
        // Each operation starts from its neutral value, so the first element accumulated replaces
        // it or passes through unchanged.
        const float init = op_ == Red::Max    ? -INFINITY
                           : op_ == Red::Min  ? INFINITY
                           : op_ == Red::Prod ? 1.0f
                                              : 0.0f;
        std::fill(y, y + outCount_, init);
        const float* x = in[0];
        for (size_t k = 0; k < dst_.size(); ++k) {
            float& o = y[dst_[k]];
            switch (op_) {
                case Red::Sum:
                case Red::Mean: o += x[k]; break;
                case Red::Max: o = std::max(o, x[k]); break;
                case Red::Min: o = std::min(o, x[k]); break;
                case Red::Prod: o *= x[k]; break;
                case Red::SumSquare:
                case Red::L2: o += x[k] * x[k]; break;
            }
        }
        if (op_ == Red::Mean)
            for (size_t k = 0; k < outCount_; ++k) y[k] /= count_;
        // L2 accumulates squares like SumSquare and takes the root only once the sums are
        // complete.
        if (op_ == Red::L2)
            for (size_t k = 0; k < outCount_; ++k) y[k] = std::sqrt(y[k]);
    }

private:
    Red op_;
    size_t outCount_;
    std::vector<int32_t> dst_;
    float count_ = 1.0f;
};

}  // namespace

std::unique_ptr<Kernel> makeReduceKernel(Reduction op, const std::vector<int64_t>& x,
                                         const std::vector<int64_t>& axes, int64_t outCount) {
    return std::make_unique<ReduceKernel>(op, x, axes, outCount);
}

std::unique_ptr<Kernel> makeSoftmaxKernel(int64_t outer, int64_t length, int64_t inner) {
    return std::make_unique<SoftmaxKernel>(outer, length, inner);
}

}  // namespace nn
