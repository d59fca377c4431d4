// Convolutions and transposed convolutions (im2col + matrix product per group, a depthwise path
// and, for a streaming time kernel over its whole window, the output's pending sums).
#include "platform/nn/kernels/Convolution.h"

#include "platform/nn/kernels/Depthwise.h"
#include "platform/nn/kernels/MatVec.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

namespace nn {

namespace {

// Rows of im2col are short: four floats at a time beats a call to memcpy per row.
inline void copyFloats(const float* from, float* to, int64_t n) {
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(to + i, _mm_loadu_ps(from + i));
    for (; i < n; ++i) to[i] = from[i];
}

struct ConvGeom {
    int64_t n = 1, c = 1, h = 1, w = 1;  // input (after the streaming window)
    int64_t m = 1, oh = 1, ow = 1;       // output
    int64_t kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1, ph = 0, pw = 0;
    int64_t group = 1;
};

ConvGeom convGeom(const KernelSetup& s, bool transposed, int64_t windowFrames) {
    const Node& n = *s.node;
    const auto& x = s.inShapes[0];
    const auto& w = s.known[1]->shape;
    const auto& y = s.outShapes[0];
    const size_t sp = x.size() - 2;
    if (sp < 1 || sp > 2) fail(n, "only 1-D and 2-D convolutions are supported");
    auto kernel = n.attrInts("kernel_shape");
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
    g.pw = sp == 2 ? pads[1] : 0;
    g.group = n.attrInt("group", 1);
    if (g.c % g.group || g.m % g.group) fail(n, "channels are not divisible by the group count");
    return g;
}

// im2col + GEMM per group; a streaming convolution keeps the last frames of its input in state.
class ConvKernel : public Kernel {
public:
    ConvKernel(const KernelSetup& s, int64_t stateFrames) : stateFrames_(stateFrames) {
        g_ = convGeom(s, false, stateFrames > 0 ? stateFrames + 1 : 0);
        weights_ = knownFloats(s, 1, "the convolution weights");
        if (s.present(2)) bias_ = knownFloats(s, 2, "the convolution bias");
        if (int64_t(weights_.size()) != g_.m * (g_.c / g_.group) * g_.kh * g_.kw)
            fail(*s.node, "weights do not match the kernel shape");
        if (!bias_.empty() && int64_t(bias_.size()) != g_.m)
            fail(*s.node, "bias does not match the output channels");
        const int64_t cg = g_.c / g_.group;
        rows_ = cg * g_.kh * g_.kw;
        // The input is its own column matrix when the output has the input's plane (no padding at
        // either end); a (kt × 1) kernel over exactly kt frames reads it straight from [c, t, w].
        const bool samePlane = g_.oh == g_.h && g_.ow == g_.w;
        direct_ =
            g_.kh == 1 && g_.kw == 1 && g_.sh == 1 && g_.sw == 1 && g_.ph == 0 && g_.pw == 0 && samePlane;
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
        pending_ = wholeWindow && stateFrames_ > 0 && g_.group == 1;
        if (pending_) {
            // one weight matrix per tap, stacked: [t · m, c], tap-major
            const int64_t t = stateFrames_ + 1;
            std::vector<float> w(weights_.size());
            for (int64_t m = 0; m < g_.m; ++m)
                for (int64_t c = 0; c < g_.c; ++c)
                    for (int64_t i = 0; i < t; ++i)
                        w[size_t((i * g_.m + m) * g_.c + c)] = weights_[size_t((m * g_.c + c) * t + i)];
            weights_ = std::move(w);
        }
        prepareRowsInPlace();
    }
    size_t stateSize() const override {
        if (stateFrames_ <= 0) return 0;
        if (pending_) return size_t(g_.n * stateFrames_ * g_.m * g_.w);  // the outputs still to come
        return size_t(g_.n * g_.c * (stateFrames_ + 1) * g_.w);
    }
    void initState(float* st) const override { std::fill(st, st + stateSize(), 0.0f); }
    size_t scratchSize() const override {
        if (depthwise_) return dw_.scratchFloats();
        if (pending_) return size_t((stateFrames_ + 1) * g_.m * g_.w);
        if (pairable()) return size_t(2 * (g_.c + g_.m) * g_.oh * g_.ow);
        if (!rowAt_.empty())
            return std::max(size_t(rows_ * g_.oh * g_.ow), size_t(g_.c * g_.h * paddedWidth_));
        return direct_ ? 0 : size_t(rows_ * g_.oh * g_.ow);
    }
    // A pointwise convolution of two streams as one product over both streams' columns side by side:
    // the weights are read once and short rows fill the vectors. Every output is the same FMA chain
    // as in run(), whatever columns share its vector.
    void runPair(const Lane& a, const Lane& b) const override {
        if (!pairable() || !detail::vectorKernelsEnabled()) return Kernel::runPair(a, b);
        const int64_t n = g_.oh * g_.ow, n2 = 2 * n;
        float* x2 = a.scratch;  // [c, 2n]
        float* y2 = b.scratch;  // [m, 2n]
        for (int64_t q = 0; q < g_.c; ++q) {
            std::memcpy(x2 + q * n2, a.in[0] + q * n, size_t(n) * sizeof(float));
            std::memcpy(x2 + q * n2 + n, b.in[0] + q * n, size_t(n) * sizeof(float));
        }
        matMul(weights_.data(), x2, y2, int(g_.m), int(g_.c), int(n2), bias_.empty() ? nullptr : bias_.data(),
               relu_);
        for (int64_t r = 0; r < g_.m; ++r) {
            std::memcpy(a.out[0] + r * n, y2 + r * n2, size_t(n) * sizeof(float));
            std::memcpy(b.out[0] + r * n, y2 + r * n2 + n, size_t(n) * sizeof(float));
        }
    }
    void run(const float* const* in, float* const* out, float* state, float* scratch) const override {
        if (pending_) return runPending(in[0], out[0], state, scratch);
        const float* x = in[0];
        if (stateFrames_ > 0) {
            // window [n, c, stateFrames + 1, w]: drop the oldest frame, append the new one
            const int64_t t = stateFrames_ + 1;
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
                depthwiseConv(x + b * g_.c * inPlane, weights_.data(), out[0] + b * g_.m * outPlane, bias,
                              relu_, dw_, scratch);
                continue;
            }
            for (int64_t grp = 0; grp < g_.group; ++grp) {
                const float* xg = x + (b * g_.c + grp * cg) * inPlane;
                float* yg = out[0] + (b * g_.m + grp * mg) * outPlane;
                if (!rowAt_.empty() && detail::vectorKernelsEnabled()) {
                    padRows(xg, scratch);
                    matMulRows(weights_.data(), scratch, rowAt_.data(), yg, int(g_.m), int(rows_),
                               int(outPlane), bias, relu_);
                    continue;
                }
                const float* col = xg;
                if (!direct_) {
                    im2col(xg, cg, scratch);
                    col = scratch;
                }
                matMul(weights_.data() + grp * mg * rows_, col, yg, int(mg), int(rows_), int(outPlane),
                       bias ? bias + grp * mg : nullptr, relu_);
            }
        }
    }

private:
    // a 1 × 1 convolution of one batch item over a short plane, with no state
    bool pairable() const {
        const int64_t n = g_.oh * g_.ow;
        return direct_ && !pending_ && stateFrames_ == 0 && g_.group == 1 && g_.n == 1 && g_.kh == 1 &&
               g_.kw == 1 && n > 1 && n <= kPairedColumns;
    }
    // two planes of more columns than this side by side cost as much as each on its own (512-bit
    // vectors of 16 columns)
    static constexpr int64_t kPairedColumns = 8;
    // A (kt × 1) kernel over the last kt frames, without keeping them: each new frame goes through
    // every tap at once, and what it adds to the next kt − 1 outputs waits in the state, added
    // oldest frame first. The state is kt − 1 outputs instead of kt input frames, and a frame of
    // input is read once.
    void runPending(const float* x, float* y, float* state, float* scratch) const {
        const int64_t t = stateFrames_ + 1, frame = g_.c * g_.w, plane = g_.m * g_.w;
        const float* bias = bias_.empty() ? nullptr : bias_.data();
        for (int64_t b = 0; b < g_.n; ++b) {
            // tap i of this frame, scratch + i · plane, belongs to the output t − 1 − i runs ahead
            matMul(weights_.data(), x + b * frame, scratch, int(t * g_.m), int(g_.c), int(g_.w));
            float* pend = state + b * stateFrames_ * plane;  // slot j: the output j runs ahead
            float* yb = y + b * plane;
            const float* now = scratch + (t - 1) * plane;
            for (int64_t m = 0; m < g_.m; ++m) {
                const float bm = bias ? bias[m] : 0.0f;
                for (int64_t q = 0; q < g_.w; ++q) {
                    const int64_t k = m * g_.w + q;
                    float v = pend[k] + now[k];
                    if (bias) v += bm;
                    yb[k] = relu_ && !(v > 0.0f) ? 0.0f : v;
                }
            }
            for (int64_t j = 0; j + 1 < stateFrames_; ++j) {
                float* to = pend + j * plane;
                const float* later = pend + (j + 1) * plane;
                const float* tap = scratch + (t - 2 - j) * plane;
                for (int64_t k = 0; k < plane; ++k) to[k] = later[k] + tap[k];
            }
            std::copy(scratch, scratch + plane, pend + (stateFrames_ - 1) * plane);
        }
    }
    // A one-row output at stride 1 whose taps all read rows of the input (no padding in time): the
    // rows of its column matrix are shifted views of the input rows, padded at both ends with
    // zeros, so the product reads them in place instead of from an im2col copy three times the
    // size. The same numbers in the same order, so the same bits.
    void prepareRowsInPlace() {
        if (direct_ || depthwise_ || pending_ || g_.group != 1 || g_.sw != 1 || g_.oh != 1 || g_.ow < 2)
            return;
        for (int64_t i = 0; i < g_.kh; ++i)
            if (i * g_.dh - g_.ph < 0 || i * g_.dh - g_.ph >= g_.h) return;
        padRight_ = std::max<int64_t>(0, (g_.ow - 1) + (g_.kw - 1) * g_.dw - g_.pw - (g_.w - 1));
        paddedWidth_ = g_.pw + g_.w + padRight_;
        if (g_.c * g_.h * paddedWidth_ > int64_t(kMaxArenaElements)) return;
        for (int64_t c = 0; c < g_.c; ++c)
            for (int64_t i = 0; i < g_.kh; ++i)
                for (int64_t j = 0; j < g_.kw; ++j)
                    rowAt_.push_back(int((c * g_.h + i * g_.dh - g_.ph) * paddedWidth_ + j * g_.dw));
    }
    void padRows(const float* x, float* padded) const {
        for (int64_t r = 0; r < g_.c * g_.h; ++r) {
            float* row = padded + r * paddedWidth_;
            std::fill(row, row + g_.pw, 0.0f);
            copyFloats(x + r * g_.w, row + g_.pw, g_.w);
            std::fill(row + g_.pw + g_.w, row + paddedWidth_, 0.0f);
        }
    }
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
                        const int64_t iy = oy * g_.sh - g_.ph + i * g_.dh;
                        if (iy < 0 || iy >= g_.h || last < first) {
                            std::fill(r, r + g_.ow, 0.0f);
                            continue;
                        }
                        const float* xr = x + (c * g_.h + iy) * g_.w;
                        std::fill(r, r + first, 0.0f);
                        if (g_.sw == 1)
                            copyFloats(xr + first + off, r + first, last - first + 1);
                        else
                            for (int64_t ox = first; ox <= last; ++ox) r[ox] = xr[ox * g_.sw + off];
                        std::fill(r + last + 1, r + g_.ow, 0.0f);
                    }
                }
    }
    ConvGeom g_;
    int64_t stateFrames_ = 0;
    int64_t rows_ = 0;
    bool direct_ = false, depthwise_ = false, relu_ = false, pending_ = false;
    std::vector<int> rowAt_;  // of the column matrix's rows in the padded input, when read in place
    int64_t padRight_ = 0, paddedWidth_ = 0;
    DepthwiseShape dw_;
    std::vector<float> weights_, bias_;
};

