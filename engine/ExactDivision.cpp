#include "engine/ExactDivision.h"

namespace orvane::exact {

namespace {
bool detect() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
const bool kAvailable = detect();
}  // namespace

bool available() { return kAvailable; }

ORVANE_FMA_TARGET void divide(const double* a, const double* d, double* q, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d dv = _mm256_loadu_pd(d + i);
        _mm256_storeu_pd(q + i, divide(_mm256_loadu_pd(a + i), dv, reciprocal(dv)));
    }
    if (i == n) return;
    double ta[4] = {1.0, 1.0, 1.0, 1.0}, td[4] = {1.0, 1.0, 1.0, 1.0}, tq[4];
    for (std::size_t j = i; j < n; ++j) {
        ta[j - i] = a[j];
        td[j - i] = d[j];
    }
    const __m256d dv = _mm256_loadu_pd(td);
    _mm256_storeu_pd(tq, divide(_mm256_loadu_pd(ta), dv, reciprocal(dv)));
    for (std::size_t j = i; j < n; ++j) q[j] = tq[j - i];
}

}  // namespace orvane::exact
