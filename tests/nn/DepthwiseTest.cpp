// One-channel convolutions against the defining sum, on the processor's kernels and the generic ones,
// for widths where the vector loops run (down-sampling strides, dilations, padding on both sides).
#include "StreamCheck.h"
#include "platform/nn/kernels/Depthwise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

namespace {

struct Case {
    int h, w, kh, kw, sh, sw, dh, dw, ph, pw;
};

constexpr int kChannels = 3;

std::vector<float> definingSum(const std::vector<float>& x, const std::vector<float>& k,
                               const std::vector<float>& bias, bool relu, const nn::DepthwiseShape& s) {
    std::vector<float> y(size_t(s.channels * s.oh * s.ow));
    for (int c = 0; c < s.channels; ++c)
        for (int oy = 0; oy < s.oh; ++oy)
            for (int ox = 0; ox < s.ow; ++ox) {
                double acc = bias[size_t(c)];
                for (int i = 0; i < s.kh; ++i)
                    for (int j = 0; j < s.kw; ++j) {
                        const int iy = oy * s.sh - s.ph + i * s.dh, ix = ox * s.sw - s.pw + j * s.dw;
                        if (iy >= 0 && iy < s.h && ix >= 0 && ix < s.w)
                            acc += double(k[size_t((c * s.kh + i) * s.kw + j)]) *
                                   x[size_t((c * s.h + iy) * s.w + ix)];
                    }
                y[size_t((c * s.oh + oy) * s.ow + ox)] = relu && acc < 0.0 ? 0.0f : float(acc);
            }
    return y;
}

class DepthwiseConv : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(DepthwiseConv, MatchesTheDefiningSum) {
    const auto [c, generic] = GetParam();
    const nn::test::KernelChoice kernels(generic);
    nn::DepthwiseShape s{kChannels, c.h, c.w, 0, 0, c.kh, c.kw, c.sh, c.sw, c.dh, c.dw, c.ph, c.pw, {}};
    s.oh = (c.h + 2 * c.ph - c.dh * (c.kh - 1) - 1) / c.sh + 1;
    s.ow = (c.w + 2 * c.pw - c.dw * (c.kw - 1) - 1) / c.sw + 1;
    s.prepare();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(size_t(kChannels * c.h * c.w)), k(size_t(kChannels * c.kh * c.kw)), bias(kChannels);
    for (auto* v : {&x, &k, &bias})
        for (auto& e : *v) e = d(rng);
    for (bool relu : {false, true}) {
        const auto want = definingSum(x, k, bias, relu, s);
        std::vector<float> y(want.size() + 1, 123.0f);  // one past the end must stay untouched
        std::vector<float> scratch(s.scratchFloats());
        nn::depthwiseConv(x.data(), k.data(), y.data(), bias.data(), relu, s, scratch.data());
        for (size_t p = 0; p < want.size(); ++p)
            ASSERT_NEAR(y[p], want[p], 1e-5f) << "output " << p << " relu " << relu;
        EXPECT_EQ(y.back(), 123.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DepthwiseConv,
    ::testing::Combine(::testing::Values(Case{1, 96, 1, 3, 1, 2, 1, 1, 0, 1},  // down-sampling layer
                                         Case{1, 97, 1, 3, 1, 2, 1, 1, 0, 1},  // odd width
                                         Case{1, 16, 1, 3, 1, 2, 1, 1, 0,
                                              1},  // the last vector would end past the row
                                         Case{1, 48, 1, 3, 1, 1, 1, 1, 0, 1},   // same-size layer
                                         Case{1, 20, 1, 3, 1, 1, 1, 1, 0, 1},   // a part-filled last vector
                                         Case{1, 27, 1, 3, 1, 2, 1, 1, 0, 1},   // the same at stride 2
                                         Case{1, 17, 1, 3, 1, 2, 1, 1, 0, 0},   // one vector, no padding
                                         Case{1, 61, 1, 5, 1, 2, 1, 2, 0, 3},   // dilated taps
                                         Case{3, 40, 2, 4, 1, 3, 1, 1, 1, 0},   // stride 3, 2-D
                                         Case{2, 33, 2, 3, 2, 1, 2, 1, 1, 2}),  // stride and dilation in rows
                       ::testing::Bool()));

}  // namespace
