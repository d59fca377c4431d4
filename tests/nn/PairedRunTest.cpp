// Two streams in one run: the packed matrix products read the weights once for two vectors and
// give each vector exactly the bits of its own product; runners run in pairs end exactly as runners
// run alone, whatever their states, with the vector kernels and with the generic ones. And the
// blocked product, which pairs lay side by side, gives the same bits at every vector width.
#include "ModelNetworksFixture.h"
#include "platform/nn/kernels/MatVec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using nn::test::LoadedModel;

struct KernelChoice {
    explicit KernelChoice(bool vector) : before(nn::detail::vectorKernelsEnabled()) {
        nn::detail::setVectorKernelsEnabled(vector);
    }
    ~KernelChoice() { nn::detail::setVectorKernelsEnabled(before); }
    bool before;
};

std::vector<float> randomVector(size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

class PackedProducts : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(PackedProducts, TwoVectorsGiveTheBitsOfTheirOwnProducts) {
    const auto [rows, cols] = GetParam();
    std::mt19937 rng(uint32_t(rows * 1000 + cols));
    const auto w = randomVector(size_t(rows) * size_t(cols), rng);
    const auto bias = randomVector(size_t(rows), rng);
    const auto x0 = randomVector(size_t(cols), rng), x1 = randomVector(size_t(cols), rng);
    for (bool vector : {true, false}) {
        KernelChoice choice(vector);
        const nn::PackedMatrix m(w.data(), rows, cols);
        const size_t n = static_cast<size_t>(rows);
        std::vector<float> y0(n), y1(n), p0(n), p1(n);
        m.apply(x0.data(), y0.data(), bias.data());
        m.apply(x1.data(), y1.data(), bias.data());
        m.applyPair(x0.data(), x1.data(), p0.data(), p1.data(), bias.data());
        EXPECT_EQ(std::memcmp(y0.data(), p0.data(), y0.size() * sizeof(float)), 0)
            << "vector kernels " << vector;
        EXPECT_EQ(std::memcmp(y1.data(), p1.data(), y1.size() * sizeof(float)), 0)
            << "vector kernels " << vector;
        for (int r = 0; r < rows; ++r) {  // and the product itself
            double s = bias[size_t(r)], mag = std::abs(bias[size_t(r)]);
            for (int c = 0; c < cols; ++c) {
                s += double(w[size_t(r) * size_t(cols) + size_t(c)]) * double(x1[size_t(c)]);
                mag += std::abs(double(w[size_t(r) * size_t(cols) + size_t(c)]) * double(x1[size_t(c)]));
            }
            ASSERT_NEAR(p1[size_t(r)], s, 1e-6 * mag + 1e-7) << "row " << r;
        }
    }
}

// Row counts around the eight-row pass and column counts around the eight-column chunks, and the
// sizes of a full model's recurrent and output products.
INSTANTIATE_TEST_SUITE_P(Shapes, PackedProducts,
                         testing::Values(std::pair{1, 1}, std::pair{3, 7}, std::pair{4, 8}, std::pair{5, 9},
                                         std::pair{8, 16}, std::pair{13, 21}, std::pair{768, 256},
                                         std::pair{960, 256}, std::pair{32, 192}));

// The blocked matrix product gives the same bits whatever vector width the processor offers.
TEST(BlockedProducts, EveryVectorWidthGivesTheSameBits) {
    if (!nn::detail::vectorKernelsEnabled()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(5);
    for (const auto& [m, k, n] : {std::tuple{10, 320, 96}, std::tuple{64, 64, 8}, std::tuple{1, 192, 32},
                                  std::tuple{7, 13, 37}, std::tuple{64, 64, 48}}) {
        const auto w = randomVector(size_t(m) * size_t(k), rng), x = randomVector(size_t(k) * size_t(n), rng);
        const auto bias = randomVector(size_t(m), rng);
        for (bool relu : {false, true}) {
            std::vector<float> a(size_t(m) * size_t(n)), b(a.size());
            nn::detail::matMulAvx2(w.data(), x.data(), a.data(), m, k, n, bias.data(), relu);
            nn::matMul(w.data(), x.data(), b.data(), m, k, n, bias.data(),
                       relu);  // the widest this processor has
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
                << m << "x" << k << "x" << n;
        }
    }
}

std::vector<std::vector<float>> randomInputs(const nn::Plan& plan, std::mt19937& rng) {
    std::vector<std::vector<float>> in;
    for (size_t i = 0; i < plan.inputCount(); ++i) {
        size_t n = 1;
        for (auto x : plan.inputShape(i)) n *= size_t(x);
        in.push_back(randomVector(n, rng));
    }
    return in;
}

std::vector<const float*> pointers(const std::vector<std::vector<float>>& in) {
    std::vector<const float*> p;
    for (const auto& v : in) p.push_back(v.data());
    return p;
}

bool sameOutputs(const nn::Runner& a, const nn::Runner& b, const nn::Plan& plan) {
    for (size_t o = 0; o < plan.outputCount(); ++o) {
        size_t n = 1;
        for (auto x : plan.outputShape(o)) n *= size_t(x);
        if (std::memcmp(a.output(o), b.output(o), n * sizeof(float)) != 0) return false;
    }
    return true;
}

class PairedRunners : public testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(PairedRunners, EndExactlyAsRunnersRunAlone) {
    const auto& [archive, vector] = GetParam();
    KernelChoice choice(vector);
    LoadedModel m(archive);
    std::mt19937 rng(11);
    for (const auto& [entry, plan] : m.plans) {
        nn::Runner pairedA(plan), pairedB(plan), aloneA(plan), aloneB(plan);
        for (int frame = 0; frame < 12; ++frame) {
            const auto inA = randomInputs(*plan, rng), inB = randomInputs(*plan, rng);
            if (frame < 3) {
                // channel B pauses (a silent hop): the streams' states part ways
                pairedA.run(pointers(inA).data());
                aloneA.run(pointers(inA).data());
            } else {
                nn::Runner::runPair(pairedA, pointers(inA).data(), pairedB, pointers(inB).data());
                aloneA.run(pointers(inA).data());
                aloneB.run(pointers(inB).data());
                ASSERT_TRUE(sameOutputs(pairedB, aloneB, *plan)) << entry << " frame " << frame;
            }
            ASSERT_TRUE(sameOutputs(pairedA, aloneA, *plan)) << entry << " frame " << frame;
        }
    }
}

// The tiny model, one whose encoder looks ahead (its recurrence skips the first runs) and an older
// opset's forms.
INSTANTIATE_TEST_SUITE_P(Models, PairedRunners,
                         testing::Combine(testing::Values("tiny.tar.gz", "unity-lookahead.tar.gz",
                                                          "tiny-opset11.tar.gz"),
                                          testing::Bool()));

}  // namespace
