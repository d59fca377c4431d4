/*
 * Checks the complex FFT at power-of-two sizes from 1 to 2048. The transform works in place on the
 * buffer: the forward pass is compared with a reference DFT of the same seeded noise, then the
 * inverse pass runs on that result and must give the noise back, so it has to include the 1/n
 * scaling. A unit impulse and the twiddle table get their own checks.
 */
#include "engine/FFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/support/Signals.h"

namespace {

using cd = std::complex<double>;

class FFTSizes : public ::testing::TestWithParam<int> {};

TEST_P(FFTSizes, ForwardMatchesNaiveDftAndInverseRestoresInput) {
    const int n = GetParam();
    std::mt19937 rng(1234u + static_cast<unsigned>(n));
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<cd> x(static_cast<size_t>(n));
    for (auto& v : x) v = {dist(rng), dist(rng)};

    orvane::FFT fft(n);
    ASSERT_EQ(fft.size, n);
    fft.buffer = x;
    fft.transform(false);
    const auto expected = testsignals::dft(x);
    // The bound grows with the number of stages and the noise's total size: n = 2048 gives 1e-9 *
    // 11 * 45.25, about 5e-7. At n = 1 the logarithm is 0, and max keeps the bound from collapsing
    // to zero.
    const double tolerance = 1e-9 * std::max(1.0, std::log2(double(n))) * std::sqrt(double(n));
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(fft.buffer[size_t(k)].real(), expected[size_t(k)].real(), tolerance) << "bin " << k;
        EXPECT_NEAR(fft.buffer[size_t(k)].imag(), expected[size_t(k)].imag(), tolerance) << "bin " << k;
    }

    fft.transform(true);
    for (int j = 0; j < n; ++j) {
        EXPECT_NEAR(fft.buffer[size_t(j)].real(), x[size_t(j)].real(), 1e-12) << "sample " << j;
        EXPECT_NEAR(fft.buffer[size_t(j)].imag(), x[size_t(j)].imag(), 1e-12) << "sample " << j;
    }
}

TEST_P(FFTSizes, UnitImpulseTransformsToAllOnes) {
    const int n = GetParam();
    orvane::FFT fft(n);
    // Only sample 0 is written, so the test relies on a new FFT starting with a zeroed buffer.
    fft.buffer[0] = 1.0;
    fft.transform(false);
    for (const cd& v : fft.buffer) {
        EXPECT_DOUBLE_EQ(v.real(), 1.0);
        EXPECT_DOUBLE_EQ(v.imag(), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FFTSizes,
                         ::testing::Values(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048));

TEST(FFT, TwiddlesAreUnitRootsAndInverseOfSizeOneScalesByOne) {
    orvane::FFT fft(8);
    ASSERT_EQ(fft.twiddles.size(), 4u);
    EXPECT_DOUBLE_EQ(fft.twiddles[0].real(), 1.0);
    EXPECT_NEAR(fft.twiddles[2].real(), 0.0, 1e-15);
    EXPECT_DOUBLE_EQ(fft.twiddles[2].imag(), -1.0);

    orvane::FFT one(1);
    one.buffer[0] = {3.0, -2.0};
    one.transform(true);
    EXPECT_EQ(one.buffer[0], cd(3.0, -2.0));
}

}  // namespace
