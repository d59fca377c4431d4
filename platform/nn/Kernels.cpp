// Compute kernels of the runtime. One-frame products are matrix × vector shaped, so they go to the
// register-blocked kernels of MatVec.h; Eigen serves the vectorised gate functions. Everything a
// kernel needs is sized when it is built, so run() touches only the buffers it is handed.
#include "platform/nn/Kernels.h"
#include "platform/nn/Depthwise.h"
#include "platform/nn/MatVec.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nn {

namespace {

// For operands that a kernel bakes in at construction, such as weights: an absent input and a
// run-time value both end in fail(). The reference points into the setup's data and is good for as
// long as that data lives.
const Value& knownInput(const KernelSetup& s, size_t i, const char* what) {
    if (!s.present(i) || !s.known[i]) fail(*s.node, std::string(what) + " must be a constant");
    return *s.known[i];
}

// Returns a copy, so a kernel can keep or rearrange the values without depending on the setup
// afterwards.
std::vector<float> knownFloats(const KernelSetup& s, size_t i, const char* what) {
    const Value& v = knownInput(s, i, what);
    if (v.type != DType::Float32) fail(*s.node, std::string(what) + " must be a float tensor");
    return v.f;
}

// Vectorised logistic and tanh (Eigen's rational approximations, a few ulp from the exact values).
void sigmoidInto(const float* x, float* y, size_t n) {
    Eigen::Map<Eigen::ArrayXf>(y, Eigen::Index(n)) =
        Eigen::Map<const Eigen::ArrayXf>(x, Eigen::Index(n)).logistic();
}
void tanhInto(const float* x, float* y, size_t n) {
    Eigen::Map<Eigen::ArrayXf>(y, Eigen::Index(n)) =
        Eigen::Map<const Eigen::ArrayXf>(x, Eigen::Index(n)).tanh();
}

// ---------------------------------------------------------------- copies and data movement

class CopyKernel : public Kernel {
public:
    // n counts elements, not bytes. The kernel serves operators whose output holds the input's
    // elements in the same order, such as Reshape.
    explicit CopyKernel(int64_t n) : n_(size_t(n)) {}
    void run(const float* const* in, float* const* out, float*, float*) const override {
        std::memcpy(out[0], in[0], n_ * sizeof(float));
    }

private:
    size_t n_;
};

// Runs the tables made by buildIndexMap, one per output. The constructor looks for a plain
// transpose among them so that run() can do that case without a table lookup per element.
class MovementKernel : public Kernel {
public:
    explicit MovementKernel(std::vector<IndexMap> maps) : maps_(std::move(maps)) {
        // One output that is the first input read as an [rows, cols] matrix and transposed (a
        // channels-last reordering of a frame): a plain double loop, no index table.
        if (maps_.size() != 1) return;
        const IndexMap& m = maps_[0];
        const size_t n = m.index.size();
        // In a transposed [rows, cols] matrix the second output element is the start of the second
        // input row, so index[1] gives cols. A value of 1 or less is an in-order read, a repeat or
        // a pad position and stays with the table.
        if (n < 2 || m.index[0] != 0 || m.index[1] <= 1 || n % size_t(m.index[1]) != 0) return;
        const size_t cols = size_t(m.index[1]), rows = n / cols;
        // The guess is checked against the whole table before it is used. For a [2, 3] input the
        // table is 0 3 1 4 2 5: cols is 3, rows is 2, and entry 3 is (3 % 2)*3 + 3/2 = 4. One
        // mismatch leaves rows_ at 0 and so keeps the table path.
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
                // A negative entry marks a position outside the input and takes the pad value;
                // otherwise m.input says which input to read.
                const int32_t at = m.index[k];
                o[k] = at < 0 ? m.padValue : in[m.input[k]][at];
            }
        }
    }

private:
    std::vector<IndexMap> maps_;
    size_t rows_ = 0, cols_ = 0;  // a transpose of [rows, cols] when rows_ > 0
};

// Streaming helpers: the frame of `frames` runs earlier (zeros before), and zeros during the first
// `frames` runs. Their counters are floats in the state, exact far beyond any frame count allowed.
class FrameDelayKernel : public Kernel {
public:
    // The state is a ring of `frames` cells followed by one float that holds the current slot.
    // frames must be at least 1, as the slot advances modulo it.
    FrameDelayKernel(int64_t frameSize, int64_t frames) : size_(size_t(frameSize)), frames_(size_t(frames)) {}
    size_t stateSize() const override { return size_ * frames_ + 1; }
    void initState(float* st) const override { std::fill(st, st + stateSize(), 0.0f); }
    void run(const float* const* in, float* const* out, float* state, float*) const override {
        // The cell about to be overwritten holds the input of `frames` runs ago, so it has to be
        // read before the new frame is stored. With 2 frames, runs 0 and 1 give the initial zeros
        // and run 2 gives the input of run 0.
        float& slot = state[size_ * frames_];
        float* cell = state + size_t(slot) * size_;
        std::memcpy(out[0], cell, size_ * sizeof(float));
        std::memcpy(cell, in[0], size_ * sizeof(float));
        slot = float((size_t(slot) + 1) % frames_);
    }

private:
    size_t size_, frames_;
};

class StartGateKernel : public Kernel {
public:
    StartGateKernel(int64_t frameSize, int64_t frames) : size_(size_t(frameSize)), frames_(float(frames)) {}
    size_t stateSize() const override { return 1; }
    void initState(float* st) const override { st[0] = 0.0f; }
    void run(const float* const* in, float* const* out, float* state, float*) const override {
        // The counter stops at frames_, so it does not keep growing on a long stream. With 2
        // frames, runs 0 and 1 output zeros and run 2 is the first to pass its input on.
        if (state[0] < frames_) {
            std::fill(out[0], out[0] + size_, 0.0f);
            state[0] += 1.0f;
        } else {
            std::memcpy(out[0], in[0], size_ * sizeof(float));
        }
    }

private:
    size_t size_;
    float frames_;
};

// ---------------------------------------------------------------- element-wise

enum class Un {
    Relu,
    Sigmoid,
    Tanh,
    LeakyRelu,
    Sqrt,
    Neg,
    Exp,
    Log,
    Abs,
    Clip,
    Reciprocal,
    Softplus,
    Elu,
    HardSigmoid,
    Erf,
    Floor,
    Ceil,
    Sin,
    Cos,
    Affine
};

