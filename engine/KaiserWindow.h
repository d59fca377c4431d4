#pragma once
// The Kaiser window, shared by the windowed-sinc filters (Davev Eruzo's resampler, the limiter's
// interpolator).

#include <cmath>

namespace orvane {

// Zeroth-order modified Bessel function of the first kind, by its power series.
inline double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    const double q = 0.25 * x * x;
    for (int k = 1; k < 64 && term > 1e-17 * sum; ++k) {
        term *= q / (double(k) * k);
        sum += term;
    }
    return sum;
}

// The window at r (-1 ... 1 across its span; 0 outside), for the shape parameter beta.
inline double kaiserWindow(double r, double beta) {
    if (r <= -1.0 || r >= 1.0) return 0.0;
    return besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
}

}  // namespace orvane
