// Element-wise kernels: copies, unary functions, broadcasting binary operators and per-channel
// affine transforms.
#include "platform/nn/kernels/Elementwise.h"

#include "platform/nn/kernels/Activations.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nn {

namespace {

using Un = UnaryOp;
using Bin = BinaryOp;

// Copies a fixed number of floats whatever the tensor's shape. The memcpy needs input and output
// buffers that do not overlap.
class CopyKernel : public Kernel {
public:
    explicit CopyKernel(int64_t n) : n_(size_t(n)) {}
    void run(const float* const* in, float* const* out, float*, float*) const override {
        std::memcpy(out[0], in[0], n_ * sizeof(float));
    }

private:
    size_t n_;
};

// Applies one function to n_ floats. The switch sits outside the loops, so the operator is chosen
// once per run and not once per element. The operators without parameters ignore a_ and b_.
class UnaryKernel : public Kernel {
public:
    UnaryKernel(Un op, int64_t n, float a, float b) : op_(op), n_(size_t(n)), a_(a), b_(b) {}
    void run(const float* const* in, float* const* out, float*, float*) const override {
        const float* x = in[0];
        float* y = out[0];
        const size_t n = n_;
        switch (op_) {
            case Un::Relu:
                // NaN fails the comparison and becomes 0 here, whereas LeakyRelu and Elu let it
                // through.
                for (size_t k = 0; k < n; ++k) y[k] = x[k] > 0.0f ? x[k] : 0.0f;
                break;
            case Un::Sigmoid: sigmoidInto(x, y, n); break;
            case Un::Tanh: tanhInto(x, y, n); break;
            case Un::LeakyRelu:
                for (size_t k = 0; k < n; ++k) y[k] = x[k] >= 0.0f ? x[k] : a_ * x[k];
                break;
            case Un::Sqrt:
                for (size_t k = 0; k < n; ++k) y[k] = std::sqrt(x[k]);
                break;
            case Un::Neg:
                for (size_t k = 0; k < n; ++k) y[k] = -x[k];
                break;
            case Un::Exp:
                for (size_t k = 0; k < n; ++k) y[k] = std::exp(x[k]);
                break;
            case Un::Log:
                for (size_t k = 0; k < n; ++k) y[k] = std::log(x[k]);
                break;
            case Un::Abs:
                for (size_t k = 0; k < n; ++k) y[k] = std::fabs(x[k]);
                break;
            case Un::Clip:
                // The upper bound is applied last, so it wins if a_ exceeds b_. With a_ = 0 and b_
                // = 6, -1 gives 0 and 7.5 gives 6.
                for (size_t k = 0; k < n; ++k) y[k] = std::min(std::max(x[k], a_), b_);
                break;
            case Un::Reciprocal:
                for (size_t k = 0; k < n; ++k) y[k] = 1.0f / x[k];
                break;
            case Un::Softplus:
                // For very negative x, exp(x) is so small that adding it to 1 in float would round
                // it away; log1p keeps it.
                for (size_t k = 0; k < n; ++k) y[k] = std::log1p(std::exp(x[k]));
                break;
            case Un::Elu:
                for (size_t k = 0; k < n; ++k) y[k] = x[k] >= 0.0f ? x[k] : a_ * (std::exp(x[k]) - 1.0f);
                break;
            case Un::HardSigmoid:
                // With a_ = 0.2 and b_ = 0.5, x = 1 gives 0.7, while x = 3 gives 1.1 and is cut to
                // 1.
                for (size_t k = 0; k < n; ++k) y[k] = std::min(1.0f, std::max(0.0f, a_ * x[k] + b_));
                break;
            case Un::Erf:
                for (size_t k = 0; k < n; ++k) y[k] = std::erf(x[k]);
                break;
            case Un::Floor:
                for (size_t k = 0; k < n; ++k) y[k] = std::floor(x[k]);
                break;
            case Un::Ceil:
                for (size_t k = 0; k < n; ++k) y[k] = std::ceil(x[k]);
                break;
            case Un::Sin:
                for (size_t k = 0; k < n; ++k) y[k] = std::sin(x[k]);
                break;
            case Un::Cos:
                for (size_t k = 0; k < n; ++k) y[k] = std::cos(x[k]);
                break;
            case Un::Affine:
                for (size_t k = 0; k < n; ++k) y[k] = x[k] * a_ + b_;
                break;
        }
    }

private:
    Un op_;
    size_t n_;
    float a_, b_;
};

inline float binOp(Bin op, float a, float b) {
    switch (op) {
        case Bin::Add: return a + b;
        case Bin::Sub: return a - b;
        case Bin::Mul: return a * b;
        case Bin::Div: return a / b;
        // Squares take a plain multiplication in place of the costlier pow call.
        case Bin::Pow: return b == 2.0f ? a * a : std::pow(a, b);
        // Max and Min return a when the comparison is false, so a NaN in a is kept but a NaN in b
        // is dropped.
        case Bin::Max: return std::max(a, b);
        case Bin::Min: return std::min(a, b);
    }
    return 0.0f;
}

// Broadcasting binary operator; the output is walked as (outer, inner) blocks where each operand
// either advances or repeats, which covers per-channel and per-row broadcasts without index tables.
class BinaryKernel : public Kernel {
public:
    // Picks the cheapest mode the shapes allow, once, so that run() does no shape work. Shapes are
    // compared exactly, rank included: [3] against an output of [1, 3] is not Same, although the
    // element counts agree.
    BinaryKernel(Bin op, const std::vector<int64_t>& a, const std::vector<int64_t>& b,
                 const std::vector<int64_t>& o)
        : op_(op), n_(size_t(product(o))) {
        if (a == o && b == o) {
            mode_ = Same;
            return;
        }
        if (product(b) == 1 && a == o) {
            mode_ = ScalarB;
            return;
        }
        if (product(a) == 1 && b == o) {
            mode_ = ScalarA;
            return;
        }
        mode_ = General;
        // Fills dst with one source offset per output element, in output order. Shapes are aligned
        // at their last axis, so src must not have more dimensions than o. For src [3] and o [2,
        // 3] the offsets are 0, 1, 2, 0, 1, 2.
        auto idx = [&](const std::vector<int64_t>& src, std::vector<int32_t>& dst) {
            const auto st = stridesOf(src);
            std::vector<int64_t> c(o.size(), 0);
            for (size_t k = 0; k < n_; ++k) {
                int64_t off = 0;
                // A source axis of size 1 adds nothing to the offset, whatever the output
                // coordinate, and so its single entry is repeated along that axis.
                for (size_t q = 0; q < src.size(); ++q)
                    off += (src[q] == 1 ? 0 : c[o.size() - src.size() + q]) * st[q];
                dst.push_back(int32_t(off));
                // Steps c like an odometer: the last axis moves first, and an axis that reaches
                // its size returns to 0 and carries into the one before. For o = [2, 3], c goes
                // from (0, 2) to (1, 0).
                for (size_t ax = o.size(); ax-- > 0;) {
                    if (++c[ax] < o[ax]) break;
                    c[ax] = 0;
                }
            }
        };
        idx(a, ia_);
        idx(b, ib_);
    }
    void run(const float* const* in, float* const* out, float*, float*) const override {
        const float* a = in[0];
        const float* b = in[1];
        float* y = out[0];
        const size_t n = n_;
        switch (mode_) {
            case Same:
                // Add and Mul have loops of their own, which spares them the operator switch
                // inside binOp for each element; the results are the same.
                if (op_ == Bin::Add)
                    for (size_t k = 0; k < n; ++k) y[k] = a[k] + b[k];
                else if (op_ == Bin::Mul)
                    for (size_t k = 0; k < n; ++k) y[k] = a[k] * b[k];
                else
                    for (size_t k = 0; k < n; ++k) y[k] = binOp(op_, a[k], b[k]);
                break;
            case ScalarB: {
                const float bv = b[0];
                for (size_t k = 0; k < n; ++k) y[k] = binOp(op_, a[k], bv);
                break;
            }
            // Kept apart from ScalarB because operand order matters for Sub, Div and Pow.
            case ScalarA: {
                const float av = a[0];
                for (size_t k = 0; k < n; ++k) y[k] = binOp(op_, av, b[k]);
                break;
            }
            case General:
                // An operand that is repeated must not share its buffer with y: with offsets 0, 1,
                // 2, 0, 1, 2, element 3 reads a[0] after y[0] has been written.
                for (size_t k = 0; k < n; ++k) y[k] = binOp(op_, a[ia_[k]], b[ib_[k]]);
                break;
        }
    }

private:
    enum Mode { Same, ScalarA, ScalarB, General } mode_ = General;
    Bin op_;
    size_t n_;
    // Filled in General mode only, with n_ entries each; the other modes leave them empty. Offsets
    // have to fit in 32 bits.
    std::vector<int32_t> ia_, ib_;
};

// Per-channel affine transform (inference-mode batch normalisation).
class ChannelAffineKernel : public Kernel {
public:
    // The channel count is taken from scale alone, so shift needs at least as many entries.
    ChannelAffineKernel(std::vector<float> scale, std::vector<float> shift, int64_t outer, int64_t inner)
        : scale_(std::move(scale)), shift_(std::move(shift)), outer_(size_t(outer)), inner_(size_t(inner)) {}
    void run(const float* const* in, float* const* out, float*, float*) const override {
        const size_t ch = scale_.size();
        for (size_t o = 0; o < outer_; ++o)
            for (size_t c = 0; c < ch; ++c) {
                // Start of channel c in outer block o. With 3 channels and inner_ = 4, o = 1 and c
                // = 2 start at (1 · 3 + 2) · 4 = 20.
                const float* x = in[0] + (o * ch + c) * inner_;
                float* y = out[0] + (o * ch + c) * inner_;
                const float a = scale_[c], b = shift_[c];
                for (size_t k = 0; k < inner_; ++k) y[k] = x[k] * a + b;
            }
    }

private:
    std::vector<float> scale_, shift_;
    size_t outer_, inner_;
};

}  // namespace

std::unique_ptr<Kernel> makeCopyKernel(int64_t count) { return std::make_unique<CopyKernel>(count); }

std::unique_ptr<Kernel> makeUnaryKernel(UnaryOp op, int64_t count, float a, float b) {
    return std::make_unique<UnaryKernel>(op, count, a, b);
}

// The shapes are needed only while the kernel is built; it keeps the mode and offsets drawn from
// them, not references to the vectors.
std::unique_ptr<Kernel> makeBinaryKernel(BinaryOp op, const std::vector<int64_t>& a,
                                         const std::vector<int64_t>& b, const std::vector<int64_t>& out) {
    return std::make_unique<BinaryKernel>(op, a, b, out);
}

std::unique_ptr<Kernel> makeChannelAffineKernel(std::vector<float> scale, std::vector<float> shift,
                                                int64_t outer, int64_t inner) {
    return std::make_unique<ChannelAffineKernel>(std::move(scale), std::move(shift), outer, inner);
}

}  // namespace nn
