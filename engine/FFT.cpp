/*
 * Reorders the buffer by bit-reversed index, then merges it with butterflies of doubling length,
 * leaving the result in natural order. Both directions share the twiddles computed at
 * construction.
 */
#include "engine/FFT.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace orvane {

FFT::FFT(int n) : size(n), buffer(static_cast<size_t>(n)), twiddles(static_cast<size_t>(n / 2)) {
    for (int k = 0; k < n / 2; ++k) {
        const double angle = -2.0 * std::numbers::pi * k / n;
        twiddles[static_cast<size_t>(k)] = {std::cos(angle), std::sin(angle)};
    }
}

void FFT::transform(bool inverse) {
    const int n = size;
    std::complex<double>* x = buffer.data();

    // j is i with its bits reversed, incremented by carrying down from the top bit: for n = 8 it
    // runs 4, 2, 6, 1, 5, 3, 7. Testing i < j swaps each pair once, not back again.
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        while (j & bit) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
        if (i < j) std::swap(x[i], x[j]);
    }

    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2;
        // The table is spaced for length n, so shorter butterflies skip through it: n = 8, len = 4
        // reads entries 0 and 2.
        const int stride = n / len;
        for (int s = 0; s < n; s += len) {
            for (int i = 0; i < half; ++i) {
                const std::complex<double> w = inverse ? std::conj(twiddles[static_cast<size_t>(i * stride)])
                                                       : twiddles[static_cast<size_t>(i * stride)];
                const std::complex<double> u = x[s + i];
                const std::complex<double> t = w * x[s + i + half];
                x[s + i] = u + t;
                x[s + i + half] = u - t;
            }
        }
    }

    if (inverse) {
        const double scale = 1.0 / n;
        for (int i = 0; i < n; ++i) x[i] *= scale;
    }
}

}  // namespace orvane
