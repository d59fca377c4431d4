#pragma once
// Division of many numerators by one divisor without a divide per quotient, rounded exactly as the
// division is. With y = 1/d rounded once, q = a y is refined twice by its residual r = q d - a,
// which a fused multiply-add gives exactly: the first step makes q one of the two neighbours of
// a/d, and from such a q the second step lands on the correctly rounded quotient (Markstein's
// theorem, which needs y within half an ulp of 1/d). That holds while no step overflows or
// underflows: d positive and both inside the ranges below (zero numerators keep their sign too).
// Callers check the ranges and divide plainly outside them; processors without FMA divide plainly.

#include <immintrin.h>

#define ORVANE_FMA_TARGET __attribute__((target("avx2,fma")))

namespace orvane::exact {

constexpr double kMinDivisor = 0x1p-100, kMaxDivisor = 0x1p100;
// Numerators for a divisor inside the range above; zero is allowed as well.
constexpr double kMinNumerator = 0x1p-800, kMaxNumerator = 0x1p800;

// Whether this processor has the fused multiply-add the method needs (and AVX2).
bool available();

// y = 1/d once per divisor, then a/d for any numerator, four lanes at a time.
ORVANE_FMA_TARGET __attribute__((always_inline)) inline __m256d reciprocal(const __m256d& d) {
    return _mm256_div_pd(_mm256_set1_pd(1.0), d);
}
ORVANE_FMA_TARGET __attribute__((always_inline)) inline __m256d divide(const __m256d& a, const __m256d& d,
                                                               const __m256d& y) {
    __m256d q = _mm256_mul_pd(a, y);
    __m256d r = _mm256_fmsub_pd(q, d, a);  // q d - a, exact
    q = _mm256_fnmadd_pd(r, y, q);         // within an ulp of a/d now
    r = _mm256_fmsub_pd(q, d, a);
    return _mm256_fnmadd_pd(r, y, q);  // correctly rounded
}

}  // namespace orvane::exact
