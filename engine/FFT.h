#pragma once
// In-place radix-2 complex transform in double precision, the one Fourier transform the spectral
// modules and the editor's tone plot share. Written here (not a library) because its exact
// scaling, twiddle table and bit-reversal order are part of the system's defined behaviour.

#include <complex>
#include <vector>

namespace orvane {

class FFT {
public:
    // n must be a power of two (1 is allowed: no butterflies run).
    explicit FFT(int n);

    // Forward: unscaled, natural order. Inverse: conjugate twiddles, then divide by n.
    void transform(bool inverse);

    int size;
    std::vector<std::complex<double>> buffer;
    std::vector<std::complex<double>> twiddles;  // exp(-2*pi*i*k/n), k = 0 .. n/2 - 1
};

}  // namespace orvane
