/*
 * Checks the single-precision real FFT in both directions on seeded noise. The forward result is
 * compared with a double-precision reference DFT over the n/2 + 1 bins a real signal needs, and
 * the inverse must return the signal multiplied by n, since neither direction scales.
 */
#include "platform/stretch/FloatRealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "tests/support/Signals.h"

namespace {

using stretch::FloatRealFft;

std::vector<float> noise(int n, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) v = normal(generator);
    return x;
}

class FloatRealFftSizes : public ::testing::TestWithParam<int> {};

TEST_P(FloatRealFftSizes, MatchesTheDefinitionToFloatRounding) {
    const int n = GetParam();
    const std::vector<float> x = noise(n, static_cast<unsigned>(n));
    FloatRealFft fft;
    fft.resize(n);
    // The n/2 + 1 bins lie as real and imaginary pairs, which takes n + 2 floats. For n = 8 that
    // is 10 floats, with bin 4 at indexes 8 and 9.
    std::vector<float> bins(static_cast<size_t>(n + 2));
    fft.forward(x.data(), bins.data());
    const auto expected = testsignals::dft(x, x.size() / 2 + 1);
    // Rounding grows with the stages: a few float steps of the signal's total size.
    const double tolerance = 1e-6 * std::sqrt(double(n)) * std::log2(double(n));
    for (int k = 0; k <= n / 2; ++k) {
        const std::complex<double> got(bins[static_cast<size_t>(2 * k)], bins[static_cast<size_t>(2 * k + 1)]);
        ASSERT_LT(std::abs(got - expected[static_cast<size_t>(k)]), tolerance) << "bin " << k;
    }
}

TEST_P(FloatRealFftSizes, InverseGivesBackTheSignalTimesTheSize) {
    const int n = GetParam();
    const std::vector<float> x = noise(n, 7u + static_cast<unsigned>(n));
    FloatRealFft fft;
    fft.resize(n);
    std::vector<float> bins(static_cast<size_t>(n + 2)), back(static_cast<size_t>(n));
    fft.forward(x.data(), bins.data());
    // The imaginary parts of bins 0 and n/2 are not part of a real signal's spectrum: ignored.
    bins[1] = 3.0f;
    // Index n + 1 is the imaginary part of bin n/2. If the inverse read either planted value, the
    // samples would miss the 1e-5 bound below.
    bins[static_cast<size_t>(n + 1)] = -2.0f;
    fft.inverse(bins.data(), back.data());
    for (int j = 0; j < n; ++j)
        ASSERT_NEAR(back[static_cast<size_t>(j)] / n, x[static_cast<size_t>(j)], 1e-5) << "sample " << j;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FloatRealFftSizes, ::testing::Values(8, 16, 64, 512, 2048, 4096));

}  // namespace