class ConvTransposeKernel : public Kernel {
public:
    explicit ConvTransposeKernel(const KernelSetup& s) {
        g_ = convGeom(s, true, 0);
        const auto& w = knownFloats(s, 1, "the convolution weights");
        if (s.present(2)) bias_ = knownFloats(s, 2, "the convolution bias");
        if (int64_t(w.size()) != g_.c * (g_.m / g_.group) * g_.kh * g_.kw)
            fail(*s.node, "weights do not match the kernel shape");
        if (!bias_.empty() && int64_t(bias_.size()) != g_.m)
            fail(*s.node, "bias does not match the output channels");
        const int64_t cg = g_.c / g_.group, mg = g_.m / g_.group;
        rows_ = mg * g_.kh * g_.kw;
        // store each group's weights transposed: [rows, cg]
        wt_.resize(size_t(g_.group * rows_ * cg));
        for (int64_t grp = 0; grp < g_.group; ++grp)
            for (int64_t c = 0; c < cg; ++c)
                for (int64_t r = 0; r < rows_; ++r)
                    wt_[size_t((grp * rows_ + r) * cg + c)] = w[size_t(((grp * cg + c) * rows_) + r)];
        if (cg == 1 && mg == 1) prepareDepthwise();
    }
    size_t scratchSize() const override {
        if (g_.c == g_.group && g_.m == g_.group) return upPlane() * size_t(g_.c) + up_.scratchFloats();
        return size_t(rows_ * g_.h * g_.w);
    }
    void run(const float* const* in, float* const* out, float*, float* scratch) const override {
        const int64_t cg = g_.c / g_.group, mg = g_.m / g_.group;
        const int64_t inPlane = g_.h * g_.w, outPlane = g_.oh * g_.ow;
        if (cg == 1 && mg == 1) return depthwise(in[0], out[0], scratch);
        std::fill(out[0], out[0] + g_.n * g_.m * outPlane, 0.0f);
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
                                const int64_t oy = iy * g_.sh - g_.ph + i * g_.dh;
                                if (oy < 0 || oy >= g_.oh) continue;
                                for (int64_t ix = 0; ix < g_.w; ++ix) {
                                    const int64_t ox = ix * g_.sw - g_.pw + j * g_.dw;
                                    if (ox < 0 || ox >= g_.ow) continue;
                                    yg[(m * g_.oh + oy) * g_.ow + ox] += row[iy * g_.w + ix];
                                }
                            }
                        }
                if (!bias_.empty())
                    for (int64_t m = 0; m < mg; ++m)
                        for (int64_t p = 0; p < outPlane; ++p)
                            yg[m * outPlane + p] += bias_[size_t(grp * mg + m)];
            }
    }

