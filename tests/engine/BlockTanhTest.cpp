// The block tanh against the C library's float tanh, bit for bit: a spread of bit patterns over
// the whole float range (both signs, denormals, infinities, NaNs), the edges where the
// computation changes course, and runs whose length leaves a tail, with denormals kept and with
// them flushed as on the audio thread.

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/BlockTanh.h"

namespace {

constexpr std::uint32_t kFlushDenormals = 0x8040;  // FTZ and DAZ

// Bit patterns of |x| where tanh or its expm1 changes branch.
constexpr std::uint32_t kEdges[] = {0x00000000, 0x00000001, 0x007fffff, 0x00800000, 0x24000000,
                                    0x33000000, 0x3eb17218, 0x3f851592, 0x3f800000, 0x41b00000,
                                    0x4195b844, 0x7f7fffff, 0x7f800000, 0x7fc00000};

void expectSameAsLibrary(const std::vector<float>& x, const char* what) {
    std::vector<float> y = x;
    orvane::tanhInPlace(y.data(), static_cast<int>(y.size()));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float want = std::tanh(x[i]);
        if (std::bit_cast<std::uint32_t>(y[i]) != std::bit_cast<std::uint32_t>(want) &&
            !(std::isnan(want) && std::isnan(y[i])) && wrong++ < 5)
            ADD_FAILURE() << what << ": tanh(" << std::hexfloat << x[i] << ") gave " << y[i] << ", not "
                          << want;
    }
    EXPECT_EQ(wrong, 0u) << what;
}

std::vector<float> spread(std::uint32_t stride) {
    std::vector<float> x;
    for (std::uint64_t u = 0; u <= 0xffffffffull; u += stride)
        x.push_back(std::bit_cast<float>(std::uint32_t(u)));
    for (std::uint32_t e : kEdges)
        for (std::uint32_t near = e - 2; near != e + 3; ++near)
            for (std::uint32_t sign : {0u, 0x80000000u})
                x.push_back(std::bit_cast<float>((near & 0x7fffffff) | sign));
    return x;
}

class BlockTanhTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        saved = _mm_getcsr();
        if (GetParam()) _mm_setcsr(saved | kFlushDenormals);
    }
    void TearDown() override { _mm_setcsr(saved); }
    std::uint32_t saved = 0;
};

TEST_P(BlockTanhTest, MatchesTheLibraryOverTheFloatRange) { expectSameAsLibrary(spread(251), "spread"); }

TEST_P(BlockTanhTest, MatchesTheLibraryOnAudioLevels) {
    // Every 2^-21 step in [-2, 2], the range warmth shapes.
    std::vector<float> x;
    for (int i = -(1 << 22); i <= (1 << 22); ++i) x.push_back(std::ldexp(float(i), -21));
    expectSameAsLibrary(x, "audio");
}

TEST_P(BlockTanhTest, RunsOfAnyLength) {
    const std::vector<float> all = spread(65521);
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 17u, 63u}) {
        std::vector<float> x(all.begin() + 1000, all.begin() + 1000 + n);
        x.insert(x.end(), {NAN, INFINITY, -INFINITY});  // a vector holding a non-finite value
        x.insert(x.end(), all.begin(), all.begin() + n);
        expectSameAsLibrary(x, "run");
    }
}

INSTANTIATE_TEST_SUITE_P(Denormals, BlockTanhTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Flushed" : "Kept"; });

}  // namespace