// Holds one loop per operation behind a single switch, so the choice is made once per run and not
// per element. a_ and b_ are read by a few cases: a_ scales the negative side of LeakyRelu and
// Elu, both are the bounds of Clip, and both are factor and offset for HardSigmoid and Affine.
class UnaryKernel : public Kernel {
public:
    UnaryKernel(Un op, int64_t n, float a, float b) : op_(op), n_(size_t(n)), a_(a), b_(b) {}
    void run(const float* const* in, float* const* out, float*, float*) const override {
        const float* x = in[0];
        float* y = out[0];
        const size_t n = n_;
        switch (op_) {
            case Un::Relu:
                // A NaN fails the comparison and comes out as 0.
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
                // The upper bound is applied last, so it wins if the bounds are reversed: 5 with
                // lower bound 3 and upper bound 1 gives 1.
                for (size_t k = 0; k < n; ++k) y[k] = std::min(std::max(x[k], a_), b_);
                break;
            case Un::Reciprocal:
                for (size_t k = 0; k < n; ++k) y[k] = 1.0f / x[k];
                break;
            case Un::Softplus:
                for (size_t k = 0; k < n; ++k) y[k] = std::log1p(std::exp(x[k]));
                break;
            case Un::Elu:
                for (size_t k = 0; k < n; ++k) y[k] = x[k] >= 0.0f ? x[k] : a_ * (std::exp(x[k]) - 1.0f);
                break;
            case Un::HardSigmoid:
                // With factor 0.2 and offset 0.5, the defaults makeKernel passes, an input of 1
                // gives 0.7 and inputs above 2.5 are cut to 1.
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

enum class Bin { Add, Sub, Mul, Div, Pow, Max, Min };

inline float binOp(Bin op, float a, float b) {
    switch (op) {
        case Bin::Add: return a + b;
        case Bin::Sub: return a - b;
        case Bin::Mul: return a * b;
        case Bin::Div: return a / b;
        // An exponent of exactly 2 is done as a multiplication, which spares the call to std::pow.
        case Bin::Pow: return b == 2.0f ? a * a : std::pow(a, b);
        case Bin::Max: return std::max(a, b);
        case Bin::Min: return std::min(a, b);
    }
    return 0.0f;
}

// Broadcasting binary operator; the output is walked as (outer, inner) blocks where each operand
// either advances or repeats, which covers per-channel and per-row broadcasts without index tables.
class BinaryKernel : public Kernel {
public:
    // Picks how run() pairs the operands. An operand is taken as a scalar only if the other one
    // already has the output's shape: [3] with [1, 1] gives [1, 3], so that pair takes the General
    // path, with the same values as a result.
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
        // Writes one source offset per output element by counting through the output shape, last
        // axis fastest. For output [2, 3], an operand of shape [3] gets 0 1 2 0 1 2 and one of
        // shape [2, 1] gets 0 0 0 1 1 1.
        auto idx = [&](const std::vector<int64_t>& src, std::vector<int32_t>& dst) {
            const auto st = stridesOf(src);
            std::vector<int64_t> c(o.size(), 0);
            for (size_t k = 0; k < n_; ++k) {
                int64_t off = 0;
                for (size_t q = 0; q < src.size(); ++q)
                    off += (src[q] == 1 ? 0 : c[o.size() - src.size() + q]) * st[q];
                dst.push_back(int32_t(off));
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
                // Add and Mul get loops free of the switch in binOp; the other operations go
                // through it for each element.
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
            case ScalarA: {
                const float av = a[0];
                for (size_t k = 0; k < n; ++k) y[k] = binOp(op_, av, b[k]);
                break;
            }
            case General:
                for (size_t k = 0; k < n; ++k) y[k] = binOp(op_, a[ia_[k]], b[ib_[k]]);
                break;
        }
    }

private:
    enum Mode { Same, ScalarA, ScalarB, General } mode_ = General;
    Bin op_;
    size_t n_;
    std::vector<int32_t> ia_, ib_;
};

// Per-channel affine transform (inference-mode batch normalisation).
class ChannelAffineKernel : public Kernel {
public:
    // The data is read as [outer, channels, inner]. The channel count is the length of scale, and
    // shift must be as long, since both are indexed by the same channel.
    ChannelAffineKernel(std::vector<float> scale, std::vector<float> shift, int64_t outer, int64_t inner)
        : scale_(std::move(scale)), shift_(std::move(shift)), outer_(size_t(outer)), inner_(size_t(inner)) {}
    void run(const float* const* in, float* const* out, float*, float*) const override {
        const size_t ch = scale_.size();
        for (size_t o = 0; o < outer_; ++o)
            for (size_t c = 0; c < ch; ++c) {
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

// Normalises along one axis of data read as [outer, len, inner]. Neighbours on that axis are
// inner_ floats apart, which is why x and y are stepped by k * inner_.
class SoftmaxKernel : public Kernel {
public:
    SoftmaxKernel(int64_t outer, int64_t len, int64_t inner) : outer_(outer), len_(len), inner_(inner) {}
    void run(const float* const* in, float* const* out, float*, float*) const override {
        for (int64_t o = 0; o < outer_; ++o)
            for (int64_t i = 0; i < inner_; ++i) {
                const float* x = in[0] + o * len_ * inner_ + i;
                float* y = out[0] + o * len_ * inner_ + i;
                float mx = -INFINITY;
                // Subtracting the maximum leaves exponents of 0 or less for finite inputs, so
                // std::exp cannot overflow and the largest term is 1. Inputs 1000 and 1001 become
                // exp(-1) = 0.368 and 1, which divided by their sum 1.368 give 0.269 and 0.731.
                for (int64_t k = 0; k < len_; ++k) mx = std::max(mx, x[k * inner_]);
                float sum = 0.0f;
                for (int64_t k = 0; k < len_; ++k) sum += (y[k * inner_] = std::exp(x[k * inner_] - mx));
                for (int64_t k = 0; k < len_; ++k) y[k * inner_] /= sum;
            }
    }

private:
    int64_t outer_, len_, inner_;
};

enum class Red { Sum, Mean, Max, Min, Prod, SumSquare, L2 };

class ReduceKernel : public Kernel {
public:
    // Fills dst_ with one output position per input element, so run() is a single pass over the
    // input. For x [2, 3] reduced over axis 1, the kept shape is [2] and dst_ is 0 0 0 1 1 1.
    // Whether the output keeps axes of size 1 makes no difference to these positions.
    ReduceKernel(Red op, const std::vector<int64_t>& x, const std::vector<int64_t>& axes, int64_t outCount)
        : op_(op), outCount_(size_t(outCount)) {
        const int64_t n = product(x);
        std::vector<int64_t> c(x.size(), 0);
        std::vector<int64_t> reducedShape;
        std::vector<char> red(x.size(), 0);
        // The axes index the flags directly, so they must already be non-negative; makeKernel
        // passes them through normAxis first. A repeated axis sets the same flag again and does no
        // harm.
        for (auto a : axes) red[size_t(a)] = 1;
        for (size_t a = 0; a < x.size(); ++a)
            if (!red[a]) reducedShape.push_back(x[a]);
        const auto rs = stridesOf(reducedShape);
        for (int64_t k = 0; k < n; ++k) {
            int64_t off = 0;
            size_t q = 0;
            // Reduced axes add nothing to the offset. q numbers the kept axes, because rs has
            // entries for those alone.
            for (size_t a = 0; a < x.size(); ++a)
                if (!red[a]) off += c[a] * rs[q++];
            dst_.push_back(int32_t(off));
            for (size_t ax = x.size(); ax-- > 0;) {
                if (++c[ax] < x[ax]) break;
                c[ax] = 0;
            }
        }
        // Input elements per output element, the divisor for Mean: x [2, 3] over axis 1 gives 6 /
        // 2 = 3. The test avoids a division by zero when the output is empty.
        count_ = outCount_ ? float(n) / float(outCount_) : 1.0f;
    }
    void run(const float* const* in, float* const* out, float*, float*) const override {
        float* y = out[0];
        // Each operation starts from its neutral value, since the outputs are then updated element
        // by element: minus infinity for a maximum, infinity for a minimum, 1 for a product and 0
        // for the sums.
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
        // L2 shares the accumulation of SumSquare, so the root has to wait until the sums are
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

// ---------------------------------------------------------------- convolutions

struct ConvGeom {
    int64_t n = 1, c = 1, h = 1, w = 1;  // input (after the streaming window)
    int64_t m = 1, oh = 1, ow = 1;       // output
    // Kernel size, stride, dilation and leading padding, along height (h) and width (w). A 1-D
    // convolution uses the height fields and leaves width at size 1 with no padding.
    int64_t kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1, ph = 0, pw = 0;
    int64_t group = 1;
};

// Collects the sizes from the shapes and attributes for both kinds of convolution. Trailing
// padding is not stored, since it is already part of the output size taken from outShapes. A
// windowFrames above 0 replaces the input height, because a streaming run receives one frame but
// convolves over the window of kept frames.
ConvGeom convGeom(const KernelSetup& s, bool transposed, int64_t windowFrames) {
    const Node& n = *s.node;
    const auto& x = s.inShapes[0];
    const auto& w = s.known[1]->shape;
    const auto& y = s.outShapes[0];
    const size_t sp = x.size() - 2;
    if (sp < 1 || sp > 2) fail(n, "only 1-D and 2-D convolutions are supported");
    auto kernel = n.attrInts("kernel_shape");
    // The node may leave out the kernel size; it is then what follows the two channel axes in the
    // weight shape.
    if (kernel.empty()) kernel.assign(w.begin() + 2, w.end());
    const auto strides = n.attrInts("strides", std::vector<int64_t>(sp, 1));
    const auto dil = n.attrInts("dilations", std::vector<int64_t>(sp, 1));
    // the analysis has made the padding explicit
    const auto pads = n.attrInts("pads", std::vector<int64_t>(2 * sp, 0));
    if (n.attrString("auto_pad", "NOTSET") != "NOTSET") fail(n, "padding has not been made explicit");
    ConvGeom g;
    g.n = x[0];
    g.c = x[1];
    g.h = windowFrames > 0 ? windowFrames : x[2];
    g.w = sp == 2 ? x[3] : 1;
    g.m = y[1];
    g.oh = y[2];
    g.ow = sp == 2 ? y[3] : 1;
    g.kh = kernel[0];
    g.kw = sp == 2 ? kernel[1] : 1;
    g.sh = strides[0];
    g.sw = sp == 2 ? strides[1] : 1;
    g.dh = dil[0];
    g.dw = sp == 2 ? dil[1] : 1;
    g.ph = pads[0];
    // pads lists the leading amounts of all spatial axes before the trailing ones, so in 2-D entry
    // 1 is the leading width padding.
    g.pw = sp == 2 ? pads[1] : 0;
    g.group = n.attrInt("group", 1);
    // The kernels cut the channels into equal ranges, one per group, so a remainder would leave
    // channels out of every range.
    if (g.c % g.group || g.m % g.group) fail(n, "channels are not divisible by the group count");
    return g;
}

// im2col + GEMM per group; a streaming convolution keeps the last frames of its input in state.
class ConvKernel : public Kernel {
public:
    // Settles which path run() takes: the ring for a streaming kernel that spans the whole window,
    // depthwiseConv for groups of one input and one output channel, a product straight on the
    // input where its layout already fits, and im2col for the rest. stateFrames is the number of
    // earlier frames to keep, 0 without streaming.
    ConvKernel(const KernelSetup& s, int64_t stateFrames) : stateFrames_(stateFrames) {
        g_ = convGeom(s, false, stateFrames > 0 ? stateFrames + 1 : 0);
        weights_ = knownFloats(s, 1, "the convolution weights");
        if (s.present(2)) bias_ = knownFloats(s, 2, "the convolution bias");
        // Weights are laid out as [output channels, input channels per group, kernel height,
        // kernel width]. The products index them by these sizes without further checks, so the
        // count has to match here.
        if (int64_t(weights_.size()) != g_.m * (g_.c / g_.group) * g_.kh * g_.kw)
            fail(*s.node, "weights do not match the kernel shape");
        if (!bias_.empty() && int64_t(bias_.size()) != g_.m)
            fail(*s.node, "bias does not match the output channels");
        const int64_t cg = g_.c / g_.group;
        rows_ = cg * g_.kh * g_.kw;
        // The input is its own column matrix when the output has the input's plane (no padding at
        // either end); a (kt × 1) kernel over exactly kt frames reads it straight from [c, t, w].
        const bool samePlane = g_.oh == g_.h && g_.ow == g_.w;
        // ph and pw hold the leading padding alone, so samePlane is what rules out trailing
        // padding.
        direct_ =
            g_.kh == 1 && g_.kw == 1 && g_.sh == 1 && g_.sw == 1 && g_.ph == 0 && g_.pw == 0 && samePlane;
        // With a kernel as high as the window and one output row, the im2col matrix [c*kh, w]
        // would equal the input [c, h, w] value for value, so it need not be built. Dilation, a
        // width stride or padding would break that match.
        const bool wholeWindow = g_.kw == 1 && g_.sw == 1 && g_.pw == 0 && g_.ow == g_.w && g_.dh == 1 &&
                                 g_.ph == 0 && g_.kh == g_.h && g_.oh == 1;
        direct_ = direct_ || wholeWindow;
        depthwise_ = cg == 1 && g_.m == g_.group;
        // also gives im2col the columns each tap reads
        dw_ =
            DepthwiseShape{int(g_.c),  int(g_.h),  int(g_.w),  int(g_.oh), int(g_.ow), int(g_.kh), int(g_.kw),
                           int(g_.sh), int(g_.sw), int(g_.dh), int(g_.dw), int(g_.ph), int(g_.pw), {}};
        dw_.prepare();
        relu_ = s.node->reluAfter;
        // The ring stores whole frames one after another, so the channels of one group would be
        // scattered over it and could not be passed as one block. Hence the limit to a single
        // group.
        ring_ = wholeWindow && stateFrames_ > 0 && g_.group == 1;
        if (ring_) {
            // the window is kept frame-major, [t, c, w], so the weights take columns in (t, c) order
            const int64_t t = stateFrames_ + 1;
            std::vector<float> w(weights_.size());
            // Moves the weights from [m, c, t] to [m, t, c]. For 2 channels and 3 frames, the
            // values at old positions 0 to 5 end up in the order 0 3 1 4 2 5.
            for (int64_t m = 0; m < g_.m; ++m)
                for (int64_t c = 0; c < g_.c; ++c)
                    for (int64_t i = 0; i < t; ++i)
                        w[size_t((m * t + i) * g_.c + c)] = weights_[size_t((m * g_.c + c) * t + i)];
            weights_ = std::move(w);
        }
    }
    // The layout depends on the path chosen at construction, and run() and runRing() index the
    // state by it. With one batch entry, 4 channels, width 1 and 2 kept frames, the plain window
    // takes 12 floats and the ring 25.
    size_t stateSize() const override {
        if (stateFrames_ <= 0) return 0;
        const size_t window = size_t(g_.n * g_.c * (stateFrames_ + 1) * g_.w);
        return ring_ ? 2 * window + 1 : window;  // ring: every frame twice, then the next slot
    }
    void initState(float* st) const override { std::fill(st, st + stateSize(), 0.0f); }
    // im2col needs rows_ rows with one column per output position. ring_ implies direct_, so the
    // ring path asks for no scratch either.
    size_t scratchSize() const override { return direct_ || depthwise_ ? 0 : size_t(rows_ * g_.oh * g_.ow); }
    void run(const float* const* in, float* const* out, float* state, float* scratch) const override {
        if (ring_) return runRing(in[0], out[0], state);
        const float* x = in[0];
        if (stateFrames_ > 0) {
            // window [n, c, stateFrames + 1, w]: drop the oldest frame, append the new one
            const int64_t t = stateFrames_ + 1;
            // Each channel of each batch entry has its own run of t frames, so the shift is done
            // once per channel. memmove is needed because source and destination overlap. With t
            // 3, a window of frames 4 5 6 becomes 5 6 7, where 7 is the one frame this run brings.
            for (int64_t b = 0; b < g_.n * g_.c; ++b) {
                float* win = state + b * t * g_.w;
                std::memmove(win, win + g_.w, size_t(stateFrames_ * g_.w) * sizeof(float));
                std::memcpy(win + stateFrames_ * g_.w, x + b * g_.w, size_t(g_.w) * sizeof(float));
            }
            x = state;
        }
        const int64_t cg = g_.c / g_.group, mg = g_.m / g_.group;
        const int64_t inPlane = g_.h * g_.w, outPlane = g_.oh * g_.ow;
        const float* bias = bias_.empty() ? nullptr : bias_.data();
        for (int64_t b = 0; b < g_.n; ++b) {
            if (depthwise_) {
                // One call handles all the channels of the batch entry, so the loop over groups is
                // skipped.
                depthwiseConv(x + b * g_.c * inPlane, weights_.data(), out[0] + b * g_.m * outPlane, bias,
                              relu_, dw_);
                continue;
            }
            for (int64_t grp = 0; grp < g_.group; ++grp) {
                // Groups take consecutive channel ranges: with 8 input channels in 2 groups, group
                // 1 reads channels 4 to 7.
                const float* xg = x + (b * g_.c + grp * cg) * inPlane;
                float* yg = out[0] + (b * g_.m + grp * mg) * outPlane;
                const float* col = xg;
                if (!direct_) {
                    im2col(xg, cg, scratch);
                    col = scratch;
                }
                // Weights [mg, rows] times columns [rows, outPlane] give the group's output
                // channels, one per row. Bias and Relu are handed to the product, so no later pass
                // over the output is needed.
                matMul(weights_.data() + grp * mg * rows_, col, yg, int(mg), int(rows_), int(outPlane),
                       bias ? bias + grp * mg : nullptr, relu_);
            }
        }
    }

private:
    // A (kt × 1) kernel over the last kt frames without moving the window: frame f is stored in ring
    // slots f mod kt and f mod kt + kt of 2·kt, so the slots after the newest one always hold the
    // window in time order.
    void runRing(const float* x, float* y, float* state) const {
        const int64_t t = stateFrames_ + 1, frame = g_.c * g_.w;
        float* slotOf = state + 2 * g_.n * t * frame;  // one float: the slot of this frame
        const int64_t slot = int64_t(*slotOf);
        for (int64_t b = 0; b < g_.n; ++b) {
            float* ring = state + b * 2 * t * frame;
            // With t 3 and slot 1 current, the frame goes to slots 1 and 4, and the product reads
            // slots 2, 3 and 4. These hold the frame of two runs ago, the previous one and this
            // one, so the newest is last, as the reordered weights expect.
            std::memcpy(ring + slot * frame, x + b * frame, size_t(frame) * sizeof(float));
            std::memcpy(ring + (slot + t) * frame, x + b * frame, size_t(frame) * sizeof(float));
            matMul(weights_.data(), ring + (slot + 1) * frame, y + b * g_.m * g_.w, int(g_.m), int(t * g_.c),
                   int(g_.w), bias_.empty() ? nullptr : bias_.data(), relu_);
        }
        *slotOf = float((slot + 1) % t);
    }
    // Writes one row per channel and kernel tap and one column per output position, which turns
    // the convolution into a single matrix product. Positions that fall in the padding become
    // zeros, and the whole matrix is written, so old scratch contents do not matter.
    void im2col(const float* x, int64_t cg, float* col) const {
        const int64_t outPlane = g_.oh * g_.ow;
        for (int64_t c = 0; c < cg; ++c)
            for (int64_t i = 0; i < g_.kh; ++i)
                for (int64_t j = 0; j < g_.kw; ++j) {
                    float* row = col + ((c * g_.kh + i) * g_.kw + j) * outPlane;
                    // the output columns reading inside the row, worked out at construction
                    const int64_t off = dw_.taps[size_t(j)].off, first = dw_.taps[size_t(j)].first,
                                  last = dw_.taps[size_t(j)].last;
                    for (int64_t oy = 0; oy < g_.oh; ++oy) {
                        float* r = row + oy * g_.ow;
                        // The input row that tap row i reads for output row oy. With stride 2,
                        // padding 1 and dilation 1, output row 0 reads row -1 for i 0, which is
                        // padding, and row 0 for i 1.
                        const int64_t iy = oy * g_.sh - g_.ph + i * g_.dh;
                        // last < first means that this tap reads nothing inside the row. It has to
                        // be caught here, as the copy length below could otherwise turn negative
                        // and become a huge size_t.
                        if (iy < 0 || iy >= g_.h || last < first) {
                            std::fill(r, r + g_.ow, 0.0f);
                            continue;
                        }
                        const float* xr = x + (c * g_.h + iy) * g_.w;
                        std::fill(r, r + first, 0.0f);
                        // With a width stride of 1 the readable columns are consecutive and can be
                        // copied as one block; otherwise they are picked one at a time.
                        if (g_.sw == 1)
                            std::memcpy(r + first, xr + first + off,
                                        size_t(last - first + 1) * sizeof(float));
                        else
                            for (int64_t ox = first; ox <= last; ++ox) r[ox] = xr[ox * g_.sw + off];
                        std::fill(r + last + 1, r + g_.ow, 0.0f);
                    }
                }
    }
    ConvGeom g_;
    int64_t stateFrames_ = 0;
    int64_t rows_ = 0;
    bool direct_ = false, depthwise_ = false, relu_ = false, ring_ = false;
    DepthwiseShape dw_;
    std::vector<float> weights_, bias_;
};

class ConvTransposeKernel : public Kernel {
public:
    // Reads the sizes, checks the weights and stores them turned round, ready for run(). run()
    // then works as the reverse of im2col: one product per group gives what each input position
    // contributes through each kernel tap, and these contributions are added into the output where
    // they overlap.
    explicit ConvTransposeKernel(const KernelSetup& s) {
        g_ = convGeom(s, true, 0);
        const auto& w = knownFloats(s, 1, "the convolution weights");
        if (s.present(2)) bias_ = knownFloats(s, 2, "the convolution bias");
        // The first weight axis is the input channels here, [c, m / group, kh, kw], the other way
        // round from Conv.
        if (int64_t(w.size()) != g_.c * (g_.m / g_.group) * g_.kh * g_.kw)
            fail(*s.node, "weights do not match the kernel shape");
        if (!bias_.empty() && int64_t(bias_.size()) != g_.m)
            fail(*s.node, "bias does not match the output channels");
        const int64_t cg = g_.c / g_.group, mg = g_.m / g_.group;
        rows_ = mg * g_.kh * g_.kw;
        // store each group's weights transposed: [rows, cg]
        wt_.resize(size_t(g_.group * rows_ * cg));
        // The transposed form is what lets matMul take the input directly: [rows, cg] times [cg,
        // inPlane] gives [rows, inPlane], one row per output channel and tap.
        for (int64_t grp = 0; grp < g_.group; ++grp)
            for (int64_t c = 0; c < cg; ++c)
                for (int64_t r = 0; r < rows_; ++r)
                    wt_[size_t((grp * rows_ + r) * cg + c)] = w[size_t(((grp * cg + c) * rows_) + r)];
    }
    size_t scratchSize() const override { return size_t(rows_ * g_.h * g_.w); }
    void run(const float* const* in, float* const* out, float*, float* scratch) const override {
        const int64_t cg = g_.c / g_.group, mg = g_.m / g_.group;
        const int64_t inPlane = g_.h * g_.w, outPlane = g_.oh * g_.ow;
        // Both paths below add into the output, so it must start at zero. Cells that no tap
        // reaches then end up as the bias, or zero without one.
        std::fill(out[0], out[0] + g_.n * g_.m * outPlane, 0.0f);
        if (cg == 1 && mg == 1) return depthwise(in[0], out[0]);
        for (int64_t b = 0; b < g_.n; ++b)
            for (int64_t grp = 0; grp < g_.group; ++grp) {
                matMul(wt_.data() + grp * rows_ * cg, in[0] + (b * g_.c + grp * cg) * inPlane, scratch,
                       int(rows_), int(cg), int(inPlane));
                float* yg = out[0] + (b * g_.m + grp * mg) * outPlane;
                for (int64_t m = 0; m < mg; ++m)
                    for (int64_t i = 0; i < g_.kh; ++i)
                        for (int64_t j = 0; j < g_.kw; ++j) {
                            const float* row = scratch + ((m * g_.kh + i) * g_.kw + j) * inPlane;
                            for (int64_t iy = 0; iy < g_.h; ++iy) {
                                // The output row that input row iy reaches through tap row i. With
                                // stride 2, padding 1 and dilation 1, input row 0 lands on -1 for
                                // i 0, which is dropped, and on 0 for i 1; padding here crops the
                                // output instead of widening the input.
                                const int64_t oy = iy * g_.sh - g_.ph + i * g_.dh;
                                if (oy < 0 || oy >= g_.oh) continue;
                                for (int64_t ix = 0; ix < g_.w; ++ix) {
                                    const int64_t ox = ix * g_.sw - g_.pw + j * g_.dw;
                                    if (ox < 0 || ox >= g_.ow) continue;
                                    yg[(m * g_.oh + oy) * g_.ow + ox] += row[iy * g_.w + ix];
                                }
                            }
                        }
                // Added once after the scattering. Several taps can land on the same cell, so
                // adding the bias along with them would count it more than once.
                if (!bias_.empty())
                    for (int64_t m = 0; m < mg; ++m)
                        for (int64_t p = 0; p < outPlane; ++p)
                            yg[m * outPlane + p] += bias_[size_t(grp * mg + m)];
            }
    }

private:
    // one channel in, one out: scatter each input value through the kernel taps directly
    void depthwise(const float* x, float* y) const {
        // With one channel in and out per group there is nothing to sum over channels, so each tap
        // is a single number and the product into scratch is not needed. Contributions outside the
        // output are dropped as in run().
        const int64_t inPlane = g_.h * g_.w, outPlane = g_.oh * g_.ow, taps = g_.kh * g_.kw;
        for (int64_t b = 0; b < g_.n; ++b)
            for (int64_t ch = 0; ch < g_.c; ++ch) {
                const float* xc = x + (b * g_.c + ch) * inPlane;
                float* yc = y + (b * g_.m + ch) * outPlane;
                const float* wc = wt_.data() + ch * taps;  // rows of the channel's group: its taps
                for (int64_t i = 0; i < g_.kh; ++i)
                    for (int64_t iy = 0; iy < g_.h; ++iy) {
                        const int64_t oy = iy * g_.sh - g_.ph + i * g_.dh;
                        if (oy < 0 || oy >= g_.oh) continue;
                        for (int64_t j = 0; j < g_.kw; ++j) {
                            const float wv = wc[i * g_.kw + j];
                            for (int64_t ix = 0; ix < g_.w; ++ix) {
                                // The column bound is tested per element, as input columns at
                                // either end can fall outside the output: with stride 1 and
                                // padding 1, tap 0 sends column 0 to -1.
                                const int64_t ox = ix * g_.sw - g_.pw + j * g_.dw;
                                if (ox >= 0 && ox < g_.ow) yc[oy * g_.ow + ox] += wv * xc[iy * g_.w + ix];
                            }
                        }
                    }
                if (!bias_.empty())
                    for (int64_t p = 0; p < outPlane; ++p) yc[p] += bias_[size_t(ch)];
            }
    }
    ConvGeom g_;
    int64_t rows_ = 0;
    std::vector<float> wt_, bias_;
};

// ---------------------------------------------------------------- recurrences

enum class Cell { GRU, LSTM, RNN };

class RecurrentKernel : public Kernel {
public:
    // Validates the node and sizes everything that run() needs. Inputs are taken by position: 0
    // the sequence, 1 and 2 the weights, 3 the biases, 4 the sequence lengths, 5 and 6 the initial
    // states, 7 the peepholes. run() computes the input products of all gates together for each
    // step and batch entry; gru(), lstm() or the RNN branch then adds the recurrent products and
    // updates the hidden state in place.
    RecurrentKernel(const KernelSetup& s, Cell cell, bool streaming)
        : cell_(cell), streaming_(streaming), skip_(s.node->stream.skipFrames) {
        const Node& n = *s.node;
        if (n.attrString("direction", "forward") != "forward")
            fail(n, "only forward recurrences are supported (a backward pass needs the future)");
        if (s.present(4)) fail(n, "sequence lengths are not supported");
        if (n.hasAttr("clip")) {
            clip_ = n.attrFloat("clip", 0.0f);
            // Written as a negated comparison so that NaN is rejected too. Zero is reserved for
            // "no clip".
            if (!(clip_ > 0.0f) || !std::isfinite(clip_)) fail(n, "clip must be a positive number");
        }
        coupled_ = cell == Cell::LSTM && n.attrInt("input_forget", 0) != 0;
        const std::string acts = n.attrString("activations", "");
        const std::string def = cell == Cell::GRU    ? "Sigmoid,Tanh"
                                : cell == Cell::LSTM ? "Sigmoid,Tanh,Tanh"
                                                     : "Tanh";
        // The activation functions are fixed in the code, so a node may spell out the default list
        // but not ask for another.
        if (!acts.empty() && acts != def) fail(n, "activations '" + acts + "' are not supported");
        // The number of blocks of hidden_ rows in the weights. The code reads them in the order
        // update, reset, candidate for GRU and input, output, forget, cell for LSTM.
        gates_ = cell == Cell::GRU ? 3 : cell == Cell::LSTM ? 4 : 1;
        hidden_ = n.attrInt("hidden_size", 0);
        outputs_ = n.outputCount;
        batchFirst_ = n.attrInt("layout", 0) != 0;
        const auto& x = s.inShapes[0];
        steps_ = batchFirst_ ? x[1] : x[0];
        batch_ = batchFirst_ ? x[0] : x[1];
        input_ = x[2];
        lbr_ = n.attrInt("linear_before_reset", 0) != 0;
        const auto w = knownFloats(s, 1, "the input weights");
        const auto r = knownFloats(s, 2, "the recurrent weights");
        const int64_t gh = gates_ * hidden_;
        // Has to come before the packing, which is given raw pointers and takes these sizes on
        // trust.
        if (int64_t(w.size()) != gh * input_ || int64_t(r.size()) != gh * hidden_)
            fail(n, "weight sizes do not match");
        w_ = PackedMatrix(w.data(), int(gh), int(input_));
        if (cell == Cell::GRU && !lbr_) {
            // the candidate's recurrent product waits for the reset gate: a matrix of its own
            r_ = PackedMatrix(r.data(), int(2 * hidden_), int(hidden_));
            // Skips the 2*H rows of H weights that belong to the two gates: with hidden size 4 the
            // candidate's part starts at float 32.
            rCand_ = PackedMatrix(r.data() + 2 * hidden_ * hidden_, int(hidden_), int(hidden_));
        } else {
            r_ = PackedMatrix(r.data(), int(gh), int(hidden_));
        }
        wb_.assign(size_t(gh), 0.0f);
        rb_.assign(size_t(gh), 0.0f);
        if (s.present(3)) {
            const auto b = knownFloats(s, 3, "the biases");
            if (int64_t(b.size()) != 2 * gh) fail(n, "bias size does not match");
            // The bias tensor holds the input-side biases of all the gates, followed by the
            // recurrent ones. Without it both vectors stay at zero.
            std::copy(b.begin(), b.begin() + gh, wb_.begin());
            std::copy(b.begin() + gh, b.begin() + 2 * gh, rb_.begin());
        }
        if (cell == Cell::LSTM && s.present(7)) peep_ = knownFloats(s, 7, "the peephole weights");
        // One value per hidden unit for the input, output and forget gates, in that order, which
        // is how lstm() indexes them.
        if (!peep_.empty() && int64_t(peep_.size()) != 3 * hidden_) fail(n, "peephole size does not match");
        const size_t hSize = size_t(batch_ * hidden_);
        // Hidden states come first and, for LSTM, cell states follow at hSize; run() relies on
        // that split. A state that the node does not supply starts at zero.
        init_.assign(hSize * (cell == Cell::LSTM ? 2 : 1), 0.0f);
        // Input 5 is the initial hidden state and input 6 the initial cell state, so (i - 5) *
        // hSize is the place of each in init_. A known value is copied now; one computed at run
        // time is left to run(), which is possible only when the state is reset for each run.
        for (size_t i = 5; i <= 6; ++i) {
            if (!s.present(i) || (i == 6 && cell != Cell::LSTM)) continue;
            if (s.known[i] && s.known[i]->f.size() != hSize) fail(n, "initial state size does not match");
            if (s.known[i])
                std::copy(s.known[i]->f.begin(), s.known[i]->f.end(), init_.begin() + (i - 5) * hSize);
            else if (streaming)
                fail(n, "an initial state computed at run time cannot stream");
            else if (product(s.inShapes[i]) != int64_t(hSize))
                fail(n, "initial state size does not match");
            else
                runtimeInit_ = true;
        }
    }
    // the hidden (and cell) state, then a count of the runs skipped so far
    size_t stateSize() const override { return init_.size() + (skip_ > 0 ? 1 : 0); }
    // Puts back the starting states and clears the count of skipped runs, so a stream can begin
    // again. run() also calls it at the start of each run when not streaming.
    void initState(float* st) const override {
        std::copy(init_.begin(), init_.end(), st);
        if (skip_ > 0) st[init_.size()] = 0.0f;
    }
    // gx and gr need one block per gate each, and tmp needs two; run() places them one after
    // another in this order.
    size_t scratchSize() const override { return size_t(2 * gates_ * hidden_ + 2 * hidden_ + 16); }
    void run(const float* const* in, float* const* out, float* state, float* scratch) const override {
        const size_t hSize = size_t(batch_ * hidden_);
        // With skip_ 2 the first two runs return here and the third is the first to feed the cell.
        // The counter then rests at 2.
        if (skip_ > 0 && state[init_.size()] < float(skip_)) {
            // a run before the input's first frame: the state stays as it starts
            state[init_.size()] += 1.0f;
            if (outputs_ > 0 && out[0]) std::fill(out[0], out[0] + steps_ * batch_ * hidden_, 0.0f);
            return;
        }
        if (!streaming_) {
            // Without streaming a run covers a whole sequence, so what the previous run left in
            // the state has to go.
            initState(state);
            // The flag is shared by both initial states, so each pointer is tested on its own. The
            // copies must come after initState, which would overwrite them.
            if (runtimeInit_) {
                if (in[5]) std::copy(in[5], in[5] + hSize, state);
                if (cell_ == Cell::LSTM && in[6]) std::copy(in[6], in[6] + hSize, state + hSize);
            }
        }
        const int64_t H = hidden_, G = gates_ * hidden_;
        float* gx = scratch;
        float* gr = scratch + G;
        float* tmp = scratch + 2 * G;
        for (int64_t t = 0; t < steps_; ++t)
            for (int64_t b = 0; b < batch_; ++b) {
                // The start of this entry's input for step t. With steps first, 2 batch entries
                // and 3 inputs, step 1 of entry 1 is at (1*2 + 1)*3 = 9.
                const float* x = in[0] + (batchFirst_ ? (b * steps_ + t) : (t * batch_ + b)) * input_;
                float* h = state + b * H;
                float* c = cell_ == Cell::LSTM ? state + hSize + size_t(b * H) : nullptr;
                w_.apply(x, gx, wb_.data());
                if (cell_ == Cell::GRU)
                    gru(h, gx, gr, tmp);
                else if (cell_ == Cell::LSTM)
                    lstm(h, c, gx, gr);
                else {
                    // The product is complete in gr before h is overwritten, because each new unit
                    // depends on the old values of all units.
                    r_.apply(h, gr, rb_.data());
                    for (int64_t k = 0; k < H; ++k) h[k] = std::tanh(clip(gx[k] + gr[k]));
                }
                // Output 0 records the hidden state after every step, unlike outputs 1 and 2,
                // which receive the state after the last one. It is skipped when the node lacks it
                // or its pointer is null.
                if (outputs_ > 0 && out[0]) {
                    float* y = out[0] + (batchFirst_ ? (b * steps_ + t) : (t * batch_ + b)) * H;
                    std::copy(h, h + H, y);
                }
            }
        if (outputs_ > 1 && out[1]) std::copy(state, state + hSize, out[1]);
        if (cell_ == Cell::LSTM && outputs_ > 2 && out[2])
            std::copy(state + hSize, state + 2 * hSize, out[2]);
    }

private:
    static float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }
    // The clip bounds every activation's input; without one, values pass unchanged.
    float clip(float v) const { return clip_ > 0.0f ? std::clamp(v, -clip_, clip_) : v; }
    // The array form of the same bound, applied in place; gru() uses it on whole blocks, lstm()
    // and the RNN branch use the scalar one.
    void clip(float* v, Eigen::Index n) const {
        if (clip_ > 0.0f)
            Eigen::Map<Eigen::ArrayXf>(v, n) = Eigen::Map<Eigen::ArrayXf>(v, n).max(-clip_).min(clip_);
    }
    void gru(float* h, const float* gx, float* gr, float* tmp) const {
        using A = Eigen::Map<Eigen::ArrayXf>;
        using CA = Eigen::Map<const Eigen::ArrayXf>;
        const Eigen::Index H = hidden_;
        const float* rb = rb_.data();
        // gr: recurrent products with their biases; tmp: [z | r] then the candidate
        r_.apply(h, gr, rb);
        A zr(tmp, 2 * H);
        // The first two blocks of gx and gr belong to the update and reset gates, so one sum, one
        // clip and one sigmoid serve both.
        zr = CA(gx, 2 * H) + CA(gr, 2 * H);
        clip(tmp, 2 * H);
        sigmoidInto(tmp, tmp, size_t(2 * H));
        A z(tmp, H), r(tmp + H, H);
        A cand(gr + 2 * H, H);  // reuses the recurrent products' third block
        if (lbr_) {
            // Here the reset gate scales the finished recurrent product, bias included.
            cand = CA(gx + 2 * H, H) + r * CA(gr + 2 * H, H);
        } else {
            float* rh = gr;  // z and r are in tmp; the first block of gr is free now
            // Here the reset gate scales the old state first, and the result goes through the
            // candidate's own matrix. Writing into gr is possible because its gate sums have
            // already been moved to tmp.
            A(rh, H) = r * CA(h, H);
            rCand_.apply(rh, gr + 2 * H, rb + 2 * H);
            cand = CA(gx + 2 * H, H) + CA(gr + 2 * H, H);
        }
        clip(gr + 2 * H, H);
        tanhInto(gr + 2 * H, gr + 2 * H, size_t(H));
        A hv(h, H);
        // z is the share of the old state that stays: with z 0.25, old value 2 and candidate -1
        // the new value is 0.75*-1 + 0.25*2 = -0.25. h must still hold the old state up to this
        // line.
        hv = (1.0f - z) * cand + z * hv;
    }
    // The blocks of gx and gr are input, output, forget and cell, H floats each. The recurrent
    // product is taken before the loop, so writing h[k] does not disturb the units that follow.
    void lstm(float* h, float* c, const float* gx, float* gr) const {
        const int64_t H = hidden_;
        r_.apply(h, gr, rb_.data());
        const float* pi = peep_.empty() ? nullptr : peep_.data();
        for (int64_t k = 0; k < H; ++k) {
            const float ig = sigmoid(clip(gx[k] + gr[k] + (pi ? pi[k] * c[k] : 0.0f)));
            // coupled gates: the forget gate is what the input gate leaves
            const float fg =
                coupled_ ? 1.0f - ig
                         : sigmoid(clip(gx[2 * H + k] + gr[2 * H + k] + (pi ? pi[2 * H + k] * c[k] : 0.0f)));
            const float cc = std::tanh(clip(gx[3 * H + k] + gr[3 * H + k]));
            // With fg 0.7, ig 0.3, old cell value 2 and candidate -1 the new value is 1.4 - 0.3 =
            // 1.1.
            c[k] = fg * c[k] + ig * cc;
            // Has to come after the update of c[k]: the output gate's peephole looks at the new
            // cell value, while the input and forget gates looked at the old one.
            const float og = sigmoid(clip(gx[H + k] + gr[H + k] + (pi ? pi[H + k] * c[k] : 0.0f)));
            h[k] = og * std::tanh(c[k]);
        }
    }
    Cell cell_;
    bool streaming_;
    int64_t skip_ = 0;
    int64_t gates_ = 3, hidden_ = 0, steps_ = 1, batch_ = 1, input_ = 0;
    bool batchFirst_ = false, lbr_ = false, runtimeInit_ = false, coupled_ = false;
    float clip_ = 0.0f;  // 0: no clip
    int outputs_ = 1;
    PackedMatrix w_, r_, rCand_;
    std::vector<float> wb_, rb_, peep_, init_;
};

// ---------------------------------------------------------------- matrix products

// Batched product of [batch, m, k] by [batch, k, n] with per-batch operand offsets. A constant right
// operand is stored transposed per batch so single-row products run as matrix × vector.
class MatMulKernel : public Kernel {
public:
    // Works out, once, where each output batch finds its two matrices. A 1-D left operand is
    // treated as a single row and a 1-D right operand as a single column.
    MatMulKernel(const std::vector<int64_t>& a0, const std::vector<int64_t>& b0, const Value* bKnown) {
        auto a = a0, b = b0;
        if (a.size() == 1) a.insert(a.begin(), 1);
        if (b.size() == 1) b.push_back(1);
        m_ = a[a.size() - 2];
        k_ = a.back();
        n_ = b.back();
        std::vector<int64_t> ba(a.begin(), a.end() - 2), bb(b.begin(), b.end() - 2);
        const size_t rank = std::max(ba.size(), bb.size());
        // The shorter list of batch axes is filled with 1s at the front so that both have the same
        // rank. An axis of size 1 then repeats its matrix along the other operand's axis.
        ba.insert(ba.begin(), rank - ba.size(), 1);
        bb.insert(bb.begin(), rank - bb.size(), 1);
        std::vector<int64_t> bo(rank);
        for (size_t q = 0; q < rank; ++q) bo[q] = std::max(ba[q], bb[q]);
        const auto sa = stridesOf(ba), sb = stridesOf(bb);
        std::vector<int64_t> c(rank, 0);
        const int64_t cnt = product(bo);
        for (int64_t t = 0; t < cnt; ++t) {
            int64_t oa = 0, ob = 0;
            for (size_t q = 0; q < rank; ++q) {
                oa += (ba[q] == 1 ? 0 : c[q]) * sa[q];
                ob += (bb[q] == 1 ? 0 : c[q]) * sb[q];
            }
            // Offsets are in floats. For A [2, 1, 4] and B [4, 3], A gets 0 and 4 while B gets 0
            // and 0, so both rows are multiplied by the same matrix.
            offA_.push_back(oa * m_ * k_);
            offB_.push_back(ob * k_ * n_);
            for (size_t ax = rank; ax-- > 0;) {
                if (++c[ax] < bo[ax]) break;
                c[ax] = 0;
            }
        }
        // With a single row on the left, a·B equals B' applied to that row, so each matrix of B is
        // turned into [n, k] and packed. With several rows bt_ stays empty and run() goes through
        // matMul.
        if (bKnown && m_ == 1) {
            const auto& bv = bKnown->f;
            const int64_t batches = int64_t(bv.size()) / (k_ * n_);
            std::vector<float> t(size_t(k_ * n_));
            for (int64_t b = 0; b < batches; ++b) {
                for (int64_t i = 0; i < k_; ++i)
                    for (int64_t j = 0; j < n_; ++j)
                        t[size_t(j * k_ + i)] = bv[size_t(b * k_ * n_ + i * n_ + j)];
                bt_.emplace_back(t.data(), int(n_), int(k_));
            }
        }
    }
    void run(const float* const* in, float* const* out, float*, float*) const override {
        for (size_t t = 0; t < offA_.size(); ++t) {
            const float* a = in[0] + offA_[t];
            float* y = out[0] + int64_t(t) * m_ * n_;
            if (!bt_.empty())
                bt_[size_t(offB_[t] / (k_ * n_))].apply(a, y);
            else
                matMul(a, in[1] + offB_[t], y, int(m_), int(k_), int(n_));
        }
    }

private:
    int64_t m_ = 1, k_ = 1, n_ = 1;
    std::vector<int64_t> offA_, offB_;
    std::vector<PackedMatrix> bt_;  // per batch of the constant operand, transposed
};

// Y = alpha·A'·B' + beta·C, B known and stored as [n, k] for a matrix-vector path.
class GemmKernel : public Kernel {
public:
    // Brings a known B into one layout whichever way transB has it, so that run() need not
    // distinguish the two. A run-time B keeps its own layout, and transB_ then tells run() how to
    // index it.
    explicit GemmKernel(const KernelSetup& s) {
        const Node& n = *s.node;
        transA_ = n.attrInt("transA", 0) != 0;
        const bool transB = n.attrInt("transB", 0) != 0;
        alpha_ = n.attrFloat("alpha", 1.0f);
        beta_ = n.attrFloat("beta", 1.0f);
        const auto& a = s.inShapes[0];
        const auto& b = s.inShapes[1];
        // Sizes after transposing: the left operand is [m, k], the right one [k, n] and the output
        // [m, n].
        m_ = transA_ ? a[1] : a[0];
        k_ = transA_ ? a[0] : a[1];
        n_ = transB ? b[0] : b[1];
        if (s.known[1]) {
            const auto& bv = s.known[1]->f;
            bt_.resize(size_t(n_ * k_));
            // Row i of bt_ is column i of the right operand, so output column i becomes a dot
            // product over consecutive floats.
            for (int64_t i = 0; i < n_; ++i)
                for (int64_t j = 0; j < k_; ++j)
                    bt_[size_t(i * k_ + j)] = transB ? bv[size_t(i * k_ + j)] : bv[size_t(j * n_ + i)];
            // A row of the left operand lies in consecutive floats only when A is not transposed,
            // and apply() is given a pointer to such a row. For a transposed A, bt_ is kept for
            // the scalar loop.
            if (!transA_) {
                packed_ = PackedMatrix(bt_.data(), int(n_), int(k_));
                bt_.clear();
            }
        } else
            transB_ = transB;
        if (s.present(2)) {
            const auto& cs = s.inShapes[2];
            cIdx_.reserve(size_t(m_ * n_));
            for (int64_t i = 0; i < m_; ++i)
                for (int64_t j = 0; j < n_; ++j) {
                    // C is broadcast to [m, n]: shape [n] repeats for each row (off is j), shape
                    // [m, 1] repeats along the columns (off is i), and a scalar stays at 0.
                    int64_t off = 0;
                    if (cs.size() == 2)
                        off = (cs[0] == 1 ? 0 : i) * cs[1] + (cs[1] == 1 ? 0 : j);
                    else if (cs.size() == 1)
                        off = cs[0] == 1 ? 0 : j;
                    cIdx_.push_back(int32_t(off));
                }
            hasC_ = true;
        }
    }
    void run(const float* const* in, float* const* out, float*, float*) const override {
        float* y = out[0];
        for (int64_t i = 0; i < m_; ++i) {
            float* yr = y + i * n_;
            if (!packed_.empty()) {
                packed_.apply(in[0] + i * k_, yr);
            } else {
                for (int64_t j = 0; j < n_; ++j) {
                    float acc = 0.0f;
                    for (int64_t q = 0; q < k_; ++q) {
                        // q runs along the contracted axis: down a column of a transposed A, m_
                        // floats apart, or along a row otherwise.
                        const float av = transA_ ? in[0][q * m_ + i] : in[0][i * k_ + q];
                        const float bv = !bt_.empty() ? bt_[size_t(j * k_ + q)]
                                         : transB_    ? in[1][j * k_ + q]
                                                      : in[1][q * n_ + j];
                        acc += av * bv;
                    }
                    yr[j] = acc;
                }
            }
            for (int64_t j = 0; j < n_; ++j) {
                // alpha scales the product alone, so it has to be applied before beta·C is added.
                yr[j] *= alpha_;
                if (hasC_) yr[j] += beta_ * in[2][cIdx_[size_t(i * n_ + j)]];
            }
        }
    }

private:
    bool transA_ = false, transB_ = false, hasC_ = false;
    float alpha_ = 1.0f, beta_ = 1.0f;
    int64_t m_ = 1, k_ = 1, n_ = 1;
    PackedMatrix packed_;    // constant B for rows of A: B' as [n, k]
    std::vector<float> bt_;  // constant B' as [n, k] when A is transposed
    std::vector<int32_t> cIdx_;
};

// Two-operand Einsum as batch × left × contracted by batch × contracted × right.
class EinsumKernel : public Kernel {
public:
    // Sorts the letters of the equation into four roles and builds gather tables, so that run()
    // needs one matrix product per batch. In bij,bjk->bik, b is the batch, i is left, j is
    // contracted and k is right.
    explicit EinsumKernel(const KernelSetup& s) {
        const Node& n = *s.node;
        if (s.inShapes.size() != 2) fail(n, "only two-operand Einsum is supported");
        const std::string eq = n.attrString("equation", "");
        const auto arrow = eq.find("->");
        const auto comma = eq.find(',');
        const std::string ta = eq.substr(0, comma), tb = eq.substr(comma + 1, arrow - comma - 1),
                          to = eq.substr(arrow + 2);
        std::string batch, left, right, contract;
        std::map<char, int64_t> size;
        // A letter may have size 1 in one operand and a larger size in the other. The larger one
        // counts, and the table repeats the side of size 1.
        for (size_t k = 0; k < ta.size(); ++k) size[ta[k]] = std::max(size[ta[k]], s.inShapes[0][k]);
        for (size_t k = 0; k < tb.size(); ++k) size[tb[k]] = std::max(size[tb[k]], s.inShapes[1][k]);
        for (char c : ta) {
            const bool inB = tb.find(c) != std::string::npos, inO = to.find(c) != std::string::npos;
            if (inB && inO)
                batch += c;
            else if (inB)
                contract += c;
            else if (inO)
                left += c;
            else
                fail(n, "einsum letter summed over a single operand is not supported");
        }
        // Letters shared with the first term already have their role, so those found in the second
        // term alone are what remains; they must appear in the output.
        for (char c : tb)
            if (ta.find(c) == std::string::npos) {
                if (to.find(c) == std::string::npos)
                    fail(n, "einsum letter summed over a single operand is not supported");
                right += c;
            }
        auto prod = [&](const std::string& l) {
            int64_t p = 1;
            for (char c : l) p *= size[c];
            return p;
        };
        nb_ = prod(batch), m_ = prod(left), k_ = prod(contract), n_ = prod(right);
        // gather tables bringing A to [batch, left, contract], B to [batch, contract, right]
        auto table = [&](const std::string& term, const std::vector<int64_t>& shape,
                         const std::string& order) {
            // Entry q is the operand position of the q-th element when the axes are walked in
            // `order`. Axes of size 1 add nothing to the offset and so repeat. For term ij with
            // shape [2, 3] and order ji, the table is 0 3 1 4 2 5.
            const auto st = stridesOf(shape);
            std::vector<int64_t> dims;
            for (char c : order) dims.push_back(size[c]);
            std::vector<int32_t> t;
            std::vector<int64_t> c(order.size(), 0);
            const int64_t cnt = product(dims);
            for (int64_t q = 0; q < cnt; ++q) {
                int64_t off = 0;
                for (size_t a = 0; a < order.size(); ++a) {
                    const auto pos = term.find(order[a]);
                    if (pos != std::string::npos && shape[pos] != 1) off += c[a] * st[pos];
                }
                t.push_back(int32_t(off));
                for (size_t ax = order.size(); ax-- > 0;) {
                    if (++c[ax] < dims[ax]) break;
                    c[ax] = 0;
                }
            }
            return t;
        };
        ta_ = table(ta, s.inShapes[0], batch + left + contract);
        tb_ = table(tb, s.inShapes[1], batch + contract + right);
        if (s.known[1]) {
            // constant right operand: gathered once, per batch as [right, contract] for matrix × vector
            const auto& bv = s.known[1]->f;
            if (m_ == 1) {
                std::vector<float> t(size_t(k_ * n_));
                for (int64_t b = 0; b < nb_; ++b) {
                    for (int64_t i = 0; i < k_; ++i)
                        for (int64_t j = 0; j < n_; ++j)
                            t[size_t(j * k_ + i)] = bv[size_t(tb_[size_t(b * k_ * n_ + i * n_ + j)])];
                    bPacked_.emplace_back(t.data(), int(n_), int(k_));
                }
            } else {
                bConst_.resize(tb_.size());
                for (size_t q = 0; q < tb_.size(); ++q) bConst_[q] = bv[size_t(tb_[q])];
            }
            // An empty tb_ makes run() skip the gathering of B and takes its share out of the
            // scratch size.
            tb_.clear();
        }
        // output gather from [batch, left, right]
        std::vector<int64_t> mid;
        const std::string midOrder = batch + left + right;
        for (char c : midOrder) mid.push_back(size[c]);
        std::vector<int64_t> outShape;
        for (char c : to) outShape.push_back(size[c]);
        // Gives, for each output element, its place in the product's [batch, left, right] order.
        // bij,bjk->bki needs this reordering, while bij,bjk->bik yields an identity table.
        to_ = table(midOrder, mid, to);
        // tables that keep the order are skipped at run time
        auto identity = [](const std::vector<int32_t>& t) {
            for (size_t q = 0; q < t.size(); ++q)
                if (t[q] != int32_t(q)) return false;
            return true;
        };
        directA_ = identity(ta_) && int64_t(ta_.size()) == product(s.inShapes[0]);
        directOut_ = identity(to_);
    }
    // Room for A and for the product is counted even when directA_ or directOut_ leaves it unused,
    // so the offsets computed in run() are the same in every case.
    size_t scratchSize() const override { return ta_.size() + tb_.size() + size_t(nb_ * m_ * n_); }
    // scratch: gathered A, gathered B (unless constant), product
    void run(const float* const* in, float* const* out, float*, float* scratch) const override {
        float* aBuf = scratch;
        float* bBuf = aBuf + ta_.size();
        // An output already in [batch, left, right] order receives the product directly; otherwise
        // the product goes to scratch and to_ reorders it at the end.
        float* c = directOut_ ? out[0] : bBuf + tb_.size();
        const float* a = directA_ ? in[0] : aBuf;
        if (!directA_)
            for (size_t q = 0; q < ta_.size(); ++q) aBuf[q] = in[0][ta_[q]];
        for (size_t q = 0; q < tb_.size(); ++q) bBuf[q] = in[1][tb_[q]];
        const float* b = !bConst_.empty() ? bConst_.data() : bBuf;
        for (int64_t t = 0; t < nb_; ++t) {
            // bPacked_ is filled only when m_ is 1, so a batch of A is k_ floats long and a batch
            // of the product n_ floats.
            if (!bPacked_.empty())
                bPacked_[size_t(t)].apply(a + t * k_, c + t * n_);
            else
                matMul(a + t * m_ * k_, b + t * k_ * n_, c + t * m_ * n_, int(m_), int(k_), int(n_));
        }
        if (!directOut_)
            for (size_t q = 0; q < to_.size(); ++q) out[0][q] = c[to_[q]];
    }

private:
    int64_t nb_ = 1, m_ = 1, k_ = 1, n_ = 1;
    std::vector<int32_t> ta_, tb_, to_;
    std::vector<float> bConst_;          // constant B as [batch, contracted, right] for several rows of A
    std::vector<PackedMatrix> bPacked_;  // constant B per batch as [right, contracted] for a single row
    bool directA_ = false, directOut_ = false;
};

// The lookup throws std::out_of_range for a name that is not in the table, so makeKernel calls it
// only after matching the name against its own list.
Un unaryOf(const std::string& op) {
    static const std::map<std::string, Un> m = {{"Relu", Un::Relu},
                                                {"Sigmoid", Un::Sigmoid},
                                                {"Tanh", Un::Tanh},
                                                {"LeakyRelu", Un::LeakyRelu},
                                                {"Sqrt", Un::Sqrt},
                                                {"Neg", Un::Neg},
                                                {"Exp", Un::Exp},
                                                {"Log", Un::Log},
                                                {"Abs", Un::Abs},
                                                {"Clip", Un::Clip},
                                                {"Reciprocal", Un::Reciprocal},
                                                {"Softplus", Un::Softplus},
                                                {"Elu", Un::Elu},
                                                {"HardSigmoid", Un::HardSigmoid},
                                                {"Erf", Un::Erf},
                                                {"Floor", Un::Floor},
                                                {"Ceil", Un::Ceil},
                                                {"Sin", Un::Sin},
                                                {"Cos", Un::Cos}};
    return m.at(op);
}

}  // namespace

// Turns one node with known shapes into the kernel that runs it. Attributes and constant inputs
// are read and checked here, so a bad one stops the construction and not a later run. An operator
// that matches no branch reaches the fail() at the end.
std::unique_ptr<Kernel> makeKernel(const KernelSetup& s) {
    const Node& n = *s.node;
    const std::string& op = n.op;
    const int64_t outCount = s.outShapes.empty() ? 0 : product(s.outShapes[0]);
    // These change the shape but neither the order nor the number of elements. A Cast whose output
    // is not float matches no later branch and ends in the final fail().
    if (op == "Identity" || op == "Reshape" || op == "Flatten" || op == "Squeeze" || op == "Unsqueeze" ||
        (op == "Cast" && n.facts.at(0).type == DType::Float32))
        return std::make_unique<CopyKernel>(outCount);
    if (isMovementOp(op)) {
        std::vector<IndexMap> maps;
        // An operator such as Split has several outputs, and each needs a table of its own.
        for (size_t k = 0; k < s.outShapes.size(); ++k) maps.push_back(buildIndexMap(s, k));
        return std::make_unique<MovementKernel>(std::move(maps));
    }
    static const std::map<std::string, Bin> bins = {{"Add", Bin::Add}, {"Sub", Bin::Sub}, {"Mul", Bin::Mul},
                                                    {"Div", Bin::Div}, {"Pow", Bin::Pow}, {"Max", Bin::Max},
                                                    {"Min", Bin::Min}};
    if (bins.count(op)) {
        // Max and Min may list more operands in a model, while BinaryKernel reads exactly two.
        if (s.inShapes.size() != 2) fail(n, "only two operands are supported");
        return std::make_unique<BinaryKernel>(bins.at(op), s.inShapes[0], s.inShapes[1], s.outShapes[0]);
    }
    if (op == "Clip") {
        // The bounds may come as attributes or as inputs, and inputs take precedence. A missing
        // bound is infinite, so it cuts nothing off.
        float lo = n.attrFloat("min", -INFINITY), hi = n.attrFloat("max", INFINITY);
        if (s.present(1)) lo = knownFloats(s, 1, "the lower bound").at(0);
        if (s.present(2)) hi = knownFloats(s, 2, "the upper bound").at(0);
        return std::make_unique<UnaryKernel>(Un::Clip, outCount, lo, hi);
    }
    if (op == "LeakyRelu")
        return std::make_unique<UnaryKernel>(Un::LeakyRelu, outCount, n.attrFloat("alpha", 0.01f), 0.0f);
    if (op == "Elu")
        return std::make_unique<UnaryKernel>(Un::Elu, outCount, n.attrFloat("alpha", 1.0f), 0.0f);
    if (op == "HardSigmoid")
        return std::make_unique<UnaryKernel>(Un::HardSigmoid, outCount, n.attrFloat("alpha", 0.2f),
                                             n.attrFloat("beta", 0.5f));
    if (op == "Relu" || op == "Sigmoid" || op == "Tanh" || op == "Sqrt" || op == "Neg" || op == "Exp" ||
        op == "Log" || op == "Abs" || op == "Reciprocal" || op == "Softplus" || op == "Erf" ||
        op == "Floor" || op == "Ceil" || op == "Sin" || op == "Cos")
        return std::make_unique<UnaryKernel>(unaryOf(op), outCount, 0.0f, 0.0f);
    if (op == "BatchNormalization") {
        const auto scale = knownFloats(s, 1, "the scale"), bias = knownFloats(s, 2, "the bias");
        const auto mean = knownFloats(s, 3, "the mean"), var = knownFloats(s, 4, "the variance");
        // Channels are axis 1. Below rank 2 the count is 0, so non-empty parameters are rejected.
        const size_t ch = s.inShapes[0].size() > 1 ? size_t(s.inShapes[0][1]) : 0;
        if (scale.size() != ch || bias.size() != ch || mean.size() != ch || var.size() != ch)
            fail(n, "parameters do not match the channel count");
        const float eps = n.attrFloat("epsilon", 1e-5f);
        std::vector<float> a(scale.size()), b(scale.size());
        for (size_t c = 0; c < scale.size(); ++c) {
            // Folds scale*(x - mean)/sqrt(var + eps) + bias into a*x + b. With scale 2, mean 3,
            // var + eps 4 and bias 1, a is 1 and b is 1 - 3 = -2, so x 5 gives 3, the same as the
            // long form.
            a[c] = scale[c] / std::sqrt(var[c] + eps);
            b[c] = bias[c] - mean[c] * a[c];
        }
        const auto& x = s.inShapes[0];
        const int64_t inner = x.size() > 2 ? product(std::vector<int64_t>(x.begin() + 2, x.end())) : 1;
        return std::make_unique<ChannelAffineKernel>(std::move(a), std::move(b), x[0], inner);
    }
    if (op == "Softmax") {
        const auto& x = s.inShapes[0];
        const int64_t axis = normAxis(n.attrInt("axis", -1), x.size(), n);
        // Splits the shape around the axis: [2, 5, 3] with axis 1 gives outer 2, length 5 and
        // inner 3.
        int64_t outer = 1, inner = 1;
        for (int64_t k = 0; k < axis; ++k) outer *= x[size_t(k)];
        for (size_t k = size_t(axis) + 1; k < x.size(); ++k) inner *= x[k];
        return std::make_unique<SoftmaxKernel>(outer, x[size_t(axis)], inner);
    }
    if (op.rfind("Reduce", 0) == 0) {
        static const std::map<std::string, Red> reds = {
            {"ReduceSum", Red::Sum}, {"ReduceMean", Red::Mean}, {"ReduceMax", Red::Max},
            {"ReduceMin", Red::Min}, {"ReduceProd", Red::Prod}, {"ReduceSumSquare", Red::SumSquare},
            {"ReduceL2", Red::L2}};
        // The prefix test above lets unknown reductions in as well, so the full name is looked up
        // before reds.at is used.
        if (!reds.count(op)) fail(n, "operator is not supported");
        const auto& x = s.inShapes[0];
        std::vector<int64_t> axes = n.attrInts("axes");
        // The axes can be an attribute or input 1, and the attribute comes first. With neither,
        // the reduction covers every axis, unless noop_with_empty_axes asks for the input to be
        // copied.
        if (axes.empty() && s.present(1)) axes = knownInput(s, 1, "the reduction axes").fixedInts();
        if (axes.empty() && n.attrInt("noop_with_empty_axes", 0))
            return std::make_unique<CopyKernel>(outCount);
        if (axes.empty())
            for (size_t k = 0; k < x.size(); ++k) axes.push_back(int64_t(k));
        // ReduceKernel indexes by these values, so negative axes are resolved first: -1 at rank 3
        // becomes 2.
        for (auto& a : axes) a = normAxis(a, x.size(), n);
        return std::make_unique<ReduceKernel>(reds.at(op), x, axes, outCount);
    }
    if (op == kFrameDelayOp) return std::make_unique<FrameDelayKernel>(outCount, n.attrInt("frames", 1));
    if (op == kStartGateOp) return std::make_unique<StartGateKernel>(outCount, n.attrInt("frames", 1));
    // The streaming annotations on the node choose the mode of this kernel and the recurrent ones.
    // Their defaults, 0 and false, give kernels that keep nothing from one run to the next.
    if (op == "Conv") return std::make_unique<ConvKernel>(s, n.stream.stateFrames);
    if (op == "ConvTranspose") return std::make_unique<ConvTransposeKernel>(s);
    if (op == "GRU") return std::make_unique<RecurrentKernel>(s, Cell::GRU, n.stream.recurrent);
    if (op == "LSTM") return std::make_unique<RecurrentKernel>(s, Cell::LSTM, n.stream.recurrent);
    if (op == "RNN") return std::make_unique<RecurrentKernel>(s, Cell::RNN, n.stream.recurrent);
    // known[1] is null when the right operand is computed at run time; the kernel then packs
    // nothing and reads it from in[1].
    if (op == "MatMul") return std::make_unique<MatMulKernel>(s.inShapes[0], s.inShapes[1], s.known[1]);
    if (op == "Gemm") return std::make_unique<GemmKernel>(s);
    if (op == "Einsum") return std::make_unique<EinsumKernel>(s);
    fail(n, "operator is not supported at run time");
}

}  // namespace nn