private:
    // One channel in, one out: the transposed convolution is the plain depthwise convolution, with
    // the kernel reversed, of the input spread out by the stride (zeros between its values) and
    // padded by the kernel's reach less the padding; that runs on the vector kernel.
    void prepareDepthwise() {
        const int64_t reachH = g_.dh * (g_.kh - 1), reachW = g_.dw * (g_.kw - 1);
        up_ = DepthwiseShape{int(g_.c),
                             int((g_.h - 1) * g_.sh + 1),
                             int((g_.w - 1) * g_.sw + 1),
                             int(g_.oh),
                             int(g_.ow),
                             int(g_.kh),
                             int(g_.kw),
                             1,
                             1,
                             int(g_.dh),
                             int(g_.dw),
                             int(reachH - g_.ph),
                             int(reachW - g_.pw),
                             {}};
        up_.prepare();
        const int64_t taps = g_.kh * g_.kw;
        reversed_.resize(size_t(g_.c * taps));
        for (int64_t ch = 0; ch < g_.c; ++ch)
            for (int64_t t = 0; t < taps; ++t)
                reversed_[size_t(ch * taps + t)] = wt_[size_t(ch * taps + taps - 1 - t)];
    }
    size_t upPlane() const { return size_t(up_.h) * size_t(up_.w); }
    void depthwise(const float* x, float* y, float* scratch) const {
        const int64_t inPlane = g_.h * g_.w, outPlane = g_.oh * g_.ow;
        float* up = scratch;
        float* rest = scratch + upPlane() * size_t(g_.c);
        std::fill(up, rest, 0.0f);
        for (int64_t b = 0; b < g_.n; ++b) {
            for (int64_t ch = 0; ch < g_.c; ++ch)
                for (int64_t iy = 0; iy < g_.h; ++iy)
                    for (int64_t ix = 0; ix < g_.w; ++ix)
                        up[size_t(ch) * upPlane() + size_t(iy * g_.sh * up_.w + ix * g_.sw)] =
                            x[(b * g_.c + ch) * inPlane + iy * g_.w + ix];
            depthwiseConv(up, reversed_.data(), y + b * g_.m * outPlane,
                          bias_.empty() ? nullptr : bias_.data(), false, up_, rest);
        }
    }
    DepthwiseShape up_;
    std::vector<float> reversed_;  // per channel, its taps in reverse order
    ConvGeom g_;
    int64_t rows_ = 0;
    std::vector<float> wt_, bias_;
};

}  // namespace

std::unique_ptr<Kernel> makeConvKernel(const KernelSetup& s, int64_t stateFrames) {
    return std::make_unique<ConvKernel>(s, stateFrames);
}

std::unique_ptr<Kernel> makeConvTransposeKernel(const KernelSetup& s) {
    return std::make_unique<ConvTransposeKernel>(s);
}

}  // namespace nn
