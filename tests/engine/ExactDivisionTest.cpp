// The reciprocal-based division against the processor's own division, bit for bit: random
// numerators and divisors over the whole allowed range of exponents, the edges of that range,
// quotients just below a power of two, signed zeros and the divisors the code divides by.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/ExactDivision.h"

using orvane::exact::kMaxDivisor;
using orvane::exact::kMaxNumerator;
using orvane::exact::kMinDivisor;
using orvane::exact::kMinNumerator;

namespace {

// q[i] = a[i] / d[i] by the method, four at a time (the last four padded with ones).
ORVANE_FMA_TARGET void divideAll(const double* a, const double* d, double* q, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d dv = _mm256_loadu_pd(d + i);
        _mm256_storeu_pd(q + i, orvane::exact::divide(_mm256_loadu_pd(a + i), dv, orvane::exact::reciprocal(dv)));
    }
    if (i == n) return;
    double ta[4] = {1.0, 1.0, 1.0, 1.0}, td[4] = {1.0, 1.0, 1.0, 1.0}, tq[4];
    for (std::size_t j = i; j < n; ++j) {
        ta[j - i] = a[j];
        td[j - i] = d[j];
    }
    const __m256d dv = _mm256_loadu_pd(td);
    _mm256_storeu_pd(tq, orvane::exact::divide(_mm256_loadu_pd(ta), dv, orvane::exact::reciprocal(dv)));
    for (std::size_t j = i; j < n; ++j) q[j] = tq[j - i];
}

// A double with a random significand and a random exponent in [lo, hi] (as powers of two).
double randomIn(std::mt19937_64& rng, double lo, double hi) {
    const int e0 = std::ilogb(lo), e1 = std::ilogb(hi) - 1;
    const int e = std::uniform_int_distribution<int>(e0, e1)(rng);
    const uint64_t significand = rng() >> 12;
    return std::ldexp(std::bit_cast<double>(0x3FF0000000000000ULL | significand), e);
}

void expectSameAsDivision(const std::vector<double>& a, const std::vector<double>& d, const char* what) {
    std::vector<double> q(a.size());
    divideAll(a.data(), d.data(), q.data(), a.size());
    size_t wrong = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint64_t>(q[i]) != std::bit_cast<uint64_t>(a[i] / d[i]) && wrong++ < 5)
            ADD_FAILURE() << what << ": " << std::hexfloat << a[i] << " / " << d[i] << " gave " << q[i]
                          << ", not " << a[i] / d[i];
    EXPECT_EQ(wrong, 0u) << what;
}

}  // namespace

TEST(ExactDivision, EqualsTheDivisionBitForBit) {
    if (!orvane::exact::available()) GTEST_SKIP() << "no FMA on this processor";
    std::mt19937_64 rng(17);
    const auto sign = [&rng](double v) { return (rng() & 1) ? -v : v; };
    constexpr size_t kPairs = 1 << 20;
    const double lastBelowTwo = std::nextafter(2.0, 0.0);
    struct Case {
        const char* what;
        double (*numerator)(std::mt19937_64&, double divisor);
        double (*divisor)(std::mt19937_64&);
    };
    const Case cases[] = {
        {"anywhere in range", [](std::mt19937_64& r, double) { return randomIn(r, kMinNumerator, kMaxNumerator); },
         [](std::mt19937_64& r) { return randomIn(r, kMinDivisor, kMaxDivisor); }},
        {"numerators near the ends",
         [](std::mt19937_64& r, double) {
             return (r() & 1) ? randomIn(r, kMinNumerator, 4 * kMinNumerator) : randomIn(r, kMaxNumerator / 4, kMaxNumerator);
         },
         [](std::mt19937_64& r) { return randomIn(r, kMinDivisor, kMaxDivisor); }},
        {"divisors near the ends", [](std::mt19937_64& r, double) { return randomIn(r, kMinNumerator, kMaxNumerator); },
         [](std::mt19937_64& r) {
             return (r() & 1) ? randomIn(r, kMinDivisor, 4 * kMinDivisor) : randomIn(r, kMaxDivisor / 4, kMaxDivisor);
         }},
        // Where the rounded reciprocal's error weighs most: quotients just below a power of two.
        {"quotients just below two",
         [](std::mt19937_64& r, double d) {
             return std::bit_cast<double>(std::bit_cast<uint64_t>(d * 1.9999999) ^ (r() & 0xFFFFF));
         },
         [](std::mt19937_64& r) { return randomIn(r, 1.0, 2.0); }},
        {"by the forgetting factor", [](std::mt19937_64& r, double) { return randomIn(r, kMinNumerator, kMaxNumerator); },
         [](std::mt19937_64&) { return 0.995; }},
        {"significands at their ends",
         [](std::mt19937_64& r, double) {
             return std::ldexp((r() & 1) ? 1.0 : std::nextafter(2.0, 0.0), int(r() % 200) - 100);
         },
         [](std::mt19937_64& r) {
             return std::ldexp((r() & 1) ? 1.0 : std::nextafter(2.0, 0.0), int(r() % 200) - 100);
         }},
    };
    for (const Case& c : cases) {
        std::vector<double> a(kPairs), d(kPairs);
        for (size_t i = 0; i < kPairs; ++i) {
            d[i] = c.divisor(rng);
            a[i] = sign(c.numerator(rng, d[i]));
        }
        expectSameAsDivision(a, d, c.what);
    }
    // The exact edges and signed zeros, against every edge divisor.
    std::vector<double> a, d;
    for (double n : {0.0, -0.0, kMinNumerator, -kMinNumerator, kMaxNumerator, -kMaxNumerator, 1.0, lastBelowTwo})
        for (double v : {kMinDivisor, kMaxDivisor, 0.995, 1.0, 3.0, lastBelowTwo}) {
            a.push_back(n);
            d.push_back(v);
        }
    expectSameAsDivision(a, d, "edges");
}
