/*
 * Checks a real-input FFT against testsignals::dft, against two signals whose spectra are known
 * exactly, and by a round trip through the inverse. Both tests run at each listed size and hold n
 * / 2 + 1 bins, from DC to Nyquist.
 */
#include "engine/RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "tests/support/Signals.h"

namespace {

using cd = std::complex<double>;

class RealFFTSizes : public ::testing::TestWithParam<int> {};

TEST_P(RealFFTSizes, ForwardMatchesTheDftAndInverseRestoresTheInput) {
    const int n = GetParam();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(static_cast<size_t>(n));
    for (double& v : x) v = u(rng);

    orvane::RealFFT fft(n);
    std::vector<cd> bins(static_cast<size_t>(n / 2 + 1));
    fft.forward(x.data(), bins.data());
    const std::vector<cd> want = testsignals::dft(x, x.size() / 2 + 1);
    for (size_t k = 0; k < bins.size(); ++k) EXPECT_LT(std::abs(bins[k] - want[k]), 1e-10 * n) << "bin " << k;
    // For real input these two bins are plain real sums, so the imaginary parts must be exactly
    // zero, not merely small.
    EXPECT_EQ(bins[0].imag(), 0.0);
    EXPECT_EQ(bins.back().imag(), 0.0);

    std::vector<double> back(x.size());
    fft.inverse(bins.data(), back.data());
    // The samples are compared without any scaling here, so inverse() has to include the 1 / n
    // factor itself.
    for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(back[j], x[j], 1e-13) << "sample " << j;
}

TEST_P(RealFFTSizes, UnitImpulseTransformsToAllOnesAndACosineToTwoBins) {
    const int n = GetParam();
    orvane::RealFFT fft(n);
    std::vector<cd> bins(static_cast<size_t>(n / 2 + 1));
    std::vector<double> x(static_cast<size_t>(n), 0.0);
    x[0] = 1.0;
    fft.forward(x.data(), bins.data());
    for (const cd& b : bins) EXPECT_NEAR(std::abs(b - cd(1.0, 0.0)), 0.0, 1e-14);

    // Bin n / 8 lies strictly between DC and Nyquist, where a unit cosine has magnitude n / 2: for
    // n = 8, bin 1 holds 4.
    const int k0 = n / 8;
    for (int j = 0; j < n; ++j) x[static_cast<size_t>(j)] = std::cos(2.0 * std::numbers::pi * k0 * j / n);
    fft.forward(x.data(), bins.data());
    for (int k = 0; k <= n / 2; ++k)
        EXPECT_NEAR(std::abs(bins[static_cast<size_t>(k)]), k == k0 ? n / 2.0 : 0.0, 1e-9 * n) << "bin " << k;
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, RealFFTSizes, ::testing::Values(8, 16, 64, 512, 2048));

}  // namespace
